// The test box classes.
#include "boxfixture.h"

#include <mutex>

#include "kernel/class_internal.h"

namespace kiv::test {
namespace {

// Registers two box classes and makes boxes from them. The constructor arguments have room for
// just the patcher and dictionary, so make_box leaves the shape in this shared variable,
// testbox_new reads it during the call, and make_box then clears it. Boxes must therefore be made
// one at a time.
TestBoxShape g_shape;

void *testbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<testbox *>(object_alloc(class_findbyname(gensym("box"), gensym("testbox"))));
    if (!x) return nullptr;
    // The shape supplies the flags here; inlets and outlets can be added only after this succeeds.
    if (jbox_new(&x->box, g_shape.flags, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Proxies are numbered from 1, so two of them get 1 and 2. The limit of 4 is the size of the
    // array.
    for (int i = 0; i < g_shape.proxies && i < 4; i++) x->proxies[i] = proxy_append(x, i + 1, &x->inletnum);
    for (int i = 0; i < g_shape.outlets; i++) outlet_append(x, nullptr, nullptr);
    // Without a dictionary make_box passes one atom, so the count is checked before argv[1] is
    // read.
    dictionary *d = argc > 1 && argv[1].tag == atomtype_obj ? static_cast<dictionary *>(argv[1].value.o) : nullptr;
    dictionary_getattribute(d, gensym("value"), gensym("value"), x);
    jbox_ready(&x->box);
    return x;
}

void *testdictbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<testbox *>(object_alloc(class_findbyname(gensym("box"), gensym("testdictbox"))));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}

void testbox_free(testbox *x) {
    // Unused slots are null and skipped; used ones are cleared before the box itself is freed.
    for (void *&p : x->proxies)
        if (p) {
            proxy_delete(p);
            p = nullptr;
        }
    jbox_free(&x->box);
}

class_record *make_class(const char *name, method ctor, bool dictctor) {
    class_record *c = class_new(name, ctor, as_method(&testbox_free), long(sizeof(testbox)), nullptr, atomtype_gimme, 0);
    if (dictctor) c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_INIT_COLOR | JBOX_INIT_COLORMESSAGE | JBOX_INIT_FONTATTR | JBOX_INIT_TEXTJUSTIFICATION);
    class_addattr(c, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, long(offsetof(testbox, value))));
    atom one;
    atom_setlong(&one, 1);
    // Marks value to be saved with the box.
    class_attr_addattr_atoms(c, gensym("value"), "save", gensym("long"), 0, 1, &one);
    class_register(gensym("box"), c);
    return c;
}

}  // namespace

void boxes_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        patcher_classes_init();
        make_class("testbox", as_method(&testbox_new), false);
        make_class("testdictbox", as_method(&testdictbox_new), true);
    });
}

jbox *make_box(jpatcher *p, dictionary *d, TestBoxShape shape) {
    boxes_start();
    g_shape = shape;
    atom a[2];
    atom_setobj(&a[0], p);
    atom_setobj(&a[1], d);
    void *x = object_new_typed(gensym("box"), gensym("testbox"), d ? 2 : 1, a);
    // Resetting keeps this shape from leaking into the next box.
    g_shape = {};
    return static_cast<jbox *>(x);
}

jbox *make_dict_box(dictionary *d) {
    boxes_start();
    atom a;
    atom_setobj(&a, d);
    return static_cast<jbox *>(object_new_typed(gensym("box"), gensym("testdictbox"), 1, &a));
}

dictionary *box_dict(const char *json) { return dictionary_fromjsonstring(json); }

}  // namespace kiv::test
