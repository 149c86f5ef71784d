// The patch cord class ("jpatchline") as the rest of the patcher and the box
// code see it: its installer, the cord list helpers used when boxes or
// outlets go away, and the patcher messages that make, find and remove cords.
#pragma once

#include "patcher/model.h"

namespace kiv {

// The class slot "jpatchline": registers the cord class and adds the cord
// messages of the patcher class (connect, disconnect, sendpatchline,
// newpatchline, linefromobjects, freelinesconnectedto).
void patchline_install();

// Frees every cord of p whose source or destination is b (once each). Does
// nothing while p frees its own contents.
void patcher_free_lines_of(jpatcher *p, jbox *b);

// True when the source and the destination of a cord dictionary both name a
// box p has now, found as a cord made from the dictionary finds them.
bool patchline_dict_ends_found(jpatcher *p, dictionary *d);

// The most outlets or inlets a placeholder box grows to for a cord read from
// a file or made by a message: a larger number is refused, so a damaged file
// cannot make it allocate millions of iolets.
constexpr long k_placeholder_iolet_limit = 1024;

}  // namespace kiv
