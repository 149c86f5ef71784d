// Tests of the dictionary text syntax: the JSON it gives, the values it parses
// into, user text that must not change the parsed structure, conversion of
// dictionaries to atoms and back, key paths, atom conversion and file names.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dictobj.h"
#include "data/json.h"
#include "kiv/atomarray.h"
#include "kiv/dictobj.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "os/os.h"
#include "support/extension.h"
#include "support/atoms.h"
#include "files/filetypes_internal.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::S;

symbol *K(const char *s) { return gensym(s); }

// An atom as text: numbers as numbers, symbols as their names.
std::string txt(const atom &a) {
    char b[64];
    switch (a.tag) {
    case atomtype_long: return std::to_string(a.value.l);
    // The %g format drops trailing zeros and keeps six significant digits, so 2.5 reads "2.5" and
    // 100000.0 reads "100000". The expected texts below depend on this.
    case atomtype_float: std::snprintf(b, sizeof b, "%g", a.value.f); return b;
    case atomtype_sym: return a.value.s->name;
    case atomtype_obj: return kiv::is_dictionary(a.value.o) ? "<dict>" : "obj";
    default: return "tag" + std::to_string(a.tag);
    }
}

bool posted(const std::string &text) { return kiv::test::has_post(kiv::test::drain_posts(), text); }

std::string json_of(const char *text) {
    // The length starts at -1 and the pointer at null, so the call makes its own block and the
    // check below can tell that the length was set. The length leaves out the closing zero, and
    // the block must be freed with sysmem_freeptr.
    long len = -1;
    char *json = nullptr;
    EXPECT_EQ(dictobj_jsonfromstring(&len, &json, text), 0);
    std::string out = json ? std::string(json) : "<null>";
    EXPECT_EQ(len, long(out.size()));
    if (json) sysmem_freeptr(json);
    return out;
}

// The atoms under a key written as text (strings read as symbols).
std::string value_of(dictionary *d, const char *key) {
    // The text does not show types or atom borders: the number 1 and the symbol "1" look alike, as
    // do one symbol "x y" and two atoms x and y. Tests that care about this check the count or the
    // tags as well.
    long ac = 0;
    atom *av = nullptr;
    // A missing key gives a text of its own, so it cannot be confused with a key that holds an
    // empty string.
    if (dictionary_getatoms(d, K(key), &ac, &av) != 0) return "<absent>";
    std::string t;
    for (long i = 0; i < ac; i++) {
        if (i) t += " ";
        t += txt(av[i]);
    }
    return t;
}

// The 0 selects the typed syntax; a 1 in that place, as used further below, reads JSON text. A
// failure is recorded without ending the test and the result may be null, so callers check it
// before use. The JSON form is made for the message only when the check fails. The caller frees
// the dictionary.
dictionary *parse(const char *text) {
    dictionary *d = nullptr;
    char err[JSONREADER_ERRORSTRING_SIZE] = {0};
    EXPECT_EQ(dictobj_dictionaryfromstring(&d, text, 0, err), 0) << text << ": " << err << "\n" << json_of(text);
    return d;
}

class DictSyntaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::dictionary_initclass();
        kiv::dictobj_init();
        kiv::dictobj_init();  // idempotent
        kiv::test::clear_posts();
    }
    void TearDown() override { kiv::test::clear_posts(); }
};

// ---- the JSON text --------------------------------------------------------------------------

TEST_F(DictSyntaxTest, SimpleEntriesGiveTheExactJsonText) {
    // Blanks, tabs and line ends are compared too, so a change in the layout of the text fails
    // here even if it would parse the same.
    EXPECT_EQ(json_of("a : 1 b : hello"), "{\n\t\"a\" : 1,\n\t\"b\" : \"hello\"\n}\n");
    // A key with nothing after its colon gets the value "*", not an empty string.
    EXPECT_EQ(json_of("a :"), "{\n\t\"a\" : \"*\"\n}\n");
    // Several values under one key become a JSON array in which numbers stay bare and words are
    // quoted.
    EXPECT_EQ(json_of("a : 1 2 x"), "{\n\t\"a\" : [ \t1, \t2, \t\"x\" ]\n}\n");
    EXPECT_EQ(json_of("no colon here"), "\n}\n");
}

TEST_F(DictSyntaxTest, BracedTextReadsAsTheBareText) {
    dictionary *bare = parse("a : 1 b : hello");
    dictionary *braced = parse("{ a : 1 b : hello }");
    ASSERT_TRUE(bare && braced);
    for (dictionary *d : {bare, braced}) {
        EXPECT_EQ(value_of(d, "a"), "1");
        EXPECT_EQ(value_of(d, "b"), "hello");
        // The count shows that the outer braces were dropped and did not end up as a key of their
        // own.
        EXPECT_EQ(dictionary_getentrycount(d), 2);
    }
    object_free(bare);
    object_free(braced);
}

// ---- values parsed from text ---------------------------------------------------------------

struct ValueCase {
    const char *text;
    const char *key;
    const char *value;  // as value_of shows it
};

TEST_F(DictSyntaxTest, ValueFormsParseAsTheSyntaxSays) {
    // The expected text can reveal the type: 1e5 read as a number would print as 100000, so "1e5"
    // means that it stayed a symbol. In the row with the empty quoted token the value begins with
    // a blank, because value_of joins an empty symbol and x.
    const ValueCase cases[] = {
        {"a : 1 2 3.5 x", "a", "1 2 3.5 x"},
        {"a :", "a", "*"},
        {"a : { b : 1 } c : 2", "c", "2"},
        {"a : { b : 1 } { c : 2 }", "a", "{ b : 1 } { c : 2"},
        {"a : \"x y\"", "a", "x y"},
        {"a : \"{\"", "a", "{"},
        {"a : -1", "a", "-1"},
        {"a : 2.5", "a", "2.5"},
        {"a : 3", "a", "3"},
        {"a : 1e5", "a", "1e5"},
        {"a : -", "a", "-"},
        {"a : \"12\"", "a", "12"},
        // Tokens that merely start like numbers are strings, not bare JSON.
        {"a : 1.5abc", "a", "1.5abc"},
        {"a : 1 1.5abc inf.x", "a", "1 1.5abc inf.x"},
        {"a : .", "a", "."},
        // An empty quoted token inside a list is an empty string, not a hole in the JSON.
        {"a : \"\" x", "a", " x"},
        {"a : { }", "a", "<dict>"},
    };
    for (const ValueCase &c : cases) {
        dictionary *d = parse(c.text);
        ASSERT_NE(d, nullptr) << c.text;
        EXPECT_EQ(value_of(d, c.key), c.value) << c.text;
        object_free(d);
    }
    // Parsed again to look at the tags, since value_of prints a number and a symbol with the same
    // text alike. Whole numbers must arrive as long and 3.5 as float.
    dictionary *d = parse("a : 1 2 3.5 x");
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("a"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(av[0].tag, atomtype_long);
    EXPECT_EQ(av[2].tag, atomtype_float);
    object_free(d);
}

TEST_F(DictSyntaxTest, NestedObjectsAndArraysOfDictionaries) {
    dictionary *d = parse("a : { b : 1 c : { d : deep } } e : 2");
    ASSERT_NE(d, nullptr);
    // The inner dictionaries belong to the one that contains them. They are only looked at here,
    // and freeing d at the end frees them as well.
    void *a = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, K("a"), &a), 0);
    EXPECT_EQ(value_of(static_cast<dictionary *>(a), "b"), "1");
    void *c = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(a), K("c"), &c), 0);
    EXPECT_EQ(value_of(static_cast<dictionary *>(c), "d"), "deep");
    EXPECT_EQ(value_of(d, "e"), "2");
    object_free(d);

    // Two brace groups are not a nested object: the tokens become an array.
    EXPECT_EQ(json_of("a : { b : 1 } { c : 2 }"),
              "{\n\t\"a\" : [ \t\"{\", \t\"b\", \t\":\", \t1, \t\"}\", \t\"{\", \t\"c\", \t\":\", \t2 ]\n}\n");

    // An array of dictionaries read as JSON text reads back through the key path.
    dictionary *arr = nullptr;
    // The 1 says that the text is JSON already. The place for the error text may be null.
    ASSERT_EQ(dictobj_dictionaryfromstring(&arr, "{ \"list\" : [ { \"x\" : 1 }, { \"x\" : 2 } ] }", 1, nullptr), 0);
    long ac = 0;
    atom *av = nullptr;
    // Indexes count from 0, so list[1] is the second dictionary and its x is 2.
    ASSERT_EQ(dictionary_get_ex(arr, K("list[1]::x"), &ac, &av, nullptr), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(txt(av[0]), "2");
    object_free(arr);
}

// ---- user text that must not change the structure -------------------------------------------

TEST_F(DictSyntaxTest, QuotesAndBackslashesSurviveUnchanged) {
    // Each text would break JSON if it were pasted in unescaped. The second one would close its
    // string and add a key named evil, and the one ending in a backslash would escape the closing
    // quote.
    const char *tricky[] = {
        "say \"hi\" \\ now",
        "x\", \"evil\" : \"1",
        "back\\slash",
        "tab\there",
        "end\\",
        "\"",
    };
    for (const char *t : tricky) {
        // Through atoms: one symbol stays one value, the only key is "a".
        atom av[3] = {S("a"), S(":"), S(t)};
        dictionary *d = nullptr;
        ASSERT_EQ(dictobj_dictionaryfromatoms(&d, 3, av), 0) << t;
        ASSERT_NE(d, nullptr) << t;
        // An entry count of 1 catches text that got out of its string and added further keys.
        EXPECT_EQ(dictionary_getentrycount(d), 1) << t;
        symbol *got = nullptr;
        ASSERT_EQ(dictionary_getsym(d, K("a"), &got), 0) << t;
        EXPECT_STREQ(got->name, t);

        // Dictionary -> atoms -> dictionary keeps the value.
        long ac = 0;
        atom *out = nullptr;
        // Starting from a count of 0 and a null pointer, the call makes the block itself, and the
        // test frees it once the atoms have been read back.
        ASSERT_EQ(dictobj_dictionarytoatoms(d, &ac, &out), 0);
        dictionary *back = nullptr;
        ASSERT_EQ(dictobj_dictionaryfromatoms(&back, ac, out), 0) << t;
        ASSERT_NE(back, nullptr) << t;
        symbol *again = nullptr;
        ASSERT_EQ(dictionary_getsym(back, K("a"), &again), 0);
        EXPECT_STREQ(again->name, t);
        sysmem_freeptr(out);
        object_free(back);
        object_free(d);
    }
    // Through typed text: a backslash or a tab stays in the value; a key with a
    // quote cannot open further keys.
    dictionary *d = parse("a : back\\slash\tand k\\ey : v");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(value_of(d, "a"), "back\\slash\tand");
    EXPECT_EQ(value_of(d, "k\\ey"), "v");
    object_free(d);
}

TEST_F(DictSyntaxTest, AtomsReadAsTypedText) {
    // "a:1" typed without blanks, braces inside symbols, a symbol with a blank
    // kept whole even when it holds a colon.
    atom av[] = {S("a:1"), S("b"), S(":"), S("{c"), S(":"), S("2}"), S("d"), S(":"), S("x: y"), S("e"), S(":"),
                 S("\"{\"")};
    // The atoms read as a : 1 b : { c : 2 } and so on: "a:1" is split at its colon, while "{c" and
    // "2}" open and close a group. The symbol "x: y" stays whole because of its blank, and the
    // quoted brace is plain text.
    dictionary *d = nullptr;
    ASSERT_EQ(dictobj_dictionaryfromatoms(&d, long(sizeof av / sizeof av[0]), av), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(value_of(d, "a"), "1");
    void *b = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, K("b"), &b), 0);
    EXPECT_EQ(value_of(static_cast<dictionary *>(b), "c"), "2");
    EXPECT_EQ(value_of(d, "d"), "x: y");
    EXPECT_EQ(value_of(d, "e"), "{");
    object_free(d);
}

TEST_F(DictSyntaxTest, NumberAtomsStayNumbers) {
    // The number atoms must come back as numbers and not as symbols. 0.1 has no exact binary form,
    // but the literal and the value read back round to the same double, so they are compared
    // without a tolerance.
    atom av[6] = {S("i"), S(":"), L(-42), S("f"), S(":"), F(0.1)};
    dictionary *d = nullptr;
    ASSERT_EQ(dictobj_dictionaryfromatoms(&d, 6, av), 0);
    ASSERT_NE(d, nullptr);
    int64_t i = 0;
    double f = 0;
    EXPECT_EQ(dictionary_getlong(d, K("i"), &i), 0);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(dictionary_getfloat(d, K("f"), &f), 0);
    EXPECT_EQ(f, 0.1);
    object_free(d);
}

TEST_F(DictSyntaxTest, ReadingErrorsAndOutPlace) {
    // Without a place for the result the call refuses with -2, a code apart from the -1 for text
    // that is not a dictionary.
    EXPECT_EQ(dictobj_dictionaryfromstring(nullptr, "a : 1", 0, nullptr), -2);
    // The out place holds a live dictionary on purpose, to show what a failed read does with it.
    // It must not be freed again afterwards.
    dictionary *d = dictionary_new();
    char err[JSONREADER_ERRORSTRING_SIZE] = {0};
    EXPECT_NE(dictobj_dictionaryfromstring(&d, "{ \"a\" : ", 1, err), 0);
    EXPECT_EQ(d, nullptr);  // the old one was freed, nothing new kept
    EXPECT_NE(std::strlen(err), 0u);
    // The text is valid JSON but its outermost value is an array, so there is no dictionary to
    // return.
    EXPECT_EQ(dictobj_dictionaryfromstring(&d, "[ 1, 2 ]", 1, nullptr), -1);
    EXPECT_EQ(d, nullptr);

    // Extended: JSON text in the first atom, and a first atom of the wrong kind.
    atom js = S("{ \"k\" : 5 }");
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 1, &js), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(value_of(d, "k"), "5");
    object_free(d);
    // A read may free the dictionary it finds in the out place, as shown above, so the pointer is
    // cleared after object_free and the next call does not start with a dangling one.
    d = nullptr;
    // The first atom is a plain word here, so the atoms are read as typed syntax instead of JSON
    // text.
    atom syn[3] = {S("k"), S(":"), L(7)};
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 3, syn), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(value_of(d, "k"), "7");
    object_free(d);
    d = nullptr;
    // A number cannot begin either form, and an empty list has no first atom, so both calls give
    // -1.
    atom num = L(1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 1, &num), -1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 0, nullptr), -1);
}

// ---- dictionaries as atoms --------------------------------------------------------------------

TEST_F(DictSyntaxTest, DictionaryToAtoms) {
    dictionary *d = dictionary_new();
    // A bare brace would open a group when the atoms are read back, so it has to come out in
    // quotes, as the expected text below shows.
    dictionary_appendsym(d, K("brace"), K("{"));
    dictionary *sub = dictionary_new();
    dictionary_appendlong(sub, K("x"), 1);
    // The outer dictionary takes over sub, which is therefore not freed on its own.
    dictionary_appenddictionary(d, K("sub"), sub);
    atom list[2] = {L(1), F(2.5)};
    dictionary_appendatoms(d, K("list"), 2, list);

    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictobj_dictionarytoatoms(d, &ac, &av), 0);
    std::string t;
    for (long i = 0; i < ac; i++) t += (i ? " " : "") + txt(av[i]);
    EXPECT_EQ(t, "brace : \"{\" sub : { x : 1 } list : 1 2.5");

    // Into a caller's block that must grow.
    atom *small = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
    // On entry n tells how many atoms the block can hold, on return how many were written. The
    // block may have moved while growing, so it must be reached and freed through small after the
    // call.
    long n = 1;
    ASSERT_EQ(dictobj_dictionarytoatoms(d, &n, &small), 0);
    EXPECT_EQ(n, ac);
    sysmem_freeptr(small);

    // Read back: the same structure.
    dictionary *back = nullptr;
    ASSERT_EQ(dictobj_dictionaryfromatoms(&back, ac, av), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, "brace"), "{");
    EXPECT_EQ(value_of(back, "list"), "1 2.5");
    void *bs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(back, K("sub"), &bs), 0);
    EXPECT_EQ(value_of(static_cast<dictionary *>(bs), "x"), "1");
    object_free(back);
    sysmem_freeptr(av);

    dictionary *empty = dictionary_new();
    ac = 0;
    av = nullptr;
    // An empty dictionary gives -1 and not an empty list. The pointer is checked before it is
    // freed because the call may or may not have made a block.
    EXPECT_EQ(dictobj_dictionarytoatoms(empty, &ac, &av), -1);
    if (av) sysmem_freeptr(av);
    object_free(empty);
    object_free(d);
}

// ---- key paths ------------------------------------------------------------------------------------

TEST_F(DictSyntaxTest, KeyParseCreatesOrReports) {
    dictionary *d = dictionary_new();
    atom key = S("a::b::c");
    dictionary *target = nullptr;
    symbol *tkey = nullptr;
    // With the create flag set to 1 the missing dictionaries a and b are made on the way. The last
    // part, c, is not looked up but handed back as the key, together with b as the dictionary to
    // use it in.
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &key, 1, &target, &tkey, nullptr), 0);
    EXPECT_STREQ(tkey->name, "c");
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, K("a"), &a), 0);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(a), K("b"), &b), 0);
    EXPECT_EQ(target, b);

    dictionary *other = dictionary_new();
    kiv::test::clear_posts();
    // With the create flag at 0 the first missing dictionary ends the walk with -1, and a message
    // names it.
    EXPECT_EQ(dictobj_key_parse(nullptr, other, &key, 0, &target, &tkey, nullptr), -1);
    EXPECT_TRUE(posted("no dictionary named a, cannot access values"));
    // The flag is global: it silences the message but not the error code. It must be set back
    // below, or later tests would miss the messages they look for.
    kiv::dictobj_quiet = true;
    kiv::test::clear_posts();
    EXPECT_EQ(dictobj_key_parse(nullptr, other, &key, 0, &target, &tkey, nullptr), -1);
    EXPECT_FALSE(posted("no dictionary named a, cannot access values"));
    kiv::dictobj_quiet = false;

    atom idx = S("list[2]");
    long index = -1;
    // This succeeds although the dictionary is empty: the last part is only split into its name
    // and index, and whether the key exists is left to the caller.
    ASSERT_EQ(dictobj_key_parse(nullptr, other, &idx, 0, &target, &tkey, &index), 0);
    EXPECT_STREQ(tkey->name, "list");
    EXPECT_EQ(index, 2);
    // An integer atom is accepted and becomes the key "12", while a float atom is refused.
    atom num = L(12);
    ASSERT_EQ(dictobj_key_parse(nullptr, other, &num, 0, &target, &tkey, nullptr), 0);
    EXPECT_STREQ(tkey->name, "12");
    atom fl = F(1.5);
    EXPECT_EQ(dictobj_key_parse(nullptr, other, &fl, 0, &target, &tkey, nullptr), -1);
    object_free(other);
    object_free(d);
}

TEST_F(DictSyntaxTest, GetExReadsIndexesAndReportsErrors) {
    dictionary *d = nullptr;
    ASSERT_EQ(dictobj_dictionaryfromstring(&d, "list : 10 20 30 sub : { x : 5 } flat : 1", 0, nullptr), 0);
    ASSERT_NE(d, nullptr);
    long ac = 0;
    atom *av = nullptr;
    // The index counts from 0, so list[1] picks the 20 out of 10 20 30.
    ASSERT_EQ(dictionary_get_ex(d, K("list[1]"), &ac, &av, nullptr), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(txt(av[0]), "20");
    // An index past the end in the last part of a path is no error: the call succeeds with no
    // atoms and a null pointer. The same mistake in the middle of a path is one, as the table
    // below shows.
    ASSERT_EQ(dictionary_get_ex(d, K("list[5]"), &ac, &av, nullptr), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    ASSERT_EQ(dictionary_get_ex(d, K("sub::x"), &ac, &av, nullptr), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(txt(av[0]), "5");
    // An absent key leaves the out values alone.
    ac = 99;
    av = nullptr;
    EXPECT_EQ(dictionary_get_ex(d, K("missing"), &ac, &av, nullptr), 0);
    EXPECT_EQ(ac, 99);

    // A part that must lead further has to be a dictionary. The same text covers a name that is
    // absent and one that holds something else, such as flat. For an array the text tells an index
    // past its three values from one whose value, here the 10, is not a dictionary.
    struct ErrCase {
        const char *path;
        const char *text;
    } errs[] = {
        {"nope::x", "no dictionary named nope, cannot get value"},
        {"flat::x", "no dictionary named flat, cannot get value"},
        {"list[7]::x", "index 7 out of range for dictionary named list"},
        {"list[0]::x", "index 0 for dictionary named list is not itself a dictionary"},
        {"gone[0]::x", "no dictionary named gone, cannot get value"},
    };
    for (const ErrCase &e : errs) {
        // Cleared for each row, so a text left by the row before cannot satisfy the comparison.
        char err[256] = {0};
        EXPECT_EQ(dictionary_get_ex(d, K(e.path), &ac, &av, err), -1) << e.path;
        EXPECT_STREQ(err, e.text);
    }
    // Reached through the dictionary's own message as well.
    ac = 0;
    av = nullptr;
    // The arguments follow the order of dictionary_get_ex after the dictionary, and the last null
    // means that no error text is wanted.
    object_method(d, K("get_ex"), K("list[2]"), &ac, &av, nullptr);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(txt(av[0]), "30");
    object_free(d);
}

// ---- atom conversion and type names -------------------------------------------------------------

TEST_F(DictSyntaxTest, ConvertAtomsClonesDictionariesAndStrings) {
    dictionary *named = dictionary_new();
    dictionary_appendlong(named, K("v"), 3);
    symbol *name = K("dictsyntax_convert");
    // The returned pointer replaces the old one, because registering under a taken name would free
    // the dictionary passed in and return the one already there.
    named = dictobj_register(named, &name);
    ASSERT_NE(named, nullptr);
    string *str = string_new("text");
    dictionary *loose = dictionary_new();
    atom src[5] = {S("obj:dictionary:dictsyntax_convert"), O(str), O(loose), L(4), S("obj:dictionary:none")};
    atom dst[5];
    // References by name, strings and unnamed dictionaries all become new objects, so the checks
    // compare pointers as well as contents. A name that finds nothing stays a symbol.
    dictobj_convertatoms(5, src, nullptr, dst);
    ASSERT_EQ(dst[0].tag, atomtype_obj);
    EXPECT_NE(dst[0].value.o, named);
    EXPECT_EQ(value_of(static_cast<dictionary *>(dst[0].value.o), "v"), "3");
    ASSERT_EQ(dst[1].tag, atomtype_obj);
    EXPECT_NE(dst[1].value.o, str);
    EXPECT_STREQ(string_getptr(static_cast<string *>(dst[1].value.o)), "text");
    EXPECT_NE(dst[2].value.o, loose);
    EXPECT_EQ(txt(dst[3]), "4");
    EXPECT_EQ(dst[4].tag, atomtype_sym);
    // The first three results are copies owned by the test. The last two hold a number and a
    // symbol, so there is nothing to free in them.
    for (int i = 0; i < 3; i++) object_free(dst[i].value.o);
    object_free(str);
    object_free(loose);
    dictobj_release(named);
}

TEST_F(DictSyntaxTest, AtomTypeNames) {
    atomarray *arr = atomarray_new(0, nullptr);
    dictionary *d = dictionary_new();
    // Filled in by hand, since the atom helpers used here make only integers, floats, symbols and
    // objects.
    atom none;
    none.tag = atomtype_nothing;
    none.value.l = 0;
    struct {
        atom a;
        const char *type;
    } cases[] = {
        {none, "null"}, {L(1), "int"}, {F(1.5), "float"}, {S("x"), "symbol"}, {O(arr), "array"},
        {O(d), "dictionary"},
    };
    for (auto &c : cases) EXPECT_STREQ(dictobj_atomtotype(&c.a)->name, c.type);
    // A null atom still gives a symbol, so its name can be read without a check.
    EXPECT_STREQ(dictobj_atomtotype(nullptr)->name, "");
    object_free(arr);
    object_free(d);
}

// ---- dictionary files ----------------------------------------------------------------------------

TEST_F(DictSyntaxTest, FileSuffixRule) {
    // With 0 as the wanted type the suffix decides. A known one is kept, while none or an unknown
    // one gets .json added, so data.txt becomes data.txt.json. A wanted JSON or YAML type adds its
    // suffix unless the name already has it. Any type apart from these two, as in the last row,
    // leaves the name alone.
    struct {
        const char *name;
        uint32_t wanted;
        const char *result;
        uint32_t type;
    } cases[] = {
        {"data", 0, "data.json", DICTOBJ_FILETYPE_JSON},
        {"data.json", 0, "data.json", DICTOBJ_FILETYPE_JSON},
        {"data.yml", 0, "data.yml", DICTOBJ_FILETYPE_YAML},
        {"data.yaml", 0, "data.yaml", DICTOBJ_FILETYPE_YAML},
        {"data.txt", 0, "data.txt.json", DICTOBJ_FILETYPE_JSON},
        {"data.yml", DICTOBJ_FILETYPE_JSON, "data.yml.json", DICTOBJ_FILETYPE_JSON},
        {"data", DICTOBJ_FILETYPE_YAML, "data.yaml", DICTOBJ_FILETYPE_YAML},
        {"data.yml", DICTOBJ_FILETYPE_YAML, "data.yml", DICTOBJ_FILETYPE_YAML},
        {"data.txt", 0x54455854u, "data.txt", 0x54455854u},
    };
    for (auto &c : cases) {
        // The name is extended in place, so it needs a writable buffer with room to grow. The type
        // is written back as well.
        char name[2048];
        std::snprintf(name, sizeof name, "%s", c.name);
        uint32_t type = c.wanted;
        ASSERT_EQ(dictobj_filename_fortype(name, sizeof name, &type), 0);
        EXPECT_STREQ(name, c.result) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // "data.json" needs 10 bytes with its closing zero and only 6 are there, so the call fails and
    // leaves the name as it was, not cut short.
    char tiny[6] = "data";
    uint32_t type = 0;
    EXPECT_EQ(dictobj_filename_fortype(tiny, sizeof tiny, &type), -1);
    EXPECT_STREQ(tiny, "data");
}

TEST_F(DictSyntaxTest, DataIsWrittenAndReadAsDataJson) {
    kiv::test::TempFolder paths;
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("n"), 7);
    // The name has no suffix and the type is 0, so the file on disk must be data.json. Reading
    // applies the same rule, and so "data" finds it again.
    ASSERT_EQ(dictobj_writefile(d, "data", paths.default_path(), 0), 0);
    EXPECT_TRUE(paths.exists(paths.default_path(), "data.json"));
    EXPECT_FALSE(paths.exists(paths.default_path(), "data"));
    dictionary *back = nullptr;
    ASSERT_EQ(dictobj_readfile("data", paths.default_path(), &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, "n"), "7");
    object_free(back);
    back = nullptr;
    // Found by the file search when no folder is given, once ".json" files
    // have their type (the patcher's start-up registers the suffix).
    kiv::fileformat_registersuffix(gensym(".json"), gensym("JSON"), 0, nullptr, gensym(""));
    // The 0 in place of a folder leaves finding the file to the search.
    ASSERT_EQ(dictobj_readfile("data", 0, &back), 0);
    ASSERT_NE(back, nullptr);
    object_free(back);
    back = nullptr;
    kiv::test::clear_posts();
    EXPECT_NE(dictobj_readfile("absent", 0, &back), 0);
    // The message shows the name with its added suffix, the one that was really searched for, and
    // not the name passed in.
    EXPECT_TRUE(posted("file not found: absent.json"));
    object_free(d);
}

bool load_yaml_extension() {
#ifndef KIV_YAML_EXTENSION
#define KIV_YAML_EXTENSION ""
#endif
    // The extension is entered once per process and the result is kept. The class lookup below is
    // done on each call, since an extension that was entered still has to have registered its yaml
    // class.
    static const bool loaded =
        kiv::test::enter_extension(kiv::test::extension_path("KIV_YAML_EXTENSION", KIV_YAML_EXTENSION));
    return loaded && class_getifloaded(gensym("nobox"), gensym("yaml")) != nullptr;
}

TEST_F(DictSyntaxTest, YmlNameKeepsYaml) {
    kiv::test::TempFolder paths;
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("n"), 9);
    if (!load_yaml_extension()) {
        // Without the extension the write goes to the YAML hook and fails
        // rather than writing JSON under a YAML name.
        EXPECT_NE(dictobj_writefile(d, "data.yml", paths.default_path(), 0), 0);
        EXPECT_FALSE(paths.exists(paths.default_path(), "data.yml.json"));
        // Freed before the skip, because GTEST_SKIP returns from the test at once. The two checks
        // above it still count.
        object_free(d);
        GTEST_SKIP() << "the YAML extension is not built";
    }
    ASSERT_EQ(dictobj_writefile(d, "data.yml", paths.default_path(), 0), 0);
    ASSERT_TRUE(paths.exists(paths.default_path(), "data.yml"));
    EXPECT_FALSE(paths.exists(paths.default_path(), "data.yml.json"));
    // Block-style YAML, which only the YAML reader takes, is read through the name.
    ASSERT_TRUE(paths.write(paths.default_path(), "data.yml", "n: 9\nm: text\n"));
    dictionary *back = nullptr;
    // The file was overwritten by hand after the write. The key m is only in that new text, so
    // finding it proves that the YAML on disk was read.
    ASSERT_EQ(dictobj_readfile("data.yml", paths.default_path(), &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, "m"), "text");
    EXPECT_EQ(value_of(back, "n"), "9");
    object_free(back);
    object_free(d);
}

}  // namespace
