// Menus from the interface file, item removal, the menu bar, popups drawn
// from native menus and from menu objects, toolbar definitions.
#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/kernel.h"
#include "shell/popupmenu.h"
#include "shell/shellfixture.h"

namespace kiv::test {
namespace {

// Checks the menus, menu bar and toolbars made from an interface, mostly by comparing a menu
// object with the native menu it drives. Native items are addressed from 1, while the items of
// menu objects and toolbars are indexed from 0, so one entry appears under two numbers. texts_of
// flattens a native menu into strings, with "-" for a separator, so that order and wording can be
// compared in one expectation. Popups are built as juce::PopupMenu values and walked with an
// iterator. Tests that use names from the fixture's interface file need load() to have succeeded
// first, hence the assertion on it.
std::vector<std::string> texts_of(t_menu *m) {
    std::vector<std::string> out;
    for (long i = 1; i <= sysmenu_itemcount(m->native); ++i) {
        os::MenuItem *it = os::menu_item(m->native, i);
        out.push_back(it->separator ? "-" : it->text);
    }
    return out;
}

TEST_F(ShellTest, MenusAreBuiltFromTheFileInOrder) {
    ASSERT_EQ(load(), 0);
    // The posts are drained straight after loading, before the checks below could add any of their
    // own.
    auto posts = drain_posts();
    int undefined = 0;
    for (const Post &p : posts)
        if (p.text.find("reference to undefined command or submenu") != std::string::npos) {
            // Counting catches a reference that is reported twice as well as one that is not
            // reported at all. The full text is checked inside the loop, so a second post with
            // other wording fails there too.
            ++undefined;
            EXPECT_EQ(p.text, "jmenu: later: reference to undefined command or submenu");
        }
    EXPECT_EQ(undefined, 1);
    // The broken menu keeps its other entries.
    EXPECT_EQ(texts_of(menu("broken")), (std::vector<std::string>{"Find\tCtrl+F", "-", "Lock"}));
    // The _runtime list wins over the plain list; a later menu is a sub-menu.
    t_menu *runtime = menu("runtime");
    // The text after the tab is the shortcut. popup_from_native, tested further down, splits
    // "&Open...\tCtrl+N" at that point.
    EXPECT_EQ(texts_of(runtime), (std::vector<std::string>{"Paste\tCtrl+V", "Later"}));
    // Index 1 is the second entry, "Later"; the next line reaches the same entry as native
    // position 2.
    EXPECT_EQ(item(runtime, 1)->kind, 2);
    EXPECT_EQ(os::menu_item(runtime->native, 2)->submenu, menu("later")->native);
    EXPECT_EQ(texts_of(menu("winonly")), std::vector<std::string>{"Undo\tCtrl+Z"});
    // The menu's title carries its mnemonic; defaultcommand comes from the file or the first command.
    char title[SYSMENU_TEXT_MAX];
    // The title is written into a buffer of the caller, sized by SYSMENU_TEXT_MAX, and compared as
    // a C string. The ampersand is still present in the native title.
    EXPECT_STREQ(sysmenu_gettitle(menu("file")->native, title), "&File");
    // gensym answers the same pointer for the same name, so comparing symbols with EXPECT_EQ
    // compares names.
    EXPECT_EQ(menu("later")->defaultcommand, gensym("save"));
    EXPECT_EQ(menu("edit")->defaultcommand, gensym("cut"));
    EXPECT_EQ(interface_getdictionary() != nullptr, true);
}

TEST_F(ShellTest, MenuBarTakesTheRuntimeListAndSkipsUnknownNames) {
    ASSERT_EQ(load(), 0);
    sysmenu *bar = os::menu_appbar();
    // The count shows that an unknown name leaves no blank entry behind. It is asserted and not
    // just expected, because items 1 and 2 are dereferenced next.
    ASSERT_EQ(sysmenu_itemcount(bar), 2);
    EXPECT_EQ(os::menu_item(bar, 1)->submenu, menu("file")->native);
    EXPECT_EQ(os::menu_item(bar, 2)->submenu, menu("edit")->native);
    // A list key beginning with "_" builds the list but inserts nothing.
    dictionary *d = dictionary_new();
    atom names[1];
    atom_setsym(names, gensym("edit"));
    dictionary_appendatoms(d, gensym("_extra"), 1, names);
    t_jmenubar *extra = jmenubar_fromdictionary(d, gensym("x"), gensym("_extra"));
    ASSERT_NE(extra, nullptr);
    // The new object holds one menu, "edit", while the application's bar stays at the two entries
    // it had after loading.
    EXPECT_EQ(extra->menus->size(), 1u);
    EXPECT_EQ(sysmenu_itemcount(bar), 2);
    // The list is deleted here and the field set to null before object_free, so that freeing the
    // object cannot meet a dangling pointer.
    delete extra->menus;
    extra->menus = nullptr;
    object_free(extra);
    object_free(d);
}

TEST_F(ShellTest, FileErrors) {
    EXPECT_EQ(jmenu_interface_fromfile("missing.json", paths.default_path()), -1);
    paths.write(paths.default_path(), "noiface.json", "{ \"other\": {} }");
    EXPECT_EQ(jmenu_interface_fromfile("noiface.json", paths.default_path()), -1);
    // "open" comes from the ordinary interface file, which this test does not load. The lookup
    // shows that neither failed call registered it.
    EXPECT_EQ(jcommand_lookup(gensym("open")), nullptr);
    paths.add_folder("afolder");
    // The name of a folder is answered with 0, unlike a missing name, which gives -1.
    EXPECT_EQ(jmenu_interface_fromfile("afolder", paths.default_path()), 0);
    // The text stops inside the commands array, so the parser runs into the end of the input. Only
    // a nonzero result is asked for, not a particular code.
    paths.write(paths.default_path(), "broken.json", "{ \"interface\": { \"commands\": [ ");
    EXPECT_NE(jmenu_interface_fromfile("broken.json", paths.default_path()), 0);
}

TEST_F(ShellTest, RemovingACommandRenumbersTheRest) {
    ASSERT_EQ(load(), 0);
    atom names[3];
    // The command to be removed stands in the middle, so "open" has to move from position 3 to 2
    // while "find" stays at 1.
    for (int i = 0; i < 3; ++i) atom_setsym(&names[i], gensym((const char *[]){"find", "lock", "open"}[i]));
    t_menu *m = jmenu_new(gensym("three"), gensym("Three"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          0, 3, names);
    // The id is read now because the item is gone from the menu after the removal, and the last
    // lookup needs its number.
    long lockid = item_of(m, "lock")->id;
    jmenu_removecommand(m, jcommand_lookup(gensym("lock")));
    ASSERT_EQ(m->items->size(), 2u);
    // The index counts from 0 and position from 1: "open" is at index 1 and must say 2.
    EXPECT_EQ(item(m, 1)->position, 2);
    EXPECT_EQ(texts_of(m), (std::vector<std::string>{"Find\tCtrl+F", "&Open...\tCtrl+N"}));
    // Removal also takes the id out of the lookup, so a late use of the old number finds no item.
    EXPECT_EQ(jmenuitem_lookup(lockid), nullptr);
    // Positions still address the right native items.
    jmenu_checkposition(m, 2, 1);
    EXPECT_TRUE(native_checked(item_of(m, "open")));
    jmenu_enableposition(m, 1, 0);
    EXPECT_FALSE(native_enabled(item_of(m, "find")));
    jmenu_clear(m);
    // Both sides have to be emptied together; items left on one side alone would break the match
    // between index and native position.
    EXPECT_EQ(m->items->size(), 0u);
    EXPECT_EQ(sysmenu_itemcount(m->native), 0);
}

TEST_F(ShellTest, CheckedCommandsMakeCheckedItems) {
    ASSERT_EQ(load(), 0);
    // The state is set before the menu exists, so the new item has to pick up the check mark from
    // the command when it is made.
    jmenu_command_setstate(gensym("showgrid"), 1);
    atom name;
    atom_setsym(&name, gensym("showgrid"));
    t_menu *m = jmenu_new(gensym("late"), gensym("Late"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                          1, &name);
    EXPECT_TRUE(native_checked(item_of(m, "showgrid")));
}

TEST(ShellPopups, NativeMenusRenderAsTheUserSeesThem) {
    sysmenu *m = sysmenu_new(1, "m");
    sysmenu *sub = sysmenu_new(2, "sub");
    // Text added with sysmenu_appenditem keeps its ampersand as a character, so "A&B" comes out
    // whole. In text added with sysmenu_appendrawitem the ampersand is a mnemonic mark and
    // disappears, and the tab starts the shortcut.
    sysmenu_appenditem(m, "A&B");
    // Items are addressed by position in the order they were appended. The number set here comes
    // back as the itemID of the popup entry.
    sysmenu_cmdid_set(m, 1, 5000);
    sysmenu_appendrawitem(m, "&Open...\tCtrl+N");
    sysmenu_cmdid_set(m, 2, 5001);
    sysmenu_setitem(m, 2, 0);
    sysmenu_appendseparator(m);
    sysmenu_appendrawitem(m, "&More");
    // The separator took position 3, so "More" is item 4.
    sysmenu_assignsubmenu(m, 4, sub);
    sysmenu_appendrawitem(sub, "Deep");
    sysmenu_cmdid_set(sub, 1, 5002);
    sysmenu_checkitem(sub, 1, 1);

    juce::PopupMenu popup = shell::popup_from_native(m);
    std::vector<std::string> seen;
    // The second argument makes the iterator go into sub-menus, so "Deep" follows directly after
    // its parent "More" in the flat list.
    for (juce::PopupMenu::MenuItemIterator it(popup, true); it.next();) {
        auto &i = it.getItem();
        std::string line = i.isSeparator ? "-" : i.text.toStdString();
        if (i.shortcutKeyDescription.isNotEmpty()) line += " [" + i.shortcutKeyDescription.toStdString() + "]";
        if (!i.isEnabled) line += " (off)";
        if (i.isTicked) line += " (x)";
        // Only entries that can be chosen print a number; "More" merely opens a sub-menu and so
        // appears bare.
        if (!i.isSeparator && !i.subMenu) line += " #" + std::to_string(i.itemID);
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A&B #5000", "Open... [Ctrl+N] (off) #5001", "-", "More",
                                              "Deep (x) #5002"}));
    sysmenu_dispose(sub);
    sysmenu_dispose(m);
}

// Records the items a menu-bar model is asked to add.
class Source : public shell::MenuCommandSource {
public:
    // The answer is yes for 4100 alone, the standard number of "copy", so one item of the menu
    // goes through the source and the popup builder has to add the others itself.
    bool has_command(int id) override { return id == 4100; }
    void add_command_item(juce::PopupMenu &menu, int id, const juce::String &text, t_jmenuitem *) override {
        added.push_back(id);
        // The prefix marks what came by way of the source: "model: Copy" against the plain "Copy"
        // of the second popup.
        menu.addItem(id, "model: " + text);
    }
    std::vector<int> added;
};

TEST(ShellMenuObjects, ItemsWithoutIdsCountFrom3000) {
    // The expected ids are exact, so numbers handed out for earlier popups must not count here.
    shell::shell_reset();
    jmenu_init();
    atom names[2];
    // A name of "-" in the list makes a separator and is not looked up as a command.
    atom_setsym(&names[1], gensym("-"));
    // The command has to be registered before the menu that names it, since a name without a
    // command gets no entry.
    t_command *copy = jcommand_new(gensym("copy"), gensym("Copy"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    atom_setsym(&names[0], gensym("copy"));
    t_menu *inner = jmenu_new(gensym("inner"), gensym("Inner"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              0, 0, 0, nullptr);
    jmenu_additem(inner, nullptr, "Inner item");
    t_menu *m = jmenu_new(gensym("objmenu"), gensym("Obj"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          0, 2, names);
    for (const char *t : {"first", "second"}) {
        // Items made directly with item_new carry no id, unlike "Inner item" above, so the popup
        // numbers them itself: 3000 for "first" and 3001 for "second".
        t_jmenuitem *i = shell::item_new(1, nullptr, 0);
        jmenu_appenditem(m, i, t);
    }
    jmenu_addsubmenu(m, inner, nullptr);

    auto ids = [](const juce::PopupMenu &p) {
        std::vector<std::string> out;
        for (juce::PopupMenu::MenuItemIterator it(p, true); it.next();) {
            auto &i = it.getItem();
            if (i.isSeparator) out.push_back("-");
            else if (i.subMenu) out.push_back(i.text.toStdString() + ">");
            else out.push_back(i.text.toStdString() + " #" + std::to_string(i.itemID));
        }
        return out;
    };
    Source source;
    // This item has an id of its own, which depends on how many were given out before, so it is
    // read from the item instead of being written out.
    long inner_id = (*inner->items)[0]->id;
    EXPECT_EQ(ids(shell::popup_from_menu(m, &source, false)),
              (std::vector<std::string>{"model: Copy #4100", "-", "first #3000", "second #3001", "Inner>",
                                        "Inner item #" + std::to_string(inner_id)}));
    EXPECT_EQ(source.added, std::vector<int>{4100});
    // Plain: registered commands become plain items; the counter never goes back.
    EXPECT_EQ(ids(shell::popup_from_menu(m, &source, true)),
              (std::vector<std::string>{"Copy #4100", "-", "first #3002", "second #3003", "Inner>",
                                        "Inner item #" + std::to_string(inner_id)}));
    shell::shell_reset();
    (void)copy;
}

TEST_F(ShellTest, ToolbarsControlsAndGroups) {
    ASSERT_EQ(load(), 0);
    t_jcontrol *gain = jcontrol_lookup(gensym("gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->classname, gensym("dial"));  // the second definition replaced the first
    EXPECT_EQ(gain->length, 100);
    EXPECT_EQ(gain->target, gensym("owner"));
    EXPECT_EQ(toolbar_lookup(gensym("empty")), nullptr);

    t_toolbar *main = toolbar_lookup(gensym("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->flags, 4);
    // The count is asserted before four items are taken by index, because a vector's operator[]
    // does not check its range.
    ASSERT_EQ(main->items->size(), 4u);
    t_toolbaritem *open = (*main->items)[0], *later = (*main->items)[1], *control = (*main->items)[2],
                  *unknown = (*main->items)[3];
    EXPECT_EQ(open->command, jcommand_lookup(gensym("open")));
    EXPECT_EQ(later->menu, menu("later"));
    // An item that shows a menu takes that menu's default command as its own; for "later" this is
    // "save".
    EXPECT_EQ(later->command, jcommand_lookup(gensym("save")));
    EXPECT_EQ(control->control, gain);
    symbol *name = nullptr;
    // The method writes its answer through the pointer passed. The name comes from the command,
    // "save", while the label asked for next is "Later".
    object_method(later, gensym("getname"), &name);
    EXPECT_EQ(name, gensym("save"));
    object_method(later, gensym("getlabel"), &name);
    EXPECT_EQ(name, gensym("Later"));

    t_toolbargroup *group = toolbargroup_lookup(gensym("patcher"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->toptoolbar, gensym("main"));
    // A side of the group without a toolbar holds null, not an empty symbol.
    EXPECT_EQ(group->toolbar, nullptr);
    EXPECT_EQ(group->lefttoolbar, nullptr);

    atomarray *commands = jcommandgroup_getcommands(gensym("editing"));
    ASSERT_NE(commands, nullptr);
    long argc = 0;
    atom *argv = nullptr;
    atomarray_getatoms(commands, &argc, &argv);
    ASSERT_EQ(argc, 3);
    EXPECT_EQ(argv[0].value.s, gensym("cut"));
    EXPECT_EQ(argv[2].value.s, gensym(""));

    // Clicks: a command item performs its command; an item of nothing posts.
    ShellTarget window;
    toolbaritem_click(open, window.object(), nullptr, 0, 0, 0);
    // The application receives the command's name and an id as one text, so the expected string is
    // put together from the live command.
    long openid = jcommand_lookup(gensym("open"))->lastid;
    EXPECT_EQ(app->texts(), std::vector<std::string>{"open " + std::to_string(openid)});
    clear_posts();
    toolbaritem_click(unknown, window.object(), nullptr, 0, 0, 0);
    EXPECT_TRUE(has_post(drain_posts(), "click, but no command object!"));
    // A menu item with showmenu pops the menu up.
    os::testanswer_push_popup_text("Open...");
    // The fourth argument, 1 here and 0 above, asks for the menu, and the queued answer picks
    // "Open..." from it. The application then has two texts: one from the first click and one from
    // this choice.
    toolbaritem_click(later, window.object(), nullptr, 1, 0, 0);
    EXPECT_EQ(app->texts().size(), 2u);
}

TEST_F(ShellTest, ASecondInterfaceRedefiningToolbarRecordsLeavesWhatWindowsHoldReadable) {
    ASSERT_EQ(load(), 0);
    t_toolbar *main = toolbar_lookup(gensym("main"));
    ASSERT_NE(main, nullptr);
    // What a window made now holds: the toolbar's items.
    const std::vector<t_toolbaritem *> held = *main->items;
    t_jcontrol *gain = jcontrol_lookup(gensym("gain"));
    ASSERT_EQ(held[2]->control, gain);

    // A second file redefines the control alone: the toolbar's item, which a
    // window opened afterwards reads, sees the new definition in the same record.
    dictionary *second = dictionary_fromjsonstring(
        "{\"controls\": [{\"id\": \"gain\", \"classname\": \"slider\", \"label\": \"Level\", \"length\": 60}]}");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(interface_fromdictionary(second), 0);
    object_free(second);
    // The record is rewritten in place: the same address now answers "slider" and 60. With a new
    // record, the toolbar's item would go on pointing at the old definition.
    EXPECT_EQ(jcontrol_lookup(gensym("gain")), gain);
    ASSERT_EQ(toolbar_lookup(gensym("main")), main);
    EXPECT_EQ((*main->items)[2]->control, gain);
    EXPECT_EQ(gain->classname, gensym("slider"));
    EXPECT_EQ(gain->length, 60);
    symbol *label = nullptr;
    // The item answers the control's new label although the second file says nothing of the
    // toolbar.
    object_method((*main->items)[2], gensym("getlabel"), &label);
    EXPECT_EQ(label, gensym("Level"));

    // A third redefines the toolbar: the items the open window holds stay
    // alive until the shell goes; new windows get the new toolbar.
    dictionary *third = dictionary_fromjsonstring(
        "{\"toolbars\": [{\"id\": \"main\", \"commands\": [\"open\"]}]}");
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(interface_fromdictionary(third), 0);
    object_free(third);
    ASSERT_NE(toolbar_lookup(gensym("main")), nullptr);
    // The list went from four items to one, while held still has the four old pointers, copied
    // before the change.
    EXPECT_EQ(toolbar_lookup(gensym("main"))->items->size(), 1u);
    for (t_toolbaritem *i : held) EXPECT_TRUE(kiv::object_is_valid(i));
    EXPECT_EQ(held[2]->control, gain);
    EXPECT_EQ(held[0]->command, jcommand_lookup(gensym("open")));
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ShellTest, AFreedMenuIsNoLongerShownByOtherMenus) {
    ASSERT_EQ(load(), 0);
    t_menu *runtime = menu("runtime");
    t_menu *later = menu("later");
    ASSERT_EQ(item(runtime, 1)->submenu, later);
    // "later" is freed while "runtime" still shows it. The item's pointer and the native sub-menu
    // must both become null, or the next popup of "runtime" would follow a freed menu.
    object_free(later);
    EXPECT_EQ(menu("later"), nullptr);
    EXPECT_EQ(item(runtime, 1)->submenu, nullptr);
    EXPECT_EQ(os::menu_item(runtime->native, 2)->submenu, nullptr);
    // The menu bar lets go of a freed menu too.
    object_free(menu("edit"));
    // The bar showed "file" and "edit"; only "file" is left.
    EXPECT_EQ(sysmenu_itemcount(os::menu_appbar()), 1);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ShellTest, MenusHoldingThemselvesDoNotRecurseForever) {
    ASSERT_EQ(load(), 0);
    t_menu *a = menu("later");
    t_menu *b = menu("runtime");  // already shows "later" as a sub-menu
    // This closes the ring: "later" now shows "runtime", which shows "later".
    jmenu_addsubmenu(a, b, nullptr);
    // This update and the two popup builders below each have to stop by themselves. Following
    // sub-menus without noticing the ring would exhaust the stack.
    jmenu_update(a, nullptr);
    juce::PopupMenu popup = shell::popup_from_menu(a, nullptr, true);
    // Only the presence of items is checked, which leaves open how far the ring is followed.
    EXPECT_GT(popup.getNumItems(), 0);
    EXPECT_GT(shell::popup_from_native(a->native).getNumItems(), 0);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ShellTest, HelpMenuIsFoundByName) {
    jmenu_init();
    // The value is no real menu and is not dereferenced; it shows that a failed search overwrites
    // the variable with null.
    sysmenu *place = reinterpret_cast<sysmenu *>(1);
    EXPECT_EQ(sysmenu_gethelp(&place), 0xFFFF);
    EXPECT_EQ(place, nullptr);
    t_menu *help = jmenu_new(gensym("helpmenu"), gensym("Help"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(sysmenu_gethelp(&place), 0);
    // The answer is the native menu, not the menu object around it.
    EXPECT_EQ(place, help->native);
}

}  // namespace
}  // namespace kiv::test
