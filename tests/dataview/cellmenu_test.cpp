// Menu cells (kind 5) on a real data view under Xvfb: the choice drawn as text,
// the four menus (numbered items, plain items, fonts, styles) offered on a
// real press, and what each choice sends to the client. The popup menu is
// answered through the test-answer queue; what it offered is read back.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dataview/cells.h"
#include "dataview/client.h"
#include "dataview/realinput.h"
#include "kiv/class.h"
#include "kernel/class_internal.h"
#include "kiv/dataview.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

// The state shared by a test and its fake client. A test fills in the answers, the client's
// methods read them when the view asks, and what the view sends back is logged in heard. It is
// global because neither the client object nor the font hooks carry data of their own, so SetUp
// must reset it for each test.
struct MenuWorld {
    // Calls that belong to a change, in order of arrival, such as "begin", "value 2", "end".
    // Queries for values, text or menus are not logged.
    std::vector<std::string> heard;
    // Also overwritten by "setvalue", so the cell reads back what it has just sent.
    std::vector<atom> value;           // "getcellvalue"
    std::vector<atom> items;           // "getcellmenu"
    std::vector<char> enabled;         // empty: no flags answered
    // Zero-based position of the item to tick, or -1 for no tick. With 1 the second entry is
    // offered as "2 bravo *".
    long current = -1;
    int options = 0;
    std::string text;                  // "getcelltext"
    std::vector<symbol *> recent, favorites, added;
    // The argument of the latest request for recent fonts, kept to show that a cell option reaches
    // the font hook.
    bool recentFixedOnly = false;
    int fontPanelAsked = 0;
} m;

// atom_gettext allocates the text when it is given a null pointer and size 0, so the buffer is
// copied into a string and then released with sysmem_freeptr.
std::string text_of(long argc, const atom *argv) {
    char *t = nullptr;
    long size = 0;
    atom_gettext(argc, argv, &size, &t, 0);
    std::string s = t ? t : "";
    if (t) sysmem_freeptr(t);
    return s;
}

// The object header has to come first for the object system to treat this as an object. Nothing
// follows it, since the client's data lives in m.
struct MenuClient {
    object_header ob;
};

// On entry count holds the room in argv, on return the number of atoms written. Taking the smaller
// of room and available atoms keeps a long value from running past the caller's array.
void *c_value(MenuClient *, symbol *, void *, long *count, atom *argv) {
    const long n = std::min<long>(*count, long(m.value.size()));
    for (long i = 0; i < n; ++i) argv[i] = m.value[size_t(i)];
    *count = n;
    return nullptr;
}
// Logs the new value and also stores it, so the next "getcellvalue" returns it. Choosing the third
// item of an index menu logs "value 2" and leaves 2 in m.value.
void *c_setvalue(MenuClient *, symbol *, void *, long argc, atom *argv) {
    m.heard.push_back("value " + text_of(argc, argv));
    m.value.assign(argv, argv + argc);
    return nullptr;
}
void *c_begin(MenuClient *, symbol *, void *) {
    m.heard.push_back("begin");
    return nullptr;
}
void *c_end(MenuClient *, symbol *, void *) {
    m.heard.push_back("end");
    return nullptr;
}
// snprintf cuts the text to the given size and still ends it with a zero byte, so a long text
// cannot overrun the buffer.
void *c_text(MenuClient *, symbol *, void *, char *buf, long size) {
    std::snprintf(buf, size_t(size), "%s", m.text.c_str());
    return nullptr;
}
// Kind 5 makes the cell a menu cell. The options come from m when the view asks, so a test sets
// m.options before make(); after that it changes the cell's own options field instead.
void *c_component(MenuClient *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    *kind = 5;
    *options = m.options;
    return nullptr;
}
// Uses count like c_value: room on entry, number written on return.
void *c_menu(MenuClient *, symbol *, void *, long *count, atom *argv, char **enabled, long *current) {
    const long n = std::min<long>(*count, long(m.items.size()));
    for (long i = 0; i < n; ++i) argv[i] = m.items[size_t(i)];
    *count = n;
    // With no flags set the caller's pointer is left as it was. Otherwise a block from
    // sysmem_newptr is passed out with one char per flag, zero meaning disabled, and it is not
    // freed here.
    if (!m.enabled.empty()) {
        *enabled = static_cast<char *>(sysmem_newptr(long(m.enabled.size())));
        std::copy(m.enabled.begin(), m.enabled.end(), *enabled);
    }
    *current = m.current;
    return nullptr;
}

// The class is built on the first call and kept in a static, so its name is registered once
// however many tests create clients.
class_record *menu_client_class() {
    static class_record *k = [] {
        class_record *c = class_new("dvmenucell_client", nullptr, nullptr, long(sizeof(MenuClient)), nullptr, 0);
        // atomtype_cant means the arguments are passed without type checks, so each function's
        // parameters must match exactly what the view passes for that message.
        auto add = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
        add(&c_value, "getcellvalue");
        add(&c_setvalue, "setvalue");
        add(&c_begin, "begin");
        add(&c_end, "end");
        add(&c_text, "getcelltext");
        add(&c_component, "cellcomponent");
        add(&c_menu, "getcellmenu");
        return c;
    }();
    return k;
}

atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom S(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

using Heard = std::vector<std::string>;

// The offered entries as "id text" lines ("-" for a separator, "# text" for a
// header, a trailing "*" when ticked and " (off)" when disabled).
std::vector<std::string> offered_lines() {
    // For example, an enabled and ticked entry with id 2 becomes "2 bravo *", and a disabled one
    // becomes "2 y (off)". Separators and headers show no id, but a separator may still use up a
    // number, as the gap in "1 a", "-", "3 b" shows.
    std::vector<std::string> out;
    for (const auto &item : shell::popup_last_offered()) {
        if (item.separator)
            out.push_back("-");
        else if (item.header)
            out.push_back("# " + item.text);
        else
            out.push_back(std::to_string(item.id) + " " + item.text + (item.ticked ? " *" : "") +
                          (item.enabled ? "" : " (off)"));
    }
    return out;
}

class MenuCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        m = MenuWorld{};
        os::testanswer_clear();
        // The font hooks are one shared object for the whole process, so the originals are kept
        // here and put back in TearDown. The replacements read from m and write to it.
        saved = dataview_fontlists();
        dataview_fontlists().recent = [](bool fixedOnly) {
            m.recentFixedOnly = fixedOnly;
            return m.recent;
        };
        dataview_fontlists().favorites = [] { return m.favorites; };
        dataview_fontlists().addfavorite = [](symbol *s) { m.added.push_back(s); };
    }
    void TearDown() override {
        // The desktop holder was built on the view and therefore goes first, while the view still
        // exists. The client is released after the data view that refers to it. The null checks
        // matter because this also runs when make() was never reached.
        desk.reset();
        if (dv) object_free(dv);
        view.reset();
        if (client) object_free(client);
        dataview_fontlists() = saved;
        // Each queued answer must have been used up by a menu. One left over means that a menu the
        // test counted on never opened, and it would otherwise answer a menu in a later test.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
    }
    // One column "v" (200 wide) of menu cells with the world's options, one row.
    void make() {
        dv = jdataview_new();
        client = object_alloc(menu_client_class());
        jdataview_setclient(dv, client);
        col = jdataview_addcolumn(dv, gensym("v"), nullptr);
        jcolumn_setmaxwidth(col, 400);
        jcolumn_setwidth(col, 200);
        // The message names given here and in the next line must match those registered in
        // menu_client_class, since that is how the view finds the client's methods.
        jcolumn_setrowcomponentmsg(col, gensym("cellcomponent"));
        jcolumn_setvaluemsg(col, gensym("setvalue"), gensym("begin"), gensym("end"));
        // The row's identity is the number 1 carried in a pointer. It is not an address, and the
        // client's methods ignore it.
        jdataview_addrow(dv, reinterpret_cast<void *>(intptr_t(1)));
        jdataview_patchervis(dv, nullptr, nullptr);
        // The view arrives as an untyped pointer, so it is cast to juce::Component first and then
        // down to the derived class; going straight from void could give a wrong address if the
        // base part lies at an offset. The unique_ptr takes ownership.
        view.reset(static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr))));
        ASSERT_NE(view, nullptr);
        desk = std::make_unique<OnDesktop>(*view, juce::Rectangle<int>{100, 100, 300, 200});
        // The table is refreshed and laid out at once, so that its cell component exists when it
        // is fetched just below, without waiting for the message loop.
        view->getTable()->updateContent();
        view->getTable()->resized();
        // The dynamic cast gives null if the view built some other kind of cell, so the check that
        // follows also proves that kind 5 leads to a menu cell.
        cell = dynamic_cast<MenuCustomComponent *>(
            view->getTable()->getSectionCellComponent(col->id, jdataview_getdefaultsection(dv), 0));
        ASSERT_NE(cell, nullptr);
        // Forgets whatever was logged while the view was built, so a test sees just the messages
        // its own actions cause.
        m.heard.clear();
    }
    // A real press and release in the middle of the cell.
    void click() {
        // The event goes to the window's peer, so the centre of the cell is converted to the
        // coordinates of the view that fills the window.
        const auto at = view->getLocalPoint(cell, cell->getLocalBounds().getCentre()).toFloat();
        // The first pass has the left button down, which is the press; the second has no button,
        // which is the release.
        for (juce::ModifierKeys mods : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()}) {
            // The clock moves half a second before each event, so two clicks in a row have their
            // presses a full second apart and do not join into a double click.
            t += 500;
            desk->peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation, t);
        }
    }
    // The cell as drawn, read back by OCR.
    std::string drawn() {
        // The whole view is painted and then cut down to the cell's area, so text from the column
        // header or elsewhere in the view cannot satisfy a check.
        const juce::Image img = snapshot(*view);
        return ocr(img.getClippedImage(view->getLocalArea(cell, cell->getLocalBounds())));
    }

    jdataview *dv = nullptr;
    void *client = nullptr;
    jcolumn *col = nullptr;
    // Belongs to the table inside the view, so it is not freed here and must not be used once the
    // view is gone.
    MenuCustomComponent *cell = nullptr;
    std::unique_ptr<DataViewComponent> view;
    std::unique_ptr<OnDesktop> desk;
    FontListSeams saved;
    // Carried on from click to click, so event times keep rising within a test.
    juce::int64 t = juce::Time::currentTimeMillis();
};

TEST_F(MenuCellTest, IndexMenuShowsTheClientsItemAndSendsTheChosenNumber) {
    m.options = 0x1;
    m.items = {S("alpha"), S("bravo"), S("charlie")};
    m.value = {L(1)};
    make();
    // The value is a zero-based index into the items: 1 picks the second one, "bravo".
    EXPECT_EQ(cell->currentText(), "bravo");
    EXPECT_TRUE(ocr_contains(drawn(), "bravo")) << drawn();

    m.current = 1;
    // The answer is queued before the click because the menu opens and is answered during the
    // click itself. Menu ids count from 1, so id 3 is the item at index 2, and "value 2" is sent.
    os::testanswer_push_popup_id(3);
    click();
    EXPECT_EQ(offered_lines(), (std::vector<std::string>{"1 alpha", "2 bravo *", "3 charlie"}));
    EXPECT_EQ(m.heard, (Heard{"begin", "value 2", "end"}));
    EXPECT_EQ(cell->currentText(), "charlie");  // read back after the change

    // An index outside the items shows no text, only the arrows.
    m.value = {L(7)};
    cell->updateFromClient();
    EXPECT_EQ(cell->currentText(), "");
}

TEST_F(MenuCellTest, ItemMenuSendsTheItemsOwnAtomAndTurnsDashIntoASeparator) {
    struct Case {
        std::vector<atom> items;
        std::vector<char> enabled;
        long pick;
        std::vector<std::string> offered;
        std::string sent;
    };
    // Picking id 2 from 4, 8, 16 sends the atom 8 itself and not its index 1. The dash still takes
    // up number 2, so "b" keeps id 3 and the ids go on matching positions in the item list.
    const Case cases[] = {
        {{L(4), L(8), L(16)}, {}, 2, {"1 4", "2 8", "3 16"}, "value 8"},
        {{S("a"), S("-"), S("b")}, {}, 3, {"1 a", "-", "3 b"}, "value b"},
        {{S("x"), S("y")}, {1, 0}, 1, {"1 x", "2 y (off)"}, "value x"},
    };
    // The starting value is not among the items, which shows that the menu opens and sends even
    // when the present value matches no entry. The options stay 0, which gives the plain item
    // menu.
    m.value = {S("none")};
    make();
    for (const auto &c : cases) {
        m.items = c.items;
        m.enabled = c.enabled;
        m.heard.clear();
        os::testanswer_push_popup_id(c.pick);
        click();
        EXPECT_EQ(offered_lines(), c.offered);
        EXPECT_EQ(m.heard, (Heard{"begin", c.sent, "end"}));
    }
}

TEST_F(MenuCellTest, FewerThanTwoItemsOrADismissedMenuSendNothing) {
    m.items = {S("only")};
    m.value = {S("only")};
    make();
    // Taken as a starting point because the count of menus shown runs on across tests; the checks
    // below look at the difference.
    const long shown = shell::popup_show_count();
    click();
    // With a single item no menu opens at all. No answer was queued for this click, in keeping
    // with the check in TearDown that none is left over.
    EXPECT_EQ(shell::popup_show_count(), shown);
    EXPECT_FALSE(view->isMenuShowing());

    m.items = {S("a"), S("b")};
    // Answer 0 stands for closing the menu without a choice: it is shown and counted, but not even
    // "begin" reaches the client.
    os::testanswer_push_popup_id(0);
    click();
    EXPECT_EQ(shell::popup_show_count(), shown + 1);
    EXPECT_TRUE(m.heard.empty());
    EXPECT_FALSE(view->isMenuShowing());

    // A style menu with no view companion to ask has nothing to offer.
    cell->options = 0x40;
    // The items "a" and "b" are still set, so a plain item menu would open here. That none does
    // shows that the style option is handled apart from the client's items.
    click();
    EXPECT_EQ(shell::popup_show_count(), shown + 1);
    EXPECT_TRUE(m.heard.empty());
}

TEST_F(MenuCellTest, PlainTextOptionPaintsTheCellsTextAndAClickStillOpensTheMenu) {
    m.options = 0x4;
    m.text = "painted";
    m.value = {S("valueword")};
    m.items = {S("a"), S("b")};
    make();
    // The cell is painted and read once, so both checks judge the same picture. The text must come
    // from "getcelltext", and the value's own word must not appear.
    const std::string read = drawn();
    EXPECT_TRUE(ocr_contains(read, "painted")) << read;
    EXPECT_FALSE(ocr_contains(read, "valueword")) << read;
    os::testanswer_push_popup_id(2);
    click();
    EXPECT_EQ(m.heard, (Heard{"begin", "value b", "end"}));
}

TEST_F(MenuCellTest, FontMenuListsRecentAndFavouriteFontsAndSendsTheChosenName) {
    struct Case {
        const char *name;
        int options;
        std::vector<const char *> recent, favorites;
        const char *current;
        std::vector<std::string> offered;
    };
    // Show Fonts has id 1, and Clear takes id 2 when 0x20 is set. Recent fonts go on from the next
    // free number in sorted order, so Courier, Arial gives "3 Arial" and "4 Courier". Favourites
    // are sorted too and start at 1000. Entry 2000 offers to add the current font, and is missing
    // when that font is already a favourite or the name is empty. 0x10 disables Show Fonts, and an
    // empty list has no header.
    const Case cases[] = {
        {"clear, recent only",
         0x22,
         {"Courier", "Arial"},
         {},
         "Courier",
         {"1 Show Fonts", "2 Clear", "-", "# Recently Used:", "3 Arial", "4 Courier *", "2000 Add Courier to Favorites"}},
        {"current is a favourite",
         0x2,
         {"Arial"},
         {"Times", "Courier"},
         "Courier",
         {"1 Show Fonts", "-", "# Recently Used:", "2 Arial", "-", "# Favorites:", "1000 Courier", "1001 Times"}},
        {"not a favourite, no show fonts",
         0x12,
         {},
         {"Times"},
         "Menlo",
         {"1 Show Fonts (off)", "-", "# Favorites:", "1000 Times", "-", "2000 Add Menlo to Favorites"}},
        {"no current font", 0x2, {}, {}, "", {"1 Show Fonts"}},
    };
    make();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The options are changed on the existing cell, so the view need not be rebuilt for each
        // case.
        cell->options = uint32_t(c.options);
        m.recent.clear();
        m.favorites.clear();
        for (auto *n : c.recent) m.recent.push_back(gensym(n));
        for (auto *n : c.favorites) m.favorites.push_back(gensym(n));
        m.value = {S(c.current)};
        m.heard.clear();
        // Each menu is dismissed, so what counts is the offered list; the client must hear
        // nothing.
        os::testanswer_push_popup_id(0);
        click();
        EXPECT_EQ(offered_lines(), c.offered);
        EXPECT_TRUE(m.heard.empty());
    }
}

TEST_F(MenuCellTest, FontMenuChoicesSendANameTheEmptyNameOrNoValue) {
    m.options = 0x22 | 0x80;
    m.recent = {gensym("Courier"), gensym("Arial")};
    m.favorites = {gensym("Times")};
    m.value = {S("Courier")};
    make();
    struct Case {
        long pick;
        Heard heard;
    };
    // Id 3 is Arial because recent fonts are listed in sorted order after Show Fonts and Clear.
    // Clear sends the empty symbol, which text_of prints as "<unknown>". Adding a favourite
    // changes no value, yet "begin" and "end" are still sent around it.
    const Case cases[] = {
        {3, {"begin", "value Arial", "end"}},
        {1000, {"begin", "value Times", "end"}},
        {2, {"begin", "value <unknown>", "end"}},  // the empty symbol
        {2000, {"begin", "end"}},
    };
    for (const auto &c : cases) {
        // Set again for each choice, because the choice before it has overwritten the value
        // through "setvalue", and entry 2000 depends on the current font.
        m.value = {S("Courier")};
        m.heard.clear();
        os::testanswer_push_popup_id(c.pick);
        click();
        EXPECT_EQ(m.heard, c.heard) << c.pick;
    }
    // The option 0x80 reaches the recent font hook as its fixed-only argument.
    EXPECT_TRUE(m.recentFixedOnly);
    // Exactly one name was added although four menus were answered: the font that was current when
    // 2000 was chosen.
    EXPECT_EQ(m.added, (std::vector<symbol *>{gensym("Courier")}));
}

TEST_F(MenuCellTest, ActivationOpensTheMenuAndTheDrawnChoiceIsTheValuesFirstAtom) {
    m.items = {S("red"), S("green")};
    m.value = {S("green"), L(3)};
    make();
    // The value has two atoms, and the second, the number 3, plays no part in the text shown.
    EXPECT_EQ(cell->currentText(), "green");
    EXPECT_TRUE(ocr_contains(drawn(), "green")) << drawn();
    os::testanswer_push_popup_id(1);
    // Opens the same menu without any mouse event and returns true to report that it did
    // something; the messages to the client are the same as after a click.
    EXPECT_TRUE(cell->activate());
    EXPECT_EQ(m.heard, (Heard{"begin", "value red", "end"}));

    // A cleared value (the empty symbol) draws no text.
    m.value = {S("")};
    EXPECT_EQ(cell->currentText(), "");
}

TEST(MenuCellAlign, ItemZeroWithoutHeadersRaisesTheTargetTwoPixels) {
    const auto r = dataview_alignmenurect({10, 50, 80, 20}, 0, 0, 14.0, 0);
    // The result is one pixel high and keeps x and width; y goes from 50 to 50 - 2 = 48.
    EXPECT_EQ(r, (juce::Rectangle<int>{10, 48, 80, 1}));
    // Each header above the item counts half a font height; dx moves it right.
    const auto h = dataview_alignmenurect({10, 50, 80, 20}, 0, 5, 14.0, 2);
    // Two headers at half of 14 each lift the target by 14, and the fixed two pixels come on top:
    // 50 - 14 - 2 = 34. The shift of 5 moves x from 10 to 15.
    EXPECT_EQ(h, (juce::Rectangle<int>{15, 50 - 14 - 2, 80, 1}));
}

}  // namespace
}  // namespace kiv::test
