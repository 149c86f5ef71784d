/*
 * Answers the parameter services from plain maps that a test can fill and inspect, and provides an
 * object that behaves as a snapshot list. The constructor swaps the service functions in and sets
 * g_current; the destructor undoes both. Some services receive the double itself as their hub or
 * record handle and cast it back, while the others go through g_current and fail when it is null.
 * The snapshot list is independent of the double: it keeps its own dictionaries and call log and
 * works without one installed.
 */
#include "support/parameterdoubles.h"

#include <algorithm>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/object.h"
#include "kiv/attribute.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::test {
namespace {

ParameterDoubles *g_current = nullptr;

std::string text_of(dictionary *d, const char *key) {
    symbol *s = nullptr;
    if (d && dictionary_getsym(d, gensym(key), &s) == KIV_ERR_NONE && s) return s->name;
    return {};
}
// The key under which a mapping is filed: srctype "a" and dstname "b" give "a/b". A missing entry
// counts as empty text, so without a srctype the key is "/b".
std::string key_of(dictionary *d) { return text_of(d, "srctype") + "/" + text_of(d, "dstname"); }
std::string json_of(dictionary *d) {
    sysmem_handle *h = nullptr;
    std::string out;
    if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h) {
        // Copies up to the first zero byte or the handle's length, whichever comes first, so a
        // terminator counted in the length does not end up in the string.
        int64_t len = 0;
        while (len < h->length && h->data[len]) len++;
        out.assign(h->data, size_t(len));
    }
    // The handle is ours to free, even if the write reported an error after making one.
    if (h) sysmem_freehandle(h);
    return out;
}

// The double doubles as the hub handle, which is why the bank functions below can cast h back to
// it. Clearing has_hub makes the lookup answer null, as for a patcher without a hub.
void *hub(void *) { return g_current && g_current->has_hub ? g_current : nullptr; }
symbol *bankname(void *h, long index) {
    auto *x = static_cast<ParameterDoubles *>(h);
    auto it = x->banks.find(index);
    return it == x->banks.end() ? nullptr : gensym(it->second.name.c_str());
}
void bankparams(void *h, long index, long count, atom *names) {
    auto *x = static_cast<ParameterDoubles *>(h);
    auto it = x->banks.find(index);
    // Fills the whole of the caller's array, which must hold count atoms. An unknown bank, or a
    // slot past its stored names, reads as "-".
    for (long i = 0; i < count; i++) {
        const bool have = it != x->banks.end() && size_t(i) < it->second.params.size();
        atom_setsym(&names[i], gensym(have ? it->second.params[size_t(i)].c_str() : "-"));
    }
}
long nextbank(void *h) {
    auto *x = static_cast<ParameterDoubles *>(h);
    // One past the highest index, since the map is sorted; gaps are not reused. Banks 0 and 5 give
    // 6, and no banks give 0.
    return x->banks.empty() ? 0 : x->banks.rbegin()->first + 1;
}
ParameterDoubles::Bank bank_from(symbol *name, long count, atom *names) {
    ParameterDoubles::Bank b;
    b.name = name ? name->name : "";
    // Normalizes to eight slots: shorter input is padded with "-", empty names become "-", and
    // names past the eighth are dropped.
    for (long i = 0; i < 8; i++) {
        symbol *s = i < count ? atom_getsym(&names[i]) : nullptr;
        b.params.push_back(s && s->name[0] ? s->name : "-");
    }
    return b;
}
long newbank(void *h, void *, long index, symbol *name, long count, atom *names) {
    auto *x = static_cast<ParameterDoubles *>(h);
    // Adding refuses a negative or taken index, while editbank below needs an index that exists,
    // so neither can stand in for the other.
    if (index < 0 || x->banks.count(index)) return -1;
    x->banks[index] = bank_from(name, count, names);
    return 0;
}
long editbank(void *h, void *, long index, symbol *name, long count, atom *names) {
    auto *x = static_cast<ParameterDoubles *>(h);
    if (!x->banks.count(index)) return -1;
    x->banks[index] = bank_from(name, count, names);
    return 0;
}
long deletebank(void *h, void *, long index) { return static_cast<ParameterDoubles *>(h)->banks.erase(index) ? 0 : -1; }
void *findparam(void *, symbol *name) {
    if (!g_current || !name) return nullptr;
    // Compares symbol pointers, not text, which works because gensym gives one symbol per name.
    // With duplicate names the first in the list wins.
    for (void *x : g_current->parameters)
        if (object_attr_getsym(x, gensym("parameter_longname")) == name) return x;
    return nullptr;
}
long mapadd(void *, dictionary *m) {
    if (!g_current || !g_current->has_record) return -1;
    // A second mapping with the same srctype and dstname replaces the first.
    g_current->mappings[key_of(m)] = json_of(m);
    return 0;
}
long mapremove(void *, dictionary *m) {
    if (!g_current || !g_current->has_record) return -1;
    return g_current->mappings.erase(key_of(m)) ? 0 : -1;
}
long mapupdate(void *, dictionary *find, dictionary *contents) {
    // The old entry is removed first because the new contents may have a different key; changing
    // dstname from "b" to "c" moves "a/b" to "a/c". When nothing is found under the old key,
    // nothing is added.
    if (!g_current || !g_current->has_record || !g_current->mappings.erase(key_of(find))) return -1;
    g_current->mappings[key_of(contents)] = json_of(contents);
    return 0;
}
// The state: "parameter_map" holds one sub-dictionary per mapping, under its key.
long mapsave(void *, dictionary *d) {
    if (!g_current || !d) return -1;
    dictionary *state = dictionary_new();
    // Mappings are kept as JSON text, so each is parsed back into a dictionary of its own for the
    // saved state.
    for (auto &[k, json] : g_current->mappings) dictionary_appenddictionary(state, gensym(k.c_str()), dictionary_fromjsonstring(json.c_str()));
    dictionary_appenddictionary(d, gensym("parameter_map"), state);
    return 0;
}
// Hands out the double as the record; maprestore gets it back as its first argument and casts it.
void *mapsget(void *, long) { return g_current && g_current->has_record ? g_current : nullptr; }
long maprestore(void *record, dictionary *d, long) {
    auto *x = static_cast<ParameterDoubles *>(record);
    void *state = nullptr;
    // Checked before the clear below, so a dictionary without a "parameter_map" leaves the
    // mappings and the restore count untouched.
    if (!x || dictionary_getdictionary(d, gensym("parameter_map"), &state) != KIV_ERR_NONE || !state) return -1;
    // A restore replaces the mappings instead of merging into them. Entries are filed under the
    // saved key, which is not worked out again from their contents.
    x->mappings.clear();
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(static_cast<dictionary *>(state), &n, &keys);
    for (long i = 0; i < n; i++) {
        void *m = nullptr;
        dictionary_getdictionary(static_cast<dictionary *>(state), keys[i], &m);
        if (m) x->mappings[keys[i]->name] = json_of(static_cast<dictionary *>(m));
    }
    if (keys) dictionary_freekeys(static_cast<dictionary *>(state), n, keys);
    x->restores++;
    return 0;
}

// ---- the snapshot list ----
struct SnapList {
    // The vectors are held by pointer: snap_new creates them and snap_free deletes them. The list
    // owns the dictionaries in items.
    object_header ob;
    std::vector<dictionary *> *items;
    std::vector<std::string> *calls;
};
class_record *g_snapclass = nullptr;

symbol *container_id(dictionary *d) {
    symbol *s = nullptr;
    // A container without an id answers the empty symbol, so callers can use the result without a
    // null check.
    return d && dictionary_getsym(d, gensym("id"), &s) == KIV_ERR_NONE ? s : gensym("");
}
long index_of(SnapList *x, symbol *id) {
    for (size_t i = 0; i < x->items->size(); i++)
        if (container_id((*x->items)[i]) == id) return long(i);
    return -1;
}
void *snap_new() {
    auto *x = static_cast<SnapList *>(object_alloc(g_snapclass));
    x->items = new std::vector<dictionary *>();
    x->calls = new std::vector<std::string>();
    return x;
}
void snap_free(SnapList *x) {
    for (dictionary *d : *x->items) object_free(d);
    delete x->items;
    delete x->calls;
}
void *snap_insert(SnapList *x, dictionary *d, void *position, void *replay) {
    // The integer arguments arrive in pointer-sized slots and are cast back here.
    long pos = long(reinterpret_cast<intptr_t>(position));
    x->calls->push_back("insertcontainer " + std::to_string(long(reinterpret_cast<intptr_t>(replay))));
    // A position outside the list, such as -1, means append.
    if (pos < 0 || pos > long(x->items->size())) pos = long(x->items->size());
    // Stores a copy, so the caller keeps its own dictionary and later changes to it do not reach
    // the list.
    x->items->insert(x->items->begin() + pos, dictionary_clone(d));
    return nullptr;
}
void *snap_getid(SnapList *, dictionary *d) { return container_id(d); }
// Answers the list's own dictionary, not a copy: the caller must not free it, and it is gone after
// a delete or replace of that id.
void *snap_getbyid(SnapList *x, symbol *id) {
    long i = index_of(x, id);
    return i < 0 ? nullptr : (*x->items)[size_t(i)];
}
void *snap_delete(SnapList *x, symbol *id) {
    // Logged before the lookup, so the call shows up even when the id is unknown.
    x->calls->push_back("deletecontainerandfile");
    long i = index_of(x, id);
    if (i >= 0) {
        object_free((*x->items)[size_t(i)]);
        x->items->erase(x->items->begin() + i);
    }
    return nullptr;
}
void *snap_replace(SnapList *x, symbol *id, dictionary *d) {
    x->calls->push_back("replacecontainer");
    long i = index_of(x, id);
    if (i >= 0) {
        object_free((*x->items)[size_t(i)]);
        (*x->items)[size_t(i)] = dictionary_clone(d);
    }
    return nullptr;
}
// The index travels as a pointer value: position 0 looks like null and an unknown id is -1, so
// cast the result before testing it.
void *snap_position(SnapList *x, symbol *id) { return reinterpret_cast<void *>(intptr_t(index_of(x, id))); }
void *snap_move(SnapList *x, symbol *id, void *position) {
    x->calls->push_back("movecontainer");
    long i = index_of(x, id), pos = long(reinterpret_cast<intptr_t>(position));
    if (i < 0) return nullptr;
    dictionary *d = (*x->items)[size_t(i)];
    x->items->erase(x->items->begin() + i);
    // The position counts in the list without the moved item. In a, b, c, moving a to 1 gives b,
    // a, c; moving it to 5 is clamped to 2 and puts it last.
    pos = std::clamp(pos, 0L, long(x->items->size()));
    x->items->insert(x->items->begin() + pos, d);
    return nullptr;
}
void *snap_name(SnapList *x, symbol *id, symbol *name) {
    x->calls->push_back("namecontainer");
    // Renames the stored dictionary in place; its id and position stay the same.
    if (dictionary *d = static_cast<dictionary *>(snap_getbyid(x, id))) dictionary_appendsym(d, gensym("name"), name);
    return nullptr;
}

}  // namespace

ParameterDoubles::ParameterDoubles() {
    auto &p = services().parameters;
    // Keeps the whole table before overwriting entries, so the destructor can restore it in one
    // assignment. Services not set here stay as they were.
    saved_ = p;
    p.param_hub = &hub;
    p.param_hub_getbankname = &bankname;
    p.param_hub_getbankparams = &bankparams;
    p.param_hub_nextbankindex = &nextbank;
    p.param_hub_newbank = &newbank;
    p.param_hub_editbank = &editbank;
    p.param_hub_deletebank = &deletebank;
    p.parameter_list_find = &findparam;
    p.parameter_map_add = &mapadd;
    p.parameter_map_remove = &mapremove;
    p.parameter_map_update = &mapupdate;
    p.parameter_map_savetodictionary = &mapsave;
    p.parameter_maps_get = &mapsget;
    p.parameter_map_restorefromdictionary = &maprestore;
    g_current = this;
}

ParameterDoubles::~ParameterDoubles() {
    services().parameters = saved_;
    // Set to null, not to an earlier double, so doubles must not overlap.
    g_current = nullptr;
}

ParameterDoubles *ParameterDoubles::current() { return g_current; }

void *snapshotlist_new() {
    // The class is made with the first list and kept for later ones. It must exist before
    // snap_new, which allocates from it.
    if (!g_snapclass) {
        g_snapclass = class_new("snapshotlist_double", as_method(&snap_new), as_method(&snap_free), long(sizeof(SnapList)),
                                nullptr, 0);
        const long K = atomtype_cant;
        class_addmethod(g_snapclass, as_method(&snap_insert), "insertcontainer", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_getid), "getcontainerid", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_getbyid), "getcontainerbyid", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_delete), "deletecontainerandfile", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_replace), "replacecontainer", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_position), "getcontainerposition", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_move), "movecontainer", K, 0);
        class_addmethod(g_snapclass, as_method(&snap_name), "namecontainer", K, 0);
        class_register(gensym("nobox"), g_snapclass);
    }
    return snap_new();
}

std::vector<std::string> snapshotlist_ids(void *list) {
    std::vector<std::string> out;
    for (dictionary *d : *static_cast<SnapList *>(list)->items) out.push_back(container_id(d)->name);
    return out;
}

std::vector<std::string> snapshotlist_names(void *list) {
    std::vector<std::string> out;
    for (dictionary *d : *static_cast<SnapList *>(list)->items) out.push_back(text_of(d, "name"));
    return out;
}

// A live reference into the list: it grows with later messages, and a test may clear it between
// steps. It must not be used after the list is freed.
std::vector<std::string> &snapshotlist_calls(void *list) { return *static_cast<SnapList *>(list)->calls; }

}  // namespace kiv::test
