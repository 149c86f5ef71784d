// The desktop around the drawing API: desktop windows painted by their owner
// objects, displays and scale factors, the mouse pointer and cursors, key
// numbers and modifier bits, the DPI switches, and the kernel services this
// layer fills (mouse moves and the live key state).
#include "graphics/desktop.h"
#include "os/keyboard.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "data/legacyentry.h"
#include "graphics/graphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"  // jkeyboard_jkey_to_keycode, beside its inverse
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"

namespace kiv {

namespace {

// Owner methods are called back through their exact types.
template <class F>
F method_as(method m) {
    // Nothing checks F against the method's real signature. Each caller must spell out the exact
    // argument list, as calling through a different type is undefined behaviour.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

int to_int(double v) { return int(jgraphics_round_value(v)); }

juce::Rectangle<int> to_bounds(const rect *r) {
    return {to_int(r->x), to_int(r->y), to_int(r->width), to_int(r->height)};
}

void from_bounds(const juce::Rectangle<int> &b, rect *r) {
    r->x = b.getX();
    r->y = b.getY();
    r->width = b.getWidth();
    r->height = b.getHeight();
}

// Set by the desktop application: until then (and in the runs without a
// window) live keys and the mouse are never asked of the display, so that a
// headless start-up does not open one just to learn that no key is held.
std::atomic<bool> g_desktop_live{false};

// A UI library with a display to ask: a message manager and an X display.
bool have_display() {
    // The live flag is tested first, so before the application sets it neither the message manager
    // nor the environment is consulted. The manager is looked up without creating one.
    return g_desktop_live.load() && juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
           std::getenv("DISPLAY") != nullptr;
}

// ---- High DPI state --------------------------------------------------------------------------
std::atomic<bool> g_per_window_dpi{true};
// High DPI counts as active when this switch and g_per_window_dpi are both on. Once
// g_dpi_setup_done is set, jmonitor_sethighdpi no longer changes the switch.
std::atomic<bool> g_highdpi_switch{true};
std::atomic<bool> g_dpi_setup_done{false};

// ---- the services filled for the kernel ------------------------------------------------------
void move_cursor(int dx, int dy) {
    if (!have_display()) return;
    // The move is relative to where the pointer is at this moment, so dx and dy are offsets, not a
    // position.
    const juce::Point<int> p = juce::Desktop::getMousePosition();
    juce::Desktop::setMousePosition(p + juce::Point<int>(dx, dy));
}

// Virtual-key numbers of the key state (the system's numbering) to the UI library.
int key_state(int key) {
    // Off the message thread the answer is 0, so a key held down reads as up there.
    if (!have_display() || !juce::MessageManager::getInstance()->isThisTheMessageThread()) return 0;
    const juce::ModifierKeys mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    bool down = false;
    switch (key) {
        case 0x01: down = mods.isLeftButtonDown(); break;
        case 0x02: down = mods.isRightButtonDown(); break;
        case 0x04: down = mods.isMiddleButtonDown(); break;
        case 0x10: down = mods.isShiftDown(); break;
        case 0x11: down = mods.isCtrlDown(); break;
        case 0x12: down = mods.isAltDown(); break;
        default:
            // The UI library is asked for letters in lower case: 'A' (65) becomes 97, while digits
            // go through unchanged. Key numbers outside these groups and the cases above read as
            // not held.
            if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
                down = juce::KeyPress::isKeyCurrentlyDown(key >= 'A' ? key + 32 : key);
            break;
    }
    // Bit 0x8000 alone marks a held key; no other bit is reported.
    return down ? 0x8000 : 0;
}

// ---- owner messages ------------------------------------------------------------------------
// The method that really answers a selector for the owner (direct lookup), or null.
method owner_method(void *owner, const char *selector, void **receiver) {
    // *receiver is written only when a method is found, so callers must look at the returned
    // method before they use it.
    if (!owner || object_isnogood(owner)) return nullptr;
    symbol *s = gensym(selector);
    method m = object_method_direct_getmethod(owner, s);
    if (!m) return nullptr;
    *receiver = object_method_direct_getobject(owner, s);
    // The lookup may name another object as the one that answers; without one, the owner itself
    // receives the call.
    if (!*receiver) *receiver = owner;
    return m;
}

}  // namespace

// ---- key numbers, modifiers, cursors --------------------------------------------------------

long desktop_modifiers(const juce::ModifierKeys &mods) {
    // Translates the UI library's modifier bits to the program's. The mapping isn't one to one:
    // 0x02 sets two bits (0x05), and so does 0x20 (0xA0). Input 0x11 gives 0x02 | 0x10 = 0x12.
    // Input bits not tested here are dropped.
    const int f = mods.getRawFlags();
    long bits = 0;
    if (f & 0x01) bits |= 0x02;
    if (f & 0x02) bits |= 0x05;
    if (f & 0x04) bits |= 0x08;
    if (f & 0x10) bits |= 0x10;
    if (f & 0x20) bits |= 0xA0;
    if (f & 0x40) bits |= 0x40;
    if (f & 0x80) bits |= 0x100;
    return bits;
}

long jkeyboard_keypress_to_char(const juce::KeyPress &key) {
    using K = juce::KeyPress;
    const int code = key.getKeyCode();
    long c;
    // Named keys are matched before the text character is used, because they need a fixed number
    // whatever text the event carries. F1 to F12 all share 16.
    if (code == K::pageUpKey) c = 11;
    else if (code == K::pageDownKey) c = 12;
    else if (code == K::endKey) c = 4;
    else if (code == K::homeKey) c = 1;
    else if (code == K::leftKey) c = 28;
    else if (code == K::rightKey) c = 29;
    else if (code == K::upKey) c = 30;
    else if (code == K::downKey) c = 31;
    else if (code == K::deleteKey) c = 127;
    else if (code >= K::F1Key && code <= K::F12Key) c = 16;
    else c = long(key.getTextCharacter());
    const juce::ModifierKeys mods = key.getModifiers();
    // Ctrl without Alt replaces the result with a control character: code 'c' (99) is raised to
    // 67, and 67 - 64 = 3. Codes outside 64..95 after that step keep the value found above, as
    // does Ctrl together with Alt.
    if (mods.isCtrlDown() && !mods.isAltDown()) {
        int k = code;
        if (k >= 'a' && k <= 'z') k -= 32;
        const int control = k - 64;
        if (control >= 0 && control <= 31) c = control;
    }
    return c;
}

juce::MouseCursor desktop_cursor_for_type(long type) {
    // The program's types 0..18 follow the UI library's standard cursors from
    // "none" on (its first entry, "parent", has no program type).
    if (type < 0 || type > 18) return juce::MouseCursor(juce::MouseCursor::NormalCursor);
    // The offset of one turns type 0 into enum value 1 and type 18 into 19. The range check above
    // matters because the cast accepts any number.
    return juce::MouseCursor(static_cast<juce::MouseCursor::StandardCursorType>(type + 1));
}

// ---- High DPI -------------------------------------------------------------------------------

bool desktop_per_window_dpi() { return g_per_window_dpi.load(); }
void desktop_set_per_window_dpi(bool on) { g_per_window_dpi.store(on); }
void desktop_dpi_setup_done() { g_dpi_setup_done.store(true); }
bool desktop_dpi_setup_is_done() { return g_dpi_setup_done.load(); }
bool desktop_highdpi_switch() { return g_highdpi_switch.load(); }
// Takes both switches into account; desktop_highdpi_switch reports just the one that
// jmonitor_sethighdpi sets.
bool desktop_highdpi_active() { return desktop_per_window_dpi() && g_highdpi_switch.load(); }

// Restores the three DPI flags to their starting values. The live flag is not among them and keeps
// its state.
void desktop_reset_for_tests() {
    g_per_window_dpi.store(true);
    g_highdpi_switch.store(true);
    g_dpi_setup_done.store(false);
}

void desktop_set_live(bool on) { g_desktop_live.store(on); }

void desktop_install() {
    // The hooks can be installed before a display exists, since move_cursor and key_state test for
    // one on each call. The order relative to desktop_set_live therefore doesn't matter.
    movecursor_hook = move_cursor;
    // A source set before (a test's) stays.
    if (!os::key_state_get_source()) os::key_state_set_source(key_state);
}

// ---- the desktop window ---------------------------------------------------------------------

DesktopUIComponent::DesktopUIComponent(void *owner, long flags) : owner_(owner), flags_(int32_t(flags)) {
    // The callback holds a bare this pointer, which is why the destructor stops the timer.
    timer_.set_callback([this] { fadeTick(); });
    // Must come before addToDesktop, which reads the opaque flag when it decides whether the
    // native window can be see-through.
    setOpaque(false);
    // Creating a desktop window settles the DPI mode: from here on jmonitor_sethighdpi posts a
    // restart message instead of changing the switch.
    desktop_dpi_setup_done();
    // Temporary window that ignores key presses.
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
}

DesktopUIComponent::~DesktopUIComponent() { timer_.stop(); }

void DesktopUIComponent::fadeIn() {
    fadingin_ = 1;
    double remaining = 1.0;
    if (isVisible()) {
        if (alpha_ == 1.0f) return;
        // A window that is partly faded continues from its present alpha. With a fade-in time of
        // 300 ms and alpha 0.25, 0.75 is left and the end lies 225 ms ahead, where fadeTick again
        // computes 1 - 225 / 300 = 0.25, so nothing jumps.
        remaining = (alpha_ > 0.0f && alpha_ < 1.0f) ? 1.0 - double(alpha_) : 1.0;
        repaint();
    } else {
        // The alpha is zeroed before the window is shown, or its first paint could appear at the
        // old opacity.
        alpha_ = 0.0f;
        setVisible(true);
    }
    // The fade is kept as an end time, not as a count of steps, so late ticks catch up instead of
    // making the fade longer.
    fadeend_ = ui::now_ms() + double(fadein_) * remaining;
    // schedule leaves a running timer with the same interval alone; stopping it first makes the
    // interval start afresh from now.
    timer_.stop();
    schedule(fadeend_ - ui::now_ms());
}

// The window stays visible while it fades. It is fadeTick that hides it, once the alpha reaches 0.
void DesktopUIComponent::fadeOut() {
    fadingin_ = 0;
    fadeend_ = ui::now_ms() + double(fadeout_);
    timer_.stop();
    schedule(fadeend_ - ui::now_ms());
    repaint();
}

void DesktopUIComponent::schedule(double remaining) {
    // Ticks every 33 ms; the last one lands on the fade's end, not after it.
    const int interval = remaining >= 33 ? 33 : std::max(1, int(std::ceil(remaining)));
    // Restarts the timer only when the interval changes. With 50 ms left it runs at 33; at the
    // next tick about 17 ms remain and it is restarted with that value.
    if (!timer_.running() || timer_.interval_ms() != interval) timer_.start(interval);
}

void DesktopUIComponent::showNow(bool visible) {
    // A fade still running would undo this (or leave the window half faded).
    timer_.stop();
    alpha_ = 1.0f;
    setVisible(visible);
    if (visible) repaint();
}

void DesktopUIComponent::fadeTick() {
    const double now = ui::now_ms();
    // Held at 0 once the end time has passed, so a late tick gives exactly the final alpha and not
    // a value beyond it.
    const double remaining = fadeend_ > now ? fadeend_ - now : 0.0;
    if (fadingin_) {
        // A fade time of 0 or less goes straight to the end value, which also avoids dividing by
        // zero. With 300 ms in all and 75 left, the alpha is 0.75.
        alpha_ = fadein_ > 0 ? float(1.0 - remaining / double(fadein_)) : 1.0f;
        if (alpha_ >= 1.0f) {
            alpha_ = 1.0f;
            repaint();
            timer_.stop();
            return;
        }
    } else {
        alpha_ = fadeout_ > 0 ? float(remaining / double(fadeout_)) : 0.0f;
        if (alpha_ <= 0.0f) {
            alpha_ = 0.0f;
            // At the end of a fade-out the window is hidden, so this path needs no repaint. The
            // fade-in path above does, to show the last step at full opacity.
            setVisible(false);
            timer_.stop();
            return;
        }
    }
    repaint();
    schedule(remaining);
}

void DesktopUIComponent::paint(juce::Graphics &g) {
    // The context wraps the juce::Graphics of this one paint call. While the owner's method runs,
    // it can fetch the context through jdesktopui_get_jgraphics.
    graphics_ = jgraphics_create_forgraphics(g, juce::AffineTransform(), getWidth(), getHeight());
    void *receiver = nullptr;
    if (method m = owner_method(owner_, "paint", &receiver)) {
        g.setOpacity(alpha_);
        method_as<void *(*)(void *, void *)>(m)(receiver, this);
    }
    jgraphics *done = graphics_;
    // The member is cleared before the context is released, so graphics() can't hand out a context
    // that is being destroyed.
    graphics_ = nullptr;
    if (done) jgraphics_destroy(done);
}

// The owner's answer decides when it has a "hittest" method; otherwise the component's normal test
// applies.
bool DesktopUIComponent::hitTest(int x, int y) {
    void *receiver = nullptr;
    if (method m = owner_method(owner_, "hittest", &receiver))
        return method_as<long (*)(void *, void *, long, long)>(m)(receiver, this, x, y) != 0;
    return juce::Component::hitTest(x, y);
}

void *DesktopUIComponent::send_mouse(const char *selector, const juce::MouseEvent &e,
                                     const juce::MouseWheelDetails *wheel) {
    void *receiver = nullptr;
    method m = owner_method(owner_, selector, &receiver);
    if (!m) return nullptr;
    // The point lives on this stack frame, so an owner that needs it after the call has to copy
    // it.
    jgraphics_point pt{double(e.position.x), double(e.position.y)};
    const long mods = desktop_modifiers(e.mods);
    // The wheel message passes two more arguments than the other mouse messages, so a "mousewheel"
    // method needs a signature of its own.
    if (wheel)
        return method_as<void *(*)(void *, void *, jgraphics_point *, long, double, double)>(m)(
            receiver, this, &pt, mods, double(wheel->deltaX), double(wheel->deltaY));
    return method_as<void *(*)(void *, void *, jgraphics_point *, long)>(m)(receiver, this, &pt, mods);
}

// The handlers drop whatever the owner's method returns, and an owner without the method simply
// misses the event.
void DesktopUIComponent::mouseMove(const juce::MouseEvent &e) { send_mouse("mousemove", e); }
void DesktopUIComponent::mouseEnter(const juce::MouseEvent &e) { send_mouse("mouseenter", e); }
void DesktopUIComponent::mouseExit(const juce::MouseEvent &e) { send_mouse("mouseleave", e); }
void DesktopUIComponent::mouseDown(const juce::MouseEvent &e) { send_mouse("mousedown", e); }
void DesktopUIComponent::mouseDrag(const juce::MouseEvent &e) { send_mouse("mousedrag", e); }
void DesktopUIComponent::mouseUp(const juce::MouseEvent &e) { send_mouse("mouseup", e); }
void DesktopUIComponent::mouseDoubleClick(const juce::MouseEvent &e) { send_mouse("mousedoubleclick", e); }
void DesktopUIComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    send_mouse("mousewheel", e, &wheel);
}

}  // namespace kiv

using kiv::DesktopUIComponent;
using kiv::desktopui_component;

// ---- exported: desktop windows --------------------------------------------------------------

KIV_API jdesktopui *jdesktopui_new(void *owner, long flags, const rect *r) {
    // A UI component needs the message manager, so without one there is no window and callers must
    // expect null. A new window stays hidden until jdesktopui_setvisible shows it.
    if (!juce::MessageManager::getInstanceWithoutCreating()) return nullptr;
    auto *c = new DesktopUIComponent(owner, flags);
    if (r) c->setBounds(kiv::to_bounds(r));
    return reinterpret_cast<jdesktopui *>(c);
}

KIV_API void jdesktopui_destroy(jdesktopui *w) { delete desktopui_component(w); }

KIV_API void jdesktopui_setvisible(jdesktopui *w, long visible) {
    DesktopUIComponent *c = desktopui_component(w);
    if (!c) return;
    if (visible) {
        // A fade time of 0 switches at once through showNow, which also cancels any fade still
        // running. Other times start a fade and return before it is finished.
        if (c->fadeInTime() == 0) c->showNow(true);
        else c->fadeIn();
    } else {
        if (c->fadeOutTime() == 0) c->showNow(false);
        else c->fadeOut();
    }
}

KIV_API void jdesktopui_setfadetimes(jdesktopui *w, long fade_in_ms, long fade_out_ms) {
    if (DesktopUIComponent *c = desktopui_component(w)) c->setFadeTimes(int(fade_in_ms), int(fade_out_ms));
}

KIV_API void jdesktopui_setalwaysontop(jdesktopui *w, long ontop) {
    if (DesktopUIComponent *c = desktopui_component(w)) c->setAlwaysOnTop(ontop != 0);
}

KIV_API void jdesktopui_setrect(jdesktopui *w, const rect *r) {
    if (DesktopUIComponent *c = desktopui_component(w); c && r) c->setBounds(kiv::to_bounds(r));
}

KIV_API void jdesktopui_getrect(jdesktopui *w, rect *r) {
    if (!r) return;
    *r = rect{0, 0, 0, 0};
    // The record was zeroed first, so a null window yields an empty rectangle instead of leaving
    // the caller's old values.
    if (DesktopUIComponent *c = desktopui_component(w)) kiv::from_bounds(c->getBounds(), r);
}

KIV_API void jdesktopui_setposition(jdesktopui *w, const jgraphics_point *pt) {
    if (DesktopUIComponent *c = desktopui_component(w); c && pt) c->setTopLeftPosition(kiv::to_int(pt->x), kiv::to_int(pt->y));
}

KIV_API void jdesktopui_redraw(jdesktopui *w) {
    if (DesktopUIComponent *c = desktopui_component(w)) c->repaint();
}

KIV_API void jdesktopui_redrawrect(jdesktopui *w, const rect *r) {
    if (DesktopUIComponent *c = desktopui_component(w); c && r) c->repaint(kiv::to_bounds(r));
}

KIV_API jgraphics *jdesktopui_get_jgraphics(jdesktopui *w) {
    DesktopUIComponent *c = desktopui_component(w);
    // Null except while the window is being painted; the context is released when that paint ends
    // and must not be kept.
    return c ? c->graphics() : nullptr;
}

// ---- exported: monitors ---------------------------------------------------------------------

namespace {

const juce::Displays *displays() {
    // Unlike have_display, this doesn't look at the live flag, so monitor queries can reach the
    // display before the application goes live.
    if (!juce::MessageManager::getInstanceWithoutCreating() || !std::getenv("DISPLAY")) return nullptr;
    return &juce::Desktop::getInstance().getDisplays();
}

juce::Rectangle<int> area_of(const juce::Displays::Display &d, long workarea) {
    // The user area leaves out space the system reserves, such as a taskbar; the total area is the
    // whole display.
    return workarea ? d.userArea : d.totalArea;
}

const juce::Displays::Display *display_for(const juce::Displays *ds, juce::Point<int> p) {
    return ds ? ds->getDisplayForPoint(p) : nullptr;
}

}  // namespace

KIV_API long jmonitor_getnumdisplays(void) {
    const juce::Displays *ds = displays();
    return ds ? long(ds->displays.size()) : 0;
}

KIV_API void jmonitor_getdisplayrect(long workarea, long index, rect *r) {
    if (!r) return;
    *r = rect{0, 0, 0, 0};
    const juce::Displays *ds = displays();
    // A bad index or a missing display leaves the zeroed rectangle, so an empty result is the
    // caller's sign of failure.
    if (!ds || index < 0 || index >= long(ds->displays.size())) return;
    kiv::from_bounds(area_of(ds->displays.getReference(int(index)), workarea), r);
}

KIV_API void jmonitor_getdisplayrect_foralldisplays(long workarea, rect *r) {
    if (!r) return;
    *r = rect{0, 0, 0, 0};
    const juce::Displays *ds = displays();
    if (!ds || ds->displays.isEmpty()) return;
    juce::Rectangle<int> all = area_of(ds->displays.getReference(0), workarea);
    // The union is a bounding box and may cover places no display shows: 1920 x 1080 at the origin
    // and 1280 x 1024 to its right give 3200 x 1080.
    for (const auto &d : ds->displays) all = all.getUnion(area_of(d, workarea));
    kiv::from_bounds(all, r);
}

KIV_API void jmonitor_getdisplayrect_forpoint(long workarea, const jgraphics_point *pt, rect *r) {
    if (!r) return;
    *r = rect{0, 0, 0, 0};
    if (!pt) return;
    if (const auto *d = display_for(displays(), {int(pt->x), int(pt->y)})) kiv::from_bounds(area_of(*d, workarea), r);
}

KIV_API double jmonitor_getdisplayscalefactor(long index) {
    const juce::Displays *ds = displays();
    // Where there is no such display the factor is 1, so callers can multiply by the result
    // without a check.
    if (!ds || index < 0 || index >= long(ds->displays.size())) return 1.0;
    return ds->displays.getReference(int(index)).scale;
}

KIV_API double jmonitor_getdisplayscalefactor_forpoint(const jgraphics_point *pt) {
    if (!pt) return 1.0;
    const auto *d = display_for(displays(), {int(pt->x), int(pt->y)});
    return d ? d->scale : 1.0;
}

KIV_API void jmonitor_scale_pt(jgraphics_point *out, const jgraphics_point *pt) {
    if (!out || !pt) return;
    juce::Point<int> p(kiv::to_int(pt->x), kiv::to_int(pt->y));
    const juce::Displays *ds = displays();
    // The display conversion comes first and the global scale is divided out after it. If the
    // conversion gives 200 and the global scale is 1.25, the result is 160. Without displays, the
    // point is merely converted to whole numbers.
    if (ds && kiv::desktop_highdpi_active()) p = ds->logicalToPhysical(p);
    const double global = ds ? double(juce::Desktop::getInstance().getGlobalScaleFactor()) : 1.0;
    if (global != 1.0) p = {int(p.x / global), int(p.y / global)};
    out->x = p.x;
    out->y = p.y;
}

KIV_API void jmonitor_unscale_pt(jgraphics_point *out, const jgraphics_point *pt) {
    if (!out || !pt) return;
    juce::Point<int> p(kiv::to_int(pt->x), kiv::to_int(pt->y));
    const juce::Displays *ds = displays();
    const double global = ds ? double(juce::Desktop::getInstance().getGlobalScaleFactor()) : 1.0;
    // Undoes the two steps of jmonitor_scale_pt in reverse order. Both directions cut off
    // fractions, so a round trip can lose a pixel: 101 / 1.25 gives 80, and 80 * 1.25 gives 100.
    if (global != 1.0) p = {int(p.x * global), int(p.y * global)};
    if (ds && kiv::desktop_highdpi_active()) p = ds->physicalToLogical(p);
    out->x = p.x;
    out->y = p.y;
}

KIV_API void jmonitor_sethighdpi(long on) {
    const bool wanted = on != 0;
    if (wanted == kiv::desktop_highdpi_active()) return;
    // After the DPI setup is done the request is not stored for later; the user just gets the
    // message.
    if (kiv::desktop_dpi_setup_is_done()) {
        post("restart Kiv for High DPI rendering change to take effect");
        return;
    }
    kiv::g_highdpi_switch.store(wanted);
}

// ---- exported: mouse ------------------------------------------------------------------------

KIV_API void jmouse_getposition_global(int *x, int *y) {
    // Without a live display the position reads as (0, 0), which the caller can't tell from the
    // real corner.
    juce::Point<int> p;
    if (kiv::have_display()) p = juce::Desktop::getMousePosition();
    if (x) *x = p.x;
    if (y) *y = p.y;
}

KIV_API void jmouse_setposition_global(int x, int y) {
    if (kiv::have_display()) juce::Desktop::setMousePosition({x, y});
}

KIV_API void jmouse_setposition_view(void *view, double x, double y) {
    if (!view) return;
    int32_t sx = 0, sy = 0;
    // The pointer stays where it is when the view can't convert the point to screen coordinates.
    if (patcherview_canvas_to_screen(view, x, y, &sx, &sy) != KIV_ERR_NONE) return;
    jmouse_setposition_global(int(sx), int(sy));
}

KIV_API void jmouse_setposition_box(void *view, void *box, double x, double y) {
    if (!view || !box) return;
    rect r{0, 0, 0, 0};
    // x and y are relative to the box, so its origin in this view is added before the canvas point
    // goes on to jmouse_setposition_view.
    jbox_get_rect_for_view(box, view, &r);
    jmouse_setposition_view(view, r.x + x, r.y + y);
}

namespace {

// The view's method returns the component through the pointer argument. c starts as null, so a
// view that doesn't fill it in yields null. With a box, the box is passed ahead of that pointer.
juce::Component *ask_component(void *view, const char *selector, void *box) {
    if (!view || object_isnogood(view)) return nullptr;
    juce::Component *c = nullptr;
    if (box) object_method(view, gensym(selector), box, &c);
    else object_method(view, gensym(selector), &c);
    return c;
}

void apply_cursor(void *view, void *box, const juce::MouseCursor &cursor) {
    // The arguments select the reach: box and view together mean the box in that view, a box alone
    // means the box in every view of its patcher, and a view alone means its content component.
    if (box && view) {
        if (juce::Component *c = ask_component(view, "boxcomponent", box)) c->setMouseCursor(cursor);
    } else if (box) {
        void *patcher = jbox_get_patcher(box);
        for (void *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v; v = patcherview_get_nextview(v))
            if (juce::Component *c = ask_component(v, "boxcomponent", box)) c->setMouseCursor(cursor);
    } else if (view) {
        if (juce::Component *c = ask_component(view, "patchercontentcomponent", nullptr)) {
            c->setMouseCursor(cursor);
            // Asks for the pointer to be redrawn now, so the change shows without waiting for a
            // mouse move.
            c->updateMouseCursor();
        }
    }
}

}  // namespace

KIV_API void jmouse_setcursor(void *view, void *box, long type) {
    if (!view && !box) return;
    apply_cursor(view, box, kiv::desktop_cursor_for_type(type));
}

namespace {
// Remembers width, height and hot spot of the last picture cursor requested, shared by all views
// and boxes.
kiv::desktop_picture_cursor g_last_picture_cursor{0, 0, 0, 0};
}  // namespace

kiv::desktop_picture_cursor kiv::desktop_last_picture_cursor() { return g_last_picture_cursor; }

KIV_API void jmouse_setcursor_surface(void *view, void *box, jgraphics_surface *surface, int xhot, int yhot) {
    if ((!view && !box) || !surface || !surface->image.isValid()) return;
    // Recorded before the cursor is applied, so the request is noted even if no component is found
    // to take it.
    g_last_picture_cursor = {surface->image.getWidth(), surface->image.getHeight(), xhot, yhot};
    apply_cursor(view, box, juce::MouseCursor(surface->image, xhot, yhot));
}

// ---- exported: keyboard ---------------------------------------------------------------------

KIV_API long jkeyboard_getcurrentmodifiers(void) {
    // The keys as held at this moment; the buttons as the last mouse event left them.
    const int keys = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier;
    // The key bits of the last event are masked out because they may be stale. If that event had
    // shift and the left button (0x11) and shift is now up, 0x10 remains and the live key bits are
    // added to it.
    const int buttons = juce::ModifierKeys::getCurrentModifiers().getRawFlags() & ~keys;
    return kiv::desktop_modifiers(juce::ModifierKeys(buttons | kiv::os::keyboard_modifiers()));
}

KIV_API long jkeyboard_convertmodifiers(long flags, long keyflag) {
    // 512 lies above the highest bit desktop_modifiers sets (0x100), so the flag can't collide
    // with a modifier.
    return kiv::desktop_modifiers(juce::ModifierKeys(int(flags))) | (keyflag ? 512 : 0);
}

namespace {

// The program's key numbers of the UI library's key codes, in both directions.
// Two numbers give the delete key: a key code answers the first (-6).
struct KeyEntry {
    int code;
    long jkey;
};
const std::vector<KeyEntry> &key_table() {
    using K = juce::KeyPress;
    // Built on the first call and searched from the top in both directions, so the order decides
    // between duplicates. The second delete entry must stay behind the first. The program's
    // numbers here are negative, which keeps them apart from the positive character codes that
    // pass through unchanged.
    static const std::vector<KeyEntry> table = {
        {K::spaceKey, -2},          {K::escapeKey, -3},          {K::returnKey, -4},
        {K::tabKey, -5},            {K::deleteKey, -6},          {K::backspaceKey, -7},
        {K::insertKey, -8},         {K::upKey, -9},              {K::downKey, -10},
        {K::leftKey, -11},          {K::rightKey, -12},          {K::pageUpKey, -13},
        {K::pageDownKey, -14},      {K::homeKey, -15},           {K::endKey, -16},
        {K::F1Key, -17},            {K::F2Key, -18},             {K::F3Key, -19},
        {K::F4Key, -20},            {K::F5Key, -21},             {K::F6Key, -22},
        {K::F7Key, -23},            {K::F8Key, -24},             {K::F9Key, -25},
        {K::F10Key, -26},           {K::F11Key, -27},            {K::F12Key, -28},
        {K::F13Key, -29},           {K::F14Key, -30},            {K::F15Key, -31},
        {K::F16Key, -32},           {K::numberPad0, -33},        {K::numberPad1, -34},
        {K::numberPad2, -35},       {K::numberPad3, -36},        {K::numberPad4, -37},
        {K::numberPad5, -38},       {K::numberPad6, -39},        {K::numberPad7, -40},
        {K::numberPad8, -41},       {K::numberPad9, -42},        {K::numberPadAdd, -43},
        {K::numberPadSubtract, -44}, {K::numberPadMultiply, -45}, {K::numberPadDivide, -46},
        {K::numberPadSeparator, -47}, {K::numberPadDecimalPoint, -48}, {K::numberPadEquals, -49},
        {K::playKey, -51},          {K::stopKey, -52},           {K::fastForwardKey, -53},
        {K::rewindKey, -54},        {K::deleteKey, -50},
    };
    return table;
}

}  // namespace

KIV_API long jkeyboard_keycode_to_jkey(long keycode) {
    const int code = int(keycode);
    // Letters are settled before the table and come back in lower case, so 'A' and 'a' both give
    // 97. A code without an entry is returned as it came.
    if (code >= 'A' && code <= 'Z') return code + 32;
    if (code >= 'a' && code <= 'z') return code;
    for (const KeyEntry &e : key_table())
        if (e.code == code) return e.jkey;
    return keycode;
}

KIV_API long jkeyboard_jkey_to_keycode(long key) {
    // Letters keep the case they were given, so this isn't an exact inverse: 65 stays 65 here,
    // while jkeyboard_keycode_to_jkey turns it into 97. Both -6 and -50 lead to the delete key.
    if ((key >= 65 && key <= 90) || (key >= 97 && key <= 122)) return key;
    for (const KeyEntry &e : key_table())
        if (e.jkey == key) return e.code;
    return key;
}

// ---- exported: DPI awareness ------------------------------------------------------------------

struct jgraphics_dpitoken {
    bool holds = false;  // this system has no per-thread DPI context: never set
    long context = 0;
};

// The caller owns the returned token and must pass it once to jgraphics_exitdpiawarenesscontext,
// which frees it.
KIV_API jgraphics_dpitoken *jgraphics_enterdpiawarenesscontext(long) {
    // There is no per-thread DPI awareness here: nothing is switched and the
    // token holds no context.
    return new jgraphics_dpitoken;
}

KIV_API void jgraphics_exitdpiawarenesscontext(jgraphics_dpitoken *token) { delete token; }
