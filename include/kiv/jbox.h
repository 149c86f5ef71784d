/* The box record: the fields every box of a patcher begins with, interface
   objects and object boxes alike. A box class embeds it as the first member
   of its own instance record (its fields follow), so the layout is part of
   the API. Patchers and patch cords are reached only through functions and
   stay opaque (kiv/jpatcher.h). Also the box API: class set-up, making,
   readiness and release of boxes, and the services a box offers its
   patcher, views and cords. */
#ifndef KIV_JBOX_H
#define KIV_JBOX_H

#include "kiv/types.h"
#include "kiv/jrgba.h"
#include "kiv/jgraphics.h"

KIV_BEGIN_DECLS

struct hashtab;
struct atombuf;
struct dictionary;
struct jpatcher;

/* What boxstate holds. */
enum {
    JBOX_STATE_READY = 0x1,      /* jbox_ready has run */
    JBOX_STATE_DEFERRED = 0x2,   /* made while the patcher had no visible view: layout waits for one */
    JBOX_STATE_VALIDATING = 0x4, /* the rectangles are being validated */
    JBOX_STATE_TEXTFIELD = 0x8   /* the text field is made on its first need (none yet) */
};

/* What redrawstate holds: the repaint a box is waiting for. */
enum {
    JBOX_REDRAW_NONE = 0,
    JBOX_REDRAW_CONTENTS = 1,
    JBOX_REDRAW_ALL = 2
};

/* What few boxes set, in a record of its own made when one of them is first
   set to other than its default (most boxes of a big patcher never get one);
   freed with the box. Read through the box attributes. */
typedef struct jbox_extra {
    jrgba color;                /* the box colour (`color`); default 1, 1, 1, 1 */
    jrgba bgcolor;              /* an object box's background colour (`bgcolor`); default 1, 1, 1, 1 */
    char *hint;                 /* owned kernel block holding the hint text, or null */
    char *annotation;           /* owned kernel block holding the annotation text, or null */
    symbol *prototypename;      /* the prototype the box was made from; null or empty when none */
} jbox_extra;

/* The fields from patcher to dropview are zeroed together when a box is
   made, so their order is fixed. Byte fields hold 0 or 1 unless told. */
typedef struct jbox {
    object_header header;       /* class link, magic; the box's own inlets and outlets */
    struct hashtab *obex;       /* the box's extension store (the class's obex field) */

    /* ---- where it is ---- */
    struct jpatcher *patcher;   /* the patcher that holds the box */
    rect patching_rect;         /* x, y, width, height in the patching view */
    rect presentation_rect;     /* the same in the presentation view */

    /* ---- names and what it holds ---- */
    symbol *varname;            /* scripting name; the empty symbol when unset */
    symbol *id;                 /* "obj-%ld": unique within the patcher */
    void *object;               /* the object behind the box: the box itself for an
                                   interface object, the object made from the text
                                   for an object box (null while there is none) */
    void *textfield;            /* the box's text field, or null (also while it waits to be
                                   made: see JBOX_STATE_TEXTFIELD; jbox_get_textfield makes it) */

    /* ---- font, colour, hint ---- */
    symbol *fontname;
    double fontsize;            /* points */
    jbox_extra *extra;          /* colours, hint, annotation, prototype set; null while all are defaults */
    struct atombuf *textbuf;    /* the box's text as atoms, owned by the box, or null */

    /* ---- marks and flags ---- */
    uint32_t tempmark;          /* temporary marks: one bit per open scope of the patcher */
    char redrawstate;           /* JBOX_REDRAW_* */
    char hidden;                /* hidden in a locked view */
    char canhilite;             /* can take the focus */
    char background;            /* in the background layer of the stacking order */
    char ignoreclick;           /* clicks pass through */
    char placeholder;           /* stands for an object that could not be made */
    char drawfirstin;           /* the object itself is inlet 0 */
    char drawframe;             /* 0: the drawing parameters report no frame */
    char growy;                 /* resize modes */
    char growboth;
    char nogrow;
    char drawinlast;            /* drawing order */
    char paintoverchildren;
    char mousedragdelta;        /* mouse-drag mode */
    char presentation;          /* shown in the presentation view */
    char lockedhilite;          /* highlight drawn in a locked view too */
    char draghover;             /* a drag hovers over the box */
    char drawbglayer;           /* paints a rounded background layer */
    char fontface;              /* 0 regular, 1 bold, 2 italic, 3 bold italic */
    char opaque;                /* painting flags */
    char useimagebuffer;
    char inspectself;           /* the box, not its object, names it in the inspector */
    char editactive;            /* being edited in a view */
    char isnewobj;              /* its dictionary named the class "newobj" */
    char boxstate;              /* JBOX_STATE_* bits */
    char textjustification;     /* 0 left, 1 center, 2 right */
    void *dropview;             /* the view processing a drop onto the box, or null */
} jbox;

/* The size of the box record on x86-64. Every box of a patcher pays it, so a
   test holds the record to it: a field added by mistake shows there. */
enum { JBOX_RECORD_BYTES = 216 };

/* ---- class set-up ----------------------------------------------------------------------- */

/* Flags of jbox_initclass (which attributes and methods the class gets). */
enum {
    JBOX_INIT_NOCLICK = 0x80,          /* `ignoreclick` read-only and on, `annotation` disabled */
    JBOX_INIT_TEXTFIELD = 0x800,       /* the font attributes and the text methods */
    JBOX_INIT_COLOR = 0x2000,          /* the `color` attribute */
    JBOX_INIT_FONTATTR = 0x40000,      /* the font attributes */
    JBOX_INIT_FIXWIDTH = 0x80000,      /* the `bfixwidth` method */
    JBOX_INIT_TEXTJUSTIFICATION = 0x200000, /* the `textjustification` attribute */
    JBOX_INIT_COLORMESSAGE = 0x400000, /* the `color` message */
    JBOX_INIT_BOXVIEW = 0x800000,      /* the box-view methods */
    JBOX_INIT_CLASSFLAG40 = 0x4000000  /* also sets class flag 0x40 */
};

/* Marks the class as an interface class whose instances begin with the box
   record and declares the common box attributes and methods. Call once per
   class, before the class is registered. */
KIV_API void jbox_initclass(class_record *c, long flags);

/* ---- making, readiness, release ------------------------------------------------------------ */

/* The flag word of jbox_new. */
enum {
    JBOX_DRAWFIRSTIN = 0x1,      /* the object itself is inlet 0 */
    JBOX_NODRAWFRAME = 0x2,      /* no frame in the drawing parameters */
    JBOX_DRAWINLAST = 0x4,
    JBOX_NOGROW = 0x10,
    JBOX_GROWY = 0x20,
    JBOX_GROWBOTH = 0x40,
    JBOX_IGNORECLICK = 0x80,
    JBOX_HILITE = 0x100,         /* can take the focus */
    JBOX_BACKGROUND = 0x200,
    JBOX_TEXTFIELD = 0x800,      /* the box gets a text field */
    JBOX_MOUSEDRAGDELTA = 0x1000,
    JBOX_TEXTBUF = 0x4000,       /* the box gets an empty text buffer */
    JBOX_LOCKEDHILITE = 0x8000,
    JBOX_DRAWBGLAYER = 0x10000,
    JBOX_INSPECTSELF = 0x20000
};

/* Fills the box record from the constructor's arguments (the patcher and the
   box dictionary, or the box dictionary alone for a class taking one) and
   puts the box in its patcher. 0; -1 when no patcher is given (then
   "no patcher in box dictionary constructor" is posted, the box is in no
   patcher, and the constructor should free it and make nothing). */
KIV_API kiv_err jbox_new(jbox *b, long flags, long argc, atom *argv);
/* Finishes a box once its constructor has made its inlets, outlets and fields. */
KIV_API void jbox_ready(jbox *b);
/* Undoes jbox_new; called by the class's free function. */
KIV_API void jbox_free(jbox *b);
/* Appends the legacy defaults of the box's class to a box dictionary being
   read from a patcher of the old look. */
KIV_API void jbox_processlegacydefaults(jbox *b, struct dictionary *d, long flags);

/* ---- notification and repaint ---------------------------------------------------------------- */

/* The box's `notify` method; answers 0. */
KIV_API kiv_err jbox_notify(jbox *b, symbol *sendername, symbol *msg, void *sender, void *data);
/* Ask for a repaint of the whole box / of its contents. */
KIV_API void jbox_redraw(jbox *b);
KIV_API void jbox_redrawcontents(jbox *b);

/* ---- inlets and outlets --------------------------------------------------------------------- */

/* Inlet n (with `drawfirstin`, inlet 0 is the box's object), or null. */
KIV_API void *jbox_getinlet(jbox *b, long n);
/* Outlet n, or null. */
KIV_API void *jbox_getoutlet(jbox *b, long n);
/* Inlet or outlet n of a placeholder box, appended to its object as needed
   (up to a fixed bound of 1024); null when it cannot be made. */
KIV_API void *jbox_bogusinlet(jbox *b, long n);
KIV_API void *jbox_bogusoutlet(jbox *b, long n);
KIV_API long jbox_getnuminlets(jbox *b);
KIV_API long jbox_getnumoutlets(jbox *b);
/* The rectangle of inlet (outlet when isoutlet) n, relative to the box's
   patching rectangle: 0, or -1 (rectangle untouched) when n is not below the count. */
KIV_API kiv_err jbox_get_ioletrect(jbox *b, long n, rect *r, long isoutlet);

/* A box's drawing parameters, from its patcher's drawing settings. */
typedef struct jboxdrawparams {
    float inlet_height;
    float inlet_offset;
    float outlet_height;
    float outlet_offset;
    float corner_radius;
    float frame_width;   /* 0 when the box draws no frame */
    jrgba framecolor;
    jrgba bglayercolor;  /* the background layer of boxes with `drawbglayer` */
} jboxdrawparams;
KIV_API void jbox_getdrawparams(jbox *b, jboxdrawparams *params);

/* Whether a new cord may join outlet n of src to inlet m of dst (negative:
   any); 1 or 0. */
KIV_API long jbox_canconnect(jbox *dst, jbox *src, long n, long m);
/* Puts the outlet's connections in firing order: the rightmost destination
   first, at equal x the lower one first. */
KIV_API void outlet_sortconnections(void *outlet);

/* ---- hit testing and visibility --------------------------------------------------------------- */

enum {
    JBOX_HIT_NOTHING = 0,
    JBOX_HIT_BOX = 1,     /* the mouse goes to the box's object */
    JBOX_HIT_INLET = 2,
    JBOX_HIT_OUTLET = 3,
    JBOX_HIT_EDIT = 7     /* select, move or pass the click through */
};
/* Where a point (in the view's patcher coordinates) hits the box: the code is
   answered and stored in *code (with the inlet or outlet index in *index). */
KIV_API long jbox_hittest(jbox *b, void *view, const jgraphics_point *pt, long modifiers, long *code, long *index);
/* -1 when the box is not shown in the view, else 0. */
KIV_API long jbox_hiddeninview(jbox *b, void *view);
/* Whether the point lies in the rectangle of the kind (`patching_rect` or
   `presentation_rect`); 1 or 0. */
KIV_API long jbox_containspoint(jbox *b, symbol *kind, const jgraphics_point *pt);
/* Whether a rectangle of positive size overlaps the box's rectangle of the kind. */
KIV_API long jbox_rectintersects(jbox *b, symbol *kind, const rect *r);

/* ---- rectangles and defaults ----------------------------------------------------------------- */

/* Applies the size constraints to both rectangles (nothing in deferred layout). */
KIV_API void jbox_validaterects(jbox *b);
/* 1 when the object's attribute holds its default value, else 0. */
KIV_API long jbox_isdefaultattribute(void *obj, symbol *name);

/* ---- text boxes ------------------------------------------------------------------------------ */

/* Copies the box's text atoms into its text field (nothing without text atoms):
   without a lock (main thread, no other writer), holding the given mutex, or,
   with a nonzero lock flag, holding the lock of the box's scheduler. */
KIV_API void jbox_updatetextfield(jbox *b);
KIV_API void jbox_updatetextfield_lockmutex(jbox *b, void *mutex);
KIV_API void jbox_updatetextfield_safe(jbox *b, long lock);
/* Sets a rectangle of a text box (kind: `patching_rect`, `presentation_rect`
   or null for `patching_rect`), scaling its font size with the height and
   keeping its line count. */
KIV_API void jbox_setrect_textscaled(jbox *b, symbol *kind, const rect *r);

/* ---- box layers: cached images of part of a box's drawing, per box and view ---- */

/* A context to draw layer `name` into at width x height canvas units (0: the
   box's own size), or null when the layer is still valid at that size or
   cannot be drawn. Draw only into a returned context, then end, then paint
   (paint every time). */
KIV_API void *jbox_start_layer(jbox *b, void *view, symbol *name, double width, double height);
/* Closes the drawing: 0, or -1 (null argument, no layer, no open context). */
KIV_API long jbox_end_layer(jbox *b, void *view, symbol *name);
/* Draws the layer's image into the view's current context at (x, y): 0, or -1. */
KIV_API long jbox_paint_layer(jbox *b, void *view, symbol *name, double x, double y);
/* Invalidates the named layer (every layer of the box with a null name) in
   the view, or in every view of the box's patcher with a null view. */
KIV_API long jbox_invalidate_layer(jbox *b, void *view, symbol *name);
KIV_API long jbox_remove_layer(jbox *b, void *view, symbol *name);

/* Tell the box's patcher to show or hide the box's caption. */
KIV_API void jbox_show_caption(jbox *b);
KIV_API void jbox_hide_caption(jbox *b);
/* Asks the box's patcher to give the box the keyboard focus (`grabfocus`). */
KIV_API void jbox_grabfocus(jbox *b);
/* The box named by its place in nested patchers: "obj-12::obj-3", with
   ".n" after a holder of several instances ("obj-12.2::obj-3"). */
KIV_API symbol *jbox_get_boxpath(jbox *b);
// Makes a control box for the message or attribute s of the box, 30 units
// above it and connected to its inlet 0, as one undo step; answers the box.
KIV_API void *jbox_makeattrui(jbox *b, void *view, long flags, symbol *s);

KIV_END_DECLS

#endif
