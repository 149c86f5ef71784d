// The build's own Image::clear (src/jucepatch/imageclear.cpp, in place of
// JUCE's through the linker): for every image format, colour and area it
// leaves exactly the pixels JUCE's renderer leaves, inside and outside the area.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace {

// A background that differs at every pixel, so a stray write shows.
juce::Image patterned(juce::Image::PixelFormat format) {
    juce::Image image(format, 37, 29, true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(juce::uint8(x * 7), juce::uint8(y * 9), juce::uint8(x + y), juce::uint8(40 + x * 5)));
    return image;
}

TEST(ImageClear, LeavesThePixelsJucesRendererLeaves) {
    struct Case {
        const char *name;
        juce::Image::PixelFormat format;
        juce::Colour colour;
        juce::Rectangle<int> area;
    };
    const Case cases[] = {
        {"transparent (the window's clear)", juce::Image::ARGB, juce::Colours::transparentBlack, {3, 4, 20, 10}},
        {"opaque grey", juce::Image::ARGB, juce::Colour(0xffe8e8e8), {0, 0, 37, 29}},
        {"opaque colour", juce::Image::ARGB, juce::Colour(0xffb8d0f0), {10, 2, 5, 25}},
        {"see-through colour, stored premultiplied", juce::Image::ARGB, juce::Colour(0x80ff4010), {3, 4, 20, 10}},
        {"past the image", juce::Image::ARGB, juce::Colour(0xff102030), {-5, -6, 20, 100}},
        {"outside the image", juce::Image::ARGB, juce::Colour(0xff102030), {40, 0, 5, 5}},
        {"empty", juce::Image::ARGB, juce::Colour(0xff102030), {5, 5, 0, 9}},
        {"RGB image", juce::Image::RGB, juce::Colour(0xffb8d0f0), {3, 4, 20, 10}},
        {"single-channel image", juce::Image::SingleChannel, juce::Colour(0x80ffffff), {3, 4, 20, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image ours = patterned(c.format), theirs = patterned(c.format);
        ours.clear(c.area, c.colour);
        {
            // What JUCE's Image::clear does: a fill that replaces the pixels.
            auto g = theirs.getPixelData()->createLowLevelContext();
            g->setFill(c.colour);
            g->fillRect(c.area, true);
        }
        int differing = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
                if (ours.getPixelAt(x, y) != theirs.getPixelAt(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

TEST(ImageClear, ANullImageIsLeftAlone) {
    juce::Image none;
    none.clear({0, 0, 10, 10}, juce::Colours::red);
    EXPECT_TRUE(none.isNull());
}

}  // namespace
