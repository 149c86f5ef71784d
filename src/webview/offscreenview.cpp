// The view of an off-screen page (see offscreenview.h).
#include "webview/offscreenview.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kiv {

// The view registers itself as a listener on the renderer, which then calls cefImageChanged and
// cefCursorChanged on this object. The destructor undoes the registration, so the two must stay
// paired. A null renderer is accepted: nothing is registered and paint shows plain white.
CefComponentOffscreen::CefComponentOffscreen(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer)
    : client_(client), renderer_(renderer) {
    // An opaque component gets nothing drawn behind it, so paint has to cover the whole bounds in
    // both of its branches.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    if (renderer_) renderer_->addListener(this);
}

CefComponentOffscreen::~CefComponentOffscreen() {
    // The listener goes before the reference is dropped: the renderer is reference counted and can
    // outlive the view, and would otherwise call into a destroyed object.
    if (renderer_) renderer_->removeListener(this);
    client_ = nullptr;
    renderer_ = nullptr;
}

// Asked anew for each event rather than kept, so input follows the client's current browser. The
// result can be null, and callers test it before sending anything.
CefRefPtr<CefBrowserHost> CefComponentOffscreen::host() { return client_ ? client_->getHost() : nullptr; }

// Ctrl sets both the control and the command flag. Shift with the left button held, for example,
// gives EVENTFLAG_SHIFT_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON.
uint32_t CefComponentOffscreen::eventFlags(juce::ModifierKeys m) {
    uint32_t f = 0;
    if (m.isShiftDown()) f |= EVENTFLAG_SHIFT_DOWN;
    if (m.isCtrlDown()) f |= EVENTFLAG_CONTROL_DOWN | EVENTFLAG_COMMAND_DOWN;
    if (m.isAltDown()) f |= EVENTFLAG_ALT_DOWN;
    if (m.isLeftButtonDown()) f |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (m.isMiddleButtonDown()) f |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (m.isRightButtonDown()) f |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    return f;
}

// The UI library reports one wheel notch of the X server as 50/256.
int CefComponentOffscreen::wheelAmount(float delta) { return int(std::lround(double(delta) * 256.0 / 50.0 * 120.0)); }

// On leaving, the position keeps the event's default values, since the pointer is no longer over
// the page; the modifier flags are still sent.
void CefComponentOffscreen::move(const juce::MouseEvent &e, bool leave) {
    auto h = host();
    if (!h) return;
    CefMouseEvent m;
    if (!leave) {
        m.x = e.getPosition().x;
        m.y = e.getPosition().y;
    }
    m.modifiers = eventFlags(e.mods);
    h->SendMouseMoveEvent(m, leave);
}

void CefComponentOffscreen::mouseMove(const juce::MouseEvent &e) { move(e, false); }
void CefComponentOffscreen::mouseEnter(const juce::MouseEvent &e) { move(e, false); }
void CefComponentOffscreen::mouseDrag(const juce::MouseEvent &e) { move(e, false); }
void CefComponentOffscreen::mouseExit(const juce::MouseEvent &e) { move(e, true); }

void CefComponentOffscreen::mouseDown(const juce::MouseEvent &e) {
    auto h = host();
    if (!h) return;
    CefMouseEvent m{e.getPosition().x, e.getPosition().y, eventFlags(e.mods)};
    const struct {
        bool held;
        bool *flag;
        cef_mouse_button_type_t button;
    } buttons[] = {{e.mods.isLeftButtonDown(), &leftDown_, MBT_LEFT},
                   {e.mods.isMiddleButtonDown(), &middleDown_, MBT_MIDDLE},
                   {e.mods.isRightButtonDown(), &rightDown_, MBT_RIGHT}};
    // A button is sent only when it is held and not yet marked as down, so the page gets one press
    // per button. With leftDown_ already set and an event that carries left and right, only the
    // right press goes out.
    for (const auto &b : buttons)
        if (b.held && !*b.flag) {
            *b.flag = true;
            h->SendMouseClickEvent(m, b.button, false, e.getNumberOfClicks());
        }
}

void CefComponentOffscreen::mouseUp(const juce::MouseEvent &e) {
    auto h = host();
    if (!h) return;
    // Only the keyboard's flags: the buttons are told by the releases.
    CefMouseEvent m{e.getPosition().x, e.getPosition().y, eventFlags(e.mods.withoutMouseButtons())};
    const struct {
        bool *flag;
        cef_mouse_button_type_t button;
    } buttons[] = {{&leftDown_, MBT_LEFT}, {&middleDown_, MBT_MIDDLE}, {&rightDown_, MBT_RIGHT}};
    // Releases each button marked by mouseDown, whichever button the event itself names, and
    // clears the mark so that the next press is sent again. A release with no recorded press sends
    // nothing.
    for (const auto &b : buttons)
        if (*b.flag) {
            *b.flag = false;
            h->SendMouseClickEvent(m, b.button, true, e.getNumberOfClicks());
        }
}

// One notch up arrives as deltaY = 50/256, about 0.195, and wheelAmount turns it into 120; half a
// notch gives 60.
void CefComponentOffscreen::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    auto h = host();
    if (!h) return;
    CefMouseEvent m{e.getPosition().x, e.getPosition().y, eventFlags(e.mods)};
    // The vertical amount as the system gives it, the horizontal one negated.
    h->SendMouseWheelEvent(m, -wheelAmount(wheel.deltaX), wheelAmount(wheel.deltaY));
}

void CefComponentOffscreen::paint(juce::Graphics &g) {
    // The local image is a counted handle, so its pixel data stays alive until the drawing is
    // done.
    const juce::Image image = renderer_ ? renderer_->image() : juce::Image();
    if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0) {
        // Each axis has its own factor, so the image fills the bounds even when its size does not
        // match them: an 800 pixel wide image in a 400 wide view is drawn at 0.5. The size checks
        // above keep the divisions from a zero divisor.
        g.drawImageTransformed(image, juce::AffineTransform::scale(float(getWidth()) / float(image.getWidth()),
                                                                  float(getHeight()) / float(image.getHeight())));
    } else {
        g.fillAll(juce::Colours::white);
    }
}

namespace {

bool held(const os::KeyboardState &s, unsigned long keysym) {
    return std::find(s.held.begin(), s.held.end(), keysym) != s.held.end();
}

// Keysyms (X's numbering) of the keys the flags look at.
constexpr unsigned long kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kControlR = 0xffe4,
                        kAltL = 0xffe9, kAltR = 0xffea, kKeypadFirst = 0xff80, kKeypadLast = 0xffbd;

// The UI library's key codes that a key of the numeric pad gives.
bool keypad_code(int code) {
    using K = juce::KeyPress;
    // These codes and the characters below can also come from the main keyboard, so a match alone
    // does not prove a keypad key; keyboardFlags also requires a keypad keysym to be held.
    static const int codes[] = {K::returnKey, K::homeKey, K::endKey, K::pageUpKey, K::pageDownKey, K::leftKey,
                                K::rightKey, K::upKey, K::downKey, K::insertKey, K::deleteKey, K::numberPad0,
                                K::numberPad1, K::numberPad2, K::numberPad3, K::numberPad4, K::numberPad5,
                                K::numberPad6, K::numberPad7, K::numberPad8, K::numberPad9, K::numberPadAdd,
                                K::numberPadSubtract, K::numberPadMultiply, K::numberPadDivide,
                                K::numberPadDecimalPoint, K::numberPadSeparator, K::numberPadDelete};
    if ((code >= '0' && code <= '9') || code == '+' || code == '-' || code == '*' || code == '/' || code == '.' ||
        code == ',')
        return true;
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

}  // namespace

uint32_t CefComponentOffscreen::keyboardFlags(const os::KeyboardState &s, int keyCode, int windowsKeyCode) {
    uint32_t f = 0;
    const bool shiftL = held(s, kShiftL), shiftR = held(s, kShiftR);
    const bool controlL = held(s, kControlL), controlR = held(s, kControlR);
    const bool altL = held(s, kAltL), altR = held(s, kAltR);
    if (shiftL || shiftR) f |= EVENTFLAG_SHIFT_DOWN;
    if (controlL || controlR) f |= EVENTFLAG_CONTROL_DOWN;
    if (altL || altR) f |= EVENTFLAG_ALT_DOWN;
    if (s.numlock) f |= EVENTFLAG_NUM_LOCK_ON;
    if (s.capslock) f |= EVENTFLAG_CAPS_LOCK_ON;
    // Tells the two sources of one key code apart: the keypad's Home (0xff95) lies in the range,
    // the ordinary Home (0xff50) does not.
    const bool keypad_held =
        std::any_of(s.held.begin(), s.held.end(), [](unsigned long k) { return k >= kKeypadFirst && k <= kKeypadLast; });
    if (keyCode && keypad_held && keypad_code(keyCode)) f |= EVENTFLAG_IS_KEY_PAD;
    const struct {
        int vkey;
        bool left, right;
    } sides[] = {{0x10, shiftL, shiftR}, {0x11, controlL, controlR}, {0x12, altL, altR}};
    // A key code of 0, as keyPressed passes, matches no row and adds no side. When both sides are
    // held the left one is reported, and when neither is, no side flag is set.
    for (const auto &side : sides)
        if (windowsKeyCode == side.vkey) f |= side.left ? EVENTFLAG_IS_LEFT : side.right ? EVENTFLAG_IS_RIGHT : 0;
    return f;
}

// The shift, control and alt keys themselves reach the page as they go down
// and up, with the side held (the UI library reports them only as changes).
void CefComponentOffscreen::modifierKeysChanged(const juce::ModifierKeys &mods) {
    const juce::ModifierKeys before = keyMods_;
    // Stored before the early return, so a change made while the page lacks the focus is
    // remembered and not sent later as if it were new.
    keyMods_ = mods;
    auto h = host();
    if (!h || !hasKeyboardFocus(true)) return;  // the keys go to the page that has the focus
    const struct {
        int vkey;
        bool was, now;
    } keys[] = {{0x10, before.isShiftDown(), mods.isShiftDown()},
                {0x11, before.isCtrlDown(), mods.isCtrlDown()},
                {0x12, before.isAltDown(), mods.isAltDown()}};
    for (const auto &k : keys) {
        // Only keys whose state changed are sent: pressing Ctrl while Shift is held sends a key
        // down for 0x11 alone, with Shift among its flags.
        if (k.was == k.now) continue;
        CefKeyEvent e;
        e.type = k.now ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
        e.windows_key_code = k.vkey;
        e.modifiers = keyboardFlags(os::oswindow_keyboard_state(), 0, k.vkey);
        h->SendKeyEvent(e);
    }
}

bool CefComponentOffscreen::keyPressed(const juce::KeyPress &key) {
    // Returning false leaves Ctrl combinations unconsumed, so the UI library offers them to other
    // handlers such as the parent components. Other keys are consumed, even when there is no
    // browser to send them to.
    if (key.getModifiers().isCtrlDown()) return false;
    if (auto h = host()) {
        CefKeyEvent k;
        // From the X server's keyboard as the key came (the UI library's
        // modifiers know neither the numeric pad nor the lock keys); a shift
        // or alt the key event carried counts even when the key is already up.
        k.modifiers = keyboardFlags(os::oswindow_keyboard_state(), key.getKeyCode(), 0) |
                      (eventFlags(key.getModifiers()) & (EVENTFLAG_SHIFT_DOWN | EVENTFLAG_ALT_DOWN));
        k.windows_key_code = 0;
        k.native_key_code = key.getKeyCode();
        k.character = char16_t(key.getTextCharacter() & 0xFFFF);
        k.unmodified_character = char16_t(key.getKeyCode() & 0xFFFF);
        k.type = KEYEVENT_KEYDOWN;
        h->SendKeyEvent(k);
        // The same event goes out a second time as a character: the key down reports the key, and
        // the character event is what enters text in the page.
        k.type = KEYEVENT_CHAR;
        h->SendKeyEvent(k);
    }
    return true;
}

// An off-screen page has no native window to receive the focus, so the engine learns of it only
// through this call and its counterpart in focusLost.
void CefComponentOffscreen::focusGained(FocusChangeType) {
    if (auto h = host()) h->SendFocusEvent(true);
}

void CefComponentOffscreen::focusLost(FocusChangeType) {
    if (auto h = host()) h->SendFocusEvent(false);
}

// Carries no size: the engine responds by asking its render handler for the view's rectangle
// again.
void CefComponentOffscreen::resized() {
    if (auto h = host()) h->WasResized();
}

void CefComponentOffscreen::cefImageChanged(CefJuceImageRenderer &, const juce::RectangleList<int> &areas) {
    // Lets a thread other than the message thread touch the component; it waits for the lock and
    // holds it to the end of the method, covering repainted_ as well.
    const juce::MessageManagerLock lock;
    // The scale of the window that shows the view (1 without one); a test may set it.
    double scale = 1.0;
    if (juce::ComponentPeer *peer = getPeer()) scale = peer->getPlatformScaleFactor();
    if (double forced = cef_display_scale_set(); forced > 0) scale = forced;
    if (scale <= 0) scale = 1.0;
    repainted_.clear();
    for (const auto &r : areas) {
        // Areas come in image pixels and are divided by the scale, rounding outwards so that no
        // partly covered component pixel stays stale. At scale 1.5, an area from 10 to 15 becomes
        // 6 to 10, a width of 4.
        const int x0 = int(std::floor(r.getX() / scale)), y0 = int(std::floor(r.getY() / scale));
        const int x1 = int(std::ceil(r.getRight() / scale)), y1 = int(std::ceil(r.getBottom() / scale));
        juce::Rectangle<int> area(x0, y0, x1 - x0, y1 - y0);
        repainted_.add(area);
        repaint(area);
    }
}

void CefComponentOffscreen::cefCursorChanged(CefJuceImageRenderer &, const juce::MouseCursor &cursor) {
    setMouseCursor(cursor);
}

}  // namespace kiv
