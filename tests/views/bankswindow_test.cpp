// The parameter banks window as a user sees it: the banks of a hub under an
// outside host device, their names and slots read back by OCR, slot menus of
// the indexed parameters chosen with real clicks, banks added after the
// selected one, and rows that stay readable between a removal and the hub's
// deferred refresh.
#include <memory>
#include <string>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kiv/themes.h"
#include "mappingfixture.h"
#include "os/testanswer.h"
#include "parameters/bankswindow.h"
#include "parameters/hub.h"
#include "shell/popupmenu.h"
#include "support/maindouble.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

using namespace kiv::params;
symbol *S(const char *s) { return gensym(s); }

struct Device {
    object_header header;
};

// Searches depth first, testing a component before its children. A hidden table does not end the
// search, and isShowing needs an open window, so a null result means no table is on screen.
DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c); t && t->isShowing()) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

class BanksWindowTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        // The static makes the interface load once per process, on the first SetUp, however many
        // tests run.
        static const long loaded = load_shipped_interface();
        (void)loaded;
        kiv::os::testanswer_clear();
        param_banks_window_reset();
        // The class registry outlives a test, so the class is made by the first SetUp and looked
        // up by later ones.
        class_record *c = class_findbyname(S("nobox"), S("kfl_device"));
        if (!c) {
            c = class_new("kfl_device", nullptr, nullptr, long(sizeof(Device)), nullptr, 0);
            class_register(S("nobox"), c);
        }
        device = object_alloc(c);
        // The dials supply the parameters a slot menu can offer; the menu test picks "A" by name.
        p = dials({{"a", "A"}, {"b", "B"}});
        hub = param_hub_getforpatcher(p, true);
        param_hub_ensure_tables(hub);
        hub->state->plug_device = device;  // banks belong to a hub under an outside host
    }
    // The window goes first, while the hub still has its device. The device is freed last, after
    // the hub has let go of it and the base fixture has torn down the rest.
    void TearDown() override {
        if (hub && hub->state->banks_window) object_free(hub->state->banks_window);
        if (hub) {
            // A test that stops early while its fake parameters are in the index leaves pointers
            // to destroyed objects there. The saved copy goes back before the base teardown; an
            // empty copy means nothing is left to restore.
            if (HubTable *t = hub->state->cur()) t->index = saved_index.empty() ? t->index : saved_index;
            hub->state->plug_device = nullptr;
        }
        DataViewComponent::deleteDisposed();
        kiv::os::testanswer_clear();
        MappingTest::TearDown();
        object_free(device);
    }
    // Returns the pointer the hub keeps for its window, read after the message loop has run for 50
    // ms. It is null when no window opened, so callers assert on it.
    void *show() {
        object_method(hub, S("showbankswindow"));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        return hub->state->banks_window;
    }
    // Runs the driven queues first, then the message loop, so that deferred work such as the hub's
    // refresh is done before rows are read.
    void settle_ui() {
        DrivenQueues q;
        q.settle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    // Asks the table's client for each cell's text, so it needs no painting. The entries follow
    // the order of the row array, which the caller must free; a null array gives an empty result.
    std::vector<std::string> column(jdataview *dv, const char *name) {
        std::vector<std::string> out;
        const long n = jdataview_getnumrows(dv);
        void **rows = jdataview_getallrows(dv);
        for (long i = 0; rows && i < n; ++i) {
            char buf[256] = "";
            dataview_client_celltext(dv, S(name), rows[i], buf, sizeof buf);
            out.push_back(buf);
        }
        if (rows) sysmem_freeptr(rows);
        return out;
    }
    // Gives null when i is past the last row. The handle is copied out before the array is freed;
    // callers ask again after each refresh rather than keep one.
    void *row(jdataview *dv, long i) {
        void **rows = jdataview_getallrows(dv);
        void *r = rows && i < jdataview_getnumrows(dv) ? rows[i] : nullptr;
        if (rows) sysmem_freeptr(rows);
        return r;
    }
    // A row's number counts within its section, so row2id supplies both. The rectangle comes back
    // in the inner table's coordinates and is converted to those of t, which click() expects.
    juce::Rectangle<int> cell(DataViewComponent *t, void *r, const char *col) {
        jdataview_section *s = nullptr;
        const long n = jdataview_row2id(t->getDataView(), r, &s);
        return t->getLocalArea(t->getTable(), t->getTable()->getSectionRowPosition(
                                                   s, int(n), int(jdataview_colname2id(t->getDataView(), S(col)))));
    }
    void click(juce::Component &c, juce::Point<int> at) {
        juce::Component *w = c.getTopLevelComponent();
        juce::ComponentPeer *peer = w->getPeer();
        ASSERT_NE(peer, nullptr);
        // The peer takes positions relative to the window, not to the component clicked.
        const juce::Point<float> pt = w->getLocalPoint(&c, at).toFloat();
        auto send = [&](juce::ModifierKeys m, juce::int64 t) {
            juce::ModifierKeys::currentModifiers = m;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pt, m,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, t);
        };
        // Each click is stamped a further second ahead: the first at now + 1000 ms, the second at
        // now + 2000. Clicks in quick succession are thus too far apart to count as a double
        // click.
        const juce::int64 t0 = juce::Time::currentTimeMillis() + 1000 * ++clicks;
        // A move with no button down comes first, so the pointer is over the cell before the
        // press.
        send({}, t0);
        send(juce::ModifierKeys::leftButtonModifier, t0 + 10);
        send({}, t0 + 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    void newbank() { ASSERT_EQ(hub_newbank(hub, nullptr, -1, S(""), 0, nullptr), 0); }

    void *device = nullptr;
    jpatcher *p = nullptr;
    param_hub *hub = nullptr;
    // The real parameter index while a test has fakes in its place; empty at other times.
    std::vector<param_object *> saved_index;
    int clicks = 0;
};

TEST_F(BanksWindowTest, BanksShowTheirNamesAndSlotsAndSlotMenusListTheIndexedParameters) {
    NEED_DISPLAY();
    ASSERT_NE(param_hub_getbanks(hub), nullptr);
    while (param_hub_getbanks(hub)->size() < 3) newbank();
    settle_ui();
    void *w = show();
    ASSERT_NE(w, nullptr);
    auto *v = static_cast<t_patcherview *>(param_banks_window_view(w));
    ASSERT_NE(v, nullptr);
    DataViewComponent *t = find_table(*v->canvas->getTopLevelComponent());
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    ASSERT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(column(dv, "bankname")[2], "Bank 3");
    atom value;
    // The cell's value is the bank's index from zero, as a symbol, while its text counts from one:
    // "2" against "Bank 3".
    dataview_client_cellvalue(dv, S("bankname"), row(dv, 2), 1, &value);
    EXPECT_STREQ(atom_getsym(&value)->name, "2");
    const std::string read = ocr(snapshot(*t, 2.0f), 3);
    EXPECT_TRUE(ocr_contains(read, "Bank 3")) << read;
    EXPECT_TRUE(ocr_contains(read, "Name")) << read;

    // A slot holding the empty symbol shows "-".
    static_cast<ParamBank *>(row(dv, 2))->params[0] = S("");
    // The row handle is the window's own ParamBank, so the write shows at once, with no refresh.
    EXPECT_EQ(column(dv, "param1")[2], "-");

    // A real click on a slot, "A" chosen from its menu: the hub's bank holds it.
    kiv::os::testanswer_push_popup_text("A");
    // The menu's answer has to be queued before the click that opens it. Columns count from one
    // and slots from zero, so "param3" is params[2].
    click(*t, cell(t, row(dv, 1), "param3").getCentre());
    settle_ui();
    EXPECT_EQ((*param_hub_getbanks(hub))[1].params[2], S("A"));
    EXPECT_EQ(column(dv, "param3")[1], "A");
    // "--" stores "-".
    kiv::os::testanswer_push_popup_text("--");
    click(*t, cell(t, row(dv, 1), "param3").getCentre());
    settle_ui();
    EXPECT_EQ((*param_hub_getbanks(hub))[1].params[2], S("-"));

    // With 600 indexed parameters a slot menu holds "--" and the first 511 long names.
    std::vector<std::unique_ptr<param_object>> fakes;
    HubTable *table = hub->state->cur();
    ASSERT_NE(table, nullptr);
    saved_index = table->index;
    table->index.clear();
    for (int i = 0; i < 600; ++i) {
        // The index holds bare pointers, so the fakes must stay alive until the real index is
        // back.
        fakes.push_back(std::make_unique<param_object>());
        fakes.back()->parameter_longname = S(("P" + std::to_string(i)).c_str());
        table->index.push_back(fakes.back().get());
    }
    atom items[1024];
    char *enabled = nullptr;
    long current = -1;
    // There is room for 1024 items, so the caller's array is not what limits the menu: "--" plus
    // 511 names makes 512, and the last, items[511], is "P510".
    const long n = dataview_client_cellmenu(dv, S("param1"), row(dv, 0), 1024, items, &enabled, &current);
    if (enabled) sysmem_freeptr(enabled);
    ASSERT_EQ(n, 512);
    EXPECT_STREQ(atom_getsym(&items[0])->name, "--");
    EXPECT_STREQ(atom_getsym(&items[1])->name, "P0");
    EXPECT_STREQ(atom_getsym(&items[511])->name, "P510");
    table->index = saved_index;
    // Emptying the copy tells TearDown that the index is already restored.
    saved_index.clear();
}

// The device's name is text in the window's title, never read as attributes.
TEST_F(BanksWindowTest, TheTitleHoldsTheNameAsText) {
    // The quote would end a quoted value and "@title" would start a new attribute if the name were
    // pasted into attribute text.
    p->name = S("q\" @title Injected \".kivpat");
    void *w = show();
    ASSERT_NE(w, nullptr);
    auto *view = static_cast<t_patcherview *>(object_method(w, S("getpatcherview")));
    void *patcher = view ? view->patcher : param_banks_window_view(w);
    ASSERT_NE(patcher, nullptr);
    symbol *title = object_attr_getsym(patcher, S("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->name, "Parameter Banks in q\" @title Injected \".kivpat");
}

TEST_F(BanksWindowTest, AddingRemovingAndTheHubsRowUpdates) {
    NEED_DISPLAY();
    ASSERT_NE(param_hub_getbanks(hub), nullptr);
    while (param_hub_getbanks(hub)->size() < 3) newbank();
    (*param_hub_getbanks(hub))[1].name = S("Drums");
    settle_ui();
    void *w = show();
    ASSERT_NE(w, nullptr);
    auto *v = static_cast<t_patcherview *>(param_banks_window_view(w));
    DataViewComponent *t = find_table(*v->canvas->getTopLevelComponent());
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();

    // Bank 1 selected by a real click: addbank inserts the new bank at 2.
    click(*t, cell(t, row(dv, 1), "bankname").getCentre());
    ASSERT_EQ(jdataview_selectedrowcount(dv), 1);
    long handled = 0;
    EXPECT_NE(object_method(w, S("updatecommand"), S("removebank"), &handled), nullptr);
    object_method(w, S("addbank"));
    settle_ui();
    ASSERT_EQ(param_hub_getbanks(hub)->size(), 4u);
    // Numbered names follow the place: the new bank at index 2 shows "Bank 3", and the one it
    // pushed down now shows "Bank 4". "Drums" keeps its name and place.
    EXPECT_EQ(column(dv, "bankname"), (std::vector<std::string>{"Bank 1", "Drums", "Bank 3", "Bank 4"}));
    EXPECT_EQ((*param_hub_getbanks(hub))[1].name, S("Drums"));
    EXPECT_EQ((*param_hub_getbanks(hub))[2].name, S(""));
    // Nothing selected: appended.
    t->deselectAll();
    object_method(w, S("addbank"));
    settle_ui();
    EXPECT_EQ(param_hub_getbanks(hub)->size(), 5u);

    // Removing the selected bank 1: a paint before the hub's deferred refresh
    // reads the window's own rows, never the hub's changed list.
    t->selectRow(jdataview_getdefaultsection(dv), 1, false);
    ASSERT_EQ(jdataview_selectedrowcount(dv), 1);
    object_method(w, S("removebank"));
    // No settle_ui() may come before the snapshot below: the hub's list is already one shorter,
    // while the table still has to draw "Drums" from its old rows.
    EXPECT_EQ(param_hub_getbanks(hub)->size(), 4u);
    EXPECT_EQ((*param_hub_getbanks(hub))[1].name, S(""));
    t->repaint();
    const std::string between = ocr(snapshot(*t, 2.0f), 3);
    EXPECT_TRUE(ocr_contains(between, "Drums")) << between;
    settle_ui();
    EXPECT_EQ(column(dv, "bankname"), (std::vector<std::string>{"Bank 1", "Bank 2", "Bank 3", "Bank 4"}));

    // deletebank outside the rows changes nothing; on a single row it empties the table.
    object_method(w, S("deletebank"), reinterpret_cast<void *>(intptr_t(5)));
    // Four rows have indexes 0 to 3, so 5 matches none.
    EXPECT_EQ(jdataview_getnumrows(dv), 4);
    std::vector<ParamBank> one(1);
    one[0].index = 0;
    one[0].name = S("Solo");
    for (auto &s : one[0].params) s = S("-");
    object_method(w, S("addsomerows"), &one);
    // The rows passed in replace the four that were there; they are not added to them.
    ASSERT_EQ(jdataview_getnumrows(dv), 1);
    // With one row left the index is not matched: 7 still removes it. The section itself stays.
    object_method(w, S("deletebank"), reinterpret_cast<void *>(intptr_t(7)));
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_numsections(dv), 1);
}

TEST_F(BanksWindowTest, AClosedWindowsPlaceIsWhereTheNextOneOpens) {
    NEED_DISPLAY();
    ASSERT_NE(param_hub_getbanks(hub), nullptr);
    void *w = show();
    ASSERT_NE(w, nullptr);
    void *view = param_banks_window_view(w);
    double moved[4] = {200, 150, 800, 400};
    object_attr_setdouble_array(view, S("rect"), 4, moved);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    // Closes the window by freeing its patcher rather than the window object; the hub's pointer
    // must be cleared this way too, or the next show() would return a dead window.
    object_free(static_cast<t_patcherview *>(view)->patcher);
    EXPECT_EQ(hub->state->banks_window, nullptr);
    w = show();
    ASSERT_NE(w, nullptr);
    double r[4] = {};
    object_attr_getdouble_array(param_banks_window_view(w), S("rect"), 4, r);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{200, 150, 800, 400}));
}

}  // namespace
}  // namespace kiv::test
