// The lesson window: the drawer panel that runs an open lesson (its heading,
// movie or web page, step line and comment, the play, replay, previous and
// next buttons, the scrubber and the time), and the `scrubber` box.
#pragma once

#include <string>

#include "kiv/kiv.h"

namespace kiv::lessons {

struct t_lesson;

// Registers `lessonwindow` and `scrubber` (once) and fills the lessons' hooks
// for the window made beside an opened lesson.
void lessonwindow_registerclasses();
void *lessonwindow_new(t_lesson *lesson, void *ownerview);

// "mm:ss / mm:ss" of a position and a duration in ms.
std::string lessonwindow_timetext(double position, double duration);
// The file URL of a step page's absolute name (slash style), every byte of
// the name that could be read as part of a URL escaped.
std::string lesson_file_url(const char *name);

// The medium's place for a view of width W and height H and a medium of mw x
// mh (a size of 0 lays out as 640 x 800): its width f and height e.
void lessonwindow_mediumsize(double W, double H, double mw, double mh, bool movie, double *f, double *e);

// For tests: the window's state and its boxes.
struct LessonWindowState {
    long step;
    char intro, playing, completed;
    double position, duration;
};
LessonWindowState lessonwindow_state(void *window);
void *lessonwindow_box(void *window, const char *which);
void *lessonwindow_view(void *window);
void *lessonwindow_popup(void *window);
// Runs one poll of the movie now (the 100 ms task).
void lessonwindow_poll(void *window);

}  // namespace kiv::lessons
