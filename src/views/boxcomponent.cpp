// Box components: placement from the box's rectangles, selection, layers,
// contained components and progress.
#include "views/canvas/boxcomponent.h"

#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"

namespace kiv::views {

BoxComponent::BoxComponent(PatcherComponent *c, jbox *b) : SelectableComponent(c), box(b) {
    setInterceptsMouseClicks(!(b && b->ignoreclick), true);
    attachMovementWatcher();
}

BoxComponent::~BoxComponent() {
    movementWatcher.reset();
    freeBoxLayers();
    // A contained component belongs to the box's object; it is only taken off.
    if (contained) removeChildComponent(contained.getComponent());
}

void BoxComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    // The box grown by a 7-unit margin on every side (room for iolets and frames).
    getBoxRect(x, y, width, height);
    x -= 7, y -= 7, width += 14, height += 14;
}

void *BoxComponent::getModelObject() const { return box; }
symbol *BoxComponent::getKindSymbol() const { return gensym("box"); }

bool BoxComponent::canBeSelected() {
    // A box whose layer is hidden, or that is hidden in this view, is not selected.
    if (!getParentComponent() || !getParentComponent()->isVisible()) return false;
    return true;
}

void BoxComponent::selectionChanged(bool) { repaint(); }


void BoxComponent::updatePresentationRect() { applyBounds(); }

void BoxComponent::showHint(bool show) {
    mouseOver = show;
    repaint();
}

// getTooltip: boxinteract.cpp

bool BoxComponent::beginTextEditing(const char *) {
    if (!box || !box->textfield) return false;
    editingText = true;
    if (canvas) canvas->setEditingBox(this);
    return true;
}

bool BoxComponent::beginTextEditing(const juce::KeyPress &) { return beginTextEditing(static_cast<const char *>(nullptr)); }

void BoxComponent::endTextEditing() {
    if (!editingText) return;
    editingText = false;
    if (canvas && canvas->getEditingBox() == this) canvas->setEditingBox(nullptr);
}

void BoxComponent::setHighlightedRegion(long, long) {}
bool BoxComponent::hasEditableText() const { return box && box->textfield; }
bool BoxComponent::acceptsInspectorButton(const juce::MouseEvent &) const { return box && box->object; }
void BoxComponent::showInletMenu() {}

bool BoxComponent::handlesDoubleClick() const {
    void *obj = box_object(box);
    return obj && (zgetfn(obj, gensym("dblclick")) || zgetfn(obj, gensym("mousedoubleclick")));
}

juce::Image *BoxComponent::getLayer(const std::string &name, bool create) {
    auto it = layers.find(name);
    if (it != layers.end()) return it->second.get();
    if (!create) return nullptr;
    int w = std::max(1, getWidth()), h = std::max(1, getHeight());
    auto image = std::make_unique<juce::Image>(juce::Image::ARGB, w, h, true);
    juce::Image *raw = image.get();
    layers.emplace(name, std::move(image));
    return raw;
}

long BoxComponent::invalidateLayer(const std::string &name) {
    auto it = layers.find(name);
    if (it == layers.end()) return -1;
    it->second->clear(it->second->getBounds());
    repaint();
    return 0;
}

long BoxComponent::removeLayer(const std::string &name) { return layers.erase(name) ? 0 : -1; }

void BoxComponent::invalidateAllLayers() {
    invalidateAllBoxLayers();
    for (auto &[name, image] : layers) image->clear(image->getBounds());
    repaint();
}

void BoxComponent::setContainedComponent(juce::Component *c) {
    if (contained && contained.getComponent() != c) removeChildComponent(contained.getComponent());
    contained = c;
    if (c) {
        addAndMakeVisible(c);
        c->setBounds(getLocalBounds());
        rememberContainedClicks();
    }
}

void BoxComponent::forgetContainedComponent() {
    if (contained) removeChildComponent(contained.getComponent());
    contained = nullptr;
}

void BoxComponent::startProgress(double value) {
    progressOn = true;
    progress = value;
    repaint();
}

void BoxComponent::stopProgress() {
    progressOn = false;
    repaint();
}

}  // namespace kiv::views
