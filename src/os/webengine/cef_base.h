// The web engine's object model as the web views use it: objects counted by
// reference (CefBaseRefCounted, held through CefRefPtr) and strings
// (CefString, UTF-8 here; the engine's pages hold the same text).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

// Provides shared ownership and text for the engine's objects. A concrete class derives from
// CefBaseRefCounted and gets its CefRefCount through IMPLEMENT_REFCOUNTING; CefRefPtr then calls
// AddRef when it takes a pointer and Release when it lets go, and the Release that brings the
// count to zero deletes the object. A new object starts at zero, so a CefRefPtr has to take it
// before anything may release it. CefString stands apart from the counting and owns its text by
// value.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

// Counting for a concrete class: put IMPLEMENT_REFCOUNTING(Class) in its body.
class CefRefCount {
public:
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // fetch_sub returns the count before the step: going from 2 to 1 gives false, from 1 to 0
    // gives true, and the caller then deletes. acq_rel lets the deleting thread see what other
    // threads wrote before their own Release; AddRef needs no such ordering.
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int> count_{0};
};

// Leaves the access at private, so members written after it need their own label. The place of use
// supplies the final semicolon.
#define IMPLEMENT_REFCOUNTING(ClassName)                                      \
public:                                                                       \
    void AddRef() const override { ref_count_.AddRef(); }                     \
    bool Release() const override {                                           \
        if (ref_count_.Release()) {                                           \
            delete static_cast<const ClassName *>(this);                      \
            return true;                                                      \
        }                                                                     \
        return false;                                                         \
    }                                                                         \
    bool HasOneRef() const override { return ref_count_.HasOneRef(); }        \
    bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                              \
private:                                                                      \
    CefRefCount ref_count_

template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T *p) : p_(p) {
        if (p_) p_->AddRef();
    }
    CefRefPtr(const CefRefPtr &o) : CefRefPtr(o.p_) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U> &o) : CefRefPtr(o.get()) {}
    CefRefPtr(CefRefPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~CefRefPtr() {
        if (p_) p_->Release();
    }
    // Taking o by value counts the new pointer before the old one is released, which happens when
    // o is destroyed. Assigning a pointer to itself therefore never drops the count to zero.
    CefRefPtr &operator=(CefRefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const CefRefPtr &o) const { return p_ == o.p_; }
    bool operator!=(const CefRefPtr &o) const { return p_ != o.p_; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

// The engine's string. Text is kept as UTF-8, which is what both the
// runtime's symbols and WebKit's calls take, so nothing is converted twice.
class CefString {
public:
    CefString() = default;
    // A null pointer becomes the empty string, as std::string cannot be built from null.
    CefString(const char *s) : s_(s ? s : "") {}
    CefString(std::string s) : s_(std::move(s)) {}
    const std::string &ToString() const { return s_; }
    const char *c_str() const { return s_.c_str(); }
    bool empty() const { return s_.empty(); }
    // Counts bytes, not characters.
    size_t length() const { return s_.size(); }
    void clear() { s_.clear(); }
    bool operator==(const CefString &o) const { return s_ == o.s_; }
    bool operator<(const CefString &o) const { return s_ < o.s_; }

private:
    std::string s_;
};
