// Inlet and outlet assistance, driven by real mouse moves through the window's
// peer on the interface test clock: resting on a pin of an unlocked view shows
// a bubble with the pin's assistance text after the delay, leaving hides it,
// and a locked view shows none.
#include <string>
#include <vector>

#include "graphics/themes.h"
#include "graphics/uitime.h"
#include "app/preferences.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "shell/cluewindow.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "objects/control.h"
#include "shell/bubbles.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::AssistancePatcherComponentListener;
using kiv::views::PatcherComponent;

class AssistanceTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        print_initclass();
        // The bubble's colours are theme colours of the shipped interface.
        load_shipped_interface();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        ViewTest::TearDown();
        kiv::ui::test_clock(false);
    }
    // A shown view of a patcher with one `print` box, locked or not.
    // With a source: a box with outlets at that canvas point as well.
    PatcherComponent *shown(bool locked, const juce::Point<double> *source = nullptr) {
        std::vector<std::string> boxes{
            R"({"box":{"kivclass":"newobj","text":"print","id":"print","patching_rect":[60,60,60,22]}})"};
        if (source) boxes.push_back(vbox_json("src", source->x, source->y, 50, 20));
        jpatcher *p = load(patcher_text("", boxes));
        patcher = p;
        printBox = box(p, "print");
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), locked ? 1 : 0);
        return canvas(v);
    }
    static AssistancePatcherComponentListener *assistance(PatcherComponent *c) {
        for (auto &l : c->getListeners())
            if (auto *a = dynamic_cast<AssistancePatcherComponentListener *>(l.get())) return a;
        return nullptr;
    }
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    // The centre of inlet 0 of the print box, in content coordinates.
    juce::Point<int> inlet(PatcherComponent *c) {
        rect z{};
        jbox_get_ioletrect(printBox, 0, &z, 0);
        const rect r = printBox->patching_rect;
        return at(c, r.x + z.x + z.width / 2, r.y + z.y + z.height / 2);
    }
    // Presses on outlet 0 of the source box and drags to the print box's
    // inlet, the button held.
    void drawCordToInlet(Input &in, PatcherComponent *c) {
        jbox *src = box(patcher, "src");
        rect z{};
        jbox_get_ioletrect(src, 0, &z, 1);
        const rect r = src->patching_rect;
        const auto from = at(c, r.x + z.x + z.width / 2, r.y + z.y + z.height / 2);
        const auto to = inlet(c);
        const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
        in.press(*c->getContent(), from, down);
        for (int i = 1; i <= 4; i++) in.move(*c->getContent(), from + (to - from) * i / 4, down);
    }
    jbox *printBox = nullptr;
    jpatcher *patcher = nullptr;
};

TEST_F(AssistanceTest, RestingOnAnInletShowsItsTextAfterTheDelayAndLeavingHidesIt) {
    PatcherComponent *c = shown(false);
    auto *a = assistance(c);
    ASSERT_NE(a, nullptr);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), at(c, 300, 200));
    in.move(*c->getContent(), inlet(c));
    ASSERT_EQ(c->getHoverKind(), 2);
    EXPECT_TRUE(a->armed());
    EXPECT_EQ(a->delay(), 750);
    kiv::ui::advance(749);
    EXPECT_EQ(a->bubble(), nullptr);
    kiv::ui::advance(1);
    auto *b = dynamic_cast<kiv::shell::MyBubbleMessageComponent *>(a->bubble());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isOnDesktop());
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(b->getScreenBounds().expanded(40).contains(c->getContent()->localPointToGlobal(inlet(c))))
        << "the bubble sits by the pin";
    EXPECT_TRUE(b->text().contains("Anything to be Printed")) << b->text();
    const std::string read = ocr(*b);
    EXPECT_TRUE(ocr_contains(read, "Anything to be Printed")) << read;
    // The body is filled with the theme's assistance background.
    const juce::Image shot = snapshot(*b);
    const auto body = b->bodyBounds().getCentre();
    EXPECT_EQ(shot.getPixelAt(body.x, body.y - 8).getARGB(), kiv::themes::argb("assistance_background"));

    juce::Component::SafePointer<juce::Component> gone(b);
    in.move(*c->getContent(), at(c, 300, 200));
    kiv::ui::finish_animations();
    EXPECT_EQ(a->bubble(), nullptr);
    EXPECT_EQ(gone.getComponent(), nullptr) << "the bubble window is deleted";
    kiv::ui::advance(2000);
    EXPECT_EQ(a->bubble(), nullptr) << "no bubble comes back after leaving";
}

// Locking the view while the mouse rests on an inlet (Ctrl+E just after a cord
// is drawn) takes the bubble away: a locked view has no pins.
TEST_F(AssistanceTest, LockingTheViewOverAnInletTakesTheBubbleAway) {
    PatcherComponent *c = shown(false);
    auto *a = assistance(c);
    ASSERT_NE(a, nullptr);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), at(c, 300, 200));
    in.move(*c->getContent(), inlet(c));
    ASSERT_EQ(c->getHoverKind(), 2);
    kiv::ui::advance(750);
    ASSERT_NE(a->bubble(), nullptr);
    object_attr_setlong(c->getView(), gensym("locked"), 1);
    kiv::ui::finish_animations();
    EXPECT_EQ(a->bubble(), nullptr);
    EXPECT_NE(c->getHoverKind(), 2);
    kiv::ui::advance(2000);
    EXPECT_EQ(a->bubble(), nullptr) << "no bubble comes back in the locked view";
    in.move(*c->getContent(), at(c, 300, 200));  // the pointer off the pin for the next test
}

TEST_F(AssistanceTest, ReturningToTheSameBoxSoonShortensTheDelay) {
    PatcherComponent *c = shown(false);
    auto *a = assistance(c);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), inlet(c));
    kiv::ui::advance(800);
    in.move(*c->getContent(), at(c, 300, 200));
    kiv::ui::advance(500);
    in.move(*c->getContent(), inlet(c));
    EXPECT_EQ(a->delay(), 200);
    kiv::ui::advance(200);
    EXPECT_NE(a->bubble(), nullptr);
    // Past the window the full delay applies again.
    in.move(*c->getContent(), at(c, 300, 200));
    kiv::ui::advance(2500);
    in.move(*c->getContent(), inlet(c));
    EXPECT_EQ(a->delay(), 750);
}

TEST_F(AssistanceTest, WhileACordIsDrawnTheBubbleKeepsToTheSideAwayFromIt) {
    struct Case {
        const char *name;
        juce::Point<double> source;
        bool right;
    } cases[] = {{"cord from well left of the box", {0, 160}, true}, {"cord from the right", {220, 160}, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PatcherComponent *c = shown(false, &k.source);
        auto *a = assistance(c);
        Input in(*c->getTopLevelComponent());
        drawCordToInlet(in, c);
        ASSERT_EQ(c->newPatchlines.size(), 1u);
        ASSERT_EQ(c->getHoverKind(), 2);
        kiv::ui::advance(750);
        auto *b = a->bubble();
        ASSERT_NE(b, nullptr);
        const int pinX = c->getContent()->localPointToGlobal(inlet(c)).x;
        if (k.right) EXPECT_GT(b->getScreenBounds().getCentreX(), pinX);
        else EXPECT_LT(b->getScreenBounds().getCentreX(), pinX);
        in.release(*c->getContent(), inlet(c));
        EXPECT_EQ(a->bubble(), nullptr) << "ending the connection removes the bubble";
    }
}

TEST_F(AssistanceTest, NothingInALockedViewOrWithCtrlHeld) {
    struct Case {
        const char *name;
        bool locked;
        int keys;
    } cases[] = {{"locked", true, 0}, {"ctrl held", false, juce::ModifierKeys::ctrlModifier}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PatcherComponent *c = shown(k.locked);
        auto *a = assistance(c);
        Input in(*c->getTopLevelComponent());
        in.move(*c->getContent(), at(c, 300, 200));
        in.move(*c->getContent(), inlet(c), juce::ModifierKeys(k.keys));
        kiv::ui::advance(2000);
        EXPECT_FALSE(a->armed());
        EXPECT_EQ(a->bubble(), nullptr);
        in.move(*c->getContent(), at(c, 300, 200));
    }
}

// The hint and, with bubbles off, the assistance text read from the rendered
// Clue window. The window is opened after the texts are given: it shows the
// texts stored when it opens.
class AssistanceClueTest : public AssistanceTest {
protected:
    void SetUp() override {
        AssistanceTest::SetUp();
        if (IsSkipped()) return;
        jwind_classinit();
        savedKiv = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        kiv::cluewindow_install();
        jclue_initclass();
        kiv::cluewindow_reset();
    }
    void TearDown() override {
        kiv::app_options().assistance = 1;
        kiv::cluewindow_reset();
        gensym("kiv")->thing = savedKiv;  // none before: none after
        AssistanceTest::TearDown();
    }
    // Opens the Clue window and reads it.
    static std::string clue() {
        jclue_show();
        void *view = kiv::cluewindow_view();
        void *wind = nullptr;
        void *r = view ? object_method(view, gensym("getwind"), &wind) : nullptr;
        if (!wind) wind = r;
        juce::Component *c = nullptr;
        if (wind && zgetfn(wind, gensym("getcomponent"))) object_method(wind, gensym("getcomponent"), &c);
        return c ? ocr(*c) : std::string();
    }
    void *savedKiv = nullptr;
};

TEST_F(AssistanceClueTest, EnteringAnInletPutsTheHintInTheClueWindowAtOnce) {
    PatcherComponent *c = shown(false);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), at(c, 300, 200));
    in.move(*c->getContent(), inlet(c));
    const std::string read = clue();
    EXPECT_TRUE(ocr_contains(read, "connect")) << read;
    EXPECT_TRUE(ocr_contains(read, "Drag to connect from this inlet")) << read;
}

TEST_F(AssistanceClueTest, DrawingACordOntoAnInletWithTheButtonDownAsksToRelease) {
    const juce::Point<double> source{200, 160};
    PatcherComponent *c = shown(false, &source);
    Input in(*c->getTopLevelComponent());
    drawCordToInlet(in, c);
    const std::string read = clue();
    EXPECT_TRUE(ocr_contains(read, "Release mouse button to connect to highlighted inlet")) << read;
}

TEST_F(AssistanceClueTest, WithBubblesOffTheTextGoesToTheClueWindowUnderTheClassName) {
    kiv::app_options().assistance = 0;
    PatcherComponent *c = shown(false);
    auto *a = assistance(c);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), at(c, 300, 200));
    in.move(*c->getContent(), inlet(c));
    kiv::ui::advance(750);
    auto *b = dynamic_cast<kiv::shell::MyBubbleMessageComponent *>(a->bubble());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ink(snapshot(*b), b->getLocalBounds(), juce::Colours::transparentBlack, 10), 0)
        << "with bubbles off the bubble paints nothing";
    const std::string read = clue();
    EXPECT_TRUE(ocr_contains(read, "print")) << read;
    EXPECT_TRUE(ocr_contains(read, "Anything to be Printed")) << read;
}

}  // namespace
}  // namespace kiv::test
