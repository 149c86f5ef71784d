// The mappings window ("parameter_map_window") and its table box
// ("parameter_map_windata"): the mappings of a top-level patcher, one row per
// mapping of the source chosen on the tab (MIDI or Keyboard), edited in place
// as undo steps. The same content serves a window of its own (opened from a
// `mappings` box) and the Mappings tab of a patcher window's sidebar.
//
// The record frees and replaces its mapping blocks on every change and only
// then, later, asks the window to refill: rows are therefore the window's own
// copies, and an edit finds the live mapping again by its source and parameter.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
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
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/themes.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"
#include "parameters/mappingswindow.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv::params {

namespace {

// Equal text gives the same symbol pointer, which is why columns, sources and messages are
// compared with == all through this code.
symbol *S(const char *s) { return gensym(s); }
// The null test comes first, so members that mw_notify has cleared can be passed without a check
// of their own.
bool valid(void *o) { return o && object_is_valid(o); }

// The table starts where the tab strip ends: a view 600 high leaves 570 for the table, the size
// make_content first gives it.
constexpr double kTabHeight = 30;

// The object calls take this struct's own address, so the box has to stay its first member.
struct t_mapwindata {
    jbox box;
    jdataview *dv;
    // Null until make_content sets it. Until then td_map_setvalue finds no record and refuses
    // every edit.
    void *owner;  // the parameter_map_window
    jrgba selectcolor, brgba, frgba;
    double rowheight;
    // Nonzero while td_map_setvalue runs; a nested call returns at once without editing.
    char busy;
};

// The objects pointed to can be freed from elsewhere. The window attaches to them, and mw_notify
// clears the matching pointer when their "free" notice arrives. Setting a new pointer here
// therefore needs an attach, a clearing branch in mw_notify and a detach in mw_free.
struct t_mapwindow {
    object_header header;
    void *patcher;  // the top-level patcher whose mappings are shown
    void *wpatcher;
    void *view;
    t_mapwindata *table;
    void *tab;
    void *line;
    // The source whose rows fill shows, such as "midi" or "key". Null or the empty symbol leaves
    // the table empty.
    symbol *filter;
    // Holds the mappings of all sources together, so changing the tab needs only a new fill and no
    // call to the record. The table's row pointers point at these copies. mw_new makes the vector
    // and mw_free deletes it.
    std::vector<parameter_mapping *> *kept;  // owned copies of the mappings last given
    // Decides who owns the view. When set, mw_free leaves the view alone and the window is freed
    // after its view goes; when not set, mw_free frees the view.
    bool sidebar;
};

class_record *g_window = nullptr, *g_table = nullptr;

// The name is the key that the td_ methods compare against, so a renamed column must be renamed
// there too. The label is only what the header shows.
struct ColumnDef {
    const char *name, *label;
    long width;
    bool numeric, hideable, shown;
};
const ColumnDef kColumns[] = {
    {"active", "On", 30, false, false, true},           {"type", "Type", 40, false, true, false},
    {"source", "Source", 60, false, false, true},       {"parameter", "Parameter", 60, false, false, true},
    {"min", "Min.", 50, true, false, true},             {"max", "Max.", 50, true, false, true},
    {"exponent", "Exponent", 50, true, true, true},     {"steps", "Steps", 40, true, true, true},
    {"relative", "Relative Mode", 70, true, true, true}, {"trigger", "Trigger Mode", 70, true, true, true},
    {"pickup", "Pickup Mode", 70, true, true, true},
};

// The table handles rows as plain pointers. fill passes elements of the kept list, so this cast
// goes back to the type they came from.
parameter_mapping *M(void *row) { return static_cast<parameter_mapping *>(row); }

// Gives null for a null window, for a patcher that is gone or when there is no record, so each
// caller tests the result.
pmap_record *record_of(t_mapwindow *x) { return x && valid(x->patcher) ? pmap_getrecord(x->patcher, false) : nullptr; }

// ---- the table box ----

void free_kept(t_mapwindow *x) {
    if (!x->kept) return;
    for (parameter_mapping *m : *x->kept) pmap_mapping_free(m);
    // The vector itself stays, ready for the next list.
    x->kept->clear();
}

// Clears first, then adds only the rows whose source is the filter: with three "midi" mappings and
// one "key" mapping kept, the filter "key" gives one row. The early return for a missing filter
// comes after the clearing, so it leaves an empty table, not the old rows.
void fill(t_mapwindow *x) {
    if (!x->table || !x->table->dv) return;
    jdataview *dv = x->table->dv;
    jdataview_clear(dv);
    if (!x->filter || x->filter == S("") || !x->kept) return;
    std::vector<void *> rows;
    for (parameter_mapping *m : *x->kept)
        if (m->source == x->filter) rows.push_back(m);
    if (!rows.empty()) jdataview_addrows(dv, long(rows.size()), rows.data());
}

void *td_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_mapwindata *>(object_alloc(g_table));
    if (!x) return nullptr;
    // Set before jbox_new can fail, because the free method tests this pointer.
    x->dv = nullptr;
    x->owner = nullptr;
    x->busy = 0;
    x->rowheight = 18;
    x->selectcolor = jrgba{0.57, 0.54, 0.31, 1};
    x->brgba = jrgba{1, 1, 1, 1};
    x->frgba = jrgba{0.95, 0.95, 0.95, 1};
    if (jbox_new(&x->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // make_content gets the table back from its box through this pointer.
    x->box.object = x;
    // Runs after the defaults, so values in the dictionary replace them, and before the dataview
    // is made, so that it gets the final row height.
    attr_dictionary_process(x, d);
    jdataview *dv = jdataview_new_fortablebox(x, &x->box, long(x->rowheight));
    x->dv = dv;
    jdataview_setselectcolor(dv, &x->selectcolor);
    jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
    for (const ColumnDef &c : kColumns) {
        jcolumn *col = jdataview_addcolumn(dv, S(c.name), nullptr);
        if (!col) continue;
        jcolumn_setlabel(col, S(c.label));
        jcolumn_setwidth(col, c.width);
        jcolumn_setnumeric(col, c.numeric);
        jcolumn_sethideable(col, c.hideable);
        jcolumn_setsortable(col, 1);
        jcolumn_setdraggable(col, 0);
        // The three names set here are messages to this box. mappingswindow_classinit registers
        // the methods under the same text, so both places must change together.
        jcolumn_setrowcomponentmsg(col, S("map_rowcomponent"));
        jcolumn_setvaluemsg(col, S("map_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextcolormsg(col, S("getcelltextcolor"));
        if (!c.shown) jcolumn_setvisible(col, 0);
    }
    object_attach_byptr_register(x, dv, S("nobox"));
    jbox_ready(&x->box);
    return x;
}

void td_free(t_mapwindata *x) {
    if (x->dv) {
        // Detaching comes first, so the dataview's own "free" notice no longer reaches a box that
        // is being torn down.
        object_detach_byptr(x, x->dv);
        dataview_freewithviews(x->dv);
    }
    x->dv = nullptr;
    jbox_free(&x->box);
}

void *td_newpatcherview(t_mapwindata *x, void *view) {
    // One dataview serves every view of the patcher. Each view is announced here and let go in
    // td_freepatcherview.
    if (x->dv) jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *td_freepatcherview(t_mapwindata *x, void *view) {
    if (x->dv) dataview_releaseview(x->dv, view);
    return nullptr;
}
void *td_notify(t_mapwindata *x, symbol *, symbol *msg, void *sender, void *) {
    // The box's own dataview is left out, since td_free detaches from it and frees it.
    if (msg == S("free") && sender != x->dv) object_detach_byptr(x, sender);
    return nullptr;
}

// Continuous controls may scale with an exponent and steps; only MIDI controls are relative.
bool editable(symbol *column, parameter_mapping *m) {
    // With flags 0, exponent and steps can be edited and relative cannot; with flags 3 it is the
    // other way round. td_map_setvalue asks this again before it stores a value, so the rule does
    // not rest on the table alone.
    if (!m || column == S("type")) return false;
    if (column == S("exponent") || column == S("steps")) return (m->flags & 1) == 0;
    if (column == S("relative")) return (m->flags & 2) != 0;
    return true;
}

void *td_getcelltext(t_mapwindata *, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    // Written first, so that a missing row, an unknown source or a key without readable text still
    // leaves a terminated string in the buffer. A mapping without a parameter gives empty text
    // instead.
    std::snprintf(buf, size_t(size), "INVALID");
    parameter_mapping *m = M(row);
    if (!m) return nullptr;
    const size_t n = size_t(size);
    if (column == S("active")) {
        std::snprintf(buf, n, "%d", int(m->active));
    } else if (column == S("type")) {
        if (pmap_source_find(m->source)) std::snprintf(buf, n, "%s", m->source->name);
    } else if (column == S("source")) {
        if (symbol *k = pmap_readable_key(m->source, m->key)) std::snprintf(buf, n, "%s", k->name);
    } else if (column == S("parameter")) {
        std::snprintf(buf, n, "%s", m->parameter ? m->parameter->name : "");
    } else if (column == S("min")) {
        std::snprintf(buf, n, "%0.3f", m->min);
    } else if (column == S("max")) {
        std::snprintf(buf, n, "%0.3f", m->max);
    } else if (column == S("exponent")) {
        std::snprintf(buf, n, "%0.3f", m->exponent);
    } else if (column == S("steps")) {
        std::snprintf(buf, n, "%ld", long(m->steps));
    } else if (column == S("relative")) {
        std::snprintf(buf, n, "%s", pmap_relative_name(m->relative));
    } else if (column == S("trigger")) {
        std::snprintf(buf, n, "%s", pmap_trigger_name(m->trigger));
    } else if (column == S("pickup")) {
        std::snprintf(buf, n, "%s", pmap_mode_name(m->pickup));
    }
    return nullptr;
}

// Gives the typed value where td_getcelltext gives text: steps as an integer, min as a float. The
// relative, trigger and pickup modes come as their numbers, which are also the positions of their
// names in the menu of td_getcellmenu.
void *td_getcellvalue(t_mapwindata *, symbol *column, void *row, long *count, atom *a) {
    if (!count || !a) return nullptr;
    *count = 1;
    atom_setsym(a, S("INVALID"));
    parameter_mapping *m = M(row);
    if (!m) return nullptr;
    if (column == S("active")) atom_setlong(a, m->active ? 1 : 0);
    else if (column == S("type")) atom_setsym(a, m->source);
    else if (column == S("source")) atom_setsym(a, pmap_readable_key(m->source, m->key) ? pmap_readable_key(m->source, m->key) : S(""));
    else if (column == S("parameter")) atom_setsym(a, m->parameter ? m->parameter : S(""));
    else if (column == S("min")) atom_setfloat(a, m->min);
    else if (column == S("max")) atom_setfloat(a, m->max);
    else if (column == S("exponent")) atom_setfloat(a, m->exponent);
    else if (column == S("steps")) atom_setlong(a, m->steps);
    else if (column == S("relative")) atom_setlong(a, m->relative);
    else if (column == S("trigger")) atom_setlong(a, m->trigger);
    else if (column == S("pickup")) atom_setlong(a, m->pickup);
    return nullptr;
}

void *td_getcellmenu(t_mapwindata *, symbol *column, void *, long *count, atom *items, char **enabled) {
    // On entry the count is the room in the items array and on return the number filled in, so it
    // has to be read before it is zeroed. With room for 3 items, the trigger column gives the
    // first 3 of its 4 names.
    const long room = count ? *count : 0;
    if (count) *count = 0;
    if (!items || room <= 0) return nullptr;
    long n = 0;
    const char *(*name)(long) = nullptr;
    // Item i is the name of mode number i. td_map_setvalue stores a plain number for these
    // columns, so the order of the items must stay that of the mode numbers.
    if (column == S("relative")) n = 4, name = &pmap_relative_name;
    else if (column == S("trigger")) n = 4, name = &pmap_trigger_name;
    else if (column == S("pickup")) n = 3, name = &pmap_mode_name;
    if (!name) return nullptr;
    n = std::min(n, room);
    for (long i = 0; i < n; ++i) atom_setsym(&items[i], S(name(i)));
    // The flags are a block of n bytes, each 1, handed over to the caller. If it cannot be
    // allocated, the items are still returned.
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled) std::memset(*enabled, 1, size_t(n));
    }
    *count = n;
    return nullptr;
}

void *td_getcelleditable(t_mapwindata *, symbol *column, void *row) {
    return editable(column, M(row)) ? reinterpret_cast<void *>(1) : nullptr;
}

void *td_getcelltextcolor(t_mapwindata *, symbol *column, void *row, jrgba *out) {
    // Leaving the output untouched keeps the cell's usual colour. Only these three columns depend
    // on the mapping's flags, so only they can turn grey from one row to the next.
    if (!out || !(column == S("exponent") || column == S("steps") || column == S("relative"))) return nullptr;
    if (editable(column, M(row))) return nullptr;
    double on[4] = {}, off[4] = {};
    if (jcolor_getcolor(S("inspector_disabled_text"), on, off) == 0) *out = jrgba{on[0], on[1], on[2], on[3]};
    return nullptr;
}

void *td_getrowobject(t_mapwindata *, void *row) { return row; }

void *td_rowcomponent(t_mapwindata *, symbol *column, void *, int32_t *kind, int32_t *options, void **) {
    // The three columns given kind 5 are the ones td_getcellmenu has items for, so the two lists
    // have to agree.
    int32_t k = 2, o = 0;
    if (column == S("active")) k = 1;
    else if (column == S("relative") || column == S("trigger") || column == S("pickup")) k = 5, o = 1;
    if (kind) *kind = k;
    if (options) *options = o;
    return nullptr;
}

void *td_selectedrow(t_mapwindata *x, void *row) {
    // The parameter's name travels as the notice's data. The owning window is attached to this box
    // and moves the record's focus to that name in mw_notify.
    if (parameter_mapping *m = M(row)) object_notify(x, S("selectedrow"), m->parameter);
    return nullptr;
}
void *td_unselected(t_mapwindata *x) {
    object_notify(x, S("unselected"), nullptr);
    return nullptr;
}

void *td_columnclue(t_mapwindata *, jcolumn *column, void *, symbol **name, symbol **text, char *lookup) {
    if (name) *name = S("mappingswindow");
    if (text) *text = column ? jcolumn_getname(column) : S("");
    if (lookup) *lookup = 1;
    return nullptr;
}

// Selects, after the table is refilled, the cell of a column in the row of the same mapping.
struct Reselect {
    t_mapwindata *table;
    symbol *column;
    // A copy owned by this request, because the record may free or replace the real mapping before
    // the deferred task runs.
    parameter_mapping *m;
};

// Runs after the edit has returned. The rows are new copies by then, so the mapping is recognised
// by source, key and parameter together, not by its address. If the tab has moved to another
// source, no row matches and the selection stays as it is.
void reselect_task(t_mapwindata *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return;
    auto *r = static_cast<Reselect *>(atom_getobj(argv));
    if (!r) return;
    if (valid(x) && x->dv) {
        long n = jdataview_getnumrows(x->dv);
        void **rows = jdataview_getallrows(x->dv);
        for (long i = 0; rows && i < n; ++i) {
            parameter_mapping *m = M(rows[i]);
            if (m && m->source == r->m->source && m->key == r->m->key && m->parameter == r->m->parameter) {
                jdataview_selectcell(x->dv, r->column, m);
                break;
            }
        }
        // Only the array of pointers is freed here; the mappings in it belong to the window's kept
        // list.
        if (rows) sysmem_freeptr(rows);
    }
    // Outside the validity test, so the copy and the request are released even when the table has
    // gone in the meantime.
    pmap_mapping_free(r->m);
    delete r;
}

// An edit takes one of three routes. Source and parameter go through setters that hand back the
// resulting mapping, active has a setter of its own, and the other columns change a copy that is
// submitted as one undo step. A refused edit redraws the cell, and an accepted one asks for the
// cell to be selected again later.
void *td_map_setvalue(t_mapwindata *x, symbol *column, void *row, long argc, atom *argv) {
    parameter_mapping *shown = M(row);
    auto *w = static_cast<t_mapwindow *>(x->owner);
    pmap_record *rec = valid(w) ? record_of(w) : nullptr;
    if (x->busy || !shown || !rec || column == S("type")) return nullptr;
    // From here on the function must leave through its end, where the flag is reset. An early
    // return in between would block every later edit in this table.
    x->busy = 1;
    parameter_mapping *live = nullptr;
    {
        // The read lock covers only the lookup and is let go before the setters are called. A
        // thread that holds a shared_mutex for reading cannot take it for writing as well.
        std::shared_lock lk(rec->st->lock);
        // The row is only a copy. If its mapping has been removed since the last refill, this
        // finds nothing and the edit counts as refused.
        live = pmap_find(rec, shown->source, shown->parameter);
    }
    parameter_mapping *result = nullptr;
    bool ok = live != nullptr;
    if (ok && (column == S("source") || column == S("parameter"))) {
        symbol *s = argc > 0 ? atom_getsym(argv) : S("");
        // A cell that was typed as a number arrives as a number: 60 is turned into the text "60",
        // so the setters get a symbol in either case.
        if (argc > 0 && atom_gettype(argv) != atomtype_sym) {
            char *text = nullptr;
            long size = 0;
            atom_gettext(1, argv, &size, &text, 0);
            s = S(text ? text : "");
            if (text) sysmem_freeptr(text);
        }
        const long r = column == S("parameter") ? pmap_set_parameter(rec, live, s, &result)
                                                : pmap_set_key_text(rec, live, s, &result);
        // Success needs both a zero return and a resulting mapping, since the reselection below
        // copies that mapping.
        ok = r == 0 && result;
    } else if (ok && column == S("active")) {
        ok = pmap_set_active(rec, live, argc > 0 && atom_getlong(argv) != 0) == 0;
        result = live;
    } else if (ok) {
        // The new value goes into a copy and the live mapping stays as it was, so the update call
        // receives the state before and after the edit.
        parameter_mapping *copy = pmap_mapping_copy(live);
        if (copy && argc > 0) {
            if (column == S("min")) copy->min = atom_getfloat(argv);
            else if (column == S("max")) copy->max = atom_getfloat(argv);
            else if (column == S("exponent")) copy->exponent = atom_getfloat(argv);
            else if (column == S("steps")) copy->steps = atom_getlong(argv);
            else if (column == S("relative")) copy->relative = int32_t(atom_getlong(argv));
            else if (column == S("trigger")) copy->trigger = int32_t(atom_getlong(argv));
            else if (column == S("pickup")) copy->pickup = int32_t(atom_getlong(argv));
        }
        // Editability is judged on the live mapping, whose flags may differ from those of the row
        // on screen. An edit without a value is refused too.
        ok = copy && argc > 0 && editable(column, live) && pmap_update_undoable(rec, live, copy) == 0;
        if (ok) {
            std::shared_lock lk(rec->st->lock);
            // Looked up again because the update may have replaced the block that the earlier
            // pointer refers to. Source and parameter do not change on this route, so they still
            // find it.
            result = pmap_find(rec, copy->source, copy->parameter);
        }
        pmap_mapping_free(copy);
    }
    if (!ok) {
        // The old text comes back.
        jdataview_redrawcell(x->dv, column, row);
    } else if (result) {
        auto *r = new Reselect{x, column, nullptr};
        {
            std::shared_lock lk(rec->st->lock);
            r->m = pmap_mapping_copy(result);
        }
        atom a;
        atom_setobj(&a, r);
        // Deferred because the record refills the table only later; a cell selected now would
        // belong to a row that is about to be replaced.
        defer_low(x, as_method(&reselect_task), nullptr, 1, &a);
    }
    x->busy = 0;
    return nullptr;
}

// ---- the window ----

void send_window(void *p, const char *w) {
    atom a;
    atom_setsym(&a, S(w));
    object_method_typed(p, S("window"), 1, &a, nullptr);
}

// Turns a source into its tab's name: "midi" gives "MIDI" and "key" gives "Keyboard". Other
// sources use their own name, and null gives empty text.
symbol *tab_name(symbol *source) {
    if (source == S("midi")) return S("MIDI");
    if (source == S("key")) return S("Keyboard");
    return source ? source : S("");
}

void show_filter(t_mapwindow *x, symbol *source) {
    // Stored before the tab is switched. The tab's change then comes back to mw_notify with a
    // filter that already matches, and nothing is filled twice. Callers that need new rows call
    // fill themselves.
    x->filter = source;
    if (!valid(x->tab)) return;
    symbol *name = tab_name(source);
    if (object_attr_getsym(x->tab, S("activetabname")) != name) {
        atom a;
        atom_setsym(&a, name);
        object_method_typed(x->tab, S("symbol"), 1, &a, nullptr);
    }
}

// Fits the boxes to the view after it is made and whenever its rect changes. In a view of 800 by
// 500 the tab takes 800 by 30 at the top, the line lies at y 29 and the table takes 800 by 470
// from y 30.
void layout(t_mapwindow *x) {
    double r[4] = {};
    if (!valid(x->view) || object_attr_getdouble_array(x->view, S("rect"), 4, r) != 4) return;
    const double w = r[2], h = r[3];
    if (x->table) {
        // A view lower than the tab strip gives the table height 0, never a negative one.
        const rect t{0, kTabHeight, w, std::max(0.0, h - kTabHeight)};
        if (object_attr_getlong(x->view, S("presentation")))
            jbox_set_presentation_rect(&x->table->box, &t);
        else
            jbox_set_patching_rect(&x->table->box, &t);
    }
    if (valid(x->line)) {
        const rect l{0, kTabHeight - 1, w, 2};
        jbox_set_patching_rect(x->line, &l);
    }
    if (valid(x->tab)) {
        const rect t{0, 0, w, kTabHeight};
        jbox_set_patching_rect(x->tab, &t);
    }
}

bool make_content(t_mapwindow *x) {
    // The patcher and its table are built once and reused by later views. If the patcher was
    // freed, mw_notify has cleared both pointers and they are built again.
    if (x->wpatcher && x->table) return true;
    char title[300];
    snprintf_tr(title, sizeof title, "Mappings in %s",
                valid(x->patcher) && jpatcher_get_name(x->patcher) ? jpatcher_get_name(x->patcher)->name : "");
    double bg[4] = {0.961, 0.961, 0.961, 1.0}, off[4] = {};
    jcolor_getcolor(S("inspector_background"), bg, off);
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f "
                                       "@presentation 0 @noedit 1 @toolbarid \"mappings\"",
                                       600.0, 100.0, 600.0, 600.0, bg[0], bg[1], bg[2], bg[3]);
    if (!d) return false;
    // The title holds the patcher's name: set as text, never parsed.
    dictionary_appendsym(d, S("title"), gensym(title));
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!p) return false;
    x->wpatcher = p;
    jcolor_linkcolor(p, S("inspector_background"), S("locked_bgcolor"));
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    // The window keeps its menu bar: its Edit menu undoes and redoes mapping
    // edits like the toolbar, and the program's other menus stay in reach.
    send_window(p, "exec");
    // Needed for mw_notify to hear that the patcher is gone and to drop the pointers to the boxes
    // inside it.
    object_attach_byptr_register(x, p, S("nobox"));
    void *b = newobject_sprintf(p,
                                "@kivclass parameter_map_windata @patching_rect %.6f %.6f %.6f %.6f @fontname Arial "
                                "\t\t\t\t\t\t\t\t\t  @fontsize 12. @rowheight 18. @selectcolor 0.57 0.54 0.31 1.",
                                0.0, 30.0, 600.0, 570.0);
    x->table = b ? static_cast<t_mapwindata *>(jbox_get_object(b)) : nullptr;
    // The patcher stays in its member here; when mw_new then gives up, mw_free is what frees it.
    if (!x->table) return false;
    object_attach_byptr_register(x, x->table, S("box"));
    // This link is how an edit in the table finds the record to change.
    x->table->owner = x;
    object_attr_setsym(p, S("title"), symbol_tr(S("mappings")));
    return true;
}

// Replaces the view but keeps the content, so a window that was closed can be shown again. Flag 0
// makes a view for a window of its own; other values make one for a sidebar. The new view has no
// rows until the record is asked for them, which is left to the caller.
void *mw_makepatcherview(t_mapwindow *x, long flag) {
    if (valid(x->view)) {
        // Detached before it is freed, otherwise its "free" notice would reach mw_notify, which
        // for a sidebar schedules the freeing of this whole window.
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    x->view = nullptr;
    if (!make_content(x)) return nullptr;
    atom args[2];
    atom_setobj(&args[0], x->wpatcher);
    long n = 1;
    if (flag == 0) {
        object_attr_setsym(x->wpatcher, S("toolbarid"), S("mappings_notitle"));
    } else {
        atom_setsym(&args[1], S(""));
        n = 2;
    }
    x->sidebar = flag != 0;
    void *view = object_new_typed(S("nobox"), S("patcherview"), n, args);
    if (!view) return nullptr;
    x->view = view;
    object_attach_byptr_register(x, view, S("nobox"));
    object_attr_setobj(view, S("owner"), x);
    // The toolbar was laid out before the view had its owner, which decides
    // what it shows: lay it out again.
    object_method(view, S("updatevisibletoolbarcommands"));
    double r[4] = {0, 0, 600, 600};
    if (void *rv = object_method(view, S("getvisiblecanvasrect"))) (void)rv;
    object_attr_getdouble_array(view, S("rect"), 4, r);
    // A view that has no width yet gets 600, the width of the patcher's default rect.
    const double w = r[2] > 0 ? r[2] : 600;
    // The line and the tab live in the patcher, not in the view, so they are made only the first
    // time and survive a change of view.
    if (!valid(x->line))
        x->line = newobject_sprintf(x->wpatcher, "@kivclass live.line @patching_rect 0. %.2f %.2f 2. @linecolor 0.5 0.5 0.5 1.0",
                                    kTabHeight - 1, w);
    if (!valid(x->tab)) {
        // The order matters: mw_notify takes tab 0 as "midi" and tab 1 as "key". The labels are
        // translated, so the position and not the text tells the source.
        std::string tabs = std::string(mayquote(symbol_tr(S("MIDI"))->name)) + " " + mayquote(symbol_tr(S("Keyboard"))->name);
        char font[256];
        systemfontname(font, sizeof font);
        void *tb = newobject_sprintf(x->wpatcher,
                                     "@kivclass tab\t\t\t\t\t\t\t  @patching_rect 0. 0. %.6f %.6f\t\t\t\t\t\t\t  "
                                     "@fontsize 11.6\t\t\t\t\t\t\t  @fontname %s @fontface bold\t\t\t\t\t\t\t  "
                                     "@tabs %s @mode 1\t\t\t\t\t\t\t  @valign 1 @segmented 1\t\t\t\t\t\t\t  "
                                     "@colorselectedtext 1",
                                     w, kTabHeight, mayquote(font), tabs.c_str());
        x->tab = tb ? jbox_get_object(tb) : nullptr;
        if (x->tab) {
            object_attr_setsym(x->tab, S("annotation_name"), symbol_tr(S("View Selector")));
            object_attr_setsym(x->tab, S("annotation"),
                               symbol_tr(S("Use this tab to filter the mappings you are viewing")));
            jcolor_linkcolor(x->tab, S("toolbar_enabled_off"), S("tabcolor"));
            jcolor_linkcolor(x->tab, S("inspector_tab"), S("htabcolor"));
            // Through this attachment a click on the tab reaches mw_notify as a change of its
            // "activetab" attribute.
            object_attach_byptr_register(x, x->tab, S("box"));
        }
    }
    // mw_new chose the filter before there was a tab, so the tab is brought in line with it here.
    show_filter(x, x->filter);
    layout(x);
    return view;
}

void refill_from_record(t_mapwindow *x) {
    if (pmap_record *r = record_of(x)) object_method(r, S("updatewindow"), x);
}

// Replaces the whole list despite its name; nothing is appended. Each mapping is copied, so the
// caller keeps its own list and may free it afterwards. All sources are kept and fill picks those
// to show. A null list empties the table.
void *mw_addsomerows(t_mapwindow *x, std::vector<parameter_mapping *> *list) {
    free_kept(x);
    if (list)
        for (parameter_mapping *m : *list)
            if (m) x->kept->push_back(pmap_mapping_copy(m));
    fill(x);
    return nullptr;
}

void *mw_clear(t_mapwindow *x) {
    if (x->table && x->table->dv) jdataview_clear(x->table->dv);
    free_kept(x);
    return nullptr;
}

void *mw_getviewer(t_mapwindow *x, void **out) {
    if (out) *out = x->table;
    return x->table;
}
void *mw_getpatcherview(t_mapwindow *x) { return x->view; }

void *mw_vis(t_mapwindow *x) {
    // Only a window without a view is built and filled here; one that already has a view is just
    // shown.
    if (!valid(x->view)) {
        mw_makepatcherview(x, 0);
        refill_from_record(x);
    }
    if (valid(x->view)) object_method(x->view, S("vis"));
    return nullptr;
}

// Mapping edits are steps in the undo history of the patcher they belong to, so undo and redo go
// through that patcher's controller. Null once the patcher is gone.
void *controller_of(t_mapwindow *x) { return valid(x->patcher) ? jpatcher_get_controller(x->patcher) : nullptr; }

symbol *top_category(void *c, bool redo) {
    return c ? static_cast<symbol *>(object_method(c, S(redo ? "topredocategory" : "topundocategory"))) : nullptr;
}

void *mw_updatecommand(t_mapwindow *x, symbol *cmd, long *handled) {
    // Set for unknown commands as well; those are answered as disabled at the end of the chain.
    if (handled) *handled = 1;
    long on = 1;
    void *c = controller_of(x);
    if (cmd == S("undo")) {
        // Undo is offered only while the latest step is a mapping edit. If the last step in the
        // patcher was of another kind, it stays off here, so this window does not take back work
        // done elsewhere in the patcher.
        on = c && jpatchercontroller_canundo(c) && top_category(c, false) == S("parameter_map");
        if (on) {
            const char *name = jpatchercontroller_topundoname(c);
            std::string text = std::string(symbol_tr(S("Undo"))->name) + (name ? std::string(" ") + name : "");
            jmenu_command_settext(cmd, text.c_str());
        }
    } else if (cmd == S("redo")) {
        on = c && jpatchercontroller_canredo(c);
        if (on && top_category(c, true) == S("parameter_map")) {
            const char *name = jpatchercontroller_topredoname(c);
            std::string text = std::string(symbol_tr(S("Redo"))->name) + (name ? std::string(" ") + name : "");
            jmenu_command_settext(cmd, text.c_str());
        }
    } else if (cmd == S("titleenabler")) {
        jmenu_command_setstate(cmd, valid(x->view) && object_method(x->view, S("hasfocus")) ? 1 : 0);
    } else if (cmd != S("removemap") && cmd != S("removeallmaps") && cmd != S("savemappings") &&
               cmd != S("loadmappings") && cmd != S("closesidebar")) {
        on = 0;
    }
    return reinterpret_cast<void *>(on);
}

// The selected rows are copies, so each is traced to its live mapping by source and parameter, and
// rows whose mapping is already gone are skipped. The lookups share one read lock, which is
// released before the removal starts.
void *mw_removemap(t_mapwindow *x, int64_t /*command id*/) {
    pmap_record *r = record_of(x);
    if (!r || !x->table || !x->table->dv) return nullptr;
    void **rows = jdataview_getselectedrows(x->table->dv);
    const long n = jdataview_selectedrowcount(x->table->dv);
    std::vector<parameter_mapping *> list;
    {
        std::shared_lock lk(r->st->lock);
        for (long i = 0; rows && i < n; ++i)
            if (parameter_mapping *m = M(rows[i]))
                if (parameter_mapping *live = pmap_find(r, m->source, m->parameter)) list.push_back(live);
    }
    if (rows) sysmem_freeptr(rows);
    // Nothing selected must make no call: a null list is what mw_removeallmaps passes, so the two
    // cases have to stay apart.
    if (!list.empty()) pmap_remove_list(r, &list);
    return nullptr;
}
void *mw_removeallmaps(t_mapwindow *x, int64_t /*command id*/) {
    if (pmap_record *r = record_of(x)) pmap_remove_list(r, nullptr);
    return nullptr;
}
void *mw_undo(t_mapwindow *x, int64_t /*command id*/) {
    if (void *c = controller_of(x)) jpatchercontroller_undo(c);
    return nullptr;
}
void *mw_redo(t_mapwindow *x, int64_t /*command id*/) {
    if (void *c = controller_of(x)) jpatchercontroller_redo(c);
    return nullptr;
}
void *mw_savemappings(t_mapwindow *x, int64_t /*command id*/) {
    if (pmap_record *r = record_of(x)) pmap_write_file(r, nullptr);
    return nullptr;
}
void *mw_loadmappings(t_mapwindow *x, int64_t /*command id*/) {
    if (pmap_record *r = valid(x->patcher) ? pmap_getrecord(x->patcher, true) : nullptr) pmap_read_file(r, nullptr);
    return nullptr;
}
void *mw_closesidebar(t_mapwindow *x, int64_t /*command id*/) {
    // Works on the first view of the patcher whose mappings are shown, since that is the one with
    // the sidebar, not on this window's own view.
    void *view = valid(x->patcher) ? jpatcher_get_firstview(x->patcher) : nullptr;
    if (!valid(view)) return nullptr;
    // A view that has its own method for closing the sidebar is left to do it. Otherwise the
    // drawer is closed directly, and the notice has to be sent from here.
    if (zgetfn(view, S("closesidebar"))) {
        object_method(view, S("closesidebar"));
        return nullptr;
    }
    auto *v = static_cast<t_patcherview *>(view);
    if (v->frame && v->frame->isDrawerOpen()) {
        v->frame->closeDrawer();
        object_notify(v, S("patcherdraweropen"), nullptr);
    }
    return nullptr;
}
// Choosing this item does nothing; mw_updatecommand sets its state from the view's focus.
void *mw_titleenabler(t_mapwindow *) { return nullptr; }

// `toolbarcommandvisible` (command, mode): every item of the window's toolbar
// shows. Its patcher may not be edited, which alone would hide Undo and Redo
// (commands of an editor), but here they undo the mapping edits.
void *mw_toolbarcommandvisible(t_mapwindow *, symbol *, long) { return reinterpret_cast<void *>(1); }

// Deferred so that the window is not freed in the middle of its own notify method. A sidebar's
// patcher and view can go together and each ask for this, so the second call must find out that
// the window is already gone.
void free_later(t_mapwindow *x) {
    if (valid(x)) object_free(x);
}

void *mw_notify(t_mapwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        object_detach_byptr(x, sender);
        if (sender == x->patcher) {
            // The patcher whose mappings are shown is gone: so is its window.
            x->patcher = nullptr;
            defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
        }
        // The table, tab and line are boxes in this patcher and go with it, so their pointers are
        // dropped at the same time.
        if (sender == x->wpatcher) {
            x->wpatcher = nullptr;
            x->table = nullptr;
            x->tab = x->line = nullptr;
        }
        if (sender == x->view) {
            x->view = nullptr;
            // A sidebar's content goes with its view.
            if (x->sidebar) defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
        }
        if (sender == x->table) x->table = nullptr;
        if (sender == x->tab) x->tab = nullptr;
        if (sender == x->line) x->line = nullptr;
        return nullptr;
    }
    if (msg == S("selectedrow") && sender == x->table) {
        if (pmap_record *r = record_of(x)) pmap_set_focus_by_name(r, static_cast<symbol *>(data));
        return nullptr;
    }
    // The notice carries no rows. The window answers by asking the sender for them, with the same
    // message pmap_make_window uses for the first fill.
    if (msg == S("updatewindow")) {
        if (sender) object_method(sender, S("updatewindow"), x);
        return nullptr;
    }
    if (msg == S("updatefilter")) {
        auto *source = static_cast<symbol *>(data);
        // The source already on show is ignored, which spares a refill.
        if (source && source != x->filter) {
            show_filter(x, source);
            fill(x);
        }
        return nullptr;
    }
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (sender == x->view && name == S("rect")) {
            layout(x);
        } else if (sender == x->tab && name == S("activetab")) {
            // The first two tabs are told by position, in the order mw_makepatcherview lists them.
            // For a further tab the name itself is taken as the source.
            const long index = object_attr_getlong(x->tab, S("activetab"));
            symbol *f = index == 0 ? S("midi") : index == 1 ? S("key") : object_attr_getsym(x->tab, S("activetabname"));
            // True when show_filter switched the tab itself, in which case the filter was set
            // beforehand and its caller does the filling.
            if (f == x->filter) return nullptr;
            x->filter = f;
            fill(x);
            pmap_record *r = record_of(x);
            symbol *learning = nullptr;
            // While learning is on it follows the tab, so the next key learned is of the source on
            // show. With learning off, only the display changes.
            if (r && pmap_learning(r, &learning)) pmap_set_learn_source(r, f, true);
        }
    }
    return nullptr;
}

void *mw_new(void *patcher) {
    auto *x = static_cast<t_mapwindow *>(object_alloc(g_window));
    if (!x) return nullptr;
    x->patcher = patcher;
    // Every pointer is set before make_content is tried, because its failure frees the object and
    // mw_free reads them all.
    x->wpatcher = x->view = x->tab = x->line = nullptr;
    x->table = nullptr;
    x->kept = new std::vector<parameter_mapping *>;
    x->sidebar = false;
    x->filter = S("midi");
    pmap_record *r = valid(patcher) ? pmap_getrecord(patcher, false) : nullptr;
    symbol *learning = nullptr;
    // A source being learned decides the first tab. Otherwise Keyboard opens only when it has
    // mappings and MIDI has none: 0 and 2 open Keyboard, while 1 and 2, or none at all, open MIDI.
    if (r && pmap_learning(r, &learning) && learning)
        x->filter = learning;
    else if (r && pmap_count(r, S("midi")) == 0 && pmap_count(r, S("key")) > 0)
        x->filter = S("key");
    if (!make_content(x)) {
        object_free(x);
        return nullptr;
    }
    if (valid(patcher)) object_attach_byptr_register(x, patcher, S("nobox"));
    return x;
}

// Attachments are undone before the objects behind them are freed, so no "free" notice comes back
// to a window that is half gone. The record is found through the patcher, so that step needs the
// patcher pointer still in place.
void mw_free(t_mapwindow *x) {
    if (valid(x->patcher)) object_detach_byptr(x, x->patcher);
    if (x->table) object_detach_byptr(x, x->table);
    if (pmap_record *r = record_of(x)) {
        object_detach_byptr(r, x);
        object_detach_byptr(x, r);
        void *stored = nullptr;
        // The record's entry is cleared only if it names this window. A sidebar's window shares
        // the record and must not make it forget the separate window that may be open.
        if (object_obex_lookup(r, S("##mappingswindow##"), &stored) == KIV_ERR_NONE && stored == x)
            object_obex_store(r, S("##mappingswindow##"), nullptr);
    }
    if (valid(x->view)) {
        object_detach_byptr(x, x->view);
        // A sidebar's view belongs to whoever asked for it, so it is only detached.
        if (!x->sidebar) object_free(x->view);
    }
    x->view = nullptr;
    if (void *p = x->wpatcher) {
        x->wpatcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    // Comes after the patcher is freed, and the table with it, because the table's rows point at
    // these copies.
    free_kept(x);
    delete x->kept;
    x->kept = nullptr;
}

// By the time this runs on the main thread, the thread test in pmap_open_window passes, so it is
// deferred only once.
void open_on_main(pmap_record *r) { pmap_open_window(r); }

}  // namespace

// Makes the window and fills its table but creates no view, so nothing appears on screen until
// mw_makepatcherview is called.
void *pmap_make_window(pmap_record *r) {
    if (!r) return nullptr;
    // Registers the classes on first use; later calls return at once.
    mappingswindow_classinit();
    void *w = object_new(S("nobox"), S("parameter_map_window"), pmap_owner(r));
    if (!w) return nullptr;
    // Attached both ways: the window hears the record's notices, and the record hears the
    // window's. mw_free undoes both.
    object_attach_byptr_register(w, r, S("nobox"));
    object_attach_byptr_register(r, w, S("nobox"));
    object_method(r, S("updatewindow"), w);
    return w;
}

// Keeps one window per record, stored on the record itself, so opening it again brings the same
// one forward. May be called from another thread; the work is then deferred to the main one.
void pmap_open_window(pmap_record *r) {
    if (!r) return;
    if (!systhread_ismainthread()) {
        defer_low(r, as_method(&open_on_main), nullptr, 0, nullptr);
        return;
    }
    void *w = nullptr;
    object_obex_lookup(r, S("##mappingswindow##"), &w);
    if (!valid(w)) {
        w = pmap_make_window(r);
        if (!w) return;
        object_obex_store(r, S("##mappingswindow##"), w);
    }
    auto *x = static_cast<t_mapwindow *>(w);
    // A closed window loses its view but stays stored with its content, so a new view is made and
    // the rows are asked for again.
    if (!valid(x->view)) {
        mw_makepatcherview(x, 0);
        object_method(r, S("updatewindow"), w);
    }
    if (valid(x->view)) object_method(x->view, S("vis"));
}

void *pmap_window_table(void *window) { return valid(window) ? static_cast<t_mapwindow *>(window)->table : nullptr; }
void *pmap_window_tab(void *window) { return valid(window) ? static_cast<t_mapwindow *>(window)->tab : nullptr; }
symbol *pmap_window_filter(void *window) { return valid(window) ? static_cast<t_mapwindow *>(window)->filter : nullptr; }
// Like the three accessors above, this takes any pointer and gives null for a window that is no
// longer valid; it also does so when the table is gone.
jdataview *pmap_window_dataview(void *window) {
    auto *x = valid(window) ? static_cast<t_mapwindow *>(window) : nullptr;
    return x && x->table ? x->table->dv : nullptr;
}

void mappingswindow_classinit() {
    // Set at the very end of the registration, so this pointer also tells that both classes exist.
    if (g_window) return;
    class_record *t = class_new("parameter_map_windata", as_method(&td_new), as_method(&td_free),
                                long(sizeof(t_mapwindata)), nullptr, atomtype_gimme, 0);
    if (!t) return;
    // td_new reads its arguments as a dictionary and gives up without one.
    t->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(t, 0);
    auto tcant = [t](method m, const char *name) { class_addmethod(t, m, name, atomtype_cant, 0); };
    tcant(as_method(&td_newpatcherview), "newpatcherview");
    tcant(as_method(&td_freepatcherview), "freepatcherview");
    tcant(as_method(&td_notify), "notify");
    tcant(as_method(&td_getcelltext), "getcelltext");
    tcant(as_method(&td_getcellvalue), "getcellvalue");
    tcant(as_method(&td_getcellmenu), "getcellmenu");
    tcant(as_method(&td_getcelleditable), "getcelleditable");
    tcant(as_method(&td_getcelltextcolor), "getcelltextcolor");
    tcant(as_method(&td_getrowobject), "getrowobject");
    tcant(as_method(&td_rowcomponent), "map_rowcomponent");
    tcant(as_method(&td_map_setvalue), "map_setvalue");
    tcant(as_method(&td_selectedrow), "selectedrow");
    tcant(as_method(&td_unselected), "unselected");
    tcant(as_method(&td_columnclue), "columnclue");
    // The offsets let the attributes write straight into the struct, which is how the dictionary
    // processed in td_new reaches these fields. Each colour is stored as four doubles, the layout
    // of a jrgba.
    class_addattr(t, attr_offset_new("owner", S("object"), 0, nullptr, nullptr, long(offsetof(t_mapwindata, owner))));
    class_addattr(t, attr_offset_array_new("selectcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_mapwindata, selectcolor))));
    class_addattr(t, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_mapwindata, brgba))));
    class_addattr(t, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_mapwindata, frgba))));
    class_addattr(t, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(t_mapwindata, rowheight))));
    class_attr_addattr_parse(t, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), t);
    g_table = t;

    // The constructor is registered without argument types, so mw_new receives the patcher's
    // pointer itself and not a list of atoms.
    class_record *c = class_new("parameter_map_window", as_method(&mw_new), as_method(&mw_free),
                                long(sizeof(t_mapwindow)), nullptr, atomtype_cant, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&mw_addsomerows), "addsomerows");
    cant(as_method(&mw_notify), "notify");
    cant(as_method(&mw_getviewer), "getviewer");
    cant(as_method(&mw_getpatcherview), "getpatcherview");
    cant(as_method(&mw_makepatcherview), "makepatcherview");
    cant(as_method(&mw_updatecommand), "updatecommand");
    cant(as_method(&mw_toolbarcommandvisible), "toolbarcommandvisible");
    class_addmethod(c, as_method(&mw_clear), "clear", 0);
    class_addmethod(c, as_method(&mw_vis), "vis", 0);
    // The commands arrive with a command id, which the methods ignore. Their names are the ones
    // mw_updatecommand tests, so a new command needs an entry in both places.
    class_addmethod(c, as_method(&mw_removemap), "removemap", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_removeallmaps), "removeallmaps", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_undo), "undo", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_redo), "redo", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_savemappings), "savemappings", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_loadmappings), "loadmappings", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_closesidebar), "closesidebar", atomtype_deflong, 0);
    class_addmethod(c, as_method(&mw_titleenabler), "titleenabler", 0);
    class_register(S("nobox"), c);
    g_window = c;

    // The Mappings tab of a patcher window's sidebar shows the same content.
    drawer_seams().mappings_view = [](void *toppatcher) -> void * {
        if (!valid(toppatcher)) return nullptr;
        // Each sidebar gets a window object of its own with its own tab and copies, separate from
        // the one the record keeps.
        auto *w = static_cast<t_mapwindow *>(object_new(S("nobox"), S("parameter_map_window"), toppatcher));
        if (!w) return nullptr;
        void *view = mw_makepatcherview(w, 1);
        if (!view) {
            // Without a view there is nothing whose end would free this window later, so it is
            // freed here. Once the view exists, its going away does that.
            object_free(w);
            return nullptr;
        }
        // Stored on the view and not on the record, so pmap_open_window still finds only the
        // separate window.
        object_obex_store(view, S("##mappingswindow##"), w);
        if (pmap_record *r = pmap_getrecord(toppatcher, true)) {
            object_attach_byptr_register(w, r, S("nobox"));
            object_method(r, S("updatewindow"), w);
        }
        return view;
    };
}

}  // namespace kiv::params
