// The calendar popup over a patcher view: a little locked patcher with the
// "Grid View" / "Stream View" tabs, the month grid and the activity stream,
// shown in a popup holder at the view's right edge. The window is the grid's
// model: it answers day states, builds a day's menu and opens the chosen record.
#pragma once

#include "kiv/types.h"

namespace kiv::snapshots {

// Registers `calendarwindow` (and the store's classes through calendar_init).
void calendarwindow_initclass();
void saveastemplatewindow_initclass();
// Opens the view's window (1) or closes the open one (0).
long calendarwindow_toggle(void *view);
long calendarwindow_isopen(void *view);
// The open window of a view, and its parts (null when none).
void *calendarwindow_of(void *view);
void *calendarwindow_grid(void *window);
void *calendarwindow_stream(void *window);
void *calendarwindow_popuppatcher(void *window);
void *calendarwindow_holder(void *window);
// The click screen of a tab (the grid's or the stream's).
void *calendarwindow_tab(void *window, bool stream);
// The shared mode: the stream (true) or the grid.
bool calendar_streammode();
void calendar_setstreammode(bool on);
// A template name is saved only when it is a leaf name.
bool saveastemplate_validname(const char *name);

// Class slots (registration of the patcher interface classes).
void calendar_classes_install();

}  // namespace kiv::snapshots
