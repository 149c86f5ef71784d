// The view of an off-screen page on the desktop (a real window under Xvfb):
// it shows the page (sampled pixels), repaints what changed in its own
// units, and a click, a wheel notch and a typed key reach the page.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/realinput.h"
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

}  // namespace
}  // namespace kiv
