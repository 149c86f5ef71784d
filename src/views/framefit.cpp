// Window fitting. See framefit.h.
#include "views/framefit.h"

#include <algorithm>

namespace kiv::views {

namespace {
// Converts between window and content rectangles and plans how a window fits around its content.
// The two conversions add or remove the same chrome, counting divider and drawer on the right only
// while the drawer is open. planFit builds on them: it settles whether the window can grow, clamps
// the target to the area, then fills in either a window move or a content change.
int extra_right(const FrameChrome &c) { return c.right + (c.drawerOpen ? c.dividerWidth + c.drawerWidth : 0); }
}  // namespace

juce::Rectangle<int> contentBoundsForWindow(juce::Rectangle<int> w, const FrameChrome &c) {
    int x = w.getX() + c.left, y = w.getY() + c.top;
    int width = std::max(0, w.getWidth() - c.left - extra_right(c));
    int height = std::max(0, w.getHeight() - c.top - c.bottom);
    return {x, y, width, height};
}

// Inverse of contentBoundsForWindow as long as neither clamps a size to zero.
juce::Rectangle<int> windowBoundsForContent(juce::Rectangle<int> content, const FrameChrome &c) {
    int width = std::max(0, content.getWidth() + c.left + extra_right(c));
    int height = std::max(0, content.getHeight() + c.top + c.bottom);
    return {content.getX() - c.left, content.getY() - c.top, width, height};
}

FitPlan planFit(const FitRequest &r) {
    FitPlan plan;
    FrameChrome chrome = r.chrome;
    const bool opening = r.drawerExpanding && chrome.drawerOpen;
    plan.drawerWidth = chrome.drawerWidth;
    // The drawer grows the window only towards the monitor's right edge.
    int usableWidth = r.area.getWidth();
    if (r.drawerExpanding) usableWidth = r.area.getRight() - r.frameScreen.getX();
    // Opening the drawer tries the window again; closing keeps what the opening found.
    plan.windowCannotGrow = r.cannotGrowBefore && !opening;
    if (r.fullScreen) {
        plan.windowCannotGrow = true;
    } else if (opening) {
        // With the area's right edge at 1920 and a frame at x 1000, 600 wide, room is 310: a saved
        // width of 400 shrinks to 310, while room below 280 leaves the window as it is.
        int room = r.area.getRight() - r.frameScreen.getX() - r.frameScreen.getWidth() - 10;
        if (room < r.savedDrawerWidth) {
            if (room >= 280)
                plan.drawerWidth = chrome.drawerWidth = room;
            else
                plan.windowCannotGrow = true;
        }
    }
    juce::Rectangle<int> content = r.contentScreen;
    if (plan.windowCannotGrow && chrome.drawerOpen) chrome.drawerWidth = 0;
    juce::Rectangle<int> target = windowBoundsForContent(content, chrome);
    if (target.getWidth() > usableWidth) {
        target.setWidth(usableWidth);
        if (r.drawerExpanding) plan.windowCannotGrow = true;
    }
    target.setHeight(std::min(target.getHeight(), r.area.getHeight()));
    int dx = 0, dy = 0;
    if (target.getRight() > r.area.getRight()) dx = r.area.getRight() - target.getRight();
    // Tested after the right edge and replaces that shift, so the left edge wins when both can't
    // fit.
    if (target.getX() + dx < r.area.getX()) dx = r.area.getX() - target.getX();
    if (target.getBottom() > r.area.getBottom()) dy = r.area.getBottom() - target.getBottom();
    if (target.getY() + dy < r.area.getY()) dy = r.area.getY() - target.getY();
    target.translate(dx, dy);
    // The same shift keeps the content's offset inside the window.
    content.translate(dx, dy);
    if (!plan.windowCannotGrow) {
        plan.moveWindow = true;
        plan.windowTarget = target;
        plan.contentScreen = content;
    } else if (!r.fullScreen || r.drawerExpanding) {
        // The window stays; the content makes room for the drawer or takes it back.
        plan.moveContent = true;
        if (opening)
            plan.contentWidthChange = -r.savedDrawerWidth;
        else if (r.drawerExpanding)
            plan.contentWidthChange = r.chrome.dividerWidth + r.savedDrawerWidth;
        // Undoes any narrowing to the room beside the window, since the drawer now takes its space
        // from the content.
        if (opening) plan.drawerWidth = r.savedDrawerWidth;
    }
    return plan;
}

}  // namespace kiv::views
