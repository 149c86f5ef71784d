// Canvas operations of the editing, cord-drawing and mapping work: selecting
// all boxes and deleting the selection go through the patcher's controller;
// the operations not built yet keep the canvas consistent and do nothing
// more (cord drawing has nothing to finish, overlays stay off).
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/jpatcher.h"
#include "boxes/undo.h"
#include "patcher/model.h"
#include "views/toolbar.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/mappingoverlay.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"
#include "views/canvas/textfieldcomponent.h"
#include "app/preferences.h"
#include "patcher/patcherqueries.h"

namespace kiv::views {

// The text being edited or a focused box has first claim on the command; the selection is deleted
// only when neither takes it.
void PatcherComponent::clear() {
    if (editTextCommand(gensym("clr"))) return;
    deleteSelection();
}

namespace {

bool mapping_on(void *view) {
    return view && object_is_valid(view) && object_attr_getlong(view, gensym("ismappingenabled")) != 0;
}

// The model objects of the selected components, as object atoms.
std::vector<atom> selected_atoms(const SelectedComponentSet &set) {
    // The list holds the objects themselves, not the components, so it stays usable after the
    // selection is emptied. Callers rely on this and collect before they deselect.
    std::vector<atom> out;
    for (SelectableComponent *item : set.items()) {
        atom a;
        atom_setobj(&a, item->getModelObject());
        out.push_back(a);
    }
    return out;
}

}  // namespace

namespace {

const juce::Identifier &selected_at_drag_start_id() {
    static const juce::Identifier id("selected_at_drag_start");
    return id;
}

}  // namespace

void PatcherComponent::beginLasso(juce::Point<int> at) {
    // Each component remembers whether it was selected, so a Shift-lasso
    // inverts exactly what lies under it.
    for (auto &bc : allBoxComponents)
        bc->getProperties().set(selected_at_drag_start_id(), selectedBoxes.isSelected(bc.get()));
    for (auto &pc : allPatchlineComponents)
        pc->getProperties().set(selected_at_drag_start_id(), selectedPatchlines.isSelected(pc.get()));
    lassoActive = true;
    lassoStart = at;
    // Starts as an empty rectangle at the press point. Position matters as well as size, because
    // lassoSelect reads an empty rectangle at (0, 0) as the whole canvas.
    lassoRect = juce::Rectangle<int>(at, at);
}

// Ends only the drag and erases its frame; what lassoSelect chose stays selected.
void PatcherComponent::endLasso() {
    lassoActive = false;
    lassoRect = {};
    if (content) content->repaint();
}

bool PatcherComponent::unlockedBoxDoubleClick(BoxComponent *box) {
    if (isLocked() || !box || !box->hasEditableText()) return false;
    clearSelection();
    // The cast gives the null argument its type, as a bare nullptr could fit more than one
    // overload. The result says whether editing began.
    return box->beginTextEditing(static_cast<const char *>(nullptr));
}

// Returns true only when something was handed to deleteSelection; false leaves the key free for
// other handlers. Delete with a modifier key held is not taken.
bool PatcherComponent::deleteKeyPressed(const juce::KeyPress &key) {
    const int code = key.getKeyCode();
    if ((code != juce::KeyPress::deleteKey && code != juce::KeyPress::backspaceKey) ||
        key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (isLocked() || editingBox ||
        (selectedBoxes.getNumSelected() == 0 && selectedPatchlines.getNumSelected() == 0))
        return false;
    deleteSelection();
    return true;
}

// An edit command while a box's text is edited goes to the text; a focused
// box that keeps its focus (or any focused box of a locked view) gets the
// command as its own message. True when the command was taken.
bool PatcherComponent::editTextCommand(symbol *command) {
    // While mapping is on every edit command counts as taken, so cut, copy, paste and clear do
    // nothing.
    if (mapping_on(view)) return true;
    if (editingBox) {
        TextfieldComponent *tf = editingBox->getTextfieldComponent();
        juce::TextEditor *ed = tf ? tf->getEditor() : nullptr;
        // Even without an editor the command is taken; otherwise it would fall through to the
        // selected boxes while a box is in editing.
        if (!ed) return true;
        // Sent as a key press, so it acts as the Delete key does in the text: the highlighted text
        // goes, or the character after the caret when nothing is highlighted.
        if (command == gensym("clr")) ed->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
        else if (command == gensym("cut")) ed->cutToClipboard();
        else if (command == gensym("copy")) ed->copyToClipboard();
        else if (command == gensym("paste")) ed->pasteFromClipboard();
        return true;
    }
    BoxComponent *focused = focusedBoxComponent();
    if (focused && (isLocked() || focused->continuousFocus())) {
        // A command other than "clr", "cut" and "paste" ends up as "bcopy", so a new command needs
        // its own case here.
        const char *message = command == gensym("clr") ? "bclear" : command == gensym("cut") ? "bcut"
                              : command == gensym("paste")                                 ? "bpaste"
                                                                                           : "bcopy";
        jbox *b = focused->getBox();
        // A focused box without the message ignores the command, but it is still reported as taken
        // and never reaches the selection.
        if (zgetfn(b, gensym(message))) object_method(b, gensym(message), view);
        return true;
    }
    return false;
}

// Unlike cut and paste this has no test for a locked view, since copying changes nothing in the
// patcher. Selected cords are not passed; only the boxes are.
void PatcherComponent::copy(bool compressed) {
    if (editTextCommand(gensym("copy"))) return;
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    std::vector<atom> boxes = selected_atoms(selectedBoxes);
    if (!c || boxes.empty()) return;
    object_method_typed(c, gensym(compressed ? "copycompressed" : "copy"), long(boxes.size()), boxes.data(), nullptr);
}

void PatcherComponent::cut() {
    if (editTextCommand(gensym("cut"))) return;
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    std::vector<atom> boxes = selected_atoms(selectedBoxes);
    if (!c || boxes.empty() || isLocked()) return;
    // Emptied before the boxes go, so the selection does not refer to components whose boxes are
    // being removed. The atoms collected above still name them.
    selectedBoxes.deselectAll();
    jpatchercontroller_setpatcherview(c, view);
    object_method_typed(c, gensym("cut"), long(boxes.size()), boxes.data(), nullptr);
    jpatchercontroller_setpatcherview(c, nullptr);
}

void PatcherComponent::paste(bool atMouse) {
    if (editTextCommand(gensym("paste"))) return;
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (!c || isLocked()) return;
    // Done before pasting, so that a cord selected earlier is not deleted along with the pasted
    // boxes by the next Delete.
    selectedPatchlines.deselectAll();
    jpatchercontroller_setpatcherview(c, view);
    if (atMouse) {
        // The group's top-left corner at the mouse, selected and in front.
        const auto at = transform->canvasComponentToCanvas(juce::Point<int>(lastMouseX, lastMouseY));
        jpatchercontroller_pasteat(c, at.x, at.y);
    } else {
        // Front, scroll, select and keep in sight: the pasted boxes are the
        // selection, so the next Delete removes them and not the originals.
        atom flags;
        atom_setlong(&flags, 83);
        object_method_typed(c, gensym("paste"), 1, &flags, nullptr);
    }
    jpatchercontroller_setpatcherview(c, nullptr);
}

void PatcherComponent::duplicate() {
    if (mapping_on(view) || isLocked()) return;
    // Duplicating during text editing ends the editing first and then works on that box alone.
    if (BoxComponent *edited = editingBox) {
        endEditing();
        // Selected only if the canvas still shows the box by this same component once editing has
        // ended.
        if (findBoxComponent(edited->getBox()) == edited) selectedBoxes.selectOnly(edited);
    }
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    std::vector<atom> boxes = selected_atoms(selectedBoxes);
    if (!c || boxes.empty()) return;
    rect b{};
    jpatcher_getboundingrect(patcher, view, long(boxes.size()), boxes.data(), &b);
    jpatchercontroller_setpatcherview(c, view);
    auto *pc = static_cast<jpatchercontroller *>(c);
    const int32_t was = pc->disableoffset;
    // Width and height are both 0 until a first duplicate has been remembered. The memory holds
    // the bounds of the boxes copied last, so the distance from there to the present selection is
    // the offset the user gave the copy. Originals at (100, 100) and their copy, still selected,
    // moved to (160, 100) give (60, 0), and the next copy goes to (220, 100).
    if (duplicateMemory[2] != 0 || duplicateMemory[3] != 0) {
        // The offset the user gave the last copy is repeated, unless it would
        // put the copy out of sight while duplicates are kept in view.
        const double dx = b.x - duplicateMemory[0], dy = b.y - duplicateMemory[1];
        bool use = !app_options().constrainduplicates;
        if (!use) {
            double visible[4] = {0, 0, 0, 0};
            object_method(view, gensym("getvisiblecanvasrect"), visible);
            const double nx = b.x + dx, ny = b.y + dy;
            // Only the top-left corner is tested, with the right and bottom edges excluded. In a
            // visible area 200 wide starting at 0, a corner at 220 fails, and the controller's
            // usual offset applies instead.
            use = nx >= visible[0] && ny >= visible[1] && nx < visible[0] + visible[2] && ny < visible[1] + visible[3];
        }
        if (use) {
            // For this one message the paste point carries an offset, not a position, and
            // disableoffset keeps the controller from adding its own. Both are put back right
            // after the message, or later pastes would be shifted too.
            patcher->pastepoint = jgraphics_point{dx, dy};
            pc->disableoffset = 1;
        }
    }
    selectedPatchlines.deselectAll();
    object_method_typed(c, gensym("duplicate"), long(boxes.size()), boxes.data(), nullptr);
    pc->disableoffset = was;
    patcher->pastepoint = jgraphics_point{0, 0};
    jpatchercontroller_setpatcherview(c, nullptr);
    // These are the bounds of the boxes just copied, not of the new copy; the next call measures
    // its offset from them.
    duplicateMemory[0] = b.x, duplicateMemory[1] = b.y, duplicateMemory[2] = b.width, duplicateMemory[3] = b.height;
}

void PatcherComponent::selectAllBoxes() {
    // A locked patcher selects too when the shipped "readonlypatcher" group
    // allows it, so that Copy can take the whole patch.
    if (isLocked() && !toolbar_command_in_group("readonlypatcher", gensym("selectall"))) return;
    std::vector<SelectableComponent *> all;
    const bool presentation = isPresentation();
    for (auto &bc : allBoxComponents) {
        // In presentation, boxes that are not part of it are left out, so later commands do not
        // act on boxes the user cannot see.
        if (presentation && !bc->getBox()->presentation) continue;
        if (bc->canBeSelected()) all.push_back(bc.get());
    }
    selectedBoxes.setSelection(all);
}

void PatcherComponent::getClickContext(ClickContext *out) {
    if (out) *out = ClickContext{hoverKind, nullptr, hoverIndex};
}

void PatcherComponent::setMappingOverlay(bool on, void *source, void *data) {
    // An overlay of another kind, or none, makes the whole call do nothing, and the focus box is
    // then kept even when turning off.
    auto *overlay = viewport ? dynamic_cast<ParameterMappingOverlay *>(viewport->getOverlay()) : nullptr;
    if (!overlay) return;
    if (!on) mappingFocusBox = nullptr;
    // The colour comes as four doubles (red, green, blue, alpha).
    overlay->showOrHide(on, static_cast<symbol *>(source), static_cast<const double *>(data));
}

// With a list the result is appended to it and the selection stays untouched, as lassoSelect needs
// inside its loop; with null the selection is replaced. False means the box is in no group, and
// the caller must deal with it alone.
bool PatcherComponent::selectBoxGroup(BoxComponent *box, void *list) {
    if (!box) return false;
    auto *into = static_cast<std::vector<SelectableComponent *> *>(list);
    long n = 0;
    atom *members = nullptr;
    if (jboxgroup_findforbox(box->getBox(), &n, &members) != 0 || n < 1 || !members) {
        // The lookup can fail or find nobody and still hand back memory, which belongs to this
        // method and is freed on every way out.
        if (members) sysmem_freeptr(members);
        return false;
    }
    std::vector<SelectableComponent *> group;
    bool lastIsMember = false;
    for (long i = 0; i < n; i++) {
        auto *b = static_cast<jbox *>(atom_getobj(&members[i]));
        // The test for null matters: without it an empty member would match a lastGroupMember that
        // is null too.
        if (b && b == lastGroupMember) lastIsMember = true;
        if (BoxComponent *bc = findBoxComponent(b)) group.push_back(bc);
    }
    sysmem_freeptr(members);
    if (lastIsMember) {
        // A click inside a group already taken singles out the box.
        lastGroupMember = box->getBox();
        if (into) into->push_back(box);
        else selectedBoxes.selectOnly(box);
        return true;
    }
    // Null means that no single box is picked out. While it names a member of the group, a click
    // on another member picks that one alone; a click in a different group comes here and takes
    // that whole group.
    lastGroupMember = nullptr;
    if (into) into->insert(into->end(), group.begin(), group.end());
    else selectedBoxes.setSelection(group);
    return true;
}
void PatcherComponent::deleteSelection() {
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (!c || isLocked()) return;
    if (editingBox) return;  // Delete is a text key while a box is edited
    std::vector<atom> boxes = selected_atoms(selectedBoxes), cords = selected_atoms(selectedPatchlines);
    // Worked out once, before the selections are emptied, so the transaction is ended exactly when
    // it was begun. It joins the two removals; a single kind needs no such bracket.
    const bool both = !boxes.empty() && !cords.empty();
    if (both) jpatchercontroller_begintransaction_key(c, gensym("delete"));
    jpatchercontroller_setpatcherview(c, view);
    // With mapping on nothing is removed and the selection stays, yet the view and the transaction
    // are still closed properly below.
    if (!mapping_on(view)) {
        // Cords first: removing a box removes its cords, and a selected cord
        // of a removed box would then name nothing.
        selectedPatchlines.deselectAll();
        if (!cords.empty()) object_method_typed(c, gensym("removelines"), long(cords.size()), cords.data(), nullptr);
        selectedBoxes.deselectAll();
        if (!boxes.empty()) object_method_typed(c, gensym("removeobjects"), long(boxes.size()), boxes.data(), nullptr);
    }
    jpatchercontroller_setpatcherview(c, nullptr);
    if (both) jpatchercontroller_endtransaction(c);
}
void PatcherComponent::updateInsertionHighlight() {}

// A null box only clears the field, without asking the view to reveal anything.
void PatcherComponent::setMappingFocusBox(BoxComponent *box, bool reveal) {
    mappingFocusBox = box;
    if (box && reveal && view && object_is_valid(view)) object_method(view, gensym("reveal"), box->getBox());
    if (box) box->repaint();
}

void PatcherComponent::lassoSelect(bool includeCords, juce::Rectangle<int> lasso, bool toggle) {
    if (isLocked()) return;
    const bool presentation = isPresentation();
    // An empty rectangle at the origin, the default value, stands for everything: the geometry is
    // skipped and each candidate counts as inside.
    const bool whole = lasso.isEmpty() && lasso.getPosition() == juce::Point<int>();
    // The margin is in canvas units and the bounds are in pixels, so it follows the zoom: 7 pixels
    // at scale 1, 14 at scale 2, and 4 at scale 0.5, where 3.5 rounds up.
    const int inset = int(std::lround(transform->scale * 7));
    auto chosen = [&](juce::Component *c, bool inside) {
        // With toggle, a component is chosen when being inside differs from its state in
        // beginLasso. One that was selected and is now inside drops out, and comes back if the
        // lasso shrinks away from it, because the remembered state does not change during the
        // drag.
        return toggle ? inside != bool(c->getProperties().getWithDefault(selected_at_drag_start_id(), false)) : inside;
    };
    std::vector<SelectableComponent *> boxes;
    auto listed = [&](SelectableComponent *c) { return std::find(boxes.begin(), boxes.end(), c) != boxes.end(); };
    for (auto &owned : allBoxComponents) {
        BoxComponent *bc = owned.get();
        jbox *b = bc->getBox();
        const bool background = b->background != 0;
        // Background and ordinary boxes sit on different layers, and a hidden layer offers no
        // candidates. Background boxes also drop out while the background is locked.
        const bool candidate = background ? (!patcher->bglocked && backgroundBoxLayer && backgroundBoxLayer->isVisible())
                                           : (boxLayer && boxLayer->isVisible());
        if (!candidate || (presentation && !b->presentation) || !bc->canBeSelected()) continue;
        // A margin of 7 units on every side does not count: a lasso must
        // reach into the box itself.
        const auto bounds = canvasComponent->getLocalArea(bc->getParentComponent(), bc->getBounds()).reduced(inset);
        // A box from 100 to 160 counts only between 107 and 153. One no wider or higher than 14
        // units shrinks to nothing, so no drawn lasso can catch it by itself, though it can still
        // come in with its group.
        const bool inside = whole || (bounds.getWidth() > 0 && bounds.getHeight() > 0 && bounds.intersects(lasso));
        // A box already listed came in with its group; skipping it keeps the list free of
        // duplicates and saves a second group lookup.
        if (!chosen(bc, inside) || listed(bc)) continue;
        std::vector<SelectableComponent *> group;
        // One member caught brings in its group, including members outside the lasso.
        if (selectBoxGroup(bc, &group)) {
            for (SelectableComponent *g : group)
                if (!listed(g)) boxes.push_back(g);
        } else {
            boxes.push_back(bc);
        }
    }
    selectedBoxes.setSelection(boxes);
    // Leaving here keeps the cord selection as it was; it is not emptied.
    if (!includeCords || presentation || !patchlineLayer || !patchlineLayer->isVisible()) return;
    std::vector<SelectableComponent *> cords;
    for (auto &owned : allPatchlineComponents) {
        PatchlineComponent *pc = owned.get();
        const auto r = patchlineLayer->getLocalArea(canvasComponent.get(), lasso);
        const bool inside = whole || pc->hitTestRect(r, nullptr);
        if (chosen(pc, inside)) cords.push_back(pc);
    }
    selectedPatchlines.setSelection(cords);
}

// Harmless when no guides are up, so the drag exit and drop handlers call it without checking.
void PatcherComponent::removeAlignmentGuides() {
    alignmentGuideH.reset();
    alignmentGuideV.reset();
}

void PatcherComponent::toggleScalingFrame() {
    // Remembered before the reset, so one call either removes the frame or makes one, never both.
    // Without a frame and without selected boxes, none is made.
    const bool had = scalingFrame != nullptr;
    if (had) scalingFrame.reset();
    else if (selectedBoxes.getNumSelected() > 0) scalingFrame = std::make_unique<BoxScalingComponent>(this, 0);
    // Grow boxes show exactly while no frame does.
    for (SelectableComponent *item : selectedBoxes.items())
        if (auto *bc = dynamic_cast<BoxComponent *>(item)) updateGrowBoxes(bc);
}

bool PatcherComponent::isLockedEditing() const { return patcher && patcher->lockededit; }

// Writes one atom for each box and then one for each cord. The array comes from sysmem_newptr and
// passes to the caller, who must free it; restoreHiddenStates only reads it.
void PatcherComponent::saveHiddenStates(long *ac, atom **av) {
    if (!ac || !av) return;
    long n = long(allBoxComponents.size() + allPatchlineComponents.size());
    *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(n > 0 ? n : 1)));
    // An empty canvas still asks for one atom, so a null pointer here means that the allocation
    // failed and not that there was nothing to save.
    if (!*av) {
        *ac = 0;
        return;
    }
    long i = 0;
    for (auto &bc : allBoxComponents) atom_setlong(&(*av)[i++], bc->getBox()->hidden);
    for (auto &pc : allPatchlineComponents) atom_setlong(&(*av)[i++], jpatchline_get_hidden(pc->getPatchline()));
    *ac = n;
}

// The values carry no names and are matched by position alone: boxes first, then cords, as
// saveHiddenStates wrote them. Adding, removing or reordering components in between would give
// states to the wrong ones.
void PatcherComponent::restoreHiddenStates(long ac, atom *av) {
    long i = 0;
    for (auto &bc : allBoxComponents) {
        // Components beyond the saved count keep their present state, and the array is not read
        // past its end.
        if (i >= ac) return;
        jbox_set_hidden(bc->getBox(), char(atom_getlong(&av[i++])));
    }
    for (auto &pc : allPatchlineComponents) {
        if (i >= ac) return;
        jpatchline_set_hidden(pc->getPatchline(), char(atom_getlong(&av[i++])));
    }
}

}  // namespace kiv::views
