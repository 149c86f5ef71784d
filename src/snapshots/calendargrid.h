// The `calendargrid` box (see calendargrid.cpp): cells 0-41 of a month, the
// arrows' places at the last paint, and the shown month.
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"

namespace kiv::snapshots {

struct calendargrid_cell {
    long day = 0;
    long state = 0;      // 0 nothing, 1 activity, 2 a completed lesson (0 outside the shown month)
    bool today = false;
    bool inmonth = false;
};

void calendargrid_initclass();
// A theme colour by name, or the shipped theme's value when no theme has it.
jrgba calendar_themecolour(const char *name);
calendargrid_cell calendargrid_cellinfo(void *grid, long cell);
void calendargrid_setmonth(void *grid, long year, long month);
void calendargrid_getmonth(void *grid, long *year, long *month);
// The first day of the week, 1 = Sunday ... 7 = Saturday (2 = Monday moves day 1 one cell left).
void calendargrid_setfirstweekday(void *grid, long day);
// Tests: new grids take this first weekday instead of the locale's (0: the locale's).
void calendargrid_overridefirstweekday(long day);
void calendargrid_arrows(void *grid, rect *prev, rect *next, bool *canprev, bool *cannext);
long calendargrid_selectedcell(void *grid);

}  // namespace kiv::snapshots
