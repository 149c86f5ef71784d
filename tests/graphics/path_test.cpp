// Paths and geometry: point order of the shape calls, arcs, reading the path
// back, and the rectangle and point tests.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/canvas.h"

namespace {

using kiv::test::Canvas;
using kiv::test::path_elements;

// A negative width is normalised before the path is built: x 10 with width -4 gives a left edge of
// 6, so the walk starts at (6, 10) and not at the point passed in. The six elements are a move
// (0), four lines (1) that include the return to the start, and a close (4).
TEST(PathShapes, RectangleWithNegativeWidthStartsTopLeftAndRunsClockwise) {
    Canvas c;
    jgraphics_rectangle(c.g, 10, 10, -4, 6);
    const auto elems = path_elements(c.g);
    ASSERT_EQ(elems.size(), 6u);
    const int types[6] = {0, 1, 1, 1, 1, 4};
    const float points[5][2] = {{6, 10}, {10, 10}, {10, 16}, {6, 16}, {6, 10}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(elems[i].type, types[i]) << i;
        if (i < 5) {
            EXPECT_EQ(elems[i].x1, points[i][0]) << i;
            EXPECT_EQ(elems[i].y1, points[i][1]) << i;
        }
    }
    EXPECT_EQ(elems[5].x1, 0);  // unused floats are 0
}

// The angle swept by a path around a centre, following its points in order.
double swept_angle(const std::vector<jgraphics_pathelem> &elems) {
    double total = 0, last = 0;
    bool first = true;
    for (const auto &e : elems) {
        // Curve and close elements are skipped, so this only measures paths whose arcs are stored
        // as line points. Angles are taken around (0, 0), so the arc has to be centred there with
        // no transform set.
        if (e.type != 0 && e.type != 1) continue;
        const double a = std::atan2(e.y1, e.x1);
        if (!first) {
            // atan2 jumps between pi and -pi, so each step is brought back to at most half a turn.
            // A step from 3.0 to -3.0 reads as -6.0 and becomes about +0.28. This holds only while
            // neighbouring points lie less than half a turn apart.
            double d = a - last;
            while (d > M_PI) d -= 2 * M_PI;
            while (d < -M_PI) d += 2 * M_PI;
            total += d;
        }
        last = a;
        first = false;
    }
    return total;
}

TEST(PathArcs, SweepsAreCutToOneTurnInTheirDirection) {
    struct Case {
        double a1, a2;
        bool positive;
        double expected;
    } cases[] = {
        {0, 7 * M_PI, true, 2 * M_PI},     // more than a turn: one turn
        {0, M_PI / 2, true, M_PI / 2},
        {M_PI / 2, 0, true, 3 * M_PI / 2},  // the end is moved a turn on
        {0, -M_PI / 2, false, -M_PI / 2},
        {0, -9 * M_PI, false, -2 * M_PI},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.a1 << " -> " << k.a2);
        // A new canvas for each case keeps the previous arc out of the path, since the sum would
        // run on through both.
        Canvas c;
        if (k.positive)
            jgraphics_arc(c.g, 0, 0, 10, k.a1, k.a2);
        else
            jgraphics_arc_negative(c.g, 0, 0, 10, k.a1, k.a2);
        EXPECT_NEAR(swept_angle(path_elements(c.g)), k.expected, 1e-3);
    }
}

// Angles that cannot be brought into one turn must leave the path completely empty, without even a
// starting move. The last arc relies on this, as it is measured on the same canvas without
// clearing the path.
TEST(PathArcs, HugeOrNonFiniteAnglesAddNothing) {
    Canvas c;
    jgraphics_arc(c.g, 0, 0, 10, 1e300, -1e300);
    jgraphics_arc_negative(c.g, 0, 0, 10, 0, NAN);
    jgraphics_piesegment(c.g, 0, 0, 10, INFINITY, 0, 0);
    EXPECT_TRUE(path_elements(c.g).empty());
    jgraphics_arc(c.g, 0, 0, 10, 1e9, -1e9);  // large but finite: at most one turn
    EXPECT_LE(std::fabs(swept_angle(path_elements(c.g))), 2 * M_PI + 1e-3);
}

TEST(PathArcs, ArcAfterMoveStartsItsOwnSubPathAfterLineIsJoined) {
    Canvas c;
    // A lone move draws nothing, so the arc does not connect to it: element 0 stays the move to
    // (100, 100) and the arc opens with its own move to (10, 0).
    jgraphics_move_to(c.g, 100, 100);
    jgraphics_arc(c.g, 0, 0, 10, 0, M_PI / 2);
    auto elems = path_elements(c.g);
    ASSERT_GE(elems.size(), 3u);
    EXPECT_EQ(elems[1].type, 0);
    EXPECT_NEAR(elems[1].x1, 10, 1e-4);
    EXPECT_NEAR(elems[1].y1, 0, 1e-4);

    // Without clearing, the elements of the first half would still come first and the indexes
    // below would point at them.
    jgraphics_new_path(c.g);
    jgraphics_move_to(c.g, 100, 100);
    jgraphics_line_to(c.g, 50, 50);
    jgraphics_arc(c.g, 0, 0, 10, 0, M_PI / 2);
    elems = path_elements(c.g);
    EXPECT_EQ(elems[2].type, 1);  // joined by a line to the arc's start
    EXPECT_NEAR(elems[2].x1, 10, 1e-4);
    EXPECT_NEAR(elems.back().y1, 10, 1e-4);  // ends at a quarter turn, +y
}

// Two coordinate systems are read here. The extents come back in user units, so the circle spans 0
// to 10, while path elements are already transformed: the arc's start (10, 5) is stored with x =
// 20.
TEST(PathArcs, ArcUnderScaleIsAddedInUserCoordinates) {
    Canvas c;
    jgraphics_scale(c.g, 2, 2);
    jgraphics_arc(c.g, 5, 5, 5, 0, 2 * M_PI);
    double x1, y1, x2, y2;
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    EXPECT_NEAR(x1, 0, 0.05);
    EXPECT_NEAR(x2, 10, 0.05);
    EXPECT_NEAR(y2, 10, 0.05);
    const auto elems = path_elements(c.g);
    EXPECT_NEAR(elems.front().x1, 20, 1e-3);  // path coordinates
}

TEST(PathShapes, OvalIgnoresTheUserMatrixEllipseDoesNot) {
    auto max_x = [](const std::vector<jgraphics_pathelem> &elems) {
        // The close element is left out because its coordinates are zero. Types 2 and 3 carry
        // extra points, and passing m itself for a point that an element lacks leaves the maximum
        // unchanged.
        float m = -1e9f;
        for (const auto &e : elems)
            if (e.type != 4) m = std::max({m, e.x1, e.type >= 2 ? e.x2 : m, e.type == 3 ? e.x3 : m});
        return m;
    };
    Canvas c;
    jgraphics_scale(c.g, 2, 2);
    jgraphics_oval(c.g, 0, 0, 10, 10);
    EXPECT_NEAR(max_x(path_elements(c.g)), 10, 0.01);
    jgraphics_new_path(c.g);
    jgraphics_ellipse(c.g, 0, 0, 10, 10);
    EXPECT_NEAR(max_x(path_elements(c.g)), 20, 0.01);
}

TEST(PathShapes, BubbleNeedsMoreThanOnePixelEachWay) {
    Canvas c;
    // The height of 20 would do, but a width of exactly 1 is not enough, so nothing is added.
    jgraphics_bubble(c.g, 0, 0, 1, 20, 3, 5, 30, 2, 0.5, 4);
    EXPECT_TRUE(path_elements(c.g).empty());
    jgraphics_bubble(c.g, 0, 0, 20, 10, 3, 10, 20, 2, 0.5, 4);
    const auto elems = path_elements(c.g);
    ASSERT_FALSE(elems.empty());
    bool tip = false;
    // The tip has to appear as a line to exactly (10, 20). Exact comparison works since no
    // transform is set and both values are whole numbers.
    for (const auto &e : elems) tip = tip || (e.type == 1 && e.x1 == 10 && e.y1 == 20);
    EXPECT_TRUE(tip);
    EXPECT_EQ(elems.back().type, 4);
}

// The extents must match the box, x from 2 to 22 and y from 3 to 13, so rounding the corners
// neither enlarges the shape nor pulls in its straight sides.
TEST(PathShapes, RoundedRectangleStaysInsideItsBox) {
    Canvas c;
    jgraphics_rectangle_rounded(c.g, 2, 3, 20, 10, 6, 4);
    double x1, y1, x2, y2;
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    EXPECT_NEAR(x1, 2, 1e-3);
    EXPECT_NEAR(y1, 3, 1e-3);
    EXPECT_NEAR(x2, 22, 1e-3);
    EXPECT_NEAR(y2, 13, 1e-3);
    EXPECT_EQ(jgraphics_in_fill(c.g, 12, 8), 1);
    EXPECT_EQ(jgraphics_in_fill(c.g, 30, 8), 0);
}

TEST(PathReading, CurrentPointAfterCloseIsTheSubPathStart) {
    Canvas c;
    // Starting from -1 shows that an empty path really writes (0, 0) and does not leave the
    // arguments untouched.
    double x = -1, y = -1;
    jgraphics_get_current_point(c.g, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    jgraphics_translate(c.g, 10, 0);
    jgraphics_move_to(c.g, 3, 4);
    jgraphics_line_to(c.g, 9, 4);
    jgraphics_close_path(c.g);
    jgraphics_close_path(c.g);  // a second close adds nothing
    // The answer is in user coordinates, so the translation by 10 does not show: x is 3, not 13.
    jgraphics_get_current_point(c.g, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    jgraphics_get_current_point(c.g, nullptr, nullptr);
    // A move, a line and one close; the null arguments above are accepted and change nothing.
    EXPECT_EQ(path_elements(c.g).size(), 3u);
    // The relative line counts from the sub-path's start (3, 4), not from the last drawn point (9,
    // 4), and so ends at (4, 5).
    jgraphics_rel_line_to(c.g, 1, 1);
    jgraphics_get_current_point(c.g, &x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 5);
}

TEST(PathReading, EmptyPathHasNoElementsAndInvertedExtents) {
    Canvas c;
    jgraphics_path *p = jgraphics_copy_path(c.g);
    // A non-null starting value proves that the call resets the pointer itself when there are no
    // elements.
    jgraphics_pathelem *elems = reinterpret_cast<jgraphics_pathelem *>(1);
    EXPECT_EQ(jgraphics_path_getpathelems(p, &elems), 0);
    EXPECT_EQ(elems, nullptr);
    jgraphics_path_destroy(p);
    jgraphics_path_destroy(nullptr);
    double x1, y1, x2, y2;
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    // The minimum lies above the maximum, so a caller can recognise an empty path by x1 > x2.
    EXPECT_EQ(x1, 1e9);
    EXPECT_EQ(x2, -1e9);
}

TEST(PathReading, HitTestsMapThroughTheUserMatrix) {
    Canvas c;
    jgraphics_translate(c.g, 100, 0);
    jgraphics_rectangle(c.g, 0, 0, 10, 10);
    // The query point is in user space: (5, 5) stands for (105, 5), inside the translated square.
    // The lines below are mapped the same way, the first crossing the left edge and the second
    // passing to the right.
    EXPECT_EQ(jgraphics_in_fill(c.g, 5, 5), 1);
    EXPECT_EQ(jgraphics_in_fill(c.g, 15, 5), 0);
    EXPECT_EQ(jgraphics_path_intersects_line(c.g, -5, 5, 5, 5), 1);
    EXPECT_EQ(jgraphics_path_intersects_line(c.g, 20, 5, 30, 5), 0);
}

TEST(PathObjects, LengthStrokedOutlineAndSegmentTest) {
    jgraphics_path p;
    p.path.startNewSubPath(0, 0);
    p.path.lineTo(30, 0);
    p.path.lineTo(30, 40);
    // The path is open, so its length is 30 + 40 = 70, without the diagonal back to the start.
    EXPECT_NEAR(jgraphics_path_getlength(&p), 70, 1e-3);
    jgraphics_path *stroked = jgraphics_path_createstroked(&p, 4, 0);
    ASSERT_NE(stroked, nullptr);
    // A thickness of 4 reaches 2 to each side of the line, so y = 1.5 is covered and y = 3 is not.
    // The second point would be inside if the path's area were filled, which shows that only the
    // outline is kept.
    EXPECT_TRUE(stroked->path.contains(15, 1.5f));
    EXPECT_FALSE(stroked->path.contains(15, 3.0f));
    EXPECT_EQ(jgraphics_path_intersects_segment(&p, 10, -5, 10, 5), 1);
    // This segment lies within the area the path would enclose but touches none of its lines, and
    // that does not count as crossing.
    EXPECT_EQ(jgraphics_path_intersects_segment(&p, 10, 5, 20, 5), 0);
    jgraphics_path_destroy(stroked);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border between two adjoining rectangles belongs to just one.
TEST(Geometry, PointInRectIsHalfOpen) {
    const rect r = {0, 0, 10, 10};
    struct {
        double x, y;
        long expected;
    } cases[] = {{0, 0, 1}, {0, 5, 1}, {5, 0, 1}, {10, 5, 0}, {5, 10, 0}, {9.999, 9.999, 1}, {-0.001, 5, 0}};
    for (const auto &k : cases)
        EXPECT_EQ(jgraphics_ptinrect({k.x, k.y}, r), k.expected) << k.x << "," << k.y;
}

TEST(Geometry, RectangleRelations) {
    const rect a = {0, 0, 10, 10}, edge = {10, 0, 10, 10}, overlap = {5, 5, 10, 10};
    const rect flat = {2, 2, 0, 5}, inner = {2, 2, 3, 3};
    // These calls answer -1 for yes, so callers should test for non-zero and not compare with 1.
    EXPECT_EQ(jgraphics_rectintersectsrect(&a, &overlap), -1);
    EXPECT_EQ(jgraphics_rectintersectsrect(&a, &edge), 0);
    EXPECT_EQ(jgraphics_rectintersectsrect(&flat, &a), 0);
    EXPECT_EQ(jgraphics_rectintersectsrect(&a, &flat), -1);  // only r1 must have a size
    EXPECT_EQ(jgraphics_rectcontainsrect(&a, &inner), -1);
    EXPECT_EQ(jgraphics_rectcontainsrect(&a, &a), -1);
    EXPECT_EQ(jgraphics_rectcontainsrect(&a, &overlap), 0);
}

TEST(Geometry, PointInRoundedRect) {
    const rect r = {0, 0, 100, 100};
    EXPECT_EQ(jgraphics_ptinroundedrect({0.2, 3}, r, 2, 10), 0);  // in the rounded-off corner
    // The same height as the point before, but away from the corner, so only the rounding made the
    // difference.
    EXPECT_EQ(jgraphics_ptinroundedrect({50, 3}, r, 2, 10), 1);
    EXPECT_EQ(jgraphics_ptinroundedrect({1.5, 50}, r, 2, 10), 1);
    EXPECT_EQ(jgraphics_ptinroundedrect({100, 50}, r, 2, 10), 0);
}

TEST(Geometry, RoundingAndLineAgainstRectangle) {
    EXPECT_EQ(jgraphics_round(2.5), 3);
    // Halves go up towards positive infinity, as with floor(x + 0.5); std::round would give -3
    // here.
    EXPECT_EQ(jgraphics_round(-2.5), -2);
    EXPECT_EQ(jgraphics_round(3.5), 4);
    EXPECT_EQ(jgraphics_round(1.49), 1);
    double ix = 0, iy = 0;
    EXPECT_EQ(jgraphics_lineintersectsrect(5, -5, 5, 5, {0, 0, 10, 10}, &ix, &iy), 1);
    EXPECT_NEAR(ix, 5, 1e-5);
    EXPECT_NEAR(iy, 0, 1e-5);  // the top edge is tested first
    // A segment wholly inside the rectangle meets none of its edges and so gives 0.
    EXPECT_EQ(jgraphics_lineintersectsrect(2, 2, 3, 3, {0, 0, 10, 10}, &ix, &iy), 0);
}

}  // namespace
