// The browser model (one run per burst of queries, results handed to its
// clients), the owner registry, and the query helpers the owners share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/browsermodel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "support/maindouble.h"

namespace {

using namespace kiv;

// Drives the browser model with two kinds of test owner, one that lists rows from a fixed table
// and one that answers with SQL text, and with a client that records what it is sent.
// install_owners registers both owner kinds once per process. The model tests attach a client,
// send "query" with a state dictionary and advance driven queues, so that a run happens at a known
// moment and its notice lands in g_delivered. The helper tests at the end need no model and call
// the functions directly.
symbol *S(const char *s) { return gensym(s); }

// The cast drops the signature, so the compiler no longer checks that a handler's parameters fit
// the message it is registered for. A change to a handler's parameters must be matched by hand to
// what the sender passes.
template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(f);
}

// ---- an owner that makes its own rows, and one that answers SQL text ----

struct Owner {
    // Stays first, because the pointer from object_alloc is cast straight to the struct and the
    // same address is used as an object.
    object_header header;
    symbol *classnamespace;
    long queries;
    symbol *lasttext;
};

// Four rows, one for each case: a name with a blank, a row the filter drops, a name that reads as
// a number, and an empty kind. Three of them should come out as items.
std::vector<std::vector<std::string>> g_rows = {{"my loop.wav", "audio"}, {"skip.wav", "audio"}, {"42", "audio"},
                                                {"nokind.txt", ""}};
// Holds the pointer pair of the row asked for last, so that it outlives owner_nthresult. The next
// call overwrites it.
std::vector<char *> g_rowptrs;
class_record *g_owner_class = nullptr;
class_record *g_sql_class = nullptr;

// A null SQL text goes with giving the rows through results and nthresult. The count and the last
// text let a test tell how often a query ran and with which state.
void owner_query(Owner *x, symbol *text, dictionary *, char **sql) {
    x->queries++;
    x->lasttext = text;
    *sql = nullptr;
}
// The text is a static array because the caller reads it after the return and takes a pointer to
// non-const characters.
void sql_query(Owner *x, symbol *, dictionary *, char **sql) {
    x->queries++;
    static char text[] = "SELECT _filename FROM _things";
    *sql = text;
}
void owner_results(Owner *, long *rows, long *fields) {
    *rows = long(g_rows.size());
    *fields = 2;
}
// The index is not checked, so it must stay below the row count that owner_results gives. The
// pointers lead into g_rows itself, which must not change while a row is in use.
void owner_nthresult(Owner *, long i, char ***row) {
    g_rowptrs = {g_rows[size_t(i)][0].data(), g_rows[size_t(i)][1].data()};
    *row = g_rowptrs.data();
}
void owner_filter(Owner *, long, long, char **row, dictionary *, char **display, long *skip, void **metadata,
                  symbol **kind) {
    // The early return leaves display, metadata and kind as the caller set them, so a skipped row
    // carries nothing but its skip mark.
    if (std::string(row[0]) == "skip.wav") {
        *skip = 1;
        return;
    }
    // Static so that the pointer handed out stays good after the return. It holds one text at a
    // time, and the next accepted row replaces it.
    static std::string shown;
    shown = std::string("shown ") + row[0];
    *display = shown.data();
    *kind = S(row[1]);
    // Only this row gets metadata, which lets the test check both an item that has the entry and
    // one that lacks it.
    if (std::string(row[0]) == "my loop.wav") *metadata = dictionary_sprintf("@length 2");
}

void *make_owner(class_record *c, symbol *classnamespace) {
    auto *x = static_cast<Owner *>(object_alloc(c));
    x->classnamespace = classnamespace;
    x->queries = 0;
    x->lasttext = nullptr;
    return x;
}
// A registered constructor is not told which class to make, so each class has its own, naming its
// global record.
void *owner_ctor(symbol *, symbol *ns) { return make_owner(g_owner_class, ns); }
void *sql_ctor(symbol *, symbol *ns) { return make_owner(g_sql_class, ns); }

void install_owners() {
    // SetUp calls this before every test of the fixture, while the classes and categories are
    // registered for the whole process.
    if (g_owner_class) return;
    g_owner_class = class_new("i94testowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(g_owner_class, as_method(&owner_query), "query", atomtype_cant, 0);
    class_addmethod(g_owner_class, as_method(&owner_results), "results", atomtype_cant, 0);
    class_addmethod(g_owner_class, as_method(&owner_nthresult), "nthresult", atomtype_cant, 0);
    class_addmethod(g_owner_class, as_method(&owner_filter), "filter", atomtype_cant, 0);
    class_register(S("nobox"), g_owner_class);
    // This class has no results or nthresult method, so its rows could only come from running the
    // SQL text.
    g_sql_class = class_new("i94testsqlowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(g_sql_class, as_method(&sql_query), "query", atomtype_cant, 0);
    class_addmethod(g_sql_class, as_method(&owner_filter), "filter", atomtype_cant, 0);
    class_register(S("nobox"), g_sql_class);
    categoryowner_register(S("i94_rows"), &owner_ctor);
    categoryowner_register(S("i94_sql"), &sql_ctor);
}

// ---- a client of the model ----

struct Client {
    object_header header;
};
// Plain pointers in order of arrival, with no reference taken. A null entry stands for a notice
// that came without a dictionary.
std::vector<dictionary *> g_delivered;

void client_notify(Client *, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("results")) g_delivered.push_back(static_cast<dictionary *>(data));
}

// The class is registered on the first call only, but each call allocates a new client, which the
// test frees.
void *client() {
    static class_record *c = [] {
        class_record *r = class_new("i94modelclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(r, as_method(&client_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return object_alloc(c);
}

// The caller owns the dictionary and releases it once the query has been sent.
dictionary *state(const char *category, const char *text, const char *ns = "box") {
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("category"), S(category));
    dictionary_appendsym(d, S("text"), S(text));
    dictionary_appendsym(d, S("classnamespace"), S(ns));
    return d;
}

// Null results, or a dictionary without the list, give an empty vector. The items are borrowed
// from the results, and each atom is taken to hold an object without a look at its tag.
std::vector<dictionary *> items_of(dictionary *results) {
    std::vector<dictionary *> out;
    atomarray *list = nullptr;
    if (!results || dictionary_getatomarray(results, S("results"), reinterpret_cast<void **>(&list)) != 0) return out;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &n, &av);
    for (long i = 0; i < n; i++) out.push_back(static_cast<dictionary *>(av[i].value.o));
    return out;
}

class BrowserModelTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        install_owners();
        // The list is global, so without this it would still hold pointers from an earlier test.
        g_delivered.clear();
    }
};

TEST_F(BrowserModelTest, QueriesWithinTenMillisecondsRunOnceWithTheLastState) {
    kiv::test::DrivenQueues queues;
    void *model = browsermodel_new();
    ASSERT_NE(model, nullptr);
    void *c = client();
    object_attach_byptr(c, model);
    auto *owner = static_cast<Owner *>(categoryowner_find(S("i94_rows"), S("box")));
    ASSERT_NE(owner, nullptr);
    // The owner is kept between lookups and may have served before, so runs are counted from here
    // and not from zero.
    long before = owner->queries;

    dictionary *first = state("i94_rows", "first");
    dictionary *second = state("i94_rows", "second");
    object_method(model, S("query"), first);
    // Released right after sending, so the later run cannot lean on the test's own reference.
    object_release(first);
    queues.advance(5);
    object_method(model, S("query"), second);
    object_release(second);
    // Now 10 ms after the first query and 5 ms after the second, with nothing run yet. The next 20
    // ms lead to one run, which sees only the second text.
    queues.advance(5);
    EXPECT_EQ(owner->queries, before);
    queues.advance(20);
    EXPECT_EQ(owner->queries, before + 1);
    EXPECT_EQ(owner->lasttext, S("second"));
    ASSERT_EQ(g_delivered.size(), 1u);

    // Rows the filter accepts become items in order; a name with a blank
    // stays one symbol, one that reads as a number is stored as a number, an
    // empty kind leaves the item without "kind".
    std::vector<dictionary *> items = items_of(g_delivered[0]);
    ASSERT_EQ(items.size(), 3u);
    symbol *name = nullptr, *kind = nullptr, *shown = nullptr;
    dictionary_getsym(items[0], S("filename"), &name);
    dictionary_getsym(items[0], S("kind"), &kind);
    dictionary_getsym(items[0], S("displayname"), &shown);
    EXPECT_EQ(name, S("my loop.wav"));
    EXPECT_EQ(kind, S("audio"));
    EXPECT_EQ(shown, S("shown my loop.wav"));
    EXPECT_TRUE(dictionary_hasentry(items[0], S("metadata")));
    int64_t number = 0;
    EXPECT_EQ(dictionary_getlong(items[1], S("filename"), &number), 0);
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(dictionary_hasentry(items[1], S("metadata")));
    EXPECT_FALSE(dictionary_hasentry(items[2], S("kind")));
    object_free(c);
    object_free(model);
}

TEST_F(BrowserModelTest, CategoryWithoutOwnerSendsThePreviousResultsAndSqlGivesAnEmptyList) {
    kiv::test::DrivenQueues queues;
    void *model = browsermodel_new();
    void *c = client();
    object_attach_byptr(c, model);

    // Before any run: the notice carries no dictionary.
    dictionary *none = state("i94_nobody", "x");
    // No owner is registered for this category, yet the client still gets a notice.
    object_method(model, S("query"), none);
    object_release(none);
    queues.advance(20);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0], nullptr);

    dictionary *sql = state("i94_sql", "abc");
    object_method(model, S("query"), sql);
    object_release(sql);
    queues.advance(20);
    ASSERT_EQ(g_delivered.size(), 2u);
    ASSERT_NE(g_delivered[1], nullptr);
    EXPECT_TRUE(dictionary_hasentry(g_delivered[1], S("results")));
    EXPECT_TRUE(items_of(g_delivered[1]).empty());

    dictionary *again = state("i94_nobody", "y");
    object_method(model, S("query"), again);
    object_release(again);
    queues.advance(20);
    ASSERT_EQ(g_delivered.size(), 3u);
    // The same pointer, not an equal copy: a query without an owner sends the last results again
    // and builds nothing new.
    EXPECT_EQ(g_delivered[2], g_delivered[1]);
    object_free(c);
    object_free(model);
}

TEST_F(BrowserModelTest, OwnersAreMadeOncePerCategoryAndClassNamespace) {
    void *a = categoryowner_find(S("i94_rows"), S("dsp.zom"));
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(categoryowner_find(S("i94_rows"), S("dsp.zom")), a);
    void *b = categoryowner_find(S("i94_rows"), S("nbl.zom"));
    EXPECT_NE(b, nullptr);
    // The class namespace is part of the key, so one category has a separate owner for each
    // namespace.
    EXPECT_NE(a, b);
    EXPECT_EQ(categoryowner_find(S("i94_unregistered"), S("box")), nullptr);
}

// ---- helpers ----

TEST(CategoryOwnerHelpers, LikeFilterEscapesAndChoosesItsForm) {
    // The form depends on the length after escaping. "ab" has two characters and gets the prefix
    // pattern alone, while "a_" becomes "a[_]", four characters, and also gets the pattern that
    // matches anywhere. A lone quote is doubled to two characters and stays short. Flag 1 adds a
    // match after a dot.
    struct Case {
        const char *text;
        long flags;
        const char *expected;
    } cases[] = {
        {"ab", 0, "AND _filename LIKE 'ab%'"},
        {"abc", 0, "AND ( _filename LIKE 'abc%' OR _filename LIKE '%abc%' )"},
        {"ab", 1, "AND ( _filename LIKE 'ab%' OR _filename LIKE '%.ab%' )"},
        {"a_", 0, "AND ( _filename LIKE 'a[_]%' OR _filename LIKE '%a[_]%' )"},
        {"o'brien", 0, "AND ( _filename LIKE 'o''brien%' OR _filename LIKE '%o''brien%' )"},
        {"'", 0, "AND _filename LIKE '''%'"},
    };
    for (const Case &c : cases) {
        char out[512];
        categoryowner_likefilter(out, sizeof out, "_filename", S(c.text), c.flags);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
}

TEST(CategoryOwnerHelpers, FactoryFilterKeepsItsDoubledPercentSigns) {
    char out[512];
    categoryowner_factoryfilter(out, sizeof out, 0);
    EXPECT_STREQ(out,
                 "AND (_path NOT LIKE 'T31:/%%' AND _path NOT LIKE './%%' AND _path NOT LIKE '%%examples%%')");
    categoryowner_factoryfilter(out, sizeof out, 1);
    // The buffer still holds the first filter, so this call has to write an empty string, not just
    // leave the buffer alone.
    EXPECT_STREQ(out, "");
}

TEST(CategoryOwnerHelpers, TextDescriptionReadsBetweenTheMarks) {
    // Blanks next to the marks are trimmed, and without a closing mark nothing is stored, so
    // "##abc" leaves no entry at all.
    struct Case {
        const char *text;
        const char *expected;  // null: nothing stored
    } cases[] = {
        {"## Granular delay ## more", "Granular delay"},
        {"##abc", nullptr},
        {"##abc##", "abc"},
        {"no marks here", nullptr},
    };
    for (const Case &c : cases) {
        dictionary *d = dictionary_new();
        categoryowner_textdescription(c.text, d);
        if (!c.expected) {
            EXPECT_FALSE(dictionary_hasentry(d, S("description"))) << c.text;
        } else {
            const char *got = nullptr;
            EXPECT_EQ(dictionary_getstring(d, S("description"), &got), 0) << c.text;
            EXPECT_STREQ(got ? got : "", c.expected);
        }
        object_free(d);
    }
    dictionary *d = dictionary_new();
    categoryowner_textdescription(("## " + std::string(600, 'x') + " ##").c_str(), d);
    const char *got = nullptr;
    dictionary_getstring(d, S("description"), &got);
    // Of the 600 characters between the marks 510 are kept: a long description is cut, not
    // refused.
    EXPECT_EQ(std::string(got ? got : "").size(), 510u);
    object_free(d);
}

}  // namespace
