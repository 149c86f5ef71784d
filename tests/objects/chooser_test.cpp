// Tests of the `chooser` box: items from the attribute and from messages,
// what a message or a selection sends out (with a prefix folder in each
// mode, and several selected rows), sorting, and items appended from another
// thread while a view shows the list.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <thread>
#include <vector>

#include "dataview/dataview.h"
#include "dataview/realinput.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/tempfolder.h"
#include "support/maindouble.h"
#include "objects/chooser.h"
#include "kiv/dictionary.h"
#include "kiv/attribute.h"

#include <algorithm>

namespace {

using namespace kiv;
using kiv::test::L;
using kiv::test::S;

// A stand-in patcher view whose canvas is a plain component.
struct FakeView {
    // The header comes first, so the pointer from object_alloc can be used both as a kernel object
    // and as a FakeView.
    object_header header;
    juce::Component *canvas;
};
// The canvas is handed back both through `out` and as the return value, and a caller that wants
// only the latter may pass null for `out`.
void *fakeview_patchercomponent(FakeView *v, juce::Component **out) {
    if (out) *out = v->canvas;
    return v->canvas;
}
void *fake_view(juce::Component *canvas) {
    static class_record *k = [] {
        class_record *c = class_new("chooser_fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
        class_addmethod(c, as_method(&fakeview_patchercomponent), "patchercomponent", atomtype_cant, 0);
        return c;
    }();
    auto *v = static_cast<FakeView *>(object_alloc(k));
    v->canvas = canvas;
    return v;
}

// Loads choosers from patcher text, drives them by messages and attributes, and reads back what
// they hold and send. Whatever a helper creates is noted in `patchers` or `made`, so a test that
// stops at a failed ASSERT still has it freed in TearDown.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override { patcher_classes_init(); }
    void TearDown() override {
        // Patchers go before `made`: their choosers are still connected to the recorders and fake
        // views in that list, which therefore have to exist while the boxes are being freed.
        for (void *p : patchers) object_free(p);  // the chooser deletes its views' tables
        for (void *o : made) object_free(o);
    }
    // A chooser in a patcher of its own, with a recorder on each of its outlets 0 and 1 (one
    // recorder, so that the order between the outlets shows).
    void *chooser() {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"chooser",)"
            R"("patching_rect":[0,0,200,200]}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        // Noted before the box is looked up, so the patcher is freed even when one of the null
        // returns below is taken.
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        void *x = b ? jbox_get_object(b) : nullptr;
        if (!x) return nullptr;
        // Each call replaces `out`, so heard() tells only of the chooser made last. Earlier
        // recorders stay in `made` and are still freed.
        out = kiv::test::recorder_new();
        made.push_back(out);
        outlet_add(outlet_nth(x, 0), out);
        outlet_add(outlet_nth(x, 1), out);
        return x;
    }
    // The arguments are taken by value because object_method_typed wants a pointer to atoms it may
    // write to. Without arguments the count is 0. The method's result is dropped.
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        object_method_typed(x, gensym(sel), long(args.size()), args.data(), nullptr);
    }
    static void setitems(void *x, std::vector<atom> args) {
        object_attr_setvalueof(x, gensym("items"), long(args.size()), args.data());
    }
    // Writes the `items` attribute as one line: atoms separated by spaces, a comma atom as ",", a
    // symbol by its name. Two items "a b" and "c" thus read "a b , c". The atoms are allocated by
    // the getter and have to be freed here.
    static std::string items(void *x) {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(x, gensym("items"), &ac, &av);
        std::string text;
        for (long i = 0; i < ac; ++i) {
            if (i) text += ' ';
            text += av[i].tag == atomtype_comma ? "," : av[i].tag == atomtype_sym ? av[i].value.s->name
                                                                                   : kiv::test::show(av[i]);
        }
        if (av) sysmem_freeptr(av);
        return text;
    }
    // The text of one row of the column "list". Row references count from 1, so the item of index
    // 0 is asked for with 1. The buffer starts zeroed, so a row that writes nothing gives "". The
    // numbers are widened to pointer size because object_method passes its arguments untyped.
    static std::string celltext(void *x, long ref) {
        char buf[256] = {};
        object_method(x, gensym("getcelltext"), gensym("list"), reinterpret_cast<void *>(intptr_t(ref)), buf,
                      reinterpret_cast<void *>(intptr_t(sizeof buf)));
        return buf;
    }
    // The index of the selected item as getvalueof reports it, or -1 when it reports no atom at
    // all.
    static long current(void *x) {
        long ac = 0;
        atom *av = nullptr;
        object_method(x, gensym("getvalueof"), &ac, &av);
        const long v = ac > 0 ? long(atom_getlong(av)) : -1;
        if (av) sysmem_freeptr(av);
        return v;
    }
    std::vector<std::string> heard() { return kiv::test::recorder_texts(out); }
    // A view of the chooser's data view, on the desktop.
    DataViewComponent *view(void *x) {
        // The same fake view is used twice: newpatcherview makes the list's view for it, and
        // jdataview_getview then finds that view by it. Asking before newpatcherview would leave
        // nothing to find.
        void *pv = fake_view(&canvas);
        made.push_back(pv);
        object_method(x, gensym("newpatcherview"), pv);
        auto *dv = static_cast<jdataview *>(object_method(x, gensym("__dataview")));
        // The result is taken as a juce::Component first and then cast down, so the compiler
        // applies the right offset between base and derived class.
        return static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, pv)));
    }

    juce::Component canvas;
    // Two lists because of the order in TearDown: patchers are freed first, then the recorders,
    // fake views and other single objects.
    std::vector<void *> patchers, made;
    void *out = nullptr;
};

// An item is everything between two comma atoms, so the symbols "a" and "b" make the single item
// "a b", and the six atoms make three rows. Row 4 is past the end and reads as empty.
TEST_F(ChooserTest, ItemsSplitAtCommasAndReadBack) {
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(items(x), "<empty>");
    setitems(x, {S("a"), S("b"), kiv::test::T(atomtype_comma), S("c"), kiv::test::T(atomtype_comma), S("d")});
    EXPECT_EQ(celltext(x, 1), "a b");
    EXPECT_EQ(celltext(x, 2), "c");
    EXPECT_EQ(celltext(x, 3), "d");
    EXPECT_EQ(celltext(x, 4), "");
    EXPECT_EQ(items(x), "a b , c , d");
    // "<empty>" is what an empty list reads back as, and setting it clears the list instead of
    // adding an item of that name, so a saved empty list comes back empty.
    setitems(x, {S("<empty>")});
    EXPECT_EQ(items(x), "<empty>");
    EXPECT_EQ(celltext(x, 1), "");
}

TEST_F(ChooserTest, MessagesSelectAndSendTheItemThenTheIndex) {
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    setitems(x, {S("x"), kiv::test::T(atomtype_comma), S("y y")});
    // A message whose text equals an item picks it; the item leaves as one selector.
    send(x, "y", {S("y")});
    EXPECT_EQ(heard(), (std::vector<std::string>{"y y", "int 1"}));
    EXPECT_EQ(current(x), 1);
    // From here to the next check nothing may be sent: append only adds a row, 5 is past the three
    // items, and `set` sends nothing. The index stays 1 throughout.
    kiv::test::recorder_heard(out).clear();
    send(x, "append", {S("z")});
    send(x, "int", {L(5)});  // past the end: nothing, the index kept
    send(x, "set", {L(-1)});
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(current(x), 1);
    // From index 1, `next` goes to 2 and sends "z", `prev` returns to 1 and sends "y y", and
    // `bang` repeats that item without moving. Each sends the item before its index.
    send(x, "next");
    send(x, "prev");
    send(x, "bang");
    EXPECT_EQ(heard(), (std::vector<std::string>{"z", "int 2", "y y", "int 1", "y y", "int 1"}));
}

// Storing a preset: the chooser appends itself, its class, "int" and its current index to
// the preset text bound to "_preset"; with no preset being stored it adds nothing.
TEST_F(ChooserTest, APresetHoldsTheCurrentIndex) {
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    setitems(x, {S("a"), kiv::test::T(atomtype_comma), S("b"), kiv::test::T(atomtype_comma), S("c")});
    send(x, "set", {L(2)});
    send(x, "preset");  // nothing bound: nothing happens
    binbuf *buf = binbuf_new();
    ASSERT_NE(buf, nullptr);
    // The chooser finds the preset through the symbol's `thing`. It is cleared right after the one
    // message, since symbols are shared by the whole process and a binding left behind would reach
    // later tests with a freed buffer.
    gensym("_preset")->thing = buf;
    send(x, "preset");
    gensym("_preset")->thing = nullptr;
    std::vector<atom> got;
    // The two offsets start at 0 and are moved on by binbuf_getatom itself; the loop ends at the
    // first result other than 0.
    long to = 0, so = 0;
    atom a;
    while (binbuf_getatom(buf, &to, &so, &a) == 0) got.push_back(a);
    object_free(buf);
    // An ASSERT, not an EXPECT, because the lines below index up to got[3].
    ASSERT_GE(got.size(), 4u);  // the entry, then its terminator
    EXPECT_EQ(got[0].tag, atomtype_obj);
    EXPECT_EQ(got[0].value.o, x);
    EXPECT_EQ(atom_getsym(&got[1]), gensym("chooser"));
    EXPECT_EQ(atom_getsym(&got[2]), gensym("int"));
    EXPECT_EQ(atom_getlong(&got[3]), 2);
}

TEST_F(ChooserTest, EditingMessagesKeepEveryItemInPlace) {
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    setitems(x, {S("b"), kiv::test::T(atomtype_comma), S("A"), kiv::test::T(atomtype_comma), S("c")});
    // 1 sorts ascending, 0 descending, and -1 leaves the rows as they stand, which is why the
    // third list equals the second.
    send(x, "sort", {L(1)});
    EXPECT_EQ(items(x), "A , b , c");
    send(x, "sort", {L(0)});
    EXPECT_EQ(items(x), "c , b , A");
    send(x, "sort", {L(-1)});
    EXPECT_EQ(items(x), "c , b , A");
    send(x, "insert", {L(1), S("new")});
    send(x, "insert", {L(99), S("end")});  // beyond the count: appended
    send(x, "insert", {L(0)});             // no item text: ignored
    EXPECT_EQ(items(x), "c , new , b , A , end");
    // The list is c, new, b, A, end. Indices 0 and 2 mean "c" and "b" as the list stood when the
    // message came. If each were deleted before the next was looked up, 2 would hit "A" instead.
    send(x, "delete", {L(0), L(7), L(2), L(-3)});  // bad indices skipped, the rest looked up first
    EXPECT_EQ(items(x), "new , A , end");
    void *dump = kiv::test::recorder_new();
    made.push_back(dump);
    // This recorder is added only now, so it hears the two counts and nothing of the editing
    // before them.
    outlet_add(outlet_nth(x, 5), dump);
    send(x, "count");
    send(x, "clear");
    send(x, "count");
    EXPECT_EQ(kiv::test::recorder_texts(dump), (std::vector<std::string>{"count 3", "count 0"}));
}

TEST_F(ChooserTest, APrefixFolderShapesTheOutputByMode) {
    kiv::test::TempFolder paths;
    const std::string folder = paths.folder(paths.add_folder("F"));
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    object_attr_setsym(x, gensym("prefix"), gensym(folder.c_str()));
    send(x, "append", {S("a.txt")});
    struct Case {
        long mode;
        std::string expected;
    };
    // Mode 0 joins folder and item into one path, mode 1 sends them apart, and mode 2 sends the
    // item alone. The index follows in each of the three modes.
    const Case cases[] = {{0, folder + "/a.txt"}, {1, folder + " a.txt"}, {2, "a.txt"}};
    for (const Case &c : cases) {
        object_attr_setlong(x, gensym("prefix_mode"), c.mode);
        kiv::test::recorder_heard(out).clear();
        send(x, "int", {L(0)});
        EXPECT_EQ(heard(), (std::vector<std::string>{c.expected, "int 0"})) << c.mode;
    }
    // Mode 1 and several selected rows do not go together.
    object_attr_setlong(x, gensym("prefix_mode"), 1);
    // The rule works in both orders: turning multiselect on puts a mode of 1 back to 0, and
    // setting 1 while multiselect is on leaves it at 0.
    object_attr_setlong(x, gensym("multiselect"), 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("prefix_mode")), 0);
    object_attr_setlong(x, gensym("prefix_mode"), 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("prefix_mode")), 0);
}

TEST_F(ChooserTest, SeveralSelectedRowsLeaveAsItemsThenIndices) {
    KIV_NEEDS_DISPLAY();
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    setitems(x, {S("one"), kiv::test::T(atomtype_comma), S("two"), kiv::test::T(atomtype_comma), S("three")});
    object_attr_setlong(x, gensym("multiselect"), 1);
    DataViewComponent *v = view(x);
    ASSERT_NE(v, nullptr);
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("__dataview")));
    jdataview_section *s = jdataview_getdefaultsection(dv);
    v->selectRow(s, 0, false);
    // The true adds row 2 to the selection instead of replacing row 0, so the selection has a gap
    // and the output must skip "two".
    v->selectRow(s, 2, true);
    // Cleared after selecting, so only what `bang` sends is compared.
    kiv::test::recorder_heard(out).clear();
    send(x, "bang");
    EXPECT_EQ(heard(), (std::vector<std::string>{"selecteditems one three", "selectedindices 0 2"}));
}

// A painter stored under "jspainter" paints over the list; a press tells nothing.
TEST_F(ChooserTest, APainterStoredUnderItsNamePaintsOverTheList) {
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_method(x, gensym("haspaintoverchildren")), nullptr);
    // An empty dictionary is enough here: the answer turns on an object being stored under the
    // name, and the paint method is only looked up, not called.
    object_obex_store(x, gensym("jspainter"), dictionary_new());
    EXPECT_EQ(object_method(x, gensym("haspaintoverchildren")), reinterpret_cast<void *>(1));
    EXPECT_NE(zgetfn(x, gensym("performpaintoverchildren")), nullptr);
    // Looking the method up first proves that the chooser has one, so the null checked next is its
    // own answer and not the lack of a method.
    ASSERT_NE(zgetfn(x, gensym("mousedown")), nullptr);
    EXPECT_EQ(object_method(x, gensym("mousedown")), nullptr);
}

TEST_F(ChooserTest, AppendsFromAnotherThreadAllArriveInOrder) {
    KIV_NEEDS_DISPLAY();
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    DataViewComponent *v = view(x);
    ASSERT_NE(v, nullptr);
    // Held by pointer so that the test can take the view off the desktop itself, before TearDown
    // frees the chooser and the view with it.
    auto desk = std::make_unique<kiv::test::OnDesktop>(*v, juce::Rectangle<int>(100, 100, 200, 300));
    std::thread worker([x] {
        for (int i = 0; i < 1000; ++i) {
            atom a = L(i);
            object_method_typed(x, gensym("append"), 1, &a, nullptr);
        }
    });
    // The view keeps painting meanwhile.
    for (int i = 0; i < 20; ++i) {
        // The main thread runs its queued work while the worker is still appending, then gives the
        // message loop 2 ms to paint, so that changes to the list and painting overlap.
        sched_runqueue();
        v->repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    // The worker may append after the last round above, so the queue is run once more after the
    // join. Without that the row count could lag behind the 1000 appends.
    worker.join();
    sched_runqueue();
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("__dataview")));
    ASSERT_EQ(jdataview_getnumrows(dv), 1000);
    // Row r holds the number r - 1, since references count from 1 and the worker from 0: rows 1,
    // 500 and 1000 read "0", "499" and "999".
    for (long r : {1L, 500L, 1000L}) EXPECT_EQ(celltext(x, r), std::to_string(r - 1));
    desk.reset();
}

}  // namespace

namespace {

// A global, because the search hook is a plain function pointer and cannot carry the fixture with
// it.
std::string g_query;
void record_query(const char *query, dictionary *) { g_query = query; }

using kiv::test::L;
using kiv::test::S;

// Replaces the chooser's file search with one that only notes its query, so a collection or file
// kind adds no rows. The hook is process-wide, so the one before it is kept and put back in
// TearDown.
class ChooserPopulation : public ChooserTest {
protected:
    void SetUp() override {
        ChooserTest::SetUp();
        previous = chooser_setsearch(&record_query);
        g_query.clear();
    }
    void TearDown() override {
        chooser_setsearch(previous);
        ChooserTest::TearDown();
    }
    // Reads rows from 1 up to the first empty text, which marks the end of the list. The result is
    // sorted so that tests do not depend on the order in which the folder lists its files. The
    // local `out` hides the fixture's recorder.
    std::vector<std::string> sorted_items(void *x) {
        std::vector<std::string> out;
        for (long r = 1;; ++r) {
            const std::string t = celltext(x, r);
            if (t.empty()) break;
            out.push_back(t);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    ChooserSearch previous = nullptr;
};

TEST_F(ChooserPopulation, AFolderFillsTheListThroughItsFilters) {
    kiv::test::TempFolder paths;
    const short dir = paths.add_folder("F");
    for (const char *name : {"a.wav", "b.txt", ".hidden"}) paths.write(dir, name, "x");
    const short sub = paths.add_folder("F/sub");
    paths.write(sub, "c.wav", "x");
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    void *dump = kiv::test::recorder_new();
    made.push_back(dump);
    outlet_add(outlet_nth(x, 5), dump);
    // Turned on before the prefix is set, so that setting the prefix is what fills the list. The
    // first message expected from the dump outlet is that filling, "populate 3".
    object_attr_setlong(x, gensym("autopopulate"), 1);
    object_attr_setsym(x, gensym("prefix"), gensym(paths.folder(dir).c_str()));
    // The folder's name now ends with its separator.
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("prefix"))->name), paths.folder(dir) + "/");
    EXPECT_EQ(sorted_items(x), (std::vector<std::string>{"a.wav", "b.txt", "sub"}));
    object_attr_setlong(x, gensym("showdotfiles"), 1);
    EXPECT_EQ(sorted_items(x), (std::vector<std::string>{".hidden", "a.wav", "b.txt", "sub"}));
    object_attr_setlong(x, gensym("showdotfiles"), 0);
    // Both texts occur in "a.wav" and in neither "b.txt" nor "sub".
    for (const char *filter : {"a", "av"}) {
        object_attr_setsym(x, gensym("filtertext"), gensym(filter));
        EXPECT_EQ(sorted_items(x), (std::vector<std::string>{"a.wav"})) << filter;
    }
    object_attr_setsym(x, gensym("filtertext"), gensym("A"));  // case matters
    EXPECT_TRUE(sorted_items(x).empty());
    object_attr_setsym(x, gensym("filtertext"), gensym(""));
    // Depth 1 goes one folder down. The folder keeps its own row, and the file inside it is named
    // by its path from the prefix, "sub/c.wav".
    object_attr_setlong(x, gensym("depth"), 1);
    EXPECT_EQ(sorted_items(x), (std::vector<std::string>{"a.wav", "b.txt", "sub", "sub/c.wav"}));
    object_attr_setlong(x, gensym("depth"), -1);  // ignored
    EXPECT_EQ(object_attr_getlong(x, gensym("depth")), 1);
    // One message for each change that took effect: the prefix (3), dot files on (4) and off (3),
    // the filters "a" (1), "av" (1), "A" (0) and "" (3), then depth 1 (4). The ignored depth of -1
    // sends none.
    EXPECT_EQ(kiv::test::recorder_texts(dump),
              (std::vector<std::string>{"populate 3", "populate 4", "populate 3", "populate 1", "populate 1",
                                        "populate 0", "populate 3", "populate 4"}));
    // A type is kept as four characters.
    atom wav = S("wav");
    object_attr_setvalueof(x, gensym("types"), 1, &wav);
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(x, gensym("types"), &ac, &av);
    ASSERT_EQ(ac, 1);
    // Three letters are filled up with a space at the end.
    EXPECT_STREQ(atom_getsym(av)->name, "wav ");
    sysmem_freeptr(av);
}

TEST_F(ChooserPopulation, ACollectionIsSearchedAndReplacesTheFolder) {
    kiv::test::TempFolder paths;
    const short dir = paths.add_folder("F");
    paths.write(dir, "a.wav", "x");
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    void *dump = kiv::test::recorder_new();
    made.push_back(dump);
    outlet_add(outlet_nth(x, 5), dump);
    object_attr_setlong(x, gensym("autopopulate"), 1);
    object_attr_setsym(x, gensym("prefix"), gensym(paths.folder(dir).c_str()));
    // The list must hold a row first, or finding it empty after the switch to a collection would
    // prove nothing.
    ASSERT_EQ(sorted_items(x).size(), 1u);
    kiv::test::recorder_heard(dump).clear();
    atom name = S("my sounds");
    object_attr_setvalueof(x, gensym("collection"), 1, &name);
    EXPECT_STREQ(object_attr_getsym(x, gensym("prefix"))->name, "");
    // The name is put in quotes because it contains a space. The noted search finds nothing, hence
    // the empty list and "populate 0" below.
    EXPECT_EQ(g_query, "collection:\"my sounds\"");
    EXPECT_TRUE(sorted_items(x).empty());
    EXPECT_EQ(kiv::test::recorder_texts(dump).back(), "populate 0");
    object_attr_setlong(x, gensym("factorycontent"), 1);
    EXPECT_EQ(g_query, "collection:\"my sounds\" factory:true");
    // A file kind replaces the collection.
    object_attr_setsym(x, gensym("filekind"), gensym("audio"));
    EXPECT_STREQ(object_attr_getsym(x, gensym("collection"))->name, "");
    // Only the collection part gives way to the kind; factory:true stays, since factorycontent is
    // an attribute of its own and is still on.
    EXPECT_EQ(g_query, "kind:audio factory:true");
}

}  // namespace

namespace {

// A chooser with a stand-in player of the given class on a cord from its preview outlet.
class ChooserPlayer : public ChooserTest {
protected:
    void *with_player(const char *playerclass) {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"ch","kivclass":"chooser",)"
            R"("patching_rect":[0,0,200,200]}},{"box":{"id":"pl","kivclass":"newobj","text":")" +
            std::string(playerclass) +
            R"(","patching_rect":[300,0,60,22]}}],"lines":[{"patchline":{"source":["ch",4],"destination":["pl",0]}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        patchers.push_back(p);
        player = jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("pl")));
        heard = kiv::test::recorder_new();
        made.push_back(heard);
        outlet_add(outlet_nth(player, 0), heard);
        return jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("ch")));
    }
    // How many recorded messages equal `what` exactly, arguments included.
    long count(const std::string &what) {
        const auto t = kiv::test::recorder_texts(heard);
        return long(std::count(t.begin(), t.end(), what));
    }
    void *player = nullptr;
    // Hides the base fixture's heard() function; the tests of this fixture read this recorder
    // directly.
    void *heard = nullptr;
};

TEST_F(ChooserPlayer, APlayingMoviePlayerIsPolledThirtyTimesASecond) {
    kiv::test::DrivenQueues queues;
    void *x = with_player("nbl.movie");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(player, nullptr);
    object_attr_setlong(player, gensym("automatic"), 0);
    send(x, "append", {S("clip.mov")});
    queues.settle();
    // Drops whatever the append caused, so the next check sees only the messages of `play`, in
    // their order: the file is read and looping set before playback is toggled.
    kiv::test::recorder_heard(heard).clear();
    send(x, "play", {L(0)});
    EXPECT_EQ(kiv::test::recorder_texts(heard), (std::vector<std::string>{"read clip.mov", "loop 0", "toggleplay"}));
    kiv::test::recorder_heard(heard).clear();
    // A thirtieth of a second is 33.33 ms. At 20 ms no bang is due, at 33.34 ms the first, and at
    // 66.68 ms the second. The steps are a hair longer than the period so that rounding cannot put
    // a bang just out of reach.
    queues.advance(20);
    EXPECT_EQ(count("bang"), 0);
    queues.advance(13.34);  // 33.34 ms after the player reported playing
    EXPECT_EQ(count("bang"), 1);
    queues.advance(33.34);
    EXPECT_EQ(count("bang"), 2);
    // Stopped: the polling ends.
    send(x, "stop");
    // Three periods pass, so polling that still ran would raise the count above 2.
    queues.advance(100);
    EXPECT_EQ(count("bang"), 2);
}

TEST_F(ChooserPlayer, RemovingTheCordUnlinksThePlayer) {
    void *x = with_player("sfplay~");
    ASSERT_NE(x, nullptr);
    send(x, "append", {S("a.wav")});
    send(x, "play", {L(0)});
    EXPECT_EQ(count("open a.wav"), 1);
    jpatcher *p = static_cast<jpatcher *>(patchers.back());
    // The patcher has a single cord, so its first line is the one to the player.
    ASSERT_EQ(jpatchline_disconnect(jpatcher_get_firstline(p)), 0);
    kiv::test::recorder_heard(heard).clear();
    // The same message that opened the file before the cord went now reaches no player.
    send(x, "play", {L(0)});
    EXPECT_TRUE(kiv::test::recorder_texts(heard).empty());
}

TEST_F(ChooserTest, DraggedRowsNameTheirFileAndKind) {
    kiv::test::TempFolder paths;
    const short dir = paths.add_folder("F");
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    object_attr_setsym(x, gensym("prefix"), gensym(paths.folder(dir).c_str()));
    // Only the folder exists; neither item is written to disk. The kind is told from the name, and
    // the path is built from the prefix and the item.
    send(x, "append", {S("x.kivpat")});
    send(x, "append", {S("notes.zzqq")});
    void *drag = object_method(x, gensym("getrowobject"), reinterpret_cast<void *>(intptr_t(1)));
    ASSERT_NE(drag, nullptr);
    EXPECT_STREQ(object_attr_getsym(drag, gensym("dragrole"))->name, "patcher");
    symbol *name = nullptr;
    object_method(drag, gensym("getname"), &name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->name), paths.folder(dir) + "/x.kivpat");
    // An item of no known kind drags nothing.
    EXPECT_EQ(object_method(x, gensym("getrowobject"), reinterpret_cast<void *>(intptr_t(2))), nullptr);
}

// The chooser owns its row objects: asked again it gives the same one; new
// rows free the old ones, and so does freeing the chooser.
TEST_F(ChooserTest, RowObjectsGoWithTheirRows) {
    kiv::test::TempFolder paths;
    const short dir = paths.add_folder("F");
    void *x = chooser();
    ASSERT_NE(x, nullptr);
    object_attr_setsym(x, gensym("prefix"), gensym(paths.folder(dir).c_str()));
    send(x, "append", {S("a.kivpat")});
    void *first = object_method(x, gensym("getrowobject"), reinterpret_cast<void *>(intptr_t(1)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_method(x, gensym("getrowobject"), reinterpret_cast<void *>(intptr_t(1))), first);
    // The new item rebuilds all the rows, including the one that did not change, so an object got
    // from getrowobject must not be kept across a change of the list.
    send(x, "append", {S("b.kivpat")});
    EXPECT_FALSE(object_is_valid(first)) << "the rows were rebuilt";
    void *second = object_method(x, gensym("getrowobject"), reinterpret_cast<void *>(intptr_t(2)));
    ASSERT_NE(second, nullptr);
    symbol *name = nullptr;
    object_method(second, gensym("getname"), &name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->name), paths.folder(dir) + "/b.kivpat");
    // Freed here to watch the row object go with its chooser, and taken off the list at once, or
    // TearDown would free the patcher a second time.
    object_free(patchers.back());
    patchers.pop_back();
    EXPECT_FALSE(object_is_valid(second)) << "the chooser went";
}

}  // namespace
