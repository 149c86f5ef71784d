// The patcher stand-in for kernel tests: "jpatcher" objects with a parent and
// the outlets-disabled byte, answering the patcher services while it lives.
#include "patcherdouble.h"

#include <atomic>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv::test {

namespace {

struct patcher_record {
    object_header header;
    void *parent;
    unsigned char outlets_disabled;
};

// The double that reports go to. It is atomic because it is read without a lock; the release store
// in the constructor pairs with the acquire loads, so a reader sees a fully built double.
std::atomic<PatcherDouble *> g_active{nullptr};

// Declared early because the class setup needs its address, while its body needs
// PatcherDoubleAccess further down.
void *freelines(void *x, void *box, void *, void *io);

class_record *patcher_class() {
    static class_record *const c = [] {
        class_record *k = class_new("jpatcher", nullptr, nullptr, long(sizeof(patcher_record)), nullptr, 0);
        class_addmethod(k, as_method(&freelines), "freelinesconnectedto", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// The filter for pointers from outside: null, objects no longer valid and objects of another class
// give null. Validity is tested before the class is looked up.
patcher_record *as_patcher(void *p) {
    if (!p || !object_is_valid(p) || registry_class_of(p) != patcher_class()) return nullptr;
    return static_cast<patcher_record *>(p);
}

void *toppatcher(void *p) {
    patcher_record *r = as_patcher(p);
    // Climbs until a parent is null or not a live patcher double, so a patcher whose parent was
    // freed becomes its own top.
    if (!r) return nullptr;
    while (patcher_record *up = as_patcher(r->parent)) r = up;
    return r;
}

void *box_patcher(void *obj) {
    void *p = nullptr;
    // Finds what place() stored under "#P"; p stays null for an object that was not placed.
    if (obj) object_obex_lookup(obj, gensym("#P"), &p);
    return p;
}

unsigned char *disabled_flag(void *p) {
    // Points into the patcher's own record, so the address is good only while that patcher lives.
    patcher_record *r = as_patcher(p);
    return r ? &r->outlets_disabled : nullptr;
}

}  // namespace

struct PatcherDoubleAccess {
    static void error(void *patcher, void *obj, const char *text) {
        // A report goes to the double active at that moment and is dropped if there is none. The
        // lock is needed because the tests may read the list while another thread adds to it.
        if (PatcherDouble *d = g_active.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(d->lock_);
            d->errors_.push_back(ObtrusiveError{patcher, obj, text ? text : ""});
        }
    }
    static void freed(void *patcher, void *box, void *io) {
        if (PatcherDouble *d = g_active.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(d->lock_);
            d->lines_.push_back(LinesFreed{patcher, box, io});
        }
    }
};

namespace {

void obtrusive(void *patcher, void *obj, const char *text) { PatcherDoubleAccess::error(patcher, obj, text); }

void *freelines(void *x, void *box, void *, void *io) {
    PatcherDoubleAccess::freed(x, box, io);
    return nullptr;
}

}  // namespace

PatcherDouble::PatcherDouble()
    : saved_(services().patcher), saved_flag_(outlet_patcher_disabled_flag_hook), previous_(g_active.load()) {
    // The initializers above have already copied the old services, hook and active double, so
    // overwriting can start here.
    Services::Patcher &p = services().patcher;
    p.jpatcher_get_toppatcher = toppatcher;
    p.jbox_get_patcher = box_patcher;
    p.jpatcher_error_obtrusive_internal = obtrusive;
    outlet_patcher_disabled_flag_hook = disabled_flag;
    g_active.store(this, std::memory_order_release);
}

PatcherDouble::~PatcherDouble() {
    // Reports go back to the previous double first, then the services and hook are restored.
    // Nested doubles must therefore end in reverse order.
    g_active.store(previous_, std::memory_order_release);
    services().patcher = saved_;
    outlet_patcher_disabled_flag_hook = saved_flag_;
    for (void *p : made_)
        if (object_is_valid(p)) freeobject(p);
}

void *PatcherDouble::make(void *parent) {
    auto *r = static_cast<patcher_record *>(object_alloc(patcher_class()));
    if (!r) return nullptr;
    r->parent = parent;
    r->outlets_disabled = 0;
    // The double owns what it makes and frees it at the end; the test need not.
    made_.push_back(r);
    return r;
}

void PatcherDouble::place(void *object, void *patcher, void *box) {
    object_obex_store(object, gensym("#P"), patcher);
    // Without a box "#B" is left as it was, not cleared.
    if (box) object_obex_store(object, gensym("#B"), box);
}

bool PatcherDouble::disabled(void *patcher) {
    unsigned char *flag = disabled_flag(patcher);
    // Reads the byte atomically, as outlet code on another thread may be using it. Anything that
    // is not a live patcher double counts as not disabled.
    return flag && std::atomic_ref<unsigned char>(*flag).load() != 0;
}

std::vector<ObtrusiveError> PatcherDouble::errors() const {
    // Answers a copy made under the lock, so the caller can walk it while further reports arrive.
    std::lock_guard<std::mutex> guard(lock_);
    return errors_;
}

std::vector<LinesFreed> PatcherDouble::lines_freed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

}  // namespace kiv::test
