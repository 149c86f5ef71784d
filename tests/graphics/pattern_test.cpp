// Patterns and sources: the colour transform, stops, the fill cache, surface
// and radial patterns, the shared checkerboard, groups and fill descriptions.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/canvas.h"

namespace {

using kiv::test::Canvas;

TEST(Sources, ColourTransformAppliesToLaterSolidColours) {
    Canvas c;
    jgraphics_scale_source_rgba(c.g, 0.5, 1, 1, 1);
    // The transform is applied before packing: red 1 * 0.5 becomes 0x80 in the returned ARGB
    // value. The next call adds 0.25 to green, giving 0x40, on top of the scaling already set.
    EXPECT_EQ(jgraphics_set_source_rgba(c.g, 1, 0, 0, 1), 0xFF800000u);
    jgraphics_translate_source_rgba(c.g, 0, 0.25, 0, 0);
    EXPECT_EQ(jgraphics_set_source_rgb(c.g, 1, 0, 0), 0xFF804000u);
    jgraphics_save(c.g);
    // If this zero scale outlived the restore, the next colour would come out as fully transparent
    // black.
    jgraphics_scale_source_rgba(c.g, 0, 0, 0, 0);
    jgraphics_restore(c.g);  // the colour transform is part of the state
    EXPECT_EQ(jgraphics_set_source_rgb(c.g, 1, 0, 0), 0xFF804000u);
    // A null colour is accepted and answers 0.
    EXPECT_EQ(jgraphics_set_source_jrgba(c.g, nullptr), 0u);
}

// Three results are told apart: 0 for a stop added, -2 for a solid colour pattern, and -1 for what
// a null surface yields. Destroying that last one must work too, as the loop does it for each
// case.
TEST(Patterns, ColourStopsOnlyGoOnGradients) {
    struct {
        t_jpattern *pattern;
        long expected;
    } cases[] = {
        {jgraphics_pattern_create_rgba(1, 0, 0, 1), -2},
        {jgraphics_pattern_create_for_surface(nullptr), -1},
        {jgraphics_pattern_create_linear(0, 0, 10, 0), 0},
        {jgraphics_pattern_create_radial(0, 0, 1, 5, 0, 2), 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(jgraphics_pattern_add_color_stop_rgba(k.pattern, 0.5, 0, 0, 1, 1), k.expected);
        jgraphics_pattern_destroy(k.pattern);
    }
}

TEST(Patterns, MatrixAndExtendCalls) {
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 1, 0);
    EXPECT_EQ(jgraphics_pattern_get_extend(p), 3);
    EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_LINEAR);
    jgraphics_pattern_translate(p, 2, 3);
    jgraphics_pattern_scale(p, 2, 2);
    jgraphics_matrix m;
    jgraphics_pattern_get_matrix(p, &m);
    // The scale acts on the translation already present, so the offset of 2 becomes 4. In the
    // other order it would stay 2.
    EXPECT_EQ(m.x0, 4);
    EXPECT_EQ(m.yy, 2);
    jgraphics_pattern_translate(nullptr, 1, 1);
    EXPECT_EQ(jgraphics_pattern_get_surface(p), nullptr);
    EXPECT_EQ(jgraphics_pattern_reference(p), p);
    // One destroy balances the creation and the other the extra reference taken above; the null
    // call is ignored.
    jgraphics_pattern_destroy(p);
    jgraphics_pattern_destroy(p);
    jgraphics_pattern_destroy(nullptr);
}

TEST(Sources, SettingTheSameSourceAgainKeepsItsMatrix) {
    Canvas c;
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 10, 0);
    jgraphics_set_source(c.g, p);
    jgraphics_translate(c.g, 7, 0);
    jgraphics_set_source(c.g, p);
    // Setting a source normally records the current matrix, which would give 7 here. Because p is
    // already the source, the matrix from the first setting stays.
    EXPECT_EQ(c.g->state->source_matrix.mat02, 0.0f);
    jgraphics_pattern_destroy(p);
    // Reading p after its destroy is valid only because the canvas state still holds a reference,
    // so the canvas has to outlive this check.
    EXPECT_EQ(p->refcount, 1);  // the state holds the only reference now
}

TEST(Sources, ExtraAlphaOfOneFillDoesNotStickToTheNext) {
    Canvas c;
    jgraphics_set_source_rgba(c.g, 0, 0, 1, 1);
    jgraphics_rectangle(c.g, 0, 0, 8, 8);
    jgraphics_fill_with_alpha(c.g, 0.5);
    jgraphics_rectangle(c.g, 16, 0, 8, 8);
    jgraphics_fill(c.g);
    // Half of 255 is 127. It also shows that the first fill emptied the path: if the first
    // rectangle were still in it, the second fill would have painted over it at full alpha.
    EXPECT_NEAR(c.alpha(4, 4), 127, 1);
    EXPECT_EQ(c.alpha(20, 4), 255);
}

TEST(Sources, SurfacePatternFollowsTheMatrixAtEachSetting) {
    jgraphics_surface *dot = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 2, 2);
    for (int i = 0; i < 4; ++i) jgraphics_image_surface_set_pixel(dot, i % 2, i / 2, {1, 0, 0, 1});
    Canvas c;
    jgraphics_set_source_surface(c.g, dot, 4, 4);
    jgraphics_rectangle(c.g, 4, 4, 2, 2);
    jgraphics_fill(c.g);
    jgraphics_translate(c.g, 10, 0);
    // Unlike setting the same pattern again, this call picks up the current matrix each time. The
    // dot's origin moves to (14, 4), so (15, 5) is its bottom right pixel.
    jgraphics_set_source_surface(c.g, dot, 4, 4);
    jgraphics_rectangle(c.g, 4, 4, 2, 2);
    jgraphics_fill(c.g);
    EXPECT_EQ(c.pixel(4, 4), juce::Colours::red);
    EXPECT_EQ(c.pixel(15, 5), juce::Colours::red);
    EXPECT_EQ(c.alpha(3, 4), 0);
    jgraphics_surface_destroy(dot);
}

TEST(Patterns, RadialGradientUsesTheDistanceToItsSecondPoint) {
    Canvas c(40, 40);
    // The radii 5 and 20 passed here do not shape the gradient; it runs over the distance between
    // the two points, 10.
    t_jpattern *p = jgraphics_pattern_create_radial(20, 20, 5, 30, 20, 20);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    jgraphics_set_source(c.g, p);
    jgraphics_paint(c.g);
    // The centre (20.5, 20.5) is about 0.7 from the middle, or 7 percent of the way to blue, which
    // leaves red near 237.
    EXPECT_GT(c.pixel(20, 20).getRed(), 230);  // the pixel centre is half a pixel out
    EXPECT_GT(c.pixel(35, 20).getBlue(), 250);  // past radius 10: the end colour
    EXPECT_LT(c.pixel(35, 20).getRed(), 5);
    jgraphics_pattern_destroy(p);
}

TEST(Patterns, GradientsWithoutTwoStopsDrawSafely) {
    Canvas c;
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 10, 0);
    jgraphics_set_source(c.g, p);
    jgraphics_paint(c.g);
    // Without stops nothing is painted; with a single stop, as below, its colour fills everything,
    // wherever the stop is placed.
    EXPECT_EQ(c.alpha(5, 5), 0);
    jgraphics_pattern_add_color_stop_rgba(p, 0.3, 0, 1, 0, 1);
    jgraphics_set_source(c.g, p);
    jgraphics_paint(c.g);
    EXPECT_EQ(c.pixel(5, 5), juce::Colours::lime);
    jgraphics_pattern_destroy(p);
}

TEST(Sources, SharedCheckerboard) {
    Canvas c(8, 8);
    jgraphics_set_source_shared(c.g);
    jgraphics_paint(c.g);
    // The squares are one pixel wide, so neighbours differ and diagonal pixels match.
    EXPECT_EQ(c.pixel(0, 0), juce::Colours::black);
    EXPECT_EQ(c.pixel(1, 0), juce::Colours::white);
    EXPECT_EQ(c.pixel(1, 1), juce::Colours::black);
}

TEST(Groups, GroupOverAnImageSurfaceIsOnePixelAndPopsToAPattern) {
    Canvas c;
    jgraphics_set_line_width(c.g, 4);
    jgraphics_push_group(c.g);
    jgraphics_surface *group = jgraphics_get_group_target(c.g);
    ASSERT_NE(group, c.surface);
    EXPECT_EQ(jgraphics_image_surface_get_width(group), 1);
    EXPECT_EQ(jgraphics_image_surface_get_height(group), 1);
    // No source has been set, so this paints with the default one, which is opaque. The canvas
    // must stay empty until the group is used as a source, when the same pixel reaches alpha 255.
    jgraphics_paint(c.g);  // into the group
    EXPECT_EQ(c.alpha(0, 0), 0);
    t_jpattern *p = jgraphics_pop_group(c.g);
    EXPECT_EQ(jgraphics_get_group_target(c.g), c.surface);
    EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_SURFACE);
    EXPECT_EQ(jgraphics_pattern_get_surface(p), group);
    jgraphics_set_source(c.g, p);
    jgraphics_rectangle(c.g, 0, 0, 1, 1);
    jgraphics_fill(c.g);
    EXPECT_EQ(c.alpha(0, 0), 255);
    jgraphics_pattern_destroy(p);

    jgraphics_push_group(c.g);
    jgraphics_surface *s = jgraphics_pop_group_surface(c.g);
    // The caller receives the only reference and has to destroy the surface, whereas the variant
    // below hands the result to the state and returns nothing to release.
    EXPECT_EQ(s->refcount, 1);
    jgraphics_surface_destroy(s);
    jgraphics_push_group(c.g);
    jgraphics_pop_group_to_source(c.g);
    EXPECT_EQ(jgraphics_pattern_get_type(c.g->state->source), JGRAPHICS_PATTERN_TYPE_SURFACE);
}

TEST(FillDescriptions, AngleNinetyRunsFromTheBottomToTheTop) {
    Canvas c;
    fillspec spec{};
    spec.is_gradient = 1;
    spec.angle = 90;
    spec.proportion = 0.5;
    spec.color1 = {1, 0, 0, 1};
    spec.color2 = {0, 0, 1, 1};
    const rect r = {0, 0, 100, 50};
    t_jpattern *p = jgraphics_set_source_fillspec(c.g, &spec, &r);
    ASSERT_NE(p, nullptr);
    auto *gradient = static_cast<jpattern_gradient *>(p);
    // y grows downwards, so the start (50, 50) is the middle of the bottom edge and the end has y
    // = 0 at the top.
    EXPECT_NEAR(gradient->gradient.point1.x, 50, 1e-4);
    EXPECT_NEAR(gradient->gradient.point1.y, 50, 1e-4);
    EXPECT_NEAR(gradient->gradient.point2.y, 0, 1e-4);
    EXPECT_EQ(gradient->gradient.getNumColours(), 2);
    EXPECT_EQ(c.g->state->source, p);
    // The state keeps its own hold on the source; this gives back the caller's reference.
    jgraphics_pattern_destroy(p);

    spec.proportion = 0.25;
    spec.autogradient = 0.5;
    // Without a context the pattern is only built and not set anywhere. Together, the changed
    // proportion and autogradient give three colours, the last derived from color1 and not from
    // color2.
    p = jgraphics_set_source_fillspec(nullptr, &spec, &r);
    gradient = static_cast<jpattern_gradient *>(p);
    ASSERT_EQ(gradient->gradient.getNumColours(), 3);
    EXPECT_EQ(gradient->gradient.getColour(2), juce::Colour(0xFF800000u));  // color1 halved
    jgraphics_pattern_destroy(p);

    spec.is_gradient = 0;
    spec.color = {0, 1, 0, 1};
    // Null is not a failure here: a solid description makes no pattern but still sets the state's
    // colour.
    EXPECT_EQ(jgraphics_set_source_fillspec(c.g, &spec, &r), nullptr);
    EXPECT_EQ(c.g->state->colour, 0xFF00FF00u);
}

}  // namespace
