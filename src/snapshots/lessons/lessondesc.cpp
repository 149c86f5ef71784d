// The lesson step popup: a small patcher in a popup window beside the lesson
// patcher that introduces the lesson (-1), explains a step, or ends the lesson
// (1000, with Save, Close and Replay). Its title bar, the `lessondescui` box,
// drags it; the place a drag leaves is kept for the later popups.
#include "snapshots/lessons/lessondesc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/jtextlayout.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/themes.h"
#include "objects/outside/outside.h"

namespace kiv::lessons {
namespace {

// Builds a popup as an ordinary patcher filled with boxes, then opens a view on it and frees the
// whole thing when it is dismissed. desc_new runs the steps in a fixed order: measure the intro
// picture, build the patcher at its final size, then place it and make the view. Mouse presses on
// the buttons come back as notifications to desc_notify, which defers its reactions. The title box
// finds its popup through its parent attribute and moves the patcher's rect. All popups share one
// offset, written by a drag and read when a later step popup is placed.
symbol *S(const char *t) { return gensym(t); }
// Answers the pointer itself or null, so a caller can test and use it in one expression even when
// the object may have been freed elsewhere.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }
// The object inside a box. Notifications name this object and not its box as sender, so
// desc_notify compares against it.
void *obj(void *box) { return valid(box) ? jbox_get_object(box) : nullptr; }

// Horizontal and vertical offset of step popups. position() adds the first to the anchor to get
// the popup's right edge, and the second to the owner's top.
double g_offset[2] = {20, 10};
// Intro picture's width and height, zero until measured. A load that fails leaves them zero, so
// the next popup tries again.
double g_intro[2] = {0, 0};

// The popup owns its patcher and frees it in desc_free. The owner view and the lesson window
// belong to others and are checked before each use.
struct t_lessondesc {
    object_header header;
    void *patcher;
    void *view;
    void *ownerview;
    // Horizontal distance from the owner view's left edge to the point the popup is placed by.
    long anchor;
    void *text;
    void *ui;
    long step;
    symbol *description;
    // Boxes inside the patcher; the first three are made only for step 1000.
    void *save, *close, *replay, *closebutton;
    void *window;
};

// The title box keeps the start of a drag here: the pressed point in screen coordinates and the
// patcher's rect at that moment.
struct t_lessondescui {
    jbox box;
    void *parent;
    long stepnumber;
    int32_t down[2];
    double viewrect[4];
};

class_record *g_class = nullptr;
class_record *g_ui = nullptr;

// The system font's name, or Lato when there is none.
std::string ui_font() {
    symbol *f = systemfont_getname();
    return f ? f->name : "Lato";
}

// Runs before build(), because the size of the intro popup is derived from the picture.
void measure_intro() {
    if (g_intro[0] != 0) return;
    char name[PATH_NAME_MAX] = "lessonintro.svg";
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    t_jsvg *svg = jsvg_create_from_file(name, path);
    if (!svg) return;
    double w = 0, h = 0;
    jsvg_get_size(svg, &w, &h);
    // Rounded up so that the box is never smaller than the picture: 300.2 becomes 301.
    g_intro[0] = std::ceil(w);
    g_intro[1] = std::ceil(h);
    jsvg_destroy(svg);
}

// The attribute takes x, y, width and height in that order, not left, top, right and bottom.
void set_rect(void *o, const char *attr, double x, double y, double w, double h) {
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(o, S(attr), 4, r);
}

// Places the patcher but keeps its size. With the owner at x 100, anchor 600, offset 20 and width
// 220, a step popup starts at 100 + 600 + 20 - 220 = 500, so its right edge is at 720. The intro
// ignores the offset and is centred on the anchor, 30 below the owner's top.
void position(t_lessondesc *x) {
    if (!valid(x->patcher) || !valid(x->ownerview)) return;
    double owner[4] = {0, 0, 0, 0}, r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->ownerview, S("rect"), 4, owner);
    object_attr_getdouble_array(x->patcher, S("rect"), 4, r);
    const double a = owner[0] + double(x->anchor);
    if (x->step == -1)
        set_rect(x->patcher, "rect", a - r[2] * 0.5, owner[1] + 30, r[2], r[3]);
    else
        set_rect(x->patcher, "rect", a + g_offset[0] - r[2], owner[1] + g_offset[1], r[2], r[3]);
}

void build(t_lessondesc *x) {
    dictionary *d = dictionary_sprintf(
        "@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 @boxfadetime 0 @noedit 1 @toolbarid \"\"");
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!valid(x->patcher)) return;
    // The markup box below starts at 24 and is h - 16 high, so it reaches 8 past the patcher's
    // bottom; with scrolling off that overhang brings no scroll bars.
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    // The name goes into box descriptions that are parsed as text, where a font name with spaces
    // would otherwise split into several words.
    const std::string font = mayquote(ui_font().c_str());
    double w = 0, h = 0;
    lessondesc_size(x->step, x->description->name, &w, &h);
    void *picture = nullptr;
    if (x->step == -1) {
        // The position matches the margins in lessondesc_size: 10 left and right make its 20, and
        // 36 above plus 10 below make its 46.
        picture = newobject_sprintf(x->patcher,
                                    "@kivclass svgcolor @patching_rect %.2f %.2f %.2f %.2f @filename lessonintro.svg "
                                    "@draggable 0",
                                    10.0, 36.0, g_intro[0], g_intro[1]);
    } else if (x->step == 1000) {
        // Labels, positions and fields run in parallel, so the three arrays must keep the same
        // order. Buttons are 99 wide and 120 apart, which leaves gaps of 21.
        const char *labels[3] = {"Save", "Close", "Replay"};
        const double xs[3] = {26, 146, 266};
        void **buttons[3] = {&x->save, &x->close, &x->replay};
        for (int i = 0; i < 3; ++i) {
            *buttons[i] = newobject_sprintf(x->patcher,
                                            "@kivclass textbutton @patching_rect %.0f 42 99 26 @text %s @fontsize 13 "
                                            "@fontname %s",
                                            xs[i], labels[i], font.c_str());
            // Attaching to the inner object is what brings its mousedown to desc_notify.
            if (void *o = obj(*buttons[i])) object_attach_byptr_register(x, o, S("box"));
        }
        const struct {
            const char *text;
            double x, w;
        } captions[3] = {{"your work in a new file", 27, 97}, {"without saving your patcher", 146, 99},
                         {"the lesson video", 281, 90}};
        for (const auto &c : captions) {
            // Translated first and then quoted, since the caption has spaces and must reach the
            // box as one text.
            std::string t = std::string("\"") + symbol_tr(S(c.text))->name + "\"";
            newobject_sprintf(x->patcher,
                              "@kivclass comment @patching_rect %.2f 75 %.2f 38 @textcolor 1. 1. 1. 1. "
                              "@textjustification 1 @fontsize 13 @linecount 2 @fontname %s @text %s",
                              c.x, c.w, font.c_str(), t.c_str());
        }
    }
    // Sets the final size at the origin; position() later reads this size back and only moves the
    // rect.
    set_rect(x->patcher, "rect", 0, 0, w, h);
    // 13 wide and starting 19 from the right, which leaves a margin of 6: at width 220 it spans
    // 201 to 214.
    x->closebutton = newobject_sprintf(x->patcher, "@kivclass closebutton @patching_rect %.2f %.2f %.2f %.2f", w - 19,
                                       5.0, 13.0, 13.0);
    if (void *o = obj(x->closebutton)) object_attach_byptr_register(x, o, S("box"));
    x->ui = newobject_sprintf(x->patcher, "@kivclass lessondescui @patching_rect %.2f %.2f %.2f %.2f @stepnumber %ld",
                              0.0, 0.0, w, h, x->step);
    // Without this link parent_of() answers null and the title box cannot drag the popup.
    if (void *o = obj(x->ui)) object_attr_setobj(o, S("parent"), x);
    x->text = newobject_sprintf(x->patcher,
                                "@kivclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 @fontname %s @fontsize 12 "
                                "@textcolor 1 1 1 1",
                                0.0, 24.0, w, h - 16, font.c_str());
    // The title box covers the whole patcher, so the content is brought in front of it. If the
    // intro picture could not be made, the intro falls through to the next branch and shows its
    // text instead.
    if (x->step == -1 && obj(picture)) {
        object_method(obj(picture), S("bringtofront"));
    } else if (x->step != 1000 && x->text) {
        object_method(x->patcher, S("bringtofront"), x->text);
        if (void *t = obj(x->text)) {
            atom at;
            // The whole text travels as one symbol, so its spaces do not split it into several
            // arguments.
            atom_setsym(&at, x->description);
            object_method_typed(t, S("prepend2"), 1, &at, nullptr);
        }
    }
    // From here on the patcher's own freeing is reported to desc_notify; desc_free undoes this
    // before it frees the patcher itself.
    object_attach_byptr_register(x, x->patcher, S("nobox"));
}

void make_view(t_lessondesc *x) {
    if (!valid(x->patcher)) return;
    dictionary *d = dictionary_sprintf(
        "@autodismiss 0 @followownerview 1 @borderthickness 0. @bordercornersize 2. @candragbackground 1");
    // Marked as not owned, because freeing the dictionary below must not free the owner view.
    if (d && valid(x->ownerview)) dictionary_appendobject_flags(d, S("ownerview"), x->ownerview, ownflag_notowned);
    // Placed before the view exists, so the window opens at its final position.
    position(x);
    atom a[3];
    atom_setobj(&a[0], x->patcher);
    atom_setsym(&a[1], S("jpopupholder"));
    atom_setobj(&a[2], d);
    // Without a dictionary only two arguments are passed and the null third atom is left out.
    x->view = object_new_typed(S("nobox"), S("patcherview"), d ? 3 : 2, a);
    if (d) object_free(d);
    if (valid(x->view)) object_attr_setobj(x->view, S("owner"), x);
}

// The order of the calls matters: build() needs the measured picture, and make_view() needs the
// patcher. The popup is answered even if one of them failed, which is why the methods check
// patcher and view before using them.
void *desc_new(void *ownerview, void *window, long step, symbol *text, long anchor) {
    auto *x = static_cast<t_lessondesc *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->ownerview = ownerview;
    x->window = window;
    x->step = step;
    x->description = text ? text : S("");
    x->anchor = anchor;
    measure_intro();
    build(x);
    make_view(x);
    if (valid(x->view)) object_attr_setlong(x->view, S("visible"), 1);
    return x;
}

// The field is cleared and the attachment removed before the patcher is freed. Otherwise its free
// notification would come back to desc_notify, which would queue a second free of this popup.
void desc_free(t_lessondesc *x) {
    void *p = valid(x->patcher);
    x->patcher = nullptr;
    if (p) {
        object_detach_byptr(x, p);
        object_free(p);
    }
}

void *desc_vis(t_lessondesc *x) {
    if (valid(x->view)) object_attr_setlong(x->view, S("visible"), 1);
    return nullptr;
}

// A hidden popup is finished. The free is queued, because running it here would destroy the
// patcher while its view is still in the middle of this call.
void *desc_patcherview_invis(t_lessondesc *x) {
    defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
    return nullptr;
}

void *desc_isvisible(t_lessondesc *x) {
    return reinterpret_cast<void *>(intptr_t(valid(x->view) && object_attr_getlong(x->view, S("visible"))));
}

// The end popup's buttons act on the lesson window, on a later pass.
void end_action(t_lessondesc *x, symbol *which, short, atom *) {
    // Checked only now, on the later pass, since the lesson window may have gone in the meantime.
    if (valid(x->window)) object_method(x->window, S("endaction"), which);
}

// A patcher freed from outside takes the popup with it: the fields are cleared so that desc_free
// does not free it twice. For mouse presses the sender must be non-null, since a button that was
// never made also resolves to null and would match.
void *desc_notify(t_lessondesc *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free") && sender == x->patcher) {
        object_detach_byptr(x, sender);
        x->patcher = nullptr;
        x->view = nullptr;
        defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
    } else if (msg == S("mousedown") && sender) {
        if (sender == obj(x->closebutton)) {
            defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
        } else if (sender == obj(x->save) || sender == obj(x->close) || sender == obj(x->replay)) {
            // The symbol tells the lesson window's endaction which button was pressed.
            symbol *which = sender == obj(x->save) ? S("save") : sender == obj(x->close) ? S("close") : S("replay");
            defer_low(x, as_method(&end_action), which, 0, nullptr);
        }
    }
    return nullptr;
}

// ---- the title bar -----------------------------------------------------------------------------
void *ui_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_lessondescui *>(kiv::outside::box_alloc(g_ui, argc, argv, 558, &d));
    if (!x) return nullptr;
    // Defaults go in before box_finish gets the dictionary, so they cannot overwrite what it sets.
    x->parent = nullptr;
    x->stepnumber = 0;
    kiv::outside::box_finish(x, d);
    return x;
}

void ui_free(t_lessondescui *x) { jbox_free(&x->box); }

jrgba theme(const char *name) {
    // Opaque mid grey, which stands wherever the lookup writes nothing.
    double c[4] = {0.5, 0.5, 0.5, 1};
    jcolor_getcolor(S(name), c, nullptr);
    return jrgba{c[0], c[1], c[2], c[3]};
}

// Paints from back to front: the rounded body with its gradient, the border, the pill behind the
// title, then the title itself.
void *ui_paint(t_lessondescui *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jfont *font = jfont_create(ui_font().c_str(), 0, 1, 12);
    // An estimate of the line height, replaced by the measured height when there is one.
    double fh = jfont_get_font_size(font) * 1.2;
    char title[KIV_SPRINTF_TR_MAX];
    if (x->stepnumber == -1)
        sprintf_tr(title, "How to Use Lessons");
    else if (x->stepnumber == 1000)
        sprintf_tr(title, "Lesson Completed");
    else
        std::snprintf(title, sizeof title, "%s %ld", str_tr("Step"), x->stepnumber);
    double tw = 0, th = 0;
    jfont_text_measure(font, title, &tw, &th);
    if (th > 0) fh = th;
    jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, 20, 20);
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, r.height);
    // The title bar's share of the height, as gradient stops run from 0 to 1: a text height of 16
    // in a box of 120 gives 24 / 120 = 0.2.
    const double split = r.height > 0 ? (fh + 8) / r.height : 0;
    jrgba bar = theme("lesson_step_titlebar"), top = theme("lesson_step_topgradient"),
          bottom = theme("lesson_step_bottomgradient");
    jgraphics_pattern_add_color_stop_rgba(p, 0, bar.red, bar.green, bar.blue, 1);
    // Two stops at the same place make a hard edge: plain bar colour above it, the top-to-bottom
    // gradient below it.
    jgraphics_pattern_add_color_stop_rgba(p, split, bar.red, bar.green, bar.blue, 1);
    jgraphics_pattern_add_color_stop_rgba(p, split, top.red, top.green, top.blue, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, bottom.red, bottom.green, bottom.blue, 1);
    jgraphics_set_source(g, p);
    // Keeps the path, so the border stroke below follows the same rounded shape.
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(p);
    jrgba border = theme("lesson_step_border");
    jgraphics_set_source_jrgba(g, &border);
    jgraphics_stroke(g);
    jrgba circle = theme("lesson_step_circle");
    jgraphics_set_source_jrgba(g, &circle);
    // Padding of 8 on each side of the text: a title 40 wide and 16 high gets a pill of 56 by 24,
    // with its baseline at 18.
    jgraphics_rectangle_rounded(g, 0, 0, tw + 16, fh + 8, 20, 20);
    jgraphics_fill(g);
    jrgba white{1, 1, 1, 1};
    jgraphics_set_source_jrgba(g, &white);
    jgraphics_select_jfont(g, font);
    jgraphics_move_to(g, 8, fh + 2);
    jgraphics_show_text(g, title);
    jfont_destroy(font);
    return nullptr;
}

// The parent is a plain object attribute, so both its validity and its class are checked before
// the cast.
t_lessondesc *parent_of(t_lessondescui *x) {
    void *p = valid(x->parent);
    return p && object_classname(p) == S("lessondesc") ? static_cast<t_lessondesc *>(p) : nullptr;
}

void *ui_mousedown(t_lessondescui *x, void *view, double *pt, long) {
    t_lessondesc *d = parent_of(x);
    if (!d || !pt || !valid(d->view)) return nullptr;
    // Screen coordinates, because the canvas moves along with the window during the drag.
    patcherview_canvas_to_screen(view, pt[0], pt[1], &x->down[0], &x->down[1]);
    object_attr_getdouble_array(d->patcher, S("rect"), 4, x->viewrect);
    return nullptr;
}

// Also handles mouseup, so the place of release is applied and remembered too.
void *ui_drag(t_lessondescui *x, void *view, double *pt, long) {
    t_lessondesc *d = parent_of(x);
    if (!d || !pt || !valid(d->patcher)) return nullptr;
    int32_t sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, pt[0], pt[1], &sx, &sy);
    // Computed from the start of the drag, so moves do not add up errors. A rect at (500, 110)
    // pressed at (600, 120) and dragged to (630, 115) goes to (530, 105).
    const double nx = x->viewrect[0] + (sx - x->down[0]), ny = x->viewrect[1] + (sy - x->down[1]);
    set_rect(d->patcher, "rect", nx, ny, x->viewrect[2], x->viewrect[3]);
    lessondesc_dragged(d->ownerview, nx, ny, x->viewrect[2]);
    return nullptr;
}

void *ui_notify(t_lessondescui *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

// For the intro this relies on measure_intro having run; before that only the margins, 20 by 46,
// are answered.
void lessondesc_size(long step, const char *text, double *width, double *height) {
    double w = 0, h = 0;
    if (step == -1) {
        w = g_intro[0] + 20;
        h = g_intro[1] + 46;
    } else if (step == 1000) {
        // Fixed to fit build()'s layout: the last button ends at 365, the last caption at 371 and
        // the captions' bottom at 113.
        w = 385;
        h = 142;
    } else {
        jfont *font = jfont_create(ui_font().c_str(), 0, 0, 12);
        jtextlayout *layout = jtextlayout_create();
        // The wrap width of 204 is the popup's 220 less the markup box's border of 8 on each side.
        jtextlayout_set(layout, text ? text : "", font, 0, 0, 204, 1000, 9, 0);
        long lines = 0;
        // Far above any real line, so that the first character already counts as a new line.
        double y = -1e8;
        for (long i = 0, n = jtextlayout_getnumchars(layout); i < n; ++i) {
            rect box{};
            if (jtextlayout_getcharbox(layout, i, &box) != KIV_ERR_NONE) continue;
            // A line is counted whenever the top of a character box changes: tops 0, 0, 14, 14
            // make two lines. Empty text makes none.
            if (box.y != y) {
                ++lines;
                y = box.y;
            }
        }
        double fw = 0, t = 0;
        jfont_text_measure(font, "foo", &fw, &t);
        jtextlayout_destroy(layout);
        jfont_destroy(font);
        w = 220;
        h = lessondesc_stepheight(t, lines);
    }
    if (width) *width = w;
    if (height) *height = h;
}

// Rounds the line height and adds one spare line and 32 for the rest: 14.4 with three lines gives
// 14 * 4 + 32 = 88, and empty text still gets 46.
double lessondesc_stepheight(double foo, long lines) { return std::floor(foo + 0.5) * double(lines + 1) + 32; }

// Keeps the right edge rather than the left, so later popups of another width line up on the
// right. An owner at x 100 and 600 wide, with a popup of 220 dragged to 530, gives 750 - 700 = 50.
void lessondesc_dragged(void *ownerview, double x, double y, double width) {
    double owner[4] = {0, 0, 0, 0};
    if (valid(ownerview)) object_attr_getdouble_array(ownerview, S("rect"), 4, owner);
    g_offset[0] = (x + width) - (owner[0] + owner[2]);
    g_offset[1] = y - owner[1];
}

void lessondesc_offset(double *x, double *y) {
    if (x) *x = g_offset[0];
    if (y) *y = g_offset[1];
}

void *lessondesc_new(void *ownerview, void *window, long step, const char *text, long anchor) {
    // Both classes must exist first: the popup is allocated from one and build() creates a box of
    // the other.
    lessondesc_registerclasses();
    return desc_new(ownerview, window, step, S(text ? text : ""), anchor);
}

// Answers 0 for null, a freed object or an object of another class.
long lessondesc_step(void *popup) {
    return valid(popup) && object_classname(popup) == S("lessondesc") ? static_cast<t_lessondesc *>(popup)->step : 0;
}

// The popup keeps ownership of the patcher it answers.
void *lessondesc_patcher(void *popup) {
    return valid(popup) && object_classname(popup) == S("lessondesc") ? static_cast<t_lessondesc *>(popup)->patcher
                                                                      : nullptr;
}

void lessondesc_registerclasses() {
    // The class pointer doubles as the mark that registration has been done.
    if (g_class) return;
    g_class = class_new("lessondesc", nullptr, as_method(&desc_free), long(sizeof(t_lessondesc)), nullptr, 0L);
    auto cant = [](method m, const char *name) { class_addmethod(g_class, m, name, atomtype_cant, 0L); };
    cant(as_method(&desc_vis), "vis");
    cant(as_method(&desc_patcherview_invis), "patcherview_invis");
    cant(as_method(&desc_isvisible), "isvisible");
    cant(as_method(&desc_notify), "notify");
    class_addattr(g_class, attr_offset_new("step", S("long"), 0, nullptr, nullptr, long(offsetof(t_lessondesc, step))));
    class_register(S("nobox"), g_class);
    using namespace kiv::outside;
    if (class_record *c = box_class("lessondescui", as_method(&ui_new), as_method(&ui_free),
                                    long(sizeof(t_lessondescui)), 0)) {
        class_addmethod(c, as_method(&ui_notify), "notify", atomtype_cant, 0L);
        class_addmethod(c, as_method(&ui_paint), "paint", atomtype_cant, 0L);
        class_addmethod(c, as_method(&ui_mousedown), "mousedown", atomtype_cant, 0L);
        class_addmethod(c, as_method(&ui_drag), "mousedrag", atomtype_cant, 0L);
        class_addmethod(c, as_method(&ui_drag), "mouseup", atomtype_cant, 0L);
        // build() sets this one by pointer after creating the box, while stepnumber comes in
        // through the box's description text.
        class_addattr(c, attr_offset_new("parent", S("object"), 0, nullptr, nullptr, long(offsetof(t_lessondescui, parent))));
        class_addattr(c, attr_offset_new("stepnumber", S("long"), 0, nullptr, nullptr,
                                         long(offsetof(t_lessondescui, stepnumber))));
        register_box(c, "0 0 100 100");
        // ui_new allocates from this record.
        g_ui = c;
    }
}

}  // namespace kiv::lessons
