// The canvas: its transform and zoomable components, its layers, the
// process-wide settings, component lookup, stacking, selection, the editing
// box and coordinates.
#include "app/preferences.h"
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "patcher/patcher.h"
#include "viewfixture.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::CanvasTransform;
using kiv::views::PatcherComponent;
using kiv::views::ZoomableComponent;

using CanvasTest = ViewTest;

// Argument for view() in the tests that work on the canvas directly. The tests that need the
// canvas on the screen leave it out and send the view "vis" instead.
atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

// A zoomable component over a fixed canvas rectangle.
class Zoomed : public ZoomableComponent {
public:
    // The rectangle is in canvas units; the transform turns it into component pixels when the
    // bounds are applied.
    Zoomed(CanvasTransform *t, double x, double y, double w, double h) : ZoomableComponent(t), r{x, y, w, h} {}
    // Hands out the current content of r, so a test can change r and call applyBounds() to move
    // the component.
    void getCanvasRect(double &x, double &y, double &w, double &h) const override {
        x = r[0], y = r[1], w = r[2], h = r[3];
    }
    double r[4];
};

// Places a temporary component at each rectangle and compares the pixel bounds that applyBounds()
// gives it.
TEST_F(CanvasTest, CanvasRectanglesBecomeComponentBounds) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    // Canvas 0 lies at pixel 32768, and halves round up: 0.5 gives 32769 and 0.49 gives 32768,
    // while -0.5 is 32767.5 before rounding and so gives 32768, not 32767. A width of 30.5 becomes
    // 31.
    const struct {
        double x, y, w, h;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {10, 20, 30.5, 40, {32778, 32788, 31, 40}},
        {-10, -20, 5, 5, {32758, 32748, 5, 5}},
        {0.5, 0.49, 1, 1, {32769, 32768, 1, 1}},
        {-0.5, 0, 1, 1, {32768, 32768, 1, 1}},
    };
    for (const auto &k : cases) {
        // Lives for one round only; JUCE's Component destructor takes it out of the box layer
        // again, so the cases don't pile up.
        Zoomed z(c->getTransform(), k.x, k.y, k.w, k.h);
        c->getBoxLayer()->addAndMakeVisible(z);
        z.applyBounds();
        EXPECT_EQ(z.getBounds(), k.bounds) << k.x << "," << k.y << "," << k.w << "," << k.h;
        EXPECT_TRUE(ZoomableComponent::isZoomable(&z));
    }
    EXPECT_FALSE(ZoomableComponent::isZoomable(c));
    object_free(v);
}

// Checks that one setScale() call lays out plain, nested and box components again without a
// further applyBounds(), and that the view's zoomfactor attribute works on the same scale.
TEST_F(CanvasTest, ScaleDoublesSizesAndDistancesOfNestedComponents) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 20, 50, 20)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    Zoomed outer(c->getTransform(), 100, 50, 40, 30);
    Zoomed inner(c->getTransform(), 110, 60, 10, 6);
    c->getOverlayLayer()->addAndMakeVisible(outer);
    outer.addAndMakeVisible(inner);
    outer.applyBounds();
    inner.applyBounds();
    // A nested component is placed relative to its zoomable parent, without the 32768 origin: 110
    // - 100 = 10 and 60 - 50 = 10.
    EXPECT_EQ(inner.getBounds(), juce::Rectangle<int>(10, 10, 10, 6));

    auto *bc = c->findBoxComponent(box(p, "obj-1"));
    // The origin is taken off because it doesn't scale; only the distance from it doubles.
    const juce::Rectangle<int> at1 = bc->getBounds().translated(-32768, -32768);

    c->getTransform()->setScale(2.0);
    // 100 * 2 and 50 * 2 are added to the unscaled origin, and 40 by 30 becomes 80 by 60.
    EXPECT_EQ(outer.getBounds(), juce::Rectangle<int>(32768 + 200, 32768 + 100, 80, 60));
    EXPECT_EQ(inner.getBounds(), juce::Rectangle<int>(20, 20, 20, 12));
    // Box components too: their distance from the origin and their size double.
    EXPECT_EQ(bc->getBounds().translated(-32768, -32768),
              juce::Rectangle<int>(at1.getX() * 2, at1.getY() * 2, at1.getWidth() * 2, at1.getHeight() * 2));
    // The scale was set on the transform, yet the attribute reports it. Setting the attribute back
    // to 1.0 must in turn move the box to where it began.
    EXPECT_DOUBLE_EQ(object_attr_getfloat(v, gensym("zoomfactor")), 2.0);
    object_attr_setfloat(v, gensym("zoomfactor"), 1.0);
    EXPECT_EQ(bc->getBounds().translated(-32768, -32768), at1);
    object_free(v);
}

// Moves two equal components while an animation time is set. Only the visible one may glide, so
// the canvas has to be showing on the screen here.
TEST_F(CanvasTest, HiddenComponentsArePlacedAtOnceDuringAnimations) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    PatcherComponent *c = v->canvas;
    ASSERT_TRUE(c->isShowing());
    Zoomed shown(c->getTransform(), 10, 10, 20, 20);
    Zoomed hidden(c->getTransform(), 10, 10, 20, 20);
    c->getBoxLayer()->addAndMakeVisible(shown);
    c->getBoxLayer()->addChildComponent(hidden);
    shown.applyBounds();
    // Set after the first applyBounds(), so that the visible component starts from a settled place
    // and only the move to 300 is animated.
    c->getTransform()->animationMs = 200;
    shown.r[0] = hidden.r[0] = 300;
    shown.applyBounds();
    hidden.applyBounds();
    EXPECT_EQ(hidden.getX(), 32768 + 300);
    EXPECT_TRUE(juce::Desktop::getInstance().getAnimator().isAnimating(&shown));
    // No message loop has run since applyBounds(), so the animator has had no time to bring the
    // component to its target.
    EXPECT_NE(shown.getX(), 32768 + 300);
    // With a time of 0 the next applyBounds() must also end the animation still running, or it
    // would go on moving the component afterwards.
    c->getTransform()->animationMs = 0;
    shown.applyBounds();
    EXPECT_FALSE(juce::Desktop::getInstance().getAnimator().isAnimating(&shown));
    EXPECT_EQ(shown.getX(), 32768 + 300);
    object_free(v);
}

TEST_F(CanvasTest, LayersStackAndTakeClicksAsMade) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    juce::Component *cc = c->getCanvasComponent();
    // The canvas component is 65536 pixels square and starts at -32768, so its pixel 32768, where
    // canvas 0 lies, falls on the parent's top left corner.
    EXPECT_EQ(cc->getBounds(), juce::Rectangle<int>(-32768, -32768, 65536, 65536));
    ASSERT_EQ(cc->getNumChildComponents(), 6);
    EXPECT_EQ(cc->getChildComponent(0), c->getBackgroundBoxLayer());
    EXPECT_EQ(cc->getChildComponent(5), c->getBadgeLayer());
    bool self = true, children = false;
    // Cords get no clicks through their layer at all. The box layer refuses clicks for itself but
    // lets its children have them, so a click between boxes falls through to what lies below.
    c->getPatchlineLayer()->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    c->getBoxLayer()->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children);
    EXPECT_FALSE(c->getDisableScreen()->isVisible());
    // Alpha comes first: 0xB3 is 179 of 255, so the light grey covers the canvas at about 70
    // percent.
    EXPECT_EQ(c->getDisableScreen()->getColour(), 0xB3F5F5F5u);
    EXPECT_EQ(c->getTransform()->originX, 32768);
    // Locked: cords lie between the two box layers; unlocked: over the boxes.
    v->locked = 1;
    // The flag is written straight into the view, so the layers keep their old order until this
    // call reads it.
    c->layoutAndUpdate();
    // Index 0 is the background box layer, so 1 puts the cords right above it and under the other
    // boxes.
    EXPECT_EQ(cc->getIndexOfChildComponent(c->getPatchlineLayer()), 1);
    v->locked = 0;
    c->layoutAndUpdate();
    EXPECT_EQ(cc->getIndexOfChildComponent(c->getPatchlineLayer()) + 1,
              cc->getIndexOfChildComponent(c->getOverlayLayer()));
    object_free(v);
}

// The margin is a static setting shared by all canvases, so the test leaves 2 behind rather than
// its own 7.
TEST_F(CanvasTest, SnapMarginPreferenceStoresNoNegatives) {
    PatcherComponent::setBoxSnapMargin(-5);
    EXPECT_EQ(PatcherComponent::boxSnapMargin(), 0);
    PatcherComponent::setBoxSnapMargin(7);
    EXPECT_EQ(PatcherComponent::boxSnapMargin(), 7);
    // The result is ordered alpha, red, green, blue. 0.5 * 255 = 127.5 is cut to 127, which is
    // 0x7F, and the negative alpha below is held at 0.
    EXPECT_EQ(PatcherComponent::packColour(1, 0.5, 0, 0.5), 0x7FFF7F00u);
    EXPECT_EQ(PatcherComponent::packColour(0, 0, 0, -1), 0u);
    PatcherComponent::setBoxSnapMargin(2);
}

// Puts boxes in the wrong place or layer by hand and checks that restackBox() restores the order
// of the patcher's box list.
TEST_F(CanvasTest, RestackingFollowsTheBoxListWithinEachLayer) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0), vbox_json("b", 10, 0, 50, 20, R"("background":1)"),
                                          vbox_json("c", 20, 0), vbox_json("d", 30, 0)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    auto *layer = c->getBoxLayer();
    // Joins the ids from back to front, since JUCE keeps the rearmost child at index 0. Each id is
    // one letter, so the string's length is also the number of boxes.
    auto order = [&] {
        std::string s;
        for (int i = 0; i < layer->getNumChildComponents(); i++)
            s += static_cast<kiv::views::BoxComponent *>(layer->getChildComponent(i))->getBox()->id->name;
        return s;
    };
    // The patcher's box list, back to front, of the boxes of one kind.
    auto listed = [&](bool background) {
        std::string s;
        // Entries that as_box() doesn't take for a box are skipped, and the flag is compared as a
        // bool so that any nonzero value counts as background.
        for (void *item : kiv::list_items(p->boxes))
            if (jbox *b = kiv::as_box(item); b && bool(b->background) == background) s += b->id->name;
        return s;
    };
    ASSERT_EQ(listed(false).size(), 3u);
    EXPECT_EQ(order(), listed(false));
    EXPECT_EQ(c->getBackgroundBoxLayer()->getNumChildComponents(), 1);
    // The last box of the list goes to the front of its layer, wherever it was.
    std::string front(1, listed(false).back());
    c->findBoxComponent(box(p, front.c_str()))->toBack();
    // Makes sure the box really is out of place; otherwise the check after restackBox() would pass
    // even if that call did nothing.
    EXPECT_NE(order(), listed(false));
    c->restackBox(box(p, front.c_str()));
    EXPECT_EQ(order(), listed(false));
    // The first one goes just behind the next foreground box, past background boxes.
    std::string back(1, listed(false).front());
    c->findBoxComponent(box(p, back.c_str()))->toFront(false);
    c->restackBox(box(p, back.c_str()));
    EXPECT_EQ(order(), listed(false));
    // A background box that turns foreground joins the box layer at its place in the list.
    jbox *b = box(p, "b");
    // Changing the field alone moves nothing; restackBox() is what carries the component to the
    // other layer. listed(false) now includes "b" too, hence four letters.
    b->background = 0;
    c->restackBox(b);
    EXPECT_EQ(order(), listed(false));
    EXPECT_EQ(order().size(), 4u);
    b->background = 1;
    c->restackBox(b);
    EXPECT_EQ(c->findBoxComponent(b)->getParentComponent(), c->getBackgroundBoxLayer());
    EXPECT_EQ(order(), listed(false));
    object_free(v);
}

// Sets the selection through the attribute and through the canvas, and follows it in the selection
// sets, the grow boxes and the notices an attached client hears.
TEST_F(CanvasTest, SelectionSetsFollowTheirLists) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0), vbox_json("b", 100, 0, 50, 20, R"("presentation":1)"),
                                          vbox_json("c", 200, 0)},
                                    {cord_entry("a", 0, "c", 0)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    void *client = new_client();
    made.push_back(client);
    object_attach_byptr(client, v);
    atom ids[3];
    atom_setsym(&ids[0], gensym("a"));
    atom_setobj(&ids[1], box(p, "b"));
    atom_setlong(&ids[2], 4);  // neither a symbol nor an object: skipped
    // "a" is given by name and "b" as an object, and the number is dropped, so three atoms select
    // two boxes.
    object_attr_setvalueof(v, gensym("selectedboxes"), 3, ids);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 2);
    EXPECT_TRUE(kiv::views::isSelected(c->findBoxComponent(box(p, "a"))));
    EXPECT_EQ(c->numSizingComponents(), 8u);  // four corner grow boxes each

    // The getter allocates the array, starting from a null pointer and a zero count, and the
    // caller frees it. Both boxes come back as objects, even the one selected by name.
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(v, gensym("selectedboxes"), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(&av[0]), box(p, "a"));
    EXPECT_EQ(atom_getobj(&av[1]), box(p, "b"));
    sysmem_freeptr(av);

    // Forgets the notices of the selecting above, so that only those of the deselecting are
    // counted.
    client_notes().clear();
    c->setSelectedBoxes(0, nullptr);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 0);
    EXPECT_EQ(c->numSizingComponents(), 0u);
    long notices = 0;
    for (const auto &k : client_notes()) notices += k.msg == "notify:attr_modified";
    EXPECT_EQ(notices, 2);  // one per removed box

    // In presentation only boxes of the presentation are selected, and cords not at all.
    v->presentation = 1;
    // The same three atoms now select one box, as only "b" carries the presentation flag.
    c->setSelectedBoxes(3, ids);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 1);
    EXPECT_TRUE(kiv::views::isSelected(c->findBoxComponent(box(p, "b"))));
    atom cord;
    atom_setobj(&cord, jpatcher_get_firstline(p));
    c->setSelectedPatchlines(1, &cord);
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 0);
    v->presentation = 0;
    c->setSelectedPatchlines(1, &cord);
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 1);
    object_detach_byptr(client, v);
    object_free(v);
}

// Selects a foreground box, then sends it to a background layer that has been hidden first; the
// move itself must deselect it.
TEST_F(CanvasTest, ABoxInAHiddenLayerLeavesTheSelection) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    auto *bc = c->findBoxComponent(box(p, "a"));
    c->getSelectedBoxSet().addToSelection(bc);
    ASSERT_TRUE(kiv::views::isSelected(bc));
    c->getBackgroundBoxLayer()->setVisible(false);
    box(p, "a")->background = 1;
    c->restackBox(box(p, "a"));
    EXPECT_FALSE(kiv::views::isSelected(bc));
    // A component whose layer is hidden refuses to be selected at all.
    c->getSelectedBoxSet().addToSelection(bc);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 0);
    object_free(v);
}

// Goes through the three cases in turn: nothing selected returns 0, a box alone gives its red, and
// adding a cord gives the cord's green while the box stays selected.
TEST_F(CanvasTest, SelectionColourIsTheCordsWhenOneIsSelected) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0, 50, 20, R"("color":[1.0,0.0,0.0,1.0])"),
                                          vbox_json("b", 100, 100)},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = v->canvas;
    jrgba out{};
    EXPECT_EQ(c->getSelectionColour(&out), 0);
    void *cord = jpatcher_get_firstline(p);
    jrgba green{0, 1, 0, 1};
    jpatchline_set_color(cord, &green);
    c->getSelectedBoxSet().addToSelection(c->findBoxComponent(box(p, "a")));
    EXPECT_EQ(c->getSelectionColour(&out), 1);
    EXPECT_DOUBLE_EQ(out.red, 1.0);
    c->getSelectedPatchlineSet().addToSelection(c->findPatchlineComponent(cord));
    EXPECT_EQ(c->getSelectionColour(&out), 1);
    EXPECT_DOUBLE_EQ(out.red, 0.0);
    EXPECT_DOUBLE_EQ(out.green, 1.0);
    object_free(v);
}

// Puts one view's canvas inside another's to show that the whole nest shares a single editing box.
TEST_F(CanvasTest, OneEditingBoxAmongNestedCanvases) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0)}));
    jpatcher *q = load(patcher_text("", {vbox_json("b", 0, 0)}));
    t_patcherview *outer = view(p, {no_window()});
    t_patcherview *inner = view(q, {no_window()});
    // This parent link is what makes the two canvases a nest: outermostCanvas() and the topview
    // attribute of the inner one lead to the outer one through it.
    outer->canvas->getOverlayLayer()->addAndMakeVisible(inner->canvas);
    auto *a = outer->canvas->findBoxComponent(box(p, "a"));
    auto *b = inner->canvas->findBoxComponent(box(q, "b"));
    outer->canvas->setEditingBox(a);
    EXPECT_EQ(outer->canvas->getEditingBox(), a);
    EXPECT_EQ(object_attr_getobj(outer, gensym("editbox")), box(p, "a"));
    inner->canvas->setEditingBox(b);
    // Starting to edit in the inner canvas ended the editing in the outer one.
    EXPECT_EQ(outer->canvas->getEditingBox(), nullptr);
    EXPECT_EQ(inner->canvas->getEditingBox(), b);
    EXPECT_EQ(inner->canvas->outermostCanvas(), outer->canvas);
    EXPECT_EQ(object_attr_getobj(inner, gensym("topview")), outer);
    // The inner canvas belongs to its own view, so it is taken out of the other's overlay before
    // either view is freed.
    outer->canvas->getOverlayLayer()->removeChildComponent(inner->canvas);
    object_free(inner);
    object_free(outer);
}

TEST_F(CanvasTest, ScreenAndCanvasPointsRoundTrip) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    const double points[][2] = {{0, 0}, {10, 20}, {-5, 7}, {300, 200}};
    // Screen points are whole pixels. At scales 1 and 2 these whole canvas points land on whole
    // pixels, so the way back is exact; at 1.5 a coordinate of 7 would land on 10.5 and couldn't
    // return unchanged.
    for (double scale : {1.0, 2.0}) {
        v->canvas->getTransform()->setScale(scale);
        for (const auto &pt : points) {
            int32_t sx = 0, sy = 0;
            ASSERT_EQ(patcherview_canvas_to_screen(v, pt[0], pt[1], &sx, &sy), KIV_ERR_NONE);
            jgraphics_point back{};
            ASSERT_EQ(patcherview_screen_to_canvas(v, sx, sy, &back), KIV_ERR_NONE);
            EXPECT_DOUBLE_EQ(back.x, pt[0]) << scale;
            EXPECT_DOUBLE_EQ(back.y, pt[1]) << scale;
        }
    }
    // The canvas point (0, 0) lies at the content's top left while it is not scrolled.
    int32_t sx = 0, sy = 0;
    // The loop above ends at scale 2.0.
    v->canvas->getTransform()->setScale(1.0);
    patcherview_canvas_to_screen(v, 0, 0, &sx, &sy);
    EXPECT_EQ(juce::Point<int>(sx, sy), v->canvas->getContent()->getScreenPosition());
    object_free(v);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// Records the hover callbacks it hears.
struct HoverLog : kiv::views::PatcherComponentListener {
    // Borrowed from the test: the canvas takes over the listener itself, so the vector has to
    // outlive it.
    std::vector<std::string> *log;
    explicit HoverLog(std::vector<std::string> *l) : log(l) {}
    void boxEntered(kiv::views::PatcherComponent *) override { log->push_back("boxEntered"); }
    void boxLeft(kiv::views::PatcherComponent *) override { log->push_back("boxLeft"); }
    void inletEntered(kiv::views::PatcherComponent *) override { log->push_back("inletEntered"); }
    void inletLeft(kiv::views::PatcherComponent *) override { log->push_back("inletLeft"); }
    void componentRemoved(kiv::views::PatcherComponent *) override { log->push_back("componentRemoved"); }
};

// Drives the hover target by hand and compares the whole sequence of callbacks, so a doubled or
// misordered one fails the test.
TEST_F(CanvasTest, HoverChangesTellTheListenersOnce) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 0, 0)}));
    atom k;
    atom_setsym(&k, gensym(""));
    t_patcherview *v = view(p, {k});
    PatcherComponent *c = v->canvas;
    std::vector<std::string> log;
    c->addListener(std::make_unique<HoverLog>(&log));
    auto *bc = c->findBoxComponent(box(p, "a"));
    c->setHoverTarget(1, bc, 0);
    // The same target again must add nothing to the log.
    c->setHoverTarget(1, bc, 0);
    EXPECT_TRUE(bc->mouseOver);
    // Kind 1 is the box itself and kind 2 an inlet. Going from one to the other reports the
    // leaving before the entering, and the box's mouseOver flag drops although the component is
    // the same.
    c->setHoverTarget(2, bc, 1);
    EXPECT_FALSE(bc->mouseOver);
    c->setHoverTarget(1, bc, 0);
    // Removes the box while it is hovered: the hover has to end first, so boxLeft comes before
    // componentRemoved and no target stays behind.
    c->removeBoxComponent(box(p, "a"));
    EXPECT_EQ(c->getHoverKind(), 0);
    const std::vector<std::string> expected = {"boxEntered", "boxLeft", "inletEntered", "inletLeft",
                                               "boxEntered", "boxLeft", "componentRemoved"};
    EXPECT_EQ(log, expected);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
