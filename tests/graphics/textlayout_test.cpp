// Text layouts: empty boxes, wrapping and line counts, one-line cuts with an
// ellipsis, justification, glyph queries with their index checks, and drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/canvas.h"

namespace {

using kiv::test::Canvas;

// Checks text layouts through the glyphs, boxes and line counts they report and through the pixels
// they leave on a canvas. Layout holds one font and one layout for the length of a test; a test
// sets text, box and flags, then queries the result, and may set the same layout again, which
// replaces what was there. Expected widths are measured with the same font, so no glyph width is
// written down here. The last test compares totals of ink between fonts instead of single pixels.
struct Layout {
    Layout() : font(jfont_create("Arial", 0, 0, 12)), layout(jtextlayout_create()) {}
    ~Layout() {
        // The layout goes first, so it never outlives the font it was given.
        jtextlayout_destroy(layout);
        jfont_destroy(font);
    }
    double width(const char *text) const {
        double w = 0;
        jfont_text_measure(font, text, &w, nullptr);
        return w;
    }
    jfont *font;
    jtextlayout *layout;
};

TEST(TextLayout, AnEmptyBoxHasNoGlyphs) {
    Layout t;
    // A zero width, and below it a zero height, each leave no glyphs; the 50 by 50 box holds all
    // four letters.
    jtextlayout_set(t.layout, "text", t.font, 0, 0, 0, 50, 1, 0);
    EXPECT_EQ(jtextlayout_getnumchars(t.layout), 0);
    jtextlayout_set(t.layout, "text", t.font, 0, 0, 50, 0, 1, 0);
    EXPECT_EQ(jtextlayout_getnumchars(t.layout), 0);
    jtextlayout_set(t.layout, "text", t.font, 0, 0, 50, 50, 1, 0);
    EXPECT_EQ(jtextlayout_getnumchars(t.layout), 4);
}

TEST(TextLayout, WrappedTextCountsItsLinesWhateverRangeIsMeasured) {
    Layout t;
    // Two units of slack let "first line" fit on one line while "second" has to wrap, which gives
    // the two lines expected below.
    const double w = t.width("first line") + 2;
    jtextlayout_set(t.layout, "first line second", t.font, 0, 0, w, 100, 1, 0);
    long lines = 0;
    double width = 0, height = 0;
    jtextlayout_measuretext(t.layout, 0, -1, 0, &width, &height, &lines);
    EXPECT_EQ(lines, 2);
    EXPECT_LE(width, w);
    // Two characters from index 3 lie within the first line, yet the line count is still that of
    // the whole layout.
    jtextlayout_measuretext(t.layout, 3, 2, 1, nullptr, nullptr, &lines);
    EXPECT_EQ(lines, 2);
    jtextlayout_measuretext(t.layout, 500, 10, 1, &width, &height, &lines);  // past the end: an empty box
    EXPECT_EQ(width, 0);
    jtextlayout_measuretext(t.layout, -5, -1, 1, &width, nullptr, nullptr);
    EXPECT_GT(width, 0);
}

TEST(TextLayout, OneLineCutEndsWithTheLibrarysEllipsis) {
    Layout t;
    const char *text = "a rather long line of text";
    // Half the text's own width forces a cut whatever the font's metrics are; the last argument,
    // 3, asks for the ellipsis.
    jtextlayout_set(t.layout, text, t.font, 0, 0, t.width(text) / 2, 20, 1, 3);
    const long n = jtextlayout_getnumchars(t.layout);
    // Stops the test if too little is left, because n - 1 serves as an index below. The uncut text
    // has 26 characters.
    ASSERT_GT(n, 3);
    EXPECT_LT(n, 26);
    long last = 0;
    ASSERT_EQ(jtextlayout_getchar(t.layout, n - 1, &last), 0);
    EXPECT_EQ(last, '.');
    jtextlayout_set(t.layout, text, t.font, 0, 0, t.width(text) / 2, 20, 1, 1);  // cut without an ellipsis
    ASSERT_EQ(jtextlayout_getchar(t.layout, jtextlayout_getnumchars(t.layout) - 1, &last), 0);
    EXPECT_NE(last, '.');
}

TEST(TextLayout, JustificationPlacesTheGlyphs) {
    Layout t;
    rect box;
    jtextlayout_set(t.layout, "Top", t.font, 0, 0, 200, 100, 9, 1);
    ASSERT_EQ(jtextlayout_getcharbox(t.layout, 0, &box), 0);
    EXPECT_NEAR(box.y, 0, 1e-4);
    EXPECT_EQ(box.x, 0);
    jtextlayout_set(t.layout, "Top", t.font, 0, 0, 200, 100, 9, 0);  // wrapped: the baseline is rounded
    ASSERT_EQ(jtextlayout_getcharbox(t.layout, 0, &box), 0);
    EXPECT_NEAR(box.y, 0, 0.5);

    jtextlayout_set(t.layout, "Mid", t.font, 0, 0, 200, 100, 36, 0);
    ASSERT_EQ(jtextlayout_getcharbox(t.layout, 0, &box), 0);
    // The middle of a box 100 high is 50; across, the free space of 200 - width is split evenly on
    // both sides.
    EXPECT_NEAR(box.y + box.height / 2, 50, 1);
    double width = 0;
    jtextlayout_measuretext(t.layout, 0, -1, 1, &width, nullptr, nullptr);
    EXPECT_NEAR(box.x, (200 - width) / 2, 1);

    jtextlayout_set(t.layout, "Right", t.font, 10, 0, 200, 100, 2 | 16, 1);
    jtextlayout_getcharbox(t.layout, jtextlayout_getnumchars(t.layout) - 1, &box);
    // The box starts at x = 10 and is 200 wide, so its right edge is at 210; its bottom edge is at
    // 100.
    EXPECT_NEAR(box.x + box.width, 210, 0.01);
    EXPECT_NEAR(box.y + box.height, 100, 0.01);
}

TEST(TextLayout, GlyphQueriesCheckTheirIndex) {
    Layout t;
    // The three bytes after "A" form one character, U+2026, so there are two glyphs: index 1 is
    // the last valid one and 2 is already out of range.
    jtextlayout_settext(t.layout, "A\xE2\x80\xA6", t.font);
    long ch = 7;
    EXPECT_EQ(jtextlayout_getchar(t.layout, 1, &ch), 0);
    EXPECT_EQ(ch, 0x2026);
    ch = 7;
    EXPECT_EQ(jtextlayout_getchar(t.layout, 2, &ch), -1);
    EXPECT_EQ(jtextlayout_getchar(t.layout, -1, &ch), -1);
    EXPECT_EQ(jtextlayout_getchar(nullptr, 0, &ch), -1);
    EXPECT_EQ(jtextlayout_getchar(t.layout, 0, nullptr), -1);
    // Still the 7 set above: none of the failed queries wrote to ch.
    EXPECT_EQ(ch, 7);
    rect box = {1, 2, 3, 4};
    EXPECT_EQ(jtextlayout_getcharbox(t.layout, 5, &box), -1);
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(jtextlayout_getcharbox(t.layout, 0, &box), 0);
    EXPECT_NEAR(box.width, t.width("A"), 0.01);
    EXPECT_NEAR(box.y, -t.font->font.getAscent(), 1e-4);  // the baseline is at 0
    jgraphics_path *path = jtextlayout_createpath(t.layout);
    EXPECT_FALSE(path->path.isEmpty());
    jgraphics_path_destroy(path);
    // Even a null layout yields a path object, an empty one, which the caller has to destroy.
    path = jtextlayout_createpath(nullptr);
    EXPECT_TRUE(path->path.isEmpty());
    jgraphics_path_destroy(path);
}

TEST(TextLayout, DrawingLeavesTheContextAsItWas) {
    Layout t;
    Canvas c(100, 30);
    jgraphics_set_source_rgb(c.g, 0, 1, 0);
    jgraphics_translate(c.g, 5, 0);
    const jrgba red = {1, 0, 0, 1};
    jtextlayout_settextcolor(t.layout, &red);
    jtextlayout_set(t.layout, "Ink", t.font, 0, 0, 90, 30, 9, 0);
    jtextlayout_draw(t.layout, c.g);
    // Opaque green as ARGB: the source colour set before drawing survived the red text.
    EXPECT_EQ(c.g->state->colour, 0xFF00FF00u);
    double x = 0, y = 0;
    // The origin maps to x = 5, so the translation is still in force and was not applied twice.
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_EQ(x, 5);
    int red_pixels = 0;
    for (int px = 0; px < 100; ++px)
        for (int py = 0; py < 30; ++py) red_pixels += c.pixel(px, py).getRed() > 200;
    EXPECT_GT(red_pixels, 5);
    int left_of_translation = 0;
    // Column 2 lies left of the shift by 5, so coverage there would mean the text was drawn
    // without the translation.
    for (int py = 0; py < 30; ++py) left_of_translation += c.alpha(2, py) > 0;
    EXPECT_EQ(left_of_translation, 0);
    jtextlayout *other = jtextlayout_withbgcolor(c.g, &red);
    EXPECT_EQ(jtextlayout_getnumchars(other), 0);
    jtextlayout_destroy(other);
    jtextlayout_destroy(nullptr);
}

}  // namespace

namespace {

// The ink of one text drawn in black at size 48 on a fresh canvas.
double ink_of(const char *family, const char *text) {
    Canvas c(120, 80);
    jfont *font = jfont_create(family, 0, 0, 48);
    jtextlayout *layout = jtextlayout_create();
    const jrgba black = {0, 0, 0, 1};
    jtextlayout_settextcolor(layout, &black);
    jtextlayout_set(layout, text, font, 10, 0, 100, 80, 1, 0);
    jtextlayout_draw(layout, c.g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
    double ink = 0;
    // Summing all columns over the full height makes the total independent of where the glyph
    // sits.
    for (int x = 0; x < 120; ++x) ink += c.column_coverage(x, 0, 80);
    return ink;
}

}  // namespace

// A character the interface font lacks ("▶" in Lato) is drawn from the
// fallback family while font fallback is on: the same ink as that family's
// own glyph, not the interface font's empty-box glyph.
TEST(TextLayout, ACharacterTheFontLacksIsDrawnFromTheFallbackFamily) {
    const char *play = "\xE2\x96\xB6";
    const juce::String fallback = jfont_fallback_family();
    if (jfont_map_family("Lato", nullptr) != "Lato" || fallback.isEmpty() || fallback == "Lato")
        GTEST_SKIP() << "needs Lato and a fallback family";
    // The fallback name is shared by the whole process, so it is saved here and put back before
    // the assertions: a failing ASSERT_GT returns at once and would leave it changed for later
    // tests.
    const juce::String saved = juce::Font::getFallbackFontName();
    juce::Font::setFallbackFontName(fallback);
    const double own = ink_of(fallback.toRawUTF8(), play), drawn = ink_of("Lato", play);
    juce::Font::setFallbackFontName({});
    const double lacking = ink_of("Lato", play);
    juce::Font::setFallbackFontName(saved);
    ASSERT_GT(own, 50);
    EXPECT_NEAR(drawn, own, own * 0.05) << "drawn from the fallback family";
    EXPECT_GT(std::abs(lacking - own), own * 0.05) << "without fallback the font's own empty box";
}
