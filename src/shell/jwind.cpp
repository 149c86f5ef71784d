// The window object "jwind": construction and freeing, attributes, the
// notifications from its owner and command target, and the messages that
// are not about the window list, closing or the window-message protocol.
#include "shell/jwind.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kiv/path.h"
#include "shell/shell_internal.h"
#include "os/window.h"
#include "shell/windowinternal.h"

namespace kiv::shell {
namespace win {

namespace {
// Null until jwind_classinit has registered the class, and until then is_jwind answers false for
// everything.
class_record *g_class = nullptr;
uint32_t g_untitled = 1;
}  // namespace

class_record *jwind_class() { return g_class; }

// The application object is found through the symbol "kiv" on each call and checked for validity,
// so callers must be ready for null.
void *kivobj() {
    void *k = gensym("kiv")->thing;
    return k && object_is_valid(k) ? k : nullptr;
}

// An attribute of that name counts as well as a method, whereas call below sends to methods alone.
bool answers(void *x, const char *selector) {
    if (!x || !object_is_valid(x)) return false;
    if (zgetfn(x, S(selector))) return true;
    void *attr = nullptr;
    long isget = 0;
    return object_attr_method(x, S(selector), &attr, &isget) != nullptr;
}

// An invalid object or a missing method gives null, which the caller cannot tell from a method
// that itself returned null.
void *call(void *x, const char *selector, void *a, void *b, void *c) {
    if (!x || !object_is_valid(x) || !zgetfn(x, S(selector))) return nullptr;
    return object_method(x, S(selector), a, b, c);
}

bool is_empty(symbol *s) { return !s || !s->name || !s->name[0]; }

// A missing attribute and an empty value both come back as null, so callers need a single test.
symbol *sym_attr(void *x, const char *name) {
    if (!x || !object_is_valid(x) || !object_attr_get(x, S(name))) return nullptr;
    symbol *s = object_attr_getsym(x, S(name));
    return is_empty(s) ? nullptr : s;
}

// 0 stands for a missing object or attribute as well as for a stored 0.
long long_attr(void *x, const char *name) {
    if (!x || !object_is_valid(x) || !object_attr_get(x, S(name))) return 0;
    return long(object_attr_getlong(x, S(name)));
}

void *active_window() {
    void *k = kivobj();
    if (!k || !object_attr_get(k, S("activewindow"))) return nullptr;
    return object_attr_getobj(k, S("activewindow"));
}

// With no application object long_attr receives null and gives 0, so the answer is false.
bool kiv_quitting() { return long_attr(kivobj(), "quitting") != 0; }

// Null for anything that is not a window object, and also for one whose window does not exist.
KivTopLevelWindow *window_of(void *x) {
    if (!is_jwind(x)) return nullptr;
    return static_cast<t_jwind *>(x)->window;
}

// Goes through the attribute instead of writing the field, so that the setter declared for that
// name runs.
void set_own_attr(t_jwind *x, const char *name, long value) { object_attr_setlong(x, S(name), value); }

// Asked before detaching from an owner or command target, because the stored pointer may belong to
// an object that is already gone.
bool registered(void *o) {
    symbol *ns = nullptr, *name = nullptr;
    return o && object_is_valid(o) && object_findregisteredbyptr(&ns, &name, o) == KIV_ERR_NONE;
}

// Rounds to the nearest whole number with halves going up: 2.5 gives 3 and -2.5 gives -2. The tiny
// extra amount also lifts values that arithmetic left just under a half, so 2.49999999 gives 3 as
// well.
long round_coord(double v) { return long(std::floor(v + 1.5e-8 + 0.5)); }

// The common ending of the getters that answer one integer. Nothing is written to the atoms when
// the allocation fails.
kiv_err get_long_value(long *count, atom **atoms, long value) {
    if (atom_alloc_array(1, count, atoms, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(*atoms, value);
    return KIV_ERR_NONE;
}

// A null value is still a successful answer, an object atom that holds null.
kiv_err get_obj_value(long *count, atom **atoms, void *value) {
    if (atom_alloc_array(1, count, atoms, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setobj(*atoms, value);
    return KIV_ERR_NONE;
}

// The class takes over the attribute when adding succeeds; when it fails the attribute is freed
// here, as nothing else holds it.
void add_attr(class_record *c, const char *name, const char *type, long flags, method get, method set) {
    if (void *attr = attribute_new(name, gensym(type), flags, get, set))
        if (class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

}  // namespace win

using namespace win;

namespace {

// The attribute object passed to an accessor knows its own name, which lets one pair of functions
// serve every forwarded attribute.
symbol *attr_name(void *attr) { return static_cast<symbol *>(object_method(attr, gensym("getname"))); }

// ---- forwarded attributes ------------------------------------------------------------------------
kiv_err fwd_get(t_jwind *x, void *attr, long *count, atom **atoms) {
    // Asks the owner for its attribute of the same name, so "title" or "dirty" on the window reads
    // the owner's value and no copy is kept here. Once the owner has been freed the result is an
    // error.
    if (!x->owner || !object_is_valid(x->owner)) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x->owner, attr_name(attr), count, atoms);
}

// The atoms go to the owner unchanged, so checking the value is left to the owner's attribute.
kiv_err fwd_set(t_jwind *x, void *attr, long count, atom *atoms) {
    if (!x->owner || !object_is_valid(x->owner)) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(x->owner, attr_name(attr), count, atoms);
}

// ---- stored attributes ---------------------------------------------------------------------------
kiv_err refcount_get(t_jwind *x, void *, long *c, atom **a) { return get_long_value(c, a, x->refcount); }
kiv_err refcount_set(t_jwind *x, void *, long c, atom *a) {
    if (c < 1 || !a) return KIV_ERR_GENERIC;
    x->refcount = int32_t(atom_getlong(a));
    return KIV_ERR_NONE;
}
kiv_err active_get(t_jwind *x, void *, long *c, atom **a) { return get_long_value(c, a, x->active); }
kiv_err active_set(t_jwind *x, void *, long c, atom *a) {
    if (c < 1 || !a) return KIV_ERR_GENERIC;
    // Any nonzero value is stored as 1.
    x->active = atom_getlong(a) != 0;
    return KIV_ERR_NONE;
}
// This attribute gives the owner, while the "getassoc" message gives the command target; the two
// differ once another target has been set.
kiv_err assoc_get(t_jwind *x, void *, long *c, atom **a) { return get_obj_value(c, a, x->owner); }
kiv_err commandtarget_get(t_jwind *x, void *, long *c, atom **a) { return get_obj_value(c, a, x->commandtarget); }

// An empty value, or one that is not an object, clears the target. The owner was attached during
// construction, so as a target it is neither attached nor detached here: detaching it would also
// end the notices about its title, its dirty state and its freeing.
kiv_err commandtarget_set(t_jwind *x, void *, long c, atom *a) {
    void *target = c > 0 && a && a->tag == atomtype_obj ? a->value.o : nullptr;
    if (x->commandtarget && x->commandtarget != x->owner && registered(x->commandtarget))
        object_detach_byptr(x, x->commandtarget);
    x->commandtarget = target;
    if (target && target != x->owner) object_attach_byptr(x, target);
    return KIV_ERR_NONE;
}

// ---- window attributes ---------------------------------------------------------------------------
#define WINDOW_OR_FAIL(x)      \
    KivTopLevelWindow *w = (x)->window; \
    if (!w) return KIV_ERR_GENERIC

// Both macros return from the accessor on failure and declare a name in it (w or on), so they must
// stand as statements of their own at its start and not under an unbraced if.
#define VALUE_OR_FAIL(c, a) \
    if ((c) < 1 || !(a)) return KIV_ERR_GENERIC; \
    bool on = atom_getlong(a) != 0

// Read from the style flags of the window and not from a stored field.
kiv_err hasgrow_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, (w->getDesktopWindowStyleFlags() & 0x10) ? 1 : 0);
}
kiv_err hasgrow_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    if (on != w->isResizable()) w->setResizable(on, false);  // never with a corner resizer
    return KIV_ERR_NONE;
}
// The masked bit is passed on as it is, so the answer is 8 or 0; test it for nonzero and not for
// 1.
kiv_err hastitlebar_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, w->getDesktopWindowStyleFlags() & 0x8);
}
// The window stores the opposite sense, so on becomes notitle 0. The native window is made again
// when the value really changes.
kiv_err hastitlebar_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    uint8_t notitle = on ? 0 : 1;
    if (notitle != w->notitle) {
        w->notitle = notitle;
        w->recreateNativeWindow();
    }
    // If another window is the active one it is brought to the front again, so that changing x
    // does not leave x above it. This happens even when the title bar stayed as it was.
    void *active = active_window();
    if (active && active != x && is_jwind(active)) jwind_bringtofront(static_cast<t_jwind *>(active));
    return KIV_ERR_NONE;
}

// The flag is a template argument, so each attribute gets its own plain function, as the attribute
// table needs, from one body.
template <uint8_t KivTopLevelWindow::*Field>
kiv_err flag_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, (w->*Field) ? 1 : 0);
}
// Unlike floating_set, this makes the native window again even if the flag already had the value,
// so setting the same value twice costs two rebuilds.
template <uint8_t KivTopLevelWindow::*Field>
kiv_err flag_set_recreate(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    w->*Field = on ? 1 : 0;
    w->recreateNativeWindow();
    return KIV_ERR_NONE;
}
kiv_err floating_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    // Compared as truth values, so a floating field holding any nonzero value equals on and no
    // rebuild follows.
    if ((w->floating != 0) != on) {
        w->floating = on ? 1 : 0;
        w->recreateNativeWindow();
    }
    return KIV_ERR_NONE;
}
// Full screen, zoomed and minimized are asked of the window each time; x keeps no copy that could
// go stale.
kiv_err fullscreen_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, w->isFullScreenState() ? 1 : 0);
}
kiv_err fullscreen_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    w->setFullScreenState(on);
    return KIV_ERR_NONE;
}
kiv_err zoomed_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, w->isMaximisedState() ? 1 : 0);
}
kiv_err zoomed_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    w->setMaximisedState(on);
    return KIV_ERR_NONE;
}
kiv_err minimized_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, w->isMinimisedState() ? 1 : 0);
}
kiv_err minimized_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    w->setMinimisedState(on);
    return KIV_ERR_NONE;
}
kiv_err size_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    if (atom_alloc_array(2, c, a, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setfloat(*a, w->getWidth());
    atom_setfloat(*a + 1, w->getHeight());
    return KIV_ERR_NONE;
}
// Keeps the position and needs two values. Each is rounded, so a width of 640.5 becomes 641.
kiv_err size_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    if (c < 2 || !a) return KIV_ERR_GENERIC;
    w->setBounds(w->getX(), w->getY(), int(round_coord(atom_getfloat(a))), int(round_coord(atom_getfloat(a + 1))));
    return KIV_ERR_NONE;
}
// The four values are left, top, width and height, not the right and bottom edges; rect_set
// expects the same order.
kiv_err rect_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    if (atom_alloc_array(4, c, a, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setfloat(*a, w->getX());
    atom_setfloat(*a + 1, w->getY());
    atom_setfloat(*a + 2, w->getWidth());
    atom_setfloat(*a + 3, w->getHeight());
    return KIV_ERR_NONE;
}
// Fewer than four values are refused before the window is touched; extra ones are ignored.
kiv_err rect_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    if (c < 4 || !a) return KIV_ERR_GENERIC;
    w->setBounds(int(round_coord(atom_getfloat(a))), int(round_coord(atom_getfloat(a + 1))),
                 int(round_coord(atom_getfloat(a + 2))), int(round_coord(atom_getfloat(a + 3))));
    return KIV_ERR_NONE;
}
// Next means the window below this one. At the bottom the getter fails instead of answering with a
// null object.
kiv_err next_get(t_jwind *x, void *, long *c, atom **a) {
    void *n = jwind_findwindowbelow(x);
    if (!n) return KIV_ERR_GENERIC;
    return get_obj_value(c, a, n);
}
// The counterpart of next_get: the window above, with an error when there is none.
kiv_err prev_get(t_jwind *x, void *, long *c, atom **a) {
    void *p = jwind_findwindowabove(x);
    if (!p) return KIV_ERR_GENERIC;
    return get_obj_value(c, a, p);
}
// Tells whether a menu bar is wanted. Whether the window has one at the moment is what
// "reallyhasmenu" answers, and the two can differ.
kiv_err hasmenu_get(t_jwind *x, void *, long *c, atom **a) { return get_long_value(c, a, x->wantsmenu); }
kiv_err hasmenu_set(t_jwind *x, void *, long c, atom *a) {
    WINDOW_OR_FAIL(x);
    VALUE_OR_FAIL(c, a);
    // Adds or removes the native bar when the window's present state differs from the request.
    // When they agree just the wish is recorded below.
    if (on != (w->nativemenubar != 0)) {
        if (on) {
            x->wantsmenu = 1;  // adding asks for it
            w->addNativeMenuBar();
        } else {
            w->removeNativeMenuBar();
        }
    }
    // On removal the wish is cleared here, after the bar has gone.
    x->wantsmenu = on ? 1 : 0;
    return KIV_ERR_NONE;
}
kiv_err reallyhasmenu_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, w->nativemenubar ? 1 : 0);
}
// Looks at the style flags, while the setter declared for this attribute changes the hud field and
// makes the native window again.
kiv_err ishud_get(t_jwind *x, void *, long *c, atom **a) {
    WINDOW_OR_FAIL(x);
    return get_long_value(c, a, (w->getDesktopWindowStyleFlags() & 0x2000) ? 1 : 0);
}

#undef WINDOW_OR_FAIL
#undef VALUE_OR_FAIL

// Given to "assoc", "next", "prev" and "reallyhasmenu", which have no setter, and to "filepath",
// which is forwarded to the owner.
constexpr long kReadOnly = 0x202;

// Three kinds stand side by side: those using fg and fs live in the owner, a few are fields of
// t_jwind, and the rest act on the native window. The member pointer in the reading function and
// in the rebuilding setter should name the same field.
void declare_attributes(class_record *c) {
    method fg = as_method(&fwd_get), fs = as_method(&fwd_set);
    add_attr(c, "refcount", "long", 0, as_method(&refcount_get), as_method(&refcount_set));
    add_attr(c, "active", "char", 0, as_method(&active_get), as_method(&active_set));
    add_attr(c, "hashorizscroll", "char", 0, fg, fs);
    add_attr(c, "hasvertscroll", "char", 0, fg, fs);
    add_attr(c, "hasgrow", "char", 0, as_method(&hasgrow_get), as_method(&hasgrow_set));
    add_attr(c, "hastitlebar", "char", 0, as_method(&hastitlebar_get), as_method(&hastitlebar_set));
    add_attr(c, "haszoom", "char", 0, as_method(&flag_get<&KivTopLevelWindow::haszoom>),
             as_method(&flag_set_recreate<&KivTopLevelWindow::haszoom>));
    add_attr(c, "hasminimize", "char", 0, as_method(&flag_get<&KivTopLevelWindow::hasminimize>),
             as_method(&flag_set_recreate<&KivTopLevelWindow::hasminimize>));
    add_attr(c, "hasclose", "char", 0, as_method(&flag_get<&KivTopLevelWindow::hasclose>),
             as_method(&flag_set_recreate<&KivTopLevelWindow::hasclose>));
    add_attr(c, "floating", "char", 0, as_method(&flag_get<&KivTopLevelWindow::floating>),
             as_method(&floating_set));
    add_attr(c, "fullscreen", "char", 0, as_method(&fullscreen_get), as_method(&fullscreen_set));
    add_attr(c, "zoomed", "char", 0, as_method(&zoomed_get), as_method(&zoomed_set));
    add_attr(c, "minimized", "char", 0, as_method(&minimized_get), as_method(&minimized_set));
    add_attr(c, "size", "float64", 0, as_method(&size_get), as_method(&size_set));
    add_attr(c, "rect", "float64", 0, as_method(&rect_get), as_method(&rect_set));
    add_attr(c, "visible", "char", 0, fg, fs);
    add_attr(c, "title", "symbol", 0, fg, fs);
    add_attr(c, "assoc", "object", kReadOnly, as_method(&assoc_get), nullptr);
    add_attr(c, "commandtarget", "object", 0, as_method(&commandtarget_get), as_method(&commandtarget_set));
    add_attr(c, "dirty", "char", 0, fg, fs);
    add_attr(c, "next", "object", kReadOnly, as_method(&next_get), nullptr);
    add_attr(c, "prev", "object", kReadOnly, as_method(&prev_get), nullptr);
    add_attr(c, "listwindow", "char", 0, fg, fs);
    add_attr(c, "filepath", "symbol", kReadOnly, fg, fs);
    add_attr(c, "hasmenu", "char", 0, as_method(&hasmenu_get), as_method(&hasmenu_set));
    add_attr(c, "reallyhasmenu", "char", kReadOnly, as_method(&reallyhasmenu_get), nullptr);
    add_attr(c, "ishud", "char", 0, as_method(&ishud_get),
             as_method(&flag_set_recreate<&KivTopLevelWindow::hud>));
}

// ---- construction and freeing ------------------------------------------------------------------
void repaint_task(t_jwind *x) {
    // Run by the queue element that m_repaint sets. The check is needed because a window object
    // can exist without its window.
    if (x->window) x->window->repaint();
}

// Expects one object atom, the owner, as packed by jwind_new; anything else gives null before
// memory is taken.
void *jwind_construct(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o) return nullptr;
    void *owner = argv[0].value.o;
    auto *x = static_cast<t_jwind *>(object_alloc(g_class));
    if (!x) return nullptr;
    // A unique name lets any number of window objects be registered in the same name space.
    object_register(gensym("nobox"), symbol_unique(), x);
    // The object comes from object_alloc and no C++ constructor runs, so the fields get their
    // start values by hand; a field added to t_jwind belongs in this list too.
    x->window = nullptr;
    x->owner = owner;
    // The owner is its own window's command target until the attribute says otherwise.
    x->commandtarget = owner;
    x->refcount = 0;
    for (symbol *&s : x->pendingflags) s = nullptr;
    for (atom &a : x->pendingrect) atom_setlong(&a, 0);
    x->pendingflagcount = 0;
    x->pendingrectkind = 0;
    x->wantsmenu = 1;
    x->active = 0;
    x->contentminwidth = x->contentminheight = x->contentmaxwidth = x->contentmaxheight = 0;
    x->repaintqelem = qelem_new(x, as_method(&repaint_task));
    // From here on the owner's changes and its freeing arrive in m_notify.
    object_attach_byptr(x, owner);

    // The owner's "windowrect" counts if all four numbers can be read. Otherwise no place is
    // passed to the window and the numbers in r go unused.
    double r[4] = {0, 0, 800, 600};
    bool has_rect = object_attr_get(owner, gensym("windowrect")) &&
                    object_attr_getdouble_array(owner, gensym("windowrect"), 4, r) == 4;
    // An owner whose first requests remove the menu bar gets a window built
    // without one (adding a native menu bar and taking it away costs the
    // window system several round trips).
    if (call(owner, "nomenupending")) x->wantsmenu = 0;
    // A rectangle at (0, 0) gives only the size: the window cascades.
    KivTopLevelWindow::FirstPlace place;
    place.bounds = {int(round_coord(r[0])), int(round_coord(r[1])), int(round_coord(r[2])), int(round_coord(r[3]))};
    // For example, a stored rectangle of 0, 0, 500, 300 keeps the cascaded position and takes just
    // the size 500 by 300. The test uses the values before rounding, so 0.2 counts as a real
    // position.
    place.keepCascade = r[0] == 0 && r[1] == 0;
    // Created after wantsmenu is settled, because the window receives x while it is being built.
    // The place is a local variable, so its address must not be kept beyond the constructor.
    x->window = new KivTopLevelWindow(x, owner, has_rect ? &place : nullptr);
    activation_check_start();
    return x;
}

// Undoes the construction in an order that matters: the pending repaint goes first so it cannot
// run on a dying object, then the global command target and the attachments, and the native window
// last.
void jwind_free(t_jwind *x) {
    if (x->repaintqelem) qelem_free(x->repaintqelem);
    x->repaintqelem = nullptr;
    // Without this the shell would go on sending commands to a freed object.
    if (jmenu_get_commandtarget() == x) state().cmdtarget = nullptr;
    // Mirrors commandtarget_set: a target that is the owner has no attachment of its own, and one
    // no longer registered is left alone.
    if (x->commandtarget && x->commandtarget != x->owner && registered(x->commandtarget))
        object_detach_byptr(x, x->commandtarget);
    if (x->owner && registered(x->owner)) object_detach_byptr(x, x->owner);
    delete x->window;
    x->window = nullptr;
}

// ---- messages --------------------------------------------------------------------------------------
void *m_scrollto(t_jwind *x, void *a, void *b) { return call(x->owner, "scrollto", a, b); }

// Handles two notices: the freeing of the owner or of the command target, and a changed attribute
// of the owner.
void *m_notify(t_jwind *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == gensym("free")) {
        if (sender == x->owner && x->owner) {
            // A target that is the owner dies with it, so it is cleared in the same step; the
            // window's own pointer to the owner must go too. The window itself stays open here.
            if (x->commandtarget == x->owner) x->commandtarget = nullptr;
            object_detach_byptr(x, x->owner);
            x->owner = nullptr;
            if (x->window) x->window->owner = nullptr;
        } else if (sender == x->commandtarget && x->commandtarget) {
            object_detach_byptr(x, x->commandtarget);
            x->commandtarget = nullptr;
        }
    } else if (msg == gensym("attr_modified") && sender == x->owner && data && x->window) {
        // For this notice data is the attribute object that changed. "dirty" and "title" live in
        // the owner, so this is how the window learns to redraw its mark or its title.
        symbol *name = attr_name(data);
        if (name == gensym("dirty")) x->window->updateEditedMark();
        else if (name == gensym("title")) x->window->updateTitle();
    }
    return nullptr;
}

long m_minimize(t_jwind *x, symbol *, long argc, atom *argv) {
    // Hidden and floating windows are not minimised, but the arguments are still handed to the
    // window menu index below.
    if (x->window && x->window->isVisible() && !x->window->floating) x->window->setMinimisedState(true);
    set_windowmenuindex(argc, argv);
    return 0;
}

long m_restore(t_jwind *x, symbol *, long argc, atom *argv) {
    if (x->window) x->window->setMinimisedState(false);
    set_windowmenuindex(argc, argv);
    return 0;
}

long m_zoomwindow(t_jwind *, symbol *, long, atom *) { return 0; }

long m_refresh(t_jwind *x, symbol *, long, atom *) {
    // The library passes this change on to the child components as well, so the whole content is
    // refreshed.
    if (x->window) x->window->sendLookAndFeelChange();
    return 0;
}

long m_selectwindow(t_jwind *x, symbol *, long, atom *) {
    jwind_bringtofront(x);
    return 0;
}

void *m_vis(t_jwind *x) {
    if (x->window) x->window->show();
    return nullptr;
}

void *m_updatecomponent(t_jwind *x) {
    if (!x->window || !x->owner) return nullptr;
    juce::Component *c = nullptr;
    // The owner writes its component into c. If it has no such method c stays null, and the window
    // is left with no content. The window does not own the component and does not resize to fit
    // it.
    call(x->owner, "getcomponent", &c);
    x->window->setContentNonOwned(c, false);
    return nullptr;
}

void *m_invis(t_jwind *x) {
    if (x->window) x->window->hide();
    return nullptr;
}

// Answers -1 for success and 0 when the window or the array is missing; r must have room for four
// doubles.
long m_getrect(t_jwind *x, double *r) {
    if (!x->window || !r) return 0;
    juce::Rectangle<int> b = x->window->getBounds();
    r[0] = b.getX();
    r[1] = b.getY();
    r[2] = b.getWidth();
    r[3] = b.getHeight();
    return -1;
}

// Takes left, top, width and height as m_getrect writes them, and rounds each to a whole pixel.
long m_setrect(t_jwind *x, double *r) {
    if (!x->window || !r) return 0;
    x->window->setBounds(int(round_coord(r[0])), int(round_coord(r[1])), int(round_coord(r[2])),
                         int(round_coord(r[3])));
    return -1;
}

// Also bound to the message "imbed".
void *m_retain(t_jwind *x) {
    x->refcount++;
    return nullptr;
}
// Lowers the count and nothing more; reaching zero does not free the object here.
void *m_release(t_jwind *x) {
    x->refcount--;
    return nullptr;
}

// The command is offered when the owner has a file path that is not empty.
long m_externaleditor_enabled(t_jwind *x) { return sym_attr(x->owner, "filepath") ? 1 : 0; }

// The owner's file: its folder's path id and leaf name.
bool owner_file(t_jwind *x, short *path, char *leaf) {
    symbol *fp = sym_attr(x->owner, "filepath");
    if (!fp) return false;
    *path = 0;
    // Cleared first so that leaf is a valid empty string whatever happens next. A folder id of 0
    // counts as a failure even if the call reports success.
    leaf[0] = 0;
    if (path_frompathname(fp->name, path, leaf) != 0 || !*path) return false;
    return true;
}

// Creates a workspace object for this one request and frees it afterwards. If the class is absent,
// the owner is gone or it has no file, nothing happens.
void workspace_send(t_jwind *x, bool reveal) {
    class_record *c = class_findbyname(gensym("nobox"), gensym("workspace"));
    if (!c || !x->owner) return;
    short path = 0;
    char leaf[2048];
    if (!owner_file(x, &path, leaf)) return;
    void *ws = object_new_typed(gensym("nobox"), gensym("workspace"), 0, nullptr);
    if (!ws) return;
    // The folder and file are handed over as values; the workspace opens
    // them with an argument vector (no shell), existing files only.
    if (reveal) {
        // object_method takes pointer-sized arguments, so the folder id travels as a number inside
        // a pointer and is not an address.
        object_method(ws, gensym("revealinfinder"), reinterpret_cast<void *>(intptr_t(path)), gensym(leaf));
    } else {
        // Stays null when the application object or its "externaleditor" attribute is missing, and
        // is then passed on as null.
        symbol *editor = nullptr;
        if (void *k = kivobj())
            if (object_attr_get(k, gensym("externaleditor"))) editor = object_attr_getsym(k, gensym("externaleditor"));
        object_method(ws, gensym("open"), reinterpret_cast<void *>(intptr_t(path)), gensym(leaf), editor);
    }
    object_free(ws);
}

void *m_showinfinder(t_jwind *x) {
    workspace_send(x, true);
    return nullptr;
}
void *m_openexternaleditor(t_jwind *x) {
    workspace_send(x, false);
    return nullptr;
}

long m_fullscreen(t_jwind *x, void *, long on) {
    if (x->window) x->window->setFullScreenState(on != 0);
    return 0;
}

// The command target and not the owner, so it is null after the target has been cleared or freed.
void *m_getassoc(t_jwind *x) { return x->commandtarget; }
void *m_getowner(t_jwind *x) { return x->owner; }
void *m_getwind(t_jwind *x) { return x; }
void *m_getsyswind(t_jwind *x) {
    // A window that is not on the desktop has no peer, and the answer is then null.
    if (!x->window) return nullptr;
    auto *peer = x->window->getPeer();
    return peer ? peer->getNativeHandle() : nullptr;
}
void *m_getcomponentpeer(t_jwind *x, juce::ComponentPeer **out) {
    // Null is written when there is no window or no peer, so the caller's variable is set whenever
    // out is given.
    if (out) *out = x->window ? x->window->getPeer() : nullptr;
    return nullptr;
}
void *m_getcomponent(t_jwind *x, juce::Component **out) {
    if (out) *out = x->window;
    return nullptr;
}
void *m_repaint(t_jwind *x) {
    // Sets the queue element instead of painting now; repaint_task does the work later.
    if (x->repaintqelem) qelem_set(x->repaintqelem);
    return nullptr;
}
void *m_screentocanvas(t_jwind *x, long sx, long sy, double *cx, double *cy) {
    if (!x->window) return nullptr;
    // A null source component means that the point is in screen coordinates; the result is
    // relative to the window's top left corner.
    juce::Point<int> p = x->window->getLocalPoint(nullptr, juce::Point<int>(int(sx), int(sy)));
    if (cx) *cx = p.x;
    if (cy) *cy = p.y;
    return nullptr;
}
void *m_canvastoscreen(t_jwind *x, double cx, double cy, long *sx, long *sy) {
    if (!x->window) return nullptr;
    // Rounds before converting, so 10.5 becomes 11. Without a window the outputs keep their old
    // values, and either output may be null.
    juce::Point<int> p =
        x->window->localPointToGlobal(juce::Point<int>(int(round_coord(cx)), int(round_coord(cy))));
    if (sx) *sx = p.x;
    if (sy) *sy = p.y;
    return nullptr;
}
void *m_moveifoffdisplay(t_jwind *x) {
    if (x->window) x->window->moveIfOffDisplay();
    return nullptr;
}
// The fixed answer for both "focusonvis" and "paintsbackground".
long m_true(t_jwind *) { return 1; }
void *m_topmost(t_jwind *x, void *, long on) {
    if (x->window) {
        os::window_settopmost(x->window, on != 0);
        // A floating window stays on top even when this is switched off: with on 0 and floating 1
        // the argument is still true.
        x->window->setOnTop(on != 0 || x->window->floating);
    }
    return nullptr;
}
void *m_bringtofront(t_jwind *x) {
    jwind_bringtofront(x);
    return nullptr;
}
// A yes is the bit 0x80 itself, not 1, so callers should test for nonzero.
long m_canclose(t_jwind *x) { return x->window && (x->window->getDesktopWindowStyleFlags() & 0x80) ? 0x80 : 0; }
// The command target comes first; if it does not answer, the application object is asked to show
// its own browser.
void *m_reference(t_jwind *x) {
    if (answers(x->commandtarget, "reference")) return call(x->commandtarget, "reference");
    if (void *k = kivobj()) typedmess(k, gensym("showunibrowser"), 0, nullptr);
    return nullptr;
}
long m_reference_enable(t_jwind *x) {
    // A target that has this message decides for itself; otherwise the command is enabled,
    // matching the fallback in m_reference.
    if (answers(x->commandtarget, "reference_enable"))
        return long(reinterpret_cast<intptr_t>(call(x->commandtarget, "reference_enable", gensym("reference"))));
    return 1;
}

// The application's focus-change listener tells every window object
// "processactive": the window layer looks at the application's state at once
// (the stand-in reports a change only once, so owners hear it once).
long m_processactive(t_jwind *, symbol *, long, atom *) {
    activation_check_now();
    return 0;
}

}  // namespace

// The order of the tests matters, since the class is read after the pointer has proved valid. The
// class must match exactly.
bool is_jwind(void *x) { return x && g_class && object_is_valid(x) && object_class(x) == g_class; }

// Makes sure the class exists, then passes the owner as the single argument to jwind_construct. A
// null owner gives null.
t_jwind *jwind_new(void *owner) {
    jwind_classinit();
    if (!owner) return nullptr;
    atom a;
    atom_setobj(&a, owner);
    return static_cast<t_jwind *>(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &a));
}

void jwind_bringtofront(t_jwind *x) {
    if (!x || !x->window) return;
    // True also takes the keyboard focus, which is the difference from jwind_raise.
    x->window->toFront(true);
    x->window->raiseOnServer();
    os::window_tofront(x->window);
}

// Lifts the window in the stacking order without giving it the keyboard focus.
void jwind_raise(t_jwind *x) {
    if (!x || !x->window) return;
    x->window->toFront(false);
    x->window->raiseOnServer();
}

// Puts the counter and the window layer's shared state back to their start; window objects that
// exist are not freed here.
void jwind_reset_for_tests() {
    g_untitled = 1;
    KivTopLevelWindow::resetForTests();
    quitrule_reset();
}

}  // namespace kiv::shell

using namespace kiv::shell;
using namespace kiv::shell::win;
using kiv::as_method;

extern "C" {

KIV_API void jwind_classinit(void) {
    // Later calls return at once. If class_new fails g_class stays null, so the next call tries
    // again.
    if (g_class) return;
    class_record *c = class_new("jwind", as_method(&jwind_construct), as_method(&jwind_free), long(sizeof(t_jwind)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_obexoffset_set(c, long(offsetof(t_jwind, obex)));
    declare_attributes(c);
    // The kind must match the handler's signature: "gimme" handlers take a symbol, a count and
    // atoms, while "cant" handlers take C arguments of their own, such as the double array of
    // m_getrect. Binding one with the wrong helper would make it read the wrong arguments.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    auto gimme = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_gimme, 0); };
    cant(as_method(&m_scrollto), "scrollto");
    cant(as_method(&m_notify), "notify");
    gimme(as_method(&m_close), "close");
    gimme(as_method(&m_minimize), "minimize");
    gimme(as_method(&m_restore), "restore");
    gimme(as_method(&m_zoomwindow), "zoomwindow");
    gimme(as_method(&m_refresh), "refresh");
    gimme(as_method(&m_selectwindow), "selectwindow");
    cant(as_method(&m_vis), "vis");
    cant(as_method(&m_updatecomponent), "updatecomponent");
    cant(as_method(&m_invis), "invis");
    cant(as_method(&m_getrect), "getrect");
    cant(as_method(&m_setrect), "setrect");
    cant(as_method(&m_retain), "imbed");
    cant(as_method(&m_retain), "retain");
    cant(as_method(&m_release), "release");
    cant(as_method(&m_externaleditor_enabled), "externaleditor_enabled");
    cant(as_method(&m_showinfinder), "showinfinder");
    cant(as_method(&m_openexternaleditor), "openexternaleditor");
    cant(as_method(&jwind_save), "save");
    cant(as_method(&jwind_saveas), "saveas");
    cant(as_method(&m_savewindow), "savewindow");
    cant(as_method(&m_window), "window");
    cant(as_method(&m_fullscreen), "fullscreen");
    cant(as_method(&m_getassoc), "getassoc");
    cant(as_method(&m_getowner), "getowner");
    cant(as_method(&m_getwind), "getwind");
    cant(as_method(&m_getsyswind), "getsyswind");
    cant(as_method(&m_getcomponentpeer), "getcomponentpeer");
    cant(as_method(&m_getcomponent), "getcomponent");
    cant(as_method(&m_repaint), "repaint");
    cant(as_method(&m_screentocanvas), "screentocanvas");
    cant(as_method(&m_canvastoscreen), "canvastoscreen");
    cant(as_method(&m_moveifoffdisplay), "moveifoffdisplay");
    cant(as_method(&m_true), "focusonvis");
    cant(as_method(&m_true), "paintsbackground");
    cant(as_method(&m_topmost), "topmost");
    cant(as_method(&m_closeall), "closeall");
    cant(as_method(&m_withnativehandle), "withnativehandle");
    cant(as_method(&m_iterate), "iterate");
    cant(as_method(&m_movetomainscreen), "movetomainscreen");
    cant(as_method(&m_bringtofront), "bringtofront");
    cant(as_method(&m_sendtoback), "sendtoback");
    cant(as_method(&m_sendbehind), "sendbehind");
    cant(as_method(&m_canclose), "canclose");
    // Adds further messages to the class, so it runs before the class is registered below.
    windowmessages_register(c);
    gimme(as_method(&m_sendwindowtoback), "sendwindowtoback");
    gimme(as_method(&m_previouswindow), "previouswindow");
    gimme(as_method(&m_nextwindow), "nextwindow");
    cant(as_method(&m_reference), "reference");
    cant(as_method(&m_reference_enable), "reference_enable");
    gimme(as_method(&m_processactive), "processactive");
    class_register(gensym("nobox"), c);
    // Stored once the class is complete; jwind_construct allocates from it, so no window object
    // can be made earlier.
    g_class = c;
    // Publishes the function through a symbol, so that other code can reach it by name without
    // linking to it.
    gensym("jwind_setdisablequitonlastwindowclosed")->thing =
        reinterpret_cast<void *>(&jwind_setdisablequitonlastwindowclosed);
    livewind_classinit();
    window_hooks_install();
}

// Gives "Untitled1", then "Untitled2" and so on. A number is used up by each call, even if the
// window that asked for it is never shown, and it is not handed out again until the test reset.
KIV_API symbol *jwind_nextuntitled(void) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%u", "Untitled", g_untitled);
    g_untitled++;
    return gensym(text);
}

KIV_API long jwind_canfullscreen(void) { return 1; }

}  // extern "C"
