// The object palette: its grid for a category's classes (a table of sizes),
// the real window it opens on a double-click, a real click on an icon that
// asks the target to insert the class, and a real click on a tab that moves
// the first tab's icons away and lays out the second (tab names read by OCR).
#include <string>
#include <vector>

#include "browser/palettepopup.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// One line for each message the target received; SetUp empties it so that a test compares only its
// own clicks.
std::vector<std::string> g_heard;
struct Target {
    object_header header;
};
// Joins the message name and its arguments with spaces, symbols by name and anything else as an
// integer: the long 1 and the symbol cls3 become "insertincenter 1 cls3".
void *target_insert(Target *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; i++)
        line += " " + (atom_gettype(argv + i) == atomtype_sym ? std::string(atom_getsym(argv + i)->name)
                                                             : std::to_string(atom_getlong(argv + i)));
    g_heard.push_back(line);
    return nullptr;
}

// The expected sizes follow from 32-pixel cells: the width is columns * 32 + 16, so 17 columns
// give 560, but not below 240, which is why 5 columns (176) give 240. The height is rows * 32 +
// 49, or + 82 with several categories, whose tabs take 33 more: one row gives 81 or 114.
TEST(PaletteGrid, RowsColumnsAndWindowSize) {
    const struct {
        long categories, icons, largest;
        long rows, columns;
        double width, height;
    } cases[] = {
        {1, 48, 48, 3, 16, 528, 145}, {1, 20, 20, 2, 17, 560, 113}, {1, 5, 5, 1, 5, 240, 81},
        {1, 30, 30, 2, 15, 496, 113}, {1, 10, 10, 1, 10, 336, 81},  {3, 0, 9, 1, 9, 304, 114},
        {0, 0, 0, 0, 17, 560, 49},  // no definition: no rows
    };
    for (const auto &c : cases) {
        // Starting at -1 makes an output that was never written fail, even in the case that
        // expects 0 rows.
        long rows = -1, columns = -1;
        double w = 0, h = 0;
        palettepopup_gridsize(c.categories, c.icons, c.largest, &rows, &columns, &w, &h);
        EXPECT_EQ(rows, c.rows) << c.icons;
        EXPECT_EQ(columns, c.columns) << c.icons;
        EXPECT_EQ(w, c.width) << c.icons;
        EXPECT_EQ(h, c.height) << c.icons;
    }
}

class PaletteTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        palettepopup_install();
        // The class is made once per process and kept, while a new target object is allocated from
        // it for each test.
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("palettetest_target", nullptr, nullptr, long(sizeof(Target)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&target_insert), "insertincenter", atomtype_gimme, 0);
        }
        target = object_alloc(c);
        g_heard.clear();
    }
    void TearDown() override {
        // The palette goes first because it was configured with the definition and the target.
        // Both pointers are null when a test stops before open has filled them.
        if (palette) object_free(palette);
        if (definition) object_free(definition);
        object_free(target);
        ViewTest::TearDown();
    }
    // A palette over categories given as (name, number of classes).
    void open(const std::vector<std::pair<std::string, int>> &cats) {
        std::string json = R"({"categories":[)";
        // Class names are the category name plus a counter, so {"cls", 20} yields cls0 to cls19
        // and an icon's index can be read from the inserted name.
        for (size_t i = 0; i < cats.size(); i++) {
            json += std::string(i ? "," : "") + R"({"name":")" + cats[i].first + R"(","primary_classes":[)";
            for (int k = 0; k < cats[i].second; k++)
                json += std::string(k ? "," : "") + "\"" + cats[i].first + std::to_string(k) + "\"";
            json += R"(],"secondary_classes":[]})";
        }
        json += "]}";
        definition = dictionary_fromjsonstring(json.c_str());
        ASSERT_NE(definition, nullptr);
        palette = object_new(S("box"), S("palettepopup"));
        ASSERT_NE(palette, nullptr);
        palettepopup_configure(palette, definition, nullptr, target);
        object_method(palette, S("dblclick"));
        // The window is asked for only after the message loop and the queue have run, so that work
        // the double-click put off is done.
        settle();
        window = palettepopup_window(palette);
        ASSERT_NE(window, nullptr);
        view = static_cast<t_patcherview *>(jpatcher_get_firstview(window));
        ASSERT_NE(view, nullptr);
    }
    // Runs messages for 20 ms and then the kernel's queue, three times over, so that work queued
    // in one round can finish in a later one.
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    // Returns x, y, width and height; they stay 0 if the attribute gives nothing.
    std::vector<double> rect_of(void *box, const char *attr = "patching_rect") {
        std::vector<double> r(4, 0);
        object_attr_getdouble_array(box, S(attr), 4, r.data());
        return r;
    }
    // Sends a real move, press and release at the centre of the box's component. A failed ASSERT
    // here leaves only this helper, and the test itself goes on.
    void click(void *box) {
        views::BoxComponent *bc = view->canvas->findBoxComponent(box);
        ASSERT_NE(bc, nullptr);
        Input input(*bc->getTopLevelComponent());
        const juce::Point<int> at = bc->getLocalBounds().getCentre();
        input.move(*bc, at);
        input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, at);
        settle();
    }

    void *target = nullptr;
    void *palette = nullptr;
    dictionary *definition = nullptr;
    void *window = nullptr;
    t_patcherview *view = nullptr;
};

TEST_F(PaletteTest, OneCategoryIsAGridAndAClickedIconIsInsertedByTheTarget) {
    NEED_DISPLAY();
    open({{"cls", 20}});
    EXPECT_STREQ(jpatcher_get_title(window)->name, "Palette");
    const auto r = rect_of(window, "rect");
    // 20 icons take 17 columns and 2 rows: 17 * 32 + 16 = 560 and 2 * 32 + 49 = 113.
    EXPECT_EQ(r[2], 560);
    EXPECT_EQ(r[3], 113);
    const auto icons = palettepopup_icons(palette, 0);
    ASSERT_EQ(icons.size(), 20u);
    EXPECT_EQ(rect_of(icons[0]), (std::vector<double>{12, 12, 24, 24}));
    // Index 16 is the last column of the first row, at x = 524; index 17 wraps to x = 12, one
    // 32-pixel row lower.
    EXPECT_EQ(rect_of(icons[16]), (std::vector<double>{16 * 32 + 12, 12, 24, 24}));
    EXPECT_EQ(rect_of(icons[17]), (std::vector<double>{12, 44, 24, 24})) << "the second row";
    EXPECT_TRUE(view->canvas->isShowing());
    click(icons[3]);
    EXPECT_EQ(g_heard, std::vector<std::string>{"insertincenter 1 cls3"});
}

TEST_F(PaletteTest, ASecondTabMovesTheFirstTabsIconsAwayAndLaysOutItsOwn) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);  // the theme's window and label colours
    open({{"Basics", 4}, {"Timing", 6}});
    const auto r = rect_of(window, "rect");
    // The larger category needs 6 columns, or 208 pixels, so the minimum width of 240 applies,
    // written here as 7 * 32 + 16.
    EXPECT_EQ(r[2], 7 * 32 + 16);
    EXPECT_EQ(r[3], 32 + 82);
    const auto first = palettepopup_icons(palette, 0), second = palettepopup_icons(palette, 1);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 6u);
    // 45 is the usual top margin of 12 plus 33 for the tabs.
    EXPECT_EQ(rect_of(first[0]), (std::vector<double>{12, 45, 24, 24})) << "below the tabs";
    const std::string read = ocr(*view->canvas->getTopLevelComponent());
    EXPECT_TRUE(ocr_contains(read, "Basics")) << read;
    EXPECT_TRUE(ocr_contains(read, "Timing")) << read;
    click(palettepopup_tabarea(palette, 1));
    EXPECT_EQ(palettepopup_currenttab(palette), 1);
    // Icons of a tab that is not current are parked outside the visible area at a small size, not
    // removed.
    for (void *icon : first) EXPECT_EQ(rect_of(icon), (std::vector<double>{-100, -100, 10, 10}));
    EXPECT_EQ(rect_of(second[5]), (std::vector<double>{5 * 32 + 12, 45, 24, 24}));
    click(second[5]);
    // The single entry also shows that the click on the tab sent the target nothing.
    EXPECT_EQ(g_heard, std::vector<std::string>{"insertincenter 1 Timing5"});
}

}  // namespace
}  // namespace kiv::test
