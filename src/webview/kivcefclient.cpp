// The client of one browser (see kivcefclient.h).
#include "webview/kivcefclient.h"

#include "app/alerts.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/attribute.h"
#include "kiv/sysmem.h"
#include "webview/webvalues.h"

namespace kiv {

KivCefClient::KivCefClient(CefRefPtr<CefRenderHandler> render, void *owner) : render_(render), owner_(owner) {}

KivCefClient::~KivCefClient() = default;

void KivCefClient::send(const char *selector, void *a, void *b, void *c) {
    if (!owner_) return;
    object_method_imp(owner_, gensym(selector), a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool KivCefClient::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                            CefRefPtr<CefProcessMessage>) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return false;  // no page-side requests are answered yet
}

bool KivCefClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString &target_url) {
    cpost("Navigation to popups disabled for now. URL attempted was %s\n", target_url.c_str());
    loadURL(target_url.ToString());
    return true;
}

void KivCefClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    if (browser_ || !browser) return;  // one browser at a time
    browser_ = browser;
    browser_id_ = browser->GetIdentifier();
}

bool KivCefClient::DoClose(CefRefPtr<CefBrowser> browser) {
    if (browser && browser->GetIdentifier() == browser_id_) closing_ = true;
    return false;
}

void KivCefClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (browser && browser->GetIdentifier() == browser_id_) browser_ = nullptr;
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

void KivCefClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString &url) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send("onaddresschange", const_cast<char *>(url.c_str()));
}

void KivCefClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString &title) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send("ontitlechange", const_cast<char *>(title.c_str()));
}

bool KivCefClient::OnJSDialog(CefRefPtr<CefBrowser>, const CefString &, cef_jsdialog_type_t type,
                              const CefString &message_text, const CefString &, CefRefPtr<CefJSDialogCallback> callback,
                              bool &suppress_message) {
    suppress_message = false;
    if (type == JSDIALOGTYPE_ALERT) {
        ouchstring("%s", message_text.c_str());  // the page's text, never a format
        if (callback) callback->Continue(true, "");
        return true;
    }
    if (type == JSDIALOGTYPE_CONFIRM) {
        long answer = advise_dialogbox(nullptr, message_text.c_str(), "", "OK", "Cancel", "", true);
        if (callback) callback->Continue(answer == 1, "");
        return true;
    }
    return false;  // a prompt: the engine's own
}

void KivCefClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back, bool can_go_forward) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send("onloadingstatechange", reinterpret_cast<void *>(intptr_t(is_loading ? 1 : 0)),
         reinterpret_cast<void *>(intptr_t(can_go_back ? 1 : 0)), reinterpret_cast<void *>(intptr_t(can_go_forward ? 1 : 0)));
}

void KivCefClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) { send("onloadstart"); }

void KivCefClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int http_status_code) {
    send("onloadend", reinterpret_cast<void *>(intptr_t(http_status_code)));
}

void KivCefClient::OnGotFocus(CefRefPtr<CefBrowser>) { send("ongotfocus"); }

bool KivCefClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, int) {
    if (!data || !data->IsFile()) return false;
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
    if (browser_) {
        if (CefRefPtr<CefFrame> frame = browser_->GetMainFrame()) frame->LoadURL(url);
        return;
    }
    // The size in points: the owner box's rectangle, else 360 by 240; the page
    // itself is drawn off-screen at the size its render handler gives.
    CefWindowInfo info;
    info.SetAsWindowless(0);
    info.width = 360;
    info.height = 240;
    if (owner_) {
        long count = 0;
        atom *p = nullptr;
        if (object_attr_getvalueof(owner_, gensym("patching_rect"), &count, &p) == KIV_ERR_NONE && count >= 4) {
            info.width = int(atom_getfloat(p + 2));
            info.height = int(atom_getfloat(p + 3));
        }
        if (p) sysmem_freeptr(p);
    }
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 30;
    settings.file_access_from_file_urls = 1;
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
    if (!browser_) return;
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("kiv_v8_message");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetSize(size_t(argc > 0 ? argc : 0) + 2);
    args->SetInt(0, int32_t(id));
    args->SetString(1, name ? name->name : "");
    ceflist_fromatoms(argc, argv, args, 2);
    browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, m);
}

void KivCefClient::close() {
    if (!browser_) return;
    CefRefPtr<CefBrowser> b = browser_;
    browser_ = nullptr;
    if (CefRefPtr<CefBrowserHost> host = b->GetHost()) host->CloseBrowser(true);
}

void KivCefClient::clearOwner() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    owner_ = nullptr;
}

std::string KivCefClient::draggedFiles() { return dragged_files_; }

}  // namespace kiv
