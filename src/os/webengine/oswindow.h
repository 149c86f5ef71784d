// Native child windows over X: the small window layer the web views use to
// place a page's own window inside a patcher window. A window has a class,
// a name, style bits, a parent, a rectangle in its parent (physical pixels),
// user data, named properties and one window procedure; a hook replaces the
// procedure and keeps the one it replaced, so each window has one chain of
// procedures. The layer's windows are X windows made on GDK's connection
// (the web engine's), children of any X window, the UI library's peers among
// them. All calls belong to the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include <cstdint>
#include <string>

namespace kiv::os {

using oswindow = unsigned long;  // the X window id; 0 is none
using oswndproc = intptr_t (*)(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);

// Messages a procedure receives.
enum : unsigned {
    OSWM_DESTROY = 0x0002,           // the window is being destroyed
    OSWM_PAINT = 0x000F,             // part of the window was exposed
    OSWM_ERASEBKGND = 0x0014,        // the background would be erased
    OSWM_WINDOWPOSCHANGED = 0x0047,  // its rectangle or visibility changed (after the change)
    OSWM_COMMAND = 0x0111,           // a command id (wparam) from an accelerator or a control
    OSWM_KEYDOWN = 0x0100,           // a key press (wparam: the virtual key)
};

// Style bits.
enum : uint32_t {
    OSWS_CHILD = 0x40000000,
    OSWS_VISIBLE = 0x10000000,
    OSWS_CLIPSIBLINGS = 0x04000000,
    OSWS_CLIPCHILDREN = 0x02000000,
    OSWS_TABSTOP = 0x00010000,
};

// Flags of oswindow_setpos.
enum : unsigned {
    OSWP_NOSIZE = 0x1,
    OSWP_NOMOVE = 0x2,
    OSWP_NOZORDER = 0x4,
    OSWP_NOACTIVATE = 0x10,
    OSWP_SHOWWINDOW = 0x40,
    OSWP_HIDEWINDOW = 0x80,
};

// Registers a window class with its procedure; false when the name is taken
// by another procedure or the layer has no display.
bool oswindow_registerclass(const char *name, oswndproc proc);
// Makes a window of a registered class (0 on failure): hidden unless the
// style has OSWS_VISIBLE, a child of parent (the root window when 0).
oswindow oswindow_create(const char *cls, const char *name, uint32_t style, int x, int y, int w, int h,
                         oswindow parent);
// Takes a window another part of the program made (an engine's window) into
// the layer with its style, parent and rectangle, and the default procedure.
void oswindow_adopt(oswindow window, uint32_t style, oswindow parent, int x, int y, int w, int h);
// Sends OSWM_DESTROY, then destroys the window (and its children) and forgets them.
void oswindow_destroy(oswindow window);
bool oswindow_known(oswindow window);

oswindow oswindow_parent(oswindow window);
// Makes window a child of parent (0: the root window, detached); answers the old parent.
oswindow oswindow_setparent(oswindow window, oswindow parent);
// True when ancestor is window's parent, its parent's parent, and so on.
bool oswindow_is_ancestor(oswindow ancestor, oswindow window);
// The last ancestor that the layer or the X server knows (window itself when it has none).
oswindow oswindow_toplevel(oswindow window);

// Moves, sizes, shows or hides as the flags say; then OSWM_WINDOWPOSCHANGED.
bool oswindow_setpos(oswindow window, int x, int y, int w, int h, unsigned flags);
void oswindow_show(oswindow window, bool show);
bool oswindow_visible(oswindow window);
// The rectangle in its parent, in pixels.
bool oswindow_rect(oswindow window, int *x, int *y, int *w, int *h);

uint32_t oswindow_style(oswindow window);
void oswindow_setstyle(oswindow window, uint32_t style);
uint32_t oswindow_exstyle(oswindow window);
void oswindow_setexstyle(oswindow window, uint32_t style);
std::string oswindow_classname(oswindow window);
std::string oswindow_name(oswindow window);
void *oswindow_userdata(oswindow window);
void oswindow_setuserdata(oswindow window, void *data);

// Named properties of a window.
void oswindow_setprop(oswindow window, const char *name, void *value);
void *oswindow_getprop(oswindow window, const char *name);
void oswindow_removeprop(oswindow window, const char *name);

// The window's current procedure; setting one answers the one it replaces.
oswndproc oswindow_proc(oswindow window);
oswndproc oswindow_setproc(oswindow window, oswndproc proc);
intptr_t oswindow_callproc(oswndproc proc, oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);
intptr_t oswindow_defproc(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);
// Calls the window's procedure now.
intptr_t oswindow_send(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);
// Queues the message for the window; oswindow_dispatch_posted delivers the queue.
void oswindow_post(oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);
int oswindow_dispatch_posted();

// Turns a key message (OSWM_KEYDOWN with a virtual key, and the modifier
// state of oswindow_keystate) into OSWM_COMMAND sent to window, through the
// accelerator table given (an os::AccelTable); true when it was translated.
bool oswindow_translate_accelerator(oswindow window, const void *table, unsigned msg, uintptr_t wparam);
// The state of a virtual key as the last key message left it: bit 15 set while down.
short oswindow_keystate(int vkey);
void oswindow_setkeystate(int vkey, bool down);

// Waits (at most ms, pumping the X connection) until the X server has the
// layer's requests; for tests that read windows back from the server.
void oswindow_sync();
// The server's view of a window: its parent, rectangle and whether it is mapped.
bool oswindow_server_geometry(oswindow window, oswindow *parent, int *x, int *y, int *w, int *h, bool *mapped);

// The colour (0xRRGGBB) the server shows at a point of a mapped window; -1 when unreadable.
long oswindow_server_pixel(oswindow window, int x, int y);
// The colours (0xRRGGBB, rows from the top) of an area of a mapped window; empty when unreadable.
std::vector<uint32_t> oswindow_server_pixels(oswindow window, int x, int y, int w, int h);

// The window that has the X input focus.
oswindow oswindow_server_focus();
// Gives the X input focus back to a top-level window when a window embedded
// in it (a page) has it: a click elsewhere in the window takes the keyboard
// from the page, as a click in the page gives it to the page.
void oswindow_reclaim_focus(oswindow toplevel);

// The X server's keyboard now: the keys held, each by the keysym of its
// first level (Shift_R, KP_End...), and whether Num Lock and Caps Lock are on.
struct KeyboardState {
    std::vector<unsigned long> held;
    bool numlock = false;
    bool capslock = false;
};
KeyboardState oswindow_keyboard_state();

}  // namespace kiv::os
