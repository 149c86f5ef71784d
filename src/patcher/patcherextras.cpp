// Small C services of patchers: a cord made in one of the box colours, the
// old-format box font of a patcher, and the class test of an object's box.
#include "boxes/box.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/fontinfo.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/model.h"

using namespace kiv;

extern "C" {

KIV_API long jpatcher_connectcolored(void *x, jbox *b1, long outlet, jbox *b2, long inlet, void *, long colorindex,
                                     long hidden) {
    void *cord = as_patcher(x) ? jpatcher_connectboxes(x, b1, outlet, b2, inlet) : nullptr;
    if (!cord) return -1;
    if (colorindex != 0) {
        static const jrgba white{1, 1, 1, 1};
        const jrgba &c = colorindex >= 2 && colorindex <= 17 ? box_colors[colorindex - 2] : white;
        jpatchline_set_color(cord, &c);
    }
    if (hidden) jpatchline_set_hidden(cord, 1);
    return 0;
}

KIV_API long jpatcher_getboxfont(void *x, short fontnumber, short *size, symbol **name) {
    jpatcher *p = as_patcher(x);
    const jpatcher_legacyfont *f = p ? p->legacyfont : nullptr;
    if (!f || f->number == -1) {
        if (name) *name = fontinfo_getname(uint16_t(fontnumber));
        return fontnumber;
    }
    if (size) *size = short(long(f->size));
    if (name) *name = f->name;
    return 0;
}

KIV_API long object_boxclassis(void *x, symbol *classname) {
    if (!x || !classname || !object_is_valid(x)) return 0;
    symbol *box_attr = gensym("box");
    void *holder = x;
    if (!object_attr_get(holder, box_attr)) {
        // A box: the object it holds carries the attribute.
        jbox *b = as_box(x);
        holder = b ? jbox_get_object(b) : nullptr;
        if (!holder || holder == x || !object_attr_get(holder, box_attr)) return 0;
    }
    void *box = object_attr_getobj(holder, box_attr);
    if (!box || !object_is_valid(box)) return 0;
    void *inside = as_box(box) ? jbox_get_object(box) : nullptr;
    return object_classname(inside ? inside : box) == classname ? 1 : 0;
}

}  // extern "C"
