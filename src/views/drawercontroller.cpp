// The sidebar drawer controller. See drawercontroller.h.
#include "views/drawercontroller.h"

#include <cstring>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kernel/kernel.h"
#include "kiv/attrstate.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"

namespace kiv {
namespace {

// Apart from `inspector`, the view pointers are guarded by notices: the controller attaches itself
// to the view it stores, and controller_notify empties the slot when that view sends `free`. A new
// slot has to be added to controller_new, controller_free and controller_notify alike.
struct DrawerController {
    object_header header;
    void *view;
    void *consoleView;
    void *inspector;  // not owned
    void *referenceView;
    void *mappingsView;
    void *searchView;
    void *snapshotsView;
    void *lessonsView;
    void *activeview;
    // A name only, kept apart from `activeview`: the openers change it without touching that
    // pointer, which is set through set_activeview.
    symbol *activeviewname;
};

// Null until drawercontroller_class has registered everything. It serves there as the done-once
// flag, and controller_new allocates from it.
class_record *g_class = nullptr;
// Shared by all controllers: the width answered for a view whose own `drawerwidth` is 0. The
// preference and set_drawerwidth both write it.
long g_default_width = 300;
char g_newpatchershowsdrawer = 0;
char g_helppatchershowsdrawer = 0;

symbol *S(const char *s) { return gensym(s); }
DrawerController *D(void *x) { return static_cast<DrawerController *>(x); }

// get_tabs answers the names in this order. drawercontroller_tabclicked compares against the same
// words, so a name changed here must change there too; a tab it does not know opens nothing.
const char *const kTabs[] = {"Inspector", "Reference", "Kiv", "Lessons", "Snapshots", "Mappings", "Search"};

// Turns a pointer to an object that is gone into null, so that callers need one test for both
// cases.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

void *view_patcher(DrawerController *d) {
    return valid(d->view) ? object_attr_getobj(d->view, S("patcher")) : nullptr;
}

// The patcher's associated owner (its `getassoc` answer), or null.
void *patcher_owner(DrawerController *d) {
    // The message is sent only to a patcher that has the method. The owner comes back through
    // `out`, which stays null when the method sets nothing.
    void *p = view_patcher(d);
    if (!valid(p) || !zgetfn(p, S("getassoc"))) return nullptr;
    void *out = nullptr;
    object_method(p, S("getassoc"), &out);
    return valid(out);
}

// The view of the tab the patcher window shows now (the view itself without tabs).
void *current_tab_view(DrawerController *d) {
    if (!valid(d->view)) return nullptr;
    void *tab = nullptr;
    if (zgetfn(d->view, S("currenttabpatcherview"))) object_method(d->view, S("currenttabpatcherview"), &tab);
    return valid(tab) ? tab : d->view;
}

void set_activeview(DrawerController *d, void *v) {
    // An object that is gone counts as null here, so setting one clears the slot.
    v = valid(v);
    if (v == d->activeview) return;
    if (valid(d->activeview)) object_detach_byptr(d, d->activeview);
    d->activeview = v;
    if (v) object_attach_byptr_register(d, v, S("nobox"));
}

void open_drawer_with(DrawerController *d, void *tabview) {
    // A view without this method, or one already freed, leaves the drawer as it is. `tabview` is
    // passed on as it comes and may be null, for example from the console opener when no maker is
    // set.
    if (valid(d->view) && zgetfn(d->view, S("opendrawerwithpatcherview")))
        object_method(d->view, S("opendrawerwithpatcherview"), tabview);
}

void *controller_new(void *view) {
    // Needs g_class, so drawercontroller_class has to have run; drawercontroller_new sees to that.
    auto *d = static_cast<DrawerController *>(object_alloc(g_class));
    if (!d) return nullptr;
    d->view = view;
    // The openers read a null slot as "not made yet", so these must be null before the first tab
    // is opened.
    d->consoleView = d->inspector = d->referenceView = d->mappingsView = d->searchView = d->activeview = nullptr;
    d->snapshotsView = nullptr;
    d->lessonsView = nullptr;
    d->activeviewname = S("");
    if (valid(view)) object_attach_byptr_register(d, view, S("nobox"));
    return d;
}

// Takes the slot by reference and empties it in every case, so a second call does nothing. A view
// without a `close` method is just forgotten.
void close_view(void *&v) {
    if (valid(v) && zgetfn(v, S("close"))) object_method(v, S("close"));
    v = nullptr;
}

void controller_free(DrawerController *d) {
    // The notices of the active and host views are cut before any tab view is closed. `inspector`
    // is left alone, as it is not owned.
    if (valid(d->activeview)) object_detach_byptr(d, d->activeview);
    d->activeview = nullptr;
    if (valid(d->view)) object_detach_byptr(d, d->view);
    close_view(d->consoleView);
    close_view(d->referenceView);
    close_view(d->mappingsView);
    close_view(d->searchView);
    // The snapshots sidebar goes with its host view (it hears the view's `free`).
    if (valid(d->snapshotsView)) object_detach_byptr(d, d->snapshotsView);
    d->snapshotsView = nullptr;
    if (valid(d->lessonsView)) object_detach_byptr(d, d->lessonsView);
    d->lessonsView = nullptr;
}

void controller_notify(DrawerController *d, symbol *, symbol *msg, void *sender, void *) {
    static symbol *const freed = S("free");  // every notice of the views comes here: looked up once
    // Symbols are compared by pointer, which relies on gensym answering the same symbol for the
    // same text.
    if (msg != freed) return;
    // One view can sit in several slots, such as an active view that is also the reference view,
    // so the tests all run instead of stopping at the first match.
    if (sender && sender == d->activeview) d->activeview = nullptr;
    if (sender && sender == d->view) d->view = nullptr;
    // A tab view that goes by itself is made again when its tab is opened.
    for (void **slot : {&d->consoleView, &d->referenceView, &d->mappingsView, &d->searchView, &d->snapshotsView,
                         &d->lessonsView})
        if (*slot == sender) *slot = nullptr;
}

kiv_err get_tabs(DrawerController *d, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    // An owner may name its own tabs; if it has no `drawertabs`, or reading them fails, the
    // built-in list is answered.
    if (void *owner = patcher_owner(d)) {
        if (object_attr_get(owner, S("drawertabs")) &&
            object_attr_getvalueof(owner, S("drawertabs"), ac, av) == KIV_ERR_NONE)
            return KIV_ERR_NONE;
    }
    const long n = long(sizeof kTabs / sizeof kTabs[0]);
    if (!*av || *ac < n) {
        // A caller's array must hold all seven names; a smaller one is replaced.
        if (*av && *ac < n) *av = nullptr;
        *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * n));
        if (!*av) return KIV_ERR_OUT_OF_MEMORY;
    }
    *ac = n;
    for (long i = 0; i < n; i++) atom_setsym(&(*av)[i], S(kTabs[i]));
    return KIV_ERR_NONE;
}

long view_own_width(DrawerController *d) {
    return valid(d->view) ? long(object_attr_getlong(d->view, S("drawerwidth"))) : 0;
}

kiv_err get_drawerwidth(DrawerController *d, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    long own = view_own_width(d);
    // With an own width of 420 the answer is 420; with 0 it is the shared default, 300 at the
    // start.
    atom_setlong(&(*av)[0], own ? own : g_default_width);
    return KIV_ERR_NONE;
}

kiv_err set_drawerwidth(DrawerController *d, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // A view with a width of its own blocks the write: the call still answers success but leaves
    // the default that the other views share as it was.
    if (view_own_width(d) == 0) g_default_width = long(atom_getlong(&av[0]));
    return KIV_ERR_NONE;
}

kiv_err get_activeview(DrawerController *d, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setobj(&(*av)[0], d->activeview);
    return KIV_ERR_NONE;
}

kiv_err set_activeview_attr(DrawerController *d, void *, long ac, atom *av) {
    set_activeview(d, ac > 0 && av && atom_gettype(&av[0]) == atomtype_obj ? atom_getobj(&av[0]) : nullptr);
    return KIV_ERR_NONE;
}

kiv_err pref_width_get(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], g_default_width);
    return KIV_ERR_NONE;
}

kiv_err pref_width_set(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    g_default_width = long(atom_getlong(&av[0]));
    return KIV_ERR_NONE;
}

// The patcher's file name without a patcher document's suffix.
std::string subject_name_for_patcher(void *patcher) {
    symbol *fn = valid(patcher) ? object_attr_getsym(patcher, S("filename")) : nullptr;
    // A missing patcher or name gives an empty string, which keeps drawercontroller_openreference
    // from remaking a view it already has.
    std::string name = fn && fn->name ? std::string(fn->name).substr(0, 511) : std::string();
    static const char *const kSuffixes[] = {".kivpat", ".kivhelp", ".kivref", ".json", ".kivb", ".txt"};
    for (const char *suffix : kSuffixes) {
        size_t n = std::strlen(suffix);
        // The name must be longer than the suffix, so a file called just ".json" keeps its name.
        // The search ends at the first match and one suffix goes: "noise.kivhelp" has 13
        // characters, loses 8 and becomes "noise".
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    return name;
}

}  // namespace

DrawerSeams &drawer_seams() {
    static DrawerSeams s;
    return s;
}

long drawer_default_width() { return g_default_width; }
void drawer_set_default_width(long w) { g_default_width = w; }

class_record *drawercontroller_class() {
    // A second call ends here, so neither the class nor the preferences are registered twice.
    if (g_class) return g_class;
    class_record *c = class_new("drawercontroller", as_method(&controller_new), as_method(&controller_free),
                                long(sizeof(DrawerController)), nullptr, atomtype_cant, 0);
    class_addmethod(c, as_method(&controller_notify), "notify", atomtype_cant, 0);
    class_addattr(c, attribute_new("activeview", S("object"), 0, as_method(&get_activeview),
                                   as_method(&set_activeview_attr)));
    class_addattr(c, attr_offset_new("activeviewname", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(DrawerController, activeviewname))));
    class_addattr(c, attribute_new("tabs", S("symbol"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&get_tabs), nullptr));
    class_addattr(c, attribute_new("drawerwidth", S("long"), 0, as_method(&get_drawerwidth),
                                   as_method(&set_drawerwidth)));
    class_register(S("nobox"), c);
    g_class = c;
    // The sidebar preferences (flag 1: not shown in the preferences window).
    preferences_defineoption("newpatchershowsdrawer", "New Patcher Shows Sidebar", "Interface",
                             &g_newpatchershowsdrawer, nullptr, 1);
    preferences_defineoption("helppatchershowsdrawer", "Help Patcher Shows Sidebar", "Interface",
                             &g_helppatchershowsdrawer, nullptr, 1);
    preferences_define("drawerwidth", "long", "Patcher Drawer Width", nullptr, "Drawer", 0, as_method(&pref_width_get),
                       as_method(&pref_width_set), 1);
    return c;
}

void *drawercontroller_new(void *view) {
    if (!drawercontroller_class()) return nullptr;
    return controller_new(view);
}

symbol *drawercontroller_defaulttabname(void *controller) {
    DrawerController *d = D(controller);
    if (!d || !valid(d->view)) return S("Kiv");
    method fn = nullptr;
    // Having the method is not enough: the view must also report the command as enabled at this
    // moment.
    if (object_getenabler(d->view, S("dialog"), &fn) == KIV_ERR_NONE && fn &&
        object_commandenabled(d->view, S("dialog")))
        return S("Inspector");
    return S("Kiv");
}

void drawercontroller_openreference(void *controller) {
    DrawerController *d = D(controller);
    if (!d) return;
    d->activeviewname = S("Reference");
    void *tabview = current_tab_view(d);
    void *subject = nullptr;
    std::string name;
    if (tabview) {
        long ac = 0;
        atom *av = nullptr;
        // The array handed back is freed below. Only its first entry counts when several boxes are
        // selected.
        if (object_attr_getvalueof(tabview, S("selectedboxes"), &ac, &av) == KIV_ERR_NONE && ac > 0 &&
            atom_gettype(&av[0]) == atomtype_obj) {
            subject = atom_getobj(&av[0]);
            if (valid(subject) && zgetfn(subject, S("getobject"))) {
                // Where the box holds an inner object, the reference page is asked of that object,
                // otherwise of the box itself.
                if (void *inner = object_method(subject, S("getobject"))) subject = inner;
            }
        }
        if (av) sysmem_freeptr(av);
    }
    // With a selection the name stays empty, so from here on a non-empty name means that nothing
    // is selected.
    if (!subject) name = subject_name_for_patcher(view_patcher(d));
    // Together with the test inside, this remakes the view when there is none yet, or when nothing
    // is selected and the patcher has a file name. With a view present and a subject selected, or
    // with neither subject nor name, the present view is shown again.
    if (!name.empty() || !d->referenceView || subject) {
        if (!(subject && d->referenceView && name.empty())) {
            // The old view is closed before its slot gets the new one; otherwise nothing here
            // would hold it any more.
            close_view(d->referenceView);
            symbol *page = nullptr;
            if (subject) {
                if (!valid(subject)) {
                    object_error(nullptr, "zgetfn (%s): corrupt object", "refpagename");
                } else if (zgetfn(subject, S("refpagename"))) {
                    char buf[512] = "";
                    object_method(subject, S("refpagename"), buf);
                    buf[sizeof buf - 1] = 0;
                    if (buf[0]) page = S(buf);
                }
            }
            atom a[3];
            atom_setsym(&a[0], S(name.c_str()));
            atom_setsym(&a[1], page ? page : S(""));
            atom_setobj(&a[2], d->view);
            void *w = object_new_typed(S("nobox"), S("refbarwindow"), 3, a);
            if (w) {
                // What the drawer shows is the patcher view that the new window makes, not the
                // window itself. The slot stays null if either step fails.
                d->referenceView = object_method(w, S("makepatcherview"), reinterpret_cast<void *>(1));
                if (d->referenceView) object_attach_byptr_register(d, d->referenceView, S("nobox"));
            }
        }
    }
    if (d->referenceView)
        open_drawer_with(d, d->referenceView);
    else if (valid(d->view) && zgetfn(d->view, S("deactivatedrawerview")))
        object_method(d->view, S("deactivatedrawerview"), d->view);
}

void drawercontroller_openconsole(void *controller) {
    DrawerController *d = D(controller);
    if (!d) return;
    // Made at the first opening and kept. After the view's own `free` notice the slot is null, and
    // the next opening makes another.
    if (!d->consoleView && drawer_seams().console_view) {
        d->consoleView = drawer_seams().console_view(d->view);
        if (valid(d->consoleView)) object_attach_byptr_register(d, d->consoleView, S("nobox"));
    }
    // Set even if no view could be made, unlike the mappings opener, which then leaves the name as
    // it was.
    d->activeviewname = S("Kiv");
    open_drawer_with(d, d->consoleView);
}

void drawercontroller_openmappings(void *controller) {
    DrawerController *d = D(controller);
    if (!d) return;
    if (!d->mappingsView && drawer_seams().mappings_view) {
        void *tab = current_tab_view(d);
        void *p = tab ? object_attr_getobj(tab, S("patcher")) : nullptr;
        // The maker wants the outermost patcher: from a tab on a nested patcher the top one is
        // passed, or the tab's own patcher when no valid top is found.
        void *top = valid(p) ? jpatcher_get_toppatcher(p) : nullptr;
        d->mappingsView = drawer_seams().mappings_view(valid(top) ? top : p);
        if (valid(d->mappingsView)) object_attach_byptr_register(d, d->mappingsView, S("nobox"));
    }
    // Comes before the name is set, so that a failed opening leaves the name and the drawer as
    // they were.
    if (!d->mappingsView) return;
    d->activeviewname = S("Mappings");
    open_drawer_with(d, d->mappingsView);
}

void drawercontroller_opensearch(void *controller) {
    DrawerController *d = D(controller);
    if (!d) return;
    d->activeviewname = S("Search");
    if (!d->searchView && drawer_seams().search_view) {
        d->searchView = drawer_seams().search_view(d->view);
        if (valid(d->searchView)) object_attach_byptr_register(d, d->searchView, S("nobox"));
    }
    open_drawer_with(d, d->searchView);
}

void drawercontroller_openlessons(void *controller) {
    DrawerController *d = D(controller);
    if (!d) return;
    // A patcher that runs a lesson shows its lesson window; others the browser
    // (nothing changes while no browser can be made).
    void *lessonview = nullptr;
    if (void *p = view_patcher(d)) object_obex_lookup(p, S("##lessonview##"), &lessonview);
    // A stored lesson window that is gone counts as none.
    if (!valid(lessonview)) {
        if (!valid(d->lessonsView) && drawer_seams().lessons_view) {
            d->lessonsView = drawer_seams().lessons_view(d->view);
            if (valid(d->lessonsView)) object_attach_byptr_register(d, d->lessonsView, S("nobox"));
        }
        lessonview = valid(d->lessonsView);
    }
    if (!lessonview) return;
    d->activeviewname = S("Lessons");
    open_drawer_with(d, lessonview);
}

void drawercontroller_tabclicked(void *controller, symbol *tab) {
    DrawerController *d = D(controller);
    if (!d || !tab) return;
    if (void *owner = patcher_owner(d)) {
        // Set before the owner is asked, so that the owner's method already finds the new name in
        // the controller.
        d->activeviewname = tab;
        int handled = 0;
        if (zgetfn(owner, S("drawertabclicked"))) object_method(owner, S("drawertabclicked"), d->view, tab, &handled);
        // Zero, also when the owner has no such method, lets the built-in handling below go on.
        if (handled) return;
    }
    if (tab == S("Inspector")) {
        d->activeviewname = S("Inspector");
        // Nothing is put into the drawer here: the maker does its own showing, and its answer is
        // just remembered.
        if (drawer_seams().inspector) d->inspector = drawer_seams().inspector(current_tab_view(d));
    } else if (tab == S("Reference")) {
        drawercontroller_openreference(d);
    } else if (tab == S("Kiv")) {
        drawercontroller_openconsole(d);
    } else if (tab == S("Lessons")) {
        drawercontroller_openlessons(d);
    } else if (tab == S("Snapshots") && drawer_seams().snapshots_view) {
        d->activeviewname = S("Snapshots");
        if (!valid(d->snapshotsView)) {
            d->snapshotsView = drawer_seams().snapshots_view(current_tab_view(d));
            if (valid(d->snapshotsView)) object_attach_byptr_register(d, d->snapshotsView, S("nobox"));
        } else if (void *owner = object_attr_getobj(d->snapshotsView, S("owner")); valid(owner)) {
            // Shown again: it lists what the window's selection shows now.
            if (zgetfn(owner, S("choosetarget"))) object_method(owner, S("choosetarget"));
        }
        if (valid(d->snapshotsView)) open_drawer_with(d, d->snapshotsView);
    }
}

}  // namespace kiv
