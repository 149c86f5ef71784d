#include "support/ui/drawntext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kiv::test {

namespace {

int luminance(juce::Colour c) {
    return (c.getRed() * 299 + c.getGreen() * 587 + c.getBlue() * 114) / 1000;
}

// The image flattened onto white, upscaled, grey, dark text on a light ground
// (tesseract reads that best) and framed by a margin of the ground.
juce::Image prepare_for_ocr(const juce::Image &img, int upscale) {
    upscale = std::max(1, upscale);
    const int margin = 20;
    const int w = img.getWidth() * upscale, h = img.getHeight() * upscale;
    juce::Image out(juce::Image::RGB, w + 2 * margin, h + 2 * margin, true);
    {
        juce::Graphics g(out);
        g.fillAll(juce::Colours::white);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(img, margin, margin, w, h, 0, 0, img.getWidth(), img.getHeight());
    }
    // Light text on a dark ground is inverted: the ground is what most pixels are.
    long dark = 0, total = 0;
    for (int y = margin; y < margin + h; y += 2)
        for (int x = margin; x < margin + w; x += 2, ++total)
            dark += luminance(out.getPixelAt(x, y)) < 128 ? 1 : 0;
    const bool invert = total > 0 && dark * 2 > total;
    juce::Image::BitmapData bits(out, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < out.getHeight(); ++y)
        for (int x = 0; x < out.getWidth(); ++x) {
            auto l = static_cast<juce::uint8>(luminance(bits.getPixelColour(x, y)));
            if (invert)
                l = static_cast<juce::uint8>(255 - l);
            bits.setPixelColour(x, y, juce::Colour(l, l, l));
        }
    return out;
}

std::string fold(const std::string &s) {
    std::string out;
    bool space = false;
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
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(prepare_for_ocr(img, upscale), stream)) {
            file.deleteFile();
            return {};
        }
    }
    juce::ChildProcess tesseract;
    juce::StringArray args{"tesseract", file.getFullPathName(), "stdout", "--psm", "6"};
    std::string read;
    if (tesseract.start(args, juce::ChildProcess::wantStdOut)) {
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
    return !needle.empty() && hay.find(needle) != std::string::npos;
}

int ink(const juce::Image &img, juce::Rectangle<int> box, juce::Colour background, int tolerance) {
    if (!img.isValid())
        return 0;
    box = box.getIntersection(img.getBounds());
    if (box.isEmpty())
        return 0;
    juce::Image::BitmapData bits(img, box.getX(), box.getY(), box.getWidth(), box.getHeight());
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
