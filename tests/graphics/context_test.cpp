// Drawing contexts: transforms of the context and of matrix records, the
// state stack, and contexts made without a surface or with a zoom.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/canvas.h"

namespace {

using kiv::test::Canvas;

// These tests drive a context through the drawing calls and read the result back as mapped points,
// state fields, reference counts or pixels. A transformation added to a context meets the point
// before the ones already there, while the matrix-record helpers apply theirs after, so the same
// pair of steps gives different numbers in the two groups. Saving and restoring covers the drawing
// state but leaves the current path alone. A surface is shared by reference count, and a context
// and each of its states hold one reference apiece.
TEST(ContextTransform, TranslateThenScaleMapsUserToDeviceAndBack) {
    Canvas c;
    jgraphics_translate(c.g, 5, 0);
    jgraphics_scale(c.g, 2, 2);
    double x = 1, y = 1;
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_DOUBLE_EQ(x, 7);
    EXPECT_DOUBLE_EQ(y, 2);
    jgraphics_device_to_user(c.g, &x, &y);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
}

TEST(ContextTransform, RotateKeepsTheInverseInStep) {
    Canvas c;
    jgraphics_translate(c.g, 3, 4);
    jgraphics_rotate(c.g, M_PI / 2);
    jgraphics_scale(c.g, 2, 0.5);
    // The point is scaled to (3, -1), turned to (1, 3) and moved to (4, 7). Coming back needs the
    // inverse of all three steps in reverse order, and the tolerance leaves room for rounding in
    // the sine and cosine.
    double x = 1.5, y = -2;
    jgraphics_user_to_device(c.g, &x, &y);
    jgraphics_device_to_user(c.g, &x, &y);
    EXPECT_NEAR(x, 1.5, 1e-5);
    EXPECT_NEAR(y, -2, 1e-5);
}

TEST(ContextTransform, AnAllZeroMatrixMapsEverythingToTheOrigin) {
    Canvas c;
    // This matrix has determinant 0, so it has no inverse. Mapping back must still give plain
    // numbers, and the expected answer is (0, 0) rather than the point unchanged or a division by
    // zero.
    jgraphics_matrix zero = {0, 0, 0, 0, 0, 0};
    jgraphics_set_matrix(c.g, &zero);
    double x = 5, y = 7;
    jgraphics_device_to_user(c.g, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(ContextTransform, TransformAppliesTheNewMatrixFirst) {
    Canvas c;
    jgraphics_scale(c.g, 2, 2);
    jgraphics_matrix t;
    jgraphics_matrix_init_translate(&t, 5, 0);
    jgraphics_transform(c.g, &t);
    double x = 1, y = 1;
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_DOUBLE_EQ(x, 12);  // (1 + 5) * 2
    EXPECT_DOUBLE_EQ(y, 2);
    jgraphics_matrix m;
    jgraphics_get_matrix(c.g, &m);
    // The translation of 5 goes through the scale that was already in the context, so the stored
    // offset is 5 * 2 = 10.
    EXPECT_DOUBLE_EQ(m.x0, 10);
    // x still holds 12 from the mapping above; under the identity matrix it must come back
    // unchanged.
    jgraphics_identity_matrix(c.g);
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_DOUBLE_EQ(x, 12);
}

// The matrix-record helpers put the new operation last.
TEST(MatrixRecords, HelpersMapPoints) {
    // build fills an uninitialised record, then (x, y) is mapped through it and compared with (ex,
    // ey). The lambdas capture nothing, which is what lets them convert to a plain function
    // pointer.
    struct Case {
        const char *what;
        void (*build)(jgraphics_matrix *);
        double x, y, ex, ey;
    };
    const Case cases[] = {
        {"translation (5,0) then scale 2",
         [](jgraphics_matrix *m) {
             jgraphics_matrix a, b;
             jgraphics_matrix_init_translate(&a, 5, 0);
             jgraphics_matrix_init_scale(&b, 2, 2);
             // The first factor acts first: (1 + 5) * 2 = 12.
             jgraphics_matrix_multiply(m, &a, &b);
         },
         1, 1, 12, 2},
        {"scale 2 then translate (5,0)",
         [](jgraphics_matrix *m) {
             jgraphics_matrix_init_scale(m, 2, 2);
             // Here the translation comes after the scale: 1 * 2 + 5 = 7. The same two calls on a
             // context would give 12.
             jgraphics_matrix_translate(m, 5, 0);
         },
         1, 1, 7, 2},
        {"translate then scale record",
         [](jgraphics_matrix *m) {
             jgraphics_matrix_init_translate(m, 5, 0);
             // The scale also multiplies the offset already in the record: x is (1 + 5) * 2 = 12
             // and y is 1 * 3 = 3.
             jgraphics_matrix_scale(m, 2, 3);
         },
         1, 1, 12, 3},
        {"rotate a quarter turn",
         [](jgraphics_matrix *m) {
             jgraphics_matrix_init_identity(m);
             jgraphics_matrix_rotate(m, M_PI / 2);
         },
         1, 0, 0, 1},
        {"init_rotate", [](jgraphics_matrix *m) { jgraphics_matrix_init_rotate(m, M_PI / 2); }, 1, 0, 0, 1},
        {"inverse of translate-scale",
         [](jgraphics_matrix *m) {
             // The record maps x to 2x + 6 and y to 4y + 8, so its inverse takes 8 to (8 - 6) / 2
             // = 1 and 16 to (16 - 8) / 4 = 2.
             jgraphics_matrix_init(m, 2, 0, 0, 4, 6, 8);
             jgraphics_matrix_invert(m);
         },
         8, 16, 1, 2},
        {"singular matrix left alone",
         [](jgraphics_matrix *m) {
             // The determinant is 1 * 4 - 2 * 2 = 0. The record must keep its old values, which
             // send (1, 0) to (1 + 1, 2 + 1) = (2, 3).
             jgraphics_matrix_init(m, 1, 2, 2, 4, 1, 1);
             jgraphics_matrix_invert(m);
         },
         1, 0, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        jgraphics_matrix m;
        c.build(&m);
        double x = c.x, y = c.y;
        jgraphics_matrix_transform_point(&m, &x, &y);
        EXPECT_NEAR(x, c.ex, 1e-6);
        EXPECT_NEAR(y, c.ey, 1e-6);
    }
}

TEST(ContextZoom, ZoomedFillCoversTwiceTheAreaButUserToDeviceIgnoresIt) {
    Canvas c(32, 32, 2);
    jgraphics_rectangle(c.g, 0, 0, 10, 10);
    jgraphics_fill(c.g);
    // Ten user units at zoom 2 cover device pixels 0 to 19 in both directions, so 20 is the first
    // one outside.
    EXPECT_TRUE(c.painted(0, 0));
    EXPECT_TRUE(c.painted(19, 19));
    EXPECT_FALSE(c.painted(20, 19));
    EXPECT_FALSE(c.painted(19, 20));
    double x = 10, y = 10;
    // The zoom is kept apart from the user matrix: code that needs real pixels has to allow for it
    // separately.
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
}

TEST(ContextStates, RestoreWithNothingSavedChangesNothing) {
    Canvas c;
    jgraphics_set_line_width(c.g, 3);
    jgraphics_translate(c.g, 4, 0);
    jgraphics_move_to(c.g, 1, 1);
    jgraphics_restore(c.g);
    EXPECT_EQ(jgraphics_get_line_width(c.g), 3);
    double x = 0, y = 0;
    jgraphics_user_to_device(c.g, &x, &y);
    EXPECT_EQ(x, 4);
    // The single element is the move made before the restore.
    EXPECT_EQ(kiv::test::path_elements(c.g).size(), 1u);
}

TEST(ContextStates, RestoreBringsBackTheSavedStateButNotThePath) {
    Canvas c;
    const double dashes[2] = {2, 3};
    jgraphics_set_dash(c.g, dashes, 2, 1);
    jgraphics_set_line_cap(c.g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_save(c.g);
    jgraphics_set_line_width(c.g, 7);
    jgraphics_set_line_cap(c.g, JGRAPHICS_LINE_CAP_SQUARE);
    jgraphics_set_dash(c.g, nullptr, 0, 0);
    jgraphics_move_to(c.g, 1, 1);
    jgraphics_line_to(c.g, 5, 5);
    jgraphics_restore(c.g);
    // 1 is the width in force at the save; the 7 set afterwards is dropped.
    EXPECT_EQ(jgraphics_get_line_width(c.g), 1);
    EXPECT_EQ(jgraphics_get_line_cap(c.g), JGRAPHICS_LINE_CAP_ROUND);
    // The dash array was cleared after the save, so the saved state must hold its own copy of the
    // lengths. This is an ASSERT because the next line indexes that array.
    ASSERT_EQ(c.g->state->dash_count, 2);
    EXPECT_EQ(c.g->state->dashes[1], 3.0f);
    // Both elements were added after the save and outlive the restore.
    EXPECT_EQ(kiv::test::path_elements(c.g).size(), 2u);
}

TEST(ContextLifetime, ContextWithoutSurfaceDrawsIntoOneByOneImage) {
    jgraphics *g = jgraphics_create(nullptr);
    ASSERT_NE(g, nullptr);
    jgraphics_surface *target = jgraphics_get_target(g);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(target), 1);
    EXPECT_EQ(jgraphics_image_surface_get_height(target), 1);
    EXPECT_EQ(target->refcount, 2);  // the context and its state
    jgraphics_rectangle(g, 0, 0, 5, 5);
    jgraphics_fill(g);
    jrgba px;
    EXPECT_GT(jgraphics_image_surface_get_pixel(target, 0, 0, &px), 250);
    // With no group begun, the group target is the surface itself. Neither getter hands over a
    // reference, so target is not destroyed here and must not be used once the context is gone.
    EXPECT_EQ(jgraphics_get_group_target(g), target);
    jgraphics_destroy(g);
    jgraphics_destroy(nullptr);
}

TEST(ContextLifetime, ReferencesKeepTheContextAlive) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    jgraphics *g = jgraphics_create(s);
    // One reference is the creator's, the other two belong to the context and its state.
    EXPECT_EQ(s->refcount, 3);
    EXPECT_EQ(jgraphics_reference(g), g);
    jgraphics_destroy(g);
    // The first destroy only undoes the extra reference, so reading g is still valid here.
    EXPECT_EQ(g->refcount, 1);
    jgraphics_save(g);
    jgraphics_save(g);
    jgraphics_destroy(g);  // frees the saved states with it
    // Just the creator's reference is left, so the current state and both saved ones have released
    // theirs.
    EXPECT_EQ(s->refcount, 1);
    jgraphics_surface_destroy(s);
}

}  // namespace
