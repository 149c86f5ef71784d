// The client of one browser (see kivcefclient.h).
#include "webview/kivcefclient.h"

#include <juce_events/juce_events.h>

#include "app/alerts.h"
#include "os/accel.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/attribute.h"
#include "kiv/sysmem.h"
#include "kiv/jpatcher.h"
#include "webview/browserbridge.h"
#include "webview/pagedialog.h"
#include "webview/renderhandlers.h"
#include "webview/urlmessage.h"

#include <chrono>
#include <cmath>
#include "webview/webvalues.h"

namespace kiv {

KivCefClient::KivCefClient(CefRefPtr<CefRenderHandler> render, void *owner)
    : render_(render), owner_(owner), bridge_(std::make_unique<KivBrowserBridge>(this)) {}

KivCefClient::~KivCefClient() { hook_.reset(); }

// ---- the accelerator hook ----

AcceleratorWindowHook::AcceleratorWindowHook(os::oswindow window) {
    juce::MessageManager::getInstance();
    table_ = os::accelerators_current();
    if (table_) install(window);
}

AcceleratorWindowHook::~AcceleratorWindowHook() { remove(); }

void AcceleratorWindowHook::install(os::oswindow window) {
    remove();
    window_ = window;
    previous_ = os::oswindow_proc(window);
    if (!previous_) previous_ = &os::oswindow_defproc;
    os::oswindow_setprop(window, "WOSKHDATA", this);
    os::oswindow_setproc(window, &AcceleratorWindowHook::proc);
}

// Off by identity: only when this hook's procedure is still the window's,
// the saved one goes back; a hook installed after it keeps its place.
void AcceleratorWindowHook::remove() {
    if (!previous_) return;
    if (os::oswindow_proc(window_) == &AcceleratorWindowHook::proc) os::oswindow_setproc(window_, previous_);
    if (os::oswindow_getprop(window_, "WOSKHDATA") == this) os::oswindow_removeprop(window_, "WOSKHDATA");
    previous_ = nullptr;
    window_ = 0;
}

intptr_t AcceleratorWindowHook::proc(os::oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    auto *self = static_cast<AcceleratorWindowHook *>(os::oswindow_getprop(window, "WOSKHDATA"));
    if (!self) return 0;
    os::oswndproc previous = self->previous_;
    switch (msg) {
    case os::OSWM_PAINT: {
        // A window laid out away from its parent's origin: the top-level
        // window is sized one pixel taller and back, so the engine lays it out again.
        int x = 0, y = 0;
        os::oswindow_rect(window, &x, &y, nullptr, nullptr);
        if (x != 0 || y != 0) {
            os::oswindow top = os::oswindow_toplevel(window);
            int w = 0, h = 0;
            if (top != window && os::oswindow_rect(top, nullptr, nullptr, &w, &h)) {
                const unsigned keep = os::OSWP_NOMOVE | os::OSWP_NOZORDER;
                os::oswindow_setpos(top, 0, 0, w, h + 1, keep);
                os::oswindow_setpos(top, 0, 0, w, h, keep);
            }
        }
        break;
    }
    case os::OSWM_DESTROY:
        self->remove();
        return os::oswindow_callproc(previous, window, msg, wparam, lparam);
    case os::OSWM_COMMAND:
        if (os::oswindow_parent(window)) os::oswindow_post(os::oswindow_toplevel(window), msg, wparam, lparam);
        break;
    default: break;
    }
    return previous ? os::oswindow_callproc(previous, window, msg, wparam, lparam) : 0;
}

bool KivCefClient::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &, const CefNativeKeyMessage *os_event,
                                 bool *is_keyboard_shortcut) {
    if (!hook_ || !os_event) return false;
    if (!os::oswindow_translate_accelerator(hook_->window(), hook_->table(), os_event->msg, os_event->wparam))
        return false;
    if (is_keyboard_shortcut) *is_keyboard_shortcut = true;
    return true;
}

void KivCefClient::send(const char *selector, void *a, void *b, void *c) {
    if (!owner_) return;
    object_method_imp(owner_, gensym(selector), a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool KivCefClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!channels_) return false;  // a sandboxed page has no channel
    return bridge_->dispatchMessage(browser, frame, source, message);
}

// No popup window is made: its page opens in this view, at once and as the
// opening page's own navigation, so it never has more file access than the
// page that asked for it.
bool KivCefClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString &target_url) {
    cpost("Navigation to popups disabled for now. URL attempted was %s\n", target_url.c_str());
    if (CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr) main->LoadURLAsPage(target_url);
    return true;
}

void KivCefClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    if (browser_ || !browser) return;  // one browser at a time
    browser_ = browser;
    browser_id_ = browser->GetIdentifier();
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (host && !host->IsWindowRenderingDisabled()) {
        hook_.reset();
        hook_ = std::make_unique<AcceleratorWindowHook>(host->GetWindowHandle());
    }
}

bool KivCefClient::DoClose(CefRefPtr<CefBrowser> browser) {
    if (browser && browser->GetIdentifier() == browser_id_) closing_ = true;
    return false;
}

void KivCefClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (!browser || browser->GetIdentifier() != browser_id_) return;
    hook_.reset();
    browser_ = nullptr;
}

bool KivCefClient::OnFileAccess(CefRefPtr<CefBrowser>, const CefString &url, bool) {
    return channels_ && webview_url_trusted(url.c_str());
}

void KivCefClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t status) {
    const char *what = "terminated for unknown reason";
    switch (status) {
    case TS_ABNORMAL_TERMINATION: what = "terminated abnormally"; break;
    case TS_PROCESS_WAS_KILLED: what = "was killed"; break;
    case TS_PROCESS_CRASHED: what = "crashed"; break;
    case TS_PROCESS_OOM: what = "ran out of memory"; break;
    }
    object_error(owner_, "Kiv CEF Helper %s", what);
}

// The owner is read under the lock and called after it is released: its
// method may run patcher code that frees the box (and closes this client).
void *KivCefClient::ownerLocked() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return owner_;
}

void KivCefClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString &url) {
    CefRefPtr<KivCefClient> keep(this);
    if (void *owner = ownerLocked())
        object_method_imp(owner, gensym("onaddresschange"), const_cast<char *>(url.c_str()), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
}

void KivCefClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString &title) {
    CefRefPtr<KivCefClient> keep(this);
    if (void *owner = ownerLocked())
        object_method_imp(owner, gensym("ontitlechange"), const_cast<char *>(title.c_str()), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
}

// A page's alert or confirmation is shown in a window that blocks nothing
// (the program's menus and quitting go on; the page waits for the answer).
// A page that keeps opening dialogs is stopped: past the limit its dialogs
// are answered at once without being shown, until another page loads.
bool KivCefClient::OnJSDialog(CefRefPtr<CefBrowser>, const CefString &, cef_jsdialog_type_t type,
                              const CefString &message_text, const CefString &, CefRefPtr<CefJSDialogCallback> callback,
                              bool &suppress_message) {
    suppress_message = false;
    if (type != JSDIALOGTYPE_ALERT && type != JSDIALOGTYPE_CONFIRM) return false;  // a prompt: the engine's own
    const bool confirm = type == JSDIALOGTYPE_CONFIRM;
    // An alert goes on whatever the answer; a confirmation is true for OK only.
    auto reply = [callback, confirm](long button) {
        if (callback) callback->Continue(confirm ? button == 1 : true, "");
    };
    const auto now = std::chrono::steady_clock::now();
    while (!dialog_times_.empty() && now - dialog_times_.front() > std::chrono::seconds(kPageDialogSeconds))
        dialog_times_.pop_front();
    if (!dialogs_stopped_ && int(dialog_times_.size()) >= kPageDialogLimit) {
        dialogs_stopped_ = true;
        object_error(ownerLocked(), "this page keeps opening dialogs: its further dialogs are not shown");
    }
    if (dialogs_stopped_) {
        reply(2);
        return true;
    }
    dialog_times_.push_back(now);
    if (dialog_) dialog_->dismiss();  // one dialog of a page at a time
    const std::string text = message_text.ToString();  // the page's text, never a format
    long queued = 0;
    if (alert_recordnonmodal(text.c_str(), "OK", confirm ? "Cancel" : nullptr, &queued)) {
        reply(queued);
        return true;
    }
    CefRefPtr<KivCefClient> self(this);
    dialog_ = std::make_shared<PageDialog>(text, "OK", confirm ? "Cancel" : "", [self, reply](long button) {
        reply(button);
        // Freed later: its answer may be running inside it.
        if (std::shared_ptr<PageDialog> done = std::move(self->dialog_))
            juce::MessageManager::callAsync([done] {});
    });
    if (dialog_ && !dialog_->window()) {
        // Nothing can be shown: the text goes to the console and the page goes on.
        post("%s", text.c_str());
        if (std::shared_ptr<PageDialog> d = dialog_) d->dismiss();
    }
    return true;
}

void KivCefClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back, bool can_go_forward) {
    CefRefPtr<KivCefClient> keep(this);
    if (!ownerLocked()) return;
    send("onloadingstatechange", reinterpret_cast<void *>(intptr_t(is_loading ? 1 : 0)),
         reinterpret_cast<void *>(intptr_t(can_go_back ? 1 : 0)), reinterpret_cast<void *>(intptr_t(can_go_forward ? 1 : 0)));
}

void KivCefClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {
    bridge_->pageStarted();  // a new page starts without bindings
    dialog_times_.clear();   // and may show dialogs again
    dialogs_stopped_ = false;
    send("onloadstart");
}

void KivCefClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int http_status_code) {
    send("onloadend", reinterpret_cast<void *>(intptr_t(http_status_code)));
}

void KivCefClient::OnGotFocus(CefRefPtr<CefBrowser>) { send("ongotfocus"); }

bool KivCefClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, int) {
    if (!data || !data->IsFile() || !channels_) return false;
    std::vector<CefString> names;
    data->GetFileNames(names);
    std::vector<std::string> utf8;
    for (const CefString &n : names) utf8.push_back(n.ToString());
    dragged_files_ = utf8.empty() ? std::string() : kivcefclient_dragtext(utf8);
    return false;
}

std::string kivcefclient_dragtext(const std::vector<std::string> &names) {
    std::string out = "[ ";
    bool first = true;
    for (const std::string &name : names) {
        char folder[PATH_NAME_MAX] = {0}, leaf[PATH_NAME_MAX] = {0};
        if (name.size() >= sizeof folder || path_splitnames(name.c_str(), folder, leaf) != 0) continue;
        // The folder's path id (entered in the path table when new).
        short path = 0;
        char rest[PATH_NAME_MAX] = {0};
        if (path_frompathname(name.c_str(), &path, rest) != 0 || !path) continue;
        char conformed[PATH_NAME_MAX] = {0};
        if (path_nameconform(name.c_str(), conformed, 0, 10) != 0) continue;
        // The name is text inside a JSON string: quotes and backslashes escaped, the
        // rest kept as the UTF-8 it is.
        std::string escaped;
        for (const char *p = conformed; *p; ++p) {
            if (*p == '"' || *p == '\\') escaped += '\\';
            if (static_cast<unsigned char>(*p) < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(*p)));
                escaped += buf;
                continue;
            }
            escaped += *p;
        }
        if (!first) out += ", ";
        first = false;
        out += std::string("{ \"kind\" : \"") + (leaf[0] ? "file" : "folder") + "\", \"path\" : \"" + escaped + "\" }";
    }
    return out + " ]";
}

CefRefPtr<CefBrowser> KivCefClient::getBrowser() { return browser_; }

// A load run on the engine's thread: it holds the client and its own copy of the URL.
class KivLoadTask : public CefTask {
public:
    KivLoadTask(CefRefPtr<KivCefClient> client, std::string url) : client_(client), url_(std::move(url)) {}
    void Execute() override { client_->loadNow(url_); }

private:
    CefRefPtr<KivCefClient> client_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(KivLoadTask);
};

void KivCefClient::loadURL(const std::string &url) { cef_post_task(TID_UI, new KivLoadTask(this, url)); }

void KivCefClient::loadNow(const std::string &url) {
    // A load still queued when the owner went away makes no browser: nothing would close it.
    if (detached_) return;
    // A page without channels gets a browser of its own kind: the kept
    // browser is replaced when the owner's mode changed since it was made.
    void *current = ownerLocked();
    const bool channels = !(current && object_attr_getlong(current, gensym("sandboxed")) != 0);
    if (browser_ && channels != channels_) close();
    if (browser_) {
        if (CefRefPtr<CefFrame> frame = browser_->GetMainFrame()) frame->LoadURL(url);
        return;
    }
    // The size in points: the owner box's rectangle (its presentation one when
    // the patcher's first view shows the presentation), else 360 by 240.
    int w = 360, h = 240;
    bool windowless = true;  // a browser without an owner is drawn off-screen
    unsigned long parent = 0;
    if (void *owner = ownerLocked()) {
        void *patcher = jbox_get_patcher(owner);
        void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
        const char *name = view && patcherview_get_presentation(view) ? "presentation_rect" : "patching_rect";
        long count = 0;
        atom *p = nullptr;
        if (object_attr_getvalueof(owner, gensym(name), &count, &p) == KIV_ERR_NONE && count >= 4) {
            w = int(atom_getfloat(p + 2));
            h = int(atom_getfloat(p + 3));
        }
        if (p) sysmem_freeptr(p);
        windowless = object_attr_getlong(owner, gensym("rendermode")) == 0;
        void *native = nullptr;
        object_method(owner, gensym("nativewindow"), &native);
        parent = reinterpret_cast<uintptr_t>(native);
    }
    CefWindowInfo info;
    if (windowless) {
        info.SetAsWindowless(parent);
        info.width = w;
        info.height = h;
    } else {
        // A native child of the box's container window, in pixels of the main display.
        const double scale = cef_display_scale();
        info.style = os::OSWS_CHILD | os::OSWS_VISIBLE | os::OSWS_CLIPSIBLINGS | os::OSWS_CLIPCHILDREN | os::OSWS_TABSTOP;
        info.width = int(std::nearbyint(w * scale));
        info.height = int(std::nearbyint(h * scale));
        info.parent_window = parent;
    }
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 30;
    // Pages read other local files only while the page shown is one of the
    // runtime's own (a file of the application or a package): decided here
    // for the first page and again at every navigation (OnFileAccess).
    settings.file_access_from_file_urls = channels && webview_url_trusted(url.c_str()) ? 1 : 0;
    settings.page_channels = channels ? 1 : 0;
    channels_ = channels;
    closing_ = false;
    cef_browser_host_create_browser_sync(info, this, url, settings);
}

CefRefPtr<CefBrowserHost> KivCefClient::getHost() { return browser_ ? browser_->GetHost() : nullptr; }

void KivCefClient::back() {
    if (browser_) browser_->GoBack();
}
void KivCefClient::forward() {
    if (browser_) browser_->GoForward();
}
void KivCefClient::reload() {
    if (browser_) browser_->Reload();
}
bool KivCefClient::canGoBack() { return browser_ && browser_->CanGoBack(); }
bool KivCefClient::canGoForward() { return browser_ && browser_->CanGoForward(); }

void KivCefClient::edit(const char *command) {
    CefRefPtr<CefFrame> f = browser_ ? browser_->GetFocusedFrame() : nullptr;
    if (!f || !command) return;
    std::string c = command;
    if (c == "cut") f->Cut();
    else if (c == "copy") f->Copy();
    else if (c == "paste") f->Paste();
    else if (c == "delete") f->Delete();
    else if (c == "undo") f->Undo();
    else if (c == "redo") f->Redo();
    else if (c == "selectall") f->SelectAll();
}

void KivCefClient::find(const char *text, bool forwards, bool find_next) {
    if (CefRefPtr<CefBrowserHost> h = getHost()) h->Find(0, text ? text : "", forwards, false, find_next);
}

void KivCefClient::stopFinding() {
    if (CefRefPtr<CefBrowserHost> h = getHost()) h->StopFinding(true);
}

void KivCefClient::callPageFunction(int64_t id, symbol *name, long argc, const atom *argv) {
    if (!browser_ || !channels_) return;
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("kiv_v8_message");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetSize(size_t(argc > 0 ? argc : 0) + 2);
    args->SetInt(0, int32_t(id));
    args->SetString(1, name ? name->name : "");
    ceflist_fromatoms(argc, argv, args, 2);
    browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, m);
}

void KivCefClient::close() {
    if (std::shared_ptr<PageDialog> d = std::move(dialog_)) d->dismiss();
    if (!browser_) return;
    CefRefPtr<CefBrowser> b = browser_;
    browser_ = nullptr;
    if (CefRefPtr<CefBrowserHost> host = b->GetHost()) host->CloseBrowser(true);
}

void KivCefClient::clearOwner() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    owner_ = nullptr;
    detached_ = true;
}

std::string KivCefClient::draggedFiles() { return dragged_files_; }
std::string KivCefClient::takeDraggedFiles() {
    std::string text;
    text.swap(dragged_files_);
    return text;
}

}  // namespace kiv
