// Tests of the patcher object's life (construction, `pop`, freebang and
// free), its attribute table and its file identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv::test;

// Patchers are built three ways here: from typed arguments, from a JSON dictionary, or from
// patcher text with boxes. Their state is then read back through attributes, plain fields or the
// global chain and tables. Results that are symbols are compared by pointer, which works because
// `gensym` gives one symbol per text. The fixture owns what goes through `keep` and frees it in
// TearDown, so a test that frees a patcher itself must also take it out of `made`, or never put it
// there. The post and freebang logs outlive a single test, so SetUp empties them first.
symbol *sym(const char *t) { return gensym(t); }

void *new_patcher(long argc = 0, atom *argv = nullptr) {
    return object_new_typed(sym("nobox"), sym("jpatcher"), argc, argv);
}

// The dictionary travels as a single object atom. It is freed as soon as the constructor returns,
// so the patcher must have taken what it needs by then. Text that does not parse gives null, which
// `keep` passes on to the caller's ASSERT.
jpatcher *from_json(const std::string &text) {
    dictionary *d = dictionary_fromjsonstring(text.c_str());
    if (!d) return nullptr;
    atom a;
    atom_setobj(&a, d);
    void *p = new_patcher(1, &a);
    object_free(d);
    return static_cast<jpatcher *>(p);
}

// A zero count and a null pointer ask the getter to allocate the atoms, which makes this function
// their owner. A failed read gives an empty vector, so a comparison with expected numbers fails
// instead of reading bad memory.
std::vector<double> floats(void *p, const char *attr) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(p, sym(attr), &ac, &av) == KIV_ERR_NONE)
        for (long i = 0; i < ac; i++) out.push_back(atom_getfloat(&av[i]));
    // Outside the status check, so that an array handed back along with an error is released too.
    if (av) sysmem_freeptr(av);
    return out;
}

// Skips the four characters of "pat-": a patcher named "pat-12" gives 12.
int unique_number(jpatcher *p) { return std::atoi(p->uniquename->name + 4); }

class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcherfixture_start();
        clear_posts();
        freebangs().clear();
    }
    void TearDown() override {
        // Newest first, so a patcher made later is gone before those made earlier. Each pointer
        // still in the list is freed here, and one that a test already freed would be freed twice.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    // Null is returned but not stored. The cast is unchecked, so only patchers may be passed in.
    jpatcher *keep(void *p) {
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    std::vector<void *> made;
};

TEST_F(PatcherTest, WithoutArgumentsAPatcherIsNamedLockedAndPoppedAtOnce) {
    jpatcher *p = keep(new_patcher());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->uniquename->name).rfind("pat-", 0), 0u);
    EXPECT_EQ(floats(p, "defrect"), (std::vector<double>{0, 0, 640, 480}));
    EXPECT_EQ(object_attr_getlong(p, sym("locked")), 1);
    EXPECT_EQ(jpatcher_lastpopped(), p);  // linked into the loadbang chain
    EXPECT_EQ(p->loadingparent, nullptr);
    EXPECT_EQ(object_attr_getsym(p, sym("classnamespace")), sym("box"));
}

// Six numbers select the old-text form of construction. Unlike the form without arguments, it
// leaves the patcher open for boxes until `pop` arrives.
TEST_F(PatcherTest, FromPositionArgumentsAPatcherImportsUntilPop) {
    atom av[6];
    // Gives 10, 20, 30 and 40, the four values that `defrect` must return in the same order.
    for (int i = 0; i < 4; i++) atom_setfloat(&av[i], 10.0 * (i + 1));
    atom_setlong(&av[4], 0);
    atom_setlong(&av[5], 0);
    symbol *hp = sym("#P");
    // "#P" is global and may already be bound, so the earlier binding is remembered here to show
    // that `pop` restores it rather than just clearing it.
    void *before = hp->thing;
    jpatcher *p = keep(new_patcher(6, av));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(floats(p, "defrect"), (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(object_attr_getlong(p, sym("importing")), 1);
    EXPECT_NE(jpatcher_lastpopped(), p);
    EXPECT_EQ(hp->thing, p);  // boxes of the old text find it
    object_method(p, sym("pop"));
    EXPECT_EQ(object_attr_getlong(p, sym("importing")), 0);
    EXPECT_EQ(hp->thing, before);  // the old binding is back
    EXPECT_EQ(jpatcher_lastpopped(), p);
}

TEST_F(PatcherTest, ADictionaryWithoutLockedGivesALockedPatcherNamedTwoCountsOn) {
    // Only fixes where the counter stands. If this one is "pat-7", the next patcher draws 8 when
    // made and 9 when read, and ends as "pat-9". No other patcher may be made in between.
    jpatcher *a = keep(new_patcher());
    jpatcher *b = keep(from_json(R"({"gridsize":[20,20]})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->locked, 1);
    // The fields are set up twice (made, then read): two numbers, the second kept.
    EXPECT_EQ(unique_number(b), unique_number(a) + 2);
    EXPECT_EQ(floats(b, "gridsize"), (std::vector<double>{20, 20}));
}

TEST_F(PatcherTest, PrototypeEntriesFlagged0x200ReachEverySubpatcher) {
    patcherfixture_start();
    hashtab *proto = hashtab_new(0);
    // The table is stored as the value of its own entries, as a handy non-null pointer. It must
    // therefore not own its values, or freeing it would reach itself again.
    hashtab_flags(proto, ownflag_notowned);
    hashtab_storeflags(proto, sym("everywhere"), proto, 0x200);
    hashtab_storeflags(proto, sym("toponly"), proto, 0);
    std::string inner = R"({"boxes":[]})";
    // The text is nested from the inside out: `inner` becomes the contents of a box in `mid`, and
    // `mid` the contents of a box in the top patcher. Two levels are needed to show that a flagged
    // entry is passed on by a subpatcher as well.
    std::string mid = R"({"boxes":[)" + ldbox_json("inner", 0, 0, nullptr, inner.c_str()) + "]}";
    std::string text = patcher_file("", {ldbox_json("mid", 0, 0, nullptr, mid.c_str())});
    jpatcher *top = keep(lowload_jpatcher_frombuffer_withobexprototype(text.c_str(), long(text.size()), proto));
    ASSERT_NE(top, nullptr);
    void *v = nullptr;
    EXPECT_EQ(object_obex_lookup(top, sym("toponly"), &v), KIV_ERR_NONE);
    EXPECT_EQ(object_obex_lookup(top, sym("everywhere"), &v), KIV_ERR_NONE);
    ASSERT_EQ(jpatcher_get_count(top), 1);
    auto *midbox = static_cast<jbox *>(linklist_getindex(top->boxes, 0));
    auto *midp = static_cast<jpatcher *>(object_method(midbox, sym("subpatcher"), nullptr, nullptr));
    ASSERT_NE(midp, nullptr);
    auto *innerbox = static_cast<jbox *>(linklist_getindex(midp->boxes, 0));
    auto *innerp = static_cast<jpatcher *>(object_method(innerbox, sym("subpatcher"), nullptr, nullptr));
    ASSERT_NE(innerp, nullptr);
    // The flagged entry must be found at both depths, while the one stored with flags 0 stops at
    // the top patcher.
    for (jpatcher *sub : {midp, innerp}) {
        EXPECT_EQ(object_obex_lookup(sub, sym("everywhere"), &v), KIV_ERR_NONE);
        EXPECT_NE(object_obex_lookup(sub, sym("toponly"), &v), KIV_ERR_NONE);
    }
    EXPECT_EQ(jpatcher_getnextobexprototype(), nullptr);  // the binding is put back
    // Freed by hand so that the patcher goes while the prototype table still exists. Emptying
    // `made` then keeps TearDown from freeing it again.
    object_free(top);
    made.clear();
    hashtab_chuck(proto);
}

TEST_F(PatcherTest, FreeingATopLevelPatcherBangsSubpatchersFirst) {
    std::string inner = R"({"boxes":[)" + ldbox_json("sub-a", 0, 0) + "," + ldbox_json("sub-b", 0, 0) + "]}";
    std::string text = patcher_file("", {ldbox_json("own", 0, 0), ldbox_json("holder", 0, 0, nullptr, inner.c_str())});
    // Not passed to `keep`, because freeing it is the step under test.
    void *top = lowload_jpatcher_frombuffer(text.c_str(), long(text.size()));
    ASSERT_NE(top, nullptr);
    object_free(top);
    // The subpatcher's objects, then the patcher's own; each object once.
    ASSERT_EQ(freebangs().size(), 4u);
    // Only the prefix is checked, so the two boxes inside the subpatcher may be banged in either
    // order. What matters is that both come before the outer ones.
    EXPECT_EQ(freebangs()[0].rfind("sub-", 0), 0u);
    EXPECT_EQ(freebangs()[1].rfind("sub-", 0), 0u);
    EXPECT_NE(freebangs()[2].rfind("sub-", 0), 0u);
    EXPECT_NE(freebangs()[3].rfind("sub-", 0), 0u);
}

// ---- attributes ----------------------------------------------------------------------

TEST_F(PatcherTest, AttributeSettersKeepTheirRules) {
    struct Case {
        const char *attr;
        std::vector<double> set;
        std::vector<double> want;
    };
    // Rows with `boxanimatetime` show clamping to 0 through 10000, whereas a bad `gridsize` number
    // is dropped and the old step stays: {0.5, 20} keeps x at 15 and sets y to 20.
    const Case cases[] = {
        {"gridsize", {0.5}, {15, 15}},       // at most 1: ignored
        {"gridsize", {20}, {20, 20}},        // one number sets both
        {"gridsize", {0.5, 20}, {15, 20}},   // only the y step
        {"boxanimatetime", {20000}, {10000}},
        {"boxanimatetime", {-5}, {0}},
        {"openrect", {10, 10, 300, 200}, {10, 10, 300, 200}},
        {"openrect", {1, 2}, {0, 0, 0, 0}},  // four numbers needed
    };
    for (const Case &c : cases) {
        // A fresh patcher for each row, so that an ignored value shows up as the default and not
        // as what an earlier row had set.
        jpatcher *p = keep(new_patcher());
        std::vector<atom> av(c.set.size());
        for (size_t i = 0; i < c.set.size(); i++) atom_setfloat(&av[i], c.set[i]);
        object_attr_setvalueof(p, sym(c.attr), long(av.size()), av.data());
        EXPECT_EQ(floats(p, c.attr), c.want) << c.attr << " set with " << c.set.size() << " numbers";
    }
}

TEST_F(PatcherTest, GlobalPatcherNamesTakeTheFirstFreeSuffix) {
    jpatcher *a = keep(new_patcher()), *b = keep(new_patcher()), *c = keep(new_patcher());
    // The order of the loop decides the suffixes: the first to ask gets the bare name, and the
    // later ones get [1] and [2].
    for (jpatcher *p : {a, b, c}) object_attr_setsym(p, sym("globalpatchername"), sym("mix"));
    EXPECT_EQ(object_attr_getsym(a, sym("globalpatchername")), sym("mix"));
    EXPECT_EQ(object_attr_getsym(b, sym("globalpatchername")), sym("mix[1]"));
    EXPECT_EQ(object_attr_getsym(c, sym("globalpatchername")), sym("mix[2]"));
    hashtab *table = static_cast<hashtab *>(object_findregistered(sym("nobox"), sym("__pattr_marker_tab")));
    ASSERT_NE(table, nullptr);
    // Clearing the name gives "mix" up in the table, although "mix[1]" and "mix[2]" are still
    // held. The next patcher to ask gets the bare name back, not "mix[3]".
    object_attr_setsym(a, sym("globalpatchername"), sym(""));
    void *holder = nullptr;
    EXPECT_NE(hashtab_lookup(table, sym("mix"), &holder), KIV_ERR_NONE);
    jpatcher *d = keep(new_patcher());
    object_attr_setsym(d, sym("globalpatchername"), sym("mix"));
    EXPECT_EQ(object_attr_getsym(d, sym("globalpatchername")), sym("mix"));
    // A freed patcher's name is free again.
    object_free(b);
    // The pointer must leave `made` because the patcher was freed just above.
    made.erase(std::find(made.begin(), made.end(), static_cast<void *>(b)));
    EXPECT_NE(hashtab_lookup(table, sym("mix[1]"), &holder), KIV_ERR_NONE);
}

TEST_F(PatcherTest, FileTypeFollowsTheClassNamespace) {
    jpatcher *p = keep(new_patcher());
    EXPECT_EQ(object_attr_getsym(p, sym("filetype")), sym("JSON"));
    // Only the field is written and no setter runs, so the file type has to be worked out on each
    // read.
    p->classnamespace = sym("dsp.zom");
    EXPECT_EQ(object_attr_getsym(p, sym("filetype")), sym("zDSP"));
    p->classnamespace = sym("abc");
    EXPECT_EQ(object_attr_getsym(p, sym("filetype")), sym(""));
}

TEST_F(PatcherTest, PresentationWithoutViewsReadsMinusOneAndWithAViewTheView) {
    jpatcher *p = keep(new_patcher());
    object_attr_setlong(p, sym("presentation"), 1);
    EXPECT_EQ(object_attr_getlong(p, sym("presentation")), -1);
    fixture_view(p);
    // Set again now that a view exists, so the test does not depend on whether the earlier set was
    // remembered.
    object_attr_setlong(p, sym("presentation"), 1);
    EXPECT_EQ(object_attr_getlong(p, sym("presentation")), 1);
}

TEST_F(PatcherTest, ComputedAttributesAnswerFromTheContents) {
    std::string text = patcher_file("", {ldbox_json("a", 0, 0, "obj-1"), ldbox_json("b", 0, 0, "obj-2")});
    jpatcher *p = keep(lowload_jpatcher_frombuffer(text.c_str(), long(text.size())));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(p, sym("count")), 2);
    // Only the sum is checked, which leaves open the layer each box lands in.
    EXPECT_EQ(object_attr_getlong(p, sym("fgcount")) + object_attr_getlong(p, sym("bgcount")), 2);
    EXPECT_EQ(object_attr_getobj(p, sym("firstobject")), linklist_getindex(p->boxes, 0));
    EXPECT_EQ(object_attr_getobj(p, sym("lastobject")), linklist_getindex(p->boxes, 1));
    EXPECT_EQ(object_attr_getsym(p, sym("kivclass")), sym("jpatcher"));
    EXPECT_EQ(object_attr_getobj(p, sym("toppatcher")), p);
    EXPECT_EQ(jpatcher_get_toppatcher(p), p);
}

// ---- file identity -------------------------------------------------------------------

TEST_F(PatcherTest, FilenameNamesThePatcherWithoutItsSuffix) {
    TempFolder paths;
    short dir = paths.add_folder("pats");
    jpatcher *p = keep(new_patcher());
    jpatcher_setfilename(p, "foo.kivpat", dir);
    EXPECT_EQ(object_attr_getsym(p, sym("name")), sym("foo"));
    EXPECT_EQ(object_attr_getsym(p, sym("filename")), sym("foo.kivpat"));
    EXPECT_EQ(object_attr_getlong(p, sym("vol")), dir);
    std::string filepath = object_attr_getsym(p, sym("filepath"))->name;
    EXPECT_EQ(filepath, paths.file(dir, "foo.kivpat"));
    std::string pathname = object_attr_getsym(p, sym("pathname"))->name;
    // `rfind` from position 0 matches only at the start, so this says that the folder's path is
    // the beginning of the file's path.
    EXPECT_EQ(filepath.rfind(pathname, 0), 0u);
    EXPECT_NE(p->filewatcher, nullptr);
    void *watcher = p->filewatcher;
    jpatcher_setfilename(p, "foo.kivpat", dir);
    EXPECT_EQ(p->filewatcher, watcher);  // same file, same watcher
    // The private message reaches the same handler; another file gets its own watcher.
    object_method(p, sym("filename"), const_cast<char *>("bar.kivpat"), reinterpret_cast<void *>(long(dir)));
    EXPECT_EQ(object_attr_getsym(p, sym("name")), sym("bar"));
    // Not compared with the old watcher's address, since a new object may be given the memory of a
    // freed one.
    EXPECT_NE(p->filewatcher, nullptr);
    // A patcher in no folder of the path table gets no watcher.
    jpatcher *q = keep(new_patcher());
    jpatcher_setfilename(q, "foo.kivpat", 0);
    EXPECT_EQ(q->filewatcher, nullptr);
}

TEST_F(PatcherTest, AnUntitledPatcherAnswersItsTitleAsFilename) {
    jpatcher *p = keep(new_patcher());
    object_attr_setsym(p, sym("title"), sym("Sketch"));
    // The title stands in for the file name only; the path does not borrow it.
    EXPECT_EQ(object_attr_getsym(p, sym("filename")), sym("Sketch"));
    EXPECT_EQ(object_attr_getsym(p, sym("filepath")), sym(""));
    EXPECT_EQ(object_attr_getsym(p, sym("fulltitle")), sym("Sketch"));
}

TEST_F(PatcherTest, ASubpatcherSavesIntoItsParentsFile) {
    TempFolder paths;
    short dir = paths.add_folder("pats");
    std::string text = patcher_file("", {ldbox_json("holder", 0, 0, nullptr, R"({"boxes":[]})")});
    jpatcher *top = keep(lowload_jpatcher_frombuffer(text.c_str(), long(text.size())));
    ASSERT_NE(top, nullptr);
    // Only the top patcher is given a file. The subpatcher never gets one, so its save path has to
    // come from its parent.
    jpatcher_setfilename(top, "main.kivpat", dir);
    auto *holder = static_cast<jbox *>(linklist_getindex(top->boxes, 0));
    void *sub = object_method(holder, sym("subpatcher"), nullptr, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_attr_getobj(sub, sym("parentpatcher")), top);
    EXPECT_EQ(object_attr_getsym(sub, sym("savefilepath")), object_attr_getsym(top, sym("filepath")));
}

}  // namespace
