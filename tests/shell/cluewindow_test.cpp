// Tests of the Clue window and its table: a clue file read into the table
// (skipped items, a class listed twice, a file without a "clues" array),
// texts given before the window opens shown on the user background and read
// back from the rendered window, the "-1 keeps the kind" rule, the stored
// rectangle's minimum size, the start-up option following the window's
// visibility except while quitting, and the `kiv` object's "jargon" and
// "showclue" reaching the window.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "app/preferences.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "patcher/symbols.h"
#include "shell/cluewindow.h"
#include "dataview/realinput.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace {

symbol *S(const char *t) { return gensym(t); }

const char *kClues = R"({"clues":[
  {"class":"jpatcher","elements":[
     {"id":"inspectorbutton","head":"Inspector","text":"Opens the inspector"},
     {"head":"no id, skipped"},
     "not a dictionary",
     {"id":"bare"}]},
  "not a class",
  {"elements":[{"id":"orphan","head":"h","text":"t"}]},
  {"class":"twice","elements":[{"id":"old","head":"Old","text":"gone"}]},
  {"class":"twice","elements":[{"id":"new","head":"New","text":"kept"}]}
]})";

juce::Component *window_of(void *view) {
    void *wind = nullptr;
    void *r = object_method(view, S("getwind"), &wind);
    if (!wind) wind = r;
    juce::Component *c = nullptr;
    if (wind && zgetfn(wind, S("getcomponent"))) object_method(wind, S("getcomponent"), &c);
    return c;
}

class ClueWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        KIV_NEEDS_DISPLAY();
        patcher_classes_init();
        jwind_classinit();
        // The real global object while the test runs; the binding of "kiv" is put back after.
        saved_kiv = gensym("kiv")->thing;
        gensym("kiv")->thing = kiv::kivobject_init();
        kiv::cluewindow_install();
        jclue_initclass();
        kiv::cluewindow_reset();
        kiv::cluetable_clear();
        paths.write(paths.default_path(), "kivclues.json", kClues);
        kiv::cluetable_load("kivclues.json", paths.default_path());
    }
    void TearDown() override {
        kiv::cluewindow_reset();
        kiv::cluetable_clear();
        kiv::test::clear_posts();
        gensym("kiv")->thing = saved_kiv;
    }
    kiv::test::TempFolder paths;
    void *saved_kiv = nullptr;
};

TEST_F(ClueWindowTest, TheTableKeepsWhatTheFileGives) {
    struct Case {
        const char *name, *item, *head, *text;
    } cases[] = {
        {"jpatcher", "inspectorbutton", "Inspector", "Opens the inspector"},
        {"jpatcher", "bare", "", ""},
        {"twice", "new", "New", "kept"},
        {"twice", "old", "unset", "unset"},
        {"jpatcher", "nosuchitem", "unset", "unset"},
        {"nosuchclass", "orphan", "unset", "unset"},
    };
    for (const Case &c : cases) {
        const char *h = "unset", *t = "unset";
        jclue_lookup(c.name, c.item, &h, &t);
        EXPECT_STREQ(h, c.head) << c.name << " " << c.item;
        EXPECT_STREQ(t, c.text) << c.name << " " << c.item;
    }
    // A file whose "clues" is not an array adds nothing.
    kiv::cluetable_clear();
    paths.write(paths.default_path(), "bad.json", R"({"clues":{"class":"jpatcher"}})");
    kiv::cluetable_load("bad.json", paths.default_path());
    const char *h = "unset";
    jclue_lookup("jpatcher", "inspectorbutton", &h, nullptr);
    EXPECT_STREQ(h, "unset");
}

TEST_F(ClueWindowTest, TextsGivenBeforeTheWindowShowOnTheUserBackground) {
    jclue_settext(1, "Headline Words", "The body of the clue");
    EXPECT_EQ(kiv::cluewindow_patcher(), nullptr);
    jclue_show();
    void *patcher = kiv::cluewindow_patcher();
    void *view = kiv::cluewindow_view();
    ASSERT_NE(patcher, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(kiv::cluewindow_startup(), 1);
    double bg[4] = {};
    object_attr_getdouble_array(patcher, S("locked_bgcolor"), 4, bg);
    EXPECT_NEAR(bg[0], 1.0, 1e-3);
    EXPECT_NEAR(bg[1], 0.8902, 1e-3);
    EXPECT_NEAR(bg[2], 0.6549, 1e-3);

    juce::Component *window = window_of(view);
    ASSERT_NE(window, nullptr);
    juce::Image img = kiv::test::snapshot(*window);
    const std::string read = kiv::test::ocr(img);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Headline Words")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "body of the clue")) << read;
    // A point of the background away from the text carries the user colour.
    juce::Colour c = img.getPixelAt(img.getWidth() - 5, img.getHeight() - 5);
    EXPECT_NEAR(c.getRed(), 255, 3);
    EXPECT_NEAR(c.getGreen(), 227, 3);
    EXPECT_NEAR(c.getBlue(), 167, 3);

    // -1 keeps the kind; 0 is a system text.
    jclue_settext(-1, "x", "y");
    object_attr_getdouble_array(patcher, S("locked_bgcolor"), 4, bg);
    EXPECT_NEAR(bg[1], 0.8902, 1e-3);
    jclue_settext(0, "x", "y");
    object_attr_getdouble_array(patcher, S("locked_bgcolor"), 4, bg);
    EXPECT_NEAR(bg[1], 1.0, 1e-3);
}

// The open window shows each new text at once: a fresh picture of the real
// window after the second text reads the second text, not the first.
TEST_F(ClueWindowTest, TheOpenWindowShowsEachNewText) {
    jclue_show();
    juce::Component *window = window_of(kiv::cluewindow_view());
    ASSERT_NE(window, nullptr);
    struct Case {
        const char *headline, *body, *gone;
    } cases[] = {
        {"First Headline", "the opening words", nullptr},
        {"Second Headline", "the following words", "First Headline"},
        {"Third Headline", "", "following words"},
    };
    for (const Case &c : cases) {
        jclue_settext(0, c.headline, c.body);
        const std::string read = kiv::test::ocr(*window);
        EXPECT_TRUE(kiv::test::ocr_contains(read, c.headline)) << read;
        if (*c.body) EXPECT_TRUE(kiv::test::ocr_contains(read, c.body)) << read;
        if (c.gone) EXPECT_FALSE(kiv::test::ocr_contains(read, c.gone)) << read;
    }
}

TEST_F(ClueWindowTest, RectangleMinimumAndStartupFollowsVisibility) {
    atom r[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&r[i], i < 2 ? 10 : 20);
    ASSERT_EQ(preferences_setatoms(S("cluewindow_rect"), 4, r), KIV_ERR_NONE);
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(preferences_getatoms(S("cluewindow_rect"), &n, &out), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(&out[2]), 50);
    EXPECT_EQ(atom_getfloat(&out[3]), 50);
    sysmem_freeptr(out);

    jclue_show();
    void *view = kiv::cluewindow_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(kiv::cluewindow_startup(), 1);
    // Hidden while quitting: the option stays on.
    void *k = kiv::kivobject_get();
    ASSERT_NE(k, nullptr);
    object_attr_setlong(k, S("quitting"), 1);
    object_attr_setlong(view, S("visible"), 0);
    EXPECT_EQ(kiv::cluewindow_startup(), 1);
    object_attr_setlong(k, S("quitting"), 0);
    object_attr_setlong(view, S("visible"), 1);
    EXPECT_EQ(kiv::cluewindow_startup(), 1);
    // Hidden by the user: off.
    object_attr_setlong(view, S("visible"), 0);
    EXPECT_EQ(kiv::cluewindow_startup(), 0);
}

TEST_F(ClueWindowTest, JargonAndShowclueReachTheWindow) {
    void *k = kiv::kivobject_get();
    ASSERT_NE(k, nullptr);
    atom a[2];
    atom_setsym(&a[0], S("patcher"));
    atom_setsym(&a[1], S("a document of boxes"));
    object_method_typed(k, S("definejargon"), 2, a, nullptr);
    object_method_typed(k, S("showclue"), 0, nullptr, nullptr);
    void *patcher = kiv::cluewindow_patcher();
    ASSERT_NE(patcher, nullptr);
    object_method_typed(k, S("jargon"), 1, a, nullptr);
    juce::Component *window = window_of(kiv::cluewindow_view());
    ASSERT_NE(window, nullptr);
    const std::string read = kiv::test::ocr(*window);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "a document of boxes")) << read;
}

}  // namespace
