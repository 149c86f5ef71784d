// The web engine's interfaces as the web views use them: the application
// handler with its browser- and render-process halves, the command line and
// settings it is started with, scheme factories, process messages, browsers
// with their frames and clients, and the calls that start, pump and end the
// engine. The engine behind them is WebKitGTK (engine.cpp in the runtime,
// renderer.cpp in the page's process).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/webengine/cef_values.h"

enum cef_process_id_t { PID_BROWSER = 0, PID_RENDERER = 1 };
using CefProcessId = cef_process_id_t;

class CefBrowser;
class CefFrame;
class CefV8Context;
class CefClient;

// The process's arguments (the engine reads none of them on this platform).
struct CefMainArgs {
    int argc = 0;
    char **argv = nullptr;
};

// What the runtime starts the engine with. Fields not named by the runtime
// keep their zero or empty defaults.
struct CefSettings {
    int no_sandbox = 0;
    int external_message_pump = 0;
    int multi_threaded_message_loop = 0;
    int windowless_rendering_enabled = 0;
    CefString browser_subprocess_path;
    CefString cache_path;
    CefString log_file;
};

// A command line of switches, recorded in the order they were appended.
class CefCommandLine : public CefBaseRefCounted {
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine() { return new CefCommandLine; }
    // A switch given with or without its leading "--" is kept as given.
    void AppendSwitch(const CefString &name) { switches_.push_back(name.ToString()); }
    void AppendSwitchWithValue(const CefString &name, const CefString &value) {
        switches_.push_back(name.ToString() + "=" + value.ToString());
    }
    bool HasSwitch(const CefString &name) const;
    // The value of "--name=value" (or "name=value"), or empty.
    CefString GetSwitchValue(const CefString &name) const;
    const std::vector<std::string> &GetSwitches() const { return switches_; }

private:
    std::vector<std::string> switches_;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};

class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
    virtual bool AddCustomScheme(const CefString &scheme_name, int options) = 0;
};

// A request for a URL of a registered scheme, and the handler that answers it
// (what a handler does is the scheme's own business).
class CefRequest : public CefBaseRefCounted {
public:
    explicit CefRequest(std::string url) : url_(std::move(url)) {}
    CefString GetURL() const { return url_; }

private:
    std::string url_;
    IMPLEMENT_REFCOUNTING(CefRequest);
};
class CefResourceHandler : public virtual CefBaseRefCounted {
public:
    // Takes the request: true with handle_request set answers it at once with
    // the response GetResponseHeaders describes; false leaves it unanswered (not found).
    virtual bool Open(CefRefPtr<CefRequest> request, bool &handle_request) {
        (void)request;
        handle_request = false;
        return false;
    }
    // The response's length in bytes (its content is empty here).
    virtual void GetResponseHeaders(int64_t &response_length) { response_length = 0; }
    virtual void Cancel() {}
};
class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 const CefString &scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// A named message with an argument list, sent between the runtime and a page's process.
class CefProcessMessage : public CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString &name);
    CefString GetName() const { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() const { return args_; }
    CefRefPtr<CefProcessMessage> Copy() const;
    bool IsValid() const { return true; }

private:
    // A message read from the wire takes the list read as its argument list.
    friend CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params);
    std::string name_;
    CefRefPtr<CefListValue> args_ = CefListValue::Create();
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
inline CefRefPtr<CefProcessMessage> cef_process_message_create(const CefString &name) {
    return CefProcessMessage::Create(name);
}

class CefBrowserHost;

struct CefRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CefRect &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};
struct CefScreenInfo {
    float device_scale_factor = 1;
    int depth = 24;
    int depth_per_component = 8;
    bool is_monochrome = false;
    CefRect rect;
    CefRect available_rect;
};
enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP = 1 };
using CefRenderHandlerRectList = std::vector<CefRect>;
using CefCursorHandle = unsigned long;

// The handler of a browser drawn off-screen: it gives the page's size and
// screen position and gets every paint as a BGRA buffer (premultiplied,
// rows of width times 4 bytes) with the areas that changed.
class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect &rect) {
        (void)browser, (void)rect;
        return false;
    }
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect &rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int &screen_x, int &screen_y) {
        (void)browser, (void)view_x, (void)view_y, (void)screen_x, (void)screen_y;
        return false;
    }
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo &info) {
        (void)browser, (void)info;
        return false;
    }
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) { (void)browser, (void)show; }
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect &rect) { (void)browser, (void)rect; }
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                         const CefRenderHandlerRectList &dirty, const void *buffer, int width, int height) = 0;
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) { (void)browser, (void)cursor; }
    // A drag that starts in the page: false refuses it.
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser) {
        (void)browser;
        return false;
    }
};

class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsMain() = 0;
    // The engine's identifier of the frame within its page; 0 for the main frame.
    virtual uint64_t GetFrameIdentifier() { return 0; }
    virtual CefString GetURL() = 0;
    virtual void LoadURL(const CefString &url) = 0;
    // Loads url as a navigation the page itself started (a window it asked
    // for): the page's file access is kept or dropped, never widened.
    virtual void LoadURLAsPage(const CefString &url) { (void)url; }
    virtual void ExecuteJavaScript(const CefString &code, const CefString &script_url, int start_line) = 0;
    virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void Cut() {}
    virtual void Copy() {}
    virtual void Paste() {}
    virtual void Delete() {}
    virtual void Undo() {}
    virtual void Redo() {}
    virtual void SelectAll() {}
    // The page's script context (render process only; null in the runtime).
    // Defined beside the context's class, which is not complete here.
    virtual CefRefPtr<CefV8Context> GetV8Context();
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual bool CanGoBack() { return false; }
    virtual bool CanGoForward() { return false; }
    virtual void GoBack() {}
    virtual void GoForward() {}
    virtual void Reload() {}
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) { return that && that->GetIdentifier() == GetIdentifier(); }
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() { return GetMainFrame(); }
    virtual bool IsLoading() { return false; }
    // The runtime's side of the browser (null in a page's process).
    virtual CefRefPtr<CefBrowserHost> GetHost() { return nullptr; }
};

// Input given to an off-screen browser.
enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
};
enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT };
enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };
struct CefMouseEvent {
    int x = 0, y = 0;
    uint32_t modifiers = 0;
};
struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    char16_t character = 0;
    char16_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    virtual void SendMouseClickEvent(const CefMouseEvent &event, cef_mouse_button_type_t type, bool mouse_up,
                                     int click_count) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent &event, bool mouse_leave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent &event, int delta_x, int delta_y) = 0;
    virtual void SendKeyEvent(const CefKeyEvent &event) = 0;
    virtual void SendFocusEvent(bool set_focus) = 0;
    virtual void Find(int identifier, const CefString &text, bool forward, bool match_case, bool find_next) = 0;
    virtual void StopFinding(bool clear_selection) = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual void CloseBrowser(bool force_close) = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    // A windowed browser's own native window (0 for a windowless one).
    virtual unsigned long GetWindowHandle() { return 0; }
    // WebKit's view of the page (a WebKitWebView), for the layers above that draw it.
    virtual void *GetNativeView() = 0;
    // The render handler's view size or screen information changed: the page
    // takes the new size (and scale) and paints again.
    virtual void WasResized() = 0;
};

// ---- the client's handlers (each optional; the engine's default when absent) ----

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // A page asks for a new window: true cancels it.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString &target_url) {
        (void)browser, (void)frame, (void)target_url;
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) {
        (void)browser;
        return false;
    }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) { (void)browser; }
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString &url) {
        (void)browser, (void)frame, (void)url;
    }
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString &title) { (void)browser, (void)title; }
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                      bool can_go_forward) {
        (void)browser, (void)is_loading, (void)can_go_back, (void)can_go_forward;
    }
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) { (void)browser, (void)frame; }
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) {
        (void)browser, (void)frame, (void)http_status_code;
    }
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                             const CefString &error_text, const CefString &failed_url) {
        (void)browser, (void)frame, (void)error_code, (void)error_text, (void)failed_url;
    }
};

enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT };

class CefJSDialogCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool success, const CefString &user_input) = 0;
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
public:
    // True when the handler shows the dialog (and continues the callback).
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString &origin_url, cef_jsdialog_type_t type,
                            const CefString &message_text, const CefString &default_prompt_text,
                            CefRefPtr<CefJSDialogCallback> callback, bool &suppress_message) {
        (void)browser, (void)origin_url, (void)type, (void)message_text, (void)default_prompt_text, (void)callback,
            (void)suppress_message;
        return false;
    }
};

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
    TS_PROCESS_OOM,
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // Asked for every navigation to a file: URL, before its page is made:
    // true lets that page read other local files. current is the access the
    // browser has now. The engine never widens the access for a navigation
    // that a page started (a link, a script, a frame) rather than the runtime.
    virtual bool OnFileAccess(CefRefPtr<CefBrowser> browser, const CefString &url, bool current) {
        (void)browser, (void)url;
        return current;
    }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
        (void)browser, (void)status;
    }
};

class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) { (void)browser; }
};

// What a drag over the page carries.
class CefDragData : public CefBaseRefCounted {
public:
    static CefRefPtr<CefDragData> Create() { return new CefDragData; }
    bool IsFile() const { return !files_.empty() || is_file_; }
    bool GetFileNames(std::vector<CefString> &names) const {
        names = files_;
        return !files_.empty();
    }
    void AddFile(const CefString &path) { files_.push_back(path); }
    void SetIsFile(bool is_file) { is_file_ = is_file; }

private:
    std::vector<CefString> files_;
    bool is_file_ = false;
    IMPLEMENT_REFCOUNTING(CefDragData);
};

class CefDragHandler : public virtual CefBaseRefCounted {
public:
    // False lets the drag go ahead.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> data, int mask) {
        (void)browser, (void)data, (void)mask;
        return false;
    }
};

// A key press in a windowed browser, before the page sees it.
struct CefNativeKeyMessage {
    unsigned msg = 0;      // os::OSWM_KEYDOWN
    uintptr_t wparam = 0;  // the virtual key
};
class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // True keeps the key from the page.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event,
                               const CefNativeKeyMessage *os_event, bool *is_keyboard_shortcut) {
        (void)browser, (void)event, (void)os_event, (void)is_keyboard_shortcut;
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event) {
        (void)browser, (void)event;
        return false;
    }
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
        (void)browser, (void)frame, (void)source_process, (void)message;
        return false;
    }
};

// How a browser is made: windowless (drawn off-screen through its render
// handler) or a native child window of parent_window (an X window) with the
// style bits and size in pixels given.
struct CefWindowInfo {
    int windowless_rendering_enabled = 0;
    uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long parent_window = 0;
    void SetAsWindowless(unsigned long parent) {
        windowless_rendering_enabled = 1;
        parent_window = parent;
    }
};
struct CefBrowserSettings {
    int windowless_frame_rate = 0;
    int file_access_from_file_urls = 0;  // 1 enabled
    // 0: a page with no channel to the runtime. Its browser lives in a context
    // of its own with no page half (no process messages, no script objects of
    // the runtime), none of the runtime's URL schemes and its own ephemeral
    // storage.
    int page_channels = 1;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
    virtual void OnScheduleMessagePumpWork(int64_t delay_ms) { (void)delay_ms; }
};

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
        (void)browser, (void)frame, (void)source_process, (void)message;
        return false;
    }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    // process_type is empty in the runtime and "renderer" in a page's process.
    virtual void OnBeforeCommandLineProcessing(const CefString &process_type, CefRefPtr<CefCommandLine> command_line) {
        (void)process_type, (void)command_line;
    }
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar *registrar) { (void)registrar; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// ---- the runtime's calls (engine.cpp) ------------------------------------------------------------

// -1: this process is the runtime, never one of the engine's sub-processes
// (WebKit starts its own processes, which load the page half as a library).
int cef_execute_process(const CefMainArgs &args, CefRefPtr<CefApp> app, void *windows_sandbox_info);
// Starts the engine on the calling (main) thread; false when it cannot (no
// display, a second start). The settings and the command line that the
// application handler made are recorded (cef_recorded_*).
bool cef_initialize(const CefMainArgs &args, const CefSettings &settings, CefRefPtr<CefApp> app,
                    void *windows_sandbox_info);
// One slice of the engine's work on the main thread: what is due now, without waiting.
void cef_do_message_loop_work();
// Closes every browser, ends WebKit's processes (waiting for them) and the watcher thread.
void cef_shutdown();
bool cef_register_scheme_handler_factory(const CefString &scheme_name, const CefString &domain_name,
                                         CefRefPtr<CefSchemeHandlerFactory> factory);
// A browser drawn off-screen (the only kind so far), loading url at once.
CefRefPtr<CefBrowser> cef_browser_host_create_browser_sync(const CefWindowInfo &window_info,
                                                           CefRefPtr<CefClient> client, const CefString &url,
                                                           const CefBrowserSettings &settings);

// A task for the engine's user-interface thread (the main thread), run in a
// later pump pass. False before the engine is started (the task is dropped).
class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};
enum cef_thread_id_t { TID_UI = 0 };
bool cef_post_task(cef_thread_id_t thread, CefRefPtr<CefTask> task);

// ---- what the engine recorded (for the runtime's checks and its tests) ----------------------------
bool cef_is_initialized();
const CefSettings &cef_recorded_settings();
std::vector<std::string> cef_recorded_command_line();
std::vector<std::string> cef_registered_custom_schemes();  // OnRegisterCustomSchemes, in order
std::vector<std::string> cef_registered_scheme_factories();  // in order of registration
// The proxy the engine's network side uses ("" for none), as a URI.
std::string cef_applied_proxy();
bool cef_media_stream_enabled();
int cef_shutdown_calls();
int cef_initialize_calls();
// The browsers the engine holds (created and not yet closed).
size_t cef_browser_count();
// The input last given to a browser of the engine (for checks of the callers).
struct CefInputRecord {
    std::vector<std::string> events;  // "click left down 1", "wheel 0 20", "key keydown 65 97 65", ...
    std::vector<uint32_t> key_modifiers;  // the event flags of each key event, in order
};
CefInputRecord &cef_input_record();
// Ends the page's process of a browser, as a crash of that process would (for tests of the handlers).
void cef_browser_terminate_page_process(CefRefPtr<CefBrowser> browser);
int64_t cef_message_loop_passes();
// WebKit's context (a WebKitWebContext) once started, else null.
void *cef_native_context();
// The process ids of the engine's own processes still running (not yet ended) as children of this one.
std::vector<int> cef_child_processes();
