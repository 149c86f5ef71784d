// What a canvas paints beneath and above its boxes and cords: the background
// (the lock colour, or the editing colour with the device frame and the grid),
// the lasso and the drag-active frame; and the cached image the cord layer is
// drawn from, which holds only the part of the layer that is both occupied by
// cords and visible. Main thread only.
#include <algorithm>
#include <cmath>

#include "boxes/boxview.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

juce::Colour opaque(const jrgba &c) { return jrgba_to_juce(c); }

// A background colour of the patcher as its attribute answers it: the
// patcher's own value, else its style's or the theme's.
juce::Colour background(jpatcher *p, const char *name, const jrgba &own) {
    jrgba c = own;
    if (object_attr_getjrgba(p, gensym(name), &c) != KIV_ERR_NONE) c = own;
    return opaque(c);
}

// The grid beneath the boxes: lines at contrast 0.1, or dots at contrast 0.2.
void paint_grid(juce::Graphics &g, juce::Component &content, jpatcher *p, bool lines, double zoom, juce::Colour bg) {
    double size[2] = {0, 0};
    if (!p) return;
    size[0] = p->gridsize[0], size[1] = p->gridsize[1];
    const double sx = size[0] * zoom, sy = size[1] * zoom;
    // Below a 2-pixel step the grid would only darken the whole area.
    if (!(sx >= 2) || !(sy >= 2)) return;
    const int width = content.getWidth(), height = content.getHeight();
    if (lines) {
        g.setColour(bg.contrasting(0.1f));
        for (int k = 0;; k++) {
            int x = canvas_round(k * sx);
            if (x >= width) break;
            g.fillRect(x, 0, 1, height);
        }
        for (int k = 0;; k++) {
            int y = canvas_round(k * sy);
            if (y >= height) break;
            g.fillRect(0, y, width, 1);
        }
        return;
    }
    auto clip = g.getClipBounds();
    g.setColour(bg.contrasting(0.2f));
    // Dots on whole pixels are filled one by one as pixel rectangles: the same
    // pixels as the rectangle list below, without laying out an edge table
    // over the whole clip.
    if (sx == std::floor(sx) && sy == std::floor(sy) && sx < 1e6 && sy < 1e6) {
        const int isx = int(sx), isy = int(sy);
        const int k0 = std::max(0, clip.getX() / isx), j0 = std::max(0, clip.getY() / isy);
        const int right = std::min(width, clip.getRight()), bottom = std::min(height, clip.getBottom());
        for (int y = j0 * isy; y < bottom; y += isy)
            for (int x = k0 * isx; x < right; x += isx) g.fillRect(x, y, 1, 1);
        return;
    }
    juce::RectangleList<float> dots;
    // Room for the dots inside the clip (not the whole component: a small
    // repaint of a large patcher must not reserve for every dot of it).
    dots.ensureStorageAllocated(
        int(std::min(1e6, (std::min(height, clip.getHeight()) / sy + 2) * (std::min(width, clip.getWidth()) / sx + 2))));
    const int k0 = std::max(0, int(std::floor((clip.getX() - 1) / sx)));
    const int j0 = std::max(0, int(std::floor((clip.getY() - 1) / sy)));
    for (int j = j0;; j++) {
        const double y = j * sy;
        if (y >= clip.getBottom() || y >= height) break;
        if (y + 1 <= clip.getY()) continue;
        for (int k = k0;; k++) {
            const double x = k * sx;
            if (x >= clip.getRight() || x >= width) break;
            if (x + 1 <= clip.getX()) continue;
            dots.addWithoutMerging({float(x), float(y), 1.0f, 1.0f});
        }
    }
    g.fillRectList(dots);
}

}  // namespace

namespace {

// The one colour a locked canvas fills itself with.
juce::Colour locked_fill(jpatcher *p) {
    juce::Colour c = background(p, "locked_bgcolor", p->locked_bgcolor);
    // Shown in a box's view, the box's background mode decides.
    jrgba under{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), 1.0};
    if (boxview_background(p, &under))
        c = juce::Colour::fromFloatRGBA(float(under.red), float(under.green), float(under.blue), float(under.alpha));
    return c;
}

}  // namespace

namespace {
// Leaves out of the clip the parts of the components inside `root` that fill
// themselves opaquely now (OpaqueAreaSource), each clipped by the components
// it lies in. Only plain components count: one that is hidden, transformed or
// drawn with transparency lets what lies under it show. Components outside
// the clip are not looked into.
void exclude_opaque_areas(juce::Graphics &g, const juce::Component &c, juce::Point<int> origin,
                          juce::Rectangle<int> clip, int depth) {
    for (juce::Component *child : c.getChildren()) {
        if (!child->isVisible() || child->isTransformed() || child->getAlpha() < 1.0f) continue;
        const juce::Rectangle<int> inside = clip.getIntersection(child->getBounds());
        if (inside.isEmpty()) continue;
        const juce::Rectangle<int> local = inside - child->getPosition();
        const juce::Point<int> at = origin + child->getPosition();
        if (auto *source = dynamic_cast<OpaqueAreaSource *>(child)) {
            const juce::Rectangle<int> area = source->opaqueAreaNow().getIntersection(local);
            if (!area.isEmpty()) g.excludeClipRegion(area + at);
        } else if (depth > 0) {
            exclude_opaque_areas(g, *child, at, local, depth - 1);
        }
    }
}
}  // namespace

bool PatcherContentComponent::fillsOpaque() const {
    jpatcher *p = canvas ? canvas->getPatcher() : nullptr;
    return p && canvas->isLocked() && locked_fill(p).isOpaque();
}

void PatcherContentComponent::paint(juce::Graphics &g) {
    jpatcher *p = canvas ? canvas->getPatcher() : nullptr;
    if (!p) return;
    t_patcherview *v = as_view(canvas->getView());
    CanvasTransform *t = canvas->getTransform();

    if (canvas->isLocked()) {
        // What a box fills opaquely itself (a table's rows) is not filled first.
        juce::Graphics::ScopedSaveState save(g);
        exclude_opaque_areas(g, *this, {}, g.getClipBounds(), 3);
        g.fillAll(locked_fill(p));
        return;
    }

    juce::Colour bg = background(p, "editing_bgcolor", p->editing_bgcolor);
    juce::Point<int> o = t->canvasToComponentPoint(this, 0, 0);
    const bool presentation = v && v->presentation;
    const bool frame = presentation == (p->openinpresentation != 0);

    juce::Rectangle<int> d(o.x, o.y, getWidth() - o.x, getHeight() - o.y);
    if (frame) {
        double w = p->devicewidth, h = p->deviceheight;
        const rect &r = p->openrect;
        if (w == 0) w = r.width;
        if (h == 0) h = r.height;
        int right = getWidth(), bottom = getHeight();
        if (!(w == 0 && h == 0 && !(r.width > 0) && !(r.height > 0))) {
            juce::Point<int> c = t->canvasToComponentPoint(this, w, h);
            if (c.x != 0) right = c.x;
            if (c.y != 0) bottom = c.y;
        }
        d = juce::Rectangle<int>::leftTopRightBottom(o.x, o.y, right, bottom);
        juce::RectangleList<int> outside(getLocalBounds());
        outside.subtract(d);
        g.setColour(bg.contrasting(0.05f));
        g.fillRectList(outside);
    }
    g.setColour(bg);
    g.fillRect(d);
    paint_grid(g, *this, p, v && v->grid, t->scale, bg);
    if (frame) {
        g.setColour(bg.contrasting(0.7f));
        g.drawRect(d.expanded(1), 1);
    }
}

void PatcherContentComponent::paintOverChildren(juce::Graphics &g) {
    if (!canvas) return;
    if (canvas->lassoActive) {
        juce::Graphics::ScopedSaveState save(g);
        g.setOrigin(canvas->getCanvasComponent()->getPosition());
        // The tint first, then the white edge over it: the edge stays white.
        auto r = canvas->lassoRect;
        g.setColour(juce::Colour(PatcherComponent::selectionHighlightColour()));
        g.fillRect(r);
        g.setColour(juce::Colours::white);
        g.drawRect(r, 1);
    }
    if (canvas->getDragActive() && canvas->getView()) {
        double r[4];
        canvas->visibleCanvasRect(r);
        CanvasTransform *t = canvas->getTransform();
        auto a = t->canvasToComponentPoint(this, r[0], r[1]);
        auto b = t->canvasToComponentPoint(this, r[0] + r[2], r[1] + r[3]);
        g.setColour(juce::Colour(0x3F0000CDu));
        g.drawRect(juce::Rectangle<int>::leftTopRightBottom(a.x, a.y, b.x, b.y), 6);
    }
}

// ---- keyboard focus order --------------------------------------------------------------------

namespace {

// In a locked view a box names the box that takes the focus after (before) it
// by scripting name or id; every other case goes back to the canvas.
class PatcherKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit PatcherKeyboardFocusTraverser(PatcherComponent *c) : canvas(c) {}
    juce::Component *getNextComponent(juce::Component *current) override {
        return step(current, "nextfocus", canvas->getContent());
    }
    juce::Component *getPreviousComponent(juce::Component *current) override {
        // The canvas passes its focus on to the content.
        return step(current, "prevfocus", canvas);
    }
    juce::Component *getDefaultComponent(juce::Component *) override { return nullptr; }

private:
    juce::Component *step(juce::Component *current, const char *attr, juce::Component *fallback) {
        if (!canvas->isLocked()) return canvas->getContent();
        auto *bc = dynamic_cast<BoxComponent *>(current);
        if (!bc || !bc->getBox()) return fallback;
        symbol *name = object_attr_getsym(bc->getBox(), gensym(attr));
        if (!name || !name->name[0]) return fallback;
        jbox *target = jpatcher_getnamedbox(canvas->getPatcher(), name);
        if (!target) target = jpatcher_getboxbyid(canvas->getPatcher(), name);
        BoxComponent *next = target ? canvas->findBoxComponent(target) : nullptr;
        if (next && next->getWantsKeyboardFocus() && next->isEnabled()) return next;
        return fallback;
    }
    PatcherComponent *canvas;
};

}  // namespace

std::unique_ptr<juce::ComponentTraverser> PatcherContentComponent::createKeyboardFocusTraverser() {
    return std::make_unique<PatcherKeyboardFocusTraverser>(canvas);
}

// ---- the cached image of the cord layer ---------------------------------------------------------

PatcherLayerComponentImage::PatcherLayerComponentImage(juce::Component &layer) : owner(layer) {}

juce::Rectangle<int> PatcherLayerComponentImage::cachedArea() const {
    juce::Rectangle<int> used;
    for (auto *child : owner.getChildren()) {
        if (!child->isVisible()) continue;  // hidden cords of a locked view draw nothing
        auto b = child->getBounds();
        if (b.getWidth() > 0 && b.getHeight() > 0) used = used.isEmpty() ? b : used.getUnion(b);
    }
    // The part of the layer seen through its ancestors, up to the top-level one.
    juce::Rectangle<int> visible = owner.getLocalBounds();
    for (auto *p = owner.getParentComponent(); p && p->getParentComponent(); p = p->getParentComponent())
        visible = visible.getIntersection(owner.getLocalArea(p, p->getLocalBounds()));
    auto a = used.getIntersection(visible);
    return a.isEmpty() ? juce::Rectangle<int>() : a;
}

namespace {

// Whether the part of `clip` that an image would have to draw anew (outside
// `valid`, or all of it when the image does not fit) was drawn straight into
// a target before and has not changed since: then the image is made now.
// Otherwise the caller draws straight into the target, and `seen` takes the
// clip.
bool draw_into_image(const juce::Rectangle<int> &clip, const juce::RectangleList<int> &valid, bool fits,
                     juce::RectangleList<int> &seen) {
    juce::RectangleList<int> stale(clip);
    if (fits) stale.subtract(valid);
    if (stale.isEmpty()) return true;
    for (const auto &r : stale)
        if (!seen.containsRectangle(r)) {
            seen.add(clip);
            return false;
        }
    return true;
}

}  // namespace

void PatcherLayerComponentImage::paint(juce::Graphics &g) {
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto a = cachedArea();
    const auto pixels = (a.withZeroOrigin().toFloat() * scale).getSmallestIntegerContainer();
    const int iw = std::max(1, pixels.getWidth()), ih = std::max(1, pixels.getHeight());
    const bool fits = image.isValid() && image.getWidth() == iw && image.getHeight() == ih;
    const auto clip = g.getClipBounds().getIntersection(a);
    if (!clip.isEmpty() && !draw_into_image(clip, valid, fits, seen)) {
        owner.paintEntireComponent(g, false);
        return;
    }
    if (!fits) {
        image = juce::Image(owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, iw, ih, true,
                            juce::NativeImageType());
        valid.clear();
    }
    if (!a.isEmpty() && !valid.containsRectangle(a)) {
        juce::Graphics ig(image);
        auto &lg = ig.getInternalContext();
        lg.addTransform(juce::AffineTransform::scale(scale));
        // Only what is no longer valid is drawn again. (Clearing a fragmented
        // valid list would redraw every cord after each small change.)
        juce::RectangleList<int> invalid(a);
        invalid.subtract(valid);
        invalid.consolidate();
        invalid.offsetAll(-a.getX(), -a.getY());  // into the image's (unscaled) coordinates
        lg.clipToRectangleList(invalid);
        if (!owner.isOpaque()) {
            lg.setFill(juce::Colours::transparentBlack);
            lg.fillRect({0, 0, a.getWidth(), a.getHeight()}, true);
            lg.setFill(juce::Colours::black);
        }
        ig.setOrigin(-a.getPosition());
        owner.paintEntireComponent(ig, true);
        paints++;
    }
    valid.clear();
    if (!a.isEmpty()) valid.add(a);
    if (a.isEmpty()) return;
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(a.getPosition());
    g.setColour(juce::Colours::black.withAlpha(owner.getAlpha()));
    g.drawImageTransformed(image, juce::AffineTransform::scale(float(a.getWidth()) / float(image.getWidth()),
                                                               float(a.getHeight()) / float(image.getHeight())));
}

bool PatcherLayerComponentImage::invalidateAll() {
    valid.clear();
    seen.clear();
    return true;
}

bool PatcherLayerComponentImage::invalidate(const juce::Rectangle<int> &area) {
    valid.subtract(area);
    seen.subtract(area);
    return true;
}

void PatcherLayerComponentImage::releaseResources() { image = juce::Image(); }

void setLayerBuffered(juce::Component *layer, bool on) {
    if (!layer) return;
    if (on) {
        layer->setCachedComponentImage(new PatcherLayerComponentImage(*layer));
    } else {
        layer->setCachedComponentImage(nullptr);
        layer->repaint();
    }
}

// ---- the image of a box component ----------------------------------------------------------------

void ComponentImageOnReuse::paint(juce::Graphics &g) {
    if (!ZoomableComponent::clipToOwnBounds(owner, g)) return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;
    const bool fits = image.isValid() && image.getBounds() == imageBounds;
    const auto clip = g.getClipBounds().getIntersection(bounds);
    if (!fits || !valid.containsRectangle(bounds)) {
        if (!clip.isEmpty() && !draw_into_image(clip, valid, fits, seen)) {
            owner.paintEntireComponent(g, false);
            return;
        }
        // As the UI library's own cache: what is not valid is drawn again.
        if (!fits) {
            image = juce::Image(owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB,
                                std::max(1, imageBounds.getWidth()), std::max(1, imageBounds.getHeight()),
                                !owner.isOpaque());
            valid.clear();
        }
        juce::Graphics ig(image);
        auto &lg = ig.getInternalContext();
        lg.addTransform(juce::AffineTransform::scale(scale));
        for (const auto &r : valid) lg.excludeClipRectangle(r);
        if (!owner.isOpaque()) {
            lg.setFill(juce::Colours::transparentBlack);
            lg.fillRect(bounds, true);
            lg.setFill(juce::Colours::black);
        }
        owner.paintEntireComponent(ig, true);
    }
    valid = bounds;
    g.setColour(juce::Colours::black.withAlpha(owner.getAlpha()));
    g.drawImageTransformed(image, juce::AffineTransform::scale(float(bounds.getWidth()) / float(imageBounds.getWidth()),
                                                               float(bounds.getHeight()) / float(imageBounds.getHeight())),
                           false);
}

bool ComponentImageOnReuse::invalidateAll() {
    valid.clear();
    seen.clear();
    return true;
}

bool ComponentImageOnReuse::invalidate(const juce::Rectangle<int> &area) {
    valid.subtract(area);
    seen.subtract(area);
    return true;
}

void setImageOnReuse(juce::Component *c, bool on) {
    if (!c) return;
    if (!on) {
        c->setCachedComponentImage(nullptr);
        return;
    }
    if (!dynamic_cast<ComponentImageOnReuse *>(c->getCachedComponentImage()))
        c->setCachedComponentImage(new ComponentImageOnReuse(*c));
}

}  // namespace kiv::views
