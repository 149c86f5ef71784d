// The console content object: every post the console has received, in arrival
// order, with the line assembly that joins partial records, the chunked flush
// of the post FIFO on the main thread, the tables of who has posted, and the
// notifications its clients (console windows, patcher views) hear.
//
// The content is kernel-level: the console windows read it through the
// functions below (or the "kivwindow" object's private messages) and hear
// its changes as notifications of that object ("add", "clear",
// "kivwindow_updated").
//
// Main thread only, except where a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

namespace kiv {

// ---- the content object --------------------------------------------------------------------
// Registers the class "kivwindow" (namespace "nobox") and makes its one
// instance, registered under a unique name and bound to "__kivwindow__";
// answers it (the same object on every later call). Needs the kernel's class
// system; the console's FIFO itself exists from the first post.
void *kivwindow_content_init();
// Called once by the first kivwindow_content_init, after the content object
// exists: registers the console window's classes (the window controller, the
// viewer box, the search rows, in that order). Default: nothing.
extern void (*kivwindow_register_window_classes_hook)();
// The "kivwindow" object, or null before kivwindow_content_init.
void *kivwindow_content_object();
// Frees the content object: the listed posts and the pending line are
// destroyed and "__kivwindow__" is unbound. For shutdown.
void kivwindow_content_free();

// Turns the flush on or off. While on, posts set the console's flush and
// refresh queue elements (QueueHooks::console_flush, console_refresh) and the
// main thread moves them into the list; while off they wait in the FIFO for
// console_drain (programs without a console window) or whatever flush the
// program had installed, which turning it off puts back. Turning it on makes
// the content object and flushes what is already queued at the next pass.
void kivwindow_content_listen(bool on);
// While set, every post the flush takes is also written to this stream as a
// line of text (the program started from a terminal keeps its log there once
// the console window shows the posts). Null stops it.
void kivwindow_content_echo(std::FILE *out);

// ---- the flush ------------------------------------------------------------------------------
// One pass: takes one chunk from the FIFO, joins it into the list, notifies
// "add" when something changed, and re-arms itself when more is queued.
void kivwindow_flush(kivwindow *console);
// Line assembly of one batch in order (the records are listed or destroyed);
// answers whether the list or its pending line changed.
bool kivwindow_receive(kivwindow *console, kivwindow_post **batch, long count);
// Notifies "kivwindow_updated" with 1 (new posts) or -1 (new posts and new
// errors) when posts were added since the last refresh.
void kivwindow_refresh(kivwindow *console);
// Flush passes run so far (for tests and benchmarks).
long kivwindow_flush_passes();

// ---- the list -------------------------------------------------------------------------------
// Appends a record (the list owns it from now on) and counts it.
void kivwindow_addpost(kivwindow *console, kivwindow_post *post);
long kivwindow_getsize();
// The listed record at index, or null out of range.
kivwindow_post *kivwindow_getpost(long index);
// The open partial line, or null.
kivwindow_post *kivwindow_pendingline();
// Empties the list (destroying the records), the pending line and the error
// counts; notifies "kivwindow_updated" 0, then "clear".
void kivwindow_clear();
// The "kiv" object's "clearkivwindow": clears at once on the main thread,
// from any other thread through a deferred call.
void kivwindow_clearall();
// Removes the given records that are listed (others are skipped), uncounts
// and destroys them, then notifies "clear".
void kivwindow_deleteposts(const std::vector<kivwindow_post *> &posts);
// For each record: "name: " when it has a name, the text, a line feed.
std::string kivwindow_poststext(const std::vector<kivwindow_post *> &posts);
// The text of every listed post.
std::string kivwindow_alltext();

// The byte buffer of the "getalltext" message: a kernel block of `capacity`
// bytes holding `size` bytes (the text and its terminating zero).
struct kivwindow_textbuffer {
    char *data;
    long size;
    long capacity;
};
// Fills the buffer with the text of every listed post, growing it by doubling
// (from at least one byte) when it is too small. False when it cannot grow.
bool kivwindow_getalltext(kivwindow_textbuffer *buffer);

// The test of a post's object: the object while it is in the table of posting
// objects, else null; with enter, an object not there yet is entered first.
// Any thread.
void *kivwindow_registerobject(void *object, bool enter);
// The patcher of an object: its "#P" entry, or for an object box the "#P"
// entry of the object it holds; null for anything that is not a valid object.
void *kivwindow_patcherof(void *object);

// Who has posted (for the console's filter menus).
long kivwindow_classcount(symbol *classname);
long kivwindow_objectcount(void *object);
bool kivwindow_haspatcher(void *patcher);
// The class names, named patchers and objects that have posts, each in the
// order it first posted.
std::vector<symbol *> kivwindow_classes();
std::vector<void *> kivwindow_patchers();
std::vector<void *> kivwindow_objects();

}  // namespace kiv
