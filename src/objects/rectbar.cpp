// The `rectbar` box: a thin bar on which an owner places coloured rects, each
// keyed by a symbol over an x range with a state that picks its colour. The
// rect under the pointer can grow to the box's height, brighten and show a
// play marker; a click can flip its state. Hover changes and clicks are told
// to the objects attached to the box.
#include <cstddef>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

// gensym returns the same pointer for the same text, so its results can be compared directly.
symbol *S(const char *s) { return gensym(s); }

constexpr int kSlots = 50;
// One less than the array size, so the highest index m_addrect hands out is 48.
constexpr long kMaxRects = 49;

// The rects are kept as parallel arrays: index i in keys, starts, ends and states describes one
// rect, and entries at or beyond count are stale. Code that moves a rect must move all four values
// together, as m_removerect does.
struct t_rectbar {
    jbox box;
    // State numbers select these fields in declaration order, from 0 for bgcolor to 7 for
    // playcolor; see state_colour.
    jrgba bgcolor, color, color2, color3, color4, color5, color6, playcolor;
    symbol *keys[kSlots];
    void *caption;  // the caption window's owner; null while no `caption` class is registered
    // When set, this object is asked for a rect's state during painting, and id is passed along
    // with the question.
    void *statesupplier;
    long id;
    double starts[kSlots], ends[kSlots];
    unsigned char states[kSlots];
    long count;
    // Index of the hovered rect, or -1 for none. It is also an attribute, so track checks it
    // against count before using it as an index.
    long mouseover;
    char expand, toggle, playbutton, mousedown, showcaption;
    // Height of the bar at rest. The box may be taller, which leaves room for the hovered rect to
    // grow.
    long normalheight;
    double gradient;
};

class_record *g_class = nullptr;

// Linear search by symbol pointer; answers -1 for an unknown key. Keys stay unique because
// m_addrect searches here before it appends.
long find(t_rectbar *x, symbol *key) {
    for (long i = 0; i < x->count; ++i)
        if (x->keys[i] == key) return i;
    return -1;
}

void hide_caption(t_rectbar *x) {
    if (x->caption) object_method(x->caption, S("hide"));
}

void show_caption(t_rectbar *x, void *view) {
    // Hiding first means an early return below leaves no old caption on screen.
    hide_caption(x);
    if (!x->caption || x->mouseover < 0) return;
    rect vr{}, br{};
    object_attr_get_rect(view, S("rect"), &vr);
    jbox_get_rect_for_view(&x->box, view, &br);
    const long i = x->mouseover;
    // The area is x, y, width, height. With the box at x 20, the view rect at x 100 and a rect
    // from 10 to 40, it starts at 130 and is 30 wide.
    double area[4] = {br.x + vr.x + x->starts[i], br.y + vr.y, x->ends[i] - x->starts[i], br.height};
    object_method(x->caption, S("show"), view, area, const_cast<char *>("Set to Default Value"), nullptr, nullptr,
                  nullptr, nullptr);
}

// Answers whether the hovered rect changed.
bool track(t_rectbar *x, void *view, const double *pt, symbol *message) {
    // A missing point counts as (-1, -1), which is left of a rect that starts at 0 or later.
    const double px = pt ? pt[0] : -1, py = pt ? pt[1] : -1;
    long found = -1;
    // Both edges are exclusive: a rect from 10 to 40 is not hit at exactly 10 or 40. y is not
    // tested here, unlike in the search below.
    if (x->mouseover >= 0 && x->mouseover < x->count && px > x->starts[x->mouseover] &&
        px < x->ends[x->mouseover]) {
        found = x->mouseover;  // the hovered rect keeps the hover over its whole x range
    } else {
        // Where rects overlap, the one added first wins. With expand on, a new hover must begin
        // within the resting bar: at normalheight 5, a pointer at y 8 starts no hover but can keep
        // one that already exists.
        for (long i = 0; i < x->count; ++i)
            if (px > x->starts[i] && px < x->ends[i] && (!x->expand || py <= double(x->normalheight))) {
                found = i;
                break;
            }
    }
    // No change means no notification and no redraw; m_mousedown relies on this answer to decide
    // whether it must redraw itself.
    if (found == x->mouseover) return false;
    // Stored before the notification, so a listener that reads the mouseover attribute sees the
    // new rect.
    x->mouseover = found;
    if (message) object_notify(x, message, view);
    jbox_redraw(&x->box);
    // A rect in state 0 gets no caption.
    if (x->showcaption && found >= 0 && x->states[found] != 0)
        show_caption(x, view);
    else
        hide_caption(x);
    return true;
}

const jrgba &state_colour(t_rectbar *x, long s) {
    const jrgba *table[] = {&x->bgcolor, &x->color,  &x->color2, &x->color3,
                            &x->color4,  &x->color5, &x->color6, &x->playcolor};
    // A state outside 0..7 falls back to bgcolor. The result refers to the field inside x, so a
    // caller that wants to alter the colour must copy it first.
    return *table[s >= 0 && s < 8 ? s : 0];
}

void *m_paint(t_rectbar *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const double nh = double(x->normalheight);
    // A non-zero gradient runs from a brighter bgcolor at the top to plain bgcolor at the resting
    // height; zero paints a flat colour.
    if (x->gradient != 0) {
        jrgba top;
        jgraphics_jrgba_brighter(&top, &x->bgcolor, x->gradient);
        t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, nh);
        jgraphics_pattern_add_color_stop_rgba(p, 0, top.red, top.green, top.blue, top.alpha);
        jgraphics_pattern_add_color_stop_rgba(p, 1, x->bgcolor.red, x->bgcolor.green, x->bgcolor.blue,
                                              x->bgcolor.alpha);
        jgraphics_set_source(g, p);
        jgraphics_pattern_destroy(p);
    } else {
        jgraphics_set_source_jrgba(g, &x->bgcolor);
    }
    // The background covers the resting height, not the whole box, so what lies below is painted
    // solely by an expanded rect.
    jgraphics_rectangle(g, 0, 0, r.width, nh);
    jgraphics_fill(g);
    // Rects are drawn in index order, so a later one covers an earlier one where they overlap.
    for (long i = 0; i < x->count; ++i) {
        const bool hovered = i == x->mouseover;
        const bool tall = hovered && x->expand;
        // A rect in state 0 shows just the background unless it is hovered and expanded. The
        // stored state is tested, so the supplier is not asked about a rect skipped here.
        if (!tall && x->states[i] == 0) continue;
        const double h = tall ? r.height : nh;
        long s = x->states[i];
        // id and the rect's index travel as pointer-sized integers, and the answer returns the
        // same way. It affects the colour drawn now and is not written back to states.
        if (x->statesupplier)
            s = long(intptr_t(object_method(x->statesupplier, S("getstate"), reinterpret_cast<void *>(x->id),
                                            reinterpret_cast<void *>(i))));
        // This is a copy, so brightening it for the hover leaves the colour attribute unchanged.
        jrgba c = state_colour(x, s);
        if (hovered) jgraphics_jrgba_brighter(&c, &c, 0.25);
        const double w = x->ends[i] - x->starts[i];
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_rectangle(g, x->starts[i], 0, w, h);
        jgraphics_fill(g);
        // The play marker is a triangle scaled to the rect. For a rect that starts at 10, is 100
        // wide and 20 high, its corners are (40, 4), (80, 10) and (40, 16).
        if (hovered && x->playbutton) {
            jgraphics_set_source_jrgba(g, &x->playcolor);
            jgraphics_move_to(g, x->starts[i] + 0.3 * w, 0.2 * h);
            jgraphics_line_to(g, x->starts[i] + 0.7 * w, 0.5 * h);
            jgraphics_line_to(g, x->starts[i] + 0.3 * w, 0.8 * h);
            jgraphics_close_path(g);
            jgraphics_fill(g);
        }
    }
    return nullptr;
}

void *m_mousedown(t_rectbar *x, void *view, double *pt, long) {
    hide_caption(x);
    x->mousedown = 1;
    // track redraws when the hover changes, so a redraw is requested here just for the other case.
    if (!track(x, view, pt, S("rectbar_track"))) jbox_redraw(&x->box);
    return nullptr;
}

void *m_mouseup(t_rectbar *x, void *view, double *pt, long) {
    x->mousedown = 0;
    // The hover is brought up to date without a rectbar_track message. The click therefore goes to
    // the rect under the pointer at release, which need not be the one pressed.
    track(x, view, pt, nullptr);
    const long i = x->mouseover;
    if (i >= 0) {
        object_notify(x, S("rectbar_click"), view);
        if (x->toggle) {
            // Any non-zero state goes to 0, and 0 goes to 1, so a rect in state 3 comes back as 1
            // after two clicks.
            x->states[i] = x->states[i] ? 0 : 1;
            // This notification carries the rect's key, while rectbar_click carries the view and
            // leaves the listener to read mouseover.
            object_notify(x, S("rectbar_modified"), x->keys[i]);
        }
    }
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_mousemove(t_rectbar *x, void *view, double *pt, long) {
    track(x, view, pt, S("rectbar_track"));
    return nullptr;
}

void *m_mouseleave(t_rectbar *x, void *view, double *, long) {
    if (x->mouseover < 0) return nullptr;
    // The hover is dropped directly and not through track, which would keep it if the reported x
    // still lay within the rect.
    x->mouseover = -1;
    object_notify(x, S("rectbar_track"), view);
    hide_caption(x);
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_clear(t_rectbar *x) {
    // Old entries stay in the arrays. m_addrect writes every field of a slot when it takes it into
    // use again.
    x->count = 0;
    x->mouseover = -1;
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_addrect(t_rectbar *x, symbol *, long argc, atom *argv) {
    if (argc < 3 || !argv) return nullptr;
    symbol *key = atom_getsym(argv);
    // Arguments are key, start, end and an optional state. Without the fourth one the state is 0,
    // even for a rect that exists already.
    const long state = argc > 3 ? long(atom_getlong(argv + 3)) : 0;
    long i = find(x, key);
    // A known key is updated in place and keeps its index, and with it its place in drawing and
    // hit order.
    if (i < 0) {
        if (x->count >= kMaxRects) return nullptr;  // a fiftieth rect is ignored
        i = x->count++;
        x->keys[i] = key;
        x->states[i] = 0;
    }
    x->starts[i] = atom_getfloat(argv + 1);
    x->ends[i] = atom_getfloat(argv + 2);
    // A state of -1 means "leave it": an existing rect keeps its state and a new one keeps the 0
    // set above. Other values are cut to one byte.
    if (state != -1) x->states[i] = static_cast<unsigned char>(state);
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_removerect(t_rectbar *x, symbol *key) {
    const long i = find(x, key);
    if (i < 0) return nullptr;
    // Later rects move down one slot, which keeps their order. The bound k + 1 keeps the last read
    // below count.
    for (long k = i; k + 1 < x->count; ++k) {
        x->keys[k] = x->keys[k + 1];
        x->starts[k] = x->starts[k + 1];
        x->ends[k] = x->ends[k + 1];
        x->states[k] = x->states[k + 1];
    }
    --x->count;
    // The hover index has to follow the shift: with rect 3 hovered, removing rect 1 makes it 2,
    // and removing rect 3 itself makes it -1. No rectbar_track is sent.
    if (x->mouseover == i)
        x->mouseover = -1;
    else if (x->mouseover > i)
        --x->mouseover;
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_set(t_rectbar *x, symbol *key, long state) {
    const long i = find(x, key);
    if (i < 0) return nullptr;
    // Unlike in m_addrect, -1 has no special meaning here; it is stored as 255, which state_colour
    // maps to bgcolor.
    x->states[i] = static_cast<unsigned char>(state);
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_getvalue(t_rectbar *x, symbol *key, long *out) {
    const long i = find(x, key);
    // An unknown key answers 0, the same as a known rect in state 0.
    if (out) *out = i < 0 ? 0 : x->states[i];
    return nullptr;
}

void *m_notify(t_rectbar *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void theme_colour(jrgba &c, const char *name) {
    double on[4] = {0, 0, 0, 0};
    // A return of 0 means the colour was found; otherwise c keeps its previous value.
    if (jcolor_getcolor(S(name), on, nullptr) == 0) c = jrgba{on[0], on[1], on[2], on[3]};
}

void *rectbar_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_rectbar *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The defaults are set before attr_dictionary_process so that saved attributes can override
    // them. mouseover must start at -1, because 0 would mean the first rect.
    std::memset(x->states, 0, sizeof x->states);
    x->count = 0;
    x->mouseover = -1;
    x->expand = x->toggle = x->showcaption = 1;
    x->normalheight = 5;
    theme_colour(x->bgcolor, "formatpalette_background");
    theme_colour(x->color, "formatpalette_inherited");
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    // The caption window comes from the `caption` class when one is registered.
    x->caption = class_findbyname(S("nobox"), S("caption")) ? object_new(S("nobox"), S("caption")) : nullptr;
    return x;
}

void rectbar_free(t_rectbar *x) {
    jbox_free(&x->box);
    // The object made the caption in rectbar_new, so it is released here as well.
    if (x->caption) object_free(x->caption);
    x->caption = nullptr;
}

kiv_err colour_set(t_rectbar *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

void rectbar_install() {
    // g_class is set at the very end, so a repeated call returns here, while a call after a failed
    // class_new starts again.
    if (g_class) return;
    class_record *c = class_new("rectbar", as_method(&rectbar_new), as_method(&rectbar_free),
                                long(sizeof(t_rectbar)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // With this flag the constructor receives its arguments as a dictionary, which rectbar_new
    // requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // These methods take raw C arguments, such as a view and a point, so they are marked as not
    // callable by a typed message.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_paint), "paint");
    cant(as_method(&m_mousedown), "mousedown");
    cant(as_method(&m_mouseup), "mouseup");
    cant(as_method(&m_mousemove), "mouseenter");
    cant(as_method(&m_mousemove), "mousemove");
    cant(as_method(&m_mouseleave), "mouseleave");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_getvalue), "getvalue");
    class_addmethod(c, as_method(&m_clear), "clear", 0);
    class_addmethod(c, as_method(&m_addrect), "addrect", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_removerect), "removerect", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_set), "set", atomtype_sym, atomtype_long, 0);
    const struct {
        const char *name;
        long offset;
    } colours[] = {{"bgcolor", long(offsetof(t_rectbar, bgcolor))},   {"color", long(offsetof(t_rectbar, color))},
                   {"color2", long(offsetof(t_rectbar, color2))},     {"color3", long(offsetof(t_rectbar, color3))},
                   {"color4", long(offsetof(t_rectbar, color4))},     {"color5", long(offsetof(t_rectbar, color5))},
                   {"color6", long(offsetof(t_rectbar, color6))},     {"playcolor", long(offsetof(t_rectbar, playcolor))}};
    for (const auto &col : colours) {
        // A colour is exposed as four doubles at its field's offset, so jrgba must remain four
        // consecutive doubles.
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(col.name), "style", S("symbol"), 0, "rgba");
    }
    // The type names must match the field types, because attribute access works on raw memory at
    // the offset: "char" for the flags, "long" for long fields.
    const struct {
        const char *name, *type;
        long offset;
    } plain[] = {{"statesupplier", "object", long(offsetof(t_rectbar, statesupplier))},
                 {"id", "long", long(offsetof(t_rectbar, id))},
                 {"mouseover", "long", long(offsetof(t_rectbar, mouseover))},
                 {"expand", "char", long(offsetof(t_rectbar, expand))},
                 {"toggle", "char", long(offsetof(t_rectbar, toggle))},
                 {"playbutton", "char", long(offsetof(t_rectbar, playbutton))},
                 {"showcaption", "char", long(offsetof(t_rectbar, showcaption))},
                 {"normalheight", "long", long(offsetof(t_rectbar, normalheight))},
                 {"gradient", "float64", long(offsetof(t_rectbar, gradient))}};
    for (const auto &a : plain) class_addattr(c, attr_offset_new(a.name, S(a.type), 0, nullptr, nullptr, a.offset));
    // The default box is 100 wide and 6 high, one more than the default normalheight of 5.
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 100 6");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
