// The opened object: reports of files the user opened that the application
// does not handle, by type filter, and the object maker's entries; the old
// offscreen calls report that they are not supported.
#include "kernel/qelem.h"
#include "kiv/path.h"
#include "objects/controlsupport.h"
#include "patcher/loading.h"
#include "support/tempfolder.h"

extern "C" void off_size(void *, void *);

namespace kiv::test::control {
namespace {

class OpenedTest : public ControlTest {
protected:
    void *made(const char *args) {
        std::vector<atom> w = words(args);
        // Made through the object maker, as box text that is no class is.
        void *maker = gensym("#N")->thing;
        void *x = maker ? typedmess(maker, gensym("opened"), short(w.size()), w.data()) : nullptr;
        if (x) watch(x);
        if (x) made_.back().obj = x;
        return x;
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) sched_runqueue();
    }
};

TEST_F(OpenedTest, ABangBeforeAnyFileSendsThreeEmptySymbols) {
    void *x = made("");
    ASSERT_NE(x, nullptr);
    send(x, "bang");
    EXPECT_EQ(take(), (std::vector<std::string>{"2: symbol ''", "1: symbol ''", "0: symbol ''"}));
}

TEST_F(OpenedTest, AFilterTakesOnlyFilesOfItsType) {
    TempFolder paths;
    const short home = paths.default_path();
    ASSERT_TRUE(paths.write(home, "notes.txt", "words"));
    ASSERT_TRUE(paths.write(home, "sound.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0", 24)));
    void *text = made("TEXT");
    void *any = made("");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(any, nullptr);
    take();
    EXPECT_EQ(opened_notify("sound.wav", home, 'WAVE'), 1);
    settle();
    auto heard = take();
    // Only the unfiltered object (outlets 0-2 of the second object made) reports.
    ASSERT_EQ(heard.size(), 3u) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard[0], "2: symbol WAVE");
    EXPECT_EQ(heard[1], "1: symbol sound.wav");
    EXPECT_EQ(heard[2], "0: symbol " + paths.file(home, "sound.wav"));
    EXPECT_EQ(opened_notify("notes.txt", home, 'TEXT'), 1);
    settle();
    EXPECT_EQ(take().size(), 6u) << "both take a text file";
    send(text, "bang");
    EXPECT_EQ(take()[1], "1: symbol notes.txt");

    // A file the application does not handle reaches them from the opener.
    EXPECT_EQ(fileload_openbytype("sound.wav", home), 1);
    settle();
    EXPECT_EQ(take().size(), 3u);
}

TEST_F(OpenedTest, OffscreenCallsReportThatTheyAreNotSupported) {
    clear_posts();
    off_size(nullptr, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "off_size: not supported"));
}

}  // namespace
}  // namespace kiv::test::control
