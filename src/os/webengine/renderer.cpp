// The engine's page half, in WebKit's web process: the web extension library
// (libkivwebext.so) starts it with the application handler it carries. Pages
// become browsers with their main frame, each new window object a script
// context, and WebKit's user messages process messages.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>

#include "os/webengine/cef_renderer.h"
#include "os/webengine/cef_v8.h"
#include "os/webengine/cef_wire.h"

namespace {

// The browser and its main frame are one object: GetMainFrame, GetBrowser and IsMain answer for
// both roles, and a handler given browser and frame for the main frame gets the same instance
// twice. It outlives its page while references remain, so methods that touch the page test page_,
// which gone() clears.
class PageBrowser : public CefBrowser, public CefFrame {
public:
    explicit PageBrowser(WebKitWebPage *page) : page_(page) {}
    int GetIdentifier() override { return page_ ? int(webkit_web_page_get_id(page_)) : 0; }
    CefRefPtr<CefFrame> GetMainFrame() override { return this; }
    bool IsMain() override { return true; }
    CefString GetURL() override {
        const char *uri = page_ ? webkit_web_page_get_uri(page_) : nullptr;
        return uri ? uri : "";
    }
    void LoadURL(const CefString &) override {}
    void ExecuteJavaScript(const CefString &code, const CefString &, int) override {
        if (CefRefPtr<CefV8Context> c = GetV8Context()) {
            CefRefPtr<CefV8Value> r;
            std::string exception;
            c->Eval(code, r, exception);
        }
    }
    // Messages for a target other than PID_BROWSER are dropped silently, as are those sent once
    // the page is gone.
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        if (!page_ || target != PID_BROWSER || !message) return;
        queue(message->GetName().ToString(), cefmessage_to_variant(*message));
    }
    // Messages leave together once the page's current task is done (one
    // crossing for a script's many calls).
    void queue(const std::string &name, GVariant *params) {
        // The item that finds the outbox empty schedules the flush; later ones join it. Three
        // calls in one script task thus cost one idle callback and one message to the view.
        const bool first = outbox_.items.empty();
        outbox_.add(name, params);
        if (first) {
            // The idle source holds a bare pointer. Without this reference the browser could be
            // deleted before flush_idle runs; flush_idle gives it back after flushing.
            AddRef();  // held by the idle call
            g_idle_add_full(G_PRIORITY_HIGH, &PageBrowser::flush_idle, this, nullptr);
        }
    }
    static gboolean flush_idle(gpointer data) {
        auto *self = static_cast<PageBrowser *>(data);
        self->flush();
        self->Release();
        return G_SOURCE_REMOVE;
    }
    void flush() {
        std::string name;
        GVariant *params = nullptr;
        // The outbox may have been emptied by gone() after the idle call was scheduled, and then
        // there is nothing to send.
        if (!outbox_.take(&name, &params)) return;
        if (page_) {
            WebKitUserMessage *m = webkit_user_message_new(name.c_str(), params);
            webkit_web_page_send_message_to_view(page_, m, nullptr, nullptr, nullptr);
        }
        g_variant_unref(params);
    }
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    // The context field may still be set while page_ is already null; callers then get null, not a
    // context of a dead page.
    CefRefPtr<CefV8Context> GetV8Context() override { return page_ ? context : nullptr; }
    void gone() {
        page_ = nullptr;
        outbox_.clear();
    }
    CefRefPtr<CefV8Context> context;  // the page's current script context

    // The frames below the main one that have a script context, by identifier.
    std::map<guint64, CefRefPtr<CefFrame>> frames;

private:
    WebKitWebPage *page_;
    CefOutbox outbox_;
    IMPLEMENT_REFCOUNTING(PageBrowser);
};

// A frame below the main one: its messages name it, so that the runtime
// knows its address and answers it.
class PageFrame : public CefFrame {
public:
    // The frame holds its browser by reference and the browser's frames map holds the frame, a
    // cycle that ends when the frame is taken out of the map in on_frame_gone or on_page_gone.
    PageFrame(CefRefPtr<PageBrowser> browser, WebKitWebPage *page, guint64 id) : browser_(browser), page_(page), id_(id) {}
    bool IsMain() override { return false; }
    uint64_t GetFrameIdentifier() override { return id_; }
    CefString GetURL() override { return url; }
    void LoadURL(const CefString &) override {}
    void ExecuteJavaScript(const CefString &code, const CefString &, int) override {
        if (!context) return;
        CefRefPtr<CefV8Value> r;
        std::string exception;
        context->Eval(code, r, exception);
    }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        if (!page_ || target != PID_BROWSER || !message || !browser_) return;
        // Subframe messages go through the browser's outbox, so they keep their order relative to
        // the main frame's and share its flush. The frame's id and address travel inside the
        // parameters.
        browser_->queue(message->GetName().ToString(), cefmessage_to_variant_for_frame(*message, id_, url));
    }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
    CefRefPtr<CefV8Context> GetV8Context() override { return page_ ? context : nullptr; }
    void gone() { page_ = nullptr; }
    std::string url;
    CefRefPtr<CefV8Context> context;

private:
    CefRefPtr<PageBrowser> browser_;
    WebKitWebPage *page_;
    guint64 id_;
    IMPLEMENT_REFCOUNTING(PageFrame);
};

// Process-wide state shared by the signal callbacks. Pages are keyed by WebKit's page id, because
// the weak callbacks run when the page object itself can no longer be used.
struct Renderer {
    CefRefPtr<CefApp> app;
    CefRefPtr<CefRenderProcessHandler> handler;
    std::map<guint64, CefRefPtr<PageBrowser>> pages;
};

// Made on first use and never deleted, so no handler or browser is released by static destructors
// at process exit.
Renderer &renderer() {
    static Renderer *r = new Renderer;
    return *r;
}

// Finds the browser by page id, then the target frame by the id carried in the parameters; id 0
// means the main frame. The answer is false when the page, the handler or the named frame is
// missing, otherwise what the handler returns.
bool receive(guint64 page_id, const char *name, GVariant *params) {
    Renderer &r = renderer();
    auto it = r.pages.find(page_id);
    if (it == r.pages.end() || !r.handler) return false;
    // A reference of its own keeps the browser alive if the handler's work removes the page from
    // the map.
    CefRefPtr<PageBrowser> b = it->second;
    CefRefPtr<CefProcessMessage> m = cefmessage_from_variant(name, params);
    CefRefPtr<CefFrame> frame = b.get();
    if (guint64 id = cefmessage_variant_frame(params, nullptr)) {
        auto f = b->frames.find(id);
        if (f == b->frames.end()) return false;  // the frame is gone
        frame = f->second;
    }
    return r.handler->OnProcessMessageReceived(b, frame, PID_BROWSER, m);
}

gboolean on_page_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer) {
    const guint64 id = webkit_web_page_get_id(page);
    const char *name = webkit_user_message_get_name(message);
    GVariant *params = webkit_user_message_get_parameters(message);
    // A batch is unpacked into single messages, delivered one after another. Their separate
    // results are dropped and the batch as a whole counts as handled, even if one of its messages
    // named a frame that has gone.
    if (name && std::strcmp(name, kCefBatchName) == 0) {
        cefbatch_each(params, [&](const char *one, GVariant *p) { receive(id, one, p); });
        return TRUE;
    }
    return receive(id, name, params) ? TRUE : FALSE;
}

void on_page_gone(gpointer data, GObject *) {
    Renderer &r = renderer();
    auto id = guint64(reinterpret_cast<uintptr_t>(data));
    auto it = r.pages.find(id);
    if (it == r.pages.end()) return;
    CefRefPtr<PageBrowser> b = it->second;
    // Erased before the handler is called, so a lookup of this page id from inside the callbacks
    // already fails.
    r.pages.erase(it);
    // The loop walks a copy and the browser's map is emptied first, so callbacks cannot disturb
    // the iteration and the frames' references to the browser can end.
    auto frames = b->frames;
    b->frames.clear();
    for (auto &f : frames) {
        auto *pf = static_cast<PageFrame *>(f.second.get());
        if (r.handler && pf->context) r.handler->OnContextReleased(b, f.second, pf->context);
        pf->context = nullptr;
        pf->gone();
    }
    // Subframe contexts are released before the main one, and OnBrowserDestroyed comes after all
    // of them.
    if (r.handler) {
        if (b->context) r.handler->OnContextReleased(b, b, b->context);
        r.handler->OnBrowserDestroyed(b);
    }
    b->context = nullptr;
    // Also discards what the handler queued during the callbacks above, since there is no view
    // left to send it to.
    b->gone();
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
    Renderer &r = renderer();
    CefRefPtr<PageBrowser> b(new PageBrowser(page));
    guint64 id = webkit_web_page_get_id(page);
    r.pages[id] = b;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    // A weak reference does not keep the page alive. The id is packed into the data pointer
    // because on_page_gone cannot ask the dying page for it.
    g_object_weak_ref(G_OBJECT(page), on_page_gone, reinterpret_cast<gpointer>(uintptr_t(id)));
    if (r.handler) r.handler->OnBrowserCreated(b);
}

// Two ids do not fit the single data pointer of a weak callback, so they travel in a heap object
// that on_frame_gone deletes.
struct FrameKey {
    guint64 page, frame;
};

// A frame below the main one went away: its context with it.
void on_frame_gone(gpointer data, GObject *) {
    auto *key = static_cast<FrameKey *>(data);
    Renderer &r = renderer();
    auto it = r.pages.find(key->page);
    // If the page went first, its entry is missing here and on_page_gone has already released the
    // frame's context; just the key remains to be freed.
    if (it != r.pages.end()) {
        CefRefPtr<PageBrowser> b = it->second;
        auto f = b->frames.find(key->frame);
        if (f != b->frames.end()) {
            // Erasing drops the map's reference, so this one keeps the frame alive through the
            // release callback.
            CefRefPtr<CefFrame> frame = f->second;
            b->frames.erase(f);
            auto *pf = static_cast<PageFrame *>(frame.get());
            if (r.handler && pf->context) r.handler->OnContextReleased(b, frame, pf->context);
            pf->context = nullptr;
            pf->gone();
        }
    }
    delete key;
}

// Runs for each new window object of a subframe. The PageFrame is made the first time and reused
// afterwards, so a frame that navigates keeps its identity and gets its weak reference once.
void subframe_context(CefRefPtr<PageBrowser> b, WebKitWebPage *page, WebKitFrame *frame, JSCContext *js) {
    Renderer &r = renderer();
    const guint64 id = webkit_frame_get_id(frame);
    CefRefPtr<CefFrame> f;
    auto it = b->frames.find(id);
    if (it == b->frames.end()) {
        f = new PageFrame(b, page, id);
        b->frames[id] = f;
        g_object_weak_ref(G_OBJECT(frame), on_frame_gone, new FrameKey{webkit_web_page_get_id(page), id});
    } else {
        f = it->second;
    }
    auto *pf = static_cast<PageFrame *>(f.get());
    CefRefPtr<CefV8Context> context = CefV8Context::Wrap(js, b, f);
    const char *uri = webkit_frame_get_uri(frame);
    // Stored before the old context is released, so GetURL already answers this address during
    // OnContextReleased.
    pf->url = uri ? uri : "";
    if (r.handler && pf->context) r.handler->OnContextReleased(b, f, pf->context);
    pf->context = context;
    if (r.handler) r.handler->OnContextCreated(b, f, context);
}

// Entry point for new script contexts. A page missing from the map is ignored; subframes branch
// off, and the main frame's context is stored on the browser itself.
void on_window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer) {
    Renderer &r = renderer();
    auto it = r.pages.find(webkit_web_page_get_id(page));
    if (it == r.pages.end()) return;
    CefRefPtr<PageBrowser> b = it->second;
    JSCContext *js = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!js) return;
    if (!webkit_frame_is_main_frame(frame)) {
        // Every frame's context gets the page channels, each its own.
        subframe_context(b, page, frame, js);
        g_object_unref(js);
        return;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::Wrap(js, b, b);
    // The wrapper took its own reference, so the one returned by WebKit is dropped here.
    g_object_unref(js);
    // The old context is reported released while it is still the current one; the new one is
    // stored before OnContextCreated, so GetV8Context answers it there. A reload therefore gives
    // released(old), then created(new).
    if (r.handler && b->context) r.handler->OnContextReleased(b, b, b->context);
    b->context = context;
    if (r.handler) r.handler->OnContextCreated(b, b, context);
}

}  // namespace

void cef_renderer_start(void *extension, GVariant *user_data, CefRefPtr<CefApp> app) {
    Renderer &r = renderer();
    r.app = app;
    // Without an application no signal is connected, and pages in this process get no browsers.
    if (!app) return;
    // The command line the runtime gave the child (OnBeforeChildProcessLaunch).
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // Anything but an array of strings is ignored, leaving the command line without extra
    // switches. The "&s" format borrows each string from the variant, so nothing is freed in the
    // loop.
    if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, user_data);
        const char *s = nullptr;
        while (g_variant_iter_next(&iter, "&s", &s)) line->AppendSwitch(s);
    }
    app->OnBeforeCommandLineProcessing("renderer", line);
    r.handler = app->GetRenderProcessHandler();
    // Called before the signals are connected, so the handler is initialised before it hears of a
    // page or context.
    if (r.handler) r.handler->OnWebKitInitialized();
    g_signal_connect(WEBKIT_WEB_EXTENSION(extension), "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
