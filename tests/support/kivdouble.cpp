/*
 * Puts a small kernel object behind a symbol's thing pointer so that messages sent to that name
 * end up as strings in a vector. The class is built once, on first use, and its methods share one
 * recorder, which tells messages apart by the selector it is passed. The class has no free method,
 * so the wrapper creates and deletes the vector itself. Doubles for the same name must end in
 * reverse order of creation.
 */
#include "support/kivdouble.h"

#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/kiv.h"

namespace kiv::test {
namespace {

struct kivdouble {
    object_header header;
    std::vector<std::string> *messages;
};

class_record *g_class = nullptr;

// A "list" message with the long 1 and the float 0.5 is stored as "list 1 0.500000"; other atom
// types become "?".
void record(kivdouble *x, symbol *s, long ac, atom *av) {
    std::string text = s ? s->name : "";
    for (long i = 0; i < ac; i++) {
        text += " ";
        if (av[i].tag == atomtype_sym)
            text += av[i].value.s->name;
        else if (av[i].tag == atomtype_long)
            text += std::to_string(av[i].value.l);
        else if (av[i].tag == atomtype_float)
            text += std::to_string(av[i].value.f);
        else
            text += "?";
    }
    x->messages->push_back(text);
}

class_record *double_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("kivdouble", nullptr, nullptr, long(sizeof(kivdouble)), nullptr, 0);
        for (const char *s : {"anything", "showdoc", "quit", "help", "openhelp", "showclue", "jargon", "bang", "list"})
            class_addmethod(c, as_method(&record), s, atomtype_gimme, 0);
        class_register(gensym("nobox"), c);
        g_class = c;
    });
    return g_class;
}

}  // namespace

KivDouble::KivDouble(const char *name) : name_(name) {
    auto *x = static_cast<kivdouble *>(object_alloc(double_class()));
    x->messages = new std::vector<std::string>();
    object_ = x;
    saved_ = gensym(name_)->thing;
    gensym(name_)->thing = x;
}

KivDouble::~KivDouble() {
    // Unbind first, so the name no longer leads to an object whose vector is gone.
    gensym(name_)->thing = saved_;
    auto *x = static_cast<kivdouble *>(object_);
    delete x->messages;
    x->messages = nullptr;
    object_free(x);
}

const std::vector<std::string> &KivDouble::messages() const { return *static_cast<kivdouble *>(object_)->messages; }

void KivDouble::clear() { static_cast<kivdouble *>(object_)->messages->clear(); }

}  // namespace kiv::test
