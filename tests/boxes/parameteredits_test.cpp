// The controller's edits of parameters, mappings, parameter banks and
// snapshots, against stand-ins for the parameter hub, the mapping record and
// the snapshot list: each edit is one named entry that undo and redo replay.
#include <gtest/gtest.h>

#include "support/atoms.h"
#include <cstddef>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/class.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/styles.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "support/parameterdoubles.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Atoms for typed messages, from the shared test helpers.
using kiv::test::O;
using kiv::test::L;
using kiv::test::F;
// Makes an atom from a symbol. It needs another name because S in this file is the function below,
// which gives a bare symbol and hides the shared helper.
inline atom Sy(const char *s) { return kiv::test::S(s); }


symbol *S(const char *t) { return gensym(t); }

// A box whose object has a parameter's long name and range, an autosave flag
// and a snapshot list.
struct pbox {
    // Stays first, so that a pointer to the box is also a pointer to the pbox; make relies on this
    // for its cast.
    jbox box;
    symbol *longname;
    double mmax;
    long autosave;
    // Made in pbox_new and owned by the box.
    void *list;
};

// Gives null when the class is not registered or the box part cannot be set up. The fields are
// filled before jbox_ready, so the box is complete when it is announced as ready.
void *pbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<pbox *>(object_alloc(class_findbyname(S("box"), S("pbox"))));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // The box is its own object, so code that goes from a box to its object finds the attributes
    // and the snapshot list here.
    x->box.object = x;
    x->longname = S("vol");
    x->mmax = 1;
    x->autosave = 0;
    x->list = snapshotlist_new();
    jbox_ready(&x->box);
    return x;
}
void pbox_free(pbox *x) {
    object_free(x->list);
    jbox_free(&x->box);
}
// Lends the list to the caller; the box keeps it and frees it.
void *pbox_snapshotlist(pbox *x) { return x->list; }

// Runs once in the process. The patcher classes have to be there before pbox can be set up as a
// box class.
void start() {
    static bool done = false;
    if (done) return;
    done = true;
    patcher_classes_init();
    // The labels come from the resource file alone, whatever was loaded before. When the path is
    // not found nothing is loaded, and label then gives empty texts.
    kivelements_clear();
    short path = 0;
    char leaf[512];
    if (path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivelements.json", &path, leaf) == 0)
        kivelements_loadfile(leaf, path);
    class_record *c = class_new("pbox", as_method(&pbox_new), as_method(&pbox_free), long(sizeof(pbox)), nullptr,
                                atomtype_gimme, 0);
    jbox_initclass(c, 0);
    // These attributes read and write the fields in place, so a test can look at b->mmax or
    // b->autosave to see what an edit did.
    class_addattr(c, attr_offset_new("parameter_longname", S("symbol"), 0, nullptr, nullptr, long(offsetof(pbox, longname))));
    class_addattr(c, attr_offset_new("parameter_mmax", S("float64"), 0, nullptr, nullptr, long(offsetof(pbox, mmax))));
    class_addattr(c, attr_offset_new("autosavesnapshot", S("long"), 0, nullptr, nullptr, long(offsetof(pbox, autosave))));
    // The cant type marks a method that is called from C code and not by a message in a patcher.
    class_addmethod(c, as_method(&pbox_snapshotlist), "snapshotlist", atomtype_cant, 0);
    // Gives the class the style attribute that the last test sets and resets.
    class_addstyleattr(c);
    class_register(S("box"), c);
}

// The clock the tests set themselves. It is shared by all of them and moves forward only, so no
// entry appears older than the one before it.
double g_now = 5e6;

class ParameterEditsTest : public ::testing::Test {
protected:
    // The order matters: the classes, then a patcher, whose controller c is borrowed from it, then
    // the box, which that controller makes.
    void SetUp() override {
        start();
        p = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p, nullptr);
        c = p->controller;
        b = make("p1");
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        // Runs what is still queued, so that nothing is left waiting for the next test.
        if (p) object_free(p);
        sched_runqueue();
        clear_posts();
    }
    // Each entry starts clear of the merge window of the one before.
    void advance() {
        // The first call sets the clock to 5001000. Since the time is set and not read, entries
        // stay apart however fast the test runs.
        g_now += 1000;
        systimer_settime(g_now);
    }
    // Makes the box through the controller, as an edit would. The dictionary is freed once the box
    // is made. The cast holds because the jbox is the first member of pbox.
    pbox *make(const char *id) {
        advance();
        std::string json = std::string(R"({"kivclass":"pbox","id":")") + id + R"(","patching_rect":[10,10,40,20]})";
        dictionary *d = dictionary_fromjsonstring(json.c_str());
        void *made = jpatchercontroller_createobject(c, d, 0);
        object_free(d);
        jbox *box = as_box(made);
        return box ? reinterpret_cast<pbox *>(box) : nullptr;
    }
    // Sends a message to the top controller as if typed and gives its result as a number. The
    // edits here answer 0 when done and -1 when refused, except that a snapshot message without an
    // object also answers 0.
    long typed(const char *sel, std::vector<atom> av) {
        advance();
        return long(reinterpret_cast<intptr_t>(typedmess(c, S(sel), short(av.size()), av.data())));
    }
    // Tests compare this count before and after a step, since making the box in SetUp is an edit
    // too.
    long undos() { return linklist_getsize(static_cast<jpatchercontroller *>(c)->undo->undostack); }
    std::string category() {
        auto *s = static_cast<symbol *>(object_method(c, S("topundocategory")));
        return s ? s->name : "";
    }
    // Looks the entry's name up in the same table the program shows it from, so the tests do not
    // depend on its wording.
    std::string label(const char *key) {
        const char *l = nullptr;
        kivelements_getlabel(S("transactions"), S(key), &l);
        return l ? l : "";
    }
    void undo() { jpatchercontroller_undo(c); }
    void redo() { jpatchercontroller_redo(c); }
    jpatcher *p = nullptr;
    void *c = nullptr;
    pbox *b = nullptr;
    // New for each test, as the fixture is, so mappings and banks start out empty.
    ParameterDoubles doubles;
    std::vector<dictionary *> made;
    // The caller owns the dictionary and frees it.
    dictionary *json(const char *text) { return dictionary_fromjsonstring(text); }
};

TEST_F(ParameterEditsTest, MappingsAreUndoableEntriesOfTheMappingCategory) {
    dictionary *m = json(R"({"srctype":"midi","dstname":"vol","min":0})");
    const long before = undos();
    ASSERT_EQ(typed("mapping_create", {O(m)}), 0);
    EXPECT_EQ(doubles.mappings.count("midi/vol"), 1u);
    EXPECT_EQ(undos(), before + 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label("mapping_create").c_str());
    EXPECT_EQ(category(), "parameter_map");
    undo();
    EXPECT_TRUE(doubles.mappings.empty());
    redo();
    EXPECT_EQ(doubles.mappings.count("midi/vol"), 1u);
    // The update is undone to the old contents.
    dictionary *next = json(R"({"srctype":"midi","dstname":"gain","min":5})");
    // The first dictionary names the mapping to change and the second gives its new contents. As
    // the name is part of the key, "midi/vol" turns into "midi/gain".
    ASSERT_EQ(typed("mapping_update", {O(m), O(next)}), 0);
    EXPECT_EQ(doubles.mappings.count("midi/gain"), 1u);
    undo();
    EXPECT_EQ(doubles.mappings.count("midi/vol"), 1u);
    EXPECT_EQ(doubles.mappings.count("midi/gain"), 0u);
    // A mapping that is not there: the failure is the result, no entry.
    const long n = undos();
    // The undo above took "midi/gain" away, so next now names a mapping that is not there.
    EXPECT_EQ(typed("mapping_delete", {O(next)}), -1);
    EXPECT_EQ(undos(), n);
    // Malformed arguments.
    EXPECT_EQ(typed("mapping_create", {L(1)}), -1);
    EXPECT_EQ(typed("mapping_update", {O(m)}), -1);
    EXPECT_EQ(undos(), n);
    // The function behind the message records without performing when asked.
    EXPECT_EQ(jpatchercontroller_mapping_delete(c, m, 0), 0);
    EXPECT_EQ(doubles.mappings.count("midi/vol"), 1u);
    EXPECT_EQ(undos(), n + 1);
    object_free(m);
    object_free(next);
}

TEST_F(ParameterEditsTest, MappingStateRestoresOnlyInTheTopLevelPatcher) {
    dictionary *m = json(R"({"srctype":"key","dstname":"a"})");
    ASSERT_EQ(typed("mapping_create", {O(m)}), 0);
    dictionary *state = json(R"({"parameter_map":{"key/b":{"srctype":"key","dstname":"b"}}})");
    // The state replaces the whole set of mappings and is not added to it, so "key/a" is gone
    // afterwards.
    ASSERT_EQ(typed("mapping_state", {O(state)}), 0);
    EXPECT_EQ(doubles.mappings.count("key/b"), 1u);
    EXPECT_EQ(doubles.mappings.count("key/a"), 0u);
    undo();
    EXPECT_EQ(doubles.mappings.count("key/a"), 1u) << "the state before is restored";
    EXPECT_EQ(doubles.mappings.count("key/b"), 0u);
    // A subpatcher's controller records the entry and changes nothing.
    dictionary *sd = json(R"({"kivclass":"newobj","text":"p inner","id":"sub","patching_rect":[80,80,50,20]})");
    void *sub = jpatchercontroller_createobject(c, sd, 0);
    object_free(sd);
    ASSERT_NE(sub, nullptr);
    // The subpatcher is asked of the box's object, since the box is just its holder in the outer
    // patcher.
    auto *inner = static_cast<jpatcher *>(object_method(as_box(sub)->object, S("subpatcher"), nullptr));
    ASSERT_TRUE(inner && inner->controller);
    {
        // Counting the restores shows that none was tried. The entry is counted on the inner
        // controller's own undo stack, not on the outer one.
        const int restores = doubles.restores;
        const long n = linklist_getsize(static_cast<jpatchercontroller *>(inner->controller)->undo->undostack);
        // Sent directly, because typed speaks to the top controller. The temporary vector lives
        // until the call returns.
        typedmess(inner->controller, S("mapping_state"), 1, std::vector<atom>{O(state)}.data());
        EXPECT_EQ(doubles.restores, restores);
        EXPECT_EQ(linklist_getsize(static_cast<jpatchercontroller *>(inner->controller)->undo->undostack), n + 1);
    }
    EXPECT_EQ(typed("mapping_state", {}), -1);
    object_free(m);
    object_free(state);
}

TEST_F(ParameterEditsTest, BanksAreMadeEditedAndDeletedUndoably) {
    // Fills indexes 0 to 2, so the next free one is 3. A dash stands for an empty place among the
    // eight names.
    for (long i = 0; i < 3; i++) doubles.banks[i] = {"b" + std::to_string(i), std::vector<std::string>(8, "-")};
    // Index -1 takes the next free index; undoing deletes exactly that bank.
    ASSERT_EQ(typed("parameterbanks_newbank", {O(b), L(-1), Sy("fresh"), Sy("vol"), Sy("pan")}), 0);
    ASSERT_EQ(doubles.banks.count(3), 1u);
    EXPECT_EQ(doubles.banks[3].params[1], "pan");
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label("parameterbanks_newbank").c_str());
    undo();
    EXPECT_EQ(doubles.banks.size(), 3u);
    redo();
    EXPECT_EQ(doubles.banks[3].name, "fresh");
    // Editing and deleting are undone to the bank's name and its eight names.
    ASSERT_EQ(typed("parameterbanks_editbank", {O(b), L(3), Sy("renamed"), Sy("x")}), 0);
    EXPECT_EQ(doubles.banks[3].name, "renamed");
    undo();
    EXPECT_EQ(doubles.banks[3].name, "fresh");
    EXPECT_EQ(doubles.banks[3].params[0], "vol");
    // The box is named by its id here and passed as an object above; both ways must reach it.
    ASSERT_EQ(typed("parameterbanks_deletebank", {Sy("p1"), L(3)}), 0);
    EXPECT_EQ(doubles.banks.count(3), 0u);
    undo();
    // The bank comes back at its old index 3, and the places that were not given a name, such as
    // number 2, are dashes again.
    ASSERT_EQ(doubles.banks.count(3), 1u);
    EXPECT_EQ(doubles.banks[3].name, "fresh");
    EXPECT_EQ(doubles.banks[3].params[1], "pan");
    EXPECT_EQ(doubles.banks[3].params[2], "-");
    // Failures: a missing bank, no hub, no arguments; none leaves an entry.
    const long n = undos();
    EXPECT_EQ(typed("parameterbanks_deletebank", {O(b), L(9)}), -1);
    // Stays off to the end of the test, so checks that need the hub must come before this line.
    doubles.has_hub = false;
    EXPECT_EQ(typed("parameterbanks_newbank", {O(b), L(-1), Sy("x")}), -1);
    EXPECT_EQ(typed("parameterbanks_deletebank", {}), -1);
    EXPECT_EQ(undos(), n);
}

TEST_F(ParameterEditsTest, ParameterAttributesUndoUnderTheNewLongName) {
    doubles.parameters.push_back(b);
    ASSERT_EQ(typed("setparameterattr", {Sy("vol"), Sy("parameter_mmax"), L(1), F(10)}), 0);
    EXPECT_DOUBLE_EQ(b->mmax, 10);
    // The label's key is "parameterattrchange", which is not the name of the message.
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label("parameterattrchange").c_str());
    undo();
    EXPECT_DOUBLE_EQ(b->mmax, 1);
    redo();
    EXPECT_DOUBLE_EQ(b->mmax, 10);
    // Renaming the parameter: the undo step finds it under its new name.
    ASSERT_EQ(typed("setparameterattr", {Sy("vol"), Sy("parameter_longname"), L(1), Sy("gain")}), 0);
    EXPECT_EQ(b->longname, S("gain"));
    undo();
    // Undoing has to look for "gain", as no parameter is called "vol" at that moment.
    EXPECT_EQ(b->longname, S("vol"));
    const long n = undos();
    EXPECT_EQ(typed("setparameterattr", {Sy("nothing"), Sy("parameter_mmax"), L(1), F(3)}), -1);
    // The undo has brought "vol" back, so this call is refused for its missing value and not for
    // its name.
    EXPECT_EQ(typed("setparameterattr", {Sy("vol"), Sy("parameter_mmax")}), -1);
    EXPECT_EQ(undos(), n);
}

TEST_F(ParameterEditsTest, SnapshotsAreListEditsOfTheSnapshotCategory) {
    void *list = b->list;
    dictionary *one = json(R"({"id":"s1","name":"one"})");
    dictionary *two = json(R"({"id":"s2","name":"two"})");
    ASSERT_EQ(typed("addsnapshot", {O(b), O(one), L(0)}), 0);
    // This snapshot goes to place 1, after the first, and the box is named by its id.
    ASSERT_EQ(typed("addsnapshot", {Sy("p1"), O(two), L(1)}), 0);
    EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(category(), "snapshotlist");
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label("snapshot").c_str());
    // The number in the recorded call is not the place, which was 1 here. It tells a first insert,
    // 0, from one replayed by redo, 1.
    EXPECT_EQ(snapshotlist_calls(list).back(), "insertcontainer 0");
    undo();
    EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s1"}));
    redo();
    EXPECT_EQ(snapshotlist_calls(list).back(), "insertcontainer 1") << "a replayed insert says so";
    EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s1", "s2"}));
    // Deleting, undone: a copy of the container comes back at its old place.
    ASSERT_EQ(typed("deletesnapshot", {O(b), Sy("s1"), L(0)}), 0);
    EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s2"}));
    undo();
    EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(snapshotlist_names(list)[0], "one");
    // The ids and names are those expected after the edit. Each case undoes its edit, so the next
    // one starts again from s1, s2.
    struct Case {
        const char *message;
        std::vector<atom> args;
        std::vector<std::string> ids, names;
    };
    dictionary *three = json(R"({"id":"s3","name":"three"})");
    // Moving s1 to place 1 puts it after s2. Renaming gives the old name and then the new one. The
    // replacement takes the place of s1 and brings its own id and name.
    const std::vector<Case> cases{
        {"movesnapshot", {O(b), Sy("s1"), L(1)}, {"s2", "s1"}, {"two", "one"}},
        {"namesnapshot", {O(b), Sy("s2"), Sy("two"), Sy("deux")}, {"s1", "s2"}, {"one", "deux"}},
        {"replacesnapshot", {O(b), Sy("s1"), O(three)}, {"s3", "s2"}, {"three", "two"}},
    };
    for (const Case &k : cases) {
        std::vector<atom> args = k.args;
        ASSERT_EQ(typed(k.message, args), 0) << k.message;
        EXPECT_EQ(snapshotlist_ids(list), k.ids) << k.message;
        EXPECT_EQ(snapshotlist_names(list), k.names) << k.message;
        undo();
        EXPECT_EQ(snapshotlist_ids(list), (std::vector<std::string>{"s1", "s2"})) << k.message;
        EXPECT_EQ(snapshotlist_names(list), (std::vector<std::string>{"one", "two"})) << k.message;
    }
    ASSERT_EQ(typed("autosavesnapshot", {O(b), L(1)}), 0);
    EXPECT_EQ(b->autosave, 1);
    undo();
    EXPECT_EQ(b->autosave, 0);
    // Without an object the snapshot messages answer 0 and record nothing.
    const long n = undos();
    EXPECT_EQ(typed("addsnapshot", {Sy("nobody"), O(one), L(0)}), 0);
    EXPECT_EQ(undos(), n);
    object_free(one);
    object_free(two);
    object_free(three);
}

// (Resetting the look is tested here for this class's style attribute.)
TEST_F(ParameterEditsTest, SetdefaultsDropsTheStyleInOneUndoableEntry) {
    object_attr_setsym(b, S("style"), S("mine"));
    ASSERT_EQ(object_attr_getsym(b, S("style")), S("mine"));
    // Counted after the style was set directly on the box, so the difference is due to the reset
    // alone.
    const long n = undos();
    // The controller is called here without typed, so the clock has to be moved by hand to keep
    // this entry apart from the one that made the box.
    advance();
    atom box = O(b);
    ASSERT_EQ(jpatchercontroller_setdefaults(c, 1, &box), 0);
    EXPECT_EQ(undos(), n + 1);
    // Without a style the attribute answers the empty symbol.
    EXPECT_EQ(object_attr_getsym(b, S("style")), S(""));
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_attr_getsym(b, S("style")), S("mine"));
    jpatchercontroller_redo(c);
    EXPECT_EQ(object_attr_getsym(b, S("style")), S(""));
}

}  // namespace
}  // namespace kiv::test
