// Tests of the patcher's box notifications: the scripting-name table follows
// them, the views hear them, and only on the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/qelem.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/symbols.h"
#include "support/patchermodel.h"
#include "support/support.h"

namespace {

using kiv::test::PatcherModel;

class BoxNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        p = model.patcher();
        view = model.view(p);
        b = model.box(p, "obj-1");
        // The notes are shared by all models, and setting up may add some, so each test starts
        // from an empty list.
        PatcherModel::view_notes().clear();
    }
    PatcherModel model;
    jpatcher *p = nullptr;
    void *view = nullptr;
    jbox *b = nullptr;
};

TEST_F(BoxNotifyTest, ScriptingNamesFollowTheNotifications) {
    // The name is written straight into the field, so the table can learn of it only through the
    // notification that follows.
    b->varname = gensym("gain");
    jpatcher_boxnotify(p, b, gensym("varname_set"));
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("gain")), b);
    jpatcher_boxnotify(p, b, gensym("varname_unset"));
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("gain")), nullptr);
    jpatcher_boxnotify(p, b, gensym("varname_set"));
    // Only the notification is sent; the box itself still exists and still has its name. The
    // lookup must fail because the table entry was taken out.
    jpatcher_boxnotify(p, b, gensym("free"));
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("gain")), nullptr);
    EXPECT_EQ(PatcherModel::notes_for(b),
              (std::vector<std::string>{"varname_set", "varname_unset", "varname_set", "free"}));
    ASSERT_FALSE(PatcherModel::view_notes().empty());
    EXPECT_EQ(PatcherModel::view_notes().front().view, view);
}

TEST_F(BoxNotifyTest, FromAnotherThreadTheViewsHearOnTheMainThreadLater) {
    std::thread t([&] { jpatcher_boxnotify(p, b, gensym("patching_rect")); });
    t.join();
    // The join guarantees that the notifying call has returned, so an empty list means the note is
    // waiting in the queue, not that the thread is late.
    EXPECT_TRUE(PatcherModel::notes_for(b).empty());
    kiv::sched_runqueue();
    EXPECT_EQ(PatcherModel::notes_for(b), (std::vector<std::string>{"patching_rect"}));
    // A box freed before the deferred call runs is not reached.
    std::thread u([&] { jpatcher_boxnotify(p, b, gensym("color")); });
    u.join();
    // The order matters: the box goes after the call is queued but before the queue runs. The
    // notes are cleared next, so any sent by the removal itself are not counted.
    PatcherModel::remove(b);
    PatcherModel::view_notes().clear();
    kiv::sched_runqueue();
    // Checks the whole list, not just the notes for b, which now points to a freed box.
    EXPECT_TRUE(PatcherModel::view_notes().empty());
}

TEST_F(BoxNotifyTest, WhatIsNoPatcherOrNoBoxIsIgnored) {
    jpatcher_boxnotify(nullptr, b, gensym("free"));
    jpatcher_boxnotify(p, nullptr, gensym("free"));
    // Both pointers are live objects here but swapped, so a null check alone would not turn them
    // away.
    jpatcher_boxnotify(b, p, gensym("free"));
    jpatcher_boxnotify(p, b, nullptr);
    EXPECT_TRUE(PatcherModel::view_notes().empty());
}

}  // namespace
