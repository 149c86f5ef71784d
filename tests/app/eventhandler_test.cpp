// Tests of the main thread's event handler with a hand-moved kernel time and
// the one-shot timers' fake: when a pass is posted at once and when a timer
// is armed, what a pass services, and the nested loop of "kivapplication".
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <thread>
#include <vector>

#include "app/eventhandler.h"
#include "app/preferences.h"
#include "kiv/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "os/t1.h"
#include "support/support.h"

namespace {

using kiv::MainThreadEventHandler;

double g_now = 1000;
double now() { return g_now; }
std::vector<MainThreadEventHandler *> g_posted;
void record_post(MainThreadEventHandler *h) { g_posted.push_back(h); }
int g_main_services = 0, g_sys_services = 0;
void count_main() { ++g_main_services; }
void count_sys() { ++g_sys_services; }

class EventHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_hooks_ = kiv::eventhandler_hooks();
        saved_waker_ = kiv::main_thread_waker();
        kiv::EventHandlerHooks &h = kiv::eventhandler_hooks();
        h.now = now;
        h.post = record_post;
        g_now = 1000;
        g_posted.clear();
        g_main_services = g_sys_services = 0;
        kiv::os::t1_fake(true);
    }
    void TearDown() override {
        kiv::os::t1_fake(false);
        kiv::eventhandler_hooks() = saved_hooks_;
        kiv::main_thread_waker() = saved_waker_;
        kiv::test::clear_posts();
    }
    // Runs the passes posted so far, oldest first.
    static int run_posted() {
        int n = 0;
        while (!g_posted.empty()) {
            MainThreadEventHandler *h = g_posted.front();
            g_posted.erase(g_posted.begin());
            h->handle_message();
            ++n;
        }
        return n;
    }
    kiv::EventHandlerHooks saved_hooks_;
    kiv::MainThreadWaker saved_waker_;
};

TEST_F(EventHandlerTest, PacingOfTheMainQueue) {
    kiv::eventhandler_hooks().main_queue_service = count_main;
    struct Case {
        double since;       // ms since the main queue was serviced
        uint32_t timer_ms;  // the one-shot timer armed; 0: posted at once
    } cases[] = {{0.5, 1}, {1.2, 0}, {0.0, 2}, {0.9, 1}, {1.0, 0}, {5.0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since);
        MainThreadEventHandler h;
        h.set_last_main_queue(g_now - c.since);
        h.wake_main_queue();
        EXPECT_TRUE(h.armed());
        if (c.timer_ms) {
            EXPECT_TRUE(g_posted.empty());
            EXPECT_EQ(kiv::os::t1_fake_pending(), 1u);
            EXPECT_EQ(kiv::os::t1_fake_last_delay(), c.timer_ms);
            kiv::os::t1_fake_advance(c.timer_ms);
        }
        ASSERT_EQ(g_posted.size(), 1u);
        // A second wake-up while armed costs nothing more.
        h.wake_main_queue();
        EXPECT_EQ(g_posted.size(), 1u);
        int before = g_main_services;
        EXPECT_EQ(run_posted(), 1);
        EXPECT_EQ(g_main_services, before + 1);
        EXPECT_FALSE(h.armed());
        EXPECT_EQ(kiv::os::t1_fake_pending(), 0u);
    }
}

TEST_F(EventHandlerTest, ATimerThatCannotBeArmedPostsAtOnce) {
    kiv::eventhandler_hooks().main_queue_service = count_main;
    MainThreadEventHandler h;
    h.set_last_main_queue(g_now);
    kiv::os::t1_fail_next();
    h.wake_main_queue();
    EXPECT_EQ(g_posted.size(), 1u);
    EXPECT_EQ(run_posted(), 1);
    EXPECT_EQ(g_main_services, 1);
}

TEST_F(EventHandlerTest, APassRunningBothServicesRaisesTheSerialNumberByTwo) {
    MainThreadEventHandler h;
    h.start_servicing();  // system queue, then main queue
    ASSERT_EQ(g_posted.size(), 1u);
    uint32_t before = kiv::sched_serialno();
    run_posted();
    EXPECT_EQ(kiv::sched_serialno() - before, 2u);
}

MainThreadEventHandler *g_handler = nullptr;
void wake_queue() { g_handler->wake_main_queue(); }
void wake_sysqueue() { g_handler->wake_system_queue(); }
void wake_scheduler() { g_handler->wake_scheduler(); }
void wake_after(double) { g_handler->wake_main_queue(); }

void *g_second = nullptr;
int g_second_ran = 0;
void first_fn(void *) { qelem_set(g_second); }
void second_fn(void *) { ++g_second_ran; }

TEST_F(EventHandlerTest, AnElementSetDuringTheMainQueueServiceGetsASecondPass) {
    MainThreadEventHandler h;
    g_handler = &h;
    kiv::main_thread_waker() = kiv::MainThreadWaker{wake_scheduler, wake_queue, wake_sysqueue, wake_after};
    kiv::sched_runqueue();  // nothing left over from earlier tests
    g_posted.clear();
    void *first = qelem_new(nullptr, kiv::as_method(&first_fn));
    g_second = qelem_new(nullptr, kiv::as_method(&second_fn));
    g_second_ran = 0;
    qelem_set(first);
    ASSERT_EQ(g_posted.size(), 1u);
    run_posted();
    EXPECT_EQ(g_second_ran, 0);
    // The pass ended with the main queue pending again: a new pass waits the
    // event interval from the service that just ran.
    EXPECT_TRUE(h.armed());
    EXPECT_EQ(kiv::os::t1_fake_last_delay(), 2u);
    kiv::os::t1_fake_advance(2);
    EXPECT_EQ(run_posted(), 1);
    EXPECT_EQ(g_second_ran, 1);
    qelem_free(first);
    qelem_free(g_second);
    g_handler = nullptr;
}

TEST_F(EventHandlerTest, WhileTheDebuggerHoldsOnlyTheSystemQueueIsServiced) {
    kiv::eventhandler_hooks().main_queue_service = count_main;
    kiv::eventhandler_hooks().system_queue_service = count_sys;
    kiv::eventhandler_hooks().paused = [] { return true; };
    MainThreadEventHandler h;
    h.start_servicing();
    ASSERT_EQ(g_posted.size(), 1u);
    g_posted.clear();
    h.handle_message();
    EXPECT_EQ(g_sys_services, 1);
    EXPECT_EQ(g_main_services, 0);
    // The main queue stays pending and the next pass is posted at once.
    EXPECT_TRUE(h.armed());
    EXPECT_EQ(g_posted.size(), 1u);
    g_posted.clear();
    kiv::eventhandler_hooks().paused = saved_hooks_.paused;
    h.handle_message();
    EXPECT_EQ(g_main_services, 1);
}

TEST_F(EventHandlerTest, WhileOverdriveHoldsTheSchedulerItsPassWaitsAnEventInterval) {
    int scheduled = 0;
    static int *counter = nullptr;
    counter = &scheduled;
    kiv::eventhandler_hooks().scheduler_service = [] { ++*counter; };
    kiv::eventhandler_hooks().overdrive = [] { return true; };
    MainThreadEventHandler h;
    h.set_last_main_queue(g_now);
    h.wake_scheduler();
    ASSERT_EQ(g_posted.size(), 1u);  // never serviced yet: at once
    g_posted.clear();
    for (int pass = 0; pass < 3; pass++) {
        h.handle_message();
        EXPECT_EQ(scheduled, 0);
        // No pass posted at once: a timer of one event interval instead.
        EXPECT_TRUE(g_posted.empty());
        EXPECT_TRUE(h.armed());
        EXPECT_EQ(kiv::os::t1_fake_last_delay(), 2u);
        g_now += 2;
        kiv::os::t1_fake_advance(2);
        ASSERT_EQ(g_posted.size(), 1u);
        g_posted.clear();
    }
    // Overdrive off: the scheduler is serviced by the next pass.
    kiv::eventhandler_hooks().overdrive = saved_hooks_.overdrive;
    h.handle_message();
    EXPECT_EQ(scheduled, 1);
}

TEST_F(EventHandlerTest, AnArmedTimerNeverReachesAHandlerThatIsGone) {
    kiv::os::t1_fake(false);  // the real timer thread
    {
        MainThreadEventHandler h;
        h.set_last_main_queue(g_now);
        h.wake_main_queue();  // arms a 2 ms timer
        EXPECT_TRUE(g_posted.empty());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(g_posted.empty());
}

// ---- kivapplication ----------------------------------------------------------------------------

TEST_F(EventHandlerTest, StoppingTheApplicationWaitsForWakesFromOtherThreads) {
    kiv::eventhandler_hooks().main_queue_service = count_main;
    kiv::eventhandler_hooks().system_queue_service = count_sys;
    for (int round = 0; round < 5; round++) {
        ASSERT_NE(kiv::kivapplication_start(), nullptr);
        void (*wake)() = kiv::main_thread_waker().wake_queue;
        std::atomic<bool> stop{false};
        std::vector<std::thread> wakers;
        for (int t = 0; t < 4; t++)
            wakers.emplace_back([&] {
                while (!stop) wake();
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kiv::kivapplication_stop();  // the handler goes while the threads still wake
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        for (std::thread &w : wakers) w.join();
        EXPECT_EQ(kiv::kivapplication_handler(), nullptr);
        g_posted.clear();
    }
}

std::vector<std::string> g_steps;
int g_quitapp = 0;
void quitapp() { ++g_quitapp; }

void send(const char *selector, long value) {
    atom a;
    atom_setlong(&a, value);
    object_method_typed(gensym("kivapplication")->thing, gensym(selector), 1, &a, nullptr);
}

// The nested loops' script: the outer run starts an inner one, the inner one
// is ended by one quit, then the outer one by another.
bool scripted_dispatch(int) {
    int depth = kiv::kivapplication_rundepth();
    g_steps.push_back("dispatch at depth " + std::to_string(depth));
    if (g_steps.size() == 1) {
        object_method_typed(gensym("kivapplication")->thing, gensym("run"), 0, nullptr, nullptr);
        g_steps.push_back("inner run returned at depth " + std::to_string(kiv::kivapplication_rundepth()));
    } else {
        send("quit", 0);
    }
    return g_steps.size() < 20;
}

class KivApplicationTest : public EventHandlerTest {
protected:
    void SetUp() override {
        EventHandlerTest::SetUp();
        kiv::eventhandler_hooks().main_queue_service = count_main;
        kiv::eventhandler_hooks().system_queue_service = count_sys;
        kiv::kivapplication_quitapp = quitapp;
        kiv::kivapplication_dispatch = scripted_dispatch;
        g_quitapp = 0;
        g_steps.clear();
        ASSERT_NE(kiv::kivapplication_start(), nullptr);
    }
    void TearDown() override {
        kiv::kivapplication_stop();
        kiv::kivapplication_quitapp = nullptr;
        kiv::kivapplication_dispatch = nullptr;
        EventHandlerTest::TearDown();
    }
};

TEST_F(KivApplicationTest, StartingServicesBothQueuesAndBindsTheName) {
    EXPECT_NE(gensym("kivapplication")->thing, nullptr);
    ASSERT_EQ(g_posted.size(), 1u);
    run_posted();
    EXPECT_EQ(g_main_services, 1);
    EXPECT_EQ(g_sys_services, 1);
    EXPECT_DOUBLE_EQ(kiv::kivapplication_handler()->event_interval(), 2.0);
}

TEST_F(KivApplicationTest, TheIntervalFollowsTheGlobalObject) {
    // Made after the handler: the handler attaches when it is made, so start again.
    kiv::kivapplication_stop();
    void *kiv = kiv::kivobject_init();
    ASSERT_NE(kiv, nullptr);
    object_attr_setlong(kiv, gensym("eventinterval"), 2);
    ASSERT_NE(kiv::kivapplication_start(), nullptr);
    object_attr_setlong(kiv, gensym("eventinterval"), 7);
    EXPECT_DOUBLE_EQ(kiv::kivapplication_handler()->event_interval(), 7.0);
    // The pacing uses it: serviced 1 ms ago, a new wake-up waits 6 ms.
    g_posted.clear();
    kiv::MainThreadEventHandler *h = kiv::kivapplication_handler();
    h->handle_message();
    g_posted.clear();
    g_now += 1;
    h->wake_main_queue();
    EXPECT_EQ(kiv::os::t1_fake_last_delay(), 6u);
    object_attr_setlong(kiv, gensym("eventinterval"), 2);
}

TEST_F(KivApplicationTest, QuitWithoutARunLoop) {
    send("quit", 0);
    EXPECT_EQ(g_quitapp, 0);
    EXPECT_EQ(kiv::kivapplication_rundepth(), 0);
    send("quit", 1);
    EXPECT_EQ(g_quitapp, 1);
}

TEST_F(KivApplicationTest, OneQuitEndsOnlyTheInnerOfTwoRuns) {
    object_method_typed(gensym("kivapplication")->thing, gensym("run"), 0, nullptr, nullptr);
    std::vector<std::string> want = {
        "dispatch at depth 1",          // outer run
        "dispatch at depth 2",          // inner run; quit
        "inner run returned at depth 1",
        "dispatch at depth 1",          // outer again; quit
    };
    EXPECT_EQ(g_steps, want);
    EXPECT_EQ(kiv::kivapplication_rundepth(), 0);
    EXPECT_EQ(g_quitapp, 0);
}

}  // namespace
