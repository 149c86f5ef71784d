// Snapping while boxes are moved or sized: after each step of the canvas the
// sizing listener aligns the reference box with the edges and centres of the
// other boxes within 3 canvas units (guides show the match), else with the
// patcher's grid, and moves the whole moved set by the same amount. Keyboard
// moves snap nothing and show guides for exact alignments only; those guides
// stay 950 ms after the last key. Main thread only.
#include <cmath>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "patcher/alignment.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// A guide from (x1, y1) to (x2, y2) in canvas units, at least one unit wide.
class AlignmentGuideComponent : public ZoomableComponent {
public:
    AlignmentGuideComponent(CanvasTransform *t, double ax, double ay, double bx, double by)
        : ZoomableComponent(t), x1(ax), y1(ay), x2(bx), y2(by) {
        setInterceptsMouseClicks(false, false);
    }
    void getCanvasRect(double &x, double &y, double &w, double &h) const override {
        x = std::min(x1, x2), y = std::min(y1, y2), w = std::abs(x1 - x2), h = std::abs(y1 - y2);
        if (w == 0) w = 1;
        if (h == 0) h = 1;
    }
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) override {
        double on[4] = {0, 0, 0, 0};
        // Without a theme colour the guide takes the selection's colour.
        const uint32_t argb = jcolor_getcolor(gensym("alignmentguide"), on, nullptr) == 0
                                  ? PatcherComponent::packColour(on[0], on[1], on[2], on[3])
                                  : PatcherComponent::selectionHighlightColour() | 0xff000000u;
        g.fillAll(juce::Colour(argb));
    }
    double x1, y1, x2, y2;
};

constexpr double k_tolerance = 3.0;
constexpr int k_guide_linger_ms = 950;

struct Edges {
    double x, y, r, b;
};

Edges edges_of(jbox *b, bool presentation) {
    const rect &q = presentation ? b->presentation_rect : b->patching_rect;
    return {q.x, q.y, q.x + q.width, q.y + q.height};
}

double grid_snap(double v, double step) {
    if (!(step > 0)) return v;
    return std::round(v / step) * step;
}

}  // namespace

SizingPatcherComponentListener::SizingPatcherComponentListener(PatcherComponent *c) : canvas(c) {
    linger.set_callback([this] {
        linger.stop();
        canvas->removeAlignmentGuides();
    });
}

void SizingPatcherComponentListener::moveStarted(PatcherComponent *c, bool byMouse) {
    linger.stop();
    c->removeAlignmentGuides();
    snap = byMouse;
}

void SizingPatcherComponentListener::sizingStarted(PatcherComponent *c, int) {
    linger.stop();
    c->removeAlignmentGuides();
    snap = true;
}

void SizingPatcherComponentListener::moveEnded(PatcherComponent *c) {
    if (snap) c->removeAlignmentGuides();
    else linger.start(k_guide_linger_ms);
}

void SizingPatcherComponentListener::sizingEnded(PatcherComponent *c) { c->removeAlignmentGuides(); }

void SizingPatcherComponentListener::moveDragged(PatcherComponent *c) { align(c, true, 1 | 2 | 4 | 8); }

void SizingPatcherComponentListener::sizingChanged(PatcherComponent *c) {
    static const int flags[8] = {1 | 2, 2, 2 | 4, 4, 4 | 8, 8, 8 | 1, 1};
    if (c->sizingHandle >= 0 && c->sizingHandle < 8) align(c, false, flags[c->sizingHandle]);
}

// flags: 1 left, 2 top, 4 right, 8 bottom take part.
void SizingPatcherComponentListener::align(PatcherComponent *c, bool move, int flags) {
    c->removeAlignmentGuides();
    std::vector<BoxComponent *> moved;
    for (juce::Component *comp : c->movingComponents)
        if (auto *bc = dynamic_cast<BoxComponent *>(comp)) moved.push_back(bc);
    if (moved.empty()) return;
    bool grid = false, objects = false;
    c->getSnapModes(grid, objects);
    if (!grid && !objects) return;
    const double tol = snap ? k_tolerance : 0;
    const bool presentation = c->isPresentation();
    // The reference: the pressed box when it moves, else the first moved box.
    BoxComponent *ref = dynamic_cast<BoxComponent *>(c->pressedComponent.get());
    if (std::find(moved.begin(), moved.end(), ref) == moved.end()) ref = moved.front();
    const Edges e = edges_of(ref->getBox(), presentation);
    Edges n = e;
    bool hMatch = false, vMatch = false;
    double gx1 = 0, gy1 = 0, gx2 = 0, gy2 = 0, hx1 = 0, hy1 = 0, hx2 = 0, hy2 = 0;
    if (objects) {
        double visible[4] = {0, 0, 0, 0};
        c->visibleCanvasRect(visible);
        double bestH = tol + 1e-9, bestV = tol + 1e-9;
        for (auto &owned : c->getAllBoxComponents()) {
            BoxComponent *other = owned.get();
            if (std::find(moved.begin(), moved.end(), other) != moved.end()) continue;
            if (presentation && !other->getBox()->presentation) continue;
            const Edges o = edges_of(other->getBox(), presentation);
            if (o.r < visible[0] || o.x > visible[0] + visible[2] || o.b < visible[1] || o.y > visible[1] + visible[3])
                continue;
            auto consider = [&](bool horizontal, double mine, double theirs, int which) {
                const double d = std::abs(mine - theirs);
                double &best = horizontal ? bestH : bestV;
                if (d > best) return;
                best = d;
                if (horizontal) {
                    hMatch = true;
                    n.x = e.x, n.r = e.r;
                    if (which == 0) n.x = theirs;                                       // left edges
                    else if (which == 1) n.x = e.x + (theirs - mine), n.r = e.r + (theirs - mine);  // centres
                    else if (move) n.x = e.x + (theirs - mine);                           // right edges
                    else n.r = theirs;
                    gx1 = gx2 = theirs;
                    gy1 = std::min(o.y, e.y), gy2 = std::max(o.b, e.b);
                } else {
                    vMatch = true;
                    n.y = e.y, n.b = e.b;
                    if (which == 0) n.y = theirs;
                    else if (which == 1) n.y = e.y + (theirs - mine), n.b = e.b + (theirs - mine);
                    else if (move) n.y = e.y + (theirs - mine);
                    else n.b = theirs;
                    hy1 = hy2 = theirs;
                    hx1 = std::min(o.x, e.x), hx2 = std::max(o.r, e.r);
                }
            };
            // Left edges, centres (only when both sides move together), right edges.
            if (flags & 1) consider(true, e.x, o.x, 0);
            if (move) consider(true, (e.x + e.r) / 2, (o.x + o.r) / 2, 1);
            if (flags & 4) consider(true, e.r, o.r, 2);
            if (flags & 2) consider(false, e.y, o.y, 0);
            if (move) consider(false, (e.y + e.b) / 2, (o.y + o.b) / 2, 1);
            if (flags & 8) consider(false, e.b, o.b, 2);
        }
        auto add = [&](std::unique_ptr<juce::Component> &slot, double ax, double ay, double bx, double by) {
            auto guide = std::make_unique<AlignmentGuideComponent>(c->getTransform(), ax, ay, bx, by);
            c->getOverlayLayer()->addAndMakeVisible(guide.get());
            guide->applyBounds();
            slot = std::move(guide);
        };
        if (hMatch) add(c->alignmentGuideV, gx1, gy1, gx2, gy2);
        if (vMatch) add(c->alignmentGuideH, hx1, hy1, hx2, hy2);
    }
    if (grid && snap) {
        double sx = 0, sy = 0;
        jpatcher_get_gridsize(c->getPatcher(), &sx, &sy);
        if (!hMatch) n.x = grid_snap(e.x, sx), n.r = grid_snap(e.r, sx);
        if (!vMatch) n.y = grid_snap(e.y, sy), n.b = grid_snap(e.b, sy);
    }
    double dx = (flags & 1) ? n.x - e.x : 0, dy = (flags & 2) ? n.y - e.y : 0;
    double dr = (flags & 4) ? n.r - e.r : 0, db = (flags & 8) ? n.b - e.b : 0;
    if (move) {
        // Both edges move together; the left and top snap.
        dr = dx, db = dy;
    }
    if (!snap || std::abs(dx) + std::abs(dy) + std::abs(dr) + std::abs(db) <= 0.5) return;
    symbol *attr = gensym(presentation ? "presentation_rect" : "patching_rect");
    for (BoxComponent *bc : moved) {
        jbox *b = bc->getBox();
        const rect q = presentation ? b->presentation_rect : b->patching_rect;
        rect r{q.x + dx, q.y + dy, q.width, q.height};
        if (!move && !b->nogrow) {
            r.width = q.width + (dr - dx);
            if (b->growboth) r.height = q.height + (db - dy);
        }
        atom v[4];
        atom_setfloat(&v[0], r.x), atom_setfloat(&v[1], r.y);
        atom_setfloat(&v[2], r.width), atom_setfloat(&v[3], r.height);
        object_attr_setvalueof(b, attr, 4, v);
    }
}

// A dragged item snaps as a moved box does: to a box whose left or top edge
// lies within 3 units (with a guide from the item to that box), else to the
// grid. Colours only tint what they land on: they neither snap nor show guides.
void PatcherComponent::adjustDragPosition(const SourceDetails &details, juce::Point<int> &point) {
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (d && jdrag_matchdragrole(d, gensym("color"), 0)) return;
    removeAlignmentGuides();
    if (isLocked()) return;
    const juce::Point<double> at = ownPointToCanvas(point.toFloat());
    double x = at.x, y = at.y;
    bool grid = false, objects = false;
    getSnapModes(grid, objects);
    if (objects) {
        const bool presentation = isPresentation();
        double ax = x, ay = y, bx = x, by = y;
        auto *left = static_cast<jbox *>(
            jpatcher_findalignedbox(patcher, view, &ax, &ay, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_LEFT, k_tolerance));
        auto *top = static_cast<jbox *>(
            jpatcher_findalignedbox(patcher, view, &bx, &by, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_TOP, k_tolerance));
        auto add = [&](std::unique_ptr<juce::Component> &slot, double x1, double y1, double x2, double y2) {
            auto guide = std::make_unique<AlignmentGuideComponent>(getTransform(), x1, y1, x2, y2);
            getOverlayLayer()->addAndMakeVisible(guide.get());
            guide->applyBounds();
            slot = std::move(guide);
        };
        if (left) x = ax;
        if (top) y = by;
        if (left) {
            const Edges e = edges_of(left, presentation);
            add(alignmentGuideV, x, std::min(e.y, y), x, std::max(e.y, y));
        }
        if (top) {
            const Edges e = edges_of(top, presentation);
            add(alignmentGuideH, std::min(e.x, x), y, std::max(e.x, x), y);
        }
        if (!left && !top && grid) jpatcher_snaptogrid(patcher, &x, &y);
    } else if (grid) {
        jpatcher_snaptogrid(patcher, &x, &y);
    }
    point = canvasToOwnPoint(x, y);
}

}  // namespace kiv::views
