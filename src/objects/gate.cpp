// "gate": messages of the right inlet leave the outlet chosen by the left
// inlet, or none. The data inlet's target is simply the open outlet, so no
// message is copied. "grab": sends a message into another object and takes
// what that object sends in reply out of its own outlets.
#include "kiv/inlet.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "kiv/through.h"
#include "kernel/through.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

// ---- gate -------------------------------------------------------------------------

struct t_gate {
    object_header header;
    // Holds count outlets, with the leftmost at index 0. The array belongs to the gate and is
    // released in gate_free.
    void **outs;
    void *datainlet;
    long count;
    // Number of the open outlet from 1 to count, or 0 when closed.
    long open;
};

class_record *g_gate;

// Brings the number into range and redirects the data inlet. With 4 outlets, 9 opens outlet 4, -3
// opens outlet 1, and 0 gives the inlet a null target, which closes the gate. The clamping is done
// in 64 bits, before the value is narrowed to long.
void gate_open(t_gate *x, int64_t k) {
    if (k < 0) k = 1;
    if (k > x->count) k = x->count;
    x->open = long(k);
    inlet_to(x->datainlet, k == 0 ? nullptr : x->outs[k - 1]);
}

void *gate_new(symbol *, long argc, atom *argv) {
    // Arguments count only when they are integers; a float here leaves the default of one outlet,
    // and likewise a closed gate for the second argument.
    int64_t n = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 1;
    int64_t open = argc > 1 && argv[1].tag == atomtype_long ? argv[1].value.l : 0;
    if (n < 1) n = 1;
    if (n > 100) n = 100;
    auto *x = static_cast<t_gate *>(object_alloc(g_gate));
    if (!x) return nullptr;
    x->count = long(n);
    x->outs = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(n)));
    if (!x->outs) {
        object_free(x);
        return nullptr;
    }
    // Outlets are created from right to left, so the loop runs downward to leave the leftmost in
    // outs[0].
    for (long k = x->count - 1; k >= 0; k--) x->outs[k] = outlet_new(x, nullptr);
    x->datainlet = inlet_append(x, nullptr, nullptr, nullptr);
    // A negative initial value starts the gate closed, unlike a negative message later, which
    // opens outlet 1. gate_open comes last because it needs both the outlets and the data inlet.
    if (open < 0) open = 0;
    gate_open(x, open);
    return x;
}

void gate_free(t_gate *x) {
    // The inlet lets go of its target before the outlet array is released.
    if (x->datainlet) inlet_to(x->datainlet, nullptr);
    if (x->outs) sysmem_freeptr(x->outs);
    x->outs = nullptr;
}

void gate_int(t_gate *x, int64_t k) { gate_open(x, k); }
void gate_float(t_gate *x, double f) { gate_open(x, trunc64(f)); }
// Reports the open outlet's number, or 0 when closed, through the leftmost outlet. It bypasses the
// data inlet, so it works whichever outlet is open.
void gate_bang(t_gate *x) { outlet_int(x->outs[0], x->open); }
void gate_assist(t_gate *x, void *, long m, long a, char *s) {
    if (m == 2)
        assist_text(s, "Gate Output %d (Currently %s)", int(a + 1), a + 1 == x->open ? "Open" : "Closed");
    else if (a == 0)
        assist_text(s, " 0 Closes gate, Non-zero Opens Gate Outlet");
    else
        assist_text(s, " Incoming Gated Messages");
}
void gate_inletinfo(t_gate *, void *, long a, char *t) {
    // Gives 1 for the left inlet, which only selects an outlet, and 0 for the data inlet, whose
    // messages pass through.
    if (t) *t = a == 0;
}

// ---- grab -------------------------------------------------------------------------

struct t_grab {
    object_header header;
    void *grabout;    // rightmost outlet, when no name is given
    symbol *name;     // receiver name, or null
    long count;       // result outlets
    void *firstout;   // the leftmost result outlet
    void *scheduler;
};

class_record *g_grab;

// The receiver name may be either of the first two arguments, and the last symbol among them wins:
// "grab foo" has one result outlet, "grab 2 foo" has two.
void *grab_new(symbol *, long argc, atom *argv) {
    int64_t n = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    symbol *name = nullptr;
    for (long k = 0; k < argc && k < 2; k++)
        if (argv[k].tag == atomtype_sym) name = argv[k].value.s;
    if (n < 1) n = 1;
    if (n > 60) n = 60;  // the kernel exchanges at most 60 outlets
    auto *x = static_cast<t_grab *>(object_alloc(g_grab));
    if (!x) return nullptr;
    x->name = name;
    x->count = long(n);
    // Created before the result outlets so that it ends up to their right.
    if (!name) x->grabout = outlet_new(x, nullptr);
    // Each pass overwrites firstout, so it ends as the last outlet made, the leftmost.
    for (long k = 0; k < x->count; k++) x->firstout = outlet_new(x, nullptr);
    x->scheduler = scheduler_fromobject(x);
    return x;
}

bool is_hub(void *o) { return o && object_class(o) == through_class(); }

// Common path of all incoming messages. Without a name the message goes out of grabout; with one
// it goes to the object bound to that name. In both cases firstout tells the kernel where the
// replies belong.
void grab_message(t_grab *x, symbol *s, long argc, atom *argv) {
    short n = short_count(argc);
    if (!x->name || x->grabout) {
        if (x->grabout) outlet_grab_send(x->grabout, x->firstout, s, n, argv);
        return;
    }
    // Looked up for each message, so a receiver bound later is found; while none is bound the
    // message is dropped.
    void *target = x->name->thing;
    if (!target) return;
    if (is_hub(target)) {
        auto *hub = static_cast<through *>(target);
        // A hub is served through the peer found for this object's scheduler, or through the hub
        // itself if there is no such peer.
        through *peer = through_findpeer(hub, x->scheduler);
        through *from = peer ? peer : hub;
        outlet_grab_forward(through_outlet(from), x->firstout, s, n, argv);
        return;
    }
    object_grab_send(target, nullptr, x->firstout, s, n, argv);
}

void grab_bang(t_grab *x) { grab_message(x, gensym("bang"), 0, nullptr); }
void grab_int(t_grab *x, int64_t v) {
    atom a = atom_long(v);
    grab_message(x, gensym("int"), 1, &a);
}
void grab_float(t_grab *x, double v) {
    atom a = atom_float(v);
    grab_message(x, gensym("float"), 1, &a);
}
void grab_list(t_grab *x, symbol *, long argc, atom *argv) { grab_message(x, gensym("list"), argc, argv); }
void grab_anything(t_grab *x, symbol *s, long argc, atom *argv) { grab_message(x, s, argc, argv); }
void grab_set(t_grab *x, symbol *s) {
    // A box created without a name ignores this, since it was built to send through grabout; the
    // choice between the two ways is made once, in grab_new.
    if (x->name && s) x->name = s;
}
void grab_assist(t_grab *x, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, "Message to Send to Object");
    else if (a < x->count)
        assist_text(s, "Result of Remote Message");
    else
        assist_text(s, "Connect to Object That Will Receive Message");
}

}  // namespace

// Must have run before gate_new, which allocates from g_gate. The once flag makes repeated calls
// harmless to the registration.
void gate_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("gate", as_method(&gate_new), as_method(&gate_free), long(sizeof(t_gate)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &gate_int, "int", atomtype_long);
        add(c, &gate_float, "float", atomtype_float);
        add(c, &gate_bang, "bang");
        add(c, &gate_assist, "assist", atomtype_cant);
        add(c, &gate_inletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        g_gate = c;
    });
}

void grab_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // There is no free method because grab_new allocates no memory besides the object and its
        // outlets.
        class_record *c = class_new("grab", as_method(&grab_new), nullptr, long(sizeof(t_grab)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &grab_bang, "bang");
        add(c, &grab_int, "int", atomtype_long);
        add(c, &grab_float, "float", atomtype_float);
        add(c, &grab_list, "list", atomtype_gimme);
        add(c, &grab_anything, "anything", atomtype_gimme);
        add(c, &grab_set, "set", atomtype_sym);
        add(c, &grab_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_grab = c;
    });
}

}  // namespace kiv
