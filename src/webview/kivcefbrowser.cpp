// The "kivcefbrowser" object (see kivcefbrowser.h).
#include "webview/kivcefbrowser.h"

#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "webview/kivcefclient.h"
#include "webview/renderhandlers.h"

namespace kiv {

namespace {

// Wraps one off-screen browser as a kernel object and turns the kernel's key, mouse, wheel, focus
// and size calls into engine events. A load goes through the client, which makes the browser on
// first use; the input methods fetch the browser's host afresh through host() and drop the event
// when there is none. The object holds its own references to the render handler and the client,
// from browser_new until browser_free.
struct t_kivcefbrowser {
    object_header header;
    void *owner;
    KivCefRenderHandler *renderHandler;  // one counted reference each
    KivCefClient *client;
};

class_record *g_class = nullptr;

void *browser_new(void *owner) {
    auto *x = static_cast<t_kivcefbrowser *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->owner = owner;
    // Only the render handler learns the owner. The client gets null instead, so its load and
    // title notices are sent to nobody and its browser is created windowless.
    x->renderHandler = new KivCefRenderHandler(owner);
    // The struct keeps raw pointers, so the references are counted by hand: each AddRef here is
    // matched by a Release in browser_free.
    x->renderHandler->AddRef();
    x->client = new KivCefClient(x->renderHandler, nullptr);
    x->client->AddRef();
    return x;
}

// The browser is closed while the handler still exists. The handler then forgets the owner before
// its Release, because the client's own reference may keep it alive longer than this object.
void browser_free(t_kivcefbrowser *x) {
    if (x->client) {
        x->client->close();
        x->client->Release();
        x->client = nullptr;
    }
    if (x->renderHandler) {
        x->renderHandler->clearOwner();
        x->renderHandler->Release();
        x->renderHandler = nullptr;
    }
}

// Null until the client has a browser. Loads are queued, so events sent right after loadurl can
// still find no host and are lost.
CefRefPtr<CefBrowserHost> host(t_kivcefbrowser *x) { return x->client ? x->client->getHost() : nullptr; }

// Coordinates are cut toward zero, so 12.9 becomes 12; a null point gives 0, 0.
CefMouseEvent mouse(const double *pt, long modifiers) {
    CefMouseEvent e;
    e.x = pt ? int(pt[0]) : 0;
    e.y = pt ? int(pt[1]) : 0;
    e.modifiers = kivcefbrowser_eventflags(modifiers);
    return e;
}

void *m_loadurl(t_kivcefbrowser *x, symbol *url) {
    if (x->client) x->client->loadURL(url ? url->name : "");
    return nullptr;
}
void *m_resized(t_kivcefbrowser *x) {
    if (auto h = host(x)) h->WasResized();
    return nullptr;
}
void *m_focusgained(t_kivcefbrowser *x) {
    if (auto h = host(x)) h->SendFocusEvent(true);
    return nullptr;
}
void *m_focuslost(t_kivcefbrowser *x) {
    if (auto h = host(x)) h->SendFocusEvent(false);
    return nullptr;
}

// The key code is used twice: whole as the native code and, cut to its low 16 bits, as the
// unmodified character. For example 0x10041 keeps its value in the first and gives 0x41 in the
// second.
CefKeyEvent key_event(cef_key_event_type_t type, long keycode, long modifiers, long textchar) {
    CefKeyEvent k;
    k.type = type;
    k.modifiers = kivcefbrowser_eventflags(modifiers);
    k.native_key_code = int(keycode);
    k.unmodified_character = char16_t(keycode & 0xFFFF);
    k.character = char16_t(textchar & 0xFFFF);
    return k;
}
void *m_key(t_kivcefbrowser *x, void *, long keycode, long modifiers, long textchar) {
    if (auto h = host(x)) {
        // One key call makes two events, in this order: the press, then the character that enters
        // text.
        h->SendKeyEvent(key_event(KEYEVENT_KEYDOWN, keycode, modifiers, textchar));
        h->SendKeyEvent(key_event(KEYEVENT_CHAR, keycode, modifiers, textchar));
    }
    return nullptr;
}
void *m_keyup(t_kivcefbrowser *x, void *, long keycode, long modifiers, long textchar) {
    if (auto h = host(x)) h->SendKeyEvent(key_event(KEYEVENT_KEYUP, keycode, modifiers, textchar));
    return nullptr;
}
// The unnamed pointer is ignored but holds its place in the argument list, here and in the other
// key and mouse methods.
void *m_mousemove(t_kivcefbrowser *x, void *, double *pt, long modifiers) {
    if (auto h = host(x)) h->SendMouseMoveEvent(mouse(pt, modifiers), false);
    return nullptr;
}
void *m_mouseleave(t_kivcefbrowser *x, void *, double *pt, long modifiers) {
    if (auto h = host(x)) h->SendMouseMoveEvent(mouse(pt, modifiers), true);
    return nullptr;
}
// Sends one event for each button bit set: 0x30 gives a left and then a right click at the same
// point, and no bit gives none. A release therefore needs the released button's bit too. The click
// count is fixed at 1.
void clicks(t_kivcefbrowser *x, double *pt, long modifiers, bool up) {
    auto h = host(x);
    if (!h) return;
    const struct {
        long bit;
        cef_mouse_button_type_t button;
    } buttons[] = {{0x10, MBT_LEFT}, {0x20, MBT_RIGHT}, {0x40, MBT_MIDDLE}};
    for (const auto &b : buttons)
        if (modifiers & b.bit) h->SendMouseClickEvent(mouse(pt, modifiers), b.button, up, 1);
}
void *m_mousedown(t_kivcefbrowser *x, void *, double *pt, long modifiers) {
    clicks(x, pt, modifiers, false);
    return nullptr;
}
void *m_mouseup(t_kivcefbrowser *x, void *, double *pt, long modifiers) {
    clicks(x, pt, modifiers, true);
    return nullptr;
}
void *m_mousewheel(t_kivcefbrowser *x, void *, double *pt, long modifiers, double dx, double dy) {
    if (auto h = host(x)) h->SendMouseWheelEvent(mouse(pt, modifiers), int(dx) * 10, int(dy) * 10);
    return nullptr;
}

}  // namespace

// Translates bit by bit and drops bits not listed: 0x12 becomes shift plus left button. Both 0x8
// and 0x80 give the Alt flag.
unsigned kivcefbrowser_eventflags(long m) {
    unsigned f = 0;
    if (m & 0x1) f |= EVENTFLAG_COMMAND_DOWN;
    if (m & 0x2) f |= EVENTFLAG_SHIFT_DOWN;
    if (m & 0x4) f |= EVENTFLAG_CONTROL_DOWN;
    if (m & 0x8) f |= EVENTFLAG_ALT_DOWN;
    if (m & 0x10) f |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (m & 0x20) f |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (m & 0x40) f |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (m & 0x80) f |= EVENTFLAG_ALT_DOWN;
    if (m & 0x100) f |= EVENTFLAG_CAPS_LOCK_ON;
    return f;
}

void kivcefbrowser_classinit() {
    // The class pointer is set only at the end, so later calls do nothing after a success but try
    // again after a failed class_new.
    if (g_class) return;
    class_record *c = class_new("kivcefbrowser", as_method(&browser_new), as_method(&browser_free),
                                long(sizeof(t_kivcefbrowser)), nullptr, atomtype_cant, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_loadurl), "loadurl");
    cant(as_method(&m_resized), "resized");
    cant(as_method(&m_focusgained), "focusgained");
    cant(as_method(&m_focuslost), "focuslost");
    cant(as_method(&m_key), "key");
    cant(as_method(&m_keyup), "keyup");
    // Entering, moving and dragging share one handler; a drag differs only by the button bits in
    // its modifiers.
    cant(as_method(&m_mousemove), "mouseenter");
    cant(as_method(&m_mousemove), "mousemove");
    cant(as_method(&m_mousemove), "mousedrag");
    cant(as_method(&m_mouseleave), "mouseleave");
    cant(as_method(&m_mousedown), "mousedown");
    cant(as_method(&m_mouseup), "mouseup");
    cant(as_method(&m_mousewheel), "mousewheel");
    class_register(gensym("nobox"), c);
    g_class = c;
}

}  // namespace kiv
