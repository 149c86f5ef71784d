// Off-screen pages: the paints of a real page copied into the image of a
// web box's renderer, at the display's scale, only where they changed; and
// the render handler that asks its owner object by kernel messages.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/kiv.h"
#include "webengine/webtest.h"
#include "webview/renderhandlers.h"

namespace kiv {
namespace {

// A view of the renderer: a component of the box's size that records what it is told.
struct ListeningView : juce::Component, CefJuceImageRendererListener {
    void cefImageChanged(CefJuceImageRenderer &, const juce::RectangleList<int> &areas) override {
        ++paints;
        last = areas;
    }
    void cefCursorChanged(CefJuceImageRenderer &, const juce::MouseCursor &) override {}
    juce::Component *cefComponent() override { return this; }
    int paints = 0;
    juce::RectangleList<int> last;
};

juce::Colour centre(const juce::Image &image) { return image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2); }

class WebRender : public ::testing::Test {
protected:
    void SetUp() override { test::shared_engine(); }
    void TearDown() override { cef_set_display_scale(0); }
};

TEST_F(WebRender, ARedPageFillsTheImageAtTheDisplayScale) {
    for (double scale : {1.0, 2.0}) {
        cef_set_display_scale(scale);
        CefRefPtr<CefJuceImageRenderer> renderer(new CefJuceImageRenderer);
        ListeningView view;
        view.setSize(160, 120);
        renderer->addListener(&view);
        CefRefPtr<test::TestPage> page(
            new test::TestPage(test::file_page("<body style='margin:0;background:rgb(255,0,0)'></body>"), renderer));
        ASSERT_TRUE(page->ready());
        EXPECT_TRUE(test::run_until([&] {
            return renderer->image().isValid() && centre(renderer->image()) == juce::Colour(255, 0, 0);
        }));
        EXPECT_EQ(renderer->image().getWidth(), int(160 * scale)) << scale;
        EXPECT_EQ(renderer->image().getHeight(), int(120 * scale)) << scale;
        EXPECT_GE(view.paints, 1);

        // A new view size: the next paint has it.
        view.setSize(100, 80);
        page->browser()->GetHost()->WasResized();
        EXPECT_TRUE(test::run_until([&] { return renderer->image().getWidth() == int(100 * scale); }));
        EXPECT_EQ(renderer->image().getHeight(), int(80 * scale));
        renderer->removeListener(&view);
        page->close();
    }
}

TEST(WebRenderImage, CopiesOnlyTheChangedAreasClippedToTheBuffer) {
    CefRefPtr<CefJuceImageRenderer> renderer(new CefJuceImageRenderer);
    ListeningView first, second;
    renderer->addListener(&first);
    renderer->addListener(&second);
    renderer->addListener(&first);  // once only
    std::vector<uint32_t> blue(8 * 6, 0xff0000ffu), green(8 * 6, 0xff00ff00u);  // BGRA in memory
    // The first paint (a new size) copies everything, whatever the areas.
    renderer->OnPaint(nullptr, PET_VIEW, {CefRect{0, 0, 1, 1}}, blue.data(), 8, 6);
    EXPECT_EQ(renderer->image().getPixelAt(7, 5), juce::Colour(0, 0, 255));
    EXPECT_EQ(first.last.getBounds(), juce::Rectangle<int>(0, 0, 8, 6));
    // Then only the areas, clipped to the buffer.
    renderer->OnPaint(nullptr, PET_VIEW, {CefRect{6, 4, 10, 10}, CefRect{-3, -3, 4, 4}, CefRect{20, 20, 2, 2}},
                      green.data(), 8, 6);
    EXPECT_EQ(renderer->image().getPixelAt(7, 5), juce::Colour(0, 255, 0));
    EXPECT_EQ(renderer->image().getPixelAt(0, 0), juce::Colour(0, 255, 0));
    EXPECT_EQ(renderer->image().getPixelAt(3, 3), juce::Colour(0, 0, 255));
    EXPECT_EQ(second.last.getNumRectangles(), 2);
    EXPECT_TRUE(second.last.containsRectangle(juce::Rectangle<int>(6, 4, 2, 2)));
    EXPECT_TRUE(second.last.containsRectangle(juce::Rectangle<int>(0, 0, 1, 1)));
    // The page's size follows the first view.
    first.setSize(50, 40);
    second.setSize(10, 10);
    CefRect r;
    renderer->GetViewRect(nullptr, r);
    EXPECT_EQ(r, (CefRect{0, 0, 50, 40}));
    renderer->removeListener(&first);
    renderer->removeListener(&second);
    renderer->GetViewRect(nullptr, r);
    EXPECT_EQ(r, (CefRect{0, 0, 1, 1}));
}

// ---- an owner of a KivCefRenderHandler ----

struct Owner {
    object_header header;
    double width, height;
    int paints;
    int64_t rects;
};
class_record *g_owner_class = nullptr;

void *owner_new() {
    auto *x = static_cast<Owner *>(object_alloc(g_owner_class));
    x->width = 300.5;
    x->height = 200.5;
    x->paints = 0;
    x->rects = 0;
    return x;
}
void *owner_getviewrect(Owner *x, void *, double *r) {
    r[2] = x->width;
    r[3] = x->height;
    return nullptr;
}
void *owner_onpaint(Owner *x, void *, intptr_t, intptr_t count, double *, void *, int32_t, int32_t) {
    ++x->paints;
    x->rects += count;
    return nullptr;
}

Owner *make_owner() {
    if (!g_owner_class) {
        g_owner_class = class_new("webtest_renderowner", reinterpret_cast<method>(&owner_new), nullptr, long(sizeof(Owner)),
                                  nullptr, 0);
        class_addmethod(g_owner_class, reinterpret_cast<method>(&owner_getviewrect), "getviewrect", atomtype_cant, 0);
        class_addmethod(g_owner_class, reinterpret_cast<method>(&owner_onpaint), "onpaint", atomtype_cant, 0);
        class_register(gensym("nobox"), g_owner_class);
    }
    return static_cast<Owner *>(owner_new());
}

TEST(WebRenderOwner, TheOwnerAnswersGeometryAndGetsPaints) {
    Owner *owner = make_owner();
    CefRefPtr<KivCefRenderHandler> handler(new KivCefRenderHandler(owner));
    CefRect r;
    handler->GetViewRect(nullptr, r);
    EXPECT_EQ(r, (CefRect{0, 0, 300, 200}));  // ties go to the even number
    owner->width = 301.5;
    handler->GetViewRect(nullptr, r);
    EXPECT_EQ(r.width, 302);
    // A method the owner lacks does nothing; the answer still holds.
    int sx = -1, sy = -1;
    EXPECT_TRUE(handler->GetScreenPoint(nullptr, 5, 5, sx, sy));
    EXPECT_EQ(sx, 0);

    uint32_t pixels[4] = {0, 0, 0, 0};
    handler->OnPaint(nullptr, PET_VIEW, {}, pixels, 2, 2);  // nothing changed: no message
    EXPECT_EQ(owner->paints, 0);
    handler->OnPaint(nullptr, PET_VIEW, {CefRect{0, 0, 1, 1}, CefRect{1, 1, 1, 1}}, pixels, 2, 2);
    EXPECT_EQ(owner->paints, 1);
    EXPECT_EQ(owner->rects, 2);

    // Detached: nothing reaches the owner any more.
    handler->clearOwner();
    handler->OnPaint(nullptr, PET_VIEW, {CefRect{0, 0, 1, 1}}, pixels, 2, 2);
    EXPECT_EQ(owner->paints, 1);
    handler->GetViewRect(nullptr, r);
    EXPECT_EQ(r, (CefRect{}));
    EXPECT_FALSE(handler->GetScreenPoint(nullptr, 5, 5, sx, sy));
    object_free(owner);
}

}  // namespace
}  // namespace kiv
