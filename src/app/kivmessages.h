// Bodies of the global "kiv" object's scheduler and timing messages, its
// option and editing switches, and its information, listing and diagnostic
// messages. kivobject.cpp registers every row of the object's message table;
// the rows named here take their body from these files.
#pragma once

#include <cstdint>

#include "kiv/types.h"

struct dictionary;

namespace kiv {

// The body of a message of these groups, or null when the name is not one of them.
method schedmessages_handler(const char *name);
method optionmessages_handler(const char *name);
method servermessages_handler(const char *name);  // engines, reference, the local object server
// 1 when the reference command is enabled: the active window's answer to
// "reference_enable", 1 without an active window.
long kiv_reference_enable(symbol *command);
method infomessages_handler(const char *name);
// The theme, colour and default-style messages (src/app/thememessages.cpp); null for others.
method thememessages_handler(const char *name);
// The menu-refresh and command-state messages (src/app/menumessages.cpp); null for others.
method menumessages_handler(const char *name);
// True when the kiv object has a message of that name with a body of its own
// (rows of messages served by later parts of the application answer false).
bool kivobject_handles(symbol *selector);
// True when the search path has the start-up tour's file ("kiv_startuptour.kivtour").
bool startuptour_found();

// ---- replies ------------------------------------------------------------------------------------
// A query's reply goes to the object bound to r, when that object answers the
// selector (or has a catch-all entry); nothing happens otherwise.
void kiv_reply(symbol *r, symbol *selector, long argc, atom *argv);
void kiv_reply_int(symbol *r, int64_t value);
void kiv_reply_float(symbol *r, double value);

// ---- overdrive lock -----------------------------------------------------------------------------
// Code that needs a given overdrive setting for a stretch of work brackets it
// with these; locks nest (the "lockoverdrive" / "unlockoverdrive" rows).
void overdrive_lock(int flag);
void overdrive_unlock(int flag);
int overdrive_lockcount();
// Puts the overdrive preference back in force (the debugger's seam when
// tracing ends).
void overdrive_restore_setting();

// ---- switches other code reads ------------------------------------------------------------------
struct KivSwitches {
    uint8_t enablerefresh = 1;
    uint8_t cantclosetoplevelpatchers = 0;
    uint8_t noloadbangdisable = 0;
    uint8_t nosearchformissingfiles = 0;
    uint8_t setdlgtofilepath = 1;
    uint8_t slowbutcompletesearching = 0;
    uint8_t debugipc = 0;
    uint8_t dumpxpcolls = 0;
    int16_t defaultpatcherwidth = 600;
    int16_t defaultpatcherheight = 400;
};
KivSwitches &kiv_switches();
// The server mode: `production` unless "setpbs development" was received.
symbol *getpbs();
// The loadbang switch (also the loadbang objects' seam).
long noloadbangdisable_get();
void noloadbangdisable_set(long value);
// The glossary of the Clue window: the text stored for a term, or null.
const char *jargon_lookup(symbol *term);
// The badge stored for a browser category, or null.
symbol *badge_for_category(symbol *category);

// ---- hooks for later parts of the application ---------------------------------------------------
// Filled by the parts that own these services; each default is noted.
struct KivMessageHooks {
    // The application's quit request (may refuse). Default: asks the
    // "kivapplication" object to quit when it exists.
    void (*quit_request)();
    // Remembers a dialog folder under a key (the file dialogs). Default: nothing.
    void (*setdialogpath)(symbol *key, symbol *folder);
    // The Clue window's headline and text. Default: nothing.
    void (*clue_show)(const char *headline, const char *text);
    // Opens the Clue window ("showclue"). Default: nothing.
    void (*clue_open)();
    // Reopens the console window when it has been opened during this run
    // (the console controller decides). Default: nothing.
    void (*console_reopen)();
    // The text dialog: answers the dialog's result and fills *text with a
    // block from sysmem_newptr that the caller frees (null when nothing was
    // entered). Default: answers 0, no text.
    long (*dialog_showtext)(const char *prompt, const char *initial, char **text);
    // Puts Unicode text on the system clipboard through the clipboard object.
    // Default: sends "settext" with the text as a symbol to the object.
    void (*clipboard_settext)(void *clipboard, const char *text);
    // The recent files (projects: the recent projects), full names, most
    // recent first; *count gets their number. Default: none (no list).
    symbol **(*recent_items)(bool projects, long *count);
    // The text windows: New Text (an empty window titled with the next
    // "Untitled" name) and Open as Text (the open dialog for any document).
    // Default: nothing happens.
    void (*text_new)();
    void (*text_opendialog)();
    // The Preferences window (the inspector of the global object). Default: nothing.
    void (*preferences_open)();
    // Shows or hides the magnifier ("magnifier"). Default: nothing.
    void (*magnifier_toggle)();
    // Opens a lesson file found by name ("openlesson"). Default (null): nothing.
    void (*lesson_openbyname)(symbol *name);
};
KivMessageHooks &kivmessage_hooks();

// ---- helpers of the information group -----------------------------------------------------------
// The support information dictionary bound to "#kiv:supportinfo" (made once).
::dictionary *supportinfo_dictionary();
// The text of "getpattr_separator".
const char *getpattr_separator();

// Makes the support information and fills the seams these messages own
// (the global object's start-up).
void kivmessages_init();

}  // namespace kiv

struct sysmem_handle;

KIV_BEGIN_DECLS
/* The kernel's service counter: main- and system-queue services so far. */
KIV_API int32_t serialno(void);
/* Kernel memory handles: a new handle of size bytes; freeing it; setting its
   logical size (the capacity doubles until it holds the size). growhandle
   answers -1 for a null handle or when the block cannot be resized, else 0. */
KIV_API struct sysmem_handle *newhandle(int32_t size);
KIV_API void disposhandle(struct sysmem_handle *h);
KIV_API int16_t growhandle(struct sysmem_handle *h, int32_t size);
KIV_END_DECLS
