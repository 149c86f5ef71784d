// Tinges: the marks a canvas lays over an area of its patcher for a moment
// (a box found by "tinge", the boxes being moved by a script). Main thread only.
#include <algorithm>

#include "graphics/graphics.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"

namespace kiv::views {

TingeComponent::TingeComponent(CanvasTransform *t, const rect &r)
    : ZoomableComponent(t), area{r.x - 4, r.y - 4, r.width + 8, r.height + 8} {
    setInterceptsMouseClicks(false, false);
    timer.set_callback([this] { tick(); });
}

void TingeComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    x = area.x, y = area.y, width = area.width, height = area.height;
}

void TingeComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    const int alpha = opacity <= 0 ? 0 : opacity >= 1 ? 255 : int(opacity * 255.996);
    const double zoom = transform && transform->scale > 0 ? transform->scale : 1.0;
    g.setColour(juce::Colour(tint).withAlpha(juce::uint8(alpha)));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), float(9 * zoom));
}

void TingeComponent::show(bool keep) {
    persistent = keep;
    setVisible(true);
    applyBounds();
    fading = false;
    faded = false;
    opacity = 0.5;
    // The shipped theme's blue while no theme names the colour.
    tint = jrgba_to_colour(0.259, 0.533, 0.878, 1.0);
    jcolor_getargb(gensym("patcher_tinge_object"), &tint);
    if (!keep) timer.start(1000);
}

void TingeComponent::startFade() {
    fading = true;
    timer.start(100);
}

void TingeComponent::tick() {
    if (!fading) {
        timer.stop();
        timer.start(100);
        fading = true;
    }
    repaint();
    if (opacity > 0.05) {
        opacity -= 0.05;
        return;
    }
    // Gone: hidden now, and dropped by the canvas with the next tinge or its end.
    timer.stop();
    faded = true;
    setVisible(false);
}

TingeComponent *PatcherComponent::tinge(const rect &area, bool scroll, bool animate, bool keep) {
    if (scroll && viewport && view && object_attr_getlong(view, gensym("enablehscroll")) &&
        object_attr_getlong(view, gensym("enablevscroll"))) {
        juce::Point<int> p = transform->canvasToCanvasComponent(area.x, area.y);
        auto local = content->getLocalPoint(canvasComponent.get(), p);
        juce::Rectangle<int> r(local.x, local.y, int(area.width * transform->scale),
                               int(area.height * transform->scale));
        if (!viewport->getViewArea().contains(r))
            viewport->scrollTo(std::max(0, r.getX() - 20), std::max(0, r.getY() - 20), animate ? 200 : 0);
    }
    std::erase_if(tinges, [](const std::unique_ptr<TingeComponent> &t) { return t->fadedOut(); });
    auto t = std::make_unique<TingeComponent>(transform.get(), area);
    TingeComponent *raw = t.get();
    overlayLayer->addAndMakeVisible(raw);
    raw->show(keep);
    tinges.push_back(std::move(t));
    return keep ? raw : nullptr;
}

void PatcherComponent::fadeTinge(TingeComponent *t, double mode) {
    auto it = std::find_if(tinges.begin(), tinges.end(), [t](const std::unique_ptr<TingeComponent> &p) {
        return p.get() == t && p->isPersistent();
    });
    if (it == tinges.end()) return;  // not a kept tinge of this canvas
    if (mode < 0) {
        tinges.erase(it);
        return;
    }
    (*it)->persistent = false;  // off the kept list: it fades and goes by itself
    (*it)->startFade();
}

}  // namespace kiv::views
