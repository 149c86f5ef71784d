// The editing keys of an unlocked canvas: while cords are drawn Escape drops
// them and every other key but H and Z is swallowed; Ctrl+arrow walks to the
// nearest box that way; Alt+arrow walks from a box to its cords and along
// them; Tab clears the selection; arrows nudge the selection (one unit, or
// the grid step when Shift and grid snapping disagree) as one undo step;
// Return (or any key, with "Typing Edits Selected Box") opens the text of the
// one selected box; Shift+Delete takes a chained box out of its chain before
// deleting it; F1 opens help; a single key defined as a patcher command runs
// at the mouse; what the canvas leaves goes to the view's key delegate.
// In mapping mode the keys pick boxes to map. Main thread only.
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
#include "kiv/jgraphics.h"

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
    // Start x decides first, then end x, and start y only when both are equal. Two cords starting
    // at x 10 and ending at x 40 and x 20 come out with the one ending at 20 first, whatever their
    // start y. Cords equal in all three have no fixed order.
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

// The modifier bits of a key with its repeat flag.
long key_modifiers(const juce::KeyPress &key, bool repeat) {
    return jkeyboard_convertmodifiers(key.getModifiers().getRawFlags(), repeat ? 1 : 0);
}

// A box's rectangle in the view's mode.
rect rect_in_mode(jbox *b, bool presentation) { return presentation ? b->presentation_rect : b->patching_rect; }

}  // namespace

// Both hooks start null and are tested before each call. Until they are set, Escape in mapping
// mode is still used up and Tab finds no box.
bool (*canvas_mapping_is_mappable)(void *object) = nullptr;
void (*canvas_mapping_learn_off)() = nullptr;

// Answers true only when the object's method returns something non-null, so a delegate can decline
// a key. A missing object, a freed one or one without a real method for the selector counts as
// declining. The modifiers include keyRepeat, so reportKeyDown has to run first for the same key.
bool PatcherComponent::sendKeyToObject(void *object, const juce::KeyPress &key, symbol *selector) {
    if (!object || !object_is_valid(object)) return false;
    method m = zgetfn(object, selector);
    if (!m || m == method_false_fn()) return false;
    return object_method(object, selector, view, jkeyboard_keycode_to_jkey(key.getKeyCode()), key_modifiers(key, keyRepeat),
                         jkeyboard_keypress_to_char(key)) != nullptr;
}

// Takes every key except those with Ctrl, even when nothing happens, so a mapping key never edits
// the patcher. canvasKeyPressed comes here before reportKeyDown, so these keys do not enter the
// list of held keys.
bool PatcherComponent::mappingKeyPressed(const juce::KeyPress &key) {
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown()) return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        if (canvas_mapping_learn_off) canvas_mapping_learn_off();
        return true;
    }
    if (key.getKeyCode() != juce::KeyPress::tabKey) {
        keycommand_keydown(jkeyboard_keypress_to_char(key), key.getKeyCode(), desktop_modifiers(mods),
                           jkeyboard_keycode_to_jkey(key.getKeyCode()), 1);
        return true;
    }
    // Tab walks the boxes that have a value to map, top to bottom, then left to right.
    const bool presentation = isPresentation();
    std::vector<BoxComponent *> boxes;
    for (auto &owned : allBoxComponents)
        if (BoxComponent *bc = owned.get(); bc && canvas_mapping_is_mappable && bc->getBox() &&
                                              canvas_mapping_is_mappable(box_object(bc->getBox())))
            boxes.push_back(bc);
    if (boxes.empty()) return true;
    // Boxes at (50, 10), (10, 10) and (0, 40) are visited as (10, 10), (50, 10), (0, 40). The sort
    // is stable so that boxes at the same position keep their order from one Tab to the next;
    // otherwise the walk could skip one of them.
    std::stable_sort(boxes.begin(), boxes.end(), [presentation](BoxComponent *a, BoxComponent *b) {
        const rect ra = rect_in_mode(a->getBox(), presentation), rb = rect_in_mode(b->getBox(), presentation);
        return ra.y != rb.y ? ra.y < rb.y : ra.x < rb.x;
    });
    const bool back = mods.isShiftDown();
    BoxComponent *chosen = nullptr;
    if (!mappingFocusBox) {
        chosen = back ? boxes.back() : boxes.front();
    } else {
        auto it = std::find(boxes.begin(), boxes.end(), mappingFocusBox.get());
        // A focused box that can no longer be mapped leaves the focus where it is; the key is
        // still used up.
        if (it == boxes.end()) return true;
        // The index is signed so that stepping back from the first box gives -1 and wraps to the
        // last. With three boxes, Tab on index 2 gives 3 and wraps to the first.
        const long i = long(it - boxes.begin()) + (back ? -1 : 1);
        chosen = i < 0 ? boxes.back() : i >= long(boxes.size()) ? boxes.front() : boxes[size_t(i)];
    }
    setMappingFocusBox(chosen, true);
    return true;
}

// Uses the last mouse point if the mouse is over the canvas or a child of it and the point is at
// least 20 units clear of the right and bottom edges of the visible area; otherwise a point 20
// units in from the top left. With a visible area of 400 by 300 at the origin, a mouse at x 385
// fails the limit of 380 and gives (20, 20) before snapping.
jgraphics_point PatcherComponent::newBoxPoint() {
    double vis[4] = {0, 0, 0, 0};
    visibleCanvasRect(vis);
    const auto at = transform->canvasComponentToCanvas(juce::Point<int>(lastMouseX, lastMouseY));
    jgraphics_point where{at.x, at.y};
    const bool inside = isMouseOver(true) && where.x >= vis[0] && where.y >= vis[1] && where.x < vis[0] + vis[2] - 20 &&
                        where.y < vis[1] + vis[3] - 20;
    if (!inside) where = jgraphics_point{vis[0] + 20, vis[1] + 20};
    snapToGrid(where.x, where.y);
    return where;
}

// Looks up the typed character as a one-letter command name and sends the message found to the
// view, or failing that to the patcher. Space, control characters and anything outside ASCII are
// refused at once, which also keeps the narrowing to char and the isalpha calls in range.
bool PatcherComponent::runKeyCommand(const juce::KeyPress &key) {
    const juce::juce_wchar ch = key.getTextCharacter();
    if (ch < 0x21 || ch > 0x7e) return false;
    void *kiv = gensym("kiv")->thing;
    // Asks the global object when it is there and the command table directly when it is not. A
    // miss gives a null record and leaves n at 0, which the selector check below relies on.
    auto lookup = [kiv](juce::juce_wchar c, long &n) -> atom * {
        const char text[2] = {char(c), 0};
        n = 0;
        if (!kiv || !object_is_valid(kiv)) return command_lookup(gensym("patcher"), gensym(text), &n);
        atom args[2], rv{};
        atom_setsym(&args[0], gensym("patcher"));
        atom_setsym(&args[1], gensym(text));
        object_method_typed(kiv, gensym("lookupcommand"), 2, args, &rv);
        auto *a = rv.tag == atomtype_obj ? static_cast<atomarray *>(rv.value.o) : nullptr;
        atom *atoms = nullptr;
        if (a) atomarray_getatoms(a, &n, &atoms);
        return atoms;
    };
    // The message name is the third atom of a record and its arguments start at the fourth. A
    // shorter record, or one whose third atom is not a symbol, counts as no command.
    auto selector = [](atom *record, long n) -> symbol * {
        return record && n >= 3 && record[2].tag == atomtype_sym ? record[2].value.s : gensym("");
    };
    long n = 0;
    atom *record = lookup(ch, n);
    // A letter with no command of its own tries the other case, so N can run what is defined for
    // n. A record whose message is "nothing" does count as found here, so it switches the key off
    // without falling back to the other case.
    if (selector(record, n) == gensym("") && std::isalpha(int(ch)))
        record = lookup(std::isupper(int(ch)) ? juce::juce_wchar(std::tolower(int(ch))) : juce::juce_wchar(std::toupper(int(ch))), n);
    symbol *message = selector(record, n);
    if (message == gensym("") || message == gensym("nothing")) return false;
    if (!keycommand_istarget(record, n, object_attr_getsym(patcher, gensym("classnamespace")))) return false;
    // The command runs at the mouse.
    const auto at = transform->canvasComponentToCanvas(juce::Point<int>(lastMouseX, lastMouseY));
    jgraphics_point where{at.x, at.y};
    snapToGrid(where.x, where.y);
    // The view's method takes the argument count, the arguments and the mouse point; the count is
    // widened to pointer size because the call is untyped. n is at least 3 by now, so a record of
    // three atoms passes a count of 0. The patcher's own messages below get no point.
    if (zgetfn(view, message)) {
        object_method(view, message, reinterpret_cast<void *>(intptr_t(n - 3)), record + 3, &where);
        return true;
    }
    // Commands the view does not know are the patcher's own messages.
    if (!zgetfn(patcher, message)) return false;
    atom rv;
    object_method_typed(patcher, message, n - 3, record + 3, &rv);
    return true;
}

// Offers the key to one handler after another until one uses it; the answer says whether any did.
// Editing comes first, then help, text entry, key commands and last the view's key delegate, which
// is also offered keys while the canvas is locked.
bool PatcherComponent::canvasKeyPressed(const juce::KeyPress &key) {
    if (view && object_attr_getlong(view, gensym("ismappingenabled"))) return mappingKeyPressed(key);
    // While a cord is drawn the keys are the cord's, and no one else hears them.
    if (!newPatchlines.empty()) return editingKeyPressed(key);
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const juce::juce_wchar ch = key.getTextCharacter();
    const bool passThrough = ch == 'H' || ch == 'Z' || ch == 'h' || ch == 'z';
    // H and Z still count as editing during a mouse gesture; other keys then skip the editing
    // steps but are still reported and offered to the delegate.
    const bool editing = !isLocked() && !(inMouseGesture && !passThrough);
    // Ctrl keys other than the arrows belong to the menus.
    if (editing && !editingBox && mods.isCtrlDown() && !arrow_of(key)) return false;
    // Must come before the handlers: keyRepeat goes into the modifiers the delegate gets and stops
    // a held key from running its command again and again.
    keyRepeat = reportKeyDown(key);
    // A handler can run messages that delete this canvas. After each such step the pointer is
    // checked before a member is touched, and a canvas that is gone answers true because the key
    // did its work.
    juce::Component::SafePointer<PatcherComponent> alive(this);
    // deleteKeyPressed runs only when editingKeyPressed declined, so a box taken out of its chain
    // by Shift+Delete is not followed by a second deletion.
    bool used = editingKeyPressed(key) || deleteKeyPressed(key);
    if (!alive) return true;
    if (editing && !used && code == juce::KeyPress::F1Key) {
        if (selectedBoxes.getNumSelected() == 1) object_method(view, gensym("help"));
        else if (void *kiv = gensym("kiv")->thing; kiv && object_is_valid(kiv))
            object_method_typed(kiv, gensym("docintro"), 0, nullptr, nullptr);
        used = true;
    }
    // Return opens the one selected box's text; other typing does when the
    // preference says so.
    const bool opens_text = code == juce::KeyPress::returnKey ||
                            (ch >= 0x20 && ch != 0x7f && app_options().autoboxedit_patching);
    if (editing && !used && !editingBox && code != juce::KeyPress::escapeKey && selectedBoxes.getNumSelected() == 1 &&
        selectedPatchlines.getNumSelected() == 0 && !mods.isCtrlDown() && !mods.isAltDown() && opens_text) {
        auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front());
        if (bc && bc->hasEditableText() && bc->beginTextEditing(key)) {
            selectedBoxes.deselectAll();
            doubleClickBox = nullptr;
            used = true;
        }
    }
    // Comes after text entry, so with the typing preference on, a letter typed on a selected text
    // box goes into its text instead of running a command.
    if (editing && !used && !editingBox && !mods.isAltDown() && !keyRepeat) used = runKeyCommand(key);
    if (!alive) return true;
    if (!used && view) used = sendKeyToObject(object_attr_getobj(view, gensym("keydelegate")), key, gensym("key"));
    if (!alive) return true;
    // The view is told, but used stays false, so Escape still goes on to whoever handles it next.
    if (!used && code == juce::KeyPress::escapeKey && view && zgetfn(view, gensym("finddoneclicked")))
        object_method(view, gensym("finddoneclicked"));
    return used;
}

// Answers whether the press is an automatic repeat. A canvas inside another one stops before
// reporting or recording the key, so only an outermost canvas adds to the held list.
bool PatcherComponent::reportKeyDown(const juce::KeyPress &key) {
    const os::KeyPressInfo info = os::keyboard_press(key.getKeyCode());
    // Held with no release seen: a repeat, reported once only.
    if (info.autoRepeat && canvas_key_is_held(key.getKeyCode())) return true;
    // Still listed although it went up: its release comes first.
    canvas_key_release(key.getKeyCode());
    if (findParentComponentOfClass<PatcherComponent>()) return info.autoRepeat;
    kiv_unicodekeydown(jkeyboard_keypress_to_char(key), key.getKeyCode(), desktop_modifiers(key.getModifiers()),
                       jkeyboard_keycode_to_jkey(key.getKeyCode()));
    canvas_key_pressed(this, key);
    return info.autoRepeat;
}

// Answers true when the key is used up. The branches are ordered: Ctrl is settled before the plain
// arrows, and Alt+arrow before the nudge, which does not test for Alt itself.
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
        // Starts from the first selected box, or picks the patcher's first object when none is
        // selected. If there is no box that way, the selection stays and the key is declined.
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
            // Up gathers the cords that end at the box, down those that leave it, and the first in
            // sorted order is selected. Left and right gather none, so they are used up without
            // effect.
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
            // The neighbours are the cords sharing either the source or the destination box. From
            // A-B, with A-C and D-B also present, the first loop takes A-B and A-C and the second
            // adds only D-B. The find keeps A-B, which matches both loops, from being listed
            // twice.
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
                // The walk stops at both ends: left on the first cord selects that cord again.
                if (arrow == 3 && it != cords.begin()) --it;
                else if (arrow == 4 && it + 1 != cords.end()) ++it;
                if (PatchlineComponent *pc = findPatchlineComponent(*it)) selectedPatchlines.selectOnly(pc);
            }
            return true;
        }
    }
    const bool deleteKey =
        key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey;
    // A box that cannot be extracted falls through to the end, and canvasKeyPressed then hands the
    // key to deleteKeyPressed.
    if (deleteKey && mods.isShiftDown() && selectedBoxes.getNumSelected() == 1 &&
        selectedPatchlines.getNumSelected() == 0) {
        // Shift+Delete takes a chained box out first: what fed it feeds what it fed.
        auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front());
        void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
        if (bc && c && canExtractBox(bc)) {
            // Reconnecting the neighbours and removing the box share one transaction, so a single
            // undo brings back both.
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
        // The grid step applies when exactly one of snapping and Shift is on. With snapping on and
        // a 15 by 15 grid, an arrow moves 15 and Shift+arrow moves 1; with snapping off it is the
        // reverse.
        if (grid != mods.isShiftDown()) jpatcher_get_gridsize(patcher, &sx, &sy);
        beginMoveSelection(false);
        // The keys held do not constrain a nudge the way they do a drag.
        const auto held = juce::ModifierKeys::currentModifiers;
        // This changes JUCE's program-wide modifier state, so the saved value must go back right
        // after the move, with no return in between.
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
