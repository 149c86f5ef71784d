// Doubles of the audio engine library's mixer objects, for the toolbar
// controls that talk to them by class name: the mixer owner (attributes
// "started", "exclusivepatcher", "uniquename"; command "audiopower"),
// "mixer_global", "mixer_gaincontrol" (attribute "gain") and
// "mixer_audiometer" (attribute "peakvalue", set by the test).
//
//   kiv::test::MixerOwner *m = kiv::test::mixer_owner_for(top_patcher);  // stored in its obex
//   m->peaks = {-6, 0};  // every meter answers these
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv::test {

struct MixerOwner {
    object_header header;
    int64_t started;
    int64_t exclusivepatcher;
    symbol *uniquename;
};

// Registers the classes (once).
void mixer_doubles_install();
// A new mixer owner stored in the patcher's obex under "##mixerpatcherowner##".
MixerOwner *mixer_owner_for(void *top);

// What the doubles were told: "audiopower 0", "patcher a b c", "gain 1.0"...
std::vector<std::string> &mixer_calls();
// The peaks, in dB, every audio meter answers (left first); empty: none.
std::vector<double> &mixer_peaks();
// The last gain control made (null when none).
void *mixer_last_gain();

}  // namespace kiv::test
