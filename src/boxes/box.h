// The box layer's own declarations: the symbols it keeps, the rectangle
// setter and the other steps that the box attributes, box creation and the
// box services share, and the stacking-order operations.
#pragma once

#include <string>

#include "kiv/jbox.h"
#include "kiv/types.h"
#include "patcher/model.h"

namespace kiv {

// Symbols of the box code, interned by the first jbox_initclass (and by
// box_symbols_init, which the box functions call before reading them).
struct BoxSymbols {
    // kept by the class set-up
    symbol *ready, *save_frozen_text, *bold_italic, *prevfocus, *nextfocus, *saved_attribute_attributes,
        *object_clone, *valueof, *attr_attr_save, *connectionaccept, *autofrozen, *textjustification, *stylealias,
        *isediting, *boxtextmeasurements, *noautolockunselected, *operateselected, *mt_mousedown, *legacydefaults,
        *jspainterfile, *helpdisplayname;
    // used by the box code
    symbol *hash_b, *hash_p, *empty, *box, *nobox, *newobj, *message, *comment, *bpatcher, *inlet, *outlet,
        *jpatcher, *jbogus, *textfield, *text, *kivclass, *replaced_args, *frozen, *freezevalue, *frozen_text,
        *instance_attributes, *instanceattr, *frozen_box_attributes, *frozen_pendingattrs, *boxtextinfo, *rect,
        *orderbefore, *orderfront, *fixwidth, *linecount, *presentation_linecount, *boxalpha, *hinttrack,
        *attr_modified, *getname, *paint, *min, *max, *oksize, *measuretext, *fontfixwidth, *fontchanged,
        *hittest, *mousedown, *imbed, *viewvisibility, *viewvisibilitychanged, *locked_bgcolor, *bgmode, *border,
        *enablehscroll, *enablevscroll, *textcolor, *freecontainedview, *rebuildcontainedview, *style,
        *parentstyle, *save, *defaultname, *default_, *g_kiv_newest_box, *realclass, *jsave, *imprint,
        *arguments, *bogus, *dontsave, *unlockedinteraction, *autolockunselected, *zoomfactor, *locked,
        *presentation, *legacydefault, *legacyexception, *annotation, *opaque, *useimagebuffer, *ignoreclick,
        *background, *hidden, *color, *zorder, *inletoutlet, *candisplayview, *justification, *gettextptr,
        *fontname, *fontsize, *fontface, *prototype, *attributes, *ready_attr, *selectedboxes, *isselected,
        *redraw, *redrawcontents, *filename, *jspainter, *resetbox;
};
const BoxSymbols &bsym();
void box_symbols_init();

// ---- the patcher a box lives in -------------------------------------------------------
// The box's patcher when it is a live patcher, else null.
jpatcher *box_patcher(const jbox *b);
// Tells the box's patcher a box notification (nothing without a patcher).
void box_tell(jbox *b, symbol *msg);
// Whether the patcher a repaint of b would go to has a visible view (the
// outermost patcher above embedded patcher boxes), posting the two oddities.
bool box_patcher_visible(const jbox *b);

// ---- rectangles ----------------------------------------------------------------------
// The one entry by which either rectangle changes (kind `patching_rect` or
// `presentation_rect`; any other kind does nothing).
void box_setrect(jbox *b, symbol *kind, rect r);
// The partial rectangle rule: count numbers (at most four) over the stored rectangle of the kind.
void box_setrect_partial(jbox *b, symbol *kind, long count, const atom *argv);
// The stored rectangle of a kind (the field, never the presentation substitute); null for another kind.
rect *box_rect_field(jbox *b, symbol *kind);

// ---- inlets and outlets --------------------------------------------------------------
// Takes the inlet and outlet lists again from the box's object.
void box_iolet_sync(jbox *b);
// Where a proxy inlet's hot spot lies within its box: the x of its inlet
// rectangle, truncated. 0 for what is no inlet of a box.
long box_inlet_hotspot(jbox *b, void *inlet);
// The minimum width for the box's inlets and outlets; 0 without a patcher.
double box_iolet_minwidth(jbox *b);
// Taking the newest object: the object box's step once it has made its object.
void box_take_newest(jbox *b);
// The kernel's hook for the "#P" and "#B" of an object without a store: a box
// made in a patcher implies both (its patcher, and itself), so it takes a
// store only when something else is kept in it. Installed by jbox_initclass.
bool box_implied_slots(void *x, void **patcher, void **box);
// Recomputes the outlet number of a cord after its source's outlets moved.
void box_update_outletnum(jpatchline *line);
// The cord-end test: the cord starts at b with outlet n (isoutlet) or ends at b with inlet n.
bool box_cord_end(jpatchline *line, jbox *b, long n, long isoutlet);
// How many of the box's corners (0 to 4) lie above the line through (x1, y1) and (x2, y2).
long box_line_side_count(jbox *b, symbol *kind, double x1, double y1, double x2, double y2);

// ---- stacking order (each answers 0, or -1 when the box is not in its patcher's list) ----
long box_sendtoback(jbox *b);
long box_bringtofront(jbox *b);
long box_sendbackward(jbox *b);
long box_bringforward(jbox *b);
long box_orderbefore(jbox *b, jbox *other);
long box_orderafter(jbox *b, jbox *other);
long box_orderdecrement(jbox *b);
long box_orderincrement(jbox *b);
long box_canmoveforward(jbox *b);
long box_canmovebackward(jbox *b);
// The number of background boxes of a patcher (its `bgcount`).
long patcher_bgcount(jpatcher *p);

// ---- the 16 box colours --------------------------------------------------------------
extern const jrgba box_colors[16];

// ---- text and fonts ---------------------------------------------------------------------
// The justification update (also used by jbox_new).
void box_justification_update(jbox *b, long j);

// Drops the box's frozen (unsubstituted) text and frees the string holding it.
void box_clear_frozen_text(jbox *b);

// A box of a class that sets up its text field here (an object box) and is
// made while its patcher shows no view keeps its text as atoms only: its text
// field is made on the first need, from those atoms, set up as it would have
// been when the box was made. A big patcher loaded hidden thus keeps no field
// per box.
void box_textfield_setup_register(class_record *c, void (*setup)(jbox *b));
// The box's text field, made now when it waits for its first need; null for a
// box without one (or when it cannot be made).
void *box_textfield(jbox *b);
// Whether the box has a text field or makes one on its first need.
bool box_has_textfield(const jbox *b);
// The text the box's text field holds (or would hold once made), read
// without making a field: empty for a box without one.
std::string box_fieldtext(jbox *b);

// What decides whether an attribute of a box is at its default that depends
// on the attribute alone (its attribute object and that object's own
// attributes), so that a writer of many boxes of one class asks it once.
struct BoxAttrDefaultFacts {
    void *attr = nullptr;
    bool styleable = false;          // takes part in styles (and is no style name itself)
    symbol *stylealias = nullptr;    // its `stylealias`, or null
    bool defaultname = false;        // has a `defaultname`
    bool has_default = false;        // has a `default`
};
BoxAttrDefaultFacts box_attr_default_facts(void *obj, symbol *name, void *attr);
// jbox_isdefaultattribute with the facts of the attribute given.
long box_attr_isdefault(void *obj, symbol *name, const BoxAttrDefaultFacts &facts);

// The box method `appendtodictionary`: writes the box dictionary.
void *box_appendtodictionary_method(jbox *b, struct dictionary *d);
// For tests: every box written with the full walk of its attributes, as
// outside a save, instead of what a save learns once per class.
void box_write_full_walk(bool on);
// Installs the routine that makes sure the box-view class exists (run once,
// by the first jbox_initclass).
void box_set_boxview_classinit(void (*fn)());

// An attribute's attribute read as a number: the first atom of its value
// (of any length), 0 when the attribute or its attribute is absent.
long attr_attr_long(void *x, symbol *name, symbol *attrname);

// How many boxes are alive (the debug value `jbox_instances`).
long box_instances();

// The text methods of a text box class (`reline`, `settext`, `measuretext`).
void boxtext_addmethods(class_record *c);
// `bfixwidth`: the text form (fit to the text) or the plain form (the prototype's size).
void boxtext_addfixwidth(class_record *c, bool text);

}  // namespace kiv
