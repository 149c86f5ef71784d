// Tests of error listening: the "error" box subscribes while listening and
// sends every console error as "error" with the poster's name and the words of
// the text, on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/qelem.h"
#include "kernel/services.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "objects/exprobjects.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/support.h"

using kiv::test::L;
using Texts = std::vector<std::string>;

namespace {

struct poster {
    object_header ob;
};

// An object of the class "foo" that errors are posted against.
void *foo_object() {
    static class_record *c = class_new("foo", nullptr, nullptr, long(sizeof(poster)), nullptr, 0);
    return object_alloc(c);
}

class ErrorListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::expr_objects_init();
        drain_queue();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) object_free(*it);
        drain_queue();
        kiv::test::clear_posts();
    }
    static void drain_queue() {
        for (int i = 0; i < 1000 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    }
    // An "error" box with a recorder on its outlet.
    void *listening_box(std::vector<atom> args, void **recorder) {
        void *x = object_new_typed(gensym("box"), gensym("error"), long(args.size()), args.data());
        made_.push_back(x);
        *recorder = kiv::test::recorder_new();
        made_.insert(made_.begin(), *recorder);
        outlet_add(outlet_nth(x, 0), *recorder);
        return x;
    }
    // The number of subscribers: a probe subscribes, reads the count and leaves.
    static long subscriber_count() {
        int probe = 0;
        long n = error_subscribe(&probe);
        error_unsubscribe(&probe);
        return n - 1;
    }
    std::vector<void *> made_;
};

TEST_F(ErrorListenTest, FillsTheKernelSeam) {
    bool filled = false;
    kiv::services_foreach(
        [](const kiv::ServiceSeam &seam, void *arg) {
            if (std::string(seam.name) == "objects.error_sendtosubscribers")
                *static_cast<bool *>(arg) = *seam.slot != seam.fallback;
        },
        &filled);
    EXPECT_TRUE(filled);
}

TEST_F(ErrorListenTest, DeliversErrorsWithThePosterName) {
    void *r = nullptr;
    listening_box({L(1)}, &r);
    void *foo = foo_object();
    made_.push_back(foo);
    object_error(foo, "bad value %d", 3);
    error("bad value 3");
    post("not an error");
    auto heard = kiv::test::recorder_heard(r);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].text, "error foo: bad value 3");
    EXPECT_EQ(heard[1].text, "error bad value 3");
}

TEST_F(ErrorListenTest, SubscribesOnceAndLeavesWhenFreed) {
    long before = subscriber_count();
    void *r = nullptr;
    void *x = listening_box({}, &r);
    EXPECT_EQ(subscriber_count(), before);
    typedmess(x, gensym("int"), 1, std::vector<atom>{L(1)}.data());
    typedmess(x, gensym("int"), 1, std::vector<atom>{L(1)}.data());
    EXPECT_EQ(subscriber_count(), before + 1);
    error("once");
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"error once"}));
    typedmess(x, gensym("int"), 1, std::vector<atom>{L(0)}.data());
    EXPECT_EQ(subscriber_count(), before);
    error("not heard");
    EXPECT_EQ(kiv::test::recorder_texts(r).size(), 1u);

    void *r2 = nullptr;
    void *y = listening_box({L(1)}, &r2);
    EXPECT_EQ(subscriber_count(), before + 1);
    made_.erase(std::find(made_.begin(), made_.end(), y));
    object_free(y);
    EXPECT_EQ(subscriber_count(), before);
    error("after free");  // reaches no freed box
}

TEST_F(ErrorListenTest, ErrorsFromOtherThreadsComeOutOnTheMainThread) {
    void *r = nullptr;
    listening_box({L(1)}, &r);
    std::thread worker([] { error("from a worker %d", 7); });
    worker.join();
    EXPECT_TRUE(kiv::test::recorder_heard(r).empty());
    drain_queue();
    auto heard = kiv::test::recorder_heard(r);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "error from a worker 7");
    EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
}

TEST_F(ErrorListenTest, AnErrorCausedByTheOutputIsNotDeliveredAgain) {
    // The box's output reaches an object that posts an error of its own.
    void *r = nullptr;
    void *x = listening_box({L(1)}, &r);
    void *echo = foo_object();  // "foo" understands nothing: each message it gets is an error
    made_.push_back(echo);
    outlet_add(outlet_nth(x, 0), echo);
    error("first");
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"error first"}));
}

}  // namespace

namespace {

// A lock that posting threads hold while they post (as a scheduler thread
// holds its run lock), and that what the box's output reaches takes too.
std::mutex g_runlock;
std::atomic<long> g_reached{0};

struct runlocked {
    object_header ob;
};

void runlocked_anything(runlocked *, symbol *, long, atom *) {
    std::lock_guard<std::mutex> guard(g_runlock);
    g_reached++;
}

void *runlocked_object() {
    static class_record *c = [] {
        class_record *r = class_new("errorlisten_runlocked", nullptr, nullptr, long(sizeof(runlocked)), nullptr, 0);
        class_addmethod(r, reinterpret_cast<method>(&runlocked_anything), "anything", atomtype_gimme, 0);
        return r;
    }();
    return object_alloc(c);
}

TEST_F(ErrorListenTest, PostingThreadsThatHoldALockDoNotDeadlockWithTheMainThreadsDelivery) {
    void *r = nullptr;
    void *x = listening_box({L(1)}, &r);
    void *sink = runlocked_object();
    made_.push_back(sink);
    outlet_add(outlet_nth(x, 0), sink);
    g_reached = 0;
    // A watchdog: a deadlock ends the run instead of hanging it.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "deadlock: error delivery and a posting thread wait for each other\n");
            std::_Exit(1);
        }
    });
    constexpr int kThreads = 8, kPosts = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++)
        posters.emplace_back([t] {
            for (int i = 0; i < kPosts; i++) {
                std::lock_guard<std::mutex> guard(g_runlock);
                error("thread %d post %d", t, i);
            }
        });
    // Meanwhile the main thread posts too: its delivery runs the box's output
    // at once, which takes the lock the posting threads hold.
    for (int i = 0; i < kPosts; i++) error("main %d", i);
    for (std::thread &p : posters) p.join();
    drain_queue();
    done = true;
    watchdog.join();
    // Every error reached the output: the main thread's at once, the others' deferred.
    EXPECT_EQ(g_reached.load(), long(kThreads + 1) * kPosts);
    kiv::test::clear_posts();
}

}  // namespace
