// Tests of the canvas overlays: a tinge's area and colour on the rendered
// canvas, its hold and fade on the interface test clock, a kept tinge that
// never fades, and the places of the drag-over badge and the inspector button.
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "kiv/patcherview.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

class OverlaysTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
    t_patcherview *sized_view(jpatcher *p) {
        atom a;
        atom_setsym(&a, gensym(""));
        t_patcherview *v = view(p, {a});
        made.push_back(v);
        v->canvas->setSize(400, 300);
        return v;
    }
};

TEST_F(OverlaysTest, ATingeTintsItsGrownAreaHoldsASecondThenFadesAway) {
    NEED_DISPLAY();
    t_patcherview *v = sized_view(load(patcher_text("", {})));
    views::PatcherComponent *canvas = v->canvas;
    EXPECT_EQ(canvas->tinge(rect{10, 10, 50, 20}, false, false, false), nullptr);
    ASSERT_EQ(canvas->getTinges().size(), 1u);
    views::TingeComponent *t = canvas->getTinges()[0].get();
    double x, y, w, h;
    t->getCanvasRect(x, y, w, h);
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h), juce::Rectangle<double>(6, 6, 58, 28));

    // Drawn: the middle of the area is tinted blue, a point outside is not.
    juce::Image img = snapshot(*canvas);
    auto at = [&](juce::Point<int> p) {
        return img.getPixelAt(canvas->getLocalPoint(canvas->getOverlayLayer(), p).x,
                              canvas->getLocalPoint(canvas->getOverlayLayer(), p).y);
    };
    juce::Colour inside = at(t->getBounds().getCentre());
    juce::Colour outside = at(t->getBounds().getBottomRight() + juce::Point<int>(20, 20));
    EXPECT_GT(int(inside.getBlue()) - int(inside.getRed()), 20) << inside.toString();
    EXPECT_LT(std::abs(int(outside.getBlue()) - int(outside.getRed())), 10) << outside.toString();

    kiv::ui::advance(999);
    EXPECT_DOUBLE_EQ(t->getLevel(), 0.5);  // held
    kiv::ui::advance(1);
    EXPECT_NEAR(t->getLevel(), 0.45, 1e-9);  // the first step at 1 s
    kiv::ui::advance(900);
    EXPECT_TRUE(t->isVisible());
    EXPECT_LT(t->getLevel(), 0.01);  // almost nothing at 1.9 s
    kiv::ui::advance(100);
    EXPECT_TRUE(t->fadedOut());  // gone at the callback at 2.0 s
    EXPECT_FALSE(t->isVisible());
}

TEST_F(OverlaysTest, AKeptTingeNeverFadesUntilFadetinge) {
    NEED_DISPLAY();
    t_patcherview *v = sized_view(load(patcher_text("", {})));
    views::TingeComponent *kept = v->canvas->tinge(rect{10, 10, 50, 20}, false, false, true);
    ASSERT_NE(kept, nullptr);
    kiv::ui::advance(10000);
    EXPECT_DOUBLE_EQ(kept->getLevel(), 0.5);
    EXPECT_TRUE(kept->isVisible());
    object_method(v, gensym("fadetinge"), kept, reinterpret_cast<void *>(0L));
    kiv::ui::advance(2100);
    EXPECT_TRUE(kept->fadedOut());
}

TEST_F(OverlaysTest, BadgeAndInspectorButtonPlaces) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 100, 50)}));
    t_patcherview *v = sized_view(p);
    views::BoxComponent *bc = v->canvas->findBoxComponent(box(p, "a"));
    ASSERT_NE(bc, nullptr);
    double bx, by, bw, bh;
    bc->getBoxRect(bx, by, bw, bh);
    double x, y, w, h;
    views::DragoverFeedbackBadgeComponent badge(bc, nullptr);
    badge.getCanvasRect(x, y, w, h);
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h), juce::Rectangle<double>(bx + bw - 16, by, 16, 16));
    views::InspectorButtonComponent button(bc);
    button.getCanvasRect(x, y, w, h);
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h),
              juce::Rectangle<double>(bx + 7 - 0.8 * 18, by + bh / 2 - 9, 18, 18));
}

}  // namespace
}  // namespace kiv::test
