// Tests of the console's event list model: text and /regular expression/
// filters, kind and object filters, line counts at a width, the age column and
// the ages it shows, selection colours, and the messages sent to the owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "console/content.h"
#include "graphics/graphics.h"
#include "kernel/scheduler.h"
#include "kiv/post.h"
#include "objects/exprobjects.h"
#include "shell/consolemodel.h"
#include "shell/consoletestowner.h"
#include "support/support.h"

namespace {

using kiv::test::list_post;

struct Poster {
    object_header ob;
};

// The class filter test passes this class's name to addClassFilter as text, so the two strings
// have to change together.
class_record *poster_class() {
    static class_record *c = [] {
        class_record *k = class_new("consolemodeltest_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class ConsoleModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::kivpcre_initclass();
        kiv::kivwindow_content_init();
        kiv::kivwindow_clear();
        palette = kiv::test::test_palette();
        owner = kiv::test::new_console_owner(&palette, &heard);
        model = std::make_unique<kiv::KivWindowEventViewerModel>(owner);
        owner->model = model.get();
        // No component lays the model out here, so the tests set the width that rows wrap at
        // themselves. The line counts below depend on it.
        model->setWrapWidth(500);
    }
    void TearDown() override {
        model.reset();
        object_free(owner);
        kiv::kivwindow_clear();
        for (void *x : posters) {
            kiv::kivwindow_postingobject_forget(x);
            object_free(x);
        }
        kiv::test::clear_posts();
    }

    // Reads the rows as the model holds them at this moment, without a rebuild of its own. A test
    // can therefore see whether a setter refilters by itself or waits for rebuild.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        int n = 0;
        model->getNumRows(n);
        for (int r = 0; r < n; r++) out.push_back(model->postAt(r)->text);
        return out;
    }

    // TearDown frees what is made here. A test that frees its object itself must call object_alloc
    // directly, as those with a "gone" object do, or the object would be freed twice.
    void *poster() {
        void *x = object_alloc(poster_class());
        posters.push_back(x);
        return x;
    }

    kiv::ConsolePalette palette;
    std::vector<std::string> heard;
    kiv::test::ConsoleOwner *owner = nullptr;
    std::unique_ptr<kiv::KivWindowEventViewerModel> model;
    std::vector<void *> posters;
};

TEST_F(ConsoleModelTest, FilterTextMatchesNamesAndTextsIgnoringCase) {
    // Three of the five texts contain the word in some case. "err or" is broken by its space and
    // must stay out, while the post added next matches through its name alone.
    for (const char *t : {"ERROR here", "an Error", "error", "err or", "fine"}) list_post(nullptr, 0, t);
    list_post(nullptr, 0, "no match in text", 0, "errorobject");
    model->rebuild();
    EXPECT_EQ(shown().size(), 6u);
    model->setFilterText("error");
    EXPECT_FALSE(model->hasFilterPattern());
    EXPECT_EQ(shown(), (std::vector<std::string>{"ERROR here", "an Error", "error", "no match in text"}));
    model->setFilterText("");
    EXPECT_EQ(shown().size(), 6u);
}

TEST_F(ConsoleModelTest, SlashedFilterTextIsARegularExpression) {
    for (const char *t : {"12345", "12a45", "7", "a // b", "x"}) list_post(nullptr, 0, t);
    model->rebuild();
    // Whether the text was taken as a pattern is kept apart from the rows it lets through, because
    // a pattern that does not compile still counts as one and yet shows no rows.
    struct Case {
        const char *filter;
        bool pattern;
        std::vector<std::string> rows;
    } cases[] = {
        {"/^[0-9]+$/", true, {"12345", "7"}},
        {"//", false, {"a // b"}},  // two slashes alone are plain text
        {"/x/", true, {"x"}},       // three characters already form a pattern
        {"/X/", true, {}},          // patterns match case-sensitively
        {"/(/", true, {}},          // one that does not compile matches nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        // The cases share one model, so each filter has to replace the one before it completely,
        // including after a case that showed nothing.
        model->setFilterText(c.filter);
        EXPECT_EQ(model->hasFilterPattern(), c.pattern);
        EXPECT_EQ(shown(), c.rows);
    }
    kiv::test::clear_posts();  // the compile error of "/(/"
}

TEST_F(ConsoleModelTest, KindAndObjectFiltersAndFreedObjects) {
    void *a = poster();
    // Made without poster(), because this test frees the object halfway through.
    void *gone = object_alloc(poster_class());
    list_post(a, POSTKIND_ERROR, "a's error");
    list_post(a, POSTKIND_POST, "a's post");
    list_post(gone, POSTKIND_POST, "gone's post");
    list_post(nullptr, POSTKIND_ERROR, "nobody's error");
    model->rebuild();
    // The kind filter takes effect at once, with no rebuild before the rows are read. The object
    // and class filters below are read after a rebuild.
    model->setKindFilter(POSTKIND_ERROR);
    EXPECT_EQ(shown(), (std::vector<std::string>{"a's error", "nobody's error"}));
    // -1 lets every kind through again. With the error filter still on, the two plain posts
    // expected below would stay hidden.
    model->setKindFilter(-1);

    model->addObjectFilter(a);
    model->addObjectFilter(gone);
    model->rebuild();
    // Several object filters add up: a post passes when its object is any one of them. The post
    // without an object matches neither and drops out.
    EXPECT_EQ(shown(), (std::vector<std::string>{"a's error", "a's post", "gone's post"}));
    object_free(gone);
    EXPECT_EQ(shown().size(), 3u);  // until the next rebuild
    model->rebuild();
    EXPECT_EQ(shown(), (std::vector<std::string>{"a's error", "a's post"}));

    model->clearObjectFilters();
    model->addClassFilter(gensym(""));  // ignored
    model->addClassFilter(gensym("consolemodeltest_poster"));
    model->rebuild();
    // The freed object was of this class too, but its post stays out, since a class can be matched
    // only through an object that still exists.
    EXPECT_EQ(shown(), (std::vector<std::string>{"a's error", "a's post"}));
}

TEST_F(ConsoleModelTest, LinesFollowLineEndsAndWrapping) {
    kivwindow_post *three = list_post(nullptr, 0, "one\ntwo\nthree");
    std::string words;
    // Sixty words of five characters make 300 characters, far more than one line of 500 pixels
    // holds in this font.
    for (int i = 0; i < 60; i++) words += "word ";
    kivwindow_post *wrapped = list_post(nullptr, 0, words.c_str());
    model->rebuild();
    EXPECT_EQ(model->getRowLineCount(0), 3);
    const int lines = model->getRowLineCount(1);
    EXPECT_GT(lines, 1);
    // Narrower, the long text needs more lines; the short one keeps three.
    model->setWrapWidth(250);
    // There is no rebuild after the width changed, so setWrapWidth itself has to make the earlier
    // line counts invalid.
    EXPECT_GT(model->getRowLineCount(1), lines);
    EXPECT_EQ(model->getRowLineCount(0), 3);
    EXPECT_EQ(model->getRowLineCount(2), 0);  // outside the list
    (void)three;
    (void)wrapped;
}

// A plain text is first given a bound of its width; where the bound does not
// fit, the text's own width decides, so a row is one line exactly as far as
// its text fits.
TEST_F(ConsoleModelTest, PlainTextsAreOneLineWheneverTheirOwnWidthFits) {
    // Wide glyphs, narrow glyphs and a text outside ASCII pull a width estimated from the number
    // of characters in different directions.
    const char *texts[] = {"posted line 12345 of the flood, with a few more words",
                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii",
                           "caf\xc3\xa9 au lait, a text that is not plain"};
    for (const char *text : texts) {
        // Emptying the console makes the text under test row 0 on each pass.
        kiv::kivwindow_clear();
        kivwindow_post *p = list_post(nullptr, 0, text);
        const int width = int(std::ceil(model->getFont().getStringWidthFloat(juce::String::fromUTF8(text))));
        // The measured width may be an upper bound, so it may exceed the real width but must not
        // fall below it.
        EXPECT_GE(model->measure(p).textWidth, width) << text;
        // For a text 200 pixels wide the row gets 216 and must stay on one line; at half the
        // text's width, 100, it must break.
        model->setWrapWidth(width + 15 + 1);
        model->rebuild();
        EXPECT_EQ(model->getRowLineCount(0), 1) << text;
        model->setWrapWidth(width / 2);
        EXPECT_GT(model->getRowLineCount(0), 1) << text;
        model->setWrapWidth(width + 15 + 1);
        // Going back to the first width shows whether a count remembered from the narrow width is
        // wrongly kept.
        EXPECT_EQ(model->getRowLineCount(0), 1) << text << " (counted again)";
    }
}

TEST_F(ConsoleModelTest, TheAgeColumnTakesRoomFromTheText) {
    // A text that just fits without the age column.
    kivwindow_post *p = list_post(nullptr, 0, "a text of some length that fits");
    model->rebuild();
    const auto layout = model->measure(p);
    const float age = model->getAgeColumnWidth();
    ASSERT_GT(age, 0);
    // The width leaves half an age column to spare. With a text of 180, no name and an age column
    // of 60 it is 226: the text fits with about 30 pixels over, but showing the ages takes 60 and
    // forces a second line.
    model->setWrapWidth(int(layout.textWidth + layout.nameColumnWidth + 15 + 1 + age / 2));
    EXPECT_EQ(model->getRowLineCount(0), 1);
    model->setShowAge(true);
    EXPECT_GT(model->getRowLineCount(0), 1);
    model->setShowAge(false);
    EXPECT_EQ(model->getRowLineCount(0), 1);
}

TEST_F(ConsoleModelTest, AgesReadOnTheSchedulersTime) {
    // A scheduler of the test's own whose time moves only when it is set: on
    // the real clock the time may step on between the posts' making and the
    // reading of their ages, and exactly 5 minutes is one of the cases.
    scheduler *own = scheduler_new();
    ASSERT_NE(own, nullptr);
    kiv::scheduler_setlogicaltimeonly(own, true);
    scheduler_settime(own, 1e7);
    scheduler_set(own);
    // A destructor does the clean-up so that a failing ASSERT, which returns from the test, also
    // puts the scheduler back. It is taken out of use before it is freed, or the current scheduler
    // would be a dead object.
    struct Restore {
        scheduler *s;
        ~Restore() {
            scheduler_set(nullptr);
            object_free(s);
        }
    } restore{own};
    const double now = kiv::scheduler_gettime_current();
    ASSERT_EQ(now, 1e7);
    // The cases sit on the limits between the texts: 30 s no longer counts as under 30 s, 150 s
    // and 299 s round down to 2 and 4 minutes, and exactly 300 s still reads as 5 minutes while
    // 301 s is beyond it.
    struct Case {
        double seconds;
        const char *text;
    } cases[] = {{0, "< 30 s"},    {29, "< 30 s"},  {30, "< 1 min"},  {90, "1 min"},
                 {150, "2 mins"},  {299, "4 mins"}, {300, "5 mins"},  {301, ">5 mins"}};
    for (const Case &c : cases) {
        kivwindow_post *p = list_post(nullptr, 0, c.text);
        // Post times are in milliseconds on the scheduler's clock, so an age of 301 s becomes
        // 10,000,000 - 301,000 = 9,699,000.
        p->posttime = now - c.seconds * 1000;
    }
    model->rebuild();
    // Row r is case r because rows keep the order of posting. The post times here run backwards,
    // so a list sorted by time would fail.
    for (int r = 0; r < int(std::size(cases)); r++)
        EXPECT_EQ(model->getAgeText(r).toStdString(), cases[r].text) << cases[r].seconds << " s";
}

TEST_F(ConsoleModelTest, SelectionColoursBrightenOddRowsAndFadeWithoutFocus) {
    list_post(nullptr, 0, "even");
    list_post(nullptr, 0, "odd");
    model->rebuild();
    const juce::Colour base = jrgba_to_juce(palette.selectionbg);
    juce::Colour even, odd;
    model->getSelectionColour(0, even);
    model->getSelectionColour(1, odd);
    EXPECT_EQ(even, base);
    EXPECT_EQ(odd.getRed(), juce::roundToInt(255 - (255 - base.getRed()) / 1.05));
    // A channel already at 255 has no distance left to shorten: 255 - 0 / 1.05 is still 255.
    EXPECT_EQ(odd.getBlue(), 255);
    EXPECT_EQ(odd.getAlpha(), 255);
    owner->focused = 0;
    model->getSelectionColour(0, even);
    // Eight bits cannot hold one half exactly: 127 / 255 is 0.498 and 128 / 255 is 0.502, hence
    // the tolerance.
    EXPECT_NEAR(even.getFloatAlpha(), 0.5f, 0.01f);
}

TEST_F(ConsoleModelTest, ValuesWidenTheNameColumnAndNamesAreMeasuredOnce) {
    kivwindow_post *plain = list_post(nullptr, 0, "text", 0, "print");
    kivwindow_post *valued = list_post(nullptr, 0, "text", 12, "print");
    model->rebuild();
    const auto a = model->measure(plain), b = model->measure(valued);
    EXPECT_GT(a.nameColumnWidth, 0);
    // The names are equal, so the difference between the two columns comes from the value alone.
    EXPECT_GT(b.nameColumnWidth, a.nameColumnWidth + 5);
    juce::String name, text;
    int width = 0, value = 0;
    model->getRowTexts(1, name, width, text);
    EXPECT_EQ(name, "print");
    EXPECT_EQ(model->getRowValue(1, value), 12);
}

TEST_F(ConsoleModelTest, AFixedPitchFontMeasuresByCharacters) {
    kivwindow_post *one = list_post(nullptr, 0, "abcd", 0, "print");
    kivwindow_post *lines = list_post(nullptr, 0, "ab\nabcdef\nabc");
    kivwindow_post *valued = list_post(nullptr, 0, "x", 123);
    model->rebuild();
    // The font is set after the rebuild, so the measurements below also show that widths taken in
    // the old font are not reused.
    model->setFont(juce::Font("DejaVu Sans Mono", "Regular", 12.0f));
    // If the font were missing and a proportional one took its place, the sums in cells below
    // would mean nothing, so the test stops here.
    ASSERT_TRUE(model->fixedPitch());
    const float cell = model->getFont().getStringWidthFloat("m");
    // A name takes its characters plus three cells. "print" is 5 + 3 = 8 cells, 57.6 pixels with a
    // cell of 7.2.
    EXPECT_FLOAT_EQ(model->measure(one).nameColumnWidth, (5 + 3) * cell);
    EXPECT_EQ(model->measure(one).textWidth, int(std::ceil(4 * cell)));
    // After a line end each line counts its line end too: "\nabcdef" is 7.
    EXPECT_EQ(model->measure(lines).textWidth, int(std::ceil(7 * cell)));
    // The badge is as wide as 0.7 of the line height or as its digits plus 4, whichever is more,
    // and 5 pixels follow it. With a font height of 12 and a cell of 7.2, 123 gives max(12.6,
    // 25.6) + 5 = 30.6; a single digit would give 12.6 + 5.
    const float badge = std::max(0.7f * 1.5f * model->getFont().getHeight(), 3 * cell + 4) + 5;
    EXPECT_FLOAT_EQ(model->measure(valued).nameColumnWidth, badge);
    // A proportional font measures glyphs.
    model->setFont(juce::Font("DejaVu Sans", "Regular", 12.0f));
    EXPECT_FALSE(model->fixedPitch());
}

TEST_F(ConsoleModelTest, OwnerMessagesForDoubleClicksHoversAndSelection) {
    void *a = poster();
    list_post(a, 0, "from a");
    // This post's object is dead before the model first sees the post. The row is listed all the
    // same, since no object filter is set.
    void *gone = object_alloc(poster_class());
    list_post(gone, 0, "from a freed object");
    object_free(gone);
    model->rebuild();
    model->rowDoubleClicked(1);
    model->rowHovered(0);
    EXPECT_EQ(owner->tinged, a);
    model->rowHovered(1);
    EXPECT_EQ(owner->tinged, nullptr);  // a freed object is no longer handed out
    model->selectionChanged();
    model->filesDropped({"/nonexistent/folder/missing.kivpat", ""});  // skipped silently
    // Both hovers send a tinge, the one over the freed object's post as well, with null in place
    // of the object. The dropped files add no message.
    EXPECT_EQ(heard, (std::vector<std::string>{"rowdoubleclicked 1", "tinge", "tinge", "selectionchanged"}));
    // The hovered name colour only for a post whose object exists.
    juce::Colour c;
    model->getNameColour(0, true, c);
    EXPECT_EQ(c, jrgba_to_juce(palette.hilitetext));
    model->getNameColour(1, true, c);
    EXPECT_EQ(c, jrgba_to_juce(palette.postobject));
}

}  // namespace
