// User gestures: subscribers called once at the end of the thread's current
// gesture, in order; replaced gestures, missing gestures and other threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/gestures.h"

namespace {

std::vector<std::string> g_calls;

void record(void *datum) { g_calls.push_back(static_cast<const char *>(datum)); }
void record_other(void *datum) { g_calls.push_back(std::string("other:") + static_cast<const char *>(datum)); }

class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        usergesture_end();
        g_calls.clear();
    }
    void TearDown() override { usergesture_end(); }
};

char a[] = "a", b[] = "b", c[] = "c";

TEST_F(GestureTest, SubscribersRunOnceInOrderOfSubscription) {
    ASSERT_NE(usergesture_begin(3), nullptr);
    EXPECT_EQ(kiv::usergesture_currentkind(), 3);
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record, b), 1);
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record, a), 1);
    // The same pair again is refused; the same datum with another callback is not.
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record, b), 0);
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record_other, b), 1);
    EXPECT_EQ(usergesture_add_live_undo_subscriber(nullptr, c), 0);
    EXPECT_TRUE(g_calls.empty());
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b", "a", "other:b"}));
    EXPECT_EQ(kiv::usergesture_currentkind(), -1);
    // Ending again calls nothing.
    usergesture_end();
    EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(GestureTest, WithoutAGestureNothingIsKeptOrCalled) {
    usergesture_end();  // nothing to end
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record, a), 0);
    // A gesture begun afterwards does not inherit the refused subscriber.
    usergesture_begin(1);
    usergesture_end();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(GestureTest, ASecondBeginReplacesTheFirstGesture) {
    void *first = usergesture_begin(1);
    usergesture_add_live_undo_subscriber(record, a);
    void *second = usergesture_begin(2);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(kiv::usergesture_currentkind(), 2);
    // The pair refused as a duplicate only within one gesture.
    EXPECT_EQ(usergesture_add_live_undo_subscriber(record, a), 1);
    usergesture_add_live_undo_subscriber(record, b);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "b"}));
}

TEST_F(GestureTest, EachThreadHasItsOwnGesture) {
    usergesture_begin(1);
    usergesture_add_live_undo_subscriber(record, a);
    long other_add = -1, other_kind = 0;
    std::vector<std::string> other_calls;
    std::thread t([&] {
        other_kind = kiv::usergesture_currentkind();
        other_add = usergesture_add_live_undo_subscriber(record, b);
        usergesture_end();  // ends nothing of the main thread's
        // The thread's own gesture, ended on the thread.
        usergesture_begin(7);
        usergesture_add_live_undo_subscriber(
            [](void *d) { static_cast<std::vector<std::string> *>(d)->push_back("t"); }, &other_calls);
        usergesture_end();
    });
    t.join();
    EXPECT_EQ(other_kind, -1);
    EXPECT_EQ(other_add, 0);
    EXPECT_EQ(other_calls, (std::vector<std::string>{"t"}));
    EXPECT_EQ(kiv::usergesture_currentkind(), 1);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a"}));
}

// A subscriber that reacts from its callback: it cannot add to the list being
// walked, and a gesture it begins stays current after the end.
void subscribe_from_callback(void *) {
    g_calls.push_back(usergesture_add_live_undo_subscriber(record, c) ? "added" : "refused");
}
void begin_from_callback(void *) {
    usergesture_begin(9);
    usergesture_add_live_undo_subscriber(record, c);
}

TEST_F(GestureTest, CallbacksMayUseGesturesWhileTheEndRuns) {
    usergesture_begin(1);
    usergesture_add_live_undo_subscriber(subscribe_from_callback, nullptr);
    usergesture_add_live_undo_subscriber(begin_from_callback, nullptr);
    usergesture_add_live_undo_subscriber(record, a);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"refused", "a"}));
    EXPECT_EQ(kiv::usergesture_currentkind(), 9);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"refused", "a", "c"}));
}

}  // namespace
