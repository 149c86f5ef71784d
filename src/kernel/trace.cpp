// Message tracing: the per-thread stack of sends in progress that outlet sends
// build while tracing is on, and the breaks at cords with a break point or at
// every delivery while stepping, which run a nested event loop until "quit".
#include "kernel/trace.h"

#include <mutex>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

// A traced send passes through the hook table: its start pushes a node on the sending thread's
// stack, each delivery writes the destination into that node and may break, and its end pops the
// node. These flags steer that path. While a break stands, new sends are refused; finishing
// postpones switching off until the chain ends; unwinding abandons a chain when the application
// quits during a break. Popping the last node resets stepping and unwinding.
std::atomic<uint8_t> trace_enabled{0};
std::atomic<uint8_t> trace_inbreak{0};
std::atomic<uint8_t> trace_stepping{0};
std::atomic<uint8_t> trace_finishing{0};
std::atomic<uint8_t> trace_unwinding{0};

namespace {

struct Symbols {
    symbol *nobox, *stack, *modified, *kiv, *kivapplication, *showdebugger, *run, *quit, *linefromobjects, *pulsate,
        *wiretap, *id, *name, *patcher, *hash_p, *none, *msg_stack_current;
};
// All pointers are null until msg_stack_classinit has run, so every entry that uses them goes
// through it first.
Symbols g_sym{};

std::once_flag g_class_once;
// Stays null when the class cannot be made; msg_stack_current then returns null and sends go
// untraced.
class_record *g_stack_class = nullptr;
class_record *g_node_class = nullptr;
// Thread id -> stack; stacks live for the whole run. Made once, then only
// looked up and added to, each thread under its own key.
hashtab *g_threads = nullptr;

// Caches this thread's entry of g_threads. The hooks after the start of a send read it directly,
// so on a thread without a stack they do nothing instead of making one.
thread_local msg_stack *t_stack = nullptr;

std::atomic<long> g_breaks{0};

// Relaxed order makes each flag atomic by itself but orders no other memory. The hook table is
// therefore published separately, with release order.
uint8_t flag(const std::atomic<uint8_t> &f) { return f.load(std::memory_order_relaxed); }
void set_flag(std::atomic<uint8_t> &f, uint8_t v) { f.store(v, std::memory_order_relaxed); }

// ---- seams ----------------------------------------------------------------------------------------

symbol *symbol_tr_none(symbol *s) { return s; }
bool application_quitting_none() { return false; }
void nothing() {}
void object_reveal_none(void *, long) {}

// Each seam gets a function that does nothing, so callers can call through it without a null test.
TraceSeams default_seams() {
    TraceSeams s{};
    s.symbol_tr = symbol_tr_none;
    s.application_quitting = application_quitting_none;
    s.overdrive_restore = nothing;
    s.object_reveal = object_reveal_none;
    s.wiretap_cleardisplays = nothing;
    s.wiretap_tracingon = nothing;
    return s;
}
TraceSeams g_seams = default_seams();

// ---- nodes -------------------------------------------------------------------------------------------

void node_free(msg_stack_node *n) {
    // The argument copy is the one thing a node owns. The symbol, source and destination are
    // borrowed pointers and are left alone.
    if (n->argv) sysmem_freeptr(n->argv);
    n->argv = nullptr;
    n->argc = 0;
}

// Copies the arguments, so the node does not depend on the caller's array. Returns null when the
// object itself cannot be allocated; a failed argument copy still gives a usable node.
msg_stack_node *node_new(symbol *s, long argc, atom *argv) {
    auto *n = static_cast<msg_stack_node *>(object_alloc(g_node_class));
    if (!n) return nullptr;
    n->below = nullptr;
    n->above = nullptr;
    n->s = s;
    n->argc = 0;
    n->argv = nullptr;
    n->source = nullptr;
    n->destination = nullptr;
    n->outletindex = 0;
    n->inletindex = 0;
    n->watchpoint = 0;
    // A longer message is traced with its first MSG_STACK_MAX_ATOMS atoms; the message itself is
    // not changed.
    if (argc > MSG_STACK_MAX_ATOMS) argc = MSG_STACK_MAX_ATOMS;
    if (argc > 0 && argv) {
        n->argv = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(argc)));
        if (n->argv) {
            sysmem_copyptr(argv, n->argv, sizeof(atom) * uint64_t(argc));
            // The count is set after the copy has succeeded, so argc is never above zero while
            // argv is null.
            n->argc = int32_t(argc);
        }
    }
    return n;
}

// The field is a plain integer that clients on other threads may change, hence the atomic view of
// it.
bool has_clients(msg_stack *x) { return std::atomic_ref<int32_t>(x->clients).load() > 0; }

void notify_modified(msg_stack *x) {
    if (has_clients(x)) object_notify(x, g_sym.modified, nullptr);
}

void push(msg_stack *x, msg_stack_node *n) {
    // Registered before it is linked and outside the lock, so a client that reaches the node
    // through the stack finds it already registered. Without clients this step is skipped.
    if (has_clients(x)) object_register(g_sym.stack, symbol_unique(), n);
    critical_enter(x->lock);
    // After pushing A and then B, base is A, top is B, A's above is B and B's below is A. For the
    // first node both links stay null, as node_new left them.
    if (!x->top) {
        x->base = n;
    } else {
        x->top->above = n;
        n->below = x->top;
    }
    x->top = n;
    critical_exit(x->lock);
}

// Unlinks and frees the top node; false when the stack is empty.
bool pop(msg_stack *x) {
    // The node is unlinked under the lock and freed after it is released, so base and top never
    // name a freed node and the free method does not run with the lock held.
    critical_enter(x->lock);
    msg_stack_node *n = x->top;
    if (n) {
        x->top = n->below;
        if (x->top)
            x->top->above = nullptr;
        else
            x->base = nullptr;
    }
    critical_exit(x->lock);
    if (!n) return false;
    freeobject(n);
    return true;
}

// The object a connection delivers to: an inlet stands for its owner.
void *destination_of(connection_record *c) {
    void *d = c->destination;
    if (d && is_inlet(d)) return static_cast<inlet_record *>(d)->owner;
    return d;
}

// The position of an outlet among its owner's outlets.
int32_t outlet_index(outlet_record *o) {
    // Counts along the owner's list: the third outlet gives 2. The answer 0 also stands for an
    // outlet without an owner or one not found in the list, so it does not prove a first outlet.
    if (!o->owner || !has_io_lists(o->owner)) return 0;
    int32_t i = 0;
    for (auto *p = static_cast<outlet_record *>(static_cast<object_header *>(o->owner)->outlets); p; p = p->next, i++)
        if (p == o) return i;
    return 0;
}

// The patcher of an object: "#P" in its store, else its "patcher" attribute.
void *patcher_of(void *x) {
    // Nodes hold plain pointers, so the object is checked before it is asked anything.
    if (!x || !object_is_valid(x)) return nullptr;
    void *p = nullptr;
    if (object_obex_lookup(x, g_sym.hash_p, &p) == KIV_ERR_NONE && p) return p;
    p = object_attr_getobj(x, g_sym.patcher);
    return p;
}

// ---- node attributes ---------------------------------------------------------------------------------

// Hands atoms out by the getter convention: into the caller's array (at most
// its count) when both are given, else in a new block.
kiv_err give_atoms(long *count, atom **atoms, const atom *src, long n) {
    // With five atoms to give, a caller offering room for two gets the first two and a count of 2.
    // A caller offering no array gets a new block of five, which becomes the caller's. With
    // nothing to give and no array offered, the result is a null pointer and a count of 0.
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    if (*count > 0 && *atoms) {
        if (n > *count) n = *count;
    } else {
        *atoms = n > 0 ? static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(n))) : nullptr;
        // A failed allocation reports zero atoms, so the caller never sees a count without a
        // block.
        if (n > 0 && !*atoms) {
            *count = 0;
            return KIV_ERR_OUT_OF_MEMORY;
        }
    }
    if (n > 0) sysmem_copyptr(src, *atoms, sizeof(atom) * uint64_t(n));
    *count = n;
    return KIV_ERR_NONE;
}

kiv_err give_sym(long *count, atom **atoms, symbol *s) {
    // A local atom is enough, because give_atoms copies it out before returning.
    atom a;
    atom_setsym(&a, s);
    return give_atoms(count, atoms, &a, 1);
}

symbol *classname_or_none(void *x) {
    if (!x || !object_is_valid(x)) return g_sym.none;
    symbol *s = object_classname(x);
    return s ? s : g_sym.none;
}

kiv_err get_classsym(void *x, void *, long *count, atom **atoms) {
    return give_sym(count, atoms, classname_or_none(static_cast<msg_stack_node *>(x)->destination));
}

kiv_err get_messagesym(void *x, void *, long *count, atom **atoms) {
    symbol *s = static_cast<msg_stack_node *>(x)->s;
    return give_sym(count, atoms, s ? s : sym_empty);
}

kiv_err get_arguments(void *x, void *, long *count, atom **atoms) {
    auto *n = static_cast<msg_stack_node *>(x);
    return give_atoms(count, atoms, n->argv, n->argv ? n->argc : 0);
}

kiv_err get_patchersym(void *x, void *, long *count, atom **atoms) {
    symbol *name = nullptr;
    if (void *p = patcher_of(static_cast<msg_stack_node *>(x)->destination)) name = object_attr_getsym(p, g_sym.name);
    return give_sym(count, atoms, name ? name : g_sym.none);
}

kiv_err get_breakpoint(void *x, void *, long *count, atom **atoms) {
    // The number is written by findline during a break. Zero means none was found and is shown as
    // the empty symbol.
    int32_t w = static_cast<msg_stack_node *>(x)->watchpoint;
    atom a;
    if (w)
        atom_setlong(&a, w);
    else
        atom_setsym(&a, sym_empty);
    return give_atoms(count, atoms, &a, 1);
}

kiv_err get_senderclasssym(void *x, void *, long *count, atom **atoms) {
    // The source is the owner of the sending outlet; a push that was not given an outlet leaves it
    // null.
    return give_sym(count, atoms, classname_or_none(static_cast<msg_stack_node *>(x)->source));
}

struct node_attribute {
    const char *name;
    const char *type;
    const char *label;
    attr_getter getter;
};
// add_node_attributes makes one attribute from each row, so a new attribute needs a getter and a
// row here.
const node_attribute node_attributes[] = {
    {"classsym", "symbol", "Target Class", get_classsym},
    {"messagesym", "symbol", "Message Name", get_messagesym},
    {"arguments", "atom", "Message Arguments", get_arguments},
    {"patchersym", "symbol", "Patcher Name", get_patchersym},
    {"breakpoint", "symbol", "Watchpoint Number", get_breakpoint},
    {"senderclasssym", "symbol", "Sender Class", get_senderclasssym},
};

// Read-only attributes (not writable, not writable by the user), each with a
// "label" attribute of its own.
void add_node_attributes(class_record *c) {
    symbol *symtype = gensym("symbol");
    for (const node_attribute &a : node_attributes) {
        void *attr = attribute_new(a.name, gensym(a.type), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(a.getter), nullptr);
        if (!attr) continue;
        // On success the class holds the attribute; on failure it still belongs to this function
        // and is freed. The label below follows the same rule.
        if (class_addattr(c, attr) != KIV_ERR_NONE) {
            freeobject(attr);
            continue;
        }
        atom label;
        // The translation seam is asked once, while the class is being made, so replacing the seam
        // later does not change the labels.
        atom_setsym(&label, g_seams.symbol_tr(gensym(a.label)));
        if (void *l = attribute_new_atoms("label", symtype, 0, 1, &label))
            if (object_addattr(attr, l) != KIV_ERR_NONE) freeobject(l);
    }
}

// ---- class messages ----------------------------------------------------------------------------------

void *m_getstackbase(msg_stack *x) {
    // The lock covers reading the pointer, not the life of the node. Once the sending thread goes
    // on, a pop may free it, so the caller may use the node only while that thread stands still.
    critical_enter(x->lock);
    void *n = x->base;
    critical_exit(x->lock);
    return n;
}

void *m_getstacktop(msg_stack *x) {
    critical_enter(x->lock);
    void *n = x->top;
    critical_exit(x->lock);
    return n;
}

void *m_addclient(msg_stack *x) {
    // While the count is above zero, pushes register their nodes and changes send "modified". Each
    // call needs a matching removeclient, or that work goes on for the rest of the run.
    std::atomic_ref<int32_t>(x->clients).fetch_add(1);
    return nullptr;
}

void *m_removeclient(msg_stack *x) {
    std::atomic_ref<int32_t>(x->clients).fetch_sub(1);
    return nullptr;
}

void stack_free(msg_stack *x) {
    // The lock is null when msg_stack_new gave up half way and frees the stack it had begun.
    if (x->lock) critical_free(x->lock);
    x->lock = nullptr;
}

// The stack's lock guards its base and top only; the links between nodes
// change only on the thread that sends, and a debugger on another thread
// reads them while the program stands in a break, when no send runs.
void *m_getsize(msg_stack_node *n) {
    // Counts from this node up to the top, both included: on a stack of three, the base gives 3
    // and the node above it gives 2. The number travels back in the pointer itself.
    intptr_t size = 0;
    for (msg_stack_node *p = n; p; p = p->above) size++;
    return reinterpret_cast<void *>(size);
}

void *m_getindex(msg_stack_node *n, void *index) {
    // Index 0 is the node itself. From the base of a stack of three, 2 gives the top, while 3
    // walks off the end and gives null.
    intptr_t k = reinterpret_cast<intptr_t>(index);
    if (k < 0) return nullptr;
    msg_stack_node *p = n;
    while (p && k-- > 0) p = p->above;
    return p;
}

void *m_getsrc(msg_stack_node *n) { return n->source; }
void *m_getdst(msg_stack_node *n) { return n->destination; }

// Constructors for object_new by name; stacks are made by msg_stack_current.
void *msg_stack_new(void *, void *, void *, void *, void *, void *, void *, void *) {
    auto *x = static_cast<msg_stack *>(object_alloc(g_stack_class));
    if (!x) return nullptr;
    x->threadid = systhread_self();
    x->clients = 0;
    x->base = nullptr;
    x->top = nullptr;
    x->lock = nullptr;
    critical_new(reinterpret_cast<critical_region *>(&x->lock));
    // Every access to base and top enters this lock, so a stack without one is given up at once.
    if (!x->lock) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

void *msg_stack_node_new(void *, void *, void *, void *, void *, void *, void *, void *) {
    return node_new(nullptr, 0, nullptr);
}

// ---- the stack's operations -----------------------------------------------------------------------------

void stack_pushsend(msg_stack *x, void *outlet, symbol *s, long argc, atom *argv) {
    msg_stack_node *n = node_new(s, argc, argv);
    if (!n) return;
    // Without a real outlet the node is still pushed, with a null source and outlet index 0.
    if (outlet && is_outlet(outlet)) {
        auto *o = static_cast<outlet_record *>(outlet);
        n->source = o->owner;
        n->outletindex = outlet_index(o);
    }
    push(x, n);
}

void stack_deliver(msg_stack *x, connection_record *c) {
    // One node serves all the cords of an outlet: a send through three cords overwrites its
    // destination three times. Delivering on an empty stack records nothing and cannot break.
    critical_enter(x->lock);
    msg_stack_node *top = x->top;
    if (top) top->destination = destination_of(c);
    critical_exit(x->lock);
    notify_modified(x);
    // Finishing holds back the breaks of marked cords but not those of stepping, so whoever sets
    // finishing must clear stepping as well.
    if (top && (((c->monitorflags & 0x2) && !flag(trace_finishing)) || flag(trace_stepping))) debugger_break(x);
    // Told a second time because the break may have changed what clients show, such as the
    // watchpoint number in the node.
    notify_modified(x);
}

void stack_endsend(msg_stack *x) {
    // When A sends to B and B sends on, two nodes stand. The end of B's send leaves A's node and
    // returns early; the end of A's send empties the stack and goes on to reset the flags.
    pop(x);
    notify_modified(x);
    critical_enter(x->lock);
    bool remaining = x->top != nullptr;
    critical_exit(x->lock);
    if (remaining) return;
    // The chain is over.
    set_flag(trace_stepping, 0);
    set_flag(trace_unwinding, 0);
    if (flag(trace_finishing) && flag(trace_enabled)) {
        // Tracing was switched off during a break: it goes off now.
        set_flag(trace_enabled, 0);
        set_flag(trace_finishing, 0);
        outlet_trace_hooks.store(nullptr, std::memory_order_release);
        g_seams.wiretap_cleardisplays();
        g_seams.overdrive_restore();
    }
}

void stack_clear(msg_stack *x) {
    bool any = false;
    while (pop(x)) any = true;
    // Clients are told once for the whole stack, not once for each node, and not at all when it
    // was already empty.
    if (any) notify_modified(x);
}

// The exported functions are handed a raw pointer. Comparing the class as well keeps a valid
// object of another class from being used as a stack.
bool is_stack(void *x) { return x && object_is_valid(x) && object_class(x) == g_stack_class; }

// ---- the outlet sends' functions ------------------------------------------------------------------------

int hook_send_begin(void *outlet, symbol *s, long argc, atom *argv) {
    // Tested before the refusal below: with a multithreaded scheduler, sends on other threads
    // answer "off" and are not refused while the main thread stands in a break.
    if (!trace_applies()) return outlet_trace_off;
    if (flag(trace_unwinding) || flag(trace_inbreak)) return outlet_trace_refuse;
    msg_stack *x = msg_stack_current();
    if (!x) return outlet_trace_off;
    stack_pushsend(x, outlet, s, argc, argv);
    return outlet_trace_on;
}

void hook_send_refused(void *outlet, long depth) {
    // A send refused merely because a break stands needs nothing here; the rest deals with a chain
    // being abandoned.
    if (!flag(trace_unwinding)) return;
    // At depth zero no send encloses this one, so the abandoned chain is over and later sends are
    // accepted again.
    if (depth <= 0) set_flag(trace_unwinding, 0);
    msg_stack *x = t_stack;
    if (!x || !outlet) return;
    void *owner = static_cast<outlet_record *>(outlet)->owner;
    critical_enter(x->lock);
    // The top node is ended here only if the same object sent it; a node of another sender is left
    // in place.
    bool ours = x->top && x->top->source == owner;
    critical_exit(x->lock);
    if (ours) stack_endsend(x);
}

bool hook_deliver(void *, connection_record *c) {
    if (msg_stack *x = t_stack) stack_deliver(x, c);
    // Read after stack_deliver, because the break inside it may be what set unwinding. Quitting
    // thus already affects the delivery that broke.
    return !flag(trace_unwinding);
}

void hook_send_end(void *) {
    if (msg_stack *x = t_stack) stack_endsend(x);
}

void hook_overflow(void *) {
    if (msg_stack *x = t_stack) stack_clear(x);
}

// The entries are matched to the fields of OutletTraceHooks by position, so their order matters.
// Tracing is switched by storing this table's address or null in outlet_trace_hooks.
const OutletTraceHooks g_outlet_hooks = {hook_send_begin, hook_send_refused, hook_deliver, hook_send_end,
                                         hook_overflow};

bool in_break() { return flag(trace_inbreak) != 0; }

// ---- breaks --------------------------------------------------------------------------------------------

// Keeps the system queue serviced while the program stands in a break.
void break_tick(void *, void *element) { sysqelem_set(element); }

// The cord from the node's source to its destination, when the destination's
// patcher knows it; reveals the source, makes the cord pulsate and keeps its
// watchpoint number in the node.
void *findline(msg_stack_node *n) {
    void *patcher = patcher_of(n->destination);
    if (!patcher) return nullptr;
    void *cord = object_method(patcher, g_sym.linefromobjects, n->source, n->destination,
                               reinterpret_cast<void *>(intptr_t(n->outletindex)),
                               reinterpret_cast<void *>(intptr_t(n->inletindex)));
    // Without a valid cord nothing is revealed and the node keeps watchpoint 0.
    if (!cord || !object_is_valid(cord)) return nullptr;
    g_seams.object_reveal(n->source, 1);
    object_method(cord, g_sym.pulsate, reinterpret_cast<void *>(intptr_t(1)));
    if (void *wiretap = object_attr_getobj(cord, g_sym.wiretap))
        n->watchpoint = int32_t(object_attr_getlong(wiretap, g_sym.id));
    return cord;
}

}  // namespace

// ---- internal interface --------------------------------------------------------------------------------

TraceSeams &trace_seams() { return g_seams; }
void trace_seams_reset() { g_seams = default_seams(); }

void msg_stack_classinit() {
    // Several entry points call this, possibly from different threads. The first does the work and
    // the others wait until it is complete; the symbols come first because the steps below use
    // them.
    std::call_once(g_class_once, [] {
        g_sym.nobox = gensym("nobox");
        g_sym.stack = gensym("stack");
        g_sym.modified = gensym("modified");
        g_sym.kiv = gensym("kiv");
        g_sym.kivapplication = gensym("kivapplication");
        g_sym.showdebugger = gensym("showdebugger");
        g_sym.run = gensym("run");
        g_sym.quit = gensym("quit");
        g_sym.linefromobjects = gensym("linefromobjects");
        g_sym.pulsate = gensym("pulsate");
        g_sym.wiretap = gensym("wiretap");
        g_sym.id = gensym("id");
        g_sym.name = gensym("name");
        g_sym.patcher = gensym("patcher");
        g_sym.hash_p = gensym("#P");
        g_sym.none = gensym("<none>");
        g_sym.msg_stack_current = gensym("__MSG_STACK_CURRENT__");

        class_record *c = class_new("msg_stack", as_method(&msg_stack_new), as_method(&stack_free),
                                    long(sizeof(msg_stack)), nullptr, atomtype_cant, 0);
        if (c) {
            class_addmethod(c, as_method(&m_getstackbase), "getstackbase", atomtype_cant, 0);
            class_addmethod(c, as_method(&m_getstacktop), "getstacktop", atomtype_cant, 0);
            class_addmethod(c, as_method(&m_addclient), "addclient", atomtype_cant, 0);
            class_addmethod(c, as_method(&m_removeclient), "removeclient", atomtype_cant, 0);
            class_register(g_sym.nobox, c);
        }
        g_stack_class = c;

        class_record *n = class_new("msg_stack_node", as_method(&msg_stack_node_new), as_method(&node_free),
                                    long(sizeof(msg_stack_node)), nullptr, atomtype_cant, 0);
        if (n) {
            class_addmethod(n, as_method(&m_getsize), "getsize", atomtype_cant, 0);
            class_addmethod(n, as_method(&m_getindex), "getindex", atomtype_cant, 0);
            class_addmethod(n, as_method(&m_getsrc), "getsrc", atomtype_cant, 0);
            class_addmethod(n, as_method(&m_getdst), "getdst", atomtype_cant, 0);
            attributes_classinit();  // the node attributes need the attribute classes
            add_node_attributes(n);
            // Registered after its methods and attributes are in place, so a lookup by name finds
            // the finished class.
            class_register(g_sym.nobox, n);
        }
        g_node_class = n;

        g_threads = hashtab_new(0);
        // Puts the function's address in a symbol, where code that knows the name can find it
        // without linking to it.
        g_sym.msg_stack_current->thing = reinterpret_cast<void *>(&msg_stack_current);
    });
}

void trace_init() {
    msg_stack_classinit();
    // The main thread's scheduler service waits while a break stands.
    scheduler_seams().trace_inbreak = in_break;
    // The sends pay for tracing only while it is on.
    outlet_trace_hooks.store(flag(trace_enabled) ? &g_outlet_hooks : nullptr, std::memory_order_release);
}

// With a multithreaded scheduler only the main thread is traced, which is also the one thread on
// which debugger_break will stop. Otherwise any thread qualifies.
bool trace_applies() { return flag(trace_enabled) && (!scheduler_multithreaded() || systhread_ismainthread()); }

void debugger_break(msg_stack *x) {
    // The nested event loop below belongs to the main thread, so a call from another thread
    // returns without a break and is not counted.
    if (!x || !systhread_ismainthread()) return;
    g_breaks.fetch_add(1, std::memory_order_relaxed);

    void *element = sysqelem_new(nullptr, as_method(&break_tick), nullptr, nullptr);
    // Once set, the element sets itself again each time break_tick runs, so the queue has work for
    // as long as the break lasts.
    if (element) sysqelem_set(element);
    object_method(g_sym.kiv->thing, g_sym.showdebugger, reinterpret_cast<void *>(intptr_t(0)),
                  reinterpret_cast<void *>(intptr_t(1)));
    // Set at every break, so after "quit" the next delivery of the chain breaks again, unless
    // tracing is switched off during the loop.
    set_flag(trace_stepping, 1);
    // Must be set before the loop runs: debugger_quitbreak ignores calls without it, and
    // hook_send_begin uses it to refuse sends made from inside the loop.
    set_flag(trace_inbreak, 1);
    notify_modified(x);
    sysqelem_service();

    // Read without the lock because the thread that pushes and pops is the one standing here.
    msg_stack_node *top = x->top;
    void *cord = top ? findline(top) : nullptr;

    // Does not return until the loop is told to quit, normally through debugger_quitbreak. Objects
    // may be deleted meanwhile, which is why the cord is checked again afterwards.
    object_method(g_sym.kivapplication->thing, g_sym.run);

    if (g_seams.application_quitting()) {
        set_flag(trace_stepping, 0);
        // From here on hook_deliver returns false and new sends are refused, so the chain is
        // abandoned without further breaks.
        set_flag(trace_unwinding, 1);
    } else if (cord && object_is_valid(cord)) {
        object_method(cord, g_sym.pulsate);
    }
    // Cleared before the wake-up below; otherwise the scheduler service would still be told that a
    // break stands.
    set_flag(trace_inbreak, 0);
    // Freeing the element also ends its setting itself again.
    if (element) freeobject(element);
    if (auto wake = main_thread_waker().wake_after) wake(0);
}

long debugger_break_count() { return g_breaks.load(std::memory_order_relaxed); }

void trace_setenabled(bool on) {
    msg_stack_classinit();
    scheduler_seams().trace_inbreak = in_break;
    if (on) {
        // Switching on again during a break cancels a switch-off that was waiting for the chain to
        // end.
        set_flag(trace_finishing, 0);
        const bool was = flag(trace_enabled);
        set_flag(trace_enabled, 1);
        outlet_trace_hooks.store(&g_outlet_hooks, std::memory_order_release);
        // The seam hears of the change from off to on, not of repeated calls while tracing is
        // already on.
        if (!was) g_seams.wiretap_tracingon();
        return;
    }
    if (!flag(trace_enabled)) return;
    if (flag(trace_inbreak)) {
        // The chain in progress runs to its end without further breaks;
        // tracing goes off when it ends.
        set_flag(trace_finishing, 1);
        set_flag(trace_stepping, 0);
        // Works because trace_inbreak is still set; debugger_break clears it once its loop has
        // returned.
        debugger_quitbreak();
        return;
    }
    set_flag(trace_enabled, 0);
    outlet_trace_hooks.store(nullptr, std::memory_order_release);
    g_seams.wiretap_cleardisplays();
    g_seams.overdrive_restore();
}

}  // namespace kiv

using namespace kiv;

// ---- the exported functions --------------------------------------------------------------------------------

extern "C" KIV_API msg_stack *msg_stack_current(void) {
    if (msg_stack *x = t_stack) return x;
    msg_stack_classinit();
    if (!g_stack_class || !g_threads) return nullptr;
    // The thread id serves as the key as a bare number; it does not point to a symbol.
    symbol *key = reinterpret_cast<symbol *>(uintptr_t(systhread_self()));
    void *found = nullptr;
    // Stacks are kept after their thread ends, so a new thread that is given an earlier thread's
    // id finds that stack here and uses it again.
    if (hashtab_lookup(g_threads, key, &found) == KIV_ERR_NONE && found) {
        t_stack = static_cast<msg_stack *>(found);
        return t_stack;
    }
    auto *x =
        static_cast<msg_stack *>(msg_stack_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!x) return nullptr;
    object_register(g_sym.stack, symbol_unique(), x);
    hashtab_storeflags(g_threads, key, x, ownflag_data);
    t_stack = x;
    return x;
}

extern "C" KIV_API void msg_stack_pushsend(msg_stack *x, void *outlet, symbol *s, long argc, atom *argv) {
    if (!is_stack(x) || !s) return;
    stack_pushsend(x, outlet, s, argc, argv);
}

extern "C" KIV_API void msg_stack_deliver(msg_stack *x, void *connection) {
    if (!is_stack(x) || !object_is_valid(connection) || object_class(connection) != dll_classinit()) return;
    stack_deliver(x, static_cast<connection_record *>(connection));
}

extern "C" KIV_API void msg_stack_endsend(msg_stack *x) {
    if (is_stack(x)) stack_endsend(x);
}

extern "C" KIV_API void msg_stack_clear(msg_stack *x) {
    if (is_stack(x)) stack_clear(x);
}

extern "C" KIV_API long msg_stack_contains(void *object) {
    // Looks at the calling thread alone. A thread that has never traced a send has no stack, and
    // none is made just to answer.
    msg_stack *x = t_stack;
    if (!x || !object) return 0;
    long found = 0;
    critical_enter(x->lock);
    // The first sender is checked by itself, since no node below it could name it as a
    // destination. From there on, the destinations are compared from the base upwards.
    if (x->base && x->base->source == object) found = 1;
    for (msg_stack_node *n = x->base; n && !found; n = n->above)
        if (n->destination == object) found = 1;
    critical_exit(x->lock);
    return found;
}

extern "C" KIV_API long msg_stack_active(void) {
    if (!flag(trace_enabled)) return 0;
    msg_stack *x = t_stack;
    if (!x) return 0;
    critical_enter(x->lock);
    // Active means that a send of this thread is in progress, not merely that tracing is on.
    long active = x->top ? 1 : 0;
    critical_exit(x->lock);
    return active;
}

extern "C" KIV_API void debugger_quitbreak(void) {
    // Only a break in progress is ended: outside one, "quit" would reach the
    // application's own loop.
    if (!flag(trace_inbreak)) return;
    // Makes sure the symbols used on the next line have been interned.
    msg_stack_classinit();
    object_method(g_sym.kivapplication->thing, g_sym.quit);
}
