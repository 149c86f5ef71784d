// Note-on latency from a driver's thread to notein's outlet, through the
// port layer's ring and the main scheduler's pass run every 1 ms (as the
// timer runs it in overdrive), against the inherent hand-off of the design:
// a second thread handing the same notes through a locked queue to a 1 ms
// timer thread. 2,000 notes each; the figures are the medians and the
// spread (p99 - p50) of both and their ratios. Every run checks that all
// notes arrived, in order. (With a sequencer both sides could start at an
// ALSA client; here a driver thread of our own feeds both.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "media/sysmidi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNotes = 2000;

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// ---- a driver of the benchmark's own --------------------------------------------------------------------

struct BenchDriver {
    sysmidi_driver base;
};
class_record *g_driver_class = nullptr;

void *driver_new() {
    auto *d = static_cast<BenchDriver *>(object_alloc(g_driver_class));
    if (d) d->base.name = gensym("midi_bench");
    return d;
}
void *driver_info(BenchDriver *d) {
    d->base.usable = 1;
    return nullptr;
}
void *driver_setup(BenchDriver *d, void *) {
    sysmidi_createport(sysmidi_uniqueid(), 0, gensym("bench in"), d, 1, SYSMIDI_ENABLED);
    return nullptr;
}

void driver_class() {
    if (g_driver_class) return;
    class_record *c = class_new("midi_bench", reinterpret_cast<method>(&driver_new), nullptr,
                                long(sizeof(BenchDriver)), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(&driver_info), "mididriverinfo", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&driver_setup), "setup", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_driver_class = c;
}

// ---- measuring ---------------------------------------------------------------------------------------------

std::vector<Clock::time_point> g_sent(kNotes);
std::vector<double> g_latency;
std::vector<int> g_order;

struct Summary {
    double p50 = 0, p99 = 0;
};
Summary summarise(std::vector<double> v) {
    Summary s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    return s;
}

// The producer: one note every 250 microseconds.
template <typename Send>
void produce(Send &&send) {
    auto next = Clock::now();
    for (int i = 0; i < kNotes; i++) {
        next += std::chrono::microseconds(250);
        std::this_thread::sleep_until(next);
        g_sent[size_t(i)] = Clock::now();
        send(i);
    }
}

// Through the port layer: the driver thread queues, a 1 ms timer thread runs the pass.
bool run_layer(std::vector<double> &latency) {
    kiv::midi::sysmidi_free();
    driver_class();
    kiv::midi::midi_objects_init();
    kiv::midi::builtin_drivers() = {"midi_bench"};
    kiv::midi::sysmidi_init();
    sysmidi_port *port = sysmidi_nametoport(gensym("bench in"), 1);
    if (!port) return false;
    atom args[2];
    atom_setsym(&args[0], gensym("bench in"));
    atom_setlong(&args[1], 1);
    void *notein = object_new_typed(gensym("box"), gensym("notein"), 2, args);
    if (!notein) return false;
    // Outlet 0 is the key: the index of the note within its block of 128,
    // with the velocity (outlet 1, sent first) carrying the block.
    struct Rec {
        object_header header;
    };
    static int block = 0;
    static class_record *velo = [] {
        class_record *r = class_new("i77benchvelo", nullptr, nullptr, long(sizeof(Rec)), nullptr, 0);
        class_addmethod(
            r, reinterpret_cast<method>(+[](Rec *, int64_t v) -> void * { return block = int(v) - 1, nullptr; }),
            "int", atomtype_long, 0);
        return r;
    }();
    static class_record *key = [] {
        class_record *r = class_new("i77benchkey", nullptr, nullptr, long(sizeof(Rec)), nullptr, 0);
        class_addmethod(r, reinterpret_cast<method>(+[](Rec *, int64_t k) -> void * {
                            int i = block * 128 + int(k);
                            g_order.push_back(i);
                            if (i >= 0 && i < kNotes) g_latency.push_back(us_since(g_sent[size_t(i)]));
                            return nullptr;
                        }),
                        "int", atomtype_long, 0);
        return r;
    }();
    void *v = object_alloc(velo), *k = object_alloc(key);
    outlet_add(outlet_nth(notein, 0), k);
    outlet_add(outlet_nth(notein, 1), v);
    g_order.clear();
    g_latency.clear();
    std::atomic<bool> done{false};
    std::thread timer([&] {
        auto next = Clock::now();
        while (!done.load() || kiv::midi::ring_fill() > 0) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            double target = systimer_gettime();
            kiv::sched_poll(false, &target);
        }
    });
    produce([&](int i) {
        uint8_t note[3] = {0x90, uint8_t(i % 128), uint8_t(i / 128 + 1)};
        sysmidi_enqbigpacket(port, note, systimer_gettime(), 3, 0);
    });
    done.store(true);
    timer.join();
    latency = g_latency;
    object_free(notein);
    object_free(v);
    object_free(k);
    kiv::midi::sysmidi_free();
    bool ordered = g_order.size() == size_t(kNotes);
    for (int i = 0; ordered && i < kNotes; i++) ordered = g_order[size_t(i)] == i;
    return ordered;
}

// The plain hand-off: a locked queue drained by a 1 ms timer thread.
bool run_handoff(std::vector<double> &latency) {
    std::mutex lock;
    std::deque<int> queue;
    std::vector<int> order;
    latency.clear();
    std::atomic<bool> done{false};
    std::thread timer([&] {
        auto next = Clock::now();
        for (;;) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            std::deque<int> taken;
            {
                std::lock_guard<std::mutex> hold(lock);
                taken.swap(queue);
            }
            for (int i : taken) {
                order.push_back(i);
                latency.push_back(us_since(g_sent[size_t(i)]));
            }
            if (done.load() && taken.empty()) {
                std::lock_guard<std::mutex> hold(lock);
                if (queue.empty()) break;
            }
        }
    });
    produce([&](int i) {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(i);
    });
    done.store(true);
    timer.join();
    bool ordered = order.size() == size_t(kNotes);
    for (int i = 0; ordered && i < kNotes; i++) ordered = order[size_t(i)] == i;
    return ordered;
}

void BM_NoteOnLatencyAgainstPlainHandOff(benchmark::State &state) {
    kiv::scheduler_init();
    kiv::sched_init();
    Summary ours, plain;
    for (auto _ : state) {
        std::vector<double> a, b;
        if (!run_layer(a)) {
            state.SkipWithError("notes through the port layer were lost or reordered");
            return;
        }
        if (!run_handoff(b)) {
            state.SkipWithError("notes through the hand-off were lost or reordered");
            return;
        }
        ours = summarise(a);
        plain = summarise(b);
    }
    state.counters["layer_p50_us"] = ours.p50;
    state.counters["layer_spread_us"] = ours.p99 - ours.p50;
    state.counters["handoff_p50_us"] = plain.p50;
    state.counters["handoff_spread_us"] = plain.p99 - plain.p50;
    state.counters["median_ratio"] = plain.p50 > 0 ? ours.p50 / plain.p50 : 0;
    state.counters["spread_ratio"] = plain.p99 > plain.p50 ? (ours.p99 - ours.p50) / (plain.p99 - plain.p50) : 0;
}
BENCHMARK(BM_NoteOnLatencyAgainstPlainHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
