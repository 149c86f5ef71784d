// The page half of the web engine's tests: the runtime's application handler
// that also answers the tests' requests, so that a page's own values reach
// the tests through the real conversions and a real process message.
//   "test.eval" [id, code]          -> "test.result" [id, value of the code]
//   "test.call" [id, name, value]   -> "test.result" [id, value the page function answered]
// A failure answers "test.error" [id, message].
#include "os/webengine/cef_v8.h"
#include "webview/kivcefapp.h"
#include "webview/v8values.h"

namespace kiv {

namespace {

class TestApp : public KivCefApp {
public:
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        std::string name = message->GetName().ToString();
        if (name != "test.eval" && name != "test.call")
            return KivCefApp::OnProcessMessageReceived(browser, frame, source, message);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        int64_t id = args->GetInt(0);
        CefRefPtr<CefV8Context> context = frame->GetV8Context();
        if (!context) return reply_error(frame, id, "no script context"), true;
        context->Enter();
        CefRefPtr<CefV8Value> result;
        std::string exception;
        if (name == "test.eval") {
            context->Eval(args->GetString(1), result, exception);
        } else {
            CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(args->GetString(1));
            if (fn && fn->IsFunction()) result = fn->ExecuteFunction(nullptr, {cefvalue_tov8(args->GetValue(2))});
            if (!result) exception = "the call failed";
        }
        CefRefPtr<CefValue> value = result ? cefvalue_fromv8(result) : nullptr;
        context->Exit();
        if (!value) return reply_error(frame, id, exception), true;
        CefRefPtr<CefProcessMessage> reply = cef_process_message_create("test.result");
        reply->GetArgumentList()->SetInt(0, id);
        reply->GetArgumentList()->SetValue(1, value);
        frame->SendProcessMessage(PID_BROWSER, reply);
        return true;
    }

private:
    static void reply_error(CefRefPtr<CefFrame> frame, int64_t id, const std::string &text) {
        CefRefPtr<CefProcessMessage> reply = cef_process_message_create("test.error");
        reply->GetArgumentList()->SetInt(0, id);
        reply->GetArgumentList()->SetString(1, text);
        frame->SendProcessMessage(PID_BROWSER, reply);
    }
};

}  // namespace

CefRefPtr<CefApp> webext_make_app() { return new TestApp; }

}  // namespace kiv
