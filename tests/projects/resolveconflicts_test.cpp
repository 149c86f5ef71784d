// The Resolve Conflicts window of a device patcher, in a real window: rows in
// the collective's entry order, the version texts, the action menu offered by
// a real click, "No Action" turning the cell into a red "Choose..." and the
// unfreeze refusing, and a second request reusing the window.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "collsupport.h"
#include "dataview/realinput.h"
#include "dataview/tablebox.h"
#include "dataview/viewcomponent.h"
#include "kernel/qelem.h"
#include "kiv/dataview.h"
#include "kiv/eventcontext.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "projects/resolveconflicts.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"
#include "views/patcherview.h"
#include "support/ui/shippedinterface.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Both dates count seconds from 1904: 3800000000 - 2082844800 = 1717155200 in Unix time, which
// falls in 2024. kNewer counts as newer only while the machine's clock is before its date.
constexpr uint64_t kOlder = 3800000000;  // 2024, before the disk files written now
constexpr uint64_t kNewer = 4100000000;  // 2033, after them

void pump(int ms = 60) {
    kiv::sched_runqueue();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

TEST(ResolveConflictsTextTest, VersionsShowTheirSizeInTheLargestWholeUnit) {
    // The sizes sit on both sides of each change of unit, and the division drops the remainder:
    // 5000 / 1024 gives 4 KB, 1048575 is still 1023 KB, and 3000000 / 1048576 gives 2 MB. An entry
    // of the last type shows no size at all.
    struct Case {
        int64_t size;
        uint32_t type;
        const char *tail;
    } cases[] = {
        {100, fourcc("TEXT"), " - 100 bytes"}, {1023, fourcc("TEXT"), " - 1023 bytes"},
        {1024, fourcc("TEXT"), " - 1 KB"},     {5000, fourcc("TEXT"), " - 4 KB"},
        {1048575, fourcc("TEXT"), " - 1023 KB"}, {1048576, fourcc("TEXT"), " - 1 MB"},
        {3000000, fourcc("TEXT"), " - 2 MB"},  {3000000, fourcc("iLaX"), ""},
    };
    for (const Case &c : cases) {
        const std::string text = resolveconflicts_versiontext(kOlder, c.size, c.type);
        const std::string tail = c.tail;
        if (tail.empty()) {
            EXPECT_EQ(text.find(" - "), std::string::npos) << text;
        } else {
            ASSERT_GE(text.size(), tail.size()) << text;
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.size;
        }
        EXPECT_NE(text.find("24"), std::string::npos) << text;  // the date, in the locale's short form
    }
}

// Builds a device patcher whose collective holds four files, with a project folder that has its
// own copy of three of them. A test calls open() and stores the answer in `owner_`, which text()
// needs.
class ResolveConflictsTest : public CollTest {
protected:
    void SetUp() override {
        CollTest::SetUp();
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        jwind_classinit();
        project_init();
        os::testanswer_clear();
        // The shipped interface: its colours, the window's toolbar and the commands.
        static const long loaded = kiv::test::load_shipped_interface();
        // The static runs the load once in the process; later tests only check its result again.
        ASSERT_EQ(loaded, 0);
        ASSERT_EQ(path_createfolder(paths.default_path(), "Lead Project", &folder), 0);
        paths.write(folder, "Lead Project.kivproj", "{ \"autoorganize\" : 0 }");
        p = project_new(S("Lead Project"), folder, 1);
        ASSERT_NE(p, nullptr);
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        object_attr_setsym(patcher, S("name"), S("Lead"));
        // Disk versions of three of the four entries; one matches its entry.
        paths.write(folder, "a.txt", "disk a");
        // Six bytes long, which is the size the disk column is expected to show for c.txt.
        paths.write(folder, "c.txt", "disk c");
        paths.write(folder, "d.txt", "same");
        // d.txt has the same content as its disk file but another date, so it shows that a date
        // alone makes no conflict.
        ASSERT_EQ(write_collective(dir, "Lead.kvf",
                                   {{"a.txt", std::string(100, 'a'), fourcc("TEXT"), 0, kOlder},
                                    {"b.txt", "only on the device", fourcc("TEXT"), 0, kOlder},
                                    {"c.txt", std::string(5000, 'c'), fourcc("TEXT"), 0, kNewer},
                                    {"d.txt", "same", fourcc("TEXT"), 0, kOlder}}),
                  0);
        c = keep(xpcoll_open("Lead.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
        ASSERT_NE(c, nullptr);
        // The patcher is asked for the window later, and this attribute is how it is tied to the
        // collective whose conflicts are listed.
        object_attr_setobj(patcher, S("collective"), c);
        initmerge();
    }
    void TearDown() override {
        // `desk` refers to the window's component, so it has to go before the patcher and its
        // window are freed.
        desk.reset();
        // Null when SetUp was skipped or stopped early, as TearDown runs then too.
        if (patcher) object_free(patcher);
        if (p) object_free(p);
        pump(20);
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
        CollTest::TearDown();
    }
    // Has the collective compare its entries with the project's files. The path cache is built
    // first so that these files can be found, and the event context names the project for the
    // length of the call.
    void initmerge() {
        project_buildpathcache(p);
        eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
        object_method(c, S("initmerge"), nullptr);
        eventcontext_end();
    }
    // Asks the patcher for its window and fills `top`, `dv`, `table` and `desk` on the way. It
    // returns the owner even when a later step finds nothing, so a test that uses the table has to
    // check `table` as well.
    void *open() {
        void *owner = object_method(patcher, S("resolveconflicts"));
        pump();
        void *window = resolveconflicts_window(owner);
        if (!window) return owner;
        auto *v = static_cast<t_patcherview *>(jpatcher_get_firstview(window));
        if (!v) return owner;
        top = v->canvas->getTopLevelComponent();
        // Clicks go through a peer, so a window that has none yet is put on the desktop here.
        if (!top->getPeer()) desk = std::make_unique<OnDesktop>(*top, top->getBounds());
        dv = static_cast<jdataview *>(object_attr_getobj(resolveconflicts_viewer(owner), S("dv")));
        // The cast goes through juce::Component first, because that is the type of the pointer
        // behind the view; going straight to the derived class could give a wrong address.
        table = dv ? static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, v)))
                   : nullptr;
        // Makes the table create its rows now, so that cell components exist by the time a test
        // asks for them.
        if (table) table->getTable()->updateContent();
        pump();
        return owner;
    }
    // Rows count from 1 here but from 0 in cell(): c.txt is text("action", 2) and cell("action",
    // 1). The row and the buffer size travel as pointers, since object_method passes its arguments
    // in that form.
    std::string text(const char *column, long row) {
        char buf[512] = "";
        object_method(resolveconflicts_viewer(owner_), S("getcelltext"), S(column),
                      reinterpret_cast<void *>(intptr_t(row)), buf, reinterpret_cast<void *>(intptr_t(sizeof buf)));
        return buf;
    }
    juce::Component *cell(const char *column, int row) {
        jcolumn *col = jdataview_getnamedcolumn(dv, S(column));
        return col ? table->getTable()->getSectionCellComponent(int(col->id), jdataview_getdefaultsection(dv), row)
                   : nullptr;
    }
    // A press and a release at the middle of the component, 500 ms apart in event time. A failed
    // assertion returns from this helper only, and the test goes on.
    void click(juce::Component *c) {
        ASSERT_NE(c, nullptr);
        const auto at = top->getLocalPoint(c, c->getLocalBounds().getCentre()).toFloat();
        juce::int64 t = juce::Time::currentTimeMillis();
        for (juce::ModifierKeys mods :
             {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()}) {
            t += 500;
            juce::ModifierKeys::currentModifiers = mods;
            top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, t);
        }
        juce::ModifierKeys::currentModifiers = {};
        pump();
    }
    short folder = 0;
    project *p = nullptr;
    void *patcher = nullptr;
    xpcoll *c = nullptr;
    void *owner_ = nullptr;
    juce::Component *top = nullptr;
    std::unique_ptr<OnDesktop> desk;
    jdataview *dv = nullptr;
    DataViewComponent *table = nullptr;
};

TEST_F(ResolveConflictsTest, RowsFollowTheConflictsAndNoActionBlocksTheUnfreeze) {
    owner_ = open();
    ASSERT_NE(owner_, nullptr);
    ASSERT_NE(table, nullptr);
    // a.txt and c.txt differ from their disk files; b.txt has none, d.txt matches.
    EXPECT_EQ(jdataview_getnumrows(dv), 2);
    // The rows keep the order of the collective's entries, with b.txt and d.txt left out.
    EXPECT_EQ(text("name", 1), "a.txt");
    EXPECT_EQ(text("name", 2), "c.txt");
    EXPECT_NE(text("device", 1).find(" - 100 bytes"), std::string::npos) << text("device", 1);
    EXPECT_NE(text("device", 2).find(" - 4 KB"), std::string::npos) << text("device", 2);
    EXPECT_NE(text("disk", 2).find(" - 6 bytes"), std::string::npos) << text("disk", 2);
    table->getTable()->updateContent();
    pump();
    const std::string read = ocr(snapshot(*top));
    EXPECT_TRUE(ocr_contains(read, "Device Version")) << read;
    EXPECT_TRUE(ocr_contains(read, "Disk Version")) << read;
    EXPECT_TRUE(ocr_contains(read, "c.txt")) << read;

    // c.txt's device version is the newer one; "No Action" is the first item.
    os::testanswer_push_popup_id(1);
    // Row 1 counted from 0, which is c.txt.
    click(cell("action", 1));
    std::vector<std::string> offered;
    for (const auto &it : shell::popup_last_offered()) offered.push_back(it.text);
    // "(Newer)" and "(Older)" follow the dates: the device copy carries kNewer, while the disk
    // file was written just now.
    EXPECT_EQ(offered, (std::vector<std::string>{"No Action", "\u2190 Use (Newer) Device Version",
                                                 "Use (Older) Disk Version \u2192"}));
    EXPECT_EQ(xpcoll_findentry(c, S("c.txt"))->mergeaction, 0u);
    EXPECT_EQ(text("action", 2), "Choose...");
    // a.txt was not clicked and keeps the action it had, the device version, although its device
    // copy is the older one.
    EXPECT_EQ(text("action", 1), "\u2190 Use Device Version");
    // Drawn red.
    juce::Component *action = cell("action", 1);
    // Fetched again after the click, as the table may have replaced the cell's component.
    ASSERT_NE(action, nullptr);
    const juce::Image shot = snapshot(*action);
    int red = 0;
    for (int x = 0; x < shot.getWidth(); ++x)
        for (int y = 0; y < shot.getHeight(); ++y) {
            juce::Colour px = shot.getPixelAt(x, y);
            // Counts clearly red pixels only, and more than 10 are needed, so a few blended edge
            // pixels are not enough.
            if (px.getRed() > 180 && px.getGreen() < 90 && px.getBlue() < 90) ++red;
        }
    EXPECT_GT(red, 10);
    EXPECT_TRUE(ocr_contains(ocr(shot), "Choose")) << ocr(shot);
    // The unfreeze refuses while a conflict has no action.
    project_buildpathcache(p);
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    // c.txt is the one left without an action. The check after it shows that its disk file was not
    // overwritten by the refused attempt.
    EXPECT_EQ(xpcoll_unfreezedevice(c, patcher, p), -1);
    eventcontext_end();
    EXPECT_EQ(paths.read(folder, "c.txt"), "disk c");

    // A second request brings the same window forward.
    void *window = resolveconflicts_window(owner_);
    // The same owner and the same window come back, so no second window was made.
    EXPECT_EQ(object_method(patcher, S("resolveconflicts")), owner_);
    EXPECT_EQ(resolveconflicts_window(owner_), window);
}

TEST_F(ResolveConflictsTest, ClosingTheWindowKeepsItsPlaceForTheNextOne) {
    owner_ = open();
    ASSERT_NE(owner_, nullptr);
    void *window = resolveconflicts_window(owner_);
    ASSERT_NE(window, nullptr);
    void *view = jpatcher_get_firstview(window);
    ASSERT_NE(view, nullptr);
    double moved[4] = {250, 150, 500, 300};
    object_attr_setdouble_array(view, S("rect"), 4, moved);
    pump();
    double kept[4] = {0, 0, 0, 0};
    // Read back instead of trusting `moved`, because the window may adjust the rectangle it is
    // given; the next window is compared with what really took effect.
    object_attr_getdouble_array(view, S("rect"), 4, kept);
    // Released before the window is freed, since it refers to the window's component.
    desk.reset();
    object_free(window);  // the owner goes with its window
    pump();
    void *stored = nullptr;
    // The patcher must have dropped its link to the owner, or the next request would reuse an
    // object that is gone.
    EXPECT_NE(object_obex_lookup(patcher, S("resolveconflicts_editor"), &stored), KIV_ERR_NONE);
    owner_ = open();
    ASSERT_NE(owner_, nullptr);
    double again[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(jpatcher_get_firstview(resolveconflicts_window(owner_)), S("rect"), 4, again);
    // One pixel of tolerance leaves room for rounding between the stored rectangle and the
    // window's bounds.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(again[i], kept[i], 1.0) << i;
}

}  // namespace
}  // namespace kiv::test
