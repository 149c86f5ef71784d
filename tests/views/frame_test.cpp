// The patcher window frame: the message bar of pending errors (sliding in,
// "don't show again", showing the source, links), tabs on `tabschanged` and
// `patcherview_selecttab`, the kiosk-mode component and focus. Real windows
// under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "app/preferences.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "shell/messagebar.h"
#include "support/support.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/tabs.h"


namespace kiv::test {
namespace {

using kiv::views::PatcherFrameComponent;

// A stand-in for the timing object whose errors the bar shows, when the
// runtime's own is not linked into this test program.
struct stub_object {
    object_header header;
};
void *stub_new(symbol *, long, atom *) { return object_alloc(class_findbyname(gensym("box"), gensym("metro"))); }

// Records the messages a link may send to the global `kiv` object.
struct linktarget {
    object_header header;
};
std::vector<std::string> &link_calls() {
    static std::vector<std::string> calls;
    return calls;
}
void link_openhelp(linktarget *, symbol *, long ac, atom *av) {
    link_calls().push_back(std::string("openhelp ") + (ac > 0 && av[0].tag == atomtype_sym ? av[0].value.s->name : ""));
}
void link_quit(linktarget *, symbol *, long, atom *) { link_calls().push_back("quit"); }
void target_clickinscreen(linktarget *) { link_calls().push_back("clickinscreen"); }
class_record *g_linktarget = nullptr;
void *linktarget_new() { return object_alloc(g_linktarget); }

void start_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!class_findbyname(gensym("box"), gensym("metro"))) {
        class_record *c = class_new("metro", as_method(&stub_new), nullptr, long(sizeof(stub_object)), nullptr,
                                    atomtype_gimme, 0);
        class_register(gensym("box"), c);
    }
    g_linktarget = class_new("h35blinktarget", as_method(&linktarget_new), nullptr, long(sizeof(linktarget)), nullptr, 0);
    class_addmethod(g_linktarget, as_method(&link_openhelp), "openhelp", atomtype_gimme, 0);
    class_addmethod(g_linktarget, as_method(&link_quit), "quit", atomtype_gimme, 0);
    class_addmethod(g_linktarget, as_method(&target_clickinscreen), "clickinscreen", atomtype_cant, 0);
    class_register(gensym("nobox"), g_linktarget);
}

std::string metro_box(const char *id, double x, double y) {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":"metro 100","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + R"(,60,22]}})";
}

class FrameTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        start_classes();
        kiv::ui::animations_finish_at_once(true);
    }
    void TearDown() override {
        kiv::ui::animations_finish_at_once(false);
        ViewTest::TearDown();
    }
    // A shown view in a window of its own, with a metro box "obj-1".
    t_patcherview *shown() {
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {metro_box("obj-1", 30, 40)}));
        if (!p) return nullptr;
        t_patcherview *v = view(p);
        made.push_back(v);
        if (v) object_method(v, gensym("vis"));
        return v;
    }
    static void *metro_of(jpatcher *p) {
        jbox *b = jpatcher_getboxbyid(p, gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
};

TEST_F(FrameTest, PendingErrorSlidesInWithTheObjectsClassAndText) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->frame, nullptr);
    PatcherFrameComponent *f = v->frame;
    jpatcher *p = kiv::as_patcher(v->patcher);
    void *metro = metro_of(p);
    ASSERT_NE(metro, nullptr);
    EXPECT_EQ(v->canvas->getY(), 0);
    EXPECT_FALSE(f->barContainers[2]->isShown());

    jpatcher_error_obtrusive(p, metro, "interval must be positive", nullptr, nullptr, nullptr);
    kiv::ui::finish_animations();
    EXPECT_TRUE(f->barContainers[2]->isShown());
    EXPECT_EQ(f->messageBar->title(), "metro");
    EXPECT_EQ(f->messageBar->message(), "interval must be positive");
    // The canvas starts below the bar, which spans the frame.
    const int barHeight = f->barContainers[2]->getHeight();
    EXPECT_GT(barHeight, 0);
    EXPECT_EQ(f->barContainers[2]->getY(), 0);
    EXPECT_EQ(f->barContainers[2]->getWidth(), f->getWidth());
    EXPECT_EQ(v->canvas->getY(), barHeight);
    EXPECT_EQ(v->canvas->getHeight(), f->getHeight() - barHeight);

    // Dismissing it (the close control) clears the bar and gives the room back.
    f->messageBarDismissed(f->messageBar.get());
    kiv::ui::finish_animations();
    EXPECT_FALSE(f->barContainers[2]->isShown());
    EXPECT_EQ(v->canvas->getY(), 0);
    EXPECT_EQ(v->canvas->getHeight(), f->getHeight());
}

TEST_F(FrameTest, ErrorTheUserChoseNotToSeeAgainLeavesTheBarClear) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    jpatcher *p = kiv::as_patcher(v->patcher);
    // The user's choices live in the preferences, kept in a folder of the test's own.
    char tmpl[] = "/tmp/kiv-frame-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const std::string folder = dir;
    setenv("XDG_CONFIG_HOME", dir, 1);
    simpleprefs_reset_for_tests();
    simpleprefs_init();
    dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    dictionary_appendlong(prefs, gensym("h35b_seen_it"), 1);
    jpatcher_error_obtrusive(p, metro_of(p), "seen before", nullptr, nullptr, gensym("h35b_seen_it"));
    kiv::ui::finish_animations();
    EXPECT_FALSE(v->frame->barContainers[2]->isShown());
    EXPECT_EQ(v->canvas->getY(), 0);
    // The same error under an id not chosen shows.
    v->frame->messageBarDismissed(v->frame->messageBar.get());
    jpatcher_error_obtrusive(p, metro_of(p), "not seen", nullptr, nullptr, gensym("h35b_never_chosen"));
    kiv::ui::finish_animations();
    EXPECT_TRUE(v->frame->barContainers[2]->isShown());
    EXPECT_EQ(v->frame->messageBar->message(), "not seen");
    EXPECT_EQ(v->frame->messageBar->dontShowId(), gensym("h35b_never_chosen"));
    simpleprefs_reset_for_tests();
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(FrameTest, ClickOnTheBarTingesTheSourceInThisView) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    jpatcher *p = kiv::as_patcher(v->patcher);
    jpatcher_error_obtrusive(p, metro_of(p), "too fast", nullptr, nullptr, nullptr);
    kiv::ui::finish_animations();
    PatcherFrameComponent *f = v->frame;
    ASSERT_TRUE(f->barContainers[2]->isShown());
    EXPECT_TRUE(v->canvas->getTinges().empty());
    juce::Component *top = f->getTopLevelComponent();
    Input in(*top);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    in.move(*f->messageBar, {20, 10});
    in.press(*f->messageBar, {20, 10}, left);
    in.release(*f->messageBar, {20, 10});
    ASSERT_EQ(v->canvas->getTinges().size(), 1u);
    // Over the metro box's area of the canvas.
    auto tinge = v->canvas->getTinges()[0]->getBounds();
    auto boxArea = v->canvas->findBoxComponent(jpatcher_getboxbyid(p, gensym("obj-1")))->getBounds();
    EXPECT_TRUE(tinge.intersects(boxArea) || tinge.contains(boxArea.getCentre()));
}

TEST_F(FrameTest, LinksRunOnlyAllowedKivMessages) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    jpatcher *p = kiv::as_patcher(v->patcher);
    void *target = object_new(gensym("nobox"), gensym("h35blinktarget"));
    ASSERT_NE(target, nullptr);
    void *before = gensym("kiv")->thing;
    gensym("kiv")->thing = target;
    link_calls().clear();

    struct Case {
        const char *link;
        std::vector<std::string> calls;
    } cases[] = {
        {"kiv:quit", {}},
        {"kiv:openhelp metro", {"openhelp metro"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        link_calls().clear();
        clear_posts();
        jpatcher_error_obtrusive(p, metro_of(p), c.link, "more", c.link, nullptr);
        kiv::ui::finish_animations();
        PatcherFrameComponent *f = v->frame;
        ASSERT_EQ(f->messageBar->message(), juce::String(c.link));
        ASSERT_NE(f->messageBar->linkButton(), nullptr);
        f->messageBar->linkButton()->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_EQ(link_calls(), c.calls);
        f->messageBarDismissed(f->messageBar.get());
    }
    gensym("kiv")->thing = before;
    object_free(target);
}

TEST_F(FrameTest, KioskModeComponentHidesTheDrawer) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    juce::Component content;
    f->openDrawer(&content);
    kiv::ui::finish_animations();
    ASSERT_TRUE(f->drawer->isVisible());
    long w = 0;
    object_method(v, gensym("getdrawerwidth"), &w);
    EXPECT_GT(w, 0);

    juce::Component *top = f->getTopLevelComponent();
    juce::Desktop::getInstance().setKioskModeComponent(top, false);
    f->relayout();
    EXPECT_FALSE(f->drawer->isVisible());
    EXPECT_FALSE(f->divider->isVisible());
    EXPECT_EQ(v->canvas->getWidth(), f->getWidth());
    object_method(v, gensym("getdrawerwidth"), &w);
    EXPECT_EQ(w, 0);

    juce::Desktop::getInstance().setKioskModeComponent(nullptr);
    f->relayout();
    EXPECT_TRUE(f->drawer->isVisible());
    f->closeDrawer();
    kiv::ui::finish_animations();
    f->drawer->setContent(nullptr);
}

TEST_F(FrameTest, FocusReturnsToTheCanvasWhenTheLastFocusedIsGone) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto field = std::make_unique<juce::TextEditor>();
    field->setBounds(0, 0, 50, 20);
    f->focusContainer->addAndMakeVisible(*field);
    field->grabKeyboardFocus();
    ASSERT_TRUE(field->hasKeyboardFocus(false));
    field.reset();
    f->focusContainer->grabKeyboardFocus();
    juce::Component *now = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now == v->canvas || v->canvas->isParentOf(now))
        << typeid(*now).name() << " focused; container " << (now == f->focusContainer.get());
}

TEST_F(FrameTest, TabsFollowTheTabListAndSelectTabSelectsTheViewsTab) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0],"title":"Main")", {vbox_json("obj-2", 20, 20)}));
    ASSERT_NE(p, nullptr);
    jpatcher *subpatcher = load(patcher_text(R"("title":"Inner")", {}));
    ASSERT_NE(subpatcher, nullptr);
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    PatcherFrameComponent *f = v->frame;
    EXPECT_EQ(f->getTabbedComponent(), nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(v->canvas));
    EXPECT_EQ(f->getCurrentPatcherview(), v);

    object_attr_setobj(subpatcher, gensym("box"), box(p, "obj-2"));
    object_attr_setlong(subpatcher, gensym("showontab"), 1);
    auto *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(tabs));
    EXPECT_EQ(tabs->getTabBarDepth(), 26);
    ASSERT_GE(tabs->getNumTabs(), 1);
    // The tabbed component fills the content area.
    EXPECT_EQ(tabs->getBounds(), f->getLocalBounds());

    // Selecting a tab's view through the export brings that tab forward.
    int last = tabs->getNumTabs() - 1;
    void *tabView = tabs->viewAtTab(last);
    ASSERT_NE(tabView, nullptr);
    tabs->setCurrentTabIndex(0);
    if (last > 0) {
        EXPECT_EQ(patcherview_selecttab(tabView), 0);
        EXPECT_EQ(tabs->getCurrentTabIndex(), last);
        EXPECT_EQ(f->getCurrentPatcherview(), tabView);
        void *current = nullptr;
        object_method(v, gensym("currenttabpatcherview"), &current);
        EXPECT_EQ(current, tabView);
    }

    // No tabs any more: the canvas is the content again.
    object_attr_setlong(subpatcher, gensym("showontab"), 0);
    EXPECT_EQ(f->getTabbedComponent(), nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(v->canvas));
    EXPECT_EQ(v->canvas->getParentComponent(), f->focusContainer.get());
    EXPECT_EQ(v->canvas->getBounds(), f->getLocalBounds());
    EXPECT_EQ(patcherview_selecttab(v), -1);
}

TEST_F(FrameTest, ClickScreenCatchesPressesOverTheCanvas) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    void *target = object_new(gensym("nobox"), gensym("h35blinktarget"));
    ASSERT_NE(target, nullptr);
    link_calls().clear();
    object_method(v, gensym("addclickscreen"), target, reinterpret_cast<void *>(0L), reinterpret_cast<void *>(0L),
                  reinterpret_cast<void *>(0L), reinterpret_cast<void *>(0L));
    ASSERT_NE(f->clickScreen, nullptr);
    EXPECT_EQ(f->clickScreen->getBounds(), f->getLocalBounds());
    // A real press over the canvas reaches the target, not the canvas.
    Input in(*f->getTopLevelComponent());
    in.move(*v->canvas, {100, 100});
    in.press(*v->canvas, {100, 100}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    in.release(*v->canvas, {100, 100});
    EXPECT_EQ(link_calls(), std::vector<std::string>{"clickinscreen"});
    object_method(v, gensym("removeclickscreen"));
    EXPECT_EQ(f->clickScreen, nullptr);
    object_method(v, gensym("removeclickscreen"));  // nothing to remove
    object_free(target);
}

}  // namespace
}  // namespace kiv::test
