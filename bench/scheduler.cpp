// Benchmarks of scheduling: setting a clock behind 1,000 pending clocks (the
// insert walks the list), a main-scheduler pass, how far the periodic
// timer's 1 ms period strays over two seconds, and how late a clock re-set
// every 1 ms fires on the real timer beside a plain thread sleeping to 1 ms
// deadlines (reported, not asserted).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/kiv.h"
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
    // The passes move the scheduler's logical time far ahead; it is put back
    // afterwards, or a clock set by a later benchmark would be due only when
    // real time caught up, minutes later.
    const double start = kiv::main_scheduler()->time.load();
    double target = start + 1e6;
    for (auto _ : state) {
        target += 1;
        for (struct clock *c : clocks) clock_fset(c, target);
        kiv::sched_poll(true, &target);
    }
    for (struct clock *c : clocks) object_free(c);
    kiv::main_scheduler()->time.store(start);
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

// A clock on the main scheduler that sets itself again 1 ms later from its
// tick, on the real timer with the passes on the timer thread (overdrive), for
// two seconds. A firing's lateness is the pass's target minus the clock's
// logical time. Beside it, in the same process and at the same time, a plain
// thread sleeps to absolute 1 ms deadlines at the default timer slack, and
// its lateness is its wake-up time minus the deadline. Counters: medians and
// 99th percentiles in microseconds, and the ratio of the medians.
struct Lateness {
    std::vector<double> us;
    std::atomic<size_t> count{0};
    struct clock *clock = nullptr;
};
Lateness *g_late = nullptr;

void lateness_tick(void *) {
    Lateness *l = g_late;
    double logical = 0;
    clock_getftime(&logical);
    size_t n = l->count.load(std::memory_order_relaxed);
    if (n >= l->us.size()) return;
    l->us[n] = (kiv::systimer_polltarget() - logical) * 1e3;
    l->count.store(n + 1, std::memory_order_release);
    if (n + 1 < l->us.size()) clock_fdelay(l->clock, 1.0);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_ClockLatenessOnTheRealTimer(benchmark::State &state) {
    constexpr size_t kFirings = 2000;
    kiv::scheduler_init();
    kiv::sched_init();
    for (auto _ : state) {
        Lateness late;
        late.us.resize(kFirings);
        g_late = &late;
        late.clock = clock_new(nullptr, kiv::as_method(&lateness_tick));
        std::vector<double> plain(kFirings);
        kiv::sched_set_overdrive(true);
        kiv::systimer_setinterval(1.0);
        kiv::systimer_start();
        std::thread sleeper([&plain] {
            int64_t deadline = kiv::os::time_ns() + 1'000'000;
            for (double &us : plain) {
                timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                }
                us = double(kiv::os::time_ns() - deadline) / 1e3;
                deadline += 1'000'000;
            }
        });
        clock_fdelay(late.clock, 1.0);
        const int64_t give_up = kiv::os::time_ns() + 10'000'000'000;
        while (late.count.load(std::memory_order_acquire) < kFirings && kiv::os::time_ns() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sleeper.join();
        kiv::sched_set_overdrive(false);
        clock_unset(late.clock);
        object_free(late.clock);
        g_late = nullptr;
        size_t n = late.count.load(std::memory_order_acquire);
        // A clock that never fires is a fault; one that fired fewer times in
        // the ten seconds allowed ran on a loaded machine: its lateness is
        // still reported, over the firings it made, with their count.
        if (n == 0) {
            state.SkipWithError("the clock never fired");
            return;
        }
        late.us.resize(n);
        state.counters["firings"] = double(n);
        double kiv50 = percentile(late.us, 0.5), plain50 = percentile(plain, 0.5);
        state.counters["kiv_p50_us"] = kiv50;
        state.counters["kiv_p99_us"] = percentile(late.us, 0.99);
        state.counters["plain_p50_us"] = plain50;
        state.counters["plain_p99_us"] = percentile(plain, 0.99);
        state.counters["p50_ratio"] = plain50 > 0 ? kiv50 / plain50 : 0;
    }
}
BENCHMARK(BM_ClockLatenessOnTheRealTimer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
