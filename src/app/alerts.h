// The application's alert dialog (short questions and messages with up to
// three buttons), the quit request, marking every patcher clean and the
// Window menu's window items.
//
// Every alert asks the test-answer queue first (a queued button answers it
// without showing anything); otherwise a modal JUCE dialog runs on the main
// thread. Alerts from other threads go through ouchstring's pending message.
#pragma once

#include <cstddef>

#include "kiv/types.h"

KIV_BEGIN_DECLS
/* "Yes", "No", "Cancel" with the formatted text (at most 263 characters): 1, 2 or 3. */
KIV_API long advise(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A message, an explanation and three labels (each may be null: hidden). */
KIV_API long advise_explain(const char *message, const char *explanation, const char *b1, const char *b2,
                            const char *b3);
/* "&Save", "Do&n't Save", "Cancel" over the window object's native window
   (at most 2,047 characters); Save is disabled while the save-disabled flag is set. */
KIV_API long wind_advise(void *window, const char *format, ...) __attribute__((format(printf, 2, 3)));
KIV_API long wind_advise_explain(void *window, const char *message, const char *explanation, const char *b1,
                                 const char *b2, const char *b3);
/* The next alert shows no third (cancel) button. */
KIV_API void wind_nocancel(void);
/* A message with a single "OK" (at most 255 characters). From another thread
   it is shown later on the main thread; while one such message waits, further
   ones from other threads are dropped. */
KIV_API void ouchstring(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The quit request: closes every window, then ends the application (may refuse). */
KIV_API void kiv_quitapplication(void);
/* Sets "dirty" to 0 on every top-level window's patcher (the global object's "clean"). */
KIV_API void kiv_markallclean(void);
/* Window menu items: a window object and a caller's datum; its title (or
   "<untitled>") copied into buffer (2048 bytes, longer titles are cut),
   answering the end of the copied text; two
   items' titles compared byte by byte (-1, 0, 1). */
KIV_API void *windowitem_new(void *window, void *datum);
KIV_API char *windowitem_gettitle(void *item, char *buffer);
KIV_API long windowitem_compare(void *a, void *b);
KIV_END_DECLS

namespace kiv {

// What one alert shows: texts in UTF-8, cut to their fields; an empty label
// hides its button.
struct AlertRecord {
    char button[3][128];
    char message[512];
    char explanation[512];
    bool enabled[3];
};

// Fills the record (the third label only when the no-cancel flag is clear),
// shows it over parent (a native window handle; null: the active top-level
// window), clears the no-cancel flag and answers 1, 2 or 3 (third button or
// the close box).
long advise_dialogbox(void *parent, const char *message, const char *explanation, const char *b1, const char *b2,
                      const char *b3, bool firstenabled);

// The bookkeeping of an alert shown without blocking (a web page's dialog,
// in a window of its own): the record becomes the last shown and counts as
// shown; a queued test answer, when there is one, answers it at once
// (*answer 1, 2 or 3; true). False: the caller shows it.
bool alert_recordnonmodal(const char *message, const char *b1, const char *b2, long *answer);

// Seams into other layers; each default is noted.
struct AlertHooks {
    // Shows the record modally; answers 1, 2 or 3. Default: a JUCE alert
    // window (3 without a message loop to run it in).
    long (*show)(void *parent, const AlertRecord &r);
    // The active top-level window's native handle. Default: null.
    void *(*active_window)();
    // True while the message debugger holds execution. Default: the kernel's break flag.
    bool (*debugger_holds)();
    // The workspace store's quit snapshot: taken, ended (quit confirmed),
    // dropped. Default: kivworkspace_snapshot, _endsnapshot, _dropsnapshot.
    void (*workspace_quit_begin)();
    void (*workspace_quit_end)();
    void (*workspace_quit_drop)();
};
AlertHooks &alert_hooks();
void alert_hooks_reset();

// Clears the no-cancel request without showing anything (every return of a
// window's close operation does).
void alert_clearnocancel();

// The save-disabled flag (the window layer sets it around its quit flow).
void alert_setsavedisabled(bool disabled);
bool alert_savedisabled();
// True once a quit request has closed every window.
bool kiv_quitconfirmed();
// The last alert record shown (or answered from the test queue) and the
// number of alerts so far; cleared by alerts_reset_for_tests.
AlertRecord alert_lastshown();
long alert_showncount();
void alerts_reset_for_tests();

// Installs the alert and quit request into the layers that call them (the
// kernel's ouchstring seams, the tracing layer's quitting test, the global
// object's quit request, the data layer's alert). Idempotent.
void alerts_init();

}  // namespace kiv
