// A growing array of plain values for lists that can grow long (a console's
// posts, a list's rows). It is std::vector's simple subset, but growing it
// moves no bytes once it is large (its memory is a mapping of its own that
// grows in place or moves its pages), so a long list touches its memory once.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "os/os.h"

namespace kiv::os {

template <class T>
class bigarray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the array moves its values as bytes");

public:
    bigarray() noexcept = default;
    bigarray(const bigarray &) = delete;
    bigarray &operator=(const bigarray &) = delete;
    bigarray(bigarray &&other) noexcept { swap(other); }
    bigarray &operator=(bigarray &&other) noexcept {
        swap(other);
        return *this;
    }
    ~bigarray() { bigarray_resize(data_, capacity_ * sizeof(T), 0); }

    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    T *data() noexcept { return data_; }
    const T *data() const noexcept { return data_; }
    T *begin() noexcept { return data_; }
    T *end() noexcept { return data_ + size_; }
    const T *begin() const noexcept { return data_; }
    const T *end() const noexcept { return data_ + size_; }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    T &back() noexcept { return data_[size_ - 1]; }
    const T &back() const noexcept { return data_[size_ - 1]; }

    // Appends a value; throws std::bad_alloc (the array unchanged) without memory.
    void push_back(const T &value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    // Appends the values in [first, last), which must not lie in the array.
    void append(const T *first, const T *last) {
        const size_t n = size_t(last - first);
        if (n > capacity_ - size_) grow(size_ + n);
        if (n) std::memcpy(static_cast<void *>(data_ + size_), first, n * sizeof(T));
        size_ += n;
    }
    void pop_back() noexcept { size_--; }
    // Makes the array n long; values added are value-initialised.
    void resize(size_t n) {
        if (n > capacity_) grow(n);
        for (size_t i = size_; i < n; i++) data_[i] = T{};
        size_ = n;
    }
    // Empties the array; it keeps its memory for the next values.
    void clear() noexcept { size_ = 0; }
    void reserve(size_t n) {
        if (n > capacity_) grow(n);
    }
    void swap(bigarray &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void grow(size_t need) {
        if (need > size_t(-1) / 2 / sizeof(T)) throw std::bad_alloc();
        size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
        if (capacity < need) capacity = need;
        void *p = bigarray_resize(data_, capacity_ * sizeof(T), capacity * sizeof(T));
        if (!p) throw std::bad_alloc();
        data_ = static_cast<T *>(p);
        capacity_ = capacity;
    }

    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace kiv::os
