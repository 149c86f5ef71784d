// Tests of queue elements and the two queues: coalescing sets, moving to the
// front, the fixed count of a service and its throttle, elements that set or
// free themselves, the in-queue flag, the idle dequeue, the disable switch,
// and the system queue with its refresh interval and throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

// Each test stands in for the main thread's event handler: the double counts
// the wake-ups, and the test runs the services itself.
class QueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kiv::qelem_init(); }
    void SetUp() override {
        drain();
        main_.reset_counts();
    }
    void TearDown() override {
        sched_setqueuethrottle(100, nullptr);
        drain();
    }
    // Runs services until the main queue is empty (what earlier tests left).
    static void drain() {
        for (int i = 0; i < 1000 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    }
    long queue_wakes() const { return main_.queue_wakes(); }
    long sysqueue_wakes() const { return main_.sysqueue_wakes(); }
    void reset_wakes() { main_.reset_counts(); }

    kiv::test::MainDouble main_;
};

// An owner that records the calls of its element.
struct Counter {
    int runs = 0;
    std::vector<std::string> *log = nullptr;
    const char *name = "";
    void *self = nullptr;  // its own element, for functions that act on it
};

void count_run(Counter *c) {
    c->runs++;
    if (c->log) c->log->push_back(c->name);
}

void *new_counter_element(Counter *c) {
    void *q = qelem_new(c, kiv::as_method(&count_run));
    c->self = q;
    return q;
}

TEST_F(QueueTest, SettingTenTimesBeforeAServiceRunsOnce) {
    Counter c;
    void *q = new_counter_element(&c);
    for (int i = 0; i < 10; i++) qelem_set(q);
    EXPECT_EQ(kiv::sched_queuecount(), 1);
    EXPECT_EQ(queue_wakes(), 1);  // only the set into the empty queue wakes
    kiv::sched_runqueue();
    EXPECT_EQ(c.runs, 1);
    kiv::sched_runqueue();
    EXPECT_EQ(c.runs, 1);
    qelem_free(q);
}

TEST_F(QueueTest, FrontMovesAnElementAheadOfEverythingQueued) {
    std::vector<std::string> log;
    Counter a{0, &log, "a"}, b{0, &log, "b"}, c{0, &log, "c"};
    void *qa = new_counter_element(&a);
    void *qb = new_counter_element(&b);
    void *qc = new_counter_element(&c);
    qelem_set(qa);
    qelem_set(qb);
    qelem_set(qc);
    qelem_front(qc);  // queued at the back already: moves
    EXPECT_EQ(kiv::sched_queuecount(), 3);
    kiv::sched_runqueue();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b"}));

    // Into an empty queue front also becomes the tail: a later set goes behind it.
    log.clear();
    qelem_front(qb);
    qelem_set(qa);
    kiv::sched_runqueue();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    for (void *q : {qa, qb, qc}) qelem_free(q);
}

void set_self_again(Counter *c) {
    c->runs++;
    qelem_set(c->self);
}

TEST_F(QueueTest, AnElementThatSetsItselfAgainRunsOncePerService) {
    Counter c;
    void *q = qelem_new(&c, kiv::as_method(&set_self_again));
    c.self = q;
    qelem_set(q);
    for (int service = 1; service <= 3; service++) {
        reset_wakes();
        kiv::sched_runqueue();
        EXPECT_EQ(c.runs, service);
        EXPECT_GE(queue_wakes(), 1);  // it is queued again, so another service is asked for
    }
    qelem_free(q);  // queued: freeing takes it out
    EXPECT_EQ(kiv::sched_queuecount(), 0);
}

TEST_F(QueueTest, AServiceRunsAtMostTheThrottleAndAsksForAnother) {
    std::vector<Counter> counters(250);
    std::vector<void *> elements;
    for (auto &c : counters) {
        elements.push_back(new_counter_element(&c));
        qelem_set(elements.back());
    }
    struct {
        long ran_total;
        int wakes;
    } expected[] = {{100, 1}, {200, 1}, {250, 0}};
    for (const auto &e : expected) {
        reset_wakes();
        kiv::sched_runqueue();
        long ran = 0;
        for (const auto &c : counters) ran += c.runs;
        EXPECT_EQ(ran, e.ran_total);
        EXPECT_EQ(queue_wakes(), e.wakes) << e.ran_total;  // no wake once the queue is empty
    }
    for (void *q : elements) qelem_free(q);
}

TEST_F(QueueTest, TheThrottleSetterKeepsItsValueForMinusOneAndCounts) {
    int old = 0;
    EXPECT_EQ(sched_setqueuethrottle(-1, &old), 100);
    EXPECT_EQ(old, 100);
    EXPECT_EQ(sched_setqueuethrottle(10, &old), 10);
    EXPECT_EQ(old, 100);
    EXPECT_EQ(sched_setqueuethrottle(0, nullptr), 10);  // a service must make progress
    std::vector<Counter> counters(15);
    std::vector<void *> elements;
    for (auto &c : counters) {
        elements.push_back(new_counter_element(&c));
        qelem_set(elements.back());
    }
    kiv::sched_runqueue();
    EXPECT_EQ(counters[9].runs, 1);
    EXPECT_EQ(counters[10].runs, 0);
    for (void *q : elements) qelem_free(q);
}

void free_self(Counter *c) {
    c->runs++;
    qelem_free(c->self);
    c->self = nullptr;
}

TEST_F(QueueTest, UnsetAndFreeTakeElementsOutAndFunctionsMayFreeTheirOwn) {
    Counter a, b, c;
    void *qa = new_counter_element(&a);
    void *qb = new_counter_element(&b);
    void *qc = qelem_new(&c, kiv::as_method(&free_self));
    c.self = qc;
    qelem_set(qa);
    qelem_set(qb);
    qelem_set(qc);
    qelem_unset(qa);
    qelem_unset(qa);  // not queued: nothing
    qelem_free(qb);
    EXPECT_EQ(kiv::sched_queuecount(), 1);
    kiv::sched_runqueue();
    EXPECT_EQ(a.runs + b.runs, 0);
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(c.self, nullptr);
    qelem_free(qa);
    qelem_free(nullptr);
    qelem_set(nullptr);
}

struct Observation {
    long inqueue = -1;
    eventcontext context{};
    bool had_context = false;
};

void observe(Observation *o) {
    o->inqueue = sched_isinqueue();
    if (eventcontext *c = eventcontext_get()) {
        o->context = *c;
        o->had_context = true;
    }
}

TEST_F(QueueTest, ElementsRunInAQueueEventContextWithTheInQueueFlagSet) {
    Observation o;
    void *q = qelem_new(&o, kiv::as_method(&observe));
    qelem_set(q);
    EXPECT_EQ(sched_isinqueue(), 0);
    kiv::sched_runqueue();
    EXPECT_EQ(o.inqueue, 1);
    ASSERT_TRUE(o.had_context);
    EXPECT_EQ(o.context.kind, eventkind_queue);
    EXPECT_EQ(o.context.variant, eventvariant_none);
    EXPECT_EQ(o.context.object, &o);
    EXPECT_EQ(eventcontext_get(), nullptr);  // closed again
    EXPECT_EQ(sched_isinqueue(), 0);
    qelem_free(q);
}

TEST_F(QueueTest, IdleDequeueTellsWhetherFewerThanTenElementsWait) {
    std::vector<Counter> counters(20);
    std::vector<void *> elements;
    for (auto &c : counters) elements.push_back(new_counter_element(&c));
    struct {
        int queued;
        long answer;
    } cases[] = {{0, 1}, {5, 1}, {9, 1}, {10, 0}, {20, 0}};
    for (const auto &c : cases) {
        for (int i = 0; i < c.queued; i++) qelem_set(elements[i]);
        EXPECT_EQ(sched_idledequeue(), c.answer) << c.queued;
        EXPECT_EQ(kiv::sched_queuecount(), c.queued);  // it runs nothing
        drain();
    }
    for (void *q : elements) qelem_free(q);
}

TEST_F(QueueTest, ADisabledQueueRunsNothingAndAsksAgain) {
    Counter c;
    void *q = new_counter_element(&c);
    qelem_set(q);
    EXPECT_EQ(kiv::sched_disablequeue(1), 0);
    uint32_t serial = kiv::sched_serialno();
    reset_wakes();
    kiv::sched_runqueue();
    EXPECT_EQ(c.runs, 0);
    EXPECT_EQ(queue_wakes(), 1);
    EXPECT_EQ(kiv::sched_serialno(), serial);  // a skipped service is not counted
    EXPECT_EQ(kiv::sched_disablequeue(0), 1);
    kiv::sched_runqueue();
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(kiv::sched_serialno(), serial + 1);
    qelem_free(q);
}

TEST_F(QueueTest, TheUserBreakIsConsultedOnEveryService) {
    static std::atomic<int> asked;
    asked = 0;
    auto saved = kiv::queue_hooks();
    kiv::queue_hooks().user_break_requested = [] {
        asked++;
        return false;  // not pressed: the scheduler goes on
    };
    kiv::sched_runqueue();
    kiv::sched_runqueue();
    kiv::queue_hooks() = saved;
    EXPECT_EQ(asked, 2);
}

TEST_F(QueueTest, ElementsSetFromOtherThreadsAllRunOnTheMainThread) {
    // Each worker sets its own elements over and over while the main thread
    // services; every element must have run at least once and be queued at
    // most once at any time.
    constexpr int kThreads = 4, kPerThread = 50;
    std::vector<Counter> counters(kThreads * kPerThread);
    std::vector<void *> elements;
    for (auto &c : counters) elements.push_back(new_counter_element(&c));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++)
                for (int i = 0; i < kPerThread; i++) qelem_set(elements[t * kPerThread + i]);
            done++;
        });
    while (done.load() < kThreads) {
        EXPECT_LE(kiv::sched_queuecount(), kThreads * kPerThread);
        kiv::sched_runqueue();
    }
    for (auto &t : threads) t.join();
    drain();
    for (auto &c : counters) EXPECT_GE(c.runs, 1);
    for (void *q : elements) qelem_free(q);
}

// ---- the system queue ---------------------------------------------------------------------

struct SysCall {
    void *owner;
    void *element;
    eventcontext context;
};
std::vector<SysCall> g_syscalls;

void sys_record(void *owner, void *element) {
    eventcontext *c = eventcontext_get();
    g_syscalls.push_back({owner, element, c ? *c : eventcontext{}});
}

// The system queue's refresh interval is measured on a hand-driven clock.
class SystemQueueTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        kiv::sysqelem_classinit();
        systimer_gettime();  // the kernel time's first reading fixes its base at 0
        advance(1000);
        kiv::sysqelem_service();  // empties what earlier tests left
        g_syscalls.clear();
        reset_wakes();
    }
    void TearDown() override {
        kiv::sysqueue_setrefreshinterval(33.333333);
        kiv::sched_setsysqelemthrottle(1000, nullptr);
        QueueTest::TearDown();
    }
    void advance(double ms) { time_.advance(ms); }

    kiv::test::ManualTime time_;
};

TEST_F(SystemQueueTest, ElementsRunOncePerSetWithOwnerAndElement) {
    int owner = 0;
    void *e = kiv::sysqelem_new(&owner, kiv::as_method(&sys_record), nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(object_classname(e), gensym("sysqelem"));
    kiv::sysqelem_set(e);
    kiv::sysqelem_set(e);
    EXPECT_EQ(sysqueue_wakes(), 1);
    advance(40);
    kiv::sysqelem_service();
    ASSERT_EQ(g_syscalls.size(), 1u);
    EXPECT_EQ(g_syscalls[0].owner, &owner);
    EXPECT_EQ(g_syscalls[0].element, e);
    EXPECT_EQ(g_syscalls[0].context.kind, eventkind_sysqueue);
    EXPECT_EQ(g_syscalls[0].context.object, &owner);
    EXPECT_EQ(sysqueue_wakes(), 1);  // empty now: no further service asked for
    object_free(e);
}

TEST_F(SystemQueueTest, WithinTheRefreshIntervalTheServiceWaitsAndAsksAgain) {
    int owner = 0;
    void *e = kiv::sysqelem_new(&owner, kiv::as_method(&sys_record), nullptr, nullptr);
    kiv::sysqelem_set(e);
    advance(40);
    kiv::sysqelem_service();  // serviced at t
    kiv::sysqelem_set(e);
    struct {
        double step;
        size_t calls;
    } steps[] = {{10, 1}, {20, 1}, {3.4, 2}};  // 30 ms later: too soon; 33.4 ms: due
    for (const auto &s : steps) {
        reset_wakes();
        uint32_t serial = kiv::sched_serialno();
        advance(s.step);
        kiv::sysqelem_service();
        EXPECT_EQ(g_syscalls.size(), s.calls) << s.step;
        EXPECT_EQ(kiv::sched_serialno(), serial + 1);  // counted even when it waits
        EXPECT_EQ(sysqueue_wakes(), s.calls == 1 ? 1 : 0);
    }
    object_free(e);
}

TEST_F(SystemQueueTest, AServiceRunsAtMostTheSysqelemThrottle) {
    int old = 0;
    EXPECT_EQ(kiv::sched_setsysqelemthrottle(-1, &old), 1000);
    EXPECT_EQ(kiv::sched_setsysqelemthrottle(3, nullptr), 3);
    std::vector<void *> elements;
    int owners[5];
    for (int &o : owners) {
        elements.push_back(kiv::sysqelem_new(&o, kiv::as_method(&sys_record), nullptr, nullptr));
        kiv::sysqelem_set(elements.back());
    }
    advance(40);
    kiv::sysqelem_service();
    EXPECT_EQ(g_syscalls.size(), 3u);
    EXPECT_EQ(sysqueue_wakes(), 2);  // the set into the empty queue, then the service's own ask
    advance(40);
    kiv::sysqelem_service();
    ASSERT_EQ(g_syscalls.size(), 5u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(g_syscalls[i].owner, &owners[i]);  // in the order set
    for (void *e : elements) object_free(e);
}

TEST_F(SystemQueueTest, UnsetAnswersWhetherTheElementWasQueuedAndMessagesReachIt) {
    int owner = 0;
    void *e = object_new(gensym("nobox"), gensym("sysqelem"), &owner,
                         reinterpret_cast<void *>(&sys_record), nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    object_method(e, gensym("set"));
    EXPECT_EQ(kiv::sysqelem_unset(e), 1);
    EXPECT_EQ(kiv::sysqelem_unset(e), 0);
    object_method(e, gensym("set"));
    object_free(e);  // the free function unsets it
    advance(40);
    kiv::sysqelem_service();
    EXPECT_TRUE(g_syscalls.empty());
    EXPECT_FALSE(kiv::sysqueue_setrefreshinterval(-1));
    EXPECT_DOUBLE_EQ(kiv::sysqueue_getrefreshinterval(), 33.333333);
}

}  // namespace
