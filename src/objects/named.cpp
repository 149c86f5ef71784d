// "send" (alias "s"), "receive" (alias "r") and "value" (alias "v"): objects
// that meet by name at the kernel's named hub. A send reaches every receive
// of its name; all value objects of a name share the value the hub keeps.
#include <cstring>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/systhread.h"
#include "kiv/through.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

// The most atoms a shared value holds (its count was 16 bits wide).
constexpr long kMaxValueAtoms = 65535;

// ---- send --------------------------------------------------------------------------

struct t_send {
    object_header header;
    // The reference through_new gave to send_new. It is released once, in send_free, and a null
    // here turns every message into a no-op.
    through *hub;
    void *scheduler;
    void *watcher;
};

// Filled in by send_initclass; send_new allocates from it, so that call has to come before the
// first object is made.
class_record *g_send;

void *send_new(symbol *name) {
    if (!name || name == sym_empty) {
        object_error(gensym("#B")->thing, "send: missing name");
        return nullptr;
    }
    // The hub is taken before the object is allocated, so both failure paths stay simple: no hub
    // means nothing to undo, and a failed allocation only has to give the hub back.
    through *hub = through_new(name);
    if (!hub) return nullptr;
    auto *x = static_cast<t_send *>(object_alloc(g_send));
    if (!x) {
        through_release(hub);
        return nullptr;
    }
    x->hub = hub;
    x->scheduler = scheduler_fromobject(x);
    // A patcher running as a device in the sequencer host carries a watcher.
    void *patcher = gensym("#P")->thing;
    void *watcher = nullptr;
    if (patcher) object_obex_lookup(patcher, gensym("##plugdevice##"), &watcher);
    x->watcher = watcher;
    return x;
}

void send_free(t_send *x) {
    if (x->hub) through_release(x->hub);
    x->hub = nullptr;
}

// Common exit for bang, int, float, list and any other message. The selector and atoms go to the
// hub together with the scheduler and watcher stored at creation.
void send_message(t_send *x, symbol *s, long argc, atom *argv) {
    if (x->hub) through_send(x->hub, x->scheduler, x->watcher, 0, s, argc, argv, nullptr, nullptr);
}
void send_bang(t_send *x) { send_message(x, gensym("bang"), 0, nullptr); }
// Wraps the number as a one-atom message, so 5 travels as selector "int" with the single atom 5.
// The atom lives on this stack frame and is valid only until send_message returns.
void send_int(t_send *x, int64_t v) {
    atom a = atom_long(v);
    send_message(x, gensym("int"), 1, &a);
}
void send_float(t_send *x, double v) {
    atom a = atom_float(v);
    send_message(x, gensym("float"), 1, &a);
}
void send_anything(t_send *x, symbol *s, long argc, atom *argv) { send_message(x, s, argc, argv); }

// Lets the receivers take part in a preset store: they write their entries
// into a buffer of our own, which is copied into the preset's buffer with
// each entry addressed to this object under the class name "send".
void send_preset(t_send *x) {
    symbol *ps = gensym("_preset");
    // The symbol's thing is the current preset buffer. It is swapped for the temporary one during
    // the send and must be put back before anything is inserted, or later preset writes would land
    // in a freed buffer.
    void *saved = ps->thing;
    binbuf *tmp = binbuf_new();
    if (!tmp) return;
    ps->thing = tmp;
    if (x->hub)
        through_send(x->hub, x->scheduler, nullptr, THROUGH_FLAG_LOCAL, gensym("preset"), 0, nullptr, nullptr,
                     nullptr);
    ps->thing = saved;
    // With no preset buffer in place there is nowhere to copy to, so whatever the receivers wrote
    // is dropped with the temporary buffer.
    if (saved) {
        std::vector<atom> msg;
        long to = 0, so = 0;
        atom a;
        auto flush = [&] {
            // The first two atoms of an entry name its object and class and are overwritten here;
            // the rest is kept. An entry "A B 3" is inserted as "x send 3", x being this object.
            // Entries under two atoms have no room for that address and are skipped.
            if (msg.size() >= 2) {
                atom_setobj(&msg[0], x);
                atom_setsym(&msg[1], gensym("send"));
                binbuf_insert(static_cast<binbuf *>(saved), nullptr, short_count(long(msg.size())), msg.data());
            }
            msg.clear();
        };
        // Reads atom by atom, with to and so holding the position between calls, until a nonzero
        // result ends the loop. A semicolon closes an entry and is not copied into it.
        while (binbuf_getatom(tmp, &to, &so, &a) == 0) {
            if (a.tag == atomtype_semi) {
                flush();
                continue;
            }
            // An entry keeps its first 256 atoms; of 300, the last 44 are read but not stored.
            if (msg.size() < 256) msg.push_back(a);
        }
        // Inserts a last entry that had no closing semicolon. After a closed one msg is empty and
        // this does nothing.
        flush();
    }
    object_free(tmp);
}
long send_checkin(t_send *) { return 0; }
void send_dblclick(t_send *) {}
void send_assist(t_send *x, void *, long, long, char *s) {
    assist_text(s, "Message to Send to receive %s", x->hub ? x->hub->name->name : "");
}

// ---- receive ----------------------------------------------------------------------

struct t_receive {
    object_header header;
    // Null while the receive has no name. When set, it holds one reference, which receive_unbind
    // gives back.
    through *hub;
    void *scheduler;
    void *out;
};

class_record *g_receive;

// Second and last attempt, run later from the queue. It uses the hub bound at that moment, not the
// one that failed, and does nothing if the object was unbound in between. Another failure is only
// reported; the hub reference stays.
void receive_retry(t_receive *x, symbol *, short, atom *) {
    if (!x->hub) return;
    if (through_add(x->hub, x->scheduler, x->out) != KIV_ERR_NONE)
        object_error(x, "can't connect receive (probably busy)");
}

// Needs hub, scheduler and out set already, since the three together identify the connection. A
// refused add is tried once more through defer_low instead of failing at once.
void receive_connect(t_receive *x) {
    if (through_add(x->hub, x->scheduler, x->out) != KIV_ERR_NONE)
        defer_low(x, as_method(&receive_retry), nullptr, 0, nullptr);
}

void *receive_new(symbol *name) {
    // A missing name and an empty one are treated alike: the object is made unbound and can be
    // given a name later with "set".
    if (name == sym_empty) name = nullptr;
    through *hub = nullptr;
    if (name && !(hub = through_new(name))) return nullptr;
    // A named receive has no inlet; the flag is read when the box counts inlets.
    g_receive->noinlet = name ? 1 : 0;
    auto *x = static_cast<t_receive *>(object_alloc(g_receive));
    if (!x) {
        if (hub) through_release(hub);
        return nullptr;
    }
    x->out = outlet_new(x, nullptr);
    x->scheduler = scheduler_fromobject(x);
    x->hub = hub;
    if (hub) receive_connect(x);
    return x;
}

// The outlet is removed while the hub reference is still held, and only then is the reference
// released. Clearing the pointer makes a second call harmless, so freeing an object that was
// already unbound is fine.
void receive_unbind(t_receive *x) {
    if (!x->hub) return;
    through_remove(x->hub, x->scheduler, x->out);
    through_release(x->hub);
    x->hub = nullptr;
}

void receive_free(t_receive *x) { receive_unbind(x); }

void receive_doset(t_receive *x, symbol *, short argc, atom *argv) {
    // No argument, or a first argument that is not a symbol, counts as the empty name and so
    // unbinds the receive.
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : sym_empty;
    // Setting the current name again leaves the connection untouched, so the outlet is not removed
    // and added again.
    if (x->hub && x->hub->name == name) return;
    if (name == sym_empty) {
        receive_unbind(x);
        return;
    }
    // The new hub is obtained before the old one is let go, because a failure here must leave the
    // receive connected as it was.
    through *hub = through_new(name);
    if (!hub) return;  // keeps the current binding
    receive_unbind(x);
    x->hub = hub;
    receive_connect(x);
}

// Binding changes run on the main thread.
void receive_set(t_receive *x, symbol *s, long argc, atom *argv) {
    // Off the main thread the change is queued with its arguments, so the binding may still be the
    // old one when this returns.
    if (!systhread_ismainthread()) {
        defer_low(x, as_method(&receive_doset), s, short_count(argc), argv);
        return;
    }
    receive_doset(x, s, short_count(argc), argv);
}
void receive_dblclick(t_receive *) {}
void receive_assist(t_receive *x, void *, long m, long, char *s) {
    if (m == 1)
        assist_text(s, "set Changes Receive Source (currently %s)", x->hub ? x->hub->name->name : "not assigned");
    else
        assist_text(s, "Message Received from send %s", x->hub ? x->hub->name->name : "");
}

// ---- value ------------------------------------------------------------------------

struct t_value {
    object_header header;
    through *hub;
    void *out;
};

class_record *g_value;

// Stores atoms as the shared value; more than the value can hold is refused.
void value_store(t_value *x, long argc, const atom *argv) {
    if (!x->hub) return;
    if (argc > kMaxValueAtoms) {
        object_error(x, "value: too many atoms (%ld, at most %ld)", argc, kMaxValueAtoms);
        return;
    }
    // A value of the same size is overwritten in place. Otherwise the hub must report exactly the
    // requested size; anything else leaves before the copy, which would run past the storage.
    if (x->hub->valuecount != argc && through_resizevalue(x->hub, argc) != argc) return;
    if (argc > 0 && x->hub->value) std::memcpy(x->hub->value, argv, sizeof(atom) * size_t(argc));
}

void *value_new(symbol *, long argc, atom *argv) {
    // The class is registered with a free argument list, so the name has to be checked here.
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(gensym("#B")->thing, "value: new: missing or bad arguments");
        return nullptr;
    }
    through *hub = through_new(argv[0].value.s);
    if (!hub) return nullptr;
    auto *x = static_cast<t_value *>(object_alloc(g_value));
    if (!x) {
        through_release(hub);
        return nullptr;
    }
    x->hub = hub;
    x->out = outlet_new(x, nullptr);
    // Atoms after the name become the shared value at once, for every object of that name: "value
    // foo 1 2" stores 1 2. With a name alone, the value already in the hub is kept.
    if (argc > 1) value_store(x, argc - 1, argv + 1);
    return x;
}

void value_free(t_value *x) {
    if (x->hub) through_release(x->hub);
    x->hub = nullptr;
}

void value_bang(t_value *x) {
    if (!x->hub) return;
    long n = x->hub->valuecount;
    atom *v = x->hub->value;
    if (n <= 0 || !v) return;
    // value_store refuses larger values, so this only matters if the hub's count was set some
    // other way.
    if (n > kMaxValueAtoms) n = kMaxValueAtoms;
    // Copied first: a receiver may store a new value while this one is sent.
    std::vector<atom> copy(v, v + n);
    // A single atom goes out as its own type. A lone symbol is sent as a message without
    // arguments, and an atom of another type produces no output.
    if (n == 1) {
        if (copy[0].tag == atomtype_long)
            outlet_int(x->out, copy[0].value.l);
        else if (copy[0].tag == atomtype_float)
            outlet_float(x->out, copy[0].value.f);
        else if (copy[0].tag == atomtype_sym)
            outlet_anything(x->out, copy[0].value.s, 0, nullptr);
        return;
    }
    // A leading symbol becomes the selector and the rest its arguments: a stored "set 5" leaves as
    // message "set" with one atom, while 1 2 3 leaves as a three-atom list.
    if (copy[0].tag == atomtype_sym)
        outlet_anything(x->out, copy[0].value.s, short_count(n - 1), copy.data() + 1);
    else
        outlet_list(x->out, gensym("list"), short_count(n), copy.data());
}
void value_int(t_value *x, int64_t v) {
    atom a = atom_long(v);
    value_store(x, 1, &a);
}
void value_float(t_value *x, double v) {
    atom a = atom_float(v);
    value_store(x, 1, &a);
}
void value_symbol(t_value *x, symbol *s) {
    // The word "symbol" is stored in front, so value_bang later sends "symbol foo" and not a
    // message named foo.
    atom a[2] = {atom_sym(gensym("symbol")), atom_sym(s)};
    value_store(x, 2, a);
}
void value_list(t_value *x, symbol *, long argc, atom *argv) { value_store(x, argc, argv); }
void value_anything(t_value *x, symbol *s, long argc, atom *argv) {
    std::vector<atom> v;
    v.reserve(size_t(argc) + 1);
    // The selector is stored as the first atom, which is how value_bang can rebuild the message.
    // It counts toward the limit: 65535 arguments make 65536 atoms and are refused.
    v.push_back(atom_sym(s));
    for (long k = 0; k < argc; k++) v.push_back(argv[k]);
    value_store(x, long(v.size()), v.data());
}
void value_dblclick(t_value *) {}
void value_assist(t_value *x, void *, long m, long, char *s) {
    if (m == 1)
        assist_text(s, "int or float Sets Value, bang Causes Output");
    else
        assist_text(s, "Value Shared by All value %s Objects", x->hub ? x->hub->name->name : "");
}

}  // namespace

void send_initclass() {
    static std::once_flag once;
    // Repeated calls are harmless: the class is built and registered once, and g_send is set as
    // the last step.
    std::call_once(once, [] {
        class_record *c = class_new("send", as_method(&send_new), as_method(&send_free), long(sizeof(t_send)),
                                    nullptr, atomtype_sym, 0);
        add(c, &send_bang, "bang");
        add(c, &send_int, "int", atomtype_long);
        add(c, &send_float, "float", atomtype_float);
        // Lists and all other messages share one handler, because the selector is passed on to the
        // hub unchanged.
        add(c, &send_anything, "list", atomtype_gimme);
        add(c, &send_anything, "anything", atomtype_gimme);
        add(c, &send_preset, "preset");
        add(c, &send_dblclick, "dblclick", atomtype_cant);
        add(c, &send_checkin, "checkin", atomtype_cant);
        add(c, &send_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("s"));
        g_send = c;
    });
}

void receive_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("receive", as_method(&receive_new), as_method(&receive_free),
                                    long(sizeof(t_receive)), nullptr, atomtype_defsym, 0);
        // The only message a user can send to a receive; what it outputs arrives through the hub
        // at its outlet.
        add(c, &receive_set, "set", atomtype_gimme);
        add(c, &receive_dblclick, "dblclick", atomtype_cant);
        add(c, &receive_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("r"));
        g_receive = c;
    });
}

void value_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("value", as_method(&value_new), as_method(&value_free), long(sizeof(t_value)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &value_bang, "bang");
        add(c, &value_int, "int", atomtype_long);
        add(c, &value_float, "float", atomtype_float);
        add(c, &value_symbol, "symbol", atomtype_sym);
        // A list is stored without its selector, unlike "anything", so value_bang sees a number or
        // symbol first and chooses the output form from that.
        add(c, &value_list, "list", atomtype_gimme);
        add(c, &value_anything, "anything", atomtype_gimme);
        add(c, &value_dblclick, "dblclick", atomtype_cant);
        add(c, &value_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("v"));
        g_value = c;
    });
}

}  // namespace kiv
