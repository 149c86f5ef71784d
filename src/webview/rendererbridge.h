// The page half of the page channels, in the page's process: every page
// context gets window.KivAPI (queries answered with promises, handlers of the
// box's messages) and the kiv object (calls whose answers run the page's
// callbacks). Both talk to the runtime only through process messages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "os/webengine/cef_v8.h"

namespace kiv {

// window.KivAPI of one script context.
class KivAPIV8Handler : public CefV8Handler {
public:
    KivAPIV8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
    bool Execute(const CefString &name, CefRefPtr<CefV8Value> object, const CefV8Value::ValueList &arguments,
                 CefRefPtr<CefV8Value> &retval, CefString &exception) override;
    // Answers ("sendQueryToRenderer") and the box's messages ("OnAnything").
    bool handleProcessMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                              CefRefPtr<CefProcessMessage> message);
    // Drops every pending query and handler (the context is going away).
    void clear();

private:
    struct Query {
        CefRefPtr<CefV8Context> context;
        CefRefPtr<CefV8Value> object;
    };
    struct Entry {
        std::string name;
        CefRefPtr<CefV8Value> function;
        CefRefPtr<CefV8Context> context;
    };
    void dispatchToHandlers(CefRefPtr<CefListValue> args);
    void removeEntries(const std::string &name, CefRefPtr<CefV8Value> function);

    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;  // queries go out through the context's frame
    std::vector<Entry> handlers_;
    int nextQueryId_ = 0;
    std::map<int, Query> queries_;
    IMPLEMENT_REFCOUNTING(KivAPIV8Handler);
};

class KivRendererBridge;

// The native functions behind the page's kiv object (one per page process).
class KivExtensionV8Handler : public CefV8Handler {
public:
    explicit KivExtensionV8Handler(KivRendererBridge *bridge) : bridge_(bridge) {}
    bool Execute(const CefString &name, CefRefPtr<CefV8Value> object, const CefV8Value::ValueList &arguments,
                 CefRefPtr<CefV8Value> &retval, CefString &exception) override;
    bool processMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                        CefRefPtr<CefProcessMessage> message);
    // Erases the callbacks made in a released context.
    void dropContext(CefRefPtr<CefV8Context> context);
    bool hasCallback(int id) const { return callbacks_.count(id) != 0; }

private:
    struct Callback {
        CefRefPtr<CefV8Context> context;
        CefV8Value::ValueList values;  // the function, then the page's further arguments
    };
    KivRendererBridge *bridge_;
    std::map<int, Callback> callbacks_;
    int nextCallbackId_ = 0;
    IMPLEMENT_REFCOUNTING(KivExtensionV8Handler);
};

class KivRendererBridge {
public:
    KivRendererBridge();
    ~KivRendererBridge();
    void registerExtension();
    void contextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
    void contextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
    bool processMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                        CefRefPtr<CefProcessMessage> message);
    // The browser of a live context (by its script engine's context), or null.
    CefRefPtr<CefBrowser> browserOf(CefRefPtr<CefV8Context> context);
    // The frame of a live context, or null.
    CefRefPtr<CefFrame> frameOf(CefRefPtr<CefV8Context> context);

private:
    struct Live {
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
    };
    using FrameKey = std::pair<int, uint64_t>;  // browser, frame (0: the main one)
    static FrameKey keyOf(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    CefRefPtr<KivExtensionV8Handler> extensionHandler_;
    // Every frame's context has its own window.KivAPI, with its own query ids.
    std::map<FrameKey, CefRefPtr<KivAPIV8Handler>> apiHandlers_;
    std::map<const void *, Live> contexts_;
    bool registered_ = false;
};

}  // namespace kiv
