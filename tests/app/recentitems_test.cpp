// The recent files and projects: the lists opened and saved files join,
// the menus they fill, the items they open, and "recentitems.txt" that keeps
// them from one run to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "appfixture.h"
#include "kiv/atom.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "os/menu.h"
#include "patcher/loading.h"
#include "snapshots/calendar.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Packs the first four characters into one number with the first in the highest byte, so
// code("JSON") is 0x4A534F4E. Each char passes through uint8_t first, because a signed char above
// 127 would otherwise spread its sign bit over the higher bytes. The string must have four
// readable bytes.
uint32_t code(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

struct Opened {
    std::string name;
    short path;
    uint32_t type;
};
// Filled by the opener that SetUp installs and emptied there for each test, so its size counts the
// items opened so far in the running test.
std::vector<Opened> g_opened;

class RecentItemsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The file goes before the lists in memory are forgotten, so the next use of the lists
        // finds nothing left by an earlier test.
        std::remove((settings_folder() + "/recentitems.txt").c_str());
        recent_forget();
        g_opened.clear();
        snapshots::recent_setdocumentopener([](const char *name, short path, uint32_t type) -> long {
            g_opened.push_back({name, path, type});
            return 0;
        });
        command_ = jcommand_new(S("openrecent"), S("Open Recent"), nullptr, S("kiv"), S("listrecent"), nullptr,
                                nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr);
        menu_ = jmenu_new(S("h127recentmenu"), S("Open Recent"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          0, 0, 0, nullptr);
        // The noted items need real files behind them, because reading the list back drops an item
        // whose file does not exist.
        for (const char *f : {"a.kivpat", "b.kivpat", "song.kivproj"})
            paths_.write(paths_.default_path(), f, R"({"patcher":{"boxes":[]}})");
    }
    void TearDown() override {
        object_free(menu_);
        object_free(command_);
        // The opener writes to g_opened for this fixture alone, so it is taken out before the
        // application fixture is torn down.
        snapshots::recent_setdocumentopener(nullptr);
        recent_forget();
        AppTest::TearDown();
    }
    // The menu's item texts after the global object filled it.
    std::vector<std::string> listed() {
        // Filling goes through the same message with the same two arguments on each call, so
        // calling this twice also checks that old items are cleared before new ones are added.
        object_method(kiv(), S("listrecent"), menu_, command_);
        std::vector<std::string> texts;
        sysmenu *native = jmenu_getnative(menu_);
        // Menu items are numbered from 1, so the loop includes the count itself.
        for (long i = 1; i <= sysmenu_itemcount(native); ++i) {
            char text[SYSMENU_TEXT_MAX] = "";
            sysmenu_gettext(native, i, text);
            texts.push_back(text);
        }
        return texts;
    }
    std::vector<std::string> getlist(bool projects) {
        long count = 0;
        atom *atoms = nullptr;
        // Both calls hand over an array that the caller frees. Count and pointer start at zero and
        // null, so a list with nothing in it gives an empty vector and no free.
        EXPECT_EQ(projects ? recent_project_getlist(&count, &atoms) : recent_getlist(&count, &atoms), 0);
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i) out.push_back(atom_getsym(atoms + i)->name);
        if (atoms) sysmem_freeptr(atoms);
        return out;
    }
    std::string full(const char *name) { return paths_.file(paths_.default_path(), name); }
    TempFolder paths_;
    t_command *command_ = nullptr;
    t_menu *menu_ = nullptr;
};

TEST_F(RecentItemsTest, OpenedAndSavedFilesAreListedNewestFirstAndReadBackAfterARestart) {
    EXPECT_TRUE(getlist(false).empty()) << "nothing is listed before the lists are made";
    const short p = paths_.default_path();
    // The list goes from a, to b a, and then to a b: noting a again moves it to the front and
    // leaves two entries. The project's type sends it to the other list, so the files menu does
    // not show it.
    recent_note("a.kivpat", p, code("JSON"));
    recent_note("b.kivpat", p, code("JSON"));
    recent_note("a.kivpat", p, code("JSON"));  // again: first, once
    recent_note("song.kivproj", p, code("kPrj"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.kivpat", "b.kivpat"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.kivpat", "b.kivpat"})) << "refilled, not doubled";
    EXPECT_EQ(getlist(false), (std::vector<std::string>{full("a.kivpat"), full("b.kivpat")}));
    EXPECT_EQ(getlist(true), std::vector<std::string>{full("song.kivproj")});
    EXPECT_EQ(recent_add(), 0);

    // A restart: the lists come back from the preferences folder in order.
    const std::string stored = slurp(settings_folder() + "/recentitems.txt");
    EXPECT_NE(stored.find("recentfile JSON"), std::string::npos) << stored;
    // Only the lists in memory go. The file stays, so the next listing has to be built from it.
    recent_forget();
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.kivpat", "b.kivpat"})) << stored;
    EXPECT_EQ(getlist(true), std::vector<std::string>{full("song.kivproj")});
}

TEST_F(RecentItemsTest, AChosenItemOpensWithItsTypeByMenuItemAndByName) {
    const short p = paths_.default_path();
    // The two items carry different types, so the check on the opened type fails if the stored
    // type is replaced by a fixed one. b is noted first and so becomes the second item.
    recent_note("b.kivpat", p, code("TEXT"));
    recent_note("a.kivpat", p, code("JSON"));
    ASSERT_EQ(listed().size(), 2u);
    // The menu's second item, chosen as the menu system does.
    const long id = os::menu_find_id_by_text(jmenu_getnative(menu_), "b.kivpat");
    ASSERT_NE(id, 0);
    jmenu_process(id, nullptr);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].name, "b.kivpat");
    // The opener gets the file's short name and its folder's number separately, even where the
    // item was asked for by its full name, as further down.
    EXPECT_EQ(g_opened[0].path, p);
    EXPECT_EQ(g_opened[0].type, code("TEXT"));

    atom name;
    atom_setsym(&name, S(full("a.kivpat").c_str()));
    object_method_typed(kiv(), S("recentbyname"), 1, &name, nullptr);
    ASSERT_EQ(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[1].name, "a.kivpat");
    // An unknown id or name opens nothing.
    atom args[2];
    atom_setobj(args, menu_);
    atom_setlong(args + 1, id + 1000);
    object_method_typed(kiv(), S("openrecent"), 2, args, nullptr);
    atom_setsym(&name, S("/nowhere/c.kivpat"));
    object_method_typed(kiv(), S("recentbyname"), 1, &name, nullptr);
    EXPECT_EQ(g_opened.size(), 2u);
}

TEST_F(RecentItemsTest, TheFileKeepsOnlyItemsThatExistAndTheListStaysShort) {
    // Four lines, two of them to be passed over: one names a file that does not exist and one is a
    // message that is no recent item. The project comes last, which shows that reading goes on
    // after both.
    spit(settings_folder() + "/recentitems.txt",
         "kiv recentfile JSON \"" + full("a.kivpat") + "\";\r\n" +
             "kiv recentfile JSON \"/no/such/folder/gone.kivpat\";\r\n" + "kiv quit;\r\n" +
             "kiv recentproject kPrj \"" + full("song.kivproj") + "\";\r\n");
    EXPECT_EQ(listed(), std::vector<std::string>{"a.kivpat"});
    EXPECT_EQ(getlist(true), std::vector<std::string>{full("song.kivproj")});
    // With a.kivpat already listed, 31 files compete for 20 places. The newest 20, f29 down to
    // f10, remain and a.kivpat drops off the end.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(i) + ".kivpat";
        paths_.write(paths_.default_path(), name, "{}");
        recent_note(name.c_str(), paths_.default_path(), code("JSON"));
    }
    std::vector<std::string> texts = listed();
    ASSERT_EQ(texts.size(), 20u);
    EXPECT_EQ(texts.front(), "f29.kivpat");
}

}  // namespace
}  // namespace kiv::test
