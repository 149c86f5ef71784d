// The client of one browser: it keeps the browser, answers the engine's
// questions (popups load in the same view, alerts and confirmations go
// through the runtime's alert, drags record their files) and turns the
// page's events into kernel messages to its owner object.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/kiv.h"
#include "os/webengine/cef_app.h"
#include "os/webengine/oswindow.h"

namespace kiv {

class KivBrowserBridge;
class PageDialog;

// Keeps the menu bar's shortcuts working while a windowed page has the focus:
// it hooks the page's native window (its procedure, the property
// "WOSKHDATA"), holds the accelerator table current when it was made, and
// forwards the commands a translation sends to the window's top-level window.
class AcceleratorWindowHook {
public:
    explicit AcceleratorWindowHook(os::oswindow window);
    ~AcceleratorWindowHook();
    void install(os::oswindow window);
    void remove();
    bool installed() const { return previous_ != nullptr; }
    os::oswindow window() const { return window_; }
    const void *table() const { return table_; }

private:
    static intptr_t proc(os::oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam);
    os::oswndproc previous_ = nullptr;
    os::oswindow window_ = 0;
    const void *table_ = nullptr;
};

class KivCefClient : public CefClient,
                     public CefLifeSpanHandler,
                     public CefRequestHandler,
                     public CefDisplayHandler,
                     public CefDragHandler,
                     public CefKeyboardHandler,
                     public CefJSDialogHandler,
                     public CefLoadHandler,
                     public CefFocusHandler {
public:
    KivCefClient(CefRefPtr<CefRenderHandler> render, void *owner);
    ~KivCefClient() override;

    // CefClient
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return render_; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString &target_url) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    // CefRequestHandler
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
    // Only the runtime's own local pages (with channels) read other local files.
    bool OnFileAccess(CefRefPtr<CefBrowser> browser, const CefString &url, bool current) override;
    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString &url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString &title) override;
    // CefDragHandler
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> data, int mask) override;
    // CefKeyboardHandler
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event, const CefNativeKeyMessage *os_event,
                       bool *is_keyboard_shortcut) override;
    // CefJSDialogHandler
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString &origin_url, cef_jsdialog_type_t type,
                    const CefString &message_text, const CefString &default_prompt_text,
                    CefRefPtr<CefJSDialogCallback> callback, bool &suppress_message) override;
    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                              bool can_go_forward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
    // CefFocusHandler
    void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

    CefRefPtr<CefBrowser> getBrowser();
    CefRefPtr<CefBrowserHost> getHost();
    // Loads url in a later pump pass (from any thread): in the kept browser's
    // main frame, or in a browser made for it when there is none.
    void loadURL(const std::string &url);
    void back();
    void forward();
    void reload();
    bool canGoBack();
    bool canGoForward();
    // The focused frame's edit commands: "cut", "copy", "paste", "delete", "undo", "redo", "selectall".
    void edit(const char *command);
    void find(const char *text, bool forwards, bool find_next);
    void stopFinding();
    // Calls the page's global function name with the atoms (request id first).
    void callPageFunction(int64_t id, symbol *name, long argc, const atom *argv);
    // Closes the kept browser and forgets it.
    void close();
    // False while the kept browser shows a page without channels to the
    // runtime (the owner's "sandboxed" 1 when it was made): its messages
    // are dropped and nothing is sent into it.
    bool channels() const { return channels_; }
    // Detaches the owner (its object is being freed), under the lock.
    void clearOwner();
    // The owner object (read under the lock), null when there is none.
    void *owner() { return ownerLocked(); }
    bool closing() const { return closing_; }
    int browserId() const { return browser_id_; }
    // JSON text of the files the last file drag over the page carried.
    std::string draggedFiles();
    // The same, emptied (a drop takes the files).
    std::string takeDraggedFiles();
    // The page channels' runtime half.
    KivBrowserBridge *bridge() { return bridge_.get(); }
    // The hook on a windowed browser's window (null for an off-screen one).
    AcceleratorWindowHook *acceleratorHook() { return hook_.get(); }

private:
    void send(const char *selector, void *a = nullptr, void *b = nullptr, void *c = nullptr);
    void *ownerLocked();
    void loadNow(const std::string &url);
    friend class KivLoadTask;

    std::recursive_mutex lock_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefRenderHandler> render_;
    void *owner_;
    int browser_id_ = 0;
    bool closing_ = false;
    bool detached_ = false;  // the owner is gone
    bool channels_ = true;   // the kept browser's page may talk to the runtime
    std::string dragged_files_;
    std::unique_ptr<AcceleratorWindowHook> hook_;
    std::unique_ptr<KivBrowserBridge> bridge_;
    std::shared_ptr<PageDialog> dialog_;  // the page's dialog that is up
    std::deque<std::chrono::steady_clock::time_point> dialog_times_;  // the page's recent dialogs
    bool dialogs_stopped_ = false;  // the page opened too many: its dialogs are no longer shown
    IMPLEMENT_REFCOUNTING(KivCefClient);
};

// The JSON text of a file drag: [ { "kind" : "file", "path" : "…" }, … ];
// names whose folder is unknown are left out.
std::string kivcefclient_dragtext(const std::vector<std::string> &names);

}  // namespace kiv
