// Tests of the path table and folder records: ids of new and known folders,
// growth with every id kept, look-ups of ids outside the table, NFC names,
// identity keys, records made from names, and the user's folders.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/support.h"

namespace {

using kiv::test::FilesTest;

path_record record_of(const std::string &folder) {
    path_record r{};
    EXPECT_EQ(path_record_fromfolder(&r, folder.c_str()), 0) << folder;
    return r;
}

// A table of its own, so ids start at -1 whatever the process did before.
struct PrivateTable {
    kiv::PathTable *t = kiv::path_table_make();
    ~PrivateTable() { kiv::path_table_free(t); }
};

class PathTableTest : public FilesTest {};

TEST_F(PathTableTest, NewFoldersGetConsecutiveIdsAndAKnownFolderKeepsItsId) {
    PrivateTable table;
    ASSERT_NE(table.t, nullptr);
    std::vector<short> ids;
    for (const char *name : {"one", "two", "three"}) {
        path_record r = record_of(mkdir(name));
        ids.push_back(kiv::path_table_add_in(*table.t, &r));
        EXPECT_EQ(r.id, ids.back());
    }
    EXPECT_EQ(ids, (std::vector<short>{-1, -2, -3}));
    path_record again = record_of(root + "/two/");
    EXPECT_EQ(again.id, 0);
    EXPECT_EQ(kiv::path_table_find_in(*table.t, &again), -2);
    EXPECT_EQ(again.id, -2);

    // The process table: the id rule finds a folder that is already there.
    path_record first = record_of(root + "/one");
    short id = path_record_getid(&first);
    ASSERT_LT(id, 0);
    path_record second = record_of(root + "/one//");
    EXPECT_EQ(path_record_getid(&second), id);
    const path_record *stored = path_indexlookup(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->name, (root + "/one").c_str());
    EXPECT_EQ(stored->id, id);
}

TEST_F(PathTableTest, ThreadsAskingForTheSameNewFoldersGetOneIdEach) {
    std::vector<std::string> folders;
    for (int i = 0; i < 40; ++i) folders.push_back(mkdir("race" + std::to_string(i)));
    std::vector<std::vector<short>> seen(4, std::vector<short>(folders.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < folders.size(); ++i) {
                path_record r{};
                if (path_record_fromfolder(&r, folders[i].c_str()) == 0) seen[t][i] = path_record_getid(&r);
            }
        });
    for (auto &th : threads) th.join();
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_LT(seen[0][i], 0);
        for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << folders[i];
    }
}

TEST_F(PathTableTest, TheTableGrowsPastItsFirstSizeKeepingEveryId) {
    PrivateTable table;
    ASSERT_EQ(kiv::path_table_capacity(*table.t), 1024);
    const int count = 1100;
    for (int n = 1; n <= count; ++n) {
        path_record r{};
        std::string name = "/folder/" + std::to_string(n);
        kiv::path_copy(r.name, name.c_str(), sizeof r.name);
        r.key = path_record_key(r.name);
        ASSERT_EQ(kiv::path_table_add_in(*table.t, &r), -n);
        // Slots 1 to 1023 fit the first size; the 1024th grows it by 512.
        if (n == 1023) {
            EXPECT_EQ(kiv::path_table_capacity(*table.t), 1024);
        }
        if (n == 1024) {
            EXPECT_EQ(kiv::path_table_capacity(*table.t), 1536);
        }
    }
    for (int n = 1; n <= count; n += 37) {
        std::string name = "/folder/" + std::to_string(n);
        path_record probe{};
        probe.key = path_record_key(name.c_str());
        EXPECT_EQ(kiv::path_table_find_in(*table.t, &probe), -n);
        const path_record *stored = kiv::path_table_lookup_in(*table.t, short(-n));
        ASSERT_NE(stored, nullptr);
        EXPECT_STREQ(stored->name, name.c_str());
    }
}

TEST_F(PathTableTest, IdsOutsideTheTableGiveNullAndPostNothing) {
    kiv::test::clear_posts();
    kiv::os::debug_capture(true);
    EXPECT_EQ(path_indexlookup(5), nullptr);             // a collective's volume
    EXPECT_EQ(path_indexlookup(PATH_NOFOLDER), nullptr);
    EXPECT_EQ(path_indexlookup(-30000), nullptr);        // beyond the table
    EXPECT_EQ(path_indexlookup(0), nullptr);             // no default path yet
    std::string debug = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_EQ(debug, "");
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // An empty slot inside the table is reported on the debug output.
    PrivateTable table;
    kiv::os::debug_capture(true);
    EXPECT_EQ(kiv::path_table_lookup_in(*table.t, -7), nullptr);
    debug = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_NE(debug.find("path_indexlookup: NULL pointer at 7"), std::string::npos) << debug;
}

TEST_F(PathTableTest, FolderNamesKeepTheirBytesOnDiskAndAreKeyedInNfc) {
    std::string decomposed = mkdir("cafe\xCC\x81");  // e + U+0301
    write("cafe\xCC\x81/song.kivpat", R"({"patcher":{}})");
    path_record r = record_of(decomposed);
    EXPECT_EQ(std::string(r.name), decomposed);  // the folder that is there
    // The composed spelling of the name finds the same record.
    EXPECT_EQ(r.key, path_record_key((root + "/caf\xC3\xA9").c_str()));
    // The folder's files are reached through its path id.
    short id = path_record_getid(&r);
    ASSERT_NE(id, 0);
    EXPECT_EQ(path_exists(id, "song.kivpat"), 1);
    uint32_t type = 0;
    EXPECT_EQ(path_getfiletype("song.kivpat", id, &type), 0);

    char name[PATH_NAME_MAX] = "A\xCC\x8A";  // A + ring above
    path_normalize_nfc(name);
    EXPECT_STREQ(name, "\xC3\x85");
    char invalid[PATH_NAME_MAX] = "bad\xFF";
    path_normalize_nfc(invalid);
    EXPECT_STREQ(invalid, "bad\xFF");  // not UTF-8: left as it was
}

TEST_F(PathTableTest, FoldersDifferingInCaseAreTwoFoldersOnACaseSensitiveFileSystem) {
    std::string upper = mkdir("Foo"), lower = mkdir("foo");
    path_record a = record_of(upper), b = record_of(lower);
    EXPECT_NE(a.key, b.key);
    short ida = path_record_getid(&a), idb = path_record_getid(&b);
    EXPECT_NE(ida, idb);
    EXPECT_EQ(path_record_key(upper.c_str()), path_record_key(upper.c_str()));
    // The key is the name reversed.
    EXPECT_STREQ(path_record_key("/ab/c")->name, "c/ba/");
}

TEST_F(PathTableTest, RecordsFromFolderNames) {
    std::string colon = mkdir("a:b");
    write("file.txt", "x");
    struct Case {
        std::string name;
        short result;
        std::string stored;
    } cases[] = {
        {colon, 0, colon},                          // ":" is part of a native name
        {root + "/a:b///", 0, colon},               // trailing separators dropped
        {root + "/a:b/../a:b/.", 0, colon},         // dots folded
        {"/", 0, "/"},
        {root + "/missing", -1, ""},
        {root + "/file.txt", -1, ""},               // a file is no folder
        {"", -1, ""},
        {"relative/name", -1, ""},                  // no absolute form
    };
    for (const Case &c : cases) {
        path_record r{};
        r.id = 99;
        EXPECT_EQ(path_record_fromfolder(&r, c.name.c_str()), c.result) << c.name;
        EXPECT_EQ(std::string(r.name), c.stored) << c.name;
        EXPECT_EQ(r.id, 0) << c.name;
        EXPECT_EQ(r.key != nullptr, c.result == 0) << c.name;
    }

    path_record parent = record_of(root), sub{};
    EXPECT_EQ(path_record_subfolder(&parent, "a:b", &sub), 0);
    EXPECT_EQ(std::string(sub.name), colon);
    EXPECT_EQ(path_record_subfolder(&parent, "nothing", &sub), -1);
}

TEST_F(PathTableTest, RecordsFromItemNames) {
    std::string folder = mkdir("docs");
    std::string file = write("docs/notes.txt", "x");
    std::string bundle = mkdir("docs/Thing.kvo");
    struct Case {
        std::string name;
        short result;
        std::string record;
        std::string leaf;
    } cases[] = {
        {file, 0, folder, "notes.txt"},
        {bundle, 0, folder, "Thing.kvo"},  // a bundle counts as a file
        {folder, 0, folder, ""},
        {root + "/docs/missing.txt", -1, "", ""},
    };
    for (const Case &c : cases) {
        path_record r{};
        char leaf[PATH_NAME_MAX] = "old";
        EXPECT_EQ(path_record_fromname(c.name.c_str(), &r, leaf), c.result) << c.name;
        EXPECT_EQ(std::string(r.name), c.record) << c.name;
        EXPECT_EQ(std::string(leaf), c.leaf) << c.name;
    }
}

TEST_F(PathTableTest, DesktopAndProfileComeFromTheHomeFolder) {
    path_record r{};
    EXPECT_EQ(path_record_desktop(&r), -1);  // no Desktop folder yet
    EXPECT_EQ(r.key, nullptr);
    std::string desktop = mkdir(home + "/Desktop");
    EXPECT_EQ(path_record_desktop(&r), 0);
    EXPECT_EQ(std::string(r.name), desktop);

    std::string elsewhere = mkdir("otherdesk");
    setenv("XDG_DESKTOP_DIR", elsewhere.c_str(), 1);
    EXPECT_EQ(path_record_desktop(&r), 0);
    EXPECT_EQ(std::string(r.name), elsewhere);

    EXPECT_EQ(path_record_profile(&r), 0);
    EXPECT_EQ(std::string(r.name), home);
    short id = path_profilefolder();
    ASSERT_LT(id, 0);
    EXPECT_STREQ(path_indexlookup(id)->name, home.c_str());
}

}  // namespace
