// Cord components: placement from the cord's points, selection.
#include "views/canvas/patchlinecomponent.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

// Draws one cord's presence on the canvas and keeps it in step with the cord's points. It takes no
// mouse clicks itself. A change goes through refresh, which sets the bounds first, then places the
// decorations, then tells the change listeners.
PatchlineComponent::PatchlineComponent(PatcherComponent *c, jpatchline *l) : SelectableComponent(c), cord(l) {
    setInterceptsMouseClicks(false, false);
}

PatchlineComponent::~PatchlineComponent() {
    // A handle being dragged outlives its cord until the gesture ends.
    if (canvas)
        if (PatchlineHandleComponent *dragged = canvas->getDraggedHandle())
            if (auto kept = releaseHandle(dragged)) {
                canvas->keptHandle = std::move(kept);
            }
    messageAnimation.reset();
    // Held through a checked pointer, since the display may already have been deleted elsewhere.
    if (auto *display = watchpointDisplay.getComponent()) delete display;
    infoBadge.reset();
    badge.reset();
    handles.clear();
}

// getCanvasRect, paintWithTransform and the hit tests: cordcomponent.cpp

void *PatchlineComponent::getModelObject() const { return cord; }
symbol *PatchlineComponent::getKindSymbol() const { return gensym("patchline"); }

void PatchlineComponent::refresh() {
    applyBounds();
    placeDecorations();
    sendChangeMessage();
}

// The flag is set before the badge update and the refresh, so both run with the new state.
void PatchlineComponent::setHighlighted(bool on) {
    highlighted = on;
    updateInfoBadge(false);
    refresh();
    repaint();
}


}  // namespace kiv::views

namespace kiv::views {

// Leaves all four outputs 0 without a cord. Squared lengths are enough for comparing: for (0,0),
// (0,30), (40,30) the segments give 900 and 1600, so the second wins.
void PatchlineComponent::getLongestSegment(double &x1, double &y1, double &x2, double &y2) const {
    x1 = y1 = x2 = y2 = 0;
    if (!cord) return;
    std::vector<std::pair<double, double>> pts;
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    pts.emplace_back(sx, sy);
    if (cord->points) {
        const double *xy = jpatchline_points_xy(cord->points);
        for (int32_t i = 0; i < cord->points->count; i++) pts.emplace_back(xy[2 * i], xy[2 * i + 1]);
    }
    pts.emplace_back(ex, ey);
    // Starting below 0 lets a zero-length segment count, so a cord whose points coincide still
    // yields its position; on a tie the earlier segment stays.
    double best = -1;
    for (size_t i = 0; i + 1 < pts.size(); i++) {
        double dx = pts[i + 1].first - pts[i].first, dy = pts[i + 1].second - pts[i].second;
        double len = dx * dx + dy * dy;
        if (len > best) {
            best = len;
            x1 = pts[i].first, y1 = pts[i].second, x2 = pts[i + 1].first, y2 = pts[i + 1].second;
        }
    }
}

}  // namespace kiv::views
