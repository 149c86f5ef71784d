// A results provider double: answers the results-provider protocol under the
// prefixes "results" and "filtertab" from a table the test fills, and keeps a
// log of every message it gets ("<selector> <args>").
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kiv/jrgba.h"
#include "kiv/types.h"

namespace kiv::test {

struct ResultsDouble {
    object_header header;
    struct State {
        std::vector<std::string> rows;           // one text per row
        std::vector<std::string> log;            // messages heard
        std::set<long> submenus;                 // rows with a submenu
        std::map<long, void *> drags;            // row -> object to drag
        std::vector<std::string> menu;           // context menu items
        std::map<long, std::string> files;       // row -> file name
        std::map<std::string, std::string> paths;  // file entry -> folder (getnthresult)
        std::vector<std::string> results;        // getnthresult file names
        std::vector<std::string> resultfolders;  // getnthresult folders
        jrgba background{1, 1, 1, 1}, selectedbackground{0, 0, 1, 1}, text{0, 0, 0, 1};
        jrgba frame{0, 0, 0, 0};
        double rect[4] = {0, 0, 0, 0};  // the last submenu rectangle
        bool freetext = false;          // ask the list to free the texts
        juce::Image supply;             // the picture answered to supplyimage (none when invalid)
        bool previews = false;          // answer previewcomponent with a new play circle
    } *state;
};

// A provider bound to `name` (when given); freed with object_free.
ResultsDouble *results_double(const char *name = nullptr);
// The patcher view double: a box's `newpatcherview` with it answers the
// component the box hands it (the caller deletes it).
juce::Component *view_component(void *box);
// Log entries whose selector is `selector`.
std::vector<std::string> heard(ResultsDouble *p, const std::string &selector);

}  // namespace kiv::test
