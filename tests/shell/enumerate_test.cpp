// Enumerated menus: items from an enumerating object's folder, folder
// sub-menus, the file records of generated items, the placeholder item, and
// folder watchers that rebuild the menus (real inotify; kernel time moved by
// hand, waits for the system's notices bounded).
#include <chrono>
#include <filesystem>
#include <thread>

#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/filetypes.h"
#include "os/watch.h"
#include "support/watchwait.h"
#include "shell/shellfixture.h"
#include "support/maindouble.h"

namespace kiv::test {
namespace {

// Reads the native menu, not m->items, so the expectations cover what was really built. Native
// items count from 1. A separator becomes "-", and an item that opens a sub-menu gets a trailing
// ">", so a folder "m" reads "m>".
std::vector<std::string> shown(t_menu *m) {
    std::vector<std::string> out;
    for (long i = 1; i <= sysmenu_itemcount(m->native); ++i) {
        os::MenuItem *it = os::menu_item(m->native, i);
        std::string t = it->separator ? "-" : os::menu_displaytext(it->text);
        if (it->submenu) t += ">";
        out.push_back(t);
    }
    return out;
}

// Looks only at the direct items of m, not deeper. Titles are compared as symbol pointers, which
// works because gensym gives one symbol per text. Callers must check for null before using the
// result.
t_menu *submenu_named(t_menu *m, const std::string &title) {
    for (t_jmenuitem *i : *m->items)
        if (i->submenu && i->submenu->title == gensym(title.c_str())) return i->submenu;
    return nullptr;
}

class EnumerateTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        queues_ = std::make_unique<DrivenQueues>();

        dir = paths.add_folder("templates");
        // The tests rely on exactly these entries: two patterns at the top, a dot name and a
        // picture that a listing by type must leave out, and a sub-folder with two more patterns.
        paths.write(dir, "a.kivpat", "{}");
        paths.write(dir, "z.kivpat", "{}");
        paths.write(dir, ".hidden.kivpat", "{}");
        paths.write(dir, "picture.png", "x");
        mdir = paths.add_folder("templates/m");
        paths.write(mdir, "b.kivpat", "{}");
        paths.write(mdir, "c.kivpat", "{}");
        table = hashtab_new(0);
        enumerator = std::make_unique<ShellTarget>("shelltest_enum");
        enumerator->enumerate = [this](t_menu *m, t_command *c) {
            // All generated items are recorded in the shared table, so a test can go from an
            // item's id back to its file. The 1 before the table limits the listing to known file
            // types; with 0, picture.png is listed too.
            jmenu_enumerate_path(m, c, dir, JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX, nullptr, 1, table,
                                 c->message->name);
        };
    }
    void TearDown() override {
        shell::shell_reset();  // the watchers go with their commands
        enumerator.reset();
        // The records in the table are freed one by one before the table itself. The key array is
        // allocated by hashtab_getkeys and belongs to the caller, so it is released as well,
        // unless it is still null.
        long count = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(table, &count, &keys);
        for (long i = 0; i < count; ++i) {
            void *v = nullptr;
            if (hashtab_lookup(table, keys[i], &v) == 0 && v) object_free(v);
        }
        if (keys) sysmem_freeptr(keys);
        object_free(table);
        queues_.reset();
        ShellTest::TearDown();
    }

    // Does something on disk, waits (up to 5 s) for the system's notices to
    // arrive and settle, then moves kernel time past the watchers' delay.
    template <class F>
    void change(F &&f) {
        // A failed ASSERT leaves only change(), not the test that called it; the caller then goes
        // on with a menu that was not rebuilt.
        ASSERT_TRUE(kiv::test::change_on_disk(f)) << "no notice from the system";
        // The notices must be handled before time moves: the delay can only run out for a rebuild
        // that is already scheduled.
        queues_->settle();
        queues_->advance(1500);
    }

    // Path ids of "templates" and "templates/m", not indexes.
    short dir = 0, mdir = 0;
    hashtab *table = nullptr;
    std::unique_ptr<ShellTarget> enumerator;
    std::unique_ptr<DrivenQueues> queues_;
};

TEST_F(EnumerateTest, FolderGivesItemsAndSubMenusInSortedOrder) {
    ASSERT_EQ(load(), 0);
    t_menu *listing = menu("listing");
    // "orphans" names no enumerating object: one placeholder item.
    EXPECT_EQ(shown(listing), (std::vector<std::string>{"a", "m>", "z", "standin"}));
    t_menu *m = submenu_named(listing, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"b", "c"}));
    // Masking first and comparing with both bits means both flags must be set, while other flags
    // may be present.
    EXPECT_EQ(m->flags & (JMENU_GENERATED | JMENU_FOLDERMENU), JMENU_GENERATED | JMENU_FOLDERMENU);

    // Each generated item stands for its file.
    t_jmenuitem *a = (*listing->items)[0];
    uint32_t type = 0;
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    // Starts at -1 so that the 0 expected below proves that the call wrote the value.
    int64_t data = -1;
    ASSERT_EQ(jmenu_enumerate_getfile(table, a->id, &type, name, &path, &data), 0);
    EXPECT_STREQ(name, "a.kivpat");
    EXPECT_EQ(type, symbol_tofourcc(gensym("JSON")));
    EXPECT_EQ(path, dir);
    EXPECT_EQ(data, 0);
    // The start-up's lookup of a file by name walks the same table.
    jmenu_enumquery query{gensym("z.kivpat"), nullptr};
    hashtab_funall(table, &jmenu_findenum, &query);
    ASSERT_NE(query.found, nullptr);
    EXPECT_EQ(static_cast<t_jenum *>(query.found)->name, gensym("z.kivpat"));
    jmenu_enumquery missing{gensym("nothere.kivpat"), nullptr};
    hashtab_funall(table, &jmenu_findenum, &missing);
    EXPECT_EQ(missing.found, nullptr);
    // Index 3 relies on the order checked above: a, m, z, standin. The placeholder stands for no
    // file, so the lookup by its id answers -1, as it does without a table.
    long standin = (*listing->items)[3]->id;
    EXPECT_EQ(jmenu_enumerate_getfile(table, standin, &type, name, &path, nullptr), -1);
    EXPECT_EQ(jmenu_enumerate_getfile(nullptr, a->id, &type, name, &path, nullptr), -1);

    // Choosing a generated item sends the text, the id and the item's data.
    ShellTarget window;
    // The answer must be queued before the popup opens. "c" lies in the sub-menu m, so this also
    // checks that a choice below the top level is reported with the command's own message.
    os::testanswer_push_popup_text("c");
    long id = jmenu_popup(listing, window.object(), 0, 0, nullptr);
    EXPECT_EQ(app->texts(), std::vector<std::string>{"templates c " + std::to_string(id) + " 0"});
}

TEST_F(EnumerateTest, WatchedFolderRebuildsTheMenu) {
    ASSERT_EQ(load(), 0);
    t_command *templates = jcommand_lookup(gensym("templates"));
    // The watch is set on the sub-folder before the file is written; a notice for an earlier write
    // would not reach it.
    jmenu_watchpath(templates, mdir);
    change([&] { paths.write(mdir, "d.kivpat", "{}"); });
    // The menus are looked up after the change, since a rebuild may replace the sub-menu.
    t_menu *listing = menu("listing");
    t_menu *m = submenu_named(listing, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"b", "c", "d"}));
    // Rebuilt, not added to: one item per file.
    int as = 0;
    // A rebuild that appended to the old items would count "a" twice.
    for (const std::string &t : shown(listing)) as += (t == "a");
    EXPECT_EQ(as, 1);
}

TEST_F(EnumerateTest, RerunReplacesUnlessAppending) {
    // The fourth argument, the enumerating object, is null here, so the test fills the menu itself
    // by calling jmenu_enumerate_path.
    t_command *c = jcommand_new(gensym("files"), gensym("Files"), nullptr, nullptr, gensym("listfolder"), nullptr,
                                nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr);
    t_menu *m = jmenu_new(gensym("files"), gensym("Files"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          0, 0, nullptr);
    jmenu_enumerate_path(m, c, dir, JMENU_ENUM_ELLIPSIS, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"a.kivpat...", "z.kivpat..."}));
    // Without the append flag each run empties the menu first, so the two "..." items are gone and
    // not joined by two more.
    jmenu_enumerate_path(m, c, dir, 0, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"a.kivpat", "z.kivpat"}));
    paths.write(mdir, "r&d.kivpat", "{}");
    // Appended items go behind the old ones and are sorted only among themselves: b, c, rd follow
    // z.kivpat.
    jmenu_enumerate_path(m, c, mdir, JMENU_ENUM_APPEND | JMENU_ENUM_NOSUFFIX, nullptr, 1, nullptr, nullptr);
    // A name's "&" is no mnemonic mark: it is left out of the text.
    EXPECT_EQ(shown(m), (std::vector<std::string>{"a.kivpat", "z.kivpat", "b", "c", "rd"}));
    // A filter that refuses a name; no type list: every entry but dot names.
    jmenu_enumerate_path(m, c, dir, 0, [](uint32_t, const char *n, short) -> long { return n[0] == 'z'; }, 0,
                         nullptr, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"a.kivpat", "m", "picture.png"}));
    // A missing folder gives nothing and no crash.
    jmenu_enumerate_path(m, c, 0x7fff, 0, nullptr, 1, nullptr, nullptr);
    EXPECT_TRUE(shown(m).empty());
    object_free(m);
}

TEST_F(EnumerateTest, LinkLoopsAreEnteredOnce) {
    std::error_code ec;
    // Makes templates/m/loop point back to templates. Following it blindly would go m, loop, m,
    // loop and so on without end.
    std::filesystem::create_directory_symlink(paths.folder(dir), paths.folder(mdir) + "/loop", ec);
    ASSERT_FALSE(ec) << ec.message();
    t_command *c = jcommand_new(gensym("loopy"), gensym("Loopy"), nullptr, nullptr, gensym("listfolder"), nullptr,
                                nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr);
    t_menu *m = jmenu_new(gensym("loopy"), gensym("Loopy"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          0, 0, nullptr);
    jmenu_enumerate_path(m, c, dir, JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(shown(m), (std::vector<std::string>{"a", "m>", "z"}));
    t_menu *sub = submenu_named(m, "m");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(shown(sub), (std::vector<std::string>{"b", "c"}));  // "loop" leads back: no sub-menu
    object_free(m);
}

TEST_F(EnumerateTest, OwnSubMenuIsRemadeAndItsHolderKept) {
    t_command *c = jcommand_new(gensym("recent"), gensym("Recent"), nullptr, gensym("shelltest_enum"),
                                gensym("listfolder"), nullptr, nullptr, nullptr, JCOMMAND_OWNSUBMENU, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    t_menu *file = jmenu_new(gensym("ownfile"), gensym("File"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, 0, 0, nullptr);
    enumerator->enumerate = [](t_menu *m, t_command *cmd) {
        object_method(m, gensym("addenum"), cmd, "one");
    };
    // With JCOMMAND_OWNSUBMENU the menu gets one holder item, and the enumerated items go into a
    // sub-menu below it.
    jmenu_appendcommand(file, c);
    ASSERT_EQ(file->items->size(), 1u);
    t_jmenuitem *holder = (*file->items)[0];
    // The sub-menu's name is joined from the menu and the command: "ownfile", "recent", "submenu".
    t_menu *first = jmenu_lookup(gensym("ownfile_recent_submenu"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(holder->submenu, first);
    EXPECT_EQ(shown(first), std::vector<std::string>{"one"});
    // Only the holder must survive this call. The sub-menu is remade, so "first" may be stale from
    // here on and is not used again.
    jmenu_command_invalidate(gensym("recent"), file, nullptr);
    ASSERT_EQ(file->items->size(), 1u);
    EXPECT_EQ((*file->items)[0], holder);
    t_menu *second = jmenu_lookup(gensym("ownfile_recent_submenu"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(holder->submenu, second);
    // The native item has to follow too, or the user would open the old sub-menu. Native index 1
    // is the same item as items[0].
    EXPECT_EQ(os::menu_item(file->native, 1)->submenu, second->native);
    EXPECT_EQ(shown(second), std::vector<std::string>{"one"});
    object_free(file);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(EnumerateTest, ToolbarMenuWithoutPopupOnlyRefreshesItsEnumerations) {
    int calls = 0;
    enumerator->enumerate = [&calls](t_menu *m, t_command *c) {
        ++calls;
        // Each run writes a different text, so "entry 2" standing alone later shows both that the
        // menu was refreshed and that the first entry was removed.
        object_method(m, gensym("addenum"), c, ("entry " + std::to_string(calls)).c_str());
    };
    t_command *c = jcommand_new(gensym("windows"), gensym("Windows"), nullptr, gensym("shelltest_enum"),
                                gensym("listfolder"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, 0, nullptr);
    atom name;
    atom_setsym(&name, gensym("windows"));
    t_menu *m = jmenu_new(gensym("windowmenu"), gensym("Window"), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, JMENU_NOPOPUP, 1, &name);
    // Making the menu already enumerates once; the click then adds exactly one more run.
    ASSERT_EQ(calls, 1);
    t_toolbaritem *item = toolbaritem_new(gensym("windowmenu"));
    ASSERT_EQ(item->menu, m);
    ShellTarget window;
    toolbaritem_click(item, window.object(), nullptr, 1, 0, 0);  // no answer queued: no popup may open
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(shown(m), std::vector<std::string>{"entry 2"});
    object_free(item);
    (void)c;
}

}  // namespace
}  // namespace kiv::test
