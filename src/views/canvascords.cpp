// Cords drawn with the mouse: a cord started from an iolet follows the mouse
// with its loose end while the canvas looks, at every step, for the iolet it
// would connect to; a release (or the next click) there connects it through
// the controller as one undo step. Also the presses on existing cords
// (selecting, removing a corner with Ctrl, dragging a segment) and the
// removal of a box from a chain of connections. Main thread only.
#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "boxes/boxseams.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/patcherview.h"
#include "kiv/styles.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/loosecord.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// The list of cords being drawn holds untyped pointers and this cast is unchecked, so whatever
// goes into newPatchlines must be a LooseCordComponent; abandonNewPatchlines also deletes through
// it.
LooseCordComponent *loose(void *p) { return static_cast<LooseCordComponent *>(p); }

// Null when the canvas has no patcher as well as when the patcher has no controller, so callers
// test the result before they change the model.
void *controller_of_canvas(PatcherComponent *c) {
    return c->getPatcher() ? jpatcher_get_controller(c->getPatcher()) : nullptr;
}

// Returns the cord's corners as a flat list x0, y0, x1, y1 and so on. Five values give two
// corners, since the loop stops before a last value without a partner. A failed read or a cord
// without corners gives an empty list.
std::vector<double> midpoints_of(void *cord) {
    std::vector<double> out;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(cord, gensym("midpoints"), &n, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i + 1 < n; i += 2) out.push_back(atom_getfloat(&av[i])), out.push_back(atom_getfloat(&av[i + 1]));
    // The attribute read hands over an array that belongs to the caller, so it is freed here once
    // its values are copied.
    if (av) sysmem_freeptr(av);
    return out;
}

// The cords of the patcher that end (incoming) or start (outgoing) at a box, in cord order.
std::vector<jpatchline *> cords_at(jpatcher *p, jbox *b, bool incoming) {
    // The result is a separate list of pointers, so extractBox can go on iterating over it while
    // it adds new cords to the patcher.
    std::vector<jpatchline *> out;
    if (!p || !b) return out;
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        if ((incoming ? jpatchline_get_box2(l) : jpatchline_get_box1(l)) == b) out.push_back(static_cast<jpatchline *>(l));
    return out;
}

// Finds a cord by its complete address: source, outlet, destination and inlet.
// completeNewPatchlines and extractBox call it after connecting, to get hold of the new cord or to
// learn that none was made.
jpatchline *cord_between(jpatcher *p, jbox *src, long outlet, jbox *dst, long inlet) {
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        if (jpatchline_get_box1(l) == src && jpatchline_get_outletnum(l) == outlet && jpatchline_get_box2(l) == dst &&
            jpatchline_get_inletnum(l) == inlet)
            return static_cast<jpatchline *>(l);
    return nullptr;
}

}  // namespace

// ---- cords being drawn ------------------------------------------------------------------------------

void *PatcherComponent::startNewPatchline(void *b, long iolet, bool fromOutlet) {
    auto *box = static_cast<jbox *>(b);
    if (!box || !overlayLayer) return nullptr;
    auto *cord = new LooseCordComponent(this, box, iolet, fromOutlet);
    // The loose end starts on the fixed end, so the cord has no length until moveNewPatchlines
    // brings it to the mouse.
    cord->loose = cord->fixedPoint();
    // With several cords, the differences between these indices decide which neighbouring iolet
    // each one aims at.
    cord->rerouteIndex = int(iolet);
    overlayLayer->addAndMakeVisible(cord);
    cord->place();
    // One flag serves the whole list: cords drawn together must start from the same kind of iolet,
    // because the later steps read the direction here and not from the cord.
    cordsFromOutlet = fromOutlet;
    newPatchlines.push_back(cord);
    tellListeners([this](PatcherComponentListener &l) { l.connectionStarted(this); });
    return cord;
}

// Measures the first cord alone. Without a cord it returns false and leaves left and right
// untouched.
bool PatcherComponent::newPatchlineExtent(double &left, double &right) const {
    if (newPatchlines.empty()) return false;
    const auto pts = loose(newPatchlines.front())->points();
    left = right = pts.front().x;
    for (auto p : pts) left = std::min(left, p.x), right = std::max(right, p.x);
    return true;
}

void PatcherComponent::abandonNewPatchlines(bool) {
    // Runs while the loose cords still exist; they are deleted right after.
    endReroute(2);
    const bool had = !newPatchlines.empty();
    for (void *p : newPatchlines) delete loose(p);
    newPatchlines.clear();
    segmentedCordDrag = false;
    // Set even when there was no cord to drop. completeNewPatchlines therefore puts it back to
    // false after calling this at the end of a successful connection.
    connectionCancelled = true;
    // Listeners hear of an end only if cords were being drawn, which pairs it with the
    // connectionStarted sent by startNewPatchline.
    if (had) {
        setHoverTarget(0, nullptr, 0);
        tellListeners([this](PatcherComponentListener &l) { l.connectionEnded(this); });
    }
}

void PatcherComponent::moveNewPatchlines(juce::Point<int> at) {
    const auto p = transform->canvasComponentToCanvas(at);
    for (void *n : newPatchlines) {
        // Each cord has its own horizontal offset from the mouse, while the height is shared. The
        // target search below uses the plain mouse position.
        loose(n)->loose = {p.x + rerouteLooseOffset(n), p.y};
        loose(n)->place();
    }
    findConnectionTarget(p.x, p.y);
}

// Chooses the iolet a release would connect to and stores it as the hover target, which
// completeNewPatchlines later uses without searching again. It collects candidate boxes, asks for
// the nearest iolet of the first cord, then checks that the remaining cords fit beside it.
void PatcherComponent::findConnectionTarget(double x, double y) {
    if (newPatchlines.empty()) return;
    LooseCordComponent *first = loose(newPatchlines.front());
    jbox *a = first->box;
    jgraphics_point pt{x, y};
    long code = 0, index = 0;
    void *hit = nullptr;
    jpatcher_hittest(patcher, view, &pt, &code, &hit, &index);
    // Over the cord's own box the hover kind is 1, which completeNewPatchlines does not accept, so
    // a release there drops the cord.
    if (hit == a) {
        setHoverTarget(1, findBoxComponent(a), 0);
        return;
    }
    // Candidates: boxes within 100 units of the mouse (1 while drawing segments).
    const double half = segmentedCordDrag ? 1 : 100;
    // With the mouse at (300, 200) the square covers x 200 to 400 and y 100 to 300; while drawing
    // segments it shrinks to 299 to 301 and 199 to 201.
    const rect square{x - half, y - half, 2 * half, 2 * half};
    const rect &ar = isPresentation() ? a->presentation_rect : a->patching_rect;
    // The dividing line is the side of the source box where the cord begins: the bottom for an
    // outlet, the top for an inlet.
    const double edge = cordsFromOutlet ? ar.y + ar.height : ar.y;
    const bool above = y < edge;
    std::vector<atom> candidates;
    const bool presentation = isPresentation();
    // A flicked mouse aims: only iolets in the wedge ahead of its path count.
    juce::Point<float> flickStart, flickEnd;
    const bool flicked = getFlick(flickStart, flickEnd);
    auto aimedAt = [&](jbox *b) {
        if (!flicked) return true;
        const juce::Point<double> s = flickStart.toDouble(), e = flickEnd.toDouble();
        const juce::Point<double> d = (e - s) / std::max(1e-9, e.getDistanceFrom(s));
        // The angle from straight up: cos = -d.y, sin = d.x.
        const double back = 30 * d.y * d.y + 50 * d.x * d.x;
        // The wedge starts behind the flick: 30 units for a vertical one, 50 for a horizontal one,
        // 40 at 45 degrees. This way iolets close beside the starting point still count.
        const juce::Point<double> apex = s - d * back;
        const juce::Point<double> axis = (e - apex) / std::max(1e-9, e.getDistanceFrom(apex));
        const juce::Point<double> normal(-axis.y, axis.x);
        const juce::Point<double> tip = apex + axis * 200.0;
        // The sides go 20 units forward for 200 units sideways, about 84 degrees from the axis. A
        // flick from (100, 100) to (150, 100) has its apex at (50, 100): the point (60, 180) is
        // inside, because 80 is less than 10 times 10, and (55, 180) is outside.
        const juce::Point<double> sides[2] = {apex + axis * 20.0 + normal * 200.0, apex + axis * 20.0 - normal * 200.0};
        auto cross = [](juce::Point<double> u, juce::Point<double> v) { return u.x * v.y - u.y * v.x; };
        auto ahead = [&](juce::Point<double> q) {
            for (const auto &side : sides) {
                const auto u = side - apex;
                // A point is ahead when it lies on the same side of both edges as the tip. The tip
                // gives the direction but no limit to the distance, and a point exactly on an edge
                // is rejected.
                const double want = cross(u, tip - apex), got = cross(u, q - apex);
                if (!(want > 0 ? got > 0 : got < 0)) return false;
            }
            return true;
        };
        const rect &q = presentation ? b->presentation_rect : b->patching_rect;
        // A box passes if at least one of its iolets can take the first cord and has its centre in
        // the wedge. Iolets that cannot connect are skipped, so they cannot keep a box in the
        // running.
        const long count = cordsFromOutlet ? jbox_getnuminlets(b) : jbox_getnumoutlets(b);
        for (long i = 0; i < count; i++) {
            const bool fits = cordsFromOutlet ? jbox_canconnect(b, a, first->iolet, i) : jbox_canconnect(a, b, i, first->iolet);
            if (!fits) continue;
            rect z{};
            // The iolet's rectangle is relative to the box, so the box position is added to get
            // canvas coordinates.
            jbox_get_ioletrect(b, i, &z, cordsFromOutlet ? 0 : 1);
            if (ahead({q.x + z.x + z.width / 2, q.y + z.y + z.height / 2})) return true;
        }
        return false;
    };
    for (void *o : kiv::list_items(patcher->boxes)) {
        auto *b = static_cast<jbox *>(o);
        const rect &q = presentation ? b->presentation_rect : b->patching_rect;
        // The comparisons are strict: a box that merely touches the edge of the square is out, as
        // is one without width or height.
        bool keep = b != a && q.width > 0 && q.height > 0 && square.x < q.x + q.width && q.x < square.x + square.width &&
                    square.y < q.y + q.height && q.y < square.y + square.height;
        if (keep && patcher->bglocked && b->background) keep = false;
        if (keep) keep = aimedAt(b);
        // A box that holds the fixed end of one of the dragged cords is no candidate, so a group
        // is not drawn back to its own sources.
        for (void *n : newPatchlines) {
            if (!keep) break;
            if (loose(n)->box == b) keep = false;
        }
        if (keep) {
            const rect &r = q;
            // The side of the source box the mouse is on decides which boxes count.
            const double side = cordsFromOutlet ? r.y : r.y + r.height;
            // Example for a cord from an outlet: the source's bottom is at 60 and the mouse at y
            // 90, so boxes whose top is at 60 or lower on the canvas stay and one with its top at
            // 40 is dropped.
            keep = above ? side < edge : side >= edge;
        }
        // The box directly under the mouse is a candidate even if the tests above turned it down:
        // pointing at it counts for more than side, background or wedge.
        if (keep || b == hit) {
            atom at;
            atom_setobj(&at, b);
            candidates.push_back(at);
        }
    }
    void *target = nullptr;
    long targetIndex = -1;
    if (!candidates.empty()) {
        if (cordsFromOutlet)
            jpatcher_findnearestiolet(patcher, view, x, y, a, first->iolet, 0, 1, long(candidates.size()),
                                      candidates.data(), &target, &targetIndex);
        else
            jpatcher_findnearestiolet(patcher, view, x, y, a, first->iolet, 1, 0, long(candidates.size()),
                                      candidates.data(), &target, &targetIndex);
    }
    if (target) {
        // Every cord must fit, each at its own offset from the dragged one.
        for (void *n : newPatchlines) {
            // With cords from outlets 0, 1 and 2 and the first one aimed at inlet 1, the others
            // need inlets 2 and 3. A cord with a smaller index than the first can come out below
            // 0, hence the range test.
            const long k = targetIndex + (loose(n)->rerouteIndex - first->rerouteIndex);
            const bool ok = k >= 0 && (cordsFromOutlet ? jbox_canconnect(static_cast<jbox *>(target), loose(n)->box,
                                                                         loose(n)->iolet, k)
                                                       : jbox_canconnect(loose(n)->box, static_cast<jbox *>(target),
                                                                         k, loose(n)->iolet));
            // It is all or nothing: one cord that does not fit drops the target for the whole
            // group.
            if (!ok) {
                target = nullptr;
                break;
            }
        }
    }
    // Kind 2 means an inlet was found for cords from outlets, kind 3 an outlet for cords from
    // inlets. Without a target the hit test's own code is stored with a null component, which
    // completeNewPatchlines treats as a miss.
    if (target) setHoverTarget(cordsFromOutlet ? 2 : 3, findBoxComponent(target), int(targetIndex));
    else setHoverTarget(int(code), nullptr, 0);
}

// Connects the cords to the target left by the last findConnectionTarget. The direction,
// hoverIndex and the index offsets must be unchanged since then, because the iolet numbers are
// worked out again from them.
void PatcherComponent::completeNewPatchlines(const juce::MouseEvent &) {
    auto *target = dynamic_cast<BoxComponent *>(hoverTarget);
    void *c = controller_of_canvas(this);
    if (!target || (hoverKind != 2 && hoverKind != 3) || !c || newPatchlines.empty()) {
        // The reroute is ended with its own code first, since abandonNewPatchlines ends it with
        // another one.
        endReroute(1);
        abandonNewPatchlines(true);
        return;
    }
    // Nothing is connected in this case, yet it does not count as a cancelled connection, so the
    // flag set by abandonNewPatchlines is cleared again.
    if (rerouteDroppedHome()) {
        abandonNewPatchlines(true);
        connectionCancelled = false;
        return;
    }
    const bool keepDrawing = juce::ModifierKeys::currentModifiers.isShiftDown() && newPatchlines.size() == 1;
    const int firstIndex = loose(newPatchlines.front())->rerouteIndex;
    const bool several = newPatchlines.size() > 1;
    // Several connections are grouped into one undo step; the matching end below is called under
    // the same condition.
    if (several) jpatchercontroller_begintransaction_key(c, gensym("connect"));
    // The controller holds this view during the connections and is reset to null after the loop,
    // so a new exit from the loop must reset it too.
    jpatchercontroller_setpatcherview(c, view);
    std::vector<jpatchline *> made;
    for (void *n : newPatchlines) {
        LooseCordComponent *lc = loose(n);
        const long k = hoverIndex + (lc->rerouteIndex - firstIndex);
        jbox *src = cordsFromOutlet ? lc->box : target->getBox();
        jbox *dst = cordsFromOutlet ? target->getBox() : lc->box;
        const long outlet = cordsFromOutlet ? lc->iolet : k, inlet = cordsFromOutlet ? k : lc->iolet;
        // Checked before connecting, because afterwards an older cord between the same iolets
        // would look like a new one and would get the drawn corners.
        const bool existed = cord_between(patcher, src, outlet, dst, inlet) != nullptr;
        jpatchercontroller_connectobjects(c, src, outlet, dst, inlet, gensym("connect"));
        jpatchline *l = existed ? nullptr : cord_between(patcher, src, outlet, dst, inlet);
        if (l && !lc->corners.empty()) {
            // The corners run from the fixed end; a cord runs from its outlet.
            std::vector<juce::Point<double>> corners = lc->corners;
            if (!cordsFromOutlet) std::reverse(corners.begin(), corners.end());
            std::vector<atom> mids;
            for (auto p : corners) {
                atom ax, ay;
                atom_setfloat(&ax, p.x);
                atom_setfloat(&ay, p.y);
                mids.push_back(ax), mids.push_back(ay);
            }
            atom ref;
            atom_setobj(&ref, l);
            jpatchercontroller_do_setattr(c, 1, &ref, gensym("midpoints"), -1, long(mids.size()), mids.data());
        }
        if (l) rerouteCordMade(n, l);
        if (l) made.push_back(l);
    }
    jpatchercontroller_setpatcherview(c, nullptr);
    if (several) jpatchercontroller_endtransaction(c);
    endReroute(0);
    if (keepDrawing) {
        // Shift keeps a new cord from the same outlet following the mouse.
        LooseCordComponent *lc = loose(newPatchlines.front());
        // The loose cord stays in the list for the next connection but loses its corners, which
        // belonged to the cord just made. Listeners get no connectionEnded here, as drawing goes
        // on.
        lc->corners.clear();
        setHoverTarget(0, nullptr, 0);
        return;
    }
    abandonNewPatchlines(false);
    connectionCancelled = false;
}

// ---- presses on cords -------------------------------------------------------------------------------

PatchlineComponent *PatcherComponent::findPatchlineAt(const juce::MouseEvent &e, int *segment) {
    // While a handle is dragged its cord is the answer wherever the mouse is, reported with
    // segment 0.
    if (PatchlineHandleComponent *h = getDraggedHandle(); h && h->getOwner()) {
        if (segment) *segment = 0;
        return h->getOwner();
    }
    if (!patchlineLayer || !patchlineLayer->isVisible()) return nullptr;
    auto test = [&](PatchlineComponent *pc) {
        if (!pc->isVisible()) return false;
        // Each component tests in its own coordinates, so the event is converted for every cord.
        const auto p = e.getEventRelativeTo(pc).getPosition();
        int seg = 0;
        if (!pc->hitTestPoint(p.x, p.y, &seg)) return false;
        if (segment) *segment = seg;
        return true;
    };
    // Selected cords are tried first, so where cords cross, the selected one takes the press.
    for (SelectableComponent *item : selectedPatchlines.items())
        if (auto *pc = dynamic_cast<PatchlineComponent *>(item); pc && test(pc)) return pc;
    for (auto &pc : allPatchlineComponents)
        if (test(pc.get())) return pc.get();
    return nullptr;
}

void PatcherComponent::pressPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment) {
    mouseMode = 5;
    mouseDownMods = e.mods.getRawFlags();
    pressedComponent = cord;
    pressedPatchline = cord;
    tellListeners([this](PatcherComponentListener &l) { l.patchlinePressed(this); });
    // Segment 1 removes corner 0, the one at its beginning. The selection stays as it is. Segment
    // 0 has no corner before it, so Ctrl there goes on as a normal press.
    if (e.mods.isCtrlDown() && segment > 0) {
        if (void *c = controller_of_canvas(this)) jpatchercontroller_removesegment(c, cord->getPatchline(), segment - 1);
        return;
    }
    if (e.mods.isShiftDown()) {
        if (!selectedPatchlines.isSelected(cord)) {
            selectedPatchlines.addToSelection(cord);
            cordAddedOnPress = true;
        }
        if (selectedPatchlines.getNumSelected() == 0 || !e.mods.isRightButtonDown()) return;
    } else {
        // A press on a cord that is already selected keeps the selection, so a group survives it;
        // otherwise boxes and cords are both deselected first.
        if (!selectedPatchlines.isSelected(cord)) {
            selectedPatchlines.deselectAll();
            selectedBoxes.deselectAll();
            doubleClickBox = nullptr;
            selectedPatchlines.addToSelection(cord);
        }
        if (!e.mods.isRightButtonDown()) {
            // Inner segments alone can be dragged. With 3 midpoints, 1 and 2 qualify, while 0 and
            // 3 are the end pieces.
            if (segment > 0 && segment < jpatchline_get_nummidpoints(cord->getPatchline())) {
                segmentDragCord = cord;
                segmentDragIndex = segment;
                segmentDragFirstMove = true;
                // The flag keeps a gesture from opening a second transaction, and it is set only
                // when a controller really began one.
                if (!gestureTransactionOpen) {
                    if (void *c = controller_of_canvas(this)) {
                        jpatchercontroller_begintransaction_key(c, gensym("movesegment"));
                        gestureTransactionOpen = true;
                    }
                }
            }
            return;
        }
    }
    // Reached by right-button presses alone; the branches above return for the others.
    rightClickToggle = !rightClickToggle;
}

void PatcherComponent::dragPatchlineSegment(juce::Point<int> at) {
    extentFrozen = true;
    if (!segmentDragCord) return;
    // Both positions are converted before subtracting, so the movement is in canvas units.
    const auto from = transform->canvasComponentToCanvas(juce::Point<int>(lastMouseX, lastMouseY));
    const auto to = transform->canvasComponentToCanvas(at);
    if (void *c = controller_of_canvas(this))
        jpatchercontroller_movesegment(c, segmentDragCord->getPatchline(), segmentDragFirstMove ? 1 : 0,
                                       segmentDragIndex, to.x - from.x, to.y - from.y);
    segmentDragFirstMove = false;
    // The next call measures from here. Without this step the earlier movement would be added
    // again on each drag event.
    lastMouseX = at.x, lastMouseY = at.y;
    pushMousePoint(to.toFloat());
}

void PatcherComponent::releasePressedPatchline() {
    pressedPatchline = nullptr;
    tellListeners([this](PatcherComponentListener &l) { l.patchlineReleased(this); });
}

// ---- removing a box from a chain ------------------------------------------------------------------

bool PatcherComponent::canExtractBox(BoxComponent *bc) {
    // True when the box can be taken out and its neighbours joined directly. extractBox does not
    // repeat these tests, so callers ask here first.
    jbox *b = bc ? bc->getBox() : nullptr;
    if (!b || jbox_getnuminlets(b) == 0 || jbox_getnumoutlets(b) == 0) return false;
    const auto in = cords_at(patcher, b, true), out = cords_at(patcher, b, false);
    if (in.empty() || out.empty()) return false;
    // Just the first inlet and first outlet may be in use; a cord on another one has no clear
    // counterpart on the far side.
    for (jpatchline *l : in)
        if (jpatchline_get_inletnum(l) > 0) return false;
    for (jpatchline *l : out)
        if (jpatchline_get_outletnum(l) > 0) return false;
    // Each source must be able to reach each destination: 2 incoming and 3 outgoing cords mean 6
    // pairs, and one refusal is enough to say no.
    for (jpatchline *i : in)
        for (jpatchline *o : out)
            if (!jbox_canconnect(static_cast<jbox *>(jpatchline_get_box2(o)), static_cast<jbox *>(jpatchline_get_box1(i)),
                                 long(jpatchline_get_outletnum(i)), long(jpatchline_get_inletnum(o))))
                return false;
    return true;
}

// Joins every incoming cord's source to every outgoing cord's destination, then removes the old
// cords. The order matters: colour and corners are read from the old cords while the new ones are
// made.
void PatcherComponent::extractBox(BoxComponent *bc) {
    void *c = controller_of_canvas(this);
    jbox *b = bc ? bc->getBox() : nullptr;
    if (!c || !b) return;
    const auto in = cords_at(patcher, b, true), out = cords_at(patcher, b, false);
    symbol *colour = gensym("patchlinecolor"), *midpoints = gensym("midpoints");
    for (jpatchline *i : in) {
        auto *src = static_cast<jbox *>(jpatchline_get_box1(i));
        const long outlet = long(jpatchline_get_outletnum(i));
        jrgba rgba{};
        jpatchline_get_color(i, &rgba);
        // Remembers whether the old cord's colour was set on the cord itself, so that the new cord
        // is given its colour with the same standing.
        const long inherited = box_seams().attr_islocal(i, colour) ? 0 : 1;
        const std::vector<double> inMids = midpoints_of(i);
        for (jpatchline *o : out) {
            auto *dst = static_cast<jbox *>(jpatchline_get_box2(o));
            const long inlet = long(jpatchline_get_inletnum(o));
            const std::vector<double> outMids = midpoints_of(o);
            jpatchercontroller_connectobjects(c, src, outlet, dst, inlet, gensym("connect"));
            jpatchline *made = cord_between(patcher, src, outlet, dst, inlet);
            // No cord was made for this pair, so there is nothing to colour or bend; the other
            // pairs go on.
            if (!made) continue;
            atom ref;
            atom_setobj(&ref, made);
            atom col[4];
            atom_setfloat(&col[0], rgba.red), atom_setfloat(&col[1], rgba.green);
            atom_setfloat(&col[2], rgba.blue), atom_setfloat(&col[3], rgba.alpha);
            jpatchercontroller_do_setattr(c, 1, &ref, colour, inherited, 4, col);
            if (!inMids.empty() || !outMids.empty()) {
                // The corners are joined in the direction of flow. Incoming (10, 20) and outgoing
                // (30, 40), (50, 60) give three corners, six values.
                std::vector<double> all = inMids;
                all.insert(all.end(), outMids.begin(), outMids.end());
                std::vector<atom> av(all.size());
                for (size_t k = 0; k < all.size(); k++) atom_setfloat(&av[k], all[k]);
                jpatchercontroller_do_setattr(c, 1, &ref, midpoints, outMids.empty() ? inherited : 0, long(av.size()),
                                              av.data());
            }
        }
    }
    std::vector<atom> old;
    for (jpatchline *l : in) {
        atom a;
        atom_setobj(&a, l);
        old.push_back(a);
    }
    for (jpatchline *l : out) {
        atom a;
        atom_setobj(&a, l);
        old.push_back(a);
    }
    // Done before the removal, so the selection does not keep components of cords that are about
    // to go.
    selectedPatchlines.deselectAll();
    if (!old.empty()) object_method_typed(c, gensym("removelines"), long(old.size()), old.data(), nullptr);
}

// ---- the window-size frame and new boxes -------------------------------------------------------------

void PatcherComponent::hitWindowRect(const juce::MouseEvent &e, bool &width, bool &height, bool &device) {
    width = height = device = false;
    // Both directions count as resizable unless the view's owner answers otherwise.
    long canWidth = 1, canHeight = 1;
    if (void *owner = view ? object_attr_getobj(view, gensym("owner")) : nullptr;
        owner && object_is_valid(owner) && zgetfn(owner, gensym("cansizeopenrect")))
        object_method(owner, gensym("cansizeopenrect"), &canWidth, &canHeight);
    // An owner that fixes the height marks a device: the frame then comes from the device
    // attributes, and height stays false below.
    device = canHeight == 0;
    const auto p = transform->canvasComponentToCanvas(canvasComponentPoint(e));
    double w = 0, h = 0;
    if (device) {
        w = object_attr_getfloat(patcher, gensym("devicewidth"));
        h = object_attr_getfloat(patcher, gensym("deviceheight"));
    } else {
        long n = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(patcher, gensym("openrect"), &n, &av) == KIV_ERR_NONE && n >= 4 && av)
            w = atom_getfloat(&av[2]), h = atom_getfloat(&av[3]);
        if (av) sysmem_freeptr(av);
    }
    // An edge is hit within 2 units, and only along the frame's length. For a frame of 400 by 300,
    // (401, 150) hits the width and (399, 301) hits both, the corner. A size below 1 sets no limit
    // on the other edge.
    width = canWidth && w > 0 && std::abs(p.x - w) <= 2 && (h < 1 || p.y < h + 2);
    height = canHeight && h != 0 && std::abs(p.y - h) <= 2 && (w < 1 || p.x < w + 2);
}

void PatcherComponent::snapToGrid(double &x, double &y) const {
    if (!view || !object_attr_getlong(view, gensym("gridsnap"))) return;
    double gx = 0, gy = 0;
    jpatcher_get_gridsize(patcher, &gx, &gy);
    auto snap = [](double v, double step) {
        if (!(step > 0)) return v;
        // Half a step is added away from zero because fmod keeps the sign. With step 15, 22
        // becomes 29.5 and then 15, 23 becomes 30, and -22 becomes -15. A step of 0 leaves the
        // value alone.
        v += v > 0 ? step / 2 : -step / 2;
        return v - std::fmod(v, step);
    };
    x = snap(x, gx), y = snap(y, gy);
}

void PatcherComponent::newObjectAtMouse(const juce::MouseEvent &e) {
    auto p = transform->canvasComponentToCanvas(canvasComponentPoint(e));
    double x = p.x, y = p.y;
    snapToGrid(x, y);
    // A point that is exactly (0, 0), also after snapping, is replaced by the centre of the
    // visible part.
    if (x == 0 && y == 0) patcherview_centerofvisiblerect(view, &x, &y);
    patcherview_newobjectat(view, x, y);
}

}  // namespace kiv::views

namespace kiv::views {

// Fixes a corner at the mouse for every cord being drawn. Corners are appended from the fixed end
// outwards, the order completeNewPatchlines reverses for cords begun at an inlet.
void PatcherComponent::insertCorner(juce::Point<int> at) {
    const auto p = transform->canvasComponentToCanvas(at);
    for (void *n : newPatchlines) {
        LooseCordComponent *lc = loose(n);
        lc->corners.push_back(p);
        lc->place();
    }
}

}  // namespace kiv::views
