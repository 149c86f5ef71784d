// The live cells of kinds 1 to 3 on a real data view under Xvfb: check box,
// slider, and the text and number label with its drag, menus, editor and
// side buttons. A small client answers from per-row values and records every
// value message with its atoms as text.

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "dataview/cells.h"
#include "dataview/realinput.h"
#include "graphics/uitime.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/filetypes.h"
#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "files/search_internal.h"
#include "kiv/path.h"
#include "kiv/themes.h"
#include "kiv/dictionary.h"
#include "kiv/searchpath.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

// The header has to come first, because object_alloc hands out the memory as a kernel object of
// this size. The handlers below leave the object alone and answer from w; modal only backs the
// attribute of that name.
struct CellClient {
    object_header ob;
    long modal;
};

// Both maps are keyed by the row reference, the integer that make() casts to a pointer. The
// handlers read them with operator[], so a row that a test never filled answers with an empty
// value or an empty text.
struct World {
    std::vector<std::string> heard;
    std::map<intptr_t, std::vector<atom>> values;
    std::map<intptr_t, std::string> texts;
    // The tests set both before make(), since "cellcomponent" reads them when a cell is built.
    // Kind 1 gives the check box, 2 the label and 3 the slider, so label tests need only choose
    // their options.
    int kind = 2, options = 0;
    int32_t textLength = -1;  // -1: "getcelltextlength" answers nothing useful (left at 0 by the caller)
    bool answerLength = false;
    long lastTextSize = 0;
    // LONG_MAX turns clamping off, as no long is greater than it.
    long clampAt = LONG_MAX;
    std::vector<uint32_t> fileTypes;
    int componentAsks = 0;  // "cellcomponent" messages heard
} w;

// atom_gettext allocates the text itself because size and pointer go in as zero, so the copy has
// to be released here. A null result becomes an empty string, which is how a message without atoms
// is recorded.
std::string text_of(long argc, const atom *argv) {
    char *t = nullptr;
    long size = 0;
    atom_gettext(argc, argv, &size, &t, 0);
    std::string s = t ? t : "";
    if (t) sysmem_freeptr(t);
    return s;
}

// snprintf cuts the text to size - 1 characters and ends it with a zero: a buffer of 4 turns
// "hello" into "hel". The size is kept so that a test can check what room the cell offered.
void *c_text(CellClient *, symbol *, void *row, char *buf, long size) {
    w.lastTextSize = size;
    std::snprintf(buf, size_t(size), "%s", w.texts[intptr_t(row)].c_str());
    return nullptr;
}
void *c_textlength(CellClient *, symbol *, void *row, int32_t *length) {
    *length = w.answerLength ? w.textLength : int32_t(w.texts[intptr_t(row)].size());
    return nullptr;
}
// The count works both ways: it comes in as the room in argv and goes out as the number of atoms
// written. Taking the smaller of the two keeps the copy inside the caller's array, and a row
// without values answers 0.
void *c_value(CellClient *, symbol *, void *row, long *count, atom *argv) {
    const auto &v = w.values[intptr_t(row)];
    const long n = std::min<long>(*count, long(v.size()));
    for (long i = 0; i < n; ++i) argv[i] = v[size_t(i)];
    *count = n;
    return nullptr;
}
// The message is recorded as it was sent, while the stored value may be lower. With clampAt at 10,
// a sent 13 is heard as "value 13" and kept as 10, which is what the next "getcellvalue" answers.
void *c_setvalue(CellClient *, symbol *, void *row, long argc, atom *argv) {
    std::vector<atom> v(argv, argv + argc);
    // Only a single integer is clamped; floats and lists pass unchanged. The change is made in the
    // copy, so the sender's atoms keep their value.
    if (argc == 1 && atom_gettype(&v[0]) == atomtype_long && atom_getlong(&v[0]) > w.clampAt)
        atom_setlong(&v[0], w.clampAt);
    w.heard.push_back("value " + text_of(argc, argv));
    w.values[intptr_t(row)] = v;
    w.texts[intptr_t(row)] = text_of(argc, argv);
    return nullptr;
}
void *c_begin(CellClient *, symbol *, void *) {
    w.heard.push_back("begin");
    return nullptr;
}
void *c_end(CellClient *, symbol *, void *) {
    w.heard.push_back("end");
    return nullptr;
}
void *c_selected(CellClient *, symbol *, void *row) {
    w.heard.push_back("selected " + std::to_string(intptr_t(row)));
    return nullptr;
}
// Each build of a cell asks this once, so the counter shows whether cells were built more often
// than needed. The last argument is left as the caller set it.
void *c_component(CellClient *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    w.componentAsks++;
    *kind = w.kind;
    *options = w.options;
    return nullptr;
}
// The array is allocated anew for each call and no pointer to it is kept here, so it is the
// asker's to free.
void *c_units(CellClient *, symbol *, void *, long *count, atom **argv) {
    *argv = static_cast<atom *>(sysmem_newptr(2 * long(sizeof(atom))));
    atom_setsym(&(*argv)[0], gensym("Hz"));
    atom_setsym(&(*argv)[1], gensym("ms"));
    *count = 2;
    return nullptr;
}
// The argv passed in needs room for three atoms. The entries leave a gap at 11, which gives the
// tests a value that is not on the menu, and index -1 names none of the three as current.
void *c_menu(CellClient *, symbol *, void *, long *count, atom *argv, char **, long *current) {
    atom_setlong(&argv[0], 9);
    atom_setlong(&argv[1], 10);
    atom_setlong(&argv[2], 12);
    *count = 3;
    *current = -1;
    return nullptr;
}
// The types are lent straight from the vector, not copied, so freeit is 0: freeing them would
// release memory that the vector owns. The pointer holds only until a test assigns fileTypes
// again.
void *c_filetypes(CellClient *, symbol *, void *, long *count, uint32_t **types, char *freeit) {
    *count = long(w.fileTypes.size());
    *types = w.fileTypes.data();
    *freeit = 0;
    return nullptr;
}

// The static local builds the class at the first call and returns the same record afterwards, so
// the clients of all tests share one class.
class_record *cell_client_class() {
    static class_record *k = [] {
        class_record *c = class_new("dvcells_client", nullptr, nullptr, long(sizeof(CellClient)), nullptr, 0);
        // The generic lambda accepts handlers of differing signatures and as_method removes their
        // types. Registered as atomtype_cant, they receive raw C arguments, so nothing checks a
        // signature: each must match by hand what the data view passes for that message.
        auto add = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
        add(&c_text, "getcelltext");
        add(&c_textlength, "getcelltextlength");
        add(&c_value, "getcellvalue");
        add(&c_setvalue, "setvalue");
        add(&c_begin, "begin");
        add(&c_end, "end");
        add(&c_selected, "selected");
        add(&c_component, "cellcomponent");
        add(&c_units, "getcellunitsyms");
        add(&c_menu, "getcellmenu");
        add(&c_filetypes, "getcellfiletypes");
        class_addattr(c, attr_offset_new("modal", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(CellClient, modal))));
        return c;
    }();
    return k;
}

atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}
atom S(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// Tests fill w first, then call make(), then fetch a cell and drive it either directly or with
// mouse events sent to the window's peer.
class CellsTest : public ::testing::Test {
protected:
    // A skip here still runs TearDown, which therefore has to cope with a view, model and client
    // that were never made.
    void SetUp() override {
        if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        w = World{};
        os::testanswer_clear();
    }
    // The order matters: the desktop holder refers to the view, so it goes first, and the client
    // goes last because the model points to it. This also runs after a failed ASSERT, so the test
    // clock is switched off here and not at the end of a test.
    void TearDown() override {
        desk.reset();
        if (dv) object_free(dv);
        view.reset();
        if (client) object_free(client);
        ui::test_clock(false);
        // An answer left in the queue means that a dialog or menu the test counted on never
        // opened. Clearing the queue afterwards keeps it from answering a question in the next
        // test.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
    }
    // One column "v" (200 wide) of cells of the world's kind and options, rows 1 and 2.
    void make(juce::Rectangle<int> where = {100, 100, 300, 200}) {
        dv = jdataview_new();
        client = object_alloc(cell_client_class());
        jdataview_setclient(dv, client);
        col = jdataview_addcolumn(dv, gensym("v"), nullptr);
        jcolumn_setmaxwidth(col, 400);
        jcolumn_setwidth(col, 200);
        jcolumn_setrowcomponentmsg(col, gensym("cellcomponent"));
        // These three names produce the "begin", "value ..." and "end" entries that the tests
        // expect around each edit.
        jcolumn_setvaluemsg(col, gensym("setvalue"), gensym("begin"), gensym("end"));
        // The references start at 1 so that no row is a null pointer.
        for (intptr_t r = 1; r <= 2; ++r) jdataview_addrow(dv, reinterpret_cast<void *>(r));
        jdataview_patchervis(dv, nullptr, nullptr);
        // The unique_ptr owns the component from here on.
        view.reset(static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr))));
        ASSERT_NE(view, nullptr);
        desk = std::make_unique<OnDesktop>(*view, where);
        // Laying out the table by hand lets the tests fetch cells as soon as make() returns,
        // without running the message loop first.
        view->getTable()->updateContent();
        view->getTable()->resized();
        // Messages sent while the view was being set up are dropped, so the lists compared later
        // begin with the test's own actions. What a cell posts for later still arrives at the next
        // pump().
        w.heard.clear();
    }
    // The cell of a row reference (rows are numbered from 0 in their section).
    template <typename T>
    T *cell(int ref) {
        // Reference 1 is section row 0. The dynamic_cast yields null both for a missing cell and
        // for one of another kind, hence the ASSERT_NE after each use.
        auto *c = view->getTable()->getSectionCellComponent(col->id, jdataview_getdefaultsection(dv), ref - 1);
        return dynamic_cast<T *>(c);
    }
    // A point of a child component in the view's coordinates.
    juce::Point<int> in_view(juce::Component &c, juce::Point<int> p) {
        return view->getLocalPoint(&c, p);
    }
    // The event times come from t, which only moves forward. The default gap of 500 ms keeps a
    // press from counting as the second half of a double click, while drags and releases follow
    // after 20 ms. The modifiers are cleared afterwards so that no button seems held between
    // events.
    void mouse(juce::Point<int> at, juce::ModifierKeys mods, juce::int64 gap = 500) {
        t += gap;
        juce::ModifierKeys::currentModifiers = mods;
        desk->peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                      juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, t);
        juce::ModifierKeys::currentModifiers = {};
    }
    void press(juce::Point<int> at) { mouse(at, juce::ModifierKeys::leftButtonModifier); }
    void drag(juce::Point<int> at) { mouse(at, juce::ModifierKeys::leftButtonModifier, 20); }
    void release(juce::Point<int> at) { mouse(at, {}, 20); }
    // Work that a cell puts off to the message loop happens only while this runs.
    void pump(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }


    // The model and client are freed by hand in TearDown. A test that frees them itself must set
    // them back to null, or they would be freed twice.
    jdataview *dv = nullptr;
    void *client = nullptr;
    jcolumn *col = nullptr;
    std::unique_ptr<DataViewComponent> view;
    std::unique_ptr<OnDesktop> desk;
    juce::int64 t = juce::Time::currentTimeMillis();
};

using Heard = std::vector<std::string>;

// ---- check box and slider ----

// A view attached to a model that already has its rows builds the cells of
// the rows it shows once, at the row height the model gives (its own or a
// new one), not once when told the height and again when its rows are laid out.
TEST_F(CellsTest, AttachedToAFilledModelTheShownCellsAreBuiltOnceAtTheModelsRowHeight) {
    // make() does not serve here, as it shows the view at the default height; this test needs the
    // rows and the height in the model before the view exists.
    for (long height : {18L, 30L}) {
        SCOPED_TRACE(height);
        dv = jdataview_new();
        client = object_alloc(cell_client_class());
        jdataview_setclient(dv, client);
        col = jdataview_addcolumn(dv, gensym("v"), nullptr);
        jcolumn_setwidth(col, 200);
        jcolumn_setrowcomponentmsg(col, gensym("cellcomponent"));
        for (intptr_t r = 1; r <= 40; ++r) jdataview_addrow(dv, reinterpret_cast<void *>(r));
        jdataview_setheight(dv, height);
        // Zeroed just before the view is attached, so that only questions asked from then on are
        // counted.
        w.componentAsks = 0;
        jdataview_patchervis(dv, nullptr, nullptr);
        view.reset(static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr))));
        ASSERT_NE(view, nullptr);
        HierarchicalTableListBox *table = view->getTable();
        EXPECT_EQ(table->getRowHeight(), int(height));
        int built = 0;
        for (int r = 0; r < 40; ++r)
            if (table->getSectionCellComponent(col->id, jdataview_getdefaultsection(dv), r)) ++built;
        EXPECT_GT(built, 0);
        // One question for each existing cell: building first for the height and again for the
        // layout would give twice the number.
        EXPECT_EQ(w.componentAsks, built);
        // Shown on the desktop, the rows sit at that height.
        desk = std::make_unique<OnDesktop>(*view, juce::Rectangle<int>{100, 100, 300, 200});
        const juce::Rectangle<int> second =
            table->getSectionRowPosition(jdataview_getdefaultsection(dv), 1, col->id);
        EXPECT_EQ(second.getY() - table->getSectionRowPosition(jdataview_getdefaultsection(dv), 0, col->id).getY(),
                  int(height));
        // Each pass makes its own set of objects, and TearDown would release only the last, so
        // they are freed here in the same order.
        desk.reset();
        object_free(dv);
        dv = nullptr;
        view.reset();
        object_free(client);
        client = nullptr;
    }
}

TEST_F(CellsTest, CheckBoxShowsNonZeroTickedAndAClickSendsTheValueBeforeSelecting) {
    w.kind = 1;
    // Any number but zero shows as ticked. The 5 is not remembered: unticking sends 0 and ticking
    // again sends 1.
    w.values[1] = {L(5)};
    make();
    auto *box = cell<CheckBoxCustomComponent>(1);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->getButton().getToggleState());
    // The box reacts on the press, before the release.
    const auto at = in_view(box->getButton(), box->getButton().getLocalBounds().getCentre());
    press(at);
    release(at);
    EXPECT_EQ(w.heard, (Heard{"begin", "value 0", "end", "selected 1"}));
    EXPECT_FALSE(box->getButton().getToggleState());

    // Activation from the keyboard toggles once, through the message loop.
    w.heard.clear();
    EXPECT_TRUE(box->activate());
    // activate() returns before the toggle has happened, so nothing can be checked until the loop
    // has run.
    pump();
    EXPECT_EQ(w.heard, (Heard{"begin", "value 1", "end", "selected 1"}));

    // A value changed elsewhere shows at the next refresh and sends nothing.
    w.heard.clear();
    // The client's value is changed behind the cell's back, from the 1 just sent to 0.
    w.values[1] = {L(0)};
    box->updateFromClient();
    pump();
    EXPECT_FALSE(box->getButton().getToggleState());
    EXPECT_TRUE(w.heard.empty());
}

TEST_F(CellsTest, SliderClampsTheClientValueAndSendsItBackOnce) {
    w.kind = 3;
    w.options = 0x2 | 0x1;
    // 1.5 lies above the slider's top of 1.0, so the cell shows 1.0 and has to tell the client.
    // 0.25 is in range and serves as the contrast.
    w.values[1] = {F(1.5)};
    w.values[2] = {F(0.25)};
    make();
    auto *s = cell<SliderCustomComponent>(1);
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->getSlider().getValue(), 1.0);
    EXPECT_EQ(s->getSlider().getTextBoxPosition(), juce::Slider::NoTextBox);
    pump();
    // Row 1 sends its clamped value; row 2 changed from the slider's start and echoes it.
    EXPECT_EQ(std::count(w.heard.begin(), w.heard.end(), "value 1."), 1);
    EXPECT_EQ(std::count(w.heard.begin(), w.heard.end(), "value 0.25"), 1);
    w.heard.clear();
    // The client now holds the 1.0 that was sent back, so a second refresh finds nothing to
    // correct. If it sent again, each refresh would trigger another message.
    s->updateFromClient();
    pump();
    EXPECT_TRUE(w.heard.empty());
}

// ---- the number drag ----

TEST_F(CellsTest, FloatStepFollowsTheDigitUnderThePress) {
    w.options = 0x100;
    w.texts[1] = "12.345";
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    BoxyLabel &label = c->getLabel();
    // The border is fixed so that the character positions worked out below do not depend on the
    // look and feel.
    label.setBorderSize(juce::BorderSize<int>(1, 5, 1, 5));
    const juce::Font font = label.getLookAndFeel().getLabelFont(label);
    // The middle of each character, laid out from x = 10 (both borders).
    std::vector<int> mid;
    int left = 10;
    for (juce::juce_wchar ch : juce::String("12.345")) {
        const int cw = font.getStringWidth(juce::String::charToString(ch));
        mid.push_back(left + cw / 2);
        left += cw;
    }
    // On the whole digits the step is 1. On the point and the first decimal it is 0.1, and on the
    // nth decimal 0.1 / n: 0.05 on the 4 and 1/30 on the 5. Left of the text counts as whole
    // digits, and past its end the step is 0.01.
    struct Case {
        int x;
        double step;
    } cases[] = {{5, 1.0}, {mid[0], 1.0}, {mid[1], 1.0}, {mid[2], 0.1}, {mid[3], 0.1},
                 {mid[4], 0.05}, {mid[5], 1.0 / 30}, {left + 3, 0.01}};
    for (const Case &k : cases) EXPECT_NEAR(label.stepForPosition(k.x), k.step, 1e-9) << "x " << k.x;
    // A text without a point has no decimals to aim at, so each position tried gives 0.01.
    label.setText("12", juce::dontSendNotification);
    for (int x : {2, 12, 40}) EXPECT_DOUBLE_EQ(label.stepForPosition(x), 0.01);
}

TEST_F(CellsTest, IntegerDragAddsThePixelsMovedAndFollowsAClampingClient) {
    w.options = 0x200 | 0x100;  // the integer drag wins
    w.values[1] = {L(1)};
    w.texts[1] = "1";
    w.clampAt = 10;
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    const auto at = in_view(c->getLabel(), c->getLabel().getLocalBounds().getCentre());
    // Upward movement raises the value, and each event adds only the pixels since the previous one
    // to the value read back. 1 + 7 sends 8, then 8 + 5 sends 13, which the client keeps as 10.
    // The last pixel makes 10 + 1 = 11; without reading back it would be 14.
    press(at);
    drag(at.translated(0, -7));
    drag(at.translated(0, -12));
    drag(at.translated(0, -13));
    release(at.translated(0, -13));
    // The press selects the row; the drag is one bracket of values read back after each.
    Heard expected{"selected 1", "begin", "value 8", "value 13", "value 11", "end"};
    EXPECT_EQ(w.heard, expected);
    EXPECT_EQ(atom_getlong(&w.values[1][0]), 10);
}

TEST_F(CellsTest, FloatDragNearTheDisplayEdgeWarpsThePointerWithoutAChange) {
    w.options = 0x100;
    w.values[1] = {F(2.5)};
    w.texts[1] = "2.5";
    const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const juce::Rectangle<int> user = display->userArea;
    // The view's first row lies 30 pixels above the display's bottom.
    make({200, user.getBottom() - 60, 300, 200});
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    const auto at = in_view(c->getLabel(), {2, c->getLabel().getHeight() / 2});  // left of the digits: step 1
    press(at);
    // The gap is measured on the screen, not in the view, because the warp depends on how near the
    // pointer is to the edge of the display.
    const int bottomGap = user.getBottom() - view->localPointToGlobal(at).y;
    drag(at.translated(0, bottomGap - 5));  // within 10 px of the bottom
    // The pointer lands in the middle of the user area less a 10 pixel margin on each side, the
    // same margin that sets off the warp.
    const juce::Point<int> centre(user.getX() + 10 + (user.getWidth() - 20) / 2,
                                  user.getY() + 10 + (user.getHeight() - 20) / 2);
    EXPECT_EQ(juce::Desktop::getMousePosition(), centre);
    const std::string afterWarp = w.heard.back();
    // The next event from the centre changes nothing; moving on from there does.
    drag(view->getLocalPoint(nullptr, centre));
    // The first 6 characters are the word "value " itself, so this compares the numbers: an event
    // at the centre may send again, but only the same value.
    EXPECT_EQ(w.heard.back(), "value " + afterWarp.substr(6));
    drag(view->getLocalPoint(nullptr, centre.translated(0, -2)));
    // Downward lowers the value by the pixels dragged, and the two pixels after the warp add 2.
    // With a gap of 30 that is 2.5 - 25 + 2 = -20.5. Had the jump to the centre counted as
    // movement, the result would be off by hundreds.
    EXPECT_NEAR(atom_getfloat(&w.values[1][0]), 2.5 - (bottomGap - 5) + 2, 1e-9);
    release(view->getLocalPoint(nullptr, centre.translated(0, -2)));
    // The warp does not split the drag: one "begin" covers both sides of it.
    EXPECT_EQ(std::count(w.heard.begin(), w.heard.end(), "begin"), 1);
    EXPECT_EQ(w.heard.back(), "end");
}

// ---- units and value menus ----

TEST_F(CellsTest, UnitCellShowsTheNumberAndSendsTypedTextAndChosenUnits) {
    w.options = 0x80;
    // w.texts stays empty, so the label's "440." can only come from the first atom of the value.
    w.values[1] = {F(440.), S("Hz")};
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getLabel().getText(), "440.");
    {
        // Drawn: the number in the label, the unit to the right of the arrows.
        const juce::Image img = snapshot(*view);
        const juce::Rectangle<int> cellBox = view->getLocalArea(c, c->getLocalBounds());
        // The arrows' position is capped at 72: a cell 200 wide gives 120 + 12 = 132, so 72
        // applies and the unit is looked for from x 82 on.
        const int d = std::min(72, int(std::lround(0.6 * c->getWidth())) + 12);
        const std::string number = ocr(img.getClippedImage(view->getLocalArea(c, c->getLabel().getBounds())));
        const std::string unit = ocr(img.getClippedImage(cellBox.withTrimmedLeft(d + 10)));
        EXPECT_TRUE(ocr_contains(number, "440.")) << number;
        EXPECT_TRUE(ocr_contains(unit, "Hz")) << unit;
    }
    // Typing a number keeps the unit.
    const auto at = in_view(c->getLabel(), c->getLabel().getLocalBounds().getCentre());
    desk->double_click(at);
    ASSERT_NE(c->getLabel().getCurrentTextEditor(), nullptr);
    // The double click also selects the row, and that message is not part of the edit being
    // checked.
    w.heard.clear();
    // The editor opens with the whole text selected: typing replaces it.
    juce::TextEditor *ed = c->getLabel().getCurrentTextEditor();
    ed->setText("220");
    c->getLabel().hideEditor(false);  // as Return or a loss of focus: the text is kept
    EXPECT_EQ(w.heard, (Heard{"begin", "value 220 Hz", "end"}));
    EXPECT_EQ(c->getLabel().getCurrentTextEditor(), nullptr);

    // The unit menu, opened by a press on the cell beside the label.
    w.values[1] = {F(440.), S("Hz")};
    c->updateFromClient();
    w.heard.clear();
    // The answer has to be queued before the press, because the menu opens and closes while the
    // press is being handled.
    os::testanswer_push_popup_text("ms");
    pump(60);  // past the click guard of a cell just made
    press(in_view(*c, {c->getWidth() - 10, c->getHeight() / 2}));
    release(in_view(*c, {c->getWidth() - 10, c->getHeight() / 2}));
    const auto &offered = shell::popup_last_offered();
    ASSERT_EQ(offered.size(), 2u);
    // The first entry is "Hz", the unit the cell holds at that moment.
    EXPECT_TRUE(offered[0].ticked);
    EXPECT_EQ(w.heard, (Heard{"selected 1", "begin", "value 440. ms", "end"}));
    EXPECT_EQ(c->getLabel().getText(), "440.");
}

TEST_F(CellsTest, ValueMenuOffersOtherWhichOpensTheEditor) {
    w.options = 0x800;
    w.texts[1] = "11";
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    os::testanswer_push_popup_text("Other...");
    c->showValuePopup();
    const auto &offered = shell::popup_last_offered();
    // The client's three values and the added "Other...". The text is 11, which is not among 9, 10
    // and 12, so the tick falls on "Other...".
    ASSERT_EQ(offered.size(), 4u);
    EXPECT_EQ(offered[0].text, "9");
    EXPECT_EQ(offered[2].text, "12");
    EXPECT_EQ(offered[3].text, "Other...");
    EXPECT_TRUE(offered[3].ticked);
    EXPECT_FALSE(offered[0].ticked);
    ASSERT_NE(c->getLabel().getCurrentTextEditor(), nullptr);
    // Passing true throws the edit away, so the label keeps the client's text.
    c->getLabel().hideEditor(true);  // as Escape
    EXPECT_EQ(c->getLabel().getCurrentTextEditor(), nullptr);
    EXPECT_EQ(c->getLabel().getText(), "11");
}

TEST_F(CellsTest, HoldingTheMouseTwoHundredMillisecondsOpensTheValueMenu) {
    w.options = 0x800;
    w.texts[1] = "10";
    make();
    // From here time moves only through ui::advance, which makes the limit of 200 ms exact on a
    // slow machine too.
    ui::test_clock(true);
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    const auto at = in_view(c->getLabel(), c->getLabel().getLocalBounds().getCentre());
    const long before = shell::popup_show_count();
    press(at);
    ui::advance(150);
    release(at);
    // 150 + 100 ms is past the limit, so a timer that survived the release would open the menu
    // here.
    ui::advance(100);
    EXPECT_EQ(shell::popup_show_count(), before);
    os::testanswer_push_popup_id(0);
    press(at);
    ui::advance(200);
    EXPECT_EQ(shell::popup_show_count(), before + 1);
    release(at);
}

// The stepper arrows grow with the cell: at x 6, 0.26 h wide, from 0.2 h to 0.8 h.
TEST_F(CellsTest, StepperArrowsTakeTheirSizeFromTheCellHeight) {
    for (int h : {20, 40}) {
        SCOPED_TRACE(h);
        w = World{};
        w.options = 0x800;
        // With no text in the label, the arrows are the only thing drawn in the strip that is
        // scanned below.
        w.texts[1] = "";
        make();
        jdataview_setheight(dv, h);
        view->getTable()->updateContent();
        view->getTable()->resized();
        pump();
        auto *c = cell<LabelCustomComponent>(1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->getHeight(), h);
        const juce::Image img = snapshot(*c);
        // The loops find the box around all pixels more than half opaque. At height 20 it should
        // run from x 6 to 11.2 and y 4 to 16, at height 40 from x 6 to 16.4 and y 8 to 32. The
        // starting values keep right at -1 when nothing is drawn.
        int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < std::min(img.getWidth(), 40); ++x)
                if (img.getPixelAt(x, y).getAlpha() > 128) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "the arrows are drawn";
        EXPECT_NEAR(left, 6, 1);
        // right is the last inked column, so 1 is added to get the edge after it; the same goes
        // for bottom.
        EXPECT_NEAR(right + 1, 6 + 0.26 * h, 1.5);
        EXPECT_NEAR(top, 0.2 * h, 1.5);
        EXPECT_NEAR(bottom + 1, 0.8 * h, 1.5);
        desk.reset();
        object_free(dv);
        dv = nullptr;
        view.reset();
        object_free(client);
        client = nullptr;
    }
}

TEST_F(CellsTest, AClickOutsideAnOpenEditorCommitsItAndOpensNoMenu) {
    w.options = 0x800;
    w.texts[1] = "10";
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    desk->double_click(in_view(c->getLabel(), c->getLabel().getLocalBounds().getCentre()));
    ASSERT_NE(c->getLabel().getCurrentTextEditor(), nullptr);
    c->getLabel().getCurrentTextEditor()->setText("15");
    w.heard.clear();
    // The count is taken after the double click, so that only a menu opened by the closing press
    // would change it.
    const long before = shell::popup_show_count();
    // The press lands on the cell beside the label (the stepper area).
    press(in_view(*c, {3, c->getHeight() / 2}));
    release(in_view(*c, {3, c->getHeight() / 2}));
    EXPECT_EQ(shell::popup_show_count(), before);
    ASSERT_FALSE(w.heard.empty());
    EXPECT_EQ(w.heard[0], "begin");
    EXPECT_EQ(w.heard[1], "value 15");
    EXPECT_EQ(w.heard[2], "end");
}

// ---- side buttons and text lengths ----

TEST_F(CellsTest, ClearCommitsTheEmptyTextAndTheButtonThenReadsSet) {
    w.options = 0x8 | 0x10000;
    w.texts[1] = "some.txt";
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getButton(), nullptr);
    EXPECT_EQ(c->getButton()->getButtonText(), "clear");
    EXPECT_EQ(c->getButton()->getWidth(), 60);
    desk->click(in_view(*c->getButton(), c->getButton()->getLocalBounds().getCentre()));
    EXPECT_EQ(w.heard, (Heard{"begin", "value ", "end"}));  // no atoms
    // The commit emptied the client's text as well, and the button takes its new caption from this
    // refresh.
    c->updateFromClient();
    EXPECT_EQ(c->getButton()->getButtonText(), "set");
    // With no text the button asks a file; Cancel sends nothing.
    w.heard.clear();
    os::testanswer_push_path("");
    desk->click(in_view(*c->getButton(), c->getButton()->getLocalBounds().getCentre()));
    EXPECT_TRUE(w.heard.empty());
}

TEST_F(CellsTest, ChooseAsksTheFolderDialogForTheSingleTypeFold) {
    w.options = 0x8 | 0x10 | 0x1;
    w.fileTypes = {symbol_tofourcc(gensym("fold"))};
    // createTempFile only picks a free name; createDirectory makes the folder.
    const juce::File folder = juce::File::createTempFile("cells");
    ASSERT_TRUE(folder.createDirectory());
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getButton()->getButtonText(), "choose");
    os::testanswer_push_path(folder.getFullPathName().toStdString());
    c->buttonClicked(c->getButton());
    ASSERT_EQ(w.heard.size(), 3u);
    // Only the folder's last name is looked for, so the test does not depend on how the full path
    // is written. Entry 1 is the value between "begin" and "end".
    EXPECT_NE(w.heard[1].find(folder.getFileName().toStdString()), std::string::npos) << w.heard[1];
    // A file outside the search path is stored by its absolute name; Cancel sends nothing.
    w.fileTypes = {symbol_tofourcc(gensym("TEXT"))};
    const juce::File file = folder.getChildFile("x.txt");
    ASSERT_TRUE(file.replaceWithText("x"));
    w.heard.clear();
    os::testanswer_push_path(file.getFullPathName().toStdString());
    c->buttonClicked(c->getButton());
    ASSERT_EQ(w.heard.size(), 3u);
    EXPECT_NE(w.heard[1].find(file.getFullPathName().toStdString()), std::string::npos) << w.heard[1];
    w.heard.clear();
    os::testanswer_push_path("");
    c->buttonClicked(c->getButton());
    EXPECT_TRUE(w.heard.empty());
    folder.deleteRecursively();
}

TEST_F(CellsTest, TheTextBufferIsBoundedWhateverLengthTheClientAnswers) {
    w.texts[1] = "hello";
    w.answerLength = true;
    // A usable length gets a buffer one larger for the closing zero, so 5 asks for 6. Length 0
    // offers no room and shows nothing. A negative or huge answer falls back to 2048 bytes, and
    // since the text itself is short it still appears whole.
    struct Case {
        int32_t length;
        long size;
        const char *shown;
    } cases[] = {{5, 6, "hello"}, {3, 4, "hel"}, {0, 0, ""}, {-5, 2048, "hello"}, {INT32_MAX, 2048, "hello"}};
    w.textLength = 5;
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    for (const Case &k : cases) {
        w.textLength = k.length;
        // Reset before each refresh, or the size from the previous case could pass for this one.
        w.lastTextSize = 0;
        c->updateFromClient();
        EXPECT_EQ(w.lastTextSize, k.size) << k.length;
        EXPECT_EQ(c->getLabel().getText(), k.shown) << k.length;
    }
}


// ---- what is drawn ----

TEST_F(CellsTest, TickedCheckBoxDrawsItsMark) {
    w.kind = 1;
    // The box and its mark are drawn in this theme colour: black here (on colour by default).
    if (!jcolor_lookup(gensym("kivwindow_posttext"))) {
        dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("id"), gensym("kivwindow_posttext"));
        jcolor_fromdictionary(d);
        object_free(d);
    }
    w.values[1] = {L(1)};
    w.values[2] = {L(0)};
    make();
    auto *on = cell<CheckBoxCustomComponent>(1);
    auto *off = cell<CheckBoxCustomComponent>(2);
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    const juce::Image img = snapshot(*view);
    // The crossed box of the ticked row holds more ink than the empty box below it.
    const juce::Rectangle<int> boxOn = view->getLocalArea(on, on->getButton().getBounds());
    const juce::Rectangle<int> boxOff = view->getLocalArea(off, off->getButton().getBounds());
    // The colour passed along is sampled two pixels inside the box's lower right corner,
    // separately for each box, as the ground that its ink is measured against.
    const int inkOn = ink(img, boxOn, img.getPixelAt(boxOn.getRight() - 2, boxOn.getBottom() - 2));
    const int inkOff = ink(img, boxOff, img.getPixelAt(boxOff.getRight() - 2, boxOff.getBottom() - 2));
    EXPECT_GT(inkOff, 0);  // the frame
    // The margin of 8 keeps a few stray edge pixels from passing for a mark.
    EXPECT_GT(inkOn, inkOff + 8);
}

// ---- files from the search path ----

TEST_F(CellsTest, AFileInASearchPathFolderIsStoredByItsBareName) {
    w.options = 0x8 | 0x10 | 0x1;
    w.fileTypes = {symbol_tofourcc(gensym("TEXT"))};
    // The cache is made by the program's second start-up stage; here on first use (it stays).
    if (!pathcache_searchpath()) pathcache_build();
    ASSERT_NE(pathcache_searchpath(), nullptr);
    const juce::File folder = juce::File::createTempFile("cellsearch");
    ASSERT_TRUE(folder.createDirectory());
    // The name has to be unique on the search path, because a bare name no longer says which
    // folder it came from.
    const juce::File file = folder.getChildFile("cellsearch_only.txt");
    ASSERT_TRUE(file.replaceWithText("x"));
    char leaf[PATH_NAME_MAX];
    short id = 0;
    // The closing slash makes the whole string a folder, so id receives that folder itself and no
    // file name is split off into leaf.
    ASSERT_EQ(path_frompathname((folder.getFullPathName() + "/").toRawUTF8(), &id, leaf), 0);
    path_build(pathlist_search(), id, 1);
    make();
    auto *c = cell<LabelCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    os::testanswer_push_path(file.getFullPathName().toStdString());
    c->buttonClicked(c->getButton());
    EXPECT_EQ(w.heard, (Heard{"begin", "value cellsearch_only.txt", "end"}));
    // The search list is shared by the whole program, so the entry is taken out again before its
    // folder disappears; otherwise later tests would search a folder that no longer exists.
    pathlist_removeentry(pathlist_search(), id);
    folder.deleteRecursively();
}

}  // namespace
}  // namespace kiv::test
