// The switch between a view's edit, locked and presentation modes. Without
// animation (or while the canvas is not on screen) everything changes at
// once; animated, every box glides from where it is to where the new mode
// puts it and fades in or out, and every cord fades, over the patcher's
// `boxanimatetime` (seven times slower while the command key is held), on the
// interface clock. Main thread only.
#include <algorithm>

#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// Where a component starts and ends, and how visible it is then.
struct Glide {
    juce::Component::SafePointer<juce::Component> c;
    juce::Rectangle<int> from, to;
    float alphaFrom, alphaTo;
    bool moves;
};

juce::Rectangle<int> between(juce::Rectangle<int> a, juce::Rectangle<int> b, double p) {
    auto mix = [p](int x, int y) { return int(std::lround(x + (y - x) * p)); };
    return {mix(a.getX(), b.getX()), mix(a.getY(), b.getY()), mix(a.getWidth(), b.getWidth()),
            mix(a.getHeight(), b.getHeight())};
}

// Runs place, which sets the bounds of gliding box components, with the
// boxes' cord updates held: a glide moves components, not boxes, and the
// cords, which follow the boxes' own places, were re-routed when the new mode
// placed the boxes before the glide began.
template <typename Place>
void place_holding_cords(PatcherComponent *canvas, Place place) {
    PatcherComponent::CordUpdatesHeld held(canvas);
    place();
}

}  // namespace

void PatcherComponent::applyViewMode(bool animate) {
    if (modeAnimation) modeAnimation->cancel();
    const bool locked = isLocked(), presentation = isPresentation();
    // Inlets and outlets are hovered only while unlocked: locking leaves the
    // pin under the mouse, so its listeners (the assistance bubble) let it go.
    if (locked && (hoverKind == 2 || hoverKind == 3)) setHoverTarget(0, nullptr, -1);
    double ms = 0;
    if (animate && isShowing() && patcher) {
        ms = std::max(0, int(patcher->boxanimatetime));
        if (juce::ModifierKeys::currentModifiers.isCommandDown()) ms *= 7;
    }
    if (viewport) viewport->repaint();
    if (isShowing()) grabKeyboardFocus();

    // Where everything is now, before the new mode places it.
    std::vector<Glide> glides;
    if (ms > 0) {
        for (auto &bc : allBoxComponents)
            glides.push_back({bc.get(), bc->getBounds(), {}, bc->isVisible() ? bc->getAlpha() : 0.0f, 0, true});
        for (auto &pc : allPatchlineComponents)
            glides.push_back({pc.get(), {}, {}, pc->isVisible() ? pc->getAlpha() : 0.0f, 0, false});
    }

    // The new mode at once: layers, visibility, bounds, lock state.
    layoutAndUpdate();
    for (auto &bc : allBoxComponents) {
        jbox *b = bc->getBox();
        const bool off = locked && b && b->ignoreclick;
        bc->setInterceptsMouseClicks(!off, !off);
        bc->setAlpha(1.0f);
        bc->repaint();
    }
    for (auto &pc : allPatchlineComponents) {
        // Cords fade out in presentation, like the cord layer that then hides.
        if (presentation) pc->setVisible(false);
        pc->setAlpha(1.0f);
    }

    if (ms > 0) {
        // Start the glide from the old state: shown components (new or
        // old) stay visible until it ends.
        place_holding_cords(this, [&glides] {
            for (auto &g : glides) {
                if (!g.c) continue;
                g.to = g.c->getBounds();
                g.alphaTo = g.c->isVisible() ? 1.0f : 0.0f;
                if (g.alphaFrom == g.alphaTo && (!g.moves || g.from == g.to)) {
                    g.c = nullptr;
                    continue;
                }
                g.c->setVisible(true);
                g.c->setAlpha(g.alphaFrom);
                if (g.moves) g.c->setBounds(g.from);
            }
        });
        // The cords fade while the switch runs, also when the new mode hides their layer.
        patchlineLayer->setVisible(true);
        if (!modeAnimation) modeAnimation = std::make_unique<kiv::ui::Animation>();
        auto shared = std::make_shared<std::vector<Glide>>(std::move(glides));
        modeAnimation->start(
            ms,
            [this, shared](double p) {
                place_holding_cords(this, [&] {
                    for (auto &g : *shared) {
                        if (!g.c) continue;
                        g.c->setAlpha(float(g.alphaFrom + (g.alphaTo - g.alphaFrom) * p));
                        if (g.moves) g.c->setBounds(between(g.from, g.to, p));
                    }
                });
            },
            [this, shared] {
                // The end state exactly: hidden ones become invisible at full alpha.
                place_holding_cords(this, [&] {
                    for (auto &g : *shared) {
                        if (!g.c) continue;
                        if (g.moves) g.c->setBounds(g.to);
                        g.c->setVisible(g.alphaTo > 0);
                        g.c->setAlpha(1.0f);
                    }
                });
                patchlineLayer->setVisible(!isPresentation());
            });
    }

    if (void *v = view) {
        object_notify(v, gensym("startdrag"), nullptr);
        object_notify(v, gensym("enddrag"), nullptr);
    }
    // Keep the patcher point at the viewport's top-left where it was.
    if (viewport && content) {
        const auto pos = viewport->getViewPosition();
        const auto anchor = transform->componentPointToCanvas(content.get(), pos.toFloat());
        updateExtent();
        const auto back = transform->canvasToComponentPoint(content.get(), anchor.x, anchor.y);
        viewport->setViewPosition(back);
        content->repaint();
    }
}

}  // namespace kiv::views
