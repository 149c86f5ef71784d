// Putting pixels down: filling, stroking and painting with the current source,
// clipping, and the direct calls that draw rectangles, lines and images with
// the state's solid colour straight through the UI library's Graphics, for the
// speed that box and view painting needs.
#include "graphics/graphics.h"

#include <algorithm>
#include <cmath>

#include "graphics/solidfill.h"
#include "kiv/sysmem.h"

namespace {

// The stroke scale of a transform: how much it stretches a unit diagonal.
float stroke_scale(const juce::AffineTransform &t) {
    if (t.isIdentity()) return 1.0f;
    float ax = 0, ay = 0, bx = 0.70710677f, by = 0.70710677f;
    t.transformPoints(ax, ay, bx, by);
    return std::hypot(bx - ax, by - ay);
}

juce::PathStrokeType stroke_type(const jgraphics_state *st, float thickness) {
    const auto join = st->line_join == 0   ? juce::PathStrokeType::mitered
                      : st->line_join == 1 ? juce::PathStrokeType::curved
                                           : juce::PathStrokeType::beveled;
    const auto cap = st->line_cap == 0   ? juce::PathStrokeType::butt
                     : st->line_cap == 1 ? juce::PathStrokeType::rounded
                                         : juce::PathStrokeType::square;
    return juce::PathStrokeType(thickness, join, cap);
}

int round_int(float v) { return (int)jgraphics_round_value(v); }

// The target with its colour set to the state's packed colour, for the direct calls.
juce::Graphics *direct_target(jgraphics *g) {
    juce::Graphics *target = jgraphics_target(g);
    if (target) target->setColour(juce::Colour(g->state->colour));
    return target;
}

// Fills `path` through `t` as target.fillPath does when the path is one
// rectangle along the axes whose corners land on whole pixels of an image
// drawn by the software renderer, within a clip of rectangles, with a solid
// colour, and ending inside the clip's right side: as that rectangle of
// pixels, the pixels fillPath sets (every one fully covered), without laying
// out an edge table over the clip. False, and nothing drawn, for any other
// path or state.
bool fill_pixel_rectangle(juce::Graphics &target, const juce::Path &path, const juce::AffineTransform &t) {
    using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
    SavedState *state = kiv::software_renderer_state(target);
    if (!state || state->clip == nullptr || !state->fillType.isColour() || !state->transform.isOnlyTranslated ||
        t.mat01 != 0 || t.mat10 != 0 ||
        !dynamic_cast<SavedState::RectangleListRegionType *>(state->clip.get()))
        return false;
    // One subpath of four corners, perhaps back to the first and closed.
    float xs[5], ys[5];
    int n = 0;
    bool closed = false;
    for (juce::Path::Iterator it(path); it.next();) {
        if (closed) return false;
        if (it.elementType == juce::Path::Iterator::startNewSubPath) {
            if (n != 0) return false;
        } else if (it.elementType == juce::Path::Iterator::lineTo) {
            if (n == 0 || n == 5) return false;
        } else if (it.elementType == juce::Path::Iterator::closePath) {
            closed = true;
            continue;
        } else {
            return false;
        }
        xs[n] = it.x1, ys[n] = it.y1;
        n++;
    }
    if (n == 5 && (xs[4] != xs[0] || ys[4] != ys[0])) return false;
    if (n != 4 && n != 5) return false;
    const bool across = ys[0] == ys[1] && xs[1] == xs[2] && ys[2] == ys[3] && xs[3] == xs[0];
    const bool down = xs[0] == xs[1] && ys[1] == ys[2] && xs[2] == xs[3] && ys[3] == ys[0];
    if (!across && !down) return false;
    float x1 = xs[0], y1 = ys[0], x2 = xs[2], y2 = ys[2];
    t.transformPoints(x1, y1, x2, y2);
    for (float v : {x1, y1, x2, y2})
        if (!(std::abs(v) <= 1.0e6f) || v != std::floor(v)) return false;
    const auto r = juce::Rectangle<int>::leftTopRightBottom(int(std::min(x1, x2)), int(std::min(y1, y2)),
                                                            int(std::max(x1, x2)), int(std::max(y1, y2)));
    // fillPath lays its table out over the clip's bounds and puts what lies
    // past their right side onto their last column, a level or two off: a
    // rectangle running out there keeps that way.
    if (r.getRight() + state->transform.offset.x > state->clip->getClipBounds().getRight()) return false;
    if (!r.isEmpty()) target.fillRect(r);
    return true;
}

}  // namespace

// ---- exported: path drawing ----

KIV_API void jgraphics_fill_preserve_with_alpha(jgraphics *g, double alpha) {
    if (!g) return;
    g->path.setUsingNonZeroWinding(g->state->fill_rule == 0);
    juce::Graphics *target = jgraphics_target(g);
    if (!target) return;
    jgraphics_apply_source(g, *target, alpha);
    if (target->isClipEmpty() || g->path.isEmpty()) return;
    if (fill_pixel_rectangle(*target, g->path, g->state->base)) return;
    target->fillPath(g->path, g->state->base);
}

KIV_API void jgraphics_fill_with_alpha(jgraphics *g, double alpha) {
    jgraphics_fill_preserve_with_alpha(g, alpha);
    jgraphics_new_path(g);
}

KIV_API void jgraphics_fill_preserve(jgraphics *g) { jgraphics_fill_preserve_with_alpha(g, 1.0); }

KIV_API void jgraphics_fill(jgraphics *g) { jgraphics_fill_with_alpha(g, 1.0); }

KIV_API void jgraphics_stroke_preserve_with_alpha(jgraphics *g, double alpha) {
    if (!g) return;
    jgraphics_state *st = g->state;
    juce::Graphics *target = jgraphics_target(g);
    if (st->dash_count < 1) {
        const float thickness = (float)st->line_width * stroke_scale(jgraphics_drawing_transform(g));
        g->path.setUsingNonZeroWinding(st->fill_rule == 0);
        if (!target) return;
        jgraphics_apply_source(g, *target, alpha);
        target->strokePath(g->path, stroke_type(st, thickness), st->base);
        return;
    }
    // Dashes are laid out in path coordinates; the base matrix scales the outline later.
    const float scale = stroke_scale(st->user);
    const float thickness = (float)st->line_width * scale;
    auto *lengths = static_cast<float *>(sysmem_newptr(sizeof(float) * (uint64_t)st->dash_count));
    if (!lengths) return;
    for (int i = 0; i < st->dash_count; ++i) lengths[i] = st->dashes[i] * scale;
    juce::Path outline;
    stroke_type(st, thickness).createDashedStroke(outline, g->path, lengths, st->dash_count, {}, 1.0f);
    sysmem_freeptr(lengths);
    if (!target) return;
    jgraphics_apply_source(g, *target, alpha);
    if (target->isClipEmpty() || outline.isEmpty()) return;
    target->fillPath(outline, st->base);
}

void jgraphics_stroke_path_reusing(jgraphics *g, jgraphics_path *path, bool plain_at_clip_right) {
    if (!g || !path) return;
    jgraphics_state *st = g->state;
    juce::Graphics *target = jgraphics_target(g);
    if (st->dash_count >= 1 || !target) {
        jgraphics_new_path(g);
        jgraphics_append_path(g, path);
        jgraphics_stroke(g);
        return;
    }
    jgraphics_new_path(g);
    const float thickness = (float)st->line_width * stroke_scale(jgraphics_drawing_transform(g));
    const float scale = target->getInternalContext().getPhysicalPixelScaleFactor();
    auto &c = path->stroke;
    if (!c || c->user != st->user || c->base != st->base || c->thickness != thickness || c->scale != scale ||
        c->join != st->line_join || c->cap != st->line_cap || c->fillRule != st->fill_rule) {
        // What jgraphics_stroke does: the path through the user matrix, stroked
        // through the base matrix (the UI library's strokePath lays out the same
        // outline before filling it).
        juce::Path source;
        source.addPath(path->path, st->user);
        source.setUsingNonZeroWinding(st->fill_rule == 0);
        if (!c) c = std::make_unique<jgraphics_path::Stroke>();
        c->outline.clear();
        c->raster.clear();
        stroke_type(st, thickness).createStrokedPath(c->outline, source, st->base, scale);
        c->user = st->user;
        c->base = st->base;
        c->thickness = thickness;
        c->scale = scale;
        c->join = st->line_join;
        c->cap = st->line_cap;
        c->fillRule = st->fill_rule;
    }
    jgraphics_apply_source(g, *target, 1.0);
    if (target->isClipEmpty() || c->outline.isEmpty()) return;
    if (plain_at_clip_right)
        if (auto *state = kiv::software_renderer_state(*target); state && state->clip != nullptr) {
            const auto device = c->outline.getBoundsTransformed(state->transform.getTransform());
            if (device.getSmallestIntegerContainer().getRight() >= state->clip->getClipBounds().getRight()) {
                target->fillPath(c->outline);
                return;
            }
        }
    c->raster.fill(*target, c->outline);
}

void jgraphics_fill_path_reusing(jgraphics *g, jgraphics_path *path) {
    if (!g || !path) return;
    if (!path->fill) path->fill = std::make_unique<kiv::KeptFill>();
    jgraphics_fill_kept(g, path->path, *path->fill, 0, 0);
}

void jgraphics_fill_kept(jgraphics *g, const juce::Path &path, kiv::KeptFill &kept, double dx, double dy) {
    if (!g) return;
    jgraphics_new_path(g);
    jgraphics_state *st = g->state;
    juce::Graphics *target = jgraphics_target(g);
    if (!target) return;
    jgraphics_apply_source(g, *target, 1.0);
    if (target->isClipEmpty() || path.isEmpty()) return;
    auto t = st->user.followedBy(st->base);
    if (dx != 0 || dy != 0) t = juce::AffineTransform::translation(float(dx), float(dy)).followedBy(t);
    if (path.isUsingNonZeroWinding() != (st->fill_rule == 0)) {
        // Under the other rule: filled the plain way.
        juce::Path ruled(path);
        ruled.setUsingNonZeroWinding(st->fill_rule == 0);
        target->fillPath(ruled, t);
        return;
    }
    kept.fill(*target, path, t);
}

KIV_API void jgraphics_stroke_with_alpha(jgraphics *g, double alpha) {
    jgraphics_stroke_preserve_with_alpha(g, alpha);
    jgraphics_new_path(g);
}

KIV_API void jgraphics_stroke_preserve(jgraphics *g) { jgraphics_stroke_preserve_with_alpha(g, 1.0); }

KIV_API void jgraphics_stroke(jgraphics *g) { jgraphics_stroke_with_alpha(g, 1.0); }

KIV_API void jgraphics_paint_with_alpha(jgraphics *g, double alpha) {
    juce::Graphics *target = jgraphics_target(g);
    if (!target) return;
    jgraphics_apply_source(g, *target, alpha);
    target->fillAll();
}

KIV_API void jgraphics_paint(jgraphics *g) { jgraphics_paint_with_alpha(g, 1.0); }

KIV_API void jgraphics_clip(jgraphics *g, double x, double y, double width, double height) {
    juce::Graphics *target = jgraphics_target(g);
    if (!target) return;
    float x1 = (float)x, y1 = (float)y, x2 = (float)(x + width), y2 = (float)(y + height);
    jgraphics_drawing_transform(g).transformPoints(x1, y1, x2, y2);
    target->reduceClipRegion((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1));
}

// ---- exported: direct drawing ----

KIV_API void jgraphics_rectangle_fill_fast(jgraphics *g, double x, double y, double width, double height) {
    if (!g || !(width > 0 && height > 0)) return;
    juce::Graphics *target = direct_target(g);
    if (!target) return;
    float x1 = (float)x, y1 = (float)y, x2 = (float)(x + width), y2 = (float)(y + height);
    jgraphics_drawing_transform(g).transformPoints(x1, y1, x2, y2);
    target->fillRect(round_int(x1), round_int(y1), round_int(x2 - x1), round_int(y2 - y1));
}

KIV_API void jgraphics_rectangle_draw_fast(jgraphics *g, double x, double y, double width, double height,
                                           double linewidth) {
    if (!g) return;
    juce::Graphics *target = direct_target(g);
    if (!target) return;
    const juce::AffineTransform t = jgraphics_drawing_transform(g);
    float x1 = (float)x, y1 = (float)y, x2 = (float)(x + width), y2 = (float)(y + height);
    t.transformPoints(x1, y1, x2, y2);
    float lx = (float)(x + linewidth), ly = (float)(y + linewidth);
    t.transformPoint(lx, ly);
    const float thickness = lx - x1;
    target->drawRect(juce::Rectangle<int>(round_int(x1), round_int(y1), round_int(x2 - x1), round_int(y2 - y1)),
                     round_int(thickness));
}

KIV_API void jgraphics_line_draw_fast(jgraphics *g, double x1, double y1, double x2, double y2, double linewidth) {
    if (!g) return;
    juce::Graphics *target = direct_target(g);
    if (!target) return;
    const juce::AffineTransform t = jgraphics_drawing_transform(g);
    float ax = (float)x1, ay = (float)y1, bx = (float)x2, by = (float)y2;
    t.transformPoints(ax, ay, bx, by);
    float lx = (float)(x1 + linewidth), ly = (float)(y1 + linewidth);
    t.transformPoint(lx, ly);
    target->drawLine(ax, ay, bx, by, lx - ax);
}

KIV_API void jgraphics_image_surface_draw(jgraphics *g, jgraphics_surface *surface, rect srcrect, rect destrect) {
    if (!g || !surface || !surface->image.isValid()) return;
    juce::Graphics *target = direct_target(g);
    if (!target) return;
    float x1 = (float)destrect.x, y1 = (float)destrect.y;
    float x2 = (float)(destrect.x + destrect.width), y2 = (float)(destrect.y + destrect.height);
    jgraphics_drawing_transform(g).transformPoints(x1, y1, x2, y2);
    const int dw = round_int(x2 - x1), dh = round_int(y2 - y1);
    const int sw = (int)jgraphics_round_value(srcrect.width), sh = (int)jgraphics_round_value(srcrect.height);
    // An empty source or destination has nothing to scale.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    target->drawImage(surface->image, round_int(x1), round_int(y1), dw, dh, (int)jgraphics_round_value(srcrect.x),
                      (int)jgraphics_round_value(srcrect.y), sw, sh);
}

KIV_API void jgraphics_image_surface_draw_fast(jgraphics *g, jgraphics_surface *surface) {
    if (!g) return;
    juce::Graphics *target = direct_target(g);
    if (!target) return;
    float ox = 0, oy = 0;
    jgraphics_drawing_transform(g).transformPoint(ox, oy);
    if (surface && surface->image.isValid() && !target->isClipEmpty())
        target->drawImageAt(surface->image, (int)std::nearbyint(ox), (int)std::nearbyint(oy));
}

KIV_API void jgraphics_diagonal_line_fill(jgraphics *g, double linewidth, double, double y, double width,
                                          double height) {
    // Without a positive size and line width there is no hatching (and the steps would never end).
    if (!g || !(width > 0) || !(height > 0) || !(linewidth > 0) || !std::isfinite(width) || !std::isfinite(height))
        return;
    jgraphics_save(g);
    jgraphics_scale(g, width, width);
    jgraphics_set_line_width(g, linewidth / width);
    const double r = height / width;
    const double limit = width * std::max(2 * width / height, 2 * height / width);
    for (double s = 0; s < limit; s += 2.5 * linewidth) {
        jgraphics_move_to(g, s / width, y);
        jgraphics_line_to(g, s / width - r, y + r);
        jgraphics_stroke_preserve_with_alpha(g, 1);
        jgraphics_new_path(g);
    }
    jgraphics_restore(g);
}
