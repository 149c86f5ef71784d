// Filling rectangles with one opaque colour (see solidfill.h).
#include "graphics/solidfill.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace kiv {

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

// The renderer keeps its current image, clip and transform in a protected
// stack of states; a derived class may name it, and reads it from any renderer.
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer {
    // Naming the member through the derived type is what grants access to the protected stack. The
    // member pointer is then applied to r as it is, so r need not really be a RendererState.
    static SavedState &of(juce::LowLevelGraphicsSoftwareRenderer &r) { return *(r.*(&RendererState::stack)); }
};

}  // namespace

// The dynamic_cast gives null for another kind of renderer, and callers must check for it.
// Restoring the Graphics' state can replace the state object, so fetch the pointer again rather
// than keep it across such calls.
juce::RenderingHelpers::SoftwareRendererSavedState *software_renderer_state(juce::Graphics &g) {
    auto *renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer *>(&g.getInternalContext());
    return renderer ? &RendererState::of(*renderer) : nullptr;
}

namespace {

// Returns true only when the fill is complete. Each test comes before the first write, so false
// means no pixel was touched and the caller can fall back to fillRect.
bool fill_rows(juce::Graphics &g, juce::Rectangle<int> r, juce::Colour c) {
    if (!c.isOpaque()) return false;
    auto *renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer *>(&g.getInternalContext());
    if (!renderer) return false;
    SavedState &state = RendererState::of(*renderer);
    if (!state.transform.isOnlyTranslated || state.clip == nullptr || !state.image.isValid() ||
        state.image.getFormat() != juce::Image::ARGB)
        return false;
    const auto *clip = dynamic_cast<const RectangleListClip *>(state.clip.get());
    if (!clip) return false;
    // The clip list is in image coordinates while r is in the Graphics' own, so r is moved by the
    // translation first: with an offset of (10, 20), a corner at (2, 3) lands on (12, 23).
    const juce::Rectangle<int> target = r + state.transform.offset;
    juce::Image::BitmapData data(state.image, juce::Image::BitmapData::readWrite);
    // Rows are written as unbroken runs of 32-bit values, which only works when neighbouring
    // pixels are exactly four bytes apart.
    if (data.pixelStride != int(sizeof(juce::PixelARGB))) return false;
    // wchar_t is 32 bits here, so the C library's vectorised wmemset fills a row of pixels.
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    // At full alpha nothing of the destination shows through, so storing this value gives the same
    // pixels as blending it.
    const std::uint32_t argb = c.getPixelARGB().getNativeARGB();
    wchar_t pixel;
    // Copying the bytes keeps the bit pattern exactly, with no numeric conversion to a possibly
    // signed wchar_t.
    std::memcpy(&pixel, &argb, sizeof pixel);
    for (const juce::Rectangle<int> &part : clip->clip) {
        const juce::Rectangle<int> area = part.getIntersection(target);
        if (area.isEmpty()) continue;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            std::wmemset(reinterpret_cast<wchar_t *>(data.getPixelPointer(area.getX(), y)), pixel, size_t(area.getWidth()));
    }
    return true;
}

// The rows of the image that the clip leaves, blended over the destination.
bool blend_rows(juce::Graphics &g, const juce::Image &image, int x, int y) {
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB) return false;
    auto *renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer *>(&g.getInternalContext());
    if (!renderer) return false;
    SavedState &state = RendererState::of(*renderer);
    // JUCE draws an image with the alpha of the current colour.
    if (!state.transform.isOnlyTranslated || state.clip == nullptr || !state.image.isValid() ||
        state.image.getFormat() != juce::Image::ARGB || !state.fillType.isColour() || !state.fillType.colour.isOpaque())
        return false;
    const auto *clip = dynamic_cast<const RectangleListClip *>(state.clip.get());
    if (!clip) return false;
    const juce::Rectangle<int> target =
        juce::Rectangle<int>(x, y, image.getWidth(), image.getHeight()) + state.transform.offset;
    const juce::Image::BitmapData to(state.image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
    if (to.pixelStride != int(sizeof(juce::PixelARGB)) || from.pixelStride != int(sizeof(juce::PixelARGB))) return false;
    for (const juce::Rectangle<int> &part : clip->clip) {
        // The area is in destination coordinates; subtracting the target's corner turns it into a
        // position in the source. With the target at x 12 and the area starting at x 15, reading
        // begins at source column 3.
        const juce::Rectangle<int> area = part.getIntersection(target).getIntersection(state.image.getBounds());
        if (area.isEmpty()) continue;
        for (int row = area.getY(); row < area.getBottom(); ++row) {
            auto *d = reinterpret_cast<juce::PixelARGB *>(to.getPixelPointer(area.getX(), row));
            const auto *s = reinterpret_cast<const juce::PixelARGB *>(
                from.getPixelPointer(area.getX() - target.getX(), row - target.getY()));
            for (int i = 0; i < area.getWidth(); ++i) d[i].blend(s[i]);
        }
    }
    return true;
}

}  // namespace

// blend_rows gives up before it changes a pixel, so the image cannot be blended twice here.
void draw_image_plain(juce::Graphics &g, const juce::Image &image, int x, int y) {
    if (!blend_rows(g, image, x, y)) g.drawImageAt(image, x, y);
}

void fill_solid_rect(juce::Graphics &g, juce::Rectangle<int> r, juce::Colour c) {
    // The colour is set before anything else, so it is left at c even when r is empty or the fast
    // fill has done the work.
    g.setColour(c);
    if (r.isEmpty() || fill_rows(g, r, c)) return;
    g.fillRect(r);
}

}  // namespace kiv
