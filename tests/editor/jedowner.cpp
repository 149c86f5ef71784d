// The test owner of text windows.
#include "editor/jedowner.h"

#include "kernel/class_internal.h"
#include "kiv/sysmem.h"

namespace kiv::test {
namespace {

// Gives a text window an object to talk to: each handler is registered under a message name and
// works on the JedOwnerState that the object points to. A test sets answers in that state first,
// lets the window send its messages, then reads back what was recorded. The object only borrows
// the state, so the state must outlive it.
void *o_getsyntax(JedOwner *o, symbol **out, void *) {
    if (out && o->state->syntax) *out = o->state->syntax;
    return nullptr;
}
// Copies by the given size, not up to a terminating zero, and returns whatever answer the test has
// set.
long o_edsave(JedOwner *o, sysmem_handle *h, long size, const char *, short) {
    o->state->saved_text.assign(h && h->data ? h->data : "", size_t(size));
    return o->state->edsave_answer;
}
void *o_eddidsave(JedOwner *o, const char *name, short) {
    o->state->calls.push_back(std::string("eddidsave ") + (name ? name : ""));
    return nullptr;
}
void *o_edclose(JedOwner *o, sysmem_handle *h, long size, void *) {
    o->state->calls.push_back("edclose " + std::string(h && h->data ? h->data : "", size_t(size)));
    return nullptr;
}
void *o_geterrorstatus(JedOwner *o, char **out) {
    // An empty status leaves the caller's pointer untouched. Otherwise the pointer refers into the
    // state's own string and holds only until that string changes.
    if (out && !o->state->status.empty()) *out = const_cast<char *>(o->state->status.c_str());
    return nullptr;
}

class_record *owner_class() {
    // Built on the first call and kept, so the class is registered once however many owners are
    // made.
    static class_record *c = [] {
        class_record *r = class_new("jedtestowner", nullptr, nullptr, long(sizeof(JedOwner)), nullptr, 0);
        class_addmethod(r, as_method(&o_getsyntax), "getsyntax", atomtype_cant, 0);
        class_addmethod(r, as_method(&o_edsave), "edsave", atomtype_cant, 0);
        class_addmethod(r, as_method(&o_eddidsave), "eddidsave", atomtype_cant, 0);
        class_addmethod(r, as_method(&o_edclose), "edclose", atomtype_cant, 0);
        class_addmethod(r, as_method(&o_geterrorstatus), "geterrorstatus", atomtype_cant, 0);
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

}  // namespace

JedOwner *jed_owner_new(JedOwnerState *state) {
    auto *o = static_cast<JedOwner *>(object_alloc(owner_class()));
    if (o) o->state = state;
    return o;
}

}  // namespace kiv::test
