// Popup menus: jpopupmenu building, styling and showing (answered by the
// test-answer queue through the one show function), and jmenu_proxy_popup.
#include <gtest/gtest.h>

#include "kernel/class_internal.h"
#include "kiv/jpopupmenu.h"
#include "kiv/post.h"
#include "graphics/themes.h"
#include "kiv/dicthelpers.h"
#include "kiv/sysmenu.h"
#include "shell/lookandfeel.h"
#include "shell/popupmenu.h"
#include "shell/shellfixture.h"

namespace {

using namespace kiv;
using namespace kiv::test;
using kiv::shell::OfferedItem;

// An object whose "getwind" answers a window (another object), or null.
struct t_windowed {
    // The kernel keeps its own data at the start of an object, so the header has to be the first
    // field.
    object_header header;
    void *window;
};

// jmenu_proxy_popup learns the window through this method, so a null field stands for an object
// without a window.
void *windowed_getwind(t_windowed *x) { return x->window; }

class_record *windowed_class() {
    // The static local registers the class once, on the first call; later calls reuse the same
    // record.
    static class_record *c = [] {
        class_record *r = class_new("h29windowed", nullptr, nullptr, long(sizeof(t_windowed)), nullptr, 0);
        // atomtype_cant marks a method that is called directly from C, so it can return a plain
        // pointer.
        class_addmethod(r, as_method(&windowed_getwind), "getwind", atomtype_cant, 0);
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

class PopupTest : public ShellTest {
protected:
    void SetUp() override {
        // The shell is set up first and torn down last, so the menu is created and destroyed while
        // the shell is standing.
        ShellTest::SetUp();
        menu = jpopupmenu_create();
    }
    void TearDown() override {
        jpopupmenu_destroy(menu);
        ShellTest::TearDown();
    }
    // The call returns the chosen number at once, taken from the answer queue, so a test has to
    // push its answer beforehand.
    long popup() { return jpopupmenu_popup(menu, jgraphics_point{100, 100}, 0); }
    t_jpopupmenu *menu = nullptr;
};

TEST_F(PopupTest, AnEmptyMenuAnswersZeroAtOnce) {
    // The count is compared with its value before the calls, because other tests may have shown
    // popups already.
    const long shown = shell::popup_show_count();
    EXPECT_EQ(popup(), 0);
    rect r = {0, 0, 10, 10};
    EXPECT_EQ(jpopupmenu_popup_belowrect(menu, r, 0), 0);
    EXPECT_EQ(shell::popup_show_count(), shown) << "nothing was shown";
}

TEST_F(PopupTest, ItemsDropAmpersandsAndAnswerTheirNumber) {
    // The two numbers after the first nullptr are ticked and disabled: 1, 0 gives a ticked item
    // here, and 0, 1 gives "Off", which cannot be chosen.
    jpopupmenu_additem(menu, 5, "A&B", nullptr, 1, 0, nullptr);
    jpopupmenu_addseparator(menu);
    jpopupmenu_additem(menu, 7, "Off", nullptr, 0, 1, nullptr);
    jpopupmenu_additemwithshortcut(menu, 8, "Copy", nullptr, 0, 0, nullptr, nullptr, "c");
    // Answers are matched with the text as shown, after the ampersand is dropped, so "AB" is
    // queued for "A&B".
    os::testanswer_push_popup_text("AB");
    EXPECT_EQ(popup(), 5);
    // This refers to the record of the last popup, so it is read before the next one is shown.
    const std::vector<OfferedItem> &items = shell::popup_last_offered();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "AB");
    EXPECT_TRUE(items[0].ticked);
    EXPECT_TRUE(items[1].separator);
    EXPECT_FALSE(items[2].enabled);
    // A disabled item can't be chosen by its text; a dismissed popup gives 0.
    os::testanswer_push_popup_text("Off");
    EXPECT_EQ(popup(), 0);
    os::testanswer_push_popup_id(0);
    EXPECT_EQ(popup(), 0);
    os::testanswer_push_popup_id(8);
    EXPECT_EQ(popup(), 8);
}

TEST_F(PopupTest, SubMenusAreCopiedWhenAdded) {
    t_jpopupmenu *sub = jpopupmenu_create();
    jpopupmenu_additem(sub, 11, "Inner", nullptr, 0, 0, nullptr);
    jpopupmenu_addsubmenu(menu, "More", sub, 0);
    // The source menu is destroyed before the popup, so only a copy of its item can answer 11.
    jpopupmenu_destroy(sub);
    os::testanswer_push_popup_text("Inner");
    EXPECT_EQ(popup(), 11);
    ASSERT_EQ(shell::popup_last_offered().size(), 1u);
    EXPECT_EQ(shell::popup_last_offered()[0].submenu.size(), 1u);
}

TEST_F(PopupTest, UnknownStandardStylesChangeNothing) {
    shell::JPopupMenuLookAndFeel &laf = shell::jpopupmenu_lookandfeel(menu);
    // Font and colour are kept by value, so they still hold the old state after the call that must
    // not change them.
    const juce::Font before = laf.font;
    const juce::Colour text = laf.findColour(juce::PopupMenu::textColourId);
    clear_posts();
    jpopupmenu_setstandardstyle(menu, 3, 0, 0);
    EXPECT_TRUE(has_post(drain_posts(), "no menu style 3 defined"));
    EXPECT_EQ(laf.font, before);
    EXPECT_EQ(laf.menuStyle, 1);
    EXPECT_EQ(laf.findColour(juce::PopupMenu::textColourId), text);

    // Style 2 exists, unlike 3, so the settings change now; the 6 becomes the width of the tick
    // column.
    jpopupmenu_setstandardstyle(menu, 2, 0, 6);
    EXPECT_EQ(laf.menuStyle, 2);
    EXPECT_EQ(laf.menuTickColumnWidth, 6);
    EXPECT_DOUBLE_EQ(laf.menuItemHeightFactor, 1.4);
    EXPECT_EQ(laf.getMenuWindowFlags(), 0x40000000);
}

TEST_F(PopupTest, ColoursWithZeroAlphaKeepThePreviousOnes) {
    shell::JPopupMenuLookAndFeel &laf = shell::jpopupmenu_lookandfeel(menu);
    const juce::Colour bg = laf.findColour(shell::KivLookAndFeel::menuBackgroundColourId);
    // Each colour is judged by its own alpha. The opaque red for text and blue for the highlighted
    // background are taken, while the two with alpha 0 are passed over, although one of them is
    // green.
    jpopupmenu_setcolors(menu, jrgba{1, 0, 0, 1}, jrgba{0, 1, 0, 0}, jrgba{0, 0, 0, 0}, jrgba{0, 0, 1, 1});
    // jrgba holds red, green, blue and alpha from 0 to 1, and getARGB puts alpha in the top byte,
    // so {1, 0, 0, 1} reads 0xffff0000.
    EXPECT_EQ(laf.findColour(juce::PopupMenu::textColourId).getARGB(), 0xffff0000u);
    EXPECT_EQ(laf.findColour(shell::KivLookAndFeel::menuBackgroundColourId), bg);
    EXPECT_EQ(laf.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff0000ffu);
}

TEST_F(PopupTest, TheHeaderColourIsSetUnlessItsAlphaIsZero) {
    shell::JPopupMenuLookAndFeel &laf = shell::jpopupmenu_lookandfeel(menu);
    jpopupmenu_setheadercolor(menu, jrgba{1, 0, 0, 1});
    EXPECT_EQ(laf.findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xffff0000u);
    jpopupmenu_setheadercolor(menu, jrgba{0, 1, 0, 0});
    EXPECT_EQ(laf.findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xffff0000u);
}

TEST_F(PopupTest, AFixedWidthWidensNarrowItemsOnly) {
    shell::JPopupMenuLookAndFeel &laf = shell::jpopupmenu_lookandfeel(menu);
    int w = 0, h = 0;
    laf.getIdealPopupMenuItemSize("x", false, -1, w, h);
    // The natural width depends on the font, so it is measured here and not written as a number.
    const int natural = w;
    jpopupmenu_setfixedwidth(menu, 300);
    laf.getIdealPopupMenuItemSize("x", false, -1, w, h);
    EXPECT_EQ(w, 300);
    // Zero takes the fixed width away, and the item returns to its measured width.
    jpopupmenu_setfixedwidth(menu, 0);
    laf.getIdealPopupMenuItemSize("x", false, -1, w, h);
    EXPECT_EQ(w, natural);
}

TEST_F(PopupTest, ProxyPopupsShowEntriesAndAnswerTheChosenIndex) {
    auto *obj = static_cast<t_windowed *>(object_alloc(windowed_class()));
    ShellTarget window;
    obj->window = window.object();
    // Entries have a small syntax: "-" is a separator, and a leading "(" disables the entry and is
    // cut off. An ampersand stays in the text, unlike in jpopupmenu_additem.
    symbol *entries[] = {gensym("alpha"), gensym("-"), gensym("(gamma"), gensym("A&B")};
    // Bindings that must survive: a real "invoke" command and "__jmenu_proxy__".
    t_command *invoke = jcommand_new(gensym("invoke"), gensym("Invoke"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ShellTarget bound("__jmenu_proxy__");

    os::testanswer_push_popup_text("alpha");
    EXPECT_EQ(jmenu_proxy_popup(4, entries, obj, 10, 10), 0);
    const std::vector<OfferedItem> &items = shell::popup_last_offered();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "alpha");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].text, "gamma");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[3].text, "A&B");

    os::testanswer_push_popup_text("A&B");
    // The result is an index into entries counted from 0, separators included, so "A&B" gives 3.
    // Index 0 is a real choice, which is why a dismissed popup gives -1.
    EXPECT_EQ(jmenu_proxy_popup(4, entries, obj, 10, 10), 3);
    os::testanswer_push_popup_id(0);
    EXPECT_EQ(jmenu_proxy_popup(4, entries, obj, 10, 10), -1) << "dismissed";

    EXPECT_EQ(jcommand_lookup(gensym("invoke")), invoke);
    EXPECT_EQ(gensym("__jmenu_proxy__")->thing, bound.object());
    EXPECT_EQ(jmenu_lookup(gensym("proxypop")), nullptr) << "the temporary menu is freed";

    // No window: -1, nothing shown.
    obj->window = nullptr;
    // Popups were shown above, so the count is taken anew just before the call that must show
    // nothing.
    const long shown = shell::popup_show_count();
    EXPECT_EQ(jmenu_proxy_popup(4, entries, obj, 10, 10), -1);
    EXPECT_EQ(shell::popup_show_count(), shown);
    object_free(obj);
}

TEST_F(PopupTest, StandardEditCommandsHaveTheLibraryNumbers) {
    // These are JUCE's StandardApplicationCommandIDs, which start with quit at 0x1001; cut is
    // 0x1003, or 4099. The gap at 4103 is deselectAll. Zero means that a name has no standard
    // number.
    struct Case {
        const char *name;
        long id;
    } cases[] = {{"cut", 4099}, {"copy", 4100}, {"paste", 4101}, {"selectall", 4102},
                 {"undo", 4104}, {"redo", 4105}, {"save", 0}};
    for (const Case &c : cases) EXPECT_EQ(jmenu_standardcommandid(gensym(c.name)), c.id) << c.name;
    EXPECT_EQ(jmenu_standardcommandid(nullptr), 0);
}

TEST_F(PopupTest, SystemMenusBecomeMenusNumberedFromOne) {
    sysmenu *sys = sysmenu_new(0, "sys");
    sysmenu_appenditem(sys, "&Open");
    sysmenu_appendseparator(sys);
    sysmenu_appenditem(sys, "Close");
    sysmenu_checkitem(sys, 1, 1);
    sysmenu_setitem(sys, 3, 0);
    // The new ids are the native positions and the separator uses one up, so "Open" is 1 and
    // "Close" is 3.
    t_jpopupmenu *m = jpopupmenu_fromsysmenu(sys);
    os::testanswer_push_popup_text("Open");
    EXPECT_EQ(jpopupmenu_popup(m, jgraphics_point{0, 0}, 0), 1);
    const std::vector<OfferedItem> &items = shell::popup_last_offered();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].ticked);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].id, 3);
    EXPECT_FALSE(items[2].enabled);
    jpopupmenu_destroy(m);
    sysmenu_dispose(sys);
}

TEST_F(PopupTest, StandardPopupsTakeThemeColoursAndCopyTheirLookAndFeel) {
    jcolor_init();
    dictionary *d = dictionary_fromjsonstring(R"({"id":"menu_text","oncolor":[1.0,0.0,0.0,1.0]})");
    jcolor_fromdictionary(d);
    // The dictionary is freed before the popup is made, so the colour must have been taken over by
    // then.
    object_free(d);
    const jrgba header = {0, 0, 1, 1};
    // The two colours can be told apart: red comes from the theme, blue from the caller's pointer.
    shell::StandardPopup a(0, &header);
    EXPECT_EQ(a.lookandfeel->findColour(juce::PopupMenu::textColourId).getARGB(), 0xffff0000u);
    EXPECT_EQ(a.lookandfeel->findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xff0000ffu);
    a.menu.addItem(1, "one");
    shell::StandardPopup b(a);
    // The copy has a look and feel of its own with the same colours, so the two popups do not
    // depend on one another's lifetime.
    EXPECT_NE(b.lookandfeel.get(), a.lookandfeel.get());
    EXPECT_EQ(b.menu.getNumItems(), 1);
    EXPECT_EQ(b.lookandfeel->findColour(juce::PopupMenu::textColourId).getARGB(), 0xffff0000u);
    // Without the reset, the red menu_text could reach tests that run later in the same process.
    themes::reset_for_tests();
}

}  // namespace
