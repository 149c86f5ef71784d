// Drops onto boxes: what a box offers for dragged attribute and message
// names (a message box connected to its left inlet), colours (set one of its
// colour attributes) and other items (asked of its object), the hover
// repaint, and the drop itself. A box freed by its own drop is found gone
// through the live registry and not touched again.
#include <algorithm>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/boxdrop.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/prototypes.h"
#include "kiv/sysmem.h"
#include "patcher/model.h"

namespace kiv {

namespace {

// Interns the name. Equal names give the same symbol pointer, which is why tests such as label ==
// S("") in this file can compare pointers.
symbol *S(const char *s) { return gensym(s); }

// The object that takes the box's drops: its class's `dragtarget` answer, else its object.
void *drop_target(jbox *b, bool locked) {
    // The object is checked for life before it is asked anything. The lock state travels as an
    // integer in a pointer argument, and the class's answer is handed back unchecked, so it may be
    // null; m_acceptsdrag tests for that.
    void *o = jbox_get_object(b);
    if (o && object_is_valid(o) && zgetfn(o, S("dragtarget")))
        return object_method(o, S("dragtarget"), b, reinterpret_cast<void *>(intptr_t(locked)));
    // With no live object, the box stands in as its own target.
    return o && object_is_valid(o) ? o : b;
}

bool has_attr(void *x, symbol *name) { return x && object_attr_get(x, name) != nullptr; }

// Packs a number into the pointer that box methods return or take. L(0) is the same as nullptr,
// the refusal in m_acceptsdrag.
void *L(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// Answers 1 when something is offered, null when not. The roles are tried in a fixed order
// (attribute or message, prototype, colour) and a matching role returns from its own branch, so
// the object's acceptsdrag_unlocked is asked only when none of them matched. Each offer names one
// of the actions registered in box_drop_install.
void *m_acceptsdrag(jbox *b, t_jdrag *d, void *view) {
    if (!b || !d) return nullptr;
    // The view under the drag decides whether the box is locked; the patcher's own state counts
    // only when there is no live view.
    const bool locked = view && object_is_valid(view) ? patcherview_get_locked(view) != 0
                                                     : jpatcher_get_locked(jbox_get_patcher(b)) != 0;
    void *target = drop_target(b, locked);
    if (locked) {
        // While locked, none of the built-in offers below apply: the object accepts the drag
        // itself or it is refused.
        if (target && zgetfn(target, S("acceptsdrag_locked")))
            return object_method(target, S("acceptsdrag_locked"), d, view);
        return nullptr;
    }
    if (jdrag_matchdragrole(d, S("attribute"), 0) || jdrag_matchdragrole(d, S("message"), 0)) {
        const long n = jdrag_itemcount(d);
        // Without this test an empty drag would keep all_attrs true and be offered a connection
        // for nothing.
        if (n == 0) return nullptr;
        bool all_attrs = true;
        symbol *first_other = nullptr;
        for (long i = 0; i < n; ++i) {
            symbol *name = S(jdrag_getitemstring(d, i, 0, 0));
            // An attribute of either the object or the box counts. The target != b test saves
            // asking the box twice when it is its own target.
            if (has_attr(target, name) || (target != b && has_attr(b, name))) continue;
            all_attrs = false;
            // Only the first name that is no attribute is kept and tested as a method below. For
            // items color, foo, bar with just color an attribute, the offer depends on the target
            // having a method foo; bar is not looked at.
            if (!first_other) first_other = name;
        }
        symbol *msg = nullptr;
        if (all_attrs)
            msg = S("drag_attr_connectmessage");
        else if (first_other && target && zgetfn(target, first_other))
            msg = S("drag_connectmessage");
        if (!msg) return nullptr;
        jdrag_add(d, b, msg, "Connect a message box to this object", target);
        return L(1);
    }
    if (jdrag_matchdragrole(d, S("prototype"), 0)) {
        void *o = target ? target : b;
        symbol *name = jdrag_itemobjectname(d, 0);
        // A prototype is offered only if one of that name exists for the target's class.
        if (!name || !prototype_find(object_classname(o), name)) return nullptr;
        const std::string text = std::string("Apply the ") + name->name + " prototype to this object";
        jdrag_add(d, b, S("drag_applyprototype"), text.c_str(), target);
        return L(1);
    }
    if (jdrag_matchdragrole(d, S("color"), 0)) {
        void *item = jdrag_getobject(d, 0);
        symbol *label = item ? object_attr_getsym(item, S("label")) : nullptr;
        // No attribute of the box matches the item's label, so there is no natural first choice
        // and the drag is told to force its menu.
        if (!label || label == S("") || !has_attr(b, label)) jdrag_setforcemenu(d, 1);
        long count = 0;
        symbol **names = nullptr;
        object_attr_getnames(b, &count, &names);
        std::vector<symbol *> order;
        // The attribute matching the label is offered first, and the loop skips it so that it is
        // not offered twice. With names bgcolor, textcolor, color and the label textcolor, the
        // order is textcolor, bgcolor, color.
        if (label && label != S("") && has_attr(b, label)) order.push_back(label);
        for (long k = 0; k < count; ++k)
            if (names[k] != label) order.push_back(names[k]);
        // The name array belongs to this method. The symbols copied into order outlive it.
        if (names) sysmem_freeptr(names);
        long offered = 0;
        for (symbol *name : order) {
            // The matching label passes through the same filters as the rest, so it too is dropped
            // if it is not an rgba attribute, is invisible or has an alias.
            if (object_attr_attr_getsym(b, name, S("style")) != S("rgba")) continue;
            if (attr_attr_long(b, name, S("invisible"))) continue;
            symbol *alias = object_attr_attr_getsym(b, name, S("alias"));
            if (alias && alias != S("")) continue;
            symbol *shown = object_attr_attr_getsym(b, name, S("label"));
            const std::string text = std::string("Set ") + (shown && shown != S("") ? shown->name : name->name);
            // The text shows the attribute's label where it has one, but the action is given the
            // attribute's real name, which m_applycolor needs to set it.
            jdrag_add(d, b, S("drag_applycolor"), text.c_str(), name);
            ++offered;
        }
        return L(offered > 0 ? 1 : 0);
    }
    if (target && zgetfn(target, S("acceptsdrag_unlocked")))
        return object_method(target, S("acceptsdrag_unlocked"), d, view);
    return nullptr;
}

void *m_dragenter(jbox *b) {
    jbox_redraw(b);
    return nullptr;
}
void *m_dragexit(jbox *b) {
    jbox_redraw(b);
    return nullptr;
}
void *m_dragmove(jbox *) { return nullptr; }

void *m_dragdrop(jbox *b, t_jdrag *d, void *view, void *, void *x, void *y) {
    if (!b || !d) return nullptr;
    // The view of the drop, for the roles the box answers while it runs.
    b->dropview = view;
    // The position arrives as integers held in pointer arguments and is turned back into numbers
    // here. The chosen action runs inside this call.
    jdrag_process_drop(d, b, view, S("dropaction"), nullptr, double(reinterpret_cast<intptr_t>(x)),
                       double(reinterpret_cast<intptr_t>(y)));
    // The drop may have freed the box: only a live box is repainted.
    if (object_is_valid(b)) {
        jbox_redraw(b);
        // Cleared so that the view is not kept beyond the drop it belongs to.
        b->dropview = nullptr;
    }
    return nullptr;
}

// Makes a box with make() above the box and connects its outlet 0 to inlet 0
// of the box, as one undo step.
template <typename Make>
void *connect_made(jbox *b, t_jdrag *d, void *view, Make make) {
    // Without a patcher or controller nothing is made: make() runs only inside an open
    // transaction.
    void *p = jbox_get_patcher(b);
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c) return nullptr;
    // Preset, so there is a usable name if the lookup leaves label untouched.
    const char *label = "Insert Object";
    kivelements_getlabel(S("transactions"), S("insertobject"), &label);
    jpatchercontroller_begintransaction(c, label);
    // Must come before make(), which creates the box from the drag's location.
    jdrag_setboxlocation(d, b);
    void *made = make();
    // make() runs other objects' methods, so both ends are checked again before connecting. If
    // nothing was made, the transaction is still closed below.
    if (made && object_is_valid(made) && object_is_valid(b)) {
        // The controller holds the drop's view just for the connection and is reset afterwards, so
        // later edits do not inherit it.
        jpatchercontroller_setpatcherview(c, view);
        jpatchercontroller_connectobjects(c, made, 0, b, 0, nullptr);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    return reinterpret_cast<void *>(jpatchercontroller_endtransaction(c));
}

// Copies the pointers out, so the result stays as it was while the patcher's list changes.
std::vector<void *> boxes_of(void *p) {
    std::vector<void *> out;
    linklist *l = static_cast<jpatcher *>(p)->boxes;
    for (long k = 0, n = linklist_getsize(l); k < n; ++k) out.push_back(linklist_getindex(l, k));
    return out;
}

// The box the patcher's drop action made: the one not there before.
void *via_patcher(jbox *b, t_jdrag *d, void *index, void *view, const char *msg) {
    void *p = jbox_get_patcher(b);
    if (!p) return nullptr;
    return connect_made(b, d, view, [&]() -> void * {
        // The new box is found by comparing the list before and after: A, B before and A, B, C
        // after gives C. If several were added, the first in list order is connected.
        const std::vector<void *> before = boxes_of(p);
        object_method(p, S(msg), d, index, view, nullptr);
        for (void *x : boxes_of(p))
            if (std::find(before.begin(), before.end(), x) == before.end()) return x;
        return nullptr;
    });
}

void *m_connectmessage(jbox *b, t_jdrag *d, void *index, void *view) {
    return via_patcher(b, d, index, view, "drag_message");
}
void *m_attr_connectmessage(jbox *b, t_jdrag *d, void *index, void *view) {
    return via_patcher(b, d, index, view, "drag_attr_attrui");
}

void *m_generic_connectmessage(jbox *b, t_jdrag *d, void *index, void *view, symbol *sel, long argc, atom *argv) {
    return connect_made(b, d, view, [&]() -> void * {
        return jdrag_createmessage(d, view, sel, argc, argv, long(reinterpret_cast<intptr_t>(index)));
    });
}

void *m_jbox_connect(jbox *b, t_jdrag *d, void *, void *view, symbol *sel) {
    // Handles every dragged item, whatever index it was called with. Each goes through its own
    // connect_made call, and the loop ends as soon as the box is gone.
    for (long i = 0, n = jdrag_itemcount(d); i < n && object_is_valid(b); ++i) {
        atom a;
        atom_setsym(&a, S(jdrag_getitemstring(d, i, 0, 0)));
        m_generic_connectmessage(b, d, L(i), view, sel, 1, &a);
    }
    return nullptr;
}

void *m_jbox_message(jbox *b, t_jdrag *d, void *, void *, symbol *sel) {
    for (long i = 0, n = jdrag_itemcount(d); i < n; ++i) {
        // Looked up afresh for each item, because the message sent for the previous one may have
        // freed the box or its object.
        void *o = object_is_valid(b) ? jbox_get_object(b) : nullptr;
        symbol *name = S(jdrag_getitemstring(d, i, 0, 0));
        if (!o || !object_is_valid(o)) {
            object_warn(nullptr, "method %s called on invalid object", sel ? sel->name : name->name);
            return nullptr;
        }
        atom a;
        atom_setsym(&a, name);
        // With a selector the item's name is its argument: selector open and item foo send "open
        // foo". Without one, foo itself is the message.
        if (sel && sel != S(""))
            object_method_typed(o, sel, 1, &a, nullptr);
        else
            object_method_typed(o, name, 0, nullptr, nullptr);
    }
    return nullptr;
}

void *m_applycolor(jbox *b, t_jdrag *d, void *, void *, symbol *attr) {
    void *item = jdrag_getobject(d, 0);
    // Alpha is preset to 1, so a colour of three components is applied opaque; fewer than three
    // are refused.
    double c[4] = {0, 0, 0, 1};
    if (!item || !attr || object_attr_getdouble_array(item, S("color"), 4, c) < 3) return nullptr;
    void *p = jbox_get_patcher(b);
    void *ctl = p ? jpatcher_get_controller(p) : nullptr;
    if (!ctl) return nullptr;
    atom target, av[4];
    atom_setobj(&target, b);
    for (int k = 0; k < 4; ++k) atom_setfloat(av + k, c[k]);
    // Set through the patcher's controller and not on the box directly, so without a controller
    // the colour stays as it was.
    return reinterpret_cast<void *>(jpatchercontroller_do_setattr(ctl, 1, &target, attr, 0, 4, av));
}

// The prototype the item names (its file name less folder and type suffix),
// applied to the box by the patcher's controller as one undo step.
void *m_applyprototype(jbox *b, t_jdrag *d, void *index) {
    symbol *name = jdrag_itemobjectname(d, long(reinterpret_cast<intptr_t>(index)));
    void *p = jbox_get_patcher(b);
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c || !name || name == S("")) return nullptr;
    jpatchercontroller_applyprototype(c, b, name);
    return nullptr;
}

}  // namespace

void box_drop_install(class_record *c) {
    // These methods take raw pointers rather than atoms, hence atomtype_cant. The action names
    // must match the ones m_acceptsdrag passes to jdrag_add, or an accepted drop finds no method.
    auto direct = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_cant, 0); };
    direct(as_method(&m_acceptsdrag), "acceptsdrag");
    direct(as_method(&m_dragenter), "dragenter");
    direct(as_method(&m_dragexit), "dragexit");
    direct(as_method(&m_dragmove), "dragmove");
    direct(as_method(&m_dragdrop), "dragdrop");
    direct(as_method(&m_connectmessage), "drag_connectmessage");
    direct(as_method(&m_attr_connectmessage), "drag_attr_connectmessage");
    direct(as_method(&m_generic_connectmessage), "drag_generic_connectmessage");
    direct(as_method(&m_jbox_connect), "drag_jbox_connect");
    direct(as_method(&m_jbox_message), "drag_jbox_message");
    direct(as_method(&m_applycolor), "drag_applycolor");
    direct(as_method(&m_applyprototype), "drag_applyprototype");
}

void box_drop_newobj_install(class_record *c) {
    // Shares its code with drag_jbox_message; only the registered name differs.
    class_addmethod(c, as_method(&m_jbox_message), "drag_newobj_message", atomtype_cant, 0);
}

}  // namespace kiv
