// Dropped patcher files pasted into a patcher: at the drop point, each further
// item 15 right and down, as one undo step; into a new subpatcher; and an
// object box's text that reads back as the atoms it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kiv/atom.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "boxes/prototypes.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/object.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Boxes come in the order of the patcher's list. The size is read once, so nothing may add or
// remove boxes while the loop runs; the result holds plain pointers, which callers fetch again
// after each undo or redo.
std::vector<jbox *> boxes_in(jpatcher *p) {
    std::vector<jbox *> out;
    for (long k = 0, n = linklist_getsize(p->boxes); k < n; ++k)
        out.push_back(static_cast<jbox *>(linklist_getindex(p->boxes, k)));
    return out;
}

// The top-left corners of p's boxes.
std::vector<std::pair<double, double>> corners(jpatcher *p) {
    std::vector<std::pair<double, double>> out;
    for (jbox *b : boxes_in(p)) {
        rect r{};
        jbox_get_patching_rect(b, &r);
        out.emplace_back(r.x, r.y);
    }
    // Pairs sort by x, then by y, so the expected lists don't depend on the order in which boxes
    // were made or are stacked.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test writes its files first, then opens a patcher and drops on its view. p is the patcher
// under test and stays null until open() or the test itself loads one.
class PasteDropTest : public ViewTest {
protected:
    // Sets p to a new empty patcher and returns its view, shown and unlocked. drop() and corners()
    // both work on p, so this comes before either of them.
    t_patcherview *open() {
        p = load(patcher_text("", {}));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // Drops the items with the one action given, at (x, y).
    void drop(const std::vector<std::string> &names, const char *role, const char *msg, void *v, double x,
              double y) {
        t_jdrag *d = jdrag_reset();
        for (const std::string &n : names) jdrag_additem(d, jdrag_newfiledrag(gensym(n.c_str()), gensym(role)), 0);
        // Clearing comes after the items are added and before jdrag_add, which leaves msg as the
        // sole action for the drop to run, with p as its target.
        jdrag_clearactions(d);
        jdrag_add(d, p, gensym(msg), "", nullptr);
        // The point travels as integers inside pointer arguments, so a fraction in x or y would be
        // cut off.
        object_method(p, gensym("dragdrop"), d, v, nullptr, (void *)intptr_t(x), (void *)intptr_t(y));
    }
    TempFolder paths;
    jpatcher *p = nullptr;
};

TEST_F(PasteDropTest, InsertedFilesLandAtTheDropPointEachNextOne15RightAndDownInOneUndoStep) {
    NEED_DISPLAY();
    // Two boxes, the file's corner at (10, 20).
    paths.write(paths.default_path(), "two.kivpat",
                patcher_text("", {vbox_json("a", 10, 20), vbox_json("b", 40, 60)}));
    t_patcherview *v = open();
    // By name on the search path, and by its absolute name.
    drop({"two.kivpat", paths.file(paths.default_path(), "two.kivpat")}, "patcher", "drag_patcher_insert", v, 100,
         50);
    using C = std::vector<std::pair<double, double>>;
    // In the file, b lies (30, 40) from a. The first paste puts a at (100, 50) and b at (130, 90);
    // the second starts at (115, 65), so its b lands at (145, 105). Sorting interleaves the two
    // pastes.
    EXPECT_EQ(corners(p), (C{{100, 50}, {115, 65}, {130, 90}, {145, 105}}));
    // A single undo has to remove all four boxes, which shows that both files went into the same
    // step.
    jpatchercontroller_undo(p->controller);
    EXPECT_TRUE(boxes_in(p).empty());

    // A missing file pastes nothing and leaves no undo step behind.
    drop({"nosuch.kivpat"}, "patcher", "drag_patcher_insert", v, 100, 50);
    EXPECT_TRUE(boxes_in(p).empty());
    // Redo can still bring the four boxes back, so the failed drop did not put a step of its own
    // in place of the undone one.
    jpatchercontroller_redo(p->controller);
    EXPECT_EQ(boxes_in(p).size(), 4u);
}

TEST_F(PasteDropTest, PastingByTheControllerCallsTakesTheFileWhole) {
    NEED_DISPLAY();
    paths.write(paths.default_path(), "one.kivpat", patcher_text("", {vbox_json("a", 5, 5)}));
    t_patcherview *v = open();
    // Working for a view, the file's corner lands on the point.
    jpatchercontroller_setpatcherview(p->controller, v);
    // The null result is no sign of failure here: the check on the corners shows that the box was
    // pasted, moved from (5, 5) to (30, 40).
    EXPECT_EQ(jpatchercontroller_pastefileat(p->controller, "one.kivpat", 30, 40), nullptr);
    jpatchercontroller_setpatcherview(p->controller, nullptr);
    using C = std::vector<std::pair<double, double>>;
    EXPECT_EQ(corners(p), (C{{30, 40}}));
    // Into an object without subpatchers: nothing.
    jbox *b = boxes_in(p).front();
    // The box just pasted serves as the target. The call must return null, and the box count below
    // must stay at 1, so the file doesn't spill into the patcher around it either.
    EXPECT_EQ(jpatchercontroller_pastefileintoobject(nullptr, jbox_get_object(b), "one.kivpat"), nullptr);
    EXPECT_EQ(boxes_in(p).size(), 1u);
}

TEST_F(PasteDropTest, ASubpatcherDropFillsTheNewSubpatcherInOneUndoStep) {
    NEED_DISPLAY();
    paths.write(paths.default_path(), "two.kivpat",
                patcher_text("", {vbox_json("a", 10, 20), vbox_json("b", 40, 60)}));
    t_patcherview *v = open();
    drop({"two.kivpat"}, "patcher", "drag_patcher_subpatcher", v, 60, 70);
    ASSERT_EQ(boxes_in(p).size(), 1u);
    void *o = jbox_get_object(boxes_in(p).front());
    long index = 0;
    // Index 0 asks for the object's first subpatcher, the one the drop should have filled.
    auto *sub = static_cast<jpatcher *>(object_subpatcher(o, &index, nullptr));
    ASSERT_NE(sub, nullptr);
    using C = std::vector<std::pair<double, double>>;
    // Pasted at 0, 0 of the subpatcher: the file's own places.
    EXPECT_EQ(corners(sub), (C{{10, 20}, {40, 60}}));
    // Making the box and filling it count as one step: a single undo leaves the outer patcher
    // empty.
    jpatchercontroller_undo(p->controller);
    EXPECT_TRUE(boxes_in(p).empty());
}

TEST_F(PasteDropTest, ClippingsDictionariesAndPrototypesDropAsTheirMenusSay) {
    NEED_DISPLAY();
    const short dir = paths.default_path();
    paths.write(dir, "plain.kivpat", patcher_text("", {vbox_json("a", 10, 20)}));
    paths.write(dir, "framed.kivpat",
                patcher_text("", {R"({"box":{"kivclass":"bpatcher","embed":1,"patching_rect":[0,0,80,60]}})"}));
    // The folder has to exist before the prototype is written into it, and it bears the name of
    // the class the prototype is for.
    std::filesystem::create_directories(paths.folder(dir) + "/vbox");
    paths.write(dir, "vbox/Tall.kivproto",
                R"({"boxes":[{"box":{"kivclass":"vbox","patching_rect":[0,0,50,80]}}],"lines":[]})");
    // The scan comes after the file is written, since it is what makes Tall known to the drops
    // below.
    prototypes_scan({dir});
    t_patcherview *v = open();
    // Class names are sorted, so the checks don't depend on the order of the boxes.
    const auto classes = [this] {
        std::vector<std::string> out;
        for (jbox *b : boxes_in(p)) out.push_back(object_classname(b)->name);
        std::sort(out.begin(), out.end());
        return out;
    };
    using N = std::vector<std::string>;

    // A clipping without an embedded patcher box is pasted; one with it becomes a bpatcher box.
    drop({"plain.kivpat", "framed.kivpat"}, "clipping", "drag_clipping_patcher", v, 100, 50);
    EXPECT_EQ(classes(), (N{"bpatcher", "vbox"}));
    // The bpatcher must refer to the dropped file by name. This tells a new box showing
    // framed.kivpat from a pasted copy of the bpatcher inside that file, which has no name set.
    for (jbox *b : boxes_in(p))
        if (object_classname(b) == gensym("bpatcher")) {
            EXPECT_EQ(object_attr_getsym(b, gensym("name")), gensym("framed.kivpat"));
        }
    // Two items handled in different ways, one pasted and one framed, still share one undo step.
    jpatchercontroller_undo(p->controller);
    EXPECT_TRUE(boxes_in(p).empty());

    // A registered dictionary is pasted at the drop point; a missing one makes nothing.
    dictionary *content = nullptr;
    const std::string json = R"({"boxes":[)" + vbox_json("d", 5, 5) + "]}";
    ASSERT_EQ(dictobj_dictionaryfromstring(&content, json.c_str(), 1, nullptr), KIV_ERR_NONE);
    symbol *dname = gensym("dropped_content");
    // Registering may hand back another pointer than the one passed in, so the returned one is
    // kept for unregistering. The drop finds the dictionary by its name, so it must stay
    // registered until the drops are done.
    dictionary *registered = dictobj_register(content, &dname);
    drop({"dropped_content"}, "patcherdictionary", "drag_patcher_dictionary", v, 70, 90);
    using C = std::vector<std::pair<double, double>>;
    EXPECT_EQ(corners(p), (C{{70, 90}}));
    drop({"no_such_content"}, "patcherdictionary", "drag_patcher_dictionary", v, 70, 90);
    EXPECT_EQ(boxes_in(p).size(), 1u);
    // One undo empties the patcher, so the drop of the missing name added no step on top of the
    // paste.
    jpatchercontroller_undo(p->controller);
    EXPECT_TRUE(boxes_in(p).empty());
    dictobj_unregister(registered);

    // A prototype makes its box at the drop point, named after it.
    drop({"Tall"}, "prototype", "drag_prototype", v, 40, 30);
    ASSERT_EQ(boxes_in(p).size(), 1u);
    jbox *made = boxes_in(p).front();
    rect r{};
    jbox_get_patching_rect(made, &r);
    // The height of 80 comes from the patching_rect in Tall.kivproto.
    EXPECT_DOUBLE_EQ(r.height, 80);
    EXPECT_EQ(object_attr_getsym(made, gensym("prototypename")), gensym("Tall"));
}

TEST_F(PasteDropTest, APrototypeOfTheBoxsClassDroppedOnItIsAppliedInOneUndoStep) {
    NEED_DISPLAY();
    const short dir = paths.default_path();
    std::filesystem::create_directories(paths.folder(dir) + "/vbox");
    paths.write(dir, "vbox/Tall.kivproto",
                R"({"boxes":[{"box":{"kivclass":"vbox","patching_rect":[0,0,50,80]}}],"lines":[]})");
    prototypes_scan({dir});
    p = load(patcher_text("", {vbox_json("a", 10, 20)}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 0);
    jbox *b = jpatcher_getboxbyid(p, gensym("a"));
    // Tall is applied first; Missing names no prototype, so the box must refuse the drag and the
    // loop goes on without dropping.
    for (const char *name : {"Tall", "Missing"}) {
        t_jdrag *d = jdrag_reset();
        jdrag_additem(d, jdrag_newfiledrag(gensym(name), gensym("prototype")), 0);
        jdrag_clearactions(d);
        const bool known = std::string(name) == "Tall";
        // No action is added by hand here: with the list cleared, acceptsdrag itself must offer
        // the one action checked below, which dragdrop then runs.
        EXPECT_EQ(object_method(b, gensym("acceptsdrag"), d, v) != nullptr, known) << name;
        if (!known) continue;
        ASSERT_EQ(jdrag_actioncount(d), 1);
        EXPECT_STREQ(jdrag_actiondescription(d, 0), "Apply the Tall prototype to this object");
        object_method(b, gensym("dragdrop"), d, v, nullptr, (void *)intptr_t(0), (void *)intptr_t(0));
    }
    // The box is looked up by its id, so applying the prototype has to keep the id "a" while the
    // height changes from 20 to 80.
    jbox *now = jpatcher_getboxbyid(p, gensym("a"));
    ASSERT_NE(now, nullptr);
    rect r{};
    jbox_get_patching_rect(now, &r);
    EXPECT_DOUBLE_EQ(r.height, 80);
    jpatchercontroller_undo(p->controller);
    jbox_get_patching_rect(jpatcher_getboxbyid(p, gensym("a")), &r);
    EXPECT_DOUBLE_EQ(r.height, 20);
}

// An object recording the messages it gets.
struct pdrec {
    object_header header;
};
// One list shared by all instances, so each case clears it before dropping.
std::vector<std::string> &pdrec_heard() {
    static std::vector<std::string> h;
    return h;
}
void *pdrec_new(symbol *s, long, atom *) { return object_alloc(class_findbyname(gensym("box"), s)); }
// Writes a message as its selector and arguments joined by "|", for example "read|a.txt".
// Arguments are read as symbols, so it suits only messages that carry symbols.
void *pdrec_anything(pdrec *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long k = 0; k < argc; ++k) line += std::string("|") + atom_getsym(argv + k)->name;
    pdrec_heard().push_back(line);
    return nullptr;
}

TEST_F(PasteDropTest, NamesDroppedOnAnObjectBoxReachItsObject) {
    NEED_DISPLAY();
    // Registration outlasts the test, so a repeated run in the same process must not register the
    // class again.
    if (!class_findbyname(gensym("box"), gensym("pdrec"))) {
        class_record *c =
            class_new("pdrec", as_method(&pdrec_new), nullptr, long(sizeof(pdrec)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, as_method(&pdrec_anything), "anything", atomtype_gimme, 0);
        class_register(gensym("box"), c);
    }
    p = load(patcher_text("", {R"({"box":{"kivclass":"newobj","id":"r","text":"pdrec","patching_rect":[10,10,60,22]}})"}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    jbox *b = jpatcher_getboxbyid(p, gensym("r"));
    ASSERT_NE(b, nullptr);
    // With a selector, each name arrives as its argument; with a null selector, the name itself is
    // the message.
    struct Case {
        symbol *selector;
        std::vector<std::string> expect;
    } cases[] = {
        {gensym("read"), {"read|a.txt", "read|b c.txt"}},
        {nullptr, {"a.txt", "b c.txt"}},
    };
    for (const Case &c : cases) {
        pdrec_heard().clear();
        t_jdrag *d = jdrag_reset();
        for (const char *n : {"a.txt", "b c.txt"}) jdrag_additem(d, jdrag_newfiledrag(gensym(n), gensym("file")), 0);
        jdrag_clearactions(d);
        jdrag_add(d, nullptr, gensym("drag_newobj_message"), "", c.selector);
        object_method(b, gensym("dragdrop"), d, v, nullptr, (void *)intptr_t(0), (void *)intptr_t(0));
        // One message for each item, in the order added. "b c.txt" must arrive as a single symbol
        // and not be split at the space.
        EXPECT_EQ(pdrec_heard(), c.expect);
    }
}

// Symbols made into an object box's arguments: the box's text reads back as the same atoms.
TEST_F(PasteDropTest, AnObjectBoxTextReadsBackAsTheAtomsItWasMadeFrom) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    // (A lone ";" or "," stays a separator, as typed text has it.)
    const char *cases[] = {"a b", "", "x;y.wav", "x,y", "q\"u", "back\\slash", "a$1", "$", "My Loop.wav"};
    for (const char *name : cases) {
        t_jdrag *d = jdrag_reset();
        jdrag_additem(d, jdrag_newfiledrag(gensym(name), gensym("textfile")), 0);
        atom arg;
        atom_setsym(&arg, gensym(name));
        void *b = jdrag_createnewobj_typed(d, v, gensym("print"), 1, &arg, 0);
        ASSERT_NE(b, nullptr) << name;
        void *tf = jbox_get_textfield(b);
        const char *text = tf ? static_cast<const char *>(object_method(tf, gensym("getptr"))) : nullptr;
        ASSERT_NE(text, nullptr) << name;
        long ac = 0;
        atom *av = nullptr;
        // Starting from a zero count and a null pointer makes the parser allocate the atoms, which
        // are freed at the end of the loop.
        ASSERT_EQ(atom_setparse(&ac, &av, text), 0) << text;
        // Two atoms are print and the name. This stops the test before av + 1 is read when there
        // are fewer.
        ASSERT_EQ(ac, 2) << name << " shows as " << text;
        EXPECT_EQ(atom_gettype(av + 1), atomtype_sym) << name << " shows as " << text;
        if (atom_gettype(av + 1) == atomtype_sym) {
            EXPECT_STREQ(atom_getsym(av + 1)->name, name) << text;
        }
        sysmem_freeptr(av);
    }
}

}  // namespace
}  // namespace kiv::test
