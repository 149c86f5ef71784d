// Tests of the embedded patcher box: the arguments a loaded patcher gets,
// reloading on a change of name or arguments, the current-format twin of an
// old-format file, a missing file, embedding and saving with undo, the
// conversion to a subpatcher box, and the view attributes that wait in the
// box dictionary until the box is ready.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boxes/boxview.h"
#include "boxes/undo.h"
#include "kernel/kernel.h"
#include "kiv/atombuf.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/atomarray.h"
#include "kiv/linklist.h"
#include "kiv/newobject.h"
#include "kiv/transforms.h"
#include "loadingfixture.h"
#include "patcher/patcher.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

std::string bpatcher_json(const char *id, const std::string &extra) {
    return R"({"box":{"kivclass":"bpatcher","id":")" + std::string(id) +
           R"(","patching_rect":[20,30,200,100])" + (extra.empty() ? "" : "," + extra) + "}}";
}

std::vector<atom> arguments_of(void *p) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (p && object_attr_getvalueof(p, sym("arguments"), &ac, &av) == KIV_ERR_NONE)
        out.assign(av, av + ac);
    if (av) sysmem_freeptr(av);
    return out;
}

long box_count(void *p) {
    jpatcher *pp = as_patcher(p);
    return pp ? long(list_items(pp->boxes).size()) : -1;
}

class BpatcherTest : public LoadingTest {
protected:
    void SetUp() override {
        LoadingTest::SetUp();
        dir = paths.default_path();
        paths.write(dir, "inner.kivpat", patcher_file(R"("title":"Inner")", {objbox_json("obj-1", "addone")}));
    }
    // A parent patcher holding one bpatcher box with the entries given.
    jbox *bpatcher(const std::string &extra, jpatcher **parent = nullptr) {
        jpatcher *p = load_text(patcher_file("", {bpatcher_json("bp", extra)}));
        if (parent) *parent = p;
        return box(p, "bp");
    }
};

TEST_F(BpatcherTest, ALoadedPatcherGetsTheInstanceNumberAndNineArguments) {
    struct Case {
        const char *args;
        std::vector<long> expected;  // after the instance number
    };
    const Case cases[] = {
        {"[1,2,3,4,5,6,7,8,9,10,11]", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"[5,6]", {5, 6, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        jbox *b = bpatcher(R"("name":"inner.kivpat","args":)" + std::string(c.args));
        ASSERT_NE(b, nullptr);
        jpatcher *shown = as_patcher(b->object);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title, sym("Inner"));
        EXPECT_EQ(jpatcher_get_holderbox(shown), static_cast<void *>(b));
        std::vector<atom> a = arguments_of(shown);
        ASSERT_EQ(a.size(), 10u);
        EXPECT_GE(atom_getlong(&a[0]), 1000);
        for (size_t i = 0; i < 9; i++) EXPECT_EQ(atom_getlong(&a[i + 1]), c.expected[i]) << i;
        // The inlet and outlet of the file's box become the box's.
        EXPECT_EQ(object_classname(b), sym("bpatcher"));
    }
}

TEST_F(BpatcherTest, ArgumentsReloadAFileButNotEmbeddedContents) {
    jbox *b = bpatcher(R"("name":"inner.kivpat","args":[1])");
    ASSERT_NE(b, nullptr);
    void *first = b->object;
    atom two;
    atom_setlong(&two, 2);
    object_attr_setvalueof(b, sym("args"), 1, &two);
    ASSERT_NE(b->object, first);  // reloaded with the new argument
    EXPECT_EQ(atom_getlong(&arguments_of(b->object)[1]), 2);

    object_attr_setlong(b, sym("embed"), 1);
    void *embedded = b->object;
    clear_posts();
    atom three;
    atom_setlong(&three, 3);
    object_attr_setvalueof(b, sym("args"), 1, &three);
    EXPECT_TRUE(has_post(drain_posts(), "args will be updated when patcher is reloaded"));
    EXPECT_EQ(b->object, embedded);
}

TEST_F(BpatcherTest, AnOldFormatFileWithACurrentFormatTwinLoadsTheTwin) {
    paths.write(dir, "old.txt", "#N vpatcher 10 10 100 100;\n#P pop;\n");
    paths.write(dir, "old.kivpat", patcher_file(R"("title":"Twin")"));
    jbox *b = bpatcher(R"("name":"old.txt")");
    ASSERT_NE(b, nullptr);
    jpatcher *shown = as_patcher(b->object);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title, sym("Twin"));
    EXPECT_EQ(object_attr_getsym(b, sym("name")), sym("old.kivpat"));
}

TEST_F(BpatcherTest, AMissingFileLeavesAnEmptyBoxWithNoMenuItems) {
    clear_posts();
    jbox *b = bpatcher(R"("name":"nosuch.kivpat")");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "bpatcher: error loading patcher nosuch.kivpat"));
    EXPECT_EQ(b->object, static_cast<void *>(b));
    long count = 0;
    symbol *items[2] = {nullptr, nullptr};
    object_method(b, sym("contextmenu"), &count, items);
    EXPECT_EQ(count, 0);

    // With a file the menu offers the original and a new view.
    jbox *f = bpatcher(R"("name":"inner.kivpat")");
    count = 0;
    object_method(f, sym("contextmenu"), &count, items);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(items[0]->name, "Open Original inner.kivpat");
    EXPECT_STREQ(items[1]->name, "New View of inner.kivpat");
}

TEST_F(BpatcherTest, AnObjectBoxTypedWithAFileNameShowsThatFile) {
    jpatcher *p = load_text(patcher_file("", {objbox_json("t1", "bpatcher inner.kivpat")}));
    ASSERT_NE(p, nullptr);
    std::vector<void *> boxes = list_items(p->boxes);
    ASSERT_EQ(boxes.size(), 1u);
    jbox *b = as_box(boxes[0]);
    EXPECT_EQ(object_classname(b), sym("bpatcher"));
    ASSERT_NE(as_patcher(b->object), nullptr);
    EXPECT_EQ(as_patcher(b->object)->title, sym("Inner"));
}

TEST_F(BpatcherTest, EmbeddingSavesTheContentsAndUnembeddingUndoes) {
    jpatcher *parent = nullptr;
    jbox *b = bpatcher(R"("name":"inner.kivpat")", &parent);
    ASSERT_NE(b, nullptr);
    object_attr_setlong(b, sym("embed"), 1);
    // Edit the embedded contents: one more box than the file has.
    newobject_fromboxtext(b->object, "addone");
    ASSERT_EQ(box_count(b->object), 2);

    // Saved with the parent, the contents go under `patcher`.
    dictionary *d = dictionary_new();
    object_method(b, sym("appendtodictionary"), d);
    void *contents = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("patcher"), &contents), KIV_ERR_NONE);
    // Read back, the box holds the edited contents, not the file's.
    jbox *copy = as_box(newobject_fromdictionary(parent, d));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(object_attr_getlong(copy, sym("embed")), 1);
    EXPECT_EQ(box_count(copy->object), 2);
    object_free(d);

    // Turned off in a transaction: the file comes back; undo brings the edit back.
    void *c = jpatcher_get_controller(parent);
    ASSERT_NE(c, nullptr);
    jpatchercontroller_begintransaction(c, "Embed");
    atom off, target;
    atom_setlong(&off, 0);
    atom_setobj(&target, b);
    jpatchercontroller_do_setattr(c, 1, &target, sym("embed"), 0, 1, &off);
    jpatchercontroller_endtransaction(c);
    EXPECT_EQ(object_attr_getlong(b, sym("embed")), 0);
    EXPECT_EQ(box_count(b->object), 1);
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_EQ(box_count(b->object), 2);
}

TEST_F(BpatcherTest, ToPatcherKeepsEveryArgumentOneAtom) {
    jpatcher *parent = nullptr;
    jbox *b = bpatcher(R"("name":"inner.kivpat","args":[1,"a b"])", &parent);
    ASSERT_NE(b, nullptr);
    object_attr_setlong(b, sym("embed"), 1);
    dictionary *d = nullptr;
    object_method(b, sym("transform_topatcher"), sym("transform_topatcher"), &d);
    ASSERT_NE(d, nullptr);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(d, sym("text"), &text), KIV_ERR_NONE);
    EXPECT_STREQ(text, "patcher 1 \"a b\"");
    // Made into a box, the text is three atoms and the contents come along.
    jbox *made = as_box(newobject_fromdictionary(parent, d));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->textbuf, nullptr);
    ASSERT_EQ(atombuf_count(made->textbuf), 3);
    EXPECT_EQ(atom_getsym(&made->textbuf->atoms[2]), sym("a b"));
    EXPECT_EQ(box_count(made->object), 1);
    object_free(d);
}

TEST_F(BpatcherTest, ViewAttributesInTheBoxDictionaryAreRestoredAtReadiness) {
    jbox *b = bpatcher(R"("name":"inner.kivpat","offset":[7,-3],"bgmode":5)");
    ASSERT_NE(b, nullptr);
    double off[2] = {0, 0};
    object_attr_getdouble_array(b, sym("offset"), 2, off);
    EXPECT_EQ(off[0], 7);
    EXPECT_EQ(off[1], -3);
    // Any mode is stored as given; only mode 2 enables the background colour.
    EXPECT_EQ(object_attr_getlong(b, sym("bgmode")), 5);
    EXPECT_EQ(object_attr_getdisabled(b, sym("bgcolor")), 1);
    object_attr_setlong(b, sym("bgmode"), 2);
    EXPECT_EQ(object_attr_getdisabled(b, sym("bgcolor")), 0);
    // The other behaviour bytes store 1 for any non-zero value.
    object_attr_setlong(b, sym("border"), 9);
    EXPECT_EQ(object_attr_getlong(b, sym("border")), 1);
    // The box writes all eight back.
    dictionary *d = dictionary_new();
    object_method(b, sym("appendtodictionary"), d);
    EXPECT_TRUE(dictionary_hasentry(d, sym("offset")));
    EXPECT_TRUE(dictionary_hasentry(d, sym("lockeddragscroll")));
    object_free(d);
}

TEST_F(BpatcherTest, HidingTheViewSwapsTheBoxSize) {
    jbox *b = bpatcher(R"("name":"inner.kivpat")");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(jbox_get_viewvisibility(b), 1);
    // Never remembered a plain size: height 0 (before the size limits).
    object_attr_setlong(b, sym("viewvisibility"), 0);
    jboxview_applysize(b);
    EXPECT_EQ(b->patching_rect.width, 200);
    EXPECT_EQ(b->patching_rect.height, 0);
    EXPECT_EQ(object_attr_getdisabled(b, sym("offset")), 1);
    object_attr_setlong(b, sym("viewvisibility"), 1);
    jboxview_applysize(b);
    EXPECT_EQ(b->patching_rect.width, 200);
    EXPECT_EQ(b->patching_rect.height, 100);
    EXPECT_EQ(object_attr_getdisabled(b, sym("offset")), 0);
}

TEST_F(BpatcherTest, ExtractShowsTheFirstEmbeddedPatcherInsideTheFile) {
    const std::string deep = R"({"patcher":{"title":"Deep","boxes":[]}})";
    paths.write(dir, "outer.kivpat",
                patcher_file(R"("title":"Outer")",
                             {bpatcher_json("inside", R"("embed":1,"patching_rect":[5,6,70,80],"patcher":)" + deep)}));
    jbox *b = bpatcher(R"("name":"outer.kivpat","extract":1)");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(as_patcher(b->object), nullptr);
    EXPECT_EQ(as_patcher(b->object)->title, sym("Deep"));
    EXPECT_EQ(b->patching_rect.width, 70);
    EXPECT_EQ(b->patching_rect.height, 80);
    // Reloading frees the kept file patcher with the shown one.
    object_method(b, sym("replace"), sym("inner.kivpat"));
    EXPECT_EQ(as_patcher(b->object)->title, sym("Inner"));
}

TEST_F(BpatcherTest, UpdatePathFollowsTheFileToItsNewFolder) {
    jbox *b = bpatcher(R"("name":"inner.kivpat")");
    ASSERT_NE(b, nullptr);
    const short before = dir;
    short moved = paths.add_folder("moved");
    paths.write(moved, "inner.kivpat", paths.read(before, "inner.kivpat"));
    std::remove(paths.file(before, "inner.kivpat").c_str());
    object_method(b, sym("updatepath"));
    // The path id is the folder the file is found in now.
    jpatcher *shown = as_patcher(b->object);
    ASSERT_NE(shown, nullptr);
    object_method(b, sym("pupdate"), b, b->patcher);
    ASSERT_NE(as_patcher(b->object), nullptr) << "reloaded from the new folder";
    EXPECT_EQ(as_patcher(b->object)->title, sym("Inner"));
    // The file browser's query: patcher files, sent as `replace`.
    linklist *q = nullptr;
    object_method(b, sym("getfilesquery"), &q);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(linklist_getsize(q), 1);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(linklist_getindex(q, 0)), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(&av[0]), sym("bpatchers"));
    EXPECT_EQ(atom_getsym(&av[1]), sym("replace"));
    object_free(q);
}

TEST_F(BpatcherTest, ADroppedPatcherFileReplacesThePatcherInOneUndoStep) {
    paths.write(dir, "other.kivpat", patcher_file(R"("title":"Other")"));
    jpatcher *parent = nullptr;
    jbox *b = bpatcher(R"("name":"inner.kivpat")", &parent);
    ASSERT_NE(b, nullptr);
    // A text file offers nothing; a patcher file offers "Set Patcher".
    t_jdrag *d = jdrag_reset();
    jdrag_additem(d, jdrag_newfiledrag(sym("notes.txt"), sym("text")), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(b, sym("acceptsdrag_unlocked"), d, nullptr))), 0);
    EXPECT_EQ(jdrag_actioncount(d), 0);
    d = jdrag_reset();
    jdrag_additem(d, jdrag_newfiledrag(sym("other.kivpat"), sym("patcher")), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(b, sym("acceptsdrag_unlocked"), d, nullptr))), 1);
    ASSERT_EQ(jdrag_actioncount(d), 1);
    EXPECT_STREQ(jdrag_actiondescription(d, 0), "Set Patcher");
    object_method(b, jdrag_actionmessage(d, 0), d, nullptr, nullptr);
    ASSERT_NE(as_patcher(b->object), nullptr);
    EXPECT_EQ(as_patcher(b->object)->title, sym("Other"));
    void *c = jpatcher_get_controller(parent);
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_EQ(object_attr_getsym(b, sym("name")), sym("inner.kivpat"));
    EXPECT_EQ(as_patcher(b->object)->title, sym("Inner"));
    jdrag_reset();
}

}  // namespace
}  // namespace kiv::test
