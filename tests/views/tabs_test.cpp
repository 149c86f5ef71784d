// Patcher window tabs over real views: one tab per tab of the patcher's list,
// the root tab showing the main view itself, refreshing that keeps the
// selection, the menu of tabs that do not fit, and a real click on the "?" tab.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "os/testanswer.h"
#include "patcher/patchertabs.h"
#include "shell/popupmenu.h"
#include "viewfixture.h"
#include "views/tabs.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherTabbedComponent;

symbol *sym(const char *t) { return gensym(t); }

class TabsTest : public ViewTest {
protected:
    void TearDown() override {
        tabs_.reset();
        ViewTest::TearDown();
        kiv::os::testanswer_clear();
    }
    // A main patcher titled "Main" with one box per title, each holding a
    // subpatcher of that title shown on the main patcher's tabs.
    void make(const std::vector<std::string> &titles) {
        std::vector<std::string> boxes;
        for (size_t i = 0; i < titles.size(); i++)
            boxes.push_back(vbox_json(("b" + std::to_string(i)).c_str(), 20 + 60 * double(i), 20));
        main_ = load(patcher_text(R"("title":"Main")", boxes));
        for (size_t i = 0; i < titles.size(); i++) {
            jpatcher *sub = load(patcher_text(R"("title":")" + titles[i] + R"(")", {}));
            object_attr_setobj(sub, sym("box"), box(main_, ("b" + std::to_string(i)).c_str()));
            object_attr_setlong(sub, sym("showontab"), 1);
            subs_.push_back(sub);
        }
        atom none;
        atom_setsym(&none, sym(""));
        view_ = view(main_, {none});
        tabs_ = std::make_unique<PatcherTabbedComponent>(view_);
        tabs_->setSize(900, 400);
        tabs_->refreshTabs();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto &n : tabs_->getTabbedButtonBar().getTabNames()) out.push_back(n.toStdString());
        return out;
    }
    jpatcher *shown_patcher(int i) const {
        void *v = tabs_->viewAtTab(i);
        return v ? kiv::as_patcher(object_attr_getobj(v, sym("patcher"))) : nullptr;
    }
    jpatcher *main_ = nullptr;
    std::vector<jpatcher *> subs_;
    t_patcherview *view_ = nullptr;
    std::unique_ptr<PatcherTabbedComponent> tabs_;
};

TEST_F(TabsTest, OneTabPerListedPatcherWithTheRootShowingTheMainView) {
    NEED_DISPLAY();
    make({"One", "Two"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Main (root)", "One", "Two"}));
    EXPECT_EQ(tabs_->viewAtTab(0), static_cast<void *>(view_));
    EXPECT_EQ(shown_patcher(1), subs_[0]);
    EXPECT_EQ(shown_patcher(2), subs_[1]);
    EXPECT_EQ(tabs_->indexOfView(view_), 0);
}

TEST_F(TabsTest, RefreshingKeepsTheSelectedView) {
    NEED_DISPLAY();
    make({"One", "Two", "Three"});
    tabs_->setCurrentTabIndex(3);
    void *selected = tabs_->viewAtTab(3);
    tabs_->refreshTabs();
    EXPECT_EQ(tabs_->viewAtTab(tabs_->getCurrentTabIndex()), selected);
    // A tab before it goes: the same view stays selected at its new place.
    object_attr_setlong(subs_[0], sym("showontab"), 0);
    tabs_->refreshTabs();
    EXPECT_EQ(names(), (std::vector<std::string>{"Main (root)", "Two", "Three"}));
    EXPECT_EQ(tabs_->getCurrentTabIndex(), 2);
    EXPECT_EQ(tabs_->viewAtTab(2), selected);
    // The selected one goes: the first tab.
    object_attr_setlong(subs_[2], sym("showontab"), 0);
    tabs_->refreshTabs();
    EXPECT_EQ(tabs_->getCurrentTabIndex(), 0);
}

TEST_F(TabsTest, TheMenuOfHiddenTabsNumbersFrom1000AndTicksOnlyTheCurrentTab) {
    NEED_DISPLAY();
    make({"One", "Two", "Three", "Four", "A&B", "Six"});
    tabs_->setSize(160, 300);
    auto items = tabs_->extraItems();
    ASSERT_FALSE(items.empty());
    bool listedAB = false;
    for (const auto &item : items) {
        ASSERT_GE(item.id, 1000);
        EXPECT_EQ(item.ticked, item.id - 1000 == tabs_->getCurrentTabIndex());
        EXPECT_EQ(item.text.find('&'), std::string::npos);
        if (item.text == "AB") {
            listedAB = true;
            EXPECT_EQ(item.id, 1005);
        }
    }
    EXPECT_TRUE(listedAB);
    // Choosing it from the menu selects its tab.
    kiv::os::testanswer_push_popup_text("AB");
    tabs_->showExtraItemsMenu();
    EXPECT_EQ(tabs_->getCurrentTabIndex(), 5);
    EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
}

TEST_F(TabsTest, ARealClickOnTheQuestionMarkTabShowsTheMenuAndSelectsNothing) {
    NEED_DISPLAY();
    make({"One", "?"});
    tabs_->addToDesktop(0);
    tabs_->setVisible(true);
    tabs_->setCurrentTabIndex(1);
    auto *button = tabs_->getTabbedButtonBar().getTabButton(2);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    // The view puts nothing into the menu yet, so the menu pops up empty and closes.
    Input in(*tabs_);
    in.move(*button, {3, 3});
    in.press(*button, button->getLocalBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
    in.release(*button, button->getLocalBounds().getCentre());
    EXPECT_EQ(tabs_->menusShown, 1);
    EXPECT_EQ(tabs_->getCurrentTabIndex(), 1);
    EXPECT_FALSE(tabs_->menuShowing);
}

// With the shipped interface the "?" tab's menu is the definition
// "tab_actionmenu": its fixed item offered as "Close".
TEST_F(TabsTest, TheQuestionMarkTabOffersTheShippedTabActionMenu) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    make({"One", "?"});
    tabs_->addToDesktop(0);
    tabs_->setVisible(true);
    auto *button = tabs_->getTabbedButtonBar().getTabButton(2);
    ASSERT_NE(button, nullptr);
    kiv::os::testanswer_push_popup_id(0);  // looked at, then dismissed
    Input in(*tabs_);
    in.move(*button, {3, 3});
    in.press(*button, button->getLocalBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
    in.release(*button, button->getLocalBounds().getCentre());
    EXPECT_EQ(tabs_->menusShown, 1);
    std::vector<std::string> texts;
    for (const auto &item : kiv::shell::popup_last_offered())
        if (!item.separator) texts.push_back(item.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Close"});
}

}  // namespace
}  // namespace kiv::test
