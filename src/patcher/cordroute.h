// Geometry and look of patch cords: where a cord starts and ends, the
// intermediate points that the user drags or that the routing places, the
// drawing path with its curves and rounded corners, the painters chosen by
// connection type, and the hit test. The cord class (patchline.cpp) calls the
// installers and the hooks below; everything runs on the thread that edits or
// paints the patcher.
#pragma once

#include "kiv/atom.h"
#include "patcher/model.h"

namespace kiv {

// Adds the geometry messages (`insertsegment` ... `paint`) and the
// `paintcolor` attribute to the cord class; makes the standard painters.
void patchline_install_geometry(class_record *c);

// The `midpoints` setter: replaces every point, each snapped against the one
// set before it, then updates the straight flags and tells the views.
kiv_err patchline_setmidpoints(jpatchline *l, long ac, atom *av);
// Straight flags after a connection or a new point list (views not told).
void patchline_updatestraight(jpatchline *l);
// Drops the cached path and its outline (the rest of the drawing cache stays).
void patchline_droppath(jpatchline *l);
// Chooses the cord's painter from its connection type (else `defpaintmethod`).
void patchline_choosepainter(jpatchline *l);
// The connection type of the painter chosen for the cord; null for a plain cord.
symbol *patchline_paintertype(const jpatchline *l);

// ---- settings other parts of the program and tests adjust ----

// Milliseconds one `route` search may take before it gives up and `lineup`
// is used instead (1500 unless changed; a negative value fails at once).
long patchline_route_budget();
void patchline_set_route_budget(long ms);

// The curved-cords setting: the preference `patchline_curved` when it is
// declared, else on. A test may force it (0 or 1); -1 reads the preference again.
long patchline_curved();
void patchline_set_curved_override(long v);

// Where a painter reads a default colour of the patcher by name (the object
// defaults, when installed); the default reads the patcher's attribute of
// that name. Answers 0 and fills out when a colour was found.
using patchline_defaultcolor_fn = long (*)(jpatcher *p, symbol *name, jrgba *out);
void patchline_set_defaultcolor_hook(patchline_defaultcolor_fn fn);

// What the curved-cords animation and a cord's own end animation feed into the
// path builder. The default reports no animation (phase 1).
struct patchline_animation_state {
    double phase = 1.0;       // wiggle phase: 1 when still
    double endfactor = 1.0;   // how far a moving end has come (0 to 1)
    bool animating = false;   // the path is drawn curved and rebuilt on every paint
    bool moves_start = false; // the end animation moves the start point
    bool moves_end = false;   // the end animation moves the end point
    double fromx = 0, fromy = 0;  // where the moving end started
};
using patchline_animation_fn = void (*)(jpatchline *l, patchline_animation_state *state);
void patchline_set_animation_hook(patchline_animation_fn fn);
// Whether the hook reports the cord animating now.
bool patchline_animating(jpatchline *l);
// The curvature a path of the cord is laid out with: 0.3, less for a cord
// without points whose ends lie far apart and nearly level.
double patchline_curvature(jpatchline *l);

}  // namespace kiv
