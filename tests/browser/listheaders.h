// Reads the drawn look of a header row of the browser's sectioned lists: a
// shaded background with a grey line along its top and, when asked, its
// bottom (the application look-and-feel's section-header row).
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/themes.h"
#include "support/ui/drawntext.h"

namespace kiv::test {

// The shipped theme's colours of the header rows' triangle and text.
inline void define_header_colours() {
    for (const char *json : {R"({"id":"toolbar_enabled_off","oncolor":[0.2,0.2,0.2,1.0]})",
                             R"({"id":"toolbar_disabled_active","oncolor":[0.604,0.604,0.604,1.0]})"})
        if (dictionary *d = dictionary_fromjsonstring(json)) {
            jcolor_fromdictionary(d);
            object_free(d);
        }
}

// Checks row `row` of the list as drawn: the line colour along its top (and
// bottom when `bottomLine`), a bluish shade that darkens downwards between.
// Sampled at x 20, clear of the triangle and the text.
inline void expect_shaded_header(juce::ListBox &list, int row, bool bottomLine) {
    const juce::Image drawn = snapshot(list);
    const juce::Rectangle<int> r = list.getRowPosition(row, true);
    ASSERT_GE(r.getHeight(), 6);
    const int x = 20;
    const juce::Colour line(0xff999999);
    EXPECT_EQ(drawn.getPixelAt(x, r.getY()), line) << "row " << row << ": the top line";
    const juce::Colour top = drawn.getPixelAt(x, r.getY() + 2), low = drawn.getPixelAt(x, r.getBottom() - 3);
    EXPECT_GT(top.getBlue(), top.getRed()) << "row " << row << ": bluish " << top.toString();
    EXPECT_GT(top.getBrightness(), low.getBrightness()) << "row " << row << ": darker downwards";
    EXPECT_NE(top, juce::Colour(0xffd3d3d3)) << "row " << row << ": not flat grey";
    const juce::Colour last = drawn.getPixelAt(x, r.getBottom() - 1);
    if (bottomLine)
        EXPECT_EQ(last, line) << "row " << row << ": the bottom line";
    else
        EXPECT_NE(last, line) << "row " << row << ": no bottom line";
}

}  // namespace kiv::test
