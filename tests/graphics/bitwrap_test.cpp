// Image resampling: kernels, the two-pass resampler's values at known
// positions, mirrored and clamped edges, and refused descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/bitwrap_internal.h"
#include "kiv/bitwrap.h"

namespace {

// Runs the resampler on small images and compares the bytes it writes with values worked out by
// hand. Img owns the pixel bytes and the descriptor that points into them, and rows_of() fills one
// with equal rows, so that the vertical pass has nothing to change and a row's result depends on
// the horizontal weights alone. A support of 0 goes with the library's kernels, while a kernel of
// the caller's own brings its support along. Calls return 0 on success and -1 when refused.
struct Img {
    std::vector<unsigned char> bytes;
    // d.pixels points into bytes. Moving an Img keeps that buffer, so rows_of() can return one by
    // value, but a copy's descriptor would still point at the source's pixels.
    bitwrap_image d{};
    // The buffer has four bytes per pixel whatever planes and bits say, so a test can describe a
    // format that is to be refused without changing the storage.
    Img(int w, int h, int planes = 4, int bits = 8, unsigned char fill = 0)
        : bytes((size_t)w * h * 4, fill) {
        d.pixels = bytes.data();
        d.width = w;
        d.height = h;
        d.rowbytes = w * 4;
        d.planecount = planes;
        d.bitsperplane = bits;
    }
    unsigned char *at(int x, int y) { return &bytes[(size_t)y * d.rowbytes + (size_t)x * 4]; }
    void setall(int x, int y, unsigned char v) { std::memset(at(x, y), v, 4); }
};

// A source whose every row holds `values` in all four planes.
Img rows_of(const std::vector<int> &values, int h) {
    Img s((int)values.size(), h);
    for (int y = 0; y < h; ++y)
        for (size_t x = 0; x < values.size(); ++x) s.setall((int)x, y, (unsigned char)values[x]);
    return s;
}

TEST(BitwrapKernels, ValuesAndDefault) {
    EXPECT_EQ(bitwrap_filter_default(), &bitwrap_mitchell_filter);
    EXPECT_NEAR(bitwrap_mitchell_filter(0), 8.0 / 9.0, 1e-12);
    EXPECT_NEAR(bitwrap_mitchell_filter(1), 1.0 / 18.0, 1e-12);
    EXPECT_NEAR(bitwrap_mitchell_filter(2), 0.0, 1e-12);
    // The box is open on the left and closed on the right, so a sample exactly between two pixels
    // counts for one of them, not both.
    EXPECT_EQ(bitwrap_box_filter(0.5), 1.0);
    EXPECT_EQ(bitwrap_box_filter(-0.5), 0.0);
    EXPECT_NEAR(bitwrap_filter_filter(0.25), 0.84375, 1e-12);
    EXPECT_NEAR(bitwrap_bell_filter(1.0), 0.125, 1e-12);
    EXPECT_NEAR(bitwrap_bspline_filter(0), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(bitwrap_lanczos3_filter(0), 1.0);
    EXPECT_NEAR(bitwrap_lanczos3_filter(1), 0.0, 1e-12);
    EXPECT_EQ(bitwrap_lanczos3_filter(3), 0.0);
}

TEST(BitwrapTables, SizesPerSupport) {
    double *t = bitwrap_sampletable(bitwrap_lanczos3_filter, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 1.0);
    // Support 3 at 16384 steps per unit gives 3 * 16384 + 1 = 49153 entries, the last one at x =
    // 3. The caller releases the table with free().
    EXPECT_NEAR(t[49152], 0.0, 1e-12);  // the last of 49153 entries
    free(t);
    EXPECT_EQ(bitwrap_sampletable(bitwrap_box_filter, -1), nullptr);
    kiv::bitwrap_tables_build();
    EXPECT_TRUE(kiv::bitwrap_tables_ready());
}

struct RowCase {
    const char *name;
    std::vector<int> src;
    int dw;
    bitwrap_kernel k;
    std::vector<int> want;
};

TEST(BitwrapInterp, RowValues) {
    // First and last pixels of source and destination line up. Enlarging 2 to 5 puts x = 1 at
    // 0.25, where the Hermite weight of 200 is 1 - 0.84375, giving 31.25, stored as 31. Shrinking
    // 4 to 2 averages three pixels around 0 and 3. On the left index -1 mirrors to 1: (30 + 0 +
    // 30) / 3 = 20. On the right index 4 mirrors to 3, repeating the edge: (60 + 90 + 90) / 3 =
    // 80.
    const RowCase cases[] = {
        {"hermite enlarge", {0, 200}, 5, bitwrap_filter_filter, {0, 31, 100, 169, 200}},
        {"box shrink mirrors edges", {0, 30, 60, 90}, 2, bitwrap_box_filter, {20, 80}},
        {"triangle halves round up", {0, 255}, 3, bitwrap_triangle_filter, {0, 128, 255}},
        {"box same size copies", {7, 99, 180, 3}, 4, bitwrap_box_filter, {7, 99, 180, 3}},
    };
    for (const auto &c : cases) {
        Img s = rows_of(c.src, 2);
        Img d(c.dw, 2);
        ASSERT_EQ(bitwrap_interp(&s.d, &d.d, c.k, 0), 0) << c.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < c.dw; ++x)
                for (int p = 0; p < 4; ++p) EXPECT_EQ(d.at(x, y)[p], c.want[(size_t)x]) << c.name << " x=" << x;
    }
}

TEST(BitwrapInterp, OnePixelSourceFillsEveryKernel) {
    bitwrap_kernel ks[] = {bitwrap_box_filter, bitwrap_triangle_filter, bitwrap_filter_filter, bitwrap_bell_filter,
                           bitwrap_bspline_filter, bitwrap_mitchell_filter, bitwrap_lanczos3_filter};
    for (auto k : ks) {
        Img s(1, 1);
        // Four different values show that planes are not mixed or swapped, and the exact match
        // that the weights add up to one.
        const unsigned char px[4] = {10, 120, 250, 33};
        std::memcpy(s.at(0, 0), px, 4);
        Img d(3, 3);
        ASSERT_EQ(bitwrap_interp(&s.d, &d.d, k, 0), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(std::memcmp(d.at(x, y), px, 4), 0) << x << "," << y;
    }
}

TEST(BitwrapInterp, SmallSourceWideKernelStaysInsideAndInRange) {
    // A 2 x 2 source is smaller than Lanczos' reach: mirrored indexes would
    // leave it (ASan catches any read outside), and overshoot is clamped.
    Img s(2, 2);
    // The vector ends right after the last pixel, so an index past the last row falls outside the
    // allocation.
    s.setall(0, 0, 255);
    s.setall(1, 1, 255);
    Img d(6, 6);
    ASSERT_EQ(bitwrap_interp(&s.d, &d.d, bitwrap_lanczos3_filter, 0), 0);
    Img sharp = rows_of({0, 255, 0, 255, 0}, 5);
    Img d2(17, 17);
    ASSERT_EQ(bitwrap_interp(&sharp.d, &d2.d, bitwrap_mitchell_filter, 0), 0);
    // One-pixel destination takes the source centred.
    Img d3(1, 1);
    ASSERT_EQ(bitwrap_interp(&sharp.d, &d3.d, bitwrap_box_filter, 0), 0);
}

// Same values as the triangle kernel but another address, so it cannot be recognised as a library
// kernel and the support argument has to be used.
double own_kernel(double x) { return bitwrap_triangle_filter(x); }

TEST(BitwrapInterp, OwnKernelUsesItsSupport) {
    Img s = rows_of({0, 255}, 2);
    Img d(3, 2);
    ASSERT_EQ(bitwrap_interp(&s.d, &d.d, own_kernel, 1.0), 0);
    EXPECT_EQ(d.at(1, 0)[0], 128);
    EXPECT_EQ(bitwrap_interp(&s.d, &d.d, own_kernel, -2.0), -1);
}

TEST(BitwrapInterp, RefusedDescriptorsLeaveDestinationUntouched) {
    struct Case {
        const char *name;
        int splanes, sbits, dplanes, dbits;
        bool nullkernel;
    } cases[] = {
        {"3 planes", 3, 8, 3, 8, false},
        {"bits 8 against 16", 4, 8, 4, 16, false},
        {"planes differ", 4, 8, 3, 8, false},
        {"null kernel", 4, 8, 4, 8, true},
    };
    // The fill of 17 differs from the source's 200, so a single byte written before the refusal
    // would show. The first case has matching sides: three planes are refused in themselves, not
    // only for a mismatch.
    for (const auto &c : cases) {
        Img s(2, 2, c.splanes, c.sbits, 200);
        Img d(4, 4, c.dplanes, c.dbits, 17);
        EXPECT_EQ(bitwrap_interp(&s.d, &d.d, c.nullkernel ? nullptr : bitwrap_box_filter, 0), -1) << c.name;
        for (unsigned char b : d.bytes) ASSERT_EQ(b, 17) << c.name;
    }
    EXPECT_EQ(bitwrap_wrap_gworld(nullptr, nullptr), -1);
}

}  // namespace
