// Test box classes for canvas painting and box interaction: "pbox" boxes
// (namespace "box") that fill their rectangle with their `bgcolor` when they
// paint, record the messages their components send them, and come in kinds
// chosen by the box's `kind` entry in the patcher file:
//   0  no inlets, no outlets, no frame
//   1  one inlet (the object) and one outlet, framed; `assist` and `inletinfo`
//   2  as 1, drawing its iolets in a locked view too (draw-inlets-when-locked)
//   3  as 1 with `mousedragdelta` on
//   4  as 1 and touch-aware (class flag 0x40)
//   5  as 1 with `mousedoubleclick`, `mousewheel`, `mousewheeldirect` and
//      `wantsunlockedinteraction` (its answer set by the test)
// plus a `keyfilter` whose answer and character the test sets.
#pragma once

#include <string>
#include <vector>

#include "viewfixture.h"

namespace kiv::test {

struct PboxNote {
    std::string msg;
    double x = 0, y = 0;
    long mods = 0;
};
std::vector<PboxNote> &pbox_notes();
long &pbox_paints();
// What `keyfilter` answers and the character it sets (-1 keeps it).
long &pbox_keyfilter_answer();
long &pbox_keyfilter_char();
// What a kind-5 box answers to `wantsunlockedinteraction`.
long &pbox_wants_answer();

void pbox_start();
// A "pbox" entry of a patcher file of the given kind.
std::string pbox_json(const char *id, int kind, double x, double y, double w = 40, double h = 20,
                      const std::string &extra = "");
// Defines the theme colours the box painting reads.
void pbox_define_theme();

}  // namespace kiv::test
