// The canvas viewport (smooth scrolling, clamping, gutters) and the mouse hider.
#include "views/canvas/patcherviewport.h"

#include <cmath>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "shell/lookandfeel.h"
#include "views/canvas/mappingoverlay.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

// Shows the canvas in a scrolling viewport whose position is set at once or glides there on a
// timer. The glide's state is animationEnd: 0 means at rest, anything else is the deadline, and
// targetX/targetY then hold the end point. Code that asks where the view is heading uses the
// target getters, so clamping works the same in both cases. Each change of the visible area
// resizes the mapping overlay, tells the view and repaints the content. The second half hides the
// mouse cursor until the mouse is pressed, dragged or moved far enough.
PatcherViewport::PatcherViewport(PatcherComponent *c) : canvas(c) {
    setWantsKeyboardFocus(false);
    // The overlay for parameter mapping: hidden until the canvas shows it.
    overlay = std::make_unique<ParameterMappingOverlay>(c);
    addChildComponent(overlay.get());
    timer.set_callback([this] { timerCallback(); });
    // The scroll bars take the patcher look-and-feel (its width and fading
    // follow the user's scroll-bar mode); what the canvas holds keeps its own.
    for (juce::ScrollBar *bar : {&getVerticalScrollBar(), &getHorizontalScrollBar()})
        bar->setLookAndFeel(&kiv::shell::getPatcherLookAndFeel());
    // Shown while used, then faded out over the look-and-feel's fade time.
    vfader = std::make_unique<kiv::shell::ScrollbarFader>(getVerticalScrollBar());
    hfader = std::make_unique<kiv::shell::ScrollbarFader>(getHorizontalScrollBar());
    refreshScrollbarMode();
}

// The faders were built on this viewport's scroll bars, so they go first. The bars then let go of
// the shared look-and-feel, which they only point to.
PatcherViewport::~PatcherViewport() {
    vfader.reset();
    hfader.reset();
    for (juce::ScrollBar *bar : {&getVerticalScrollBar(), &getHorizontalScrollBar()}) bar->setLookAndFeel(nullptr);
    timer.stop();
    // The base class can call visibleAreaChanged when its content changes, so this runs while the
    // members that method reads still exist.
    setViewedComponent(nullptr, false);
    overlay.reset();
}

void PatcherViewport::resized() {
    juce::Viewport::resized();
    if (overlay) overlay->setBounds(getLocalBounds());
}

void PatcherViewport::lookAndFeelChanged() {
    juce::Viewport::lookAndFeelChanged();
    refreshScrollbarMode();
}

// Also runs from lookAndFeelChanged, hence the checks for faders that do not exist yet.
void PatcherViewport::refreshScrollbarMode() {
    setScrollBarThickness(kiv::shell::getPatcherLookAndFeel().getDefaultScrollbarWidth());
    if (vfader) vfader->touch();
    if (hfader) hfader->touch();
}

// A new request cancels a running glide. With no duration the view jumps and animationEnd stays 0.
void PatcherViewport::scrollTo(int x, int y, int durationMs) {
    timer.stop();
    animationEnd = 0;
    if (durationMs <= 0) {
        setViewPosition(x, y);
        return;
    }
    animationEnd = kiv::ui::now_ms() + durationMs;
    targetX = x;
    targetY = y;
    timer.start(timerPeriodMs);
}

// During a glide only the end point changes; the deadline stays, so a correction does not cut the
// movement short.
void PatcherViewport::setPositionOrTarget(int x, int y) {
    if (animationEnd == 0) {
        setViewPosition(x, y);
    } else {
        targetX = x;
        targetY = y;
    }
}

int PatcherViewport::getTargetX() const { return animationEnd != 0 ? targetX : getViewPositionX(); }
int PatcherViewport::getTargetY() const { return animationEnd != 0 ? targetY : getViewPositionY(); }

void PatcherViewport::timerCallback() {
    double now = kiv::ui::now_ms();
    // Ticks left before the deadline. Were the period 10 ms, 95 ms left would give 9; a late tick
    // gives less than 1 and lands on the target.
    long steps = long((animationEnd - now)) / timerPeriodMs;
    auto finish = [this] {
        setViewPosition(targetX, targetY);
        timer.stop();
        animationEnd = 0;
    };
    if (steps < 1) {
        finish();
        return;
    }
    // The remaining distance is divided afresh on each tick, so rounding errors and a moved target
    // are absorbed: 90 pixels over 9 ticks moves 10.
    int dx = int(std::lround(double(targetX - getViewPositionX()) / double(steps)));
    int dy = int(std::lround(double(targetY - getViewPositionY()) / double(steps)));
    // When both shares round to 0, as with 4 pixels over 9 ticks, the glide ends at once on its
    // target.
    if (dx != 0 || dy != 0)
        setViewPosition(getViewPositionX() + dx, getViewPositionY() + dy);
    else
        finish();
}

// Content 1000 wide with 800 visible allows x from 0 to 200, so a target of 250 becomes 200.
// Content smaller than the view is held at 0.
void PatcherViewport::clampPosition() {
    if (!clampToContent) return;
    juce::Component *viewed = getViewedComponent();
    if (!viewed) return;
    int maxX = std::max(0, viewed->getWidth() - getMaximumVisibleWidth());
    int maxY = std::max(0, viewed->getHeight() - getMaximumVisibleHeight());
    int tx = getTargetX(), ty = getTargetY();
    int x = std::clamp(tx, 0, maxX), y = std::clamp(ty, 0, maxY);
    if (x != tx || y != ty) setPositionOrTarget(x, y);
}

// Setting the position to itself makes the base class fit it to the present content size.
void PatcherViewport::update() { setViewPosition(getViewPositionX(), getViewPositionY()); }

void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &) {
    if (overlay) overlay->setBounds(0, 0, getWidth(), getHeight());
    if (void *view = canvas ? canvas->getView() : nullptr; view && object_is_valid(view))
        object_method(view, gensym("visiblecanvasrectnotify"));
    if (juce::Component *viewed = getViewedComponent()) viewed->repaint();
}

void PatcherViewport::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    juce::Viewport::mouseWheelMove(e, wheel);
}

// Paints just the strips right of and below the visible area, in the patcher's background colour
// for the present lock state, with alpha forced to 1.
void PatcherViewport::paint(juce::Graphics &g) {
    jpatcher *p = canvas ? canvas->getPatcher() : nullptr;
    if (!p) return;
    const jrgba &c = canvas->isLocked() ? p->locked_bgcolor : p->editing_bgcolor;
    g.setColour(juce::Colour(PatcherComponent::packColour(c.red, c.green, c.blue, 1.0)));
    int iw = getMaximumVisibleWidth(), ih = getMaximumVisibleHeight();
    if (getWidth() > iw) g.fillRect(iw, 0, getWidth() - iw, getHeight());
    if (getHeight() > ih) g.fillRect(0, ih, getWidth(), getHeight() - ih);
}

// ---- MouseHider ------------------------------------------------------------------------------------------

namespace {
MouseHider *g_hider = nullptr;
bool g_test_pos_set = false;
juce::Point<float> g_test_pos;

juce::Point<float> mouse_position() {
    if (g_test_pos_set) return g_test_pos;
    return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
}
}  // namespace

MouseHider *MouseHider::getInstance() {
    if (!g_hider) g_hider = new MouseHider();
    return g_hider;
}

MouseHider *MouseHider::getInstanceWithoutCreating() { return g_hider; }

// Null returns to the real mouse; otherwise the point is copied.
void MouseHider::setTestMousePosition(const juce::Point<float> *p) {
    g_test_pos_set = p != nullptr;
    if (p) g_test_pos = *p;
}

MouseHider::~MouseHider() {
    unhide();
    if (g_hider == this) g_hider = nullptr;
}

// A second call changes nothing, so hiddenAt stays where the cursor first vanished.
void MouseHider::hide() {
    if (hidden) return;
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    hiddenAt = mouse_position();
    juce::Desktop::getInstance().getMainMouseSource().hideCursor();
    hidden = true;
}

void MouseHider::unhide() {
    if (!hidden) return;
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor::NormalCursor);
    hidden = false;
}

// Distance counts from where the cursor was hidden, not from the last event, so slow drift adds
// up: an offset of (2, 2) is 2.8 and stays hidden, (3, 1) is 3.2 and shows it.
void MouseHider::mouseMove(const juce::MouseEvent &) {
    if (mouse_position().getDistanceFrom(hiddenAt) > 3.0f) unhide();
}

void MouseHider::mouseDown(const juce::MouseEvent &) { unhide(); }
void MouseHider::mouseDrag(const juce::MouseEvent &) { unhide(); }

}  // namespace kiv::views
