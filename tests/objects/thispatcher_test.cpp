// Tests of the "thispatcher" object: made in a loaded patcher, it passes its
// messages to that patcher on the main thread (at once there, through the
// main queue from other threads and for the selectors that always wait),
// makes itself the thread's current thispatcher meanwhile, and writes itself
// into old-format patcher text.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/qelem.h"
#include "kiv/binbuf.h"
#include "kiv/expr.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "objects/exprobjects.h"
#include "support/atoms.h"
#include "support/support.h"

using kiv::test::F;
using kiv::test::L;

namespace {

// Matches on a substring, so a test can name just the words it cares about and ignore whatever
// else the console line holds.
bool posted(const std::vector<kiv::test::Post> &posts, const std::string &fragment) {
    for (const auto &p : posts)
        if (p.text.find(fragment) != std::string::npos) return true;
    return false;
}

// What a probe message sent through a thispatcher saw as the current outlets.
void *g_probe_left = nullptr;
void *g_probe_right = nullptr;
// Counts probe calls so a test can tell "ran and saw null" from "never ran"; the test resets it to
// 0 before sending.
long g_probes = 0;
// Runs as a method of the patcher class, in the middle of a forwarded message. It copies the
// current outlets into globals because they are no longer current once the send returns.
void patcher_probe(void *) {
    g_probe_left = thispatcher_current_leftoutlet();
    g_probe_right = thispatcher_current_rightoutlet();
    g_probes++;
}

// Each test starts with a drained queue and no posts, since the tests compare queue counts and
// search posted text. Patchers made by load() are kept in made_ and freed in TearDown.
class ThisPatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        // Classes outlive a single test, so setup of the classes and the extra probe method
        // happens once per process. The class_mess check keeps the probe from being added where
        // the selector already exists.
        std::call_once(once, [] {
            patcher_classes_init();
            kiv::expr_objects_init();
            class_record *pc = class_findbyname(gensym("nobox"), gensym("jpatcher"));
            if (pc && !class_mess(pc, gensym("thispatchertest_probe")))
                class_addmethod(pc, reinterpret_cast<method>(&patcher_probe), "thispatchertest_probe", 0);
        });
        drain_queue();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) object_free(*it);
        drain_queue();
        kiv::test::clear_posts();
    }
    static void drain_queue() {
        // The limit of 1000 passes keeps an element that queues itself again from hanging the test
        // run.
        for (int i = 0; i < 1000 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    }
    // A patcher holding one "thispatcher" box; answers the object.
    void *load(void **patcher = nullptr) {
        std::string json =
            R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"thispatcher","patching_rect":[10,10,80,22]}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, json.c_str(), long(json.size()), 0, nullptr);
        if (!p) return nullptr;
        // Recorded before the box is looked up, so the patcher is still freed when no box is found
        // and null is answered.
        made_.push_back(p);
        if (patcher) *patcher = p;
        void *box = jpatcher_get_firstobject(p);
        return box ? jbox_get_object(box) : nullptr;
    }
    static std::vector<double> bgcolor(void *p) {
        // Filled with -1, which no expected colour contains, so a read that writes nothing fails
        // the comparison instead of passing by chance.
        std::vector<double> c(4, -1);
        object_attr_getdouble_array(p, gensym("locked_bgcolor"), 4, c.data());
        return c;
    }
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        typedmess(x, gensym(sel), short(args.size()), args.data());
    }
    std::vector<void *> made_;
};

TEST_F(ThisPatcherTest, ForwardsAtOnceOnTheMainThread) {
    void *p = nullptr;
    void *tp = load(&p);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(object_classname(tp), gensym("thispatcher"));
    long queued = kiv::sched_queuecount();
    send(tp, "bgcolor", {F(1), F(0), F(0), F(1)});
    EXPECT_EQ(bgcolor(p), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(kiv::sched_queuecount(), queued);

    // Replies to a forwarded message leave through this object's outlets.
    g_probes = 0;
    send(tp, "thispatchertest_probe");
    EXPECT_EQ(g_probes, 1);
    EXPECT_EQ(g_probe_left, outlet_nth(tp, 0));
    EXPECT_EQ(g_probe_right, outlet_nth(tp, 1));
    // The object is current only while its message is being forwarded; after the send returns
    // there is none again.
    EXPECT_EQ(thispatcher_current_leftoutlet(), nullptr);

    kiv::test::clear_posts();
    send(tp, "thispatchertest_nosuch", {L(1)});
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "doesn't understand \"thispatchertest_nosuch\""));
}

TEST_F(ThisPatcherTest, SomeSelectorsAlwaysWaitForTheQueue) {
    void *tp = load();
    ASSERT_NE(tp, nullptr);
    for (const char *sel : {"replace", "patcher", "wclose"}) {
        SCOPED_TRACE(sel);
        long queued = kiv::sched_queuecount();
        send(tp, sel);
        EXPECT_EQ(kiv::sched_queuecount(), queued + 1);
        // Drops the waiting message without running it, so a queued "wclose" or "replace" cannot
        // act on the patcher that later steps still use.
        kiv::sched_purgequeue(tp);
    }
    // "window" waits only when this object is no longer the one "#Q" names.
    g_probes = 0;
    long queued = kiv::sched_queuecount();
    send(tp, "window", {kiv::test::S("getsize")});
    EXPECT_EQ(kiv::sched_queuecount(), queued);
    // "end" clears the "#Q" binding, which moves the next "window" from running at once to
    // waiting. The earlier one queued nothing, so the same starting count still serves for the +1
    // check.
    send(tp, "end");
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
    send(tp, "window", {kiv::test::S("getsize")});
    EXPECT_EQ(kiv::sched_queuecount(), queued + 1);
    kiv::sched_purgequeue(tp);
}

TEST_F(ThisPatcherTest, OtherThreadsWaitForTheMainQueue) {
    void *p = nullptr;
    void *tp = load(&p);
    ASSERT_NE(tp, nullptr);
    send(tp, "bgcolor", {F(0), F(0), F(0), F(1)});
    std::thread worker([tp] { send(tp, "bgcolor", {F(0), F(1), F(0), F(1)}); });
    worker.join();
    // The worker has already been joined, so its send has returned; the colour still being black
    // shows the message is waiting. Green appears only after this thread drains the queue.
    EXPECT_EQ(bgcolor(p), (std::vector<double>{0, 0, 0, 1}));
    drain_queue();
    EXPECT_EQ(bgcolor(p), (std::vector<double>{0, 1, 0, 1}));
}

TEST_F(ThisPatcherTest, SetactivetabFromAnotherThreadWaitsForTheMainQueue) {
    void *tp = load();
    ASSERT_NE(tp, nullptr);
    long queued = kiv::sched_queuecount();
    std::thread worker([tp] { send(tp, "setactivetab", {L(0)}); });
    worker.join();
    EXPECT_EQ(kiv::sched_queuecount(), queued + 1);  // no view was reached from the worker
    drain_queue();
    // On the main thread it runs at once.
    queued = kiv::sched_queuecount();
    send(tp, "setactivetab", {kiv::test::S("first")});
    EXPECT_EQ(kiv::sched_queuecount(), queued);
}

// Flattens a binbuf into words separated by single spaces. The two offsets are the reading
// position that binbuf_getatom advances, and a nonzero result ends the loop. A semicolon becomes a
// word of its own, as in "#Q end ;".
std::string binbuf_text(binbuf *b) {
    std::string t;
    long to = 0, so = 0;
    atom a{};
    while (binbuf_getatom(b, &to, &so, &a) == 0) {
        if (!t.empty()) t += " ";
        if (a.tag == atomtype_semi)
            t += ";";
        else if (a.tag == atomtype_sym)
            t += a.value.s->name;
        else
            t += kiv::test::show(a);
    }
    return t;
}

TEST_F(ThisPatcherTest, SavesItselfAsOldText) {
    void *tp = load();
    ASSERT_NE(tp, nullptr);
    binbuf *plain = binbuf_new();
    object_method(tp, gensym("save"), plain);
    EXPECT_EQ(binbuf_text(plain), "#N thispatcher ; #Q end ;");
    object_free(plain);

    send(tp, "savewindow", {L(1)});
    binbuf *b = binbuf_new();
    object_method(tp, gensym("save"), b);
    std::string t = binbuf_text(b);
    // The patcher's own window messages (addressed to "#Q") may come between.
    EXPECT_EQ(t.rfind("#N thispatcher ;", 0), 0u) << t;
    const std::string tail = "#Q savewindow 1 ; #Q end ;";
    // Must stop the test here: with a shorter text the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
    object_free(b);
}

TEST_F(ThisPatcherTest, FreeingTheObjectUnbindsQ) {
    void *p = nullptr;
    void *tp = load(&p);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(gensym("#Q")->thing, tp);
    object_free(p);
    // The patcher is already freed, so it must leave the list or TearDown would free it a second
    // time.
    made_.clear();
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
}

}  // namespace
