// The tree engine and the `jdatatreetest` box: rows painted without callbacks
// (odd rows tinted), the sub-items question, clearing the root, and the items
// a folder tree makes and releases when its patcher closes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataview/datatree.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace {

using namespace kiv;

// A tree "top" holding "one", "two" and "three", built for each view.
jdatatreeitem *build_plain(void *) {
    // Each view that opens gets its own call, and so its own root and three children. These four
    // items are what the later counts of 4 refer to.
    jdatatreeitem *root = jdatatreeitem_new(gensym("top"), nullptr);
    for (const char *n : {"one", "two", "three"}) jdatatreeitem_addchild(root, jdatatreeitem_new(gensym(n), nullptr));
    return root;
}

int g_subitem_questions = 0;
void answer_yes(void *, jdatatreeitem *, int8_t *flag) {
    ++g_subitem_questions;
    *flag = 1;
}

// A stand-in patcher view that keeps the component a box hands it.
struct FakeView {
    object_header header;
    juce::Component *contained;
};
// Handles the message by which a box hands over its component. It keeps the bare pointer and does
// not delete it, so the pointer is good only as long as the component lives.
void *fakeview_setcontained(FakeView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}
FakeView *fake_view() {
    // The static initialiser runs once per process, so the class is registered a single time and
    // later calls just allocate another object of it.
    static class_record *c = [] {
        class_record *r = class_new("datatreefakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
        class_addmethod(r, reinterpret_cast<method>(&fakeview_setcontained), "setcontainedcomponent", atomtype_cant,
                        0);
        class_register(gensym("nobox"), r);
        return r;
    }();
    auto *v = static_cast<FakeView *>(object_alloc(c));
    // Null until a box sends its component, so a box that sends none makes the caller's null check
    // fail instead of leaving an unset pointer to be read.
    v->contained = nullptr;
    return v;
}

// Counts posts that start with the prefix: rfind from position 0 can match nowhere else, and each
// true comparison adds 1. "jdatatreetest: free called for a.txt" thus counts for "jdatatreetest:
// free called for ".
long count(const std::vector<kiv::test::Post> &posts, const std::string &prefix) {
    long n = 0;
    for (const auto &p : posts) n += p.text.rfind(prefix, 0) == 0;
    return n;
}

struct TreeTest : ::testing::Test {
    void SetUp() override {
        patcher_classes_init();
        jdatatree_classinit();
        kiv::test::clear_posts();
    }
    void TearDown() override { kiv::test::clear_posts(); }
};

TEST_F(TreeTest, WithoutCallbacksRowsShowTheirNamesAndOddRowsAreTinted) {
    KIV_NEEDS_DISPLAY();
    jdatatree *t = jdatatree_new();
    // The builder has to be in place before newpatcherview, which calls it to fill t->root.
    jdatatree_setowner(t, nullptr, &build_plain);
    jdatatree_newpatcherview(t, nullptr);
    ASSERT_NE(t->view, nullptr);
    ASSERT_NE(t->root, nullptr);
    DataTreeComponent &v = *t->view;
    v.setColour(juce::TreeView::backgroundColourId, juce::Colours::white);
    // Rows are 20 px high, so four take 80 of the 120 px and none is cut off; the samples below at
    // y 10, 30 and 70 fall in rows 0, 1 and 3.
    v.setSize(300, 120);
    juce::TreeViewItem *root = v.getRootItem();
    ASSERT_EQ(root->getNumSubItems(), 3);
    EXPECT_TRUE(root->mightContainSubItems());
    EXPECT_FALSE(root->getSubItem(0)->mightContainSubItems());
    root->setOpen(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);  // the view lays out the opened rows
    juce::Image img = kiv::test::snapshot(v);
    // Row 0 ("top") is plain white; row 1 ("one") is F0FFF0 at alpha 127 over white.
    const juce::Colour even = img.getPixelAt(150, 10), odd = img.getPixelAt(150, 30);
    EXPECT_EQ(even.getRed(), 255);
    EXPECT_EQ(even.getGreen(), 255);
    // F0 is 240, so red and blue come to (240 * 127 + 255 * 128) / 255, about 247.5; the tolerance
    // of 2 takes up the rounding. Green is 255 in both colours and stays exact.
    EXPECT_NEAR(odd.getRed(), 247, 2);
    EXPECT_EQ(odd.getGreen(), 255);
    EXPECT_NEAR(odd.getBlue(), 247, 2);
    const juce::Colour third = img.getPixelAt(150, 70);  // row 3 ("three"), odd again
    EXPECT_NEAR(third.getRed(), 247, 2);
    const std::string text = kiv::test::ocr(img);
    for (const char *n : {"top", "one", "two", "three"}) EXPECT_NE(text.find(n), std::string::npos) << text;

    // A sub-items callback answering yes gives a leaf an open-close button.
    g_subitem_questions = 0;
    jdatatree_setsubitemscallback(t, &answer_yes);
    EXPECT_TRUE(root->getSubItem(0)->mightContainSubItems());
    EXPECT_GT(g_subitem_questions, 0);

    // Clearing the root empties the view; each item goes once.
    kiv::test::clear_posts();
    jdatatree_setroot(t, nullptr);
    EXPECT_EQ(v.getRootItem(), nullptr);
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(count(kiv::test::drain_posts(), "freeing jdatatreeitem (callback from Component)"), 4);
    object_free(t);
}

TEST_F(TreeTest, ClosingTheViewReleasesEveryItemOnce) {
    KIV_NEEDS_DISPLAY();
    jdatatree *t = jdatatree_new();
    jdatatree_setowner(t, nullptr, &build_plain);
    jdatatree_newpatcherview(t, nullptr);
    jdatatree_freepatcherview(t, nullptr);
    EXPECT_EQ(t->view, nullptr);
    EXPECT_EQ(t->root, nullptr);
    // Draining also empties the log, so the 4 counted after object_free belong to the second tree
    // alone.
    EXPECT_EQ(count(kiv::test::drain_posts(), "freeing jdatatreeitem (callback from Component)"), 4);
    // A new view builds a fresh tree.
    jdatatree_newpatcherview(t, nullptr);
    ASSERT_NE(t->root, nullptr);
    // The second view is still open here, so freeing the tree has to release its items without a
    // freepatcherview call first.
    object_free(t);
    EXPECT_EQ(count(kiv::test::drain_posts(), "freeing jdatatreeitem (callback from Component)"), 4);
}

TEST_F(TreeTest, TheFolderTreeLeavesOutHiddenEntriesAndReleasesEachItemWithItsPatcher) {
    KIV_NEEDS_DISPLAY();
    kiv::test::TempFolder folder;
    folder.write(folder.default_path(), "a.txt", "a");
    folder.write(folder.default_path(), "b.txt", "b");
    folder.write(folder.default_path(), ".hidden", "h");
    const std::string text =
        R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"jdatatreetest",)"
        R"("patching_rect":[0,0,200,200]}}]}})";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
    ASSERT_NE(b, nullptr);
    void *box = jbox_get_object(b);
    ASSERT_NE(box, nullptr);
    FakeView *view = fake_view();
    // The box answers by sending setcontainedcomponent within this call, which is why contained
    // can be read right after it.
    object_method(box, gensym("newpatcherview"), view);
    // The root is named after the folder and holds the two visible files.
    auto *tree = dynamic_cast<DataTreeComponent *>(view->contained);
    ASSERT_NE(tree, nullptr);
    juce::TreeViewItem *root = tree->getRootItem();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumSubItems(), 2);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i)
        names.push_back(static_cast<DataTreeItemComponent *>(root->getSubItem(i))->name->name);
    // Sorted because the order in which a folder lists its files is not something to rely on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    kiv::test::clear_posts();
    EXPECT_TRUE(root->mightContainSubItems());
    EXPECT_EQ(count(kiv::test::drain_posts(), "jdatatreetest: subitem callback for "), 1);

    object_free(p);
    const auto posts = kiv::test::drain_posts();
    // Three items: the folder and its two files. Each one posts two different messages as it goes,
    // one from the tree engine and one from the box, and both are counted.
    EXPECT_EQ(count(posts, "freeing jdatatreeitem (callback from Component)"), 3);
    EXPECT_EQ(count(posts, "jdatatreetest: free called for "), 3);
    EXPECT_TRUE(kiv::test::has_post(posts, "jdatatreetest: free called for a.txt"));
    // Freed after the patcher, so the box has a valid view for as long as it lives.
    object_free(view);
}

}  // namespace
