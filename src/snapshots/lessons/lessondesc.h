// The lesson step popup (`lessondesc`) and its title bar box (`lessondescui`).
#pragma once

#include "kiv/kiv.h"

namespace kiv::lessons {

// Registers both classes (once).
void lessondesc_registerclasses();
// A popup for the owner view (the lesson patcher's first view) and the lesson
// window: step -1 introduces, 1000 ends the lesson, others explain the step text.
void *lessondesc_new(void *ownerview, void *window, long step, const char *text, long anchor);
long lessondesc_step(void *popup);
void *lessondesc_patcher(void *popup);
// The popup's size for a step and its text.
void lessondesc_size(long step, const char *text, double *width, double *height);
// A step popup's height from the height of "foo" and the text's line count.
double lessondesc_stepheight(double foo, long lines);
// A dragged popup at (x, y) of that width sets the place of the later ones.
void lessondesc_dragged(void *ownerview, double x, double y, double width);
void lessondesc_offset(double *x, double *y);

}  // namespace kiv::lessons
