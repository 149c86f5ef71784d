/*
 * Gives tests a kernel object that other code can send messages to, and records what arrives. A
 * ShellTarget allocates one target_object, and the handlers reach the test's settings through its
 * owner pointer, so answers, assoc and enumerate can change between sends. Messages without a
 * handler of their own land in target_anything, which appends to the received list.
 */
#include "shell/shelldoubles.h"

#include <mutex>

#include "kernel/class_internal.h"

namespace kiv::test {
namespace {

struct target_object {
    object_header header;
    ShellTarget *owner;
    // Held by pointer because object_alloc runs no C++ constructor; ShellTarget creates and
    // deletes it.
    std::vector<Received> *received;
};

// Selector "open" with atoms 3 and foo gives "open 3 foo"; an atom that is neither symbol nor
// long, such as a float, becomes "?".
std::string atoms_text(symbol *s, long ac, atom *av) {
    std::string text = s ? s->name : "";
    for (long i = 0; i < ac; i++) {
        text += " ";
        if (av[i].tag == atomtype_sym)
            text += av[i].value.s->name;
        else if (av[i].tag == atomtype_long)
            text += std::to_string(av[i].value.l);
        else
            text += "?";
    }
    return text;
}

// Context and command target are read here, during the send, as they may differ once it returns.
void target_anything(target_object *x, symbol *s, long ac, atom *av) {
    eventcontext *ec = eventcontext_get();
    x->received->push_back({atoms_text(s, ac, av), ec ? ec->kind : -1, ec ? ec->variant : -1,
                            ec ? ec->object : nullptr, jmenu_get_commandtarget()});
}

void *target_updatecommand(target_object *x, symbol *message, long *) {
    auto it = x->owner->answers.find(message ? message->name : "");
    return reinterpret_cast<void *>(static_cast<intptr_t>(it == x->owner->answers.end() ? 1 : it->second));
}

void *target_getassoc(target_object *x) { return x->owner->assoc; }

void target_enumerate(target_object *x, t_menu *menu, t_command *command) {
    // Calling an empty std::function would throw, so an unset one is skipped.
    if (x->owner->enumerate) x->owner->enumerate(menu, command);
}

class_record *make_class(const char *name) {
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(target_object)), nullptr, 0);
    class_addmethod(c, as_method(&target_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&target_updatecommand), "updatecommand", atomtype_cant, 0);
    class_addmethod(c, as_method(&target_getassoc), "getassoc", atomtype_cant, 0);
    for (const char *s : {"listtemplates", "listdyn", "listfolder", "listorphans", "listsizes"})
        class_addmethod(c, as_method(&target_enumerate), s, atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    return c;
}

}  // namespace

ShellTarget::ShellTarget(const char *name) : name_(name) {
    static class_record *with = make_class("shelltest_target");
    auto *x = static_cast<target_object *>(object_alloc(with));
    x->owner = this;
    x->received = new std::vector<Received>();
    object_ = x;
    if (name_) {
        saved_ = gensym(name_)->thing;
        gensym(name_)->thing = x;
    }
}

ShellTarget::~ShellTarget() {
    // Targets sharing a name must go in reverse order of creation, or a stale binding is put back.
    if (name_) gensym(name_)->thing = saved_;
    auto *x = static_cast<target_object *>(object_);
    delete x->received;
    object_free(x);
}

std::vector<Received> &ShellTarget::received() { return *static_cast<target_object *>(object_)->received; }

std::vector<std::string> ShellTarget::texts() const {
    std::vector<std::string> out;
    for (const Received &r : *static_cast<target_object *>(object_)->received) out.push_back(r.text);
    return out;
}

}  // namespace kiv::test
