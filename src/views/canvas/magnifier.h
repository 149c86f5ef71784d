// The magnifier: a round floating window that shows the patcher under the
// mouse (or under itself) at twice the size. It makes a second view of that
// patcher, shows the view's canvas clipped to a ring and moves the view's
// visible canvas rectangle with the point magnified; selection, lock and
// presentation are copied between the two views both ways. One per process,
// toggled by the application's "magnifier" message; its kernel side is the
// object of the class "magnifier", which hears the two views' notifications.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/types.h"

namespace kiv::views {

class ClippedToPathComponent;
class PatcherComponent;
class PatcherMagnifierComponent;

// The "magnifier" kernel object.
struct t_magnifier {
    object_header header;
    PatcherMagnifierComponent *component;  // owned
    void *patcherview;                     // the view magnified (attached while set)
    void *floatingpatcherview;             // the magnifier's own view (attached while set)
};

class SettingsButtonComponentListener {
public:
    virtual ~SettingsButtonComponentListener() = default;
    virtual void settingsButtonClicked(const juce::MouseEvent &e) = 0;
};

// The small menu triangle at the magnifier's lower right.
class SettingsButtonComponent : public juce::Component {
public:
    explicit SettingsButtonComponent(SettingsButtonComponentListener *l) : listener(l) {}
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    SettingsButtonComponentListener *listener;
};

class PatcherMagnifierComponent : public juce::Component, public SettingsButtonComponentListener {
public:
    explicit PatcherMagnifierComponent(t_magnifier *owner);
    ~PatcherMagnifierComponent() override;

    void toggle();
    void updateView();
    void lookAt(juce::Point<int> screen);
    void positionView(juce::Point<int> screen);
    void openView();
    void closeView();
    // Copies a watched attribute from one view to the other (a guard stops
    // the copy's own notification from copying it back).
    void syncAttribute(symbol *attribute, bool fromSource);
    // Closes the magnified view and forgets the source, so that the next
    // look opens a new one.
    void closeAndForget();

    void settingsButtonClicked(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    int getMode() const { return mode; }
    void setMode(int m) { mode = m; }
    PatcherComponent *getSourceCanvas() const { return sourceCanvas.getComponent(); }
    void *getSourceView() const { return sourceView; }
    void *getMagnifiedView() const { return magnifiedView; }
    SettingsButtonComponent *getSettingsButton() const { return settingsButton.get(); }
    ClippedToPathComponent *getClip() const { return clip.get(); }

private:
    juce::Component *componentAt(juce::Point<int> screen) const;
    bool onRing(juce::Point<float> p) const;

    t_magnifier *owner;
    int mode = 1;
    std::unique_ptr<SettingsButtonComponent> settingsButton;
    std::unique_ptr<ClippedToPathComponent> clip;
    float strokeWidth = 5.0f;
    juce::Path handlePath, ringPath;
    juce::Point<int> dragStart;
    juce::Component::SafePointer<PatcherComponent> sourceCanvas;
    void *sourceView = nullptr;
    void *magnifiedView = nullptr;  // owned
    bool dragDisabled = false;
    bool menuShowing = false;
};

// The single magnifier: made on first use (registering the class), its
// component shown or hidden; the application's "magnifier" message.
void magnifier_toggle();
// The single magnifier object, null before the first toggle and after quit.
t_magnifier *magnifier_single();
// The quit task: frees the single magnifier.
void magnifier_quit();

}  // namespace kiv::views
