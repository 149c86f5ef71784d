// Box components: placement from the box's rectangles, selection, layers,
// contained components and progress.
#include "views/canvas/boxcomponent.h"

#include "boxes/box.h"
#include "views/canvas/textfieldcomponent.h"
#include "views/canvas/boxmenus.h"

#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "os/utf8string.h"

namespace kiv::views {

BoxComponent::BoxComponent(PatcherComponent *c, jbox *b) : SelectableComponent(c), box(b) {
    setInterceptsMouseClicks(!(b && b->ignoreclick), true);
    attachMovementWatcher();
}

BoxComponent::~BoxComponent() {
    movementWatcher.reset();
    if (textfieldComponent) textfieldComponent->endEdit();
    textfieldComponent.reset();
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

// The selection set repaints the box right after this; a second repaint here
// would walk up the component tree again for every box of a large selection.
void BoxComponent::selectionChanged(bool) {}


void BoxComponent::updatePresentationRect() { applyBounds(); }

void BoxComponent::showHint(bool show) {
    mouseOver = show;
    repaint();
}

// getTooltip: boxinteract.cpp

namespace {

bool text_editing_allowed(BoxComponent *bc) {
    jbox *b = bc->getBox();
    PatcherComponent *c = bc->getCanvas();
    if (!b || !c || !kiv::box_textfield(b)) return false;
    // A box showing a view has no text of its own to edit.
    if (dynamic_cast<ViewHolderBoxComponent *>(bc)) return false;
    if (c->isLocked()) return true;
    if (object_attr_getlong(b->textfield, gensym("editwhenunlocked"))) return true;
    return bc->autoLockApplies() && !c->getSelectedBoxSet().isSelected(bc);
}

}  // namespace

bool BoxComponent::beginTextEditing(const juce::KeyPress &key) {
    if (!text_editing_allowed(this)) return false;
    if (!textfieldComponent) textfieldComponent = std::make_unique<TextfieldComponent>(this, kiv::box_textfield(box));
    if (!textfieldComponent->getParentComponent()) addAndMakeVisible(textfieldComponent.get());
    textfieldComponent->setBounds(textfieldComponent->textArea());
    setWantsKeyboardFocus(false);
    toFront(false);
    editingText = true;
    textfieldComponent->beginEdit(key.isValid() ? &key : nullptr);
    repaint();
    return true;
}

bool BoxComponent::beginTextEditing(const char *text) {
    if (!beginTextEditing(juce::KeyPress())) return false;
    if (text && text[0]) textfieldComponent->insertText(kiv::utf8_string(text));
    return true;
}

void BoxComponent::endTextEditing() {
    if (textfieldComponent) textfieldComponent->endEdit();
    if (!editingText) return;
    editingText = false;
    if (canvas && canvas->getEditingBox() == this) canvas->setEditingBox(nullptr);
    repaint();
}

void BoxComponent::setHighlightedRegion(long start, long length) {
    if (textfieldComponent) textfieldComponent->setSelection(start, length);
}
bool BoxComponent::hasEditableText() const { return kiv::box_has_textfield(box); }
bool BoxComponent::acceptsInspectorButton(const juce::MouseEvent &) const { return box && box->object; }
void BoxComponent::showInletMenu() {
    if (canvas && box) box_inletmenu_open(this, canvas->getView(), 0);
}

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
