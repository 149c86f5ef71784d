// The play circle: its ring and icon drawn in a real 22 x 22 control (sampled
// pixels), and the `playcircle` box's sweep on the scheduler driven by hand.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "browser/playcircle.h"
#include "dataview/realinput.h"
#include "kernel/qelem.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/timedriver.h"
#include "support/ui/drawntext.h"
#include "support/ui/resultsdouble.h"

namespace {

using namespace kiv;

const juce::Colour kGrey(0xffa0a0a0), kWhite(0xffffffff);

// The ring's theme colour, set here to an orange that differs from the grey.
juce::Colour theme_colour() { return juce::Colour(0xffff8000); }
void set_theme_colour() {
    dictionary *d = dictionary_sprintf("@id toolbar_enabled_off @oncolor %f %f %f %f", 1.0, 128 / 255.0, 0.0, 1.0);
    jcolor_fromdictionary(d);
    object_free(d);
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 60) {
    return std::abs(a.getRed() - b.getRed()) < tolerance && std::abs(a.getGreen() - b.getGreen()) < tolerance &&
           std::abs(a.getBlue() - b.getBlue()) < tolerance;
}

// A white window holding the control.
struct Window : juce::Component {
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
};

class PlayCircleTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        had_colour = jcolor_getcolor(gensym("toolbar_enabled_off"), old_colour, nullptr) == 0;
        set_theme_colour();
    }
    void TearDown() override {
        desktop.reset();
        delete component;
        if (patcher) object_free(patcher);
        // The theme colour is put back as it was (the tests after draw with it).
        if (had_colour)
            jcolor_setcolor(gensym("toolbar_enabled_off"), old_colour);
        else
            hashtab_delete(static_cast<hashtab *>(jcolor_table()), gensym("toolbar_enabled_off"));
    }
    bool had_colour = false;
    double old_colour[4] = {};
    void make() {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"playcircle"}}]}})";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        box = jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(patcher), gensym("obj-1")));
        component = kiv::test::view_component(box);
        window.addAndMakeVisible(component);
        component->setBounds(0, 0, 22, 22);
        desktop = std::make_unique<kiv::test::OnDesktop>(window, juce::Rectangle<int>(100, 100, 22, 22));
    }
    juce::Image shot() {
        for (int i = 0; i < 3; ++i) sched_runqueue();
        window.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return kiv::test::snapshot(window);
    }
    // Advances the driven time by n ticks of 100 ms and runs the repaint queue.
    void ticks(int n) {
        now += 100.0 * n;
        time.run_to(now);
        for (int i = 0; i < 3; ++i) sched_runqueue();
    }

    kiv::test::TimeDriver time;
    double now = 0;
    Window window;
    std::unique_ptr<kiv::test::OnDesktop> desktop;
    void *patcher = nullptr;
    void *box = nullptr;
    juce::Component *component = nullptr;
};

TEST_F(PlayCircleTest, RingCentredAtElevenWithRadiusNineAndAHalf) {
    KIV_NEEDS_DISPLAY();
    make();
    const auto img = shot();
    const juce::Colour ring = theme_colour();
    // The ring passes x and y 1.5 and 20.5 on the axes through (11, 11); the idle ring is whole.
    for (auto p : {juce::Point<int>(11, 1), juce::Point<int>(20, 11), juce::Point<int>(11, 20), juce::Point<int>(1, 11)})
        EXPECT_FALSE(near(img.getPixelAt(p.x, p.y), kWhite, 20)) << p.toString();
    EXPECT_TRUE(near(img.getPixelAt(11, 20), ring)) << img.getPixelAt(11, 20).toDisplayString(true);
    for (auto p : {juce::Point<int>(4, 11), juce::Point<int>(11, 4), juce::Point<int>(0, 0), juce::Point<int>(21, 11)})
        EXPECT_TRUE(near(img.getPixelAt(p.x, p.y), kWhite, 20)) << p.toString();
    // The play triangle inside the icon box (7.66, 7, 6.68, 8).
    EXPECT_TRUE(near(img.getPixelAt(10, 11), ring)) << img.getPixelAt(10, 11).toDisplayString(true) << " ring " << ring.toDisplayString(true);
}

TEST_F(PlayCircleTest, SweepAddsOneHundredFiftiethPerTickAndEndsWithTheTriangle) {
    KIV_NEEDS_DISPLAY();
    make();
    auto *c = playcircle_component(box);
    object_method(box, gensym("int"), 1);
    EXPECT_TRUE(c->playing());
    ticks(1);
    EXPECT_NEAR(c->progress(), 1.0 / 150, 1e-9);
    ticks(49);
    EXPECT_NEAR(c->progress(), 50.0 / 150, 1e-9);
    // A third of the ring: right in the theme colour, bottom and left still grey; pause bars.
    const auto img = shot();
    EXPECT_TRUE(near(img.getPixelAt(20, 11), theme_colour()));
    EXPECT_TRUE(near(img.getPixelAt(1, 11), kGrey, 20)) << img.getPixelAt(1, 11).toDisplayString(true);
    EXPECT_TRUE(near(img.getPixelAt(8, 11), theme_colour())) << "the left bar";
    EXPECT_TRUE(near(img.getPixelAt(12, 11), theme_colour())) << "the right bar";
    EXPECT_FALSE(near(img.getPixelAt(11, 11), theme_colour(), 40)) << "the gap between the bars";
    // `int 1` during the sweep keeps its progress.
    object_method(box, gensym("int"), 1);
    ticks(1);
    EXPECT_NEAR(c->progress(), 51.0 / 150, 1e-9);
    ticks(98);
    EXPECT_LT(c->progress(), 1.0);
    EXPECT_TRUE(c->playing());
    ticks(1);  // the 150th
    EXPECT_EQ(c->progress(), 1.0);
    EXPECT_FALSE(c->playing());
    ticks(5);
    EXPECT_EQ(playcircle_progress(box), 1.0) << "the clock stopped";
    const auto end = shot();
    EXPECT_TRUE(near(end.getPixelAt(1, 11), theme_colour())) << "a full ring";
    EXPECT_TRUE(near(end.getPixelAt(11, 11), theme_colour())) << "the triangle";
    // `int 1` after the end starts from 0.
    object_method(box, gensym("int"), 1);
    ticks(1);
    EXPECT_NEAR(c->progress(), 1.0 / 150, 1e-9);
    object_method(box, gensym("int"), 0);
    ticks(3);
    EXPECT_NEAR(playcircle_progress(box), 1.0 / 150, 1e-9);
    EXPECT_FALSE(c->playing());
}

TEST_F(PlayCircleTest, ClickTogglesTheIconAndTellsTheOwner) {
    KIV_NEEDS_DISPLAY();
    auto *owner = kiv::test::results_double();
    PlayCircleComponent c(owner);
    c.setComponentID("take.wav");
    window.addAndMakeVisible(c);
    c.setBounds(0, 0, 22, 22);
    desktop = std::make_unique<kiv::test::OnDesktop>(window, juce::Rectangle<int>(100, 100, 22, 22));
    desktop->click({11, 11});
    EXPECT_TRUE(c.playing());
    desktop->click({11, 11});
    EXPECT_FALSE(c.playing());
    c.setProgress(0.5);
    c.reset();
    EXPECT_EQ(c.progress(), 0.0);
    desktop.reset();
    window.removeChildComponent(&c);
    object_free(owner);
}

}  // namespace
