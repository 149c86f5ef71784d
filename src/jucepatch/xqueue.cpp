// Wakes the message loop when X events wait in Xlib's queue; see xqueue.h.
//
// Compiled as part of the UI library with its X11 headers visible: it replaces
// one entry of JUCE's table of Xlib functions (the event check used after a
// shared-memory paint), which holds plain function pointers.
#include "xqueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "xdisplay.h"

namespace kiv {
namespace {

using after_fn = int (*)(::Display *);
using set_after_fn = after_fn (*)(::Display *, after_fn);
using check_typed_fn = juce::X11Symbols::XCheckTypedWindowEvent;

::Display *g_display = nullptr;
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_wake_pending{false};
std::atomic<unsigned long> g_wakes{0};
after_fn g_previous_after = nullptr;
set_after_fn g_set_after = nullptr;
check_typed_fn g_original_check = nullptr;

// Any thread; Xlib may hold its display lock. Reads the queue length only.
void wake_if_queued(::Display *d) {
    if (d != g_display || QLength(d) <= 0) return;
    if (g_wake_pending.exchange(true, std::memory_order_acq_rel)) return;
    g_wakes.fetch_add(1, std::memory_order_relaxed);
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], "x", 1);
}

int after_request(::Display *d) {
    int r = g_previous_after != nullptr ? g_previous_after(d) : 0;
    wake_if_queued(d);
    return r;
}

Bool check_typed_window_event(::Display *d, ::Window w, int type, XEvent *event) {
    Bool r = g_original_check(d, w, type, event);
    wake_if_queued(d);
    return r;
}

// The pipe's callback, on the message thread: hands the waiting events to
// JUCE's own X callback (which returns at once if none are left).
void on_wake(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    g_wake_pending.store(false, std::memory_order_release);
    if (g_display != nullptr && QLength(g_display) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(g_display));
}

}  // namespace

bool xqueue_install() {
    if (g_display != nullptr) return true;
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return false;
    g_set_after = reinterpret_cast<set_after_fn>(xlayer::xlib_symbol("XSetAfterFunction"));
    if (g_set_after == nullptr || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_display = d;
    juce::LinuxEventLoop::registerFdCallback(g_pipe[0], on_wake);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        g_previous_after = g_set_after(d, after_request);
        auto *symbols = juce::X11Symbols::getInstance();
        g_original_check = symbols->xCheckTypedWindowEvent;
        symbols->xCheckTypedWindowEvent = check_typed_window_event;
    }
    return true;
}

void xqueue_remove() {
    if (g_display == nullptr) return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        g_set_after(g_display, g_previous_after);
        juce::X11Symbols::getInstance()->xCheckTypedWindowEvent = g_original_check;
    }
    juce::LinuxEventLoop::unregisterFdCallback(g_pipe[0]);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_display = nullptr;
    g_previous_after = nullptr;
    g_wake_pending.store(false);
}

void xqueue_sync() {
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return;
    auto *symbols = juce::X11Symbols::getInstance();
    // Each pass of JUCE's callback handles what is queued; handling an event
    // can make requests whose events arrive in turn.
    for (int pass = 0; pass < 8; pass++) {
        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            symbols->xSync(d, False);
            queued = QLength(d);
        }
        if (queued == 0) break;
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(d));
    }
}

void xqueue_wake_if_queued(void *display) { wake_if_queued(static_cast<::Display *>(display)); }

unsigned long xqueue_wakes() { return g_wakes.load(std::memory_order_relaxed); }

}  // namespace kiv
