// The window object "jwind" (namespace "nobox"): one per top-level window of
// the runtime. It joins an owner (the object shown, in practice a patcher
// view) and a KivTopLevelWindow that it creates, owns and deletes.
//
// Making one: object_new(gensym("nobox"), gensym("jwind"), owner) (or
// jwind_new below); the window starts hidden at its cascade place, sized from
// the owner's "windowrect"; the owner shows it with "vis". The owner frees the
// jwind (object_free) when it receives "close".
//
// The owner protocol: messages the jwind and its window send the owner, all
// optional unless marked (a message the owner has no method for answers 0):
//   getcomponent (juce::Component **)   the component shown (needed by vis)
//   windowrect (attribute, 4 doubles)   the initial window rectangle
//   scrollto (2 values), refreshscrollbarmode, processactive (0/1),
//   invalidatetoolbar, recreate_invis, recreate_vis,
//   getnativewind (void **)             an own native handle, if any
//   refcountoverride, forbidclose       non-zero: close for real / refuse
//   okclose (char *text[1024], int16_t *answer)  2 close and mark clean,
//                                       3 close, 4 keep open, else ask
//   close                               close and free the window and jwind
//   hidewindow                          hide instead of the default hiding
//   rawsave (int32_t *handled)          its own save; result when handled
//   saveto (char *name, short path, long flag)   0 when saved
//   getdeftype (uint32_t *), gettypelist (short *count, uint32_t **types,
//   freed by the caller with sysmem_freeptr), getdefext (char[64])
//   attributes title, dirty, filepath, savefilepath, filename, name,
//   hashorizscroll, hasvertscroll, visible, listwindow, rect,
//   visiblecanvasrect; the command target's bgcolor (4 doubles)
// and notifies "attr_modified" (dirty, title) and "free" with object_notify.
// The command target (the owner unless set) receives "activate" (-1 / 0)
// and the window's commands.
#pragma once

#include <cstdint>

#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "shell/toplevelwindow.h"

struct t_jwind {
    object_header header;
    void *obex;
    kiv::shell::KivTopLevelWindow *window;
    void *owner;          // attribute "assoc"
    void *commandtarget;  // the owner unless set
    int32_t refcount;
    symbol *pendingflags[20];
    atom pendingrect[4];
    int32_t pendingflagcount;
    void *repaintqelem;
    uint8_t pendingrectkind;  // 0 none, 1 the owner's rect, 2 its windowrect
    uint8_t wantsmenu;
    uint8_t active;
    int32_t contentminwidth, contentminheight, contentmaxwidth, contentmaxheight;
};

namespace kiv::shell {

// object_new on "jwind" with the owner; null without an owner.
t_jwind *jwind_new(void *owner);
bool is_jwind(void *x);

// The close operation (the "close" message): 0 closed or hidden, -1 refused.
long jwind_close(t_jwind *x);
// Save and Save As: 0 saved, the owner's saveto result, -1 cancelled.
long jwind_save(t_jwind *x);
long jwind_saveas(t_jwind *x);
// The quit-on-last-window rule (the function bound to
// "jwind_setdisablequitonlastwindowclosed").
void jwind_setdisablequitonlastwindowclosed(long disable);
bool jwind_quitonlastwindowdisabled();

// Brings a window to the front with the focus.
void jwind_bringtofront(t_jwind *x);
// Raises the window above the others without giving it the keyboard.
void jwind_raise(t_jwind *x);

// For the dividers and toolbars of patcher windows: the floating flag of a
// runtime window, and whether it is the active non-floating window (0 for
// other top-level windows).
long jwind_isfloating(juce::TopLevelWindow *w);
long jwind_isactivenonfloating(juce::TopLevelWindow *w);

// Fills the application's window hooks (the quit sequence's window walk,
// closing what is left, the active window object).
void window_hooks_install();

// Tests: every module counter back to its start (untitled names, cascade
// slots, the quit rule, the activation state).
void jwind_reset_for_tests();

// The 100 ms check of the application's foreground state (started with the
// first window; the check asks the window stand-in's simulation first).
void activation_check_start();
void activation_check_stop();
// What one check does (also for tests).
void activation_check_now();
// The check, when it runs (between activation_check_start and _stop): a window's active state changed.
void activation_check_changed();

}  // namespace kiv::shell
