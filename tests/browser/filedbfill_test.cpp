// The file database's filler: what a folder of the search path, a plug-in
// folder and the box classes become in "_things", and what the browsers'
// owners list from those rows through the browser model (every category, a
// search that narrows it, a folder listed again after a change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/browsermodel.h"
#include "browser/filedb.h"
#include "browser/filedbfill.h"
#include "browser/fileowners.h"
#include "browser/objectowners.h"
#include "data/sqldb.h"
#include "files/filetypes_internal.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/db.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filedb.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "support/extension.h"
#include "support/maindouble.h"

#ifndef KIV_SQLITE_EXTENSION
#define KIV_SQLITE_EXTENSION ""
#endif

namespace {

using namespace kiv;
namespace fs = std::filesystem;

// Symbols are interned: the same text gives the same pointer, which is why the tests can compare
// symbols with == and never look at their characters.
symbol *S(const char *s) { return gensym(s); }

// Enters the SQL extension and binds the database layer once per process. The outcome is kept in a
// static, so a load error is recorded as a failure only in the first test that asks; later tests
// find the stored false and are skipped.
bool engine_ready() {
    static const bool ready = [] {
        std::string error;
        if (!kiv::test::enter_extension(kiv::test::extension_path("KIV_SQLITE_EXTENSION", KIV_SQLITE_EXTENSION),
                                        &error)) {
            if (!error.empty()) ADD_FAILURE() << error;
            return false;
        }
        db_init();
        // Loading alone is not enough: an extension that was entered but left the database layer
        // unbound counts as not ready too.
        return db_isbound();
    }();
    return ready;
}

// A 16-bit mono WAVE file of `frames` frames at 44.1 kHz.
void write_wave(const fs::path &file, uint32_t frames) {
    // Writes the low n bytes of v, lowest byte first, whatever the byte order of the machine.
    // 44100 is 0xAC44, so four bytes of it go out as 44 AC 00 00.
    auto le = [](std::ofstream &o, uint32_t v, int n) {
        for (int i = 0; i < n; i++) o.put(char((v >> (8 * i)) & 0xff));
    };
    std::ofstream o(file, std::ios::binary);
    o << "RIFF";
    // The size covers what follows these first eight bytes: 4 for "WAVE", 8 + 16 for the format
    // chunk and 8 for the head of the data chunk, 36 in all, plus two bytes per frame. With 22050
    // frames it is 44136.
    le(o, 36 + frames * 2, 4);
    o << "WAVEfmt ";
    le(o, 16, 4);
    le(o, 1, 2);
    le(o, 1, 2);
    le(o, 44100, 4);
    // Bytes per second: 44100 frames of 2 bytes each. This value and the frame size after it must
    // change together with the rate, the channel count or the sample width.
    le(o, 88200, 4);
    le(o, 2, 2);
    le(o, 16, 2);
    o << "data";
    le(o, frames * 2, 4);
    for (uint32_t i = 0; i < frames * 2; i++) o.put('\0');
}

// Runs a query and copies each value out as text, so the rows outlive the result object. A query
// that fails and one that finds nothing both give an empty list, so callers check the number of
// rows before they index. A null column becomes the word NULL and so stays distinct from an empty
// string.
std::vector<std::vector<std::string>> rows_of(const char *sql) {
    std::vector<std::vector<std::string>> out;
    void *result = nullptr;
    // The statement is passed as the argument of "%s", so a percent sign inside it is not taken
    // for a format directive.
    if (filedb_query(&result, "%s", sql) != 0 || !result) return out;
    for (long r = 0; r < db_result_numrecords(result); r++) {
        std::vector<std::string> row;
        for (long f = 0; f < db_result_numfields(result); f++) {
            const char *v = db_result_string(result, r, f);
            row.push_back(v ? v : "NULL");
        }
        out.push_back(row);
    }
    object_free(result);
    return out;
}

// ---- a client of the browser model ----

struct Client {
    object_header header;
};
// The dictionaries of the "results" notices, in order of arrival. Only the pointers are kept, so
// they have to be read while the model that sent them still exists. The list is shared by the
// tests, and listed() clears it before each query.
std::vector<dictionary *> g_delivered;

void client_notify(Client *, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("results")) g_delivered.push_back(static_cast<dictionary *>(data));
}

// Makes a new client on each call. Its class is built and registered on the first call only, since
// the static keeps the record for the rest of the process.
void *client() {
    static class_record *c = [] {
        class_record *r = class_new("filedbfillclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(r, reinterpret_cast<method>(&client_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return object_alloc(c);
}

class FiledbFillTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The skip leaves SetUp here, yet GoogleTest still calls TearDown. It then finds root_
        // empty, which is why it checks the path before removing the tree.
        if (!engine_ready()) GTEST_SKIP() << "the SQL engine library is not built";
        // A writable array and not a literal, because mkdtemp puts the final name over the X
        // characters in place.
        char pattern[] = "/tmp/kiv-filedb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "media");
        // Plug-ins here are folders, not files. One lies a level down in a vendor folder and has
        // contents, the other lies directly in the plug-in folder and is empty; the scan has to
        // report both and must not stop at "vendor".
        fs::create_directories(root_ / "plugins" / "vendor" / "Echo.vst3" / "Contents");
        fs::create_directories(root_ / "plugins" / "Synth.vst3");
        fs::create_directories(root_ / "app");
        std::ofstream(root_ / "app" / "kiv").put('\n');
        packages_reset();
        path_startup((root_ / "app" / "kiv").c_str());
        fileowners_install();
        objectowners_install();
        if (!(fileformat_suffixflags("x.png") & 2))
            fileformat_registersuffix(S(".png"), S("PNGf"), 2, S("PNG image"), S("imagefile"));
        // Closing first makes each test open the database itself instead of going on with one that
        // an earlier suite left open.
        filedb_close();
        ASSERT_TRUE(filedb_open());
        g_delivered.clear();
    }
    void TearDown() override {
        filedb_close();
        // The owners live for the process: they gather again from nothing,
        // as new ones would, for the suites after this one.
        categoryowners_databasechanged();
        packages_reset();
        path_shutdown();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
        AppTest::TearDown();
    }

    FiledbFolder folder(const char *sub, FiledbFolder::Role role = FiledbFolder::search) {
        FiledbFolder f;
        f.absolute = (root_ / sub).string();
        f.dbpath = f.absolute;
        f.role = role;
        return f;
    }

    // Scans the folders into one list of rows, then stores them in a single call together with the
    // folder list, and last tells the owners that the database changed so that they do not answer
    // from what they gathered before. A null `classes` stores files only. A failed assertion in
    // here ends this helper, not the test that called it.
    void fill(const std::vector<FiledbFolder> &folders, const std::vector<FiledbClass> *classes = nullptr) {
        std::vector<FiledbRow> rows;
        for (const FiledbFolder &f : folders) filedb_scanfolder(f, rows);
        ASSERT_EQ(filedb_store(filedb_database(), folders, rows, classes), 0);
        categoryowners_databasechanged();
    }

    // The display names the category's owner lists for the search text,
    // through the browser model as a browser asks it.
    std::vector<std::string> listed(const char *category, const char *text) {
        kiv::test::DrivenQueues queues;
        // The base query comes first, on the same category and namespace pair that the query below
        // names, so the owner has gathered its facts about the files before it has to filter them.
        categoryowner_basequery(categoryowner_find(S(category), S("box")));
        void *model = browsermodel_new();
        void *c = client();
        // Attached before the query is sent; the results reach the client as a notification, and
        // there is no other way back to this function.
        object_attach_byptr(c, model);
        dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("category"), S(category));
        dictionary_appendsym(d, S("text"), S(text));
        dictionary_appendsym(d, S("classnamespace"), S("box"));
        g_delivered.clear();
        object_method(model, S("query"), d);
        object_release(d);
        // The model answers through the queues, which run only when the test drives them. Without
        // this step nothing would have been delivered yet.
        queues.advance(20);
        std::vector<std::string> out;
        // No delivery at all gives the same empty list as a search without matches. If there were
        // several deliveries, the last one counts.
        if (!g_delivered.empty()) {
            atomarray *list = nullptr;
            dictionary_getatomarray(g_delivered.back(), S("results"), reinterpret_cast<void **>(&list));
            long n = 0;
            atom *av = nullptr;
            if (list) atomarray_getatoms(list, &n, &av);
            for (long i = 0; i < n; i++) {
                symbol *shown = nullptr;
                dictionary_getsym(static_cast<dictionary *>(av[i].value.o), S("displayname"), &shown);
                out.push_back(shown ? shown->name : "");
            }
        }
        // The names have been copied into strings by now, so the client and the model can go, and
        // the delivered dictionaries are not touched again.
        object_free(c);
        object_free(model);
        return out;
    }

    fs::path root_;
};

TEST_F(FiledbFillTest, EachFileOfAFolderBecomesARowOfItsKind) {
    write_wave(root_ / "media" / "kick.wav", 22050);
    std::ofstream(root_ / "media" / "photo.png") << "png";
    std::ofstream(root_ / "media" / "logo.svg") << "<svg/>";
    std::ofstream(root_ / "media" / "clip.mov") << "mov";
    std::ofstream(root_ / "media" / "song.kivpat") << "{}";
    std::ofstream(root_ / "media" / "riff.kivsnip")
        << R"({"patcher":{"snippetinfo":{"name":"Riff","type":"kolt","description":"2 x 1, containing 1 object"}}})";
    // Two things in one file: the apostrophe must survive being stored through SQL, and the
    // content is no WAVE data, so the kind has to come from the suffix and not from a readable
    // header.
    std::ofstream(root_ / "media" / "it's here.wav") << "not a wave";
    // This file and the hidden one after it are missing from the expected map, so a row for either
    // makes the comparison fail.
    std::ofstream(root_ / "media" / "notes.txt") << "text";
    std::ofstream(root_ / "media" / ".hidden.wav") << "x";
    fill({folder("media"), folder("plugins", FiledbFolder::plugins)});

    const std::map<std::string, std::string> expected = {
        {"kick.wav", "audiofile"},    {"photo.png", "imagefile"},     {"logo.svg", "vectorimagefile"},
        {"clip.mov", "moviefile"},    {"song.kivpat", "patcher"},     {"riff.kivsnip", "snippetfile"},
        {"it's here.wav", "audiofile"}, {"Synth.vst3", "audioplugin"}, {"Echo.vst3", "audioplugin"},
    };
    // Keyed by file name, so two rows for one file would fall together here; the test that lists a
    // folder twice compares plain rows instead.
    std::map<std::string, std::string> got;
    for (auto &row : rows_of("SELECT _filename, _kind, _status FROM _things")) {
        got[row[0]] = row[1];
        EXPECT_EQ(row[2], "") << row[0];  // every row is shown by the queries
    }
    EXPECT_EQ(got, expected);

    // The facts the browsers read: an audio file's duration from its header,
    // a snippet's text, description and type, a plug-in's format and folder.
    auto kick = rows_of("SELECT _meta, _name, _path FROM _things WHERE _filename = 'kick.wav'");
    ASSERT_EQ(kick.size(), 1u);
    // 22050 frames at 44100 a second last half a second, and the duration is kept in milliseconds:
    // 500. The search stops after two decimals, so further digits do not matter.
    EXPECT_NE(kick[0][0].find("\"duration\":500.00"), std::string::npos) << kick[0][0];
    EXPECT_EQ(kick[0][1], "kick");
    EXPECT_EQ(kick[0][2], (root_ / "media").string());
    auto riff = rows_of("SELECT _desc, _meta, _text FROM _things WHERE _kind = 'snippetfile'");
    ASSERT_EQ(riff.size(), 1u);
    EXPECT_EQ(riff[0][0], "2 x 1, containing 1 object");
    // Compared whole: of the snippet's details only the type goes to _meta, while the description
    // has its own column.
    EXPECT_EQ(riff[0][1], R"({"type":"kolt"})");
    EXPECT_NE(riff[0][2].find("snippetinfo"), std::string::npos);
    auto echo = rows_of("SELECT _typedesc, _path, _name FROM _things WHERE _filename = 'Echo.vst3'");
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0][0], "VST3");
    // The path is the folder that holds the bundle, here the vendor folder, not the plug-in folder
    // that was scanned.
    EXPECT_EQ(echo[0][1], (root_ / "plugins" / "vendor").string());
    EXPECT_EQ(echo[0][2], "Echo");
}

TEST_F(FiledbFillTest, EveryBrowserCategoryListsItsFilesAndASearchNarrowsThem) {
    write_wave(root_ / "media" / "kick.wav", 4410);
    write_wave(root_ / "media" / "snare.wav", 4410);
    std::ofstream(root_ / "media" / "photo.png") << "png";
    std::ofstream(root_ / "media" / "sketch.png") << "png";
    std::ofstream(root_ / "media" / "clip.mov") << "mov";
    std::ofstream(root_ / "media" / "riff.kivsnip") << R"({"patcher":{"snippetinfo":{"name":"Riff"}}})";
    std::ofstream(root_ / "media" / "100%_take.png") << "png";
    std::ofstream(root_ / "media" / "100x take.png") << "png";
    fill({folder("media"), folder("plugins", FiledbFolder::plugins)});

    struct Case {
        const char *category, *text;
        std::vector<std::string> shown;
    };
    // The expected names have lost their suffix and stand in byte order, as the sort below leaves
    // them: '%' comes before 'x'. The two "100" files belong together, because "100%_" read as a
    // pattern would match both of them.
    const Case cases[] = {
        {"browser_audio", "", {"kick", "snare"}},
        {"browser_audio", "sna", {"snare"}},
        {"browser_images", "", {"100%_take", "100x take", "photo", "sketch"}},
        {"browser_images", "ske", {"sketch"}},
        // "%" and "_" typed are the characters themselves, not wildcards.
        {"browser_images", "100%_", {"100%_take"}},
        {"browser_video", "", {"clip"}},
        {"browser_snippet", "", {"riff"}},
        {"browser_plugin", "", {"Echo", "Synth"}},
        {"browser_plugin", "syn", {"Synth"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got = listed(c.category, c.text);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.shown) << c.category << " \"" << c.text << "\"";
    }
}

// The second scan has to drop the row of the removed file, add the new one and leave a single row
// for kick.wav. A store that only added rows would show kick.wav twice and keep old.wav.
TEST_F(FiledbFillTest, AFolderListedAgainKeepsOneRowPerFileItHolds) {
    write_wave(root_ / "media" / "kick.wav", 4410);
    write_wave(root_ / "media" / "old.wav", 4410);
    fill({folder("media")});
    EXPECT_EQ(listed("browser_audio", ""), (std::vector<std::string>{"kick", "old"}));
    fs::remove(root_ / "media" / "old.wav");
    write_wave(root_ / "media" / "new.wav", 4410);
    fill({folder("media")});
    auto names = rows_of("SELECT _filename FROM _things ORDER BY _filename");
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"kick.wav"}, {"new.wav"}}));
    EXPECT_EQ(listed("browser_audio", ""), (std::vector<std::string>{"kick", "new"}));
}

TEST_F(FiledbFillTest, BoxClassesAreListedUnderTheirPackageWithTheirCategoriesAsTags) {
    fs::create_directories(root_ / "help");
    std::ofstream(root_ / "help" / "undocumented.kivhelp") << "{}";
    const std::vector<FiledbClass> classes = {
        {"metro2", "Bangs at intervals", "Timing", true},
        {"route2", "Sends by the first item", "Control,Lists", true},
        {"undocumented", "", "", false},  // listed: it has a help patcher
        {"internal", "", "", false},      // neither described nor helped: not listed
    };
    fill({folder("help")}, &classes);
    auto objects = rows_of("SELECT _name, _package, _tags, _path FROM _things WHERE _kind = 'object' ORDER BY _name");
    // A fatal check, since the lines after it index three rows. The query sorts by name, which
    // fixes the order as metro2, route2, undocumented.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0], (std::vector<std::string>{"metro2", "Kiv", "Timing", ""}));
    EXPECT_EQ(objects[1][2], "Control,Lists");
    EXPECT_EQ(objects[2][0], "undocumented");
    // Of the rows looked at here, the one listed for its help patcher carries that patcher's
    // folder as its path, while metro2, which has none, has an empty path.
    EXPECT_EQ(objects[2][3], (root_ / "help").string());

    // The objects browser's tabs: its packages, each with its tags.
    void *owner = categoryowner_find(S("browser_objects"), S("box"));
    ASSERT_NE(owner, nullptr);
    // Run by hand because no browser does it here: the tabs and their submenus are read from the
    // owner right afterwards.
    categoryowner_basequery(owner);
    dictionary *tabs = nullptr;
    object_method(owner, S("filtertab"), &tabs);
    ASSERT_NE(tabs, nullptr);
    atomarray *list = nullptr;
    dictionary_getatomarray(tabs, S("tabs"), reinterpret_cast<void **>(&list));
    long n = 0;
    atom *av = nullptr;
    if (list) atomarray_getatoms(list, &n, &av);
    std::vector<std::string> labels;
    for (long i = 0; i < n; i++) {
        symbol *label = nullptr;
        dictionary_getsym(static_cast<dictionary *>(av[i].value.o), S("label"), &label);
        labels.push_back(label ? label->name : "");
    }
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Kiv"), labels.end());
    long subs = 0;
    // Asks about the last tab, by its index from 0. The count is of distinct tags: one from
    // metro2, two from the comma-separated text of route2 and none from undocumented.
    object_method(owner, S("submenucount"), reinterpret_cast<void *>(long(labels.size() - 1)), &subs);
    EXPECT_EQ(subs, 3);  // Control, Lists, Timing
    std::vector<std::string> shown = listed("browser_objects", "");
    EXPECT_EQ(shown, (std::vector<std::string>{"metro2", "route2", "undocumented"}));
}

TEST_F(FiledbFillTest, WithoutADatabaseQueriesAnswerMinusOneAndNoRows) {
    // Undoes the open in SetUp. The result pointer must still be null after the failed query, as
    // rows_of and other callers test it before use.
    filedb_close();
    void *result = nullptr;
    EXPECT_EQ(filedb_query(&result, "SELECT 1"), -1);
    EXPECT_EQ(result, nullptr);
    std::vector<FiledbRow> rows;
    EXPECT_EQ(filedb_store(nullptr, {}, rows, nullptr), -1);
}

}  // namespace
