// The object category list on a real list under Xvfb: categories in display
// order, a category collapsed by a real click on its header titled
// "Lists (10 of 23)" and kept so through a new filter, one category disclosed
// alone, the item count, and what clicks on item rows report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/objectcategorylist.h"
#include "browser/objectdatabase.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "listheaders.h"

namespace {

using namespace kiv;
using kiv::test::TempFolder;

// Puts a real category list on the desktop, fed by a small database written to a temporary folder,
// and compares its counts, its drawn text and its notifications. The fixture loads the database
// before it makes the box, then attaches a listener that collects messages in g_heard. The tests
// start with show, which creates the view and runs the first filter; without it there is no
// component to click or draw. After a change, settle brings rows and pixels up to date. Which
// categories are open is carried by a filter to boxes made later.
symbol *S(const char *s) { return gensym(s); }

// A nonzero answer keeps the class, so this filter lists the whole database.
long keep_all(void *, symbol *, symbol *, int64_t, symbol *) { return 1; }
long keep_none(void *, symbol *, symbol *, int64_t, symbol *) { return 0; }

// Holds nothing beyond the object header, because the notifications are gathered in the global
// g_heard and not in the listener.
struct Heard {
    object_header header;
};
std::vector<std::string> g_heard;
// Reads data as a symbol, which is why the other messages are dropped before the cast. With data
// the record reads "iconaltclicked bang"; without it, just "countchanged".
void *heard_notify(Heard *, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("countchanged") || msg == S("action") || msg == S("iconaltclicked"))
        g_heard.push_back(std::string(msg->name) + (data ? std::string(" ") + static_cast<symbol *>(data)->name : ""));
    return nullptr;
}
class_record *heard_class() {
    // The static makes the class once per process, however many tests ask for it. It needs no
    // constructor, since the listener is made directly with object_alloc.
    static class_record *c = [] {
        class_record *k = class_new("obctest_listener", nullptr, nullptr, long(sizeof(Heard)), nullptr, 0);
        class_addmethod(k, as_method(&heard_notify), "notify", atomtype_cant, 0);
        return k;
    }();
    return c;
}

std::string database() {
    std::string s = "{";
    // The string starts as a lone brace, so a size above 1 means an entry is already there and a
    // comma is due.
    auto add = [&s](const std::string &name, const char *cat) {
        if (s.size() > 1) s += ",";
        s += "\"" + name + R"(":{"digest":"does )" + name + R"(","category":[")" + cat + "\"]}";
    };
    for (const char *n : {"bang", "toggle"}) add(n, "Basic");
    for (const char *n : {"notein", "noteout"}) add(n, "MIDI");
    for (const char *n : {"plus", "minus"}) add(n, "math");
    // The zero padding makes name order equal number order: item09 comes before item10. With these
    // 23 the database holds 29 classes.
    for (int i = 0; i < 23; i++) add("item" + std::string(i < 10 ? "0" : "") + std::to_string(i), "Lists");
    return s + "}";
}

class ObjectCategoryListTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Skipping leaves SetUp here, yet TearDown still runs; its null checks cover the members
        // that were not made.
        if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display";
        objdata_reset_for_tests();
        short folder = paths.add_folder("interfaces");
        paths.write(folder, "obj-qlookup.json", database());
        ASSERT_EQ(objdata_load(folder, {}), 0);
        patcher_classes_init();
        obc_classinit();
        jcolor_init();
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        if (dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})")) {
            jcolor_fromdictionary(d);
            object_free(d);
        }
        kiv::test::define_header_colours();
        box = make_box();
        ASSERT_NE(box, nullptr);
        object_register(S("nobox"), symbol_unique(), box);
        listener = object_alloc(heard_class());
        object_attach_byptr(listener, box);
        // Drops whatever was reported while the box was being set up.
        g_heard.clear();
    }
    void TearDown() override {
        // The order matters: the window goes first because it shows the box's component, then the
        // listener lets go of the box while it still exists, and the patcher goes last, taking the
        // box with it.
        desk.reset();
        if (listener) {
            object_detach_byptr(listener, box);
            freeobject(listener);
        }
        if (patcher) object_free(patcher);  // with its boxes
        objdata_reset_for_tests();
        AppTest::TearDown();
    }
    // Returns the object inside the new box, not the box itself, as that object is what takes the
    // list's messages.
    void *make_box() {
        void *b = newobject_sprintf(patcher, "@kivclass obc @patching_rect 0. 0. 300. 600.");
        return b ? jbox_get_object(b) : nullptr;
    }
    // The component is asked for after newpatcherview, which makes it. A failed assertion here
    // leaves show but not the calling test.
    void show() {
        object_method(box, S("newpatcherview"), nullptr);
        juce::Component *c = obc_component(box);
        ASSERT_NE(c, nullptr);
        desk = std::make_unique<kiv::test::OnDesktop>(*c, juce::Rectangle<int>{50, 50, 300, 600});
        filter();
    }
    void filter(objdata_filterfn fn = &keep_all) {
        object_method(box, S("performfilter"), reinterpret_cast<void *>(fn), nullptr, nullptr, nullptr, nullptr);
        settle();
    }
    // Refreshes the row count first, then runs the message loop for 20 milliseconds so that
    // pending updates and repaints are handled before a test reads positions or pixels.
    void settle() {
        if (juce::ListBox *l = obc_listbox(box)) l->updateContent();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    std::vector<std::string> categories() {
        long n = 0;
        symbol **names = nullptr;
        object_method(box, S("getcategories"), &n, &names);
        std::vector<std::string> out;
        for (long i = 0; i < n; i++) out.push_back(names[i]->name);
        // The caller frees the array, while the names in it are left alone.
        if (names) sysmem_freeptr(names);
        return out;
    }
    // The method returns the number itself in the pointer. It counts item rows and leaves out the
    // category headers.
    long count() { return long(reinterpret_cast<intptr_t>(object_method(box, S("count")))); }
    // The centre of a row of the list, in the shown component's coordinates.
    juce::Point<int> row_point(int row, int x = 100) {
        // The row's position is relative to the list, but clicks are given in the component's
        // coordinates, hence the conversion.
        juce::ListBox *l = obc_listbox(box);
        juce::Rectangle<int> r = l->getRowPosition(row, true);
        return obc_component(box)->getLocalPoint(l, juce::Point<int>(x, r.getCentreY()));
    }
    std::string drawn() { return kiv::test::ocr(kiv::test::snapshot(*obc_component(box))); }

    TempFolder paths;
    void *patcher = nullptr;
    void *box = nullptr;
    void *listener = nullptr;
    std::unique_ptr<kiv::test::OnDesktop> desk;
};

TEST_F(ObjectCategoryListTest, CategoriesInDisplayOrderWithTheirClasses) {
    show();
    // The order respects case: MIDI comes before math because capitals sort first, whereas a
    // case-free order would put math ahead.
    EXPECT_EQ(categories(), (std::vector<std::string>{"Basic", "Lists", "MIDI", "math"}));
    EXPECT_EQ(count(), 2 + 23 + 2 + 2);
    const std::string read = drawn();
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Basic (2)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Lists (23)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "does toggle")) << read;
    // A filter that keeps nothing leaves an empty list.
    filter(&keep_none);
    EXPECT_TRUE(categories().empty());
    EXPECT_EQ(count(), 0);
}

// Category headers are the shaded section header; the line below one shows
// while its category is open on its objects.
TEST_F(ObjectCategoryListTest, CategoryHeadersAreShadedWithALineBelowWhileOpen) {
    show();
    juce::ListBox *l = obc_listbox(box);
    ASSERT_NE(l, nullptr);
    kiv::test::expect_shaded_header(*l, 0, true);  // Basic, open
    object_method(box, S("disclosecategory"), S("math"));
    // The header is redrawn without its line only once the rows are updated, so this must come
    // before the next snapshot.
    settle();
    kiv::test::expect_shaded_header(*l, 0, false);  // Basic, closed
    object_method(box, S("disclosecategory"), S(""));
    settle();
}

TEST_F(ObjectCategoryListTest, ACollapsedCategoryShowsTenOfItsTotalThroughANewFilter) {
    show();
    // The Lists header is row 3 (Basic's header and two items come first).
    g_heard.clear();
    desk->click(row_point(3, 200));
    settle();
    EXPECT_EQ(g_heard, (std::vector<std::string>{"countchanged"}));
    // Closing Lists by a click leaves ten of its 23 items, so the total falls from 29 to 16; the
    // other three categories keep their two each.
    EXPECT_EQ(count(), 2 + 10 + 2 + 2);
    std::string read = drawn();
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Lists (10 of 23)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Show More")) << read;
    // A new filter builds the rows again, and the collapsed state has to survive that.
    filter();
    read = drawn();
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Lists (10 of 23)")) << read;
    EXPECT_EQ(count(), 2 + 10 + 2 + 2);
}

TEST_F(ObjectCategoryListTest, DisclosingOneCategoryClosesTheOthers) {
    show();
    object_method(box, S("disclosecategory"), S("math"));
    settle();
    // Only the two math classes remain. Categories closed this way contribute no rows, unlike the
    // click on a header, which leaves ten.
    EXPECT_EQ(count(), 2);
    // An unknown category name changes nothing; it does not close the one that is open.
    object_method(box, S("disclosecategory"), S("nothing here"));
    EXPECT_EQ(count(), 2);
    object_method(box, S("disclosecategory"), S(""));
    settle();
    EXPECT_EQ(count(), 29);

    // A category closed and filtered again stays closed, and a new box shows it closed too.
    object_method(box, S("disclosecategory"), S("math"));
    filter();
    EXPECT_EQ(count(), 2);
    void *other = make_box();
    ASSERT_NE(other, nullptr);
    object_method(other, S("newpatcherview"), nullptr);
    // The second box has a view but is not put on the desktop, as the count needs no drawing.
    object_method(other, S("performfilter"), reinterpret_cast<void *>(&keep_all), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(other, S("count")))), 2);
    object_method(other, S("freepatcherview"), nullptr);
    // Open again, and saved so by the next filter for the tests that follow.
    object_method(box, S("disclosecategory"), S(""));
    filter();
    EXPECT_EQ(count(), 29);
}

TEST_F(ObjectCategoryListTest, ClicksOnItemRowsReportTheClass) {
    show();
    g_heard.clear();
    // Row 0 is the Basic header, so row 1 is bang and row 2 is toggle.
    desk->click(row_point(1), juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::altModifier);
    EXPECT_STREQ(object_attr_getsym(box, S("selectedname"))->name, "bang");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"iconaltclicked bang"}));
    g_heard.clear();
    desk->double_click(row_point(2));
    EXPECT_STREQ(object_attr_getsym(box, S("selectedname"))->name, "toggle");
    // The two clicks give one action, with no separate message among those recorded for the first
    // click.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"action makeone"}));
}

}  // namespace
