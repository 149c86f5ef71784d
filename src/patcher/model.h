// The patcher model's records: the patcher (class "jpatcher"), the box record
// every box begins with (kiv/jbox.h, public because box classes embed it) and
// the patch cord (class "jpatchline"). Each record is declared here once with
// every field the patcher, box, cord, file and view code keeps in it; the code
// that owns a field's behaviour reads and writes it in place.
//
// Tables of boxes (the scripting-name table, the id table) hold boxes they do
// not own: they are made with ownflag_notowned (and ownflag_silent: nothing
// listens to them), so replacing or removing an entry never frees a box. A box taken from a table or a record field is used
// only once the live-object registry has found it valid (as_box).
#pragma once

#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

// ---- parts of the patcher record ----------------------------------------------------

// The box font that old-format text sets with "window setfont": a kernel
// block owned by the patcher.
struct jpatcher_legacyfont {
    symbol *name;    // the empty symbol while none is set
    int16_t number;  // -1 none; -200 a name from the font alias list; -100 a name the font system lacks
    double size;     // 0 while none is set
    int32_t spare;   // 0
};

// What a box receives when it asks for its drawing parameters.
struct jpatcher_boxdrawparams {
    double inlet_height;      // 8
    double inlet_offset;      // 0: centre of an inlet below the box top
    double outlet_height;     // 8
    double outlet_offset;     // 0: centre of an outlet above the box bottom
    double corner_radius;     // 0
    double border_thickness;  // 1; handed only to boxes made without creation flag 2
};

// What the cord painter reads.
struct jpatcher_corddrawparams {
    double outline_contrast;  // 0.3: contrast of the outline's colour
    double curvature;         // 0.3
    double width;             // 3
    double outline_width;     // 0.5: stroke width of the outline
};

// ---- the patcher record ----------------------------------------------------------------
// Initial values are given where the constructor's field initialiser sets them;
// "defaults" means the object defaults of the class, where present.

namespace kiv {
struct ptrmap;
}

struct jpatcher {
    object_header header;
    hashtab *obex;  // the patcher's extension store (the class's obex field)

    // ---- contents ----
    linklist *boxes;          // locked; the stacking order: index 0 the back, the last box the front
    linklist *lines;          // locked; every cord, newest first
    linklist *views;          // locked; every view of this patcher
    int32_t visibleviews;     // how many of them are visible
    jbox *box;                // the box showing this patcher as a subpatcher (`box`), or null
    void *assoc;              // an object holding this patcher without a box (`setassoc`), or null
    hashtab *varnames;        // scripting name -> box; kept by the box notifications (not owned)
    kiv::ptrmap *ids;         // box id -> box for every box of the patcher (not owned; kernel/ptrmap.h)
    int32_t nextboxnumber;    // 1: the number of the next "obj-%ld" id tried
    symbol *lastfoundid;      // null: the id of the box last found by id (a one-entry cache over `ids`)
    jbox *lastfoundbox;       // null: that box; both cleared whenever `ids` changes or the box goes
    dictionary *loadidmap;    // old box id -> new box id while contents are read or pasted; else null
    jgraphics_point pastepoint;    // 0, 0: added to the position of each box read from contents
    jgraphics_point newboxoffset;  // 0, 0: added to the position of each box a creation message makes
    int32_t hiddenmode;       // 0; non-zero while boxes and cords made now come out hidden
    char createhidden;        // set while a script "hidden new" runs
    linklist *newboxes;       // boxes made since recording began; null while not recording
    jbox *lastnewbox;         // the box a creation message made last
    jpatchline *lastnewline;  // the cord made last
    linklist *pvars;          // locked; boxes registered by `addpvar`
    linklist *boxlisteners;   // objects added as box listeners; null while there are none

    // ---- temporary marks and walks ----
    uint32_t tempmark;        // the bit of the innermost open mark scope; 0 outside any scope
    char intempscope;         // a mark scope is open
    char multimove;           // several boxes are moving together
    char dragging;            // between a view's `startdrag` and `enddrag`
    char visitmark;           // visited by a tree walk
    char compiled;            // `setcompiledflag`

    // ---- construction and teardown ----
    void *loadingparent;      // what "#P" held at construction (the patcher making this one); cleared by `pop`
    void *loadingbox;         // what "#B" held at construction (the box that will hold it); cleared by `pop`
    symbol *uniquename;       // "pat-%ld", the key in the table of patchers by unique name
    char constructing;        // 1 while the constructor runs; also caches whether that is inside a file load
    char beingfreed;          // set first by the free function (`getfreed`)
    char freeingcontents;     // 1 while the free function frees boxes and cords
    char oldformat;           // made from old-format text (position arguments)
    char importing;           // 0; old-format text is being evaluated into the patcher (`importing`)
    jpatcher_legacyfont *legacyfont;  // old-format box font, or null when it could not be made
    int32_t linecount;        // 0; old-format "window linecount"
    linklist *invocations;    // window messages waiting for the first show (replayed by `invoke`); null until needed
    char executing[2];        // set while a "window exec" message goes to the first view
    char busy;                // stops redraws of boxes of one class while they update together
    int32_t lastloadbang;     // the main-thread service pass of the last loadbang sequence
    void *nextloadbang;       // the next patcher in the loadbang queue
    unsigned char outlets_disabled;  // a stack overflow was charged to this top-level patcher

    // ---- editing state ----
    char locked;              // 1 (`locked`)
    char bglocked;            // 0 (`bglocked`)
    char noedit;              // 0; the no-edit flag, apart from `locked`
    char abstraction;         // 0 (`abstraction`)
    char editedabstraction;   // 0 (`editedabstraction`)
    char lockededit;          // 0 (`lockededit`)
    char presentation;        // 0 (`presentation`, while there is no view)
    char openinpresentation;  // 0 (`openinpresentation`)

    // ---- file identity ----
    symbol *title;            // empty (`title`)
    symbol *name;             // empty; the file name without its suffix for a saved patcher (`name`)
    symbol *filename;         // empty; with suffix (`filename`)
    symbol *loadedfilename;   // empty; the file name the patcher was last loaded or saved under
    int32_t path;             // 0; path id of the file's folder (`vol`); a positive volume for collectives
    symbol *importedfilename; // empty; full name of an imported old-format file
    int32_t fileversion;      // 1 (`fileversion`)
    symbol *classnamespace;   // `box` (`classnamespace`)
    void *collective;         // null; retained (`collective`)
    char cansave;             // 1 without a collective, else 0 (`cansave`)
    void *project;            // null (`project`)
    char ownsproject;         // 0; the project is embedded and freed with the patcher
    void *filewatcher;        // null
    void *saveview;           // null; the view whose window state a save uses
    int16_t savepath;         // 0; the folder a save is writing to
    void *saver;              // null (`saver`)
    int64_t savedserial;      // 0; the undo serial number at the last save
    dictionary *snippetinfo;  // null; present for a patcher read from a snippet
    char ishelpfile;          // 0 (`ishelpfile`)
    void *dependencies;       // null; the file's `dependencies` list
    void *dependencylist;     // null; the dependency list object
    symbol *description;      // empty (`description`)
    symbol *digest;           // empty (`digest`)
    symbol *tags;             // empty (`tags`)
    symbol *globalpatchername;  // empty (`globalpatchername`)
    char workspacedisabled;   // 0 (`workspacedisabled`)

    // ---- window and view settings ----
    rect defrect;             // 0, 0, 640, 480 (`defrect`)
    rect openrect;            // 0, 0, 0, 0 (`openrect`)
    double gridsize[2];       // 15, 15 (`gridsize`)
    char gridonopen;          // 0 (`gridonopen`)
    char gridsnaponopen;      // 0 (`gridsnaponopen`)
    char objectsnaponopen;    // 1 (`objectsnaponopen`)
    char enablehscroll;       // 1 (`enablehscroll`)
    char enablevscroll;       // 1 (`enablevscroll`)
    char toolbarvisible;      // 1 (`toolbarvisible`)
    symbol *toolbarid;        // empty (`toolbarid`)
    char statusbarvisible;    // 2 (`statusbarvisible`)
    char toolbarpinned[4];    // 0: left, top, right, bottom (`lefttoolbarpinned` ...)
    char toolbars_unpinned_last_save;  // 0 (`toolbars_unpinned_last_save`)
    linklist *excludetoolbaritems;     // null (`excludetoolbaritem`)
    linklist *includetoolbaritems;     // null (`includetoolbaritem`)
    double zoomfactor;        // 1 (`zoomfactor`, while there is no view)
    double devicewidth;       // 0 (`devicewidth`)
    double deviceheight;      // 0 (`deviceheight`)
    char showcpuusage;        // 0 (`showcpuusage`)
    char newviewdisabled;     // 0 (`newviewdisabled`)
    char helpsidebarclosed;   // 0 (`helpsidebarclosed`)
    symbol *defaultfocusbox;  // empty (`defaultfocusbox`)
    char tallnewobj;          // 0 (`tallnewobj`)
    symbol *subpatcher_template;  // empty (`subpatcher_template`)
    char showrootpatcherontab;    // 1 (`showrootpatcherontab`)
    linklist *tabs;           // locked; the tab records shown by this patcher; null while it shows none
    void *tab;                // this patcher's own tab record; null until needed

    // ---- boxes: defaults and drawing ----
    symbol *fontname;         // `Arial` (`fontname`)
    double fontsize;          // 12 (`fontsize`)
    int32_t fontface;         // 0 (`fontface`)
    char textjustification;   // 0 (`textjustification`)
    int32_t boxanimatetime;   // 200 ms (`boxanimatetime`)
    double scale;             // 1: box scale (`scale`)
    double fontscale;         // 1: font scale (`scalefonts`)
    double inlettargetwidth;  // 7 (`inlettargetwidth`)
    double inletscaleratio;   // 0.85 (`inletscaleratio`)
    double inletinset;        // 6 (`inletinset`)
    double ioletextra;        // 3: a number handed out with the inlet and outlet rectangles
    jpatcher_boxdrawparams boxdraw;  // 8, 0, 8, 0, 0, 1
    jrgba boxbordercolor;     // 146/255, 146/255, 146/255, 1: drawn when thickness and alpha are above 0
    jrgba boxfillcolor;       // 1, 1, 1, 0: filled when alpha is above 0
    char save_frozen_text;    // 1 (`save_frozen_text`)

    // ---- colours ----
    jrgba locked_bgcolor;     // defaults (`locked_bgcolor`)
    jrgba editing_bgcolor;    // defaults (`editing_bgcolor`)
    jrgba locked_iocolor;     // defaults (`locked_iocolor`)
    jrgba unlocked_iocolor;   // defaults (`unlocked_iocolor`)
    jrgba bgcolor;            // `bgcolor`, also `bgfillcolor`
    jrgba color;              // `color`
    jrgba elementcolor;       // `elementcolor`
    jrgba selectioncolor;     // `selectioncolor`
    jrgba accentcolor;        // `accentcolor`
    jrgba stripecolor;        // `stripecolor`
    jrgba textcolor;          // `textcolor`
    jrgba textcolor_inverse;  // `textcolor_inverse`
    jrgba patchlinecolor;     // `patchlinecolor`
    jrgba clearcolor;         // `clearcolor`
    jrgba darkcolor;          // `darkcolor` (its own four values)
    jrgba lightcolor;         // `lightcolor` (its own four values)

    // ---- cords ----
    jrgba default_plcolor;               // defaults (`default_plcolor`)
    jrgba default_sigplcolor;            // defaults (`default_sigplcolor`)
    jrgba default_matrixplcolor;         // defaults (`default_matrixplcolor`)
    jrgba default_multichannelplcolor;   // 0, 0, 0, 0 (`default_multichannelplcolor`)
    char cordoutline;                    // 1: cords drawn as an outlined band
    jpatcher_corddrawparams corddraw;    // 0.3, 0.3, 3, 0.5

    // ---- services ----
    void *controller;         // the patcher's controller (`controller`)
    void *qelem;              // the queue element that batches box redraws
    void *mixerqelem;         // null; made by `makemixerpatcherowner`
    void *dspchain;           // null; set by `setdspchain`, told `derefpatcher` at free
    linklist *messagebar;     // null; the obtrusive errors waiting in the message bar
    void *styleoverride;      // null; overrides styles for this patcher and its subpatchers
    char isolateaudio;        // 0 (`isolateaudio`)
};

// ---- the patch cord record ---------------------------------------------------------------

// Intermediate points: a growable kernel block of a count, a capacity and then
// capacity (x, y) pairs in patching coordinates.
struct jpatchline_points {
    int32_t count;
    int32_t capacity;
};
inline double *jpatchline_points_xy(jpatchline_points *p) { return reinterpret_cast<double *>(p + 1); }

// What drawing a cord keeps besides its path: made with the first path (a
// cord of a patcher that was never shown has none).
struct jpatchline_pathcache {
    jgraphics *graphics;           // private drawing context, reference counted
    jgraphics_path *outlinepath;   // cached outline of the path; dropped with it
    double pathcurvature;          // curvature the cached path was built with
    int32_t pathcurved;            // the curved-cords setting the cached path was built with
    rect bounds;                   // extent of the cached path plus margin
};

struct jpatchline_painter;     // a painter table entry (paint function and two numbers)
struct jpatchline_obstacles;   // obstacle rectangles of one `route` search
struct jpatchline_animation;   // a running end animation

// What few cords have, in a record made when one of them is first set (most
// cords of a big patcher never get one): kept with the cord until it is freed.
struct jpatchline_extra {
    jrgba color;                      // the cord's own colour (`patchlinecolor`), read while `colorset`
    symbol *defpaintmethod;           // null: painter name used when the connection type gives none
    jpatchline_obstacles *obstacles;  // only during a `route` search
    jpatchline_animation *animation;  // null when none runs
};

struct jpatchline {
    object_header header;

    // ---- the connection ----
    jpatcher *patcher;        // the owning patcher; never null
    jbox *box1;               // source box; null while a pending cord's start is loose
    int64_t outletnum;        // 0 = leftmost
    jbox *box2;               // destination box; null while a pending cord's end is loose
    int64_t inletnum;         // 0 = leftmost
    void *outlet;             // the kernel outlet of the connection; null while not connected
    void *inlet;              // the kernel inlet (or the object that is its own first inlet); null while not connected

    // ---- watchpoint ----
    int32_t watchpointflags;  // 0 = none
    int32_t watchpointid;
    void *wiretap;            // the watchpoint object, or null

    // ---- geometry and drawing ----
    jpatchline_points *points;     // intermediate points; null while the cord has none
    jgraphics_path *path;          // cached drawing path; null when it must be rebuilt
    jpatchline_pathcache *pathcache;  // made with the first path, then kept; never null while path is set
    jpatchline_painter *painter;   // the painter chosen for the cord, or null (plain cord)
    jpatchline_extra *extra;       // own colour, paint method, route search, animation; null until needed

    // ---- flags ----
    char disabled;       // the kernel connection is removed while the cord stays
    char connected;      // the connection is complete
    char straightstart;  // the first segment stays vertical
    char straightend;    // the last segment stays vertical
    char hidden;         // hidden in locked views
    char pulsate;        // drawn pulsating
    char probeblink;     // blink counter of a signal probe
    char colorset;       // 1: a colour of its own; 0: the patcher's `patchlinecolor`
    char probing;        // `endprobe` is still owed to the source object
    char editactive;     // being edited in a view
    int32_t mark;        // 0 or 1: marked by the patcher's temporary marks

    // ---- editing, animation and probes ----
    double straightthresh;        // 6: snapping distance for points
    int32_t orderindex;           // -1: the place in the outlet's connection order last reported
    int32_t lastserial;           // serial number of the last outlet message already shown
};

namespace kiv {

// The size of the cord record on x86-64, held by a test as the box record's is:
// every cord of a patcher pays it. It fills the memory pool's 176-byte blocks
// (the next size up is 192).
constexpr size_t kJpatchlineRecordBytes = 176;

// The box's extra record, made when missing (with the defaults); null when
// there is no memory. The readers answer the defaults for a box without one.
jbox_extra *box_extra_make(jbox *b);
inline jrgba box_color(const jbox *b) { return b->extra ? b->extra->color : jrgba{1, 1, 1, 1}; }
inline jrgba box_bgcolor(const jbox *b) { return b->extra ? b->extra->bgcolor : jrgba{1, 1, 1, 1}; }
inline const char *box_hint(const jbox *b) { return b->extra ? b->extra->hint : nullptr; }
inline const char *box_annotation(const jbox *b) { return b->extra ? b->extra->annotation : nullptr; }
inline symbol *box_prototypename(const jbox *b) { return b->extra ? b->extra->prototypename : nullptr; }
// Frees the box's extra record and what it owns.
void box_extra_free(jbox *b);

// The cord's extra record, made when missing; null when there is no memory.
jpatchline_extra *cord_extra_make(jpatchline *l);
// The cord's own colour (what it holds while `colorset`; black without one).
inline jrgba cord_owncolor(const jpatchline *l) { return l->extra ? l->extra->color : jrgba{0, 0, 0, 1}; }
inline jpatchline_animation *cord_animation(const jpatchline *l) { return l->extra ? l->extra->animation : nullptr; }
inline jpatchline_obstacles *cord_obstacles(const jpatchline *l) { return l->extra ? l->extra->obstacles : nullptr; }
inline symbol *cord_defpaintmethod(const jpatchline *l) { return l->extra ? l->extra->defpaintmethod : nullptr; }

// The patcher record of p when p is a live object of the patcher class; null
// for null, a freed object or any other object.
jpatcher *as_patcher(void *p);
// The box record of b when b is a live object of a box class (an interface
// class whose records begin with the box record); null otherwise.
jbox *as_box(void *b);

}  // namespace kiv
