// The message bar: "Don't show again" through the simple preferences, hiding,
// the close button, links that open only web pages, and the check box layout.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kiv/dictionary.h"
#include "graphics/desktop_gui.h"
#include "kiv/kiv.h"
#include "shell/messagebar.h"

namespace kiv::test {
namespace {

using shell::KivHyperlinkButton;
using shell::MessageBarComponent;

// Drives a real MessageBarComponent: tests call show(), then tick, click or press parts of the bar
// and read what the listener and the link hook recorded. show() answers true when the bar is to
// stay hidden and false when it is to be seen. The fixture points the preferences at a temporary
// folder and starts them anew before each test. It also replaces the hook that opens links, so an
// opened link is only noted in a list. Because real components are used, the tests are skipped
// without a display.
bool gui_available() { return desktop_gui_available(); }

struct Recorder : shell::MessageBarComponentListener {
    // One list in order of arrival lets a test check which callbacks came, how often and in what
    // order.
    std::vector<std::string> calls;
    void messageBarShowSource(MessageBarComponent *) override { calls.push_back("source"); }
    void messageBarDismissed(MessageBarComponent *) override { calls.push_back("dismissed"); }
    void messageBarLinkClicked(MessageBarComponent *, juce::Button *b) override {
        calls.push_back("link " + b->getButtonText().toStdString());
    }
};

class MessageBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The simple preferences live in a folder of their own for these tests.
        char tmpl[] = "/tmp/kiv-messagebar-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        if (const char *dir = mkdtemp(tmpl)) {
            folder = dir;
            // The 1 overwrites a value that is already set. This runs before the first SetUp, so
            // simpleprefs_init comes after it.
            setenv("XDG_CONFIG_HOME", dir, 1);
        }
    }
    static void TearDownTestSuite() {
        simpleprefs_reset_for_tests();
        // When mkdtemp failed, folder is still empty and there is nothing to remove.
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
    }
    void SetUp() override {
        if (!gui_available()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        simpleprefs_reset_for_tests();
        simpleprefs_init();
        ASSERT_NE(simpleprefs_dictionary(), nullptr);
        saved_hook = shell::url_open_hook;
        shell::url_open_hook = [this](const juce::URL &u) { opened.push_back(u.toString(false).toStdString()); };
        bar.setSize(900, 26);
        bar.addListener(&recorder);
    }
    void TearDown() override {
        // SetUp can stop before the hook is saved, for example when there is no display.
        // saved_hook is empty then, and assigning it would wipe the hook in place.
        if (saved_hook) shell::url_open_hook = saved_hook;
    }
    // Clicks a button the way the UI library does (its click message, delivered).
    static void click(juce::Button &b) {
        bool done = false;
        b.onClick = [&done] { done = true; };
        b.triggerClick();
        // triggerClick only posts a message, so the message loop has to run before the click
        // arrives. It runs in slices of 5 ms, and 200 rounds limit the wait to about a second.
        for (int i = 0; i < 200 && !done; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        // The handler refers to the local variable done, so it must be gone before this function
        // returns.
        b.onClick = nullptr;
        ASSERT_TRUE(done);
    }

    static std::string folder;
    MessageBarComponent bar;
    Recorder recorder;
    std::vector<std::string> opened;
    std::function<void(const juce::URL &)> saved_hook;
};

std::string MessageBarTest::folder;

TEST_F(MessageBarTest, DontShowAgainIsRememberedPerId) {
    symbol *d = gensym("messagebar_test_d");
    EXPECT_FALSE(bar.show("obj", "something happened", {}, {}, d, {}));
    ASSERT_NE(bar.checkBox(), nullptr);
    EXPECT_EQ(bar.checkBox()->getButtonText(), "Don't show again");
    EXPECT_EQ(bar.checkBox()->colourName(), gensym("inspector_disabled_text"));
    // The synchronous notification runs the handlers inside this call, so the preference is
    // already stored when the next lines read it.
    bar.checkBox()->setToggleState(true, juce::sendNotificationSync);  // the user ticks it
    int64_t v = 0;
    ASSERT_EQ(dictionary_getlong(simpleprefs_dictionary(), d, &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 1);
    // The stored 1 now keeps the bar hidden, and the check box and its id are dropped with it.
    EXPECT_TRUE(bar.show("obj", "something happened", {}, {}, d, {}));
    EXPECT_EQ(bar.checkBox(), nullptr);
    EXPECT_EQ(bar.dontShowId(), nullptr);
    EXPECT_FALSE(bar.show("obj", "other", {}, {}, gensym("messagebar_test_e"), "Never again"));
    ASSERT_NE(bar.checkBox(), nullptr);
    EXPECT_EQ(bar.checkBox()->getButtonText(), "Never again");
    bar.checkBox()->setToggleState(false, juce::sendNotificationSync);
    bar.checkBox()->setToggleState(true, juce::sendNotificationSync);
    bar.checkBox()->setToggleState(false, juce::sendNotificationSync);  // unticked again: 0
    // The entry must still exist after the box is unticked: the lookup succeeds and gives 0.
    ASSERT_EQ(dictionary_getlong(simpleprefs_dictionary(), gensym("messagebar_test_e"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 0);
}

TEST_F(MessageBarTest, AnEmptyMessageHidesTheBarWhateverElseIsGiven) {
    EXPECT_FALSE(bar.show("obj", "msg", "more", "https://example.org", gensym("messagebar_test_f"), {}));
    ASSERT_NE(bar.linkButton(), nullptr);
    EXPECT_TRUE(bar.show("obj", "", "more", "https://example.org", gensym("messagebar_test_f"), {}));
    EXPECT_EQ(bar.linkButton(), nullptr);
    EXPECT_EQ(bar.checkBox(), nullptr);
}

TEST_F(MessageBarTest, OnlyWebLinksOpenAndEveryClickNotifiesTheListeners) {
    // "httpx" begins with "http" and would pass a mere prefix test, while the capitals in "HTTP"
    // must not matter.
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://x", true}, {"HTTP://x", true}, {"httpx://x", false}, {"x-apple.y", false},
        {"file:///bin/sh", false}, {"javascript:alert(1)", false},
    };
    for (const auto &c : cases) {
        opened.clear();
        recorder.calls.clear();
        ASSERT_FALSE(bar.show("obj", "msg", "link", c.url, nullptr, {}));
        click(*bar.linkButton());
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        // Listeners hear of a click whether or not the link opens. The recorded text is the word
        // "link" followed by the button's own text, also "link".
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"link link"}) << c.url;
        EXPECT_EQ(KivHyperlinkButton::opens(c.url), c.opens) << c.url;
    }
}

TEST_F(MessageBarTest, ALinkWithoutAUrlUsesItsText) {
    KivHyperlinkButton b("https://kiv.example", juce::URL());
    EXPECT_EQ(b.getURL().toString(false), "https://kiv.example");
}

TEST_F(MessageBarTest, TheCloseButtonDismissesOnlyWhenReleasedOnIt) {
    const juce::Rectangle<int> close = bar.closeButtonBounds();
    // The button is 12 pixels wide and 7 from the right edge, so its left edge is at 900 - 19 =
    // 881.
    EXPECT_EQ(close, juce::Rectangle<int>(900 - (7 + 12), 7, 12, 12));
    bar.pressAt(close.getCentreX(), close.getCentreY());
    // A press only arms the button; the listeners are told on release.
    EXPECT_TRUE(bar.armed());
    EXPECT_EQ(bar.closeButtonBounds().getX(), close.getX() + 1);  // pressed: one pixel lower right
    // The point lies far to the left of 881, so the release that follows disarms the button
    // without dismissing the bar.
    bar.dragTo(10, 10);  // off the button
    bar.release();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(bar.armed());
    bar.pressAt(close.getCentreX(), close.getCentreY());
    bar.release();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"dismissed"});
    // Outside the close button the press itself notifies; no release is needed.
    bar.pressAt(20, 10);  // on the text: show the source
    EXPECT_EQ(recorder.calls.back(), "source");
    bar.removeListener(&recorder);
    bar.pressAt(20, 10);
    // The two calls are "dismissed" and "source"; the press after removeListener added none.
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(MessageBarTest, ANarrowBarHidesTheCheckBox) {
    bar.show("object", "a message of some length", {}, {}, gensym("messagebar_test_g"), {});
    ASSERT_NE(bar.checkBox(), nullptr);
    EXPECT_TRUE(bar.checkBox()->isVisible());
    EXPECT_LT(bar.checkBox()->getRight(), bar.closeButtonBounds().getX());
    // Sixty pixels beyond the title and the text leave no room for the check box, which is made
    // invisible but not removed.
    bar.setSize(bar.titleWidth() + bar.textWidth() + 60, 26);
    EXPECT_FALSE(bar.checkBox()->isVisible());
    EXPECT_EQ(bar.getTooltip(), "");
}

}  // namespace
}  // namespace kiv::test
