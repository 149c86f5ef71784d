// What the window files share: symbols, the kiv object, calls to owners
// that may not answer, and the entry points of each file.
#pragma once

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "shell/jwind.h"

namespace kiv::shell::win {

inline symbol *S(const char *name) { return gensym(name); }

// The global "kiv" object (whatever is bound to "kiv"), or null.
void *kivobj();
// True when x is a live object answering selector (a method of its class or an attribute).
bool answers(void *x, const char *selector);
// Sends a cant message when the object answers it; 0 otherwise.
void *call(void *x, const char *selector, void *a = nullptr, void *b = nullptr, void *c = nullptr);
// An object's symbol attribute; null when it has none or it is empty.
symbol *sym_attr(void *x, const char *name);
bool is_empty(symbol *s);
long long_attr(void *x, const char *name);
// The kiv object's "activewindow", "quitting".
void *active_window();
bool kiv_quitting();

// True when o is a live registered object (one that can still be detached from).
bool registered(void *o);
// A coordinate rounded to the nearest pixel (halves up).
long round_coord(double v);
// Getter replies of one value (the attribute getter convention).
kiv_err get_long_value(long *count, atom **atoms, long value);
kiv_err get_obj_value(long *count, atom **atoms, void *value);
// Adds an attribute with its own getter and setter.
void add_attr(class_record *c, const char *name, const char *type, long flags, method get, method set);

class_record *jwind_class();
// The window of a jwind (null when it has none or x is no jwind).
KivTopLevelWindow *window_of(void *x);

// ---- methods of the other files (registered by jwind_classinit) ----
// windowclose.cpp
long m_close(t_jwind *x, symbol *s, long argc, atom *argv);
long m_closeall(t_jwind *x);
void quitrule_reset();
// windowlist.cpp
// The runtime windows of the window list, last entry first, as jwinds
// (callers re-check each for liveness before use: closing one may free others).
std::vector<t_jwind *> windows_last_first();
// The Window menu's index from a message's first argument, when given.
void set_windowmenuindex(long argc, atom *argv);
// The Window menu's marker (the application's menubar_setwindowmenuindex):
// called with the command id of the window a command brought forward.
void set_windowmenuindex_hook(void (*fn)(long command));
void *m_withnativehandle(t_jwind *x, void *handle);
long m_iterate(t_jwind *x, jwind_iterate_fn fn, void *arg);
void *m_movetomainscreen(t_jwind *x);
void *m_sendtoback(t_jwind *x);
void *m_sendbehind(t_jwind *x, t_jwind *other);
long m_sendwindowtoback(t_jwind *x, symbol *s, long argc, atom *argv);
long m_previouswindow(t_jwind *x, symbol *s, long argc, atom *argv);
long m_nextwindow(t_jwind *x, symbol *s, long argc, atom *argv);
// windowmessages.cpp
void *m_savewindow(t_jwind *x, void *b, symbol *s);
void *m_window(t_jwind *x, void *patcher, long argc, atom *argv);
void windowmessages_register(class_record *c);  // jw_flags ... jw_exec
// livewind.cpp
void livewind_classinit();

// The replies of jw_get* go through here: by default the outlet of the
// thispatcher object whose message is being handled; tests replace it.
using ReplyFn = void (*)(symbol *selector, long argc, atom *argv);
ReplyFn &reply_hook();
void reply_default(symbol *selector, long argc, atom *argv);

// Sets an attribute of the jwind itself (as jw_exec does).
void set_own_attr(t_jwind *x, const char *name, long value);

// The activation listener (window stand-in): suspends or resumes the
// scheduler, restacks the floating windows, tells every owner.
void on_app_activation(bool active);

}  // namespace kiv::shell::win
