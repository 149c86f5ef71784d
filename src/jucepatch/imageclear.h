// The build's own juce::Image::clear (imageclear.cpp) and the window images it
// leaves alone.
//
// JUCE's X11 window peer clears each area of its window's backing image to
// transparent before painting the window's component over it. A window whose
// component paints every pixel of every area in opaque colours gains nothing
// from that clear; it names its backing image here (the image it finds itself
// painted into by its peer), and transparent clears of that image are skipped
// until it forgets it. The registration holds a reference to the image's
// pixels, so they cannot be freed and reused by another image meanwhile.
// Registration is for the main thread; the clear may run on any thread.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv {

// Names `image` as the backing image of `owner`'s window, painted opaque whole
// (replacing any image named before for that owner). A null image forgets.
void imageclear_window_covered(const void *owner, const juce::Image &image);
void imageclear_forget_window(const void *owner);
// True when a transparent clear of these pixels is skipped.
bool imageclear_skips(const juce::ImagePixelData *pixels);
// True for an image a window peer paints into (not one the program made).
bool imageclear_is_window_image(const juce::Image &image);
// The image a Graphics draws into through the software renderer (null otherwise).
juce::Image imageclear_target_of(juce::Graphics &g);

}  // namespace kiv
