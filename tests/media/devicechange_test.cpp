// The device-change detector: bursts of device events fold into one message to
// the owner, 500 ms after the last (on the interface test clock), and nodes
// made or removed in the watched device folder count as device events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "media/devicechange.h"
#include "os/devchg.h"
#include "support/tempfolder.h"

namespace {

// Feeds device events to a detector and counts the messages its owner gets. The fixture builds a
// small owner class, points the detector at a temporary folder and takes over the interface clock,
// so that waiting means advancing that clock. Events come either from direct calls or from files
// made in the folder, which the detector finds when it polls. The last two tests use the folder
// watcher by itself, on the real file system.
struct t_owner {
    object_header header;
    // Starts at 0 only because object_alloc gives zeroed memory; the constructor sets nothing.
    long told;
};
// Global because the constructor below is a plain function without captures and needs the class to
// allocate from.
class_record *g_owner = nullptr;

void owner_told(t_owner *x) { ++x->told; }

class DeviceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class is registered once and shared by all tests of the process.
        if (!g_owner) {
            g_owner = class_new("devicechangeowner", kiv::as_method(+[]() -> void * {
                                    return object_alloc(g_owner);
                                }),
                                nullptr, long(sizeof(t_owner)), nullptr, 0);
            class_addmethod(g_owner, kiv::as_method(&owner_told), "devicechangedetected", atomtype_cant, 0);
            class_register(gensym("nobox"), g_owner);
        }
        kiv::media::jdevicechangedetector_classinit();
        kiv::ui::test_clock(true);
        folder = paths.folder(paths.add_folder("devices"));
        // The folder is set before the detector is made, so that it watches this one and not the
        // machine's real devices.
        kiv::media::devicechange_set_folder(folder);
        owner = static_cast<t_owner *>(object_new(gensym("nobox"), gensym("devicechangeowner")));
        detector = object_new(gensym("nobox"), gensym("jdevicechangedetector"), owner, "devices");
        ASSERT_NE(detector, nullptr);
        d = kiv::media::devicechange_detector(detector);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        // The detector goes before the owner, since it holds the owner to send to. It is null when
        // the test has freed it already.
        if (detector) object_free(detector);
        object_free(owner);
        kiv::media::devicechange_set_folder("");
        kiv::ui::test_clock(false);
    }

    kiv::test::TempFolder paths;
    std::string folder;
    t_owner *owner = nullptr;
    void *detector = nullptr;
    kiv::media::DeviceChangeDetector *d = nullptr;
};

TEST_F(DeviceChangeTest, ABurstOfEventsTellsTheOwnerOnce) {
    // Events fall at 0, 100 and so on up to 900 ms, and the clock ends at 1000. That is 100 ms
    // after the last event, so 399 more make 499.
    for (int i = 0; i < 10; ++i) {
        d->deviceChange(kiv::os::devchg_arrival);
        kiv::ui::advance(100);
    }
    // A full second after the first event there is still no message, so each event starts the wait
    // again.
    EXPECT_EQ(owner->told, 0);
    kiv::ui::advance(399);  // 499 ms after the last event
    EXPECT_EQ(owner->told, 0);
    kiv::ui::advance(1);
    EXPECT_EQ(owner->told, 1);
    kiv::ui::advance(2000);
    EXPECT_EQ(owner->told, 1);
    EXPECT_FALSE(d->armed());
}

TEST_F(DeviceChangeTest, OnlyDeviceEventsArmIt) {
    for (uint32_t code : {0x8001u, 0x8003u, 0x0018u}) {
        d->deviceChange(code);
        EXPECT_FALSE(d->armed()) << code;
    }
    for (uint32_t code : {0x0007u, 0x8000u, 0x8004u}) {
        d->deviceChange(code);
        EXPECT_TRUE(d->armed()) << code;
        // Lets the wait run out, so the next code starts from an unarmed detector. Three codes
        // make three messages.
        kiv::ui::advance(500);
    }
    EXPECT_EQ(owner->told, 3);
}

TEST_F(DeviceChangeTest, NodesMadeAndRemovedInTheFolderCount) {
    EXPECT_EQ(d->watchedFolder(), folder);
    std::ofstream(folder + "/pcmC0D0p") << "";
    // The folder is only looked at on a poll, so one poll interval has to pass before the file
    // counts.
    kiv::ui::advance(kiv::media::devicechange_poll_ms);
    EXPECT_TRUE(d->armed());
    kiv::ui::advance(500);
    EXPECT_EQ(owner->told, 1);
    std::filesystem::remove(folder + "/pcmC0D0p");
    kiv::ui::advance(kiv::media::devicechange_poll_ms);
    EXPECT_TRUE(d->armed());
    kiv::ui::advance(500);
    EXPECT_EQ(owner->told, 2);
}

TEST_F(DeviceChangeTest, FreeingWhileArmedSendsNothing) {
    d->deviceChange(kiv::os::devchg_removed);
    object_free(detector);
    // Keeps TearDown from freeing it a second time.
    detector = nullptr;
    // Well past the 500 ms, so a timer left behind would have fired.
    kiv::ui::advance(1000);
    EXPECT_EQ(owner->told, 0);
}

TEST(DevChgTest, WatchesTheSoundFolderOrDevicesUntilItExists) {
    kiv::os::DevChg watch;
    const bool sound = std::filesystem::is_directory("/dev/snd");
    EXPECT_EQ(watch.folder(), sound ? "/dev/snd" : "/dev");
    // Real devices may come and go in the sound folder, so an empty result is demanded only
    // without it.
    EXPECT_TRUE(watch.poll().empty() || sound);
    // A folder that does not exist watches nothing and reports nothing.
    kiv::os::DevChg none("/nonexistent-devchg-71");
    EXPECT_EQ(none.folder(), "");
    EXPECT_TRUE(none.poll().empty());
}

// When more notices arrive than the queue holds, the lost ones are reported
// as an arrival, so that the devices are looked at again.
TEST(DevChgTest, AnOverflowOfTheNoticesIsReportedSoThatTheDevicesAreLookedAtAgain) {
    // Used when the limit cannot be read from the system.
    long queued = 16384;
    if (std::FILE *f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%ld", &queued) != 1) queued = 16384;
        std::fclose(f);
    }
    // A writable array, because mkdtemp puts the final name in place of the X's.
    char pattern[] = "/tmp/devchg-overflow-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    kiv::os::DevChg watch(folder);
    ASSERT_EQ(watch.folder(), folder);
    // Each file made and removed is two notices; the queue overflows.
    const std::string name = folder + "/n";
    // For 16384 this makes 8209 rounds, or 16418 notices, a little over the limit. Nothing is read
    // until the loop is done, so the queue has to spill.
    for (long i = 0; i <= queued / 2 + 16; ++i) {
        if (std::FILE *f = std::fopen(name.c_str(), "w")) std::fclose(f);
        std::remove(name.c_str());
    }
    const std::vector<uint32_t> events = watch.poll();
    ASSERT_FALSE(events.empty());
    // The kernel puts its overflow notice at the end of the queue, so the arrival that stands for
    // the lost ones comes last.
    EXPECT_EQ(events.back(), uint32_t(kiv::os::devchg_arrival));
    // Read whole, the watch goes on reporting.
    if (std::FILE *f = std::fopen((folder + "/after").c_str(), "w")) std::fclose(f);
    EXPECT_EQ(watch.poll(), std::vector<uint32_t>{kiv::os::devchg_arrival});
    std::filesystem::remove_all(folder);
}

}  // namespace
