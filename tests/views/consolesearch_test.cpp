// The console's search rows in a real console window: the rows' boxes clicked
// with real mouse events, their menus answered by the test-answer queue, and
// the posts the list then shows; the labels cut to narrow widths; the minus
// button freeing its row only after its own click; a this-patcher row
// following the tab.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "os/testanswer.h"
#include "objects/control.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolewindow.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Fills the console with five posts from two patchers, works its search rows with clicks, and
// reads the effect back as the texts of the posts still shown. SetUp registers a small box class
// and makes patchers a and b with their posts; a test then calls open, which sets x and view, and
// row, click, label and shown work through those two. A menu's answer is queued before the click
// that opens the menu, so the order of those two steps matters. TearDown frees the console's
// patcher, empties the post list and fails the test if an answer is left in the queue.
struct Metro {
    jbox box;
};
class_record *g_metro = nullptr;
void *metro_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<Metro *>(object_alloc(g_metro));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // The header learns its owning object before jbox_ready runs, so whatever that call does finds
    // the link already set.
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}
void metro_free(Metro *x) { jbox_free(&x->box); }

class ConsoleSearchTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // GTEST_SKIP returns from SetUp at this point, so a, b and x stay null. TearDown still
        // runs after a skip and has to cope with that.
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        // A test class posts beside the runtime's own `print`; its name is this
        // file's own, so that no later test finds it in place of a runtime class.
        print_initclass();
        // A registered class outlives the test that made it. Later tests of this fixture find it
        // by name and keep the g_metro of the first one.
        if (!class_findbyname(gensym("box"), gensym("h35cmetro"))) {
            g_metro = class_new("h35cmetro", as_method(&metro_new), as_method(&metro_free), long(sizeof(Metro)),
                                nullptr, atomtype_gimme, 0);
            g_metro->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(g_metro, 0);
            class_register(gensym("box"), g_metro);
        }
        consolewindow_install();
        kivwindow_content_init();
        // Posts and queued answers are held outside the fixture, so both are emptied before this
        // test adds its own.
        kivwindow_clear();
        os::testanswer_clear();
        a = source("alpha");
        b = source("beta");
        // The order of these calls is the order `all` lists: p1, p2, m1 from alpha, then p3, m2
        // from beta. A filter leaves posts out but keeps this order, so changing it here changes
        // the expected lists below.
        for (const char *t : {"p1", "p2"}) list_post(object(a, "print"), t);
        list_post(object(a, "metro"), "m1");
        list_post(object(b, "print"), "p3");
        list_post(object(b, "metro"), "m2");
    }
    void TearDown() override {
        // x is null after a skip or when no window could be made, and object_is_valid keeps a
        // patcher that is already gone from being freed again.
        if (x && x->patcher && object_is_valid(x->patcher)) object_free(x->patcher);
        kivwindow_clear();
        // An answer still waiting means that some click did not open the menu it was meant for.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
        ViewTest::TearDown();
    }
    // A patcher named `name` holding a `print` and a `metro` box.
    jpatcher *source(const char *name) {
        const std::string text = patcher_text(
            R"("rect":[10.0,10.0,300.0,200.0])",
            {R"({"box":{"kivclass":"newobj","text":"print","id":"print","patching_rect":[10,10,50,22]}})",
             R"({"box":{"kivclass":"h35cmetro","id":"metro","patching_rect":[10,50,50,22]}})"});
        auto *p = static_cast<jpatcher *>(jpatcher_load_frombuffer(name, 0, text.c_str(), long(text.size()), 0, nullptr));
        if (p) {
            made.push_back(p);
            // The menus show this name: alone in Patcher mode, and as the "(in alpha)" part of an
            // item in Object mode.
            object_attr_setsym(p, gensym("name"), gensym(name));
        }
        return p;
    }
    void *object(jpatcher *p, const char *id) {
        jbox *bx = box(p, id);
        return bx ? jbox_get_object(bx) : nullptr;
    }
    void list_post(void *object, const char *text) {
        kivwindow_post *post = kivwindow_post_new(object, POSTKIND_POST, 7, text, 0, nullptr);
        kivwindow_addpost(kivwindow_initclass(), post);
    }
    // The stand-alone style console window `width` wide, its list laid out.
    void open(double width = 420) {
        x = kivwindowcontroller_new(0);
        // A failed ASSERT returns from open only; the body of the test goes on after the call.
        ASSERT_NE(x, nullptr);
        view = static_cast<t_patcherview *>(kivwindowcontroller_openview(x, 0));
        ASSERT_NE(view, nullptr);
        resize(width);
    }
    // Sets the view's rect, has the controller lay itself out for it, and then sizes the list
    // component by hand. It can be called again on an open console, as the label test does in
    // going from 160 to 600.
    void resize(double width) {
        double r[4] = {100, 100, width, 300};
        object_attr_setdouble_array(view, gensym("rect"), 4, r);
        kivwindowcontroller_layout(x);
        if (auto *list = kivviewerbox_component(x->viewer)) list->setSize(int(width), 240);
    }
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (kivwindow_post *p : kivviewerbox_shownposts(x->viewer)) out.push_back(p->text);
        return out;
    }
    t_searchrow *row(size_t i) {
        const auto &rows = kivwindowcontroller_searchrows(x);
        return i < rows.size() ? rows[i] : nullptr;
    }
    // A real click on box `index` of a row.
    void click(t_searchrow *r, int index) {
        // The tests use these indices: 0 and 3 hold the mode and value labels, 1 and 4 open their
        // menus, 6 is the minus button and 8 the plus button.
        void *bx = searchrow_box(r, index);
        ASSERT_NE(bx, nullptr);
        views::BoxComponent *bc = canvas(view)->findBoxComponent(static_cast<jbox *>(bx));
        ASSERT_NE(bc, nullptr);
        Input input(*bc->getTopLevelComponent());
        const juce::Point<int> at = bc->getLocalBounds().getCentre();
        input.move(*bc, at);
        input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, at);
    }
    // The text is compared with the items of the menu that opens. One that the menu does not hold
    // leaves the row as it was.
    void choose_value(t_searchrow *r, const std::string &item) {
        os::testanswer_push_popup_text(item);
        click(r, 4);
    }
    void choose_mode(t_searchrow *r, const std::string &item) {
        os::testanswer_push_popup_text(item);
        click(r, 1);
    }
    // Holds the items of the menu opened last, so read it before the next click opens another.
    std::vector<std::string> offered() {
        std::vector<std::string> out;
        for (const auto &item : shell::popup_last_offered()) out.push_back(item.text);
        return out;
    }
    std::string label(t_searchrow *r, int index) {
        void *o = jbox_get_object(searchrow_box(r, index));
        symbol *s = object_attr_getsym(o, gensym("text"));
        return s ? s->name : "";
    }

    jpatcher *a = nullptr, *b = nullptr;
    t_kivwindowcontroller *x = nullptr;
    // This member hides the base fixture's function of the same name, which is why the tab test
    // writes ViewTest::view.
    t_patcherview *view = nullptr;
    const std::vector<std::string> all{"p1", "p2", "m1", "p3", "m2"};
    // Two spaces and one character of three UTF-8 bytes, so arrow.size() is 5; the label test
    // counts in bytes when it cuts the arrow off.
    const std::string arrow = "  \xE2\x96\xBE";
};

TEST_F(ConsoleSearchTest, ClassRowsNarrowTheListAndTwoRowsShowEitherClass) {
    open();
    EXPECT_EQ(shown(), all);
    object_method(x, gensym("addsearchrow"));
    t_searchrow *first = row(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(label(first, 0), "Class" + arrow);
    EXPECT_EQ(label(first, 3), "Any" + arrow);
    EXPECT_EQ(shown(), all);

    choose_value(first, "print");
    // After Any, each class appears once, in the order of its first post: print from p1, h35cmetro
    // from m1.
    EXPECT_EQ(offered(), (std::vector<std::string>{"Any", "print", "h35cmetro"}));
    EXPECT_EQ(label(first, 3), "print" + arrow);
    EXPECT_EQ(shown(), (std::vector<std::string>{"p1", "p2", "p3"}));

    // The plus button adds a row below; Class h35cmetro there shows posts of either class.
    click(first, 8);
    ASSERT_NE(row(1), nullptr);
    EXPECT_EQ(row(0), first);
    choose_value(row(1), "h35cmetro");
    EXPECT_EQ(shown(), all);
    // A row set to Any drops out of the filter. If it matched everything, the either-or of the two
    // rows would show all five posts.
    choose_value(row(1), "Any");
    EXPECT_EQ(shown(), (std::vector<std::string>{"p1", "p2", "p3"}));
    // The list sits below the rows.
    rect r{};
    jbox_get_patching_rect(jbox_get_object(x->viewer) ? x->viewer : nullptr, &r);
    // Two rows push the list down by 60; with no row left it starts at 0, as the minus button test
    // checks.
    EXPECT_EQ(r.y, 60);
}

TEST_F(ConsoleSearchTest, PatcherRowsAndModeSwitchesResetTheValue) {
    open();
    t_searchrow *r = kivwindowcontroller_insertsearchrow(x, nullptr);
    choose_mode(r, "Patcher");
    EXPECT_EQ(offered(), (std::vector<std::string>{"Class", "Patcher", "Object"}));
    // The mode numbers follow the menu's order: Patcher, the second item, is 2, and Object, the
    // third, is 3.
    EXPECT_EQ(searchrow_mode(r), 2);
    EXPECT_EQ(label(r, 0), "Patcher" + arrow);
    EXPECT_EQ(shown(), all);  // value Any: no effect
    choose_value(r, "beta");
    EXPECT_EQ(offered(), (std::vector<std::string>{"Any", "alpha", "beta"}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"p3", "m2"}));
    choose_mode(r, "Object");
    // The patcher beta means nothing in Object mode, so the switch puts the value back to Any,
    // which is kept as the long -1.
    const atom v = searchrow_value(r);
    EXPECT_EQ(v.tag, atomtype_long);
    EXPECT_EQ(atom_getlong(&v), -1);
    EXPECT_EQ(label(r, 3), "Any" + arrow);
    EXPECT_EQ(shown(), all);
    // Object mode lists each posting object with its patcher.
    choose_value(r, "h35cmetro (in alpha)");
    EXPECT_EQ(offered(), (std::vector<std::string>{"Any", "print (in alpha)", "h35cmetro (in alpha)",
                                                   "print (in beta)", "h35cmetro (in beta)"}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"m1"}));
    // Dismissing a menu changes nothing.
    choose_value(r, "no such item");
    EXPECT_EQ(shown(), (std::vector<std::string>{"m1"}));
}

TEST_F(ConsoleSearchTest, TheMinusButtonFreesItsRowAfterItsClick) {
    open();
    t_searchrow *r = kivwindowcontroller_insertsearchrow(x, nullptr);
    choose_value(r, "h35cmetro");
    EXPECT_EQ(shown(), (std::vector<std::string>{"m1", "m2"}));
    click(r, 6);
    // Still there while its own click is handled.
    EXPECT_EQ(kivwindowcontroller_searchrows(x).size(), 1u);
    // The removal waits in the queue. Freeing the row during the click would destroy the box whose
    // mouse handling is still on the call stack.
    sched_runqueue();
    EXPECT_TRUE(kivwindowcontroller_searchrows(x).empty());
    EXPECT_EQ(shown(), all);
    rect lr{};
    jbox_get_patching_rect(x->viewer, &lr);
    EXPECT_EQ(lr.y, 0);
}

TEST_F(ConsoleSearchTest, NarrowConsolesCutTheLabelsAndKeepTheArrow) {
    open(160);
    t_searchrow *r = kivwindowcontroller_insertsearchrow(x, nullptr);
    choose_mode(r, "Object");
    choose_value(r, "h35cmetro (in alpha)");
    rect mode{}, value{};
    jbox_get_patching_rect(searchrow_box(r, 0), &mode);
    jbox_get_patching_rect(searchrow_box(r, 3), &value);
    EXPECT_EQ(mode.width, 50);
    EXPECT_EQ(value.width, 50);
    const std::string cut = label(r, 3);
    // The label leaves out "(in alpha)", so its full form is 9 bytes of name plus 5 of arrow, 14
    // in all. The cut one must be shorter and still end with the 5 arrow bytes.
    EXPECT_LT(cut.size(), std::string("h35cmetro" + arrow).size());
    EXPECT_EQ(cut.substr(cut.size() - arrow.size()), arrow);
    // Wide again: the whole text comes back.
    resize(600);
    EXPECT_EQ(label(r, 3), "h35cmetro" + arrow);
    jbox_get_patching_rect(searchrow_box(r, 0), &mode);
    EXPECT_GT(mode.width, 50);
}

TEST_F(ConsoleSearchTest, FilterByThisObjectLeavesOneObjectRow) {
    open();
    kivwindowcontroller_insertsearchrow(x, nullptr);
    // Two rows are there beforehand to show that the filter replaces rows instead of adding one to
    // them.
    kivwindowcontroller_insertsearchrow(x, nullptr);
    kivwindowcontroller_filterbyobject(x, object(b, "print"));
    ASSERT_EQ(kivwindowcontroller_searchrows(x).size(), 1u);
    EXPECT_EQ(searchrow_mode(row(0)), 3);
    EXPECT_EQ(label(row(0), 3), "print" + arrow);
    EXPECT_EQ(shown(), (std::vector<std::string>{"p3"}));
}

TEST_F(ConsoleSearchTest, AThisPatcherRowFollowsTheTab) {
    open();
    // As in a sidebar: the window's root view shows alpha.
    t_patcherview *root = ViewTest::view(a);
    x->rootpatcherview = root;
    t_searchrow *r = kivwindowcontroller_insertsearchrow(x, nullptr);
    choose_mode(r, "Patcher");
    choose_value(r, "alpha (this patcher)");
    // The mark belongs to the patcher of the current tab. Choosing the marked item makes the row
    // follow later tab changes.
    EXPECT_EQ(offered(), (std::vector<std::string>{"Any", "alpha (this patcher)", "beta"}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"p1", "p2", "m1"}));
    // The user selects a tab showing beta: the row follows.
    t_patcherview *tab = ViewTest::view(b);
    object_method(x, gensym("notify"), gensym("root"), gensym("activeviewchanged"), root, tab);
    EXPECT_EQ(label(r, 3), "beta" + arrow);
    EXPECT_EQ(shown(), (std::vector<std::string>{"p3", "m2"}));
    // A patcher chosen from the list (no mark) stays.
    atom pa;
    atom_setobj(&pa, a);
    // Mode 2 is Patcher, and the last argument, false, stores alpha as a plain choice. The
    // followtab call for b must then leave the row on alpha.
    searchrow_set(r, 2, &pa, false);
    kivwindowcontroller_followtab(x, b);
    EXPECT_EQ(shown(), (std::vector<std::string>{"p1", "p2", "m1"}));
    // The test lent this view to the controller, so it takes the pointer back before TearDown
    // frees things.
    x->rootpatcherview = nullptr;
}

}  // namespace
}  // namespace kiv::test
