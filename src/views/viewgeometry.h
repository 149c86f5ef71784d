// View rectangles beyond the canvas's own: the rectangle a patcher stores for
// its window, zooming to show a canvas area, and the open drawer's width.
#pragma once

#include "kiv/jgraphics.h"
#include "views/patcherview.h"

namespace kiv::views {

// The rectangle to store as the patcher's `defrect`: the stored one while the
// view's window is full screen (a full-screen window is not the size the user
// gave it), else the view's own.
bool view_save_rect(t_patcherview *x, rect *r);

// Zooms and scrolls so that the canvas area fills the viewport: the zoom fits
// the area, less the room of scroll bars that would have to appear, but never
// drops below 1 when the area alone would have zoomed in.
void view_set_visible_canvas_rect(t_patcherview *x, double cx, double cy, double cw, double ch);

}  // namespace kiv::views
