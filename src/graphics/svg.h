// The records behind the SVG API of kiv/jsvg.h, and the calls the runtime's
// own components use: a picture's drawable, recolouring a drawable in place,
// dropping one cached picture, and the cache's teardown.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

#include "graphics/graphics.h"
#include "kiv/jsvg.h"

struct t_jsvg {
    std::unique_ptr<juce::Drawable> drawable;  // may be null: the importer made nothing
};

struct t_jsvg_remap {
    juce::Drawable *drawing = nullptr;    // borrowed from the picture it was made for
    std::map<uint32_t, uint32_t> colours;  // packed source -> packed target (8 bits a component)
    // packed source -> a fill laid over the bounds of each shape that has it
    // (a key is in one of the two tables: storing in one takes it out of the other)
    std::map<uint32_t, fillspec> fills;
    bool single = false;
    uint32_t single_colour = 0;
};

namespace kiv {
// The UI library's fill of a fill description over an area: a gradient runs
// from color1 at pt1 to color2 at pt2 (unit coordinates of the area; a
// proportion other than 0.5 moves the blend's midpoint there), a solid fill
// is its colour. (Defined with the other fill routines.)
juce::FillType fillspec_filltype(const fillspec &f, juce::Rectangle<float> area);
}  // namespace kiv

namespace kiv::svg {

// The largest SVG text or file read (bytes); longer ones give no picture.
constexpr size_t kMaxSvgBytes = 16u << 20;

// Recolours every shape below the drawable in place (fills, then strokes).
void remap_drawable(const t_jsvg_remap &remap, juce::Drawable &drawable);
// Stores a packed source -> packed target pair.
void remap_storecolor(t_jsvg_remap &remap, uint32_t src, uint32_t dst);
// Stores a packed source -> fill pair: a shape of that solid colour takes the
// fill spread over its own bounds (a gradient's points are unit coordinates of them).
void remap_storefill(t_jsvg_remap &remap, uint32_t src, const fillspec &fill);
// Forgets one cached picture (destroying it), so the next load reads the file.
void cache_drop(symbol *name);
// Destroys every cached picture and the cache (shutdown and tests).
void cache_teardown();
void teardown_task(void *);  // the quit task that runs it
// How many SVG files were read and parsed so far (tests, benchmarks).
long file_reads();

// The resource section of a plug-in module holding the SVG text "name".
std::string resource_section(const char *name);

}  // namespace kiv::svg
