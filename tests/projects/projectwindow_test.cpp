// The project window in a real window under Xvfb: the tree's order by
// `sortmode`, the filter, Backspace on rows, the details text of the selected
// item, the context menus, and the rows' drawing (positions, opacity, colours
// and frame sampled from the rendered pixels).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "collsupport.h"
#include "dataview/realinput.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "projects/projecttree.h"
#include "projects/projectwindow.h"
#include "shell/popupmenu.h"
#include "support/ui/pumpuntil.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace kiv {
// Declared by hand, so the parameter lists have to match the definitions; a mismatch shows up only
// when linking.
std::string project_itemdetails(project *p, void *category, symbol *item);
std::vector<std::string> project_itemmenu(project *p, void *category, symbol *item);
}  // namespace kiv

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Runs the UI's messages and the scheduler's queue (the project's update task).
void pump(int ms = 120) {
    // The queue runs on both sides of the dispatch loop. The first run lets waiting tasks post
    // their messages, the second picks up tasks that those messages queued, and the last 20 ms
    // deliver what these post in turn.
    kiv::sched_runqueue();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
    kiv::sched_runqueue();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// Mouse and keys fed through the window's peer, as the windowing system does.
class Feed {
public:
    // Keeps only a reference, so the component must outlive the Feed. The peer is looked up for
    // each event, so the component has to be in a window by the time one is sent.
    explicit Feed(juce::Component &c) : c_(c) {}
    // Takes a point local to the component and converts it to the top-level component's
    // coordinates, which is what the peer expects. A click is three events: a move with no button
    // down, the press, and the release.
    void click(juce::Point<int> at, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier) {
        auto *top = c_.getTopLevelComponent();
        auto p = top->getLocalPoint(&c_, at).toFloat();
        // The move comes first so that the mouse is already over the target component when the
        // button goes down.
        send(p, {});
        send(p, button);
        send(p, {});
    }
    // The peer passes the key on to the component with keyboard focus, so a test clicks a row
    // first and sends the key afterwards.
    void key(const juce::KeyPress &k) {
        juce::ModifierKeys::currentModifiers = k.getModifiers();
        c_.getTopLevelComponent()->getPeer()->handleKeyPress(k);
        // The current modifiers are global to JUCE; left set, they would leak into the next event
        // or the next test.
        juce::ModifierKeys::currentModifiers = {};
    }

private:
    void send(juce::Point<float> p, juce::ModifierKeys mods) {
        // Event time is made up, not waited for. With three events a click, two presses from one
        // Feed lie 1500 ms apart, so they don't merge into a double click even when the test runs
        // through them at once.
        time_ += 500;
        juce::ModifierKeys::currentModifiers = mods;
        c_.getTopLevelComponent()->getPeer()->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, time_);
        juce::ModifierKeys::currentModifiers = {};
    }
    juce::Component &c_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

// Shared setup: `paths` holds the folders on disk and `made` the objects to free. The objects are
// freed in TearDown, while the folders, which go with the fixture's members, still exist.
class ProjectWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves SetUp and the test body is not run, but TearDown still is, with
        // `made` empty.
        if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        coll_start();
        jwind_classinit();
        project_init();
        clear_posts();
        os::testanswer_clear();
    }
    void TearDown() override {
        // Newest first, so an object made later, which may depend on an earlier one, goes before
        // it.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        made.clear();
        // Lets work queued by the freeing run now, before the posts are cleared and the answers
        // counted.
        pump(50);
        clear_posts();
        // A scripted answer that is still waiting means that a popup the test expected never
        // opened. The count has to be taken before the clear below.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
    }
    // A project (organizing off) in a folder of its own.
    project *make(const char *name) {
        short f = paths.add_folder(name);
        // The file has to be on disk before project_new is called. For make("Sorting") it is
        // Sorting.kivproj in the folder "Sorting", while the project is given the name without the
        // extension.
        paths.write(f, std::string(name) + ".kivproj", "{ \"autoorganize\" : 0 }");
        project *p = project_new(S(name), f, 1);
        if (p) made.push_back(p);
        return p;
    }
    // Creates an entry of kind "patcher", which the tree shows under the "patchers" header, and
    // stores it in the project. The returned entry is the stored one, so tests change its fields
    // directly to set up a state.
    projectentry *add(project *p, const char *name, long local = 1, long toplevel = 0) {
        projectentry *e = project_createitem(p, name, "patcher", local, toplevel, 0);
        EXPECT_NE(e, nullptr) << name;
        if (e) EXPECT_EQ(project_storeitem(p, e), 0) << name;
        return e;
    }
    // Opens the window and answers the tree (shown, laid out).
    juce::TreeView *open(project *p) {
        object_method(p, S("vis"));
        pump();
        // A project without a view gives null here, which the callers catch with an assertion.
        juce::TreeView *tv = p->view ? projectview_treeview(p->view) : nullptr;
        // Asks the tree to work out its rows again, and the pump after it lets that finish. Row
        // lookups and row positions depend on this layout.
        if (tv) tv->getRootItem()->treeHasChanged();
        pump(50);
        return tv;
    }
    static void *patchers() { return project_categorybyname("patchers"); }
    // The shown rows, depth first: headers as "#Name", items by name, children indented by "  ".
    static std::vector<std::string> rows(juce::TreeView *tv) {
        std::vector<std::string> out;
        // A std::function, because the lambda has to call itself. It follows the sub-items whether
        // or not their parent is open, so a closed row's children are listed too.
        std::function<void(juce::TreeViewItem *, int)> walk = [&](juce::TreeViewItem *it, int depth) {
            for (int i = 0; i < it->getNumSubItems(); ++i) {
                juce::TreeViewItem *s = it->getSubItem(i);
                if (auto *h = dynamic_cast<ProjectCategoryHeaderItem *>(s))
                    out.push_back("#" + std::string(project_categoryname(h->category())->name));
                else if (auto *r = dynamic_cast<ProjectItem *>(s))
                    out.push_back(std::string(size_t(depth) * 2, ' ') + r->item()->name);
                // Only a project item adds depth. Items directly under a header therefore start at
                // the margin, while a dependency below "drums" comes out as "  bassline2".
                walk(s, dynamic_cast<ProjectItem *>(s) ? depth + 1 : depth);
            }
        };
        walk(tv->getRootItem(), 0);
        return out;
    }
    // Searches the laid-out rows only, so an item below a closed parent is not found. The tree
    // owns the answer: look the row up again after anything that rebuilds the tree, such as a
    // change of sort mode or a removal.
    static ProjectItem *row_named(juce::TreeView *tv, const char *name) {
        for (int i = 0; i < tv->getNumRowsInTree(); ++i)
            if (auto *r = dynamic_cast<ProjectItem *>(tv->getItemOnRow(i)))
                if (std::string(r->item()->name) == name) return r;
        return nullptr;
    }
    // The centre of a row, in the tree view's coordinates.
    static juce::Point<int> centre_of(juce::TreeView *, juce::TreeViewItem *row) {
        // The position is relative to the visible area, so scrolling is taken into account. Only y
        // comes from the row; x is a fixed 100, which must lie within the tree's width.
        auto r = row->getItemPosition(true);
        return {100, r.getCentreY()};
    }
    TempFolder paths;
    std::vector<void *> made;
};

// ---- the tree ----

TEST_F(ProjectWindowTest, TheTreeSortsByTheSortModeAndKeepsKeyOrderInManual) {
    project *p = make("Sorting");
    ASSERT_NE(p, nullptr);
    // Added in an order that neither sorted mode gives, so manual mode can't be mistaken for one
    // of them. "Alpha" and "alpha" differ only in case and show what happens to equal names.
    for (const char *n : {"beta", "Alpha", "a_b", "aab", "alpha"}) add(p, n);
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    ASSERT_TRUE(tv->isShowing());
    // Mode 1 compares as if in capitals, where "_" comes after the letters: AAB, ALPHA, A_B, BETA.
    // Mode 2 is the reverse, except that "Alpha" stays before "alpha" in both, since names that
    // compare equal keep the order in which they were added. Mode 0 is that order throughout.
    struct Case {
        long sortmode;
        std::vector<std::string> order;
    } cases[] = {
        {1, {"#patchers", "aab", "Alpha", "alpha", "a_b", "beta"}},
        {2, {"#patchers", "beta", "a_b", "Alpha", "alpha", "aab"}},
        {0, {"#patchers", "beta", "Alpha", "a_b", "aab", "alpha"}},
    };
    for (const Case &c : cases) {
        // The rows are read right after the attribute is set, with no pump in between, so the new
        // order has to reach the tree's items at once.
        object_attr_setlong(p, S("sortmode"), c.sortmode);
        EXPECT_EQ(rows(tv), c.order) << "sortmode " << c.sortmode;
    }
    // What is drawn: the header and the rows in that order.
    pump();
    juce::Image shot = snapshot(*tv);
    // Setting KIV_DUMP_PNG to an absolute path saves the picture, for looking at what the text
    // recognition was given.
    if (const char *dump = std::getenv("KIV_DUMP_PNG")) {
        juce::FileOutputStream out{juce::File(juce::String(dump))};
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    const std::string read = ocr(shot);
    EXPECT_TRUE(ocr_contains(read, "Patchers")) << read;
    // The loop ends in manual mode, where "beta" is drawn first and "aab" fourth; in mode 1 they
    // would be the other way round.
    EXPECT_LT(read.find("beta"), read.find("aab")) << read;
}

// The filter is tried on both forms of the view: the tree, where an item can stay for the sake of
// a dependency, and the flat list, where it can't.
TEST_F(ProjectWindowTest, TheFilterKeepsMatchingItemsAndItemsWithMatchingDependencies) {
    project *p = make("Filter");
    ASSERT_NE(p, nullptr);
    for (const char *n : {"MyBassLine", "bass_line", "drums", "other"}) add(p, n);
    projectentry *dep = add(p, "bassline2", 1, 0);
    projectentry *dep2 = add(p, "kick", 1, 0);
    ASSERT_TRUE(dep && dep2);
    for (projectentry *d : {dep, dep2}) {
        // An entry that is not explicit and has "drums" among its parents is shown below "drums"
        // instead of directly under the header. The fields are filled by hand, so no patcher file
        // has to be read for its dependencies.
        d->explicit_ = 0;
        d->parents = hashtab_new(0);
        hashtab_storeflags(d->parents, S("drums"), project_getitem(p, patchers(), S("drums"), false), 1);
    }
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "MyBassLine", "bass_line", "drums", "  bassline2",
                                                   "  kick", "other"}));
    // Case and spaces are ignored, so "Bass Line" finds MyBassLine and bassline2, but the
    // underscore counts and bass_line is dropped. "drums" doesn't match by itself and stays only
    // as the parent of bassline2; its other dependency, "kick", goes.
    object_method(p, S("performsearch"), "Bass Line");
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "MyBassLine", "drums", "  bassline2"}));
    // Nothing matches: no header at all, and the empty tree shows its large "+".
    object_method(p, S("performsearch"), "zzz");
    EXPECT_EQ(rows(tv), std::vector<std::string>{});
    // The flat view lists every item and keeps only those whose own name matches.
    object_method(p, S("performsearch"), "bassline");
    // The search text stays in force when the mode changes. "drums" is gone now, and bassline2
    // stands directly under the header, without an indent.
    object_attr_setlong(p, S("viewmode"), 1);
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "MyBassLine", "bassline2"}));
    for (projectentry *d : {dep, dep2}) {
        // The test made these tables, so it frees them itself and clears the pointers before
        // TearDown frees the project.
        object_free(d->parents);
        d->parents = nullptr;
    }
}

TEST_F(ProjectWindowTest, BackspaceRemovesTheSelectedItemButNotAHeader) {
    project *p = make("Keys");
    ASSERT_NE(p, nullptr);
    add(p, "one");
    add(p, "two");
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    // One Feed serves both clicks, so its event time keeps rising and the second click is not
    // taken for part of a double click.
    Feed in(*tv);
    // A header selected by a real click: Backspace does nothing.
    in.click({100, 12});
    pump(50);
    // Without this check the part on the header would prove nothing: Backspace with no selection
    // would leave both items in place as well.
    ASSERT_NE(dynamic_cast<ProjectCategoryHeaderItem *>(tv->getSelectedItem(0)), nullptr);
    in.key(juce::KeyPress(juce::KeyPress::backspaceKey));
    pump();
    EXPECT_NE(project_getitem(p, patchers(), S("one"), false), nullptr);
    EXPECT_NE(project_getitem(p, patchers(), S("two"), false), nullptr);
    // An item row: removed, and the tree follows.
    ProjectItem *row = row_named(tv, "one");
    ASSERT_NE(row, nullptr);
    in.click(centre_of(tv, row));
    pump(50);
    ASSERT_EQ(tv->getSelectedItem(0), row);
    in.key(juce::KeyPress(juce::KeyPress::backspaceKey));
    // The removal rebuilds the tree, so `row` must not be used after this; the checks below go by
    // name.
    pump(300);
    EXPECT_EQ(project_getitem(p, patchers(), S("one"), false), nullptr);
    EXPECT_NE(project_getitem(p, patchers(), S("two"), false), nullptr);
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "two"}));
}

// ---- details and menus ----

TEST_F(ProjectWindowTest, TheDetailsDescribeTheSelectedItem) {
    project *p = make("Details");
    ASSERT_NE(p, nullptr);
    short pf = project_getprojectfolder(p);
    short sub = 0;
    ASSERT_EQ(path_createfolder(pf, "patchers", &sub), 0);
    // The "&" in the file name is there to show that the details text, which is markup, escapes it
    // as "&#0038;".
    paths.write(sub, "r&b.kivpat", "{}");
    // Built after the file is written, so that the item is found on disk and its path can be
    // shown.
    project_buildpathcache(p);
    projectentry *e = add(p, "r&b.kivpat", 1, 1);
    ASSERT_NE(e, nullptr);
    dictionary *opened = dictionary_new();
    // A dictionary is no window, yet a filled `object` field is enough for the text to say
    // "currently open".
    e->object = opened;  // an open window of the item
    const std::string text = project_itemdetails(p, patchers(), S("r&b.kivpat"));
    std::string folder = paths.file(sub, "r&b.kivpat");
    // `folder` holds the whole file path. Only the first "&" is replaced, which is the one in the
    // file name as long as the temporary folder's path has none.
    folder.replace(folder.find('&'), 1, "&#0038;");
    EXPECT_EQ(text, "<b>r&#0038;b.kivpat</b><br />Kind: <i>patcher</i><br />Path: <i>" +
                        folder +
                        "</i> (project folder)<br />Is opened on project load (currently open)<br />")
        << text;
    // Selecting the row by a real click shows the text in the details box.
    atom rv;
    // Sent before open(), so the details box is already switched on when the window is shown and
    // the row clicked.
    object_method_typed(p, S("showitemdetails"), 0, nullptr, &rv);
    EXPECT_EQ(p->detailsvisible, 1);
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    ProjectItem *row = row_named(tv, "r&b.kivpat");
    ASSERT_NE(row, nullptr);
    Feed(*tv).click(centre_of(tv, row));
    // The path (a temporary folder's, of varying length) may wrap before
    // "(project folder)", and a parenthesis that starts a line can read as a
    // brace: the words and the closing parenthesis are what is read back.
    std::string read;
    // The text is read again on each round until the box has been painted. `read` lives outside
    // the lambda so that a failure prints the last reading.
    EXPECT_TRUE(pump_until([&] {
        read = ocr(snapshot(*tv->getTopLevelComponent()));
        return ocr_contains(read, "Kind: patcher") && ocr_contains(read, "project folder)");
    })) << read;
    // Cleared before the dictionary is freed, so the entry never points at a dead object while the
    // project is torn down.
    e->object = nullptr;
    object_free(opened);
}

TEST_F(ProjectWindowTest, ContextMenusFollowWhereTheItemIsFound) {
    // A second folder with its own main.kivpat, put on the search path below, so that the same
    // name exists both inside and outside the project.
    TempFolder global;
    project *p = make("Menus");
    ASSERT_NE(p, nullptr);
    short pf = project_getprojectfolder(p);
    paths.write(pf, "main.kivpat", "{}");
    global.write(global.default_path(), "main.kivpat", "{}");
    auto setslot = [](const std::string &folder) {
        atom a[2];
        atom_setlong(&a[0], 9);
        atom_setsym(&a[1], gensym(folder.empty() ? "<none>" : folder.c_str()));
        path_message_setsearchpath(2, a, false);
        // If the change leaves no search path cache, it is built again here; the lookups that
        // follow depend on it.
        if (!pathcache_searchpath()) pathcache_build();
    };
    setslot(global.folder(global.default_path()));
    // Empties the slot on each way out of the test, including a failed ASSERT, which returns
    // early. Declared after `global`, it is destroyed first, so the slot is emptied before the
    // folder is deleted.
    struct Unlist {
        std::function<void(const std::string &)> f;
        ~Unlist() { f(""); }
    } unlist{setslot};
    // Has to come after both files are written and the slot is set, or the project would not know
    // of both versions.
    project_buildpathcache(p);
    projectentry *main = add(p, "main.kivpat", 1, 1);
    projectentry *gone = add(p, "gone.kivpat", 1, 0);
    ASSERT_TRUE(main && gone);
    gone->missing = 1;
    // In this list "(" marks a disabled entry and "-" a separator. For a missing item there is no
    // file to open or reveal, so only its removal is left enabled.
    EXPECT_EQ(project_itemmenu(p, patchers(), S("gone.kivpat")),
              (std::vector<std::string>{"(Open", "(Reveal in Explorer", "-", "Remove From Project"}));
    std::vector<std::string> m = project_itemmenu(p, patchers(), S("main.kivpat"));
    ASSERT_EQ(m.size(), 8u);
    // The first four entries are not compared. Of the rest, "Use Global Version" is enabled
    // because the search path has a main.kivpat too, and the copy into the project folder is
    // disabled for an item that is already local.
    EXPECT_EQ(std::vector<std::string>(m.begin() + 4, m.end()),
              (std::vector<std::string>{"Don't Open on Project Load", "Use Global Version",
                                        "(Copy to Project Folder, Overwriting Existing", "Update Dependencies"}));

    // A real right click shows the menu; its only enabled entry removes the missing item.
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    ProjectItem *row = row_named(tv, "gone.kivpat");
    ASSERT_NE(row, nullptr);
    // Queued before the click, because the popup takes its answer while the click is being
    // handled.
    os::testanswer_push_popup_text("Remove From Project");
    Feed(*tv).click(centre_of(tv, row), juce::ModifierKeys::rightButtonModifier);
    pump(300);
    // Built from what the popup really offered. Separators are left out, so the "-" of the list
    // above is missing here.
    std::vector<std::string> offered;
    for (const auto &it : shell::popup_last_offered())
        if (!it.separator) offered.push_back(std::string(it.enabled ? "" : "(") + it.text);
    EXPECT_EQ(offered, (std::vector<std::string>{"(Open", "(Reveal in Explorer", "Remove From Project"}));
    EXPECT_EQ(project_getitem(p, patchers(), S("gone.kivpat"), false), nullptr);
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "main.kivpat"}));

    // "Don't Open on Project Load" from the menu of the top-level patcher.
    row = row_named(tv, "main.kivpat");
    // The removal rebuilt the tree, so the earlier row pointer could not be used again.
    ASSERT_NE(row, nullptr);
    os::testanswer_push_popup_text("Don't Open on Project Load");
    Feed(*tv).click(centre_of(tv, row), juce::ModifierKeys::rightButtonModifier);
    pump(200);
    // `main` is still valid, as only the other entry was removed. `gone` must not be touched any
    // more.
    EXPECT_EQ(main->toplevel, 0);
}

// ---- drags and drops ----

TEST_F(ProjectWindowTest, RowsMoveByDragOnlyWhenManualAndDroppedFilesJoinTheProject) {
    project *p = make("Drags");
    ASSERT_NE(p, nullptr);
    for (const char *n : {"one", "two", "three"}) add(p, n);
    juce::TreeView *tv = open(p);
    ASSERT_NE(tv, nullptr);
    auto *header = dynamic_cast<ProjectCategoryHeaderItem *>(tv->getRootItem()->getSubItem(0));
    ASSERT_NE(header, nullptr);
    // Dragging "three" from the tree: the description is a drag token.
    ProjectItem *three = row_named(tv, "three");
    ASSERT_NE(three, nullptr);
    // Makes by hand the details that JUCE passes to a drop target, with the tree as the source
    // component. The targets are then called directly, without a simulated mouse drag.
    auto drag_of = [&](ProjectItem *row) {
        return juce::DragAndDropTarget::SourceDetails(row->getDragSourceDescription(), tv, {0, 0});
    };
    const juce::var description = three->getDragSourceDescription();
    ASSERT_TRUE(description.toString().isNotEmpty());
    // The token must not carry an address written in hexadecimal.
    EXPECT_EQ(description.toString().indexOf("0x"), -1) << description.toString();
    // A new drag frees nothing of the tree (the drag only refers to the box).
    (void)three->getDragSourceDescription();
    EXPECT_EQ(projectview_treeview(p->view), tv);
    EXPECT_TRUE(object_is_valid(p->view));
    // Sorted: a row of this tree cannot be dropped.
    object_attr_setlong(p, S("sortmode"), 1);
    pump();
    // The change of sort mode rebuilds the tree, so header and row are both looked up again before
    // use.
    header = dynamic_cast<ProjectCategoryHeaderItem *>(tv->getRootItem()->getSubItem(0));
    three = row_named(tv, "three");
    ASSERT_TRUE(header && three);
    EXPECT_FALSE(header->isInterestedInDragSource(drag_of(three)));
    // Manual: dropped at index 0, before "one".
    object_attr_setlong(p, S("sortmode"), 0);
    pump();
    header = dynamic_cast<ProjectCategoryHeaderItem *>(tv->getRootItem()->getSubItem(0));
    three = row_named(tv, "three");
    ASSERT_TRUE(header && three);
    const auto details = drag_of(three);
    // Asked first, in the order JUCE keeps: itemDropped is called only on a target that has said
    // it is interested.
    ASSERT_TRUE(header->isInterestedInDragSource(details));
    // The index counts the header's children. "three" moves from index 2 to 0, and "one" and "two"
    // keep their order behind it.
    header->itemDropped(details, 0);
    pump();
    EXPECT_EQ(rows(tv), (std::vector<std::string>{"#patchers", "three", "one", "two"}));

    // A patcher file dropped on the tree's root of a project without patchers becomes its top-level patcher.
    project *q = make("Drops");
    ASSERT_NE(q, nullptr);
    juce::TreeView *qt = open(q);
    ASSERT_NE(qt, nullptr);
    // Outside the project's own folder, so the dropped file is one the project doesn't have yet.
    short outside = paths.add_folder("outside");
    paths.write(outside, "song.kivpat", "{ \"patcher\" : {} }");
    // The root is of the same class as the headers, so files can be dropped on a project that has
    // no items and therefore no header row.
    auto *root = dynamic_cast<ProjectCategoryHeaderItem *>(qt->getRootItem());
    ASSERT_NE(root, nullptr);
    const juce::StringArray files(juce::String(paths.file(outside, "song.kivpat")));
    EXPECT_TRUE(root->isInterestedInFileDrag(files));
    root->filesDropped(files, 0);
    pump(200);
    projectentry *song = project_getitem(q, patchers(), S("song.kivpat"), false);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->toplevel, 1);
    EXPECT_EQ(rows(qt), (std::vector<std::string>{"#patchers", "song.kivpat"}));
}

// ---- the rows' drawing ----

// A stand-in owner answering one item with the flags under test.
struct RowOwner {
    // Has to be the first field, since the object system finds an object's header at its start.
    object_header header;
    // Handed out unchanged by owner_item, so the test changes how a row is drawn by setting this
    // one field.
    long flags;
};
class_record *g_owner = nullptr;

// Answers "getitemincategory". Each output may be null and is then skipped, `kind` must have room
// for 64 characters, and 0 means that the item was found.
long owner_item(RowOwner *o, void *, symbol *item, symbol **name, char *kind, long *flags) {
    if (name) *name = item;
    if (kind) std::snprintf(kind, 64, "%s", "patcher");
    if (flags) *flags = o->flags;
    return 0;
}
void owner_header(RowOwner *, void *, const char **out) {
    if (out) *out = "Patchers";
}

// Plain opaque green, so that an icon pixel can be compared exactly and not be taken for text.
juce::Image square_icon(const char *) {
    juce::Image img(juce::Image::ARGB, 16, 16, true);
    juce::Graphics(img).fillAll(juce::Colour(0xff00ff00));
    return img;
}

// The least a tree item needs from its host. Rebuild requests are ignored, so the items that the
// test builds by hand stay as they are; `owner` and `tv` must be set before the items are used.
struct Host : ProjectTreeHost {
    juce::TreeView *tv = nullptr;
    void *owner = nullptr;
    void *treeOwner() override { return owner; }
    void *treeBox() override { return nullptr; }
    void *treePatcherView() override { return nullptr; }
    juce::TreeView *treeView() override { return tv; }
    bool treeViewMode() override { return false; }
    void treeRebuildSoon() override {}
    bool treeClearing() override { return false; }
};

// The first column from x0 whose pixel in the row differs from the background.
int first_ink_x(const juce::Image &img, int x0, int y0, int y1, juce::Colour bg, int tolerance = 60) {
    for (int x = x0; x < img.getWidth(); ++x)
        if (ink(img, {x, y0, 1, y1 - y0}, bg, tolerance) > 0) return x;
    return -1;
}

TEST_F(ProjectWindowTest, RowsPlaceIconAndTextByTheirFlags) {
    // The class is registered once and kept in g_owner, so running the test again in the same
    // process reuses it.
    if (!g_owner) {
        g_owner = class_new("projectrowowner", nullptr, nullptr, long(sizeof(RowOwner)), nullptr, 0);
        class_addmethod(g_owner, reinterpret_cast<method>(&owner_item), "getitemincategory", atomtype_cant, 0);
        class_addmethod(g_owner, reinterpret_cast<method>(&owner_header), "getcategoryheadername", atomtype_cant, 0);
    }
    auto *o = static_cast<RowOwner *>(object_alloc(g_owner));
    made.push_back(o);
    // The icon source is global and is set back to null at the end of the test.
    projecttree_seticonsource(&square_icon);
    // The colours are looked up the way a theme is, with a fallback, so the expectations follow
    // whatever interface is loaded.
    const juce::Colour bg = projecttree::theme("inspector_background", juce::Colour(0xff2d2d2d));
    const juce::Colour posttext = projecttree::theme("kivwindow_posttext", juce::Colours::white);
    const juce::Colour warning = projecttree::theme("kivwindow_warningtext", juce::Colours::orange);
    // Without flag 0x2 the icon starts at 36 and the text at 58, both faded. With it both move 10
    // pixels left, to 26 and 48, and are drawn in full. The text always starts 22 pixels after the
    // icon's left edge.
    struct Case {
        long flags;
        int icon_x, text_x;
        bool faded;
    } cases[] = {{0x0, 36, 58, true}, {0x2, 26, 48, false}};
    for (const Case &c : cases) {
        o->flags = c.flags;
        Host host;
        host.owner = o;
        juce::TreeView tv;
        host.tv = &tv;
        tv.setRootItemVisible(false);
        // With no indent and no open/close buttons from the tree view, the measured x positions
        // come from the rows' own drawing.
        tv.setIndentSize(0);
        tv.setOpenCloseButtonsVisible(false);
        ProjectCategoryHeaderItem root(&host, o, nullptr, true);
        // Allocated with new because addSubItem takes ownership; only the root lives on the stack.
        auto *header = new ProjectCategoryHeaderItem(&host, o, patchers(), false);
        header->addSubItem(new ProjectItem(&host, o, patchers(), S("WWWWWWWW")));
        root.addSubItem(header);
        tv.setRootItem(&root);
        header->setOpen(true);
        // 48 pixels are two rows of 24: the header, then the item.
        OnDesktop shown(tv, {40, 40, 300, 48});
        pump(50);
        juce::Image img = snapshot(tv);
        // Row 1 (y 24..48) is the item: the even row's background.
        EXPECT_EQ(first_ink_x(img, 0, 26, 46, bg, 30), c.icon_x) << c.flags;
        EXPECT_EQ(img.getPixelAt(c.icon_x + 5, 30), juce::Colour(0xff00ff00)) << c.flags;
        // Starts 16 pixels past the icon's left edge, the width of the icon, so that the icon
        // isn't counted. The first glyph may begin up to 3 pixels late, because a letter need not
        // fill its box from the very edge.
        int text = first_ink_x(img, c.icon_x + 16, 26, 46, bg, 30);
        EXPECT_GE(text, c.text_x) << c.flags;
        EXPECT_LE(text, c.text_x + 3) << c.flags;
        // The brightest text pixel: full post-text colour, or 0.7 of it over the background.
        juce::Colour brightest = bg;
        // The edges of letters are blended with the background, so the brightest pixel comes
        // closest to the text's true colour. This relies on text that is lighter than the row.
        for (int x = c.text_x; x < c.text_x + 80; ++x)
            for (int y = 26; y < 46; ++y)
                if (img.getPixelAt(x, y).getBrightness() > brightest.getBrightness()) brightest = img.getPixelAt(x, y);
        const juce::Colour full = posttext, faded = bg.interpolatedWith(posttext, 0.7f);
        const juce::Colour want = c.faded ? faded : full;
        // With the fallback colours red is 45 in the background and 255 in the text, so the faded
        // value is 45 + 0.7 * 210 = 192. A tolerance of 12 keeps 192 and 255 well apart.
        EXPECT_NEAR(brightest.getRed(), want.getRed(), 12) << c.flags;
        // The header's name starts at x 29.
        const std::string read = ocr(img.getClippedImage({29, 0, 200, 24}));
        EXPECT_TRUE(ocr_contains(read, "Patchers")) << read;
        // The 10 columns before the name, x 19 to 28, must show nothing but the header's
        // background.
        EXPECT_EQ(ink(img, {19, 2, 10, 20}, projecttree::theme("inspector_header_background", juce::Colour(0xff3a3a3a))), 0);
        // The tree view doesn't own its root item. It has to let go of it before `root`, declared
        // later and so destroyed earlier, goes away.
        tv.setRootItem(nullptr);
        root.clearSubItems();
    }
    // 0x18: the warning colour; 0x20: a 2-pixel dark red frame.
    for (long flags : {0x18L, 0x22L}) {
        o->flags = flags;
        Host host;
        host.owner = o;
        juce::TreeView tv;
        host.tv = &tv;
        tv.setRootItemVisible(false);
        tv.setIndentSize(0);
        tv.setOpenCloseButtonsVisible(false);
        ProjectCategoryHeaderItem root(&host, o, nullptr, true);
        // The item hangs directly on the hidden root, so it is row 0 and fills the 24 pixels of
        // this tree.
        root.addSubItem(new ProjectItem(&host, o, patchers(), S("WWWWWWWW")));
        tv.setRootItem(&root);
        OnDesktop shown(tv, {40, 40, 300, 24});
        pump(50);
        juce::Image img = snapshot(tv);
        if (flags == 0x18) {
            // Not explicit: drawn at 0.7 opacity over the row.
            const juce::Colour want = bg.interpolatedWith(warning, 0.7f);
            bool warned = false;
            // Starts at 58, where the text of a row without flag 0x2 begins. A single pixel within
            // 24 of the wanted colour in each channel is enough.
            for (int x = 58; x < 140 && !warned; ++x)
                for (int y = 4; y < 20 && !warned; ++y) {
                    juce::Colour px = img.getPixelAt(x, y);
                    warned = std::abs(px.getRed() - want.getRed()) < 24 &&
                             std::abs(px.getGreen() - want.getGreen()) < 24 &&
                             std::abs(px.getBlue() - want.getBlue()) < 24;
                }
            EXPECT_TRUE(warned);
        } else {
            // In a tree of 300 by 24, these points lie on the left, top, right and bottom edges;
            // columns 0 and 1 and rows 0 and 1 show that the frame is 2 pixels thick.
            for (juce::Point<int> at : {juce::Point<int>{0, 12}, {1, 12}, {150, 0}, {150, 1}, {299, 12}, {150, 23}})
                EXPECT_EQ(img.getPixelAt(at.x, at.y), juce::Colour(0xff8b0000)) << at.toString();
            // The third column is already inside the frame, so it is no thicker than 2 pixels.
            EXPECT_NE(img.getPixelAt(2, 12), juce::Colour(0xff8b0000));
        }
        tv.setRootItem(nullptr);
        root.clearSubItems();
    }
    projecttree_seticonsource(nullptr);
}

}  // namespace
}  // namespace kiv::test
