// A shape rasterised once and filled from the kept coverage (keptfill.h).
//
// A rasterisation is JUCE's own: the edge table fillPath would make, walked
// once. What the walk hands the pixel filler (a pixel at a level, a run of
// pixels at a level, row by row) is recorded, and a later fill hands the same
// calls, cut to the clip, to the renderer's solid-colour filler, so that it
// sets the very pixels fillPath sets. Only solid colours within a clip of
// whole-pixel rectangles go this way; any other fill or clip (a gradient, a
// path clip) goes through fillPath.
#include "graphics/keptfill.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "graphics/solidfill.h"

namespace kiv {

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListRegion = SavedState::RectangleListRegionType;

// Counted atomically: a path (and what it keeps) may be freed on another
// thread than the one that paints.
std::atomic<long> g_rasterisations{0};
std::atomic<size_t> g_kept_bytes{0};

// The bytes above which a rasterisation is not kept (a huge, ragged shape):
// fillPath then draws it each time, as it would have.
constexpr size_t k_max_bytes = size_t(1) << 20;

// The calls one walk over an edge table makes, in its order; past a number
// that could not be kept, only that there were too many.
struct Recorder {
    struct Call {
        int y, x, width, level;
        bool pixel;  // handleEdgeTablePixel(Full), else handleEdgeTableLine
    };
    static constexpr size_t maxCalls = k_max_bytes / 6;
    std::vector<Call> calls;
    bool overflow = false;
    int y = 0;
    void setEdgeTableYPos(int row) { y = row; }
    void handleEdgeTablePixel(int x, int level) { add({y, x, 1, level, true}); }
    void handleEdgeTablePixelFull(int x) { add({y, x, 1, 255, true}); }
    void handleEdgeTableLine(int x, int width, int level) { add({y, x, width, level, false}); }
    void handleEdgeTableLineFull(int x, int width) { add({y, x, width, 255, false}); }
    void add(const Call &c) {
        if (calls.size() < maxCalls)
            calls.push_back(c);
        else
            overflow = true;
    }
};

}  // namespace

// A recorded walk, at the whole-pixel origin. Each row is a list of steps in
// increasing x: a run of pixels at one level, or a few pixels each at its own
// level (their levels in `levels`, in order).
struct KeptFill::Raster {
    struct Step {
        uint16_t x;      // from bounds.getX()
        uint16_t width;  // pixels
        uint8_t level;   // of a run
        bool pixels;     // one level per pixel
    };
    juce::Rectangle<int> bounds;
    std::vector<uint32_t> rowSteps;   // the first step of each row, and the end
    std::vector<uint32_t> rowLevels;  // the first level byte of each row
    std::vector<Step> steps;
    std::vector<uint8_t> levels;

    size_t bytes() const {
        return sizeof(*this) + rowSteps.capacity() * sizeof(uint32_t) + rowLevels.capacity() * sizeof(uint32_t) +
               steps.capacity() * sizeof(Step) + levels.capacity();
    }

    // Hands the recorded calls inside `clip`, moved by (dx, dy), to a pixel
    // filler, as the walk over a table cut to the clip would: row by row, each
    // row cut to the spans the clip leaves of it (the clip's rectangles that
    // touch side by side make one span). A run whose start a span cuts off
    // begins with a pixel, as in such a table.
    struct Replay {
        const Raster &raster;
        const juce::RectangleList<int> &clip;
        int dx, dy;

        template <class Filler>
        void iterate(Filler &filler) const {
            const auto shape = raster.bounds.translated(dx, dy);
            const auto rows = clip.getBounds().getIntersection(shape);
            if (rows.isEmpty()) return;
            std::vector<juce::Range<int>> spans;
            for (int y = rows.getY(); y < rows.getBottom(); y++) {
                const size_t row = size_t(y - shape.getY());
                if (raster.rowSteps[row] == raster.rowSteps[row + 1]) continue;
                spans.clear();
                for (const auto &c : clip)
                    if (c.getY() <= y && y < c.getBottom()) spans.push_back(c.getHorizontalRange());
                if (spans.empty()) continue;
                std::sort(spans.begin(), spans.end(),
                          [](const auto &a, const auto &b) { return a.getStart() < b.getStart(); });
                filler.setEdgeTableYPos(y);
                size_t k = 0;
                while (k < spans.size()) {
                    juce::Range<int> span = spans[k++];
                    while (k < spans.size() && spans[k].getStart() <= span.getEnd())
                        span = span.getUnionWith(spans[k++]);
                    emit(filler, row, shape.getX(), span.getStart(), span.getEnd());
                }
            }
        }

        // The steps of one row within [left, right).
        template <class Filler>
        void emit(Filler &filler, size_t row, int ox, int left, int right) const {
            const uint8_t *levels = raster.levels.data() + raster.rowLevels[row];
            for (uint32_t s = raster.rowSteps[row]; s < raster.rowSteps[row + 1]; s++) {
                const Step &step = raster.steps[s];
                const int x0 = ox + step.x, x1 = x0 + step.width;
                if (x0 >= right) break;
                const int a = std::max(x0, left), b = std::min(x1, right);
                if (step.pixels) {
                    for (int x = a; x < b; x++) pixel(filler, x, levels[x - x0]);
                    levels += step.width;
                    continue;
                }
                if (a >= b) continue;
                if (a == x0) {
                    filler.handleEdgeTableLine(a, b - a, step.level);
                } else {
                    pixel(filler, a, step.level);
                    if (a + 1 < b) filler.handleEdgeTableLine(a + 1, b - a - 1, step.level);
                }
            }
        }

        template <class Filler>
        static void pixel(Filler &filler, int x, int level) {
            if (level >= 255)
                filler.handleEdgeTablePixelFull(x);
            else
                filler.handleEdgeTablePixel(x, level);
        }
    };

    // The calls recorded at device position (dx, dy) from the origin; null
    // when there are too many to keep.
    static std::unique_ptr<Raster> fromCalls(const std::vector<Recorder::Call> &calls, int dx, int dy) {
        auto r = std::make_unique<Raster>();
        int left = calls.front().x, right = left;
        for (const auto &c : calls) left = std::min(left, c.x), right = std::max(right, c.x + c.width);
        const int top = calls.front().y, bottom = calls.back().y + 1;
        r->bounds = juce::Rectangle<int>::leftTopRightBottom(left - dx, top - dy, right - dx, bottom - dy);
        r->rowSteps.assign(size_t(bottom - top) + 1, 0);
        r->rowLevels.assign(size_t(bottom - top), 0);
        size_t i = 0;
        for (int y = top; y < bottom; y++) {
            const size_t row = size_t(y - top);
            r->rowSteps[row] = uint32_t(r->steps.size());
            r->rowLevels[row] = uint32_t(r->levels.size());
            for (; i < calls.size() && calls[i].y == y; i++) {
                const auto &c = calls[i];
                const auto x = uint16_t(c.x - left);
                if (!c.pixel) {
                    r->steps.push_back({x, uint16_t(c.width), uint8_t(c.level), false});
                    continue;
                }
                // Pixels side by side share a step.
                if (!r->steps.empty() && r->steps.size() > r->rowSteps[row]) {
                    Step &last = r->steps.back();
                    if (last.pixels && last.x + last.width == x) {
                        last.width++;
                        r->levels.push_back(uint8_t(c.level));
                        continue;
                    }
                }
                r->steps.push_back({x, 1, 0, true});
                r->levels.push_back(uint8_t(c.level));
            }
        }
        r->rowSteps.back() = uint32_t(r->steps.size());
        r->steps.shrink_to_fit();
        r->levels.shrink_to_fit();
        if (r->bytes() > k_max_bytes) return nullptr;
        return r;
    }
};

struct KeptFill::Variant {
    juce::AffineTransform local;  // the device transform less its whole-pixel translation
    bool nonZero = true;
    std::unique_ptr<Raster> raster;  // null: too large to keep, filled by fillPath
    bool blank = false;              // covers no pixel
    bool drawnOnce = false;          // filled through fillPath once, not rasterised yet
    size_t bytes = 0;
    uint32_t lastUse = 0;
    ~Variant() { g_kept_bytes -= bytes; }
};

KeptFill::KeptFill(size_t variants) : capacity(std::max<size_t>(1, variants)) {}
KeptFill::~KeptFill() = default;
KeptFill::KeptFill(KeptFill &&) noexcept = default;
KeptFill &KeptFill::operator=(KeptFill &&) noexcept = default;

void KeptFill::clear() { kept.clear(); }

size_t KeptFill::bytes() const {
    size_t n = 0;
    for (const auto &v : kept) n += v->bytes;
    return n;
}

long KeptFill::rasterisations() { return g_rasterisations; }
size_t KeptFill::allBytes() { return g_kept_bytes; }

KeptFill::Variant *KeptFill::lookup(const juce::AffineTransform &local, bool nonZero) {
    for (auto &v : kept)
        if (v->nonZero == nonZero && v->local == local) {
            v->lastUse = ++uses;
            return v.get();
        }
    return nullptr;
}

KeptFill::Variant &KeptFill::remember(const juce::AffineTransform &local, bool nonZero) {
    auto v = std::make_unique<Variant>();
    v->local = local;
    v->nonZero = nonZero;
    v->lastUse = ++uses;
    if (kept.size() < capacity) {
        kept.push_back(std::move(v));
        return *kept.back();
    }
    auto oldest = std::min_element(kept.begin(), kept.end(),
                                   [](const auto &a, const auto &b) { return a->lastUse < b->lastUse; });
    *oldest = std::move(v);
    return **oldest;
}

void KeptFill::rasterise(Variant &v, const juce::Path &path, const juce::AffineTransform &device, int dx, int dy) {
    v.drawnOnce = false;
    // Laid out where it is drawn this time, so that this fill sets the very
    // pixels fillPath would, over the shape's own bounds (a pixel wider on
    // each side, so that no point is clamped to them).
    const auto area = path.getBoundsTransformed(device).getSmallestIntegerContainer().expanded(1);
    if (area.getWidth() > maxSide || area.getHeight() > maxSide) return;
    g_rasterisations++;
    const juce::EdgeTable table(area, path, device);
    Recorder recorder;
    table.iterate(recorder);
    if (recorder.calls.empty()) {
        v.blank = true;
    } else if (!recorder.overflow && (v.raster = Raster::fromCalls(recorder.calls, dx, dy))) {
        v.bytes = v.raster->bytes();
        g_kept_bytes += v.bytes;
    }
}

void KeptFill::fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform) {
    SavedState *renderer = software_renderer_state(g);
    if (!renderer || path.isEmpty()) {
        g.fillPath(path, transform);
        return;
    }
    SavedState &state = *renderer;
    if (state.clip == nullptr) return;
    auto *clip = dynamic_cast<RectangleListRegion *>(state.clip.get());
    const auto device = state.transform.getTransformWith(transform);
    const float wx = std::floor(device.getTranslationX()), wy = std::floor(device.getTranslationY());
    // A clip of rectangles and a solid colour only; whole-pixel moves within
    // the range where they stay exact in the table's 1/256ths.
    if (!clip || !state.fillType.isColour() || !(std::abs(wx) <= 1.0e6f && std::abs(wy) <= 1.0e6f)) {
        g.fillPath(path, transform);
        return;
    }
    const auto clipBounds = clip->getClipBounds();
    const int dx = int(wx), dy = int(wy);
    const auto local = device.translated(-wx, -wy);
    Variant *v = lookup(local, path.isUsingNonZeroWinding());
    if (!v) {
        // What fillPath skips is not rasterised (nor remembered) either.
        if (!path.getBoundsTransformed(device).getSmallestIntegerContainer().intersects(clipBounds)) return;
        // Made on reuse: the first fill in a place goes through fillPath, so
        // that a shape drawn once (a first paint, a cord being dragged) pays
        // for no rasterisation; the second makes it.
        remember(local, path.isUsingNonZeroWinding()).drawnOnce = true;
        g.fillPath(path, transform);
        return;
    }
    if (v->drawnOnce) rasterise(*v, path, device, dx, dy);
    if (v->blank) return;
    if (!v->raster) {
        g.fillPath(path, transform);
        return;
    }
    if (!v->raster->bounds.translated(dx, dy).intersects(clipBounds)) return;
    Raster::Replay replay{*v->raster, clip->clip, dx, dy};
    state.fillWithSolidColour(replay, state.fillType.colour.getPixelARGB(), false);
}

}  // namespace kiv
