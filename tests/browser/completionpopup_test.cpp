// The name completion popup over a real text editor, driven by real keys: the
// inline completion and its suffix, Backspace, Space with and without the
// preference, attribute tokens, the popup's size and the size a user gives it,
// and its dismissal when the window moves. Rows are read back by OCR.
#include <gtest/gtest.h>

#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/preferences.h"
#include "boxes/objectbox.h"
#include "browser/completionpopup.h"
#include "dataview/tablebox.h"
#include "dataview/realinput.h"
#include "jucepatch/imageclear.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "support/ui/drawntext.h"
#include "support/ui/x11window.h"

namespace {

using namespace kiv;

// The test owner: a namespace of cycle~ and cyclone, with argument and
// attribute records for cycle~.
const char *const kAttributes[] = {"size", "Silence", "signal", "foo", "fontname", "fontsize",
                                   "color", "bgcolor", "mode", "rate", "sides", "phase"};

template <typename T>
T *block(long n) {
    return static_cast<T *>(sysmem_newptrclear(long(sizeof(T)) * n));
}

void *owner_query(void *, const char *text, long mode, long *count, symbol ***names, symbol ***kinds, hashtab **ranks) {
    *count = 0;
    *ranks = nullptr;
    std::vector<symbol *> found;
    for (const char *n : {"cycle~", "cyclone"}) {
        const bool prefix = std::strncmp(n, text, std::strlen(text)) == 0;
        if (mode == 0 ? prefix : (!prefix && std::strstr(n, text))) found.push_back(gensym(n));
    }
    if (found.empty()) return nullptr;
    *names = block<symbol *>(long(found.size()));
    *kinds = block<symbol *>(long(found.size()));
    for (size_t i = 0; i < found.size(); ++i) {
        (*names)[i] = found[i];
        (*kinds)[i] = gensym("object");
    }
    *count = long(found.size());
    return nullptr;
}
void *owner_tokenmode(void *, const char *text, long caret, long *start) {
    return reinterpret_cast<void *>(intptr_t(objectbox_tokenmode(text, caret, start)));
}
void *owner_replacenametext(void *, symbol *name, const char *text, void *, char **out, long *c1, long *c2) {
    *out = objectbox_replacenametext(name, text, c1, c2);
    return nullptr;
}
void *owner_nametext(void *, symbol *name, symbol *, const char **text, void **icon) {
    *text = name == gensym("cycle~") ? "sinusoidal oscillator" : nullptr;
    *icon = nullptr;
    return nullptr;
}
void *owner_arguments(void *, symbol *cls, long *count, completion_argument **out) {
    *count = 0;
    if (cls != gensym("cycle~")) return nullptr;
    *out = block<completion_argument>(1);
    (*out)[0] = completion_argument{gensym("frequency"), nullptr, "float", nullptr, "Hz", 1};
    *count = 1;
    return nullptr;
}
void *owner_attributes(void *, symbol *cls, long *count, completion_attribute **out) {
    *count = 0;
    if (cls != gensym("cycle~")) return nullptr;
    *out = block<completion_attribute>(12);
    for (int i = 0; i < 12; ++i)
        (*out)[i] = completion_attribute{gensym(kAttributes[i]), "int", nullptr, nullptr, 0, 1, nullptr};
    *count = 12;
    return nullptr;
}

void *make_owner() {
    static class_record *c = [] {
        class_record *k = class_new("h61owner", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        auto cant = [k](method m, const char *name) { class_addmethod(k, m, name, atomtype_cant, 0); };
        cant(as_method(&owner_query), "autocompletion_query");
        cant(as_method(&owner_tokenmode), "tokenmode");
        cant(as_method(&owner_replacenametext), "replacenametext");
        cant(as_method(&owner_nametext), "getnametextandicon");
        cant(as_method(&owner_arguments), "getargumentinfo");
        cant(as_method(&owner_attributes), "getattributeinfo");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

// Every repaint of a window or of a component in it reaches the window's
// component as an invalidation of its cached image on its way to the window's
// peer: recorded here and let through.
struct Marks : juce::CachedComponentImage {
    explicit Marks(juce::Component &w) : window(w) {}
    void paint(juce::Graphics &) override {}
    bool invalidateAll() override {
        marked.add(window.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int> &area) override {
        marked.add(area);
        return true;
    }
    void releaseResources() override {}
    juce::Component &window;
    juce::RectangleList<int> marked;
};

juce::Image whole(juce::Component &c) {
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// Paints what was marked over `screen` (the window's picture after the last
// paint) and answers how many of its pixels differ from a whole fresh paint.
int stale_pixels(juce::Component &window, Marks &marks, juce::Image &screen) {
    {
        juce::Graphics g(screen);
        g.reduceClipRegion(marks.marked);
        window.paintEntireComponent(g, true);
    }
    marks.marked.clear();
    const juce::Image fresh = whole(window);
    int differing = 0;
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
            if (fresh.getPixelAt(x, y) != screen.getPixelAt(x, y)) ++differing;
    return differing;
}

void settle() {
    for (int i = 0; i < 4; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

class CompletionPopupTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        AutoCompletionComponent::resetUserSize();
        owner = make_owner();
        editor = std::make_unique<CompletingTextEditor>(owner, 2);
        top.addAndMakeVisible(*editor);
        editor->setBounds(10, 10, 200, 22);
        shown = std::make_unique<kiv::test::OnDesktop>(top, juce::Rectangle<int>(200, 200, 400, 60));
        editor->grabKeyboardFocus();
    }
    void TearDown() override {
        shown.reset();
        editor.reset();
        if (owner) object_free(owner);
        AppTest::TearDown();
    }
    // Keys reach the focused component: another window on the display (a test
    // running beside this one) can take the focus, and without a window manager
    // it comes back only when this window is brought to the front again.
    void focus() {
        for (int i = 0; i < 20 && editor && !editor->hasKeyboardFocus(false); ++i) {
            top.toFront(true);
            editor->grabKeyboardFocus();
            settle();
        }
    }
    void type(const std::string &text) {
        for (char c : text) {
            focus();
            shown->key(juce::KeyPress(juce::juce_wchar(c), 0, juce::juce_wchar(c)));
            settle();
        }
    }
    void key(int code, juce::ModifierKeys mods = {}) {
        focus();
        shown->key(juce::KeyPress(code, mods, 0));
        settle();
    }
    juce::String selected() { return editor->getHighlightedText(); }
    AutoCompletionComponent *popup() { return editor->popup(); }

    void *owner = nullptr;
    juce::Component top;
    std::unique_ptr<CompletingTextEditor> editor;
    std::unique_ptr<kiv::test::OnDesktop> shown;
};

TEST_F(CompletionPopupTest, TypingCompletesInlineAndBackspaceTakesTheSuffixBack) {
    type("cyc");
    EXPECT_EQ(editor->getText(), "cycle~");
    EXPECT_EQ(selected(), "le~");
    // The editor keeps the focus and shows all its parts again after the popup changed its text.
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    for (juce::Component *part : editor->getChildren()) EXPECT_TRUE(part->isVisible());
    ASSERT_NE(popup(), nullptr);
    ASSERT_TRUE(popup()->isOnDesktop());
    ASSERT_NE(popup()->content(), nullptr);
    EXPECT_EQ(popup()->rowTexts(), (std::vector<juce::String>{"cycle~", "cyclone"}));
    // The rows are those of a sectioned list box over the popup, shown in its content.
    kiv::HierarchicalListBox *list = popup()->list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getModel(), popup());
    EXPECT_TRUE(popup()->content()->isParentOf(list));
    EXPECT_EQ(list->getNumRows(), 2);
    EXPECT_EQ(list->getSelectedRow(), 0);
    // OCR reads the tilde as a dash at this size: the rows' words are checked.
    const std::string read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "cycle")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "cyclone")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "sinusoidal oscillator")) << read;
    // Under the editor, below its bottom margin.
    EXPECT_EQ(popup()->getScreenPosition(), editor->getScreenPosition() + juce::Point<int>(0, 22 + 2));

    key(juce::KeyPress::backspaceKey);
    EXPECT_EQ(editor->getText(), "cyc");
    EXPECT_TRUE(selected().isEmpty());
    // Typing on completes again; a text emptied dismisses the popup.
    type("l");
    EXPECT_EQ(editor->getText(), "cycle~");
    EXPECT_EQ(selected(), "e~");
    for (int i = 0; i < 5; ++i) key(juce::KeyPress::backspaceKey);
    EXPECT_EQ(editor->getText(), "");
    EXPECT_FALSE(popup()->isOnDesktop());
}

// The rows' texts are drawn once and their pixels kept: what a row shows, the
// first time and again, is what drawing its glyphs onto its background shows.
TEST_F(CompletionPopupTest, ARowShowsExactlyWhatItsGlyphsDrawnDirectlyShow) {
    type("cyc");
    ASSERT_NE(popup()->content(), nullptr);
    juce::Component &content = *popup()->content();
    double on[4] = {0, 0, 0, 1};
    const juce::Colour ink = jcolor_getcolor(gensym("toolbar_enabled_off"), on, nullptr) == 0
                                 ? juce::Colour::fromFloatRGBA(float(on[0]), float(on[1]), float(on[2]), float(on[3]))
                                 : juce::Colours::black;
    // The sectioned list's item font: the interface typeface, 13 pixels.
    const juce::Font font = kiv::dataview_font(nullptr, 13.0f), bold = font.boldened();
    const int width = content.getWidth(), height = 20;
    struct Expected {
        int row;
        juce::String text, detail;
    };
    for (int pass = 0; pass < 2; ++pass) {
        const juce::Image shot = kiv::test::snapshot(content);
        for (const Expected &e : {Expected{0, "cycle~", "- sinusoidal oscillator"}, Expected{1, "cyclone", ""}}) {
            SCOPED_TRACE(e.text + " pass " + juce::String(pass));
            // The row's background, from its right end, with the glyphs drawn on it directly.
            juce::Image direct(juce::Image::ARGB, width, height, true);
            {
                juce::Graphics g(direct);
                g.fillAll(shot.getPixelAt(width - 2, e.row * height + 10));
                // As the sectioned list box draws an item: the name in bold from x 36, the detail after it.
                g.setFont(bold);
                g.setColour(ink);
                g.drawText(e.text, 36, 0, width - 36, height, juce::Justification::centredLeft, true);
                if (e.detail.isNotEmpty()) {
                    const int w = int(std::ceil(bold.getStringWidthFloat(e.text)));
                    g.setFont(font);
                    g.drawText(" " + e.detail, 36 + w, 0, width - 36 - w, height, juce::Justification::centredLeft,
                               true);
                }
            }
            int differing = 0, inked = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const juce::Colour want = direct.getPixelAt(x, y), got = shot.getPixelAt(x, e.row * height + y);
                    if (want != direct.getPixelAt(width - 2, 10)) ++inked;
                    if (std::abs(int(want.getRed()) - int(got.getRed())) > 1 ||
                        std::abs(int(want.getGreen()) - int(got.getGreen())) > 1 ||
                        std::abs(int(want.getBlue()) - int(got.getBlue())) > 1)
                        ++differing;
                }
            EXPECT_GT(inked, 50);
            EXPECT_EQ(differing, 0);
        }
    }
}

// The popup paints every pixel of its window in opaque colours (its rows over
// the list, its background around them), so its window need not clear its
// image before a repaint: painted over any pixels, the popup leaves exactly
// what it leaves painted over a cleared image. It names an image so while it
// shows, and forgets it when it goes.
TEST_F(CompletionPopupTest, ThePopupPaintsItsWholeWindowOpaqueSoItsWindowNeedNotClearIt) {
    // Two rows over a list of seven; then a header and twelve attribute rows
    // filling the list, with the description under it.
    for (const char *typed : {"cy", "c 440 @"}) {
        SCOPED_TRACE(typed);
        type(typed);
        ASSERT_NE(popup(), nullptr);
        ASSERT_TRUE(popup()->isOnDesktop());
        const int w = popup()->getWidth(), h = popup()->getHeight();
        juce::Image cleared(juce::Image::ARGB, w, h, true), noisy(juce::Image::ARGB, w, h, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                noisy.setPixelAt(x, y, juce::Colour(juce::uint8(x * 13), juce::uint8(y * 7), juce::uint8(x ^ y), juce::uint8(x + y)));
        for (juce::Image *image : {&cleared, &noisy}) {
            juce::Graphics g(*image);
            popup()->paintEntireComponent(g, true);
        }
        int differing = 0, seethrough = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (cleared.getPixelAt(x, y) != noisy.getPixelAt(x, y)) ++differing;
                if (cleared.getPixelAt(x, y).getAlpha() != 255) ++seethrough;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(seethrough, 0);
        EXPECT_TRUE(popup()->coversWindowImage(noisy));
        EXPECT_TRUE(imageclear_skips(noisy.getPixelData()));
        key(juce::KeyPress::escapeKey);
        EXPECT_FALSE(popup()->isOnDesktop());
        EXPECT_FALSE(imageclear_skips(noisy.getPixelData()));
        // Not on the screen, it names nothing.
        EXPECT_FALSE(popup()->coversWindowImage(noisy));
        EXPECT_FALSE(imageclear_skips(noisy.getPixelData()));
        key('a', juce::ModifierKeys::commandModifier);
        key(juce::KeyPress::backspaceKey);
        ASSERT_EQ(editor->getText(), "");
    }
}

// What a key marks for repaint is all its window repaints: the marked areas
// painted over the window's previous picture must leave what a whole fresh
// paint shows, whether the key changes a few rows, empties the list of items
// (the headers stay), fills it again or moves the selection.
TEST_F(CompletionPopupTest, AKeyMarksForRepaintEveryPixelItChanges) {
    const auto retype = [&](const char *text) {
        editor->setText(text, true);
        editor->moveCaretToEnd();
        settle();
    };
    type("cyc ");
    ASSERT_NE(popup(), nullptr);
    ASSERT_TRUE(popup()->isOnDesktop());
    auto *marks = new Marks(*popup());
    popup()->setCachedComponentImage(marks);  // owned by the popup
    juce::Image screen = whole(*popup());
    marks->marked.clear();
    struct Step {
        const char *what;
        std::function<void()> press;
    };
    const std::vector<Step> steps{
        {"attributes listed", [&] { type("440 @"); }},
        {"three attributes left", [&] { type("f"); }},
        {"no attribute left", [&] { type("z"); }},
        {"three attributes again", [&] { key(juce::KeyPress::backspaceKey); }},
        {"the selection moves", [&] { key(juce::KeyPress::downKey); }},
        {"the selection moves on", [&] { key(juce::KeyPress::downKey); }},
        // As many rows as before, another attribute in the last.
        {"one attribute", [&] { retype("cycle~ 440 @m"); }},
        {"another attribute", [&] { retype("cycle~ 440 @r"); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.press();
        ASSERT_TRUE(popup()->isOnDesktop());
        if (screen.getBounds() != popup()->getLocalBounds()) {
            // A window of another size repaints whole.
            EXPECT_TRUE(marks->marked.containsRectangle(popup()->getLocalBounds()));
            screen = juce::Image(juce::Image::ARGB, popup()->getWidth(), popup()->getHeight(), true);
        }
        EXPECT_EQ(stale_pixels(*popup(), *marks, screen), 0);
    }
    popup()->setCachedComponentImage(nullptr);
}

// The editor's window likewise: keys typed into the focused editor, a
// completion put in, taken back and accepted, each repaint what they change.
TEST_F(CompletionPopupTest, TheEditorsWindowRepaintsWhatTypingChanges) {
    auto *marks = new Marks(top);
    top.setCachedComponentImage(marks);  // owned by the window's component
    focus();
    settle();
    juce::Image screen = whole(top);
    marks->marked.clear();
    struct Step {
        const char *what;
        std::function<void()> press;
    };
    const std::vector<Step> steps{
        {"a letter", [&] { type("c"); }},
        {"a completion put in", [&] { type("yc"); }},
        {"the completion taken back", [&] { key(juce::KeyPress::backspaceKey); }},
        {"completed again", [&] { type("l"); }},
        {"accepted", [&] { key(juce::KeyPress::tabKey); }},
        {"a space", [&] { type(" "); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.press();
        ASSERT_TRUE(editor->hasKeyboardFocus(false));
        EXPECT_EQ(stale_pixels(top, *marks, screen), 0);
    }
    EXPECT_EQ(editor->getText(), "cycle~ ");
    top.setCachedComponentImage(nullptr);
}

// What the popup's paint takes for its window's own image: the image a window
// peer paints a component into on the screen, and not a snapshot of it.
TEST_F(CompletionPopupTest, AWindowsOwnImageIsKnownFromTheImagesItsComponentIsPaintedInto) {
    struct Recorder : juce::Component {
        int painted = 0, intowindow = 0;
        void paint(juce::Graphics &g) override {
            ++painted;
            if (imageclear_is_window_image(imageclear_target_of(g))) ++intowindow;
            g.fillAll(juce::Colours::grey);
        }
    } recorder;
    recorder.setOpaque(true);
    {
        kiv::test::OnDesktop window(recorder, juce::Rectangle<int>(300, 300, 80, 40));
        for (int i = 0; i < 50 && recorder.painted == 0; ++i) {
            recorder.repaint();
            settle();
        }
        ASSERT_GT(recorder.painted, 0);
        EXPECT_EQ(recorder.intowindow, recorder.painted);
        recorder.painted = recorder.intowindow = 0;
        (void)recorder.createComponentSnapshot(recorder.getLocalBounds());
        EXPECT_EQ(recorder.painted, 1);
        EXPECT_EQ(recorder.intowindow, 0);
    }
}

TEST_F(CompletionPopupTest, SpaceKeepsTheCompletionOnlyWhenThePreferenceSaysSo) {
    struct Case {
        long pref;
        const char *expected;
    };
    for (const Case &c : {Case{1, "cycle~ "}, Case{0, "cyc "}}) {
        preferences_setchar(gensym("autocompletionspace"), c.pref);
        editor.reset();
        editor = std::make_unique<CompletingTextEditor>(owner, 2);
        top.addAndMakeVisible(*editor);
        editor->setBounds(10, 10, 200, 22);
        editor->grabKeyboardFocus();
        type("cyc");
        ASSERT_EQ(editor->getText(), "cycle~");
        type(" ");
        EXPECT_EQ(editor->getText(), c.expected) << c.pref;
    }
    preferences_setchar(gensym("autocompletionspace"), 1);
}

TEST_F(CompletionPopupTest, AttributeTokensListTheClassAttributesAndAChoiceGoesIntoTheText) {
    type("cyc ");
    ASSERT_EQ(editor->getText(), "cycle~ ");
    EXPECT_EQ(popup()->mode(), 1);
    type("440 @si");
    EXPECT_EQ(popup()->mode(), 2);
    std::vector<juce::String> rows = popup()->rowTexts();
    EXPECT_EQ(rows, (std::vector<juce::String>{"cycle~ Arguments (1)", "cycle~ Attributes (12)", "@size", "@Silence",
                                               "@signal", "@sides"}));
    const std::string read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Attributes (12)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "@Silence")) << read;

    for (int i = 0; i < 2; ++i) key(juce::KeyPress::backspaceKey);
    type("fo");
    ASSERT_EQ(editor->getText(), "cycle~ 440 @fo");
    key(juce::KeyPress::downKey);  // the first attribute row: @foo
    EXPECT_EQ(editor->getText(), "cycle~ 440 @foo");
    EXPECT_EQ(editor->getCaretPosition(), 15);

    // A token followed by more words keeps them.
    editor->setText("cycle~ 440 @f 1 2", true);
    editor->setCaretPosition(13);
    settle();
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor->getText(), "cycle~ 440 @foo 1 2");
    EXPECT_EQ(editor->getCaretPosition(), 15);
}

// A window manager that gives each new window the keyboard would take it from
// the box being typed into: the popup's window is one no manager may focus.
TEST_F(CompletionPopupTest, NoWindowManagerCanGiveThePopupTheKeyboard) {
    type("cy");
    ASSERT_NE(popup(), nullptr);
    ASSERT_TRUE(popup()->isOnDesktop());
    EXPECT_FALSE(kiv::test::wm::manager_may_focus(*popup()));
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
}

TEST_F(CompletionPopupTest, ThePopupSizesToItsRowsKeepsAUserSizeAndGoesWhenTheWindowMoves) {
    type("cy");
    ASSERT_NE(popup(), nullptr);
    ASSERT_NE(popup()->content(), nullptr);
    // Names: the list is as tall as its rows of 20, no empty panel below them.
    EXPECT_EQ(popup()->content()->getWidth(), 350);
    const int rows = popup()->list() ? popup()->list()->getNumRows() : 0;
    ASSERT_GT(rows, 0);
    EXPECT_EQ(popup()->content()->getHeight(), 20 * std::min(rows, 10));
    // The user makes it larger; the next popup opens at that size.
    popup()->setSize(400, 320);
    EXPECT_EQ(AutoCompletionComponent::userSize(), juce::Point<int>(400, 300));
    key(juce::KeyPress::escapeKey);
    EXPECT_FALSE(popup()->isOnDesktop());
    key('a', juce::ModifierKeys::commandModifier);
    key(juce::KeyPress::backspaceKey);
    ASSERT_EQ(editor->getText(), "");
    type("cy");
    ASSERT_TRUE(popup()->isOnDesktop());
    EXPECT_EQ(popup()->content()->getWidth(), 400);
    EXPECT_EQ(popup()->content()->getHeight(), 300);
    // Moving the window that holds the editor dismisses the popup.
    top.setTopLeftPosition(260, 240);
    settle();
    EXPECT_FALSE(popup()->isOnDesktop());
}

}  // namespace

namespace {

TEST_F(CompletionPopupTest, UpDownAndTabSteerTheListFromTheEditor) {
    type("cy");
    ASSERT_EQ(editor->getText(), "cycle~");
    ASSERT_EQ(popup()->selectedRow(), 0);
    key(juce::KeyPress::upKey);  // nothing above the first row
    EXPECT_EQ(popup()->selectedRow(), 0);
    EXPECT_EQ(editor->getText(), "cycle~");
    key(juce::KeyPress::downKey);
    EXPECT_EQ(popup()->selectedRow(), 1);
    EXPECT_EQ(editor->getText(), "cyclone");
    EXPECT_EQ(selected(), "clone");
    key(juce::KeyPress::downKey);  // wraps to the first row
    EXPECT_EQ(popup()->selectedRow(), 0);
    EXPECT_EQ(editor->getText(), "cycle~");
    key(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier);  // Shift+Down moves up, wrapping
    EXPECT_EQ(popup()->selectedRow(), 1);
    // Tab accepts the completion: the caret goes to its end and the text stays.
    key(juce::KeyPress::tabKey);
    EXPECT_EQ(editor->getText(), "cyclone");
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(editor->getCaretPosition(), 7);
}

}  // namespace

namespace {

// Mouse events on the popup's own window, in its coordinates.
void popup_mouse(juce::Component &popup, juce::Point<int> at, bool down, juce::int64 &time) {
    time += 500;
    const juce::ModifierKeys mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
    juce::ModifierKeys::currentModifiers = mods;
    popup.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                      juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, time);
    juce::ModifierKeys::currentModifiers = {};
}

TEST_F(CompletionPopupTest, AClickedRowIsChosenAndAHeaderClickedOpensItsSection) {
    type("cy");
    ASSERT_EQ(popup()->rowTexts(), (std::vector<juce::String>{"cycle~", "cyclone"}));
    juce::int64 time = juce::Time::currentTimeMillis();
    for (bool down : {false, true, false}) popup_mouse(*popup(), {60, 30}, down, time);  // the second row
    settle();
    EXPECT_EQ(popup()->selectedRow(), 1);
    EXPECT_EQ(editor->getText(), "cyclone");
    // Below the last row: nothing is chosen.
    for (bool down : {false, true, false}) popup_mouse(*popup(), {60, 90}, down, time);
    settle();
    EXPECT_EQ(popup()->selectedRow(), 1);
    EXPECT_EQ(editor->getText(), "cyclone");

    // A click brings the popup's window to the front, which may take the keyboard from
    // the editor: the text is set directly.
    editor->setText("cycle~ @si", true);
    editor->setCaretPosition(10);
    settle();
    ASSERT_EQ(popup()->mode(), 2);
    ASSERT_EQ(popup()->rowTexts().size(), 6u);  // the arguments closed
    // Two sections under headers: the arguments, then the attributes the prefix leaves.
    kiv::HierarchicalListBox *list = popup()->list();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->rowToSectionItem(0).header);
    EXPECT_TRUE(list->rowToSectionItem(1).header);
    EXPECT_EQ(list->rowToSectionItem(2).item, 0);
    EXPECT_EQ(list->getNumRowsInSection(list->rowToSectionItem(1).section), 5);
    for (bool down : {false, true, false}) popup_mouse(*popup(), {60, 10}, down, time);  // "Arguments" header
    settle();
    EXPECT_EQ(popup()->rowTexts(), (std::vector<juce::String>{"cycle~ Arguments (1)", "frequency",
                                                              "cycle~ Attributes (12)", "@size", "@Silence",
                                                              "@signal", "@sides"}));
    const std::string read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "frequency")) << read;
}

TEST_F(CompletionPopupTest, TheListScrollsToTheRowTheKeysSelectAndWithTheWheel) {
    type("cyc @");
    ASSERT_EQ(popup()->mode(), 2);
    ASSERT_EQ(popup()->rowTexts().size(), 14u);  // two headers and twelve attributes: more than fit
    std::string read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "@Silence")) << read;
    EXPECT_FALSE(kiv::test::ocr_contains(read, "@phase")) << read;
    for (int i = 0; i < 12; ++i) key(juce::KeyPress::downKey);  // to the last row
    ASSERT_EQ(popup()->selectedRow(), 13);
    EXPECT_EQ(editor->getText(), "cycle~ @phase");
    read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "@phase")) << read;
    EXPECT_FALSE(kiv::test::ocr_contains(read, "@Silence")) << read;

    // The wheel scrolls back to the top.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    popup()->getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {60.0f, 40.0f},
                                         juce::Time::currentTimeMillis(), wheel);
    settle();
    read = kiv::test::ocr(*popup()->content());
    EXPECT_TRUE(kiv::test::ocr_contains(read, "@Silence")) << read;
    EXPECT_FALSE(kiv::test::ocr_contains(read, "@phase")) << read;
    EXPECT_EQ(popup()->selectedRow(), 13);
}

}  // namespace
