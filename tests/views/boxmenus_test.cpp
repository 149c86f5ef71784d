// The box menus: the modify menu opened by a real click on a hovered box's
// inspector button, the items that enumerations give (submenus, ticks), the
// message a choice sends, the inlet menu's numbering, hover tracking, and
// the inspector button's zone, place and drawing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "graphics/themes.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "os/testanswer.h"
#include "shell/lookandfeel.h"
#include "shell/popupmenu.h"
#include "support/tempfolder.h"
#include "support/ui/popupread.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxmenus.h"
#include "views/canvas/canvashelpers.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

// What the test enumerators hand back, per enumeration message.
struct Answer {
    // Entries may also be the markers "##pushsubmenu##" and "##popsubmenu##", or text with a
    // leading "!" for a tick.
    std::vector<std::string> items;
    std::vector<std::string> titles;  // the value array (empty: a plain atomarray of nothing)
    // When true, the enumerator says that it keeps the item list, and the fixture frees it. When
    // false, the menu frees it.
    bool keep = true;
};
// Keyed by the enumeration message, such as "tenumcolors". A message without an entry here offers
// no items.
std::map<std::string, Answer> g_answers;
std::vector<std::string> g_received;   // "selector pos text box-ok value-ok"
std::vector<std::string> g_tracked;    // "command text pos"
// Set by shown(). The test methods compare it by address, so a call made for another box is
// ignored or shows up as "nobox".
void *g_box = nullptr;
std::vector<void *> g_values;          // value objects handed out, freed by the fixture

void *enumerate(void *, symbol *msg, void *box, long *count, symbol ***items, void ***icons, void ***drawables,
                void **value, char *keep) {
    auto it = g_answers.find(msg->name);
    // Returns before writing to the output pointers, so an unanswered message leaves the caller's
    // values as they were.
    if (it == g_answers.end() || box != g_box) return nullptr;
    const Answer &a = it->second;
    *count = long(a.items.size());
    // A kernel block, freed by the menu unless kept.
    auto **list = static_cast<symbol **>(sysmem_newptrclear(sizeof(symbol *) * (a.items.size() + 1)));
    for (size_t i = 0; i < a.items.size(); i++) list[i] = gensym(a.items[i].c_str());
    *items = list;
    *icons = nullptr;
    *drawables = nullptr;
    // Makes one value for each item, markers included, so that items and values share an index. An
    // item past the end of the titles gets an empty symbol.
    std::vector<atom> titles(a.items.size());
    for (size_t i = 0; i < titles.size(); i++)
        atom_setsym(&titles[i], gensym(i < a.titles.size() ? a.titles[i].c_str() : ""));
    *value = atomarray_new(long(titles.size()), titles.data());
    g_values.push_back(*value);
    *keep = a.keep ? 1 : 0;
    // A list that is not kept belongs to the menu, so recording it here as well would free it
    // twice.
    if (a.keep) g_values.push_back(list);
    return nullptr;
}

// Turns a sent message into one line of text. The four arguments are the item's position, its
// text, the box and the value object, so choosing "Green" at index 1 gives "tcolors 1 Green box
// value".
void *received(void *, symbol *s, long ac, atom *av) {
    std::string line = s->name;
    // With any other number of arguments, just the selector is recorded.
    if (ac == 4) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %ld ", long(atom_getlong(av)));
        line += buf;
        line += atom_getsym(av + 1)->name;
        line += atom_getobj(av + 2) == g_box ? " box" : " nobox";
        void *v = atom_getobj(av + 3);
        // The value is looked up by address among the objects that enumerate() handed out, which
        // proves that the menu passes back the same object and not a copy.
        line += std::find(g_values.begin(), g_values.end(), v) != g_values.end() ? " value" : " novalue";
    }
    g_received.push_back(line);
    return nullptr;
}

// Records a highlight as command, text and position. A null text marks the end of tracking and is
// written as "null", so it stays distinct from an item with empty text.
void *track(void *, symbol *command, void *box, symbol *text, long pos, long, long, void *) {
    if (box != g_box) return nullptr;
    g_tracked.push_back(std::string(command ? command->name : "?") + " " + (text ? text->name : "null") + " " +
                        std::to_string(pos));
    return nullptr;
}

// A "-" in a menu's command list is a separator. A command with an "enummsg" is replaced in the
// menu by the items its enumeration gives, so its own label does not show, while "tplain" appears
// under its label.
const char *k_interface = R"({ "interface": {
  "commands": [
    { "message": "tplain", "label": "Plain Command", "target": "owner" },
    { "message": "tcolors", "label": "Colours", "enummsg": "tenumcolors", "target": "owner" },
    { "message": "tnames", "label": "Names", "enummsg": "tenumnames", "target": "owner" },
    { "message": "tfirst", "label": "First Inlet Things", "enummsg": "tenumfirst", "target": "owner" },
    { "message": "tsecond", "label": "Second Inlet Things", "enummsg": "tenumsecond", "target": "owner" }
  ],
  "menus": [
    { "id": "modifymenu", "label": "Modify", "commands": [ "tplain", "-", "tcolors", "tnames" ] },
    { "id": "boxinletmenu", "label": "Inlet", "commands": [ "tfirst", "tsecond" ] }
  ] } })";

// Where the test definitions are written (and read again after a test that
// loads the shipped ones).
std::string test_interface_file() {
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("boxmenus_test_interface.json")
        .getFullPathName()
        .toStdString();
}

// Opens menus against a patcher class that has been given extra methods: enumerate() supplies
// items, received() logs choices and track() logs highlights. They report through the globals
// above, so those are cleared for each test. The choice itself comes from a queued test answer or
// from a show function the test installs.
class BoxMenusTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        print_initclass();
        // Methods added to a class last as long as the process, so the definitions and methods are
        // set up by the first test that has a display and shared by the later ones.
        static bool once = false;
        if (!once) {
            once = true;
            load_shipped_interface();
            const std::string file = test_interface_file();
            (void)juce::File::getSpecialLocation(juce::File::tempDirectory)
                                         .getChildFile("boxmenus_test_interface.json")
                                         .getFullPathName()
                                         .toStdString();
            // The stream is a temporary, so it is closed and its text written out at the end of
            // this statement, before the file is looked up and read.
            std::ofstream(file) << k_interface;
            short folder = 0;
            char leaf[512];
            // The loader wants a folder id and a leaf name, so the full path is split into these
            // two.
            ASSERT_EQ(path_frompathname(file.c_str(), &folder, leaf), 0);
            jmenu_interface_fromfile(leaf, folder);
            // This patcher is loaded just to reach its class record, to which the test methods are
            // added.
            jpatcher *p = load(patcher_text("", {}));
            class_record *c = object_class(p);
            ASSERT_NE(c, nullptr);
            // These are registered as untyped methods because enumerate() takes raw pointers and
            // not atoms.
            for (const char *m : {"tenumcolors", "tenumnames", "tenumfirst", "tenumsecond"})
                class_addmethod(c, as_method(&enumerate), m, atomtype_cant, 0);
            // The messages a choice sends arrive as a selector with a list of atoms, which is the
            // form received() takes.
            for (const char *m : {"tplain", "tcolors", "tnames", "tfirst", "tsecond"})
                class_addmethod(c, as_method(&received), m, atomtype_gimme, 0);
            class_addmethod(c, as_method(&track), "enumitemtrack", atomtype_cant, 0);
        }
        g_answers.clear();
        g_received.clear();
        g_tracked.clear();
        kiv::os::testanswer_clear();
        // Puts the user interface on a test clock, which a test moves by hand with advance().
        // TearDown() switches it off again.
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        // Removes a show function that a test may have left installed, so that the next test's
        // menus do not go to it.
        kiv::views::boxmenu_set_show(nullptr);
        // The views and patchers go first, and the lists and value objects handed out to their
        // menus are freed after them.
        ViewTest::TearDown();
        kiv::ui::test_clock(false);
        for (void *v : g_values) {
            // g_values holds both kept item lists and value objects. A size above zero marks a
            // memory block, and the rest are freed as objects.
            if (sysmem_ptrsize(v) > 0) sysmem_freeptr(v);
            else object_free(v);
        }
        g_values.clear();
    }
    PatcherComponent *shown() {
        jpatcher *p = load(patcher_text(
            "", {R"({"box":{"kivclass":"newobj","text":"print","id":"print","patching_rect":[60,60,60,22]}})"}));
        // Must be set before a menu opens, since enumerate() and track() do nothing for a box that
        // is not this one.
        g_box = box(p, "print");
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return canvas(v);
    }
    // Goes from canvas units through the canvas component to the content component, which is where
    // the tests send their mouse events.
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    // Looks the button up anew on each call, because hovering creates and removes it. Returns null
    // when there is none, so a pointer from an earlier call should not be kept across mouse moves.
    static kiv::views::InspectorButtonComponent *button(PatcherComponent *c) {
        for (auto *child : c->getOverlayLayer()->getChildren())
            if (auto *b = dynamic_cast<kiv::views::InspectorButtonComponent *>(child)) return b;
        return nullptr;
    }
    static kiv::views::BoxComponent *boxComponent(PatcherComponent *c) { return c->findBoxComponent(g_box); }
};

// Flattens a menu into strings that can be compared in one go: "-" for a separator, "[print]" for
// a header and "!name" for a ticked item. A submenu follows its title in braces, as in "Sizes {
// [Sizes] One Two }", and is built by calling this function again.
std::vector<std::string> texts(const std::vector<kiv::shell::OfferedItem> &items) {
    std::vector<std::string> out;
    for (const auto &i : items) {
        std::string t = i.separator ? "-" : i.header ? "[" + i.text + "]" : (i.ticked ? "!" : "") + i.text;
        if (!i.submenu.empty()) {
            t += " {";
            for (const auto &s : texts(i.submenu)) t += " " + s;
            t += " }";
        }
        out.push_back(t);
    }
    return out;
}

TEST_F(BoxMenusTest, ARealClickOnTheHoveredInspectorButtonOpensTheModifyMenu) {
    PatcherComponent *c = shown();
    // Only the colours are answered, so the "tnames" command adds nothing to the menu this test
    // expects.
    g_answers["tenumcolors"] = {{"Red", "Green"}, {}, false};
    Input in(*c->getTopLevelComponent());
    // Begins away from the box, so that the button found later must come from the moves that
    // follow.
    in.move(*c->getContent(), at(c, 200, 200));
    EXPECT_EQ(button(c), nullptr);
    // Over the box's body away from its left edge: no button.
    in.move(*c->getContent(), at(c, 90, 71));
    EXPECT_EQ(button(c), nullptr);
    // In the zone at the left edge: the button, 18 pixels, over the box's edge.
    in.move(*c->getContent(), at(c, 62, 71));
    kiv::views::InspectorButtonComponent *b = button(c);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(boxComponent(c)->inspectorShown);
    EXPECT_EQ(b->getWidth(), 18);
    EXPECT_EQ(b->getHeight(), 18);

    // Drawn: the circle in "patcher_circle_fill".
    const juce::Image shot = snapshot(*b);
    const juce::Colour fill = kiv::themes::colour("patcher_circle_fill");
    EXPECT_EQ(shot.getPixelAt(4, 9).getARGB(), fill.getARGB()) << shot.getPixelAt(4, 9).toString();

    // Queued before the click, because the menu takes its answer while the release or press is
    // still being handled.
    kiv::os::testanswer_push_popup_text("Green");
    const long shown_before = kiv::shell::popup_show_count();
    const juce::Point<int> centre = b->getLocalBounds().getCentre();
    in.press(*b, centre, juce::ModifierKeys::leftButtonModifier);
    in.release(*b, centre);
    EXPECT_EQ(kiv::shell::popup_show_count(), shown_before + 1);
    const std::vector<std::string> offered = texts(kiv::shell::popup_last_offered());
    // The header is the box's text. "Red" and "Green" stand in place of the "Colours" command, and
    // the plain command and the separator keep their places.
    EXPECT_EQ(offered, (std::vector<std::string>{"[print]", "Plain Command", "-", "Red", "Green"}));
    ASSERT_EQ(g_received.size(), 1u);
    // Positions count from 0, so "Green" is 1. The last two words confirm that the box and the
    // enumerator's own value object came along.
    EXPECT_EQ(g_received[0], "tcolors 1 Green box value");
    // The view's selection is the box.
    EXPECT_EQ(c->getSelectedBoxSet().items().size(), 1u);
}

TEST_F(BoxMenusTest, TheButtonWaitsForOneSelectionAndNoModifiers) {
    PatcherComponent *c = shown();
    Input in(*c->getTopLevelComponent());
    // The pointer is inside the zone, so the Shift key is the only thing that keeps the button
    // away.
    in.move(*c->getContent(), at(c, 62, 71), juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(button(c), nullptr);
    // One unit further down and without Shift, the same zone brings up the button.
    in.move(*c->getContent(), at(c, 62, 72));
    ASSERT_NE(button(c), nullptr);
    // Leaving the zone over the box removes it again.
    in.move(*c->getContent(), at(c, 100, 72));
    EXPECT_EQ(button(c), nullptr);
    // The flag on the box component has to follow the button, or the box would still count as
    // showing it.
    EXPECT_FALSE(boxComponent(c)->inspectorShown);
}

TEST_F(BoxMenusTest, EnumeratedItemsBuildSubmenusTicksAndTheMessageSent) {
    struct Case {
        const char *name;
        Answer answer;
        const char *choose;  // text of the item chosen, "" for none
        std::vector<std::string> offered;
        const char *sent;
    };
    // The position sent counts the markers too. In the first case the push marker is 0, "One" is 1
    // and "Two" is 2. A submenu with no items is left out, a tick mark is stripped from the text
    // sent, and a pop without a push is skipped but still takes up index 0, which makes "a" number
    // 1.
    const std::vector<Case> cases = {
        {"submenu",
         {{"##pushsubmenu##", "One", "Two", "##popsubmenu##"}, {"Sizes"}, true},
         "Two",
         {"[print]", "Plain Command", "-", "Sizes { [Sizes] One Two }"},
         "tnames 2 Two box value"},
        {"push then pop", {{"##pushsubmenu##", "##popsubmenu##"}, {"Empty"}, true}, "", {"[print]", "Plain Command", "-"}, ""},
        {"ticked", {{"!name", "other"}, {}, false}, "name", {"[print]", "Plain Command", "-", "!name", "other"},
         "tnames 0 name box value"},
        {"unmatched pop", {{"##popsubmenu##", "a"}, {}, false}, "a", {"[print]", "Plain Command", "-", "a"},
         "tnames 1 a box value"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PatcherComponent *c = shown();
        g_answers.clear();
        g_received.clear();
        // Only "tenumnames" is answered, so what follows the separator comes from this case alone.
        g_answers["tenumnames"] = k.answer;
        // The item is chosen by its text as shown, without the "!" of a tick. A case with nothing
        // to choose answers with id 0, which closes the menu without a choice.
        if (*k.choose) kiv::os::testanswer_push_popup_text(k.choose);
        else kiv::os::testanswer_push_popup_id(0);
        kiv::views::box_modifymenu_open(boxComponent(c), c);
        EXPECT_EQ(texts(kiv::shell::popup_last_offered()), k.offered);
        if (*k.sent) {
            ASSERT_EQ(g_received.size(), 1u);
            EXPECT_EQ(g_received[0], k.sent);
        } else {
            EXPECT_TRUE(g_received.empty());
        }
        // Drops an answer that was not used up, so that it cannot choose an item in the next case.
        kiv::os::testanswer_clear();
    }
}

TEST_F(BoxMenusTest, ThirdItemOfTheSecondInletCommandSendsItsPositionTextBoxAndValue) {
    PatcherComponent *c = shown();
    // The first command has two items of its own. They must not shift the position sent for the
    // second command, which counts from its own first item.
    g_answers["tenumfirst"] = {{"a", "b"}, {}, true};
    g_answers["tenumsecond"] = {{"x", "y", "z"}, {}, false};
    kiv::views::boxmenu_set_show([](t_jpopupmenu *menu) -> long {
        // The third item of the second command is numbered 501.
        const long id = kiv::views::boxmenu_enum_id(501, 2);
        // The id is returned only if the item that carries it is really "z". With wrong numbering
        // the function returns 0, and the check on the return value fails.
        bool found = false;
        for (juce::PopupMenu::MenuItemIterator it(kiv::shell::jpopupmenu_juce(menu)); it.next();)
            if (it.getItem().itemID == id) found = it.getItem().text == "z";
        return found ? id : 0;
    });
    EXPECT_EQ(kiv::views::box_inletmenu_open(boxComponent(c), c->getView()), kiv::views::boxmenu_enum_id(501, 2));
    ASSERT_EQ(g_received.size(), 1u);
    // "z" is the third item, and positions count from 0, so 2 is sent with the second command's
    // message.
    EXPECT_EQ(g_received[0], "tsecond 2 z box value");
}

TEST_F(BoxMenusTest, HighlightsOverEnumeratedItemsAreTrackedThenEndedWithNullText) {
    PatcherComponent *c = shown();
    g_answers["tenumcolors"] = {{"Red", "Green"}, {}, true};
    kiv::views::boxmenu_set_show([](t_jpopupmenu *menu) -> long {
        // Through the shared callback, as the open menu reports highlights.
        for (juce::PopupMenu::MenuItemIterator it(kiv::shell::jpopupmenu_juce(menu)); it.next();)
            if (!it.getItem().isSectionHeader && !it.getItem().isSeparator)
                kiv::shell::JPopupMenuCallback::shared().itemHighlighted(it.getItem());
        // Closes the menu without a choice, so the end of tracking is seen on its own with no
        // message sent.
        return 0;
    });
    kiv::views::box_modifymenu_open(boxComponent(c), c);
    EXPECT_EQ(g_tracked, (std::vector<std::string>{"tcolors Red 0", "tcolors Green 1", "tcolors null 0"}))
        << "the plain item tracks nothing; each enumerated item is tracked; closing ends tracking";
}

TEST_F(BoxMenusTest, InspectorZoneAndButtonPlace) {
    // The lower edges belong to the zone and the upper ones do not: y = 23.4 is in and 36.6 is
    // out, and x = 15.9 is in and 16 is out. For this box the zone reaches 6.6 units above and
    // below the middle at y = 30.
    struct Case {
        double px, py;
        bool in;
    };
    // Box (10, 20, 40, 20): x from 10 up to 16, y from 23.4 up to 36.6.
    for (const Case &k : std::vector<Case>{{10, 30, true}, {15.9, 30, true}, {16, 30, false}, {9.9, 30, false},
                                           {12, 23.4, true}, {12, 23.3, false}, {12, 36.5, true}, {12, 36.6, false}})
        EXPECT_EQ(kiv::views::inspector_zone_contains(10, 20, 40, 20, k.px, k.py), k.in) << k.px << "," << k.py;

    PatcherComponent *c = shown();
    // Built directly and not through hovering, since only the rectangle it works out is of
    // interest.
    kiv::views::InspectorButtonComponent b(boxComponent(c));
    double x, y, w, h;
    b.getCanvasRect(x, y, w, h);
    EXPECT_DOUBLE_EQ(w, 18);
    // That is 60 + 7 - 14.4 = 52.6, so most of the button lies to the left of the box's edge at
    // 60.
    EXPECT_DOUBLE_EQ(x, 60 + 7 - 0.8 * 18);
    // The box is 22 high, so its middle is at 71. Taking off half of the button's 18 units gives a
    // top of 62.
    EXPECT_DOUBLE_EQ(y, 60 + 11 - 9);
    // The scale is set directly on the transform, to change the one value that the rectangle
    // depends on.
    c->getTransform()->scale = 2;
    b.getCanvasRect(x, y, w, h);
    EXPECT_DOUBLE_EQ(w, 9) << "18 pixels at zoom 2";
    // Puts the canvas back to its normal scale before the view is torn down.
    c->getTransform()->scale = 1;
}

TEST_F(BoxMenusTest, HoveringOrPressingDarkensTheTriangle) {
    // Both images start cleared, so the pixels read below come from the drawing function alone.
    juce::Image plain(juce::Image::ARGB, 18, 18, true), over(juce::Image::ARGB, 18, 18, true);
    {
        juce::Graphics g(plain);
        kiv::views::inspector_button_draw(g, false, false);
    }
    {
        juce::Graphics g(over);
        kiv::views::inspector_button_draw(g, true, false);
    }
    // The middle pixel of the 18 by 18 image lies on the triangle.
    const juce::Colour a = plain.getPixelAt(9, 9), b = over.getPixelAt(9, 9);
    const juce::Colour outline = kiv::themes::colour("patcher_circle_outline");
    EXPECT_EQ(a.getARGB(), outline.getARGB()) << a.toString();
    // The product is cut down to an integer and not rounded, to match how the darkened channel is
    // stored.
    EXPECT_EQ(int(b.getRed()), int(outline.getRed() * 0.58823526f)) << b.toString();
}

TEST_F(BoxMenusTest, ThePaletteTargetPulsesBetweenAboutPointThreeAndPointEight) {
    PatcherComponent *c = shown();
    c->showPaletteTarget(30, 40);
    // The target has just been added, so it is the last child of the overlay. The cast gives null
    // if something else is there, which the assertion catches.
    auto *t = dynamic_cast<kiv::views::PaletteTargetComponent *>(c->getOverlayLayer()->getChildren().getLast());
    ASSERT_NE(t, nullptr);
    double x, y, w, h;
    t->getCanvasRect(x, y, w, h);
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h), juce::Rectangle<double>(30, 40, 20, 20));
    std::vector<double> seen;
    // Each step of 200 ms changes the opacity by 0.1. It is read after the step, so the first
    // value seen is 0.3; it climbs to 0.8 at the sixth step, turns round and falls to 0.2 by the
    // twelfth.
    for (int i = 0; i < 12; i++) {
        kiv::ui::advance(200);
        seen.push_back(t->getAlpha());
    }
    const std::vector<double> want = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(seen[i], want[i], 1e-9) << i;
    // Drawn red at its centre ring.
    const juce::Image shot = snapshot(*t);
    const juce::Colour ring = shot.getPixelAt(3, 10);
    // Compares the channels instead of an exact colour, because the ring is drawn partly
    // transparent at this point of the pulse.
    EXPECT_GT(int(ring.getRed()), int(ring.getGreen()) + 20) << ring.toString();
    c->hidePaletteTarget();
    EXPECT_FALSE(c->hasPaletteTarget());
}

// The shipped menu definitions, for real right clicks: the menus are shown
// for real and read back from the screen.
class ShippedBoxMenusTest : public BoxMenusTest {
protected:
    void SetUp() override {
        BoxMenusTest::SetUp();
        // A skip in the base class only returns from the base SetUp(), so it has to be checked
        // here before going on without a display.
        if (IsSkipped()) return;
        // Replaces the test definitions with the shipped ones. TearDown() loads the test file
        // again, because the base class does that just once per process.
        ASSERT_EQ(load_shipped_interface(), 0);
    }
    void TearDown() override {
        // The pointer is static and would otherwise outlive the window it refers to.
        window() = nullptr;
        // The other tests of this file use their own definitions again.
        short folder = 0;
        char leaf[512];
        if (path_frompathname(test_interface_file().c_str(), &folder, leaf) == 0) jmenu_interface_fromfile(leaf, folder);
        BoxMenusTest::TearDown();
    }
    // The text of the popup menu as it shows on the screen.
    static std::string& read() {
        static std::string r;
        return r;
    }
    // The window the right clicks go to.
    static juce::Component *&window() {
        static juce::Component *w = nullptr;
        return w;
    }
    // Installed as the show function. It has no fixture to work with, so the window to use and the
    // text read pass through the two statics above.
    static long show_and_read(t_jpopupmenu *menu) {
        read() = show_popup_and_read(menu, window());
        // Reports that nothing was chosen, so reading a menu never sends a message or changes the
        // patcher.
        return 0;
    }
};

TEST_F(ShippedBoxMenusTest, ARightClickOnABoxShowsItsObjectsItemsAndOnAnInletItsMessages) {
    PatcherComponent *c = shown();
    Input in(*c->getTopLevelComponent());
    window() = c->getTopLevelComponent();
    kiv::views::boxmenu_set_show(&show_and_read);
    // The body of the print box: its class name and its object's item.
    read().clear();
    // Well to the right of the box's left edge, so the click lands on the body and not on the
    // inspector button's zone.
    const auto body = at(c, 95, 71);
    in.press(*c->getContent(), body, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), body);
    EXPECT_TRUE(ocr_contains(read(), "print")) << "read: " << read();
    EXPECT_TRUE(ocr_contains(read(), "Show Output")) << "read: " << read();
    // The right click also selects the box it opens the menu for.
    EXPECT_EQ(c->getSelectedBoxSet().items().size(), 1u);
    // Its inlet: the messages the object takes.
    read().clear();
    // Just inside the top left corner of the box at (60, 60), where its first inlet is.
    const auto inlet = at(c, 66, 61);
    in.press(*c->getContent(), inlet, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), inlet);
    EXPECT_TRUE(ocr_contains(read(), "bang")) << "read: " << read();
    EXPECT_TRUE(ocr_contains(read(), "float")) << "read: " << read();
    kiv::views::boxmenu_set_show(nullptr);

    // Choosing a message makes a message box joined to that inlet, one undo step.
    jpatcher *p = c->getPatcher();
    // The show function was removed above, so this menu is answered from the queue and the choice
    // is carried out.
    kiv::os::testanswer_push_popup_text("bang");
    in.press(*c->getContent(), inlet, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), inlet);
    // The counts are asserted because the cord is fetched by index and read straight after.
    ASSERT_EQ(linklist_getsize(p->boxes), 2);
    ASSERT_EQ(linklist_getsize(p->lines), 1);
    auto *cord = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    EXPECT_EQ(cord->box2, g_box);
    EXPECT_EQ(cord->inletnum, 0);
    EXPECT_EQ(object_classname(cord->box1), gensym("message"));
    // A single undo takes the new message box away again, which shows that making the box and
    // joining it were recorded as one step.
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(linklist_getsize(p->boxes), 1);

    // The object's item as the menu offers it.
    kiv::os::testanswer_push_popup_text("Show Output");
    in.press(*c->getContent(), body, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), body);
    const std::vector<std::string> offered = texts(kiv::shell::popup_last_offered());
    // The body's menu has the object's own item under the header, and none of the inlet's
    // messages.
    EXPECT_EQ(offered, (std::vector<std::string>{"[print]", "Show Output"}));
}

TEST_F(ShippedBoxMenusTest, ARightClickOnTheEmptyCanvasOffersPasteAndSelectAll) {
    PatcherComponent *c = shown();
    Input in(*c->getTopLevelComponent());
    window() = c->getTopLevelComponent();
    kiv::views::boxmenu_set_show(&show_and_read);
    // With nothing selected beforehand, the selection found at the end must come from "Select
    // All".
    c->clearSelection();
    kiv::os::testanswer_push_popup_text("Select All");
    const auto empty = at(c, 300, 200);
    in.press(*c->getContent(), empty, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), empty);
    const std::vector<std::string> offered = texts(kiv::shell::popup_last_offered());
    // Asserted because the next line reads the second item.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1], "Select All");
    // The patcher holds one box, so selecting everything gives a selection of one.
    EXPECT_EQ(c->getSelectedBoxSet().items().size(), 1u);
}

// With the global object and a "clippings" folder on the search path, the
// empty canvas's menu offers the clippings under "Paste From" (one sub-menu
// per folder); choosing one pastes its boxes into the patcher.
TEST_F(ShippedBoxMenusTest, ARightClickOnTheEmptyCanvasPastesFromTheClippings) {
    // The global object is shared by the whole process, so the old value is kept and put back at
    // the end of the test.
    void *saved = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    TempFolder paths;
    const short clippings = paths.add_folder("clippings");
    paths.write(clippings, "greeting.kivpat",
                R"({"patcher":{"boxes":[{"box":{"id":"m","kivclass":"message","text":"hello",)"
                R"("patching_rect":[10,10,60,22]}}],"lines":[]}})");
    // A file of another type in the same folder, which the menu is expected to leave out.
    paths.write(clippings, "notes.txt", "not a clipping");
    path_addpath(clippings, 0, 0);
    PatcherComponent *c = shown();
    Input in(*c->getTopLevelComponent());
    window() = c->getTopLevelComponent();
    kiv::views::boxmenu_set_show(&show_and_read);
    jpatcher *p = c->getPatcher();
    // Counted before the click, so that the check at the end measures only what the paste adds.
    const long before = linklist_getsize(p->boxes);
    kiv::os::testanswer_push_popup_text("greeting");
    const auto empty = at(c, 300, 200);
    in.press(*c->getContent(), empty, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), empty);
    const std::vector<std::string> offered = texts(kiv::shell::popup_last_offered());
    // Asserted because the items are read by index below. On failure the whole menu is printed.
    ASSERT_EQ(offered.size(), 3u) << ::testing::PrintToString(offered);
    EXPECT_EQ(offered[0], "Paste");
    // rfind() with a start of 0 can match only at the beginning, so this tests that the item
    // starts with the submenu's title and opening brace.
    EXPECT_EQ(offered[1].rfind("Paste From {", 0), 0u) << offered[1];
    // texts() puts a space before each submenu entry and before the closing brace, so the spaces
    // here make sure that "greeting" is a whole entry and that its file extension is not shown.
    EXPECT_NE(offered[1].find(" greeting "), std::string::npos) << offered[1];
    EXPECT_EQ(offered[1].find("notes"), std::string::npos) << offered[1];
    EXPECT_EQ(offered[2], "Select All");
    EXPECT_EQ(linklist_getsize(p->boxes), before + 1) << "the clipping was not pasted";
    // The folder leaves the search path while it still exists, since the temporary folder object
    // goes out of scope when the test returns.
    path_removepath(clippings);
    gensym("kiv")->thing = saved;
}

}  // namespace
}  // namespace kiv::test
