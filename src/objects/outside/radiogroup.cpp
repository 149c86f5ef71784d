// Stand-in for `radiogroup`: a column of `size` items, each a round radio
// button (`itemtype` 0, one item on: the value is its index) or a square check
// box (`itemtype` 1, each item on or off: the value is the list of states).
// A click changes the value, sends it out of the outlet and tells the
// attached objects "modified"; `set` changes it without either, `int` and
// `list` change and send it. The browser window's option toggles are one-item
// check boxes.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

// Draws and handles a column of radio buttons or check boxes. Messages and clicks store the new
// state first, as one index or as a vector of flags depending on the item type, and then ask for a
// redraw; those that report it go on to send_value(). The number of items is an attribute that can
// change at any time, so code that touches the flags first fits the vector to it. Painting and
// clicking share the same item height, which keeps a click on the item drawn under it.
constexpr long kMaxItems = 64;

// The jbox has to stay first: box_alloc() fills the same memory as a jbox that the methods here
// use as this struct.
struct t_radiogroup {
    jbox box;
    void *outlet;
    int32_t itemtype;  // 0 radio buttons, 1 check boxes ("long" attributes are 32 bits)
    int32_t size;
    // In order: the fill behind the items, the mark of an item that is on, and the outline of
    // every item.
    jrgba bgcolor, activecolor, elementcolor;
    long value;                     // radio: the item on (-1: none)
    // Owned by the box and held by pointer, because the object is allocated by size alone and no
    // C++ constructor runs for its fields.
    std::vector<char> *checks;      // check boxes: each item's state
};

class_record *g_class = nullptr;

// The attribute can hold any number, so code uses this count instead of `size`: 0 counts as 1 item
// and 100 as 64.
long item_count(const t_radiogroup *x) { return std::clamp<long>(x->size, 1, kMaxItems); }

// Growing adds items that are off and keeps the others; shrinking drops the states at the end.
// `checks` must already be allocated.
void fit_checks(t_radiogroup *x) { x->checks->resize(size_t(item_count(x)), 0); }

void send_value(t_radiogroup *x) {
    fit_checks(x);
    if (x->itemtype == 1) {
        std::vector<atom> av(x->checks->size());
        for (size_t i = 0; i < av.size(); i++) atom_setlong(&av[i], (*x->checks)[i]);
        // A single check box sends a plain number, not a list of one, so it can be used like a
        // toggle.
        if (av.size() == 1)
            outlet_int(x->outlet, atom_getlong(&av[0]));
        else
            outlet_list(x->outlet, nullptr, short(av.size()), av.data());
    } else {
        outlet_int(x->outlet, x->value);
    }
}

void set_from(t_radiogroup *x, long argc, atom *argv) {
    fit_checks(x);
    if (x->itemtype == 1) {
        // With three items, 5 is binary 101: the first and third go on, the second off. At most 64
        // items means shifts up to 63, within a 64-bit long. A one-item box takes the other
        // branch, where any nonzero number is on; read as bits, 2 would have turned it off.
        if (argc == 1 && x->checks->size() > 1) {  // one number: the states as bits
            const long bits = atom_getlong(argv);
            for (size_t i = 0; i < x->checks->size(); i++) (*x->checks)[i] = (bits >> i) & 1 ? 1 : 0;
        } else {
            // Items beyond the end of the list go off, so an empty list clears them all; numbers
            // beyond the last item are ignored.
            for (size_t i = 0; i < x->checks->size(); i++)
                (*x->checks)[i] = long(i) < argc && atom_getlong(argv + i) ? 1 : 0;
        }
    } else if (argc > 0) {
        const long v = atom_getlong(argv);
        // An index outside the column selects nothing: with three items, 5 is stored as -1. An
        // empty list never gets here and leaves the radio value as it was.
        x->value = v >= 0 && v < item_count(x) ? v : -1;
    }
    jbox_redraw(&x->box);
}

void *m_set(t_radiogroup *x, symbol *, long argc, atom *argv) {
    set_from(x, argc, argv);
    return nullptr;
}

void *m_int(t_radiogroup *x, long v) {
    atom a;
    atom_setlong(&a, v);
    set_from(x, 1, &a);
    send_value(x);
    return nullptr;
}

void *m_list(t_radiogroup *x, symbol *, long argc, atom *argv) {
    set_from(x, argc, argv);
    send_value(x);
    return nullptr;
}

void *m_bang(t_radiogroup *x) {
    send_value(x);
    return nullptr;
}

// `getvalueof` (out count, out atoms): the value, in a new block the caller frees.
void *m_getvalueof(t_radiogroup *x, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    fit_checks(x);
    const long n = x->itemtype == 1 ? long(x->checks->size()) : 1;
    *av = static_cast<atom *>(sysmem_newptr(n * long(sizeof(atom))));
    // The count is set to 0 when no memory is left, so the caller never reads atoms from a null
    // block.
    if (!*av) {
        *ac = 0;
        return nullptr;
    }
    if (x->itemtype == 1)
        for (long i = 0; i < n; i++) atom_setlong(*av + i, (*x->checks)[size_t(i)]);
    else
        atom_setlong(*av, x->value);
    *ac = n;
    return nullptr;
}

void *m_setvalueof(t_radiogroup *x, long ac, atom *av) {
    // Stores and redraws without sending or notifying, so an attached object that sets the value
    // gets no "modified" back from this call.
    set_from(x, ac, av);
    return nullptr;
}

double item_height(const t_radiogroup *x, const rect &r) { return r.height / double(item_count(x)); }

void *m_mousedown(t_radiogroup *x, void *view, double *pt, long) {
    if (!pt) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // The divisor is at least 1, which avoids a division by zero in a box without height. The
    // clamp catches points outside the box: in one 34 high with two items, y = 40 gives 40 / 17,
    // so 2, which becomes item 1.
    const long i = std::clamp<long>(long(pt[1] / std::max(1.0, item_height(x, r))), 0, item_count(x) - 1);
    fit_checks(x);
    if (x->itemtype == 1)
        (*x->checks)[size_t(i)] = (*x->checks)[size_t(i)] ? 0 : 1;
    else
        x->value = i;
    jbox_redraw(&x->box);
    send_value(x);
    // The new value is stored before this, so an object that answers by calling `getvalueof` reads
    // the new state.
    object_notify(x, S("modified"), nullptr);
    return nullptr;
}

void *m_paint(t_radiogroup *x, void *view) {
    rect r{};
    jgraphics *g = paint_begin(&x->box, view, x->bgcolor, &r);
    if (!g) return nullptr;
    fit_checks(x);
    const double h = item_height(x, r);
    // In a box 18 wide and 34 high with two items, h is 17 and side is 17 - 8 = 9. The second item
    // then starts at 17 + (17 - 9) / 2 = 21. In very small boxes side stays at 4.
    const double side = std::max(4.0, std::min(h, r.width) - 8);
    for (long i = 0; i < item_count(x); i++) {
        const double bx = 4, by = double(i) * h + (h - side) / 2;
        const bool on = x->itemtype == 1 ? (*x->checks)[size_t(i)] != 0 : x->value == i;
        jgraphics_set_source_jrgba(g, &x->elementcolor);
        // A line of width 1 is centred on its path, so the outline is moved in by half a unit and
        // made one smaller. It then fills the square of `side` exactly.
        jgraphics_set_line_width(g, 1);
        if (x->itemtype == 1)
            jgraphics_rectangle(g, bx + 0.5, by + 0.5, side - 1, side - 1);
        else
            jgraphics_ellipse(g, bx + 0.5, by + 0.5, side - 1, side - 1);
        jgraphics_stroke(g);
        if (!on) continue;
        jgraphics_set_source_jrgba(g, &x->activecolor);
        // A quarter on each side leaves a mark half as wide as the item.
        const double inset = side / 4;
        if (x->itemtype == 1)
            jgraphics_rectangle(g, bx + inset, by + inset, side - 2 * inset, side - 2 * inset);
        else
            jgraphics_ellipse(g, bx + inset, by + inset, side - 2 * inset, side - 2 * inset);
        jgraphics_fill(g);
    }
    return nullptr;
}

void *radiogroup_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_radiogroup *>(box_alloc(g_class, argc, argv, JBOX_DRAWFIRSTIN, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    // These defaults and the vector must be in place before box_finish(), which reads the saved
    // attributes over them. The vector is fitted afterwards, because `size` may have changed
    // there.
    x->itemtype = 0;
    x->size = 2;
    // The alpha of 0 makes the default background transparent.
    x->bgcolor = jrgba{1, 1, 1, 0};
    x->activecolor = jrgba{0, 0, 0, 1};
    x->elementcolor = jrgba{0.35, 0.35, 0.35, 1};
    x->value = 0;
    x->checks = new std::vector<char>();
    box_finish(x, d);
    fit_checks(x);
    return x;
}

void radiogroup_free(t_radiogroup *x) {
    jbox_free(&x->box);
    // The vector is the one block this class allocates itself, so it has to be deleted here.
    delete x->checks;
}

}  // namespace

void radiogroup_install() {
    if (g_class) return;
    class_record *c = box_class("radiogroup", as_method(&radiogroup_new), as_method(&radiogroup_free),
                                long(sizeof(t_radiogroup)), 0);
    // Null means that the name is already registered; g_class then stays null.
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_mousedown), "mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_set), "set", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&m_list), "list", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_bang), "bang", 0);
    class_addmethod(c, as_method(&m_getvalueof), "getvalueof", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setvalueof), "setvalueof", atomtype_cant, 0);
    plain_attr(c, "itemtype", "long", long(offsetof(t_radiogroup, itemtype)));
    plain_attr(c, "size", "long", long(offsetof(t_radiogroup, size)));
    colour_attr(c, "bgcolor", long(offsetof(t_radiogroup, bgcolor)));
    colour_attr(c, "activecolor", long(offsetof(t_radiogroup, activecolor)));
    colour_attr(c, "elementcolor", long(offsetof(t_radiogroup, elementcolor)));
    // Room for the default two items, each 17 high.
    register_box(c, "0 0 18 34");
    g_class = c;
}

}  // namespace kiv::outside
