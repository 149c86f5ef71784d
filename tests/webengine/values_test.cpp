// Values between a real page and the kernel: a page's values converted in
// the page's process and turned into atoms here, atoms sent back to a page,
// console texts, and dictionaries with their registered names.
#include <gtest/gtest.h>

#include "kiv/atomarray.h"
#include "kiv/dictobj.h"
#include "kiv/kiv.h"
#include "webengine/webtest.h"
#include "webview/webvalues.h"

namespace kiv {
namespace {

// Checks how values cross between a web page and the kernel: as atoms in both directions, as
// console text, and as wire bytes. Tests on this fixture share one live page, where script is
// evaluated or called and the answer is compared with the expected atoms or strings. The plain
// tests build engine values, dictionaries or byte strings by hand and need no page. Atom arrays
// made by a conversion go back through webatoms_free and registered dictionaries through
// dictobj_release, and several tests check what is still registered between those calls.
class WebValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The engine has to be running first, because the TestPage constructor creates its browser
        // at once.
        test::shared_engine();
        // Both functions return strings, so a test can read the answer with GetString whatever
        // type it sent. String shows a scalar as the page sees it; JSON.stringify also shows the
        // structure of containers.
        page = new test::TestPage(test::file_page(
            "<title>values</title><script>function echo(v) { return String(v); }"
            "function echoJson(v) { return JSON.stringify(v); }</script>"));
        ASSERT_TRUE(page->ready());
    }
    static void TearDownTestSuite() {
        // Dropping the reference here ends the fixture's hold on the page now and not at static
        // destruction.
        page->close();
        page = nullptr;
    }
    // The page's value of code, as atoms.
    static std::vector<atom> atoms_of(const std::string &code, long *count_out = nullptr, atom **keep = nullptr) {
        std::string error;
        // The brackets turn a comma-separated list of expressions into one array, so a single
        // evaluation returns one item per expression. Without them the comma operator would leave
        // only the last. They also make a leading brace start an object and not a block.
        CefRefPtr<CefValue> v = page->eval("[" + code + "]", &error);
        EXPECT_TRUE(v) << error;
        // The failure is already recorded, so an empty result is enough: the callers' checks on
        // the number of atoms then stop the test before it indexes anything.
        if (!v || v->GetType() != VTYPE_LIST) return {};
        long n = 0;
        atom *a = nullptr;
        ceflist_toatoms(v->GetList(), &n, &a);
        // This copies the atom structs alone, not the objects they point to. After webatoms_free
        // below, the copy is good for numbers and symbols; a test that looks into containers
        // passes keep and frees the array itself.
        std::vector<atom> out(a, a + n);
        // With keep set, count_out must be set too, since it is written without a check.
        if (keep) {
            *keep = a;
            *count_out = n;
        } else {
            webatoms_free(n, a);
        }
        return out;
    }
    static CefRefPtr<test::TestPage> page;
};
CefRefPtr<test::TestPage> WebValues::page;

TEST_F(WebValues, PageValuesBecomeAtoms) {
    std::vector<atom> a = atoms_of("1.5, 2, true, false, 'abc', null, undefined, new Date(0), 3000000000, -7, 4294967296");
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[0].tag, atomtype_float);
    EXPECT_EQ(a[0].value.f, 1.5);
    EXPECT_EQ(a[1].tag, atomtype_long);
    EXPECT_EQ(a[1].value.l, 2);
    // Booleans have no tag of their own here: true and false arrive as the longs 1 and 0.
    EXPECT_EQ(a[2].tag, atomtype_long);
    EXPECT_EQ(a[2].value.l, 1);
    EXPECT_EQ(a[3].value.l, 0);
    EXPECT_EQ(a[4].tag, atomtype_sym);
    EXPECT_STREQ(a[4].value.s->name, "abc");
    // null, undefined and a Date object all end as the same empty atom, with its value zeroed.
    for (int i : {5, 6, 7}) {
        EXPECT_EQ(a[size_t(i)].tag, atomtype_nothing) << i;
        EXPECT_EQ(a[size_t(i)].value.l, 0) << i;
    }
    // A whole number beyond 31 bits stays positive and whole.
    EXPECT_EQ(a[8].tag, atomtype_long);
    // 3000000000 is above 2147483647, the largest signed 32-bit number; read as one it would come
    // out as -1294967296.
    EXPECT_EQ(a[8].value.l, 3000000000LL);
    EXPECT_EQ(a[9].value.l, -7);
    // Past 32 bits the page's number is a double.
    EXPECT_EQ(a[10].tag, atomtype_float);
    EXPECT_EQ(a[10].value.f, 4294967296.0);
}

TEST_F(WebValues, AtomsReachThePageWhole) {
    struct Case {
        atom a;
        const char *seen;
    } cases[4];
    // Cut to 32 bits this would reach the page as 705032704 (5000000000 - 4294967296).
    atom_setlong(&cases[0].a, 5000000000LL);
    cases[0].seen = "5000000000";
    atom_setlong(&cases[1].a, -3);
    cases[1].seen = "-3";
    // 0.25 is exact in binary, so the page prints it without rounding digits.
    atom_setfloat(&cases[2].a, 0.25);
    cases[2].seen = "0.25";
    atom_setsym(&cases[3].a, gensym("héllo"));
    cases[3].seen = "héllo";
    for (const Case &c : cases) {
        CefRefPtr<CefListValue> list = cef_list_value_create();
        ceflist_fromatoms(1, &c.a, list, 0);
        CefRefPtr<CefValue> seen = page->call("echo", list->GetValue(0));
        ASSERT_TRUE(seen) << c.seen;
        EXPECT_EQ(seen->GetString().ToString(), c.seen);
    }
    // A list and a dictionary arrive as an array and an object.
    atom items[2];
    atom_setlong(&items[0], 1);
    atom_setsym(&items[1], gensym("b"));
    atomarray *aa = atomarray_new(2, items);
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 9);
    atom pair[2];
    atom_setobj(&pair[0], aa);
    atom_setobj(&pair[1], d);
    CefRefPtr<CefListValue> list = cef_list_value_create();
    ceflist_fromatoms(2, pair, list, 0);
    // Both objects are freed before the page is asked anything, so the converted list has to stand
    // on its own from here.
    object_free(aa);
    object_free(d);
    CefRefPtr<CefValue> a1 = page->call("echoJson", list->GetValue(0));
    CefRefPtr<CefValue> a2 = page->call("echoJson", list->GetValue(1));
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(a1->GetString().ToString(), "[1,\"b\"]");
    EXPECT_EQ(a2->GetString().ToString(), "{\"k\":9}");
}

TEST(WebValueText, RendersEngineValuesAsConsoleText) {
    // Applies a setter to a fresh value, so that each row of the table below can be a single
    // expression.
    auto value = [](auto set) {
        CefRefPtr<CefValue> v = cef_value_create();
        set(v);
        return v;
    };
    CefRefPtr<CefDictionaryValue> dict = cef_dictionary_value_create();
    // Set in the order b, a, c, while the expected text has a, b, c: dictionaries are printed in
    // key order, not in the order of insertion.
    dict->SetInt("b", 2);
    // The quote inside the string is expected unescaped, so the text is not JSON and cannot be
    // parsed back reliably.
    dict->SetString("a", "x\"y");
    CefRefPtr<CefListValue> nested = cef_list_value_create();
    nested->SetBool(0, true);
    nested->SetNull(1);
    dict->SetList("c", nested);
    // A value that was never set prints as null, which differs from one set to invalid. Doubles
    // carry six decimals, so 1.5 becomes 1.500000 and stays distinct from an integer.
    struct Case {
        CefRefPtr<CefValue> v;
        const char *text;
    } cases[] = {
        {value([](auto v) { v->SetDouble(1.5); }), "1.500000"},
        {value([](auto v) { v->SetList(cef_list_value_create()); }), "[]"},
        {value([](auto v) { v->SetInvalid(); }), "(invalid)"},
        {value([](auto) {}), "null"},
        {value([](auto v) { v->SetBool(false); }), "false"},
        {value([](auto v) { v->SetInt(-42); }), "-42"},
        {value([](auto v) { v->SetString("say \"hi\""); }), "\"say \"hi\"\""},
        {value([](auto v) { v->SetBinary(CefBinaryValue::Create("ab", 2)); }), "(binary)"},
        {value([&](auto v) { v->SetDictionary(dict); }), "{\"a\" : \"x\"y\", \"b\" : 2, \"c\" : [true, null]}"},
    };
    for (const Case &c : cases) EXPECT_EQ(cefvalue_totext(c.v), c.text);
}

TEST(WebValueDictionaries, ToDictionaryReplacesEveryEntry) {
    dictionary *d = dictionary_new();
    // Only b exists on both sides. a and c must go and b must change, which leaves b, n, l and e:
    // four entries. A merge would leave six.
    dictionary_appendlong(d, gensym("a"), 1);
    dictionary_appendsym(d, gensym("b"), gensym("old"));
    dictionary_appendstring(d, gensym("c"), "text");
    CefRefPtr<CefDictionaryValue> web = cef_dictionary_value_create();
    web->SetString("b", "new");
    web->SetNull("n");
    CefRefPtr<CefListValue> l = cef_list_value_create();
    l->SetInt(0, 1);
    l->SetDouble(1, 2.5);
    web->SetList("l", l);
    web->SetList("e", cef_list_value_create());
    cefdict_todictionary(web, d);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("a")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("c")));
    EXPECT_EQ(dictionary_getentrycount(d), 4);
    symbol *b = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("b"), &b), KIV_ERR_NONE);
    // gensym returns the same symbol for the same text, so comparing pointers compares names. The
    // tests below rely on this too.
    EXPECT_EQ(b, gensym("new"));
    atom n;
    // A null is kept as an entry with an empty atom; the key is not dropped.
    ASSERT_EQ(dictionary_getatom(d, gensym("n"), &n), KIV_ERR_NONE);
    EXPECT_EQ(n.tag, atomtype_nothing);
    // The arrays fetched through this pointer stay the dictionary's own: the test frees only d.
    void *aa = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, gensym("l"), &aa), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(aa)), 2);
    // An empty list becomes an empty atomarray.
    ASSERT_EQ(dictionary_getatomarray(d, gensym("e"), &aa), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(aa)), 0);
    object_free(d);
}

TEST(WebValueDictionaries, FromDictionaryTurnsStringsIntoSymbols) {
    dictionary *d = dictionary_new();
    dictionary_appendstring(d, gensym("s"), "some text");
    dictionary_appendlong(d, gensym("big"), 5000000000LL);
    CefRefPtr<CefDictionaryValue> web = cef_dictionary_value_create();
    // Set beforehand to show that this direction adds to its target, whereas cefdict_todictionary
    // empties the target first.
    web->SetBool("kept", true);
    cefdict_fromdictionary(d, web);
    EXPECT_EQ(web->GetString("s").ToString(), "some text");
    EXPECT_EQ(web->GetInt("big"), 5000000000LL);
    EXPECT_TRUE(web->GetBool("kept"));
    // This reads d, not web: after the conversion, the entry appended as a string reads back from
    // the source dictionary as a symbol.
    atom a;
    ASSERT_EQ(dictionary_getatom(d, gensym("s"), &a), KIV_ERR_NONE);
    EXPECT_EQ(a.tag, atomtype_sym);
    EXPECT_EQ(a.value.s, gensym("some text"));
    object_free(d);
}

TEST_F(WebValues, ExpandingAPagesObjectAndArrayRegistersTwoDictionaries) {
    long n = 0;
    atom *a = nullptr;
    // The array is kept, because the expansion needs the object atoms alive and replaces the array
    // through the two pointers.
    atoms_of("{name: 'x', inner: [4, 5]}, [1, 2, 3]", &n, &a);
    ASSERT_EQ(n, 2);
    // Each object atom becomes two atoms, the word dictionary and a registered name, so 2 atoms
    // grow to 4 and the names sit at indexes 1 and 3.
    webatoms_expandobjects(&n, &a);
    ASSERT_EQ(n, 4);
    symbol *dict = gensym("dictionary");
    EXPECT_EQ(a[0].value.s, dict);
    EXPECT_EQ(a[2].value.s, dict);
    ASSERT_EQ(a[1].tag, atomtype_sym);
    ASSERT_EQ(a[3].tag, atomtype_sym);
    symbol *first = a[1].value.s, *second = a[3].value.s;
    EXPECT_EQ(first->name[0], 'u');
    EXPECT_EQ(second->name[0], 'u');
    // Equal names would make both pairs lead a receiver to the same dictionary.
    EXPECT_NE(first, second);
    dictionary *d1 = static_cast<dictionary *>(object_findregistered(gensym("dictionary"), first));
    dictionary *d2 = static_cast<dictionary *>(object_findregistered(gensym("dictionary"), second));
    ASSERT_TRUE(d1 && d2);
    symbol *name = nullptr;
    EXPECT_EQ(dictionary_getsym(d1, gensym("name"), &name), KIV_ERR_NONE);
    EXPECT_EQ(name, gensym("x"));
    void *inner = nullptr;
    EXPECT_EQ(dictionary_getatomarray(d1, gensym("inner"), &inner), KIV_ERR_NONE);  // not expanded
    void *array = nullptr;
    // An array has no keys of its own, so at the top level it is wrapped in a dictionary under the
    // key array. The nested one above stays a plain atomarray.
    ASSERT_EQ(dictionary_getatomarray(d2, gensym("array"), &array), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(array)), 3);

    // A receiver keeps the first; freeing the atoms releases only what the expansion registered.
    dictionary *kept = dictobj_findregistered_retain(first);
    ASSERT_EQ(kept, d1);
    // The expansion's hold on both names ends here. second had no other and disappears; first
    // lives on through the retain above, until its release below. After that release d1 and kept
    // must not be used.
    webatoms_free(n, a);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), second), nullptr);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), first), d1);
    dictobj_release(kept);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), first), nullptr);
}

TEST(WebValueDictionaries, FreeingAtomsLeavesPairsTheyDidNotMake) {
    symbol *name = gensym("webtest_named");
    dictionary *d = dictobj_register(dictionary_new(), &name);
    ASSERT_TRUE(d);
    // Allocated with sysmem_newptr because webatoms_free releases the array itself, so a stack
    // array would not do.
    auto *a = static_cast<atom *>(sysmem_newptr(2 * sizeof(atom)));
    atom_setsym(&a[0], gensym("dictionary"));
    atom_setsym(&a[1], name);
    webatoms_free(2, a);
    // The pair looks just like one from webatoms_expandobjects, but this dictionary was registered
    // by hand. Its registration must survive the free and end only with the release below.
    EXPECT_EQ(object_findregistered(gensym("dictionary"), name), d);
    dictobj_release(d);
}

TEST(WebValueDictionaries, ResolvingPairsFindsOnlyRegisteredDictionaries) {
    symbol *name = gensym("webtest_resolve");
    dictionary *d = dictobj_register(dictionary_new(), &name);
    ASSERT_TRUE(d);
    atom in[5];
    // Five atoms hold three cases: a pair with a registered name, a pair with an unknown name, and
    // a last dictionary with no name after it. Only the first pair shrinks to one object atom, so
    // 5 becomes 4 and the rest moves down unchanged.
    atom_setsym(&in[0], gensym("dictionary"));
    atom_setsym(&in[1], name);
    atom_setsym(&in[2], gensym("dictionary"));
    atom_setsym(&in[3], gensym("nosuchdictionary"));
    atom_setsym(&in[4], gensym("dictionary"));
    long n = 5;
    // The input lives on the stack, so the call has to put a new array in a; that new array is
    // what webatoms_free gets below.
    atom *a = in;
    webatoms_resolvedictionaries(&n, &a);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(a[0].tag, atomtype_obj);
    EXPECT_EQ(a[0].value.o, d);
    EXPECT_EQ(a[1].value.s, gensym("dictionary"));
    EXPECT_EQ(a[2].value.s, gensym("nosuchdictionary"));
    EXPECT_EQ(a[3].value.s, gensym("dictionary"));
    webatoms_free(n, a);  // gives back the reference the object atom held
    EXPECT_EQ(object_findregistered(gensym("dictionary"), name), d);
    dictobj_release(d);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), name), nullptr);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(WebValueWire, ValuesCrossWholeAndDamagedInputReadsAsInvalid) {
    CefRefPtr<CefDictionaryValue> dict = cef_dictionary_value_create();
    dict->SetInt("big", 5000000000LL);
    dict->SetDouble("d", -0.5);
    dict->SetString("s", "héllo \"x\"");
    // The length is passed explicitly because the data begins with a zero byte, which would end a
    // C string at once.
    dict->SetBinary("bin", CefBinaryValue::Create("\0\1\2", 3));
    dict->SetNull("n");
    CefRefPtr<CefListValue> list = cef_list_value_create();
    list->SetBool(0, true);
    list->SetDictionary(1, cef_dictionary_value_create());
    dict->SetList("l", list);
    CefRefPtr<CefValue> v = cef_value_create();
    v->SetDictionary(dict);
    std::string bytes;
    cefvalue_write(*v, bytes);
    CefRefPtr<CefValue> back = cefvalue_read(bytes.data(), bytes.size());
    EXPECT_EQ(cefvalue_totext(back), cefvalue_totext(v));
    // The text shows binary data only as (binary), so comparing texts would miss a lost byte; the
    // size is checked apart.
    EXPECT_EQ(back->GetDictionary()->GetBinary("bin")->GetSize(), 3u);

    // Every shortened form, one byte too many, a count beyond what remains, and nesting too deep.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(cefvalue_read(bytes.data(), cut)->GetType(), VTYPE_INVALID) << cut;
    // The value itself is complete here, so this fails only because reading must use up the whole
    // input.
    std::string longer = bytes + "x";
    EXPECT_EQ(cefvalue_read(longer.data(), longer.size())->GetType(), VTYPE_INVALID);
    // A list is its type byte, a four-byte count with the lowest byte first, then the items. These
    // bytes claim 2147483647 items with none following.
    std::string huge = {char(VTYPE_LIST), '\xff', '\xff', '\xff', '\x7f'};
    EXPECT_EQ(cefvalue_read(huge.data(), huge.size())->GetType(), VTYPE_INVALID);
    std::string deep;
    // Each round adds a list of one item, and the null after the loop closes the innermost. The
    // bytes are well formed, so only the depth of 600 can make the read fail.
    for (int i = 0; i < 600; ++i) deep += std::string{char(VTYPE_LIST), 1, 0, 0, 0};
    deep += char(VTYPE_NULL);
    EXPECT_EQ(cefvalue_read(deep.data(), deep.size())->GetType(), VTYPE_INVALID);
    std::string unknown = {char(42)};
    EXPECT_EQ(cefvalue_read(unknown.data(), unknown.size())->GetType(), VTYPE_INVALID);
}


// True when two converted atoms hold the same values (containers compared
// entry by entry, in their order).
bool same_atoms(const atom &a, const atom &b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
    case atomtype_long: return a.value.l == b.value.l;
    case atomtype_float: return a.value.f == b.value.f;
    case atomtype_sym: return a.value.s == b.value.s;
    case atomtype_obj: {
        if (object_classname(a.value.o) != object_classname(b.value.o)) return false;
        if (object_classname(a.value.o) == gensym("atomarray")) {
            long na = 0, nb = 0;
            atom *xa = nullptr, *xb = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(a.value.o), &na, &xa);
            atomarray_getatoms(static_cast<atomarray *>(b.value.o), &nb, &xb);
            if (na != nb) return false;
            for (long i = 0; i < na; ++i)
                if (!same_atoms(xa[i], xb[i])) return false;
            return true;
        }
        // An object that is not an atomarray is taken to be a dictionary without a further check,
        // so only pass atoms holding one of these two classes.
        auto *da = static_cast<dictionary *>(a.value.o), *db = static_cast<dictionary *>(b.value.o);
        long na = 0, nb = 0;
        symbol **ka = nullptr, **kb = nullptr;
        dictionary_getkeys(da, &na, &ka);
        dictionary_getkeys(db, &nb, &kb);
        // Keys are compared position by position, so the same entries in another order count as
        // different. A mismatch ends the loop but does not return, because both key arrays still
        // have to be freed.
        bool same = na == nb;
        for (long i = 0; same && i < na; ++i) {
            atom va, vb;
            same = ka[i] == kb[i] && dictionary_getatom(da, ka[i], &va) == KIV_ERR_NONE &&
                   dictionary_getatom(db, kb[i], &vb) == KIV_ERR_NONE && same_atoms(va, vb);
        }
        dictionary_freekeys(da, na, ka);
        dictionary_freekeys(db, nb, kb);
        return same;
    }
    // Other tags, such as the empty atom, count as equal on the tag alone.
    default: return true;
    }
}

// A list read from the wire is converted from its bytes until something asks
// for its items: the atoms must be those of the values it stands for.
TEST(WebValueWire, AListReadFromTheWireConvertsAsItsValues) {
    CefRefPtr<CefListValue> list = cef_list_value_create();
    list->SetBool(0, true);
    list->SetInt(1, 5000000000LL);
    list->SetDouble(2, -0.25);
    // The length of 8 covers cut, the zero byte and here. Built from the literal alone, the string
    // would end at cut and the case would test nothing.
    list->SetString(3, std::string("cut\0here", 8));  // read up to the zero byte
    list->SetBinary(4, CefBinaryValue::Create("ab", 2));
    list->SetNull(5);
    CefRefPtr<CefDictionaryValue> inner = cef_dictionary_value_create();
    inner->SetString("name", "item");
    inner->SetInt("id", 7);
    CefRefPtr<CefListValue> nested = cef_list_value_create();
    nested->SetDictionary(0, inner);
    nested->SetList(1, cef_list_value_create());
    CefRefPtr<CefDictionaryValue> outer = cef_dictionary_value_create();
    outer->SetList("items", nested);
    outer->SetDictionary("empty", cef_dictionary_value_create());
    for (int i = 0; i < 20; ++i) outer->SetInt("k" + std::to_string(i), i);  // more pairs than fit inline
    list->SetDictionary(6, outer);
    CefRefPtr<CefValue> v = cef_value_create();
    v->SetList(list);
    std::string bytes;
    cefvalue_write(*v, bytes);

    // The list has 7 items, so these starts leave 7, 4, 0 and 0 atoms: the whole list, a start in
    // the middle, one exactly at the end and one past it.
    for (size_t start : {size_t(0), size_t(3), size_t(7), size_t(9)}) {
        // The bytes are read twice because asking a list for an item ends its byte form for good.
        // wire stays as bytes while made is turned into values, and both conversions must agree.
        CefRefPtr<CefListValue> wire = cefvalue_read(bytes.data(), bytes.size())->GetList();
        CefRefPtr<CefListValue> made = cefvalue_read(bytes.data(), bytes.size())->GetList();
        CefWireItems items;
        ASSERT_TRUE(wire->GetWireItems(items));
        EXPECT_EQ(wire->GetSize(), 7u);  // known without making the items
        made->GetType(0);                // makes them
        EXPECT_FALSE(made->GetWireItems(items));
        long nw = 0, nm = 0;
        atom *aw = nullptr, *am = nullptr;
        ceflist_toatoms(wire, start, &nw, &aw);
        ceflist_toatoms(made, start, &nm, &am);
        ASSERT_EQ(nw, start < 7 ? long(7 - start) : 0) << start;
        ASSERT_EQ(nm, nw);
        for (long i = 0; i < nw; ++i) EXPECT_TRUE(same_atoms(aw[i], am[i])) << start << " " << i;
        // With start 3 the atoms begin at item 3, so indexes 0, 1 and 2 are the string, the binary
        // data and the null.
        if (start == 3) {
            EXPECT_EQ(aw[0].value.s, gensym("cut"));
            EXPECT_EQ(aw[1].tag, atomtype_nothing);
            EXPECT_EQ(aw[2].tag, atomtype_nothing);
        }
        webatoms_free(nw, aw);
        webatoms_free(nm, am);
    }

    // The list's values, made later, are those written; a change after that is seen.
    CefRefPtr<CefListValue> back = cefvalue_read(bytes.data(), bytes.size())->GetList();
    EXPECT_EQ(ceflist_totext(back), ceflist_totext(list));
    back->SetInt(0, 3);
    long n = 0;
    atom *a = nullptr;
    ceflist_toatoms(back, &n, &a);
    ASSERT_EQ(n, 7);
    // Item 0 was true, which would convert to 1. Getting 3 shows that the conversion no longer
    // goes by the old bytes.
    EXPECT_EQ(a[0].value.l, 3);
    webatoms_free(n, a);

    // A dictionary whose keys are out of order, or repeated, is read into values
    // at once (sorted, the last of equal keys kept), as before.
    auto text = [](std::string &out, const std::string &t) {
        // A string on the wire is a four-byte length and then its characters, with no closing
        // zero.
        uint32_t len = uint32_t(t.size());
        out.append(reinterpret_cast<const char *>(&len), 4);
        out += t;
    };
    auto integer = [](std::string &out, int64_t i) {
        // An integer is its type byte and eight bytes of value, which is why numbers beyond 32
        // bits cross unchanged.
        out += char(VTYPE_INT);
        out.append(reinterpret_cast<const char *>(&i), 8);
    };
    // One list item, a dictionary of three pairs: b is 1, a is 2, b is 3. Sorting puts a first and
    // the later b replaces the earlier, which gives a 2 and b 3.
    std::string odd = {char(VTYPE_LIST), 1, 0, 0, 0, char(VTYPE_DICTIONARY), 3, 0, 0, 0};
    text(odd, "b"), integer(odd, 1), text(odd, "a"), integer(odd, 2), text(odd, "b"), integer(odd, 3);
    CefRefPtr<CefListValue> sorted = cefvalue_read(odd.data(), odd.size())->GetList();
    CefWireItems items;
    EXPECT_FALSE(sorted->GetWireItems(items));
    EXPECT_EQ(ceflist_totext(sorted), "[{\"a\" : 2, \"b\" : 3}]");
}

}  // namespace
}  // namespace kiv
