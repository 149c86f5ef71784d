// The operator help popup (`helpover`, `helpoverui`): see helpover.cpp.
#pragma once

#include <string>

#include "kiv/kiv.h"

namespace kiv::editor {

// Registers `helpover` (nobox) and `helpoverui` (box). Idempotent.
void helpover_classslot();

// The word an operator stands for in file names: "+" plus, ">=" gte ...;
// any other operator is itself.
const char *zomoperator_filename(symbol *op);
// Opens "<set>-<word>.kivhelp" (collective, project, then search path) with
// the arguments #1 ... #9; the patcher, or null when there is no such file.
void *helpover_openoperatorhelp(symbol *setname, symbol *op);
// The description's text nodes joined as plain text (one blank between nodes,
// white space runs made one blank, double quotes made single, "TEXT_HERE"
// nodes left out); *ok false when it has no text node.
std::string helpover_plaindescription(const char *description, bool *ok);
// Where the popup sits on the canvas: centred under the box, 4 below it.
double helpover_canvasx(double boxx, double boxwidth, double popupwidth);
double helpover_canvasy(double boxy, double boxheight);

// Parts of a popup (tests).
void *helpover_markup(void *helpover);
void *helpover_patcher(void *helpover);
void *helpover_holderview(void *helpover);
void *helpover_button(void *helpover);
symbol *helpover_helpname(void *helpover);

}  // namespace kiv::editor
