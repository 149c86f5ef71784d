// Snapping while boxes are moved or sized: after each step of the canvas the
// sizing listener aligns the reference box with the edges and centres of the
// other boxes within 3 canvas units (guides show the match), else keeps the
// snap margin beside a touching neighbour, else uses the patcher's grid, and
// moves the whole moved set by the same amount. Keyboard moves snap nothing
// and show guides for exact alignments only; those guides stay 950 ms after
// the last key. A readout of the positions and sizes (and of the initial
// window size while its frame is dragged) shows in a bubble beside the boxes
// when "Layout Bubbles" is on, else in the Clue window. Main thread only.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "patcher/alignment.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "app/preferences.h"
#include "shell/bubbles.h"
#include "shell/cluewindow.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// A guide from (x1, y1) to (x2, y2) in canvas units, at least one unit wide.
class AlignmentGuideComponent : public ZoomableComponent {
public:
    AlignmentGuideComponent(CanvasTransform *t, double ax, double ay, double bx, double by)
        : ZoomableComponent(t), x1(ax), y1(ay), x2(bx), y2(by) {
        // The guide lies on the overlay above the boxes, so clicks must pass through it to what is
        // underneath.
        setInterceptsMouseClicks(false, false);
    }
    // The ends may come in any order. A guide is straight, so one side is normally zero and is
    // widened to 1 to stay visible: (100, 80) to (100, 20) gives x 100, y 20, width 1, height 60.
    void getCanvasRect(double &x, double &y, double &w, double &h) const override {
        x = std::min(x1, x2), y = std::min(y1, y2), w = std::abs(x1 - x2), h = std::abs(y1 - y2);
        if (w == 0) w = 1;
        if (h == 0) h = 1;
    }
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) override {
        double on[4] = {0, 0, 0, 0};
        // Without a theme colour the guide takes the selection's colour.
        const uint32_t argb = jcolor_getcolor(gensym("alignmentguide"), on, nullptr) == 0
                                  ? PatcherComponent::packColour(on[0], on[1], on[2], on[3])
                                  : PatcherComponent::selectionHighlightColour() | 0xff000000u;
        // The component's bounds are the line itself, so filling them draws the guide.
        g.fillAll(juce::Colour(argb));
    }
    double x1, y1, x2, y2;
};

constexpr double k_tolerance = 3.0;
constexpr int k_guide_linger_ms = 950;

// Left, top, right and bottom as coordinates; r and b are positions, not a width and height.
struct Edges {
    double x, y, r, b;
};

// Reads the rectangle of the view in use. A box has separate patching and presentation rectangles,
// and mixing them would compare unrelated positions.
Edges edges_of(jbox *b, bool presentation) {
    const rect &q = presentation ? b->presentation_rect : b->patching_rect;
    return {q.x, q.y, q.x + q.width, q.y + q.height};
}

// The canvas rectangle around the boxes of the gesture.
rect bounds_of(const std::vector<BoxComponent *> &boxes, bool presentation) {
    Edges u{0, 0, 0, 0};
    // The first box replaces the zero start value instead of being merged with it, which would
    // stretch the result to the canvas origin. An empty list gives a zero rectangle.
    bool first = true;
    for (BoxComponent *bc : boxes) {
        const Edges e = edges_of(bc->getBox(), presentation);
        if (first) u = e, first = false;
        else u = {std::min(u.x, e.x), std::min(u.y, e.y), std::max(u.r, e.r), std::max(u.b, e.b)};
    }
    return {u.x, u.y, u.r - u.x, u.b - u.y};
}

// Drops components that are not boxes and boxes without a jbox, so callers can use getBox() on the
// result unchecked. The order of movingComponents is kept, and align() falls back on the first
// entry.
std::vector<BoxComponent *> moved_boxes(PatcherComponent *c) {
    std::vector<BoxComponent *> moved;
    for (juce::Component *comp : c->movingComponents)
        if (auto *bc = dynamic_cast<BoxComponent *>(comp); bc && bc->getBox()) moved.push_back(bc);
    return moved;
}

// printf into UTF-8 text.
juce::String fmt(const char *format, ...) {
    // Longer text is cut to fit, still with its terminating zero. Each Δ takes two bytes here.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return kiv::utf8_string(text);
}

// Reads a value stored on the component under this name. When it is absent the result is 0, and a
// difference taken from it equals the full current value.
double start_value(BoxComponent *bc, const char *name) {
    return double(bc->getProperties().getWithDefault(juce::Identifier(name), 0.0));
}

juce::String description_of(jbox *b) {
    symbol *d = object_attr_getsym(b, gensym("description"));
    return kiv::utf8_string(d && d->name ? d->name : "");
}

// A scaling frame being dragged shows its own readout.
bool frame_dragged(PatcherComponent *c) { return c->scalingFrame && c->scalingFrame->isMouseButtonDown(); }

// Rounds to the nearest multiple of step: with step 15, 37 becomes 30 and 38 becomes 45. A zero,
// negative or NaN step leaves v unchanged, which also avoids a division by zero.
double grid_snap(double v, double step) {
    if (!(step > 0)) return v;
    return std::round(v / step) * step;
}

}  // namespace

SizingPatcherComponentListener::SizingPatcherComponentListener(PatcherComponent *c) : canvas(c) {
    // The callback uses canvas without a check, so the canvas must still exist whenever this timer
    // fires.
    linger.set_callback([this] {
        linger.stop();
        canvas->removeAlignmentGuides();
    });
}

SizingPatcherComponentListener::~SizingPatcherComponentListener() { delete bubble.getComponent(); }

// Replaces a leftover bubble, so the listener holds one at most. With the option off, bubble stays
// null, which showReadout() takes as the sign to write to the Clue window.
void SizingPatcherComponentListener::showBubble() {
    delete bubble.getComponent();
    bubble = nullptr;
    if (!app_options().layoutbubbles) return;
    auto *b = new shell::MyBubbleMessageComponent();
    // A temporary window that ignores clicks and keys.
    b->setInterceptsMouseClicks(false, false);
    b->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                    juce::ComponentPeer::windowIgnoresKeyPresses);
    bubble = b;
}

void SizingPatcherComponentListener::hideReadout() {
    readout.clear();
    if (auto *b = dynamic_cast<shell::MyBubbleComponent *>(bubble.getComponent())) b->fadeOutAndDelete();
    else if (!app_options().layoutbubbles) jclue_settext(-1, "", "");
    // The fading bubble deletes itself. Letting go of it here keeps a new gesture or the
    // destructor from deleting it in mid-fade.
    bubble = nullptr;
}

void SizingPatcherComponentListener::showReadout(PatcherComponent *c, const juce::String &text, const rect &around,
                                                 const char *headline) {
    readout = text;
    auto *b = dynamic_cast<shell::MyBubbleMessageComponent *>(bubble.getComponent());
    // Text also goes to the Clue window when the option is on but no bubble exists, for instance
    // after it was switched on during a gesture.
    if (!app_options().layoutbubbles || !b) {
        jclue_settext(0, headline, text.toRawUTF8());
        return;
    }
    auto *t = c->getTransform();
    juce::Component *cc = c->getCanvasComponent();
    // The bubble is a desktop window, so both corners go from canvas units through the canvas
    // component to screen coordinates.
    const auto tl = cc->localPointToGlobal(t->canvasToCanvasComponent(around.x, around.y));
    const auto br = cc->localPointToGlobal(t->canvasToCanvasComponent(around.x + around.width, around.y + around.height));
    // Pads the boxes by 10 on each side: screen corners at 200 and 260 give a target that starts
    // at 190 and is 80 wide. The clamps keep the size from going negative.
    const juce::Rectangle<int> target(tl.x - 10, tl.y - 10, std::max(0, br.x - tl.x + 20), std::max(0, br.y - tl.y + 20));
    b->showNear(text, target);
}

void SizingPatcherComponentListener::moveStarted(PatcherComponent *c, bool byMouse) {
    // A timer still pending from an earlier keyboard move would otherwise fire during this gesture
    // and remove its guides.
    linger.stop();
    c->removeAlignmentGuides();
    // Kept for the whole gesture: align() takes its tolerance from it and decides whether to move
    // boxes, and moveEnded() uses it to choose how the guides go away.
    snap = byMouse;
    if (!frame_dragged(c)) showBubble();
}

void SizingPatcherComponentListener::sizingStarted(PatcherComponent *c, int) {
    linger.stop();
    c->removeAlignmentGuides();
    // Sizing snaps however it was started, so a false value left by a keyboard move must be
    // overwritten.
    snap = true;
    showBubble();
}

void SizingPatcherComponentListener::moveEnded(PatcherComponent *c) {
    hideReadout();
    // Depends on the value moveStarted() set. As each new move stops the timer, a run of key
    // presses keeps its guides until the delay has passed after the last one.
    if (snap) c->removeAlignmentGuides();
    else linger.start(k_guide_linger_ms);
}

void SizingPatcherComponentListener::sizingEnded(PatcherComponent *c) {
    hideReadout();
    c->removeAlignmentGuides();
}

void SizingPatcherComponentListener::moveDragged(PatcherComponent *c) {
    // All four sides take part because the box moves as a whole. This runs before the tests below
    // so that keyboard moves still get their guides, and before the edges are read so that the
    // readout includes the snap.
    BoxComponent *ref = align(c, true, 1 | 2 | 4 | 8);
    // Keyboard moves show no readout.
    if (!ref || !snap || frame_dragged(c)) return;
    const std::vector<BoxComponent *> moved = moved_boxes(c);
    const bool presentation = c->isPresentation();
    const Edges e = edges_of(ref->getBox(), presentation);
    // The difference is taken first and then cut towards zero: from 100 to 112.6 shows 12.
    const int dx = int(e.x - start_value(ref, "start_x")), dy = int(e.y - start_value(ref, "start_y"));
    const bool one = moved.size() == 1;
    const juce::String text =
        one ? description_of(ref->getBox()) + fmt(("\nΔx: %d Δy: %d, x: %d y: %d"), dx, dy, int(e.x), int(e.y))
            : fmt(("Δx: %d Δy: %d"), dx, dy);
    showReadout(c, text, bounds_of(moved, presentation), one ? "Move Object" : "Move Objects");
}

void SizingPatcherComponentListener::sizingChanged(PatcherComponent *c) {
    // Sides moved by each handle, clockwise from the top left corner: 0 is left and top, 1 top, 2
    // top and right, and so on to 7, left. The bits are those align() takes.
    static const int flags[8] = {1 | 2, 2, 2 | 4, 4, 4 | 8, 8, 8 | 1, 1};
    // The handle indexes the table above, so a value outside 0 to 7 must stop here.
    if (c->sizingHandle < 0 || c->sizingHandle >= 8) return;
    BoxComponent *ref = align(c, false, flags[c->sizingHandle]);
    if (!ref) return;
    const std::vector<BoxComponent *> moved = moved_boxes(c);
    const bool presentation = c->isPresentation();
    const Edges e = edges_of(ref->getBox(), presentation);
    const int w = int(e.r - e.x), h = int(e.b - e.y);
    // The subtraction is done on the exact sizes, so the shown numbers may not add up: from 100.5
    // to 120.2 reads as a change of 19 and a width of 120.
    const int dw = int(e.r - e.x - start_value(ref, "start_width")), dh = int(e.b - e.y - start_value(ref, "start_height"));
    const bool one = moved.size() == 1;
    juce::String text;
    // For a single box the height change is shown when growboth is set, the same condition under
    // which align() alters a height.
    if (!one) text = fmt(("Δw: %d Δh: %d"), dw, dh);
    else if (ref->getBox()->growboth)
        text = description_of(ref->getBox()) + fmt(("\nΔw: %d Δh: %d, w: %d h: %d"), dw, dh, w, h);
    else text = description_of(ref->getBox()) + fmt(("\nΔw: %d, w: %d h: %d"), dw, w, h);
    showReadout(c, text, bounds_of(moved, presentation), one ? "Size Object" : "Size Objects");
}

void SizingPatcherComponentListener::windowRectDragStarted(PatcherComponent *) { showBubble(); }

void SizingPatcherComponentListener::windowRectChanged(PatcherComponent *c) {
    jpatcher *p = c->getPatcher();
    double open[4] = {0, 0, 0, 0};
    long n = 0;
    atom *av = nullptr;
    // With a null av the call supplies the atom array itself, and it must be freed below. Values
    // that are missing, or a failed read, leave zeros in open.
    if (object_attr_getvalueof(p, gensym("openrect"), &n, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i < n && i < 4; i++) open[i] = atom_getfloat(&av[i]);
    if (av) sysmem_freeptr(av);
    // In device width mode the width comes from its own attribute, while the height still comes
    // from the window rectangle.
    const double w = c->deviceWidthMode ? object_attr_getfloat(p, gensym("devicewidth")) : open[2], h = open[3];
    const int dw = int(w - c->windowRectStart[2]), dh = int(h - c->windowRectStart[3]);
    juce::String text;
    if (c->deviceWidthMode) text = fmt(("Δw: %d, w: %d"), dw, int(w));
    else if (c->windowWidthEdge && c->windowHeightEdge)
        text = fmt(("Δw: %d Δh: %d, w: %d h: %d"), dw, dh, int(w), int(h));
    else if (c->windowWidthEdge) text = fmt(("Δw: %d, w: %d h: %d"), dw, int(w), int(h));
    else text = fmt(("Δh: %d, w: %d h: %d"), dh, int(w), int(h));
    // Puts the readout at the lower right corner of the window area: 640 by 480 gives a 100 by 100
    // square at (540, 380). A width of 60 gives x 0 and width 60, so the square never starts left
    // of the origin.
    const rect around{std::max(0.0, w - 100), std::max(0.0, h - 100), std::min(w, 100.0), std::min(h, 100.0)};
    showReadout(c, text, around, "Initial Window Size");
}

void SizingPatcherComponentListener::windowRectDragEnded(PatcherComponent *) { hideReadout(); }

// flags: 1 left, 2 top, 4 right, 8 bottom take part.
BoxComponent *SizingPatcherComponentListener::align(PatcherComponent *c, bool move, int flags) {
    // Old guides go first, even if nothing matches this time. From here on, e holds the
    // reference's current edges and n the wanted ones; their differences are applied to the moved
    // boxes at the end.
    c->removeAlignmentGuides();
    const std::vector<BoxComponent *> moved = moved_boxes(c);
    // The null result tells the callers to skip their readout.
    if (moved.empty()) return nullptr;
    // The reference: the pressed box when it moves, else the first moved box.
    BoxComponent *ref = dynamic_cast<BoxComponent *>(c->pressedComponent.get());
    // A pressed component that is missing, is no box or is not being moved ends up here too, since
    // the cast's null is not in the list.
    if (std::find(moved.begin(), moved.end(), ref) == moved.end()) ref = moved.front();
    bool grid = false, objects = false;
    c->getSnapModes(grid, objects);
    // Snapping is off, but the callers still need the reference for their readout.
    if (!grid && !objects) return ref;
    // With zero tolerance, keyboard moves match exact alignments.
    const double tol = snap ? k_tolerance : 0;
    const bool presentation = c->isPresentation();
    const Edges e = edges_of(ref->getBox(), presentation);
    Edges n = e;
    bool hMatch = false, vMatch = false;
    double gx1 = 0, gy1 = 0, gx2 = 0, gy2 = 0, hx1 = 0, hy1 = 0, hx2 = 0, hy2 = 0;
    if (objects) {
        double visible[4] = {0, 0, 0, 0};
        c->visibleCanvasRect(visible);
        // The tiny extra absorbs rounding errors, which would otherwise defeat exact matches at
        // zero tolerance. Each axis keeps its own best distance, so x and y may align to different
        // boxes.
        double bestH = tol + 1e-9, bestV = tol + 1e-9;
        for (auto &owned : c->getAllBoxComponents()) {
            BoxComponent *other = owned.get();
            // Moved boxes are left out: the reference would match itself at distance 0, and the
            // others travel along with it.
            if (std::find(moved.begin(), moved.end(), other) != moved.end()) continue;
            if (presentation && !other->getBox()->presentation) continue;
            const Edges o = edges_of(other->getBox(), presentation);
            // Boxes wholly outside the visible area are skipped, so nothing snaps to a box the
            // user can't see. The array holds x, y, width and height.
            if (o.r < visible[0] || o.x > visible[0] + visible[2] || o.b < visible[1] || o.y > visible[1] + visible[3])
                continue;
            auto consider = [&](bool horizontal, double mine, double theirs, int which) {
                const double d = std::abs(mine - theirs);
                double &best = horizontal ? bestH : bestV;
                // A closer match replaces an earlier one, and at equal distance the later
                // candidate wins.
                if (d > best) return;
                best = d;
                if (horizontal) {
                    hMatch = true;
                    // Starts again from the current edges, because a weaker match may already have
                    // shifted them.
                    n.x = e.x, n.r = e.r;
                    // When moving, the shift is later taken from n.x alone, so a right edge match
                    // must be turned into a new left edge. With edges 100 and 160 and another
                    // right edge at 162, n.x becomes 102. When sizing, the right edge itself
                    // changes.
                    if (which == 0) n.x = theirs;                                       // left edges
                    else if (which == 1) n.x = e.x + (theirs - mine), n.r = e.r + (theirs - mine);  // centres
                    else if (move) n.x = e.x + (theirs - mine);                           // right edges
                    else n.r = theirs;
                    // The vertical guide stands at the matched coordinate and runs from the higher
                    // top to the lower bottom of the two boxes.
                    gx1 = gx2 = theirs;
                    gy1 = std::min(o.y, e.y), gy2 = std::max(o.b, e.b);
                } else {
                    vMatch = true;
                    n.y = e.y, n.b = e.b;
                    if (which == 0) n.y = theirs;
                    else if (which == 1) n.y = e.y + (theirs - mine), n.b = e.b + (theirs - mine);
                    else if (move) n.y = e.y + (theirs - mine);
                    else n.b = theirs;
                    hy1 = hy2 = theirs;
                    hx1 = std::min(o.x, e.x), hx2 = std::max(o.r, e.r);
                }
            };
            // Left edges, centres (only when both sides move together), right edges.
            if (flags & 1) consider(true, e.x, o.x, 0);
            if (move) consider(true, (e.x + e.r) / 2, (o.x + o.r) / 2, 1);
            if (flags & 4) consider(true, e.r, o.r, 2);
            if (flags & 2) consider(false, e.y, o.y, 0);
            if (move) consider(false, (e.y + e.b) / 2, (o.y + o.b) / 2, 1);
            if (flags & 8) consider(false, e.b, o.b, 2);
        }
        // No edge matched: a neighbour touching the reference keeps the snap margin from it.
        const double m = double(std::max(0L, PatcherComponent::boxSnapMargin()));
        // Unlike the search above, the first neighbour that fits settles an axis, not the nearest
        // one. An axis that already matched is left alone.
        for (auto &owned : c->getAllBoxComponents()) {
            if (hMatch && vMatch) break;
            BoxComponent *other = owned.get();
            if (std::find(moved.begin(), moved.end(), other) != moved.end()) continue;
            if (presentation && !other->getBox()->presentation) continue;
            const Edges o = edges_of(other->getBox(), presentation);
            // Skips boxes more than 10 units away, so that sharing an edge coordinate from afar
            // does not count as touching.
            if (o.r < e.x - 10 || o.x > e.r + 10 || o.b < e.y - 10 || o.y > e.b + 10) continue;
            if (!hMatch && (flags & 1) && std::abs(o.r - e.x) <= tol) {
                hMatch = true;
                // With the neighbour's right edge at 100, the reference's left at 102 and a margin
                // of 5, the left goes to 105. A move carries the right edge along by 3; sizing
                // leaves it in place and narrows the box.
                n.x = o.r + m, n.r = move ? e.r + (n.x - e.x) : e.r;
                gx1 = gx2 = o.r, gy1 = std::min(o.y, e.y), gy2 = std::max(o.b, e.b);
            } else if (!hMatch && (flags & 4) && std::abs(o.x - e.r) <= tol) {
                hMatch = true;
                // The mirrored case: a neighbour starting at 200 with a margin of 5 puts the right
                // edge at 195. When moving, n.x has to follow, since the final shift is read from
                // it.
                n.r = o.x - m, n.x = move ? e.x + (n.r - e.r) : e.x;
                gx1 = gx2 = o.x, gy1 = std::min(o.y, e.y), gy2 = std::max(o.b, e.b);
            }
            if (!vMatch && (flags & 2) && std::abs(o.b - e.y) <= tol) {
                vMatch = true;
                n.y = o.b + m, n.b = move ? e.b + (n.y - e.y) : e.b;
                hy1 = hy2 = o.b, hx1 = std::min(o.x, e.x), hx2 = std::max(o.r, e.r);
            } else if (!vMatch && (flags & 8) && std::abs(o.y - e.b) <= tol) {
                vMatch = true;
                n.b = o.y - m, n.y = move ? e.y + (n.b - e.b) : e.y;
                hy1 = hy2 = o.y, hx1 = std::min(o.x, e.x), hx2 = std::max(o.r, e.r);
            }
        }
        // The overlay does not own the guide; the canvas's slot does, and destroying the guide
        // takes it off the overlay.
        auto add = [&](std::unique_ptr<juce::Component> &slot, double ax, double ay, double bx, double by) {
            auto guide = std::make_unique<AlignmentGuideComponent>(c->getTransform(), ax, ay, bx, by);
            c->getOverlayLayer()->addAndMakeVisible(guide.get());
            guide->applyBounds();
            slot = std::move(guide);
        };
        if (hMatch) add(c->alignmentGuideV, gx1, gy1, gx2, gy2);
        if (vMatch) add(c->alignmentGuideH, hx1, hy1, hx2, hy2);
    }
    // The grid fills in per axis where no box matched, so x can follow a neighbour while y follows
    // the grid.
    if (grid && snap) {
        double sx = 0, sy = 0;
        jpatcher_get_gridsize(c->getPatcher(), &sx, &sy);
        if (!hMatch) n.x = grid_snap(e.x, sx), n.r = grid_snap(e.r, sx);
        if (!vMatch) n.y = grid_snap(e.y, sy), n.b = grid_snap(e.b, sy);
    }
    // Sides that the handle does not drag get no change, even if the grid step computed one for
    // them.
    double dx = (flags & 1) ? n.x - e.x : 0, dy = (flags & 2) ? n.y - e.y : 0;
    double dr = (flags & 4) ? n.r - e.r : 0, db = (flags & 8) ? n.b - e.b : 0;
    if (move) {
        // Both edges move together; the left and top snap.
        dr = dx, db = dy;
    }
    // Tiny corrections are not written, though the guide still shows. In a move each shift counts
    // twice, so 0.25 on one axis is skipped and 0.3 is applied.
    if (!snap || std::abs(dx) + std::abs(dy) + std::abs(dr) + std::abs(db) <= 0.5) return ref;
    symbol *attr = gensym(presentation ? "presentation_rect" : "patching_rect");
    for (BoxComponent *bc : moved) {
        jbox *b = bc->getBox();
        // A copy, so the new rectangle is worked out from the values before the write below.
        const rect q = presentation ? b->presentation_rect : b->patching_rect;
        rect r{q.x + dx, q.y + dy, q.width, q.height};
        if (!move && !b->nogrow) {
            // Dragging the left side from 100 to 97 of a box ending at 200 gives dx -3 and dr 0: x
            // becomes 97 and the width grows from 100 to 103, so the right edge stays put.
            r.width = q.width + (dr - dx);
            if (b->growboth) r.height = q.height + (db - dy);
        }
        atom v[4];
        atom_setfloat(&v[0], r.x), atom_setfloat(&v[1], r.y);
        atom_setfloat(&v[2], r.width), atom_setfloat(&v[3], r.height);
        object_attr_setvalueof(b, attr, 4, v);
    }
    return ref;
}

// A dragged item snaps as a moved box does: to a box whose left or top edge
// lies within 3 units (with a guide from the item to that box), else to the
// grid. Colours only tint what they land on: they neither snap nor show guides.
void PatcherComponent::adjustDragPosition(const SourceDetails &details, juce::Point<int> &point) {
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (d && jdrag_matchdragrole(d, gensym("color"), 0)) return;
    removeAlignmentGuides();
    // Returning here leaves point as it came in, after any old guides are gone.
    if (isLocked()) return;
    const juce::Point<double> at = ownPointToCanvas(point.toFloat());
    double x = at.x, y = at.y;
    bool grid = false, objects = false;
    getSnapModes(grid, objects);
    if (objects) {
        const bool presentation = isPresentation();
        // Each search gets its own copy of the point, as it may write to both coordinates. Only x
        // is taken from the left search and y from the top search.
        double ax = x, ay = y, bx = x, by = y;
        auto *left = static_cast<jbox *>(
            jpatcher_findalignedbox(patcher, view, &ax, &ay, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_LEFT, k_tolerance));
        auto *top = static_cast<jbox *>(
            jpatcher_findalignedbox(patcher, view, &bx, &by, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_TOP, k_tolerance));
        auto add = [&](std::unique_ptr<juce::Component> &slot, double x1, double y1, double x2, double y2) {
            auto guide = std::make_unique<AlignmentGuideComponent>(getTransform(), x1, y1, x2, y2);
            getOverlayLayer()->addAndMakeVisible(guide.get());
            guide->applyBounds();
            slot = std::move(guide);
        };
        if (left) x = ax;
        if (top) y = by;
        // The guides wait until both coordinates are settled, so that they start from the item's
        // final corner.
        if (left) {
            const Edges e = edges_of(left, presentation);
            // Runs between the item's y and the box's top edge, whichever is higher first: an item
            // at 50 and a box at 200 give a guide from 50 to 200.
            add(alignmentGuideV, x, std::min(e.y, y), x, std::max(e.y, y));
        }
        if (top) {
            const Edges e = edges_of(top, presentation);
            add(alignmentGuideH, std::min(e.x, x), y, std::max(e.x, x), y);
        }
        // Here the grid is used if neither edge matched. One match leaves the other coordinate
        // where the pointer put it, unlike align(), which decides per axis.
        if (!left && !top && grid) jpatcher_snaptogrid(patcher, &x, &y);
    } else if (grid) {
        jpatcher_snaptogrid(patcher, &x, &y);
    }
    // Converts back to the component's own coordinates, in which point was passed.
    point = canvasToOwnPoint(x, y);
}

}  // namespace kiv::views
