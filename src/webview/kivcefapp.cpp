// The application handler of the web engine (both processes).
#include "webview/kivcefapp.h"

#include "webview/eventloop.h"

namespace kiv {

// Answers the web engine's application callbacks: switches are added before command lines are
// used, pump requests go to the event loop, and script contexts and page messages are handed to
// the renderer bridge. Both function pointers are static, so every instance shares them, and they
// stay null until something assigns them.
bool (*KivCefApp::dpi_for_window_available)() = nullptr;
bool (*KivCefApp::high_dpi_rendering)() = nullptr;

// The bridge exists from construction on, which is why the page-process callbacks below use it
// without a null check.
KivCefApp::KivCefApp() : rendererBridge(std::make_unique<KivRendererBridge>()) {}
KivCefApp::~KivCefApp() = default;

void KivCefApp::OnBeforeCommandLineProcessing(const CefString &, CefRefPtr<CefCommandLine> command_line) {
    if (!command_line) return;
    command_line->AppendSwitch("--enable-media-stream");
    // One switch string, not a switch with a separate value.
    if (!proxyServer.empty()) command_line->AppendSwitch("--proxy-server=" + proxyServer.ToString());
}

void KivCefApp::OnRegisterCustomSchemes(CefSchemeRegistrar *registrar) {
    if (!registrar) return;
    registrar->AddCustomScheme("kiv", 0);
    registrar->AddCustomScheme("kivmessage", 0);
}

// Both pointers are tested before either is called, so a process that never set them adds no
// switch. The density question comes first; if it says no, high_dpi_rendering isn't called.
void KivCefApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
    if (!command_line || !dpi_for_window_available || !high_dpi_rendering) return;
    if (dpi_for_window_available() && high_dpi_rendering()) command_line->AppendSwitch("kiv-wants-high-dpi-rendering");
}

void KivCefApp::OnScheduleMessagePumpWork(int64_t delay_ms) { cef_geteventloophandler()->scheduleWork(delay_ms); }

void KivCefApp::OnWebKitInitialized() { rendererBridge->registerExtension(); }

void KivCefApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    rendererBridge->contextCreated(browser, frame, context);
}

void KivCefApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
    rendererBridge->contextReleased(browser, frame, context);
}

bool KivCefApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
    // The bridge's result is passed on unchanged, so it decides whether the message counts as
    // handled.
    return rendererBridge->processMessage(browser, frame, source_process, message);
}

}  // namespace kiv
