// The fast solid fill and the plain image draw: for every kind of clip,
// transform, colour and image they leave exactly the pixels that JUCE's own
// fill and drawImageAt leave, inside and outside the rectangle.
#include <gtest/gtest.h>

#include <functional>

#include "graphics/solidfill.h"

namespace {

// One row of the comparison. The setup runs on two contexts over equal images, one is filled by
// fill_solid_rect and the other by JUCE, and the images must then match pixel for pixel. The setup
// therefore has to give the same result each time it is called.
struct FillCase {
    const char *name;
    juce::Image::PixelFormat format;
    juce::Colour colour;
    juce::Rectangle<int> rect;
    std::function<void(juce::Graphics &)> setup;  // clip and transform before the fill
};

// A background that differs at every pixel, so a stray write shows.
juce::Image patterned(juce::Image::PixelFormat format) {
    // The size keeps the pattern within a byte: 36 * 7 and 28 * 9 are both 252, so no value wraps
    // round and repeats.
    juce::Image image(format, 37, 29, true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(juce::uint8(x * 7), juce::uint8(y * 9), juce::uint8(x + y), juce::uint8(255)));
    return image;
}

TEST(SolidFill, LeavesThePixelsJuceLeaves) {
    const juce::Colour grey(0xffe8e8e8), blue(0xffb8d0f0), seethrough(0x80ff0000);
    // The rows vary the clip, the transform, the opacity of the colour, the image format and the
    // rectangle. The second one, for example, runs from -5 to 95 and has to be cut to the 37 by 29
    // image.
    const FillCase cases[] = {
        {"no clip", juce::Image::ARGB, grey, {3, 4, 20, 10}, [](juce::Graphics &) {}},
        {"past the image", juce::Image::ARGB, grey, {-5, -5, 100, 100}, [](juce::Graphics &) {}},
        {"reduced clip", juce::Image::ARGB, blue, {0, 0, 37, 29}, [](juce::Graphics &g) { g.reduceClipRegion(5, 6, 11, 7); }},
        {"clip with a hole", juce::Image::ARGB, blue, {0, 0, 30, 20},
         [](juce::Graphics &g) { g.excludeClipRegion({8, 3, 5, 9}); }},
        {"origin moved", juce::Image::ARGB, grey, {0, 0, 12, 8},
         [](juce::Graphics &g) {
             // The clip is set in the old coordinates, before the origin moves. The fill then
             // lands on x 6 to 18 and y 9 to 17, inside the clip; in the other order the clip
             // would start at (8, 11) and cut into it.
             g.reduceClipRegion(2, 2, 30, 20);
             g.setOrigin(6, 9);
         }},
        {"scaled", juce::Image::ARGB, grey, {1, 1, 9, 7}, [](juce::Graphics &g) { g.addTransform(juce::AffineTransform::scale(1.5f)); }},
        {"path clip", juce::Image::ARGB, grey, {0, 0, 37, 29},
         [](juce::Graphics &g) {
             // The ellipse has soft edges, so pixels on its border are only partly covered and
             // must be blended.
             juce::Path p;
             p.addEllipse(4.0f, 3.0f, 25.0f, 19.0f);
             g.reduceClipRegion(p);
         }},
        {"colour not opaque", juce::Image::ARGB, seethrough, {3, 4, 20, 10}, [](juce::Graphics &) {}},
        {"RGB image", juce::Image::RGB, blue, {3, 4, 20, 10}, [](juce::Graphics &) {}},
        {"empty", juce::Image::ARGB, grey, {5, 5, 0, 9}, [](juce::Graphics &) {}},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern is built twice because copies of a juce::Image share their pixels, and the
        // two fills would then land on one image.
        juce::Image ours = patterned(c.format), theirs = patterned(c.format);
        {
            juce::Graphics g(ours);
            c.setup(g);
            kiv::fill_solid_rect(g, c.rect, c.colour);
        }
        {
            juce::Graphics g(theirs);
            c.setup(g);
            g.setColour(c.colour);
            g.fillRect(c.rect);
        }
        // Differences are counted, so a failing case gives one message with its extent, under the
        // name traced above.
        int differing = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
                if (ours.getPixelAt(x, y) != theirs.getPixelAt(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

TEST(SolidFill, FillAllCoversTheClipAndLeavesTheColourSet) {
    juce::Image image = patterned(juce::Image::ARGB);
    juce::Graphics g(image);
    // The clip covers 10 to 14 on both axes: (14, 14) is its last pixel, while (15, 14) and (9,
    // 10) lie just outside and keep the pattern.
    g.reduceClipRegion(10, 10, 5, 5);
    kiv::fill_solid_all(g, juce::Colour(0xff102030));
    EXPECT_EQ(image.getPixelAt(10, 10), juce::Colour(0xff102030));
    EXPECT_EQ(image.getPixelAt(14, 14), juce::Colour(0xff102030));
    EXPECT_NE(image.getPixelAt(15, 14), juce::Colour(0xff102030));
    EXPECT_NE(image.getPixelAt(9, 10), juce::Colour(0xff102030));
    // The pixel read below already has this colour, so the check fails only if fillRect lays a
    // different one over it.
    g.fillRect(0, 0, 37, 29);  // with the colour the fill left set
    EXPECT_EQ(image.getPixelAt(12, 12), juce::Colour(0xff102030));
}

// Drawing an image unscaled leaves what JUCE's drawImageAt leaves, for every
// clip, transform, opacity and pair of formats.
TEST(SolidFill, AnImageDrawnPlainLeavesThePixelsJuceLeaves) {
    // A see-through image: text-like alpha ramps over a few opaque pixels.
    juce::Image ink(juce::Image::ARGB, 13, 9, true);
    // Alpha jumps between neighbours and starts at 0: along the first row it climbs by 37 to 222,
    // then wraps to 3. Clear, faint and nearly opaque pixels are all blended.
    for (int y = 0; y < ink.getHeight(); ++y)
        for (int x = 0; x < ink.getWidth(); ++x)
            ink.setPixelAt(x, y, juce::Colour(juce::uint8(20 * x), juce::uint8(200 - 9 * y), juce::uint8(90),
                                              juce::uint8((x * 37 + y * 53) % 256)));
    juce::Image opaque(juce::Image::RGB, 13, 9, true);
    opaque.clear(opaque.getBounds(), juce::Colour(0xff336699));
    // The image is held by pointer, so ink and opaque must outlive the table.
    struct Case {
        const char *name;
        juce::Image::PixelFormat format;
        const juce::Image *image;
        juce::Point<int> at;
        std::function<void(juce::Graphics &)> setup;
    };
    // The image at (30, -4) keeps only its columns 0 to 6 and rows 4 to 8. Opacity is no argument
    // of draw_image_plain, so the half opacity case works only if it is taken from the context.
    const Case cases[] = {
        {"inside", juce::Image::ARGB, &ink, {5, 6}, [](juce::Graphics &g) { g.setColour(juce::Colours::black); }},
        {"past the edges", juce::Image::ARGB, &ink, {30, -4}, [](juce::Graphics &g) { g.setColour(juce::Colours::black); }},
        {"clip with a hole", juce::Image::ARGB, &ink, {4, 4},
         [](juce::Graphics &g) { g.excludeClipRegion({8, 6, 3, 4}); }},
        {"origin moved", juce::Image::ARGB, &ink, {1, 2},
         [](juce::Graphics &g) {
             // With the origin at (7, 5) the image lands at (8, 7) and ends at (21, 16), inside
             // the clip of 3 to 23.
             g.reduceClipRegion(3, 3, 20, 20);
             g.setOrigin(7, 5);
         }},
        {"half opacity", juce::Image::ARGB, &ink, {5, 6}, [](juce::Graphics &g) { g.setOpacity(0.5f); }},
        {"scaled", juce::Image::ARGB, &ink, {2, 2}, [](juce::Graphics &g) { g.addTransform(juce::AffineTransform::scale(1.5f)); }},
        {"path clip", juce::Image::ARGB, &ink, {5, 5},
         [](juce::Graphics &g) {
             // The ellipse spans 4 to 19 by 3 to 15 and cuts off the corners of the image drawn
             // from (5, 5) to (18, 14), so its soft edge crosses the ink.
             juce::Path p;
             p.addEllipse(4.0f, 3.0f, 15.0f, 12.0f);
             g.reduceClipRegion(p);
         }},
        {"RGB source", juce::Image::ARGB, &opaque, {5, 6}, [](juce::Graphics &) {}},
        {"RGB destination", juce::Image::RGB, &ink, {5, 6}, [](juce::Graphics &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image ours = patterned(c.format), theirs = patterned(c.format);
        {
            juce::Graphics g(ours);
            c.setup(g);
            // Both draws use the same position and start from equal backgrounds, so a difference
            // can come only from the drawing itself.
            kiv::draw_image_plain(g, *c.image, c.at.x, c.at.y);
        }
        {
            juce::Graphics g(theirs);
            c.setup(g);
            g.drawImageAt(*c.image, c.at.x, c.at.y);
        }
        int differing = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
                if (ours.getPixelAt(x, y) != theirs.getPixelAt(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
