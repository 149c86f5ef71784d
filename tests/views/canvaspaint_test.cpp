// Painting of canvases and box components, and box layers: components are
// rendered into images and sampled, box text read back by OCR.
#include <cmath>

#include "graphics/graphics.h"
#include "graphics/keptfill.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "paintboxes.h"
#include "shell/lookandfeel.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;

atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

class CanvasPaintTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        pbox_define_theme();
        pbox_paints() = 0;
    }
    t_patcherview *sized_view(jpatcher *p, int w = 400, int h = 300) {
        t_patcherview *v = view(p, {no_window()});
        made.push_back(v);
        v->canvas->setSize(w, h);
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    static juce::Image render(juce::Component &c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }
};

::testing::AssertionResult near(juce::Colour a, juce::Colour b) {
    auto d = [](int x, int y) { return std::abs(x - y); };
    if (d(a.getRed(), b.getRed()) <= 1 && d(a.getGreen(), b.getGreen()) <= 1 && d(a.getBlue(), b.getBlue()) <= 1 &&
        d(a.getAlpha(), b.getAlpha()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.toDisplayString(true) << " vs " << b.toDisplayString(true);
}

float brightness(juce::Colour c) { return c.getPerceivedBrightness(); }

TEST_F(CanvasPaintTest, BoxComponentsSitInsideAMarginOfSevenCanvasUnits) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 100, 50, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    ASSERT_NE(bc, nullptr);
    double x, y, w, h;
    bc->getCanvasRect(x, y, w, h);
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h), juce::Rectangle<double>(93, 43, 54, 34));
    EXPECT_EQ(bc->getBounds(), juce::Rectangle<int>(32861, 32811, 54, 34));
    const struct {
        double zoom;
        int margin;
    } cases[] = {{1, 7}, {1.5, 11}, {2, 14}, {0.5, 4}};
    for (const auto &k : cases) {
        v->canvas->getTransform()->setScale(k.zoom);
        EXPECT_EQ(bc->marginPixels(), k.margin) << k.zoom;
    }
}

TEST_F(CanvasPaintTest, BackgroundGridAndDeviceFrame) {
    NEED_DISPLAY();
    const juce::Colour white = juce::Colours::white;
    struct Sample {
        int x, y;
        juce::Colour colour;
    };
    const struct {
        const char *name;
        std::string settings;
        bool locked, grid;
        std::vector<Sample> samples;
    } cases[] = {
        {"locked",
         R"("locked_bgcolor":[1,0,0,1],"editing_bgcolor":[1,1,1,1],"gridsize":[15,15])",
         true,
         true,
         {{0, 0, juce::Colours::red}, {15, 15, juce::Colours::red}, {200, 100, juce::Colours::red}}},
        {"grid lines",
         R"("editing_bgcolor":[1,1,1,1],"gridsize":[15,15])",
         false,
         true,
         {{0, 40, white.contrasting(0.1f)},
          {15, 40, white.contrasting(0.1f)},
          {30, 40, white.contrasting(0.1f)},
          {7, 7, white}}},
        {"grid dots",
         R"("editing_bgcolor":[1,1,1,1],"gridsize":[15,15])",
         false,
         false,
         {{15, 15, white.contrasting(0.2f)}, {16, 16, white}, {15, 16, white}}},
        {"device frame",
         R"("editing_bgcolor":[1,1,1,1],"gridsize":[15,15])",
         false,
         false,
         {{199, 50, white}, {200, 50, white.contrasting(0.7f)}, {201, 50, white.contrasting(0.05f)},
          {50, 100, white.contrasting(0.7f)}, {50, 101, white.contrasting(0.05f)}}},
    };
    for (const auto &k : cases) {
        jpatcher *p = load(patcher_text(k.settings, {}));
        t_patcherview *v = sized_view(p);
        object_attr_setlong(v, gensym("grid"), k.grid);
        object_attr_setlong(v, gensym("locked"), k.locked);
        if (std::string(k.name) == "device frame") {
            object_attr_setfloat(p, gensym("devicewidth"), 200);
            object_attr_setfloat(p, gensym("deviceheight"), 100);
        }
        auto *content = v->canvas->getContent();
        ASSERT_GE(content->getWidth(), 300) << k.name;
        juce::Image img = content->createComponentSnapshot({0, 0, 300, 200}, true, 1.0f);
        for (const auto &s : k.samples)
            EXPECT_TRUE(near(img.getPixelAt(s.x, s.y), s.colour)) << k.name << " at " << s.x << "," << s.y;
    }
}

// Every pixel of an area that starts off the grid: a dot on each grid point
// inside it, nothing else (the area's own start is no grid point).
TEST_F(CanvasPaintTest, GridDotsFillEveryGridPointOfAnAreaAndNothingElse) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("editing_bgcolor":[1,1,1,1],"gridsize":[15,10])", {}));
    t_patcherview *v = sized_view(p);
    object_attr_setlong(v, gensym("grid"), 0);
    const juce::Rectangle<int> area(7, 11, 100, 73);
    juce::Image img = v->canvas->getContent()->createComponentSnapshot(area, true, 1.0f);
    const juce::Colour dot = juce::Colours::white.contrasting(0.2f);
    int dots = 0;
    for (int y = 0; y < area.getHeight(); y++)
        for (int x = 0; x < area.getWidth(); x++) {
            const int cx = area.getX() + x, cy = area.getY() + y;
            const bool on = cx % 15 == 0 && cy % 10 == 0;
            dots += on;
            ASSERT_EQ(img.getPixelAt(x, y), on ? dot : juce::Colours::white) << cx << "," << cy;
        }
    EXPECT_EQ(dots, 7 * 7);
}

TEST_F(CanvasPaintTest, TinyGridStepsDrawNoGrid) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("editing_bgcolor":[1,1,1,1],"gridsize":[15,15])", {}));
    t_patcherview *v = sized_view(p);
    object_attr_setlong(v, gensym("grid"), 1);
    v->canvas->getTransform()->setScale(0.1);  // a 1.5-pixel step
    juce::Image img = v->canvas->getContent()->createComponentSnapshot({0, 0, 40, 40}, true, 1.0f);
    for (int i = 0; i < 40; i += 3) EXPECT_TRUE(near(img.getPixelAt(i, i), juce::Colours::white)) << i;
}

// The box's own rectangle in a rendered box component at zoom 1.
juce::Point<int> in_box(BoxComponent *bc, int x, int y) { return {bc->marginPixels() + x, bc->marginPixels() + y}; }

TEST_F(CanvasPaintTest, ABoxWithoutIoletsOrFrameShowsOnlyItsPaint) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 0, 20, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    { jrgba green{0, 1, 0, 1}; object_attr_setcolor(bc->getBox(), gensym("bgcolor"), &green); }
    juce::Image img = render(*bc);
    EXPECT_GT(pbox_paints(), 0);
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++) {
            bool inside = x >= 7 && x < 47 && y >= 7 && y < 27;
            juce::Colour c = img.getPixelAt(x, y);
            if (inside)
                ASSERT_TRUE(near(c, juce::Colours::lime)) << x << "," << y;
            else
                ASSERT_EQ(c.getAlpha(), 0) << x << "," << y;
        }
}

TEST_F(CanvasPaintTest, AnObjectBoxShowsItsTextInTheView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"route alpha beta","patching_rect":[30,30,130,22]}})"}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    ASSERT_NE(bc, nullptr);
    const std::string read = ocr(*bc);
    EXPECT_TRUE(ocr_contains(read, "route alpha beta")) << read;
}

TEST_F(CanvasPaintTest, ABoxOfAMissingClassShowsItsClassNameOverHatching) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {R"({"box":{"kivclass":"nosuchwidget","id":"obj-1","patching_rect":[30,30,200,40]}})"}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    ASSERT_NE(bc, nullptr);
    juce::Image img = snapshot(*bc);
    // The label is opaque dark grey over a translucent light hatching: read
    // the dark pixels alone, as black on white, so the stripes do not hide it.
    juce::Image label(juce::Image::RGB, img.getWidth(), img.getHeight(), true);
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++) {
            juce::Colour c = img.getPixelAt(x, y);
            bool dark = c.getAlpha() > 200 && c.getBrightness() < 0.5f;
            label.setPixelAt(x, y, dark ? juce::Colours::black : juce::Colours::white);
        }
    const std::string read = ocr(label);
    EXPECT_TRUE(ocr_contains(read, "(nosuchwidget)")) << read;
    // The hatching leaves ink in a corner, away from the centred label.
    const int m = bc->marginPixels();
    EXPECT_GT(ink(img, {m + 2, m + 2, 20, 30}, juce::Colours::transparentBlack, 20), 20);
}

TEST_F(CanvasPaintTest, ViewsDrawWithTheApplicationLookAndFeelAndADrawableDefaultFont) {
    NEED_DISPLAY();
    sized_view(load(patcher_text("", {})));
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(),
              static_cast<juce::LookAndFeel *>(&kiv::shell::kiv_lookandfeel()));
    // The UI library's default font (menus, alerts, tooltips) is an installed family.
    auto typeface = juce::Font(14.0f).getTypefacePtr();
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(jfont_family_exists(typeface->getName().toRawUTF8()), 1) << typeface->getName();
}

TEST_F(CanvasPaintTest, IoletsFollowTheViewModes) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {pbox_json("obj-1", 1, 20, 20, 40, 20, R"("presentation":1,"presentation_rect":[20,20,40,20])"),
             pbox_json("obj-2", 2, 120, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *plain = v->canvas->findBoxComponent(box(p, "obj-1"));
    BoxComponent *always = v->canvas->findBoxComponent(box(p, "obj-2"));
    const juce::Colour bg = juce::Colour::fromFloatRGBA(0.9f, 0.9f, 0.9f, 1.0f);
    // The inlet's half disc lies just inside the top-left of the box; the
    // outlet's just inside its bottom-left.
    auto inlet_pixel = [&](BoxComponent *bc) { return render(*bc).getPixelAt(in_box(bc, 10, 2).x, in_box(bc, 10, 2).y); };
    auto frame_pixel = [&](BoxComponent *bc) { return render(*bc).getPixelAt(in_box(bc, 20, 0).x, in_box(bc, 20, 0).y); };

    EXPECT_FALSE(near(inlet_pixel(plain), bg)) << "unlocked: iolets drawn";
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_TRUE(near(inlet_pixel(plain), bg)) << "locked: no iolets without the flag";
    EXPECT_FALSE(near(inlet_pixel(always), bg)) << "locked: iolets with the flag";
    object_attr_setlong(v, gensym("locked"), 0);
    object_attr_setlong(v, gensym("presentation"), 1);
    EXPECT_TRUE(near(inlet_pixel(plain), bg)) << "presentation: no iolets";
    EXPECT_FALSE(near(frame_pixel(plain), bg)) << "presentation: the border stays";
}

TEST_F(CanvasPaintTest, UnconnectedInletsContrastWithTheBoxColour) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    const struct {
        jrgba bg;
        bool darker;
    } cases[] = {{{0.9, 0.9, 0.9, 1}, true}, {{0.1, 0.1, 0.2, 1}, false}};
    for (const auto &k : cases) {
        object_attr_setcolor(bc->getBox(), gensym("bgcolor"), &k.bg);
        juce::Image img = render(*bc);
        auto at = in_box(bc, 10, 2);
        juce::Colour inlet = img.getPixelAt(at.x, at.y), body = img.getPixelAt(in_box(bc, 20, 10).x, in_box(bc, 20, 10).y);
        if (k.darker)
            EXPECT_LT(brightness(inlet), brightness(body));
        else
            EXPECT_GT(brightness(inlet), brightness(body));
    }
}

TEST_F(CanvasPaintTest, SelectionFrameCornersFollowCornersize) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 0, 20, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    v->canvas->getSelectedBoxSet().addToSelection(bc);
    // The frame's outer corner: one pixel out from the box's top-left corner.
    for (double corner : {0.0, 5.0}) {
        object_attr_setfloat(bc->getBox(), gensym("cornersize"), corner);
        juce::Image img = render(*bc);
        juce::Colour c = img.getPixelAt(bc->marginPixels() - 2, bc->marginPixels() - 2);
        if (corner == 0)
            EXPECT_GT(c.getAlpha(), 100) << "square frame";
        else
            EXPECT_EQ(c.getAlpha(), 0) << "rounded frame";
        juce::Colour edge = img.getPixelAt(bc->marginPixels() + 20, bc->marginPixels() - 1);
        EXPECT_GT(edge.getAlpha(), 100) << corner;
    }
}

TEST_F(CanvasPaintTest, HighlightedInletRingSize) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    bc->highlightedInlet = 0;
    const struct {
        double zoom;
        double units;
    } cases[] = {{1.5, 11}, {2, 7}};
    for (const auto &k : cases) {
        v->canvas->getTransform()->setScale(k.zoom);
        juce::Image img = render(*bc);
        rect r{};
        jbox_get_ioletrect(bc->getBox(), 0, &r, 0);
        // The ring's off colour (blue) across the row through the ring's centre.
        const double top = k.zoom <= 1.5 ? r.y - 1.5 : r.y + 0.5;
        const int row = bc->marginPixels() + int(std::lround((top + k.units / 2) * k.zoom));
        int first = -1, last = -1;
        for (int x = 0; x < img.getWidth(); x++) {
            juce::Colour c = img.getPixelAt(x, row);
            if (c.getBlue() > 200 && c.getRed() < 60 && c.getGreen() < 60) {
                if (first < 0) first = x;
                last = x;
            }
        }
        ASSERT_GE(first, 0) << k.zoom;
        EXPECT_NEAR((last - first + 1) / k.zoom, k.units, 1.0) << k.zoom;
    }
}

TEST_F(CanvasPaintTest, BoxPaintIsCalledOnRender) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20, 40, 20)}));
    t_patcherview *v = sized_view(p);
    BoxComponent *bc = v->canvas->findBoxComponent(box(p, "obj-1"));
    long before = BoxComponent::paintCount();
    render(*bc);
    EXPECT_EQ(BoxComponent::paintCount(), before + 1);
}


// A change of several selected boxes draws the boxes once it ends, not one by
// one: every box must still be redrawn, through the box layer's cached image
// and through a box's own buffered image.
TEST_F(CanvasPaintTest, SelectingSeveralBoxesRedrawsEachThroughTheCachedImages) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20), pbox_json("obj-2", 1, 300, 30),
                                         pbox_json("obj-3", 1, 150, 220)}));
    t_patcherview *v = sized_view(p);
    PatcherComponent *c = v->canvas;
    kiv::views::setLayerCached(c->getBoxLayer(), true);
    c->findBoxComponent(box(p, "obj-2"))->setBufferedToImage(true);
    auto image = [&] {
        juce::Image target(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
        juce::Graphics g(target);
        c->paintEntireComponent(g, true);
        return target;
    };
    // The pixels along the middle of a box's top edge, where the selection
    // frame is drawn (away from the corners and their grow boxes).
    auto pixels = [&](const juce::Image &img, const char *id) {
        auto *bc = c->findBoxComponent(box(p, id));
        const auto area = c->getLocalArea(bc, bc->getLocalBounds().reduced(bc->marginPixels()));
        std::vector<uint32_t> out;
        for (int y = area.getY() - 2; y <= area.getY() + 1; y++)
            for (int x = area.getX() + 10; x < area.getRight() - 10; x++) out.push_back(img.getPixelAt(x, y).getARGB());
        return out;
    };
    const char *ids[] = {"obj-1", "obj-2", "obj-3"};
    const juce::Image plain = image();
    c->selectAllBoxes();
    const juce::Image selected = image();
    for (const char *id : ids) EXPECT_NE(pixels(selected, id), pixels(plain, id)) << id << " still drawn unselected";
    c->clearSelection();
    const juce::Image cleared = image();
    for (const char *id : ids) EXPECT_EQ(pixels(cleared, id), pixels(plain, id)) << id << " still drawn selected";
}

TEST_F(CanvasPaintTest, TheCordImageHoldsOnlyVisibleCords) {
    NEED_DISPLAY();
    // Painted twice: the first paint after a change draws the cords straight
    // into the target, the second (nothing changed) makes the image.
    auto image_of = [](t_patcherview *v) {
        juce::Image target(juce::Image::ARGB, v->canvas->getWidth(), v->canvas->getHeight(), true);
        juce::Graphics g(target);
        v->canvas->paintEntireComponent(g, true);
        v->canvas->paintEntireComponent(g, true);
        auto *cache =
            dynamic_cast<kiv::views::PatcherLayerComponentImage *>(v->canvas->getPatchlineLayer()->getCachedComponentImage());
        return cache ? cache->getImage() : juce::Image();
    };
    jpatcher *empty = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20)}));
    juce::Image none = image_of(sized_view(empty, 200, 150));
    EXPECT_EQ(none.getWidth(), 1);
    EXPECT_EQ(none.getHeight(), 1);
    // A cord running far past the visible area is cached only where it shows.
    jpatcher *p = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20), pbox_json("obj-2", 1, 2000, 1500)},
                                    {cord_entry("obj-1", 0, "obj-2", 0)}));
    t_patcherview *v = sized_view(p, 200, 150);
    juce::Image some = image_of(v);
    EXPECT_GT(some.getWidth(), 1);
    EXPECT_LE(some.getWidth(), 200);
    EXPECT_LE(some.getHeight(), 150);
    // A hidden cord in a locked view is not drawn, so nothing is cached for it.
    jpatcher *q = load(patcher_text("", {pbox_json("obj-1", 1, 20, 20), pbox_json("obj-2", 1, 120, 100)},
                                    {cord_entry("obj-1", 0, "obj-2", 0)}));
    t_patcherview *w = sized_view(q, 200, 150);
    object_attr_setlong(w, gensym("locked"), 1);
    jpatchline_set_hidden(jpatcher_get_firstline(q), 1);
    juce::Image hidden = image_of(w);
    EXPECT_EQ(hidden.getWidth(), 1);
    EXPECT_EQ(hidden.getHeight(), 1);
    object_attr_setlong(w, gensym("locked"), 0);
    EXPECT_GT(image_of(w).getWidth(), 1);
}

// Cords are filled from the coverage kept from an earlier paint (made the
// second time a cord is drawn in one place). At zoom 2, after a box moves
// (its cord drawn as usual, then rasterised again; the other cord reused as
// it is) and after a scroll (every cord reused a whole number of pixels
// away), the view shows what a view of the same patcher painted afresh
// shows.
TEST_F(CanvasPaintTest, KeptCordsDrawAsFreshOnesAfterAMoveAndAScrollAtZoomTwo) {
    NEED_DISPLAY();
    auto text = [](double x2) {
        return patcher_text("",
                            {pbox_json("obj-1", 1, 20, 20), pbox_json("obj-2", 1, x2, 45), pbox_json("obj-3", 1, 35, 130)},
                            {cord_entry("obj-1", 0, "obj-2", 0), cord_entry("obj-1", 0, "obj-3", 0)});
    };
    // The patcher's origin at the view's top left.
    auto zoomed = [&](jpatcher *p) {
        t_patcherview *v = sized_view(p, 300, 240);
        object_attr_setfloat(v, gensym("zoomfactor"), 2);
        v->canvas->updateExtent();
        v->canvas->getViewport()->setViewPosition(0, 0);
        return v;
    };
    // Pixels more than a level apart.
    auto differing = [](const juce::Image &a, const juce::Image &b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); y++)
            for (int x = 0; x < a.getWidth(); x++)
                if (!near(a.getPixelAt(x, y), b.getPixelAt(x, y))) n++;
        return n;
    };
    // Each view is painted as often as the one it is set against: the second
    // paint draws the cords through the cord layer's image (made on reuse),
    // whose blending may differ from drawing straight by a level or two.
    auto twice = [&](t_patcherview *w) {
        render(*w->canvas);
        return render(*w->canvas);
    };
    jpatcher *p = load(text(110));
    t_patcherview *v = zoomed(p);
    const juce::Image before = twice(v);
    // A long, nearly level cord and a steep one, both drawn.
    EXPECT_EQ(differing(before, twice(zoomed(load(text(110))))), 0);

    const long made = kiv::KeptFill::rasterisations();
    atom r[4];
    atom_setfloat(&r[0], 126.5);
    atom_setfloat(&r[1], 45);
    atom_setfloat(&r[2], 40);
    atom_setfloat(&r[3], 20);
    object_attr_setvalueof(box(p, "obj-2"), gensym("patching_rect"), 4, r);
    const juce::Image moved = render(*v->canvas);
    EXPECT_EQ(kiv::KeptFill::rasterisations() - made, 0);
    t_patcherview *fresh = zoomed(load(text(126.5)));
    EXPECT_GT(differing(before, moved), 0);
    EXPECT_EQ(differing(moved, render(*fresh->canvas)), 0);
    // The moved cord's body and edge only (its box moved by whole pixels, so
    // its half discs are the ones kept).
    const juce::Image again = render(*v->canvas);
    EXPECT_EQ(kiv::KeptFill::rasterisations() - made, 2);
    EXPECT_EQ(differing(again, render(*fresh->canvas)), 0);

    for (t_patcherview *w : {v, fresh}) w->canvas->getViewport()->setViewPosition(7, 5);
    const long scrolled = kiv::KeptFill::rasterisations();
    const juce::Image kept = twice(v);
    EXPECT_EQ(kiv::KeptFill::rasterisations(), scrolled);
    EXPECT_GT(differing(moved, kept), 0);
    EXPECT_EQ(differing(kept, twice(fresh)), 0);
}

// Box and cord components are painted by the UI library without its clip
// while they have no children (saving it a look at every later sibling), and
// clip themselves: what they paint, under and over their children, still
// stays inside their bounds, with children or without.
TEST_F(CanvasPaintTest, BoxAndCordComponentsPaintOnlyInsideTheirBounds) {
    NEED_DISPLAY();
    struct Flooding : kiv::views::SelectableComponent {
        Flooding() : SelectableComponent(nullptr) {}
        void *getModelObject() const override { return nullptr; }
        symbol *getKindSymbol() const override { return gensym("box"); }
        void getCanvasRect(double &x, double &y, double &w, double &h) const override { x = y = w = h = 0; }
        // Both fill the whole clip they are given.
        void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) override {
            g.fillAll(juce::Colours::red);
        }
        void paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &) override {
            g.setColour(juce::Colours::blue);
            g.fillRect(g.getClipBounds().removeFromTop(2));
        }
    };
    juce::Component parent;
    parent.setSize(40, 40);
    Flooding a, b;
    parent.addAndMakeVisible(a);
    parent.addAndMakeVisible(b);
    a.setBounds(10, 10, 10, 10);
    b.setBounds(25, 5, 10, 30);
    juce::Component child;
    EXPECT_TRUE(a.isPaintingUnclipped());
    for (bool with_child : {false, true, false}) {
        if (with_child)
            a.addAndMakeVisible(child);
        else
            a.removeChildComponent(&child);
        // A child is not clipped by an unclipped parent: the library clips again.
        if (with_child) EXPECT_FALSE(a.isPaintingUnclipped());
        const juce::Image image = render(parent);
        int outside = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 40; x++) {
                const bool in = a.getBounds().contains(x, y) || b.getBounds().contains(x, y);
                if (!in) outside += image.getPixelAt(x, y).getAlpha() != 0;
            }
        EXPECT_EQ(outside, 0) << (with_child ? "with a child" : "without");
        EXPECT_EQ(image.getPixelAt(15, 15), juce::Colours::red);
        EXPECT_EQ(image.getPixelAt(15, 10), juce::Colours::blue);
        EXPECT_EQ(image.getPixelAt(30, 5), juce::Colours::blue);
        EXPECT_EQ(image.getPixelAt(30, 30), juce::Colours::red);
    }
}

TEST_F(CanvasPaintTest, FocusOrderFollowsNextAndPreviousFocusInLockedViews) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {pbox_json("obj-1", 1, 20, 20, 40, 20, R"("nextfocus":"two","prevfocus":"nobody","canhilite":1)"),
             pbox_json("obj-2", 1, 20, 80, 40, 20, R"("varname":"two","canhilite":1)")}));
    t_patcherview *v = sized_view(p);
    object_attr_setlong(v, gensym("locked"), 1);
    auto *one = v->canvas->findBoxComponent(box(p, "obj-1"));
    auto *two = v->canvas->findBoxComponent(box(p, "obj-2"));
    auto traverser = v->canvas->getContent()->createKeyboardFocusTraverser();
    object_attr_setsym(one->getBox(), gensym("nextfocus"), gensym("two"));
    object_attr_setsym(one->getBox(), gensym("prevfocus"), gensym("nobody"));
    two->setWantsKeyboardFocus(true);
    EXPECT_EQ(traverser->getNextComponent(one), two);
    EXPECT_EQ(traverser->getPreviousComponent(one), v->canvas) << "no such box";
    two->setWantsKeyboardFocus(false);
    EXPECT_EQ(traverser->getNextComponent(one), v->canvas->getContent()) << "does not want the focus";
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(traverser->getNextComponent(one), v->canvas->getContent()) << "unlocked";
}

}  // namespace
}  // namespace kiv::test
