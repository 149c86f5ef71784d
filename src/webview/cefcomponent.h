// The component a web box puts into each patcher view that shows it: it
// starts the box's page loads and shows the page through an off-screen view
// (the only mode built so far: a page asked for on-screen is drawn off-screen too).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "webview/offscreenview.h"

namespace kiv {

class CefComponent : public juce::Component {
public:
    CefComponent(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer);
    ~CefComponent() override;
    // Loads url: a new off-screen view fills the component, and the client loads the page.
    void loadURL(const juce::String &url);
    void setOffscreen(bool offscreen) { offscreen_ = offscreen; }
    bool offscreen() const { return offscreen_; }
    CefRefPtr<KivCefClient> client() { return client_; }
    CefComponentOffscreen *view() { return view_.get(); }
    void resized() override;

private:
    CefRefPtr<KivCefClient> client_;
    CefRefPtr<CefJuceImageRenderer> renderer_;
    std::unique_ptr<CefComponentOffscreen> view_;
    bool offscreen_ = true;
};

}  // namespace kiv
