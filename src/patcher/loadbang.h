// The load bracket, loadbang suspension, argument padding and the queue of
// patchers waiting for `loadbang`.
//
// Every outermost load calls loader_loadbegin at its start and loader_loadend
// at its end; nested loads (abstractions, a file opened while another loads)
// see the load in progress and leave loadbang to the outermost one, which
// sends it to the loaded tree, innermost subpatchers first. Editing code holds
// loadbangs back with loadbang_suspend / loadbang_resume; patchers made while
// they are held wait in the queue (newest first) until the resume that brings
// the count back to 0.
//
// All of it runs on the main thread; no lock guards this state.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- load bracket ---------------------------------------------------------------------- */
/* Starts a load from folder path: 1 when it is nested in a load already in
   progress, 0 for an outermost load (which first drops the queue when
   loadbangs are not suspended). Sets the protected-load flag to path > 0. */
KIV_API long loader_loadbegin(short path);
/* Ends a load begun by loader_loadbegin (nested: its answer). The outermost
   end, outside a suspension, sends loadbang to the patcher's tree (null: none)
   inside a loading event context, then drops the queue. */
KIV_API void loader_loadend(void *patcher, long nested);
/* 1 while an outermost load runs. */
KIV_API long loader_inprogress(void);
/* The protected-load flag: set while a file from a collective volume, or text
   from memory or a device, is loaded. */
KIV_API long loader_protected(void);
KIV_API void loader_setprotected(long on);

/* ---- suspension ------------------------------------------------------------------------ */
/* Holds loadbangs back; answers the new count (the first suspension drops the queue). */
KIV_API long loadbang_suspend(void);
/* Ends one suspension; when the count reaches 0 outside a load the queue
   fires. A resume without a matching suspend stays at 0 and posts a bug. */
KIV_API void loadbang_resume(void);
/* The current suspension count. */
KIV_API long loadbang_suspendcount(void);

/* ---- the queue ------------------------------------------------------------------------- */
/* Pushes the patcher on the head of the queue (its `setnextloadbang` link
   takes the old head). Answers what `setnextloadbang` answered. */
KIV_API void *loadbang_queueobject(void *patcher);
/* Takes the patcher out of the queue when it is there. */
KIV_API void loadbang_unqueueobject(void *patcher);
/* Fires the queue until it is empty: newest patcher first, each one's
   subpatchers innermost first, then the patcher. A nested call does nothing. */
KIV_API void loadbang_dequeue(void);
/* Sends loadbang to every subpatcher of the patcher, innermost first, then to
   the patcher itself (null: nothing). */
KIV_API void loadbang_sendtree(void *patcher);
/* Empties the queue unless a dequeue runs (the patchers are not told). */
KIV_API void loadbang_clearqueue(void);
/* The head of the queue, or null. */
KIV_API void *loadbang_queuehead(void);

/* ---- arguments of loaded patchers -------------------------------------------------------- */
/* Ten atoms: a new instance number, then the first nine of argc/argv, the
   rest long 0. *outc is set to 10. */
KIV_API void argpad(short argc, const atom *argv, short *outc, atom *outv);
/* Ten atoms: the symbols #0 to #9. */
KIV_API void crosshatch(atom *outv);

/* ---- the patcher's side -------------------------------------------------------------- */
/* The patcher's loadbang sequence (its `loadbang` message): once per
   main-thread service pass, notifications around three phases. */
KIV_API void jpatcher_loadbang(void *patcher);
/* `closebang` to the objects of the patcher's boxes. */
KIV_API void jpatcher_closebang(void *patcher);
/* Tells the patcher's dependents, then every box of it (the box's own method,
   else its object's), that a snapshot was restored. */
KIV_API void jpatcher_aftersnapshotrestore(void *patcher);
/* `savebang` to the objects of the patcher's boxes (subpatchers not entered). */
KIV_API void jpatcher_savebang(void *patcher);

KIV_END_DECLS
