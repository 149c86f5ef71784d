// The native child window layer over X (see oswindow.h).
#include "os/webengine/oswindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <deque>
#include <vector>
#include <map>
#include <tuple>

#include "os/accel.h"

namespace kiv::os {

namespace {

// Inside this namespace the name hides Xlib's own Window, which is why X ids are written ::Window
// further down. A record holds what the layer was told, and the server may hold other values.
struct Window {
    std::string cls, name;
    uint32_t style = 0, exstyle = 0;
    oswindow parent = 0;
    // Position is relative to the parent. The size is the one asked for, which may be 0 although X
    // needs at least 1.
    int x = 0, y = 0, w = 0, h = 0;
    bool visible = false;
    bool adopted = false;  // made elsewhere: the layer never destroys it
    void *userdata = nullptr;
    oswndproc proc = nullptr;
    // Values are bare pointers that the layer stores and hands back; dropping the record does not
    // free what they point to.
    std::map<std::string, void *> props;
};

struct Layer {
    std::map<std::string, oswndproc> classes;
    std::map<oswindow, Window> windows;
    // Messages waiting for oswindow_dispatch_posted, oldest first. They carry the window id rather
    // than a record pointer, so a window may vanish while its messages wait.
    std::deque<std::tuple<oswindow, unsigned, uintptr_t, intptr_t>> posted;
    // Filled only through oswindow_setkeystate. The server's own view of the keyboard comes from
    // oswindow_keyboard_state instead.
    short keys[256] = {};
    bool filtering = false;
};

Layer &layer() {
    static Layer l;
    return l;
}

// Gives null when GDK has no display or runs on a backend other than X, such as Wayland. Callers
// check for this before they make a Trap or any X call.
Display *xdisplay() {
    GdkDisplay *d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return gdk_x11_display_get_xdisplay(d);
}

// The pointer survives insertions, since std::map nodes do not move, but it dangles once the
// record is erased. Any message handler may destroy a window, so do not use it after
// oswindow_send.
Window *find(oswindow w) {
    auto it = layer().windows.find(w);
    return it == layer().windows.end() ? nullptr : &it->second;
}

// X errors from a window another client destroyed meanwhile end nothing.
struct Trap {
    // Errors of requests made between push and pop are dropped instead of reaching GDK's handler,
    // which would end the program. The pop does not wait for the server, so late errors are
    // ignored too.
    Trap() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
    ~Trap() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
};

// XEmbed messages (the embedder's side, for the layer's own windows).
enum { XEMBED_EMBEDDED_NOTIFY = 0, XEMBED_WINDOW_ACTIVATE = 1, XEMBED_REQUEST_FOCUS = 3, XEMBED_FOCUS_IN = 4 };

// Only queues the event; callers flush. With an empty event mask the server delivers it to the
// client that created the target window, which is what reaches an embedded page in another
// process.
void xembed_send(Display *d, ::Window to, long message, long detail, long data1 = 0, long data2 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = XInternAtom(d, "_XEMBED", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = message;
    e.xclient.data.l[2] = detail;
    e.xclient.data.l[3] = data1;
    e.xclient.data.l[4] = data2;
    XSendEvent(d, to, False, NoEventMask, &e);
}

// An embedded window inside one of the layer's windows asks for the keyboard
// (a click in a page): it gets the X input focus and is told it is active
// and focused, so the user's keys go to it.
void give_focus(Display *d, oswindow embedder) {
    // Takes the first adopted child in id order and stops there, so one embedded window per
    // embedder gets the keyboard.
    for (auto &[id, win] : layer().windows) {
        if (win.parent != embedder || !win.adopted) continue;
        XSetInputFocus(d, id, RevertToParent, CurrentTime);
        xembed_send(d, id, XEMBED_WINDOW_ACTIVATE, 0);
        xembed_send(d, id, XEMBED_FOCUS_IN, 0);
        XFlush(d);
        return;
    }
}

// Exposed parts of the layer's own windows become OSWM_PAINT.
GdkFilterReturn filter(GdkXEvent *xevent, GdkEvent *, gpointer) {
    auto *e = static_cast<XEvent *>(xevent);
    // The message number sits in l[1], the same slot xembed_send fills. Other protocols can carry
    // a 3 there as well, so the atom is compared below before the event is taken.
    if (e->type == ClientMessage && e->xclient.format == 32 && e->xclient.data.l[1] == XEMBED_REQUEST_FOCUS) {
        Display *d = e->xclient.display;
        Window *win = find(e->xclient.window);
        if (win && !win->adopted && e->xclient.message_type == XInternAtom(d, "_XEMBED", False)) {
            Trap trap;
            give_focus(d, e->xclient.window);
            return GDK_FILTER_REMOVE;
        }
    }
    // X sends a run of Expose events for one uncovered area and counts down to 0. Acting on the
    // last alone gives one OSWM_PAINT per run: counts 2, 1, 0 paint once.
    if (e->type == Expose && e->xexpose.count == 0) {
        if (Window *win = find(e->xexpose.window)) {
            // Copied before the send, because the handler may destroy the window and leave win
            // dangling.
            const bool adopted = win->adopted;  // its maker (GTK) draws it: the event goes on
            oswindow_send(e->xexpose.window, OSWM_PAINT, 0, 0);
            return adopted ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

void ensure_filter() {
    if (layer().filtering || !xdisplay()) return;
    // A null window makes GDK pass every X event it receives through the filter. That is needed
    // here, as the layer's windows are made with plain Xlib and have no GdkWindow to attach to.
    gdk_window_add_filter(nullptr, &filter, nullptr);
    layer().filtering = true;
}

// Drops the record of w and of everything below it. Each descendant hears OSWM_DESTROY while its
// own record and its parent's still exist; the message for w itself is the caller's job.
void forget(oswindow w) {
    // Ids are gathered first because the handlers and the recursion below erase from the map,
    // which would break a running iteration.
    std::vector<oswindow> children;
    for (auto &[id, win] : layer().windows)
        if (win.parent == w) children.push_back(id);
    for (oswindow c : children) {
        oswindow_send(c, OSWM_DESTROY, 0, 0);
        forget(c);
    }
    layer().windows.erase(w);
}

}  // namespace

// Registering the same name and procedure again succeeds. A different procedure under a taken name
// is refused and the first one stays.
bool oswindow_registerclass(const char *name, oswndproc proc) {
    if (!name || !proc || !xdisplay()) return false;
    auto it = layer().classes.find(name);
    if (it != layer().classes.end()) return it->second == proc;
    layer().classes[name] = proc;
    return true;
}

oswindow oswindow_create(const char *cls, const char *name, uint32_t style, int x, int y, int w, int h,
                         oswindow parent) {
    Display *d = xdisplay();
    auto it = cls ? layer().classes.find(cls) : layer().classes.end();
    if (!d || it == layer().classes.end()) return 0;
    ensure_filter();
    Trap trap;
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | StructureNotifyMask;
    // Without a background the server leaves exposed areas as they are instead of clearing them,
    // so nothing flashes before the window paints.
    a.background_pixmap = None;
    ::Window xparent = parent ? parent : DefaultRootWindow(d);
    ::Window id = XCreateWindow(d, xparent, x, y, unsigned(std::max(1, w)), unsigned(std::max(1, h)), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &a);
    if (!id) return 0;
    // The record has to exist before oswindow_show, which looks the id up and does nothing for an
    // unknown window.
    Window &win = layer().windows[id];
    win.cls = cls;
    win.name = name ? name : "";
    win.style = style;
    win.parent = parent;
    win.x = x, win.y = y, win.w = w, win.h = h;
    win.proc = it->second;
    if (name) XStoreName(d, id, name);
    // Showing sends OSWM_WINDOWPOSCHANGED at once, so the procedure can be called with this id
    // before the caller has received it.
    if (style & OSWS_VISIBLE) oswindow_show(id, true);
    XFlush(d);
    return id;
}

// Records a window made elsewhere without moving, reparenting or mapping it; the caller's values
// are taken as given. Adopting a known id again overwrites these fields but keeps its userdata and
// props.
void oswindow_adopt(oswindow window, uint32_t style, oswindow parent, int x, int y, int w, int h) {
    if (!window) return;
    // A window adopted inside one of the layer's own windows is embedded there.
    if (Window *embedder = find(parent); embedder && !embedder->adopted) {
        if (Display *d = xdisplay()) {
            Trap trap;
            xembed_send(d, window, XEMBED_EMBEDDED_NOTIFY, 0, long(parent), 0);
            XFlush(d);
        }
    }
    Window &win = layer().windows[window];
    win.style = style;
    win.parent = parent;
    win.x = x, win.y = y, win.w = w, win.h = h;
    win.visible = (style & OSWS_VISIBLE) != 0;
    win.adopted = true;
    // Does nothing with messages until oswindow_setproc installs a real procedure.
    win.proc = &oswindow_defproc;
}

void oswindow_destroy(oswindow window) {
    Window *win = find(window);
    if (!win) return;
    // The flag is read before the message, since a handler may remove the record. The record then
    // goes before the X window, and XDestroyWindow takes the X subwindows with it.
    const bool adopted = win->adopted;
    oswindow_send(window, OSWM_DESTROY, 0, 0);
    forget(window);
    if (Display *d = xdisplay(); d && !adopted) {
        Trap trap;
        XDestroyWindow(d, window);
        XFlush(d);
    }
}

bool oswindow_known(oswindow window) { return find(window) != nullptr; }

oswindow oswindow_parent(oswindow window) {
    if (Window *win = find(window)) return win->parent;
    return 0;
}

// The window keeps its recorded x and y, now measured from the new parent; parent 0 means the root
// window. A return of 0 means either that there was no parent or that the call failed.
oswindow oswindow_setparent(oswindow window, oswindow parent) {
    Window *win = find(window);
    Display *d = xdisplay();
    if (!win || !d) return 0;
    oswindow old = win->parent;
    win->parent = parent;
    Trap trap;
    XReparentWindow(d, window, parent ? parent : DefaultRootWindow(d), win->x, win->y);
    XFlush(d);
    return old;
}

// A window does not count as its own ancestor. The climb follows recorded parents and ends at 0,
// which is also what oswindow_parent gives for an id the layer does not know.
bool oswindow_is_ancestor(oswindow ancestor, oswindow window) {
    if (!ancestor) return false;
    for (oswindow p = oswindow_parent(window); p; p = oswindow_parent(p))
        if (p == ancestor) return true;
    return false;
}

// Returns the window itself when it has no recorded parent.
oswindow oswindow_toplevel(oswindow window) {
    oswindow top = window;
    for (oswindow p = oswindow_parent(window); p; p = oswindow_parent(p)) top = p;
    return top;
}

bool oswindow_setpos(oswindow window, int x, int y, int w, int h, unsigned flags) {
    Window *win = find(window);
    Display *d = xdisplay();
    if (!win || !d) return false;
    if (!(flags & OSWP_NOMOVE)) win->x = x, win->y = y;
    // A width of -5 is recorded as 0 and sent to the server as 1, because X rejects empty windows.
    // oswindow_rect therefore still reports 0.
    if (!(flags & OSWP_NOSIZE)) win->w = std::max(0, w), win->h = std::max(0, h);
    {
        Trap trap;
        XMoveResizeWindow(d, window, win->x, win->y, unsigned(std::max(1, win->w)), unsigned(std::max(1, win->h)));
        if (flags & OSWP_SHOWWINDOW) win->visible = true, XMapWindow(d, window);
        // Handled after the show flag, so a call with both ends up hidden.
        if (flags & OSWP_HIDEWINDOW) win->visible = false, XUnmapWindow(d, window);
        XFlush(d);
    }
    // Keeps the style bit equal to the visible flag, as oswindow_setstyle does from its side.
    if (win->visible) win->style |= OSWS_VISIBLE;
    else win->style &= ~uint32_t(OSWS_VISIBLE);
    // Sent last, when record and server request are both up to date, and because win may be gone
    // once the handler returns.
    oswindow_send(window, OSWM_WINDOWPOSCHANGED, 0, 0);
    return true;
}

void oswindow_show(oswindow window, bool show) {
    // The zeros are never applied: the two NO flags keep the recorded position and size.
    oswindow_setpos(window, 0, 0, 0, 0,
                    OSWP_NOMOVE | OSWP_NOSIZE | OSWP_NOZORDER | OSWP_NOACTIVATE |
                        (show ? OSWP_SHOWWINDOW : OSWP_HIDEWINDOW));
}

bool oswindow_visible(oswindow window) {
    Window *win = find(window);
    return win && win->visible;
}

bool oswindow_rect(oswindow window, int *x, int *y, int *w, int *h) {
    Window *win = find(window);
    if (!win) return false;
    if (x) *x = win->x;
    if (y) *y = win->y;
    if (w) *w = win->w;
    if (h) *h = win->h;
    return true;
}

uint32_t oswindow_style(oswindow window) {
    Window *win = find(window);
    return win ? win->style : 0;
}
void oswindow_setstyle(oswindow window, uint32_t style) {
    // The visible bit of the argument is ignored and rebuilt from the record, so setting a style
    // can neither show nor hide a window.
    if (Window *win = find(window)) win->style = (style & ~uint32_t(OSWS_VISIBLE)) | (win->visible ? OSWS_VISIBLE : 0);
}
uint32_t oswindow_exstyle(oswindow window) {
    Window *win = find(window);
    return win ? win->exstyle : 0;
}
void oswindow_setexstyle(oswindow window, uint32_t style) {
    if (Window *win = find(window)) win->exstyle = style;
}
std::string oswindow_classname(oswindow window) {
    Window *win = find(window);
    return win ? win->cls : std::string();
}
std::string oswindow_name(oswindow window) {
    Window *win = find(window);
    return win ? win->name : std::string();
}
void *oswindow_userdata(oswindow window) {
    Window *win = find(window);
    return win ? win->userdata : nullptr;
}
void oswindow_setuserdata(oswindow window, void *data) {
    if (Window *win = find(window)) win->userdata = data;
}

void oswindow_setprop(oswindow window, const char *name, void *value) {
    if (Window *win = find(window); win && name) win->props[name] = value;
}
// A missing property and one stored as null look the same to the caller.
void *oswindow_getprop(oswindow window, const char *name) {
    Window *win = find(window);
    if (!win || !name) return nullptr;
    auto it = win->props.find(name);
    return it == win->props.end() ? nullptr : it->second;
}
void oswindow_removeprop(oswindow window, const char *name) {
    if (Window *win = find(window); win && name) win->props.erase(name);
}

oswndproc oswindow_proc(oswindow window) {
    Window *win = find(window);
    return win ? win->proc : nullptr;
}
// The old procedure is returned so that the new one can pass messages on to it through
// oswindow_callproc.
oswndproc oswindow_setproc(oswindow window, oswndproc proc) {
    Window *win = find(window);
    if (!win) return nullptr;
    oswndproc old = win->proc;
    win->proc = proc;
    return old;
}
intptr_t oswindow_callproc(oswndproc proc, oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    return proc ? proc(window, msg, wparam, lparam) : 0;
}
intptr_t oswindow_defproc(oswindow, unsigned, uintptr_t, intptr_t) { return 0; }

// Runs the procedure directly, before returning and ahead of anything posted. An unknown window or
// a null procedure gives 0.
intptr_t oswindow_send(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    oswndproc proc = oswindow_proc(window);
    return proc ? proc(window, msg, wparam, lparam) : 0;
}

// The window is not checked here; it is looked up when the message is dispatched.
void oswindow_post(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    layer().posted.emplace_back(window, msg, wparam, lparam);
}

int oswindow_dispatch_posted() {
    int n = 0;
    while (!layer().posted.empty()) {
        // The entry is copied and popped before the call, so a handler may post more or dispatch
        // again. Messages it posts are handled in this same loop, and those for windows already
        // gone are counted but reach nobody.
        auto [w, msg, wp, lp] = layer().posted.front();
        layer().posted.pop_front();
        oswindow_send(w, msg, wp, lp);
        ++n;
    }
    return n;
}

// True means the key was turned into a command and already delivered, so the caller should not
// handle it as a key press. A command of 0 from the table means no match.
bool oswindow_translate_accelerator(oswindow window, const void *table, unsigned msg, uintptr_t wparam) {
    if (!table || msg != OSWM_KEYDOWN || !find(window)) return false;
    uint8_t mods = 0;
    if (oswindow_keystate(0x10) < 0) mods |= ACCEL_SHIFT;
    if (oswindow_keystate(0x11) < 0) mods |= ACCEL_CONTROL;
    if (oswindow_keystate(0x12) < 0) mods |= ACCEL_ALT;
    const uint16_t cmd = accel_translate(static_cast<const AccelTable *>(table), uint16_t(wparam), mods);
    if (!cmd) return false;
    oswindow_send(window, OSWM_COMMAND, cmd, 0);
    return true;
}

short oswindow_keystate(int vkey) { return vkey >= 0 && vkey < 256 ? layer().keys[vkey] : 0; }
void oswindow_setkeystate(int vkey, bool down) {
    // 0x8000 in a short is negative, which is why callers test for a held key with < 0. Codes
    // outside 0 to 255 are ignored here and read as up.
    if (vkey >= 0 && vkey < 256) layer().keys[vkey] = down ? short(0x8000) : 0;
}

KeyboardState oswindow_keyboard_state() {
    KeyboardState state;
    Display *d = xdisplay();
    if (!d) return state;
    char keys[32] = {0};
    XQueryKeymap(d, keys);
    // The map has one bit per keycode, and X keycodes start at 8. Keycode 38 is byte 4, bit 6.
    // Group 0 and level 0 give the symbol without Shift, whatever modifiers are held.
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            if (KeySym sym = XkbKeycodeToKeysym(d, KeyCode(code), 0, 0); sym != NoSymbol) state.held.push_back(sym);
    XkbStateRec xkb{};
    if (XkbGetState(d, XkbUseCoreKbd, &xkb) == Success) {
        state.capslock = (xkb.locked_mods & LockMask) != 0;
        // The modifier bit for Num Lock depends on the keymap, so it is looked up. A mask of 0
        // means no key carries it, and numlock is then false.
        const unsigned num = XkbKeysymToModifiers(d, XK_Num_Lock);
        state.numlock = num && (xkb.locked_mods & num) != 0;
    }
    return state;
}

void oswindow_sync() {
    // Waits until the server has handled all requests sent so far; False keeps the events already
    // queued.
    if (Display *d = xdisplay()) XSync(d, False);
}

// Asks the server rather than the records, so it also works for windows the layer does not know.
// Outputs may be null and are written only on success.
bool oswindow_server_geometry(oswindow window, oswindow *parent, int *x, int *y, int *w, int *h, bool *mapped) {
    Display *d = xdisplay();
    if (!d || !window) return false;
    Trap trap;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) return false;
    ::Window root = 0, par = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, window, &root, &par, &children, &n)) return false;
    // XQueryTree allocates the child list even though only the parent is wanted here.
    if (children) XFree(children);
    if (parent) *parent = par;
    if (x) *x = a.x;
    if (y) *y = a.y;
    if (w) *w = a.width;
    if (h) *h = a.height;
    // A mapped window inside an unmapped ancestor is unviewable, and still counts as mapped.
    if (mapped) *mapped = a.map_state != IsUnmapped;
    return true;
}

long oswindow_server_pixel(oswindow window, int x, int y) {
    Display *d = xdisplay();
    if (!d || !window) return -1;
    Trap trap;
    // The server refuses this when the window is not viewable or the point lies outside it. The
    // trap absorbs the error and the null image becomes -1, which no masked pixel can equal.
    XImage *image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return -1;
    const long pixel = long(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

// Rows follow one another from the top, without padding: with w = 4, the pixel at i = 1, j = 2 is
// entry 9. An empty result means failure or an empty area.
std::vector<uint32_t> oswindow_server_pixels(oswindow window, int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    Display *d = xdisplay();
    if (!d || !window || w <= 0 || h <= 0) return out;
    Trap trap;
    XImage *image = XGetImage(d, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return out;
    out.resize(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out[size_t(j) * size_t(w) + size_t(i)] = uint32_t(XGetPixel(image, i, j) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

void oswindow_reclaim_focus(oswindow toplevel) {
    Display *d = xdisplay();
    if (!d || !toplevel) return;
    Trap trap;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus <= 1 || focus == toplevel) return;  // None, PointerRoot, or the window itself
    // Only a window inside this one (a page embedded in it) gives it back.
    for (::Window w = focus; w;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // Climbs one level per turn from the focused window. Meeting toplevel as a parent proves
        // the focus is inside it; reaching the root first means it belongs to another window and
        // is left alone.
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
        if (children) XFree(children);
        if (parent == toplevel) {
            XSetInputFocus(d, toplevel, RevertToParent, CurrentTime);
            XFlush(d);
            return;
        }
        if (parent == root) return;
        w = parent;
    }
}

// Passes on what the server reports, so the result can also be 0 for no focus or 1 for
// PointerRoot, neither of which is a window.
oswindow oswindow_server_focus() {
    Display *d = xdisplay();
    if (!d) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

}  // namespace kiv::os
