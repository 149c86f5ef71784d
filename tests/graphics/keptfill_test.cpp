// Shapes filled from their kept rasterisation (src/graphics/keptfill.cpp)
// set the pixels the UI library's own fillPath sets, under every transform,
// clip and fill; and a rasterisation is made again only when the shape is
// drawn other than by a whole-pixel move.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>

#include "graphics/keptfill.h"

namespace {

using kiv::KeptFill;

// A cord as the canvas draws it: the 2-unit outline of a long, shallow line
// with rounded ends (the shape whose edge table is the costliest to lay out).
juce::Path cord_outline(float x1, float y1, float x2, float y2) {
    juce::Path line, outline;
    line.startNewSubPath(x1, y1);
    line.lineTo(x2, y2);
    juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
        .createStrokedPath(outline, line);
    return outline;
}

// An iolet's half disc closed by its chord.
juce::Path half_disc() {
    juce::Path p;
    p.addCentredArc(3.5f, 4.0f, 3.5f, 3.5f, 0.0f, juce::MathConstants<float>::halfPi,
                    juce::MathConstants<float>::halfPi * 3, true);
    p.closeSubPath();
    return p;
}

// Two overlapping squares, whose overlap the even-odd rule leaves empty.
juce::Path squares(bool evenOdd) {
    juce::Path p;
    p.addRectangle(4.3f, 3.7f, 20.0f, 16.0f);
    p.addRectangle(12.6f, 9.2f, 20.0f, 16.0f);
    p.setUsingNonZeroWinding(!evenOdd);
    return p;
}

constexpr int k_w = 90, k_h = 60;

juce::Image blank() {
    juce::Image image(juce::Image::ARGB, k_w, k_h, true);
    juce::Graphics g(image);
    // A background with some colour and alpha to blend onto.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x80336699u), 0, 0, juce::Colour(0xffeeddccu), k_w, k_h, false));
    g.fillAll();
    return image;
}

// The first pixel that differs, or "". In the column `edge` a few levels are
// let pass (two for each of the two fills the tests make): where a shape runs
// out past the right side of the clip, fillPath lays the part beyond it on
// that column's right border, so that column's coverage there comes out a
// hair off the true one, which the kept rasterisation (made over the whole
// shape) keeps.
std::string first_difference(const juce::Image &a, const juce::Image &b, int edge = -1) {
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < k_w; x++) {
            const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int slack = x == edge ? 4 : 0;
            auto off = [&](int u, int v) { return std::abs(u - v) > slack; };
            if (off(p.getAlpha(), q.getAlpha()) || off(p.getRed(), q.getRed()) || off(p.getGreen(), q.getGreen()) ||
                off(p.getBlue(), q.getBlue()))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       p.toDisplayString(true).toStdString() + " vs " + q.toDisplayString(true).toStdString();
        }
    return "";
}

TEST(KeptFill, SetsThePixelsFillPathSetsUnderEveryTransformClipAndFill) {
    const struct {
        const char *name;
        juce::Path path;
    } shapes[] = {
        {"shallow cord", cord_outline(3.5f, 20.0f, 85.5f, 27.0f)},
        {"steep cord", cord_outline(30.5f, 2.0f, 36.5f, 55.0f)},
        {"half disc", half_disc()},
        {"even-odd squares", squares(true)},
        {"non-zero squares", squares(false)},
    };
    const struct {
        const char *name;
        juce::AffineTransform t;
    } transforms[] = {
        {"identity", {}},
        {"sub-pixel move", juce::AffineTransform::translation(0.37f, 0.5f)},
        {"zoom 2", juce::AffineTransform::scale(2.0f)},
        {"zoom 1.5 moved", juce::AffineTransform::scale(1.5f).translated(1.25f, 0.75f)},
        {"rotated", juce::AffineTransform::rotation(0.3f, 30, 20)},
    };
    // Each with the last column of its clip (see first_difference).
    using Setup = std::function<void(juce::Graphics &)>;
    const struct {
        const char *name;
        Setup setup;
        int edge;
    } states[] = {
        {"opaque colour", [](juce::Graphics &g) { g.setColour(juce::Colour(0xff102030u)); }, k_w - 1},
        {"translucent colour", [](juce::Graphics &g) { g.setColour(juce::Colour(0x80c04010u)); }, k_w - 1},
        {"opacity",
         [](juce::Graphics &g) {
             g.setColour(juce::Colours::white);
             g.setOpacity(0.4f);
         },
         k_w - 1},
        {"clip across the shape",
         [](juce::Graphics &g) {
             g.reduceClipRegion(10, 6, 31, 40);
             g.setColour(juce::Colours::black);
         },
         40},
        {"clip with a hole",
         [](juce::Graphics &g) {
             g.excludeClipRegion({15, 10, 20, 30});
             g.setColour(juce::Colours::black);
         },
         k_w - 1},
        {"moved origin",
         [](juce::Graphics &g) {
             g.setOrigin(3, -2);
             g.setColour(juce::Colours::black);
         },
         k_w - 1},
        // These two go through fillPath itself.
        {"path clip",
         [](juce::Graphics &g) {
             juce::Path round;
             round.addEllipse(5, 5, 60, 45);
             g.reduceClipRegion(round);
             g.setColour(juce::Colours::darkblue);
         },
         -1},
        {"gradient",
         [](juce::Graphics &g) {
             g.setGradientFill(juce::ColourGradient(juce::Colours::red, 0, 0, juce::Colours::blue, k_w, 0, false));
         },
         -1},
    };
    for (const auto &shape : shapes)
        for (const auto &t : transforms)
            for (const auto &state : states) {
                juce::Image plain = blank(), kept = blank();
                KeptFill fill;
                {
                    juce::Graphics g(plain);
                    state.setup(g);
                    g.fillPath(shape.path, t.t);
                    g.fillPath(shape.path, t.t);
                }
                {
                    juce::Graphics g(kept);
                    state.setup(g);
                    fill.fill(g, shape.path, t.t);  // through fillPath, the place remembered
                    fill.fill(g, shape.path, t.t);  // rasterised, and filled from what is kept
                }
                EXPECT_EQ(first_difference(plain, kept, state.edge), "") << shape.name << ", " << t.name << ", " << state.name;
            }
}

// A shape is rasterised the second time it is filled in a place; whole-pixel
// moves of the shape or of the context's origin (a scroll, a layer image at
// another place) reuse the rasterisation; a sub-pixel move is another place,
// and as many places are kept as the KeptFill was made for.
TEST(KeptFill, WholePixelMovesReuseTheRasterisationAndSubPixelMovesMakeAnother) {
    const juce::Path shape = cord_outline(3.5f, 10.0f, 60.5f, 14.0f);
    juce::Image image = blank();
    juce::Graphics g(image);
    g.setColour(juce::Colours::black);
    KeptFill one(1), two(2);
    const long start = KeptFill::rasterisations();
    auto made = [&] { return KeptFill::rasterisations() - start; };
    one.fill(g, shape, {});
    EXPECT_EQ(made(), 0);
    EXPECT_EQ(one.bytes(), 0u);
    one.fill(g, shape, juce::AffineTransform::translation(7, 23));
    EXPECT_EQ(made(), 1);
    {
        juce::Graphics::ScopedSaveState save(g);
        g.setOrigin(-2, 5);
        one.fill(g, shape, {});
    }
    EXPECT_EQ(made(), 1);
    EXPECT_GT(one.bytes(), 0u);
    one.fill(g, shape, juce::AffineTransform::translation(0.5f, 0));
    one.fill(g, shape, {});  // only the half-pixel place was kept
    EXPECT_EQ(made(), 1);
    one.fill(g, shape, {});
    EXPECT_EQ(made(), 2);
    for (int round = 0; round < 3; round++) {
        two.fill(g, shape, {});
        two.fill(g, shape, juce::AffineTransform::translation(0.5f, 0));
    }
    EXPECT_EQ(made(), 4);
    two.clear();
    EXPECT_EQ(two.bytes(), 0u);
    two.fill(g, shape, {});
    two.fill(g, shape, {});
    EXPECT_EQ(made(), 5);
}

// A shape moved by whole pixels from where it was rasterised lands where
// fillPath puts it.
TEST(KeptFill, AMovedShapeLandsWhereFillPathPutsIt) {
    const juce::Path shape = cord_outline(3.5f, 10.0f, 40.5f, 14.0f);
    for (const auto &move : {juce::Point<int>(0, 0), juce::Point<int>(20, 31), juce::Point<int>(-3, 4)}) {
        juce::Image plain = blank(), kept = blank();
        KeptFill fill;
        {
            juce::Graphics g(plain);
            g.setColour(juce::Colours::black);
            g.fillPath(shape, juce::AffineTransform::translation(float(move.x), float(move.y)));
        }
        {
            juce::Image elsewhere = blank();
            juce::Graphics first(elsewhere);
            first.setColour(juce::Colours::black);
            fill.fill(first, shape, {});
            fill.fill(first, shape, {});
            juce::Graphics g(kept);
            g.setColour(juce::Colours::black);
            fill.fill(g, shape, juce::AffineTransform::translation(float(move.x), float(move.y)));
        }
        EXPECT_EQ(first_difference(plain, kept), "") << move.toString().toStdString();
    }
}

// Nothing outside the clip is rasterised; a shape that covers no pixel, or is
// too large to keep, is drawn as fillPath draws it and keeps nothing.
TEST(KeptFill, ShapesOutsideTheClipEmptyOrTooLargeKeepNothing) {
    juce::Image image = blank();
    juce::Graphics g(image);
    g.setColour(juce::Colours::black);
    const long start = KeptFill::rasterisations();
    KeptFill outside, empty, large;
    for (int twice = 0; twice < 2; twice++) outside.fill(g, cord_outline(200, 200, 300, 210), {});
    EXPECT_EQ(KeptFill::rasterisations(), start);
    EXPECT_EQ(outside.bytes(), 0u);
    juce::Path tiny;
    tiny.addRectangle(10.2f, 10.2f, 0.001f, 0.001f);
    for (int twice = 0; twice < 2; twice++) empty.fill(g, tiny, {});
    EXPECT_EQ(empty.bytes(), 0u);
    EXPECT_EQ(image.getPixelAt(10, 10), blank().getPixelAt(10, 10));

    juce::Path huge;
    huge.addEllipse(-5000, -5000, 10000 + k_w, 10000 + k_h);
    for (int twice = 0; twice < 2; twice++) large.fill(g, huge, {});
    EXPECT_EQ(large.bytes(), 0u);
    EXPECT_EQ(image.getPixelAt(k_w / 2, k_h / 2), juce::Colours::black);
    juce::Path none;
    large.fill(g, none, {});
}

}  // namespace
