// Theme colours for the runtime's own components: the exported API of
// kiv/themes.h, colours as JUCE colours, change listeners for C++ code, the
// list of installed themes and the hand-over of a theme's style defaults.
// Main thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/themes.h"

namespace kiv::themes {

// The on colour of a theme colour packed (alpha in the top byte; red, green,
// blue times 255 truncated, low eight bits; alpha 0 at or below 0, 255 at or
// above 1, else times 255.996 truncated). Transparent black (0) when no colour
// has that name.
uint32_t argb(symbol *name);
uint32_t argb(const char *name);
juce::Colour colour(const char *name);
// The same packing of four components: the one theme-colour packing, used by
// the drawing code's jcolor_getargb too.
uint32_t pack(const double *rgba);

// C++ listeners of the colour-changed notification: called with the colour's
// name after every change (one call per colour of a loaded file). A listener
// id removes it again.
using Listener = std::function<void(symbol *name)>;
int add_listener(Listener fn);
void remove_listener(int id);

// One installed theme: its name (file name without the last suffix), the
// "themes" folder it was found in and its file name.
struct ThemeEntry {
    symbol *name;
    short path;
    symbol *file;
};
const std::vector<ThemeEntry> &theme_list();
// Lists the ".kivtheme" files of folder's "themes" sub-folder into the list.
void collect_themes(short folder);

// The style system's side of theme files: applying a theme's "styledefaults"
// dictionary and filling one with the global style's colour attributes. The
// defaults keep the dictionary they were given (so a written theme carries
// what was read) until the style system installs its own.
struct StyleSeams {
    void (*apply)(struct dictionary *styledefaults);
    void (*fill)(struct dictionary *out);
};
StyleSeams &style_seams();

// True for a plain file name (no folder separator, not "." or "..", not empty).
bool leaf_name_ok(const char *name);

// Tests: frees every colour and theme entry and the kept style defaults (the
// style seams stay as installed); the table itself is kept.
void reset_for_tests();

}  // namespace kiv::themes
