// Page values to the engine's values and back, in the page's process. A whole
// number keeps its value: 3000000000 stays positive.
#include "webview/v8values.h"

namespace kiv {

// Converts values between a page's script and the engine's value type by walking them recursively.
// Each direction tests the type, copies a scalar, and calls itself for the members of a list or
// object before it stores them in the new container. What has no counterpart becomes null, so list
// positions are kept.
CefRefPtr<CefValue> cefvalue_fromv8(CefRefPtr<CefV8Value> v) {
    CefRefPtr<CefValue> out = cef_value_create();
    if (!v) return out;
    if (v->IsBool()) {
        out->SetBool(v->GetBoolValue());
    } else if (v->IsInt()) {
        out->SetInt(v->GetIntValue());
    } else if (v->IsUInt()) {
        // The 32-bit unsigned value is widened to 64 bits before it is stored, so 4294967295 does
        // not turn into -1.
        out->SetInt(int64_t(v->GetUIntValue()));
    } else if (v->IsDouble()) {
        out->SetDouble(v->GetDoubleValue());
    } else if (v->IsString()) {
        out->SetString(v->GetStringValue());
    } else if (v->IsArray()) {
        // An array is an object too in JavaScript, so it is tested first; otherwise it would come
        // out as a dictionary keyed by index.
        CefRefPtr<CefListValue> list = cef_list_value_create();
        int n = v->GetArrayLength();
        // The list gets its full size first, so the loop can set each element by index.
        list->SetSize(size_t(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) list->SetValue(size_t(i), cefvalue_fromv8(v->GetValue(i)));
        out->SetList(list);
    } else if (v->IsObject()) {
        CefRefPtr<CefDictionaryValue> dict = cef_dictionary_value_create();
        std::vector<CefString> keys;
        v->GetKeys(keys);
        for (const CefString &k : keys) dict->SetValue(k, cefvalue_fromv8(v->GetValue(k)));
        out->SetDictionary(dict);
    } else {
        out->SetNull();  // dates, null, undefined and anything else
    }
    return out;
}

CefRefPtr<CefV8Value> cefvalue_tov8(CefRefPtr<CefValue> value) {
    if (!value) return CefV8Value::CreateNull();
    switch (value->GetType()) {
    case VTYPE_BOOL: return CefV8Value::CreateBool(value->GetBool());
    case VTYPE_INT: return CefV8Value::CreateInt(value->GetInt());
    case VTYPE_DOUBLE: return CefV8Value::CreateDouble(value->GetDouble());
    case VTYPE_STRING: return CefV8Value::CreateString(value->GetString());
    case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
        CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
        CefDictionaryValue::KeyList keys;
        dict->GetKeys(keys);
        for (const CefString &k : keys)
            if (object) object->SetValue(k, cefvalue_tov8(dict->GetValue(k)), V8_PROPERTY_ATTRIBUTE_NONE);
        // When the object could not be created the loop stores nothing, and the empty reference is
        // returned.
        return object;
    }
    case VTYPE_LIST: {
        CefRefPtr<CefListValue> list = value->GetList();
        CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(int(list->GetSize()));
        for (size_t i = 0; i < list->GetSize(); ++i)
            if (array) array->SetValue(int(i), cefvalue_tov8(list->GetValue(i)));
        return array;
    }
    // Null, binary and invalid values end up here.
    default: return CefV8Value::CreateNull();
    }
}

}  // namespace kiv
