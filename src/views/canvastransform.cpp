// The canvas transform, the zoomable and selectable component bases and the
// selection sets.
#include "views/canvas/canvastransform.h"


#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::views {

namespace {
const juce::Identifier &zoomable_id() {
    static const juce::Identifier id("ZoomableComponent");
    return id;
}
const juce::Identifier &selected_id() {
    static const juce::Identifier id("selected");
    return id;
}
}  // namespace

// ---- CanvasTransform ------------------------------------------------------------------------

void CanvasTransform::setScale(double newScale) {
    scale = newScale;
    auto s = float(newScale);
    toComponent = juce::AffineTransform(s, 0, 0, 0, s, 0);
    toCanvas = toComponent.inverted();
    if (!canvas) return;
    // Every box moves: each cord is re-placed once, after all of them, not
    // once for every move of one of its boxes.
    bool enclosed = false;
    {
        PatcherComponent::CordUpdatesHeld held(canvas);
        enclosed = held.wasHeld;
        replaceAll(static_cast<juce::Component *>(canvas));
    }
    // The grow boxes are drawn where their boxes are now, at the new side.
    if (auto *layer = canvas->getGrowBoxLayer()) layer->repaint();
    if (!enclosed)
        for (const auto &pc : canvas->getAllPatchlineComponents()) pc->updatePath();
}

juce::Point<int> CanvasTransform::canvasToCanvasComponent(double x, double y) const {
    // The six entries as doubles, so that large canvas coordinates keep their precision.
    double tx = double(toComponent.mat00) * x + double(toComponent.mat01) * y + double(toComponent.mat02);
    double ty = double(toComponent.mat10) * x + double(toComponent.mat11) * y + double(toComponent.mat12);
    return {canvas_round(tx) + originX, canvas_round(ty) + originY};
}

juce::Point<double> CanvasTransform::canvasComponentToCanvas(juce::Point<int> p) const {
    return canvasComponentToCanvas(p.toFloat());
}

juce::Point<double> CanvasTransform::canvasComponentToCanvas(juce::Point<float> p) const {
    double x = double(p.x) - originX, y = double(p.y) - originY;
    return {double(toCanvas.mat00) * x + double(toCanvas.mat01) * y + double(toCanvas.mat02),
            double(toCanvas.mat10) * x + double(toCanvas.mat11) * y + double(toCanvas.mat12)};
}

juce::Point<double> CanvasTransform::componentPointToCanvas(const juce::Component *component,
                                                            juce::Point<float> p) const {
    juce::Point<float> q = canvasComponent && component ? canvasComponent->getLocalPoint(component, p) : p;
    return canvasComponentToCanvas(q);
}

juce::Point<int> CanvasTransform::canvasToComponentPoint(const juce::Component *component, double x,
                                                         double y) const {
    juce::Point<int> q = canvasToCanvasComponent(x, y);
    return canvasComponent && component ? component->getLocalPoint(canvasComponent, q) : q;
}

void CanvasTransform::replaceAll(juce::Component *root) {
    if (!root) return;
    if (auto *z = dynamic_cast<ZoomableComponent *>(root)) z->applyBounds();
    for (int i = root->getNumChildComponents(); --i >= 0;) replaceAll(root->getChildComponent(i));
}

// ---- ZoomableComponent ----------------------------------------------------------------------

ZoomableComponent::ZoomableComponent(CanvasTransform *t) : transform(t) {
    getProperties().set(zoomable_id(), true);
}

void ZoomableComponent::paintWithTransform(juce::Graphics &, const juce::AffineTransform &) {}
void ZoomableComponent::paintOverChildrenWithTransform(juce::Graphics &, const juce::AffineTransform &) {}

bool ZoomableComponent::isZoomable(const juce::Component *c) {
    return c && bool(c->getProperties().getWithDefault(zoomable_id(), false));
}

juce::Rectangle<int> ZoomableComponent::computeBounds() const {
    double x = 0, y = 0, w = 0, h = 0;
    getCanvasRect(x, y, w, h);
    if (!transform) return {};
    juce::Point<int> a = transform->canvasToCanvasComponent(x, y);
    juce::Point<int> b = transform->canvasToCanvasComponent(x + w, y + h);
    if (auto *parent = getParentComponent(); parent && transform->canvasComponent &&
                                             parent != transform->canvasComponent) {
        a = parent->getLocalPoint(transform->canvasComponent, a);
        b = parent->getLocalPoint(transform->canvasComponent, b);
    }
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

void ZoomableComponent::applyBounds() {
    int ms = transform && isShowing() ? transform->animationMs : 0;
    juce::Rectangle<int> bounds = computeBounds();
    auto &animator = juce::Desktop::getInstance().getAnimator();
    if (ms == 0) {
        animator.cancelAnimation(this, true);
        setBounds(bounds);
    } else {
        animator.animateComponent(this, bounds, 1.0f, ms, false, 1.0, 1.0);
    }
}

bool ZoomableComponent::clipToOwnBounds(const juce::Component &c, juce::Graphics &g) {
    return !c.isPaintingUnclipped() || g.reduceClipRegion(c.getLocalBounds());
}

void ZoomableComponent::paint(juce::Graphics &g) {
    if (!clipToOwnBounds(*this, g)) return;
    hasBeenPainted = true;
    paintWithTransform(g, transform ? transform->toComponent : juce::AffineTransform());
}

void ZoomableComponent::paintOverChildren(juce::Graphics &g) {
    if (!clipToOwnBounds(*this, g)) return;
    paintOverChildrenWithTransform(g, transform ? transform->toComponent : juce::AffineTransform());
}

// ---- SelectableComponent --------------------------------------------------------------------

SelectableComponent::SelectableComponent(PatcherComponent *c)
    : ZoomableComponent(c ? c->getTransform() : nullptr), canvas(c) {
    setPaintingIsUnclipped(true);
}

void SelectableComponent::childrenChanged() {
    // With children the library would not clip them to this component.
    setPaintingIsUnclipped(getNumChildComponents() == 0);
}

bool isSelected(const juce::Component *c) {
    return c && bool(c->getProperties().getWithDefault(selected_id(), false));
}

// ---- SelectedComponentSet -------------------------------------------------------------------

void SelectedComponentSet::setSelection(const std::vector<SelectableComponent *> &list) {
    // What goes and what comes, counted first: each change is one notice.
    // The base's addToSelection searches the whole selection for every item
    // it adds, which makes selecting thousands of items quadratic: here each
    // item carries the number of the last pass that marked it, so that one
    // pass marks the wanted items and finds what goes, and a second marks
    // what stays selected and finds what comes, once each.
    static uint64_t passes = 0;
    std::vector<SelectableComponent *> leaving, coming;
    const uint64_t wanted = ++passes;
    for (SelectableComponent *item : list)
        if (item) item->selectionPass = wanted;
    for (int i = getNumSelected(); --i >= 0;)
        if (getSelectedItem(i)->selectionPass != wanted) leaving.push_back(getSelectedItem(i));
    const uint64_t have = ++passes;
    for (SelectableComponent *item : getItemArray()) item->selectionPass = have;
    coming.reserve(list.size());
    for (SelectableComponent *item : list)
        if (item && item->selectionPass != have) {
            item->selectionPass = have;
            coming.push_back(item);
        }
    beginChange(int(leaving.size() + coming.size()));
    for (SelectableComponent *item : leaving) deselect(item);
    auto &array = const_cast<juce::Array<SelectableComponent *> &>(getItemArray());
    for (SelectableComponent *item : coming) {
        changed();
        array.add(item);
        itemSelected(item);
    }
    finishChange();
}

void SelectedComponentSet::deselectAll() {
    beginChange(getNumSelected());
    juce::SelectedItemSet<SelectableComponent *>::deselectAll();
    finishChange();
}

void SelectedComponentSet::beginChange(int notices) {
    noticesToCome = notices;
    // A silent set (its canvas going away) leaves the canvas alone; a change
    // of one item gains nothing from being gathered.
    if (changeDepth++ == 0 && notices > 1 && owner && !silent) {
        ownerInChange = owner;
        owner->beginSelectionChange();
    }
}

void SelectedComponentSet::finishChange() {
    noticesToCome = 0;
    // A change whose last notice was not sent (an item that could not be
    // selected) is still taken in once.
    if (symbol *kind = changePending) {
        changePending = nullptr;
        if (owner) owner->selectionSetChanged(kind);
    }
    if (changeDepth > 0 && --changeDepth > 0) return;
    std::vector<PendingRepaint> repaints;
    repaints.swap(pendingRepaints);
    for (const PendingRepaint &r : repaints)
        if (r.parent) r.parent->repaint(r.area);
    if (PatcherComponent *canvas = ownerInChange) {
        ownerInChange = nullptr;
        canvas->endSelectionChange();
    }
}

// As item->repaint(), which climbs from the item to its window for each item:
// during a change the item's area is added to its parent's pending area instead,
// and a cached image of the item is marked stale at once, as repaint would.
void SelectedComponentSet::repaintItem(SelectableComponent *item) {
    juce::Component *parent = item->getParentComponent();
    if (changeDepth == 0 || !parent || item->isOnDesktop()) {
        item->repaint();
        return;
    }
    if (!item->isVisible()) return;
    if (auto *cache = item->getCachedComponentImage(); cache && !cache->invalidateAll()) return;
    const juce::Rectangle<int> area = item->getBoundsInParent();
    for (auto it = pendingRepaints.rbegin(); it != pendingRepaints.rend(); ++it)
        if (it->parent == parent) {
            it->area = it->area.getUnion(area);
            return;
        }
    pendingRepaints.push_back({parent, area});
}

std::vector<SelectableComponent *> SelectedComponentSet::items() const {
    std::vector<SelectableComponent *> out;
    for (int i = 0; i < getNumSelected(); i++) out.push_back(getSelectedItem(i));
    return out;
}

long SelectedComponentSet::getAsAtoms(long *ac, atom **av, long leading, long trailing) const {
    if (!ac || !av) return -1;
    long n = getNumSelected() + leading + trailing;
    if (*ac == 0 || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * (n > 0 ? n : 1)));
        if (!*av) return -1;
    } else if (*ac < n) {
        return -1;
    }
    for (long i = 0; i < leading; i++) atom_setsym(&(*av)[i], gensym(""));
    for (int i = 0; i < getNumSelected(); i++) atom_setobj(&(*av)[leading + i], getSelectedItem(i)->getModelObject());
    for (long i = 0; i < trailing; i++) atom_setsym(&(*av)[leading + getNumSelected() + i], gensym(""));
    *ac = n;
    return 0;
}

void SelectedComponentSet::itemSelected(SelectableComponent *item) {
    if (silent) return;
    if (!item->canBeSelected()) {
        deselect(item);
        return;
    }
    notify(item, true);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *item) {
    if (!silent) notify(item, false);
}

void SelectedComponentSet::notify(SelectableComponent *item, bool selected) {
    if (noticesToCome > 0) --noticesToCome;
    item->getProperties().set(selected_id(), selected);
    item->selectionChanged(selected);
    repaintItem(item);
    symbol *kind = item->getKindSymbol();
    static symbol *const patchline = gensym("patchline"), *const selectedlines = gensym("selectedlines"),
                         *const selectedboxes = gensym("selectedboxes"), *const attr_modified = gensym("attr_modified");
    bool cord = kind == patchline;
    if (owner) {
        if (void *view = owner->getView(); view && object_is_valid(view)) {
            if (view != noticeView) {
                noticeView = view;
                noticeAttr = object_attr_get(view, cord ? selectedlines : selectedboxes);
            }
            // The view was just found valid: notified as such.
            if (noticeAttr) object_notify_valid(view, registry_class_of(view), attr_modified, noticeAttr);
        }
        if (cord && selected) item->toFront(false);
        if (!cord) {
            if (auto *box = dynamic_cast<BoxComponent *>(item)) owner->updateGrowBoxes(box);
        }
        // What the canvas does for a new selection (frames, badges, the Colors
        // window) is done once, at the last notice of a change of several.
        if (noticesToCome > 0) {
            changePending = kind;
        } else {
            changePending = nullptr;
            owner->selectionSetChanged(kind);
        }
    }
}

}  // namespace kiv::views
