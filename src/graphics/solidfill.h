// Filling rectangles with one opaque colour, and drawing images unscaled, fast.
//
// JUCE's software renderer sets the pixels of an ARGB image one at a time
// through a loop it cannot vectorise; a list that repaints a few hundred
// rows' worth of plain background on every key pays for that. This fill
// writes whole rows of the destination image at once when it can reach them:
// the Graphics draws into an image with JUCE's software renderer, the current
// transform is a translation and the clip is a list of rectangles. Otherwise
// (another renderer, a scaled or rotated transform, a clip made from a path,
// a colour that is not opaque) it asks the Graphics to fill as usual. Either
// way the pixels are the same and the Graphics' colour is left set to c.
// Main thread only, like all painting.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv {

void fill_solid_rect(juce::Graphics &g, juce::Rectangle<int> r, juce::Colour c);

// The whole clip area.
inline void fill_solid_all(juce::Graphics &g, juce::Colour c) { fill_solid_rect(g, g.getClipBounds(), c); }

// g.drawImageAt(image, x, y) for an ARGB image drawn at full opacity: where the
// same conditions hold (and the Graphics' colour is opaque, as drawImageAt
// then draws at full opacity), each pixel is blended row by row with JUCE's
// own pixel blend, without the edge table JUCE builds for every image drawn;
// otherwise g.drawImageAt. The pixels are the same either way.
void draw_image_plain(juce::Graphics &g, const juce::Image &image, int x, int y);

// The current state (image, clip, transform, fill) of the software renderer
// that `g` draws through; null for another renderer.
juce::RenderingHelpers::SoftwareRendererSavedState *software_renderer_state(juce::Graphics &g);

}  // namespace kiv
