// Tests of folder and file watchers over real inotify: one folder watch per
// folder however many subscribers, notices a second after the last change,
// file watchers that tell only when their file's date changed, and the search
// path following new and deleted subfolders. Kernel time is moved by hand;
// waits for the system's notices are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/search_fixture.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/kiv.h"
#include "os/fs.h"
#include "os/watch.h"
#include "support/watchwait.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// An owner that counts the "filechanged" messages it gets.
struct Owner {
    object_header header;
    long changes;
};

void owner_filechanged(Owner *x, symbol *, long, atom *) { x->changes++; }

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("watchtest_owner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_addmethod(k, as_method(&owner_filechanged), "filechanged", atomtype_gimme, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class WatchTest : public SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        queues_ = std::make_unique<DrivenQueues>();
    }
    void TearDown() override {
        for (void *o : made_) object_free(o);
        queues_.reset();
        SearchTest::TearDown();
    }

    Owner *owner() {
        auto *o = static_cast<Owner *>(object_alloc(owner_class()));
        o->changes = 0;
        made_.push_back(o);
        return o;
    }
    void *watcher(Owner *o, short path, const char *name) {
        void *w = filewatcher_new(o, path, name);
        if (w) made_.insert(made_.begin(), w);  // freed before its owner
        return w;
    }

    // Does something on disk and waits (up to 5 s) for the system's notices to
    // arrive and then stop for a moment, so that every one has re-armed the clocks.
    template <class F>
    void change(F &&f) {
        ASSERT_TRUE(kiv::test::change_on_disk(f)) << "no notice from the system";
    }

    // Moves kernel time on and runs what became due, then the main queue.
    void advance(double ms) { queues_->advance(ms); }
    void settle_queue() { queues_->settle(); }

    // Sets a file's date well in the past, so that any save changes it.
    void age(const std::string &name) {
        int64_t old = os::kSeconds1904To1970 + 1000000000;
        os::fs_set_times((root + "/" + name).c_str(), &old, &old);
    }

    std::unique_ptr<DrivenQueues> queues_;
    std::vector<void *> made_;
};

TEST_F(WatchTest, FileWatchersShareOneFolderWatch) {
    short dir = folder_id("w");
    write("w/a.txt", "1");
    write("w/b.txt", "1");
    age("w/a.txt");
    age("w/b.txt");
    Owner *one = owner(), *two = owner();
    void *wa = watcher(one, dir, "a.txt");
    void *wb = watcher(two, dir, "b.txt");
    long folders = folderwatcher_count(), watches = os::watch_count();
    ASSERT_EQ(filewatcher_start(wa), 0);
    ASSERT_EQ(filewatcher_start(wb), 0);
    EXPECT_EQ(folderwatcher_count(), folders + 1);
    EXPECT_EQ(os::watch_count(), watches + 1);
    EXPECT_EQ(object_attr_getlong(wa, gensym("started")), 1);

    filewatcher_stop(wa);
    EXPECT_EQ(folderwatcher_count(), folders + 1);
    change([&] { write("w/b.txt", "2"); });
    advance(999);
    EXPECT_EQ(two->changes, 0) << "a second after the change, not before";
    advance(1);
    EXPECT_EQ(two->changes, 1);
    EXPECT_EQ(one->changes, 0);
    filewatcher_stop(wb);
    EXPECT_EQ(folderwatcher_count(), folders);
    EXPECT_EQ(os::watch_count(), watches);
}

TEST_F(WatchTest, TwoSavesWithinASecondGiveOneNotice) {
    short dir = folder_id("w");
    write("w/a.txt", "1");
    age("w/a.txt");
    Owner *o = owner();
    void *w = watcher(o, dir, "a.txt");
    ASSERT_EQ(filewatcher_start(w), 0);
    change([&] { write("w/a.txt", "2"); });
    advance(500);
    change([&] { write("w/a.txt", "3"); });
    advance(1000);
    advance(1000);
    EXPECT_EQ(o->changes, 1);
}

TEST_F(WatchTest, AnotherFileNotifiesOnlyAFolderWatcher) {
    short dir = folder_id("w");
    write("w/a.txt", "1");
    age("w/a.txt");
    Owner *file = owner(), *folder = owner();
    ASSERT_EQ(filewatcher_start(watcher(file, dir, "a.txt")), 0);
    ASSERT_EQ(filewatcher_start(watcher(folder, dir, "")), 0);
    change([&] { write("w/other.txt", "x"); });
    advance(1000);
    EXPECT_EQ(file->changes, 0);
    EXPECT_EQ(folder->changes, 1);
    // A named subfolder makes a watcher of that folder.
    mkdir("w/sub");
    void *sub = watcher(folder, dir, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_attr_getlong(sub, gensym("path")), folder_id("w/sub"));
}

TEST_F(WatchTest, WatchersOfCollectivesOrMissingFilesCannotStart) {
    Owner *o = owner();
    EXPECT_EQ(filewatcher_start(watcher(o, 12, "x.txt")), -1);
    EXPECT_EQ(filewatcher_start(watcher(o, folder_id("w"), "absent.txt")), -1);
}

TEST_F(WatchTest, TheSearchPathFollowsSubfolders) {
    start();
    setsearchpath("lib");
    mkdir("lib/old");
    change([&] { mkdir("lib/new"); });
    advance(1000);
    settle_queue();
    std::vector<std::string> listed = search_path();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "lib/new"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "lib/old"), listed.end());
    write("lib/new/fresh.kivpat", "{}");
    change([&] { std::filesystem::remove_all(root + "/lib/old"); });
    advance(1000);
    settle_queue();
    listed = search_path();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "lib/old"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "lib/new"), listed.end());
}

}  // namespace
}  // namespace kiv::test
