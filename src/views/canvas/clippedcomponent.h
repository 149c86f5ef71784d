// A component that shows another component, which believes it is a window of
// its own, inside an area bounded by a path (the magnifier's lens). The
// content lives in a holder put on the desktop with a peer of our own: the
// peer reports the clipped component's place on screen as the window's, and
// the clipped component paints the holder into the path and hands its mouse
// events on to the holder's component under the mouse. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kiv::views {

class ClippedToPathComponent;

// The desktop component that holds the content.
class PeerHolderComp : public juce::Component {
public:
    explicit PeerHolderComp(ClippedToPathComponent *owner);
    juce::ComponentPeer *createNewPeer(int styleFlags, void *nativeWindow) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    void resized() override;
    ClippedToPathComponent *const owner;
};

class ClippedToPathComponent : public juce::Component {
public:
    ClippedToPathComponent();
    ~ClippedToPathComponent() override;
    void setPath(const juce::Path &path);
    const juce::Path &getPath() const { return path; }
    // The content shown (not owned); null shows nothing.
    void setContentComponent(juce::Component *content);
    juce::Component *getContentComponent() const { return content.getComponent(); }
    PeerHolderComp *getHolder() const { return holder.get(); }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    juce::Component *targetAt(juce::Point<float> p) const;
    void deliver(juce::Component *target, const juce::MouseEvent &e,
                 void (juce::Component::*handler)(const juce::MouseEvent &));
    void track(const juce::MouseEvent &e);
    juce::Component::SafePointer<juce::Component> hovered, pressed;
    juce::Path path;
    juce::Component::SafePointer<juce::Component> content;
    std::unique_ptr<PeerHolderComp> holder;
};

}  // namespace kiv::views
