// The `tab` stand-in: a row of tabs labelled by `tabs`. "int" (an index) or a
// label selects a tab; a selection by the user or by a message changes the
// attribute `activetab` (attached objects hear "attr_modified"), and
// `activetabname` gives the selected label. A click on a tab selects it and
// then calls the function given with "setdragcallback" (function, object) as
// function(object, the tab box, the clicked label, the tab's left edge).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

// The margin is a double, as the inspector's category menu takes it.
using TabCallback = long (*)(void *object, void *tab, symbol *label, double margin);

// The box part comes first, so that one pointer serves both as the t_tab and as the box object
// handed to the kernel's calls. The labels are held by pointer: tab_new creates the vector and
// tab_free deletes it.
struct t_tab {
    jbox box;
    std::vector<symbol *> *tabs;
    int32_t activetab;  // "long" attributes are 32 bits
    int32_t mode, valign, segmented, colorselectedtext;
    jrgba tabcolor, htabcolor, textcolor;
    TabCallback callback;
    void *callbackobject;
};
// Null until tab_install has finished; tab_new allocates its boxes from it.
class_record *g_class = nullptr;

// Answers in the caller's array when that has room, else in a new one returned through `av`. With
// three tabs and room for two, a new array of three atoms is made and the count becomes 3.
kiv_err tabs_get(t_tab *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    const long n = long(x->tabs->size());
    // An empty row still asks for one atom, so the null test below can only mean that the
    // allocation failed.
    if (*ac < n || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * (n > 0 ? n : 1)));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = n;
    for (long i = 0; i < n; ++i) atom_setsym(*av + i, (*x->tabs)[size_t(i)]);
    return KIV_ERR_NONE;
}

// Replaces the whole row. Each atom is turned into text by itself, so one atom makes one tab
// whether it is a number or a symbol.
kiv_err tabs_set(t_tab *x, void *, long ac, atom *av) {
    x->tabs->clear();
    for (long i = 0; i < ac; ++i) x->tabs->push_back(S(atoms_text(1, av + i).c_str()));
    // Keeps the index inside a shorter row: going from three tabs to two while the third is
    // selected (index 2) selects index 0. An empty row also leaves 0, an index without a tab.
    if (x->activetab >= long(x->tabs->size())) x->activetab = 0;
    jbox_redraw(&x->box);
    return KIV_ERR_NONE;
}

// The label is looked up from the index at each read and stored nowhere, so it cannot fall out of
// step when the labels change.
kiv_err activetabname_get(t_tab *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 1;
    // The index may point at no tab, as after the row was emptied; the answer is then the empty
    // symbol.
    const bool valid = x->activetab >= 0 && size_t(x->activetab) < x->tabs->size();
    atom_setsym(*av, valid ? (*x->tabs)[size_t(x->activetab)] : S(""));
    return KIV_ERR_NONE;
}

// Shared by the messages and the click. An index outside the row is ignored without a word, and
// the new index is stored before the change is announced, so a listener that reads the attribute
// finds the new value.
void select(t_tab *x, long index) {
    if (index < 0 || size_t(index) >= x->tabs->size()) return;
    x->activetab = int32_t(index);
    jbox_redraw(&x->box);
    object_attr_touch(x, S("activetab"));
}

void *m_int(t_tab *x, long index) {
    select(x, index);
    return nullptr;
}

// Serves two messages. For "symbol" the label is in the arguments; for any other word the message
// name is itself the label, so "symbol two" and "two" both select the tab "two". Labels are
// compared as pointers, which works because equal texts share one symbol.
void *m_label(t_tab *x, symbol *s, long argc, atom *argv) {
    symbol *label = s == S("symbol") && argc > 0 ? S(atoms_text(argc, argv).c_str()) : s;
    for (size_t i = 0; i < x->tabs->size(); ++i)
        if ((*x->tabs)[i] == label) select(x, long(i));
    return nullptr;
}

// Holds one function at a time. The object is only stored and handed back as the first argument,
// so it must live as long as the callback is set.
void *m_setdragcallback(t_tab *x, method fn, void *object) {
    x->callback = method_as<TabCallback>(fn);
    x->callbackobject = object;
    return nullptr;
}

// The tabs share the width equally; the empty case avoids a division by zero.
double tab_width(t_tab *x, const rect &r) { return x->tabs->empty() ? r.width : r.width / double(x->tabs->size()); }

void *m_mousedown(t_tab *x, void *view, double *pt, long) {
    if (x->tabs->empty() || !pt) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const double w = tab_width(x, r);
    // The fraction is cut off: in a box 200 wide with four tabs, each is 50 wide and a click at
    // 120 gives 2.4, so index 2. A click at 200 gives 4, which the next test refuses.
    long i = long(pt[0] / w);
    if (i < 0 || size_t(i) >= x->tabs->size()) return nullptr;
    // A click on the selected tab announces no change, but the callback below still runs, so its
    // owner hears of repeated clicks too.
    if (i != x->activetab) select(x, i);
    // The left edge is cut to a whole number: with three tabs in 200, the second starts at 66.67
    // and 66 is passed.
    if (x->callback) x->callback(x->callbackobject, x, (*x->tabs)[size_t(i)], double(long(double(i) * w)));
    return nullptr;
}

void *m_paint(t_tab *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const double w = tab_width(x, r);
    const long valign = x->valign == 1 ? JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED : JGRAPHICS_TEXT_JUSTIFICATION_TOP;
    for (size_t i = 0; i < x->tabs->size(); ++i) {
        const bool on = long(i) == x->activetab;
        jgraphics_set_source_jrgba(g, on ? &x->htabcolor : &x->tabcolor);
        // Segmented tabs lose half a unit on each side, which leaves a gap of one unit: with tabs
        // 50 wide, the second runs from 50.5 to 99.5 and the third starts at 100.5.
        jgraphics_rectangle(g, double(i) * w + (x->segmented ? 0.5 : 0), 0, w - (x->segmented ? 1 : 0), r.height);
        jgraphics_fill(g);
        const jrgba dark{0.1, 0.1, 0.1, 1};
        // The dark ink is for the selected tab alone, and only with `colorselectedtext` set.
        const jrgba &ink = on && x->colorselectedtext ? dark : x->textcolor;
        const char *label = (*x->tabs)[i]->name;
        // Plain text is the fallback for a label this call does not draw. Both get the same area,
        // two units in from each side of the tab.
        if (!draw_text_with_triangle(g, x->box, label, ink, double(i) * w + 2, 0, w - 4, r.height,
                                     JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED | valign))
            draw_text(g, x->box, label, ink, double(i) * w + 2, 0, w - 4, r.height,
                      JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED | valign, true);
    }
    return nullptr;
}

// Every field is filled before box_finish receives the dictionary, so that values set from it
// replace these defaults. The vector has to exist by then, since tabs_set writes into it.
void *tab_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_tab *>(box_alloc(g_class, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->tabs = new std::vector<symbol *>{S("one"), S("two"), S("three")};
    x->activetab = 0;
    x->mode = x->valign = x->segmented = x->colorselectedtext = 0;
    x->tabcolor = jrgba{0.3, 0.3, 0.3, 1};
    x->htabcolor = jrgba{0.8, 0.8, 0.8, 1};
    x->textcolor = jrgba{0.9, 0.9, 0.9, 1};
    x->callback = nullptr;
    x->callbackobject = nullptr;
    box_finish(x, d);
    return x;
}

void tab_free(t_tab *x) {
    delete x->tabs;
    x->tabs = nullptr;
    jbox_free(&x->box);
}

}  // namespace

// A second call does nothing. `g_class` is set last, so if the class could not be made, a later
// call tries again.
void tab_install() {
    if (g_class) return;
    class_record *c = box_class("tab", as_method(&tab_new), as_method(&tab_free), long(sizeof(t_tab)),
                                JBOX_INIT_FONTATTR);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_mousedown), "mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&m_label), "symbol", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_label), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_setdragcallback), "setdragcallback", atomtype_cant, 0);
    // The labels live in a vector, not at a fixed offset in the box, so this attribute needs its
    // own getter and setter.
    class_addattr(c, attribute_new("tabs", S("symbol"), 0, as_method(&tabs_get), as_method(&tabs_set)));
    saved_attr(c, "tabs");
    // Has a getter only, because the value follows from `activetab` and `tabs`.
    class_addattr(c, attribute_new("activetabname", S("symbol"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&activetabname_get), nullptr));
    plain_attr(c, "activetab", "long", long(offsetof(t_tab, activetab)));
    plain_attr(c, "mode", "long", long(offsetof(t_tab, mode)));
    plain_attr(c, "valign", "long", long(offsetof(t_tab, valign)));
    plain_attr(c, "segmented", "long", long(offsetof(t_tab, segmented)));
    plain_attr(c, "colorselectedtext", "long", long(offsetof(t_tab, colorselectedtext)));
    colour_attr(c, "tabcolor", long(offsetof(t_tab, tabcolor)));
    colour_attr(c, "htabcolor", long(offsetof(t_tab, htabcolor)));
    colour_attr(c, "textcolor", long(offsetof(t_tab, textcolor)));
    register_box(c, "0 0 200 24");
    g_class = c;
}

}  // namespace kiv::outside
