// Tests of the console's post queue: object_poststring, draining in order, the
// count of non-plain posts, objects asked for "info", the overflow report once
// per burst, the queue size preference, the flush wake-up and mirroring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "kernel/post.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/support.h"

namespace {

// A copy of the record fields that tests check, text included, so results can be examined after
// the drain has ended.
struct Seen {
    int kind;
    std::string text;
    void *object;
    int32_t value;
    int lineflags;
    void *extra;
};

// Empties the queue completely in one call and returns the records in the order they were handed
// over. Draining is also what makes a pending overflow report appear, as the last record.
std::vector<Seen> drain() {
    std::vector<Seen> out;
    kiv::console_drain(
        [](const kivwindow_post *p, void *arg) {
            // The lambda captures nothing, so that it can serve as a plain callback; the vector
            // reaches it through the untyped argument. A null text is stored as an empty string.
            static_cast<std::vector<Seen> *>(arg)->push_back(
                Seen{p->kind, p->text ? p->text : "", p->object, p->value, p->lineflags, p->extra});
        },
        &out);
    return out;
}

// An object that answers "info" with another object and a number.
struct Asker {
    object_header ob;
    void *target;
    int32_t value;
};

// Hands back both answers through the pointers; the console then posts in the name of target and
// not of the asker.
void *asker_info(Asker *x, void **target, int32_t *value) {
    *target = x->target;
    *value = x->value;
    return nullptr;
}

class_record *asker_class() {
    // Registered on first use and shared by every later call.
    static class_record *c = [] {
        class_record *k =
            class_new("postqueuetest_asker", nullptr, nullptr, sizeof(Asker), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(asker_info), "info", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

const char *const kOverflowText =
    "Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.";

// Nothing here listens for posts: tests fill the queue and empty it themselves with drain, so
// counts are exact. Each test starts and ends with an empty queue.
class PostQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        console = kiv::kivwindow_initclass();
        ASSERT_NE(console, nullptr);
        // The numbers in flood and in the tests rest on a capacity of 10000, so a size left over
        // from elsewhere stops the test here.
        ASSERT_EQ(kiv::kivwindow_getqueuesize(), 10000);
        kiv::test::clear_posts();
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // Posts until the queue is full and then a few more, all from object.
    void flood(void *object, int extra) {
        // A queue of 10000 slots holds 9999 posts, so exactly extra posts are refused. With extra
        // 25, 10024 are posted and 25 are lost.
        for (int i = 0; i < 9999 + extra; i++) object_poststring(object, 0, 7, "flood");
    }
    static int count_text(const std::vector<Seen> &v, const std::string &text) {
        int n = 0;
        for (const Seen &s : v) n += s.text == text;
        return n;
    }

    kiv::kivwindow *console = nullptr;
};

TEST_F(PostQueueTest, DrainHandsOverEveryRecordInOrder) {
    for (int i = 0; i < 1000; i++) object_poststring(nullptr, 0, 7, std::to_string(i).c_str());
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; i++) EXPECT_EQ(seen[size_t(i)].text, std::to_string(i));
    EXPECT_EQ(seen[0].lineflags, 7);
    // The first drain removed the records and did not just visit them.
    EXPECT_TRUE(drain().empty());
}

TEST_F(PostQueueTest, ErrorsWarningsAndBugReportsAreCountedPlainPostsNot) {
    struct Case {
        long kind;
        long added;
    } cases[] = {{POSTKIND_POST, 0}, {POSTKIND_ERROR, 1}, {POSTKIND_WARNING, 1}, {POSTKIND_BUG, 1},
                 {POSTKIND_ASKOBJECT, 0}};
    for (const Case &c : cases) {
        // The counter is not reset between cases, so each case measures its own change.
        long before = kiv::kivwindow_getnonplaincount(console);
        object_poststring(nullptr, c.kind, 7, "counted?");
        EXPECT_EQ(kiv::kivwindow_getnonplaincount(console) - before, c.added) << "kind " << c.kind;
    }
    std::vector<Seen> seen = drain();
    // Counted or not, each kind is queued, one record per case in the order of the table.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].kind, POSTKIND_POST);  // kind 4 is shown as a plain post
}

TEST_F(PostQueueTest, AskObjectPostsAsTheAnsweredObjectWithItsValue) {
    auto *other = static_cast<Asker *>(object_alloc(asker_class()));
    auto *asker = static_cast<Asker *>(object_alloc(asker_class()));
    asker->target = other;
    asker->value = 3;
    long before = kiv::kivwindow_getnonplaincount(console);
    object_poststring(asker, POSTKIND_ASKOBJECT, 7, "watched");
    EXPECT_EQ(kiv::kivwindow_getnonplaincount(console), before);
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, POSTKIND_POST);
    EXPECT_EQ(seen[0].object, other);
    EXPECT_EQ(seen[0].value, 3);
    // The post was recorded under this object, so the console must let go of it before it is
    // freed.
    kiv::kivwindow_postingobject_forget(other);
    object_free(asker);
    object_free(other);
}

TEST_F(PostQueueTest, RecordsCarryTheLoopValue) {
    int loop = 0;
    kiv::kivwindow_setloop(console, &loop);
    object_poststring(nullptr, 0, 7, "looped");
    // The loop is unset before anything is drained, yet the first record still carries its
    // address: the value is taken when posting and not when draining.
    kiv::kivwindow_setloop(console, nullptr);
    object_poststring(nullptr, 0, 7, "plain");
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].extra, &loop);
    EXPECT_EQ(seen[1].extra, nullptr);
}

TEST_F(PostQueueTest, OverflowIsReportedOncePerBurst) {
    auto *x = static_cast<Asker *>(object_alloc(asker_class()));
    // The global error count may already be above zero, so it is compared with its earlier value.
    // The report adds one, however many posts were refused.
    long errors = errorcount_get();
    // 25 posts are refused here, but they belong to one burst and share a single report.
    flood(x, 25);
    EXPECT_TRUE(kiv::kivwindow_overflow_pending(console));
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 10000u);  // 9999 queued posts, then the report
    EXPECT_EQ(count_text(seen, "flood"), 9999);
    EXPECT_EQ(seen.back().text, kOverflowText);
    EXPECT_EQ(seen.back().kind, POSTKIND_ERROR);
    EXPECT_EQ(seen.back().object, x);
    EXPECT_EQ(errorcount_get(), errors + 1);
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));

    // Once the report has run, the next full queue reports again.
    flood(x, 3);
    seen = drain();
    EXPECT_EQ(count_text(seen, kOverflowText), 1);
    kiv::kivwindow_postingobject_forget(x);
    object_free(x);
}

TEST_F(PostQueueTest, OverflowOfNoObjectOrAFreedObjectReportsNothing) {
    // With no object to attribute it to, the report is left out, but the pending state must still
    // be cleared or the next burst would look like part of this one.
    flood(nullptr, 2);
    EXPECT_EQ(count_text(drain(), kOverflowText), 0);
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));

    void *gone = object_alloc(asker_class());
    flood(gone, 2);
    // Forgotten after the overflow and before the drain, so the report finds that its object is no
    // longer known.
    kiv::kivwindow_postingobject_forget(gone);
    object_free(gone);
    EXPECT_EQ(count_text(drain(), kOverflowText), 0);
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));
}

// A global, because the hook is a function without captures and has no other place to count.
int g_deferred = 0;

TEST_F(PostQueueTest, OverflowAsksOnceForTheDeferredReport) {
    // The hook is shared by the whole process, so the earlier one is kept and put back before the
    // queue is drained.
    auto saved = kiv::kivwindow_overflow_defer_hook;
    g_deferred = 0;
    kiv::kivwindow_overflow_defer_hook = [](kiv::kivwindow *) { g_deferred++; };
    flood(nullptr, 50);
    kiv::kivwindow_overflow_defer_hook = saved;
    // The first refused post asks for the report; the other 49 find it pending and do not ask
    // again.
    EXPECT_EQ(g_deferred, 1);
    drain();
}

int g_wakes = 0;

TEST_F(PostQueueTest, EveryPostWakesTheFlushPushedOrNot) {
    auto saved = kiv::kivwindow_wakeflush_hook;
    g_wakes = 0;
    kiv::kivwindow_wakeflush_hook = [](kiv::kivwindow *) { g_wakes++; };
    flood(nullptr, 4);
    kiv::kivwindow_wakeflush_hook = saved;
    // The four refused posts wake the flush as well, giving 10003 wakes.
    EXPECT_EQ(g_wakes, 9999 + 4);
    drain();
}

TEST_F(PostQueueTest, QueueSizeBelowTheMinimumIsRefused) {
    // 10000 is the smallest size accepted, so 9999 fails by one and must leave both the preference
    // and the ring as they were.
    EXPECT_EQ(kiv::kivwindow_setqueuesize(9999), KIV_ERR_GENERIC);
    EXPECT_EQ(kiv::kivwindow_getqueuesize(), 10000);
    EXPECT_EQ(kiv::kivwindow_fifo_capacity(kiv::kivwindow_getfifo(console)), 10000);
}

TEST_F(PostQueueTest, NewQueueSizeDiscardsWhatIsQueued) {
    for (int i = 0; i < 5; i++) object_poststring(nullptr, 0, 7, "dropped");
    // A real change of capacity starts with an empty ring, so the five waiting posts are gone.
    ASSERT_EQ(kiv::kivwindow_setqueuesize(20000), KIV_ERR_NONE);
    EXPECT_TRUE(drain().empty());
    // Fills the new ring to its limit of 20000 - 1, so the next post is refused. As that post has
    // no object, no report is added to the 19999 records.
    for (int i = 0; i < 19999; i++) object_poststring(nullptr, 0, 7, "kept");
    object_poststring(nullptr, 0, 7, "lost");
    std::vector<Seen> seen = drain();
    EXPECT_EQ(seen.size(), 19999u);
    EXPECT_EQ(count_text(seen, "lost"), 0);
    // The same size again changes nothing; the default size empties it again.
    object_poststring(nullptr, 0, 7, "stays");
    EXPECT_EQ(kiv::kivwindow_setqueuesize(20000), KIV_ERR_NONE);
    EXPECT_EQ(drain().size(), 1u);
    // Also puts back the size that SetUp insists on for the tests that follow.
    ASSERT_EQ(kiv::kivwindow_setqueuesize(10000), KIV_ERR_NONE);
    EXPECT_EQ(kiv::kivwindow_fifo_capacity(kiv::kivwindow_getfifo(console)), 10000);
}

TEST_F(PostQueueTest, MirroringWritesEachPostOnceWithOneLineEnd) {
    if (!kiv::cpost_enabled()) GTEST_SKIP() << "KIV_LOGGING silences the debugger output in this run";
    // Throws away output captured earlier, so the comparison sees just what is written below.
    kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    object_poststring(nullptr, 0, 7, "quiet\n");
    kiv::post_setmirrortoconsole(true);
    // The "%d" must come out unchanged, which shows that the text is not used as a format string.
    // Its "\r\n" is replaced by a single line feed.
    object_poststring(nullptr, 1, 7, "mirrored 50%d\r\n");
    kiv::post_setmirrortoconsole(false);
    kiv::os::debug_capture(false);
    EXPECT_EQ(kiv::os::debug_take_captured(), "mirrored 50%d\n");
    // Mirroring is an extra output: both posts, the quiet one and the mirrored one, are still
    // queued.
    EXPECT_EQ(drain().size(), 2u);
}

}  // namespace
