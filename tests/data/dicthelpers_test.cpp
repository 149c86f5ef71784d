// Tests of the dictionary helpers: dump, formatted and JSON construction,
// JSON text out and in, attributes stored and read back, class prototypes and
// defaults, and "#n" argument substitution.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dicthelpers.h"
#include "kernel/attribute.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"

using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::S;
using kiv::test::show;

namespace {

symbol *sym(const char *s) { return gensym(s); }

// ---- doubles for the text reader and the attribute-argument collector ----------------

std::string values(dictionary *d, const char *key) { return kiv::test::show_entry(d, key); }

// ---- a class with attributes -----------------------------------------------------------

struct Thing {
    // The object header stands first, so a pointer to a Thing is also a pointer to a kernel
    // object.
    object_header header;
    int64_t num;
    double color[4];
    // How many elements of arr are in use, from 0 to 4. The attribute gets this field's offset
    // along with that of the array, while color is registered without a count field and has four
    // values throughout.
    int64_t arrcount;
    int64_t arr[4];
};

// The class is made on the first call and shared by all tests in the program. Whatever a test adds
// to its attributes or its prototype outlives that test, so it has to be removed again at the end.
class_record *thing_class() {
    static class_record *c = [] {
        class_record *k = class_new("dhtest_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addattr(k, attr_offset_new("num", sym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, num))));
        class_addattr(k, attr_offset_array_new("color", sym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(Thing, color))));
        class_addattr(k, attr_offset_array_new("arr", sym("atom_long"), 4, 0, nullptr, nullptr,
                                               long(offsetof(Thing, arrcount)), long(offsetof(Thing, arr))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class DictHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::attributes_classinit();
        kiv::attrstate_init();
        kiv::dictionary_initclass();
        // The hooks are saved between the two calls: the dictionary class has to exist first, and
        // dicthelpers_init installs hooks of its own. Saved any later, the copy would hold those.
        saved_hooks_ = kiv::dictionary_message_hooks();
        kiv::dicthelpers_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Later tests of the dictionary class expect the hooks as they were.
        kiv::dictionary_message_hooks() = saved_hooks_;
        // The seams are reset before the objects are freed, so no replacement function can hand
        // out a dictionary that is already gone.
        kiv::dicthelper_seams_reset();
        // A test may have freed an object itself, so each one is freed only if it is still valid.
        for (void *x : made_)
            if (kiv::object_is_valid(x)) object_free(x);
        kiv::test::clear_posts();
    }
    // Notes an object for TearDown and returns it, so a call that makes one can be wrapped in
    // place. It is then freed even if an ASSERT ends the test early. A dictionary handed over to
    // another one is not noted here, because its new holder frees it.
    template <typename T>
    T *keep(T *x) {
        made_.push_back(x);
        return x;
    }
    dictionary *dict() { return keep(dictionary_new()); }
    Thing *thing() { return keep(static_cast<Thing *>(object_alloc(thing_class()))); }

private:
    kiv::DictionaryMessageHooks saved_hooks_{};
    std::vector<void *> made_;
};

// ---- dump ---------------------------------------------------------------------------------

TEST_F(DictHelpersTest, DumpListsNestedEntriesOnlyWithTheRecurseFlag) {
    dictionary *d = dict();
    dictionary_appendlong(d, sym("a"), 5);
    dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, sym("deep"), sym("x"));
    // One plain number and one object, so the recursive dump has to treat both kinds of item.
    atom items[2] = {L(1), O(inner)};
    dictionary_appendatomarray(d, sym("list"), atomarray_new(2, items));

    // The second argument asks for recursion and the third sends the lines to the debugger output
    // instead of posting them.
    dictionary_dump(d, 0, 0);
    std::vector<std::string> flat;
    for (auto &p : kiv::test::drain_posts()) flat.push_back(p.text);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0], "key: a, type 1, value 5");
    // A search from position 0 tests whether the line starts with this text. What follows the last
    // space is the printed value of the atomarray, which the test leaves open.
    EXPECT_EQ(flat[1].rfind("key: list, type 4, value ", 0), 0u);

    dictionary_dump(d, 1, 0);
    std::vector<std::string> deep;
    for (auto &p : kiv::test::drain_posts()) deep.push_back(p.text);
    // The item that holds the dictionary has a line of its own, and it stands for itself in the
    // expected list because its text is not fixed. With the two key lines that makes eight: the
    // array's title, two items and three lines for the inner dictionary.
    const std::vector<std::string> tail{"-> atomarray (2 items)", "0: 1", deep[4], "--begin--",
                                        "key: deep, type 3, value x", "--end--"};
    ASSERT_EQ(deep.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(deep.begin() + 2, deep.end()), tail);

    // The debugger variant writes the same lines, each ended by a newline.
    kiv::os::debug_capture(true);
    dictionary_dump(d, 0, 1);
    std::string captured = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_EQ(captured.rfind("key: a, type 1, value 5\n", 0), 0u);
    // The lines went to the debugger output, so none may have been posted as well.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    object_free(inner);  // the atomarray holds a reference only
}

// ---- formatted construction -------------------------------------------------------------

TEST_F(DictHelpersTest, SprintfCollectsAttributeGroups) {
    // A group starts at a word with "@" and takes the words up to the next one, so "@size 20 30"
    // gives one entry with two numbers. Words outside a group are dropped, and the result is then
    // an empty dictionary, not null.
    const struct {
        const char *text;
        std::vector<std::pair<const char *, const char *>> expect;
        long count;
    } cases[] = {
        {"@kivclass toggle @size 20 30", {{"kivclass", "[toggle]"}, {"size", "20 30"}}, 2},
        {"plain words only", {}, 0},
        {"", {}, 0},
    };
    for (const auto &c : cases) {
        dictionary *d = keep(dictionary_sprintf("%s", c.text));
        ASSERT_NE(d, nullptr) << c.text;
        // The count is checked besides the expected pairs, because an extra entry would not show
        // in the pairs.
        EXPECT_EQ(dictionary_getentrycount(d), c.count) << c.text;
        for (const auto &[k, v] : c.expect) EXPECT_EQ(values(d, k), v) << c.text;
    }
    // The text is formatted first and split afterwards, so the types come from how the words look:
    // "7" turns into a long, "2.5" into a float and "word" into a symbol.
    dictionary *formatted = keep(dictionary_sprintf("@n %d @f %.1f @s %s", 7, 2.5, "word"));
    EXPECT_EQ(values(formatted, "n"), "7");
    EXPECT_EQ(values(formatted, "f"), "f2.5");
    EXPECT_EQ(values(formatted, "s"), "[word]");
}

TEST_F(DictHelpersTest, SprintfUsesTheFirst4095Characters) {
    // "@t " then a word that runs past the buffer: the word is cut at 4,092.
    std::string word(6000, 'w');
    dictionary *d = keep(dictionary_sprintf("@t %s", word.c_str()));
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(d, sym("t"), &s), 0);
    // The limit applies to the whole formatted text, so the three characters of "@t " are taken
    // off what remains for the word.
    EXPECT_EQ(std::strlen(s->name), 4095u - 3u);
}

// ---- JSON text ----------------------------------------------------------------------------

TEST_F(DictHelpersTest, JsonTextRoundTrips) {
    dictionary *d = dict();
    dictionary_appendlong(d, sym("n"), 3);
    // The quotes inside the symbol have to be escaped on the way out and restored on the way in,
    // or the text would end early.
    dictionary_appendsym(d, sym("s"), sym("a \"quoted\" word"));
    atom list[2] = {L(1), F(2.5)};
    dictionary_appendatoms(d, sym("l"), 2, list);

    sysmem_handle *h = nullptr;
    ASSERT_EQ(dictionary_writejsonstring(d, &h), 0);
    ASSERT_NE(h, nullptr);
    // The text is copied because the caller owns the handle and frees it at once.
    std::string text(h->data);
    sysmem_freehandle(h);

    dictionary *back = keep(dictionary_fromjsonstring(text.c_str()));
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(values(back, "n"), "3");
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(back, sym("s"), &s), 0);
    EXPECT_STREQ(s->name, "a \"quoted\" word");
    EXPECT_EQ(values(back, "l"), "1 f2.5");

    // A null dictionary and a null place for the result are both refused with -1.
    EXPECT_EQ(dictionary_writejsonstring(nullptr, &h), -1);
    EXPECT_EQ(dictionary_writejsonstring(d, nullptr), -1);
}

TEST_F(DictHelpersTest, FromJsonStringAnswersNullForAnythingButAnObject) {
    // The array and the bare number are well-formed JSON, the other two are not, and all give
    // null. A caller cannot tell from the result which of the two it was.
    for (const char *text : {"[1, 2]", "{\"a\": ", "not json", "42"}) EXPECT_EQ(dictionary_fromjsonstring(text), nullptr) << text;
    EXPECT_EQ(dictionary_fromjsonstring(nullptr), nullptr);
}

TEST_F(DictHelpersTest, ReadJsonStringReplacesContentsAndKeepsThemOnFailure) {
    dictionary *d = dict();
    dictionary_appendlong(d, sym("old"), 1);
    dictionary_transaction_lock(d);  // the lock is made on its first use
    dictionary_transaction_unlock(d);
    // The lock's address is kept for comparison: replacing the contents must not replace the lock,
    // since another thread could be holding it or waiting for it.
    void *lock = d->translock;
    ASSERT_NE(lock, nullptr);

    // Through the class message, as callers reach it.
    EXPECT_EQ(object_method(d, sym("deserializeblob"), nullptr, (void *)"{\"fresh\": 2}"), nullptr);
    // The new contents take the place of the old ones and are not merged with them, so the old key
    // has to be gone.
    EXPECT_EQ(values(d, "old"), "absent");
    EXPECT_EQ(values(d, "fresh"), "2");
    EXPECT_EQ(d->translock, lock);

    // Broken text and null answer -1. An array parses, so it answers 0 although it gives no
    // dictionary. In none of these cases may the contents change, which the two checks after them
    // confirm.
    EXPECT_EQ(dictionary_readjsonstring(d, 0, "{\"broken\": "), -1);
    EXPECT_EQ(dictionary_readjsonstring(d, 0, nullptr), -1);
    EXPECT_EQ(dictionary_readjsonstring(d, 0, "[1, 2, 3]"), 0);
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    EXPECT_EQ(values(d, "fresh"), "2");

    sysmem_handle *h = nullptr;
    EXPECT_EQ(object_method(d, sym("serializeblob"), &h), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(std::string(h->data).find("\"fresh\""), std::string::npos);
    sysmem_freehandle(h);

    // Contents of every size change places: few entries (kept inside the
    // dictionary) for many (kept in a block of their own) and back.
    std::string wide = "{";
    // Builds thirty entries, "k0" to "k29", with a comma before each but the first.
    for (int i = 0; i < 30; i++) wide += std::string(i ? ", " : "") + "\"k" + std::to_string(i) + "\": " + std::to_string(i);
    wide += "}";
    for (const char *text : {"{\"a\": 1, \"b\": 2}", wide.c_str(), "{\"c\": 3}", wide.c_str(), "{}"}) {
        SCOPED_TRACE(text);
        // Each round also has to remove the "added" entry of the round before. If it stayed, the
        // count would be one higher than in the dictionary parsed on its own.
        ASSERT_EQ(dictionary_readjsonstring(d, 0, text), 0);
        dictionary *expected = dictionary_fromjsonstring(text);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(dictionary_getentrycount(d), dictionary_getentrycount(expected));
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(expected, &n, &keys);
        // Each value is compared with that of the separate parse, so no expected results need to
        // be written out for the long text.
        for (long i = 0; i < n; i++) EXPECT_EQ(values(d, keys[i]->name), values(expected, keys[i]->name));
        dictionary_freekeys(expected, n, keys);
        dictionary_appendlong(d, sym("added"), 7);  // and the dictionary takes more
        EXPECT_EQ(values(d, "added"), "7");
        object_free(expected);
    }
}

// ---- attributes -----------------------------------------------------------------------------

TEST_F(DictHelpersTest, AttributesAreStoredAndReadBack) {
    Thing *x = thing();
    object_attr_setlong(x, sym("num"), 42);
    atom rgba[4] = {F(0.1), F(0.2), F(0.3), F(1.0)};
    object_attr_setvalueof(x, sym("color"), 4, rgba);
    // One value for an attribute with room for four, so the element count and the capacity differ.
    atom one = L(9);
    object_attr_setvalueof(x, sym("arr"), 1, &one);

    dictionary *d = dict();
    // Sent as a message, the call answers null for success, where the direct calls below answer 0.
    EXPECT_EQ(object_method(d, sym("appendattribute"), sym("n"), sym("num"), x), nullptr);
    EXPECT_EQ(dictionary_appendattribute(d, sym("c"), sym("color"), x), 0);
    EXPECT_EQ(dictionary_appendattribute(d, sym("a"), sym("arr"), x), 0);
    // An unknown attribute is an error and leaves no entry behind, as the "absent" further down
    // shows.
    EXPECT_EQ(dictionary_appendattribute(d, sym("none"), sym("missing"), x), -1);
    EXPECT_EQ(values(d, "n"), "42");
    EXPECT_EQ(values(d, "c"), "f0.1 f0.2 f0.3 f1");
    // An array attribute of one element is still a list.
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("a")), 1);
    EXPECT_EQ(values(d, "a"), "9");
    EXPECT_EQ(values(d, "none"), "absent");

    // A second object is filled from the dictionary, so its values cannot be left over from when
    // the first one was set.
    Thing *y = thing();
    EXPECT_EQ(dictionary_getattribute(d, sym("n"), sym("num"), y), 0);
    EXPECT_EQ(y->num, 42);
    EXPECT_EQ(dictionary_getattribute(d, sym("c"), sym("color"), y), 0);
    // The third element is compared, so a read that filled just the first one would fail.
    EXPECT_DOUBLE_EQ(y->color[2], x->color[2]);
    // A key that is not in the dictionary answers -1, although the attribute itself exists.
    EXPECT_EQ(dictionary_getattribute(d, sym("nokey"), sym("num"), y), -1);
}

TEST_F(DictHelpersTest, FrozenAttributesStoreTheirFreezeValue) {
    Thing *x = thing();
    object_attr_setlong(x, sym("num"), 5);
    void *attr = object_attr_get(x, sym("num"));
    ASSERT_NE(attr, nullptr);
    // The live value is 5 and the freeze value 77, so the results show which of the two was
    // stored.
    atom on = L(1), frozen = L(77);
    ASSERT_EQ(object_addattr(attr, attribute_new_atoms("frozen", sym("long"), 0, 1, &on)), 0);
    ASSERT_EQ(object_addattr(attr, attribute_new_atoms("freezevalue", sym("long"), 0, 1, &frozen)), 0);
    dictionary *d = dict();
    // Being frozen is not enough: the fourth argument decides. With 0 the live value is stored
    // even though the attribute is frozen, and with 1 the freeze value is.
    EXPECT_EQ(dictionary_appendobjectattr(d, sym("live"), sym("num"), 0, x), 0);
    EXPECT_EQ(dictionary_appendobjectattr(d, sym("kept"), sym("num"), 1, x), 0);
    EXPECT_EQ(values(d, "live"), "5");
    EXPECT_EQ(values(d, "kept"), "77");
    // Both marks are taken off again, since other tests use the "num" attribute of the same class.
    object_deleteattr(attr, sym("frozen"));
    object_deleteattr(attr, sym("freezevalue"));
}

// ---- prototypes ------------------------------------------------------------------------------

TEST_F(DictHelpersTest, ClassPrototypeIsMadeOnceAndFillsOnlyMissingKeys) {
    class_record *c = thing_class();
    dictionary *proto = dictionary_prototypefromclass(c);
    ASSERT_NE(proto, nullptr);
    // The second request has to give the same dictionary, because the entries added below are
    // expected to be there when the class is asked again.
    EXPECT_EQ(dictionary_prototypefromclass(c), proto);
    EXPECT_EQ(dictionary_prototypefromclass(nullptr), nullptr);
    dictionary_appendlong(proto, sym("num"), 12);
    dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, sym("k"), 1);
    dictionary_appenddictionary(proto, sym("sub"), inner);

    dictionary *dst = dict();
    dictionary_appendlong(dst, sym("num"), 3);
    // "num" is already in the target and keeps its 3 against the prototype's 12, while "sub" is
    // missing and gets filled in.
    EXPECT_EQ(dictionary_classprototype(dst, c), 0);
    EXPECT_EQ(values(dst, "num"), "3");  // never overwritten
    void *copy = nullptr;
    ASSERT_EQ(dictionary_getdictionary(dst, sym("sub"), &copy), 0);
    // Both dictionaries are freed separately, and a change to one must not show in the other, so
    // an object cannot be shared between them.
    EXPECT_NE(copy, inner);  // an object value is cloned
    EXPECT_EQ(values(static_cast<dictionary *>(copy), "k"), "1");

    // A null dictionary reads the attribute from the prototype.
    Thing *x = thing();
    // With no dictionary given, the class of the object leads to the prototype, and its 12 ends up
    // in the object's field.
    EXPECT_EQ(dictionary_getattribute(nullptr, sym("num"), sym("num"), x), 0);
    EXPECT_EQ(x->num, 12);
    EXPECT_EQ(dictionary_getattribute(nullptr, sym("absent"), sym("num"), x), -1);

    // The prototype lives as long as the class, so entries left in it would turn up as defaults in
    // other tests.
    dictionary_deleteentry(proto, sym("num"));
    dictionary_deleteentry(proto, sym("sub"));
}

// The replacement function below receives nothing but a class, so the dictionary it should return
// has to reach it through a global.
dictionary *g_override = nullptr;
dictionary *override_double(class_record *) { return g_override; }
// Answers 0 to the question whether the modern look is on, which selects the legacy defaults.
long legacy_double() { return 0; }

TEST_F(DictHelpersTest, ThePatchersPrototypeAndLegacyDefaultsWin) {
    class_record *c = thing_class();
    // Noted for TearDown like the others. The global keeps its old value after that, but by then
    // the seams no longer lead to it.
    g_override = dict();
    dictionary_appendlong(g_override, sym("num"), 30);
    dictionary_appendlong(g_override, sym("other"), 4);
    kiv::dicthelper_seams().overridden_prototype = override_double;
    dictionary *dst = dict();
    dictionary_classprototype(dst, c);
    // The class's own prototype has no "num" here, so the 30 has to come from the replacement.
    EXPECT_EQ(values(dst, "num"), "30");
    EXPECT_EQ(values(dst, "other"), "4");

    // Legacy mode: the attribute's own "legacydefault" replaces the value.
    void *attr = class_attr_get(c, sym("num"));
    // Two values against one, so the result also shows that the whole entry is replaced and not
    // just its first value.
    atom old[2] = {L(1), L(2)};
    ASSERT_EQ(object_addattr(attr, attribute_new_atoms("legacydefault", sym("long"), 0, 2, old)), 0);
    // Set after the first fill, so the part above has run without the legacy defaults.
    kiv::dicthelper_seams().modernui = legacy_double;
    // A new target is needed: the first one already has a "num", and an existing key is not
    // overwritten.
    dictionary *legacy = dict();
    dictionary_classprototype(legacy, c);
    EXPECT_EQ(values(legacy, "num"), "1 2");
    // No legacy default was given for "other", so it keeps the value from the prototype.
    EXPECT_EQ(values(legacy, "other"), "4");
    object_deleteattr(attr, sym("legacydefault"));
}

// ---- argument substitution ---------------------------------------------------------------------

TEST_F(DictHelpersTest, ArgumentMarkersAreSubstitutedInPlace) {
    dictionary *d = dict();
    // The number after "#" is the index into the arguments, counted from 0: "#0" gives 100 and
    // "#1" gives the symbol "arg". The 5 between them is no marker and has to stay.
    atom stored[3] = {S("#1"), L(5), S("#0")};
    dictionary_appendatoms(d, sym("list"), 3, stored);
    dictionary_appendsym(d, sym("one"), sym("#1"));
    dictionary_appendsym(d, sym("plain"), sym("word"));
    dictionary_appendstring(d, sym("text"), "#0");
    atom args[2] = {L(100), S("arg")};

    // Both results start with values the call could not give, so the checks show that it stored
    // them itself.
    long n = -1;
    atom *before = reinterpret_cast<atom *>(1);
    // An answer of 1 means that something was replaced. The dictionary then holds the new values,
    // and the caller gets a copy of the old ones, markers included, which it has to free.
    EXPECT_EQ(dictionary_getatoms_withargs(d, sym("list"), 2, args, 0, &n, &before), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(show(before[0]) + show(before[1]) + show(before[2]), "[#1]5[#0]");
    sysmem_freeptr(before);
    EXPECT_EQ(values(d, "list"), "[arg] 5 100");

    // A single symbol works like a list of one: the old value comes back as an array with one
    // atom.
    EXPECT_EQ(dictionary_getatoms_withargs(d, sym("one"), 2, args, 0, &n, &before), 1);
    EXPECT_EQ(show(before[0]), "[#1]");
    sysmem_freeptr(before);
    EXPECT_EQ(values(d, "one"), "[arg]");

    // A stored text: the copy hands it out as a symbol.
    EXPECT_EQ(dictionary_getatoms_withargs(d, sym("text"), 2, args, 0, &n, &before), 1);
    EXPECT_EQ(show(before[0]), "[#0]");
    sysmem_freeptr(before);
    EXPECT_EQ(values(d, "text"), "100");

    // An entry without a marker and a missing key give the same answer: 0, a count of 0 and a null
    // array, so there is nothing to free. Both results are set to wrong values again in each
    // round.
    for (const char *key : {"plain", "absent"}) {
        n = -1;
        before = reinterpret_cast<atom *>(1);
        EXPECT_EQ(dictionary_getatoms_withargs(d, sym(key), 2, args, 0, &n, &before), 0) << key;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(before, nullptr);
    }
    // A null dictionary answers 0, just as a missing key does.
    EXPECT_EQ(dictionary_getatoms_withargs(nullptr, sym("list"), 2, args, 0, &n, &before), 0);
}

}  // namespace
