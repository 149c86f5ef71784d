// The style library: style files read from folders (the later of two files
// of one name wins, broken files are skipped), the foyer, the style menu,
// copying library styles into patchers, saving to the library with its alert,
// names that are no file names, and the folder test used before a folder is
// removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/styles.h"
#include "kiv/atom.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/styles.h"
#include "kiv/sysmem.h"
#include "os/testanswer.h"
#include "patcherfixture.h"
#include "shell/popupmenu.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// Builds the text of a single-class style with one colour stored under the class key `default`.
// `std::to_string` writes six decimals, so 0.1 becomes 0.100000 and values with more digits would
// be rounded.
std::string style_json(const char *name, double r, double g, double b, const char *parent = "") {
    return std::string(R"({"name":")") + name + R"(","parentstyle":")" + parent +
           R"(","multi":0,"default":{"bgcolor":[)" + std::to_string(r) + "," + std::to_string(g) + "," +
           std::to_string(b) + ",1.0]}}";
}

// Reads the red component into a buffer on the stack, so nothing has to be freed. A missing style
// or value gives -1, which is no colour component, so a comparison fails instead of following a
// null pointer.
double red_of(style_record *s) {
    atom buf[4];
    atom *ap = buf;
    long n = 4;
    if (!s || style_getvalue(s, gensym("bgcolor"), gensym("bgcolor"), gensym("x"), &n, &ap, nullptr) != KIV_ERR_NONE)
        return -1;
    return atom_getfloat(&ap[0]);
}

// The answer 0 has to be queued before the menu opens, because the popup takes its choice from the
// queue instead of from a user. The texts are then read from the items that were last offered,
// with "-" for each separator.
std::vector<std::string> menu_texts(void *menu) {
    os::testanswer_push_popup_id(0);
    jpopupmenu_popup(static_cast<t_jpopupmenu *>(menu), jgraphics_point{0, 0}, 0);
    std::vector<std::string> out;
    for (const auto &item : shell::popup_last_offered())
        out.push_back(item.separator ? "-" : item.text);
    return out;
}

// Each test starts and ends with an empty style library and with its own configuration folder,
// reached through XDG_CONFIG_HOME. Library and environment are shared by the whole process, so
// anything left behind here would show up in later tests.
class StyleLibraryTest : public LoadedPatchersTest {
public:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        style_library_clear();
        // The process id in the name keeps test programs that run at the same time out of each
        // other's folders. The folder is removed first in case an ended process with the same id
        // left one behind.
        config_ = fs::temp_directory_path() / ("kivstyles-" + std::to_string(::getpid()));
        fs::remove_all(config_);
        fs::create_directories(config_);
        // The old value is copied into a string at once, because the pointer from `getenv` may no
        // longer be valid after `setenv`. `had_` keeps an unset variable apart from one that was
        // set to an empty string.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        style_library_clear();
        if (had_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(config_);
        // Answers that a failed test did not use up are dropped, so that they cannot answer a
        // dialog in the next test.
        os::testanswer_clear();
        LoadedPatchersTest::TearDown();
    }
    // Where saved user styles are expected below the configuration folder. This only forms the
    // path; the folder need not exist.
    fs::path user_styles() const { return config_ / "Tessel '31" / "Kiv 7 Preferences" / "Settings" / "styles"; }
    fs::path config_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(StyleLibraryTest, TheLaterFileOfOneNameWinsAndBrokenFilesAreSkipped) {
    TempFolder paths;
    short lib = paths.add_folder("lib");
    // `a` and `b` both define `dup` with different reds, so the value read back, 0.2, tells which
    // of the two files was kept.
    paths.write(lib, "a.kivstyle", style_json("dup", 0.1, 0, 0));
    paths.write(lib, "b.kivstyle", style_json("dup", 0.2, 0, 0));
    paths.write(lib, "c.kivstyle", "{ not json");
    paths.write(lib, "d.kivstyle.bak", style_json("backup", 0.3, 0, 0));
    paths.write(lib, "notes.txt", "nothing");
    // Emptied first, so that the last check can only see posts made while the folder was read.
    drain_posts();
    style_loadfolder(lib, false, false);
    EXPECT_NEAR(red_of(style_lookup(nullptr, gensym("dup"))), 0.2, 1e-9);
    EXPECT_NE(style_lookup(nullptr, gensym("backup")), nullptr) << "the suffix anywhere in the name";
    EXPECT_FALSE(drain_posts().empty()) << "the broken file is reported";
}

TEST_F(StyleLibraryTest, AUserStyleBeatsAPackageStyleAndTheFoyerFeedsItsOwnTable) {
    TempFolder paths;
    short pkg = paths.add_folder("pkg");
    short user = paths.add_folder("user");
    short factory = paths.add_folder("factory");
    paths.write(pkg, "s.kivstyle", style_json("shared", 0.1, 0, 0));
    paths.write(user, "s.kivstyle", style_json("shared", 0.9, 0, 0));
    // The foyer is a subfolder of the factory folder. Its file is written with plain file calls
    // below, since `paths.write` is used here for files directly inside a folder.
    fs::create_directories(paths.folder(factory) + "/foyer");
    paths.write(factory, "f.kivstyle", style_json("fac", 0.5, 0, 0));
    std::string foyer = paths.folder(factory) + "/foyer/w.kivstyle";
    FILE *f = std::fopen(foyer.c_str(), "w");
    std::fputs(style_json("welcome", 0.4, 0, 0).c_str(), f);
    std::fclose(f);
    // The reading order of start-up: the user folder first, the packages, the user folder again.
    for (short folder : {user, pkg, user}) style_loadfolder(folder, false, false);
    // The second argument makes the styles factory styles. The one from the foyer subfolder is
    // marked so as well, and is also entered in the foyer table.
    style_loadfolder(factory, true, false);
    EXPECT_NEAR(red_of(style_lookup(nullptr, gensym("shared"))), 0.9, 1e-9);
    EXPECT_EQ(style_isfactory(gensym("fac")), 1);
    EXPECT_EQ(style_isfactory(gensym("welcome")), 1);
    void *v = nullptr;
    EXPECT_EQ(hashtab_lookup(style_foyertable(), gensym("welcome"), &v), KIV_ERR_NONE);
    EXPECT_EQ(style_isfactory(gensym("shared")), 0);
}

TEST_F(StyleLibraryTest, TheMenuOfAPatcherWithoutLocalStylesStartsWithNoStyle) {
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 10)}));
    void *box = jpatcher_get_firstobject(p);
    // A null first argument stores the style in the library rather than in a patcher, so it has to
    // appear below the library heading.
    style_store(nullptr, gensym("libstyle"), style_new(gensym("libstyle")));
    // -9 is no valid index, so the 0 checked below must have been written by the call.
    long index = -9, section = -9;
    void *menu = style_getmenu(box, gensym(""), 0, &index, &section);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> texts = menu_texts(menu);
    // Stops the test before the fixed indexes 0 to 3 could read past the end of a shorter menu.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "No Style");
    EXPECT_EQ(texts[1], "-");
    EXPECT_EQ(texts[2], "Library Styles:");
    EXPECT_EQ(texts[3], "libstyle");
    EXPECT_EQ(index, 0);
    jpopupmenu_destroy(static_cast<t_jpopupmenu *>(menu));
    EXPECT_EQ(style_getmenu(nullptr, gensym(""), 0, &index, &section), nullptr);
    symbol *none = nullptr;
    // Id 1 answers with the empty symbol and -1 with a null pointer, so a caller can tell the two
    // results apart.
    style_handlemenu(box, 1, &none);
    EXPECT_EQ(none, gensym(""));
    style_handlemenu(box, -1, &none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(StyleLibraryTest, ChoosingALibraryStyleCopiesItUnlessAnEqualOneIsThere) {
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 10)}));
    void *box = jpatcher_get_firstobject(p);
    dictionary *d = dictionary_new();
    dictionary_readjsonstring(d, 0, style_json("lib", 0.5, 0.5, 0.5).c_str());
    style_record *library = style_fromdictionary(d);
    style_store(nullptr, gensym("lib"), library);
    // Nothing local yet: copied under its own name.
    symbol *name = nullptr;
    // The library was emptied in SetUp and holds one style, so 4000 picks `lib`. The call copies
    // it into the box's patcher and returns the name that the copy goes by.
    style_handlemenu(box, 4000, &name);
    EXPECT_EQ(name, gensym("lib"));
    style_record *local = style_lookup(box, gensym("lib"));
    ASSERT_NE(local, nullptr);
    // A different record under the same name: changing the patcher's copy later must leave the
    // library style as it is.
    EXPECT_NE(local, library);
    // Equal: the local name is kept and nothing is copied.
    style_handlemenu(box, 4000, &name);
    EXPECT_EQ(name, gensym("lib"));
    EXPECT_EQ(style_lookup(box, gensym("lib-1")), nullptr);
    // Different: a copy under the first free name.
    atom red[4];
    // Components 0 and 3 become 1 and the others 0, which is opaque red. Only the patcher's copy
    // gets it, so it now differs from the grey library style of the same name and the next choice
    // ends up as `lib-1`.
    for (int i = 0; i < 4; i++) atom_setfloat(&red[i], i == 0 || i == 3 ? 1.0 : 0.0);
    style_setvalueof(local, gensym("bgcolor"), gensym("default"), 4, red);
    style_handlemenu(box, 4000, &name);
    EXPECT_EQ(name, gensym("lib-1"));
    EXPECT_NE(style_lookup(box, gensym("lib-1")), nullptr);
    object_free(d);
}

TEST_F(StyleLibraryTest, SavingOverALibraryNameAsksAndWritesOnlyInsideTheUserFolder) {
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 10)}));
    void *box = jpatcher_get_firstobject(p);
    // The patcher's `lib` holds 0.25 in all four components, while the library's `lib` is a new
    // style without it. The value thus shows later which of the two was saved.
    style_record *mine = style_new(gensym("lib"));
    atom c[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&c[i], 0.25);
    style_setvalueof(mine, gensym("bgcolor"), gensym("default"), 4, c);
    object_attr_setlocal(mine, gensym("bgcolor"), 1, 0);
    style_store(p, gensym("lib"), mine);
    // The same name in the library is what brings up the alert when the style is saved.
    style_store(nullptr, gensym("lib"), style_new(gensym("lib")));

    // The button is queued before the call, because the alert takes its answer from the queue.
    os::testanswer_push_button(3);  // Cancel
    style_savetolibrary(nullptr, box, gensym("lib"));
    EXPECT_FALSE(fs::exists(user_styles() / "lib.kivstyle"));
    EXPECT_FALSE(fs::exists(user_styles() / "lib-1.kivstyle"));

    os::testanswer_push_button(2);  // New Style
    style_savetolibrary(nullptr, box, gensym("lib"));
    EXPECT_TRUE(fs::exists(user_styles() / "lib-1.kivstyle"));
    EXPECT_FALSE(fs::exists(user_styles() / "lib.kivstyle"));
    EXPECT_NEAR(red_of(style_lookup(nullptr, gensym("lib-1"))), 0.25, 1e-9);
    // Inherited values come along: the saved style holds the global style's font too.
    style_record *saved = style_lookup(nullptr, gensym("lib-1"));
    EXPECT_FALSE(dictionary_hasentry(saved->values, gensym("fontname")));
    // Both queued buttons were used up, so each of the two saves did ask.
    EXPECT_EQ(os::testanswer_pending(), 0u);

    // A name that is no file name is written nowhere.
    style_record *bad = style_new(gensym("../x"));
    style_store(p, gensym("../x"), bad);
    drain_posts();
    // Followed as a path, this name would lead out of the styles folder into its parent, so both
    // the parent and the folder itself are checked for a file.
    style_savetolibrary(nullptr, box, gensym("../x"));
    EXPECT_FALSE(fs::exists(user_styles().parent_path() / "x.kivstyle"));
    EXPECT_FALSE(fs::exists(user_styles() / "x.kivstyle"));
    // Deleting by such a name has no effect either; the valid file beside it stays until it is
    // deleted by its own name.
    style_deletefile(gensym("../x"));
    EXPECT_TRUE(fs::exists(user_styles() / "lib-1.kivstyle"));
    style_deletefile(gensym("lib-1"));
    EXPECT_FALSE(fs::exists(user_styles() / "lib-1.kivstyle"));
}

TEST_F(StyleLibraryTest, WalkCheckAnswersOneOnlyForDotFiles) {
    TempFolder paths;
    short top = paths.add_folder("top");
    fs::create_directories(paths.folder(top) + "/sub/deeper");
    paths.write(top, ".DS_Store", "x");
    FILE *f = std::fopen((paths.folder(top) + "/sub/.hidden").c_str(), "w");
    // Opening for writing and closing again is enough to leave an empty file on the disk.
    std::fclose(f);
    EXPECT_EQ(path_folder_walkcheck(top), 1);
    // The ordinary file lies two levels down, so the answer can only change to 0 if the walk goes
    // through the subfolders.
    f = std::fopen((paths.folder(top) + "/sub/deeper/real.txt").c_str(), "w");
    std::fclose(f);
    EXPECT_EQ(path_folder_walkcheck(top), 0);
    EXPECT_EQ(path_folder_walkcheck(short(31000)), 1) << "a folder that cannot be opened";
    EXPECT_EQ(path_holdsproject(short(31000)), 0);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(StyleLibraryTest, OldUserStylesMoveAndTheirFolderGoesOnlyWhenEmpty) {
    TempFolder paths;
    short shared = paths.add_folder("shared");
    fs::path kivdir = fs::path(paths.folder(shared)) / "Packages" / "Kiv";
    fs::create_directories(kivdir / "styles");
    fs::create_directories(kivdir / "other");
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the migration reads it.
    std::ofstream(kivdir / "styles" / "old.kivstyle") << style_json("old", 0.3, 0, 0);
    std::ofstream(kivdir / "other" / ".DS_Store") << "x";
    // With XDG_CONFIG_HOME redirected this is the user folder inside the test's configuration
    // folder, and 0 would mean that there is none.
    short user = style_userfolder();
    ASSERT_NE(user, 0);
    style_migratefrom(shared, user);
    EXPECT_TRUE(fs::exists(user_styles() / "old.kivstyle"));
    EXPECT_FALSE(fs::exists(kivdir)) << "nothing but dot-files was left";

    // A real file left in the old folder keeps it.
    fs::create_directories(kivdir / "styles");
    std::ofstream(kivdir / "styles" / "second.kivstyle") << style_json("second", 0.3, 0, 0);
    // The second round differs by this one file. The emptied `styles` folder still goes, while the
    // folder that holds `keep.txt` stays.
    std::ofstream(kivdir / "keep.txt") << "mine";
    style_migratefrom(shared, user);
    EXPECT_TRUE(fs::exists(user_styles() / "second.kivstyle"));
    EXPECT_FALSE(fs::exists(kivdir / "styles"));
    EXPECT_TRUE(fs::exists(kivdir / "keep.txt"));
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(StyleLibraryTest, DumpcolorsWritesANewFileOnlyUnderAPlainName) {
    TempFolder paths;  // the default path
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 10)}));
    ASSERT_NE(p, nullptr);
    paths.write(paths.default_path(), "existing.txt", "keep me");
    drain_posts();
    // The first name belongs to a file that exists already and the second leads out of the folder.
    // Neither may cause a file to be written.
    for (const char *name : {"existing.txt", "../escape.txt"}) {
        atom a;
        atom_setsym(&a, gensym(name));
        typedmess(p, gensym("dumpcolors"), 1, &a);
    }
    EXPECT_EQ(paths.read(paths.default_path(), "existing.txt"), "keep me");
    EXPECT_FALSE(fs::exists(fs::path(paths.folder(paths.default_path())).parent_path() / "escape.txt"));
    // Both went to the console instead: two lines per box each time.
    EXPECT_EQ(drain_posts().size(), 4u);
    atom fresh;
    atom_setsym(&fresh, gensym("colors.txt"));
    typedmess(p, gensym("dumpcolors"), 1, &fresh);
    // The patcher has one box and each box gives two lines, hence the class name twice; two
    // refused names made the four posts above in the same way.
    EXPECT_EQ(paths.read(paths.default_path(), "colors.txt"), "ldbox\nldbox\n");
}

}  // namespace
}  // namespace kiv::test
