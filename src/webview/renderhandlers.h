// The render handlers of off-screen browsers: CefJuceImageRenderer copies
// every paint into one image shared by the views of a web box and tells its
// listening views what to repaint; KivCefRenderHandler hands every geometry
// question and paint to its owner object as kernel messages.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/systhread.h"
#include "os/webengine/cef_app.h"

namespace kiv {

class CefJuceImageRenderer;

// A view fed by a CefJuceImageRenderer.
class CefJuceImageRendererListener {
public:
    virtual ~CefJuceImageRendererListener() = default;
    // Areas of the image (in image pixels) that changed.
    virtual void cefImageChanged(CefJuceImageRenderer &renderer, const juce::RectangleList<int> &areas) = 0;
    virtual void cefCursorChanged(CefJuceImageRenderer &renderer, const juce::MouseCursor &cursor) = 0;
    // The component whose size and place the page takes (the first listener's).
    virtual juce::Component *cefComponent() = 0;
};

class CefJuceImageRenderer : public CefRenderHandler {
public:
    void addListener(CefJuceImageRendererListener *listener);
    void removeListener(CefJuceImageRendererListener *listener);
    const juce::Image &image() const { return image_; }

    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int &screen_x, int &screen_y) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo &info) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect &rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const CefRenderHandlerRectList &dirty,
                 const void *buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;

private:
    juce::Image image_;
    std::vector<CefJuceImageRendererListener *> listeners_;
    IMPLEMENT_REFCOUNTING(CefJuceImageRenderer);
};

// The largest display scale (at least 1); a test may set it (0: the displays').
double cef_display_scale();
void cef_set_display_scale(double scale);
double cef_display_scale_set();  // the scale a test set, else 0

class KivCefRenderHandler : public CefRenderHandler {
public:
    explicit KivCefRenderHandler(void *owner);
    ~KivCefRenderHandler() override;
    // Detaches the owner (its object is being freed): later calls find none.
    void clearOwner();

    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int &screen_x, int &screen_y) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect &rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const CefRenderHandlerRectList &dirty,
                 const void *buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;

private:
    // Calls the owner's method for selector with the context value and the
    // arguments, under the lock; false without an owner.
    template <class... Args>
    bool send(const char *selector, Args... args);

    critical_region lock_ = nullptr;
    void *context_ = nullptr;  // given to every owner method; nothing sets it
    void *owner_ = nullptr;
    IMPLEMENT_REFCOUNTING(KivCefRenderHandler);
};

}  // namespace kiv
