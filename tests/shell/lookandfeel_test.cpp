// The look-and-feels: the patcher canvases' scroll bars after the scroll-bar
// preference, theme colours in painted widgets, tab and menu metrics, and the
// key-code conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <memory>

#include "app/preferences.h"
#include "graphics/themes.h"
#include "graphics/uitime.h"
#include "kiv/dicthelpers.h"
#include "kiv/jpopupmenu.h"
#include "kiv/symbol.h"
#include "shell/lookandfeel.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace {

using namespace kiv;
using namespace kiv::shell;
using namespace kiv::test;
namespace fs = std::filesystem;

// The UI library started on this thread (as in the program, where the main
// thread runs the message loop), shut down when the tests end.
class GuiEnvironment : public ::testing::Environment {
public:
    // Shuts the library down before RUN_ALL_TESTS returns, rather than later when static objects
    // are being destroyed.
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

void start_gui() {
    // The static's initialiser runs once, so repeated calls from suite set-up neither start the
    // library again nor register a second environment. Google Test takes ownership of the
    // environment, which is why nothing here deletes it.
    static GuiEnvironment *env = [] {
        auto *e = new GuiEnvironment;
        e->gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        ::testing::AddGlobalTestEnvironment(e);
        return e;
    }();
    (void)env;
}

// Stops at the first pixel with any alpha. An image without pixels counts as transparent.
bool all_transparent(const juce::Image &img) {
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt(x, y).getAlpha() != 0) return false;
    return true;
}

// Adds one colour definition, given as JSON with an id and its oncolor. A failed ASSERT_NE returns
// from this helper only: the calling test is marked failed but keeps running.
void define(const char *json) {
    dictionary *d = dictionary_fromjsonstring(json);
    ASSERT_NE(d, nullptr);
    jcolor_fromdictionary(d);
    object_free(d);
}

class LookAndFeelTest : public ::testing::Test {
protected:
    // The global object (whose preferences hold "setscrollbarmode") in a
    // private home, so that no real preferences file is touched.
    static void SetUpTestSuite() {
        static std::string root;
        // Set-up runs once for each suite name, and ThemeStartupTest below is an alias of this
        // class, so a second call finds the folder already made and reuses it.
        if (root.empty()) {
            // mkdtemp writes the chosen name over the X characters, so the pattern must be a
            // writable array and not a pointer to a literal.
            char pattern[] = "/tmp/kivlaf-XXXXXX";
            const char *made = mkdtemp(pattern);
            ASSERT_NE(made, nullptr);
            root = made;
            // Exit handlers and static destructors run in reverse order of registration. Because
            // root was constructed before this call, the handler still finds the string alive. The
            // error_code overload keeps a failed removal from throwing during exit.
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(root, ec);
            });
            fs::create_directories(root + "/home");
        }
        // Both variables are replaced before kivobject_init, so that whatever it looks up through
        // them lands in the temporary folder.
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        kivobject_init();
        start_gui();
    }
    // Themes and posts are cleared both before and after each test, so a test sees neither colours
    // defined earlier nor leaves its own behind.
    void SetUp() override {
        jcolor_init();
        themes::reset_for_tests();
        clear_posts();
    }
    void TearDown() override {
        themes::reset_for_tests();
        // Several tests change setscrollbarmode or colortheme; without this reset their values
        // would carry over into the next test.
        preferences_reset_for_tests();
        clear_posts();
    }
};

TEST_F(LookAndFeelTest, PatcherScrollBarsFollowTheScrollBarMode) {
    PatcherLookAndFeel &laf = getPatcherLookAndFeel();
    EXPECT_EQ(&laf, &getPatcherLookAndFeel()) << "one shared instance";
    struct Case {
        long mode;
        int width, fade;
    } cases[] = {{0, 11, 700}, {1, 15, 0}, {2, 15, 0}, {0, 11, 700}};
    // The table ends on mode 0 again, to show that the shared instance also returns to the narrow,
    // fading bar after having been in the other modes.
    for (const Case &c : cases) {
        preferences_setlong(gensym("setscrollbarmode"), c.mode);
        EXPECT_EQ(laf.getDefaultScrollbarWidth(), c.width) << c.mode;
        EXPECT_EQ(laf.getScrollbarFadeTime(), c.fade) << c.mode;
    }
    // Mode 0 is still set from the last row, where the patcher's look gives 11 and 700. The plain
    // one keeps 15 and 0, so the preference does not reach it.
    KivLookAndFeel plain;
    EXPECT_EQ(plain.getDefaultScrollbarWidth(), 15);
    EXPECT_EQ(plain.getScrollbarFadeTime(), 0);
}

TEST_F(LookAndFeelTest, FadingScrollBarsFadeOverTheLookAndFeelsTime) {
    // With the test clock on, time moves through ui::advance, so the fade can be stopped at exact
    // points without waiting.
    ui::test_clock(true);
    preferences_setlong(gensym("setscrollbarmode"), 0);
    {
        juce::ScrollBar bar(true);
        bar.setLookAndFeel(&getPatcherLookAndFeel());
        // Declared after the bar it refers to, so it is destroyed first. Both are gone before the
        // test clock is switched off below.
        ScrollbarFader fader(bar);
        EXPECT_FLOAT_EQ(bar.getAlpha(), 1.0f);
        // Mode 0 fades over 700 ms, so 350 is halfway and alpha must lie strictly between 0 and 1.
        // The next 400 bring the total to 750, past the end of the fade.
        ui::advance(350);
        EXPECT_GT(bar.getAlpha(), 0.0f);
        EXPECT_LT(bar.getAlpha(), 1.0f);
        ui::advance(400);
        EXPECT_FLOAT_EQ(bar.getAlpha(), 0.0f);
        fader.touch();
        EXPECT_FLOAT_EQ(bar.getAlpha(), 1.0f);
        // The same fader has to notice the new mode at its next touch. The 1000 ms that follow
        // would have been more than enough for a complete fade in mode 0.
        preferences_setlong(gensym("setscrollbarmode"), 1);
        fader.touch();
        ui::advance(1000);
        EXPECT_FLOAT_EQ(bar.getAlpha(), 1.0f) << "no fade in mode 1";
        bar.setLookAndFeel(nullptr);
    }
    ui::test_clock(false);
}

TEST_F(LookAndFeelTest, ClassicThumbsShowOnlyWhenThereIsSomethingToScroll) {
    KivLookAndFeel classic;
    PatcherLookAndFeel &fading = getPatcherLookAndFeel();
    preferences_setlong(gensym("setscrollbarmode"), 0);
    // Gives the fading thumb an opaque colour for the state drawn below, where the mouse-over
    // argument is false, so that a drawn thumb must leave visible pixels.
    define(R"({"id":"scrollbar_fading_nonmouseover","oncolor":[0.0,0.0,0.0,1.0]})");
    for (bool is_fading : {false, true}) {
        juce::ScrollBar bar(true);
        bar.setLookAndFeel(is_fading ? static_cast<juce::LookAndFeel *>(&fading) : &classic);
        bar.setRangeLimits(0, 100);
        bar.setCurrentRange(0, 100);  // the whole range is visible
        juce::Image img(juce::Image::ARGB, 15, 100, true);
        {
            juce::Graphics g(img);
            KivLookAndFeel &laf = is_fading ? static_cast<KivLookAndFeel &>(fading) : classic;
            // Called directly with a thumb from 0 to 100, as long as the track, and with
            // mouse-over and mouse-down both false. The classic look must leave the image empty
            // here, while the fading one must still draw.
            laf.drawScrollbar(g, bar, 0, 0, 15, 100, true, 0, 100, false, false);
        }
        EXPECT_EQ(all_transparent(img), !is_fading) << is_fading;
        bar.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelTest, TabStripsWithoutThemeColoursStayTransparent) {
    juce::Image img(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(img);
        fillTabBarBackground(g, 40, 20);
    }
    EXPECT_TRUE(all_transparent(img)) << "not black";
    // The same image is painted again. It was fully transparent until now, so the blue found below
    // can only come from this definition.
    define(R"({"id":"patcher_inactive_tab","oncolor":[0.0,0.0,1.0,1.0]})");
    {
        juce::Graphics g(img);
        fillTabBarBackground(g, 40, 20);
    }
    EXPECT_EQ(img.getPixelAt(20, 10).getARGB(), 0xff0000ffu);
}

TEST_F(LookAndFeelTest, TabTitlesOfTwoCharactersAreAtLeastSixtyWide) {
    KivLookAndFeel laf;
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(&laf);
    // An index of -1 appends the tab, which makes "AB" button 0 and "W" button 1 in the checks
    // below.
    bar.addTab("AB", juce::Colours::white, -1);
    bar.addTab("W", juce::Colours::white, -1);
    EXPECT_GE(laf.getTabButtonBestWidth(*bar.getTabButton(0), 20), 60);
    // One character may be narrower (the text plus 30).
    EXPECT_LT(laf.getTabButtonBestWidth(*bar.getTabButton(1), 20), 60);
    bar.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, MenuItemSizesFollowFontAndFactor) {
    KivLookAndFeel laf;
    int w = 0, h = 0;
    // A separator is 50 wide. Its height is 10 when no standard item height is given (0), and
    // otherwise half of that height, so 30 gives 15.
    laf.getIdealPopupMenuItemSize("", true, 0, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 10);
    laf.getIdealPopupMenuItemSize("", true, 30, w, h);
    EXPECT_EQ(h, 15);
    laf.getIdealPopupMenuItemSize("text", false, 0, w, h);
    EXPECT_EQ(h, juce::roundToInt(laf.getPopupMenuFont().getHeight() * 1.5));
    const int with_column = w;
    // Text and font stay the same, so the change in width comes from the tick column alone. It was
    // as wide as the row is high and is now 4, counted twice: a row 24 high would become 2 * (24 -
    // 4) = 40 narrower.
    laf.menuTickColumnWidth = 4;
    laf.getIdealPopupMenuItemSize("text", false, 0, w, h);
    EXPECT_EQ(with_column - w, 2 * (h - 4)) << "the tick column counts twice";
    // A standard height other than 0 is taken as it is, in place of the font height times 1.5.
    laf.getIdealPopupMenuItemSize("text", false, 40, w, h);
    EXPECT_EQ(h, 40);
}

TEST_F(LookAndFeelTest, InstalledItIsTheDefaultAndItsDefaultFontDraws) {
    kiv_lookandfeel_install();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel *>(&kiv_lookandfeel()));
    // Widgets in the UI library's default font (menus, alerts, labels) draw.
    juce::Label label("l", "Kiv Runtime");
    label.setFont(juce::Font(18.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label.setSize(200, 32);
    // Reading the text back from the painted label proves that real glyphs were drawn; black on
    // white gives the recognition a clear contrast.
    const std::string read = ocr(label);
    EXPECT_TRUE(ocr_contains(read, "Kiv Runtime")) << read;
    // The interface fonts it hands out measure and draw too.
    for (const juce::Font &f : {kiv_lookandfeel().getPopupMenuFont(), kiv_lookandfeel().getTooltipFont()}) {
        juce::Image img(juce::Image::ARGB, 120, 30, true);
        juce::Graphics g(img);
        g.setColour(juce::Colours::black);
        g.setFont(f);
        g.drawSingleLineText("Kiv", 4, 22);
        EXPECT_GT(f.getStringWidthFloat("Kiv"), 0) << f.getTypefaceName();
        // Checked as well as the width, because a typeface can report an advance for its
        // characters and still put nothing on the image.
        EXPECT_GT(ink(img, img.getBounds(), juce::Colours::transparentBlack), 20) << f.getTypefaceName();
    }
    // Puts JUCE back on its own default look, so later tests do not inherit this one. The checks
    // above are EXPECTs, so a failed one does not skip this line.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, ProgramKeyNumbersBecomeLibraryKeyCodes) {
    // Positive numbers and -1 pass through unchanged. Ranges are tested at their ends: -17 to -32
    // covers F1 to F16, and -33 to -42 covers number pad 0 to 9. Two numbers, -50 and -6, share
    // the delete key.
    struct Case {
        long key, code;
    } cases[] = {{-50, juce::KeyPress::deleteKey}, {-6, juce::KeyPress::deleteKey},
                 {65, 65},                          {97, 97},
                 {48, 48},                          {-1, -1},
                 {-2, juce::KeyPress::spaceKey},    {-4, juce::KeyPress::returnKey},
                 {-17, juce::KeyPress::F1Key},      {-32, juce::KeyPress::F16Key},
                 {-33, juce::KeyPress::numberPad0}, {-42, juce::KeyPress::numberPad9},
                 {-49, juce::KeyPress::numberPadEquals}, {-54, juce::KeyPress::rewindKey}};
    for (const Case &c : cases) EXPECT_EQ(jkeyboard_jkey_to_keycode(c.key), c.code) << c.key;
}

TEST_F(LookAndFeelTest, TheCaretIsOnePixelWide) {
    KivCaretComponent caret(nullptr);
    caret.setCaretPosition({10, 5, 6, 14});
    // The requested caret was 6 wide; only the width is replaced, while position and height are
    // kept.
    EXPECT_EQ(caret.getBounds(), juce::Rectangle<int>(10, 5, 1, 14));
}

}  // namespace

namespace {

using ThemeStartupTest = LookAndFeelTest;

TEST_F(ThemeStartupTest, StartUpReadsTheDefaultThemeAndDefinesTheColourThemePreference) {
    kiv::test::TempFolder paths;
    short interfaces = paths.add_folder("interfaces");
    ASSERT_TRUE(fs::create_directory(paths.folder(interfaces) + "/themes"));
    short themes_folder = 0;
    ASSERT_EQ(path_getpath(interfaces, "themes", &themes_folder), 0);
    paths.write(themes_folder, "default.kivtheme",
                R"({"colors":[{"id":"menu_text","oncolor":[0.0,1.0,0.0,1.0]}],"styledefaults":{}})");
    paths.write(themes_folder, "dark.kivtheme", R"({"colors":[],"styledefaults":{}})");
    // The theme files must exist by now, since this call reads default.kivtheme and the list
    // checked below has to contain both names.
    themes_init(interfaces);
    EXPECT_EQ(themes::argb("menu_text"), 0xff00ff00u) << "default.kivtheme was read";
    std::vector<std::string> names;
    for (const themes::ThemeEntry &e : themes::theme_list()) names.push_back(e.name->name);
    // Names come without their extension and in alphabetical order, although default was written
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"dark", "default"}));
    EXPECT_EQ(preferences_getsym(gensym("colortheme")), gensym("default"));
    // Setting the preference names the theme without loading anything.
    preferences_setsym(gensym("colortheme"), gensym("dark"));
    EXPECT_EQ(themes_current(), gensym("dark"));
    EXPECT_EQ(themes::argb("menu_text"), 0xff00ff00u);
    // A themecolor box can be made now.
    void *box = object_new_typed(gensym("box"), gensym("themecolor"), 0, nullptr);
    EXPECT_NE(box, nullptr);
    // The EXPECT above does not end the test, so a null box can get this far and must not be
    // freed.
    if (box) object_free(box);
}

TEST_F(ThemeStartupTest, InterfaceFilesDefineColoursBeforeEverythingElse) {
    dictionary *d = dictionary_fromjsonstring(
        R"({"colors":[{"id":"iface_colour","oncolor":[255,0,0]},5,{"oncolor":[1,1,1]}],"styledefaults":{"a":1}})");
    ASSERT_NE(d, nullptr);
    // The bare 5 and the entry without an id must not make the call fail or keep the valid entry
    // from being defined. That entry has three components and no alpha, and comes out fully
    // opaque.
    EXPECT_EQ(interface_fromdictionary(d), 0);
    EXPECT_EQ(themes::argb("iface_colour"), 0xffff0000u);
    object_free(d);
}

// A section-header row background drawn into an image wider than the row:
// the line colour along the top (and along the last pixel row only when
// asked), the gradient over the whole clip while the lines stop at the width,
// and the selected variant darker at every pixel.
TEST(ListRowBackground, LinesGradientAndTheDarkerSelectedVariant) {
    // The image is 20 pixels wider than the row, so columns 60 to 79 show what is painted beyond
    // the row's width.
    const int w = 60, h = 20, clip = 80;
    auto draw = [&](int height, bool selected, bool bottom) {
        juce::Image img(juce::Image::ARGB, clip, height, true);
        juce::Graphics g(img);
        drawHierarchicalListRowBackground(g, w, height, selected, bottom);
        return img;
    };
    const juce::uint32 line = 0xff999999u, darkLine = 0xff6d6d6du;
    const juce::Image plain = draw(h, false, false), lined = draw(h, false, true), dark = draw(h, true, true);
    for (int x : {0, 30, w - 1}) {
        EXPECT_EQ(plain.getPixelAt(x, 0).getARGB(), line) << x;
        EXPECT_NE(plain.getPixelAt(x, h - 1).getARGB(), line) << x;
        EXPECT_EQ(lined.getPixelAt(x, h - 1).getARGB(), line) << x;
        EXPECT_EQ(dark.getPixelAt(x, 0).getARGB(), darkLine) << x;
    }
    // Past the width: gradient, no line; the top and bottom colours (the
    // gradient is sampled at pixel centres: within a few steps).
    auto near = [](juce::Colour c, juce::uint32 want) {
        // This w is the wanted colour and hides the row width of the same name. The channels are
        // promoted to int before subtracting, so a difference may be negative: red 0xe9 against
        // 0xec is -3 and passes, 0xe8 does not.
        const juce::Colour w(want);
        return std::abs(c.getRed() - w.getRed()) <= 3 && std::abs(c.getGreen() - w.getGreen()) <= 3 &&
               std::abs(c.getBlue() - w.getBlue()) <= 3;
    };
    EXPECT_TRUE(near(plain.getPixelAt(clip - 1, 0), 0xffecedfau));
    EXPECT_NE(lined.getPixelAt(clip - 1, h - 1).getARGB(), line);
    EXPECT_TRUE(near(plain.getPixelAt(clip - 1, h - 1), 0xffbdc0d4u));
    EXPECT_TRUE(near(dark.getPixelAt(clip - 1, h - 1), 0xff878997u));
    // The halves: just above the middle near stop A, just below near stop B.
    const juce::Colour upper = plain.getPixelAt(30, h / 2 - 1), lower = plain.getPixelAt(30, h / 2 + 1);
    EXPECT_GT(upper.getBrightness(), lower.getBrightness());
    // Both images were drawn with the bottom line, so at every position a line is compared with a
    // line and gradient with gradient.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < clip; x++)
            EXPECT_LT(dark.getPixelAt(x, y).getBrightness(), lined.getPixelAt(x, y).getBrightness()) << x << "," << y;
    // One pixel high: all line colour; two high with the bottom line: likewise.
    for (int height : {1, 2}) {
        // At height 1 the top and bottom lines fall on the same row; at height 2 they take one row
        // each. Either way no gradient shows at x = 10, which is inside the row's width.
        const juce::Image small = draw(height, false, true);
        for (int y = 0; y < height; y++) EXPECT_EQ(small.getPixelAt(10, y).getARGB(), line) << height;
    }
}

}  // namespace
