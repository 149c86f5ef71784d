// Dictionaries: key order, typed stores and reads with the lazy string
// conversion, ownership and release rules, copies and merges, the live count,
// notifications, the class messages, the transaction lock, the constructor
// dictionaries and prototypes, and the console's dictionary text.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/dictionary.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/registration.h"
#include "kernel/string.h"
#include "kernel/attribute.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"
#include "support/allocfail.h"

using namespace kiv;
using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::S;
using kiv::test::T;

namespace {

// Gensym interns its text, so two calls with the same characters give the same pointer. The tests
// rely on this when they compare symbols with plain equality instead of comparing their names.
symbol *K(const char *s) { return gensym(s); }

// ---- test objects: a plain (non-clonable) class and a clonable one -----------------------------

struct probe {
    // The header stays first because the address of a probe is handed to the object calls as the
    // object itself. The id behind it is the tests' own data.
    object_header header;
    int64_t id;
};

// Counts the runs of probe_free since SetUp last set it to zero. A validity check shows that an
// object is gone; this count also shows that it went exactly once.
int g_probes_freed = 0;
void probe_free(void *) { g_probes_freed++; }

// Declared ahead because the three functions need each other in a circle: probe_class registers
// probe_clone, probe_clone calls make_probe, and make_probe asks probe_class for the record.
void *probe_clone(void *x, void *, void *, void *, void *, void *, void *, void *, void *);

// The two records share the free function and the instance size; the clonable one also answers
// "object_clone". That single difference lets a test see what a store or a copy does with an
// object that cannot be cloned.
class_record *probe_class(bool clonable) {
    // Built once, on the first call, and shared by the tests after it. Both records are built by
    // that first call, whichever of them the flag asks for.
    static class_record *plain = [] {
        class_record *c = class_new("dicttest_plain", nullptr, kiv::as_method(&probe_free), long(sizeof(probe)),
                                    nullptr, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    static class_record *cloning = [] {
        class_record *c = class_new("dicttest_clonable", nullptr, kiv::as_method(&probe_free),
                                    long(sizeof(probe)), nullptr, 0);
        class_addmethod(c, kiv::as_method(&probe_clone), "object_clone", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return clonable ? cloning : plain;
}

// The caller holds the new probe until a dictionary store takes it over. Probes stored as
// references, or chucked out of a dictionary, have to be freed by the test.
probe *make_probe(int64_t id, bool clonable = false) {
    auto *p = static_cast<probe *>(object_alloc(probe_class(clonable)));
    p->id = id;
    return p;
}

// Adds 1000 to the id, so a clone can be told from its source by content as well as by address:
// the clone of probe 1 has id 1001. The clone belongs to the clonable class too.
void *probe_clone(void *x, void *, void *, void *, void *, void *, void *, void *, void *) {
    return make_probe(static_cast<probe *>(x)->id + 1000, true);
}

// Asks about an address and reads nothing through it here, because the tests pass pointers to
// objects that should already have been freed.
bool alive(const void *o) { return kiv::object_is_valid(o); }

// A dictionary freed at the end of the scope.
struct Dict {
    // A test that frees the dictionary early has to set this to null, or the destructor would free
    // the same dictionary a second time.
    dictionary *d;
    Dict() : d(dictionary_new()) {}
    // Takes over a dictionary made elsewhere, such as a clone or the result of a JSON read. A null
    // pointer is accepted, so a failed clone can be wrapped first and checked afterwards.
    explicit Dict(dictionary *x) : d(x) {}
    ~Dict() {
        if (d) object_free(d);
    }
    operator dictionary *() const { return d; }
};

// Copies the names into strings before giving the key list back, so the result can be compared
// after the dictionary has changed or gone. It reads keys and no values, so stored strings are not
// converted by it.
std::vector<std::string> ordered_keys(dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    EXPECT_EQ(dictionary_getkeys_ordered(d, &n, &keys), KIV_ERR_NONE);
    std::vector<std::string> out;
    for (long i = 0; i < n; i++) out.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

// Writes a list as one line that can be compared at a glance: symbols in brackets and floats with
// a leading f, so the atoms set, 1 and 2.5 come out as "[set] 1 f2.5".
std::string shown(long n, const atom *atoms) { return kiv::test::show_list(n, atoms); }

class DictionaryTest : public ::testing::Test {
protected:
    // The classes have to exist before a fixture test makes a dictionary. The free counter and the
    // captured posts belong to the whole process, so what an earlier test left there is cleared
    // before the next one looks at them.
    void SetUp() override {
        kiv::dictionary_initclass();
        kiv::registration_init();
        g_probes_freed = 0;
        kiv::test::clear_posts();
    }
};

// ---- key order ----------------------------------------------------------------------------------

TEST_F(DictionaryTest, KeysKeepInsertionOrderAndReplacingKeepsThePlace) {
    // The keys go in as c, a, b, which is not alphabetical, so a list that came back sorted would
    // fail the comparison.
    Dict d;
    for (const char *k : {"c", "a", "b"}) ASSERT_EQ(dictionary_appendlong(d, K(k), 1), KIV_ERR_NONE);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"c", "a", "b"}));

    ASSERT_EQ(dictionary_appendsym(d, K("a"), K("x")), KIV_ERR_NONE);  // replaced in place
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(dictionary_getentrycount(d), 3);

    ASSERT_EQ(dictionary_deleteentry(d, K("c")), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendlong(d, K("c"), 2), KIV_ERR_NONE);  // after a delete it comes last
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b", "c"}));

    // The hash-order list holds the same keys.
    long n = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys(d, &n, &keys), KIV_ERR_NONE);
    std::vector<std::string> names;
    for (long i = 0; i < n; i++) names.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    // The slot order follows the addresses of the symbols, which differ from run to run. Sorting
    // the names leaves the set of keys as the thing compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// Separates two situations that could be confused: an empty dictionary is a successful read of
// zero keys, while a null dictionary or a null count pointer is an error.
TEST_F(DictionaryTest, EmptyDictionariesAndNullArguments) {
    Dict d;
    for (auto getkeys : {dictionary_getkeys, dictionary_getkeys_ordered}) {
        long n = 5;
        // Both outputs start with values that cannot be right, a count of 5 and a pointer that is
        // not a key list. Zero and null afterwards therefore prove that the call wrote them.
        symbol **keys = reinterpret_cast<symbol **>(&n);
        EXPECT_EQ(getkeys(d, &n, &keys), KIV_ERR_NONE);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(keys, nullptr);
        EXPECT_EQ(getkeys(d, nullptr, &keys), KIV_ERR_GENERIC);
        EXPECT_EQ(getkeys(nullptr, &n, &keys), KIV_ERR_GENERIC);
    }
    EXPECT_EQ(dictionary_getentrycount(nullptr), 0);
    EXPECT_EQ(dictionary_hasentry(nullptr, K("a")), 0);
    EXPECT_EQ(dictionary_appendlong(nullptr, K("a"), 1), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_appendatom(d, K("a"), nullptr), KIV_ERR_GENERIC);
    // The plain read leaves its output alone when it fails, so 7 survives both a null dictionary
    // and a missing key. The reads with a default, tested further down, write the output in that
    // case.
    int64_t v = 7;
    EXPECT_EQ(dictionary_getlong(nullptr, K("a"), &v), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_getlong(d, K("absent"), &v), KIV_ERR_GENERIC);
    EXPECT_EQ(v, 7);  // untouched
    EXPECT_EQ(dictionary_deleteentry(d, K("absent")), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_chuckentry(d, K("absent")), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_entryisstring(d, K("absent")), 0);
}

// ---- typed stores and reads ------------------------------------------------------------------------

TEST_F(DictionaryTest, GetLongConvertsEveryKindOfValue) {
    // Pairs each value with its integer reading. An integer of 5000000000 passes whole, while the
    // float 1e12 comes out as -2147483648, the lowest 32-bit value. Smaller floats lose their
    // fraction towards zero, so -2.9 gives -2. Text is read from its leading digits, so "12abc"
    // gives 12, and text without digits gives 0 with a warning. A null object and a bare semicolon
    // give 0 silently.
    struct Case {
        atom value;
        int64_t expected;
        bool warns;
    } cases[] = {
        {L(5000000000LL), 5000000000LL, false},
        {F(2.9), 2, false},
        {F(-2.9), -2, false},
        {F(1e12), -2147483648LL, false},
        {S("12abc"), 12, false},
        {S("abc"), 0, true},
        {O(nullptr), 0, false},
        {T(atomtype_semi), 0, false},
    };
    for (const Case &c : cases) {
        Dict d;
        ASSERT_EQ(dictionary_appendatom_flags(d, K("k"), &c.value, ownflag_notowned), KIV_ERR_NONE);
        // Starts at -1, which is not the expected result of any case, so a call that wrote nothing
        // would be noticed.
        int64_t v = -1;
        EXPECT_EQ(dictionary_getlong(d, K("k"), &v), KIV_ERR_NONE) << kiv::test::show(c.value);
        EXPECT_EQ(v, c.expected) << kiv::test::show(c.value);
        auto posts = kiv::test::drain_posts();
        // Compares the presence of the warning with the flag, so the silent cases are checked as
        // well as the noisy one. Draining also empties the list for the next case.
        EXPECT_EQ(kiv::test::has_post(posts, "abc: bad number", POSTKIND_WARNING), c.warns);
    }
}

TEST_F(DictionaryTest, GetFloatSymAndStringRead) {
    Dict d;
    dictionary_appendlong(d, K("long"), 3);
    // 0.1 has no exact binary form, and its 32-bit and 64-bit roundings differ. The exact
    // comparison further down would fail if the value passed through a 32-bit float on its way.
    dictionary_appendfloat(d, K("float"), 0.1);
    // A symbol whose text is a number, next to one whose text is not. The float read gives 2.5 for
    // the first; for the second it gives 0.0 and posts a warning, yet still reports success.
    dictionary_appendsym(d, K("sym"), K("2.5"));
    dictionary_appendsym(d, K("text"), K("x"));

    double f = 0;
    EXPECT_EQ(dictionary_getfloat(d, K("long"), &f), KIV_ERR_NONE);
    EXPECT_EQ(f, 3.0);
    EXPECT_EQ(dictionary_getfloat(d, K("float"), &f), KIV_ERR_NONE);
    EXPECT_EQ(f, 0.1);  // a float stays a double
    EXPECT_EQ(dictionary_getfloat(d, K("sym"), &f), KIV_ERR_NONE);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(dictionary_getfloat(d, K("text"), &f), KIV_ERR_NONE);
    EXPECT_EQ(f, 0.0);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "x: bad number", POSTKIND_WARNING));

    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, K("text"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, K("x"));
    // The key exists, so the error here is about the kind of value. Unlike the integer read, this
    // one overwrites its output on failure, and the old symbol x is replaced by the empty symbol.
    EXPECT_EQ(dictionary_getsym(d, K("long"), &s), KIV_ERR_GENERIC);
    EXPECT_EQ(s, K(""));  // not a symbol: the empty symbol
}

// Punctuation and dollar atoms have a text form: a dollar atom holding 3 reads as "$3", while one
// holding 12 reads as "$0". Numbers succeed with an empty text, so a caller cannot take an empty
// result as a sign that the key is missing.
TEST_F(DictionaryTest, GetStringGivesTheTextOfEveryValueKind) {
    struct Case {
        atom value;
        const char *expected;
    } cases[] = {
        {S("word"), "word"},           {T(atomtype_semi), ";"},       {T(atomtype_comma), ","},
        {T(atomtype_dollar, 3), "$3"}, {T(atomtype_dollar, 12), "$0"}, {kiv::test::DS("1-x"), "$1-x"},
        {L(4), ""},                    {F(1.5), ""},
    };
    Dict d;
    for (const Case &c : cases) {
        ASSERT_EQ(dictionary_appendatom(d, K("k"), &c.value), KIV_ERR_NONE);
        // Reset for each case, so that the empty text expected for numbers can be told from an
        // output that was not written.
        const char *text = "unset";
        EXPECT_EQ(dictionary_getstring(d, K("k"), &text), KIV_ERR_NONE);
        EXPECT_STREQ(text, c.expected);
    }
    const char *text = "unset";
    EXPECT_EQ(dictionary_getstring(d, K("absent"), &text), KIV_ERR_GENERIC);
    // The default is delivered together with the error code. The code says whether the key was
    // found, and the text can be used either way.
    EXPECT_EQ(dictionary_getdefstring(d, K("absent"), &text, "def"), KIV_ERR_GENERIC);
    EXPECT_STREQ(text, "def");
}

TEST_F(DictionaryTest, StringsStayStringsUntilATypedReadMakesThemSymbols) {
    Dict d;
    ASSERT_EQ(dictionary_appendstring(d, K("s"), "hello world"), KIV_ERR_NONE);
    void *stored = nullptr;
    atom a{};
    // Reading the value through the entry does not convert it, which makes this the way to get at
    // the stored string object. The address is kept so that its release can be checked after the
    // conversion.
    dictionary_entry_getvalue(kiv::dictionary_entry_find(d, K("s")), &a);
    stored = a.value.o;
    ASSERT_TRUE(alive(stored));

    const char *text = nullptr;
    EXPECT_EQ(dictionary_getstring(d, K("s"), &text), KIV_ERR_NONE);
    EXPECT_STREQ(text, "hello world");
    EXPECT_EQ(dictionary_entryisstring(d, K("s")), 1);  // reading the text converts nothing
    EXPECT_EQ(dictionary_entryisdictionary(d, K("s")), 0);  // a typed test converts
    EXPECT_EQ(dictionary_entryisstring(d, K("s")), 0);
    EXPECT_FALSE(alive(stored));  // the entry owned the string: freed by the conversion

    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, K("s"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, K("hello world"));
    // Starts as an address that is not null, so the null found afterwards shows that the failed
    // object read cleared its output. The read fails because the entry now holds a symbol.
    void *o = &s;
    EXPECT_EQ(dictionary_getobject(d, K("s"), &o), KIV_ERR_GENERIC);
    EXPECT_EQ(o, nullptr);
}

// Runs each read on a new dictionary holding the string "12", then looks at the raw value through
// the entry, which converts nothing itself. A symbol tag there means that the read replaced the
// string in the entry.
TEST_F(DictionaryTest, EveryTypedReadConvertsStrings) {
    struct Case {
        const char *what;
        // The functions capture nothing, so they convert to a plain function pointer. The values
        // they read are dropped, since the change made to the entry is what the test is after.
        void (*read)(dictionary *d);
    } cases[] = {
        {"getlong", [](dictionary *d) { int64_t v; dictionary_getlong(d, K("s"), &v); }},
        {"getfloat", [](dictionary *d) { double v; dictionary_getfloat(d, K("s"), &v); }},
        {"getsym", [](dictionary *d) { symbol *v; dictionary_getsym(d, K("s"), &v); }},
        {"getatom", [](dictionary *d) { atom v; dictionary_getatom(d, K("s"), &v); }},
        {"getobject", [](dictionary *d) { void *v; dictionary_getobject(d, K("s"), &v); }},
        {"getatoms", [](dictionary *d) { long n; atom *v; dictionary_getatoms(d, K("s"), &n, &v); }},
        {"copyatoms",
         [](dictionary *d) {
             // A zero count and a null pointer ask for a new array, which then belongs to the
             // caller and is freed two lines on. The plain getatoms case above must not free its
             // pointer, because it points into the entry.
             long n = 0;
             atom *v = nullptr;
             dictionary_copyatoms(d, K("s"), &n, &v);
             sysmem_freeptr(v);
         }},
        {"entryisatomarray", [](dictionary *d) { dictionary_entryisatomarray(d, K("s")); }},
        {"entry_getvalues",
         [](dictionary *d) {
             long n;
             atom *v;
             dictionary_entry_getvalues(kiv::dictionary_entry_find(d, K("s")), &n, &v);
         }},
    };
    for (const Case &c : cases) {
        Dict d;
        dictionary_appendstring(d, K("s"), "12");
        c.read(d);
        atom a{};
        dictionary_entry_getvalue(kiv::dictionary_entry_find(d, K("s")), &a);
        EXPECT_EQ(a.tag, atomtype_sym) << c.what;
        kiv::test::clear_posts();
    }
    // getatoms_ext without its flag hands out the string as it is.
    Dict d;
    dictionary_appendstring(d, K("s"), "x");
    long n = 0;
    atom *v = nullptr;
    // With flags of 0 the caller may meet a string object among the atoms and has to be ready for
    // one; the plain getatoms call would have turned it into a symbol first.
    ASSERT_EQ(dictionary_getatoms_ext(d, K("s"), 0, &n, &v), KIV_ERR_NONE);
    EXPECT_TRUE(atomisstring(v));
}

// The same conversion meets two kinds of ownership. In both lists the string atom is replaced by a
// symbol of the same text, but the string object itself is freed only where the list was stored as
// owned.
TEST_F(DictionaryTest, StringsInsideListsAreConvertedAndOnlyOwnedOnesFreed) {
    string *owned = string_new("in");
    string *shared = string_new("ref");
    atom owned_list[] = {L(1), O(owned)};
    atom shared_list[] = {O(shared)};
    Dict d;
    ASSERT_EQ(dictionary_appendatoms(d, K("owned"), 2, owned_list), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendatoms_flags(d, K("shared"), 1, shared_list, ownflag_notowned), KIV_ERR_NONE);

    long n = 0;
    atom *atoms = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("owned"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "1 [in]");
    EXPECT_FALSE(alive(owned));

    ASSERT_EQ(dictionary_getatoms(d, K("shared"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "[ref]");
    EXPECT_TRUE(alive(shared));  // a reference is converted but never freed by the dictionary

    // The same for a string stored on its own as a reference.
    ASSERT_EQ(dictionary_appendobject_flags(d, K("one"), shared, ownflag_notowned), KIV_ERR_NONE);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, K("one"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, K("ref"));
    EXPECT_TRUE(alive(shared));
    // Both entries now hold symbols in place of this string, so the test, which owned it
    // throughout, can free it while the dictionary still exists.
    object_free(shared);
}

// A list stays a list whatever its length. One atom is kept as an atomarray of size 1 and not as
// the bare atom, and zero atoms make an entry that reads successfully with a count of 0.
TEST_F(DictionaryTest, ListsAreAlwaysAtomArrays) {
    Dict d;
    atom one[] = {L(7)};
    ASSERT_EQ(dictionary_appendatoms(d, K("one"), 1, one), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendatoms(d, K("none"), 0, nullptr), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendlong(d, K("single"), 9), KIV_ERR_NONE);

    EXPECT_EQ(dictionary_entryisatomarray(d, K("one")), 1);
    long n = -1;
    atom *atoms = nullptr;
    EXPECT_EQ(dictionary_getatoms(d, K("one"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "7");
    void *arr = nullptr;
    EXPECT_EQ(dictionary_getatomarray(d, K("one"), &arr), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(arr)), 1);

    EXPECT_EQ(dictionary_getatoms(d, K("none"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);

    // A single value reads as one atom: the entry's own.
    EXPECT_EQ(dictionary_getatoms(d, K("single"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "9");
    // The count pointer is required even when the entry holds a single value, since without it the
    // caller could not know how many atoms it was given.
    EXPECT_EQ(dictionary_getatoms(d, K("single"), nullptr, &atoms), KIV_ERR_GENERIC);

    // getdictionary of an atomarray hands the object out but fails.
    void *out = nullptr;
    EXPECT_EQ(dictionary_getdictionary(d, K("one"), &out), KIV_ERR_GENERIC);
    EXPECT_EQ(out, arr);
    // A number has no object to hand out, so the output becomes null. It still held the atomarray
    // from the call before, so the null shows that it was cleared.
    EXPECT_EQ(dictionary_getatomarray(d, K("single"), &out), KIV_ERR_GENERIC);
    EXPECT_EQ(out, nullptr);

    // Only the named classes are accepted by the typed object stores.
    probe *p = make_probe(1);
    EXPECT_EQ(dictionary_appenddictionary(d, K("x"), p), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_appendatomarray(d, K("x"), p), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_hasentry(d, K("x")), 0);
    // A refused store takes no ownership and adds no key, so the probe is still the test's to
    // free.
    object_free(p);
}

TEST_F(DictionaryTest, CopyAtomsFillsTheCallersArrayOrANewOne) {
    Dict d;
    atom list[] = {L(1), L(2), L(3)};
    dictionary_appendatoms(d, K("l"), 3, list);

    // Room for 2 atoms facing a stored list of 3. The count is the capacity going in and the
    // number copied coming out, so the call fills 1 and 2, leaves the third atom out and still
    // succeeds.
    atom mine[2];
    long n = 2;
    atom *p = mine;
    EXPECT_EQ(dictionary_copyatoms(d, K("l"), &n, &p), KIV_ERR_NONE);
    EXPECT_EQ(p, mine);
    EXPECT_EQ(shown(n, mine), "1 2");

    n = 0;
    p = nullptr;
    EXPECT_EQ(dictionary_copyatoms(d, K("l"), &n, &p), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, p), "1 2 3");
    long stored_n = 0;
    atom *stored = nullptr;
    dictionary_getatoms(d, K("l"), &stored_n, &stored);
    // The copy has to be a separate array, because the caller frees it, while the stored atoms go
    // on belonging to the entry.
    EXPECT_NE(p, stored);
    sysmem_freeptr(p);
    EXPECT_EQ(dictionary_copyatoms(d, K("l"), nullptr, &p), KIV_ERR_GENERIC);
}

// These reads return the same error codes as the plain ones and also fill the output with the
// default, so a caller may ignore the code when it does not care where the value came from.
TEST_F(DictionaryTest, ReadsWithDefaults) {
    Dict d;
    dictionary_appendlong(d, K("n"), 4);
    int64_t l = 0;
    EXPECT_EQ(dictionary_getdeflong(d, K("n"), &l, 9), KIV_ERR_NONE);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(dictionary_getdeflong(d, K("absent"), &l, 9), KIV_ERR_GENERIC);
    EXPECT_EQ(l, 9);
    double f = 0;
    EXPECT_EQ(dictionary_getdeffloat(d, K("absent"), &f, 1.5), KIV_ERR_GENERIC);
    EXPECT_EQ(f, 1.5);
    symbol *s = nullptr;
    // Having the key is not enough: a number cannot be read as a symbol, so the caller gets its
    // own default and not the empty symbol that the plain read gives.
    EXPECT_EQ(dictionary_getdefsym(d, K("n"), &s, K("def")), KIV_ERR_GENERIC);  // present, not a symbol
    EXPECT_EQ(s, K("def"));
    atom a{}, def = S("d");
    EXPECT_EQ(dictionary_getdefatom(d, K("absent"), &a, &def), KIV_ERR_GENERIC);
    EXPECT_EQ(kiv::test::show(a), "[d]");

    // The default list comes back as this very array and not as a copy. The caller must therefore
    // keep it alive for as long as it uses the result, and must not free the pointer as if it had
    // been allocated.
    atom defaults[] = {L(1), L(2)};
    long n = 2;  // the caller puts the default's count here
    atom *atoms = nullptr;
    EXPECT_EQ(dictionary_getdefatoms(d, K("absent"), &n, &atoms, defaults), KIV_ERR_GENERIC);
    EXPECT_EQ(atoms, defaults);
    EXPECT_EQ(n, 2);
    n = 77;
    // The count is not written when the default is used: 77 stays although the default array has 2
    // atoms. The caller has to set it to the default's length before the call.
    EXPECT_EQ(dictionary_copydefatoms(d, K("absent"), &n, &atoms, defaults), KIV_ERR_GENERIC);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(dictionary_getdefatoms(d, K("n"), &n, &atoms, defaults), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "4");
}

TEST_F(DictionaryTest, AppendBinbufStoresItsAtomsAsAList) {
    Dict d;
    binbuf *b = binbuf_new();
    // An empty binbuf is refused, unlike an empty atom list, which the list store accepts.
    EXPECT_EQ(dictionary_appendbinbuf(d, K("b"), b), KIV_ERR_GENERIC);  // empty
    atom msg[] = {S("set"), L(1), F(2.5)};
    binbuf_addatoms(b, 3, msg, 0, 0);
    ASSERT_EQ(dictionary_appendbinbuf(d, K("b"), b), KIV_ERR_NONE);
    long n = 0;
    atom *atoms = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("b"), &n, &atoms), KIV_ERR_NONE);
    EXPECT_EQ(shown(n, atoms), "[set] 1 f2.5");
    // The store takes the atoms and not the binbuf, so the caller goes on owning the binbuf and
    // frees it.
    freeobject(b);
}

// ---- ownership ------------------------------------------------------------------------------------------

TEST_F(DictionaryTest, OwnedValuesAreFreedReferencesNever) {
    // One object for each way of being held. The pointers are declared outside the inner scope
    // because the result shows only after the dictionary has gone.
    probe *owned = make_probe(1), *ref = make_probe(2), *data = make_probe(3), *chucked = make_probe(4);
    // This is raw memory and not an object, so its release is checked with block_is_live and not
    // with the object test.
    void *block = sysmem_newptr(32);
    {
        Dict d;
        ASSERT_EQ(dictionary_appendobject(d, K("owned"), owned), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_appendobject_flags(d, K("ref"), ref, ownflag_notowned), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_appendobject_flags(d, K("data"), data, ownflag_data), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_appendobject_flags(d, K("block"), block, ownflag_memory), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_appendobject(d, K("chucked"), chucked), KIV_ERR_NONE);

        // Chucking removes the key without freeing the value, even though the entry owned it;
        // deleting the entry would have freed it.
        ASSERT_EQ(dictionary_chuckentry(d, K("chucked")), KIV_ERR_NONE);
        EXPECT_TRUE(alive(chucked));  // handed back to whoever holds it
        EXPECT_EQ(dictionary_hasentry(d, K("chucked")), 0);
    }
    EXPECT_FALSE(alive(owned));
    EXPECT_FALSE(kiv::block_is_live(block));
    EXPECT_TRUE(alive(ref));
    EXPECT_TRUE(alive(data));
    EXPECT_TRUE(alive(chucked));
    for (probe *p : {ref, data, chucked}) object_free(p);
}

// The old value is released by the store that replaces it, and does not wait for the dictionary to
// be freed. Anyone who keeps a pointer to an owned value must expect it to end with the next store
// under that key.
TEST_F(DictionaryTest, ReplacingAndDeletingFreeTheOldOwnedValue) {
    Dict d;
    probe *first = make_probe(1), *second = make_probe(2);
    dictionary_appendobject(d, K("k"), first);
    dictionary_appendobject(d, K("k"), second);
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(alive(second));
    dictionary_deleteentry(d, K("k"));
    EXPECT_FALSE(alive(second));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Replacing normally frees the value that was there, but here the old value and the new one are
// the same object. Freeing the old one would leave the entry pointing at freed memory, so the
// second store has to recognise the object and keep it.
TEST_F(DictionaryTest, StoringTheObjectAKeyAlreadyOwnsKeepsItAlive) {
    Dict d;
    probe *p = make_probe(1);
    ASSERT_EQ(dictionary_appendobject(d, K("k"), p), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendobject(d, K("k"), p), KIV_ERR_NONE);
    ASSERT_TRUE(alive(p));
    void *out = nullptr;
    EXPECT_EQ(dictionary_getobject(d, K("k"), &out), KIV_ERR_NONE);
    EXPECT_EQ(out, p);
    EXPECT_EQ(g_probes_freed, 0);
    // Still owned: the dictionary frees it exactly once.
    object_free(d.d);
    // Keeps the destructor of the wrapper from freeing the dictionary again, which would spoil the
    // count of exactly one free checked below.
    d.d = nullptr;
    EXPECT_FALSE(alive(p));
    EXPECT_EQ(g_probes_freed, 1);
    EXPECT_TRUE(kiv::test::drain_posts().empty());  // no double free reported
}

// With this flag the caller keeps the object it passes in, and the dictionary gets one of its own.
// Only when the class cannot clone does the entry fall back to pointing at the caller's object.
TEST_F(DictionaryTest, TheCloneFlagStoresAClone) {
    Dict d;
    probe *clonable = make_probe(1, true), *plain = make_probe(2);
    ASSERT_EQ(dictionary_appendobject_flags(d, K("c"), clonable, DICTIONARY_OWNFLAG_CLONE), KIV_ERR_NONE);
    void *out = nullptr;
    dictionary_getobject(d, K("c"), &out);
    ASSERT_NE(out, clonable);
    EXPECT_EQ(static_cast<probe *>(out)->id, 1001);
    // The entry keeps the clone flag it was stored with. In the fallback case further down the
    // flags become the not-owned ones, so that the caller's object is not freed along with the
    // entry.
    EXPECT_EQ(kiv::dictionary_entry_find(d, K("c"))->flags, uint32_t(DICTIONARY_OWNFLAG_CLONE));

    // Not clonable: stored as a reference, with a note on the debugger output.
    os::debug_capture(true);
    ASSERT_EQ(dictionary_appendobject_flags(d, K("p"), plain, DICTIONARY_OWNFLAG_CLONE), KIV_ERR_NONE);
    std::string captured = os::debug_take_captured();
    os::debug_capture(false);
    EXPECT_NE(captured.find("dictionary_appendatom_flags: non-clonable object; class is dicttest_plain"),
              std::string::npos);
    dictionary_getobject(d, K("p"), &out);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(kiv::dictionary_entry_find(d, K("p"))->flags, uint32_t(ownflag_notowned));

    // Freed before the checks to show that neither original was owned: the first was cloned, the
    // second merely referred to. Both are then freed by the test.
    object_free(d.d);
    d.d = nullptr;
    EXPECT_TRUE(alive(clonable));
    EXPECT_TRUE(alive(plain));
    object_free(clonable);
    object_free(plain);
}

// The ownership flag given with a list applies to the objects inside it, not just to the array
// that holds them.
TEST_F(DictionaryTest, ListsTakeOverTheirObjectsByTheFlags) {
    probe *taken = make_probe(1), *kept = make_probe(2), *source = make_probe(3, true), *plain = make_probe(4);
    // Kept outside the scope so that the address of the stored clone can be tested after the
    // dictionary has been freed.
    void *clone = nullptr;
    {
        Dict d;
        atom a[] = {O(taken)};
        atom b[] = {O(kept)};
        atom c[] = {O(source), O(plain)};
        ASSERT_EQ(dictionary_appendatoms(d, K("taken"), 1, a), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_appendatoms_flags(d, K("kept"), 1, b, ownflag_notowned), KIV_ERR_NONE);
        os::debug_capture(true);
        ASSERT_EQ(dictionary_appendatoms_flags(d, K("cloned"), 2, c, DICTIONARY_OWNFLAG_CLONE), KIV_ERR_NONE);
        os::debug_take_captured();
        os::debug_capture(false);
        long n = 0;
        atom *atoms = nullptr;
        dictionary_getatoms(d, K("cloned"), &n, &atoms);
        ASSERT_EQ(n, 2);
        clone = atoms[0].value.o;
        EXPECT_NE(clone, source);
        // The place of the object that could not be cloned is filled with a null object atom, so
        // the list keeps its length of 2 and its positions. This differs from storing a single
        // object with the same flag, which falls back to a reference.
        EXPECT_EQ(atoms[1].tag, atomtype_obj);
        EXPECT_EQ(atoms[1].value.o, nullptr);  // not clonable: not taken over either
    }
    EXPECT_FALSE(alive(taken));
    EXPECT_FALSE(alive(clone));
    EXPECT_TRUE(alive(kept));
    EXPECT_TRUE(alive(source));
    EXPECT_TRUE(alive(plain));
    for (probe *p : {kept, source, plain}) object_free(p);
}

TEST_F(DictionaryTest, EntryFreeReleasesOnlyOwnedValues) {
    probe *p = make_probe(1), *r = make_probe(2);
    atom a = O(p), b = O(r);
    dictionary_entry *owned = dictionary_entry_new(K("a"), &a);
    dictionary_entry *ref = dictionary_entry_new(K("b"), &b);
    // An entry made on its own owns its value unless told otherwise. Setting the flags by hand
    // turns it into a reference, which is why r survives the freeing of the entry and p does not.
    ref->flags = ownflag_notowned;
    EXPECT_EQ(dictionary_entry_getkey(owned), K("a"));
    object_free(owned);
    object_free(ref);
    EXPECT_FALSE(alive(p));
    EXPECT_TRUE(alive(r));
    object_free(r);

    dictionary_entry *empty = dictionary_entry_new(K("e"), nullptr);
    // Holds a number beforehand, so the tag found afterwards shows that an entry without a value
    // overwrites the caller's atom and does not leave it as it was.
    atom v = L(3);
    dictionary_entry_getvalue(empty, &v);
    EXPECT_EQ(v.tag, atomtype_nothing);
    object_free(empty);
}

// ---- copies and merges ----------------------------------------------------------------------------------

TEST_F(DictionaryTest, ACloneIsIndependentOfItsSource) {
    // The source holds a nested dictionary, a reference, a string and a list, because a clone
    // treats them differently: what the source owns is copied, and what it merely refers to is
    // shared.
    Dict src;
    dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, K("x"), 1);
    dictionary_appenddictionary(src, K("inner"), inner);
    probe *shared = make_probe(5);
    dictionary_appendobject_flags(src, K("shared"), shared, ownflag_notowned);
    dictionary_appendstring(src, K("text"), "t");
    atom list[] = {L(1), F(2.5)};
    dictionary_appendatoms(src, K("list"), 2, list);

    Dict copy(dictionary_clone(src));
    ASSERT_NE(copy.d, nullptr);
    EXPECT_EQ(ordered_keys(copy), ordered_keys(src));

    void *copy_inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(copy, K("inner"), &copy_inner), KIV_ERR_NONE);
    EXPECT_NE(copy_inner, inner);
    // Changes the nested copy in two ways, replacing x and adding y. The source's inner dictionary
    // must still read x as 1 and have no y, which would fail if both dictionaries pointed at one
    // nested object.
    dictionary_appendlong(static_cast<dictionary *>(copy_inner), K("x"), 2);
    dictionary_appendlong(static_cast<dictionary *>(copy_inner), K("y"), 3);
    int64_t x = 0;
    dictionary_getlong(inner, K("x"), &x);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(dictionary_hasentry(inner, K("y")), 0);

    void *copy_shared = nullptr;
    dictionary_getobject(copy, K("shared"), &copy_shared);
    EXPECT_EQ(copy_shared, shared);  // references stay shared
    EXPECT_EQ(kiv::dictionary_entry_find(copy, K("shared"))->flags, uint32_t(ownflag_notowned));

    void *copy_list = nullptr, *src_list = nullptr;
    dictionary_getatomarray(copy, K("list"), &copy_list);
    dictionary_getatomarray(src, K("list"), &src_list);
    EXPECT_NE(copy_list, src_list);
    long n = 0;
    atom *atoms = nullptr;
    dictionary_getatoms(copy, K("list"), &n, &atoms);
    EXPECT_EQ(shown(n, atoms), "1 f2.5");

    EXPECT_EQ(dictionary_entryisstring(copy, K("text")), 1);  // a clone of the string, still a string
    // Freeing the source leaves the copy whole.
    object_free(src.d);
    // The source is freed while the copy lives on. The nested dictionary and the text are then
    // checked through the copy, which would break if either had still belonged to the source.
    src.d = nullptr;
    EXPECT_TRUE(alive(copy_inner));
    EXPECT_TRUE(alive(shared));
    const char *text = nullptr;
    dictionary_getstring(copy, K("text"), &text);
    EXPECT_STREQ(text, "t");
    object_free(shared);
}

// The slot count travels with the contents: the destination takes over 113 from the source, and
// clearing it brings back the default of 59. The old key has to be gone, which is what separates
// this call from a merge.
TEST_F(DictionaryTest, CloneToExistingReplacesEverythingAndKeepsTheSlotCount) {
    Dict src(dictionary_new_sized(113));
    dictionary_appendlong(src, K("a"), 1);
    Dict dst;
    dictionary_appendlong(dst, K("old"), 1);
    ASSERT_EQ(dictionary_clone_to_existing(src, dst), KIV_ERR_NONE);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"a"}));
    EXPECT_EQ(kiv::dictionary_slotcount(dst), 113);

    EXPECT_EQ(dictionary_clear(dst), KIV_ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(dst), 0);
    EXPECT_EQ(kiv::dictionary_slotcount(dst), 59);

    // Source and destination must differ, since the destination's contents are replaced by those
    // of the source. A null source is refused here, whereas a plain clone of null, below, gives an
    // empty dictionary.
    EXPECT_EQ(dictionary_clone_to_existing(src, src), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_clone_to_existing(nullptr, dst), KIV_ERR_GENERIC);
    Dict empty(dictionary_clone(nullptr));
    EXPECT_EQ(dictionary_getentrycount(empty), 0);
}

// The source has b=20 and c=30, the destination a=1 and b=2. Key b takes the value 20 without
// leaving its place and c is added at the end, so the order is a, b, c.
TEST_F(DictionaryTest, MergeReplacesInPlaceAndAppendsTheRest) {
    Dict src, dst;
    dictionary_appendlong(src, K("b"), 20);
    dictionary_appendlong(src, K("c"), 30);
    dictionary_appendlong(dst, K("a"), 1);
    dictionary_appendlong(dst, K("b"), 2);
    ASSERT_EQ(dictionary_merge_to_existing(src, dst), KIV_ERR_NONE);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"a", "b", "c"}));
    int64_t b = 0;
    dictionary_getlong(dst, K("b"), &b);
    EXPECT_EQ(b, 20);

    EXPECT_EQ(dictionary_merge_to_existing(dst, dst), KIV_ERR_GENERIC);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"a", "b", "c"}));
}

// The opposite rule to a merge: key a exists on both sides and keeps the destination's symbol,
// while b is missing and is copied over as 20. The arguments are also the other way round from the
// other copy calls, so a swapped pair would compile and copy in the wrong direction.
TEST_F(DictionaryTest, CopyUniqueNeverChangesAKeyTheDestinationHas) {
    Dict src, dst;
    dictionary_appendlong(src, K("a"), 10);
    dictionary_appendlong(src, K("b"), 20);
    dictionary_appendsym(dst, K("a"), K("mine"));
    ASSERT_EQ(dictionary_copyunique(dst, src), KIV_ERR_NONE);  // destination first
    symbol *a = nullptr;
    EXPECT_EQ(dictionary_getsym(dst, K("a"), &a), KIV_ERR_NONE);
    EXPECT_EQ(a, K("mine"));
    int64_t b = 0;
    EXPECT_EQ(dictionary_getlong(dst, K("b"), &b), KIV_ERR_NONE);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(dictionary_getentrycount(src), 2);
}

TEST_F(DictionaryTest, CopyEntriesCopiesOnlyTheListedKeys) {
    Dict src;
    for (const char *k : {"a", "b", "c"}) dictionary_appendlong(src, K(k), 1);
    // The null at the end marks where the list stops, as no count is passed. The keys are named c
    // first and then a, so that the result a, c proves that the order comes from the source and
    // not from this list.
    symbol *wanted[] = {K("c"), K("a"), nullptr};
    symbol *none[] = {nullptr};
    Dict dst, nothing;
    ASSERT_EQ(dictionary_copyentries(src, dst, wanted), KIV_ERR_NONE);
    EXPECT_EQ(ordered_keys(dst), (std::vector<std::string>{"a", "c"}));  // in the source's order
    ASSERT_EQ(dictionary_copyentries(src, nothing, none), KIV_ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(nothing), 0);
}

TEST_F(DictionaryTest, CopiesOfValuesWithoutACloneAndOfMemoryBlocks) {
    Dict src;
    probe *plain = make_probe(1);
    dictionary_appendobject(src, K("plain"), plain);
    // Six bytes hold the word and its terminating zero, so the copied block can be compared as a C
    // string.
    auto *block = static_cast<char *>(sysmem_newptr(6));
    std::memcpy(block, "bytes", 6);
    dictionary_appendobject_flags(src, K("block"), block, ownflag_memory);

    os::debug_capture(true);
    // The note about the object that cannot be cloned is written while the clone is made, so
    // capturing has to be on around this line.
    Dict copy(dictionary_clone(src));
    std::string captured = os::debug_take_captured();
    os::debug_capture(false);
    EXPECT_NE(captured.find("dictionary_clone_cb: non-clonable entity for key plain; class is dicttest_plain"),
              std::string::npos);
    atom a{};
    // The clone as a whole succeeds and keeps the key, but the value is a null object. Code that
    // reads objects from a cloned dictionary therefore has to expect null where a class has no
    // clone method.
    ASSERT_EQ(dictionary_getatom(copy, K("plain"), &a), KIV_ERR_NONE);
    EXPECT_EQ(a.tag, atomtype_obj);
    EXPECT_EQ(a.value.o, nullptr);

    // A memory block has no clone: the copy owns a copy of its bytes.
    ASSERT_EQ(dictionary_getatom(copy, K("block"), &a), KIV_ERR_NONE);
    ASSERT_NE(a.value.o, block);
    EXPECT_STREQ(static_cast<char *>(a.value.o), "bytes");
    void *copied = a.value.o;
    // Freeing just the copy shows that the two blocks are separate: the copied one goes with its
    // dictionary, and the source's block stays live.
    object_free(copy.d);
    copy.d = nullptr;
    EXPECT_FALSE(kiv::block_is_live(copied));
    EXPECT_TRUE(kiv::block_is_live(block));
}


// What a copy must hold, read without changing it (no typed read converts a
// string): each key in order with its value's kind, and the same down nested
// dictionaries and lists.
std::string contents(dictionary *d);
// Works together with contents, each calling the other, so nested dictionaries and lists are
// followed all the way down. A dictionary that contains itself must not be passed in, because
// nothing here would end the recursion.
std::string contents_of(const atom &a) {
    if (a.tag != atomtype_obj) return kiv::test::show(a);
    // The null test has to come before the class tests, because an object atom may hold no object,
    // as after copying something that cannot be cloned.
    if (!a.value.o) return "null";
    if (atomisdictionary(&a)) return "{" + contents(static_cast<dictionary *>(a.value.o)) + "}";
    if (atomisatomarray(&a)) {
        auto *arr = static_cast<atomarray *>(a.value.o);
        std::string out = "[";
        for (long i = 0; i < arr->count; i++) out += (i ? " " : "") + contents_of(arr->atoms[i]);
        return out + "]";
    }
    // Quotes set a string object apart from a symbol of the same text, which is shown in brackets.
    // A copy that had turned the string into a symbol would therefore not match.
    if (atomisstring(&a)) return "'" + std::string(string_getptr(static_cast<string *>(a.value.o))) + "'";
    return "object";
}
// Each pair is followed by a space, the last one included, so a dictionary with mine as 1 and k3
// as the string old gives "mine=1 k3='old' ". Expected texts written by hand need that final
// space.
std::string contents(dictionary *d) {
    std::string out;
    for (const std::string &k : ordered_keys(d)) {
        // The lock is held for as long as the slot pointer is in use, since a slot lies in the
        // dictionary's own storage, which moves when the dictionary grows.
        kiv::dict_lock lock(d);
        kiv::dictionary_slot *s = kiv::dictionary_slot_find(d, K(k.c_str()));
        out += k + "=" + (s ? contents_of(kiv::slot_value(*s)) : "?") + " ";
    }
    return out;
}

// Out of memory at any allocation (every one from the n-th on, or only the
// n-th), a copy is whole or reported: a clone is a whole copy or null, a copy
// into an existing dictionary answers 0 with every entry there or -1 with the
// destination as it was; nothing is left allocated.
TEST_F(DictionaryTest, OutOfMemoryACopyIsWholeOrFails) {
    Dict src;
    dictionary_appendstring(src, K("text"), "some text");
    dictionary *inner = dictionary_new();
    dictionary *deeper = dictionary_new();
    dictionary_appendlong(deeper, K("n"), 3);
    dictionary_appenddictionary(inner, K("deeper"), deeper);
    atom list[] = {L(1), F(2.5), S("x")};
    dictionary_appendatoms(inner, K("list"), 3, list);
    dictionary_appenddictionary(src, K("inner"), inner);
    atomarray *strings = atomarray_new(0, nullptr);
    atom text{};
    atom_setobj(&text, string_new("in a list"));
    atomarray_appendatom(strings, &text);
    // This atomarray is built by hand, so it has to be told to free the objects in it. Without the
    // flag the string inside would be left allocated when the source goes.
    atomarray_flags(strings, ATOMARRAY_FLAG_FREECHILDREN);
    dictionary_appendatomarray(src, K("strings"), strings);
    probe *shared = make_probe(7);
    dictionary_appendobject_flags(src, K("shared"), shared, ownflag_notowned);
    // Among these keys is k3, which the destinations below also hold, so the copies have to deal
    // with a clash as well as with new keys.
    for (int i = 0; i < 20; i++) dictionary_appendlong(src, K(("k" + std::to_string(i)).c_str()), i);
    const std::string expected = contents(src);
    // Makes sure that the snapshot really shows the string inside the list as a string. If
    // building the source had converted it, the comparisons below could not notice a copy that
    // does the same.
    ASSERT_NE(expected.find("strings=['in a list']"), std::string::npos) << expected;

    // The two modes reach different paths. When everything fails from the n-th allocation on, the
    // undoing itself gets no memory; when one allocation fails and later ones work, a copy could
    // carry on with a piece missing.
    for (auto mode : {kiv::test::fail_mode::from_nth, kiv::test::fail_mode::only_nth}) {
        SCOPED_TRACE(mode == kiv::test::fail_mode::only_nth ? "only the n-th fails" : "from the n-th on");
        dictionary *copy = nullptr;
        kiv::test::each_failing_allocation([&] { copy = dictionary_clone(src); },
                                           [&](uint64_t n) {
                                               // A null clone is the accepted way to fail. Whatever
                                               // is not null has to match the source completely.
                                               if (!copy) return;
                                               EXPECT_EQ(contents(copy), expected) << "allocation " << n;
                                               object_free(copy);
                                           },
                                           mode);

        // Copies into a destination that holds entries of its own: whole, or
        // the destination as it was. Each run gets a new destination, made
        // while allocation works.
        const std::string before = "mine=1 k3='old' ";
        auto make_destination = [&] {
            copy = dictionary_new();
            dictionary_appendlong(copy, K("mine"), 1);
            dictionary_appendstring(copy, K("k3"), "old");
            // A fatal assertion returns from the function it stands in, and that function must
            // return void. Here it leaves just this helper, not the whole test.
            ASSERT_EQ(contents(copy), before);
        };
        // Picks a nested dictionary, the key that clashes with the destination and the list with
        // the string, so the selected copy has to allocate at several depths.
        symbol *chosen[] = {K("inner"), K("k3"), K("strings"), nullptr};
        struct Into {
            const char *what;
            // Gives the four calls one shape that takes just the destination. The functions also
            // even out the argument order, which is reversed for copyunique.
            std::function<kiv_err(dictionary *)> copy;
            std::string whole;  // what a copy that succeeds leaves (empty: what the whole run left)
        } const intos[] = {
            {"clone_to_existing", [&](dictionary *d) { return dictionary_clone_to_existing(src, d); }, expected},
            {"merge_to_existing", [&](dictionary *d) { return dictionary_merge_to_existing(src, d); }, ""},
            {"copyunique", [&](dictionary *d) { return dictionary_copyunique(d, src); }, ""},
            {"copyentries", [&](dictionary *d) { return dictionary_copyentries(src, d, chosen); }, ""},
        };
        for (const Into &into : intos) {
            SCOPED_TRACE(into.what);
            kiv_err result = KIV_ERR_NONE;
            std::string whole = into.whole;
            make_destination();
            kiv::test::each_failing_allocation(
                [&] { result = into.copy(copy); },
                [&](uint64_t n) {
                    // A run with n equal to 0 is the complete one. For the three calls without a
                    // text of their own it supplies what success must look like, so it has to come
                    // before the runs that are compared with it.
                    if (n == 0 && whole.empty()) {
                        whole = contents(copy);
                        EXPECT_NE(whole, before);
                    }
                    // The returned code decides which text is right, so a call that reports
                    // success on half a copy fails the test, and so does one that reports an error
                    // after changing the destination.
                    if (result == KIV_ERR_NONE)
                        EXPECT_EQ(contents(copy), whole) << "allocation " << n;
                    else
                        EXPECT_EQ(contents(copy), before) << "allocation " << n;
                    object_free(copy);
                    make_destination();
                },
                mode);
            // The check makes a new destination after each run, the last one included, so one that
            // no copy has touched is left over and is freed here.
            object_free(copy);
        }
    }
    EXPECT_EQ(contents(src), expected);  // the source is left as it was
    object_free(shared);
}

// ---- the live count ----------------------------------------------------------------------------------------

struct LiveReport {
    symbol *name = nullptr;
    std::string format;
    int64_t value = -1;
};
LiveReport g_report;
// Stands in for the debug hook and keeps just the latest report, so a test reads the report of the
// dictionary made or freed immediately before.
kiv_err record_report(symbol *name, const char *format, int64_t value) {
    g_report = {name, format, value};
    return KIV_ERR_NONE;
}

TEST_F(DictionaryTest, TheLiveCountFollowsCreationAndFreeing) {
    // The hook belongs to the whole process. It is saved here and put back at the end, so that
    // later tests do not go on reporting into this record.
    auto saved = kiv::kivdebug_setvalue_long_hook;
    kiv::kivdebug_setvalue_long_hook = record_report;
    // The counts are taken relative to this value, since dictionaries made elsewhere, such as
    // class prototypes, may still be alive.
    int64_t before = kiv::dictionary_live_count();
    dictionary *a = dictionary_new();
    EXPECT_EQ(kiv::dictionary_live_count(), before + 1);
    EXPECT_EQ(g_report.name, K("dictionary_instances"));
    EXPECT_EQ(g_report.format, "l");
    EXPECT_EQ(g_report.value, before + 1);
    // Nested dictionaries count as well. The first dictionary and this inner one make 2, and the
    // clone with its nested copy brings the count to 4. Freeing the first pair leaves 2, and
    // freeing the clone leaves none of them.
    dictionary_appenddictionary(a, K("inner"), dictionary_new());
    dictionary *b = dictionary_clone(a);  // two more: the clone and its nested copy
    EXPECT_EQ(kiv::dictionary_live_count(), before + 4);
    object_free(a);
    EXPECT_EQ(kiv::dictionary_live_count(), before + 2);
    dictionary_free(b);
    EXPECT_EQ(kiv::dictionary_live_count(), before);
    EXPECT_EQ(g_report.value, before);
    kiv::kivdebug_setvalue_long_hook = saved;
}

// ---- notifications -------------------------------------------------------------------------------------------

std::vector<std::pair<std::string, void *>> g_heard;
// Keeps the name of the message and its data. For the entry messages the data is the symbol of the
// key, which is what the expected lists compare against.
void *listener_notify(void *, symbol *, symbol *msg, void *, void *data) {
    g_heard.push_back({msg->name, data});
    return nullptr;
}
class_record *listener_class() {
    static class_record *c = [] {
        class_record *k = class_new("dicttest_listener", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&listener_notify), "notify", atomtype_cant, 0);
        return k;
    }();
    return c;
}

TEST_F(DictionaryTest, ObjectsAttachedToTheEntriesHearStoresAndRemovals) {
    Dict d;
    void *listener = object_alloc(listener_class());
    // The listener is attached to the table of entries and not to the dictionary object, since the
    // messages about entries come from that table.
    ASSERT_EQ(object_attach_byptr_register(listener, kiv::dictionary_entries_table(d), gensym("nobox")), KIV_ERR_NONE);
    // Emptied after attaching, so that the comparison covers just the stores and the removal that
    // follow.
    g_heard.clear();
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appendlong(d, K("a"), 2);  // a replaced value is announced as well
    // Chucking announces the removal although the value is not freed, so a listener must not take
    // the message to mean that the value is gone.
    dictionary_chuckentry(d, K("a"));
    std::vector<std::pair<std::string, void *>> expected = {
        {"hashtab_entry_new", K("a")}, {"hashtab_entry_new", K("a")}, {"hashtab_entry_free", K("a")}};
    EXPECT_EQ(g_heard, expected);
    g_heard.clear();
    dictionary_clear(d);  // the old table goes
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.front().first, "hashtab_free");
    freeobject(listener);
}

// ---- the entries inside a dictionary: deletions, re-insertions, boxed entries, built dictionaries --------------

// A reference model of what the calls promise: keys in insertion order, a
// replaced key keeping its place, a deleted and stored-again key coming last.
TEST_F(DictionaryTest, OrderAndOwnershipHoldAfterManyDeletionsAndReinsertions) {
    for (int size : {2, 5, 40, 3000}) {  // inside the dictionary, scanned, indexed, and compacted many times
        Dict d;
        std::vector<std::string> model;
        std::vector<void *> freed_values;
        // Mirrors a store in the model: a key already listed stays where it is, and a new one goes
        // to the end. The two kinds of value mix strings, which the dictionary owns, with plain
        // numbers.
        auto store = [&](const std::string &key, bool object) {
            if (std::find(model.begin(), model.end(), key) == model.end()) model.push_back(key);
            if (object) {
                dictionary_appendstring(d, K(key.c_str()), key.c_str());
            } else {
                dictionary_appendlong(d, K(key.c_str()), long(key.size()));
            }
        };
        auto remove = [&](const std::string &key) {
            void *o = nullptr;
            atom a;
            if (dictionary_getatom(d, K(key.c_str()), &a) == KIV_ERR_NONE && a.tag == atomtype_obj) o = a.value.o;
            ASSERT_EQ(dictionary_deleteentry(d, K(key.c_str())), KIV_ERR_NONE) << key;
            if (o) freed_values.push_back(o);
            model.erase(std::find(model.begin(), model.end(), key));
        };
        for (int i = 0; i < size; i++) store("k" + std::to_string(i), i % 2 == 0);
        // Delete most, store some of them again, replace a few survivors in place.
        for (int round = 0; round < 3; round++) {
            // Starts one key further on in each round and takes every third one, skipping keys
            // that an earlier round removed, because a delete of a missing key would fail.
            for (int i = round; i < size; i += 3)
                if (std::find(model.begin(), model.end(), "k" + std::to_string(i)) != model.end())
                    remove("k" + std::to_string(i));
            for (int i = round; i < size; i += 6) store("k" + std::to_string(i), i % 4 == 0);
            // Keys 1, 8, 15 and so on are replaced where they stand, or come back at the end if
            // they were deleted. With 40 keys, k15 is deleted in the first round, is not among the
            // multiples of 6 stored again, and so is appended here; the model follows either way.
            for (int i = 1; i < size; i += 7) store("k" + std::to_string(i), false);
        }
        // A boxed entry (one handed out as an object) keeps its value through all of it.
        dictionary_entry *e = kiv::dictionary_entry_find(d, K(model.front().c_str()));
        ASSERT_NE(e, nullptr);
        for (int i = 0; i < size; i++) store("x" + std::to_string(i), false);
        for (int i = 0; i < size; i++) remove("x" + std::to_string(i));
        EXPECT_EQ(e->key, K(model.front().c_str()));
        // Looking the key up again has to give the very same entry object, since code that was
        // handed the entry earlier may still hold its address.
        EXPECT_EQ(kiv::dictionary_entry_find(d, K(model.front().c_str())), e);

        EXPECT_EQ(ordered_keys(d), model) << size;
        EXPECT_EQ(dictionary_getentrycount(d), long(model.size()));
        for (const std::string &k : model) EXPECT_TRUE(dictionary_hasentry(d, K(k.c_str()))) << k;
        for (void *o : freed_values) EXPECT_FALSE(alive(o));
    }
}

TEST_F(DictionaryTest, KeysInSlotOrderFollowTheSlotCount) {
    for (long slots : {0L, 113L, 1997L}) {
        Dict d(dictionary_new_sized(slots));
        std::vector<symbol *> keys;
        // 300 keys do not fit one to a slot in 59 or 113 slots, so several share a slot and the
        // rule for order within a slot is really exercised.
        for (int i = 0; i < 300; i++) keys.push_back(K(("slotorder" + std::to_string(i)).c_str()));
        for (symbol *k : keys) dictionary_appendlong(d, k, 1);
        // What a hash table of that many slots walks: by slot, then in insertion order.
        uint32_t count = uint32_t(slots ? slots : 59);
        std::vector<symbol *> expected = keys;
        // The sort has to be stable: keys that fall into the same slot compare as equal and must
        // stay in insertion order, which an ordinary sort does not promise.
        std::stable_sort(expected.begin(), expected.end(), [&](symbol *a, symbol *b) {
            // A key's slot is the low 32 bits of its symbol's address, modulo the slot count.
            // Addresses change between runs, so the expected order is worked out here and not
            // written down.
            return uint32_t(reinterpret_cast<uintptr_t>(a)) % count < uint32_t(reinterpret_cast<uintptr_t>(b)) % count;
        });
        long n = 0;
        symbol **got = nullptr;
        ASSERT_EQ(dictionary_getkeys(d, &n, &got), KIV_ERR_NONE);
        EXPECT_EQ(std::vector<symbol *>(got, got + n), expected) << slots;
        dictionary_freekeys(d, n, got);
    }
}

// A wide dictionary at any depth is found by key in constant time: the reader
// builds an 80,000-key object nested 15 levels deep as fast as at the top.
TEST_F(DictionaryTest, WideDictionariesAtDepthAreIndexed) {
    // Depth 0 puts the wide object at the top, and depth 15 wraps it in 15 objects that each hold
    // the single key n. The checks after the walk down are the same for both.
    for (int depth : {0, 15}) {
        std::string text;
        for (int i = 0; i < depth; i++) text += "{\"n\":";
        text += "{";
        for (int i = 0; i < 80000; i++) text += (i ? ",\"w" : "\"w") + std::to_string(i) + "\":" + std::to_string(i);
        text += "}";
        for (int i = 0; i < depth; i++) text += "}";
        jsonreader *r = jsonreader_new();
        atom a{};
        ASSERT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &a), KIV_ERR_NONE);
        object_free(r);
        // The parsed dictionary outlives the reader and belongs to the caller. Wrapping just the
        // outermost one is enough, as each level owns the dictionary inside it.
        Dict root(static_cast<dictionary *>(a.value.o));
        dictionary *d = root;
        for (int i = 0; i < depth; i++) {
            void *inner = nullptr;
            ASSERT_EQ(dictionary_getdictionary(d, K("n"), &inner), KIV_ERR_NONE);
            d = static_cast<dictionary *>(inner);
        }
        EXPECT_EQ(dictionary_getentrycount(d), 80000);
        // A positive value shows that the dictionary has built its index. The lookup below would
        // also succeed by scanning, so the value it reads would not prove that.
        EXPECT_GT(kiv::imp(d)->indexbits, 0);
        int64_t v = 0;
        EXPECT_EQ(dictionary_getlong(d, K("w79999"), &v), KIV_ERR_NONE);
        EXPECT_EQ(v, 79999);
        EXPECT_EQ(kiv::dictionary_slotcount(d), 1997);  // the slot count follows the keys, not the depth
    }
}

// An object whose 80,000 keys share their first 24 bytes reads whole and in
// order: the keys' symbols spread over the symbol table however alike their
// first bytes are (they once all went to one chain, and the read took seconds).
TEST_F(DictionaryTest, WideObjectWithKeysAlikeInTheirFirstBytesReadsWhole) {
    const std::string prefix = "dictionary_test_wide_key_";
    std::string text = "{";
    for (int i = 0; i < 80000; i++) text += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    jsonreader *r = jsonreader_new();
    atom a{};
    ASSERT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &a), KIV_ERR_NONE);
    object_free(r);
    Dict d(static_cast<dictionary *>(a.value.o));
    ASSERT_EQ(dictionary_getentrycount(d), 80000);
    long n = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), KIV_ERR_NONE);
    ASSERT_EQ(n, 80000);
    // Samples both ends and the middle. The position in the ordered list, the number at the end of
    // the key and the stored value are all the same, so one index checks the order, the key and
    // the value.
    for (int i : {0, 1, 39999, 79999}) {
        EXPECT_EQ(keys[i], gensym((prefix + std::to_string(i)).c_str())) << i;
        int64_t v = -1;
        EXPECT_EQ(dictionary_getlong(d, keys[i], &v), KIV_ERR_NONE);
        EXPECT_EQ(v, i);
    }
    dictionary_freekeys(d, n, keys);
}

// A dictionary read with up to 16 keys keeps them inside its own block; it
// stays an ordinary dictionary: it grows past that room, empties and fills
// again, and exchanges entries with dictionaries of other rooms (the
// sanitizer build checks that nothing is freed twice or read outside).
TEST_F(DictionaryTest, ADictionaryReadKeepsUpTo16EntriesInItsOwnBlock) {
    // Builds a flat object in which each key has a text value: for 2 keys with the prefix k it
    // gives {"k0": "v0", "k1": "v1"}. The number in the value lets a lookup be checked against its
    // key.
    auto text_of = [](int keys, const char *prefix) {
        std::string t = "{";
        for (int i = 0; i < keys; i++)
            t += (i ? ", \"" : "\"") + std::string(prefix) + std::to_string(i) + "\": \"v" + std::to_string(i) + "\"";
        return t + "}";
    };
    auto read = [](const std::string &t) {
        jsonreader *r = jsonreader_new();
        atom a{};
        // A fatal assertion cannot be used in a function that returns a value, so this one reports
        // a failure and carries on.
        EXPECT_EQ(jsonreader_parse(r, t.c_str(), long(t.size()), &a), KIV_ERR_NONE);
        object_free(r);
        return static_cast<dictionary *>(a.value.o);
    };
    auto keys_of = [](int keys, const char *prefix) {
        std::vector<std::string> k;
        for (int i = 0; i < keys; i++) k.push_back(prefix + std::to_string(i));
        return k;
    };
    // 16 is the last size kept inside the block and 17 the first that is not; 1 and 3 show that a
    // smaller read gets a room of exactly its own size.
    for (int keys : {1, 3, 16, 17}) {
        Dict d(read(text_of(keys, "k")));
        kiv::dictionary_imp *x = kiv::imp(d);
        EXPECT_EQ(x->slots == x->inline_slots, keys <= 16) << keys;
        // A read of 17 keys keeps its entries elsewhere, and the room inside its block is then 2,
        // not 17 and not 16.
        EXPECT_EQ(x->room, keys <= 16 ? keys : 2) << keys;
        EXPECT_EQ(ordered_keys(d), keys_of(keys, "k"));
        symbol *last = nullptr;
        EXPECT_EQ(dictionary_getsym(d, K(("k" + std::to_string(keys - 1)).c_str()), &last), KIV_ERR_NONE);
        EXPECT_STREQ(last->name, ("v" + std::to_string(keys - 1)).c_str());

        // Past its room it grows into a block; emptied, it fills its room again.
        for (int i = 0; i < 20; i++) dictionary_appendlong(d, K(("m" + std::to_string(i)).c_str()), i);
        EXPECT_EQ(dictionary_getentrycount(d), keys + 20);
        EXPECT_EQ(dictionary_clear(d), KIV_ERR_NONE);
        // Whatever the size was before, clearing sends the dictionary back to the slots inside its
        // own block, so a pointer to the larger storage must not be kept across a clear.
        EXPECT_EQ(x->slots, x->inline_slots);
        // Three stores suit a room of 3 or 16. After a read of 1 or 17 keys the room is 1 or 2, so
        // the same three stores make the dictionary outgrow it once more.
        for (int i = 0; i < 3; i++) dictionary_appendlong(d, K(("n" + std::to_string(i)).c_str()), i);
        EXPECT_EQ(ordered_keys(d), keys_of(3, "n"));

        // Exchanges: a dictionary read takes another's entries and gives its own.
        for (int other : {0, 2, 5, 16, 40}) {
            Dict target;
            for (int i = 0; i < other; i++) dictionary_appendlong(target, K(("o" + std::to_string(i)).c_str()), i);
            // Reading text into a dictionary replaces what it held, so the keys beginning with o
            // are gone whichever of the two sides was larger.
            EXPECT_EQ(dictionary_readjsonstring(target, 0, text_of(keys, "k").c_str()), KIV_ERR_NONE);
            EXPECT_EQ(ordered_keys(target), keys_of(keys, "k")) << keys << " into " << other;
            // A size of 0 is raised to 1 here, so this source has at least one entry. With 40 it
            // is too large for its own block, which gives a copy between the two kinds of storage.
            Dict source(read(text_of(other ? other : 1, "s")));
            EXPECT_EQ(dictionary_clone_to_existing(source, target), KIV_ERR_NONE);
            EXPECT_EQ(ordered_keys(target), keys_of(other ? other : 1, "s"));
            Dict room(read(text_of(keys, "r")));
            // Sends the entries on from the target into a third dictionary that was read with a
            // room of its own, so the copy is also tried in a destination whose room may be
            // smaller or larger than what arrives.
            EXPECT_EQ(dictionary_clone_to_existing(target, room), KIV_ERR_NONE);
            EXPECT_EQ(ordered_keys(room), keys_of(other ? other : 1, "s"));
            EXPECT_EQ(dictionary_readjsonstring(room, 0, text_of(keys, "k").c_str()), KIV_ERR_NONE);
            EXPECT_EQ(ordered_keys(room), keys_of(keys, "k"));
        }
    }
}

TEST_F(DictionaryTest, ABuiltDictionaryBecomesAnOrdinaryOne) {
    // Keys and values alternate, so six atoms make three pairs, and the call below is given the
    // number of pairs. The address of the string is noted before that call, because the building
    // frees it.
    atom pairs[6];
    atom_setsym(&pairs[0], K("a"));
    atom_setlong(&pairs[1], 1);
    atom_setsym(&pairs[2], K("b"));
    atom_setobj(&pairs[3], string_new("first"));
    atom_setsym(&pairs[4], K("b"));  // a repeated key keeps its place and takes the later value
    atom_setlong(&pairs[5], 3);
    void *first = pairs[3].value.o;
    Dict d(kiv::dictionary_from_pairs(pairs, 3, 0));
    ASSERT_NE(d.d, nullptr);
    // The second b replaced this string during the building, and the string was freed. The builder
    // therefore takes ownership of the objects in the pairs, and the caller must not free them
    // afterwards.
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(kiv::imp(d)->mode & kiv::dict_readonly, 0);

    // Attached objects hear what happens from now on.
    void *listener = object_alloc(listener_class());
    ASSERT_EQ(object_attach_byptr_register(listener, kiv::dictionary_entries_table(d), gensym("nobox")), KIV_ERR_NONE);
    g_heard.clear();
    dictionary_appendlong(d, K("a"), 2);
    dictionary_appendlong(d, K("c"), 3);
    std::vector<std::pair<std::string, void *>> expected = {{"hashtab_entry_new", K("a")},
                                                            {"hashtab_entry_new", K("c")}};
    EXPECT_EQ(g_heard, expected);
    // Here the listener is freed before the dictionary, so it is detached first; otherwise later
    // stores would still have it among the objects to notify.
    object_detach_byptr(listener, kiv::dictionary_entries_table(d));
    freeobject(listener);

    // Out of read-only mode the dictionary takes stores from several threads at once.
    EXPECT_EQ(dictionary_readonly(d, 0), KIV_ERR_NONE);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it. It becomes part
    // of each key, so no two threads store under the same key and each can expect to read back
    // what it wrote.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
                dictionary_appendlong(d, K(key.c_str()), i);
                int64_t v = -1;
                dictionary_getlong(d, K(key.c_str()), &v);
                EXPECT_EQ(v, i);
            }
        });
    for (auto &th : threads) th.join();
    // The 4 threads add 200 keys each, which makes 800, and a, b and c were there before.
    EXPECT_EQ(dictionary_getentrycount(d), 803);
}

// Values of every kind stored over one another under keys with different
// ownership: each store keeps the slot live and takes the flags it is given,
// so a later replacement or deletion frees exactly the objects the dictionary
// owns, and the keys and their order stay as stored.
TEST_F(DictionaryTest, StoresOverValuesKeepEachSlotsOwnership) {
    Dict d;
    void *kept = object_alloc(listener_class());
    void *owned = object_alloc(listener_class());
    ASSERT_EQ(dictionary_appendobject_flags(d, K("kept"), kept, ownflag_notowned), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendobject(d, K("owned"), owned), KIV_ERR_NONE);
    // Covers a negative integer, a float, a symbol, a bare semicolon and an integer beyond 32
    // bits. Each replaces the one before it under the same key, so the slot changes its kind at
    // each step.
    atom values[] = {L(-7), F(2.5), S("text"), T(atomtype_semi), L(5000000000LL)};
    for (const atom &v : values) {
        // A plain value stored under a third key between the two objects' stores.
        ASSERT_EQ(dictionary_appendatom(d, K("plain"), &v), KIV_ERR_NONE);
        atom back{};
        ASSERT_EQ(dictionary_getatom(d, K("plain"), &back), KIV_ERR_NONE);
        EXPECT_EQ(back.tag, v.tag) << kiv::test::show(v);
        EXPECT_TRUE(object_is_valid(kept));
        EXPECT_TRUE(object_is_valid(owned));
    }
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"kept", "owned", "plain"}));
    // Replacing the objects: the owned one is freed, the other is not.
    atom one = L(1);
    // The two stores are the same, but the outcome depends on the flags of the value being
    // replaced: the reference is just dropped, while the owned object is freed.
    ASSERT_EQ(dictionary_appendatom(d, K("kept"), &one), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendatom(d, K("owned"), &one), KIV_ERR_NONE);
    EXPECT_TRUE(object_is_valid(kept));
    EXPECT_FALSE(object_is_valid(owned));
    // Stored again, not owned, then deleted: still not freed.
    ASSERT_EQ(dictionary_appendobject_flags(d, K("kept"), kept, ownflag_notowned), KIV_ERR_NONE);
    // Between the two stores of this object its key held a number. If the second store had not set
    // its own flags, the delete could have gone by older ones; the object staying valid shows
    // which flags counted.
    ASSERT_EQ(dictionary_deleteentry(d, K("kept")), KIV_ERR_NONE);
    EXPECT_TRUE(object_is_valid(kept));
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"owned", "plain"}));
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    freeobject(kept);
}

// Threads storing, reading and deleting in one dictionary at once, then
// storing while a walk on another thread enters the dictionary again from its
// callback: every call holds the dictionary alone (the waiting threads sleep
// and are woken), no store is lost, and the lock is free once all are done.
// (A walk hands its entries to the callback without the lock, so no other
// thread deletes entries while it runs.)
void count_entry(dictionary_entry *e, void *arg) {
    // The argument carries the dictionary and a running count. The dictionary is needed because
    // the callback reads from it again, which is how the walk is made to enter the lock a second
    // time.
    auto *c = static_cast<std::pair<dictionary *, long> *>(arg);
    int64_t v = 0;
    dictionary_getlong(c->first, e->key, &v);  // enters the dictionary again
    c->second++;
}

TEST_F(DictionaryTest, ThreadsTakeTheLockInTurnAndReenterIt) {
    Dict d;
    // The threads count mistakes here, and the test thread checks the total once they have all
    // been joined.
    std::atomic<int> wrong{0};
    // Starts four threads with 40 keys each, whose names contain the thread number. As no thread
    // touches another's keys, a value that reads back differently from what was just stored means
    // that the dictionary lost or mixed up a store.
    auto writers = [&](bool deleting, std::vector<std::thread> &threads) {
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t, deleting] {
                for (int i = 0; i < 3000; i++) {
                    std::string key = "k" + std::to_string(t) + "_" + std::to_string(i % 40);
                    dictionary_appendlong(d, K(key.c_str()), i);
                    int64_t v = -1;
                    if (dictionary_getlong(d, K(key.c_str()), &v) != KIV_ERR_NONE || v != i) wrong++;
                    // Deletes after the read, in the same turn, so the last turn for a key decides
                    // whether that key is left at the end.
                    if (deleting && i % 3 == 0) dictionary_deleteentry(d, K(key.c_str()));
                }
            });
    };
    {
        std::vector<std::thread> threads;
        writers(true, threads);
        for (auto &th : threads) th.join();
    }
    // Each thread's last store of each of its 40 keys stays unless deleted after it.
    long expected = 0;
    // Key 0 is last stored at 2960, which 3 does not divide, so it stays; key 1 is last stored at
    // 2961 and is deleted. 13 of the 40 keys end that way, which leaves 27 per thread and 108 in
    // all.
    for (int k = 0; k < 40; k++) {
        int last = 2960 + k;  // the last i with i % 40 == k
        if (last % 3 != 0) expected++;
    }
    EXPECT_EQ(dictionary_getentrycount(d), 4 * expected);
    {
        std::vector<std::thread> threads;
        writers(false, threads);
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                std::pair<dictionary *, long> c{d, 0};
                dictionary_funall(d, count_entry, &c);
                // The walk starts with the 108 keys left over while the writers are filling in the
                // missing ones, so the number seen depends on timing. It can be neither below 108,
                // since nothing is deleted now, nor above the 160 names there are.
                if (c.second < 4 * expected || c.second > 160) wrong++;
            }
        });
        for (auto &th : threads) th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(dictionary_getentrycount(d), 160);
    // Zero is the free state. Any other value would mean that a call had left without releasing
    // the lock, or that its entries and exits did not balance.
    EXPECT_EQ(kiv::imp(d)->lockword.load(), 0u);
}

// ---- walks, read-only mode, the class messages, the transaction lock -------------------------------------------

void collect_and_delete(dictionary_entry *e, void *arg) {
    // The argument carries the dictionary, for the delete, and the list of names seen so far.
    auto *c = static_cast<std::pair<dictionary *, std::vector<std::string>> *>(arg);
    c->second.push_back(e->key->name);
    if (e->key == K("a")) dictionary_deleteentry(c->first, K("b"));  // a walk may delete
}

TEST_F(DictionaryTest, FunallWalksInOrderAndMayDelete) {
    Dict d;
    for (const char *k : {"a", "b", "c"}) dictionary_appendlong(d, K(k), 1);
    std::pair<dictionary *, std::vector<std::string>> c{d, {}};
    dictionary_funall(d, collect_and_delete, &c);
    // Key b was removed while the walk stood at a, before its turn came, so the callback does not
    // meet it, and the walk still goes on to c.
    EXPECT_EQ(c.second, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "c"}));
}

TEST_F(DictionaryTest, ReadOnlyModeSwitchesOffContainerLocking) {
    Dict d;
    EXPECT_EQ(dictionary_readonly(d, 1), KIV_ERR_NONE);
    // The mode is tested through its own bit, so other bits set in the same field do not disturb
    // the check.
    EXPECT_NE(kiv::imp(d)->mode & kiv::dict_readonly, 0);
    dictionary_appendlong(d, K("a"), 1);  // still changeable
    EXPECT_EQ(dictionary_readonly(d, 0), KIV_ERR_NONE);
    EXPECT_EQ(kiv::imp(d)->mode & kiv::dict_readonly, 0);
}

TEST_F(DictionaryTest, ClassMessagesReachTheFunctions) {
    Dict d(static_cast<dictionary *>(object_new(gensym("nobox"), gensym("dictionary"))));
    ASSERT_NE(d.d, nullptr);
    object_method(d.d, gensym("appendlong"), K("n"), 42);
    double f = 2.25;
    uint64_t bits;
    // The float travels through the message as its 64 raw bits in an integer. Copying the bytes
    // keeps them; a cast would turn 2.25 into the integer 2.
    std::memcpy(&bits, &f, sizeof bits);
    object_method(d.d, gensym("appendfloat"), K("f"), bits);
    atom a = S("v");
    object_method(d.d, gensym("appendatom"), K("s"), &a);
    // Messages return a pointer-sized value whatever the method gives back, so counts and error
    // codes have to be converted before they are compared.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(d.d, gensym("getentrycount"))), 3);
    int64_t n = 0;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(d.d, gensym("getlong"), K("n"), &n)), 0);
    EXPECT_EQ(n, 42);
    double g = 0;
    object_method(d.d, gensym("getfloat"), K("f"), &g);
    EXPECT_EQ(g, 2.25);

    Dict copy(static_cast<dictionary *>(object_clone(d.d)));
    EXPECT_EQ(ordered_keys(copy), (std::vector<std::string>{"n", "f", "s"}));
    // Deleted after the clone was checked. With the key gone, the order f, s shows that the
    // original changed by itself.
    object_method(d.d, gensym("deleteentry"), K("n"));
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"f", "s"}));

    // "serializeblob" reaches the JSON helpers: the dictionary's text in a new handle.
    sysmem_handle *h = nullptr;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(d.d, gensym("serializeblob"), &h)), 0);
    ASSERT_NE(h, nullptr);
    // The string is built from the handle's length, so the check does not depend on a terminating
    // zero in the data.
    std::string text(h->data, size_t(h->length));
    EXPECT_NE(text.find("\"f\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"s\""), std::string::npos) << text;
    sysmem_freehandle(h);

    // Entries are objects too: the one found here answers messages of its own, and getvalues gives
    // its single symbol as a list of one atom.
    dictionary_entry *e = kiv::dictionary_entry_find(d, K("s"));
    EXPECT_EQ(object_method(e, gensym("getkey")), K("s"));
    long count = 0;
    atom *atoms = nullptr;
    object_method(e, gensym("getvalues"), &count, &atoms);
    EXPECT_EQ(shown(count, atoms), "[v]");
}

TEST_F(DictionaryTest, TheTransactionLockExcludesOtherThreads) {
    Dict d;
    ASSERT_EQ(dictionary_transaction_lock(d), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_transaction_lock(d), KIV_ERR_NONE);  // the owner may enter again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        dictionary_transaction_lock(d);
        entered = true;
        dictionary_transaction_unlock(d);
    });
    // Gives the other thread time to reach the lock. If the lock did not keep it out, the flag
    // would normally be set by the end of this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    // The lock was taken twice, so it has to be given back twice. Both calls must come before the
    // join, since the other thread cannot finish while this one still holds the lock.
    dictionary_transaction_unlock(d);
    dictionary_transaction_unlock(d);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(dictionary_transaction_lock(nullptr), KIV_ERR_GENERIC);
}

// ---- constructor dictionaries and prototypes -------------------------------------------------------------------

struct StdargsCall {
    dictionary *d = nullptr;
    symbol *name = nullptr;
    // The starting value of -1 cannot be a real count, so it doubles as the sign that stdargs was
    // not called at all.
    long argc = -1;
};
StdargsCall g_stdargs;
// Uses the general method form with nine pointer arguments and reads the first three: the
// dictionary, the class name and the argument count, which arrives as a pointer and is converted
// back to a number.
void *record_stdargs(void *d, void *name, void *argc, void *, void *, void *, void *, void *, void *) {
    g_stdargs = {static_cast<dictionary *>(d), static_cast<symbol *>(name),
                 static_cast<long>(reinterpret_cast<intptr_t>(argc))};
    return nullptr;
}

// Made once for the whole process. Several tests share this class, so a prototype that one of them
// fills is still there for the next.
class_record *constructed_class() {
    static class_record *c = [] {
        class_record *k = class_new("dicttest_constructed", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&record_stdargs), "stdargs", atomtype_cant, 0);
        return k;
    }();
    return c;
}

TEST_F(DictionaryTest, ConstructorDictionariesStartFromThePrototype) {
    class_record *c = constructed_class();
    dictionary *proto = kiv::dictionary_prototype_of_class(c);
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(kiv::dictionary_prototype_of_class(c), proto);  // made once, kept by the class
    dictionary_appendlong(proto, K("size"), 10);
    dictionary_appendlong(proto, K("color"), 3);

    // Made here: a copy of the prototype, owned by the caller, stdargs told the arguments.
    char owned = 0;
    atom args[] = {L(1), L(2)};
    g_stdargs = {};
    // The call sets owned to 1 for a dictionary it makes itself, which means that the caller must
    // free it; here the wrapper does so.
    Dict made(object_dictionary_fromnewargs(nullptr, c, 2, args, 0, &owned));
    ASSERT_NE(made.d, nullptr);
    EXPECT_EQ(owned, 1);
    EXPECT_NE(made.d, proto);
    EXPECT_EQ(ordered_keys(made), (std::vector<std::string>{"size", "color"}));
    EXPECT_EQ(g_stdargs.d, made.d);
    EXPECT_EQ(g_stdargs.name, K("dicttest_constructed"));
    EXPECT_EQ(g_stdargs.argc, 2);

    // The caller's dictionary is completed with what it lacks and stays the caller's.
    Dict given;
    dictionary_appendlong(given, K("size"), 99);
    atom with_dict[] = {O(given.d)};
    // Set to 1 beforehand, so the 0 found afterwards shows that the call wrote it. A 0 means that
    // the dictionary was the caller's already, which is why the result is not put into a second
    // wrapper.
    owned = 1;
    g_stdargs = {};
    EXPECT_EQ(object_dictionary_fromnewargs(nullptr, c, 1, with_dict, 0, &owned), given.d);
    EXPECT_EQ(owned, 0);
    EXPECT_EQ(g_stdargs.argc, -1);  // no arguments left for stdargs
    int64_t size = 0, color = 0;
    dictionary_getlong(given, K("size"), &size);
    dictionary_getlong(given, K("color"), &color);
    // Key size was in the given dictionary and keeps 99 in spite of the prototype's 10; color was
    // missing and is filled in with 3.
    EXPECT_EQ(size, 99);
    EXPECT_EQ(color, 3);

    // The prototype copy is read-only and independent.
    Dict copy(class_cloneprototype(c));
    ASSERT_NE(copy.d, nullptr);
    EXPECT_NE(kiv::imp(copy)->mode & kiv::dict_readonly, 0);
    // Being read-only does not prevent this store. It goes into the copy, so the prototype must
    // still read 10.
    dictionary_appendlong(copy, K("size"), 1);
    int64_t proto_size = 0;
    dictionary_getlong(proto, K("size"), &proto_size);
    EXPECT_EQ(proto_size, 10);
}

TEST_F(DictionaryTest, APatcherIsAddedAsAReference) {
    class_record *c = constructed_class();
    probe *patcher = make_probe(7);
    char owned = 0;
    {
        Dict made(object_dictionary_fromnewargs(patcher, c, 0, nullptr, 0, &owned));
        ASSERT_NE(made.d, nullptr);
        void *p = nullptr;
        EXPECT_EQ(dictionary_getobject(made, K("#P"), &p), KIV_ERR_NONE);
        EXPECT_EQ(p, patcher);
    }
    // The dictionary has gone by now and the patcher is still alive, so it was stored under its
    // key without being owned.
    EXPECT_TRUE(alive(patcher));
    object_free(patcher);

    // A class without a prototype starts from an empty dictionary.
    class_record *bare = class_new("dicttest_bare", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    // Having no prototype is no error: the caller gets a dictionary it can use, with no entries in
    // it, and not a null pointer.
    Dict empty(class_cloneprototype(bare));
    ASSERT_NE(empty.d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(empty), 0);
}

TEST_F(DictionaryTest, BuildingAPrototypeEntersEachAttributeDefault) {
    kiv::attributes_classinit();
    class_record *c = class_new("dicttest_attrs", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    // A default is itself an attribute, named "default" and attached to the attribute it belongs
    // to. Returning the attribute lets the call be nested inside class_addattr.
    auto with_default = [](void *attr, long n, atom *atoms) {
        object_addattr(attr, attribute_new_atoms("default", gensym("atom"), 0, n, atoms));
        return attr;
    };
    atom twelve[] = {L(12)};
    atom range[] = {L(0), L(10)};
    class_addattr(c, with_default(attribute_new("size", gensym("long"), 0, nullptr, nullptr), 1, twelve));
    class_addattr(c, with_default(attribute_new("range", gensym("atom"), 0, nullptr, nullptr), 2, range));
    class_addattr(c, attribute_new("plain", gensym("long"), 0, nullptr, nullptr));

    // Turns the attached defaults into entries. The single atom 12 can be read as an integer, the
    // two atoms 0 and 10 become a list, and the attribute without a default adds nothing.
    ASSERT_EQ(class_buildprototype(c), KIV_ERR_NONE);
    dictionary *proto = kiv::dictionary_prototype_of_class(c);
    ASSERT_NE(proto, nullptr);
    int64_t size = 0;
    EXPECT_EQ(dictionary_getlong(proto, K("size"), &size), KIV_ERR_NONE);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(dictionary_entryisatomarray(proto, K("range")), 1);  // several atoms: a list
    long n = 0;
    atom *atoms = nullptr;
    dictionary_getatoms(proto, K("range"), &n, &atoms);
    EXPECT_EQ(shown(n, atoms), "0 10");
    EXPECT_EQ(dictionary_hasentry(proto, K("plain")), 0);  // no default, no entry
}

// ---- the console's dictionary text --------------------------------------------------------------------------------

TEST_F(DictionaryTest, DictionaryTextIndentsNestedDictionaries) {
    Dict d;
    dictionary_appendlong(d, K("a"), 1);
    dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, K("c"), K("x"));
    dictionary_appendatoms(inner, K("empty"), 0, nullptr);
    dictionary_appenddictionary(d, K("b"), inner);
    atom list[] = {L(1), S("two"), L(3)};
    dictionary_appendatoms(d, K("l"), 3, list);

    char *text = nullptr;
    ASSERT_EQ(kiv::kivwindow_dictionarytext(d, &text), KIV_ERR_NONE);
    // Each level of nesting is indented by three spaces. A nested dictionary starts on the line
    // after its key, an empty list leaves nothing after the colon, the atoms of a list stand side
    // by side, and no line break follows the last entry.
    EXPECT_STREQ(text, "a: 1\nb: \n   c: x\n   empty: \nl: 1 two 3");
    sysmem_freeptr(text);

    // A dictionary that holds itself is written without end.
    dictionary_appendobject_flags(inner, K("self"), inner, ownflag_notowned);
    // The inner dictionary now holds a reference to itself. The reference is not owned, so freeing
    // the inner dictionary does not try to free it again through its own entry.
    ASSERT_EQ(kiv::kivwindow_dictionarytext(d, &text), KIV_ERR_NONE);
    EXPECT_NE(std::string(text).find("   self: "), std::string::npos);
    sysmem_freeptr(text);

    // A null dictionary is reported as an error, and the output is set to null, which also
    // replaces the pointer to the text freed a moment ago.
    EXPECT_EQ(kiv::kivwindow_dictionarytext(nullptr, &text), KIV_ERR_GENERIC);
    EXPECT_EQ(text, nullptr);
}

// Stands in for the function that turns atoms into text. The angle brackets it adds show up in the
// dictionary's text and prove that the replacement was used; 2.5 becomes "<f2.5>".
kiv_err fake_gettext(long count, atom *atoms, long *size, char **text, long) {
    std::string t = "<" + kiv::test::show(atoms[0]) + ">";
    EXPECT_EQ(count, 1);
    *text = static_cast<char *>(sysmem_newptr(t.size() + 1));
    // The terminating zero is copied as well, and the size reported afterwards includes it.
    std::memcpy(*text, t.c_str(), t.size() + 1);
    *size = long(t.size() + 1);
    return KIV_ERR_NONE;
}

TEST_F(DictionaryTest, DictionaryTextUsesTheAtomTextFormAndIsPosted) {
    // Takes a full copy of the replaceable functions before changing one of them. They are shared
    // by the whole process, so the copy is assigned back at the end of the test.
    const StringSeams saved = string_seams();
    string_seams().gettext = fake_gettext;
    Dict d;
    dictionary_appendfloat(d, K("f"), 2.5);
    char *text = nullptr;
    ASSERT_EQ(kiv::kivwindow_dictionarytext(d, &text), KIV_ERR_NONE);
    EXPECT_STREQ(text, "f: <f2.5>");
    sysmem_freeptr(text);

    // Empties the list of posts first, so that the text found below can only have come from the
    // call being tested.
    kiv::test::clear_posts();
    object_postdictionary(nullptr, d);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "f: <f2.5>", POSTKIND_POST));
    string_seams() = saved;
}

}  // namespace
