// The view's Undo and Redo commands: enabled by the patcher's history, with
// the entry's name in the menu text, replaying through the controller; and
// its Lock command, which switches a real window between running and editing.
#include "boxes/undo.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "app/preferences.h"
#include "kiv/jmenu.h"
#include "os/menu.h"
#include "shell/jwind.h"
#include "shell/shell_internal.h"
#include "kiv/path.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using UndoCommandsTest = ViewTest;

atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

TEST_F(UndoCommandsTest, UndoAndRedoFollowTheHistory) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    void *c = p->controller;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 0);
    EXPECT_EQ(object_commandenabled(v, gensym("redo")), 0);
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"vbox","id":"made","patching_rect":[20,20,50,20]})");
    void *b = jpatchercontroller_createobject(c, d, 0);
    object_free(d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 1);
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("insertobject"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    object_handlecommand(v, gensym("undo"), nullptr, nullptr, nullptr);
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("made")), nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 0);
    EXPECT_EQ(object_commandenabled(v, gensym("redo")), 1);
    object_handlecommand(v, gensym("redo"), nullptr, nullptr, nullptr);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("made")), nullptr);
}

// A real patcher window with the shipped interface: Ctrl+Z takes the box away
// (its pixels turn to the canvas background), Ctrl+Shift+Z brings it back.
TEST_F(UndoCommandsTest, RealShortcutsUndoAndRedoInAPatcherWindow) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    ASSERT_NE(v->canvas, nullptr);
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(60); };
    pump();
    object_attr_setlong(v, gensym("locked"), 0);
    juce::Component &content = *v->canvas;
    const juce::Image empty = snapshot(content);
    // Pixels inside the box's rectangle (and a margin) that differ from the empty canvas.
    auto ink = [&] {
        juce::Image img = snapshot(content);
        int n = 0;
        for (int y = 36; y < 84; y++)
            for (int x = 36; x < 124; x++)
                if (img.getPixelAt(x, y).getARGB() != empty.getPixelAt(x, y).getARGB()) n++;
        return n;
    };
    dictionary *d = dictionary_fromjsonstring(
        R"({"kivclass":"vbox","id":"made","patching_rect":[40,40,80,40],"bgcolor":[1.0,0.0,0.0,1.0]})");
    ASSERT_NE(jpatchercontroller_createobject(p->controller, d, 0), nullptr);
    object_free(d);
    pump();
    const int drawn = ink();
    EXPECT_GT(drawn, 0) << "the box is not drawn";
    juce::ComponentPeer *peer = v->canvas->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    pump();
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("made")), nullptr);
    EXPECT_EQ(ink(), 0);
    peer->handleKeyPress(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0));
    pump();
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("made")), nullptr);
    EXPECT_GE(ink(), drawn);
}

// The Edit menu of a real patcher window as its menu bar builds it (brought
// up to date first, as before it shows): Undo is enabled while there is an
// entry and disabled when there is none; the command's text, as the menu
// system keeps it, is "Undo" followed by the entry's label.
TEST_F(UndoCommandsTest, TheEditMenuNamesTheEntryAndDisablesUndoWhenEmpty) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,400.0])", {}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    auto *j = static_cast<t_jwind *>(object_method(v, gensym("getwind")));
    ASSERT_NE(j, nullptr);
    ASSERT_NE(j->window, nullptr);
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->getModel(), nullptr);
    struct Item {
        std::string text;
        bool enabled = false;
    };
    // The text the command system keeps for the Edit menu's item.
    auto kept_text = [](long position) {
        t_menu *edit = jmenu_lookup(gensym("editmenu"));
        os::MenuItem *native = edit ? os::menu_item(edit->native, position) : nullptr;
        std::string shortcut;
        return native ? os::menu_displaytext(native->text, &shortcut) : std::string();
    };
    auto item = [&](const char *prefix) {
        juce::PopupMenu edit = bar->getModel()->getMenuForIndex(1, "Edit");
        for (juce::PopupMenu::MenuItemIterator it(edit); it.next();) {
            const juce::PopupMenu::Item &i = it.getItem();
            if (i.text.startsWith(prefix)) return Item{i.text.toStdString(), i.isEnabled};
        }
        return Item{};
    };
    Item empty = item("Undo");
    EXPECT_EQ(kept_text(1), "Undo");
    EXPECT_FALSE(empty.enabled);
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"vbox","id":"made","patching_rect":[40,40,80,40]})");
    ASSERT_NE(jpatchercontroller_createobject(p->controller, d, 0), nullptr);
    object_free(d);
    Item full = item("Undo");
    EXPECT_EQ(kept_text(1), std::string("Undo ") + jpatchercontroller_topundoname(p->controller));
    EXPECT_TRUE(full.enabled);
    EXPECT_EQ(full.text, std::string("Undo ") + jpatchercontroller_topundoname(p->controller));
    Item redo = item("Redo");
    EXPECT_FALSE(redo.enabled);
    jpatchercontroller_undo(p->controller);
    redo = item("Redo");
    EXPECT_EQ(kept_text(2), std::string("Redo ") + jpatchercontroller_topredoname(p->controller));
    EXPECT_TRUE(redo.enabled);
}

// The Edit menu of a patcher window opened by a real click on the menu bar:
// the drawn Undo row reads "Undo" followed by the entry's label, and its text
// is greyed (lighter ink) while the history is empty.
TEST_F(UndoCommandsTest, ClickedEditMenuShowsTheEntrysLabelAndGreysAnEmptyUndo) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    {
        short folder = 0;
        char leaf[512];
        ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivelements.json", &folder, leaf), 0);
        ASSERT_EQ(kivelements_loadfile(leaf, folder), 0);
    }
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("insertobject"), &label);
    ASSERT_STREQ(label, "Insert Object");
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,400.0])", {}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    auto pump = [](int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); };
    pump(60);
    auto *j = static_cast<t_jwind *>(object_method(v, gensym("getwind")));
    ASSERT_TRUE(j && j->window);
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    auto open_menu = []() -> juce::Component * {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (juce::Component *c = desktop.getComponent(i); c && c->getName() == "menu" && c->isShowing()) return c;
        return nullptr;
    };
    // The row drawing the item whose text starts with "Undo", in the menu window's coordinates.
    auto undo_row = [](juce::Component *menu) {
        for (juce::Component *row : menu->getChildren())
            for (juce::Component *child : row->getChildren())
                if (auto *item = dynamic_cast<juce::PopupMenu::CustomComponent *>(child))
                    if (item->getItem() && item->getItem()->text.startsWith("Undo"))
                        return menu->getLocalArea(child, child->getLocalBounds());
        return juce::Rectangle<int>();
    };
    struct Seen {
        std::string text;
        int darkest = 255;
    };
    // Clicks "Edit" (the second title of the bar) through the window's peer,
    // reads the Undo row and closes the menu.
    auto open_edit = [&]() {
        juce::StringArray names = bar->getModel()->getMenuBarNames();
        int x = 0;
        for (int i = 0; i < 1; ++i) x += bar->getLookAndFeel().getMenuBarItemWidth(*bar, i, names[i]);
        x += bar->getLookAndFeel().getMenuBarItemWidth(*bar, 1, names[1]) / 2;
        juce::ComponentPeer *peer = j->window->getPeer();
        const juce::Point<float> at = j->window->getLocalPoint(bar, juce::Point<int>(x, bar->getHeight() / 2)).toFloat();
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(), 0.0f, 0.0f, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now + 1);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(), 0.0f, 0.0f,
                               now + 2);
        Seen seen;
        for (int i = 0; i < 100 && !(open_menu() && !undo_row(open_menu()).isEmpty()); ++i) pump(20);
        juce::Component *menu = open_menu();
        if (!menu) return seen;
        const juce::Rectangle<int> row = undo_row(menu);
        if (row.isEmpty()) return seen;
        const juce::Image img = snapshot(*menu).getClippedImage(row);
        seen.text = ocr(img);
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x2 = 0; x2 < img.getWidth() / 2; ++x2)
                seen.darkest = std::min(seen.darkest, int(img.getPixelAt(x2, y).getBrightness() * 255));
        juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 50 && open_menu(); ++i) pump(20);
        // The pointer leaves the bar, so that the next click starts afresh.
        const juce::Point<float> away = j->window->getLocalPoint(bar, juce::Point<int>(0, bar->getHeight() + 60)).toFloat();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, away, juce::ModifierKeys(), 0.0f, 0.0f,
                               juce::Time::currentTimeMillis());
        pump(100);
        return seen;
    };
    const Seen empty = open_edit();
    ASSERT_TRUE(ocr_contains(empty.text, "Undo")) << "read: " << empty.text;
    EXPECT_FALSE(ocr_contains(empty.text, "Insert"));
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"vbox","id":"made","patching_rect":[40,40,80,40]})");
    ASSERT_NE(jpatchercontroller_createobject(p->controller, d, 0), nullptr);
    object_free(d);
    const Seen full = open_edit();
    EXPECT_TRUE(ocr_contains(full.text, "Undo Insert Object")) << "read: " << full.text;
    // Greyed text is lighter than the text of an enabled item.
    EXPECT_GT(empty.darkest, full.darkest + 40) << empty.darkest << " vs " << full.darkest;
}


// The View menu's Lock in a real patcher window with the shipped interface:
// Ctrl+E unlocks a locked view (a click then selects a box, which is drawn
// with its selection) and locks it again; the item is ticked while the view
// is locked; a patcher that may not be edited keeps its lock and greys it.
TEST_F(UndoCommandsTest, CtrlETogglesTheLockAndTheLockItemIsTickedWhileLocked) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,400.0])", {vbox_json("a", 40, 40, 80, 40)}));
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(60); };
    pump();
    auto *j = static_cast<t_jwind *>(object_method(v, gensym("getwind")));
    ASSERT_TRUE(j && j->window);
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    struct Item {
        bool found = false, enabled = false, ticked = false;
    };
    // The View menu's Lock item as the menu bar builds it before it shows.
    auto lock_item = [&] {
        juce::PopupMenu menu = bar->getModel()->getMenuForIndex(2, "View");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (const juce::PopupMenu::Item &i = it.getItem(); i.text.startsWith("Lock"))
                return Item{true, i.isEnabled, i.isTicked};
        return Item{};
    };
    juce::ComponentPeer *peer = v->canvas->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    auto ctrl_e = [&] {
        if (!v->canvas->getContent()->hasKeyboardFocus(true)) v->canvas->grabKeyboardFocus();
        peer->handleKeyPress(juce::KeyPress('e', juce::ModifierKeys::ctrlModifier, 0));
        pump();
    };
    // The View menu as it shows: the Lock row's text, and its dark pixels (text and tick).
    struct Drawn {
        std::string text;
        int ink = 0;
    };
    auto drawn_lock_row = [&] {
        Drawn seen;
        bar->showMenu(2);
        juce::Rectangle<int> row;
        juce::Component *menu = nullptr;
        for (int i = 0; i < 150 && row.isEmpty(); ++i) {
            if (i == 75) bar->showMenu(2);  // a loaded machine may miss the first request
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            auto &desktop = juce::Desktop::getInstance();
            for (int k = desktop.getNumComponents(); --k >= 0 && row.isEmpty();)
                if (juce::Component *c = desktop.getComponent(k); c && c->getName() == "menu" && c->isShowing())
                    for (juce::Component *r : c->getChildren())
                        for (juce::Component *child : r->getChildren())
                            if (auto *item = dynamic_cast<juce::PopupMenu::CustomComponent *>(child))
                                if (item->getItem() && item->getItem()->text.startsWith("Lock")) {
                                    menu = c;
                                    row = c->getLocalArea(child, child->getLocalBounds());
                                }
        }
        if (menu) {
            const juce::Image img = snapshot(*menu, 2.0f).getClippedImage(row * 2);
            seen.text = ocr(img);
            for (int y = 0; y < img.getHeight(); ++y)
                for (int x = 0; x < img.getWidth(); ++x) seen.ink += img.getPixelAt(x, y).getBrightness() < 0.5f;
        }
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
        return seen;
    };
    Item locked = lock_item();
    ASSERT_TRUE(locked.found);
    EXPECT_TRUE(locked.enabled);
    EXPECT_TRUE(locked.ticked);
    const Drawn ticked = drawn_lock_row();
    EXPECT_TRUE(ocr_contains(ticked.text, "Lock")) << ticked.text;
    EXPECT_TRUE(ocr_contains(ticked.text, "Ctrl+E")) << ticked.text;

    ctrl_e();
    EXPECT_EQ(object_attr_getlong(v, gensym("locked")), 0);
    EXPECT_FALSE(lock_item().ticked);
    const Drawn plain = drawn_lock_row();
    EXPECT_TRUE(ocr_contains(plain.text, "Lock")) << plain.text;
    EXPECT_GT(ticked.ink, plain.ink + 20) << "no tick drawn: " << ticked.ink << " vs " << plain.ink;
    // Unlocked, a click on the box selects it, and the selection is drawn.
    views::PatcherComponent *c = v->canvas;
    juce::Component &content = *c->getContent();
    const juce::Image unselected = snapshot(*c);
    const juce::Point<int> at =
        content.getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(60, 50));
    Input in(*c->getTopLevelComponent());
    in.press(content, at, juce::ModifierKeys::leftButtonModifier);
    in.release(content, at);
    pump();
    EXPECT_TRUE(c->getSelectedBoxSet().isSelected(c->findBoxComponent(box(p, "a"))));
    const juce::Image selected = snapshot(*c);
    int changed = 0;
    for (int y = 30; y < 90; y++)
        for (int x = 30; x < 130; x++)
            if (selected.getPixelAt(x, y).getARGB() != unselected.getPixelAt(x, y).getARGB()) changed++;
    EXPECT_GT(changed, 0) << "the selection is not drawn";

    ctrl_e();
    EXPECT_EQ(object_attr_getlong(v, gensym("locked")), 1);
    EXPECT_TRUE(lock_item().ticked);

    // A patcher that may not be edited: the item is greyed and Ctrl+E leaves the lock.
    object_attr_setlong(p, gensym("noedit"), 1);
    EXPECT_FALSE(lock_item().enabled);
    ctrl_e();
    EXPECT_EQ(object_attr_getlong(v, gensym("locked")), 1);
}

}  // namespace
}  // namespace kiv::test
