// The program's own text preference files read back what it wrote: names of
// files and folders with any bytes (not UTF-8, colons, backslashes, carriage
// returns) come back the same after a restart, and a search-path file line
// naming a slot the table cannot hold is refused, naming the file and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "app/searchslots.h"
#include "appfixture.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

uint32_t code(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Everything posted since the last drain, one post a line.
std::string posted() {
    std::string out;
    for (const Post &p : drain_posts()) out += p.text + "\n";
    return out;
}

// Names a user's files may have that the text form must carry whole.
const std::vector<std::string> kNames = {
    "lat\xe9.txt",           // Latin-1, not UTF-8
    "caf\xc3\xa9.kivpat",    // UTF-8 beside it in the same file
    "take 10:30.kivpat",     // a colon
    "back\\slash.kivpat",    // a backslash
    "carriage\rreturn.kivpat",
    "semi;colon, comma.kivpat",
    "quote\"d $1 name.kivpat",
};

class PrefNamesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        std::remove((settings_folder() + "/recentitems.txt").c_str());
        std::remove((settings_folder() + "/kivsearchpaths.txt").c_str());
        recent_forget();
    }
    void TearDown() override {
        recent_forget();
        AppTest::TearDown();
    }
    // The recent files' full names, newest first (the list is read from its file on first use).
    std::vector<std::string> recent_list() {
        long count = 0;
        symbol **names = recent_names(false, &count);
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i) out.push_back(names[i]->name);
        return out;
    }
    TempFolder paths_;
};

TEST_F(PrefNamesTest, RecentItemsComeBackAsWrittenAfterARestart) {
    const short p = paths_.default_path();
    std::vector<std::string> expected;
    for (const std::string &name : kNames) {
        paths_.write(p, name.c_str(), "{}");
        recent_note(name.c_str(), p, code("JSON"));
        expected.insert(expected.begin(), paths_.file(p, name.c_str()));
    }
    ASSERT_EQ(recent_list(), expected);
    const std::string stored = slurp(settings_folder() + "/recentitems.txt");
    recent_forget();  // a restart: the list comes back from the file
    EXPECT_EQ(recent_list(), expected) << stored;
}

TEST_F(PrefNamesTest, SearchPathFoldersComeBackAsWrittenAfterARestart) {
    std::vector<std::string> folders;
    for (const std::string &name : kNames) {
        const std::string folder = paths_.folder(paths_.default_path()) + "/" + name;
        ASSERT_EQ(os::fs_mkdir(folder.c_str()), 0) << folder;
        folders.push_back(folder);
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        atom args[3];
        atom_setlong(args, long(kFixedSearchSlots + 1 + i));
        atom_setsym(args + 1, S(folders[i].c_str()));
        atom_setsym(args + 2, S(("slot " + kNames[i]).c_str()));
        object_method_typed(kiv(), S("setsearchpath"), 3, args, nullptr);
    }
    searchslots_write();
    const std::string stored = slurp(settings_folder() + "/kivsearchpaths.txt");
    for (size_t i = 0; i < folders.size(); ++i) path_setprefstring(1, long(kFixedSearchSlots + 1 + i), nullptr, 0, nullptr);
    searchslots_read();
    for (size_t i = 0; i < folders.size(); ++i) {
        symbol *folder = nullptr, *name = nullptr;
        long recursive = 0;
        ASSERT_TRUE(searchpath_slotget(long(kFixedSearchSlots + 1 + i), &folder, &name, &recursive));
        EXPECT_EQ(std::string(folder->name), folders[i]) << stored;
        EXPECT_EQ(std::string(name->name), "slot " + kNames[i]) << stored;
    }
}

TEST_F(PrefNamesTest, SearchPathLinesNamingSlotsOutsideTheUsersAreRefusedByFileAndLine) {
    const std::string folder = paths_.folder(paths_.default_path());
    const struct {
        const char *slot;
        bool refused;
    } cases[] = {
        {"100000000", true},  // would size the table by what the file says
        {"1e20", true},       // a number no slot number can be
        {"2", true},          // a fixed slot of the program's own
        {"4", true},
        {"257", true},
        {"-3", true},
        {"5", false},
        {"256", false},
    };
    for (const auto &c : cases) {
        spit(settings_folder() + "/kivsearchpaths.txt",
             "kiv setsearchpath 7 \"" + folder + "\" first;\r\nkiv setsearchpath " + c.slot + " \"" + folder +
                 "\" big;\r\n");
        posted();
        const long before = searchpath_slotcount();
        searchslots_read();
        const std::string posts = posted();
        if (c.refused) {
            EXPECT_NE(posts.find("kivsearchpaths.txt: line 2 refused"), std::string::npos) << c.slot << ": " << posts;
            EXPECT_LE(searchpath_slotcount(), kMaxSearchSlots) << c.slot;
            EXPECT_EQ(searchpath_slotcount(), before) << c.slot;
        } else {
            EXPECT_EQ(posts.find("refused"), std::string::npos) << c.slot << ": " << posts;
            symbol *got = nullptr;
            ASSERT_TRUE(searchpath_slotget(std::atol(c.slot), &got, nullptr, nullptr)) << c.slot;
        }
        symbol *name = nullptr;
        ASSERT_TRUE(searchpath_slotget(7, nullptr, &name, nullptr));
        EXPECT_STREQ(name->name, "first") << "the good line before is kept: " << c.slot;
    }
}

}  // namespace
}  // namespace kiv::test
