// A faster juce::Image::clear, put in place of JUCE's own at link time.
//
// JUCE's X11 window peer clears every area it is about to repaint with
// Image::clear before painting it (whenever its images have an alpha channel,
// which is whenever the X server offers 32-bit pixels), whether or not the
// component paints every pixel itself. JUCE's clear goes through its software
// renderer, whose ARGB "replace" fill sets the pixels one at a time in a loop
// the compiler cannot vectorise: for a list a few hundred pixels square that
// costs more than painting the list. This copy writes the same pixels row by
// row with the C library's vectorised fills.
//
// The build links every program with --wrap for Image::clear's symbol
// (cmake/KivJuce.cmake): calls made from other objects than JUCE's own image
// code (the window peer, ours) arrive here; __real_ names JUCE's function,
// which still clears any image this copy does not handle (not ARGB, or pixels
// not four bytes apart). The pixels are the same either way
// (tests/graphics/imageclear_test.cpp).
//
// A transparent clear of a window image named in imageclear.h is skipped: its
// window paints every pixel of it opaque after the clear.
#include "imageclear.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <utility>
#include <vector>

namespace kiv {

namespace {

std::mutex g_coveredlock;
std::atomic<int> g_coveredcount{0};
std::vector<std::pair<const void *, juce::ImagePixelData::Ptr>> &covered() {
    static std::vector<std::pair<const void *, juce::ImagePixelData::Ptr>> all;
    return all;
}

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;

// The renderer keeps its target image in a protected stack of states; a
// derived class may name it, and reads it from any renderer.
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer {
    static SavedState &of(juce::LowLevelGraphicsSoftwareRenderer &r) { return *(r.*(&RendererState::stack)); }
};

}  // namespace

bool imageclear_skips(const juce::ImagePixelData *pixels) {
    if (g_coveredcount.load(std::memory_order_acquire) == 0 || pixels == nullptr) return false;
    const std::lock_guard<std::mutex> hold(g_coveredlock);
    return std::any_of(covered().begin(), covered().end(), [pixels](const auto &c) { return c.second.get() == pixels; });
}

void imageclear_window_covered(const void *owner, const juce::Image &image) {
    if (!image.isValid()) {
        imageclear_forget_window(owner);
        return;
    }
    juce::ImagePixelData::Ptr pixels = image.getPixelData();
    juce::ImagePixelData::Ptr released;  // let go of after the lock
    const std::lock_guard<std::mutex> hold(g_coveredlock);
    for (auto &c : covered())
        if (c.first == owner) {
            if (c.second != pixels) {
                released = std::move(c.second);
                c.second = pixels;
            }
            return;
        }
    covered().emplace_back(owner, pixels);
    g_coveredcount.store(int(covered().size()), std::memory_order_release);
}

void imageclear_forget_window(const void *owner) {
    juce::ImagePixelData::Ptr released;  // let go of after the lock
    const std::lock_guard<std::mutex> hold(g_coveredlock);
    auto &all = covered();
    const auto at = std::find_if(all.begin(), all.end(), [owner](const auto &c) { return c.first == owner; });
    if (at == all.end()) return;
    released = std::move(at->second);
    all.erase(at);
    g_coveredcount.store(int(all.size()), std::memory_order_release);
}

bool imageclear_is_window_image(const juce::Image &image) {
    // The images the program makes hold the software renderer's own pixels
    // (what NativeImageType makes here too); a window peer's backing image is
    // a platform image of another kind.
    static const bool nativeissoftware =
        juce::NativeImageType().create(juce::Image::ARGB, 1, 1, false)->createType()->getTypeID() ==
        juce::SoftwareImageType().getTypeID();
    if (!nativeissoftware || !image.isValid()) return false;
    return image.getPixelData()->createType()->getTypeID() != juce::SoftwareImageType().getTypeID();
}

juce::Image imageclear_target_of(juce::Graphics &g) {
    auto *renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer *>(&g.getInternalContext());
    return renderer ? RendererState::of(*renderer).image : juce::Image();
}

}  // namespace kiv

#define KIV_IMAGE_CLEAR _ZN4juce5Image5clearERKNS_9RectangleIiEENS_6ColourE
#define KIV_CONCAT2(a, b) a##b
#define KIV_CONCAT(a, b) KIV_CONCAT2(a, b)

extern "C" {
// juce::Image::clear(const Rectangle<int> &area, Colour colourToClearTo): a
// member function is called as a plain function with `this` first.
void KIV_CONCAT(__real_, KIV_IMAGE_CLEAR)(juce::Image *image, const juce::Rectangle<int> &area, juce::Colour colour);
void KIV_CONCAT(__wrap_, KIV_IMAGE_CLEAR)(juce::Image *image, const juce::Rectangle<int> &area, juce::Colour colour);
}

void KIV_CONCAT(__wrap_, KIV_IMAGE_CLEAR)(juce::Image *image, const juce::Rectangle<int> &area, juce::Colour colour) {
    if (image == nullptr || !image->isValid()) return;
    if (colour.isTransparent() && kiv::imageclear_skips(image->getPixelData())) return;
    if (image->getFormat() != juce::Image::ARGB) {
        KIV_CONCAT(__real_, KIV_IMAGE_CLEAR)(image, area, colour);
        return;
    }
    const juce::Rectangle<int> target = area.getIntersection(image->getBounds());
    if (target.isEmpty()) return;
    juce::Image::BitmapData data(*image, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    if (data.pixelStride != int(sizeof(juce::PixelARGB))) {
        KIV_CONCAT(__real_, KIV_IMAGE_CLEAR)(image, area, colour);
        return;
    }
    // The renderer stores the colour premultiplied, in the image's byte order.
    const std::uint32_t argb = colour.getPixelARGB().getNativeARGB();
    const size_t width = size_t(target.getWidth());
    const bool bytesequal = (argb & 0xff) == (argb >> 8 & 0xff) && (argb & 0xff) == (argb >> 16 & 0xff) &&
                            (argb & 0xff) == (argb >> 24);
    // wchar_t is 32 bits here, so wmemset fills a row of pixels.
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    wchar_t pixel;
    std::memcpy(&pixel, &argb, sizeof pixel);
    for (int y = 0; y < target.getHeight(); ++y) {
        juce::uint8 *row = data.getLinePointer(y);
        if (bytesequal)
            std::memset(row, int(argb & 0xff), width * sizeof(std::uint32_t));
        else
            std::wmemset(reinterpret_cast<wchar_t *>(row), pixel, width);
    }
}
