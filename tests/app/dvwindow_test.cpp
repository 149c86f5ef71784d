// The dictionary window: a double click opens one window on the sample
// contents, a resize is remembered for the next opening, and "read" changes
// what the next opening shows while the open window keeps its own dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appfixture.h"
#include "dataview/dictview.h"
#include "dataview/realinput.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

class DvWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        patcher_classes_init();
    }
    void TearDown() override {
        if (x) object_free(x);
        AppTest::TearDown();
    }
    void make() {
        x = object_new_typed(gensym("box"), gensym("dvwindow"), 0, nullptr);
        ASSERT_NE(x, nullptr);
    }
    void *patcher() { return dvwindow_patcher(x); }
    void *view() { return jpatcher_get_firstview(patcher()); }
    // Where the window stands: its outer component's bounds.
    rect window_rect() {
        auto *v = static_cast<t_patcherview *>(view());
        if (!v || !v->canvas) return rect{};
        const juce::Rectangle<int> b = v->canvas->getTopLevelComponent()->getBounds();
        return rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    }
    // What the open window shows, read back from its pixels.
    std::string shown() {
        auto *v = static_cast<t_patcherview *>(view());
        auto *box = static_cast<jbox *>(jpatcher_get_firstobject(patcher()));
        if (!v || !box) return "";
        views::BoxComponent *bc = v->canvas->findBoxComponent(box);
        if (!bc) return "";
        juce::Component *top = bc->getTopLevelComponent();
        std::unique_ptr<OnDesktop> onscreen;
        if (!top->getPeer()) onscreen = std::make_unique<OnDesktop>(*top, top->getBounds());
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);  // the tree lays out its rows
        return ocr(snapshot(*top));
    }
    // The window's box makes its view's component anew, walking the dictionary it shows.
    void rebuild() {
        auto *box = static_cast<jbox *>(jpatcher_get_firstobject(patcher()));
        ASSERT_NE(box, nullptr);
        object_method(jbox_get_object(box), gensym("newpatcherview"), view());
    }
    void close() {
        object_free(patcher());
        EXPECT_EQ(patcher(), nullptr);
    }
    void *x = nullptr;
};

TEST_F(DvWindowTest, DoubleClickOpensOneWindowOnTheSampleAndAResizeIsKeptForTheNextOpening) {
    if (!gui_start()) GTEST_SKIP() << "no display";
    make();
    object_method(x, gensym("dblclick"));
    void *p = patcher();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(object_attr_getsym(p, gensym("title"))->name, "Dictionary");
    EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 1);
    const rect r = window_rect();
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 200);
    EXPECT_EQ(r.width, 600);
    EXPECT_EQ(r.height, 400);
    auto *box = static_cast<jbox *>(jpatcher_get_firstobject(p));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->patching_rect.width, 600);  // the box fills the window
    EXPECT_EQ(box->patching_rect.height, 400);
    const std::string read = shown();
    EXPECT_TRUE(ocr_contains(read, "height")) << read;
    EXPECT_TRUE(ocr_contains(read, "sports")) << read;
    EXPECT_TRUE(ocr_contains(read, "waffles")) << read;

    // A second double click fronts the same window.
    object_method(x, gensym("dblclick"));
    EXPECT_EQ(patcher(), p);

    // Resized: the box fits, and the window opens again where it was left.
    {
        juce::Component *top = static_cast<t_patcherview *>(view())->canvas->getTopLevelComponent();
        std::unique_ptr<OnDesktop> onscreen;
        if (!top->getPeer()) onscreen = std::make_unique<OnDesktop>(*top, top->getBounds());
        const rect bigger{150, 120, 500, 300};
        object_attr_set_rect(view(), gensym("rect"), &bigger);
        EXPECT_EQ(box->patching_rect.x, 0);
        EXPECT_EQ(box->patching_rect.width, 500);
        EXPECT_EQ(box->patching_rect.height, 300);
    }
    close();
    object_method(x, gensym("dblclick"));
    ASSERT_NE(patcher(), nullptr);
    const rect again = window_rect();
    EXPECT_EQ(again.x, 150);
    EXPECT_EQ(again.y, 120);
    EXPECT_EQ(again.width, 500);
    EXPECT_EQ(again.height, 300);
    close();
    // Put the shared rectangle back for later tests.
    object_method(x, gensym("dblclick"));
    {
        juce::Component *top = static_cast<t_patcherview *>(view())->canvas->getTopLevelComponent();
        std::unique_ptr<OnDesktop> onscreen;
        if (!top->getPeer()) onscreen = std::make_unique<OnDesktop>(*top, top->getBounds());
        const rect start{200, 200, 600, 400};
        object_attr_set_rect(view(), gensym("rect"), &start);
    }
    close();
}

TEST_F(DvWindowTest, ReadChangesTheNextOpeningAndTheOpenWindowKeepsItsDictionary) {
    if (!gui_start()) GTEST_SKIP() << "no display";
    TempFolder folder;
    folder.write(folder.default_path(), "planets.json", R"({"mercury":1,"venus":2})");
    folder.write(folder.default_path(), "moons.json", R"({"phobos":1})");
    make();

    // A missing name changes nothing.
    object_method(x, gensym("read"), gensym("nosuchfile.json"));
    object_method(x, gensym("dblclick"));
    std::string read = shown();
    EXPECT_TRUE(ocr_contains(read, "sports")) << read;

    // Read while open: the window still shows the sample, even when its box
    // rebuilds its items from the dictionary it borrowed after the read.
    object_method(x, gensym("read"), gensym("planets.json"));
    rebuild();
    read = shown();
    EXPECT_TRUE(ocr_contains(read, "sports")) << read;
    // A second read while open: the first file read, never shown, is freed at once.
    object_method(x, gensym("read"), gensym("moons.json"));
    rebuild();
    read = shown();
    EXPECT_TRUE(ocr_contains(read, "height")) << read;
    close();  // the sample goes with the window

    object_method(x, gensym("dblclick"));
    read = shown();
    EXPECT_TRUE(ocr_contains(read, "phobos")) << read;
    EXPECT_FALSE(ocr_contains(read, "sports")) << read;

    // Read while open again, then the object goes with its window still open.
    object_method(x, gensym("read"), gensym("planets.json"));
    rebuild();
    read = shown();
    EXPECT_TRUE(ocr_contains(read, "phobos")) << read;
    object_free(x);
    x = nullptr;

    make();
    object_method(x, gensym("read"), gensym("planets.json"));
    object_method(x, gensym("dblclick"));
    read = shown();
    EXPECT_TRUE(ocr_contains(read, "mercury")) << read;
    close();
}

}  // namespace
}  // namespace kiv::test
