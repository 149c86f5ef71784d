// Tests of the kernel's time and the periodic timer: setting the time, ticks
// driven by hand (when they wake the main thread, overdrive passes on the
// timer thread, ticks of a stopped timer), the interval, the interrupt-level
// mark, and one bounded run of the real timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/kiv.h"
#include "kiv/scheduler.h"
#include "os/os.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::as_method;

struct Count {
    std::atomic<int> fired{0};
    std::atomic<bool> isr{false};
    std::atomic<bool> main_thread{false};
};

void count_tick(Count *c) {
    c->isr = isr() != 0;
    c->main_thread = systhread_ismainthread() != 0;
    c->fired.fetch_add(1);
}

class TimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::scheduler_init();
        kiv::sched_init();
    }
    void SetUp() override {
        timer_was_running_ = kiv::systimer_running();
        kiv::systimer_stop();
        interval_ = kiv::systimer_getinterval();
        kiv::test::fresh_epoch();
    }
    void TearDown() override {
        kiv::systimer_stop();
        kiv::sched_set_overdrive(false);
        if (interval_ > 0) kiv::systimer_setinterval(interval_);
        if (timer_was_running_) kiv::systimer_start();
    }
    // One tick of the current timer generation, as the timer thread runs it.
    // Ticks compute their targets as the timer's offset plus the kernel time,
    // so tests read the poll target after a tick before setting clocks by it.
    static void tick() { kiv::systimer_tick(kiv::systimer_generation()); }

    bool timer_was_running_ = false;
    double interval_ = 0;
};

TEST_F(TimerTest, SettingTheTimeMovesTheBaseAndTimeGoesOnFromThere) {
    kiv::test::ManualTime time;
    double before = systimer_gettime();
    kiv::systimer_settime(5000);
    EXPECT_DOUBLE_EQ(systimer_gettime(), 5000);
    EXPECT_DOUBLE_EQ(kiv::systimer_polltarget(), 5000);
    time.advance(3.5);
    EXPECT_DOUBLE_EQ(systimer_gettime(), 5003.5);
    kiv::systimer_settime(before);
}

TEST_F(TimerTest, RealTimeAdvances) {
    double a = systimer_gettime();
    kiv::os::sleep_ms(2);
    EXPECT_GT(systimer_gettime(), a);
}

// In normal mode a tick wakes the main thread only once a clock is due.
TEST_F(TimerTest, TicksWakeTheMainThreadOnlyWhenAClockIsDue) {
    kiv::test::ManualTime time;
    kiv::test::MainDouble main_thread;
    for (int i = 0; i < 5; i++) {
        time.advance(1);
        tick();
    }
    EXPECT_EQ(main_thread.scheduler_wakes(), 0);

    double now = kiv::systimer_polltarget();
    Count count;
    struct clock *c = clock_new(&count, as_method(&count_tick));
    clock_fset(c, now + 3);
    for (int i = 1; i <= 3; i++) {
        time.advance(1);
        tick();
        EXPECT_EQ(main_thread.scheduler_wakes(), i == 3 ? 1 : 0) << "tick " << i;
    }
    EXPECT_DOUBLE_EQ(kiv::systimer_polltarget(), now + 3);
    // The main thread's service runs the pass towards the poll target.
    EXPECT_EQ(main_thread.pump(), 1);
    EXPECT_EQ(count.fired.load(), 1);
    EXPECT_TRUE(count.main_thread.load());
    EXPECT_FALSE(count.isr.load());
    object_free(c);
}

TEST_F(TimerTest, WaitingMidiInputWakesTheMainThread) {
    const kiv::MidiSeams saved = kiv::midi_seams();
    kiv::midi_seams().input_pending = [] { return true; };
    kiv::test::MainDouble main_thread;
    tick();
    kiv::midi_seams() = saved;
    EXPECT_EQ(main_thread.scheduler_wakes(), 1);
}

TEST_F(TimerTest, ATickOfAStoppedTimerIsIgnored) {
    kiv::test::ManualTime time;
    kiv::test::MainDouble main_thread;
    tick();  // the poll target as the ticks compute it
    main_thread.reset_counts();
    double target = kiv::systimer_polltarget();
    Count count;
    struct clock *c = clock_new(&count, as_method(&count_tick));
    clock_fset(c, target - 1);  // due
    time.advance(1);
    kiv::systimer_tick(kiv::systimer_generation() - 1);
    EXPECT_DOUBLE_EQ(kiv::systimer_polltarget(), target);
    EXPECT_EQ(main_thread.scheduler_wakes(), 0);
    tick();
    EXPECT_EQ(main_thread.scheduler_wakes(), 1);
    object_free(c);
}

// In overdrive the tick runs the pass itself and marks its thread.
TEST_F(TimerTest, InOverdriveTheTimerThreadRunsThePassAndIsAtInterruptLevel) {
    kiv::test::ManualTime time;
    kiv::test::MainDouble main_thread;
    tick();  // the poll target as the ticks compute it
    main_thread.reset_counts();
    Count count;
    struct clock *c = clock_new(&count, as_method(&count_tick));
    clock_fset(c, kiv::systimer_polltarget() + 1);
    kiv::sched_set_overdrive(true);
    bool isr_before = true, isr_after = false;
    std::thread timer_thread([&] {
        isr_before = isr() != 0;
        time.advance(1);
        tick();
        isr_after = isr() != 0;
    });
    timer_thread.join();
    kiv::sched_set_overdrive(false);
    EXPECT_FALSE(isr_before);
    EXPECT_TRUE(isr_after);
    EXPECT_EQ(count.fired.load(), 1);
    EXPECT_TRUE(count.isr.load());
    EXPECT_EQ(main_thread.scheduler_wakes(), 0);
    EXPECT_EQ(isr(), 0);  // the main thread is never marked
    // The main thread's service leaves the passes to the timer in overdrive.
    clock_fset(c, kiv::systimer_polltarget());
    kiv::sched_set_overdrive(true);
    main_thread.pump_scheduler();
    kiv::sched_set_overdrive(false);
    EXPECT_EQ(count.fired.load(), 1);
    main_thread.pump_scheduler();
    EXPECT_EQ(count.fired.load(), 2);
    object_free(c);
}

struct Logical {
    int fired = 0;
    double at = 0;  // logical time of the last firing
    double again = 0;  // when not 0, the tick sets its clock again this much later
    struct clock *self = nullptr;
};

void logical_tick(Logical *l) {
    l->fired++;
    clock_getftime(&l->at);
    if (l->again > 0) clock_fdelay(l->self, l->again);
}

// A clock due between two periodic ticks asks the timer for a tick at its
// due time; that tick runs it (through the main thread, or itself in
// overdrive) at its exact logical time, and the tick's target is the due time
// rather than the next period's. A clock that sets itself again from its tick
// asks for the next instant in turn.
TEST_F(TimerTest, AClockDueBetweenTwoTicksFiresAtItsTime) {
    for (bool overdrive : {false, true}) {
        // A tick as the timer thread runs it; in overdrive the pass runs there.
        auto timer_tick = [overdrive] {
            if (overdrive) {
                std::thread([] { tick(); }).join();
            } else {
                tick();
            }
        };
        SCOPED_TRACE(overdrive ? "overdrive" : "main thread");
        kiv::test::ManualTime time;
        kiv::test::MainDouble main_thread;
        tick();  // the poll target as the ticks compute it
        main_thread.reset_counts();
        const double t0 = kiv::systimer_polltarget();
        Logical l;
        l.again = 1.25;
        l.self = clock_new(&l, as_method(&logical_tick));
        clock_fset(l.self, t0 + 0.375);
        double wake = 0;
        ASSERT_TRUE(kiv::systimer_wake_request(&wake));
        EXPECT_DOUBLE_EQ(wake, t0 + 0.375);
        kiv::sched_set_overdrive(overdrive);

        time.advance(0.375);
        timer_tick();
        if (!overdrive) {
            EXPECT_EQ(main_thread.scheduler_wakes(), 1);
            main_thread.pump_scheduler();
        }
        EXPECT_EQ(l.fired, 1);
        EXPECT_DOUBLE_EQ(l.at, t0 + 0.375);
        EXPECT_DOUBLE_EQ(kiv::systimer_polltarget(), t0 + 0.375);
        // The tick used the request up; the clock's next firing asked anew.
        ASSERT_TRUE(kiv::systimer_wake_request(&wake));
        EXPECT_DOUBLE_EQ(wake, t0 + 1.625);

        // The periodic tick in between runs nothing.
        time.advance(0.625);
        timer_tick();
        if (!overdrive) main_thread.pump_scheduler();
        EXPECT_EQ(l.fired, 1);
        time.advance(0.625);
        timer_tick();
        if (!overdrive) main_thread.pump_scheduler();
        EXPECT_EQ(l.fired, 2);
        EXPECT_DOUBLE_EQ(l.at, t0 + 1.625);

        kiv::sched_set_overdrive(false);
        object_free(l.self);
    }
}

// The earliest request counts: a clock first in the list moves it earlier, a
// later one leaves it; a tick that reaches it uses it up.
TEST_F(TimerTest, TheEarliestDueClockDecidesTheExtraTick) {
    kiv::test::ManualTime time;
    kiv::test::MainDouble main_thread;
    tick();
    const double t0 = kiv::systimer_polltarget();
    Logical a, b;
    a.self = clock_new(&a, as_method(&logical_tick));
    b.self = clock_new(&b, as_method(&logical_tick));
    struct Step {
        Logical *l;
        double at;
        double request;
    } steps[] = {{&a, 0.75, 0.75}, {&b, 0.875, 0.75}, {&b, 0.25, 0.25}, {&a, 0.5, 0.25}};
    for (const Step &s : steps) {
        clock_fset(s.l->self, t0 + s.at);
        double wake = 0;
        ASSERT_TRUE(kiv::systimer_wake_request(&wake));
        EXPECT_DOUBLE_EQ(wake, t0 + s.request) << s.at;
    }
    time.advance(0.25);
    tick();
    main_thread.pump_scheduler();
    EXPECT_EQ(b.fired, 1);
    EXPECT_EQ(a.fired, 0);
    // The pass asked for the clock now first.
    double wake = 0;
    ASSERT_TRUE(kiv::systimer_wake_request(&wake));
    EXPECT_DOUBLE_EQ(wake, t0 + 0.5);
    clock_unset(a.self);
    time.advance(0.5);
    tick();  // the request stays until a tick reaches it, with nothing to run then
    EXPECT_FALSE(kiv::systimer_wake_request(nullptr));
    EXPECT_EQ(a.fired, 0);
    object_free(a.self);
    object_free(b.self);
}

// The platform timer runs its callback at a requested instant long before its
// next periodic deadline, once per request.
TEST_F(TimerTest, APlatformTimerWakesAtARequestedInstant) {
    static std::atomic<int> calls{0};
    calls = 0;
    uint32_t id = kiv::os::timer_start(60000, [](uint64_t) { calls.fetch_add(1); }, 0);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(kiv::os::timer_wake_at(id, kiv::os::time_ns() + 2'000'000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.load(), 1);
    // An instant already past runs the callback at once.
    EXPECT_TRUE(kiv::os::timer_wake_at(id, kiv::os::time_ns() - 1'000'000));
    while (calls.load() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_TRUE(kiv::os::timer_kill(id));
    EXPECT_FALSE(kiv::os::timer_wake_at(id, kiv::os::time_ns()));
}

// An idle platform timer skips its periodic deadlines and runs only at the
// instants asked for; leaving idle brings the periodic ticks back.
TEST_F(TimerTest, AnIdlePlatformTimerRunsOnlyWhenAsked) {
    using namespace std::chrono;
    static std::atomic<int> calls{0};
    calls = 0;
    uint32_t id = kiv::os::timer_start(1, [](uint64_t) { calls.fetch_add(1); }, 0);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(kiv::os::timer_set_idle(id, true));
    std::this_thread::sleep_for(milliseconds(20));  // a periodic tick already under way ends
    const int before = calls.load();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LE(calls.load() - before, 1) << "an idle timer ticked periodically";
    const int asked = calls.load();
    EXPECT_TRUE(kiv::os::timer_wake_at(id, kiv::os::time_ns() + 5'000'000));
    const auto deadline = steady_clock::now() + seconds(5);
    while (calls.load() == asked && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(calls.load(), asked + 1);
    EXPECT_TRUE(kiv::os::timer_set_idle(id, false));
    while (calls.load() < asked + 20 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_GE(calls.load(), asked + 20) << "the periodic ticks did not come back";
    EXPECT_TRUE(kiv::os::timer_kill(id));
    EXPECT_FALSE(kiv::os::timer_set_idle(id, true));
}

// The poll target once the system timer's first tick after `before` was read
// has come (that tick finds nothing due and puts the timer to sleep). The
// wait is polled: on a loaded machine the first tick may come late.
double after_first_tick(double before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kiv::systimer_polltarget() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kiv::systimer_polltarget();
}

// With no clock pending the system timer sleeps: its poll target (moved by
// every tick) stays put, and a clock set then still fires at its time.
TEST_F(TimerTest, TheSystemTimerSleepsUntilAClockIsDue) {
    using namespace std::chrono;
    kiv::test::MainDouble main_thread;
    kiv::systimer_setinterval(1.0);
    const double before = kiv::systimer_polltarget();
    kiv::systimer_start();
    ASSERT_TRUE(kiv::systimer_running());
    // The timer's axis: its poll targets are this offset plus the kernel time.
    const double offset = kiv::systimer_polltarget() - systimer_gettime();
    const double idle = after_first_tick(before);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_LT(kiv::systimer_polltarget() - idle, 1.0) << "the timer ticked with nothing to do";
    Count count;
    struct clock *c = clock_new(&count, as_method(&count_tick));
    const double set_at = systimer_gettime();
    clock_fset(c, offset + set_at + 40);
    const auto deadline = steady_clock::now() + seconds(5);
    while (count.fired.load() == 0 && steady_clock::now() < deadline)
        if (main_thread.wait_for_scheduler_wake(50)) main_thread.pump();
    EXPECT_EQ(count.fired.load(), 1);
    EXPECT_LT(systimer_gettime() - set_at, 200.0) << "the clock fired late";
    kiv::systimer_stop();
    object_free(c);
}

TEST_F(TimerTest, TheIntervalIsAtLeastOneMillisecond) {
    struct Case {
        double set, stored;
    } cases[] = {{0.5, 1.0}, {0.0, 1.0}, {-3, 1.0}, {1.0, 1.0}, {10.0, 10.0}, {2.7, 2.7}};
    for (const Case &c : cases) {
        kiv::systimer_setinterval(c.set);
        EXPECT_DOUBLE_EQ(kiv::systimer_getinterval(), c.stored) << c.set;
    }
}

TEST_F(TimerTest, TheInterruptLevelMarkAndItsOldSetters) {
    EXPECT_EQ(isr(), 0);
    long fresh = -1, istimer = -1;
    std::thread t([&] {
        fresh = isr();
        istimer = systhread_istimerthread();
    });
    t.join();
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(istimer, 0);
    kiv::test::clear_posts();
    EXPECT_EQ(isr_set(1), 0);
    EXPECT_EQ(inisr_set(1), 0);
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "isr_set: not supported!"));
    EXPECT_TRUE(kiv::test::has_post(posts, "inisr_set: not supported!"));
    EXPECT_EQ(isr(), 0);
}

// The real timer thread, for a short bounded time: it starts, re-arms at a
// changed interval, wakes the main thread for a due clock, runs clocks
// itself in overdrive, and stops when asked.
// The main thread's service, woken ahead of a clock by the real timer, sleeps
// the rest to the clock's due time; far ahead, or on a time source set by
// hand, it does not sleep.
TEST_F(TimerTest, TheMainThreadSleepsToAClockDueWithinTheLead) {
    {
        kiv::test::ManualTime time;
        tick();
        double target = -1;
        EXPECT_FALSE(kiv::systimer_sleep_to(kiv::systimer_polltarget() + 0.1, &target));
        EXPECT_EQ(target, -1);
    }
    kiv::systimer_setinterval(1.0);
    kiv::systimer_start();
    ASSERT_TRUE(kiv::systimer_running());
    double target = -1;
    const double now = kiv::systimer_polltarget();
    EXPECT_FALSE(kiv::systimer_sleep_to(now + 1000.0, &target));
    EXPECT_EQ(target, -1);
    EXPECT_FALSE(kiv::systimer_sleep_to(now + 1.0, nullptr));
    for (double ahead : {0.1, 0.0, -5.0}) {
        SCOPED_TRACE(ahead);
        const double before = kiv::systimer_polltarget();
        const double due = before + ahead;
        ASSERT_TRUE(kiv::systimer_sleep_to(due, &target));
        EXPECT_GE(target, due);
        EXPECT_GE(target, before);
        EXPECT_GE(kiv::systimer_polltarget(), target);
    }
    kiv::systimer_stop();
}

TEST_F(TimerTest, TheRealTimerDrivesTheMainScheduler) {
    using namespace std::chrono;
    kiv::test::MainDouble main_thread;
    kiv::systimer_setinterval(1.0);
    kiv::systimer_start();
    ASSERT_TRUE(kiv::systimer_running());
    EXPECT_DOUBLE_EQ(kiv::systimer_interval_in_use(), 1.0);
    EXPECT_NE(gensym("systimer_notifystartiovector")->thing, nullptr);
    const auto deadline = steady_clock::now() + seconds(5);

    // Normal mode: the main thread is woken and runs the pass.
    Count count;
    struct clock *c = clock_new(&count, as_method(&count_tick));
    clock_fset(c, kiv::systimer_polltarget() + 5);
    while (count.fired.load() == 0 && steady_clock::now() < deadline) {
        if (main_thread.wait_for_scheduler_wake(50)) main_thread.pump();
    }
    EXPECT_EQ(count.fired.load(), 1);
    EXPECT_TRUE(count.main_thread.load());

    // A changed interval takes effect at the next tick.
    kiv::systimer_setinterval(10.0);
    while (kiv::systimer_interval_in_use() != 10.0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_DOUBLE_EQ(kiv::systimer_interval_in_use(), 10.0);

    // Overdrive: the timer thread runs the clock.
    kiv::sched_set_overdrive(true);
    clock_fset(c, kiv::systimer_polltarget() + 5);
    while (count.fired.load() < 2 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    kiv::sched_set_overdrive(false);
    EXPECT_EQ(count.fired.load(), 2);
    EXPECT_FALSE(count.main_thread.load());
    EXPECT_TRUE(count.isr.load());

    kiv::systimer_stop();
    EXPECT_FALSE(kiv::systimer_running());
    EXPECT_DOUBLE_EQ(kiv::systimer_interval_in_use(), 0.0);
    double target = kiv::systimer_polltarget();
    std::this_thread::sleep_for(milliseconds(15));
    EXPECT_DOUBLE_EQ(kiv::systimer_polltarget(), target);  // no tick after the stop
    object_free(c);
}

// With an audio engine holding the scheduler, overdrive hands the time to the
// engine: switching it on stops the timer and saves the time; switching it off
// goes on from the engine's time and starts the timer again. Without the
// engine, overdrive leaves the timer alone.
TEST_F(TimerTest, OverdriveUnderTakeoverStopsTheTimerAndGoesOnFromTheEnginesTime) {
    kiv::test::ManualTime time;
    takeover_record *t = kiv::sched_takeover_record();
    kiv::systimer_start();
    kiv::sched_set_overdrive(true);
    EXPECT_TRUE(kiv::systimer_running()) << "no engine: the timer keeps running";
    kiv::sched_set_overdrive(false);
    t->set_takeover(1);
    ASSERT_TRUE(kiv::sched_takeover());
    kiv::systimer_settime(1000);
    kiv::sched_set_overdrive(true);
    EXPECT_FALSE(kiv::systimer_running());
    EXPECT_DOUBLE_EQ(t->time, 1000) << "the time is saved";
    kiv::sched_set_overdrive(true);
    EXPECT_FALSE(kiv::systimer_running()) << "an unchanged state does nothing";
    t->time = 4000;  // the engine's clock moved on
    kiv::sched_set_overdrive(false);
    EXPECT_TRUE(kiv::systimer_running());
    EXPECT_NEAR(systimer_gettime(), 4000, 1);
    t->set_takeover(0);
    EXPECT_FALSE(kiv::sched_takeover());
}

}  // namespace

// MIDI input ports do not keep the timer ticking: it sleeps while nothing is
// due, and input that arrives asks for a tick at once, which hands it to the
// main thread.
TEST_F(TimerTest, OpenMidiInputLetsTheTimerSleepAndInputWakesIt) {
    using namespace std::chrono;
    const kiv::MidiSeams saved = kiv::midi_seams();
    static std::atomic<bool> pending{false};
    pending = false;
    kiv::MidiSeams &m = kiv::midi_seams();
    m.has_input_ports = [] { return true; };
    m.input_pending = [] { return pending.load(); };
    kiv::test::MainDouble main_thread;
    kiv::systimer_setinterval(1.0);
    const double before = kiv::systimer_polltarget();
    kiv::systimer_start();
    ASSERT_TRUE(kiv::systimer_running());
    const double idle = after_first_tick(before);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_LT(kiv::systimer_polltarget() - idle, 1.0) << "open input ports kept the timer ticking";
    while (main_thread.wait_for_scheduler_wake(0)) main_thread.pump();
    pending = true;
    const auto asked = steady_clock::now();
    kiv::systimer_wake_now();
    EXPECT_TRUE(main_thread.wait_for_scheduler_wake(1000)) << "the input did not reach the main thread";
    const double waited = duration<double, std::milli>(steady_clock::now() - asked).count();
    EXPECT_LT(waited, 500.0) << "the input waited for the timer's safety tick";
    kiv::systimer_stop();
    kiv::midi_seams() = saved;
}
