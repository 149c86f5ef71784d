// The `rectbar` box in a real locked patcher view: rects kept by key, the
// hover rules under real pointer moves, clicks that flip a rect's state and
// tell the attached objects, the caption on hovered rects, and the painting.
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/registration.h"
#include "objects/caption.h"
#include "support/atoms.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Heard by the attached object.
std::vector<std::string> g_heard;

struct Hearer {
    object_header header;
};
void *hearer_notify(Hearer *, symbol *, symbol *msg, void *, void *data) {
    std::string m = msg->name;
    if (m == "rectbar_modified" && data) m += std::string(" ") + static_cast<symbol *>(data)->name;
    if (m.rfind("rectbar_", 0) == 0) g_heard.push_back(m);
    return nullptr;
}

class RectbarTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static class_record *hearer = nullptr;
        if (!hearer) {
            hearer = class_new("h51hearer", nullptr, nullptr, long(sizeof(Hearer)), nullptr, 0);
            class_addmethod(hearer, reinterpret_cast<method>(&hearer_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), hearer);
        }
        g_heard.clear();
    }
    // A locked view showing a 200 x 40 rect bar at (20, 20).
    void show(const char *extra = "") {
        p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])",
                              {std::string(R"({"box":{"kivclass":"rectbar","id":"rb","patching_rect":[20,20,200,40],)") +
                               R"("bgcolor":[0,0,0,1],"color":[1,0,0,1],"color2":[0,0,1,1],"color3":[0,1,0,1])" +
                               extra + "}}"}));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        x = jbox_get_object(box(p, "rb"));
        bc = v->canvas->findBoxComponent(box(p, "rb"));
        hearer = object_alloc(class_findbyname(gensym("nobox"), gensym("h51hearer")));
        object_attach_byptr_register(hearer, x, gensym("box"));
    }
    void TearDown() override {
        if (hearer) {
            object_detach_byptr(hearer, x);
            object_free(hearer);
        }
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    void add(const char *key, double a, double b, long state) {
        std::vector<atom> args{S(key), F(a), F(b), L(state)};
        object_method_typed(x, gensym("addrect"), long(args.size()), args.data(), nullptr);
    }
    long value(const char *key) {
        long out = -9;
        object_method(x, gensym("getvalue"), gensym(key), &out);
        return out;
    }
    // A point of the box in its component (the component has a margin around the box).
    juce::Point<int> at(int px, int py) const {
        const int inset = (bc->getWidth() - 200) / 2;
        return {px + inset, py + inset};
    }
    long hovered() { return long(object_attr_getlong(x, gensym("mouseover"))); }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *x = nullptr, *hearer = nullptr;
    views::BoxComponent *bc = nullptr;
};

TEST_F(RectbarTest, RectsAreKeptByKeyUpToFortyNine) {
    NEED_DISPLAY();
    show();
    add("a", 10, 40, 3);
    add("b", 50, 80, 2);
    add("a", 100, 140, -1);  // moved, same index, state kept
    EXPECT_EQ(value("a"), 3);
    bc->repaint();
    juce::Image img = snapshot(*bc);
    // The moved rect is drawn at its new place in its state's colour (state 3: green).
    auto pixel = [&](int px, int py) { return img.getPixelAt(at(px, py).x, at(px, py).y); };
    bool green = false, red = false;
    for (int px = 100; px < 140; ++px)
        for (int py = 0; py < 5; ++py) green |= pixel(px, py).getGreen() > 200 && pixel(px, py).getRed() < 60;
    for (int px = 10; px < 40; ++px)
        for (int py = 0; py < 5; ++py) red |= pixel(px, py).getGreen() > 200;
    EXPECT_TRUE(green);
    EXPECT_FALSE(red);
    for (int i = 0; i < 60; ++i) add(("k" + std::to_string(i)).c_str(), 0, 1, 1);
    EXPECT_EQ(value("k46"), 1);  // with a and b: 49 rects
    EXPECT_EQ(value("k47"), 0);  // the fiftieth and later are ignored
    object_method(x, gensym("removerect"), gensym("a"));
    EXPECT_EQ(value("a"), 0);
    EXPECT_EQ(value("b"), 2);
}

TEST_F(RectbarTest, HoverClickAndCaptionUnderTheRealPointer) {
    NEED_DISPLAY();
    show();
    add("a", 10, 40, 3);
    add("b", 50, 80, 0);
    add("c", 90, 120, 2);
    Input input(*bc->getTopLevelComponent());
    // Entering from below the 5-pixel strip does not hover; inside the strip does,
    // and moving down into the expanded area keeps the hover.
    input.move(*bc, at(25, 30));
    EXPECT_EQ(hovered(), -1);
    input.move(*bc, at(25, 3));
    EXPECT_EQ(hovered(), 0);
    input.move(*bc, at(26, 35));
    EXPECT_EQ(hovered(), 0);
    // State 3 hovered: the caption; a click turns 3 into 0.
    EXPECT_TRUE(caption_showing("Set to Default Value"));
    g_heard.clear();
    input.press(*bc, at(26, 35), juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, at(26, 35));
    EXPECT_EQ(value("a"), 0);
    std::vector<std::string> told;
    for (const auto &h : g_heard)
        told.push_back(h);
    EXPECT_EQ(told, (std::vector<std::string>{"rectbar_click", "rectbar_modified a"}));
    // State 0 hovered: no caption; a click turns 0 into 1.
    g_heard.clear();
    input.move(*bc, at(65, 2));
    EXPECT_EQ(hovered(), 1);
    EXPECT_FALSE(caption_showing(nullptr));
    input.press(*bc, at(65, 2), juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, at(65, 2));
    EXPECT_EQ(value("b"), 1);
    // State 2 hovered: the caption again.
    g_heard.clear();
    input.move(*bc, at(100, 2));
    EXPECT_EQ(hovered(), 2);
    EXPECT_TRUE(caption_showing("Set to Default Value"));
    input.move(*bc, at(180, 2));
    EXPECT_EQ(hovered(), -1);
}

TEST_F(RectbarTest, TwoShowsOfACaptionLeaveOneAndHideRemovesIt) {
    NEED_DISPLAY();
    void *cap = object_new(gensym("nobox"), gensym("caption"));
    ASSERT_NE(cap, nullptr);
    double area[4] = {100, 100, 40, 20};
    const jrgba ink{1, 1, 1, 1}, back{0, 0, 0, 1};
    object_method(cap, gensym("show"), nullptr, area, const_cast<char *>("first"), &ink, &back, nullptr, nullptr);
    juce::Component *first = caption_shown(cap);
    ASSERT_NE(first, nullptr);
    object_method(cap, gensym("show"), nullptr, area, const_cast<char *>("second"), nullptr, nullptr, nullptr,
                  nullptr);
    EXPECT_TRUE(caption_showing("second"));
    EXPECT_FALSE(caption_showing("first"));  // the first was deleted
    object_method(cap, gensym("hide"));
    EXPECT_EQ(caption_shown(cap), nullptr);
    object_free(cap);
}

}  // namespace
}  // namespace kiv::test
