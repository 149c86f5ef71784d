// Reading a rendered console row: where the value badge sits and whether its
// count is drawn, found from the pixels rather than from font measurements.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "shell/consolelist.h"
#include "support/ui/drawntext.h"

namespace kiv::test {

struct BadgeSpan {
    int left = -1, right = -1;  // the badge's first and last columns; -1 without a badge
    int white = 0;              // white pixels (the drawn count) in its middle
};

// The badge of a row painted alone into `row` (the row's full height).
inline BadgeSpan badge_span(const juce::Image &row) {
    const juce::Colour badge(EventViewerComponent::badgeColour);
    BadgeSpan s;
    const int h = row.getHeight();
    for (int x = 0; x < row.getWidth(); ++x)
        if (ink(row, {x, h / 2, 1, 1}, badge, 12) == 0) {
            if (s.left < 0) s.left = x;
            s.right = x;
        }
    if (s.left < 0) return s;
    // The middle of the badge, where nothing but the badge and its count is.
    const int w = s.right - s.left + 1;
    const juce::Rectangle<int> inside(s.left + w / 4, h * 3 / 10, w / 2, h * 4 / 10);
    s.white = inside.getWidth() * inside.getHeight() - ink(row, inside, juce::Colours::white, 80);
    return s;
}

}  // namespace kiv::test
