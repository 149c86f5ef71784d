// The colour picker popup (`colorpopup`, no box): builds its boxes in a hidden
// locked patcher shown through a popup holder view under its owner, listens
// to them, and writes every colour change into the owner ("color", "color1",
// "color2", "filltype") followed by "updatecolor". The swatch strips pass a
// colour along hidden cords; the popup keeps them in step by broadcasting
// "colorinfo" (eleven atoms: the colour twice, the shade transform, 0, 0.0).
#include "objects/colorpopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "objects/controlutil.h"
#include "objects/palettes.h"
#include "data/dictionary.h"

namespace kiv {

// Shows a palette popup for one owner object and writes the colours chosen there back into it.
// colorpopup_new reads the owner's colours, m_show builds the patcher, view and boxes, and from
// then on box and owner notifications arrive in m_notify and label clicks in the two click screen
// handlers. A chosen colour passes through apply to the owner, while broadcast sends a colour out
// to the boxes; `busy` is raised around both so that their echoes are not taken for new choices.
// The current palette is shared by all popups, and showing one frees another that is open.
// colorpopup_install has to run before colorpopup_new can return a popup.
void clickscreen_install();

namespace {

symbol *S(const char *s) { return gensym(s); }

const char *const kTriangle = "  \xE2\x96\xBE";  // "  ▾"

class_record *g_class = nullptr;
t_colorpopup *g_open = nullptr;
long g_palette = 0;
symbol *g_palettename = nullptr;

// The popup keeps plain pointers to objects that others can free, so they are tested with this
// before use; null is covered too.
bool valid(void *o) { return o && object_is_valid(o); }

// A message to one of the popup's boxes; a box that was not made is skipped with a warning.
void *send(t_colorpopup *x, void *box, const char *msg, long argc = 0, atom *argv = nullptr) {
    if (!valid(box)) {
        object_warn(x, "method %s called on invalid object", msg);
        return nullptr;
    }
    object_method_typed(box, S(msg), argc, argv, nullptr);
    return nullptr;
}

void set_text(t_colorpopup *x, void *box, const std::string &text) {
    atom a;
    atom_setsym(&a, S(text.c_str()));
    send(x, box, "set", 1, &a);
}

void set_hidden(void *box, bool hidden) {
    // Skips a missing box silently, unlike send, so callers can list boxes that exist only in some
    // layouts.
    if (valid(box)) object_attr_setlong(box, S("hidden"), hidden ? 1 : 0);
}

// ---- making the boxes ----

atom L(long v) { return kiv::control::atom_long(v); }
atom F(double v) { return kiv::control::atom_float(v); }
atom Y(const char *v) { return kiv::control::atom_sym(S(v)); }

// One attribute of a box or view dictionary: one value, or a list of them.
struct Attr {
    const char *key;
    // An initializer_list does not own its values; they last only for the full expression that
    // built them. Pass an Attr straight into a call and don't store it.
    std::initializer_list<atom> values;
};

void put(dictionary *d, std::initializer_list<Attr> attrs) {
    for (const Attr &a : attrs) {
        // A single value is stored as one atom and several as an atom list.
        if (a.values.size() == 1)
            dictionary_appendatom(d, S(a.key), a.values.begin());
        else
            dictionary_appendatoms(d, S(a.key), long(a.values.size()), a.values.begin());
    }
}

// A box of a class at a rectangle, with its attributes built as typed values;
// a comment's font name and text go in the same way.
void *make(t_colorpopup *x, const char *text, const char *kind, double l, double t, double w, double h,
           std::initializer_list<Attr> attrs = {}) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    // The class and rectangle go in first, followed by the attributes of the particular box.
    put(d, {{"kivclass", {Y(kind)}}, {"patching_rect", {F(l), F(t), F(w), F(h)}}});
    put(d, attrs);
    const bool comment = std::strcmp(kind, "comment") == 0;
    if (comment) {
        symbol *font = systemfont_getname();
        if (font && font->name[0]) dictionary_appendsym(d, S("fontname"), font);
        if (text) dictionary_appendsym(d, S("text"), S(text));
    }
    void *b = newobject_fromdictionary(x->patcher, d);
    // The dictionary is freed here whether or not a box was made from it.
    object_free(d);
    // Returns the box's object, not the jbox, so the popup's fields can be compared directly with
    // the sender of a notification. The result is null if either step failed.
    void *o = b ? jbox_get_object(b) : nullptr;
    if (o && comment) jcolor_linkcolor(o, S("toolbar_enabled_off"), S("textcolor"));
    return o;
}

void *screen(t_colorpopup *x, double l, double t, double w, double h) {
    void *o = make(x, nullptr, "clickscreen", l, t, w, h);
    // With the popup as `listener`, clicks on the screen reach the clickscreen handlers, which
    // tell the screens apart by pointer.
    if (o) object_attr_setobj(o, S("listener"), x);
    return o;
}

void attach(t_colorpopup *x, void *box) {
    if (box) object_attach_byptr(x, box);
}

void cord(t_colorpopup *x, void *from, long outlet, void *to, long inlet) {
    // A cord with a missing end is skipped, so one box that failed to build does not stop the
    // others being connected.
    if (!from || !to) return;
    if (void *line = jpatcher_connectboxes(x->patcher, static_cast<jbox *>(from), outlet, static_cast<jbox *>(to),
                                           inlet))
        jpatchline_set_hidden(line, 1);
}

// ---- colours ----

void owner_colour(t_colorpopup *x, const char *attr, jrgba *c) {
    // Alpha starts at 1 for an attribute that fills in only three values. With fewer than three,
    // or without an owner, *c keeps what it had.
    double v[4] = {0, 0, 0, 1};
    if (valid(x->owner) && object_attr_getdouble_array(x->owner, S(attr), 4, v) >= 3) *c = jrgba{v[0], v[1], v[2], v[3]};
}

// The colour being edited: a gradient colour in gradient mode, else the owner's "color".
bool current(t_colorpopup *x, jrgba *c) {
    if (x->gradient && x->filltype) {
        // Element 2 is the gradient as a whole, which has no single colour. *c is left untouched,
        // so callers must test the result or set a default first.
        if (x->element == 2) return false;
        *c = x->element == 0 ? x->color1 : x->color2;
        return true;
    }
    // Read from the owner each time, so the popup follows a colour that was changed elsewhere.
    owner_colour(x, "color", &x->solid);
    *c = x->solid;
    return true;
}

void owner_method_colour(t_colorpopup *x, const char *msg, const jrgba &c) {
    if (!valid(x->owner)) return;
    // The receiver gets a pointer to a copy, so it can't alter the caller's colour.
    jrgba copy = c;
    object_method(x->owner, S(msg), &copy);
}

void picker(t_colorpopup *x, long mode) {
    jrgba c{};
    // Nothing is sent while the whole gradient is selected, as there is no one colour to hand to
    // the Colors window.
    if (!current(x, &c) || !valid(x->owner)) return;
    object_method(x->owner, S("picker"), reinterpret_cast<void *>(intptr_t(mode)), &c);
}

void colornotify(t_colorpopup *x, const char *name) {
    if (valid(x->owner)) object_method(x->owner, S("colornotify"), S(name));
}

void colour_atoms(t_colorpopup *x, const jrgba &c, atom *info) {
    const double v[4] = {c.red, c.green, c.blue, c.alpha};
    // Writes the colour twice, to atoms 0 to 3 and 4 to 7. {1, 0.5, 0, 1} becomes 1, 0.5, 0, 1, 1,
    // 0.5, 0, 1, and picked reads the second copy.
    for (int k = 0; k < 4; ++k) {
        atom_setfloat(&info[k], v[k]);
        atom_setfloat(&info[k + 4], v[k]);
    }
    symbol *t = valid(x->shades) ? object_attr_getsym(x->shades, S("transform")) : nullptr;
    // The list keeps its eleven atoms even when the shades strip is missing; a default transform
    // name then fills the slot.
    atom_setsym(&info[8], t ? t : S("mix with black"));
    atom_setlong(&info[9], 0);
    atom_setfloat(&info[10], 0);
}

void recolour_icon(t_colorpopup *x, void *icon, const jrgba &c, const char *frame) {
    if (!valid(icon)) return;
    // Sent first so that the pairs below take the place of those from an earlier call.
    send(x, icon, "clear");
    atom a[8];
    const double black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    // Each "remap_off" list pairs a colour with its replacement: black with the given colour here,
    // and white with the frame colour below.
    for (int k = 0; k < 4; ++k) atom_setfloat(&a[k], black[k]);
    atom_setfloat(&a[4], c.red);
    atom_setfloat(&a[5], c.green);
    atom_setfloat(&a[6], c.blue);
    atom_setfloat(&a[7], c.alpha);
    send(x, icon, "remap_off", 8, a);
    if (frame) {
        // The grey is used if the theme has no colour of that name.
        double f[4] = {0.5, 0.5, 0.5, 1};
        jcolor_getcolor(S(frame), f, nullptr);
        for (int k = 0; k < 4; ++k) {
            atom_setfloat(&a[k], white[k]);
            atom_setfloat(&a[k + 4], f[k]);
        }
        send(x, icon, "remap_off", 8, a);
    }
}

void recolour_icons(t_colorpopup *x) {
    // The frame marks the selected element: with element 0 the first icon gets the active colour
    // and the second the plain one.
    recolour_icon(x, x->color1icon, x->color1, x->element == 0 ? "toolbar_active_unique" : "toolbar_enabled_off");
    recolour_icon(x, x->color2icon, x->color2, x->element == 1 ? "toolbar_active_unique" : "toolbar_enabled_off");
    // The pencil shows no edited colour, so its own fill is what marks it as selected.
    double p[4] = {0.5, 0.5, 0.5, 1};
    jcolor_getcolor(S(x->element == 2 ? "toolbar_active_unique" : "toolbar_enabled_off"), p, nullptr);
    recolour_icon(x, x->pencil, jrgba{p[0], p[1], p[2], p[3]}, "formatpalette_background");
    for (void *icon : {x->color1icon, x->color2icon})
        if (valid(icon)) jbox_redraw(static_cast<jbox *>(icon));
}

void opacity_display(t_colorpopup *x, double alpha) {
    // The conversion drops the fraction, so an alpha of 0.755 shows as 75 on the slider and "75%"
    // beside it.
    const long v = long(alpha * 100);
    atom a;
    atom_setlong(&a, v);
    send(x, x->slider, "set", 1, &a);
    set_text(x, x->opacityvalue, std::to_string(v) + "%");
}

void transform_label(t_colorpopup *x) {
    symbol *t = valid(x->shades) ? object_attr_getsym(x->shades, S("transform")) : nullptr;
    set_text(x, x->transformlabel, std::string(t ? t->name : "") + " " + kTriangle);
}

void broadcast(t_colorpopup *x, const jrgba &c) {
    // The strips are hidden while the whole gradient is edited, and no single colour could fill
    // them.
    if (x->gradient && x->filltype && x->element == 2) return;
    // The earlier value is saved and put back rather than cleared, so a call from inside another
    // guarded step does not end that step's protection.
    const char was = x->busy;
    x->busy = 1;
    atom info[11];
    colour_atoms(x, c, info);
    for (void *strip : {x->brightness, x->linewidth, x->shades}) send(x, strip, "colorinfo", 11, info);
    opacity_display(x, c.alpha);
    atom f;
    // The palette takes opacity on the slider's scale of 0 to 100, so 0.5 is sent as 50.
    atom_setfloat(&f, c.alpha * 100);
    send(x, x->palette, "float", 1, &f);
    send(x, x->palette, "colorinfo", 11, info);
    x->busy = was;
}

void write_owner(t_colorpopup *x, const char *attr, const jrgba &c) {
    if (!valid(x->owner)) return;
    const char was = x->busy;
    // Setting the attribute makes the owner notify its listeners, and this popup is one. The guard
    // keeps m_notify from rereading the owner or broadcasting in answer to its own write.
    x->busy = 1;
    const double v[4] = {c.red, c.green, c.blue, c.alpha};
    object_attr_setdouble_array(x->owner, S(attr), 4, v);
    // Sent after the attribute is set, so the owner already holds the new colour when it handles
    // the message.
    owner_method_colour(x, "updatecolor", c);
    x->busy = was;
}

void apply(t_colorpopup *x, const jrgba &c) {
    // In gradient mode the colour belongs to the chosen end, and `solid` keeps its value for a
    // return to a plain fill.
    if (x->gradient && x->filltype) {
        if (x->element == 2) return;
        (x->element == 0 ? x->color1 : x->color2) = c;
        // The icons are redone before the owner is told, as they display the two stored gradient
        // colours.
        recolour_icons(x);
        write_owner(x, x->element == 0 ? "color1" : "color2", c);
        return;
    }
    x->solid = c;
    write_owner(x, "color", c);
}

// A colour from an eleven-atom colour list: atoms 5 to 8.
bool picked(void *data, jrgba *c) {
    // A missing list is reported as false and leaves *c alone. Otherwise the data must hold at
    // least eight atoms.
    if (!data) return false;
    auto *av = static_cast<atom *>(data);
    *c = jrgba{atom_getfloat(av + 4), atom_getfloat(av + 5), atom_getfloat(av + 6), atom_getfloat(av + 7)};
    return true;
}

// A colour that arrived from outside (a swatch, a paste, the Colors window).
void take(t_colorpopup *x, const jrgba &c, bool tell) {
    transform_label(x);
    apply(x, c);
    opacity_display(x, c.alpha);
    // `tell` is false for a swatch, whose colour reaches the strips along the hidden cords, and
    // true for a paste, which has no cord.
    if (tell && !x->busy) broadcast(x, c);
}

// ---- the fill type, the gradient preview and the visibility rule ----

void preview_labels(t_colorpopup *x) {
    if (!valid(x->preview)) return;
    char text[128];
    std::snprintf(text, sizeof text, "Angle: %.1f%s", object_attr_getfloat(x->preview, S("angle")), "\xC2\xB0");
    set_text(x, x->anglelabel, text);
    // The proportion is a fraction, so 0.25 reads "Blend Point: 25.0%".
    std::snprintf(text, sizeof text, "Blend Point: %.1f%%", object_attr_getfloat(x->preview, S("proportion")) * 100);
    set_text(x, x->blendlabel, text);
}

void refresh_preview(t_colorpopup *x) {
    // Three conditions must hold: the popup offers gradients, the owner's fill is one, and the
    // pencil is selected. Otherwise the preview and its labels are hidden and nothing is read.
    const bool shown = x->gradient && x->filltype && x->element == 2;
    for (void *b : {x->preview, x->anglelabel, x->blendlabel}) set_hidden(b, !shown);
    if (!shown || !valid(x->preview) || !valid(x->owner)) return;
    fillspec f{};
    // The owner fills in the whole fill, which goes to the preview as a dictionary because its
    // `bgcolor` can hold a gradient that way.
    object_method(x->owner, S("get"), &f);
    dictionary *d = dictionary_new();
    fillspec_todictionary(&f, d);
    atom a;
    atom_setobj(&a, d);
    object_attr_setvalueof(x->preview, S("bgcolor"), 1, &a);
    object_free(d);
    // Updated last, since the labels read the angle and proportion from the preview after its new
    // fill is set.
    preview_labels(x);
}

void visibility(t_colorpopup *x) {
    // The same condition that shows the preview. It hides the strips because both take up the same
    // area of the popup.
    const bool hide = x->gradient && x->filltype && x->element == 2;
    for (void *b : {x->brightness, x->linewidth, x->transformscreen, x->shades, x->transformlabel, x->hexlabel,
                    x->hexscreen, x->slider, x->opacityvalue, x->opacitylabel, x->palette, x->palettelabel,
                    x->nextlabel, x->prevlabel})
        set_hidden(b, hide);
    jrgba c{};
    // Boxes that come back into view are brought up to date here; with the whole gradient
    // selected, current returns false and nothing is sent.
    if (!x->busy && current(x, &c)) broadcast(x, c);
}

void filltype_display(t_colorpopup *x) {
    // The label and icons below are built only for a popup with gradients, and send would warn
    // about each missing one.
    if (!x->gradient) return;
    const char *name = x->filltype ? "Gradient" : "Color Fill";
    set_text(x, x->filltypelabel, std::string(symbol_tr(S(name))->name) + " " + kTriangle);
    for (void *b : {x->color1icon, x->color2icon, x->pencil}) set_hidden(b, !x->filltype);
    if (x->filltype) recolour_icons(x);
}

void select_element(t_colorpopup *x, char e) {
    // Set first, because all three calls below decide from it what to show.
    x->element = e;
    filltype_display(x);
    visibility(x);
    refresh_preview(x);
}

void reread_owner(t_colorpopup *x) {
    if (!valid(x->owner)) return;
    // Read before the displays are refreshed, since the owner's fill may have changed between
    // plain and gradient.
    x->filltype = char(object_attr_getchar(x->owner, S("filltype")));
    owner_colour(x, "color", &x->solid);
    if (x->gradient) {
        owner_colour(x, "color1", &x->color1);
        owner_colour(x, "color2", &x->color2);
    }
    filltype_display(x);
    refresh_preview(x);
    if (!x->busy) broadcast(x, x->solid);
}

void write_gradient(t_colorpopup *x) {
    // While this is set, a "colorchanged" from the owner is ignored. Rereading at that point would
    // refill the preview from the owner while it is still being written.
    x->applyingfill = 1;
    long n = 0;
    atom *av = nullptr;
    // Only a live dictionary is converted; a `bgcolor` in another form leaves the owner's fill
    // unchanged.
    if (valid(x->preview) && object_attr_getvalueof(x->preview, S("bgcolor"), &n, &av) == KIV_ERR_NONE && n >= 1 &&
        av[0].tag == atomtype_obj && valid(av[0].value.o) && object_classname(av[0].value.o) == S("dictionary")) {
        fillspec f{};
        fillspec_fromdictionary(kiv::atom_dictionary(&av[0]), &f);
        if (valid(x->owner)) object_method(x->owner, S("set"), &f, reinterpret_cast<void *>(intptr_t(1)));
        jrgba c{};
        // With the pencil selected there is no current colour, so the first gradient colour goes
        // along with the message.
        if (current(x, &c)) owner_method_colour(x, "updatecolor", c);
        else owner_method_colour(x, "updatecolor", x->color1);
    }
    // The value is freed outside the test, so it is released even when it was not a dictionary.
    if (av) sysmem_freeptr(av);
    preview_labels(x);
    x->applyingfill = 0;
}

// ---- palettes ----

void show_palette(t_colorpopup *x) {
    set_text(x, x->palettelabel, std::string(g_palettename ? g_palettename->name : "") + kTriangle);
    // If the palette has no dictionary the label changes but the swatches keep their earlier
    // colours.
    if (dictionary *d = palettes_get(g_palette)) {
        if (valid(x->palette)) object_method(x->palette, S("palette"), d);
    }
}

void choose_palette(t_colorpopup *x, long index) {
    // The index is not checked here; callers pass one from 0 to the palette count minus 1. The
    // choice outlives the popup, so the next one opens with it.
    g_palette = index;
    g_palettename = palettes_getname(index);
    show_palette(x);
}

// ---- the hex menu ----

void hex_texts(const jrgba &c, char *hex, char *floats) {
    const juce::Colour k(jrgba_to_colour(c.red, c.green, c.blue, c.alpha));
    // Writes at most 16 bytes to `hex` and 64 to `floats`, so callers must supply buffers of at
    // least those sizes. Opaque red gives "FF0000" and "1.000 0.000 0.000 1.000"; the hexadecimal
    // form leaves out alpha.
    std::snprintf(hex, 16, "%02X%02X%02X", k.getRed(), k.getGreen(), k.getBlue());
    std::snprintf(floats, 64, "%.3f %.3f %.3f %.3f", c.red, c.green, c.blue, c.alpha);
}

// Reads "r g b [a]" (three or four finite numbers) or a hexadecimal RRGGBB.
bool parse_colour(const char *text, jrgba *out) {
    double v[4] = {0, 0, 0, 0};
    // Plain numbers are tried first. With only one or two of them the text falls through to the
    // hexadecimal reading, so "255" means 0x000255 and not a level of 255.
    const int n = std::sscanf(text, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
    if (n == 3 || n == 4) {
        // sscanf accepts "nan" and "inf" as numbers, and those are refused rather than clamped.
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(v[k])) return false;
        auto unit = [](double d) { return d <= 0 ? 0.0 : d >= 1 ? 1.0 : d; };
        double a = 1;
        // Alpha is limited to 0 to 1 like the colours; when only three numbers are given it stays
        // at 1.
        if (n == 4) a = v[3] > 0 && v[3] < 1 ? v[3] : (v[3] > 0 ? 1 : 0);
        *out = jrgba{unit(v[0]), unit(v[1]), unit(v[2]), a};
        return true;
    }
    unsigned int hex = 0;
    // "FF8000" gives red 1, green 128 / 255 and blue 0, always opaque. Digits above the lowest six
    // are masked away, and a leading "#" makes the read fail.
    if (std::sscanf(text, "%x", &hex) == 1) {
        *out = jrgba{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, 1};
        return true;
    }
    return false;
}

// ---- menus ----

rect screen_rect(t_colorpopup *x, void *box) {
    rect r{};
    if (!valid(box)) return r;
    // The view decides which of the two rectangles places the box, and the menu has to open under
    // the one in use. Four doubles are written from r.x on, so rect must hold its members in that
    // order without gaps.
    object_attr_getdouble_array(box, S(valid(x->view) && object_attr_getlong(x->view, S("presentation"))
                                           ? "presentation_rect"
                                           : "patching_rect"),
                                4, &r.x);
    double v[4] = {0, 0, 0, 0};
    if (valid(x->view)) object_attr_getdouble_array(x->view, S("rect"), 4, v);
    // The box's position is relative to the view, so the view's origin is added to get a screen
    // position. Without a view the origin is taken as 0, 0.
    r.x += v[0];
    r.y += v[1];
    return r;
}

long run_menu(t_colorpopup *x, t_jpopupmenu *menu, void *box, long def) {
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    const long id = jpopupmenu_popup_belowrect(menu, screen_rect(x, box), def);
    // The menu is used up here: callers must not touch it after this call. They number their items
    // from 1 and act only on ids they gave out.
    jpopupmenu_destroy(menu);
    return id;
}

void transform_menu(t_colorpopup *x, void *box) {
    if (!valid(x->shades)) return;
    long n = 0;
    symbol **names = nullptr;
    // The strip hands over an allocated array of names, which is freed at the end, after the
    // chosen name has been used. The symbols in it are not freed.
    object_method(x->shades, S("gettransforms"), &n, &names);
    symbol *now = object_attr_getsym(x->shades, S("transform"));
    t_jpopupmenu *m = jpopupmenu_create();
    for (long i = 0; i < n; ++i) jpopupmenu_additem(m, i + 1, names[i]->name, nullptr, names[i] == now, 0, nullptr);
    const long id = run_menu(x, m, box, 0);
    // Item ids are one more than the array index, so id 1 is names[0]; an id outside 1 to n
    // changes nothing.
    if (id >= 1 && id <= n) {
        object_attr_setsym(x->shades, S("transform"), names[id - 1]);
        transform_label(x);
    }
    if (names) sysmem_freeptr(names);
}

void filltype_menu(t_colorpopup *x, void *box) {
    t_jpopupmenu *m = jpopupmenu_create();
    jpopupmenu_additem(m, 1, symbol_tr(S("Color Fill"))->name, nullptr, x->filltype == 0, 0, nullptr);
    jpopupmenu_additem(m, 2, symbol_tr(S("Gradient"))->name, nullptr, x->filltype == 1, 0, nullptr);
    const long id = run_menu(x, m, box, 0);
    if (id != 1 && id != 2) return;
    // Item 1 is the plain fill, stored as 0, and item 2 the gradient, stored as 1.
    x->filltype = char(id - 1);
    if (valid(x->owner)) object_attr_setchar(x->owner, S("filltype"), static_cast<unsigned char>(x->filltype));
    // Runs after `filltype` is set both here and in the owner, because these calls read it to
    // choose the boxes and refresh_preview asks the owner for its fill.
    filltype_display(x);
    visibility(x);
    refresh_preview(x);
    jrgba c{};
    if (!current(x, &c)) c = x->color1;
    owner_method_colour(x, "updatecolor", c);
}

void palette_menu(t_colorpopup *x, void *box) {
    // Ids 1 to n are palettes, n + 1 imports and n + 2 exports. With four palettes those are 1 to
    // 4, 5 and 6, and 6 is offered only if the current palette can be written.
    const long n = palettes_count();
    t_jpopupmenu *m = jpopupmenu_create();
    for (long i = 0; i < n; ++i) jpopupmenu_additem(m, i + 1, palettes_getname(i)->name, nullptr, i == g_palette, 0, nullptr);
    jpopupmenu_additem(m, n + 1, symbol_tr(S("Import..."))->name, nullptr, 0, 0, nullptr);
    if (!palettes_isreadonly(g_palette)) {
        const std::string text = "Export " + std::string(palettes_getname(g_palette)->name) + "...";
        jpopupmenu_additem(m, n + 2, text.c_str(), nullptr, 0, 0, nullptr);
    }
    const long id = run_menu(x, m, box, 0);
    if (id >= 1 && id <= n)
        choose_palette(x, id - 1);
    else if (id == n + 1)
        palettes_import();
    else if (id == n + 2)
        palettes_export(g_palette);
}

void hex_menu(t_colorpopup *x, void *box) {
    jrgba c{};
    current(x, &c);
    char hex[16], floats[64];
    hex_texts(c, hex, floats);
    t_jpopupmenu *m = jpopupmenu_create();
    jpopupmenu_additem(m, 1, ("Copy Hex Value (" + std::string(hex) + ")").c_str(), nullptr, 0, 0, nullptr);
    jpopupmenu_additem(m, 2, ("Copy Float Values (" + std::string(floats) + ")").c_str(), nullptr, 0, 0, nullptr);
    jpopupmenu_addseparator(m);
    // Disabled when the clipboard holds nothing that could be a colour.
    jpopupmenu_additem(m, 3, "Paste", nullptr, 0, colorpopup_canpaste() ? 0 : 1, nullptr);
    const long id = run_menu(x, m, box, 0);
    if (id == 1) clipboard_settext(hex, long(std::strlen(hex)));
    if (id == 2) clipboard_settext(floats, long(std::strlen(floats)));
    // Tested again because the clipboard can change while the menu is open.
    if (id == 3 && colorpopup_canpaste()) {
        long len = 0;
        sysmem_handle *h = sysmem_newhandle(0);
        if (h && clipboard_gettext(&len, h) == KIV_ERR_NONE && h->data) colorpopup_pastetext(x, h->data);
        // The handle is freed whether or not the paste succeeded.
        if (h) sysmem_freehandle(h);
    }
}

// ---- geometry and building ----

struct Geometry {
    double d;
    bool G, C;
};

Geometry geometry(long flags) {
    const bool G = (flags & 8) != 0, C = (flags & 1) != 0;
    // `d` is how far the boxes move up when a part of the header is left out: 26 without the
    // gradient row and 39 without the caption. Flags 0 give 65, flags 8 give 39, and flags 9, with
    // both parts, give 0.
    return {26.0 * (G ? 0 : 1) + 39.0 * (C ? 0 : 1), G, C};
}

void build(t_colorpopup *x) {
    const Geometry g = geometry(long(x->gradient) << 3 | long(x->caption));
    const double d = g.d;
    // Without a caption the rainbow icon shares this row, so the strip starts at 30 and is
    // narrower. With flags 0 its top is 69 - 65 = 4, and the icon at 14 lies beside it.
    x->brightness = make(x, nullptr, "sw2", g.C ? 3.0 : 30.0, 69 - d, g.C ? 198.0 : 171.0, 32.0,
                         {{"brightness", {F(0.9)}}});
    x->linewidth = make(x, nullptr, "sw3", 3.0, 103 - d, 198.0, 54.0, {{"linewidth", {L(1)}}});
    x->transformlabel = make(x, (std::string("mix with black ") + kTriangle).c_str(), "comment", 3.0, 159 - d, 122.0,
                             14.0, {{"fontsize", {L(12)}}});
    // The screen covers the label's exact rectangle and takes its clicks, so the two must be moved
    // together.
    x->transformscreen = screen(x, 3, 159 - d, 122, 14);
    x->shades = make(x, nullptr, "sw4", 3.0, 179 - d, 198.0, 30.0,
                     {{"count", {L(5)}}, {"max", {F(0.6)}}, {"min", {F(0.0)}}});
    // 44 wide rather than 38: the interface font here needs it for the whole word (the slider starts at 50).
    x->opacitylabel = make(x, "opacity", "comment", 3.0, 208 - d, 44.0, 14.0, {{"fontsize", {L(12)}}});
    // A size of 101 matches the whole percentages from 0 to 100 that opacity_display sends.
    x->slider = make(x, nullptr, "slider", 50.0, 213 - d, 105.0, 12.0,
                     {{"thickness", {L(25)}},
                      {"size", {L(101)}},
                      {"knobshape", {L(3)}},
                      {"bgcolor", {L(0), L(0), L(0), L(0)}},
                      {"knobcolor", {F(0.6), F(0.6), F(0.6), F(1.0)}}});
    x->opacityvalue = make(x, "1", "comment", 159.0, 208 - d, 41.0, 14.0, {{"fontsize", {L(12)}}});
    x->hexlabel = make(x, (std::string("#") + kTriangle).c_str(), "comment", 172.0, 157 - d, 26.0, 14.0,
                       {{"fontsize", {L(12)}}});
    x->hexscreen = screen(x, 172, 157 - d, 26, 14);
    x->palette = make(x, nullptr, "sw5", 3.0, 229 - d, 198.0, 58.0, {{"rows", {L(3)}}, {"columns", {L(10)}}});
    x->nextlabel = make(x, "\xE2\x96\xBC", "comment", 20.0, 289 - d, 16.0, 14.0, {{"fontsize", {L(12)}}});
    // The two arrow screens answer on mouse up and step through the palettes; the screens over the
    // other labels open menus on mouse down.
    x->nextscreen = screen(x, 20, 289 - d, 16, 14);
    x->prevlabel = make(x, "\xE2\x96\xB2", "comment", 3.0, 289 - d, 16.0, 14.0, {{"fontsize", {F(12.5)}}});
    x->prevscreen = screen(x, 3, 289 - d, 16, 14);
    x->palettelabel = make(x, "menu", "comment", 45.0, 289 - d, 118.0, 14.0, {{"fontsize", {L(12)}}});
    x->palettescreen = screen(x, 45, 289 - d, 118, 14);
    // Connected once all the strips exist, since cord skips a missing end. A swatch reaches the
    // three strips directly, each strip feeds the next, and the shades and the slider lead back to
    // the palette.
    cord(x, x->palette, 0, x->brightness, 0);
    cord(x, x->palette, 0, x->linewidth, 0);
    cord(x, x->palette, 0, x->shades, 0);
    cord(x, x->palette, 1, x->slider, 0);
    cord(x, x->brightness, 0, x->linewidth, 0);
    cord(x, x->linewidth, 0, x->shades, 0);
    cord(x, x->shades, 1, x->palette, 0);
    cord(x, x->slider, 0, x->palette, 0);
    x->rainbow = make(x, nullptr, "svgcolor", 7.0, g.C ? 16.0 : (g.G ? 40.0 : 14.0), 16.0, 16.0,
                      {{"filename", {Y("rainbow.svg")}}, {"draggable", {L(0)}}, {"togglemode", {L(1)}}});
    if (g.C) {
        void *cap = make(x, nullptr, "comment", 35.0, 2.0, 165.0, 18.0, 
                         {{"fontface", {L(1)}}, {"fontsize", {L(11)}}, {"textjustification", {L(1)}}});
        symbol *captiontext = valid(x->owner) ? object_attr_getsym(x->owner, S("captiontext")) : nullptr;
        if (cap && captiontext) set_text(x, cap, captiontext->name);
        symbol *map = valid(x->owner) ? object_attr_getsym(x->owner, S("stylemapname")) : nullptr;
        if (map && map->name[0]) {
            void *style = make(x, nullptr, "comment", 35.0, 20.0, 165.0, 18.0, 
                         {{"fontface", {L(1)}}, {"fontsize", {L(11)}}, {"textjustification", {L(1)}}});
            symbol *attr = object_attr_getsym(x->owner, S("colorattrname"));
            // Shows the style name alone, or the attribute with the style name in brackets when
            // the two differ, as in "bgcolor (name)". Symbols are unique, so comparing pointers
            // compares names.
            std::string text = map->name;
            if (attr && attr != map) text = std::string(attr->name) + " (" + map->name + ")";
            if (style) set_text(x, style, text);
        }
    }
    if (g.G) {
        // The gradient row sits below the caption if there is one, at 46, and otherwise at the top
        // of the popup.
        const double top = g.C ? 46 : 7;
        x->filltypescreen = screen(x, 3, top, 93, 20);
        x->filltypelabel =
            make(x, nullptr, "comment", 3.0, top, 93.0, 20.0, {{"fontface", {L(1)}}, {"fontsize", {L(11)}}});
        x->color1icon = make(x, nullptr, "svgcolor", 120.0, top, 16.0, 16.0,
                             {{"filename", {Y("cp_rect_fill_frame.svg")}}, {"draggable", {L(0)}}});
        x->color2icon = make(x, nullptr, "svgcolor", 154.0, top, 16.0, 16.0,
                             {{"filename", {Y("cp_rect_fill_frame.svg")}}, {"draggable", {L(0)}}});
        x->pencil = make(x, nullptr, "svgcolor", 178.0, top, 17.0, 17.0,
                         {{"filename", {Y("pencil.svg")}}, {"draggable", {L(0)}}});
        // The preview's top is 68 with a caption and 29 without. It is 198 high, so it ends at 266
        // or 227, two units above the labels that follow.
        const double ptop = 26 + (g.C ? 42 : 3);
        x->preview =
            make(x, nullptr, "filldemo", 3.0, ptop, 198.0, 198.0, {{"hidden", {L(1)}}, {"editmode", {L(1)}}});
        const double ltop = 226 + (g.C ? 42 : 3);
        x->anglelabel =
            make(x, nullptr, "comment", 3.0, ltop, 98.0, 14.0, {{"fontsize", {L(11)}}, {"hidden", {L(1)}}});
        x->blendlabel =
            make(x, nullptr, "comment", 98.0, ltop, 100.0, 14.0, {{"fontsize", {L(11)}}, {"hidden", {L(1)}}});
    }
    // These boxes report to m_notify. colorpopup_free detaches from the same list, so a box added
    // here has to be added there as well; attach skips those that were not built.
    for (void *b : {x->rainbow, x->brightness, x->linewidth, x->shades, x->slider, x->palette, x->color1icon,
                    x->color2icon, x->pencil, x->preview})
        attach(x, b);
}

// The popup's screen rectangle under the owner rectangle R, kept on R's display horizontally.
rect placement(t_colorpopup *x, const rect &R) {
    const long flags = long(x->gradient) << 3 | long(x->caption);
    // Centred under the owner, 102 being half of the width of 204. An owner at x 100, y 50, 40
    // wide and 20 high, with offset 4, puts the popup at x 18, y 74.
    rect r{R.x + R.width / 2 - 102, R.y + R.height + x->offset, 204, double(colorpopup_height(flags))};
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0) {
        // The display is chosen by the owner's top left corner, so an owner that spans two
        // displays keeps its popup on the one where it begins.
        const auto *disp = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(
            juce::Point<int>(int(R.x), int(R.y)));
        if (disp) {
            const juce::Rectangle<int> a = disp->totalArea;
            if (r.x < a.getX()) r.x = a.getX();
            // Moves the popup left by the overhang: at 1800 on a display ending at 1920 it would
            // reach 2004, so it moves 84 to 1716.
            if (r.x + 204 > a.getRight()) r.x -= r.x + 204 - a.getRight();
        }
    }
    return r;
}

void *m_show(t_colorpopup *x, void *, void *ownerview, rect *R) {
    // The other popup is freed before this one is built, so its owner is told it is hiding and its
    // view is gone first.
    if (g_open && g_open != x) object_free(g_open);
    if (!R) return nullptr;
    const rect r = placement(x, *R);
    double bg[4] = {0.17, 0.17, 0.17, 1};
    jcolor_getcolor(S("formatpalette_background"), bg, nullptr);
    dictionary *pd = dictionary_new();
    if (!pd) return nullptr;
    put(pd, {{"defrect", {F(r.x), F(r.y), F(r.width), F(r.height)}},
             {"bgcolor", {F(bg[0]), F(bg[1]), F(bg[2]), F(bg[3])}},
             {"presentation", {L(0)}},
             {"toolbarvisible", {L(0)}},
             {"noedit", {L(1)}}});
    dictionary_appendsym(pd, S("title"), symbol_tr(S("Palette")));
    atom a;
    atom_setobj(&a, pd);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(pd);
    if (!x->patcher) return nullptr;
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    dictionary *vd = dictionary_new();
    if (vd)
        put(vd, {{"autodismiss", {L(0)}},
                 {"followownerview", {L(1)}},
                 {"borderthickness", {F(0.0)}},
                 {"bordercolor", {F(0.85), F(0.85), F(0.85), F(0.0)}},
                 {"animationtime", {L(0)}},
                 {"animationgrowpos", {L(1)}},
                 {"bordercornersize", {F(0.0)}},
                 {"candragbackground", {L(0)}}});
    // Marked as not owned, so freeing this dictionary below does not free the owner's view.
    if (vd && ownerview) dictionary_appendobject_flags(vd, S("ownerview"), ownerview, ownflag_notowned);
    atom args[3];
    atom_setobj(&args[0], x->patcher);
    atom_setsym(&args[1], S("jpopupholder"));
    atom_setobj(&args[2], vd);
    // If the view dictionary could not be made, the view is created from the first two arguments
    // alone.
    x->view = object_new_typed(S("nobox"), S("patcherview"), vd ? 3 : 2, args);
    if (vd) object_free(vd);
    x->ownerview = ownerview;
    if (x->view) object_attr_setobj(x->view, S("owner"), x);
    // Needs the patcher, where the boxes are made. The calls further down fill and hide those
    // boxes, so they have to come after it.
    build(x);
    if (valid(x->rainbow)) {
        atom remap[8];
        const double v[8] = {0, 0, 0, 1, 0.5, 0.5, 0.5, 1};
        for (int k = 0; k < 8; ++k) atom_setfloat(&remap[k], v[k]);
        send(x, x->rainbow, "remap_on", 8, remap);
    }
    show_palette(x);
    visibility(x);
    filltype_display(x);
    if (x->view) {
        // Attached before the view becomes visible, so the notification that it was hidden again
        // can't be missed.
        object_attach_byptr(x, x->view);
        object_attr_setlong(x->view, S("visible"), 1);
        // Once the holder window is on the desktop, the view's rectangle is the window's.
        object_attr_setdouble_array(x->view, S("rect"), 4, &r.x);
    }
    // Mode 0 updates the Colors window if the owner already holds the panel and does not open it.
    picker(x, 0);
    g_open = x;
    return nullptr;
}

void *m_updateviewrect(t_colorpopup *x, rect *R) {
    if (!R || !valid(x->view)) return nullptr;
    // Uses the same placement as the first showing, so the popup keeps its position relative to an
    // owner that moved.
    const rect r = placement(x, *R);
    object_attr_setdouble_array(x->view, S("rect"), 4, &r.x);
    return nullptr;
}

void *free_patcher_later(void *patcher, symbol *, short argc, atom *argv) {
    void *view = argc > 0 ? atom_getobj(argv) : nullptr;
    // The view goes before the patcher it displays. Each is tested because it may already have
    // been freed by the time the deferred call runs.
    if (valid(view)) object_free(view);
    if (valid(patcher)) object_free(patcher);
    return nullptr;
}

void *m_notify(t_colorpopup *x, symbol *, symbol *msg, void *sender, void *data) {
    jrgba c{};
    if (msg == S("attr_modified")) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->view && name == S("visible") && valid(x->view) &&
            object_attr_getlong(x->view, S("visible")) == 0) {
            // The holder hid the view: the patcher and view go after this notification.
            object_detach_byptr(x, x->view);
            // The view travels in an atom because the popup is freed before the deferred call
            // runs.
            atom v;
            atom_setobj(&v, x->view);
            defer_low(x->patcher, as_method(&free_patcher_later), nullptr, 1, &v);
            // Clearing both pointers makes colorpopup_free leave them to the deferred call;
            // otherwise they would be freed during the view's own notification.
            x->patcher = nullptr;
            x->view = nullptr;
            object_free(x);
            // The popup no longer exists here, so nothing after this point may touch it.
            return nullptr;
        }
        // A colour from the Colors window arrives as the owner's `pickercolor`. It is applied to
        // the element being edited and, unless a guarded step is running, sent to the strips.
        if (sender == x->owner && name == S("pickercolor")) {
            owner_colour(x, "pickercolor", &c);
            transform_label(x);
            apply(x, c);
            opacity_display(x, c.alpha);
            if (!x->busy) broadcast(x, c);
        } else if (sender == x->owner && name == S("color")) {
            if (current(x, &c)) opacity_display(x, c.alpha);
        }
        return nullptr;
    }
    if (msg == S("colorchanged")) {
        // Rereads the owner only for changes made elsewhere; both flags mark writes coming from
        // the popup itself.
        if (!x->busy && !x->applyingfill) reread_owner(x);
    } else if (msg == S("mouseup")) {
        if (sender == x->rainbow) picker(x, 1);
        if (sender == x->color1icon || sender == x->color2icon) {
            // The element is selected first, so that picker sends the colour of the icon just
            // clicked.
            select_element(x, sender == x->color1icon ? 0 : 1);
            picker(x, 0);
        }
        if (sender == x->pencil) select_element(x, 2);
    } else if (msg == S("fill_dictionary_changed") && sender == x->preview) {
        write_gradient(x);
    } else if ((msg == S("colorchosen") || msg == S("coloredited")) && sender == x->palette) {
        if (!x->busy && picked(data, &c)) take(x, c, false);
    } else if (msg == S("colorstored") && sender == x->palette) {
        // Without data the index is -1, which is passed on like any other index.
        const long index = data ? long(atom_getlong(static_cast<atom *>(data))) : -1;
        // A successful store is only noted here; the user palettes go into the preferences once,
        // when the popup is freed.
        if (palettes_storecolorinfo(g_palette, x->palette, index)) x->palettes_changed = 1;
    } else if (msg == S("coloredited") && sender == x->shades) {
        // An edited shade is shown on the other boxes but is not written to the owner from here.
        if (picked(data, &c) && !x->busy) broadcast(x, c);
    } else if (msg == S("slider_mousedown") || msg == S("drag_start")) {
        // Opens a transaction for the drag, which the matching release below closes, so the
        // owner's listeners can treat the changes between as one edit.
        colornotify(x, "colorwell_begintransaction");
    } else if (msg == S("slider_mouseup") || msg == S("drag_end")) {
        colornotify(x, "colorwell_endtransaction");
    } else if (msg == S("modified") && sender == x->slider) {
        long n = 0;
        atom *av = nullptr;
        // The slider allocates the returned value, which is freed below. It is already a
        // percentage and needs no scaling.
        object_method(x->slider, S("getvalueof"), &n, &av);
        if (n > 0) set_text(x, x->opacityvalue, std::to_string(long(atom_getlong(av))) + "%");
        if (av) sysmem_freeptr(av);
    }
    return nullptr;
}

void *m_clickscreen_mousedown(t_colorpopup *x, void *screen, void *, double *, long) {
    // The menu opens under the label, not the screen, though both have the same rectangle when
    // built.
    if (screen == x->transformscreen) transform_menu(x, x->transformlabel);
    else if (screen == x->filltypescreen) filltype_menu(x, x->filltypelabel);
    else if (screen == x->palettescreen) palette_menu(x, x->palettelabel);
    else if (screen == x->hexscreen) hex_menu(x, x->hexlabel);
    return nullptr;
}

void *m_clickscreen_mouseup(t_colorpopup *x, void *screen, void *, double *, long) {
    if (screen == x->nextscreen) colorpopup_steppalette(x, 1);
    if (screen == x->prevscreen) colorpopup_steppalette(x, -1);
    return nullptr;
}

void *m_clickinscreen(t_colorpopup *x) {
    object_free(x);
    return nullptr;
}

void colorpopup_free(t_colorpopup *x) {
    // Written only if a colour was stored. The preferences get a clone, so they hold their own
    // copy of the user palettes.
    if (x->palettes_changed) {
        if (dictionary *prefs = simpleprefs_dictionary())
            if (dictionary *user = palettes_user())
                dictionary_appenddictionary(prefs, S("userpalettes"), dictionary_clone(user));
    }
    void *owner = x->owner;
    // Cleared before the owner's listeners are told, so a call back into this popup finds no owner
    // to write to.
    x->owner = nullptr;
    if (valid(owner)) {
        // Detached first, so this popup does not hear the "popuphiding" it sends out.
        object_detach_byptr(x, owner);
        object_notify(owner, S("popuphiding"), nullptr);
    }
    for (void *b : {x->rainbow, x->brightness, x->linewidth, x->shades, x->slider, x->palette, x->color1icon,
                    x->color2icon, x->pencil, x->preview})
        if (valid(b)) object_detach_byptr(x, b);
    // Skipped when the view was hidden by its holder, since m_notify has then handed it to the
    // deferred call.
    if (valid(x->view)) {
        object_detach_byptr(x, x->view);
        // The view's link back is cut before it is freed, so it can't call a popup that is being
        // destroyed.
        object_attr_setobj(x->view, S("owner"), nullptr);
        object_free(x->view);
    }
    x->view = nullptr;
    if (valid(x->patcher)) object_free(x->patcher);
    x->patcher = nullptr;
    x->ownerview = nullptr;
    if (g_open == x) g_open = nullptr;
}

}  // namespace

// The full layout is 312 high and loses the header parts that are absent: flags 0 give 312 - 65 =
// 247 and flags 8 give 273.
long colorpopup_height(long flags) { return long(312 - geometry(flags).d); }

t_colorpopup *colorpopup_open() { return g_open; }

long colorpopup_currentpalette() { return g_palette; }

t_colorpopup *colorpopup_new(void *owner, long offset, long flags) {
    if (!g_class) return nullptr;
    auto *x = static_cast<t_colorpopup *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->gradient = (flags & 8) ? 1 : 0;
    x->caption = (flags & 1) ? 1 : 0;
    x->flag2 = (flags & 2) ? 1 : 0;
    x->flag4 = (flags & 4) ? 1 : 0;
    x->owner = owner;
    x->offset = int32_t(offset);
    x->element = 0;
    x->busy = 0;
    x->applyingfill = 0;
    x->palettes_changed = 0;
    // A popup without a valid owner is still returned; its reads and writes of the owner then do
    // nothing.
    if (valid(owner)) {
        // The attribute is looked up first, so an owner without `filltype` counts as having a
        // plain fill.
        x->filltype = object_attr_get(owner, S("filltype")) ? char(object_attr_getchar(owner, S("filltype"))) : 0;
        owner_colour(x, "color", &x->solid);
        if (x->gradient) {
            owner_colour(x, "color1", &x->color1);
            owner_colour(x, "color2", &x->color2);
        }
        // The attachment goes both ways: the owner hears the popup being freed, and the popup
        // hears the owner's colour changes.
        object_attach_byptr_register(owner, x, S("nobox"));
        object_attach_byptr(x, owner);
    }
    // Runs for the first popup only; later ones open with the palette that was last chosen.
    if (!g_palettename) {
        g_palette = 0;
        g_palettename = palettes_getname(0);
    }
    return x;
}

void colorpopup_copytexts(t_colorpopup *x, char *hex, char *floats) {
    jrgba c{};
    current(x, &c);
    hex_texts(c, hex, floats);
}

bool colorpopup_pastetext(t_colorpopup *x, const char *text) {
    jrgba c{};
    // Text that can't be read as a colour returns false and changes nothing in the popup or the
    // owner.
    if (!text || !parse_colour(text, &c)) return false;
    take(x, c, true);
    return true;
}

bool colorpopup_canpaste() {
    const long kinds = clipboard_getdatatypes();
    // A copied patcher can be on the clipboard as text too, and that text is not a colour.
    return (kinds & CLIPBOARD_TEXT) && !(kinds & CLIPBOARD_PATCHER);
}

void colorpopup_steppalette(t_colorpopup *x, long step) {
    const long n = palettes_count();
    // Only the sign of `step` counts, and the index stops at either end instead of wrapping: with
    // four palettes, a step forward from index 3 stays at 3.
    if (step > 0 && g_palette < n - 1) ++g_palette;
    if (step < 0 && g_palette > 0) --g_palette;
    g_palettename = palettes_getname(g_palette);
    show_palette(x);
}

void colorpopup_install() {
    // Comes before the guard, so it runs on every call. The popup's clickable labels depend on
    // this class.
    clickscreen_install();
    if (g_class) return;
    class_record *c = class_new("colorpopup", nullptr, as_method(&colorpopup_free), long(sizeof(t_colorpopup)),
                                nullptr, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_show), "show");
    cant(as_method(&m_updateviewrect), "updateviewrect");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_clickscreen_mousedown), "clickscreen_mousedown");
    cant(as_method(&m_clickscreen_mouseup), "clickscreen_mouseup");
    cant(as_method(&m_clickinscreen), "clickinscreen");
    class_register(S("nobox"), c);
    // Set once the class is registered; until then colorpopup_new returns null.
    g_class = c;
    palettes_init();
}

}  // namespace kiv
