// Inspector windows and their controllers (see inspectorwindow.h). The window
// is a patcher made at run time; every inspection replaces its tab bar,
// separator and inspector box. A controller follows its target view's
// selection (ignoring it during drags, checking once after a transaction) and,
// for the global one, the application's active window.
#include "dataview/inspectorwindow.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/kivmessages.h"
#include "app/preferences.h"
#include "dataview/inspector_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/clipboard.h"
#include "kiv/jmenu.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/typedvalue.h"
#include "views/drawercontroller.h"
#include "data/dictionary.h"
#include "graphics/screenrect.h"

// The patcher showing an object, and the highlight of objects in it (the console's reveal).
extern "C" KIV_API void *object_reveal(void *object, long open);
// The third argument is a plain array of object pointers. cmd_reveal passes the object list's own
// storage together with the list's count, so the two must come from the same list.
extern "C" KIV_API void object_tinge_objects(void *view, long count, void **objects, atom *data);

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }
// Tests for null before asking the kernel, so callers can pass a pointer field that was never set
// or was cleared by a "free" notice.
bool valid(void *o) { return o && object_is_valid(o); }

// State of one controller. There is one global controller (g_global), which floats in its own
// window, and one for each sidebar holder, found through sidebars(). Target, view and application
// are only observed; the window, the object list and the saved widths belong to the controller and
// are freed with it.
struct t_inspectorcontroller {
    object_header header;
    // Owned. An empty list means that the last inspection was of nothing; null means that nothing
    // has been inspected yet or that the window was freed.
    objectlist *objects;
    void *window;
    void *view;
    void *inspector;
    void *application;
    // The observed view, not owned. It changes through set_target, which keeps the attachment in
    // step with the pointer; the one exception is the target's own "free" notice, where the
    // pointer is just cleared.
    void *target;
    // The key of this controller in sidebars(), taken from the target's "getholder". It is null
    // when the target has no such method.
    void *holder;
    void *tabs;
    // While dragging is set, selection notices are dropped; while intransaction is set, they are
    // only remembered in checkpending. patchertoggle lets a sidebar show the patcher's own
    // attributes when no box is selected; the global controller does that without it.
    char dragging, intransaction, checkpending, details, patchertoggle;
    void *patcher;  // set while the patcher's own attributes are shown
    // Index of the current tab. It lives here and not in the inspector box because the box is
    // thrown away at every inspection, while the index must outlast it.
    int32_t viewindex;
    double tabheight;
    // Owned. Filled by c_patcherview_invis when the view is hidden and applied by
    // inspectorcontroller_inspect to the inspectors built after that.
    dictionary *savedwidths;
    int32_t sidebar;
    void *separator;
    double frame[4];  // the floating window's frame, toolbar included, as last laid out
    void *refresh;  // the pending "refreshtoolbars" call (dropped with the controller)
};
using C = t_inspectorcontroller;

// Null until inspectorcontroller_initclass has registered the class; controller_new returns null
// while it is.
class_record *g_class = nullptr;
C *g_global = nullptr;
// The last choice made with cmd_toggle. New controllers start from it, so a sidebar opened later
// behaves like the one where the user last switched.
char g_toggle_default = 0;
// Maps a holder to its sidebar controller. The map is made on first use and does not own the
// controllers: controller_free takes its own entry out, so no entry outlives its controller.
std::map<void *, C *> &sidebars() {
    static std::map<void *, C *> m;
    return m;
}

// Opaque black is written first, so the caller gets a defined colour even if the lookup leaves the
// array alone.
void colour_of(const char *name, double out[4]) {
    out[0] = out[1] = out[2] = 0, out[3] = 1;
    jcolor_getcolor(S(name), out, nullptr);
}

// Finds the area to lay the boxes out in: the first view's rectangle when it has four values and a
// positive width, otherwise the patcher's own. The callers ignore the result and read r directly,
// which is why r starts at 500 by 400 and not at zero.
long viewbox_rect(void *patcher, double r[4]) {
    r[0] = r[1] = 0, r[2] = 500, r[3] = 400;
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (valid(view) && object_attr_getdouble_array(view, S("rect"), 4, r) == 4 && r[2] > 0) return 1;
    return object_attr_getdouble_array(patcher, S("rect"), 4, r) == 4 ? 1 : 0;
}

void set_rect(void *box, double x, double y, double w, double h) {
    if (!valid(box)) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

// Takes the pointer by reference so that the controller's own field becomes null. Detaching comes
// before freeing, so the box's "free" notice does not come back to c_notify in the middle of an
// inspection.
void free_box(C *x, void *&box) {
    if (!box) return;
    if (valid(box)) {
        object_detach_byptr(x, box);
        object_free(box);  // a box leaves its patcher when it is freed
    }
    box = nullptr;
}

// Sends the patcher a "window" message of one word, or of two when w2 is given.
void send_window(void *p, const char *w1, const char *w2 = nullptr) {
    atom a[2];
    long n = 0;
    atom_setsym(&a[n++], S(w1));
    if (w2) atom_setsym(&a[n++], S(w2));
    object_method_typed(p, S("window"), n, a, nullptr);
}

// Names the window after the inspected objects, so an object title of "dial" gives "dial
// inspector" before translation. With no list, or a null or empty name, the title is the
// translated plain word instead.
void settitle(C *x) {
    if (!x->window) return;
    symbol *name = x->objects ? inspector_gettitle(x->objects, x->patcher ? 0 : 1, x->sidebar) : nullptr;
    if (!name || !*name->name) {
        object_attr_setsym(x->window, S("title"), symbol_tr(S("inspector")));
        return;
    }
    char buf[600];
    sprintf_tr(buf, "%s inspector", name->name);
    object_attr_setsym(x->window, S("title"), S(buf));
}

// Places the boxes, then copies the floating window's rectangle into frame. c_notify stores that
// copy when the window is freed, so it need not ask a dying window for its size. A sidebar lives
// in someone else's window and records nothing.
void layout(C *x) {
    inspector_layout(x->window, x->inspector, x->tabs, x->separator, x->tabheight);
    // The window's own rectangle (its toolbar included) is what reopens it in the same place.
    void *wind = valid(x->view) && !x->sidebar ? object_method(x->view, S("getwind")) : nullptr;
    double r[4];
    if (valid(wind) && object_attr_getdouble_array(wind, S("rect"), 4, r) == 4 && r[2] > 0)
        for (int i = 0; i < 4; ++i) x->frame[i] = r[i];
}

// The order matters: the open sections are saved under the tab being left, then the tab changes,
// then the sections saved for the new tab are opened or closed. Saving after the switch would file
// the old tab's sections under the new tab's name.
void selectview(C *x, long index) {
    if (x->inspector) inspector_savesections(x->inspector);
    x->viewindex = int32_t(index);
    if (valid(x->inspector)) object_method(x->inspector, S("selectview"), reinterpret_cast<void *>(intptr_t(index)));
    if (x->inspector) inspector_restoresections(x->inspector);
}

// The state is kept on the inspected object itself, so it is stored just when exactly one object
// is inspected. It reads the live inspector and must run before that box is freed.
void storestate(C *x) {
    if (!x->objects || objectlist_getcount(x->objects) != 1) return;
    atom tab;
    atom_setlong(&tab, x->viewindex);
    inspector_storeobjectstate(x->inspector, objectlist_getfirst(x->objects), S("tabview"), &tab);
}

// Puts back what storestate kept on the object. The dictionary still belongs to the object and
// must not be freed here. Without a saved filter or tab, the tab picked by choose_tab stands and
// only the remaining state is applied.
void restorestate(C *x) {
    if (!x->objects || objectlist_getcount(x->objects) != 1 || !valid(x->inspector)) return;
    dictionary *d = inspector_objectstate(objectlist_getfirst(x->objects));
    if (!d) return;
    int64_t tab = -1;
    const bool hastab = dictionary_getlong(d, S("tabview"), &tab) == KIV_ERR_NONE;
    if (hastab) x->viewindex = int32_t(tab);
    symbol *filter = nullptr;
    if (dictionary_getsym(d, S("filtertext"), &filter) == KIV_ERR_NONE && filter && *filter->name) {
        // The filter goes in before the view is selected, the same order c_performsearch uses, so
        // the rows are chosen with the filter already set.
        inspector_setfiltertext(x->inspector, filter);
        selectview(x, x->viewindex);
    } else if (hastab) {
        selectview(x, tab);
    }
    // Runs after the tab is selected, because the widths, sections and scroll position must land
    // on the view that is finally shown.
    inspector_applystate(x->inspector, d);
}

// Picks the first tab of a new inspector. When savelasttab is set, the value kept on a single
// inspected object wins, then the preference written at the last tab change. Otherwise the choice
// is 1 when there are inner objects and 0 when there are none.
void choose_tab(C *x) {
    auto *insp = static_cast<t_inspector *>(x->inspector);
    if (!insp || !valid(x->tabs)) return;
    if (insp->savelasttab) {
        objectlist *l = insp->inspectees;
        if (l && objectlist_getcount(l) == 1) {
            void *so = nullptr;
            if (object_obex_lookup(objectlist_getfirst(l), S("inspector_tab"), &so) == KIV_ERR_NONE && so) {
                // The stored object is asked for its "value" attribute first and through
                // "getvalue" only if that gives null. The result is a tab's name, not its index,
                // hence the "symbol" message to the tab box.
                symbol *s = object_attr_getsym(so, S("value"));
                if (!s) s = static_cast<symbol *>(object_method(so, S("getvalue")));
                if (s && *s->name) {
                    object_method(x->tabs, S("symbol"), s);
                    return;
                }
            }
        }
        // A negative number counts as no stored tab and falls through to the default below. The
        // tabs made by inspector_maketabs are Basic, the common tab, Recent and All, numbered 0 to
        // 3, so a stored 2 opens Recent.
        const long last = long(preferences_getlong(S("inspector_tab")));
        if (last >= 0) {
            object_method(x->tabs, S("int"), reinterpret_cast<void *>(intptr_t(last)));
            return;
        }
    }
    const long inner = insp->inner_objects && objectlist_getcount(insp->inner_objects) > 0;
    object_method(x->tabs, S("int"), reinterpret_cast<void *>(intptr_t(inner ? 1 : 0)));
}

// Runs later from the low-priority queue. It clears the pending mark first, so that an inspection
// started by the refresh itself can queue another one.
void refresh_toolbars(C *x, symbol *, short, atom *) {
    x->refresh = nullptr;
    if (valid(x->view)) object_method(x->view, S("refreshtoolbars"));
}

// Switches the observed view. The same view again is a no-op, which avoids a second attachment.
// The old target may already be gone, so it is detached only while it is valid; passing null just
// stops observing.
void set_target(C *x, void *view) {
    if (x->target == view) return;
    if (valid(x->target)) object_detach_byptr(x, x->target);
    x->target = view;
    if (valid(view)) object_attach_byptr(x, view);
}

// Makes a controller with nothing inspected and no window; both come with the first
// inspectorcontroller_inspect. It returns null when the class is not registered or the allocation
// fails.
C *controller_new() {
    if (!g_class) return nullptr;
    auto *x = static_cast<C *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->objects = nullptr;
    x->window = x->view = x->inspector = x->application = x->target = x->holder = x->tabs = nullptr;
    x->dragging = x->intransaction = x->checkpending = x->details = 0;
    x->patchertoggle = g_toggle_default;
    x->patcher = nullptr;
    x->viewindex = 0;
    x->tabheight = 30.0;
    x->savedwidths = nullptr;
    x->sidebar = 0;
    x->separator = nullptr;
    x->refresh = nullptr;
    x->frame[0] = x->frame[1] = x->frame[2] = x->frame[3] = 0;
    // The application object is bound to the symbol "kiv". Attaching to it is what brings the
    // "activewindow" changes to c_notify; if it is absent, the controller works but does not
    // follow the active window.
    if (void *kiv = S("kiv")->thing; valid(kiv)) {
        x->application = kiv;
        object_attach_byptr(x, kiv);
    }
    return x;
}

// Drops the window and everything inside it without freeing anything. It is meant for a window
// that is being freed, which takes its boxes along. Target, holder and object list are left to the
// caller.
void forget_window(C *x) {
    x->window = nullptr;
    x->view = nullptr;
    x->inspector = nullptr;
    x->tabs = nullptr;
    x->separator = nullptr;
    x->patcher = nullptr;
}

// Leaves the map first, so no lookup can find a controller that is half gone. Then it detaches
// from everything it observes before freeing the window, so that none of those objects sends a
// notice to it during the teardown.
void controller_free(C *x) {
    if (x->sidebar) {
        // The entry is searched by controller and not by holder, because c_notify clears the
        // holder before it frees a sidebar controller whose target has died.
        for (auto it = sidebars().begin(); it != sidebars().end(); ++it)
            if (it->second == x) {
                sidebars().erase(it);
                break;
            }
    }
    if (valid(x->target)) object_detach_byptr(x, x->target);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->tabs)) object_detach_byptr(x, x->tabs);
    if (valid(x->inspector)) object_detach_byptr(x, x->inspector);
    if (void *w = x->window; valid(w)) {
        object_detach_byptr(x, w);
        // The fields are cleared before the window is freed, so anything that looks at the
        // controller meanwhile finds null and not a dying window.
        forget_window(x);
        object_free(w);
    }
    if (valid(x->application)) object_detach_byptr(x, x->application);
    if (x->objects) object_free(x->objects);
    if (x->savedwidths) object_free(x->savedwidths);
    if (x == g_global) g_global = nullptr;
}

// A view announces a change of many selected boxes box by box: only the last
// notice, which sees the whole new selection, is checked, so that selecting
// n boxes builds one inspector instead of n.
bool more_notices(C *x) {
    // Looked up once and kept, since this runs for the target's selection notices, which can come
    // in long series.
    static symbol *const ask = S("selectionnoticesfollow");
    // A target without this method is taken to send no more notices, so its selection is checked
    // each time.
    return valid(x->target) && zgetfn(x->target, ask) && object_method(x->target, ask) != nullptr;
}

// Receives the notices of everything the controller is attached to. The "free" notices come first
// because they must clear pointers whatever the sender's role; then attribute changes are told
// apart by sender and attribute name, and what remains are the target's drag and transaction
// messages and the inspector's own.
void *c_notify(C *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender == x->inspector) x->inspector = nullptr;
        else if (sender == x->tabs) x->tabs = nullptr;
        else if (sender == x->separator) x->separator = nullptr;
        if (sender == x->window) {
            // frame[2] is the width and stays 0 until layout has measured the window, so a window
            // that was never laid out does not overwrite the stored place. The four values are
            // read back by inspectorcontroller_inspect.
            if (!x->sidebar && x->frame[2] > 0) {
                atom a[4];
                for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], x->frame[i]);
                preferences_setatoms(S("inspectorwindow_rect"), 4, a);
            }
            if (valid(x->view)) object_detach_byptr(x, x->view);
            forget_window(x);
            // Closing the window also ends the inspection: the target is let go and the list
            // freed. A sidebar leaves the map as well, so the next inspection for its holder makes
            // a new controller.
            if (x->target) {
                set_target(x, nullptr);
                if (x->sidebar) {
                    sidebars().erase(x->holder);
                    x->holder = nullptr;
                }
                if (x->objects) object_free(x->objects);
                x->objects = nullptr;
            }
        } else if (sender == x->view) {
            x->view = nullptr;
        } else if (sender == x->target) {
            // The target is already being freed, so the pointer is cleared without detaching. The
            // global controller lives on and is emptied, while a sidebar controller has no purpose
            // without its view and frees itself; after that x must not be touched, and the
            // function returns at once.
            x->target = nullptr;
            x->holder = nullptr;
            if (x == g_global) inspectorcontroller_inspect(nullptr, 0, nullptr, 0);
            else object_free(x);
        }
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        // The changed attribute arrives as an object that is asked for its name. Without data the
        // name is null and matches none of the cases below.
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->application && name == S("activewindow")) {
            inspectorcontroller_activewindow(x, object_attr_getobj(sender, S("activewindow")));
        } else if (sender == x->target && name == S("selectedboxes")) {
            // Nothing is remembered for a drag, because "enddrag" checks the selection in any
            // case.
            if (x->dragging) return nullptr;
            if (x->intransaction) x->checkpending = 1;
            else if (!more_notices(x)) inspectorcontroller_checkselection(x, 0);
        } else if (sender == x->tabs && name == S("activetab")) {
            const long index = object_attr_getlong(x->tabs, S("activetab"));
            // Both the user's clicks and the messages sent by choose_tab arrive here, so this is
            // where the view really changes and where the chosen index becomes the preference for
            // later inspectors.
            selectview(x, index);
            auto *insp = static_cast<t_inspector *>(x->inspector);
            if (insp && insp->savelasttab) preferences_setlong(S("inspector_tab"), index);
        } else if (sender == x->view && name == S("visible")) {
            // A hidden sidebar skips its selection checks, so it has to catch up when it is shown
            // again, and its boxes are fitted to the current size.
            if (object_attr_getlong(x->view, S("visible"))) {
                inspectorcontroller_checkselection(x, 0);
                layout(x);
            }
        } else if (sender == x->view && name == S("rect")) {
            layout(x);
        }
        return nullptr;
    }
    if (sender == x->target) {
        if (msg == S("startdrag")) x->dragging = 1;
        else if (msg == S("enddrag")) {
            x->dragging = 0;
            inspectorcontroller_checkselection(x, 0);
        } else if (msg == S("begintransaction")) {
            // A new transaction starts with nothing pending, so a mark left from before cannot
            // force a rebuild at its end.
            x->intransaction = 1;
            x->checkpending = 0;
        } else if (msg == S("endtransaction")) {
            x->intransaction = 0;
            // checkpending serves as the keep argument. Three selection changes inside a
            // transaction lead to one check with 1, which rebuilds even for an unchanged
            // selection; with no change the argument is 0 and an equal selection is left alone.
            inspectorcontroller_checkselection(x, x->checkpending);
            x->checkpending = 0;
        }
        return nullptr;
    }
    if (sender == x->inspector && msg == S("redraw")) {
        // Selecting the current index again makes the inspector build its rows anew without moving
        // to another tab.
        object_method(x->inspector, S("selectview"), reinterpret_cast<void *>(intptr_t(x->viewindex)));
    } else if (msg == S("selectedrow") || msg == S("unselected")) {
        // Many commands depend on the selected row (see selected_row), so the view is asked to
        // update their state when the row changes.
        if (valid(x->view)) object_method(x->view, S("commandupdate"));
    }
    return nullptr;
}

void *c_checkselection(C *x) {
    inspectorcontroller_checkselection(x, 0);
    return nullptr;
}

// Answers both ways, through the pointer and as the result. inspector_maketabs reads the pointer;
// a null pointer is accepted.
void *c_getcommontabname(C *, symbol **out) {
    symbol *s = symbol_tr(S("Layout"));
    if (out) *out = s;
    return s;
}

// Reads the names from the tab box itself, so they agree with what is on screen. An index outside
// the list gives the common tab's name, and a missing tab box gives the empty symbol. The atoms
// are a copy that must be freed here.
void *c_viewnameforindex(C *x, long index) {
    if (!valid(x->tabs)) return S("");
    long ac = 0;
    atom *av = nullptr;
    symbol *r = symbol_tr(S("Layout"));
    if (object_attr_getvalueof(x->tabs, S("tabs"), &ac, &av) == KIV_ERR_NONE && av) {
        if (index >= 0 && index < ac) r = atom_getsym(av + index);
        sysmem_freeptr(av);
    }
    return r;
}

// The common tab's row filter, as the function itself.
void *c_getcommontabfiltermethod(C *) { return reinterpret_cast<void *>(&inspector_rowfilter_boxcommon); }

// Answers 1 when the counts agree and each given object is in the list. The order does not matter:
// objects b, a match an inspector showing a, b.
void *c_matchinspectees(C *x, long count, void **objects) {
    if (!x->objects || objectlist_getcount(x->objects) != count) return nullptr;
    for (long i = 0; i < count; ++i)
        if (!objectlist_contains(x->objects, objects[i])) return nullptr;
    return reinterpret_cast<void *>(1);
}

void *c_getfontview(C *x, long *, atom **) { return x->target; }

// Saves the open sections before the filter changes the rows, selects the current tab again so
// that the filter takes effect, then restores the sections. Null text is treated as an empty
// filter.
void *c_performsearch(C *x, const char *text) {
    if (!valid(x->inspector)) return nullptr;
    inspector_savesections(x->inspector);
    inspector_setfiltertext(x->inspector, S(text ? text : ""));
    object_method(x->inspector, S("selectview"), reinterpret_cast<void *>(intptr_t(x->viewindex)));
    inspector_restoresections(x->inspector);
    return nullptr;
}

void *c_updatelookandfeel(C *x) {
    if (valid(x->tabs)) object_attr_setsym(x->tabs, S("fontname"), systemfont_getname());
    return nullptr;
}

// Only the patcher toggle is ever hidden. It shows while nothing is inspected or while the first
// inspected object is a patcher, and disappears once boxes are inspected.
void *c_toolbarcommandvisible(C *x, symbol *cmd) {
    if (cmd != S("sidebarpatcherinspector")) return reinterpret_cast<void *>(1);
    if (!x->objects || objectlist_getcount(x->objects) == 0) return reinterpret_cast<void *>(1);
    void *first = objectlist_getfirst(x->objects);
    return reinterpret_cast<void *>(intptr_t(first && object_classname(first) == S("jpatcher")));
}

// Keeps the column widths when the view is hidden. The older dictionary is freed and its pointer
// cleared first, because the save call hands back its result through the same field.
void *c_patcherview_invis(C *x) {
    if (!valid(x->inspector)) return nullptr;
    auto *insp = static_cast<t_inspector *>(x->inspector);
    if (insp->dv) {
        if (x->savedwidths) object_free(x->savedwidths);
        x->savedwidths = nullptr;
        jdataview_savecolumnwidths(insp->dv, &x->savedwidths);
    }
    return nullptr;
}

}  // namespace

// ---- the window ----------------------------------------------------------------------------

void *inspectorwindow_new(void *owner, const double rect[4], const char *toolbarid) {
    const char *title = symbol_tr(S("inspector"))->name;
    // The title goes through mayquote because a translation may hold blanks, and an empty toolbar
    // name is written as a pair of quotes so that the attribute still has a value and does not
    // swallow the next word.
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title %s @presentation 0 @noedit 1 @toolbarid %s inspector "
        "@defaultfocusbox insp",
        rect[0], rect[1], rect[2], rect[3], mayquote(title), toolbarid && *toolbarid ? toolbarid : "\"\"");
    if (!d) return nullptr;
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    // The dictionary was only the patcher's argument and is released whether or not the patcher
    // could be made.
    object_free(d);
    if (!p) return nullptr;
    jcolor_linkcolor(p, S("inspector_background"), S("locked_bgcolor"));
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    send_window(p, "nomenu");
    send_window(p, "exec");
    if (owner) object_attach_byptr_register(owner, p, S("nobox"));
    return p;
}

// Adds the inspector box below the tab bar and returns the object in the box, or null after
// posting an error. With a tab height of 30 in a view of 500 by 400, the rectangle is 0, 30, 500,
// 370. The owner is attached and also set as the inspector's controller.
void *inspector_makebox(void *owner, void *patcher, long count, atom *objects, const double frgba[4],
                        const double brgba[4], double tabheight, long boxtarget, long attrvisible) {
    double r[4];
    viewbox_rect(patcher, r);
    symbol *font = systemfont_getname();
    dictionary *box = dictionary_sprintf(
        "@kivclass inspector @patching_rect 0. %.6f %.6f %.6f @autosize 1 @fontsize 14. @rowheight 24. "
        "@frgba %.3f %.3f %.3f %.3f @brgba %.3f %.3f %.3f %.3f @boxtarget %ld @attrvisible %ld",
        tabheight, r[2], r[3] - tabheight, frgba[0], frgba[1], frgba[2], frgba[3], brgba[0], brgba[1], brgba[2],
        brgba[3], boxtarget, attrvisible);
    if (!box) return nullptr;
    // The font name and the objects go in as typed values: a name with blanks stays one name.
    if (font && *font->name) dictionary_appendsym(box, S("fontname"), font);
    // The objects are passed as integers holding their addresses, since the description dictionary
    // carries values and not live references. A negative count gives an empty list.
    std::vector<atom> addresses(size_t(count > 0 ? count : 0));
    for (long i = 0; i < count; ++i)
        atom_setlong(&addresses[size_t(i)], int64_t(reinterpret_cast<intptr_t>(atom_getobj(objects + i))));
    dictionary_appendatoms(box, S("inspectees"), count, addresses.data());
    void *b = newobject_fromdictionary(patcher, box);
    object_free(box);
    // What callers work with is the object and not its box, so a box without an object counts as a
    // failure too.
    void *insp = b ? jbox_get_object(b) : nullptr;
    if (!insp) {
        object_error(owner, "could not make inspector");
        return nullptr;
    }
    object_attach_byptr(owner, insp);
    object_attr_setobj(insp, S("controller"), owner);
    // The name matches the default focus box given in inspectorwindow_new, so a new inspector box
    // takes that role again after the previous one was freed.
    object_attr_setsym(insp, S("varname"), S("insp"));
    return insp;
}

// Makes the separator line and then the tab bar over the full width of the view, and returns the
// tab object or null. The separator is optional, and its pointer is set to null first, so it is
// defined even when the line cannot be made.
void *inspector_maketabs(void *owner, void *patcher, void *insp, void **separator, double tabheight,
                         const char *extra) {
    double r[4];
    viewbox_rect(patcher, r);
    if (separator) {
        *separator = nullptr;
        // The line is two units high and starts one above the tab bar's lower edge: with a height
        // of 30 it covers 29 to 31, across the border between tabs and inspector. inspector_layout
        // uses the same numbers.
        if (void *b = newobject_sprintf(patcher, "@kivclass live.line @patching_rect 0. %.2f %.2f 2.", tabheight - 1,
                                        r[2])) {
            *separator = jbox_get_object(b);
            jcolor_linkcolor(*separator, S("toolbar_disabled_active"), S("linecolor"));
        }
    }
    // The second tab's name can come from the owner; "Layout" is used when the owner has no
    // "getcommontabname".
    symbol *common = S("Layout");
    if (owner && zgetfn(owner, S("getcommontabname"))) object_method(owner, S("getcommontabname"), &common);
    // The name of the last tab contains a blank, so it goes through mayquote like the others;
    // unquoted it would split into two tabs and shift the indices that other functions rely on.
    const std::string all = std::string(symbol_tr(S("All"))->name) + " \xE2\x96\xBE";
    std::string tabs = mayquote(symbol_tr(S("Basic"))->name);
    tabs += std::string(" ") + mayquote(common ? common->name : "") + " " + mayquote(symbol_tr(S("Recent"))->name) +
            " " + mayquote(all.c_str());
    void *b = newobject_sprintf(patcher,
                                "@kivclass tab @patching_rect 0. 0. %.6f %.6f @fontsize 11.6 @fontface bold "
                                "@tabs %s @mode 1 @valign 1 @segmented 1 @colorselectedtext 1 %s",
                                r[2], tabheight, tabs.c_str(), extra ? extra : "");
    void *tab = b ? jbox_get_object(b) : nullptr;
    if (!tab) return nullptr;
    if (symbol *font = systemfont_getname(); font && *font->name) object_attr_setsym(tab, S("fontname"), font);
    object_attr_setsym(tab, S("annotation_name"), symbol_tr(S("View Selector")));
    object_attr_setsym(tab, S("annotation"), symbol_tr(S("Use this tab to filter the attributes you are viewing")));
    jcolor_linkcolor(tab, S("toolbar_enabled_off"), S("tabcolor"));
    jcolor_linkcolor(tab, S("inspector_tab"), S("htabcolor"));
    // The tab bar opens the category menu through this callback, which is handed the inspector as
    // its argument. Without an inspector there is nothing to filter and no callback is set.
    if (insp) object_method(tab, S("setdragcallback"), reinterpret_cast<void *>(&inspector_categorymenu), insp);
    return tab;
}

void inspector_layout(void *patcher, void *insp, void *tabs, void *separator, double tabheight) {
    if (!valid(patcher)) return;
    double r[4];
    viewbox_rect(patcher, r);
    if (tabs) set_rect(tabs, 0, 0, r[2], tabheight);
    if (separator) set_rect(separator, 0, tabheight - 1, r[2], 2);
    if (insp) set_rect(insp, 0, tabheight, r[2], r[3] - tabheight);
}

// ---- per-object state ------------------------------------------------------------------------

namespace {
// Gives null for a missing or freed inspector, which lets the state functions below be called with
// a stale pointer field and simply do nothing.
t_inspector *I(void *insp) { return valid(insp) ? static_cast<t_inspector *>(insp) : nullptr; }
// Sections are remembered per tab under this name; before a tab is chosen, the empty symbol stands
// in as the key.
symbol *tabkey(t_inspector *x) { return x->current_tab ? x->current_tab : S(""); }
}  // namespace

// Writes the open state of the sections into a dictionary of two levels, tab name and then section
// name, with 1 for open and 0 for closed. Other tabs' entries stay, so switching back and forth
// keeps each tab's state.
void inspector_savesections(void *insp) {
    t_inspector *x = I(insp);
    if (!x || !x->dv) return;
    if (!x->disclosure_state) x->disclosure_state = dictionary_new();
    dictionary *tab = nullptr;
    if (dictionary_getdictionary(x->disclosure_state, tabkey(x), reinterpret_cast<void **>(&tab)) != KIV_ERR_NONE ||
        !tab) {
        // The new dictionary is placed in disclosure_state and then filled through the same
        // pointer. From here on it belongs to disclosure_state and must not be freed on its own.
        tab = dictionary_new();
        dictionary_deleteentry(x->disclosure_state, tabkey(x));
        dictionary_appenddictionary(x->disclosure_state, tabkey(x), tab);
    }
    for (long i = 0; i < jdataview_numsections(x->dv); ++i) {
        jdataview_section *sec = jdataview_getnthsection(x->dv, i);
        symbol *name = sec ? jdataview_section_getname(sec) : nullptr;
        if (!name) continue;
        // The old entry is removed before the new one is added, so that a section has a single,
        // current value.
        dictionary_deleteentry(tab, name);
        dictionary_appendlong(tab, name, jdataview_section_isopen(sec) ? 1 : 0);
    }
}

// The counterpart of inspector_savesections. A section without a saved entry keeps its state: if
// only "Color" was saved as 0, "Color" is closed and a section "Font" stays as built.
void inspector_restoresections(void *insp) {
    t_inspector *x = I(insp);
    if (!x || !x->dv || !x->disclosure_state) return;
    dictionary *tab = nullptr;
    if (dictionary_getdictionary(x->disclosure_state, tabkey(x), reinterpret_cast<void **>(&tab)) != KIV_ERR_NONE ||
        !tab)
        return;
    for (long i = 0; i < jdataview_numsections(x->dv); ++i) {
        jdataview_section *sec = jdataview_getnthsection(x->dv, i);
        int64_t open = 0;
        if (sec && dictionary_getlong(tab, jdataview_section_getname(sec), &open) == KIV_ERR_NONE)
            jdataview_section_setopen(x->dv, sec, open ? 1 : 0);
    }
}

// The scroll position is the start of the visible range, cut to a whole number, so 12.7 gives 12.
// Without a live view the answer is 0, the same as at the top.
long inspector_getscroll(void *insp) {
    t_inspector *x = I(insp);
    double mn = 0, mx = 0, start = 0, size = 0;
    if (!x || !x->dv || !jdataview_getvertscrollvalues(x->dv, &mn, &mx, &start, &size)) return 0;
    return long(start);
}

void inspector_setscroll(void *insp, long position) {
    t_inspector *x = I(insp);
    double mn = 0, mx = 0, start = 0, size = 0;
    if (!x || !x->dv) return;
    // The setter takes the start and the size of the visible range together, so the current size
    // is read first and passed back unchanged.
    jdataview_getvertscrollvalues(x->dv, &mn, &mx, &start, &size);
    jdataview_setvertscrollvalues(x->dv, double(position), size);
}

// Collects the view's state into a new dictionary that the caller must take over, or returns null
// unless exactly one object is inspected. inspector_applystate reads the same keys, so a key
// changed here has to change there as well.
dictionary *inspector_savestate(void *insp) {
    t_inspector *x = I(insp);
    if (!x || !x->dv || !x->inspectees || objectlist_getcount(x->inspectees) != 1) return nullptr;
    inspector_savesections(insp);
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("filtertext"), x->filter_text ? x->filter_text : S(""));
    // A clone goes in, because disclosure_state stays with the inspector and is freed or replaced
    // separately from the saved state.
    if (x->disclosure_state) dictionary_appenddictionary(d, S("disclosurestate"), dictionary_clone(x->disclosure_state));
    dictionary_appendlong(d, S("scrollposition"), inspector_getscroll(insp));
    dictionary_appendlong(d, S("headervisible"), jdataview_getcolumnheaderheight(x->dv) != 0 ? 1 : 0);
    if (dictionary *widths = dictionary_new()) {
        const long n = jdataview_getnumcolumns(x->dv);
        for (long i = 0; i < n; ++i) {
            jcolumn *c = jdataview_getnthcolumn(x->dv, i);
            symbol *name = c ? jcolumn_getname(c) : nullptr;
            // Each column gets a small record of its own under its name; a column without a name
            // could not be found again and is left out.
            dictionary *one = name ? dictionary_new() : nullptr;
            if (!one) continue;
            dictionary_appendlong(one, S("visible"), jcolumn_getvisible(c));
            dictionary_appendlong(one, S("width"), jcolumn_getwidth(c));
            dictionary_appenddictionary(widths, name, one);
        }
        dictionary_appenddictionary(d, S("columnwidths"), widths);
    }
    // The column the view is sorted by, when there is one.
    if (const long id = jdataview_getsortcolumn(x->dv); id != 0) {
        // The view knows the sorted column by number, but the state keeps its name, which is what
        // inspector_applystate hands back to the sort call. The search ends at the first match.
        for (long i = 0, n = jdataview_getnumcolumns(x->dv); i < n; ++i) {
            jcolumn *c = jdataview_getnthcolumn(x->dv, i);
            if (!c || c->id != id) continue;
            dictionary_appendsym(d, S("sortcolumn"), jcolumn_getname(c));
            dictionary_appendlong(d, S("sortdirection"), c->sortdirection);
            break;
        }
    }
    return d;
}

// Applies a state made by inspector_savestate, under the same condition of one inspected object.
// Each entry is optional, so a partial dictionary changes only what it holds. The dictionary stays
// with the caller.
void inspector_applystate(void *insp, dictionary *d) {
    t_inspector *x = I(insp);
    if (!x || !d || !x->dv || !x->inspectees || objectlist_getcount(x->inspectees) != 1) return;
    // Column widths and visibility, from the last key to the first; an entry
    // missing from a column's record counts as 0.
    dictionary *widths = nullptr;
    if (dictionary_getdictionary(d, S("columnwidths"), reinterpret_cast<void **>(&widths)) == KIV_ERR_NONE && widths) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(widths, &n, &keys) == KIV_ERR_NONE && keys) {
            for (long i = n - 1; i >= 0; --i) {
                dictionary *one = nullptr;
                jcolumn *c = jdataview_getnamedcolumn(x->dv, keys[i]);
                if (!c || dictionary_getdictionary(widths, keys[i], reinterpret_cast<void **>(&one)) != KIV_ERR_NONE ||
                    !one)
                    continue;
                int64_t width = 0, visible = 0;
                dictionary_getlong(one, S("width"), &width);
                dictionary_getlong(one, S("visible"), &visible);
                jcolumn_setwidth(c, long(width));
                jcolumn_setvisible(c, long(visible));
            }
            dictionary_freekeys(widths, n, keys);
        }
    }
    symbol *sortcolumn = nullptr;
    int64_t direction = 0;
    // Both the column and the direction must be present; otherwise the current sorting is left
    // alone.
    if (dictionary_getsym(d, S("sortcolumn"), &sortcolumn) == KIV_ERR_NONE && sortcolumn &&
        dictionary_getlong(d, S("sortdirection"), &direction) == KIV_ERR_NONE)
        jdataview_sortcolumn(x->dv, sortcolumn, long(direction));
    int64_t header = 0;
    if (dictionary_getlong(d, S("headervisible"), &header) == KIV_ERR_NONE) inspector_setheadervisible(insp, long(header));
    dictionary *disc = nullptr;
    if (dictionary_getdictionary(d, S("disclosurestate"), reinterpret_cast<void **>(&disc)) == KIV_ERR_NONE && disc) {
        // The inspector takes its own copy in place of the old state. The object's stored
        // dictionary can then be replaced without affecting the open inspector.
        if (x->disclosure_state) object_free(x->disclosure_state);
        x->disclosure_state = dictionary_clone(disc);
        inspector_restoresections(insp);
    }
    // The scroll position comes last, since opening and closing sections changes the height of the
    // content it refers to.
    int64_t scroll = 0;
    if (dictionary_getlong(d, S("scrollposition"), &scroll) == KIV_ERR_NONE) inspector_setscroll(insp, long(scroll));
}

// Saves the inspector's state plus the given tab entry on the object, where inspector_objectstate
// finds it. The dictionary is handed to the object's store and is not freed here. Nothing is
// stored when the object is gone or several objects are inspected.
void inspector_storeobjectstate(void *insp, void *object, symbol *tabkey, const atom *tab) {
    if (!valid(object)) return;
    dictionary *d = inspector_savestate(insp);
    if (!d) return;
    dictionary_appendatom(d, tabkey, tab);
    object_obex_storeflags(object, S("inspectorstate"), d, 0);
}

// Returns the stored dictionary itself, not a copy. It belongs to the object, so callers read it
// and must not free it.
dictionary *inspector_objectstate(void *object) {
    void *stored = nullptr;
    if (!valid(object) || object_obex_lookup(object, S("inspectorstate"), &stored) != KIV_ERR_NONE || !stored)
        return nullptr;
    return static_cast<dictionary *>(stored);
}

// ---- the controller --------------------------------------------------------------------------

void *inspectorcontroller_global() { return g_global; }

// Gives other code access to the controller's parts by name without exposing the structure. An
// unknown name or a null controller gives null; the name itself must not be null.
void *inspectorcontroller_part(void *controller, const char *which) {
    auto *x = static_cast<C *>(controller);
    if (!x) return nullptr;
    const std::string w = which;
    if (w == "window") return x->window;
    if (w == "view") return x->view;
    if (w == "inspector") return x->inspector;
    if (w == "tabs") return x->tabs;
    if (w == "separator") return x->separator;
    if (w == "target") return x->target;
    if (w == "objects") return x->objects;
    return nullptr;
}

// Makes a controller show the given objects and returns it. It picks the controller, stops early
// if nothing would change, keeps the old object's state, and replaces the boxes. It neither shows
// the window nor lays it out: callers follow with inspectorcontroller_show or layout.
void *inspectorcontroller_inspect(void *target, long count, atom *objects, long sidebar) {
    inspector_initclasses();
    void *holder = nullptr;
    if (valid(target) && zgetfn(target, S("getholder"))) object_method(target, S("getholder"), &holder);
    C *x = g_global;
    if (sidebar) {
        // Views with the same holder share one sidebar controller, which is made at the first
        // request. If it cannot be made, x is null and the function ends below.
        auto it = sidebars().find(holder);
        if (it != sidebars().end()) x = it->second;
        else if ((x = controller_new())) {
            x->sidebar = 1;
            sidebars()[holder] = x;
        }
    }
    if (!x) return nullptr;
    // The same objects again keep the present boxes. A caller that wants them rebuilt has to
    // inspect nothing first, as inspectorcontroller_checkselection does.
    if (count > 0 && x->objects && objectlist_equalsatoms(x->objects, count, objects)) return x;
    // When the patcher's own attributes are shown, a request to inspect nothing is already
    // answered by them, so the display stays instead of flashing empty.
    if (count == 0 && (x == g_global || x->patchertoggle) && x->patcher && x->objects &&
        objectlist_getfirst(x->objects) == x->patcher)
        return x;
    // Must come before the boxes are freed and the list is replaced, because it reads both the
    // inspector and the object it was showing.
    storestate(x);
    free_box(x, x->inspector);
    free_box(x, x->tabs);
    free_box(x, x->separator);
    x->holder = holder;
    // A null target does not clear the old one; code that wants that calls set_target itself.
    if (target) set_target(x, target);
    // The window is made at the first inspection and again after it was closed. The stored
    // rectangle is used when it has at least four values and a width other than 0; otherwise 200,
    // 200, 500, 400 applies.
    if (!x->window) {
        double r[4] = {200, 200, 500, 400};
        long ac = 0;
        atom *av = nullptr;
        if (preferences_getatoms(S("inspectorwindow_rect"), &ac, &av) == KIV_ERR_NONE && av && ac >= 4 &&
            atom_getfloat(av + 2) != 0) {
            const rect b = screenrect_fromatoms(ac, av, rect{r[0], r[1], r[2], r[3]});
            r[0] = b.x;
            r[1] = b.y;
            r[2] = b.width;
            r[3] = b.height;
        }
        if (av) sysmem_freeptr(av);
        x->window = inspectorwindow_new(x, r, x->sidebar ? "inspector" : "inspectorwindow_standalone");
    }
    if (x->objects) object_free(x->objects);
    x->objects = nullptr;
    if (count > 0 && x->window) {
        double f[4], b[4];
        colour_of("inspector_background", f);
        colour_of("refbar_stripe2", b);
        // The list is filled before the boxes are made, since settle steps such as settitle and
        // restorestate read the objects from it.
        x->objects = objectlist_newfromatoms(count, objects, 0);
        x->inspector = inspector_makebox(x, x->window, count, objects, f, b, x->tabheight, x->patcher ? 0 : 1,
                                         long(preferences_getlong(S("inspector_showattrs"))));
        if (x->inspector) {
            jcolor_linkcolor(x->inspector, S("inspector_background"), S("frgba"));
            jcolor_linkcolor(x->inspector, S("refbar_stripe2"), S("brgba"));
            object_attr_setlong(x->inspector, S("objtype"), 1);
            object_attr_setlong(x->inspector, S("showsaveable"), 1);
            object_attr_setlong(x->inspector, S("top_inset"), 0);
            object_attr_setlong(x->inspector, S("bottom_inset"), 0);
            // choose_tab below tests this flag, so it has to be set before that call; c_notify
            // also tests it before storing the tab as a preference.
            object_attr_setlong(x->inspector, S("savelasttab"), 1);
        }
        x->tabs = inspector_maketabs(x, x->window, x->inspector, &x->separator, x->tabheight, nullptr);
        // Attached before choose_tab sends its message, so that the resulting "activetab" change
        // reaches c_notify and selects the view.
        if (x->tabs) object_attach_byptr(x, x->tabs);
        choose_tab(x);
        settitle(x);
        auto *insp = static_cast<t_inspector *>(x->inspector);
        if (insp && insp->dv && x->savedwidths) jdataview_restorecolumnwidths(insp->dv, x->savedwidths);
    } else {
        // With nothing to inspect, the window stays open without boxes, under the plain title. The
        // empty list records that state, which is different from a null list.
        if (x->window) object_attr_setsym(x->window, S("title"), symbol_tr(S("inspector")));
        x->objects = objectlist_new(0, nullptr);
    }
    // One refresh is queued at a time. An inspection of nothing followed by one of the new
    // selection, as in inspectorcontroller_checkselection, therefore refreshes the toolbars once.
    if (!x->refresh) x->refresh = defer_low(x, reinterpret_cast<method>(&refresh_toolbars), nullptr, 0, nullptr);
    // Comes last because it needs the finished inspector and list, and because a tab saved on the
    // object takes precedence over the one from choose_tab.
    restorestate(x);
    return x;
}

// Brings the inspector on screen: the global one as a floating window, a sidebar inside the drawer
// of the target's root view. With editname it goes on to edit the object's "varname". Returns the
// view that shows the inspector, which can be null.
void *inspectorcontroller_show(void *controller, long editname) {
    auto *x = static_cast<C *>(controller);
    if (!x) return nullptr;
    if (x->window) {
        if (!x->sidebar) {
            object_method(x->window, S("vis"));
            void *view = jpatcher_get_firstview(x->window);
            // The view is taken over only when it differs from the known one, so showing an open
            // window again does not attach twice. The attachment delivers the "visible" and "rect"
            // changes that keep the layout current.
            if (view && view != x->view) {
                if (valid(x->view)) object_detach_byptr(x, x->view);
                x->view = view;
                atom a[5];
                atom_setsym(&a[0], S("constraincontent"));
                atom_setlong(&a[1], 310), atom_setlong(&a[2], 280), atom_setlong(&a[3], 3000), atom_setlong(&a[4], 3000);
                object_method_typed(x->window, S("window"), 5, a, nullptr);
                object_attach_byptr_register(x, view, S("nobox"));
            }
        } else {
            // A sidebar's view is made once over the window's patcher and reused each time the
            // drawer opens. The controller becomes its owner and observes it.
            if (!x->view) {
                atom args[2];
                atom_setobj(&args[0], x->window);
                atom_setsym(&args[1], S(""));
                x->view = object_new_typed(S("nobox"), S("patcherview"), 2, args);
                if (x->view) {
                    object_attr_setobj(x->view, S("owner"), x);
                    object_attach_byptr_register(x, x->view, S("nobox"));
                }
            }
            // The drawer belongs to the root view, which is reached through the target. If the
            // target cannot name one, the view exists but is not placed in a drawer.
            void *root = nullptr;
            if (valid(x->target) && zgetfn(x->target, S("rootpatcherview")))
                object_method(x->target, S("rootpatcherview"), &root);
            if (valid(root) && x->view) object_method(root, S("opendrawerwithpatcherview"), x->view);
        }
        layout(x);
    }
    if (x->inspector && editname) {
        // Index 3 is the All tab from inspector_maketabs. It is selected before the edit starts,
        // so that the row is looked up among all the attributes and not in a narrower tab.
        if (valid(x->tabs)) object_method(x->tabs, S("int"), reinterpret_cast<void *>(intptr_t(3)));
        object_method(x->inspector, S("editattr"), S("varname"), reinterpret_cast<void *>(intptr_t(1)));
    }
    return x->view;
}

// Brings the display in line with the target's selection. With keep set, it rebuilds even for an
// unchanged selection and carries the scroll position over; without it, an equal selection changes
// nothing.
void inspectorcontroller_checkselection(void *controller, long keep) {
    auto *x = static_cast<C *>(controller);
    if (!x) return;
    // A sidebar that is not visible does no work; c_notify checks again when its view is shown.
    // The global controller has no such test.
    if (x != g_global && (!valid(x->view) || !patcherview_get_visible(x->view))) return;
    long ac = 0;
    atom *av = nullptr;
    if (valid(x->target)) object_attr_getvalueof(x->target, S("selectedboxes"), &ac, &av);
    // Moves the object atoms to the front of the array in place. The write index cannot pass the
    // read index, so no unread atom is lost: for a, 5, b the result is a, b with n at 2.
    long n = 0;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == atomtype_obj && atom_getobj(av + i)) av[n++] = av[i];
    if (n > 0) {
        // Cleared before the inspection, which reads it to choose between box and patcher
        // attributes and to form the title.
        x->patcher = nullptr;
        if (keep || !x->objects || !objectlist_equalsatoms(x->objects, n, av)) {
            long scroll = 0;
            const bool had = x->objects && objectlist_getcount(x->objects) > 0;
            if (had) {
                if (keep && x->inspector) {
                    // Both are read now, because the inspection of nothing that follows frees this
                    // inspector.
                    inspector_savesections(x->inspector);
                    scroll = inspector_getscroll(x->inspector);
                }
                // Without this step the next call would return early when the objects are the
                // same, and a rebuild asked for with keep would not happen.
                inspectorcontroller_inspect(x->target, 0, nullptr, x->sidebar);
            }
            inspectorcontroller_inspect(x->target, n, av, x->sidebar);
            layout(x);
            if (keep && x->inspector) {
                // The sections are put back before the scroll position, which depends on the
                // height they give the content.
                inspector_restoresections(x->inspector);
                inspector_setscroll(x->inspector, scroll);
            }
        }
    } else {
        void *p = valid(x->target) ? object_attr_getobj(x->target, S("patcher")) : nullptr;
        if (x == g_global || x->patchertoggle) {
            // The patcher is already shown, so its inspector is left as it is. This early way out
            // has to release the atoms itself.
            if (p && x->patcher == p && x->objects && objectlist_getfirst(x->objects) == p) {
                if (av) sysmem_freeptr(av);
                return;
            }
            if (p) {
                // Set before the inspection so that the inspector is built for a patcher, with
                // boxtarget 0, and the title is formed to match.
                x->patcher = p;
                atom a;
                atom_setobj(&a, p);
                inspectorcontroller_inspect(x->target, 1, &a, x->sidebar);
                layout(x);
            } else {
                inspectorcontroller_inspect(x->target, 0, nullptr, x->sidebar);
            }
        } else {
            x->patcher = nullptr;
            inspectorcontroller_inspect(x->target, 0, nullptr, x->sidebar);
        }
    }
    if (av) sysmem_freeptr(av);
}

// Decides whether a newly active window becomes the target. Activating the inspector's own window,
// or the view already followed, changes nothing; another patcher view is followed, and a window
// without one empties the display.
void inspectorcontroller_activewindow(void *controller, void *window) {
    auto *x = static_cast<C *>(controller);
    if (!x) return;
    void *v = valid(window) && zgetfn(window, S("getassoc")) ? object_method(window, S("getassoc")) : nullptr;
    // A sidebar reacts only to windows whose view has the same holder as its own; other windows
    // are the business of other controllers.
    if (x->sidebar) {
        void *holder = nullptr;
        if (valid(v) && zgetfn(v, S("getholder"))) object_method(v, S("getholder"), &holder);
        if (holder != x->holder) return;
    }
    if (!window) return;
    auto *insp = static_cast<t_inspector *>(x->inspector);
    // An edit still in progress is finished first, and this activation is used up by that: the
    // target stays the same until the next one.
    if (insp && insp->changing) {
        inspector_endchange(insp);
        return;
    }
    if (!x->window || (v && v == jpatcher_get_firstview(x->window)) || (v && v == x->target)) return;
    if (valid(v) && object_classname(v) == S("patcherview")) {
        void *owner = object_attr_getobj(v, S("owner"));
        const bool locked = object_attr_getlong(v, S("locked")) != 0;
        // A locked view with an owner is left alone unless that owner is a "liveowner". A locked
        // view without an owner can still be followed.
        if (locked && owner && object_classname(owner) != S("liveowner")) return;
        // While the inspector is modal, its target must stay, so no other view is taken up; the
        // same test guards the way below.
        if (insp && insp->modal) return;
        void *p = object_attr_getobj(v, S("patcher"));
        void *panel = nullptr;
        if (p && object_obex_lookup(p, S("colorpanel"), &panel) == KIV_ERR_NONE && panel) return;
        set_target(x, v);
        inspectorcontroller_checkselection(x, 0);
        return;
    }
    if (insp && insp->modal) return;
    // The active window is not a patcher view. The target goes first, so the check finds no
    // selection and no patcher; the last call then empties the global controller as well.
    set_target(x, nullptr);
    inspectorcontroller_checkselection(x, 0);
    inspectorcontroller_inspect(nullptr, 0, nullptr, 0);
}

// Opens the sidebar inspector for the view's current selection and returns the view that shows it.
// Non-object atoms are dropped in the same way as in inspectorcontroller_checkselection.
void *inspector_openforselection(void *view, long editname) {
    if (!valid(view)) return nullptr;
    inspector_initclasses();
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    long n = 0;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == atomtype_obj && atom_getobj(av + i)) av[n++] = av[i];
    void *c = inspectorcontroller_inspect(view, n, av, 1);
    if (av) sysmem_freeptr(av);
    void *shown = inspectorcontroller_show(c, editname);
    // With no box selected, this check may show the patcher's attributes instead. It must follow
    // the show call, because a sidebar that is not visible ignores checks.
    if (n == 0 && c) object_method(c, S("checkselection"));
    return shown;
}

// ---- commands on the selected row, shared by the controller and the single inspector ----------

attreditor *inspector_selectedrow(void *insp) {
    if (!valid(insp)) return nullptr;
    void *row = nullptr;
    // "getselected" reports through its result whether it failed, so null means success here; the
    // row itself comes back through the pointer.
    if (object_method(insp, S("getselected"), &row) != nullptr || !row) return nullptr;
    return static_cast<attreditor *>(row);
}

// Asks the first object only, which stands for the whole list. A null row or an empty list gives
// 0.
long inspector_rowusercanset(attreditor *r) {
    void *o = r && r->objects ? objectlist_getfirst(r->objects) : nullptr;
    return o && object_attr_usercanset(o, r->name) ? 1 : 0;
}

void inspector_onselectedrow(void *insp, void (*action)(void *insp, void *row)) {
    if (attreditor *r = inspector_selectedrow(insp)) action(insp, r);
}

// Reverting needs stored values to go back to, a change since then, and an attribute that the user
// may set.
long inspector_canrevert(void *insp) {
    attreditor *r = inspector_selectedrow(insp);
    return r && r->revert_values && inspector_haschanged(r) && inspector_rowusercanset(r) ? 1 : 0;
}

long inspector_cansetnameddefault(void *insp) {
    attreditor *r = inspector_selectedrow(insp);
    return r && inspector_rowusercanset(r) && objectlist_anynotatdefault(r->objects, r->name) ? 1 : 0;
}

void inspector_markattrnames(void *insp) {
    jmenu_command_setstate(S("showattrs"), valid(insp) && inspector_areattrnamesvisible(insp) ? 1 : 0);
}

void inspector_toggleattrnames(void *insp) {
    if (valid(insp)) inspector_setattrnamesvisible(insp, inspector_areattrnamesvisible(insp) ? 0 : 1);
}

// The answer whether the command is enabled is the result, which comes from the command's enabler.
// The flag behind the pointer is set to 1 for any command.
void *inspector_updatecommand(void *owner, symbol *cmd, long *enabled) {
    if (enabled) *enabled = 1;
    return reinterpret_cast<void *>(intptr_t(object_commandenabled(owner, cmd)));
}

// Gives -1 when the view is gone and null once the command was sent. The view's own answer is
// received but not passed on.
void *inspector_undoin(void *view, symbol *command, long argc, atom *argv) {
    if (!valid(view)) return reinterpret_cast<void *>(-1);
    atom rv;  // the view's command answers through it
    object_method_typed(view, command, argc, argv, &rv);
    return nullptr;
}

long inspector_undoenabled(void *view, symbol *command) {
    return valid(view) && object_commandenabled(view, command) ? 1 : 0;
}

// The row's attribute as {"attributes": {...}} on the system clipboard.
void inspector_copyattribute(void *insp) {
    attreditor *r = inspector_selectedrow(insp);
    if (!r) return;
    // While text is being edited, an ordinary copy of that text is wanted, so the attribute itself
    // is not copied.
    if (valid(insp) && object_method(insp, S("textselected"), reinterpret_cast<void *>(1))) {
        object_method(insp, S("copy"));
        return;
    }
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(objectlist_getfirst(r->objects), r->name, &ac, &av) != KIV_ERR_NONE || ac <= 0 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    dictionary *a = dictionary_new();
    // A single dictionary value is spread into flat entries named after the attribute and the key:
    // an attribute "style" with the keys "size" and "face" becomes "style_size" and "style_face".
    // Other values go in under the attribute's own name.
    if (ac == 1 && atom_gettype(av) == atomtype_obj && object_classname(atom_getobj(av)) == S("dictionary")) {
        auto *inner = kiv::atom_dictionary(av);
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(inner, &n, &keys);
        for (long i = 0; i < n; ++i) {
            long kc = 0;
            atom *kv = nullptr;
            if (dictionary_getatoms(inner, keys[i], &kc, &kv) != KIV_ERR_NONE) continue;
            const std::string key = std::string(r->name->name) + "_" + keys[i]->name;
            dictionary_appendatoms(a, S(key.c_str()), kc, kv);
        }
        if (keys) dictionary_freekeys(inner, n, keys);
    } else {
        dictionary_appendatoms(a, r->name, ac, av);
    }
    sysmem_freeptr(av);
    dictionary *outer = dictionary_new();
    // The inner dictionary now belongs to the outer one, so freeing the outer one at the end
    // covers both.
    dictionary_appenddictionary(outer, S("attributes"), a);
    if (void *clip = object_new(S("nobox"), S("clipboard"))) {
        object_method(clip, S("fromdictionary"), outer);
        object_free(clip);
    }
    object_free(outer);
}
// ---- commands --------------------------------------------------------------------------------

namespace {

// Reads a property of the attribute itself, such as "nofreeze", and not the attribute's value. A
// null object, a missing property or an empty value gives 0.
long attr_attr_long(void *o, symbol *name, const char *which) {
    long ac = 0;
    atom *av = nullptr;
    long v = 0;
    if (o && object_attr_attr_getvalueof(o, name, S(which), &ac, &av) == KIV_ERR_NONE && ac > 0 && av)
        v = long(atom_getlong(av));
    if (av) sysmem_freeptr(av);
    return v;
}

attreditor *selected_row(C *x) { return inspector_selectedrow(x->inspector); }
void *first_of(attreditor *r) { return r && r->objects ? objectlist_getfirst(r->objects) : nullptr; }
bool usercanset(attreditor *r) { return inspector_rowusercanset(r) != 0; }
bool instance_attr(attreditor *r) { return first_of(r) && attr_attr_long(first_of(r), r->name, "instanceattr") != 0; }
// Tells a text edit from a selected row. Cut, copy and paste use it to decide whether they act on
// the text or on the whole attribute.
bool editing_text(void *insp) { return valid(insp) && object_method(insp, S("textselected"), reinterpret_cast<void *>(1)); }
bool editing_text(C *x) { return editing_text(x->inspector); }
bool target_valid(C *x) { return x->target && object_is_valid(x->target); }
void redraw_row(C *x, attreditor *r) {
    auto *insp = static_cast<t_inspector *>(x->inspector);
    if (insp && insp->dv && r) jdataview_redrawrow(insp->dv, r);
}

long en_inspector(C *x) { return valid(x->inspector) ? 1 : 0; }
long en_always(C *) { return 1; }

void *cmd_addattr(C *x) {
    if (valid(x->inspector)) inspector_addattr(x->inspector);
    return nullptr;
}
// Just the attributes that belong to this one object can be removed; cmd_removeattr repeats the
// test, so the command has no effect on others even if it is sent directly.
long en_removeattr(C *x) { return instance_attr(selected_row(x)) ? 1 : 0; }
void *cmd_removeattr(C *x) {
    attreditor *r = selected_row(x);
    if (instance_attr(r)) inspector_removeattr(x->inspector, r);
    return nullptr;
}
// Reveals the first object's patcher and highlights the whole list there, reading the list's own
// array.
void *cmd_reveal(C *x) {
    if (!x->objects || objectlist_getcount(x->objects) == 0) return nullptr;
    if (void *view = object_reveal(objectlist_getfirst(x->objects), 1))
        object_tinge_objects(view, objectlist_getcount(x->objects), x->objects->objects, nullptr);
    return nullptr;
}
// Besides answering, the enabler sets the menu's check mark, here when any of the objects has the
// attribute frozen. It is disabled for attributes marked "nofreeze" and for those that cannot be
// set.
long en_freeze(C *x) {
    attreditor *r = selected_row(x);
    if (!r || attr_attr_long(first_of(r), r->name, "nofreeze") || !objectlist_canset(r->objects, r->name)) return 0;
    jmenu_command_setstate(S("freeze"), objectlist_anyfrozen(r->objects, r->name) ? 1 : 0);
    return 1;
}
void *cmd_freeze(C *x) {
    attreditor *r = selected_row(x);
    if (!r) return nullptr;
    // With mixed states the first use unfreezes: if one of three objects is frozen, all three end
    // up unfrozen, and the next use freezes all three. This agrees with the check mark from
    // en_freeze.
    objectlist_freeze(r->objects, r->name, objectlist_anyfrozen(r->objects, r->name) ? 0 : 1);
    redraw_row(x, r);
    return nullptr;
}
long en_unfreeze(C *x) {
    attreditor *r = selected_row(x);
    return r && objectlist_anyfrozen(r->objects, r->name) ? 1 : 0;
}
void *cmd_unfreeze(C *x) {
    attreditor *r = selected_row(x);
    if (!r) return nullptr;
    objectlist_freeze(r->objects, r->name, 0);
    redraw_row(x, r);
    return nullptr;
}
long en_showattrs(C *x) {
    inspector_markattrnames(x->inspector);
    return 1;
}
void *cmd_showattrs(C *x) {
    inspector_toggleattrnames(x->inspector);
    return nullptr;
}
// A height of 0 means that the header is hidden. The check mark and the toggle both read it, so
// they cannot disagree.
long header_height(C *x) {
    auto *insp = static_cast<t_inspector *>(x->inspector);
    return insp && insp->dv ? long(insp->dv->headerheight) : 0;
}
long en_showheader(C *x) {
    if (!valid(x->inspector)) return 0;
    jmenu_command_setstate(S("showheader"), header_height(x) != 0 ? 1 : 0);
    return 1;
}
void *cmd_showheader(C *x) {
    if (valid(x->inspector)) inspector_setheadervisible(x->inspector, header_height(x) == 0 ? 1 : 0);
    return nullptr;
}
long en_details(C *x) {
    if (!valid(x->inspector)) return 0;
    jmenu_command_setstate(S("showattrdetails"), x->details);
    return 1;
}
// For commands whose enabler does the work, by setting a state or just answering, while the
// command itself has nothing to do.
void *cmd_none(C *) { return nullptr; }
// Undo and redo go to the target view while it lives; its "free" clears the target.
long en_undo(C *x) { return inspector_undoenabled(x->target, S("undo")); }
long en_redo(C *x) { return inspector_undoenabled(x->target, S("redo")); }
void *cmd_undo(C *x) { return inspector_undoin(x->target, S("undo"), 0, nullptr); }
void *cmd_redo(C *x) { return inspector_undoin(x->target, S("redo"), 0, nullptr); }
long en_cut(C *x) { return selected_row(x) && editing_text(x) ? 1 : 0; }
void *cmd_cut(C *x) {
    if (selected_row(x) && editing_text(x)) object_method(x->inspector, S("cut"));
    return nullptr;
}

long en_copy(C *x) {
    if (!selected_row(x)) return 0;
    // Outside a text edit the menu item is renamed, as the copy will then take the attribute.
    // During an edit its text is left alone.
    if (!editing_text(x)) {
        char text[256];
        sprintf_tr(text, "%s Attribute", "Copy");
        jmenu_command_settext(S("copy"), text);
    }
    return 1;
}
void *cmd_copy(C *x) {
    inspector_copyattribute(x->inspector);
    return nullptr;
}
long en_copyattribute(C *x) { return selected_row(x) ? 1 : 0; }
long en_paste(C *x) {
    if (!selected_row(x)) return 0;
    const long types = clipboard_getdatatypes();
    // The bits are those that cmd_paste asks for: 16 for a dictionary, 1 for text. If both are
    // present, as in 17, the attribute paste wins; text alone can be pasted only into a text edit.
    if (types & 16) {
        char text[256];
        sprintf_tr(text, "%s Attribute", "Paste");
        jmenu_command_settext(S("paste"), text);
        return 1;
    }
    return (types & 1) && editing_text(x) ? 1 : 0;
}
void *cmd_paste(C *x) {
    attreditor *r = selected_row(x);
    if (!r) return nullptr;
    auto *insp = static_cast<t_inspector *>(x->inspector);
    // Marks the inspector as busy, so that a window activation during the paste does not switch
    // the target (see inspectorcontroller_activewindow). The row was found through the live
    // inspector, so the pointer is good here.
    insp->changing = 1;
    if (void *clip = object_new(S("nobox"), S("clipboard"))) {
        if (object_method(clip, S("hasdatatype"), reinterpret_cast<void *>(16))) {
            dictionary *d = nullptr;
            object_method(clip, S("todictionary"), &d);
            // This dictionary lies inside the one from the clipboard, which is why that one is
            // freed only after the paste.
            void *attrs = nullptr;
            if (d && dictionary_getdictionary(d, S("attributes"), &attrs) == KIV_ERR_NONE && attrs)
                objectlist_pasteattr(r->objects, r->name, static_cast<dictionary *>(attrs));
            if (d) object_free(d);
        } else if (object_method(clip, S("hasdatatype"), reinterpret_cast<void *>(1)) && editing_text(x)) {
            object_method(x->inspector, S("paste"));
        }
        object_free(clip);
    }
    // The paste may have rebuilt the window's inspector: only the one that was
    // marked, while it still lives, is written to.
    if (x->inspector == insp && valid(insp)) insp->changing = 0;
    return nullptr;
}
long en_toggle(C *x) {
    jmenu_command_setstate(S("sidebarpatcherinspector"), x->patchertoggle);
    return 1;
}
void *cmd_toggle(C *x) {
    x->patchertoggle = x->patchertoggle ? 0 : 1;
    // Later controllers start with this choice. The check that follows applies it to this
    // controller at once, showing or removing the patcher's attributes if no box is selected.
    g_toggle_default = x->patchertoggle;
    inspectorcontroller_checkselection(x, 0);
    return nullptr;
}
long en_rowselected(C *x) { return selected_row(x) ? 1 : 0; }
// The reference page of the selected row's attribute: the global object's
// "showdoc" with "<page>.kivref.xml", "reference" and the attribute's name.
void *cmd_attrref(C *x) {
    attreditor *r = valid(x->inspector) ? selected_row(x) : nullptr;
    if (!r) return nullptr;
    char page[512] = "";
    if (x->patcher) {
        std::snprintf(page, sizeof page, "patcher");
    } else if (void *first = first_of(r)) {
        void *box = nullptr;
        // The inspected object may be the inner object of a box, and the entry leads to that box.
        // Without it, the object is taken for the box itself.
        if (object_obex_lookup(first, S("#B"), &box) != KIV_ERR_NONE || !box) box = first;
        void *subject = box;
        // The page name is asked of the object inside the box, if there is one, since it decides
        // which reference page applies.
        if (zgetfn(box, S("getobject")))
            if (void *inner = object_method(box, S("getobject"))) subject = inner;
        if (valid(subject) && zgetfn(subject, S("refpagename"))) {
            object_method(subject, S("refpagename"), page);
            page[sizeof page - 1] = 0;
        }
    }
    void *kiv = S("kiv")->thing;
    if (!kiv) {
        object_error(nullptr, "method %s called on invalid object", "showdoc");
        return nullptr;
    }
    char file[600];
    // A page name of "dial" gives "dial.kivref.xml".
    std::snprintf(file, sizeof file, "%s.kivref.xml", page);
    atom av[3];
    atom_setsym(&av[0], S(file));
    atom_setsym(&av[1], S("reference"));
    atom_setsym(&av[2], r->name);
    atom rv;
    object_method_typed(kiv, S("showdoc"), 3, av, &rv);
    return nullptr;
}
long en_revert(C *x) { return inspector_canrevert(x->inspector); }
void *cmd_revert(C *x) {
    inspector_onselectedrow(x->inspector, &inspector_revert);
    return nullptr;
}
// Needs a settable attribute and a place for the default to go: objects that inherit it, or a row
// with a prototype.
long en_setdefault(C *x) {
    attreditor *r = selected_row(x);
    return r && usercanset(r) && (objectlist_anyinheritab(r->objects) || r->has_prototype) ? 1 : 0;
}
void *cmd_setdefault(C *x) {
    inspector_onselectedrow(x->inspector, &inspector_setdefault);
    return nullptr;
}
long en_setnameddefault(C *x) { return inspector_cansetnameddefault(x->inspector); }
void *cmd_setnameddefault(C *x) {
    inspector_onselectedrow(x->inspector, &inspector_setnameddefault);
    return nullptr;
}
long en_setfrozen(C *x) {
    attreditor *r = selected_row(x);
    return r && usercanset(r) && objectlist_anyfrozenchanged(r->objects, r->name) ? 1 : 0;
}
void *cmd_setfrozen(C *x) {
    if (attreditor *r = selected_row(x)) inspector_setfrozenvalue(x->inspector, r);
    return nullptr;
}
// A control box for the selected row's attribute above the first object's
// box in the target view; that box stays selected.
long en_makeselectedattr(C *x) { return selected_row(x) && !x->patcher ? 1 : 0; }
void *cmd_makeselectedattr(C *x) {
    attreditor *r = selected_row(x);
    void *o = first_of(r);
    if (!r || x->patcher || !o || !target_valid(x)) return nullptr;
    void *p = patcherview_get_patcher(x->target);
    jbox *box = nullptr;
    // Walks the boxes directly in the target's patcher and stops at the first that is the object
    // or contains it. An object elsewhere is not found, and nothing is made.
    for (void *b = p ? jpatcher_get_firstobject(p) : nullptr; b && !box; b = jbox_get_nextobject(b))
        if (b == o || jbox_get_object(b) == o) box = static_cast<jbox *>(b);
    if (!box) return nullptr;
    jbox_makeattrui(box, x->target, 0, r->name);
    // Making the control changes the patcher, so both pointers are tested again before the box is
    // selected.
    if (object_is_valid(x->target) && object_is_valid(box)) {
        atom a;
        atom_setobj(&a, box);
        object_attr_setvalueof(x->target, S("selectedboxes"), 1, &a);
    }
    return nullptr;
}
long en_closesidebar(C *x) { return x->sidebar ? 1 : 0; }
void *cmd_closesidebar(C *x) {
    if (x->sidebar && target_valid(x)) object_method(x->target, S("closesidebar"));
    return nullptr;
}
// The check mark shows whether the view has the focus; a view that cannot answer is shown as not
// having it.
long en_title(C *x) {
    if (!valid(x->view)) return 0;
    jmenu_command_setstate(S("titleenabler"), zgetfn(x->view, S("hasfocus")) && object_method(x->view, S("hasfocus")) ? 1 : 0);
    return 1;
}

// One entry of the command table: the command's name, the function that runs it, and the enabler,
// which answers 0 or 1 and may set the menu item's mark or text on the way.
struct Command {
    const char *name;
    void *(*command)(C *);
    long (*enabler)(C *);
};
// Registered in one loop by inspectorcontroller_initclass. "copy" and "copyattribute" share a
// command and differ in the enabler, because only "copy" renames its menu item.
const Command kCommands[] = {
    {"addattr", cmd_addattr, en_inspector},
    {"removeattr", cmd_removeattr, en_removeattr},
    {"attr_reveal", cmd_reveal, en_inspector},
    {"freeze", cmd_freeze, en_freeze},
    {"unfreeze", cmd_unfreeze, en_unfreeze},
    {"showattrs", cmd_showattrs, en_showattrs},
    {"showheader", cmd_showheader, en_showheader},
    {"showattrdetails", cmd_none, en_details},
    {"undo", cmd_undo, en_undo},
    {"redo", cmd_redo, en_redo},
    {"cut", cmd_cut, en_cut},
    {"copy", cmd_copy, en_copy},
    {"paste", cmd_paste, en_paste},
    {"attr_ref", cmd_attrref, en_rowselected},
    {"makeselectedattr", cmd_makeselectedattr, en_makeselectedattr},
    {"sidebarpatcherinspector", cmd_toggle, en_toggle},
    {"copyattribute", cmd_copy, en_copyattribute},
    {"revert", cmd_revert, en_revert},
    {"setdefault", cmd_setdefault, en_setdefault},
    {"setnameddefault", cmd_setnameddefault, en_setnameddefault},
    {"setfrozen", cmd_setfrozen, en_setfrozen},
    {"closesidebar", cmd_closesidebar, en_closesidebar},
    {"sidebarsearchbarenabler", cmd_none, en_always},
    {"titleenabler", cmd_none, en_title},
};

}  // namespace

// Registers the controller class and makes the global controller. A second call returns at once,
// so there is one class and one global controller made here.
void inspectorcontroller_initclass() {
    if (g_class) return;
    class_record *c = class_new("inspectorcontroller", nullptr, as_method(&controller_free), long(sizeof(C)), nullptr, 0);
    // These methods take plain C arguments, not lists of atoms, so they are registered with the
    // type that stands for that and are called with matching arguments by code.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&c_notify), "notify");
    cant(as_method(&inspector_updatecommand), "updatecommand");
    cant(as_method(&c_patcherview_invis), "patcherview_invis");
    for (const Command &cmd : kCommands)
        class_addcommand(c, as_method(cmd.command), as_method(cmd.enabler), nullptr, S(cmd.name));
    cant(as_method(&c_performsearch), "performsearch");
    cant(as_method(&c_checkselection), "checkselection");
    cant(as_method(&c_getcommontabname), "getcommontabname");
    cant(as_method(&c_getcommontabfiltermethod), "getcommontabfiltermethod");
    cant(as_method(&c_viewnameforindex), "viewnameforindex");
    cant(as_method(&c_matchinspectees), "matchinspectees");
    cant(as_method(&c_getfontview), "getfontview");
    cant(as_method(&c_updatelookandfeel), "updatelookandfeel");
    cant(as_method(&c_toolbarcommandvisible), "toolbarcommandvisible");
    class_register(S("nobox"), c);
    // Must be set before the next line, since controller_new returns null without it.
    g_class = c;
    g_global = controller_new();
}

// Connects the inspectors to code that does not call them directly: the drawer opens the sidebar
// inspector for a view, and the preferences message opens a single inspector on the application
// object, if there is one.
void inspectorwindow_install() {
    // Callers outside this layer (a project's "showprojectinspector") make a
    // single inspector by class name: the inspector classes register then.
    class_firstuse_add(gensym("singleinspector"), &inspector_initclasses);
    drawer_seams().inspector = [](void *tabview) -> void * { return inspector_openforselection(tabview, 0); };
    kivmessage_hooks().preferences_open = [] {
        if (void *kiv = kivobject_get()) singleinspector_new(kiv);
    };
}

}  // namespace kiv
