// The `results` box in a real window, fed by the provider double: prefixed
// selectors, rows drawn (OCR and sampled pixels), submenu presses, double
// clicks, the `selected` attribute, drags of several rows, refresh while
// scrolled, and a provider freed before its box.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "browser/playcircle.h"
#include "browser/results.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/themes.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "os/testanswer.h"
#include "support/ui/drawntext.h"
#include "support/ui/resultsdouble.h"

namespace {

using namespace kiv;
using kiv::test::heard;
using kiv::test::OnDesktop;
using kiv::test::ResultsDouble;

// The patcher view double: keeps (and owns) the component it is handed.
struct FakeView {
    // The header comes first because the object system treats a pointer to the struct as a pointer
    // to its header. Listener below follows the same rule.
    object_header header;
    juce::Component *contained;
};
// Also serves as the flag that both test classes are registered, see SetUp.
class_record *g_viewclass = nullptr;
// Runs when a box answers "newpatcherview" by sending "setcontainedcomponent" to the view. This is
// how the tests get hold of the component.
void *fakeview_setcontained(FakeView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}

// Hears the box's notifications.
struct Listener {
    object_header header;
    // Points at the fixture's notes and has to be set before the listener is attached, since
    // listener_notify uses it without a check.
    std::vector<std::string> *heard;
};
class_record *g_listenerclass = nullptr;
// Keeps the message name and ignores the sender and the data.
void *listener_notify(Listener *l, symbol *, symbol *msg, void *, void *) {
    l->heard->push_back(msg->name);
    return nullptr;
}

// A window that can carry drags and records the description of the one started.
struct Window : juce::Component, juce::DragAndDropContainer {
    juce::String description;
    // JUCE calls this when a drag begins. The text is stored so that a test can still read it
    // after the button is released.
    void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails &d) override {
        description = d.description.toString();
    }
};

// What a test creates is recorded in the vectors and pointers below, and TearDown releases it. A
// test that frees something itself has to clear the matching entry, or it would be freed twice.
class ResultsBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        // Class registration lasts for the whole process, so the first test does it and later ones
        // find the pointers set.
        if (!g_viewclass) {
            // No constructor is given: instances come from object_alloc and their fields are set
            // by hand.
            g_viewclass = class_new("i93fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_setcontained), "setcontainedcomponent",
                            atomtype_cant, 0);
            class_register(gensym("nobox"), g_viewclass);
            g_listenerclass = class_new("i93listener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
            class_addmethod(g_listenerclass, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), g_listenerclass);
        }
    }
    // The order matters. The window closes first, then the components go while their boxes still
    // exist, then the views and the patchers with their boxes. The provider goes last because
    // boxes may refer to it until they are gone.
    void TearDown() override {
        desktop.reset();
        for (auto *c : components) delete c;
        for (void *v : views) object_free(v);
        for (void *p : patchers) object_free(p);
        if (listener) object_free(listener);
        if (provider) object_free(provider);
    }
    // A box made from its dictionary in a patcher of its own.
    void *make(const std::string &attrs) {
        // The argument is a raw piece of JSON without a leading comma. For example
        // "prefix":"filtertab" is appended after the "kivclass" entry, and an empty string adds
        // nothing.
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"results")" +
            (attrs.empty() ? "" : "," + attrs) + "}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        // Recorded before the box is looked up, so the patcher is freed even when the box is
        // missing.
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    // A provider of `rows` rows, a box using it, shown in a real window.
    ResultsComponent *show(int rows, const std::string &attrs = "", int height = 200) {
        // The provider exists before the box is made, because the box is given only its name
        // through "controllername".
        provider = kiv::test::results_double("i93provider");
        for (int i = 0; i < rows; ++i) provider->state->rows.push_back("row" + std::to_string(i));
        box = make(R"("controllername":"i93provider")" + (attrs.empty() ? "" : "," + attrs));
        EXPECT_NE(box, nullptr);
        auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
        // Cleared by hand so that the check after "newpatcherview" proves that the box delivered a
        // component.
        v->contained = nullptr;
        views.push_back(v);
        object_method(box, gensym("newpatcherview"), v);
        EXPECT_NE(v->contained, nullptr);
        // From here on TearDown deletes the component.
        components.push_back(v->contained);
        window.addAndMakeVisible(v->contained);
        // The component fills the window from 0, 0, so window coordinates, pixel positions and
        // list coordinates agree while the list is not scrolled.
        v->contained->setBounds(0, 0, 300, height);
        desktop = std::make_unique<OnDesktop>(window, juce::Rectangle<int>(100, 100, 300, height));
        auto *c = results_component(box);
        // A ListBox keeps its row count until told to ask its model again.
        c->list().updateContent();
        flush();
        return c;
    }
    // repaint only marks the window as dirty; the painting itself happens while the message loop
    // runs.
    void flush() {
        window.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    // A zero count and a null pointer make the getter allocate the atoms, which are freed here
    // after copying.
    std::vector<long> selected() {
        long n = 0;
        atom *a = nullptr;
        object_attr_getvalueof(box, gensym("selected"), &n, &a);
        std::vector<long> out;
        for (long i = 0; i < n; ++i) out.push_back(long(atom_getlong(&a[i])));
        if (a) sysmem_freeptr(a);
        return out;
    }
    // An empty vector sends a count of 0, which clears the selection.
    void set_selected(std::vector<long> rows) {
        std::vector<atom> a(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) atom_setlong(&a[i], rows[i]);
        object_attr_setvalueof(box, gensym("selected"), long(a.size()), a.data());
    }
    // Rows are 22 pixels high, so this is the middle of a row: row 2 gives y = 2 * 22 + 11 = 55.
    // It holds only while the list is at the top.
    static juce::Point<int> rowpoint(int row, int x = 100) { return {x, row * 22 + 11}; }

    // Declared before desktop, so it is destroyed after it.
    Window window;
    std::unique_ptr<OnDesktop> desktop;
    ResultsDouble *provider = nullptr;
    void *box = nullptr;
    Listener *listener = nullptr;
    std::vector<std::string> notes;
    std::vector<void *> patchers, views;
    std::vector<juce::Component *> components;
};

TEST_F(ResultsBoxTest, PrefixNamesEverySelectorButNotTheRefreshNotification) {
    KIV_NEEDS_DISPLAY();
    show(3, R"("prefix":"filtertab")");
    listener = static_cast<Listener *>(object_alloc(g_listenerclass));
    // Set before attaching, because a notification could otherwise reach a null pointer.
    listener->heard = &notes;
    object_attach_byptr_register(listener, box, gensym("nobox"));
    // Drops the messages from the first painting, so that what is heard below comes from the
    // refresh.
    provider->state->log.clear();
    object_method(box, gensym("refresh"));
    kiv::test::snapshot(window);  // painted now, not when the window gets round to it
    EXPECT_FALSE(heard(provider, "filtertab_count").empty());
    EXPECT_FALSE(heard(provider, "filtertab_getitem").empty());
    EXPECT_FALSE(heard(provider, "filtertab_itemcolors").empty());
    EXPECT_TRUE(heard(provider, "results_count").empty());
    // One notification, and its name keeps "results" although the prefix is "filtertab".
    EXPECT_EQ(notes, std::vector<std::string>{"results_refreshed"});
    // Detached while both objects are alive, so that freeing the box in TearDown tells the
    // listener nothing.
    object_detach_byptr(listener, box);
}

TEST_F(ResultsBoxTest, RowsAreDrawnWithTheProvidersTextsAndColours) {
    KIV_NEEDS_DISPLAY();
    provider = nullptr;
    auto *c = show(4);
    // Still four rows, so a repaint is enough and the list need not ask for its row count again.
    provider->state->rows = {"Kettle", "Banjo", "Walrus", "Meadow"};
    provider->state->submenus = {2};
    provider->state->background = {1, 1, 0, 1};          // yellow
    provider->state->selectedbackground = {0, 1, 0, 1};  // green
    provider->state->text = {0, 0, 0, 1};
    set_selected({1});
    c->repaint();
    flush();
    const auto img = kiv::test::snapshot(window);
    const std::string read = kiv::test::ocr(img);
    for (const char *t : {"Kettle", "Banjo", "Walrus", "Meadow"})
        EXPECT_TRUE(kiv::test::ocr_contains(read, t)) << t << " in: " << read;
    // x 250 lies to the right of the short texts, so the sampled pixel shows plain background.
    EXPECT_EQ(img.getPixelAt(250, 11), juce::Colour(0xFFFFFF00)) << "row 0's background";
    EXPECT_EQ(img.getPixelAt(250, 33), juce::Colour(0xFF00FF00)) << "row 1 selected";
    // Row 2 has a submenu: the two triangles at x 10 around the middle, and its text moved to 20.
    EXPECT_EQ(img.getPixelAt(10, 2 * 22 + 11 - 3), juce::Colours::black) << "upper triangle";
    EXPECT_EQ(img.getPixelAt(10, 2 * 22 + 11 + 3), juce::Colours::black) << "lower triangle";
    // The strip covers x 0 to 6 and so stays clear of the triangles around x 10.
    EXPECT_EQ(kiv::test::ink(img, {0, 2 * 22 + 3, 7, 16}, juce::Colour(0xFFFFFF00)), 0) << "no text left of 20";
    EXPECT_GT(kiv::test::ink(img, {5, 3 * 22 + 3, 15, 16}, juce::Colour(0xFFFFFF00)), 0) << "row 3 text at 5";
    // A visible frame colour draws a 2-pixel outline; alpha 0 draws none.
    EXPECT_EQ(img.getPixelAt(0, 11), juce::Colour(0xFFFFFF00));
    // The same pixel at x 0 was yellow a moment ago, so the red one below can only come from the
    // frame.
    provider->state->frame = {1, 0, 0, 1};
    c->repaint();
    flush();
    const auto framed = kiv::test::snapshot(window);
    EXPECT_EQ(framed.getPixelAt(0, 11), juce::Colour(0xFFFF0000));
    EXPECT_EQ(framed.getPixelAt(250, 11), juce::Colour(0xFFFFFF00)) << "only an outline";

    // Each repaint asks the provider three messages for the list's own item
    // painting and three for the row component over it, whether or not the
    // item painting is hidden under an opaque row.
    provider->state->frame = {0, 0, 0, 0};
    // The first background is opaque and hides the list's own painting; the second lets it shine
    // through. The counts have to follow the same rule in both cases.
    for (const jrgba background : {jrgba{1, 1, 0, 1}, jrgba{1, 1, 0, 0.5}}) {
        provider->state->background = background;
        provider->state->log.clear();
        c->repaint();
        flush();
        const auto img2 = kiv::test::snapshot(window);
        for (const char *m : {"results_itemcolors 3 0", "results_itemsubmenucount 3"}) {
            long n = 0;
            // Counts the log lines that begin with the wanted message.
            for (const std::string &line : provider->state->log) n += line.rfind(m, 0) == 0;
            // The window may be painted more than once during flush, so the exact count is open.
            // One painting gives two of each message and two paintings give four, which is why an
            // even number of at least 2 is asked for.
            EXPECT_TRUE(n >= 2 && n % 2 == 0) << m << " heard " << n << " times, alpha " << background.alpha;
        }
        EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(img2), "Meadow")) << "alpha " << background.alpha;
    }
}

TEST_F(ResultsBoxTest, PressNearTheLeftEdgeOpensTheSubmenuWithoutItemselected) {
    KIV_NEEDS_DISPLAY();
    show(5);
    provider->state->submenus = {2};
    provider->state->log.clear();
    // x 8 is close enough to the left edge to hit the submenu triangles of row 2.
    desktop->click(rowpoint(2, 8));
    flush();
    ASSERT_EQ(heard(provider, "results_itemsubmenupopup"), std::vector<std::string>{"results_itemsubmenupopup 2"});
    EXPECT_TRUE(heard(provider, "results_itemselected").empty());
    EXPECT_EQ(selected(), std::vector<long>{2}) << "the press still selects the row";
    const auto screen = window.getScreenPosition();
    EXPECT_EQ(provider->state->rect[0], screen.x);
    // The provider gets the row's rectangle in screen coordinates: row 2 starts 2 * 22 = 44 pixels
    // below the top of the window.
    EXPECT_EQ(provider->state->rect[1], screen.y + 44);
    EXPECT_EQ(provider->state->rect[3], 22);
    EXPECT_GT(provider->state->rect[2], 200);
    // Further right, or on a row without a submenu: a plain selection.
    provider->state->log.clear();
    // Row 2 is still selected from the first press, so this click changes nothing and is not
    // reported. Only row 3 appears in the log below.
    desktop->click(rowpoint(2, 40));
    desktop->click(rowpoint(3, 8));
    flush();
    EXPECT_TRUE(heard(provider, "results_itemsubmenupopup").empty());
    EXPECT_EQ(heard(provider, "results_itemselected"), std::vector<std::string>{"results_itemselected 3"});
}

TEST_F(ResultsBoxTest, DoubleClickSelectsOnTheFirstPressAndOnlyDoubleClicksOnTheSecond) {
    KIV_NEEDS_DISPLAY();
    show(5);
    provider->state->log.clear();
    // The two presses share one log, so the single line of each kind shows that the second press
    // does not select again.
    desktop->double_click(rowpoint(3));
    flush();
    EXPECT_EQ(heard(provider, "results_itemselected"), std::vector<std::string>{"results_itemselected 3"});
    EXPECT_EQ(heard(provider, "results_itemdblclick"), std::vector<std::string>{"results_itemdblclick 3"});
}

TEST_F(ResultsBoxTest, SelectedAttribute) {
    KIV_NEEDS_DISPLAY();
    // Turning multiselect off does not limit the attribute: the first case still sets three rows.
    show(5, R"("multiselect":0)");
    struct Case {
        std::vector<long> set, expected;
    } cases[] = {{{1, 2, 3}, {1, 2, 3}}, {{1, 9}, {1}}, {{7}, {}}, {{}, {}}};
    for (const auto &k : cases) {
        set_selected(k.set);
        EXPECT_EQ(selected(), k.expected);
    }
    // A caller's buffer of two atoms takes two of five selected rows.
    set_selected({0, 1, 2, 3, 4});
    // With a buffer and its size passed in, the getter fills at most that many atoms and allocates
    // nothing, so there is nothing to free.
    atom buf[2];
    atom *p = buf;
    long n = 2;
    object_attr_getvalueof(box, gensym("selected"), &n, &p);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(atom_getlong(&buf[1]), 1);
    // The provider hears the last selected row while it stays selected, else the first.
    provider->state->log.clear();
    set_selected({3, 4});
    // Setting 3 and 4 reported 3, the first of them. Row 3 is still selected now, so it is
    // reported again, although 2 comes first. Clearing the selection afterwards reports nothing.
    set_selected({2, 3});
    set_selected({});
    EXPECT_EQ(heard(provider, "results_itemselected"),
              (std::vector<std::string>{"results_itemselected 3", "results_itemselected 3"}));
}

TEST_F(ResultsBoxTest, DragOfTwoRowsDescribesOneDragStateHoldingBothObjects) {
    KIV_NEEDS_DISPLAY();
    show(5, R"("multiselect":1)");
    auto *one = kiv::test::results_double();
    auto *two = kiv::test::results_double();
    // Pairs a row with the object it offers for dragging.
    provider->state->drags = {{1, one}, {2, two}};
    desktop->click(rowpoint(1));
    // Shift extends the selection from row 1 to row 2, so the drag below starts on a selection of
    // two rows.
    desktop->click(rowpoint(2), juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(selected(), (std::vector<long>{1, 2}));
    auto &peer = desktop->peer();
    // Feeds raw mouse events to the window's peer, because a drag needs moves with the button held
    // down.
    auto send = [&](juce::Point<int> p, juce::ModifierKeys m) {
        // JUCE code may also ask for the global modifiers, so these are kept in step with the
        // event.
        juce::ModifierKeys::currentModifiers = m;
        // The clock starts 100 seconds ahead of the present and advances 100 ms per event, so the
        // events come after the clicks above and in order. Being static, it carries on through the
        // second drag.
        static juce::int64 t = juce::Time::currentTimeMillis() + 100000;
        t += 100;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), m,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    };
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    send(rowpoint(2), left);
    // Eight moves of 5 pixels: JUCE takes a press for a drag once the pointer has moved far
    // enough.
    for (int dy = 5; dy <= 40; dy += 5) send(rowpoint(2) + juce::Point<int>(0, dy), left);
    flush();
    // Empty modifiers mean that the button is up again.
    send(rowpoint(2) + juce::Point<int>(0, 40), {});
    flush();
    const std::string description = window.description.toStdString();
    EXPECT_EQ(description.rfind("kivdrag:", 0), 0u) << description;
    // The description is a plain string; this call leads back from it to the drag state with the
    // objects.
    t_jdrag *d = jdrag_fromdescription(description.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(jdrag_itemcount(d), 2);
    EXPECT_EQ(jdrag_getobject(d, 0), one);
    EXPECT_EQ(jdrag_getobject(d, 1), two);
    // Both rows are asked in each round, so the total is even however many rounds there were.
    EXPECT_EQ(heard(provider, "results_getdrag").size() % 2, 0u);
    // The drag state refers to the two objects, so it is reset before they are freed.
    jdrag_reset();
    object_free(one);
    object_free(two);

    // Rows with nothing to drag start no drag.
    window.description = {};
    provider->state->drags.clear();
    send(rowpoint(1), left);
    for (int dy = 5; dy <= 40; dy += 5) send(rowpoint(1) + juce::Point<int>(0, dy), left);
    send(rowpoint(1) + juce::Point<int>(0, 40), {});
    flush();
    EXPECT_TRUE(window.description.isEmpty());
}

TEST_F(ResultsBoxTest, RefreshScrolledToTheBottomShowsRowZeroAndClearsTheSelection) {
    KIV_NEEDS_DISPLAY();
    // 50 rows of 22 pixels in a window of 110 show five rows at a time, so the last row needs
    // scrolling.
    auto *c = show(50, "", 110);
    provider->state->rows[0] = "Kettle";
    c->list().scrollToEnsureRowIsOnscreen(49);
    // Row 48 is already in view, so selecting it does not move the list away from the bottom.
    set_selected({48});
    flush();
    // Makes sure that the list really is scrolled; otherwise the check for 0 after the refresh
    // would prove nothing.
    ASSERT_GT(c->list().getViewport()->getViewPositionY(), 0);
    provider->state->log.clear();
    object_method(box, gensym("refresh"));
    flush();
    EXPECT_EQ(c->list().getViewport()->getViewPositionY(), 0);
    EXPECT_TRUE(selected().empty());
    // The refresh clears the selection without reporting it to the provider.
    EXPECT_TRUE(heard(provider, "results_itemselected").empty());
    const std::string read = kiv::test::ocr(kiv::test::snapshot(window));
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Kettle")) << read;
}

TEST_F(ResultsBoxTest, AFreedProviderIsForgottenAndTheListShowsNoRows) {
    KIV_NEEDS_DISPLAY();
    auto *c = show(3);
    object_free(provider);
    // Set to null so that TearDown does not free the provider again.
    provider = nullptr;
    // The test does not tell the box that its provider is gone; the box has to have noticed by
    // itself.
    object_method(box, gensym("refresh"));
    flush();
    EXPECT_EQ(c->list().getModel()->getNumRows(), 0);
    desktop->click(rowpoint(0));
    flush();
    EXPECT_TRUE(selected().empty());
}

TEST_F(ResultsBoxTest, RightClickShowsTheProvidersMenuAndSendsTheChosenItem) {
    KIV_NEEDS_DISPLAY();
    show(5);
    set_selected({0});
    provider->state->menu = {"Open", "Reveal"};
    provider->state->log.clear();
    kiv::os::testanswer_clear();
    // Queues the answer for the next popup menu, so that no menu waits for a user. Ids count from
    // 1 here, so 2 is "Reveal".
    kiv::os::testanswer_push_popup_id(2);
    desktop->click(rowpoint(2), juce::ModifierKeys::rightButtonModifier);
    flush();
    EXPECT_EQ(heard(provider, "results_getcontextmenu"), std::vector<std::string>{"results_getcontextmenu 2"});
    // The message carries the row and the chosen item, which are both 2 in this case.
    EXPECT_EQ(heard(provider, "results_contextmenu"), std::vector<std::string>{"results_contextmenu 2 2"});
    EXPECT_EQ(selected(), std::vector<long>{0}) << "a right click selects nothing";
    // No items: no menu, nothing chosen.
    provider->state->menu.clear();
    provider->state->log.clear();
    desktop->click(rowpoint(1), juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE(heard(provider, "results_contextmenu").empty());
    // The first menu used up the one queued answer.
    EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
    kiv::os::testanswer_clear();
}

TEST_F(ResultsBoxTest, PreviewComponentsAreNamedAfterTheRowsFileAndReset) {
    KIV_NEEDS_DISPLAY();
    provider = kiv::test::results_double("i93provider");
    // The provider is filled before the box exists, which show does not allow, so its steps are
    // repeated here.
    provider->state->previews = true;
    provider->state->background = {1, 1, 1, 1};
    provider->state->rows = {"kick", "snare", "hat"};
    // Maps a row to the file name that its preview takes as component ID.
    provider->state->files = {{0, "kick.wav"}, {1, "snare.wav"}, {2, "hat.wav"}};
    box = make(R"("controllername":"i93provider")");
    auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
    views.push_back(v);
    object_method(box, gensym("newpatcherview"), v);
    components.push_back(v->contained);
    window.addAndMakeVisible(v->contained);
    v->contained->setBounds(0, 0, 300, 100);
    desktop = std::make_unique<OnDesktop>(window, juce::Rectangle<int>(100, 100, 300, 100));
    auto *c = results_component(box);
    c->list().updateContent();
    flush();
    // A ListBox has components just for rows in view; at 100 pixels high, row 1 is among them.
    auto *row = dynamic_cast<ResultsRowComponent *>(c->list().getComponentForRowNumber(1));
    ASSERT_NE(row, nullptr);
    auto *preview = dynamic_cast<PlayCircleComponent *>(row->preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->getComponentID(), "snare.wav");
    // A circle of 20 pixels with a margin of 1 fits the row height of 22.
    EXPECT_EQ(preview->getBounds(), juce::Rectangle<int>(1, 1, 20, 20));
    // The play circle is drawn at the row's left; the text starts after it.
    const auto img = kiv::test::snapshot(window);
    // The ring's centre is at x = 1 + 10. Its top is one pixel inside the preview, which itself
    // starts one pixel below the top of row 1 at y 22.
    EXPECT_EQ(img.getPixelAt(1 + 10, 22 + 1 + 1), juce::Colour(0xffa0a0a0)) << "the top of the ring";
    // The preview ends before x 21 and the text starts at 25; the strip covers x 22 to 24 between
    // them.
    EXPECT_EQ(kiv::test::ink(img, {22, 22 + 3, 3, 16}, juce::Colours::white, 60), 0) << "nothing between preview and text";
    EXPECT_GT(kiv::test::ink(img, {25, 22 + 3, 30, 16}, juce::Colours::white, 60), 0) << "the text from 5 + 20";
    // A row component bound to another row resets its preview.
    preview->setProgress(0.5);
    // Hands the component of row 1 back for row 2, as a ListBox does when it reuses row components
    // while scrolling.
    c->model().refreshComponentForRow(2, false, row);
    EXPECT_EQ(preview->getComponentID(), "hat.wav");
    // The progress of 0.5 belonged to "snare.wav" and must not carry over to "hat.wav".
    EXPECT_EQ(preview->progress(), 0.0);
}

TEST_F(ResultsBoxTest, ABoxFreedWhileItsListIsShownLeavesAQuietList) {
    KIV_NEEDS_DISPLAY();
    auto *c = show(3);
    // The component stays in the window and outlives its box; TearDown deletes it later.
    for (void *p : patchers) object_free(p);
    // Emptied so that TearDown does not free the patchers a second time.
    patchers.clear();
    provider->state->log.clear();
    c->repaint();
    flush();
    desktop->click(rowpoint(1));
    EXPECT_TRUE(provider->state->log.empty());
    // The list still has a model, which now answers 0, so painting and clicking find no row to ask
    // about.
    EXPECT_EQ(c->list().getModel()->getNumRows(), 0);
}

TEST_F(ResultsBoxTest, TheSampleProviderShowsThreeRows) {
    KIV_NEEDS_DISPLAY();
    // The sample provider's theme colours.
    for (const char *colour : {"@id objectsearch_results_textcolor @oncolor 0. 0. 0. 1.",
                             "@id objectsearch_results_lightrowbg @oncolor 1. 1. 1. 1.",
                             "@id objectsearch_results_darkrowbg @oncolor 0.9 0.9 0.9 1."}) {
        dictionary *d = dictionary_sprintf("%s", colour);
        jcolor_fromdictionary(d);
        object_free(d);
    }
    void *sample = object_new(gensym("nobox"), gensym("objectsearch"));
    ASSERT_NE(sample, nullptr);
    // Binds the object to a symbol, so that the box can find it under the name given as
    // "controllername".
    gensym("i93sample")->thing = sample;
    box = make(R"("controllername":"i93sample")");
    auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
    views.push_back(v);
    object_method(box, gensym("newpatcherview"), v);
    components.push_back(v->contained);
    window.addAndMakeVisible(v->contained);
    v->contained->setBounds(0, 0, 300, 100);
    desktop = std::make_unique<OnDesktop>(window, juce::Rectangle<int>(100, 100, 300, 100));
    auto *c = results_component(box);
    c->list().updateContent();
    flush();
    EXPECT_EQ(c->list().getModel()->getNumRows(), 3);
    const std::string read = kiv::test::ocr(kiv::test::snapshot(window));
    EXPECT_TRUE(kiv::test::ocr_contains(read, "packages")) << read;
    // The window closes first so that nothing is painted from the sample any more. Then the name
    // is unbound, and only then is the object freed. It is not stored in provider, so TearDown
    // would not free it.
    desktop.reset();
    gensym("i93sample")->thing = nullptr;
    object_free(sample);
}

TEST_F(ResultsBoxTest, TextsTheProviderAsksToFreeAreFreedAfterCopying) {
    KIV_NEEDS_DISPLAY();
    auto *c = show(2);
    provider->state->rows = {"Walrus", "Kettle"};
    // The provider now leaves freeing the texts to the box. Readable rows show that the box copied
    // a text before it freed it.
    provider->state->freetext = true;
    c->repaint();
    flush();
    const std::string read = kiv::test::ocr(kiv::test::snapshot(window));
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Walrus")) << read;
}

}  // namespace
