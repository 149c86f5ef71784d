// Tests of schedulers: the main pass (throttle, slop, order, MIDI packets),
// the global critical section as the main run lock, independent schedulers
// run by their own thread, chaining, the estimate, the user break, suspend
// and resume, takeover by an audio engine thread, the hook symbols, and the
// removal of pending clocks when their object or scheduler is freed.
#include "kernel/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "kiv/scheduler.h"
#include "os/os.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::ManualTime;

// ---- what ticks saw ------------------------------------------------------------------

struct Fired {
    int id;
    double logical;      // clock_getftime inside the tick
    double sched_time;   // scheduler_gettime of the current scheduler
    scheduler *current;  // scheduler_get
    bool isr;
    bool inpoll;
    std::thread::id thread;
};

// Ticks run on whichever thread runs the pass: the test thread, a thread with its own scheduler or
// the engine thread. The list is therefore only touched under this lock.
std::mutex g_fired_lock;
std::vector<Fired> g_fired;

// This has no object_header, so to the kernel a clock owner of this kind is just a pointer. Clocks
// made on it have to be freed by hand, which the Clocks helper does.
struct Owner {
    int id;
};

// The readings are taken inside the tick because the logical time, the current scheduler and the
// poll flag are tested as a clock function sees them. The lock is taken only after they are
// complete, so no kernel call is made while it is held.
void record_tick(Owner *o) {
    Fired f{};
    f.id = o->id;
    f.logical = clock_getftime(nullptr);
    scheduler_gettime(scheduler_get(), &f.sched_time);
    f.current = scheduler_get();
    f.isr = isr() != 0;
    f.inpoll = sched_isinpoll() != 0;
    f.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(g_fired_lock);
    g_fired.push_back(f);
}

// Swapping hands over the list and empties it in one step, so a result holds only what fired since
// the previous call. Tests also call it without using the result, to throw away earlier firings.
std::vector<Fired> take_fired() {
    std::lock_guard<std::mutex> hold(g_fired_lock);
    std::vector<Fired> out;
    out.swap(g_fired);
    return out;
}

std::vector<int> fired_ids(const std::vector<Fired> &fired) {
    std::vector<int> ids;
    for (const Fired &f : fired) ids.push_back(f.id);
    return ids;
}

// Clocks whose owners are plain records, freed with the fixture.
struct Clocks {
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<struct clock *> clocks;
    // The owner record sits behind a unique_ptr so that its address, which the clock keeps, stays
    // the same when the vector grows. A null scheduler gives a clock of the main scheduler. The
    // returned clock still belongs to this helper, which frees it.
    struct clock *make(int id, scheduler *s = nullptr) {
        owners.push_back(std::make_unique<Owner>(Owner{id}));
        struct clock *c = clock_new_withscheduler(owners.back().get(), as_method(&record_tick), s);
        clocks.push_back(c);
        return c;
    }
    // Tests that make their own scheduler call this before freeing it, since the destructor would
    // only free the clocks at the end of the scope. The list is emptied, so the destructor's
    // second call frees nothing twice. The owner records stay until the helper itself goes.
    void clear() {
        for (struct clock *c : clocks) object_free(c);
        clocks.clear();
    }
    ~Clocks() { clear(); }
};

// A small object class whose instances keep a per-object store.
struct Thing {
    object_header header;
    int64_t value;
};

// The class is made on first use and kept for the whole run. It is not registered under a name, so
// instances come only from make_thing.
class_record *thing_class() {
    static class_record *c =
        class_new("schedtest_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    return c;
}

void *make_thing() { return object_alloc(thing_class()); }

class SchedulerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::scheduler_init();
        kiv::sched_init();
    }

    // The timer is stopped before manual time is installed, so passes on the main scheduler happen
    // only when a test asks for one. Throttle and slop are global, so they are set here to the 40
    // and 25 that the tests count on. Firings and posts left from earlier work are thrown away
    // last.
    void SetUp() override {
        timer_was_running_ = kiv::systimer_running();
        kiv::systimer_stop();
        time_ = std::make_unique<ManualTime>();
        sched_setpollthrottle(40, nullptr);
        kiv::sched_setslop(25.0, nullptr);
        epoch_ = kiv::test::fresh_epoch();
        take_fired();
        kiv::test::clear_posts();
    }

    // The manual time is removed before the timer starts again, so the timer never runs against a
    // test's clock. It is started only if it was running before SetUp, which leaves the process as
    // the test found it.
    void TearDown() override {
        sched_setpollthrottle(40, nullptr);
        kiv::sched_setslop(25.0, nullptr);
        take_fired();
        time_.reset();
        if (timer_was_running_) kiv::systimer_start();
    }

    // A pass runs on the calling thread and is over when this returns, so a test can read the
    // firings straight away. Times are given as epoch_ plus an offset because the main scheduler
    // outlives the tests and its time carries on from one to the next.
    void pass(double target) { kiv::sched_poll(true, &target); }

    scheduler *main() { return kiv::main_scheduler(); }

    double epoch_ = 0.0;
    bool timer_was_running_ = false;
    std::unique_ptr<ManualTime> time_;
};

// ---- the main pass --------------------------------------------------------------------

TEST_F(SchedulerTest, APassRunsAtMostThePollThrottleAndTheRestWaitForTheNextPass) {
    Clocks k;
    // All 50 clocks share one due time, so only the throttle of 40 can split them: ids 0 to 39
    // fire in the first pass and 40 to 49 in the second, though both passes have the same target.
    // The third pass shows that no clock fires twice.
    for (int i = 0; i < 50; i++) clock_fset(k.make(i), epoch_ + 10);
    pass(epoch_ + 10);
    auto first = take_fired();
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first.front().id, 0);
    EXPECT_EQ(first.back().id, 39);
    pass(epoch_ + 10);
    auto second = take_fired();
    ASSERT_EQ(second.size(), 10u);
    EXPECT_EQ(second.front().id, 40);
    EXPECT_EQ(second.back().id, 49);
    pass(epoch_ + 10);
    EXPECT_TRUE(take_fired().empty());
}

TEST_F(SchedulerTest, PollThrottleMinusOneKeepsTheValueAndAZeroThrottleRunsNothing) {
    int old = 0;
    // The return value is the throttle now in force and the out parameter is the one before the
    // call. Passing -1 therefore gives 40 for both, while passing 0 returns 0 and reports 40 as
    // the old value.
    EXPECT_EQ(sched_setpollthrottle(-1, &old), 40);
    EXPECT_EQ(old, 40);
    EXPECT_EQ(sched_setpollthrottle(0, &old), 0);
    EXPECT_EQ(old, 40);
    Clocks k;
    clock_fset(k.make(1), epoch_ + 1);
    pass(epoch_ + 1);
    EXPECT_TRUE(take_fired().empty());
    // The clock held back by the zero throttle is still pending, so raising the throttle and
    // repeating the same target is enough to fire it.
    sched_setpollthrottle(40, nullptr);
    pass(epoch_ + 1);
    EXPECT_EQ(take_fired().size(), 1u);
}

// A clock less than the slop late runs at its own time, a later one at the target.
TEST_F(SchedulerTest, LatenessAgainstTheSlopChoosesTheLogicalTime) {
    // With the slop at 25, a clock due at base + 100 in a pass to base + 110 runs at base + 100,
    // but in a pass to base + 130 it runs at base + 130. The rows 24.9 and 25.0 pin the edge:
    // lateness equal to the slop already counts as too late.
    struct Case {
        double late;
        bool own_time;
    } cases[] = {{0.0, true}, {10.0, true}, {24.9, true}, {25.0, false}, {30.0, false}};
    for (const Case &c : cases) {
        // The previous case has moved the main scheduler's time to its own target, so each case
        // starts from a fresh base.
        double base = kiv::test::fresh_epoch();
        take_fired();
        Clocks k;
        clock_fset(k.make(1), base + 100);
        pass(base + 100 + c.late);
        auto fired = take_fired();
        ASSERT_EQ(fired.size(), 1u) << "late " << c.late;
        double expected = c.own_time ? base + 100 : base + 100 + c.late;
        EXPECT_DOUBLE_EQ(fired[0].logical, expected) << "late " << c.late;
        EXPECT_DOUBLE_EQ(fired[0].sched_time, expected) << "late " << c.late;
        EXPECT_TRUE(fired[0].inpoll);
        // After the pass the logical time is the target.
        EXPECT_DOUBLE_EQ(main()->time.load(), base + 100 + c.late);
    }
}

TEST_F(SchedulerTest, ClocksSetForTheSameTimeFireInTheOrderTheyWereSet) {
    Clocks k;
    struct clock *a = k.make(1), *b = k.make(2), *c = k.make(3);
    clock_fset(a, epoch_ + 5);
    clock_fset(b, epoch_ + 5);
    clock_fset(c, epoch_ + 5);
    // These two are set after the others yet fire first and last, which shows that the list is
    // ordered by time and that the order of setting decides only between equal times.
    clock_fset(k.make(0), epoch_ + 4);
    clock_fset(k.make(4), epoch_ + 6);
    // Set again for the same time, a clock moves behind the others.
    clock_fset(a, epoch_ + 5);
    pass(epoch_ + 6);
    EXPECT_EQ(fired_ids(take_fired()), (std::vector<int>{0, 2, 3, 1, 4}));
}

TEST_F(SchedulerTest, NegativeDelaysMeanThePastForFloatsAndNowForIntegers) {
    Clocks k;
    // The float call keeps the negative delay and is due at epoch_ - 5, while the integer call is
    // raised to a delay of zero and is due at epoch_. The first is 5 late in this pass, less than
    // the slop of 25, so it still reports its own time.
    clock_fdelay(k.make(1), -5.0);
    clock_delay(k.make(2), -5);
    pass(epoch_);
    auto fired = take_fired();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].id, 1);
    EXPECT_DOUBLE_EQ(fired[0].logical, epoch_ - 5);
    EXPECT_EQ(fired[1].id, 2);
    EXPECT_DOUBLE_EQ(fired[1].logical, epoch_);
}

TEST_F(SchedulerTest, APassRunsNothingWhileAnotherThreadHoldsTheGlobalCriticalSection) {
    Clocks k;
    clock_fset(k.make(1), epoch_ + 1);
    // The first promise makes sure that the section is held before the pass starts, the second
    // keeps it held until the pass is over. The pass has to give up rather than wait, because the
    // holder leaves only after release is set, which happens after the pass returns.
    std::promise<void> entered, release;
    std::thread holder([&] {
        critical_enter(nullptr);
        entered.set_value();
        release.get_future().wait();
        critical_exit(nullptr);
    });
    entered.get_future().wait();
    pass(epoch_ + 1);
    EXPECT_TRUE(take_fired().empty());
    release.set_value();
    holder.join();
    pass(epoch_ + 1);
    EXPECT_EQ(take_fired().size(), 1u);
}

TEST_F(SchedulerTest, ClockFunctionsOfTheMainSchedulerRunInsideTheGlobalCriticalSection) {
    // The starting value of -1 is neither outcome of the attempt, so a tick that never ran cannot
    // be taken for a free or a busy section.
    std::atomic<int> taken_elsewhere{-1};
    struct Probe {
        std::atomic<int> *result;
    } probe{&taken_elsewhere};
    auto tick = [](Probe *p) {
        // The attempt is made from a second thread because the question is whether others are kept
        // out while the pass runs. Joining inside the tick makes sure the attempt ends before the
        // pass can let go of the section. If the attempt does succeed, the section is given back
        // at once.
        std::thread other([p] {
            long rc = critical_tryenter(nullptr);
            if (rc == 0) critical_exit(nullptr);
            p->result->store(int(rc));
        });
        other.join();
    };
    struct clock *c = clock_new(&probe, as_method(+tick));
    clock_fset(c, epoch_ + 1);
    pass(epoch_ + 1);
    EXPECT_EQ(taken_elsewhere.load(), 1);  // busy: the pass holds it
    object_free(c);
}

// ---- MIDI input ---------------------------------------------------------------------------

struct MidiDouble {
    std::vector<kiv::midi_packet> queue;
    struct Raw {
        long kind;
        double time;
        long length;
    };
    std::vector<Raw> raw;
    kiv::midi_port_fields port{};
    int port_object = 0;
};
// The seam functions below capture nothing, so they reach the test's local double through this
// pointer. It has to be set before a pass can call them.
MidiDouble *g_midi = nullptr;

TEST_F(SchedulerTest, MidiPacketsRunInThePassAndStalePacketsAtTheTarget) {
    const kiv::MidiSeams saved = kiv::midi_seams();
    MidiDouble midi;
    g_midi = &midi;
    kiv::MidiSeams &m = kiv::midi_seams();
    m.has_input_ports = [] { return true; };
    m.takepacket = [](kiv::midi_packet *out) -> long {
        if (g_midi->queue.empty()) return -1;
        *out = g_midi->queue.front();
        g_midi->queue.erase(g_midi->queue.begin());
        // The packet carries its data inside itself, so the pointer has to aim at the caller's
        // copy. The queue entry it came from has just been erased. Returning -1 instead of 0 tells
        // the pass that no packet is left.
        out->bytes = out->inline_bytes;
        return 0;
    };
    m.port_fields = [](void *) { return &g_midi->port; };
    m.dispatchraw = [](long kind, scheduler *, double time, void *, const uint8_t *, long length) {
        g_midi->raw.push_back({kind, time, length});
    };
    midi.port.channeloffset = 16;

    auto packet = [&](double time, std::vector<uint8_t> bytes) {
        kiv::midi_packet p{};
        p.port = &midi.port_object;
        p.time = time;
        p.length = long(bytes.size());
        std::copy(bytes.begin(), bytes.end(), p.inline_bytes);
        midi.queue.push_back(p);
    };
    double target = epoch_ + 3000;
    packet(target - 2000, {0x92, 60, 100});  // stale: runs at the target
    packet(target - 500, {0x80, 60, 0});     // runs at its own time
    packet(target - 400, {0xF8});            // real time: one byte, kind 1
    pass(target);
    // The real seams come back before the first assertion, because a failing ASSERT leaves the
    // test at once and would otherwise leave them pointing at a local that is gone.
    kiv::midi_seams() = saved;
    ASSERT_EQ(midi.raw.size(), 3u);
    EXPECT_EQ(midi.raw[0].kind, 2);
    EXPECT_DOUBLE_EQ(midi.raw[0].time, target);
    EXPECT_DOUBLE_EQ(midi.raw[1].time, target - 500);
    EXPECT_EQ(midi.raw[2].kind, 1);
    EXPECT_EQ(midi.raw[2].length, 1);
    // The port saw the running status of the last channel message.
    EXPECT_EQ(midi.port.command, (0x80 >> 4) & 7);
    // The last channel message is 0x80: its high half gives 8 & 7 = 0 for the command and its low
    // half gives channel 0, moved up by the port's offset of 16. The 0xF8 that follows is a
    // real-time byte and leaves both as they were.
    EXPECT_EQ(midi.port.channel, 0 + 16);
    EXPECT_TRUE(midi.queue.empty());
    EXPECT_DOUBLE_EQ(main()->time.load(), target);
}

// ---- independent schedulers ---------------------------------------------------------------

TEST_F(SchedulerTest, AThreadCanOwnASchedulerAndRunItsClocks) {
    struct Report {
        std::vector<Fired> fired;
        long before = -1;
        bool isr_after = false;
        scheduler *mine = nullptr;
        long run_result = -1;
    } report;
    // The scheduler is made, run and freed on this one thread. The report needs no lock because
    // the main thread reads it only after the join.
    std::thread owner([&report] {
        scheduler *s = scheduler_new();
        report.mine = s;
        scheduler_set(s);
        Clocks k;
        clock_fset(k.make(7, s), 50);
        clock_fset(k.make(8, s), 70);
        // A run that finds nothing due still returns 0, so the return value does not tell whether
        // a clock fired. The firings do: the run to 60 fires the clock at 50 and leaves the one at
        // 70 pending.
        report.before = scheduler_run(s, 40);  // nothing due yet
        take_fired();
        report.run_result = scheduler_run(s, 60);
        report.fired = take_fired();
        report.isr_after = isr() != 0;
        double now = 0;
        scheduler_gettime(s, &now);
        EXPECT_DOUBLE_EQ(now, 60);  // outside a pass on a thread at interrupt level: the logical time
        scheduler_set(nullptr);
        // The clocks have to go here by hand, because k is destroyed only at the end of the
        // lambda, after the scheduler has been freed.
        k.clear();
        object_free(s);
    });
    owner.join();
    EXPECT_EQ(report.before, 0);
    EXPECT_EQ(report.run_result, 0);
    ASSERT_EQ(report.fired.size(), 1u);
    EXPECT_EQ(report.fired[0].id, 7);
    EXPECT_DOUBLE_EQ(report.fired[0].logical, 50);
    EXPECT_EQ(report.fired[0].current, report.mine);
    EXPECT_TRUE(report.fired[0].isr);
    EXPECT_TRUE(report.isr_after);
    // The main thread's current scheduler is untouched, and nothing of it ran here.
    EXPECT_EQ(scheduler_get(), main());
    EXPECT_EQ(isr(), 0);
    // The pointer is stale by now and is used only as an address to ask about. It must not be
    // followed.
    EXPECT_FALSE(kiv::scheduler_is_valid(report.mine));
}

TEST_F(SchedulerTest, FreeingTheOwnerObjectFreesItsScheduler) {
    void *owner = make_thing();
    scheduler *s = scheduler_new();
    kiv::scheduler_setowner(s, owner);
    // This one has no owner and serves as the control: freeing the owner object must leave it
    // alone.
    scheduler *other = scheduler_new();
    ASSERT_TRUE(kiv::scheduler_is_valid(s));
    object_free(owner);
    EXPECT_FALSE(kiv::scheduler_is_valid(s));
    EXPECT_TRUE(kiv::scheduler_is_valid(other));
    object_free(other);
}

TEST_F(SchedulerTest, OnlyTheCurrentOwnerFreesTheScheduler) {
    // Freeing an object looks for schedulers it owns only while some scheduler
    // has an owner: changing, clearing and freeing owned schedulers must keep
    // that knowledge right.
    void *first = make_thing(), *second = make_thing();
    scheduler *s = scheduler_new();
    kiv::scheduler_setowner(s, first);
    kiv::scheduler_setowner(s, second);  // moved: the first owner no longer frees it
    object_free(first);
    ASSERT_TRUE(kiv::scheduler_is_valid(s));
    kiv::scheduler_setowner(s, nullptr);
    object_free(second);
    ASSERT_TRUE(kiv::scheduler_is_valid(s));

    // An owned scheduler freed before its owner, then another owned one.
    void *owner = make_thing();
    kiv::scheduler_setowner(s, owner);
    // The scheduler goes first here, so freeing the owner later must not free it a second time,
    // and must still find the next scheduler given to the same owner.
    object_free(s);
    scheduler *t = scheduler_new();
    kiv::scheduler_setowner(t, owner);
    object_free(owner);
    EXPECT_FALSE(kiv::scheduler_is_valid(t));
}

TEST_F(SchedulerTest, FreeingASchedulerUnsetsItsClocksWhichStayInert) {
    scheduler *s = scheduler_new();
    scheduler_set(s);
    Clocks k;
    struct clock *c = k.make(1, s);
    clock_fset(c, 10);
    // The scheduler is freed while it is current on this thread and still holds a pending clock.
    // The clock object survives it: the calls below must work on a clock whose scheduler is gone,
    // and k frees it only at the end of the test.
    object_free(s);
    EXPECT_EQ(scheduler_get(), main());  // the freed scheduler is no longer current
    clock_fset(c, 20);                   // a clock of a freed scheduler cannot be set
    EXPECT_EQ(c->listcell, nullptr);
    clock_unset(c);
}

TEST_F(SchedulerTest, ChainingMovesPendingClocksAndDropsTheirOffsets) {
    scheduler *s = scheduler_new();
    Clocks k;
    struct clock *c = k.make(1, s);
    // The second time is an offset added to the base: on its own scheduler the clock is due at
    // epoch_ + 100 + 20 = epoch_ + 120. Once it moves to the main list the 20 is dropped and it is
    // due at epoch_ + 100.
    clock_fset2(c, epoch_ + 100, 20);
    double due = 0;
    ASSERT_EQ(kiv::scheduler_nextdue(s, &due), 0);
    EXPECT_DOUBLE_EQ(due, epoch_ + 120);

    kiv::scheduler_setchained(s, true);
    // The list cell tells which list a clock is waiting in. It is null when the clock is not set.
    EXPECT_EQ(c->listcell, &main()->clocks);
    ASSERT_EQ(kiv::scheduler_nextdue(main(), &due), 0);
    EXPECT_DOUBLE_EQ(due, epoch_ + 100);
    ASSERT_EQ(kiv::scheduler_nextdue(s, &due), 0);  // a chained scheduler answers for the main list
    EXPECT_DOUBLE_EQ(due, epoch_ + 100);

    // Unchaining brings the clock back to its own scheduler's list. It was the only one waiting on
    // the main list, so that list then answers -1, for nothing due.
    kiv::scheduler_setchained(s, false);
    EXPECT_EQ(c->listcell, &s->clocks);
    EXPECT_EQ(kiv::scheduler_nextdue(main(), &due), -1);

    // Chained again, the clock fires from a main pass although nothing runs its own scheduler.
    kiv::scheduler_setchained(s, true);
    pass(epoch_ + 100);
    auto fired = take_fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_DOUBLE_EQ(fired[0].logical, epoch_ + 100);
    k.clear();
    object_free(s);
}

TEST_F(SchedulerTest, SchedulerRunComparesUntilWithBaseTimes) {
    scheduler *s = scheduler_new();
    Clocks k;
    // A run until 120 fires this clock because its base of 100 is reached, although its due time
    // of 150 is not. The tick sees the base as its logical time.
    clock_fset2(k.make(1, s), 100, 50);  // base 100, due 150
    EXPECT_EQ(scheduler_run(s, 120), 0);
    auto fired = take_fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_DOUBLE_EQ(fired[0].logical, 100);
    k.clear();
    object_free(s);
}

// A thread that waits for the run lock of a scheduler running passes back to
// back (as a connection change does) has its turn before the next pass runs
// anything: the busy scheduler never takes the lock back from under it.
struct Handoff {
    // The ticks are plain functions that ignore their argument, so what they share with the waiter
    // is static. A turn of -1 means that side has not had its turn yet. The pointer has to be set
    // before the first run.
    static inline scheduler *sched = nullptr;
    static inline std::atomic<bool> in_pass{false};
    static inline std::atomic<int> turns{0};
    static inline std::atomic<int> waiter_turn{-1}, next_pass_turn{-1};
    // The first pass ends only once the waiter sleeps on the lock.
    static void first_tick(void *) {
        in_pass = true;
        while (sched->runlock->state.load() != 2) std::this_thread::yield();
    }
    // Both sides draw from one counter, so the smaller number went first. The counter runs on
    // across rounds, since only the two numbers of one round are compared.
    static void next_tick(void *) { next_pass_turn = turns.fetch_add(1); }
};

TEST_F(SchedulerTest, AThreadWaitingForTheRunLockGoesBeforeTheNextPass) {
    scheduler *s = scheduler_new();
    Handoff::sched = s;
    int owner = 0;
    for (int round = 0; round < 20; round++) {
        Handoff::in_pass = false;
        Handoff::waiter_turn = Handoff::next_pass_turn = -1;
        struct clock *first = clock_new_withscheduler(&owner, as_method(&Handoff::first_tick), s);
        struct clock *next = clock_new_withscheduler(&owner, as_method(&Handoff::next_tick), s);
        // Rounds lie 100 apart, so the scheduler's time only moves forward. In round 3 the clocks
        // are at 310 and 320: the run to 315 can fire only the first, and the run to 325 fires the
        // second.
        clock_fset2(first, 100.0 * round + 10, 0);
        clock_fset2(next, 100.0 * round + 20, 0);
        std::thread waiter([&] {
            while (!Handoff::in_pass) std::this_thread::yield();
            kiv::os::critsec_enter(s->runlock);
            Handoff::waiter_turn = Handoff::turns.fetch_add(1);
            kiv::os::critsec_exit(s->runlock);
        });
        scheduler_run(s, 100.0 * round + 15);
        while (Handoff::next_pass_turn < 0) scheduler_run(s, 100.0 * round + 25);  // a pass may give way
        // The join makes sure that the waiter has taken its number before the two are compared.
        waiter.join();
        EXPECT_LT(Handoff::waiter_turn, Handoff::next_pass_turn) << "round " << round;
        object_free(first);
        object_free(next);
    }
    object_free(s);
}

TEST_F(SchedulerTest, ShiftMovesTheTimeAndThePendingClocks) {
    scheduler *s = scheduler_new();
    scheduler_settime(s, 10);
    Clocks k;
    struct clock *c = k.make(1, s);
    clock_fset2(c, 100, 5);
    scheduler_shift(s, 30);
    // The time goes from 10 to 40, the base from 100 to 130 and the due time from 105 to 135. All
    // three move by the same 30, so the clock keeps its offset of 5 and its distance from the
    // current time.
    EXPECT_DOUBLE_EQ(s->time.load(), 40);
    EXPECT_DOUBLE_EQ(c->base, 130);
    EXPECT_DOUBLE_EQ(c->due, 135);
    k.clear();
    object_free(s);
}

TEST_F(SchedulerTest, AnObjectFindsItsPatchersSchedulerAndRemembersIt) {
    void *patcher = make_thing();
    void *child = make_thing();
    scheduler *s = scheduler_new();
    ASSERT_EQ(object_obex_store(patcher, gensym("#S"), s), 0);
    // The child starts with no scheduler of its own. It is found by going through its #P entry to
    // the patcher and reading the #S entry there, and the answer is then kept under #S in the
    // child.
    ASSERT_EQ(object_obex_store(child, gensym("#P"), patcher), 0);
    EXPECT_EQ(scheduler_fromobject(child), s);
    void *cached = nullptr;
    ASSERT_EQ(object_obex_lookup(child, gensym("#S"), &cached), 0);
    EXPECT_EQ(cached, s);
    // Anything unresolvable gives the main scheduler.
    void *loose = make_thing();
    // This is memory without an object header, so the lookup has to recognise that it is not an
    // object before it reads a store from it.
    Owner plain{1};
    EXPECT_EQ(scheduler_fromobject(loose), main());
    EXPECT_EQ(scheduler_fromobject(nullptr), main());
    EXPECT_EQ(scheduler_fromobject(&plain), main());
    object_free(s);
    // The child still had this scheduler stored under #S, and so had the patcher, so the answer
    // cannot rest on a stored pointer alone.
    EXPECT_EQ(scheduler_fromobject(child), main());  // a freed scheduler is not answered
    object_free(loose);
    object_free(child);
    object_free(patcher);
}

TEST_F(SchedulerTest, MultithreadedWhileAnIndependentSchedulerLives) {
    // The state before is recorded rather than assumed to be false, as schedulers alive elsewhere
    // in the process may count too. The new scheduler counts only while it is not chained to the
    // main one.
    bool before = kiv::scheduler_multithreaded();
    scheduler *s = scheduler_new();
    EXPECT_TRUE(kiv::scheduler_multithreaded());
    kiv::scheduler_setchained(s, true);
    EXPECT_EQ(kiv::scheduler_multithreaded(), before);
    object_free(s);
    EXPECT_EQ(kiv::scheduler_multithreaded(), before);
}

TEST_F(SchedulerTest, TheClassOffersItsOwnerAndItsChainFlagAsAttributes) {
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("scheduler")), kiv::scheduler_class());
    scheduler *s = scheduler_new();
    void *owner = make_thing();
    kiv::scheduler_setowner(s, owner);
    EXPECT_EQ(object_attr_getobj(s, gensym("owner")), owner);
    EXPECT_EQ(object_attr_usercanset(s, gensym("owner")), 0);  // read-only for the user
    EXPECT_EQ(object_attr_usercanget(s, gensym("owner")), 1);

    EXPECT_EQ(object_attr_getlong(s, gensym("chaintoglobal")), 0);
    // The flag is stored as 0 or 1, so setting 5 reads back as 1. A set without a value returns an
    // error and leaves the flag as it was.
    EXPECT_EQ(object_attr_setlong(s, gensym("chaintoglobal"), 5), 0);
    EXPECT_EQ(s->chaintoglobal.load(), 1);
    EXPECT_EQ(object_attr_getlong(s, gensym("chaintoglobal")), 1);
    EXPECT_NE(object_attr_setvalueof(s, gensym("chaintoglobal"), 0, nullptr), 0);  // no atom: refused
    EXPECT_EQ(s->chaintoglobal.load(), 1);
    object_free(owner);  // frees the scheduler with it
    EXPECT_FALSE(kiv::scheduler_is_valid(s));
}

// ---- time ----------------------------------------------------------------------------------

TEST_F(SchedulerTest, TheEstimateNeverGoesBackAndMovesInStepsAboveTwoMilliseconds) {
    double t = 0;
    scheduler_gettime(main(), &t);
    EXPECT_DOUBLE_EQ(t, epoch_);
    time_->advance(1.5);
    scheduler_gettime(main(), &t);
    EXPECT_DOUBLE_EQ(t, epoch_);  // 1.5 ms is not a step
    // The two advances add up to 2.5 ms, which is more than 2, so the estimate now moves, and by
    // the whole 2.5 rather than by the last 1.0.
    time_->advance(1.0);
    scheduler_gettime(main(), &t);
    EXPECT_DOUBLE_EQ(t, epoch_ + 2.5);
    EXPECT_DOUBLE_EQ(clock_getftime(nullptr), epoch_ + 2.5);
    // The logical time moving back does not move the estimate back.
    main()->time.store(epoch_ - 50);
    // The logical time is now 50 below the epoch, so an estimate built on it would fall short of
    // the epoch_ + 2.5 already reported. The higher value is kept. The logical time is put back
    // afterwards, as the main scheduler is shared by the tests.
    time_->advance(3.0);
    scheduler_gettime(main(), &t);
    EXPECT_DOUBLE_EQ(t, epoch_ + 2.5);
    main()->time.store(epoch_);
}

TEST_F(SchedulerTest, LogicalTimeOnlyReportsTheLogicalTime) {
    scheduler *s = scheduler_new();
    kiv::scheduler_setchained(s, true);
    // Being chained, this scheduler answers with the main scheduler's time. With the flag on, the
    // 50 ms that have passed since do not show. With it off, the estimate adds them.
    kiv::scheduler_setlogicaltimeonly(s, true);
    time_->advance(50);
    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_DOUBLE_EQ(t, epoch_);
    kiv::scheduler_setlogicaltimeonly(s, false);
    scheduler_gettime(s, &t);
    EXPECT_DOUBLE_EQ(t, epoch_ + 50);
    object_free(s);
}

TEST_F(SchedulerTest, AudioThreadsSeeTheAudioTime) {
    scheduler *s = scheduler_new();
    scheduler_setaudioschedulertime(s, 777);
    double seen = 0, audio = 0, plain = 0;
    // The mark belongs to the thread, so a separate one is marked and unmarked again before it
    // ends. The test thread stays unmarked and must not be given 777 by the same call.
    std::thread audio_thread([&] {
        systhread_markasaudiothread_begin();
        scheduler_gettime(s, &seen);
        systhread_markasaudiothread_end();
    });
    audio_thread.join();
    scheduler_getaudioschedulertime(s, &audio);
    scheduler_settime(s, 5);
    scheduler_gettime(s, &plain);
    EXPECT_DOUBLE_EQ(seen, 777);
    EXPECT_DOUBLE_EQ(audio, 777);
    EXPECT_NE(plain, 777);
    object_free(s);
}

// ---- controls ----------------------------------------------------------------------------

struct SeamLog {
    std::vector<std::string> texts;
    std::vector<std::string> tempo;
    std::vector<int64_t> outlet;
};
SeamLog *g_log = nullptr;

class SchedulerSeamTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // The base class sets up first, then the real seams are saved whole before some are
        // replaced. The replacements capture nothing and write through g_log, so it is set before
        // they are installed.
        saved_ = kiv::scheduler_seams();
        g_log = &log_;
        kiv::SchedulerSeams &s = kiv::scheduler_seams();
        s.ouchstring = [](const char *text) { g_log->texts.push_back(text); };
        s.tempo_notify = [](symbol *m) { g_log->tempo.push_back(m->name); };
        s.outlet_int = [](void *, int64_t n) -> void * {
            g_log->outlet.push_back(n);
            return nullptr;
        };
        // Deferred calls run at once here, as the main queue would run them.
        s.defer_low = [](void *target, method fn, symbol *sel, short argc, atom *argv) -> void * {
            // The call runs before defer_low returns, so its effects can be checked without
            // running a queue.
            kiv::method_as<void (*)(void *, symbol *, long, atom *)>(fn)(target, sel, argc, argv);
            return nullptr;
        };
    }
    void TearDown() override {
        // The seams go back before g_log is cleared, so no replacement can be called with a null
        // log. The base class comes last, since it may start the timer again.
        kiv::scheduler_seams() = saved_;
        g_log = nullptr;
        SchedulerTest::TearDown();
    }
    kiv::SchedulerSeams saved_;
    SeamLog log_;
};

TEST_F(SchedulerSeamTest, AUserBreakDropsClocksOfEverySchedulerUntilRestart) {
    scheduler *s = scheduler_new();
    Clocks k;
    clock_fset(k.make(1), epoch_ + 1);
    clock_fset(k.make(2, s), 1);
    kiv::sched_stop();
    // The two breaks count up to 2, yet the message and the "schedsuspended" notice are given
    // once. The single restart below is enough to undo both.
    kiv::sched_stop();  // a second break changes nothing more
    EXPECT_EQ(log_.texts, (std::vector<std::string>{"Choose Resume to restart the scheduler."}));
    EXPECT_EQ(kiv::scheduler_nextdue(main(), nullptr), -1);
    clock_fset(k.make(3), epoch_ + 1);  // set while stopped: dropped at the next pass
    pass(epoch_ + 1);
    // While stopped, a run returns the number of breaks instead of 0, so a caller can tell a
    // refused run from one that found nothing due.
    EXPECT_EQ(scheduler_run(s, 10), kiv::sched_stopcount());
    EXPECT_EQ(kiv::sched_stopcount(), 2);
    EXPECT_TRUE(take_fired().empty());
    EXPECT_EQ(kiv::scheduler_nextdue(main(), nullptr), -1);
    EXPECT_EQ(kiv::scheduler_nextdue(s, nullptr), -1);

    kiv::sched_restart();
    // Dropped clocks are only unset, so they can be set again. The index follows the order of
    // making: entry 2 has id 3 and is on the main scheduler, entry 1 has id 2 and is on s. The
    // main pass comes first, hence the order 3, 2.
    clock_fset(k.clocks[2], epoch_ + 2);
    clock_fset(k.clocks[1], 5);
    pass(epoch_ + 2);
    scheduler_run(s, 10);
    EXPECT_EQ(fired_ids(take_fired()), (std::vector<int>{3, 2}));
    EXPECT_EQ(log_.tempo, (std::vector<std::string>{"schedsuspended", "schedresumed"}));
    k.clear();
    object_free(s);
}

TEST_F(SchedulerSeamTest, SuspendAndResumeReachTheSuspendOutletOnTheMainThread) {
    // The symbol leads to a cell, and the cell holds the outlet or null. The replaced outlet
    // function ignores its target, so the address of any local will do. Suspending sends 0 and
    // resuming sends 1.
    void **cell = static_cast<void **>(gensym("##suspend##")->thing);
    ASSERT_NE(cell, nullptr);
    int outlet = 0;
    *cell = &outlet;
    sched_suspend();
    EXPECT_TRUE(kiv::sched_suspended());
    sched_resume();
    EXPECT_FALSE(kiv::sched_suspended());
    *cell = nullptr;
    sched_suspend();  // without an outlet only the tempo keeper hears it
    sched_resume();
    EXPECT_EQ(log_.outlet, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(log_.tempo, (std::vector<std::string>{"schedsuspended", "schedresumed", "schedsuspended", "schedresumed"}));
}

TEST_F(SchedulerTest, TheHookSymbolsArePublished) {
    // The value here is the number 1 kept in a pointer field. It must not be followed.
    EXPECT_EQ(gensym("##_initialenable_##")->thing, reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(gensym("sched_start")->thing, reinterpret_cast<void *>(&kiv::systimer_start));
    EXPECT_EQ(gensym("__takeover")->thing, kiv::sched_takeover_record());
    EXPECT_NE(gensym("sched_midipacket_scheduler")->thing, nullptr);
    EXPECT_NE(gensym("sched_disablequeue")->thing, nullptr);
    EXPECT_NE(gensym("##suspend##")->thing, nullptr);

    auto *t = static_cast<takeover_record *>(gensym("__takeover")->thing);
    EXPECT_DOUBLE_EQ(t->rate1, 44.1);
    // This is 1 / 44.1, the inverse of the rate beside it. The two have to be kept in step.
    EXPECT_DOUBLE_EQ(t->inverse1, 0.022675736961451247);
    EXPECT_DOUBLE_EQ(t->rate2, 44.1);
    EXPECT_DOUBLE_EQ(t->inverse2, 0.022675736961451247);
    ASSERT_NE(t->cell, nullptr);
    EXPECT_EQ(*t->cell, 0);
    EXPECT_EQ(t->zero, 0);
    EXPECT_EQ(*t->overdrive, 0);
    EXPECT_EQ(t->set_takeover, &sched_set_takeover);
}

TEST_F(SchedulerTest, DumpPostsTheMainList) {
    Clocks k;
    // A line shows the clock's number in the list, its due time and then its base. This one is due
    // at epoch_ + 12.5 with base epoch_ + 10, while the second has no offset and shows the same
    // time twice.
    clock_fset2(k.make(1), epoch_ + 10, 2.5);
    clock_fset(k.make(2), epoch_ + 20);
    kiv::sched_dump();
    auto posts = kiv::test::drain_posts();
    char time[64], one[64], two[64];
    snprintf(time, sizeof time, "time %.4f", epoch_);
    snprintf(one, sizeof one, "%3ld: t %8.2f %8.2f", 1L, epoch_ + 12.5, epoch_ + 10);
    snprintf(two, sizeof two, "%3ld: t %8.2f %8.2f", 2L, epoch_ + 20, epoch_ + 20);
    EXPECT_TRUE(kiv::test::has_post(posts, time));
    EXPECT_TRUE(kiv::test::has_post(posts, one));
    EXPECT_TRUE(kiv::test::has_post(posts, two));
}

// An audio engine thread takes the main scheduler over in overdrive: the
// timer stops, passes run on the engine's thread at the times it writes, and
// giving the scheduler back starts the timer again.
TEST_F(SchedulerTest, AnAudioEngineThreadDrivesTheMainSchedulerThroughTheTakeoverRecord) {
    auto *t = static_cast<takeover_record *>(gensym("__takeover")->thing);
    t->poll();  // overdrive off: the poll does nothing

    // The timer has to be running first, or the check below that the takeover stops it would pass
    // without proof. Overdrive goes on before the takeover, as the poll does nothing without it.
    kiv::systimer_start();
    kiv::sched_set_overdrive(true);
    EXPECT_EQ(*t->overdrive, 1);
    t->set_takeover(1);
    EXPECT_TRUE(kiv::sched_takeover());
    EXPECT_FALSE(kiv::systimer_running());  // stopped while the engine drives

    Clocks k;
    clock_fset(k.make(1), epoch_ + 10);
    // The engine only gets as far as epoch_ + 20, so this clock must stay pending. The empty list
    // at the end of the test also shows that giving the scheduler back did not fire it.
    clock_fset(k.make(2), epoch_ + 30);
    std::thread::id engine_id;
    bool engine_isr = false;
    double kernel_time_after_first = 0;
    std::thread engine([&] {
        engine_id = std::this_thread::get_id();
        systhread_markasaudiothread_begin();
        // The poll takes its target from the record, so the time has to be written before the
        // call.
        t->time = epoch_ + 10;
        t->poll();
        kernel_time_after_first = systimer_gettime();
        t->time = epoch_ + 20;
        t->poll();
        engine_isr = isr() != 0;
        systhread_markasaudiothread_end();
    });
    engine.join();
    auto fired = take_fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, 1);
    EXPECT_EQ(fired[0].thread, engine_id);
    EXPECT_TRUE(fired[0].isr);
    EXPECT_TRUE(engine_isr);
    // The kernel time follows the takeover time when they are more than 100 ms apart
    // (kept as an offset from the system clock, so to within rounding of that sum).
    EXPECT_NEAR(kernel_time_after_first, epoch_ + 10, 1e-6);

    t->set_takeover(0);
    EXPECT_FALSE(kiv::sched_takeover());
    EXPECT_TRUE(kiv::systimer_running());
    // The kernel time goes on from the last time the engine wrote instead of jumping back to the
    // time before the takeover.
    EXPECT_NEAR(systimer_gettime(), epoch_ + 20, 1e-6);
    kiv::sched_set_overdrive(false);
    kiv::systimer_stop();
    EXPECT_EQ(*t->overdrive, 0);
    EXPECT_TRUE(take_fired().empty());
}

// ---- freeing -----------------------------------------------------------------------------------

TEST_F(SchedulerTest, FreeingAnObjectRemovesItsPendingClocksFromEveryScheduler) {
    void *x = make_thing();
    scheduler *s = scheduler_new();
    struct clock *mine = clock_new(x, as_method(&record_tick));
    struct clock *elsewhere = clock_new_withscheduler(x, as_method(&record_tick), s);
    // The flag marks an object that has had clocks made on it.
    EXPECT_NE(kiv::obex_flags(x) & kiv::obex_flag_clocks, 0u);
    Clocks k;
    clock_fset(k.make(2), epoch_ + 10);
    clock_fset(mine, epoch_ + 10);
    clock_fset(elsewhere, 10);
    // The free only takes the object's clocks out of their lists. The clock objects themselves
    // survive and are freed by the test below. The clock with id 2 is due at the same time but has
    // another owner, so it still fires.
    object_free(x);
    EXPECT_EQ(mine->listcell, nullptr);
    EXPECT_EQ(elsewhere->listcell, nullptr);
    pass(epoch_ + 10);
    EXPECT_EQ(scheduler_run(s, 10), 0);
    EXPECT_EQ(fired_ids(take_fired()), (std::vector<int>{2}));
    object_free(mine);
    object_free(elsewhere);
    object_free(s);
}

// While a box object is taken apart, its scheduler cannot run a pass: no
// clock fires into a half-freed object.
struct BoxProbe {
    // The free function runs in the middle of object_free and gets nothing but the object, so all
    // it needs is kept in here. The round with the main scheduler never sets own and relies on
    // object_alloc giving it as null.
    object_header header;
    scheduler *own;           // the object's own scheduler, or null for the main one
    struct clock *probe;      // a due clock of that scheduler
    int *ran;                 // set when a pass could run during the free
};

int g_box_clock_ran = 0;
// The clock is made with a null owner, so the tick must not use its argument. It also means that
// freeing the box does not unset the clock as one of its own, and only the run lock can hold it
// back.
void box_probe_tick(void *) { g_box_clock_ran++; }

// A second thread tries to run a pass while the freeing thread is inside object_free. With an own
// scheduler it runs far past the clock's due time of 1. For the main one it tries the global
// critical section. Both attempts have to return rather than wait, or the join would never end,
// since the freeing thread lets go only after this function.
void box_probe_free(BoxProbe *x) {
    std::thread other([x] {
        if (x->own) {
            scheduler_run(x->own, 1e12);
        } else if (critical_tryenter(nullptr) == 0) {
            critical_exit(nullptr);
            *x->ran = 1;
        }
    });
    other.join();
    if (x->own && g_box_clock_ran) *x->ran = 1;
}

TEST_F(SchedulerTest, FreeingABoxObjectHoldsItsSchedulersRunLock) {
    static class_record *box = [] {
        class_record *c = class_new("schedtest_box", nullptr, as_method(&box_probe_free), long(sizeof(BoxProbe)),
                                    nullptr, 0);
        c->flags |= CLASS_FLAG_BOX;
        return c;
    }();
    for (bool own : {false, true}) {
        auto *x = static_cast<BoxProbe *>(object_alloc(box));
        ASSERT_NE(x, nullptr);
        int ran = 0;
        x->ran = &ran;
        g_box_clock_ran = 0;
        if (own) {
            x->own = scheduler_new();
            // This entry is how the free finds which scheduler's run lock to hold. Without it the
            // object would resolve to the main scheduler.
            ASSERT_EQ(object_obex_store(x, gensym("#S"), x->own), 0);
            x->probe = clock_new_withscheduler(nullptr, as_method(&box_probe_tick), x->own);
            clock_fset(x->probe, 1);
        }
        // Both pointers are copied out because the object is gone after object_free, while its
        // scheduler and clock live on.
        scheduler *s = x->own;
        struct clock *probe = x->probe;
        object_free(x);
        EXPECT_EQ(ran, 0) << (own ? "own scheduler" : "main scheduler");
        if (own) {
            // Firing now proves that the clock was due and able to run all along, so it was the
            // lock that kept it from firing during the free.
            EXPECT_EQ(scheduler_run(s, 10), 0);  // free again: the clock runs now
            EXPECT_EQ(g_box_clock_ran, 1);
            object_free(probe);
            object_free(s);
        }
    }
}

TEST_F(SchedulerTest, ClocksOfObjectsWithoutAStoreArePurgedToo) {
    static class_record *storeless = [] {
        class_record *c = class_new("schedtest_storeless", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        // An offset of -1 gives the class no per-object store, so the mark that an object has
        // clocks cannot be kept there. The purge has to find the clock by its owner's address all
        // the same.
        class_obexoffset_set(c, -1);
        return c;
    }();
    void *x = object_alloc(storeless);
    ASSERT_FALSE(kiv::obex_possible(x));
    struct clock *c = clock_new(x, as_method(&record_tick));
    clock_fset(c, epoch_ + 1);
    object_free(x);
    EXPECT_EQ(c->listcell, nullptr);
    object_free(c);
}

}  // namespace
