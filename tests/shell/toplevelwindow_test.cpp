// The window's menu bar and key listener: real clicks on a menu title, real
// key presses through the window's peer, the overflow menu ">>".
#include <fstream>
#include <sstream>

#include "support/ui/pumpuntil.h"
#include "os/menu.h"
#include "shell/shell_internal.h"
#include "shell/windowfixture.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

class MenuBarTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        shell::shell_reset();
        std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/shell/kivinterface.json");
        std::stringstream text;
        text << in.rdbuf();
        paths = std::make_unique<TempFolder>();
        paths->write(paths->default_path(), "kivinterface.json", text.str());
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", paths->default_path()), 0);
        kiv->messages().clear();
        kiv->targets().clear();
    }
    void TearDown() override {
        WindowTest::TearDown();
        shell::shell_reset();
        paths.reset();
    }
    static t_jmenuitem *item_of(const char *menu, const char *command) {
        t_menu *m = jmenu_lookup(gensym(menu));
        for (t_jmenuitem *i : *m->items)
            if (i->kind == 1 && i->command && i->command->message == gensym(command)) return i;
        return nullptr;
    }
    // Messages whose selector is text (commands carry their id after it).
    long count(const std::string &text) const {
        long n = 0;
        for (const std::string &s : kiv->messages())
            if (s == text || s.rfind(text + " ", 0) == 0) ++n;
        return n;
    }
    std::unique_ptr<TempFolder> paths;
};

TEST_F(MenuBarTest, ClickOnAMenuTitleUpdatesThenPerforms) {
    t_jwind *j = window_for(owner(100, 100, 500, 300));
    object_method(j, gensym("vis"));
    pump();
    juce::Component *bar = win(j)->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(win(j)->menuModel()->getMenuBarNames(), juce::StringArray({"File", "Edit"}));
    t_jmenuitem *open = item_of("file", "open");
    ASSERT_NE(open, nullptr);
    os::testanswer_push_popup_id(open->id);
    // A real click on the first title ("File").
    click(win(j), win(j)->getLocalPoint(bar, juce::Point<int>(10, bar->getHeight() / 2)));
    pump(100);
    ASSERT_GE(kiv->messages().size(), 2u);
    EXPECT_EQ(kiv->messages()[0], "updatemenu");
    EXPECT_EQ(kiv->targets()[0], jmenu_lookup(gensym("file"))->native);
    EXPECT_EQ(count("open"), 1);
    // The command ran for this window.
    for (size_t i = 0; i < kiv->messages().size(); ++i) {
        if (kiv->messages()[i].rfind("open ", 0) == 0) {
            EXPECT_EQ(kiv->targets()[i], j);
        }
    }
}

TEST_F(MenuBarTest, AcceleratorRunsItsCommandButNotWhenDisabled) {
    t_jwind *j = window_for(owner(100, 100, 500, 300));
    object_method(j, gensym("vis"));
    pump();
    // "open" has the shortcut Ctrl+N.
    press_ctrl(win(j), "n");
    // The keys go through the X server: their handling is waited for.
    EXPECT_TRUE(pump_until([&] { return count("updatemenu") >= 1; }));
    EXPECT_EQ(count("open"), 1) << ::testing::PrintToString(kiv->messages());
    EXPECT_EQ(count("updatemenu"), 1);
    for (size_t i = 0; i < kiv->messages().size(); ++i) {
        if (kiv->messages()[i].rfind("open ", 0) == 0) {
            EXPECT_EQ(kiv->targets()[i], j);
        }
    }
    // A disabled item does nothing (the key is still taken).
    jmenu_command_enable(gensym("find"), 0);
    press_ctrl(win(j), "f");
    EXPECT_TRUE(pump_until([&] { return count("updatemenu") >= 2; }));
    EXPECT_EQ(count("find"), 0);
    EXPECT_EQ(count("updatemenu"), 2);
}

TEST_F(MenuBarTest, KeyListenerTakesOnlyAcceleratorKeys) {
    t_jwind *j = window_for(owner(100, 100, 500, 300));
    object_method(j, gensym("vis"));
    auto *peer = win(j)->getPeer();
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress('n', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(count("open"), 1);
    EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::ctrlModifier, 0)));
}

// The bar of a window: narrowing moves the last menus into ">>" one at a
// time; widening brings them back in order.
TEST_F(MenuBarTest, NarrowWindowsMoveMenusIntoTheOverflowMenu) {
    sysmenu *bar = os::menu_appbar();
    sysmenu_deleteallitems(bar);
    std::vector<sysmenu *> subs;
    for (const char *name : {"One", "Two", "Three", "Four", "Five"}) {
        sysmenu *sub = os::menu_create();
        subs.push_back(sub);
        sysmenu_appenditem(bar, name);
        sysmenu_assignsubmenu(bar, sysmenu_itemcount(bar), sub);
    }
    shell::KivMenuModel model(nullptr);
    model.measure = [](const juce::String &) { return 100; };
    auto names = [&] { return model.getMenuBarNames().joinIntoString(" "); };
    EXPECT_EQ(model.fit(500), 0);
    EXPECT_EQ(names(), "One Two Three Four Five");
    // 499 pixels: "Five" goes (4 menus and ">>" need 500: "Four" too).
    EXPECT_EQ(model.fit(499), 2);
    EXPECT_EQ(names(), "One Two Three >>");
    EXPECT_EQ(model.overflow_count(), 2);
    EXPECT_EQ(model.fit(399), 1);
    EXPECT_EQ(names(), "One Two >>");
    // Widening brings them back one at a time, in order.
    EXPECT_EQ(model.fit(400), -1);
    EXPECT_EQ(names(), "One Two Three >>");
    EXPECT_EQ(model.fit(500), -2);
    EXPECT_EQ(names(), "One Two Three Four Five");
    EXPECT_EQ(model.overflow_count(), 0);
    // The overflow menu holds the moved menus in bar order.
    model.fit(300);
    sysmenu *over = model.submenu_at(2);
    ASSERT_NE(over, nullptr);
    ASSERT_EQ(over->items.size(), 3u);
    EXPECT_EQ(over->items[0].submenu, subs[2]);
    EXPECT_EQ(over->items[2].submenu, subs[4]);
    sysmenu_deleteallitems(bar);
    for (sysmenu *s : subs) sysmenu_dispose(s);
}

TEST_F(MenuBarTest, ResizingAWindowFitsItsBar) {
    t_jwind *j = window_for(owner(100, 100, 800, 300));
    shell::KivMenuModel *model = win(j)->menuModel();
    ASSERT_NE(model, nullptr);
    int needed = model->needed_width();
    win(j)->setSize(needed - 1, 300);
    EXPECT_GT(model->overflow_count(), 0);
    EXPECT_TRUE(model->getMenuBarNames().contains(">>"));
    win(j)->setSize(needed + 50, 300);
    EXPECT_EQ(model->overflow_count(), 0);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"File", "Edit"}));
}

}  // namespace
}  // namespace kiv::test
