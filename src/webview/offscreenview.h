// The view of an off-screen page in a patcher view: it shows its renderer's
// image scaled to its bounds, repaints what the page changed, and sends the
// user's mouse, wheel, key and focus input to the page.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "os/webengine/oswindow.h"
#include "webview/kivcefclient.h"
#include "webview/renderhandlers.h"

namespace kiv {

class CefComponentOffscreen : public juce::Component, public CefJuceImageRendererListener {
public:
    CefComponentOffscreen(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer);
    ~CefComponentOffscreen() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &) override {}
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool) override { return false; }
    void modifierKeysChanged(const juce::ModifierKeys &mods) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;

    void cefImageChanged(CefJuceImageRenderer &renderer, const juce::RectangleList<int> &areas) override;
    void cefCursorChanged(CefJuceImageRenderer &renderer, const juce::MouseCursor &cursor) override;
    juce::Component *cefComponent() override { return this; }

    // The component areas the last image change marked for repainting.
    const juce::RectangleList<int> &lastRepaintAreas() const { return repainted_; }

    // The engine's event flags of the UI library's modifier flags.
    static uint32_t eventFlags(juce::ModifierKeys mods);
    // The engine's wheel amount (120 a notch) of the UI library's normalised delta.
    static int wheelAmount(float delta);
    // The engine's event flags of a key from the keyboard's state when it
    // came: shift, control and alt held, Num Lock and Caps Lock on, a key of
    // the numeric pad, and for the shift, control and alt keys themselves
    // (windows key code 16, 17, 18) the side held. keyCode is the UI
    // library's key code (0 for a modifier key).
    static uint32_t keyboardFlags(const os::KeyboardState &state, int keyCode, int windowsKeyCode);

private:
    CefRefPtr<CefBrowserHost> host();
    void move(const juce::MouseEvent &e, bool leave);

    CefRefPtr<KivCefClient> client_;
    CefRefPtr<CefJuceImageRenderer> renderer_;
    bool leftDown_ = false, middleDown_ = false, rightDown_ = false;
    juce::ModifierKeys keyMods_;  // the shift, control and alt keys last told to the page
    juce::RectangleList<int> repainted_;
};

}  // namespace kiv
