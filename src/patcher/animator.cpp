// The patcher animator: short time-based animations of objects belonging to
// one owner (a patcher). Every running animation's target gets its
// `animate` method called about every 33 ms with its progress from 0 to 1,
// then once more with progress 1 and the done flag. One animator belongs to
// each owner, kept in the owner's extension store and freed with it.
#include "patcher/animator.h"

#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/scheduler.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"

namespace kiv {

namespace {

using animate_fn = void (*)(void *target, void *data, double progress, long done);

struct Entry {
    double start;
    animate_fn fn;
    void *target;  // null once removed during a step
    void *data;
    double duration;
};

struct jpatcheranimator {
    object_header header;
    void *owner;
    struct clock *clock;
    std::vector<Entry> *entries;
    double laststep;
    bool stepping;
};

class_record *g_class = nullptr;
double g_origin = -1;  // the raw time at the first use in the process

symbol *key() {
    static symbol *const k = gensym("##patcheranimator##");
    return k;
}

void step(jpatcheranimator *a) {
    double now = patcheranimator_now();
    a->laststep = now;
    a->stepping = true;
    size_t count = a->entries->size();
    for (size_t i = 0; i < count; i++) {
        Entry e = (*a->entries)[i];
        if (!e.target) continue;
        double elapsed = now - e.start;
        bool done = !(elapsed >= 0 && elapsed < e.duration);
        double progress = done ? 1.0 : elapsed / e.duration;
        if (done) (*a->entries)[i].target = nullptr;
        // A target that went away without taking its animations along gets no call.
        if (e.fn && object_is_valid(e.target)) e.fn(e.target, e.data, progress, done ? 1 : 0);
    }
    a->stepping = false;
    std::erase_if(*a->entries, [](const Entry &e) { return !e.target; });
    if (!a->entries->empty()) clock_fdelay(a->clock, 33);
}

void animator_free(jpatcheranimator *a) {
    if (a->clock) object_free(a->clock);
    a->clock = nullptr;
    delete a->entries;
    a->entries = nullptr;
}

class_record *animator_class() {
    if (g_class) return g_class;
    if (class_record *c = class_findbyname(gensym("nobox"), gensym("jpatcheranimator"))) return g_class = c;
    class_record *c = class_new("jpatcheranimator", nullptr, as_method(&animator_free),
                                long(sizeof(jpatcheranimator)), nullptr, 0);
    if (!c) return nullptr;
    class_register(gensym("nobox"), c);
    return g_class = c;
}

jpatcheranimator *as_animator(void *x) {
    return x && object_is_valid(x) && object_classname(x) == gensym("jpatcheranimator")
               ? static_cast<jpatcheranimator *>(x)
               : nullptr;
}

}  // namespace

double patcheranimator_now() {
    double raw = systimer_rawtime();
    if (g_origin < 0) g_origin = raw;
    return raw - g_origin;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *jpatcheranimator_get(void *owner) {
    if (!owner || !object_is_valid(owner)) return nullptr;
    void *found = nullptr;
    if (object_obex_lookup(owner, key(), &found) == KIV_ERR_NONE && as_animator(found)) return found;
    class_record *c = animator_class();
    if (!c) return nullptr;
    auto *a = static_cast<jpatcheranimator *>(object_alloc(c));
    if (!a) return nullptr;
    a->owner = owner;
    a->entries = new std::vector<Entry>();
    a->clock = clock_new(a, as_method(&step));
    patcheranimator_now();  // fixes the time base at the first use
    if (object_obex_store(owner, key(), a) != KIV_ERR_NONE) {
        object_free(a);
        return nullptr;
    }
    return a;
}

KIV_API void jpatcheranimator_add(void *animator, void *target, void *data, double duration) {
    jpatcheranimator *a = as_animator(animator);
    if (!a || !target) return;
    auto fn = method_as<animate_fn>(object_getmethod(target, gensym("animate")));
    a->entries->push_back({patcheranimator_now(), fn, target, data, duration});
    if (a->entries->size() == 1 && !a->stepping) clock_delay(a->clock, 0);
}

KIV_API void jpatcheranimator_remove(void *animator, void *target) {
    jpatcheranimator *a = as_animator(animator);
    if (!a || !target) return;
    if (a->stepping) {
        for (Entry &e : *a->entries)
            if (e.target == target) e.target = nullptr;
        return;
    }
    std::erase_if(*a->entries, [target](const Entry &e) { return e.target == target; });
    if (a->entries->empty()) clock_unset(a->clock);
}

KIV_API long jpatcheranimator_count(void *animator) {
    jpatcheranimator *a = as_animator(animator);
    if (!a) return 0;
    long n = 0;
    for (const Entry &e : *a->entries) n += e.target ? 1 : 0;
    return n;
}

}  // extern "C"
