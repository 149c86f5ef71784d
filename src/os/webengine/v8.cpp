// Script values and contexts of a page over JavaScriptCore (render process).
#include <jsc/jsc.h>

#include <cmath>

#include "os/webengine/cef_v8.h"

namespace {

// Contexts entered and not yet left on this thread, innermost last. The pointers are not
// referenced, so a CefV8Context must outlive the span between its Enter and Exit.
thread_local std::vector<JSCContext *> t_entered;

// An entered context wins; otherwise JavaScriptCore's current one is used, which exists while a
// script is calling native code. Outside both this is null, and the Create functions then return
// null.
JSCContext *current_context() {
    if (!t_entered.empty()) return t_entered.back();
    return jsc_context_get_current();
}

// Takes over a reference the caller owns: Wrap adds one and this drops the original, leaving the
// wrapper's. Use it for values JavaScriptCore returns as owned; a borrowed value must go to Wrap,
// or it would be released once too often.
CefRefPtr<CefV8Value> adopt(JSCValue *v) {
    if (!v) return nullptr;
    CefRefPtr<CefV8Value> out = CefV8Value::Wrap(v);
    g_object_unref(v);
    return out;
}

}  // namespace

// The default for frames without scripts; frame classes that have a context override it.
CefRefPtr<CefV8Context> CefFrame::GetV8Context() { return nullptr; }

// ---- contexts ------------------------------------------------------------------------------------

CefRefPtr<CefV8Context> CefV8Context::Wrap(JSCContext *context, CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame) {
    if (!context) return nullptr;
    CefRefPtr<CefV8Context> c(new CefV8Context);
    c->context_ = JSC_CONTEXT(g_object_ref(context));
    c->browser_ = browser;
    c->frame_ = frame;
    return c;
}

CefV8Context::~CefV8Context() {
    if (context_) g_object_unref(context_);
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    // Each call makes a new wrapper without browser or frame, so two answers for one context are
    // different objects.
    return Wrap(current_context(), nullptr, nullptr);
}

CefRefPtr<CefV8Value> CefV8Context::GetGlobal() { return adopt(jsc_context_get_global_object(context_)); }

bool CefV8Context::Enter() {
    t_entered.push_back(context_);
    return true;
}

bool CefV8Context::Exit() {
    // Exits must mirror the entries. After A.Enter and B.Enter, A.Exit returns false and changes
    // nothing; B.Exit and then A.Exit both succeed.
    if (t_entered.empty() || t_entered.back() != context_) return false;
    t_entered.pop_back();
    return true;
}

// Returns true with the result in retval, or false with retval null and the message in exception.
// On success exception is left as the caller passed it.
bool CefV8Context::Eval(const CefString &code, CefRefPtr<CefV8Value> &retval, std::string &exception) {
    retval = adopt(jsc_context_evaluate(context_, code.c_str(), -1));
    if (JSCException *e = jsc_context_get_exception(context_)) {
        exception = jsc_exception_get_message(e) ? jsc_exception_get_message(e) : "";
        // A caught exception stays on the context until cleared; left there, the next Eval would
        // report it as its own.
        jsc_context_clear_exception(context_);
        retval = nullptr;
        return false;
    }
    return true;
}

// ---- native functions ----------------------------------------------------------------------------

namespace {

// Owned by the script function it backs: passed as user data at creation and deleted by
// native_free when JavaScriptCore lets the function go.
struct NativeFunction {
    std::string name;
    CefRefPtr<CefV8Handler> handler;
};

void native_free(gpointer data) { delete static_cast<NativeFunction *>(data); }

// Bridge from a script call to the handler. The handler gets no receiver (null), and its exception
// text, if not empty, is thrown into the calling script.
JSCValue *native_call(GPtrArray *args, gpointer data) {
    auto *fn = static_cast<NativeFunction *>(data);
    JSCContext *c = jsc_context_get_current();
    CefV8Value::ValueList list;
    // The array lends its values, so they are wrapped with a reference of their own, not adopted.
    for (guint i = 0; args && i < args->len; ++i) list.push_back(CefV8Value::Wrap(JSC_VALUE(g_ptr_array_index(args, i))));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    CefRefPtr<CefV8Handler> keep = fn->handler;  // the call may drop the function
    keep->Execute(fn->name, nullptr, list, retval, exception);
    if (!exception.empty() && c) jsc_context_throw(c, exception.c_str());
    // The caller takes ownership of the returned value, while retval drops its reference on
    // return; hence the extra one.
    if (retval && retval->native()) return JSC_VALUE(g_object_ref(retval->native()));
    return c ? jsc_value_new_undefined(c) : nullptr;
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString &name, CefRefPtr<CefV8Handler> handler) {
    JSCContext *c = current_context();
    if (!c || !handler) return nullptr;
    auto *fn = new NativeFunction{name.ToString(), handler};
    // The variadic form hands native_call all arguments as one array, whatever number the script
    // passes.
    return adopt(jsc_value_new_function_variadic(c, fn->name.c_str(), G_CALLBACK(&native_call), fn, &native_free,
                                                 JSC_TYPE_VALUE));
}

// ---- values --------------------------------------------------------------------------------------

CefRefPtr<CefV8Value> CefV8Value::Wrap(JSCValue *value) {
    if (!value) return nullptr;
    CefRefPtr<CefV8Value> v(new CefV8Value);
    v->value_ = JSC_VALUE(g_object_ref(value));
    return v;
}

CefV8Value::~CefV8Value() {
    if (value_) g_object_unref(value_);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_undefined(c)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_null(c)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_boolean(c, value)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int64_t value) {
    JSCContext *c = current_context();
    // Script numbers are doubles, so integers are exact up to 2^53; 9007199254740993 becomes
    // 9007199254740992.
    return c ? adopt(jsc_value_new_number(c, double(value))) : nullptr;
}
// Widening to 64 bits first keeps large values positive: 4294967295 stays itself and does not turn
// into -1.
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) { return CreateInt(int64_t(value)); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_number(c, value)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString &value) {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_string(c, value.c_str())) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() {
    JSCContext *c = current_context();
    return c ? adopt(jsc_value_new_object(c, nullptr, nullptr)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
    JSCContext *c = current_context();
    if (!c) return nullptr;
    CefRefPtr<CefV8Value> a = adopt(jsc_value_new_array(c, G_TYPE_NONE));
    // Setting length on an empty array makes holes, not stored values: reading an index before it
    // is set gives undefined. Zero or a negative length leaves the array empty.
    if (a && length > 0) {
        JSCValue *n = jsc_value_new_number(c, length);
        jsc_value_object_set_property(a->value_, "length", n);
        g_object_unref(n);
    }
    return a;
}

bool CefV8Value::IsUndefined() const { return value_ && jsc_value_is_undefined(value_); }
bool CefV8Value::IsNull() const { return value_ && jsc_value_is_null(value_); }
bool CefV8Value::IsBool() const { return value_ && jsc_value_is_boolean(value_); }
// Tests the value, not a stored type, since script has one number type: 5.0 passes as an integer,
// while 5.5, NaN and the infinities do not. 3000000000 fails IsInt but passes IsUInt.
bool CefV8Value::isWholeIn(double lo, double hi) const {
    if (!value_ || !jsc_value_is_number(value_)) return false;
    double d = jsc_value_to_double(value_);
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return false;
    return !(d == 0 && std::signbit(d));  // -0 is a double
}
bool CefV8Value::IsInt() const { return isWholeIn(-2147483648.0, 2147483647.0); }
bool CefV8Value::IsUInt() const { return isWholeIn(0, 4294967295.0); }
// True for whole numbers too, so a caller that tells the kinds apart must ask IsInt or IsUInt
// first.
bool CefV8Value::IsDouble() const { return value_ && jsc_value_is_number(value_); }
bool CefV8Value::IsDate() const {
    return value_ && jsc_value_is_object(value_) && jsc_value_object_is_instance_of(value_, "Date");
}
bool CefV8Value::IsString() const { return value_ && jsc_value_is_string(value_); }
// Dates are excluded, but arrays and functions are objects in script and pass; test for those
// first.
bool CefV8Value::IsObject() const { return value_ && jsc_value_is_object(value_) && !IsDate(); }
bool CefV8Value::IsArray() const { return value_ && jsc_value_is_array(value_); }
bool CefV8Value::IsArrayBuffer() const { return value_ && jsc_value_is_array_buffer(value_); }
bool CefV8Value::IsFunction() const { return value_ && jsc_value_is_function(value_); }
bool CefV8Value::IsSame(CefRefPtr<CefV8Value> that) const {
    if (!that || !value_ || !that->value_) return false;
    if (value_ == that->value_) return true;
    // Two wrappers of one page object: strict equality in the page.
    JSCContext *c = jsc_value_get_context(value_);
    // Object.is differs from === at two points: NaN is the same as NaN, and 0 is not the same as
    // -0.
    JSCValue *is = jsc_context_evaluate(c, "Object.is", -1);
    JSCValue *r = jsc_value_function_call(is, JSC_TYPE_VALUE, value_, JSC_TYPE_VALUE, that->value_, G_TYPE_NONE);
    bool same = r && jsc_value_to_boolean(r);
    if (r) g_object_unref(r);
    g_object_unref(is);
    return same;
}

// Uses script truthiness without a type check: 0 and an empty string give false, a non-empty
// string gives true.
bool CefV8Value::GetBoolValue() const { return value_ && jsc_value_to_boolean(value_); }
int32_t CefV8Value::GetIntValue() const {
    if (!value_) return 0;
    double d = jsc_value_to_double(value_);
    if (!std::isfinite(d)) return 0;
    // Wraps modulo 2^32 as script's own integer conversion does: 4294967295 gives -1, and -1.5 is
    // cut to -1. The fmod keeps the number within the range of int64_t, where the cast is defined.
    return int32_t(uint32_t(int64_t(std::fmod(std::trunc(d), 4294967296.0))));
}
// The same 32 bits read as unsigned: 3000000000 passes through -1294967296 and comes back as
// 3000000000.
uint32_t CefV8Value::GetUIntValue() const { return uint32_t(GetIntValue()); }
double CefV8Value::GetDoubleValue() const { return value_ ? jsc_value_to_double(value_) : 0.0; }
CefString CefV8Value::GetStringValue() const {
    // No conversion takes place: a number such as 5 gives an empty string, not "5".
    if (!value_ || !jsc_value_is_string(value_)) return {};
    char *s = jsc_value_to_string(value_);
    CefString out(s ? s : "");
    g_free(s);
    return out;
}

int CefV8Value::GetArrayLength() const {
    if (!IsArray()) return 0;
    JSCValue *n = jsc_value_object_get_property(value_, "length");
    int len = n ? int(jsc_value_to_int32(n)) : 0;
    if (n) g_object_unref(n);
    return len;
}

bool CefV8Value::GetKeys(std::vector<CefString> &keys) const {
    if (!value_ || !jsc_value_is_object(value_)) return false;
    char **names = jsc_value_object_enumerate_properties(value_);
    // Names are appended; whatever the caller's vector already holds stays in front.
    for (char **p = names; p && *p; ++p) keys.emplace_back(*p);
    g_strfreev(names);
    return true;
}

CefRefPtr<CefV8Value> CefV8Value::GetValue(const CefString &key) const {
    if (!value_ || !jsc_value_is_object(value_)) return nullptr;
    // A missing property gives a wrapper of undefined, so null does not mean "not there".
    return adopt(jsc_value_object_get_property(value_, key.c_str()));
}

CefRefPtr<CefV8Value> CefV8Value::GetValue(int index) const {
    if (!value_ || !jsc_value_is_object(value_) || index < 0) return nullptr;
    return adopt(jsc_value_object_get_property_at_index(value_, guint(index)));
}

bool CefV8Value::SetValue(const CefString &key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) {
    if (!value_ || !value || !jsc_value_is_object(value_)) return false;
    // The attributes forbid while JavaScriptCore's flags permit, so each is inverted: no
    // attributes sets all three flags, and READONLY alone leaves the property configurable and
    // enumerable but not writable.
    int flags = 0;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= JSC_VALUE_PROPERTY_WRITABLE;
    // Defines the property on the object itself rather than assigning to it, so an inherited
    // setter is not run.
    jsc_value_object_define_property_data(value_, key.c_str(), JSCValuePropertyFlags(flags), value->value_);
    return true;
}

bool CefV8Value::SetValue(int index, CefRefPtr<CefV8Value> value) {
    if (!value_ || !value || index < 0 || !jsc_value_is_object(value_)) return false;
    jsc_value_object_set_property_at_index(value_, guint(index), value->value_);
    return true;
}

// Calls through the function's own "call" method with the receiver as first argument: object o
// with arguments 1 and 2 becomes f.call(o, 1, 2), three entries in args.
CefRefPtr<CefV8Value> CefV8Value::ExecuteFunction(CefRefPtr<CefV8Value> object, const ValueList &arguments) {
    if (!IsFunction()) return nullptr;
    JSCContext *c = jsc_value_get_context(value_);
    std::vector<JSCValue *> args;
    // Both branches yield an owned reference, so the single unref after the call fits either. The
    // other entries in args are borrowed from the argument list.
    JSCValue *receiver = object ? JSC_VALUE(g_object_ref(object->value_)) : jsc_value_new_undefined(c);
    args.push_back(receiver);
    for (const auto &a : arguments) args.push_back(a ? a->value_ : receiver);
    // Function.prototype.call gives the receiver as "this".
    JSCValue *call = jsc_value_object_get_property(value_, "call");
    JSCValue *r = nullptr;
    if (call) {
        r = jsc_value_object_invoke_methodv(value_, "call", guint(args.size()), args.data());
        g_object_unref(call);
    }
    g_object_unref(receiver);
    // A script exception is cleared and reported as null; its message is not passed on.
    if (jsc_context_get_exception(c)) {
        jsc_context_clear_exception(c);
        if (r) g_object_unref(r);
        return nullptr;
    }
    return adopt(r);
}
