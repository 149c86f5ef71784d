// The view of an off-screen page on the desktop (a real window under Xvfb):
// it shows the page (sampled pixels), repaints what changed in its own
// units, and a click, a wheel notch and a typed key reach the page.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <algorithm>

#include "dataview/realinput.h"
#include "os/webengine/oswindow.h"
#include "webengine/webtest.h"
#include "webview/offscreenview.h"

namespace kiv {
namespace {

class WebOffscreenView : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        renderer = new CefJuceImageRenderer;
        client = new KivCefClient(renderer, nullptr);
        view = std::make_unique<CefComponentOffscreen>(client, renderer);
    }
    void TearDown() override {
        desktop.reset();
        view.reset();
        client->close();
        cef_set_display_scale(0);
    }
    // The page, loaded into the view on the desktop; true once it shows its first colour.
    bool show(const std::string &html, juce::Colour first) {
        desktop = std::make_unique<test::OnDesktop>(*view, juce::Rectangle<int>(100, 100, 240, 160));
        client->loadURL(test::file_page(html));
        return test::run_until([&] { return client->getBrowser() && centre() == first; });
    }
    juce::Colour centre() {
        const juce::Image &image = renderer->image();
        return image.isValid() ? image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2) : juce::Colour();
    }
    bool becomes(juce::Colour c) { return test::run_until([&] { return centre() == c; }); }
    CefRefPtr<CefJuceImageRenderer> renderer;
    CefRefPtr<KivCefClient> client;
    std::unique_ptr<CefComponentOffscreen> view;
    std::unique_ptr<test::OnDesktop> desktop;
};

const char *kPage =
    "<body style='margin:0;background:rgb(255,0,0)'><input id='i' style='position:absolute;left:0;top:0;"
    "width:100%;height:100%;border:0;background:transparent'><script>"
    "function paint(c) { document.body.style.background = c; }"
    "addEventListener('mousedown', e => { if (e.button == 0) paint('rgb(0,0,255)'); });"
    "addEventListener('wheel', e => { if (e.deltaY > 0) paint('rgb(255,255,0)'); });"
    "addEventListener('keydown', e => { window.k = e.keyCode; });"
    "addEventListener('input', e => { if (window.k == 65 && document.getElementById('i').value == 'a') "
    "paint('rgb(0,255,0)'); });"
    "</script></body>";

TEST_F(WebOffscreenView, ShowsThePageAndDrawsItScaledToItsBounds) {
    ASSERT_TRUE(show(kPage, juce::Colour(255, 0, 0)));
    EXPECT_EQ(renderer->image().getWidth(), 240);
    juce::Image drawn = view->createComponentSnapshot(view->getLocalBounds());
    EXPECT_EQ(drawn.getPixelAt(120, 80), juce::Colour(255, 0, 0));
    // A new size: the next paint has it.
    view->setSize(200, 100);
    EXPECT_TRUE(test::run_until([&] { return renderer->image().getWidth() == 200; }));
    EXPECT_EQ(renderer->image().getHeight(), 100);
}

TEST_F(WebOffscreenView, RepaintsTheChangedAreaInItsOwnUnits) {
    cef_set_display_scale(2);
    ASSERT_TRUE(show(kPage, juce::Colour(255, 0, 0)));
    EXPECT_EQ(renderer->image().getWidth(), 480);  // twice the view
    std::vector<uint32_t> pixels(size_t(480 * 320), 0xff00ff00u);
    renderer->OnPaint(nullptr, PET_VIEW, {CefRect{10, 10, 4, 4}}, pixels.data(), 480, 320);
    EXPECT_EQ(view->lastRepaintAreas().getBounds(), juce::Rectangle<int>(5, 5, 2, 2));
}

TEST_F(WebOffscreenView, AClickAWheelNotchAndAKeyReachThePage) {
    ASSERT_TRUE(show(kPage, juce::Colour(255, 0, 0)));
    desktop->click({120, 80});
    EXPECT_TRUE(becomes(juce::Colour(0, 0, 255)));

    cef_input_record().events.clear();
    juce::MouseWheelDetails notch{0.0f, -50.0f / 256.0f, false, false, false};  // one notch towards the user
    desktop->peer().handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {120.0f, 80.0f},
                                     juce::Time::currentTimeMillis(), notch);
    ASSERT_FALSE(cef_input_record().events.empty());
    EXPECT_EQ(cef_input_record().events.back(), "wheel 0 -120");
    EXPECT_TRUE(becomes(juce::Colour(255, 255, 0)));

    view->grabKeyboardFocus();
    desktop->key(juce::KeyPress('a', {}, 'a'));
    EXPECT_TRUE(becomes(juce::Colour(0, 255, 0)));
}

TEST(WebOffscreenViewInput, ModifiersAndWheelAmounts) {
    using M = juce::ModifierKeys;
    EXPECT_EQ(CefComponentOffscreen::eventFlags(M(M::shiftModifier)), uint32_t(EVENTFLAG_SHIFT_DOWN));
    EXPECT_EQ(CefComponentOffscreen::eventFlags(M(M::ctrlModifier)),
              uint32_t(EVENTFLAG_CONTROL_DOWN | EVENTFLAG_COMMAND_DOWN));
    EXPECT_EQ(CefComponentOffscreen::eventFlags(M(M::altModifier)), uint32_t(EVENTFLAG_ALT_DOWN));
    EXPECT_EQ(CefComponentOffscreen::eventFlags(M(M::middleButtonModifier)), uint32_t(EVENTFLAG_MIDDLE_MOUSE_BUTTON));
    EXPECT_EQ(CefComponentOffscreen::eventFlags(M(M::rightButtonModifier)), uint32_t(EVENTFLAG_RIGHT_MOUSE_BUTTON));
    EXPECT_EQ(CefComponentOffscreen::wheelAmount(-50.0f / 256.0f), -120);
    EXPECT_EQ(CefComponentOffscreen::wheelAmount(100.0f / 256.0f), 240);
}

// Key flags from the keyboard's state: the keys held (by the keysym of their
// first level), the lock keys, the numeric pad, and the side of the shift,
// control and alt keys themselves.
TEST(WebOffscreenViewInput, KeyFlagsComeFromTheKeyboardsState) {
    using K = juce::KeyPress;
    constexpr unsigned long ShiftL = 0xffe1, ShiftR = 0xffe2, ControlR = 0xffe4, AltL = 0xffe9, Return = 0xff0d,
                            KPEnter = 0xff8d, KPEnd = 0xff9c, End = 0xff57, KPAdd = 0xffab, NumLock = 0xff7f;
    const struct {
        std::vector<unsigned long> held;
        bool numlock, capslock;
        int code, vkey;
        uint32_t flags;
    } cases[] = {
        {{}, false, false, 'a', 0, 0},
        {{ShiftR}, false, false, 'A', 0, EVENTFLAG_SHIFT_DOWN},
        {{AltL}, false, false, 'x', 0, EVENTFLAG_ALT_DOWN},
        {{}, false, true, 'a', 0, EVENTFLAG_CAPS_LOCK_ON},
        {{KPEnter}, false, false, K::returnKey, 0, EVENTFLAG_IS_KEY_PAD},
        {{Return}, false, false, K::returnKey, 0, 0},
        {{KPEnd}, false, false, K::endKey, 0, EVENTFLAG_IS_KEY_PAD},  // the pad's arrow keys, Num Lock off
        {{End}, false, false, K::endKey, 0, 0},                      // the arrow block's
        {{KPEnd}, true, false, '1', 0, EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_IS_KEY_PAD},
        {{KPAdd, ShiftL}, false, false, '+', 0, EVENTFLAG_IS_KEY_PAD | EVENTFLAG_SHIFT_DOWN},
        {{KPEnd}, false, false, 'a', 0, 0},  // a pad key held does not make another key one
        {{NumLock}, true, false, 0, 0, EVENTFLAG_NUM_LOCK_ON},
        {{ShiftR}, false, false, 0, 0x10, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
        {{ShiftL, ShiftR}, false, false, 0, 0x10, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
        {{ControlR}, false, false, 0, 0x11, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT},
        {{AltL}, false, false, 0, 0x12, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT},
        {{}, false, false, 0, 0x10, 0},  // a shift key let go
    };
    for (const auto &c : cases) {
        os::KeyboardState state;
        state.held = c.held;
        state.numlock = c.numlock;
        state.capslock = c.capslock;
        EXPECT_EQ(CefComponentOffscreen::keyboardFlags(state, c.code, c.vkey), c.flags)
            << "key " << c.code << " vkey " << c.vkey << " held " << c.held.size();
    }
}

// XTest's key events on the X server the view is shown on.
struct ServerKeys {
    ServerKeys() {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        keycode = reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        sync = reinterpret_cast<int (*)(void *, int)>(dlsym(x11, "XSync"));
        fake = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        if (open && keycode && sync && fake) display = open(nullptr);
    }
    void key(unsigned long keysym, bool down) {
        fake(display, keycode(display, keysym), down ? 1 : 0, 0);
        sync(display, 0);
    }
    void *display = nullptr;
    unsigned char (*keycode)(void *, unsigned long) = nullptr;
    int (*sync)(void *, int) = nullptr;
    int (*fake)(void *, unsigned, int, unsigned long) = nullptr;
};

// A key of the numeric pad and the right shift key, held on the X server:
// the page's key events carry what the server's keyboard holds.
TEST_F(WebOffscreenView, KeysCarryTheServersKeyboardState) {
    ServerKeys server;
    if (!server.display) GTEST_SKIP() << "no XTest extension";
    ASSERT_TRUE(show(kPage, juce::Colour(255, 0, 0)));
    view->grabKeyboardFocus();
    ASSERT_TRUE(test::run_until([&] { return view->hasKeyboardFocus(true); }));
    constexpr unsigned long ShiftR = 0xffe2, KPEnter = 0xff8d;
    server.key(ShiftR, true);
    server.key(KPEnter, true);
    const bool pad_held = test::run_until([] {
        os::KeyboardState s = os::oswindow_keyboard_state();
        return std::find(s.held.begin(), s.held.end(), 0xff8dul) != s.held.end();
    });
    view->modifierKeysChanged(juce::ModifierKeys());  // whatever the server's events told the view so far
    cef_input_record().key_modifiers.clear();
    view->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    view->modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    const std::vector<uint32_t> told = cef_input_record().key_modifiers;
    server.key(KPEnter, false);
    server.key(ShiftR, false);
    ASSERT_TRUE(pad_held);
    auto has = [&](uint32_t flags) { return std::find(told.begin(), told.end(), flags) != told.end(); };
    EXPECT_TRUE(has(EVENTFLAG_IS_KEY_PAD | EVENTFLAG_SHIFT_DOWN)) << ::testing::PrintToString(told);
    EXPECT_TRUE(has(EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT)) << ::testing::PrintToString(told);
}

}  // namespace
}  // namespace kiv
