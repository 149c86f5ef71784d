// Patterns and sources: solid colours, linear and radial gradients and image
// surfaces as the fills the UI library draws with, the source of a context
// with its colour transform, the shared checkerboard, offscreen groups, and a
// source made from a fill description.
#include "graphics/graphics.h"

#include <cmath>

#include "kiv/legacy.h"

namespace {

// Turns reference-counted pattern objects into JUCE fills and installs them as the source of a
// context's state. A pattern is created, given stops or a matrix, and handed to
// jgraphics_set_source, which takes its own reference and records the user matrix. At drawing time
// jgraphics_apply_source asks the source for its fill, and make_fill keeps the last one it built.
// Solid colours pass through the state's colour transform when they are set. Groups swap the
// state's surface for an offscreen one between a save and a restore, and come back as an image
// pattern.
jgraphics_surface *shared_surface = nullptr;
t_jpattern *shared_pattern = nullptr;

// Runs as a quit task. The pattern holds its own reference to the surface, so both are released
// here; nulling the pointers lets make_shared_pattern build them again.
void *shared_release(void *) {
    jgraphics_pattern_destroy(shared_pattern);
    jgraphics_surface_destroy(shared_surface);
    shared_pattern = nullptr;
    shared_surface = nullptr;
    return nullptr;
}

void make_shared_pattern() {
    // The pattern is the "already built" mark: if the surface could not be made, it stays null and
    // the next call tries again.
    if (shared_pattern) return;
    shared_surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 8, 8);
    if (!shared_surface) return;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            shared_surface->image.setPixelAt(x, y, (x + y) % 2 ? juce::Colours::white : juce::Colours::black);
    shared_pattern = jgraphics_pattern_create_for_surface(shared_surface);
    quittask_install((method)shared_release, nullptr);
}

// The target's fill goes back to opaque black when the source is dropped.
void drop_source(jgraphics *g) {
    jgraphics_state *st = g->state;
    // Without a source the target's fill is left as it is.
    if (!st->source) return;
    if (juce::Graphics *target = jgraphics_target(g)) target->setColour(juce::Colours::black);
    // Gives back only the state's reference; a pattern its creator still holds lives on.
    jgraphics_pattern_destroy(st->source);
    st->source = nullptr;
}

}  // namespace

// ---- fills ----

const juce::FillType &t_jpattern::make_fill(const juce::AffineTransform &m, double alpha) {
    // The key is the matrix and alpha passed in. Colour stops are not part of it, so code that
    // changes them has to drop the cache itself. The returned reference points into the cache, and
    // a later call with other arguments replaces the fill behind it.
    if (cached && cached_matrix == m && cached_alpha == alpha) return *cached;
    cached = std::make_unique<juce::FillType>(build_fill(m));
    cached_matrix = m;
    cached_alpha = alpha;
    // setOpacity replaces the alpha instead of multiplying it, so the fill's own alpha is
    // multiplied in first: a solid colour of alpha 0.5 drawn at 0.5 ends at 0.25.
    if (alpha < 1) cached->setOpacity(cached->colour.getFloatAlpha() * (float)alpha);
    return *cached;
}

juce::FillType jpattern_solid::build_fill(const juce::AffineTransform &) const {
    return juce::FillType(juce::Colour(jrgba_to_colour(red, green, blue, alpha)));
}

juce::FillType jpattern_gradient::build_fill(const juce::AffineTransform &m) const {
    // A gradient needs two stops to be drawn: with one it is that colour, with none it draws nothing.
    if (gradient.getNumColours() == 0) return juce::FillType(juce::Colours::transparentBlack);
    if (gradient.getNumColours() == 1) return juce::FillType(gradient.getColour(0));
    juce::FillType fill(gradient);
    // The pattern's matrix leads from user space to pattern space, while a fill needs the way
    // back, so it is inverted before m is applied. With a matrix that moves by (-10, -20), the
    // pattern's origin lands at (10, 20) in user space.
    fill.transform = matrix.inverted().followedBy(m);
    return fill;
}

juce::FillType jpattern_image::build_fill(const juce::AffineTransform &m) const {
    // A pattern over no image puts nothing down.
    if (!image.isValid()) return juce::FillType(juce::Colours::transparentBlack);
    return juce::FillType(image, matrix.inverted().followedBy(m));
}

// Pairs with the reference taken in jgraphics_pattern_create_for_surface.
jpattern_image::~jpattern_image() { jgraphics_surface_destroy(surface); }

// With no source the target keeps the fill it has, which is black after drop_source.
void jgraphics_apply_source(jgraphics *g, juce::Graphics &target, double alpha) {
    if (t_jpattern *source = g->state->source)
        target.setFillType(source->make_fill(jgraphics_source_transform(g), alpha));
}

// ---- exported: patterns ----

KIV_API t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha) {
    // The components are stored as given and become a packed colour only in build_fill. The caller
    // owns the new pattern and gives it up with jgraphics_pattern_destroy.
    auto *p = new jpattern_solid;
    p->red = red;
    p->green = green;
    p->blue = blue;
    p->alpha = alpha;
    return p;
}

// The two points are in pattern space. The gradient starts without stops and paints nothing until
// jgraphics_pattern_add_color_stop_rgba has added some.
KIV_API t_jpattern *jgraphics_pattern_create_linear(double x1, double y1, double x2, double y2) {
    auto *p = new jpattern_gradient;
    p->gradient.point1 = {(float)x1, (float)y1};
    p->gradient.point2 = {(float)x2, (float)y2};
    p->gradient.isRadial = false;
    p->extend = 3;
    return p;
}

KIV_API t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double r0, double cx1, double cy1,
                                                    double r1) {
    auto *p = new jpattern_gradient;
    p->gradient.point1 = {(float)cx0, (float)cy0};
    p->gradient.point2 = {(float)cx1, (float)cy1};
    p->gradient.isRadial = true;
    p->radius0 = (float)r0;
    p->radius1 = (float)r1;
    p->extend = 3;
    return p;
}

KIV_API t_jpattern *jgraphics_pattern_create_for_surface(jgraphics_surface *surface) {
    auto *p = new jpattern_image;
    // The pattern takes its own reference, so the caller may release the surface right after this
    // call.
    p->surface = jgraphics_surface_reference(surface);
    // Copying a juce::Image shares its pixels. Without a surface the image stays invalid, and
    // build_fill then gives a transparent fill.
    if (surface) p->image = surface->image;
    p->extend = 0;
    return p;
}

KIV_API long jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red, double green,
                                                   double blue, double alpha) {
    if (!pattern) return -1;
    auto *gradient = dynamic_cast<jpattern_gradient *>(pattern);
    if (!gradient) return pattern->get_type() - 2;
    gradient->gradient.addColour(offset, juce::Colour(jrgba_to_colour(red, green, blue, alpha)));
    // The cached fill holds a copy of the old stops; without this, make_fill would return it again
    // for the same matrix and alpha.
    gradient->drop_cache();
    return 0;
}

KIV_API t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern) {
    if (pattern) ++pattern->refcount;
    return pattern;
}

// Every create or reference call needs one matching call here; the last one deletes the pattern.
KIV_API void jgraphics_pattern_destroy(t_jpattern *pattern) {
    if (pattern && --pattern->refcount <= 0) delete pattern;
}

KIV_API long jgraphics_pattern_get_type(t_jpattern *pattern) { return pattern ? pattern->get_type() : -1; }

// The surface is borrowed: no reference is added, so a caller who keeps it longer than the pattern
// has to take one. A null pattern, or one that is not an image, gives null.
KIV_API jgraphics_surface *jgraphics_pattern_get_surface(t_jpattern *pattern) {
    auto *image = dynamic_cast<jpattern_image *>(pattern);
    return image ? image->surface : nullptr;
}

KIV_API long jgraphics_pattern_get_extend(t_jpattern *pattern) { return pattern ? pattern->extend : 0; }

KIV_API void jgraphics_pattern_set_extend(t_jpattern *pattern, long extend) {
    if (pattern) pattern->extend = (int)extend;
}

KIV_API void jgraphics_pattern_get_matrix(t_jpattern *pattern, jgraphics_matrix *matrix) {
    if (!pattern || !matrix) return;
    const auto &t = pattern->matrix;
    // jgraphics_matrix_init takes the matrix column by column (xx, yx, xy, yy, x0, y0), while JUCE
    // numbers its members by row, hence the mixed order.
    jgraphics_matrix_init(matrix, t.mat00, t.mat10, t.mat01, t.mat11, t.mat02, t.mat12);
}

KIV_API void jgraphics_pattern_set_matrix(t_jpattern *pattern, const jgraphics_matrix *matrix) {
    if (!pattern || !matrix) return;
    pattern->matrix = juce::AffineTransform((float)matrix->xx, (float)matrix->xy, (float)matrix->x0,
                                            (float)matrix->yx, (float)matrix->yy, (float)matrix->y0);
}

KIV_API void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty) {
    if (!pattern) return;
    // The shift comes after the existing matrix and is not scaled by it: with a scale of 2 and a
    // shift of 5, x = 3 maps to 11, not 16.
    pattern->matrix.mat02 += (float)tx;
    pattern->matrix.mat12 += (float)ty;
}

KIV_API void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy) {
    if (!pattern) return;
    auto &t = pattern->matrix;
    const float x = (float)sx, y = (float)sy;
    // The scale also comes last, so it multiplies the offsets too: an offset of 5 scaled by 2
    // becomes 10.
    t.mat00 *= x, t.mat01 *= x, t.mat02 *= x;
    t.mat10 *= y, t.mat11 *= y, t.mat12 *= y;
}

KIV_API void jgraphics_pattern_rotate(t_jpattern *pattern, double angle) {
    if (!pattern) return;
    jgraphics_matrix m;
    jgraphics_pattern_get_matrix(pattern, &m);
    jgraphics_matrix_rotate(&m, angle);
    jgraphics_pattern_set_matrix(pattern, &m);
}

// ---- exported: sources ----

KIV_API void jgraphics_set_source(jgraphics *g, t_jpattern *pattern) {
    // Setting the current source again changes nothing, not even its recorded matrix. The test
    // also protects a pattern whose only reference is the state's, which drop_source would delete
    // before it could be referenced.
    if (!g || pattern == g->state->source) return;
    drop_source(g);
    if (pattern) {
        g->state->source = jgraphics_pattern_reference(pattern);
        // The user matrix is recorded as it stands now, separately from later changes to it.
        g->state->source_matrix = g->state->user;
    }
}

KIV_API uint32_t jgraphics_set_source_rgba(jgraphics *g, double red, double green, double blue, double alpha) {
    if (!g) return 0;
    drop_source(g);
    // Four pairs of scale and offset, in the order red, green, blue, alpha. With ct[0] = 0.5 and
    // ct[1] = 0.25, a red of 0.5 stays 0.5. They are applied here, so a later change of the
    // transform affects only colours set after it.
    const double *ct = g->state->colour_transform;
    const double r = red * ct[0] + ct[1], gr = green * ct[2] + ct[3];
    const double b = blue * ct[4] + ct[5], a = alpha * ct[6] + ct[7];
    // The creation reference passes straight to the state, so none is added here, and drop_source
    // releases it later.
    g->state->source = jgraphics_pattern_create_rgba(r, gr, b, a);
    g->state->colour = jrgba_to_colour(r, gr, b, a);
    return g->state->colour;
}

KIV_API uint32_t jgraphics_set_source_rgb(jgraphics *g, double red, double green, double blue) {
    return jgraphics_set_source_rgba(g, red, green, blue, 1.0);
}

KIV_API uint32_t jgraphics_set_source_jrgba(jgraphics *g, const jrgba *colour) {
    if (!g || !colour) return 0;
    return jgraphics_set_source_rgba(g, colour->red, colour->green, colour->blue, colour->alpha);
}

KIV_API void jgraphics_set_source_surface(jgraphics *g, jgraphics_surface *surface, double x, double y) {
    if (!g) return;
    t_jpattern *p = jgraphics_pattern_create_for_surface(surface);
    // The matrix leads from user space to the image, so the shift is negative: with x = 10, user
    // position 10 reads image column 0.
    if (x != 0 || y != 0) jgraphics_pattern_translate(p, -x, -y);
    jgraphics_set_source(g, p);
    // The state has taken its own reference, so this gives up only the local one.
    jgraphics_pattern_destroy(p);
}

KIV_API void jgraphics_set_source_shared(jgraphics *g) {
    if (!g) return;
    make_shared_pattern();
    // If the checkerboard could not be made, the context keeps its present source.
    if (shared_pattern) jgraphics_set_source(g, shared_pattern);
}

KIV_API void jgraphics_translate_source_rgba(jgraphics *g, double red, double green, double blue, double alpha) {
    if (!g) return;
    double *ct = g->state->colour_transform;
    ct[1] += red, ct[3] += green, ct[5] += blue, ct[7] += alpha;
}

KIV_API void jgraphics_scale_source_rgba(jgraphics *g, double red, double green, double blue, double alpha) {
    if (!g) return;
    double *ct = g->state->colour_transform;
    // Only the scales change, not the offsets added before: after a red shift of 0.2 and a scale
    // of 0.5, a red of 1 becomes 0.7, not 0.6.
    ct[0] *= red, ct[2] *= green, ct[4] *= blue, ct[6] *= alpha;
}

// ---- groups ----

void jgraphics_push_group(jgraphics *g) {
    if (!g) return;
    jgraphics_save(g);
    // Read after the save, so that the changes below belong to the state that the matching pop
    // restores.
    jgraphics_state *st = g->state;
    const auto &b = st->base;
    const double w = g->surface->width, h = g->surface->height;
    // The surface's far corner is taken through the base transform to get the group's size in
    // pixels: 100 by 50 under a base scale of 2 makes a group of 200 by 100. The lower bound of 1
    // keeps the image from being empty.
    const double gw = std::max(1.0, (double)(b.mat00 * (float)w + b.mat01 * (float)h + b.mat02));
    const double gh = std::max(1.0, (double)(b.mat10 * (float)w + b.mat11 * (float)h + b.mat12));
    jgraphics_surface *group = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, (long)jgraphics_round_value(gw),
                                                              (long)jgraphics_round_value(gh));
    // The save stays in place, so the matching pop still has a state to restore.
    if (!group) return;
    juce::Graphics *old_target = jgraphics_target(g);
    juce::Graphics *group_graphics = jgraphics_surface_graphics(group);
    // The font has to be read before the old surface is released below.
    if (old_target && group_graphics) group_graphics->setFont(old_target->getCurrentFont());
    jgraphics_surface_destroy(st->surface);
    st->surface = group;
}

KIV_API t_jpattern *jgraphics_pop_group(jgraphics *g) {
    if (!g) return nullptr;
    // The pattern takes its reference to the group's surface before the restore drops the state
    // that held it.
    t_jpattern *p = jgraphics_pattern_create_for_surface(g->state->surface);
    jgraphics_restore(g);
    // This is the user matrix after the restore. build_fill inverts it, which cancels the same
    // matrix recorded by jgraphics_set_source.
    p->matrix = g->state->user;
    return p;
}

KIV_API jgraphics_surface *jgraphics_pop_group_surface(jgraphics *g) {
    if (!g) return nullptr;
    // Referenced before the restore for the same reason as in jgraphics_pop_group; the caller has
    // to release it.
    jgraphics_surface *s = jgraphics_surface_reference(g->state->surface);
    jgraphics_restore(g);
    return s;
}

void jgraphics_pop_group_to_source(jgraphics *g) {
    t_jpattern *p = jgraphics_pop_group(g);
    if (!p) return;
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
}

// ---- fill descriptions ----

t_jpattern *jgraphics_set_source_fillspec(jgraphics *g, const fillspec *spec, const rect *r) {
    // Null is returned for a solid fill as well, after its colour has been set, so it does not
    // signal a failure. A gradient is returned even without a context, and the caller owns it.
    if (!spec) return nullptr;
    if (!spec->is_gradient) {
        if (g) jgraphics_set_source_jrgba(g, &spec->color);
        return nullptr;
    }
    jrgba end = spec->color2;
    if (spec->autogradient != 0) {
        // The end colour is the first one with red, green and blue scaled and alpha kept: a red of
        // 0.8 with an autogradient of 0.5 ends at 0.4.
        end = spec->color1;
        end.red *= spec->autogradient;
        end.green *= spec->autogradient;
        end.blue *= spec->autogradient;
    }
    jgraphics_point start, stop;
    if (spec->has_points) {
        start = spec->pt1;
        stop = spec->pt2;
    } else {
        const double pi = 3.141592653589793;
        // The points lie opposite each other on a circle around (0.5, 0.5). Angle 0 runs from (0,
        // 0.5) to (1, 0.5); 90 gives t = -pi/2 and runs from (0.5, 1) to (0.5, 0).
        const double t = std::fmod(spec->angle, 360.0) / -360.0 * 2 * pi;
        start = {0.5 + 0.5 * std::cos(t - pi), 0.5 + 0.5 * std::sin(t - pi)};
        stop = {0.5 + 0.5 * std::cos(t), 0.5 + 0.5 * std::sin(t)};
    }
    const double w = r ? r->width : 0, h = r ? r->height : 0;
    // The points are fractions of the rectangle's size; its x and y are not added, so the gradient
    // is relative to its corner.
    t_jpattern *p = jgraphics_pattern_create_linear(w * start.x, h * start.y, w * stop.x, h * stop.y);
    const jrgba &c1 = spec->color1;
    jgraphics_pattern_add_color_stop_rgba(p, 0, c1.red, c1.green, c1.blue, c1.alpha);
    jgraphics_pattern_add_color_stop_rgba(p, 1, end.red, end.green, end.blue, end.alpha);
    if (spec->proportion != 0.5) {
        auto *gp = static_cast<jpattern_gradient *>(p);
        // The halfway colour is read before the new stop goes in, then placed at the proportion:
        // black to white with 0.25 reaches mid grey a quarter of the way along.
        const juce::Colour middle = gp->gradient.getColourAtPosition(0.5);
        gp->gradient.addColour(juce::jlimit(0.0, 1.0, spec->proportion), middle);
        gp->drop_cache();
    }
    if (g) jgraphics_set_source(g, p);
    return p;
}
