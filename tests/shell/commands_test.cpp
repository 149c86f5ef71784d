// Commands: ids, shortcuts, performing a command for a window, checked
// states, inverse labels, enabling through "updatecommand".
#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/popupmenu.h"
#include "shell/shellfixture.h"

namespace kiv::test {
namespace {

TEST_F(ShellTest, IdsCountFrom4353AndEditCommandsKeepTheirOwn) {
    ASSERT_EQ(load(), 0);
    t_menu *file = menu("file");
    ASSERT_NE(file, nullptr);
    // New items take ids in the order they are made, from 4353 up. The edit commands have fixed
    // ids below that range, and copy has the same one in both menus checked here.
    EXPECT_EQ(item_of(file, "open")->id, 4353);
    EXPECT_EQ(item_of(file, "find")->id, 4354);

    struct Case {
        const char *command;
        long id;
    } cases[] = {{"cut", 4099}, {"copy", 4100}, {"paste", 4101}, {"selectall", 4102}, {"undo", 4104}, {"redo", 4105}};
    for (const Case &c : cases) EXPECT_EQ(item_of(menu("edit"), c.command)->id, c.id) << c.command;
    EXPECT_EQ(item_of(menu("context"), "copy")->id, 4100);
    // The "later" menu's open item is a new item with an id of its own.
    EXPECT_GT(item_of(menu("later"), "open")->id, 4354);
    // lastid follows the item made last: the file menu's open item has 4353, but the command names
    // the id of the later one.
    EXPECT_EQ(jcommand_lookup(gensym("open"))->lastid, item_of(menu("later"), "open")->id);
}

// Runs without the fixture, since parsing needs no loaded menus. "shift F12" gives kind 2, fkey 12
// and modifiers 1, while a lone F is the letter, kind 1 with its character code. F0 isn't taken as
// a function key and reads like the empty text, all zeros. The words alt and opt both give
// modifier 2.
TEST(ShellKeys, ShortcutDescriptions) {
    struct Case {
        const char *text;
        short kind;
        long code;
        short fkey;
        long modifiers;
    } cases[] = {
        {"shift F12", 2, 16, 12, 1}, {"F", 1, 'F', 0, 0},  {"F0", 0, 0, 0, 0},      {"alt del", 1, 9, 0, 2},
        {"N", 1, 'N', 0, 0},         {"shift Z", 1, 'Z', 0, 1}, {"opt F5", 2, 16, 5, 2}, {"", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        jmenu_key key;
        jcommand_parsekey(gensym(c.text), &key);
        EXPECT_EQ(key.kind, c.kind) << c.text;
        EXPECT_EQ(key.code, c.code) << c.text;
        EXPECT_EQ(key.fkey, c.fkey) << c.text;
        EXPECT_EQ(key.modifiers, c.modifiers) << c.text;
    }
}

// The text is the label, then a tab and the shortcut; items without a shortcut have no tab.
// Letters and signs get Ctrl+ in front, F12 and Del don't: find shows Ctrl+F, prefs Shift+F12. The
// sign + after Ctrl+ gives the double plus of Zoom In.
TEST_F(ShellTest, ItemTextsCarryMnemonicAndShortcut) {
    ASSERT_EQ(load(), 0);
    t_menu *file = menu("file");
    struct Case {
        const char *command;
        const char *text;
    } cases[] = {
        {"open", "&Open...\tCtrl+N"},        {"find", "Find\tCtrl+F"},  {"prefs", "Preferences\tShift+F12"},
        {"clearall", "Delete\tDel"},         {"nothing", "Nothing"},    {"plus", "Zoom In\tCtrl++"},
        {"save", "Save Now"},                {"saveas", "Save As"},
    };
    for (const Case &c : cases) EXPECT_EQ(native_text(item_of(file, c.command)), c.text) << c.command;
    EXPECT_EQ(native_text(item_of(menu("edit"), "redo")), "Redo\tCtrl+Shift+Z");
}

TEST_F(ShellTest, AcceleratorsTurnKeyPressesIntoCommandIds) {
    ASSERT_EQ(load(), 0);
    t_menu *file = menu("file");
    using juce::KeyPress;
    using juce::ModifierKeys;
    struct Case {
        KeyPress key;
        const char *command;  // null: no command
    } cases[] = {
        {KeyPress('f', ModifierKeys::ctrlModifier, 0), "find"},
        {KeyPress('F', ModifierKeys::ctrlModifier, 0), "find"},
        {KeyPress('n', ModifierKeys::ctrlModifier, 0), "open"},
        {KeyPress(KeyPress::F12Key, ModifierKeys::shiftModifier, 0), "prefs"},
        {KeyPress(KeyPress::deleteKey, ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), "clearall"},
        // "+" is Shift and "=" on the US layout: the entry asks for Ctrl+Shift.
        {KeyPress('+', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0), "plus"},
        {KeyPress('f', ModifierKeys(), 0), nullptr},
        {KeyPress('f', ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), nullptr},
        {KeyPress(KeyPress::F12Key, ModifierKeys(), 0), nullptr},
    };
    // Modifiers must match: Ctrl+F finds its command, but F alone and Ctrl+Alt+F give 0, as does
    // F12 without Shift. Upper and lower case of a letter count as the same key.
    for (const Case &c : cases) {
        long expected = c.command ? item_of(file, c.command)->id : 0;
        EXPECT_EQ(shell::command_for_keypress(c.key), expected) << c.key.getTextDescription();
    }
    // The edit commands are found through their fixed ids.
    EXPECT_EQ(shell::command_for_keypress(KeyPress('c', ModifierKeys::ctrlModifier, 0)), JMENU_ID_COPY);
}

// Adds a window and a view to the loaded menus. Commands for the owner are performed for the
// window but reach the object in its assoc, here the view; commands aimed at the name kiv reach
// app.
class InvokeTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_EQ(load(), 0);
        window = std::make_unique<ShellTarget>();
        view = std::make_unique<ShellTarget>();
        window->assoc = view->object();
    }
    void TearDown() override {
        // The window goes first, as its assoc points at the view's object.
        window.reset();
        view.reset();
        ShellTest::TearDown();
    }
    long choose(t_menu *m, const char *text) {
        // The answer must be queued before the popup opens; jmenu_popup then takes the item with
        // this label as the user's choice, performs it and returns its id. The label is the one
        // shown at that moment, so a changed label needs the new text.
        os::testanswer_push_popup_text(text);
        return jmenu_popup(m, window->object(), 10, 10, nullptr);
    }
    std::unique_ptr<ShellTarget> window, view;
};

TEST_F(InvokeTest, ChosenItemSendsItsMessageInsideACommandContext) {
    t_menu *file = menu("file");
    long id = choose(file, "Find");
    EXPECT_EQ(id, item_of(file, "find")->id);
    ASSERT_EQ(app->received().size(), 1u);
    // The record keeps what held while the message arrived: the window was both the context's
    // object and the command target. After the popup both are null again, so nothing of a finished
    // command is left for the next.
    const Received &r = app->received()[0];
    EXPECT_EQ(r.text, "find " + std::to_string(id));
    EXPECT_EQ(r.context_kind, 2);
    EXPECT_EQ(r.context_variant, 256);
    EXPECT_EQ(r.context_object, window->object());
    EXPECT_EQ(r.command_target, window->object());
    EXPECT_EQ(jmenu_get_commandtarget(), nullptr);
    EXPECT_EQ(eventcontext_get(), nullptr);

    // A dismissed popup performs nothing.
    os::testanswer_push_popup_id(0);
    EXPECT_EQ(jmenu_popup(file, window->object(), 0, 0, nullptr), 0);
    EXPECT_EQ(app->received().size(), 1u);
}

TEST_F(InvokeTest, TargetsWindowOwnerAndNames) {
    t_menu *file = menu("file");
    long inspect = item_of(file, "inspect")->id;
    long save = item_of(file, "save")->id;
    // inspect goes through the window's assoc to the view, save to the window itself. A return of
    // 0 means the message was sent.
    EXPECT_EQ(jmenu_process(inspect, window->object()), 0);
    EXPECT_EQ(view->texts(), std::vector<std::string>{"inspect " + std::to_string(inspect)});
    EXPECT_EQ(jmenu_process(save, window->object()), 0);
    EXPECT_EQ(window->texts(), std::vector<std::string>{"save " + std::to_string(save)});
    // Owner without a window, an unknown id, a name bound to nothing: -1, nothing sent.
    EXPECT_EQ(jmenu_process(inspect, nullptr), -1);
    EXPECT_EQ(jmenu_process(65000, window->object()), -1);
    // Destroying app leaves the name kiv bound to nothing, so find has no receiver. The context
    // must end up null on this failing path too. A new target takes the name back before the test
    // ends.
    app.reset();
    EXPECT_EQ(jmenu_process(item_of(file, "find")->id, window->object()), -1);
    EXPECT_EQ(eventcontext_get(), nullptr);
    app = std::make_unique<ShellTarget>("kiv");
}

TEST_F(InvokeTest, OptionsToggleAndMarkTheOptionsDirty) {
    t_menu *file = menu("file");
    choose(file, "Show Grid");
    // The message carries the opposite of the stored state: from 0 it sends 1, and after the state
    // is set to 1 it sends 0.
    EXPECT_EQ(app->texts(), (std::vector<std::string>{"showgrid 1", "optionsdirty"}));
    app->received().clear();
    EXPECT_EQ(jmenu_command_setstate(gensym("showgrid"), 1), 0);
    EXPECT_TRUE(native_checked(item_of(file, "showgrid")));
    choose(file, "Show Grid");
    EXPECT_EQ(app->texts(), (std::vector<std::string>{"showgrid 0", "optionsdirty"}));
    app->received().clear();
    choose(file, "Quiet Grid");  // flags bit 1: no optionsdirty
    EXPECT_EQ(app->texts(), std::vector<std::string>{"quietgrid 1"});
    long state = -1;
    EXPECT_EQ(jmenu_command_getstate(gensym("showgrid"), &state), 0);
    // Still 1, although "showgrid 0" was sent above: choosing an option only sends the wish, and
    // the state changes when jmenu_command_setstate is called.
    EXPECT_EQ(state, 1);
    EXPECT_EQ(jmenu_command_setstate(gensym("nosuch"), 1), -1);
}

TEST_F(InvokeTest, InverseLabelSendsTheInverseMessage) {
    t_menu *file = menu("file");
    long id = item_of(file, "lock")->id;
    choose(file, "Lock");
    // Inverting changes the label and the message but not the id, so both messages carry the same
    // number. The item can be chosen as Unlock only after this call.
    EXPECT_EQ(jmenu_command_invert(gensym("lock"), 1), 0);
    EXPECT_EQ(native_text(item_of(file, "lock")), "Unlock");
    choose(file, "Unlock");
    EXPECT_EQ(app->texts(),
              (std::vector<std::string>{"lock " + std::to_string(id), "unlock " + std::to_string(id)}));
    // A refresh puts the label back.
    jmenu_update(file, window->object());
    EXPECT_EQ(native_text(item_of(file, "lock")), "Lock");
}

TEST_F(InvokeTest, EnumeratedCommandWithoutMessageSendsTheItemText) {
    ShellTarget enumerator("shelltest_enum");
    // The command has no name and no message, and names shelltest_enum as the object that lists
    // its items. With no message to send, the chosen item's own text takes its place: foo, then
    // the id and 0.
    t_command *dyn = jcommand_new(nullptr, gensym("Dynamic"), gensym("kiv"), gensym("shelltest_enum"),
                                  gensym("listdyn"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, nullptr);
    // Must be set before jmenu_appendcommand, which calls it while appending. Each addenum makes
    // one item, so one command yields two, and the append answers null instead of a single item.
    enumerator.enumerate = [](t_menu *m, t_command *c) {
        for (const char *t : {"foo", "bar"}) object_method(m, gensym("addenum"), c, t);
    };
    t_menu *m = jmenu_new(gensym("dynmenu"), gensym("Dyn"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          0, 0, nullptr);
    EXPECT_EQ(jmenu_appendcommand(m, dyn), nullptr);
    ASSERT_EQ(m->items->size(), 2u);
    long id = choose(m, "foo");
    EXPECT_EQ(id, (*m->items)[0]->id);
    EXPECT_EQ(app->texts(), std::vector<std::string>{"foo " + std::to_string(id) + " 0"});
    object_free(m);  // the menu first: commands outlive the menus that hold their items
    object_free(dyn);
}

TEST_F(InvokeTest, UpdateGreysItemsAnsweredWithZero) {
    t_menu *file = menu("file");
    app->answers["find"] = 0;
    // The view would allow inspect and the window forbids it. The greyed item shows that the
    // window's answer counts, although the view is the one that receives the command.
    view->answers["inspect"] = 1;
    window->answers["inspect"] = 0;  // owner commands ask the window
    jmenu_update(file, window->object());
    EXPECT_FALSE(native_enabled(item_of(file, "find")));
    EXPECT_FALSE(native_enabled(item_of(file, "inspect")));
    EXPECT_TRUE(native_enabled(item_of(file, "open")));
    app->answers["find"] = 1;
    jmenu_update(file, window->object());
    EXPECT_TRUE(native_enabled(item_of(file, "find")));
    // Commands whose target is bound to nothing are left as they are.
    EXPECT_EQ(jcommand_updatestate(jcommand_lookup(gensym("save")), window->object()), -1);
}

TEST_F(InvokeTest, EnableSetTextAndUnknownNames) {
    t_menu *file = menu("file");
    EXPECT_EQ(jmenu_command_enable(gensym("find"), 0), 0);
    EXPECT_FALSE(native_enabled(item_of(file, "find")));
    // The label is replaced but the shortcut stays behind it.
    EXPECT_EQ(jmenu_command_settext(gensym("find"), "Search"), 0);
    EXPECT_EQ(native_text(item_of(file, "find")), "Search\tCtrl+F");
    // Goes by the target's name: inspect, an owner command, is greyed and open isn't.
    jmenu_command_enableall_fortarget(gensym("owner"), 0);
    EXPECT_FALSE(native_enabled(item_of(file, "inspect")));
    EXPECT_TRUE(native_enabled(item_of(file, "open")));
    // The unary plus turns each lambda into a plain function pointer. Three lambdas have three
    // different types, and the braced list needs one.
    for (auto call : {+[] { return jmenu_command_enable(gensym("nosuch"), 1); },
                      +[] { return jmenu_command_settext(gensym("nosuch"), "x"); },
                      +[] { return jmenu_command_invert(gensym("nosuch"), 1); }})
        EXPECT_EQ(call(), -1);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ShellTest, SelectionAttributesTickTheItemsShowingTheirValue) {
    // The enumerator must be ready before load(), which fills the sizes menu with the items it
    // lists.
    ShellTarget enumerator("shelltest_enum");
    enumerator.enumerate = [](t_menu *m, t_command *c) {
        for (const char *t : {"2", "5", "Arial", "12pt"}) object_method(m, gensym("addenum"), c, t);
    };
    ASSERT_EQ(load(), 0);
    t_menu *sizes = menu("sizes");
    t_command *c = jcommand_lookup(gensym("sizes"));
    ASSERT_EQ(sizes->items->size(), 4u);
    auto ticked = [&] {
        std::string out;
        for (t_jmenuitem *i : *sizes->items) out += native_checked(i) ? "x" : ".";
        return out;
    };
    // size compares the value with the number a text starts with, so 2 ticks the first item, 12
    // ticks 12pt and 7 ticks none. Each new value also clears the former tick.
    EXPECT_EQ(object_attr_setlong(c, gensym("size"), 2), 0);
    EXPECT_EQ(ticked(), "x...");
    object_attr_setlong(c, gensym("size"), 5);
    EXPECT_EQ(ticked(), ".x..");
    EXPECT_EQ(object_attr_getlong(c, gensym("size")), 5);
    object_attr_setlong(c, gensym("size"), 12);  // "12pt" reads as 12
    EXPECT_EQ(ticked(), "...x");
    object_attr_setlong(c, gensym("size"), 7);
    EXPECT_EQ(ticked(), "....");

    // pick counts positions from 0: 2 is the third item, Arial, and not the item with the text 2.
    // Position 9 is past the four items and leaves nothing ticked.
    object_attr_setlong(c, gensym("pick"), 2);
    EXPECT_EQ(ticked(), "..x.");
    object_attr_setlong(c, gensym("pick"), 0);
    EXPECT_EQ(ticked(), "x...");
    object_attr_setlong(c, gensym("pick"), 9);
    EXPECT_EQ(ticked(), "....");

    object_attr_setsym(c, gensym("font"), gensym("Arial"));
    EXPECT_EQ(ticked(), "..x.");
    object_attr_setsym(c, gensym("font"), gensym(""));  // the empty symbol matches nothing
    EXPECT_EQ(ticked(), "....");

    // Another type gives a plain attribute; an entry without a name none.
    object_attr_setlong(c, gensym("plain"), 2);
    EXPECT_EQ(ticked(), "....");
    EXPECT_EQ(object_attr_getlong(c, gensym("plain")), 2);
}

}  // namespace
}  // namespace kiv::test

#include "os/os.h"

namespace kiv::test {
namespace {

TEST_F(ShellTest, ALaterCommandOfTheSameNameTakesTheEntry) {
    ASSERT_EQ(load(), 0);
    t_command *first = jcommand_lookup(gensym("find"));
    os::debug_capture(true);
    t_command *second = jcommand_new(gensym("find"), gensym("Find Again"), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, gensym("G"), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr);
    std::string debug = os::debug_take_captured();
    os::debug_capture(false);
    EXPECT_NE(debug.find("jcommand_new: duplicate command for find\n"), std::string::npos);
    // The lookup by name gives the newest command, but the file menu's item still points at first.
    // Freeing first while that menu lives would leave the item with a dangling command.
    EXPECT_EQ(jcommand_lookup(gensym("find")), second);
    // Items made earlier keep their command; the old one is not freed.
    EXPECT_EQ(item_of(menu("file"), "find")->command, first);
    // No target was passed to jcommand_new, so the command falls back to kiv.
    EXPECT_EQ(second->target, gensym("kiv"));
    EXPECT_EQ(second->key.code, 'G');
}

}  // namespace
}  // namespace kiv::test
