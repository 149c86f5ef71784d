// The page half of the page channels (see rendererbridge.h).
#include "webview/rendererbridge.h"

#include "webview/v8values.h"

namespace kiv {

namespace {

// The page's own promise-returning functions over the native sendQuery.
const char *const kKivAPIScript = R"JS(
function sendQuery(request, persistent, args) {
    if (!Array.isArray(args)) args = [args];
    return new Promise(function (resolve, reject) {
        window.KivAPI.sendQuery({
            request: request, persistent: persistent, args: args,
            onSuccess: function (value) { resolve(value); },
            onFailure: function (value) { reject(value); }
        });
    });
}
window.KivAPI.outlet = function () { return sendQuery("outlet", false, Array.prototype.slice.call(arguments)); };
window.KivAPI.outletBang = function () { return sendQuery("outlet", false, [window.KivAPI.MESSAGE_TYPES.BANG]); };
window.KivAPI.post = function () { return sendQuery("post", false, Array.prototype.slice.call(arguments)); };
window.KivAPI.getDict = function (name) { return sendQuery("getDict", false, name); };
window.KivAPI.setDict = function (name, value) { return sendQuery("setDict", false, [name, value]); };
window.KivAPI.updateDict = function (name, path, value) {
    return Promise.reject("updateDict not supported yet!");
};
)JS";

// Runs the promise jobs that the answers queued: a timer task of the page
// ends with the page's own checkpoint. One timer at a time per context (all
// answers that arrive before it fires settle in its checkpoint), started by
// a function made once per context.
std::map<const void *, CefRefPtr<CefV8Value>> &settlers() {
    // Keyed by the engine's own context pointer. An entry has to go when its context does
    // (settle_forget), or a later context at the same address would be handed a function made in
    // the old one.
    static std::map<const void *, CefRefPtr<CefV8Value>> m;
    return m;
}

// Called between Enter and Exit, after the page's function has run. The first call makes the
// context's function and keeps it in the map. That function starts one zero-delay timer and then
// does nothing until it has fired, so five answers in a row cost one timer.
void settle_promises(CefRefPtr<CefV8Context> context) {
    if (!context) return;
    CefRefPtr<CefV8Value> &fn = settlers()[context->native()];
    if (!fn) {
        std::string ignored;
        context->Eval("(function () { var pending = false; return function () { if (pending) return; pending = true;"
                      " setTimeout(function () { pending = false; }, 0); }; })()",
                      fn, ignored);
    }
    if (fn && fn->IsFunction()) fn->ExecuteFunction(nullptr, {});
}

// Part of contextReleased. Harmless for a context that never settled anything, as erasing a
// missing key does nothing.
void settle_forget(CefRefPtr<CefV8Context> context) {
    if (context) settlers().erase(context->native());
}

// Counted per handler, so per script context. Persistent queries stay stored after an answer and
// count too. With 9999 stored one more is taken; with 10000 the next sendQuery fails.
constexpr size_t kMaxPendingQueries = 10000;

// Without a browser or a main frame the message is dropped silently, and the caller is not told.
void send_to_runtime(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> m) {
    if (!browser) return;
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_BROWSER, m);
}

// The table and its entries are both read-only, so page script cannot reassign
// KivAPI.MESSAGE_TYPES or a value in it. The script's outletBang reads BANG from there on each
// call.
void set_readonly_table(CefRefPtr<CefV8Value> on, const char *name,
                        std::initializer_list<std::pair<const char *, const char *>> pairs) {
    CefRefPtr<CefV8Value> t = CefV8Value::CreateObject();
    for (const auto &p : pairs) t->SetValue(p.first, CefV8Value::CreateString(p.second), V8_PROPERTY_ATTRIBUTE_READONLY);
    on->SetValue(name, t, V8_PROPERTY_ATTRIBUTE_READONLY);
}

// The native functions given to the page. Execute tells them apart by these same strings, so a
// name added here needs a branch there.
const char *const kFunctions[] = {"addHandler", "addHandlers", "removeHandler", "removeHandlers", "sendQuery"};

}  // namespace

// ---- window.KivAPI ------------------------------------------------------------------------------

KivAPIV8Handler::KivAPIV8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context)
    : browser_(browser), frame_(frame && !frame->IsMain() ? frame : nullptr) {
    if (!context) return;
    // The objects and functions below are created in the entered context, so this work has to stay
    // between Enter and Exit.
    context->Enter();
    CefRefPtr<CefV8Value> api = CefV8Value::CreateObject();
    context->GetGlobal()->SetValue("KivAPI", api, V8_PROPERTY_ATTRIBUTE_READONLY);
    set_readonly_table(api, "MESSAGE_TYPES",
                       {{"ALL", "all"}, {"BANG", "bang"}, {"DICT", "dict"}, {"NUMBER", "number"}, {"LIST", "list"}});
    set_readonly_table(api, "POST_LEVELS", {{"ERROR", "error"}, {"INFO", "info"}, {"WARN", "warn"}});
    // This handler backs each function, so a page's call arrives in Execute under the function's
    // name.
    for (const char *name : kFunctions)
        api->SetValue(name, CefV8Value::CreateFunction(name, this), V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<CefV8Value> r;
    std::string ignored;
    // Runs last because the script hangs its wrappers on window.KivAPI, which has to exist by
    // then. Its names differ from the native ones, so it replaces none of them.
    context->Eval(kKivAPIScript, r, ignored);
    context->Exit();
}

// True means the name was handled, also when exception is set; false is for an unknown name. In a
// sendQuery made through the script's wrapper, the exception is thrown inside the promise's
// executor and so becomes a rejected promise.
bool KivAPIV8Handler::Execute(const CefString &name, CefRefPtr<CefV8Value>, const CefV8Value::ValueList &args,
                              CefRefPtr<CefV8Value> &, CefString &exception) {
    const std::string n = name.ToString();
    if (n == "sendQuery") {
        if (args.empty() || !args[0] || !args[0]->IsObject()) {
            exception = "sendQuery: unexpected argument";
            return true;
        }
        if (queries_.size() >= kMaxPendingQueries) {
            exception = "sendQuery: too many pending queries";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        int id = nextQueryId_++;
        CefRefPtr<CefProcessMessage> m = cef_process_message_create("sendQueryToBrowser");
        CefRefPtr<CefListValue> list = m->GetArgumentList();
        // Layout of the message: query id, request name, then the arguments as one value. The
        // answer brings the id back in its first place.
        list->SetSize(3);
        list->SetInt(0, id);
        CefRefPtr<CefV8Value> request = args[0]->GetValue("request");
        // A request that is not a string travels as an empty one instead of failing here.
        list->SetString(1, request && request->IsString() ? request->GetStringValue() : CefString());
        CefRefPtr<CefV8Value> a = args[0]->GetValue("args");
        list->SetValue(2, a ? cefvalue_fromv8(a) : cef_value_create());
        // Stored before sending, so the entry is there however soon the answer comes. The page's
        // whole object is kept because onSuccess, onFailure and persistent are read from it only
        // when an answer arrives.
        queries_[id] = Query{context, args[0]};
        if (frame_)
            frame_->SendProcessMessage(PID_BROWSER, m);
        else
            send_to_runtime(browser_, m);
        return true;
    }
    // Duplicates are not looked for: adding the same function twice under one name makes it run
    // twice per message, and a single removeHandler then takes out both entries.
    if (n == "addHandler" || n == "removeHandler") {
        if (args.size() < 2 || !args[0]->IsString() || !args[1]->IsFunction()) {
            exception = "bad arguments for " + n + " call";
            return true;
        }
        if (n == "addHandler")
            handlers_.push_back(Entry{args[0]->GetStringValue().ToString(), args[1], CefV8Context::GetCurrentContext()});
        else
            removeEntries(args[0]->GetStringValue().ToString(), args[1]);
        return true;
    }
    if (n == "addHandlers") {
        if (args.empty() || !args[0]->IsObject()) {
            exception = "bad argument for addHandlers call";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        std::vector<CefString> keys;
        args[0]->GetKeys(keys);
        // Each key is a message name. Properties that are not functions are skipped without an
        // error, so {a: f, b: 3} adds one handler.
        for (const CefString &k : keys) {
            CefRefPtr<CefV8Value> f = args[0]->GetValue(k);
            if (f && f->IsFunction()) handlers_.push_back(Entry{k.ToString(), f, context});
        }
        return true;
    }
    if (n == "removeHandlers") {
        // No argument, or undefined, drops all handlers of this context. A string drops those of
        // that name, whatever their function.
        if (args.empty() || args[0]->IsUndefined()) {
            handlers_.clear();
        } else if (!args[0]->IsString()) {
            exception = "bad argument for removeHandlers call";
        } else {
            removeEntries(args[0]->GetStringValue().ToString(), nullptr);
        }
        return true;
    }
    return false;
}

// Keeps what does not match, in the old order; a null function matches any function of that name.
// With (a, f), (a, g) and (b, f) stored, removing a with f leaves (a, g) and (b, f), while a with
// null leaves only (b, f).
void KivAPIV8Handler::removeEntries(const std::string &name, CefRefPtr<CefV8Value> function) {
    std::vector<Entry> kept;
    for (Entry &e : handlers_)
        if (e.name != name || (function && !e.function->IsSame(function))) kept.push_back(e);
    handlers_.swap(kept);
}

// Nothing is answered here: promises still waiting on these queries stay unsettled, and an answer
// that comes later finds no entry and is ignored.
void KivAPIV8Handler::clear() {
    queries_.clear();
    handlers_.clear();
    frame_ = nullptr;
}

bool KivAPIV8Handler::handleProcessMessage(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                           CefRefPtr<CefProcessMessage> message) {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == "OnAnything") {
        dispatchToHandlers(args);
        return false;
    }
    if (name != "sendQueryToRenderer") return false;
    // Layout of an answer: query id, success flag, then the value handed to onSuccess or
    // onFailure.
    int id = int(args->GetInt(0));
    bool ok = args->GetBool(1);
    auto it = queries_.find(id);
    // An id that is no longer stored, because it was answered or cleared, still counts as handled.
    if (it == queries_.end()) return true;
    // A copy, because the page's function may lead to changes in queries_. It keeps the context
    // and the object alive until Exit, even if the entry goes meanwhile.
    Query q = it->second;
    q.context->Enter();
    CefRefPtr<CefV8Value> persistent = q.object->GetValue("persistent");
    // Read before the page's function runs, so what that function does to the object no longer
    // matters. Only a real boolean true keeps the query; a 1 does not. The script's own wrappers
    // pass false, so theirs end with the first answer.
    bool keep = persistent && persistent->IsBool() && persistent->GetBoolValue();
    CefRefPtr<CefV8Value> fn = q.object->GetValue(ok ? "onSuccess" : "onFailure");
    if (fn && fn->IsFunction()) fn->ExecuteFunction(nullptr, {cefvalue_tov8(args->GetValue(2))});
    settle_promises(q.context);
    q.context->Exit();
    // Erased by id and not through the iterator, which may be stale once page code has run. An id
    // already gone is no error.
    if (!keep) queries_.erase(id);
    return true;
}

void KivAPIV8Handler::dispatchToHandlers(CefRefPtr<CefListValue> args) {
    // The first argument selects the handlers by name; the rest become the arguments of each call.
    const std::string name = args->GetString(0).ToString();
    // Over a copy: a handler may add or remove handlers while this runs.
    std::vector<Entry> entries = handlers_;
    // Since the loop runs over the copy, a handler removed by an earlier one is still called for
    // this message, and one added now waits for the next message.
    for (const Entry &e : entries) {
        if (e.name != name) continue;
        e.context->Enter();
        CefV8Value::ValueList values;
        // Converted anew for each handler, inside that handler's own context, so script values are
        // not shared between contexts.
        for (size_t i = 1; i < args->GetSize(); ++i) values.push_back(cefvalue_tov8(args->GetValue(i)));
        e.function->ExecuteFunction(nullptr, values);
        settle_promises(e.context);
        e.context->Exit();
    }
}

// ---- the kiv object ------------------------------------------------------------------------------

namespace {

// What one page argument must be. The value none marks a place the member does not use; any asks
// only that the argument is present, which min takes care of.
enum class Check { none, any, function, object, string, nonempty };
// One function of the kiv object: how its arguments are checked and whether it expects an answer.
struct Member {
    const char *name;
    int min;
    Check first, second;
    bool callback;      // an answer comes back to a kept callback
    int callback_from;  // the page's arguments kept from this index
};
// Used twice: Execute checks calls against it, and contextCreated installs one function per row.
// Where callback is true, callback_from must point at the function argument, because
// processMessage calls the first kept value. For getDict("d", f, 7) the index 1 keeps f and 7. A
// new row without a branch in Execute sends just its callback id.
const Member kMembers[] = {
    {"getDict", 2, Check::nonempty, Check::function, true, 1},
    {"setDict", 2, Check::nonempty, Check::object, false, 0},
    {"outlet", 1, Check::any, Check::none, false, 0},
    {"bindInlet", 2, Check::nonempty, Check::function, true, 1},
    {"getKivVersion", 1, Check::function, Check::none, true, 0},
    {"getDraggedFiles", 1, Check::function, Check::none, true, 0},
    {"getDroppedFiles", 1, Check::function, Check::none, true, 0},
    {"openFileDialog", 1, Check::function, Check::none, true, 0},
    {"openFolderDialog", 1, Check::function, Check::none, true, 0},
    {"send", 1, Check::string, Check::none, false, 0},
    {"getTheme", 1, Check::function, Check::none, true, 0},
    {"onThemeChange", 1, Check::function, Check::none, true, 0},
};

// A null value fails each check that looks at the value. An empty string passes string but not
// nonempty.
bool passes(Check c, CefRefPtr<CefV8Value> v) {
    switch (c) {
        case Check::none:
        case Check::any: return true;
        case Check::function: return v && v->IsFunction();
        case Check::object: return v && v->IsObject();
        case Check::string: return v && v->IsString();
        case Check::nonempty: return v && v->IsString() && !v->GetStringValue().empty();
    }
    return false;
}

}  // namespace

bool KivExtensionV8Handler::Execute(const CefString &name, CefRefPtr<CefV8Value>,
                                    const CefV8Value::ValueList &args, CefRefPtr<CefV8Value> &,
                                    CefString &exception) {
    const std::string n = name.ToString();
    const Member *m = nullptr;
    for (const Member &candidate : kMembers)
        if (n == candidate.name) m = &candidate;
    // The order of the tests matters: each row has a min of at least 1, so the count check guards
    // args[0], and args[1] is looked at only when min is 2. Arguments beyond the minimum are not
    // checked.
    if (!m || int(args.size()) < m->min || !passes(m->first, args[0]) ||
        (m->min > 1 && !passes(m->second, args[1]))) {
        exception = "Invalid method arguments";
        return true;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    // A call without a usable context ends quietly: no message, no stored callback and no
    // exception.
    if (!context || !context->native()) return true;
    CefRefPtr<CefBrowser> browser = bridge_->browserOf(context);
    CefRefPtr<CefFrame> frame = bridge_->frameOf(context);
    // The member's name becomes part of the message name: getTheme sends kiv_getTheme_call.
    CefRefPtr<CefProcessMessage> message = cef_process_message_create("kiv_" + n + "_call");
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    // Zero is also the first real id, so it does not mean "no callback". The members without a
    // callback (setDict, outlet, send) leave the id out of their message.
    int id = 0;
    if (m->callback) {
        id = nextCallbackId_++;
        Callback cb{context, {}};
        // Keeps the function and whatever the page passed after it. Those extras stay on this side
        // and are added again when the callback runs.
        for (size_t i = size_t(m->callback_from); i < args.size(); ++i) cb.values.push_back(args[i]);
        callbacks_[id] = cb;
    }
    if (n == "getDict" || n == "bindInlet") {
        list->SetSize(2);
        list->SetInt(0, id);
        list->SetString(1, args[0]->GetStringValue());
    } else if (n == "setDict") {
        list->SetSize(2);
        list->SetString(0, args[0]->GetStringValue());
        list->SetValue(1, cefvalue_fromv8(args[1]));
    } else if (n == "outlet" || n == "send") {
        list->SetSize(args.size());
        // Passes on all the page's arguments, however many, each at its own index.
        for (size_t i = 0; i < args.size(); ++i) list->SetValue(i, cefvalue_fromv8(args[i]));
    } else {
        // The remaining members send only the callback id. For getTheme(f, 5) the message holds
        // the id, while f and 5 wait in callbacks_.
        list->SetSize(1);
        list->SetInt(0, id);
    }
    // Through the context's own frame: the runtime judges the call by its address.
    if (frame && !frame->IsMain())
        frame->SendProcessMessage(PID_BROWSER, message);
    else
        send_to_runtime(browser, message);
    return true;
}

// The result tells whether the message was handled. For a callback it is true only when the page's
// function returned a boolean true.
bool KivExtensionV8Handler::processMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                           CefRefPtr<CefProcessMessage> message) {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == "kiv_v8_callback") {
        if (callbacks_.empty()) return false;
        // Layout: callback id, whether to forget the callback afterwards, then the values of the
        // answer.
        int id = int(args->GetInt(0));
        bool remove = args->GetBool(1);
        auto it = callbacks_.find(id);
        if (it == callbacks_.end()) return false;
        Callback cb = it->second;  // a copy: the callback may change the registry
        cb.context->Enter();
        CefV8Value::ValueList values;
        for (size_t i = 2; i < args->GetSize(); ++i) values.push_back(cefvalue_tov8(args->GetValue(i)));
        // The page's own extra arguments follow the answer's values, starting at 1 because place 0
        // is the function. If f and 7 were kept and the answer carries D, the call is f(D, 7).
        for (size_t i = 1; i < cb.values.size(); ++i) values.push_back(cb.values[i]);
        CefRefPtr<CefV8Value> r = cb.values[0]->ExecuteFunction(nullptr, values);
        bool result = r && r->IsBool() && r->GetBoolValue();
        settle_promises(cb.context);
        cb.context->Exit();
        // Without the flag the callback stays and can be run again by the same id. Erasing by id
        // holds up even if the function has changed the map.
        if (remove) callbacks_.erase(id);
        return result;
    }
    // Forgets a callback without running it. The result is false in either case.
    if (name == "kiv_remove_v8_callback") {
        if (!callbacks_.empty()) callbacks_.erase(int(args->GetInt(0)));
        return false;
    }
    if (name == "kiv_v8_message") {
        CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
        CefRefPtr<CefV8Context> context = main ? main->GetV8Context() : nullptr;
        if (!context) return false;
        context->Enter();
        bool called = false;
        // Layout: a call number, the name of a global function, then its arguments. With other
        // types in the first two places nothing is called and the result is false.
        if (args->GetType(0) == VTYPE_INT && args->GetType(1) == VTYPE_STRING) {
            CefRefPtr<CefV8Value> global = context->GetGlobal();
            CefRefPtr<CefV8Value> fn = global->GetValue(args->GetString(1));
            if (fn && fn->IsFunction()) {
                CefV8Value::ValueList values;
                for (size_t i = 2; i < args->GetSize(); ++i) values.push_back(cefvalue_tov8(args->GetValue(i)));
                CefRefPtr<CefV8Value> r = fn->ExecuteFunction(global, values);
                called = true;
                // A reply goes out only for a result other than undefined, under the same call
                // number. A function that returns nothing sends no reply.
                if (r && !r->IsUndefined()) {
                    CefRefPtr<CefProcessMessage> reply = cef_process_message_create("kiv_v8_message_return_value");
                    reply->GetArgumentList()->SetSize(2);
                    reply->GetArgumentList()->SetInt(0, args->GetInt(0));
                    reply->GetArgumentList()->SetValue(1, cefvalue_fromv8(r));
                    send_to_runtime(browser, reply);
                }
            }
        }
        context->Exit();
        return called;
    }
    return false;
}

// Callbacks of all contexts share one map, so the released context's are picked out by comparison.
// Going on from the iterator that erase returns keeps the loop valid while entries go.
void KivExtensionV8Handler::dropContext(CefRefPtr<CefV8Context> context) {
    for (auto it = callbacks_.begin(); it != callbacks_.end();)
        it = it->second.context->IsSame(context) ? callbacks_.erase(it) : std::next(it);
}

// ---- routing -------------------------------------------------------------------------------------

KivRendererBridge::KivRendererBridge() : extensionHandler_(new KivExtensionV8Handler(this)) {}
// The extension handler keeps a plain pointer to this bridge and uses it in Execute, so the bridge
// has to outlive calls from the page.
KivRendererBridge::~KivRendererBridge() = default;

// Read in contextCreated only, so contexts created before this call get window.KivAPI but no kiv
// object.
void KivRendererBridge::registerExtension() { registered_ = true; }

// Main frames are stored under 0, not their own identifier: the main frame of browser 3 is {3, 0},
// a child frame 17 of it {3, 17}. Creation, release and messages all go through here and so agree
// on the key.
KivRendererBridge::FrameKey KivRendererBridge::keyOf(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    return {browser ? browser->GetIdentifier() : 0, frame && !frame->IsMain() ? frame->GetFrameIdentifier() : 0};
}

// Null for a context that was never recorded or is already released.
CefRefPtr<CefBrowser> KivRendererBridge::browserOf(CefRefPtr<CefV8Context> context) {
    auto it = context ? contexts_.find(context->native()) : contexts_.end();
    return it == contexts_.end() ? nullptr : it->second.browser;
}

CefRefPtr<CefFrame> KivRendererBridge::frameOf(CefRefPtr<CefV8Context> context) {
    auto it = context ? contexts_.find(context->native()) : contexts_.end();
    return it == contexts_.end() ? nullptr : it->second.frame;
}

void KivRendererBridge::contextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefV8Context> context) {
    if (!browser || !context) return;
    // Recorded first: the kiv functions installed below find their browser and frame through this
    // entry when the page calls them.
    contexts_[context->native()] = Live{browser, frame};
    const FrameKey key = keyOf(browser, frame);
    CefRefPtr<KivAPIV8Handler> api(new KivAPIV8Handler(browser, frame, context));
    auto old = apiHandlers_.find(key);
    // A new context in the same frame, as after a reload, takes over the key. Clearing the old
    // handler releases the script objects its queries and handlers held.
    if (old != apiHandlers_.end()) old->second->clear();
    apiHandlers_[key] = api;  // the frame's current context
    if (!registered_) return;
    // The kiv object: "var kiv; if (!kiv) kiv = {};", then its native members.
    context->Enter();
    CefRefPtr<CefV8Value> r;
    std::string ignored;
    // The trailing expression makes the object itself the result of the Eval, so the members can
    // be set on r directly.
    context->Eval("var kiv; if (!kiv) kiv = {}; kiv", r, ignored);
    if (r && r->IsObject())
        for (const Member &m : kMembers)
            r->SetValue(m.name, CefV8Value::CreateFunction(m.name, extensionHandler_), V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
}

void KivRendererBridge::contextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefV8Context> context) {
    // These three steps depend on the context alone, so they run even without a browser; the
    // frame's handler below needs the browser for its key.
    extensionHandler_->dropContext(context);
    settle_forget(context);
    if (context) contexts_.erase(context->native());
    if (!browser) return;
    // Only this frame's handler goes (a frame's release leaves the others').
    auto it = apiHandlers_.find(keyOf(browser, frame));
    if (it != apiHandlers_.end()) {
        it->second->clear();  // its pending queries hold the context
        apiHandlers_.erase(it);
    }
}

// First offers the message to the window.KivAPI handlers, then to the kiv object's handler.
bool KivRendererBridge::processMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                       CefRefPtr<CefProcessMessage> message) {
    if (!message || !browser) return false;
    bool handled = false;
    if (message->GetName().ToString() == "OnAnything") {
        // The box's messages reach the handlers of every frame of the page.
        const int id = browser->GetIdentifier();
        // Collected before any is called: a page's handler may create or release frames, which
        // changes apiHandlers_. The references also keep each handler alive through its call.
        std::vector<CefRefPtr<KivAPIV8Handler>> all;
        for (auto &entry : apiHandlers_)
            if (entry.first.first == id) all.push_back(entry.second);
        for (auto &api : all) api->handleProcessMessage(browser, frame, source, message);
    } else {
        auto it = apiHandlers_.find(keyOf(browser, frame));
        if (it != apiHandlers_.end()) {
            // Holds a reference for the same reason: the entry may be erased while the page's code
            // runs.
            CefRefPtr<KivAPIV8Handler> api = it->second;
            handled = api->handleProcessMessage(browser, frame, source, message);
        }
    }
    // The extension handler stands on the left of the || so that it sees the message even when
    // handled is already true.
    return extensionHandler_->processMessage(browser, frame, source, message) || handled;
}

}  // namespace kiv
