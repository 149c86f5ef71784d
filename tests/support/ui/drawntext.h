// Shows that text is really drawn: a component painted into an image, the
// text read back from it by OCR (tesseract), and ink counted inside a box.
// Widths measured with the same font call the code makes prove nothing when
// the font draws nothing; these checks look at the pixels.
#pragma once

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::test {

// Paints the real component and its children into an ARGB image, at `scale`.
juce::Image snapshot(juce::Component &c, float scale = 1.0f);

// Text read by OCR (tesseract, run with an argument vector, never a shell) from
// the image, upscaled `upscale` times first; lines joined with '\n'. Empty when
// tesseract cannot run (the test then fails).
std::string ocr(const juce::Image &img, int upscale = 3);
std::string ocr(juce::Component &c);

// True when `expected` appears in `read`, comparing case-insensitively with
// runs of white space folded.
bool ocr_contains(const std::string &read, const std::string &expected);

// Number of pixels inside `box` that differ from `background` by more than
// `tolerance` in any channel.
int ink(const juce::Image &img, juce::Rectangle<int> box, juce::Colour background, int tolerance = 60);

}  // namespace kiv::test
