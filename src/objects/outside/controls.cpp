// Stand-ins for the small control boxes the inspector and drops make for an
// object's messages and attributes: `button` (sends bang), `number` and
// `flonum` (hold and send a number) and `attrui` (names the attribute it
// sets). Each has one inlet and one outlet and paints its value.
//
// `number` (whole numbers) and `flonum` (fractions) are the numeric controls a
// user plays: in a locked view a vertical drag changes the value (one step per
// pixel upwards: 1, or 0.01 for `flonum`), the arrow keys step it by one, and
// typed digits replace it when Return ends the typing (Escape drops it). A
// change by the user, `int` or `float` sends the value and tells the attached
// objects "modified"; `set` only shows it; `bang` sends it again. The value is
// the saved attribute `value`; `getvalueof`/`setvalueof` make the box a
// parameter owner (parameter mode, snapshots, mappings) and `preset` puts it
// in a preset box's slots.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/outlet.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jgraphics.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

// The preset box's store entries (src/objects/preset.cpp).
extern "C" void preset_int(void *x, long n);
extern "C" void preset_store(const char *fmt, ...);

namespace kiv::outside {

namespace {

constexpr long kTypedMax = 32;

struct t_control {
    jbox box;
    void *outlet;
    double value;
    symbol *attr;
    jrgba bgcolor, textcolor;
    // A drag: the value and the vertical position at the press.
    double dragvalue, dragy;
    // Digits typed since the box took the keyboard, not yet sent (empty: none).
    char typed[kTypedMax];
};

class_record *g_button = nullptr, *g_number = nullptr, *g_flonum = nullptr, *g_attrui = nullptr;

bool is_float(t_control *x) { return object_classname(x) == S("flonum"); }
bool is_numeric(t_control *x) { return is_float(x) || object_classname(x) == S("number"); }

// The value a `number` holds is a whole number; non-finite input is refused.
double held(t_control *x, double v) {
    if (!std::isfinite(v)) return x->value;
    return is_float(x) ? v : std::trunc(v);
}

void *control_alloc(class_record *c, long argc, atom *argv, long flags) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_control *>(box_alloc(c, argc, argv, flags, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->value = 0;
    x->attr = S("");
    x->bgcolor = jrgba{0.2, 0.2, 0.2, 1};
    x->textcolor = jrgba{1, 1, 1, 1};
    x->dragvalue = x->dragy = 0;
    x->typed[0] = 0;
    box_finish(x, d);
    return x;
}
void *button_new(symbol *, long argc, atom *argv) { return control_alloc(g_button, argc, argv, JBOX_DRAWFIRSTIN); }
void *number_new(symbol *, long argc, atom *argv) {
    return control_alloc(g_number, argc, argv, JBOX_DRAWFIRSTIN | JBOX_HILITE);
}
void *flonum_new(symbol *, long argc, atom *argv) {
    return control_alloc(g_flonum, argc, argv, JBOX_DRAWFIRSTIN | JBOX_HILITE);
}
void *attrui_new(symbol *, long argc, atom *argv) { return control_alloc(g_attrui, argc, argv, JBOX_DRAWFIRSTIN); }

void *control_bang(t_control *x) {
    if (object_classname(x) == S("button"))
        outlet_bang(x->outlet);
    else if (is_float(x))
        outlet_float(x->outlet, x->value);
    else if (object_classname(x) == S("number"))
        outlet_int(x->outlet, long(x->value));
    return nullptr;
}

// Takes a value, shows it, sends it and tells the watchers; `user` says the
// change came from the user (a drag, a key), which the parameter records as
// such.
void take(t_control *x, double v, long user) {
    x->value = held(x, v);
    jbox_redraw(&x->box);
    control_bang(x);
    // Objects watching the box (an owner reading a position) hear of the change.
    object_notify(x, S("modified"), nullptr);
    if (is_numeric(x)) object_parameter_value_changed(x, user);
}

void *control_float(t_control *x, double v) {
    if (!is_numeric(x)) {
        x->value = v;
        jbox_redraw(&x->box);
        control_bang(x);
        object_notify(x, S("modified"), nullptr);
        return nullptr;
    }
    take(x, v, 0);
    return nullptr;
}
void *control_int(t_control *x, long v) { return control_float(x, double(v)); }

// `set` (number): shows the value without sending it.
void *control_set(t_control *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || (argv->tag != atomtype_long && argv->tag != atomtype_float)) return nullptr;
    x->value = held(x, atom_getfloat(argv));
    jbox_redraw(&x->box);
    return nullptr;
}

// `getvalueof` (out count, out atoms): the value, in a block the caller frees.
void *control_getvalueof(t_control *x, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = *av ? 1 : 0;
    if (*av) {
        if (is_float(x))
            atom_setfloat(*av, x->value);
        else
            atom_setlong(*av, long(x->value));
    }
    return nullptr;
}

// `setvalueof` (count, atoms): a value given back (a snapshot, a preset, a
// mapping, the parameter): shown and sent like `float`.
kiv_err control_setvalueof(t_control *x, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    take(x, atom_getfloat(av), 0);
    return KIV_ERR_NONE;
}

// `preset`: a preset box storing its corded objects gets the value, which it
// gives back as `int` or `float` (shown and sent) when it recalls the slot.
void *control_preset(t_control *x) {
    if (is_float(x))
        preset_store("ossf", x, object_classname(x), gensym("float"), x->value);
    else
        preset_int(x, long(x->value));
    return nullptr;
}

// The saved `value` attribute: read back when the box is made, shown, not sent.
kiv_err value_set(t_control *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    x->value = held(x, atom_getfloat(av));
    jbox_redraw(&x->box);
    return KIV_ERR_NONE;
}

double drag_step(t_control *x) { return is_float(x) ? 0.01 : 1.0; }

void *control_mousedown(t_control *x, void *, double *pt, long) {
    x->typed[0] = 0;
    x->dragvalue = x->value;
    x->dragy = pt ? pt[1] : 0;
    jbox_redraw(&x->box);
    return nullptr;
}

void *control_mousedrag(t_control *x, void *, double *pt, long) {
    if (!pt) return nullptr;
    // Upwards raises the value: one step per pixel from the press.
    double v = x->dragvalue + std::round(x->dragy - pt[1]) * drag_step(x);
    if (is_float(x)) v = std::round(v * 100.0) / 100.0;
    if (held(x, v) != x->value) take(x, v, 1);
    return nullptr;
}

// Ends a typing: the typed number becomes the value (nothing when none was typed).
void commit_typed(t_control *x) {
    if (!x->typed[0]) return;
    char *end = nullptr;
    const double v = std::strtod(x->typed, &end);
    const bool number = end && end != x->typed && *end == 0;
    x->typed[0] = 0;
    jbox_redraw(&x->box);
    if (number) take(x, v, 1);
}

// `key` (view, key, modifiers, character): arrows step, digits type, Return
// sends what was typed, Escape drops it, Backspace takes back a character.
void *control_key(t_control *x, void *, long key, long modifiers, long ch) {
    if (modifiers & (1 | 4 | 8)) return nullptr;  // commands with Ctrl or Alt are not ours
    const size_t n = std::strlen(x->typed);
    if (key == -9 || key == -10) {  // up, down
        x->typed[0] = 0;
        take(x, x->value + (key == -9 ? 1.0 : -1.0), 1);
        return reinterpret_cast<void *>(1);
    }
    if (key == -4 || ch == '\r' || ch == '\n') {  // return
        if (!x->typed[0]) return nullptr;
        commit_typed(x);
        return reinterpret_cast<void *>(1);
    }
    if (key == -3) {  // escape
        if (!x->typed[0]) return nullptr;
        x->typed[0] = 0;
        jbox_redraw(&x->box);
        return reinterpret_cast<void *>(1);
    }
    if (key == -7) {  // backspace
        if (!n) return nullptr;
        x->typed[n - 1] = 0;
        jbox_redraw(&x->box);
        return reinterpret_cast<void *>(1);
    }
    const bool digit = ch >= '0' && ch <= '9';
    const bool sign = ch == '-' && n == 0;
    const bool point = ch == '.' && is_float(x) && !std::strchr(x->typed, '.');
    if (!digit && !sign && !point) return nullptr;
    if (long(n) + 1 >= kTypedMax) return reinterpret_cast<void *>(1);
    x->typed[n] = char(ch);
    x->typed[n + 1] = 0;
    jbox_redraw(&x->box);
    return reinterpret_cast<void *>(1);
}

// Leaving the box ends a typing as Return would.
void *control_focuslost(t_control *x, void *) {
    commit_typed(x);
    return nullptr;
}

void *control_paint(t_control *x, void *view) {
    rect r;
    jgraphics *g = paint_begin(&x->box, view, x->bgcolor, &r);
    if (!g) return nullptr;
    std::string text;
    symbol *cls = object_classname(x);
    if (cls == S("button")) {
        jgraphics_set_source_jrgba(g, &x->textcolor);
        jgraphics_ellipse(g, 3, 3, r.width - 6, r.height - 6);
        jgraphics_stroke(g);
        return nullptr;
    }
    if (cls == S("attrui")) {
        text = x->attr ? x->attr->name : "";
    } else if (x->typed[0]) {
        text = std::string(x->typed) + "_";  // the typing so far, with a caret
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, is_float(x) ? "%.3f" : "%.0f", x->value);
        text = buf;
    }
    draw_text(g, x->box, text.c_str(), x->textcolor, 4, 2, r.width - 8, r.height - 4,
              JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP, true);
    return nullptr;
}

void control_free(t_control *x) {
    object_parameter_free(x);
    jbox_free(&x->box);
}

class_record *control_class(const char *name, method maker, const char *rect) {
    const bool numeric = std::string(name) == "number" || std::string(name) == "flonum";
    class_record *c = box_class(name, maker, as_method(&control_free), long(sizeof(t_control)),
                                JBOX_INIT_FONTATTR);
    if (!c) return nullptr;
    add_notify(c);
    class_addmethod(c, as_method(&control_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&control_bang), "bang", 0);
    class_addmethod(c, as_method(&control_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&control_float), "float", atomtype_float, 0);
    class_addmethod(c, as_method(&control_getvalueof), "getvalueof", atomtype_cant, 0);
    colour_attr(c, "bgcolor", long(offsetof(t_control, bgcolor)));
    colour_attr(c, "textcolor", long(offsetof(t_control, textcolor)));
    if (std::string(name) == "attrui") plain_attr(c, "attr", "symbol", long(offsetof(t_control, attr)));
    if (numeric) {
        class_addmethod(c, as_method(&control_set), "set", atomtype_gimme, 0);
        class_addmethod(c, as_method(&control_setvalueof), "setvalueof", atomtype_cant, 0);
        class_addmethod(c, as_method(&control_mousedown), "mousedown", atomtype_cant, 0);
        class_addmethod(c, as_method(&control_mousedrag), "mousedrag", atomtype_cant, 0);
        class_addmethod(c, as_method(&control_key), "key", atomtype_cant, 0);
        class_addmethod(c, as_method(&control_focuslost), "focuslost", atomtype_cant, 0);
        class_addmethod(c, as_method(&control_preset), "preset", 0);
        class_addattr(c, attr_offset_new("value", S("float64"), 0, nullptr, as_method(&value_set),
                                         long(offsetof(t_control, value))));
        saved_attr(c, "value");
    }
    // A box class with getvalueof and setvalueof takes part in parameters.
    register_box(c, rect);
    if (numeric) {
        // Mappable without parameter mode; a `number` maps to whole numbers.
        parameter_mappable_info info{};
        info.flags = std::string(name) == "number" ? 4 : 0;
        class_parameter_mappable(c, &info);
    }
    return c;
}

}  // namespace

void controls_install() {
    if (!g_button) g_button = control_class("button", as_method(&button_new), "0 0 24 24");
    if (!g_number) g_number = control_class("number", as_method(&number_new), "0 0 50 22");
    if (!g_flonum) g_flonum = control_class("flonum", as_method(&flonum_new), "0 0 50 22");
    if (!g_attrui) g_attrui = control_class("attrui", as_method(&attrui_new), "0 0 150 22");
}

}  // namespace kiv::outside
