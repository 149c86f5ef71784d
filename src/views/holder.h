// A patcher shown outside its own window: a small floating window with
// rounded corners (the holder) whose transparent click screen lies over the
// canvas and turns mouse and key activity into messages to a client object,
// which decides what each click on a box means. The kernel object
// "jpatcherholder" (namespace "nobox") owns one holder window. Main thread only.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/types.h"

namespace kiv::views {

class BoxComponent;
class PatcherClickScreen;

// A resizable window that paints itself as a rounded rectangle.
class RoundedResizableWindow : public juce::ResizableWindow {
public:
    using juce::ResizableWindow::ResizableWindow;
    void paint(juce::Graphics &g) override;
    void resized() override;
};

class JPatcherHolderComponent : public RoundedResizableWindow {
public:
    JPatcherHolderComponent(void *view, void *target, void *client);
    ~JPatcherHolderComponent() override;

    void showHolder();
    void hideHolder();
    // The window bounds less the border on each side (x, y, w, h).
    void getContentRect(double *r) const;
    void setContentRect(const double *r);

    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override;
    void inputAttemptWhenModal() override;
    int getDesktopWindowStyleFlags() const override;
    juce::Colour getBackgroundColour() const;

    PatcherClickScreen *getClickScreen() const { return clickScreen.get(); }
    juce::ComponentBoundsConstrainer *getHolderConstrainer() const { return constrainer.get(); }

    void *view, *target, *client;
    std::unique_ptr<PatcherClickScreen> clickScreen;
    std::unique_ptr<juce::ComponentBoundsConstrainer> constrainer;
    bool suppressFocusLoss = false;
};

// The count badge shown over the box under the mouse.
class PrototypeButtonComponent : public juce::Component, public juce::ComponentListener {
public:
    PrototypeButtonComponent(BoxComponent *box, long count, PatcherClickScreen *screen);
    ~PrototypeButtonComponent() override;

    void place();
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &e) override;

    static juce::Font font();
    int textWidth = 0, textHeight = 0;
    uint32_t background = 0xff667c2e;
    bool hover = false, pressed = false;
    BoxComponent *boxComponent;
    juce::DropShadowEffect shadow;
    PatcherClickScreen *screen;
    long count;
    juce::Component::SafePointer<juce::Component> boxRef;
};

class PatcherClickScreen : public juce::Component, public juce::ComponentListener {
public:
    PatcherClickScreen(JPatcherHolderComponent *holder, juce::Component *canvas, void *target, void *client,
                       void *view);
    ~PatcherClickScreen() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    // What the client says a click on a box does (see holder.cpp).
    void askClient(symbol *action, BoxComponent *bc, const std::function<void()> &pass);
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &g) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

    void setSpecialBox(void *box);
    void sendSpecialClick(BoxComponent *c);
    // Clears the highlight, caption and tracked box, and deletes the badge.
    void clearPending();
    // The box component under a point of this screen, or null.
    BoxComponent *boxUnder(juce::Point<int> p);

    void *target;
    JPatcherHolderComponent *holder;
    void *client;
    void *view;
    juce::ComponentDragger dragger;
    bool draggingWindow = false;
    void *specialBox = nullptr;
    symbol *caption = nullptr;
    juce::Component::SafePointer<juce::Component> forwardTarget;
    juce::Component *canvas;
    juce::Component::SafePointer<juce::Component> trackedBox;
    std::unique_ptr<PrototypeButtonComponent> prototypeButton;
    double lastKeyTime = -1e9;
    int lastMouseX = INT32_MIN, lastMouseY = INT32_MIN;
};

// The client's numeric answer: a long as is, a float truncated, a symbol
// parsed whole as an integer (else "<symbol>: bad number" is posted and 0
// answers); no answer is 0. A client that is not a valid object is warned about.
long holder_ask_number(void *client, symbol *msg, long argc, atom *argv);

}  // namespace kiv::views

namespace kiv {
// Registers the "jpatcherholder" class (once).
void jpatcherholder_install();
}  // namespace kiv
