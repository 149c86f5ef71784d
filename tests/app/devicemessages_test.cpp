// Tests of the global object's device-file messages: without a file name
// `makeakvd` and `openakvd` ask for the file with the open-file dialog, and
// a cancelled dialog writes and opens nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/filedialogs.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "appfixture.h"
#include "kiv/kiv.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::AppTest;

symbol *S(const char *s) { return gensym(s); }

// Fixture that queues dialog answers in advance and works in a temporary folder. Answers, dialog
// state and posts are cleared both before and after each test, so nothing carries over.
class DeviceMessagesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        kiv::filedialogs_reset_for_tests();
        kiv::os::testanswer_clear();
        kiv::kiv_testing_dialogsuppress(nullptr, 0);
        kiv::test::clear_posts();
        dir_ = paths_.add_folder("devices");
    }
    void TearDown() override {
        // Must come before the clear, which would empty the queue. This is how a message that
        // never asked for its file makes the test fail.
        EXPECT_EQ(kiv::os::testanswer_pending(), 0u) << "queued answers left over";
        kiv::os::testanswer_clear();
        kiv::filedialogs_reset_for_tests();
        kiv::test::clear_posts();
        AppTest::TearDown();
    }
    void send(const char *selector, long argc, atom *argv) {
        void *kiv = kiv::kivobject_get();
        // A failed ASSERT returns from send only; the calling test goes on.
        ASSERT_NE(kiv, nullptr);
        object_method_typed(kiv, S(selector), argc, argv, nullptr);
    }
    kiv::test::TempFolder paths_;
    short dir_ = 0;
};

TEST_F(DeviceMessagesTest, MakeakvdWithoutANameAsksForThePatcherFileAndWritesTheDeviceBesideIt) {
    std::string patcher = R"({"patcher":{"boxes":[]}})";
    ASSERT_TRUE(paths_.write(dir_, "synth.kivpat", patcher));
    kiv::os::testanswer_push_path(paths_.file(dir_, "synth.kivpat"));
    atom midi;
    // The only argument is a device type, so the file name still has to come from the dialog.
    atom_setsym(&midi, S("midi"));
    send("makeakvd", 1, &midi);
    std::string device = paths_.read(dir_, "synth.akvd");
    // The text is 24 characters, so the device file is 44 bytes: a 20-byte header, then the text
    // unchanged. This is an ASSERT because substr(20) throws on a shorter string.
    ASSERT_EQ(device.size(), patcher.size() + 20);
    EXPECT_EQ(device.substr(0, 4), "ampf");
    EXPECT_EQ(device.substr(8, 8), "mmmmptch");
    EXPECT_EQ(device.substr(20), patcher);
}

TEST_F(DeviceMessagesTest, ACancelledDialogWritesAndOpensNothing) {
    ASSERT_TRUE(paths_.write(dir_, "synth.kivpat", R"({"patcher":{"boxes":[]}})"));
    kiv::os::testanswer_push_path("");
    send("makeakvd", 0, nullptr);
    EXPECT_FALSE(paths_.exists(dir_, "synth.akvd"));
    // Each message gets its own answer, so the count in TearDown shows that both asked.
    kiv::os::testanswer_push_path("");
    send("openakvd", 0, nullptr);
    // Posts were last cleared in SetUp, so this covers both messages.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(DeviceMessagesTest, OpenakvdWithoutANameAsksForTheDeviceFile) {
    ASSERT_TRUE(paths_.write(dir_, "synth.kivpat", R"({"patcher":{"boxes":[]}})"));
    // Type, file name and folder id together name the file, so no answer is queued for this first
    // message.
    atom a[3];
    atom_setsym(&a[0], S("audio"));
    atom_setsym(&a[1], S("synth.kivpat"));
    atom_setlong(&a[2], dir_);
    send("makeakvd", 3, a);
    ASSERT_TRUE(paths_.exists(dir_, "synth.akvd"));
    // The dialog's answer is taken (the fixture fails on an unused answer).
    kiv::os::testanswer_push_path(paths_.file(dir_, "synth.akvd"));
    send("openakvd", 0, nullptr);
}

}  // namespace
