// The view of an off-screen page (see offscreenview.h).
#include "webview/offscreenview.h"

#include <cmath>

namespace kiv {

CefComponentOffscreen::CefComponentOffscreen(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer)
    : client_(client), renderer_(renderer) {
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    if (renderer_) renderer_->addListener(this);
}

CefComponentOffscreen::~CefComponentOffscreen() {
    if (renderer_) renderer_->removeListener(this);
    client_ = nullptr;
    renderer_ = nullptr;
}

CefRefPtr<CefBrowserHost> CefComponentOffscreen::host() { return client_ ? client_->getHost() : nullptr; }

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
    for (const auto &b : buttons)
        if (*b.flag) {
            *b.flag = false;
            h->SendMouseClickEvent(m, b.button, true, e.getNumberOfClicks());
        }
}

void CefComponentOffscreen::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    auto h = host();
    if (!h) return;
    CefMouseEvent m{e.getPosition().x, e.getPosition().y, eventFlags(e.mods)};
    // The vertical amount as the system gives it, the horizontal one negated.
    h->SendMouseWheelEvent(m, -wheelAmount(wheel.deltaX), wheelAmount(wheel.deltaY));
}

void CefComponentOffscreen::paint(juce::Graphics &g) {
    const juce::Image image = renderer_ ? renderer_->image() : juce::Image();
    if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0) {
        g.drawImageTransformed(image, juce::AffineTransform::scale(float(getWidth()) / float(image.getWidth()),
                                                                  float(getHeight()) / float(image.getHeight())));
    } else {
        g.fillAll(juce::Colours::white);
    }
}

bool CefComponentOffscreen::keyPressed(const juce::KeyPress &key) {
    if (key.getModifiers().isCtrlDown()) return false;
    if (auto h = host()) {
        CefKeyEvent k;
        k.modifiers = eventFlags(key.getModifiers());
        k.windows_key_code = 0;
        k.native_key_code = key.getKeyCode();
        k.character = char16_t(key.getTextCharacter() & 0xFFFF);
        k.unmodified_character = char16_t(key.getKeyCode() & 0xFFFF);
        k.type = KEYEVENT_KEYDOWN;
        h->SendKeyEvent(k);
        k.type = KEYEVENT_CHAR;
        h->SendKeyEvent(k);
    }
    return true;
}

void CefComponentOffscreen::focusGained(FocusChangeType) {
    if (auto h = host()) h->SendFocusEvent(true);
}

void CefComponentOffscreen::focusLost(FocusChangeType) {
    if (auto h = host()) h->SendFocusEvent(false);
}

void CefComponentOffscreen::resized() {
    if (auto h = host()) h->WasResized();
}

void CefComponentOffscreen::cefImageChanged(CefJuceImageRenderer &, const juce::RectangleList<int> &areas) {
    const juce::MessageManagerLock lock;
    // The scale of the window that shows the view (1 without one); a test may set it.
    double scale = 1.0;
    if (juce::ComponentPeer *peer = getPeer()) scale = peer->getPlatformScaleFactor();
    if (double forced = cef_display_scale_set(); forced > 0) scale = forced;
    if (scale <= 0) scale = 1.0;
    repainted_.clear();
    for (const auto &r : areas) {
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
