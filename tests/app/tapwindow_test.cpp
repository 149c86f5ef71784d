// The watchpoints window, opened by the kiv object's "showwatchpoints": rows
// in number order with a new watchpoint last, the column headers and the
// number mark as drawn, a mode chosen by a real click as one undoable step,
// the Remove item disabled at a break that the trace commands leave, and the
// history opened in a text window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appfixture.h"
#include "boxes/undo.h"
#include "dataview/client.h"
#include "dataview/realinput.h"
#include "dataview/tablebox.h"
#include "dataview/viewcomponent.h"
#include "editor/codeeditor.h"
#include "editor/jed.h"
#include "editor/tapwindow.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/trace.h"
#include "kiv/attribute.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/themes.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "os/testanswer.h"
#include "patcher/wiretap.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

// Exercises the watchpoints window over a patcher of four trigger pairs, each pair joined by one
// cord. The fixture builds the patcher from JSON and puts watchpoints 2, 5 and 9 on the first
// three cords; show() then opens the window and finds the components that cell(), settle() and
// click() work on, so it must come first. Menu choices are queued before the click that opens the
// menu. For the break test, a small application object answers "run" and "quit", and the test's
// action runs inside that "run".
symbol *S(const char *s) { return gensym(s); }

// The application's loop as a break runs it: the test's action, then the
// loop waits to be told to quit.
struct App {
    // The header has to be the first member, so that a pointer to App is also a valid object
    // pointer.
    object_header header;
    bool quit;
};
// An action for one break only: the test sets it, and app_run takes it out and clears it.
std::function<void()> g_in_break;
// Does not really loop. It runs the action on the same call stack and then expects "quit" to have
// arrived meanwhile, so a break that nobody ends is reported as a failure and does not hang the
// test.
void *app_run(App *x) {
    x->quit = false;
    auto action = std::move(g_in_break);
    // Cleared before the call, since a moved-from std::function has no specified content and a
    // nested "run" must not repeat the action.
    g_in_break = nullptr;
    if (action) action();
    if (!x->quit) ADD_FAILURE() << "the break was not ended";
    x->quit = false;
    return nullptr;
}
void *app_quit(App *x) {
    x->quit = true;
    return nullptr;
}
// The class is registered once, on the first call; later calls return the same record. The size
// given covers the whole of App, so allocated objects have room for quit.
class_record *app_class() {
    static class_record *c = [] {
        class_record *k = class_new("tapwindowtest_app", nullptr, nullptr, long(sizeof(App)), nullptr, 0);
        class_addmethod(k, as_method(&app_run), "run", atomtype_cant, 0);
        class_addmethod(k, as_method(&app_quit), "quit", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// JSON for one box. For example, box(2, "a", 20) gives the id "a2" and the rectangle 260,20,60,22,
// as 20 + 120 * 2 = 260. The "i" in "trigger i" is part of the object's text, not the index.
std::string box(int i, const char *side, double y) {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(side) + std::to_string(i) +
           R"(","text":"trigger i","patching_rect":[)" + std::to_string(20 + 120 * i) + "," + std::to_string(y) +
           ",60,22]}}";
}

class TapWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // checks patcher for null.
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        patcher_classes_init();
        // The trigger class must exist before the patcher is loaded, as the loader makes the boxes
        // from their text.
        trigger_initclass();
        os::testanswer_clear();
        // The theme's text colour, as the shipped theme gives it.
        jcolor_init();
        if (dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})")) {
            jcolor_fromdictionary(d);
            object_free(d);
        }
        // Box a0 sits above b0, a1 above b1 and so on, and each cord runs from the first outlet of
        // the upper box to the first inlet of the lower one.
        std::string boxes, lines;
        for (int i = 0; i < 4; i++) {
            boxes += (i ? "," : "") + box(i, "a", 20) + "," + box(i, "b", 120);
            lines += std::string(i ? "," : "") + R"({"patchline":{"source":["a)" + std::to_string(i) +
                     R"(",0],"destination":["b)" + std::to_string(i) + R"(",0]}})";
        }
        const std::string text = R"({"patcher":{"boxes":[)" + boxes + R"(],"lines":[)" + lines + "]}}";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        // Filled by sender id, not in the order of the patcher's line list, so cords[i] is the
        // cord that leaves box "a" + i.
        for (int i = 0; i < 4; i++) cords.push_back(cord_from(i));
        // The numbers have gaps, and the fourth cord stays free, so tests can add a watchpoint
        // that falls before or between these.
        const long numbers[] = {2, 5, 9};
        for (int i = 0; i < 3; i++) watch(i, numbers[i], 1);
    }
    // The window goes before the patcher whose watchpoints it lists, and tracing is switched off
    // so that it does not carry over into the next test.
    void TearDown() override {
        editor::tapwindow_close();
        if (patcher) object_free(patcher);
        trace_setenabled(false);
        os::testanswer_clear();
        AppTest::TearDown();
    }
    void *cord_from(int i) {
        for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            if (std::string(jbox_get_id(jpatchline_get_box1(l))->name) == "a" + std::to_string(i)) return l;
        return nullptr;
    }
    // Flags 1 means watch, 2 break and 3 both. It is also used on a cord that already has a
    // watchpoint, to change its flags.
    void watch(int i, long number, long flags) {
        atom av[2];
        atom_setlong(&av[0], number);
        atom_setlong(&av[1], flags);
        object_method_typed(cords[size_t(i)], S("addwiretap"), 2, av, nullptr);
    }
    void kiv_message(const char *name) { object_method_typed(kiv(), S(name), 0, nullptr, nullptr); }
    // Returns the object inside the box, not the box itself, or null when no box has that id.
    void *box_object(const char *id) {
        for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
            if (std::string(jbox_get_id(b)->name) == id) return jbox_get_object(b);
        return nullptr;
    }
    // The open window's top component (put on the desktop) and its table.
    void show() {
        kiv_message("showwatchpoints");
        void *wp = editor::tapwindow_patcher();
        ASSERT_NE(wp, nullptr);
        auto *v = static_cast<t_patcherview *>(jpatcher_get_firstview(wp));
        ASSERT_NE(v, nullptr);
        top = v->canvas->getTopLevelComponent();
        // Held by the fixture rather than by this function, because later clicks go through the
        // peer.
        if (!top->getPeer()) desk = std::make_unique<OnDesktop>(*top, top->getBounds());
        auto *dv = static_cast<jdataview *>(object_attr_getobj(editor::tapwindow_viewer(), S("dv")));
        ASSERT_NE(dv, nullptr);
        // The view comes back as an untyped pointer to a juce::Component, so it is cast to that
        // type first and only then down to the derived one; a direct cast could give a wrong
        // address.
        table = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, v)));
        ASSERT_NE(table, nullptr);
        this->dv = dv;
        settle();
    }
    // Refreshes the rows, then lets the message loop run for 30 ms so that posted layout and
    // repaint work is done before anything is read or clicked.
    void settle() {
        table->getTable()->updateContent();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    // Gives the component of a cell by column name and zero-based row, or null when there is no
    // such column; click() fails the test on null.
    juce::Component *cell(const char *column, int row) {
        jcolumn *c = jdataview_getnamedcolumn(dv, S(column));
        return c ? table->getTable()->getSectionCellComponent(int(c->id), jdataview_getdefaultsection(dv), row)
                 : nullptr;
    }
    // A real press and release in the middle of a cell of the window.
    void click(juce::Component *c) {
        ASSERT_NE(c, nullptr);
        desk_or_peer_click(top->getLocalPoint(c, c->getLocalBounds().getCentre()));
    }
    // Takes a point in the coordinates of the top component and sends a press and a release to its
    // peer. The global modifiers are cleared at the end so that no later code sees the button as
    // held.
    void desk_or_peer_click(juce::Point<int> at) {
        juce::int64 t = juce::Time::currentTimeMillis();
        for (juce::ModifierKeys mods :
             {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()}) {
            t += 500;
            juce::ModifierKeys::currentModifiers = mods;
            top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, t);
        }
        juce::ModifierKeys::currentModifiers = {};
    }
    // Turns a null name, when there is nothing to undo, into an empty string so that results can
    // be compared.
    std::string top_undo() {
        const char *n = jpatchercontroller_topundoname(jpatcher_get_controller(patcher));
        return n ? n : "";
    }

    void *patcher = nullptr;
    std::vector<void *> cords;
    // Set by show() and not owned here, as are table and dv; they are valid only while the window
    // is open.
    juce::Component *top = nullptr;
    std::unique_ptr<OnDesktop> desk;
    DataViewComponent *table = nullptr;
    jdataview *dv = nullptr;
};

TEST_F(TapWindowTest, RowsFollowTheWatchpointsAndTheTableIsDrawn) {
    show();
    // Confirms that the boxes were really built as triggers, since the drawn table is searched for
    // that name below.
    ASSERT_EQ(object_classname(box_object("a0")), S("trigger"));
    EXPECT_STREQ(jpatcher_get_title(editor::tapwindow_patcher())->name, "Watchpoints");
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{2, 5, 9}));
    watch(3, 1, 1);
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{2, 5, 9, 1})) << "a new watchpoint comes last";
    settle();

    const juce::Image shot = snapshot(*top);
    const std::string read = ocr(shot);
    EXPECT_TRUE(ocr_contains(read, "Action")) << read;
    EXPECT_TRUE(ocr_contains(read, "Sender")) << read;
    EXPECT_TRUE(ocr_contains(read, "trigger")) << read;

    // The "5": white ink on a disc of the watch colour.
    juce::Component *five = cell("number", 1);
    ASSERT_NE(five, nullptr);
    const juce::Image mark = snapshot(*five);
    // About 235, 161, 88 in 8-bit channels, each compared with a tolerance of 12.
    const juce::Colour watch = juce::Colour::fromFloatRGBA(0.9216f, 0.6314f, 0.3451f, 1.0f);
    const int cx = mark.getWidth() / 2, cy = mark.getHeight() / 2;
    // Six pixels left of the centre is beside the digit but still on the disc.
    const juce::Colour edge = mark.getPixelAt(cx - 6, cy);
    EXPECT_NEAR(edge.getRed(), watch.getRed(), 12);
    EXPECT_NEAR(edge.getGreen(), watch.getGreen(), 12);
    EXPECT_NEAR(edge.getBlue(), watch.getBlue(), 12);
    int white = 0;
    // Counts nearly white pixels in a square of 15 by 15. Brightness is the largest channel, about
    // 0.92 for the disc colour, so the 0.95 limit keeps the disc itself from being counted.
    for (int y = cy - 7; y <= cy + 7; y++)
        for (int x = cx - 7; x <= cx + 7; x++)
            if (mark.getPixelAt(x, y).getBrightness() > 0.95f) white++;
    EXPECT_GT(white, 3) << "the number is drawn in white";

    // Removed by the cord: its row goes.
    atom none[2];
    // A number and flags of zero in "wiretap_info" take the watchpoint off the cord; cords[1]
    // holds number 5.
    atom_setlong(&none[0], 0);
    atom_setlong(&none[1], 0);
    object_attr_setvalueof(cords[1], S("wiretap_info"), 2, none);
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{2, 9, 1}));

    // "removeallwiretaps" empties the table; its menu item is then disabled.
    kiv_message("removeallwiretaps");
    EXPECT_TRUE(editor::tapwindow_rownumbers().empty());
    // The removal is checked in three places: the rows, the list of all watchpoints and each
    // cord's own pointer.
    EXPECT_TRUE(wiretap_all().empty());
    for (void *c : cords) EXPECT_EQ(jpatchline_get_wiretap(c), nullptr);
}

// A watchpoint read with its patcher from a file: the Patcher column names
// that patcher (a patcher from a file has no title of its own).
TEST_F(TapWindowTest, ThePatcherColumnNamesAPatcherOpenedFromAFile) {
    // The file stores the watchpoint in the patchline itself, as its number and flags.
    const std::string text = R"({"patcher":{"boxes":[)" + box(0, "a", 20) + "," + box(0, "b", 120) +
                             R"(],"lines":[{"patchline":{"source":["a0",0],"destination":["b0",0],)"
                             R"("watchpoint_id":7,"watchpoint_flags":1}}]}})";
    TempFolder folder;
    ASSERT_TRUE(folder.write(folder.default_path(), "watched.kivpat", text));
    void *fromfile = jpatcher_load("watched.kivpat", folder.default_path(), 0, nullptr);
    ASSERT_NE(fromfile, nullptr);
    ASSERT_NE(jpatcher_get_name(fromfile), nullptr);
    const std::string name = jpatcher_get_name(fromfile)->name;
    ASSERT_NE(name.find("watched"), std::string::npos) << name;
    show();
    // Number 7 was added after 9 but stands before it: opening the window sorts the rows, while a
    // watchpoint added to an open window goes last.
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{2, 5, 7, 9}));
    std::vector<std::string> names;
    const long n = jdataview_getnumrows(dv);
    void **rows = jdataview_getallrows(dv);
    // The row array may be null, and when it is not, the caller has to free it, as is done after
    // the loop.
    for (long i = 0; rows && i < n; ++i) {
        char buf[256] = "";
        dataview_client_celltext(dv, S("patchername"), rows[i], buf, sizeof buf);
        names.push_back(buf);
    }
    if (rows) sysmem_freeptr(rows);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "the Patcher column names " << name;
    object_free(fromfile);
}

TEST_F(TapWindowTest, ChoosingAModeIsOneUndoableStep) {
    show();
    auto *ctl = jpatcher_get_controller(patcher);
    const std::string before = top_undo();
    // "break" is the third item of the Action menu.
    os::testanswer_push_popup_id(3);
    click(cell("action", 0));
    void *tap = jpatchline_get_wiretap(cords[0]);
    EXPECT_EQ(object_attr_getlong(tap, S("flags")), 2);
    EXPECT_EQ(top_undo(), "Modify Watchpoint");
    // The same mode again records nothing.
    jpatchercontroller_undo(ctl);
    // The watchpoint is fetched from the cord again, as the earlier pointer may not survive the
    // undo.
    EXPECT_EQ(object_attr_getlong(jpatchline_get_wiretap(cords[0]), S("flags")), 1) << "undone";
    EXPECT_EQ(top_undo(), before);
    os::testanswer_push_popup_id(2);  // "watch", the current mode
    click(cell("action", 0));
    EXPECT_EQ(top_undo(), before);
    // Shows that the second click did open the menu and use up the answer; otherwise an unchanged
    // undo name would prove nothing.
    EXPECT_EQ(os::testanswer_pending(), 0u);
}

TEST_F(TapWindowTest, AtABreakRemoveIsDisabledAndTheTraceCommandsLeaveIt) {
    auto *app = static_cast<App *>(object_alloc(app_class()));
    // The break reaches app_run through the object bound to this symbol. The former binding is
    // kept and put back before the object is freed, so the symbol never points at freed memory.
    void *saved = S("kivapplication")->thing;
    S("kivapplication")->thing = app;
    trace_init();
    show();
    watch(0, 2, 3);  // break/watch
    kiv_message("traceenable");
    long count = 0;
    atom items[16];
    char *enabled = nullptr;
    long current = -1;
    auto remove_enabled = [&] {
        // The count goes in as the room in items, 16, and comes back as the number of entries, 7.
        // The enabled array is allocated by the call, so its first flag is read before it is freed
        // here.
        count = 16;
        enabled = nullptr;
        void *row = jdataview_section_getnthrow(jdataview_getdefaultsection(dv), 0);
        object_method(editor::tapwindow_viewer(), S("getcellmenu"), S("number"), row, &count, items, &enabled,
                      &current);
        EXPECT_EQ(count, 7);
        EXPECT_STREQ(atom_getsym(&items[0])->name, "Remove Watchpoint");
        const bool on = enabled && enabled[0];
        if (enabled) sysmem_freeptr(enabled);
        return on;
    };
    EXPECT_TRUE(remove_enabled());
    bool in_break_checked = false;
    // Capturing by reference works because the action runs within the "int" message sent below,
    // while these locals still exist.
    g_in_break = [&] {
        EXPECT_FALSE(remove_enabled()) << "Remove is disabled at a break";
        in_break_checked = true;
        // Has to bring "quit" to the application object, or app_run reports that the break was not
        // ended.
        kiv_message("tracecontinue");
    };
    atom one;
    atom_setlong(&one, 7);
    // The number leaves a0 through the cord with the break flag, so this call returns only once
    // the break is over.
    object_method_typed(box_object("a0"), S("int"), 1, &one, nullptr);
    // Without this check the test would also pass if no break had happened.
    EXPECT_TRUE(in_break_checked);
    EXPECT_EQ(trace_inbreak.load(), 0);
    EXPECT_TRUE(remove_enabled());
    kiv_message("tracedisable");
    S("kivapplication")->thing = saved;
    freeobject(app);
}

TEST_F(TapWindowTest, TheHistoryOpensInATextWindow) {
    show();
    kiv_message("traceenable");
    for (long i = 1; i <= 5; i++) {
        atom a;
        atom_setlong(&a, i);
        object_method_typed(box_object("a0"), S("int"), 1, &a, nullptr);
    }
    // Each of the five numbers passed through cord 0 and was recorded once.
    EXPECT_EQ(wiretap_count(static_cast<wiretap *>(jpatchline_get_wiretap(cords[0]))), 5);
    settle();
    // Without messages in the history the item is disabled: this one has five.
    os::testanswer_push_popup_id(7);  // "Open History in Text Window"
    click(cell("number", 0));
    void *ed = editor::tapwindow_takehistorywindow();
    ASSERT_NE(ed, nullptr);
    EXPECT_STREQ(object_attr_getsym(ed, S("title"))->name, "Wiretap History (trigger)");
    EXPECT_EQ(editor::jed_editor(static_cast<editor::t_jed *>(ed))->wholeText(), juce::String("1 2 3 4 5"));
    object_method(ed, S("close"));

    // Remove, chosen in the same menu, happens a moment later as an undoable step.
    os::testanswer_push_popup_id(1);
    click(cell("number", 0));
    EXPECT_EQ(os::testanswer_pending(), 0u) << "the menu was offered";
    // The row is still there directly after the click, as the removal is only queued.
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{2, 5, 9}));
    // The system queue's turns (each at most once per refresh interval).
    for (int i = 0; i < 50 && editor::tapwindow_rownumbers().size() == 3; i++) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        sysqelem_service();
    }
    EXPECT_EQ(editor::tapwindow_rownumbers(), (std::vector<long>{5, 9}));
    EXPECT_EQ(jpatchline_get_wiretap(cords[0]), nullptr);
    jpatchercontroller_undo(jpatcher_get_controller(patcher));
    EXPECT_NE(jpatchline_get_wiretap(cords[0]), nullptr) << "the removal is undone";
}

// Watchpoints record only while debugging is on: the window says so while it
// is off, and the line goes when debugging is switched on.
TEST_F(TapWindowTest, TheWindowSaysWatchpointsNeedDebuggingOn) {
    // Debugging is switched off before the window opens, so the line must already be there when
    // the window first shows.
    trace_setenabled(false);
    show();
    // Polls the drawn window until the line is there or gone, as wanted, for at most 40 turns of
    // 50 ms, about two seconds. The last text read is returned even when the wait ran out, so the
    // checks that follow fail with it in their message.
    auto read_until = [&](bool wanted) {
        std::string read;
        for (int i = 0; i < 40; ++i) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            read = ocr(snapshot(*top));
            if (ocr_contains(read, "Enable Debugging") == wanted) break;
        }
        return read;
    };
    std::string read = read_until(true);
    EXPECT_TRUE(ocr_contains(read, "record nothing while debugging is off")) << read;
    EXPECT_TRUE(ocr_contains(read, "Enable Debugging")) << read;
    EXPECT_TRUE(ocr_contains(read, "Sender")) << read << "the table shows below the line";

    trace_setenabled(true);
    read = read_until(false);
    EXPECT_FALSE(ocr_contains(read, "Enable Debugging")) << read;
    EXPECT_TRUE(ocr_contains(read, "Sender")) << read;
}

}  // namespace
}  // namespace kiv::test
