// Tests of deferred calls: at once on the main thread, queued from others,
// copies of the atoms, front and system placement, removal when the target is
// freed, the event context of the call, many threads deferring at once; the
// hooks the queue installs (posts from other threads, the console's flush and
// overflow report, plain calls, the scheduler's seams); one-shot schedules and
// schedule queues.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kernel/class_internal.h"
#include "kernel/obex.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "support/atoms.h"
#include "support/maindouble.h"
#include "support/support.h"

using kiv::test::L;
using kiv::test::S;

namespace {

class DeferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kiv::qelem_init(); }
    void SetUp() override {
        drain();
        g_calls.clear();
    }
    void TearDown() override { drain(); }
    static void drain() {
        for (int i = 0; i < 1000 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    }
    // A system-queue service once its refresh interval has surely passed.
    static void service_system_queue() {
        systimer_gettime();  // the kernel time's first reading fixes its base at 0
        kiv::test::ManualTime time;
        time.advance(1000);
        kiv::sysqelem_service();
    }
    // Runs fn on a thread that is not the main thread and waits for it.
    template <class F>
    static void on_worker(F fn) {
        std::thread t(fn);
        t.join();
    }

    struct Call {
        void *target;
        symbol *s;
        std::vector<int64_t> values;
        void *context_object;
        bool main_thread;
    };
    static std::vector<Call> g_calls;

    static void record(void *target, symbol *s, long argc, atom *argv) {
        Call c{target, s, {}, nullptr, systhread_ismainthread() != 0};
        for (long i = 0; i < argc; i++) c.values.push_back(atom_getlong(&argv[i]));
        if (eventcontext *e = eventcontext_get()) c.context_object = e->object;
        g_calls.push_back(c);
    }
    static method recorder() { return kiv::as_method(&record); }

    kiv::test::MainDouble main_;
};

std::vector<DeferTest::Call> DeferTest::g_calls;

// Objects that can carry a store, to be the targets of deferred calls.
struct Target {
    object_header header;
    int64_t n;
};
void *target_ctor() { return nullptr; }
class_record *target_class() {
    static class_record *c = [] {
        class_record *k = class_new("defer_test_target", kiv::as_method(&target_ctor), nullptr,
                                    long(sizeof(Target)), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}
void *new_target() { return object_alloc(target_class()); }

TEST_F(DeferTest, DeferCallsAtOnceOnTheMainThreadAndQueuesFromOthers) {
    void *x = new_target();
    atom args[] = {L(7)};
    EXPECT_EQ(defer(x, recorder(), gensym("now"), 1, args), nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, x);
    EXPECT_EQ(g_calls[0].s, gensym("now"));
    EXPECT_EQ(g_calls[0].values, std::vector<int64_t>{7});
    EXPECT_EQ(kiv::sched_queuecount(), 0);

    void *record = nullptr;
    on_worker([&] {
        atom later[] = {L(8), L(9)};
        record = defer(x, recorder(), gensym("later"), 2, later);
    });
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(g_calls.size(), 1u);  // waits for the service
    kiv::sched_runqueue();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].s, gensym("later"));
    EXPECT_EQ(g_calls[1].values, (std::vector<int64_t>{8, 9}));
    EXPECT_TRUE(g_calls[1].main_thread);
    on_worker([&] { record = defer_medium(x, recorder(), gensym("medium"), 0, nullptr); });
    EXPECT_NE(record, nullptr);
    kiv::sched_runqueue();
    EXPECT_EQ(g_calls.size(), 3u);
    object_free(x);
}

TEST_F(DeferTest, DeferLowAlwaysQueuesACopyOfTheAtoms) {
    atom args[] = {L(1), L(2), L(3)};
    EXPECT_NE(defer_low(nullptr, recorder(), nullptr, 3, args), nullptr);
    args[0] = L(100);  // the caller's array may change or go away at once
    EXPECT_TRUE(g_calls.empty());
    kiv::sched_runqueue();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, nullptr);
    EXPECT_EQ(g_calls[0].values, (std::vector<int64_t>{1, 2, 3}));
    // A null function makes a record that runs nothing.
    EXPECT_NE(defer_low(nullptr, nullptr, nullptr, 0, nullptr), nullptr);
    kiv::sched_runqueue();
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(DeferTest, DeferFrontRunsBeforeCallsQueuedEarlier) {
    on_worker([] {
        for (int64_t v : {1, 2}) {
            atom a[] = {L(v)};
            defer_low(nullptr, recorder(), nullptr, 1, a);
        }
        atom f[] = {L(3)};
        defer_front(nullptr, recorder(), nullptr, 1, f);
    });
    kiv::sched_runqueue();
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].values[0], 3);
    EXPECT_EQ(g_calls[1].values[0], 1);
    EXPECT_EQ(g_calls[2].values[0], 2);
}

TEST_F(DeferTest, TheCallRunsInTheContextOfItsTarget) {
    void *x = new_target();
    defer_low(x, recorder(), nullptr, 0, nullptr);
    kiv::sched_runqueue();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].context_object, x);  // not the record the queue ran
    object_free(x);
}

TEST_F(DeferTest, FreeingTheTargetRemovesItsQueuedCalls) {
    // Two calls of each kind that ties itself to its target, and one that does
    // not: "idlepriority" stays queued and then finds its target gone.
    struct {
        const char *name;
        void *(*queue)(void *, method, symbol *, short, atom *);
        symbol *s;
        long left_queued;
    } cases[] = {
        {"defer_low", defer_low, nullptr, 0},
        {"defer_front", defer_front, gensym("x"), 0},
        {"defer_sys_low", defer_sys_low, nullptr, 0},
        {"idlepriority", defer_low, gensym("idlepriority"), 2},
    };
    int64_t keep_value = 0;
    for (const auto &c : cases) {
        void *x = new_target();
        void *bystander = new_target();
        atom keep[] = {L(++keep_value)};
        c.queue(x, recorder(), c.s, 0, nullptr);
        c.queue(x, recorder(), c.s, 0, nullptr);
        c.queue(bystander, recorder(), nullptr, 1, keep);
        EXPECT_TRUE(kiv::obex_flags(x) & kiv::obex_flag_deferred || c.left_queued) << c.name;
        long before = kiv::sched_queuecount() + kiv::sysqueue_count();
        object_free(x);
        EXPECT_EQ(kiv::sched_queuecount() + kiv::sysqueue_count(), before - 2 + c.left_queued) << c.name;
        sched_setqueuethrottle(100, nullptr);
        drain();
        service_system_queue();
        // Only the bystander's call ran; the freed target's never did.
        ASSERT_EQ(g_calls.size(), 1u) << c.name;
        EXPECT_EQ(g_calls[0].target, bystander) << c.name;
        EXPECT_EQ(g_calls[0].values, std::vector<int64_t>{keep_value}) << c.name;
        g_calls.clear();
        object_free(bystander);
    }
}

TEST_F(DeferTest, ManyThreadsDeferringLoseAndDuplicateNothing) {
    constexpr int kThreads = 4;
    constexpr int64_t kPerThread = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int64_t i = 0; i < kPerThread; i++) {
                atom a[] = {L(t), L(i)};
                EXPECT_NE(defer(nullptr, recorder(), nullptr, 2, a), nullptr);
            }
            done++;
        });
    // Services run while the workers queue, as the main thread would.
    for (int spins = 0; done.load() < kThreads && spins < 1000000; spins++) kiv::sched_runqueue();
    for (auto &t : threads) t.join();
    drain();
    std::vector<std::vector<int64_t>> seen(kThreads);
    for (const auto &c : g_calls) seen[c.values[0]].push_back(c.values[1]);
    for (int t = 0; t < kThreads; t++) {
        ASSERT_EQ(int64_t(seen[t].size()), kPerThread) << t;
        for (int64_t i = 0; i < kPerThread; i++) ASSERT_EQ(seen[t][i], i) << t;  // in order, once each
    }
}

// ---- hooks the queue installs ---------------------------------------------------------------

TEST_F(DeferTest, PostsFromOtherThreadsAppearAfterTheNextService) {
    kiv::test::clear_posts();
    on_worker([] { post_sym(nullptr, gensym("posted from a worker")); });
    EXPECT_FALSE(kiv::test::has_post(kiv::test::drain_posts(), "posted from a worker"));
    kiv::sched_runqueue();
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "posted from a worker", POSTKIND_POST));
}

std::atomic<int> g_flushes{0}, g_refreshes{0};
bool g_tracing = false;

TEST_F(DeferTest, PostingSetsTheConsolesFlushOrItsSystemElementWhileTracing) {
    auto saved_hooks = kiv::queue_hooks();
    auto saved_seams = kiv::scheduler_seams();
    kiv::queue_hooks().console_flush = [] { g_flushes++; };
    kiv::queue_hooks().console_refresh = [] { g_refreshes++; };
    kiv::scheduler_seams().trace_flag = [] { return g_tracing; };
    g_flushes = g_refreshes = 0;

    post("one");
    post("two");
    kiv::sched_runqueue();
    EXPECT_EQ(g_flushes, 1);  // coalesced into one flush and one refresh
    EXPECT_EQ(g_refreshes, 1);

    // While tracing, a post sets only the system queue's element.
    g_tracing = true;
    drain();
    int flushes = g_flushes, refreshes = g_refreshes;
    post("while tracing");
    kiv::sched_runqueue();
    EXPECT_EQ(g_flushes, flushes);
    EXPECT_EQ(g_refreshes, refreshes);
    service_system_queue();
    EXPECT_EQ(g_flushes, flushes + 1);
    EXPECT_EQ(g_refreshes, refreshes);
    g_tracing = false;

    kiv::queue_hooks() = saved_hooks;
    kiv::scheduler_seams() = saved_seams;
    kiv::test::clear_posts();
}

TEST_F(DeferTest, TheConsolesOverflowReportRunsAtTheNextService) {
    kiv::kivwindow *console = kiv::kivwindow_initclass();
    kiv::kivwindow_overflow(console, nullptr);
    EXPECT_TRUE(kiv::kivwindow_overflow_pending(console));
    kiv::sched_runqueue();
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));
    kiv::test::clear_posts();
}

int g_plain_runs = 0;

TEST_F(DeferTest, PlainCallsAndTheSchedulersSeams) {
    g_plain_runs = 0;
    EXPECT_TRUE(kiv::defer_low_plain([] { g_plain_runs++; }));
    EXPECT_FALSE(kiv::defer_low_plain(nullptr));
    EXPECT_EQ(g_plain_runs, 0);
    kiv::sched_runqueue();
    EXPECT_EQ(g_plain_runs, 1);

    const kiv::SchedulerSeams &seams = kiv::scheduler_seams();
    EXPECT_EQ(seams.qelem_new, &qelem_new);
    EXPECT_EQ(seams.defer_low, &defer_low);
    EXPECT_EQ(seams.queue_disable, &kiv::sched_disablequeue);
    EXPECT_EQ(kiv::object_hooks().purge_deferred != nullptr, true);
    // Code that cannot link against the kernel finds the element's tie by name.
    EXPECT_NE(gensym("qelem_setowner")->thing, nullptr);
}

// ---- one-shot schedules and schedule queues ---------------------------------------------------

// Passes of the main scheduler are driven by hand on a clock that stands still.
class ScheduleTest : public DeferTest {
protected:
    static void SetUpTestSuite() {
        DeferTest::SetUpTestSuite();
        kiv::scheduler_init();
    }
    // The main scheduler's time as a clock set now would read it.
    static double now() {
        double t = 0;
        scheduler_gettime(kiv::main_scheduler(), &t);
        return t;
    }
    std::vector<std::string> selectors() const {
        std::vector<std::string> out;
        for (const auto &c : g_calls) out.push_back(c.s ? c.s->name : "");
        return out;
    }
    kiv::test::ManualTime time_;
};

using Strings = std::vector<std::string>;

TEST_F(ScheduleTest, OneShotsRunWhenDueAndPastTimesAtTheNextPass) {
    void *x = new_target();
    main_.pump_scheduler_to(now());
    double t0 = now();
    atom args[] = {L(4)};
    schedule_delay(x, recorder(), -5, gensym("negative"), 1, args);
    schedulef(x, recorder(), t0 - 100, gensym("past"), 0, nullptr);
    schedule(x, recorder(), long(t0) + 30, gensym("at"), 0, nullptr);
    schedule_fdelay(x, recorder(), 50, gensym("later"), 0, nullptr);
    args[0] = L(99);  // copied
    main_.pump_scheduler_to(t0 + 10);
    EXPECT_EQ(selectors(), (Strings{"negative", "past"}));
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls[0].target, x);
    EXPECT_EQ(g_calls[0].values, std::vector<int64_t>{4});
    main_.pump_scheduler_to(t0 + 100);
    EXPECT_EQ(selectors(), (Strings{"negative", "past", "at", "later"}));
    object_free(x);
}

TEST_F(ScheduleTest, FreeingTheTargetCancelsItsSchedules) {
    void *x = new_target();
    double t0 = now();
    schedule_delay(x, recorder(), 10, gensym("never"), 0, nullptr);
    schedule_fdefer(x, recorder(), 10, gensym("never either"), 0, nullptr);
    EXPECT_TRUE(kiv::obex_flags(x) & kiv::obex_flag_clocks);
    object_free(x);  // the purge of its clocks frees the records too
    main_.pump_scheduler_to(t0 + 100);
    drain();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ScheduleTest, AScheduleRunsOnItsTargetsScheduler) {
    void *x = new_target();
    scheduler *own = scheduler_new();
    ASSERT_NE(own, nullptr);
    object_obex_storeflags(x, gensym("#S"), own, ownflag_data);
    schedule_delay(x, recorder(), 0, gensym("own"), 0, nullptr);
    main_.pump_scheduler_to(now() + 100);
    EXPECT_TRUE(g_calls.empty());  // not the main scheduler's
    on_worker([&] { scheduler_run(own, 1e15); });
    EXPECT_EQ(selectors(), Strings{"own"});
    object_free(x);
    object_free(own);
}

TEST_F(ScheduleTest, TheDeferringFormsRunOnTheMainThread) {
    void *x = new_target();
    double t0 = now();
    schedule_defer(x, recorder(), -3, gensym("deferred"), 0, nullptr);
    // The tick runs on another thread: the call is queued for the main thread.
    on_worker([&] {
        double target = t0 + 10;
        kiv::sched_poll(false, &target);
    });
    EXPECT_TRUE(g_calls.empty());
    kiv::sched_runqueue();
    ASSERT_EQ(selectors(), Strings{"deferred"});
    EXPECT_TRUE(g_calls[0].main_thread);
    // The tick runs on the main thread: the call runs in it at once.
    schedule_fdefer(x, recorder(), 0, gensym("at once"), 0, nullptr);
    main_.pump_scheduler_to(now() + 10);
    EXPECT_EQ(selectors(), (Strings{"deferred", "at once"}));
    object_free(x);
}

std::vector<std::pair<void *, int64_t>> g_delivered;
void deliver(void *owner, int64_t value) { g_delivered.push_back({owner, value}); }

TEST_F(ScheduleTest, AScheduleQueueHoldsThirtyTwoValuesAndDeliversThemInOrder) {
    g_delivered.clear();
    int owner = 0;
    void *q = schedule_queue_new(&owner, kiv::as_method(&deliver));
    ASSERT_NE(q, nullptr);
    for (int64_t v = 0; v < 32; v++) ASSERT_EQ(schedule_queue(q, v * 10), 0) << v;
    EXPECT_EQ(schedule_queue(q, 320), -1);  // the 33rd before a tick: full, dropped
    main_.pump_scheduler_to(now() + 10);
    ASSERT_EQ(g_delivered.size(), 32u);
    for (int64_t v = 0; v < 32; v++) {
        EXPECT_EQ(g_delivered[v].first, &owner);
        EXPECT_EQ(g_delivered[v].second, v * 10);
    }
    // Freeing the queue delivers what still waits.
    EXPECT_EQ(schedule_queue(q, 1000), 0);
    EXPECT_EQ(schedule_queue(q, 1001), 0);
    object_free(q);
    ASSERT_EQ(g_delivered.size(), 34u);
    EXPECT_EQ(g_delivered[33].second, 1001);
    EXPECT_EQ(schedule_queue(nullptr, 1), -1);
}

}  // namespace
