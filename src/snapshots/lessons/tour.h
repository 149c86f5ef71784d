// The guided tour: the `tourguide` that walks a tour window through the stops
// of a tour file, the `tourholder` that lays a stop's patcher over the tour
// window with its dimming overlay, and the tour boxes of the stop patchers.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/kiv.h"

namespace juce {
class Component;
}

namespace kiv::lessons {

struct TourStop {
    symbol *id = nullptr;
    symbol *patcher = nullptr;
    int64_t locked = 1;
    int64_t transparent = 1;
    int64_t lockedit = 0;
};

struct t_tourguide {
    object_header header;
    symbol *file;
    std::vector<TourStop> *stops;
    std::vector<std::pair<symbol *, long>> *byid;  // id -> stop index (a later stop of an id wins)
    std::set<symbol *> *allowed;                   // commands of the current stop's masks
    std::set<symbol *> *buttonmessages;            // messages of its "pv_" buttons
    long current, width, height;
    symbol *title;
    int64_t locked;
    void *window;      // the tour window patcher
    void *windowview;  // its first view
    void *stopview;
    void *stoppatcher;
    long offx, offy;
    std::vector<rect> *maskrects;  // holes, in the holder's coordinates
    std::vector<void *> *maskboxes;
    std::vector<void *> *buttons;
    void *holder;
    char closing;
    long direction, previous;
    jrgba overlay, bgcolor;
    std::vector<void *> *listeners;
    std::vector<symbol *> *actions;  // queued button actions
    void *actionqelem;
    void *measureqelem;
};

// Registers `tourguide`, `tourholder` and the tour boxes (once).
void tour_classes_init();
// The component a `tourholder` owns (tests).
juce::Component *tourholder_component(void *holder);
// The guide's stop index (tests).
long tourguide_current(void *guide);

}  // namespace kiv::lessons
