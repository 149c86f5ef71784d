// The page half's bridge to the runtime: the script extension, the page's
// contexts and the messages the runtime sends to the page. It answers nothing
// yet: no page-side object is offered.
#pragma once

#include "os/webengine/cef_v8.h"

namespace kiv {

class KivRendererBridge {
public:
    void registerExtension() {}
    void contextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    void contextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    bool processMessage(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefProcessMessage>) {
        return false;
    }
};

}  // namespace kiv
