// Zooming the canvas about a focus point, scrolling to canvas places, and
// rendering the canvas into an image.
#include <algorithm>
#include <cmath>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvastransform.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

symbol *S(const char *s) { return gensym(s); }

// How far a pinch zooms in and out.
constexpr double k_min_pinch_zoom = 0.1, k_max_pinch_zoom = 8.0;

bool mapping_enabled(void *view) { return view && object_attr_getlong(view, S("ismappingenabled")) != 0; }

}  // namespace

// Fills out with left, top, width and height in canvas units, or with four zeros while a needed
// component is missing. Only the corner goes through the transform; the size is just divided by
// the scale, so a view of 800 by 600 pixels at zoom 2 gives 400 by 300.
void PatcherComponent::visibleCanvasRect(double *out) const {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!viewport || !content || !canvasComponent) return;
    auto area = viewport->getViewArea();
    auto tl = canvasComponent->getLocalPoint(content.get(), area.getTopLeft());
    auto a = transform->canvasComponentToCanvas(tl);
    const double s = transform->scale;
    out[0] = a.x;
    out[1] = a.y;
    out[2] = area.getWidth() / s;
    out[3] = area.getHeight() / s;
}

// Picks the focus point under the old scale, applies the new one, then scrolls so that the same
// canvas point lies in the middle of the viewport. The focus has to be read first, since the
// visible rectangle depends on the scale.
void PatcherComponent::setZoom(double zoom, bool notify) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(zoom > 0) || !transform) return;
    // Snaps to exactly 1 before the test for no change: at scale 1, a request for 1.004 becomes 1
    // and ends on the next line.
    if (zoom > 0.995 && zoom < 1.005) zoom = 1.0;
    if (std::fabs(zoom - transform->scale) < 0.001) return;

    // The point that stays in the middle: the selection's centre, else the viewport's.
    double fx = 0, fy = 0;
    if (!mapping_enabled(view) && selectedBoxes.getNumSelected() > 0) {
        double l = 0, t = 0, r = 0, btm = 0;
        bool first = true;
        for (SelectableComponent *item : selectedBoxes.items()) {
            auto *bc = dynamic_cast<BoxComponent *>(item);
            if (!bc || !bc->getBox()) continue;
            double bx = 0, by = 0, bw = 0, bh = 0;
            bc->getBoxRect(bx, by, bw, bh);
            // The first box sets the bounds outright; starting from the zeros would pull the
            // canvas origin into them. Boxes spanning 0 to 100 and 300 to 400 in x give a centre
            // of 200.
            if (first) {
                l = bx, t = by, r = bx + bw, btm = by + bh;
                first = false;
            } else {
                l = std::min(l, bx), t = std::min(t, by);
                r = std::max(r, bx + bw), btm = std::max(btm, by + bh);
            }
        }
        fx = (l + r) / 2;
        fy = (t + btm) / 2;
    } else {
        double v[4];
        visibleCanvasRect(v);
        fx = v[0] + v[2] / 2;
        fy = v[1] + v[3] / 2;
    }

    // Every box moves; the transform re-routes each cord once, after all of them.
    transform->setScale(zoom);
    updateExtent();

    if (viewport && content && canvasComponent) {
        // Mapped with the new scale. If the focus lands at 900 in the content and 600 pixels are
        // visible, the view starts at 900 - 300 = 600.
        auto p = content->getLocalPoint(canvasComponent.get(), transform->canvasToCanvasComponent(fx, fy));
        int x = p.x - viewport->getMaximumVisibleWidth() / 2;
        int y = p.y - viewport->getMaximumVisibleHeight() / 2;
        viewport->setPositionOrTarget(std::max(0, x), std::max(0, y));
        viewport->clampPosition();
        viewport->update();
    }
    repaint();
    if (view && object_is_valid(view)) {
        // The flag governs only the attribute notice; the command update below goes out either
        // way, if the view has that method.
        if (notify) {
            if (void *attr = object_attr_get(view, S("zoomfactor"))) object_notify(view, S("attr_modified"), attr);
        }
        if (zgetfn(view, S("commandupdate"))) object_method(view, S("commandupdate"));
    }
}

// A pinch zooms an unlocked view about the mouse. The gesture's factors
// multiply from the zoom it began at; a pause of 1.5 s starts a new gesture.
void PatcherComponent::mouseMagnify(const juce::MouseEvent &e, float factor) {
    UiEventScope scope(0, view);
    if (isLocked() || !(factor > 0) || !viewport || !content || !canvasComponent) return;
    const double now = kiv::ui::now_ms();
    if (now - lastMagnifyMs > 1500) magnifyBase = transform->scale;
    lastMagnifyMs = now;
    // The product is kept here and not read back from the scale, because setZoom snaps near 1 and
    // ignores tiny changes. Three factors of 1.002 from 1.0 build up to about 1.006 and take
    // effect, though the first two left the scale at 1.
    magnifyBase = std::clamp(magnifyBase * double(factor), k_min_pinch_zoom, k_max_pinch_zoom);
    // The canvas point under the mouse stays under it.
    const auto inViewport = e.getEventRelativeTo(viewport.get()).getPosition();
    // Read before setZoom, while the transform still matches what is under the mouse.
    const auto fixed = transform->canvasComponentToCanvas(e.getEventRelativeTo(canvasComponent.get()).getPosition());
    // This centres the view on setZoom's own focus; the position set below replaces that with the
    // one that keeps the mouse's point in place.
    setZoom(magnifyBase);
    const auto p = content->getLocalPoint(canvasComponent.get(), transform->canvasToCanvasComponent(fixed.x, fixed.y));
    viewport->setPositionOrTarget(std::max(0, p.x - inViewport.x), std::max(0, p.y - inViewport.y));
    viewport->clampPosition();
    viewport->update();
}

// Scrolls no farther than needed, each axis by itself; an axis on which the rectangle already fits
// keeps its place. With 0 to 400 visible, a rectangle at x 350 of width 100 moves the left edge to
// 450 - 400 = 50.
void PatcherComponent::scrollToShowRect(double x, double y, double w, double h, bool animate) {
    if (!viewport || !content) return;
    double v[4];
    visibleCanvasRect(v);
    double left = v[0], top = v[1];
    if (x < v[0])
        left = x;
    else if (x + w > v[0] + v[2])
        left = x + w - v[2];
    if (y < v[1])
        top = y;
    else if (y + h > v[1] + v[3])
        top = y + h - v[3];
    auto p = content->getLocalPoint(canvasComponent.get(), transform->canvasToCanvasComponent(left, top));
    if (p == viewport->getViewPosition()) return;
    viewport->scrollTo(p.x, p.y, animate ? 200 : 0);
    viewport->update();
}

// Brings the point to the top left of the view, even if it was already visible, unlike
// scrollToShowRect.
void PatcherComponent::scrollToCanvasPoint(double x, double y, bool animate) {
    if (!viewport || !content) return;
    auto p = content->getLocalPoint(canvasComponent.get(), transform->canvasToCanvasComponent(x, y));
    viewport->scrollTo(p.x, p.y, animate ? 200 : 0);
    viewport->update();
}

// Changes the live canvas for the render and puts it back afterwards: hidden states are saved
// first, the selection is cleared, the image is made, then both are restored. An early return
// added between these steps would leave the canvas altered.
juce::Image PatcherComponent::createSnapshot(const double *area, bool selectionOnly, bool withoutFades) {
    (void)withoutFades;  // component fades run through the interface clock; nothing fades during the render
    if (!content) return {};
    long savedCount = 0;
    atom *saved = nullptr;
    if (selectionOnly) {
        saveHiddenStates(&savedCount, &saved);
        for (auto &bc : allBoxComponents)
            if (!selectedBoxes.isSelected(bc.get())) jbox_set_hidden(bc->getBox(), 1);
        // A cord stays in the picture only if the boxes at both its ends are selected.
        for (auto &pc : allPatchlineComponents) {
            jpatchline *cord = pc->getPatchline();
            BoxComponent *a = cord ? findBoxComponent(jpatchline_get_box1(cord)) : nullptr;
            BoxComponent *b = cord ? findBoxComponent(jpatchline_get_box2(cord)) : nullptr;
            bool joined = a && b && selectedBoxes.isSelected(a) && selectedBoxes.isSelected(b);
            if (!joined) jpatchline_set_hidden(cord, 1);
        }
    }
    // The selection highlight is not part of the picture.
    std::vector<SelectableComponent *> boxes, cords;
    if (!mapping_enabled(view)) {
        boxes = selectedBoxes.items();
        cords = selectedPatchlines.items();
    }
    // Cleared only now, because the hiding above reads the selection to decide what stays.
    selectedBoxes.setSelection({});
    selectedPatchlines.setSelection({});

    juce::Rectangle<int> r = content->getLocalBounds();
    // No area, or one without a positive width and height, means the whole content. An area is cut
    // to the content's bounds, and one wholly outside them yields an empty image.
    if (area && area[2] > 0 && area[3] > 0) {
        auto a = transform->canvasToCanvasComponent(area[0], area[1]);
        auto b = transform->canvasToCanvasComponent(area[0] + area[2], area[1] + area[3]);
        r = juce::Rectangle<int>::leftTopRightBottom(a.x, a.y, b.x, b.y);
        r = content->getLocalArea(canvasComponent.get(), r).getIntersection(content->getLocalBounds());
    }
    // Set only around the render; the patchline layer is repainted after each change of the flag.
    snapshotting = true;
    if (patchlineLayer) patchlineLayer->repaint();
    juce::Image image = r.isEmpty() ? juce::Image() : content->createComponentSnapshot(r, true, 1.0f);
    snapshotting = false;
    if (patchlineLayer) patchlineLayer->repaint();

    selectedBoxes.setSelection(boxes);
    selectedPatchlines.setSelection(cords);
    if (selectionOnly) {
        restoreHiddenStates(savedCount, saved);
        // The saved states belong to this call and are freed once they have been restored.
        if (saved) sysmem_freeptr(saved);
    }
    return image;
}

}  // namespace kiv::views
