// The MIDI Setup window as a user sees it: opened by the global object's
// `midisetup`, the ports of the test driver listed under "Inputs" and
// "Outputs" (read by OCR), real clicks on the letter and offset menus and on
// the Map switch, and the window's place kept while the program runs.
#include <memory>
#include <string>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kiv/sysmidi.h"
#include "media/midisetup.h"
#include "media/sysmidi.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"
#include "support/ui/mididouble.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

namespace tm = kiv::test::midi;
// Interned symbols: equal text gives the same pointer, so the results can be compared directly.
symbol *S(const char *s) { return gensym(s); }

// Searches depth first and tests c before its children, so the outermost table that is showing
// wins. A hidden table is passed over but its children are still searched. Null when no table
// shows.
DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c); t && t->isShowing()) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

// Reads x, y, width and height. Anything other than four values gives an empty vector, so a failed
// read fails the comparison with an expected rectangle instead of passing as zeros.
std::vector<double> rect_of(void *o) {
    double r[4] = {};
    if (object_attr_getdouble_array(o, S("rect"), 4, r) != 4) return {};
    return {r[0], r[1], r[2], r[3]};
}

// Gives each test a driver double with two inputs and one output, and the helpers to open the
// window, find a cell and click it. Edits go in through the table and are checked twice: in the
// layer's port, which holds the value, and in the cell's text, which shows it.
class MidiSetupTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Skipping leaves SetUp here, with layer_ still null. GoogleTest runs TearDown all the
        // same, so the cleanup has to cope with a fixture that was never filled.
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        // A local static, so the interface is loaded by the first test that gets here and kept for
        // the later ones in the same process.
        static const long loaded = load_shipped_interface();
        (void)loaded;
        kiv::os::testanswer_clear();
        tm::DriverSpec d;
        d.inputs = {{"Keys In"}, {"Pads In"}};
        d.outputs = {{"Synth Out"}};
        layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
        kiv::midi::midisetup_reset();
        kiv::midi::midisetup_install();
        // Letters are stored as numbers: 0 is "_", 1 is "a", 3 is "c". "Keys In" therefore holds
        // "a" and "Pads In" has no letter yet.
        layer_->in("Keys In")->abbrev = 1;
        layer_->in("Pads In")->abbrev = 0;
    }
    void TearDown() override {
        // The window goes first, while the ports it lists still exist, then the disposed table
        // components, and the driver layer last.
        close();
        DataViewComponent::deleteDisposed();
        kiv::os::testanswer_clear();
        layer_.reset();
        ViewTest::TearDown();
    }
    // Sends the message a menu command would send, then runs the message loop for 50 ms so that
    // posted work and painting are done before the test looks at the window.
    void open() {
        void *k = app_object_for_test();
        object_method_typed(k, S("midisetup"), 0, nullptr, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    // Does nothing when no window is open, so a test may close the window itself and TearDown can
    // call this again.
    void close() {
        if (void *p = kiv::midi::midisetup_patcher()) object_free(p);
    }
    // Null while there is no view or the view has no canvas, so callers assert on the result
    // before searching it.
    juce::Component *top() {
        auto *v = static_cast<t_patcherview *>(kiv::midi::midisetup_view());
        return v && v->canvas ? v->canvas->getTopLevelComponent() : nullptr;
    }
    // Finds a row by the text its name cell shows, not by a port pointer. With equal names the
    // last one wins, since the loop runs to the end; without a match the result is null. The array
    // belongs to the caller and is freed here, while the row id stays in use afterwards.
    void *row_of(jdataview *dv, const char *name) {
        const long n = jdataview_getnumrows(dv);
        void **rows = jdataview_getallrows(dv);
        void *found = nullptr;
        for (long i = 0; rows && i < n; ++i) {
            char buf[256] = "";
            dataview_client_celltext(dv, S("name"), rows[i], buf, sizeof buf);
            if (std::string(buf) == name) found = rows[i];
        }
        if (rows) sysmem_freeptr(rows);
        return found;
    }
    // Returns what the cell displays, which can differ from its value: an offset of 40 reads "40"
    // here while the value is menu item 2.
    std::string text(jdataview *dv, void *row, const char *column) {
        char buf[256] = "";
        dataview_client_celltext(dv, S(column), row, buf, sizeof buf);
        return buf;
    }
    // Turns a row and a column name into a rectangle in t's own coordinates. The row number counts
    // within its section, so the section has to be passed along; the table's position is then
    // converted because click() expects a point relative to the component it is given.
    juce::Rectangle<int> cell(DataViewComponent *t, void *row, const char *column) {
        jdataview_section *s = nullptr;
        const long r = jdataview_row2id(t->getDataView(), row, &s);
        return t->getLocalArea(t->getTable(), t->getTable()->getSectionRowPosition(
                                                   s, int(r), int(jdataview_colname2id(t->getDataView(), S(column)))));
    }
    // A quick real click through the window's peer.
    void click(juce::Component &c, juce::Point<int> at) {
        juce::Component *w = c.getTopLevelComponent();
        juce::ComponentPeer *peer = w->getPeer();
        ASSERT_NE(peer, nullptr);
        // The peer takes positions relative to the window, not to the component that was clicked.
        const juce::Point<float> p = w->getLocalPoint(&c, at).toFloat();
        auto send = [&](juce::ModifierKeys m, juce::int64 t) {
            // Set globally as well as passed to the peer, so code that asks for the current
            // modifiers sees the same button state as the event.
            juce::ModifierKeys::currentModifiers = m;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, t);
        };
        // Each click is stamped a further second ahead, the first at now + 1000 ms and the second
        // at now + 2000 ms, so two clicks on one cell are not taken for a double click.
        const juce::int64 t0 = juce::Time::currentTimeMillis() + 1000 * ++clicks;
        // A move without buttons comes first, so the component under the pointer is known before
        // the press; press and release follow at 10 and 20 ms.
        send({}, t0);
        send(juce::ModifierKeys::leftButtonModifier, t0 + 10);
        send({}, t0 + 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    // Chooses a menu item by its text through a real click on the cell.
    std::vector<kiv::shell::OfferedItem> choose(DataViewComponent *t, void *row, const char *column,
                                                const char *item) {
        // The answer must be queued before the click, because the menu opens while the click is
        // being handled and takes its answer then.
        kiv::os::testanswer_push_popup_text(item);
        click(*t, cell(t, row, column).getCentre());
        return kiv::shell::popup_last_offered();
    }
    // Clicks sent so far; click() uses it to space the time stamps.
    int clicks = 0;
    std::unique_ptr<tm::Layer> layer_;
};

// Runs one window through its letter, offset and Map columns in turn. The steps build on each
// other: the letter set on "Keys In" in SetUp disables "a", and the offsets chosen early are still
// there for the later checks.
TEST_F(MidiSetupTest, TheWindowListsThePortsAndEditsThemWithRealClicks) {
    open();
    ASSERT_NE(kiv::midi::midisetup_instance(), nullptr);
    juce::Component *w = top();
    ASSERT_NE(w, nullptr);
    DataViewComponent *t = find_table(*w);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    const std::string read = ocr(snapshot(*t, 2.0f), 3);
    for (const char *s : {"Inputs", "Outputs", "Keys In", "Pads In", "Synth Out", "Abbrev", "Offset"})
        EXPECT_TRUE(ocr_contains(read, s)) << s << " in: " << read;

    // B's letter menu: "_" and a-z with "a" (A's) disabled; "c" chosen.
    void *pads = row_of(dv, "Pads In");
    ASSERT_NE(pads, nullptr);
    std::vector<kiv::shell::OfferedItem> offered = choose(t, pads, "abbrev", "c");
    std::vector<std::string> items;
    std::vector<std::string> disabled;
    for (const auto &i : offered) {
        // Separators and headers cannot be chosen. Leaving them out makes the index equal the
        // stored number: items[0] is "_" and items[3] is "c".
        if (i.separator || i.header) continue;
        items.push_back(i.text);
        if (!i.enabled) disabled.push_back(i.text);
    }
    ASSERT_EQ(items.size(), 27u);
    EXPECT_EQ(items.front(), "_");
    EXPECT_EQ(items[1], "a");
    EXPECT_EQ(items.back(), "z");
    EXPECT_EQ(disabled, (std::vector<std::string>{"a"}));
    EXPECT_EQ(layer_->in("Pads In")->abbrev, 3);
    EXPECT_EQ(text(dv, pads, "abbrev"), "c");

    // The offset menu: item 2 (32) chosen; a port at 40 shows "40" and selects item 2.
    choose(t, pads, "offset", "32");
    EXPECT_EQ(layer_->in("Pads In")->offset, 32);
    EXPECT_EQ(text(dv, pads, "offset"), "32");
    void *keys = row_of(dv, "Keys In");
    // Written straight into the port, past the table. The text read next is already "40", so the
    // cell asks the port each time rather than keeping a copy.
    layer_->in("Keys In")->offset = 40;
    EXPECT_EQ(text(dv, keys, "offset"), "40");
    atom v;
    long n = 1;
    dataview_client_cellvalue(dv, S("offset"), keys, n, &v);
    // 40 lies between the items 32 and 48 and counts as the lower one, item 2, although the text
    // shows the exact 40.
    EXPECT_EQ(atom_getlong(&v), 2);
    // The direct write above told the table nothing, so the row is redrawn by hand before the
    // snapshot.
    jdataview_redrawrow(dv, keys);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const std::string after = ocr(snapshot(*t, 2.0f), 3);
    EXPECT_TRUE(ocr_contains(after, "40")) << after;
    EXPECT_TRUE(ocr_contains(after, "32")) << after;
    // Its menu ticks item 2; choosing 48 moves it there.
    std::string ticked;
    // The menu is recorded as it was offered, before the choice takes effect, so the tick is still
    // on 32 while the port ends at 48.
    for (const auto &i : choose(t, keys, "offset", "48"))
        if (i.ticked) ticked = i.text;
    EXPECT_EQ(ticked, "32");
    EXPECT_EQ(layer_->in("Keys In")->offset, 48);

    // Map on, on again, off on the output: the mapped outputs go +1, stay, -1; on an input only its flag.
    void *synth = row_of(dv, "Synth Out");
    ASSERT_NE(synth, nullptr);
    // Taken as a base so that the checks measure the change and not an absolute count.
    const int32_t base = sysmidi_mappedoutputs();
    EXPECT_EQ(layer_->out("Synth Out")->mapping, 0);
    click(*t, cell(t, synth, "mappingenable").getCentre());
    EXPECT_EQ(layer_->out("Synth Out")->mapping, 1);
    EXPECT_EQ(sysmidi_mappedoutputs(), base + 1);
    atom on;
    atom_setlong(&on, 1);
    // A click would toggle the switch, so the repeated "on" is set through the client call.
    // Setting 1 over 1 must not count the output twice.
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, S("mappingenable")), synth, 1, &on);
    EXPECT_EQ(sysmidi_mappedoutputs(), base + 1);
    click(*t, cell(t, synth, "mappingenable").getCentre());
    EXPECT_EQ(layer_->out("Synth Out")->mapping, 0);
    EXPECT_EQ(sysmidi_mappedoutputs(), base);
    // The input's starting flag is not assumed; the click only has to change it, and the count of
    // mapped outputs has to stay put.
    const uint8_t before = layer_->in("Keys In")->mapping;
    click(*t, cell(t, keys, "mappingenable").getCentre());
    EXPECT_NE(layer_->in("Keys In")->mapping, before);
    EXPECT_EQ(sysmidi_mappedoutputs(), base);
}

// The window's place outlives closing but not a reset. Along the way the view pointer has to be
// fetched again after each reopening, because closing frees the patcher it belongs to.
TEST_F(MidiSetupTest, TheWindowComesBackWhereItClosedUntilTheProgramRestarts) {
    open();
    void *view = kiv::midi::midisetup_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(rect_of(view), (std::vector<double>{300, 100, 386, 400}));
    // A second opening fronts the same window.
    void *first = kiv::midi::midisetup_instance();
    open();
    // The same instance pointer shows that opening twice made no second window, so the view
    // fetched above is still valid for the move below.
    EXPECT_EQ(kiv::midi::midisetup_instance(), first);
    double moved[4] = {500, 200, 400, 300};
    object_attr_setdouble_array(view, S("rect"), 4, moved);
    // Gives the move time to reach the window before it closes, since the place at closing is what
    // the next opening must show.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    close();
    EXPECT_EQ(kiv::midi::midisetup_instance(), nullptr);
    open();
    view = kiv::midi::midisetup_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(rect_of(view), (std::vector<double>{500, 200, 400, 300}));
    close();
    // A restart of the program: the first rectangle again.
    kiv::midi::midisetup_reset();
    // The window is already closed here, so the module's reset and the layer's restart happen with
    // no view open.
    layer_->restart();
    open();
    view = kiv::midi::midisetup_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(rect_of(view), (std::vector<double>{300, 100, 386, 400}));
    // The rows follow a driver change.
    juce::Component *w = top();
    ASSERT_NE(w, nullptr);
    DataViewComponent *t = find_table(*w);
    ASSERT_NE(t, nullptr);
    // Two inputs and one output; the section headings are not counted as rows.
    EXPECT_EQ(jdataview_getnumrows(t->getDataView()), 3);
    // The ports have not changed, so a rebuild on this notice must give three rows again, neither
    // doubled nor lost.
    object_notify(sysmidi_getinstance(), S("sysmidi_changed"), nullptr);
    EXPECT_EQ(jdataview_getnumrows(t->getDataView()), 3);
    // A deleted port's row goes; the rest stay readable.
    layer_->in("Pads In")->deleted = 1;
    // Removal takes two steps: the port is marked, then this call drops the marked ones. The table
    // follows without a further notice from the test.
    sysmidi_deletemarked(1);
    EXPECT_EQ(jdataview_getnumrows(t->getDataView()), 2);
    const std::string read = ocr(snapshot(*t, 2.0f), 3);
    EXPECT_FALSE(ocr_contains(read, "Pads In")) << read;
    EXPECT_TRUE(ocr_contains(read, "Keys In")) << read;
}

}  // namespace
}  // namespace kiv::test
