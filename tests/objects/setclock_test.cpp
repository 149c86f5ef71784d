// Tests of setclock: clocks in a time base's own units for each way its time
// moves, the update interval, names owned and handed over, errors, and time
// values put on a setclock, on the hand-driven main scheduler.
#include <memory>

#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/setclock.h"
#include "objects/controlsupport.h"
#include "objects/setclock.h"
#include "platform/itm_internal.h"
#include "support/timedriver.h"

namespace kiv::test::control {
namespace {

// The tick functions are plain functions called by the clocks, so they reach the running test's
// time driver through this pointer. It is null between tests.
TimeDriver *g_time = nullptr;

struct Ticked {
    int id;
    double ms;     // scheduler time, from the start
    double units;  // the setclock's time during the tick
};
// Points at the fixture's ticks_ from SetUp until the end of TearDown; sched_tick dereferences it
// unchecked, so no clock may fire outside that span.
std::vector<Ticked> *g_ticks = nullptr;

struct Sched {
    int id;
    void *setclock;
};
// The clock passes back the owner given to clock_new, here the Sched. The setclock's time is read
// inside the tick, because a time read after the message would already be the new one.
void sched_tick(Sched *s) { g_ticks->push_back({s->id, g_time->now(), setclock_fgettime(s->setclock)}); }

class SetclockTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        time_ = std::make_unique<TimeDriver>();
        g_time = time_.get();
        g_ticks = &ticks_;
    }
    // The clocks go first, while the setclocks and the time driver they were made with still
    // exist. The globals are cleared last, so a tick during the teardown would still find them.
    void TearDown() override {
        for (struct clock *c : clocks_) object_free(c);
        ControlTest::TearDown();
        time_.reset();
        g_ticks = nullptr;
        g_time = nullptr;
    }
    // Makes a clock that records its ticks under id. The clock keeps the raw Sched pointer, so
    // each Sched sits in its own allocation: its address stays the same when scheds_ grows.
    struct clock *clock_for(int id, void *setclock) {
        scheds_.push_back(std::make_unique<Sched>(Sched{id, setclock}));
        struct clock *c = clock_new(scheds_.back().get(), as_method(&sched_tick));
        clocks_.push_back(c);
        return c;
    }
    std::unique_ptr<TimeDriver> time_;
    std::vector<Ticked> ticks_;
    std::vector<std::unique_ptr<Sched>> scheds_;
    std::vector<struct clock *> clocks_;
};

TEST_F(SetclockTest, InMulItsTimeRunsAtAFractionOfRealTime) {
    void *a = make("setclock a mul 2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gensym("a")->thing, a);
    // With mul 2 the setclock runs at half speed: an update every 5 ms adds 2.5 units. The first
    // update is at 0 ms, so the 40th, which completes 100 units, comes at 39 x 5 = 195 ms.
    setclock_fdelay(a, clock_for(1, a), 100);
    time_->run_to(194);
    EXPECT_TRUE(ticks_.empty());
    time_->run_to(195);
    ASSERT_EQ(ticks_.size(), 1u);
    EXPECT_DOUBLE_EQ(ticks_[0].ms, 195);  // the 40th update: 40 x 2.5 units
    EXPECT_DOUBLE_EQ(ticks_[0].units, time_->epoch() + 100);  // mul counts from the scheduler's time
}

TEST_F(SetclockTest, InPassTimeValuesRunTheClocksTheyReach) {
    void *p = make("setclock p pass");
    setclock_fdelay(p, clock_for(1, p), 10);
    setclock_fdelay(p, clock_for(2, p), 20);
    // The time goes from 0 to 15 in one message. The clock due at 10 runs and reads 10, its own
    // due time, while the one due at 20 stays pending.
    send(p, "float 15");
    ASSERT_EQ(ticks_.size(), 1u);
    EXPECT_EQ(ticks_[0].id, 1);
    EXPECT_DOUBLE_EQ(ticks_[0].units, 10);
    EXPECT_DOUBLE_EQ(setclock_fgettime(p), 15);
    EXPECT_EQ(setclock_gettime(p), 15);
    // Landing exactly on a due time is enough to run the clock.
    send(p, "int 20");
    ASSERT_EQ(ticks_.size(), 2u);
    EXPECT_EQ(ticks_[1].id, 2);
    // Equal due times run in the order scheduled; unset clocks do not run.
    struct clock *c3 = clock_for(3, p), *c4 = clock_for(4, p), *c5 = clock_for(5, p);
    // The setclock stands at 20, so a delay of 5 makes all three due at 25, the value sent below.
    setclock_fdelay(p, c3, 5);
    setclock_fdelay(p, c4, 5);
    setclock_fdelay(p, c5, 5);
    setclock_unset(p, c4);
    send(p, "float 25");
    ASSERT_EQ(ticks_.size(), 4u);
    EXPECT_EQ(ticks_[2].id, 3);
    EXPECT_EQ(ticks_[3].id, 5);
    // bang sends the time.
    send(p, "bang");
    EXPECT_EQ(take(), Log{"0: float 25.0"});
}

TEST_F(SetclockTest, AddAndSetMoveTheTime) {
    void *p = make("setclock ad add");
    setclock_fdelay(p, clock_for(1, p), 10);
    // In add mode a value is an increment: the first leaves the time at 6, short of the due time
    // 10, and the second takes it to 12 and runs the clock once.
    send(p, "float 6");
    send(p, "float 6");
    ASSERT_EQ(ticks_.size(), 1u);
    EXPECT_DOUBLE_EQ(setclock_fgettime(p), 12);
    send(p, "set 100");
    EXPECT_DOUBLE_EQ(setclock_fgettime(p), 100);
}

TEST_F(SetclockTest, InInterpTheTimeApproachesTheNextValueWithoutReachingIt) {
    void *p = make("setclock ip interp");
    auto *x = static_cast<t_setclock *>(p);
    // The values are increments here too. The second one, 100 ms after the first, sets both the
    // goal, 100 + 100 = 200, and the speed, 100 units in the 100 ms between them.
    send(p, "float 100");
    time_->run_to(100);
    send(p, "float 100");  // 100 units per 100 ms from now on
    EXPECT_DOUBLE_EQ(x->current, 100);
    time_->run_to(150);
    // At 1 unit per ms the time moves by 5 units at each 5 ms update, so it may be one update away
    // from 150.
    EXPECT_NEAR(x->current, 150, 5.01);
    time_->run_to(400);
    // Long after the goal of 200 should have been reached the time is held one unit below it; the
    // next value then brings it to 200 at once.
    EXPECT_DOUBLE_EQ(x->current, 199);
    send(p, "float 100");
    EXPECT_DOUBLE_EQ(x->current, 200);
    send(p, "reset 7");
    EXPECT_DOUBLE_EQ(x->current, 7);
}

TEST_F(SetclockTest, TheUpdateIntervalIsKeptInRange) {
    void *p = make("setclock iv mul");
    auto *x = static_cast<t_setclock *>(p);
    // Inlet 1 takes the interval in ms, kept between 0.001 and 50000. Without a factor mul adds
    // the whole interval per update, so an interval of 10 gives a step of 10.
    send(p, 1, "float 0");
    EXPECT_DOUBLE_EQ(x->interval, 0.001);
    send(p, 1, "int 100000");
    EXPECT_DOUBLE_EQ(x->interval, 50000);
    send(p, 1, "float 10");
    EXPECT_DOUBLE_EQ(x->step, 10);
}

TEST_F(SetclockTest, NamesInUseAndBadModes) {
    void *v = make("value foo");
    ASSERT_NE(v, nullptr);
    // The name already belongs to the value object. The setclock is still made, but it is not
    // bound to the name, and a time value well past the due time of 1 does not run its clock.
    void *s = make("setclock foo");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "foo in use"));
    EXPECT_NE(gensym("foo")->thing, s);
    setclock_fdelay(s, clock_for(1, s), 1);
    send(s, "float 10");
    EXPECT_TRUE(ticks_.empty());
    void *b = make("setclock x bogus");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "setclock: no mode bogus"));
    send(b, "bang");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(make("setclock 3"), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "setclock: bad arguments"));
    send(make("setclock pass"), "clock nowhere");
    EXPECT_TRUE(has_post(drain_posts(), "nowhere not a setclock"));
}

TEST_F(SetclockTest, TheNameGoesToTheNextObjectWhenItsOwnerIsFreed) {
    // Both ask for the name q. The first made is bound to it, and the second waits with a mode of
    // its own.
    void *first = make("setclock q pass");
    void *second = make("setclock q add");
    EXPECT_EQ(gensym("q")->thing, first);
    // The second forwards its time values to the owner.
    send(second, "float 7");
    EXPECT_DOUBLE_EQ(setclock_fgettime(first), 7);
    object_free(first);
    // The object was freed by hand, so the fixture's list must no longer point at it.
    made_[0].obj = nullptr;
    EXPECT_EQ(gensym("q")->thing, second);
    EXPECT_EQ(static_cast<t_setclock *>(second)->mode, setclock_add);
    // Now the second uses its own add mode and its own time: 3 + 3 = 6, with nothing left of the 7
    // that went to the first.
    send(second, "float 3");
    send(second, "float 3");
    EXPECT_DOUBLE_EQ(setclock_fgettime(second), 6);
    object_free(second);
    made_[1].obj = nullptr;
    EXPECT_EQ(gensym("q")->thing, nullptr);
}

void value_tick(std::vector<double> *calls, long) { calls->push_back(g_time->now()); }

struct ValueOwner {
    object_header header;
    void *obex;
};

TEST_F(SetclockTest, ATimeValueRunsOnASetclock) {
    // Built once per process by the static initialiser, so a repeated run of the test does not
    // make the class again.
    static class_record *c = [] {
        class_record *r = class_new("setclockowner", nullptr, nullptr, long(sizeof(ValueOwner)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(ValueOwner, obex)));
        class_time_addattr(r, "delaytime", nullptr, 0);
        return r;
    }();
    void *a = make("setclock a2 mul 2");
    auto *o = static_cast<ValueOwner *>(object_alloc(c));
    std::vector<double> calls;
    // The callback is called with the target: the list of calls here.
    time_object *t = time_new_custom(o, gensym("delaytime"), as_method(&value_tick), 0x0010 | 0x0020, &calls);
    atom v[2];
    atom_setlong(v, 100);
    atom_setsym(v + 1, gensym("ms"));
    time_setvalue(t, nullptr, 2, v);
    time_setclock(t, gensym("a2"));
    time_schedule(t, nullptr);
    time_->run_to(194);
    EXPECT_TRUE(calls.empty());
    time_->run_to(400);
    EXPECT_EQ(calls, (std::vector<double>{195}));
    // Moving a set clock to the scheduler keeps its remaining units as ms.
    time_schedule(t, nullptr);  // at 202.5 units: due at 302.5
    time_->run_to(500);         // at 252.5 units: 50.5 left (from the whole units)
    time_setclock(t, gensym(""));
    // 302.5 less the whole units 252 leaves 50.5 ms, counted from 500, so the call is due at
    // 550.5: not yet at 550, but past at 551.
    time_->run_to(550);
    EXPECT_EQ(calls.size(), 1u);
    time_->run_to(551);
    EXPECT_EQ(calls, (std::vector<double>{195, 550.5}));
    // The time object was made for o, so it goes before its owner.
    object_free(t);
    object_free(o);
    (void)a;
}

}  // namespace
}  // namespace kiv::test::control
