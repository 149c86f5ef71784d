// The window list (the UI library's list of top-level windows), the
// stacking order (the window stand-in's), activation of the application and
// the messages that restack windows.
#include <vector>

#include "app/application.h"
#include "graphics/uitime.h"
#include "os/window.h"
#include "shell/windowinternal.h"

namespace kiv::shell {
namespace {

using namespace win;

// Maps a window key back to its jwind. The check with window_known has to come before the cast,
// since a key may be left over from a window that is already gone. The result can also be null for
// a known window that has no jwind at the moment, so callers test it.
t_jwind *jwind_of_key(os::WindowKey key) {
    if (!key || !os::window_known(key)) return nullptr;
    // Keys are the runtime's windows themselves (added in addToDesktop,
    // removed before they are deleted).
    auto *w = static_cast<KivTopLevelWindow *>(const_cast<void *>(key));
    return w->jwind;
}

// Entry 0 need not be a jwind: jwind_getat gives null for top-level windows of other kinds, so the
// scan goes on to the first real one.
t_jwind *first_jwind() {
    for (long i = 0; i < jwind_getcount(); ++i)
        if (void *j = jwind_getat(i)) return static_cast<t_jwind *>(j);
    return nullptr;
}

// Starts at any listed jwind and steps down the stacking order until nothing lies below. The guard
// bounds the walk, so a stacking order that kept returning a neighbour could not hang the program.
t_jwind *backmost() {
    t_jwind *x = first_jwind();
    for (int guard = 0; x && guard < 100000; ++guard) {
        auto *n = static_cast<t_jwind *>(jwind_findwindowbelow(x));
        if (!n) break;
        x = n;
    }
    return x;
}

t_jwind *frontmost() {
    t_jwind *x = first_jwind();
    for (int guard = 0; x && guard < 100000; ++guard) {
        auto *p = static_cast<t_jwind *>(jwind_findwindowabove(x));
        if (!p) break;
        x = p;
    }
    return x;
}

// Moves x directly behind other in both orders, the one kept in os and the UI library's own.
// jwind_findwindowabove and jwind_findwindowbelow read the os one, so changing only the UI
// library's order would leave them with stale answers.
void place_behind(t_jwind *x, t_jwind *other) {
    if (!x || !other || x == other || !x->window || !other->window) return;
    os::window_placebehind(x->window, other->window);
    x->window->toBehind(other->window);
}

// ---- the activation check ----------------------------------------------------------------------
// Checked when the keyboard focus moves (the program's windows lose or gain it
// as another application comes to the front or goes) and when a window's
// active state changes, and once a second besides for a change neither shows.
constexpr int kActivationPollMs = 1000;
// Non-null exactly while the activation check is running; activation_check_changed and
// activation_check_start test it for that.
ui::Timer *g_check = nullptr;

struct FocusWatch : juce::FocusChangeListener {
    void globalFocusChanged(juce::Component *) override { activation_check_now(); }
};
FocusWatch *g_focuswatch = nullptr;

// Returns 0 so that jwind_iterate, which stops at the first nonzero result, goes on to the
// remaining owners.
long tell_processactive(void *owner, void *arg, void *) {
    call(owner, "processactive", arg);
    return 0;
}

// ---- hooks of the application ------------------------------------------------------------------
void walk_windows(void (*fn)(void *window, void *arg), void *arg) {
    for (os::WindowKey key : os::window_zorder())
        if (t_jwind *x = jwind_of_key(key)) fn(x, arg);
}

// Works on a copy of the window list, because closing one window may free others; hence the
// is_jwind test on entry. The second test is needed because the owner's close may already have
// freed x, and freeing it again would be a double free. What is still alive then, such as a jwind
// without an owner, is freed here.
void close_windows_unasked() {
    for (t_jwind *x : windows_last_first()) {
        if (!is_jwind(x)) continue;
        if (x->owner) call(x->owner, "close");
        if (is_jwind(x)) object_free(x);
    }
}

void *active_object() { return jwind_getactive(); }

}  // namespace

// A simulated activation state takes precedence over the real foreground state of the process.
void activation_check_now() {
    bool active = false;
    if (!os::app_activation_simulated(&active)) active = juce::Process::isForegroundProcess();
    os::app_report_activation(active);
}

// Does nothing until activation_check_start has made the timer, or after activation_check_stop.
void activation_check_changed() {
    if (g_check) activation_check_now();
}

// May be called again: the listener is simply set anew, and the timer is created once. The focus
// watch is added only when a message manager already exists; without one, the timer alone notices
// changes.
void activation_check_start() {
    os::app_set_activation_listener(&on_app_activation);
    if (g_check) return;
    g_check = new ui::Timer(&activation_check_now);
    g_check->start(kActivationPollMs);
    if (!g_focuswatch && juce::MessageManager::getInstanceWithoutCreating()) {
        g_focuswatch = new FocusWatch;
        juce::Desktop::getInstance().addFocusChangeListener(g_focuswatch);
    }
}

// The focus watch is taken off the desktop's listener list before it is deleted, or the desktop
// would keep a dangling pointer. Both pointers are reset, so a second stop is harmless and a later
// start builds them afresh.
void activation_check_stop() {
    delete g_check;
    g_check = nullptr;
    if (g_focuswatch) {
        if (juce::MessageManager::getInstanceWithoutCreating())
            juce::Desktop::getInstance().removeFocusChangeListener(g_focuswatch);
        delete g_focuswatch;
        g_focuswatch = nullptr;
    }
}

void window_hooks_install() {
    ApplicationHooks &h = application_hooks();
    h.window_walk = &walk_windows;
    h.close_windows = &close_windows_unasked;
    h.active_window_object = &active_object;
}

namespace win {

// Takes a snapshot, so that callers can close windows while walking it without upsetting the
// indexes. Entries without a jwind are left out.
std::vector<t_jwind *> windows_last_first() {
    std::vector<t_jwind *> out;
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (void *j = jwind_getat(i)) out.push_back(static_cast<t_jwind *>(j));
    return out;
}

namespace {
void (*g_windowmenuindex)(long) = nullptr;
}

void set_windowmenuindex_hook(void (*fn)(long command)) { g_windowmenuindex = fn; }

// Without a first argument, or with no hook installed, the menu's index stays as it is.
void set_windowmenuindex(long argc, atom *argv) {
    if (argc < 1 || !argv) return;
    if (g_windowmenuindex) g_windowmenuindex(long(atom_getlong(argv)));
}

void on_app_activation(bool active) {
    if (active) sched_resume();
    else sched_suspend();
    // Floating windows stay above the document windows while the
    // application is in front; in the background they give way.
    for (long i = 0; i < jwind_getcount(); ++i)
        if (KivTopLevelWindow *w = window_of(jwind_getat(i)))
            if (w->floating) w->setOnTop(active);
    // The state travels inside the pointer argument itself as 1 or 0; it is not an address to read
    // from.
    jwind_iterate(&tell_processactive, reinterpret_cast<void *>(intptr_t(active ? 1 : 0)));
}

// An owner that answers getnativewind decides its handle by writing it through the pointer it is
// given; the window's peer is asked only when the owner doesn't answer. A null handle matches
// nothing, even if the caller passes null.
void *m_withnativehandle(t_jwind *, void *handle) {
    for (long i = 0; i < jwind_getcount(); ++i) {
        auto *x = static_cast<t_jwind *>(jwind_getat(i));
        if (!x || !x->window) continue;
        void *h = nullptr;
        if (answers(x->owner, "getnativewind")) {
            call(x->owner, "getnativewind", &h);
        } else if (auto *peer = x->window->getPeer()) {
            h = peer->getNativeHandle();
        }
        if (h && h == handle) return x;
    }
    return nullptr;
}

long m_iterate(t_jwind *, jwind_iterate_fn fn, void *arg) { return jwind_iterate(fn, arg); }

// Keeps the size and moves only the corner, 100 pixels in from the user area of the first display.
// A user area starting at 0, 25 puts the window at 100, 125.
void *m_movetomainscreen(t_jwind *x) {
    if (!x->window) return nullptr;
    auto &displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty()) return nullptr;
    juce::Rectangle<int> ua = displays.displays.getReference(0).userArea;
    x->window->setBounds(ua.getX() + 100, ua.getY() + 100, x->window->getWidth(), x->window->getHeight());
    return nullptr;
}

// The backmost window is found before anything moves. If x is the active window, the one below it
// comes forward first, so that activation passes on. With A, B, C from the front and A active, B
// comes forward and A goes behind C, giving B, C, A. An x that is already backmost stays put.
long m_sendwindowtoback(t_jwind *x, symbol *, long argc, atom *argv) {
    t_jwind *back = backmost();
    if (active_window() == x)
        if (auto *behind = static_cast<t_jwind *>(jwind_findwindowbelow(x))) jwind_bringtofront(behind);
    if (back && back != x) place_behind(x, back);
    set_windowmenuindex(argc, argv);
    return 0;
}

void *m_sendtoback(t_jwind *x) {
    m_sendwindowtoback(x, nullptr, 0, nullptr);
    return nullptr;
}

void *m_sendbehind(t_jwind *x, t_jwind *other) {
    if (is_jwind(other)) place_behind(x, other);
    return nullptr;
}

// Goes one window up the stack and wraps from the front to the backmost one.
long m_previouswindow(t_jwind *x, symbol *, long, atom *) {
    auto *found = static_cast<t_jwind *>(jwind_findwindowabove(x));
    if (!found) found = backmost();
    if (found) jwind_bringtofront(found);
    return 0;
}

// The next window is looked up before x is sent back, because afterwards x has nothing below it.
// With A, B, C from the front, going on from A brings B forward and leaves B, C, A; from the
// backmost window it wraps to the frontmost.
long m_nextwindow(t_jwind *x, symbol *, long, atom *) {
    auto *found = static_cast<t_jwind *>(jwind_findwindowbelow(x));
    if (!found) found = frontmost();
    m_sendwindowtoback(x, nullptr, 0, nullptr);
    if (found) jwind_bringtofront(found);
    return 0;
}

}  // namespace win
}  // namespace kiv::shell

using namespace kiv::shell;
using namespace kiv::shell::win;

extern "C" {

KIV_API long jwind_getcount(void) { return juce::TopLevelWindow::getNumTopLevelWindows(); }

// Null means either an index out of range or a top-level window that is no jwind, so a null does
// not mark the end of the list.
KIV_API void *jwind_getat(long index) {
    if (index < 0 || index >= juce::TopLevelWindow::getNumTopLevelWindows()) return nullptr;
    auto *w = dynamic_cast<KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(int(index)));
    return w ? w->jwind : nullptr;
}

// If the UI library reports an active window of another kind, the answer is null, with no fallback
// to the kiv object's activewindow.
KIV_API void *jwind_getactive(void) {
    if (juce::TopLevelWindow *top = juce::TopLevelWindow::getActiveTopLevelWindow()) {
        auto *w = dynamic_cast<KivTopLevelWindow *>(top);
        return w ? w->jwind : nullptr;
    }
    // Without a window manager the UI library may not see an active window:
    // the window activated last (and still shown) is the answer then.
    void *a = active_window();
    KivTopLevelWindow *w = window_of(a);
    return w && w->isVisible() ? a : nullptr;
}

// Walks a snapshot from the last entry to the first and re-checks each jwind, since fn may close
// windows. Windows without an owner are skipped. The first nonzero result ends the walk and is
// returned; 0 means that no call returned anything else.
KIV_API long jwind_iterate(jwind_iterate_fn fn, void *arg) {
    if (!fn) return 0;
    for (t_jwind *x : windows_last_first()) {
        if (!is_jwind(x) || !x->owner) continue;
        if (long r = fn(x->owner, arg, x)) return r;
    }
    return 0;
}

// Passes over windows that have no jwind, so the result may be several places up. Null means that
// x is frontmost among the jwinds, or is not on the desktop.
KIV_API void *jwind_findwindowabove(void *jwind) {
    KivTopLevelWindow *w = window_of(jwind);
    if (!w || !w->isOnDesktop()) return nullptr;
    for (kiv::os::WindowKey k = kiv::os::window_above(w); k; k = kiv::os::window_above(k))
        if (t_jwind *x = jwind_of_key(k)) return x;
    return nullptr;
}

KIV_API void *jwind_findwindowbelow(void *jwind) {
    KivTopLevelWindow *w = window_of(jwind);
    if (!w || !w->isOnDesktop()) return nullptr;
    for (kiv::os::WindowKey k = kiv::os::window_below(w); k; k = kiv::os::window_below(k))
        if (t_jwind *x = jwind_of_key(k)) return x;
    return nullptr;
}

// Compares the peers' handles only and does not ask owners for getnativewind, as
// m_withnativehandle does.
KIV_API void *jwind_findbynativehandle(void *handle) {
    for (long i = jwind_getcount() - 1; i >= 0; --i) {
        KivTopLevelWindow *w = window_of(jwind_getat(i));
        if (w && w->getPeer() && w->getPeer()->getNativeHandle() == handle) return w->jwind;
    }
    return nullptr;
}

// With A, B, C from the front, C is raised first and A last, which restores A, B, C above
// everything else. The active window is then the frontmost one with a native menu bar, or A if
// none has one. Returns how many windows were raised, 0 when none is shown.
KIV_API long jwind_bringalltofront(void) {
    // The shown windows, front first, and the first of them with a menu bar.
    std::vector<t_jwind *> shown;
    t_jwind *withmenu = nullptr;
    for (kiv::os::WindowKey k : kiv::os::window_zorder()) {
        t_jwind *x = jwind_of_key(k);
        if (!x || !x->window || !x->window->isVisible() || !kiv::os::window_visible(k)) continue;
        shown.push_back(x);
        if (!withmenu && x->window->nativemenubar) withmenu = x;
    }
    if (shown.empty()) return 0;
    // Back-most first, each to the front of its band: the first ends on top
    // and the windows keep their order among themselves.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        (*it)->window->toFront(false);
        kiv::os::window_tofront((*it)->window);
    }
    t_jwind *active = withmenu ? withmenu : shown.front();
    active->window->becomeActive(true);
    return long(shown.size());
}

// Clears activewindow only if it is this very jwind, so another window's active state is not
// disturbed.
KIV_API void jwind_forgetactive(void *jwind) {
    void *k = kivobj();
    if (!k || !jwind || active_window() != jwind) return;
    object_attr_setobj(k, gensym("activewindow"), nullptr);
}

}  // extern "C"

namespace kiv::shell {

long jwind_isfloating(juce::TopLevelWindow *w) {
    auto *k = dynamic_cast<KivTopLevelWindow *>(w);
    return k ? k->floating : 0;
}

// The attribute is looked up first, so a kiv object without activenonfloatingwindow gives 0.
long jwind_isactivenonfloating(juce::TopLevelWindow *w) {
    auto *k = dynamic_cast<KivTopLevelWindow *>(w);
    void *kiv = kivobj();
    if (!k || !kiv || !object_attr_get(kiv, gensym("activenonfloatingwindow"))) return 0;
    return object_attr_getobj(kiv, gensym("activenonfloatingwindow")) == k->jwind ? 1 : 0;
}

}  // namespace kiv::shell
