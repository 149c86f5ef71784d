// The `umenu` stand-in: a pop-up menu box showing its chosen item. "clear"
// empties it, "append" adds an item; a click opens the items as a menu below
// the box, and a choice sets `activename` and tells the attached objects
// "modified". `choose` (index from 0) makes the same choice without the menu.
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

// The choice is kept as text, not as an index, so the menu finds the current item by comparing
// texts.
struct t_umenu {
    jbox box;
    std::vector<std::string> *items;
    symbol *activename;
    jrgba bgcolor, textcolor;
};
class_record *g_class = nullptr;

// The list and the colours are set up before box_finish, so that values from the dictionary come
// on top of them.
void *umenu_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_umenu *>(box_alloc(g_class, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->items = new std::vector<std::string>;
    x->activename = S("");
    x->bgcolor = jrgba{0.3, 0.3, 0.3, 1};
    x->textcolor = jrgba{0.9, 0.9, 0.9, 1};
    box_finish(x, d);
    return x;
}

void umenu_free(t_umenu *x) {
    delete x->items;
    x->items = nullptr;
    jbox_free(&x->box);
}

// Forgets the choice along with the items, but sends no "modified".
void *m_clear(t_umenu *x) {
    x->items->clear();
    x->activename = S("");
    jbox_redraw(&x->box);
    return nullptr;
}

// Joins all arguments into one item, so "append two words" adds a single entry; an empty text is
// skipped. No redraw is needed, as the box shows only the chosen item, and adding one chooses
// nothing.
void *m_append(t_umenu *x, symbol *, long argc, atom *argv) {
    const std::string item = atoms_text(argc, argv);
    if (!item.empty()) x->items->push_back(item);
    return nullptr;
}

// Ignores an index outside the list. The name is stored before the notification, so a listener
// reads the new choice. Choosing the same item again notifies again.
void *m_choose(t_umenu *x, long index) {
    if (index < 0 || size_t(index) >= x->items->size()) return nullptr;
    x->activename = S((*x->items)[size_t(index)].c_str());
    jbox_redraw(&x->box);
    object_notify(x, S("modified"), nullptr);
    return nullptr;
}

void *m_mousedown(t_umenu *x, void *view, double *, long) {
    if (x->items->empty() || !view) return nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    jpopupmenu_setstandardstyle(menu, 1, x->box.fontsize > 0 ? x->box.fontsize : 0, 0);
    // Menu ids start at 1, so 0 is left to mean that no item matches the present choice.
    long current = 0;
    for (size_t i = 0; i < x->items->size(); ++i) {
        const bool on = (*x->items)[i] == x->activename->name;
        if (on) current = long(i) + 1;
        jpopupmenu_additem(menu, long(i) + 1, (*x->items)[i].c_str(), nullptr, on, 0, nullptr);
    }
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    int32_t sx = 0, sy = 0;
    // The menu opens in screen coordinates, so the corner of the box is converted while its width
    // and height are passed on as they are.
    patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    const long chosen = jpopupmenu_popup_belowrect(menu, rect{double(sx), double(sy), r.width, r.height}, current);
    // The menu is gone before m_choose runs the listeners.
    jpopupmenu_destroy(menu);
    // Turns the id back into an index from 0: the third item has id 3 and index 2. A result of 0
    // or less leaves the choice alone.
    if (chosen > 0) m_choose(x, chosen - 1);
    return nullptr;
}

void *m_paint(t_umenu *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, 4, 4);
    jgraphics_fill(g);
    // The arrow at the right end.
    const double ah = r.height * 0.25, ax = r.width - 4 - 2 * ah, ay = (r.height - ah) * 0.5;
    jgraphics_set_source_jrgba(g, &x->textcolor);
    // Draws a triangle pointing down, twice as wide as it is high. In a box of 100 by 22 its
    // height is 5.5, and its corners are (85, 8.25), (96, 8.25) and (90.5, 13.75), which leaves 4
    // units at the right.
    jgraphics_move_to(g, ax, ay);
    jgraphics_line_to(g, ax + 2 * ah, ay);
    jgraphics_line_to(g, ax + ah, ay + ah);
    jgraphics_close_path(g);
    jgraphics_fill(g);
    // The text starts at 4 and its width stops it 2 units before the arrow; in a box 100 wide it
    // is 79 wide and ends at 83.
    draw_text(g, x->box, x->activename->name, x->textcolor, 4, 0, ax - 6, r.height,
              JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, true);
    return nullptr;
}

}  // namespace

// Runs once; `g_class` is set last, so a failed box_class can be tried again.
void umenu_install() {
    if (g_class) return;
    class_record *c = box_class("umenu", as_method(&umenu_new), as_method(&umenu_free), long(sizeof(t_umenu)),
                                JBOX_INIT_FONTATTR);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_mousedown), "mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_clear), "clear", 0);
    class_addmethod(c, as_method(&m_append), "append", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_choose), "choose", atomtype_long, 0);
    plain_attr(c, "activename", "symbol", long(offsetof(t_umenu, activename)));
    colour_attr(c, "bgcolor", long(offsetof(t_umenu, bgcolor)));
    colour_attr(c, "textcolor", long(offsetof(t_umenu, textcolor)));
    register_box(c, "0 0 100 22");
    g_class = c;
}

}  // namespace kiv::outside
