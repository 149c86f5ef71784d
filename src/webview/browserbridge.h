// The runtime's half of the page channels. The query router answers the
// queries of the page's window.KivAPI object (outlet, post, getDict,
// setDict); the browser bridge answers the calls of the page's kiv object
// (dictionaries, version, dragged and dropped files, open dialogs, theme,
// inlet bindings) and sends the owner's messages and theme into the page.
//
// Every request carries its page's address: dictionaries, open dialogs and
// file lists serve only a trusted page (a local page of the application or
// a package, or a box marked trusted); a refusal is posted once per page.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kiv/kiv.h"
#include "os/webengine/cef_app.h"

namespace kiv {

class KivCefClient;

// Sends a message to the page's process through the browser's main frame
// (nothing when there is none).
void cef_sendprocessmessage(CefRefPtr<CefBrowser> browser, CefProcessId target, CefRefPtr<CefProcessMessage> message);

// Whether the page at url may reach dictionaries, dialogs and file names;
// owner is the box showing it (its "trusted" attribute counts), or null.
bool webbridge_trusted(void *owner, const std::string &url);

class KivAPIQueryRouter {
public:
    explicit KivAPIQueryRouter(class KivBrowserBridge *bridge) : bridge_(bridge) {}
    // True when the message was a query (it has then been answered).
    bool handleProcessMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                              CefRefPtr<CefProcessMessage> message);

private:
    bool outlet(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result);
    bool post(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result);
    bool getDict(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result);
    bool setDict(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result);
    KivBrowserBridge *bridge_;
};

class KivBrowserBridge {
public:
    explicit KivBrowserBridge(KivCefClient *client) : client_(client), queryRouter_(this) {}

    // A process message from the page: true when it was handled.
    bool dispatchMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                         CefRefPtr<CefProcessMessage> message);
    // Sends the current colour theme to the page's callback id.
    void deliverTheme(CefRefPtr<CefBrowser> browser, int callback_id, bool remove);
    // The owner's colour theme changed: the page's subscription hears of it.
    void themeChanged();
    // A message the owner received and does not handle itself: to the bound
    // callback, then to the page's KivAPI handlers. Main thread only.
    void deliverMessage(symbol *selector, long argc, const atom *argv);
    // A new page starts: no bindings, no subscription, refusals posted again.
    void pageStarted();

    // The bound callback id of a message name, or -1 (for checks).
    int boundInlet(const std::string &name);

private:
    // The address a request is judged by: the frame's, or the main page's while that is not trusted.
    std::string requestOrigin(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    // Whether the page at url may reach dictionaries, dialogs and files; posts
    // the first refusal of the page.
    bool allowed(const char *what, const std::string &url);
    std::string fileDialog(bool folders);
    friend class KivAPIQueryRouter;

    KivCefClient *client_;
    int themeCallbackId_ = 0;
    bool themeSubscribed_ = false;
    KivAPIQueryRouter queryRouter_;
    std::mutex inletsLock_;  // bindings change on the main thread, are read where the owner is
    std::map<std::string, int> boundInlets_;
    bool refused_ = false;
};

}  // namespace kiv
