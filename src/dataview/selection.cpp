// What the model does about what the user sees: selecting, enabling and
// editing cells, the selected rows, the text of rows, the cell editor's
// clipboard and scrolling (all through the views), sorting by a column,
// type-to-find and saving and restoring column widths.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/dataviewsyms.h"
#include "dataview/indexmap.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The limit passed with each request for a cell's text, so sorting, the text of rows and
// type-to-find all work from the same length of text.
constexpr long k_textsize = 512;

// A null patcher view asks for a view without naming one. Callers test the answer for null, since
// a model need not have a view.
DataViewPeer *first_view(jdataview *dv) { return dataview_getview(dv, nullptr); }

// Answers a copy of the list taken under the lock, so the lock is no longer held while a caller
// runs the views' methods, and a change to the list cannot disturb the caller's loop. The pointers
// are not owned. A null model gives an empty list, which is why some callers pass dv unchecked.
std::vector<DataViewPeer *> all_views(jdataview *dv) {
    if (!dv || !dv->impl) return {};
    std::lock_guard<std::mutex> hold(dv->impl->viewlock);
    return dv->impl->views;
}

// The cell address of a row; false when no section holds the row.
bool address_of(jdataview *dv, symbol *columnname, void *row, jdataview_celladdress *a) {
    *a = jdataview_celladdress{};
    // Stays null unless jdataview_row2id finds a section; the last line of the function relies on
    // that.
    jdataview_section *s = nullptr;
    a->row = int32_t(jdataview_row2id(dv, row, &s));
    a->section = s;
    a->column = int32_t(columnname ? jdataview_colname2id(dv, columnname) : -1);
    long check = 0;
    // The section's own index map has the last word on whether the row is there. The address is
    // filled in even when the answer is false, and jdataview_getcelladdress, jdataview_enablecell
    // and jdataview_enablerow use it without looking at the answer.
    return s && indexmap_getindex(s->rows, row, &check) == 0;
}

// The broadcast of "editcell", 300 ms after the request: a row that no
// section holds any more is not edited.
void *editcell_due(jdataview *dv, symbol *, long argc, atom *argv) {
    if (argc < 2) return nullptr;
    symbol *column = atom_getsym(&argv[0]);
    void *row = atom_getobj(&argv[1]);
    jdataview_celladdress a;
    // The address is worked out now and not at the time of the request, because a sort or a
    // deletion in between may have moved the row or removed it.
    if (address_of(dv, column, row, &a)) dataview_broadcast(dv, dvsym().editcell, &a);
    return nullptr;
}

// Keeps at most 31 bytes, so that with its null the result takes up to 32 bytes in a find entry.
// Only a to z are raised; other bytes, such as those of UTF-8 letters, stay as they are.
std::string upper31(const char *text) {
    std::string s(text, strnlen(text, 31));
    for (char &ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

// Negative, zero or positive as with strcmp. "ab" against "aC" gives 'b' - 'c' = -1, and a text
// that ends first comes first.
int compare_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 127 must go
        // through unsigned char.
        const int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || !ca) return ca - cb;
    }
}

// ---- sorting ----

// The key of a row for a text or value sort, asked once per row: the client
// answers the same for a row during a sort (its rows must not change).
struct SortKey {
    void *row;
    // Filled for a text sort only; a numeric sort leaves it empty and fills the value instead.
    std::string text;
    double value;
};

// A cell that gives no answer, or one that is neither a number nor a symbol, counts as 0 and sorts
// among the real zeros.
double cell_number(jdataview *dv, symbol *column, void *row) {
    atom a;
    atom_setlong(&a, 0);
    if (dataview_client_cellvalue(dv, column, row, 1, &a) < 1) return 0;
    switch (atom_gettype(&a)) {
    case atomtype_long:
        return double(atom_getlong(&a));
    case atomtype_float:
        return atom_getfloat(&a);
    case atomtype_sym: {
        const char *text = atom_getsym(&a)->name;
        double v = 0;
        // Reads only the number at the start of the text: "12 dB" gives 12, while "abc" posts a
        // message and counts as 0.
        if (std::sscanf(text, "%lf", &v) != 1) {
            post("%s: bad number", text);
            return 0;
        }
        return v;
    }
    default:
        return 0;
    }
}

// Orders one section in one of three ways: by the client's own compare method, by whatever the
// client does on "sortdata" when the column overrides sorting, or by keys read from the cells.
void sort_section(jdataview *dv, jdataview_section *s, jcolumn *col, bool ascending) {
    void *client = dv->client;
    if (col->customsort) {
        method fn = client && object_is_valid(client) ? zgetfn(client, col->customsort) : nullptr;
        if (!fn) return;  // the order of this section stays
        // The client gets the column and direction before the first comparison, because its
        // compare method is handed nothing but two rows.
        object_method(client, dvsym().sortdata, col->name, &g_sortinfo);
        // The client was told what to sort by and the order is left to it; the rows are not
        // reordered here.
        if (col->overridesort) return;
        auto cmp = method_as<long (*)(void *, void *)>(fn);
        indexmap_reorder(s->rows, [cmp](std::vector<void *> &rows) {
            merge_sort(rows, [cmp](void *a, void *b) { return cmp(a, b) != 0; });
        });
        return;
    }
    const bool numeric = col->numeric != 0, casesensitive = col->casesensitive != 0;
    indexmap_reorder(s->rows, [&](std::vector<void *> &rows) {
        // Sized once and never grown, so the pointers taken into it below stay valid through the
        // sort.
        std::vector<SortKey> keys(rows.size());
        char buf[k_textsize];
        for (size_t i = 0; i < rows.size(); ++i) {
            keys[i].row = rows[i];
            if (numeric) {
                keys[i].value = cell_number(dv, col->name, rows[i]);
            } else {
                dataview_client_celltext(dv, col->name, rows[i], buf, k_textsize);
                keys[i].text = buf;
            }
        }
        // Pointers are sorted in place of the keys, so the merge moves no strings.
        std::vector<SortKey *> order(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) order[i] = &keys[i];
        if (numeric) {
            merge_sort(order, [ascending](const SortKey *a, const SortKey *b) {
                return ascending ? a->value < b->value : a->value >= b->value;
            });
        } else if (casesensitive) {
            // Capitals come before small letters here: ascending, "Zebra" precedes "apple" because
            // 'Z' is 90 and 'a' is 97. The branch without case puts "apple" first.
            merge_sort(order, [ascending](const SortKey *a, const SortKey *b) {
                const int d = std::strcmp(a->text.c_str(), b->text.c_str());  // unsigned bytes
                return d == 0 || (ascending ? d < 0 : d > 0);
            });
        } else {
            merge_sort(order, [ascending](const SortKey *a, const SortKey *b) {
                const int d = compare_nocase(a->text.c_str(), b->text.c_str());
                return ascending ? d <= 0 : d >= 0;
            });
        }
        // Overwriting the rows in place loses nothing, since each key holds its own copy of its
        // row pointer.
        for (size_t i = 0; i < order.size(); ++i) rows[i] = order[i]->row;
    });
}

}  // namespace

// Drops the list that type-to-find searches. The pointer must go back to null, as that is what
// makes jdataview_typeahead build a fresh list.
void typeahead_free(jdataview *dv) {
    if (!dv || !dv->impl) return;
    delete dv->impl->findlist;
    dv->impl->findlist = nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- cells and rows ----

void jdataview_getcelladdress(jdataview *dv, symbol *columnname, void *rowref, jdataview_celladdress *out) {
    if (!dv || !out) return;
    address_of(dv, columnname, rowref, out);
}

void jdataview_selectcell(jdataview *dv, symbol *columnname, void *rowref) {
    if (!dv) return;
    jdataview_celladdress a;
    // A row that no section holds is not selected (it is gone).
    if (!address_of(dv, columnname, rowref, &a)) return;
    // The views are sent the selection before the client is told of it.
    dataview_broadcast(dv, dvsym().selectcell, &a);
    dataview_client_selected(dv, columnname, rowref);
}

void jdataview_selectcellinview(jdataview *dv, void *patcherview, symbol *columnname, void *rowref) {
    if (!dv) return;
    jdataview_celladdress a;
    if (!address_of(dv, columnname, rowref, &a)) return;
    // Without a patcher view, or when it has no view of this model, only the general selection
    // below takes place.
    if (DataViewPeer *v = patcherview ? dataview_getview(dv, patcherview) : nullptr)
        v->selectRow(a.section, a.row, false);
    jdataview_selectcell(dv, columnname, rowref);
}

// The request carries the column and row themselves, not an address, so that editcell_due can look
// up where the row is when the delay ends.
void jdataview_editcell(jdataview *dv, symbol *columnname, void *rowref) {
    if (!dv) return;
    atom av[2];
    atom_setsym(&av[0], columnname ? columnname : dvsym().empty);
    atom_setobj(&av[1], rowref);
    schedule_delay(dv, as_method(&editcell_due), 300, nullptr, 2, av);
}

void jdataview_enablecell(jdataview *dv, symbol *columnname, void *rowref, long way) {
    if (!dv) return;
    jdataview_celladdress a;
    // The answer is not used: the broadcast goes out even for a row that no section holds.
    address_of(dv, columnname, rowref, &a);
    a.flag = way ? 1 : 0;
    dataview_broadcast(dv, dvsym().cellenabled, &a);
    // The views refresh their rows once for a run of changes (a client that
    // enables the cells of thousands of rows in one pass would otherwise have
    // every visible row rebuilt after each cell).
    dataview_setcellschanged(dv);
}

void jdataview_enablerow(jdataview *dv, void *rowref, long way) {
    if (!dv) return;
    jdataview_celladdress a;
    address_of(dv, nullptr, rowref, &a);
    a.column = -1;
    a.flag = way ? 1 : 0;
    // The enabled state goes out first and the change of the row after it, both with the same
    // address.
    dataview_broadcast(dv, dvsym().rowenabled, &a);
    dataview_broadcast(dv, dvsym().rowchanged, &a);
}

// The views get the row itself here, not a cell address, and no check is made that a section still
// holds it.
void jdataview_showrow(jdataview *dv, void *rowref) {
    if (dv) dataview_broadcast(dv, dvsym().showrow, rowref);
}

void jdataview_forcecellvisible(jdataview *dv, symbol *columnname, void *rowref) {
    jdataview_celladdress a;
    if (!dv || !address_of(dv, columnname, rowref, &a)) return;
    for (DataViewPeer *v : all_views(dv)) v->forceCellVisible(a.column, a.section, a.row);
}

void jdataview_scrolltosection(jdataview *dv, jdataview_section *s) {
    for (DataViewPeer *v : all_views(dv)) v->scrollToSection(s);
}

void jdataview_scrolltotop(jdataview *dv) { jdataview_scrolltosection(dv, jdataview_getdefaultsection(dv)); }

// ---- selected rows ----

void **jdataview_getselectedrows(jdataview *dv) {
    // The answer is null without a view. Otherwise it is an array that ends with a null pointer
    // and belongs to the caller, who releases it with sysmem_freeptr.
    DataViewPeer *v = first_view(dv);
    return v ? v->getSelectedRowRefs() : nullptr;
}

void **jdataview_getselectedrowsforview(jdataview *dv, void *patcherview) {
    // A null patcher view gives no rows; it does not fall back to the first view.
    DataViewPeer *v = patcherview ? dataview_getview(dv, patcherview) : nullptr;
    return v ? v->getSelectedRowRefs() : nullptr;
}

long jdataview_selectedrowcount(jdataview *dv) {
    DataViewPeer *v = first_view(dv);
    return v ? v->getSelectedRowCount() : 0;
}

long jdataview_selectedrowcountforview(jdataview *dv, void *patcherview) {
    DataViewPeer *v = patcherview ? dataview_getview(dv, patcherview) : nullptr;
    return v ? v->getSelectedRowCount() : 0;
}

long jdataview_hasselectedrows(jdataview *dv) {
    DataViewPeer *v = first_view(dv);
    return v && v->hasSelectedDataRow() ? 1 : 0;
}

namespace {
// Takes over the array: it is counted up to its closing null, used for the deletion and only then
// released. A null array means there is nothing to delete.
void delete_selection(jdataview *dv, void **rows) {
    if (!rows) return;
    long n = 0;
    while (rows[n]) ++n;
    jdataview_deleterows(dv, n, rows);
    sysmem_freeptr(rows);
    if (DataViewPeer *v = first_view(dv)) v->deselectAllRows();
}
}  // namespace

void jdataview_deleteselectedrows(jdataview *dv) { delete_selection(dv, jdataview_getselectedrows(dv)); }

void jdataview_deleteselectedrowsforview(jdataview *dv, void *patcherview) {
    delete_selection(dv, jdataview_getselectedrowsforview(dv, patcherview));
}

// Sends the message once for each row, or once for each column of each row with the column's name
// ahead of the row. Two rows and three columns make 2 messages or 6. The array must end with a
// null pointer and stays the caller's.
void jdataview_applytorows(jdataview *dv, symbol *msg, long percolumn, void **rows) {
    void *client = dv ? dv->client : nullptr;
    if (!client || !object_is_valid(client) || !msg || !rows) return;
    for (long i = 0; rows[i]; ++i) {
        if (!percolumn) {
            object_method(client, msg, rows[i]);
            continue;
        }
        const long n = jdataview_getnumcolumns(dv);
        for (long k = 0; k < n; ++k)
            if (jcolumn *c = jdataview_getnthcolumn(dv, k)) object_method(client, msg, c->name, rows[i]);
    }
}

void jdataview_applytoselectedrows(jdataview *dv, symbol *msg, long percolumn) {
    void **rows = jdataview_getselectedrows(dv);
    if (!rows) return;
    jdataview_applytorows(dv, msg, percolumn, rows);
    sysmem_freeptr(rows);
}

// Joins the cells of each row and ends the row with a line break. Empty cells leave no gap: "a",
// "" and "c" with separator ";" give "a;c". A row whose cells are all empty adds no line.
void jdataview_gettextinrows(jdataview *dv, void **rows, const char *separator, char **out) {
    if (!dv || !rows || !out) return;
    std::string text;
    char buf[k_textsize];
    const long n = jdataview_getnumcolumns(dv);
    for (long i = 0; rows[i]; ++i) {
        bool any = false;
        for (long k = 0; k < n; ++k) {
            jcolumn *c = jdataview_getnthcolumn(dv, k);
            if (!c) continue;
            dataview_client_celltext(dv, c->name, rows[i], buf, k_textsize);
            if (!buf[0]) continue;
            if (any && separator) text += separator;
            text += buf;
            any = true;
        }
        if (any) text += "\r\n";
    }
    // With no text, or no memory for the copy, *out is left untouched, so the caller should set it
    // to null beforehand. A copy that is handed out comes from sysmem and is the caller's to free.
    if (text.empty()) return;
    auto *copy = static_cast<char *>(sysmem_newptr(uint64_t(text.size() + 1)));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
}

// ---- the cell editor's clipboard ----

namespace {
long editor_command(jdataview *dv, DataViewPeer::EditorCommand command) {
    DataViewPeer *v = first_view(dv);
    return v && v->cellEditorCommand(command) ? 1 : 0;
}
}  // namespace

long jdataview_cellcopy(jdataview *dv, ...) { return editor_command(dv, DataViewPeer::EditorCommand::copy); }
long jdataview_cellcut(jdataview *dv, ...) { return editor_command(dv, DataViewPeer::EditorCommand::cut); }
long jdataview_cellpaste(jdataview *dv, ...) { return editor_command(dv, DataViewPeer::EditorCommand::paste); }

long jdataview_iscelltextselected(jdataview *dv, long way) {
    DataViewPeer *v = first_view(dv);
    const long state = v ? v->cellEditorSelection() : -1;
    // A negative state, or no view, counts as nothing selected.
    if (state < 0) return 0;
    // With way set, a state of 0 also answers 1; without it the caller gets the state itself, here
    // 0.
    return way ? 1 : state;
}

// ---- scrolling ----

long jdataview_gethorizscrollvalues(jdataview *dv, double *min, double *max, double *start, double *size) {
    DataViewPeer *v = first_view(dv);
    // Answers 0 for success and -1 for failure, unlike the 1 and 0 of the editor commands.
    return v && v->getScrollValues(false, min, max, start, size) ? 0 : -1;
}

long jdataview_getvertscrollvalues(jdataview *dv, double *min, double *max, double *start, double *size) {
    DataViewPeer *v = first_view(dv);
    return v && v->getScrollValues(true, min, max, start, size) ? 0 : -1;
}

void jdataview_sethorizscrollvalues(jdataview *dv, double start, double size) {
    for (DataViewPeer *v : all_views(dv)) v->setScrollValues(false, start, size < 0 ? 0 : size);
}

void jdataview_setvertscrollvalues(jdataview *dv, double start, double size) {
    for (DataViewPeer *v : all_views(dv)) v->setScrollValues(true, start, size < 0 ? 0 : size);
}

long jdataview_setscrollvisible(jdataview *dv, long vertical, long horizontal) {
    if (!dv) return -1;
    // The choice is kept in the model as well as passed to the present views, and scrollset
    // records that one was made.
    dv->vertscrollshown = vertical ? 1 : 0;
    dv->horizscrollshown = horizontal ? 1 : 0;
    dv->scrollset = 1;
    long result = 0;
    // One view that refuses makes the result -1, but the remaining views are still set. With no
    // views the result is 0.
    for (DataViewPeer *v : all_views(dv))
        if (!v->setScrollBarsShown(dv->vertscrollshown, dv->horizscrollshown)) result = -1;
    return result;
}

// ---- sorting ----

void jdataview_sort(jdataview *dv, symbol *columnname, long direction) {
    jcolumn *col = jdataview_getnamedcolumn(dv, columnname);
    if (!col || !col->sortable) return;
    // g_sortinfo is shared by all models and must be complete before the first section is sorted,
    // since sort_section hands it to the client.
    g_sortinfo.column = col;
    g_sortinfo.direction = char(direction & 0xff);
    g_sortinfo.client = dv->client;
    g_sortinfo.dataview = dv;
    const bool ascending = g_sortinfo.direction != 0;
    // Each section is sorted by itself, so rows do not move from one section to another.
    for (long i = 0;; ++i) {
        jdataview_section *s = jdataview_getnthsection(dv, i);
        if (!s) break;
        sort_section(dv, s, col, ascending);
    }
    col->sortdirection = int32_t(direction);
}

void jdataview_sortcolumn(jdataview *dv, symbol *columnname, long direction) {
    jcolumn *col = jdataview_getnamedcolumn(dv, columnname);
    if (!col) return;
    col->sortdirection = direction ? 1 : 0;
    // Does not order the rows itself: the views are told, or, while there is no view, the column
    // is kept as pending.
    if (first_view(dv))
        dataview_broadcast(dv, dvsym().sortcolumn, col);
    else
        dv->pendingsortcolumn = col;
}

void jdataview_resort(jdataview *dv) {
    if (dv) dataview_broadcast(dv, dvsym().resort, nullptr);
}

long jdataview_getsortcolumn(jdataview *dv) {
    DataViewPeer *v = first_view(dv);
    return v ? v->getSortColumnId() : 0;
}

// ---- type-to-find (called by a view's key handler) ----

}  // extern "C"

// Finds the row that best fits the typed text, scrolls to it and selects it. The first call lists
// the cells of the search column in sorted order, and later calls search that same list until
// empty text or typeahead_free drops it, so changes to the rows in between are not seen.
void jdataview_typeahead(jdataview *dv, const char *typed) {
    if (!dv || !dv->impl || !dv->searchcolumn) return;
    if (!typed || !typed[0]) {
        typeahead_free(dv);
        return;
    }
    using Entry = DataViewImpl::FindEntry;
    // A reference to the pointer in the model, so the list made below is kept for the next key.
    std::vector<Entry> *&list = dv->impl->findlist;
    if (!list) {
        list = new std::vector<Entry>;
        char buf[k_textsize];
        for (long i = 0;; ++i) {
            jdataview_section *s = jdataview_getnthsection(dv, i);
            if (!s) break;
            // Rows of a closed section are left out, so the search does not land on them.
            if (!s->open) continue;
            const long n = indexmap_getcount(s->rows);
            for (long r = 0; r < n; ++r) {
                void *row = indexmap_getkey(s->rows, r);
                dataview_client_celltext(dv, dv->searchcolumn->name, row, buf, k_textsize);
                Entry e{};
                const std::string up = upper31(buf);
                std::memcpy(e.text, up.c_str(), up.size() + 1);
                e.row = row;
                list->push_back(e);
            }
        }
        // The scan below depends on this order, both to stop early and to find the neighbours of a
        // text without a match.
        merge_sort(*list, [](const Entry &a, const Entry &b) { return compare_nocase(a.text, b.text) <= 0; });
    }
    char want[64];
    // Typed text longer than 63 bytes is cut. The letters are then raised as upper31 does it, so
    // the scan can compare plain bytes.
    std::snprintf(want, sizeof want, "%s", typed);
    for (char *p = want; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    const auto first_byte = [](const char *t) { return static_cast<unsigned char>(t[0]); };
    const unsigned char typed0 = first_byte(want);

    const Entry *best = nullptr;
    size_t bestlen = 0;
    unsigned char previous = 0;
    // Looks for the longest shared beginning; the first entry that reaches a length keeps it. With
    // ALPHA, BASS, BETA, DRUM and "be", BASS matches one letter, BETA two and becomes the best,
    // and DRUM differs at once and ends the scan.
    for (size_t i = 0; i < list->size(); ++i) {
        const Entry &e = (*list)[i];
        bool stop = false;
        for (size_t pos = 0;; ++pos) {
            if (e.text[pos] != want[pos] || !want[pos]) {
                // An entry that differs inside the length already matched lies beyond the run of
                // similar entries, and in a sorted list no later one can do better.
                if (e.text[pos] != want[pos] && best && best != &e && pos < bestlen) stop = true;
                break;
            }
            if (pos >= bestlen || !best) {
                best = &e;
                bestlen = pos + 1;
            }
        }
        if (stop) break;
        // No entry so far shares the first letter, and the typed one falls between the previous
        // entry and this one: "c" with ALPHA and DRUM picks DRUM. The length of 0 lets a real
        // match still replace it.
        if (!best && i > 0 && typed0 >= previous && typed0 <= first_byte(e.text)) {
            best = &e;
            bestlen = 0;
        }
        previous = first_byte(e.text);
    }
    void *row = nullptr;
    if (best) {
        row = best->row;
    } else if (!list->empty()) {
        // The typed letter lies outside the list: after the last entry it picks the last row,
        // before the first entry the first row.
        if (typed0 > first_byte(list->front().text))
            row = typed0 >= first_byte(list->back().text) ? list->back().row : nullptr;
        else
            row = list->front().row;
    }
    if (!row) return;
    jdataview_forcecellvisible(dv, dv->searchcolumn->name, row);
    jdataview_selectcell(dv, dv->searchcolumn->name, row);
}

extern "C" {

// ---- column widths ----

void jdataview_savecolumnwidths(jdataview *dv, struct dictionary **out) {
    if (!out) return;
    *out = dictionary_new();
    // Without a view the caller still receives a dictionary, an empty one, and has to free it.
    if (DataViewPeer *v = first_view(dv); v && *out) v->saveColumnWidths(*out);
}

void jdataview_restorecolumnwidths(jdataview *dv, struct dictionary *d) {
    if (!dv || !d) return;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &count, &keys) != KIV_ERR_NONE || !keys) return;
    for (long i = 0; i < count; ++i) {
        // Saved names that no longer match a column are skipped.
        jcolumn *c = jdataview_getnamedcolumn(dv, keys[i]);
        if (!c) continue;
        // Stays 0 when the entry yields no number, which then hides the column just as a saved 0
        // does.
        int64_t width = 0;
        dictionary_getlong(d, keys[i], &width);
        if (width) {
            jcolumn_setvisible(c, 1);
            jcolumn_setwidth(c, long(width));
        } else {
            jcolumn_setvisible(c, 0);
        }
    }
    dictionary_freekeys(d, count, keys);
}

}  // extern "C"
