// The category owners of files by kind, fed rows by hand through
// "baseresult" and "finalize" as the file database would, and the collections
// owner, which makes its rows from the user's collection files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "browser/collections.h"
#include "browser/fileowners.h"
#include "files/packages.h"
#include "files/filetypes_internal.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/class.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "support/maindouble.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv;

// Equal texts give one and the same symbol pointer, so the checks on kinds and categories below
// compare pointers.
symbol *S(const char *s) { return gensym(s); }

// Reads the labels in tab order. A label may be stored as a symbol or as a string, so both are
// tried; a tab with neither adds nothing. Null tabs or a missing "tabs" entry give an empty list.
std::vector<std::string> tab_labels(dictionary *tabs) {
    std::vector<std::string> out;
    atomarray *list = nullptr;
    if (!tabs || dictionary_getatomarray(tabs, S("tabs"), reinterpret_cast<void **>(&list)) != 0) return out;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &n, &av);
    for (long i = 0; i < n; i++) {
        auto *tab = static_cast<dictionary *>(av[i].value.o);
        symbol *s = nullptr;
        const char *str = nullptr;
        if (dictionary_getsym(tab, S("label"), &s) == 0 && s) out.push_back(s->name);
        else if (dictionary_getstring(tab, S("label"), &str) == 0) out.push_back(str);
    }
    return out;
}

// What an owner answers for one row. A nonzero skip leaves the row out of the list; the other
// fields keep their defaults when the owner does not set them.
struct Filtered {
    long skip = 0;
    std::string display;
    symbol *kind = nullptr;
    dictionary *metadata = nullptr;
};

// Sends one row to the owner's "filter" the way a query's result row would arrive: its index, the
// column count and the columns as C strings. `extra` holds the options of the chosen tab, and null
// means no restriction. The display text is copied, but the metadata is handed on as a pointer for
// the test to deal with.
Filtered filter(void *owner, std::vector<const char *> row, dictionary *extra, long index = 0) {
    Filtered f;
    char *display = nullptr;
    void *metadata = nullptr;
    object_method(owner, S("filter"), reinterpret_cast<void *>(index), reinterpret_cast<void *>(long(row.size())),
                  const_cast<char **>(row.data()), extra, &display, &f.skip, &metadata, &f.kind);
    if (display) f.display = display;
    f.metadata = static_cast<dictionary *>(metadata);
    return f;
}

class FileOwnersTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        char pattern[] = "/tmp/kiv-owners-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "docs");
        fs::create_directories(root_ / "app");
        // Points the user's documents at the temporary tree before the paths start up, so the
        // collections read in these tests are the ones that user_collection() writes and not those
        // of the person running them.
        setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
        std::ofstream(root_ / "app" / "kiv").put('\n');
        packages_reset();
        path_startup((root_ / "app" / "kiv").c_str());
        collection_initclasses();
        fileowners_install();
        // Images pass the filter by a suffix that the image reader takes (flag 2).
        if (!(fileformat_suffixflags("x.png") & 2))
            fileformat_registersuffix(S(".png"), S("PNGf"), 2, S("PNG image"), S("imagefile"));
    }
    void TearDown() override {
        packages_reset();
        path_shutdown();
        unsetenv("XDG_DOCUMENTS_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
        AppTest::TearDown();
    }
    // Only writes the file. The table that the owners consult does not notice it until
    // browsercollections_rebuild() runs or the collection manager's notice comes in.
    void user_collection(const std::string &name, const std::string &text) {
        fs::path folder = root_ / "docs" / path_appbasename() / "collections";
        fs::create_directories(folder);
        std::ofstream(folder / (name + ".kivcoll")) << text;
    }
    fs::path root_;
};

TEST_F(FileOwnersTest, AudioTabsDurationFilterAndScale) {
    void *owner = categoryowner_find(S("browser_audio"), S("box"));
    ASSERT_NE(owner, nullptr);
    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    EXPECT_EQ(tab_labels(tabs),
              (std::vector<std::string>{"All", "Impulses", "Hits", "Samples", "Loops", "Recordings"}));
    object_free(tabs);

    // The base query brings each file's metadata as JSON text.
    for (auto [name, ms] : {std::pair{"one.wav", "1000"}, {"two.wav", "2000"}}) {
        std::string meta = std::string(R"({"duration":)") + ms + R"(,"channels":6})";
        const char *row[] = {name, "/x", meta.c_str()};
        object_method(owner, S("baseresult"), nullptr, nullptr, nullptr, row);
    }
    const char *broken[] = {"bad.wav", "/x", "{not json"};
    // Unreadable JSON must not stop the pass. The file just gets no entry, and so the filter
    // leaves it out below even without a duration range.
    object_method(owner, S("baseresult"), nullptr, nullptr, nullptr, broken);
    object_method(owner, S("finalize"));
    // Starts as a non-null marker, so the check for null proves that the owner wrote the answer
    // itself.
    char *sql = reinterpret_cast<char *>(1);
    object_method(owner, S("basequery"), nullptr, &sql);
    EXPECT_EQ(sql, nullptr);  // finished: no more base queries

    // The range includes its lower end and excludes its upper one: 1000 ms passes and 2000 ms is
    // skipped. Neighbouring ranges can thus share a limit without listing a file twice.
    dictionary *hits = dictionary_sprintf("@minduration 1000. @maxduration 2000.");
    Filtered one = filter(owner, {"one.wav", "One"}, hits);
    EXPECT_EQ(one.skip, 0);
    EXPECT_EQ(one.display, "One");
    EXPECT_EQ(one.kind, S("audiofile"));
    EXPECT_EQ(filter(owner, {"two.wav", "Two"}, hits).skip, 1);
    EXPECT_EQ(filter(owner, {"bad.wav", "Bad"}, nullptr).skip, 1);  // no metadata entry
    EXPECT_EQ(filter(owner, {"two.wav", "Two"}, nullptr).skip, 0);
    object_free(hits);

    // The details of a six-channel file.
    dictionary *item = dictionary_sprintf("@filename one.wav @kind audiofile");
    // The metadata from the filter moves into the item as a sub-dictionary. From here on the test
    // frees the item and not the metadata.
    dictionary_appenddictionary(item, S("metadata"), one.metadata);
    char *text = nullptr;
    // Starts at 1 so that the 0 has to come from the owner; the test accordingly does not free the
    // text.
    long owned = 1;
    object_method(owner, S("makedetails"), item, &text, &owned);
    EXPECT_EQ(owned, 0);
    // The duration of 1000 ms is shown as 1.0 seconds and the channel count as a number. The
    // metadata has no format, which gives "Unknown".
    EXPECT_STREQ(text, "Name: one.wav<br/><br/>Format: Unknown<br/>Length: 1.0 seconds<br/>6 Channels");
    object_free(item);

    std::vector<std::string> labels;
    // The positions are 24 steps apart, but the durations are not evenly spaced: 275 ms, 1.1, 3.5
    // and 16 seconds. The unit changes along the way, from samples to milliseconds to seconds.
    for (long p : {15, 39, 63, 87, 111}) labels.push_back(audio_scale_label(p));
    EXPECT_EQ(labels, (std::vector<std::string>{"600 samples", "275 ms", "1.1 seconds", "3.5 seconds", "16 seconds"}));

    struct Case {
        long lower, upper;
        double min, max;
    } cases[] = {{0, 127, 0, 4503599627370496.0}, {25, 75, 600, 8500}};
    // The full span from 0 to 127 has to come out as no real limit: from 0 up to 2 to the power of
    // 52. Positions 25 and 75 give 600 and 8500. The -1 starting values make a missing key fail
    // the comparison.
    for (const Case &c : cases) {
        audio_categoryowner_setrange(owner, c.lower, c.upper);
        dictionary *range = nullptr;
        object_method(owner, S("ouc_dictionary"), nullptr, nullptr, &range);
        double min = -1, max = -1;
        dictionary_getfloat(range, S("minduration"), &min);
        dictionary_getfloat(range, S("maxduration"), &max);
        EXPECT_EQ(min, c.min) << c.lower;
        EXPECT_EQ(max, c.max) << c.lower;
        object_free(range);
    }
}

TEST_F(FileOwnersTest, ImageTabsFollowTheIncludeFlagAndFilterNamesFiles) {
    user_collection("Beach", R"({"name":"Beach","type":"filelist","contents":["beach.photo.png"]})");
    user_collection("Zoo", R"({"name":"Zoo","type":"filelist","contents":["lion.png"]})");
    browsercollections_rebuild();
    // The namespace is used by this test alone. An owner is found by category and namespace and
    // outlives the test, so a shared name could bring rows gathered elsewhere.
    void *owner = categoryowner_find(S("browser_images"), S("i94a"));
    ASSERT_NE(owner, nullptr);
    char *sql = nullptr;
    // Before "finalize" the answer depends on the number passed: 2 gets no query, while 0 gets one
    // that names the T31 path.
    object_method(owner, S("basequery"), reinterpret_cast<void *>(2), &sql);
    EXPECT_EQ(sql, nullptr);
    object_method(owner, S("basequery"), reinterpret_cast<void *>(0), &sql);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(std::string(sql).find("T31:/%%"), std::string::npos);
    const char *lion[] = {"lion.png"};
    const char *beach[] = {"beach.photo.png"};
    // The lion is fed first, yet its tab comes after the beach one: the tabs do not follow the
    // order of the rows.
    object_method(owner, S("baseresult"), reinterpret_cast<void *>(1), nullptr, nullptr, lion);
    object_method(owner, S("baseresult"), reinterpret_cast<void *>(1), nullptr, nullptr, beach);
    object_method(owner, S("finalize"));
    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    EXPECT_EQ(tab_labels(tabs), (std::vector<std::string>{"All", "Beach", "Zoo"}));
    object_free(tabs);

    dictionary *option = nullptr;
    // The argument is the tab's index from 0: All, Beach, Zoo. The dictionary that comes back is
    // what "filter" takes as its options, so only files in the Zoo collection pass.
    object_method(owner, S("ouc_dictionary"), reinterpret_cast<void *>(2), nullptr, &option);
    symbol *cat = nullptr;
    dictionary_getsym(option, S("category"), &cat);
    EXPECT_EQ(cat, S("Zoo"));
    Filtered in = filter(owner, {"lion.png", "/pics"}, option);
    EXPECT_EQ(in.skip, 0);
    EXPECT_EQ(in.display, "lion");
    EXPECT_EQ(filter(owner, {"beach.photo.png", "/pics"}, option).skip, 1);
    object_free(option);
    Filtered all = filter(owner, {"beach.photo.png", "/pics"}, nullptr);
    // Only the last suffix is taken off, so the dot inside the name stays.
    EXPECT_EQ(all.display, "beach.photo");
    EXPECT_EQ(all.kind, S("imagefile"));
    // The metadata of these rows was not put into another dictionary, so the test frees it here.
    if (in.metadata) object_free(in.metadata);
    if (all.metadata) object_free(all.metadata);

    // A quote in the search text stays inside its literal.
    object_method(owner, S("query"), S("o'brien"), nullptr, &sql);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(std::string(sql).find("LIKE 'o''brien%'"), std::string::npos) << sql;
}

TEST_F(FileOwnersTest, CollectionsOwnerMakesRowsThatReachTheModel) {
    user_collection("Drums", R"({"name":"Drums","type":"filelist","contents":["kick.wav","snare.wav"]})");
    browsercollections_rebuild();
    void *owner = categoryowner_find(S("browsecollections"), S("i94b"));
    ASSERT_NE(owner, nullptr);
    // No rows are fed before this call, because this owner takes its content from the collection
    // files and not from base queries.
    object_method(owner, S("finalize"));
    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    EXPECT_EQ(tab_labels(tabs), (std::vector<std::string>{"Drums"}));
    object_free(tabs);
    dictionary *option = nullptr;
    // A null argument is index 0, the first tab. There is no "All" tab here, so this is already
    // Drums.
    object_method(owner, S("ouc_dictionary"), nullptr, nullptr, &option);
    ASSERT_NE(option, nullptr);

    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {{"", {"kick.wav", "snare.wav"}}, {"ki", {"kick.wav"}}, {"are", {"snare.wav"}}, {"ar", {}}};
    for (const Case &c : cases) {
        char *sql = reinterpret_cast<char *>(1);
        object_method(owner, S("query"), S(c.text), option, &sql);
        // Null instead of a statement says that the owner holds the rows itself. They are then
        // fetched through "results", which gives the count, and "nthresult", one row at a time
        // with the file name in the first column.
        EXPECT_EQ(sql, nullptr);
        long rows = -1, fields = 0;
        object_method(owner, S("results"), &rows, &fields);
        std::vector<std::string> got;
        for (long i = 0; i < rows; i++) {
            char **row = nullptr;
            object_method(owner, S("nthresult"), reinterpret_cast<void *>(i), &row);
            got.push_back(row[0]);
        }
        EXPECT_EQ(got, c.names) << c.text;
    }

    // Through the model: items without "kind", as the database knows none.
    kiv::test::DrivenQueues queues;
    void *model = browsermodel_new();
    dictionary *state = dictionary_new();
    dictionary_appendsym(state, S("category"), S("browsecollections"));
    dictionary_appendsym(state, S("text"), S("kick"));
    dictionary_appendsym(state, S("classnamespace"), S("i94b"));
    // The options go into the query's dictionary and are not freed separately afterwards;
    // releasing the state is all the test does with them.
    dictionary_appenddictionary(state, S("extra"), option);
    object_method(model, S("query"), state);
    object_release(state);
    queues.advance(20);
    object_free(model);
    EXPECT_TRUE(browsercollections_contains(S("kick.wav"), S("Drums")));
    EXPECT_FALSE(browsercollections_contains(S("hat.wav"), S("Drums")));
}

// An owner reads the preference when it is made, so each half of the test asks for a namespace not
// used before. Asking for the first one again would return the owner that already exists.
TEST_F(FileOwnersTest, BuiltInContentPreferenceStartsNewOwners) {
    auto query_of = [](void *owner) {
        char *sql = nullptr;
        object_method(owner, S("query"), S(""), nullptr, &sql);
        return std::string(sql ? sql : "");
    };
    void *included = categoryowner_find(S("browser_audio"), S("i94pref1"));
    EXPECT_EQ(query_of(included).find("T31:/%%"), std::string::npos);
    preferences_setchar(S("audiobrowser_factorycontent"), 0);
    void *excluded = categoryowner_find(S("browser_audio"), S("i94pref2"));
    EXPECT_NE(query_of(excluded).find("AND (_path NOT LIKE 'T31:/%%'"), std::string::npos);
    // Put back to 1, or owners made by later tests would leave out the built-in content as well.
    preferences_setchar(S("audiobrowser_factorycontent"), 1);
}

TEST_F(FileOwnersTest, BaseQueryPassFinishesTheOwnerAndCollectionNoticesRemakeTheTable) {
    void *model = browsermodel_new();
    // One message runs the whole pass for the owner, up to and including "finalize". The owner
    // looked up afterwards by the same pair is the one that the model worked on.
    object_method(model, S("basequery"), S("browser_images"), S("i94pass"));
    void *owner = categoryowner_find(S("browser_images"), S("i94pass"));
    char *sql = reinterpret_cast<char *>(1);
    object_method(owner, S("basequery"), nullptr, &sql);
    EXPECT_EQ(sql, nullptr);  // finalize came: no more base queries
    object_method(model, S("basequery"), S("i94_nobody"), S("box"));  // no owner: nothing happens
    object_free(model);

    // Rebuilding first sets the table to the files on disk, so Cymbals is known to be absent
    // before its file is written.
    browsercollections_rebuild();
    EXPECT_FALSE(browsercollections_contains(S("hat.wav"), S("Cymbals")));
    user_collection("Cymbals", R"({"name":"Cymbals","type":"filelist","contents":["hat.wav"]})");
    // The sender decides: a notice from another object returns 0 and leaves the table as it was,
    // although the new file is already on disk. The same notice from the collection manager
    // returns 1 and has the table remade.
    EXPECT_EQ(collections_categoryowner_notify(owner, S("modified"), S("Cymbals")), 0);  // not the manager
    EXPECT_FALSE(browsercollections_contains(S("hat.wav"), S("Cymbals")));
    EXPECT_EQ(collections_categoryowner_notify(collection_manager(), S("modified"), S("Cymbals")), 1);
    EXPECT_TRUE(browsercollections_contains(S("hat.wav"), S("Cymbals")));
    atomarray *names = atomarray_new(0, nullptr);
    browsercollections_listcontaining(S("hat.wav"), names);
    // The second call finds the name in the array already and must not add it again, so the size
    // stays 1.
    browsercollections_listcontaining(S("hat.wav"), names);
    EXPECT_EQ(atomarray_getsize(names), 1);
    object_free(names);
}

struct Listener {
    object_header header;
    long bangs;
};
// Counts just the one message, so other notices that reach the listener do not disturb the count.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *) {
    if (msg == S("bbbang")) x->bangs++;
}

TEST_F(FileOwnersTest, BbbangTurnsItsBangIntoANotification) {
    bbbang_install();
    static class_record *c = [] {
        class_record *r = class_new("i94bbbanglistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(r, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    auto *l = static_cast<Listener *>(object_alloc(c));
    // The class was made without a constructor, so the test sets the counter itself.
    l->bangs = 0;
    void *b = object_new(S("box"), S("bbbang"));
    ASSERT_NE(b, nullptr);
    // Registers the object and attaches the listener in one step. It has to come before the bang,
    // since a notification reaches only the clients attached at that time.
    object_attach_byptr_register(l, b, S("box"));
    object_method(b, S("bang"));
    EXPECT_EQ(l->bangs, 1);
    object_free(b);
    object_free(l);
}

TEST_F(FileOwnersTest, DetailsAndSnippetConditions) {
    void *plugin = categoryowner_find(S("browser_plugin"), S("box"));
    // The ampersand has to be escaped, as the details are markup: A&B becomes A&#0038;B. No other
    // facts are given, so the text ends after the name.
    dictionary *item = dictionary_sprintf("@filename x @displayname A&B");
    char *text = nullptr;
    long owned = 1;
    object_method(plugin, S("makedetails"), item, &text, &owned);
    EXPECT_STREQ(text, "<b>A&#0038;B</b><br />");
    object_free(item);

    // For snippets the namespace is also a condition: the owner for "kolt" asks only for rows
    // whose metadata names that type. The base query must carry the same condition as the search,
    // or the owner would gather snippets that its queries never return.
    void *snippet = categoryowner_find(S("browser_snippet"), S("kolt"));
    char *sql = nullptr;
    object_method(snippet, S("query"), S(""), nullptr, &sql);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(std::string(sql).find("AND (_meta LIKE '%: \"kolt\"%')"), std::string::npos) << sql;
    object_method(snippet, S("basequery"), nullptr, &sql);
    ASSERT_NE(sql, nullptr);
    EXPECT_NE(std::string(sql).find("AND (_meta LIKE '%: \"kolt\"%')"), std::string::npos) << sql;
}

}  // namespace
