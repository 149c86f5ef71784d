// The web extension library (libkivwebext.so) that WebKit's web process loads
// from the application's folder: it runs the runtime's application handler
// in the page's process.
#include <webkit2/webkit-web-extension.h>

#include "os/webengine/cef_renderer.h"
#include "webview/eventloop.h"
#include "webview/kivcefapp.h"

namespace kiv {

// The page's process runs WebKit's own loop: nothing is pumped from here.
KivCefEventLoopHandler *cef_geteventloophandler() {
    struct Internal : KivCefEventLoopHandler {
        bool isExternal() override { return false; }
        void scheduleWork(int64_t) override {}
    };
    static Internal handler;
    return &handler;
}

// The handler of the page's process; a test build gives its own.
CefRefPtr<CefApp> webext_make_app();

}  // namespace kiv

#ifndef KIV_WEBEXT_CUSTOM_APP
CefRefPtr<CefApp> kiv::webext_make_app() { return new KivCefApp; }
#endif

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                               GVariant *user_data) {
    cef_renderer_start(extension, user_data, kiv::webext_make_app());
}
