// Tests of the platform threads: ids, join and detach, priorities as
// remembered per thread, the stack base, and the debug output capture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "os/os.h"

namespace {

using namespace kiv::os;

// Runs small thread bodies and checks, mostly after a join, what they returned or wrote. The
// probes live on the test's own stack, so the test joins the thread before it reads the result or
// lets the probe go out of scope. The debug capture and the clock are checked at the end without
// extra threads.
void *answer_arg(void *arg) { return arg; }

void *report_self(void *arg) {
    *static_cast<uint32_t *>(arg) = thread_self();
    return nullptr;
}

TEST(OsThreadTest, CreateReportsTheThreadsOwnIdAndJoinAnswersItsResult) {
    uint32_t seen = 0, id = 0;
    ASSERT_EQ(thread_create(report_self, &seen, 0, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, thread_self());
    // An id stays known until the join, even if the thread has already run to its end.
    EXPECT_TRUE(thread_known(id));
    ASSERT_EQ(thread_join(id, nullptr), 0);
    EXPECT_EQ(seen, id);
    EXPECT_FALSE(thread_known(id));

    void *result = nullptr;
    ASSERT_EQ(thread_create(answer_arg, reinterpret_cast<void *>(1234), 0, &id), 0);
    ASSERT_EQ(thread_join(id, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 1234u);
}

TEST(OsThreadTest, JoinAndDetachRefuseUnknownIdsAndTheCallingThread) {
    EXPECT_EQ(thread_join(0, nullptr), -1);
    // A thread that joined itself would wait forever, so the call is refused.
    EXPECT_EQ(thread_join(thread_self(), nullptr), -1);
    EXPECT_EQ(thread_detach(0), -1);

    uint32_t id = 0;
    ASSERT_EQ(thread_create(answer_arg, nullptr, 0, &id), 0);
    // Detaching gives up the claim on the thread: a second detach or a later join fails, whether
    // or not the thread still runs.
    EXPECT_EQ(thread_detach(id), 0);
    EXPECT_EQ(thread_detach(id), -1);
    EXPECT_EQ(thread_join(id, nullptr), -1);
}

TEST(OsThreadTest, CreateWithoutFunctionFailsWithAnErrorCode) {
    // Starts at 99 to show that a failed create writes 0 to the id.
    uint32_t id = 99;
    EXPECT_NE(thread_create(nullptr, nullptr, 0, &id), 0);
    EXPECT_EQ(id, 0u);
}

void *exit_early(void *) {
    // Does not come back, so the function needs no return. The join delivers 77 just as it would a
    // returned value.
    thread_exit(reinterpret_cast<void *>(77));
}

TEST(OsThreadTest, ThreadExitEndsTheThreadWithItsResult) {
    uint32_t id = 0;
    ASSERT_EQ(thread_create(exit_early, nullptr, 0, &id), 0);
    void *result = nullptr;
    ASSERT_EQ(thread_join(id, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 77u);
}

struct priority_probe {
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
};

// Keeps the thread alive while the test changes its priority, until go is set.
void *wait_for_go(void *arg) {
    auto *p = static_cast<priority_probe *>(arg);
    while (!p->go.load()) sleep_ms(1);
    return nullptr;
}

TEST(OsThreadTest, PrioritiesAreRememberedPerThreadAndOutOfRangeValuesRefused) {
    priority_probe probe;
    uint32_t id = 0;
    ASSERT_EQ(thread_create(wait_for_go, &probe, 0, &id), 0);
    int p = 99;
    ASSERT_TRUE(thread_get_priority(id, &p));
    EXPECT_EQ(p, 0);
    // The rows run in order on one thread. 16 and -16 lie outside the range, so the -15 set before
    // them stays, although the call still answers true.
    struct {
        int set;
        int expect;
    } cases[] = {{15, 15}, {2, 2}, {-15, -15}, {16, -15}, {-16, -15}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_TRUE(thread_set_priority(id, c.set)) << c.set;
        ASSERT_TRUE(thread_get_priority(id, &p));
        EXPECT_EQ(p, c.expect) << "after setting " << c.set;
    }
    // Must come before the join, which would otherwise wait forever.
    probe.go = true;
    ASSERT_EQ(thread_join(id, nullptr), 0);
    EXPECT_FALSE(thread_set_priority(0, 1));
    EXPECT_FALSE(thread_get_priority(0, &p));
}

struct stack_probe {
    uintptr_t local;
    uintptr_t base;
};

void *probe_stack(void *arg) {
    // Its address shows where the running thread's stack is; volatile keeps the variable from
    // being optimised away.
    volatile char local = 0;
    auto *p = static_cast<stack_probe *>(arg);
    p->local = reinterpret_cast<uintptr_t>(&local);
    p->base = reinterpret_cast<uintptr_t>(stack_base());
    return nullptr;
}

// The stack grows downwards and stack_base is its low end, so a local lies above it, by less than
// the 262144 bytes requested.
TEST(OsThreadTest, StackBaseLiesBelowALocalWithinTheRequestedStackSize) {
    constexpr size_t kStack = 256 * 1024;
    stack_probe p{};
    uint32_t id = 0;
    ASSERT_EQ(thread_create(probe_stack, &p, kStack, &id), 0);
    ASSERT_EQ(thread_join(id, nullptr), 0);
    ASSERT_NE(p.base, 0u);
    EXPECT_LT(p.base, p.local);
    EXPECT_LT(p.local - p.base, kStack);

    // The main test thread's stack is known too.
    stack_probe main{};
    probe_stack(&main);
    ASSERT_NE(main.base, 0u);
    EXPECT_LT(main.base, main.local);
}

TEST(OsThreadTest, ProcessorCountIsPositive) { EXPECT_GE(processor_count(), 1); }

TEST(OsDebugTest, CaptureKeepsWrittenTextUntilTaken) {
    (void)debug_take_captured();
    debug_capture(true);
    debug_write("first ");
    debug_write("second\n");
    // A null text adds nothing to the capture.
    debug_write(nullptr);
    debug_capture(false);
    debug_write("not kept\n");
    EXPECT_EQ(debug_take_captured(), "first second\n");
    // The first take emptied the buffer, so the second finds nothing.
    EXPECT_EQ(debug_take_captured(), "");
}

TEST(OsTimeTest, MonotonicTimeDoesNotGoBack) {
    int64_t a = time_ns();
    sleep_ms(2);
    int64_t b = time_ns();
    // 2 ms are 2000000 ns, and the sleep must last at least that long.
    EXPECT_GE(b - a, 2000000);
}

}  // namespace
