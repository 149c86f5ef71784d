// Image resampling with a separable filter: the classic two-pass zoom with
// precomputed contributor lists. Rows are resampled into a float
// intermediate image, then columns into the destination bytes.
#include "kiv/bitwrap.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "graphics/bitwrap_internal.h"
#include "kiv/post.h"

namespace {

// Resizes images of four byte channels per pixel. bitwrap_interp checks both images, settles the
// kernel's support and has make_contribs list, for each destination column, the source columns and
// weights that feed it. The rows are summed into a float image, then the same is done for the rows
// of the destination, where values are rounded and clamped to bytes. Sample tables of the built-in
// kernels are kept in g_tables between calls until bitwrap_tables_free; a table for a caller's
// kernel lasts for one call.
constexpr double kSamplesPerUnit = 16384.0;

double sinc(double t) {
    // The limit at zero; the division below would give 0/0.
    if (t == 0.0) return 1.0;
    t *= M_PI;
    return std::sin(t) / t;
}

struct BuiltinKernel {
    bitwrap_kernel fn;
    double support;
};

const BuiltinKernel kBuiltins[] = {
    {bitwrap_box_filter, 0.5},      {bitwrap_triangle_filter, 1.0}, {bitwrap_filter_filter, 1.0},
    {bitwrap_bell_filter, 1.5},     {bitwrap_bspline_filter, 2.0},  {bitwrap_mitchell_filter, 2.0},
    {bitwrap_lanczos3_filter, 3.0},
};
constexpr int kBuiltinCount = sizeof kBuiltins / sizeof kBuiltins[0];

// Indexed like kBuiltins. An entry is null until built and is owned here, released by
// bitwrap_tables_free.
double *g_tables[kBuiltinCount] = {};

// Kernels are recognised by function address; -1 means a caller's own kernel, whose support must
// then be supplied.
int builtin_index(bitwrap_kernel k) {
    for (int i = 0; i < kBuiltinCount; ++i)
        if (kBuiltins[i].fn == k) return i;
    return -1;
}

struct Contrib {
    int index;
    double weight;
};

// Keeps a source index inside 0..n-1: mirrored at the edges first (without
// repeating the left edge pixel, repeating the right one), then clamped for
// sources smaller than the kernel's reach.
int source_index(int j, int n) {
    // With n = 5, -1 becomes 1, 5 becomes 4 and 6 becomes 3. With n = 2, -3 mirrors to 3, still
    // outside, and the clamp makes it 1.
    if (j < 0) j = -j;
    else if (j >= n) j = 2 * n - j - 1;
    if (j < 0) j = 0;
    if (j >= n) j = n - 1;
    return j;
}

// One contributor list per destination index. A one-pixel source gives each
// destination pixel that pixel; a one-pixel destination takes the whole
// source, centred.
void make_contribs(int dn, int sn, bitwrap_kernel k, double support,
                   std::vector<std::vector<Contrib>> &out) {
    out.assign((size_t)dn, {});
    // Must come before the scale is computed, which divides by sn - 1.
    if (sn == 1) {
        for (auto &list : out) list.push_back({0, 1.0});
        return;
    }
    // The scale maps first pixel to first and last to last: 5 to 3 pixels gives f = 0.5 and
    // centres 0, 2 and 4. For dn == 1 that formula would give 0 and the centre a division by it.
    double f = dn == 1 ? 1.0 / sn : (double)(dn - 1) / (double)(sn - 1);
    for (int i = 0; i < dn; ++i) {
        double c = dn == 1 ? (sn - 1) / 2.0 : i / f;
        auto &list = out[(size_t)i];
        if (f < 1.0) {
            // When shrinking, the kernel is stretched by 1/f so that no source pixel is skipped,
            // and its weights are scaled by f to keep their sum near 1. Triangle kernel, f = 0.5,
            // c = 2: w = 2, and sources 0 to 4 weigh 0, 0.25, 0.5, 0.25, 0.
            double w = support / f;
            list.reserve((size_t)(2 * w + 1));
            for (int j = (int)std::ceil(c - w); j <= (int)std::floor(c + w); ++j)
                list.push_back({source_index(j, sn), k((c - j) * f) * f});
        } else {
            // When enlarging, the kernel keeps its width. Triangle kernel, 3 to 5 pixels:
            // destination 1 has c = 0.5 and takes half each of sources 0 and 1.
            list.reserve((size_t)(2 * support + 1));
            for (int j = (int)std::ceil(c - support); j <= (int)std::floor(c + support); ++j)
                list.push_back({source_index(j, sn), k(c - j)});
        }
    }
}

bool sizes_ok(const bitwrap_image *im) {
    // Rows may be padded, but not shorter than four bytes per pixel. The 64-bit product cannot
    // overflow for a large width.
    return im->pixels && im->width > 0 && im->height > 0 &&
           (int64_t)im->rowbytes >= (int64_t)im->width * 4;
}

}  // namespace

extern "C" {

// Open on one side so that a centre exactly between two pixels, at distances 0.5 and -0.5, takes
// one of them and not both.
double bitwrap_box_filter(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double bitwrap_triangle_filter(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The cubic 2x³ - 3x² + 1: 1 at the centre, 0.5 halfway and 0 at distance 1, flat at both ends.
double bitwrap_filter_filter(double x) {
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}

// Two parabolas that meet at 0.5 with the value 0.5.
double bitwrap_bell_filter(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) {
        x -= 1.5;
        return 0.5 * x * x;
    }
    return 0.0;
}

// Weighs 2/3 at the centre and 1/6 at distance 1, so it softens an image even at unchanged size.
double bitwrap_bspline_filter(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    if (x < 2.0) {
        x = 2.0 - x;
        return x * x * x / 6.0;
    }
    return 0.0;
}

// Weighs 8/9 at the centre and 1/18 at distance 1. Between 1 and 2 it dips below zero, so sums can
// leave the range 0 to 255.
double bitwrap_mitchell_filter(double x) {
    x = std::fabs(x);
    double xx = x * x;
    if (x < 1.0) return (7.0 * xx * x - 12.0 * xx + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-(7.0 / 3.0) * xx * x + 12.0 * xx - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// A sinc windowed by a sinc three times as wide; it too has negative parts.
double bitwrap_lanczos3_filter(double x) {
    if (x < 0) x = -x;
    return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

bitwrap_kernel bitwrap_filter_default(void) { return bitwrap_mitchell_filter; }

double *bitwrap_sampletable(bitwrap_kernel kernel, double support) {
    // Written as a negation so that a NaN support is refused as well.
    if (!kernel || !(support >= 0.0) || support > 1e6) return nullptr;
    // The extra sample makes the table include the end point: support 2 gives 32769 entries, from
    // 0 to 2. The caller releases the table with free.
    size_t n = (size_t)(1.0 + kSamplesPerUnit * support);
    double *t = (double *)std::malloc(n * sizeof(double));
    if (!t) return nullptr;
    for (size_t i = 0; i < n; ++i) t[i] = kernel((double)i / kSamplesPerUnit);
    return t;
}

// Returns 0, or -1 with the destination pixels unchanged, since they are first written after both
// contributor lists exist. The source has been fully read by then.
long bitwrap_interp(const bitwrap_image *src, bitwrap_image *dst, bitwrap_kernel kernel, double support) {
    if (!src || !dst || !kernel) return -1;
    if (src->planecount != 4 || dst->planecount != 4) return -1;
    if (src->bitsperplane != dst->bitsperplane) return -1;
    if (!sizes_ok(src) || !sizes_ok(dst)) return -1;

    double *owntable = nullptr;
    int bi = builtin_index(kernel);
    if (bi >= 0) {
        // A built-in kernel's own support replaces the one passed in.
        support = kBuiltins[bi].support;
        // Builds all missing tables at once, so the result is tested for this kernel's entry
        // alone.
        if (!g_tables[bi]) kiv::bitwrap_tables_build();
        if (!g_tables[bi]) return -1;
    } else {
        owntable = bitwrap_sampletable(kernel, support);
        if (!owntable) return -1;
    }

    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    std::vector<std::vector<Contrib>> lists;
    std::vector<float> mid;
    try {
        // Already the destination's width but still the source's height. Floats keep fractions and
        // out-of-range values for the second pass.
        mid.assign((size_t)dw * (size_t)sh * 4, 0.0f);
        // Horizontal pass: every source row into dw columns.
        make_contribs(dw, sw, kernel, support, lists);
        for (int y = 0; y < sh; ++y) {
            const unsigned char *row = src->pixels + (size_t)y * (size_t)src->rowbytes;
            float *out = &mid[(size_t)y * (size_t)dw * 4];
            for (int x = 0; x < dw; ++x) {
                const auto &list = lists[(size_t)x];
                double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                size_t n = list.size(), i = 0;
                // Groups of four, then the rest: 10 contributors make two groups and two singles.
                // The order of addition is the same as in a plain loop.
                for (; i + 4 <= n; i += 4) {
                    for (size_t k = i; k < i + 4; ++k) {
                        const unsigned char *p = row + (size_t)list[k].index * 4;
                        double w = list[k].weight;
                        s0 += p[0] * w; s1 += p[1] * w; s2 += p[2] * w; s3 += p[3] * w;
                    }
                }
                for (; i < n; ++i) {
                    const unsigned char *p = row + (size_t)list[i].index * 4;
                    double w = list[i].weight;
                    s0 += p[0] * w; s1 += p[1] * w; s2 += p[2] * w; s3 += p[3] * w;
                }
                out[x * 4 + 0] = (float)s0; out[x * 4 + 1] = (float)s1;
                out[x * 4 + 2] = (float)s2; out[x * 4 + 3] = (float)s3;
            }
        }
        // Vertical pass: the intermediate's rows into dh destination rows.
        make_contribs(dh, sh, kernel, support, lists);
    } catch (const std::bad_alloc &) {
        std::free(owntable);
        return -1;
    }
    const size_t midrow = (size_t)dw * 4;
    for (int y = 0; y < dh; ++y) {
        const auto &list = lists[(size_t)y];
        unsigned char *drow = dst->pixels + (size_t)y * (size_t)dst->rowbytes;
        for (int x = 0; x < dw; ++x) {
            double s[4] = {0, 0, 0, 0};
            const float *col = &mid[(size_t)x * 4];
            size_t n = list.size(), i = 0;
            // Here a contributor's index counts rows of the intermediate image, so it steps by
            // midrow floats.
            for (; i + 4 <= n; i += 4) {
                for (size_t k = i; k < i + 4; ++k) {
                    const float *p = col + (size_t)list[k].index * midrow;
                    double w = list[k].weight;
                    s[0] += p[0] * w; s[1] += p[1] * w; s[2] += p[2] * w; s[3] += p[3] * w;
                }
            }
            for (; i < n; ++i) {
                const float *p = col + (size_t)list[i].index * midrow;
                double w = list[i].weight;
                s[0] += p[0] * w; s[1] += p[1] * w; s[2] += p[2] * w; s[3] += p[3] * w;
            }
            for (int p = 0; p < 4; ++p) {
                // Adding 0.5 makes the truncating cast round to nearest. The clamp must precede
                // the cast, which is undefined outside a byte's range; the negated test also turns
                // NaN into 0.
                double v = s[p] + 0.5;
                if (!(v > 0.0)) v = 0.0;
                if (v > 255.0) v = 255.0;
                drow[x * 4 + p] = (unsigned char)v;
            }
        }
    }
    std::free(owntable);
    return 0;
}

long bitwrap_wrap_gworld(void *, void *) {
    post_bug("bitwrap_wrap_gworld: no longer supported on windows");
    return -1;
}

}  // extern "C"

namespace kiv {

void bitwrap_tables_build() {
    // Fills empty entries only, so a repeated call is cheap and retries tables whose allocation
    // failed.
    for (int i = 0; i < kBuiltinCount; ++i)
        if (!g_tables[i]) g_tables[i] = bitwrap_sampletable(kBuiltins[i].fn, kBuiltins[i].support);
}

void bitwrap_tables_free() {
    for (auto &t : g_tables) {
        std::free(t);
        // Cleared so that a second call frees nothing twice and the next bitwrap_interp rebuilds.
        t = nullptr;
    }
}

bool bitwrap_tables_ready() {
    for (auto *t : g_tables)
        if (!t) return false;
    return true;
}

}  // namespace kiv
