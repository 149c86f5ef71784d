// Calls from the box layer into parts built later (styles, object defaults,
// box views, the help-name table, preferences, debug statistics, the view
// selection). Each starts at a default that answers the provider's failure
// value and posts nothing; the part that provides the behaviour installs its
// own function (tests install doubles and put the defaults back with
// box_seams_reset).
#pragma once

#include "kiv/types.h"

struct jbox;

namespace kiv {

struct BoxSeams {
    // Styles: 1 when the object's value of a styleable attribute is its own
    // (not supplied by a style). Default: 1, so no style supplies a value.
    long (*attr_islocal)(void *obj, symbol *name);
    // Object defaults: 1 when the attribute holds its object-default value. Default: 0.
    long (*defaults_isdefault)(void *obj, symbol *name);
    // Box views: brings the box view's background or scroll bars up to date. Default: nothing.
    void (*boxview_update)(jbox *b, symbol *attrname);
    // Box views: the hit test of the box view a box shows; -1 when it shows none. Default: -1.
    long (*boxview_hittest)(jbox *b, void *view, double x, double y, long *index);
    // Preferences: the patcher preference "prioritizepatchlines". Default: 0.
    long (*prioritizepatchlines)();
    // Views: whether the box is selected in the view. Default: 0.
    long (*view_isboxselected)(void *view, jbox *b);
    // Views: whether the box is a target of the format palette in the view. Default: 0.
    long (*isformattarget)(jbox *b, void *view);
    // Debug statistics: publishes a named value. Default: nothing.
    void (*debug_setvalue)(const char *name, long value);
};
BoxSeams &box_seams();
void box_seams_reset();

}  // namespace kiv
