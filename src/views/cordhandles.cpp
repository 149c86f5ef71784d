// What a cord component shows besides the cord: the two end handles of a
// selected cord (a press on one starts re-routing the cord on the canvas),
// the watchpoint badge and the channel-count badge of a multichannel cord.
// Main thread only.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/trace.h"
#include "kiv/jpatcher.h"
#include "kiv/inspector.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "patcher/cordprobes.h"
#include "patcher/model.h"
#include "shell/cluewindow.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// The cord's points (start, corners, end) in canvas coordinates.
std::vector<juce::Point<double>> cord_points(jpatchline *l) {
    std::vector<juce::Point<double>> out;
    // A cord without both boxes gives an empty list. Callers rely on that: place() hides the
    // handle and makeHandles() creates none.
    if (!l || !object_is_valid(l) || !l->box1 || !l->box2) return out;
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(l, &sx, &sy);
    jpatchline_get_endpoint(l, &ex, &ey);
    out.emplace_back(sx, sy);
    if (l->points) {
        // The corners lie flat as x, y pairs, so corner i is at 2i and 2i + 1.
        const double *xy = jpatchline_points_xy(l->points);
        for (int32_t i = 0; i < l->points->count; i++) out.emplace_back(xy[2 * i], xy[2 * i + 1]);
    }
    out.emplace_back(ex, ey);
    return out;
}

double polyline_length(const std::vector<juce::Point<double>> &pts) {
    double len = 0;
    // Written as i + 1 < size because size() is unsigned and size() - 1 would wrap round for an
    // empty list; no points or one point gives length 0.
    for (size_t i = 0; i + 1 < pts.size(); i++) len += pts[i].getDistanceFrom(pts[i + 1]);
    return len;
}

// The point at a distance along the polyline (clamped to its ends).
juce::Point<double> point_along(const std::vector<juce::Point<double>> &pts, double at) {
    if (pts.empty()) return {};
    // Each segment passed is taken off the distance. Along (0,0), (10,0), (10,20) a distance of 15
    // leaves 5 after the first segment and gives (10,5). Beyond the end the last point is
    // returned.
    for (size_t i = 0; i + 1 < pts.size(); i++) {
        const double seg = pts[i].getDistanceFrom(pts[i + 1]);
        // Segments of no length are skipped, as they would divide by zero; a negative distance
        // gives the start.
        if (at <= seg && seg > 0) return pts[i] + (pts[i + 1] - pts[i]) * (std::max(0.0, at) / seg);
        at -= seg;
    }
    return pts.back();
}

// The distance along the polyline of its point nearest to p.
double nearest_position(const std::vector<juce::Point<double>> &pts, juce::Point<double> p) {
    // A best of -1 means that no segment has been measured yet. On a tie the earlier segment is
    // kept.
    double best = -1, bestAt = 0, run = 0;
    for (size_t i = 0; i + 1 < pts.size(); i++) {
        const auto a = pts[i], b = pts[i + 1];
        const double seg = a.getDistanceFrom(b);
        double t = 0;
        // Projects p onto the segment and clamps to its ends. For p = (12,5) and the segment
        // (10,0) to (10,20), t is 100 / 400 = 0.25; with 10 units of path before it, the position
        // is 10 + 0.25 * 20 = 15.
        if (seg > 0) t = std::clamp(((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (seg * seg), 0.0, 1.0);
        const double d = p.getDistanceFrom(a + (b - a) * t);
        if (best < 0 || d < best) best = d, bestAt = run + t * seg;
        run += seg;
    }
    return bestAt;
}

long long_attr(void *x, const char *name, long fallback) {
    if (!x || !object_is_valid(x)) return fallback;
    long n = 0;
    atom *av = nullptr;
    long v = fallback;
    if (object_attr_getvalueof(x, gensym(name), &n, &av) == KIV_ERR_NONE && n > 0 && av) v = long(atom_getlong(av));
    // The value array is freed here whether or not it was usable; the fallback stays in v if the
    // read fails or brings no values.
    if (av) sysmem_freeptr(av);
    return v;
}

// A watchpoint's flags and number: from its object when it has one, else as
// the cord keeps them for later.
void watchpoint_state(jpatchline *l, long &flags, long &id) {
    // A stored number of 0 means none and becomes -1, for which the badge draws no text. These
    // values also serve as fallbacks when reading the watchpoint object's attributes fails.
    flags = l->watchpointflags, id = l->watchpointid ? l->watchpointid : -1;
    if (l->wiretap && object_is_valid(l->wiretap)) {
        flags = long_attr(l->wiretap, "flags", flags);
        id = long_attr(l->wiretap, "id", id);
    }
}

// Theme colours of the badges; the shipped theme's values while none is loaded.
juce::Colour badge_colour(const char *name, uint32_t fallback) {
    double on[4] = {0, 0, 0, 0};
    // A result other than 0 means the colour was not found, and the given ARGB value is used.
    if (jcolor_getcolor(gensym(name), on, nullptr) != 0) return juce::Colour(fallback);
    return juce::Colour(PatcherComponent::packColour(on[0], on[1], on[2], on[3]));
}

// Looked up on first use and kept for the rest of the run, so that painting costs no theme lookup;
// the other badge colours work alike.
const juce::Colour &monitor_colour() {
    static const juce::Colour c = badge_colour("patchline_badge_monitor", 0xff3b9fe6);
    return c;
}
const juce::Colour &break_colour() {
    static const juce::Colour c = badge_colour("patchline_badge_break", 0xffe0453a);
    return c;
}
const juce::Colour &post_colour() {
    static const juce::Colour c = badge_colour("patchline_badge_post", 0xff55a84c);
    return c;
}
const juce::Colour &disabled_colour() {
    static const juce::Colour c = badge_colour("patchline_badge_disabled", 0xffb0b0b0);
    return c;
}

bool tracing_on() { return kiv::trace_applies(); }

// Bold Arial, through the program's font mapping.
juce::Font badge_font(float height) {
    juce::String style("Bold");
    // The style goes in by address, so the mapping may change it along with the family; the font
    // must be built after this call.
    const juce::String family = jfont_map_family("Arial", &style);
    return juce::Font(family, style, height);
}

}  // namespace

// ---- handles ---------------------------------------------------------------------------------------

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *c, PatchlineComponent *cord, int pointIndex)
    : ZoomableComponent(c->getTransform()), canvas(c), owner(cord), atStart(pointIndex == 0) {
    // Neither tabbing nor a click gives the handle the keyboard focus, so it stays with whatever
    // had it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // Gives the handle a position before it has a parent; makeHandles() places it again once it is
    // in its layer.
    place();
}

PatchlineHandleComponent::~PatchlineHandleComponent() = default;

void PatchlineHandleComponent::place() {
    const auto pts = owner ? cord_points(owner->getPatchline()) : std::vector<juce::Point<double>>{};
    // A handle without an owner, or whose cord lacks a box, gets no points and so an empty
    // rectangle.
    shown = pts.size() > 1;
    if (shown) {
        const double len = polyline_length(pts);
        // Here d is the gap between the cord's end and the near edge of the circle, whose radius
        // is 3. A cord 100 long has its centres 6.6 from the ends. Below 17.4 the gap shrinks so
        // that the circles just touch: at 16, d is 2 and the centres lie at 5 and 11. Under 12 it
        // turns negative, down to -3, and the handles are set vertically from the end points
        // instead.
        const double d = len >= 17.4 ? 3.6 : std::max(-3.0, (len - 12) / 2);
        if (d >= 0)
            centre = point_along(pts, atStart ? d + 3 : len - d - 3);
        else if (atStart)
            centre = {pts.front().x, pts.front().y + d + 3};  // |d| above the start, running down
        else
            centre = {pts.back().x, pts.back().y - d - 3};  // ending |d| below the end
    }
    // The centre must be settled first, since getCanvasRect() computes the rectangle from it.
    applyBounds();
    repaint();
}

void PatchlineHandleComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    if (!shown) {
        x = y = width = height = 0;
        return;
    }
    // Twice the width of the circle drawn, which leaves room around it for the outline; hitTest()
    // narrows the clickable part back to the circle.
    x = centre.x - 6, y = centre.y - 6, width = 12, height = 12;
}

juce::Colour PatchlineHandleComponent::getFillColour() const {
    const juce::Colour base(atStart ? 0xff90ee90 : 0xffff0000);
    // Away from the mouse the fill has about 30 % opacity (76 of 255).
    return isMouseOver() ? base : base.withAlpha(juce::uint8(76));
}

juce::Colour PatchlineHandleComponent::getOutlineColour() const {
    return juce::Colour(atStart ? 0xff006400 : 0xff8b0000);
}

void PatchlineHandleComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    // A handle being dragged away stays alive for its gesture but is not drawn.
    if (!shown || (canvas && canvas->rerouting)) return;
    const float zoom = float(transform && transform->scale > 0 ? transform->scale : 1.0);
    const auto circle = juce::Rectangle<float>(6 * zoom, 6 * zoom).withCentre(getLocalBounds().toFloat().getCentre());
    g.setColour(getFillColour());
    g.fillEllipse(circle);
    g.setColour(getOutlineColour());
    g.drawEllipse(circle, 1.0f);
}

bool PatchlineHandleComponent::hitTest(int x, int y) {
    if (!shown || !transform) return false;
    const auto p = transform->canvasComponentToCanvas(juce::Point<int>(getX() + x, getY() + y));
    // Distances are in canvas units, so the half pixel of tolerance is divided by the zoom: the
    // radius is 3.25 at zoom 2 and 4 at zoom 0.5. The lower limit on the scale prevents a division
    // by zero.
    return p.getDistanceFrom(centre) <= 3.0 + 0.5 / std::max(0.01, transform->scale);
}

void *PatchlineHandleComponent::getBox() const {
    if (!owner) return nullptr;
    // The start handle stands for the outlet side (box1), the end handle for the inlet side
    // (box2).
    return atStart ? jpatchline_get_box1(owner->getPatchline()) : jpatchline_get_box2(owner->getPatchline());
}

long PatchlineHandleComponent::getIoletNumber() const {
    if (!owner) return -1;
    return long(atStart ? jpatchline_get_outletnum(owner->getPatchline()) : jpatchline_get_inletnum(owner->getPatchline()));
}

void PatchlineHandleComponent::updateCursor(const juce::MouseEvent &e) {
    if (e.mods.isAltDown()) setMouseCursor(juce::MouseCursor::CopyingCursor);
    else if (auto *p = getParentComponent()) setMouseCursor(p->getMouseCursor());
}

// The canvas does the handle's mouse handling, in its own coordinates.
void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &e) {
    updateCursor(e);
    if (canvas && canvas->getContent()) canvas->getContent()->mouseMove(e.getEventRelativeTo(canvas->getContent()));
}

void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &e) {
    if (canvas) canvas->trackedHandle = this;
    updateCursor(e);
    repaint();
}

void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &) {
    // With a button held the canvas keeps the handle as tracked, because a drag soon leaves it and
    // must still belong to it.
    if (canvas && canvas->trackedHandle.get() == this && !isMouseButtonDown()) canvas->trackedHandle = nullptr;
    repaint();
}

void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &e) {
    if (canvas) canvas->trackedHandle = this;
    if (canvas && canvas->getContent()) canvas->getContent()->mouseDown(e.getEventRelativeTo(canvas->getContent()));
}

void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &e) {
    // JUCE sends the whole drag to the component that was pressed, so this handle has to outlive
    // the gesture even when its cord is deselected or gives it up.
    if (canvas && canvas->getContent()) canvas->getContent()->mouseDrag(e.getEventRelativeTo(canvas->getContent()));
}

void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &e) {
    if (canvas && canvas->getContent()) canvas->getContent()->mouseUp(e.getEventRelativeTo(canvas->getContent()));
}

// ---- the cord component's handles and badges ---------------------------------------------------------

void PatchlineComponent::selectionChanged(bool selected) {
    makeHandles(selected);
    repaint();
}

void PatchlineComponent::makeHandles(bool selected) {
    if (!canvas) return;
    if (selected) {
        // Selecting again must not add a second pair.
        if (!handles.empty()) return;
        const auto pts = cord_points(cord);
        if (pts.empty()) return;
        // The handle only distinguishes index 0 from the rest, so 0 makes the start handle and the
        // last index the end handle.
        for (int end : {0, int(pts.size()) - 1}) {
            auto h = std::make_unique<PatchlineHandleComponent>(canvas, this, end);
            if (auto *layer = canvas->getHandleLayer()) layer->addChildComponent(h.get());
            // Added hidden and then shown only in an unlocked patcher, so that no handle flashes
            // up in a locked one.
            h->setVisible(!canvas->isLocked());
            h->place();
            handles.push_back(std::move(h));
        }
        return;
    }
    // A handle being dragged outlives the selection; the others go.
    const juce::Component *dragged = canvas->getDraggedHandle();
    handles.erase(std::remove_if(handles.begin(), handles.end(), [&](auto &h) { return h.get() != dragged; }),
                  handles.end());
}

void PatchlineComponent::adoptHandle(PatchlineHandleComponent *handle) {
    if (!handle || handle->getOwner() == this) return;
    std::unique_ptr<PatchlineHandleComponent> owned;
    // Ownership moves in one step from the previous cord, or from the canvas if it was keeping the
    // handle. If neither gives it up, nothing changes, so a handle never has two owners.
    if (PatchlineComponent *from = handle->getOwner()) owned = from->releaseHandle(handle);
    else if (canvas && canvas->keptHandle.get() == handle) owned.reset(static_cast<PatchlineHandleComponent *>(canvas->keptHandle.release()));
    if (!owned) return;
    owned->adoptHandle(this);
    handles.push_back(std::move(owned));
}

std::unique_ptr<PatchlineHandleComponent> PatchlineComponent::releaseHandle(PatchlineHandleComponent *handle) {
    for (auto it = handles.begin(); it != handles.end(); ++it)
        if (it->get() == handle) {
            // Moved out before the erase, which would otherwise delete the handle. It leaves
            // without an owner, and getBox() then returns null and getIoletNumber() -1.
            auto out = std::move(*it);
            handles.erase(it);
            out->adoptHandle(nullptr);
            return out;
        }
    return nullptr;
}

void PatchlineComponent::placeDecorations() {
    for (auto &h : handles) h->place();
    // The badge goes before the animation, whose target is the badge's position on the cord; the
    // other way round the dot would aim at the old place.
    if (badge) badge->refresh();
    if (infoBadge) infoBadge->refresh();
    if (messageAnimation) messageAnimation->cordChanged();
}

void PatchlineComponent::updateBadge() {
    badgeUpdates++;
    if (!canvas || !cord || !object_is_valid(cord)) return;
    // A badge exists only for a cord that has a watchpoint or is disabled; otherwise an existing
    // one is deleted.
    if (!cord->wiretap && !cord->disabled) {
        badge.reset();
        return;
    }
    if (!badge) {
        badge = std::make_unique<PatchlineBadgeComponent>(this);
        if (auto *layer = canvas->getBadgeLayer()) layer->addAndMakeVisible(badge.get());
    }
    badge->refresh();
}

void PatchlineComponent::updateInfoBadge(bool force) {
    // Cords with a painter of their own are left without a channel badge.
    if (!canvas || !cord || !object_is_valid(cord) || cord->painter) return;
    // Created only while the cord is highlighted or the caller forces it, and only for more than
    // one channel. The branch below removes it once neither reason holds.
    if (!infoBadge && (highlighted || force) && patchline_channels(cord) > 1) {
        infoBadge = std::make_unique<PatchlineInfoBadgeComponent>(this);
        if (auto *layer = canvas->getBadgeLayer()) layer->addAndMakeVisible(infoBadge.get());
        infoBadge->refresh();
    } else if (infoBadge && !highlighted && !force) {
        infoBadge.reset();
    }
}

// ---- badges ----------------------------------------------------------------------------------------

PatchlineBadgeComponent::PatchlineBadgeComponent(PatchlineComponent *c)
    : ZoomableComponent(c->getTransform()), cord(c) {
    // Hit testing passes the badge by, so the mouse finds what lies beneath it.
    setInterceptsMouseClicks(false, false);
}

void PatchlineBadgeComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    double sx = 0, sy = 0, ex = 0, ey = 0;
    if (jpatchline *l = cord ? cord->getPatchline() : nullptr; l && object_is_valid(l)) {
        jpatchline_get_startpoint(l, &sx, &sy);
        jpatchline_get_endpoint(l, &ex, &ey);
    }
    // The badge sits midway between the two end points, which on a cord with corners need not be
    // on the cord itself.
    const double cx = (sx + ex) / 2, cy = (sy + ey) / 2;
    x = cx - size / 2, y = cy - size / 2, width = size + 2, height = size + 2;
}

void PatchlineBadgeComponent::refresh() {
    if (cord) {
        double x = 0, y = 0, w = 0, h = 0;
        getCanvasRect(x, y, w, h);
        // Stores how far along the cord the point nearest the badge's centre lies, which is where
        // the travelling dot stops. A straight cord 100 long gives 50.
        position = float(nearest_position(cord_points(cord->getPatchline()), {x + size / 2, y + size / 2}));
    }
    applyBounds();
    repaint();
}

bool PatchlineBadgeComponent::isDrawn(float *alpha) const {
    jpatchline *l = cord ? cord->getPatchline() : nullptr;
    if (!l || !object_is_valid(l)) return false;
    PatcherComponent *c = cord->getCanvas();
    const bool locked = c && c->isLocked();
    const bool tracing = tracing_on();
    // Set before the visibility tests, so a caller gets an opacity for any valid cord: full while
    // tracing, 0.4 otherwise.
    if (alpha) *alpha = tracing ? 1.0f : 0.4f;
    if (locked && l->hidden) return false;
    // In a locked patcher with tracing off, just the disabled cords keep their badge.
    if (!tracing && locked && !l->disabled) return false;
    return true;
}

const char *PatchlineBadgeComponent::clueKey() const {
    jpatchline *l = cord ? cord->getPatchline() : nullptr;
    if (!l || !object_is_valid(l)) return "disabled";
    long flags = 0, id = -1;
    watchpoint_state(l, flags, id);
    // The bits are 1 for monitor, 2 for break and 4 for post. The order of the tests matters: 3
    // has to come before the test of bit 1, which would report it as a plain monitor, and 5 gives
    // "print" for the same reason.
    if (flags == 3) return "monitor_break";
    if ((flags & 1) && (flags & 4)) return "print";
    if (flags & 1) return "monitor";
    if (!(flags & 2)) return "disabled";
    return tracing_on() ? "break_enabled" : "break_disabled";
}

void PatchlineBadgeComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    float a = 1;
    // Once this passes, the cord and its patchline are known to be valid, so they are used below
    // without another test.
    if (!isDrawn(&a)) return;
    jpatchline *l = cord->getPatchline();
    long flags = 0, id = -1;
    watchpoint_state(l, flags, id);
    const float zoom = float(transform && transform->scale > 0 ? transform->scale : 1.0);
    const float s = size * zoom;
    const juce::Rectangle<float> square(0, 0, s, s);
    if (flags == 3 && !l->disabled) {
        g.setColour(monitor_colour().withMultipliedAlpha(a));
        g.fillEllipse(square);
        g.setColour(break_colour().withMultipliedAlpha(a));
        // The inner disc is 0.6 of the width, which leaves a ring of 0.2 in the monitor colour
        // around the break colour.
        g.fillEllipse(0.2f * s, 0.2f * s, 0.6f * s, 0.6f * s);
    } else {
        // The first match wins: disabled or break, then no monitor bit, then post, then plain
        // monitor.
        const juce::Colour &fill = (l->disabled || (flags & 2)) ? break_colour()
                                   : !(flags & 1)               ? disabled_colour()
                                   : (flags & 4)                ? post_colour()
                                                                : monitor_colour();
        g.setColour(fill.withMultipliedAlpha(a));
        g.fillEllipse(square);
    }
    // A disabled cord shows x in place of its number, and a watchpoint numbered -1 shows a bare
    // disc.
    const juce::String text = l->disabled ? juce::String("x") : id == -1 ? juce::String() : juce::String(id);
    if (text.isEmpty()) return;
    g.setColour((flags || l->disabled ? juce::Colours::white : juce::Colour(0xff555555)).withMultipliedAlpha(a));
    g.setFont(badge_font((text.length() < 2 ? 14.0f : 12.0f) * zoom));
    g.drawText(text, square, juce::Justification::centred, false);
}

void PatchlineBadgeComponent::noteReport() {
    using clock = std::chrono::steady_clock;
    // Shared by all badges, so their report times count from the same start, the first report of
    // any of them, and can be compared.
    static const clock::time_point first = clock::now();
    reportMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first).count());
    repaint();
}

void PatchlineBadgeComponent::mouseEnter(const juce::MouseEvent &) {
    PatcherComponent *c = cord ? cord->getCanvas() : nullptr;
    // With several cords selected, or in a locked patcher, hovering does not highlight the cord.
    if (c && !c->isLocked() && c->getSelectedPatchlineSet().getNumSelected() <= 1) cord->setHighlighted(true);
    const char *headline = "", *body = "";
    jclue_lookup("patchline_badge", clueKey(), &headline, &body);
    jclue_settext(0, headline, body);
}

void PatchlineBadgeComponent::mouseDown(const juce::MouseEvent &) {
    PatcherComponent *c = cord ? cord->getCanvas() : nullptr;
    if (!c || c->isLocked() || c->getSelectedPatchlineSet().getNumSelected() > 1) return;
    c->getSelectedPatchlineSet().selectOnly(cord);
}

void PatchlineBadgeComponent::mouseExit(const juce::MouseEvent &) {
    PatcherComponent *c = cord ? cord->getCanvas() : nullptr;
    // The highlight stays when the mouse is still over the cord itself.
    if (c && c->hoverTarget != cord) cord->setHighlighted(false);
    jclue_settext(-1, "", "");
}

void PatchlineInfoBadgeComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    jpatchline *l = cord ? cord->getPatchline() : nullptr;
    if (!l || !object_is_valid(l)) return;
    if (PatcherComponent *c = cord->getCanvas(); c && c->isLocked() && l->hidden) return;
    const juce::String text(patchline_channels(l));
    const float zoom = float(transform && transform->scale > 0 ? transform->scale : 1.0);
    const float s = size * zoom;
    jrgba rgba{};
    jpatchline_get_color(l, &rgba);
    // The cord's colour darkened to five sixths, so 0.6 becomes 0.5, with its opacity kept; the
    // white number stands out better on it.
    const auto fill = juce::Colour::fromFloatRGBA(float(rgba.red * 5 / 6), float(rgba.green * 5 / 6),
                                                  float(rgba.blue * 5 / 6), float(rgba.alpha));
    g.setColour(fill);
    g.fillRoundedRectangle(0, 0, s, s, 4 * zoom);
    // The type shrinks from 14 to 12 to 10 points as the number grows to two and then three or
    // more digits.
    const float points = text.length() == 1 ? 14.0f : text.length() == 2 ? 12.0f : 10.0f;
    g.setColour(juce::Colours::white);
    g.setFont(badge_font(points * zoom));
    g.drawText(text, juce::Rectangle<float>(0, 0, s, s), juce::Justification::centred, false);
}

// ---- the travelling dot ------------------------------------------------------------------------------

void PatchlineComponent::updateMessageAnimation() {
    if (!canvas || !cord || !object_is_valid(cord) || !cord->pulsate) return;
    // Two calls make one journey: the first starts the dot towards the badge, and a call while it
    // exists sends it on to the end.
    if (messageAnimation) {
        messageAnimation->startSecondHalf();
        return;
    }
    messageAnimation = std::make_unique<PatchlineMessageAnimation>(this, badge.get());
    if (auto *layer = canvas->getBadgeLayer()) layer->addAndMakeVisible(messageAnimation.get());
    messageAnimation->startFirstHalf();
}

void PatchlineComponent::messageAnimationDone() { messageAnimation.reset(); }

PatchlineMessageAnimation::PatchlineMessageAnimation(PatchlineComponent *c, PatchlineBadgeComponent *b)
    : ZoomableComponent(c->getTransform()), cord(c), badge(b), timer([this] { tick(); }) {
    setInterceptsMouseClicks(false, false);
}

PatchlineMessageAnimation::~PatchlineMessageAnimation() = default;

double PatchlineMessageAnimation::target() const {
    // Without a badge the dot stops halfway along the cord.
    return badge ? double(badge->getPosition()) : polyline_length(path) / 2;
}

void PatchlineMessageAnimation::start(bool first) {
    // The path is read first because target() and the total length are worked out from it. On a
    // cord 100 long with its badge at 50, the first half runs from 0 to 50 and the second from 50
    // to 100.
    path = cord_points(cord->getPatchline());
    firstHalf = first;
    begin = first ? 0 : target();
    end = first ? target() : polyline_length(path);
    current = begin;
    waiting = false;
    startTime = kiv::ui::now_ms();
    timer.start(frameMs);
    applyBounds();
    repaint();
}

void PatchlineMessageAnimation::startFirstHalf() { start(true); }
void PatchlineMessageAnimation::startSecondHalf() { start(false); }

void PatchlineMessageAnimation::cordChanged() {
    path = cord_points(cord->getPatchline());
    // The start time is left alone, so a dot under way keeps its pace on the new path; one waiting
    // at its target moves along with it.
    if (firstHalf) {
        end = target();
        if (waiting) current = end;
    } else {
        end = polyline_length(path);
    }
    applyBounds();
}

void PatchlineMessageAnimation::tick() {
    // Only the first half ever waits, since the second ends by deleting the animation. The one
    // timer serves both phases, started with frameMs for travel and pauseMs for the wait.
    if (waiting) {
        // The first half runs again until the second half starts.
        current = begin;
        waiting = false;
        startTime = kiv::ui::now_ms();
        timer.start(frameMs);
    } else {
        const double elapsed = kiv::ui::now_ms() - startTime;
        if (elapsed < travelMs) {
            // Position follows the time elapsed and not the number of ticks, so late ticks do not
            // slow the dot. Halfway through travelMs on a run from 0 to 50 it stands at 25.
            current = begin + (end - begin) * elapsed / travelMs;
        } else {
            current = end;
            waiting = true;
            timer.start(pauseMs);
            if (!firstHalf) {
                cord->messageAnimationDone();  // deletes this animation
                // The object is gone by now, so the applyBounds() and repaint() below must not be
                // reached.
                return;
            }
        }
    }
    applyBounds();
    repaint();
}

void PatchlineMessageAnimation::getCanvasRect(double &x, double &y, double &width, double &height) const {
    const auto p = point_along(path, current);
    x = p.x - dotSize / 2, y = p.y - dotSize / 2, width = height = dotSize + 2;
}

void PatchlineMessageAnimation::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    const float zoom = float(transform && transform->scale > 0 ? transform->scale : 1.0);
    g.setColour(juce::Colour(0xc53bb699));
    // Inset by one unit, which centres the dot on the path point: the rectangle starts dotSize / 2
    // before that point and the circle spans from 1 to dotSize - 1 within it.
    g.fillEllipse(1 * zoom, 1 * zoom, (dotSize - 2) * zoom, (dotSize - 2) * zoom);
}

// ---- the watchpoint display ----------------------------------------------------------------------------

void PatchlineComponent::showWatchpointMessage() {
    // Messages are shown only for a cord that has a badge.
    if (!badge) return;
    badge->noteReport();
    badge->refresh();
    // The display is used again for later messages; a null pointer passes through the cast as
    // null, so a new one is made when none is left.
    auto *display = dynamic_cast<WatchpointDisplayComponent *>(watchpointDisplay.getComponent());
    if (!display) {
        display = new WatchpointDisplayComponent(this);
        watchpointDisplay = display;
    }
    display->update();
}

WatchpointDisplayComponent::WatchpointDisplayComponent(PatchlineComponent *c) : cord(c) {
    addActivityIndicator(0xffffe680, 0xff999999, 0);
    setFadeTimes(0, 250);
    setTimeout(1500);
}

void WatchpointDisplayComponent::update() {
    PatchlineComponent *pc = getCord();
    jpatchline *l = pc ? pc->getPatchline() : nullptr;
    if (!l || !object_is_valid(l) || !l->wiretap || !object_is_valid(l->wiretap)) return;
    // An empty value (nothing, or one empty symbol) shows nothing.
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(l->wiretap, gensym("lastmessage"), &n, &av);
    // The atoms are examined before they are freed below; n is tested first, so the array is not
    // read when it holds nothing.
    const bool empty = n == 0 || (n == 1 && atom_gettype(av) == atomtype_sym && !atom_getsym(av)->name[0]);
    if (av) sysmem_freeptr(av);
    if (empty) return;
    long length = 0;
    char *text = nullptr;
    // Fetched a second time as text, since the atoms above serve only for the empty test. The
    // string is built before this buffer is freed.
    inspector_attr_gettext(l->wiretap, gensym("lastmessage"), 0, &length, &text);
    const juce::String message = text ? kiv::utf8_string(text) : juce::String();
    if (text) sysmem_freeptr(text);
    if (message.isEmpty()) return;
    // The window is opened only once there is something to show, and it stays on the desktop for
    // the messages that follow.
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    setText(message);
    // Raised without taking the keyboard focus, so typing elsewhere is not interrupted.
    toFront(false);
    repaint();
    if (auto *dot = activityIndicator()) dot->start();
    if (followComponent(pc))
        if (auto *dot = activityIndicator()) dot->start();
}

}  // namespace kiv::views
