// Kernel-internal side of outlets, inlets and proxies: their records, the
// per-thread send state, the overflow state, the calls the three share, and the
// hooks through which sends reach message tracing, schedulers and patchers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/liveset.h"
#include "kernel/obex.h"
#include "kiv/outlet.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up -----------------------------------------------------------------------------------
// Defines the classes "outlet", "inlet", "proxy" and "outlet_error_listener"
// and installs the freeing steps of outlets and inlets, the dumpout send and
// the release of a thread's send state. Idempotent; classes are made once.
void outlets_init();
// Makes the lock under which outlet_getlastmessage copies (start-up slot
// "last-message lock"). Idempotent; while it is not made the kernel's global
// critical section serves.
void outlet_lastmessage_initlock();
// Defines and registers the class "proxy" in "nobox" (idempotent).
void proxy_classinit();

// ---- records ------------------------------------------------------------------------------------
// Bits of an outlet's flags.
enum : uint8_t {
    // Set by the patcher layer (then outlet_refresh_direct): every send returns 0.
    outlet_flag_disabled = 0x10,
    outlet_flag_lastmessage = 0x20,  // what outlet_getlastmessage answers
    outlet_flag_probed = 0x40,       // a cord probes the outlet: sends keep their last message
};

// An outlet: a header-only object of the class "outlet".
// The last message through an outlet, for the patch cords' event probe.
struct outlet_lastmessage {
    symbol *selector;
    atom single;     // the atom itself when the count is 1
    int32_t count;
    atom *atoms;     // a kernel block of count atoms when the count is not 1
    void *probe;     // the probing cord
    int32_t serial;
};

struct outlet_record {
    messlist_entry *messlist;
    uint64_t magic;
    connection_record *connections;  // in calling order: the newest first
    void *owner;                     // null for a free-standing outlet
    symbol *type;                    // null for an untyped outlet
    outlet_record *next;             // the owner's next outlet (to the right)
    // The last-message record is not kept here: most outlets never have one,
    // so it lives in a table beside the outlets (outlet_last_serial).
    uint8_t flags;
    // The type as a send kind (send_kind_*), kept with the type, so a typed
    // send knows without a lookup whether it may call the cached functions.
    uint8_t kind;
    // How a bang, int or float send may skip the shared frame (outlet_direct_*),
    // recomputed by outlet_refresh_direct after every change of the outlet's
    // connections, their monitors or the outlet's flags, so that a send tests
    // one byte instead of the flags, the connection count and the monitor bits.
    uint8_t direct;
    // Counts removed connections, so that a send whose receiver removed a
    // connection of this outlet can tell whether the one it goes on with is
    // still in the list.
    uint32_t removals;
    // The destination of the one connection while direct says a typed outlet
    // with one connection into an object (outlet_direct_one | kind), written
    // with it by outlet_refresh_direct; not read otherwise. The direct sends
    // call it from here rather than from the connection, so that the receiver
    // is two loads from its sender (the outlet, this field): a chain of boxes
    // waits for each receiver before it can do its work.
    void *direct_destination;
};
// Every box has outlets, so an outlet's size is paid per box: 64 bytes keep it
// in the pool's 64-byte blocks. A field added here moves every outlet to the
// next size class (16 bytes more each); keep rarely used state beside the
// record instead, as the last-message record is.
static_assert(sizeof(void *) != 8 || sizeof(outlet_record) == 64, "an outlet record grew past its block");

// What an outlet's type is to the sends that call cached functions.
enum : uint8_t {
    send_kind_other = 0,  // untyped, or a type other than the three below
    send_kind_bang = 1,
    send_kind_int = 2,
    send_kind_float = 3,
};

// What outlet_record::direct says of an outlet that is neither disabled nor
// probed (any other outlet is outlet_direct_frame).
enum : uint8_t {
    outlet_direct_frame = 0,  // every send goes through the shared frame
    outlet_direct_none = 16,  // no connection
    // One connection on which nothing is flagged (but that it leads to an inlet
    // whose function it calls): every value with this bit. A list tests the bit
    // alone.
    outlet_direct_one = 0x80,
    // outlet_direct_one | 1 to 3 (send_kind_*): typed for that kind; its cached
    // function is called with its destination.
    // outlet_direct_one | outlet_direct_inlet | 1 to 3: typed for that kind, into
    // an inlet of the kind (connection_flag_inlet); its cached function is
    // called with the inlet's target, read through the connection's receiver.
    outlet_direct_inlet = 0x20,
    outlet_direct_untyped = outlet_direct_one | 8,  // untyped
    outlet_direct_plain = outlet_direct_one,        // typed for another message (a list, say)
};
// The serial number of the outlet's last recorded message (0 when it has no
// last-message record).
int32_t outlet_last_serial(const outlet_record *o);
// The outlet's last-message record, or null. It stays until the outlet is
// freed; its fields change under the last-message lock.
const outlet_lastmessage *outlet_last_record(const outlet_record *o);
// Recomputes o->direct from its flags and connections. Called, under the
// connection lock where there is one, by everything that changes either.
void outlet_refresh_direct(outlet_record *o);
// Marks the outlet disabled for good (it keeps its connections and sends
// nothing), under the lock that guards its flags byte against the other
// threads' changes of it and the connection lock for its direct byte.
void outlet_disable(outlet_record *o);

// A bit of connection_record::monitorflags that only the outlet code uses:
// the cached function is not called directly by a typed send (it is nullfn,
// or the destination's entry takes other arguments than the outlet's type);
// such a connection is delivered through its entry instead. The monitor
// calls keep it whatever flags they set or clear.
constexpr uint32_t connection_flag_indirect = 0x80000000u;
// Another such bit: the destination is an inlet that takes the outlet's type
// and calls its target's function directly, so a typed send calls that
// function (cached as the connection's function) with the inlet's target,
// read at each send, instead of going through the inlet's own method.
constexpr uint32_t connection_flag_inlet = 0x40000000u;
// The bits the monitor calls keep.
constexpr uint32_t connection_flags_own = connection_flag_indirect | connection_flag_inlet;

// How an inlet or proxy calls the function it found once.
enum : uint8_t {
    call_none = 0,    // no function: nothing is called
    call_direct = 1,  // the function takes exactly the arguments of the kind
    call_entry = 2,   // other arguments: called through the entry with converted atoms
};

// An inlet: a header-only object of the class "inlet". Its fields up to the
// carried store are those of every element of an inlet list
// (inlet_list_record); the placeholder "obex_container" shares them.
struct inlet_record {
    messlist_entry *messlist;
    uint64_t magic;
    void *target;                    // where messages go (the owner, a proxy, any object)
    void *owner;                     // whose inlet list holds the inlet
    symbol *type;                    // the only message accepted, or null for all
    // How the target's function for the selector is called (call): called
    // directly, fn (nullfn when there is none); through its entry, a copy of
    // the entry that the inlet owns (most inlets call directly, and keep no
    // copy).
    union {
        method fn;
        messlist_entry *entry;
    };
    inlet_record *next;              // the owner's next inlet
    connection_record *connections;  // back-links to the connected outlets, newest first
    hashtab *store;                  // the owner's store, carried by the first element
    uint8_t call;
};
// An inlet fits the pool's 96-byte blocks (its two header words included):
// a field added here costs every object with an inlet a larger block.
static_assert(sizeof(inlet_record) <= 80, "an inlet record grew past its block");
static_assert(offsetof(inlet_record, target) == offsetof(inlet_list_record, target));
static_assert(offsetof(inlet_record, owner) == offsetof(inlet_list_record, owner));
static_assert(offsetof(inlet_record, type) == offsetof(inlet_list_record, type));
static_assert(offsetof(inlet_record, fn) == offsetof(inlet_list_record, fn));
static_assert(offsetof(inlet_record, next) == offsetof(inlet_list_record, next));
static_assert(offsetof(inlet_record, connections) == offsetof(inlet_list_record, connections));
static_assert(offsetof(inlet_record, store) == offsetof(inlet_list_record, store));

// One function a proxy found on its owner at creation.
struct proxy_method {
    method fn;             // null when the owner has none
    messlist_entry entry;  // its entry, for calls through converted atoms
    uint8_t call;
};

// A proxy: a header-only object of the class "proxy".
struct proxy_record {
    messlist_entry *messlist;
    uint64_t magic;
    int32_t *where;  // the owner's cell that holds the inlet number during a message
    void *owner;
    int32_t inletnum;
    proxy_method fn_int, fn_bang, fn_float, fn_list;
    symbol *anythingmap;
    inlet_record *inlet;  // the inlet whose target the proxy is, or null
};

// Class flag: instances have proxies, so their outlet sends save and restore
// the calling thread's inlet number.
constexpr uint32_t class_flag_proxies = 0x400000;

// ---- kinds of record ----------------------------------------------------------------------------
// The classes are defined on first use; the legacy class API keeps one stack
// of open definitions, so their definitions are serialised by one lock.
std::mutex &outlet_classdef_lock();
class_record *outlet_class();
class_record *inlet_class();
class_record *proxy_class();
bool is_outlet(const void *x);
// Takes monitor off the connection from outlet o to dest when it is the one
// stored there under key, clearing flags (another monitor is left); once this returns it is
// not called again. For a monitor being freed: o and dest may be gone already.
void outlet_forgetmonitor(void *o, void *dest, symbol *key, void *monitor, int32_t flags);
bool is_inlet(const void *x);
bool is_proxy(const void *x);
extern constinit thread_local void *t_io_owner_being_freed __attribute__((tls_model("initial-exec")));
// has_io_lists for an object other than the one whose lists this thread is freeing.
bool has_io_lists_checked(void *x);
// True when x is a valid object with the full header (inlet and outlet lists).
// The object whose lists this thread is freeing is known to be valid and to
// have them (free_valid said so): it is answered without a look-up.
// An object whose block the thread's remembered leaves of the live-block
// registry know is answered inline (always: the free paths ask it of every
// element); anything else takes the full check.
[[gnu::always_inline]] inline bool has_io_lists(void *x) {
    if (x && x == t_io_owner_being_freed) return true;
    if (class_record *c = known_object_class(x)) return !c->headeronly;
    return has_io_lists_checked(x);
}
// The first element of x's inlet list that is an inlet (null when the list
// is empty or starts with the store's placeholder); x has io lists.
inlet_record *inlet_list_first(void *x);

// ---- calls by argument shape --------------------------------------------------------------------
// Methods are called through their exact type: a kind's direct call only when
// the entry takes exactly that kind's arguments, else through typed dispatch.
enum class entry_shape : uint8_t { none, bang, integer, real, fixfix, gimme, other };
inline entry_shape shape_of(const messlist_entry *e) {
    if (!e || !e->fn) return entry_shape::none;
    auto t = [e](int k) { return static_cast<unsigned char>(e->types[k]); };
    auto integer = [](unsigned char x) { return x == atomtype_long || x == atomtype_deflong; };
    auto real = [](unsigned char x) { return x == atomtype_float || x == atomtype_deffloat; };
    if (t(0) == 0) return entry_shape::bang;
    if (t(0) == atomtype_gimme) return entry_shape::gimme;
    if (integer(t(0)) && t(1) == 0) return entry_shape::integer;
    if (real(t(0)) && t(1) == 0) return entry_shape::real;
    if (integer(t(0)) && integer(t(1)) && t(2) == 0) return entry_shape::fixfix;
    return entry_shape::other;
}
// The shape a message kind calls with: "bang", "int", "float", "fixfix",
// otherwise (list and any selector) gimme.
entry_shape shape_for_other_kind(const symbol *kind);
inline entry_shape shape_for_kind(const symbol *kind) {
    if (kind == sym_bang) return entry_shape::bang;
    if (kind == sym_int) return entry_shape::integer;
    if (kind == sym_float) return entry_shape::real;
    return shape_for_other_kind(kind);
}
// How a function found through entry e is called for a kind's shape.
inline uint8_t call_kind_for(const messlist_entry *e, method fn, entry_shape wanted) {
    if (!fn || fn == as_method(&nullfn)) return call_none;
    if (e && e->fn == fn && shape_of(e) == wanted) return call_direct;
    return e && e->fn == fn ? call_entry : call_none;
}

// Calls an entry of x with no value, an integer or a float (the selector is s).
void *entry_call_bang(void *x, messlist_entry *e, symbol *s);
void *entry_call_int(void *x, messlist_entry *e, symbol *s, int64_t v);
void *entry_call_float(void *x, messlist_entry *e, symbol *s, double v);
// x's method for s found as getfn finds it (reporting "doesn't understand", or a
// corrupt object), or null.
messlist_entry *getfn_entry(void *x, symbol *s);
// getfn_entry for an object the caller has found valid.
messlist_entry *getfn_entry_valid(void *x, symbol *s);
// The method of x for s through getfn, called with nothing, an integer or a float.
void send_bang_to(void *x, symbol *s);
void send_int_to(void *x, symbol *s, int64_t v);
void send_float_to(void *x, symbol *s, double v);
// 1 when an object takes a message kind without "checkin": a method of that
// name or "anything", else for "list", "float" and "int" an "int" or "float" method.
bool object_accepts_type(void *x, symbol *type);

// ---- sends with full-width counts ---------------------------------------------------------------
void *outlet_list_impl(outlet_record *o, long argc, atom *argv);
void *outlet_anything_impl(outlet_record *o, symbol *s, long argc, atom *argv);
void stdlist_impl(void *x, symbol *s, long argc, atom *argv);

// ---- inlets: their messages and back-links ------------------------------------------------------
void *inlet_int(void *x, int64_t v);
void *inlet_float(void *x, double f);
// Records the outlet among the inlet's connected outlets (outlet_add).
void inlet_notify_connect(inlet_record *in, void *outlet, connection_record *c);
// Frees the inlet's back-link to the outlet (outlet_rm); reports when missing.
void inlet_notify_disconnect(inlet_record *in, void *outlet);
// Posts the inlet's back-links.
void inlet_dump(inlet_record *in);
// Frees every element of x's inlet list, and every outlet of x (freeing steps).
void inlets_free_all(void *x);
void outlets_free_all(void *x);
// The object, valid and with inlet and outlet lists, whose lists the calling
// thread is freeing (free_valid sets it around those steps, so that the
// steps need not confirm it again for every inlet and outlet), or null.
// (Declared above, beside has_io_lists.)

// ---- proxies and the thread's inlet number ------------------------------------------------------
// What proxy_inlet_save kept for proxy_inlet_restore.
struct proxy_saved {
    int32_t inletnum;
    bool saved;
};
// Clears the thread's current inlet number for an outlet send of owner when
// the message being handled reached owner through one of its proxies.
proxy_saved proxy_inlet_save(void *owner);
// Puts the number back when the current proxy still belongs to owner.
void proxy_inlet_restore(void *owner, proxy_saved saved);

// ---- the send state of a thread -----------------------------------------------------------------
// The stack limit of a thread that has not sent yet: every address lies below it.
constexpr uintptr_t kLimitUnknown = UINTPTR_MAX;
struct outlet_sendstate {
    // Sends in progress on the thread through the full frame (what the tracer
    // is told). Sends on the direct path are not counted: a count raised and
    // lowered by every nested send makes each send wait for the one before.
    int32_t depth;
    uintptr_t limit;    // sends are refused at or below this address (kLimitUnknown: not yet known)
    void *overflowing;  // the owner of the outlet whose send hit the limit
    int32_t overflow;   // set while the thread unwinds from an overflow
    // Set by the outermost send in progress on the thread, for its duration:
    // a send that finds it clear is the outermost, and ends an overflow's
    // unwinding. Written only by the outermost send, so nested sends just read it.
    int32_t busy;
};

// The proxy through which the message being handled on this thread arrived,
// its owner (kept here so that no freed proxy is ever read), and its number.
struct proxy_current {
    proxy_record *proxy;
    void *owner;
    int32_t inletnum;
};

// One send in progress on a thread (outlet.cpp).
struct active_send;

// Everything a send needs of its thread, in one record that a send reaches
// once: the send state, the innermost send in progress and the current proxy.
struct send_thread {
    outlet_sendstate state;
    active_send *active;
    proxy_current proxy;
    // The stack limit a nested direct send compares with: state.limit while a
    // send of the thread is in progress (state.busy) and no proxy's message is
    // under way, else kLimitUnknown (above every address), so that one compare
    // covers the three (send_thread_refresh keeps it; the outermost send sets
    // and clears it with the busy mark).
    uintptr_t direct_limit;
    // The stack limit a direct send compares with to go as the outermost send
    // of its thread once direct_limit said it is not nested: state.limit while
    // no proxy's message is under way, else kLimitUnknown. A send that finds
    // the stack above direct_limit is nested, so one that gets to this compare
    // is the outermost when it passes (no send is in progress: direct_limit is
    // kLimitUnknown) or is below the limit when a send is in progress (then
    // direct_limit is state.limit, and this compare fails too). It need not
    // change with the busy mark, so the outermost send leaves it as it is.
    uintptr_t outer_limit;
};
// Sets t.direct_limit and t.outer_limit from the thread's limit, busy mark and
// current proxy; called wherever any of them changes.
inline void send_thread_refresh(send_thread &t) {
    const bool proxy = t.proxy.proxy != nullptr;
    t.direct_limit = proxy || !t.state.busy ? kLimitUnknown : t.state.limit;
    t.outer_limit = proxy ? kLimitUnknown : t.state.limit;
}
// The kernel is linked into the program itself, never into a library loaded
// later, so its thread-local data may use the local-exec model: an access is
// one instruction at a fixed offset from the thread pointer.
extern constinit thread_local send_thread t_send_thread __attribute__((tls_model("local-exec")));

// The calling thread's state (a thread-local record, so nothing is allocated).
outlet_sendstate &outlet_sendstate_current();
// Forgets the calling thread's state (installed as outlet_stack_release_hook).
void outlet_sendstate_free();

// ---- overflow state -----------------------------------------------------------------------------
// One word that every direct send reads to learn whether anything unusual is
// under way anywhere: its low half counts the outstanding overflow states, its
// high half says a tracer is installed. Written only through the two views
// below, so that a send tests both with one compare. Hidden, as the kernel is
// linked into the program itself: code of other folders that tests it inline
// reads it at a fixed offset from the instruction, not through an address table.
extern std::atomic<uint64_t> outlet_send_gate __attribute__((visibility("hidden")));
constexpr uint64_t outlet_gate_tracer = uint64_t(1) << 32;
// Called after every change of the gate: moves the untyped epoch on, so that
// no method a connection kept while the gate was open is called directly
// (a method is kept only while the gate is 0, read after the epoch), and the
// direct sends of kept methods need not test the gate themselves.
void outlet_gate_changed();

// The overflow count's view of the gate: the low half, as a count.
struct OverflowCount {
    int32_t load(std::memory_order order = std::memory_order_seq_cst) const {
        return int32_t(uint32_t(outlet_send_gate.load(order)));
    }
    void fetch_add(int32_t n, std::memory_order order = std::memory_order_seq_cst) {
        outlet_send_gate.fetch_add(uint64_t(uint32_t(n)), order);
        outlet_gate_changed();
    }
    // Lowers the count by one when it is above 0.
    void release_one() {
        uint64_t v = outlet_send_gate.load(std::memory_order_acquire);
        while (int32_t(uint32_t(v)) > 0 &&
               !outlet_send_gate.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
        }
        outlet_gate_changed();
    }
    // Sets the count to 0, keeping the tracer's half.
    void clear() {
        uint64_t v = outlet_send_gate.load(std::memory_order_acquire);
        while (!outlet_send_gate.compare_exchange_weak(v, v & ~uint64_t(0xffffffffu), std::memory_order_acq_rel)) {
        }
        outlet_gate_changed();
    }
};
// Outstanding overflow states: threads unwinding plus silenced top-level patchers.
extern OverflowCount outlet_overflow_count;
// The owner of the outlet that last hit the stack limit.
extern std::atomic<void *> outlet_lastoverflow;
// What the application's stack-overflow alert does once it has read
// outlet_lastoverflow: both back to 0. Silenced patchers stay silent until
// their notice is dismissed, but sends no longer consult them.
void outlet_overflow_reset();
// The top-level patcher an overflow of x is charged to, or null.
void *outlet_overflow_patcher(void *x);

// ---- hooks into parts built later ---------------------------------------------------------------
// Each starts at the default named beside it; the part that provides the
// behaviour installs its own function.

// The lock outlets of an owner connect and disconnect under: the run lock of
// the owner's scheduler (a critical_region; null or -1 is the kernel's global
// critical section, which is the main scheduler's run lock). Default: null,
// for every owner; the scheduler's start-up installs its own.
extern void *(*outlet_connection_lock_hook)(void *owner);

// The `outlets_disabled` byte of a top-level patcher (kept in the patcher's
// record), or null when the object is no patcher. Default: null, so no
// patcher is ever silenced (an overflow still unwinds its thread).
extern unsigned char *(*outlet_patcher_disabled_flag_hook)(void *toppatcher);

// Message tracing. Sends read outlet_trace_hooks once; while it is null
// (no tracer, or tracing off) they pay nothing else.
enum : int {
    outlet_trace_off = 0,     // this send is not traced
    outlet_trace_on = 1,      // traced: a message-stack node was pushed for it
    outlet_trace_refuse = 2,  // refused: the debugger unwinds a chain or stands in a break
};
struct OutletTraceHooks {
    // Before the walk, after the thread's depth was raised: one of the values above.
    int (*send_begin)(void *outlet, symbol *s, long argc, atom *argv);
    // A refused send, after it undid its inlet-number save and its depth.
    void (*send_refused)(void *outlet, long depth);
    // Before each delivery of a traced send, after the monitor; may stand in a
    // break. False: this connection is not delivered and the walk ends.
    bool (*deliver)(void *outlet, connection_record *c);
    // After the walk of a traced send.
    void (*send_end)(void *outlet);
    // A traced send hit the stack limit: clears the thread's whole message stack.
    void (*overflow)(void *outlet);
};
// The installed hooks, with the gate's tracer half kept beside them.
struct TraceHooksSlot {
    std::atomic<const OutletTraceHooks *> hooks{nullptr};
    const OutletTraceHooks *load(std::memory_order order = std::memory_order_seq_cst) const {
        return hooks.load(order);
    }
    // The gate's half follows the hooks stored last, also when two threads
    // store at once: it is set again until it agrees with them.
    void store(const OutletTraceHooks *h, std::memory_order order = std::memory_order_seq_cst) {
        hooks.store(h, order);
        for (;;) {
            const bool on = hooks.load(std::memory_order_acquire) != nullptr;
            if (on)
                outlet_send_gate.fetch_or(outlet_gate_tracer, std::memory_order_acq_rel);
            else
                outlet_send_gate.fetch_and(~outlet_gate_tracer, std::memory_order_acq_rel);
            if ((hooks.load(std::memory_order_acquire) != nullptr) == on) break;
        }
        outlet_gate_changed();
    }
};
extern TraceHooksSlot outlet_trace_hooks;

// ---- the tests of the commonest send ------------------------------------------------------------
// Shared by the sends of outlet.cpp and the inline sends below.

// Whether a word of the thread's send state is not 0: on x86-64 one compare of
// the word itself, which the compiler would load into a register first.
[[gnu::always_inline]] inline bool send_word_set(const int32_t &w) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool set;
    asm("cmpl $0, %1" : "=@ccne"(set) : "m"(w));
    return set;
#else
    return w != 0;
#endif
}

// Whether the send gate is shut: no overflow outstanding, no tracer. On x86-64
// one compare of the gate in memory (the compiler never folds an atomic load
// into a compare). The memory clobber keeps every later read of the send after
// it, as an acquiring load would, and x86-64 does not move a load before an
// earlier one. ThreadSanitizer sees only what the compiler emits itself, so it
// gets the atomic load.
[[gnu::always_inline]] inline bool send_gate_shut() {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__) && !defined(__SANITIZE_THREAD__) && !KIV_LIVESET_TSAN
    static_assert(sizeof(outlet_send_gate) == sizeof(uint64_t));
    bool shut;
    asm volatile("cmpq $0, %1" : "=@cce"(shut) : "m"(outlet_send_gate) : "memory");
    return shut;
#else
    return outlet_send_gate.load(std::memory_order_acquire) == 0;
#endif
}

// Where the send's stack stands: the stack pointer, read with one instruction
// where the machine allows (the frame address would make every send set up a
// frame pointer of its own); elsewhere the frame address.
[[gnu::always_inline]] inline uintptr_t send_frame_address() {
#if defined(__x86_64__)
    uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__aarch64__)
    uintptr_t sp;
    asm("mov %0, sp" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// Whether the stack pointer lies above limit: on x86-64 one compare of the
// stack pointer with the word itself (the compiler would copy the stack
// pointer into a register first); elsewhere through send_frame_address.
[[gnu::always_inline]] inline bool send_stack_above(const uintptr_t &limit) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool above;
    asm("cmpq %1, %%rsp" : "=@cca"(above) : "m"(limit));
    return above;
#else
    return send_frame_address() > limit;
#endif
}

inline uint8_t outlet_load_direct(const outlet_record *o) {
    return std::atomic_ref<const uint8_t>(o->direct).load(std::memory_order_relaxed);
}

// Whether the outlet's direct byte is Value: on x86-64 one compare of the byte
// itself (the compiler loads an atomic byte into a register first; x86-64
// loads acquire by themselves).
template <uint8_t Value>
[[gnu::always_inline]] inline bool outlet_direct_is(const outlet_record *o) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__) && !defined(__SANITIZE_THREAD__) && !KIV_LIVESET_TSAN
    bool same;
    asm("cmpb %2, %1" : "=@cce"(same) : "m"(o->direct), "i"(Value));
    return same;
#else
    // Acquiring, so that the direct destination written before the byte is seen.
    return std::atomic_ref<const uint8_t>(o->direct).load(std::memory_order_acquire) == Value;
#endif
}

inline void *outlet_load_direct_destination(const outlet_record *o) {
    return std::atomic_ref<void *const>(o->direct_destination).load(std::memory_order_relaxed);
}

inline connection_record *outlet_load_head(outlet_record *o) {
    return std::atomic_ref<connection_record *>(o->connections).load(std::memory_order_acquire);
}

// The receiver of a connection's cached function: its destination, or the
// target of the inlet whose function it keeps (connection_flag_inlet, or an
// untyped connection into an inlet), read as the inlet reads it when it
// forwards a message.
inline void *connection_receiver(const connection_record *c) {
    return std::atomic_ref<void *>(*const_cast<void **>(c->receiver)).load(std::memory_order_relaxed);
}

// ---- inline sends -------------------------------------------------------------------------------
// Keeps the call before it a call: the compiler would make a call that is a
// function's last act a jump, which leaves the stack where it was.
[[gnu::always_inline]] inline void send_after_call() { asm volatile(""); }

// The commonest send made in the caller's own code, for callers that need no
// answer from the send and whose outlet is never null (an object that is not
// made without its outlet): an outlet typed for the kind, with one connection
// on which nothing is flagged (its direct byte), no overflow outstanding and
// no tracer (the gate), and a send of the thread in progress with the stack
// above the thread's limit and no proxy's message under way (direct_limit: the
// outermost send, which marks its thread, is left to outlet_int and the
// others). Every other send goes through the exported send, which tests it
// all again. The receiver's function is called, never jumped to, even as the
// caller's last act: a chain of boxes that feeds itself is stopped by the stack
// guard only because each send's frame lies below the one before it.
template <uint8_t Kind, class Call>
[[gnu::always_inline]] inline bool outlet_send_inline(void *out, Call &&call) {
    auto *o = static_cast<outlet_record *>(out);
    send_thread &t = t_send_thread;
    if (__builtin_expect(outlet_direct_is<outlet_direct_one | Kind>(o), 1) &&
        __builtin_expect(send_gate_shut(), 1) && __builtin_expect(send_stack_above(t.direct_limit), 1)) {
        connection_record *c = outlet_load_head(o);
        if (__builtin_expect(c != nullptr, 1)) {
            call(c->function, outlet_load_direct_destination(o));
            send_after_call();
            return true;
        }
    }
    return false;
}

[[gnu::always_inline]] inline void outlet_int_inline(void *out, int64_t n) {
    if (outlet_send_inline<send_kind_int>(
            out, [n](void *fn, void *d) { reinterpret_cast<void *(*)(void *, int64_t)>(fn)(d, n); }))
        return;
    outlet_int(out, n);
}

[[gnu::always_inline]] inline void outlet_float_inline(void *out, double f) {
    if (outlet_send_inline<send_kind_float>(
            out, [f](void *fn, void *d) { reinterpret_cast<void *(*)(void *, double)>(fn)(d, f); }))
        return;
    outlet_float(out, f);
}

}  // namespace kiv
