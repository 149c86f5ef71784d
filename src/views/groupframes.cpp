// Box group frames: every unlocked view draws a faint frame around each box
// group of its patcher, stronger while one of the group's boxes is selected.
// The canvas owns the frames and remakes them from the patcher's group list,
// so a group that goes, or a view that locks, leaves no frame behind.
#include <algorithm>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

// The group pointer is the key by which updateGroupFrames finds this frame again. The frame
// ignores the mouse, so clicks reach the boxes beneath it.
BoxGroupComponent::BoxGroupComponent(PatcherComponent *c, void *g, long count, atom *list)
    : BoxScalingComponent(c, 1, count, list, false), group(g) {
    fixedColourOn = true;
    showHandles = false;
    bodyHit = false;
    setInterceptsMouseClicks(false, false);
}

// Asks the group for its boxes at every call, so changed membership needs no notice here. Boxes
// without a component in this canvas are skipped, and the array is freed by the caller.
bool BoxGroupComponent::isGroupSelected() const {
    long n = 0;
    atom *members = nullptr;
    object_method(group, gensym("getboxes"), &n, &members);
    bool selected = false;
    for (long i = 0; i < n && !selected; i++)
        if (BoxComponent *bc = canvas->findBoxComponent(atom_getobj(&members[i])))
            selected = canvas->getSelectedBoxSet().isSelected(bc);
    if (members) sysmem_freeptr(members);
    return selected;
}

void BoxGroupComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &t) {
    // The colour is chosen at each paint, so a changed selection or background needs only a
    // repaint. The background counts as opaque whatever its own alpha is.
    const jrgba &bg = canvas->getPatcher()->editing_bgcolor;
    const auto base = juce::Colour::fromFloatRGBA(float(bg.red), float(bg.green), float(bg.blue), 1.0f);
    fixedColour = contrasting(base, 0.75f).withAlpha(isGroupSelected() ? 0.75f : 0.25f);
    BoxScalingComponent::paintWithTransform(g, t);
}

// Matches the existing frames to the current groups, reusing a frame where its group is still
// listed.
void PatcherComponent::updateGroupFrames() {
    std::vector<void *> groups;
    void *list = nullptr;
    // A locked view or a missing patcher leaves the group list empty, so the swap at the end drops
    // all frames.
    if (patcher && !isLocked() && object_obex_lookup(patcher, gensym("##jboxgrouplist##"), &list) == KIV_ERR_NONE &&
        list)
        for (long i = 0, n = linklist_getsize(static_cast<linklist *>(list)); i < n; i++)
            if (void *g = linklist_getindex(static_cast<linklist *>(list), i)) groups.push_back(g);
    std::vector<std::unique_ptr<BoxGroupComponent>> kept;
    for (void *g : groups) {
        long n = 0;
        atom *members = nullptr;
        object_method(g, gensym("getboxes"), &n, &members);
        rect r{};
        // A new frame is made only for a group that has boxes and a bounding rectangle with some
        // area in this view.
        const bool shown = n > 0 && jpatcher_getboundingrect(patcher, view, n, members, &r) == 0 && r.width > 0 &&
                           r.height > 0;
        // Frames already moved out leave null entries behind, hence the test of f before it is
        // used.
        auto it = std::find_if(groupFrames.begin(), groupFrames.end(),
                               [g](const std::unique_ptr<BoxGroupComponent> &f) { return f && f->getGroup() == g; });
        std::unique_ptr<BoxGroupComponent> frame;
        if (it != groupFrames.end()) frame = std::move(*it);
        if (shown) {
            if (frame) frame->setBoxes(n, members);
            else frame = std::make_unique<BoxGroupComponent>(this, g, n, members);
        }
        if (members) sysmem_freeptr(members);
        if (!frame) continue;
        overlayLayer->addAndMakeVisible(frame.get());
        frame->applyBounds();
        frame->repaint();
        kept.push_back(std::move(frame));
    }
    // Frames not moved to the new list are destroyed here, which also takes them off the overlay
    // layer.
    groupFrames = std::move(kept);
}

}  // namespace kiv::views
