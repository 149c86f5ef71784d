// The fill demo box in a real locked view: where it draws its gradient
// handles, real drags of a handle and of the proportion dot, what it writes
// back into its fill, and the notifications it sends.
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "support/atoms.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

std::vector<std::string> g_heard;

struct Listener {
    object_header header;
};
void *listener_notify(Listener *, symbol *, symbol *msg, void *, void *) {
    const std::string m = msg->name;
    if (m == "drag_start" || m == "drag_end" || m == "fill_dictionary_changed") g_heard.push_back(m);
    return nullptr;
}

class FillDemoTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("filldemolistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), c);
        }
        g_heard.clear();
    }
    void TearDown() override {
        if (listener) {
            object_detach_byptr(listener, demo);
            object_free(listener);
        }
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    void show(const std::string &attrs) {
        p = load(patcher_text(R"("rect":[50.0,60.0,500.0,400.0])",
                              {R"({"box":{"kivclass":"filldemo","id":"f","patching_rect":[20,20,200,200],)" + attrs +
                               "}}"}));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        demo = box(p, "f") ? jbox_get_object(box(p, "f")) : nullptr;
        if (!demo) return;
        listener = object_alloc(class_findbyname(gensym("nobox"), gensym("filldemolistener")));
        object_attr_setlong(demo, gensym("editmode"), 1);
        object_attach_byptr_register(listener, demo, gensym("box"));
        bc = v->canvas->findBoxComponent(box(p, "f"));
        margin = bc ? (bc->getWidth() - 200) / 2 : 0;
    }
    juce::Image shot() {
        bc->repaint();
        return snapshot(*bc);
    }
    juce::Colour at(const juce::Image &img, int x, int y) { return img.getPixelAt(x + margin, y + margin); }
    void drag(std::vector<juce::Point<int>> path) {
        Input input(*bc->getTopLevelComponent());
        auto in = [&](juce::Point<int> q) { return q + juce::Point<int>(margin, margin); };
        input.move(*bc, in(path.front()));
        input.press(*bc, in(path.front()), juce::ModifierKeys::leftButtonModifier);
        for (size_t i = 1; i < path.size(); ++i) input.move(*bc, in(path[i]), juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, in(path.back()));
    }
    std::vector<double> floats(const char *attr) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(demo, gensym(attr), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; ++i) out.push_back(atom_getfloat(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *demo = nullptr;
    void *listener = nullptr;
    views::BoxComponent *bc = nullptr;
    int margin = 0;
};

bool grey_near(juce::Colour c, int level, int tolerance) {
    return std::abs(c.getRed() - level) <= tolerance && std::abs(c.getGreen() - level) <= tolerance &&
           std::abs(c.getBlue() - level) <= tolerance;
}

TEST_F(FillDemoTest, HandleDragOutsidePinsTheHandleToTheBorderInTheLighterGrey) {
    NEED_DISPLAY();
    show(R"("bgcolor":[0.0,0.0,1.0,1.0],"angle":270)");
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(bc, nullptr);
    juce::Image img = shot();
    // Handles at (100, 10) and (100, 190): white inside, dark ring for an end point inside the box.
    EXPECT_TRUE(grey_near(at(img, 100, 10), 255, 30));
    EXPECT_TRUE(grey_near(at(img, 100, 190), 255, 30));
    EXPECT_TRUE(grey_near(at(img, 96, 190), 64, 40));
    EXPECT_TRUE(grey_near(at(img, 100, 60), 204, 40));  // the line between them
    EXPECT_GT(at(img, 150, 100).getBlue(), 200);        // the fill elsewhere

    drag({{100, 190}, {180, 150}, {250, 100}});
    const std::vector<double> pts = floats("points");
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_NEAR(pts[2], 1.25, 1e-9);
    EXPECT_NEAR(pts[3], 0.5, 1e-9);
    // The fill itself keeps the real end point.
    EXPECT_NEAR(floats("bgcolor_pt2")[0], 1.25, 1e-9);
    EXPECT_EQ(g_heard.front(), "drag_start");
    EXPECT_EQ(g_heard.back(), "drag_end");
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "fill_dictionary_changed"), g_heard.end());

    // Drawn where the gradient line meets the right border (y 70), ringed in the lighter grey.
    img = shot();
    EXPECT_TRUE(grey_near(at(img, 196, 70), 217, 30));
    EXPECT_TRUE(grey_near(at(img, 198, 70), 255, 30));
    EXPECT_GT(at(img, 190, 190).getBlue(), 200);  // nothing left at the old place
    EXPECT_LT(at(img, 190, 190).getRed(), 60);
}

TEST_F(FillDemoTest, ProportionDotStopsShortOfTheEndsAndReleaseAlwaysEndsTheDrag) {
    NEED_DISPLAY();
    show(R"("bgcolor":[0.0,0.0,1.0,1.0],"angle":270)");
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(bc, nullptr);
    shot();  // the dot's place comes from the last paint
    const int dot = 10 + int(180 * floats("proportion")[0]);
    drag({{100, dot}, {100, 150}, {100, 400}});
    EXPECT_NEAR(floats("proportion")[0], 0.99, 1e-9);
    shot();
    drag({{100, 178}, {100, 100}, {100, -100}});
    EXPECT_NEAR(floats("proportion")[0], 0.01, 1e-9);

    // A press on nothing, then a release: still told the drag ended, nothing changed.
    g_heard.clear();
    drag({{20, 150}, {30, 160}});
    EXPECT_EQ(g_heard, (std::vector<std::string>{"drag_start", "drag_end"}));
    EXPECT_NEAR(floats("proportion")[0], 0.01, 1e-9);
}

TEST_F(FillDemoTest, SettersKeepTheirEndPointsAndOutsideEditModeTheMouseDoesNothing) {
    NEED_DISPLAY();
    show(R"("bgcolor":[0.0,0.0,1.0,1.0])");
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(bc, nullptr);
    // Points set on a fill placed by an angle are stored in the fill.
    std::vector<atom> four{F(0.1), F(0.2), F(0.9), F(0.8)};
    object_attr_setvalueof(demo, gensym("points"), 4, four.data());
    EXPECT_EQ(floats("points"), (std::vector<double>{0.1, 0.2, 0.9, 0.8}));
    EXPECT_NEAR(floats("bgcolor_pt1")[1], 0.2, 1e-9);
    // The angle is computed from the end points; setting it moves them and keeps them too.
    std::vector<atom> angle{F(0)};
    object_attr_setvalueof(demo, gensym("angle"), 1, angle.data());
    EXPECT_NEAR(floats("angle")[0], 0, 1e-9);
    EXPECT_NEAR(floats("bgcolor_pt2")[0], 0.95, 1e-9);
    // Other counts are ignored.
    object_attr_setvalueof(demo, gensym("points"), 2, four.data());
    EXPECT_NEAR(floats("points")[0], 0.05, 1e-9);

    object_attr_setlong(demo, gensym("editmode"), 0);
    g_heard.clear();
    drag({{100, 100}, {150, 120}});
    EXPECT_TRUE(g_heard.empty());
    // Outside edit mode no handle is drawn: the fill alone.
    juce::Image img = shot();
    EXPECT_GT(at(img, 190, 100).getBlue(), 200);
    EXPECT_LT(at(img, 190, 100).getRed(), 60);
}

}  // namespace
}  // namespace kiv::test
