// The colour selector and the Colors window: the selector's parts under real
// clicks (slider text modes, hue strip, colour square, store mode), its layout
// and what it draws; the swatches file and the quit step; the Colors window
// recolouring the active patcher's selection as one undo step, or feeding the
// client that holds the panel in gesture phases timed by the mouse-track
// timer; and the panel following a view's selection.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "boxes/undo.h"
#include "graphics/uitime.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/themes.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "objects/colorpanel.h"
#include "objects/colorwell.h"
#include "objects/colourselector.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "shell/jwind.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
// Drives the colour selector with made-up mouse input, then reads back pixels, attribute values,
// files and the phases told to a client. ColourTest gives its tests a private settings folder, an
// app object and the factory swatches. SelectorTest adds a bare selector on the desktop, while
// ColorsWindowTest looks for the selector inside the window the panel opens. Much of what a click
// causes arrives through the message queue, so a test acts, calls settle() and only then checks.
// The swatch table, the panel's client, the injected keys and the clocks outlive a single test,
// which is why the fixture resets them.
const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);

// Searches depth first and tests the component itself before its children, so the first match in
// child order wins. A null start gives null, which lets callers pass a window that may not exist
// and check only the result.
template <typename T>
T *find_child(juce::Component *c) {
    if (!c) return nullptr;
    if (auto *t = dynamic_cast<T *>(c)) return t;
    for (juce::Component *child : c->getChildren())
        if (T *t = find_child<T>(child)) return t;
    return nullptr;
}

// Runs the message loop for the given real milliseconds, so that queued broadcasts, button
// triggers and repaints are delivered before the next check.
void settle(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// What a client's proxy was told: the phase codes, and the red of each colour.
struct Heard {
    std::vector<long> phases;
    std::vector<double> reds;
};
// The callback handed to colorproxy_new, with a Heard as its owner. A phase may come without a
// colour, and then only the code is noted, so reds can be shorter than phases and the two must not
// be matched by index.
void record(void *owner, long phase, const jrgba *c) {
    auto *h = static_cast<Heard *>(owner);
    h->phases.push_back(phase);
    if (c) h->reds.push_back(c->red);
}

// A settings folder of the test's own (XDG_CONFIG_HOME), and a fresh swatch table.
class ColourTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        config = paths.folder(paths.add_folder("work")) + "/config";
        fs::create_directories(config);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Whether the variable existed is kept apart from its text: an unset variable must be
        // unset again in TearDown, not set to an empty string.
        had_config = old != nullptr;
        // The text is copied before setenv runs, because the pointer from getenv may no longer
        // hold once the variable is changed.
        saved_config = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The symbol's object is swapped for the test's app object, on which the window tests set
        // the active window. The old pointer comes back in TearDown.
        saved_kiv = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        // The table is shared by the whole process, so colours stored or loaded by an earlier test
        // would otherwise still be in it.
        swatches_reset_for_tests();
        colorpanel_install();
        // The ink the selector's buttons are drawn in.
        dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.1,0.1,0.1,1.0]})");
        jcolor_fromdictionary(d);
        object_free(d);
    }
    // The panel is reset first, while the settings folder and the app object of the test are still
    // in place. The base class is torn down before the symbol gets its old object back, so its
    // closing work still finds the test's own.
    void TearDown() override {
        colorpanel_reset_for_tests();
        os::key_inject_reset();
        ui::test_clock(false);
        os::testanswer_clear();
        ViewTest::TearDown();
        gensym("kiv")->thing = saved_kiv;
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // The preferences folder (made when missing).
    fs::path settings() {
        short id = 0;
        char path[PATH_SYSPATH_MAX] = "";
        // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(preferences_path(nullptr, 1, &id), 0);
        path_toabsolutesystempath(id, "", path);
        return fs::path(path);
    }
    // Replaces the file's whole text. The stream closes at the end of the function, so the text is
    // on disk when the caller goes on to read it. The folder must already exist.
    void write(const fs::path &file, const std::string &text) {
        std::ofstream out(file);
        out << text;
    }
    TempFolder paths;
    std::string config, saved_config;
    bool had_config = false;
    void *saved_kiv = nullptr;
};

// A swatches file with the given colour entries (each a JSON value).
std::string swatches_json(const std::vector<std::string> &items) {
    std::string s = R"({"swatches":[)";
    // The comma goes before each item but the first, so an empty list gives {"swatches":[]}, which
    // is valid JSON with no entries.
    for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]}";
}
std::string entry(double r, double g, double b, double a) {
    // std::to_string writes six decimals: 0.125 becomes 0.125000 and reads back exactly, while a
    // value with more digits would be rounded.
    return R"({"color":[)" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
           std::to_string(a) + "]}";
}

// ---- the selector on its own ----

class SelectorTest : public ColourTest {
protected:
    void SetUp() override {
        ColourTest::SetUp();
        // Without a display sel and input stay null, so each test of this fixture has
        // NEED_DISPLAY() before its first use of them.
        if (!views_gui_start()) return;
        sel = std::make_unique<ColourSelectorWithSwatches>();
        sel->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        sel->setTopLeftPosition(40, 40);
        sel->setVisible(true);
        input = std::make_unique<Input>(*sel);
    }
    void TearDown() override {
        // The input was made on the selector, so it goes first, and both go before the base
        // fixture takes down what they stand on.
        input.reset();
        sel.reset();
        ColourTest::TearDown();
    }
    // Press and release at one point, in the component's own coordinates. No move comes first; a
    // test that needs the pointer over the component calls move itself.
    void click(juce::Component &c, juce::Point<int> at) {
        input->press(c, at, left);
        input->release(c, at);
    }
    std::unique_ptr<ColourSelectorWithSwatches> sel;
    std::unique_ptr<Input> input;
};

TEST_F(SelectorTest, LaysItsPartsOutAndDrawsThem) {
    NEED_DISPLAY();
    EXPECT_EQ(sel->getWidth(), 300);
    EXPECT_EQ(sel->getHeight(), 420);
    // The parts fill a width of 300. The display leaves 8 on each side (300 - 16 = 284). The
    // square ends at 4 + 247 = 251, and after a gap of 4 the hue strip runs from 255 to 296,
    // leaving 4 again at the right.
    EXPECT_EQ(sel->display()->getBounds(), juce::Rectangle<int>(8, 8, 284, 22));
    EXPECT_EQ(sel->colourSpace()->getBounds(), juce::Rectangle<int>(4, 38, 247, 100));
    EXPECT_EQ(sel->hueStrip()->getBounds(), juce::Rectangle<int>(255, 38, 41, 100));
    // The sliders are 23 apart, at y 138, 161, 184 and 207. The last ends at 228, just above the
    // buttons at 234.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sel->slider(i)->getBounds(), juce::Rectangle<int>(60, 138 + 23 * i, 216, 21));
    EXPECT_EQ(sel->button(1)->getY(), 234);
    EXPECT_EQ(sel->button(4)->getX(), 142);
    ASSERT_NE(sel->swatch(55), nullptr);
    EXPECT_EQ(sel->swatch(0)->getBounds(), juce::Rectangle<int>(10, 264, 31, 18));
    // Swatch 9 is one column and one row on from swatch 0: 10 + 35 = 45 and 264 + 22 = 286. That
    // makes eight to a row, so index 55 ends the seventh row.
    EXPECT_EQ(sel->swatch(9)->getBounds(), juce::Rectangle<int>(45, 286, 31, 18));

    sel->setColour(juce::Colour(0xFF2050E0), true);
    const juce::Image img = snapshot(*sel);
    // The current colour over the display's checkerboard; a swatch's colour.
    EXPECT_EQ(img.getPixelAt(20, 15).getARGB(), 0xFF2050E0u);
    EXPECT_EQ(img.getPixelAt(12, 266).getARGB(), 0xFF000000u);  // factory swatch 1: black
    const juce::Colour nine = img.getPixelAt(47, 288);           // swatch 10: 0.827451 0.364706 0.541176
    // 0.827451 * 255 is 211 and 0.364706 * 255 is 93. The pixel lies two inside the swatch's
    // corner at (45, 286), clear of its edge.
    EXPECT_NEAR(nine.getRed(), 211, 2);
    EXPECT_NEAR(nine.getGreen(), 93, 2);
    // The square at its top right is the pure hue; its bottom is black.
    const juce::Colour corner = img.getPixelAt(4 + 247 - 8, 38 + 8);
    // The point is 8 in from the square's right and top edges, just within the 7-pixel margin that
    // the click test shows. There saturation and brightness are near 1, so 2050E0 shows its hue at
    // full strength: red near 0 and blue near 255.
    EXPECT_GT(corner.getBlue(), 200);
    EXPECT_LT(corner.getRed(), 60);
    EXPECT_LT(img.getPixelAt(4 + 100, 38 + 92).getBrightness(), 0.1f);
    // Setting the variable to a file path saves a picture of the selector at double size, for
    // looking at by eye. It changes no check.
    if (const char *dump = std::getenv("KIV_DUMP_SELECTOR")) {
        juce::FileOutputStream out{juce::File(dump)};
        // JUCE opens an existing file for appending, so the stream is wound back and cut to
        // nothing first; otherwise the new picture would follow the old one.
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(snapshot(*sel, 2.0f), out);
    }
    const juce::Image big = snapshot(*sel, 2.0f);
    // Text is read from a snapshot at twice the size, so these rectangles are doubled as well: x 0
    // to 60 and y 135 to 230 in the selector, the strip to the left of the sliders.
    const std::string labels = ocr(big.getClippedImage({0, 270, 120, 190}));
    for (const char *word : {"red:", "green:", "blue:", "alpha:"})
        EXPECT_TRUE(ocr_contains(labels, word)) << word << " in " << labels;
    // In the selector's own pixels this is y 231 to 257, the button row, which starts at 234 and
    // lies above the swatches at 264.
    const std::string row = ocr(big.getClippedImage({0, 462, 600, 52}));
    for (const char *word : {"0-255", "0-1", "hex", "store", "load", "save"})
        EXPECT_TRUE(ocr_contains(row, word)) << word << " in " << row;
}

TEST_F(SelectorTest, SliderTextFollowsTheDisplayMode) {
    NEED_DISPLAY();
    struct Case {
        int mode;
        double value;
        const char *shown;
        const char *typed;
        double read;
    } cases[] = {{1, 12, "12", "300", 255}, {2, 255, "1.00", "2", 255}, {2, 0, "0.00", "-1", 0},
                 {2, 51, "0.20", "0.5", 127.5}, {3, 10, "A", "zz", 0}, {3, 255, "FF", "1f", 31}};
    // Each case checks both directions, and values are kept as 0 to 255 in every mode. In mode 2,
    // 51 / 255 shows as 0.20 and a typed 0.5 reads as 127.5. Typed values outside the range are
    // clamped (300 to 255, -1 to 0). In hex, 1f reads as 31 and text with no hex digits as 0.
    for (const Case &c : cases) {
        sel->setDisplayMode(c.mode);
        EXPECT_EQ(sel->slider(0)->getTextFromValue(c.value), c.shown) << c.mode;
        EXPECT_DOUBLE_EQ(sel->slider(0)->getValueFromText(c.typed), c.read) << c.mode << " " << c.typed;
    }
    // A real click on "hex" makes the mode 3, shows the sliders' text in hex,
    // and is the mode the next selector opens in; a click on the mode button
    // that is on keeps it on.
    sel->setColour(juce::Colour(0xFF0A0B0C), true);
    click(*sel->button(3), {10, 10});
    EXPECT_EQ(sel->displayMode(), 3);
    // A JUCE slider shows its number in a child Label, so its text is what the user sees, beyond
    // what getTextFromValue would answer. Red is 0x0A here and shows as A, without a leading zero.
    ASSERT_NE(find_child<juce::Label>(sel->slider(0)), nullptr);
    EXPECT_EQ(find_child<juce::Label>(sel->slider(0))->getText(), "A");
    EXPECT_FALSE(sel->button(2)->getToggleState());
    click(*sel->button(3), {10, 10});
    EXPECT_TRUE(sel->button(3)->getToggleState());
    ColourSelectorWithSwatches next;
    EXPECT_EQ(next.displayMode(), 3);
}

TEST_F(SelectorTest, HueStripAndSquareClampUnderRealClicks) {
    NEED_DISPLAY();
    sel->setColour(juce::Colour(0xFFFF0000), true);
    auto &hue = *sel->hueStrip();
    click(hue, {20, 7});
    EXPECT_FLOAT_EQ(sel->hue(), 0.0f);
    // The strip is 100 high with 7 pixels of margin at each end, which leaves 86 for the hue. A
    // click at y 50 is 43 into them, so the hue is 0.5.
    click(hue, {20, 50});
    EXPECT_NEAR(sel->hue(), 43.0f / 86.0f, 1e-5);
    click(hue, {20, hue.getHeight() - 7});
    EXPECT_FLOAT_EQ(sel->hue(), 1.0f);
    // Inside the bottom margin: (98 - 7) / 86 is more than 1 and must be held at 1.
    click(hue, {20, hue.getHeight() - 2});
    EXPECT_FLOAT_EQ(sel->hue(), 1.0f);
    auto &square = *sel->colourSpace();
    // Saturation grows to the right and brightness towards the top, with the same 7-pixel margin.
    // The bottom right is therefore full saturation at no brightness, and the top left is white
    // whatever the hue.
    click(square, {square.getWidth() - 7, square.getHeight() - 7});
    EXPECT_FLOAT_EQ(sel->saturation(), 1.0f);
    EXPECT_FLOAT_EQ(sel->brightness(), 0.0f);
    click(square, {7, 7});
    EXPECT_FLOAT_EQ(sel->saturation(), 0.0f);
    EXPECT_FLOAT_EQ(sel->brightness(), 1.0f);
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFFFFFFFFu);
}

TEST_F(SelectorTest, ChangesBroadcastOnceUnlessQuietOrUnchanged) {
    NEED_DISPLAY();
    struct Counter : juce::ChangeListener {
        int count = 0;
        void changeListenerCallback(juce::ChangeBroadcaster *) override { ++count; }
    } counter;
    sel->addChangeListener(&counter);
    // The second argument true means quiet: the colour is set but listeners hear nothing.
    sel->setColour(juce::Colour(0xFF112233), true);
    settle();
    EXPECT_EQ(counter.count, 0);
    sel->setColour(juce::Colour(0xFF112244), false);
    // Both changes are made before the message loop runs. JUCE's change messages are asynchronous
    // and merge while one is waiting, so the listener is called once for the two.
    sel->setColour(juce::Colour(0xFF112255), false);
    settle();
    EXPECT_EQ(counter.count, 1);  // coalesced
    // The colour is already 112255, so even a setting that is not quiet sends nothing and the
    // count stays at 1.
    sel->setColour(juce::Colour(0xFF112255), false);
    settle();
    EXPECT_EQ(counter.count, 1);
    // The broadcaster keeps a plain pointer, and the counter dies with the test body while the
    // selector lives until TearDown.
    sel->removeChangeListener(&counter);
}

TEST_F(SelectorTest, StoreModeSwatchTakesTheColourAndTheQuitStepWritesIt) {
    NEED_DISPLAY();
    const fs::path file = settings() / "swatches.kivswatches";
    // No change: nothing written.
    swatches_writeifmodified();
    EXPECT_FALSE(fs::exists(file));

    sel->setColour(juce::Colour(0xFF336699), true);
    click(*sel->button(4), {10, 10});
    EXPECT_TRUE(sel->isStoreMode());
    input->move(*sel->swatch(4), {5, 5});
    click(*sel->swatch(4), {5, 5});
    // Store mode lasts for one swatch: the click that stores also switches the mode and its button
    // off, so the next click on a swatch picks its colour.
    EXPECT_FALSE(sel->isStoreMode());
    EXPECT_FALSE(sel->button(4)->getToggleState());
    EXPECT_EQ(sel->swatchColourAt(4).getARGB(), 0xFF336699u);
    // A second click picks the swatch.
    sel->setColour(juce::Colour(0xFF000000), true);
    click(*sel->swatch(4), {5, 5});
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFF336699u);

    swatches_writeifmodified();
    ASSERT_TRUE(fs::exists(file));
    // The table goes back to factory colours, so the values checked below can only come from the
    // file just written.
    swatches_reset_for_tests();
    ASSERT_EQ(swatches_read("swatches.kivswatches", [&] {
                  short id = 0;
                  preferences_path(nullptr, 1, &id);
                  return id;
              }()),
              0);
    // Entries hold red, green, blue and alpha as 0 to 1: 0x33 / 255 is 0.2 and 0x99 / 255 is 0.6.
    // The tolerance allows for the trip through the file.
    EXPECT_NEAR(swatch_entry(4)[0], 0x33 / 255.0, 1e-6);
    EXPECT_NEAR(swatch_entry(4)[2], 0x99 / 255.0, 1e-6);
}

// ---- the swatches file ----

TEST_F(ColourTest, SwatchesFilesSetWhatTheyHold) {
    const fs::path folder = settings();
    short id = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    std::vector<std::string> sixty, three;
    // Four more than the table's 56 places. The reds count up by 0.01, so an entry's red tells
    // which item of the file it came from.
    for (int i = 0; i < 60; ++i) sixty.push_back(entry(i / 100.0, 0.5, 0.5, 1));
    for (int i = 0; i < 3; ++i) three.push_back(entry(0.9, i / 10.0, 0.1, 0.5));
    // Run at once and kept as a number, not as a pointer into the table, so the files read later
    // cannot change it. Entry 10 lies beyond what the short files set.
    const auto factory_red = [](int i) {
        swatches_reset_for_tests();
        return swatch_entry(i)[0];
    }(10);
    // A colour with fewer than four numbers is passed over, yet the file still counts as read (0);
    // numbers after the fourth are dropped. A file with no entries, without the key or that is not
    // JSON gives -1 and leaves the table alone.
    struct Case {
        const char *name;
        std::string text;
        int result;
        int first_unchanged;  // the first entry left as the factory made it
    } cases[] = {
        {"sixty", swatches_json(sixty), 0, 56},
        {"three", swatches_json(three), 0, 3},
        {"three numbers", swatches_json({R"({"color":[0.5,0.5,0.5]})"}), 0, 0},
        {"five numbers", swatches_json({R"({"color":[0.25,0.5,0.75,1,9]})"}), 0, 1},
        {"empty", swatches_json({}), -1, 0},
        {"no key", R"({"other":[]})", -1, 0},
        {"not json", "{", -1, 0},
    };
    for (const Case &c : cases) {
        // Each case starts from the factory table, so an entry set by the case before cannot pass
        // for one set by this file.
        swatches_reset_for_tests();
        write(folder / "case.kivswatches", c.text);
        EXPECT_EQ(swatches_read("case.kivswatches", id), c.result) << c.name;
        // The last entry the file should set must differ in red from entry 10. For "three" that is
        // 0.9 in entry 2 against the factory red; for "sixty" it is 0.55 in entry 55 against 0.10.
        if (c.first_unchanged > 0) EXPECT_NE(swatch_entry(c.first_unchanged - 1)[0], swatch_entry(10)[0]) << c.name;
        // For the short files max() picks entry 10, which must still have its factory red. "sixty"
        // fills the table and leaves no entry to compare.
        if (c.first_unchanged < swatch_count)
            EXPECT_DOUBLE_EQ(swatch_entry(std::max(c.first_unchanged, 10))[0], factory_red) << c.name;
    }
    swatches_reset_for_tests();
    write(folder / "case.kivswatches", swatches_json(sixty));
    swatches_read("case.kivswatches", id);
    // The last place takes item 55 of the sixty, 55 / 100, so the file is read in order and the
    // surplus at its end is what gets dropped.
    EXPECT_DOUBLE_EQ(swatch_entry(55)[0], 0.55);
    swatches_reset_for_tests();
    write(folder / "case.kivswatches", swatches_json({R"({"color":[0.25,0.5,0.75,1,9]})"}));
    swatches_read("case.kivswatches", id);
    EXPECT_DOUBLE_EQ(swatch_entry(0)[2], 0.75);
    EXPECT_DOUBLE_EQ(swatch_entry(0)[3], 1.0);
}

TEST_F(ColourTest, StartUpReadsTheOlderFileWhenTheNewOneIsEmpty) {
    NEED_DISPLAY();
    const fs::path folder = settings();
    write(folder / "swatches.kivswatches", swatches_json({}));
    write(folder / "swatches.kivpref", swatches_json({entry(0.125, 0.25, 0.375, 1)}));
    ColourSelectorWithSwatches sel;  // counting its swatches reads the settings, once
    // Reading the newer file gives -1 because it has no entries, and the older name is tried next.
    // 0.125 is exact in binary, so the value survives the text form unchanged.
    EXPECT_DOUBLE_EQ(swatch_entry(0)[0], 0.125);
    write(folder / "swatches.kivpref", swatches_json({entry(0.5, 0.5, 0.5, 1)}));
    ColourSelectorWithSwatches again;
    // The older file now says 0.5, but the second selector does not read the settings again, so
    // the table keeps 0.125.
    EXPECT_DOUBLE_EQ(swatch_entry(0)[0], 0.125);
    // Reading the settings at start-up is no change by the user, so the quit step has nothing to
    // write.
    EXPECT_FALSE(swatches_modified());
}

TEST_F(ColourTest, LoadingAnUnreadableFileStillMarksTheTableChanged) {
    NEED_DISPLAY();
    ColourSelectorWithSwatches sel;
    const fs::path bad = fs::path(paths.folder(paths.add_folder("in"))) / "bad.kivswatches";
    write(bad, "not json");
    // Queues the path as the answer to the file dialog, so the load button gets a file without a
    // dialog waiting for the user. It must be queued before the click.
    os::testanswer_push_path(bad.string());
    // triggerClick only posts the click; the loading happens while settle() runs the message loop.
    sel.button(5)->triggerClick();
    settle();
    EXPECT_TRUE(swatches_modified());
    swatches_writeifmodified();
    EXPECT_TRUE(fs::exists(settings() / "swatches.kivswatches"));
}

// ---- the Colors window ----

class ColorsWindowTest : public ColourTest {
protected:
    // The selector shown in the Colors window and the window's top-level component.
    ColourSelectorWithSwatches *shown_selector() {
        void *w = colorpanel_window();
        void *v = w ? jpatcher_get_firstview(w) : nullptr;
        auto *j = v ? static_cast<t_jwind *>(object_method(v, gensym("getwind"))) : nullptr;
        // Sets `top` as well as returning the selector. Tests make their Input on `top`, so they
        // call shown_selector() first, once the window is up, and again after the window has been
        // replaced.
        top = j ? j->window : nullptr;
        return find_child<ColourSelectorWithSwatches>(top);
    }
    juce::Component *top = nullptr;
};

// Notes the order the objects hear their colour set.
std::vector<void *> g_order;
// Only an object header: enough for the object system to attach it to others and send it their
// notifications.
struct OrderHearer {
    object_header header;
};
// Called for each object the hearer is attached to, with that object as the sender. Boxes announce
// "color" and cords "patchlinecolor"; other attributes are ignored. The order goes into a global
// because the method is given nothing that belongs to the test.
void *order_notify(OrderHearer *, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == gensym("attr_modified") && data) {
        symbol *name = static_cast<symbol *>(object_method(data, gensym("getname")));
        // Each object once, in the order first heard (a setting may be heard more than once).
        if ((name == gensym("color") || name == gensym("patchlinecolor")) &&
            std::find(g_order.begin(), g_order.end(), sender) == g_order.end())
            g_order.push_back(sender);
    }
    return nullptr;
}

TEST_F(ColorsWindowTest, ASwatchClickRecoloursTheSelectionAsOneUndoStep) {
    NEED_DISPLAY();
    // Boxes a and b and the cord from c to d will be selected. Box c stays out of the selection,
    // to show that nothing else is recoloured.
    jpatcher *p = load(patcher_text(R"("rect":[400.0,80.0,400.0,300.0])",
                                    {vbox_json("a", 20, 20), vbox_json("b", 120, 20), vbox_json("c", 20, 120),
                                     vbox_json("d", 20, 220)},
                                    {cord_entry("c", 0, "d", 0)}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    settle(60);
    void *line = jpatcher_get_firstline(p);
    ASSERT_NE(line, nullptr);
    atom boxes[2], lines[1];
    atom_setobj(boxes, box(p, "a"));
    atom_setobj(boxes + 1, box(p, "b"));
    atom_setobj(lines, line);
    object_attr_setvalueof(v, gensym("selectedboxes"), 2, boxes);
    object_attr_setvalueof(v, gensym("selectedlines"), 1, lines);
    void *wind = object_method(v, gensym("getwind"));
    // Makes the patcher's window the active one by hand. With no client holding the panel, the
    // colour goes to the selection in that window, even though the click lands in the Colors
    // window.
    object_attr_setobj(gensym("kiv")->thing, gensym("activenonfloatingwindow"), wind);
    ASSERT_EQ(kiv_getactivenonfloatingwindow(), wind);

    // Class registration lasts for the whole process, so the record is static and a repeated run
    // of the test does not register the name twice.
    static class_record *hearer = nullptr;
    if (!hearer) {
        hearer = class_new("colourorderhearer", nullptr, nullptr, long(sizeof(OrderHearer)), nullptr, 0);
        class_addmethod(hearer, reinterpret_cast<method>(&order_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), hearer);
    }
    void *h = object_alloc(hearer);
    for (void *o : {static_cast<void *>(box(p, "a")), static_cast<void *>(box(p, "b")), line})
        object_attach_byptr_register(h, o, gensym("box"));
    // Cleared after attaching and before the click, so only the click's own changes are counted.
    g_order.clear();

    colorpanel_show();
    settle(60);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    ASSERT_NE(top, nullptr);
    // Nothing may be undoable yet; otherwise the single undo below would not prove that the click
    // made exactly one step.
    ASSERT_FALSE(jpatchercontroller_canundo(p->controller));
    Input in(*top);
    SwatchComponent *red = sel->swatch(8);  // 0.811765 0.372549 0.372549
    in.move(*red, {5, 5});
    in.press(*red, {5, 5}, left);
    in.release(*red, {5, 5});
    settle(60);

    jrgba c{};
    for (const char *id : {"a", "b"}) {
        object_attr_getjrgba(box(p, id), gensym("color"), &c);
        // The swatch's 0.811765 * 255 is 207 and 0.372549 * 255 is 95, so whole 8-bit steps are
        // expected.
        EXPECT_NEAR(c.red, 207 / 255.0, 1e-6) << id;
        EXPECT_NEAR(c.green, 95 / 255.0, 1e-6) << id;
    }
    object_attr_getjrgba(line, gensym("patchlinecolor"), &c);
    EXPECT_NEAR(c.red, 207 / 255.0, 1e-6);
    jrgba untouched{};
    object_attr_getjrgba(box(p, "c"), gensym("color"), &untouched);
    // At this point c holds the cord's new colour, so the unselected box must differ from it in
    // red.
    EXPECT_NE(untouched.red, c.red);
    // Boxes come first, in the order they were selected, and the cord after them. The size of
    // three also shows that each was heard.
    ASSERT_EQ(g_order.size(), 3u);
    EXPECT_EQ(g_order[0], box(p, "a"));
    EXPECT_EQ(g_order[1], box(p, "b"));
    EXPECT_EQ(g_order[2], line);
    // One step: undoing it once puts every colour back.
    ASSERT_TRUE(jpatchercontroller_canundo(p->controller));
    jpatchercontroller_undo(p->controller);
    EXPECT_FALSE(jpatchercontroller_canundo(p->controller));
    object_attr_getjrgba(box(p, "b"), gensym("color"), &c);
    EXPECT_NE(c.red, 207 / 255.0);
    object_attr_getjrgba(line, gensym("patchlinecolor"), &c);
    EXPECT_NE(c.red, 207 / 255.0);
    // The hearer lets go of the three before it is freed, because they live on until the fixture
    // frees the patcher and may still send notifications.
    for (void *o : {static_cast<void *>(box(p, "a")), static_cast<void *>(box(p, "b")), line})
        object_detach_byptr(h, o);
    object_free(h);
}

TEST_F(ColorsWindowTest, AWellHoldingThePanelHearsTheGesturePhases) {
    NEED_DISPLAY();
    Heard well, other;
    void *proxy = colorproxy_new(&record, &well);
    void *proxy2 = colorproxy_new(&record, &other);
    const jrgba start{1, 0, 0, 1};
    // The codes checked below: 1 is the first colour of a gesture, 2 each later one, 3 its end,
    // and 4 means the client has lost the panel. Giving the panel its start colour sends none of
    // them.
    colorpanel_enable(proxy, &start, 1);
    settle(60);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFFFF0000u);
    // The timer that ends a gesture now runs on a clock moved by hand, so the real time spent in
    // settle() cannot end a drag early.
    ui::test_clock(true);
    Input in(*top);
    auto &square = *sel->colourSpace();
    // A drag: the button is down (as the key state reports it) until the release.
    auto drag = [&](std::initializer_list<int> xs) {
        os::key_inject_down(1, true);
        bool first = true;
        for (int x : xs) {
            if (first) in.move(square, {x, 30});
            in.press(square, {x, 30}, left);
            first = false;
            settle(20);
        }
    };
    // Letting go sends no end by itself: phase 3 comes when the timer next finds the button up, so
    // callers advance the clock afterwards.
    auto release = [&](int x) {
        in.release(square, {x, 30});
        os::key_inject_down(1, false);
        settle(20);
    };
    drag({20, 60, 100});
    ui::advance(100);  // still down: the timer says nothing
    EXPECT_EQ(well.phases, (std::vector<long>{1, 2, 2}));
    release(100);
    ui::advance(100);
    EXPECT_EQ(well.phases, (std::vector<long>{1, 2, 2, 3}));
    // More time adds nothing, as a gesture ends only once.
    ui::advance(300);
    EXPECT_EQ(well.phases.size(), 4u);
    // The next drag starts again with 1.
    drag({40, 80});
    EXPECT_EQ(well.phases, (std::vector<long>{1, 2, 2, 3, 1, 2}));
    // Taken mid-drag: 3, then 4.
    colorpanel_enable(proxy2, &start, 0);
    EXPECT_EQ(well.phases, (std::vector<long>{1, 2, 2, 3, 1, 2, 3, 4}));
    // The rest of the drag that was cut off belongs to nobody: the new holder hears neither this
    // release nor the time after it, as its own list below starts with 1.
    release(80);
    ui::advance(200);
    // Taken after the gesture ended: only 4.
    drag({30});
    release(30);
    ui::advance(100);
    EXPECT_EQ(other.phases, (std::vector<long>{1, 3}));
    colorpanel_enable(proxy, &start, 0);
    EXPECT_EQ(other.phases, (std::vector<long>{1, 3, 4}));
    object_free(proxy2);
    object_free(proxy);
    // The first proxy held the panel again when it was freed, so freeing a holder must also clear
    // the panel's client.
    EXPECT_EQ(colorpanel_client(), nullptr);
}

TEST_F(ColorsWindowTest, ClosingTheWindowEndsTheHoldAndTheNextShowMakesANewOne) {
    NEED_DISPLAY();
    Heard well;
    void *proxy = colorproxy_new(&record, &well);
    const jrgba blue{0, 0, 1, 1};
    colorpanel_enable(proxy, &blue, 1);
    settle(40);
    void *first = colorpanel_window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(colorpanel_shown());
    object_free(first);
    EXPECT_EQ(colorpanel_window(), nullptr);
    EXPECT_FALSE(colorpanel_shown());
    EXPECT_EQ(colorpanel_client(), nullptr);
    // Closing sends 4 alone. There is no 3 before it, because no gesture was running.
    EXPECT_EQ(well.phases, (std::vector<long>{4}));
    colorpanel_show();
    settle(40);
    EXPECT_NE(colorpanel_window(), nullptr);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    // The new window opens in the colour the last holder gave, blue, although that hold has ended.
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFF0000FFu);
    // While dialogs are suppressed for testing, `enable` does nothing.
    kiv_testing_dialogsuppress(nullptr, 1);
    // object_method passes its arguments as plain pointers, hence the casts: the colour goes by
    // address and the number 1 in place of a pointer.
    object_method(proxy, gensym("enable"), const_cast<jrgba *>(&blue), reinterpret_cast<void *>(1));
    EXPECT_EQ(colorpanel_client(), nullptr);
    kiv_testing_dialogsuppress(nullptr, 0);
    object_method(proxy, gensym("enable"), const_cast<jrgba *>(&blue), reinterpret_cast<void *>(0));
    EXPECT_EQ(colorpanel_client(), proxy);
    object_free(proxy);
}

// A colour well's Colors-window client is freed whichever way it goes: the
// well lets it go, the Colors window closes, or another client takes the window.
TEST_F(ColorsWindowTest, AWellsClientIsFreedWhenReleasedClosedOrTaken) {
    NEED_DISPLAY();
    // While dialogs are suppressed "enable" does nothing and the well would get no client, so the
    // switch is set here and not left to chance.
    kiv_testing_dialogsuppress(nullptr, 0);
    jpatcher *p = load(patcher_text(
        R"("rect":[400.0,80.0,400.0,300.0])",
        {R"({"box":{"kivclass":"colorwell","id":"w","patching_rect":[0,20,20,20],"color":[1.0,0.5,0.0,1.0]}})"}));
    auto *w = static_cast<t_colorwell *>(jbox_get_object(box(p, "w")));
    ASSERT_NE(w, nullptr);
    const jrgba red{1, 0, 0, 1};
    // The well's popup shown, then the Colors window linked to the well.
    auto open = [&] {
        if (w->popup) object_method(w, gensym("showpopup"));  // a second "showpopup" closes it
        object_method(w, gensym("showpopup"));
        settle(20);
        object_method(w, gensym("picker"), reinterpret_cast<void *>(1), const_cast<jrgba *>(&red));
        settle(40);
        return w->client;
    };
    struct Case {
        const char *what;
        std::function<void()> end;
    } cases[] = {
        {"the popup closes", [&] { object_method(w, gensym("showpopup")); }},
        {"the Colors window closes", [&] { object_free(colorpanel_window()); }},
        {"another client takes the window", [&] {
             void *other = colorproxy_new(nullptr, nullptr);
             colorpanel_enable(other, &red, 0);
             // The proxy that took the window is freed at once, so the next case does not start
             // with the panel in its hands.
             object_free(other);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *client = open();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(colorpanel_client(), client);
        c.end();
        // Runs the scheduler's queue and then the message loop, so work the ending has put off is
        // done before the client is checked.
        sched_runqueue();
        settle(20);
        EXPECT_EQ(w->client, nullptr);
        // From here the pointer is good only for asking whether it is still an object; it must not
        // be used as one.
        EXPECT_FALSE(object_is_valid(client)) << "the client was freed";
    }
    // Freeing the box frees the client it holds.
    void *client = open();
    ASSERT_NE(client, nullptr);
    // Neither the queue nor the message loop runs before the checks, so the client has to be freed
    // together with the patcher, not later.
    object_free(p);
    EXPECT_FALSE(object_is_valid(client));
    EXPECT_EQ(colorpanel_client(), nullptr);
}

TEST_F(ColorsWindowTest, TheWindowFollowsASelectionWithoutChangingIt) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[400.0,80.0,400.0,300.0])",
                                    {vbox_json("r", 20, 20, 50, 20, R"("color":[1.0,0.0,0.0,1.0])")}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    colorpanel_show();
    settle(40);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    atom a;
    atom_setobj(&a, box(p, "r"));
    object_attr_setvalueof(v, gensym("selectedboxes"), 1, &a);
    settle(40);
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFFFF0000u);
    jrgba c{};
    object_attr_getjrgba(box(p, "r"), gensym("color"), &c);
    // Following the selection only shows the colour. Had it been sent back to the box, there would
    // be a step to undo.
    EXPECT_EQ(c.red, 1.0);
    EXPECT_EQ(c.green, 0.0);
    EXPECT_FALSE(jpatchercontroller_canundo(p->controller));
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ColorsWindowTest, TheSelectorBoxTakesFourNumbersAndShowsThemWithoutEchoing) {
    NEED_DISPLAY();
    Heard heard;
    void *proxy = colorproxy_new(&record, &heard);
    const jrgba white{1, 1, 1, 1};
    colorpanel_enable(proxy, &white, 0);
    jpatcher *p = load(patcher_text(R"("rect":[400.0,80.0,300.0,400.0])",
                                    {R"({"box":{"kivclass":"colorselector","id":"s","patching_rect":[0,0,300,400]}})"}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    settle(40);
    void *s = box(p, "s");
    ASSERT_NE(s, nullptr);
    // Links the box to the panel, so that a colour sent to the box also reaches the panel's
    // client.
    object_method(s, gensym("setpanel"), colorpanel_get());
    auto *j = static_cast<t_jwind *>(object_method(v, gensym("getwind")));
    auto *sel = find_child<ColourSelectorWithSwatches>(j ? j->window : nullptr);
    ASSERT_NE(sel, nullptr);
    EXPECT_TRUE(sel->isEmbedded());

    atom three[3], four[4];
    for (int i = 0; i < 3; ++i) atom_setfloat(three + i, 0.5);
    const double values[4] = {0, 0.5, 1, 1};
    for (int i = 0; i < 4; ++i) atom_setfloat(four + i, values[i]);
    // Three numbers are not a colour here, whether sent as a list or set as the attribute. Red
    // stays at 1; had they been taken it would be 0.5.
    object_method_typed(s, gensym("list"), 3, three, nullptr);
    object_attr_setvalueof(s, gensym("color"), 3, three);
    double kept[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(s, gensym("color"), 4, kept);
    EXPECT_EQ(kept[0], 1.0);
    EXPECT_TRUE(heard.phases.empty());

    object_method_typed(s, gensym("list"), 4, four, nullptr);
    settle(40);
    // 0.5 * 255 is 127.5, which rounds up to 128, or 0x80.
    EXPECT_EQ(sel->currentColour().getARGB(), 0xFF0080FFu);
    // The value pushed in is shown, not sent back: the client heard one
    // colour. (The gesture's end, phase 3 with no colour, may follow once the
    // panel sees no button held: when depends on the machine's load.)
    EXPECT_FALSE(heard.phases.empty());
    if (!heard.phases.empty()) EXPECT_EQ(heard.phases[0], 1);
    for (size_t i = 1; i < heard.phases.size(); ++i) EXPECT_EQ(heard.phases[i], 3) << "phase " << i;
    // One colour only, with red 0. A phase 3 that arrives late adds nothing here, since it carries
    // no colour and record() skips it.
    EXPECT_EQ(heard.reds, (std::vector<double>{0.0}));
    object_free(proxy);
}

// A colour cell as the component proxy sees it: the calls it gets.
struct TestCell : ColorComponentProxyCell {
    std::vector<std::string> calls;
    // Notes whether the colour came inside a transaction and whether it came at all, so a single
    // comparison of the list covers the calls, their order and their arguments.
    void proxyApply(void *data, bool inTransaction) override {
        calls.push_back(std::string("apply ") + (inTransaction ? "in" : "out") + (data ? "" : " null"));
    }
    void proxyBeginEdit() override { calls.push_back("begin"); }
    void proxyEndEdit() override { calls.push_back("end"); }
    void proxyPopupHiding() override { calls.push_back("hiding"); }
    void proxyClosePopup() override { calls.push_back("close"); }
    void proxyPopupFreed() override { calls.push_back("freed"); }
};

// Serves as an instance of the popup's class when none is registered; the proxy is given it only
// as the sender of "free".
struct StandInPopup {
    object_header header;
};

TEST_F(ColourTest, TheComponentProxyPassesThePopupsNotificationsToItsCell) {
    colorcomponentproxy_install();
    TestCell cell;
    void *proxy = colorcomponentproxy_new(&cell);
    ASSERT_NE(proxy, nullptr);
    // A fixed clock makes the time of hiding exact. It is taken out again at the end of the test,
    // as it would otherwise stay for later tests.
    colorpopup_set_clock([]() -> int64_t { return 123456; });
    double colour[4] = {1, 0, 0, 1};
    auto notify = [&](const char *msg, void *sender, void *data) {
        object_method(proxy, gensym("notify"), gensym("x"), gensym(msg), sender, data);
    };
    notify("colorchange", nullptr, colour);
    notify("colorwell_begintransaction", nullptr, nullptr);
    // The same message as before, but between begin and end, so the cell must see "apply in" where
    // the first gave "apply out".
    notify("colorchange", nullptr, colour);
    notify("colorwell_endtransaction", nullptr, nullptr);
    notify("popuphiding", nullptr, nullptr);
    EXPECT_EQ(colorcomponentproxy_hidetime(proxy), 123456);
    object_method(proxy, gensym("clickinscreen"));
    // The popup's free is told by an object of class `colorpopup` only.
    notify("free", proxy, nullptr);
    EXPECT_FALSE(colorcomponentproxy_popupfreed(proxy));
    class_record *popupclass = class_findbyname(gensym("nobox"), gensym("colorpopup"));
    if (!popupclass) {
        popupclass = class_new("colorpopup", nullptr, nullptr, long(sizeof(StandInPopup)), nullptr, 0);
        class_register(gensym("nobox"), popupclass);
    }
    void *popup = object_alloc(popupclass);
    notify("free", popup, nullptr);
    EXPECT_TRUE(colorcomponentproxy_popupfreed(proxy));
    object_method(proxy, gensym("clickinscreen"));  // nothing once the popup is gone
    // "close" appears once although the click was sent twice: the second came after the popup was
    // freed. The "free" sent by the proxy itself left no entry.
    EXPECT_EQ(cell.calls, (std::vector<std::string>{"apply out", "begin", "apply in", "end", "hiding", "close",
                                                     "freed"}));
    colorpopup_set_clock(nullptr);
    object_free(popup);
    object_free(proxy);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ColorsWindowTest, DraggingTheColourDisplayDragsTheColourOut) {
    NEED_DISPLAY();
    const jrgba orange{1, 0.5, 0, 1};
    Heard heard;
    void *proxy = colorproxy_new(&record, &heard);
    colorpanel_enable(proxy, &orange, 1);
    settle(40);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(sel->display());
    ASSERT_NE(container, nullptr);
    Input in(*top);
    auto &display = *sel->display();
    in.move(display, {20, 10});
    // The button goes down and is then moved twice without a release, far enough for JUCE to see a
    // drag. The state is checked before the release, because that ends the drag.
    in.press(display, {20, 10}, left);
    in.press(display, {40, 14}, left);
    in.press(display, {60, 18}, left);
    EXPECT_TRUE(container->isDragAndDropActive());
    t_jdrag *d = jdrag_get();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(container->getCurrentDragDescription().toString(), juce::String(jdrag_describe(d)));
    ASSERT_EQ(jdrag_itemcount(d), 1);
    jrgba c{};
    object_attr_getjrgba(jdrag_getobject(d, 0), gensym("color"), &c);
    EXPECT_DOUBLE_EQ(c.red, 1.0);
    // The colour went through the selector's 8 bits: 0.5 became 128, so 128 / 255 (about 0.502)
    // comes out, not 0.5.
    EXPECT_NEAR(c.green, 128 / 255.0, 1e-9);
    EXPECT_DOUBLE_EQ(c.blue, 0.0);
    in.release(display, {60, 18});
    settle(20);
    EXPECT_TRUE(heard.phases.empty());  // a drag out is no colour change
    object_free(proxy);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ColorsWindowTest, ADragWithoutAClientIsOneUndoStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[400.0,80.0,400.0,300.0])",
                                    {vbox_json("a", 20, 20, 50, 20, R"("color":[0.0,1.0,0.0,1.0])")}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    settle(40);
    atom a;
    atom_setobj(&a, box(p, "a"));
    object_attr_setvalueof(v, gensym("selectedboxes"), 1, &a);
    object_attr_setobj(gensym("kiv")->thing, gensym("activenonfloatingwindow"), object_method(v, gensym("getwind")));
    colorpanel_show();
    settle(40);
    ColourSelectorWithSwatches *sel = shown_selector();
    ASSERT_NE(sel, nullptr);
    Input in(*top);
    auto &square = *sel->colourSpace();
    in.move(square, {30, 20});
    std::vector<double> greens;
    // The steps of the drag come quicker than the controller's 200 ms regrouping
    // window however slow the machine: the kernel clock is held at the drag's start.
    const double start = systimer_gettime();
    // Moving right along one row raises the saturation. The box's green is read after each step,
    // to show that the box changes during the drag and not only at its end.
    for (int x : {30, 80, 130, 180}) {
        systimer_settime(start);
        in.press(square, {x, 20}, left);
        settle(20);
        jrgba c{};
        object_attr_getjrgba(box(p, "a"), gensym("color"), &c);
        greens.push_back(c.green);
    }
    in.release(square, {180, 20});
    settle(20);
    // Every step reached the box...
    EXPECT_GT(greens.front(), greens.back() + 0.3);
    // ...and one undo puts back the colour from before the drag.
    ASSERT_TRUE(jpatchercontroller_canundo(p->controller));
    jpatchercontroller_undo(p->controller);
    // Nothing is left after one undo, so the four steps were joined into one. The colour below
    // must be the exact original, not that of an earlier step of the drag.
    EXPECT_FALSE(jpatchercontroller_canundo(p->controller));
    jrgba c{};
    object_attr_getjrgba(box(p, "a"), gensym("color"), &c);
    EXPECT_EQ(c.red, 0.0);
    EXPECT_EQ(c.green, 1.0);
}

}  // namespace
}  // namespace kiv::test
