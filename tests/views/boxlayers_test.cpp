// Box layers: the cached images a box draws part of itself into, per view.
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jgraphics.h"
#include "paintboxes.h"

namespace kiv::test {
namespace {

atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

// A layer is found by box, view and name together. The fixture keeps one box, a first view and an
// image surface to paint on, and its helpers take the view as an argument so that a test can
// compare two views of the same box.
class BoxLayersTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20, 40, 20)}));
        v = make_view();
        b = box(p, "obj-1");
        // Large enough for the biggest case, a 10-unit layer at zoom 6, which covers 60 pixels.
        target = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 400, 400);
    }
    void TearDown() override {
        // The view must let go of any drawing context before the surface is destroyed.
        if (v) patcherview_set_jgraphics(v, nullptr);
        if (target) jgraphics_surface_destroy(target);
        ViewTest::TearDown();
    }
    t_patcherview *make_view() {
        t_patcherview *view_ = view(p, {no_window()});
        made.push_back(view_);
        return view_;
    }
    // Paints the layer with a current drawing context of the given zoom.
    long paint_at(t_patcherview *view_, symbol *name, double zoom) {
        jgraphics *g = jgraphics_create_zoomed(target, zoom);
        patcherview_set_jgraphics(view_, g);
        long r = jbox_paint_layer(b, view_, name, 0, 0);
        // The view has a context only while the layer is painted. It is taken away before the
        // context is destroyed, so the view never keeps a pointer to a freed one.
        patcherview_set_jgraphics(view_, nullptr);
        jgraphics_destroy(g);
        return r;
    }
    // Starts, fills red and ends the layer; whether a context came back and its image width.
    bool draw(t_patcherview *view_, symbol *name, double w, double h, long *width = nullptr) {
        auto *g = static_cast<jgraphics *>(jbox_start_layer(b, view_, name, w, h));
        // No context means that the layer's image is still valid and need not be drawn. Nothing
        // was opened, so jbox_end_layer() must not be called.
        if (!g) return false;
        // Measured on the image behind the context, so this is in pixels and grows with the zoom,
        // unlike w and h.
        if (width) *width = jgraphics_image_surface_get_width(jgraphics_get_target(g));
        jgraphics_rectangle(g, 0, 0, w ? w : 40, h ? h : 20);
        jgraphics_set_source_rgba(g, 1, 0, 0, 1);
        jgraphics_fill(g);
        EXPECT_EQ(jbox_end_layer(b, view_, name), 0);
        return true;
    }
    jrgba pixel(long x, long y) {
        // Starts as transparent black, so a pixel that could not be read does not pass for red.
        jrgba c{};
        jgraphics_image_surface_get_pixel(target, x, y, &c);
        return c;
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    jbox *b = nullptr;
    jgraphics_surface *target = nullptr;
    symbol *name = gensym("test");
};

TEST_F(BoxLayersTest, ASecondStartWithoutInvalidationDrawsNothing) {
    NEED_DISPLAY();
    EXPECT_TRUE(draw(v, name, 10, 10));
    EXPECT_EQ(paint_at(v, name, 1), 0);
    EXPECT_NEAR(pixel(5, 5).red, 1.0, 0.01);
    // Painting does not use the image up: the layer stays valid after the paint above, so a second
    // start returns no context and the next paint reuses the first drawing.
    EXPECT_FALSE(draw(v, name, 10, 10));
    EXPECT_EQ(paint_at(v, name, 1), 0);
    EXPECT_EQ(object_method(v, gensym("invalidateboxlayer"), b, name), nullptr);
    EXPECT_TRUE(draw(v, name, 10, 10));
}

TEST_F(BoxLayersTest, ImagesFollowTheZoomUpToFour) {
    NEED_DISPLAY();
    const struct {
        double zoom;
        long width;   // image pixels of a 10-unit layer
        bool redraw;  // a start after the previous row's draws again
    } rows[] = {{1, 10, true}, {1, 10, false}, {2, 20, true}, {4, 40, true}, {6, 40, false}};
    for (const auto &r : rows) {
        // The image is 10 times the zoom, with the zoom capped at 4: 10, 20 and 40 pixels. Going
        // from 4 to 6 keeps the 40-pixel image, so that row needs no redraw, just like the
        // repeated zoom of 1.
        object_attr_setfloat(v, gensym("zoomfactor"), r.zoom);
        long width = -1;
        EXPECT_EQ(draw(v, name, 10, 10, &width), r.redraw) << r.zoom;
        if (r.redraw) {
            EXPECT_EQ(width, r.width) << r.zoom;
        }
    }
    // At zoom 6 the zoom-4 image is scaled up to the layer's 10 units.
    EXPECT_EQ(paint_at(v, name, 6), 0);
    // At zoom 6 the layer covers 10 * 6 = 60 pixels. Pixel 55 is therefore inside it and red,
    // while pixel 65 is outside and still transparent.
    EXPECT_NEAR(pixel(55, 55).red, 1.0, 0.01);
    EXPECT_NEAR(pixel(65, 65).alpha, 0.0, 0.01);
}

TEST_F(BoxLayersTest, AZeroSizeTakesTheBoxSize) {
    NEED_DISPLAY();
    long width = 0;
    EXPECT_TRUE(draw(v, name, 0, 0, &width));
    EXPECT_EQ(width, 40);
}

TEST_F(BoxLayersTest, ErrorsWithoutAContextLayerOrArguments) {
    NEED_DISPLAY();
    EXPECT_EQ(jbox_paint_layer(b, v, name, 0, 0), -1) << "no layer yet";
    EXPECT_TRUE(draw(v, name, 10, 10));
    // The layer exists by now, but the view has no drawing context outside paint_at(), so the
    // paint is refused.
    EXPECT_EQ(jbox_paint_layer(b, v, name, 0, 0), -1) << "outside a paint";
    EXPECT_EQ(jbox_end_layer(b, v, name), -1) << "no open context";
    EXPECT_EQ(jbox_start_layer(nullptr, v, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(b, nullptr, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(b, v, nullptr, 10, 10), nullptr);
    EXPECT_EQ(jbox_end_layer(b, v, nullptr), -1);
    EXPECT_EQ(jbox_remove_layer(b, v, name), 0);
    // The first removal deleted the layer, so a second one finds nothing and reports an error.
    EXPECT_EQ(jbox_remove_layer(b, v, name), -1);
}

TEST_F(BoxLayersTest, InvalidatingWithoutAViewReachesEveryView) {
    NEED_DISPLAY();
    t_patcherview *v2 = make_view();
    EXPECT_TRUE(draw(v, name, 10, 10));
    EXPECT_TRUE(draw(v2, name, 10, 10));
    // Both layers must be seen to be valid first. Otherwise the redraws after the invalidation
    // would prove nothing.
    EXPECT_FALSE(draw(v, name, 10, 10));
    EXPECT_FALSE(draw(v2, name, 10, 10));
    jbox_invalidate_layer(b, nullptr, name);
    EXPECT_TRUE(draw(v, name, 10, 10));
    EXPECT_TRUE(draw(v2, name, 10, 10));
    // A null name invalidates every layer of the box in the view.
    jbox_invalidate_layer(b, v2, nullptr);
    // The first view was redrawn just above and is not named in the call, so its layer has to stay
    // valid.
    EXPECT_FALSE(draw(v, name, 10, 10));
    EXPECT_TRUE(draw(v2, name, 10, 10));
}

}  // namespace
}  // namespace kiv::test
