// The web engine's generic values: a value, a list and a dictionary with
// string keys, each holding values of the nine engine types. Process
// messages carry them between the runtime and the page's process.
//
// Integers are 64 bits wide here: a page's whole number (3000000000) and a
// long atom beyond 32 bits (5000000000) cross whole instead of being cut to
// 32 bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "os/webengine/cef_base.h"

typedef struct _GVariant GVariant;

enum cef_value_type_t {
    VTYPE_INVALID = 0,
    VTYPE_NULL = 1,
    VTYPE_BOOL = 2,
    VTYPE_INT = 3,
    VTYPE_DOUBLE = 4,
    VTYPE_STRING = 5,
    VTYPE_BINARY = 6,
    VTYPE_DICTIONARY = 7,
    VTYPE_LIST = 8,
};
using CefValueType = cef_value_type_t;

class CefValue;
class CefListValue;
class CefDictionaryValue;

class CefBinaryValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefBinaryValue> Create(const void *data, size_t size);
    size_t GetSize() const { return bytes_.size(); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefValue> Create();  // null
    bool IsValid() const { return true; }
    CefValueType GetType() const { return type_; }
    bool GetBool() const { return type_ == VTYPE_BOOL && b_; }
    int64_t GetInt() const { return type_ == VTYPE_INT ? i_ : 0; }
    double GetDouble() const { return type_ == VTYPE_DOUBLE ? d_ : 0.0; }
    CefString GetString() const { return type_ == VTYPE_STRING ? CefString(s_) : CefString(); }
    CefRefPtr<CefBinaryValue> GetBinary() const { return type_ == VTYPE_BINARY ? bin_ : nullptr; }
    CefRefPtr<CefListValue> GetList() const { return type_ == VTYPE_LIST ? list_ : nullptr; }
    CefRefPtr<CefDictionaryValue> GetDictionary() const { return type_ == VTYPE_DICTIONARY ? dict_ : nullptr; }
    bool SetNull();
    bool SetBool(bool v);
    bool SetInt(int64_t v);
    bool SetDouble(double v);
    bool SetString(const CefString &v);
    bool SetBinary(CefRefPtr<CefBinaryValue> v);
    bool SetList(CefRefPtr<CefListValue> v);
    bool SetDictionary(CefRefPtr<CefDictionaryValue> v);
    // A deep copy: nothing is shared with this value.
    CefRefPtr<CefValue> Copy() const;
    // Marks a value made as the invalid value (the engine's type 0).
    void SetInvalid();

private:
    void reset();
    CefValueType type_ = VTYPE_NULL;
    bool b_ = false;
    int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
    CefRefPtr<CefBinaryValue> bin_;
    CefRefPtr<CefListValue> list_;
    CefRefPtr<CefDictionaryValue> dict_;
    IMPLEMENT_REFCOUNTING(CefValue);
};

// The bytes of a list's items in the wire form (see below), as a list read
// from the wire keeps them until something asks for its items.
struct CefWireItems {
    std::shared_ptr<const std::string> bytes;  // the items, one after another
    uint32_t count = 0;
};

class CefListValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();
    bool IsValid() const { return true; }
    size_t GetSize() const;
    bool SetSize(size_t size);
    bool Clear();
    bool Remove(size_t index);
    CefValueType GetType(size_t index) const;
    CefRefPtr<CefValue> GetValue(size_t index) const;
    bool GetBool(size_t index) const;
    int64_t GetInt(size_t index) const;
    double GetDouble(size_t index) const;
    CefString GetString(size_t index) const;
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
    CefRefPtr<CefListValue> GetList(size_t index) const;
    // Each setter grows the list to hold the index; a value is stored as a copy.
    bool SetValue(size_t index, CefRefPtr<CefValue> value);
    bool SetNull(size_t index);
    bool SetBool(size_t index, bool v);
    bool SetInt(size_t index, int64_t v);
    bool SetDouble(size_t index, double v);
    bool SetString(size_t index, const CefString &v);
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> v);
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> v);
    bool SetList(size_t index, CefRefPtr<CefListValue> v);
    CefRefPtr<CefListValue> Copy() const;
    // Stores the value itself, not a copy (for values nobody else holds).
    void Adopt(size_t index, CefRefPtr<CefValue> value);
    // A list read from the wire whose items nobody has asked for yet: their
    // bytes (checked when the list was read), so that a converter can read
    // them directly without making a value for each. False once the items
    // are made (any other call makes them).
    bool GetWireItems(CefWireItems &out) const;
    // A list whose items are made from these bytes when first asked for.
    static CefRefPtr<CefListValue> FromWire(CefWireItems items);

private:
    CefRefPtr<CefValue> slot(size_t index);
    // Makes the items of a list read from the wire, once.
    void items_made() const {
        if (wire_pending_.load(std::memory_order_acquire)) make_items();
    }
    void make_items() const;
    mutable std::vector<CefRefPtr<CefValue>> items_;
    mutable CefWireItems wire_;                    // while wire_pending_
    mutable std::atomic<bool> wire_pending_{false};
    IMPLEMENT_REFCOUNTING(CefListValue);
};

class CefDictionaryValue : public CefBaseRefCounted {
public:
    using KeyList = std::vector<CefString>;
    static CefRefPtr<CefDictionaryValue> Create();
    bool IsValid() const { return true; }
    size_t GetSize() const { return items_.size(); }
    bool Clear();
    bool HasKey(const CefString &key) const;
    // The keys in the engine's order: sorted by key.
    bool GetKeys(KeyList &keys) const;
    bool Remove(const CefString &key);
    CefValueType GetType(const CefString &key) const;
    CefRefPtr<CefValue> GetValue(const CefString &key) const;
    bool GetBool(const CefString &key) const;
    int64_t GetInt(const CefString &key) const;
    double GetDouble(const CefString &key) const;
    CefString GetString(const CefString &key) const;
    CefRefPtr<CefBinaryValue> GetBinary(const CefString &key) const;
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString &key) const;
    CefRefPtr<CefListValue> GetList(const CefString &key) const;
    bool SetValue(const CefString &key, CefRefPtr<CefValue> value);
    bool SetNull(const CefString &key);
    bool SetBool(const CefString &key, bool v);
    bool SetInt(const CefString &key, int64_t v);
    bool SetDouble(const CefString &key, double v);
    bool SetString(const CefString &key, const CefString &v);
    bool SetBinary(const CefString &key, CefRefPtr<CefBinaryValue> v);
    bool SetDictionary(const CefString &key, CefRefPtr<CefDictionaryValue> v);
    bool SetList(const CefString &key, CefRefPtr<CefListValue> v);
    CefRefPtr<CefDictionaryValue> Copy() const;
    // Stores the value itself, not a copy (for values nobody else holds).
    void Adopt(std::string key, CefRefPtr<CefValue> value);
    // The entries in key order, without copying the keys.
    const std::map<std::string, CefRefPtr<CefValue>> &Items() const { return items_; }

private:
    CefRefPtr<CefValue> slot(const CefString &key);
    std::map<std::string, CefRefPtr<CefValue>> items_;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

CefRefPtr<CefValue> cef_value_create();
CefRefPtr<CefListValue> cef_list_value_create();
CefRefPtr<CefDictionaryValue> cef_dictionary_value_create();

// What crosses the process boundary: a value in a compact byte form (each
// value its type code, then its content: 8 bytes for an integer or a double,
// 1 for a boolean, a 32-bit length and the bytes for a string or binary, a
// 32-bit count and the items for a list, and key and item pairs for a
// dictionary), carried in a GVariant of type "ay". Reading checks every
// length against what remains and nests at most 512 deep; unreadable input
// reads as the invalid value.
void cefvalue_write(const CefValue &value, std::string &out);
CefRefPtr<CefValue> cefvalue_read(const char *data, size_t size);
GVariant *cefvalue_to_variant(const CefValue &value);
CefRefPtr<CefValue> cefvalue_from_variant(GVariant *variant);

// Reads values of the wire form one after another, for converters that read
// a list's wire items (CefListValue::GetWireItems) directly. The bytes were
// checked when read: every length fits.
class CefWireCursor {
public:
    CefWireCursor(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool AtEnd() const { return p_ >= end_; }
    // The next value's type; its content is read with one of the calls below
    // (nothing for the invalid and null values).
    CefValueType TakeType() { return CefValueType(uint8_t(*p_++)); }
    bool TakeBool() { return *p_++ != 0; }
    int64_t TakeInt() { return fixed<int64_t>(); }
    double TakeDouble() { return fixed<double>(); }
    // A string's or binary's bytes, or a dictionary's key.
    std::string_view TakeText() {
        uint32_t n = fixed<uint32_t>();
        std::string_view t(p_, n);
        p_ += n;
        return t;
    }
    // The items of a list, or the key and value pairs of a dictionary.
    uint32_t TakeCount() { return fixed<uint32_t>(); }
    // Passes over one whole value.
    void Skip();

private:
    template <class T>
    T fixed() {
        T v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    const char *p_;
    const char *end_;
};
