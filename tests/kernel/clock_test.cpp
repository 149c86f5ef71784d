// Tests of clocks: offsets, setting and unsetting from tick functions, the
// event context a tick runs in, ticks on the main thread through a queue
// element, the payload classes, the old entry points and bad arguments.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console/console.h"
#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/obex.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::ManualTime;

// Filled in by tick() while it runs. If no event context is current, had_context stays false and
// context stays zeroed, so tests check had_context before they read context.
struct Seen {
    int id;
    double logical;
    eventcontext context;  // a copy of the context current during the tick
    bool had_context;
};

// Shared by all the tests because a tick receives nothing but its owner. The fixture clears it
// around each test; a test that loops over several cases has to clear it between them.
std::vector<Seen> g_seen;

// The owner handed to clock_new, which comes back as the argument of tick().
struct Owner {
    int id;
    struct clock *self = nullptr;   // the owner's own clock
    struct clock *other = nullptr;  // a clock the tick acts on
    int action = 0;                 // see act()
};

enum { act_none, act_again_later, act_again_now, act_unset_other, act_free_other };

// Records first and acts second, so a tick that sets, unsets or frees a clock still leaves its
// entry.
void tick(Owner *o) {
    Seen s{};
    s.id = o->id;
    s.logical = clock_getftime(nullptr);
    if (eventcontext *c = eventcontext_get()) {
        s.context = *c;
        s.had_context = true;
    }
    g_seen.push_back(s);
    switch (o->action) {
    case act_again_later: clock_fdelay(o->self, 10); break;
    case act_again_now: clock_delay(o->self, 0); break;
    case act_unset_other: clock_unset(o->other); break;
    case act_free_other:
        object_free(o->other);
        // A null here tells the test that the clock is gone and must not be freed again.
        o->other = nullptr;
        break;
    default: break;
    }
}

// The ids in firing order, so one comparison checks both which clocks ticked and in what sequence.
std::vector<int> seen_ids() {
    std::vector<int> ids;
    for (const Seen &s : g_seen) ids.push_back(s.id);
    return ids;
}

class ClockTest : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite, and ClockQueueTest inherits it, so both calls can run
    // more than once in a process.
    static void SetUpTestSuite() {
        kiv::scheduler_init();
        kiv::sched_init();
    }

    // With the system timer stopped and time under manual control, clocks are driven by the test's
    // own calls to pass(). Tests give their times as offsets from epoch_.
    void SetUp() override {
        timer_was_running_ = kiv::systimer_running();
        kiv::systimer_stop();
        time_ = std::make_unique<ManualTime>();
        epoch_ = kiv::test::fresh_epoch();
        g_seen.clear();
    }

    // Frees every clock still listed in clocks_, so a test that frees a listed clock itself must
    // take it off the list first. The timer comes back last, and only if it was running before the
    // test.
    void TearDown() override {
        for (struct clock *c : clocks_) object_free(c);
        g_seen.clear();
        time_.reset();
        if (timer_was_running_) kiv::systimer_start();
    }

    // Links both ways: the clock gets o as its owner, and o.self lets the tick set its own clock
    // again. The fixture frees the clock, not the caller.
    struct clock *make(Owner &o) {
        struct clock *c = clock_new(&o, as_method(&tick));
        o.self = c;
        clocks_.push_back(c);
        return c;
    }

    // Runs one scheduler pass up to target. The parameter is a copy, so the caller's value is
    // untouched even though its address is passed on.
    void pass(double target) { kiv::sched_poll(true, &target); }

    double epoch_ = 0;
    bool timer_was_running_ = false;
    std::unique_ptr<ManualTime> time_;
    std::vector<struct clock *> clocks_;
};

TEST_F(ClockTest, AnOffsetDelaysTheFiringButNotTheLogicalTime) {
    Owner o{1};
    // Time epoch + 100 with offset 20 comes due at epoch + 120: the pass to 119 finds nothing, the
    // pass to 120 fires, and the tick still reads 100.
    clock_fset2(make(o), epoch_ + 100, 20);
    pass(epoch_ + 119);
    EXPECT_TRUE(g_seen.empty());
    pass(epoch_ + 120);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_DOUBLE_EQ(g_seen[0].logical, epoch_ + 100);
}

TEST_F(ClockTest, DelaysFromATickCountFromTheClocksLogicalTime) {
    Owner o{1};
    o.action = act_again_later;
    // The late tick asks for 10 ms more and gets epoch + 11, counted from its logical time 1, not
    // epoch + 15, counted from the pass's target. Hence nothing new at 10 and a second tick at 11.
    clock_fset(make(o), epoch_ + 1);
    pass(epoch_ + 5);  // 4 ms late: the tick still sees epoch + 1
    pass(epoch_ + 10);
    EXPECT_EQ(g_seen.size(), 1u);
    pass(epoch_ + 11);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_DOUBLE_EQ(g_seen[1].logical, epoch_ + 11);
    // The second tick has set the clock again; unset it so that nothing is pending once the local
    // owner is gone.
    clock_unset(o.self);
}

TEST_F(ClockTest, AClockThatSetsItselfForNowRunsAtMostTheThrottleInOnePass) {
    Owner o{1};
    o.action = act_again_now;
    clock_fset(make(o), epoch_ + 1);
    pass(epoch_ + 1);
    // Each tick leaves the clock due again at once, so it is the throttle that ends the pass, and
    // the count equals it exactly.
    EXPECT_EQ(g_seen.size(), size_t(kiv::sched_getpollthrottle()));
    // One more firing is still pending here. Without the unset, the next pass would run further
    // ticks and the count would grow.
    clock_unset(o.self);
    pass(epoch_ + 1);
    EXPECT_EQ(g_seen.size(), size_t(kiv::sched_getpollthrottle()));
}

TEST_F(ClockTest, AClockUnsetOrFreedByAnEarlierTickInThePassDoesNotFire) {
    for (int action : {act_unset_other, act_free_other}) {
        g_seen.clear();
        Owner a{1}, b{2};
        a.action = action;
        struct clock *ca = make(a);
        // Not made with make(): in the freeing case the tick frees this clock, and TearDown would
        // then free it a second time.
        struct clock *cb = clock_new(&b, as_method(&tick));
        a.other = cb;
        // Both clocks are due at the same time, and the expected result relies on ca, set first,
        // ticking first.
        clock_fset(ca, epoch_ + 1);
        clock_fset(cb, epoch_ + 1);
        pass(epoch_ + 1);
        EXPECT_EQ(seen_ids(), (std::vector<int>{1})) << "action " << action;
        // Reached with a clock only in the unset case; after act_free_other the tick has nulled
        // the pointer.
        if (a.other) object_free(a.other);
    }
}

TEST_F(ClockTest, ATickRunsInASchedulerEventContextForItsOwner) {
    // Kept to show that the tick's context is nested inside the one current before the pass, and
    // that the pass restores it.
    eventcontext *before = eventcontext_get();
    Owner o{1};
    clock_fset(make(o), epoch_ + 1);
    pass(epoch_ + 1);
    ASSERT_EQ(g_seen.size(), 1u);
    ASSERT_TRUE(g_seen[0].had_context);
    EXPECT_EQ(g_seen[0].context.kind, eventkind_scheduler);
    EXPECT_EQ(g_seen[0].context.variant, eventvariant_none);
    EXPECT_EQ(g_seen[0].context.value, 0);
    EXPECT_EQ(g_seen[0].context.object, &o);
    EXPECT_EQ(g_seen[0].context.enclosing, before);
    EXPECT_EQ(eventcontext_get(), before);
}

// ---- ticks on the main thread ------------------------------------------------------------

struct QueueLog {
    std::vector<std::pair<char, void *>> calls;  // n(ew), s(et), u(nset), f(ree)
    // Its address is the handle that the qelem_new double returns, so the log can show which
    // element later calls name.
    int element = 0;
    void *owner = nullptr;
    method fn = nullptr;
};
// The doubles are lambdas without captures, so they reach the running test's log through this
// pointer.
QueueLog *g_queue = nullptr;

// Replaces the scheduler's queue element functions with doubles that log each call and run
// nothing. A test plays the queue's part by calling the logged function itself.
class ClockQueueTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        saved_ = kiv::scheduler_seams();
        g_queue = &log_;
        kiv::SchedulerSeams &s = kiv::scheduler_seams();
        s.qelem_new = [](void *owner, method fn) -> void * {
            g_queue->owner = owner;
            g_queue->fn = fn;
            g_queue->calls.push_back({'n', &g_queue->element});
            return &g_queue->element;
        };
        s.qelem_set = [](void *q) { g_queue->calls.push_back({'s', q}); };
        s.qelem_unset = [](void *q) { g_queue->calls.push_back({'u', q}); };
        s.qelem_free = [](void *q) { g_queue->calls.push_back({'f', q}); };
    }
    void TearDown() override {
        ClockTest::TearDown();  // frees the clocks while the doubles are in place
        // The real functions return before g_queue is cleared, since a double called after that
        // would go through a null pointer.
        kiv::scheduler_seams() = saved_;
        g_queue = nullptr;
    }
    std::vector<char> kinds() const {
        std::vector<char> k;
        for (auto &c : log_.calls) k.push_back(c.first);
        return k;
    }
    kiv::SchedulerSeams saved_;
    QueueLog log_;
};

TEST_F(ClockQueueTest, AClockWithAQueueElementHandsItsTickToTheMainThread) {
    Owner o{1};
    struct clock *c = make(o);
    ASSERT_TRUE(kiv::clock_tick_on_main(c));
    // The element belongs to the clock, not to the clock's owner; the owner is reached when the
    // clock's own tick runs.
    EXPECT_EQ(log_.owner, c);
    clock_fset(c, epoch_ + 1);
    pass(epoch_ + 1);
    EXPECT_TRUE(g_seen.empty());  // not at scheduler level
    EXPECT_EQ(kinds(), (std::vector<char>{'n', 's'}));
    // Once fired, unsetting does not cancel the element already queued.
    clock_unset(c);
    EXPECT_EQ(kinds(), (std::vector<char>{'n', 's'}));
    // The queue runs the element's function with the clock as its owner.
    kiv::method_as<void (*)(void *)>(log_.fn)(log_.owner);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].id, 1);
}

// Traced: making the element logs n, unsetting the pending clock logs u, and freeing it while
// pending again logs u and then f. Setting the clock logs nothing, as the element is set when the
// clock fires.
TEST_F(ClockQueueTest, UnsettingOrFreeingAPendingClockCancelsItsElement) {
    Owner o{1};
    struct clock *c = make(o);
    kiv::clock_tick_on_main(c);
    clock_fset(c, epoch_ + 1);
    clock_unset(c);
    EXPECT_EQ(kinds(), (std::vector<char>{'n', 'u'}));
    clock_fset(c, epoch_ + 1);
    // The clock is freed by hand on the next line, so TearDown must not find it in the list.
    clocks_.clear();
    object_free(c);
    EXPECT_EQ(kinds(), (std::vector<char>{'n', 'u', 'u', 'f'}));
}

TEST_F(ClockQueueTest, ADataQueueElementPassesItsLatestPayload) {
    struct Got {
        void *owner;
        int16_t value;
    };
    // Static so that the lambda can use it without a capture and still convert to a plain function
    // pointer. It outlives the test body, hence the reset below.
    static Got got;
    got = {};
    int owner = 0;
    auto callback = [](void *o, int16_t *payload) { got = {o, *payload}; };
    kiv::dataqelem *d = kiv::dataqelem_create(&owner, callback);
    ASSERT_NE(d, nullptr);
    kiv::dataqelem_set(d, 3);
    kiv::dataqelem_set(d, 4);
    // Each set reaches the queue element, but the payload is overwritten: one run of the function
    // delivers 4, and 3 is lost.
    EXPECT_EQ(kinds(), (std::vector<char>{'n', 's', 's'}));
    kiv::method_as<void (*)(void *)>(log_.fn)(log_.owner);
    EXPECT_EQ(got.owner, &owner);
    EXPECT_EQ(got.value, 4);
    object_free(d);
    EXPECT_EQ(kinds().back(), 'f');
}

// With the real main queue: the tick runs when the main thread services it,
// with the clock's owner as the object of the queue's event context.
TEST_F(ClockTest, AMainThreadClockTicksWhenTheMainQueueIsServiced) {
    kiv::qelem_init();
    kiv::test::MainDouble main_thread;
    kiv::test::MainDouble::set_queue_services(kiv::sched_runqueue, kiv::sysqelem_service);
    // Whatever other work waits in the main queue runs first, so that the
    // element below finds it empty and asks for a service.
    for (int i = 0; i < 100 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    // Forgets the wakes caused by draining, so that those counted below come from this clock's
    // tick.
    main_thread.reset_counts();
    Owner o{1};
    struct clock *c = make(o);
    ASSERT_TRUE(kiv::clock_tick_on_main(c));
    clock_fset(c, epoch_ + 1);
    pass(epoch_ + 1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_GE(main_thread.queue_wakes(), 1);
    main_thread.pump();
    // Cleared before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the services installed for later tests.
    kiv::test::MainDouble::set_queue_services(nullptr, nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    ASSERT_TRUE(g_seen[0].had_context);
    EXPECT_EQ(g_seen[0].context.object, &o);
}

// ---- payload clocks --------------------------------------------------------------------------

TEST_F(ClockTest, ADataClockPassesTheLatestPayloadToItsCallback) {
    struct Got {
        void *owner;
        int16_t value;
        int calls;
    };
    static Got got;
    got = {};
    int owner = 0;
    auto callback = [](void *o, int16_t *payload) { got = {o, *payload, got.calls + 1}; };
    kiv::dataclock *d = kiv::dataclock_create(&owner, callback, nullptr);
    ASSERT_NE(d, nullptr);
    kiv::dataclock_delay(d, 5, 1);
    // Setting a pending data clock again replaces its payload and does not add a second firing:
    // one call, with value 2.
    kiv::dataclock_delay(d, 5, 2);
    pass(epoch_ + 5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.owner, &owner);
    EXPECT_EQ(got.value, 2);
    kiv::dataclock_delay(d, 5, 3);
    kiv::dataclock_unset(d);
    // Well past epoch + 10, when the unset firing would have been due, so an unchanged count shows
    // that it was cancelled.
    pass(epoch_ + 20);
    EXPECT_EQ(got.calls, 1);
    object_free(d);

    // The class makes them too, on the main scheduler.
    void *made = object_new(gensym("nobox"), gensym("dataclock"), &owner, reinterpret_cast<void *>(+callback));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), gensym("dataclock"));
    object_free(made);
}

// ---- entry points --------------------------------------------------------------------------------

TEST_F(ClockTest, TheOldEntryPointsAndTheConsoleReachTheClocks) {
    Owner a{1}, b{2};
    struct clock *ca = make(a), *cb = make(b);
    clock_xdelay(ca, -5);  // a negative delay means now
    // The old entry point takes whole milliseconds, so the fraction of epoch_ is cut off here and
    // in the expected value below.
    clock_xset(cb, long(epoch_) + 3);
    pass(epoch_ + 3);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_DOUBLE_EQ(g_seen[0].logical, epoch_);
    EXPECT_DOUBLE_EQ(g_seen[1].logical, double(long(epoch_) + 3));
    clock_xset(ca, long(epoch_) + 9);
    clock_xunset(ca);
    pass(epoch_ + 9);
    EXPECT_EQ(g_seen.size(), 2u);

    // After the pass the scheduler's time is its target.
    EXPECT_EQ(gettime(), long(epoch_ + 9));
    EXPECT_DOUBLE_EQ(gettime_forobject(nullptr), epoch_ + 9);
    EXPECT_DOUBLE_EQ(kiv::kivwindow_posttime_hook(), epoch_ + 9);
    double nocache = 0;
    clock_getftime_nocache(&nocache);
    EXPECT_DOUBLE_EQ(nocache, epoch_ + 9);
}

TEST_F(ClockTest, BadArgumentsChangeNothing) {
    Owner o{1};
    struct clock *c = make(o);
    int not_a_clock = 0;
    void *thing = object_new(gensym("nobox"), gensym("dataclock"), nullptr, nullptr);
    // Three ways to be wrong: null, memory that is no object at all, and a genuine object of
    // another class.
    for (void *bad : {static_cast<void *>(nullptr), static_cast<void *>(&not_a_clock), thing}) {
        auto *k = static_cast<struct clock *>(bad);
        clock_fdelay(k, 1);
        clock_fdelay2(k, 1, 1);
        clock_delay(k, 1);
        clock_fset(k, 1);
        clock_set(k, 1);
        clock_fset2(k, 1, 1);
        clock_unset(k);
        kiv::clock_setowner(k, nullptr);
        EXPECT_FALSE(kiv::clock_tick_on_main(k));
    }
    object_free(thing);
    clock_getftime_nocache(nullptr);
    // The valid clock was never set, so it must still be in no list after all the calls with bad
    // arguments.
    EXPECT_EQ(c->listcell, nullptr);
}

TEST_F(ClockTest, TheSetOwnerHookTiesAClockToAnObject) {
    using setowner_fn = void (*)(struct clock *, void *);
    // The function is looked up through the symbol's thing instead of being called by name, which
    // tests that the kernel has installed it there.
    auto fn = reinterpret_cast<setowner_fn>(gensym("clock_setowner")->thing);
    ASSERT_NE(fn, nullptr);
    Owner o{1};
    struct clock *c = make(o);
    int object = 0;
    fn(c, &object);
    EXPECT_EQ(c->ownerobject, &object);
    // The new owner is a plain int with no scheduler of its own, so the clock stays on the main
    // one.
    EXPECT_EQ(c->sched, kiv::main_scheduler());
    // A null scheduler stands for the main scheduler. This clock bypasses make(), so the test
    // frees it itself.
    struct clock *explicit_main = clock_new_withscheduler(&o, as_method(&tick), nullptr);
    EXPECT_EQ(explicit_main->sched, kiv::main_scheduler());
    object_free(explicit_main);
}

}  // namespace
