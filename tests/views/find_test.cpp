// Find in a patcher window with real keys and clicks: the find bar slides in
// with the search text, shows the counts of matches here and in subpatchers,
// steps through the matches, opens the subpatcher that has some, searches
// again as the user types, and closes by Escape and by Done. The bar itself:
// its messages without and with an owner, its field width limits, the select
// all button, and its labels as drawn.
#include "graphics/uitime.h"
#include "kernel/qelem.h"
#include "kiv/themes.h"
#include "objects/control.h"
#include "patcher/patcherqueries.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/findcomponent.h"
#include "views/frame.h"

namespace kiv::test {
namespace {

using kiv::views::FindComponent;

symbol *S(const char *s) { return gensym(s); }
const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);

std::string obj(const char *id, const char *text, double y, const std::string &extra = "") {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
           R"(","patching_rect":[20,)" + std::to_string(y) + ",100,22]" + extra + "}}";
}

class FindTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        kiv::print_initclass();
        kiv::ui::animations_finish_at_once(true);
        // The bar's colours come from the theme (none is loaded here). The
        // components are fractions: whole numbers would count out of 255 and
        // leave the colours all but transparent for the tests that follow.
        for (const char *json : {R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})",
                                 R"({"id":"toolbar_searchbar_text","oncolor":[0.0,0.0,0.0,1.0]})",
                                 R"({"id":"toolbar_searchbar_background","oncolor":[1.0,1.0,1.0,1.0]})",
                                 R"({"id":"patcher_inactive_tab","oncolor":[0.85,0.85,0.85,1.0]})"}) {
            dictionary *d = dictionary_fromjsonstring(json);
            jcolor_fromdictionary(d);
            object_free(d);
        }
    }
    void TearDown() override {
        kiv::ui::animations_finish_at_once(false);
        ViewTest::TearDown();
    }
    // [print a1] [print a2] [p sub] with [print b1] [print b2] inside; the
    // box list runs a1, a2, sub (a file lists the front box first).
    t_patcherview *shown() {
        const std::string inner = R"(,"patcher":{"boxes":[)" + obj("obj-1", "print b1", 20) + "," +
                                  obj("obj-2", "print b2", 60) + "]}";
        p_ = load(patcher_text("", {obj("obj-3", "p sub", 100, inner), obj("obj-2", "print a2", 60),
                                    obj("obj-1", "print a1", 20)}));
        t_patcherview *v = view(p_);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
        return v;
    }
    static void settle() {
        // The field tells its listeners through the message loop; the search runs on the queue.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        for (int i = 0; i < 4; i++) sched_runqueue();
    }
    static juce::ComponentPeer *peer(t_patcherview *v) { return v->frame->getTopLevelComponent()->getPeer(); }
    static void key(t_patcherview *v, const juce::KeyPress &k) { peer(v)->handleKeyPress(k); }
    static void type(t_patcherview *v, const std::string &text) {
        for (char ch : text) {
            const int code =
                ch == ' ' ? juce::KeyPress::spaceKey : juce::CharacterFunctions::toUpperCase(juce::juce_wchar(ch));
            key(v, juce::KeyPress(code, 0, juce::juce_wchar(ch)));
        }
    }
    static void click(t_patcherview *v, juce::Component &c) {
        Input in(*v->frame->getTopLevelComponent());
        const auto at = c.getLocalBounds().getCentre();
        in.move(c, at);
        in.press(c, at, kLeft);
        in.release(c, at);
    }
    std::vector<std::string> selected(t_patcherview *v) {
        std::vector<std::string> out;
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(v, S("selectedboxes"), &ac, &av);
        for (long i = 0; i < ac; i++) out.push_back(object_attr_getsym(atom_getobj(&av[i]), S("id"))->name);
        if (av) sysmem_freeptr(av);
        return out;
    }
    jpatcher *p_ = nullptr;
};

TEST_F(FindTest, SearchCountsStepsOpensTheSubpatcherAndFollowsTyping) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    FindComponent *bar = v->frame->findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(v->frame->findBarShown());
    object_method(v, S("executefind"), "print");
    settle();
    EXPECT_TRUE(v->frame->findBarShown());
    EXPECT_EQ(bar->getHeight(), 26);
    EXPECT_EQ(bar->topResults().getText(), "2 matches");
    EXPECT_EQ(bar->subpatcherResults().getText(), "(2 in a subpatcher)");
    char *text = nullptr;
    object_method(v, S("getfindtext"), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "print");
    sysmem_freeptr(text);
    EXPECT_TRUE(bar->nextButton().isEnabled());
    // The labels are really drawn.
    const std::string top = ocr(snapshot(bar->topResults(), 2.0f)), second = ocr(snapshot(bar->subpatcherResults(), 2.0f));
    EXPECT_TRUE(ocr_contains(top, "2 matches")) << top;
    EXPECT_TRUE(ocr_contains(second, "(2 in a")) << second;  // underlined: the rest reads poorly

    // Next walks the matches and wraps; Prev goes back.
    click(v, bar->nextButton());
    EXPECT_EQ(selected(v), (std::vector<std::string>{"obj-1"}));
    click(v, bar->nextButton());
    EXPECT_EQ(selected(v), (std::vector<std::string>{"obj-2"}));
    click(v, bar->nextButton());
    EXPECT_EQ(selected(v), (std::vector<std::string>{"obj-1"}));
    click(v, bar->prevButton());
    EXPECT_EQ(selected(v), (std::vector<std::string>{"obj-2"}));
    click(v, bar->selectAllButton());
    auto all = selected(v);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"obj-1", "obj-2"}));
    // Done closes the bar; executefind opens it again.
    click(v, bar->doneButton());
    EXPECT_FALSE(v->frame->findBarShown());
    object_method(v, S("executefind"), "print");
    settle();
    ASSERT_TRUE(v->frame->findBarShown());

    // A click on the second label opens the subpatcher, searching there.
    jpatcher *sub = kiv::box_subpatcher(box(p_, "obj-3"));
    ASSERT_NE(sub, nullptr);
    click(v, bar->subpatcherResults());
    settle();
    auto *sv = static_cast<t_patcherview *>(jpatcher_get_firstview(sub));
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->frame, nullptr);
    EXPECT_TRUE(sv->frame->findBarShown());
    EXPECT_EQ(sv->frame->findBar()->topResults().getText(), "2 matches");
    EXPECT_EQ(sv->frame->findBar()->getText(), "print");
    EXPECT_EQ(sv->frame->findBar()->subpatcherResults().getText(), "");

    // Typing in the main window's field searches again.
    bar->focusAndSelectAll(true);
    type(v, "print a1");
    settle();
    EXPECT_EQ(bar->getText(), "print a1");
    EXPECT_EQ(bar->topResults().getText(), "1 match");
    EXPECT_EQ(bar->subpatcherResults().getText(), "");
    type(v, "x");
    settle();
    EXPECT_EQ(bar->topResults().getText(), "0 matches");
    EXPECT_FALSE(bar->nextButton().isEnabled());
    EXPECT_FALSE(bar->prevButton().isEnabled());
    EXPECT_FALSE(bar->selectAllButton().isEnabled());

    // Escape in the field closes the bar.
    key(v, juce::KeyPress(juce::KeyPress::escapeKey));
    settle();
    EXPECT_FALSE(v->frame->findBarShown());
    EXPECT_EQ(object_method(v, S("find_active")), nullptr);
}

TEST_F(FindTest, ALockedViewNeitherOpensTheBarNorSearches) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    object_attr_setlong(v, S("locked"), 1);
    object_method(v, S("executefind"), "print");
    settle();
    EXPECT_FALSE(v->frame->findBarShown());
    EXPECT_EQ(v->matchCount, 0);
}

TEST_F(FindTest, TheBarTalksOnlyToItsOwnerAndLaysItselfOut) {
    NEED_DISPLAY();
    FindComponent bar(false);
    bar.setSize(400, 26);
    bar.addToDesktop(0);
    bar.setVisible(true);
    Input in(bar);
    auto press = [&](juce::Component &c) {
        const auto at = c.getLocalBounds().getCentre();
        in.move(c, at);
        in.press(c, at, kLeft);
        in.release(c, at);
    };
    // Without an owner nothing is sent (and nothing breaks).
    press(bar.nextButton());
    press(bar.doneButton());
    EXPECT_FALSE(bar.isSelectAllShown());
    EXPECT_EQ(bar.selectAllButton().getParentComponent(), nullptr);
    bar.setSelectAllShown(true);
    bar.setSelectAllShown(true);
    EXPECT_EQ(bar.selectAllButton().getParentComponent(), &bar);
    int children = bar.getNumChildComponents();
    bar.setSelectAllShown(true);
    EXPECT_EQ(bar.getNumChildComponents(), children);

    // Field width limits.
    for (auto [w, want] : {std::pair{2000, 250}, std::pair{300, 100}}) {
        bar.setSize(w, 26);
        EXPECT_EQ(bar.field().getWidth(), want) << w;
        EXPECT_EQ(bar.field().getX(), 5);
    }
    // Multi-byte text is selected whole.
    bar.setText(juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
    bar.focusAndSelectAll(true);
    EXPECT_EQ(bar.field().getEditor().getHighlightedRegion().getLength(), 3);
    EXPECT_EQ(bar.getText(), juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
}

}  // namespace
}  // namespace kiv::test
