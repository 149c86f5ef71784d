// Benchmarks of time keepers against plain kernel clocks on the same
// hand-driven scheduler: 10,000 events set in random tick order and run to
// the end, and one seek moving 10,000 pending events against setting 10,000
// pending kernel clocks again at moved times. The counter "events" checks
// that every event ran (or was moved).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "platform/itm_internal.h"

namespace {

// Measures setting, running and moving events on a scheduler driven by hand, so nothing waits for
// real time. The keeper benchmarks work in ticks and their kernel clock partners in milliseconds;
// the same seed gives both the same ticks, and dividing by 0.96 turns 480 ticks into 500 ms. The
// first pair counts callbacks in g_fired, reset in each round, and the second counts what is still
// pending at the end. Events and clocks are created once, then set or moved again in the loop.
constexpr int kEvents = 10000;
long g_fired = 0;

void count(void *) { g_fired++; }

// A scheduler of its own, current on this thread, whose time moves only by
// run_to. Its time starts well above 0.
struct DrivenScheduler {
    DrivenScheduler() {
        kiv::scheduler_init();
        s = scheduler_new();
        kiv::scheduler_setlogicaltimeonly(s, true);
        scheduler_settime(s, 1000.0);
        previous = scheduler_set(s);
    }
    ~DrivenScheduler() {
        // The main scheduler is restored by passing null, and this one is freed only when it is no
        // longer current.
        scheduler_set(previous == kiv::main_scheduler() ? nullptr : previous);
        object_free(s);
    }
    void run_to(double t) {
        // Stops at each due time in turn, so that events run at their own times. From 1000 with
        // clocks due at 1200 and 1500, run_to(1400) runs the first at 1200, ends at 1400 and
        // leaves the second pending.
        double due = 0.0;
        while (kiv::scheduler_nextdue(s, &due) == 0 && due <= t) scheduler_run(s, due);
        scheduler_run(s, t);
    }
    double now() const { return s->time.load(); }
    scheduler *s;
    scheduler *previous;
};

std::vector<double> random_ticks(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(1.0, 480.0 * 400);  // 400 beats
    std::vector<double> v(kEvents);
    for (double &t : v) t = d(gen);
    return v;
}

itm *new_keeper(scheduler *s) {
    itm_initclass();
    static int n = 0;
    // Each keeper gets a new name (bench1, bench2), so no two share one. The reference taken is
    // given back by itm_dereference.
    itm *x = itm_new(gensym(("bench" + std::to_string(++n)).c_str()), s, nullptr);
    itm_reference(x);
    return x;
}

void BM_KeeperTenThousandEventsSetAndRun(benchmark::State &state) {
    DrivenScheduler d;
    itm *x = new_keeper(d.s);
    std::vector<double> ticks = random_ticks(1);
    std::vector<itmclock *> events;
    for (int i = 0; i < kEvents; i++) events.push_back(itmclock_new(nullptr, nullptr, kiv::as_method(&count), 0, 0));
    long ran = 0;
    for (auto _ : state) {
        // The round before left the keeper past the last tick; back at 0, all the events lie ahead
        // of it again.
        itm_seek(x, itm_getticks(x), 0, 0);
        itm_resume(x);
        g_fired = 0;
        for (int i = 0; i < kEvents; i++) itmclock_set(events[size_t(i)], x, nullptr, ticks[size_t(i)]);
        // The latest possible tick, 192,000, falls 192,000 / 0.96 = 200,000 ms from now; 10 ms
        // more makes sure it is reached.
        d.run_to(d.now() + 480.0 * 400 / 0.96 + 10);
        itm_pause(x);
        ran = g_fired;
    }
    if (ran != kEvents) state.SkipWithError("not every event ran");
    state.counters["events"] = double(ran);
    for (itmclock *e : events) object_free(e);
    itm_dereference(x);
}
BENCHMARK(BM_KeeperTenThousandEventsSetAndRun)->Unit(benchmark::kMillisecond);

void BM_KernelClocksTenThousandSetAndRun(benchmark::State &state) {
    DrivenScheduler d;
    std::vector<double> ticks = random_ticks(1);
    std::vector<struct clock *> clocks;
    for (int i = 0; i < kEvents; i++) clocks.push_back(clock_new_withscheduler(nullptr, kiv::as_method(&count), d.s));
    long ran = 0;
    for (auto _ : state) {
        g_fired = 0;
        // Taken anew in each round, as the scheduler's time has moved on by 200,010 ms since the
        // last.
        double base = d.now();
        for (int i = 0; i < kEvents; i++) clock_fset(clocks[size_t(i)], base + ticks[size_t(i)] / 0.96);
        d.run_to(base + 480.0 * 400 / 0.96 + 10);
        ran = g_fired;
    }
    if (ran != kEvents) state.SkipWithError("not every clock ran");
    state.counters["events"] = double(ran);
    for (struct clock *c : clocks) object_free(c);
}
BENCHMARK(BM_KernelClocksTenThousandSetAndRun)->Unit(benchmark::kMillisecond);

void BM_KeeperSeekMovingTenThousandEvents(benchmark::State &state) {
    DrivenScheduler d;
    itm *x = new_keeper(d.s);
    std::vector<double> ticks = random_ticks(2);
    std::vector<itmclock *> events;
    for (int i = 0; i < kEvents; i++) {
        events.push_back(itmclock_new(nullptr, nullptr, kiv::as_method(&count), 0, 0));
        itmclock_set(events.back(), x, nullptr, ticks[size_t(i)]);
    }
    itm_resume(x);
    bool forward = true;
    for (auto _ : state) {
        double p = itm_getticks(x);
        // 960 ticks are 1000 ms. Going forward and back by turns keeps the position from drifting
        // over many rounds.
        itm_seek(x, p, forward ? p + 960 : p - 960, 0);
        forward = !forward;
    }
    state.counters["events"] = double(x->regular->size());
    if (x->regular->size() != size_t(kEvents)) state.SkipWithError("events were lost");
    itm_pause(x);
    for (itmclock *e : events) object_free(e);
    itm_dereference(x);
}
BENCHMARK(BM_KeeperSeekMovingTenThousandEvents)->Unit(benchmark::kMillisecond);

void BM_KernelClocksSettingTenThousandAgain(benchmark::State &state) {
    DrivenScheduler d;
    std::vector<double> ticks = random_ticks(2);
    std::vector<struct clock *> clocks;
    // So far ahead that a shift of 1000 ms cannot bring a clock into the past.
    double base = d.now() + 1e6;
    for (int i = 0; i < kEvents; i++) {
        clocks.push_back(clock_new_withscheduler(nullptr, kiv::as_method(&count), d.s));
        clock_fset(clocks.back(), base + ticks[size_t(i)] / 0.96);
    }
    bool forward = true;
    for (auto _ : state) {
        // A seek 960 ticks forward brings events 960 / 0.96 = 1000 ms nearer, so the matching
        // shift is negative; the next round undoes it.
        double shift = forward ? -1000.0 : 1000.0;
        for (struct clock *c : clocks) clock_fset(c, c->due + shift);
        forward = !forward;
    }
    long pending = 0;
    for (struct clock *c = d.s->clocks; c; c = c->next) pending++;
    state.counters["events"] = double(pending);
    if (pending != kEvents) state.SkipWithError("clocks were lost");
    for (struct clock *c : clocks) object_free(c);
}
BENCHMARK(BM_KernelClocksSettingTenThousandAgain)->Unit(benchmark::kMillisecond);

}  // namespace
