// Window rectangles read from project and patcher files that no screen can
// hold (huge, negative, infinite, not a number, words): each file still
// opens a window of a real size on the screen.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "appfixture.h"
#include "dataview/realinput.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "projects/project.h"
#include "projects/projectwindow.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

struct RectCase {
    const char *what;
    const char *json;  // the four values as the file writes them; null: only in a dictionary
};
const RectCase kRects[] = {
    {"huge", "[0,0,999999999300,500]"},
    {"huge position", "[999999999300,-999999999300,400,300]"},
    {"negative", "[-5e11,-999999,-640,-480]"},
    {"infinite", "[1e999,-1e999,1e999,1e999]"},
    {"four strings", R"(["a","b","c","d"])"},
    {"not a number", nullptr},
};

// A rectangle of four not-a-number values under key: no JSON text writes
// one, a binary dictionary file can hold one.
dictionary *nan_rect(const char *key) {
    dictionary *d = dictionary_new();
    atom a[4];
    for (atom &x : a) atom_setfloat(&x, std::numeric_limits<double>::quiet_NaN());
    dictionary_appendatoms(d, S(key), 4, a);
    return d;
}

class WindowRectsTest : public AppTest, public ::testing::WithParamInterface<RectCase> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        patcher_classes_init();
        project_init();
    }
    // The window of the view is on the screen, with a size a screen holds.
    static void expect_on_screen(void *view) {
        ASSERT_NE(view, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        double r[4] = {};
        ASSERT_EQ(object_attr_getdouble_array(view, S("windowrect"), 4, r), 4);
        juce::Rectangle<int> screen;
        for (auto &d : juce::Desktop::getInstance().getDisplays().displays)
            screen = screen.isEmpty() ? d.totalArea : screen.getUnion(d.totalArea);
        for (double v : r) EXPECT_TRUE(std::isfinite(v));
        EXPECT_GT(r[2], 0);
        EXPECT_GT(r[3], 0);
        EXPECT_LE(r[2], 16384 + 200);
        EXPECT_LE(r[3], 16384 + 200);
        EXPECT_TRUE(screen.contains(juce::Point<int>(int(r[0]), int(r[1]))))
            << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << " on " << screen.toString();
    }
    TempFolder paths;
};

// A project whose file holds such a rectangle opens its window on the screen.
TEST_P(WindowRectsTest, AProjectOpensItsWindowOnTheScreen) {
    short song = paths.add_folder("Song");
    if (GetParam().json) {
        paths.write(song, "Song.kivproj", std::string("{ \"autoorganize\" : 0, \"viewrect\" : ") + GetParam().json + " }");
    } else {
        paths.write(song, "Song.kivproj", "{ \"autoorganize\" : 0 }");
    }
    project *p = project_new(S("Song"), song, 1);
    ASSERT_NE(p, nullptr);
    if (!GetParam().json) {
        dictionary *d = nan_rect("viewrect");
        project_deserialize(p, d);
        object_free(d);
    }
    project_openwindow(p);
    ASSERT_NE(p->window, nullptr);
    expect_on_screen(jpatcher_get_firstview(p->window));
    object_free(p->window);
    p->openitems = 1;  // freed here, not from the queue
    object_free(p);
}

// A patcher file with such a rectangle (as "rect" and as "openrect") opens
// its window on the screen.
TEST_P(WindowRectsTest, APatcherOpensItsWindowOnTheScreen) {
    for (const char *key : {"rect", "openrect"}) {
        SCOPED_TRACE(key);
        void *patcher = nullptr;
        if (GetParam().json) {
            const std::string text =
                std::string("{\"patcher\":{\"") + key + "\":" + GetParam().json + ",\"boxes\":[],\"lines\":[]}}";
            paths.write(paths.default_path(), "big.kivpat", text);
            patcher = jpatcher_load("big.kivpat", paths.default_path(), 0, nullptr);
        } else {
            dictionary *inner = nan_rect(key);
            dictionary *d = dictionary_new();
            dictionary_appenddictionary(d, S("patcher"), inner);
            patcher = jpatcher_load_fromdictionary("big.kivpat", paths.default_path(), d, 0, nullptr);
            object_free(d);
        }
        ASSERT_NE(patcher, nullptr);
        object_method(patcher, S("vis"));  // as opening the file shows it
        expect_on_screen(jpatcher_get_firstview(patcher));
        object_free(patcher);
    }
}

INSTANTIATE_TEST_SUITE_P(Rects, WindowRectsTest, ::testing::ValuesIn(kRects),
                         [](const ::testing::TestParamInfo<RectCase> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace kiv::test
