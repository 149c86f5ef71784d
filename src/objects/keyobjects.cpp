// "key" and "keyup": report the keys the user presses and releases while the
// application has the keyboard. The application's key dispatch sends to one
// set of four application-wide outlets per class; every object's outlets are
// connected to them, so each object passes on what the set sends.
#include "app/appcommands.h"
#include "kiv/attribute.h"
#include "kiv/outlet.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

struct t_key {
    object_header header;
    void *out[4];  // leftmost first
    int32_t release;
};

class_record *g_key = nullptr;
class_record *g_keyup = nullptr;

void *make(bool release) {
    auto *x = static_cast<t_key *>(object_alloc(release ? g_keyup : g_key));
    if (!x) return nullptr;
    x->release = release;
    KeyOutlets &set = key_outlets(release);
    for (int k = 0; k < 4; ++k)
        if (!set.outlet[k]) set.outlet[k] = outlet_alloc(nullptr, gensym("int"));
    for (int k = 3; k >= 0; --k) x->out[k] = intout(x);
    for (int k = 0; k < 4; ++k)
        if (set.outlet[k] && x->out[k]) outlet_add(set.outlet[k], x->out[k]);
    return x;
}

void *key_new() { return make(false); }
void *keyup_new() { return make(true); }

void key_free(t_key *x) {
    KeyOutlets &set = key_outlets(x->release != 0);
    for (int k = 0; k < 4; ++k)
        if (set.outlet[k] && x->out[k]) outlet_rm(set.outlet[k], x->out[k]);
}

long key_keyboard(t_key *) { return 1; }

void key_assist(t_key *x, void *, long m, long a, char *s) {
    static const char *const what[4] = {"ASCII Code of Key", "Platform-Specific Keyboard Code of Key",
                                        "Modifier Keys of Key", "Platform-Independent Keyboard Code of Key"};
    if (m != 2 || a < 0 || a > 3) return;
    assist_text(s, "%s %s", what[a], x->release ? "Released" : "Pressed");
}

class_record *define(const char *name, void *(*ctor)()) {
    class_record *c = class_new(name, as_method(ctor), as_method(&key_free), long(sizeof(t_key)), nullptr, 0);
    add(c, &key_keyboard, "(keyboard)", atomtype_cant);
    add(c, &key_assist, "assist", atomtype_cant);
    if (void *mo = class_getmethod_object(c, gensym("(keyboard)"))) {
        atom one;
        atom_setlong(&one, 1);
        if (void *attr = attribute_new_atoms("documentable", gensym("long"), 0, 1, &one))
            if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
    }
    c->noinlet = 1;
    class_register(gensym("box"), c);
    return c;
}

}  // namespace

void key_classes_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_key = define("key", &key_new);
        g_keyup = define("keyup", &keyup_new);
    });
}

}  // namespace kiv
