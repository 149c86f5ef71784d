// Probes, watchpoints, the pulsate flag and end animations of cords: the
// `jpatchline` messages that views use while a patcher runs, and the steps
// the cord's own life calls (connecting, freeing).
#pragma once

#include "kiv/types.h"
#include "patcher/model.h"

// A cord's running end animation (a kernel block owned by the cord).
struct jpatchline_animation {
    double progress;
    double amplitude;  // share of the animation spent moving the end
    double from[2];    // where the moving end starts
    char startmoves;
    char endmoves;
    char disappear;    // the cord frees itself at the end
};

namespace kiv {

// One attempt at the object that really produces a cord's data: the object
// to ask, the connection type and the outlet's position among its owner's.
struct CordSource {
    void *object = nullptr;
    symbol *type = nullptr;
    long index = 0;
};
// Attempt number `attempt` (from 0): an ordinary outlet has only attempt 0; a
// subpatcher's outlet takes, at each level down, the inner connection at that
// position or later. False when there is no such attempt.
bool cord_source(jpatchline *l, long attempt, CordSource *out);

// The patcher outlet an `outlet` box feeds; installed by the iolet boxes.
using patchline_iolet_fn = void *(*)(jbox *b);
void patchline_set_outletbox_iolet(patchline_iolet_fn fn);

// Adds the messages and the `channels` attribute to the cord class and
// installs the end animation's path hook.
void patchline_probes_install(class_record *c);
// (Re)installs the end animation's hook into the path builder.
void patchline_probes_hook();
// The setter of the `wiretap_info` attribute.
kiv_err patchline_set_wiretap_info(void *x, void *attr, long ac, atom *av);

// `endprobe` when still owed to the source.
void patchline_endprobe(jpatchline *l);
// The number of channels the cord's source sends (1 when it does not say).
long patchline_channels(jpatchline *l);
// Makes or updates the cord's watchpoint (kept for later on a cord not yet connected).
void patchline_addwiretap(jpatchline *l, long id, long flags);
void patchline_removewiretap(jpatchline *l);
// The curved-cords setting: stored at once; unless the program is starting,
// every cord shown in a window wiggles for 2500 ms (shift), 1000 ms (on) or
// 500 ms (off) while its path is rebuilt curved.
void patchline_set_curved(long value, bool shift);
long patchline_curved_setting();
// The curved-cords animation's progress (1 when idle).
double patchline_curved_progress();
// Defines the preference "patchline_curved" (once the global object exists).
void patchline_curved_define();
// After a cord was completed by hand: with a wiggle time its completed end
// settles from where the loose end was; without, any animation stops.
void patchline_settle(jpatchline *l, long wiggle, bool moved_start, bool moved_end, double fromx, double fromy);
// After the cord connects: the watchpoint it was keeping is made.
void patchline_probes_connected(jpatchline *l);
// Before the cord goes: probes end, the animation stops, the watchpoint goes.
void patchline_probes_free(jpatchline *l);

}  // namespace kiv

extern "C" {
KIV_API void jpatchline_startanimation(void *l, double duration);
KIV_API void jpatchline_stopanimation(void *l);
// The loose end glides back to the attached one, then the cord frees itself.
KIV_API void jpatchline_retract(void *l, double duration);
}
