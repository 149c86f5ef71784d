// Tests of attribute arguments: "@name values" groups found, applied to
// objects and stored in dictionaries, attributes set and checked from
// dictionaries, and the changed state against the class defaults file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "data/dictionary.h"
#include "data/attrargs.h"
#include "kernel/attribute.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::show;

// Gives the one symbol for a text, so tests can compare names by pointer, as the check of x->name
// against sym("hello") does.
symbol *sym(const char *t) { return gensym(t); }
atom A(const char *t) { return kiv::test::S(t); }

// The attributes made in box_class read and write these fields by byte offset, so a field whose
// type changes here needs its type name changed there too. The header has to stay first, because
// an object pointer is also used as a Box pointer.
struct Box {
    object_header header;
    int64_t size;
    double f;
    symbol *name;
    double color[4];
    // Holds how many of the four color slots are in use. The color attribute reads its length from
    // here, so two values set show as two, not as four.
    int32_t colorcount;
    int64_t locked;
    int64_t nodict;
    void *obj;
};

// Builds the class on the first call and returns the same record afterwards. An attribute that one
// test adds to it therefore stays for the rest of the process.
class_record *box_class() {
    static class_record *c = [] {
        class_record *k = class_new("attrargs_box", nullptr, nullptr, long(sizeof(Box)), nullptr, 0);
        auto offset = [k](const char *n, const char *type, size_t off, long flags = 0) {
            class_addattr(k, attr_offset_new(n, sym(type), flags, nullptr, nullptr, long(off)));
        };
        offset("size", "atom_long", offsetof(Box, size));
        offset("f", "float64", offsetof(Box, f));
        offset("name", "symbol", offsetof(Box, name));
        // The flag bars this attribute from "@locked 5" groups, but object_attr_setvalueof can
        // still set it, which the defaults test relies on.
        offset("locked", "atom_long", offsetof(Box, locked), ATTR_FLAG_SET_OPAQUE_USER);
        // The flag keeps dictionaries away from the attribute: processing one leaves the field
        // alone, and checking one reports the entry as invalid.
        offset("nodict", "atom_long", offsetof(Box, nodict), ATTR_FLAG_NO_DICTIONARY);
        offset("obj", "object", offsetof(Box, obj));
        class_addattr(k, attr_offset_array_new("color", sym("float64"), 4, 0, nullptr, nullptr,
                                               long(offsetof(Box, colorcount)), long(offsetof(Box, color))));
        // The object attribute takes an atomarray from a dictionary as the array itself.
        atom one = L(1);
        class_attr_addattr_atoms(k, sym("obj"), "atomarray", sym("long"), 0, 1, &one);
        // The symbol is the namespace the class is registered in, not its name. Posts and the
        // defaults file use "attrargs_box".
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

std::string shown(long n, const atom *av) { return kiv::test::show_list(n, av); }

std::string values(void *x, const char *name) {
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(x, sym(name), &n, &av);
    std::string s = shown(n, av);
    sysmem_freeptr(av);
    return s;
}

std::string entry(dictionary *d, const char *key) { return kiv::test::show_entry(d, key, "<none>"); }

class AttrArgsTest : public ::testing::Test {
protected:
    // The posts are cleared last, so anything reported during the set-up is not taken for a report
    // of the test.
    void SetUp() override {
        kiv::attributes_classinit();
        kiv::attrstate_init();
        kiv::attrargs_init();
        kiv::attrargs_init();  // idempotent
        kiv::attr_defaults_reset();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Objects go in the reverse order of their making. One that a test or another object has
        // already freed is no longer valid and is passed over, so it is not freed twice.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) object_free(*it);
        kiv::attr_defaults_reset();
        kiv::test::clear_posts();
    }
    Box *make() { return static_cast<Box *>(keep(object_alloc(box_class()))); }
    dictionary *dict() { return static_cast<dictionary *>(keep(dictionary_new())); }
    // Returns the pointer it was given so that it can wrap the allocation itself. What passes
    // through here is freed in TearDown, and a test must not expect it to outlive the fixture.
    void *keep(void *x) {
        made_.push_back(x);
        return x;
    }

private:
    std::vector<void *> made_;
};

// ---- groups ----------------------------------------------------------------------------------------------

TEST_F(AttrArgsTest, OffsetIsTheFirstGroup) {
    // The offset is the number of atoms in front of the first group. A group starts at a symbol
    // that has text after its "@": in 1 @ 2 @size 4 the lone "@" is passed over and the answer is
    // 3. With no group at all the answer is the whole count.
    struct Case {
        const char *what;
        std::vector<atom> atoms;
        long offset;
    } cases[] = {
        {"two arguments then groups", {L(1), L(2), A("@color"), L(1), L(0), L(0), A("@size"), L(4)}, 2},
        {"a lone @ is a value", {L(1), A("@"), L(2), A("@size"), L(4)}, 3},
        {"groups only", {A("@size"), L(4)}, 0},
        {"no groups", {L(1), F(2.5), A("word")}, 3},
        {"a group without values at the end", {L(1), A("@empty")}, 1},
        {"empty", {}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(attr_args_offset(short(c.atoms.size()), c.atoms.data()), c.offset) << c.what;
    // With no atoms to look at, the count passed in comes back, the same answer as for a list
    // without groups.
    EXPECT_EQ(attr_args_offset(5, nullptr), 5) << "null atoms";
    // The dictionaries layer reaches the same function through its seam.
    atom args[] = {L(1), L(2), A("@size"), L(4)};
    EXPECT_EQ(kiv::dictionary_attribute_seams().attr_args_offset(4, args), 2);
}

TEST_F(AttrArgsTest, GroupsIntoADictionary) {
    // Two leading arguments, then the groups color (1 0 0 @) and size (4).
    atom args[] = {L(1), L(2), A("@color"), L(1), L(0), L(0), A("@"), A("@size"), L(4), A("@empty")};
    dictionary *d = dict();
    attr_args_dictionary(d, 10, args);
    // Ten atoms make two entries: the two leading numbers belong to no group, and "@empty" has no
    // values to store.
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    // A single value is stored as a plain entry, while the four values of color below need an
    // atomarray.
    EXPECT_EQ(entry(d, "size"), "4");
    EXPECT_TRUE(dictionary_entryisatomarray(d, sym("color")));
    EXPECT_EQ(entry(d, "color"), "1 0 0 [@]");
    EXPECT_FALSE(dictionary_hasentry(d, sym("empty")));
    void *aa = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("color"), &aa), 0);
    EXPECT_EQ(atomarray_getflags(static_cast<atomarray *>(aa)), 1);

    // A later group of the same name replaces an earlier one.
    atom again[] = {A("@size"), L(4), A("@range"), L(0), L(10), A("@size"), L(8)};
    dictionary *e = dict();
    kiv::dictionary_attribute_seams().attr_args_dictionary(e, 7, again);
    // The groups are taken from left to right, so size is first 4 and then 8, with range stored in
    // between.
    EXPECT_EQ(entry(e, "size"), "8");
    EXPECT_EQ(entry(e, "range"), "0 10");
    // The count of 2 is not trusted when the atoms are null, so the two entries from before
    // remain.
    attr_args_dictionary(e, 2, nullptr);  // nothing
    EXPECT_EQ(dictionary_getentrycount(e), 2);
}

TEST_F(AttrArgsTest, ProcessAppliesGroupsAndReportsBadOnes) {
    // The leading 9 stands before the first group and is ignored. The two refused groups sit
    // between valid ones, which shows that a bad name is reported and the groups after it are
    // still applied.
    Box *x = make();
    atom args[] = {L(9), A("@size"), L(4), A("@bogus"), L(3), A("@locked"), L(5), A("@color"), F(0.5), F(0.25),
                   A("@name"), A("hello")};
    attr_args_process(x, short(std::size(args)), args);
    EXPECT_EQ(x->size, 4);
    // Two values for an attribute with room for four set its count to 2, and the other slots are
    // not shown.
    EXPECT_EQ(values(x, "color"), "f0.5 f0.25");
    EXPECT_EQ(x->name, sym("hello"));
    // Nothing wrote this field before, so the zero also depends on object_alloc handing out
    // cleared memory.
    EXPECT_EQ(x->locked, 0) << "not settable by the user";
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "attrargs_box: \"bogus\" is not a valid attribute argument"));
    EXPECT_TRUE(kiv::test::has_post(posts, "attrargs_box: \"locked\" is not a valid attribute argument"));

    // A group without values sends zero atoms; null atoms do nothing.
    atom none[] = {A("@color")};
    // Unlike in a dictionary, where "@color" alone stores nothing, here it reaches the setter with
    // a count of zero and empties the array.
    attr_args_process(x, 1, none);
    EXPECT_EQ(values(x, "color"), "");
    attr_args_process(x, 3, nullptr);
}

// ---- dictionaries ------------------------------------------------------------------------------------------

TEST_F(AttrArgsTest, DictionaryProcessSetsAttributesAndLeavesNoneChanged) {
    Box *x = make();
    dictionary *d = dict();
    dictionary_appendlong(d, sym("size"), 6);
    // The entry is stored as a string, but the attribute holds a symbol, so processing has to
    // convert it.
    dictionary_appendstring(d, sym("name"), "from text");
    atom rgb[] = {F(0.1), F(0.2), F(0.3)};
    dictionary_appendatomarray(d, sym("color"), atomarray_new(3, rgb));
    atom pair[] = {L(1), L(2)};
    // Kept in a variable because the check below compares pointers: obj must receive this very
    // array, while color receives a copy of the values in its array.
    atomarray *whole = atomarray_new(2, pair);
    dictionary_appendatomarray(d, sym("obj"), whole);
    // None of these three may change the Box. The first names an attribute that is closed to
    // dictionaries, and the class has no attribute called style or unknown.
    dictionary_appendlong(d, sym("nodict"), 3);
    dictionary_appendlong(d, sym("style"), 1);
    dictionary_appendlong(d, sym("unknown"), 1);

    attr_dictionary_process(x, d);
    EXPECT_EQ(x->size, 6);
    EXPECT_EQ(x->name, sym("from text"));
    EXPECT_EQ(values(x, "color"), "f0.1 f0.2 f0.3");
    EXPECT_EQ(x->obj, whole) << "the atomarray itself";
    EXPECT_EQ(x->nodict, 0);

    // Goes through every attribute name the object reports, so those without an entry are covered
    // as well as those just set.
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &n, &names), 0);
    for (long i = 0; i < n; i++) EXPECT_EQ(object_attr_getdirty(x, names[i]), 0) << names[i]->name;
    // The array of names was allocated for the caller. The symbols in it are shared and are not
    // freed.
    sysmem_freeptr(names);

    // Set again: changed (no defaults file to compare with).
    kiv::test::TempFolder paths;
    // The new temporary folder has no defaults file. The call makes the next lookup search again,
    // so a table found earlier cannot decide the result.
    kiv::attr_defaults_searchpath_changed();
    object_attr_setlong(x, sym("size"), 7);
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 1);
    // Never set since the dictionary was processed, so it does not count as changed. A name the
    // object does not have gives 0 as well.
    EXPECT_EQ(object_attr_getdirty(x, sym("f")), 0);
    EXPECT_EQ(object_attr_getdirty(x, sym("bogus")), 0);
}

TEST_F(AttrArgsTest, DictionaryProcessAlsoClearsAttributesAddedLaterAndTheObjectsOwn) {
    Box *x = make();
    dictionary *d = dict();
    // This first call comes before the new attributes exist, so a list of names kept from it would
    // be too short for the second call and the checks at the end would fail.
    attr_dictionary_process(x, d);  // the class's attributes as they are now
    kiv::test::TempFolder paths;
    kiv::attr_defaults_searchpath_changed();

    // A class attribute added afterwards, and an attribute of the object's own.
    static const bool added = [] {
        // The static makes this happen once per process, since the class outlives the test and a
        // repeated run would add the name twice. The attribute shares the nodict field for storage
        // but has no flags, so dictionaries may use it.
        return class_addattr(box_class(), attr_offset_new("later", sym("atom_long"), 0, nullptr, nullptr,
                                                          long(offsetof(Box, nodict)))) == KIV_ERR_NONE;
    }();
    ASSERT_TRUE(added);
    ASSERT_EQ(object_addattr(x, attribute_new("mine", sym("long"), 0, nullptr, nullptr)), KIV_ERR_NONE);
    object_attr_setlong(x, sym("later"), 3);
    object_attr_setlong(x, sym("mine"), 4);
    object_attr_setlong(x, sym("size"), 5);
    // Proves that the attributes count as changed before the second call. Without this the final
    // zeros could mean that the setters had done nothing.
    ASSERT_EQ(object_attr_getdirty(x, sym("later")), 1);
    ASSERT_EQ(object_attr_getdirty(x, sym("mine")), 1);

    // The dictionary is still empty, so the changed state is cleared for attributes that have no
    // entry in it.
    attr_dictionary_process(x, d);
    for (const char *name : {"later", "mine", "size"}) EXPECT_EQ(object_attr_getdirty(x, sym(name)), 0) << name;
}

TEST_F(AttrArgsTest, DictionaryCheckReportsEntriesThatAreNoAttributes) {
    Box *x = make();
    dictionary *d = dict();
    dictionary_appendlong(d, sym("size"), 1);
    dictionary_appendlong(d, sym("bogus"), 1);
    dictionary_appendlong(d, sym("nodict"), 1);
    // The class has no such attribute either, yet this key must pass without a post, unlike
    // "bogus".
    dictionary_appendlong(d, sym("#P"), 1);
    attr_dictionary_check(x, d);
    // Draining empties the list of posts, so one copy is taken and the four checks share it.
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "invalid attribute bogus"));
    EXPECT_TRUE(kiv::test::has_post(posts, "invalid attribute nodict"));
    EXPECT_FALSE(kiv::test::has_post(posts, "invalid attribute size"));
    EXPECT_FALSE(kiv::test::has_post(posts, "invalid attribute #P"));
}

// ---- changed state against the class defaults -------------------------------------------------------------

int g_searches = 0;
// Holds the locate function that counting_locate passes calls on to. It has to be filled before
// the replacement is installed.
short (*g_real_locate)(const char *, short *) = nullptr;
short counting_locate(const char *name, short *path) {
    // Other files may be located through the same hook, so the count goes up for the defaults file
    // alone.
    if (std::string(name) == "transform-defaults.json") g_searches++;
    return g_real_locate(name, path);
}

TEST_F(AttrArgsTest, ChangedStateComparesWithTheClassDefaults) {
    kiv::test::TempFolder paths;
    // The file is keyed by class name and then by attribute name, with each default written as a
    // list. It has no entry for obj, and the one for locked is empty, to cover both of those
    // cases.
    ASSERT_TRUE(paths.write(paths.default_path(), "transform-defaults.json",
                            R"({ "attrargs_box": { "size": [4], "f": [0.5], "name": ["##uniqueid##"],
                                 "color": [1, 0.5], "locked": [] } })"));
    kiv::attr_defaults_searchpath_changed();
    Box *x = make();

    // The rows run in order on one object, each overwriting the value before it. For f the default
    // is 0.5: 0.50000005 is 0.00000005 away and counts as equal, while 0.5000002 is 0.0000002 away
    // and counts as changed. For name the marker in the file matches a "u" followed by exactly
    // nine digits.
    struct Case {
        const char *what;
        const char *name;
        std::vector<atom> value;
        long dirty;
    } cases[] = {
        {"equal to the default", "size", {L(4)}, 0},
        {"other than the default", "size", {L(5)}, 1},
        {"float within 1e-7", "f", {F(0.50000005)}, 0},
        {"float beyond 1e-7", "f", {F(0.5000002)}, 1},
        {"a unique name", "name", {A("u123456789")}, 0},
        {"eight digits", "name", {A("u12345678")}, 1},
        {"ten digits", "name", {A("u1234567890")}, 1},
        {"not u", "name", {A("x123456789")}, 1},
        {"all values equal", "color", {L(1), F(0.5)}, 0},
        {"a different count", "color", {L(1)}, 1},
        {"an empty default", "locked", {L(3)}, 1},
        {"no default for the attribute", "obj", {L(3)}, 1},
    };
    for (auto &c : cases) {
        ASSERT_EQ(object_attr_setvalueof(x, sym(c.name), long(c.value.size()), c.value.data()), 0) << c.what;
        EXPECT_EQ(object_attr_getdirty(x, sym(c.name)), c.dirty) << c.what;
    }

    // A frozen attribute counts as changed even at its default.
    object_attr_setlong(x, sym("size"), 4);
    // Checked before freezing, so the 1 that follows can come only from the freeze.
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 0);
    ASSERT_EQ(object_attr_setfreeze(x, sym("size"), 1), 0);
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 1);

    // The changed flag cleared: not changed whatever the value; an empty value neither.
    object_attr_setlong(x, sym("f"), 9);
    // The value 9 is far from the default 0.5 and would count as changed, so the 0 below shows
    // that the flag is consulted before the values are compared.
    kiv::attr_flags_clear(object_attr_get(x, sym("f")), ATTR_FLAG_CHANGED);
    EXPECT_EQ(object_attr_getdirty(x, sym("f")), 0);
    // The default has two values and the attribute now has none. That is a different count, but an
    // empty value is treated as unchanged.
    object_attr_setvalueof(x, sym("color"), 0, nullptr);
    EXPECT_EQ(object_attr_getdirty(x, sym("color")), 0);
}

// The first lookups of several threads at once share one loaded defaults table
// and only read it (its texts were made symbols when it was loaded).
TEST_F(AttrArgsTest, DefaultsAreComparedFromManyThreadsAtOnce) {
    kiv::test::TempFolder paths;
    ASSERT_TRUE(paths.write(paths.default_path(), "transform-defaults.json",
                            R"({ "attrargs_box": { "size": [4], "name": ["##uniqueid##"], "label": ["hello"] } })"));
    // The test asks for no changed state before the threads start, so their own first lookups are
    // the ones that may meet while the table is loaded.
    kiv::attr_defaults_searchpath_changed();
    constexpr int kThreads = 8;
    std::vector<Box *> boxes;
    // The boxes are made before the threads start because keep() adds to a plain vector without a
    // lock. Each thread then works on its own Box.
    for (int i = 0; i < kThreads; i++) {
        Box *x = make();
        ASSERT_EQ(object_attr_setlong(x, sym("size"), 4), 0);
        atom unique = A("u123456789");
        ASSERT_EQ(object_attr_setvalueof(x, sym("name"), 1, &unique), 0);
        boxes.push_back(x);
    }
    // Counts the rounds in which both attributes matched their defaults. It is atomic because the
    // threads add to it together.
    std::atomic<int> clean{0};
    std::vector<std::thread> threads;
    for (Box *x : boxes)
        threads.emplace_back([x, &clean] {
            // The early rounds can collide with the loading of the table, the later ones with
            // other readers. A single wrong answer leaves the sum below 8 * 200 = 1600.
            for (int round = 0; round < 200; round++)
                if (object_attr_getdirty(x, sym("size")) == 0 && object_attr_getdirty(x, sym("name")) == 0) clean++;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(clean.load(), kThreads * 200);
}

TEST_F(AttrArgsTest, AMissingDefaultsFileIsLookedForAgainOnlyAfterTheSearchPathChanges) {
    kiv::test::TempFolder paths;
    // The real function is saved before the hook is replaced, since counting_locate calls it from
    // the first lookup on.
    g_real_locate = kiv::services().files.locatefile_plain;
    kiv::services().files.locatefile_plain = counting_locate;
    g_searches = 0;
    kiv::attr_defaults_searchpath_changed();
    Box *x = make();
    object_attr_setlong(x, sym("size"), 4);

    // With no file to compare against, a value that was set counts as changed. The failed search
    // is remembered, so five questions cost one search.
    for (int i = 0; i < 5; i++) EXPECT_EQ(object_attr_getdirty(x, sym("size")), 1);
    EXPECT_EQ(g_searches, 1);

    ASSERT_TRUE(paths.write(paths.default_path(), "transform-defaults.json", R"({"attrargs_box": {"size": [4]}})"));
    // The file now exists and gives size the value 4, but the remembered miss still decides, so
    // the answer stays 1.
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 1) << "not looked for again yet";
    kiv::attr_defaults_searchpath_changed();
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 0);
    EXPECT_EQ(object_attr_getdirty(x, sym("size")), 0);
    // One search for the miss and one after the path changed. The second of the two lookups above
    // used the table that was already loaded.
    EXPECT_EQ(g_searches, 2) << "read once, then kept";
    kiv::services().files.locatefile_plain = g_real_locate;
}

}  // namespace
