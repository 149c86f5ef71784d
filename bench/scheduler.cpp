// Benchmarks of scheduling: setting a clock behind 1,000 pending clocks (the
// insert walks the list), a main-scheduler pass, and how far the periodic
// timer's 1 ms period strays over two seconds (reported, not asserted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "os/os.h"

namespace {

void nothing(void *) {}

method tick_nothing() { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(&nothing)); }

// 1,000 clocks pending on a scheduler of their own; each iteration sets one
// more clock due after all of them, then takes it out again.
void BM_ClockFdelayBehind1000Pending(benchmark::State &state) {
    kiv::scheduler_init();
    scheduler *s = scheduler_new();
    std::vector<struct clock *> pending;
    for (int i = 0; i < 1000; i++) {
        struct clock *c = clock_new_withscheduler(nullptr, tick_nothing(), s);
        clock_fset(c, 1e9 + i);
        pending.push_back(c);
    }
    struct clock *probe = clock_new_withscheduler(nullptr, tick_nothing(), s);
    for (auto _ : state) {
        clock_fdelay(probe, 2e9);
        clock_unset(probe);
    }
    object_free(probe);
    for (struct clock *c : pending) object_free(c);
    object_free(s);
}
BENCHMARK(BM_ClockFdelayBehind1000Pending);

// A main-scheduler pass running as many clocks as the poll throttle allows,
// each set again for the next pass (the setting is part of the measure).
void BM_MainPassOfFortyClocks(benchmark::State &state) {
    kiv::scheduler_init();
    std::vector<struct clock *> clocks;
    for (int i = 0; i < 40; i++) clocks.push_back(clock_new(nullptr, tick_nothing()));
    double target = kiv::main_scheduler()->time.load() + 1e6;
    for (auto _ : state) {
        target += 1;
        for (struct clock *c : clocks) clock_fset(c, target);
        kiv::sched_poll(true, &target);
    }
    for (struct clock *c : clocks) object_free(c);
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_MainPassOfFortyClocks);

// A pass that finds nothing due.
void BM_EmptyMainPass(benchmark::State &state) {
    kiv::scheduler_init();
    double target = kiv::main_scheduler()->time.load();
    for (auto _ : state) kiv::sched_poll(true, &target);
}
BENCHMARK(BM_EmptyMainPass);

// The platform timer at a 1 ms period for two seconds: the mean period and
// how far single periods strayed from 1 ms.
struct Ticks {
    std::vector<int64_t> at;
    std::atomic<size_t> count{0};
};
Ticks *g_ticks = nullptr;

void record_tick(uint64_t) {
    size_t n = g_ticks->count.load(std::memory_order_relaxed);
    if (n < g_ticks->at.size()) {
        g_ticks->at[n] = kiv::os::time_ns();
        g_ticks->count.store(n + 1, std::memory_order_release);
    }
}

void BM_TimerPeriodDeviation(benchmark::State &state) {
    for (auto _ : state) {
        Ticks ticks;
        ticks.at.resize(4000);
        g_ticks = &ticks;
        uint32_t id = kiv::os::timer_start(1, record_tick, 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kiv::os::timer_kill(id);
        g_ticks = nullptr;
        size_t n = ticks.count.load(std::memory_order_acquire);
        double sum = 0, worst = 0, squares = 0;
        for (size_t i = 1; i < n; i++) {
            double period = double(ticks.at[i] - ticks.at[i - 1]) / 1e6;
            double off = std::fabs(period - 1.0);
            sum += period;
            squares += off * off;
            worst = std::max(worst, off);
        }
        size_t periods = n > 1 ? n - 1 : 1;
        state.counters["ticks"] = double(n);
        state.counters["mean_period_ms"] = sum / double(periods);
        state.counters["rms_deviation_ms"] = std::sqrt(squares / double(periods));
        state.counters["max_deviation_ms"] = worst;
    }
}
BENCHMARK(BM_TimerPeriodDeviation)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
