// The patcher's editing history and its controller: recorded messages
// ("invocation"), transactions ("undoable_command"), the undo manager with its
// two stacks and crash-recovery log, and the patcher controller through which
// every edit of a patcher's contents runs (class "jpatchercontroller").
//
// A transaction's do list holds the steps that perform or redo an edit, its
// undo list the steps that reverse it; both are run front to back. Every
// recorded step is addressed to the controller and names boxes and cords by
// reference dictionaries, so a box deleted and re-created from its dictionary
// (same id) is found again by steps recorded before the deletion.
#pragma once

#include <cstdint>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"

struct dictionary;

namespace kiv {

// One recorded message. It owns the objects its object atoms hold.
struct invocation {
    object_header header;
    void *receiver;
    symbol *selector;
    int32_t argc;
    atom *argv;
};

// One transaction.
struct undoable_command {
    object_header header;
    char *name;          // never null
    int64_t serial;
    linklist *dolist;    // of invocation
    linklist *undolist;  // of invocation
    hashtab *domerge;    // merge key -> invocation of the do list; made on first use
    hashtab *undomerge;
    symbol *category;    // the empty symbol unless a caller sets it
};

struct jpatchercontroller;

struct undomanager {
    object_header header;
    jpatchercontroller *owner;
    linklist *undostack;  // index 0 is the top
    linklist *redostack;
    int64_t serialcounter;
    int64_t savedserial;
    undoable_command *replayed;
    void *logrequest;  // qelem running the log writer
    uint8_t undoing;
    uint8_t redoing;
    char restoring;
};

struct jpatchercontroller {
    object_header header;
    jpatcher *patcher;
    undomanager *undo;
    undoable_command *open;
    int32_t depth;
    double lastendtime;
    undoable_command *savebox;
    undoable_command *savetext;
    int32_t selboxcount;
    atom *selboxes;
    int32_t sellinecount;
    atom *sellines;
    void *view;
    double pasteoffset[2];
    int32_t disableoffset;
    int32_t begineditrequest;
    // The box the last new-box step made to be typed into, and that step:
    // its text, when typed before any other edit, joins the same step.
    jbox *freshbox;
    undoable_command *freshstep;
    int32_t keepnewboxes;
    symbol *prototypename;
    double extrapoint[2];
    int16_t logfolder;  // 0: no log file
    char logname[512];
};

// Merge modes of undoable_command_addinvocation.
enum : long { MERGE_REPLACE_IN_DO = 1, MERGE_REPLACE = 2, MERGE_NEVER_REPLACE = 4 };

using invocation_equal_fn = long (*)(invocation *stored, invocation *added);
using invocation_key_fn = symbol *(*)(invocation *added);

// ---- records ----
void undo_classes_init();
// A new step; it takes over the object atoms of argv (a shallow copy of the array is kept).
invocation *invocation_new(void *receiver, symbol *selector, long argc, const atom *argv);
// Sends the step to its receiver.
void invocation_invoke(invocation *x);
// A deep copy, or null when an argument cannot be copied.
invocation *invocation_clone(invocation *x);
undoable_command *undoable_command_new(const char *name);
void undoable_command_addinvocation(undoable_command *t, linklist *list, long mode, invocation *inv,
                                    invocation_equal_fn equal, invocation_key_fn key);
// Appends to the do list, or puts at the front of the undo list, without merging.
void undoable_command_add(undoable_command *t, bool dolist, invocation *inv);
void undoable_command_copyundo(undoable_command *target, undoable_command *source);
void undoable_command_freetables(undoable_command *t);

// ---- the manager ----
undomanager *undomanager_new(jpatchercontroller *owner);
void undomanager_push(undomanager *m, undoable_command *t);
long undomanager_undo(undomanager *m);
long undomanager_redo(undomanager *m);
inline bool undomanager_isreplaying(const undomanager *m) { return m && (m->undoing > 0 || m->redoing > 0); }
int64_t undomanager_topserialnumber(undomanager *m);
undoable_command *undomanager_top(undomanager *m, bool redo);
// Joins the top step of the undo list into the step below it (one step that
// does both and undoes both); false when there are not two steps.
bool undomanager_mergetop(undomanager *m);
long undomanager_todictionary(undomanager *m, dictionary *d);
long undomanager_fromdictionary(undomanager *m, dictionary *d);
void undomanager_requestlog(undomanager *m);
void undomanager_writelog(undomanager *m);
// How many times a log was written (the writer ran and wrote a file) in this process.
int64_t undomanager_logwrites();
void undomanager_restorefromlog(undomanager *m);

// ---- the controller ----
void controller_class_init();
jpatchercontroller *controller_new(jpatcher *p);
jpatchercontroller *controller_of(void *patcher);
bool controller_replaying(jpatchercontroller *c);
// Whether a selector is one of the controller's recordable edits.
bool controller_recordable(symbol *selector);
bool controller_restoring(jpatchercontroller *c);
// The patcher's saved serial number (0 without a patcher).
int64_t controller_patcher_savedserial(jpatchercontroller *c);
// Adds a step addressed to the controller to the open transaction (nothing without one).
void controller_record(jpatchercontroller *c, bool dolist, symbol *selector, long argc, const atom *argv);
// The same with merging.
void controller_record_merge(jpatchercontroller *c, bool dolist, long mode, symbol *selector, long argc,
                             const atom *argv, invocation_equal_fn equal, invocation_key_fn key);
// Sends "dirty" to the patcher chain and tells the views.
void controller_changed(jpatchercontroller *c, symbol *notice);
// A box named by an atom (box object, reference dictionary, id symbol), or null.
jbox *controller_box(jpatchercontroller *c, const atom &a);
// An object atom holding a new reference dictionary of a box or cord.
atom controller_ref(jpatchercontroller *c, void *element);
// The cord when x is a live cord, else null.
jpatchline *cord_of(void *x);
// Frees the objects held by atoms (reference dictionaries made for a step that was not recorded).
void free_atom_objects(long argc, atom *argv);

// ---- the crash-recovery log's folder and names ----
// The private folder of the logs (made 0700 when missing); empty when it cannot be made.
const char *recovery_folder();
// True for a bare name of the log pattern.
bool recovery_logname_ok(const char *name);

// ---- the element label table ----
}  // namespace kiv

KIV_BEGIN_DECLS
KIV_API long kivelements_getlabel(symbol *cls, symbol *id, const char **label);
KIV_API void kivelements_load(void);

KIV_API long jpatchercontroller_begintransaction(void *c, const char *name);
KIV_API long jpatchercontroller_endtransaction(void *c);
KIV_API long jpatchercontroller_canceltransaction(void *c, long runundo);
KIV_API long jpatchercontroller_finishtransaction(void *c, long drop);
KIV_API long jpatchercontroller_begintransaction_key(void *c, symbol *key);
KIV_API long jpatchercontroller_begintransaction_key_notundoing(void *c, symbol *key);
KIV_API long jpatchercontroller_begintransaction_command(void *c, symbol *command);
KIV_API long jpatchercontroller_begintransaction_menucommand(void *c, symbol *menu, symbol *command);
KIV_API long jpatchercontroller_renametransaction(void *c, symbol *key);
KIV_API long jpatchercontroller_recordattr(void *c, long dolist, long count, atom *boxes, symbol *attr);
KIV_API void jpatchercontroller_refreshselection(void *c);
KIV_API void jpatchercontroller_clearselection(void *c);
KIV_API void jpatchercontroller_setpatcherview(void *c, void *view);
KIV_API void *jpatchercontroller_createobject(void *c, struct dictionary *box, long flags);
// The box just made by the step on top of the undo list opens for typing: the
// text typed into it first joins that step (one step makes the typed box).
KIV_API void jpatchercontroller_markfreshbox(void *c, void *box);
KIV_API long jpatchercontroller_connectobjects(void *c, void *src, long outlet, void *dst, long inlet, symbol *key);
KIV_API long jpatchercontroller_undo(void *c);
KIV_API long jpatchercontroller_redo(void *c);
KIV_API long jpatchercontroller_canundo(void *c);
KIV_API long jpatchercontroller_canredo(void *c);
KIV_API const char *jpatchercontroller_topundoname(void *c);
KIV_API const char *jpatchercontroller_topredoname(void *c);
// The name of the transaction being recorded, and of the step being undone
// or redone; null when there is none.
KIV_API const char *jpatchercontroller_opentransactionname(void *c);
KIV_API const char *jpatchercontroller_replayingname(void *c);
KIV_API int64_t jpatchercontroller_topserialnumber(void *c);
// Ends the merge window: the next edit makes an undo step of its own however
// soon it comes (a save marks the top step as the saved state).
void jpatchercontroller_endmerge(void *c);
KIV_API long jpatchercontroller_do_newobjects(void *c, long flags, atom *box);
KIV_API long jpatchercontroller_do_setattr(void *c, long count, atom *boxes, symbol *attr, long inherited,
                                           long argc, atom *argv);
KIV_API long jpatchercontroller_do_setboxrect(void *c, void *box, long flags, symbol *attr, const rect *r);
KIV_API long jpatchercontroller_do_moveboxes(void *c, long count, atom *boxes, symbol *attr, double dx, double dy);
KIV_API long jpatchercontroller_recordrects(void *c, void *list, symbol *attr, long count, atom *boxes);
KIV_API long jpatchercontroller_saveboxrects(void *c, symbol *attr, long count, atom *boxes);
// Typing (typingedits.cpp): retypes a box from its text field as one undo
// step ("typing", the controller's "entertext"), with the view as the
// controller's view for the call; fixwidth fits the box to its text.
KIV_API long jpatchercontroller_entertext(void *c, void *view, void *box, long fixwidth);
KIV_API long jpatchercontroller_finishnewboxes(void *c, void *view, long flags);
KIV_API long jpatchercontroller_capturebox(void *c, void *box);
// Pastes: a dictionary of patcher content, old patcher text, the clipboard at
// a point, a registered dictionary at a point.
KIV_API long jpatchercontroller_pastefromdictionary(void *c, struct dictionary *d, long flags);
KIV_API long jpatchercontroller_pastefrombinbuf(void *c, struct binbuf *b, long version, long flags);
KIV_API long jpatchercontroller_pasteat(void *c, double x, double y);
KIV_API long jpatchercontroller_pastenameddictat(void *c, symbol *name, double x, double y);
// Pastes a patcher file, found by name, at a point as one undo step; into
// every subpatcher of an object at 0, 0. Each answers null.
KIV_API void *jpatchercontroller_pastefile(void *c, const char *name, double x, double y);
KIV_API void *jpatchercontroller_pastefileat(void *c, const char *name, double x, double y);
KIV_API void *jpatchercontroller_pastefileintoobject(void *ignored, void *object, const char *name);
// Replaces the box by the named prototype of its class, one undo step; -1.
KIV_API long jpatchercontroller_applyprototype(void *c, void *box, symbol *name);
KIV_API long jpatchercontroller_makelogfile(void *c);
KIV_API long jpatchercontroller_deletelogfile(void *c, long notify);
KIV_API long jpatchercontroller_setlogfile(void *c, const char *name);
KIV_API void jpatchercontroller_notifyrestored(void *patcher);
KIV_API long jpatchercontroller_discardlog(const char *name);
KIV_API void jpatcher_marksaved(void *patcher);
KIV_API long jpatcher_untitledcounter(void);
KIV_API void jpatcher_setuntitledcounter(long n);
KIV_API void jpatcher_getkivworkspacedata(void *patcher, struct dictionary *e);
KIV_API void *jpatcher_restorefromkivworkspace(struct dictionary *e, long recover);
KIV_API void jpatcher_restorefromkivworkspace_initsubpatcher(void *patcher);
KIV_API long jpatcher_wasrestored(void *patcher);
/* The key of a patcher's recovery record: the box path of the box that holds
   it (or of its owner's box, with "." and the instance number of a
   many-instance owner); empty for a top-level patcher. */
KIV_API symbol *jpatcher_getboxpath(void *patcher);
/* A patcher made with "kivworkspace_restore_key" (a symbol) in its obex takes
   back the workspace store's entry of that name and deletes it. */
KIV_API void jpatcher_restorefromworkspacekey(void *patcher);
KIV_API void workspace_recovery_request(void);
KIV_API void workspace_recovery_write(void);
KIV_API void workspace_recovery_remove(void);
KIV_API long workspace_recovery_startup(void);
KIV_API void workspace_recovery_reopen(void);
KIV_API void workspace_recovery_abandon(void);
KIV_API long jpatcher_newboxgroup(void *patcher, long count, atom *boxes);
KIV_API long kivelements_loadfile(const char *name, short path);
KIV_API long jpatchercontroller_removesegment(void *c, void *cord, long index);
KIV_API long jpatchercontroller_movesegment(void *c, void *cord, long recordbefore, long index, double x, double y);
KIV_API long jpatchercontroller_offsetmidpoints(void *c, long recordbefore, void *cord, double dx, double dy);
KIV_API long jpatchercontroller_autoconnect(void *c);
KIV_API long jpatchercontroller_setdefaults(void *c, long count, atom *boxes);
KIV_API long jpatchercontroller_lineupconnections(void *c, long count, atom *boxes);
KIV_API long jpatchercontroller_mapping_create(void *c, struct dictionary *mapping, long perform);
KIV_API long jpatchercontroller_mapping_delete(void *c, struct dictionary *mapping, long perform);
KIV_API void kivelements_clear(void);
KIV_API long jpatcher_addboxgroup(void *view, void *patcher, long count, atom *boxes);
KIV_API long jboxgroup_findforbox(void *box, long *count, atom **boxes);
KIV_API long jboxgroup_unlinkboxes(void *view, long count, atom *boxes);
KIV_API void jboxgroup_writegroups(struct dictionary *d, void *list);
KIV_API void jboxgroup_readgroups(void *patcher, struct dictionary *d);
KIV_END_DECLS
