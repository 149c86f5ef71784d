// Stand-ins for the small control boxes the inspector and drops make for an
// object's messages and attributes: `button` (sends bang), `number` and
// `flonum` (hold and send a number) and `attrui` (names the attribute it
// sets). Each has one inlet and one outlet and paints its value.
#include <cstddef>
#include <cstdio>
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
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

struct t_control {
    jbox box;
    void *outlet;
    double value;
    symbol *attr;
    jrgba bgcolor, textcolor;
};

class_record *g_button = nullptr, *g_number = nullptr, *g_flonum = nullptr, *g_attrui = nullptr;

void *control_alloc(class_record *c, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_control *>(box_alloc(c, argc, argv, JBOX_DRAWFIRSTIN, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->value = 0;
    x->attr = S("");
    x->bgcolor = jrgba{0.2, 0.2, 0.2, 1};
    x->textcolor = jrgba{1, 1, 1, 1};
    box_finish(x, d);
    return x;
}
void *button_new(symbol *, long argc, atom *argv) { return control_alloc(g_button, argc, argv); }
void *number_new(symbol *, long argc, atom *argv) { return control_alloc(g_number, argc, argv); }
void *flonum_new(symbol *, long argc, atom *argv) { return control_alloc(g_flonum, argc, argv); }
void *attrui_new(symbol *, long argc, atom *argv) { return control_alloc(g_attrui, argc, argv); }

bool is_float(t_control *x) { return object_classname(x) == S("flonum"); }

void *control_bang(t_control *x) {
    if (object_classname(x) == S("button"))
        outlet_bang(x->outlet);
    else if (is_float(x))
        outlet_float(x->outlet, x->value);
    else if (object_classname(x) == S("number"))
        outlet_int(x->outlet, long(x->value));
    return nullptr;
}
void *control_float(t_control *x, double v) {
    x->value = is_float(x) ? v : double(long(v));
    jbox_redraw(&x->box);
    control_bang(x);
    // Objects watching the box (an owner reading a position) hear of the change.
    object_notify(x, S("modified"), nullptr);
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
void *control_int(t_control *x, long v) { return control_float(x, double(v)); }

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
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, is_float(x) ? "%.3f" : "%.0f", x->value);
        text = buf;
    }
    draw_text(g, x->box, text.c_str(), x->textcolor, 4, 2, r.width - 8, r.height - 4,
              JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP, true);
    return nullptr;
}

void box_free(jbox *x) { jbox_free(x); }

class_record *control_class(const char *name, method maker, const char *rect) {
    class_record *c = box_class(name, maker, as_method(&box_free), long(sizeof(t_control)), JBOX_INIT_FONTATTR);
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
    register_box(c, rect);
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
