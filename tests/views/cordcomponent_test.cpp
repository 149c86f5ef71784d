// Cord components: bounds from the cord, the hit square, painting through the
// cord's own `paint`, and re-routing when a box moves.
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "paintboxes.h"
#include "patcher/cordroute.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::PatchlineComponent;

// Compares a cord's canvas component with the geometry the cord itself reports, for two boxes
// joined by one cord. SetUp loads the patcher, makes an unlocked canvas of 400 by 400 and keeps
// the cord and its component in cord and pc. The tests then probe points beside the cord, move a
// box through its attribute, or render the component to an image and look for the highlight
// colour.
atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

class CordComponentTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        p = load(patcher_text("", {pbox_json("obj-1", 1, 100, 50, 40, 20), pbox_json("obj-2", 1, 100, 200, 40, 20)},
                              {cord_entry("obj-1", 0, "obj-2", 0)}));
        v = view(p, {no_window()});
        made.push_back(v);
        v->canvas->setSize(400, 400);
        object_attr_setlong(v, gensym("locked"), 0);
        cord = static_cast<jpatchline *>(jpatcher_get_firstline(p));
        pc = v->canvas->findPatchlineComponent(cord);
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    jpatchline *cord = nullptr;
    PatchlineComponent *pc = nullptr;
};

TEST_F(CordComponentTest, HitSquareGrowsWithTheZoom) {
    const struct {
        double zoom;
        // The pairs fit 3.5 times the zoom taken up to a whole number: zoom 1 gives 3.5 and so 4,
        // zoom 4 gives 14, and 0.1 still gives 1, so a cord can be hit however far out the view is
        // zoomed.
        int side;
    } rows[] = {{0.1, 1}, {0.2, 1}, {1, 4}, {2, 7}, {4, 14}};
    for (const auto &r : rows) EXPECT_EQ(PatchlineComponent::hitSquareSize(r.zoom), r.side) << r.zoom;
}

TEST_F(CordComponentTest, BoundsAndHitTestFollowTheCord) {
    NEED_DISPLAY();
    ASSERT_NE(pc, nullptr);
    rect r{};
    object_method(cord, gensym("getbounds"), &r);
    auto b = pc->getBounds();
    // Canvas point (0, 0) lies at pixel 32768 of the canvas component, which leaves room for
    // negative coordinates. The tolerance of 1 takes up the rounding to whole pixels.
    EXPECT_NEAR(b.getX(), 32768 + r.x, 1);
    EXPECT_NEAR(b.getY(), 32768 + r.y, 1);
    EXPECT_NEAR(b.getRight(), 32768 + r.x + r.width, 1);
    EXPECT_NEAR(b.getBottom(), 32768 + r.y + r.height, 1);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_startpoint(cord, &sx, &sy);
    jpatchline_endpoint(cord, &ex, &ey);
    // A vertical cord: straight down from the outlet to the inlet.
    auto local = [&](double x, double y) {
        auto q = v->canvas->getTransform()->canvasToCanvasComponent(x, y);
        return q - pc->getPosition();
    };
    auto mid = local(sx, (sy + ey) / 2);
    // No real segment has the number -2, so the value shows whether the call wrote to the
    // variable.
    int segment = -2;
    EXPECT_TRUE(pc->hitTestPoint(mid.x, mid.y, &segment));
    EXPECT_EQ(segment, 0);
    // At zoom 1 the hit square is 4 wide, so a point 6 units beside the cord is a clear miss.
    auto off = local(sx + 6, (sy + ey) / 2);
    EXPECT_FALSE(pc->hitTestPoint(off.x, off.y, nullptr));
    // A rectangle holding the whole component hits without asking the cord.
    segment = -2;
    EXPECT_TRUE(pc->hitTestRect(pc->getBounds().expanded(2), &segment));
    EXPECT_EQ(segment, -2);
}

TEST_F(CordComponentTest, MovingABoxReroutesItsCords) {
    NEED_DISPLAY();
    ASSERT_NE(pc, nullptr);
    auto before = pc->getBounds();
    atom r[4];
    atom_setfloat(&r[0], 250);
    atom_setfloat(&r[1], 200);
    atom_setfloat(&r[2], 40);
    atom_setfloat(&r[3], 20);
    object_attr_setvalueof(box(p, "obj-2"), gensym("patching_rect"), 4, r);
    // The box moves right by 150, from x 100 to 250. Nothing is refreshed by hand here: setting
    // the attribute alone has to re-route the cord.
    EXPECT_GT(pc->getBounds().getRight(), before.getRight() + 100);
}

// Whether a rendered cord shows the selection's blue.
bool shows_selection(juce::Image img) {
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++) {
            juce::Colour c = img.getPixelAt(x, y);
            // Blue must lead red by more than 40, so that grey or nearly grey cord pixels do not
            // count.
            if (c.getAlpha() > 0 && c.getBlue() > c.getRed() + 40) return true;
        }
    return false;
}

TEST_F(CordComponentTest, SelectedCordsPaintTheHighlightUnlessBeingEdited) {
    NEED_DISPLAY();
    ASSERT_NE(pc, nullptr);
    auto render = [&] { return pc->createComponentSnapshot(pc->getLocalBounds(), true, 1.0f); };
    EXPECT_FALSE(shows_selection(render()));
    v->canvas->getSelectedPatchlineSet().addToSelection(pc);
    EXPECT_TRUE(shows_selection(render()));
    // The flag is read while painting, so the next render shows the change although the cord stays
    // selected.
    cord->editactive = 1;
    EXPECT_FALSE(shows_selection(render()));
    cord->editactive = 0;
}

}  // namespace
}  // namespace kiv::test
