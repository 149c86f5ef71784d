// The parameter banks window ("param_banks_window") and its table box
// ("param_banks_windata"): one row per bank of a hub, a name column and
// eight slot columns whose menus list the hub's indexed parameters. Edits go
// to the hub as "bankschanged"; the hub refreshes the rows later.
//
// The hub keeps its banks in a list it changes in place, and refreshes the
// window only after a deferral: a row therefore holds a copy of its bank,
// owned by the window, never a pointer into the hub's list.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "parameters/bankswindow.h"
#include "parameters/hub.h"

namespace kiv::params {

namespace {

// Symbols are interned by gensym, so the comparisons with == throughout compare pointers, not
// text.
symbol *S(const char *s) { return gensym(s); }
// The null test comes first; the window uses this on pointers it holds but does not own, such as
// the hub's owner and the view, before reading through them.
bool valid(void *o) { return o && object_is_valid(o); }

// Upper bound on the items bt_getcellmenu writes, applied even when the caller announces more
// room.
constexpr long kMenuRoom = 512;

// The box comes first, so a pointer to the table is also a pointer to its jbox. The attributes
// registered in bankswindow_classinit find their fields by offset, so a field's type must stay in
// step with its registration.
struct t_bankstable {
    jbox box;
    jdataview *dv;
    // Back pointer to the window, set by bw_new once the patcher has been shown. Until then it is
    // null, and hub_of and bt_selected do nothing with it.
    void *owner;
    jrgba selectcolor, brgba, frgba;
    double rowheight;
    // Nonzero while bt_setvalue is notifying; a cell edit arriving in that time is dropped.
    char editing;
};

// The memory comes from object_alloc, which runs no C++ constructors. That is why the rows are a
// pointer to a vector, created in bw_new and deleted in bw_free, and not a vector member.
struct t_bankswindow {
    object_header header;
    void *patcher;
    void *view;
    // The box lives in the patcher and goes with it; the window clears this pointer when the box
    // reports its own "free".
    t_bankstable *table;
    param_hub *hub;
    std::vector<ParamBank *> *rows;  // owned copies, in table order
    // Last rectangle read from the view: x, y, width, height. A width of 0 means none has been
    // read yet.
    double frame[4];
};

// g_window is set last in bankswindow_classinit and so also tells whether both classes are
// registered.
class_record *g_window = nullptr, *g_table = nullptr;
// Placement for the next window, shared by all hubs: bw_new opens with it, and bw_notify stores
// the closing window's frame here.
double g_rect[4] = {50, 100, 1050, 300};

ParamBank *B(void *row) { return static_cast<ParamBank *>(row); }

// Maps a column name to an index into the bank's params: "param1" gives 0, "param8" gives 7.
// "bankname", "param9" and "param12" give -1.
long slot_of(symbol *column) {
    if (!column || std::strncmp(column->name, "param", 5) != 0) return -1;
    const char *d = column->name + 5;
    // If nothing follows "param", d[0] is the terminator and fails the first test, so d[1] is not
    // read beyond the string.
    if (d[0] < '1' || d[0] > '8' || d[1]) return -1;
    return d[0] - '1';
}

bool empty_name(symbol *s) { return !s || s == S(""); }

// ---- the table ----

void *bt_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_bankstable *>(object_alloc(g_table));
    if (!x) return nullptr;
    // bt_free tests dv, so it has to be null before the failure path below can free the object.
    x->dv = nullptr;
    x->owner = nullptr;
    x->editing = 0;
    x->rowheight = 18;
    x->selectcolor = jrgba{0.57, 0.54, 0.31, 1};
    x->brgba = jrgba{1, 1, 1, 1};
    x->frgba = jrgba{0.95, 0.95, 0.95, 1};
    if (jbox_new(&x->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Attributes are read before the dataview is built, because a rowheight given in the
    // dictionary must replace the default 18 before it is passed on. The cast drops fractions:
    // 18.5 becomes 18.
    attr_dictionary_process(x, d);
    jdataview *dv = jdataview_new_fortablebox(x, &x->box, long(x->rowheight));
    x->dv = dv;
    // The dataview is given the address of the field, not a value.
    jdataview_setselectcolor(dv, &x->selectcolor);
    jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
    // Column 0 is "bankname"; columns 1 to 8 are "param1" to "param8", labelled "1" to "8".
    // slot_of and the cell methods recognise these exact names. For i == 0 the format has no
    // conversion and the extra argument is ignored.
    for (int i = 0; i < 9; ++i) {
        char name[16], label[8];
        std::snprintf(name, sizeof name, i == 0 ? "bankname" : "param%d", i);
        std::snprintf(label, sizeof label, "%d", i);
        jcolumn *c = jdataview_addcolumn(dv, S(name), nullptr);
        if (!c) continue;
        jcolumn_setlabel(c, i == 0 ? symbol_tr(S("Name")) : S(label));
        jcolumn_setwidth(c, 100);
        jcolumn_setsortable(c, 1);
        jcolumn_setdraggable(c, 0);
        // Methods are given by message name, so these strings must match the names registered for
        // the table class in bankswindow_classinit.
        jcolumn_setrowcomponentmsg(c, S("banks_rowcomponent"));
        jcolumn_setvaluemsg(c, S("banks_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextcolormsg(c, S("getcelltextcolor"));
    }
    object_attach_byptr_register(x, dv, S("nobox"));
    jbox_ready(&x->box);
    return x;
}

// Detaching comes before freeing, so the table gets no notification from a dataview that is going
// away. The box is released last.
void bt_free(t_bankstable *x) {
    if (x->dv) {
        object_detach_byptr(x, x->dv);
        dataview_freewithviews(x->dv);
    }
    x->dv = nullptr;
    jbox_free(&x->box);
}

void *bt_newpatcherview(t_bankstable *x, void *view) {
    if (x->dv) jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *bt_freepatcherview(t_bankstable *x, void *view) {
    if (x->dv) dataview_releaseview(x->dv, view);
    return nullptr;
}
void *bt_notify(t_bankstable *x, symbol *, symbol *msg, void *sender, void *) {
    // The dataview is left out because bt_free detaches it itself.
    if (msg == S("free") && sender != x->dv) object_detach_byptr(x, sender);
    return nullptr;
}
void *bt_containersizechange(t_bankstable *x, double w, double h, double *nw, double *nh) {
    return reinterpret_cast<void *>(jdataview_containersizechange(x, w, h, nw, nh, 1, 1));
}

void *bt_getcelltext(t_bankstable *, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    // The text is filled in first, so a null row or an unknown column shows "INVALID" instead of
    // stale buffer contents.
    std::snprintf(buf, size_t(size), "INVALID");
    ParamBank *b = B(row);
    if (!b) return nullptr;
    if (column == S("bankname")) {
        // Indexes count from 0 and the display from 1: an unnamed bank with index 0 reads "Bank
        // 1".
        if (empty_name(b->name))
            std::snprintf(buf, size_t(size), "Bank %ld", b->index + 1);
        else
            std::snprintf(buf, size_t(size), "%s", b->name->name);
    } else if (long k = slot_of(column); k >= 0) {
        symbol *s = b->params[k];
        std::snprintf(buf, size_t(size), "%s", empty_name(s) ? "-" : s->name);
    }
    return nullptr;
}

void *bt_getcellvalue(t_bankstable *, symbol *column, void *row, long *count, atom *a) {
    if (!count || !a) return nullptr;
    ParamBank *b = B(row);
    *count = 1;
    if (b && column == S("bankname")) {
        // A bank without a name (the hub keeps the empty symbol) answers its index.
        if (!empty_name(b->name)) {
            atom_setsym(a, b->name);
        } else {
            char text[32];
            // The index goes out as a symbol and without the display's offset: the unnamed bank
            // shown as "Bank 1" has the value "0".
            std::snprintf(text, sizeof text, "%ld", b->index);
            atom_setsym(a, S(text));
        }
    } else if (long k = b ? slot_of(column) : -1; k >= 0) {
        atom_setsym(a, b->params[k] ? b->params[k] : S("-"));
    } else {
        atom_setsym(a, S("empty"));
    }
    return nullptr;
}

param_hub *hub_of(t_bankstable *x) {
    auto *w = static_cast<t_bankswindow *>(x->owner);
    return valid(w) ? w->hub : nullptr;
}

// On entry *count is the room in items, on return the number written. The room is read before the
// count is zeroed, so each early return reports an empty menu.
void *bt_getcellmenu(t_bankstable *x, symbol *column, void *, long *count, atom *items, char **enabled) {
    const long room = count ? *count : 0;
    if (count) *count = 0;
    if (!items || room <= 0 || slot_of(column) < 0) return nullptr;
    const long limit = std::min(room, kMenuRoom);
    long n = 0;
    // The first entry clears the slot: bt_setvalue turns "--" into the stored "-".
    atom_setsym(&items[n++], S("--"));
    if (param_hub *h = hub_of(x)) {
        // The entry above uses one place, so a room of 100 leaves 99 for parameters. A room of
        // 1000 is cut to 512, which leaves 511.
        for (param_object *r : param_hub_index(h)) {
            if (n >= limit) break;
            // A null or unnamed parameter still takes a line, which keeps the menu positions in
            // step with the hub's index.
            atom_setsym(&items[n++], r && r->parameter_longname ? r->parameter_longname : S("--"));
        }
    }
    // One byte per item, each set to 1. The block is handed to the caller and not freed here.
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled) std::memset(*enabled, 1, size_t(n));
    }
    *count = n;
    return nullptr;
}

void *bt_getcelleditable(t_bankstable *, symbol *, void *) { return reinterpret_cast<void *>(1); }

// Only placeholder banks get the disabled colour. Otherwise, or when the colour lookup fails, *out
// keeps what the caller put there.
void *bt_getcelltextcolor(t_bankstable *, symbol *, void *row, jrgba *out) {
    ParamBank *b = B(row);
    if (!out || !b || !b->placeholder) return nullptr;
    double on[4] = {}, off[4] = {};
    if (jcolor_getcolor(S("inspector_disabled_text"), on, off) == 0) *out = jrgba{on[0], on[1], on[2], on[3]};
    return nullptr;
}

void *bt_getrowobject(t_bankstable *, void *row) { return row; }

void *bt_rowcomponent(t_bankstable *, symbol *column, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = column == S("bankname") ? 2 : 5;
    if (options) *options = 0;
    return nullptr;
}

// The edit is made on a local copy and sent out as "bankschanged"; the row itself keeps its old
// contents until the hub refreshes it. The copy lives on this stack frame, so a receiver must not
// keep the pointer.
void *bt_setvalue(t_bankstable *x, symbol *column, void *row, long argc, atom *argv) {
    ParamBank *b = B(row);
    if (!b || x->editing) return nullptr;
    ParamBank copy = *b;
    // A missing or non-symbol argument becomes null, which below clears the name or the slot.
    symbol *s = argc > 0 && argv && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : nullptr;
    if (column == S("bankname")) {
        copy.name = s ? s : S("");
    } else if (long k = slot_of(column); k >= 0) {
        copy.params[k] = (!s || s == S("") || s == S("--")) ? S("-") : s;
    } else {
        // Leaving here, before the flag is raised, means an unknown column sends no notification.
        return nullptr;
    }
    x->editing = 1;
    object_notify(x, S("bankschanged"), &copy);
    x->editing = 0;
    return nullptr;
}

// Serves both "selectedrow" and "unselected": the toolbar must ask bw_updatecommand again, since
// "removebank" depends on the selection.
void *bt_selected(t_bankstable *x) {
    auto *w = static_cast<t_bankswindow *>(x->owner);
    if (valid(w) && valid(w->view)) object_method(w->view, S("invalidatetoolbar"));
    return nullptr;
}

// ---- the window ----

jdataview *dv_of(t_bankswindow *x) { return x->table ? x->table->dv : nullptr; }

// The dataview holds these same pointers, so it must be cleared, or already gone, before this
// runs.
void free_rows(t_bankswindow *x) {
    for (ParamBank *b : *x->rows) delete b;
    x->rows->clear();
}

void *bw_clear(t_bankswindow *x) {
    if (jdataview *dv = dv_of(x)) jdataview_clear(dv);
    free_rows(x);
    return nullptr;
}

// Replaces the whole table. Each bank is copied to the heap, so the caller may change or drop its
// list afterwards; a null or empty list leaves the table empty.
void *bw_addsomerows(t_bankswindow *x, std::vector<ParamBank> *list) {
    jdataview *dv = dv_of(x);
    if (!dv) return nullptr;
    jdataview_clear(dv);
    free_rows(x);
    if (!list || list->empty()) return nullptr;
    for (const ParamBank &b : *list) x->rows->push_back(new ParamBank(b));
    jdataview_addrowstosection(dv, jdataview_getdefaultsection(dv), long(x->rows->size()),
                               reinterpret_cast<void **>(x->rows->data()));
    return nullptr;
}

// The row shown at a position over all rows, or null.
void *row_at(jdataview *dv, long position) {
    const long n = jdataview_getnumrows(dv);
    if (position < 0 || position >= n) return nullptr;
    void **rows = jdataview_getallrows(dv);
    void *r = rows ? rows[position] : nullptr;
    // Only the array is released; the row it pointed to belongs to the window and stays usable.
    if (rows) sysmem_freeptr(rows);
    return r;
}

// Deletes the copy, so the caller's pointer is dead afterwards. The return follows the erase at
// once because the iterator is no longer valid.
void forget_row(t_bankswindow *x, void *row) {
    for (auto it = x->rows->begin(); it != x->rows->end(); ++it)
        if (*it == row) {
            delete *it;
            x->rows->erase(it);
            return;
        }
}

void *bw_deletebank(t_bankswindow *x, long position) {
    jdataview *dv = dv_of(x);
    if (!dv) return nullptr;
    // Counted before the deletion, so 1 means the table is left without rows; bw_clear then also
    // drops the copies.
    const long n = jdataview_getnumrows(dv);
    if (void *row = row_at(dv, position)) {
        // The row leaves the dataview before its copy is deleted; the other order would leave the
        // view holding freed memory.
        jdataview_deleterow(dv, row);
        forget_row(x, row);
    }
    if (n == 1) bw_clear(x);
    return nullptr;
}

// The position goes to the dataview alone. Ownership goes to the rows vector, where forget_row
// later finds the copy by its address.
void *bw_newbank(t_bankswindow *x, long position, ParamBank *bank) {
    jdataview *dv = dv_of(x);
    if (!dv || !bank) return nullptr;
    auto *copy = new ParamBank(*bank);
    x->rows->push_back(copy);
    jdataview_section_insertrow(dv, jdataview_getdefaultsection(dv), position, copy);
    return nullptr;
}

// Replaces a row by deleting it and inserting a new one at the same position. The bank passed in
// must not be the window's own copy of that row, since the deletion frees it before it would be
// copied.
void *bw_editbank(t_bankswindow *x, long position, ParamBank *bank) {
    if (!dv_of(x)) return nullptr;
    bw_deletebank(x, position);
    return bw_newbank(x, position, bank);
}

void *bw_getviewer(t_bankswindow *x, void **out) {
    if (out) *out = x->table;
    return x->table;
}
void *bw_getpatcherview(t_bankswindow *x) { return x->view; }

// Undo and redo belong to the patcher that owns the hub, so they go to its first view. The result
// is null when the owner is not a jpatcher.
void *owner_view(t_bankswindow *x) {
    void *owner = x->hub ? x->hub->owner : nullptr;
    if (!valid(owner) || !object_classname_compare(owner, S("jpatcher"))) return nullptr;
    return jpatcher_get_firstview(owner);
}

// Every command is reported as handled; the returned 1 or 0 says whether it is enabled, and an
// unknown command gives 0.
void *bw_updatecommand(t_bankswindow *x, symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    long on = 0;
    if (cmd == S("addbank")) {
        on = 1;
    } else if (cmd == S("removebank")) {
        on = dv_of(x) && jdataview_hasselectedrows(dv_of(x)) ? 1 : 0;
    } else if (cmd == S("undo") || cmd == S("redo")) {
        void *v = owner_view(x);
        on = valid(v) ? object_commandenabled(v, cmd) : 0;
    }
    return reinterpret_cast<void *>(on);
}

void *bw_addbank(t_bankswindow *x, int64_t /*command id*/) {
    jdataview *dv = dv_of(x);
    if (!dv || !x->hub) return nullptr;
    long position = -1;
    if (void **sel = jdataview_getselectedrows(dv)) {
        // The new bank goes right after the first selected one: index 2 selected asks for position
        // 3. With no selection -1 is passed.
        if (jdataview_selectedrowcount(dv) > 0 && sel[0]) position = B(sel[0])->index + 1;
        sysmem_freeptr(sel);
    }
    hub_newbank(x->hub, x, position, S(""), 0, nullptr);
    return nullptr;
}

// The table is not touched here, only the copies' indexes. The chosen pointers stay good through
// the loop because the hub refreshes the window later, not during the deletions.
void *bw_removebank(t_bankswindow *x, int64_t /*command id*/) {
    jdataview *dv = dv_of(x);
    if (!dv || !x->hub) return nullptr;
    void **sel = jdataview_getselectedrows(dv);
    const long n = jdataview_selectedrowcount(dv);
    std::vector<ParamBank *> chosen;
    for (long i = 0; sel && i < n; ++i) chosen.push_back(B(sel[i]));
    if (sel) sysmem_freeptr(sel);
    // Each deletion renumbers the banks after it: the rows' copies follow, so
    // that the next index read names the bank that was selected.
    for (size_t i = 0; i < chosen.size(); ++i) {
        // With banks 1 and 3 selected, deleting 1 lowers the other copy to 2, so the second pass
        // deletes index 2, the bank that was 3.
        const long index = chosen[i]->index;
        // A nonzero result means the hub did not delete the bank, so the numbering must stay as it
        // is.
        if (hub_deletebank(x->hub, nullptr, index) != 0) continue;
        for (ParamBank *b : *x->rows)
            if (b->index > index) --b->index;
    }
    return nullptr;
}

// Handles both "undo" and "redo": the message name is passed on as received, which tells the view
// which one to do.
void *bw_undo(t_bankswindow *x, symbol *s, long argc, atom *argv) {
    if (void *v = owner_view(x)) object_method_typed(v, s, argc, argv, nullptr);
    return nullptr;
}

void *bw_notify(t_bankswindow *x, symbol *, symbol *msg, void *sender, void *data) {
    // An edit from the table is sent on as the window's own notification, with the same data
    // pointer, to whoever is attached to the window.
    if (msg == S("bankschanged")) {
        object_notify(x, S("bankschanged"), data);
        return nullptr;
    }
    if (msg == S("free")) {
        object_detach_byptr(x, sender);
        if (sender == x->patcher) {
            // A width of 0 means the view's rectangle was never read; the previous placement is
            // then kept.
            if (x->frame[2] > 0)
                for (int i = 0; i < 4; ++i) g_rect[i] = x->frame[i];
            // The patcher takes its view and table along. The pointers are cleared before
            // object_free so that bw_free does not detach from or free them again; the return is
            // needed because x no longer exists.
            x->patcher = nullptr;
            x->view = nullptr;
            x->table = nullptr;
            object_free(x);
            return nullptr;
        }
        if (sender == x->hub) {
            // Without its hub the window has no purpose. The patcher pointer stays set, so bw_free
            // closes the patcher as well.
            x->hub = nullptr;
            object_free(x);
            return nullptr;
        }
        if (sender == x->view) x->view = nullptr;
        if (sender == x->table) x->table = nullptr;
        return nullptr;
    }
    // For "attr_modified" the data is the attribute object, and its name is asked for to pick out
    // moves and resizes.
    if (msg == S("attr_modified") && sender == x->view && data &&
        static_cast<symbol *>(object_method(data, S("getname"))) == S("rect")) {
        double r[4];
        if (object_attr_getdouble_array(x->view, S("rect"), 4, r) == 4 && r[2] > 0) {
            for (int i = 0; i < 4; ++i) x->frame[i] = r[i];
            if (x->table) {
                // The box fills the window from its own origin: a view at 50, 100 sized 800 by 300
                // gives the box 0, 0, 800, 300.
                const rect all{0, 0, r[2], r[3]};
                jbox_set_patching_rect(&x->table->box, &all);
            }
        }
    }
    return nullptr;
}

void send_window(void *p, const char *w) {
    atom a;
    atom_setsym(&a, S(w));
    object_method_typed(p, S("window"), 1, &a, nullptr);
}

void *bw_new(param_hub *hub) {
    auto *x = static_cast<t_bankswindow *>(object_alloc(g_window));
    if (!x) return nullptr;
    // The fields are set before anything can fail, because the failure path below frees the object
    // and bw_free reads them.
    x->patcher = x->view = nullptr;
    x->table = nullptr;
    x->hub = hub;
    x->rows = new std::vector<ParamBank *>;
    x->frame[0] = x->frame[1] = x->frame[2] = x->frame[3] = 0;
    // The title takes the name of the hub's owner, then that of the plug device, and at last
    // "[unknown]".
    symbol *name = hub && valid(hub->owner) ? object_attr_getsym(hub->owner, S("name")) : nullptr;
    if (empty_name(name) && hub && hub->state && valid(hub->state->plug_device))
        name = object_attr_getsym(hub->state->plug_device, S("name"));
    if (empty_name(name)) name = S("[unknown]");
    char title[256];
    snprintf_tr(title, sizeof title, "Parameter Banks in %s", name->name);
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f "
                                       "@presentation 0 @noedit 1 @toolbarid \"parameterbankswindow\"",
                                       g_rect[0], g_rect[1], g_rect[2], g_rect[3], 1.0, 1.0, 1.0, 1.0);
    void *p = nullptr;
    if (d) {
        // The title holds the device's name: set as text, never parsed.
        dictionary_appendsym(d, S("title"), gensym(title));
        atom a;
        atom_setobj(&a, d);
        p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        // The dictionary is released whether or not the patcher could be made.
        object_free(d);
    }
    if (!p) {
        object_free(x);
        return nullptr;
    }
    x->patcher = p;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    send_window(p, "nomenu");
    send_window(p, "exec");
    // From here the patcher's "free" reaches bw_notify, which is how closing the window frees this
    // object.
    object_attach_byptr_register(x, p, S("nobox"));
    void *b = newobject_sprintf(p,
                                "@kivclass param_banks_windata @patching_rect %.6f %.6f %.6f %.6f @fontname Arial "
                                "\t\t\t\t\t\t\t\t\t  @fontsize 12. @rowheight 18. @selectcolor 0.57 0.54 0.31 1.",
                                0.0, 0.0, g_rect[2], g_rect[3]);
    // newobject_sprintf yields the box; the table's own structure is reached through it. Without a
    // box the window still opens, and dv_of then answers null.
    x->table = b ? static_cast<t_bankstable *>(jbox_get_object(b)) : nullptr;
    if (x->table) object_attach_byptr_register(x, x->table, S("box"));
    object_method(p, S("vis"));
    if (x->table) x->table->owner = x;
    // The view is asked for after "vis" has been sent. Attaching to it below brings its "rect"
    // changes to bw_notify.
    x->view = jpatcher_get_firstview(p);
    if (x->view) {
        object_attr_setobj(x->view, S("owner"), x);
        object_attach_byptr(x, x->view);
        double r[4];
        // Takes the size the view really has, which can differ from the g_rect requested above,
        // and fits the table to it at once.
        if (object_attr_getdouble_array(x->view, S("rect"), 4, r) == 4 && r[2] > 0) {
            for (int i = 0; i < 4; ++i) x->frame[i] = r[i];
            if (x->table) {
                const rect all{0, 0, r[2], r[3]};
                jbox_set_patching_rect(&x->table->box, &all);
            }
        }
    }
    if (hub) object_attach_byptr_register(x, hub, S("nobox"));
    return x;
}

// Detaching from the patcher before freeing it keeps its "free" from coming back to bw_notify,
// which would free this object a second time. The rows go last, because the table inside the
// patcher refers to them until it is gone.
void bw_free(t_bankswindow *x) {
    if (x->hub) object_detach_byptr(x, x->hub);
    if (x->table) object_detach_byptr(x, x->table);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (void *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (x->rows) {
        free_rows(x);
        delete x->rows;
        x->rows = nullptr;
    }
}

void *make_for_hub(param_hub *hub) {
    // Registers the classes if that has not happened yet; later calls return at once.
    bankswindow_classinit();
    return object_new(S("nobox"), S("param_banks_window"), hub);
}

}  // namespace

// Accepts null or a pointer to a freed window and answers null for either.
void *param_banks_window_dataview(void *window) {
    auto *x = valid(window) ? static_cast<t_bankswindow *>(window) : nullptr;
    return x ? dv_of(x) : nullptr;
}
void *param_banks_window_view(void *window) {
    return valid(window) ? static_cast<t_bankswindow *>(window)->view : nullptr;
}
// Restores the starting values of g_rect. Open windows do not move, but closing one stores its
// frame here again.
void param_banks_window_reset() {
    g_rect[0] = 50;
    g_rect[1] = 100;
    g_rect[2] = 1050;
    g_rect[3] = 300;
}

void bankswindow_classinit() {
    // g_window is set at the very end, so a repeated call after a complete registration does
    // nothing.
    if (g_window) return;
    class_record *t = class_new("param_banks_windata", as_method(&bt_new), as_method(&bt_free),
                                long(sizeof(t_bankstable)), nullptr, atomtype_gimme, 0);
    if (!t) return;
    t->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(t, 8192);
    // These methods are called with raw C arguments, not atoms, so each signature must match its
    // caller exactly.
    auto tc = [t](method m, const char *name) { class_addmethod(t, m, name, atomtype_cant, 0); };
    tc(as_method(&bt_newpatcherview), "newpatcherview");
    tc(as_method(&bt_freepatcherview), "freepatcherview");
    tc(as_method(&bt_notify), "notify");
    tc(as_method(&bt_containersizechange), "containersizechange");
    tc(as_method(&bt_getcelltext), "getcelltext");
    tc(as_method(&bt_getcellvalue), "getcellvalue");
    tc(as_method(&bt_getcellmenu), "getcellmenu");
    tc(as_method(&bt_getcelleditable), "getcelleditable");
    tc(as_method(&bt_getcelltextcolor), "getcelltextcolor");
    tc(as_method(&bt_getrowobject), "getrowobject");
    tc(as_method(&bt_rowcomponent), "banks_rowcomponent");
    tc(as_method(&bt_setvalue), "banks_setvalue");
    tc(as_method(&bt_selected), "selectedrow");
    tc(as_method(&bt_selected), "unselected");
    // A jrgba is read here as four consecutive float64 values.
    class_addattr(t, attr_offset_array_new("selectcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_bankstable, selectcolor))));
    class_addattr(t, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_bankstable, brgba))));
    class_addattr(t, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_bankstable, frgba))));
    class_addattr(t, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(t_bankstable, rowheight))));
    class_attr_addattr_parse(t, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    // Registered under "box" so that a patcher can create it by class name; the window class goes
    // under "nobox".
    class_register(S("box"), t);
    g_table = t;

    class_record *c = class_new("param_banks_window", as_method(&bw_new), as_method(&bw_free),
                                long(sizeof(t_bankswindow)), nullptr, atomtype_cant, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&bw_addsomerows), "addsomerows");
    cant(as_method(&bw_notify), "notify");
    cant(as_method(&bw_getviewer), "getviewer");
    cant(as_method(&bw_getpatcherview), "getpatcherview");
    cant(as_method(&bw_updatecommand), "updatecommand");
    cant(as_method(&bw_newbank), "newbank");
    cant(as_method(&bw_deletebank), "deletebank");
    cant(as_method(&bw_editbank), "editbank");
    class_addmethod(c, as_method(&bw_clear), "clear", 0);
    class_addmethod(c, as_method(&bw_addbank), "addbank", atomtype_deflong, 0);
    class_addmethod(c, as_method(&bw_removebank), "removebank", atomtype_deflong, 0);
    class_addmethod(c, as_method(&bw_undo), "undo", atomtype_gimme, 0);
    class_addmethod(c, as_method(&bw_undo), "redo", atomtype_gimme, 0);
    class_register(S("nobox"), c);
    g_window = c;
    // The hub opens its banks window through this hook, which is set once both classes exist.
    hub_window_hooks().banks_window_new = &make_for_hub;
}

}  // namespace kiv::params
