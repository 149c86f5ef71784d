// Sections and rows of a data view. Each section keeps its rows in a row
// store; the first section is the default one, where every row operation
// that names no section works. Every change of rows is announced once with
// "numrowschanged", after the change.
#include <cstring>

#include "dataview/dataview.h"
#include "dataview/dataviewsyms.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The block comes zeroed, so a field that is not set here starts at 0. Both flags are reduced to
// exactly 0 or 1, because jdataview_section_setopen compares the stored flag with a value reduced
// the same way. The answer is null when no memory is left.
jdataview_section *section_new(const char *name, void *clientdata, void *icon, char open, char headervisible) {
    auto *s = static_cast<jdataview_section *>(sysmem_newptrclear(sizeof(jdataview_section)));
    if (!s) return nullptr;
    s->name = gensym(name ? name : "");
    s->open = open ? 1 : 0;
    s->headervisible = headervisible ? 1 : 0;
    s->rows = indexmap_new();
    s->clientdata = clientdata;
    s->icon = icon;
    return s;
}

// Releases the row store and the struct. clientdata and icon are left alone and stay with whoever
// passed them in, and the name is an interned symbol that others may share.
void section_free(jdataview_section *s) {
    if (!s) return;
    indexmap_free(s->rows);
    sysmem_freeptr(s);
}

// Lets callers loop without holding the lock. They need this: jdataview_section_setopen, for one,
// takes the same lock, and a std::mutex must not be locked twice by one thread. Only the pointers
// are copied, so the sections must stay alive while the copy is in use.
std::vector<jdataview_section *> sections_copy(jdataview *dv) {
    if (!dv || !dv->impl) return {};
    std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
    return dv->impl->sections;
}

// Counts the closed sections again; the caller holds the section lock.
void recount_closed(jdataview *dv) {
    // Counting from scratch lets adding, dropping and toggling share one routine. Open flags 1, 0,
    // 0 store 2.
    long n = 0;
    for (jdataview_section *s : dv->impl->sections) n += s->open ? 0 : 1;
    dv->impl->closedsections.store(n);
}

// Call this with the section lock released: a receiver that reads the rows back through the
// functions below takes that lock itself.
void rows_changed(jdataview *dv) { dataview_broadcast(dv, dvsym().numrowschanged, nullptr); }

// Removes every section but the first; answers the removed ones.
void drop_sections_but_first(jdataview *dv) {
    std::vector<jdataview_section *> gone;
    {
        std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
        std::vector<jdataview_section *> &all = dv->impl->sections;
        // With an empty list begin() + 1 would be undefined, so the size is tested first.
        if (all.size() > 1) {
            gone.assign(all.begin() + 1, all.end());
            all.erase(all.begin() + 1, all.end());
        }
        recount_closed(dv);
    }
    // The sections are freed once they are off the list, so code that walks the list under the
    // lock does not meet a freed one.
    for (jdataview_section *s : gone) section_free(s);
}

// A new null-terminated array (kernel block) of the rows of a store in its order.
void **store_rows(indexmap *rows, long *count) {
    // One slot more than there are rows is allocated, and the zeroed block makes the last one the
    // terminator: 3 rows take 4 slots. An empty store still gives an array, holding just the
    // terminator.
    const long n = indexmap_getcount(rows);
    auto **out = static_cast<void **>(sysmem_newptrclear(uint64_t(n + 1) * sizeof(void *)));
    if (!out) return nullptr;
    for (long i = 0; i < n; ++i) out[i] = indexmap_getkey(rows, i);
    if (count) *count = n;
    return out;
}

// A null array counts as 0. The first null entry ends the count, so a null row reference cannot be
// part of such an array.
long array_length(void **rows) {
    long n = 0;
    while (rows && rows[n]) ++n;
    return n;
}

}  // namespace

// Must run before any other section is added, since the default section is simply the one at index
// 0. It takes no lock, so no other thread may use the view yet. The section is open, so the closed
// count needs no update.
void sections_start(jdataview *dv) {
    if (jdataview_section *s = section_new("default", nullptr, nullptr, 1, 0)) dv->impl->sections.push_back(s);
}

// Takes the default section too, and sends no notice. Afterwards jdataview_getdefaultsection
// answers null, and the row calls that rely on it do nothing.
void sections_free(jdataview *dv) {
    std::vector<jdataview_section *> all;
    {
        std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
        all.swap(dv->impl->sections);
    }
    for (jdataview_section *s : all) section_free(s);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- sections ----

jdataview_section *jdataview_newsection(jdataview *dv, const char *name, void *clientdata, void *icon, char open,
                                        char headervisible) {
    if (!dv || !dv->impl) return nullptr;
    jdataview_section *s = section_new(name, clientdata, icon, open, headervisible);
    if (!s) return nullptr;
    std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
    // From here the list owns the section, and the caller must not free it. It goes last, so the
    // default section keeps index 0.
    dv->impl->sections.push_back(s);
    recount_closed(dv);
    return s;
}

long jdataview_numsections(jdataview *dv) {
    if (!dv || !dv->impl) return 0;
    std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
    return long(dv->impl->sections.size());
}

// The lock covers the lookup, not the use of the answer: the pointer is good until the section is
// deleted.
jdataview_section *jdataview_getnthsection(jdataview *dv, long index) {
    if (!dv || !dv->impl || index < 0) return nullptr;
    std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
    return size_t(index) < dv->impl->sections.size() ? dv->impl->sections[size_t(index)] : nullptr;
}

jdataview_section *jdataview_getdefaultsection(jdataview *dv) { return jdataview_getnthsection(dv, 0); }

void jdataview_deletesections(jdataview *dv) {
    if (!dv || !dv->impl) return;
    // Rows in the dropped sections go with them and are not moved to the default section.
    drop_sections_but_first(dv);
    rows_changed(dv);
}

symbol *jdataview_section_getname(jdataview_section *s) { return s ? s->name : nullptr; }
void *jdataview_section_geticon(jdataview_section *s) { return s ? s->icon : nullptr; }
void *jdataview_section_getclientdata(jdataview_section *s) { return s ? s->clientdata : nullptr; }
long jdataview_section_isopen(jdataview_section *s) { return s ? s->open : 0; }
long jdataview_section_headervisible(jdataview_section *s) { return s ? s->headervisible : 0; }

long jdataview_section_setheadervisible(jdataview_section *s, long way) {
    if (!s) return 0;
    s->headervisible = way ? 1 : 0;
    return s->headervisible;
}

void jdataview_section_setopen(jdataview *dv, jdataview_section *s, long way) {
    if (!dv || !dv->impl || !s) return;
    const char open = way ? 1 : 0;
    if (s->open == open) return;
    // The selection is read before the change, because the notice below may disturb it.
    void **remembered = jdataview_getselectedrows(dv);
    {
        std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
        s->open = open;
        recount_closed(dv);
    }
    rows_changed(dv);
    if (!remembered) return;
    // Only the remembered rows end up selected, each at its new place; rows
    // of a closed section cannot be selected and are skipped.
    if (DataViewPeer *v = dataview_getview(dv, nullptr)) {
        v->deselectAllRows();
        for (long i = 0; remembered[i]; ++i) {
            jdataview_section *in = nullptr;
            const long row = jdataview_row2id(dv, remembered[i], &in);
            long check = -1;
            // jdataview_row2id falls back to the first section for a row it cannot find. The
            // second lookup tells a real hit from that fallback, so a row that has gone is not
            // mistaken for the first row.
            if (in && in->open && indexmap_getindex(in->rows, remembered[i], &check) == 0)
                v->selectRow(in, row, true);
        }
    }
    sysmem_freeptr(remembered);
}

long jdataview_section_getnumrows(jdataview_section *s) { return s ? indexmap_getcount(s->rows) : 0; }

void *jdataview_section_getnthrow(jdataview_section *s, long index) {
    return s ? indexmap_getkey(s->rows, index) : nullptr;
}

void **jdataview_section_getallrows(jdataview *dv, jdataview_section *s, long *count) {
    if (count) *count = 0;
    DataViewPeer *v = dataview_getview(dv, nullptr);
    if (!v || !s) return nullptr;
    long n = 0;
    void **rows = v->getSectionRowRefs(s, &n);
    // Either way the caller gets a block of its own, to be released with sysmem_freeptr as
    // jdataview_getallrows does.
    if (!rows) rows = store_rows(s->rows, &n);  // a view that keeps the model's order
    if (count) *count = rows ? n : 0;
    return rows;
}

void jdataview_setsectionopenness(jdataview *dv, char *bytes) {
    if (!dv || !bytes) return;
    const std::vector<jdataview_section *> all = sections_copy(dv);
    // bytes needs one entry for each section, the default one first. Every section whose state
    // really changes sends its own notice and restores the selection again.
    for (size_t i = 0; i < all.size(); ++i) jdataview_section_setopen(dv, all[i], bytes[i] ? 1 : 0);
}

void jdataview_getsectionopenness(jdataview *dv, char **out) {
    if (!out) return;
    *out = nullptr;
    if (!dv) return;
    const std::vector<jdataview_section *> all = sections_copy(dv);
    // An open and a closed section give 1, 0 and a final 0. Since 0 also means closed, the length
    // must come from jdataview_numsections and not from a search for the end.
    auto *bytes = static_cast<char *>(sysmem_newptrclear(uint64_t(all.size() + 1)));
    if (!bytes) return;
    for (size_t i = 0; i < all.size(); ++i) bytes[i] = all[i]->open ? 1 : 0;
    *out = bytes;
}

// ---- rows ----

void jdataview_addrowstosection(jdataview *dv, jdataview_section *s, long count, void **rowrefs) {
    if (!dv || !s) return;
    // A whole batch leads to one notice, so adding 50 rows here announces once, where 50 single
    // adds announce 50 times.
    for (long i = 0; rowrefs && i < count; ++i) indexmap_append(s->rows, rowrefs[i]);
    rows_changed(dv);
}

void jdataview_addrowtosection(jdataview *dv, jdataview_section *s, void *rowref) {
    jdataview_addrowstosection(dv, s, 1, &rowref);
}

void jdataview_addrow(jdataview *dv, void *rowref) {
    // A null view gives a null default section, which the called function turns away.
    jdataview_addrowstosection(dv, jdataview_getdefaultsection(dv), 1, &rowref);
}

void jdataview_addrows(jdataview *dv, long count, void **rowrefs) {
    jdataview_addrowstosection(dv, jdataview_getdefaultsection(dv), count, rowrefs);
}

void jdataview_section_insertrow(jdataview *dv, jdataview_section *s, long index, void *rowref) {
    if (!dv || !s) return;
    indexmap_insert(s->rows, index, rowref);
    rows_changed(dv);
}

void jdataview_insertrow(jdataview *dv, long index, void *rowref) {
    jdataview_section_insertrow(dv, jdataview_getdefaultsection(dv), index, rowref);
}

void jdataview_deleterowsfromsection(jdataview *dv, jdataview_section *s, long count, void **rowrefs) {
    if (!dv || !s) return;
    if (count == 1 && rowrefs)
        indexmap_remove(s->rows, rowrefs[0]);
    else
        indexmap_removemany(s->rows, count, rowrefs);
    rows_changed(dv);
}

void jdataview_deleterowfromsection(jdataview *dv, jdataview_section *s, void *rowref) {
    jdataview_deleterowsfromsection(dv, s, 1, &rowref);
}

void jdataview_deleterow(jdataview *dv, void *rowref) {
    jdataview_deleterowsfromsection(dv, jdataview_getdefaultsection(dv), 1, &rowref);
}

void jdataview_deleterows(jdataview *dv, long count, void **rowrefs) {
    jdataview_deleterowsfromsection(dv, jdataview_getdefaultsection(dv), count, rowrefs);
}

void jdataview_deleterowarray(jdataview *dv, void **rowrefs) {
    jdataview_deleterows(dv, array_length(rowrefs), rowrefs);
}

void jdataview_clear(jdataview *dv) {
    if (!dv || !dv->impl) return;
    // The default section is emptied but survives, so pointers to it stay good; pointers to the
    // other sections do not.
    for (jdataview_section *s : sections_copy(dv)) indexmap_clear(s->rows);
    drop_sections_but_first(dv);
    rows_changed(dv);
}

void jdataview_removeallrows(jdataview *dv) { jdataview_clear(dv); }

// Counts the rows of closed sections as well, and needs no view. A null data view counts 0.
long jdataview_getnumrows(jdataview *dv) {
    long n = 0;
    for (jdataview_section *s : sections_copy(dv)) n += indexmap_getcount(s->rows);
    return n;
}

void **jdataview_getallrows(jdataview *dv) {
    if (!dataview_getview(dv, nullptr)) return nullptr;
    std::vector<void *> all;
    for (jdataview_section *s : sections_copy(dv)) {
        long n = 0;
        void **rows = jdataview_section_getallrows(dv, s, &n);
        for (long i = 0; rows && i < n; ++i) all.push_back(rows[i]);
        if (rows) sysmem_freeptr(rows);
    }
    // Having no rows is answered with null, not with an array that holds just a terminator.
    if (all.empty()) return nullptr;
    auto **out = static_cast<void **>(sysmem_newptrclear(uint64_t(all.size() + 1) * sizeof(void *)));
    if (out) std::memcpy(out, all.data(), all.size() * sizeof(void *));
    return out;
}

// The index counts within the section found, not across the whole view: with A, B in the first
// section and C, D in the second, D gives 1 and the second section. A row held by two sections is
// found in the earlier one. An unknown row gives 0 and the first section, the same answer as for
// that section's first row.
long jdataview_row2id(jdataview *dv, void *rowref, jdataview_section **section) {
    if (section) *section = nullptr;
    if (!dv || !dv->impl) return 0;
    // Any thread (the repaint calls use it): the list is read under its lock.
    std::lock_guard<std::mutex> hold(dv->impl->sectionlock);
    const std::vector<jdataview_section *> &all = dv->impl->sections;
    for (jdataview_section *s : all) {
        long index = 0;
        if (indexmap_getindex(s->rows, rowref, &index) == 0) {
            if (section) *section = s;
            return index;
        }
    }
    if (section && !all.empty()) *section = all.front();
    return 0;
}

}  // extern "C"
