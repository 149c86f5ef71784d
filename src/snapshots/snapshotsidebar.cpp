// The snapshots sidebar. See snapshotsidebar.h.
//
// The window object owns a small patcher holding one `snapshotlistview` box;
// its target is the object of the one selected box of the host view that can
// snapshot, else (with the shared switch on) the host view's patcher. Edits
// it sends run inside a user-interface event context of variant 772 for the
// target, so the target's list records them as undo steps.
#include "snapshots/snapshotsidebar.h"

#include <cstdio>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "kiv/themes.h"
#include "snapshots/snapshotlistview.h"
#include "views/drawercontroller.h"

namespace kiv::snapshots {
namespace {

symbol *S(const char *t) { return gensym(t); }
// P and L carry a long through the pointer-sized arguments and results of object_method; P(3)
// comes back as 3 from L.
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long L(void *p) { return long(reinterpret_cast<intptr_t>(p)); }
// Turns both a null pointer and one that fails object_is_valid into null, so a caller needs a
// single test before using a kept pointer whose object may have gone.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// The object's own state. A null hostview means the sidebar stands in a window of its own;
// otherwise hostview is the view whose drawer shows it and hostwindow is that view's holder.
// targetview is the patcher view being followed and may be the same object as hostview, in which
// case the two share one attachment that must be released once. The header has to stay the first
// member, since the kernel treats the struct as an object.
struct t_snapshotwindow {
    object_header header;
    void *patcher;
    void *patcherview;
    void *listview;
    void *hostview;
    void *hostwindow;
    void *targetview;
    void *app;
    void *target;
    // Set between the target view's startdrag and enddrag; selection changes in that time are
    // ignored and the target is chosen once at the end.
    char drag;
    // Set at the start of window_free, so a free notification that arrives during teardown doesn't
    // free this object a second time.
    char freeing;
    char ownsview;  // the sidebar view was made here (not the view of the sidebar's own window)
};

class_record *g_class = nullptr;
char g_patchersnapshots = 1;  // shared by every sidebar

void *listview(t_snapshotwindow *x) { return valid(x->listview); }
// Gives -1 when there is no list box, the same value as for no selection, so commands can refuse
// both cases with one test for a negative index.
long selected(t_snapshotwindow *x) {
    void *lv = listview(x);
    return lv ? long(object_attr_getlong(lv, S("selectedsnapshot"))) : -1;
}

// Keeps begin and end paired around f, which runs at once. Taking, adding and deleting a snapshot
// go through here; restoring, exporting and the embed switch don't.
template <class F>
void in_context(t_snapshotwindow *x, F &&f) {
    eventcontext_begin(eventkind_ui, 772, 0, x->target);
    f();
    eventcontext_end();
}

// Builds the argument list with the numbers first and the name, if there is one, last: {3} with
// the name "a" is sent as the two atoms 3 and a. An empty list sends the message without
// arguments.
void send(void *target, const char *msg, std::initializer_list<long> longs, symbol *name = nullptr) {
    std::vector<atom> av;
    for (long v : longs) {
        atom a;
        atom_setlong(&a, v);
        av.push_back(a);
    }
    if (name) {
        atom a;
        atom_setsym(&a, name);
        av.push_back(a);
    }
    atom rv;
    object_method_typed(target, S(msg), long(av.size()), av.data(), &rv);
}

// Picks the name in order: "patcher" for a patcher, then what the target's helpname method writes,
// then its class name. Without a valid target the title has no name in it.
void set_title(t_snapshotwindow *x) {
    char title[300];
    if (!valid(x->target)) {
        sprintf_tr(title, "snapshots");
    } else {
        std::string name;
        symbol *cls = object_classname(x->target);
        if (cls == S("jpatcher"))
            name = "patcher";
        else if (zgetfn(x->target, S("helpname"))) {
            char buf[256] = "";
            object_method(x->target, S("helpname"), buf);
            // Ends the string inside the buffer even if the method filled all 256 bytes without a
            // terminator.
            buf[255] = 0;
            name = buf;
        } else
            name = cls ? cls->name : "";
        sprintf_tr(title, "%s snapshots", name.c_str());
    }
    if (valid(x->patcher)) object_attr_setsym(x->patcher, S("title"), S(title));
}

// Moves the attachment from the old target to the new one and then brings the list, the title and
// the autosave state up to date. A null target is allowed and empties the list. Passing the
// current target again leaves the attachment alone but still refreshes the rest.
void set_target(t_snapshotwindow *x, void *target) {
    if (valid(x->target) && x->target != target) object_detach_byptr(x, x->target);
    // Skipped for an unchanged target, so there is one attachment for the single detach made
    // later.
    if (target && target != x->target) object_attach_byptr_register(x, target, S("nobox"));
    x->target = target;
    // A patcher's list is made when it is first asked for.
    if (target && object_classname(target) == S("jpatcher")) object_method(target, S("getsnapshotlist"));
    // Comes after the getsnapshotlist call above, so a patcher's list already exists when the list
    // box is pointed at it.
    if (void *lv = listview(x)) object_attr_setobj(lv, S("refobject"), target);
    set_title(x);
    object_notify(x, S("updateautosavesnapshotstate"), nullptr);
}

// Makes the list box fill the sidebar's view. Only the size is taken from the view: a view rect of
// 40 60 250 600 gives the box 0 0 250 600, because the box is placed in the sidebar patcher's own
// coordinates.
void layout(t_snapshotwindow *x) {
    void *view = valid(x->patcherview);
    void *lv = listview(x);
    if (!view || !lv) return;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, S("rect"), 4, r);
    // A view without a real size yet leaves the box as it was; the view's next rect change calls
    // this again.
    if (r[2] < 1 || r[3] < 1) return;
    double rect[4] = {0, 0, r[2], r[3]};
    object_attr_setdouble_array(lv, S("patching_rect"), 4, rect);
}

// Derives the target from the followed view's selection. One selected box gives its object if that
// can snapshot, no selection gives the patcher if the shared switch is on, and two or more boxes
// give no target, which empties the list. With no view to follow, the present target is kept while
// it is valid.
void choose_target(t_snapshotwindow *x) {
    void *view = valid(x->targetview);
    void *candidate = nullptr;
    if (view) {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
        if (ac == 1 && av[0].tag == atomtype_obj && valid(av[0].value.o)) {
            void *box = av[0].value.o;
            void *obj = jbox_get_object(box);
            // A box that has no separate object inside it is itself the object to ask.
            if (!obj) obj = box;
            // The method is looked up before it is called, and its answer counts too: an object
            // may have cansnapshot and still return zero.
            if (zgetfn(obj, S("cansnapshot")) && object_method(obj, S("cansnapshot"))) candidate = obj;
        } else if (ac == 0) {
            void *p = object_attr_getobj(view, S("patcher"));
            if (g_patchersnapshots && valid(p) && zgetfn(p, S("cansnapshot"))) candidate = p;
        }
        // The atoms were allocated by the getvalueof call and belong to this method, so they are
        // released once the candidate has been read out of them.
        if (av) sysmem_freeptr(av);
    } else {
        candidate = valid(x->target);
    }
    // While a row's name is being edited (rowtoedit is not -1) and the target stays the same,
    // nothing is touched, since set_target would hand the list its refobject again in the middle
    // of the edit.
    if (candidate == x->target && listview(x) && object_attr_getlong(listview(x), S("rowtoedit")) != -1) return;
    set_target(x, candidate);
    layout(x);
}

// Follows the active window w. A sidebar in a drawer follows the current tab
// of its own window; a free-standing one follows whichever patcher window
// comes to the front (never its own).
void follow_window(t_snapshotwindow *x, void *w) {
    if (!valid(w) || !zgetfn(w, S("getassoc"))) return;
    void *assoc = object_method(w, S("getassoc"));
    // Leaves early for the sidebar's own view and for the view already followed, so bringing
    // either to the front changes nothing.
    if (!valid(assoc) || assoc == valid(x->patcherview) || assoc == x->targetview) return;
    void *tab = nullptr;
    if (x->hostview) {
        // A sidebar in a drawer ignores windows other than the one that holds it.
        if (w != x->hostwindow) return;
        object_method(x->hostview, S("currenttabpatcherview"), &tab);
    } else {
        if (!zgetfn(assoc, S("currenttabpatcherview"))) return;
        object_method(assoc, S("currenttabpatcherview"), &tab);
        // A view that names no current tab is followed itself.
        if (!valid(tab)) tab = assoc;
    }
    if (!valid(tab) || tab == x->targetview) return;
    // Catches another view of the sidebar's own patcher, which the comparison with patcherview
    // above would miss.
    if (object_attr_getobj(tab, S("patcher")) == x->patcher) return;
    // The host view's attachment is made in window_new and released in window_free. It has to
    // survive a change of tab, because the host's free notification ends the sidebar; so it is
    // neither dropped here nor made again below.
    if (valid(x->targetview) && x->targetview != x->hostview) object_detach_byptr(x, x->targetview);
    x->targetview = tab;
    if (tab != x->hostview) object_attach_byptr_register(x, tab, S("nobox"));
    choose_target(x);
}

// ---- commands ----

long cmd_restore(t_snapshotwindow *x) {
    if (!valid(x->target) || selected(x) < 0) return -1;
    send(x->target, "restore", {selected(x)});
    return 0;
}
long cmd_snapshot(t_snapshotwindow *x) {
    // Read once, so that the snapshot written and the one made current are the same even if the
    // list refreshes in between.
    long n = selected(x);
    if (!valid(x->target) || n < 0) return -1;
    in_context(x, [&] { send(x->target, "snapshot", {n}); });
    object_method(x->target, S("setcurrentsnapshot"), P(n));
    return 0;
}
// Appends a snapshot: the index sent is the present count, so with 3 snapshots the message is
// addsnapshot 3. The target proposes the name from the last selected row, and a missing or empty
// name is left out of the message. Afterwards the row of the snapshot the target reports as
// current is selected.
long cmd_add(t_snapshotwindow *x) {
    void *lv = listview(x);
    if (!valid(x->target) || !lv) return -1;
    auto *name = static_cast<symbol *>(
        object_method(x->target, S("proposename"), P(long(object_attr_getlong(lv, S("lastselectedrow"))))));
    long n = L(object_method(x->target, S("getnumsnapshots")));
    in_context(x, [&] { send(x->target, "addsnapshot", {n}, name && name->name[0] ? name : nullptr); });
    object_attr_setlong(lv, S("selectedsnapshot"), L(object_method(x->target, S("getcurrentsnapshot"))));
    return 0;
}
// Starts the edit by setting the list's rowtoedit; choose_target reads the same attribute to leave
// the edit undisturbed.
long cmd_edit(t_snapshotwindow *x) {
    if (!valid(x->target) || selected(x) < 0) return -1;
    object_attr_setlong(listview(x), S("rowtoedit"), selected(x));
    return 0;
}
long cmd_toggleembed(t_snapshotwindow *x) {
    long n = selected(x);
    if (!valid(x->target) || n < 0) return -1;
    // Reads the present flag and sends its opposite, so any nonzero value becomes 0 and 0 becomes
    // 1.
    long embedded = L(object_method(x->target, S("getembedsnapshot"), P(n)));
    object_method(x->target, S("setembedsnapshot"), P(n), P(embedded ? 0 : 1));
    return 0;
}
long cmd_delete(t_snapshotwindow *x) {
    long n = selected(x);
    if (!valid(x->target) || n < 0) return -1;
    in_context(x, [&] { send(x->target, "deletesnapshot", {n}); });
    return 0;
}
// A double-click with no snapshot selected, such as on the header (-1), restores nothing.
long cmd_doubleclicked(t_snapshotwindow *x) { return selected(x) >= 0 ? cmd_restore(x) : -1; }
long cmd_refresh(t_snapshotwindow *x) {
    if (void *v = valid(x->patcherview); v && zgetfn(v, S("commandupdate"))) object_method(v, S("commandupdate"));
    return 0;
}
void *controller_of(t_snapshotwindow *x);
// Works on the controller of the followed patcher, not of the sidebar's own patcher, because that
// is where edits to the target are recorded.
long cmd_undo(t_snapshotwindow *x, bool redo) {
    void *c = controller_of(x);
    if (!c) return -1;
    object_method(c, S(redo ? "redo" : "undo"));
    return 0;
}
long cmd_closesidebar(t_snapshotwindow *x) {
    if (void *v = valid(x->targetview); v && zgetfn(v, S("closesidebar"))) object_method(v, S("closesidebar"));
    return 0;
}
long cmd_exportall(t_snapshotwindow *x) {
    if (!valid(x->target) || !listview(x)) return -1;
    send(x->target, "exportallsnapshots", {});
    return 0;
}
long cmd_export(t_snapshotwindow *x) {
    long n = selected(x);
    if (!valid(x->target) || n < 0) return -1;
    send(x->target, "exportsnapshot", {n});
    return 0;
}
long cmd_import(t_snapshotwindow *x) {
    if (!valid(x->target) || !listview(x)) return -1;
    send(x->target, "importsnapshots", {});
    return 0;
}
// The target is chosen again at once, so with no box selected the list fills or empties as the
// switch changes.
long cmd_patchersnapshots(t_snapshotwindow *x) {
    g_patchersnapshots = !g_patchersnapshots;
    choose_target(x);
    return 0;
}
void *m_getautosave(t_snapshotwindow *x) {
    return P(valid(x->target) ? long(object_attr_getlong(x->target, S("autosavesnapshot"))) : 0);
}
// Goes through the patcher's controller when there is one, passing the target and the new value as
// two atoms; without a controller the attribute is set directly on the target.
void *m_setautosave(t_snapshotwindow *x, long v) {
    if (!valid(x->target)) return nullptr;
    void *c = controller_of(x);
    if (c) {
        atom av[2];
        atom_setobj(&av[0], x->target);
        atom_setlong(&av[1], v);
        atom rv;
        object_method_typed(c, S("autosavesnapshot"), 2, av, &rv);
    } else {
        object_attr_setlong(x->target, S("autosavesnapshot"), v);
    }
    return nullptr;
}

// ---- enablers ----

void *controller_of(t_snapshotwindow *x) {
    void *p = valid(x->targetview) ? object_attr_getobj(x->targetview, S("patcher")) : nullptr;
    return valid(p) ? jpatcher_get_controller(p) : nullptr;
}

// Decides whether a command can be used now, by its name; a null or unknown name gives 0. It is
// registered for each of the window's commands and also answers updatecommand, so a new command
// needs a case here or it stays disabled.
long enabled(t_snapshotwindow *x, symbol *command) {
    const bool target = valid(x->target) && listview(x);
    const std::string c = command ? command->name : "";
    if (c == "closesidebar" || c == "titleenabler" || c == "sidebarpatchersnapshots") return 1;
    if (c == "snapshotwindowrestore" || c == "snapshotwindowsnapshot" || c == "snapshotwindoweditsnapshot" ||
        c == "snapshotwindowtoggleembedsnapshot" || c == "snapshotwindowdeletesnapshot" || c == "exportsnapshot")
        return target && selected(x) >= 0 ? 1 : 0;
    if (c == "snapshotwindowaddsnapshot") return target && object_method(x->target, S("cansnapshot")) ? 1 : 0;
    if (c == "exportallsnapshots") return target && L(object_method(x->target, S("getnumsnapshots"))) > 0 ? 1 : 0;
    if (c == "importsnapshots" || c == "autosavesnapshotenabler") return valid(x->target) ? 1 : 0;
    if (c == "undo" || c == "redo") {
        void *ctl = controller_of(x);
        if (!ctl) return 0;
        // Being able to undo isn't enough: the top step must have the category "snapshotlist". If
        // the latest edit in the patcher was of another kind, the sidebar's undo is disabled
        // rather than reverting that edit.
        const bool can = object_method(ctl, S(c == "undo" ? "canundo" : "canredo")) != nullptr;
        auto *cat = static_cast<symbol *>(object_method(ctl, S(c == "undo" ? "topundocategory" : "topredocategory")));
        return can && cat == S("snapshotlist") ? 1 : 0;
    }
    return 0;
}

void *m_updatecommand(t_snapshotwindow *x, symbol *command, long *handled) {
    if (handled) *handled = 1;
    return P(enabled(x, command));
}

void *m_toolbarcommandvisible(t_snapshotwindow *x, symbol *command) {
    // Hides the patcher switch while the target is an object other than a patcher; with no target
    // it stays visible.
    if (command == S("sidebarpatchersnapshots") && valid(x->target) && object_classname(x->target) != S("jpatcher"))
        return P(0);
    return P(1);
}

// Replaces the sidebar's view and returns the new one, or null on failure. The old view is
// detached before it is freed, so its end isn't reported back here, and it is freed only if it was
// made by this method. The new view remains this object's to free.
void *m_makepatcherview(t_snapshotwindow *x, long embed) {
    if (valid(x->patcherview)) {
        object_detach_byptr(x, x->patcherview);
        if (x->ownsview) object_free(x->patcherview);
    }
    x->ownsview = 1;
    atom args[2];
    atom_setobj(&args[0], x->patcher);
    atom_setsym(&args[1], S(""));
    void *view = object_new_typed(S("nobox"), S("patcherview"), embed ? 2 : 1, args);
    x->patcherview = view;
    if (!view) return nullptr;
    object_attach_byptr(x, view);
    object_attr_setobj(view, S("owner"), x);
    // Needs patcherview to be set already, since it takes the size from there.
    layout(x);
    return view;
}

void *m_settarget(t_snapshotwindow *x, void *target) {
    set_target(x, valid(target));
    return nullptr;
}

// Receives changes from the objects this one is attached to. On free, the matching pointer is
// cleared so that it isn't used or detached later; the loss of the sidebar's patcher or of the
// host view frees the sidebar as well.
void *m_notify(t_snapshotwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender == x->patcher) {
            x->patcher = nullptr;
            // The list box lives in the patcher and goes with it, so both pointers are cleared
            // before window_free can look at them.
            x->listview = nullptr;
            if (!x->freeing) object_free(x);
            return nullptr;
        }
        if (sender == x->hostview) {
            // The window whose drawer shows the sidebar goes: so does the sidebar.
            x->hostview = x->targetview = nullptr;
            // After this call x may no longer exist, so the method returns without touching it
            // again.
            if (!x->freeing) object_free(x);
            return nullptr;
        }
        if (sender == x->app) x->app = nullptr;
        if (sender == x->targetview) x->targetview = nullptr;
        if (sender == x->target) x->target = nullptr;
        if (sender == x->patcherview) x->patcherview = nullptr;
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->app && name == S("activewindow")) follow_window(x, object_attr_getobj(x->app, S("activewindow")));
        if (sender == x->patcherview && name == S("rect")) layout(x);
        // Selection changes during a drag are left for enddrag, which chooses the target once.
        if (sender == x->targetview && name == S("selectedboxes") && !x->drag) choose_target(x);
        if (sender == x->target && name == S("snapshotvalid")) choose_target(x);
        return nullptr;
    }
    if (sender == x->targetview && msg == S("startdrag")) x->drag = 1;
    if (sender == x->targetview && msg == S("enddrag")) {
        x->drag = 0;
        choose_target(x);
    }
    // The target's list has changed while the target is the same, so the rows are updated without
    // choosing again.
    if (sender == x->target && msg == S("snapshotlistchanged")) {
        if (void *lv = listview(x)) snapshotlistview_refresh(lv);
    }
    return nullptr;
}

// Builds the sidebar in a fixed order: patcher, list box, target, view, then the attachment to the
// application. Each step uses what the earlier ones stored. Returns null if the object or its
// patcher can't be made.
void *window_new(void *target, void *hostview) {
    // The window in front now: opening the sidebar's own window may change it.
    void *app = valid(S("kiv")->thing);
    void *first = app ? valid(object_attr_getobj(app, S("activewindow"))) : nullptr;
    auto *x = static_cast<t_snapshotwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    // The fields are set before anything can fail, because freeing x on the failure path below
    // runs window_free, which reads them.
    x->patcher = x->patcherview = x->listview = x->hostwindow = x->targetview = x->app = x->target = nullptr;
    x->hostview = valid(hostview);
    x->drag = x->freeing = 0;
    x->ownsview = 0;
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title snapshots @presentation 0 @noedit 1 @toolbarid snapshots", 600.0,
        100.0, 250.0, 600.0);
    if (d) {
        atom a;
        atom_setobj(&a, d);
        x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        // The dictionary only describes the new patcher, so it is released here whether or not the
        // patcher was made.
        object_free(d);
    }
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    jcolor_linkcolor(x->patcher, S("inspector_background"), S("locked_bgcolor"));
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    object_attach_byptr_register(x, x->patcher, S("nobox"));
    void *box = newobject_sprintf(x->patcher, "@kivclass snapshotlistview @patching_rect %.2f %.2f %.2f %.2f", 600.0,
                                  100.0, 250.0, 600.0);
    x->listview = box ? jbox_get_object(box) : nullptr;
    // Falls back to the box itself when it has no separate object; listview stays null if the box
    // couldn't be made, and the methods that use it allow for that.
    if (!x->listview) x->listview = box;
    if (x->listview) object_attr_setobj(x->listview, S("owner"), x);
    if (x->hostview) {
        // The host view is followed at first, and the one attachment made here serves both fields.
        x->targetview = x->hostview;
        object_attach_byptr_register(x, x->hostview, S("nobox"));
    }
    set_target(x, valid(target));
    // With a host: a view of the sidebar's patcher, offered to the host view
    // (which may show it in its sidebar; the drawer asks for a view of its
    // own with makepatcherview 1, which replaces this one).
    if (x->hostview) {
        m_makepatcherview(x, 0);
        if (zgetfn(x->hostview, S("getholder"))) {
            void *holder = nullptr;
            object_method(x->hostview, S("getholder"), &holder);
            // follow_window compares the active window with this, so it must be known before the
            // call at the end of this method.
            x->hostwindow = valid(holder);
        }
        if (zgetfn(x->hostview, S("setdocwindowview"))) object_method(x->hostview, S("setdocwindowview"), x->patcherview);
    }
    // Without a host the sidebar opens in a window of its own, whose toolbars
    // are the interface's group "snapshots".
    if (!x->hostview) {
        if (zgetfn(x->patcher, S("vis"))) object_method(x->patcher, S("vis"));
        if (void *v = valid(jpatcher_get_firstview(x->patcher))) {
            // This view belongs to the window that was just opened, so ownsview stays 0 and
            // window_free detaches it without freeing it.
            x->patcherview = v;
            object_attach_byptr_register(x, v, S("nobox"));
            object_attr_setobj(v, S("owner"), x);
            layout(x);
        }
    }
    // The application object says which window is in front.
    if (app) {
        x->app = app;
        object_attach_byptr_register(x, app, S("nobox"));
        // Uses the window noted at the start, since the front window may by now be the sidebar's
        // own, which follow_window would ignore.
        follow_window(x, valid(first));
    }
    return x;
}

// Detaches from each object that is still valid before the owned ones are freed, so their end
// doesn't come back through m_notify. The view goes before the patcher it shows, and the list box
// goes with the patcher.
void window_free(t_snapshotwindow *x) {
    x->freeing = 1;
    if (valid(x->app)) object_detach_byptr(x, x->app);
    // When the followed view is the host view, the single attachment is left for the hostview line
    // below.
    if (valid(x->targetview) && x->targetview != x->hostview) object_detach_byptr(x, x->targetview);
    if (valid(x->target)) object_detach_byptr(x, x->target);
    if (valid(x->hostview)) object_detach_byptr(x, x->hostview);
    if (valid(x->patcherview)) {
        object_detach_byptr(x, x->patcherview);
        if (x->ownsview) object_free(x->patcherview);
    }
    if (valid(x->patcher)) {
        object_detach_byptr(x, x->patcher);
        object_free(x->patcher);
    }
}

// The drawer's Snapshots tab: a sidebar for the view's window.
void *drawer_snapshots_view(void *view) {
    void *target = nullptr;
    atom args[2];
    atom_setobj(&args[0], target);
    atom_setobj(&args[1], view);
    void *w = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
    if (!w) return nullptr;
    // window_new already follows the host view, so follow_window may return early; this call makes
    // the first choice from the selection.
    choose_target(static_cast<t_snapshotwindow *>(w));
    return object_method(w, S("makepatcherview"), P(1));
}

// Takes the target and the host view by position. A missing argument, or one that isn't an object,
// counts as null, so calling with no arguments opens a free-standing sidebar without a target.
void *window_ctor(symbol *, long ac, atom *av) {
    void *target = ac > 0 && av[0].tag == atomtype_obj ? av[0].value.o : nullptr;
    void *host = ac > 1 && av[1].tag == atomtype_obj ? av[1].value.o : nullptr;
    return window_new(target, host);
}

}  // namespace

void snapshotsidebar_classes_init() {
    // g_class is set at the end of the registration, so a repeated call does nothing.
    if (g_class) return;
    snapshotlistview_classinit();
    class_record *c = class_new("snapshotwindow", as_method(&window_ctor), as_method(&window_free),
                                long(sizeof(t_snapshotwindow)), nullptr, atomtype_gimme, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_makepatcherview), "makepatcherview");
    cant(as_method(&m_settarget), "settarget");
    cant(as_method(+[](t_snapshotwindow *x) {
             choose_target(x);
             return static_cast<void *>(nullptr);
         }),
         "choosetarget");
    cant(as_method(&m_getautosave), "getautosavesnapshotstate");
    cant(as_method(&m_updatecommand), "updatecommand");
    cant(as_method(&m_toolbarcommandvisible), "toolbarcommandvisible");
    cant(as_method(&m_setautosave), "setautosavesnapshotstate");
    cant(as_method(&cmd_restore), "snapshotwindowrestore");
    cant(as_method(&cmd_snapshot), "snapshotwindowsnapshot");
    cant(as_method(&cmd_add), "snapshotwindowaddsnapshot");
    cant(as_method(&cmd_edit), "snapshotwindoweditsnapshot");
    cant(as_method(&cmd_toggleembed), "snapshotwindowtoggleembedsnapshot");
    cant(as_method(&cmd_delete), "snapshotwindowdeletesnapshot");
    cant(as_method(&cmd_delete), "deleteselectedsnapshot");
    cant(as_method(&cmd_doubleclicked), "doubleclicked");
    cant(as_method(&cmd_refresh), "refreshcommands");
    cant(as_method(&cmd_patchersnapshots), "sidebarpatchersnapshots");
    cant(as_method(+[](t_snapshotwindow *x) { return cmd_undo(x, false); }), "undo");
    cant(as_method(+[](t_snapshotwindow *x) { return cmd_undo(x, true); }), "redo");
    class_addattr(c, attr_offset_new("patcherview", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_snapshotwindow, patcherview))));
    // The same commands as the window's commands, for its toolbars and menus.
    struct Cmd {
        const char *name;
        method command;
    };
    const Cmd cmds[] = {
        {"snapshotwindowrestore", as_method(&cmd_restore)},
        {"snapshotwindowsnapshot", as_method(&cmd_snapshot)},
        {"snapshotwindowaddsnapshot", as_method(&cmd_add)},
        {"snapshotwindoweditsnapshot", as_method(&cmd_edit)},
        {"snapshotwindowtoggleembedsnapshot", as_method(&cmd_toggleembed)},
        {"snapshotwindowdeletesnapshot", as_method(&cmd_delete)},
        {"sidebarpatchersnapshots", as_method(&cmd_patchersnapshots)},
        {"closesidebar", as_method(&cmd_closesidebar)},
        {"exportallsnapshots", as_method(&cmd_exportall)},
        {"exportsnapshot", as_method(&cmd_export)},
        {"importsnapshots", as_method(&cmd_import)},
        {"undo", as_method(+[](t_snapshotwindow *x) { return cmd_undo(x, false); })},
        {"redo", as_method(+[](t_snapshotwindow *x) { return cmd_undo(x, true); })},
        {"titleenabler", as_method(+[](t_snapshotwindow *) { return 0L; })},
        {"autosavesnapshotenabler", as_method(+[](t_snapshotwindow *) { return 0L; })},
    };
    // The commands share one enabler, which tells them apart by name. The two entries whose
    // functions just return 0 exist for the state it reports.
    for (const Cmd &cmd : cmds) class_addcommand(c, cmd.command, as_method(&enabled), nullptr, S(cmd.name));
    class_register(S("nobox"), c);
    g_class = c;
    drawer_seams().snapshots_view = &drawer_snapshots_view;
}

// Returns a borrowed pointer: the window still owns the patcher. Null gives null, but any other
// argument must be a snapshotwindow, as the cast isn't checked.
void *snapshotwindow_patcher(void *window) {
    return window ? static_cast<t_snapshotwindow *>(window)->patcher : nullptr;
}
void *snapshotwindow_listview(void *window) {
    return window ? static_cast<t_snapshotwindow *>(window)->listview : nullptr;
}

}  // namespace kiv::snapshots
