// Patcher toolbars: the item factory and its sizes, items that follow and run
// their commands and pop their menus, captions, pinning and sliding in with
// the real mouse on the interface test clock, and the context menu that
// removes and adds items. Real windows under Xvfb.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "browser/unibrowser.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "files/search_internal.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/jdrag.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/x11window.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/popupholder.h"
#include "views/toolbarcontrols.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherFrameComponent;
using kiv::views::PatcherToolbarComponent;
using kiv::views::PatcherToolbarItemComponent;
using kiv::views::PatcherToolbarItemFactory;
using kiv::views::ToolbarCaptionComponent;

// The object the test commands are sent to: it records their messages.
struct cmdtarget {
    object_header header;
};
// The log of the commands that were run. It is static and shared by all tests, so SetUp clears it,
// and a test clears it again between its own steps.
std::vector<std::string> &ran() {
    static std::vector<std::string> r;
    return r;
}
// Registered under "anything", so each test command arrives here, whatever its message; the symbol
// passed in is the message's name and all that is recorded.
void target_anything(cmdtarget *, symbol *s, long, atom *) { ran().push_back(s->name); }
// Answers 1 for whatever command is asked about, which keeps the test commands enabled; the number
// travels in the pointer that methods return.
void *target_updatecommand(cmdtarget *, symbol *) { return reinterpret_cast<void *>(1L); }
class_record *g_target = nullptr;

// Commands, menus, toolbars and groups of the tests. The "patchereditor"
// group is the one whose toolbars may be unpinned.
const char *k_interface = R"({
  "colors": [
    { "id": "toolbar_background_active", "oncolor": [ 0.875, 0.875, 0.875, 1.0 ] },
    { "id": "toolbar_background_inactive", "oncolor": [ 0.929, 0.929, 0.929, 1.0 ] },
    { "id": "toolbar_enabled_on", "oncolor": [ 0.259, 0.533, 0.878, 1.0 ] },
    { "id": "toolbar_enabled_off", "oncolor": [ 0.2, 0.2, 0.2, 1.0 ] },
    { "id": "toolbar_disabled_active", "oncolor": [ 0.604, 0.604, 0.604, 1.0 ] },
    { "id": "toolbar_disabled_inactive", "oncolor": [ 0.706, 0.706, 0.706, 1.0 ] },
    { "id": "kivwindow_posttext", "oncolor": [ 0.1, 0.1, 0.1, 1.0 ] }
  ],
  "commands": [
    { "message": "h50new", "label": "New Thing", "target": "h50target", "icon": "@icons/newpatcher.svg" },
    { "message": "h50undo", "label": "Go Back", "caption": "Go Back Now", "target": "h50target", "icon": "@icons/undo.svg" },
    { "message": "h50redo", "label": "Go On", "target": "h50target", "icon": "@icons/redo.svg" },
    { "message": "h50keep", "label": "Keeper", "target": "h50target", "icon": "@icons/save.svg" },
    { "message": "h50menucmd", "label": "Menu Default", "target": "h50target", "icon": "@icons/open.svg" },
    { "message": "h50entry", "label": "Entry", "target": "h50target" },
    { "message": "h50extra", "label": "Extra", "target": "h50target", "icon": "@icons/copy.svg" }
  ],
  "menus": [
    { "id": "h50plainmenu", "label": "Plain Menu", "icon": "@icons/open.svg", "commands": [ "h50entry" ] },
    { "id": "h50pressmenu", "label": "Press Menu", "icon": "@icons/open.svg", "flags": 4,
      "defaultcommand": "h50menucmd", "commands": [ "h50entry" ] }
  ],
  "controls": [
    { "id": "h50search", "classname": "toolbarsearchbar", "label": "Search", "extra": "Search", "length": 200, "minlength": 120 },
    { "id": "h50title", "classname": "toolbartitle", "label": "Title", "length": 200, "minlength": 80 },
    { "id": "h50zoom", "classname": "viewzoommenu", "label": "Zoom", "length": 64, "minlength": 64 },
    { "id": "h50kolt", "classname": "kolttargetmenu", "label": "Export Target", "length": 120, "minlength": 120 }
  ],
  "commandgroups": [
    { "id": "permanent", "commands": [ "h50keep" ] },
    { "id": "default_excluded", "commands": [ "h50extra" ] }
  ],
  "toolbars": [
    { "id": "h50seps", "commands": [ "-", "h50new", "-", ":" ] },
    { "id": "h50top", "commands": [ "h50new", "h50undo", "h50redo", "h50keep", "h50extra" ] },
    { "id": "h50left", "commands": [ "h50plainmenu", "h50pressmenu" ] },
    { "id": "h50right", "commands": [ "h50redo" ] },
    { "id": "h50bottom", "commands": [ "h50undo" ] },
    { "id": "h50controls", "commands": [ "h50title", "h50search", "h50zoom", "h50kolt" ] }
  ],
  "toolbargroups": [
    { "id": "patchereditor", "toptoolbar": "h50top", "lefttoolbar": "h50left", "righttoolbar": "h50right",
      "toolbar": "h50bottom" }
  ]
})";

// Runs once for the whole program, called by the fixture and by the tests that have none. What it
// defines is shared from then on, so a test that changes a command must put it back. The ASSERT
// only leaves this function, not the test that called it.
void define_interface() {
    static bool done = false;
    if (done) return;
    done = true;
    g_target = class_new("h50cmdtarget", nullptr, nullptr, long(sizeof(cmdtarget)), nullptr, 0);
    class_addmethod(g_target, as_method(&target_anything), "anything", atomtype_gimme, 0);
    class_addmethod(g_target, as_method(&target_updatecommand), "updatecommand", atomtype_cant, 0);
    class_register(gensym("nobox"), g_target);
    // The commands name their target by this symbol; the object bound to it is the one that
    // receives their messages.
    gensym("h50target")->thing = object_alloc(g_target);
    // The shipped icons, named by their full paths.
    std::string text = k_interface;
    const std::string icons = KIV_SOURCE_DIR "/resources/interfaces/icons/";
    // Replaces the seven characters of each "@icons/" with the full folder. The search starts from
    // the front every time, so the loop ends only because the path put in does not contain
    // "@icons/" itself.
    for (size_t at = text.find("@icons/"); at != std::string::npos; at = text.find("@icons/"))
        text.replace(at, 7, icons);
    dictionary *d = dictionary_fromjsonstring(text.c_str());
    ASSERT_NE(d, nullptr);
    interface_fromdictionary(d);
    object_free(d);
}

symbol *S(const char *s) { return gensym(s); }

class ToolbarTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        define_interface();
        ran().clear();
        // On the test clock interface time moves only when a test calls advance(), so delays can
        // be checked to the millisecond; animations jump to their end, so positions can be read
        // straight after a change.
        kiv::ui::test_clock(true);
        kiv::ui::animations_finish_at_once(true);
    }
    void TearDown() override {
        // An answer still waiting means that a menu the test expected was never opened. This is
        // checked before the clear, which would lose it, and the answers are dropped so that they
        // cannot reach the next test's menus.
        EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
        kiv::os::testanswer_clear();
        kiv::ui::animations_finish_at_once(false);
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
    // A shown editor view; settings are added to the patcher's.
    t_patcherview *shown(const std::string &settings = "") {
        // The settings are joined on behind a comma, so they must be bare "key":value pairs
        // without a leading or trailing comma.
        std::string s = R"("rect":[60.0,80.0,500.0,360.0],"toolbarid":"patchereditor")";
        if (!settings.empty()) s += "," + settings;
        return shown_file(patcher_text(s, {vbox_json("obj-1", 60, 60)}));
    }
    // A shown view of the patcher a file's text makes.
    t_patcherview *shown_file(const std::string &text) {
        jpatcher *p = load(text);
        if (!p) return nullptr;
        t_patcherview *v = view(p);
        // Recorded before anything else is done with the view. The calls below check for null, so
        // a view that could not be made reaches the caller as null and fails its assertion there.
        made.push_back(v);
        if (v) object_method(v, S("vis"));
        if (v && v->frame) {
            juce::Component *top = v->frame->getTopLevelComponent();
            // Brought to the front because the colours and tints that the tests compare depend on
            // whether the window is active; settle() lets the window system's answer come in.
            top->toFront(true);
            settle();
        }
        return v;
    }
    // Handles messages for 30 ms of real time. It does not move the test clock, so no caption or
    // reveal delay runs out here.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }
    // Finds an item by its definition's name, also one that is not visible, so tests can ask a
    // removed item whether it is hidden. Null means that the toolbar has no such item at all.
    static PatcherToolbarItemComponent *item(PatcherToolbarComponent *t, const char *name) {
        for (auto *i : t->itemComponents())
            if (i->definitionName() == name) return i;
        return nullptr;
    }
    // The mouse is moved onto the component first, as a real one would be, so that it is entered
    // before it is pressed. The modifiers are held throughout; the left button is added for the
    // press alone.
    static void click(Input &in, juce::Component &c, juce::ModifierKeys mods = {}) {
        const juce::Point<int> at = c.getLocalBounds().getCentre();
        in.move(c, at, mods);
        in.press(c, at, mods.withFlags(juce::ModifierKeys::leftButtonModifier));
        in.release(c, at, mods);
    }
};

// ---- the factory ---------------------------------------------------------------------------------------

TEST(ToolbarFactory, SeparatorsGiveTheirIdsOnceAndTheDefaultSetInOrder) {
    define_interface();
    // A command's id is its place in the toolbar's list counted from 1, separators included, so
    // h50new is 2 in h50seps. Separators have fixed negative ids: -1 for "-" and -100 for ":". A
    // vertical toolbar adds -101, at both ends of its default set. The full list names each id
    // once, the default set repeats them in order.
    struct Case {
        const char *name;
        int position;
        bool vertical;
        std::vector<int> all, defaults;
    } cases[] = {
        {"h50seps", 0, false, {2, -1, -100}, {-1, 2, -1, -100}},
        {"h50seps", 0, true, {2, -1, -100, -101}, {-101, -1, 2, -1, -100, -101}},
        // Not a toolbar group: only the bottom toolbar uses the name itself.
        {"h50seps", 2, true, {-101}, {}},
        // A group gives each position its toolbar.
        {"patchereditor", 1, false, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"patchereditor", 3, true, {1, -101}, {-101, 1, -101}},
        {"nosuchtoolbar", 0, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.position));
        // The factory is made without a view: the ids come from the definitions alone.
        PatcherToolbarItemFactory f(nullptr, S(c.name), c.position, c.vertical);
        juce::Array<int> all, defaults;
        f.getAllToolbarItemIds(all);
        f.getDefaultItemSet(defaults);
        EXPECT_EQ(std::vector<int>(all.begin(), all.end()), c.all);
        EXPECT_EQ(std::vector<int>(defaults.begin(), defaults.end()), c.defaults);
    }
}

TEST(ToolbarFactory, TheSmallSpacerIsAQuarterOfTheThicknessRoundedToEven) {
    struct Case {
        // A quarter of 34 is 8.5 and gives 8, a quarter of 10 is 2.5 and gives 2, and 40 gives 10.
        // The minimum is 4 unless the preferred size is smaller, as with 2; the maximum is the
        // preferred size.
        int thickness, preferred, minimum, maximum;
    } cases[] = {{34, 8, 4, 8}, {10, 2, 2, 2}, {40, 10, 4, 10}};
    for (const Case &c : cases) {
        PatcherToolbarItemFactory::Spacer s;
        int p = 0, mn = 0, mx = 0;
        EXPECT_TRUE(s.getToolbarItemSizes(c.thickness, false, p, mn, mx));
        EXPECT_EQ(p, c.preferred) << c.thickness;
        EXPECT_EQ(mn, c.minimum) << c.thickness;
        EXPECT_EQ(mx, c.maximum) << c.thickness;
    }
}

// ---- items ---------------------------------------------------------------------------------------------

TEST_F(ToolbarTest, ItemsTakeTheirSizesAndAnItemThePatcherHidesTakesNoPlace) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    // The frame's toolbars are indexed by position: 0 bottom, 1 top, 2 left, 3 right. The caption
    // sides further down use the same numbers.
    PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    ASSERT_TRUE(top->isVisible());
    // h50extra is excluded by default: it is not there.
    ASSERT_EQ(top->itemComponents().size(), 5u);
    // An excluded command still has its component, only hidden, which is why five are counted for
    // the five commands.
    EXPECT_FALSE(item(top, "h50extra")->isVisible());
    // The first item asks for 34 pixels, the others 29 (up to 37 where room is left).
    struct Case {
        const char *name;
        int preferred;
    } cases[] = {{"h50new", 34}, {"h50undo", 29}, {"h50redo", 29}};
    for (const Case &c : cases) {
        int p = 0, mn = 0, mx = 0;
        EXPECT_TRUE(item(top, c.name)->getToolbarItemSizes(34, false, p, mn, mx));
        EXPECT_EQ(p, c.preferred) << c.name;
        EXPECT_EQ(mn, 27);
        EXPECT_EQ(mx, 37);
    }
    EXPECT_EQ(item(top, "h50new")->getX(), 0);
    // Remembered before h50undo is taken out, to show below that the next item moves to exactly
    // this place.
    const int undoX = item(top, "h50undo")->getX();
    EXPECT_GT(item(top, "h50redo")->getX(), undoX);

    // The patcher leaves one out: the next moves into its place.
    object_method(v->patcher, S("excludetoolbaritem"), S("h50undo"));
    // The exclusion is stored with the patcher; the view has to be told before its toolbar is laid
    // out again.
    object_method(v, S("updatevisibletoolbarcommands"));
    EXPECT_FALSE(item(top, "h50undo")->isVisible());
    EXPECT_EQ(item(top, "h50redo")->getX(), undoX);

    // The view's answers: may show at all (0) and shown here (1).
    auto visible = [&](const char *c, long mode) {
        // Both the mode and the answer travel as pointers through object_method, so the number is
        // cast on the way in and on the way out.
        return long(reinterpret_cast<intptr_t>(
            object_method(v, S("toolbarcommandvisible"), S(c), reinterpret_cast<void *>(mode))));
    };
    // h50undo could still be shown, so the first answer is 1; only its exclusion from this patcher
    // makes the second 0. h50extra gets 0 from its default exclusion.
    EXPECT_EQ(visible("h50undo", 0), 1);
    EXPECT_EQ(visible("h50undo", 1), 0);
    EXPECT_EQ(visible("h50extra", 1), 0);
    EXPECT_EQ(visible("h50new", 1), 1);
}

TEST_F(ToolbarTest, AClickRunsTheCommandAndTheIconIsDrawnInItsTint) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    PatcherToolbarItemComponent *it = item(top, "h50new");
    ASSERT_NE(it, nullptr);
    // The window must be active, or the toolbar would be painted in its inactive colour and the
    // background taken below would count as ink.
    ASSERT_TRUE(kiv::views::toolbar_windowisactive(top));
    EXPECT_TRUE(it->isEnabled());

    // The icon: ink in the enabled tint inside the centred 16 x 16 square, none outside.
    const juce::Image whole = snapshot(*top);
    // The whole toolbar is drawn and the item cut out of it, so the pixels behind the icon are the
    // toolbar's own background, which ink() is told to ignore.
    const juce::Image img = whole.getClippedImage(it->getBounds());
    const juce::Colour bg = kiv::views::theme_colour("toolbar_background_active");
    // In an item 34 wide the square starts at 34 / 2 - 8 = 9 and ends before 25. The strip checked
    // for emptiness, rows 0 to 7, therefore lies wholly above it.
    const juce::Rectangle<int> square(it->getWidth() / 2 - 8, it->getHeight() / 2 - 8, 16, 16);
    EXPECT_GT(ink(img, square, bg), 20);
    EXPECT_EQ(ink(img, {0, 0, it->getWidth(), 8}, bg), 0);
    const juce::Colour tint = kiv::views::theme_colour("toolbar_enabled_off");
    int tinted = 0;
    for (int y = square.getY(); y < square.getBottom(); ++y)
        for (int x = square.getX(); x < square.getRight(); ++x) {
            juce::Colour c = img.getPixelAt(x, y);
            // A tolerance of 8 on red and blue leaves out the blended pixels at the icon's edges;
            // only those near the full tint are counted.
            if (std::abs(c.getRed() - tint.getRed()) < 8 && std::abs(c.getBlue() - tint.getBlue()) < 8) ++tinted;
        }
    EXPECT_GT(tinted, 10);

    Input in(*v->frame->getTopLevelComponent());
    click(in, *it);
    EXPECT_EQ(ran(), std::vector<std::string>{"h50new"});
}

// A caption owner that names every item's caption itself.
struct captionowner {
    object_header header;
};
// The text is handed back through out and not as the result. It is a string literal, so it stays
// valid after the call.
void *owner_caption(captionowner *, symbol *, long, const char **out) {
    if (out) *out = "Named By Owner";
    return nullptr;
}

// A command flagged to glow (0x80) glows round its icon while on, and only
// then; a caption names the key that makes its kind of box; the caption of a
// showing item follows its view's caption owner when the states refresh.
TEST_F(ToolbarTest, GlowWhileOnKeyInTheCaptionAndTheCaptionOwnersText) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    t_command *cmd = jcommand_lookup(S("h50new"));
    ASSERT_NE(cmd, nullptr);
    // The command is the shared definition that all windows use, so its flags are kept here and
    // put back after the cases.
    const long flags = cmd->flags;
    const juce::Colour bg = kiv::views::theme_colour("toolbar_background_active");
    // Ink in the ring just outside the icon's square, where only a glow reaches.
    auto ring_ink = [&] {
        // The item states are refreshed and the item is looked up on each call, because
        // rebuildItems() makes new items between the cases.
        top->itemFactory->updateItemStates();
        PatcherToolbarItemComponent *it = item(top, "h50new");
        const juce::Image img = snapshot(*top).getClippedImage(it->getBounds());
        const juce::Rectangle<int> square(it->getWidth() / 2 - 8, it->getHeight() / 2 - 8, 16, 16);
        // The square is grown by 3 on each side to 22 x 22; taking off the ink of the inner 16 x
        // 16 leaves that of the ring alone.
        return ink(img, square.expanded(3), bg, 8) - ink(img, square, bg, 8);
    };
    struct Case {
        long flag, checked;
        bool glows;
    } cases[] = {{0x80, 1, true}, {0x80, 0, false}, {0, 1, false}};
    // Only the first row has both the flag and the checked state; each of the others drops one of
    // them, so neither alone may give a glow.
    for (const Case &k : cases) {
        cmd->flags = (flags & ~0x80L) | k.flag;
        cmd->checked = k.checked;
        // The items are built again after the flags change and then laid out by resized(), so that
        // the next picture shows the new flags.
        top->rebuildItems();
        top->resized();
        settle();
        if (k.glows)
            EXPECT_GT(ring_ink(), 8) << k.flag << " " << k.checked;
        else
            EXPECT_EQ(ring_ink(), 0) << k.flag << " " << k.checked;
    }
    cmd->flags = flags;
    cmd->checked = 0;
    top->rebuildItems();
    top->resized();
    settle();

    // A key that makes boxes of the command's kind follows the caption.
    method define = keycommands_handler("definecommand");
    ASSERT_NE(define, nullptr);
    auto define_key = [&](std::vector<atom> av) {
        // The handler is held as a plain method pointer and must be cast back to the signature it
        // is called with: object, message symbol, argument count and atoms.
        reinterpret_cast<void *(*)(void *, symbol *, long, atom *)>(define)(nullptr, S("definecommand"),
                                                                           long(av.size()), av.data());
    };
    auto a = [](const char *t) {
        atom x;
        atom_setsym(&x, gensym(t));
        return x;
    };
    PatcherToolbarItemComponent *it = item(top, "h50new");
    EXPECT_EQ(it->captionText(), "New Thing");
    define_key({a("n"), a("patcher"), a("insertobj"), a("h50new")});
    EXPECT_EQ(it->captionText(), juce::String::fromUTF8("New Thing  (\u2009n\u2009)"));
    // Giving the key another meaning takes it out of the caption, and also leaves the shared key
    // table without a key for h50new when the test ends.
    define_key({a("n"), a("patcher"), a("h72nothing")});
    EXPECT_EQ(it->captionText(), "New Thing");

    // The view's caption owner names the text of a showing caption.
    static class_record *oc = nullptr;
    if (!oc) {
        oc = class_new("h72captionowner", nullptr, nullptr, long(sizeof(captionowner)), nullptr, 0);
        class_addmethod(oc, as_method(&owner_caption), "caption", atomtype_cant, 0);
        class_register(S("nobox"), oc);
    }
    void *owner = object_alloc(oc);
    made.push_back(owner);
    // Opened directly, without the mouse and its delay, since only the text is tested here.
    it->showCaption();
    ASSERT_NE(it->getCaption(), nullptr);
    EXPECT_EQ(it->getCaption()->getText(), "New Thing");
    object_attr_setobj(v, S("captionowner"), owner);
    // Setting the owner alone does not change the text on screen; the refresh of the item states
    // asks the owner for it.
    top->itemFactory->updateItemStates();
    EXPECT_EQ(it->getCaption()->getText(), "Named By Owner");
    // The owner is taken off the view and the caption closed before the test ends, so no later
    // refresh calls into an object that is going away.
    object_attr_setobj(v, S("captionowner"), nullptr);
    it->removeCaption();
}

// An item whose command is marked draggable (0x400) drags its definition out
// under a drag-state token; an unmarked item does not drag.
TEST_F(ToolbarTest, ADraggableCommandsItemDragsItsDefinitionOut) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    t_command *redo = jcommand_lookup(S("h50redo"));
    ASSERT_NE(redo, nullptr);
    const long flags = redo->flags;
    // The unmarked pass comes first and shows that the same press and move starts no drag unless
    // 0x400 is set.
    for (bool marked : {false, true}) {
        redo->flags = marked ? (flags | 0x400) : (flags & ~0x400L);
        PatcherToolbarItemComponent *it = item(top, "h50redo");
        ASSERT_NE(it, nullptr);
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(it);
        ASSERT_NE(container, nullptr);
        Input in(*v->frame->getTopLevelComponent());
        const juce::Point<int> at = it->getLocalBounds().getCentre();
        const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        in.move(*it, at);
        in.press(*it, at, down);
        // The move of 6 and 8 is a distance of exactly 10 pixels (36 + 64 = 100) with the button
        // held, far enough to count as a drag.
        in.move(*it, at + juce::Point<int>(6, 8), down);
        EXPECT_EQ(container->isDragAndDropActive(), marked);
        if (marked) {
            // The drag description is only a string; it is turned back into the drag-state object,
            // whose one entry must be the item's own definition.
            t_jdrag *d = jdrag_fromdescription(container->getCurrentDragDescription().toString().toRawUTF8());
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(jdrag_itemcount(d), 1);
            EXPECT_EQ(jdrag_getobject(d, 0), it->definition);
            EXPECT_EQ(jdrag_matchdragrole(d, S("object"), 0), 1);
        }
        in.release(*it, at + juce::Point<int>(6, 8));
        settle();
    }
    redo->flags = flags;
    // Drops whatever the presses and releases on the item may have run; the commands are not what
    // this test checks.
    ran().clear();
}

TEST_F(ToolbarTest, AMenuOpensOnPressUnlessFlaggedThenAClickRunsAndALongPressOpensIt) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherToolbarComponent *left = v->frame->toolbars[2].get();
    PatcherToolbarItemComponent *plain = item(left, "h50plainmenu"), *press = item(left, "h50pressmenu");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(press, nullptr);
    Input in(*v->frame->getTopLevelComponent());
    const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);

    // Without the flag the menu opens on the press itself; its entry runs.
    kiv::os::testanswer_push_popup_text("Entry");
    // The count runs on through the whole program, so each step compares with a value taken just
    // before it.
    long shows = kiv::shell::popup_show_count();
    in.move(*plain, {10, 10});
    // The answer was pushed beforehand because the menu opens, and is answered, inside the press.
    // The count is checked before the release to show that it did not wait for a click.
    in.press(*plain, {10, 10}, down);
    EXPECT_EQ(kiv::shell::popup_show_count(), shows + 1);
    in.release(*plain, {10, 10});
    EXPECT_EQ(ran(), std::vector<std::string>{"h50entry"});

    // With it a click runs the menu's command and opens nothing.
    ran().clear();
    shows = kiv::shell::popup_show_count();
    // h50pressmenu has flags 4 and a default command, so a short click runs h50menucmd and the
    // menu stays shut.
    click(in, *press);
    EXPECT_EQ(kiv::shell::popup_show_count(), shows);
    EXPECT_EQ(ran(), std::vector<std::string>{"h50menucmd"});

    // A 600 ms press opens the menu; the release then clicks nothing.
    ran().clear();
    kiv::os::testanswer_push_popup_id(0);
    in.move(*press, {10, 10});
    // The press is held while the clock moves. The answer 0 pushed above picks no entry, so the
    // empty list at the end shows both that the menu ran nothing and that the release was not
    // taken for a click.
    in.press(*press, {10, 10}, down);
    kiv::ui::advance(599);
    EXPECT_EQ(kiv::shell::popup_show_count(), shows);
    kiv::ui::advance(1);
    EXPECT_EQ(kiv::shell::popup_show_count(), shows + 1);
    in.release(*press, {10, 10});
    EXPECT_TRUE(ran().empty());
}

// ---- captions ------------------------------------------------------------------------------------------

TEST_F(ToolbarTest, ACaptionComesAfterHalfASecondAndAtOnceOnTheNextItem) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    PatcherToolbarItemComponent *a = item(top, "h50new"), *b = item(top, "h50undo");
    Input in(*v->frame->getTopLevelComponent());
    in.move(*a, {17, 17});
    // The caption is made as soon as the mouse enters the item but stays hidden; the clock then
    // brings it up at 500 ms, not at 499.
    ASSERT_NE(a->getCaption(), nullptr);
    kiv::ui::advance(499);
    EXPECT_FALSE(a->getCaption()->isVisible());
    kiv::ui::advance(1);
    ToolbarCaptionComponent *cap = a->getCaption();
    ASSERT_TRUE(cap->isVisible());
    EXPECT_EQ(cap->getText(), "New Thing");
    // The caption is as wide as its text, rounded up, plus 14, and 26 high; the width is worked
    // out from the same font so that the bounds can be compared exactly.
    const int w = int(std::ceil(ToolbarCaptionComponent::captionFont().getStringWidthFloat("New Thing"))) + 14;
    const juce::Rectangle<int> as = a->getScreenBounds();
    // Below the top toolbar, centred on the item, but kept inside the frame.
    juce::Rectangle<int> expect(as.getCentreX() - w / 2, as.getBottom(), w, 26);
    // The item is at the frame's left edge, so a caption wider than the item would stick out if it
    // were centred. It is pushed right to the edge and keeps its width.
    const juce::Rectangle<int> fs = v->frame->getScreenBounds();
    if (expect.getX() < fs.getX()) expect.setX(fs.getX());
    EXPECT_EQ(cap->getScreenBounds(), expect);
    // The text is drawn.
    EXPECT_TRUE(ocr_contains(ocr(snapshot(*cap), 4), "New Thing")) << ocr(snapshot(*cap), 4);

    // On to the next item within 250 ms: its caption (the command's own) at once.
    in.move(*b, {15, 17});
    EXPECT_EQ(a->getCaption(), nullptr);
    ASSERT_NE(b->getCaption(), nullptr);
    // The clock has not been moved since the mouse left the first item, so the second caption did
    // not wait its half second. Its text is the command's "caption", not its label "Go Back".
    EXPECT_TRUE(b->getCaption()->isVisible());
    EXPECT_EQ(b->getCaption()->getText(), "Go Back Now");

    // Leaving the item: gone.
    in.move(*v->frame, {250, 200});
    EXPECT_EQ(b->getCaption(), nullptr);
}

TEST(ToolbarCaption, PlacedOnTheCanvasSideAndKeptInsideTheFrame) {
    NEED_DISPLAY();
    const juce::Rectangle<int> limit(100, 100, 600, 400);
    const int w = int(std::ceil(ToolbarCaptionComponent::captionFont().getStringWidthFloat("Pin"))) + 14;
    // The limit spans x 100 to 700 and y 100 to 500. On the first anchor the middle is 300 + 29 /
    // 2 = 314 and the bottom 100 + 34 = 134. In the last row the middle is 695, so a centred
    // caption would pass 700 and is moved back to end there.
    struct Case {
        juce::Rectangle<int> anchor;
        int side;
        juce::Rectangle<int> expect;
    } cases[] = {
        {{300, 100, 29, 34}, 1, {300 + 14 - w / 2, 134, w, 26}},         // top: below
        {{300, 466, 29, 34}, 0, {300 + 14 - w / 2, 440, w, 26}},         // bottom: above
        {{100, 200, 34, 29}, 2, {134, 200 + (29 - 26) / 2, w, 26}},      // left: to the right
        {{666, 200, 34, 29}, 3, {666 - w, 200 + (29 - 26) / 2, w, 26}},  // right: to the left
        {{690, 100, 10, 34}, 1, {700 - w, 134, w, 26}},                  // at the right edge: ends there
    };
    for (const Case &c : cases) {
        ToolbarCaptionComponent cap(nullptr, "Pin", c.anchor, c.side, limit, juce::Colours::white,
                                    juce::Colours::black, false);
        EXPECT_EQ(cap.getBounds(), c.expect) << c.side;
    }
    // A new text beside a right-hand toolbar keeps the right edge at the item.
    ToolbarCaptionComponent cap(nullptr, "Pin", {666, 200, 34, 29}, 3, limit, juce::Colours::white,
                                juce::Colours::black, false);
    // The longer text makes the caption wider. It has to grow to the left, because on side 3 its
    // right edge touches the toolbar and growing to the right would cover the item.
    cap.setText("Pin toolbar now");
    EXPECT_EQ(cap.getRight(), 666);
}

// ---- pinning and sliding in ----------------------------------------------------------------------------

TEST_F(ToolbarTest, AnUnpinnedToolbarRevealsAfterRestingAndHidesAfterLeaving) {
    NEED_DISPLAY();
    // toptoolbarpinned 2 unpins the top toolbar whatever was saved last.
    t_patcherview *v = shown(R"("toptoolbarpinned":2,"toolbars_unpinned_last_save":0)");
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    PatcherToolbarComponent *top = f->toolbars[1].get();
    ASSERT_FALSE(top->pinned);
    EXPECT_FALSE(top->shown);
    EXPECT_TRUE(f->toolbars[2]->pinned);
    // Out of sight above the canvas, which takes the room.
    EXPECT_LE(top->getBottom(), f->getContentComponent()->getY());
    // An unpinned toolbar takes no room in the layout, whether it is revealed or not; it slides
    // over the canvas.
    EXPECT_EQ(f->toolbarLayoutSize(1), 0);

    Input in(*f->getTopLevelComponent());
    juce::Component &content = *f->getContentComponent();
    // zone is 10 pixels below the canvas's top edge, where resting reveals the toolbar; away is
    // far down in the canvas.
    const juce::Point<int> zone(200, 10), away(200, 200);
    // In and out within 150 ms: nothing.
    in.move(content, away);
    in.move(content, zone);
    kiv::ui::advance(100);
    in.move(content, away);
    // By now 300 ms have passed since the mouse came in, twice the delay, so the toolbar would be
    // out if leaving had not called off the reveal.
    kiv::ui::advance(200);
    EXPECT_FALSE(top->shown);
    // Resting 150 ms: revealed, over the canvas.
    in.move(content, zone);
    kiv::ui::advance(149);
    EXPECT_FALSE(top->shown);
    kiv::ui::advance(1);
    EXPECT_TRUE(top->shown);
    EXPECT_EQ(top->getY(), content.getY());
    // Leaving and coming back within 400 ms keeps it.
    in.move(content, away);
    kiv::ui::advance(300);
    in.move(content, zone);
    // 800 ms have passed since the mouse left. The toolbar stays because coming back within the
    // 400 ms called off the hiding instead of only putting it off.
    kiv::ui::advance(500);
    EXPECT_TRUE(top->shown);
    // Leaving for 400 ms hides it.
    in.move(content, away);
    kiv::ui::advance(400);
    EXPECT_FALSE(top->shown);

    // Never while the keyboard is in one of the bars under the toolbar.
    juce::TextEditor field;
    f->barContainers[1]->addAndMakeVisible(field);
    field.setBounds(0, 0, 50, 20);
    in.move(content, zone);
    kiv::ui::advance(150);
    ASSERT_TRUE(top->shown);
    // The focus change is delivered through the message loop, so settle() has to run before the
    // mouse leaves, or the toolbar would not know of it yet.
    field.grabKeyboardFocus();
    settle();
    in.move(content, away);
    kiv::ui::advance(1000);
    EXPECT_TRUE(top->shown);
    // The field is a local of this test, so it is taken out of the frame's container before it is
    // destroyed.
    f->barContainers[1]->removeChildComponent(&field);
}

TEST_F(ToolbarTest, AltClickOnAPinUnpinsAllAndThePatcherKeepsThePins) {
    NEED_DISPLAY();
    t_patcherview *v = shown(R"("toolbars_unpinned_last_save":0)");
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    for (auto &t : f->toolbars) EXPECT_TRUE(t->pinned);
    ASSERT_EQ(f->toolbarMode, 2);
    // Taken while all toolbars are pinned, to compare with the width after they have given up
    // their room.
    const int canvasWidth = f->getContentComponent()->getWidth();

    Input in(*f->getTopLevelComponent());
    PatcherToolbarComponent *left = f->toolbars[2].get();
    ASSERT_NE(left->pinComponent, nullptr);
    in.move(*left, left->getLocalBounds().getCentre());
    // With Alt one pin acts for all four toolbars; the plain click at the end of the test changes
    // only its own.
    click(in, *left->pinComponent, juce::ModifierKeys::altModifier);
    for (auto &t : f->toolbars) EXPECT_FALSE(t->pinned);
    kiv::ui::finish_animations();
    // The window fits around the canvas, which keeps its size.
    EXPECT_EQ(f->getContentComponent()->getWidth(), canvasWidth);
    EXPECT_EQ(f->toolbarLayoutSize(2), 0);

    // Hiding the view records the pins with the patcher; a new view takes them.
    auto *p = static_cast<jpatcher *>(v->patcher);
    object_method(v, S("invis"));
    // One bit for each of the four unpinned toolbars, 15 in all; with all of them pinned it is the
    // 0 that the test started from.
    EXPECT_EQ(object_attr_getlong(p, S("toolbars_unpinned_last_save")), 1 + 2 + 4 + 8);
    t_patcherview *again = view(p);
    made.push_back(again);
    object_method(again, S("vis"));
    ASSERT_NE(again->frame, nullptr);
    for (auto &t : again->frame->toolbars) EXPECT_FALSE(t->pinned);

    // A plain click pins just that one back.
    Input in2(*again->frame->getTopLevelComponent());
    PatcherToolbarComponent *right = again->frame->toolbars[3].get();
    // The toolbar is revealed by hand instead of by resting the mouse, because its pin can only be
    // clicked while it is in sight.
    right->shown = true;
    right->slideTo(0);
    click(in2, *right->pinComponent);
    EXPECT_TRUE(right->pinned);
    EXPECT_FALSE(again->frame->toolbars[2]->pinned);
}

TEST_F(ToolbarTest, APressOnTheDividerSlidesAwayARevealedToolbar) {
    NEED_DISPLAY();
    t_patcherview *v = shown(R"("lefttoolbarpinned":2)");
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    PatcherToolbarComponent *left = f->toolbars[2].get();
    ASSERT_FALSE(left->pinned);
    juce::Component content;
    // The drawer is opened to get a divider to press on; it is finished sliding before the toolbar
    // is brought out over it.
    f->openDrawer(&content);
    kiv::ui::finish_animations();
    left->shown = true;
    left->slideTo(0);
    Input in(*f->getTopLevelComponent());
    ASSERT_NE(f->divider, nullptr);
    click(in, *f->divider);
    EXPECT_FALSE(left->shown);
    // The drawer shows a component that is local to this test, so it is closed, and its animation
    // ended, before that component goes out of scope.
    f->closeDrawer();
    kiv::ui::finish_animations();
}

// ---- the context menu ----------------------------------------------------------------------------------

TEST_F(ToolbarTest, RightClickRemovesAnItemAndAddsItBackButNeverOffersAPermanentOne) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    Input in(*f->getTopLevelComponent());
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    // The menu's choice rebuilds the toolbar while the press is handled: the
    // item is gone by the release, which is sent to the window's point.
    auto rightClick = [&](const char *name) {
        // The item is used only to work out the point in the window. The events themselves go to
        // the window, so the release does not touch an item that the menu's choice has already
        // removed.
        PatcherToolbarItemComponent *it = item(f->toolbars[1].get(), name);
        juce::Component &top = *f->getTopLevelComponent();
        const juce::Point<int> at = top.getLocalPoint(it, juce::Point<int>(10, 10));
        in.move(top, at);
        in.press(top, at, right);
        in.release(top, at);
    };
    // The texts of the last menu's entries in order, without the separators, so that a whole menu
    // can be compared at once.
    auto offered = [] {
        std::vector<std::string> texts;
        for (const auto &o : kiv::shell::popup_last_offered())
            if (!o.separator) texts.push_back(o.text);
        return texts;
    };

    // Answers with an id instead of a text: 5000 picks the Remove entry, as the exclusion below
    // shows. The entry is named by the command's label, not its caption.
    kiv::os::testanswer_push_popup_id(5000);
    rightClick("h50undo");
    EXPECT_EQ(offered(), (std::vector<std::string>{"Remove Go Back from Toolbar", "Add Extra"}));
    EXPECT_GE(linklist_objptr2index(static_cast<jpatcher *>(v->patcher)->excludetoolbaritems, S("h50undo")), 0);
    EXPECT_FALSE(item(f->toolbars[1].get(), "h50undo")->isVisible());

    // Offered back (after the default-excluded one, in definition order).
    kiv::os::testanswer_push_popup_text("Add Go Back");
    rightClick("h50redo");
    // h50undo stands before h50extra in the toolbar's definition, so it is offered first, although
    // it was removed later than h50extra was excluded.
    EXPECT_EQ(offered(), (std::vector<std::string>{"Remove Go On from Toolbar", "Add Go Back", "Add Extra"}));
    EXPECT_TRUE(item(f->toolbars[1].get(), "h50undo")->isVisible());
    EXPECT_LT(linklist_objptr2index(static_cast<jpatcher *>(v->patcher)->excludetoolbaritems, S("h50undo")), 0);

    // A permanent item: only the additions are offered.
    kiv::os::testanswer_push_popup_id(0);
    rightClick("h50keep");
    // h50keep is in the "permanent" group, so the menu has no Remove entry for it, only what can
    // be added.
    EXPECT_EQ(offered(), std::vector<std::string>{"Add Extra"});
}

TEST_F(ToolbarTest, ItemsRemovedAndAddedFromTheMenuStaySoWhenThePatcherIsSavedAndOpenedAgain) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    Input in(*v->frame->getTopLevelComponent());
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    auto rightClick = [&](const char *name, const char *choice) {
        // The choice is queued before the press, because the menu is opened and answered while the
        // press is being handled.
        kiv::os::testanswer_push_popup_text(choice);
        PatcherToolbarItemComponent *it = item(v->frame->toolbars[1].get(), name);
        juce::Component &top = *v->frame->getTopLevelComponent();
        const juce::Point<int> at = top.getLocalPoint(it, juce::Point<int>(10, 10));
        in.move(top, at);
        in.press(top, at, right);
        in.release(top, at);
    };
    rightClick("h50undo", "Remove Go Back from Toolbar");
    // The item clicked does not matter here; the click on h50new only opens the menu that offers
    // h50extra.
    rightClick("h50new", "Add Extra");

    dictionary *file = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(v->patcher, file), 0);
    sysmem_handle *h = nullptr;
    ASSERT_EQ(dictionary_writejsonstring(file, &h), 0);
    // The text is copied into a string before its handle is freed on the next line; it is what the
    // second patcher is loaded from, so no file is needed.
    const std::string text(h->data);
    sysmem_freehandle(h);
    object_free(file);
    EXPECT_NE(text.find("toolbaradditions"), std::string::npos) << text;
    EXPECT_NE(text.find("toolbarexclusions"), std::string::npos) << text;

    t_patcherview *again = shown_file(text);
    ASSERT_NE(again, nullptr);
    PatcherToolbarComponent *top = again->frame->toolbars[1].get();
    // Each of these items must exist before its visibility is asked for; the removed one has a
    // component as well, only a hidden one.
    for (const char *name : {"h50new", "h50undo", "h50redo", "h50extra"}) ASSERT_NE(item(top, name), nullptr) << name;
    EXPECT_FALSE(item(top, "h50undo")->isVisible());
    EXPECT_TRUE(item(top, "h50extra")->isVisible());
    EXPECT_TRUE(item(top, "h50redo")->isVisible());
    // What is drawn: the added item's icon, and the next item in the removed one's place.
    PatcherToolbarItemComponent *extra = item(top, "h50extra");
    const juce::Image img = snapshot(*top).getClippedImage(extra->getBounds());
    const juce::Rectangle<int> square(extra->getWidth() / 2 - 8, extra->getHeight() / 2 - 8, 16, 16);
    EXPECT_GT(ink(img, square, kiv::views::theme_colour("toolbar_background_active")), 20);
    // The item after h50undo starts where the one before it ends, so the removed item leaves no
    // gap.
    EXPECT_EQ(item(top, "h50redo")->getX(), item(top, "h50new")->getRight());
}

TEST_F(ToolbarTest, AnIconNamedWithItsFolderIsFoundInAnInterfacesFolderOnTheSearchPath) {
    NEED_DISPLAY();
    // A package's interfaces folder on the search path, its icons in a subfolder
    // as the shipped interface keeps them.
    TempFolder paths;
    const short icons = paths.add_folder("icons");
    std::ifstream shipped(KIV_SOURCE_DIR "/resources/interfaces/icons/copy.svg", std::ios::binary);
    // The shipped icon is copied under a name that exists nowhere else, so it can only be found
    // through the search path set below.
    ASSERT_TRUE(paths.write(icons, "h50packaged.svg",
                            std::string(std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>())));
    const std::string folder = paths.folder(paths.default_path());
    atom where;
    atom_setsym(&where, S(folder.c_str()));
    path_message_setsearchpath(1, &where, true);
    t_command *extra = jcommand_lookup(S("h50extra"));
    ASSERT_NE(extra, nullptr);
    // The command is shared by the whole program, so its own icon is kept and put back at the end.
    symbol *const shippedIcon = extra->icon;
    // The file must be found with its folder in the name and by its bare name; the third name
    // matches no file and must leave the item without an image and without ink.
    for (const char *name : {"icons/h50packaged.svg", "h50packaged.svg", "icons/h50missing.svg"}) {
        SCOPED_TRACE(name);
        extra->icon = S(name);
        // h50extra is excluded by default, so the patcher has to add it. Each name gets a new
        // window, since the icon is looked up for the new window's item.
        t_patcherview *v = shown(R"("toolbaradditions":["h50extra"])");
        ASSERT_NE(v, nullptr);
        PatcherToolbarComponent *top = v->frame->toolbars[1].get();
        PatcherToolbarItemComponent *it = item(top, "h50extra");
        ASSERT_NE(it, nullptr);
        const bool exists = std::string(name).find("missing") == std::string::npos;
        EXPECT_EQ(it->image != nullptr, exists);
        const juce::Image img = snapshot(*top).getClippedImage(it->getBounds());
        const juce::Rectangle<int> square(it->getWidth() / 2 - 8, it->getHeight() / 2 - 8, 16, 16);
        const int drawn = ink(img, square, kiv::views::theme_colour("toolbar_background_active"));
        if (exists) EXPECT_GT(drawn, 20);
        else EXPECT_EQ(drawn, 0);
    }
    extra->icon = shippedIcon;
    const short id = paths.default_path();
    // The search path is shared by the program too: the subfolders are taken out first, then the
    // folder itself, so that later tests do not look in a temporary folder.
    pathlist_removechildren(pathlist_search(), id);
    pathlist_removeentry(pathlist_search(), id);
}

// An icon file is read once for every window that shows it; a file changed on
// disk (here: the same size, a later time) is read again by the next window.
TEST_F(ToolbarTest, AnIconIsDrawnTheSameFromItsKeptCopyAndFollowsItsFileWhenChanged) {
    NEED_DISPLAY();
    TempFolder paths;
    // The left half of the square black, then the right half: files of one
    // size. The other half is white, which the toolbar paints in its background.
    auto half = [](int x) {
        auto rect = [](int at, const char *fill) {
            return "<rect x=\"" + std::to_string(at) + "\" y=\"0\" width=\"8\" height=\"16\" fill=\"" + fill + "\"/>";
        };
        // With x 0 the black half is at 0 and the white at 8; with x 8 they change places. The two
        // files differ only in where those digits stand, so their sizes are equal and only the
        // time tells them apart.
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">" + rect(x, "black") +
               rect(8 - x, "white") + "</svg>";
    };
    ASSERT_TRUE(paths.write(paths.default_path(), "h50kept.svg", half(0)));
    const std::string folder = paths.folder(paths.default_path());
    atom where;
    atom_setsym(&where, S(folder.c_str()));
    path_message_setsearchpath(1, &where, true);
    t_command *extra = jcommand_lookup(S("h50extra"));
    ASSERT_NE(extra, nullptr);
    symbol *const shippedIcon = extra->icon;
    extra->icon = S("h50kept.svg");
    const juce::Colour bg = kiv::views::theme_colour("toolbar_background_active");
    struct Drawn {
        PatcherToolbarItemComponent *item = nullptr;
        juce::Image image;
        int left = 0, right = 0;
    };
    // Opens a new window and measures its icon. A failure comes back as a null item, because
    // ASSERT cannot be used in a lambda that returns a value; the callers check for it.
    auto open = [&]() {
        Drawn d;
        t_patcherview *v = shown(R"("toolbaradditions":["h50extra"])");
        if (!v) return d;
        PatcherToolbarComponent *top = v->frame->toolbars[1].get();
        d.item = item(top, "h50extra");
        if (!d.item) return d;
        d.image = snapshot(*top).getClippedImage(d.item->getBounds());
        const int x = d.item->getWidth() / 2 - 8, y = d.item->getHeight() / 2 - 8;
        // Each strip is 7 of the 8 columns of its half, so the two columns at the seam, where the
        // colours blend, are counted on neither side.
        d.left = ink(d.image, {x, y, 7, 16}, bg);
        d.right = ink(d.image, {x + 9, y, 7, 16}, bg);
        return d;
    };
    const Drawn first = open(), second = open();
    ASSERT_NE(first.item, nullptr);
    ASSERT_NE(second.item, nullptr);
    EXPECT_GT(first.left, 20);
    EXPECT_EQ(first.right, 0);
    // The second window shows the picture the first read, drawn to the same pixels.
    EXPECT_EQ(first.item->image, second.item->image);
    // Equal bounds are needed before the pixels are compared, since the loop takes its limits from
    // the first image and reads both.
    ASSERT_EQ(first.image.getBounds(), second.image.getBounds());
    int differ = 0;
    for (int y = 0; y < first.image.getHeight(); ++y)
        for (int x = 0; x < first.image.getWidth(); ++x)
            if (first.image.getPixelAt(x, y) != second.image.getPixelAt(x, y)) ++differ;
    EXPECT_EQ(differ, 0);
    // Both are the pixels of a copy of the picture tinted and drawn afresh
    // over the toolbar's background (the tinted copy is kept between windows).
    {
        juce::Image fresh(juce::Image::ARGB, first.image.getWidth(), first.image.getHeight(), true);
        juce::Graphics g(fresh);
        g.fillAll(bg);
        // The colours are replaced in a copy, because the picture itself is shared by the windows
        // that show it. Black becomes the item's tint and white the toolbar's background, as in
        // the toolbar.
        std::unique_ptr<juce::Drawable> copy = first.item->image->createCopy();
        copy->replaceColour(juce::Colours::black, first.item->stateColour(false));
        copy->replaceColour(juce::Colours::white, bg);
        const float w = float(first.image.getWidth()), h = float(first.image.getHeight());
        const juce::Rectangle<float> square(w / 2 - first.item->iconSize / 2, h / 2 - first.item->iconSize / 2,
                                            first.item->iconSize, first.item->iconSize);
        copy->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
        int unlike = 0;
        // Only the icon's square is compared; the rest of the fresh image is plain background and
        // not part of the picture.
        const juce::Rectangle<int> inside = square.getSmallestIntegerContainer();
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                if (fresh.getPixelAt(x, y) != second.image.getPixelAt(x, y)) ++unlike;
        EXPECT_EQ(unlike, 0);
    }

    const juce::File file(juce::String::fromUTF8((folder + "/h50kept.svg").c_str()));
    const juce::Time was = file.getLastModificationTime();
    ASSERT_TRUE(paths.write(paths.default_path(), "h50kept.svg", half(8)));
    // The file was written again within moments and at the same size, so its time is set 2 seconds
    // after the old one to make the change certain to show.
    file.setLastModificationTime(was + juce::RelativeTime::seconds(2));
    const Drawn changed = open();
    ASSERT_NE(changed.item, nullptr);
    // The halves have changed places: the ink that was on the left in the first window is now on
    // the right alone.
    EXPECT_EQ(changed.left, 0);
    EXPECT_GT(changed.right, 20);

    extra->icon = shippedIcon;
    const short id = paths.default_path();
    pathlist_removechildren(pathlist_search(), id);
    pathlist_removeentry(pathlist_search(), id);
}

// ---- controls ------------------------------------------------------------------------------------------

// The browser stand-in: records the query it is opened with.
std::vector<std::string> &queries() {
    static std::vector<std::string> q;
    return q;
}
// Records an empty string when it is opened without a symbol, so that each opening leaves an entry
// and can be counted.
void *browser_new(symbol *, long ac, atom *av) {
    queries().push_back(ac > 0 && av[0].tag == atomtype_sym ? av[0].value.s->name : "");
    return nullptr;
}
// An owner that searches as the user types.
struct searchowner {
    object_header header;
};
std::vector<std::string> &owner_searches() {
    static std::vector<std::string> q;
    return q;
}
// The text is copied into the list, so the pointer needs to be good only during the call.
void *owner_performsearch(searchowner *, const char *text) {
    owner_searches().push_back(text);
    return nullptr;
}
class_record *g_searchowner = nullptr;

class ToolbarControlTest : public ToolbarTest {
protected:
    void SetUp() override {
        ToolbarTest::SetUp();
        // The class may be registered only once, though SetUp runs before each test; the static's
        // initialiser sees to that.
        static bool classes = [] {
            g_searchowner = class_new("h50searchowner", nullptr, nullptr, long(sizeof(searchowner)), nullptr, 0);
            class_addmethod(g_searchowner, as_method(&owner_performsearch), "performsearch", atomtype_cant, 0);
            class_register(gensym("nobox"), g_searchowner);
            return true;
        }();
        (void)classes;
        unibrowser_classinit();
        unibrowser_open_observer() = &browser_new;  // the browser's open entry tells the test
        queries().clear();
        owner_searches().clear();
    }
    void TearDown() override {
        // Taken off before the base teardown closes the windows, so that nothing they do on
        // closing is recorded.
        unibrowser_open_observer() = nullptr;
        ToolbarTest::TearDown();
    }
    // A shown view with the title and the search bar in its bottom toolbar.
    t_patcherview *withControls() {
        // h50controls is a toolbar and not a group, so only the bottom position uses it; the
        // controls are therefore found in toolbars[0].
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,300.0],"toolbarid":"h50controls")", {}));
        if (!p) return nullptr;
        t_patcherview *v = view(p);
        made.push_back(v);
        object_method(v, S("vis"));
        v->frame->getTopLevelComponent()->toFront(true);
        settle();
        return v;
    }
    // Null when the toolbar has no such item or its control is of another class, so one check in
    // the test covers both.
    static kiv::views::ToolbarSearchBarComponent *searchBar(t_patcherview *v) {
        PatcherToolbarItemComponent *it = item(v->frame->toolbars[0].get(), "h50search");
        return it ? dynamic_cast<kiv::views::ToolbarSearchBarComponent *>(it->controlComponent.get()) : nullptr;
    }
    static void type(t_patcherview *v, const juce::String &text) {
        for (auto ch : text) {
            v->frame->getPeer()->handleKeyPress(juce::KeyPress(int(ch), {}, ch));
            settle();  // the field tells its listeners from the message loop
        }
    }
};

TEST_F(ToolbarControlTest, TheLevelIsClampedTo0To127) {
    NEED_DISPLAY();
    kiv::views::ToolbarControlComponent c(nullptr, nullptr, nullptr);
    const int cases[][2] = {{-5, 0}, {300, 127}, {64, 64}, {127, 127}};
    for (auto &k : cases) {
        c.setValue(k[0]);
        EXPECT_EQ(c.getValue(), k[1]) << k[0];
    }
}

TEST_F(ToolbarControlTest, ThePlainWindowSearchesOnReturnInTheBrowserAndAnOwnerAtEachKey) {
    NEED_DISPLAY();
    t_patcherview *v = withControls();
    ASSERT_NE(v, nullptr);
    kiv::views::ToolbarSearchBarComponent *bar = searchBar(v);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getWidth(), 200);
    // The field is 22 high and centred in the bar, so its top is the bar's middle less 11; the
    // width of 200 is the definition's "length".
    EXPECT_EQ(bar->field->getBounds(), juce::Rectangle<int>(0, bar->getHeight() / 2 - 11, 200, 22));

    // A real click puts the caret into the field.
    Input in(*v->frame->getTopLevelComponent());
    click(in, bar->field->getEditor());
    ASSERT_TRUE(bar->field->getEditor().hasKeyboardFocus(false));
    type(v, "osc");
    // In a plain window typing alone searches nothing; the browser is opened only by the Return
    // that follows.
    EXPECT_TRUE(queries().empty());
    v->frame->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    EXPECT_EQ(queries(), std::vector<std::string>{"#search/osc"});

    bar->field->setText("a b");
    v->frame->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    ASSERT_FALSE(queries().empty());
    // The text becomes part of an address behind "#search/", so the space is written as %20.
    EXPECT_EQ(queries().back(), "#search/a%20b");

    // "setsearchtext" inserts at the caret like typing.
    bar->field->setText("tri");
    // The caret is put at the end because the text is inserted there: "tri" and "saw" then give
    // "trisaw".
    bar->field->getEditor().moveCaretToEnd();
    object_method(bar->owner, S("setsearchtext"), const_cast<char *>("saw"));
    settle();
    EXPECT_EQ(bar->field->getText(), "trisaw");

    // An owner that searches gets the whole text at each key; the browser nothing.
    void *owner = object_alloc(g_searchowner);
    v->owner = owner;
    // The browser's count is taken before the typing, to show that an owner which searches itself
    // keeps the browser out of it.
    const size_t before = queries().size();
    bar->field->setText("");
    type(v, "ab");
    EXPECT_EQ(owner_searches(), (std::vector<std::string>{"a", "ab"}));
    EXPECT_EQ(queries().size(), before);
    // The view must let go of the owner before it is freed, or its next search would reach a dead
    // object.
    v->owner = nullptr;
    object_free(owner);
}

TEST_F(ToolbarControlTest, TheTitleDrawsAllButItsLastWordBoldAndTheLastLight) {
    NEED_DISPLAY();
    struct Case {
        const char *title, *first, *rest;
    } cases[] = {{"Untitled 3", "Untitled ", "3"}, {"My Patch 2", "My Patch ", "2"}, {"Untitled", "Untitled", "Untitled"}};
    // The space stays with the first part. A title of a single word has no last word to split off,
    // and both parts are then the whole title.
    for (const Case &c : cases) {
        juce::String first, rest;
        kiv::views::ToolbarTitleComponent::split(c.title, first, rest);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(rest, c.rest);
    }
    t_patcherview *v = withControls();
    ASSERT_NE(v, nullptr);
    object_attr_setsym(v, S("title"), S("Untitled 3"));
    PatcherToolbarItemComponent *it = item(v->frame->toolbars[0].get(), "h50title");
    ASSERT_NE(it, nullptr);
    ASSERT_NE(it->controlComponent, nullptr);
    // Only the control is drawn, without the toolbar behind it, so the background for the ink
    // checks below is transparent.
    juce::Image img = snapshot(*it->controlComponent);
    const std::string read = ocr(img, 4);
    EXPECT_TRUE(ocr_contains(read, "Untitled 3")) << read;
    // The light "3" starts at the bold part's width + 4.
    const int x = int(std::ceil(kiv::views::ToolbarTitleComponent::boldFont().getStringWidthFloat("Untitled "))) + 4;
    // The 12 pixels from x hold the light "3" and the 40 from x + 14 hold nothing, so the last
    // word is drawn once and the title ends there.
    EXPECT_GT(ink(img, {x, 0, 12, img.getHeight()}, juce::Colours::transparentBlack, 40), 0);
    EXPECT_EQ(ink(img, {x + 14, 0, 40, img.getHeight()}, juce::Colours::transparentBlack, 40), 0);
}

// The title is drawn in the focused tint while its view has the keyboard
// focus and in the other tint otherwise; a focus change alone repaints it
// whole (it kept the old tint, and a repaint of part of it left a title
// drawn half in one tint, half in the other). Read from the X server.
TEST_F(ToolbarControlTest, TheTitleTakesTheOtherTintWhenItsViewGainsOrLosesTheFocus) {
    NEED_DISPLAY();
    t_patcherview *v = withControls();
    ASSERT_NE(v, nullptr);
    object_attr_setsym(v, S("title"), S("Untitled1"));
    PatcherToolbarItemComponent *it = item(v->frame->toolbars[0].get(), "h50title");
    ASSERT_NE(it, nullptr);
    auto *title = dynamic_cast<kiv::views::ToolbarTitleComponent *>(it->controlComponent.get());
    ASSERT_NE(title, nullptr);
    kiv::views::ToolbarSearchBarComponent *bar = searchBar(v);
    ASSERT_NE(bar, nullptr);
    juce::Component *canvas = v->canvas->getContent();
    ASSERT_NE(canvas, nullptr);
    // Pixels of one colour (within a small tolerance) in the title as shown.
    auto count = [&](juce::Colour colour) {
        juce::Image img = kiv::test::wm::server_image(*title);
        int n = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x) {
                const juce::Colour p = img.getPixelAt(x, y);
                // The three differences are added up and compared with 12, and the result, 0 or 1,
                // is added to n. The sum binds before the comparison, so no parentheses are
                // needed.
                n += std::abs(p.getRed() - colour.getRed()) + std::abs(p.getGreen() - colour.getGreen()) +
                         std::abs(p.getBlue() - colour.getBlue()) <
                     12;
            }
        return n;
    };
    auto focus = [&](juce::Component &c) {
        v->frame->getTopLevelComponent()->toFront(true);
        c.grabKeyboardFocus();
        // Real time, not the test clock: the focus change and the repaint come through the window
        // system, and the picture is read back from the server afterwards.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    };
    focus(*canvas);
    ASSERT_TRUE(title->viewFocused());
    juce::Colour on, off;
    title->getStateColours(on, off);
    // If both tints were the same, the counts below would say nothing about which one was drawn.
    ASSERT_NE(on, off) << "the window is not active: both tints are the same";
    EXPECT_GT(count(on), 20);
    // A real click puts the focus into the search field.
    Input in(*v->frame->getTopLevelComponent());
    click(in, bar->field->getEditor());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    ASSERT_FALSE(title->viewFocused());
    // Not one pixel of the old tint may be left; a title repainted only in part would still show
    // some.
    EXPECT_EQ(count(on), 0);
    EXPECT_GT(count(off), 20);
    focus(*canvas);
    EXPECT_GT(count(on), 20);
    EXPECT_EQ(count(off), 0);
}

// The export engine's patcher stand-in: targets A and B, a remote target, and
// the choices it is told.
struct koltpatcher {
    object_header header;
    symbol *remotetarget;
};
std::vector<std::string> &kolt_calls() {
    static std::vector<std::string> c;
    return c;
}
// Makes a new array for each call and hands it over through out; the two atoms are local, so the
// array has to hold its own.
void kolt_gettargets(koltpatcher *, atomarray **out) {
    atom a[2];
    atom_setsym(&a[0], gensym("A"));
    atom_setsym(&a[1], gensym("B"));
    if (out) *out = atomarray_new(2, a);
}
void kolt_remote(koltpatcher *, symbol *, long ac, atom *av) {
    kolt_calls().push_back(ac > 0 && av[0].tag == atomtype_sym ? av[0].value.s->name : "?");
}

TEST_F(ToolbarControlTest, TheZoomMenuShowsAndSetsTheViewsZoomAndTheTargetMenuFollowsTheOwner) {
    NEED_DISPLAY();
    t_patcherview *v = withControls();
    ASSERT_NE(v, nullptr);
    PatcherToolbarItemComponent *it = item(v->frame->toolbars[0].get(), "h50zoom");
    ASSERT_NE(it, nullptr);
    auto *zoom = dynamic_cast<kiv::views::ToolbarViewZoomMenuComponent *>(it->controlComponent.get());
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->labelText(), "100%");
    // 100% is entry 3 and 25% entry 0 of the menu. A zoom that is not in the list, such as 110%,
    // still gives the label but selects nothing, which is -1.
    EXPECT_EQ(zoom->selected, 3);
    zoom->setZoom(1.1);
    EXPECT_EQ(zoom->labelText(), "110%");
    EXPECT_EQ(zoom->selected, -1);
    zoom->setZoom(0.25);
    EXPECT_EQ(zoom->selected, 0);
    // The label is drawn.
    zoom->setZoom(1.0);
    EXPECT_TRUE(ocr_contains(ocr(snapshot(*zoom), 4), "100%")) << ocr(snapshot(*zoom), 4);

    // A real click opens the menu; the 300% entry sets the window's zoom.
    kiv::os::testanswer_push_popup_text("300%");
    Input in(*v->frame->getTopLevelComponent());
    click(in, *zoom);
    const auto &offered = kiv::shell::popup_last_offered();
    ASSERT_EQ(offered.size(), 9u);
    EXPECT_TRUE(offered[3].ticked);
    // The zoom is read from the object associated with the view's window, to show that the menu
    // reached the window and did not only change its own label.
    void *assoc = object_method(object_method(v, S("getwind")), S("getassoc"));
    ASSERT_NE(assoc, nullptr);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(assoc, S("zoomfactor")), 3.0);

    // The export target menu: the owner's targets, its remote target selected.
    static class_record *kc = [] {
        class_record *c = class_new("koltpatcher", nullptr, nullptr, long(sizeof(koltpatcher)), nullptr, 0);
        class_addmethod(c, as_method(&kolt_gettargets), "gettargets", atomtype_cant, 0);
        class_addmethod(c, as_method(&kolt_remote), "koltremote", atomtype_gimme, 0);
        // Made as an attribute over the field, so that a change through object_attr_setsym is
        // noticed by the menu that follows it.
        class_addattr(c, attr_offset_new("remotetarget", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(koltpatcher, remotetarget))));
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *owner = static_cast<koltpatcher *>(object_alloc(kc));
    // Written straight into the field and not through the attribute. The menu does not take it
    // from there: after buildItems() its selection is still 0, and only the attribute call below
    // moves it.
    owner->remotetarget = S("B");
    kolt_calls().clear();
    v->owner = owner;
    // A fresh item for the owner (the menu binds to the view's owner when made).
    v->frame->rebuildToolbars();
    PatcherToolbarItemComponent *k = item(v->frame->toolbars[0].get(), "h50kolt");
    ASSERT_NE(k, nullptr);
    auto *menu = dynamic_cast<kiv::views::ToolbarKOLTTargetMenuComponent *>(k->controlComponent.get());
    ASSERT_NE(menu, nullptr);
    menu->buildItems();
    // Entry 0 stands for no target, then come A and B, so B is entry 2.
    ASSERT_EQ(menu->items.size(), 3u);
    EXPECT_EQ(menu->selected, 0);  // "no export target"
    object_attr_setsym(owner, S("remotetarget"), S("B"));
    EXPECT_EQ(menu->selected, 2);
    EXPECT_EQ(menu->labelText(), "B");
    kiv::os::testanswer_push_popup_text("A");
    click(in, *menu);
    EXPECT_EQ(kolt_calls(), std::vector<std::string>{"A"});
    // Taken apart in order: the view lets go of the owner, the rebuilt toolbar drops the menu that
    // was bound to it, and only then is it freed.
    v->owner = nullptr;
    v->frame->rebuildToolbars();
    object_free(owner);
}

// ---- the popup holder ----------------------------------------------------------------------------------

class PopupHolderTest : public ToolbarTest {
protected:
    // A view of a new patcher (content w x h) in a popup holder for the owner's item.
    kiv::views::JPopupHolderComponent *popup(t_patcherview *owner, const char *item, int w, int h,
                                            const std::string &more = "") {
        std::string rect = "[0.0,0.0," + std::to_string(w) + ".0," + std::to_string(h) + ".0]";
        jpatcher *p = load(patcher_text(R"("rect":)" + rect, {}));
        if (!p) return nullptr;
        dictionary *d = dictionary_new();
        dictionary_appendobject_flags(d, S("ownerview"), owner, ownflag_notowned);  // the owner is not the dictionary's
        dictionary_appendsym(d, S("toolbarcmd"), S(item));
        if (!more.empty()) {
            dictionary *extra = dictionary_fromjsonstring(more.c_str());
            if (extra) {
                dictionary_copyunique(d, extra);
                object_free(extra);
            }
        }
        atom args[2];
        // The view is made with two arguments, the holder's class name and the dictionary of its
        // settings. The dictionary is freed as soon as the view exists. held keeps the last view
        // made, for tests that set attributes on its holder.
        atom_setsym(&args[0], S("jpopupholder"));
        atom_setobj(&args[1], d);
        held = view(p, {args[0], args[1]});
        object_free(d);
        made.push_back(held);
        return held ? kiv::views::jpopupholder_component(held->holder) : nullptr;
    }
    t_patcherview *held = nullptr;
};

TEST_F(PopupHolderTest, ItSitsBesideItsToolbarItemWithRoomOnBothSides) {
    NEED_DISPLAY();
    t_patcherview *o = shown();
    ASSERT_NE(o, nullptr);
    PatcherToolbarItemComponent *it = item(o->frame->toolbars[1].get(), "h50new");
    ASSERT_NE(it, nullptr);
    const juce::Rectangle<int> I = it->getScreenBounds();
    kiv::views::JPopupHolderComponent *c = popup(o, "h50new", 294, 100);
    ASSERT_NE(c, nullptr);
    // The content is 294 wide and the border takes 3 on each side, which makes 300.
    EXPECT_EQ(c->getWidth(), 300);
    // The top toolbar: above the item, at least 15 pixels on each side of it.
    EXPECT_EQ(c->getBottom(), I.getY());
    EXPECT_LE(c->getX(), I.getX() - 15);
    EXPECT_GE(c->getRight(), I.getRight() + 15);
    // The popup stands above the item, so its arrow points at the middle of the item's top edge;
    // the popup without an item hangs down from 0, 0 and has side 0 instead.
    EXPECT_EQ(c->arrowSide, 2);
    EXPECT_EQ(c->arrowTip, juce::Point<int>(I.getCentreX(), I.getY()));

    // No item of that name: placed as for a bottom toolbar at (0, 0, 0, 0).
    kiv::views::JPopupHolderComponent *none = popup(o, "nosuchitem", 100, 50);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getY(), 0);
    EXPECT_EQ(none->arrowSide, 0);
    EXPECT_EQ(none->arrowTip, juce::Point<int>(0, 0));
    EXPECT_GE(none->getRight(), 15);
}

TEST_F(PopupHolderTest, BorderAndColourAttributes) {
    NEED_DISPLAY();
    t_patcherview *o = shown();
    ASSERT_NE(o, nullptr);
    kiv::views::JPopupHolderComponent *c = popup(o, "h50undo", 200, 100);
    ASSERT_NE(c, nullptr);
    const juce::Rectangle<int> before = c->getBounds(), content = c->contentBounds();
    object_attr_setfloat(held->holder, S("borderthickness"), 0);
    // The border goes from 3 to 0, so the holder moves in by 3 and loses 6 in each direction,
    // while the content keeps its size.
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(before.getX() + 3, before.getY() + 3, before.getWidth() - 6,
                                                    before.getHeight() - 6));
    EXPECT_EQ(c->contentBounds().getWidth(), content.getWidth());

    atom two[2];
    atom_setfloat(&two[0], 0.5);
    atom_setfloat(&two[1], 0.25);
    object_attr_setvalueof(held->holder, S("bordercolor"), 2, two);
    // Filled with -1, which no colour part can be, so a value that was not written would show.
    double rgba[4] = {-1, -1, -1, -1};
    ASSERT_EQ(object_attr_getdouble_array(held->holder, S("bordercolor"), 4, rgba), 4);
    // Colours are kept in bytes: 0.5 comes back as 128 / 255. Only two of the four values were
    // given, so blue is 0 and alpha 1.
    EXPECT_NEAR(rgba[0], 128 / 255.0, 1e-9);
    EXPECT_DOUBLE_EQ(rgba[2], 0.0);
    EXPECT_DOUBLE_EQ(rgba[3], 1.0);
}

// The holder is a window of its own on the desktop: the server places it where
// it says it is, and it is not cut to its owner's window.
TEST_F(PopupHolderTest, ItIsATopLevelWindowPlacedOnTheScreenWhereItSaysItIs) {
    NEED_DISPLAY();
    t_patcherview *o = shown();
    ASSERT_NE(o, nullptr);
    kiv::views::JPopupHolderComponent *c = popup(o, "h50undo", 200, 100);
    ASSERT_NE(c, nullptr);
    object_attr_setlong(held->holder, S("followownerview"), 1);
    object_method(held, S("vis"));
    settle();
    ASSERT_TRUE(c->isOnDesktop());
    juce::ComponentPeer *peer = c->getPeer();
    ASSERT_NE(peer, nullptr);
    // Its native window's parent, asked of the X server, is the root window.
    using OpenFn = void *(*)(const char *);
    using CloseFn = int (*)(void *);
    using RootFn = unsigned long (*)(void *, int);
    using ScreenFn = int (*)(void *);
    using TreeFn = int (*)(void *, unsigned long, unsigned long *, unsigned long *, unsigned long **, unsigned *);
    using FreeFn = int (*)(void *);
    void *lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    // The functions are fetched by name and cast to the types above, which nothing checks against
    // the library, so those must agree with Xlib's own declarations.
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
    auto rootof = reinterpret_cast<RootFn>(dlsym(lib, "XRootWindow"));
    auto screen = reinterpret_cast<ScreenFn>(dlsym(lib, "XDefaultScreen"));
    auto tree = reinterpret_cast<TreeFn>(dlsym(lib, "XQueryTree"));
    auto xfree = reinterpret_cast<FreeFn>(dlsym(lib, "XFree"));
    ASSERT_TRUE(open && close && rootof && screen && tree && xfree);
    void *d = open(nullptr);
    ASSERT_NE(d, nullptr);
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const auto window = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    // XQueryTree gives 0 on failure. The list of children it returns belongs to the caller and is
    // freed with XFree when there is one; only the parent is used.
    ASSERT_NE(tree(d, window, &root, &parent, &children, &count), 0);
    if (children) xfree(children);
    // A holder placed inside its owner's window would have that window, or one within it, as its
    // parent instead of the root.
    EXPECT_EQ(parent, rootof(d, screen(d)));
    close(d);
    object_method(held->holder, S("invis"));
}

TEST_F(PopupHolderTest, AClickOutsideDismissesOnlyWithAutodismissAndTheWindowIsFollowed) {
    NEED_DISPLAY();
    t_patcherview *o = shown();
    ASSERT_NE(o, nullptr);
    juce::Component *window = o->frame->getTopLevelComponent();
    Input in(*window);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    for (long autodismiss : {0L, 1L}) {
        SCOPED_TRACE(autodismiss);
        kiv::views::JPopupHolderComponent *c = popup(o, "h50undo", 200, 100);
        ASSERT_NE(c, nullptr);
        object_attr_setlong(held->holder, S("autodismiss"), autodismiss);
        object_method(held, S("vis"));
        settle();
        ASSERT_TRUE(c->isVisible());
        ASSERT_TRUE(c->isOnDesktop());
        // The point lies in the middle of the owner's window, well below the popup, which stands
        // above the top toolbar.
        in.move(*o->frame, {250, 250});
        in.press(*o->frame, {250, 250}, left);
        in.release(*o->frame, {250, 250});
        settle();
        // Without autodismiss the same click must leave the popup up; with it the view itself must
        // report that it is no longer visible as well.
        EXPECT_EQ(c->isVisible(), autodismiss == 0);
        if (autodismiss) EXPECT_EQ(object_attr_getlong(held, S("visible")), 0);
        object_method(held->holder, S("invis"));
    }

    // Following the owner's window: it moves with it, not while the window is moved on purpose.
    kiv::views::JPopupHolderComponent *c = popup(o, "h50undo", 200, 100);
    ASSERT_NE(c, nullptr);
    object_attr_setlong(held->holder, S("followownerview"), 1);
    object_method(held, S("vis"));
    settle();
    const juce::Point<int> at = c->getPosition();
    window->setTopLeftPosition(window->getPosition() + juce::Point<int>(30, 20));
    // The popup moves within the call that moves the window, so the position is read without
    // waiting.
    EXPECT_EQ(c->getPosition(), at + juce::Point<int>(30, 20));
    object_method(held->holder, S("willsetwindowrect"), nullptr, nullptr);
    window->setTopLeftPosition(window->getPosition() + juce::Point<int>(30, 20));
    // After willsetwindowrect the second move is not followed: the popup is still 30, 20 from
    // where it began and not 60, 40.
    EXPECT_EQ(c->getPosition(), at + juce::Point<int>(30, 20));
    object_method(held->holder, S("invis"));
}

}  // namespace
}  // namespace kiv::test
