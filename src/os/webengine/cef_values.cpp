// The engine's generic values and their form on the wire between the
// runtime and a page's process (GVariant, which WebKit's messages carry).
#include "os/webengine/cef_values.h"

#include <glib.h>

#include <cstring>

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void *data, size_t size) {
    CefRefPtr<CefBinaryValue> v(new CefBinaryValue);
    if (data && size) v->bytes_.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    return v;
}

// ---- CefValue ------------------------------------------------------------------------------------

CefRefPtr<CefValue> CefValue::Create() { return new CefValue; }
CefRefPtr<CefValue> cef_value_create() { return CefValue::Create(); }
CefRefPtr<CefListValue> cef_list_value_create() { return CefListValue::Create(); }
CefRefPtr<CefDictionaryValue> cef_dictionary_value_create() { return CefDictionaryValue::Create(); }

void CefValue::reset() {
    b_ = false;
    i_ = 0;
    d_ = 0;
    s_.clear();
    bin_ = nullptr;
    list_ = nullptr;
    dict_ = nullptr;
}
void CefValue::SetInvalid() {
    reset();
    type_ = VTYPE_INVALID;
}
bool CefValue::SetNull() {
    reset();
    type_ = VTYPE_NULL;
    return true;
}
bool CefValue::SetBool(bool v) {
    reset();
    type_ = VTYPE_BOOL;
    b_ = v;
    return true;
}
bool CefValue::SetInt(int64_t v) {
    reset();
    type_ = VTYPE_INT;
    i_ = v;
    return true;
}
bool CefValue::SetDouble(double v) {
    reset();
    type_ = VTYPE_DOUBLE;
    d_ = v;
    return true;
}
bool CefValue::SetString(const CefString &v) {
    reset();
    type_ = VTYPE_STRING;
    s_ = v.ToString();
    return true;
}
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> v) {
    if (!v) return SetNull();
    reset();
    type_ = VTYPE_BINARY;
    bin_ = v;
    return true;
}
bool CefValue::SetList(CefRefPtr<CefListValue> v) {
    if (!v) return SetNull();
    reset();
    type_ = VTYPE_LIST;
    list_ = v;
    return true;
}
bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> v) {
    if (!v) return SetNull();
    reset();
    type_ = VTYPE_DICTIONARY;
    dict_ = v;
    return true;
}
CefRefPtr<CefValue> CefValue::Copy() const {
    CefRefPtr<CefValue> c = Create();
    switch (type_) {
    case VTYPE_INVALID: c->SetInvalid(); break;
    case VTYPE_NULL: break;
    case VTYPE_BOOL: c->SetBool(b_); break;
    case VTYPE_INT: c->SetInt(i_); break;
    case VTYPE_DOUBLE: c->SetDouble(d_); break;
    case VTYPE_STRING: c->SetString(s_); break;
    case VTYPE_BINARY: c->SetBinary(CefBinaryValue::Create(bin_->bytes().data(), bin_->GetSize())); break;
    case VTYPE_LIST: c->SetList(list_->Copy()); break;
    case VTYPE_DICTIONARY: c->SetDictionary(dict_->Copy()); break;
    }
    return c;
}

// ---- CefListValue --------------------------------------------------------------------------------

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue; }
bool CefListValue::SetSize(size_t size) {
    size_t old = items_.size();
    items_.resize(size);
    for (size_t i = old; i < size; ++i) items_[i] = CefValue::Create();
    return true;
}
bool CefListValue::Clear() {
    items_.clear();
    return true;
}
bool CefListValue::Remove(size_t index) {
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + long(index));
    return true;
}
CefValueType CefListValue::GetType(size_t index) const {
    return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID;
}
CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
    return index < items_.size() ? items_[index] : nullptr;
}
#define LIST_GET(Type, Name, Fallback)                                                 \
    Type CefListValue::Get##Name(size_t index) const {                                 \
        return index < items_.size() ? items_[index]->Get##Name() : Fallback;          \
    }
LIST_GET(bool, Bool, false)
LIST_GET(int64_t, Int, 0)
LIST_GET(double, Double, 0.0)
LIST_GET(CefString, String, CefString())
LIST_GET(CefRefPtr<CefBinaryValue>, Binary, nullptr)
LIST_GET(CefRefPtr<CefDictionaryValue>, Dictionary, nullptr)
LIST_GET(CefRefPtr<CefListValue>, List, nullptr)
#undef LIST_GET
CefRefPtr<CefValue> CefListValue::slot(size_t index) {
    if (index >= items_.size()) SetSize(index + 1);
    return items_[index];
}
bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
    if (!value) return false;
    if (index >= items_.size()) SetSize(index + 1);
    items_[index] = value->Copy();
    return true;
}
bool CefListValue::SetNull(size_t index) { return slot(index)->SetNull(); }
bool CefListValue::SetBool(size_t index, bool v) { return slot(index)->SetBool(v); }
bool CefListValue::SetInt(size_t index, int64_t v) { return slot(index)->SetInt(v); }
bool CefListValue::SetDouble(size_t index, double v) { return slot(index)->SetDouble(v); }
bool CefListValue::SetString(size_t index, const CefString &v) { return slot(index)->SetString(v); }
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> v) { return slot(index)->SetBinary(v); }
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> v) { return slot(index)->SetDictionary(v); }
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> v) { return slot(index)->SetList(v); }
CefRefPtr<CefListValue> CefListValue::Copy() const {
    CefRefPtr<CefListValue> c = Create();
    for (const auto &item : items_) c->items_.push_back(item->Copy());
    return c;
}

// ---- CefDictionaryValue --------------------------------------------------------------------------

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue; }
bool CefDictionaryValue::Clear() {
    items_.clear();
    return true;
}
bool CefDictionaryValue::HasKey(const CefString &key) const { return items_.count(key.ToString()) != 0; }
bool CefDictionaryValue::GetKeys(KeyList &keys) const {
    for (const auto &[k, v] : items_) keys.emplace_back(k);
    return true;
}
bool CefDictionaryValue::Remove(const CefString &key) { return items_.erase(key.ToString()) != 0; }
CefValueType CefDictionaryValue::GetType(const CefString &key) const {
    auto it = items_.find(key.ToString());
    return it != items_.end() ? it->second->GetType() : VTYPE_INVALID;
}
CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString &key) const {
    auto it = items_.find(key.ToString());
    return it != items_.end() ? it->second : nullptr;
}
#define DICT_GET(Type, Name, Fallback)                                                 \
    Type CefDictionaryValue::Get##Name(const CefString &key) const {                   \
        auto it = items_.find(key.ToString());                                         \
        return it != items_.end() ? it->second->Get##Name() : Fallback;                \
    }
DICT_GET(bool, Bool, false)
DICT_GET(int64_t, Int, 0)
DICT_GET(double, Double, 0.0)
DICT_GET(CefString, String, CefString())
DICT_GET(CefRefPtr<CefBinaryValue>, Binary, nullptr)
DICT_GET(CefRefPtr<CefDictionaryValue>, Dictionary, nullptr)
DICT_GET(CefRefPtr<CefListValue>, List, nullptr)
#undef DICT_GET
CefRefPtr<CefValue> CefDictionaryValue::slot(const CefString &key) {
    CefRefPtr<CefValue> &v = items_[key.ToString()];
    if (!v) v = CefValue::Create();
    return v;
}
bool CefDictionaryValue::SetValue(const CefString &key, CefRefPtr<CefValue> value) {
    if (!value) return false;
    items_[key.ToString()] = value->Copy();
    return true;
}
bool CefDictionaryValue::SetNull(const CefString &key) { return slot(key)->SetNull(); }
bool CefDictionaryValue::SetBool(const CefString &key, bool v) { return slot(key)->SetBool(v); }
bool CefDictionaryValue::SetInt(const CefString &key, int64_t v) { return slot(key)->SetInt(v); }
bool CefDictionaryValue::SetDouble(const CefString &key, double v) { return slot(key)->SetDouble(v); }
bool CefDictionaryValue::SetString(const CefString &key, const CefString &v) { return slot(key)->SetString(v); }
bool CefDictionaryValue::SetBinary(const CefString &key, CefRefPtr<CefBinaryValue> v) { return slot(key)->SetBinary(v); }
bool CefDictionaryValue::SetDictionary(const CefString &key, CefRefPtr<CefDictionaryValue> v) {
    return slot(key)->SetDictionary(v);
}
bool CefDictionaryValue::SetList(const CefString &key, CefRefPtr<CefListValue> v) { return slot(key)->SetList(v); }
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy() const {
    CefRefPtr<CefDictionaryValue> c = Create();
    for (const auto &[k, v] : items_) c->items_[k] = v->Copy();
    return c;
}

// ---- the wire form -------------------------------------------------------------------------------

GVariant *cefvalue_to_variant(const CefValue &value) {
    GVariant *content = nullptr;
    switch (value.GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: content = g_variant_new_tuple(nullptr, 0); break;
    case VTYPE_BOOL: content = g_variant_new_boolean(value.GetBool()); break;
    case VTYPE_INT: content = g_variant_new_int64(value.GetInt()); break;
    case VTYPE_DOUBLE: content = g_variant_new_double(value.GetDouble()); break;
    case VTYPE_STRING: content = g_variant_new_string(value.GetString().c_str()); break;
    case VTYPE_BINARY: {
        const auto &bytes = value.GetBinary()->bytes();
        content = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        break;
    }
    case VTYPE_LIST: {
        CefRefPtr<CefListValue> list = value.GetList();
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
        for (size_t i = 0; i < list->GetSize(); ++i)
            g_variant_builder_add(&b, "v", cefvalue_to_variant(*list->GetValue(i)));
        content = g_variant_builder_end(&b);
        break;
    }
    case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> dict = value.GetDictionary();
        CefDictionaryValue::KeyList keys;
        dict->GetKeys(keys);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        for (const auto &k : keys) g_variant_builder_add(&b, "{sv}", k.c_str(), cefvalue_to_variant(*dict->GetValue(k)));
        content = g_variant_builder_end(&b);
        break;
    }
    }
    return g_variant_new("(yv)", guchar(value.GetType()), content);
}

CefRefPtr<CefValue> cefvalue_from_variant(GVariant *variant) {
    CefRefPtr<CefValue> out = CefValue::Create();
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(yv)"))) {
        out->SetInvalid();
        return out;
    }
    guchar type = 0;
    GVariant *content = nullptr;
    g_variant_get(variant, "(yv)", &type, &content);
    auto is = [&](const char *t) { return g_variant_is_of_type(content, G_VARIANT_TYPE(t)); };
    switch (type) {
    case VTYPE_NULL: break;
    case VTYPE_BOOL:
        if (is("b")) out->SetBool(g_variant_get_boolean(content));
        break;
    case VTYPE_INT:
        if (is("x")) out->SetInt(g_variant_get_int64(content));
        break;
    case VTYPE_DOUBLE:
        if (is("d")) out->SetDouble(g_variant_get_double(content));
        break;
    case VTYPE_STRING:
        if (is("s")) out->SetString(g_variant_get_string(content, nullptr));
        break;
    case VTYPE_BINARY:
        if (is("ay")) {
            gsize n = 0;
            const void *data = g_variant_get_fixed_array(content, &n, 1);
            out->SetBinary(CefBinaryValue::Create(data, n));
        }
        break;
    case VTYPE_LIST:
        if (is("av")) {
            CefRefPtr<CefListValue> list = CefListValue::Create();
            gsize n = g_variant_n_children(content);
            list->SetSize(n);
            for (gsize i = 0; i < n; ++i) {
                GVariant *child = g_variant_get_child_value(content, i);
                GVariant *inner = g_variant_get_variant(child);
                list->SetValue(i, cefvalue_from_variant(inner));
                g_variant_unref(inner);
                g_variant_unref(child);
            }
            out->SetList(list);
        }
        break;
    case VTYPE_DICTIONARY:
        if (is("a{sv}")) {
            CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
            GVariantIter iter;
            g_variant_iter_init(&iter, content);
            const char *key = nullptr;
            GVariant *inner = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &inner)) {
                dict->SetValue(key, cefvalue_from_variant(inner));
                g_variant_unref(inner);
            }
            out->SetDictionary(dict);
        }
        break;
    default: out->SetInvalid(); break;
    }
    if (content) g_variant_unref(content);
    return out;
}
