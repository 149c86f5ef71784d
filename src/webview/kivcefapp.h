// The runtime's application handler of the web engine: the command-line
// switches (media streams, the proxy), the custom schemes, the pump requests
// of the runtime's process and, in the page's process, the hand-over to the
// renderer bridge. One class serves both processes.
#pragma once

#include <memory>

#include "os/webengine/cef_app.h"
#include "webview/rendererbridge.h"

namespace kiv {

class KivCefApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    KivCefApp();
    ~KivCefApp() override;

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString &process_type, CefRefPtr<CefCommandLine> command_line) override;
    void OnRegisterCustomSchemes(CefSchemeRegistrar *registrar) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    // CefBrowserProcessHandler
    void OnContextInitialized() override {}
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
    void OnScheduleMessagePumpWork(int64_t delay_ms) override;
    // CefRenderProcessHandler
    void OnWebKitInitialized() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;

    CefString proxyServer;  // empty unless start-up set it
    std::unique_ptr<KivRendererBridge> rendererBridge;

    // Whether child processes are asked to draw at the display's density:
    // the system can tell a window's density, and High-DPI rendering is on.
    // Set by the runtime's start-up; null (the page's process): never.
    static bool (*dpi_for_window_available)();
    static bool (*high_dpi_rendering)();

private:
    IMPLEMENT_REFCOUNTING(KivCefApp);
};

}  // namespace kiv
