// The web engine in the runtime's process, over WebKitGTK: start-up with the
// recorded settings and command line, one context for every page, the
// schemes, off-screen browsers, process messages, and the pump. GTK runs on
// the main thread, and its main context is iterated only inside
// cef_do_message_loop_work; a watcher thread waits on that context's
// descriptors and asks for a pass through OnScheduleMessagePumpWork.
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "os/webengine/cef_app.h"
#include "os/webengine/cef_wire.h"
#include "os/accel.h"
#include "os/webengine/oswindow.h"

namespace {

class SchemeRegistrar : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString &scheme_name, int) override {
        schemes.push_back(scheme_name.ToString());
        return true;
    }
    std::vector<std::string> schemes;
};

class BrowserImpl;

// Waits on the main context's descriptors (and its time-out) for the main
// thread and asks the application for a pump pass when one is ready.
class Watcher {
public:
    void start(CefRefPtr<CefBrowserProcessHandler> handler) {
        handler_ = handler;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        poke();
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) close(wake_);
        wake_ = -1;
        handler_ = nullptr;
    }
    // The set to wait on after a pass (timeout -1: none). When the watcher
    // still waits on the same descriptors for a deadline no later, nothing is
    // handed: an idle pass costs no system call here.
    void hand(const GPollFD *fds, size_t n, int timeout) {
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = timeout < 0 ? std::chrono::steady_clock::time_point::max()
                                          : now + std::chrono::milliseconds(timeout);
        std::lock_guard<std::mutex> lock(mutex_);
        bool same = !fired_ && fds_.size() == n && deadline >= deadline_;
        for (size_t i = 0; same && i < n; ++i) same = fds_[i].fd == fds[i].fd && fds_[i].events == short(fds[i].events);
        if (same) return;
        fds_.resize(n);
        for (size_t i = 0; i < n; ++i) fds_[i] = pollfd{fds[i].fd, short(fds[i].events), 0};
        timeout_ = timeout;
        deadline_ = deadline;
        fired_ = false;
        ++generation_;
        poke();
        cv_.notify_all();
    }

private:
    void poke() {
        if (wake_ >= 0) {
            uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
        }
    }
    void run() {
        uint64_t seen = 0;
        for (;;) {
            std::vector<pollfd> fds;
            int timeout = -1;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                fds = fds_;
                timeout = timeout_;
            }
            fds.push_back(pollfd{wake_, POLLIN, 0});
            int n = poll(fds.data(), nfds_t(fds.size()), timeout);
            if (fds.back().revents & POLLIN) {
                uint64_t v;
                while (read(wake_, &v, sizeof v) > 0) {
                }
            }
            bool ready = n == 0;  // the context's time-out came
            for (size_t i = 0; i + 1 < fds.size(); ++i)
                if (fds[i].revents & ~POLLNVAL) ready = true;
            if (ready) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    fired_ = true;  // the next pass hands a set again
                }
                if (handler_) handler_->OnScheduleMessagePumpWork(0);
            }
            // Waits for the set of the next pass (a ready descriptor stays
            // ready until the main thread reads it).
        }
    }
    CefRefPtr<CefBrowserProcessHandler> handler_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<pollfd> fds_;
    int timeout_ = -1;
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    bool fired_ = true;
    bool stop_ = false;
    int wake_ = -1;
};

struct Engine {
    bool initialized = false;
    bool ended = false;  // shut down: never started again in this process
    std::thread::id main_thread;
    CefSettings settings;
    CefRefPtr<CefApp> app;
    CefRefPtr<CefCommandLine> command_line;
    std::vector<std::string> custom_schemes;
    std::vector<std::string> factory_schemes;
    std::map<std::string, CefRefPtr<CefSchemeHandlerFactory>> factories;
    std::string proxy;
    bool media_stream = false;
    int shutdown_calls = 0;
    int initialize_calls = 0;
    std::atomic<int64_t> passes{0};
    WebKitWebsiteDataManager *data = nullptr;
    WebKitWebContext *context = nullptr;
    // Pages without channels: made on first use, no page half, no schemes.
    WebKitWebsiteDataManager *plain_data = nullptr;
    WebKitWebContext *plain_context = nullptr;
    std::string extension_folder;
    std::vector<CefRefPtr<BrowserImpl>> browsers;
    Watcher watcher;
    std::vector<GPollFD> fds;
    std::vector<pollfd> polled;
    std::mutex tasks_lock;
    std::vector<CefRefPtr<CefTask>> tasks;
};

Engine &engine() {
    static Engine *e = new Engine;  // lives to the end of the process
    return *e;
}

// Two addresses name the same page: equal once their escapes are undone
// (the engine may write an address the runtime gave it escaped).
bool same_uri(const std::string &a, const char *b) {
    if (a == b) return true;
    char *x = g_uri_unescape_string(a.c_str(), nullptr), *y = g_uri_unescape_string(b, nullptr);
    const bool same = x && y && std::strcmp(x, y) == 0;
    g_free(x);
    g_free(y);
    return same;
}

std::string exe_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    return path.substr(0, path.rfind('/'));
}

// ---- browsers ------------------------------------------------------------------------------------

// Servers of this machine (the program's own local servers) are reached
// directly, never through the proxy.
const gchar *const kLoopbackHosts[] = {"localhost", "127.0.0.1", "::1", nullptr};

// The context of pages without channels: WebKit loads no page half into its
// processes (no extension folder), no runtime scheme is registered in it, and
// it keeps nothing on disk. It uses the same proxy and sandbox as the main one.
WebKitWebContext *plain_context() {
    Engine &e = engine();
    if (e.plain_context || !e.initialized) return e.plain_context;
    e.plain_data = webkit_website_data_manager_new_ephemeral();
    if (!e.proxy.empty()) {
        WebKitNetworkProxySettings *proxy = webkit_network_proxy_settings_new(e.proxy.c_str(), kLoopbackHosts);
        webkit_website_data_manager_set_network_proxy_settings(e.plain_data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    e.plain_context = webkit_web_context_new_with_website_data_manager(e.plain_data);
    webkit_web_context_set_sandbox_enabled(e.plain_context, e.settings.no_sandbox ? FALSE : TRUE);
    return e.plain_context;
}


class BrowserImpl;
// Asks for a pump pass, at whose end the browsers' queued messages leave.
void request_flush();
// A frame below a browser's main one, as a message from it names it (its
// address is the one its page's process reports); answers go back to it.
class SubFrame : public CefFrame {
public:
    SubFrame(CefRefPtr<BrowserImpl> browser, uint64_t id, std::string url);
    ~SubFrame() override;
    bool IsMain() override { return false; }
    uint64_t GetFrameIdentifier() override { return id_; }
    CefString GetURL() override { return url_; }
    void LoadURL(const CefString &) override {}
    void ExecuteJavaScript(const CefString &, const CefString &, int) override {}
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
    CefRefPtr<CefBrowser> GetBrowser() override;

private:
    CefRefPtr<BrowserImpl> browser_;
    uint64_t id_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(SubFrame);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost, public CefFrame {
public:
    BrowserImpl(CefRefPtr<CefClient> client, const CefWindowInfo &info, const CefBrowserSettings &settings)
        : client_(client) {
        Engine &e = engine();
        channels_ = settings.page_channels != 0;
        WebKitWebContext *context = channels_ ? e.context : plain_context();
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        g_object_ref_sink(view_);
        WebKitSettings *s = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_media_stream(s, e.media_stream);
        webkit_settings_set_allow_file_access_from_file_urls(s, settings.file_access_from_file_urls == 1);
        // A page restored from memory keeps the access its document was made
        // with, whatever the navigation back to it may have: every page shown
        // again is made again, and its navigation decides its access.
        webkit_settings_set_enable_page_cache(s, FALSE);
        // A page's request for a new window always reaches the client (which
        // loads it in this view; no window is ever made).
        webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
        // A windowed browser is a GtkPlug inside its parent X window (XEmbed);
        // a windowless one (or one without a parent) lives in an off-screen window.
        windowed_ = !info.windowless_rendering_enabled && info.parent_window;
        if (windowed_) {
            window_ = gtk_plug_new(::Window(info.parent_window));
            g_object_ref_sink(window_);
            gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
            gtk_window_resize(GTK_WINDOW(window_), std::max(1, info.width), std::max(1, info.height));
            gtk_widget_show_all(window_);
            xid_ = gtk_plug_get_id(GTK_PLUG(window_));
            kiv::os::oswindow_adopt(xid_, info.style, info.parent_window, info.x, info.y, info.width, info.height);
            kiv::os::oswindow_setpos(xid_, info.x, info.y, info.width, info.height,
                                kiv::os::OSWP_NOZORDER | kiv::os::OSWP_NOACTIVATE |
                                    ((info.style & kiv::os::OSWS_VISIBLE) ? kiv::os::OSWP_SHOWWINDOW : 0));
        } else {
            window_ = gtk_offscreen_window_new();
            g_object_ref_sink(window_);
            gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
            gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, info.width), std::max(1, info.height));
            gtk_widget_show_all(window_);
        }
        g_signal_connect(view_, "user-message-received", G_CALLBACK(&BrowserImpl::on_message), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&BrowserImpl::on_load_changed), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(&BrowserImpl::on_load_failed), this);
        g_signal_connect(view_, "notify::uri", G_CALLBACK(&BrowserImpl::on_uri), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(&BrowserImpl::on_title), this);
        g_signal_connect(view_, "create", G_CALLBACK(&BrowserImpl::on_create), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(&BrowserImpl::on_script_dialog), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&BrowserImpl::on_terminated), this);
        g_signal_connect(view_, "focus-in-event", G_CALLBACK(&BrowserImpl::on_focus_in), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&BrowserImpl::on_decide_policy), this);
        if (windowed_) g_signal_connect(view_, "key-press-event", G_CALLBACK(&BrowserImpl::on_key_press), this);
        render_ = client_ && !windowed_ ? client_->GetRenderHandler() : nullptr;
        if (render_) {
            g_signal_connect(window_, "damage-event", G_CALLBACK(&BrowserImpl::on_damage), this);
            g_signal_connect(view_, "show-option-menu", G_CALLBACK(&BrowserImpl::on_option_menu), this);
        }
    }

    // Size and scale from the render handler: the page is drawn at the view
    // size times the device scale, at that page zoom.
    void applyGeometry() {
        if (!render_ || !view_) return;
        CefRect r;
        render_->GetViewRect(this, r);
        CefScreenInfo info;
        double scale = render_->GetScreenInfo(this, info) ? std::max(1.0, double(info.device_scale_factor)) : 1.0;
        int w = std::max(1, int(std::lround(r.width * scale))), h = std::max(1, int(std::lround(r.height * scale)));
        gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        webkit_web_view_set_zoom_level(view_, scale);
        scale_ = scale;
    }
    ~BrowserImpl() override {
        close();
        if (image_) cairo_surface_destroy(image_);
    }

    // CefBrowser
    // WebKit's page id, kept after the view is gone (the close handlers compare it).
    int GetIdentifier() override {
        if (view_ && !id_) id_ = int(webkit_web_view_get_page_id(view_));
        return id_;
    }
    CefRefPtr<CefFrame> GetMainFrame() override { return this; }
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    CefRefPtr<CefClient> GetClient() override { return client_; }
    void CloseBrowser(bool) override {
        CefRefPtr<BrowserImpl> keep(this);
        CefRefPtr<CefLifeSpanHandler> life = client_ ? client_->GetLifeSpanHandler() : nullptr;
        if (!view_) return;
        GetIdentifier();
        if (life) life->DoClose(keep);
        close();
        auto &list = engine().browsers;
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
        if (life) life->OnBeforeClose(keep);
        client_ = nullptr;  // the client holds this browser: the cycle ends here
    }
    void terminatePageProcess() {
        if (view_) webkit_web_view_terminate_web_process(view_);
    }
    bool IsWindowRenderingDisabled() override { return !windowed_; }
    unsigned long GetWindowHandle() override { return windowed_ ? xid_ : 0; }
    bool IsLoading() override { return view_ && webkit_web_view_is_loading(view_); }
    void WasResized() override { applyGeometry(); }
    void *GetNativeView() override { return view_; }
    // CefFrame
    bool IsMain() override { return true; }
    CefString GetURL() override {
        const char *uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri ? uri : "";
    }
    void LoadURL(const CefString &url) override {
        if (!view_) return;
        runtime_uri_ = url.ToString();
        webkit_web_view_load_uri(view_, url.c_str());
    }
    void LoadURLAsPage(const CefString &url) override {
        if (!view_) return;
        runtime_uri_.clear();
        webkit_web_view_load_uri(view_, url.c_str());
    }
    void ExecuteJavaScript(const CefString &code, const CefString &script_url, int) override {
        if (view_)
            webkit_web_view_evaluate_javascript(view_, code.c_str(), gssize(code.length()), nullptr,
                                                script_url.empty() ? nullptr : script_url.c_str(), nullptr,
                                                nullptr, nullptr);
    }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        sendToPage(target, message, 0, std::string());
    }
    // A message to the page's process, for the main frame (0) or the frame below it of that identifier.
    void sendToPage(CefProcessId target, CefRefPtr<CefProcessMessage> message, uint64_t frame, const std::string &url) {
        if (!view_ || !channels_ || target != PID_RENDERER || !message) return;
        GVariant *params = frame ? cefmessage_to_variant_for_frame(*message, frame, url) : cefmessage_to_variant(*message);
        // Sent together at the end of the pump pass (one crossing for many answers).
        const bool first = outbox_.items.empty();
        outbox_.add(message->GetName().ToString(), params);
        if (first) request_flush();
    }
    // Sends what the pass queued for the page.
    void flush() {
        std::string name;
        GVariant *params = nullptr;
        if (!view_ || !outbox_.take(&name, &params)) return;
        WebKitUserMessage *m = webkit_user_message_new(name.c_str(), params);
        g_variant_unref(params);
        webkit_web_view_send_message_to_page(view_, m, nullptr, nullptr, nullptr);
    }

    void close() {
        // A dialog still up ends while its page is there.
        if (dialog_) {
            CefRefPtr<DialogCallback> d = dialog_;
            dialog_ = nullptr;
            d->finish();
        }
        outbox_.clear();
        render_ = nullptr;
        if (xid_) {
            kiv::os::oswindow_destroy(xid_);  // the layer forgets it; GTK destroys it below
            xid_ = 0;
        }
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(window_);
            g_object_unref(window_);
            window_ = nullptr;
        }
        if (view_) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_object_unref(view_);
            view_ = nullptr;
        }
    }

private:
    static gboolean on_message(WebKitWebView *, WebKitUserMessage *message, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        if (!self->client_ || !self->channels_) return FALSE;
        CefRefPtr<BrowserImpl> keep(self);
        const char *name = webkit_user_message_get_name(message);
        GVariant *params = webkit_user_message_get_parameters(message);
        if (name && std::strcmp(name, kCefBatchName) == 0) {
            cefbatch_each(params, [&](const char *one, GVariant *p) { self->receive(one, p); });
            return TRUE;
        }
        return self->receive(name, params) ? TRUE : FALSE;
    }
    bool receive(const char *name, GVariant *params) {
        if (!client_ || !channels_) return false;
        CefRefPtr<BrowserImpl> keep(this);
        CefRefPtr<CefProcessMessage> m = cefmessage_from_variant(name, params);
        std::string url;
        CefRefPtr<CefFrame> frame = keep.get();
        if (uint64_t id = cefmessage_variant_frame(params, &url)) frame = new SubFrame(keep, id, url);
        CefRefPtr<CefClient> client = client_;
        return client->OnProcessMessageReceived(keep, frame, PID_RENDERER, m);
    }

    // A windowed page's key press goes to the client's keyboard handler
    // first (as a key message with its virtual key and the modifier state),
    // which may keep it from the page.
    static gboolean on_key_press(GtkWidget *, GdkEventKey *key, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        CefRefPtr<CefKeyboardHandler> handler = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
        if (!handler) return FALSE;
        kiv::os::oswindow_setkeystate(0x10, key->state & GDK_SHIFT_MASK);
        kiv::os::oswindow_setkeystate(0x11, key->state & GDK_CONTROL_MASK);
        kiv::os::oswindow_setkeystate(0x12, key->state & GDK_MOD1_MASK);
        CefKeyEvent event;
        event.type = KEYEVENT_RAWKEYDOWN;
        event.native_key_code = key->hardware_keycode;
        gunichar u = gdk_keyval_to_unicode(gdk_keyval_to_lower(key->keyval));
        event.character = event.unmodified_character = char16_t(u);
        CefNativeKeyMessage native;
        native.msg = kiv::os::OSWM_KEYDOWN;
        uint16_t vkey = 0;
        uint8_t shift = 0;
        if (u && kiv::os::accel_vkey_for_char(u, &vkey, &shift)) native.wparam = vkey;
        else if (key->keyval >= GDK_KEY_F1 && key->keyval <= GDK_KEY_F24) native.wparam = 0x70 + (key->keyval - GDK_KEY_F1);
        else if (key->keyval == GDK_KEY_Delete) native.wparam = 0x2E;
        bool shortcut = false;
        CefRefPtr<BrowserImpl> keep(self);
        return handler->OnPreKeyEvent(keep, event, native.wparam ? &native : nullptr, &shortcut) ? TRUE : FALSE;
    }

    // ---- input, as GDK events to the page's widget ----

    // The keypad's keysym for a key of the main block or the arrow block.
    static guint keypad_keyval(guint keyval, bool numlock) {
        if (numlock && keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return GDK_KEY_KP_0 + (keyval - GDK_KEY_0);
        switch (keyval) {
        case GDK_KEY_plus: return GDK_KEY_KP_Add;
        case GDK_KEY_minus: return GDK_KEY_KP_Subtract;
        case GDK_KEY_asterisk: return GDK_KEY_KP_Multiply;
        case GDK_KEY_slash: return GDK_KEY_KP_Divide;
        case GDK_KEY_period: return numlock ? GDK_KEY_KP_Decimal : GDK_KEY_KP_Delete;
        case GDK_KEY_Return: return GDK_KEY_KP_Enter;
        case GDK_KEY_Home: return GDK_KEY_KP_Home;
        case GDK_KEY_End: return GDK_KEY_KP_End;
        case GDK_KEY_Page_Up: return GDK_KEY_KP_Page_Up;
        case GDK_KEY_Page_Down: return GDK_KEY_KP_Page_Down;
        case GDK_KEY_Left: return GDK_KEY_KP_Left;
        case GDK_KEY_Right: return GDK_KEY_KP_Right;
        case GDK_KEY_Up: return GDK_KEY_KP_Up;
        case GDK_KEY_Down: return GDK_KEY_KP_Down;
        case GDK_KEY_Insert: return GDK_KEY_KP_Insert;
        case GDK_KEY_Delete: return GDK_KEY_KP_Delete;
        default: return keyval;
        }
    }

    static guint gdk_state(uint32_t m) {
        guint s = 0;
        if (m & EVENTFLAG_NUM_LOCK_ON) s |= GDK_MOD2_MASK;
        if (m & EVENTFLAG_SHIFT_DOWN) s |= GDK_SHIFT_MASK;
        if (m & EVENTFLAG_CONTROL_DOWN) s |= GDK_CONTROL_MASK;
        if (m & EVENTFLAG_ALT_DOWN) s |= GDK_MOD1_MASK;
        if (m & EVENTFLAG_COMMAND_DOWN) s |= GDK_SUPER_MASK;
        if (m & EVENTFLAG_CAPS_LOCK_ON) s |= GDK_LOCK_MASK;
        if (m & EVENTFLAG_LEFT_MOUSE_BUTTON) s |= GDK_BUTTON1_MASK;
        if (m & EVENTFLAG_MIDDLE_MOUSE_BUTTON) s |= GDK_BUTTON2_MASK;
        if (m & EVENTFLAG_RIGHT_MOUSE_BUTTON) s |= GDK_BUTTON3_MASK;
        return s;
    }
    static GdkDevice *device(bool keyboard) {
        GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
        return seat ? (keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat)) : nullptr;
    }
    static guint32 now() { return guint32(g_get_monotonic_time() / 1000); }
    GdkEvent *event(GdkEventType type, bool keyboard) {
        GdkWindow *w = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
        if (!w) return nullptr;
        GdkEvent *e = gdk_event_new(type);
        e->any.window = GDK_WINDOW(g_object_ref(w));
        e->any.send_event = TRUE;
        if (GdkDevice *d = device(keyboard)) gdk_event_set_device(e, d);
        return e;
    }
    // The page's window is off-screen, not an X window: a request that
    // GTK makes of it on the X server fails, and must not end the process.
    void dispatch(GdkEvent *e) {
        if (!e) return;
        GdkDisplay *display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        gtk_widget_event(GTK_WIDGET(view_), e);
        gdk_event_free(e);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    void SendMouseClickEvent(const CefMouseEvent &m, cef_mouse_button_type_t type, bool up, int clicks) override {
        static const char *names[] = {"left", "middle", "right"};
        cef_input_record().events.push_back(std::string("click ") + names[type] + (up ? " up " : " down ") +
                                            std::to_string(clicks));
        GdkEvent *e = event(up ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS, false);
        if (!e) return;
        e->button.x = m.x * scale_;
        e->button.y = m.y * scale_;
        e->button.state = gdk_state(m.modifiers);
        e->button.button = type == MBT_LEFT ? 1 : type == MBT_MIDDLE ? 2 : 3;
        e->button.time = now();
        dispatch(e);
    }

    void SendMouseMoveEvent(const CefMouseEvent &m, bool leave) override {
        cef_input_record().events.push_back(std::string(leave ? "leave " : "move ") + std::to_string(m.x) + " " +
                                            std::to_string(m.y));
        GdkEvent *e = event(leave ? GDK_LEAVE_NOTIFY : GDK_MOTION_NOTIFY, false);
        if (!e) return;
        if (leave) {
            e->crossing.x = m.x * scale_;
            e->crossing.y = m.y * scale_;
            e->crossing.time = now();
            e->crossing.state = gdk_state(m.modifiers);
        } else {
            e->motion.x = m.x * scale_;
            e->motion.y = m.y * scale_;
            e->motion.time = now();
            e->motion.state = gdk_state(m.modifiers);
        }
        dispatch(e);
    }

    // The engine's wheel deltas count 120 a notch, positive up and left;
    // GDK's smooth deltas count notches, positive down and right.
    void SendMouseWheelEvent(const CefMouseEvent &m, int dx, int dy) override {
        cef_input_record().events.push_back("wheel " + std::to_string(dx) + " " + std::to_string(dy));
        GdkEvent *e = event(GDK_SCROLL, false);
        if (!e) return;
        e->scroll.x = m.x * scale_;
        e->scroll.y = m.y * scale_;
        e->scroll.state = gdk_state(m.modifiers);
        e->scroll.direction = GDK_SCROLL_SMOOTH;
        e->scroll.delta_x = -dx / 120.0;
        e->scroll.delta_y = -dy / 120.0;
        e->scroll.time = now();
        dispatch(e);
    }

    void SendKeyEvent(const CefKeyEvent &k) override {
        static const char *names[] = {"rawkeydown", "keydown", "keyup", "char"};
        cef_input_record().events.push_back(std::string("key ") + names[k.type] + " " + std::to_string(k.native_key_code) +
                                            " " + std::to_string(int(k.character)) + " " +
                                            std::to_string(int(k.unmodified_character)));
        cef_input_record().key_modifiers.push_back(k.modifiers);
        // One GDK key press gives the page its key-down and its text; the
        // character event that follows a key-down adds nothing.
        if (k.type == KEYEVENT_CHAR) return;
        char16_t c = k.character ? k.character : k.unmodified_character;
        guint keyval = c ? gdk_unicode_to_keyval(c) : 0;
        // The shift, control and alt keys themselves, on the side the flags name.
        const bool right = (k.modifiers & EVENTFLAG_IS_RIGHT) != 0;
        if (!c && k.windows_key_code == 0x10) keyval = right ? GDK_KEY_Shift_R : GDK_KEY_Shift_L;
        if (!c && k.windows_key_code == 0x11) keyval = right ? GDK_KEY_Control_R : GDK_KEY_Control_L;
        if (!c && k.windows_key_code == 0x12) keyval = right ? GDK_KEY_Alt_R : GDK_KEY_Alt_L;
        // A key of the numeric pad reaches the page as that key.
        if (k.modifiers & EVENTFLAG_IS_KEY_PAD) keyval = keypad_keyval(keyval, (k.modifiers & EVENTFLAG_NUM_LOCK_ON) != 0);
        if (!keyval) return;
        GdkEvent *e = event(k.type == KEYEVENT_KEYUP ? GDK_KEY_RELEASE : GDK_KEY_PRESS, true);
        if (!e) return;
        e->key.keyval = keyval;
        e->key.state = gdk_state(k.modifiers);
        e->key.time = now();
        GdkKeymapKey *keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
            n > 0) {
            e->key.hardware_keycode = guint16(keys[0].keycode);
            e->key.group = guint8(keys[0].group);
        }
        g_free(keys);
        gunichar u = gdk_keyval_to_unicode(keyval);
        char text[8] = {0};
        if (u) g_unichar_to_utf8(u, text);
        e->key.string = g_strdup(text);
        e->key.length = gint(strlen(text));
        dispatch(e);
    }

    void SendFocusEvent(bool set_focus) override {
        cef_input_record().events.push_back(set_focus ? "focus in" : "focus out");
        if (!view_) return;
        if (set_focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
        GdkWindow *w = gtk_widget_get_window(window_);
        if (!w) return;
        GdkEvent *e = gdk_event_new(GDK_FOCUS_CHANGE);
        e->focus_change.window = GDK_WINDOW(g_object_ref(w));
        e->focus_change.send_event = TRUE;
        e->focus_change.in = set_focus;
        if (GdkDevice *d = device(true)) gdk_event_set_device(e, d);
        GdkDisplay *display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        gtk_widget_send_focus_change(window_, e);
        gdk_event_free(e);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    void Find(int, const CefString &text, bool forward, bool match_case, bool find_next) override {
        if (!view_) return;
        WebKitFindController *f = webkit_web_view_get_find_controller(view_);
        guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
        if (!match_case) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
        if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
        const char *current = webkit_find_controller_get_search_text(f);
        if (find_next && current && text.ToString() == current)
            forward ? webkit_find_controller_search_next(f) : webkit_find_controller_search_previous(f);
        else
            webkit_find_controller_search(f, text.c_str(), options, G_MAXUINT);
    }
    void StopFinding(bool) override {
        if (view_) webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
    }
    bool CanGoBack() override { return view_ && webkit_web_view_can_go_back(view_); }
    bool CanGoForward() override { return view_ && webkit_web_view_can_go_forward(view_); }
    // The runtime's way through the history: a page shown again may have
    // the access it was given when the runtime first loaded it, no more (a
    // page that a page opened stays what it was when it was opened).
    void GoBack() override {
        if (!view_) return;
        runtime_uri_ = granted_uri(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_)));
        webkit_web_view_go_back(view_);
    }
    void GoForward() override {
        if (!view_) return;
        runtime_uri_ = granted_uri(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(view_)));
        webkit_web_view_go_forward(view_);
    }
    void Reload() override {
        if (!view_) return;
        runtime_uri_ = granted_uri(webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_)));
        webkit_web_view_reload(view_);
    }
    // The address of a history entry whose page was shown with file access, or "".
    static std::string granted_uri(WebKitBackForwardListItem *item) {
        if (!item || !g_object_get_data(G_OBJECT(item), kGrantedKey)) return std::string();
        const char *uri = webkit_back_forward_list_item_get_uri(item);
        return uri ? uri : "";
    }
    // The main page has changed: a page that is not a local file has no
    // file access to hand on to the pages it opens, and the history entry
    // of the page is marked with the access it was shown with.
    void commitAccess() {
        WebKitSettings *s = webkit_web_view_get_settings(view_);
        const char *uri = webkit_web_view_get_uri(view_);
        if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
        WebKitBackForwardListItem *item =
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
        if (!item) return;
        const bool access = webkit_settings_get_allow_file_access_from_file_urls(s) != FALSE;
        g_object_set_data(G_OBJECT(item), kGrantedKey, access ? GINT_TO_POINTER(1) : nullptr);
    }
    static constexpr const char *kGrantedKey = "kiv-file-access";
    void editing(const char *command) {
        if (view_) webkit_web_view_execute_editing_command(view_, command);
    }
    void Cut() override { editing(WEBKIT_EDITING_COMMAND_CUT); }
    void Copy() override { editing(WEBKIT_EDITING_COMMAND_COPY); }
    void Paste() override { editing(WEBKIT_EDITING_COMMAND_PASTE); }
    void Delete() override { editing("Delete"); }
    void Undo() override { editing(WEBKIT_EDITING_COMMAND_UNDO); }
    void Redo() override { editing(WEBKIT_EDITING_COMMAND_REDO); }
    void SelectAll() override { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }

    // ---- the client's handlers, from WebKit's signals ----

    template <class H>
    static CefRefPtr<H> handler(gpointer data, CefRefPtr<H> (CefClient::*get)()) {
        auto *self = static_cast<BrowserImpl *>(data);
        return self->client_ && self->view_ ? (self->client_.get()->*get)() : nullptr;
    }

    void loadingState(bool loading) {
        if (auto h = client_ ? client_->GetLoadHandler() : nullptr)
            h->OnLoadingStateChange(this, loading, webkit_web_view_can_go_back(view_), webkit_web_view_can_go_forward(view_));
    }

    struct End {
        CefRefPtr<BrowserImpl> browser;
        int status;
    };

    static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        CefRefPtr<BrowserImpl> keep(self);
        if (event == WEBKIT_LOAD_COMMITTED && self->view_) self->commitAccess();
        auto h = handler(data, &CefClient::GetLoadHandler);
        if (!h) return;
        if (event == WEBKIT_LOAD_STARTED) {
            self->loadingState(true);
            h->OnLoadStart(keep, keep);
            self->started_ = true;
            // The new address, told after the start of its load.
            if (!self->pending_uri_.empty()) {
                std::string uri;
                uri.swap(self->pending_uri_);
                if (auto d = self->client_ ? self->client_->GetDisplayHandler() : nullptr) d->OnAddressChange(keep, keep, uri);
            }
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->started_ = false;
            int status = 0;
            if (WebKitWebResource *main = webkit_web_view_get_main_resource(view))
                if (WebKitURIResponse *response = webkit_web_resource_get_response(main))
                    status = int(webkit_uri_response_get_status_code(response));
            // WebKit may tell the page's title after the end of its load: the
            // title is read from the page first, so that it is told before the end.
            webkit_web_view_evaluate_javascript(view, "document.title", -1, "kiv", nullptr, nullptr,
                                                &BrowserImpl::on_end_title, new End{keep, status});
        }
    }

    static void on_end_title(GObject *view, GAsyncResult *result, gpointer data) {
        std::unique_ptr<End> end(static_cast<End *>(data));
        BrowserImpl *self = end->browser.get();
        JSCValue *title = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (title) {
            if (self->view_ && jsc_value_is_string(title)) {
                char *t = jsc_value_to_string(title);
                self->reportTitle(t ? t : "");
                g_free(t);
            }
            g_object_unref(title);
        }
        if (!self->view_) return;
        if (auto h = self->client_ ? self->client_->GetLoadHandler() : nullptr) {
            h->OnLoadEnd(end->browser, end->browser, end->status);
            if (self->view_) self->loadingState(false);
        }
    }

    static gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error, gpointer data) {
        CefRefPtr<BrowserImpl> keep(static_cast<BrowserImpl *>(data));
        if (auto h = handler(data, &CefClient::GetLoadHandler))
            h->OnLoadError(keep, keep, error ? error->code : 0, error ? error->message : "", uri ? uri : "");
        return TRUE;  // no error page of WebKit's own
    }

    static void on_uri(WebKitWebView *view, GParamSpec *, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        CefRefPtr<BrowserImpl> keep(self);
        const char *uri = webkit_web_view_get_uri(view);
        // WebKit names a new page's address before it tells the start of its load.
        if (webkit_web_view_is_loading(view) && !self->started_) {
            self->pending_uri_ = uri ? uri : "";
            return;
        }
        if (auto h = handler(data, &CefClient::GetDisplayHandler)) h->OnAddressChange(keep, keep, uri ? uri : "");
    }

    static void on_title(WebKitWebView *view, GParamSpec *, gpointer data) {
        const char *t = webkit_web_view_get_title(view);
        static_cast<BrowserImpl *>(data)->reportTitle(t ? t : "");
    }

    // Tells a title once, when it differs from the one told last.
    void reportTitle(const std::string &title) {
        if (!view_ || title == last_title_) return;
        last_title_ = title;
        CefRefPtr<BrowserImpl> keep(this);
        if (auto h = client_ ? client_->GetDisplayHandler() : nullptr) h->OnTitleChange(keep, title);
    }

    // A page asks for a new window: never made (the handler may load the URL
    // here, as the page's own navigation: LoadURLAsPage).
    static GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *action, gpointer data) {
        CefRefPtr<BrowserImpl> keep(static_cast<BrowserImpl *>(data));
        WebKitURIRequest *request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (auto h = handler(data, &CefClient::GetLifeSpanHandler)) h->OnBeforePopup(keep, keep, uri ? uri : "");
        return nullptr;
    }

    // A page's dialog, answered during the signal or later: WebKit waits for
    // it (the page's script is held) while the program goes on. An answer
    // given during the signal leaves the ending to WebKit; a later one closes
    // the dialog. A dialog never answered ends with its default (an alert's
    // OK, a confirmation's Cancel) when the callback or the browser goes.
    class DialogCallback : public CefJSDialogCallback {
    public:
        explicit DialogCallback(WebKitScriptDialog *dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
        ~DialogCallback() override { finish(); }
        void Continue(bool success, const CefString &user_input) override {
            if (!dialog_ || answered_) return;
            answered_ = true;
            switch (webkit_script_dialog_get_dialog_type(dialog_)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog_, success); break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                if (success) webkit_script_dialog_prompt_set_text(dialog_, user_input.c_str());
                break;
            default: break;
            }
            if (!in_signal_) finish();
        }
        // The signal handler has returned: an answer given meanwhile (or none
        // wanted, false) is WebKit's to apply; otherwise the dialog waits.
        bool signalReturned(bool handled) {
            in_signal_ = false;
            if (!dialog_) return false;
            if (handled && !answered_) return true;  // answered later
            WebKitScriptDialog *d = dialog_;
            dialog_ = nullptr;
            webkit_script_dialog_unref(d);
            return false;
        }
        // Ends a waiting dialog with what it holds.
        void finish() {
            if (!dialog_) return;
            WebKitScriptDialog *d = dialog_;
            dialog_ = nullptr;
            if (!in_signal_) webkit_script_dialog_close(d);
            webkit_script_dialog_unref(d);
        }

    private:
        WebKitScriptDialog *dialog_;
        bool in_signal_ = true;
        bool answered_ = false;
        IMPLEMENT_REFCOUNTING(DialogCallback);
    };

    static gboolean on_script_dialog(WebKitWebView *view, WebKitScriptDialog *dialog, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        CefRefPtr<BrowserImpl> keep(self);
        auto h = handler(data, &CefClient::GetJSDialogHandler);
        if (!h) return FALSE;
        cef_jsdialog_type_t type;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: type = JSDIALOGTYPE_ALERT; break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: type = JSDIALOGTYPE_CONFIRM; break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: type = JSDIALOGTYPE_PROMPT; break;
        default: return FALSE;  // before leaving a page: WebKit's own
        }
        const char *message = webkit_script_dialog_get_message(dialog);
        const char *prompt = type == JSDIALOGTYPE_PROMPT ? webkit_script_dialog_prompt_get_default_text(dialog) : "";
        const char *uri = webkit_web_view_get_uri(view);
        bool suppress = false;
        CefRefPtr<DialogCallback> callback(new DialogCallback(dialog));
        const bool handled = h->OnJSDialog(keep, uri ? uri : "", type, message ? message : "", prompt ? prompt : "",
                                           callback.get(), suppress);
        if (callback->signalReturned(handled)) {
            if (self->dialog_) self->dialog_->finish();  // one dialog of a page at a time
            self->dialog_ = callback;
        }
        return handled ? TRUE : FALSE;
    }

    // Every navigation decides whether the page it makes may read other
    // local files (the page's settings hold when its document is made, after
    // this decision): the client answers for the URL; a navigation a page
    // started (a link, a script, a popup, a redirect, its history) may keep
    // or drop the access, never gain it. Only the navigation to the address
    // the runtime itself asked for, and not redirected, counts as the runtime's.
    static gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto *self = static_cast<BrowserImpl *>(data);
        CefRefPtr<BrowserImpl> keep(self);
        std::string asked;
        asked.swap(self->runtime_uri_);
        WebKitNavigationAction *action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest *request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
        const bool from_runtime = !asked.empty() && !webkit_navigation_action_is_redirect(action) && same_uri(asked, uri);
        WebKitSettings *s = webkit_web_view_get_settings(view);
        const bool current = webkit_settings_get_allow_file_access_from_file_urls(s) != FALSE;
        bool access = current;  // a client that does not answer keeps the browser's setting
        if (auto h = handler(data, &CefClient::GetRequestHandler)) access = h->OnFileAccess(keep, uri, current);
        if (access && !current && !from_runtime) access = false;
        if (access != current) webkit_settings_set_allow_file_access_from_file_urls(s, access ? TRUE : FALSE);
        return FALSE;  // WebKit's own decision follows
    }

    static void on_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason, gpointer data) {
        CefRefPtr<BrowserImpl> keep(static_cast<BrowserImpl *>(data));
        cef_termination_status_t status = TS_ABNORMAL_TERMINATION;
        if (reason == WEBKIT_WEB_PROCESS_CRASHED) status = TS_PROCESS_CRASHED;
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) status = TS_PROCESS_OOM;
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) status = TS_PROCESS_WAS_KILLED;
        if (auto h = handler(data, &CefClient::GetRequestHandler)) h->OnRenderProcessTerminated(keep, status);
    }

    static gboolean on_focus_in(GtkWidget *, GdkEvent *, gpointer data) {
        CefRefPtr<BrowserImpl> keep(static_cast<BrowserImpl *>(data));
        if (auto h = handler(data, &CefClient::GetFocusHandler)) h->OnGotFocus(keep);
        return FALSE;
    }

    // The offscreen window's damage, gathered and painted once the current
    // dispatch is over.
    static gboolean on_damage(GtkWidget *, GdkEventExpose *event, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        self->pending_.push_back(CefRect{event->area.x, event->area.y, event->area.width, event->area.height});
        if (!self->flush_scheduled_) {
            self->flush_scheduled_ = true;
            self->AddRef();  // held until the paint runs
            g_idle_add_full(G_PRIORITY_DEFAULT, &BrowserImpl::flush, self, nullptr);
        }
        return FALSE;
    }

    static gboolean flush(gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        self->flush_scheduled_ = false;
        self->paint();
        self->Release();
        return G_SOURCE_REMOVE;
    }

    void paint() {
        std::vector<CefRect> dirty;
        dirty.swap(pending_);
        if (!render_ || !window_) return;
        cairo_surface_t *source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
        int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
        if (!source || w <= 0 || h <= 0) return;
        if (!image_ || cairo_image_surface_get_width(image_) != w || cairo_image_surface_get_height(image_) != h) {
            if (image_) cairo_surface_destroy(image_);
            image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            dirty.assign(1, CefRect{0, 0, w, h});
        }
        // Only the changed areas, each clipped to the page.
        std::vector<CefRect> clipped;
        cairo_t *cr = cairo_create(image_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, source, 0, 0);
        for (const CefRect &d : dirty) {
            int x0 = std::max(0, d.x), y0 = std::max(0, d.y);
            int x1 = std::min(w, d.x + d.width), y1 = std::min(h, d.y + d.height);
            if (x1 <= x0 || y1 <= y0) continue;
            clipped.push_back(CefRect{x0, y0, x1 - x0, y1 - y0});
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        }
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(image_);
        if (clipped.empty() || cairo_image_surface_get_stride(image_) != w * 4) return;
        CefRefPtr<CefRenderHandler> handler = render_;
        handler->OnPaint(this, PET_VIEW, clipped, cairo_image_surface_get_data(image_), w, h);
    }

    static gboolean on_option_menu(WebKitWebView *, WebKitOptionMenu *, GdkEvent *, GdkRectangle *rect, gpointer data) {
        auto *self = static_cast<BrowserImpl *>(data);
        if (self->render_) {
            CefRefPtr<CefRenderHandler> handler = self->render_;
            handler->OnPopupShow(self, true);
            if (rect) handler->OnPopupSize(self, CefRect{rect->x, rect->y, rect->width, rect->height});
        }
        return FALSE;
    }

    CefRefPtr<CefClient> client_;
    CefRefPtr<CefRenderHandler> render_;
    WebKitWebView *view_ = nullptr;
    GtkWidget *window_ = nullptr;
    bool windowed_ = false;
    bool channels_ = true;  // the page may talk to the runtime
    CefOutbox outbox_;      // messages for the page, sent at the end of the pass
    int id_ = 0;
    unsigned long xid_ = 0;  // a windowed browser's X window
    cairo_surface_t *image_ = nullptr;
    std::vector<CefRect> pending_;
    bool flush_scheduled_ = false;
    std::string last_title_;
    double scale_ = 1.0;
    bool started_ = false;
    std::string runtime_uri_;  // the address of the navigation the runtime asked for, until it is decided
    CefRefPtr<DialogCallback> dialog_;  // the page's dialog waiting for its answer
    std::string pending_uri_;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

CefRefPtr<BrowserImpl> browser_of_view(WebKitWebView *view) {
    for (auto &b : engine().browsers)
        if (b->GetNativeView() == view) return b;
    return nullptr;
}

// ---- schemes, proxy and the page's process ---------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest *request, gpointer) {
    Engine &e = engine();
    const char *scheme = webkit_uri_scheme_request_get_scheme(request);
    auto it = e.factories.find(scheme ? scheme : "");
    CefRefPtr<CefResourceHandler> handler;
    if (it != e.factories.end()) {
        CefRefPtr<BrowserImpl> b = browser_of_view(webkit_uri_scheme_request_get_web_view(request));
        handler = it->second->Create(b, b, scheme, new CefRequest(webkit_uri_scheme_request_get_uri(request)));
    }
    bool handle = false;
    if (handler && handler->Open(new CefRequest(webkit_uri_scheme_request_get_uri(request)), handle) && handle) {
        int64_t length = 0;
        handler->GetResponseHeaders(length);
        // An empty answer: the request completes with nothing to show.
        GInputStream *empty = g_memory_input_stream_new();
        webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
        g_object_unref(empty);
        return;
    }
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void request_flush() {
    Engine &e = engine();
    CefRefPtr<CefApp> app;
    {
        std::lock_guard<std::mutex> lock(e.tasks_lock);
        app = e.app;
    }
    if (CefRefPtr<CefBrowserProcessHandler> h = app ? app->GetBrowserProcessHandler() : nullptr) h->OnScheduleMessagePumpWork(0);
}

SubFrame::SubFrame(CefRefPtr<BrowserImpl> browser, uint64_t id, std::string url)
    : browser_(browser), id_(id), url_(std::move(url)) {}
SubFrame::~SubFrame() = default;
void SubFrame::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
    if (browser_) browser_->sendToPage(target, message, id_, url_);
}
CefRefPtr<CefBrowser> SubFrame::GetBrowser() { return browser_.get(); }

// The proxy switch's value as a URI: "host:port" gets the scheme "http://".
std::string proxy_uri(const std::string &value) {
    if (value.empty()) return {};
    return value.find("://") == std::string::npos ? "http://" + value : value;
}

// What a page's process gets when it starts: the switches of the child's
// command line (OnBeforeChildProcessLaunch), read by the page half.
void on_initialize_extensions(WebKitWebContext *context, gpointer) {
    Engine &e = engine();
    CefRefPtr<CefCommandLine> child = CefCommandLine::CreateCommandLine();
    if (e.app)
        if (CefRefPtr<CefBrowserProcessHandler> h = e.app->GetBrowserProcessHandler()) h->OnBeforeChildProcessLaunch(child);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string &s : child->GetSwitches()) g_variant_builder_add(&b, "s", s.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&b));
}

void remove_extension_folder(const std::string &folder) {
    if (folder.empty()) return;
    unlink((folder + "/libkivwebext.so").c_str());
    rmdir(folder.c_str());
}

// The page half (libkivwebext.so) is loaded from the application's folder
// only: WebKit loads every library of the folder it is given, so it is given
// a private folder (0700) holding one link to that library.
std::string make_extension_folder() {
    std::string lib = exe_folder() + "/libkivwebext.so";
    if (access(lib.c_str(), R_OK) != 0) return {};
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-webext-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    if (symlink(lib.c_str(), (pattern + "/libkivwebext.so").c_str()) != 0) {
        rmdir(pattern.c_str());
        return {};
    }
    // Gone with the process when the engine was never shut down.
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit([] {
            remove_extension_folder(engine().extension_folder);
            engine().extension_folder.clear();
        });
    }
    return pattern;
}


}  // namespace

// ---- the calls -------------------------------------------------------------------------------------

int cef_execute_process(const CefMainArgs &, CefRefPtr<CefApp>, void *) { return -1; }

bool cef_initialize(const CefMainArgs &, const CefSettings &settings, CefRefPtr<CefApp> app, void *) {
    Engine &e = engine();
    ++e.initialize_calls;
    if (e.initialized || e.ended) return false;
    e.settings = settings;
    e.app = app;
    e.command_line = CefCommandLine::CreateCommandLine();
    if (app) {
        app->OnBeforeCommandLineProcessing("", e.command_line);
        SchemeRegistrar registrar;
        app->OnRegisterCustomSchemes(&registrar);
        e.custom_schemes = registrar.schemes;
    }
    // GTK must leave the process's locale alone (numbers are printed with a point).
    gtk_disable_setlocale();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    e.main_thread = std::this_thread::get_id();

    std::string cache = settings.cache_path.ToString();
    e.data = webkit_website_data_manager_new("base-cache-directory", (cache + "/Cache").c_str(), "base-data-directory",
                                             (cache + "/Data").c_str(), nullptr);
    e.media_stream = e.command_line->HasSwitch("--enable-media-stream");
    e.proxy = proxy_uri(e.command_line->GetSwitchValue("--proxy-server").ToString());
    if (!e.proxy.empty()) {
        WebKitNetworkProxySettings *proxy = webkit_network_proxy_settings_new(e.proxy.c_str(), kLoopbackHosts);
        webkit_website_data_manager_set_network_proxy_settings(e.data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    e.context = webkit_web_context_new_with_website_data_manager(e.data);
    webkit_web_context_set_sandbox_enabled(e.context, settings.no_sandbox ? FALSE : TRUE);
    e.extension_folder = make_extension_folder();
    if (!e.extension_folder.empty()) webkit_web_context_set_web_extensions_directory(e.context, e.extension_folder.c_str());
    g_signal_connect(e.context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);

    e.initialized = true;
    CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
    if (handler) handler->OnContextInitialized();
    e.watcher.start(handler);
    if (handler) handler->OnScheduleMessagePumpWork(0);
    return true;
}

void cef_do_message_loop_work() {
    Engine &e = engine();
    if (!e.initialized || std::this_thread::get_id() != e.main_thread) return;
    e.passes.fetch_add(1, std::memory_order_relaxed);
    // Posted tasks first, each once.
    std::vector<CefRefPtr<CefTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(e.tasks_lock);
        tasks.swap(e.tasks);
    }
    for (auto &t : tasks) t->Execute();
    if (!e.initialized) return;
    GMainContext *ctx = g_main_context_default();
    if (!g_main_context_acquire(ctx)) {
        for (auto browsers = e.browsers; auto &b : browsers) b->flush();
        return;
    }
    int timeout = 0;
    gint count = 0;
    // What is due now, in at most a few rounds; then the descriptors to wait on.
    for (int round = 0; round < 16; ++round) {
        gint priority = 0;
        g_main_context_prepare(ctx, &priority);
        if (e.fds.size() < 32) e.fds.resize(32);
        gint n;
        while ((n = g_main_context_query(ctx, priority, &timeout, e.fds.data(), gint(e.fds.size()))) > gint(e.fds.size()))
            e.fds.resize(size_t(n));
        e.polled.resize(size_t(n));
        for (gint i = 0; i < n; ++i) e.polled[size_t(i)] = pollfd{e.fds[size_t(i)].fd, short(e.fds[size_t(i)].events), 0};
        if (n > 0) poll(e.polled.data(), nfds_t(n), 0);
        for (gint i = 0; i < n; ++i) e.fds[size_t(i)].revents = gushort(e.polled[size_t(i)].revents);
        count = n;
        if (!g_main_context_check(ctx, priority, e.fds.data(), n)) break;
        g_main_context_dispatch(ctx);
        timeout = 0;
    }
    g_main_context_release(ctx);
    // Messages the pass posted to native windows (a page's menu commands).
    kiv::os::oswindow_dispatch_posted();
    // What the pass queued for the pages leaves in one message per page.
    for (auto browsers = e.browsers; auto &b : browsers) b->flush();
    e.watcher.hand(e.fds.data(), size_t(count), timeout);
}

bool cef_register_scheme_handler_factory(const CefString &scheme_name, const CefString &,
                                         CefRefPtr<CefSchemeHandlerFactory> factory) {
    Engine &e = engine();
    std::string scheme = scheme_name.ToString();
    if (!e.initialized || !factory || scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    if (!e.factories.count(scheme)) webkit_web_context_register_uri_scheme(e.context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
    e.factories[scheme] = factory;
    e.factory_schemes.push_back(scheme);
    return true;
}

CefRefPtr<CefBrowser> cef_browser_host_create_browser_sync(const CefWindowInfo &window_info, CefRefPtr<CefClient> client,
                                                           const CefString &url, const CefBrowserSettings &settings) {
    Engine &e = engine();
    if (!e.initialized) return nullptr;
    CefRefPtr<BrowserImpl> b(new BrowserImpl(client, window_info, settings));
    e.browsers.push_back(b);
    b->applyGeometry();
    if (client)
        if (CefRefPtr<CefLifeSpanHandler> life = client->GetLifeSpanHandler()) life->OnAfterCreated(b.get());
    if (!url.empty()) b->LoadURL(url);
    return b.get();
}

bool cef_post_task(cef_thread_id_t, CefRefPtr<CefTask> task) {
    Engine &e = engine();
    if (!e.initialized || !task) return false;
    {
        std::lock_guard<std::mutex> lock(e.tasks_lock);
        e.tasks.push_back(task);
    }
    CefRefPtr<CefApp> app;
    {
        std::lock_guard<std::mutex> lock(e.tasks_lock);
        app = e.app;
    }
    if (CefRefPtr<CefBrowserProcessHandler> h = app ? app->GetBrowserProcessHandler() : nullptr) h->OnScheduleMessagePumpWork(0);
    return true;
}

CefInputRecord &cef_input_record() {
    static CefInputRecord record;
    return record;
}

std::vector<int> cef_child_processes() {
    std::vector<int> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    const pid_t self = getpid();
    while (dirent *ent = readdir(d)) {
        int pid = atoi(ent->d_name);
        if (pid <= 0) continue;
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        // pid (comm) state ppid ...
        char *open = strchr(buf, '('), *close = strrchr(buf, ')');
        if (!open || !close) continue;
        std::string comm(open + 1, close);
        char state = 0;
        int ppid = 0;
        if (sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == self && state != 'Z' && comm.rfind("WebKit", 0) == 0) out.push_back(pid);
    }
    closedir(d);
    return out;
}

void cef_shutdown() {
    Engine &e = engine();
    ++e.shutdown_calls;
    if (!e.initialized) return;
    auto browsers = e.browsers;
    for (auto &b : browsers) b->CloseBrowser(true);
    e.browsers.clear();
    e.factories.clear();
    g_object_unref(e.context);
    e.context = nullptr;
    g_object_unref(e.data);
    e.data = nullptr;
    if (e.plain_context) g_object_unref(e.plain_context);
    e.plain_context = nullptr;
    if (e.plain_data) g_object_unref(e.plain_data);
    e.plain_data = nullptr;
    // WebKit's processes end when their connections close; wait for them
    // (and let the main context reap them), at most a few seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (cef_child_processes().empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    e.watcher.stop();
    remove_extension_folder(e.extension_folder);
    e.extension_folder.clear();
    e.initialized = false;
    e.ended = true;
    std::lock_guard<std::mutex> lock(e.tasks_lock);
    e.app = nullptr;
    e.tasks.clear();
}

bool cef_is_initialized() { return engine().initialized; }
const CefSettings &cef_recorded_settings() { return engine().settings; }
std::vector<std::string> cef_recorded_command_line() {
    return engine().command_line ? engine().command_line->GetSwitches() : std::vector<std::string>{};
}
std::vector<std::string> cef_registered_custom_schemes() { return engine().custom_schemes; }
std::vector<std::string> cef_registered_scheme_factories() { return engine().factory_schemes; }
std::string cef_applied_proxy() { return engine().proxy; }
bool cef_media_stream_enabled() { return engine().media_stream; }
int cef_shutdown_calls() { return engine().shutdown_calls; }
int cef_initialize_calls() { return engine().initialize_calls; }
size_t cef_browser_count() { return engine().browsers.size(); }
void cef_browser_terminate_page_process(CefRefPtr<CefBrowser> browser) {
    for (auto &b : engine().browsers)
        if (browser && b->GetIdentifier() == browser->GetIdentifier()) b->terminatePageProcess();
}
int64_t cef_message_loop_passes() { return engine().passes.load(); }
void *cef_native_context() { return engine().context; }
