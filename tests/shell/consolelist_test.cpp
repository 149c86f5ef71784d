// Tests of the console's event list: rows rendered into images and sampled
// (stripes by kind, selection colours, the badge and the name's place, empty
// stripes below the last post), scrolling to the end, hover reports, and real
// clicks that reach the model's owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/content.h"
#include "graphics/graphics.h"
#include "dataview/realinput.h"
#include "kiv/post.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolerows.h"
#include "shell/consoletestowner.h"
#include "support/support.h"

namespace {

using kiv::test::list_post;

// The tests need nothing from a poster but its address and its class, so the kernel's header is
// the whole object.
struct Poster {
    object_header ob;
};

// The class is built on the first call and kept in a function static. Later calls return the same
// record, so its name is registered once per process however many tests in the file use it.
class_record *poster_class() {
    static class_record *c = [] {
        class_record *k = class_new("consolelisttest_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class ConsoleListTest : public ::testing::Test {
protected:
    // The order follows who needs whom: the owner takes pointers to the palette and to heard, the
    // model is built over the owner, and the owner is then pointed back at the model.
    void SetUp() override {
        KIV_NEEDS_DISPLAY();
        kiv::kivwindow_content_init();
        kiv::kivwindow_clear();
        palette = kiv::test::test_palette();
        owner = kiv::test::new_console_owner(&palette, &heard);
        model = std::make_unique<kiv::KivWindowEventViewerModel>(owner);
        // The owner's colour methods find a row's kind through this pointer. While it is null they
        // answer every row as kind 0, and the striping by kind could not be tested.
        owner->model = model.get();
    }
    void TearDown() override {
        // The list holds a reference to the model and the model was built over the owner, so they
        // go in the reverse of the order they were made.
        list.reset();
        model.reset();
        // googletest runs TearDown even when SetUp ended early, and the owner is still null then.
        if (owner) object_free(owner);
        kiv::kivwindow_clear();
        for (void *x : posters) {
            kiv::kivwindow_postingobject_forget(x);
            object_free(x);
        }
        kiv::test::clear_posts();
    }

    // The list over what the console holds now, laid out at a size.
    kiv::EventViewerComponent &make_list(int width, int height) {
        // A second call destroys the list made before it, so a reference kept from an earlier call
        // dangles.
        list = std::make_unique<kiv::EventViewerComponent>(*model);
        list->setSize(width, height);
        return *list;
    }
    // At scale 1 a pixel of the image is a pixel of the component, which sample relies on when it
    // turns a line number into a y position.
    juce::Image render() { return list->createComponentSnapshot(list->getLocalBounds(), false, 1.0f); }
    // The colour near the right edge of a line (no text there).
    juce::Colour sample(const juce::Image &image, int line) {
        return image.getPixelAt(image.getWidth() - 25, line * list->lineHeight() + 2);
    }
    static juce::Colour c(const jrgba &x) { return jrgba_to_juce(x); }

    // The owner keeps bare pointers to palette and heard, so they are members that outlive it
    // rather than locals of SetUp.
    kiv::ConsolePalette palette;
    std::vector<std::string> heard;
    kiv::test::ConsoleOwner *owner = nullptr;
    std::unique_ptr<kiv::KivWindowEventViewerModel> model;
    std::unique_ptr<kiv::EventViewerComponent> list;
    std::vector<void *> posters;
};

// The order of the posts is part of the test: the shade follows the row's parity, not its place
// within a kind. The warning on row 2 is even and gets warnbg1, the bug report on row 3 is odd and
// gets warnbg2.
TEST_F(ConsoleListTest, RowsAreStripedByKindAndStripesContinueBelow) {
    list_post(nullptr, POSTKIND_ERROR, "error one");
    list_post(nullptr, POSTKIND_ERROR, "error two");
    list_post(nullptr, POSTKIND_WARNING, "a warning");
    list_post(nullptr, POSTKIND_BUG, "a bug report");
    list_post(nullptr, POSTKIND_POST, "a post");
    make_list(400, 300);
    const juce::Image image = render();
    EXPECT_EQ(sample(image, 0), c(palette.errorbg1));
    EXPECT_EQ(sample(image, 1), c(palette.errorbg2));
    EXPECT_EQ(sample(image, 2), c(palette.warnbg1));
    EXPECT_EQ(sample(image, 3), c(palette.warnbg2));
    EXPECT_EQ(sample(image, 4), c(palette.bgcolor));
    // Below the last post: empty stripes continuing the alternation.
    EXPECT_EQ(sample(image, 5), c(palette.stripe2));
    EXPECT_EQ(sample(image, 6), c(palette.bgcolor));
    EXPECT_EQ(sample(image, 7), c(palette.stripe2));

    // Warnings and bug reports share backgrounds but not text colours.
    juce::Colour warn, bug;
    model->getTextColour(2, warn);
    model->getTextColour(3, bug);
    EXPECT_EQ(warn, c(palette.warntext));
    EXPECT_EQ(bug, c(palette.bugtext));
    EXPECT_NE(warn, bug);
}

TEST_F(ConsoleListTest, SelectedOddRowsAreBrighterAndFadeWithoutFocus) {
    for (int i = 0; i < 4; i++) list_post(nullptr, POSTKIND_POST, "row");
    auto &l = make_list(400, 200);
    l.selectAll();
    const juce::Image focused = render();
    const juce::Colour even = c(palette.selectionbg);
    EXPECT_EQ(sample(focused, 0), even);
    const juce::Colour odd = sample(focused, 1);
    // An odd row moves each channel towards 255 by dividing its distance from 255 by 1.05. The
    // palette's red of 51 gives 255 - 204 / 1.05 = 60.7, so 61, and the green of 102 gives 109.
    EXPECT_EQ(odd.getRed(), juce::roundToInt(255 - (255 - even.getRed()) / 1.05));
    EXPECT_GT(odd.getGreen(), even.getGreen());

    // Storing into the field notifies nobody, so the list box is asked to repaint before the next
    // snapshot.
    owner->focused = 0;
    l.listBox().repaint();
    const juce::Image unfocused = render();
    const juce::Colour faded = sample(unfocused, 0);
    // Half the selection colour over the row's own background.
    const juce::Colour expected = c(palette.bgcolor).interpolatedWith(even, 0.5f);
    EXPECT_NEAR(faded.getRed(), expected.getRed(), 2);
    EXPECT_NEAR(faded.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR(faded.getBlue(), expected.getBlue(), 2);
}

TEST_F(ConsoleListTest, ABadgePushesTheNameRight) {
    list_post(nullptr, POSTKIND_POST, "plain", 0, "print");
    list_post(nullptr, POSTKIND_POST, "watched", 12, "print");
    auto &l = make_list(400, 100);
    juce::Image image(juce::Image::ARGB, 400, l.lineHeight(), true);
    {
        // The Graphics has a scope of its own so that its drawing is finished before the image is
        // used again. The second row is then painted over the first, and the badge and the texts
        // read below are those of row 1.
        juce::Graphics g(image);
        l.paintListBoxItem(0, g, 400, l.lineHeight(), false);
    }
    // lastNameX tells where the latest painted row put its name, so it has to be read before row 1
    // is painted.
    EXPECT_FLOAT_EQ(l.lastNameX(), 10);
    {
        juce::Graphics g(image);
        l.paintListBoxItem(1, g, 400, l.lineHeight(), false);
    }
    // The badge holds the drawn count and the name starts 7 pixels after it.
    const kiv::test::BadgeSpan badge = kiv::test::badge_span(image);
    ASSERT_GE(badge.left, 0) << "no badge drawn";
    EXPECT_NEAR(badge.left, 8, 1);
    EXPECT_GT(badge.white, 3) << "the badge's count draws nothing";
    // badge.right is the badge's last column, so the first free column is one further. A badge
    // ending at column 30 puts the name near 38.
    EXPECT_NEAR(l.lastNameX(), badge.right + 1 + 7, 1.5);
    const std::string read = kiv::test::ocr(image);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "print")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "watched")) << read;
}

TEST_F(ConsoleListTest, PostsAreReadableInTheRenderedList) {
    // Every kind of row, with the poster's name before the text.
    list_post(nullptr, POSTKIND_POST, "hello from the console", 0, "print");
    list_post(nullptr, POSTKIND_ERROR, "interval must be positive", 0, "metro");
    list_post(nullptr, POSTKIND_WARNING, "sample rate changed", 0, "dac");
    list_post(nullptr, POSTKIND_POST, "a second line\nfollows here", 0, "route");
    auto &l = make_list(500, 200);
    l.refresh();
    const std::string read = kiv::test::ocr(l);
    for (const char *text : {"print", "hello from the console", "metro", "interval must be positive", "dac",
                             "sample rate changed", "a second line", "follows here"})
        EXPECT_TRUE(kiv::test::ocr_contains(read, text)) << text << " not in:\n" << read;
}

TEST_F(ConsoleListTest, ScrollingToTheEndShowsTheLastRowWhole) {
    // Rows 0, 7, 14 and so on up to 196 have two lines, 29 of the 200, which makes 229 lines in
    // all. A scroll worked out as rows times line height would stop 29 lines short of the end.
    for (int i = 0; i < 200; i++) list_post(nullptr, POSTKIND_POST, i % 7 ? "short" : "two\nlines");
    auto &l = make_list(400, 150);
    l.setVisible(true);
    l.refresh();
    l.scrollToEnd();
    auto *vp = l.listBox().getViewport();
    EXPECT_EQ(vp->getViewPositionY() + vp->getMaximumVisibleHeight(), vp->totalHeight());
}

TEST_F(ConsoleListTest, RealClicksReachTheOwner) {
    void *a = object_alloc(poster_class());
    posters.push_back(a);
    list_post(a, POSTKIND_POST, "a post");
    list_post(nullptr, POSTKIND_POST, "another");
    auto &l = make_list(400, 120);
    kiv::test::OnDesktop shown(l, {60, 60, 400, 120});
    l.refresh();
    // Both posts are one line high, so f / 2 is the middle of row 0 and f + f / 2 the middle of
    // row 1.
    const int f = l.lineHeight();

    shown.click({200, f / 2});  // a left click: selection, no menu
    EXPECT_TRUE(l.listBox().isRowSelected(0));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "contextmenu"), 0);
    // How many times one click reports a selection change is left open; it must be at least once.
    EXPECT_GE(std::count(heard.begin(), heard.end(), "selectionchanged"), 1);

    shown.click({200, f + f / 2}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "contextmenu"), 1);
    EXPECT_EQ(owner->menu_post, kiv::kivwindow_getpost(1));

    shown.double_click({200, f + f / 2});
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "rowdoubleclicked 1"), 1);

    // Hovering reports each distinct place once and hands out the poster.
    heard.clear();
    shown.move({100, f / 2});
    EXPECT_EQ(l.hoverRow(), 0);
    EXPECT_EQ(owner->tinged, a);
    // The number of reports for the first move is taken as it comes. What counts is that a second
    // move to the same place adds none.
    const size_t reports = heard.size();
    shown.move({100, f / 2});
    EXPECT_EQ(heard.size(), reports);
}

}  // namespace
