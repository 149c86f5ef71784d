// Debug statistics ("kivdebug") and the maintenance messages of the global
// "kiv" object.
#include "app/maintenance.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "data/dictionary.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/scheduler.h"
#include "kernel/typedvalue.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/random.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

namespace {

// Looks the name up on each call, which is fine for rare paths; the statistics checks go through
// kivdebug_sym instead.
symbol *S(const char *s) { return gensym(s); }

// The statistics calls come with every new and freed dictionary once the
// class exists: the symbol is looked up once.
symbol *kivdebug_sym() {
    static symbol *const s = gensym("kivdebug");
    return s;
}

// ---- kivdebug -------------------------------------------------------------------------------------
struct t_kivdebug {
    object_header header;
    // Exposed as an attribute by offset and declared "char", so the field's type and that
    // declaration must change together. While it is 0, kivdebug_setvalue and kivdebug_setatoms
    // store nothing.
    char enabledebug;
};

// Null until the first kivdebug_new has registered the class. The statistics calls read it without
// a lock, as their cheap test for whether there is anything to do.
std::atomic<class_record *> g_kivdebug_class{nullptr};
// Serialises the class registration in kivdebug_new. Making the shared object has a lock of its
// own in kivdebug_get, which is taken before this one.
std::mutex g_kivdebug_lock;

// A later kivdebug_new rebinds the symbol to its own object, so an older object being freed must
// leave that newer binding alone.
void kivdebug_free(t_kivdebug *x) {
    if (kivdebug_sym()->thing == x) kivdebug_sym()->thing = nullptr;
}

// Gives the variadic kivdebug_setvalue the fixed signature of the kernel's hook. The value travels
// as one 64-bit argument, so fmt has to describe exactly that.
kiv_err setvalue_long_hook(symbol *name, const char *fmt, int64_t value) {
    return kivdebug_setvalue(name, fmt, value);
}

// A symbol's thing can be bound to an object of another class, so the class is compared before a
// caller casts to t_kivdebug. Before registration the answer is false for any pointer.
bool is_kivdebug(void *x) {
    class_record *c = g_kivdebug_class.load();
    return x && c && object_class(x) == c;
}

// ---- dialog suppression ---------------------------------------------------------------------------
std::atomic<long> g_dialogsuppress{0};

// ---- membench ------------------------------------------------------------------------------------------
void debug_printf(const char *fmt, ...) KIV_PRINTF(1, 2);
// Text beyond 1023 characters is cut off by vsnprintf, which still terminates the buffer.
void debug_printf(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    os::debug_write(buf);
}

struct BenchEntry {
    long size;
    double alloc_ms;
    double free_ms;
};

// Adapts membench_run to the signature the scheduler calls; the arguments are ignored.
void *membench_again(void *, symbol *, short, atom *) {
    membench_run();
    return nullptr;
}

// The table "mempagealign" makes once; nothing uses it.
hashtab *g_pagealign_table = nullptr;

// ---- testschedulepurge --------------------------------------------------------------------------
void *purge_print(void *x, symbol *, short, atom *) {
    if (const char *text = string_getptr(static_cast<string *>(x))) cpost("%s", text);
    return nullptr;
}

// ---- the plug-in scan's bound functions -------------------------------------------------------------
using scan_fn = void *(*)(void *);

// The scan publishes a function by storing its address as the symbol's thing. An unbound symbol
// gives null, which callers must test before calling.
scan_fn bound_function(const char *name) {
    return reinterpret_cast<scan_fn>(S(name)->thing);
}

// The body's real signature is erased here, so whoever calls fn must pass the arguments that
// message declares.
struct Row {
    const char *name;
    method fn;
};

}  // namespace

// ---- kivdebug ---------------------------------------------------------------------------------------
void *kivdebug_new() {
    {
        // Held over both the test and the registration, so that two first constructors running at
        // once register one class between them.
        std::lock_guard<std::mutex> lock(g_kivdebug_lock);
        if (!g_kivdebug_class.load()) {
            class_record *c = class_new("kivdebug", as_method(&kivdebug_new), as_method(&kivdebug_free),
                                        long(sizeof(t_kivdebug)), nullptr, 0);
            // The class pointer stays null here, so the next constructor call tries the
            // registration again.
            if (!c) return nullptr;
            // A missing attribute does not stop the registration. The attribute object is freed
            // here only when the class did not accept it.
            if (void *attr = attr_offset_new("enabledebug", S("char"), 0, nullptr, nullptr,
                                             long(offsetof(t_kivdebug, enabledebug))))
                if (class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
            class_register(S("nobox"), c);
            // Stored after the attribute and the registration, so a thread that reads a non-null
            // pointer finds the class already set up.
            g_kivdebug_class.store(c);
            // From now on the kernel's counts reach the object.
            kivdebug_setvalue_long_hook = setvalue_long_hook;
        }
    }
    auto *x = static_cast<t_kivdebug *>(object_alloc(g_kivdebug_class.load()));
    if (!x) return nullptr;
    x->enabledebug = 0;
    // A unique name lets several of these objects be registered side by side; the shared one is
    // found through the "kivdebug" symbol, which the newest object takes over.
    object_register(S("nobox"), symbol_unique(), x);
    kivdebug_sym()->thing = x;
    return x;
}

// Relaxed order is enough because the flag stands alone: no other data is published through it.
long dialog_suppressed() { return g_dialogsuppress.load(std::memory_order_relaxed); }

// ---- message bodies ----------------------------------------------------------------------------------
void *kiv_reveal(void *x, symbol *name) {
    // A null name is treated as an empty one, which skips both lookups and ends in the warning
    // below.
    const char *given = name ? name->name : "";
    char found[PATH_NAME_MAX];
    short path = 0;
    bool located = false;
    if (given[0] == '/') {
        // An absolute name directly; its folder gets a path id here.
        located = path_frompathname(given, &path, found) == 0 && found[0];
    } else if (given[0]) {
        // The search works on a copy in the same buffer the absolute branch fills, so the code
        // below can use found and path whichever branch ran.
        std::snprintf(found, sizeof found, "%s", given);
        uint32_t type = 0;
        located = locatefile_extended(found, &path, &type, nullptr, 0) == 0;
    }
    if (!located) {
        object_warn(x, "Could not locate file at path %s", given);
        return nullptr;
    }
    // The file browser is shown by the extension class "workspace"; nothing when it is missing.
    if (void *w = object_new(S("nobox"), S("workspace"))) {
        // The path id is widened to pointer size to fit the untyped argument list: id 3 travels as
        // the pointer value 3.
        object_method(w, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(path)), S(found));
        object_free(w);
    }
    return nullptr;
}

void *kiv_addfiletosearchpath(void *, symbol *name) {
    if (name && name->name[0]) pathcache_addfilename(name->name);
    return nullptr;
}

void *kiv_removefilefromsearchpath(void *, symbol *name) {
    if (name && name->name[0]) pathcache_removefilename(name->name);
    return nullptr;
}

void *kiv_testing_dialogsuppress(void *, long value) {
    g_dialogsuppress.store(value, std::memory_order_relaxed);
    return nullptr;
}

void membench_run() {
    // The mask keeps the seed within 0 to 2147483647. State, table and last are locals, so runs on
    // two threads at once share no generator state.
    int32_t state = int32_t(gettime() & 0x7fffffff), table[RERAND_TABLESIZE] = {0}, last = 0;
    if (state == 0) state = 1;
    auto r = [&] { return rerand_generate(&state, table, &last); };
    debug_printf(sched_overdrive() ? "membench: overdrive is on\n" : "membench: overdrive is off\n");
    const char *thread = systhread_ismainthread() ? "main" : systhread_istimerthread() ? "timer" : "unknown";
    const char *suffix = sched_isinpoll() ? " (isinpoll)" : "";

    // Four passes of 10240 allocations reuse one entries vector; each pass overwrites all of it
    // before the totals are taken.
    constexpr int kCount = 10240;
    std::vector<BenchEntry> entries(kCount);
    static const char *const kEntering[] = {
        "entering getbytes iteration in %s thread%s\n", "entering 1. > getbytes iteration in %s thread%s\n",
        "entering 2. > getbytes iteration in %s thread%s\n", "entering 3. > getbytes iteration in %s thread%s\n"};
    using clock = std::chrono::steady_clock;
    for (int pass = 0; pass < 4; ++pass) {
        debug_printf(kEntering[pass], thread, suffix);
        for (int i = 0; i < kCount; ++i) {
            long v = r();
            long size = 0;
            // For a non-negative v the passes cover 0 to 32750, 32752 to 65502, 1048576 to 2097151
            // and 20971521 to 22020096 bytes. With v = 40000 the remainder is 7249, so pass 0 asks
            // for 7249 bytes and pass 1 for 40001.
            switch (pass) {
                case 0: size = v % 32751; break;
                case 1: size = 32752 + v % 32751; break;
                case 2: size = 1048576 + v % 1048576; break;
                default: size = 20971521 + v % 1048576; break;
            }
            // The middle reading ends the allocation time and starts the free time. The block is
            // never written to, so the cost of first touching its memory is not measured, and it
            // is freed before the next one is requested.
            auto t0 = clock::now();
            void *p = sysmem_newptr(uint64_t(size));
            auto t1 = clock::now();
            sysmem_freeptr(p);
            auto t2 = clock::now();
            entries[size_t(i)] = {size, std::chrono::duration<double, std::milli>(t1 - t0).count(),
                                  std::chrono::duration<double, std::milli>(t2 - t1).count()};
        }
        double max_alloc = 0, max_free = 0, sum_alloc = 0, sum_free = 0, sum_size = 0;
        long max_alloc_size = 0, max_free_size = 0;
        for (const BenchEntry &e : entries) {
            // The strict comparison keeps the first of several equal maxima; the reported size
            // stays 0 if no call took measurable time.
            if (e.alloc_ms > max_alloc) {
                max_alloc = e.alloc_ms;
                max_alloc_size = e.size;
            }
            if (e.free_ms > max_free) {
                max_free = e.free_ms;
                max_free_size = e.size;
            }
            sum_alloc += e.alloc_ms;
            sum_free += e.free_ms;
            sum_size += double(e.size);
        }
        double avg_alloc = sum_alloc / kCount, avg_free = sum_free / kCount, avg_size = sum_size / kCount;
        // The first pass prints its average size in whole bytes, the others in units of 1048576
        // bytes: an average of 1572864 prints as 1.5000 MB.
        if (pass == 0)
            debug_printf("in %s thread%s; %s; size < SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms for %ld "
                         "bytes; avg alloc time: %.3f ms (%lu bytes)\n \t\t  max delloc time: %.3f ms for %ld bytes; "
                         "avg dealloc time: %.3f ms\n",
                         thread, suffix, "SYSMEM_ONLY_MALLOC_POOL enabled", max_alloc, max_alloc_size, avg_alloc,
                         static_cast<unsigned long>(avg_size), max_free, max_free_size, avg_free);
        else
            debug_printf("in %s thread%s; %s; size > SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms for %ld "
                         "bytes; avg alloc time: %.3f ms (%.4f MB)\n \t\t  max delloc time: %.3f ms for %ld bytes; "
                         "avg dealloc time: %.3f ms\n",
                         thread, suffix, "SYSMEM_ONLY_MALLOC_POOL enabled", max_alloc, max_alloc_size, avg_alloc,
                         avg_size / 1048576.0, max_free, max_free_size, avg_free);
    }
}

// The first run finishes on the calling thread before the second is scheduled; without an object
// there is no scheduler target, so the second is skipped.
void *kiv_membench(void *x) {
    membench_run();
    // Once more on the object's scheduler: in overdrive that run is on the timer thread.
    if (x) schedule_delay(x, as_method(&membench_again), 0, nullptr, 0, nullptr);
    return nullptr;
}

void *kiv_testschedulepurge(void *) {
    // Texts and delays repeat on purpose of the table's layout, yet each call gets a string object
    // of its own as target, so freeing one concerns that call alone.
    static const struct {
        const char *text;
        long delay;
    } kCalls[] = {{"hello", 1000000}, {"hello again", 1000000}, {"hello", 2000000}, {"again", 3000000}};
    std::vector<string *> strings;
    for (const auto &c : kCalls) {
        string *s = string_new(c.text);
        if (!s) continue;
        schedule_defer(s, as_method(&purge_print), c.delay, nullptr, 0, nullptr);
        strings.push_back(s);
    }
    // Freeing each target drops its scheduled call: nothing is ever printed.
    for (string *s : strings) object_free(s);
    return nullptr;
}

// Answers -1 when no scan function is bound, which a caller can tell apart from a progress of 0.
void *kiv_vstscan_getprogress(void *) {
    scan_fn fn = bound_function("##setplugpath_vstscan_percent##");
    return fn ? fn(nullptr) : reinterpret_cast<void *>(intptr_t(-1));
}

void *kiv_vstscan_gettooltip(void *) {
    scan_fn fn = bound_function("##setplugpath_vstscan_progressmsg##");
    return fn ? fn(nullptr) : nullptr;
}

void *kiv_mempagealign(void *, long) {
    // Repeated messages make one table between them. A failed hashtab_new is not retried, since
    // the once flag is set as soon as the lambda returns.
    static std::once_flag once;
    std::call_once(once, [] { g_pagealign_table = hashtab_new(1023); });
    return nullptr;
}

void *kiv_mempagetest(void *) {
    if (void *p = sysmem_newptr(74)) sysmem_freeptr(p);
    return nullptr;
}

#ifdef KIV_TEST_AIDS
// The attribute keeps the undefined-behaviour sanitizer from intercepting the null store, so the
// fault reaches the process as a real one.
__attribute__((no_sanitize("undefined"))) void *kiv_crash(void *) {
    // Written through a volatile pointer so that the compiler cannot see the null
    // and put a trap of its own in place of the store.
    static int *volatile nowhere = nullptr;
    *nowhere = 1;
    return nullptr;
}
// Without a debugger or a handler for it, SIGTRAP ends the process; the return is reached when
// execution is continued.
void *kiv_debugbreak(void *) {
    raise(SIGTRAP);
    return nullptr;
}
#else
// Without the test aids both bodies do nothing, and their rows are left out of
// maintenance_handler's table too, so looking up either name gives null.
void *kiv_crash(void *) { return nullptr; }
void *kiv_debugbreak(void *) { return nullptr; }
#endif

method maintenance_handler(const char *name) {
    static const Row kRows[] = {
        {"reveal", as_method(&kiv_reveal)},
        {"addfiletosearchpath", as_method(&kiv_addfiletosearchpath)},
        {"removefilefromsearchpath", as_method(&kiv_removefilefromsearchpath)},
        {"testing_dialogsuppress", as_method(&kiv_testing_dialogsuppress)},
        {"membench", as_method(&kiv_membench)},
        {"testschedulepurge", as_method(&kiv_testschedulepurge)},
        {"vstscan_getprogress", as_method(&kiv_vstscan_getprogress)},
        {"vstscan_gettooltip", as_method(&kiv_vstscan_gettooltip)},
        {"mempagealign", as_method(&kiv_mempagealign)},
        {"mempagetest", as_method(&kiv_mempagetest)},
#ifdef KIV_TEST_AIDS
        {"crash", as_method(&kiv_crash)},
        {"debugbreak", as_method(&kiv_debugbreak)},
#endif
    };
    // strcmp below needs a real string, so a null name is answered here like an unknown one.
    if (!name) return nullptr;
    for (const Row &row : kRows)
        if (std::strcmp(row.name, name) == 0) return row.fn;
    return nullptr;
}

}  // namespace kiv

// ---- exported statistics calls -------------------------------------------------------------------------
using namespace kiv;

// The usual case is answered without a lock: the symbol already holds a live object of the right
// class. Otherwise the lock is taken and the test repeated before an object is made.
void *kivdebug_get(void) {
    void *x = kivdebug_sym()->thing;
    if (is_kivdebug(x) && object_is_valid(x)) return x;
    // Making the object may itself make counted things (dictionaries): those
    // statistics are dropped rather than making a second object. Threads
    // meeting here at once make one object between them.
    static thread_local bool making = false;
    static std::mutex make_lock;
    // Must come before the lock: a nested call on the making thread already holds make_lock, and
    // locking a std::mutex twice would deadlock. The flag is per thread, so other threads wait for
    // the object instead of getting null.
    if (making) return nullptr;
    std::lock_guard<std::mutex> lock(make_lock);
    // Another thread may have made the object while this one waited for the lock.
    x = kivdebug_sym()->thing;
    if (is_kivdebug(x) && object_is_valid(x)) return x;
    if (!class_findbyname(S("nobox"), S("kivdebug"))) return nullptr;
    making = true;
    x = object_new(S("nobox"), S("kivdebug"));
    making = false;
    return x;
}

// Unlike kivdebug_get, this never makes the object; asking has no side effect.
long kivdebug_enabled(void) {
    if (!g_kivdebug_class.load()) return 0;
    void *x = kivdebug_sym()->thing;
    return is_kivdebug(x) && object_is_valid(x) ? static_cast<t_kivdebug *>(x)->enabledebug : 0;
}

kiv_err kivdebug_setatoms(symbol *name, long count, atom *atoms) {
    if (!name || !g_kivdebug_class.load()) return -1;
    void *x = kivdebug_get();
    // A newly made object starts with enabledebug at 0, so the call that causes it to be made
    // still stores nothing and returns -1.
    if (!x || !static_cast<t_kivdebug *>(x)->enabledebug) return -1;
    // The first value under a name adds the attribute, later ones replace its value. The "atom"
    // type lets one attribute hold integers, floats or symbols.
    if (object_attr_get(x, name)) return object_attr_setvalueof(x, name, count, atoms);
    return object_addattr_atoms(x, name->name, S("atom"), 0, count, atoms);
}

kiv_err kivdebug_setvalue(symbol *name, const char *fmt, ...) {
    // Nothing is formatted unless the statistics are on.
    if (!name || !fmt || !g_kivdebug_class.load()) return 0;
    // Switched-off statistics count as success here and return 0, whereas kivdebug_setatoms
    // reports -1 for the same state.
    void *x = kivdebug_get();
    if (!x || !static_cast<t_kivdebug *>(x)->enabledebug) return 0;
    // Starting from zero and null leaves it to atom_setformat_va to provide the array, which this
    // function then owns and frees after the values are set.
    long count = 0;
    atom *atoms = nullptr;
    va_list ap;
    va_start(ap, fmt);
    kiv_err err = atom_setformat_va(&count, &atoms, fmt, ap);
    va_end(ap);
    if (err != KIV_ERR_NONE) return 0;
    kiv_err result = kivdebug_setatoms(name, count, atoms);
    if (atoms) sysmem_freeptr(atoms);
    return result;
}
