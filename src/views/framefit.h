// Fitting a patcher window around its canvas when the drawer opens or closes
// or a toolbar changes: the window grows or shrinks around a canvas that stays
// put on the screen; when it cannot (full screen, or too little room on the
// monitor) the content makes room instead. These are the frame's decisions,
// kept apart from its components so that they can be checked on their own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::views {

// What surrounds the content inside a window: toolbars and bars on each side,
// and the divider and drawer at the right while the drawer is open.
struct FrameChrome {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool drawerOpen = false;
    int dividerWidth = 3;
    int drawerWidth = 0;
};

// The content area inside a window area, and the window area needed around a
// content area (widths and heights never negative).
juce::Rectangle<int> contentBoundsForWindow(juce::Rectangle<int> window, const FrameChrome &chrome);
juce::Rectangle<int> windowBoundsForContent(juce::Rectangle<int> content, const FrameChrome &chrome);

struct FitRequest {
    juce::Rectangle<int> area;           // the monitor's user area, less the native window borders
    juce::Rectangle<int> frameScreen;    // the frame's screen bounds now
    juce::Rectangle<int> contentScreen;  // the content's screen bounds now
    FrameChrome chrome;                  // as it will be after the change (drawer open or not)
    bool fullScreen = false;
    bool drawerExpanding = false;        // the drawer opened or closed
    int savedDrawerWidth = 0;
    bool cannotGrowBefore = false;       // the last fit could not grow the window (kept until the drawer opens)
};

struct FitPlan {
    bool windowCannotGrow = false;
    int drawerWidth = 0;                  // the drawer's width to use
    bool moveWindow = false;              // animate the window to windowTarget
    juce::Rectangle<int> windowTarget;
    juce::Rectangle<int> contentScreen;   // where the content ends on the screen (window case)
    bool moveContent = false;             // animate the content to contentTarget (its own parent's coordinates)
    int contentWidthChange = 0;           // added to the content's width when the content moves
};

// The drawer opens when chrome.drawerOpen is set, else it closes (when
// drawerExpanding); a toolbar change otherwise.
FitPlan planFit(const FitRequest &r);

}  // namespace kiv::views
