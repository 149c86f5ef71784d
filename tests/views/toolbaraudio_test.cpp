// The audio toolbar controls in a real window under Xvfb: the audio power
// picture in the colour of the engine's state and its click, the transport's
// ring of beats, and the output meter's levels and gain slider. The audio
// engine's mixer objects are the doubles of support/ui/mixerdouble.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/uitime.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/itm.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "files/search_internal.h"
#include "kiv/themes.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "support/ui/mixerdouble.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/toolbaraudio.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherToolbarItemComponent;

const char *k_interface = R"({
  "colors": [
    { "id": "toolbar_background_active", "oncolor": [ 0.875, 0.875, 0.875, 1.0 ] },
    { "id": "toolbar_background_inactive", "oncolor": [ 0.929, 0.929, 0.929, 1.0 ] },
    { "id": "toolbar_enabled_on", "oncolor": [ 0.259, 0.533, 0.878, 1.0 ] },
    { "id": "toolbar_enabled_off", "oncolor": [ 0.2, 0.2, 0.2, 1.0 ] },
    { "id": "toolbar_disabled_active", "oncolor": [ 0.604, 0.604, 0.604, 1.0 ] },
    { "id": "toolbar_disabled_inactive", "oncolor": [ 0.706, 0.706, 0.706, 1.0 ] },
    { "id": "audiocolor", "oncolor": [ 0.0, 0.8, 0.2, 1.0 ] },
    { "id": "local_audiocolor", "oncolor": [ 0.9, 0.5, 0.0, 1.0 ] }
  ],
  "controls": [
    { "id": "h83power", "classname": "toolbaraudiopower", "label": "Audio On/Off", "length": 32, "minlength": 32 },
    { "id": "h83transport", "classname": "toolbartransport", "label": "Transport", "length": 120, "minlength": 120 },
    { "id": "h83meter", "classname": "toolbarmeterslider", "label": "Output Level", "length": 100, "minlength": 60 }
  ],
  "toolbars": [
    { "id": "h83audio", "commands": [ "h83power", "h83transport", "h83meter" ] }
  ]
})";

symbol *S(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) {
    double on[4] = {0, 0, 0, 0}, off[4];
    jcolor_getcolor(S(name), on, off);
    return juce::Colour::fromFloatRGBA(float(on[0]), float(on[1]), float(on[2]), float(on[3]));
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 12) {
    return std::abs(int(a.getRed()) - b.getRed()) <= tolerance &&
           std::abs(int(a.getGreen()) - b.getGreen()) <= tolerance &&
           std::abs(int(a.getBlue()) - b.getBlue()) <= tolerance;
}

std::string hex(juce::Colour c) { return c.toDisplayString(false).toStdString(); }

class ToolbarAudioTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static bool defined = [] {
            dictionary *d = dictionary_fromjsonstring(k_interface);
            interface_fromdictionary(d);
            object_free(d);
            return true;
        }();
        (void)defined;
        kiv::views::toolbar_audio_init();
        itm_initclass();
        mixer_doubles_install();
        // The shipped interface folder on the search path, for the audio power picture.
        static bool searched = [] {
            atom where;
            atom_setsym(&where, S(KIV_SOURCE_DIR "/resources/interfaces"));
            path_message_setsearchpath(1, &where, true);
            return true;
        }();
        (void)searched;
        mixer_calls().clear();
        mixer_peaks().clear();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
        for (void *m : mixers) object_free(m);
    }
    // A shown window whose toolbar holds the three controls; with a mixer
    // owner when asked (made before the window, as the engine does).
    t_patcherview *shown(bool with_owner) {
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,300.0],"toolbarid":"h83audio")", {}));
        if (!p) return nullptr;
        if (with_owner) {
            owner = mixer_owner_for(p);
            mixers.push_back(owner);
        }
        t_patcherview *v = view(p);
        made.push_back(v);
        object_method(v, S("vis"));
        v->frame->getTopLevelComponent()->toFront(true);
        settle();
        return v;
    }
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }
    static PatcherToolbarItemComponent *item(t_patcherview *v, const char *name) {
        for (auto *i : v->frame->toolbars[0]->itemComponents())
            if (i->definitionName() == name) return i;
        return nullptr;
    }
    template <class C>
    static C *control(t_patcherview *v, const char *name) {
        PatcherToolbarItemComponent *i = item(v, name);
        return i ? dynamic_cast<C *>(i->controlComponent.get()) : nullptr;
    }
    static void click(Input &in, juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods = {}) {
        in.move(c, at, mods);
        in.press(c, at, mods.withFlags(juce::ModifierKeys::leftButtonModifier));
        in.release(c, at, mods);
    }
    MixerOwner *owner = nullptr;
    std::vector<void *> mixers;
};

TEST_F(ToolbarAudioTest, AudioPowerShowsTheEnginesStateAndSwitchesIt) {
    NEED_DISPLAY();
    t_patcherview *v = shown(true);
    ASSERT_NE(v, nullptr);
    auto *power = control<kiv::views::ToolbarAudioPowerComponent>(v, "h83power");
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->picture, nullptr) << "the audiopower picture is installed";
    mixer_calls().clear();  // the meter beside it made its mixer objects
    const juce::Point<int> centre = power->getLocalBounds().getCentre();
    auto sample = [&] {
        settle();
        juce::Image img = snapshot(*power);
        return img.getPixelAt(centre.x - 5, centre.y + 5);  // inside the disc, off the power sign
    };
    EXPECT_TRUE(near(sample(), theme("toolbar_enabled_off"))) << hex(sample());
    object_attr_setlong(owner, S("started"), 1);  // the engine notifies; the picture repaints
    EXPECT_TRUE(near(sample(), theme("audiocolor"))) << hex(sample());
    // Isolated audio in the top-level patcher: the local colour.
    atom one;
    atom_setlong(&one, 1);
    object_addattr(jpatcher_get_toppatcher(v->patcher), attribute_new_atoms("isolateaudio", S("long"), 0, 1, &one));
    power->repaint();
    EXPECT_TRUE(near(sample(), theme("local_audiocolor"))) << hex(sample());

    // A real click while running switches audio off; right and Alt clicks do nothing.
    Input in(*v->frame->getTopLevelComponent());
    click(in, *power, centre, juce::ModifierKeys::altModifier);
    EXPECT_TRUE(mixer_calls().empty());
    click(in, *power, centre);
    EXPECT_EQ(mixer_calls(), std::vector<std::string>{"audiopower 0"});
    object_attr_setlong(owner, S("started"), 0);
    click(in, *power, centre);
    EXPECT_EQ(mixer_calls().back(), "audiopower 1");

    // Resting on it shows its caption.
    in.move(*power, centre + juce::Point<int>(1, 0));
    kiv::ui::advance(500);
    PatcherToolbarItemComponent *host = item(v, "h83power");
    ASSERT_NE(host->getCaption(), nullptr);
    ASSERT_TRUE(host->getCaption()->isVisible());
    const std::string read = ocr(snapshot(*host->getCaption()), 4);
    EXPECT_TRUE(ocr_contains(read, "Audio On/Off")) << read;
}

TEST_F(ToolbarAudioTest, WithoutAnOwnerAClickChangesNothing) {
    NEED_DISPLAY();
    t_patcherview *v = shown(false);
    ASSERT_NE(v, nullptr);
    auto *power = control<kiv::views::ToolbarAudioPowerComponent>(v, "h83power");
    ASSERT_NE(power, nullptr);
    Input in(*v->frame->getTopLevelComponent());
    click(in, *power, power->getLocalBounds().getCentre());
    EXPECT_TRUE(mixer_calls().empty());
    juce::Image img = snapshot(*power);
    const juce::Point<int> c = power->getLocalBounds().getCentre();
    EXPECT_TRUE(near(img.getPixelAt(c.x - 5, c.y + 5), theme("toolbar_enabled_off")));
}

TEST_F(ToolbarAudioTest, TheTransportLightsTheCurrentBeat) {
    NEED_DISPLAY();
    EXPECT_EQ(kiv::views::toolbartransport_delay(100, 8, 120), 145);  // 6/8: 140 ticks to the next beat
    EXPECT_EQ(kiv::views::toolbartransport_delay(100, 8, 0), 145);    // tempo 0 counts as 120
    EXPECT_EQ(kiv::views::toolbartransport_delay(0, 4, 60), 1000);

    t_patcherview *v = shown(false);
    ASSERT_NE(v, nullptr);
    auto *transport = control<kiv::views::ToolbarTransportComponent>(v, "h83transport");
    ASSERT_NE(transport, nullptr);
    itm *t = itm_getfromarg(v->patcher, S(""));
    ASSERT_NE(t, nullptr);
    itm_settimesignature(t, 4, 4);
    itm_pause(t);
    itm_seek(t, itm_getticks(t), 480 * 2 + 100, 0);  // beat 3 of the first bar
    const float cx = transport->getWidth() * 0.5f, cy = transport->getHeight() * 0.5f;
    auto at = [&](const juce::Image &img, double degrees) {
        const double a = degrees * juce::MathConstants<double>::pi / 180;
        return img.getPixelAt(int(std::lround(cx + 9.5 * std::sin(a))), int(std::lround(cy - 9.5 * std::cos(a))));
    };
    juce::Image stopped = snapshot(*transport);
    for (double d : {45.0, 135.0, 225.0, 315.0})
        EXPECT_TRUE(near(at(stopped, d), theme("toolbar_disabled_active"))) << d << " " << hex(at(stopped, d));

    // A real click starts it: only the third quarter, bottom left, is lit.
    Input in(*v->frame->getTopLevelComponent());
    click(in, *transport, transport->getLocalBounds().getCentre());
    ASSERT_NE(itm_getstate(t), 0);
    long beat = 0;
    object_method(transport->owner, S("getbeat"), &beat);
    EXPECT_EQ(beat, 3);
    juce::Image running = snapshot(*transport);
    EXPECT_TRUE(near(at(running, 225), theme("toolbar_enabled_off"))) << hex(at(running, 225));
    for (double d : {45.0, 135.0, 315.0})
        EXPECT_TRUE(near(at(running, d), theme("toolbar_disabled_active"))) << d << " " << hex(at(running, d));
    // The pause bars are drawn where the triangle was.
    EXPECT_TRUE(near(running.getPixelAt(int(cx) - 3, int(cy)), theme("toolbar_enabled_off")));
    click(in, *transport, transport->getLocalBounds().getCentre());
    EXPECT_EQ(itm_getstate(t), 0);
}

TEST_F(ToolbarAudioTest, TheMeterShowsPeaksAndTheSliderSetsTheGain) {
    NEED_DISPLAY();
    struct Level {
        double db;
        int level;
    };
    for (Level l : {Level{-6, 86}, Level{0, 100}, Level{1, 106}, Level{10, 127}, Level{-200, 0}})
        EXPECT_EQ(kiv::views::meterslider_level(l.db), l.level) << l.db;
    EXPECT_NEAR(kiv::views::meterslider_gain(127), 3.1623, 1e-4);
    EXPECT_NEAR(kiv::views::meterslider_gain(50), 0.03548, 1e-5);
    EXPECT_EQ(kiv::views::meterslider_value(1.0), 100);

    t_patcherview *v = shown(true);
    ASSERT_NE(v, nullptr);
    auto *meter = control<kiv::views::ToolbarMeterSliderComponent>(v, "h83meter");
    ASSERT_NE(meter, nullptr);
    // The mixer objects, bound to the patcher's output by its unique name.
    EXPECT_EQ(mixer_calls(), (std::vector<std::string>{"gain new u123.OutputGain",
                                                       "global patcher u123 audiooutput Output gaincontrol u123.OutputGain",
                                                       "meter patcher u123 audiooutput Output"}));
    EXPECT_EQ(meter->getValue(), 100);  // unity gain

    struct Peaks {
        std::vector<double> db;
        int left, right;
    };
    for (const Peaks &p : {Peaks{{-6, 0}, 86, 100}, Peaks{{1, 10}, 106, 127}, Peaks{{}, 0, 0}}) {
        mixer_peaks() = p.db;
        kiv::ui::advance(33);
        EXPECT_EQ(meter->levels[0], p.left);
        EXPECT_EQ(meter->levels[1], p.right);
    }
    // A lit bar: the left bar at full scale shows the meter colour low down.
    mixer_peaks() = {0, -200};
    kiv::ui::advance(33);
    juce::Image img = snapshot(*meter);
    const int ax = int(meter->getWidth() * 0.5 - 9) + 3, bx = int(meter->getWidth() * 0.5 + 2) + 3;
    const int low = (meter->getHeight() / 4 * 4) - 3;
    EXPECT_TRUE(near(img.getPixelAt(ax, low), theme("audiocolor"))) << hex(img.getPixelAt(ax, low));
    EXPECT_TRUE(near(img.getPixelAt(bx, low), theme("toolbar_disabled_active"))) << hex(img.getPixelAt(bx, low));

    // A real click at y 20 of a 40-high meter sets 63 and the gain with it.
    meter->setBounds(meter->getX(), meter->getY(), meter->getWidth(), 40);
    Input in(*v->frame->getTopLevelComponent());
    click(in, *meter, {meter->getWidth() / 2, 20});
    EXPECT_EQ(meter->getValue(), 63);
    EXPECT_NEAR(object_attr_getfloat(mixer_last_gain(), S("gain")), kiv::views::meterslider_gain(63), 1e-9);
    click(in, *meter, {meter->getWidth() / 2, 32});
    EXPECT_EQ(meter->getValue(), 0);
    click(in, *meter, {meter->getWidth() / 2, 20}, juce::ModifierKeys::altModifier);
    EXPECT_EQ(meter->getValue(), 100);
    // A gain set elsewhere moves the slider.
    object_attr_setfloat(mixer_last_gain(), S("gain"), kiv::views::meterslider_gain(127));
    EXPECT_EQ(meter->getValue(), 127);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// The shipped interface: a patcher window's bottom toolbar holds the audio
// power button, the transport and the output meter, and a real click on the
// transport starts and stops the global transport.
class ShippedAudioToolbarTest : public ToolbarAudioTest {
protected:
    void SetUp() override {
        ToolbarAudioTest::SetUp();
        ASSERT_EQ(load_shipped_interface(true), 0);
    }
};

TEST_F(ShippedAudioToolbarTest, APatcherWindowsBottomToolbarStartsAndStopsTheGlobalTransport) {
    NEED_DISPLAY();
    // As the program saves a patcher: with the editor's toolbars.
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,300.0],"toolbarid":"patchereditor")", {}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, S("vis"));
    v->frame->getTopLevelComponent()->toFront(true);
    settle();
    for (const char *name : {"audiopower", "transport", "meterslider"}) {
        PatcherToolbarItemComponent *i = item(v, name);
        ASSERT_NE(i, nullptr) << name;
        EXPECT_TRUE(i->isShowing()) << name;
    }
    auto *transport = control<kiv::views::ToolbarTransportComponent>(v, "transport");
    ASSERT_NE(transport, nullptr);
    itm *global = itm_getglobal();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(itm_getfromarg(v->patcher, S("")), global);
    itm_pause(global);
    Input in(*v->frame->getTopLevelComponent());
    click(in, *transport, transport->getLocalBounds().getCentre());
    EXPECT_NE(itm_getstate(global), 0) << "the click starts the global transport";
    click(in, *transport, transport->getLocalBounds().getCentre());
    EXPECT_EQ(itm_getstate(global), 0);
}

}  // namespace
}  // namespace kiv::test
