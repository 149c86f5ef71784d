// The `tab` box: a row of labelled segments, one selected. "int" selects by
// index, "symbol" by label; a selection sets `activetab` (the index, notified
// as a change of that attribute) and `activetabname` (the label). A click on
// a segment selects it and then calls the function given by
// "setdragcallback" with its object, the box, the label and a margin, so an
// owner can open a menu for the tab. The `live.line` box paints a line of its
// `linecolor` across its rectangle. Both stand in for the library classes of
// these names and are registered only when no library supplied them.
#include <cstddef>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

// Sizes the array inside the box, limits the loop in tabs_set and is the maximum given to the
// `tabs` attribute, so all three change together.
constexpr long kMaxTabs = 64;

// tab_setdragcallback casts to this type unchecked, so the function given must have exactly this
// signature. The margin is the left edge of the clicked segment.
typedef long (*tab_callback)(void *object, void *tabbox, symbol *tab, double margin);

// Only the first `ntabs` atoms of `tabs` are in use. `activetab` is -1 when nothing is selected,
// and `activetabname` is a stored copy of the label at that index, so code that changes the index
// or the labels must set the name as well.
struct t_tab {
    jbox box;
    long ntabs;
    atom tabs[kMaxTabs];
    long activetab;
    symbol *activetabname;
    long mode, valign, segmented, colorselectedtext;
    jrgba tabcolor, htabcolor, textcolor, htextcolor, bgcolor;
    tab_callback callback;
    void *callbackobject;
};

struct t_line {
    jbox box;
    jrgba linecolor;
};

// Each stays null until its install function has finished, and the matching "new" function
// allocates from it.
class_record *g_tab = nullptr;
class_record *g_line = nullptr;

// Gives null outside the row. A symbol atom is returned as it is; another atom is written out as
// text and made a symbol, so the number 12 can be found under the label "12".
symbol *label_at(const t_tab *x, long i) {
    if (i < 0 || i >= x->ntabs) return nullptr;
    const atom *a = &x->tabs[i];
    if (atom_gettype(a) == atomtype_sym) return atom_getsym(a);
    char *text = nullptr;
    long size = 0;
    // A null text with size 0 lets the call allocate the buffer, which is released here once the
    // symbol is made.
    if (atom_gettext(1, const_cast<atom *>(a), &size, &text, 0) != KIV_ERR_NONE || !text) return S("");
    symbol *s = gensym(text);
    sysmem_freeptr(text);
    return s;
}

// The common path of a click, "int" and "symbol"; an index outside the row changes nothing. Index
// and name are both stored before the change is announced, so a listener can read either one.
void select_index(t_tab *x, long i) {
    if (i < 0 || i >= x->ntabs) return;
    x->activetab = i;
    x->activetabname = label_at(x, i);
    jbox_redraw(&x->box);
    object_attr_touch(x, S("activetab"));
}

// The defaults come before box_finish, which may replace them through the attribute setters. The
// index starts at -1 so that the code after it can tell whether a tab was chosen meanwhile.
void *tab_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_tab *>(box_alloc(g_tab, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->ntabs = 0;
    x->activetab = -1;
    x->activetabname = S("");
    x->mode = x->valign = x->segmented = x->colorselectedtext = 0;
    x->tabcolor = jrgba{0.8, 0.8, 0.8, 1};
    x->htabcolor = jrgba{0.95, 0.95, 0.95, 1};
    x->textcolor = jrgba{0.9, 0.9, 0.9, 1};
    x->htextcolor = jrgba{0, 0, 0, 1};
    x->bgcolor = jrgba{0, 0, 0, 0};
    x->callback = nullptr;
    x->callbackobject = nullptr;
    box_finish(x, d);
    // Falls back to the first tab only when there are tabs and none was chosen; a restored choice
    // stays. The fields are set directly, so no change is announced for a box still being made.
    if (x->activetab < 0 && x->ntabs > 0) {
        x->activetab = 0;
        x->activetabname = label_at(x, 0);
    }
    return x;
}

void tab_free(t_tab *x) { jbox_free(&x->box); }

// The segment under a horizontal position, -1 when none.
long segment_at(t_tab *x, double px, double width) {
    // Keeps the division below from a zero count or width.
    if (x->ntabs <= 0 || width <= 0) return -1;
    // With four tabs in a width of 200, each takes 50, so 120 gives index 2, while 200 gives 4 and
    // is answered with -1.
    const long i = long(px / (width / double(x->ntabs)));
    return i >= 0 && i < x->ntabs ? i : -1;
}

void *tab_paint(t_tab *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // The default background is fully transparent, so nothing is filled until a colour with some
    // alpha is set.
    if (x->bgcolor.alpha > 0) {
        jgraphics_set_source_jrgba(g, &x->bgcolor);
        jgraphics_rectangle(g, 0, 0, r.width, r.height);
        jgraphics_fill(g);
    }
    // Comes after the background, so an empty row still shows it, and before the font is made, so
    // this return leaves nothing to destroy. It also guards the division below.
    if (x->ntabs <= 0) return nullptr;
    jfont *font = box_font(x->box);
    const double w = r.width / double(x->ntabs);
    for (long i = 0; i < x->ntabs; ++i) {
        const bool on = i == x->activetab;
        jgraphics_set_source_jrgba(g, on ? &x->htabcolor : &x->tabcolor);
        // One unit is left free on every side, so neighbours stand two units apart: with segments
        // 50 wide, the first ends at 49 and the second starts at 51.
        jgraphics_rectangle(g, double(i) * w + 1, 1, w - 2, r.height - 2);
        jgraphics_fill(g);
        symbol *label = label_at(x, i);
        // Each label gets its own layout, destroyed as soon as it is drawn, while one font serves
        // the whole row and is destroyed after the loop.
        jtextlayout *layout = jtextlayout_create();
        jtextlayout_set(layout, label ? label->name : "", font, double(i) * w + 2, 0, w - 4, r.height,
                        JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, JGRAPHICS_TEXTLAYOUT_NOWRAP);
        // The highlight text colour needs both the selected segment and `colorselectedtext`.
        jtextlayout_settextcolor(layout, on && x->colorselectedtext ? &x->htextcolor : &x->textcolor);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
    return nullptr;
}

void *tab_mousedown(t_tab *x, void *view, double *pt, long) {
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const long i = segment_at(x, pt ? pt[0] : -1, r.width);
    if (i < 0) return nullptr;
    // Selecting comes before the callback, so the owner finds the box already on the clicked tab.
    // A click on the selected tab skips the change but still reaches the callback.
    if (i != x->activetab) select_index(x, i);
    // The margin keeps its fraction; for the third of four tabs in a width of 200 it is 100.
    if (x->callback) x->callback(x->callbackobject, x, label_at(x, i), double(i) * r.width / double(x->ntabs));
    return nullptr;
}

void *tab_int(t_tab *x, long i) {
    select_index(x, i);
    return nullptr;
}

// Compares symbols as pointers, which works because label_at returns shared symbols. Of several
// equal labels the first wins; an unknown one changes nothing.
void *tab_symbol(t_tab *x, symbol *s) {
    for (long i = 0; i < x->ntabs; ++i)
        if (label_at(x, i) == s) {
            select_index(x, i);
            break;
        }
    return nullptr;
}

// The object is kept as a bare pointer for the callback's first argument, so it must outlive its
// use here.
void *tab_setdragcallback(t_tab *x, void *fn, void *object) {
    x->callback = reinterpret_cast<tab_callback>(fn);
    x->callbackobject = object;
    return nullptr;
}

// Copies the atoms into the box and ignores those past kMaxTabs.
kiv_err tabs_set(t_tab *x, void *, long ac, atom *av) {
    x->ntabs = 0;
    for (long i = 0; i < ac && i < kMaxTabs; ++i) x->tabs[x->ntabs++] = av[i];
    // A shorter row moves the selection to its last tab: index 4 becomes 2 when three tabs remain,
    // and -1 when none do.
    if (x->activetab >= x->ntabs) x->activetab = x->ntabs - 1;
    // Looked up again even when the index stays, since the label at that place may be a new one.
    x->activetabname = x->activetab >= 0 ? label_at(x, x->activetab) : S("");
    jbox_redraw(&x->box);
    return KIV_ERR_NONE;
}

// Takes only an index inside the present row, so the tabs must be set first. Other input leaves
// the selection alone and still returns KIV_ERR_NONE. Unlike select_index, it makes no
// object_attr_touch call itself.
kiv_err activetab_set(t_tab *x, void *, long ac, atom *av) {
    if (ac > 0 && av) {
        const long i = long(atom_getlong(av));
        if (i >= 0 && i < x->ntabs) {
            x->activetab = i;
            x->activetabname = label_at(x, i);
            jbox_redraw(&x->box);
        }
    }
    return KIV_ERR_NONE;
}

// The grey is set before box_finish so that a saved `linecolor` can replace it.
void *line_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_line *>(box_alloc(g_line, argc, argv, JBOX_NODRAWFRAME | JBOX_IGNORECLICK, &d));
    if (!x) return nullptr;
    x->linecolor = jrgba{0.5, 0.5, 0.5, 1};
    box_finish(x, d);
    return x;
}

void line_free(t_line *x) { jbox_free(&x->box); }

// The line is the box itself: its whole rectangle is filled, so the box's height is the thickness
// of a horizontal line.
void *line_paint(t_line *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->linecolor);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    return nullptr;
}

}  // namespace

// Returns at once when the class exists. `g_tab` is set only at the end, so a failed box_class
// leaves a later call free to try again.
void tab_install() {
    if (g_tab) return;
    class_record *c = box_class("tab", as_method(&tab_new), as_method(&tab_free), long(sizeof(t_tab)), JBOX_INIT_FONTATTR);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&tab_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&tab_mousedown), "mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&tab_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&tab_symbol), "symbol", atomtype_sym, 0);
    class_addmethod(c, as_method(&tab_setdragcallback), "setdragcallback", atomtype_cant, 0);
    // The attribute is described by two offsets, the count and the array, which tabs_set keeps in
    // step.
    class_addattr(c, attr_offset_array_new("tabs", S("atom"), kMaxTabs, 0, nullptr, as_method(&tabs_set),
                                           long(offsetof(t_tab, ntabs)), long(offsetof(t_tab, tabs))));
    class_addattr(c, attr_offset_new("activetab", S("long"), 0, nullptr, as_method(&activetab_set),
                                     long(offsetof(t_tab, activetab))));
    class_addattr(c, attr_offset_new("activetabname", S("symbol"), ATTR_FLAG_SET_OPAQUE_USER, nullptr, nullptr,
                                     long(offsetof(t_tab, activetabname))));
    plain_attr(c, "mode", "long", long(offsetof(t_tab, mode)));
    plain_attr(c, "valign", "long", long(offsetof(t_tab, valign)));
    plain_attr(c, "segmented", "long", long(offsetof(t_tab, segmented)));
    plain_attr(c, "colorselectedtext", "long", long(offsetof(t_tab, colorselectedtext)));
    colour_attr(c, "tabcolor", long(offsetof(t_tab, tabcolor)));
    colour_attr(c, "htabcolor", long(offsetof(t_tab, htabcolor)));
    colour_attr(c, "textcolor", long(offsetof(t_tab, textcolor)));
    colour_attr(c, "htextcolor", long(offsetof(t_tab, htextcolor)));
    colour_attr(c, "bgcolor", long(offsetof(t_tab, bgcolor)));
    register_box(c, "0 0 200 24");
    g_tab = c;
}

void line_install() {
    if (g_line) return;
    class_record *c = box_class("live.line", as_method(&line_new), as_method(&line_free), long(sizeof(t_line)), 0);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&line_paint), "paint", atomtype_cant, 0);
    colour_attr(c, "linecolor", long(offsetof(t_line, linecolor)));
    // A line is thinner than the usual smallest box.
    class_attr_addattr_parse(c, S("patching_size"), "min", S("float64"), 0, "1. 1.");
    // A new line is 100 wide and 2 high, which the smaller minimum size above makes room for.
    register_box(c, "0 0 100 2");
    g_line = c;
}

}  // namespace kiv::outside
