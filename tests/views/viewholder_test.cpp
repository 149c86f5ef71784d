// Boxes that show a patcher view inside themselves, and the component that
// shows a window-like component clipped to a path: where real clicks land.
#include <cstddef>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/clippedcomponent.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;
using kiv::views::ViewHolderBoxComponent;

// A box with the flags of a box view: `viewvisibility`, `clickthrough`,
// `lockeddragscroll` and `border`.
struct hbox {
    jbox box;
    char viewvisibility, clickthrough, lockeddragscroll, border;
};
class_record *g_hbox = nullptr;

void *hbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<hbox *>(object_alloc(g_hbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->viewvisibility = 1;
    x->clickthrough = 1;
    attr_dictionary_process(x, object_dictionaryarg(argc, argv));
    jbox_ready(&x->box);
    return x;
}
void hbox_free(hbox *x) { jbox_free(&x->box); }

void hbox_start() {
    if (g_hbox) return;
    g_hbox = class_new("hbox", as_method(&hbox_new), as_method(&hbox_free), long(sizeof(hbox)), nullptr,
                       atomtype_gimme, 0);
    g_hbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_hbox, 0);
    for (auto [name, off] : {std::pair{"viewvisibility", offsetof(hbox, viewvisibility)},
                             std::pair{"clickthrough", offsetof(hbox, clickthrough)},
                             std::pair{"lockeddragscroll", offsetof(hbox, lockeddragscroll)},
                             std::pair{"border", offsetof(hbox, border)}})
        class_addattr(g_hbox, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, long(off)));
    class_register(gensym("box"), g_hbox);
}

class ViewHolderTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        hbox_start();
    }
};

TEST_F(ViewHolderTest, LockedClickThroughBoxesPassClicksOnEmptyPartsBehind) {
    NEED_DISPLAY();
    jpatcher *outer = load(patcher_text("", {R"({"box":{"kivclass":"hbox","id":"h","patching_rect":[40,40,200,150]}})"}));
    jpatcher *hosted = load(patcher_text("", {vbox_json("a", 10, 10)}));
    t_patcherview *v = view(outer);
    object_method(v, gensym("vis"));
    atom canvasOnly;
    atom_setsym(&canvasOnly, gensym(""));
    t_patcherview *hv = view(hosted, {canvasOnly});
    made.push_back(hv);
    PatcherComponent *c = v->canvas;
    auto *holder = dynamic_cast<ViewHolderBoxComponent *>(c->findBoxComponent(box(outer, "h")));
    ASSERT_NE(holder, nullptr) << "a box showing a view gets the holder component";
    EXPECT_EQ(box(outer, "h")->growboth, 1);
    holder->setContainedComponent(hv->canvas);
    ASSERT_EQ(holder->hostedCanvas(), hv->canvas);
    PatcherComponent *inner = hv->canvas;
    auto *top = c->getTopLevelComponent();
    // Points of the hosted patcher, in the window's coordinates.
    auto at = [&](double x, double y) {
        return top->getLocalPoint(inner->getCanvasComponent(), inner->getTransform()->canvasToCanvasComponent(x, y));
    };
    auto inside_holder = [&](juce::Component *hit) { return hit == holder || (hit && holder->isParentOf(hit)); };
    Input in(*top);
    for (int locked : {1, 0}) {
        object_attr_setlong(v, gensym("locked"), locked);
        object_attr_setlong(hv, gensym("locked"), locked);
        // On the hosted box: that box while locked; unlocked, the holder takes
        // every click (to be selected and moved).
        juce::Component *hit = top->getComponentAt(at(30, 20));
        EXPECT_EQ(hit, locked ? static_cast<juce::Component *>(inner->findBoxComponent(box(hosted, "a"))) : holder)
            << locked;
        // On nothing of the hosted patcher: behind the box while locked.
        hit = top->getComponentAt(at(150, 100));
        EXPECT_EQ(inside_holder(hit), locked == 0) << locked;
    }
    // A real press on the empty part of the locked box lands on the outer canvas.
    object_attr_setlong(v, gensym("locked"), 1);
    juce::Component *pressed = nullptr;
    struct Spy : juce::MouseListener {
        juce::Component **out;
        explicit Spy(juce::Component **o) : out(o) {}
        void mouseDown(const juce::MouseEvent &e) override { *out = e.eventComponent; }
    } spy(&pressed);
    top->addMouseListener(&spy, true);
    in.press(*top, at(150, 100), juce::ModifierKeys::leftButtonModifier);
    in.release(*top, at(150, 100));
    top->removeMouseListener(&spy);
    EXPECT_FALSE(inside_holder(pressed));
    // Shift and Ctrl over a box with `lockeddragscroll`: always the box.
    object_attr_setlong(box(outer, "h"), gensym("lockeddragscroll"), 1);
    juce::ModifierKeys::currentModifiers =
        juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
    const auto p = holder->getLocalPoint(top, at(150, 100));
    EXPECT_TRUE(holder->hitTest(p.x, p.y));
    juce::ModifierKeys::currentModifiers = {};
    holder->forgetContainedComponent();
}

TEST_F(ViewHolderTest, UnlockedHoldersShowALightBlueFrame) {
    NEED_DISPLAY();
    jpatcher *outer = load(patcher_text("", {R"({"box":{"kivclass":"hbox","id":"h","patching_rect":[40,40,200,150]}})"}));
    t_patcherview *v = view(outer);
    object_method(v, gensym("vis"));
    PatcherComponent *c = v->canvas;
    BoxComponent *holder = c->findBoxComponent(box(outer, "h"));
    auto frame_pixel = [&] {
        const auto img = snapshot(*c->getContent());
        const int m = holder->marginPixels();
        const auto q = c->getContent()->getLocalPoint(holder, juce::Point<int>(m, holder->getHeight() / 2));
        return img.getPixelAt(q.x, q.y);
    };
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(frame_pixel(), juce::Colour(0xFFADD8E6));
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_NE(frame_pixel(), juce::Colour(0xFFADD8E6)) << "locked without border: no frame";
    object_attr_setlong(box(outer, "h"), gensym("border"), 1);
    holder->repaint();
    EXPECT_EQ(frame_pixel(), juce::Colours::black);
}

// A window whose presses are recorded, holding a clipped component whose
// content records its own.
struct Recorder : juce::Component {
    explicit Recorder(juce::Colour c) : colour(c) {}
    juce::Colour colour;
    int presses = 0;
    juce::Point<int> last;
    void mouseDown(const juce::MouseEvent &e) override {
        presses++;
        last = e.getPosition();
    }
    void paint(juce::Graphics &g) override { g.fillAll(colour); }
};

TEST(ClippedToPathComponent, ClicksOutsideThePathFallThroughInsideReachTheContent) {
    NEED_DISPLAY();
    Recorder window(juce::Colours::red), content(juce::Colours::blue);
    window.setSize(300, 300);
    window.addToDesktop(0);
    window.setVisible(true);
    kiv::views::ClippedToPathComponent clipped;
    window.addAndMakeVisible(clipped);
    clipped.setBounds(50, 50, 200, 200);
    juce::Path circle;
    circle.addEllipse(0, 0, 200, 200);
    clipped.setPath(circle);
    clipped.setContentComponent(&content);
    EXPECT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 200, 200));
    // The holder answers as a window placed where the clipped component is.
    ASSERT_NE(clipped.getHolder()->getPeer(), nullptr);
    EXPECT_EQ(clipped.getHolder()->getPeer()->getBounds(), clipped.getScreenBounds());
    Input in(window);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // Inside the circle: the content, at its own coordinates.
    in.press(clipped, {100, 120}, left);
    in.release(clipped, {100, 120});
    EXPECT_EQ(content.presses, 1);
    EXPECT_EQ(content.last, juce::Point<int>(100, 120));
    EXPECT_EQ(window.presses, 0);
    // The corner lies outside the circle: the window behind takes it.
    in.press(clipped, {5, 5}, left);
    in.release(clipped, {5, 5});
    EXPECT_EQ(content.presses, 1);
    EXPECT_EQ(window.presses, 1);
    // The content is drawn inside the path only.
    const auto img = snapshot(window);
    EXPECT_EQ(img.getPixelAt(150, 150), juce::Colours::blue) << "content drawn at the centre";
    EXPECT_EQ(img.getPixelAt(55, 55), juce::Colours::red) << "not outside the circle";
    clipped.setContentComponent(nullptr);
    window.removeFromDesktop();
}

}  // namespace
}  // namespace kiv::test
