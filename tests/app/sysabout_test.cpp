// The About window: opened by the kiv object's `about`, one window while it is
// open, built again after it was closed, titled and locked; the version line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/sysabout.h"
#include "appfixture.h"
#include "dataview/realinput.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

// Drives the About window in a running application and checks its version text, the life of its
// one patcher, and what it draws and does on a click. The window tests open it, take its patcher
// from sysabout_patcher() and free that patcher themselves, which is how the window is closed
// here. They need a display and skip without one. Clicks enter through the window's peer, so the
// window has to be on the desktop before real_click is called.
class SysAboutTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        patcher_classes_init();
    }
};

TEST_F(SysAboutTest, TheVersionLineNamesTheRelease) {
    char text[128];
    kiv_versionstring(text, sizeof text);
    EXPECT_STREQ(text, "Version 8.1.3 (kiv) (64-bit linux)");
    // Twelve bytes leave room for eleven characters and the closing zero, and "Version 8.1" is
    // exactly eleven, so the text stops before ".3".
    char small[12];
    kiv_versionstring(small, sizeof small);
    EXPECT_STREQ(small, "Version 8.1");  // cut, never overrun
}

TEST_F(SysAboutTest, AboutOpensOneWindowAndBuildsItAgainAfterItClosed) {
    if (!gui_start()) GTEST_SKIP() << "no display";
    object_method_typed(kiv(), gensym("about"), 0, nullptr, nullptr);
    void *first = sysabout_patcher();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_attr_getlong(first, gensym("locked")), 1);
    EXPECT_STREQ(object_attr_getsym(first, gensym("title"))->name, "About Kiv 8");
    // A second "about" while the window is open has to give the same patcher back, not a new one.
    object_method_typed(kiv(), gensym("about"), 0, nullptr, nullptr);
    EXPECT_EQ(sysabout_patcher(), first);
    void *view = jpatcher_get_firstview(first);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(object_attr_getobj(view, gensym("owner")), nullptr);
    // After the free, sysabout_patcher() must answer null; a stale pointer would make the next
    // open reuse a dead patcher.
    object_free(first);
    EXPECT_EQ(sysabout_patcher(), nullptr);
    // The value returned by sysabout_open() is the owner object, and the new patcher's first view
    // must name that same object in its "owner" attribute.
    void *owner = sysabout_open();
    void *second = sysabout_patcher();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(object_attr_getobj(jpatcher_get_firstview(second), gensym("owner")), owner);
    object_free(second);
}

// A press and release at the middle of a component, through its window's peer.
void real_click(juce::Component &c) {
    juce::ComponentPeer *peer = c.getPeer();
    // A fatal assertion in a helper leaves only the helper; the calling test carries on.
    ASSERT_NE(peer, nullptr);
    // The peer takes positions relative to its own component, so the centre of c is converted from
    // c's coordinates first.
    const juce::Point<float> at = peer->getComponent().getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
    juce::int64 t = juce::Time::currentTimeMillis();
    // Three events are sent: a move with no button, the press, and the release with no button
    // again.
    for (juce::ModifierKeys mods : {juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                    juce::ModifierKeys()}) {
        // The global modifier state is kept in step with each event, because JUCE code can read it
        // instead of the event. The last pass leaves no button held.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               t += 500);
    }
}

TEST_F(SysAboutTest, TheWindowShowsItsBoxesAndItsButtonCopiesTheSupportInformation) {
    if (!gui_start()) GTEST_SKIP() << "no display";
    // A picture covering the whole window, found by name.
    TempFolder folder;
    // Written before the window is opened, so the name can already be found then. The dark fill
    // gives the light texts the contrast that the text recognition below relies on.
    folder.write(folder.default_path(), "aboutbox.svg",
                 R"(<svg xmlns="http://www.w3.org/2000/svg" width="492" height="444" viewBox="0 0 492 444">)"
                 R"(<rect x="0" y="0" width="492" height="444" fill="#202020"/></svg>)");
    sysabout_open();
    void *p = sysabout_patcher();
    ASSERT_NE(p, nullptr);
    auto *view = static_cast<t_patcherview *>(jpatcher_get_firstview(p));
    ASSERT_NE(view, nullptr);
    jbox *button = jpatcher_getnamedbox(p, gensym("about_tb"));
    ASSERT_NE(button, nullptr);
    views::BoxComponent *bc = view->canvas->findBoxComponent(button);
    ASSERT_NE(bc, nullptr);
    // The window as the user sees it.
    juce::Component *top = bc->getTopLevelComponent();
    // Stays in scope to the end of the test, so the peer is still there when the button is
    // clicked.
    std::unique_ptr<OnDesktop> shown;
    if (!top->getPeer()) shown = std::make_unique<OnDesktop>(*top, top->getBounds());
    // Light texts on the dark picture: the picture lies behind them.
    top->repaint();
    const juce::Image window = snapshot(*top);
    const std::string read = ocr(window);
    EXPECT_TRUE(ocr_contains(read, "Copy support information to clipboard")) << read;
    EXPECT_TRUE(ocr_contains(read, "Version 8.1.3 (kiv) (64-bit linux)")) << "the whole line shows: " << read;
    // The version line and the notice are comments.
    char version[128];
    kiv_versionstring(version, sizeof version);
    bool found = false;
    for (jbox *b = jpatcher_get_firstobject(p) ? static_cast<jbox *>(jpatcher_get_firstobject(p)) : nullptr; b;
         b = static_cast<jbox *>(jbox_get_nextobject(b))) {
        // Only comment boxes are asked for their text; for other boxes the pointer stays null and
        // the comparison is skipped.
        symbol *text = object_classname(jbox_get_object(b)) == gensym("comment")
                           ? object_attr_getsym(jbox_get_object(b), gensym("text"))
                           : nullptr;
        found = found || (text && std::strcmp(text->name, version) == 0);
    }
    EXPECT_TRUE(found);
    // The picture lies behind the button: the button's light label shows on it.
    jbox *picture = nullptr;
    // The loop keeps the last svgcolor box it meets. Its being equal to the first box of the
    // patcher therefore also shows that there is only one.
    for (jbox *b = static_cast<jbox *>(jpatcher_get_firstobject(p)); b; b = static_cast<jbox *>(jbox_get_nextobject(b)))
        if (object_classname(jbox_get_object(b)) == gensym("svgcolor")) picture = b;
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(static_cast<jbox *>(jpatcher_get_firstobject(p)), picture);

    // A known text goes in first, so that a click that copies nothing is noticed.
    juce::SystemClipboard::copyTextToClipboard("before");
    real_click(*bc);
    const juce::String copied = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_NE(copied, "before");
    // The marker is put back so that the message must do its own copy; both ways have to give the
    // same text.
    juce::SystemClipboard::copyTextToClipboard("before");
    object_method(kiv(), gensym("copysupportinfotoclipboard"));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), copied);
    object_free(p);
}

}  // namespace
}  // namespace kiv::test
