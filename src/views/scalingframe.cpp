// The scaling frame: a frame with eight handles around a set of boxes.
// Dragging a handle maps every box (and every cord midpoint among them) from
// the frame at the press onto the dragged frame; dragging the body moves the
// boxes. A drag is one controller transaction named "Scale", so one undo puts
// back boxes, fonts and midpoints.
#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "shell/bubbles.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// Resizes boxes on the canvas in two ways: with one scaling frame around a set of boxes, and with
// small grow boxes at the edges of a selected box. For the scaling frame, a press stores the frame
// and the box rectangles, the first real drag opens the transaction, and later drags compute from
// the stored values, so rounding does not build up. The release, or the component's destruction in
// mid-drag, closes the transaction. For grow boxes, updateGrowBoxes chooses which ones a box gets,
// and a single GrowBoxLayer finds, draws and repaints them. beginSelectionChange and
// endSelectionChange bracket a larger change of selection, so that its repaints are gathered into
// one area.
symbol *rect_attr(const PatcherComponent *canvas) {
    return gensym(canvas->isPresentation() ? "presentation_rect" : "patching_rect");
}

rect box_rect(const PatcherComponent *canvas, jbox *b) {
    return canvas->isPresentation() ? b->presentation_rect : b->patching_rect;
}

std::vector<atom> atoms_of(const std::vector<jbox *> &boxes) {
    std::vector<atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&out[i], boxes[i]);
    return out;
}

// Maps a coordinate from the span [from0, from0 + fromSize] onto [to0, to1].
double map_linear(double v, double from0, double fromSize, double to0, double to1) {
    // A span without extent, such as a frame around a box of no width, would divide by zero; its
    // points all go to the start of the target.
    if (fromSize == 0) return to0;
    // For example, 150 in the span from 100 with size 200, mapped onto 100 to 500, gives 50 * 400
    // / 200 + 100 = 200.
    return (v - from0) * (to1 - to0) / fromSize + to0;
}

}  // namespace

// A list passed in wins over the selection. Without a list the selected boxes are taken, unless
// the view has "ismappingenabled" set; then the frame starts without boxes. With addNow false the
// component is neither added to the box layer nor placed here.
BoxScalingComponent::BoxScalingComponent(PatcherComponent *c, int m, long count, atom *list, bool addNow)
    : ZoomableComponent(c->getTransform()), mode(m), canvas(c) {
    setWantsKeyboardFocus(false);
    if (count > 0 && list) {
        setBoxes(count, list);
    } else if (!(c->getView() && object_attr_getlong(c->getView(), gensym("ismappingenabled")))) {
        std::vector<atom> selected;
        for (SelectableComponent *item : c->getSelectedBoxSet().items()) {
            atom a;
            atom_setobj(&a, item->getModelObject());
            selected.push_back(a);
        }
        setBoxes(long(selected.size()), selected.data());
    }
    if (addNow) {
        c->getBoxLayer()->addAndMakeVisible(this);
        applyBounds();
    }
}

BoxScalingComponent::~BoxScalingComponent() {
    // Destroyed in the middle of a drag, the component still has to close the controller's
    // transaction and tell the listeners that the move ended.
    if (scaling) finishDrag();
    if (auto *b = dynamic_cast<shell::MyBubbleComponent *>(bubble.getComponent())) b->fadeOutAndDelete();
}

// Takes over the valid boxes of the list and looks up the cords that run between them. It must not
// be called between a press and its release: starts and midpoints are indexed in step with boxes
// and cords, and are filled only for the lists known then.
void BoxScalingComponent::setBoxes(long count, atom *list) {
    boxes.clear();
    cords.clear();
    for (long i = 0; i < count; i++)
        if (auto *b = static_cast<jbox *>(atom_getobj(&list[i])); b && object_is_valid(b)) boxes.push_back(b);
    std::vector<atom> a = atoms_of(boxes);
    long n = 0;
    atom *lines = nullptr;
    if (!a.empty() &&
        jpatcher_getlinesbetween(canvas->getPatcher(), long(a.size()), a.data(), &n, &lines) == KIV_ERR_NONE) {
        for (long i = 0; i < n; i++)
            if (auto *l = static_cast<jpatchline *>(atom_getobj(&lines[i]))) cords.push_back(l);
    }
    // The array of cords is ours to free; the cords themselves are not.
    if (lines) sysmem_freeptr(lines);
    computeFrame();
}

// Reads the bounding rectangle of the boxes that are still valid into frame. If none is left or
// the query fails, frame keeps its last value.
void BoxScalingComponent::computeFrame() const {
    std::vector<atom> a;
    for (jbox *b : boxes)
        if (object_is_valid(b)) {
            atom x;
            atom_setobj(&x, b);
            a.push_back(x);
        }
    rect r{};
    if (!a.empty() && jpatcher_getboundingrect(canvas->getPatcher(), canvas->getView(), long(a.size()), a.data(), &r) == 0)
        frame[0] = r.x, frame[1] = r.y, frame[2] = r.width, frame[3] = r.height;
}

void BoxScalingComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    // Measured anew on each call, so that the component's bounds follow boxes that were moved by
    // other means. The margin leaves room on each side for the handles, which stick out of the
    // frame.
    computeFrame();
    x = frame[0] - margin, y = frame[1] - margin;
    width = frame[2] + 2 * margin, height = frame[3] + 2 * margin;
}

// The handle's square in canvas units, measured from the frame's top-left corner and centred on
// the frame line. Handles count clockwise from the top left: 0 top left, 1 top, 2 top right, 3
// right, 4 bottom right, 5 bottom, 6 bottom left, 7 left. With a handle size of 8, handle 4 of a
// 100 by 50 frame starts at 96, 46.
juce::Rectangle<double> BoxScalingComponent::handleRect(int h) const {
    const double a = handleSize, w = frame[2], ht = frame[3];
    double x = 0, y = 0;
    switch (h) {
        case 0: x = -a / 2, y = -a / 2; break;
        case 1: x = w / 2 - a / 2, y = -a / 2; break;
        case 2: x = w - a / 2, y = -a / 2; break;
        case 3: x = w - a / 2, y = std::round(ht / 2) - a / 2; break;
        case 4: x = w - a / 2, y = ht - a / 2; break;
        case 5: x = std::round(w / 2) - a / 2, y = ht - a / 2; break;
        case 6: x = -a / 2, y = ht - a / 2; break;
        case 7: x = -a / 2, y = ht / 2 - a / 2; break;
        default: return {};
    }
    return {x, y, a, a};
}

// Answers 0 to 7 for a handle, 8 for the body and 9 for nothing; active holds the same codes
// during a press.
int BoxScalingComponent::handleAt(juce::Point<float> local) const {
    const double zoom = transform->scale > 0 ? transform->scale : 1.0;
    // From component pixels to the coordinates of handleRect. At zoom 2 with a margin of 6, pixel
    // 20 becomes 20 / 2 - 6 = 4.
    const juce::Point<double> q(local.x / zoom - margin, local.y / zoom - margin);
    // Handles come before the body, which they overlap. On a tiny frame where handles overlap each
    // other, the lowest number wins.
    if (showHandles)
        for (int h = 0; h < 8; h++)
            if (handleRect(h).contains(q)) return h;
    if (bodyHit && getLocalBounds().toFloat().contains(local)) return 8;
    return 9;
}

// Where this answers false, the mouse goes to the boxes underneath.
bool BoxScalingComponent::hitTest(int x, int y) { return handleAt({float(x), float(y)}) != 9; }

void BoxScalingComponent::mouseMove(const juce::MouseEvent &e) {
    using MC = juce::MouseCursor;
    switch (handleAt(e.position)) {
        case 0: case 4: setMouseCursor(MC::TopLeftCornerResizeCursor); break;
        case 2: case 6: setMouseCursor(MC::TopRightCornerResizeCursor); break;
        case 1: case 5: setMouseCursor(MC::UpDownResizeCursor); break;
        case 3: case 7: setMouseCursor(MC::LeftRightResizeCursor); break;
        case 8: setMouseCursor(MC::DraggingHandCursor); break;
        default: setMouseCursor(MC::NormalCursor); break;
    }
}

void BoxScalingComponent::mouseDown(const juce::MouseEvent &e) {
    active = handleAt(e.position);
    computeFrame();
    // The frame at the press is the source span of every mapping in this drag, while frame itself
    // goes on changing.
    std::copy(std::begin(frame), std::end(frame), std::begin(startFrame));
    pressAt = transform->componentPointToCanvas(this, e.position);
    // Taken in the canvas component, because this component moves along with the boxes and its own
    // coordinates shift under the mouse.
    pressPixel = e.getEventRelativeTo(canvas->getCanvasComponent()).position;
    // Fresh entries also forget the font sizes recorded in an earlier drag.
    starts.assign(boxes.size(), Start{});
    for (size_t i = 0; i < boxes.size(); i++) starts[i].r = box_rect(canvas, boxes[i]);
}

void BoxScalingComponent::mouseDrag(const juce::MouseEvent &e) {
    // A press without a drag opens no transaction and so leaves nothing to undo.
    if (active == 9 || !e.mouseWasDraggedSinceMouseDown()) return;
    void *c = jpatcher_get_controller(canvas->getPatcher());
    if (!c) return;
    // Once per press: the transaction has to be open before scaleTo makes its first change, or
    // that change would lie outside the undo step.
    if (!scaling) {
        jpatchercontroller_begintransaction(c, "Scale");
        jpatchercontroller_setpatcherview(c, canvas->getView());
        scaling = true;
        canvas->tellListeners([this](PatcherComponentListener &l) { l.moveStarted(canvas, true); });
        // The cords' midpoints as they were at the press.
        midpoints.assign(cords.size(), {});
        for (size_t i = 0; i < cords.size(); i++) {
            long n = 0;
            atom *av = nullptr;
            object_attr_getvalueof(cords[i], gensym("midpoints"), &n, &av);
            // The values form one flat list of x and y in turn, kept per cord in the order of
            // cords.
            for (long k = 0; k < n; k++) midpoints[i].push_back(atom_getfloat(&av[k]));
            if (av) sysmem_freeptr(av);
        }
    }
    scaleTo(e);
    canvas->tellListeners([this](PatcherComponentListener &l) { l.moveDragged(canvas); });
    // The boxes have moved, so the component must be placed around them again.
    applyBounds();
    repaint();
}

void BoxScalingComponent::scaleTo(const juce::MouseEvent &e) {
    void *c = jpatcher_get_controller(canvas->getPatcher());
    symbol *attr = rect_attr(canvas);
    const double x0 = startFrame[0], y0 = startFrame[1], w0 = startFrame[2], h0 = startFrame[3];
    if (active == 8) {
        // The body: the boxes follow the mouse, in whole pixels.
        const auto now = e.getEventRelativeTo(canvas->getCanvasComponent()).position;
        const double zoom = transform->scale > 0 ? transform->scale : 1.0;
        // Rounded in screen pixels and only then divided by the zoom: at zoom 2, a move of 7.4
        // pixels counts as 7 and shifts the boxes by 3.5 units.
        const double dx = std::round(now.x - pressPixel.x) / zoom, dy = std::round(now.y - pressPixel.y) / zoom;
        for (size_t i = 0; i < boxes.size(); i++) {
            if (!object_is_valid(boxes[i])) continue;
            rect r = box_rect(canvas, boxes[i]);
            // Set from the position at the press plus the whole distance, not added to the current
            // position, so repeated events do not add up.
            r.x = starts[i].r.x + dx, r.y = starts[i].r.y + dy;
            jpatchercontroller_do_setboxrect(c, boxes[i], 1, attr, &r);
        }
        // Measured again so that the readout tells how far the frame really went.
        computeFrame();
        const juce::String delta = kiv::utf8_string("\xce\x94");
        readout = "move: " + delta + juce::String::formatted("x=%.0f ", frame[0] - x0) + delta +
                  juce::String::formatted("y=%.0f", frame[1] - y0);
        updateReadout(false);
        return;
    }
    const auto at = transform->componentPointToCanvas(this, e.position);
    const double dx = at.x - pressAt.x, dy = at.y - pressAt.y;
    // The dragged frame as left, top, right and bottom edges. A handle moves only the edges it
    // lies on: handle 4 dragged by 50, 20 on a 100 by 50 frame at the origin gives r1 = 150 and b1
    // = 70, while left and top stay.
    double x1 = x0, y1 = y0, r1 = x0 + w0, b1 = y0 + h0;
    if (active == 0 || active == 6 || active == 7) x1 += dx;
    if (active == 2 || active == 3 || active == 4) r1 += dx;
    if (active == 0 || active == 1 || active == 2) y1 += dy;
    if (active == 4 || active == 5 || active == 6) b1 += dy;
    // Both sizes must be above zero because the proportions below divide by them.
    if (e.mods.isShiftDown() && w0 > 0 && h0 > 0) {
        // The start frame's proportions: the free dimension follows the dragged one.
        const double ratio = w0 / h0, cx = x0 + w0 / 2, cy = y0 + h0 / 2;
        // The top and bottom handles set the height and the width follows; the left and right
        // handles set the width. For corners the position of the mouse decides.
        bool widthFollows = active == 1 || active == 5;
        if (active == 0 || active == 2 || active == 4 || active == 6) {
            // Which side of the start frame's diagonal the mouse lies on.
            const double fx = (at.x - x0) / w0, fy = (at.y - y0) / h0;
            const bool mainDiagonal = active == 0 || active == 4;
            widthFollows = mainDiagonal ? fy > fx : fy > 1 - fx;
            if (active == 0 || active == 6) widthFollows = !widthFollows;
        }
        if (widthFollows) {
            // A top or bottom handle widens the frame about its centre, a corner keeps the
            // opposite edge. Pulling handle 1 up by 50 on a 200 by 100 frame at the origin makes
            // the height 150 and the width 300, from -50 to 250.
            const double w = (b1 - y1) * ratio;
            if (active == 1 || active == 5) x1 = cx - w / 2, r1 = cx + w / 2;
            else if (active == 0 || active == 6) x1 = r1 - w;
            else r1 = x1 + w;
        } else {
            // The same the other way round: side handles grow the height about the centre, the top
            // corners keep the bottom edge and the bottom corners the top edge.
            const double h = (r1 - x1) / ratio;
            if (active == 3 || active == 7) y1 = cy - h / 2, b1 = cy + h / 2;
            else if (active == 0 || active == 2) y1 = b1 - h;
            else b1 = y1 + h;
        }
    }
    const bool ctrl = e.mods.isCtrlDown();
    // In mode 0 the boxes change size unless Ctrl is held; in other modes only their spacing
    // changes unless Ctrl is held. This is read on each event, so it can switch in the middle of a
    // drag.
    const bool sizes = mode == 0 ? !ctrl : ctrl;
    for (size_t i = 0; i < boxes.size(); i++) {
        jbox *b = boxes[i];
        if (!object_is_valid(b)) continue;
        Start &s = starts[i];
        rect r = box_rect(canvas, b);
        r.x = map_linear(s.r.x, x0, w0, x1, r1);
        r.y = map_linear(s.r.y, y0, h0, y1, b1);
        const bool nogrow = jbox_get_nogrow(b) != 0;
        if (sizes && !nogrow) {
            // The right edge is mapped like the left one and the width is their difference. In a
            // frame stretched from 100 to 200 at the origin, a box at 50 with width 40 gets edges
            // 100 and 180, so a width of 80.
            r.width = map_linear(s.r.x + s.r.width, x0, w0, x1, r1) - r.x;
            // A growboth box takes its height from the vertical mapping, a growy box becomes as
            // high as it is wide, and other boxes keep their proportions: 60 by 20 widened to 90
            // becomes 30 high.
            if (jbox_get_growboth(b)) r.height = map_linear(s.r.y + s.r.height, y0, h0, y1, b1) - r.y;
            else if (jbox_get_growy(b)) r.height = r.width;
            else r.height = s.r.width > 0 ? r.width * s.r.height / s.r.width : s.r.height;
            if (!jbox_get_growy(b) && !jbox_get_growboth(b) && s.r.width > 0) {
                // A negative size marks a font not yet touched in this drag. Its old value is
                // recorded for undo before the first change, and only once, since later events
                // would record a size that is already scaled.
                if (s.fontsize < 0) {
                    atom a;
                    atom_setobj(&a, b);
                    jpatchercontroller_recordattr(c, 0, 1, &a, gensym("fontsize"));
                    s.fontsize = jbox_get_fontsize(b);
                }
                // Computed from the size at the press: font 12 on a box going from 60 to 90 wide
                // becomes 18. A box that reports no size above zero keeps its font.
                if (s.fontsize > 0) jbox_set_fontsize(b, s.fontsize * r.width / s.r.width);
            }
        } else {
            // Boxes that must not grow, or a drag that changes only the spacing, get the size from
            // the press. This also takes back a size or font changed earlier in the same drag,
            // before Ctrl was pressed or released.
            r.width = s.r.width, r.height = s.r.height;
            if (s.fontsize > 0) jbox_set_fontsize(b, s.fontsize);
        }
        jpatchercontroller_do_setboxrect(c, b, 1, attr, &r);
    }
    // Midpoints of the cords among the boxes keep their place in the frame.
    for (size_t i = 0; i < cords.size() && i < midpoints.size(); i++) {
        const std::vector<double> &m = midpoints[i];
        // Straight cords have no midpoints to map, and a cord may have gone since the press.
        if (m.empty() || !object_is_valid(cords[i])) continue;
        std::vector<atom> av(m.size());
        for (size_t k = 0; k + 1 < m.size(); k += 2) {
            atom_setfloat(&av[k], map_linear(m[k], x0, w0, x1, r1));
            atom_setfloat(&av[k + 1], map_linear(m[k + 1], y0, h0, y1, b1));
        }
        atom target;
        atom_setobj(&target, cords[i]);
        jpatchercontroller_do_setattr(c, 1, &target, gensym("midpoints"), -1, long(av.size()), av.data());
    }
    computeFrame();
    // The readout measures the dragged frame, not the boxes' new extent.
    const double pw = w0 > 0 ? 100.0 * (r1 - x1) / w0 : 100.0, ph = h0 > 0 ? 100.0 * (b1 - y1) / h0 : 100.0;
    readout = juce::String(sizes ? "scale" : "scale spacing") + ": " +
              juce::String::formatted("%s=%.1f%% %s=%.1f%%", "width", pw, "height", ph);
    updateReadout(sizes);
}

void BoxScalingComponent::updateReadout(bool) {
    // Only the bubble shows the readout here: the Clue window does not exist yet.
    if (!app_options().layoutbubbles || !isShowing()) return;
    auto *b = dynamic_cast<shell::MyBubbleMessageComponent *>(bubble.getComponent());
    // The bubble is made on the first readout of a drag and reused for the following ones; mouseUp
    // tells it to fade and delete itself.
    if (!b) {
        b = new shell::MyBubbleMessageComponent();
        bubble = b;
    }
    // The frame's corners go from canvas to component pixels and then to the screen, with 10
    // pixels around them so that the bubble keeps off the frame.
    const auto tl = transform->canvasToComponentPoint(this, frame[0], frame[1]);
    const auto br = transform->canvasToComponentPoint(this, frame[0] + frame[2], frame[1] + frame[3]);
    const auto screen = localAreaToGlobal(juce::Rectangle<int>(tl, br)).expanded(10);
    b->showNear(readout, screen);
}

void BoxScalingComponent::finishDrag() {
    void *c = jpatcher_get_controller(canvas->getPatcher());
    // Cleared first, so that the destructor does not end the same drag again.
    scaling = false;
    if (c) {
        // The fonts' final sizes for redo.
        for (size_t i = 0; i < boxes.size() && i < starts.size(); i++)
            if (starts[i].fontsize >= 0 && object_is_valid(boxes[i])) {
                atom a;
                atom_setobj(&a, boxes[i]);
                jpatchercontroller_recordattr(c, 1, 1, &a, gensym("fontsize"));
            }
        // Comes after the font records, which have to lie inside the transaction to belong to the
        // same undo step.
        jpatchercontroller_endtransaction(c);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    // Sent even when the controller is gone, so that listeners told of the start of a move also
    // hear of its end.
    canvas->tellListeners([this](PatcherComponentListener &l) { l.moveEnded(canvas); });
}

void BoxScalingComponent::mouseUp(const juce::MouseEvent &) {
    // A plain click has nothing to finish and only resets the state of the press.
    if (scaling) finishDrag();
    active = 9;
    readout.clear();
    if (auto *b = dynamic_cast<shell::MyBubbleComponent *>(bubble.getComponent())) b->fadeOutAndDelete();
    bubble = nullptr;
    midpoints.clear();
    repaint();
}

juce::Colour BoxScalingComponent::contrasting(juce::Colour c, float k) {
    const double r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    // The three weights add up to 1, so white gives 1 and black 0. Pure blue gives about 0.26 and
    // gets white, a light grey gets black.
    const double brightness = std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
    return (brightness >= 0.5 ? juce::Colours::black : juce::Colours::white).withAlpha(k);
}

juce::Colour BoxScalingComponent::frameColour() const {
    // A fixed colour wins; otherwise the colour is chosen to stand out from the patcher's editing
    // background, whose own opacity is ignored.
    if (fixedColourOn) return fixedColour;
    jpatcher *p = canvas->getPatcher();
    const jrgba &bg = p->editing_bgcolor;
    const auto base = juce::Colour::fromFloatRGBA(float(bg.red), float(bg.green), float(bg.blue), 1.0f);
    return contrasting(base, 0.75f).withAlpha(juce::uint8(191));
}

void BoxScalingComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    const float zoom = float(transform->scale);
    g.setColour(frameColour());
    const float m = float(margin) * zoom;
    if (showHandles)
        for (int h = 0; h < 8; h++) {
            // While a handle is dragged only that handle is drawn, and the outline below is left
            // out too. Dragging the body keeps both.
            if (scaling && active != 8 && h != active) continue;
            const auto r = handleRect(h);
            g.drawRect(juce::Rectangle<float>(float(r.getX()) * zoom + m, float(r.getY()) * zoom + m,
                                              float(r.getWidth()) * zoom, float(r.getHeight()) * zoom));
        }
    if (!(scaling && active < 8))
        g.drawRect(juce::Rectangle<float>(m, m, float(frame[2]) * zoom, float(frame[3]) * zoom));
}

// ---- grow boxes ---------------------------------------------------------------------------------

juce::MouseCursor::StandardCursorType BoxSizingComponent::cursorFor(int kind) {
    using MC = juce::MouseCursor;
    // Only the low three bits count, so kinds run from 0 to 7 in the order of the scaling frame's
    // handles.
    switch (kind & 7) {
        case 0: case 4: return MC::BottomRightCornerResizeCursor;
        case 2: case 6: return MC::BottomLeftCornerResizeCursor;
        case 3: case 7: return MC::LeftRightResizeCursor;
        default: return MC::UpDownResizeCursor;
    }
}

// The square is centred on the middle of the box's frame line, which has width d. For a box 100
// wide at x = 0 with d = 2 and a side of 8, the right column is 99 and the square starts at 95.
void BoxSizingComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoxRect(bx, by, bw, bh);
    jboxdrawparams params{};
    jbox_getdrawparams(box->getBox(), &params);
    const CanvasTransform *t = box->getTransform();
    // The side is asked for the current zoom, with 1 standing in when there is no usable scale.
    const double s = sideAt(t && t->scale > 0 ? t->scale : 1.0), d = params.frame_width;
    const int p = position & 7;
    const double column = (p == 0 || p == 6 || p == 7) ? d / 2 : (p == 1 || p == 5) ? bw / 2 : bw - d / 2;
    const double row = (p == 0 || p == 1 || p == 2) ? d / 2 : (p == 3 || p == 7) ? bh / 2 : bh - d / 2;
    x = bx + column - s / 2, y = by + row - s / 2, width = s, height = s;
}

void PatcherComponent::updateGrowBoxes(BoxComponent *box) {
    // Old grow boxes go first in every case, so calling this for a box that is no longer selected
    // just clears them. While a scaling frame exists, none are made.
    removeSizingComponents(box);
    if (!box || !views::isSelected(box) || scalingFrame) return;
    jbox *b = box->getBox();
    const bool batched = selectionChange.depth > 0;
    // A box found in a group gets grow boxes only if it is lastGroupMember. Within a batch the
    // lookup is skipped when beginSelectionChange found no groups at all.
    if ((!batched || selectionChange.groups) && jboxgroup_findforbox(b, nullptr, nullptr) == 0 &&
        lastGroupMember != b)
        return;
    // The box record holds its resize flags (read-only attributes of the box).
    const bool growy = b->growy != 0, growboth = b->growboth != 0;
    // In presentation, a box with neither flag gets the left and right sides, a growy box the four
    // corners, and a box with only growboth all eight. In a batch the mode read at its start is
    // used.
    if (batched ? selectionChange.presentation : isPresentation()) {
        if (!growy) addSizingComponent(box, 3, 3), addSizingComponent(box, 7, 7);
        if (growboth) addSizingComponent(box, 1, 1), addSizingComponent(box, 5, 5);
        if (growy || growboth)
            for (int corner : {0, 2, 4, 6}) addSizingComponent(box, corner, corner);
    } else {
        // Corners: diagonal for boxes that grow in height, else sideways only.
        const bool diagonal = growy || growboth;
        // The second number is the place on the box, the third the way it resizes. A box that
        // cannot grow in height thus has a grow box at its top-left corner that acts as the left
        // side.
        addSizingComponent(box, 0, diagonal ? 0 : 7);
        addSizingComponent(box, 2, diagonal ? 2 : 3);
        addSizingComponent(box, 4, diagonal ? 4 : 3);
        addSizingComponent(box, 6, diagonal ? 6 : 7);
    }
    if (growBoxLayer) {
        // Over the cord handles, as a grow box made now would be.
        if (handleLayer && handleLayer->getChildren().getLast() != growBoxLayer.get()) growBoxLayer->toFront(false);
        growBoxesChanged(box);
    }
}

void PatcherComponent::growBoxesChanged(BoxComponent *box) {
    if (!growBoxLayer || !box) return;
    // Outside a batch the layer repaints at once; inside one, the box's rectangle is only added to
    // the area that endSelectionChange repaints.
    if (selectionChange.depth == 0) {
        growBoxLayer->repaintAround(box);
        return;
    }
    const jbox *b = box->getBox();
    const rect &r = selectionChange.presentation && b->presentation ? b->presentation_rect : b->patching_rect;
    double *area = selectionChange.area;
    // The area holds left, top, right and bottom. The first box sets it and later ones widen it:
    // 10, 10 sized 20 by 20 joined with 50, 0 sized 30 by 10 gives 10, 0, 80, 30.
    if (!selectionChange.dirty) {
        area[0] = r.x, area[1] = r.y, area[2] = r.x + r.width, area[3] = r.y + r.height;
        selectionChange.dirty = true;
    } else {
        area[0] = std::min(area[0], r.x), area[1] = std::min(area[1], r.y);
        area[2] = std::max(area[2], r.x + r.width), area[3] = std::max(area[3], r.y + r.height);
    }
}

void PatcherComponent::beginSelectionChange() {
    // Calls may nest. Only the outermost one reads the mode and the groups, so neither should
    // change before the matching end.
    if (selectionChange.depth++ > 0) return;
    selectionChange.presentation = isPresentation();
    void *list = nullptr;
    selectionChange.groups = patcher && object_obex_lookup(patcher, gensym("##jboxgrouplist##"), &list) == KIV_ERR_NONE &&
                             list && linklist_getsize(static_cast<linklist *>(list)) > 0;
    selectionChange.dirty = false;
}

void PatcherComponent::endSelectionChange() {
    // An end without a begin is ignored, and an inner end leaves the repaint to the outermost one.
    if (selectionChange.depth == 0 || --selectionChange.depth > 0) return;
    if (selectionChange.dirty && growBoxLayer) {
        const double *a = selectionChange.area;
        // The stored right and bottom edges are turned into a width and height here.
        growBoxLayer->repaintAround(a[0], a[1], a[2] - a[0], a[3] - a[1]);
    }
    selectionChange.dirty = false;
}

GrowBoxLayer::GrowBoxLayer(PatcherComponent *c) : canvas(c) {
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

// The grow box's pixel rectangle in the layer's own coordinates. Painting and hit testing both use
// it, so what is drawn is what can be clicked.
juce::Rectangle<int> GrowBoxLayer::boundsOf(const BoxSizingComponent &grow) const {
    double x = 0, y = 0, w = 0, h = 0;
    grow.getCanvasRect(x, y, w, h);
    const CanvasTransform *t = canvas->getTransform();
    juce::Point<int> a = t->canvasToCanvasComponent(x, y), b = t->canvasToCanvasComponent(x + w, y + h);
    if (auto *from = t->canvasComponent; from && getParentComponent()) {
        a = getLocalPoint(from, a);
        b = getLocalPoint(from, b);
    }
    // The size is the difference of the two converted corners, so it includes the rounding of
    // both.
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

const BoxSizingComponent *GrowBoxLayer::growBoxAt(juce::Point<int> p) const {
    const auto &all = canvas->sizingComponents;
    // Searched backwards because paint draws forwards: where grow boxes overlap, the one drawn
    // last is the one hit.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (boundsOf(*it).contains(p)) return &*it;
    return nullptr;
}

void GrowBoxLayer::repaintAround(BoxComponent *box) {
    if (!box) return;
    double x = 0, y = 0, w = 0, h = 0;
    box->getBoxRect(x, y, w, h);
    repaintAround(x, y, w, h);
}

void GrowBoxLayer::repaintAround(double x, double y, double w, double h) {
    // A layer that is not on screen needs no repaint.
    if (!isShowing()) return;
    // The rectangle grown by a grow box's side covers all of its boxes' grow boxes.
    const CanvasTransform *t = canvas->getTransform();
    const double s = BoxSizingComponent::sideAt(t->scale > 0 ? t->scale : 1.0);
    juce::Point<int> a = t->canvasToCanvasComponent(x - s, y - s), b = t->canvasToCanvasComponent(x + w + s, y + h + s);
    if (auto *from = t->canvasComponent) {
        a = getLocalPoint(from, a);
        b = getLocalPoint(from, b);
    }
    repaint(juce::Rectangle<int>(a, b).expanded(1));
}

// The layer lies over the canvas but catches the mouse only on a grow box; elsewhere clicks reach
// what is below.
bool GrowBoxLayer::hitTest(int x, int y) { return growBoxAt({x, y}) != nullptr; }

void GrowBoxLayer::paint(juce::Graphics &g) {
    const CanvasTransform *t = canvas->getTransform();
    const float zoom = float(t->scale), s = float(BoxSizingComponent::sideAt(t->scale));
    const auto clip = g.getClipBounds();
    const juce::Colour fill = juce::Colours::white.withAlpha(juce::uint8(0xB3));
    // The outline is solid in presentation and about half transparent while patching.
    const juce::Colour line = juce::Colours::black.withAlpha(juce::uint8(canvas->isPresentation() ? 0xFF : 0x7F));
    for (const BoxSizingComponent &grow : canvas->sizingComponents) {
        const auto r = boundsOf(grow);
        if (!r.intersects(clip)) continue;
        // The square is one canvas unit smaller than the side and set in by half a unit. With a
        // side of 6 at zoom 2, it is 10 pixels wide and starts 1 pixel inside the 12-pixel bounds.
        const juce::Rectangle<float> square(float(r.getX()) + 0.5f * zoom, float(r.getY()) + 0.5f * zoom,
                                            (s - 1) * zoom, (s - 1) * zoom);
        g.setColour(fill);
        g.fillRect(square);
        g.setColour(line);
        g.drawRect(square, zoom);
    }
}

}  // namespace kiv::views
