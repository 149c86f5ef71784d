// "themecolor": reports and sets theme colours. Its colour name (attribute
// "color") picks the colour that bang reports and a four-number list sets;
// any other selector reports (alone) or sets (with four numbers) the colour
// of that name. When a colour changes it bangs its right outlet, then reports
// its own colour from the left.
#include <cstring>
#include <mutex>

#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/registration.h"
#include "kiv/themes.h"
#include "app/preferences.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

// Ties a box to the shared theme colour table from jcolor_table(): themecolor_new attaches the
// object to it and themecolor_free detaches it. Messages coming in read or write the table by
// colour name and keep no copy of the values here. Setting a colour sends nothing out by itself;
// output after a change comes only from themecolor_notify.
struct t_themecolor {
    object_header header;
    symbol *color;
    void *left;
    void *right;
};

class_record *g_themecolor = nullptr;

// Stands in for an empty colour name, and only in themecolor_notify: an unnamed object still bangs
// when this colour changes, but has nothing to report.
symbol *default_name() {
    static symbol *s = gensym("toolbar_background_active");
    return s;
}

// False for a null symbol as well as for the empty one that themecolor_new starts with.
bool named(const t_themecolor *x) { return x->color && x->color->name[0]; }

void output(t_themecolor *x, symbol *name) {
    // Zeros go out for any component that jcolor_getcolor leaves unwritten.
    double on[4] = {0, 0, 0, 0};
    jcolor_getcolor(name, on, nullptr);
    atom a[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], on[i]);
    outlet_list(x->left, nullptr, 4, a);
}

// Integers and floats both pass. On false, rgba may be partly filled: 0.1 0.2 foo 1 writes two
// elements and then fails, so callers use it only after true.
bool four_numbers(long argc, const atom *argv, double *rgba) {
    if (argc != 4 || !argv) return false;
    for (int i = 0; i < 4; ++i) {
        if (argv[i].tag != atomtype_long && argv[i].tag != atomtype_float) return false;
        rgba[i] = atom_getfloat(&argv[i]);
    }
    return true;
}

void *themecolor_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_themecolor *>(object_alloc(g_themecolor));
    if (!x) return nullptr;
    x->color = gensym("");
    // Outlets are created from right to left, so the one made last is the leftmost.
    x->right = outlet_new(x, "bang");
    x->left = outlet_new(x, nullptr);
    long start = 0;
    // With "foo @color bar", foo is stored first and start becomes 1; the remaining two atoms then
    // go to attribute processing, so bar wins.
    if (argc > 0 && argv && argv[0].tag == atomtype_sym && !is_attr_arg(argv[0])) {
        x->color = argv[0].value.s;
        start = 1;
    }
    if (argc > start) attr_args_process(x, short_count(argc - start), argv + start);
    object_attach_byptr_register(x, jcolor_table(), gensym("nobox"));
    return x;
}

void themecolor_free(t_themecolor *x) {
    if (void *t = jcolor_table()) object_detach_byptr(x, t);
}

void themecolor_bang(t_themecolor *x) {
    if (named(x)) output(x, x->color);
}

void themecolor_list(t_themecolor *x, symbol *, long argc, atom *argv) {
    double rgba[4];
    if (named(x) && four_numbers(argc, argv, rgba)) jcolor_setcolor(x->color, rgba);
}

// Works without a colour name of its own, since the selector is the name. Any other argument
// count, or a non-number among the four, is ignored.
void themecolor_anything(t_themecolor *x, symbol *s, long argc, atom *argv) {
    if (!s) return;
    double rgba[4];
    if (argc == 0)
        output(x, s);
    else if (four_numbers(argc, argv, rgba))
        jcolor_setcolor(s, rgba);
}

void *themecolor_notify(t_themecolor *x, symbol *, symbol *msg, void *, void *data) {
    if (msg != jcolor_changedsym() || !data) return nullptr;
    symbol *name = static_cast<symbol *>(data);
    // Symbols are unique per string, so comparing pointers compares names.
    const bool mine = named(x) ? name == x->color : name == default_name();
    if (!mine) return nullptr;
    outlet_bang(x->right);
    if (named(x)) output(x, x->color);
    return nullptr;
}

void themecolor_assist(t_themecolor *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, "list Sets Color, bang Reports Color");
    else if (a == 0)
        assist_text(s, "(list) Color Value");
    else
        assist_text(s, "bang When Color Changes");
}

}  // namespace

void themecolor_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("themecolor", as_method(&themecolor_new), as_method(&themecolor_free),
                                    long(sizeof(t_themecolor)), nullptr, atomtype_gimme, 0);
        add(c, &themecolor_bang, "bang");
        add(c, &themecolor_list, "list", atomtype_gimme);
        add(c, &themecolor_anything, "anything", atomtype_gimme);
        add(c, &themecolor_notify, "notify", atomtype_cant);
        add(c, &themecolor_assist, "assist", atomtype_cant);
        // The attribute maps straight onto the field with no custom setter, so changing it outputs
        // nothing until the next bang or notification.
        if (void *attr = attr_offset_new("color", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(t_themecolor, color)))) {
            class_addattr(c, attr);
            symbol *n = gensym("color");
            class_attr_addattr_format(c, n, "label", gensym("symbol"), 0, "s", symbol_tr(gensym("Color Name")));
            class_attr_addattr_parse(c, n, "basic", gensym("long"), 0, "1");
        }
        class_register(gensym("box"), c);
        g_themecolor = c;
    });
}

}  // namespace kiv
