// Signal and event probes on a real hover over a cord: a 40-channel signal
// cord's bubble pages 16 channels at a time, nothing shows with probing off,
// the bubble goes with the cord; the event probe shows "no data" or the last
// message after its delay.
#include <string>
#include <vector>

#include "app/preferences.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/outlet.h"
#include "shell/bubbles.h"
#include "support/ui/drawntext.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/canvas/probes.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

// Moves a pointer on and off the cord between two test boxes and checks the probe bubble that
// appears. Both box classes share this struct and its methods; only the kind of outlet differs,
// which decides whether the signal or the event probe applies. The source box logs the start and
// end of a probe in g_calls and answers with g_channels, and a replaced service hook logs the
// paging in g_activated. The fixture puts the hook and the options back after each test.
struct sigsrc {
    object_header header;
    void *out;
};
std::vector<std::string> g_calls;
// A test that changes this has to set it back to 40, since SetUp does not.
long g_channels = 40;
std::vector<long> g_activated;  // first channel of each activation

// One constructor serves two class names, so the class is looked up by the name the box was
// created with. Only "probesig" gets a signal outlet; "probemsg" gets an untyped one for messages.
void *sigsrc_new(symbol *s, long, atom *) {
    auto *x = static_cast<sigsrc *>(object_alloc(class_findbyname(gensym("box"), s)));
    if (!x) return nullptr;
    x->out = outlet_new(x, s == gensym("probesig") ? "signal" : nullptr);
    return x;
}
// The channel count travels in the returned pointer itself, so it is a number and must not be
// followed.
void *sig_startprobe(sigsrc *, long) {
    g_calls.push_back("startprobe");
    return reinterpret_cast<void *>(g_channels);
}
void sig_endprobe(sigsrc *, long) { g_calls.push_back("endprobe"); }
void sig_signal(sigsrc *) {}
// Passes the number on to the outlet, which is how the event test gets a message onto the cord.
void msg_int(sigsrc *x, int64_t n) { outlet_int(x->out, n); }

void start_classes() {
    // A static initialised by a lambda runs its body once per process, so each later test finds
    // the two classes already registered.
    static const bool once = [] {
        for (const char *name : {"probesig", "probemsg"}) {
            class_record *c = class_new(name, as_method(&sigsrc_new), nullptr, long(sizeof(sigsrc)), nullptr,
                                        atomtype_gimme, 0);
            class_addmethod(c, as_method(&sig_signal), "signal", atomtype_cant, 0);
            class_addmethod(c, as_method(&msg_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&sig_startprobe), "signal_startprobe", atomtype_cant, 0);
            class_addmethod(c, as_method(&sig_endprobe), "signal_endprobe", atomtype_cant, 0);
            class_register(gensym("box"), c);
        }
        return true;
    }();
    (void)once;
}

class ProbesTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        start_classes();
        load_shipped_interface();  // the bubble's theme colours
        g_calls.clear();
        g_activated.clear();
        // The hooks are copied before one is replaced, so that TearDown can put the whole set
        // back.
        saved = services().outside;
        services().outside.visualizers_activate = [](void *, long, long first, long) {
            g_activated.push_back(first);
        };
        // With the test clock on, time moves when a test calls advance or finish_animations, so
        // delays and fades do not depend on the machine's speed.
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        services().outside = saved;
        // Options are global. The test for probing switched off relies on finding them at 0.
        app_options().probeenable = 0;
        app_options().eventprobing = 0;
        ViewTest::TearDown();
        kiv::ui::test_clock(false);
    }
    // A shown, unlocked view: a source box at (40, 40) feeding a box at (40, 160).
    PatcherComponent *shown(const char *cls) {
        const std::string a = std::string(R"({"box":{"kivclass":"newobj","text":")") + cls +
                              R"(","id":"a","numoutlets":1,"patching_rect":[40,40,60,22]}})";
        const std::string b = std::string(R"({"box":{"kivclass":"newobj","text":")") + cls +
                              R"(","id":"b","numinlets":1,"patching_rect":[40,160,60,22]}})";
        jpatcher *p = load(patcher_text("", {a, b}, {cord_entry("a", 0, "b", 0)}));
        // Kept so that a test can later reach the source box and the cord.
        patcher = p;
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return canvas(v);
    }
    // Finds the canvas listener of the wanted type by dynamic cast, giving null if none is
    // attached.
    template <class L>
    static L *listener(PatcherComponent *c) {
        for (auto &l : c->getListeners())
            if (auto *x = dynamic_cast<L *>(l.get())) return x;
        return nullptr;
    }
    // The middle of the cord, in content coordinates.
    static juce::Point<int> onCord(PatcherComponent *c) {
        for (auto *child : c->getCanvasComponent()->getChildren())
            for (auto *grand : child->getChildren())
                if (auto *pc = dynamic_cast<kiv::views::PatchlineComponent *>(grand)) {
                    jpatchline *l = pc->getPatchline();
                    double sx = 0, sy = 0, ex = 0, ey = 0;
                    jpatchline_get_startpoint(l, &sx, &sy);
                    jpatchline_get_endpoint(l, &ex, &ey);
                    return c->getContent()->getLocalPoint(
                        c->getCanvasComponent(),
                        c->getTransform()->canvasToCanvasComponent((sx + ex) / 2, (sy + ey) / 2));
                }
        return {};
    }
    // The point (300, 100) is clear of both boxes, which span x 40 to 100, and of the cord.
    // Starting here makes the next move a real entry onto the cord.
    static juce::Point<int> away(PatcherComponent *c) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(),
                                              c->getTransform()->canvasToCanvasComponent(300, 100));
    }
    Services::Outside saved{};
    jpatcher *patcher = nullptr;
};

TEST_F(ProbesTest, AFortyChannelSignalCordPagesSixteenChannelsAtATime) {
    app_options().probeenable = 1;
    PatcherComponent *c = shown("probesig");
    auto *probe = listener<kiv::views::SignalProbePatcherComponentListener>(c);
    ASSERT_NE(probe, nullptr);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), away(c));
    in.move(*c->getContent(), onCord(c));
    ASSERT_EQ(c->getHoverKind(), 5);
    kiv::views::SignalBubbleComponent *b = probe->bubble();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g_calls, std::vector<std::string>{"startprobe"});
    EXPECT_EQ(b->perPage, 16);
    EXPECT_EQ(b->pageLine(), "1 - 16 of 40");
    // The bubble must have finished appearing, or the text would be read from a half-drawn
    // picture.
    kiv::ui::finish_animations();
    const std::string read = ocr(*b);
    // The page line as drawn (OCR reads the small dash and "of" loosely).
    EXPECT_TRUE(ocr_contains(read, "16") && ocr_contains(read, "40")) << read;
    EXPECT_TRUE(ocr_contains(read, "Press Space for More")) << read;

    struct Step {
        int key;
        const char *page;
    };
    // Pages step by 16 and wrap at both ends. From 33 a step forward returns to 1, and from 1 a
    // step back shows the last full sixteen, 25 to 40, and not the short page that begins at 33.
    for (const Step &s : std::vector<Step>{{juce::KeyPress::spaceKey, "17 - 32 of 40"},
                                           {juce::KeyPress::rightKey, "33 - 40 of 40"},
                                           {juce::KeyPress::spaceKey, "1 - 16 of 40"},
                                           {juce::KeyPress::leftKey, "25 - 40 of 40"}}) {
        EXPECT_TRUE(b->keyPressed(juce::KeyPress(s.key), nullptr));
        EXPECT_EQ(b->pageLine(), s.page);
        EXPECT_EQ(g_activated.back(), b->first) << "the engine is told the page shown";
    }
    // A key the bubble has no use for is reported as not handled.
    EXPECT_FALSE(b->keyPressed(juce::KeyPress('a'), nullptr));

    // Leaving the cord ends the probe and takes the bubble away.
    juce::Component::SafePointer<juce::Component> gone(b);
    in.move(*c->getContent(), away(c));
    kiv::ui::finish_animations();
    EXPECT_EQ(probe->bubble(), nullptr);
    EXPECT_EQ(gone.getComponent(), nullptr);
    EXPECT_EQ(g_calls.back(), "endprobe");
}

TEST_F(ProbesTest, WithProbingOffNothingShowsAndFewChannelsNeedNoPaging) {
    PatcherComponent *c = shown("probesig");
    auto *probe = listener<kiv::views::SignalProbePatcherComponentListener>(c);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), away(c));
    in.move(*c->getContent(), onCord(c));
    EXPECT_EQ(probe->bubble(), nullptr);
    EXPECT_TRUE(g_calls.empty());
    // Leaving the cord first makes the next move a new hover, which sees the option just switched
    // on.
    in.move(*c->getContent(), away(c));

    app_options().probeenable = 1;
    g_channels = 3;
    in.move(*c->getContent(), onCord(c));
    // Restored before the first assertion that can end the test, so a failure here cannot leave 3
    // channels for later tests.
    g_channels = 40;
    kiv::views::SignalBubbleComponent *b = probe->bubble();
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->paged());
    // The bubble may take the space key or refuse it; it fails only if taking it also moved the
    // page. Three channels fit on one page of 16.
    EXPECT_FALSE(b->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), nullptr) && b->first != 0);
    EXPECT_EQ(b->first, 0);
}

TEST_F(ProbesTest, TheBubbleGoesWithItsCord) {
    app_options().probeenable = 1;
    PatcherComponent *c = shown("probesig");
    auto *probe = listener<kiv::views::SignalProbePatcherComponentListener>(c);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), away(c));
    in.move(*c->getContent(), onCord(c));
    juce::Component::SafePointer<juce::Component> b(probe->bubble());
    ASSERT_NE(b.getComponent(), nullptr);
    jpatchline *l = static_cast<jpatchline *>(linklist_getindex(patcher->lines, 0));
    // The cord is freed while the pointer still rests on it, so the bubble has to go because of
    // the deletion and not because of a mouse move.
    object_free(l);
    kiv::ui::finish_animations();
    EXPECT_EQ(b.getComponent(), nullptr);
    // The probe has also dropped its pointer to the freed cord.
    EXPECT_EQ(probe->probedCord(), nullptr);
}

TEST_F(ProbesTest, TheEventProbeShowsTheLastMessageAfterItsDelay) {
    app_options().eventprobing = 1;
    PatcherComponent *c = shown("probemsg");
    auto *probe = listener<kiv::views::EventProbePatcherComponentListener>(c);
    ASSERT_NE(probe, nullptr);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), away(c));
    in.move(*c->getContent(), onCord(c));
    // Nothing shows at once; the bubble comes after the clock is advanced by 100.
    EXPECT_EQ(probe->bubble(), nullptr);
    kiv::ui::advance(100);
    auto *b = dynamic_cast<kiv::shell::MyBubbleMessageComponent *>(probe->bubble());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), "no data");
    // The probe now keeps the outlet's messages.
    jbox *src = box(patcher, "a");
    // The number is passed in a pointer-sized argument, which msg_int receives as its integer and
    // sends out of the probed outlet.
    object_method(jbox_get_object(src), gensym("int"), reinterpret_cast<void *>(7));
    jpatchline *l = static_cast<jpatchline *>(linklist_getindex(patcher->lines, 0));
    // Read by way of the cord and not from the bubble, so this checks the message kept for the
    // outlet.
    EXPECT_EQ(kiv::views::EventProbePatcherComponentListener::probeText(l), "7");
    in.move(*c->getContent(), away(c));
    kiv::ui::finish_animations();
    EXPECT_EQ(probe->bubble(), nullptr);
}

}  // namespace
}  // namespace kiv::test
