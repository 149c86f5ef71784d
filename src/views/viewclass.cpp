// The patcher view class: registration, the 53 attributes and the 154
// messages with the 15 menu commands. Handlers of the life cycle, the model
// notifications and the editing services live here; those of geometry, find,
// images, commands, toolbars and parameter mapping answer their failure value
// until that work is built.
#include "boxes/undo.h"
#include "shell/shell_internal.h"
#include <cstring>
#include <iterator>

#include "files/filetypes_internal.h"
#include "graphics/graphics.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/patcherview.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"
#include "boxes/boxseams.h"
#include "views/tabmenu.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/boxmenus.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/popupholder.h"
#include "views/toolbarcontrols.h"
#include "views/holder.h"
#include "views/viewgeometry.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"
#include "graphics/screenrect.h"

namespace kiv::views {

namespace {

class_record *g_class = nullptr;

using V = t_patcherview;
// Closes an attribute to being set, by code as well as by users. computed() and rectattr() add it
// when no setter is given.
constexpr long RO = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;

// Turns a handler of whatever signature into the untyped form the class calls take. The compiler
// no longer checks it after that, so the signature must fit the way the message is sent.
template <class F>
method M(F f) {
    return as_method(f);
}
// Packs a number into the pointer that message handlers return; the sender converts it back.
void *R(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
symbol *S(const char *s) { return gensym(s); }

// Makes room for n atoms of an attribute's value. The caller's array is used when it is large
// enough; otherwise a new one takes its place in *av, which the caller then has to free. A caller
// with room for 1 atom who reads a rectangle gets a new array of 4. At least one atom is
// allocated, even for n = 0.
kiv_err want(long n, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < n || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(n > 0 ? n : 1)));
        if (!*av) return KIV_ERR_OUT_OF_MEMORY;
    }
    *ac = n;
    return KIV_ERR_NONE;
}

// Each put helper reports a failure of want() as the generic error, out of memory included.
kiv_err put_long(long v, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], v);
    return KIV_ERR_NONE;
}
kiv_err put_obj(void *o, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setobj(&(*av)[0], o);
    return KIV_ERR_NONE;
}
// A null symbol is replaced, so that readers of the value find a symbol pointer in the atom.
kiv_err put_sym(symbol *s, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setsym(&(*av)[0], s ? s : S(""));
    return KIV_ERR_NONE;
}
// The order is x, y, width, height, the same as the rectangle setters read.
kiv_err put_rect(const rect &r, long *ac, atom **av) {
    if (want(4, ac, av)) return KIV_ERR_GENERIC;
    atom_setfloat(&(*av)[0], r.x);
    atom_setfloat(&(*av)[1], r.y);
    atom_setfloat(&(*av)[2], r.width);
    atom_setfloat(&(*av)[3], r.height);
    return KIV_ERR_NONE;
}
// Success with no atoms. The array pointer is left alone, so callers must go by the count.
kiv_err put_none(long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    *ac = 0;
    return KIV_ERR_NONE;
}

// These two tests come before messages and attributes that the owner or holder may not have; null
// and freed objects answer false, so callers need no test of their own.
bool has_attr(void *o, symbol *name) { return o && object_is_valid(o) && object_attr_get(o, name); }
bool has_method(void *o, const char *name) { return o && object_is_valid(o) && zgetfn(o, S(name)); }

// ---- life cycle messages ----------------------------------------------------------------------------

void *m_vis(V *x) {
    // Differs from "makevisible" only in this 1. The class registers the handler as
    // "makefrontmost" too.
    view_show(x, 1);
    return nullptr;
}
void *m_makevisible(V *x) {
    view_show(x, 0);
    return nullptr;
}
void *m_invis(V *x) {
    view_hide(x);
    return nullptr;
}
void *m_activate(V *x, long v) {
    view_activate(x, v);
    return nullptr;
}
void *m_close(V *x) {
    view_close(x);
    return nullptr;
}
// Closes the window only when it stands for this view or for nothing. A view that lives in another
// view's window must not take that window with it.
void *m_wclose(V *x) {
    if (!x->holder || !object_is_valid(x->holder)) return nullptr;
    void *assoc = has_attr(x->holder, S("assoc")) ? object_attr_getobj(x->holder, S("assoc")) : nullptr;
    if (!assoc || assoc == x) object_method(x->holder, S("close"));
    return nullptr;
}
// The patcher's last view is only hidden, so that the patcher keeps one; a further view is freed.
// After the free x may not be touched.
void *m_hidewindow(V *x) {
    if (!x->visible) return nullptr;
    if (object_attr_getlong(x->patcher, S("numviews")) < 2)
        view_hide(x);
    else
        object_free(x);
    return nullptr;
}
// Asks the owner first: an answer other than 0 is final. Otherwise a view that is not one of
// several window views gets answer 0 and returns the patcher's view count, while with two or more
// window views both the answer and the return value are 3.
void *m_okclose(V *x, char *text, int16_t *answer) {
    if (has_method(x->owner, "okclose")) {
        int16_t a = 0;
        object_method(x->owner, S("okclose"), text, &a);
        if (a != 0) {
            if (answer) *answer = a;
            return R(a);
        }
    }
    long windows = object_attr_getlong(x->patcher, S("numwindowviews"));
    if (windows < 2) {
        if (answer) *answer = 0;
        return R(object_attr_getlong(x->patcher, S("numviews")));
    }
    if (answer) *answer = 3;
    return R(3);
}
// Text editing is ended before the question, so that no box is still being edited when the patcher
// answers. The patcher is asked only for its last view, since closing one of several leaves it
// open.
void *m_forbidclose(V *x) {
    if (x->canvas) x->canvas->endEditing();
    if (object_attr_getlong(x->patcher, S("numviews")) < 2 && has_method(x->patcher, "forbidclose"))
        return object_method(x->patcher, S("forbidclose"));
    return nullptr;
}
void *m_refcountoverride(V *x) {
    // 1 only for an edited abstraction whose path is below 0.
    jpatcher *p = view_patcher(x);
    return R(p && p->editedabstraction && p->path < 0 ? 1 : 0);
}
// Hands window messages to the holder. For a visible view "exec" rebuilds the window, and the two
// flags tell the code that runs during the call that this is a rebuild.
void *m_window(V *x, symbol *, long ac, atom *av) {
    if (ac < 1 || !x->holder || !object_is_valid(x->holder) || !zgetfn(x->holder, S("window"))) return nullptr;
    char before = x->recreatingWindow;
    if (x->visible && av[0].tag == atomtype_sym && atom_getsym(&av[0]) == S("exec")) {
        x->skipActiveNotify = 1;
        x->recreatingWindow = 1;
    }
    // The holder's window method is a direct call: (patcher, count, atoms).
    object_method(x->holder, S("window"), view_patcher(x), reinterpret_cast<void *>(ac), av);
    // After a rebuild the window is a new one, so the event context has to be set for it again.
    if (x->recreatingWindow) seteventcontextparam(x, x->holder);
    // The earlier value is put back rather than 0, so a call nested in another rebuild does not
    // end the outer one's state.
    x->recreatingWindow = before;
    return nullptr;
}
// Null means either that the holder lacks the method or that it answered null; callers cannot tell
// the two apart.
void *forward_holder(V *x, const char *sel, void *a = nullptr, void *b = nullptr) {
    if (!has_method(x->holder, sel)) return nullptr;
    return object_method(x->holder, S(sel), a, b);
}
void *m_savewindow(V *x, void *a, void *b) { return forward_holder(x, "savewindow", a, b); }
void *m_fullscreen(V *x, void *a, long v) {
    void *r = forward_holder(x, "fullscreen", a, R(v));
    // Going in or out of full screen may change the window, so its event context is renewed as
    // after a rebuild.
    if (x->holder) seteventcontextparam(x, x->holder);
    return r;
}
void *m_topmost(V *x, void *a, long v) { return forward_holder(x, "topmost", a, R(v)); }
void *m_extension(V *x, void *a, long v) {
    return has_method(x->patcher, "extension") ? object_method(x->patcher, S("extension"), a, R(v)) : nullptr;
}
void *m_moveifoffdisplay(V *x) { return forward_holder(x, "moveifoffdisplay"); }
void *m_seteventcontextparam(V *x, void *window) {
    seteventcontextparam(x, window);
    return nullptr;
}
void *m_getholder(V *x, void **out) {
    if (out) *out = x->holder;
    return x->holder;
}
// A view stands for itself, which also makes the question work when m_getwind had to answer the
// view for want of a window.
void *m_getassoc(V *x) { return x; }
// Without a holder that knows its window the view answers itself. The holder may answer through
// the pointer or by its return value; the pointer is preferred.
void *m_getwind(V *x, void **out) {
    void *w = x;
    if (x->holder && has_method(x->holder, "getwind")) {
        void *answer = nullptr;
        void *r = object_method(x->holder, S("getwind"), &answer);
        w = answer ? answer : r;
    }
    if (out) *out = w;
    return w;
}
void *m_getsyswind(V *x) { return forward_holder(x, "getsyswind"); }
// Asks the holder first and then the canvas's JUCE peer, which exists only while the canvas is in
// a window on the desktop. Null otherwise.
void *m_nativewindow(V *x, void **out) {
    void *h = has_method(x->holder, "getsyswind") ? object_method(x->holder, S("getsyswind")) : nullptr;
    if (!h && x->canvas)
        if (auto *peer = x->canvas->getPeer()) h = peer->getNativeHandle();
    if (out) *out = h;
    return h;
}
void *m_rootpatcherview(V *x, void **out) {
    void *r = root_view(x);
    if (out) *out = r;
    return r;
}
// With tabs, the view in front may differ from the one asked. A view without a frame has no tabs
// and answers itself.
void *m_currenttabpatcherview(V *x, void **out) {
    void *v = x->frame ? x->frame->getCurrentPatcherview() : x;
    if (out) *out = v;
    return v;
}
// Lets a caller count upwards until null: a view has its one patcher at index 0.
void *m_subpatcher(V *x, long index) { return index == 0 ? x->patcher : nullptr; }
void *m_ownerdrawsresizer(V *x) {
    return has_method(x->owner, "drawsresizer") ? object_method(x->owner, S("drawsresizer")) : nullptr;
}
// Sends the message to the object inside each box, not to the box itself, with the view as
// argument. Objects without the method are passed over.
void to_boxes(V *x, const char *sel) {
    jpatcher *p = view_patcher(x);
    if (!p) return;
    for (void *item : kiv::list_items(p->boxes)) {
        void *obj = kiv::box_object(kiv::as_box(item));
        if (obj && zgetfn(obj, S(sel))) object_method(obj, S(sel), x);
    }
}
void *m_recreate_vis(V *x) {
    to_boxes(x, "recreate_vis");
    return nullptr;
}
void *m_recreate_invis(V *x) {
    to_boxes(x, "recreate_invis");
    return nullptr;
}
// Non-null when the window requests kept for the view's first show remove
// the menu bar: its window is then built without one.
void *m_nomenupending(V *x) {
    jpatcher *p = kiv::as_patcher(x->patcher);
    return p && patcher_pending_nomenu(p) ? reinterpret_cast<void *>(1) : nullptr;
}
// The list is created at the first window. It is flagged as not owning its items, so freeing the
// list leaves the windows alone.
void *m_addtempwindow(V *x, void *w) {
    if (!w) return nullptr;
    if (!x->tempWindows) x->tempWindows = linklist_new();
    if (x->tempWindows) {
        linklist_flags(x->tempWindows, ownflag_notowned);
        linklist_append(x->tempWindows, w);
    }
    return nullptr;
}
void *m_removetempwindow(V *x, void *w) {
    // Takes the window out of the list without freeing it.
    if (x->tempWindows && w) linklist_chuckobject(x->tempWindows, w);
    return nullptr;
}
// Shows the temporary windows when the view becomes active and hides them when it stops being so.
// As the list does not own them, one may have been freed already, hence the test.
void *m_processactive(V *x, long on) {
    if (!x->tempWindows) return nullptr;
    for (void *w : kiv::list_items(x->tempWindows))
        if (w && object_is_valid(w)) object_method(w, S(on ? "vis" : "invis"), x);
    return nullptr;
}

// ---- notifications ---------------------------------------------------------------------------------

void *m_patchernotify(V *x, symbol *, long ac, atom *av) {
    if (ac < 1 || !av || av[0].tag != atomtype_sym) return nullptr;
    symbol *k = atom_getsym(&av[0]);
    jpatcher *p = view_patcher(x);
    PatcherComponent *c = x->canvas;
    if (k == S("redraw") || k == S("snaptogrid")) {
        // Grid and redraw changes repaint the whole content, since both can affect the entire
        // canvas.
        if (c && c->getContent()) c->getContent()->repaint();
    } else if (k == S("title")) {
        // The title is computed from the patcher, so clients of the view must be told that it
        // changed although no field of the view did.
        notify_attr(x, S("title"));
        if (p) object_method(p, S("notifykivworkspacechange"));
    } else if (k == S("bgcolor") || k == S("locked_bgcolor")) {
        if (c) c->applyBackgroundColours();
    } else if (k == S("free")) {
        // The view is gone after this line. What follows compares only the key, which matches
        // neither of the last two tests, so x is not read again.
        object_free(x);
    } else if (k == S("vis")) {
        view_show(x, 1);
    } else if (k == S("invis")) {
        view_hide(x);
    } else if (k == S("bglocked")) {
        if (c) c->applyBackgroundLock();
    } else if (k == S("imbed")) {
        if (has_method(x->holder, "imbed")) object_method(x->holder, S("imbed"));
        notify_attr(x, S("title"));
        if (p) object_method(p, S("notifykivworkspacechange"));
    } else if (k == S("toolbarvisible")) {
        // Goes through the attribute and not the field, so that set_toolbarvisible runs and the
        // frame's toolbars follow.
        if (p) object_attr_setlong(x, S("toolbarvisible"), p->toolbarvisible);
    } else if (k == S("enablehscroll") || k == S("enablevscroll")) {
        // The key is also the name of the view's attribute; its setter passes the flag on to the
        // viewport.
        if (p) object_attr_setlong(x, k, k == S("enablehscroll") ? p->enablehscroll : p->enablevscroll);
    } else if (k == S("toolbarid")) {
        if (p) object_attr_setsym(x, S("toolbarid"), p->toolbarid);
    }
    // The frame's message bar re-reads the first pending message; its tabs follow the tab list.
    if (k == S("obtrusiveerror")) {
        if (x->frame) x->frame->updateMessageBar();
    } else if (k == S("tabschanged")) {
        if (x->frame) x->frame->updateTabs();
    }
    return nullptr;
}

// The common end of both rectangle changes: the scrollable extent is worked out later, and the
// box's clients learn of the move with this view as the data.
void moved_tail(V *x, void *box) {
    if (x->canvas) x->canvas->scheduleExtentUpdate();
    object_notify(box, S("moved_or_resized"), x);
}

void *m_boxnotify(V *x, symbol *, long ac, atom *av) {
    // The keys through the patcher's interned table: redraws come here all the time.
    const kiv::PatcherSymbols &ps = kiv::psym();
    // Needs the key and the box as the first two atoms. Without a canvas there is no component to
    // update, so such a notice is dropped further down.
    if (ac < 2 || !av || av[0].tag != atomtype_sym || av[1].tag != atomtype_obj) return nullptr;
    symbol *k = atom_getsym(&av[0]);
    void *box = atom_getobj(&av[1]);
    if (!box) return nullptr;
    PatcherComponent *c = x->canvas;
    if (!c) return nullptr;
    // May be null when the box has no component in this view, so the branches that use it directly
    // test it first.
    BoxComponent *bc = c->findBoxComponent(box);
    if (k == ps.patching_rect) {
        if (bc) bc->applyBounds();
        // Runs even without a component, because the box's clients are told of the move in any
        // case.
        moved_tail(x, box);
    } else if (k == ps.presentation_rect) {
        if (bc) bc->updatePresentationRect();
        moved_tail(x, box);
    } else if (k == ps.hidden) {
        c->boxHiddenChanged(box);
    } else if (k == ps.canhilite) {
        c->boxCanHiliteChanged(box);
    } else if (k == ps.background) {
        // Moving a box between background and foreground changes its place in the stack and may
        // change the extent.
        c->restackBox(box);
        c->scheduleExtentUpdate();
    } else if (k == ps.ignoreclick) {
        c->boxIgnoreClickChanged(box);
    } else if (k == ps.newobject) {
        // The component is made before the notice goes out, so that a client can already ask this
        // view for it.
        c->addBoxComponent(box);
        object_notify(x, S("boxnotify_newobject"), box);
        if (object_attr_getlong(box, S("viewvisibility"))) c->layoutAndUpdate();
        // Only marks the find results for a later update. Setting the qelem again before it has
        // run adds no second run, so pasting many boxes costs one update.
        if (x->findQelem) qelem_set(x->findQelem);
        schedule_command_refresh(x);
    } else if (k == ps.free) {
        // The component goes first, while the box can still be read; clients are told after that.
        c->removeBoxComponent(box);
        object_notify(x, S("boxnotify_freeobject"), box);
        if (x->findQelem) qelem_set(x->findQelem);
    } else if (k == ps.freecontainedview) {
        // Applies only to boxes that show a view inside themselves at this moment. The inner view
        // is freed first, then the box component drops its pointer to it, which would otherwise
        // refer to a freed component.
        if (has_method(box, "displaycontainingview") && object_method(box, S("displaycontainingview"))) {
            object_method(box, S("freepatcherview"), x);
            object_method(x, S("forgetcontainedcomponent"), box);
        }
    } else if (k == ps.rebuildcontainedview) {
        if (has_method(box, "displaycontainingview") && object_method(box, S("displaycontainingview")))
            object_method(box, S("internalnewpatcherview"), x);
    } else if (k == ps.viewvisibilitychanged) {
        // The component is removed and made again, which would lose the box's selection. The
        // selection is therefore copied before and set again after; the copied array belongs to
        // this code and is freed here.
        long n = 0;
        atom *sel = nullptr;
        c->getSelectedBoxes(&n, &sel);
        c->removeBoxComponent(box);
        c->addBoxComponent(box);
        c->setSelectedBoxes(n, sel);
        if (sel) sysmem_freeptr(sel);
        c->layoutAndUpdate();
    } else if (k == ps.redraw) {
        c->redrawBox(box);
    } else if (k == ps.redrawcontents) {
        c->redrawBoxContents(box);
    } else if (k == ps.color) {
        c->boxColorChanged(box);
    } else if (k == ps.textmargins) {
        if (bc) bc->applyBounds();
    } else if (k == ps.grabfocus) {
        c->boxGrabFocus(box);
    } else if (k == ps.zorder) {
        c->restackBox(box);
        object_notify(x, S("boxnotify_zorder"), box);
    } else if (k == ps.outline) {
        c->boxOutlineChanged(box);
    } else if (k == ps.inletoutlet) {
        c->boxInletsOutletsChanged(box);
    } else if (k == ps.presentation) {
        c->boxPresentationChanged(box);
    } else if (k == ps.opaque) {
        c->boxOpaqueChanged(box);
    } else if (k == ps.useimagebuffer) {
        c->boxImageBufferChanged(box);
    } else if (k == S("annotation")) {
        c->boxAnnotationChanged(box);
    }
    // Text settings and edit-on-click reach the box's text field component,
    // which comes with the text editing of boxes.
    return nullptr;
}

void *m_linenotify(V *x, symbol *, long ac, atom *av) {
    // The keys through the patcher's interned table, as for boxes.
    const kiv::PatcherSymbols &ps = kiv::psym();
    // The cord may be missing: a second atom that is not an object passes null to the canvas.
    if (ac < 2 || !av || av[0].tag != atomtype_sym) return nullptr;
    symbol *k = atom_getsym(&av[0]);
    void *cord = av[1].tag == atomtype_obj ? atom_getobj(&av[1]) : nullptr;
    PatcherComponent *c = x->canvas;
    if (!c) return nullptr;
    if (k == ps.linechanged) {
        c->patchlineChanged(cord);
    } else if (k == ps.color) {
        c->repaintPatchline(cord);
    } else if (k == ps.hidden) {
        c->patchlineHiddenChanged(cord);
    } else if (k == ps.newobject) {
        c->addPatchlineComponent(cord);
    } else if (k == ps.free) {
        c->removePatchlineComponent(cord);
    } else if (k == S("addwiretap") || k == S("removewiretap")) {
        // A cord without a component in this view needs no new badge.
        if (auto *pc = c->findPatchlineComponent(cord)) pc->updateBadge();
    } else if (k == S("pulsate")) {
        if (auto *pc = c->findPatchlineComponent(cord)) pc->updateMessageAnimation();
    } else if (k == S("watchpoint_gotmessage")) {
        c->showWatchpointMessage(cord);
    } else if (k == S("lineconnected") || k == S("linedisconnected")) {
        // The index the canvas keeps of its cords no longer fits after a connection changes. It is
        // dropped before the view's clients are told, so that what they ask is answered anew.
        c->invalidateCordIndex();
        object_notify(x, k, cord);
    }
    return nullptr;
}

// Receives notices from the objects the view is attached to. Most branches end in a command
// refresh, since selection, undo history and console state decide which commands are enabled.
void *m_notify(V *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        // The sender is being freed: a pointer to it must not stay behind as the explorer target,
        // and the attachment ends with it.
        if (sender && sender == x->explorertarget) x->explorertarget = nullptr;
        if (sender) object_detach_byptr(x, sender);
    } else if (msg == S("begintransaction") || msg == S("endtransaction")) {
        // A refresh waits for the end of a transaction, so that its many changes cause one.
        if (msg == S("endtransaction")) schedule_command_refresh(x);
    } else if (msg == S("attr_modified")) {
        if (data) {
            symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
            if (name == S("selectedboxes") || name == S("selectedlines")) schedule_command_refresh(x);
        }
    } else if (msg == S("kivwindow_updated")) {
        // Here data carries a number, not an object: 0 for no news, another value for news, -1 for
        // news with errors. The commands are refreshed only when news appears or goes away.
        long d = long(reinterpret_cast<intptr_t>(data));
        if (bool(x->consoleHasNews) != (d != 0)) {
            x->consoleHasNews = d != 0;
            if (d != 0 && !x->consoleHasErrors) x->consoleHasErrors = d == -1;
            schedule_command_refresh(x);
        }
    }
    return nullptr;
}

// The rectangle is computed when it is read, so a resize has to be announced by hand for clients
// that watch the attribute.
void *m_resizenotify(V *x) {
    notify_attr(x, S("rect"));
    return nullptr;
}
void *m_visiblecanvasrectnotify(V *x) {
    notify_attr(x, S("visiblecanvasrect"));
    return nullptr;
}

// ---- geometry ---------------------------------------------------------------------------------------

rect visible_canvas_rect(V *x) {
    double r[4] = {0, 0, 0, 0};
    if (x->canvas) x->canvas->visibleCanvasRect(r);
    return rect{r[0], r[1], r[2], r[3]};
}

// Answers 0 on success and -1 on failure, as most of the geometry messages do.
void *m_getsaverect(V *x, rect *r) {
    if (!r) return R(-1);
    return R(view_save_rect(x, r) ? 0 : -1);
}
// Screen positions are whole pixels, canvas positions are doubles since zoom and offset apply. On
// failure pt is left unchanged.
long m_screentocanvas(V *x, int32_t sx, int32_t sy, jgraphics_point *pt) {
    if (!x->canvas || !pt) return -1;
    auto p = x->canvas->screenToCanvas({sx, sy});
    pt->x = p.x;
    pt->y = p.y;
    return 0;
}
long m_canvastoscreen(V *x, double cx, double cy, int32_t *sx, int32_t *sy) {
    if (!x->canvas || !sx || !sy) return -1;
    auto p = x->canvas->canvasToScreen(cx, cy);
    *sx = p.x;
    *sy = p.y;
    return 0;
}
// A key command's box at a canvas point (the count, the command's atoms, the point).
void *m_insertobj(V *x, long argc, atom *argv, jgraphics_point *at) { return patcherview_insertobj(x, argc, argv, at); }
// Help for each selected box.
void *m_help(V *x) {
    if (!x->canvas) return nullptr;
    // The selection set holds components, so each is cast to a box component and its box taken
    // from there.
    for (auto *c : x->canvas->getSelectedBoxSet().items())
        if (auto *bc = dynamic_cast<BoxComponent *>(c); bc && bc->getBox()) object_method_typed(bc->getBox(), gensym("help"), 0, nullptr, nullptr);
    return nullptr;
}
void *m_getvisiblecanvasrect(V *x, rect *r) {
    if (!r || !x->canvas) return R(-1);
    *r = visible_canvas_rect(x);
    return nullptr;
}
// Takes the canvas point that should come to the top left. It is converted in two steps, to the
// canvas component and then to the content the viewport scrolls. Negative results are raised to 0,
// where the content begins.
void *m_scrollto(V *x, jgraphics_point *pt, long animate) {
    if (!x->canvas || !pt) return R(-1);
    auto p = x->canvas->getTransform()->canvasToCanvasComponent(pt->x, pt->y);
    auto q = x->canvas->getContent()->getLocalPoint(x->canvas->getCanvasComponent(), p);
    x->canvas->getViewport()->scrollTo(std::max(0, q.x), std::max(0, q.y), animate ? 200 : 0);
    return nullptr;
}
// Moves as little as needed. With x 100 to 300 visible and a rectangle at 280 of width 50, the
// right edge is 330, so the view starts at 330 - 200 = 130. A rectangle at 80 makes it start at
// 80, and one that is fully visible leaves the position as it is. Each axis is treated alone.
void *m_scrollviewtoshow(V *x, rect *r, long animate) {
    if (!x->canvas || !r) return R(-1);
    rect v = visible_canvas_rect(x);
    jgraphics_point pt{v.x, v.y};
    if (r->x < v.x) pt.x = r->x;
    else if (r->x + r->width > v.x + v.width) pt.x = r->x + r->width - v.width;
    if (r->y < v.y) pt.y = r->y;
    else if (r->y + r->height > v.y + v.height) pt.y = r->y + r->height - v.height;
    return m_scrollto(x, &pt, animate);
}
void *m_scrollselectedobjectsintoview(V *x, long animate) {
    if (x->canvas) x->canvas->scrollSelectionIntoView(animate != 0);
    return nullptr;
}
void *m_updateoffset(V *x, double dx, double dy) {
    if (x->canvas) x->canvas->updateOffset(dx, dy);
    return nullptr;
}
void *m_reference(V *x) {
    if (x->canvas) x->canvas->openReference();
    return nullptr;
}
// The flags are applied before the viewport works out its mode from them.
void *m_refreshscrollbarmode(V *x) {
    apply_scrollbar_flags(x);
    if (x->canvas && x->canvas->getViewport()) x->canvas->getViewport()->refreshScrollbarMode();
    return nullptr;
}
// 1 unless the canvas is showing on a known display. The value goes out through the pointer only;
// the return value is null.
void *m_getdevicescalefactor(V *x, double *out) {
    double s = 1;
    if (x->canvas && x->canvas->isShowing())
        if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(x->canvas->getScreenBounds()))
            s = d->scale;
    if (out) *out = s;
    return nullptr;
}
void *m_getdrawerwidth(V *x, long *out) {
    // The open drawer's width (0 while closed).
    long w = x->frame ? x->frame->openDrawerWidth() : 0;
    if (out) *out = w;
    return R(w);
}
// A toolbar item's bounds by name: on the screen, or (canvas) its corners
// converted to canvas coordinates; with `bar`, the position of its toolbar.
void *toolbaritem_bounds(V *x, symbol *name, rect *r, long *bar, bool canvas) {
    // Cleared first, so that a failed search leaves an empty rectangle and not an old one.
    if (r) *r = rect{0, 0, 0, 0};
    // A view without a frame of its own lies inside another, and the toolbars then belong to the
    // root view's frame.
    t_patcherview *v = x->frame ? x : root_view(x);
    juce::Component *item = v && v->frame && name ? v->frame->findToolbarItem(kiv::utf8_string(name->name)) : nullptr;
    if (!item) return R(0);
    juce::Rectangle<int> sb = item->getScreenBounds();
    long position = 1;
    if (bar) {
        // The position is known only from a toolbar that is the item's direct parent. Without one
        // the call fails, even though the item was found.
        auto *t = dynamic_cast<kiv::views::PatcherToolbarComponent *>(item->getParentComponent());
        if (!t) return R(0);
        *bar = position = t->position;
    }
    if (r) {
        if (canvas && x->canvas && x->canvas->getContent()) {
            juce::Component *c = x->canvas->getContent();
            // Both corners are converted and the size taken from their difference, so a scale
            // between screen and canvas applies to the size too.
            auto a = c->getLocalPoint(nullptr, sb.getTopLeft()), b = c->getLocalPoint(nullptr, sb.getBottomRight());
            *r = rect{double(a.x), double(a.y), double(b.x - a.x), double(b.y - a.y)};
        } else {
            *r = rect{double(sb.getX()), double(sb.getY()), double(sb.getWidth()), double(sb.getHeight())};
        }
    }
    return R(bar ? position : 1);
}
void *m_toolbaritem_screenbounds(V *x, symbol *n, rect *r) { return toolbaritem_bounds(x, n, r, nullptr, false); }
void *m_toolbaritem_canvasbounds(V *x, symbol *n, rect *r) { return toolbaritem_bounds(x, n, r, nullptr, true); }
void *m_toolbaritem_screenboundsandbar(V *x, symbol *n, rect *r, long *bar) {
    return toolbaritem_bounds(x, n, r, bar, false);
}
void *m_toolbaritem_canvasboundsandbar(V *x, symbol *n, rect *r, long *bar) {
    return toolbaritem_bounds(x, n, r, bar, true);
}

// ---- commands, mapping (answers until that work is built) ------------------------------------------

void *m_nothing(V *) { return nullptr; }
// The tab's action menu: (tab name, popup menu, out element list) and (tab name, menu, chosen id).
void *m_tabmenu(V *x, symbol *, t_jpopupmenu *menu, void **outlist) {
    // The number that the tab menu code answers is passed on as the return value.
    return reinterpret_cast<void *>(intptr_t(patcherview_tabmenu(x, menu, outlist)));
}
void *m_tabmenu_result(V *x, symbol *, t_jpopupmenu *, long id) {
    patcherview_tabmenu_result(x, id);
    return nullptr;
}
// Answers 1 whatever is asked; the class uses it for "find_enableselectall".
void *m_one(V *) { return R(1); }

// Shares its decision with the layout of the toolbar items through view_toolbarcommandvisible.
void *m_toolbarcommandvisible(V *x, symbol *cmd, long mode) { return R(view_toolbarcommandvisible(x, cmd, mode)); }
void *m_updatevisibletoolbarcommands(V *x) {
    view_relayout_toolbar_items(x);
    return nullptr;
}
void *m_refreshtoolbars(V *x) {
    view_refresh_toolbars(x);
    return nullptr;
}
void *m_invalidatetoolbar(V *x) {
    if (x->frame) x->frame->updateToolbarItemStates();
    return nullptr;
}
// Child components count as well, so the view has the focus while a text editor inside a box has
// it.
void *m_hasfocus(V *x) {
    return R(x->canvas && x->canvas->getContent() && x->canvas->getContent()->hasKeyboardFocus(true) ? 1 : 0);
}
void *m_updatelookandfeel(V *x) {
    if (has_method(x->owner, "updatelookandfeel")) object_method(x->owner, S("updatelookandfeel"), x);
    return nullptr;
}
// When there is no overlay, *out is left as it was, so the caller should set it to null beforehand
// or use the return value.
void *m_mappingoverlaycomponent(V *x, juce::Component **out) {
    juce::Component *c = x->canvas && x->canvas->getViewport() ? x->canvas->getViewport()->getOverlay() : nullptr;
    if (out && c) *out = c;
    return c;
}


// Undo and Redo: the patcher's controller replays its history; the menu item
// reads the command's text followed by the name of the entry it would replay.
// An owner with commands of these names (an inspector window's, whose enabling
// it already answers) performs them instead.
void *command_undoredo(V *x, symbol *name, void *, void *, void *) {
    // The owner is asked whether it has a command of this name. If it has, it gets the message and
    // the patcher's history is not touched.
    method own = nullptr;
    if (x->owner && object_is_valid(x->owner) && object_getcommand(x->owner, name, &own) == KIV_ERR_NONE && own) {
        atom rv;
        object_method_typed(x->owner, name, 0, nullptr, &rv);
        return nullptr;
    }
    jpatcher *p = view_patcher(x);
    void *c = p ? p->controller : nullptr;
    if (!c) return nullptr;
    // The controller serves all views of the patcher, so it is told which one the replay is for
    // before it starts.
    jpatchercontroller_setpatcherview(c, x);
    return R(name == S("redo") ? jpatchercontroller_redo(c) : jpatchercontroller_undo(c));
}
// Select All acts on the canvas of an unlocked view.
void *command_selectall(V *x, symbol *, void *, void *, void *) {
    if (x->canvas) x->canvas->selectAllBoxes();
    return nullptr;
}
// Select All: in a locked view too when the shipped "readonlypatcher" group
// lists it (the selection is then what Copy takes).
long enabler_selectall(V *x, symbol *name) {
    return x->canvas && (!x->canvas->isLocked() || toolbar_command_in_group("readonlypatcher", name));
}
// Lock: switches the view between running (locked) and editing (unlocked); its
// menu item is ticked while the view is locked. A patcher that may not be
// edited keeps its lock, so the command is disabled there.
long enabler_editlock(V *x, symbol *) {
    jpatcher *p = view_patcher(x);
    // The tick is set each time the enabler is asked, also when the answer is that the command is
    // disabled.
    jmenu_command_setstate(S("editlock"), x->locked ? 1 : 0);
    return p && x->canvas && !jpatcher_get_noedit(p);
}
// Checks the enabler again, because the command can arrive by other ways than an enabled menu
// item.
void *command_editlock(V *x, symbol *name, void *, void *, void *) {
    if (!enabler_editlock(x, name)) return nullptr;
    // Goes through the attribute, so that set_locked applies the mode and clients are notified.
    object_attr_setlong(x, S("locked"), x->locked ? 0 : 1);
    // The enabler has just ticked the item for the old state. From locked, for example, the tick
    // went to 1 above, the attribute to 0, and this clears the tick.
    jmenu_command_setstate(S("editlock"), x->locked ? 1 : 0);
    return nullptr;
}
// Zoom In and Zoom Out step through the levels the toolbar's zoom menu offers.
constexpr double k_zoom_levels[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
double next_zoom_level(double zoom, bool in) {
    constexpr double slack = 1e-6;
    if (in) {
        for (double level : k_zoom_levels)
            if (level > zoom + slack) return level;
        return 0;
    }
    for (auto it = std::rbegin(k_zoom_levels); it != std::rend(k_zoom_levels); ++it)
        if (*it < zoom - slack) return *it;
    return 0;
}
// Serves both zoom commands; a name other than "zoomin" means out. It is disabled at the end of
// the list, where no level is left.
long enabler_zoom(V *x, symbol *name) {
    return x->canvas && next_zoom_level(x->canvas->getZoom(), name == S("zoomin")) > 0;
}
void *command_zoom(V *x, symbol *name, void *, void *, void *) {
    const double level = x->canvas ? next_zoom_level(x->canvas->getZoom(), name == S("zoomin")) : 0;
    // Sets the view's attribute instead of the canvas, because the notice that follows is what the
    // toolbar's zoom menu updates its label from.
    if (level > 0) object_attr_setfloat(x, S("zoomfactor"), level);
    return nullptr;
}
// Answers whether the command is enabled and rewrites its menu text on the way. With the label
// "Undo" and an entry named "Move", the item reads "Undo Move".
long enabler_undoredo(V *x, symbol *name) {
    jpatcher *p = view_patcher(x);
    void *c = p ? p->controller : nullptr;
    const bool redo = name == S("redo");
    const long enabled = c ? (redo ? jpatchercontroller_canredo(c) : jpatchercontroller_canundo(c)) : 0;
    if (t_command *cmd = jcommand_lookup(name)) {
        std::string text = cmd->label ? cmd->label->name : "";
        // The entry's name is asked for only when there is something to replay; otherwise the item
        // shows the plain label.
        const char *entry = c && enabled ? (redo ? jpatchercontroller_topredoname(c) : jpatchercontroller_topundoname(c)) : "";
        if (entry && entry[0]) text += std::string(" ") + entry;
        jmenu_command_settext(name, text.c_str());
    }
    return enabled;
}

// ---- editing services ----------------------------------------------------------------------------

void *box_of(V *x, const atom &a) {
    jpatcher *p = view_patcher(x);
    if (!p) return nullptr;
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(p, atom_getsym(&a));
    if (a.tag == atomtype_obj) return jpatcher_resolveobjectref(p, atom_getobj(&a));
    return nullptr;
}

// Null also for a box that exists in the patcher but has no component in this view, so the
// messages below must test it.
BoxComponent *component_of(V *x, void *box) { return x->canvas && box ? x->canvas->findBoxComponent(box) : nullptr; }

// Begins text editing in the box the first atom names. The steps that can fail come first, so the
// selection is not lost when the box cannot be edited here.
void *m_begineditbox(V *x, symbol *, long ac, atom *av) {
    if (ac < 1 || !av || !x->canvas) return nullptr;
    void *box = box_of(x, av[0]);
    if (!box) return nullptr;
    BoxComponent *bc = component_of(x, box);
    if (!bc) return nullptr;
    x->canvas->clearSelection();
    // The cast picks the overload that takes text; a plain nullptr could fit more than one.
    bc->beginTextEditing(static_cast<const char *>(nullptr));
    return nullptr;
}
// Returns the box whose editing ended, or null when none was being edited.
void *m_endeditbox(V *x, symbol *, long, atom *) {
    if (!x->canvas) return nullptr;
    BoxComponent *bc = x->canvas->endEditing();
    return bc ? bc->getBox() : nullptr;
}
void *m_seteditboxcaretposition(V *x, symbol *, long ac, atom *av) {
    if (ac >= 1 && x->canvas) x->canvas->setCaretPosition(long(atom_getlong(&av[0])));
    return nullptr;
}
// Takes two positions and works only while a box is being edited.
void *m_seteditboxhighlightedregion(V *x, symbol *, long ac, atom *av) {
    if (ac >= 2 && x->canvas && x->canvas->getEditingBox())
        x->canvas->getEditingBox()->setHighlightedRegion(long(atom_getlong(&av[0])), long(atom_getlong(&av[1])));
    return nullptr;
}
void *m_insertboxtext(V *x, void *box, char *text) {
    if (x->canvas) x->canvas->insertBoxText(box, text);
    return nullptr;
}
// The patcher's box groups changed: the canvas remakes its group frames.
void *m_boxgroupschanged(V *x) {
    if (x->canvas) x->canvas->updateGroupFrames();
    return nullptr;
}
// These component messages answer both by return value and through out. This one and several
// others write *out only when the component exists, so a caller who reads out should set it to
// null first.
void *m_patchercomponent(V *x, juce::Component **out) {
    if (out && x->canvas) *out = x->canvas;
    return x->canvas;
}
void *m_patchercontentcomponent(V *x, juce::Component **out) {
    juce::Component *c = x->canvas ? x->canvas->getContent() : nullptr;
    if (out && c) *out = c;
    return c;
}
void *m_getframecomponent_nosearch(V *x, juce::Component **out) {
    if (out && x->frame) *out = x->frame;
    return x->frame;
}
// A view inside another has no frame, so the root view's is answered. "getframecomponent_nosearch"
// leaves this step out.
void *m_getframecomponent(V *x, juce::Component **out) {
    juce::Component *f = x->frame;
    if (!f)
        if (V *r = root_view(x)) f = r->frame;
    if (out && f) *out = f;
    return f;
}
// The outermost component of this view. An owner that has its own answers instead; otherwise the
// frame is taken before the canvas, which lies inside it.
void *m_getcomponent(V *x, juce::Component **out) {
    if (has_method(x->owner, "getcomponent")) return object_method(x->owner, S("getcomponent"), out);
    juce::Component *c = x->frame ? static_cast<juce::Component *>(x->frame) : x->canvas;
    if (out && c) *out = c;
    return c;
}
void *m_boxcomponent(V *x, void *box, juce::Component **out) {
    BoxComponent *bc = component_of(x, box);
    if (out) *out = bc;
    return bc;
}
// A box can hold one component of another view. This stores it, "getcontainedcomponent" reads it,
// and "forgetcontainedcomponent" drops it once that view has been freed.
void *m_setcontainedcomponent(V *x, void *box, juce::Component *c) {
    if (BoxComponent *bc = component_of(x, box)) bc->setContainedComponent(c);
    return nullptr;
}
void *m_getcontainedcomponent(V *x, void *box, juce::Component **out) {
    BoxComponent *bc = component_of(x, box);
    juce::Component *c = bc ? bc->getContainedComponent() : nullptr;
    if (out) *out = c;
    return c;
}
void *m_forgetcontainedcomponent(V *x, void *box) {
    if (BoxComponent *bc = component_of(x, box)) bc->forgetContainedComponent();
    return nullptr;
}
void *m_startprogress(V *x, void *box, double *value) {
    if (BoxComponent *bc = component_of(x, box)) bc->showProgressBar(value);
    return nullptr;
}
void *m_stopprogress(V *x, void *box) {
    if (BoxComponent *bc = component_of(x, box)) bc->hideProgressBar();
    return nullptr;
}
void *m_dragactive(V *x, long on) {
    if (x->canvas) x->canvas->setDragActive(on != 0);
    return nullptr;
}

// Marks an area of the canvas around the given boxes. av names them by id or object, and data,
// when given, must have one atom for each of the n entries.
void *m_tinge(V *x, long n, atom *av, atom *data, long scroll, long animate, long keep) {
    jpatcher *p = view_patcher(x);
    if (!x || n == 0 || !av || !x->canvas || !p) return nullptr;
    std::vector<atom> boxes;
    for (long j = 0; j < n; j++) {
        void *found = nullptr;
        if (av[j].tag == atomtype_sym)
            found = jpatcher_getboxbyid(p, atom_getsym(&av[j]));
        else if (av[j].tag == atomtype_obj)
            found = jpatcher_resolveobjectref(p, atom_getobj(&av[j]));
        // An object may show the effect in its own way. When it reports that with an answer other
        // than 0, its box is left out of the rectangle.
        if (found && zgetfn(found, S("tingeaction"))) {
            int answer = 0;
            object_method(found, S("tingeaction"), data ? &data[j] : nullptr, &answer);
            if (answer) continue;
        }
        if (!found) continue;
        // What was found may be the object inside a box. Its box is then looked up under "#B", and
        // anything without a box is passed over.
        void *box = kiv::as_box(found) ? found : nullptr;
        if (!box) object_obex_lookup(found, S("#B"), &box);
        if (box && kiv::as_box(box)) {
            atom a;
            atom_setobj(&a, box);
            boxes.push_back(a);
        }
    }
    if (boxes.empty()) return nullptr;
    rect r{0, 0, 0, 0};
    jpatcher_getboundingrect(p, x, long(boxes.size()), boxes.data(), &r);
    // Boxes that give no area leave nothing to mark.
    if (!(r.width > 0 && r.height > 0)) return nullptr;
    TingeComponent *t = x->canvas->tinge(r, scroll != 0, animate != 0, keep != 0);
    // The component is returned only when the caller asked to keep it, which is what "fadetinge"
    // later takes as its argument.
    return keep ? t : nullptr;
}
void *m_fadetinge(V *x, void *tinge, long value) {
    // The value is a percentage: 50 becomes 0.5.
    if (x->canvas) x->canvas->fadeTinge(static_cast<TingeComponent *>(tinge), double(value) / 100.0);
    return nullptr;
}
void *m_showtarget(V *x, long show, double *a, double *b) {
    if (!x->canvas) return nullptr;
    if (show)
        x->canvas->showPaletteTarget(a ? *a : 0, b ? *b : 0);
    else
        x->canvas->hidePaletteTarget();
    return nullptr;
}
// -1 when the box has no component in this view or no name is given; otherwise the component's own
// answer. The other layer messages follow the same pattern, except that "getboxlayer" answers
// null.
void *m_invalidateboxlayer(V *x, void *box, symbol *name) {
    BoxComponent *bc = component_of(x, box);
    if (!bc || !name) return R(-1);
    return R(bc->invalidateBoxLayer(name));
}
void *m_removeboxlayer(V *x, void *box, symbol *name) {
    BoxComponent *bc = component_of(x, box);
    if (!bc || !name) return R(-1);
    return R(bc->removeBoxLayer(name));
}
void *m_getboxlayer(V *x, void *box, symbol *name) {
    BoxComponent *bc = component_of(x, box);
    if (!bc || !name) return nullptr;
    return bc->boxLayerObject(name, true);
}
void *m_invalidateallboxlayers(V *x, void *box) {
    BoxComponent *bc = component_of(x, box);
    if (!bc) return R(-1);
    return R(bc->invalidateAllBoxLayers());
}

// Wraps the client in a listener that is added to the canvas and to its children. The list does
// not own its listeners; "removemouselistener" deletes them. Adding the same client twice makes
// two listeners.
void *m_addmouselistener(V *x, void *client) {
    if (!x->canvas || !client) return R(-1);
    if (!x->mouseListeners) x->mouseListeners = linklist_new();
    if (!x->mouseListeners) return R(-1);
    linklist_flags(x->mouseListeners, ownflag_notowned);
    auto *l = new PatcherviewMouseListener(x, client);
    x->canvas->addMouseListener(l, true);
    linklist_append(x->mouseListeners, l);
    return nullptr;
}
// Removes exactly the given object's listeners.
void *m_removemouselistener(V *x, void *client) {
    if (!client || !x->mouseListeners) return R(-1);
    long removed = 0;
    // Goes on after a match, so a client that was added more than once loses all of its listeners
    // with one call.
    for (void *item : kiv::list_items(x->mouseListeners)) {
        auto *l = static_cast<PatcherviewMouseListener *>(item);
        if (l->client != client) continue;
        // The canvas has to let go of the listener before it is deleted, or it would call a
        // deleted object at the next mouse event.
        if (x->canvas) x->canvas->removeMouseListener(l);
        linklist_chuckobject(x->mouseListeners, l);
        delete l;
        removed++;
    }
    return R(removed ? 0 : -1);
}
void *m_setchildcomponent(V *x, juce::Component *c, void *, void *) {
    if (!x->canvas || !c) return nullptr;
    // The canvas does not take ownership in JUCE: whoever made the component has to delete it.
    x->canvas->addAndMakeVisible(c);
    return nullptr;
}
// The owner decides if it has a method for it. Without one, being able to take "dropfiles" counts
// as interest.
void *m_isinterestedinfiledrag(V *x, void *a, void *b) {
    if (!x->owner || !object_is_valid(x->owner)) return nullptr;
    if (has_method(x->owner, "isinterestedinfiledrag"))
        return object_method(x->owner, S("isinterestedinfiledrag"), x, a, b);
    return R(has_method(x->owner, "dropfiles") ? 1 : 0);
}
// Passes drag events to the owner with the view as first argument. The owner gets a copy of the
// point, so it cannot change the caller's; a missing point becomes 0, 0.
void *drag_to_owner(V *x, const char *sel, jgraphics_point *pt, long v, void *ptr) {
    if (!has_method(x->owner, sel)) return nullptr;
    jgraphics_point copy = pt ? *pt : jgraphics_point{0, 0};
    return object_method(x->owner, S(sel), x, &copy, R(v), ptr);
}
void *m_dragenter(V *x, jgraphics_point *pt, long v, void *p) { return drag_to_owner(x, "dragenter", pt, v, p); }
void *m_dragmove(V *x, jgraphics_point *pt, long v, void *p) { return drag_to_owner(x, "dragmove", pt, v, p); }
void *m_dragexit(V *x, jgraphics_point *pt, long v, void *p) { return drag_to_owner(x, "dragexit", pt, v, p); }
void *m_dropfiles(V *x, jgraphics_point *pt, long v, void *p) { return drag_to_owner(x, "dropfiles", pt, v, p); }
void *m_select(V *x) {
    if (x->canvas) x->canvas->grabKeyboardFocus();
    return nullptr;
}
// 1 while the view announces one change of its selected boxes box by box and
// more notices of it follow: a client that needs only the resulting selection
// can wait for the last one.
void *m_selectionnoticesfollow(V *x) {
    const bool more = x->canvas && x->canvas->getSelectedBoxSet().moreNoticesFollow();
    return reinterpret_cast<void *>(intptr_t(more ? 1 : 0));
}
void *m_colors_changed(V *x) {
    // The freeze screen exists only in some states of the canvas. Without it there is no colour to
    // renew.
    if (!x->canvas || !x->canvas->getFreezeScreen()) return nullptr;
    x->canvas->getFreezeScreen()->setColour(PatcherComponent::freezeColour());
    return nullptr;
}
void *m_devicestate(V *x, long kind, long value) {
    // Only kind 2 concerns this view, where it shows or hides the freeze screen; other kinds are
    // ignored.
    if (kind == 2 && x->canvas && x->canvas->getFreezeScreen()) x->canvas->getFreezeScreen()->setVisible(value != 0);
    return nullptr;
}
void *m_disableui(V *x, long value) {
    if (x->canvas && x->canvas->getDisableScreen()) x->canvas->getDisableScreen()->setVisible(value != 0);
    return nullptr;
}
// Lets the owner write the file itself. -1 tells the caller that the owner has no such method.
void *m_rawsave(V *x, int32_t *handled) {
    if (!has_method(x->owner, "rawsave")) return R(-1);
    // The owner is given a valid pointer even when the caller passed none. The flag is set to 1
    // before the call, so an owner that does not touch it reports 1.
    int32_t local = 1;
    int32_t *out = handled ? handled : &local;
    *out = 1;
    return object_method(x->owner, S("rawsave"), out);
}
// The window saves its document through the view: the patcher that has the
// file (the view's own, or the one it lies in when it has no file of its own)
// is written under the name given. 0 when saved.
void *m_saveto(V *x, const char *name, long path, long) {
    jpatcher *p = view_patcher(x);
    if (!p || !name || !name[0]) return R(1);
    // Climbs from a subpatcher to the patcher that is saved. A subpatcher without a path and file
    // name hands over to its parent, and the loop ends at a patcher with a file of its own or at
    // the top, which has no parent.
    while (jpatcher *parent = as_patcher(jpatcher_get_parentpatcher(p))) {
        if (p->path != 0 && p->filename && p->filename->name[0]) break;  // an abstraction: its own file
        p = parent;
    }
    return R(jpatcher_saveto(p, nullptr, name, short(path)) == KIV_ERR_NONE ? 0 : 1);
}
// An owner's type goes before the patcher's, here and in the two messages that follow.
void *m_getdeftype(V *x, uint32_t *type) {
    if (has_method(x->owner, "getdeftype")) return object_method(x->owner, S("getdeftype"), type);
    if (type) *type = jpatcher_getfiletype_fourcc(x->patcher);
    return nullptr;
}
// ext must have room for FILEFORMAT_SUFFIX_MAX characters, since the answer is written up to that
// size.
void *m_getdefext(V *x, char *ext) {
    if (has_method(x->owner, "getdefext")) return object_method(x->owner, S("getdefext"), ext);
    if (!ext) return R(-1);
    jpatcher *p = view_patcher(x);
    symbol *suffix = nullptr;
    fileformat_typetosuffixsym(jpatcher_getfiletype_fourcc(x->patcher), &suffix);
    // The fallback when the file type has no known suffix.
    const char *answer = suffix && suffix->name[0] ? suffix->name : ".kivpat";
    if (p) {
        // The name the patcher is stored under, or else the one it was loaded from, is checked for
        // an old help suffix: "foo.help" answers ".kivhelp" instead of the suffix of its type.
        const char *stored = p->filename && p->filename->name[0] ? p->filename->name
                                                                   : (p->loadedfilename ? p->loadedfilename->name : "");
        char sfx[FILEFORMAT_SUFFIX_MAX] = "";
        fileformat_suffix(stored, sfx);
        if (std::strcmp(sfx, ".help") == 0) answer = ".kivhelp";
    }
    std::snprintf(ext, FILEFORMAT_SUFFIX_MAX, "%s", answer);
    return nullptr;
}
// Without an owner's list the answer is a list of one type. The array is allocated here and
// becomes the caller's to free.
void *m_gettypelist(V *x, short *count, uint32_t **types) {
    if (has_method(x->owner, "gettypelist")) return object_method(x->owner, S("gettypelist"), count, types);
    if (!count || !types) return R(-1);
    *types = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
    if (!*types) return R(-1);
    uint32_t t = 0;
    // Asked through the handler and not the patcher, so that an owner's default type is used here
    // as well.
    m_getdeftype(x, &t);
    (*types)[0] = t;
    *count = 1;
    return nullptr;
}
// "inspector" with boxes: they become the selection and the sidebar shows their inspector.
// The menu's Inspector command sends it with the item's id (a number, never a
// box): then the inspector opens for the selection as it is.
void *m_inspector(V *x, symbol *, long ac, atom *av) {
    if (ac > 0 && av && av[0].tag != atomtype_long) object_attr_setvalueof(x, S("selectedboxes"), ac, av);
    // The controller is created at the first use, so a window that never opens its sidebar has
    // none.
    if (!x->drawercontroller) x->drawercontroller = kiv::drawercontroller_new(x);
    if (x->drawercontroller) kiv::drawercontroller_tabclicked(x->drawercontroller, S("Inspector"));
    return nullptr;
}
// Passes no atoms, so that the current selection stays.
void *command_inspector(V *x, symbol *name, void *, void *, void *) { return m_inspector(x, name, 0, nullptr); }
long enabler_inspector(V *x, symbol *) { return x->canvas ? 1 : 0; }

// A patcher view among the sidebar's views, else null (a sidebar view may be
// any object that answers `getcomponent`).
V *as_view(void *o) {
    // Compares the class name before the cast, since a wrong cast would read another object's
    // memory as a view.
    return o && object_is_valid(o) && object_classname(o) == S("patcherview") ? static_cast<V *>(o) : nullptr;
}
// Deactivation comes before hiding. A patcher view is hidden directly, another object through its
// "visible" attribute if it has one.
void deactivate_and_hide(void *o) {
    if (!o || !object_is_valid(o)) return;
    object_method(o, S("activate"), R(0));
    if (V *v = as_view(o))
        view_hide(v);
    else if (zgetfn(o, S("visible")))
        object_attr_setlong(o, S("visible"), 0);
}

void *m_opendrawerwithpatcherview(V *x, void *v) {
    // Shows a view's component in this window's drawer and makes it the
    // sidebar's active view; the view shown before is deactivated and hidden.
    // Without one, the sidebar's active view, else its help or last tab.
    if (!x->frame) return nullptr;
    void *dc = x->drawercontroller && object_is_valid(x->drawercontroller) ? x->drawercontroller : nullptr;
    // q is the view to be shown from here on. It starts as the sidebar's active view, and an
    // argument replaces it.
    void *q = dc ? object_attr_getobj(dc, S("activeview")) : nullptr;
    if (q && !object_is_valid(q)) q = nullptr;
    V *earlier = nullptr;
    if (v && object_is_valid(v)) {
        if (q && q != v) {
            earlier = as_view(q);
            V *qv = as_view(q);
            // A patcher view that is already inactive is left alone; other objects cannot be asked
            // this way and are always deactivated.
            if (!qv || qv->active) deactivate_and_hide(q);
        }
        q = v;
    } else if (!q) {
        if (!dc) return nullptr;
        jpatcher *p = view_patcher(x);
        // Chooses a tab when no view is known: "Reference" in a help file, else the last active
        // one by name, else the controller's default.
        symbol *last = object_attr_getsym(dc, S("activeviewname"));
        symbol *tab = p && p->ishelpfile ? S("Reference")
                      : last && last->name[0] ? last
                                              : drawercontroller_defaulttabname(dc);
        // A tab without a view asks for the drawer again with none: once only.
        static bool reopening = false;
        if (reopening) return nullptr;
        reopening = true;
        // The tab click comes back to this function with the tab's view, so there is nothing more
        // to do here afterwards.
        drawercontroller_tabclicked(dc, tab);
        reopening = false;
        return nullptr;
    }
    // The drawer's view lives in this window: it gets a frame of its own and
    // answers for this window's holder.
    if (V *qv = as_view(q)) {
        if (!qv->frame && qv->canvas) qv->frame = new PatcherFrameComponent(qv, qv->canvas);
        if (qv->holder != x->holder) {
            // A holder of its own is freed, but one that was only borrowed is left. The window's
            // holder is borrowed from now on, and ownsHolder goes to 0 so that the view will not
            // free it.
            if (qv->ownsHolder && qv->holder && object_is_valid(qv->holder)) object_free(qv->holder);
            qv->holder = x->holder;
            qv->ownsHolder = 0;
        }
        view_show(qv, 0);
        // Showing the shared holder makes its command target active again,
        // which may be the view shown before: that one stays inactive.
        if (earlier && earlier != qv && object_is_valid(earlier) && earlier->active)
            object_method(earlier, S("activate"), R(0));
    } else {
        object_method(q, S("vis"));
    }
    juce::Component *c = nullptr;
    // Without a component the drawer stays as it is and the controller's active view is not
    // changed.
    object_method(q, S("getcomponent"), &c);
    if (!c) return nullptr;
    x->frame->openDrawer(c);
    // Recorded only after the drawer is open, and before the two notices, so a client that asks
    // the controller finds the new view.
    if (dc) object_attr_setobj(dc, S("activeview"), q);
    object_notify(x, S("patcherdraweropen"), nullptr);
    object_notify(q, S("indrawer"), view_patcher(x));
    return nullptr;
}
// The sidebar's active view, when it shows, is deactivated and hidden; the
// drawer itself stays as it is.
void *m_deactivatedrawerview(V *x) {
    void *dc = x->drawercontroller && object_is_valid(x->drawercontroller) ? x->drawercontroller : nullptr;
    void *q = dc ? object_attr_getobj(dc, S("activeview")) : nullptr;
    if (!q || !object_is_valid(q)) return nullptr;
    V *qv = as_view(q);
    // Hides only what is showing: a patcher view is read through its field, another object through
    // its attribute.
    if (qv ? qv->visible : object_attr_getlong(q, S("visible")) != 0) deactivate_and_hide(q);
    return nullptr;
}
void *m_addclickscreen(V *x, void *target, long top, long left, long bottom, long right) {
    // The edges come in the order top, left, bottom, right, unlike the rectangles elsewhere in
    // this class.
    if (x->frame) x->frame->addClickScreen(target, int(top), int(left), int(bottom), int(right));
    return nullptr;
}
void *m_removeclickscreen(V *x) {
    if (x->frame) x->frame->removeClickScreen();
    return nullptr;
}

// ---- attributes --------------------------------------------------------------------------------------------

V *X(void *x) { return static_cast<V *>(x); }

// Does not store the value itself: showing and hiding the view is left to the same functions the
// messages "vis" and "invis" use.
kiv_err set_visible(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    if (atom_getlong(&av[0]))
        view_show(X(x), 1);
    else
        view_hide(X(x));
    return KIV_ERR_NONE;
}
kiv_err set_locked(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // The change is worked out before the field is overwritten. The mode is applied even when
    // nothing changed, but the workspace notice is sent only for a real change.
    const bool locked = atom_getlong(&av[0]) != 0, changed = bool(X(x)->locked) != locked;
    X(x)->locked = locked;
    if (X(x)->canvas) X(x)->canvas->applyViewMode(true);
    // The recovery file keeps each window's lock state: it is written again.
    if (changed)
        if (jpatcher *p = view_patcher(X(x))) object_method(p, S("notifykivworkspacechange"));
    return KIV_ERR_NONE;
}
kiv_err set_presentation(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    view_set_presentation(X(x), long(atom_getlong(&av[0])));
    return KIV_ERR_NONE;
}
// The zoom is kept by the canvas and not by a field of the view; without a canvas it reads as 1.
kiv_err get_zoomfactor(void *x, void *, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setfloat(&(*av)[0], X(x)->canvas ? X(x)->canvas->getZoom() : 1.0);
    return KIV_ERR_NONE;
}
kiv_err set_zoomfactor(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    double z = atom_getfloat(&av[0]);
    // Written as a negation so that a value that is not a number is refused along with 0 and
    // negative ones.
    if (!(z > 0) || !X(x)->canvas) return KIV_ERR_GENERIC;
    // The attribute's own notification follows the set.
    X(x)->canvas->setZoom(z, false);
    return KIV_ERR_NONE;
}
// Walks the patcher's list of views one step at a time. The last view, or one that is not in the
// list, answers a null object, which ends the walk.
kiv_err get_nextview(void *x, void *, long *ac, atom **av) {
    jpatcher *p = view_patcher(X(x));
    void *next = nullptr;
    if (p && p->views) {
        long i = linklist_objptr2index(p->views, x);
        if (i >= 0 && i + 1 < linklist_getsize(p->views)) next = linklist_getindex(p->views, i + 1);
    }
    return put_obj(next, ac, av);
}
// Climbs the parents of the canvas to the top: the window when there is one, else the outermost
// component. Null without a canvas.
juce::Component *outer_component(V *v) {
    juce::Component *c = v->canvas;
    while (c && c->getParentComponent()) c = c->getParentComponent();
    return c;
}
kiv_err get_rect(void *x, void *, long *ac, atom **av) {
    rect r{0, 0, 0, 0};
    get_save_rect(X(x), &r);
    return put_rect(r, ac, av);
}
// Needs four atoms: x, y, width and height. What they mean depends on the state below: the canvas
// area while it shows in a window, the window itself while it is hidden, and otherwise the bounds
// of the frame or canvas.
kiv_err set_rect(void *x, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    V *v = X(x);
    rect now{0, 0, 0, 0};
    // Read first because the atoms are interpreted against the present rectangle.
    get_save_rect(v, &now);
    const rect r = screenrect_fromatoms(ac, av, now);
    juce::Rectangle<int> b(canvas_round(r.x), canvas_round(r.y), canvas_round(r.width), canvas_round(r.height));
    juce::Component *outer = outer_component(v);
    if (outer && outer->isOnDesktop() && v->canvas && v->canvas->isShowing()) {
        // The rectangle read is the canvas's own area on screen; the window
        // around it (menu bar, toolbars, frame) keeps its margins, so that
        // writing back what was read leaves the window where it is.
        const juce::Rectangle<int> now = v->canvas->getScreenBounds(), window = outer->getScreenBounds();
        // Each side moves by the difference between new and present canvas area. Window 100, 100,
        // 800 x 600 with canvas 110, 160, 780 x 520: setting 210, 160, 780, 620 gives x 100 + 210
        // - 110 = 200, y 100, width 800 and height 600 + 620 - 520 = 700.
        outer->setBounds(window.getX() + b.getX() - now.getX(), window.getY() + b.getY() - now.getY(),
                         window.getWidth() + b.getWidth() - now.getWidth(),
                         window.getHeight() + b.getHeight() - now.getHeight());
    } else if (outer && outer->isOnDesktop())
        outer->setBounds(b);
    else if (v->frame)
        v->frame->setBounds(b);
    else if (v->canvas)
        v->canvas->setBounds(b);
    notify_attr(v, S("rect"));
    return KIV_ERR_NONE;
}
// The whole window with its margins, unlike "rect". Off the desktop it is the outermost
// component's own bounds, and an empty rectangle without a canvas.
kiv_err get_windowrect(void *x, void *, long *ac, atom **av) {
    juce::Component *outer = outer_component(X(x));
    juce::Rectangle<int> b = outer ? (outer->isOnDesktop() ? outer->getScreenBounds() : outer->getBounds())
                                   : juce::Rectangle<int>();
    return put_rect(rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())}, ac, av);
}
kiv_err set_windowrect(void *x, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    // Sets the outer bounds as given, with no correction for margins.
    if (juce::Component *outer = outer_component(X(x)))
        outer->setBounds(canvas_round(atom_getfloat(&av[0])), canvas_round(atom_getfloat(&av[1])),
                         canvas_round(atom_getfloat(&av[2])), canvas_round(atom_getfloat(&av[3])));
    return KIV_ERR_NONE;
}
kiv_err get_visiblecanvasrect(void *x, void *, long *ac, atom **av) {
    return put_rect(visible_canvas_rect(X(x)), ac, av);
}
kiv_err set_visiblecanvasrect(void *x, void *, long ac, atom *av) {
    if (ac < 4 || !av || !X(x)->canvas) return KIV_ERR_GENERIC;
    view_set_visible_canvas_rect(X(x), atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]),
                                 atom_getfloat(&av[3]));
    return KIV_ERR_NONE;
}
kiv_err get_patcher(void *x, void *, long *ac, atom **av) { return put_obj(X(x)->patcher, ac, av); }
// For a view shown inside a box of another patcher, the view of the outermost canvas; without a
// canvas, the view itself.
kiv_err get_topview(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    void *top = v;
    if (v->canvas) top = v->canvas->outermostCanvas()->getView();
    return put_obj(top, ac, av);
}
// True only if the view owns its holder and that holder is a window ("jwind"). A view in a drawer
// borrows its holder and answers 0.
kiv_err get_viewownswindow(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    bool owns = v->ownsHolder && v->holder && object_is_valid(v->holder) &&
                object_classname(v->holder) == S("jwind");
    return put_long(owns ? 1 : 0, ac, av);
}
kiv_err set_owner(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    V *v = X(x);
    // An atom that is not an object clears the owner.
    v->owner = av[0].tag == atomtype_obj ? atom_getobj(&av[0]) : nullptr;
    // An owner takes the place of the auxiliary object, which is freed. Clearing the owner does
    // not bring it back.
    if (v->owner && v->auxObject && object_is_valid(v->auxObject)) {
        object_free(v->auxObject);
        v->auxObject = nullptr;
    }
    return KIV_ERR_NONE;
}
// One setter for both scroll bars, each under two attribute names: the template argument is the
// byte offset of the char field. Only an integer atom is accepted. The new flag is passed on to
// the viewport at once.
template <size_t Offset>
kiv_err set_scroll(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av || av[0].tag != atomtype_long) return KIV_ERR_GENERIC;
    *(reinterpret_cast<char *>(x) + Offset) = char(atom_getlong(&av[0]) != 0);
    apply_scrollbar_flags(X(x));
    return KIV_ERR_NONE;
}
// A selection list the canvas made (err its answer) as the attribute's value,
// none when it is empty; the list is freed either way.
kiv_err put_selection(long err, long n, atom *list, long *ac, atom **av) {
    // The canvas may have made a list even when it reports an error, so the list is tested and
    // freed here too.
    if (err != 0 || n == 0) {
        if (list) sysmem_freeptr(list);
        return put_none(ac, av);
    }
    if (want(n, ac, av)) {
        sysmem_freeptr(list);
        return KIV_ERR_GENERIC;
    }
    for (long i = 0; i < n; i++) (*av)[i] = list[i];
    sysmem_freeptr(list);
    return KIV_ERR_NONE;
}
// An owner with a selection of its own answers in place of the canvas.
kiv_err get_selectedboxes(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    if (has_attr(v->owner, S("selectedboxes"))) return object_attr_getvalueof(v->owner, S("selectedboxes"), ac, av);
    if (!v->canvas) return put_none(ac, av);
    long n = 0;
    atom *list = nullptr;
    const long err = v->canvas->getSelectedBoxes(&n, &list);
    return put_selection(err, n, list, ac, av);
}
kiv_err set_selectedboxes(void *x, void *, long ac, atom *av) {
    if (X(x)->canvas) X(x)->canvas->setSelectedBoxes(ac, av);
    return KIV_ERR_NONE;
}
kiv_err get_selectedlines(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    if (!v->canvas) return put_none(ac, av);
    long n = 0;
    atom *list = nullptr;
    const long err = v->canvas->selectedLines(&n, &list);
    return put_selection(err, n, list, ac, av);
}
kiv_err set_selectedlines(void *x, void *, long ac, atom *av) {
    if (X(x)->canvas) X(x)->canvas->setSelectedPatchlines(ac, av);
    return KIV_ERR_NONE;
}
kiv_err get_editbox(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    if (v->canvas && v->canvas->getEditingBox()) return put_obj(v->canvas->getEditingBox()->getBox(), ac, av);
    return put_none(ac, av);
}
// The object that font commands should act on: the box being edited, else the selected boxes, else
// the patcher.
kiv_err get_fonttarget(void *x, void *a, long *ac, atom **av) {
    V *v = X(x);
    if (v->canvas && v->canvas->getEditingBox()) return put_obj(v->canvas->getEditingBox()->getBox(), ac, av);
    kiv_err e = get_selectedboxes(x, a, ac, av);
    if (e == KIV_ERR_NONE && ac && *ac > 0) return e;
    return put_obj(v->patcher, ac, av);
}
// Reading and writing both go through this choice, so they cannot end up at different objects.
void *dirty_target(V *v) { return has_attr(v->owner, S("dirty")) ? v->owner : v->patcher; }
kiv_err get_dirty(void *x, void *, long *ac, atom **av) {
    return put_long(long(object_attr_getlong(dirty_target(X(x)), S("dirty"))), ac, av);
}
kiv_err set_dirty(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(dirty_target(X(x)), S("dirty"), 1, av);
}

// Looks for a title in order: the owner's, the one set on this view, the patcher's own, and at
// last the patcher's name.
symbol *view_title(V *v) {
    if (has_attr(v->owner, S("title"))) return object_attr_getsym(v->owner, S("title"));
    if (v->title) return v->title;
    jpatcher *p = view_patcher(v);
    if (!p) return S("");
    symbol *text = p->title;
    bool untitled = false;
    if (!text || !text->name[0]) {
        text = p->name && p->name->name[0] ? p->name : S("");
        untitled = true;
    }
    bool empty = !text->name[0];
    // A subpatcher in a box that has no title shows its name in brackets, such as "[filter]", or
    // "[sub patch]" without a name. An edited abstraction is excluded, since it is shown like a
    // document.
    if (untitled && p->box && !p->editedabstraction) {
        std::string t = std::string("[") + (empty ? "sub patch" : text->name) + "]";
        return gensym(t.c_str());
    }
    if (v->locked && !v->presentation) return text;
    return empty ? S("sub patch") : text;
}
kiv_err get_title(void *x, void *, long *ac, atom **av) { return put_sym(view_title(X(x)), ac, av); }
kiv_err set_title(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // An atom that is not a symbol removes the view's title, and view_title falls back to the
    // patcher.
    X(x)->title = av[0].tag == atomtype_sym ? atom_getsym(&av[0]) : nullptr;
    notify_attr(X(x), S("title"));
    return KIV_ERR_NONE;
}
// 1 when the title was set somewhere and is not derived from the patcher's name. The order of the
// tests follows view_title.
kiv_err get_titleoverride(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    long r = 0;
    if (has_attr(v->owner, S("title")) || v->title)
        r = 1;
    else if (jpatcher *p = view_patcher(v))
        r = p->title && p->title->name[0] ? 1 : 0;
    return put_long(r, ac, av);
}
// Reads a symbol attribute from the owner if it has one and the answer is not null, else from the
// patcher.
template <const char *Name>
kiv_err get_forwarded(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    if (has_attr(v->owner, S(Name))) {
        symbol *s = object_attr_getsym(v->owner, S(Name));
        if (s) return put_sym(s, ac, av);
    }
    return object_attr_getvalueof(v->patcher, S(Name), ac, av);
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char k_name[] = "name", k_filepath[] = "filepath", k_savefilepath[] = "savefilepath",
               k_filename[] = "filename";
// The view's background is the patcher's colour for the locked state, read here and written by the
// setter. The canvas takes over a new one when the patcher's notice reaches m_patchernotify.
kiv_err get_bgcolor(void *x, void *, long *ac, atom **av) {
    jpatcher *p = view_patcher(X(x));
    if (!p || want(4, ac, av)) return KIV_ERR_GENERIC;
    jrgbatoatoms(&p->locked_bgcolor, *av);
    return KIV_ERR_NONE;
}
kiv_err set_bgcolor(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(X(x)->patcher, S("locked_bgcolor"), ac, av);
}
kiv_err set_grid(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    char v = char(atom_getlong(&av[0]) != 0);
    // Repaints only when the value changes.
    if (v != X(x)->grid) {
        X(x)->grid = v;
        if (X(x)->canvas && X(x)->canvas->getContent()) X(x)->canvas->getContent()->repaint();
    }
    return KIV_ERR_NONE;
}
kiv_err set_toolbarid(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    symbol *before = X(x)->toolbarid;
    X(x)->toolbarid = av[0].tag == atomtype_sym ? atom_getsym(&av[0]) : S("");
    // The toolbars are rebuilt only when an earlier id is replaced by another while they show.
    // Hidden toolbars are rebuilt when set_toolbarvisible shows them.
    if (before && before != X(x)->toolbarid && X(x)->toolbarvisible && X(x)->frame) X(x)->frame->rebuildToolbars();
    schedule_command_refresh(X(x));
    return KIV_ERR_NONE;
}
kiv_err set_toolbarvisible(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    V *v = X(x);
    juce::Component *kiosk = juce::Desktop::getInstance().getKioskModeComponent();
    // In full screen the attribute is left unchanged, and the call still reports success.
    if (kiosk && v->canvas && kiosk->isParentOf(v->canvas)) return KIV_ERR_NONE;
    const char value = char(atom_getlong(&av[0]) != 0);
    if (value == v->toolbarvisible) return KIV_ERR_NONE;
    v->toolbarvisible = value;
    if (v->frame) {
        v->frame->setToolbarMode(value ? 2 : 0, true);
        // Needed when they are shown again, because set_toolbarid does not rebuild them while they
        // are hidden.
        if (value) v->frame->rebuildToolbars();
    }
    return KIV_ERR_NONE;
}
kiv_err set_explorertarget(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    void *before = X(x)->explorertarget;
    X(x)->explorertarget = av[0].tag == atomtype_obj ? atom_getobj(&av[0]) : nullptr;
    // The box that was the target is redrawn without its mark. It may have been freed meanwhile,
    // hence the test.
    if (before && object_is_valid(before) && X(x)->canvas) X(x)->canvas->redrawBox(before);
    return KIV_ERR_NONE;
}
kiv_err set_fitinwindow(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    X(x)->fitinwindow = char(atom_getlong(&av[0]) != 0);
    return KIV_ERR_NONE;
}
kiv_err get_drawerwidth(void *x, void *, long *ac, atom **av) { return put_long(X(x)->drawerwidth, ac, av); }
kiv_err set_drawerwidth(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    X(x)->drawerwidth = int32_t(atom_getlong(&av[0]));
    return KIV_ERR_NONE;
}
// Finds the frame as m_getframecomponent does, through the root view if need be.
kiv_err get_patcherframe(void *x, void *, long *ac, atom **av) {
    V *v = X(x);
    void *f = v->frame;
    if (!f)
        if (V *r = root_view(v)) f = r->frame;
    return put_obj(f, ac, av);
}
// Stores the pointer only; the frame before it is neither deleted nor told.
kiv_err set_patcherframe(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    X(x)->frame = av[0].tag == atomtype_obj ? static_cast<PatcherFrameComponent *>(atom_getobj(&av[0])) : nullptr;
    return KIV_ERR_NONE;
}
kiv_err get_jgraphics(void *x, void *, long *ac, atom **av) { return put_obj(X(x)->jgraphics, ac, av); }
kiv_err set_jgraphics(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    X(x)->jgraphics = av[0].tag == atomtype_obj ? atom_getobj(&av[0]) : nullptr;
    return KIV_ERR_NONE;
}

// For an attribute kept in a field: without a getter or setter the value is read or written at the
// offset. The type name must fit the field's size, so a char field is declared "char".
void attr(class_record *c, const char *name, const char *type, size_t offset, method get = nullptr,
          method set = nullptr, long flags = 0) {
    class_addattr(c, attr_offset_new(name, S(type), flags, get, set, long(offset)));
}
// For an attribute without a field. When there is no setter it is closed to writing, as no offset
// exists to store a value at.
void computed(class_record *c, const char *name, const char *type, method get, method set = nullptr,
              long flags = 0) {
    class_addattr(c, attribute_new(name, S(type), set ? flags : (flags | RO), get, set));
}
// Four float64 values through accessors, closed to writing without a setter in the same way.
void rectattr(class_record *c, const char *name, method get, method set = nullptr) {
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, set ? 0 : RO, get, set, 0, 0));
}

// Some names share their data: "hashorizscroll" and "enablehscroll" use one field, and the
// vertical pair does likewise. "viewspan", "unclippedcanvasrect" and "visiblecanvasrect" have the
// same getter, but only the last can be set.
void add_attributes_before(class_record *c) {
    attr(c, "visible", "char", offsetof(V, visible), nullptr, M(&set_visible));
    attr(c, "locked", "char", offsetof(V, locked), nullptr, M(&set_locked));
    attr(c, "autolockunselected", "char", offsetof(V, autolockunselected));
    attr(c, "operateselected", "char", offsetof(V, operateselected));
    attr(c, "unlockedinteraction", "char", offsetof(V, unlockedinteraction));
    attr(c, "presentation", "char", offsetof(V, presentation), nullptr, M(&set_presentation));
    computed(c, "zoomfactor", "float64", M(&get_zoomfactor), M(&set_zoomfactor));
    computed(c, "nextview", "object", M(&get_nextview));
    rectattr(c, "rect", M(&get_rect), M(&set_rect));
    rectattr(c, "windowrect", M(&get_windowrect), M(&set_windowrect));
    rectattr(c, "viewspan", M(&get_visiblecanvasrect));
    class_addattr(c, attr_offset_array_new("minimumviewspan", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(V, minimumviewspan))));
    rectattr(c, "visiblecanvasrect", M(&get_visiblecanvasrect), M(&set_visiblecanvasrect));
    rectattr(c, "unclippedcanvasrect", M(&get_visiblecanvasrect));
    computed(c, "patcher", "object", M(&get_patcher));
    computed(c, "topview", "object", M(&get_topview));
    computed(c, "viewownswindow", "object", M(&get_viewownswindow));
    attr(c, "owner", "object", offsetof(V, owner), nullptr, M(&set_owner));
    attr(c, "listwindow", "char", offsetof(V, listwindow));
    attr(c, "enablehscroll", "char", offsetof(V, enablehscroll), nullptr, M(&set_scroll<offsetof(V, enablehscroll)>));
    attr(c, "enablevscroll", "char", offsetof(V, enablevscroll), nullptr, M(&set_scroll<offsetof(V, enablevscroll)>));
    attr(c, "hashorizscroll", "char", offsetof(V, enablehscroll), nullptr,
         M(&set_scroll<offsetof(V, enablehscroll)>));
    attr(c, "hasvertscroll", "char", offsetof(V, enablevscroll), nullptr,
         M(&set_scroll<offsetof(V, enablevscroll)>));
    computed(c, "selectedboxes", "object", M(&get_selectedboxes), M(&set_selectedboxes));
    computed(c, "fonttarget", "object", M(&get_fonttarget));
    computed(c, "selectedlines", "object", M(&get_selectedlines), M(&set_selectedlines));
    computed(c, "editbox", "object", M(&get_editbox));
    computed(c, "dirty", "char", M(&get_dirty), M(&set_dirty));
    computed(c, "title", "symbol", M(&get_title), M(&set_title));
    computed(c, "titleoverride", "char", M(&get_titleoverride));
    computed(c, "name", "symbol", M(&get_forwarded<k_name>));
    computed(c, "filepath", "symbol", M(&get_forwarded<k_filepath>));
    computed(c, "savefilepath", "symbol", M(&get_forwarded<k_savefilepath>));
    computed(c, "filename", "symbol", M(&get_forwarded<k_filename>));
    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, M(&get_bgcolor), M(&set_bgcolor), 0, 0));
    attr(c, "active", "char", offsetof(V, active));
    attr(c, "showcpuusage", "char", offsetof(V, showcpuusage));
    attr(c, "grid", "char", offsetof(V, grid), nullptr, M(&set_grid));
    attr(c, "gridsnap", "char", offsetof(V, gridsnap));
    attr(c, "snaptoobjects", "char", offsetof(V, snaptoobjects));
    attr(c, "toolbarid", "symbol", offsetof(V, toolbarid), nullptr, M(&set_toolbarid));
    attr(c, "toolbarvisible", "char", offsetof(V, toolbarvisible), nullptr, M(&set_toolbarvisible));
    attr(c, "keydelegate", "object", offsetof(V, keydelegate));
    attr(c, "explorertarget", "object", offsetof(V, explorertarget), nullptr, M(&set_explorertarget));
    attr(c, "captionowner", "object", offsetof(V, captionowner));
    attr(c, "fitinwindow", "char", offsetof(V, fitinwindow), nullptr, M(&set_fitinwindow));
    attr(c, "drawerwidth", "long", offsetof(V, drawerwidth), M(&get_drawerwidth), M(&set_drawerwidth));
    attr(c, "overridelockedcommandenable", "char", offsetof(V, overridelockedcommandenable));
    // The drawing context boxes paint through (patcherview_get_jgraphics);
    // not offered to users.
    computed(c, "jgraphics", "object", M(&get_jgraphics), M(&set_jgraphics),
             ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER);
}

// Added once the messages are registered; mapping state can be read here but not set from outside.
void add_attributes_after(class_record *c) {
    attr(c, "findmaster", "object", offsetof(V, findmaster));
    attr(c, "ismappingenabled", "char", offsetof(V, ismappingenabled), nullptr, nullptr, RO);
    attr(c, "mapping_ctx_box", "object", offsetof(V, mapping_ctx_box), nullptr, nullptr, RO);
    attr(c, "drawercontroller", "object", offsetof(V, drawercontroller));
    computed(c, "patcherframe", "object", M(&get_patcherframe), M(&set_patcherframe));
}

// For direct calls: the handler gets the sender's arguments as they are, with no atoms made and no
// types checked.
constexpr long C = atomtype_cant;
// For handlers that take the message name, a count and the atoms.
constexpr long G = atomtype_gimme;

// Registers a message as a direct call unless G is given. A handler that takes (symbol, count,
// atoms) must be added with G.
void add(class_record *c, method fn, const char *name, long type = C) { class_addmethod(c, fn, name, type, 0); }

}  // namespace

class_record *patcherview_class() { return g_class; }

void patcherview_initclass() {
    // Box hit tests ask the view whether a box is selected (its iolets stay
    // live while selected in a view that locks unselected boxes).
    box_seams().view_isboxselected = [](void *view, jbox *b) -> long { return ::patcherview_isboxselected(view, b); };
    // What stands above this line is done at each call, the rest only once.
    if (g_class) return;
    // The font-fallback switch starts on: characters the interface font
    // lacks are drawn from a font that has them.
    patcherview_enablefontfallback(patcherview_fontfallback());
    // The toolbar controls are set up before the view class itself is made.
    toolbar_controls_init();
    class_record *c = class_new("patcherview", as_method(&patcherview_new), as_method(&patcherview_free),
                                long(sizeof(V)), nullptr, atomtype_gimme, 0);
    // g_class is still null after a failure, so a later call tries again.
    if (!c) return;
    class_obexoffset_set(c, long(offsetof(V, obex)));
    add_attributes_before(c);

    // life cycle, window and holder
    add(c, M(&m_vis), "vis");
    add(c, M(&m_vis), "makefrontmost");
    add(c, M(&m_makevisible), "makevisible");
    add(c, M(&m_invis), "invis");
    add(c, M(&m_activate), "activate");
    add(c, M(&m_close), "close");
    add(c, M(&m_wclose), "wclose");
    add(c, M(&m_hidewindow), "hidewindow");
    add(c, M(&m_okclose), "okclose");
    add(c, M(&m_forbidclose), "forbidclose");
    add(c, M(&m_refcountoverride), "refcountoverride");
    add(c, M(&m_window), "window", G);
    add(c, M(&m_savewindow), "savewindow");
    add(c, M(&m_fullscreen), "fullscreen");
    add(c, M(&m_topmost), "topmost");
    add(c, M(&m_extension), "extension");
    add(c, M(&m_moveifoffdisplay), "moveifoffdisplay");
    add(c, M(&m_seteventcontextparam), "seteventcontextparam");
    add(c, M(&m_getholder), "getholder");
    add(c, M(&m_getassoc), "getassoc");
    add(c, M(&m_getwind), "getwind");
    add(c, M(&m_getsyswind), "getsyswind");
    add(c, M(&m_nativewindow), "nativewindow");
    add(c, M(&m_rootpatcherview), "rootpatcherview");
    add(c, M(&m_currenttabpatcherview), "currenttabpatcherview");
    add(c, M(&m_subpatcher), "subpatcher");
    add(c, M(&m_ownerdrawsresizer), "ownerdrawsresizer");
    add(c, M(&m_recreate_vis), "recreate_vis");
    add(c, M(&m_recreate_invis), "recreate_invis");
    add(c, M(&m_nomenupending), "nomenupending");
    add(c, M(&m_addtempwindow), "addtempwindow");
    add(c, M(&m_removetempwindow), "removetempwindow");
    add(c, M(&m_processactive), "processactive");
    add(c, M(&m_tabmenu), "tabmenu");
    add(c, M(&m_tabmenu_result), "tabmenu_result");

    // model notifications
    add(c, M(&m_patchernotify), "patchernotify", G);
    add(c, M(&m_boxnotify), "boxnotify", G);
    add(c, M(&m_linenotify), "linenotify", G);
    add(c, M(&m_notify), "notify");
    add(c, M(&m_resizenotify), "resizenotify");
    add(c, M(&m_visiblecanvasrectnotify), "visiblecanvasrectnotify");

    // geometry and scrolling
    add(c, M(&m_getsaverect), "getsaverect");
    add(c, M(&m_screentocanvas), "screentocanvas");
    add(c, M(&m_canvastoscreen), "canvastoscreen");
    add(c, M(&m_getvisiblecanvasrect), "getvisiblecanvasrect");
    add(c, M(&m_insertobj), "insertobj");
    add(c, M(&m_help), "help");
    add(c, M(&m_scrollto), "scrollto");
    add(c, M(&m_scrollviewtoshow), "scrollviewtoshow");
    add(c, M(&m_scrollselectedobjectsintoview), "scrollselectedobjectsintoview");
    add(c, M(&m_updateoffset), "updateoffset");
    add(c, M(&m_refreshscrollbarmode), "refreshscrollbarmode");
    add(c, M(&m_getdevicescalefactor), "getdevicescalefactor");
    add(c, M(&m_getdrawerwidth), "getdrawerwidth");
    add(c, M(&m_toolbaritem_screenbounds), "gettoolbaritemscreenbounds");
    add(c, M(&m_toolbaritem_canvasbounds), "gettoolbaritemcanvasbounds");
    add(c, M(&m_toolbaritem_screenboundsandbar), "gettoolbaritemscreenboundsandbar");
    add(c, M(&m_toolbaritem_canvasboundsandbar), "gettoolbaritemcanvasboundsandbar");

    // find
    add(c, M(&m_one), "find_enableselectall");
    // Like the image, command and mapping installers below, this adds the messages of its own area
    // to the same class.
    view_find_install(c);

    // images
    view_images_install(c);

    // commands, menus and toolbars
    view_commands_install(c);
    box_menu_messages_install(c);
    add(c, M(&m_toolbarcommandvisible), "toolbarcommandvisible");
    add(c, M(&m_updatevisibletoolbarcommands), "updatevisibletoolbarcommands");
    add(c, M(&m_refreshtoolbars), "refreshtoolbars");
    add(c, M(&m_invalidatetoolbar), "invalidatetoolbar");
    add(c, M(&m_reference), "reference");
    add(c, M(&m_hasfocus), "hasfocus");
    add(c, M(&m_updatelookandfeel), "updatelookandfeel");

    // parameter mapping
    view_mapping_install(c);
    add(c, M(&m_mappingoverlaycomponent), "mappingoverlaycomponent");

    // editing, components, drag and drop, drawer
    add(c, M(&m_begineditbox), "begineditbox", G);
    add(c, M(&m_endeditbox), "endeditbox", G);
    add(c, M(&m_seteditboxhighlightedregion), "seteditboxhighlightedregion", G);
    add(c, M(&m_seteditboxcaretposition), "seteditboxcaretposition", G);
    add(c, M(&m_insertboxtext), "insertboxtext");
    add(c, M(&m_patchercomponent), "patchercomponent");
    add(c, M(&m_boxgroupschanged), "boxgroupschanged");
    add(c, M(&m_patchercontentcomponent), "patchercontentcomponent");
    add(c, M(&m_getcomponent), "getcomponent");
    add(c, M(&m_getframecomponent), "getframecomponent");
    add(c, M(&m_getframecomponent_nosearch), "getframecomponent_nosearch");
    add(c, M(&m_boxcomponent), "boxcomponent");
    add(c, M(&m_setcontainedcomponent), "setcontainedcomponent");
    add(c, M(&m_getcontainedcomponent), "getcontainedcomponent");
    add(c, M(&m_forgetcontainedcomponent), "forgetcontainedcomponent");
    add(c, M(&m_startprogress), "startprogress");
    add(c, M(&m_stopprogress), "stopprogress");
    add(c, M(&m_dragactive), "dragactive");
    add(c, M(&m_tinge), "tinge");
    add(c, M(&m_fadetinge), "fadetinge");
    add(c, M(&m_showtarget), "showtarget");
    add(c, M(&m_invalidateboxlayer), "invalidateboxlayer");
    add(c, M(&m_removeboxlayer), "removeboxlayer");
    add(c, M(&m_getboxlayer), "getboxlayer");
    add(c, M(&m_invalidateallboxlayers), "invalidateallboxlayers");
    add(c, M(&m_addmouselistener), "addmouselistener");
    add(c, M(&m_removemouselistener), "removemouselistener");
    add(c, M(&m_setchildcomponent), "setchildcomponent");
    add(c, M(&m_isinterestedinfiledrag), "isinterestedinfiledrag");
    add(c, M(&m_dragenter), "dragenter");
    add(c, M(&m_dragmove), "dragmove");
    add(c, M(&m_dragexit), "dragexit");
    add(c, M(&m_dropfiles), "dropfiles");
    add(c, M(&m_opendrawerwithpatcherview), "opendrawerwithpatcherview");
    add(c, M(&m_deactivatedrawerview), "deactivatedrawerview");
    add(c, M(&m_addclickscreen), "addclickscreen");
    add(c, M(&m_removeclickscreen), "removeclickscreen");
    add(c, M(&m_select), "select");
    add(c, M(&m_selectionnoticesfollow), "selectionnoticesfollow");
    add(c, M(&m_colors_changed), "colors_changed");
    add(c, M(&m_devicestate), "devicestate");
    add(c, M(&m_disableui), "disableui");
    add(c, M(&m_rawsave), "rawsave");
    add(c, M(&m_getdeftype), "getdeftype");
    add(c, M(&m_getdefext), "getdefext");
    add(c, M(&m_gettypelist), "gettypelist");

    // registered, doing nothing
    add(c, M(&m_saveto), "saveto");
    // These names answer null, so that a sender finds a method for each.
    for (const char *name : {"atbclick", "toolbarclick", "applyboxprototype", "saveboxprototype",
                             "listprototypes", "listboxprototype", "listtransforms", "listboxtransform",
                             "listgeneralhelp", "boxcontextitems", "listboxcontextitems"})
        add(c, M(&m_nothing), name);

    add_attributes_after(c);

    // The menu commands: their actions and enablers come with the view's commands.
    class_addcommand(c, M(&command_selectall), M(&enabler_selectall), nullptr, S("selectall"));
    // The enabler is asked for the state of the menu item, the command when it is chosen; both get
    // the command's name.
    class_addcommand(c, M(&command_editlock), M(&enabler_editlock), nullptr, S("editlock"));
    class_addcommand(c, M(&command_zoom), M(&enabler_zoom), nullptr, S("zoomin"));
    class_addcommand(c, M(&command_zoom), M(&enabler_zoom), nullptr, S("zoomout"));
    // Inspector is a command and stays a plain message taking boxes (sent
    // without a place for an answer), so its message is registered again over
    // the command's.
    class_addcommand(c, M(&command_inspector), M(&enabler_inspector), nullptr, S("inspector"));
    class_addmethod(c, M(&m_inspector), "inspector", atomtype_gimme, 0);
    // One pair of functions serves both names and tells them apart by the name it is given.
    for (const char *name : {"undo", "redo"})
        class_addcommand(c, M(&command_undoredo), M(&enabler_undoredo), nullptr, S(name));

    c->flags |= 32;
    class_register(S("nobox"), c);
    // Set last, so that patcherview_class() hands out the class only when it is complete and
    // registered.
    g_class = c;
}

}  // namespace kiv::views

namespace kiv::views {

// The patcher model's class slot "patcherview".
void patcherview_classslot() {
    // The view class comes first, then the user interface parts and fonts, and after them the
    // holder, popup and drawer classes that work with views.
    patcherview_initclass();
    patcherview_ui_init();
    fonts_register_packagefonts();
    kiv::jpatcherholder_install();
    jpopupholder_install();
    kiv::drawercontroller_class();
}

}  // namespace kiv::views
