/*
 * Turns a component into pixels and checks the pixels, either as text or as a count. A snapshot
 * goes through prepare_for_ocr into a temporary PNG, an external tesseract process reads that, and
 * the cleaned lines come back for ocr_contains to compare. The ink count skips OCR and compares
 * pixels with a given background. Failures along the way come back as an invalid image, empty text
 * or zero, not as exceptions.
 */
#include "support/ui/drawntext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_map>

namespace kiv::test {

namespace {

// Text as dark strokes on white, whatever its colours: each pixel becomes as
// dark as it differs from the ground of its pixel row (the colour most of the
// row has), so light text on dark, coloured bands and stripes all read like
// print. Then upscaled (tesseract reads larger glyphs better) and framed by a
// white margin.
juce::Image prepare_for_ocr(const juce::Image &img, int upscale) {
    upscale = std::max(1, upscale);
    const int w = img.getWidth(), h = img.getHeight();
    juce::Image flat(juce::Image::RGB, w, h, true);
    {
        // The result has no alpha channel, so the image is painted over white first and
        // transparent parts read as blank paper.
        juce::Graphics g(flat);
        g.fillAll(juce::Colours::white);
        g.drawImageAt(img, 0, 0);
    }
    juce::Image ink_map(juce::Image::RGB, w, h, true);
    {
        const juce::Image::BitmapData src(flat, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst(ink_map, juce::Image::BitmapData::writeOnly);
        std::unordered_map<juce::uint32, int> counts;
        for (int y = 0; y < h; ++y) {
            counts.clear();
            juce::uint32 ground = 0;
            int best = 0;
            for (int x = 0; x < w; ++x) {
                const juce::uint32 argb = src.getPixelColour(x, y).getARGB();
                // The strict comparison lets the first colour to reach the highest count keep it
                // on a tie. In a row of 7 black and 3 white pixels black is the ground, so the
                // white ones come out as ink.
                if (const int n = ++counts[argb]; n > best) best = n, ground = argb;
            }
            const juce::Colour g(ground);
            for (int x = 0; x < w; ++x) {
                const juce::Colour c = src.getPixelColour(x, y);
                const int d = std::max({std::abs(c.getRed() - g.getRed()), std::abs(c.getGreen() - g.getGreen()),
                                        std::abs(c.getBlue() - g.getBlue())});
                // Doubling the largest channel difference strengthens faint text: a difference of
                // 40 gives grey 175, and 128 or more gives full black.
                const auto l = static_cast<juce::uint8>(255 - std::min(255, d * 2));
                dst.setPixelColour(x, y, juce::Colour(l, l, l));
            }
        }
    }
    const int margin = 20;
    // The margin isn't scaled: a 100 by 20 image at upscale 3 becomes 340 by 100.
    juce::Image out(juce::Image::RGB, w * upscale + 2 * margin, h * upscale + 2 * margin, true);
    juce::Graphics g(out);
    g.fillAll(juce::Colours::white);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(ink_map, margin, margin, w * upscale, h * upscale, 0, 0, w, h);
    return out;
}

// A space is only remembered when white space is met and written before the next visible
// character, so none is left at either end: "  Hello \n World " becomes "hello world".
std::string fold(const std::string &s) {
    std::string out;
    bool space = false;
    // Read as unsigned char because isspace and tolower are undefined for negative values, which
    // bytes above 127 could give.
    for (unsigned char ch : s) {
        if (std::isspace(ch)) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char>(std::tolower(ch));
    }
    return out;
}

}  // namespace

juce::Image snapshot(juce::Component &c, float scale) {
    auto bounds = c.getLocalBounds();
    // An empty component gives an invalid image, which the OCR reads as "" and the ink count as 0.
    if (bounds.isEmpty())
        return {};
    auto shot = c.createComponentSnapshot(bounds, true, scale);
    return shot.convertedToFormat(juce::Image::ARGB);
}

std::string ocr(const juce::Image &img, int upscale) {
    if (!img.isValid())
        return {};
    // One thread per tesseract: the UI tests may run beside other work.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    auto file = juce::File::createTempFile(".png");
    {
        // The inner scope closes the stream, so the PNG is completely written before tesseract
        // opens it.
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(prepare_for_ocr(img, upscale), stream)) {
            file.deleteFile();
            return {};
        }
    }
    juce::ChildProcess tesseract;
    // Page mode 6 has tesseract treat the image as one uniform block of text.
    juce::StringArray args{"tesseract", file.getFullPathName(), "stdout", "--psm", "6"};
    std::string read;
    if (tesseract.start(args, juce::ChildProcess::wantStdOut)) {
        // The output is read before waiting: a child blocked on a full pipe would never finish.
        auto text = tesseract.readAllProcessOutput();
        tesseract.waitForProcessToFinish(60000);
        if (tesseract.getExitCode() == 0) {
            juce::StringArray lines;
            lines.addLines(text);
            lines.trim();
            lines.removeEmptyStrings();
            read = lines.joinIntoString("\n").toStdString();
        }
    }
    file.deleteFile();
    return read;
}

std::string ocr(juce::Component &c) {
    return ocr(snapshot(c));
}

bool ocr_contains(const std::string &read, const std::string &expected) {
    auto hay = fold(read), needle = fold(expected);
    // Empty expected text answers false, since find would otherwise match it in any reading.
    return !needle.empty() && hay.find(needle) != std::string::npos;
}

int ink(const juce::Image &img, juce::Rectangle<int> box, juce::Colour background, int tolerance) {
    if (!img.isValid())
        return 0;
    // Parts of the box outside the image are cut off, and the pixel loop below counts from the
    // clipped box's own corner.
    box = box.getIntersection(img.getBounds());
    if (box.isEmpty())
        return 0;
    juce::Image::BitmapData bits(img, box.getX(), box.getY(), box.getWidth(), box.getHeight());
    // Strictly more than the tolerance: at 60, a difference of 60 doesn't count and 61 does. Alpha
    // is compared like the colours, so a transparent pixel differs from an opaque background.
    auto differs = [tolerance](int a, int b) { return std::abs(a - b) > tolerance; };
    int count = 0;
    for (int y = 0; y < box.getHeight(); ++y)
        for (int x = 0; x < box.getWidth(); ++x) {
            auto c = bits.getPixelColour(x, y);
            if (differs(c.getRed(), background.getRed()) || differs(c.getGreen(), background.getGreen()) ||
                differs(c.getBlue(), background.getBlue()) || differs(c.getAlpha(), background.getAlpha()))
                ++count;
        }
    return count;
}

}  // namespace kiv::test
