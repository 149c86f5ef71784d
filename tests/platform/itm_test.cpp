// Tests of time keepers on the hand-driven main scheduler: events in ticks
// at the right millisecond, the 3-tick window of a pass, order of equal
// times, seeks moving events, permanent events, tempo and time-signature
// changes, clock sources and lookup by name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/itm_internal.h"
#include "support/support.h"
#include "support/timedriver.h"

namespace {

using kiv::test::TimeDriver;

// Steps a musical time keeper through scheduler time by hand and checks which events run, when and
// in what order. A test takes events from the fixture, sets their clocks on the keeper x_ and
// moves the TimeDriver on; event_fn logs a run into ran_ through the globals g_ran and g_time, and
// the test compares that log. SetUp points the globals at the fixture and TearDown clears them, so
// an event may run only between the two. Expected times rest on the keeper's starting tempo: 480
// ticks take 500 ms, or 0.96 ticks per ms, so tick 960 falls at 1000 ms.
symbol *S(const char *t) { return gensym(t); }

struct Ran {
    int id;
    double ms;         // the scheduler time it ran at, from the start
    double eventtime;  // itm_eventtime during the call
};

struct Event;
// Global because event_fn receives nothing but its Event; both pointers lead into the fixture of
// the running test.
std::vector<Ran> *g_ran = nullptr;
TimeDriver *g_time = nullptr;

struct Event {
    int id = 0;
    itm *keeper = nullptr;
    itmclock *clock = nullptr;
    double seek_to = -1;  // seeks the keeper to this tick when >= 0
};

// Logs before it seeks, so the entry holds the event's own tick and not the one the seek leads to.
void event_fn(Event *e) {
    g_ran->push_back({e->id, g_time->now(), itm_eventtime(e->keeper)});
    if (e->seek_to >= 0) itm_seek(e->keeper, itm_getticks(e->keeper), e->seek_to, 0);
}

class ItmTest : public ::testing::Test {
protected:
    void SetUp() override {
        itm_initclass();
        time_ = std::make_unique<TimeDriver>();
        g_time = time_.get();
        g_ran = &ran_;
        static int n = 0;
        // The counter is static, so a keeper gets a new name in each test and a lookup by name
        // cannot find one from an earlier test.
        x_ = itm_new(S(("keeper" + std::to_string(++n)).c_str()), nullptr, nullptr);
        // This reference keeps the keeper alive for the test; TearDown gives it back.
        itm_reference(x_);
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Clocks go before the keeper they may still be set on, and the keeper before the time
        // driver. The Event structs outlive both, as events_ is destroyed with the fixture.
        for (auto &e : events_) object_free(e->clock);
        itm_dereference(x_);
        time_.reset();
        g_ran = nullptr;
        g_time = nullptr;
    }
    // Makes an event with its clock, not yet set on the keeper. The clock holds the raw Event
    // pointer as its argument; the Event sits behind a unique_ptr, so its address stays the same
    // when events_ grows.
    Event *event(int id, bool permanent = false) {
        auto e = std::make_unique<Event>();
        e->id = id;
        e->keeper = x_;
        e->clock = itmclock_new(e.get(), nullptr, kiv::as_method(&event_fn), 0, permanent);
        events_.push_back(std::move(e));
        return events_.back().get();
    }
    std::vector<int> ids() const {
        std::vector<int> v;
        for (const Ran &r : ran_) v.push_back(r.id);
        return v;
    }
    std::unique_ptr<TimeDriver> time_;
    itm *x_ = nullptr;
    std::vector<Ran> ran_;
    std::vector<std::unique_ptr<Event>> events_;
};

TEST_F(ItmTest, EventsInTicksRunAtTheirMillisecond) {
    itm_resume(x_);
    itmclock_set(event(1)->clock, x_, nullptr, 960);
    itmclock_set(event(2)->clock, x_, nullptr, 962);
    itmclock_set(event(3)->clock, x_, nullptr, 964);
    time_->run_to(999);
    // At 999 ms the keeper stands at tick 959.04, less than 3 ticks from 960, yet nothing runs:
    // the window widens a pass that has begun and does not start one early.
    EXPECT_TRUE(ran_.empty());
    time_->run_to(1000);
    // 962 is within 3 ticks of 960: it runs in the same pass.
    ASSERT_EQ(ran_.size(), 2u);
    EXPECT_DOUBLE_EQ(ran_[0].ms, 1000);
    EXPECT_DOUBLE_EQ(ran_[0].eventtime, 960);
    EXPECT_DOUBLE_EQ(ran_[1].ms, 1000);
    EXPECT_DOUBLE_EQ(ran_[1].eventtime, 962);
    // 964 is 4 ticks past 960, outside the window, so it gets its own pass at 964 / 0.96 =
    // 1004.1667 ms.
    time_->run_to(1010);
    ASSERT_EQ(ran_.size(), 3u);
    EXPECT_NEAR(ran_[2].ms, 1004.1667, 1e-4);
    EXPECT_DOUBLE_EQ(ran_[2].eventtime, 964);
    // Outside events the event time is 0.
    EXPECT_EQ(itm_eventtime(x_), 0.0);
}

// Events are set and unset on one thread while another moves and reads the
// keeper's lists: the lists stay whole, and each event is in exactly the list
// its keeper field says.
TEST_F(ItmTest, EventListsStayWholeWhenUsedFromTwoThreads) {
    // Both groups are complete before the second thread starts, because event() appends to events_
    // without a lock. After that a thread sets and unsets its own clocks only; what the two share
    // is the keeper.
    std::vector<Event *> theirs, ours;
    for (int i = 0; i < 32; i++) theirs.push_back(event(100 + i, i % 2 == 1));
    for (int i = 0; i < 32; i++) ours.push_back(event(200 + i));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (int round = 0; !stop; round++)
            for (size_t i = 0; i < theirs.size(); i++) {
                // A third of the clocks is unset in a round, and the third shifts: round 0 unsets
                // 0, 3, 6 and so on, round 1 unsets 2, 5, 8. A clock is thus set when already set,
                // set anew and unset in turn.
                if ((round + int(i)) % 3 == 0)
                    itmclock_unset(theirs[i]->clock);
                else
                    itmclock_set(theirs[i]->clock, x_, i % 4 == 3 ? S("other-list") : nullptr, double(round % 50 + i));
            }
    });
    for (int round = 0; round < 2000; round++) {
        for (size_t i = 0; i < ours.size(); i++) itmclock_set(ours[i]->clock, x_, nullptr, double(round + i));
        itm_seek(x_, 0, double(round % 7), 0);
        long n = 0;
        // With a null pointer passed in, the names come back in an array that the caller frees.
        symbol **names = nullptr;
        itm_geteventlistnames(x_, &n, &names);
        if (names) sysmem_freeptr(names);
        if (round % 2) itm_switcheventlist(x_, S("other-list"));
    }
    stop = true;
    // The checks below read the keeper's lists directly, so the other thread must have ended
    // first.
    other.join();
    size_t regular = 0;
    for (const auto &e : events_) {
        itmclock *c = e->clock;
        // A clock without a keeper is in no list and is skipped. For the others, where must lead
        // to the entry that holds this very clock.
        if (c->keeper) {
            ASSERT_NE(c->list, nullptr);
            EXPECT_EQ(c->where->second, c);
            if (c->list == x_->regular) regular++;
        }
    }
    // The sizes differ if an entry stayed behind after an unset or a clock was entered twice,
    // which the check of each clock alone would not show.
    EXPECT_EQ(x_->regular->size(), regular);
}

TEST_F(ItmTest, EqualTimesRunInTheOrderSetAndASeekEndsThePass) {
    itm_resume(x_);
    for (int id : {1, 2, 3}) itmclock_set(event(id)->clock, x_, nullptr, 480);
    time_->run_to(600);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    ran_.clear();
    // The first event seeks back to 0: the rest move with the seek.
    Event *a = event(4);
    a->seek_to = 0;
    // Tick 1536 is 1600 ms at 0.96 ticks per ms.
    itmclock_set(a->clock, x_, nullptr, 960 + 576);
    itmclock_set(event(5)->clock, x_, nullptr, 960 + 576);
    time_->run_to(1599);
    EXPECT_TRUE(ran_.empty());
    time_->run_to(1600);
    // Event 5 did not run in the pass that seeked: it moved with the seek
    // (offset 0 from the old position, so to tick 0) and ran after it.
    ASSERT_EQ(ids(), (std::vector<int>{4, 5}));
    EXPECT_DOUBLE_EQ(ran_[0].eventtime, 1536);
    EXPECT_DOUBLE_EQ(ran_[1].eventtime, 0);
}

TEST_F(ItmTest, ASeekMovesEventsByOffsetOrToTheirGrid) {
    itmclock_set(event(1)->clock, x_, nullptr, 1000);
    itm_seek(x_, 0, 480, 0);
    // The fixture is new for each test, so index 0 is the event made above. Its time moves by the
    // seek's offset: 1000 + 480 = 1480, then back by 480.
    auto *c = events_[0]->clock;
    EXPECT_DOUBLE_EQ(c->time, 1480);
    itm_seek(x_, 480, 0, 0);
    EXPECT_DOUBLE_EQ(c->time, 1000);
    Event *q = event(2);
    itmclock_delay(q->clock, x_, nullptr, 500, 480);
    itm_seek(x_, 0, 1000, 0);
    EXPECT_DOUBLE_EQ(q->clock->time, 1440);
    // Running: the moved event fires at its new time.
    itm_resume(x_);
    double start = time_->now();
    time_->run_to(start + 458);  // 1440 - 1000 ticks at 0.96 ticks per ms: 458.33 ms
    EXPECT_TRUE(ran_.empty());
    time_->run_to(start + 459);
    // Event 1 moved with the last seek too, from 1000 to 2000, so it is still far off.
    EXPECT_EQ(ids(), (std::vector<int>{2}));
}

TEST_F(ItmTest, PermanentEventsRunEachTimeTheTransportPassesThem) {
    Event *p = event(7, true);
    itmclock_set(p->clock, x_, nullptr, 480);
    itm_resume(x_);
    time_->run_to(600);
    ASSERT_EQ(ids(), (std::vector<int>{7}));
    EXPECT_DOUBLE_EQ(ran_[0].ms, 500);
    // The seek goes from tick 576 to 0. A permanent event keeps its tick 480 where an ordinary one
    // would shift, so it is due 500 ms after the restart.
    itm_seek(x_, itm_getticks(x_), 0, 0);
    double restart = time_->now();
    time_->run_to(restart + 600);
    EXPECT_EQ(ids(), (std::vector<int>{7, 7}));
    EXPECT_DOUBLE_EQ(ran_[1].ms, restart + 500);
    itmclock_unset(p->clock);
    // Takes the transport past tick 480 once more, to show that an unset permanent event stays
    // silent.
    itm_seek(x_, itm_getticks(x_), 0, 0);
    time_->run_to(time_->now() + 600);
    EXPECT_EQ(ran_.size(), 2u);
}

TEST_F(ItmTest, StoppedKeepersHoldTheirPosition) {
    itm_resume(x_);
    time_->run_to(500);
    EXPECT_DOUBLE_EQ(itm_getticks(x_), 480);
    itm_pause(x_);
    // Set while the keeper is stopped: the 1500 ms up to 2000 do not count. After the resume 120
    // ticks remain, which take 120 / 0.96 = 125 ms, hence 2125.
    itmclock_set(event(1)->clock, x_, nullptr, 600);
    time_->run_to(2000);
    EXPECT_DOUBLE_EQ(itm_getticks(x_), 480);
    EXPECT_TRUE(ran_.empty());
    itm_resume(x_);
    time_->run_to(2125);
    EXPECT_EQ(ids(), (std::vector<int>{1}));
}

TEST_F(ItmTest, TempoChangesMoveEventsAndBadTemposAreRefused) {
    itm_resume(x_);
    itmclock_set(event(1)->clock, x_, nullptr, 960);
    time_->run_to(500);  // at tick 480
    // Half the way is done. The other 480 ticks run at 0.48 per ms and take 1000 ms, so the event
    // is due at 1500; if it kept its old due time it would run at 1000.
    object_attr_setfloat(x_, S("tempo"), 60);
    time_->run_to(1499);
    EXPECT_TRUE(ran_.empty());
    time_->run_to(1500);
    EXPECT_EQ(ids(), (std::vector<int>{1}));
    object_attr_setfloat(x_, S("tempo"), 0);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "cannot set master clock tempo negative or zero"));
    // The refused value must reach neither the keeper nor its attribute: both still say 60.
    EXPECT_DOUBLE_EQ(itm_gettempo(x_), 60);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x_, S("tempo")), 60);
    // "sr" cannot be set.
    atom a;
    atom_setfloat(&a, 48000);
    EXPECT_NE(object_attr_setvalueof(x_, S("sr"), 1, &a), 0);
    EXPECT_DOUBLE_EQ(itm_getsr(x_), 44100);
}

struct Listener {
    object_header header;
    // A pointer, because object_alloc hands out memory in which no C++ constructor has run.
    std::vector<std::string> *heard;
};

void *listener_notify(Listener *l, symbol *, symbol *msg, void *, void *) {
    l->heard->push_back(msg->name);
    return nullptr;
}

TEST_F(ItmTest, AnUnchangedTimeSignatureNotifiesNothing) {
    // Static, so the class is made once per process.
    static class_record *c = [] {
        class_record *r = class_new("itmlistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(r, kiv::as_method(&listener_notify), "notify", atomtype_cant, 0);
        return r;
    }();
    std::vector<std::string> heard;
    auto *l = static_cast<Listener *>(object_alloc(c));
    // Must be set before the attach, since a notification writes through it.
    l->heard = &heard;
    ASSERT_EQ(object_attach_byptr(l, x_), 0);
    itm_settimesignature(x_, 4, 4);
    EXPECT_TRUE(heard.empty());
    itm_settimesignature(x_, 3, 4);
    EXPECT_EQ(heard, (std::vector<std::string>{"timesigchanged"}));
    int32_t n = 0, d = 0;
    // A denominator of 0 is stored as 1.
    itm_settimesignature(x_, 3, 0);
    itm_gettimesignature(x_, &n, &d);
    EXPECT_EQ(d, 1);
    object_detach_byptr(l, x_);
    object_free(l);
}

TEST_F(ItmTest, TheDumpNamesEachEventsOwner) {
    itmclock_set(event(1)->clock, x_, nullptr, 960);  // its argument is no kernel object
    // Three kinds of owner: the Event struct of event(1), none at all, and a kernel object, here
    // the keeper itself, which is listed by its class name. The regular list comes in time order,
    // so 480 precedes 960, and the permanent list follows.
    itmclock *bare = itmclock_new(nullptr, nullptr, nullptr, 0, 0);
    itmclock_set(bare, x_, nullptr, 480);
    itmclock *held = itmclock_new(x_, nullptr, nullptr, 0, 1);
    itmclock_set(held, x_, nullptr, 240);
    kiv::test::clear_posts();
    itm_dump(x_);
    std::vector<std::string> texts;
    for (const auto &p : kiv::test::drain_posts()) texts.push_back(p.text);
    std::string name = itm_getname(x_)->name;
    EXPECT_EQ(texts, (std::vector<std::string>{name + " regular list:", "<no owner> 480.00",
                                               "BAD OWNER -- this is not good", name + " permanent list:",
                                               "itm 240.00"}));
    // These two are not in events_, so TearDown would not free them.
    object_free(bare);
    object_free(held);
}

TEST_F(ItmTest, LookupByNameAndSources) {
    EXPECT_EQ(itm_getnamed(S("<default>"), nullptr, nullptr, 0), itm_getglobal());
    EXPECT_EQ(itm_getname(itm_getglobal()), S("internal"));
    EXPECT_EQ(itm_getnamed(S(""), nullptr, nullptr, 0), itm_getglobal());
    EXPECT_EQ(itm_getnamed(itm_getname(x_), nullptr, nullptr, 0), x_);
    // An unknown name with a last argument of 0 gives null and makes no keeper.
    EXPECT_EQ(itm_getnamed(S("nobody-made-this"), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(S("##plugsync_host##")->thing, static_cast<void *>(&itm_getglobal()->hostinfo));
    // A source made by name answers its placeholders until its provider fills it.
    itm *h = itm_new(S("hosted"), nullptr, S("testhost"));
    itm_reference(h);
    EXPECT_DOUBLE_EQ(itm_gettempo(h), 127);
    EXPECT_EQ(object_attr_getlong(h, S("externalsync")), 1);
    EXPECT_EQ(object_attr_getlong(x_, S("externalsync")), 0);
    itm_dereference(h);
}

// A provider's source: the transport of an outside host.
double g_host_ticks = 0, g_host_tempo = 100;
// The callbacks read these globals, so a test moves the host's transport by assigning to them.
// They keep their values from one test to the next.
int32_t g_host_state = 0;
void host_time(itm_clocksource *, itm *, double *t) { *t = g_host_ticks; }
int32_t host_state(itm_clocksource *, itm *) { return g_host_state; }
void host_tempo(itm_clocksource *, itm *, double *t) { *t = g_host_tempo; }

TEST_F(ItmTest, AKeeperFollowsAnOutsideSource) {
    itm_clocksource *src = itm_clocksource_getnamed(S("fedhost"), 1);
    ASSERT_NE(src, nullptr);
    // The callbacks are in place before the keeper takes the source, as the checks after the
    // switch read position and tempo through them.
    src->gettime = host_time;
    src->getstate = host_state;
    src->gettempo = host_tempo;
    g_host_ticks = 960;
    object_attr_setsym(x_, S("clocksource"), S("fedhost"));
    EXPECT_EQ(object_attr_getsym(x_, S("clocksource")), S("fedhost"));
    EXPECT_DOUBLE_EQ(itm_getticks(x_), 960);
    EXPECT_DOUBLE_EQ(itm_gettempo(x_), 100);
    // The source starts its transport through a notification.
    g_host_state = 1;
    // The state is changed first, so that getstate already agrees when the notification arrives.
    object_notify(src, S("updatestate"), reinterpret_cast<void *>(intptr_t(1)));
    double start = time_->now();
    itmclock_set(event(1)->clock, x_, nullptr, 1200);  // 240 ticks at 0.8 per ms
    time_->run_to(start + 299);
    EXPECT_TRUE(ran_.empty());
    // The host does not advance by itself; its position is moved to the event's tick before the
    // event falls due at 240 / 0.8 = 300 ms.
    g_host_ticks = 1200;
    time_->run_to(start + 300);
    EXPECT_EQ(ids(), (std::vector<int>{1}));
    object_attr_setsym(x_, S("clocksource"), S("default"));
    EXPECT_EQ(object_attr_getlong(x_, S("externalsync")), 0);
    g_host_state = 0;
}

}  // namespace
