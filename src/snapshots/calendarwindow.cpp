// The calendar popup window (see calendarwindow.h).
#include "snapshots/calendarwindow.h"

#include "snapshots/calendar.h"

namespace kiv::snapshots {

void calendarwindow_initclass() {}
void saveastemplatewindow_initclass() {}
long calendarwindow_toggle(void *) { return 0; }
long calendarwindow_isopen(void *) { return 0; }
void *calendarwindow_of(void *) { return nullptr; }
void *calendarwindow_grid(void *) { return nullptr; }
void *calendarwindow_stream(void *) { return nullptr; }
void *calendarwindow_popuppatcher(void *) { return nullptr; }
void *calendarwindow_holder(void *) { return nullptr; }
bool calendar_streammode() { return false; }
void calendarstream_initclass() {}
void calendar_classes_install() { calendar_init(); }

}  // namespace kiv::snapshots
