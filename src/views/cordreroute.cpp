// Gestures of the canvas around existing cords: re-routing the selected cords
// by dragging an end handle (moving them, or with Alt drawing copies), with
// the undo step such a drag leaves whatever way it ends; splicing the one box
// dragged with Ctrl into the cord under its left inlet; and the drag-over
// badges of boxes that would take a box moved or sized over them.
// Main thread only.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "boxes/boxseams.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "graphics/graphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/kiv.h"
#include "patcher/cordprobes.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/loosecord.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::views {

LooseCordComponent::~LooseCordComponent() {
    // The attribute dictionary taken from the picked-up cord belongs to its loose cord, so it is
    // freed here whether the drag made a connection or was dropped. It is null on a loose cord
    // that was given none.
    if (attrs) object_free(attrs);
}

namespace {

// Null when the canvas has no patcher; the gesture methods below then leave the patcher unchanged.
void *controller_for(PatcherComponent *c) {
    return c->getPatcher() ? jpatcher_get_controller(c->getPatcher()) : nullptr;
}

atom object_atom(void *o) {
    atom a;
    atom_setobj(&a, o);
    return a;
}

// Returns the corners as a flat list x0, y0, x1, y1. The loop takes whole pairs only, so a list of
// 5 values yields 4. The attribute call allocates the array because av starts null, and this
// function must free it.
std::vector<double> cord_midpoints(void *cord) {
    std::vector<double> out;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(cord, gensym("midpoints"), &n, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i + 1 < n; i += 2) out.push_back(atom_getfloat(&av[i])), out.push_back(atom_getfloat(&av[i + 1]));
    if (av) sysmem_freeptr(av);
    return out;
}

// n counts doubles, not corners: two corners are n = 4. The write goes through the controller, as
// the removal and connections of a splice do, while the splice's transaction is open.
void set_midpoints(void *controller, void *cord, const double *xy, size_t n) {
    std::vector<atom> av(n);
    for (size_t i = 0; i < n; i++) atom_setfloat(&av[i], xy[i]);
    atom ref = object_atom(cord);
    jpatchercontroller_do_setattr(controller, 1, &ref, gensym("midpoints"), 0, long(av.size()), av.data());
}

// Finds a cord by its two boxes and both iolet numbers. The splice uses it to get hold of the
// cords it has just asked for; null means no such connection exists.
jpatchline *find_cord(jpatcher *p, void *src, long outlet, void *dst, long inlet) {
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        if (jpatchline_get_box1(l) == src && jpatchline_get_outletnum(l) == outlet && jpatchline_get_box2(l) == dst &&
            jpatchline_get_inletnum(l) == inlet)
            return static_cast<jpatchline *>(l);
    return nullptr;
}

// The boxes shown with a drag-over badge as targets of a moving box; the next
// update drops the badges that no longer apply. Grows with the boxes moved
// together, however many.
std::vector<jbox *> &badged_boxes() {
    // The stored pointers are only compared and formatted into badge IDs, never dereferenced. Keep
    // it so: they are held from one update to the next.
    static std::vector<jbox *> boxes;
    return boxes;
}

}  // namespace

// ---- handles -----------------------------------------------------------------------------------------

PatchlineHandleComponent *PatcherComponent::getDraggedHandle() const {
    return dynamic_cast<PatchlineHandleComponent *>(trackedHandle.get());
}

// Distance of a loose end from the pointer, so that cords from neighbouring iolets stay side by
// side. With the handle on iolet 1, a cord from iolet 3 and a spacing of 20, the result is (3 - 1)
// * 20 = 40; a cord from iolet 0 gets -20. Outside a re-route it is 0.
double PatcherComponent::rerouteLooseOffset(void *cord) {
    if (!rerouting || !cord) return 0;
    // Neighbouring iolets of the box hovered (else the box the cords left)
    // set how far apart the loose ends run.
    jbox *b = nullptr;
    if (auto *bc = dynamic_cast<BoxComponent *>(hoverTarget)) b = bc->getBox();
    if (!b) b = static_cast<jbox *>(rerouteBox);
    if (b) {
        // Cords fixed at an outlet are looking for an inlet, so the spacing is measured between
        // the inlets, otherwise between the outlets.
        const bool inlets = cordsFromOutlet;
        const long count = inlets ? jbox_getnuminlets(b) : jbox_getnumoutlets(b);
        // A box with fewer than two such iolets has no gap to measure and gets 40. The result is
        // stored in the member, so when there is no box at all the last spacing is used.
        ioletSpacing = 40;
        if (count > 1) {
            rect r0{}, r1{};
            jbox_get_ioletrect(b, 0, &r0, inlets ? 0 : 1);
            jbox_get_ioletrect(b, 1, &r1, inlets ? 0 : 1);
            ioletSpacing = r1.x - r0.x;
        }
    }
    return (static_cast<LooseCordComponent *>(cord)->rerouteIndex - rerouteIndex) * ioletSpacing;
}

// Starts the gesture: collects the cords, opens the transaction, makes one loose cord for each
// that qualifies and, when moving, removes the originals. From here on endReroute must run to
// close the transaction and reset the state.
void PatcherComponent::rerouteFromHandle(juce::Point<int> at) {
    setHandlesVisible(false);
    PatchlineHandleComponent *handle = getDraggedHandle();
    PatchlineComponent *pressed = handle ? handle->getOwner() : nullptr;
    if (!pressed) pressed = dynamic_cast<PatchlineComponent *>(hoverTarget);
    if (!handle || !pressed || rerouting) return;
    // A handle kept from an earlier drag is freed now, unless it is the very one being dragged.
    if (keptHandle && keptHandle.get() != handle) keptHandle.reset();
    void *c = controller_for(this);
    if (!c) return;
    // Dragging the source end draws the cords again from their inlets.
    const bool draggedSource = handle->isAtStart();
    rerouting = true;
    // Alt held either now or when the button went down makes this a copy, so letting go of it
    // before the drag begins does not turn a copy into a move.
    rerouteMoves = !juce::ModifierKeys::currentModifiers.isAltDown() &&
                   !juce::ModifierKeys(mouseDownMods).isAltDown();
    ioletSpacing = 0;
    segmentedCordDrag = false;
    // An already open gesture transaction is used as it is; opening a second one would leave one
    // unclosed, since endReroute ends just one.
    if (!gestureTransactionOpen) {
        jpatchercontroller_begintransaction_key(c, gensym(rerouteMoves ? "movelines" : "dupconnection"));
        gestureTransactionOpen = true;
    }
    rerouteBox = handle->getBox();
    rerouteIndex = int(handle->getIoletNumber());

    // In mapping mode the list stays empty, so no cord is picked up.
    std::vector<PatchlineComponent *> cords;
    if (!(view && object_attr_getlong(view, gensym("ismappingenabled")))) {
        // The pressed cord first: the others keep their offsets from it.
        cords.push_back(pressed);
        for (SelectableComponent *item : selectedPatchlines.items())
            if (auto *pc = dynamic_cast<PatchlineComponent *>(item); pc && pc != pressed) cords.push_back(pc);
    }
    std::vector<atom> removed;
    // This must follow the loop above, which reads the selection. With it emptied, the copies that
    // rerouteCordMade selects end up as the selection in place of the originals.
    if (!rerouteMoves) selectedPatchlines.deselectAll();
    for (PatchlineComponent *pc : cords) {
        jpatchline *l = pc->getPatchline();
        if (!l || !object_is_valid(l)) continue;
        // Selected cords whose dragged end is not on the handle's box stay where they are.
        if ((draggedSource ? jpatchline_get_box1(l) : jpatchline_get_box2(l)) != rerouteBox) continue;
        // Fixed is the end that keeps its connection, dragged the one that follows the mouse. For
        // a cord from outlet 0 to inlet 2 dragged by its destination, fixedIolet is 0 and
        // draggedIolet is 2, and the loose cord starts from an outlet.
        void *fixedBox = draggedSource ? jpatchline_get_box2(l) : jpatchline_get_box1(l);
        const long fixedIolet = long(draggedSource ? jpatchline_get_inletnum(l) : jpatchline_get_outletnum(l));
        const long draggedIolet = long(draggedSource ? jpatchline_get_outletnum(l) : jpatchline_get_inletnum(l));
        CordSource source;
        symbol *type = cord_source(l, 0, &source) ? source.type : nullptr;
        std::vector<double> mids;
        long tapId = 0, tapFlags = 0;
        // A copy keeps the watchpoint too; only a moved cord keeps its corners.
        if (l->wiretap || l->watchpointflags) {
            tapId = l->watchpointid, tapFlags = l->watchpointflags;
            // A live wiretap object overrides the values stored on the cord itself.
            if (l->wiretap && object_is_valid(l->wiretap)) {
                tapId = object_attr_getlong(l->wiretap, gensym("id"));
                tapFlags = object_attr_getlong(l->wiretap, gensym("flags"));
            }
        }
        if (rerouteMoves) {
            // The corners are read while the original still exists. Removal is only noted here and
            // done for all the cords at once after the loop, when their attributes have been taken
            // over.
            mids = cord_midpoints(l);
            removed.push_back(object_atom(l));
        }
        auto *lc = static_cast<LooseCordComponent *>(startNewPatchline(fixedBox, fixedIolet, !draggedSource));
        if (!lc) continue;
        // The iolet the cord was on, not its place in the list, decides its offset in
        // rerouteLooseOffset.
        lc->rerouteIndex = int(draggedIolet);
        lc->attrs = jpatchline_getattrdict(l);
        lc->paintMethod = type;
        lc->tapId = tapId, lc->tapFlags = tapFlags;
        // The corners run from the fixed end.
        for (size_t i = 0; i + 1 < mids.size(); i += 2) lc->corners.emplace_back(mids[i], mids[i + 1]);
        // The midpoints are stored from source to destination. With the source dragged the fixed
        // end is the destination, so corners A, B become B, A.
        if (draggedSource) std::reverse(lc->corners.begin(), lc->corners.end());
    }
    if (!removed.empty()) {
        // The view is set on the controller just for the removal and must be reset to null
        // afterwards.
        jpatchercontroller_setpatcherview(c, view);
        object_method_typed(c, gensym("removelines"), long(removed.size()), removed.data(), nullptr);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    // Places the loose ends at the pointer at once instead of waiting for the next mouse move.
    moveNewPatchlines(at);
}

// A single moved cord dropped back on the iolet it came from counts as cancelled, so the original
// returns and no undo step remains. Copies and drags of several cords return false and are left to
// the normal drop.
bool PatcherComponent::rerouteDroppedHome() {
    auto *target = dynamic_cast<BoxComponent *>(hoverTarget);
    if (!rerouting || !rerouteMoves || !getDraggedHandle() || !target || newPatchlines.size() != 1) return false;
    if (target->getBox() != rerouteBox || hoverIndex != rerouteIndex) return false;
    endReroute(2);
    return true;
}

// Carries the saved properties over to a newly connected cord. It has to run before endReroute,
// both because it does nothing once rerouting is false and so that its changes fall inside the
// gesture's transaction.
void PatcherComponent::rerouteCordMade(void *looseCord, jpatchline *made) {
    auto *lc = static_cast<LooseCordComponent *>(looseCord);
    void *c = controller_for(this);
    if (!rerouting || !lc || !made || !c) return;
    atom ref = object_atom(made);
    if (lc->attrs)
        for (const char *key : {"patchlinecolor", "hidden", "disabled"}) {
            long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(lc->attrs, gensym(key), &ac, &av) == KIV_ERR_NONE && ac > 0 && av)
                jpatchercontroller_do_setattr(c, 1, &ref, gensym(key), 0, ac, av);
        }
    if (lc->paintMethod) object_attr_setsym(made, gensym("defpaintmethod"), lc->paintMethod);
    // Either value being nonzero is enough, so a watchpoint with id 0 but with flags set is also
    // carried over.
    if (lc->tapId || lc->tapFlags) {
        atom av[2];
        atom_setlong(&av[0], lc->tapId);
        atom_setlong(&av[1], lc->tapFlags);
        object_method_typed(made, gensym("addwiretap"), 2, av, nullptr);
    }
    if (rerouteMoves) {
        atom one;
        atom_setlong(&one, 1);
        object_method_typed(made, gensym("straighten"), 1, &one, nullptr);
    }
    if (PatchlineComponent *pc = findPatchlineComponent(made)) selectedPatchlines.addToSelection(pc);
}

// Outcome 2 rolls the transaction back; other outcomes commit it. Outcome 1 on a move renames the
// step to "removeline", because the cords were taken away and not reconnected. Calls without a
// running re-route return at once.
void PatcherComponent::endReroute(int outcome) {
    if (!rerouting) return;
    // Cleared first, so that a call arriving back here while the transaction closes returns
    // immediately.
    rerouting = false;
    if (void *c = controller_for(this); c && gestureTransactionOpen) {
        if (outcome == 2) {
            // Cancelled: the cords taken away come back and no step is left.
            jpatchercontroller_canceltransaction(c, 1);
        } else {
            if (outcome == 1 && rerouteMoves) jpatchercontroller_renametransaction(c, gensym("removeline"));
            jpatchercontroller_endtransaction(c);
        }
    }
    gestureTransactionOpen = false;
    rerouteMoves = false;
    rerouteBox = nullptr;
    rerouteIndex = 0;
    ioletSpacing = 40;
    // A handle left on a cord that is no longer selected (the original of a
    // copy) goes too. The dragged handle may be dispatching this very event:
    // it is only hidden now and goes with the next re-route or the canvas.
    if (PatchlineHandleComponent *h = getDraggedHandle())
        if (PatchlineComponent *owner = h->getOwner(); owner && !isSelected(owner))
            if (auto released = owner->releaseHandle(h)) keptHandle = std::move(released);
    trackedHandle = nullptr;
    setHandlesVisible(true);
    // Comes after setHandlesVisible, so the kept handle ends up hidden whatever that call shows.
    if (keptHandle) keptHandle->setVisible(false);
}

// ---- splicing a box into a cord ---------------------------------------------------------------------

void PatcherComponent::updateSpliceCandidate(const juce::MouseEvent &e) {
    clearSpliceCandidate();
    if (selectedBoxes.getNumSelected() != 1 || !e.mods.isCtrlDown() || isPresentation()) return;
    auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front());
    jbox *b = bc ? bc->getBox() : nullptr;
    if (!b || jbox_getnuminlets(b) < 1 || jbox_getnumoutlets(b) < 1) return;
    // A box that already has a cord at either side is not spliced.
    for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
        if (jpatchline_get_box1(l) == b || jpatchline_get_box2(l) == b) return;
    rect in{};
    jbox_get_ioletrect(b, 0, &in, 0);
    // The iolet rectangle is relative to the box. A box at x = 100 with its inlet at 10 and 9 wide
    // gives px = 100 + 10 + 4.5 = 114.5.
    const double px = b->patching_rect.x + in.x + in.width / 2, py = b->patching_rect.y + in.y + in.height / 2;
    for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l)) {
        atom av[4], rv;
        // Hit-tests a 5 by 5 square around the inlet's centre; for px = 114.5 it spans 112.5 to
        // 117.5, which gives the user some tolerance.
        atom_setfloat(&av[0], px - 2);
        atom_setfloat(&av[1], py - 2);
        atom_setfloat(&av[2], 5);
        atom_setfloat(&av[3], 5);
        // Preset to a miss, so a hit test that writes no result is not taken for segment 0.
        atom_setlong(&rv, -1);
        object_method_typed(l, gensym("hittest"), 4, av, &rv);
        const long segment = long(atom_getlong(&rv));
        if (segment < 0) continue;
        auto *src = static_cast<jbox *>(jpatchline_get_box1(l)), *dst = static_cast<jbox *>(jpatchline_get_box2(l));
        PatchlineComponent *pc = findPatchlineComponent(l);
        // The first cord hit decides. If the box cannot connect at both sides the search ends
        // without a candidate, and cords further along are not tried.
        if (!pc || !jbox_canconnect(b, src, long(jpatchline_get_outletnum(l)), 0) ||
            !jbox_canconnect(dst, b, 0, long(jpatchline_get_inletnum(l))))
            return;
        spliceCandidate = pc;
        spliceSegment = int(segment);
        pc->setHighlighted(true);
        // Left inlet and left outlet are the two that spliceBoxIntoPatchline connects.
        bc->highlightedInlet = bc->highlightedOutlet = 0;
        bc->repaint();
        return;
    }
}

void PatcherComponent::clearSpliceCandidate() {
    auto *pc = dynamic_cast<PatchlineComponent *>(spliceCandidate.get());
    if (!pc) return;
    if (selectedBoxes.getNumSelected() == 1)
        if (auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.items().front())) {
            bc->highlightedInlet = bc->highlightedOutlet = -1;
            bc->repaint();
        }
    // The cord stays highlighted if the mouse is over it, since hovering highlights it
    // independently of the splice.
    pc->setHighlighted(hoverTarget == pc);
    spliceCandidate = nullptr;
}

// Replaces the candidate cord by two cords through the box as one undo step. Returns false, with
// the candidate cleared, if the cord, the controller or the single selected box is missing.
bool PatcherComponent::spliceBoxIntoPatchline() {
    auto *pc = dynamic_cast<PatchlineComponent *>(spliceCandidate.get());
    void *c = controller_for(this);
    auto *bc = selectedBoxes.getNumSelected() == 1 ? dynamic_cast<BoxComponent *>(selectedBoxes.items().front())
                                                   : nullptr;
    if (!pc || !c || !bc) {
        clearSpliceCandidate();
        return false;
    }
    // Ends, corners and colour are all read before the removal below, after which the cord can no
    // longer be asked.
    jpatchline *l = pc->getPatchline();
    jbox *b = bc->getBox();
    void *src = jpatchline_get_box1(l), *dst = jpatchline_get_box2(l);
    const long outlet = long(jpatchline_get_outletnum(l)), inlet = long(jpatchline_get_inletnum(l));
    const std::vector<double> mids = cord_midpoints(l);
    jrgba rgba{};
    jpatchline_get_color(l, &rgba);
    // Remembers whether the colour was the cord's own, so that an inherited colour is passed on
    // with the inherited flag set and not as a local one.
    const long inherited = box_seams().attr_islocal(l, gensym("patchlinecolor")) ? 0 : 1;
    // Segment k has k corners before it, at two doubles each. On a cord with 3 corners, segment 2
    // gives split = 4: the first new cord gets 4 values, two corners, and the second the remaining
    // 2. Segment 0 gives everything to the second.
    const size_t split = size_t(std::max(0, spliceSegment)) * 2;
    // Has to come after spliceSegment is read and before the cord is removed, because it resets
    // the highlight on the cord's component.
    clearSpliceCandidate();
    jpatchercontroller_begintransaction_key(c, gensym("connect"));
    jpatchercontroller_setpatcherview(c, view);
    atom ref = object_atom(l);
    object_method_typed(c, gensym("removelines"), 1, &ref, nullptr);
    jpatchercontroller_connectobjects(c, src, outlet, b, 0, gensym("connect"));
    jpatchercontroller_connectobjects(c, b, 0, dst, inlet, gensym("connect"));
    // Either lookup can come back null if the connection was not made; the steps below skip that
    // cord.
    jpatchline *first = find_cord(patcher, src, outlet, b, 0), *second = find_cord(patcher, b, 0, dst, inlet);
    atom colour[4];
    atom_setfloat(&colour[0], rgba.red), atom_setfloat(&colour[1], rgba.green);
    atom_setfloat(&colour[2], rgba.blue), atom_setfloat(&colour[3], rgba.alpha);
    for (jpatchline *made : {first, second}) {
        if (!made) continue;
        atom r = object_atom(made);
        jpatchercontroller_do_setattr(c, 1, &r, gensym("patchlinecolor"), inherited, 4, colour);
    }
    // The corners before the segment the box sits on lead into it, the rest lead out.
    const size_t head = std::min(split, mids.size());
    if (first && head > 0) set_midpoints(c, first, mids.data(), head);
    if (second && mids.size() > head) set_midpoints(c, second, mids.data() + head, mids.size() - head);
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_endtransaction(c);
    return true;
}

// ---- drag-over badges ----------------------------------------------------------------------------------

void PatcherComponent::showDragoverBadge(BoxComponent *box, void *target) {
    if (!box || !badgeLayer) return;
    // The layer does not own its children, so updateDragoverFeedback deletes the badge itself. It
    // finds it again by the component ID, which is built from the box's address and must keep the
    // same format in both places.
    auto *badge = new DragoverFeedbackBadgeComponent(box, target);
    badgeLayer->addChildComponent(badge);
    badge->setComponentID(juce::String::formatted("%p_dofbadge", static_cast<void *>(box->getBox())));
    badge->applyBounds();
    badge->setVisible(true);
    badge->repaint();
}

// Checks both directions: a moved box over a target gets a badge itself, and a resting box under a
// moved target gets one too. Called with finished set, it creates nothing and removes the badges
// of the moved boxes and of those remembered from the last update.
void PatcherComponent::updateDragoverFeedback(bool finished) {
    if (!finished && !moving && !sizing) return;
    symbol *test = gensym("testdragoverfeedback");
    std::vector<jbox *> candidates;
    // Only boxes whose object implements the test method can be targets, which keeps the overlap
    // loops short.
    for (void *o = jpatcher_get_firstobject(patcher); o; o = jbox_get_nextobject(o))
        if (void *obj = jbox_get_object(o); obj && zgetfn(obj, test)) candidates.push_back(static_cast<jbox *>(o));
    auto badge_of = [this](jbox *b) -> juce::Component * {
        return badgeLayer ? badgeLayer->findChildWithID(
                                juce::String::formatted("%p_dofbadge", static_cast<void *>(b)))
                          : nullptr;
    };
    auto rect_of = [this](jbox *b) {
        const rect &r = isPresentation() ? b->presentation_rect : b->patching_rect;
        return juce::Rectangle<double>(r.x, r.y, r.width, r.height);
    };
    auto asks = [test](jbox *target, jbox *what) {
        return object_method(jbox_get_object(target), test, what) != nullptr;
    };
    std::vector<jbox *> movingTargets, shown;
    for (juce::Component *comp : movingComponents) {
        auto *bc = dynamic_cast<BoxComponent *>(comp);
        jbox *b = bc ? bc->getBox() : nullptr;
        if (!b) continue;
        juce::Component *badge = badge_of(b);
        bool taken = false;
        for (jbox *cand : candidates) {
            if (!rect_of(cand).intersects(rect_of(b))) continue;
            // A moved box overlaps itself, so meeting itself among the candidates is how it is
            // recognised as a target. It is handled in the second pass.
            if (cand == b) {
                movingTargets.push_back(b);
                continue;
            }
            if (!finished && asks(cand, b)) {
                taken = true;
                // With several targets under one box, the first that accepts creates the badge and
                // later ones merely reposition it.
                if (badge) static_cast<ZoomableComponent *>(badge)->applyBounds();
                else showDragoverBadge(bc, jbox_get_object(cand));
                // Looked up again because showDragoverBadge returns nothing; otherwise a second
                // accepting target would add another badge.
                badge = badge_of(b);
            }
        }
        // Deleting a component also detaches it from the badge layer, so later lookups no longer
        // find it.
        if (badge && (finished || !taken)) delete badge;
    }
    if (!finished)
        for (jbox *t : movingTargets)
            for (void *o = jpatcher_get_firstobject(patcher); o; o = jbox_get_nextobject(o)) {
                auto *b = static_cast<jbox *>(o);
                if (b == t || !rect_of(b).intersects(rect_of(t)) || !asks(t, b)) continue;
                if (auto *badge = badge_of(b)) static_cast<ZoomableComponent *>(badge)->applyBounds();
                else showDragoverBadge(findBoxComponent(b), jbox_get_object(t));
                // A box under two moved targets is listed twice, which does no harm as the list is
                // turned into a set below.
                shown.push_back(b);
            }
    const std::unordered_set<jbox *> keep(shown.begin(), shown.end());
    // Boxes badged at the last update but not at this one lose their badge.
    for (jbox *b : badged_boxes())
        if (!keep.count(b))
            if (auto *badge = badge_of(b)) delete badge;
    badged_boxes() = std::move(shown);
}

}  // namespace kiv::views

namespace kiv::views {

// ---- the cord delete button of a locked view ---------------------------------------------------------

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *c, PatchlineComponent *l, int px, int py)
    : ZoomableComponent(c->getTransform()), canvas(c), cord(l), x(px), y(py) {}

void PatchlineDeleterComponent::getCanvasRect(double &rx, double &ry, double &width, double &height) const {
    rx = x, ry = y, width = size, height = size;
}

void PatchlineDeleterComponent::paint(juce::Graphics &g) {
    juce::Colour red(0xd9ff0000);
    // Darkens the colour channels to 80 percent while held, so red goes from 255 to 204; the
    // transparency is unchanged.
    if (pressed)
        red = juce::Colour(juce::uint8(red.getRed() * 0.8), juce::uint8(red.getGreen() * 0.8),
                           juce::uint8(red.getBlue() * 0.8), red.getAlpha());
    const float s = size;
    // The drawing is laid out in 16 units and stretched to the real bounds, so a button 32 pixels
    // wide is drawn at twice the size.
    g.addTransform(juce::AffineTransform::scale(float(getWidth()) / 16.0f, float(getHeight()) / 16.0f));
    g.setColour(red);
    g.fillEllipse(0, 0, s, s);
    g.setColour(juce::Colours::white);
    g.drawLine(4, 4, s - 4, s - 4);
    g.drawLine(4, s - 4, s - 4, 4);
}

void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &) {
    // Held, the button stays until the release deletes the cord.
    if (!pressed && canvas) canvas->deletePatchline(this, nullptr);
}

void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
}

void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &) {
    // Deletes the cord wherever the pointer is released, even outside the button. This object is
    // gone when the call returns.
    if (canvas) canvas->deletePatchline(this, getCord());
}

void PatcherComponent::showPatchlineDeleter(const juce::MouseEvent &e) {
    PatchlineComponent *cord = findPatchlineAt(e, nullptr);
    if (!cord) return;
    const auto p = e.getEventRelativeTo(this).getPosition();
    auto deleter = std::make_unique<PatchlineDeleterComponent>(this, cord, p.x - 8, p.y - 8);
    addAndMakeVisible(deleter.get());
    // Centres the button on the pointer: at x = 100 it covers 92 to 108.
    deleter->setBounds(p.x - 8, p.y - 8, 16, 16);
    // The canvas owns the one button there can be; assigning a new one destroys its predecessor.
    patchlineDeleter = std::move(deleter);
}

// Serves both ways a button ends. With no cord only the button goes; with one, the cord is removed
// as well.
void PatcherComponent::deletePatchline(juce::Component *deleter, PatchlineComponent *cord) {
    // Fetched before the button is destroyed, so nothing after that depends on it.
    jpatchline *l = cord ? cord->getPatchline() : nullptr;
    if (deleter && patchlineDeleter.get() == deleter) patchlineDeleter.reset();
    void *c = controller_for(this);
    if (!l || !object_is_valid(l) || !c) return;
    atom ref = object_atom(l);
    jpatchercontroller_setpatcherview(c, view);
    object_method_typed(c, gensym("removelines"), 1, &ref, nullptr);
    jpatchercontroller_setpatcherview(c, nullptr);
}

// ---- the drag-over badge's look ----------------------------------------------------------------------

void DragoverFeedbackBadgeComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    // The target may have been freed while the badge was showing, so it is checked before it is
    // sent a message.
    if (!target || !object_is_valid(target)) return;
    if (!image) {
        // The target names its badge image; asked again until one loads.
        symbol *name = nullptr;
        object_method(target, gensym("drawdragoverfeedback"), &name);
        if (name && name->name[0]) jsvg_load_cached(name, &image);
        if (!image) return;
    }
    // Without a transform, or with a scale of zero or less, the badge is drawn at normal size.
    const float zoom = float(transform && transform->scale > 0 ? transform->scale : 1.0);
    const float s = 16.0f * zoom;
    juce::Path ring;
    ring.addEllipse(0, 0, s, s);
    g.setColour(juce::Colours::white);
    g.strokePath(ring, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    if (jgraphics *jg = jgraphics_create_forgraphics(g, juce::AffineTransform::scale(zoom), 16, 16)) {
        // Drawn in unscaled units, since the context already carries the zoom. The half-unit inset
        // makes the image run from 0.5 to 15.5 within the 16 by 16 area.
        rect r{0.5, 0.5, std::max(0.0, 16.0 - 1), std::max(0.0, 16.0 - 1)};
        jgraphics_draw_jsvg(jg, image, &r, 0, 1.0);
        jgraphics_destroy(jg);
    }
}

}  // namespace kiv::views
