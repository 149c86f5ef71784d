// Proxies: small objects behind untyped inlets that forward every message to
// their owner after recording, for the calling thread, the number of the inlet
// it came through; the owner asks for that number with proxy_getinlet.
#include <atomic>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// The proxy through which the message being handled on this thread arrived
// lives with the thread's send state, which every outlet send reads anyway.
proxy_current &current() { return t_send_thread.proxy; }

using bang_fn = void *(*)(void *);
using int_fn = void *(*)(void *, int64_t);
using float_fn = void *(*)(void *, double);

// Null until proxy_classinit has built the class. The store releases and the loads acquire, so a
// thread that sees the pointer also sees the methods added before it.
std::atomic<class_record *> g_proxy_class{nullptr};

// A null symbol or a null name becomes "", because the result goes to a %s in error.
const char *name_of(const symbol *s) { return s && s->name ? s->name : ""; }

// Sets the where cell and the thread's current proxy for one forwarded
// message and puts both back afterwards.
class proxy_scope {
public:
    // The old record is copied before it is overwritten, so nested forwards unwind like a stack:
    // if a message through inlet 2 makes the owner receive another through inlet 1, the record
    // reads 2 again once the inner one returns. Owner and cell are copied out of p because the
    // handler may free the proxy, and the destructor must not read it then.
    explicit proxy_scope(proxy_record *p) : previous_(current()), owner_(p->owner), where_(p->where) {
        if (where_) {
            saved_where_ = *where_;
            *where_ = p->inletnum;
        }
        current() = proxy_current{p, p->owner, p->inletnum};
        send_thread_refresh(t_send_thread);
    }
    // The cell is the owner's: an owner that freed itself meanwhile is not written to.
    ~proxy_scope() {
        // The record belongs to the thread, so it is put back even when the owner is gone.
        current() = previous_;
        send_thread_refresh(t_send_thread);
        if (where_ && object_is_valid(owner_)) *where_ = saved_where_;
    }
    // A copy would restore the saved state a second time, so copying is ruled out.
    proxy_scope(const proxy_scope &) = delete;
    proxy_scope &operator=(const proxy_scope &) = delete;

private:
    proxy_current previous_;
    void *owner_;
    int32_t *where_;
    // Read only when where_ is set; without a cell there is nothing to put back.
    int32_t saved_where_ = 0;
};

void not_understood(proxy_record *p, symbol *s) {
    error("%s doesn't understand \"%s\"", name_of(object_classname(p->owner)), name_of(s));
}

// Calls the function cached by proxy_alloc: call_direct casts it to its exact type, call_entry
// goes through the proxy's copy of the message entry, and any other kind posts an error. The scope
// must be a named variable so that it lasts until the owner's method has returned. What that
// method returns is dropped.
void *proxy_bang(void *x) {
    auto *p = static_cast<proxy_record *>(x);
    proxy_scope scope(p);
    proxy_method &m = p->fn_bang;
    if (m.call == call_direct)
        method_as<bang_fn>(m.fn)(p->owner);
    else if (m.call == call_entry)
        entry_call_bang(p->owner, &m.entry, sym_bang);
    else
        not_understood(p, sym_bang);
    return nullptr;
}

// Works as proxy_bang does, with a value. An owner without its own int method gets the error; its
// float method is not tried here.
void *proxy_int(void *x, int64_t v) {
    auto *p = static_cast<proxy_record *>(x);
    proxy_scope scope(p);
    proxy_method &m = p->fn_int;
    if (m.call == call_direct)
        method_as<int_fn>(m.fn)(p->owner, v);
    else if (m.call == call_entry)
        entry_call_int(p->owner, &m.entry, sym_int, v);
    else
        not_understood(p, sym_int);
    return nullptr;
}

void *proxy_float(void *x, double f) {
    auto *p = static_cast<proxy_record *>(x);
    proxy_scope scope(p);
    proxy_method &m = p->fn_float;
    if (m.call == call_direct)
        method_as<float_fn>(m.fn)(p->owner, f);
    else if (m.call == call_entry)
        entry_call_float(p->owner, &m.entry, sym_float, f);
    else
        not_understood(p, sym_float);
    return nullptr;
}

// Looks the selector up anew for each message, unlike the four methods cached in the proxy. When
// the lookup yields nothing, no call is made.
void forward_typed(void *owner, symbol *s, long argc, atom *argv) {
    if (messlist_entry *e = typedmess_lookup(owner, s, false)) typedmess_call(owner, e, s, argc, argv);
}

// The selector is passed on as it arrived, not replaced by sym_list. Without a cached list method
// the message falls back to a lookup by that selector, where bang, int and float report an error.
void *proxy_list(void *x, symbol *s, long argc, atom *argv) {
    auto *p = static_cast<proxy_record *>(x);
    proxy_scope scope(p);
    proxy_method &m = p->fn_list;
    if (m.call == call_direct)
        method_as<gimme_method>(m.fn)(p->owner, s, argc, argv);
    else if (m.call == call_entry)
        typedmess_call(p->owner, &m.entry, s, argc, argv);
    else
        forward_typed(p->owner, s, argc, argv);
    return nullptr;
}

// With a map set, the owner's method of that name receives the original selector as its first
// argument: under map foo, the message "bar 1 2" calls foo with bar, a count of 2 and the two
// atoms. The map is read for each message, so a change takes effect at the next one.
void *proxy_anything(void *x, symbol *s, long argc, atom *argv) {
    auto *p = static_cast<proxy_record *>(x);
    proxy_scope scope(p);
    if (symbol *map = p->anythingmap)
        object_method(p->owner, map, s, static_cast<intptr_t>(argc), argv);
    else
        forward_typed(p->owner, s, argc, argv);
    return nullptr;
}

// Setting null brings back the lookup by selector.
void *proxy_anythingmap(void *x, symbol *map) {
    static_cast<proxy_record *>(x)->anythingmap = map;
    return nullptr;
}

// The owner's answer: null accepts, non-null refuses.
void *proxy_checkin(void *x, symbol *type) {
    auto *p = static_cast<proxy_record *>(x);
    return object_accepts_type(p->owner, type) ? nullptr : reinterpret_cast<void *>(intptr_t(1));
}

// Releases neither owner nor inlet; proxy_delete takes the inlet away itself before it frees the
// proxy.
void proxy_free_fn(void *) {}

// Finds the owner's function for a selector once, with how it is called.
proxy_method find_method(void *owner, symbol *s, entry_shape wanted) {
    proxy_method m{};
    messlist_entry *e = object_mess_valid(owner, s);
    // An entry found under a different selector counts as missing, since it was not written for
    // this message.
    if (!e || !e->fn || e->selector != s) return m;
    m.fn = e->fn;
    // A copy, so later calls do not depend on the pointer the lookup returned.
    m.entry = *e;
    m.call = call_kind_for(e, e->fn, wanted);
    return m;
}

// Makes a proxy with no inlet yet; the callers attach one. The four common methods are resolved
// here once, so the owner must already be a valid object whose class has them. Returns null for a
// bad owner, or when the class or the object cannot be made.
proxy_record *proxy_alloc(void *owner, long inletnum, int32_t *where) {
    if (!owner || !object_is_valid(owner)) {
        post_bug("proxy: %p: bad owner", owner);
        return nullptr;
    }
    proxy_classinit();
    class_record *c = g_proxy_class.load(std::memory_order_acquire);
    if (!c) return nullptr;
    auto *p = static_cast<proxy_record *>(object_alloc(c));
    if (!p) return nullptr;
    p->where = where;
    p->owner = owner;
    p->inletnum = int32_t(inletnum);
    p->fn_int = find_method(owner, sym_int, entry_shape::integer);
    p->fn_bang = find_method(owner, sym_bang, entry_shape::bang);
    p->fn_float = find_method(owner, sym_float, entry_shape::real);
    p->fn_list = find_method(owner, sym_list, entry_shape::gimme);
    if (where) *where = 0;
    p->anythingmap = nullptr;
    p->inlet = nullptr;
    // Marks the owner's whole class as using proxies. The atomic or keeps flag bits that another
    // thread sets at the same moment.
    if (class_record *oc = registry_class_of(owner))
        std::atomic_ref<uint32_t>(oc->flags).fetch_or(class_flag_proxies, std::memory_order_relaxed);
    return p;
}

// Takes charge of p: if the inlet could not be made, the proxy is freed here, so the caller has
// nothing to clean up.
proxy_record *with_inlet(proxy_record *p, void *in) {
    if (!p) return nullptr;
    if (!in) {
        freeobject(p);
        return nullptr;
    }
    p->inlet = static_cast<inlet_record *>(in);
    return p;
}

}  // namespace

void proxy_classinit() {
    if (g_proxy_class.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(outlet_classdef_lock());
    // Another thread may have built the class while this one waited for the lock.
    if (g_proxy_class.load(std::memory_order_acquire)) return;
    class_symbols_init();
    class_record *c = class_new("proxy", nullptr, as_method(&proxy_free_fn), long(sizeof(proxy_record)), nullptr, 0);
    // The pointer stays null after a failure, so the next call tries again.
    if (!c) return;
    c->headeronly = 1;
    class_addmethod(c, as_method(&proxy_bang), "bang", 0);
    class_addmethod(c, as_method(&proxy_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&proxy_float), "float", atomtype_float, 0);
    class_addmethod(c, as_method(&proxy_list), "list", atomtype_gimme, 0);
    class_addmethod(c, as_method(&proxy_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&proxy_anythingmap), "anythingmap", atomtype_cant, 0);
    class_addmethod(c, as_method(&proxy_checkin), "checkin", atomtype_cant, 0);
    class_register(csym.nobox, c);
    // Published last, so the check made without the lock never finds a class still lacking
    // methods.
    g_proxy_class.store(c, std::memory_order_release);
}

class_record *proxy_class() {
    proxy_classinit();
    return g_proxy_class.load(std::memory_order_acquire);
}

// Does not build the class: while there is none, no proxy can exist. Validity is tested before the
// object's class is asked for.
bool is_proxy(const void *x) {
    class_record *c = g_proxy_class.load(std::memory_order_acquire);
    return x && c && object_is_valid(x) && registry_class_of(x) == c;
}

// Makes proxy_getinlet answer 0 for this owner until proxy_inlet_restore: with 3 current, 3 is
// saved and the record reads 0. Nothing changes when the current message came through another
// owner's proxy or none. The where cell is left alone.
proxy_saved proxy_inlet_save(void *owner) {
    proxy_current &cur = current();
    if (!cur.proxy || cur.owner != owner) return proxy_saved{0, false};
    proxy_saved saved{cur.inletnum, true};
    cur.inletnum = 0;
    return saved;
}

// Writes only if this owner's proxy is current, so another owner's number is not overwritten.
void proxy_inlet_restore(void *owner, proxy_saved saved) {
    proxy_current &cur = current();
    if (cur.proxy && cur.owner == owner) cur.inletnum = saved.inletnum;
}

}  // namespace kiv

using namespace kiv;

namespace {
proxy_record *as_proxy(void *x) { return static_cast<proxy_record *>(x); }
}  // namespace

// The inlet is made only once the proxy exists, because the proxy is its target.
void *proxy_new(void *owner, long inletnum, int32_t *where) {
    proxy_record *p = proxy_alloc(owner, inletnum, where);
    return p ? with_inlet(p, inlet_alloc(owner, p, nullptr, nullptr)) : nullptr;
}

void *proxy_append(void *owner, long inletnum, int32_t *where) {
    proxy_record *p = proxy_alloc(owner, inletnum, where);
    return p ? with_inlet(p, inlet_append(owner, p, nullptr, nullptr)) : nullptr;
}

// If previous is no proxy, or has no inlet, the inlet is made the way proxy_new makes it.
void *proxy_insert(void *owner, long inletnum, int32_t *where, void *previous) {
    proxy_record *p = proxy_alloc(owner, inletnum, where);
    if (!p) return nullptr;
    inlet_record *after = is_proxy(previous) ? as_proxy(previous)->inlet : nullptr;
    void *in = after ? inlet_insert_after(owner, p, nullptr, nullptr, after) : inlet_alloc(owner, p, nullptr, nullptr);
    return with_inlet(p, in);
}

// Uses an existing inlet. If in is not an inlet, the proxy is still returned, just unattached.
void *proxy_new_forinlet(void *owner, long inletnum, int32_t *where, void *in) {
    proxy_record *p = proxy_alloc(owner, inletnum, where);
    if (p) proxy_setinletptr(p, in);
    return p;
}

void *proxy_getinletptr(void *proxy) { return is_proxy(proxy) ? as_proxy(proxy)->inlet : nullptr; }

void proxy_setinletptr(void *proxy, void *in) {
    if (!is_proxy(proxy)) return;
    proxy_record *p = as_proxy(proxy);
    // The old inlet goes back to the owner first, so it no longer targets this proxy; passing the
    // same inlet again still ends with it aimed at the proxy.
    if (p->inlet) inlet_to(p->inlet, p->owner);
    p->inlet = is_inlet(in) ? static_cast<inlet_record *>(in) : nullptr;
    if (p->inlet) inlet_to(p->inlet, p);
}

void proxy_delete(void *proxy) {
    if (!is_proxy(proxy)) return;
    proxy_record *p = as_proxy(proxy);
    // The inlet goes first, as it targets the proxy about to be freed.
    if (p->inlet) inlet_delete(p->inlet);
    freeobject(p);
}

// Answers only if one of x's own inlets targets the current proxy, so another object asking during
// the same message gets 0, as does an owner reached directly. The proxy is compared by address and
// never read.
long proxy_getinlet(void *x) {
    const proxy_current &cur = current();
    if (!cur.proxy || !has_io_lists(x)) return 0;
    for (inlet_record *in = inlet_list_first(x); in; in = in->next)
        if (in->target == cur.proxy) return cur.inletnum;
    return 0;
}
