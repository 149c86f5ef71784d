// Tests of watching the files patchers come from, over real inotify on a
// temporary folder: the patchers of one file share one manager, a change on
// disk reloads every one of them in one dispatch, a patcher's own save
// reloads the file's other users but not itself, and the watch ends with the last patcher. Kernel time
// and the main queue are driven by hand; waits for the system are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "loadingfixture.h"
#include "os/fs.h"
#include "os/watch.h"
#include "support/watchwait.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

class WatchingTest : public LoadingTest {
protected:
    void SetUp() override {
        LoadingTest::SetUp();
        queues_ = std::make_unique<DrivenQueues>();
    }
    void TearDown() override {
        LoadingTest::TearDown();
        queues_.reset();
    }
    // Does something on disk and waits (up to 5 s) for the system's notices to arrive and stop.
    template <class F>
    void change(F &&f) {
        ASSERT_TRUE(kiv::test::change_on_disk(f)) << "no notice from the system";
    }
    void advance(double ms) { queues_->advance(ms); }
    void settle() { queues_->settle(); }
    // Sets a file's date well in the past, so that any write changes it.
    void age(const char *name) {
        int64_t old = os::kSeconds1904To1970 + 1000000000;
        os::fs_set_times(paths.file(dir, name).c_str(), &old, &old);
    }
    jpatcher *held(jpatcher *p, const char *id) {
        jbox *b = box(p, id);
        return b ? as_patcher(b->object) : nullptr;
    }

    std::unique_ptr<DrivenQueues> queues_;
};

TEST_F(WatchingTest, AChangedAbstractionReloadsEveryPatcherMadeFromIt) {
    paths.write(dir, "synth.kivpat", patcher_file(R"("title":"Old")"));
    age("synth.kivpat");
    jpatcher *top = load_text(patcher_file("", {objbox_json("obj-1", "synth 1"), objbox_json("obj-2", "synth 2")}));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(held(top, "obj-1"), nullptr);
    void *manager = patcherwatch_manager(dir, "synth.kivpat");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(patcherwatch_clientcount(manager), 2);
    advance(2000);

    change([&] { paths.write(dir, "synth.kivpat", patcher_file(R"("title":"New")")); });
    advance(2000);
    jpatcher *a = held(top, "obj-1"), *b = held(top, "obj-2");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->title, sym("New"));
    EXPECT_EQ(b->title, sym("New"));
    // The reloaded patchers watch the file through the same manager.
    EXPECT_EQ(patcherwatch_manager(dir, "synth.kivpat"), manager);
    EXPECT_EQ(patcherwatch_clientcount(manager), 2);

    // Saving one of them to its file reloads the other from what was written,
    // once, and leaves the saving one as it is. The file is aged first so that
    // the save surely gives it another date; the aging is itself a change on
    // disk, heard and acted on before the save (when its notice came late, the
    // patchers were reloaded under the test's feet).
    change([&] { age("synth.kivpat"); });
    advance(2000);
    a = held(top, "obj-1");
    b = held(top, "obj-2");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->title = sym("Saved");
    change([&] { ASSERT_EQ(jpatcher_saveto(a, nullptr, "synth.kivpat", dir), KIV_ERR_NONE); });
    ASSERT_NE(held(top, "obj-2"), nullptr);
    EXPECT_EQ(held(top, "obj-2")->title, sym("Saved"));
    advance(2000);
    EXPECT_EQ(held(top, "obj-1"), a);
    EXPECT_EQ(patcherwatch_clientcount(manager), 2);

    // Freeing the patchers ends the watch.
    made.clear();
    object_free(top);
    EXPECT_EQ(patcherwatch_manager(dir, "synth.kivpat"), nullptr);
}

TEST_F(WatchingTest, PatchersOfTheDefaultPathOrOfNoFolderAreNotWatched) {
    paths.write(0, "plain.kivpat", patcher_file(""));
    jpatcher *p = keepp(fileload("plain.kivpat", 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->filewatcher, nullptr);
    EXPECT_EQ(patcherwatch_manager(0, "plain.kivpat"), nullptr);
    paths.write(dir, "mine.kivpat", patcher_file(""));
    jpatcher *q = keepp(fileload("mine.kivpat", dir));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q->filewatcher, nullptr);
    // The same file again: one manager for both.
    jpatcher *r = keepp(fileload("mine.kivpat", dir));
    EXPECT_EQ(patcherwatch_clientcount(patcherwatch_manager(dir, "mine.kivpat")), 2);
    made.pop_back();
    object_free(r);
    EXPECT_EQ(patcherwatch_clientcount(patcherwatch_manager(dir, "mine.kivpat")), 1);
}

// "lbforty": sends 40 out of its outlet when it gets its loadbang.
struct lbforty {
    object_header ob;
    void *out;
};

class_record *lbforty_class() {
    static class_record *c = [] {
        class_record *r = class_new(
            "lbforty",
            as_method(+[](symbol *, long, atom *) -> void * {
                auto *x = static_cast<lbforty *>(object_alloc(lbforty_class()));
                if (x) x->out = outlet_new(x, nullptr);
                return x;
            }),
            nullptr, long(sizeof(lbforty)), nullptr, atomtype_gimme, 0);
        class_addmethod(r, as_method(+[](lbforty *x) { outlet_int(x->out, 40); }), "loadbang", atomtype_cant, 0);
        class_register(gensym("box"), r);
        return r;
    }();
    return c;
}

TEST_F(LoadingTest, AReloadedAbstractionsLoadbangOutputReachesItsCords) {
    lbforty_class();
    auto abstraction = [](const char *title) {
        return patcher_file(std::string(R"("title":")") + title + "\"",
                            {objbox_json("lb", "lbforty"), classbox_json("out", "outlet", 10, 60)},
                            {cord_json("lb", 0, "out", 0)});
    };
    paths.write(dir, "sender.kivpat", abstraction("Old"));
    jpatcher *top = load_text(patcher_file("", {objbox_json("abs", "sender"), cordbox_json("sink", 10, 80, "sink")},
                                           {cord_json("abs", 0, "sink", 0)}));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(as_patcher(box(top, "abs")->object), nullptr);
    cord_events().clear();
    // The file changes on disk and the abstraction is made again from it.
    paths.write(dir, "sender.kivpat", abstraction("New"));
    object_method(top, sym("classupdate"), sym("sender.kivpat"));
    jpatcher *reloaded = as_patcher(box(top, "abs")->object);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->title, sym("New"));
    EXPECT_EQ(linklist_getsize(top->lines), 1);
    long heard = 0;
    for (const CordEvent &e : cord_events())
        if (e.box == "sink" && e.what == "int" && e.value == 40) heard++;
    EXPECT_EQ(heard, 1);
}

TEST_F(LoadingTest, ClassupdateReloadsTheSubpatchersOfAFile) {
    paths.write(dir, "voice.kivpat", patcher_file(R"("title":"Old")"));
    paths.write(dir, "other.kivpat", patcher_file(R"("title":"Other")"));
    jpatcher *top = load_text(patcher_file(
        "", {objbox_json("a", "voice"), objbox_json("b", "voice", 10, 60), objbox_json("c", "other", 10, 110)}));
    ASSERT_NE(top, nullptr);
    jpatcher *c = as_patcher(box(top, "c")->object);
    paths.write(dir, "voice.kivpat", patcher_file(R"("title":"New")"));
    paths.write(dir, "other.kivpat", patcher_file(R"("title":"Changed")"));
    object_method(top, sym("classupdate"), sym("voice.kivpat"));
    EXPECT_EQ(as_patcher(box(top, "a")->object)->title, sym("New"));
    EXPECT_EQ(as_patcher(box(top, "b")->object)->title, sym("New"));
    EXPECT_EQ(as_patcher(box(top, "c")->object), c);  // another file: untouched
    EXPECT_EQ(c->title, sym("Other"));
}

TEST_F(LoadingTest, UpdatepathidsFollowsAFileToItsNewFolder) {
    short other = paths.add_folder("other");
    paths.write(dir, "moving.kivpat", patcher_file(R"("title":"Here")"));
    paths.write(dir, "staying.kivpat", patcher_file(""));
    jpatcher *top = load_text(patcher_file("", {objbox_json("m", "moving"), objbox_json("s", "staying", 10, 60)}));
    ASSERT_NE(top, nullptr);
    jpatcher *m = as_patcher(box(top, "m")->object), *st = as_patcher(box(top, "s")->object);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->path, dir);

    // Nothing moved: nothing changes.
    object_method(top, sym("updatepathids"));
    EXPECT_EQ(m->path, dir);

    // Moved to the other folder: the patcher follows it (its reload is queued).
    paths.write(other, "moving.kivpat", patcher_file(R"("title":"There")"));
    std::remove(paths.file(dir, "moving.kivpat").c_str());
    object_method(top, sym("updatepathids"));
    EXPECT_EQ(m->path, other);
    EXPECT_EQ(st->path, dir);

    // Gone from every folder: left as it is.
    std::remove(paths.file(other, "moving.kivpat").c_str());
    object_method(top, sym("updatepathids"));
    EXPECT_EQ(m->path, other);
}

}  // namespace
}  // namespace kiv::test
