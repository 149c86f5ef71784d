// The mappings window and the sidebar's Mappings tab as a user sees them: the
// tab that picks the source (read by OCR and clicked), the rows of the chosen
// source, cells that refuse edits, edits that become undo steps, and the
// window opened from a mappings box or shown in the sidebar.
#include <algorithm>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kiv/dicthelpers.h"
#include "kiv/linklist.h"
#include "kiv/newobject.h"
#include "kiv/obex.h"
#include "kiv/themes.h"
#include "mappingfixture.h"
#include "parameters/mappingswindow.h"
#include "support/maindouble.h"
#include "support/ui/drawntext.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "shell/jwind.h"
#include "shell/toplevelwindow.h"

namespace kiv::test {
namespace {

using namespace kiv::params;

// Symbols are interned, so comparing two of them with EXPECT_EQ compares pointers and holds
// exactly when the names are equal.
symbol *S(const char *s) { return gensym(s); }

// Searches depth first and answers the first table that is really on screen. isShowing also asks
// the parents, so a table inside a hidden drawer is passed over; the window must be open and the
// message loop must have run before this is called.
DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c); t && t->isShowing()) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

// Finds the text field of a cell being edited. It tests the field's own visible flag, not its
// parents' as find_table does; null means that no edit is under way.
juce::TextEditor *find_editor(juce::Component &c) {
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c); e && e->isVisible()) return e;
    for (auto *child : c.getChildren())
        if (auto *e = find_editor(*child)) return e;
    return nullptr;
}

// Opens mappings windows on patchers of dials and looks at them both through the data view's
// client calls and through the drawn components. Patchers whose window a test opens are noted in
// opened, so that TearDown can close what is left.
class MappingsWindowTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        // The cell test reads this grey back and compares the text colour of refused cells with
        // it, so its red of 0.6 must differ from the black the test starts from.
        dictionary *colour = dictionary_fromjsonstring(R"({"id":"inspector_disabled_text","oncolor":[0.6,0.6,0.6,1.0]})");
        jcolor_fromdictionary(colour);
        // Registering a colour leaves the dictionary ours, so it is freed after use, here and in
        // the loop below.
        object_free(colour);
        // The theme colours the window and its tab link to.
        for (const char *c : {R"({"id":"inspector_background","oncolor":[0.961,0.961,0.961,1.0]})",
                              R"({"id":"refbar_stripe2","oncolor":[0.93,0.93,0.93,1.0]})",
                              R"({"id":"toolbar_enabled_off","oncolor":[0.2,0.2,0.2,1.0]})",
                              R"({"id":"toolbar_disabled_active","oncolor":[0.604,0.604,0.604,1.0]})",
                              R"({"id":"inspector_tab","oncolor":[0.898,0.898,0.898,1.0]})",
                              R"({"id":"kivwindow_posttext","oncolor":[0.1,0.1,0.1,1.0]})"}) {
            dictionary *d = dictionary_fromjsonstring(c);
            jcolor_fromdictionary(d);
            object_free(d);
        }
        // A static local, so the interface is loaded by the first test of the process and not
        // again, while the colours above are registered anew for each test.
        static const long loaded = load_shipped_interface();
        (void)loaded;
    }
    void TearDown() override {
        // The windows are closed while their patchers and records still exist, since window()
        // finds them through the record. A patcher opened twice is listed twice; the second lookup
        // then finds no window and is skipped.
        for (jpatcher *p : opened)
            if (void *w = window(p)) object_free(w);
        DataViewComponent::deleteDisposed();
        MappingTest::TearDown();
    }
    void *window(jpatcher *p) {
        // Passing false keeps the lookup from creating a record, so asking for a window leaves the
        // patcher as it was. The window hangs on the record under a fixed name, which is how a
        // second request can find the first window.
        pmap_record *r = pmap_getrecord(p, false);
        void *w = nullptr;
        if (r) object_obex_lookup(r, S("##mappingswindow##"), &w);
        return w;
    }
    void *open(jpatcher *p) {
        // Here the record is created if the patcher has none. The 30 ms of message loop below let
        // the window come up before its components are searched.
        pmap_open_window(record(p));
        opened.push_back(p);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
        return window(p);
    }
    static juce::Component *top_of(void *w) {
        auto *v = static_cast<t_patcherview *>(object_method(w, S("getpatcherview")));
        return v && v->canvas ? v->canvas->getTopLevelComponent() : nullptr;
    }
    // Lets the record's refill run.
    void settle_ui() {
        // The queued work runs first, as it changes the rows; the message loop then lets the
        // components follow.
        DrivenQueues q;
        q.settle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    // Answers the texts of one column in the data view's row order, for the rows of the current
    // filter. The row array is allocated for the caller and freed here; a null array gives an
    // empty list.
    std::vector<std::string> rows(jdataview *dv, const char *column) {
        std::vector<std::string> out;
        const long n = jdataview_getnumrows(dv);
        void **r = jdataview_getallrows(dv);
        for (long i = 0; r && i < n; ++i) {
            char buf[256] = "";
            dataview_client_celltext(dv, S(column), r[i], buf, sizeof buf);
            out.push_back(buf);
        }
        if (r) sysmem_freeptr(r);
        return out;
    }
    // A row's id is the pointer to its mapping, which is why it can be cast and its parameter
    // read. Mappings that the filter leaves out are not found, so callers ask again after changing
    // the filter rather than keep an old row.
    void *row_of(jdataview *dv, const char *parameter) {
        const long n = jdataview_getnumrows(dv);
        void **r = jdataview_getallrows(dv);
        void *found = nullptr;
        for (long i = 0; r && i < n; ++i)
            if (static_cast<parameter_mapping *>(r[i])->parameter == S(parameter)) found = r[i];
        if (r) sysmem_freeptr(r);
        return found;
    }
    // Sends the events through the native peer, so that JUCE's own hit testing picks the
    // component. The point is given in the coordinates of c and converted to those of the window.
    // The ASSERT leaves this function alone, not the test that called it.
    void click(juce::Component &top, juce::Component &c, juce::Point<int> at) {
        juce::ComponentPeer *peer = top.getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<float> p = top.getLocalPoint(&c, at).toFloat();
        auto send = [&](juce::ModifierKeys m, juce::int64 t) {
            // Components may ask for the current modifiers instead of the event's, so both are set
            // to the same state.
            juce::ModifierKeys::currentModifiers = m;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, t);
        };
        // Puts successive clicks at least a second apart in event time, so that JUCE does not join
        // them into a double click: the first is stamped 1000 ms ahead of the clock, the second
        // 2000.
        const juce::int64 t0 = juce::Time::currentTimeMillis() + 1000 * ++clicks;
        // A move without buttons comes first, so the pointer is over the target before the press;
        // the release follows 10 ms after it.
        send({}, t0);
        send(juce::ModifierKeys::leftButtonModifier, t0 + 10);
        send({}, t0 + 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    int clicks = 0;
    std::vector<jpatcher *> opened;
};

TEST_F(MappingsWindowTest, OpensOnTheSourceInUseAndTheTabSwitchesTheLearnSource) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    ASSERT_NE(add(p, "key", "107.char.key", "A", 0, 127, 1), nullptr);
    void *w = open(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pmap_window_filter(w), S("key"));
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    auto *tab = static_cast<jbox *>(pmap_window_tab(w));
    ASSERT_NE(tab, nullptr);
    // Tabs count from 0: MIDI is 0 on the left and Keyboard is 1 on the right, which the OCR
    // halves below confirm.
    EXPECT_EQ(object_attr_getlong(tab, S("activetab")), 1);
    // The number in the key is a character code: 107 is shown as "k".
    EXPECT_EQ(rows(pmap_window_dataview(w), "source"), (std::vector<std::string>{"k"}));

    // Closed, a MIDI mapping added and learning on: it opens on MIDI.
    object_free(w);
    ASSERT_EQ(window(p), nullptr);
    ASSERT_NE(add(p, "midi", "7.ctrl.0.chan.1.port.midi", "B"), nullptr);
    ASSERT_EQ(pmap_set_learn_source(record(p), S("midi"), true), 0);
    w = open(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pmap_window_filter(w), S("midi"));
    top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    const juce::Image shot = snapshot(*top);
    auto *tv = static_cast<t_patcherview *>(object_method(w, S("getpatcherview")));
    auto *tabc = tv->canvas->findBoxComponent(static_cast<jbox *>(pmap_window_tab(w)));
    ASSERT_NE(tabc, nullptr);  // the tab is clicked below
    // The tab row is drawn above the table, both names in it.
    const juce::Rectangle<int> tt = top->getLocalArea(t, t->getLocalBounds());
    // The two tabs share the table's width, so each half is read by itself and must hold its own
    // name. The strip starts 30 pixels above the table and is 29 high, ending one pixel short of
    // it.
    const int half = tt.getWidth() / 2;
    const std::string midi = ocr(shot.getClippedImage({tt.getX(), tt.getY() - 30, half, 29}), 3);
    const std::string keys = ocr(shot.getClippedImage({tt.getX() + half, tt.getY() - 30, half, 29}), 3);
    EXPECT_TRUE(ocr_contains(midi, "MIDI")) << midi;
    EXPECT_TRUE(ocr_contains(keys, "Keyboard")) << keys;
    // Drawn at twice the size for the OCR. The key 7.ctrl.0.chan.1.port.midi reads as CC#7/1/a:
    // controller 7, channel 0 counted from 1, and port 1 as its letter.
    const std::string table = ocr(snapshot(*t, 2.0f), 3);
    EXPECT_TRUE(ocr_contains(table, "CC#7/1/a")) << table;
    EXPECT_TRUE(ocr_contains(table, "Source")) << table;

    // A real click on "Keyboard" while learning: keys are the learn source.
    click(*top, *tabc, {tabc->getWidth() * 3 / 4, tabc->getHeight() / 2});
    // The click at three quarters of the width hit the middle of the right tab. It must change the
    // learn source in the record and the window's filter together, so both are checked.
    symbol *source = nullptr;
    EXPECT_TRUE(pmap_learning(record(p), &source));
    EXPECT_EQ(source, S("key"));
    EXPECT_EQ(pmap_window_filter(w), S("key"));
    EXPECT_EQ(rows(pmap_window_dataview(w), "parameter"), (std::vector<std::string>{"A"}));
    // Learning is switched off again before the window is closed.
    pmap_set_learn_source(record(p), S("key"), false);
}

TEST_F(MappingsWindowTest, CellsThatDoNotApplyRefuseEditsAndEditsAreUndoSteps) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    // One mapping of each kind: a key (flags 1), a note (flags 3) and a controller (flags 2).
    // Which cells can be edited depends on that kind.
    ASSERT_NE(add(p, "key", "107.char.key", "A", 0, 127, 1), nullptr);
    ASSERT_NE(add(p, "midi", "60.note.0.chan.midi", "B", 0, 127, 3), nullptr);
    ASSERT_NE(add(p, "midi", "7.ctrl.0.chan.midi", "C", 0, 127, 2), nullptr);
    void *w = open(p);
    ASSERT_NE(w, nullptr);
    jdataview *dv = pmap_window_dataview(w);
    ASSERT_NE(dv, nullptr);
    auto *ctl = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
    // The call fills an on and an off colour; the checks use the red of the on colour.
    double grey[4] = {}, off[4] = {};
    ASSERT_EQ(jcolor_getcolor(S("inspector_disabled_text"), grey, off), 0);

    // Exponent and steps need a continuous source, so a note refuses both while a controller takes
    // an exponent. Relative applies to both MIDI kinds, and a key refuses all three.
    struct Case {
        const char *filter, *param, *column;
        bool editable;
    } cases[] = {
        {"midi", "B", "exponent", false}, {"midi", "B", "steps", false}, {"midi", "B", "relative", true},
        {"midi", "C", "exponent", true},  {"midi", "C", "relative", true}, {"key", "A", "exponent", false},
        {"key", "A", "steps", false},     {"key", "A", "relative", false},
    };
    for (const Case &c : cases) {
        // The window hears this through the record and shows the rows of that source. It must come
        // before row_of, which sees the filtered rows alone.
        object_notify(record(p), S("updatefilter"), S(c.filter));
        void *row = row_of(dv, c.param);
        ASSERT_NE(row, nullptr) << c.param;
        EXPECT_EQ(dataview_client_celleditable(dv, S(c.column), row), c.editable ? 1 : 0) << c.param << c.column;
        // Starts black, so a cell whose colour the client leaves untouched counts as not grey.
        jrgba colour{0, 0, 0, 1};
        dataview_client_celltextcolor(dv, jdataview_getnamedcolumn(dv, S(c.column)), row, &colour);
        // Compares two truths: the text is grey exactly when the cell cannot be edited.
        EXPECT_EQ(std::abs(colour.red - grey[0]) < 1e-6, !c.editable) << c.param << c.column;
        if (!c.editable) {
            // The value is handed straight to the client, past the editable check of the table, so
            // the client itself has to refuse it. An undo stack of unchanged size shows that
            // nothing was recorded.
            const long before = linklist_getsize(ctl->undo->undostack);
            atom v;
            atom_setfloat(&v, 3);
            dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, S(c.column)), row, 1, &v);
            EXPECT_EQ(linklist_getsize(ctl->undo->undostack), before) << c.param << c.column;
        }
    }

    // A source text the source cannot read back leaves the mapping.
    object_notify(record(p), S("updatefilter"), S("midi"));
    settle_ui();
    void *c_row = row_of(dv, "C");
    ASSERT_NE(c_row, nullptr);
    atom bad;
    // MIDI controllers end at 127, so 999 cannot be turned into a key and the old one has to
    // survive.
    atom_setsym(&bad, S("CC#999"));
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, S("source")), c_row, 1, &bad);
    settle_ui();
    EXPECT_EQ(pmap_find(record(p), S("midi"), S("C"))->key, S("7.ctrl.0.chan.midi"));

    // Min edited to its own value records no step; a real edit to 5 records one.
    const long before = linklist_getsize(ctl->undo->undostack);
    atom same;
    atom_setfloat(&same, 0);
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, S("min")), row_of(dv, "C"), 1, &same);
    settle_ui();
    EXPECT_EQ(linklist_getsize(ctl->undo->undostack), before);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    {
        // These queues live in a block of their own, so they are gone before settle_ui below makes
        // another set.
        DrivenQueues queues;
        Input input(*top);
        jdataview_section *s = nullptr;
        // The table places cells by section and row index, so the mapping's row is turned into
        // these first; the rectangle is then converted from the inner table to the component that
        // gets the click.
        const long r = jdataview_row2id(dv, row_of(dv, "C"), &s);
        const juce::Rectangle<int> cell = t->getLocalArea(
            t->getTable(), t->getTable()->getSectionRowPosition(s, int(r), int(jdataview_colname2id(dv, S("min")))));
        input.double_click(*t, cell.getCentre());
        // The field is looked for after the queues have moved on by 300 ms, since the double click
        // need not open it at once.
        queues.advance(300);
        juce::TextEditor *ed = find_editor(*t);
        ASSERT_NE(ed, nullptr);
        // Selected text is replaced by the insertion; otherwise the 5 would be added to the old
        // number.
        ed->selectAll();
        ed->insertTextAtCaret("5");
        // Return ends the edit and hands the text to the client; the loop and the queues then
        // carry it to the mapping.
        ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        queues.settle();
    }
    settle_ui();
    EXPECT_DOUBLE_EQ(pmap_find(record(p), S("midi"), S("C"))->min, 5);
    EXPECT_EQ(linklist_getsize(ctl->undo->undostack), before + 1);
    const std::string read = ocr(snapshot(*t), 3);
    EXPECT_TRUE(ocr_contains(read, "5.000")) << read;

    // Undo is on while the top step is a mapping change; Redo whenever there is one.
    long handled = 0;
    // A non-null answer means the command is enabled, null that it is greyed; handled tells that
    // the window answers for the command at all.
    EXPECT_NE(object_method(w, S("updatecommand"), S("undo"), &handled), nullptr);
    EXPECT_EQ(handled, 1);
    // One step back takes min from 5 to 0 and leaves that edit to be redone.
    object_method(w, S("undo"));
    settle_ui();
    EXPECT_DOUBLE_EQ(pmap_find(record(p), S("midi"), S("C"))->min, 0);
    EXPECT_NE(object_method(w, S("updatecommand"), S("redo"), &handled), nullptr);
    // A step of another kind on top: Undo is off, Redo stays on.
    atom longname;
    atom_setsym(&longname, S("Alpha"));
    // Puts a parameter edit on the same undo stack, above the mapping steps. The window must then
    // refuse Undo, or it would take back something its table does not show.
    jpatchercontroller_do_setparameterattr(ctl, S("A"), S("parameter_shortname"), 1, &longname);
    EXPECT_EQ(object_method(w, S("updatecommand"), S("undo"), &handled), nullptr);
    // Undone through the controller, because the window's own Undo is off here. The step to redo
    // is now the parameter edit, and Redo is on although it is no mapping change.
    jpatchercontroller_undo(ctl);
    EXPECT_NE(object_method(w, S("updatecommand"), S("redo"), &handled), nullptr);
}

// The window's patcher may not be edited, yet its toolbar shows Undo and Redo
// (they undo mapping edits), and the stand-alone window has its menu bar.
TEST_F(MappingsWindowTest, TheStandAloneWindowShowsUndoAndRedoAndHasAMenuBar) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"a", "A"}});
    ASSERT_NE(add(p, "midi", "7.ctrl.0.chan.1.port.midi", "A"), nullptr);
    void *w = open(p);
    ASSERT_NE(w, nullptr);
    auto *v = static_cast<t_patcherview *>(object_method(w, S("getpatcherview")));
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->frame, nullptr);
    kiv::views::PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    ASSERT_NE(top, nullptr);
    std::vector<std::string> shown;
    // Hidden items are left out, as a toolbar may hold a component for a command it does not show.
    // The check below asks that the six names are present; their order and further items are free.
    for (auto *i : top->itemComponents())
        if (i->isVisible()) shown.push_back(i->definitionName().toStdString());
    for (const char *name : {"removemap", "removeallmaps", "undo", "redo", "loadmappings", "savemappings"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name;
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_NE(j, nullptr);
    ASSERT_NE(j->window, nullptr);
    EXPECT_NE(j->window->getMenuBarComponent(), nullptr);
}

TEST_F(MappingsWindowTest, OneWindowPerBoxAndTheSidebarShowsTheSameTable) {
    NEED_DISPLAY();
    // The extra entry is a complete box, an object box with the text "mappings", placed after the
    // dial.
    jpatcher *p = dials({{"a", "A"}}, R"({"box":{"id":"maps","kivclass":"newobj","text":"mappings","patching_rect":[200,20,80,22]}})");
    ASSERT_NE(add(p, "midi", "7.ctrl.0.chan.1.port.midi", "A"), nullptr);
    // Noted by hand, since this window is opened by the box and not by open().
    opened.push_back(p);
    jbox *b = box(p, "maps");
    ASSERT_NE(b, nullptr);
    t_patcherview *v = view(p);
    // The view is shown and locked before its component is looked up, as a user would have it when
    // double clicking the object.
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    auto *bc = v->canvas->findBoxComponent(b);
    ASSERT_NE(bc, nullptr);
    // Two double clicks on the box (the locked view hands an object box's
    // double click to the object as "dblclick"): one window, in front.
    object_method(b->object, S("dblclick"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    void *w = window(p);
    ASSERT_NE(w, nullptr);
    object_method(b->object, S("dblclick"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // The same pointer proves that the second double click found the window on the record instead
    // of making another.
    EXPECT_EQ(window(p), w);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->isShowing());

    // The sidebar of the patcher's window shows the same table.
    ASSERT_NE(kiv::params::param_hub_getforpatcher(p, true), nullptr);  // a patcher of parameters has its hub
    // The sidebar's Mappings tab (View > Mappings).
    kiv::drawercontroller_openmappings(v->drawercontroller);
    // The drawer gets its time to open and the table its refill before either is looked at;
    // find_table would miss a table not yet showing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    settle_ui();
    kiv::views::PatcherFrameComponent *frame = v->frame;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isDrawerOpen());
    juce::Component *vtop = v->canvas->getTopLevelComponent();
    ASSERT_NE(vtop, nullptr);
    // The search starts at the patcher's own top-level window, so the table of the stand-alone
    // window, still open, cannot be found by mistake.
    DataViewComponent *side = find_table(*vtop);
    ASSERT_NE(side, nullptr);
    const std::string read = ocr(snapshot(*side, 2.0f), 3);
    EXPECT_TRUE(ocr_contains(read, "CC#7/1/a")) << read;
    // Its own close command closes the sidebar.
    void *sidebarview = side->getPatcherView();
    void *sidewindow = nullptr;
    // The sidebar's window object hangs on its patcher view, under the same name that the record
    // uses for the stand-alone window. The two must differ, or the close command below would reach
    // the wrong one.
    object_obex_lookup(sidebarview, S("##mappingswindow##"), &sidewindow);
    ASSERT_NE(sidewindow, nullptr);
    ASSERT_NE(sidewindow, w);
    object_method(sidewindow, S("closesidebar"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(frame->isDrawerOpen());
    // The view made for this test is freed here; the stand-alone window is left to TearDown.
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
