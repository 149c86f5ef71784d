// For the inspector tests: box classes whose attributes carry the attributes
// of attributes the inspector reads (label, style, category, order, basic,
// enumvals, ...), a stand-in for the inspector's owning controller, and a
// maker of inspector boxes over given objects.
#pragma once

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/inspector.h"

struct jpatcher;

namespace kiv::test {

// Registers "insptest" and "insptest2" (namespace "box") once. "insptest"
// declares: size (long, label "Size", category "Look", order 2), gain
// (float64, label "Gain"), mode (long, style "enum", enumvals "a b c"), pick
// (long, style "enumindex", 3 items), _private (long, label "Private"), and
// the style cases fileclear, file, patch, app, big, bigstr, scan, face (font
// with nofontpanel and clearitem), flag (onoff), plain (float64, no style),
// whole (long, no style), ro (read-only long). "insptest2" declares size,
// gain and other (long, label "Other"). Both declare shared (long, no label
// or category) and an invisible droprole "box", and take inlet 0. When the
// program has no "message" box class, a stand-in with one outlet and a
// `text` attribute is registered.
void inspector_doubles_start();

// The controller stand-in: it answers "getcommontabname" with `common`,
// "viewnameforindex" with `category` and "getfontview" by recording the call.
struct controller_double {
    object_header header;
    symbol *common;
    symbol *category;
    long fontviews;
};
controller_double *controller_double_new();

// An inspector box in patcher p over the objects, with optional attributes (name, value).
void *inspector_make(jpatcher *p, const std::vector<void *> &objects, bool boxtarget = false,
                     double width = 420, double height = 300);

// The rows of the inspector's current view, in section order: "<label>" each.
std::vector<std::string> inspector_shownrows(void *insp);
// A cell's text.
std::string inspector_celltext(void *insp, const char *column, void *row);

}  // namespace kiv::test
