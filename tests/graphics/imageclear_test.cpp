// The build's own Image::clear (src/jucepatch/imageclear.cpp, in place of
// JUCE's through the linker): for every image format, colour and area it
// leaves exactly the pixels JUCE's renderer leaves, inside and outside the area.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "jucepatch/imageclear.h"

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

bool same_pixels(const juce::Image &a, const juce::Image &b) {
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

// A window that paints every pixel of its image opaque names the image: the
// transparent clears its window makes before a repaint are then skipped, until
// it names another image or forgets it. Other images and colours are cleared.
TEST(ImageClear, ANamedWindowImageKeepsItsPixelsThroughTransparentClearsOnly) {
    int owner = 0;
    const juce::Rectangle<int> area(3, 4, 20, 10);
    juce::Image named = patterned(juce::Image::ARGB), plain = patterned(juce::Image::ARGB);
    const juce::Image original = named.createCopy();
    kiv::imageclear_window_covered(&owner, named);
    EXPECT_TRUE(kiv::imageclear_skips(named.getPixelData()));
    named.clear(area);
    plain.clear(area);
    EXPECT_TRUE(same_pixels(named, original));
    EXPECT_EQ(plain.getPixelAt(5, 5), juce::Colour(0));
    // A clear to a colour is a fill the caller wants.
    named.clear({0, 0, 2, 2}, juce::Colour(0xffff0000));
    EXPECT_EQ(named.getPixelAt(1, 1), juce::Colour(0xffff0000));
    // Naming the window's next image lets go of the first.
    juce::Image next = patterned(juce::Image::ARGB);
    const juce::Image nextoriginal = next.createCopy();
    kiv::imageclear_window_covered(&owner, next);
    named.clear(area);
    next.clear(area);
    EXPECT_EQ(named.getPixelAt(5, 5), juce::Colour(0));
    EXPECT_TRUE(same_pixels(next, nextoriginal));
    // Forgotten (by name, or by naming no image), it is cleared again.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        juce::Image image = patterned(juce::Image::ARGB);
        kiv::imageclear_window_covered(&owner, image);
        if (way == 0)
            kiv::imageclear_forget_window(&owner);
        else
            kiv::imageclear_window_covered(&owner, juce::Image());
        EXPECT_FALSE(kiv::imageclear_skips(image.getPixelData()));
        image.clear(area);
        EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0));
    }
    EXPECT_FALSE(kiv::imageclear_skips(next.getPixelData()));
}

// Images the program makes, whatever type it asks for, are not window images.
TEST(ImageClear, TheProgramsOwnImagesAreNotWindowImages) {
    EXPECT_FALSE(kiv::imageclear_is_window_image(juce::Image()));
    EXPECT_FALSE(kiv::imageclear_is_window_image(juce::Image(juce::Image::ARGB, 4, 4, true)));
    EXPECT_FALSE(kiv::imageclear_is_window_image(juce::Image(juce::Image::RGB, 4, 4, true, juce::NativeImageType())));
    EXPECT_FALSE(kiv::imageclear_is_window_image(juce::Image(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType())));
    // The Graphics of an image draws into that image.
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(image);
    EXPECT_EQ(kiv::imageclear_target_of(g).getPixelData(), image.getPixelData());
}

TEST(ImageClear, ANullImageIsLeftAlone) {
    juce::Image none;
    none.clear({0, 0, 10, 10}, juce::Colours::red);
    EXPECT_TRUE(none.isNull());
}

}  // namespace
