// Drawing contexts: creation and release, the state stack, the context's
// transforms and line settings, and the matrix helpers on jgraphics_matrix
// records. Transforms are kept as single-precision affine transforms; points
// enter the path through the user matrix and the base matrix is applied when
// the path is drawn.
#include "graphics/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The constructor takes its values row by row, so xy comes before yx: x' = xx * x + xy * y + x0.
// The doubles are narrowed to float here, and the matrix operations that go through this function
// have float precision.
juce::AffineTransform to_affine(const jgraphics_matrix &m) {
    return juce::AffineTransform((float)m.xx, (float)m.xy, (float)m.x0, (float)m.yx, (float)m.yy, (float)m.y0);
}

void from_affine(const juce::AffineTransform &t, jgraphics_matrix &m) {
    m.xx = t.mat00;
    m.xy = t.mat01;
    m.x0 = t.mat02;
    m.yx = t.mat10;
    m.yy = t.mat11;
    m.y0 = t.mat12;
}

// Starts a state with an opaque black source; colour holds the same black in packed form, so the
// two have to be kept in step.
jgraphics_state *state_new(jgraphics_surface *surface) {
    auto *st = new jgraphics_state;
    st->surface = jgraphics_surface_reference(surface);
    // Called for its side effect: an image surface gets its juce::Graphics now, before the first
    // save or drawing call.
    jgraphics_surface_graphics(surface);
    st->source = jgraphics_pattern_create_rgba(0, 0, 0, 1);
    st->colour = jrgba_to_colour(0, 0, 0, 1);
    return st;
}

// Gives the copy its own dash array and its own references to surface and source, so either state
// can be released through state_free without affecting the other. A new field in jgraphics_state
// has to be copied here too, or it is lost on save and restore.
jgraphics_state *state_copy(const jgraphics_state *from) {
    auto *st = new jgraphics_state;
    st->surface = jgraphics_surface_reference(from->surface);
    st->base = from->base;
    st->user = from->user;
    st->inverse = from->inverse;
    st->source_matrix = from->source_matrix;
    std::memcpy(st->colour_transform, from->colour_transform, sizeof st->colour_transform);
    st->fill_rule = from->fill_rule;
    st->line_cap = from->line_cap;
    st->line_join = from->line_join;
    st->line_width = from->line_width;
    st->dash_count = from->dash_count;
    if (from->dash_count > 0 && from->dashes) {
        st->dashes = new float[(size_t)from->dash_count];
        std::memcpy(st->dashes, from->dashes, sizeof(float) * (size_t)from->dash_count);
    }
    st->dash_offset = from->dash_offset;
    st->font.font = from->font.font;
    st->source = from->source ? jgraphics_pattern_reference(from->source) : nullptr;
    st->colour = from->colour;
    return st;
}

// Gives back exactly what state_new and state_copy took: one reference each on source and surface,
// and the dash array.
void state_free(jgraphics_state *st) {
    if (!st) return;
    jgraphics_pattern_destroy(st->source);
    jgraphics_surface_destroy(st->surface);
    delete[] st->dashes;
    delete st;
}

// The surface ends up with two new references, one for the context and one for its state. The
// caller's own reference is not consumed.
jgraphics *context_new(jgraphics_surface *surface, const juce::AffineTransform &base) {
    auto *g = new jgraphics;
    g->surface = jgraphics_surface_reference(surface);
    g->state = state_new(surface);
    g->state->base = base;
    return g;
}

}  // namespace

uint32_t jrgba_to_colour(double red, double green, double blue, double alpha) {
    // Clamping comes before the shift because a value above 255 would spill into the neighbouring
    // channel. Opaque red packs to 0xFFFF0000.
    auto byte = [](double v) -> uint32_t {
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        return (uint32_t)jgraphics_round_value(v * 255.0);
    };
    return (byte(alpha) << 24) | (byte(red) << 16) | (byte(green) << 8) | byte(blue);
}

// Creates the juce::Graphics for an image on first use and keeps it in the surface, marked as
// owned. A surface with neither a graphics nor a valid image gives null, so callers must check.
juce::Graphics *jgraphics_surface_graphics(jgraphics_surface *s) {
    if (!s) return nullptr;
    if (!s->graphics && s->image.isValid()) {
        s->graphics = new juce::Graphics(s->image);
        s->owns_graphics = 1;
    }
    return s->graphics;
}

// Goes through the state's surface, not the context's, so drawing follows whatever surface the
// current state refers to.
juce::Graphics *jgraphics_target(jgraphics *g) {
    return g && g->state ? jgraphics_surface_graphics(g->state->surface) : nullptr;
}

// followedBy applies its argument second: points go through the user matrix, then the base. The
// context must not be null.
juce::AffineTransform jgraphics_drawing_transform(const jgraphics *g) {
    return g->state->user.followedBy(g->state->base);
}

// The user matrix plays no part here: the source matrix is combined with the base alone.
juce::AffineTransform jgraphics_source_transform(const jgraphics *g) {
    return g->state->source_matrix.followedBy(g->state->base);
}

jgraphics *jgraphics_create_forgraphics(juce::Graphics &graphics, const juce::AffineTransform &transform,
                                        double width, double height) {
    // Wraps a juce::Graphics that belongs to the caller, hence owns_graphics 0. The graphics must
    // outlive the returned context.
    auto *s = new jgraphics_surface;
    s->graphics = &graphics;
    s->owns_graphics = 0;
    s->width = width;
    s->height = height;
    jgraphics *g = context_new(s, transform);
    jgraphics_surface_destroy(s);  // the context and its state hold it now
    return g;
}

void jsvg_draw_recoloured_fitted(juce::Graphics &graphics, double width, double height, t_jsvg *svg,
                                 const jrgba &black_to, const rect &area) {
    if (!svg) return;
    t_jsvg_remap *remap = jsvg_remap_create(svg);
    const jrgba black{0, 0, 0, 1};
    jsvg_remap_addcolor(remap, &black, &black_to);
    t_jsvg *copy = nullptr;
    jsvg_remap_perform(remap, &copy);
    // Falls back to the original drawing when the remap yields no copy; just a copy is destroyed
    // at the end, since svg stays the caller's.
    t_jsvg *shown = copy ? copy : svg;
    double sw = 0, sh = 0;
    jsvg_get_size(shown, &sw, &sh);
    if (sw > 0 && sh > 0) {
        // The smaller ratio makes the whole drawing fit and the spare room is halved to centre it.
        // A 20 x 20 drawing in a 100 x 50 area gets k = min(5, 2.5) = 2.5, so it is 50 x 50 and
        // starts 25 from the left edge. The size test above keeps these divisions from dividing by
        // zero.
        const double k = std::min(area.width / sw, area.height / sh), w = sw * k, h = sh * k;
        rect r{area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
        jgraphics *jg = jgraphics_create_forgraphics(graphics, {}, width, height);
        jgraphics_draw_jsvg(jg, shown, &r, 0, 1.0);
        jgraphics_destroy(jg);
    }
    if (copy) jsvg_destroy(copy);
    jsvg_remap_destroy(remap);
}

// ---- exported: creation and lifetime ----

KIV_API jgraphics *jgraphics_create(jgraphics_surface *surface) {
    if (surface) return context_new(surface, {});
    // Without a surface the context draws on a private 1 x 1 image. Once the local reference is
    // dropped below, the context and its state are its holders.
    jgraphics_surface *own = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
    if (!own) return nullptr;
    jgraphics *g = context_new(own, {});
    jgraphics_surface_destroy(own);
    return g;
}

KIV_API jgraphics *jgraphics_create_zoomed(jgraphics_surface *surface, double zoom) {
    jgraphics *g = jgraphics_create(surface);
    if (g) {
        const float z = (float)zoom;
        // The zoom sits in the base transform, so jgraphics_get_matrix doesn't report it and
        // jgraphics_identity_matrix doesn't remove it.
        g->state->base = juce::AffineTransform(z, 0, 0, 0, z, 0);
    }
    return g;
}

KIV_API jgraphics *jgraphics_reference(jgraphics *g) {
    if (g) ++g->refcount;
    return g;
}

KIV_API void jgraphics_destroy(jgraphics *g) {
    // Counts down first and releases when the last reference goes; saved states that were not
    // restored are freed along with the current one.
    if (!g || --g->refcount > 0) return;
    state_free(g->state);
    while (!g->saved.empty()) {
        state_free(g->saved.back());
        g->saved.pop_back();
    }
    jgraphics_surface_destroy(g->surface);
    delete g;
}

KIV_API jgraphics_surface *jgraphics_get_target(jgraphics *g) { return g ? g->surface : nullptr; }

KIV_API jgraphics_surface *jgraphics_get_group_target(jgraphics *g) {
    return g && g->state ? g->state->surface : nullptr;
}

// ---- exported: states ----

KIV_API void jgraphics_save(jgraphics *g) {
    if (!g) return;
    // The copy goes onto the stack while the current state stays in use. g->state therefore keeps
    // its address across a save but changes on a restore, so don't hold the pointer over one.
    g->saved.push_back(state_copy(g->state));
    if (juce::Graphics *target = jgraphics_target(g)) target->saveState();
}

KIV_API void jgraphics_restore(jgraphics *g) {
    // A restore without a matching save is ignored before the target is touched, which keeps this
    // stack and the UI library's own state stack at the same depth.
    if (!g || g->saved.empty()) return;
    jgraphics_state *popped = g->saved.back();
    g->saved.pop_back();
    state_free(g->state);
    g->state = popped;
    // Uses the popped state's surface, because that is the one whose graphics was saved when the
    // state was pushed.
    if (juce::Graphics *target = jgraphics_surface_graphics(popped->surface)) target->restoreState();
}

// ---- exported: context transforms (the new operation applies first) ----

KIV_API void jgraphics_translate(jgraphics *g, double tx, double ty) {
    if (!g) return;
    // The offset passes through the existing matrix, as the new operation applies first: after a
    // scale by 2, translating by 10 adds 20 to mat02.
    auto &u = g->state->user;
    const float x = (float)tx, y = (float)ty;
    u.mat02 += u.mat00 * x + u.mat01 * y;
    u.mat12 += u.mat10 * x + u.mat11 * y;
    // The inverse is updated in step with the user matrix instead of being recomputed. Undoing the
    // newest operation comes last, so its output is simply shifted back.
    g->state->inverse.mat02 -= x;
    g->state->inverse.mat12 -= y;
}

KIV_API void jgraphics_scale(jgraphics *g, double sx, double sy) {
    if (!g) return;
    auto &u = g->state->user;
    const float x = (float)sx, y = (float)sy;
    // Scaling first multiplies the columns of the user matrix and leaves its translation alone.
    // The inverse scales its rows instead, including the translation, since there the scaling
    // comes last.
    u.mat00 *= x;
    u.mat10 *= x;
    u.mat01 *= y;
    u.mat11 *= y;
    auto &inv = g->state->inverse;
    // Both factors have to be non-zero for the inverse to stay finite.
    const float ix = 1.0f / x, iy = 1.0f / y;
    inv.mat00 *= ix;
    inv.mat01 *= ix;
    inv.mat02 *= ix;
    inv.mat10 *= iy;
    inv.mat11 *= iy;
    inv.mat12 *= iy;
}

KIV_API void jgraphics_rotate(jgraphics *g, double angle) {
    if (!g) return;
    auto &u = g->state->user;
    const float a = (float)angle;
    const float c = std::cos(a), s = std::sin(a);
    // All four values are computed before any is stored, because each one needs the old pair of
    // its row. A quarter turn of the identity gives xx 0, xy -1, yx 1, yy 0, which takes (1, 0) to
    // (0, 1).
    const float xx = u.mat00 * c + u.mat01 * s, xy = -u.mat00 * s + u.mat01 * c;
    const float yx = u.mat10 * c + u.mat11 * s, yy = -u.mat10 * s + u.mat11 * c;
    u.mat00 = xx;
    u.mat01 = xy;
    u.mat10 = yx;
    u.mat11 = yy;
    g->state->inverse = g->state->inverse.followedBy(juce::AffineTransform::rotation(-a));
}

KIV_API void jgraphics_transform(jgraphics *g, const jgraphics_matrix *matrix) {
    if (!g || !matrix) return;
    // The given matrix applies before the current one. As it can be any affine transform, the
    // inverse is computed anew.
    g->state->user = to_affine(*matrix).followedBy(g->state->user);
    g->state->inverse = g->state->user.inverted();
}

KIV_API void jgraphics_set_matrix(jgraphics *g, const jgraphics_matrix *matrix) {
    if (!g || !matrix) return;
    g->state->user = to_affine(*matrix);
    g->state->inverse = g->state->user.inverted();
}

// Reports the user matrix alone, without the base transform.
KIV_API void jgraphics_get_matrix(jgraphics *g, jgraphics_matrix *matrix) {
    if (g && matrix) from_affine(g->state->user, *matrix);
}

KIV_API void jgraphics_identity_matrix(jgraphics *g) {
    if (!g) return;
    g->state->user = {};
    g->state->inverse = {};
}

// "Device" here means the result of the user matrix; the base transform is not applied. If either
// coordinate pointer is null, neither value is converted.
KIV_API void jgraphics_user_to_device(jgraphics *g, double *x, double *y) {
    if (!g || !x || !y) return;
    float px = (float)*x, py = (float)*y;
    g->state->user.transformPoint(px, py);
    *x = px;
    *y = py;
}

// Relies on the inverse kept beside the user matrix, so code that changes one must update the
// other.
KIV_API void jgraphics_device_to_user(jgraphics *g, double *x, double *y) {
    if (!g || !x || !y) return;
    float px = (float)*x, py = (float)*y;
    g->state->inverse.transformPoint(px, py);
    *x = px;
    *y = py;
}

// ---- exported: line settings ----

KIV_API void jgraphics_set_line_width(jgraphics *g, double width) {
    if (g) g->state->line_width = width;
}
// The getters for the line settings answer 0 for a null context, which looks the same as a stored
// 0.
KIV_API double jgraphics_get_line_width(jgraphics *g) { return g ? g->state->line_width : 0; }
KIV_API void jgraphics_set_line_cap(jgraphics *g, long cap) {
    if (g) g->state->line_cap = (int)cap;
}
KIV_API long jgraphics_get_line_cap(jgraphics *g) { return g ? g->state->line_cap : 0; }
KIV_API void jgraphics_set_line_join(jgraphics *g, long join) {
    if (g) g->state->line_join = (int)join;
}
KIV_API long jgraphics_get_line_join(jgraphics *g) { return g ? g->state->line_join : 0; }
KIV_API void jgraphics_set_fill_rule(jgraphics *g, long rule) {
    if (g) g->state->fill_rule = (int)rule;
}
KIV_API long jgraphics_get_fill_rule(jgraphics *g) { return g ? g->state->fill_rule : 0; }

KIV_API void jgraphics_set_dash(jgraphics *g, const double *dashes, long count, double offset) {
    if (!g) return;
    jgraphics_state *st = g->state;
    // The old lengths go first, whatever the new count is. The new ones are copied as floats, so
    // the caller may release its array after the call.
    delete[] st->dashes;
    st->dashes = nullptr;
    // Without lengths there is nothing to dash with.
    st->dash_count = dashes ? (int)count : 0;
    if (st->dash_count > 0) {
        st->dashes = new float[(size_t)st->dash_count];
        for (int i = 0; i < st->dash_count; ++i) st->dashes[i] = (float)dashes[i];
    }
    st->dash_offset = offset;
}

// ---- exported: matrix records (the new operation applies last) ----

KIV_API void jgraphics_matrix_init(jgraphics_matrix *m, double xx, double yx, double xy, double yy, double x0,
                                   double y0) {
    // The arguments come column by column, xx and yx before xy and yy, unlike the row order in
    // to_affine.
    if (!m) return;
    m->xx = xx;
    m->yx = yx;
    m->xy = xy;
    m->yy = yy;
    m->x0 = x0;
    m->y0 = y0;
}

KIV_API void jgraphics_matrix_init_identity(jgraphics_matrix *m) { jgraphics_matrix_init(m, 1, 0, 0, 1, 0, 0); }

KIV_API void jgraphics_matrix_init_translate(jgraphics_matrix *m, double tx, double ty) {
    jgraphics_matrix_init(m, 1, 0, 0, 1, tx, ty);
}

KIV_API void jgraphics_matrix_init_scale(jgraphics_matrix *m, double sx, double sy) {
    jgraphics_matrix_init(m, sx, 0, 0, sy, 0, 0);
}

// A positive angle turns the x axis towards the y axis: yx is the sine and xy its negative.
KIV_API void jgraphics_matrix_init_rotate(jgraphics_matrix *m, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    jgraphics_matrix_init(m, c, s, -s, c, 0, 0);
}

KIV_API void jgraphics_matrix_translate(jgraphics_matrix *m, double tx, double ty) {
    if (!m) return;
    juce::AffineTransform t = to_affine(*m);
    // Applying last means the offset is added as it is: after a scale by 2, translating by 10 adds
    // 10, where jgraphics_translate would add 20.
    t.mat02 += (float)tx;
    t.mat12 += (float)ty;
    from_affine(t, *m);
}

KIV_API void jgraphics_matrix_scale(jgraphics_matrix *m, double sx, double sy) {
    if (!m) return;
    juce::AffineTransform t = to_affine(*m);
    const float x = (float)sx, y = (float)sy;
    // Whole rows are scaled, translation included: a matrix with x0 5 scaled by 2 ends with x0 10.
    t.mat00 *= x;
    t.mat01 *= x;
    t.mat02 *= x;
    t.mat10 *= y;
    t.mat11 *= y;
    t.mat12 *= y;
    from_affine(t, *m);
}

KIV_API void jgraphics_matrix_rotate(jgraphics_matrix *m, double angle) {
    if (!m) return;
    const juce::AffineTransform t = to_affine(*m);
    const float a = (float)angle;
    const float c = std::cos(a), s = std::sin(a);
    // The translation turns as well. With x0 3 and y0 0, a quarter turn gives x0 0 and y0 3. The
    // result is built apart from t so that each term reads the old values.
    juce::AffineTransform r(c * t.mat00 - s * t.mat10, c * t.mat01 - s * t.mat11, c * t.mat02 - s * t.mat12,
                            c * t.mat10 + s * t.mat00, c * t.mat11 + s * t.mat01, c * t.mat12 + s * t.mat02);
    from_affine(r, *m);
}

// result may be the same record as a or b, because both are read before it is written.
KIV_API void jgraphics_matrix_multiply(jgraphics_matrix *result, const jgraphics_matrix *a,
                                       const jgraphics_matrix *b) {
    if (!result || !a || !b) return;
    // first a, then b
    from_affine(to_affine(*a).followedBy(to_affine(*b)), *result);
}

KIV_API void jgraphics_matrix_invert(jgraphics_matrix *m) {
    if (!m) return;
    const juce::AffineTransform t = to_affine(*m);
    // A matrix without an inverse is left as it was, and the caller gets no sign of it.
    if (t.getDeterminant() == 0) return;
    from_affine(t.inverted(), *m);
}

KIV_API void jgraphics_matrix_transform_point(const jgraphics_matrix *m, double *x, double *y) {
    if (!m || !x || !y) return;
    float px = (float)*x, py = (float)*y;
    to_affine(*m).transformPoint(px, py);
    *x = px;
    *y = py;
}
