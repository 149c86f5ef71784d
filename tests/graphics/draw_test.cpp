// Filling, stroking, clipping and the direct drawing calls, checked on pixels.
#include <gtest/gtest.h>

#include <string>

#include "graphics/canvas.h"

namespace {

using kiv::test::Canvas;

// The tests draw on small in-memory canvases and read back alpha, colour or how much of a column
// is covered. The longer ones draw one shape in two ways, as a plain path and through a shortcut
// that reuses an outline, reuses coverage or treats a rectangle specially, and demand identical
// pixels, so a shortcut may save work but not change the picture. Canvas sizes are in device
// pixels while coordinates are in user units, so at zoom 2 a line at y = 5 lies around pixel row
// 10. Filling and stroking use up the current path unless the call preserves it.
TEST(Stroke, ZoomDoublesTheThicknessAndTheDashes) {
    Canvas c(40, 24, 2);
    jgraphics_move_to(c.g, 0, 5);
    jgraphics_line_to(c.g, 18, 5);
    jgraphics_stroke_preserve(c.g);
    EXPECT_NEAR(c.column_coverage(10, 0, 24), 2.0, 0.05);
    EXPECT_TRUE(c.painted(10, 9) && c.painted(10, 10));
    EXPECT_FALSE(c.painted(10, 8) || c.painted(10, 11));

    Canvas d(40, 24, 2);
    const double dashes[2] = {2, 2};
    jgraphics_set_dash(d.g, dashes, 2, 0);
    jgraphics_move_to(d.g, 0, 5);
    jgraphics_line_to(d.g, 18, 5);
    jgraphics_stroke(d.g);
    EXPECT_NEAR(d.column_coverage(1, 0, 24), 2.0, 0.05);
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(d.painted(x, 10), (x / 4) % 2 == 0) << x;  // 4 device pixels on, 4 off
    EXPECT_TRUE(kiv::test::path_elements(d.g).empty());
}

TEST(Stroke, ThicknessFollowsTheDiagonalScaleOfTheTransform) {
    Canvas c(40, 20);
    jgraphics_scale(c.g, 3, 1);
    jgraphics_move_to(c.g, 1, 10);
    jgraphics_line_to(c.g, 12, 10);
    jgraphics_stroke(c.g);
    EXPECT_NEAR(c.column_coverage(15, 0, 20), 2.236, 0.05);
}

// A kept path stroked with its outline reused draws what the plain stroke
// draws, at each zoom, after a move (a new matrix lays the outline out again)
// and with dashes; and it leaves no current path.
TEST(Stroke, AKeptPathStrokedReusingItsOutlineDrawsAsThePlainStroke) {
    // Compares every pixel for exact equality, without a tolerance, so even a slight difference in
    // edge smoothing fails.
    auto same = [](const Canvas &a, const Canvas &b) {
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    };
    // The path is copied anew for each zoom, so the first stroke at that zoom starts with no
    // outline from the other one.
    for (double zoom : {1.0, 2.0}) {
        Canvas shape(60, 40);
        jgraphics_move_to(shape.g, 3.5, 4.5);
        jgraphics_line_to(shape.g, 25.5, 12.5);
        jgraphics_line_to(shape.g, 5.5, 17.5);
        jgraphics_close_path(shape.g);
        // The copy belongs to this test and outlives many canvases; it is destroyed once its zoom
        // is finished.
        jgraphics_path *kept = jgraphics_copy_path(shape.g);
        for (double dx : {0.0, 0.0, 3.0}) {  // the second stroke reuses the first's outline
            for (bool dashed : {false, true}) {
                Canvas plain(60, 40, zoom), reusing(60, 40, zoom);
                const double dashes[2] = {3, 2};
                // Both canvases get exactly the same state, so a difference can come only from the
                // way the stroke is made.
                for (Canvas *c : {&plain, &reusing}) {
                    jgraphics_translate(c->g, dx, 0);
                    jgraphics_set_line_width(c->g, 0.5);
                    jgraphics_set_source_rgba(c->g, 0.2, 0.4, 0.8, 1);
                    if (dashed) jgraphics_set_dash(c->g, dashes, 2, 0);
                }
                // Appending happens after the translation, so the kept points, recorded without
                // one, move by dx here.
                jgraphics_append_path(plain.g, kept);
                jgraphics_stroke(plain.g);
                // The kept path is handed over directly and must not become the current path,
                // which the check on path_elements confirms.
                jgraphics_stroke_path_reusing(reusing.g, kept);
                EXPECT_TRUE(same(plain, reusing)) << "zoom " << zoom << ", moved " << dx << ", dashed " << dashed;
                EXPECT_TRUE(kiv::test::path_elements(reusing.g).empty());
            }
        }
        jgraphics_path_destroy(kept);
    }
}

// A kept path filled through its kept coverage draws what the plain fill
// draws: at each zoom, after moves of the user matrix by whole and by part
// pixels, under either fill rule, with a colour or a gradient; a small shape
// filled at an offset lands where the moved plain fill does; and neither
// leaves a current path.
TEST(Fill, AKeptPathFilledReusingItsCoverageDrawsAsThePlainFill) {
    auto same = [](const Canvas &a, const Canvas &b) {
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    };
    Canvas shape(60, 40);
    jgraphics_move_to(shape.g, 3.5, 4.5);
    jgraphics_line_to(shape.g, 25.5, 12.5);
    jgraphics_line_to(shape.g, 5.5, 17.5);
    jgraphics_close_path(shape.g);
    jgraphics_rectangle(shape.g, 8, 6, 6, 6);  // crosses the triangle: the rules differ there
    jgraphics_path *kept = jgraphics_copy_path(shape.g);
    // A bare copy of the path for the call that takes its coverage store separately, so the two
    // ways of keeping coverage are tested apart.
    const juce::Path small = kept->path;
    // One store serves every combination below, so coverage kept for one zoom, fraction or fill
    // rule must not be used for another.
    kiv::KeptFill offsets(4);
    for (double zoom : {1.0, 1.5, 2.0})
        for (double dx : {0.0, 0.0, 3.0, 0.25})  // the second fill reuses the first's coverage
            for (long rule : {0L, 1L})
                for (bool gradient : {false, true}) {
                    // Two pairs are compared: plain with reusing, both moved by the matrix, and
                    // moved with offset, where the second gets its shift as arguments.
                    Canvas plain(60, 40, zoom), reusing(60, 40, zoom), moved(60, 40, zoom), offset(60, 40, zoom);
                    for (Canvas *c : {&plain, &reusing, &moved, &offset}) {
                        jgraphics_set_fill_rule(c->g, rule);
                        if (gradient) {
                            // The gradient runs across the shape and ends half transparent, so a
                            // wrong position or a wrong blend shows up in the pixels.
                            t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 30, 0);
                            jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
                            jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 0.5);
                            jgraphics_set_source(c->g, p);
                            // Drops the local reference; the context still fills with the pattern
                            // below, so it must hold its own.
                            jgraphics_pattern_destroy(p);
                        } else {
                            jgraphics_set_source_rgba(c->g, 0.2, 0.4, 0.8, 0.7);
                        }
                        // The source stays where it was set: the offset moves only the shape.
                        if (c != &offset) jgraphics_translate(c->g, dx, 1);
                    }
                    jgraphics_append_path(plain.g, kept);
                    jgraphics_fill(plain.g);
                    jgraphics_fill_path_reusing(reusing.g, kept);
                    const std::string what = "zoom " + std::to_string(zoom) + ", moved " + std::to_string(dx) +
                                             ", rule " + std::to_string(rule) + (gradient ? ", gradient" : "");
                    EXPECT_TRUE(same(plain, reusing)) << what;
                    EXPECT_TRUE(kiv::test::path_elements(reusing.g).empty());
                    jgraphics_append_path(moved.g, kept);
                    jgraphics_fill(moved.g);
                    // dx and 1 repeat the translation the other canvases received, since this one
                    // has none.
                    jgraphics_fill_kept(offset.g, small, offsets, dx, 1);
                    EXPECT_TRUE(same(moved, offset)) << what << ", at an offset";
                    EXPECT_TRUE(kiv::test::path_elements(offset.g).empty());
                }
    jgraphics_path_destroy(kept);
}

// A rectangle fill draws the pixels of the plain path fill, whether its corners
// land on whole pixels (zoom, translation) or not, over what is there, in a
// clip, turned or not. The plain fill is the same rectangle with an empty
// second subpath beside it, which covers nothing.
TEST(Fill, ARectangleFillSetsThePixelsOfThePathFill) {
    // tx and angle are applied to the context before the rectangle is added, and clip limits the
    // drawing to a part of it.
    struct Case {
        const char *what;
        double zoom, x, y, w, h, tx, angle;
        bool clip;
    };
    // Whole corners depend on zoom and position together: at zoom 1.5 a corner at 3 falls on 4.5,
    // within a pixel, while one at 2 falls on 3, and 2 + 8 = 10 falls on 15. Negative sizes
    // describe the same area from the opposite corner: 23 - 20 = 3.
    const Case cases[] = {
        {"whole pixels", 1, 3, 4, 20, 10, 0, 0, false},
        {"negative size", 1, 23, 14, -20, -10, 0, 0, false},
        {"half pixels", 1, 3.5, 4, 20, 10.5, 0, 0, false},
        {"translated by whole pixels", 1, 3, 4, 20, 10, 5, 0, false},
        {"translated by a fraction", 1, 3, 4, 20, 10, 0.25, 0, false},
        {"zoom 2", 2, 3, 4, 10, 7, 0, 0, false},
        {"zoom 1.5, odd corners", 1.5, 3, 5, 9, 7, 0, 0, false},
        {"zoom 1.5, even corners", 1.5, 2, 4, 8, 6, 0, 0, false},
        {"past the edges", 1, -5, -3, 80, 60, 0, 0, false},
        {"in a clip", 1, 3, 4, 40, 20, 0, 0, true},
        {"turned", 1, 10, 4, 20, 10, 0, 0.3, false},
        {"empty", 1, 3, 4, 0, 10, 0, 0, false},
    };
    for (const Case &c : cases) {
        Canvas fast(60, 40, c.zoom), plain(60, 40, c.zoom);
        for (Canvas *k : {&fast, &plain}) {
            // Something beneath, so that blending shows.
            jgraphics_set_source_rgba(k->g, 0.9, 0.1, 0.1, 0.6);
            jgraphics_rectangle(k->g, 0, 0, 30, 40);
            jgraphics_fill(k->g);
            // The clip is set before the translation and the turn, so it stays in place while the
            // rectangle moves under it.
            if (c.clip) jgraphics_clip(k->g, 6.5, 7, 17, 9);
            jgraphics_translate(k->g, c.tx, 0);
            jgraphics_rotate(k->g, c.angle);
            jgraphics_set_source_rgba(k->g, 0.2, 0.4, 0.8, 0.7);
            jgraphics_rectangle(k->g, c.x, c.y, c.w, c.h);
        }
        // Added to one canvas only: with it the path is no longer a single rectangle, though the
        // covered area is the same.
        jgraphics_move_to(plain.g, 50, 30);
        jgraphics_line_to(plain.g, 51, 30);
        jgraphics_fill(fast.g);
        jgraphics_fill(plain.g);
        // Counts the differences instead of stopping at the first, so a failure tells a stray edge
        // pixel from a shape that is wrong all over.
        int differing = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) differing += fast.pixel(x, y) != plain.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.what;
        EXPECT_TRUE(kiv::test::path_elements(fast.g).empty()) << c.what;
    }
}

TEST(Fill, FillRuleDecidesNestedRectangles) {
    for (long rule : {0L, 1L}) {
        Canvas c(20, 20);
        jgraphics_set_fill_rule(c.g, rule);
        jgraphics_rectangle(c.g, 0, 0, 20, 20);
        jgraphics_rectangle(c.g, 5, 5, 10, 10);
        jgraphics_fill(c.g);
        EXPECT_TRUE(c.painted(2, 2));
        // Both rectangles run the same way round, so the inner area is wound twice. Rule 0 fills
        // whatever is wound at all; rule 1 fills odd counts only and leaves a hole.
        EXPECT_EQ(c.painted(10, 10), rule == 0) << "rule " << rule;
    }
}

TEST(Fill, NothingWithoutLinesOrInsideAnEmptyClip) {
    Canvas c(10, 10);
    // A lone move encloses no area, so not even its own pixel is painted.
    jgraphics_move_to(c.g, 2, 2);
    jgraphics_fill(c.g);
    EXPECT_EQ(c.alpha(2, 2), 0);
    // An empty clip lets nothing through; it must not be taken for no clip at all, and it holds
    // for paint as well as for fill.
    jgraphics_clip(c.g, 0, 0, 0, 0);
    jgraphics_rectangle(c.g, 0, 0, 10, 10);
    jgraphics_fill(c.g);
    jgraphics_paint(c.g);
    EXPECT_EQ(c.alpha(5, 5), 0);
}

TEST(Clip, CornersAreTruncatedAndRestoredWithTheState) {
    Canvas c(20, 20);
    jgraphics_save(c.g);
    // Fractions are cut off, so 0.9 becomes 0 and 10.8 becomes 10, which leaves pixels 0 to 9
    // open. Rounding would have given 1 and 11.
    jgraphics_clip(c.g, 0.9, 0.9, 10.8, 10.8);
    jgraphics_paint(c.g);
    EXPECT_TRUE(c.painted(0, 0));
    EXPECT_TRUE(c.painted(9, 9));
    EXPECT_FALSE(c.painted(10, 10));
    EXPECT_FALSE(c.painted(10, 0));
    // The clip is part of the saved state, so the second paint reaches pixels outside it.
    jgraphics_restore(c.g);
    jgraphics_paint(c.g);
    EXPECT_TRUE(c.painted(15, 15));
}

TEST(DirectDrawing, RectangleFillRoundsToWholePixels) {
    Canvas c(8, 8);
    // 0.5 rounds up to 1, so pixels 1 and 2 are filled completely. A path fill would have left
    // half-covered edges instead.
    jgraphics_rectangle_fill_fast(c.g, 0.5, 0.5, 2, 2);
    EXPECT_EQ(c.alpha(1, 1), 255);
    EXPECT_EQ(c.alpha(2, 2), 255);
    EXPECT_EQ(c.alpha(0, 0), 0);
    EXPECT_EQ(c.alpha(3, 3), 0);
    // A zero width or a negative height draws nothing; unlike the path fill, this call does not
    // turn a negative size round.
    jgraphics_rectangle_fill_fast(c.g, 5, 5, 0, 2);
    jgraphics_rectangle_fill_fast(c.g, 5, 5, 2, -1);
    EXPECT_EQ(c.alpha(5, 5), 0);
}

TEST(DirectDrawing, UsesTheLastSolidColourNotThePattern) {
    Canvas c(8, 8);
    // This blue has to survive the later switch to a pattern, because the direct calls take their
    // colour from here.
    jgraphics_set_source_rgb(c.g, 0, 0, 1);
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 8, 0);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 1, 0, 1);
    jgraphics_set_source(c.g, p);
    jgraphics_pattern_destroy(p);
    jgraphics_rectangle_fill_fast(c.g, 0, 0, 8, 8);
    EXPECT_EQ(c.pixel(4, 4), juce::Colours::blue);
}

TEST(DirectDrawing, OutlineAndLineThickness) {
    Canvas c(20, 20);
    jgraphics_rectangle_draw_fast(c.g, 2, 2, 10, 10, 2);
    // The outline lies wholly inside the rectangle: 2 pixels wide, it takes columns 2 and 3 on the
    // left and 10 and 11 on the right.
    EXPECT_TRUE(c.painted(2, 6) && c.painted(3, 6));
    EXPECT_FALSE(c.painted(4, 6) || c.painted(1, 6));
    EXPECT_TRUE(c.painted(11, 6));
    Canvas l(20, 20);
    jgraphics_scale(l.g, 2, 2);
    jgraphics_line_draw_fast(l.g, 1, 5, 9, 5, 1);  // device thickness 2
    EXPECT_NEAR(l.column_coverage(10, 0, 20), 2.0, 0.1);
}

TEST(DirectDrawing, ImagesDrawnScaledIntoARectangleOrAtTheirOwnSize) {
    jgraphics_surface *img = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 2, 2);
    // i % 2 is the column and i / 2 the row, so four steps fill the whole 2 by 2 image with opaque
    // green.
    for (int i = 0; i < 4; ++i) jgraphics_image_surface_set_pixel(img, i % 2, i / 2, {0, 1, 0, 1});
    Canvas c(20, 20);
    // The 2 by 2 source is stretched to 8 by 8 from (4, 4), so it ends at pixel 11.
    jgraphics_image_surface_draw(c.g, img, {0, 0, 2, 2}, {4, 4, 8, 8});
    EXPECT_TRUE(c.painted(4, 4) && c.painted(11, 11));
    EXPECT_FALSE(c.painted(12, 12));
    jgraphics_image_surface_draw(c.g, img, {0, 0, 0, 2}, {14, 14, 4, 4});  // empty source: nothing
    EXPECT_FALSE(c.painted(15, 15));

    Canvas f(20, 20);
    jgraphics_scale(f.g, 2, 2);
    // Added after the scale, the shift of 3 becomes 6 device pixels. Only the position follows the
    // transform: scaled as well, the image would reach pixel 9 instead of 7.
    jgraphics_translate(f.g, 3, 3);
    jgraphics_image_surface_draw_fast(f.g, img);
    EXPECT_TRUE(f.painted(6, 6) && f.painted(7, 7));
    EXPECT_FALSE(f.painted(8, 8));  // unscaled
    // A null image is accepted and draws nothing.
    jgraphics_image_surface_draw_fast(f.g, nullptr);
    jgraphics_surface_destroy(img);
}

TEST(DirectDrawing, HatchingStaysWithinTheClipAndRefusesEmptySizes) {
    Canvas c(20, 20);
    jgraphics_diagonal_line_fill(c.g, 2, 0, 0, 20, 20);
    int painted = 0;
    for (int x = 0; x < 20; ++x) painted += c.painted(x, 10);
    // Row 10 must be painted in some places and open in others, which tells hatching from both an
    // empty and a solid fill.
    EXPECT_GT(painted, 0);
    EXPECT_LT(painted, 20);
    EXPECT_EQ(jgraphics_get_line_width(c.g), 1);  // the state is restored
    Canvas e(20, 20);
    // A zero in the second argument draws nothing, and neither does a zero width in the next call.
    jgraphics_diagonal_line_fill(e.g, 0, 0, 0, 20, 20);
    jgraphics_diagonal_line_fill(e.g, 2, 0, 0, 0, 20);
    EXPECT_EQ(e.alpha(10, 10), 0);
}

TEST(Paint, PaintWithAlphaCoversTheClip) {
    Canvas c(10, 10);
    jgraphics_set_source_rgba(c.g, 1, 0, 0, 1);
    jgraphics_paint_with_alpha(c.g, 0.5);
    // Half of 255 is 127.5, so the tolerance accepts either rounding. The far corner is read to
    // show that the paint reaches the edge.
    EXPECT_NEAR(c.alpha(9, 9), 127, 1);
}

}  // namespace
