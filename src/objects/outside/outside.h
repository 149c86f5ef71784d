// Helpers shared by the boxes that stand in for classes normally supplied by
// plug-in libraries (`comment`, `panel`, `umenu`, ...). Each such class is
// registered only when no library registered its name first.
#pragma once

#include <cstddef>
#include <string>

#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jrgba.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

struct class_record;

namespace kiv::outside {

inline symbol *S(const char *s) { return gensym(s); }

// The box's font from its `fontname`, `fontsize` and `fontface` (12 points
// and the default family when they are unset). Destroy it with jfont_destroy.
jfont *box_font(const jbox &box);

// A new box class of `size` bytes made from a box dictionary, or null when a
// class of that name is already registered (a library supplied it).
class_record *box_class(const char *name, method maker, method freer, long size, long jboxflags);
// Adds a four-number colour attribute stored at `offset`, repainting the box
// and saved with it.
void colour_attr(class_record *c, const char *name, long offset);
// Adds a plain attribute (type "long", "char", "float64", "symbol", ...),
// saved with the box unless `save` is false (state the user does not set).
void plain_attr(class_record *c, const char *name, const char *type, long offset, bool save = true);
// Marks an attribute of the class as saved with the box.
void saved_attr(class_record *c, const char *name);
// Adds the `notify` method every box needs.
void add_notify(class_record *c);
// Registers the class as a box class.
void register_box(class_record *c, const char *defaultrect);

// Opens a box made by a box class's constructor: allocates the object,
// fills the box record and answers the box dictionary, or null (nothing made).
void *box_alloc(class_record *c, long argc, atom *argv, long jboxflags, struct dictionary **d);
// Reads the dictionary's attributes and makes the box ready.
void box_finish(void *x, struct dictionary *d);

// Draws `text` in the box's font inside (x, y, w, h) with the justification
// flags of jtextlayout; one line (cut at the width) when `oneline` is set.
void draw_text(struct jgraphics *g, const jbox &box, const char *text, const jrgba &colour, double x, double y,
               double w, double h, long justification, bool oneline);

// Draws a label ending in a small or large triangle (U+25BE, U+25BC, U+25B4,
// U+25B2, the arrow of a menu label) with the triangle as a shape, since the
// interface fonts lack the glyph. The label sits in (x, y, w, h) justified by
// `align` (left, centred or right) on one line from the top; answers false,
// drawing nothing, when the text has no such ending or does not fit.
bool draw_text_with_triangle(struct jgraphics *g, const jbox &box, const char *text, const jrgba &colour, double x,
                             double y, double w, double h, long align);

// The text of an atom list: a single symbol as it is, else the atoms' text.
// Starts a box's paint: the view's graphics context, the box's rectangle in
// that view, and the whole box filled with `background`. Null when the view
// has no context to draw into.
struct jgraphics *paint_begin(jbox *box, void *view, const jrgba &background, rect *r);

std::string atoms_text(long argc, atom *argv);

// Shortens `text` so that it followed by `suffix` fits `width` in `font`;
// the suffix is always kept.
std::string truncate_with_suffix(jfont *font, const char *text, double width, const char *suffix);

}  // namespace kiv::outside

namespace kiv {
// Registers every outside stand-in box whose name is still free.
void outside_boxes_install();
}  // namespace kiv
