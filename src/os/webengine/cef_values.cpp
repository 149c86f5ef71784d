// The engine's generic values and their form on the wire between the
// runtime and a page's process (GVariant, which WebKit's messages carry).
#include "os/webengine/cef_values.h"

#include <glib.h>

#include <cstring>
#include <mutex>

// Holds nested values and packs them into bytes and back. cefvalue_write emits a type byte and
// then the payload, recursing into containers. cefvalue_read first checks the whole input with
// check_value, then builds values with read_value or, for a list at the top, keeps the bytes in a
// pending CefListValue. Such a list makes its items on first need in make_items, under
// g_wire_lock, so code has to call items_made() before touching items_ of a list that may be
// pending. A change of layout must be made alike in cefvalue_write, read_value, check_value and
// CefWireCursor::Skip.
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

// The setters run this before they store, so a value holds the payload of one type at a time and
// lets go of a replaced container. type_ is left for the caller to set.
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
// Null turns into VTYPE_NULL here and in the two setters below, so a value typed as binary, list
// or dictionary has an object behind it; Copy and cefvalue_write dereference it untested. v holds
// its own reference, so it outlives reset() even if it is the object already stored.
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> v) {
    if (!v) return SetNull();
    reset();
    type_ = VTYPE_BINARY;
    bin_ = v;
    return true;
}
// Shares the list instead of copying it: later changes made through v show in this value too.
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
// A deep copy: lists and dictionaries go through their own Copy, which comes back here for each
// item. The VTYPE_NULL case sets nothing and relies on Create() giving a null value.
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
size_t CefListValue::GetSize() const {
    // The count of a list still in its wire form is known without making its items.
    return wire_pending_.load(std::memory_order_acquire) ? wire_.count : items_.size();
}
// New slots are filled at once because the getters dereference items_[index] without a null test.
// Growing from 2 to 5 creates items 2, 3 and 4; shrinking drops the tail.
bool CefListValue::SetSize(size_t size) {
    items_made();
    size_t old = items_.size();
    items_.resize(size);
    for (size_t i = old; i < size; ++i) items_[i] = CefValue::Create();
    return true;
}
bool CefListValue::Clear() {
    items_made();
    items_.clear();
    return true;
}
// Later items move down by one, so indexes held by a caller go stale.
bool CefListValue::Remove(size_t index) {
    items_made();
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + long(index));
    return true;
}
CefValueType CefListValue::GetType(size_t index) const {
    items_made();
    return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID;
}
// Hands out the stored value itself, so a change made through it changes the list.
CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
    items_made();
    return index < items_.size() ? items_[index] : nullptr;
}
// An index past the end gives the fallback. For an existing item of another type, the answer is up
// to CefValue's own getter.
#define LIST_GET(Type, Name, Fallback)                                                 \
    Type CefListValue::Get##Name(size_t index) const {                                 \
        items_made();                                                                  \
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
    // Writing past the end grows the list: SetInt(3, 7) on an empty list makes four items, of
    // which 0 to 2 stay as Create() made them. The setters change the returned value in place, so
    // whoever holds it from GetValue sees the change.
    items_made();
    if (index >= items_.size()) SetSize(index + 1);
    return items_[index];
}
// Stores a copy, so later changes to value do not reach the list. Unlike the setters that use
// slot, it replaces the item, and a pointer taken earlier from GetValue keeps the old one. Null is
// refused before the list can grow.
bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
    if (!value) return false;
    items_made();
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
    // Only items_ is copied below, so a pending list has to make its items first.
    items_made();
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
// Appends without clearing keys, so a vector used again keeps its earlier entries.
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
    // operator[] inserts a null pointer for a new key. It is filled at once, since the getters and
    // Copy dereference stored values untested.
    CefRefPtr<CefValue> &v = items_[key.ToString()];
    if (!v) v = CefValue::Create();
    return v;
}
// Null is refused before operator[] runs, which would otherwise leave an empty entry under the
// key.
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

// Stores the value itself where SetValue stores a copy, which spares read_value a second copy of
// each fresh item. The caller shares the value with the list from then on. Null is ignored, so
// items_ stays free of null pointers.
void CefListValue::Adopt(size_t index, CefRefPtr<CefValue> value) {
    if (!value) return;
    items_made();
    if (index >= items_.size()) SetSize(index + 1);
    items_[index] = value;
}

// An equal key is overwritten, so the last of repeated keys in the input wins.
void CefDictionaryValue::Adopt(std::string key, CefRefPtr<CefValue> value) {
    if (value) items_[std::move(key)] = value;
}

// ---- the wire form -------------------------------------------------------------------------------

namespace {

// Writes the integer as it lies in memory, so both ends must share one byte order; Reader::take
// reads it back the same way.
void put_u32(std::string &out, uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }

void put_text(std::string &out, const std::string &s) {
    put_u32(out, uint32_t(s.size()));
    out.append(s);
}

// A view of bytes it does not own, so they must outlive it. Each read compares with left before p
// moves, so input cut short gives false and nothing past the end is touched. A failed text() may
// already have consumed its length, so after a false the position is of no use and the whole parse
// has to stop.
struct Reader {
    const char *p;
    size_t left;
    bool take(void *dst, size_t n) {
        if (n > left) return false;
        std::memcpy(dst, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool text(std::string &s) {
        uint32_t n = 0;
        if (!take(&n, 4) || n > left) return false;
        s.assign(p, n);
        p += n;
        left -= n;
        return true;
    }
    // Each item takes at least one byte: a count larger than what remains is false.
    bool count(uint32_t &n) { return take(&n, 4) && n <= left; }
};

// Builds the value at the reader's position and calls itself for the items of containers. The
// outermost value has depth 0; anything deeper than 512 is refused, which bounds the recursion.
// After false, out may still hold what it had before, so cefvalue_read and make_items mark it
// invalid themselves.
bool read_value(Reader &r, CefValue &out, int depth) {
    uint8_t type = 0;
    if (depth > 512 || !r.take(&type, 1)) return false;
    switch (type) {
    case VTYPE_INVALID: out.SetInvalid(); return true;
    case VTYPE_NULL: out.SetNull(); return true;
    case VTYPE_BOOL: {
        uint8_t b = 0;
        // The setters return true, so the result is the reader's; on a short read && keeps the
        // setter from running.
        return r.take(&b, 1) && out.SetBool(b != 0);
    }
    case VTYPE_INT: {
        int64_t v = 0;
        return r.take(&v, 8) && out.SetInt(v);
    }
    case VTYPE_DOUBLE: {
        double v = 0;
        return r.take(&v, 8) && out.SetDouble(v);
    }
    case VTYPE_STRING: {
        std::string s;
        return r.text(s) && out.SetString(CefString(std::move(s)));
    }
    case VTYPE_BINARY: {
        std::string s;
        return r.text(s) && out.SetBinary(CefBinaryValue::Create(s.data(), s.size()));
    }
    case VTYPE_LIST: {
        uint32_t n = 0;
        if (!r.count(n)) return false;
        CefRefPtr<CefListValue> list = CefListValue::Create();
        for (uint32_t i = 0; i < n; ++i) {
            CefRefPtr<CefValue> item = CefValue::Create();
            if (!read_value(r, *item, depth + 1)) return false;
            // i equals the list's current size here, so each Adopt appends one item.
            list->Adopt(i, item);
        }
        return out.SetList(list);
    }
    case VTYPE_DICTIONARY: {
        uint32_t n = 0;
        if (!r.count(n)) return false;
        CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
        for (uint32_t i = 0; i < n; ++i) {
            std::string key;
            CefRefPtr<CefValue> item = CefValue::Create();
            if (!r.text(key) || !read_value(r, *item, depth + 1)) return false;
            dict->Adopt(std::move(key), item);
        }
        return out.SetDictionary(dict);
    }
    default: return false;
    }
}

// Checks one value as read_value would read it, making nothing. ordered
// turns false when a dictionary's keys are not in strictly increasing order
// (read_value would sort them, or keep the last of equal ones).
bool check_value(Reader &r, int depth, bool &ordered) {
    // The depth limit, types and sizes must match read_value. make_items relies on this pass, and
    // an item accepted here but refused there would turn up as an invalid value.
    uint8_t type = 0;
    if (depth > 512 || !r.take(&type, 1)) return false;
    auto skip = [&](size_t n) {
        if (n > r.left) return false;
        r.p += n;
        r.left -= n;
        return true;
    };
    // The view points into the input, so comparing keys needs no allocation.
    auto text = [&](std::string_view *t) {
        uint32_t n = 0;
        if (!r.take(&n, 4) || n > r.left) return false;
        if (t) *t = std::string_view(r.p, n);
        return skip(n);
    };
    switch (type) {
    case VTYPE_INVALID:
    case VTYPE_NULL: return true;
    case VTYPE_BOOL: return skip(1);
    case VTYPE_INT:
    case VTYPE_DOUBLE: return skip(8);
    case VTYPE_STRING:
    case VTYPE_BINARY: return text(nullptr);
    case VTYPE_LIST: {
        uint32_t n = 0;
        if (!r.count(n)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!check_value(r, depth + 1, ordered)) return false;
        return true;
    }
    case VTYPE_DICTIONARY: {
        uint32_t n = 0;
        if (!r.count(n)) return false;
        std::string_view previous;
        for (uint32_t i = 0; i < n; ++i) {
            std::string_view key;
            if (!text(&key)) return false;
            // The input stays readable; only the flag drops, and it is not raised again, so one
            // unordered dictionary at any depth counts. Keys a, c, b clear it at b, because c < b
            // is false, and a repeated key clears it as well.
            if (i > 0 && !(previous < key)) ordered = false;
            previous = key;
            if (!check_value(r, depth + 1, ordered)) return false;
        }
        return true;
    }
    default: return false;
    }
}

// Lists still in their wire form make their items under this lock (once each).
std::mutex g_wire_lock;

}  // namespace

// items must hold bytes that passed check_value with ordered still true, without the list's own
// type byte and count. wire_ is filled before the release store, so a thread that sees the flag
// set also sees the bytes.
CefRefPtr<CefListValue> CefListValue::FromWire(CefWireItems items) {
    CefRefPtr<CefListValue> list = Create();
    list->wire_ = std::move(items);
    list->wire_pending_.store(true, std::memory_order_release);
    return list;
}

// Gives the raw items, or false once they have been made or if the list was never in wire form.
// The first test spares ordinary lists the lock; the second is needed because another thread may
// have made the items in between. out shares ownership of the bytes, so they stay valid after
// make_items lets go of them.
bool CefListValue::GetWireItems(CefWireItems &out) const {
    if (!wire_pending_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(g_wire_lock);
    if (!wire_pending_.load(std::memory_order_relaxed)) return false;
    out = wire_;
    return true;
}

// Threads that arrive together wait on the lock, and the later ones find the flag cleared and
// return. g_wire_lock is not recursive: read_value builds nested lists with Create, not FromWire,
// since making a pending one's items in here would lock it again.
void CefListValue::make_items() const {
    std::lock_guard<std::mutex> lock(g_wire_lock);
    if (!wire_pending_.load(std::memory_order_relaxed)) return;
    // The bytes were checked when the list was read: every item reads.
    Reader r{wire_.bytes->data(), wire_.bytes->size()};
    items_.reserve(wire_.count);
    for (uint32_t i = 0; i < wire_.count; ++i) {
        CefRefPtr<CefValue> item = CefValue::Create();
        // Depth starts at 1 because check_value counted the list itself as 0, so both passes reach
        // the limit of 512 at the same value.
        if (!read_value(r, *item, 1)) item->SetInvalid();
        items_.push_back(std::move(item));
    }
    // The bytes are dropped but wire_.count stays, as GetSize may still be reading it without the
    // lock. The flag is cleared last: a thread that sees it false then also sees items_ complete.
    wire_.bytes.reset();
    wire_pending_.store(false, std::memory_order_release);
}

// Steps over one whole value, with all that is nested in it. The moves of p_ have no bounds test,
// so the cursor may only run over bytes that check_value accepted. Invalid and null have no
// payload, so taking their type byte is enough.
void CefWireCursor::Skip() {
    switch (TakeType()) {
    case VTYPE_BOOL: p_ += 1; break;
    case VTYPE_INT:
    case VTYPE_DOUBLE: p_ += 8; break;
    case VTYPE_STRING:
    case VTYPE_BINARY: TakeText(); break;
    case VTYPE_LIST:
        for (uint32_t n = TakeCount(); n > 0; --n) Skip();
        break;
    case VTYPE_DICTIONARY:
        for (uint32_t n = TakeCount(); n > 0; --n) {
            TakeText();
            Skip();
        }
        break;
    default: break;
    }
}

// Appends to out without clearing it, which lets nested values write into the same string. The
// string hi becomes a type byte, the four-byte length 2 and two letters, 7 bytes in all.
void cefvalue_write(const CefValue &value, std::string &out) {
    out.push_back(char(value.GetType()));
    switch (value.GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: break;
    case VTYPE_BOOL: out.push_back(value.GetBool() ? 1 : 0); break;
    case VTYPE_INT: {
        int64_t v = value.GetInt();
        out.append(reinterpret_cast<const char *>(&v), 8);
        break;
    }
    case VTYPE_DOUBLE: {
        double v = value.GetDouble();
        out.append(reinterpret_cast<const char *>(&v), 8);
        break;
    }
    case VTYPE_STRING: put_text(out, value.GetString().ToString()); break;
    case VTYPE_BINARY: {
        const auto &bytes = value.GetBinary()->bytes();
        put_text(out, std::string(bytes.begin(), bytes.end()));
        break;
    }
    case VTYPE_LIST: {
        CefRefPtr<CefListValue> list = value.GetList();
        put_u32(out, uint32_t(list->GetSize()));
        // GetValue makes the items of a pending list, so writing a received list back out unpacks
        // it.
        for (size_t i = 0; i < list->GetSize(); ++i) cefvalue_write(*list->GetValue(i), out);
        break;
    }
    case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> dict = value.GetDictionary();
        put_u32(out, uint32_t(dict->GetSize()));
        // Keys go out in the order Items() yields them; on reading, only strictly increasing keys
        // let a list stay in its wire form.
        for (const auto &[k, v] : dict->Items()) {
            put_text(out, k);
            cefvalue_write(*v, out);
        }
        break;
    }
    }
}

CefRefPtr<CefValue> cefvalue_read(const char *data, size_t size) {
    CefRefPtr<CefValue> out = CefValue::Create();
    // The whole text is checked first, so that unreadable input reads as the
    // invalid value whatever is made of it later.
    Reader check{data, size};
    bool ordered = true;
    // Bytes left over after the first value also make the input invalid. Empty input fails at the
    // type byte.
    if (!data || !check_value(check, 0, ordered) || check.left != 0) {
        out->SetInvalid();
        return out;
    }
    // Unordered keys rule this path out, as whoever reads the raw bytes would see an order or
    // repeated keys that the built dictionary does not have. The 5 bytes are the type and the
    // count: a list holding just true is 7 bytes long, so count is 1 and the 2 bytes of its item
    // are kept.
    if (ordered && size >= 5 && uint8_t(data[0]) == VTYPE_LIST) {
        // A list (what a message carries) keeps its items' bytes: a converter
        // reads them straight into atoms, and values are made only when asked for.
        CefWireItems items;
        std::memcpy(&items.count, data + 1, 4);
        items.bytes = std::make_shared<const std::string>(data + 5, size - 5);
        out->SetList(CefListValue::FromWire(std::move(items)));
        return out;
    }
    Reader r{data, size};
    if (!read_value(r, *out, 0) || r.left != 0) out->SetInvalid();
    return out;
}

// The string lives on the heap because the variant uses its buffer without copying; the free
// function deletes it when the last reference to the GBytes goes. The result is a floating
// reference, which g_variant_new takes over through "@ay".
GVariant *cefvalue_to_variant(const CefValue &value) {
    auto *bytes = new std::string;
    cefvalue_write(value, *bytes);
    GBytes *b = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                           [](gpointer p) { delete static_cast<std::string *>(p); }, bytes);
    // TRUE declares the data to be in normal form, which holds for any sequence of bytes in an
    // "ay".
    GVariant *v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, b, TRUE);
    // The variant has its own reference to the GBytes, so this one is given up.
    g_bytes_unref(b);
    return v;
}

// A null variant or one of another type gives the invalid value, never a null pointer, so callers
// can use the result untested.
CefRefPtr<CefValue> cefvalue_from_variant(GVariant *variant) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        CefRefPtr<CefValue> out = CefValue::Create();
        out->SetInvalid();
        return out;
    }
    gsize n = 0;
    // The pointer belongs to the variant and is good only while that lives; cefvalue_read copies
    // what it keeps.
    const void *data = g_variant_get_fixed_array(variant, &n, 1);
    return cefvalue_read(static_cast<const char *>(data), n);
}
