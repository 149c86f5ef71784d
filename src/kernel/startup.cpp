// Start-up of the kernel's first stage: thread bookkeeping, the symbol table,
// then the object system (random seed, fixed entries, container classes, the
// class registry and the kernel's own classes in their fixed order).
#include "kernel/startup.h"

#include <atomic>
#include <string>
#include <vector>

#include "data/random_internal.h"
#include "kernel/class_internal.h"
#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

std::atomic<bool> g_objects_started{false};

namespace {

// The object system's class initialisers in their fixed order. A slot whose
// part is not built yet has no initialiser: it is skipped and traced.
struct InitialiserSlot {
    const char *name;
    void (*init)();
};

const InitialiserSlot class_initialisers[] = {
    {"method objects", method_object_classinit},
    {"atom arrays", nullptr},
    {"attributes", nullptr},
    {"main scheduler", nullptr},
    {"registration", nullptr},
    {"last-message lock", nullptr},
    {"object references", nullptr},
    {"strings", nullptr},
    {"dictionaries", nullptr},
    {"test class", nullptr},
    {"sketch images", nullptr},
    {"file objects", nullptr},
    {"class information", nullptr},
    // "quickmap" is defined and registered with the other container classes.
    {"two-way maps", nullptr},
    {"symbol objects", nullptr},
    {"XML tree", nullptr},
    {"parameters", nullptr},
    {"dependency graphs", nullptr},
    {"named dictionary box", nullptr},
    {"projects", nullptr},
};

std::vector<std::string> g_trace_text;
std::vector<const char *> g_trace;

void trace(const char *name, bool empty) {
    g_trace_text.emplace_back(std::string(name) + (empty ? " (empty)" : ""));
    g_trace.clear();
    for (const auto &t : g_trace_text) g_trace.push_back(t.c_str());
}

}  // namespace

long objects_start() {
    // The started flag is set on entry: the classes defined below already make
    // objects (their tables and method objects). A failed start is not retried.
    if (g_objects_started.exchange(true, std::memory_order_acq_rel)) return 0;

    // The tick count seeds the process-wide random stream (which draws one value).
    rerand_seed(static_cast<int32_t>(os::time_ms32() & 0x7FFFFFFFu));

    class_symbols_init();  // also interns the kernel's working symbols
    fixed_entries_init();

    // The registry is itself a hash table: the container classes come first.
    containers_defineclasses();
    if (!class_registry_create()) {
        error("couldn't make class namespace");
        return -1;
    }
    containers_registerclasses();

    // The table of registration namespaces belongs to the registration layer
    // and is made by its initialiser (slot "registration") once that exists.

    for (const InitialiserSlot &slot : class_initialisers) {
        trace(slot.name, slot.init == nullptr);
        if (slot.init) slot.init();
    }

    g_objects_ready.store(true, std::memory_order_release);
    return 0;
}

const char *const *objects_startup_trace(long *count) {
    if (count) *count = long(g_trace.size());
    return g_trace.data();
}

// The kernel's part of the first start-up stage, in its fixed order. The steps
// that follow the object system (the scheduler's hook symbols and periodic
// timer, character-set names and converter class, the event notifier) and the
// table of common symbols after the symbol table are added with their parts.
void kernel_start() {
    static std::atomic<bool> started{false};
    if (started.exchange(true, std::memory_order_acq_rel)) return;
    systhread_init();    // main thread id, thread-local slots
    symboltable_init();  // predefined symbols
    objects_start();
}

}  // namespace kiv
