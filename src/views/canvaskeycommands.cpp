// The editing keys of an unlocked canvas: while cords are drawn Escape drops
// them and every other key but H and Z is swallowed; Ctrl+arrow walks to the
// nearest box that way; Alt+arrow walks from a box to its cords and along
// them; Tab clears the selection; arrows nudge the selection (one unit, or
// the grid step when Shift and grid snapping disagree) as one undo step;
// Return opens the text of the one selected box; Shift+Delete takes a
// chained box out of its chain before deleting it. Main thread only.
#include <algorithm>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "graphics/desktop.h"
#include "os/keyboard.h"
#include "views/canvaskeys.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// 1 up, 2 down, 3 left, 4 right; 0 for any other key.
int arrow_of(const juce::KeyPress &key) {
    const int k = key.getKeyCode();
    if (k == juce::KeyPress::upKey) return 1;
    if (k == juce::KeyPress::downKey) return 2;
    if (k == juce::KeyPress::leftKey) return 3;
    if (k == juce::KeyPress::rightKey) return 4;
    return 0;
}

// Cords sorted by where they start, left to right, then top to bottom.
void sort_cords(std::vector<jpatchline *> &cords) {
    std::sort(cords.begin(), cords.end(), [](jpatchline *a, jpatchline *b) {
        double ax = 0, ay = 0, bx = 0, by = 0;
        jpatchline_get_startpoint(a, &ax, &ay);
        jpatchline_get_startpoint(b, &bx, &by);
        double ex = 0, ey = 0, fx = 0, fy = 0;
        jpatchline_get_endpoint(a, &ex, &ey);
        jpatchline_get_endpoint(b, &fx, &fy);
        return ax != bx ? ax < bx : ex != fx ? ex < fx : ay < by;
    });
}

}  // namespace

void PatcherComponent::reportKeyDown(const juce::KeyPress &key) {
    const os::KeyPressInfo info = os::keyboard_press(key.getKeyCode());
    // Held with no release seen: a repeat, reported once only.
    if (info.autoRepeat && canvas_key_is_held(key.getKeyCode())) return;
    // Still listed although it went up: its release comes first.
    canvas_key_release(key.getKeyCode());
    if (findParentComponentOfClass<PatcherComponent>()) return;
    kiv_unicodekeydown(jkeyboard_keypress_to_char(key), key.getKeyCode(), desktop_modifiers(key.getModifiers()),
                       jkeyboard_keycode_to_jkey(key.getKeyCode()));
    canvas_key_pressed(this, key);
}

bool PatcherComponent::editingKeyPressed(const juce::KeyPress &key) {
    const auto mods = key.getModifiers();
    const juce::juce_wchar ch = key.getTextCharacter();
    const bool passThrough = ch == 'H' || ch == 'Z' || ch == 'h' || ch == 'z';
    const int arrow = arrow_of(key);
    if (!newPatchlines.empty()) {
        if (key.getKeyCode() == juce::KeyPress::escapeKey) abandonNewPatchlines(true);
        else if (passThrough) return false;
        return true;
    }
    if (isLocked() || (inMouseGesture && !passThrough) || editingBox) return false;
    if (mods.isCtrlDown()) {
        if (!arrow) return false;
        auto items = selectedBoxes.items();
        void *found = nullptr;
        if (!items.empty()) jpatcher_nextboxindirection(patcher, view, items.front()->getModelObject(), arrow, &found);
        else found = jpatcher_get_firstobject(patcher);
        BoxComponent *bc = found ? findBoxComponent(found) : nullptr;
        if (!bc) return false;
        selectedPatchlines.deselectAll();
        selectedBoxes.selectOnly(bc);
        scrollSelectionIntoView(true);
        return true;
    }
    if (mods.isAltDown() && arrow && !isPresentation()) {
        if (selectedBoxes.getNumSelected() == 1) {
            void *b = selectedBoxes.items().front()->getModelObject();
            std::vector<jpatchline *> cords;
            if (arrow == 1 || arrow == 2)
                for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
                    if ((arrow == 1 ? jpatchline_get_box2(l) : jpatchline_get_box1(l)) == b)
                        cords.push_back(static_cast<jpatchline *>(l));
            sort_cords(cords);
            if (!cords.empty())
                if (PatchlineComponent *pc = findPatchlineComponent(cords.front())) {
                    selectedBoxes.deselectAll();
                    doubleClickBox = nullptr;
                    selectedPatchlines.selectOnly(pc);
                }
            return true;
        }
        if (selectedPatchlines.getNumSelected() == 1) {
            auto *cord = static_cast<jpatchline *>(selectedPatchlines.items().front()->getModelObject());
            void *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
            if (arrow == 1 || arrow == 2) {
                if (BoxComponent *bc = findBoxComponent(arrow == 1 ? src : dst)) {
                    selectedPatchlines.deselectAll();
                    selectedBoxes.selectOnly(bc);
                }
                return true;
            }
            std::vector<jpatchline *> cords;
            for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
                if (jpatchline_get_box1(l) == src) cords.push_back(static_cast<jpatchline *>(l));
            for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
                if (jpatchline_get_box2(l) == dst &&
                    std::find(cords.begin(), cords.end(), static_cast<jpatchline *>(l)) == cords.end())
                    cords.push_back(static_cast<jpatchline *>(l));
            sort_cords(cords);
            auto it = std::find(cords.begin(), cords.end(), cord);
            if (it != cords.end()) {
                if (arrow == 3 && it != cords.begin()) --it;
                else if (arrow == 4 && it + 1 != cords.end()) ++it;
                if (PatchlineComponent *pc = findPatchlineComponent(*it)) selectedPatchlines.selectOnly(pc);
            }
            return true;
        }
    }
    const bool deleteKey =
        key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey;
    if (deleteKey && mods.isShiftDown() && selectedBoxes.getNumSelected() == 1 &&
        selectedPatchlines.getNumSelected() == 0) {
        // Shift+Delete takes a chained box out first: what fed it feeds what it fed.
        auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front());
        void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
        if (bc && c && canExtractBox(bc)) {
            jpatchercontroller_begintransaction_key(c, gensym("extract"));
            extractBox(bc);
            atom a;
            atom_setobj(&a, bc->getBox());
            selectedBoxes.deselectAll();
            jpatchercontroller_setpatcherview(c, view);
            object_method_typed(c, gensym("removeobjects"), 1, &a, nullptr);
            jpatchercontroller_setpatcherview(c, nullptr);
            jpatchercontroller_endtransaction(c);
            return true;
        }
    }
    if (key.getKeyCode() == juce::KeyPress::tabKey) {
        selectedBoxes.deselectAll();
        selectedPatchlines.deselectAll();
        doubleClickBox = nullptr;
        grabKeyboardFocus();
        return true;
    }
    if (arrow && selectedBoxes.getNumSelected() > 0 && !moving) {
        const bool grid = object_attr_getlong(view, gensym("gridsnap")) != 0;
        double sx = 1, sy = 1;
        if (grid != mods.isShiftDown()) jpatcher_get_gridsize(patcher, &sx, &sy);
        beginMoveSelection(false);
        // The keys held do not constrain a nudge the way they do a drag.
        const auto held = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = held.withoutFlags(juce::ModifierKeys::shiftModifier);
        moveBoxesBy(arrow == 3 ? -sx : arrow == 4 ? sx : 0, arrow == 1 ? -sy : arrow == 2 ? sy : 0);
        juce::ModifierKeys::currentModifiers = held;
        endMoveBoxes();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey && selectedBoxes.getNumSelected() == 1 &&
        selectedPatchlines.getNumSelected() == 0 && !mods.isAltDown()) {
        if (auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front());
            bc && bc->hasEditableText() && bc->beginTextEditing(static_cast<const char *>(nullptr))) {
            selectedBoxes.deselectAll();
            doubleClickBox = nullptr;
            return true;
        }
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey && inspectorButton) {
        inspectorButton.reset();
        return true;
    }
    return false;
}

}  // namespace kiv::views
