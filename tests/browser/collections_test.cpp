// Collections: the objects and their dictionary form, the user's collection
// files (written, renamed and deleted with the manager's notices, never outside
// their folder), the package and factory sources, and completion of collection
// names in the search field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/collections.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/collection.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv;
using kiv::test::slurp;
using kiv::test::spit;

// Checks collections on real files in a temporary folder that stands for the user's documents and
// the application. The fixture points the path code at that folder, and a listener attached once
// to the collection manager writes its notices into g_notices, so tests can compare both the files
// and the order of the notices. Package and factory files are written first and then picked up by
// scan(). The completion tests build on the same fixture with a fixed set of names.
symbol *S(const char *s) { return gensym(s); }

// ---- notices of the collection manager ----

struct Listener {
    object_header header;
};
// Each entry is the message and the collection's name, such as "modified Grooves", so one
// comparison covers kind, name and order.
std::vector<std::string> g_notices;

void listener_notify(Listener *, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("modified") || msg == S("delete"))
        g_notices.push_back(std::string(msg->name) + " " + static_cast<symbol *>(data)->name);
}

// Made on the first call and kept for the whole process. It takes the manager from the symbol at
// that moment, which is why SetUp calls collection_initclasses before it.
void *listener() {
    static void *made = [] {
        class_record *c = class_new("i86collectionlistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), c);
        void *x = object_alloc(c);
        object_attach_byptr(x, S("##collectionmanager##")->thing);
        return x;
    }();
    return made;
}

// A dictionary from JSON text.
dictionary *json(const std::string &text) {
    dictionary *d = dictionary_new();
    // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value. On
    // bad text the test goes on with whatever was read. The caller frees the dictionary.
    EXPECT_EQ(dictionary_readjsonstring(d, 0, text.c_str()), 0) << text;
    return d;
}

// A null array gives an empty list, and an atom that is not a symbol shows as "<obj>", so the
// positions stay right.
std::vector<std::string> texts(atomarray *a) {
    std::vector<std::string> out;
    long n = 0;
    atom *av = nullptr;
    if (a) atomarray_getatoms(a, &n, &av);
    for (long i = 0; i < n; i++) out.push_back(av[i].tag == atomtype_sym ? av[i].value.s->name : "<obj>");
    return out;
}

// A missing key gives "<absent>" and an empty array gives an empty list, so a test can tell the
// two apart.
std::vector<std::string> names_of(dictionary *d, const char *key) {
    void *a = nullptr;
    if (!d || dictionary_getatomarray(d, S(key), &a) != KIV_ERR_NONE) return {"<absent>"};
    return texts(static_cast<atomarray *>(a));
}

// The pieces are pasted in without escaping: contents must already be JSON items with their own
// quotes, and a name must not need any. With "Grooves", "filelist" and a quoted a.wav the result
// is {"name":"Grooves","type":"filelist","contents":["a.wav"]}.
std::string collection_file(const std::string &name, const std::string &type, const std::string &contents) {
    return R"({"name":")" + name + R"(","type":")" + type + R"(","contents":[)" + contents + "]}";
}

// A private Documents folder, an application folder with a package whose
// "collections" folder holds two collections, and the factory list file.
class CollectionsTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        char pattern[] = "/tmp/kiv-coll-XXXXXX";
        // mkdtemp writes the final name into the array, so the pattern must be writable and root_
        // is set only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "docs");
        fs::create_directories(root_ / "app");
        // Set before the path code starts, so that the user's collection folder lies in the
        // temporary tree and not in the real Documents folder.
        setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
        // An ordinary file stands in for the program. Its path tells path_startup where the
        // application folder is.
        std::ofstream(root_ / "app" / "kiv").put('\n');
        packages_reset();
        path_startup((root_ / "app" / "kiv").c_str());
        collection_initclasses();
        listener();
        // Comes last, so notices sent during the set-up are not counted in the test.
        g_notices.clear();
    }
    void TearDown() override {
        packages_reset();
        path_shutdown();
        unsetenv("XDG_DOCUMENTS_DIR");
        std::error_code ec;
        // The error code form does not throw, so a failed removal can't keep the base class from
        // being torn down.
        fs::remove_all(root_, ec);
        AppTest::TearDown();
    }

    // Worked out on each call, because the application's base name comes from the path code, which
    // SetUp starts first.
    fs::path user_folder() { return root_ / "docs" / path_appbasename() / "collections"; }
    // Writes the file directly and not through the collection functions, so a test can prepare
    // files without going through the code it checks.
    void user_file(const std::string &name, const std::string &text) { spit(user_folder() / (name + ".kivcoll"), text); }
    // Only puts the file in place. A test has to call scan() afterwards for the package to be
    // found.
    void package(const std::string &pkg, const std::string &name, const std::string &text) {
        fs::path folder = root_ / "app" / "resources" / "packages" / pkg / "collections";
        spit(folder / (name + ".kivcoll"), text);
    }
    // Starts again from an empty package list and the same application path, so packages written
    // since SetUp are picked up.
    void scan() {
        packages_reset();
        path_startup((root_ / "app" / "kiv").c_str());
        packages_scan();
    }
    std::vector<std::string> user_files() {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty list and no exception. The names are
        // sorted afterwards, as a directory has no fixed order.
        for (auto &e : fs::directory_iterator(user_folder(), ec)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
};

TEST_F(CollectionsTest, ContainersGiveJoinedNamesAndFindTheirLeaves) {
    dictionary *d = json(R"({"collections":[
        {"name":"Kits","type":"container","contents":[
            {"name":"Acoustic","type":"filelist","contents":["kick.wav","snare.wav"]},
            {"name":"Vintage","type":"container","contents":[
                {"name":"808","type":"filelist","contents":["808.wav"]}]}]},
        {"name":"Loops","type":"query","contents":["loop","@kind","audiofile"]},
        {"name":"Empty","type":"container","contents":[]}]})");
    t_collectionlist *l = collectionlist_fromdictionary(d);
    ASSERT_NE(l, nullptr);
    // Counts the top-level entries, the empty container included. The names below are also three,
    // but they count leaves: two under "Kits", plus "Loops", and none from "Empty".
    EXPECT_EQ(collectionlist_getsize(l), 3);
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(collectionlist_getnames(l, &n, &names), 0);
    std::vector<std::string> got;
    for (long i = 0; i < n; i++) got.push_back(names[i]->name);
    // Only the array belongs to the caller. The names in it are symbols and are not freed.
    sysmem_freeptr(names);
    EXPECT_EQ(got, (std::vector<std::string>{"Kits/Acoustic", "Kits/Vintage/808", "Loops"}));

    t_collection *found = collectionlist_getnamed(l, S("Kits/Vintage/808"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(collection_getname(found), S("808"));
    EXPECT_EQ(collectionlist_getnamed(l, S("808")), nullptr);  // a nested leaf goes by its joined name
    EXPECT_EQ(collectionlist_getnamed(l, S("Kits")), nullptr);  // containers are not found themselves
    EXPECT_EQ(collectionlist_getindex(l, -1), nullptr);
    // Valid indexes are 0 to 2, so the size itself is already out of range, just as -1 is.
    EXPECT_EQ(collectionlist_getindex(l, 3), nullptr);

    // The container and the query round-trip through their dictionaries.
    dictionary *back = collectionlist_todictionary(l);
    t_collectionlist *again = collectionlist_fromdictionary(back);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(collectionlist_getnamed(again, S("Kits/Acoustic")), nullptr);
    t_collection *loops = collectionlist_getnamed(again, S("Loops"));
    ASSERT_NE(loops, nullptr);
    EXPECT_EQ(collection_gettype(loops), S("query"));
    atomarray *contents = collection_getcontents(loops);
    EXPECT_EQ(atomarray_getsize(contents), 3);
    // The caller frees the contents it is given, and the collection stays usable, as the clone
    // below shows.
    object_free(contents);
    EXPECT_EQ(collection_clone(collectionlist_getindex(again, 0)), nullptr);  // a container is not copied
    t_collection *copy = collection_clone(loops);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(collection_getname(copy), S("Loops"));
    // The clone is the caller's to free, while loops was looked up in the list and goes with it.
    object_free(copy);
    object_free(again);
    object_free(back);
    object_free(l);
    object_free(d);
}

TEST_F(CollectionsTest, DictionariesWithoutNameOrContentsMakeNoCollection) {
    // In the fourth case the nested dictionary has no type and is dropped, so one item of two
    // remains. An unknown type such as "odd" is no reason to refuse, but an empty name is, just
    // like a missing one.
    struct Case {
        const char *json;
        bool made;
        long contents;
    } cases[] = {
        {R"({"name":"A","type":"filelist"})", false, 0},
        {R"({"type":"filelist","contents":["a"]})", false, 0},
        {R"({"name":"A","type":"filelist","contents":[]})", true, 0},
        {R"({"name":"A","type":"filelist","contents":["x.wav",{"name":"B","contents":[]}]})", true, 1},
        {R"({"name":"","type":"filelist","contents":["x.wav"]})", false, 0},
        {R"({"name":"A","type":"odd","contents":["x.wav"]})", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        dictionary *d = json(c.json);
        t_collection *made = collection_fromdictionary(d);
        EXPECT_EQ(made != nullptr, c.made);
        if (made) {
            atomarray *a = collection_getcontents(made);
            EXPECT_EQ(atomarray_getsize(a), c.contents);
            object_free(a);
            object_free(made);
        }
        object_free(d);
    }
    dictionary *empty = json(R"({"collections":[]})");
    // A list with no collections in it gives null and not an empty object, so callers must check
    // the result.
    EXPECT_EQ(collectionlist_fromdictionary(empty), nullptr);
    object_free(empty);
}

TEST_F(CollectionsTest, UpdateWritesFileListsAndQueriesWithNotices) {
    dictionary *d = json(R"({"collections":[
        {"name":"Grooves","type":"filelist","contents":["a.wav","b.wav"]},
        {"name":"Fills","type":"query","contents":["fill"]},
        {"name":"Box","type":"container","contents":[]}]})");
    // The container is passed over without an error: the call succeeds, but only the file list and
    // the query get a file and a notice.
    ASSERT_EQ(collection_updatefromdictionary(d), 0);
    object_free(d);
    EXPECT_EQ(user_files(), (std::vector<std::string>{"Fills.kivcoll", "Grooves.kivcoll"}));
    // Notices follow the order of the dictionary, not that of the alphabet as the sorted file
    // names above do.
    EXPECT_EQ(g_notices, (std::vector<std::string>{"modified Grooves", "modified Fills"}));
    EXPECT_NE(slurp(user_folder() / "Grooves.kivcoll").find("\"b.wav\""), std::string::npos);

    // Read back by name and listed.
    t_collection *g = collection_readnamed(nullptr, 0, "Grooves");
    ASSERT_NE(g, nullptr);
    dictionary *files = nullptr;
    collection_getfilenames(g, &files);
    EXPECT_TRUE(dictionary_hasentry(files, S("a.wav")));
    EXPECT_TRUE(dictionary_hasentry(files, S("b.wav")));
    object_free(files);
    object_free(g);
    t_collection *q = collection_findbyname(S("Fills"));
    ASSERT_NE(q, nullptr);
    collection_getfilenames(q, &files);
    EXPECT_EQ(dictionary_getentrycount(files), 0);  // a saved search finds no files here
    object_free(files);
    object_free(q);
    atomarray *names = nullptr;
    ASSERT_EQ(collection_getallnames(&names, COLLECTION_SOURCE_USER), 0);
    auto listed = texts(names);
    // The order in which the folder is read is not part of what is checked here.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Fills", "Grooves"}));
    object_free(names);

    EXPECT_EQ(collection_updatefromdictionary(nullptr), -1);
}

TEST_F(CollectionsTest, RenameWritesTheNewFileBeforeDeletingTheOld) {
    user_file("Grooves", collection_file("Grooves", "filelist", R"("a.wav")"));
    user_file("Taken", collection_file("Taken", "filelist", R"("t.wav")"));
    user_file("Box", collection_file("Box", "container", ""));
    ASSERT_EQ(collection_renamenamed("Grooves", "Beats"), 0);
    EXPECT_EQ(user_files(), (std::vector<std::string>{"Beats.kivcoll", "Box.kivcoll", "Taken.kivcoll"}));
    // The new file is announced before the old one is deleted, so a listener that reacts to the
    // deletion can already find the new name.
    EXPECT_EQ(g_notices, (std::vector<std::string>{"modified Beats", "delete Grooves"}));
    // The name inside the file changes too, not just the file's own name.
    EXPECT_NE(slurp(user_folder() / "Beats.kivcoll").find("\"Beats\""), std::string::npos);

    g_notices.clear();
    EXPECT_EQ(collection_renamenamed("Beats", "Taken"), -1);  // another collection's file is kept
    EXPECT_EQ(collection_renamenamed("Box", "Crate"), -1);    // a kind that is not written keeps its file
    EXPECT_EQ(collection_renamenamed("Nothing", "Else"), -1);
    EXPECT_EQ(user_files(), (std::vector<std::string>{"Beats.kivcoll", "Box.kivcoll", "Taken.kivcoll"}));
    EXPECT_NE(slurp(user_folder() / "Taken.kivcoll").find("t.wav"), std::string::npos);
    EXPECT_TRUE(g_notices.empty());

    ASSERT_EQ(collection_deletenamed("Taken"), 0);
    EXPECT_EQ(g_notices, (std::vector<std::string>{"delete Taken"}));
    // The file is gone after the first call, so a repeated delete reports failure.
    EXPECT_EQ(collection_deletenamed("Taken"), -1);
}

TEST_F(CollectionsTest, NamesThatLeaveTheFolderAreRefused) {
    user_file("Safe", collection_file("Safe", "filelist", R"("a.wav")"));
    // This file and the next lie exactly where "../x" and "a/b" would lead if joined to the
    // folder. A name that got through would delete or move a real file, and the comparison at the
    // end would show it.
    spit(root_ / "docs" / path_appbasename() / "x.kivcoll", collection_file("x", "filelist", ""));
    spit(user_folder() / "a" / "b.kivcoll", collection_file("b", "filelist", ""));
    // Lists every path below the documents folder with its size, folders counting as 0, so files
    // added, removed or resized anywhere in it show up.
    auto everything = [&] {
        std::vector<std::string> out;
        for (auto &e : fs::recursive_directory_iterator(root_ / "docs"))
            out.push_back(e.path().string() + ":" + std::to_string(e.is_regular_file() ? fs::file_size(e) : 0));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto before = everything();
    for (const char *bad : {"../x", "a/b", "", "..", "a\\b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(collection_deletenamed(bad), -1);
        EXPECT_EQ(collection_renamenamed(bad, "Fine"), -1);
        // The new name is held to the same rule as the old one, and "Safe" keeps its file each
        // time.
        EXPECT_EQ(collection_renamenamed("Safe", bad), -1);
        // The backslash is doubled for JSON. Left single, the text would read as the escape for a
        // backspace, and a different name would be tested.
        std::string list = std::string(R"({"collections":[{"name":")") + (bad[0] == 'a' && bad[1] == '\\' ? "a\\\\b" : bad) +
                           R"(","type":"filelist","contents":["z.wav"]},{"name":"Other","type":"filelist","contents":[]}]})";
        dictionary *d = json(list);
        // One bad name fails the whole update. "Other" is a good name in the same list, yet it is
        // not written either, as the unchanged folder shows.
        EXPECT_EQ(collection_updatefromdictionary(d), -1);
        object_free(d);
    }
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(CollectionsTest, OtherFilesInTheFolderAreNotCollections) {
    user_file("Rhythms", collection_file("Rhythms", "filelist", R"("r.wav")"));
    spit(user_folder() / "notes.txt", "x");
    // Has the collection ending in the middle of its name, so a search for the ending anywhere in
    // the name would wrongly list it.
    spit(user_folder() / "odd.kivcoll.txt", "x");
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(collection_listnames(nullptr, 0, &n, &names), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(names[0], S("Rhythms"));
    sysmem_freeptr(names);
}

TEST_F(CollectionsTest, SourcesListInOrderAndTheFolderCanBeMissing) {
    atomarray *names = nullptr;
    // No folder or file of any source exists yet. The call fails and leaves the array null, so
    // there is nothing to free.
    EXPECT_EQ(collection_getallnames(&names, 7), -1);  // nothing anywhere
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(collection_deletenamed("Any"), -1);

    user_file("Mine", collection_file("Mine", "filelist", ""));
    package("Pkg", "Theirs", collection_file("Theirs", "filelist", R"("p.wav")"));
    spit(root_ / "app" / "resources" / "interfaces" / "factory_content.json",
         R"({"collections":[{"name":"Factory","type":"container","contents":[)" +
             collection_file("Bells", "filelist", "") + "]}]}");
    // Needed after the package file is written, since SetUp did not scan for packages.
    scan();
    ASSERT_EQ(collection_getallnames(&names, 7), 0);
    // The order is user, factory, packages, and factory names are joined with their container's
    // name.
    EXPECT_EQ(texts(names), (std::vector<std::string>{"Mine", "Factory/Bells", "Theirs"}));
    object_free(names);
    // 7 asks for all three sources. 5 is 7 without the bit of value 2, and the factory collection
    // is what drops out.
    ASSERT_EQ(collection_getallnames(&names, 5), 0);
    EXPECT_EQ(texts(names), (std::vector<std::string>{"Mine", "Theirs"}));
    object_free(names);
    t_collection *theirs = collection_findbyname(S("Theirs"));
    ASSERT_NE(theirs, nullptr);
    object_free(theirs);
    EXPECT_EQ(collection_findbyname(S("Factory/Bells")), nullptr);  // factory collections are not searched

    // The list of every collection, by source.
    dictionary *all = dictionary_new();
    // Answers -1 even though the dictionary is filled, so the return value does not tell whether
    // there are results.
    EXPECT_EQ(unibrowser_search_collection_getall(all), -1);
    EXPECT_EQ(names_of(all, "factory").size(), 1u);
    EXPECT_EQ(names_of(all, "collections").size(), 1u);
    void *packages = nullptr;
    ASSERT_EQ(dictionary_getatomarray(all, S("packages"), &packages), 0);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(packages), &n, &av);
    ASSERT_EQ(n, 1);
    auto *pkg = static_cast<dictionary *>(av[0].value.o);
    symbol *s = nullptr;
    dictionary_getsym(pkg, S("name"), &s);
    EXPECT_EQ(s, S("Pkg"));
    dictionary_getsym(pkg, S("type"), &s);
    // A package is listed in the form of a container that bears the name of the package's folder.
    EXPECT_EQ(s, S("container"));
    // Frees the package entry read above as well, since pkg was only borrowed from this
    // dictionary.
    object_free(all);
}

// Completion of collection names: user collections "My Loops", "Drum Kits" and
// "old loops", and a package's collections folder.
class CompletionTest : public CollectionsTest {
protected:
    void SetUp() override {
        // Must run first: the files below need the temporary folder and the application's base
        // name.
        CollectionsTest::SetUp();
        for (const char *name : {"My Loops", "Drum Kits", "old loops"})
            user_file(name, collection_file(name, "filelist", ""));
        package("Pkg", "Loop Pack", collection_file("Loop Pack", "filelist", ""));
        // The base class does not scan, and the package was written only just now.
        scan();
    }
    dictionary *complete(long kind, const char *text, long *answer) {
        // Made here and handed over even when the search refuses, so a test can check that it
        // stayed empty. The caller frees it.
        dictionary *d = dictionary_new();
        *answer = unibrowser_search_autocomplete_dosearch(kind, text, d);
        return d;
    }
    // The result belongs to the dictionary it was found in and must not be used once that is
    // freed. Null means there was no result entry.
    dictionary *found(dictionary *d) {
        void *r = nullptr;
        return dictionary_getdictionary(d, S("sqlresult"), &r) == 0 ? static_cast<dictionary *>(r) : nullptr;
    }
    std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(CompletionTest, CollectionNamesCompleteTheLastWord) {
    // Case does not matter, and a match may start inside a name: "LOOP" finds "Loop Pack" too,
    // which "loops" does not. A quote at either end keeps the blank, so "my lo" matches one name
    // where "lo" would match several. A comma followed by blanks leaves an empty word, which
    // matches everything, but a comma at the very end is dropped and "kits," still looks for
    // "kits".
    struct Case {
        const char *text;
        std::vector<std::string> collections;
        std::vector<std::string> package;
    } cases[] = {
        {"loops", {"My Loops", "old loops"}, {"<absent>"}},
        {"LOOP", {"My Loops", "old loops"}, {"Loop Pack"}},
        {"drum@kits", {"Drum Kits"}, {"<absent>"}},
        {"\"My Lo\"", {"My Loops"}, {"<absent>"}},
        {"my lo\"", {"My Loops"}, {"<absent>"}},
        {"beats, old'", {"old loops"}, {"<absent>"}},
        {"beats, 'old", {"old loops"}, {"<absent>"}},
        {"x,   ", {"Drum Kits", "My Loops", "old loops"}, {"Loop Pack"}},
        {"\"", {"Drum Kits", "My Loops", "old loops"}, {"Loop Pack"}},
        {"kits,", {"Drum Kits"}, {"<absent>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        long answer = 0;
        dictionary *d = complete(2, c.text, &answer);
        EXPECT_EQ(answer, 1);
        dictionary *r = found(d);
        ASSERT_NE(r, nullptr);
        // Sorted, as the order of the user's names is not checked.
        EXPECT_EQ(sorted(names_of(r, "collections")), c.collections);
        EXPECT_EQ(names_of(r, "tessel31"), std::vector<std::string>{"<absent>"});
        void *packages = nullptr;
        ASSERT_EQ(dictionary_getatomarray(r, S("packages"), &packages), 0);
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(packages), &n, &av);
        // The packages array may be empty, in which case null is passed and names_of gives
        // "<absent>", the same as for a package entry without the name.
        EXPECT_EQ(names_of(n ? static_cast<dictionary *>(av[0].value.o) : nullptr, "Pkg"), c.package);
        object_free(d);
    }
}

TEST_F(CompletionTest, NoMatchStillAnswersAndOtherKindsAnswerNothing) {
    long answer = 0;
    dictionary *d = complete(2, "zzz", &answer);
    // Finding nothing still counts as an answer: the result is there with an empty packages array
    // and without the collections key.
    EXPECT_EQ(answer, 1);
    dictionary *r = found(d);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(dictionary_hasentry(r, S("collections")));
    EXPECT_FALSE(dictionary_hasentry(r, S("tessel31")));
    void *packages = nullptr;
    ASSERT_EQ(dictionary_getatomarray(r, S("packages"), &packages), 0);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(packages)), 0);
    object_free(d);

    // Here the search is refused, unlike a search without matches. Only kind 2 is answered among
    // those tried, and empty, null or comma-only text leaves nothing to look for. The dictionary
    // must stay untouched.
    struct Case {
        long kind;
        const char *text;
    } refused[] = {{0, "loops"}, {1, "loops"}, {2, ""}, {2, nullptr}, {2, ",,,"}};
    for (const Case &c : refused) {
        dictionary *e = complete(c.kind, c.text, &answer);
        EXPECT_EQ(answer, -1);
        EXPECT_EQ(dictionary_getentrycount(e), 0);
        object_free(e);
    }
    dictionary *e = dictionary_new();
    // These two searches answer -1 here and add nothing to the dictionary, so one can serve for
    // both.
    EXPECT_EQ(unibrowser_search_dosearch("loops", e), -1);
    EXPECT_EQ(unibrowser_search_snippets_dosearch(1, "x", e, 0), -1);
    EXPECT_EQ(dictionary_getentrycount(e), 0);
    object_free(e);
}

}  // namespace
