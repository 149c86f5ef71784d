// The class factory: one object per class namespace other than "box", whose
// `anything` method makes an object of the class its selector names. Boxes of
// such a namespace are made by sending the factory their text and taking the
// object it made from the one last-made slot.
#include "patcher/classfactory.h"

#include "kernel/class_internal.h"
#include "kiv/kiv.h"

namespace kiv {

namespace {

struct classfactory {
    object_header header;
    symbol *ns;
    classfactory_fn create;
};

class_record *g_class = nullptr;
void *g_lastmade = nullptr;

// Constructor: (namespace symbol, creation function or null, passed as an object atom).
void *classfactory_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym || !argv[0].value.s) return nullptr;
    auto *x = static_cast<classfactory *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->ns = argv[0].value.s;
    x->create = argc > 1 && argv[1].tag == atomtype_obj ? reinterpret_cast<classfactory_fn>(argv[1].value.o) : nullptr;
    return x;
}

void classfactory_anything(classfactory *x, symbol *s, long argc, atom *argv) {
    if (!s) return;
    g_lastmade = x->create ? x->create(x->ns, s, argc, argv) : object_new_typed_ex(x->ns, s, argc, argv, 0);
}

}  // namespace

void classfactory_install() {
    if (g_class) return;
    class_record *c = class_new("jpatcher_classfactory", as_method(&classfactory_new), nullptr,
                                long(sizeof(classfactory)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_addmethod(c, as_method(&classfactory_anything), "anything", atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
}

void *classfactory_lastmade() { return g_lastmade; }
void classfactory_setlastmade(void *x) { g_lastmade = x; }

}  // namespace kiv
