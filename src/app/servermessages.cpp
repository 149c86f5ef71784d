// The kiv object's graphics engine, reference and local object server
// messages: the engine choices ("glengine", "installglengine", ...), the
// reference of the active window, "startkivserver", "stopkivserver",
// "handleremotesend" (a remote client's send to a named hub of this
// process), and the Window menu's index hook.
#include <cstring>

#include "app/kivmessages.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/keystate.h"
#include "kiv/sysmem.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/through.h"
#include "platform/remote.h"

namespace kiv {

namespace {

// Handlers for messages sent to the kiv object, looked up by name in one table.
// servermessages_handler hands out the function for a name, and each handler checks its own
// arguments and answers null, so a malformed message simply has no effect. The handlers keep no
// state here: the engine choices live in attributes of the kiv object, and the server is fetched
// afresh through kivserver_current. A start asked for on the command line arrives through a hook
// and is sent to the kiv object as an ordinary "startkivserver" message.
void *m_startkivserver(void *, symbol *s, long argc, atom *argv) {
    cpost("kiv_startkivserver\n");
    if (kivserver_current()) return nullptr;  // a running server is kept
    void *server = kivserver_create();
    // Only the first argument is handed on, however many came: "startkivserver a b" starts with a
    // count of 1 and a.
    kivserver_start(server, argc > 0 ? 1 : 0, argc > 0 ? argv : nullptr);
    (void)s;
    return nullptr;
}

void *m_stopkivserver(void *) {
    void *server = kivserver_current();
    // Without a running server there is nothing to destroy, so a repeated stop does nothing.
    if (server && !object_isnogood(server)) kivserver_destroy();
    return nullptr;
}

// Takes a symbol as it is and interns the text of a string object, so both forms of a name lead to
// the same symbol. Numbers and other atoms give null, which the caller treats as a message to
// drop.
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
    // The name must be bound to a live object whose class is "through" before the cast below; a
    // name bound to another class would make the static_cast read the wrong structure.
    if (!name || !name->thing || object_isnogood(name->thing) || object_classname(name->thing) != through_sym)
        return nullptr;
    auto *hub = static_cast<through *>(name->thing);
    symbol *selector = atom_gettype(argv + 1) == atomtype_sym ? atom_getsym(argv + 1) : name_of(argv + 1);
    if (!selector) return nullptr;
    // The first two atoms are the hub's name and the selector, the rest are the message's
    // arguments. For "hubname set 5" argc is 3, so the hub gets selector set with one argument, 5;
    // with argc 2 it gets none.
    through_send(hub, scheduler_get(), nullptr, 0, selector, argc - 2, argv + 2, nullptr, nullptr);
    return nullptr;
}

// ---- engines ----------------------------------------------------------------------------------

void *m_glengine(void *k, symbol *, long argc, atom *argv) {
    // A first argument that is not a symbol leaves the current engine as it was.
    if (argc > 0 && atom_gettype(argv) == atomtype_sym) object_attr_setsym(k, gensym("glengine"), atom_getsym(argv));
    return nullptr;
}

void *m_defaultglcontext(void *k, symbol *, long argc, atom *argv) {
    if (argc > 0 && atom_gettype(argv) == atomtype_sym)
        object_attr_setsym(k, gensym("defaultglcontext"), atom_getsym(argv));
    return nullptr;
}

void *m_getglengine(void *k, symbol *receiver) {
    symbol *engine = object_attr_getsym(k, gensym("glengine"));
    // The answer is a message whose selector is the engine's name, without arguments, sent to
    // whatever object the given symbol is bound to.
    if (engine && receiver && receiver->thing && !object_isnogood(receiver->thing))
        typedmess(receiver->thing, engine, 0, nullptr);
    return nullptr;
}

// Adds a name to the attribute's offered choices (at most 32 names; more are not added).
void install_engine(void *k, const char *attr, long argc, atom *argv) {
    if (argc < 1 || atom_gettype(argv) != atomtype_sym) return;
    // An optional second argument restricts the choice to a platform: the name is added when it is
    // absent or is the symbol "win", and ignored otherwise.
    if (argc > 1 && !(atom_gettype(argv + 1) == atomtype_sym && atom_getsym(argv + 1) == gensym("win"))) return;
    long n = 0;
    atom *vals = nullptr;
    if (object_attr_attr_getvalueof(k, gensym(attr), gensym("enumvals"), &n, &vals) != KIV_ERR_NONE) return;
    symbol *name = atom_getsym(argv);
    bool known = false;
    // Stopping at 31 entries loses nothing: a list that already holds 32 is refused below whether
    // or not the name is found.
    for (long i = 0; i < n && i < 31; i++)
        if (atom_gettype(vals + i) == atomtype_sym && atom_getsym(vals + i) == name) known = true;
    if (!known && n < 32) {
        // The new list is built on the stack, with room for 32. With 3 choices offered, the name
        // goes to index 3 and 4 atoms are stored; at n = 31 it fills the last place.
        atom list[32];
        for (long i = 0; i < n; i++) list[i] = vals[i];
        atom_setsym(list + n, name);
        object_attr_attr_setvalueof(k, gensym(attr), gensym("enumvals"), n + 1, list);
    }
    // The array from the getter is freed here on both paths, name added or not, and only after its
    // atoms were copied.
    if (vals) sysmem_freeptr(vals);
}
void *m_installglengine(void *k, symbol *, long argc, atom *argv) {
    install_engine(k, "glengine", argc, argv);
    return nullptr;
}
void *m_installvideoengine(void *k, symbol *, long argc, atom *argv) {
    install_engine(k, "videoengine", argc, argv);
    return nullptr;
}

// ---- reference -----------------------------------------------------------------------------

void *m_reference(void *k, symbol *s, long, atom *) {
    void *win = object_attr_getobj(k, gensym("activewindow"));
    // The window is asked first whether it has a "reference" method; one without it falls through
    // to the browser below.
    if (win && !object_isnogood(win) && object_getmethod(win, gensym("reference"))) {
        object_method(win, gensym("reference"), s);
        return nullptr;
    }
    // The unified browser, when its class exists.
    if (class_findbyname(gensym("nobox"), gensym("unibrowser"))) {
        atom args[3];
        atom_setsym(args, gensym(""));
        atom_setlong(args + 1, 0);
        // The third argument records whether the option key is down at the moment the message is
        // handled.
        atom_setlong(args + 2, OptionKeyDown() ? 1 : 0);
        object_new_typed(gensym("nobox"), gensym("unibrowser"), 3, args);
    }
    return nullptr;
}

// Takes a message and does nothing with it. Being in the table gives the name a non-null handler,
// unlike an unknown name.
void *m_accepted(void *, symbol *, long, atom *) { return nullptr; }
void *m_accepted_sym(void *, symbol *) { return nullptr; }

// Pairs a message name with its function, the signature erased by as_method. The functions take
// different parameters, so whoever calls one must pass those of its real signature.
struct Entry {
    const char *name;
    method fn;
};
const Entry kEntries[] = {
    {"startkivserver", as_method(&m_startkivserver)},
    {"stopkivserver", as_method(&m_stopkivserver)},
    {"handleremotesend", as_method(&m_handleremotesend)},
    {"glengine", as_method(&m_glengine)},
    {"getglengine", as_method(&m_getglengine)},
    {"defaultglcontext", as_method(&m_defaultglcontext)},
    {"installglengine", as_method(&m_installglengine)},
    {"installvideoengine", as_method(&m_installvideoengine)},
    {"reference", as_method(&m_reference)},
    {"refgen", as_method(&m_accepted)},
    {"ref_generate", as_method(&m_accepted)},
    {"setrefgensourcepath", as_method(&m_accepted_sym)},
    {"setrefgendestinationpath", as_method(&m_accepted_sym)},
    {"setrefgentestpath", as_method(&m_accepted_sym)},
    {"openrefbar", as_method(&m_accepted)},
};

void start_from_commandline(long argc, atom *argv) {
    // Before the kiv object exists the symbol has no thing and the request is dropped silently; an
    // object that is no longer valid is reported instead.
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

long kiv_reference_enable(symbol *command) {
    void *k = gensym("kiv")->thing;
    void *win = k ? object_attr_getobj(k, gensym("activewindow")) : nullptr;
    // Without a usable active window the answer is 1, as m_reference has a fallback for that case
    // too. Otherwise the window decides for this command.
    if (!win || object_isnogood(win)) return 1;
    return long(reinterpret_cast<intptr_t>(object_method(win, gensym("reference_enable"), command)));
}

method servermessages_handler(const char *name) {
    // The hook is set on every lookup, even for a name not in the table. Setting it again is
    // harmless, but command-line starts reach this code only after a first lookup.
    remote_startkivserver_hook = &start_from_commandline;
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

}  // namespace kiv
