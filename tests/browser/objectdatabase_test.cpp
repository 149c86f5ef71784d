// The object database: categories and flags from the main file and the
// packages' files, filters, run-time additions, badges through the global
// object, the published lookups, and the report of a missing main file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/objectdatabase.h"
#include "kernel/post.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv;
using kiv::test::TempFolder;

// Writes small lookup files into temporary folders, loads them and checks what the database makes
// of them. A load takes the main folder and a list of package folders and yields a dictionary of
// entries by class name, which flags_of reads, and a table of categories, whose entries names_of
// lists in order. A filter hands back a table of its own, built by slightly different rules. Two
// lookups are also reachable through symbols that carry their names. All this state is global, so
// the fixture resets it before and after each test.
std::vector<std::string> names_of(const ObjectCategory *c) {
    std::vector<std::string> out;
    if (!c) return out;
    for (dictionary *e : c->entries) {
        symbol *s = nullptr;
        dictionary_getsym(e, gensym("name"), &s);
        out.push_back(s ? s->name : "?");
    }
    return out;
}

// Gives -1 when the class or its flags are missing. That value has all bits set, so a check that a
// flag is clear fails for a missing entry instead of passing by accident.
int64_t flags_of(const char *cls) {
    void *e = nullptr;
    int64_t f = -1;
    if (dictionary_getdictionary(objdata_database(), gensym(cls), &e) == KIV_ERR_NONE && e)
        dictionary_getlong(static_cast<dictionary *>(e), gensym("flags"), &f);
    return f;
}

// A nonzero answer keeps the class.
long keep_all(void *, symbol *, symbol *, int64_t, symbol *) { return 1; }

class ObjectDatabaseTest : public kiv::test::AppTest {
protected:
    // Makes the two folders but no files in them; a test that needs a database writes its own
    // before loading.
    void SetUp() override {
        AppTest::SetUp();
        objdata_reset_for_tests();
        interfaces = paths.add_folder("interfaces");
        package = paths.add_folder("pkginterfaces");
    }
    void TearDown() override {
        objdata_reset_for_tests();
        AppTest::TearDown();
    }
    TempFolder paths;
    short interfaces = 0, package = 0;
};

// The entries differ in what they exercise. "hidden" has the exact name Unlisted in first place,
// while "oldie" has a longer name ending in it, in second place. "abc" sorts before "ABD" only
// when case is ignored. "pal" has a palette with categories of its own, and "gap" has a number
// where a category name belongs.
const char *const kMain = R"({
  "hidden": {"digest": "hidden class", "category": ["Unlisted", "Audio"]},
  "oldie": {"digest": "an old one", "category": ["Audio", "Old Unlisted"]},
  "ABD": {"digest": "upper", "category": ["Audio"]},
  "abc": {"digest": "lower", "category": ["Audio", "Nimbal Things"]},
  "pal": {"category": ["Control"], "palette": {"category": ["Palette Only"], "pic": "pal.svg"}},
  "gap": {"category": ["Control", 5]}
})";

TEST_F(ObjectDatabaseTest, CategoriesFlagsAndListsFollowTheEntries) {
    paths.write(interfaces, "obj-qlookup.json", kMain);
    // The complaint about the bad category is made during the load, so the capture has to surround
    // that call.
    kiv::os::debug_capture(true);
    ASSERT_EQ(objdata_load(interfaces, {}), 0);
    kiv::os::debug_capture(false);
    std::string debug = kiv::os::debug_take_captured();
    ObjectCategoryTable *t = objdata_categories();
    ASSERT_NE(t, nullptr);
    // "Unlisted" first: no audio flag, listed nowhere.
    EXPECT_EQ(flags_of("hidden") & objdata_flag_audio, 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("hidden"), gensym("Audio")), 0);
    // "Audio" then "Old Unlisted": the flag, listed under Audio only.
    EXPECT_EQ(flags_of("oldie") & objdata_flag_audio, objdata_flag_audio);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("oldie"), gensym("Audio")), 1);
    EXPECT_EQ(t->find(gensym("Old Unlisted")), nullptr);
    // An exact comparison: Audio gives one flag, Nimbal Things the other, and no further bit may
    // be set.
    EXPECT_EQ(flags_of("abc"), objdata_flag_audio | objdata_flag_nimbal);
    // Case-free name order.
    EXPECT_EQ(names_of(t->find(gensym("Audio"))), (std::vector<std::string>{"abc", "ABD", "oldie"}));
    // A palette entry lists under the palette's categories only, captioned by its name.
    EXPECT_EQ(flags_of("pal"), objdata_flag_palette);
    EXPECT_EQ(names_of(t->find(gensym("Palette Only"))), (std::vector<std::string>{"pal"}));
    EXPECT_EQ(objdata_ismemberofcategory(gensym("pal"), gensym("Control")), 0);
    void *pal = nullptr;
    symbol *caption = nullptr, *pic = nullptr;
    // The caption and the picture are read from the entry itself, not from the palette inside it.
    // The palette gives no caption, so the class name takes its place.
    dictionary_getdictionary(objdata_database(), gensym("pal"), &pal);
    dictionary_getsym(static_cast<dictionary *>(pal), gensym("palette_caption"), &caption);
    dictionary_getsym(static_cast<dictionary *>(pal), gensym("pic"), &pic);
    EXPECT_EQ(caption, gensym("pal"));
    EXPECT_EQ(pic, gensym("pal.svg"));
    // A category that is not a name is reported and skipped.
    if (kiv::cpost_enabled()) {
        EXPECT_NE(debug.find("gap has an empty category"), std::string::npos) << debug;
    }
    // The bad second category does not cost the entry its good first one.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("gap"), gensym("Control")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("gap"), gensym("No Such")), 0);
}

TEST_F(ObjectDatabaseTest, AFilterListsUnderEveryCategoryButTheExactUnlisted) {
    paths.write(interfaces, "obj-qlookup.json", kMain);
    ASSERT_EQ(objdata_load(interfaces, {}), 0);
    auto kept = objdata_filter(&keep_all, nullptr, 0, 0, nullptr);
    ASSERT_TRUE(kept);
    // Here hidden does appear under Audio, though the loaded table leaves it out, and Old Unlisted
    // becomes a category of its own.
    EXPECT_EQ(names_of(kept->find(gensym("Audio"))), (std::vector<std::string>{"abc", "ABD", "hidden", "oldie"}));
    EXPECT_EQ(names_of(kept->find(gensym("Old Unlisted"))), (std::vector<std::string>{"oldie"}));
    EXPECT_EQ(kept->find(gensym("Unlisted")), nullptr);
    auto none = objdata_filter([](void *, symbol *, symbol *digest, int64_t, symbol *) -> long {
        // The null test is needed because pal and gap have no digest.
        return digest && std::string(digest->name) == "lower";
    }, nullptr, 0, 0, nullptr);
    EXPECT_EQ(names_of(none->find(gensym("Audio"))), (std::vector<std::string>{"abc"}));
    // A category in which nothing was kept is absent from the result, not present and empty.
    EXPECT_EQ(none->find(gensym("Control")), nullptr);
}

TEST_F(ObjectDatabaseTest, APackageFileIsMergedAndTheMainFileWins) {
    paths.write(interfaces, "obj-qlookup.json", kMain);
    paths.write(package, "my-obj-qlookup.json",
                R"({"abc": {"digest": "from the package", "category": ["Package"]},
                    "newone": {"digest": "package class", "category": ["Package"]}})");
    // A file that cannot be parsed is reported, but the load still succeeds and the package's
    // other file is still merged.
    paths.write(package, "broken-obj-qlookup.json", "{ not json");
    ASSERT_EQ(objdata_load(interfaces, {package}), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("newone"), gensym("Package")), 1);
    // The main file's entry for abc stands whole: neither the package's category nor its digest is
    // mixed into it.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("abc"), gensym("Package")), 0);
    void *abc = nullptr;
    symbol *digest = nullptr;
    dictionary_getdictionary(objdata_database(), gensym("abc"), &abc);
    dictionary_getsym(static_cast<dictionary *>(abc), gensym("digest"), &digest);
    ASSERT_NE(digest, nullptr);
    EXPECT_STREQ(digest->name, "lower");
    bool reported = false;
    // Draining empties the posts, so the report is searched for in this one pass.
    for (const auto &p : kiv::test::drain_posts())
        if (p.text.find("objdata_init: error reading dictionary broken-obj-qlookup.json") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(ObjectDatabaseTest, TheGlobalObjectAddsClassesAndSetsBadges) {
    paths.write(interfaces, "obj-qlookup.json", kMain);
    ASSERT_EQ(objdata_load(interfaces, {}), 0);
    // Sends a message with two symbols to the global object, the route by which these changes
    // arrive from outside the database's own functions.
    auto send = [&](const char *msg, const char *a, const char *b) {
        atom av[2];
        atom_setsym(&av[0], gensym(a));
        atom_setsym(&av[1], gensym(b));
        object_method_typed(kiv(), gensym(msg), 2, av, nullptr);
    };
    send("addobjecttocategory", "hidden", "Control");
    // A class that was unlisted when loaded can still be put into a category afterwards.
    EXPECT_EQ(objdata_ismemberofcategory(gensym("hidden"), gensym("Control")), 1);
    send("addobjecttocategory", "hidden", "No Such Category");  // only existing categories take classes
    EXPECT_EQ(objdata_categories()->find(gensym("No Such Category")), nullptr);
    // For an entry with a palette the new category is appended to the palette's own list, which
    // then holds Palette Only and Control.
    send("addobjecttocategory", "pal", "Control");
    void *pal = nullptr, *palette = nullptr;
    dictionary_getdictionary(objdata_database(), gensym("pal"), &pal);
    dictionary_getdictionary(static_cast<dictionary *>(pal), gensym("palette"), &palette);
    long n = 0;
    atom *av = nullptr;
    dictionary_getatoms(static_cast<dictionary *>(palette), gensym("category"), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(&av[1]), gensym("Control"));

    // The lookup plug-ins find by name.
    auto *badge = reinterpret_cast<symbol *(*)(symbol *)>(gensym("objdata_getcategorybadge")->thing);
    ASSERT_NE(badge, nullptr);
    send("setbadgeforcategory", "Audio", "new");
    EXPECT_EQ(badge(gensym("Audio")), gensym("new"));
    // A second badge for the same category replaces the first.
    send("setbadgeforcategory", "Audio", "hot");
    EXPECT_EQ(badge(gensym("Audio")), gensym("hot"));
    auto *member = reinterpret_cast<long (*)(symbol *, symbol *)>(gensym("objdata_ismemberofcategory")->thing);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member(gensym("abc"), gensym("Audio")), 1);
}

TEST_F(ObjectDatabaseTest, WithoutTheMainFileNothingIsPublished) {
    kiv::os::debug_capture(true);
    // The interfaces folder exists but is empty in this test, which makes the load fail with -1.
    EXPECT_EQ(objdata_load(interfaces, {}), -1);
    kiv::os::debug_capture(false);
    std::string debug = kiv::os::debug_take_captured();
    if (kiv::cpost_enabled()) {
        EXPECT_NE(debug.find("no obj-qlookup.json in your interfaces folder"), std::string::npos) << debug;
    }
    // Both symbols may have been filled by an earlier test in the same process, so these checks
    // also rely on the reset in the fixture.
    EXPECT_EQ(gensym("objdata_ismemberofcategory")->thing, nullptr);
    EXPECT_EQ(gensym("objdata_getcategorybadge")->thing, nullptr);
    // Without a database a filter gives null and not an empty table, so callers must check before
    // they search it.
    EXPECT_EQ(objdata_filter(&keep_all, nullptr, 0, 0, nullptr), nullptr);
    // Badges work without a database.
    objdata_setcategorybadge(gensym("Audio"), gensym("new"));
    EXPECT_EQ(objdata_getcategorybadge(gensym("Audio")), gensym("new"));
}

}  // namespace

namespace {

TEST_F(ObjectDatabaseTest, TheShippedFileLoads) {
    short folder = 0;
    char leaf[PATH_SYSPATH_MAX] = {0};
    const std::string name = std::string(KIV_SOURCE_DIR) + "/resources/interfaces/obj-qlookup.json";
    // Splits the full path into a folder number and a file name. Just the folder goes to the load,
    // which looks for the main file by its fixed name.
    ASSERT_EQ(path_frompathname(name.c_str(), &folder, leaf), 0);
    ASSERT_EQ(objdata_load(folder, {}), 0);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("print"), gensym("Basic")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("markup"), gensym("U/I")), 1);
    EXPECT_EQ(objdata_ismemberofcategory(gensym("print"), gensym("Messages")), 0);  // the palette's categories win
}

}  // namespace
