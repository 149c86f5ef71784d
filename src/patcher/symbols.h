// The patcher subsystem's start-up: the table of symbols its accessors,
// notifications and messages use all the time (interned once, so no hot path
// interns a name), and the registration of the patcher model's and the
// runtime's interface classes in their fixed order.
#pragma once

#include "kiv/types.h"

namespace kiv {

// The symbols of the table by name. A name that the table lists more than
// once has one field here (interning it again gives the same symbol). Every
// field is null until patcher_symbols_init has run, so an accessor called
// before start-up fails instead of interning.
struct PatcherSymbols {
    symbol *object, *patcher, *jpatcher, *jpatchline, *patcherview, *juiobject, *patchernotify, *boxnotify;
    symbol *linenotify, *user, *rect, *free, *imbed, *unimbed, *snaptogrid, *invis;
    symbol *toolbarvisible, *newobject, *redraw, *redrawcontents, *textchanged, *grabfocus, *bfixwidth, *inletoutlet;
    symbol *freecontainedview, *rebuildcontainedview, *viewvisibility, *viewvisibilitychanged, *linechanged, *box, *count, *locked;
    symbol *firstobject, *lastobject, *firstline, *firstview, *title, *name, *filepath, *savefilepath;
    symbol *filename, *dirty, *bglocked, *bghidden, *fghidden, *showcaption, *hidecaption, *font;
    symbol *bgcolor, *locked_bgcolor, *editing_bgcolor, *gridsize, *controller, *kivclass, *parentclass, *parentpatcher;
    symbol *toppatcher, *scrolloffset, *scrollorigin, *wind, *noedit, *collective, *cansave, *newdefault;
    symbol *connect, *hiddenconnect, *disconnect, *apply, *applydeep, *applyif, *applydeepif, *remove;
    symbol *getnamed, *getlogical, *bringtofront, *sendtoback, *unlockedinteraction, *presentation_rect, *patching_rect, *position;
    symbol *presentation_position, *patching_position, *size, *presentation_size, *patching_size, *hint, *fontname, *fontsize;
    symbol *fontface, *textcolor, *hidden, *nextobject, *prevobject, *varname, *id, *canhilite;
    symbol *zorder, *color, *background, *ignoreclick, *hide, *show, *move, *offset;
    symbol *respondtoclick, *hash_pd, *appversion, *major, *minor, *revision, *architecture, *x86;
    symbol *x64, *modernui, *drawfirstin, *outline, *growy, *growboth, *nogrow, *drawinlast;
    symbol *transparent, *mousedragdelta, *textfield, *opaque, *useimagebuffer, *message, *help, *subpatcher;
    symbol *understands, *startpoint, *endpoint, *pending, *nummidpoints, *midpoints, *box1, *outletnum;
    symbol *box2, *inletnum, *boundingbox, *straightthresh, *straightstart, *straightend, *nextline, *visible;
    symbol *presentation, *zoomfactor, *nextview, *jgraphics, *topview, *insertsegment, *removesegment, *setmidpoint;
    symbol *completeconnection, *focusgained, *focuslost, *key, *keyfilter, *mouseenter, *mousemove, *mousedown;
    symbol *mousedrag, *mouseup, *mousedoubleclick, *mousewheel, *mouseleave, *dropfiles, *moved, *resized;
    symbol *vis, *bcut, *bcopy, *bpaste, *bpastepic, *bclear, *bundo, *bredo;
    symbol *owner, *textmargins, *editonclick, *selectallonedit, *noactivate, *readonly, *wordwrap, *useellipsis;
    symbol *autoscroll, *wantsreturn, *wantstab, *underline, *autofixwidth, *emptytext, *justification, *red;
    symbol *green, *blue, *alpha, *rgba, *set, *defaultname, *varname_set, *varname_unset;
};
// The table, filled once at start-up and read without locking afterwards.
extern PatcherSymbols g_psym;
inline const PatcherSymbols &psym() { return g_psym; }

// The table in its order: patcher_symbol_count names, each interned in turn.
constexpr long patcher_symbol_count = 213;
const char *const *patcher_symbol_names();
// The symbol interned for each entry of the list (null before start-up).
symbol *const *patcher_symbol_table();

// ---- class start-up ------------------------------------------------------------------
// One slot per class-definition routine, in the order patcher_classes_init
// runs them. The subsystem that builds a class installs its routine under the
// slot's name before start-up; a slot left empty is skipped and traced as
// "(empty)".
struct PatcherClassSlot {
    const char *name;
    void (*init)();
};
// The slots in their order; *count is their number.
PatcherClassSlot *patcher_class_slots(long *count);
// Installs fn in the slot of that name; false when there is none.
bool patcher_class_slot_install(const char *name, void (*fn)());
// What the last run of patcher_classes_init did, one line per slot.
const char *const *patcher_classes_trace(long *count);

// Installs the patcher and box subsystems' entries in the service registry
// and the kernel's and data layer's seams (called by patcher_classes_init).
void patcher_seams_install();

}  // namespace kiv

extern "C" {
// Interns the table (called first by patcher_classes_init; again: the same symbols).
KIV_API void patcher_symbols_init(void);
// Runs once: the symbol table, the seams, then every class slot in order.
// Later calls return at once.
KIV_API void patcher_classes_init(void);
}
