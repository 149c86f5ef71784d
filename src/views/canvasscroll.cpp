// Canvas operations of scrolling and of the edited text: the view offset with
// its minimum view span, the autoscroll of a drag past the viewport's edges,
// panning with Shift+Ctrl held,
// the caret of the edited text and the reference command.
#include <algorithm>

#include "app/preferences.h"
#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/post.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/textfieldcomponent.h"

namespace kiv::views {

// The offset is the negated canvas point that shows at the top left. At zoom 2, with this
// component 800 by 600, the offset (-100, -50) writes the span {100, 50, 400, 300}: left, top,
// width and height in canvas units. The extent is updated after the span is written and before the
// new position is worked out.
void PatcherComponent::updateOffset(double x, double y) {
    if (!viewport || !view || !object_is_valid(view)) return;
    viewport->clampToContent = false;
    // A scale that isn't above zero counts as 1, so that the divisions below stay defined.
    const double zoom = transform->scale > 0 ? transform->scale : 1.0;
    atom span[4];
    atom_setfloat(&span[0], -x);
    atom_setfloat(&span[1], -y);
    atom_setfloat(&span[2], getWidth() / zoom);
    atom_setfloat(&span[3], getHeight() / zoom);
    object_attr_setvalueof(view, gensym("minimumviewspan"), 4, span);
    updateExtent();
    // The viewport's position is counted in the content's coordinates, so the canvas point is
    // taken through the canvas component into the content.
    const auto at = content->getLocalPoint(canvasComponent.get(), transform->canvasToCanvasComponent(-x, -y));
    viewport->setPositionOrTarget(at.x, at.y);
}

// Does nothing while the mouse is strictly inside the viewport. Past an edge, each drag event
// scrolls by a fifth of the overshoot on that axis, so the scroll is faster the farther out the
// mouse is.
void PatcherComponent::autoscroll(const juce::MouseEvent &e) {
    if (!viewport) return;
    const auto at = e.getEventRelativeTo(viewport.get()).getPosition();
    const int vw = viewport->getWidth(), vh = viewport->getHeight();
    if (at.x > 0 && at.x < vw && at.y > 0 && at.y < vh) return;
    // Drag events keep coming while the mouse stands still past the edge.
    juce::Desktop::getInstance().beginDragAutoRepeat(50);
    // Integer division drops the remainder: 4 pixels past the edge don't scroll yet, 50 pixels
    // scroll 10.
    auto step = [](int overshoot) {
        const int s = overshoot / 5;
        return std::min(s, 100);  // forwards at most 100 pixels an event; backwards unlimited
    };
    // Signed distance past the edge: in a viewport 400 wide, -30 gives -30, 430 gives 30 and 200
    // gives 0.
    const int ox = at.x < 0 ? at.x : at.x > vw ? at.x - vw : 0;
    const int oy = at.y < 0 ? at.y : at.y > vh ? at.y - vh : 0;
    juce::Component *viewed = viewport->getViewedComponent();
    if (!viewed) return;
    // Zero when the content is smaller than the viewport, which also keeps the bounds of the
    // clamps below in order.
    const int maxX = std::max(0, viewed->getWidth() - viewport->getMaximumVisibleWidth());
    const int maxY = std::max(0, viewed->getHeight() - viewport->getMaximumVisibleHeight());
    const int x = std::clamp(viewport->getTargetX() + step(ox), 0, maxX);
    const int y = std::clamp(viewport->getTargetY() + step(oy), 0, maxY);
    viewport->setPositionOrTarget(x, y);
}

// Screen coordinates, because the canvas moves under the mouse during the pan and positions
// relative to it would shift along.
void PatcherComponent::beginPan(const juce::MouseEvent &e) {
    panGesture = true;
    panPoint = e.getScreenPosition();
}

// The canvas follows the mouse, as if held by it.
void PatcherComponent::panBy(const juce::MouseEvent &e) {
    const auto now = e.getScreenPosition();
    const auto moved = now - panPoint;
    // Taken over before the early returns, so that a movement that could not be applied is not
    // added to the next one.
    panPoint = now;
    if (!viewport || moved.isOrigin()) return;
    juce::Component *viewed = viewport->getViewedComponent();
    if (!viewed) return;
    const int maxX = std::max(0, viewed->getWidth() - viewport->getMaximumVisibleWidth());
    const int maxY = std::max(0, viewed->getHeight() - viewport->getMaximumVisibleHeight());
    // Subtracted: the mouse going 10 pixels right lowers the view's x by 10, which carries the
    // content right with it.
    viewport->setPositionOrTarget(std::clamp(viewport->getTargetX() - moved.x, 0, maxX),
                                  std::clamp(viewport->getTargetY() - moved.y, 0, maxY));
}

// Without an edited box or an open editor this does nothing; a negative position goes to the start
// of the text.
void PatcherComponent::setCaretPosition(long position) {
    TextfieldComponent *tf = editingBox ? editingBox->getTextfieldComponent() : nullptr;
    juce::TextEditor *ed = tf ? tf->getEditor() : nullptr;
    if (ed) ed->setCaretPosition(int(std::max(0L, position)));
}

// Tries three targets in turn and stops at the first that applies: the selected items, the text
// being edited, the browser. With mapping enabled the selection is passed over. A selection ends
// the search even when none of its objects could be asked.
void PatcherComponent::openReference() {
    const bool mapping = view && object_is_valid(view) && object_attr_getlong(view, gensym("ismappingenabled")) != 0;
    if (!mapping && selectedBoxes.getNumSelected() > 0) {
        for (SelectableComponent *item : selectedBoxes.items()) {
            auto *b = static_cast<jbox *>(item->getModelObject());
            void *o = jbox_get_object(b);
            // An item without an object of its own is asked itself.
            if (!o) o = b;
            if (!object_is_valid(o)) {
                object_warn(nullptr, "method %s called on invalid object", "reference");
                // One invalid object doesn't keep the rest of the selection from being asked.
                continue;
            }
            object_method(o, gensym("reference"));
        }
        return;
    }
    TextfieldComponent *tf = editingBox ? editingBox->getTextfieldComponent() : nullptr;
    if (juce::TextEditor *ed = tf ? tf->getEditor() : nullptr) {
        // The class the edited text names: its first word.
        const juce::String name = ed->getText().trim().upToFirstOccurrenceOf(" ", false, false);
        // " metro 500" gives "metro"; a text of one word is taken whole. An empty text opens
        // nothing, and the browser isn't shown instead.
        if (name.isNotEmpty()) classname_openrefpage(gensym(name.toRawUTF8()));
        return;
    }
    if (void *app = kivobject_get(); app && zgetfn(app, gensym("showunibrowser")))
        object_method(app, gensym("showunibrowser"));
}

}  // namespace kiv::views
