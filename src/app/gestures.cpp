// User gestures and their live-undo subscribers, kept per thread.
#include "app/gestures.h"

#include <new>
#include <utility>
#include <vector>

namespace kiv {

namespace {

struct Subscriber {
    usergesture_callback fn;
    void *datum;
    bool operator==(const Subscriber &o) const { return fn == o.fn && datum == o.datum; }
};

struct Gesture {
    long kind;
    std::vector<Subscriber> *subscribers;  // made on the first subscription
};

// The calling thread's current gesture. A C++ thread-local needs no slot to be
// allocated, so it is there (null) on every thread's first call.
thread_local Gesture *t_current = nullptr;

void discard(Gesture *g) {
    if (!g) return;
    delete g->subscribers;
    delete g;
}

}  // namespace

long usergesture_currentkind() { return t_current ? t_current->kind : -1; }

}  // namespace kiv

using kiv::Gesture;

void *usergesture_begin(long kind) {
    auto *g = new (std::nothrow) Gesture{kind, nullptr};
    // The gesture current before is replaced; its record goes with it.
    kiv::discard(std::exchange(kiv::t_current, g));
    return g;
}

long usergesture_add_live_undo_subscriber(usergesture_callback callback, void *datum) {
    Gesture *g = kiv::t_current;
    if (!g || !callback) return 0;
    const kiv::Subscriber s{callback, datum};
    try {
        if (!g->subscribers) g->subscribers = new std::vector<kiv::Subscriber>;
        for (const kiv::Subscriber &have : *g->subscribers)
            if (have == s) return 0;
        g->subscribers->push_back(s);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void usergesture_end(void) {
    // The gesture stops being current before its subscribers run: one that
    // subscribes or begins a gesture from its callback cannot change the list
    // being walked, and a gesture it begins stays current.
    Gesture *g = std::exchange(kiv::t_current, nullptr);
    if (!g) return;
    if (g->subscribers)
        for (const kiv::Subscriber &s : *g->subscribers)
            if (s.fn) s.fn(s.datum);
    kiv::discard(g);
}
