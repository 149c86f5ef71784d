// Console-internal interface: post records, the post FIFO between posting
// threads and the main thread, the console content object's queue state, and
// the drain used by the console's flush on the main thread and by tests.
#pragma once

#include <cstdio>

#include "kiv/console.h"

namespace kiv {

// ---- post records ---------------------------------------------------------------
// Records and their texts belong to the console: they are made and destroyed
// by these functions only (never by sysmem_freeptr).
// Makes a record on the posting thread: the object (null when it is not a valid
// object), its name, a copy of the text without trailing CR/LF (text itself is
// not changed), kind, line flags, value and extra. Null only when the record
// itself cannot be allocated.
kivwindow_post *kivwindow_post_new(void *object, long kind, long flags, const char *text, long value, void *extra);
// Destroys a record and its text.
void kivwindow_post_free(kivwindow_post *post);
// Appends text to the record's text, with one space between when the record's
// text is not empty. False (the record keeps its text) without memory.
bool kivwindow_post_appendtext(kivwindow_post *post, const char *text);
// The name shown for a poster: its "postname" answer, else its class name, with
// "jpatcher" shown as "patcher"; the empty symbol for null or a pointer that is
// not a valid object.
symbol *kivwindow_postname(void *object);

// The table of objects that have posted and are not yet freed. Readers of a
// record's object check it here before using it.
bool kivwindow_postingobject_exists(void *object);
// Forgets an object (its free notification).
void kivwindow_postingobject_forget(void *object);
// Enters an object as a record's object does (the console then hears its free).
void kivwindow_postingobject_enter(void *object);

// ---- the post FIFO ----------------------------------------------------------------
// A ring of record pointers: any number of pushers (serialised by the FIFO's
// lock), one taker without a lock. Capacity N holds at most N - 1 records.
kivwindow_fifo *kivwindow_fifo_new(long capacity);  // null for capacity < 1
void kivwindow_fifo_free(kivwindow_fifo *fifo);     // drops queued pointers without freeing them
// 0 when stored, 1 when the FIFO was full and nothing was stored. Any thread.
long kivwindow_fifo_push(kivwindow_fifo *fifo, kivwindow_post *post);
// Takes up to one chunk (kivwindow_getdequeuesize) in FIFO order into a new
// kernel block stored at *batch (free it with sysmem_freeptr) and answers the
// count; 0 and no block when nothing is ready. One taking thread only.
long kivwindow_fifo_popall(kivwindow_fifo *fifo, kivwindow_post ***batch);
// Empties the FIFO and gives it the new capacity when that differs from the one
// its storage was made for; queued pointers are dropped without being freed.
// Must not overlap a take.
void kivwindow_fifo_resize(kivwindow_fifo *fifo, long capacity);
// As kivwindow_fifo_resize, but hands every dropped pointer to discard first.
void kivwindow_fifo_resize_discarding(kivwindow_fifo *fifo, long capacity, void (*discard)(kivwindow_post *post));
// Records ready to take.
long kivwindow_fifo_count(kivwindow_fifo *fifo);
long kivwindow_fifo_capacity(kivwindow_fifo *fifo);

// ---- the console content object --------------------------------------------------
// The single console content object; until the console window's class exists it
// is a process-wide record holding the FIFO and the queue state.
struct kivwindow;
// Creates the console content object when there is none yet and answers it.
kivwindow *kivwindow_initclass();
// The console content object, or null before it exists.
kivwindow *kivwindow_get();

kivwindow_fifo *kivwindow_getfifo(kivwindow *console);
// The "loop" value carried into every record as extra.
void *kivwindow_getloop(kivwindow *console);
void kivwindow_setloop(kivwindow *console, void *loop);
// Errors, warnings and bug reports posted so far.
long kivwindow_getnonplaincount(kivwindow *console);
void kivwindow_setnonplaincount(kivwindow *console, long count);

// Called after a failed push: once per burst remembers the object and has the
// report run on the main thread.
void kivwindow_overflow(kivwindow *console, void *object);
// The overflow report (main thread): an obtrusive error of the remembered
// object while it is still a valid object, then the next full FIFO reports again.
void kivwindow_overflow_report(kivwindow *console);
bool kivwindow_overflow_pending(kivwindow *console);
// Called after every post: schedules the main-thread flush.
void kivwindow_wakeflush(kivwindow *console);

// Queue preferences. The setters answer 0, or -1 and keep the old value when the
// value is below the minimum (10000 slots, chunk 128). A new queue size discards
// what is queued. Main thread.
kiv_err kivwindow_setqueuesize(long count);
long kivwindow_getqueuesize();
kiv_err kivwindow_setdequeuesize(long count);
long kivwindow_getdequeuesize();

// ---- hooks into parts built later ------------------------------------------------------
// Each starts at a default that does nothing; the providing part installs its own.

// Sets the console's flush and refresh queue elements (or, while the debugger
// traces, the system queue element). Default: nothing (no scheduler yet); the
// queue is drained by console_drain.
extern void (*kivwindow_wakeflush_hook)(kivwindow *console);
// Queues kivwindow_overflow_report as a deferred call to the main thread.
// Default: nothing; console_drain runs a pending report after taking the records.
extern void (*kivwindow_overflow_defer_hook)(kivwindow *console);
// Makes the console hear the free of an object that posts for the first time
// (and call kivwindow_postingobject_forget then), without registering the
// object. Default: nothing (no registration layer yet).
extern void (*kivwindow_attach_hook)(kivwindow *console, void *object);
// The logical time in milliseconds of the posting thread's current scheduler.
// Default: 0 (no scheduler yet).
extern double (*kivwindow_posttime_hook)();

// Installs the kernel's parts of the hooks above (the queue elements' wake-up,
// the deferred overflow report, the watch on posting objects, the scheduler's
// time). Called by the start-up once the kernel's object system exists.
void console_install_kernel_hooks();

// ---- draining ----------------------------------------------------------------------------
// Takes every queued post record in order, in chunks, hands each to fn and
// destroys it afterwards; runs a pending overflow report once the records are
// taken and takes its post too. Answers the number of records taken. Main
// thread (or the single taker) only.
long console_drain(void (*fn)(const kivwindow_post *post, void *arg), void *arg);
// Drains the queue as text lines on out (standard output when null): "name: "
// when the post has an object name, "error: ", "warning: " or "bug: " by its
// kind, then the text. For programs without a console window.
long console_drain_to(std::FILE *out);
// One post as a line of text ("name: error: text"), as the drain writes it.
void console_post_write(std::FILE *out, const kivwindow_post *p);

}  // namespace kiv
