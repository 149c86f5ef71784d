// The program's own search-path slots. Slots 1 to 4 name the folders the
// program searches by itself (File Preferences shows them read-only); the
// user's slots, from 5 on, are kept in "kivsearchpaths.txt" of the
// preferences folder as the "setsearchpath" messages that make them again.
#pragma once

namespace kiv {

// The slots File Preferences shows read-only.
constexpr long kFixedSearchSlots = 4;

// Fills the fixed slots: the application folder, its resources folder, the
// program's packages folder and the user packages folder, each named whether
// it exists or not, so that none is taken for a free slot.
void searchslots_fill();
// Writes the user's slots (5 and later, free slots left out) to the file.
void searchslots_write();
// Reads the file: each line restores one slot and puts its folder on the
// search path.
void searchslots_read();
// The start-up (second stage, after the full preference read): fills the
// fixed slots, restores the user's and writes them again with every write of
// the preference file (at quit too). Once.
void searchslots_startup();
// Forgets that the start-up ran (tests).
void searchslots_reset_for_tests();

}  // namespace kiv
