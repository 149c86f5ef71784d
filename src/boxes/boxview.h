// Box views: a box that shows a patcher view inside its own rectangle (an
// embedded patcher box, say) keeps a small record, "jboxview", in its
// extension. The record owns one contained, locked view per outer view that
// shows the box, scrolls them by the box's `offset`, adds the eight view
// attributes to the box, swaps the box's size when its view is shown or
// hidden, and moves the contents on a Ctrl+Shift drag.
#pragma once

#include "kiv/types.h"

struct jbox;
struct dictionary;
struct class_record;
struct jrgba;

namespace kiv {

// Registers the record's class and fills the box layer's box-view calls; once.
void boxview_install();
// The box-view methods of a class set up with the box-view flag.
void boxview_addmethods(class_record *c);

// Makes the record when the box's object answers "candisplayview" non-zero: 1
// for a view box, else 0.
long jbox_attachboxview(jbox *b);
// The record's `viewvisibility`; 0 for other boxes.
long jbox_get_viewvisibility(jbox *b);
// The contained view that the box shows in an outer view, or null.
void *jboxview_getview(jbox *b, void *outer);
// The eight view attributes' values into a dictionary (the box writer).
void jboxview_writeattributes(jbox *b, dictionary *d);
// The entries of a box dictionary named after the view attributes, kept until
// the box is ready (jbox_new), and applied then (jbox_ready).
void jboxview_cacheattributes(jbox *b, dictionary *d);
void jboxview_applycached(jbox *b);
// The size swap for the current `viewvisibility` (outer views run it when a
// view box is added and when its visibility changes).
void jboxview_applysize(jbox *b);
// Hit test inside the box's contained view for an outer view, at a point in
// the box's own coordinates: the hit code, or -1 without a contained view.
long jboxview_hittest(jbox *b, void *outer, double x, double y, long *code, void **hit, long *index);
// The background under a patcher shown in a visible box view, by the box's
// `bgmode`: 1 leaves the colour, 2 takes the box's `bgcolor`, any other mode
// makes it transparent. False (colour untouched) when the patcher is shown in
// no visible box view.
bool boxview_background(void *patcher, jrgba *colour);

}  // namespace kiv
