// The box component of a box that shows a patcher view inside itself.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

namespace {

// A null box, or one without the attribute, reads as 0, so callers can ask for a flag that a box
// may not have.
long flag(jbox *b, const char *name) {
    symbol *s = gensym(name);
    return b && object_attr_get(b, s) ? object_attr_getlong(b, s) : 0;
}

// Depth first, testing a component before its children: a canvas is returned as soon as it is met,
// so canvases nested inside it are not reached.
PatcherComponent *find_canvas(juce::Component *c) {
    if (!c) return nullptr;
    if (auto *canvas = dynamic_cast<PatcherComponent *>(c)) return canvas;
    for (int i = 0; i < c->getNumChildComponents(); i++)
        if (PatcherComponent *found = find_canvas(c->getChildComponent(i))) return found;
    return nullptr;
}

}  // namespace

bool ViewHolderBoxComponent::showsView(jbox *box) { return flag(box, "viewvisibility") != 0; }

ViewHolderBoxComponent::ViewHolderBoxComponent(PatcherComponent *c, jbox *b) : BoxComponent(c, b) {
    b->growboth = 1;
    setInterceptsMouseClicks(false, true);
}

// The box itself is not tested, only what lies below it. The result is null while no child
// contains a canvas.
PatcherComponent *ViewHolderBoxComponent::hostedCanvas() const {
    for (int i = 0; i < getNumChildComponents(); i++)
        if (PatcherComponent *found = find_canvas(getChildComponent(i))) return found;
    return nullptr;
}

// JUCE asks this for each point. Only a locked canvas gets the special handling; in an unlocked
// one, or without a canvas, the base class decides.
bool ViewHolderBoxComponent::hitTest(int x, int y) {
    jbox *b = getBox();
    if (canvas && canvas->isLocked()) {
        const auto mods = juce::ModifierKeys::currentModifiers;
        // Drag-scrolling takes the press from the hosted view.
        const bool dragScroll = flag(b, "lockeddragscroll") && mods.isShiftDown() && mods.isCtrlDown();
        // Runs on each test in a locked canvas, before either return, so that the setting follows
        // the modifier keys as they are pressed and released.
        applyContainedClicks(!dragScroll);
        if (dragScroll) return true;
        // Needs a hosted canvas to look into. With no children, or none that contains a canvas,
        // the base class answers as for a box without "clickthrough".
        if (flag(b, "clickthrough") && getNumChildComponents() > 0) {
            PatcherComponent *hosted = hostedCanvas();
            if (!hosted) return BoxComponent::hitTest(x, y);
            // The point in the hosted patcher's units: a click on nothing there goes behind.
            const auto local = hosted->getCanvasComponent()->getLocalPoint(this, juce::Point<float>(float(x), float(y)));
            const auto at = hosted->getTransform()->canvasComponentToCanvas(local);
            jgraphics_point pt{at.x, at.y};
            long code = 0, index = 0;
            void *hit = nullptr;
            jpatcher_hittest(hosted->getPatcher(), hosted->getView(), &pt, &code, &hit, &index);
            // Lines are tried only when the first test found nothing, so a line alone is enough to
            // keep the click in this box.
            if (!hit) jpatcher_lineatpoint(hosted->getPatcher(), nullptr, &pt, &hit, &index);
            return hit != nullptr;
        }
    }
    return BoxComponent::hitTest(x, y);
}

void ViewHolderBoxComponent::paintWithTransform(juce::Graphics &, const juce::AffineTransform &) {
    // The hosted view draws itself.
}

void ViewHolderBoxComponent::paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &t) {
    BoxComponent::paintOverChildrenWithTransform(g, t);
    const int m = marginPixels();
    // Inset by the margin on all four sides: a width of 100 with a margin of 4 gives a frame 92
    // wide, starting at 4.
    const auto frame = juce::Rectangle<int>(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
    jbox *b = getBox();
    // The black border needs both flags and shows locked or unlocked. If either is off, an
    // unlocked canvas still outlines the box in the other colour, and a locked one draws no frame.
    if (flag(b, "viewvisibility") && flag(b, "border")) {
        g.setColour(juce::Colours::black);
        g.drawRect(frame, 1);
    } else if (canvas && !canvas->isLocked()) {
        g.setColour(juce::Colour(0xFFADD8E6));
        g.drawRect(frame, 1);
    }
}

}  // namespace kiv::views
