// Filling rectangles with one opaque colour, fast.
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

}  // namespace kiv
