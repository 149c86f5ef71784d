// The page's script values and contexts as the web views use them, over
// JavaScriptCore (render process only). Numbers are doubles in the page; a
// whole number in the signed 32-bit range counts as an integer, one in the
// unsigned 32-bit range as an unsigned integer.
#pragma once

#include <vector>

#include "os/webengine/cef_app.h"

typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;

enum cef_v8_propertyattribute_t {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

class CefV8Value;
class CefV8Handler;

class CefV8Context : public CefBaseRefCounted {
public:
    // The context entered last on this thread, else the one whose script is running.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    static CefRefPtr<CefV8Context> Wrap(JSCContext *context, CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame);
    ~CefV8Context() override;
    CefRefPtr<CefBrowser> GetBrowser() { return browser_; }
    CefRefPtr<CefFrame> GetFrame() { return frame_; }
    CefRefPtr<CefV8Value> GetGlobal();
    bool Enter();
    bool Exit();
    bool IsSame(CefRefPtr<CefV8Context> that) const { return that && that->context_ == context_; }
    // Runs code in the page; the result or, on an exception, null and its message.
    bool Eval(const CefString &code, CefRefPtr<CefV8Value> &retval, std::string &exception);
    JSCContext *native() const { return context_; }

private:
    JSCContext *context_ = nullptr;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    IMPLEMENT_REFCOUNTING(CefV8Context);
};

class CefV8Value : public CefBaseRefCounted {
public:
    using ValueList = std::vector<CefRefPtr<CefV8Value>>;
    // The factories make values in the current context (CefV8Context::GetCurrentContext).
    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int64_t value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString &value);
    static CefRefPtr<CefV8Value> CreateObject();
    static CefRefPtr<CefV8Value> CreateArray(int length);
    // A page function that calls handler->Execute with name and the page's
    // arguments; an exception text it sets is thrown into the page.
    static CefRefPtr<CefV8Value> CreateFunction(const CefString &name, CefRefPtr<CefV8Handler> handler);
    static CefRefPtr<CefV8Value> Wrap(JSCValue *value);  // takes a reference of its own
    ~CefV8Value() override;

    bool IsValid() const { return value_ != nullptr; }
    bool IsUndefined() const;
    bool IsNull() const;
    bool IsBool() const;
    bool IsInt() const;
    bool IsUInt() const;
    bool IsDouble() const;
    bool IsDate() const;
    bool IsString() const;
    bool IsObject() const;  // arrays, functions and array buffers too; dates not
    bool IsArray() const;
    bool IsArrayBuffer() const;
    bool IsFunction() const;
    bool IsSame(CefRefPtr<CefV8Value> that) const;

    bool GetBoolValue() const;
    int32_t GetIntValue() const;
    uint32_t GetUIntValue() const;
    double GetDoubleValue() const;
    CefString GetStringValue() const;

    int GetArrayLength() const;
    bool GetKeys(std::vector<CefString> &keys) const;
    CefRefPtr<CefV8Value> GetValue(const CefString &key) const;
    CefRefPtr<CefV8Value> GetValue(int index) const;
    bool SetValue(const CefString &key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute);
    bool SetValue(int index, CefRefPtr<CefV8Value> value);
    // Calls this function with the receiver (null: undefined); null when it threw.
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const ValueList &arguments);
    JSCValue *native() const { return value_; }

private:
    bool isWholeIn(double lo, double hi) const;
    JSCValue *value_ = nullptr;
    IMPLEMENT_REFCOUNTING(CefV8Value);
};

// The native side of functions made with CefV8Value::CreateFunction. The
// receiver is not known over JavaScriptCore (object is null).
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    virtual bool Execute(const CefString &name, CefRefPtr<CefV8Value> object, const CefV8Value::ValueList &arguments,
                         CefRefPtr<CefV8Value> &retval, CefString &exception) = 0;
};
