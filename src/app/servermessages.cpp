// The kiv object's local object server messages: "startkivserver",
// "stopkivserver" and "handleremotesend" (a remote client's send to a named
// hub of this process).
#include <cstring>

#include "app/kivmessages.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/through.h"
#include "platform/remote.h"

namespace kiv {

namespace {

void *m_startkivserver(void *, symbol *s, long argc, atom *argv) {
    cpost("kiv_startkivserver\n");
    if (kivserver_current()) return nullptr;  // a running server is kept
    void *server = kivserver_create();
    kivserver_start(server, argc > 0 ? 1 : 0, argc > 0 ? argv : nullptr);
    (void)s;
    return nullptr;
}

void *m_stopkivserver(void *) {
    void *server = kivserver_current();
    if (server && !object_isnogood(server)) kivserver_destroy();
    return nullptr;
}

symbol *name_of(const atom *a) {
    if (atom_gettype(a) == atomtype_sym) return atom_getsym(a);
    if (atomisstring(a))
        if (auto *text = static_cast<const char *>(object_method(atom_getobj(a), gensym("getptr"))))
            return gensym(text);
    return nullptr;
}

void *m_handleremotesend(void *, symbol *, long argc, atom *argv) {
    static symbol *through_sym = gensym("through");
    if (argc < 2 || !argv) return nullptr;
    symbol *name = name_of(argv);
    if (!name || !name->thing || object_isnogood(name->thing) || object_classname(name->thing) != through_sym)
        return nullptr;
    auto *hub = static_cast<through *>(name->thing);
    symbol *selector = atom_gettype(argv + 1) == atomtype_sym ? atom_getsym(argv + 1) : name_of(argv + 1);
    if (!selector) return nullptr;
    through_send(hub, scheduler_get(), nullptr, 0, selector, argc - 2, argv + 2, nullptr, nullptr);
    return nullptr;
}

struct Entry {
    const char *name;
    method fn;
};
const Entry kEntries[] = {
    {"startkivserver", as_method(&m_startkivserver)},
    {"stopkivserver", as_method(&m_stopkivserver)},
    {"handleremotesend", as_method(&m_handleremotesend)},
};

void start_from_commandline(long argc, atom *argv) {
    if (void *k = gensym("kiv")->thing) {
        if (object_isnogood(k)) {
            object_post(nullptr, "method %s called on invalid object", "startkivserver");
            return;
        }
        atom rv;
        object_method_typed(k, gensym("startkivserver"), argc, argv, &rv);
    }
}

}  // namespace

method servermessages_handler(const char *name) {
    remote_startkivserver_hook = &start_from_commandline;
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

}  // namespace kiv
