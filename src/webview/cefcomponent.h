// The component a web box puts into each patcher view that shows it. It
// starts the box's page loads and shows the page in one of two modes:
// off-screen, through a CefComponentOffscreen child that draws the page's
// image; or windowed, where the page draws into its own native window inside
// the component's container window, a native child of the peer's window kept
// over the component's area by a CefComponentMovementWatcher.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "os/webengine/oswindow.h"
#include "webview/offscreenview.h"

namespace kiv {

class CefComponent;

// Keeps the container window's place, size and visibility in step with the component.
class CefComponentMovementWatcher : public juce::ComponentMovementWatcher {
public:
    explicit CefComponentMovementWatcher(CefComponent *owner);
    ~CefComponentMovementWatcher() override;
    void componentMovedOrResized(juce::Component &moved, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    // How many watchers exist (for tests).
    static int count();

private:
    CefComponent *owner_;
};

class CefComponent : public juce::Component {
public:
    CefComponent(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer);
    ~CefComponent() override;
    // Loads url in the current mode (see the class comment); an empty URL
    // only clears a pending one.
    void loadURL(const juce::String &url);
    // Off-screen or windowed; a change with a page shown closes the browser
    // and shows the page again in the new mode.
    void setOffscreen(bool offscreen);
    bool offscreen() const { return offscreen_; }
    CefRefPtr<KivCefClient> client() { return client_; }
    CefComponentOffscreen *view() { return view_.get(); }
    CefComponentMovementWatcher *watcher() { return watcher_.get(); }
    os::oswindow containerWindow() const { return container_; }
    // The patcher view object of the nearest PatcherComponent above, or null.
    void *patcherView() const;
    // The page's native window when it lies inside the container window, else 0.
    os::oswindow browserWindow();
    const juce::String &currentURL() const { return current_; }
    const juce::String &pendingURL() const { return pending_; }

    void resized() override;
    void moved() override {}

    // The watcher's operations.
    void updateContainerBounds();
    void showOrHideByVisibility();
    void loadPending();

private:
    juce::ComponentPeer *platformWindow() const;
    void showContainer();
    void hideContainer();
    void makeContainer();
    static intptr_t containerProc(os::oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);

    CefRefPtr<KivCefClient> client_;
    CefRefPtr<CefJuceImageRenderer> renderer_;
    std::unique_ptr<CefComponentOffscreen> view_;
    std::unique_ptr<CefComponentMovementWatcher> watcher_;
    os::oswindow container_ = 0;
    juce::String pending_;
    juce::String current_;
    bool offscreen_ = true;
};

}  // namespace kiv
