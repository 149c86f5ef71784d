// Mouse gestures that start on a box in an unlocked view: selecting, moving
// the selection (Alt duplicates it first), sizing by a grip, starting cords
// from inlets and outlets, and opening a box's text on release. Each gesture
// is one undo step: the transaction opened by its first step stays open until
// the release. The canvas follows one gesture at a time, driven only by the
// pointer that began it. Main thread only.
#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/boxmenus.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// Names of the component properties that hold a box's state from before the gesture. Indices 0 to
// 3 are the rectangle and 4 is the font size; i is not checked, so it must stay within 0 to 4.
const juce::Identifier &start_prop(int i) {
    static const juce::Identifier ids[5] = {"start_x", "start_y", "start_width", "start_height", "start_fontsize"};
    return ids[i];
}

// A missing or no longer valid view reads as 0, so callers can treat a mode as off without testing
// the view first.
long view_long(void *view, const char *name) {
    return view && object_is_valid(view) ? long(object_attr_getlong(view, gensym(name))) : 0;
}

bool mapping_on(void *view) { return view_long(view, "ismappingenabled") != 0; }

// Move and size code go through this choice, so a gesture edits the rectangle of the layout on
// show and leaves the other one alone unless it is named explicitly.
symbol *rect_attr(const PatcherComponent *c) {
    return gensym(c->isPresentation() ? "presentation_rect" : "patching_rect");
}

// Gives a zero rectangle when the attribute cannot be read or has fewer than four values. The
// array comes back through av and is the caller's to release, so it is freed here even when the
// values were not used.
rect read_rect(jbox *b, symbol *attr) {
    rect r{};
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(b, attr, &n, &av) == KIV_ERR_NONE && n >= 4 && av)
        r = rect{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
    if (av) sysmem_freeptr(av);
    return r;
}

void write_rect(jbox *b, symbol *attr, const rect &r) {
    atom v[4];
    atom_setfloat(&v[0], r.x);
    atom_setfloat(&v[1], r.y);
    atom_setfloat(&v[2], r.width);
    atom_setfloat(&v[3], r.height);
    object_attr_setvalueof(b, attr, 4, v);
}

// Stores the rectangle from which a move or a sizing is measured. The font size is not stored
// here; sizeBoxes adds it the first time it scales a box's text.
void store_start(juce::Component *c, const rect &r) {
    auto &p = c->getProperties();
    p.set(start_prop(0), r.x);
    p.set(start_prop(1), r.y);
    p.set(start_prop(2), r.width);
    p.set(start_prop(3), r.height);
}

// Falls back field by field, so a component with no stored start yields the rectangle passed in
// and a move then counts from where the box is now.
rect start_of(juce::Component *c, const rect &fallback) {
    auto &p = c->getProperties();
    auto get = [&](int i, double d) { return p.contains(start_prop(i)) ? double(p[start_prop(i)]) : d; };
    return rect{get(0, fallback.x), get(1, fallback.y), get(2, fallback.width), get(3, fallback.height)};
}

// Removes the font size together with the rectangle. A font size left behind would be taken by the
// next sizing as its own starting size.
void clear_start(juce::Component *c) {
    for (int i = 0; i < 5; i++) c->getProperties().remove(start_prop(i));
}

// Components that are not boxes are skipped, so the result can be shorter than the input.
std::vector<atom> box_atoms(const std::vector<juce::Component *> &components) {
    std::vector<atom> out;
    for (juce::Component *c : components)
        if (auto *bc = dynamic_cast<BoxComponent *>(c)) {
            atom a;
            atom_setobj(&a, bc->getBox());
            out.push_back(a);
        }
    return out;
}

std::vector<atom> selected_box_atoms(PatcherComponent *c) {
    std::vector<atom> out;
    for (SelectableComponent *item : c->getSelectedBoxSet().items()) {
        atom a;
        atom_setobj(&a, item->getModelObject());
        out.push_back(a);
    }
    return out;
}

// The fallback word is used when the lookup leaves label null, so the undo label built from this
// is never made from a null pointer.
const char *thing_label(bool several) {
    const char *label = nullptr;
    kivelements_getlabel(gensym("things"), gensym(several ? "boxes" : "box"), &label);
    return label ? label : (several ? "Objects" : "Object");
}

// A result counts as a group only if the call succeeds and reports at least one member. The member
// array is freed on both outcomes.
bool box_in_group(BoxComponent *bc) {
    long n = 0;
    atom *members = nullptr;
    const bool grouped = jboxgroup_findforbox(bc->getBox(), &n, &members) == 0 && n > 0;
    if (members) sysmem_freeptr(members);
    return grouped;
}

}  // namespace

// ---- gesture bookkeeping -------------------------------------------------------------------------

void PatcherComponent::beginGesture(const juce::MouseEvent &e, juce::Component *pressed) {
    inMouseGesture = true;
    pressedComponent = pressed;
    // The index alone does not identify a pointer, since a mouse and a first finger can both have
    // index 0. The input type is therefore kept beside it, and isGestureSource compares the two.
    gesturePointerIndex = e.source.getIndex();
    gestureInputType = e.source.isTouch() ? 1 : e.source.isPen() ? 2 : 0;
}

void PatcherComponent::endGesture() {
    pressedComponent = nullptr;
    inMouseGesture = false;
    // With inMouseGesture false and the index at -1, isGestureSource rejects late drags and
    // releases, so the input type can keep its old value.
    gesturePointerIndex = -1;
}

bool PatcherComponent::isGestureSource(const juce::MouseEvent &e) const {
    const int type = e.source.isTouch() ? 1 : e.source.isPen() ? 2 : 0;
    return inMouseGesture && gesturePointerIndex == e.source.getIndex() && gestureInputType == type;
}

juce::Point<int> PatcherComponent::canvasComponentPoint(const juce::MouseEvent &e) const {
    return e.getEventRelativeTo(canvasComponent.get()).getPosition();
}

// Newest point first, at most ten kept. getFlick relies on this order when it takes the front as
// the latest position and the back as the oldest.
void PatcherComponent::pushMousePoint(juce::Point<float> p) {
    mouseHistory.insert(mouseHistory.begin(), p);
    if (mouseHistory.size() > 10) mouseHistory.resize(10);
}

bool PatcherComponent::getFlick(juce::Point<float> &start, juce::Point<float> &end) const {
    if (mouseHistory.size() < 2) return false;
    const auto newest = mouseHistory.front(), oldest = mouseHistory.back();
    const auto d = newest - oldest;
    const float len2 = d.x * d.x + d.y * d.y;
    if (len2 < 16) return false;
    const float len = std::sqrt(len2);
    start = newest;
    end = newest + d * (200.0f / len);
    return true;
}

// ---- box gestures ---------------------------------------------------------------------------------

bool PatcherComponent::boxMouseDown(const juce::MouseEvent &e, BoxComponent *box, int zone, int index,
                                    bool allowTextEdit, bool objectAskedForClick) {
    // Ending a text edit or changing the selection can delete the box, so this pointer is tested
    // again after such steps and before the box is used.
    juce::Component::SafePointer<BoxComponent> alive(box);
    if (!box) return false;
    // A second pointer pressed during a gesture must not reset the state of the first, so this
    // returns before anything is written.
    if (inMouseGesture) return isLocked() || box->autoLockApplies();
    if (isLocked() || objectAskedForClick) return true;
    // A right press opens the box's menus: on an inlet the inlet menu, on the
    // body the modify menu (the box becomes the selection).
    if (e.mods.isPopupMenu() && newPatchlines.empty() && (zone == 1 || zone == 2 || zone == 7)) {
        // No gesture has begun yet on this path, which is why it can return without calling
        // endGesture.
        if (editingBox) endEditing();
        if (!alive) return false;
        if (zone == 2)
            box_inletmenu_open(box, view, index);
        else
            box_modifymenu_open(box, this);
        return false;
    }
    // From here on the canvas counts as busy. An early return that does not go through a normal
    // release has to call endGesture, or later presses would be turned away by the test at the
    // top.
    beginGesture(e, box);
    lockedAtMouseDown = false;
    if (view && object_is_valid(view)) object_notify(view, gensym("startdrag"), nullptr);
    const auto at = canvasComponentPoint(e);
    mouseDownX = at.x, mouseDownY = at.y;
    rightClickToggle = false;
    // Zone numbers as used below: 1 and 7 are the body, 2 an inlet, 3 an outlet, 4 a sizing grip
    // and 5 a cord. From here the code tests mouseMode rather than zone, because the mode can
    // still be changed.
    mouseMode = zone;
    mouseZoneIndex = index;
    inspectorButton.reset();

    // Common end of a press that stays with the canvas. Recording the press position as the last
    // position lets boxMouseDrag ignore a drag event that has not moved, so a still press remains
    // a click. The history restarts so that a flick is measured from this press alone.
    auto finish = [&] {
        lastMouseX = at.x, lastMouseY = at.y;
        clearMouseHistory();
        pushMousePoint(transform->canvasComponentToCanvas(at).toFloat());
        if (alive) grabKeyboardFocus();
        return false;
    };

    // While unfinished cords are in hand, a press concerns them and not the box: over an inlet or
    // outlet of a box it completes them, and elsewhere, or with Ctrl held, it drops them.
    // Selection and text editing are left untouched.
    if (!newPatchlines.empty()) {
        pressPoint = at;
        if (e.mods.isCtrlDown() || clickThroughBox.get() == box) {
            abandonNewPatchlines(true);
        } else {
            moveNewPatchlines(at);
            if ((hoverKind == 2 || hoverKind == 3) && dynamic_cast<BoxComponent *>(hoverTarget))
                completeNewPatchlines(e);
            else
                abandonNewPatchlines(true);
        }
        return finish();
    }

    // With the cords hidden, a press on an inlet or outlet counts as a press on the body, so it
    // selects or moves the box instead of starting a cord nobody could see.
    if ((mouseMode == 2 || mouseMode == 3) && patchlineLayer && !patchlineLayer->isVisible()) mouseMode = 1;
    // A cord lying over the body of a box takes the press before the box does. Inlets, outlets and
    // grips are excluded, so a cord that ends there does not block them.
    if (mouseMode != 2 && mouseMode != 3 && mouseMode != 4) {
        int segment = 0;
        if (PatchlineComponent *cord = findPatchlineAt(e, &segment)) {
            pressPatchline(e, cord, segment);
            return finish();
        }
    }
    // Text open in another box is closed before this box reacts. If that removes the pressed box,
    // the gesture already begun has to be ended here.
    if (editingBox && editingBox != box) {
        endEditing();
        if (!alive) {
            endGesture();
            return false;
        }
    }
    setHoverTarget(mouseMode == 7 ? 1 : mouseMode, box, index);
    mouseDownMods = e.mods.getRawFlags();
    // These flags carry decisions from the press to the drag and the release, so they are cleared
    // before the branches below set them.
    duplicatedInDrag = false;
    selectionToggledAtPress = false;
    textEditOnRelease = false;
    pressedSelectedBox = false;

    if (mouseMode == 3 || (mouseMode == 2 && !e.mods.isRightButtonDown())) {
        selectedBoxes.deselectAll();
        selectedPatchlines.deselectAll();
        doubleClickBox = nullptr;
        // Shift reverses the preference for this one cord: preference on without Shift, or off
        // with Shift, gives a segmented cord. The release reads this flag to decide whether it
        // completes the cord or leaves it in hand.
        segmentedCordDrag = (app_options().segpatchcords != 0) != e.mods.isShiftDown();
        pressPoint = at;
        startNewPatchline(box->getBox(), index, mouseMode == 3);
    } else if (mouseMode == 1 || mouseMode == 7) {
        // Read before the selection changes, because the release must know whether the box was
        // selected before this press or by it.
        const bool wasSelected = selectedBoxes.isSelected(box);
        pressedSelectedBox = wasSelected;
        // Shift adds an unselected box, with its group if it has one, at once. On a selected box
        // nothing happens yet: the release deselects it if no drag came between, so Shift can
        // still start a drag of the selection.
        if (e.mods.isShiftDown() && !e.mods.isAltDown()) {
            if (!wasSelected) {
                std::vector<SelectableComponent *> now = selectedBoxes.items();
                if (!selectBoxGroup(box, &now)) now.push_back(box);
                selectedBoxes.setSelection(now);
                // Keeps the release of this same click from deselecting the box that the press has
                // just added.
                selectionToggledAtPress = true;
            }
        } else {
            // Pressing a box that is already selected leaves the selection as it is, so several
            // boxes can be dragged by one of them. A triple click selects afresh even then.
            if (!wasSelected || e.getNumberOfClicks() == 3) {
                selectedPatchlines.deselectAll();
                doubleClickBox = nullptr;
                if (!selectBoxGroup(box)) selectedBoxes.selectOnly(box);
            }
            if (!alive) {
                endGesture();
                return false;
            }
            const bool noMods = !e.mods.isShiftDown() && !e.mods.isCtrlDown() && !e.mods.isAltDown();
            // A grouped box opens its text only after a double click has picked it out of the
            // group, which boxDoubleClick records in doubleClickBox.
            const bool groupOk = !box_in_group(box) || doubleClickBox == box;
            const bool autolockAll = view_long(view, "autolockunselected") != 0;
            // The press only decides that text may open; boxMouseUp opens it if nothing moved.
            // With autolockunselected on, a repeated click on a box that handles double clicks is
            // left to the box and does not open the text.
            textEditOnRelease = box->hasEditableText() &&
                                (wasSelected || app_options().selecttextonclick_patching) && allowTextEdit &&
                                noMods && groupOk &&
                                (e.getNumberOfClicks() == 1 || !autolockAll || !box->handlesDoubleClick());
        }
    }
    return finish();
}

// Hover tracking between gestures. Unfinished cords follow the pointer here with no button held,
// which is what lets a cord be finished by a second click.
void PatcherComponent::boxMouseMove(const juce::MouseEvent &e, BoxComponent *box) {
    if (inMouseGesture || isLocked() || !box) return;
    const auto at = canvasComponentPoint(e);
    lastMouseX = at.x, lastMouseY = at.y;
    if (!newPatchlines.empty()) {
        moveNewPatchlines(at);
        return;
    }
    int segment = 0;
    const auto p = transform->canvasComponentToCanvas(at);
    jgraphics_point pt{p.x, p.y};
    long zone = 0, index = 0;
    jbox_hittest(box->getBox(), view, &pt, e.mods.isAltDown() ? 8 : 0, &zone, &index);
    // A cord wins over the body of the box but not over an inlet or outlet, the same preference
    // that boxMouseDown applies to a press, so the highlight matches what a click would take.
    if (PatchlineComponent *cord = findPatchlineAt(e, &segment); cord && zone != 2 && zone != 3) {
        setHoverTarget(5, cord, segment);
        return;
    }
    // Zone 0 means the point misses the box, and the hover target is cleared. The index is passed
    // on for inlets and outlets and is 0 otherwise.
    if (zone == 0) setHoverTarget(0, nullptr, 0);
    else setHoverTarget(zone == 7 ? 1 : int(zone), box, zone == 2 || zone == 3 ? int(index) : 0);
    updateInspectorButton(e, box, zone);
}

// One step of the gesture. The offset handed on is the total since the press, not the change since
// the last event, so moves and sizings are worked out from stored start rectangles and no rounding
// error builds up.
bool PatcherComponent::boxMouseDrag(const juce::MouseEvent &e, BoxComponent *box) {
    if (!isGestureSource(e)) return isLocked() || (box && box->autoLockApplies());
    // While the view has this attribute set, the canvas does nothing with the drag and returns
    // true. boxMouseUp clears the attribute at the release.
    if (view_long(view, "unlockedinteraction")) return true;
    const auto at = canvasComponentPoint(e);
    if (at.x == lastMouseX && at.y == lastMouseY) return false;
    autoscroll(e);
    const auto now = transform->canvasComponentToCanvas(at);
    const auto down = transform->canvasComponentToCanvas(juce::Point<int>(mouseDownX, mouseDownY));
    const double dx = now.x - down.x, dy = now.y - down.y;
    if (!newPatchlines.empty()) {
        moveNewPatchlines(at);
    } else if (segmentDragCord) {
        dragPatchlineSegment(at);
    } else if (mouseMode == 1 || mouseMode == 7) {
        void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
        // The modifiers held at the press decide whether the drag duplicates or extracts, so
        // pressing or letting go of Alt or Shift on the way does not change the kind of gesture.
        const juce::ModifierKeys pressMods(mouseDownMods);
        if (pressMods.isAltDown() && !duplicatedInDrag && c) {
            // One copy per gesture, made in place and then moved.
            duplicatedInDrag = true;
            // Opened before the copy is made, so that beginMoveBoxes finds a transaction already
            // open and the copy and the move are undone together.
            if (!gestureTransactionOpen) {
                jpatchercontroller_begintransaction_command(c, gensym("dup"));
                gestureTransactionOpen = true;
            }
            moveAccumulator[0] = moveAccumulator[1] = 0;
            std::vector<atom> boxes = selected_box_atoms(this);
            if (!boxes.empty()) {
                auto *pc = static_cast<jpatchercontroller *>(c);
                // The controller's offset setting is changed for this one call and put back
                // afterwards, so later duplicates made in other ways keep their usual offset.
                const int32_t was = pc->disableoffset;
                pc->disableoffset = 1;
                patcher->pastepoint = jgraphics_point{0, 0};
                jpatchercontroller_setpatcherview(c, view);
                selectedPatchlines.deselectAll();
                object_method_typed(c, gensym("duplicate"), long(boxes.size()), boxes.data(), nullptr);
                jpatchercontroller_setpatcherview(c, nullptr);
                pc->disableoffset = was;
            }
        } else if (!moving && pressMods.isShiftDown() && selectedBoxes.getNumSelected() == 1 &&
                   !gestureTransactionOpen && c) {
            // A Shift-drag of a single box takes it out of its cords if canExtractBox agrees. This
            // happens before the first move step and under its own transaction, which the move
            // then shares.
            if (auto *only = dynamic_cast<BoxComponent *>(selectedBoxes.items().front()); only && canExtractBox(only)) {
                jpatchercontroller_begintransaction_key(c, gensym("extract box"));
                gestureTransactionOpen = true;
                extractBox(only);
            }
        }
        // The selection is read at this point, after any duplicate, so whatever is selected then
        // is what moves. If mapping mode prevents the start, moving stays false and moveBoxesBy
        // does nothing.
        if (!moving) beginMoveSelection(true);
        moveBoxesBy(dx, dy);
        updateSpliceCandidate(e);
        updateDragoverFeedback(false);
    } else if (mouseMode == 4) {
        // Sizing starts with the first drag step, so pressing a grip without moving changes
        // nothing and opens no transaction. While text is being edited, the edited box is sized in
        // place of the selection.
        if (!sizing) {
            if (editingBox) {
                atom a;
                atom_setobj(&a, editingBox->getBox());
                beginSizing(1, &a, mouseZoneIndex);
            } else {
                beginSizingSelection(mouseZoneIndex);
            }
        }
        sizeBoxes(dx, dy);
    }
    lastMouseX = at.x, lastMouseY = at.y;
    pushMousePoint(now.toFloat());
    return false;
}

// Completes whichever gesture the press began: catches up with the pointer, treats an unmoved
// press as a click, then closes the move or sizing and the transaction, and last of all frees the
// canvas for another pointer.
bool PatcherComponent::boxMouseUp(const juce::MouseEvent &e, BoxComponent *box) {
    if (!isGestureSource(e)) return isLocked();
    // Clears the attribute that made boxMouseDrag stand aside, so it lasts for one gesture at
    // most. The move and sizing clean-up is skipped on this path.
    if (view_long(view, "unlockedinteraction")) {
        object_attr_setlong(view, gensym("unlockedinteraction"), 0);
        object_notify(view, gensym("enddrag"), nullptr);
        endGesture();
        return true;
    }
    const auto at = canvasComponentPoint(e);
    // A release away from the last drag step ends where the mouse is.
    if ((moving || sizing) && (at.x != lastMouseX || at.y != lastMouseY)) boxMouseDrag(e, box);
    // Read after the catch-up step above, which may itself have moved something, and before the
    // flags are reset below. If true, the release no longer counts as a click.
    const bool changed = moving || sizing || duplicatedInDrag;
    if (!newPatchlines.empty()) {
        const bool movedSincePress = at.x != mouseDownX || at.y != mouseDownY;
        // Dragging from an inlet or outlet and letting go completes the cord. Releasing without
        // movement leaves it in hand for a later click, and a segmented cord is not completed by
        // the release either.
        if (movedSincePress && !segmentedCordDrag && !cordPressHandled) {
            moveNewPatchlines(at);
            completeNewPatchlines(e);
        }
    } else if (mouseMode == 5) {
        releasePressedPatchline();
    } else if (pressedComponent && (mouseMode == 1 || mouseMode == 7) && !changed && !isLocked()) {
        auto *bc = dynamic_cast<BoxComponent *>(pressedComponent.get());
        if (e.mods.isShiftDown()) {
            if (!selectionToggledAtPress && bc) selectedBoxes.deselect(bc);
        } else if (bc && !e.mods.isRightButtonDown() && !e.mods.isAltDown()) {
            // A second click inside a selected group takes the box alone,
            // on the release so that the press can still move the group.
            if (pressedSelectedBox && selectedBoxes.getNumSelected() > 1 && selectedBoxes.isSelected(bc) &&
                box_in_group(bc)) {
                // The member is noted before the call and put back if the call reports that it
                // selected nothing, so a failed attempt leaves the earlier member in place.
                jbox *was = lastGroupMember;
                lastGroupMember = bc->getBox();
                if (!selectBoxGroup(bc)) lastGroupMember = was;
            } else if (textEditOnRelease && !bc->isEditingText()) {
                // The selection is emptied before the editor opens, so the box goes from selected
                // to editing. The cast gives the null argument a definite pointer type for
                // choosing the overload.
                clearSelection();
                bc->beginTextEditing(static_cast<const char *>(nullptr));
            }
        }
    }
    juce::ignoreUnused(box);
    lastMouseMode = mouseMode;
    mouseMode = mouseZoneIndex = 0;
    lassoActive = textEditOnRelease = duplicatedInDrag = selectionToggledAtPress = extentFrozen = false;
    segmentDragIndex = 0;
    const bool segmentDragged = segmentDragCord != nullptr;
    segmentDragCord = nullptr;
    if (sizing) endSizing();
    if (moving) endMoveBoxes();
    // endSizing and endMoveBoxes close the transaction and clear the flag themselves. This covers
    // gestures that opened one without ending in either, such as an Alt-drag whose move could not
    // start, and the flag prevents a second close.
    if (gestureTransactionOpen) {
        if (void *c = patcher ? jpatcher_get_controller(patcher) : nullptr) jpatchercontroller_endtransaction(c);
        gestureTransactionOpen = false;
    }
    if (segmentDragged) scheduleExtentUpdate();
    if (view && object_is_valid(view)) object_notify(view, gensym("enddrag"), nullptr);
    endGesture();
    return false;
}

// In an unlocked view a double click on a grouped box selects that box alone and remembers it, so
// that a following plain click can open its text. In a locked view, or with Ctrl, the result is
// true and the selection stays as it was.
bool PatcherComponent::boxDoubleClick(const juce::MouseEvent &e, BoxComponent *box) {
    if (!box) return false;
    // Touch and pen double clicks do not pick a box out of its group.
    if (!e.source.isMouse()) return isLocked();
    if (!isLocked() && !e.mods.isCtrlDown()) {
        if (box_in_group(box)) {
            selectedBoxes.selectOnly(box);
            lastGroupMember = box->getBox();
            doubleClickBox = box;
            return false;
        }
        doubleClickBox = nullptr;
    }
    if (isLocked() || e.mods.isCtrlDown() || clickThroughBox.get() == box) return true;
    return view_long(view, "autolockunselected") != 0 && box->handlesDoubleClick();
}

// ---- moving ---------------------------------------------------------------------------------------

void PatcherComponent::beginMoveSelection(bool byMouse) {
    if (mapping_on(view)) return;
    std::vector<atom> boxes = selected_box_atoms(this);
    beginMoveBoxes(long(boxes.size()), boxes.data(), "Move", byMouse);
}

// Collects the boxes, stores their start rectangles and opens the undo step unless the gesture
// already has one. No box is moved here. A call while a move is running ends that move and starts
// no new one.
void PatcherComponent::beginMoveBoxes(long ac, atom *av, const char *name, bool byMouse) {
    if (moving) {
        endMoveBoxes();
        return;
    }
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (c && !gestureTransactionOpen) {
        const std::string label = std::string(name ? name : "") + " " + thing_label(ac > 1);
        jpatchercontroller_begintransaction(c, label.c_str());
        gestureTransactionOpen = true;
    }
    symbol *attr = rect_attr(this);
    movingComponents.clear();
    // An entry is either a box id or the box object itself. Entries without a component on this
    // canvas are dropped. The list is walked backwards, so the last entry comes first in
    // movingComponents and serves as the reference box in moveBoxesBy.
    for (long i = ac; i-- > 0;) {
        jbox *b = nullptr;
        if (atom_gettype(&av[i]) == atomtype_sym) b = static_cast<jbox *>(jpatcher_getboxbyid(patcher, atom_getsym(&av[i])));
        else b = static_cast<jbox *>(atom_getobj(&av[i]));
        BoxComponent *bc = b ? findBoxComponent(b) : nullptr;
        if (!bc) continue;
        store_start(bc, read_rect(b, attr));
        movingComponents.push_back(bc);
        bc->repaint();
    }
    // moveFirstStep stays true until moveBoxesBy has completed a step. It marks the moment for
    // recording undo state, and endMoveBoxes reads it to tell whether anything moved at all.
    moving = moveFirstStep = true;
    setHandlesVisible(false);
    tellListeners([this, byMouse](PatcherComponentListener &l) { l.moveStarted(this, byMouse); });
    if (view && object_is_valid(view)) object_notify(view, gensym("startmoveboxes"), nullptr);
    extentFrozen = true;
}

// Places each box at its stored start plus the total offset, so calling it twice with the same
// values leaves the boxes where they are.
void PatcherComponent::moveBoxesBy(double dx, double dy) {
    if (!moving || movingComponents.empty()) return;
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    // Copies made by this drag move in both layouts. Otherwise a drag in presentation changes the
    // presentation rectangle alone.
    const bool both = duplicatedInDrag;
    const bool presentation = isPresentation();
    symbol *patching = gensym("patching_rect"), *shown = rect_attr(this);
    const bool movesPatching = both || !presentation;
    // Uses the modifiers held now, so the axis can be locked and freed during the drag. An offset
    // of (6, 40) becomes (0, 40), while (12, 40) is left alone because the smaller part has
    // reached 10. Ctrl switches the lock off.
    if (juce::ModifierKeys::currentModifiers.isShiftDown() && !juce::ModifierKeys::currentModifiers.isCtrlDown()) {
        // Shift holds the axis the mouse has barely left.
        if (std::abs(dy) > std::abs(dx) && std::abs(dx) < 10) dx = 0;
        else if (std::abs(dy) <= std::abs(dx) && std::abs(dy) < 10) dy = 0;
    }
    std::vector<atom> boxes = box_atoms(movingComponents);
    if (moveFirstStep && c) {
        // The rectangles before the first step are the undo state.
        auto *pc = static_cast<jpatchercontroller *>(c);
        if (pc->open) {
            jpatchercontroller_recordrects(c, pc->open->undolist, shown, long(boxes.size()), boxes.data());
            if (both && shown != patching)
                jpatchercontroller_recordrects(c, pc->open->undolist, patching, long(boxes.size()), boxes.data());
        }
    }
    auto *refBox = dynamic_cast<BoxComponent *>(movingComponents.front());
    // One box is measured before and after the step to find how far the set really moved in
    // patching coordinates, which is what the cord corners need.
    const rect refBefore = refBox ? read_rect(refBox->getBox(), patching) : rect{};
    for (juce::Component *comp : movingComponents) {
        auto *bc = dynamic_cast<BoxComponent *>(comp);
        if (!bc) continue;
        jbox *b = bc->getBox();
        const rect now = read_rect(b, shown);
        const rect start = start_of(bc, now);
        // Position comes from the start rectangle but size from the current one, so a box that has
        // changed its own size during the drag keeps it.
        write_rect(b, shown, rect{start.x + dx, start.y + dy, now.width, now.height});
        if (both && shown != patching) {
            const rect p = read_rect(b, patching);
            // The patching rectangle has no stored start of its own, so it receives the distance
            // the presentation rectangle covers in this step. For start 100, offset 8 and a
            // current x of 105, it moves by 3.
            write_rect(b, patching, rect{p.x + (start.x + dx - now.x), p.y + (start.y + dy - now.y), p.width, p.height});
        }
    }
    tellListeners([this](PatcherComponentListener &l) { l.moveDragged(this); });
    if (movesPatching && refBox && c) {
        // Cords wholly inside the moved set carry their corners along.
        const rect refAfter = read_rect(refBox->getBox(), patching);
        // Corners are shifted by this step's distance, not the total. With offsets of 5 and then
        // 8, the second step shifts them by 3.
        const double sx = refAfter.x - refBefore.x, sy = refAfter.y - refBefore.y;
        long n = 0;
        atom *lines = nullptr;
        if ((sx != 0 || sy != 0) &&
            jpatcher_getlinesbetween(patcher, long(boxes.size()), boxes.data(), &n, &lines) == KIV_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                void *l = atom_getobj(&lines[i]);
                if (l && jpatchline_get_nummidpoints(l) > 0)
                    jpatchercontroller_offsetmidpoints(c, moveFirstStep ? 1 : 0, l, sx, sy);
            }
        }
        if (lines) sysmem_freeptr(lines);
    }
    // Cleared last, because the recording of rectangles and the corner shift above both depend on
    // it.
    moveFirstStep = false;
}

void PatcherComponent::endMoveBoxes() {
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    const bool wasMoving = moving;
    if (moving) {
        // Listeners are told while moving is still true and movingComponents is still filled, so
        // they can ask about the move that is ending.
        tellListeners([this](PatcherComponentListener &l) { l.moveEnded(this); });
        moving = false;
    }
    if (view && object_is_valid(view)) object_notify(view, gensym("endmoveboxes"), nullptr);
    updateDragoverFeedback(true);
    deleteDragoverBadges();
    // Done while the transaction is still open, so putting the box into the cord belongs to the
    // same undo step as the move.
    if (spliceCandidate) spliceBoxIntoPatchline();
    // If no step was completed there is no undo state in the transaction, so no redo state is
    // added either.
    if (wasMoving && c && !moveFirstStep) {
        // The rectangles now are the redo state.
        auto *pc = static_cast<jpatchercontroller *>(c);
        std::vector<atom> boxes = box_atoms(movingComponents);
        if (pc->open) {
            jpatchercontroller_recordrects(c, pc->open->dolist, rect_attr(this), long(boxes.size()), boxes.data());
            if (isPresentation() && duplicatedInDrag)
                jpatchercontroller_recordrects(c, pc->open->dolist, gensym("patching_rect"), long(boxes.size()),
                                               boxes.data());
        }
    }
    // The start properties go before the list is emptied, as the list is what leads back to the
    // components that carry them.
    for (juce::Component *comp : movingComponents) {
        clear_start(comp);
        comp->repaint();
    }
    movingComponents.clear();
    if (gestureTransactionOpen && c) {
        jpatchercontroller_endtransaction(c);
        gestureTransactionOpen = false;
    }
    extentFrozen = false;
    setHandlesVisible(true);
    for (SelectableComponent *item : selectedPatchlines.items()) item->repaint();
    scheduleExtentUpdate();
}

// ---- sizing ---------------------------------------------------------------------------------------

void PatcherComponent::beginSizingSelection(int handle) {
    if (mapping_on(view)) return;
    std::vector<atom> boxes = selected_box_atoms(this);
    beginSizing(long(boxes.size()), boxes.data(), handle);
}

// Prepares a sizing in the way beginMoveBoxes prepares a move, and shares movingComponents with
// it, so the two must not run together. A sizing still running is finished first and the new one
// then starts.
void PatcherComponent::beginSizing(long ac, atom *av, int handle) {
    if (sizing) endSizing();
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (c && !gestureTransactionOpen) {
        jpatchercontroller_begintransaction_key(c, gensym(ac > 1 ? "sizeboxes" : "sizebox"));
        gestureTransactionOpen = true;
    }
    symbol *attr = rect_attr(this);
    movingComponents.clear();
    for (long i = ac; i-- > 0;) {
        auto *b = static_cast<jbox *>(atom_gettype(&av[i]) == atomtype_sym
                                          ? jpatcher_getboxbyid(patcher, atom_getsym(&av[i]))
                                          : atom_getobj(&av[i]));
        BoxComponent *bc = b ? findBoxComponent(b) : nullptr;
        if (!bc) continue;
        store_start(bc, read_rect(b, attr));
        movingComponents.push_back(bc);
        bc->repaint();
    }
    sizing = true;
    sizingHandle = handle;
    extentFrozen = true;
    if (handleLayer)
        for (auto *child : handleLayer->getChildren()) child->setVisible(false);
    tellListeners([this](PatcherComponentListener &l) { l.sizingStarted(this, 1); });
}

// Adjusts the dragged edges so that the rectangle keeps the proportions of s. Handles run
// clockwise from the top left: 0 is that corner, 1 the top, 2 the top right, 3 the right side, and
// so on to 7, the left side. A start without width or height has no proportions, and the edges are
// then left as they are.
void PatcherComponent::constrainProportions(int handle, double &left, double &top, double &right, double &bottom,
                                            const rect &s) {
    if (!(s.width > 0) || !(s.height > 0)) return;
    // Top and bottom grips set the height, and the width follows around the start's centre. A
    // start 100 by 50 at x 10, dragged to height 100, becomes 200 wide, from -40 to 160.
    if (handle == 1 || handle == 5) {
        const double width = (bottom - top) * s.width / s.height;
        left = s.x - (width - s.width) / 2;
        right = s.x + s.width + (width - s.width) / 2;
    } else if (handle == 3 || handle == 7) {
        const double height = (right - left) * s.height / s.width;
        top = s.y - (height - s.height) / 2;
        bottom = s.y + s.height + (height - s.height) / 2;
    } else {
        const double W = right - left, H = bottom - top;
        const bool leftMoves = handle == 0 || handle == 6, topMoves = handle == 0 || handle == 2;
        // At a corner the dimension that grew more decides, and the other follows. From 100 by 50
        // dragged to 120 by 100, height wins (10000 against 6000) and the width becomes 200. The
        // corner opposite the grip stays fixed.
        if (s.width * H > s.height * W) {
            const double w = H * s.width / s.height;
            if (leftMoves) left = right - w;
            else right = left + w;
        } else {
            const double h = W * s.height / s.width;
            if (topMoves) top = bottom - h;
            else bottom = top + h;
        }
    }
}

// Turns the total offset into edge movements for the grip in use and applies them to each box from
// its own start rectangle. Boxes that do not allow growing are skipped, though they stay in the
// list.
void PatcherComponent::sizeBoxes(double dx, double dy) {
    if (!sizing) return;
    const int h = sizingHandle;
    const bool leftH = h == 0 || h == 6 || h == 7, rightH = h == 2 || h == 3 || h == 4;
    const bool topH = h == 0 || h == 1 || h == 2, bottomH = h == 4 || h == 5 || h == 6;
    symbol *attr = rect_attr(this);
    const bool shift = juce::ModifierKeys::currentModifiers.isShiftDown();
    for (juce::Component *comp : movingComponents) {
        auto *bc = dynamic_cast<BoxComponent *>(comp);
        if (!bc) continue;
        jbox *b = bc->getBox();
        if (b->nogrow) continue;
        double l = leftH ? dx : 0, r = rightH ? dx : 0, t = topH ? dy : 0, bo = bottomH ? dy : 0;
        // growy without growboth ties height to width even without Shift. A box with neither flag
        // keeps its height, and Shift then scales its text if it has a font size.
        const bool proportional = shift || (b->growy && !b->growboth);
        const bool free = b->growy || b->growboth;
        const bool scaleText = shift && !free && object_attr_get(b, gensym("fontsize"));
        const rect start = start_of(bc, read_rect(b, attr));
        rect want{};
        // The first pass asks for the dragged rectangle and the second corrects for what the box
        // allowed. Take a left grip, x 100, width 80 and an offset of 60: the request is x 160,
        // width 20. If the box insists on 50, the difference of -30 brings the offset to 30,
        // giving x 130 and a right edge still at 180.
        for (int pass = 0; pass < 2; pass++) {
            double left = start.x + l, top = start.y + t, right = start.x + start.width + r,
                   bottom = start.y + start.height + bo;
            if (proportional) constrainProportions(h, left, top, right, bottom, start);
            want = rect{left, top, right - left, bottom - top};
            if (!free && !scaleText) want.y = start.y, want.height = start.height;
            // Scaled text takes its rectangle from jbox_setrect_textscaled below, so nothing is
            // written or corrected in this loop.
            if (scaleText) break;
            // The box has the last word on its size: the edge that was not
            // dragged stays where it is.
            write_rect(b, attr, want);
            const rect got = read_rect(b, attr);
            const double dw = want.width - got.width, dh = want.height - got.height;
            if (std::abs(dw) < 1e-9 && std::abs(dh) < 1e-9) break;
            if (leftH) l += dw;
            else r -= dw;
            if (topH) t += dh;
            else bo -= dh;
        }
        auto &props = bc->getProperties();
        if (scaleText) {
            // Stored once, before the first scaling. Later steps must not replace it with a size
            // that has already been scaled, since finishSizing uses it for undo.
            if (!props.contains(start_prop(4))) props.set(start_prop(4), object_attr_getfloat(b, gensym("fontsize")));
            jbox_setrect_textscaled(b, attr, &want);
        } else {
            // Letting go of Shift during the drag brings back the starting font size. The
            // rectangle is then written again, because changing the font can change the size the
            // box takes.
            if (props.contains(start_prop(4)) && double(props[start_prop(4)]) > 0) {
                object_attr_setfloat(b, gensym("fontsize"), double(props[start_prop(4)]));
                write_rect(b, attr, want);
            }
            const rect got = read_rect(b, attr);
            // If the box moved itself while settling its size, the wanted position is written
            // again with the size the box chose.
            if (got.x != want.x || got.y != want.y) write_rect(b, attr, rect{want.x, want.y, got.width, got.height});
        }
    }
    tellListeners([this](PatcherComponentListener &l) { l.sizingChanged(this); });
    updateDragoverFeedback(false);
}

void PatcherComponent::endSizing() {
    if (sizing) {
        tellListeners([this](PatcherComponentListener &l) { l.sizingEnded(this); });
        sizing = false;
        // 9 lies outside the grip numbers 0 to 7, so it stands for no grip.
        sizingHandle = 9;
    }
    if (handleLayer)
        for (auto *child : handleLayer->getChildren()) child->setVisible(true);
    updateDragoverFeedback(true);
    deleteDragoverBadges();
    finishSizing();
}

// Records undo and redo for each box that changed, closes the transaction and brings the result
// into view. Recording waits until here because the final font size and rectangle are known only
// now.
void PatcherComponent::finishSizing() {
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    auto *pc = static_cast<jpatchercontroller *>(c);
    symbol *attr = rect_attr(this);
    symbol *fontsize = gensym("fontsize");
    std::vector<atom> boxes = box_atoms(movingComponents);
    rect bounds{};
    // Measured before any rectangle is set back for recording below, so the bounds describe the
    // final layout.
    if (!boxes.empty()) jpatcher_getboundingrect(patcher, view, long(boxes.size()), boxes.data(), &bounds);
    for (size_t i = movingComponents.size(); i-- > 0;) {
        auto *bc = dynamic_cast<BoxComponent *>(movingComponents[i]);
        if (!bc) continue;
        jbox *b = bc->getBox();
        auto &props = bc->getProperties();
        if (pc && pc->open) {
            const rect now = read_rect(b, attr);
            const rect start = start_of(bc, now);
            // 0 means the text was not scaled in this gesture, and the font steps below are then
            // skipped.
            const double startFont = props.contains(start_prop(4)) ? double(props[start_prop(4)]) : 0;
            const double font = object_attr_getfloat(b, fontsize);
            const bool fontChanged = startFont > 0 && startFont != font;
            if (fontChanged) {
                // The font is put back first on undo and set last on redo, so
                // that the rectangle is not measured against the other size.
                atom a[2];
                atom_setobj(&a[0], b);
                object_attr_setfloat(b, fontsize, startFont);
                jpatchercontroller_recordattr(c, 0, 1, a, fontsize);
                object_attr_setfloat(b, fontsize, font);
                // Switching the font back and forth may have changed the box's size, so the final
                // rectangle is restored before the comparison and recording that follow.
                write_rect(b, attr, now);
            }
            if (start.x != now.x || start.y != now.y || start.width != now.width || start.height != now.height ||
                fontChanged) {
                // recordrects takes the rectangle a box has at the time of the call, so the start
                // is put in place for the undo list and the final rectangle for the redo list. A
                // box that ended as it began records nothing.
                write_rect(b, attr, start);
                atom one;
                atom_setobj(&one, b);
                jpatchercontroller_recordrects(c, pc->open->undolist, attr, 1, &one);
                if (fontChanged) object_attr_setfloat(b, fontsize, font);
                write_rect(b, attr, now);
                jpatchercontroller_recordrects(c, pc->open->dolist, attr, 1, &one);
                if (fontChanged) jpatchercontroller_recordattr(c, 1, 1, &one, fontsize);
            }
        }
        clear_start(bc);
        bc->repaint();
    }
    movingComponents.clear();
    if (gestureTransactionOpen && c) {
        jpatchercontroller_endtransaction(c);
        gestureTransactionOpen = false;
    }
    extentFrozen = false;
    if (!boxes.empty()) {
        double visible[4] = {0, 0, 0, 0};
        visibleCanvasRect(visible);
        // The comparisons are strict, so boxes that merely touch the edge of the visible area, or
        // have no area, count as out of view and are scrolled to.
        const bool overlaps = bounds.width > 0 && bounds.height > 0 && bounds.x < visible[0] + visible[2] &&
                              visible[0] < bounds.x + bounds.width && bounds.y < visible[1] + visible[3] &&
                              visible[1] < bounds.y + bounds.height;
        if (overlaps) scheduleExtentUpdate();
        else scrollToShowRect(bounds.x, bounds.y, bounds.width, bounds.height, true);
    }
}

// The view's settings give the starting values. Ctrl reverses them: with both off it turns on
// snapping to objects, and with either one on it turns both off. Shift while moving a single box
// turns both off and is tested first, so Ctrl adds nothing there.
void PatcherComponent::getSnapModes(bool &grid, bool &objects) {
    grid = view_long(view, "gridsnap") != 0;
    objects = view_long(view, "snaptoobjects") != 0;
    const auto mods = juce::ModifierKeys::currentModifiers;
    if (mods.isShiftDown() && moving && selectedBoxes.getNumSelected() == 1) {
        grid = objects = false;
    } else if (mods.isCtrlDown()) {
        if (!grid && !objects) objects = true;
        else grid = objects = false;
    }
}

}  // namespace kiv::views

namespace kiv::views {

// ---- grips ------------------------------------------------------------------------------------------

void GrowBoxLayer::mouseMove(const juce::MouseEvent &e) {
    // The cursor follows the grow box under the mouse.
    if (const BoxSizingComponent *grow = growBoxAt(e.getPosition())) {
        // Away from a grip the cursor keeps its last shape, as there is no branch to reset it
        // here.
        setMouseCursor(BoxSizingComponent::cursorFor(grow->kind));
        updateMouseCursor();
    }
}

// Passes a press on a grip to the canvas as zone 4, with the grip's position as the index, which
// later becomes the sizing handle. A press that misses the grips leaves pressed empty, so the
// drags that follow do nothing.
void GrowBoxLayer::mouseDown(const juce::MouseEvent &e) {
    pressed = nullptr;
    const BoxSizingComponent *grow = growBoxAt(e.getPosition());
    if (!grow) return;
    BoxComponent *box = grow->getBoxComponent();
    setMouseCursor(BoxSizingComponent::cursorFor(grow->kind));
    pressed = box;
    canvas->boxMouseDown(e, box, 4, grow->position, true, false);
}

// The box is looked up again for each event, since it may be gone by then, and events from a
// pointer that did not begin the gesture are dropped before they reach the canvas.
void GrowBoxLayer::mouseDrag(const juce::MouseEvent &e) {
    if (auto *box = pressed.getComponent(); box && canvas->isGestureSource(e)) canvas->boxMouseDrag(e, box);
}

void GrowBoxLayer::mouseUp(const juce::MouseEvent &e) {
    if (auto *box = pressed.getComponent(); box && canvas->isGestureSource(e)) canvas->boxMouseUp(e, box);
    pressed = nullptr;
}

}  // namespace kiv::views
