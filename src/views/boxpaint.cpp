// Painting of box components: the box's background layer and its own `paint`
// beneath the children; over them the selection frame, the border with the
// inlets and outlets (through the "#framelayer" cache), drag-over feedback,
// the unlocked-interaction mark and the annotation marker. All drawing is in
// box coordinates: the origin at the box's top-left corner, canvas units,
// the zoom applied by the drawing context. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "boxes/box.h"
#include "boxes/assist.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

long g_paint_calls = 0;

struct PaintSymbols {
    symbol *framelayer, *bglayer, *paint, *paintoverchildren, *cornersize, *bgcolor, *selection_aware,
        *formatpalette_istarget, *assist, *inletinfo, *box_selection, *io_unconnected, *toolbar_background_active,
        *outlet, *cool_inlet, *hot_inlet, *presentation_frame;
};
const PaintSymbols &psym() {
    static const PaintSymbols s{gensym("#framelayer"), gensym("#bglayer"), gensym("paint"),
                                gensym("paintoverchildren"), gensym("cornersize"), gensym("bgcolor"),
                                gensym("selection_aware"), gensym("formatpalette_istarget"), gensym("assist"),
                                gensym("inletinfo"), gensym("patcher_box_selection"),
                                gensym("patcher_io_unconnected"), gensym("toolbar_background_active"),
                                gensym("patcher_outlet"), gensym("patcher_cool_inlet"), gensym("patcher_hot_inlet"),
                                gensym("presentation_frame")};
    return s;
}

bool same(const jrgba &a, const jrgba &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

jrgba from_argb(uint32_t argb) {
    return juce_to_jrgba(juce::Colour(argb));
}

// A theme colour's on and off colours, fully transparent when the theme has none.
struct ThemePair {
    jrgba on, off;
};
ThemePair theme_pair(symbol *name) {
    uint32_t on = 0, second = 0;
    jcolor_getargbpair(name, &on, &second);
    // An entry without an off colour uses its on colour for both.
    return {from_argb(on), from_argb(second ? second : on)};
}

// A theme colour's on colour.
jrgba theme(symbol *name) { return theme_pair(name).on; }

// A method the object implements (present and not the do-nothing method).
method implemented(void *obj, symbol *name) {
    if (!obj || !object_is_valid(obj)) return nullptr;
    return zgetfn(obj, name);
}

// The drawing context of one paint of a box component, current in the view
// while it lives.
class BoxContext {
public:
    BoxContext(juce::Graphics &g, BoxComponent &bc, double zoom, int m, double w, double h)
        : view(bc.getCanvas() ? bc.getCanvas()->getView() : nullptr) {
        auto t = juce::AffineTransform::scale(float(zoom)).translated(float(m), float(m));
        jg = jgraphics_create_forgraphics(g, t, w + 14, h + 14);
        if (view) {
            previous = patcherview_get_jgraphics(view);
            patcherview_set_jgraphics(view, jg);
        }
    }
    ~BoxContext() {
        if (view && object_is_valid(view)) patcherview_set_jgraphics(view, previous);
        if (jg) jgraphics_destroy(jg);
    }
    jgraphics *jg = nullptr;
    void *view;
    void *previous = nullptr;
};

// Draws through a box layer: starts it, runs draw into a returned context
// (translated to box coordinates), ends it, then paints it. A layer drawn
// for the first time since it became invalid is drawn straight into the view
// instead; its image is made when it is painted again unchanged.
template <typename Draw>
void through_layer(BoxComponent &bc, jbox *b, void *view, symbol *name, double w, double h, Draw draw) {
    if (bc.firstDrawOfBoxLayer(name)) {
        if (auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view))) {
            jgraphics_save(g);
            draw(g);
            jgraphics_restore(g);
        }
        return;
    }
    if (auto *lg = static_cast<jgraphics *>(jbox_start_layer(b, view, name, w + 14, h + 14))) {
        jgraphics_translate(lg, 7, 7);
        draw(lg);
        jbox_end_layer(b, view, name);
    }
    if (jbox_paint_layer(b, view, name, -7, -7) != 0) {
        // No image could be cached (too large): draw straight into the view's context.
        if (auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view))) {
            jgraphics_save(g);
            draw(g);
            jgraphics_restore(g);
        }
    }
}

void fill_colour(jgraphics *g, const jrgba &c) {
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_fill(g);
    jgraphics_new_path(g);
}

// A shape drawn by many boxes at their own places, with its rasterisations
// for the few sub-pixel places and zooms in use.
struct KeptShape {
    juce::Path path;
    kiv::KeptFill kept{16};
};

// The half disc of an iolet of radius r at the origin of its 7-unit iolet
// rectangle: an arc round (3.5, 4) closed by its chord, the lower half for an
// inlet and the upper for an outlet. Laid out once through `g`'s own path
// calls (its path and matrix are left as they were).
KeptShape &half_disc(jgraphics *g, double r, double inset, bool outlet) {
    struct Entry {
        double r, inset;
        bool outlet;
        std::unique_ptr<KeptShape> shape;
    };
    static std::vector<Entry> shapes;
    for (auto &e : shapes)
        if (e.r == r && e.inset == inset && e.outlet == outlet) return *e.shape;
    auto shape = std::make_unique<KeptShape>();
    const juce::Path before = g->path;
    jgraphics_save(g);
    jgraphics_identity_matrix(g);
    jgraphics_new_path(g);
    if (!outlet) {
        jgraphics_arc(g, 3.5, 4, r, 0, M_PI);
        jgraphics_move_to(g, inset, 3 + inset);
        jgraphics_line_to(g, 7 - inset, 3 + inset);
    } else {
        jgraphics_arc(g, 3.5, 4, r, M_PI, 2 * M_PI);
        jgraphics_move_to(g, inset, 0.5 + inset);
        jgraphics_line_to(g, 7 - inset, 0.5 + inset);
    }
    shape->path = g->path;
    g->path = before;
    jgraphics_restore(g);
    shapes.push_back({r, inset, outlet, std::move(shape)});
    return *shapes.back().shape;
}

// The rounded rectangle of a box's frame, shared by every box of one size and
// frame and drawn with the same matrices (the same for every box of a view at
// one zoom, one pair for a layer's image and one for the view): its stroke's
// outline is laid out once and its coverage kept for a few sub-pixel places,
// so that a frame costs what filling that coverage costs. The few last used
// are kept.
jgraphics_path *frame_path(jgraphics *g, double b, double w, double h, double r) {
    struct Entry {
        double b, w, h, r;
        // Drawn into a layer's image or straight into the view: one each.
        juce::AffineTransform user, base;
        uint64_t lastUse;
        std::unique_ptr<jgraphics_path> path;
    };
    constexpr size_t kept_sizes = 128;
    static std::vector<Entry> frames;
    static uint64_t uses = 0;
    const juce::AffineTransform user = g->state->user, base = g->state->base;
    for (auto &e : frames)
        if (e.b == b && e.w == w && e.h == h && e.r == r && e.user == user && e.base == base) {
            e.lastUse = ++uses;
            return e.path.get();
        }
    auto path = std::make_unique<jgraphics_path>();
    path->stroke = std::make_unique<jgraphics_path::Stroke>();
    path->stroke->raster = kiv::KeptFill(16);
    // Laid out through `g`'s own path call at the identity (the current path
    // and matrix are left as they were).
    const juce::Path before = g->path;
    jgraphics_save(g);
    jgraphics_identity_matrix(g);
    jgraphics_new_path(g);
    jgraphics_rectangle_rounded(g, b / 2, b / 2, w - b, h - b, r, r);
    path->path = g->path;
    g->path = before;
    jgraphics_restore(g);
    if (frames.size() >= kept_sizes)
        frames.erase(std::min_element(frames.begin(), frames.end(),
                                      [](const Entry &x, const Entry &y) { return x.lastUse < y.lastUse; }));
    frames.push_back({b, w, h, r, user, base, ++uses, std::move(path)});
    return frames.back().path.get();
}

}  // namespace

long BoxComponent::paintCount() { return g_paint_calls; }

void BoxComponent::getBoxRect(double &x, double &y, double &width, double &height) const {
    const rect *r = &box->patching_rect;
    if (canvas && canvas->isPresentation() && box->presentation) r = &box->presentation_rect;
    x = r->x, y = r->y, width = r->width, height = r->height;
}

int BoxComponent::marginPixels() const { return canvas_round(7 * (transform ? transform->scale : 1.0)); }

bool BoxComponent::autoLockApplies() const {
    t_patcherview *v = canvas ? as_view(canvas->getView()) : nullptr;
    return v && !v->locked && v->autolockunselected && !isSelected(this);
}

void BoxComponent::repaintInset(double d) {
    double zoom = transform ? transform->scale : 1.0;
    int inset = int(d * zoom) + marginPixels();
    repaint(getLocalBounds().reduced(inset));
}

void BoxComponent::setLocked(bool locked) {
    const bool focus = !locked || (box && box->canhilite);
    setWantsKeyboardFocus(focus);
    setMouseClickGrabsKeyboardFocus(focus);
    applyContainedClicks(locked);
    invalidateBoxLayer(psym().framelayer);
    invalidateBoxLayer(psym().bglayer);
    void *view = canvas ? canvas->getView() : nullptr;
    if (view && implemented(box, gensym("patcherview_notify_locked")))
        object_method(box, gensym("patcherview_notify_locked"), view);
}

void BoxComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    if (!box || !canvas) return;
    void *view = canvas->getView();
    double bx, by, w, h;
    getBoxRect(bx, by, w, h);
    const double zoom = transform ? transform->scale : 1.0;
    const int m = marginPixels();
    BoxContext ctx(g, *this, zoom, m, w, h);
    if (!ctx.jg) return;
    jboxdrawparams dp{};
    jbox_getdrawparams(box, &dp);

    // Background: a rounded rectangle cached in "#bglayer".
    if (box->drawbglayer && dp.bglayercolor.alpha > 0) {
        if (!same(dp.bglayercolor, cachedBg) || dp.corner_radius != cachedBgRadius) {
            invalidateBoxLayer(psym().bglayer);
            cachedBg = dp.bglayercolor;
            cachedBgRadius = dp.corner_radius;
        }
        const double b = dp.frame_width, r = dp.corner_radius;
        const jrgba c = dp.bglayercolor;
        through_layer(*this, box, view, psym().bglayer, w, h, [&](jgraphics *lg) {
            jgraphics_rectangle_rounded(lg, b / 2, b / 2, w - b, h - b, r, r);
            fill_colour(lg, c);
        });
    }

    // The box's own painting, clipped to the box.
    if (method paint = implemented(box, psym().paint)) {
        (void)paint;
        g.saveState();
        g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
        jgraphics_save(ctx.jg);
        jgraphics_new_path(ctx.jg);
        juce::Component::SafePointer<BoxComponent> alive(this);
        g_paint_calls++;
        object_method(box, psym().paint, view);
        if (alive) {
            jgraphics_new_path(ctx.jg);
            jgraphics_restore(ctx.jg);
        }
        g.restoreState();
        if (!alive) return;
    }

    // The box's text: its text field paints itself over the box's own
    // painting, inside the field's text margins, unless an editor shows the
    // text instead.
    void *field = kiv::box_textfield(box);
    if (field && object_is_valid(field) && !isEditingText() && implemented(field, psym().paint)) {
        double left = 0, top = 0, right = 0, bottom = 0;
        textfield_get_textmargins(field, &left, &top, &right, &bottom);
        g.saveState();
        g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
        jgraphics_save(ctx.jg);
        jgraphics_translate(ctx.jg, left, top);
        jgraphics_new_path(ctx.jg);
        object_method(field, psym().paint, view);
        jgraphics_new_path(ctx.jg);
        jgraphics_restore(ctx.jg);
        g.restoreState();
    }
}

void BoxComponent::paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &) {
    if (!box || !canvas) return;
    void *view = canvas->getView();
    t_patcherview *v = as_view(view);
    const bool locked = canvas->isLocked();
    double bx, by, w, h;
    getBoxRect(bx, by, w, h);
    const double zoom = transform ? transform->scale : 1.0;
    const int m = marginPixels();
    jboxdrawparams dp{};
    jbox_getdrawparams(box, &dp);
    const double cornersize = object_attr_getfloat(box, psym().cornersize);
    BoxContext ctx(g, *this, zoom, m, w, h);
    jgraphics *jg = ctx.jg;
    if (!jg) return;

    if (box->paintoverchildren && implemented(box, psym().paintoverchildren)) {
        juce::Component::SafePointer<BoxComponent> alive(this);
        g.saveState();
        g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
        jgraphics_save(jg);
        object_method(box, psym().paintoverchildren, view);
        g.restoreState();
        // A box that went away while painting leaves nothing more to draw.
        if (!alive) return;
        jgraphics_restore(jg);
    }

    // Selection frame.
    const bool autolock = autoLockApplies();
    bool handles_itself = implemented(box, psym().selection_aware) &&
                          !object_method(view, psym().formatpalette_istarget, box);
    bool editor_open = isEditingText();
    bool moving_boxes = canvas->moving || canvas->sizing;
    if ((isSelected(this) || (v && v->autolockunselected && (frameHover || inspectorShown))) && !handles_itself &&
        !moving_boxes && !editor_open) {
        jrgba sel = theme(psym().box_selection);
        bool wide = autolock && frameHover;
        double gw = wide ? 4 : 2;
        sel.alpha = wide ? 0.4 : 0.8;
        if (cornersize != 0)
            jgraphics_rectangle_rounded(jg, -gw / 2, -gw / 2, w + gw, h + gw, cornersize + 3, cornersize + 3);
        else
            jgraphics_rectangle(jg, -gw / 2, -gw / 2, w + gw, h + gw);
        jgraphics_set_source_jrgba(jg, &sel);
        jgraphics_set_line_width(jg, gw);
        jgraphics_stroke(jg);
        jgraphics_new_path(jg);
    }

    // Frame cache: any change of the frame's look redraws both layers.
    if (!same(dp.framecolor, cachedFrame) || dp.frame_width != cachedFrameWidth ||
        dp.corner_radius != cachedFrameRadius) {
        invalidateBoxLayer(psym().framelayer);
        invalidateBoxLayer(psym().bglayer);
        cachedFrame = dp.framecolor;
        cachedFrameWidth = dp.frame_width;
        cachedFrameRadius = dp.corner_radius;
    }

    // Inlets, outlets and border. Highlighted or hovered iolets change from
    // paint to paint, so the cached frame is only used while none is shown.
    bool dynamic = mouseOver || highlightedInlet >= 0 || highlightedOutlet >= 0;
    if (dp.frame_width > 0 && dp.framecolor.alpha > 0 && !dynamic) {
        through_layer(*this, box, view, psym().framelayer, w, h,
                      [&](jgraphics *lg) { paintInletsAndOutlets(lg, dp, w, h); });
    } else {
        paintInletsAndOutlets(jg, dp, w, h);
    }

    // Drag-over feedback.
    if (box->draghover) {
        jgraphics_rectangle_rounded(jg, 3, 3, w - 6, h - 6, cornersize, cornersize);
        jrgba blue = from_argb(0x3F0000CD);
        jgraphics_set_source_jrgba(jg, &blue);
        jgraphics_set_line_width(jg, 6);
        jgraphics_stroke(jg);
        jgraphics_new_path(jg);
    }

    if (!locked) {
        if (canvas->clickThroughBox.get() == this) {
            jgraphics_rectangle_rounded(jg, 0, 0, w, h, cornersize, cornersize);
            jrgba green{0.03, 0.86, 0.24, 0.15};
            jgraphics_set_source_jrgba(jg, &green);
            jgraphics_set_line_width(jg, 7);
            jgraphics_stroke(jg);
            jgraphics_new_path(jg);
        }
        if (kiv::box_annotation(box) && kiv::box_annotation(box)[0]) {
            jgraphics_rectangle(jg, w - 9, 3, 6, 6);
            fill_colour(jg, from_argb(0xB3EEE8AA));
        }
    }
}

void BoxComponent::paintInletsAndOutlets(jgraphics *g, const jboxdrawparams &dp, double w, double h) {
    void *view = canvas->getView();
    t_patcherview *v = as_view(view);
    const bool locked = canvas->isLocked();
    const double zoom = transform ? transform->scale : 1.0;

    bool draw = !(locked && !box->lockedhilite);
    if (draw && autoLockApplies() && !isSelected(this) && !frameHover && !inspectorShown && highlightedInlet < 0)
        draw = highlightedOutlet >= 0;
    bool full = mouseOver && !canvas->moving && !(v && v->autolockunselected) && canvas->newPatchlines.empty();
    bool highlighted = full || highlightedInlet >= 0 || highlightedOutlet >= 0;

    const double b = dp.frame_width;
    if (b > 0 && dp.framecolor.alpha > 0) {
        jgraphics_set_source_jrgba(g, &dp.framecolor);
        jgraphics_set_line_width(g, std::fabs(b));
        if (g->path.isEmpty()) {
            jgraphics_stroke_path_reusing(g, frame_path(g, b, w, h, dp.corner_radius), true);
        } else {
            jgraphics_rectangle_rounded(g, b / 2, b / 2, w - b, h - b, dp.corner_radius, dp.corner_radius);
            jgraphics_stroke(g);
        }
        jgraphics_new_path(g);
    }

    const jrgba U = theme(psym().io_unconnected);
    const jrgba T = theme(psym().toolbar_background_active);
    jrgba bg{1, 1, 1, 1};
    object_attr_getcolor(box, psym().bgcolor, &bg);
    // The background overlaid with black (light backgrounds) or white (dark ones).
    const jrgba C = juce_to_jrgba(jrgba_to_juce(bg).withAlpha(1.0f).contrasting(0.21f));

    if (v && v->presentation) return;

    // The inlets that cords end at and the outlets they start from, in one
    // walk over the patcher's cords.
    std::vector<int64_t> cords_in, cords_out;
    if (box->patcher && box->patcher->lines) {
        for (jpatchline *l : canvas->cordsOfBox(box)) {
            if (l->box2 == box) cords_in.push_back(l->inletnum);
            if (l->box1 == box) cords_out.push_back(l->outletnum);
        }
    }
    auto connected = [&](long j, bool outlet) {
        const auto &v = outlet ? cords_out : cords_in;
        return std::find(v.begin(), v.end(), int64_t(j)) != v.end();
    };
    auto disc = [&](double x, double y, double d, const jrgba &c) {
        jgraphics_ellipse(g, x, y, d, d);
        fill_colour(g, c);
    };
    // The half disc of an iolet: the lower half for inlets, the upper for
    // outlets; every box draws the same few, each rasterised once.
    auto half = [&](double x, double y, double r, double inset, const jrgba &c, bool outlet) {
        KeptShape &shape = half_disc(g, r, inset, outlet);
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_fill_kept(g, shape.path, shape.kept, x, y);
    };

    auto one = [&](long j, bool outlet, bool cold, int hi) {
        rect r{0, 0, 0, 0};
        if (jbox_get_ioletrect(box, j, &r, outlet) != 0) return;
        const double x = r.x, y = r.y;
        const ThemePair pair = theme_pair(outlet ? psym().outlet : cold ? psym().cool_inlet : psym().hot_inlet);
        const jrgba &on = pair.on, &off = pair.off;
        if (j == hi) {
            const bool small_zoom = zoom <= 1.5;
            const double s = small_zoom ? 11 : 7;
            const double ox = small_zoom ? x - 2 : x, oy = small_zoom ? y - 1.5 : y + 0.5;
            disc(ox, oy, s, off);
            if (small_zoom)
                disc(ox + 2, oy + 2, s - 4, T);
            else
                disc(ox + 1, oy + 1, s - 2, T);
        } else if (connected(j, outlet)) {
            if (highlighted) {
                disc(x, y + 0.5, 7, on);
                disc(x + 1, y + 1.5, 5, T);
            } else {
                half(x, y, 3.5, 0, on, outlet);
                half(x, y, 2.5, 1, T, outlet);
            }
        } else if (draw) {
            const jrgba &c = (highlighted || box->lockedhilite) ? U : C;
            if (highlighted)
                disc(x, y + 0.5, 7, c);
            else
                half(x, y, 3.5, 0, c, outlet);
        }
    };

    if (draw || highlighted) {
        long n = jbox_getnuminlets(box);
        void *obj = box_object(box);
        const bool has_assist = implemented(obj, psym().assist) != nullptr;
        for (long j = 0; j < n; j++) {
            // The assistance asks the object's `inletinfo` whether the inlet is cold.
            char cold = 0;
            if (has_assist) {
                char text[k_assist_object_room];
                box_assist(box, ASSIST_INLET, j, text, sizeof text, &cold, obj);
            }
            one(j, false, cold != 0, highlightedInlet);
        }
        long k = jbox_getnumoutlets(box);
        for (long j = 0; j < k; j++) one(j, true, false, highlightedOutlet);
    }

    if (!locked && !isSelected(this) && box->presentation) {
        jgraphics_rectangle_rounded(g, 0, 0, w, h, dp.corner_radius, dp.corner_radius);
        jrgba pf = theme(psym().presentation_frame);
        jgraphics_set_source_jrgba(g, &pf);
        jgraphics_set_line_width(g, 5);
        jgraphics_stroke(g);
        jgraphics_new_path(g);
    }
}

// ---- the progress bar and the contained component ---------------------------------------------

void BoxComponent::showProgressBar(double *value) {
    if (progressBar || !value) return;
    progressBar = std::make_unique<juce::ProgressBar>(*value);
    progressBar->setPercentageDisplay(false);
    // Black or white over the box's colour, half transparent, on no background.
    jrgba bg{0, 0, 0, 1};
    if (box) object_attr_getjrgba(box, gensym("bgcolor"), &bg);
    progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
    progressBar->setColour(juce::ProgressBar::foregroundColourId,
                           jrgba_to_juce(bg).contrasting(1.0f).withAlpha(juce::uint8(127)));
    addAndMakeVisible(progressBar.get());
    const int m = marginPixels();
    progressBar->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
    startProgress(*value);
}

void BoxComponent::hideProgressBar() {
    progressBar.reset();
    stopProgress();
}

void BoxComponent::rememberContainedClicks() {
    juce::Component *c = getContainedComponent();
    if (!c) return;
    bool self = false, children = false;
    c->getInterceptsMouseClicks(self, children);
    containedTookClicks = self, containedChildrenTookClicks = children;
    applyContainedClicks(canvas && canvas->isLocked());
    moved();
    if (movementWatcher) movementWatcher->componentMovedOrResized(true, true);
}

void BoxComponent::applyContainedClicks(bool locked) {
    juce::Component *c = getContainedComponent();
    if (!c) return;
    if (locked)
        c->setInterceptsMouseClicks(containedTookClicks, containedChildrenTookClicks);
    else
        c->setInterceptsMouseClicks(false, false);
}

}  // namespace kiv::views
