// The `dict.view` box: the tree it shows for a named dictionary, changes
// redrawn once, unknown names and unknown element types reported.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "dataview/dictview.h"
#include "dataview/realinput.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/support.h"

namespace {

using namespace kiv;

// The sample contents: a symbol, a number, nested dictionaries, a list of
// plain values and a list holding a dictionary.
dictionary *sample() {
    // Keys are shown in the order they are appended here, so the lists expected in the test depend
    // on it.
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("orphan"), gensym("annie"));
    dictionary_appendlong(d, gensym("height"), 45);
    dictionary *food = dictionary_new();
    dictionary_appendsym(food, gensym("breakfast"), gensym("eggs"));
    dictionary *lunch = dictionary_new();
    dictionary_appendsym(lunch, gensym("special"), gensym("waffles"));
    dictionary *hockey = dictionary_new();
    dictionary_appendlong(hockey, gensym("slapshot"), 100);
    dictionary *battle = dictionary_new();
    dictionary_appendsym(battle, gensym("battleship"), gensym("fever"));
    atom ex[2];
    atom_setobj(ex, battle);
    atom_setlong(ex + 1, 38);
    // A list that holds a dictionary becomes a branch, "exciting (2)", with one child per element;
    // bingo below holds plain values and fits on one line, "bingo: 1 foo 66.50 -1".
    dictionary_appendatomarray(hockey, gensym("exciting"), atomarray_new(2, ex));
    dictionary_appenddictionary(lunch, gensym("hockey"), hockey);
    atom list[4];
    atom_setlong(list, 1);
    atom_setsym(list + 1, gensym("foo"));
    atom_setfloat(list + 2, 66.5);
    atom_setlong(list + 3, -1);
    dictionary_appendatomarray(lunch, gensym("bingo"), atomarray_new(4, list));
    dictionary_appenddictionary(food, gensym("lunch"), lunch);
    dictionary_appendsym(food, gensym("dinner"), gensym("rice"));
    dictionary_appenddictionary(d, gensym("food"), food);
    dictionary_appendlong(d, gensym("sports"), 19);
    return d;
}

std::vector<std::string> children(juce::TreeViewItem *item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        out.push_back(dictview_itemtext(item->getSubItem(i)).toStdString());
    return out;
}

struct DictViewTest : ::testing::Test {
    void SetUp() override {
        patcher_classes_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Patchers are freed here even when a failed ASSERT ends the test early. A test that frees
        // its patcher itself has to take it off the list, or it would be freed twice.
        for (void *p : patchers) object_free(p);
        kiv::test::clear_posts();
    }
    void *box() {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"dict.view",)"
            R"("patching_rect":[0,0,300,300]}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        // Listed before the box is looked up, so the patcher is freed even when the lookup fails.
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    // The view rebuilds its tree from the deferred queue, so a change shows in the items only
    // after this has run.
    static void pump() { sched_runqueue(); }
    std::vector<void *> patchers;
};

TEST_F(DictViewTest, ANamedDictionaryShowsAsATreeAndChangesRedrawOnce) {
    KIV_NEEDS_DISPLAY();
    symbol *name = gensym("h56b_dictview");
    // The name goes in by address, so the call can replace it; from here on the test uses what
    // name and d hold afterwards.
    dictionary *d = dictobj_register(sample(), &name);
    ASSERT_NE(d, nullptr);
    void *x = box();
    ASSERT_NE(x, nullptr);
    // The box gets this address as its view and finds its component by it, so the later component
    // and freepatcherview calls must pass the same one.
    int viewkey = 0;
    object_method(x, gensym("newpatcherview"), &viewkey);
    auto *c = static_cast<juce::Component *>(object_method(x, gensym("component"), &viewkey));
    ASSERT_NE(c, nullptr);
    object_method(x, gensym("dictionary"), name);
    pump();
    juce::TreeView *tree = dictview_tree(c);
    ASSERT_NE(tree, nullptr);
    juce::TreeViewItem *root = tree->getRootItem();
    EXPECT_EQ(children(root), (std::vector<std::string>{"orphan: annie", "height: 45", "food", "sports: 19"}));
    juce::TreeViewItem *food = root->getSubItem(2);
    EXPECT_TRUE(food->isOpen());
    EXPECT_EQ(children(food), (std::vector<std::string>{"breakfast: eggs", "lunch", "dinner: rice"}));
    juce::TreeViewItem *lunch = food->getSubItem(1);
    EXPECT_EQ(children(lunch), (std::vector<std::string>{"special: waffles", "hockey", "bingo: 1 foo 66.50 -1"}));
    juce::TreeViewItem *hockey = lunch->getSubItem(1);
    EXPECT_EQ(children(hockey), (std::vector<std::string>{"slapshot: 100", "exciting (2)"}));
    juce::TreeViewItem *exciting = hockey->getSubItem(1);
    // Elements are numbered from 1. A plain one shows its value after the number, as "2: 38"; a
    // dictionary shows the number alone and holds its entries as children.
    EXPECT_EQ(children(exciting), (std::vector<std::string>{"1", "2: 38"}));
    EXPECT_EQ(children(exciting->getSubItem(0)), (std::vector<std::string>{"battleship: fever"}));

    // Two changes before the main queue runs: one rebuild.
    const long before = dictview_refreshes(c);
    dictionary_appendlong(d, gensym("extra"), 1);
    object_notify(d, gensym("modified"), nullptr);
    object_notify(d, gensym("modified"), nullptr);
    pump();
    EXPECT_EQ(dictview_refreshes(c), before + 1);
    // The root pointer from before the rebuild is still in use, so the root item has to survive
    // it. Items further down are fetched anew from the root when they are needed again.
    EXPECT_EQ(children(root).back(), "extra: 1");

    // An unknown name is reported and the dictionary kept.
    kiv::test::clear_posts();
    object_method(x, gensym("dictionary"), gensym("nosuch"));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "no dictionary named nosuch"));
    // The bang asks for a rebuild, which would no longer show the old entries had the failed
    // lookup dropped the dictionary.
    object_method(x, gensym("bang"));
    pump();
    EXPECT_EQ(children(root).front(), "orphan: annie");

    // An object of another class is reported and left out.
    dictionary_appendobject(d, gensym("odd"), linklist_new());
    kiv::test::clear_posts();
    object_method(x, gensym("bang"));
    pump();
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "unknown dictionary element type linklist"));
    // "odd" was appended after "extra", so it would stand last here if it had been given an item.
    EXPECT_EQ(children(root).back(), "extra: 1");

    // A real click 10 px right of a second-level branch's indent toggles it; 25 px does not.
    {
        // The block ends before freepatcherview deletes the component, because shown refers to it
        // and must go first.
        kiv::test::OnDesktop shown(*c, {100, 100, 300, 400});
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);  // the tree lays out its rows
        juce::TreeViewItem *branch = root->getSubItem(2)->getSubItem(1);  // food > lunch
        ASSERT_EQ(dictview_itemtext(branch), "lunch");
        // y is measured in the tree's content, which matches the component while nothing is
        // scrolled; 10 px down is inside the row. With an indent of 24, the clicks land at x 49,
        // which leaves the branch open, and at x 34, which closes it and then opens it again.
        const int y = branch->getItemPosition(false).getY() + 10, x0 = 24;
        ASSERT_TRUE(branch->isOpen());
        shown.click({x0 + 25, y});
        EXPECT_TRUE(branch->isOpen());
        shown.click({x0 + 10, y});
        EXPECT_FALSE(branch->isOpen());
        shown.click({x0 + 10, y});
        EXPECT_TRUE(branch->isOpen());
    }

    object_method(x, gensym("freepatcherview"), &viewkey);  // the box deletes its component
    EXPECT_EQ(object_method(x, gensym("component"), &viewkey), nullptr);
    object_free(patchers.back());
    patchers.pop_back();
    // Released last, when the box that shows the dictionary is gone.
    dictobj_release(d);
}

}  // namespace
