// Tests of the patcher's creation messages and of placeholder boxes: boxes of
// unknown classes load, connect and save back as they were; the new-box
// offset, `hidden` and `remove`.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/searchpath.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv;
using namespace kiv::test;
using kiv::as_method;

// Tests compare symbols with EXPECT_EQ as pointers. That works because gensym hands back the same
// symbol for the same text.
symbol *sym(const char *t) { return gensym(t); }

// "pathprobe": a box-less object that notes the default path in force while
// it is made. "testdefaults": an object-defaults double whose
// `createoverriddenprototype` answers a new dictionary and counts the calls.
short g_path_seen = 0;
void *pathprobe_new(symbol *, long, atom *) {
    g_path_seen = path_getdefault();
    return nullptr;  // nothing is made: the patcher makes a placeholder
}
long g_created = 0;
// Records in "madefor" the class the patcher passed, so a test can check that the right one
// arrived. It stores nothing else, so any further entry in the prototype was put there by the
// patcher.
void *testdefaults_create(void *, class_record *c) {
    g_created++;
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("madefor"), c ? c->name : sym(""));
    return d;
}
// The static local runs the lambda on the first call alone, so each test that needs these classes
// can call this without registering them twice.
void creation_classes() {
    static const bool once = [] {
        class_record *c = class_new("pathprobe", as_method(&pathprobe_new), nullptr, long(sizeof(object_header)),
                                    nullptr, atomtype_gimme, 0);
        // The "box" namespace is where the patcher looks up the kivclass of a new box, so
        // "pathprobe" can be named in box JSON. "testdefaults" goes under "nobox" and is fetched
        // by the test itself.
        class_register(sym("box"), c);
        class_record *d = class_new("testdefaults", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(d, as_method(&testdefaults_create), "createoverriddenprototype", atomtype_cant, 0);
        class_register(sym("nobox"), d);
        return true;
    }();
    (void)once;
}

class CreationTest : public LoadedPatchersTest {
protected:
    // Reads an attribute as doubles, so a whole rectangle can be compared at once. If the
    // attribute can't be read the vector stays empty and the comparison fails, with no stale
    // values in it.
    static std::vector<double> numbers(void *obj, const char *attr) {
        long n = 0;
        // A null pointer and zero count ask the getter to allocate the atoms. The memory then
        // belongs to this helper, which frees it once the values are copied out.
        atom *av = nullptr;
        std::vector<double> out;
        if (object_attr_getvalueof(obj, sym(attr), &n, &av) == KIV_ERR_NONE)
            for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // Sends `newobject` with a box dictionary parsed from JSON text; answers the box.
    void *newobject(jpatcher *p, const std::string &json, const char *wrapper = nullptr) {
        // Without a wrapper the message goes out directly and the box comes back in an atom. With
        // one, say "hidden", the wrapper is the message and "newobject" plus the dictionary are
        // its arguments, so the box is typedmess's own result.
        atom parsed;
        jsonreader *r = jsonreader_new();
        EXPECT_EQ(jsonreader_parse(r, json.c_str(), long(json.size()), &parsed), KIV_ERR_NONE);
        object_free(r);
        std::vector<atom> av;
        if (wrapper) {
            atom w;
            atom_setsym(&w, sym(wrapper));
            av.push_back(w);
            atom_setsym(&w, sym("newobject"));
            av.push_back(w);
        }
        av.push_back(parsed);
        atom rv;
        // Preset to a null object, so a call that leaves the answer unwritten yields a null box
        // and not whatever was on the stack.
        atom_setobj(&rv, nullptr);
        void *box = nullptr;
        if (wrapper) {
            // The vector holds wrapper, "newobject", dictionary. The wrapper is already the
            // message name, so the arguments start at the second atom and number two.
            box = typedmess(p, sym(wrapper), long(av.size()) - 1, av.data() + 1);
        } else {
            object_method_typed(p, sym("newobject"), 1, av.data(), &rv);
            box = rv.tag == atomtype_obj ? rv.value.o : nullptr;
        }
        // The parsed dictionary stays with this helper and goes away after the message, so a box
        // must not depend on it once it is made.
        object_free(parsed.value.o);
        return box;
    }
};

TEST_F(CreationTest, AnUnknownClassBecomesAPlaceholderThatSavesAsItWas) {
    std::string unknown =
        R"({"box":{"kivclass":"nosuchthing","id":"obj-4","patching_position":[10,20],"flavour":"mint","depth":[1,2,3]}})";
    jpatcher *p = load(patcher_file("", {unknown}));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-4"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->placeholder, 1);
    // The JSON gives only a position, 10 20, so the width 100 and height 20 are the size a
    // placeholder gets when none is stated.
    EXPECT_EQ(numbers(b, "patching_rect"), (std::vector<double>{10, 20, 100, 20}));
    EXPECT_TRUE(has_post(drain_posts(), "nosuchthing: no such object"));

    // From here on the checks read the saved form, not the live box: the patcher is written out
    // and its first box taken.
    dictionary *w = written_box(written(p), 0);
    ASSERT_NE(w, nullptr);
    symbol *cls = nullptr, *flavour = nullptr;
    dictionary_getsym(w, sym("kivclass"), &cls);
    dictionary_getsym(w, sym("flavour"), &flavour);
    EXPECT_EQ(cls, sym("nosuchthing"));
    EXPECT_EQ(flavour, sym("mint"));
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(w, sym("depth"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getlong(&av[2]), 3);
    // The saved box must carry its own class name under "kivclass" with no extra "realclass" entry
    // beside it, or the file would differ from the one loaded.
    EXPECT_FALSE(dictionary_hasentry(w, sym("realclass")));
}

// A box without a class name saves as a placeholder ("juibogus"); opened again
// from that file it is the same placeholder and keeps what it kept.
TEST_F(CreationTest, APlaceholderSavedUnderItsOwnClassNameKeepsItsEntries) {
    for (const char *cls : {"", "juibogus"}) {
        std::string box = std::string(R"({"box":{"kivclass":")") + cls +
                          R"(","id":"obj-2","patching_rect":[10,60,60,22],"flavour":"mint"}})";
        jpatcher *p = load(patcher_file("", {box}));
        ASSERT_NE(p, nullptr) << cls;
        jbox *b = jpatcher_getboxbyid(p, sym("obj-2"));
        ASSERT_NE(b, nullptr) << cls;
        EXPECT_EQ(b->placeholder, 1) << cls;
        dictionary *w = written_box(written(p), 0);
        ASSERT_NE(w, nullptr) << cls;
        symbol *flavour = nullptr;
        dictionary_getsym(w, sym("flavour"), &flavour);
        EXPECT_EQ(flavour, sym("mint")) << cls;
        // Empties the collected posts, so the next round doesn't start with messages from this
        // one.
        drain_posts();
    }
}

// The controller places a box it makes again (after a redo or a recovery
// replay) with a stacking hint in its dictionary; a placeholder keeps only
// what it was made with, so the hint is never saved.
TEST_F(CreationTest, APlaceholderNeverSavesTheControllersStackingHints) {
    // This box exists so that the "orderbefore" hint in the second round names a box that is
    // really in the patcher.
    const std::string first = R"({"box":{"kivclass":"anotherunknownclass","id":"obj-1","patching_rect":[10,10,60,22]}})";
    for (const char *hint : {R"("orderfront":1)", R"("orderbefore":"obj-1")"}) {
        std::string box = std::string(R"({"box":{"kivclass":"nosuchclassanywhere","id":"obj-2",)") +
                          R"("patching_rect":[10,60,60,22],"flavour":"mint",)" + hint + "}}";
        jpatcher *p = load(patcher_file("", {first, box}));
        ASSERT_NE(p, nullptr) << hint;
        dictionary *pd = written(p);
        dictionary *w = nullptr;
        // The hints affect stacking, so the box under test may not be saved second. It is found by
        // its id, not by its index.
        for (long i = 0; i < 2; i++) {
            symbol *id = nullptr;
            dictionary *b = written_box(pd, i);
            if (b && dictionary_getsym(b, sym("id"), &id) == KIV_ERR_NONE && id == sym("obj-2")) w = b;
        }
        ASSERT_NE(w, nullptr) << hint;
        EXPECT_FALSE(dictionary_hasentry(w, sym("orderfront"))) << hint;
        EXPECT_FALSE(dictionary_hasentry(w, sym("orderbefore"))) << hint;
        symbol *flavour = nullptr;
        dictionary_getsym(w, sym("flavour"), &flavour);
        EXPECT_EQ(flavour, sym("mint")) << hint;
        drain_posts();
    }
}

// With no cords a placeholder has 0 outlets and 1 inlet. A cord from outlet 5 raises the outlets
// to 6, and one into inlet 2 raises the inlets to 4. A cord past the bound is dropped and leaves
// both counts alone.
TEST_F(CreationTest, CordsGrowAPlaceholderUpToTheBound) {
    struct Case {
        const char *name;
        std::string cord;
        // How many of the tested cord survive, 0 or 1. The good cord loaded after it is counted
        // separately.
        long cords;
        long outlets;  // of the placeholder afterwards
        long inlets;   // the placeholder box counts itself as inlet 0
    };
    // The last two rows sit on either side of the bound: outlet 1023 is accepted and gives 1024
    // outlets, 1024 is refused. 2147483647 is the largest 32-bit int, where index plus one would
    // no longer fit an int.
    const Case cases[] = {
        {"outlet 5 from a placeholder", cord_json("obj-9", 5, "obj-2", 0), 1, 6, 1},
        {"inlet 2 of a placeholder", cord_json("obj-2", 0, "obj-9", 2), 1, 0, 4},
        {"outlet past the bound", cord_json("obj-9", 2147483647, "obj-2", 0), 0, 0, 1},
        {"outlet 1024", cord_json("obj-9", 1024, "obj-2", 0), 0, 0, 1},
        {"outlet 1023", cord_json("obj-9", 1023, "obj-2", 0), 1, 1024, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_posts();
        // The placeholder comes first in the file; a good cord after the bad one still loads.
        jpatcher *p = load(patcher_file("", {R"({"box":{"kivclass":"unknownui","id":"obj-9","patching_rect":[0,0,40,20]}})",
                                             cordbox_json("b", 10, 60, "obj-2")},
                                        {c.cord, cord_json("obj-2", 1, "obj-2", 1)}));
        ASSERT_NE(p, nullptr);
        jbox *ph = jpatcher_getboxbyid(p, sym("obj-9"));
        ASSERT_NE(ph, nullptr);
        // The extra one is the good cord from "obj-2" to itself, which shows that a refused cord
        // doesn't stop the ones after it.
        EXPECT_EQ(linklist_getsize(p->lines), c.cords + 1);
        EXPECT_EQ(jbox_getnumoutlets(ph), c.outlets);
        EXPECT_EQ(jbox_getnuminlets(ph), c.inlets);
        std::vector<Post> posts = drain_posts();
        // Holds for the refused cords too: they go without this message.
        EXPECT_FALSE(has_post(posts, "patchcord outlet out of range: deleting patchcord"));
    }
}

TEST_F(CreationTest, NewobjectAppliesTheOffsetAndHiddenWrapsOneMessage) {
    jpatcher *p = load(patcher_file("", {}));
    ASSERT_NE(p, nullptr);
    // The offset moves the position only: 10 20 becomes 25 35, while the size 50 by 20 stays.
    p->newboxoffset = {15, 15};
    void *a = newobject(p, R"({"box":{"kivclass":"cordbox","patching_rect":[10,20,50,20]}})");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(numbers(a, "patching_rect"), (std::vector<double>{25, 35, 50, 20}));
    EXPECT_EQ(p->lastnewbox, a);
    // Back to zero so that the boxes made below land where their dictionaries say.
    p->newboxoffset = {0, 0};

    void *h = newobject(p, R"({"box":{"kivclass":"cordbox","patching_rect":[0,0,50,20]}})", "hidden");
    ASSERT_NE(h, nullptr);
    // Sent plainly after the hidden one, to show that the hidden mode ended with the message it
    // wrapped.
    void *v = newobject(p, R"({"box":{"kivclass":"cordbox","patching_rect":[0,0,50,20]}})");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(static_cast<jbox *>(h)->hidden, 1);
    EXPECT_EQ(static_cast<jbox *>(v)->hidden, 0);
    EXPECT_EQ(p->hiddenmode, 0);

    // Without a class name nothing is made.
    EXPECT_EQ(newobject(p, R"({"box":{"patching_rect":[0,0,50,20]}})"), nullptr);
    // The three boxes made above; the refused one added nothing to the list.
    EXPECT_EQ(linklist_getsize(p->boxes), 3);
    // "#P" is unbound again.
    EXPECT_NE(gensym("#P")->thing, p);
}

TEST_F(CreationTest, RemoveFreesBoxesByIdOrObjectWithTheirCords) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"),
                                         cordbox_json("c", 10, 90, "obj-3")},
                                    {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-2", 0, "obj-3", 0)}));
    ASSERT_NE(p, nullptr);
    atom av[3];
    atom_setsym(&av[0], sym("obj-2"));
    atom_setsym(&av[1], sym("obj-77"));
    // Arguments may mix ids and box objects. The unknown "obj-77" between them is passed over: the
    // answer is still 0 and the box after it is removed as well.
    atom_setobj(&av[2], jpatcher_getboxbyid(p, sym("obj-3")));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(p, sym("remove"), 3, av))), 0);
    EXPECT_EQ(linklist_getsize(p->boxes), 1);
    // Both cords touch "obj-2", so none is left although "obj-1" stays.
    EXPECT_EQ(linklist_getsize(p->lines), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(p, sym("remove"), 0, nullptr))), -1);
}

TEST_F(CreationTest, ReplaceKeepsNameIdPlaceAndCordsAndTakesTheTemplateSize) {
    std::string named = cordbox_json("mid", 10, 60, "obj-2");
    // Inserts just ahead of the two closing braces, which makes the name the last entry of the
    // inner box dictionary. This relies on cordbox_json ending its text with those braces.
    named.insert(named.size() - 2, R"(,"varname":"named")");
    jpatcher *p = load(patcher_file("", {cordbox_json("top", 10, 10, "obj-1"), named, cordbox_json("low", 10, 90, "obj-3"),
                                         cordbox_json("alone", 200, 90, "obj-4")},
                                    {cord_json("obj-1", 0, "obj-2", 1), cord_json("obj-2", 1, "obj-3", 0)}));
    ASSERT_NE(p, nullptr);
    jbox *old = jpatcher_getboxbyid(p, sym("obj-2"));
    // Taken before the message, since the old box is gone afterwards and its stacking place could
    // no longer be asked for.
    long place = linklist_objptr2index(p->boxes, old);
    // The new box may take the old one's memory: a mark in the old box's store tells them apart.
    ASSERT_EQ(object_obex_storeflags(old, sym("creation_test_old"), old, ownflag_data), KIV_ERR_NONE);
    atom parsed;
    std::string tmpl = patcher_file("", {R"({"box":{"kivclass":"cordbox","name":"new","patching_rect":[0,0,70,30]}})"});
    jsonreader *r = jsonreader_new();
    ASSERT_EQ(jsonreader_parse(r, tmpl.c_str(), long(tmpl.size()), &parsed), KIV_ERR_NONE);
    object_free(r);
    void *pd = nullptr;
    // The template is a whole patcher file, but "replace" takes the inner "patcher" dictionary.
    // That one is part of the parsed tree, so the tree has to live until the last use of pd.
    dictionary_getdictionary(static_cast<dictionary *>(parsed.value.o), sym("patcher"), &pd);
    atom av[2];
    atom_setobj(&av[0], pd);
    atom_setsym(&av[1], sym("obj-2"));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(p, sym("replace"), 2, av))), 0);

    jbox *now = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_NE(now, nullptr);
    void *mark = nullptr;
    // The mark can't be found on the box that now answers to "obj-2", so it is a new object even
    // if its address is the old one.
    EXPECT_NE(object_obex_lookup(now, sym("creation_test_old"), &mark), KIV_ERR_NONE);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("named")), now);
    EXPECT_EQ(linklist_objptr2index(p->boxes, now), place);
    // Position 10 60 comes from the old box, size 70 by 30 from the template.
    EXPECT_EQ(numbers(now, "patching_rect"), (std::vector<double>{10, 60, 70, 30}));
    ASSERT_EQ(linklist_getsize(p->lines), 2);
    // The middle box was one end of both cords, so each must now have the new box as an end and be
    // connected again.
    for (long i = 0; i < 2; i++) {
        auto *l = static_cast<jpatchline *>(linklist_getindex(p->lines, i));
        EXPECT_TRUE(l->box1 == now || l->box2 == now);
        EXPECT_TRUE(l->connected);
    }
    // A box without cords is replaced too, and the answer is 0.
    atom_setsym(&av[1], sym("obj-4"));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(p, sym("replace"), 2, av))), 0);
    EXPECT_EQ(linklist_getsize(p->boxes), 4);
    // The same template served both replacements. It must not pick up a "lines" entry from the
    // cords of the box replaced first.
    EXPECT_FALSE(dictionary_hasentry(static_cast<dictionary *>(pd), sym("lines")));
    object_free(parsed.value.o);
}

TEST_F(CreationTest, BoxesAreMadeWithThePatchersFolderAsTheDefaultPath) {
    creation_classes();
    TempFolder paths;
    short folder = paths.add_folder("home");
    // Remembered so the test can check that the default path is put back after the box is made,
    // not left on the patcher's folder.
    short before = path_getdefault();
    jpatcher *p = load(patcher_file("", {}));
    ASSERT_NE(p, nullptr);
    p->path = folder;
    g_path_seen = 0;
    newobject(p, R"({"box":{"kivclass":"pathprobe","patching_position":[1,2]}})");
    EXPECT_EQ(g_path_seen, folder);
    EXPECT_EQ(path_getdefault(), before);
    // Discards what was posted when "pathprobe" made no object.
    drain_posts();
}

TEST_F(CreationTest, AnOverriddenPrototypeIsMadeOncePerClass) {
    creation_classes();
    jpatcher *p = load(patcher_file("", {}));
    ASSERT_NE(p, nullptr);
    class_record *c = class_findbyname(sym("box"), sym("newobj"));
    ASSERT_NE(c, nullptr);
    // Without a defaults object there is none.
    EXPECT_EQ(object_method(p, sym("getoverriddenprototype"), c), nullptr);

    void *defaults = object_alloc(class_findbyname(sym("nobox"), sym("testdefaults")));
    ASSERT_NE(defaults, nullptr);
    // The patcher finds its defaults object under this name in its own store; before this line the
    // same request answered null.
    object_obex_store(p, sym("defaults"), defaults);
    // The counter is global to the file, so it is cleared before the calls being counted.
    g_created = 0;
    auto *d = static_cast<dictionary *>(object_method(p, sym("getoverriddenprototype"), c));
    ASSERT_NE(d, nullptr);
    // The second request gives back the same dictionary, and the count of 1 below confirms the
    // defaults object was asked only once.
    EXPECT_EQ(object_method(p, sym("getoverriddenprototype"), c), d);
    EXPECT_EQ(g_created, 1);
    symbol *madefor = nullptr;
    dictionary_getsym(d, sym("madefor"), &madefor);
    EXPECT_EQ(madefor, sym("newobj"));
    // testdefaults_create never sets "#P", so this entry shows that the patcher itself ties the
    // prototype to the patcher it was made for.
    void *bound = nullptr;
    dictionary_getobject(d, sym("#P"), &bound);
    EXPECT_EQ(bound, p);
}

}  // namespace
