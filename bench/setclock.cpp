// Benchmark of a "pass" setclock against the scheduler: 10,000 clocks set in
// random order and run to the end, on the setclock (its time moved by one
// time value) and as plain kernel clocks on a hand-driven scheduler. The
// counter "events" checks that every clock ran.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "objects/control.h"
#include "objects/setclock.h"

namespace {

// Sets 10,000 clocks to the same random delays in two benchmarks and measures the setting and the
// firing together. One sends the setclock a single time value past the latest due time; the other
// runs a private logical-time scheduler to such a point. The clocks are created once and set again
// in each iteration. Their shared callback raises g_fired, which is zeroed before the clocks are
// set and compared with the full number after the loop.
constexpr int kClocks = 10000;
long g_fired = 0;

void count(void *) { g_fired++; }

// The fixed seed gives both benchmarks the same delays in the same order, from 1 up to 100000, so
// a difference between them does not come from the data.
std::vector<double> random_delays() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> d(1.0, 100000.0);
    std::vector<double> v(kClocks);
    for (double &t : v) t = d(gen);
    return v;
}

void BM_PassSetclockTenThousandClocks(benchmark::State &state) {
    kiv::control_objects_init();
    atom args[2];
    atom_setsym(args, gensym("bench_pass"));
    atom_setsym(args + 1, gensym("pass"));
    void *x = object_new_typed(gensym("box"), gensym("setclock"), 2, args);
    if (!x) {
        state.SkipWithError("no setclock");
        return;
    }
    std::vector<double> delays = random_delays();
    std::vector<struct clock *> clocks;
    for (int i = 0; i < kClocks; i++) clocks.push_back(clock_new(nullptr, kiv::as_method(&count)));
    long ran = 0;
    double t = 0;
    for (auto _ : state) {
        g_fired = 0;
        for (int i = 0; i < kClocks; i++) setclock_fdelay(x, clocks[size_t(i)], delays[size_t(i)]);
        // The setclock is sent an absolute time, so t keeps growing, each time by more than the
        // longest delay: 100001 in the first iteration, then 200002, while the clocks set at
        // 100001 are due by 200001.
        t += 100001.0;
        atom a;
        atom_setfloat(&a, t);
        object_method_typed(x, gensym("float"), 1, &a, nullptr);
        ran = g_fired;
    }
    if (ran != kClocks) state.SkipWithError("not every clock ran");
    state.counters["events"] = double(ran);
    for (struct clock *c : clocks) object_free(c);
    object_free(x);
}
BENCHMARK(BM_PassSetclockTenThousandClocks)->Unit(benchmark::kMillisecond);

void BM_SchedulerTenThousandClocks(benchmark::State &state) {
    kiv::scheduler_init();
    scheduler *s = scheduler_new();
    kiv::scheduler_setlogicaltimeonly(s, true);
    scheduler_settime(s, 1000.0);
    scheduler *previous = scheduler_set(s);
    std::vector<double> delays = random_delays();
    std::vector<struct clock *> clocks;
    for (int i = 0; i < kClocks; i++) clocks.push_back(clock_new_withscheduler(nullptr, kiv::as_method(&count), s));
    long ran = 0;
    for (auto _ : state) {
        g_fired = 0;
        for (int i = 0; i < kClocks; i++) clock_fdelay(clocks[size_t(i)], delays[size_t(i)]);
        // Starting from 1000, the first end is 101001, and the latest clock is due by 101000. The
        // loop runs again as long as a pass leaves a clock due by end.
        double end = s->time.load() + 100001.0, due = 0;
        while (kiv::scheduler_nextdue(s, &due) == 0 && due <= end) scheduler_run(s, end);
        scheduler_run(s, end);
        ran = g_fired;
    }
    if (ran != kClocks) state.SkipWithError("not every clock ran");
    state.counters["events"] = double(ran);
    for (struct clock *c : clocks) object_free(c);
    // The earlier scheduler becomes current again before s is freed; null stands for the main one.
    scheduler_set(previous == kiv::main_scheduler() ? nullptr : previous);
    object_free(s);
}
BENCHMARK(BM_SchedulerTenThousandClocks)->Unit(benchmark::kMillisecond);

}  // namespace
