// Error listening: a process-wide list of objects that hear every console
// error as a message "error" with the poster's name and the words of the
// text, and the "error" box that sends those messages out of its outlet.
// Errors may be posted on any thread; the box sends on the main thread only,
// deferring a copy of the atoms when an error arrives on another thread.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "objects/exprobjects.h"

namespace kiv {
namespace {

constexpr long kMaxAtoms = 256;

// The subscribers, in subscription order; not owned. Made on the first
// subscription and kept for the rest of the run. The lock guards the list
// only: it is never held while a subscriber runs, because a subscriber's
// output may take other locks (a scheduler thread posts its errors while
// holding its own run lock, and the main thread's delivery may need that
// lock). A delivery marks the subscriber it is inside; unsubscribing waits
// for the deliveries to that subscriber on other threads to end, so that a
// subscriber is never called after its free has begun.
struct subscribers {
    std::mutex lock;
    std::condition_variable idle;
    std::vector<void *> list;
    struct inside {
        void *subscriber;
        std::thread::id thread;
    };
    std::vector<inside> delivering;
};

std::atomic<subscribers *> g_subscribers{nullptr};

subscribers *subscribers_get(bool make) {
    subscribers *s = g_subscribers.load(std::memory_order_acquire);
    if (s || !make) return s;
    static std::once_flag once;
    std::call_once(once, [] { g_subscribers.store(new subscribers, std::memory_order_release); });
    return g_subscribers.load(std::memory_order_acquire);
}

// Set while this thread delivers errors: an error posted by a subscriber (or
// by what its output reaches) is not delivered again, which would loop.
thread_local bool t_delivering = false;

// The error text as atoms, behind the poster's name and a colon.
long error_atoms(void *obj, const char *text, atom *argv) {
    long argc = 0;
    if (obj) {
        std::string name = kivwindow_postname(obj)->name;
        name += ':';
        atom_setsym(&argv[argc++], gensym(name.c_str()));
    }
    thread_local std::vector<char> scratch(READATOM_BUFSIZE);
    std::string copy = text ? text : "";
    char *p = copy.data();
    long n = 0;
    atom a;
    while (argc < kMaxAtoms && readatom(scratch.data(), &p, &n, long(copy.size()), &a)) argv[argc++] = a;
    return argc;
}

void error_sendtosubscribers_impl(void *obj, const char *text) {
    subscribers *s = subscribers_get(false);
    if (!s || t_delivering) return;
    static symbol *const s_error = gensym("error");
    std::vector<void *> snapshot;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (s->list.empty()) return;
        snapshot = s->list;
    }
    atom argv[kMaxAtoms];
    long argc = error_atoms(obj, text, argv);
    t_delivering = true;
    const std::thread::id self = std::this_thread::get_id();
    for (void *sub : snapshot) {
        {
            std::lock_guard<std::mutex> guard(s->lock);
            // Skip one that left the list (or was freed) since the snapshot.
            if (std::find(s->list.begin(), s->list.end(), sub) == s->list.end()) continue;
            if (!object_is_valid(sub)) continue;
            s->delivering.push_back({sub, self});
        }
        atom copy[kMaxAtoms];
        std::memcpy(copy, argv, sizeof(atom) * size_t(argc));
        object_method_typed(sub, s_error, argc, copy, nullptr);
        {
            std::lock_guard<std::mutex> guard(s->lock);
            for (auto it = s->delivering.begin(); it != s->delivering.end(); ++it)
                if (it->subscriber == sub && it->thread == self) {
                    s->delivering.erase(it);
                    break;
                }
        }
        s->idle.notify_all();
    }
    t_delivering = false;
}

// ---- the "error" box ------------------------------------------------------------------------------

struct t_error {
    object_header ob;
    long listening;
    void *outlet;
};

class_record *g_error_class = nullptr;

void error_listen(t_error *x, int64_t n) {
    if (n) {
        if (!x->listening) {
            error_subscribe(x);
            x->listening = 1;
        }
    } else if (x->listening) {
        error_unsubscribe(x);
        x->listening = 0;
    }
}

void error_float(t_error *x, double f) { error_listen(x, f != f ? 0 : int64_t(f)); }

void error_output(t_error *x, symbol *s, long argc, atom *argv) { outlet_anything(x->outlet, s, short(argc), argv); }

void error_error(t_error *x, symbol *s, long argc, atom *argv) {
    if (systhread_ismainthread()) {
        error_output(x, s, argc, argv);
    } else {
        // The atoms are copied with the deferred call, which is dropped if the box is freed first.
        defer_low(x, as_method(&error_output), s, short(argc), argv);
    }
}

void *error_new(int64_t n) {
    auto *x = static_cast<t_error *>(object_alloc(g_error_class));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->listening = 0;
    error_listen(x, n);
    return x;
}

void error_free(t_error *x) {
    if (x->listening) error_unsubscribe(x);
    x->listening = 0;
}

void error_assist(t_error *, void *, long m, long, char *s) {
    if (!s) return;
    std::snprintf(s, 512, "%s", m == 1 ? " 1 Turns Error Listening On, 0 Turns It Off" : " Error Message Output");
}

}  // namespace

void error_initclass() {
    static const bool once = [] {
        class_record *c = class_new("error", as_method(&error_new), as_method(&error_free), long(sizeof(t_error)),
                                    nullptr, atomtype_deflong, 0);
        class_addmethod(c, as_method(&error_listen), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&error_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&error_error), "error", atomtype_gimme, 0);
        class_addmethod(c, as_method(&error_assist), "assist", atomtype_cant, 0);
        class_register(gensym("box"), c);
        g_error_class = c;
        services().objects.error_sendtosubscribers = &error_sendtosubscribers_impl;
        return true;
    }();
    (void)once;
}

}  // namespace kiv

using namespace kiv;

long error_subscribe(void *x) {
    services().objects.error_sendtosubscribers = &error_sendtosubscribers_impl;
    subscribers *s = subscribers_get(true);
    std::lock_guard<std::mutex> guard(s->lock);
    s->list.push_back(x);
    return long(s->list.size());
}

void error_unsubscribe(void *x) {
    subscribers *s = subscribers_get(false);
    if (!s) return;
    std::unique_lock<std::mutex> guard(s->lock);
    auto it = std::find(s->list.begin(), s->list.end(), x);
    if (it != s->list.end()) s->list.erase(it);
    // A delivery to x on another thread ends before x may go; one on this
    // thread is the caller's own (x leaves from inside its delivery).
    const std::thread::id self = std::this_thread::get_id();
    s->idle.wait(guard, [&] {
        for (const auto &d : s->delivering)
            if (d.subscriber == x && d.thread != self) return false;
        return true;
    });
}
