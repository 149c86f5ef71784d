/*
 * Asks the X server about JUCE windows, or sends them messages, over connections separate from
 * JUCE's own. Xlib's functions are looked up at run time, and a window is found by its peer's
 * native handle, so the component must be on the desktop. Closing, reading pixels and checking
 * focus each open a connection and close it again; priming the atoms keeps one open.
 */
#include "support/ui/x11window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace kiv::test::wm {

void send_close(juce::Component &window) {
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    // A failed assertion returns from this helper, not from the test that called it, which goes on
    // with the failure recorded.
    ASSERT_NE(lib, nullptr);
    auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<Atom (*)(Display *, const char *, Bool)>(dlsym(lib, "XInternAtom"));
    auto send = reinterpret_cast<Status (*)(Display *, Window, Bool, long, XEvent *)>(dlsym(lib, "XSendEvent"));
    auto flush = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XFlush"));
    auto close = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XCloseDisplay"));
    ASSERT_TRUE(open && intern && send && flush && close);
    auto *display = open(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(window.getPeer(), nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
    e.xclient.message_type = intern(display, "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs: the protocol atom goes into the first and the
    // time into the second.
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(intern(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here JUCE's connection, whatever events that client selected.
    send(display, e.xclient.window, False, NoEventMask, &e);
    flush(display);
    close(display);
}

// Creates the window manager atoms on the server ahead of their use. Atoms last until the server's
// last connection closes and it resets, so this connection stays open on purpose; the static
// pointer also makes later calls return early.
void prime_atoms() {
    static void *display = nullptr;
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib || display || !getenv("DISPLAY")) return;
    auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<Atom (*)(Display *, const char *, Bool)>(dlsym(lib, "XInternAtom"));
    if (!open || !intern || !(display = open(nullptr))) return;
    for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                             "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        intern(static_cast<Display *>(display), name, False);
}

juce::Image server_image(juce::Component &c) {
    juce::Component *top = c.getTopLevelComponent();
    juce::ComponentPeer *peer = top ? top->getPeer() : nullptr;
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!peer || !lib) return {};
    auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto get = reinterpret_cast<XImage *(*)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
        dlsym(lib, "XGetImage"));
    auto close = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XCloseDisplay"));
    if (!open || !get || !close) return {};
    Display *display = open(nullptr);
    if (!display) return {};
    // XGetImage counts from the window's own corner, so the component's bounds are converted to
    // its top-level window: a child at (10, 20) in the window is read from x 10, y 20.
    const juce::Rectangle<int> area = top->getLocalArea(&c, c.getLocalBounds());
    XImage *image = get(display, Drawable(reinterpret_cast<uintptr_t>(peer->getNativeHandle())), area.getX(),
                        area.getY(), unsigned(area.getWidth()), unsigned(area.getHeight()), AllPlanes, ZPixmap);
    juce::Image out;
    if (image) {
        out = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x) {
                // Takes the pixel as packed red, green and blue bytes, the casts dropping the
                // higher bits: 0x336699 gives 0x33, 0x66 and 0x99. XGetPixel and XDestroyImage are
                // reached through the image's own function table, which spares looking them up in
                // the library.
                const unsigned long rgb = image->f.get_pixel(image, x, y);
                out.setPixelAt(x, y, juce::Colour(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
            }
        image->f.destroy_image(image);
    }
    close(display);
    return out;
}

// Follows the usual X focus rules: a window can get the focus from its manager if it takes input
// or lists WM_TAKE_FOCUS. With the input hint off but WM_TAKE_FOCUS listed the answer is true;
// with neither it is false.
bool manager_may_focus(juce::Component &c) {
    juce::ComponentPeer *peer = c.getPeer();
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!peer || !lib) return false;
    auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto attributes = reinterpret_cast<Status (*)(Display *, Window, XWindowAttributes *)>(
        dlsym(lib, "XGetWindowAttributes"));
    auto hints = reinterpret_cast<XWMHints *(*)(Display *, Window)>(dlsym(lib, "XGetWMHints"));
    auto protocols = reinterpret_cast<Status (*)(Display *, Window, Atom **, int *)>(dlsym(lib, "XGetWMProtocols"));
    auto intern = reinterpret_cast<Atom (*)(Display *, const char *, Bool)>(dlsym(lib, "XInternAtom"));
    auto release = reinterpret_cast<int (*)(void *)>(dlsym(lib, "XFree"));
    auto close = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XCloseDisplay"));
    if (!open || !attributes || !hints || !protocols || !intern || !release || !close) return false;
    Display *display = open(nullptr);
    if (!display) return false;
    const Window w = Window(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    XWindowAttributes a{};
    // Window managers leave override-redirect windows alone, so these answer false whatever their
    // hints say, as does a window whose attributes can't be read.
    bool may = attributes(display, w, &a) != 0 && !a.override_redirect;
    if (may) {
        bool input = true;  // no hint: the window takes input
        if (XWMHints *h = hints(display, w)) {
            // The `input` field means something only when its flag is set; without the flag the
            // default above stands.
            if (h->flags & InputHint) input = h->input != False;
            release(h);
        }
        bool takefocus = false;
        Atom *list = nullptr;
        int n = 0;
        // The server's list is allocated by Xlib and has to be released with XFree; a window
        // without protocols leaves `takefocus` false.
        if (protocols(display, w, &list, &n) && list) {
            const Atom take = intern(display, "WM_TAKE_FOCUS", False);
            for (int i = 0; i < n; ++i) takefocus = takefocus || list[i] == take;
            release(list);
        }
        may = input || takefocus;
    }
    close(display);
    return may;
}

}  // namespace kiv::test::wm
