// Tests of the load bracket, loadbang suspension, the loadbang queue, the
// patcher's loadbang sequence, argument padding and the `loadbang` object.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kernel/kernel.h"
#include "os/os.h"
#include "patcher/loadbang.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/ui/patcherwalkdoubles.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// A patcher file whose box list (back to front) is boxes in the order given:
// a file lists its boxes front first.
std::string stacked(const std::string &settings, std::vector<std::string> boxes,
                    const std::vector<std::string> &lines = {}) {
    // Works on a copy, as the vector comes by value. Boxes given as x, y are written y, x, and the
    // loaded box list is then x, y again.
    std::reverse(boxes.begin(), boxes.end());
    return kiv::test::patcher_file(settings, boxes, lines);
}

// Picks the log entries that end in ":loadbang", which is 9 characters long, and keeps what stands
// before it: "A1:loadbang" gives "A1". Entries such as "notify:loadbang_start" or
// "r:aftersnapshotrestore" do not match.
std::vector<std::string> loadbangs() {
    std::vector<std::string> out;
    for (const std::string &e : walk_log())
        if (e.size() > 9 && e.compare(e.size() - 9, 9, ":loadbang") == 0) out.push_back(e.substr(0, e.size() - 9));
    return out;
}

class LoadbangTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        walkdoubles_start();
        loadbang_clearqueue();
        // Comes last, so that entries logged during the set-up steps above do not count in the
        // test.
        walk_log().clear();
    }
    void TearDown() override {
        // The hook goes first: it may capture locals of a test that has ended, and the resumes
        // below can send loadbangs that would call it. The loop then undoes suspensions left
        // behind by a test that stopped early.
        on_rec_loadbang() = nullptr;
        while (loadbang_suspendcount() > 0) loadbang_resume();
        loadbang_clearqueue();
        // The injected key state outlives a test, so both keys are released here even if an
        // assertion ended the test while they were down.
        kiv::os::key_inject_down(kiv::os::key_control, false);
        kiv::os::key_inject_down(kiv::os::key_shift, false);
        LoadedPatchersTest::TearDown();
        walk_log().clear();
    }
    // top: A (holding A1) then B, each subpatcher with a recording box of its name.
    std::string tree() {
        // A file that cannot be opened raises no error here and gives an empty string.
        std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/patcher/loadbang_tree.kivpat", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LoadbangTest, ATreeGetsLoadbangInnermostFirstThenTheTop) {
    // The value returned by the begin call must be handed to the matching end call. It is 0 for an
    // outermost load and 1 for a load inside it, and the end call acts on it.
    long nested = loader_loadbegin(0);
    EXPECT_EQ(nested, 0);
    jpatcher *p = load(tree());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(loadbangs().empty());  // nothing while the load runs
    loader_loadend(p, nested);
    // Children come before their parent and siblings in box order: A1 sits in A, so it is first,
    // then A, B and the top patcher.
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"A1", "A", "B", "top"}));
    EXPECT_EQ(loadbang_queuehead(), nullptr);  // the end of an outermost load drops the queue
}

TEST_F(LoadbangTest, NestedLoadsSendOneLoadbangAtTheOuterEnd) {
    long outer = loader_loadbegin(0);
    long inner = loader_loadbegin(0);
    EXPECT_EQ(inner, 1);
    jpatcher *q = load(stacked("", {rec_json("recbox", "inner")}));
    // Ending with 1 sends nothing and leaves the outer load in progress.
    loader_loadend(q, inner);
    EXPECT_TRUE(walk_log().empty());
    EXPECT_EQ(loader_inprogress(), 1);
    jpatcher *p = load(stacked("", {rec_json("recbox", "outer")}));
    loader_loadend(p, outer);
    // The inner patcher is not part of the tree passed to the outer end, so it gets no loadbang.
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"outer"}));  // the outer tree only
    EXPECT_EQ(loader_inprogress(), 0);
}

TEST_F(LoadbangTest, ALoadWhileSuspendedWaitsForTheResumeReachingZero) {
    // Each suspend returns the new count. With two of them, the first resume goes from 2 to 1 and
    // sends nothing, and the second reaches 0 and runs the queue.
    EXPECT_EQ(loadbang_suspend(), 1);
    EXPECT_EQ(loadbang_suspend(), 2);
    long nested = loader_loadbegin(0);
    jpatcher *p = load(stacked("", {rec_json("recbox", "held")}));
    // Although this is an outermost end, the patcher stays queued here because loadbangs are
    // suspended.
    loader_loadend(p, nested);
    EXPECT_TRUE(loadbangs().empty());
    loadbang_resume();
    EXPECT_TRUE(loadbangs().empty());
    loadbang_resume();
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"held"}));
    EXPECT_EQ(loadbang_queuehead(), nullptr);
}

TEST_F(LoadbangTest, AnUnmatchedResumeStaysAtZeroAndPostsABug) {
    // Drops older posts, so the last one read below comes from the unmatched resume.
    clear_posts();
    loadbang_resume();
    EXPECT_EQ(loadbang_suspendcount(), 0);
    auto posts = drain_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts.back().text.find("loadbang_resume"), std::string::npos);
    // Loadbangs still fire afterwards.
    loadbang_suspend();
    jpatcher *p = load(stacked("", {rec_json("recbox", "after")}));
    (void)p;
    // Had the count dropped to -1 above, the suspend would only have brought it to 0, and this
    // resume would not be the one that reaches zero.
    loadbang_resume();
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"after"}));
}

TEST_F(LoadbangTest, TheQueueRunsTheNewestPatcherFirst) {
    // Held back, so that making the second patcher's boxes (each a suspension
    // of its own) does not drop the first from the queue.
    loadbang_suspend();
    load(stacked("", {rec_json("recbox", "first")}));
    jpatcher *second = load(stacked("", {rec_json("recbox", "second")}));
    // A loaded patcher goes in at the head of the queue, which is why the later one fires first.
    EXPECT_EQ(loadbang_queuehead(), second);
    loadbang_resume();
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"second", "first"}));
}

TEST_F(LoadbangTest, ANestedDequeueDoesNothingAndTheOuterLoopRunsWhatWasQueued) {
    jpatcher *outer = load(stacked("", {rec_json("recbox", "outer")}));
    ASSERT_NE(outer, nullptr);
    // Drops whatever the load queued and puts in this one patcher, so the dequeue below starts
    // from a known queue.
    loadbang_clearqueue();
    loadbang_queueobject(outer);
    jpatcher *late = nullptr;
    // Runs in the middle of the outer patcher's loadbang, while the dequeue loop is active. The
    // name check keeps the loadbang of `late` from loading yet another patcher.
    on_rec_loadbang() = [&](const std::string &name) {
        if (name != "outer") return;
        late = load(stacked("", {rec_json("recbox", "late")}));  // queued by the load
        loadbang_dequeue();                                           // nested: nothing now
        walk_log().push_back("nested returned");
    };
    loadbang_dequeue();
    ASSERT_NE(late, nullptr);
    std::vector<std::string> seen;
    for (const std::string &e : walk_log())
        if (e.find("aftersnapshotrestore") == std::string::npos) seen.push_back(e);
    // "nested returned" stands between the two loadbangs, so the nested call sent nothing and the
    // outer loop picked up `late` afterwards.
    EXPECT_EQ(seen, (std::vector<std::string>{"outer:loadbang", "nested returned", "late:loadbang"}));
    EXPECT_EQ(loadbang_queuehead(), nullptr);
}

TEST_F(LoadbangTest, FreeingAQueuedPatcherKeepsTheChain) {
    loadbang_suspend();
    jpatcher *a = load(stacked("", {rec_json("recbox", "a")}));
    jpatcher *b = load(stacked("", {rec_json("recbox", "b")}));
    jpatcher *c = load(stacked("", {rec_json("recbox", "c")}));
    // Taken out of the fixture's list before the free, so that the list holds no pointer to a dead
    // patcher.
    made.erase(std::remove(made.begin(), made.end(), static_cast<void *>(b)), made.end());
    object_free(b);
    // The queue ran c, b, a, so freeing b takes out a middle link. Both c and a firing below shows
    // that c was joined to a.
    EXPECT_EQ(loadbang_queuehead(), c);
    loadbang_resume();
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"c", "a"}));
    (void)a;
}

TEST_F(LoadbangTest, PhasesRunInOrderWithNotificationsAround) {
    std::string lb = R"({"box":{"kivclass":"newobj","text":"loadbang","id":"obj-lb","patching_rect":[10,160,60,20]}})";
    // The box order (lm, num, pre, the loadbang object, args, num2) differs from the phase order,
    // so one plain walk of the box list could not give the expected log.
    jpatcher *p = load(stacked(
        "", {rec_json("loadmess", "lm", 10, 10), rec_json("numbox", "num", 10, 40), rec_json("preset", "pre", 10, 70),
             lb, rec_json("patcherargs", "args", 10, 100), rec_json("numbox", "num2", 10, 130, "obj-out")},
        {cord_json("obj-lb", 0, "obj-out", 0)}));
    ASSERT_NE(p, nullptr);
    loadbang_clearqueue();
    void *w = watch_patcher(p);
    walk_log().clear();
    jpatcher_loadbang(p);
    stop_watching(w, p);
    // Each phase's notification comes before its boxes, except that `pre:loadbang` precedes the
    // internal one. "num2:bang" is the loadbang object's output through the cord, at that object's
    // place between lm and args. The `aftersnapshotrestore` messages follow plain box order.
    std::vector<std::string> expected{"notify:loadbang_start",     "notify:loadbang_parameter", "notify:loadbang_pattr",
                                      "pre:loadbang",              "notify:loadbang_internal",  "num:loadbang",
                                      "num2:loadbang",             "notify:loadbang_loadbang",  "lm:loadbang",
                                      "num2:bang",                 "args:loadbang",             "notify:loadbang_end",       "notify:aftersnapshotrestore",
                                      "lm:aftersnapshotrestore",   "num:aftersnapshotrestore",  "pre:aftersnapshotrestore",
                                      "args:aftersnapshotrestore", "num2:aftersnapshotrestore"};
    // Where the real preset box holds the class name, the stand-in that logs
    // could not register: the preset phase then runs the real box, which logs nothing.
    class_record *pc = class_findbyname(gensym("box"), gensym("preset"));
    // A preset class without a `closebang` method is taken for the real one, and both entries
    // starting with "pre:" are then dropped from the expected list.
    if (pc && !class_mess(pc, gensym("closebang")))
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string &e) { return e.rfind("pre:", 0) == 0; }),
                       expected.end());
    EXPECT_EQ(walk_log(), expected);
    // Once per service pass.
    walk_log().clear();
    object_method(p, gensym("loadbang"));
    EXPECT_TRUE(walk_log().empty());
}

TEST_F(LoadbangTest, ClosebangAndSavebangReachTheBoxesObjects) {
    // The second box logs nothing for either message, so the log holds entries of the recording
    // box alone.
    jpatcher *p = load(stacked("", {rec_json("recbox", "x"), ldbox_json("plain", 10, 40)}));
    walk_log().clear();
    object_method(p, gensym("closebang"));
    jpatcher_savebang(p);
    EXPECT_EQ(walk_log(), (std::vector<std::string>{"x:closebang", "x:savebang"}));
}

TEST_F(LoadbangTest, ArgpadGivesTenAtomsAndCountsInstances) {
    struct Case {
        short argc;
        long copied;
    };
    // Slot 0 takes the instance number, which leaves nine slots for arguments: of 12 given, 9 are
    // copied. With 3 given, slots 1 to 3 hold 100, 101 and 102, and slots 4 to 9 hold 0.
    for (Case c : {Case{12, 9}, Case{0, 0}, Case{3, 3}}) {
        // Holds at least one atom, so there is a real element to point at when argc is 0.
        std::vector<atom> in(size_t(c.argc > 0 ? c.argc : 1));
        for (short i = 0; i < c.argc; i++) atom_setlong(&in[size_t(i)], 100 + i);
        atom out[10];
        short outc = 0;
        argpad(c.argc, in.data(), &outc, out);
        atom again[10];
        // The second call must follow directly, because the test expects its instance number to be
        // exactly one higher.
        argpad(c.argc, in.data(), &outc, again);
        EXPECT_EQ(outc, 10);
        EXPECT_EQ(atom_getlong(&again[0]), atom_getlong(&out[0]) + 1);
        EXPECT_GE(atom_getlong(&out[0]), 1000);
        for (long i = 1; i < 10; i++)
            EXPECT_EQ(atom_getlong(&out[i]), i <= c.copied ? 100 + i - 1 : 0) << "argc " << c.argc << " slot " << i;
    }
    atom hatch[10];
    crosshatch(hatch);
    EXPECT_EQ(hatch[0].tag, atomtype_sym);
    EXPECT_STREQ(atom_getsym(&hatch[0])->name, "#0");
    EXPECT_STREQ(atom_getsym(&hatch[9])->name, "#9");
}

TEST_F(LoadbangTest, CtrlShiftSilencesTheLoadbangObjectButNotItsDoubleClick) {
    // A loadbang object box whose outlet goes to a recording box.
    std::string lb = R"({"box":{"kivclass":"newobj","text":"loadbang","id":"obj-1","patching_rect":[10,10,60,20]}})";
    jpatcher *p = load(stacked("", {lb, rec_json("recbox", "out", 10, 60, "obj-2")}, {cord_json("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    loadbang_clearqueue();
    jbox *box = jpatcher_getboxbyid(p, gensym("obj-1"));
    ASSERT_NE(box, nullptr);
    void *obj = jbox_get_object(box);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(object_classname(obj), gensym("loadbang"));

    // First without keys held, to show that the object and its cord work. The silence further down
    // is then due to the keys.
    walk_log().clear();
    object_method(obj, gensym("loadbang"));
    EXPECT_EQ(walk_log(), (std::vector<std::string>{"out:bang"}));

    kiv::os::key_inject_down(kiv::os::key_control, true);
    kiv::os::key_inject_down(kiv::os::key_shift, true);
    walk_log().clear();
    object_method(obj, gensym("loadbang"));
    EXPECT_TRUE(walk_log().empty());
    // Both keys are still down here, yet the bang goes out.
    typedmess(obj, gensym("dblclick"), 0, nullptr);
    EXPECT_EQ(walk_log(), (std::vector<std::string>{"out:bang"}));
}

TEST_F(LoadbangTest, ClearingTheQueueIsPostedWhileDebugging) {
    clear_posts();
    // The flag is global, so it is switched off again before the last clear, which must post
    // nothing: three clears, two posts.
    kiv::g_kernel_debug = true;
    loadbang_clearqueue();
    loadbang_clearqueue();
    kiv::g_kernel_debug = false;
    loadbang_clearqueue();
    long count = 0;
    for (const Post &post : drain_posts())
        if (post.text == "loadbang_clearqueue") count++;
    EXPECT_EQ(count, 2);  // also when the queue is already empty
}

// Stands in for the snapshot layer, where a result of 1 means that a snapshot was restored.
long restored_snapshot(void *) { return 1; }

TEST_F(LoadbangTest, ARestoredSnapshotSkipsAftersnapshotrestore) {
    jpatcher *p = load(stacked("", {rec_json("recbox", "r")}));
    jpatcher *q = load(stacked("", {rec_json("recbox", "s")}));
    loadbang_clearqueue();
    // A snapshot list in p's store; the snapshot layer says it restored one.
    dictionary *list = dictionary_new();
    // Stored as not owned, so the patcher does not free the list. The test removes it from the
    // store before freeing it itself.
    object_obex_storeflags(p, gensym("jpatcher_snaphotlist"), list, ownflag_notowned);
    // The hook is global and is reset before the comparison, so a failure cannot leave it set for
    // other tests.
    kiv::loadbang_seams().snapshot_restoreonload = &restored_snapshot;
    walk_log().clear();
    jpatcher_loadbang(p);
    jpatcher_loadbang(q);  // no list: the notification and the box messages follow
    kiv::loadbang_seams().snapshot_restoreonload = nullptr;
    EXPECT_EQ(walk_log(), (std::vector<std::string>{"r:loadbang", "s:loadbang", "s:aftersnapshotrestore"}));
    object_obex_chuck(p, gensym("jpatcher_snaphotlist"));
    object_free(list);
}

TEST_F(LoadbangTest, ASubpatcherMadeByNewobjectHearsLoadbangWhenTheCreationEnds) {
    jpatcher *top = load(stacked("", {}));
    ASSERT_NE(top, nullptr);
    walk_log().clear();
    std::string box = R"({"box":{"kivclass":"newobj","text":"p sub","patcher":{"boxes":[)" +
                      rec_json("recbox", "inside") + "]}}}";
    atom parsed;
    jsonreader *r = jsonreader_new();
    ASSERT_EQ(jsonreader_parse(r, box.c_str(), long(box.size()), &parsed), KIV_ERR_NONE);
    object_free(r);
    atom rv;
    // Starts as null, so a call that returns no box is noticed below.
    atom_setobj(&rv, nullptr);
    // The creation holds loadbangs back while the subpatcher is built. When it ends, the count is
    // 0 again, the box inside has had its one loadbang and the queue is empty.
    object_method_typed(top, gensym("newobject"), 1, &parsed, &rv);
    object_free(parsed.value.o);
    EXPECT_NE(rv.value.o, nullptr);
    EXPECT_EQ(loadbangs(), (std::vector<std::string>{"inside"}));
    EXPECT_EQ(loadbang_suspendcount(), 0);
    EXPECT_EQ(loadbang_queuehead(), nullptr);
}

}  // namespace
