// Native menu nodes and the sysmenu calls, the accelerator tables and the
// test-answer queue.
#include <gtest/gtest.h>

#include <string>

#include "kiv/sysmenu.h"
#include "os/accel.h"
#include "os/menu.h"
#include "os/testanswer.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Drives the sysmenu calls on one menu that the fixture makes before each test and disposes after
// it, and reads texts, ids and counts back to check them. Item positions count from 1. Two stores
// outlive a test: the posted notices, read with drain_posts, and the queue of test answers, which
// stands in for the user's choice in a popup. SetUp empties both so that a test sees just its own
// entries. The queue and accelerator tests at the end work without the fixture.
std::string text_at(sysmenu *m, long item) {
    // Starts empty because sysmenu_gettext leaves the buffer alone for a missing item, which then
    // reads as an empty text.
    char buf[SYSMENU_TEXT_MAX] = "";
    sysmenu_gettext(m, item, buf);
    return buf;
}

class SysmenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_posts();
        os::testanswer_clear();
        m = sysmenu_new(7, "Title");
    }
    void TearDown() override {
        sysmenu_dispose(m);
        // An answer left here means a popup did not take it, so the test fails even if its own
        // checks passed.
        EXPECT_EQ(os::testanswer_pending(), 0u);
    }
    sysmenu *m = nullptr;
};

// A single ampersand is dropped on display, so a literal one has to be stored doubled: "A&B"
// becomes "A&&B" and shows as "A&B". In the "name/key" form nothing is doubled, so "x&y/Q" shows
// as "xy/Q".
TEST_F(SysmenuTest, AppendedTextsKeepAmpersandsAsTheUserTypedThem) {
    struct Case {
        const char *given;
        const char *stored;  // as the native layer keeps it
        const char *shown;   // as the user sees it
    } cases[] = {
        {"A&B", "A&&B", "A&B"},
        {"Save/S", "Save/S", "Save/S"},  // the "name/key" form is kept as it is
        {"x&y/Q", "x&y/Q", "xy/Q"},
        {"1&/Q", "1&&/Q", "1&/Q"},       // a leading digit does not count as that form
    };
    long n = 0;
    for (const Case &c : cases) {
        sysmenu_appenditem(m, c.given);
        // The texts all go into the same menu, so n is the position of the item just appended.
        ++n;
        EXPECT_EQ(text_at(m, n), c.stored) << c.given;
        EXPECT_EQ(os::menu_displaytext(text_at(m, n)), c.shown) << c.given;
    }
    EXPECT_EQ(sysmenu_itemcount(m), n);
}

TEST_F(SysmenuTest, TextsAreCutAt511Bytes) {
    std::string longtext(700, 'a');
    sysmenu_appendrawitem(m, longtext.c_str());
    EXPECT_EQ(text_at(m, 1).size(), 511u);
    // Doubling stops when the buffer is full rather than overrunning it.
    std::string amps(400, '&');
    // Doubled in full, 400 ampersands would take 800 bytes, well past the 511 that fit.
    sysmenu_settext(m, 1, amps.c_str());
    EXPECT_LE(text_at(m, 1).size(), 511u);
    // The text is all ampersands, so an even length means the cut did not split a doubled pair.
    EXPECT_EQ(text_at(m, 1).size() % 2, 0u);
}

TEST_F(SysmenuTest, CommandIdsAreSixteenBit) {
    sysmenu_appenditem(m, "one");
    sysmenu_cmdid_set(m, 1, 65535);
    EXPECT_EQ(os::menu_item(m, 1)->id, 65535);
    clear_posts();
    // 65536 is one past the largest 16-bit value. The call posts a notice and keeps the earlier id
    // rather than wrapping to 0.
    sysmenu_cmdid_set(m, 1, 65536);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "sysmenu_cmdid_set: id out of range"));
    EXPECT_EQ(os::menu_item(m, 1)->id, 65535);
}

TEST_F(SysmenuTest, RecordsBelongOnlyToMenusMadeBySysmenuNew) {
    EXPECT_EQ(sysmenu_getid(m), 7);
    char title[SYSMENU_TEXT_MAX];
    EXPECT_STREQ(sysmenu_gettitle(m, title), "Title");
    int owner = 0;
    EXPECT_NE(sysmenu_setreference(m, nullptr, &owner), nullptr);
    EXPECT_EQ(sysmenu_getowner(m), &owner);

    // A menu from menu_create has no such record, so its id reads 0 and its title and owner read
    // null.
    sysmenu *plain = os::menu_create();
    EXPECT_EQ(sysmenu_getid(plain), 0);
    EXPECT_EQ(sysmenu_gettitle(plain, title), nullptr);
    EXPECT_EQ(sysmenu_getowner(plain), nullptr);
    sysmenu_dispose(plain);

    sysmenu *wide = sysmenu_new(0x12345, "w");
    EXPECT_EQ(sysmenu_getid(wide), 0x2345);  // read back as its low 16 bits
    sysmenu_dispose(wide);
}

TEST_F(SysmenuTest, ItemsByPositionAndMissingItems) {
    for (const char *t : {"a", "b", "c"}) sysmenu_appenditem(m, t);
    sysmenu_checkitem(m, 2, 1);
    sysmenu_setitem(m, 3, 0);
    short checked = 0;
    sysmenu_getcheck(m, 2, &checked);
    EXPECT_EQ(checked, 1);
    EXPECT_FALSE(os::menu_item(m, 3)->enabled);
    // Deleting moves the later items up by one, so "b" goes from position 2 to position 1.
    sysmenu_deleteitem(m, 1);
    EXPECT_EQ(text_at(m, 1), "b");
    // Positions outside the menu and null menus are ignored.
    sysmenu_deleteitem(m, 9);
    // Position 0 is outside the menu, as the first item is 1.
    sysmenu_settext(m, 0, "x");
    sysmenu_checkitem(nullptr, 1, 1);
    EXPECT_EQ(sysmenu_itemcount(nullptr), 0);
    EXPECT_EQ(sysmenu_itemcount(m), 2);
    char buf[SYSMENU_TEXT_MAX] = "unchanged";
    sysmenu_gettext(m, 5, buf);
    EXPECT_STREQ(buf, "unchanged");
}

TEST_F(SysmenuTest, CopyItemsStopsAtTheLastItem) {
    for (const char *t : {"a", "b&c", "d"}) sysmenu_appenditem(m, t);
    sysmenu *dst = sysmenu_new(1, "dst");
    sysmenu_appenditem(dst, "x");
    // Asks for ten items from position 2 on, to go after item 1 of dst. Just two are there, so dst
    // ends with 1 + 2 = 3.
    sysmenu_copyitems(m, 2, 10, dst, 1);
    ASSERT_EQ(sysmenu_itemcount(dst), 3);
    // The stored text is copied as it is. Doubling its ampersand a second time would show "b&&c".
    EXPECT_EQ(os::menu_displaytext(text_at(dst, 2)), "b&c");
    EXPECT_EQ(text_at(dst, 3), "d");
    sysmenu_copyitems(m, 4, 1, dst, 0);  // nothing past the end
    EXPECT_EQ(sysmenu_itemcount(dst), 3);
    sysmenu_dispose(dst);
}

TEST_F(SysmenuTest, PopupTakesTheQueuedAnswer) {
    sysmenu *sub = sysmenu_new(2, "sub");
    sysmenu_appenditem(m, "One");
    sysmenu_cmdid_set(m, 1, 11);
    sysmenu_appenditem(m, "Sub");
    sysmenu_assignsubmenu(m, 2, sub);
    // The raw call stores the mnemonic mark and the tabbed shortcut unchanged. The queued text
    // "Deep" still matches, so neither is part of the comparison.
    sysmenu_appendrawitem(sub, "&Deep\tCtrl+D");
    sysmenu_cmdid_set(sub, 1, 22);

    os::testanswer_push_popup_id(11);
    EXPECT_EQ(sysmenu_cmdid_popup(m, 0, 0, 0), 11);
    // The match is found inside the submenu, and the popup answers that item's id.
    os::testanswer_push_popup_text("Deep");
    EXPECT_EQ(sysmenu_cmdid_popup(m, 0, 0, 0), 22);
    os::testanswer_push_popup_id(0);  // dismissed
    EXPECT_EQ(sysmenu_cmdid_popup(m, 0, 0, 0), 0);
    // A text that matches no item gives 0, the same as a dismissed popup, and is still taken from
    // the queue, as TearDown checks.
    os::testanswer_push_popup_text("Nowhere");
    EXPECT_EQ(sysmenu_cmdid_popup(m, 0, 0, 0), 0);
    sysmenu_dispose(sub);
}

// These calls can still be made: the two whose answers are checked give 0, and each of the three
// posts a notice that starts with its own name.
TEST_F(SysmenuTest, OldCallsPostTheirNotices) {
    sysmenu_setfont(nullptr);
    EXPECT_EQ(sysmenu_popup(nullptr), 0);
    EXPECT_EQ(sysmenu_menufromid(3), 0);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "sysmenu_setfont: no longer supported"));
    EXPECT_TRUE(has_post(posts, "sysmenu_popup: not supported on windows"));
    EXPECT_TRUE(has_post(posts, "sysmenu_menufromid: not implemented on windows yet"));
}

TEST_F(SysmenuTest, MenuBarInsertAndRefresh) {
    sysmenu *bar = os::menu_appbar();
    // The bar belongs to the process and not to this test, so it is emptied before use and again
    // at the end.
    sysmenu_deleteallitems(bar);
    sysmenu *a = sysmenu_new(100, "A");
    sysmenu *b = sysmenu_new(200, "B");
    sysmenu_insert(a, 0);
    // The second argument is the id of the menu to insert before; 100 is the id A was made with.
    sysmenu_insert(b, 100);     // in front of A
    sysmenu_insert(b, 0x8000);  // nothing at all
    ASSERT_EQ(sysmenu_itemcount(bar), 2);
    EXPECT_EQ(os::menu_item(bar, 1)->submenu, b);
    EXPECT_EQ(os::menu_item(bar, 2)->submenu, a);

    sysmenu *saved = os::menu_savedbar();
    sysmenu_deleteallitems(saved);
    sysmenu_copymenuitems(bar, saved);
    sysmenu_deleteitem(bar, 1);
    // The refresh fills the bar from the saved one, which was copied before the deletion, so B is
    // back in front.
    sysmenu_refreshmenubars();
    EXPECT_EQ(sysmenu_itemcount(bar), 2);
    EXPECT_EQ(os::menu_item(bar, 1)->submenu, b);
    // Both bars hold items that point to a and b, so they are emptied before those menus are
    // disposed.
    sysmenu_deleteallitems(bar);
    sysmenu_deleteallitems(saved);
    sysmenu_dispose(a);
    sysmenu_dispose(b);
}

TEST(TestAnswerQueue, AnswersAreTakenInOrderAndOnlyByTheirKind) {
    os::testanswer_clear();
    os::testanswer_push_button(2);
    os::testanswer_push_text("hello");
    std::string text;
    // A take of the wrong kind fails and leaves the queue as it was, so the button can still be
    // taken next.
    EXPECT_FALSE(os::testanswer_take_text(&text));  // the next answer is a button
    long button = 0;
    EXPECT_TRUE(os::testanswer_take_button(&button));
    EXPECT_EQ(button, 2);
    EXPECT_TRUE(os::testanswer_take_text(&text));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_FALSE(os::testanswer_take_button(&button));
}

TEST(Accelerators, UsLayoutKeysAndTranslation) {
    struct Case {
        char ch;
        uint16_t vkey;
        uint8_t shift;
    } cases[] = {{'f', 'F', 0}, {'F', 'F', 1}, {'7', '7', 0}, {'+', 0xBB, 1}, {'=', 0xBB, 0}, {'/', 0xBF, 0}};
    // '+' and '=' sit on the same key, 0xBB, and differ just in the shift state. Likewise 'f' and
    // 'F' share one key.
    for (const Case &c : cases) {
        uint16_t vk = 0;
        // 9 is neither shift state, so a call that forgot to write the result would be noticed.
        uint8_t shift = 9;
        ASSERT_TRUE(os::accel_vkey_for_char(uint32_t(c.ch), &vk, &shift)) << c.ch;
        EXPECT_EQ(vk, c.vkey) << c.ch;
        EXPECT_EQ(shift, c.shift) << c.ch;
    }
    EXPECT_FALSE(os::accel_vkey_for_char(0x263A, nullptr, nullptr));

    os::AccelEntry entries[2];
    entries[0] = {uint8_t(os::ACCEL_VIRTKEY | os::ACCEL_CONTROL), 'F', 4354};
    entries[1] = {uint8_t(os::ACCEL_VIRTKEY | os::ACCEL_SHIFT), 0x7B, 4355};
    os::AccelTable *t = os::accel_table_create(entries, 2);
    EXPECT_EQ(os::accel_translate(t, 'F', os::ACCEL_CONTROL), 4354);
    // The modifiers must match exactly: the entry asks for control alone, so control with shift
    // finds nothing and gives 0.
    EXPECT_EQ(os::accel_translate(t, 'F', os::ACCEL_CONTROL | os::ACCEL_SHIFT), 0);
    EXPECT_EQ(os::accel_translate(t, 0x7B, os::ACCEL_SHIFT), 4355);
    os::accelerators_install(t);
    EXPECT_EQ(os::accelerators_current(), t);
    // Destroying the installed table also uninstalls it, so accelerators_current does not go on
    // answering a freed table.
    os::accel_table_destroy(t);
    EXPECT_EQ(os::accelerators_current(), nullptr);
}

}  // namespace
}  // namespace kiv::test
