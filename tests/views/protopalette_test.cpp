// The prototype palette (Object > Prototypes...) opened from the menu bar: its
// window over the patcher's canvas, as large as its places for the classes;
// the box under the mouse wears its badge and a click on it places its class.
#include <filesystem>
#include <functional>

#include "boxes/prototypes.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "shell/jwind.h"
#include "support/tempfolder.h"
#include "support/ui/pumpuntil.h"
#include "viewfixture.h"
#include "views/holder.h"
#include "views/viewinternal.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

views::BoxComponent *find_box(juce::Component &c) {
    if (auto *b = dynamic_cast<views::BoxComponent *>(&c)) return b;
    for (juce::Component *child : c.getChildren())
        if (auto *b = find_box(*child)) return b;
    return nullptr;
}

class ProtoPaletteTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) return;
        saved_kiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
    }
    void TearDown() override {
        if (void *palette = views::protopalette_current()) object_free(palette);
        prototypes_clear();
        ViewTest::TearDown();
        if (saved_kiv_) gensym("kiv")->thing = saved_kiv_;
    }
    void *saved_kiv_ = nullptr;
};

TEST_F(ProtoPaletteTest, TheWindowOpensOverTheCanvasAtTheSizeOfItsPlaces) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    TempFolder paths;
    const short dir = paths.default_path();
    std::filesystem::create_directories(paths.folder(dir) + "/vbox");
    for (const char *name : {"vbox/Tall.kivproto", "vbox/Wide.kivproto", "vbox/Flat.kivproto"})
        paths.write(dir, name, R"({"boxes":[{"box":{"kivclass":"vbox","patching_rect":[0,0,50,80]}}],"lines":[]})");
    prototypes_scan({dir});

    jpatcher *p = load(patcher_text(R"("rect":[40.0,60.0,640.0,440.0])", {}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 0);
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_TRUE(j && j->window);
    j->window->toFront(true);
    ASSERT_TRUE(pump_until([&] { return j->window->isShowing(); }));

    // Object > Prototypes..., as the menu bar runs it.
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    const int objects = bar->getModel()->getMenuBarNames().indexOf("Object");
    ASSERT_GE(objects, 0);
    int prototypes = 0;
    juce::PopupMenu menu = bar->getModel()->getMenuForIndex(objects, "Object");
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == "Prototypes...")
            prototypes = it.getItem().itemID;
    ASSERT_NE(prototypes, 0) << "no Prototypes... in the Object menu";
    bar->getModel()->menuItemSelected(prototypes, objects);
    juce::Component *holder = nullptr;
    ASSERT_TRUE(pump_until([&] {
        holder = views::protopalette_window();
        return holder && holder->isShowing() && holder->getPeer();
    })) << "no palette window";
    ASSERT_TRUE(pump_until_animations_end());
    auto *hc = dynamic_cast<views::JPatcherHolderComponent *>(holder);
    ASSERT_NE(hc, nullptr);
    views::PatcherClickScreen *screen = hc->getClickScreen();
    ASSERT_NE(screen, nullptr);
    // One row of four places (110 wide, 12 apart, 12 from the edges) for the
    // one class, 40 pixels in from the canvas's top left corner.
    const juce::Point<int> corner = v->canvas->getScreenPosition() + juce::Point<int>(40, 40);
    EXPECT_EQ(screen->getScreenBounds(), juce::Rectangle<int>(corner.x, corner.y, 500, 46));
    views::BoxComponent *entry = find_box(*holder);
    ASSERT_NE(entry, nullptr);

    // The mouse on the box (as the window's peer hears it): the box wears its
    // badge; a click on the box places a box of its class, and the palette goes.
    Input mouse(*holder);
    const juce::Point<int> c = holder->getLocalPoint(entry, entry->getLocalBounds().getCentre());
    mouse.move(*holder, c + juce::Point<int>(1, 1));
    mouse.move(*holder, c);
    EXPECT_TRUE(pump_until([&] { return screen->prototypeButton && screen->prototypeButton->isShowing(); }))
        << "no badge on the box under the mouse";
    // Below the badge, which sits on the box's top edge.
    const juce::Point<int> low = c + juce::Point<int>(0, entry->getHeight() / 2 - 2);
    mouse.move(*holder, low);
    mouse.press(*holder, low, juce::ModifierKeys::leftButtonModifier);
    mouse.release(*holder, low);
    EXPECT_TRUE(pump_until([&] { return jpatcher_get_firstobject(p) != nullptr; })) << "no box placed";
    if (void *placed = jpatcher_get_firstobject(p)) EXPECT_EQ(object_classname(jbox_get_object(placed)), S("vbox"));
}

}  // namespace
}  // namespace kiv::test
