// The single inspector: one window per inspected object (the preferences, the
// object defaults, ...). The object shapes its window through optional
// messages ("inspector_rect", "inspector_toolbarid", "inspector_title",
// "inspector_editor", "inspector_clueclass", "inspector_getcommontabname").
// Asking again for an object that has a window brings that window forward;
// the window and the object each end the single inspector when they go.
// Hiding the window stores the inspector's state (tab, filter text, sections,
// scroll) in the object, and the next window for it starts from there. Its
// commands act on the selected row as the controller's do, pass the object's
// own commands on ("command_enable" enables them), add and remove attributes
// through the object, and undo in the object's first view when it is a patcher.
#include <map>
#include <string>

#include "app/preferences.h"
#include "dataview/inspector_internal.h"
#include "dataview/inspectorwindow.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/patcherview.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "objects/fontpanel.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }

struct t_singleinspector {
    object_header header;
    void *inspectee;
    void *window;
    void *view;
    void *inspector;
    void *tabs;
    void *separator;
    symbol *tabcategory;
    objectlist *objects;
    double tabheight;
    char canshowattrs;
    // The inspectee's font, mirrored: the Fonts window edits these and the
    // single inspector passes the change on ("fontinfochanged").
    symbol *fontname;
    double fontsize;
    long fontface;
};
using X = t_singleinspector;

class_record *g_class = nullptr;
std::map<void *, X *> &table() {
    static std::map<void *, X *> m;
    return m;
}
struct Rect {
    double r[4];
};
// The last window rectangle of each inspected object, for this run.
std::map<void *, Rect> &remembered() {
    static std::map<void *, Rect> m;
    return m;
}

// An answer given as a symbol, through an out-argument or as the result.
symbol *ask_symbol(void *o, const char *msg) {
    if (!zgetfn(o, S(msg))) return nullptr;
    symbol *out = nullptr;
    void *r = object_method(o, S(msg), &out);
    if (!out && r) out = static_cast<symbol *>(r);
    return out;
}

// The names of the inspectee's font name, size and face attributes: its
// "inspector_fontattr" answer, else the usual names.
void font_attrs(X *x, symbol *names[3]) {
    names[0] = S("fontname"), names[1] = S("fontsize"), names[2] = S("fontface");
    if (!valid(x->inspectee) || !zgetfn(x->inspectee, S("inspector_fontattr"))) return;
    symbol *given[3] = {nullptr, nullptr, nullptr};
    object_method(x->inspectee, S("inspector_fontattr"), &given[0], &given[1], &given[2]);
    for (int i = 0; i < 3; ++i) names[i] = given[i];
}

// Copies the inspectee's font into the single inspector's own font and tells
// the font panel. With a changed attribute name, only a font attribute goes
// on; answers 1 when the inspector should redraw that attribute's row (a
// "fontname", "fontsize" or "fontface" the inspectee does not name as its font).
long mirror_fonts(X *x, symbol *changed) {
    if (!valid(x->inspectee)) return 0;
    symbol *names[3];
    font_attrs(x, names);
    long answer = 0;
    if (changed) {
        const bool named = changed == names[0] || changed == names[1] || changed == names[2];
        if (!named) {
            if (changed != S("fontname") && changed != S("fontsize") && changed != S("fontface")) return 0;
            answer = 1;
        }
    }
    void *o = x->inspectee;
    if (names[0] && object_attr_get(o, names[0])) object_attr_setsym(x, S("fontname"), object_attr_getsym(o, names[0]));
    if (names[1] && object_attr_get(o, names[1]))
        object_attr_setfloat(x, S("fontsize"), object_attr_getfloat(o, names[1]));
    if (names[2] && object_attr_get(o, names[2])) object_attr_setlong(x, S("fontface"), object_attr_getlong(o, names[2]));
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_getobjectfont(x, &name, &size, &face);
    fontpanel_setobjectfont(x, name, size, face);
    return answer;
}

// The Fonts window changed this window's font: it goes into the inspectee's
// font attributes (a name when there is one, a size when it is not 0, the face).
void *si_fontinfochanged(X *x) {
    if (!valid(x->inspectee)) return nullptr;
    symbol *names[3];
    font_attrs(x, names);
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_getobjectfont(x, &name, &size, &face);
    if (name && names[0]) object_attr_setsym(x->inspectee, names[0], name);
    if (size != 0 && names[1]) object_attr_setfloat(x->inspectee, names[1], size);
    if (names[2]) object_attr_setlong(x->inspectee, names[2], face);
    return nullptr;
}

// The font panel's target view for the inspector: the single inspector itself,
// which also becomes the first target, so that a font picked reaches it first.
void *si_getfontview(X *x, long *, atom **atoms) {
    if (atoms && *atoms) atom_setobj(*atoms, x);
    return x;
}

void layout(X *x) { inspector_layout(x->window, x->inspector, x->tabs, x->separator, x->tabheight); }

void remember_rect(X *x) {
    if (!x->inspectee) return;
    void *wind = valid(x->view) ? object_method(x->view, S("getwind")) : nullptr;
    Rect r{};
    if (valid(wind) && object_attr_getdouble_array(wind, S("rect"), 4, r.r) == 4 && r.r[2] > 0)
        remembered()[x->inspectee] = r;
}

void selectcategory(X *x, symbol *label) {
    if (!label) return;
    x->tabcategory = label;
    if (!valid(x->inspector)) return;
    inspector_savesections(x->inspector);
    object_method(x->inspector, S("selectcategory"), label);
    inspector_restoresections(x->inspector);
}

void detach_all(X *x) {
    if (valid(x->tabs)) object_detach_byptr(x, x->tabs);
    if (valid(x->inspector)) object_detach_byptr(x, x->inspector);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->inspectee)) {
        object_detach_byptr(x, x->inspectee);
        object_detach_byptr(x->inspectee, x);
    }
}

void si_free(X *x) {
    if (x->inspectee) {
        auto it = table().find(x->inspectee);
        if (it != table().end() && it->second == x) table().erase(it);
    }
    detach_all(x);
    if (void *w = x->window; valid(w)) {
        object_detach_byptr(x, w);
        x->window = x->view = x->inspector = x->tabs = x->separator = nullptr;
        object_free(w);
    }
    if (x->objects) object_free(x->objects);
    x->objects = nullptr;
}

// The inspector's state, with the tab's label, stored in the inspectee when
// the window's view is hidden or the window goes.
void *si_patcherview_invis(X *x) {
    atom tab;
    atom_setsym(&tab, x->tabcategory ? x->tabcategory : S(""));
    inspector_storeobjectstate(x->inspector, x->inspectee, S("tabcategory"), &tab);
    return nullptr;
}

void *si_notify(X *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender == x->window) {
            remember_rect(x);
            si_patcherview_invis(x);
            object_detach_byptr(x, x->window);
            x->window = x->view = x->inspector = x->tabs = x->separator = nullptr;
            object_free(x);
        } else if (sender == x->inspectee) {
            remember_rect(x);
            detach_all(x);
            table().erase(x->inspectee);
            x->inspectee = nullptr;
            object_free(x);
        } else if (sender == x->inspector) {
            x->inspector = nullptr;
        } else if (sender == x->tabs) {
            x->tabs = nullptr;
        } else if (sender == x->view) {
            remember_rect(x);
            x->view = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->tabs && name == S("activetab")) selectcategory(x, object_attr_getsym(x->tabs, S("activetabname")));
        else if (sender == x->inspectee && name) {
            if (mirror_fonts(x, name) && valid(x->inspector)) {
                auto *insp = static_cast<t_inspector *>(x->inspector);
                attreditor *row = inspector_findrow(insp, name);
                if (row && row->shown && insp->dv) jdataview_redrawcell(insp->dv, S("value"), row);
            }
        } else if (sender == x->view && name == S("rect")) {
            layout(x);
            remember_rect(x);
        }
        return nullptr;
    }
    if (sender == x->inspector && msg == S("selectedrow") && valid(x->view)) object_method(x->view, S("commandupdate"));
    return nullptr;
}

// The common tab's row filter: the inspectee's own, else colour attributes.
void *si_getcommontabfiltermethod(X *x) {
    if (x->inspectee && zgetfn(x->inspectee, S("inspector_getcommontabfiltermethod")))
        if (void *fn = object_method(x->inspectee, S("inspector_getcommontabfiltermethod"))) return fn;
    return reinterpret_cast<void *>(&inspector_rowfilter_colour);
}

void *si_getcommontabname(X *x, symbol **out) {
    symbol *s = x->inspectee ? ask_symbol(x->inspectee, "inspector_getcommontabname") : nullptr;
    if (!s) s = symbol_tr(S("Color"));
    if (out) *out = s;
    return s;
}

void *si_viewnameforindex(X *x, long index) {
    if (!valid(x->tabs)) return S("");
    long ac = 0;
    atom *av = nullptr;
    symbol *r = static_cast<symbol *>(si_getcommontabname(x, nullptr));
    if (object_attr_getvalueof(x->tabs, S("tabs"), &ac, &av) == KIV_ERR_NONE && av) {
        if (index >= 0 && index < ac) r = atom_getsym(av + index);
        sysmem_freeptr(av);
    }
    return r;
}

void *si_performsearch(X *x, const char *text) {
    if (!valid(x->inspector)) return nullptr;
    inspector_setfiltertext(x->inspector, S(text ? text : ""));
    if (valid(x->tabs) && x->tabcategory) object_method(x->tabs, S("symbol"), x->tabcategory);
    return nullptr;
}

void *si_updatelookandfeel(X *x) {
    if (valid(x->tabs)) object_attr_setsym(x->tabs, S("fontname"), systemfont_getname());
    return nullptr;
}

// ---- commands passed on to the inspectee ---------------------------------------------------------
// The selected row's attribute name, or null when no row is selected.
symbol *selected_name(X *x) {
    if (!valid(x->inspector)) return nullptr;
    void *row = nullptr;
    if (object_method(x->inspector, S("getselected"), &row) != nullptr || !row) return nullptr;
    return static_cast<attreditor *>(row)->name;
}

// Sends the command with its arguments to the inspectee; its answer goes in
// the result atom, which starts as the selected row's attribute name.
void *si_forward(X *x, symbol *command, long argc, atom *argv, atom *rv) {
    atom local;
    atom *result = rv ? rv : &local;
    symbol *row = selected_name(x);
    atom_setsym(result, row ? row : S(""));
    if (valid(x->inspectee)) object_method_typed(x->inspectee, command, argc, argv, result);
    return nullptr;
}
void *si_forward_command(X *x, symbol *command, void *, void *, void *) {
    return si_forward(x, command, 0, nullptr, nullptr);
}
long si_forward_enabled(X *x, symbol *command) {
    if (!valid(x->inspectee) || !zgetfn(x->inspectee, S("command_enable"))) return 0;
    return object_method(x->inspectee, S("command_enable"), command, selected_name(x)) ? 1 : 0;
}
long si_always(X *, symbol *) { return 1; }
void *si_nothing(X *, symbol *, long, atom *, atom *) { return nullptr; }

// "addattr_single": the inspectee adds an attribute from the command's
// arguments and answers its name; the inspector shows a row for it.
void *si_addattr(X *x, symbol *, long argc, atom *argv, atom *) {
    if (!valid(x->inspectee)) return nullptr;
    atom result;
    atom_setlong(&result, 0);
    object_method_typed(x->inspectee, S("addattr"), argc, argv, &result);
    symbol *name = atom_gettype(&result) == atomtype_sym ? atom_getsym(&result) : nullptr;
    if (name && *name->name && valid(x->inspector)) object_method(x->inspector, S("attr_added"), name);
    return nullptr;
}
long si_addattr_enabled(X *x, symbol *) {
    return valid(x->inspectee) && zgetfn(x->inspectee, S("addattr_enable")) &&
                   object_method(x->inspectee, S("addattr_enable"))
               ? 1
               : 0;
}

// "removeattr_single": the inspectee removes the selected row's attribute;
// when it answers a non-zero number the row goes.
void *si_removeattr(X *x, symbol *, long, atom *, atom *) {
    symbol *name = selected_name(x);
    if (!name || !valid(x->inspectee)) return nullptr;
    atom arg, result;
    atom_setsym(&arg, name);
    atom_setlong(&result, 0);
    object_method_typed(x->inspectee, S("removeattr"), 1, &arg, &result);
    const bool removed = (atom_gettype(&result) == atomtype_long || atom_gettype(&result) == atomtype_float) &&
                         atom_getlong(&result) != 0;
    if (removed && valid(x->inspector)) object_method(x->inspector, S("attr_deleted"), name);
    return nullptr;
}
long si_removeattr_enabled(X *x, symbol *) {
    symbol *name = selected_name(x);
    return name && valid(x->inspectee) && zgetfn(x->inspectee, S("removeattr_enable")) &&
                   object_method(x->inspectee, S("removeattr_enable"), name)
               ? 1
               : 0;
}

// ---- commands on the selected row, as the controller's -----------------------------------------
void *si_copyattribute(X *x, symbol *, long, atom *, atom *) {
    inspector_copyattribute(x->inspector);
    return nullptr;
}
// Copying is offered for a row that holds the values it started with.
long si_copyattribute_enabled(X *x, symbol *) {
    attreditor *r = inspector_selectedrow(x->inspector);
    return r && r->revert_values ? 1 : 0;
}
void *si_revert(X *x, symbol *, long, atom *, atom *) {
    inspector_onselectedrow(x->inspector, &inspector_revert);
    return nullptr;
}
long si_revert_enabled(X *x, symbol *) { return inspector_canrevert(x->inspector); }
void *si_setdefault(X *x, symbol *, long, atom *, atom *) {
    inspector_onselectedrow(x->inspector, &inspector_setdefault);
    return nullptr;
}
// A single object inherits no style: only a row with a prototype value has a default.
long si_setdefault_enabled(X *x, symbol *) {
    attreditor *r = inspector_selectedrow(x->inspector);
    return r && r->has_prototype && inspector_rowusercanset(r) ? 1 : 0;
}
void *si_setnameddefault(X *x, symbol *, long, atom *, atom *) {
    inspector_onselectedrow(x->inspector, &inspector_setnameddefault);
    return nullptr;
}
long si_setnameddefault_enabled(X *x, symbol *) { return inspector_cansetnameddefault(x->inspector); }

// Undo and redo of a patcher's window act in its first view.
void *undo_view(X *x) {
    if (!valid(x->inspectee) || object_classname(x->inspectee) != S("jpatcher")) return nullptr;
    return jpatcher_get_firstview(x->inspectee);
}
void *si_undo(X *x, symbol *command, long argc, atom *argv, atom *) {
    return inspector_undoin(undo_view(x), command, argc, argv);
}
long si_undo_enabled(X *x, symbol *command) { return inspector_undoenabled(undo_view(x), command); }

void *si_showattrs(X *x, symbol *, long, atom *, atom *) {
    if (x->canshowattrs) inspector_toggleattrnames(x->inspector);
    return nullptr;
}
long si_showattrs_enabled(X *x, symbol *) {
    if (!x->canshowattrs) return 0;
    inspector_markattrnames(x->inspector);
    return 1;
}

// ---- the per-object state ------------------------------------------------------------------------
void put_searchtext(X *x, symbol *text, short, atom *) {
    if (valid(x->view) && text) patcherview_setsearchbartext(x->view, text->name);
}

// The stored tab and filter text come back; without a stored tab the window shows every attribute.
void restorestate(X *x) {
    dictionary *d = valid(x->inspector) ? inspector_objectstate(x->inspectee) : nullptr;
    symbol *tab = nullptr;
    if (d) {
        if (dictionary_getsym(d, S("tabcategory"), &tab) == KIV_ERR_NONE && tab && *tab->name) x->tabcategory = tab;
        else tab = nullptr;
        symbol *filter = nullptr;
        if (dictionary_getsym(d, S("filtertext"), &filter) == KIV_ERR_NONE && filter && *filter->name) {
            inspector_setfiltertext(x->inspector, filter);
            defer_low(x, as_method(&put_searchtext), filter, 0, nullptr);
        }
    }
    if (valid(x->tabs)) {
        if (tab) object_method(x->tabs, S("symbol"), tab);
        else object_method(x->tabs, S("int"), reinterpret_cast<void *>(intptr_t(3)));
    }
    if (d) inspector_applystate(x->inspector, d);
}

void build(X *x) {
    void *o = x->inspectee;
    double r[4] = {0, 0, 0, 0};
    if (auto it = remembered().find(o); it != remembered().end()) {
        for (int i = 0; i < 4; ++i) r[i] = it->second.r[i];
    } else if (zgetfn(o, S("inspector_rect"))) {
        object_method(o, S("inspector_rect"), &r[0], &r[1], &r[2], &r[3]);
    }
    if (r[2] == 0) r[2] = 300;
    if (r[3] == 0) r[3] = 400;
    if (r[0] == 0) r[0] = 100;
    if (r[1] == 0) r[1] = 100;
    symbol *toolbar = ask_symbol(o, "inspector_toolbarid");
    x->window = inspectorwindow_new(x, r, toolbar ? toolbar->name : nullptr);
    if (!x->window) return;
    double f[4] = {0, 0, 0, 1}, b[4] = {0, 0, 0, 1};
    jcolor_getcolor(S("inspector_background"), f, nullptr);
    jcolor_getcolor(S("refbar_stripe2"), b, nullptr);
    atom a;
    atom_setobj(&a, o);
    x->inspector = inspector_makebox(x, x->window, 1, &a, f, b, x->tabheight, 0, 0);
    if (x->inspector) {
        jcolor_linkcolor(x->inspector, S("inspector_background"), S("frgba"));
        jcolor_linkcolor(x->inspector, S("refbar_stripe2"), S("brgba"));
        auto *insp = static_cast<t_inspector *>(x->inspector);
        if (insp->dv) jdataview_setautosizebottom(insp->dv, 1);
        object_attr_setlong(x->inspector, S("objtype"), 0);
        object_attr_setlong(x->inspector, S("top_inset"), 0);
        object_attr_setlong(x->inspector, S("bottom_inset"), 0);
        // The object may adjust its editor.
        if (zgetfn(o, S("inspector_editor"))) object_method(o, S("inspector_editor"), x->inspector);
        else if (zgetfn(o, S("inspector_customize"))) object_method(o, S("inspector_customize"), x->inspector);
        if (symbol *clue = ask_symbol(o, "inspector_clueclass")) {
            object_attr_setsym(x->inspector, S("clueclass"), clue);
            object_attr_setlong(x->inspector, S("cluelookupattr"), 1);
        }
    }
    x->tabs = inspector_maketabs(x, x->window, x->inspector, &x->separator, x->tabheight, nullptr);
    if (x->inspector) static_cast<t_inspector *>(x->inspector)->change_listener = x;
    if (x->tabs) object_attach_byptr(x, x->tabs);
    if (symbol *title = ask_symbol(o, "inspector_title")) object_attr_setsym(x->window, S("title"), title);
    restorestate(x);
    object_method(x->window, S("vis"));
    x->view = jpatcher_get_firstview(x->window);
    if (x->view) {
        object_attr_setobj(x->view, S("owner"), x);
        object_attach_byptr(x, x->view);
    }
    layout(x);
}

}  // namespace

void *singleinspector_new(void *inspectee) {
    if (!valid(inspectee)) return nullptr;
    inspector_initclasses();
    if (auto it = table().find(inspectee); it != table().end()) {
        X *x = it->second;
        if (x->window) {
            object_method(x->window, S("vis"));
            if (void *v = jpatcher_get_firstview(x->window); v && v != x->view) {
                x->view = v;
                object_attr_setobj(v, S("owner"), x);
                object_attach_byptr(x, v);
            }
        }
        return x;
    }
    if (!g_class) return nullptr;
    auto *x = static_cast<X *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->inspectee = inspectee;
    x->window = x->view = x->inspector = x->tabs = x->separator = nullptr;
    x->tabcategory = nullptr;
    x->objects = nullptr;
    x->tabheight = 30.0;
    x->canshowattrs = 0;
    x->fontname = nullptr;
    x->fontsize = 0;
    x->fontface = 0;
    // An object that is not registered yet (a box) is registered, so that its
    // end and its changes reach the single inspector.
    object_attach_byptr_register(x, inspectee, S("box"));
    object_register(S("nobox"), symbol_unique(), x);
    object_attach_byptr(inspectee, x);
    table()[inspectee] = x;
    build(x);
    mirror_fonts(x, nullptr);
    x->objects = objectlist_new(1, &inspectee);
    return x;
}

void *singleinspector_window(void *single) { return single ? static_cast<X *>(single)->window : nullptr; }

namespace {
// The class's constructor: one object atom, the object to inspect. Making one
// for an object that already has its window brings that window forward and
// answers the same single inspector.
void *si_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj) return nullptr;
    return singleinspector_new(argv[0].value.o);
}
}  // namespace

void singleinspector_initclass() {
    if (g_class) return;
    class_record *c =
        class_new("singleinspector", as_method(&si_new), as_method(&si_free), long(sizeof(X)), nullptr, atomtype_gimme, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    auto command = [c](const char *name, auto action, auto enabler) {
        class_addcommand(c, as_method(action), as_method(enabler), nullptr, S(name));
    };
    cant(as_method(&si_notify), "notify");
    cant(as_method(&inspector_updatecommand), "updatecommand");
    cant(as_method(&si_patcherview_invis), "patcherview_invis");
    command("addattr_single", &si_addattr, &si_addattr_enabled);
    command("removeattr_single", &si_removeattr, &si_removeattr_enabled);
    // The inspectee's own commands: one action passes them on, one enabler asks
    // the inspectee, except for saving colours, which is always offered.
    for (const char *name : {"loadskin", "saveskin", "loadcolorfile", "savecolors", "listpaths", "defaultdefaults",
                             "showprefsfolder"}) {
        const bool always = std::string(name) == "savecolors";
        class_addcommand(c, as_method(&si_forward_command), always ? as_method(&si_always) : as_method(&si_forward_enabled),
                         as_method(&si_forward), S(name));
    }
    command("copyattribute", &si_copyattribute, &si_copyattribute_enabled);
    command("revert", &si_revert, &si_revert_enabled);
    command("setdefault", &si_setdefault, &si_setdefault_enabled);
    command("setnameddefault", &si_setnameddefault, &si_setnameddefault_enabled);
    command("undo", &si_undo, &si_undo_enabled);
    command("redo", &si_undo, &si_undo_enabled);
    command("showattrs", &si_showattrs, &si_showattrs_enabled);
    cant(as_method(&si_performsearch), "performsearch");
    command("sidebarsearchbarenabler", &si_nothing, &si_always);
    class_addattr(c, attr_offset_new("inspectee", S("object"), 0x200, nullptr, nullptr, long(offsetof(X, inspectee))));
    class_addattr(c, attr_offset_new("inspector_patcher", S("object"), 0x202, nullptr, nullptr, long(offsetof(X, window))));
    class_addattr(c, attr_offset_new("canshowattrs", S("char"), 0, nullptr, nullptr, long(offsetof(X, canshowattrs))));
    cant(as_method(&si_getcommontabname), "getcommontabname");
    cant(as_method(&si_getcommontabfiltermethod), "getcommontabfiltermethod");
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, long(offsetof(X, fontname))));
    class_addattr(c, attr_offset_new("fontsize", S("float64"), 0, nullptr, nullptr, long(offsetof(X, fontsize))));
    class_addattr(c, attr_offset_new("fontface", S("long"), 0, nullptr, nullptr, long(offsetof(X, fontface))));
    fontpanel_class_addattributes(c);
    cant(as_method(&si_fontinfochanged), "fontinfochanged");
    cant(as_method(&si_getfontview), "getfontview");
    cant(as_method(&si_updatelookandfeel), "updatelookandfeel");
    cant(as_method(&si_viewnameforindex), "viewnameforindex");
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv
