// Scripted drawing and resampling. 10,000 mgraphics messages (colour, move,
// line, stroke) into a 512 x 512 own image against the same 10,000 calls on a
// jgraphics context of that size (aim: within 1.5x). sketch_image-style
// resampling of 1024 x 768 to 800 x 600 with the Mitchell kernel against a
// plain two-pass loop with the same weights per column and row (aim: 1.2x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/mgraphics.h"
#include "kiv/atom.h"
#include "kiv/bitwrap.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

// Times two library paths, each against a plainer way of doing the same work. The drawing pair
// strokes the same coloured vertical lines, once through typed messages to an object and once
// through direct calls. The scaling pair shrinks the same generated picture, once with
// bitwrap_interp and once by summing weighted samples, first across each row and then down each
// column. lists() supplies the weights for both passes of that loop.
constexpr int kMessages = 10000;  // 2,500 rounds of colour, move, line, stroke

void BM_MgraphicsMessages(benchmark::State &state) {
    kiv::mgraphics_initclass();
    atom size[2];
    atom_setlong(&size[0], 512);
    atom_setlong(&size[1], 512);
    void *m = object_new_typed(gensym("nobox"), gensym("mgraphics"), 2, size);
    // Looked up once, so the loop times the messages and not the making of symbols.
    symbol *colour = gensym("set_source_rgb"), *move = gensym("move_to"), *line = gensym("line_to"),
           *stroke = gensym("stroke");
    atom c[3], p[2];
    for (auto _ : state) {
        for (int i = 0; i < kMessages / 4; ++i) {
            atom_setfloat(&c[0], (i % 7) / 7.0);
            atom_setfloat(&c[1], 0.5);
            atom_setfloat(&c[2], 0.25);
            object_method_typed(m, colour, 3, c, nullptr);
            atom_setlong(&p[0], i % 512);
            atom_setlong(&p[1], 0);
            object_method_typed(m, move, 2, p, nullptr);
            // Only y changes; p[0] still holds the column, so the line runs straight down from 0
            // to 511.
            atom_setlong(&p[1], 511);
            object_method_typed(m, line, 2, p, nullptr);
            object_method_typed(m, stroke, 0, nullptr, nullptr);
        }
    }
    object_free(m);
}
BENCHMARK(BM_MgraphicsMessages)->Unit(benchmark::kMillisecond);

void BM_JgraphicsCalls(benchmark::State &state) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 512, 512);
    jgraphics *g = jgraphics_create(s);
    for (auto _ : state) {
        for (int i = 0; i < kMessages / 4; ++i) {
            jgraphics_set_source_rgb(g, (i % 7) / 7.0, 0.5, 0.25);
            jgraphics_move_to(g, i % 512, 0);
            jgraphics_line_to(g, i % 512, 511);
            jgraphics_stroke(g);
        }
    }
    // The context draws on the surface, so it is destroyed first.
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}
BENCHMARK(BM_JgraphicsCalls)->Unit(benchmark::kMillisecond);

struct Images {
    std::vector<unsigned char> src, dst;
    // These records point into the two vectors, so an Images must not be copied, nor its vectors
    // resized.
    bitwrap_image s{}, d{};
    Images() : src(1024 * 768 * 4), dst(800 * 600 * 4) {
        // A fixed pattern gives every run the same input: bytes 0, 1 and 512 become 0, 31 and 1.
        for (size_t i = 0; i < src.size(); ++i) src[i] = (unsigned char)((i * 31) ^ (i >> 9));
        s = {src.data(), 1024, 768, 1024 * 4, 4, 8, 0};
        d = {dst.data(), 800, 600, 800 * 4, 4, 8, 0};
    }
};

void BM_BitwrapScale(benchmark::State &state) {
    Images im;
    for (auto _ : state) benchmark::DoNotOptimize(bitwrap_interp(&im.s, &im.d, bitwrap_mitchell_filter, 0));
}
BENCHMARK(BM_BitwrapScale)->Unit(benchmark::kMillisecond);

// The plain loop: the same contributor lists and weights, summed without unrolling.
struct Contrib {
    int index;
    double weight;
};
// Gives one list per output position. Both sizes must be above 1, as f divides by sn - 1 and is
// then a divisor itself.
std::vector<std::vector<Contrib>> lists(int dn, int sn) {
    std::vector<std::vector<Contrib>> out((size_t)dn);
    // f is the scale and w the kernel's reach in source samples: 1024 to 800 gives about 0.781 and
    // 2.56. For output 400, c is about 512.14 and j runs from 510 to 514.
    double f = (double)(dn - 1) / (sn - 1), w = 2.0 / f;
    for (int i = 0; i < dn; ++i) {
        double c = i / f;
        for (int j = (int)std::ceil(c - w); j <= (int)std::floor(c + w); ++j) {
            // Positions outside the source are mirrored: -2 becomes 2, while 1024 and 1025 become
            // 1023 and 1022 when sn is 1024. The clamp after it matters only for sources shorter
            // than the reach.
            int k = j < 0 ? -j : j >= sn ? 2 * sn - j - 1 : j;
            k = k < 0 ? 0 : k >= sn ? sn - 1 : k;
            // The stretched kernel takes in more samples, and the factor f brings the sum of the
            // weights back to about 1.
            out[(size_t)i].push_back({k, bitwrap_mitchell_filter((c - j) * f) * f});
        }
    }
    return out;
}

void BM_PlainTwoPass(benchmark::State &state) {
    Images im;
    for (auto _ : state) {
        // Built in every iteration, so making the lists is part of the time.
        auto cols = lists(800, 1024);
        // Floats keep fractions and values outside 0 to 255 until the second pass, so rounding
        // happens only once.
        std::vector<float> mid((size_t)800 * 768 * 4);
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 800; ++x)
                for (int p = 0; p < 4; ++p) {
                    double sum = 0;
                    for (const auto &c : cols[(size_t)x]) sum += im.src[(size_t)y * 4096 + c.index * 4 + p] * c.weight;
                    mid[((size_t)y * 800 + x) * 4 + p] = (float)sum;
                }
        auto rows = lists(600, 768);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                for (int p = 0; p < 4; ++p) {
                    double sum = 0;
                    for (const auto &c : rows[(size_t)y]) sum += mid[((size_t)c.index * 800 + x) * 4 + p] * c.weight;
                    // The cast drops the fraction, so adding 0.5 rounds to the nearest value. The
                    // kernel has negative weights and can overshoot, hence the clamp: a sum of
                    // 260.2 is stored as 255.
                    double v = sum + 0.5;
                    im.dst[(size_t)y * 3200 + x * 4 + p] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
                }
        benchmark::DoNotOptimize(im.dst.data());
    }
}
BENCHMARK(BM_PlainTwoPass)->Unit(benchmark::kMillisecond);

}  // namespace
