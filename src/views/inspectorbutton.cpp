// Two small marks the canvas lays over its boxes: the inspector button at
// the left edge of a hovered object box (a press opens the box's modify menu)
// and the pulsing palette target. Main thread only.
#include "graphics/themes.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "shell/cluewindow.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/boxmenus.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

// ---- inspector button -------------------------------------------------------------------------------

InspectorButtonComponent::InspectorButtonComponent(BoxComponent *b)
    : ZoomableComponent(b->getTransform()), box(b),
      shadow() {
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(juce::uint8(0x99)), 2, {0, 0}));
    setComponentEffect(&shadow);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    box->addComponentListener(this);
    box->inspectorShown = true;
    box->repaint();
}

InspectorButtonComponent::~InspectorButtonComponent() {
    setComponentEffect(nullptr);
    if (box) {
        box->removeComponentListener(this);
        box->inspectorShown = false;
        box->repaint();
    }
}

void InspectorButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { applyBounds(); }

void InspectorButtonComponent::componentBeingDeleted(juce::Component &) {
    // The box goes first: the button stays out of the way until the canvas drops it.
    box = nullptr;
    setVisible(false);
}

void InspectorButtonComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    x = y = width = height = 0;
    if (!box) return;
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoxRect(bx, by, bw, bh);
    // 18 screen pixels at any zoom, at the box's left edge, vertically centred.
    const double z = transform && transform->scale > 0 ? transform->scale : 1.0;
    x = bx + 7 - 0.8 * 18 / z, y = by + bh / 2 - 9 / z, width = 18 / z, height = 18 / z;
}

void InspectorButtonComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    inspector_button_draw(g, isMouseOver(), pressed);
}

void InspectorButtonComponent::mouseEnter(const juce::MouseEvent &) {
    repaint();
    jclue_showitem("jpatcher", "inspectorbutton");
}

void InspectorButtonComponent::mouseExit(const juce::MouseEvent &) {
    repaint();
    jclue_settext(-1, "", "");
}

void InspectorButtonComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
    if (!box) return;
    PatcherComponent *canvas = box->getCanvas();
    if (!canvas || !jpatcher_hasboxnamespace(canvas->getPatcher())) return;
    // The menu is modal and its choice may free the box, the canvas's hover
    // state and this button: nothing of this is touched after it unless alive.
    juce::Component::SafePointer<InspectorButtonComponent> self(this);
    box_modifymenu_open(box, canvas);
    if (self) {
        self->pressed = false;
        self->repaint();
    }
}

void InspectorButtonComponent::mouseDrag(const juce::MouseEvent &e) {
    const bool over = getLocalBounds().contains(e.getPosition());
    if (over != pressed) {
        pressed = over;
        repaint();
    }
}

void InspectorButtonComponent::mouseUp(const juce::MouseEvent &) {
    pressed = false;
    repaint();
}

void PatcherComponent::updateInspectorButton(const juce::MouseEvent &e, BoxComponent *box, long zone) {
    bool wanted = box && (zone == 1 || zone == 7) && !isLocked() && !isPresentation() && !e.mods.isAnyModifierKeyDown() &&
                  box->getBox() && jbox_get_object(box->getBox()) && selectedBoxes.items().size() <= 1 &&
                  box->acceptsInspectorButton(e);
    if (wanted) {
        double bx = 0, by = 0, bw = 0, bh = 0;
        box->getBoxRect(bx, by, bw, bh);
        const auto p = transform->canvasComponentToCanvas(canvasComponentPoint(e));
        wanted = inspector_zone_contains(bx, by, bw, bh, p.x, p.y);
    }
    if (!wanted) {
        inspectorButton.reset();
        return;
    }
    if (inspectorButton && inspectorButton->box == box) return;
    inspectorButton = std::make_unique<InspectorButtonComponent>(box);
    overlayLayer->addAndMakeVisible(inspectorButton.get());
    inspectorButton->applyBounds();
}

// ---- palette target --------------------------------------------------------------------------------

PaletteTargetComponent::PaletteTargetComponent(CanvasTransform *t, double px, double py)
    : ZoomableComponent(t), x(px), y(py) {
    setInterceptsMouseClicks(false, false);
    timer.set_callback([this] { tick(); });
    timer.start(200);
}

void PaletteTargetComponent::tick() {
    alpha += step;
    if (alpha > 0.7) step = -0.1;
    else if (alpha < 0.3) step = 0.1;
    repaint();
}

void PaletteTargetComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    const int a = alpha <= 0 ? 0 : alpha >= 1 ? 255 : int(alpha * 255.996);
    g.setColour(juce::Colour(juce::uint8(255), juce::uint8(0), juce::uint8(0), juce::uint8(a)));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(2), 6, 4);
    const int w = getWidth(), h = getHeight();
    g.drawEllipse(float(w / 2 - 3), float(h / 2 - 3), 6, 6, 2);
}

}  // namespace kiv::views
