// Tests of the patcher animator: the calls an animation receives over time,
// a zero-length animation, removal before the end, two targets at once, and
// the animator kept by its owner.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "patcher/animator.h"
#include "support/maindouble.h"

namespace {

using namespace kiv;

struct Call {
    void *target;
    double at;  // animator time of the call
    double progress;
    long done;
};
// Global because target_animate is a plain function that gets no fixture pointer. SetUp empties
// it, so calls from one test don't reach the next.
std::vector<Call> g_calls;

// The header comes first so the object functions can treat a pointer to this struct as an object.
// The obex field is where data attached to the object is kept; target_class passes its offset to
// the class.
struct animtarget {
    object_header header;
    hashtab *obex;
};

// Only records the call, stamping it with the animator's own clock so that tests can compare times
// between calls.
void target_animate(animtarget *x, void *, double progress, long done) {
    g_calls.push_back({x, patcheranimator_now(), progress, done});
}

// The class stays registered between tests, so later fixtures find it by name instead of
// registering it twice.
class_record *target_class() {
    if (class_record *c = class_findbyname(gensym("nobox"), gensym("animtarget"))) return c;
    class_record *c = class_new("animtarget", nullptr, nullptr, long(sizeof(animtarget)), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(animtarget, obex)));
    class_addmethod(c, as_method(&target_animate), "animate", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    return c;
}

class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        owner = object_alloc(target_class());
        a = object_alloc(target_class());
        b = object_alloc(target_class());
    }
    void TearDown() override {
        object_free(a);
        object_free(b);
        object_free(owner);
    }
    // Moves time on a millisecond at a time.
    void run(double ms) {
        // One millisecond per step lets each timer fire close to its due time. A single jump of
        // 200 would not show the spacing between calls.
        for (double t = 0; t < ms; t++) queues.advance(1);
    }
    std::vector<Call> calls_of(void *t) const {
        std::vector<Call> out;
        for (const Call &c : g_calls)
            if (c.target == t) out.push_back(c);
        return out;
    }

    kiv::test::DrivenQueues queues;
    void *owner = nullptr, *a = nullptr, *b = nullptr;
};

TEST_F(AnimatorTest, OneAnimatorPerOwner) {
    void *animator = jpatcheranimator_get(owner);
    ASSERT_NE(animator, nullptr);
    EXPECT_EQ(jpatcheranimator_get(owner), animator);
    void *stored = nullptr;
    // Looks the animator up under its key in the owner, which shows that the second get returned
    // the stored object.
    EXPECT_EQ(object_obex_lookup(owner, gensym("##patcheranimator##"), &stored), KIV_ERR_NONE);
    EXPECT_EQ(stored, animator);
}

TEST_F(AnimatorTest, CallsAtOnceThenEvery33MsThenDone) {
    void *animator = jpatcheranimator_get(owner);
    double start = patcheranimator_now();
    jpatcheranimator_add(animator, a, nullptr, 100);
    run(200);
    std::vector<Call> seen = calls_of(a);
    // With 100 ms at 33 ms intervals, calls fall near 0, 33, 66 and 99, and the last call reports
    // the end.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_LE(seen[0].at - start, 1.0);
    // The last call is left out, as it alone has progress 1 and done 1. Its distance from the call
    // before is not checked, since the end need not fall on a 33 ms step.
    for (size_t i = 0; i + 1 < seen.size(); i++) {
        EXPECT_LT(seen[i].progress, 1.0);
        EXPECT_EQ(seen[i].done, 0);
        if (i > 0) EXPECT_NEAR(seen[i].at - seen[i - 1].at, 33, 1.5);
    }
    EXPECT_EQ(seen.back().progress, 1.0);
    EXPECT_EQ(seen.back().done, 1);
    EXPECT_EQ(jpatcheranimator_count(animator), 0);
}

TEST_F(AnimatorTest, ZeroDurationRemovalAndTwoTargets) {
    void *animator = jpatcheranimator_get(owner);
    jpatcheranimator_add(animator, a, nullptr, 0);
    run(5);
    // With no duration there is no starting call at progress 0: the single call is also the final
    // one.
    ASSERT_EQ(calls_of(a).size(), 1u);
    EXPECT_EQ(calls_of(a)[0].progress, 1.0);
    EXPECT_EQ(calls_of(a)[0].done, 1);

    g_calls.clear();
    jpatcheranimator_add(animator, a, nullptr, 100);
    jpatcheranimator_add(animator, b, nullptr, 50);
    // At 40 ms both animations are still running, as they last 100 and 50 ms. The removal
    // therefore hits a in the middle, and b still has its final call to come.
    run(40);
    size_t before = calls_of(a).size();
    jpatcheranimator_remove(animator, a);
    // Runs well past the 100 ms a would have needed, so a late final call would show up in the
    // count.
    run(200);
    EXPECT_EQ(calls_of(a).size(), before);  // no final call after removal
    for (const Call &c : calls_of(a)) EXPECT_EQ(c.done, 0);
    ASSERT_FALSE(calls_of(b).empty());
    EXPECT_EQ(calls_of(b).back().done, 1);
    EXPECT_EQ(jpatcheranimator_count(animator), 0);
    g_calls.clear();
    run(100);  // the clock has stopped
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
