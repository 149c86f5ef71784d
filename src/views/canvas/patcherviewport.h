// The viewport that scrolls a canvas (smooth animated scrolling, clamping to
// the content, gutters in the patcher's background colour, a notice to the
// view whenever the visible canvas changes), and the mouse hider that hides
// the cursor while the user types. Both time themselves through the interface
// timer (graphics/uitime.h). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/uitime.h"

namespace kiv::shell {
class ScrollbarFader;
}

namespace kiv::views {

class PatcherComponent;

class PatcherViewport : public juce::Viewport {
public:
    static constexpr int timerPeriodMs = 33;

    explicit PatcherViewport(PatcherComponent *canvas);
    ~PatcherViewport() override;

    // Moves the view to (x, y) at once (durationMs 0) or over durationMs.
    void scrollTo(int x, int y, int durationMs);
    // At once without an animation; during one only the target changes.
    void setPositionOrTarget(int x, int y);
    int getTargetX() const;
    int getTargetY() const;
    bool isAnimating() const { return animationEnd != 0; }
    // Keeps the position (or the target) inside [0, content - visible].
    void clampPosition();
    // Re-applies the view position.
    void update();

    void visibleAreaChanged(const juce::Rectangle<int> &newVisibleArea) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    // The scroll bars' width and fading follow the patcher look-and-feel,
    // which reads the user's scroll-bar mode: read again here.
    void lookAndFeelChanged() override;
    void refreshScrollbarMode();

    juce::Component *getOverlay() const { return overlay.get(); }

    // One step of the smooth scroll (the timer's tick).
    void timerCallback();

    bool clampToContent = true;

private:
    PatcherComponent *canvas;
    std::unique_ptr<juce::Component> overlay;  // the parameter-mapping overlay
    double animationEnd = 0;                    // interface-clock ms; 0 when none runs
    int targetX = 0, targetY = 0;
    kiv::ui::Timer timer;
    std::unique_ptr<kiv::shell::ScrollbarFader> vfader, hfader;
};

// Hides the mouse cursor while the user types and shows it again as soon as
// the mouse really moves (more than 3 pixels) or a button is pressed.
class MouseHider : public juce::MouseListener, public juce::DeletedAtShutdown {
public:
    static MouseHider *getInstance();
    static MouseHider *getInstanceWithoutCreating();
    ~MouseHider() override;

    void hide();
    void unhide();
    bool isHidden() const { return hidden; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;

    // Tests: the position the next checks read instead of the real mouse.
    static void setTestMousePosition(const juce::Point<float> *p);

private:
    MouseHider() = default;
    bool hidden = false;
    juce::Point<float> hiddenAt;
};

}  // namespace kiv::views
