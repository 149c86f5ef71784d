// Movie frames through the movie layer (MJPEG files written through FFmpeg):
// a movie whose frames change size and pixel format is scaled from each
// frame as it is (the scaler made again for it, nothing read outside the
// frame; the sanitizer run of CI runs these cases), and the decoder reaches a
// time far into a movie, or behind the frame it showed, by seeking.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

#include "os/movie/movie.h"
#include "support/tempfolder.h"
#include "support/ui/moviefiles.h"

namespace kiv::test {
namespace {

constexpr unsigned kBlue = 0x0000ff, kRed = 0xff0000, kGreen = 0x00ff00, kWhite = 0xffffff, kBlack = 0x000000;

// True when the colour is within a JPEG's error of 0xRRGGBB.
bool near(juce::Colour c, unsigned rgb) {
    auto close = [](int a, int b) { return a - b < 60 && b - a < 60; };
    return close(c.getRed(), int(rgb >> 16 & 255)) && close(c.getGreen(), int(rgb >> 8 & 255)) &&
           close(c.getBlue(), int(rgb & 255));
}

std::string hex(juce::Colour c) { return c.toDisplayString(false).toStdString(); }

TEST(MovieFrames, FramesThatChangeSizeOrFormatAreScaledFromEachFrame) {
    TempFolder folder;
    const std::string file = folder.file(folder.default_path(), "changing.avi");
    // 25 frames a second: 0-0.4 s small, 0.4-0.8 s large, then small again in
    // full chroma, then large in full chroma.
    const std::vector<MoviePart> parts = {
        {160, 120, 10, kBlue, kRed, false},
        {320, 240, 10, kGreen, kWhite, false},
        {160, 120, 10, kRed, kBlue, true},
        {320, 240, 10, kWhite, kBlack, true},
    };
    ASSERT_TRUE(write_mjpeg_parts(file, parts));
    struct Case {
        double ms;
        int w, h;  // 0: the movie's own size (its first frames')
        unsigned left, right;
    } cases[] = {
        {100, 0, 0, kBlue, kRed},        {500, 0, 0, kGreen, kWhite},     {900, 0, 0, kRed, kBlue},
        {1300, 0, 0, kWhite, kBlack},    {1340, 64, 48, kWhite, kBlack},  {1380, 0, 0, kWhite, kBlack},
    };
    // In order, as playback steps, then each time again from a fresh decoder.
    os::MovieDecoder stepping;
    ASSERT_TRUE(stepping.open(file));
    EXPECT_EQ(stepping.info().width, 160);
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " at " << c.ms << " ms");
            os::MovieDecoder fresh;
            ASSERT_TRUE(fresh.open(file));
            os::MovieDecoder &d = pass == 0 ? stepping : fresh;
            const juce::Image img = d.frameAt(c.ms, c.w, c.h);
            ASSERT_TRUE(img.isValid());
            const int w = c.w ? c.w : 160, h = c.h ? c.h : 120;
            ASSERT_EQ(img.getWidth(), w);
            ASSERT_EQ(img.getHeight(), h);
            const juce::Colour left = img.getPixelAt(w / 4, h / 2), right = img.getPixelAt(w * 3 / 4, h / 2);
            EXPECT_TRUE(near(left, c.left)) << hex(left);
            EXPECT_TRUE(near(right, c.right)) << hex(right);
        }
    }
    // A still of each part.
    const juce::Image still = os::movie_frame(file, 0.5, 0, 0);
    ASSERT_TRUE(still.isValid());
    EXPECT_TRUE(near(still.getPixelAt(40, 60), kGreen)) << hex(still.getPixelAt(40, 60));
}

TEST(MovieFrames, TimesFarAheadAndBehindAreReachedBySeeking) {
    TempFolder folder;
    const std::string file = folder.file(folder.default_path(), "long.avi");
    // Ten seconds, one colour pair per second.
    const unsigned colours[] = {kBlue, kRed, kGreen, kWhite, kBlack, kBlue, kRed, kGreen, kWhite, kBlack};
    std::vector<MoviePart> parts;
    for (int s = 0; s < 10; ++s) parts.push_back({160, 120, 25, colours[s], colours[(s + 1) % 10], false});
    ASSERT_TRUE(write_mjpeg_parts(file, parts));
    os::MovieDecoder d;
    ASSERT_TRUE(d.open(file));
    EXPECT_NEAR(d.info().duration_ms, 10000, 100);
    for (double ms : {9500.0, 200.0, 7400.0, 3100.0, 3140.0, 8999.0, 0.0}) {
        SCOPED_TRACE(ms);
        const juce::Image img = d.frameAt(ms, 0, 0);
        ASSERT_TRUE(img.isValid());
        const int second = int(ms / 1000);
        EXPECT_TRUE(near(img.getPixelAt(40, 60), colours[second])) << hex(img.getPixelAt(40, 60));
        EXPECT_TRUE(near(img.getPixelAt(120, 60), colours[(second + 1) % 10])) << hex(img.getPixelAt(120, 60));
    }
    EXPECT_FALSE(d.frameAt(10500, 0, 0).isValid());  // past the end
}

}  // namespace
}  // namespace kiv::test
