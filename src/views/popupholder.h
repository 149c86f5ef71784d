// The popup holder: a patcher view floating in a borderless temporary desktop
// window beside a toolbar item of its owner's window (with a speech-bubble
// arrow pointing at the item when asked), following that window when it moves,
// growing in and shrinking out, and dismissing itself on a click elsewhere.
// The kernel class "jpopupholder" (nobox) owns one JPopupHolderComponent.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

#include "graphics/uitime.h"

struct symbol;

namespace kiv::views {

class JPopupHolderComponent;

// Keeps a popup at fixed offsets from the edges of a top-level window: edge
// bits 1 left, 2 right (x), 4 top, 8 bottom (y).
class WindowFollower : public juce::ComponentListener {
public:
    WindowFollower(juce::Component *popup, juce::Component *window, int edges);
    ~WindowFollower() override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBroughtToFront(juce::Component &c) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentBeingDeleted(juce::Component &c) override;

    juce::Component::SafePointer<juce::Component> popup, window;
    int edges, dx = 0, dy = 0;
};

class JPopupHolderComponent : public juce::Component {
public:
    explicit JPopupHolderComponent(void *heldView);
    ~JPopupHolderComponent() override;

    // Takes the held view's patcher component as content (construction, or reuse of a kept window).
    void attach(void *heldView);
    // Lets go of the content and returns every setting to its default, keeping the
    // native window (hidden) so that the next popup need not create one.
    void detach();

    // While the popup is being set up, bounds changes are only recorded; the end
    // applies the last one with a single setBounds (on a kept native window each
    // setBounds is a server round trip).
    void beginSetup();
    void endSetup();
    // The popup's bounds around a content rectangle (screen), and back.
    void setBoundsAroundContent(juce::Rectangle<int> content);
    juce::Rectangle<int> contentBounds() const;
    juce::BorderSize<int> insets() const;
    void setBorderThickness(float n);
    void placeAtToolbarItem();
    void show(bool autodismiss);
    void hide();
    void follow();
    void stopFollowing();
    void updateClickScreen();
    // The toolbar item's screen bounds and its toolbar position; false when none.
    bool toolbarItem(juce::Rectangle<int> &item, long &bar) const;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void inputAttemptWhenModal() override;

    void *heldView;
    void *ownerview = nullptr;
    std::unique_ptr<WindowFollower> follower;
    juce::Component::SafePointer<juce::Component> content, canvasContent;
    std::unique_ptr<juce::Component> clickScreen;
    juce::Point<int> dragStart;
    symbol *toolbarcmd;
    bool drawarrow = false;
    juce::Point<int> arrowTip;
    int arrowSide = 0;  // 0 top, 1 left, 2 bottom, 3 right edge of the popup
    int arrowSize = 16;
    bool followownerview = false, ignorekeypresses = false, positioninsidetoolbar = false;
    bool autodismissInEffect = false, candragbackground = false, clickscreenshouldblockmouse = false;
    juce::uint32 bordercolor = 0xff555555;
    float borderthickness = 3.0f, bordercornersize = 10.0f;
    int toolbaroffset = 0, animationtime = 0, animationgrowpos = 0, followedges = 5;
    bool dismissing = false;
    kiv::ui::Animation grow;
    // The window the native window was created inside (null: the desktop itself).
    juce::Component::SafePointer<juce::Component> nativeParent;
    void *nativeParentHandle = nullptr;

private:
    juce::Rectangle<int> collapsed(juce::Rectangle<int> r) const;
    // The bounds: the recorded ones during setup, else the component's.
    juce::Rectangle<int> currentBounds() const;
    void place(juce::Rectangle<int> r);
    bool settingUp = false;
    std::optional<juce::Rectangle<int>> pendingBounds;
};

// The window of a "jpopupholder" object, or null.
JPopupHolderComponent *jpopupholder_component(void *holder);
// Registers "jpopupholder" in nobox (once).
void jpopupholder_install();

}  // namespace kiv::views
