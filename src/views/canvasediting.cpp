// Canvas operations of the editing, cord-drawing and mapping work. Until that
// work is built they keep the canvas consistent and do nothing more: commands
// change nothing, cord drawing has nothing to finish, overlays stay off.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/jpatcher.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::views {

void PatcherComponent::duplicate() {}
void PatcherComponent::clear() {}
void PatcherComponent::paste(bool) {}
void PatcherComponent::copy(bool) {}
void PatcherComponent::cut() {}

void PatcherComponent::getClickContext(ClickContext *out) {
    if (out) *out = ClickContext{hoverKind, nullptr, hoverIndex};
}

void PatcherComponent::openReference() {}
void PatcherComponent::setCaretPosition(long) {}
void PatcherComponent::setMappingOverlay(bool, void *, void *) {}
void PatcherComponent::updateOffset(double, double) {}

void PatcherComponent::abandonNewPatchlines(bool) {
    newPatchlines.clear();
    connectionCancelled = true;
}

void PatcherComponent::completeNewPatchlines(const juce::MouseEvent &) { abandonNewPatchlines(true); }
void *PatcherComponent::startNewPatchline(void *, long, bool) { return nullptr; }
void PatcherComponent::releasePressedPatchline() { pressedPatchline = nullptr; }
bool PatcherComponent::selectBoxGroup(BoxComponent *, void *) { return false; }
void PatcherComponent::deleteSelection() {}
void PatcherComponent::autoscroll(const juce::MouseEvent &) {}
void PatcherComponent::updateInsertionHighlight() {}

void PatcherComponent::setMappingFocusBox(BoxComponent *box, bool reveal) {
    mappingFocusBox = box;
    if (box && reveal && view && object_is_valid(view)) object_method(view, gensym("reveal"), box->getBox());
    if (box) box->repaint();
}

void PatcherComponent::lassoSelect(bool, juce::Rectangle<int>, bool) {}
void PatcherComponent::panBy(const juce::MouseEvent &) {}

void PatcherComponent::removeAlignmentGuides() {
    alignmentGuideH.reset();
    alignmentGuideV.reset();
}

void PatcherComponent::toggleScalingFrame() {
    if (scalingFrame) {
        scalingFrame.reset();
        return;
    }
    if (selectedBoxes.getNumSelected() == 0) return;
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    for (SelectableComponent *item : selectedBoxes.items()) {
        double x = 0, y = 0, w = 0, h = 0;
        item->getCanvasRect(x, y, w, h);
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + w), bottom = std::max(bottom, y + h);
    }
    scalingFrame = std::make_unique<BoxScalingComponent>(transform.get(), 0);
    scalingFrame->area[0] = left, scalingFrame->area[1] = top;
    scalingFrame->area[2] = right - left, scalingFrame->area[3] = bottom - top;
    handleLayer->addAndMakeVisible(scalingFrame.get());
    scalingFrame->applyBounds();
}

void PatcherComponent::showPatchlineDeleter(const juce::MouseEvent &) {}
bool PatcherComponent::isLockedEditing() const { return patcher && patcher->lockededit; }

void PatcherComponent::saveHiddenStates(long *ac, atom **av) {
    if (!ac || !av) return;
    long n = long(allBoxComponents.size() + allPatchlineComponents.size());
    *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(n > 0 ? n : 1)));
    if (!*av) {
        *ac = 0;
        return;
    }
    long i = 0;
    for (auto &bc : allBoxComponents) atom_setlong(&(*av)[i++], bc->getBox()->hidden);
    for (auto &pc : allPatchlineComponents) atom_setlong(&(*av)[i++], jpatchline_get_hidden(pc->getPatchline()));
    *ac = n;
}

void PatcherComponent::restoreHiddenStates(long ac, atom *av) {
    long i = 0;
    for (auto &bc : allBoxComponents) {
        if (i >= ac) return;
        jbox_set_hidden(bc->getBox(), char(atom_getlong(&av[i++])));
    }
    for (auto &pc : allPatchlineComponents) {
        if (i >= ac) return;
        jpatchline_set_hidden(pc->getPatchline(), char(atom_getlong(&av[i++])));
    }
}

}  // namespace kiv::views
