// Simple preferences (one write per pass of stores), the user history, the
// translations of interface texts and temporary copies of files.
#include <gtest/gtest.h>

#include <string>

#include "app/preferences.h"
#include "appfixture.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "files/tempfiles.h"
#include "kernel/qelem.h"
#include "kernel/services.h"
#include "kiv/attrstate.h"
#include "kiv/kiv.h"
#include "kiv/styles.h"
#include "support/atoms.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::AppTest;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;

// Drives the stores of user settings through their calls and checks what they leave in memory and
// in the settings folder. A value goes in by a call or by a file written beforehand, then a queue
// run, a write or an init moves it between memory and disk. The translation tests share a fixture
// that writes a table, makes "fr" current and reads it; a test that adds a table must reset and
// init again before its lookups. The temporary copies are made from a test folder and end with the
// quit call.
class UserStateTest : public AppTest {};

TEST_F(UserStateTest, TenStoresInOnePassWriteTheSimplePreferencesOnce) {
    kiv::simpleprefs_init();
    dictionary *d = simpleprefs_dictionary();
    ASSERT_NE(d, nullptr);
    long before = kiv::simpleprefs_write_count();
    for (int i = 0; i < 10; i++) dictionary_appendlong(d, gensym(("key" + std::to_string(i)).c_str()), i);
    // The stores only schedule the write, so no file exists until the queue runs.
    EXPECT_FALSE(kiv::test::file_exists(settings_folder() + "/kivsimplepreferences.json"));
    kiv::sched_runqueue();
    EXPECT_EQ(kiv::simpleprefs_write_count(), before + 1);
    // key9 is the last of the ten stores, so finding it shows that the write took the dictionary
    // as it stood after the whole pass, not after the first store.
    EXPECT_NE(slurp(settings_folder() + "/kivsimplepreferences.json").find("\"key9\""), std::string::npos);
    // A removal alone schedules nothing.
    dictionary_deleteentry(d, gensym("key0"));
    kiv::sched_runqueue();
    EXPECT_EQ(kiv::simpleprefs_write_count(), before + 1);
}

TEST_F(UserStateTest, TheSimplePreferencesAreReadBackAtStart) {
    // The file has to be in place before the init, which is what reads it.
    spit(settings_folder() + "/kivsimplepreferences.json", "{\"visualizer_index\": 4}");
    kiv::simpleprefs_init();
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(simpleprefs_dictionary(), gensym("visualizer_index"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 4);
}

TEST_F(UserStateTest, EnteringTheSameTextTwiceKeepsOneEntryAtTheFront) {
    symbol *key = gensym("newobj");
    userhistory_add(key, gensym("metro"), gensym("object"), nullptr);
    userhistory_add(key, gensym("print"), gensym("object"), nullptr);
    long count = 0;
    userhistory_entry *e = nullptr;
    userhistory_find(key, "", &count, &e);
    ASSERT_EQ(count, 2);
    // The newest entry comes first, so with "metro" added before "print", index 1 is "metro". Its
    // date is kept to compare with the one it gets when entered again.
    int64_t first_date = e[1].date;
    // Each lookup hands back an array that the caller frees. The pointer is reused below, so it is
    // freed before the next lookup overwrites it.
    sysmem_freeptr(e);
    userhistory_add(key, gensym("metro"), gensym("object"), nullptr);
    userhistory_find(key, "", &count, &e);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(e[0].text, gensym("metro"));
    EXPECT_GT(e[0].date, first_date);
    sysmem_freeptr(e);
    // "etr" stands in the middle of "metro", so the filter matches anywhere in the text and not
    // only at its start; "print" does not contain it.
    userhistory_find(key, "etr", &count, &e);
    EXPECT_EQ(count, 1);
    sysmem_freeptr(e);

    // Written, then read again after a restart: dates n down to 1, no empty othertext.
    userhistory_write();
    std::string text = slurp(settings_folder() + "/userhistory.kivpref");
    // Each entry was added with a null last argument, so the key is left out rather than written
    // with an empty value.
    EXPECT_EQ(text.find("othertext"), std::string::npos);
    kiv::userhistory_reset_for_tests();
    // No init stands between the reset and this lookup, so the lookup itself brings the file back
    // in.
    userhistory_find(key, "", &count, &e);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(e[0].text, gensym("metro"));
    // Three adds left two entries, so after the reload the front one has date 2 and the other 1:
    // the dates number the entries kept, not the adds made.
    EXPECT_EQ(e[0].date, 2);
    EXPECT_EQ(e[1].date, 1);
    sysmem_freeptr(e);
}

TEST_F(UserStateTest, ARunWithoutHistoryWritesNoFile) {
    userhistory_write();
    EXPECT_FALSE(kiv::test::file_exists(settings_folder() + "/userhistory.kivpref"));
}

// Starts each test with "fr" active and its table already read. The folder "de" exists too, as a
// second translation that can be chosen but is not current.
class TranslationTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        short fr = paths.add_folder("fr");
        paths.add_folder("de");
        // Each row serves a case: a doubled quote inside a field stands for one quote (x"y), "%d
        // boxes" has a translation with another conversion (%s), "%d items" has one that matches,
        // "single" has no second field, and the last row ends without a line feed.
        paths.write(fr, "ui.csv",
                    "\"a\",\"b\"\n\"x\"\"y\",\"z\"\n\"%d boxes\",\"%s bo\xC3\xAEtes\"\n\"%d items\",\"%d articles\"\n"
                    "single\n\"last\",\"line\"");
        // The init takes the current translation from this file, so it is written first.
        spit(settings_folder() + "/translation2.kivpref", "{\"current_translation\": \"fr\"}");
        // Forgets what an earlier read left behind, so that the init below reads the folders
        // afresh.
        kiv::translation_reset_for_tests();
        kiv::translation_init(paths.default_path());
    }
    void TearDown() override {
        kiv::packages_reset();  // the translation's packages were read with it
        AppTest::TearDown();
    }
    kiv::test::TempFolder paths;
};

TEST_F(TranslationTest, ACsvTableMapsEnglishToTheTranslation) {
    ASSERT_TRUE(kiv::translation_active());
    EXPECT_EQ(symbol_tr(gensym("a")), gensym("b"));
    EXPECT_EQ(symbol_tr(gensym("x\"y")), gensym("z"));
    // A row with one field maps its text to the empty symbol. That differs from a text found in no
    // table, which comes back unchanged, as "untranslated" does below.
    EXPECT_EQ(symbol_tr(gensym("single")), gensym(""));
    EXPECT_EQ(symbol_tr(gensym("last")), gensym("line"));
    EXPECT_EQ(symbol_tr(gensym("untranslated")), gensym("untranslated"));
    EXPECT_STREQ(str_tr("a"), "b");
    EXPECT_EQ(gensym_tr("a"), gensym("b"));
    EXPECT_EQ(kiv::translation_current(), gensym("fr"));
}

TEST_F(TranslationTest, APlainTableTakesQuotedPairsAndSpacesPercentSigns) {
    short fr = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "fr", &fr), 0);
    // Text outside quotes ("junk") is skipped, and quoted texts are taken two by two. "Hello%d"
    // becomes "Hello %d" and "Bonjour%  d" becomes "Bonjour %d": a space goes before the percent
    // sign and the spaces after it go away. A backslash keeps a quote inside its text.
    paths.write(fr, "more.txt", "junk \"Hello%d\" \"Bonjour%  d\"\n\"say \\\"hi\\\"\" \"dire\" \"unpaired\"");
    // SetUp read the folder before more.txt was there, so it must be read again.
    kiv::translation_reset_for_tests();
    kiv::translation_init(paths.default_path());
    EXPECT_EQ(symbol_tr(gensym("Hello %d")), gensym("Bonjour %d"));
    EXPECT_EQ(symbol_tr(gensym("say \"hi\"")), gensym("dire"));
    // The fifth text has no partner, so it makes no pair and stays untranslated.
    EXPECT_EQ(symbol_tr(gensym("unpaired")), gensym("unpaired"));
    EXPECT_EQ(symbol_tr(gensym("a")), gensym("b"));  // the CSV table still counts
}

// A translation's tables are data: one that is not UTF-8 text is refused
// whole; a plain table whose last text is cut short keeps the pairs before
// it. Both say so on the console.
TEST_F(TranslationTest, ATableThatIsNotTextIsRefusedWithAMessage) {
    short fr = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "fr", &fr), 0);
    // The bytes FF and FE occur in no UTF-8 text. The second escape ends before the r, which is no
    // hexadecimal digit.
    paths.write(fr, "bad.txt", "\"q\" \"r\xff\xfer\"");
    // "k" and "v" form a whole pair before the text that is never closed.
    paths.write(fr, "cut.txt", "\"k\" \"v\" \"open");
    // Throws away the messages posted so far, so the list taken below holds those of this read.
    kiv::test::drain_posts();
    kiv::translation_reset_for_tests();
    kiv::translation_init(paths.default_path());
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "bad.txt: not a well-formed translation table, not read", POSTKIND_ERROR));
    EXPECT_TRUE(kiv::test::has_post(
        posts, "cut.txt: a text without its closing quote or its translation ends the table", POSTKIND_WARNING));
    // The pair in bad.txt is lost with its file, while the pair before the cut and the CSV table
    // still count: one refused table does not stop the others.
    EXPECT_EQ(symbol_tr(gensym("q")), gensym("q"));
    EXPECT_EQ(symbol_tr(gensym("k")), gensym("v"));
    EXPECT_EQ(symbol_tr(gensym("a")), gensym("b"));
}

// The active translation's packages are read with it; another
// translation's are not.
TEST_F(TranslationTest, TheActiveTranslationsPackagesAreRead) {
    short fr = 0, de = 0, folder = 0, pkg = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "fr", &fr), 0);
    ASSERT_EQ(path_getpath(paths.default_path(), "de", &de), 0);
    ASSERT_EQ(path_createfolder(fr, "packages", &folder), 0);
    ASSERT_EQ(path_createfolder(folder, "Song", &pkg), 0);
    ASSERT_EQ(path_createfolder(de, "packages", &folder), 0);
    ASSERT_EQ(path_createfolder(folder, "Other", &pkg), 0);
    // The packages found during SetUp are dropped, since the folders made above did not exist
    // then.
    kiv::packages_reset();
    kiv::translation_reset_for_tests();
    kiv::translation_init(paths.default_path());
    dictionary *found = kiv::packages_translations();
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(dictionary_hasentry(found, gensym("Song")));
    EXPECT_FALSE(dictionary_hasentry(found, gensym("Other")));
    kiv::packages_reset();
}

TEST_F(TranslationTest, StyleAttributesGetTranslatedLabelsAndCategories) {
    short fr = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "fr", &fr), 0);
    paths.write(fr, "styles.txt", "\"Style\" \"Style FR\" \"Appearance\" \"Apparence\"");
    kiv::translation_reset_for_tests();
    kiv::translation_init(paths.default_path());
    class_record *c = class_new("h39styled", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    class_addstyleattr(c);
    // Gives the text of one attribute of a class attribute, or an empty string when it has none.
    // The name is copied into the string before the atoms are freed.
    auto attr_of = [c](const char *attr, const char *key) {
        long n = 0;
        atom *av = nullptr;
        if (class_attr_attr_getvalueof(c, gensym(attr), gensym(key), &n, &av) != KIV_ERR_NONE || n < 1) return std::string();
        std::string out = atom_getsym(av)->name;
        sysmem_freeptr(av);
        return out;
    };
    ASSERT_NE(class_attr_get(c, gensym("style")), nullptr);
    EXPECT_EQ(attr_of("style", "label"), "Style FR");
    EXPECT_EQ(attr_of("style", "category"), "Apparence");
    EXPECT_EQ(attr_of("parentstyle", "label"), "Parent Style");  // not in the table
    // Both attributes have the category "Appearance", so the one pair in the table translates it
    // for both.
    EXPECT_EQ(attr_of("parentstyle", "category"), "Apparence");
}

TEST_F(TranslationTest, SprintfTrUsesATranslatedFormatOnlyWhenItsConversionsMatch) {
    char buffer[KIV_SPRINTF_TR_MAX];
    // The translation of "%d boxes" asks for a string (%s) where an integer is passed, so the
    // English format is used: "3 boxes" has 7 characters.
    EXPECT_EQ(sprintf_tr(buffer, "%d boxes", 3), 7);
    EXPECT_STREQ(buffer, "3 boxes");
    sprintf_tr(buffer, "%d items", 4);
    EXPECT_STREQ(buffer, "4 articles");
    char small[6];
    // The full text, "12345 articles", has 14 characters. Six bytes hold 5 and the terminator, and
    // the result is the 5 written, not the 14 that the standard snprintf would return.
    EXPECT_EQ(snprintf_tr(small, sizeof small, "%d items", 12345), 5);
    EXPECT_STREQ(small, "12345");
}

TEST_F(TranslationTest, SelectingAnUnknownTranslationPostsAndWritesNothing) {
    std::string file = settings_folder() + "/translation2.kivpref";
    // SetUp wrote this file. It is removed so that finding it later can only mean that the message
    // wrote it.
    std::remove(file.c_str());
    atom xx[] = {kiv::test::S("xx")};
    typedmess(kiv(), gensym("settranslation"), 1, xx);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "xx: no such translation"));
    EXPECT_FALSE(kiv::test::file_exists(file));
    // A known one (by native name and code) is written for the next start.
    atom de[] = {kiv::test::S("Deutsch (de)")};
    typedmess(kiv(), gensym("settranslation"), 1, de);
    EXPECT_NE(slurp(file).find("Deutsch (de)"), std::string::npos);
    // The choice takes effect at the next start, so "a" still gets its text from "fr".
    EXPECT_EQ(symbol_tr(gensym("a")), gensym("b"));  // the table stays for the run
}

TEST_F(TranslationTest, TheTranslationsFoldersTakeThePlaceOfTheApplications) {
    short fr = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "fr", &fr), 0);
    short docs = 0, interfaces = 0, deeper = 0;
    ASSERT_EQ(path_createfolder(fr, "docs", &docs), 0);
    paths.write(docs, "h26readme.txt", "x");
    ASSERT_EQ(path_createfolder(fr, "interfaces", &interfaces), 0);
    ASSERT_EQ(path_createfolder(interfaces, "menus", &deeper), 0);
    paths.write(deeper, "h26menu.json", "{}");
    kiv::test::TempFolder other;  // now the default path list, without the translation's folders
    short found = 0;
    // The file is not found before the translation's folders are applied, so the success below
    // comes from that call.
    EXPECT_NE(kiv::pathlist_finditem(*kiv::pathlist_default(), "h26readme.txt", &found), 0);
    kiv::translation_applyfolders();
    ASSERT_EQ(kiv::pathlist_finditem(*kiv::pathlist_default(), "h26readme.txt", &found), 0);
    EXPECT_EQ(found, docs);
    short where = 0;
    EXPECT_EQ(translation_getinterfacepath("h26menu.json", &where), 0);
    // The file lies one level down, in "menus", yet the folder given back is "interfaces" itself.
    EXPECT_EQ(where, interfaces);
}

TEST_F(UserStateTest, TemporaryCopiesKeepTheSuffixAndGetNamesOfTheirOwn) {
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "sound.wav", "RIFF....WAVE");
    char first[PATH_NAME_MAX], second[PATH_NAME_MAX];
    short p1 = 0, p2 = 0;
    ASSERT_EQ(path_copytotempfile(paths.default_path(), "sound.wav", &p1, first), 0);
    ASSERT_EQ(path_copytotempfile(paths.default_path(), "sound.wav", &p2, second), 0);
    // Both copies share one folder, so only their names keep them apart.
    EXPECT_EQ(p1, p2);
    EXPECT_STRNE(first, second);
    for (const char *name : {first, second}) {
        std::string n = name;
        // The size is unsigned, so subtracting 4 from a shorter name would wrap around. More than
        // 4 also means that something stands before ".wav".
        ASSERT_GT(n.size(), 4u);
        EXPECT_EQ(n.substr(n.size() - 4), ".wav");
        EXPECT_EQ(paths.read(p1, n), "RIFF....WAVE");
    }
    char folder[PATH_NAME_MAX];
    // An empty name gives the path of the folder itself.
    ASSERT_EQ(path_toabsolutesystempath(p1, "", folder), 0);
    EXPECT_NE(std::string(folder).find(settings_folder() + "/temp64-"), std::string::npos);
    char none[PATH_NAME_MAX];
    short p3 = 0;
    EXPECT_EQ(path_copytotempfile(paths.default_path(), "missing.wav", &p3, none), -1);
    // A name without a suffix gives a copy ending in a dot.
    paths.write(paths.default_path(), "plain", "x");
    ASSERT_EQ(path_copytotempfile(paths.default_path(), "plain", &p3, none), 0);
    EXPECT_EQ(std::string(none).back(), '.');
    // The seam for other layers makes the same copies.
    char third[64];
    short p4 = 0;
    // Unlike the direct call, this one is told the size of the buffer, which is why 64 bytes can
    // be passed here.
    ASSERT_EQ(kiv::services().files.path_copytotempfile(paths.default_path(), "sound.wav", &p4, third, sizeof third), 0);
    EXPECT_TRUE(paths.exists(p4, third));
    // Quit deletes the copies.
    kiv::userstate_quit();
    // One copy from each of the two calls is checked, as the quit has to delete both kinds.
    EXPECT_FALSE(paths.exists(p1, first));
    EXPECT_FALSE(paths.exists(p4, third));
}

TEST(TempFolderName, KeepsAtMostTwentyBytesOfTheProgramName) {
    struct Case {
        const char *program, *leaf;
    } const cases[] = {
        {"SuperLongStandaloneName.exe", "temp64-SuperLongStandalone"},
        {"TwentyCharsExactly01.exe", "temp64-TwentyCharsExactly01"},
        {"kiv", "temp64-kiv"},
        {"kiv_tests", "temp64-kiv_tests"},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv::tempfolder_leafname(c.program), c.leaf) << c.program;
}

}  // namespace
