// The owners of object classes (tags per package), clippings and
// code-generation operators, fed rows by hand through "baseresult" and
// "finalize" as the file database would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/browsermodel.h"
#include "browser/objectowners.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "support/support.h"

namespace {

using namespace kiv;

// Plays the part of the browser towards the category owners: looks one up by name, feeds it rows,
// then asks for tabs, options and queries and checks the answers. For object classes the rows come
// in numbered rounds, first the packages and then the tags of each, and finalize must follow the
// last row before the tabs are read. The operator owner gives no SQL and hands out its rows
// through "results" and "nthresult" instead. Indexes travel as pointer-sized numbers, with null
// for 0.
symbol *S(const char *s) { return gensym(s); }

// The tabs are an array of dictionaries. A missing tab list gives an empty result and a tab
// without a label gives "?", so a comparison fails readably.
std::vector<std::string> labels(dictionary *tabs) {
    std::vector<std::string> out;
    atomarray *list = nullptr;
    if (!tabs || dictionary_getatomarray(tabs, S("tabs"), reinterpret_cast<void **>(&list)) != 0) return out;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &n, &av);
    for (long i = 0; i < n; i++) {
        symbol *s = nullptr;
        dictionary_getsym(static_cast<dictionary *>(av[i].value.o), S("label"), &s);
        out.push_back(s ? s->name : "?");
    }
    return out;
}

// Does not check the index: the tab must exist, and its subcategories must be symbols.
std::vector<std::string> subcategories(dictionary *tabs, long tab) {
    std::vector<std::string> out;
    atomarray *list = nullptr;
    dictionary_getatomarray(tabs, S("tabs"), reinterpret_cast<void **>(&list));
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &n, &av);
    long count = 0;
    atom *subs = nullptr;
    dictionary_getatoms(static_cast<dictionary *>(av[tab].value.o), S("subcategories"), &count, &subs);
    for (long i = 0; i < count; i++) out.push_back(subs[i].value.s->name);
    return out;
}

class ObjectOwnersTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Has to run before the tests look up an owner by name.
        objectowners_install();
    }
};

TEST_F(ObjectOwnersTest, PackagesBecomeTabsWithTheirTags) {
    void *owner = categoryowner_find(S("browser_objects"), S("box"));
    ASSERT_NE(owner, nullptr);
    char *sql = nullptr;
    // Round 0 asks for the packages; the rounds after it ask for the tags of one package each.
    object_method(owner, S("basequery"), nullptr, &sql);
    ASSERT_NE(sql, nullptr);
    for (const char *p : {"Synth", "testpackage", "", "Tools"}) {
        const char *row[] = {p};
        object_method(owner, S("baseresult"), nullptr, nullptr, nullptr, row);
    }
    // Tools was the fourth row but is round 2: testpackage and the empty name were passed over,
    // which leaves Synth as 1 and Tools as 2.
    object_method(owner, S("basequery"), reinterpret_cast<void *>(2), &sql);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(std::string(sql).find("_package = 'Tools'"), std::string::npos);
    object_method(owner, S("basequery"), reinterpret_cast<void *>(3), &sql);
    // A null query says that there are no more rounds.
    EXPECT_EQ(sql, nullptr);
    // The tags are split at commas and trimmed, and the blank one is dropped. The package name is
    // taken off the front of "Synth Timing", and "lists" gets a capital; sorted, that makes Lists,
    // Timing, UI.
    const char *synth[] = {"Synth Timing, lists,  ,UI"};
    object_method(owner, S("baseresult"), reinterpret_cast<void *>(1), nullptr, nullptr, synth);
    object_method(owner, S("finalize"));

    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    EXPECT_EQ(labels(tabs), (std::vector<std::string>{"All", "Synth", "Tools"}));
    EXPECT_EQ(subcategories(tabs, 1), (std::vector<std::string>{"All", "Lists", "Timing", "UI"}));
    long count = 0;
    object_method(owner, S("submenucount"), reinterpret_cast<void *>(1), &count);
    // The count leaves out the "All" that heads the subcategories.
    EXPECT_EQ(count, 3);

    dictionary *option = nullptr;
    // Both indexes count "All" as 0, so tab 1 is Synth and subcategory 2 is Timing. The caller
    // frees the dictionary it gets.
    object_method(owner, S("ouc_dictionary"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(2), &option);
    symbol *cat = nullptr, *sub = nullptr;
    dictionary_getsym(option, S("category"), &cat);
    dictionary_getsym(option, S("subcategory"), &sub);
    EXPECT_EQ(cat, S("Synth"));
    EXPECT_EQ(sub, S("Timing"));
    object_method(owner, S("query"), S("c"), option, &sql);
    ASSERT_NE(sql, nullptr);
    std::string q = sql;
    EXPECT_NE(q.find("AND _package='Synth'"), std::string::npos) << q;
    // Typed text matches at the start of a name or right after a dot within it.
    EXPECT_NE(q.find("AND ( _name LIKE 'c%' OR _name LIKE '%.c%' )"), std::string::npos) << q;
    // The shown name Timing is turned back into the stored tag with its package name in front, and
    // it has to begin a tag: either the first one or one after a comma.
    EXPECT_NE(q.find("AND (_tags LIKE 'Synth Timing%' OR _tags LIKE '%,Synth Timing%')"), std::string::npos) << q;
    EXPECT_NE(q.find("_tags NOT LIKE 'Operator%'"), std::string::npos) << q;
    object_free(option);
}

TEST_F(ObjectOwnersTest, OperatorTabsAndSearch) {
    for (const char *name : {"cos", "cosh", "acos", "clip", "newobj", "count"}) {
        class_record *c = class_new(name, nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_register(S("dsp.zom"), c);
    }
    void *owner = categoryowner_find(S("browsezomop_dsp"), S("box"));
    ASSERT_NE(owner, nullptr);
    object_method(owner, S("finalize"));

    // Without the engine's operator dictionary: an error and only "All".
    S("dsp.zom")->thing = nullptr;
    // Earlier posts are cleared so that the error found below comes from this request for the
    // tabs.
    kiv::test::clear_posts();
    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    EXPECT_EQ(labels(tabs), (std::vector<std::string>{"All"}));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "zomop_dsp can't get operator dictionary"));
    object_free(tabs);

    dictionary *ops = dictionary_sprintf("@Math @Filter");
    dictionary *math = dictionary_sprintf("@cos 1 @clip 1");
    dictionary_appenddictionary(ops, S("Math"), math);
    dictionary_appenddictionary(ops, S("Filter"), dictionary_sprintf("@onepole 1"));
    S("dsp.zom")->thing = ops;
    object_method(owner, S("filtertab"), &tabs);
    // The tabs follow the order of the dictionary and are not sorted, or Filter would come before
    // Math.
    EXPECT_EQ(labels(tabs), (std::vector<std::string>{"All", "Math", "Filter"}));
    object_free(tabs);
    dictionary *option = nullptr;
    object_method(owner, S("ouc_dictionary"), reinterpret_cast<void *>(2), nullptr, &option);
    symbol *cat = nullptr;
    dictionary_getsym(option, S("category"), &cat);
    EXPECT_EQ(cat, S("Filter"));
    object_free(option);

    // Two letters match the start of a name, so "co" leaves out acos; with three, "cos" is found
    // inside it as well. A category limits the rows to its own operators, listed in the
    // dictionary's order: cos before clip.
    struct Case {
        const char *text;
        const char *category;
        std::vector<std::string> rows;
    } cases[] = {
        {"co", "", {"cos", "cosh", "count"}},
        {"cos", "", {"acos", "cos", "cosh"}},
        {"", "Math", {"cos", "clip"}},
        {"cl", "Math", {"clip"}},
    };
    for (const Case &c : cases) {
        dictionary *extra = dictionary_new();
        if (*c.category) dictionary_appendsym(extra, S("category"), S(c.category));
        // Starts as a value that is not null, so the check below proves that the owner set it to
        // null itself.
        char *sql = reinterpret_cast<char *>(1);
        object_method(owner, S("query"), S(c.text), extra, &sql);
        EXPECT_EQ(sql, nullptr);
        long rows = 0, fields = 0;
        object_method(owner, S("results"), &rows, &fields);
        std::vector<std::string> got;
        for (long i = 0; i < rows; i++) {
            char **row = nullptr;
            // The rows are fetched one by one after the query; the first field of a row is the
            // operator's name.
            object_method(owner, S("nthresult"), reinterpret_cast<void *>(i), &row);
            got.push_back(row[0]);
        }
        EXPECT_EQ(got, c.rows) << c.text << " " << c.category;
        object_free(extra);
    }
    // The symbol must let go of the dictionary before it is freed, or it would point to freed
    // memory for whatever runs next.
    S("dsp.zom")->thing = nullptr;
    object_free(ops);
}

TEST_F(ObjectOwnersTest, ClippingNamesAndDescriptions) {
    void *wusp = categoryowner_find(S("browsewusp"), S("box"));
    ASSERT_NE(wusp, nullptr);
    struct Case {
        const char *file;
        long skip;
        const char *display;
    } cases[] = {{"wu.synth.kivpat", 0, "synth"}, {"plain.kivpat", 1, ""}};
    // The display name loses the leading "wu." and the extension, so wu.synth.kivpat shows as
    // synth. A file without that beginning is skipped.
    for (const Case &c : cases) {
        // The second field is the clipping's text, from which the description between the two ##
        // marks is taken, without its blanks.
        const char *row[] = {c.file, "## A synth ## rest"};
        char *display = nullptr;
        long skip = 0;
        void *metadata = nullptr;
        symbol *kind = nullptr;
        object_method(wusp, S("filter"), nullptr, reinterpret_cast<void *>(2), row, nullptr, &display, &skip, &metadata,
                      &kind);
        EXPECT_EQ(skip, c.skip) << c.file;
        // For a skipped row there is no name to compare and no metadata to read or free.
        if (skip) continue;
        EXPECT_STREQ(display, c.display);
        const char *description = nullptr;
        dictionary_getstring(static_cast<dictionary *>(metadata), S("description"), &description);
        EXPECT_STREQ(description, "A synth");
        object_free(metadata);
    }
}

}  // namespace
