// Tests of the large stores: the growing array keeps every value in order
// as it grows past the line where its memory becomes a mapping of its own
// (and as it shrinks back), and the 2 MB-aligned mappings come zeroed and
// aligned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "os/bigarray.h"
#include "os/os.h"

namespace {

using namespace kiv::os;

struct Wide {
    uint64_t a, b, c;
};

// Values that say where they were put, so that a value moved to the wrong
// place or lost in a move shows.
template <class T>
T value_at(size_t i);
template <>
uint8_t value_at<uint8_t>(size_t i) {
    return uint8_t(i * 7 + 1);
}
template <>
int value_at<int>(size_t i) {
    return int(i) * 3 - 5;
}
template <>
Wide value_at<Wide>(size_t i) {
    return Wide{i, ~i, i * 0x9e3779b97f4a7c15ull};
}
bool same(const Wide &x, const Wide &y) { return x.a == y.a && x.b == y.b && x.c == y.c; }
bool same(int x, int y) { return x == y; }
bool same(uint8_t x, uint8_t y) { return x == y; }

template <class T>
void fill_and_check(size_t n) {
    bigarray<T> a;
    for (size_t i = 0; i < n; i++) a.push_back(value_at<T>(i));
    ASSERT_EQ(a.size(), n);
    ASSERT_GE(a.capacity(), n);
    for (size_t i = 0; i < n; i++) ASSERT_TRUE(same(a[i], value_at<T>(i))) << "value " << i << " of " << n;
    if (n) EXPECT_TRUE(same(a.back(), value_at<T>(n - 1)));
}

TEST(OsBigArrayTest, ValuesKeepTheirPlacesAsTheArrayGrowsPastTheMappedLine) {
    // Below the line, across it (the one copy), and far beyond it (pages
    // moved by the kernel), for values of one, four and 24 bytes.
    const size_t line = bigarray_mapped_bytes;
    const size_t lengths[] = {0, 1, 17, line / 4 - 1, line / 4, line / 4 + 1, line * 3, size_t{1} << 20};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        fill_and_check<uint8_t>(n);
        fill_and_check<int>(n);
        fill_and_check<Wide>(n);
    }
}

TEST(OsBigArrayTest, ClearKeepsTheMemoryAndAppendResizeAndSwapKeepOrder) {
    bigarray<int> a;
    for (int i = 0; i < 100000; i++) a.push_back(i);
    const size_t capacity = a.capacity();
    int *memory = a.data();
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), capacity);
    EXPECT_EQ(a.data(), memory);  // the next values go where the old ones were

    int more[5] = {10, 11, 12, 13, 14};
    a.push_back(9);
    a.append(more, more + 5);
    a.resize(9);  // three value-initialised values at the end
    ASSERT_EQ(a.size(), 9u);
    const int want[9] = {9, 10, 11, 12, 13, 14, 0, 0, 0};
    for (size_t i = 0; i < 9; i++) EXPECT_EQ(a[i], want[i]) << i;
    a.pop_back();
    EXPECT_EQ(a.size(), 8u);

    bigarray<int> b;
    b.push_back(42);
    a.swap(b);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], 42);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(b[1], 10);

    bigarray<int> c(std::move(b));
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[5], 14);
    EXPECT_TRUE(b.empty());
}

TEST(OsBigArrayTest, ResizingTheMemoryDownAcrossTheLineKeepsTheFirstBytes) {
    const size_t big = bigarray_mapped_bytes * 4, small = 1000;
    auto *p = static_cast<unsigned char *>(bigarray_resize(nullptr, 0, big));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < big; i++) p[i] = static_cast<unsigned char>(i * 13);
    p = static_cast<unsigned char *>(bigarray_resize(p, big, small));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < small; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 13)) << i;
    EXPECT_EQ(bigarray_resize(p, small, 0), nullptr);  // gives it all back
    EXPECT_EQ(bigarray_resize(nullptr, 0, 0), nullptr);
}

TEST(OsBigArrayTest, AnArrayTooLongForMemoryThrowsAndStaysAsItWas) {
    bigarray<Wide> a;
    a.push_back(value_at<Wide>(0));
    EXPECT_THROW(a.reserve(size_t(-1) / sizeof(Wide)), std::bad_alloc);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(same(a[0], value_at<Wide>(0)));
}

TEST(OsBigMemTest, MappingsAreAlignedZeroedAndWholeSteps) {
    for (size_t bytes : {size_t{1}, bigmem_step - 1, bigmem_step, bigmem_step + 1, 3 * bigmem_step}) {
        SCOPED_TRACE(bytes);
        auto *p = static_cast<unsigned char *>(bigmem_map(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % bigmem_step, 0u);
        // Every byte of the whole steps is there and zero.
        const size_t whole = (bytes + bigmem_step - 1) / bigmem_step * bigmem_step;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[whole - 1], 0);
        std::memset(p, 0xab, whole);
        bigmem_unmap(p, bytes);
    }
    EXPECT_EQ(bigmem_map(0), nullptr);
    EXPECT_EQ(bigmem_map(size_t(-1)), nullptr);
}

}  // namespace
