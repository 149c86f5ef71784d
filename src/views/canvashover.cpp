// Hover feedback of a canvas: the two listeners that show the hover target: the cord-hover listener highlights the cord
// under the mouse and shows a resize cursor over its inner segments; the box
// I/O listener marks the hovered box (full-size iolets) and its highlighted
// inlet or outlet. Main thread only.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::views {

namespace {

bool ctrl_held() { return juce::ModifierKeys::currentModifiers.isCtrlDown(); }

}  // namespace

// ---- inlet and outlet highlight -------------------------------------------------------------------

void BoxIOComponentListener::boxEntered(PatcherComponent *c) {
    auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget);
    if (!bc || ctrl_held()) return;
    bc->mouseOver = true;
    bc->repaint();
    hovered = bc;
    pointer = bc;
}

void BoxIOComponentListener::boxLeft(PatcherComponent *) {
    if (auto *bc = dynamic_cast<BoxComponent *>(hovered.getComponent())) {
        bc->mouseOver = false;
        bc->repaint();
    }
    hovered = nullptr;
    pointer = nullptr;
}

void BoxIOComponentListener::inletEntered(PatcherComponent *c) {
    auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget);
    if (!bc || ctrl_held()) return;
    bc->highlightedInlet = c->hoverIndex;
    bc->repaint();
}

void BoxIOComponentListener::inletLeft(PatcherComponent *c) {
    if (auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget)) {
        bc->highlightedInlet = -1;
        bc->repaint();
    }
}

void BoxIOComponentListener::outletEntered(PatcherComponent *c) {
    auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget);
    if (!bc || ctrl_held()) return;
    bc->highlightedOutlet = c->hoverIndex;
    bc->repaint();
}

void BoxIOComponentListener::outletLeft(PatcherComponent *c) {
    if (auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget)) {
        bc->highlightedOutlet = -1;
        bc->repaint();
    }
}

// ---- cord hover -------------------------------------------------------------------------------------

PatchlineComponent *PatchlinePatcherComponentListener::heldCord() const {
    return dynamic_cast<PatchlineComponent *>(held.getComponent());
}

void PatchlinePatcherComponentListener::clear() {
    PatchlineComponent *pc = heldCord();
    if (!pc) {
        held = nullptr;
        return;
    }
    pc->setHighlighted(false);
    held = nullptr;
    if (canvas && canvas->getContent()) canvas->getContent()->setMouseCursor(juce::MouseCursor::ParentCursor);
}

void PatchlinePatcherComponentListener::componentRemoved(PatcherComponent *c) {
    // The removed component is the hover target the canvas is dropping.
    if (held && c && c->hoverTarget == held.getComponent()) clear();
}

void PatchlinePatcherComponentListener::patchlineEntered(PatcherComponent *c) {
    clear();
    auto *pc = dynamic_cast<PatchlineComponent *>(c->hoverTarget);
    if (!pc) return;
    held = pc;
    pc->setHighlighted(true);
    jpatchline *cord = pc->getPatchline();
    const long n = cord && cord->points ? long(cord->points->count) : 0;
    const long s = c->hoverIndex;
    if (s <= 0 || s >= n || !c->getContent()) return;
    // An inner segment: resize along the axis it can move.
    const double *xy = jpatchline_points_xy(cord->points);
    const double x0 = xy[2 * (s - 1)], y0 = xy[2 * (s - 1) + 1], x1 = xy[2 * s], y1 = xy[2 * s + 1];
    auto cursor = x0 == x1   ? juce::MouseCursor::LeftRightResizeCursor
                  : y0 == y1 ? juce::MouseCursor::UpDownResizeCursor
                             : juce::MouseCursor::UpDownLeftRightResizeCursor;
    c->getContent()->setMouseCursor(cursor);
}

}  // namespace kiv::views
