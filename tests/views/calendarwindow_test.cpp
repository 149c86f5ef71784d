// The calendar popup and the calendar and snapshot toolbar items in real
// windows under Xvfb: the toolbar button opening and closing the popup, the
// popup closed by locking, the grid and stream tabs, the day menu read by OCR
// and its choice opening the lesson, the day menu under a real press (where it
// opens, the saved documents it lists), the stream's periods, the button's dots,
// the snapshot menu's items and "New...", and the autosave check box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "files/search_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/eventcontext.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "graphics/graphics.h"
#include "kiv/themes.h"
#include "shell/popupmenu.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calendarstream.h"
#include "snapshots/calendartoolbar.h"
#include "snapshots/calendarwindow.h"
#include "snapshots/calfixture.h"
#include "support/ui/drawntext.h"
#include "support/ui/popupread.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/toolbar.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherToolbarItemComponent;
namespace sn = kiv::snapshots;

const char *k_interface = R"({
  "colors": [
    { "id": "toolbar_background_active", "oncolor": [ 0.875, 0.875, 0.875, 1.0 ] },
    { "id": "toolbar_background_inactive", "oncolor": [ 0.929, 0.929, 0.929, 1.0 ] },
    { "id": "toolbar_enabled_on", "oncolor": [ 0.259, 0.533, 0.878, 1.0 ] },
    { "id": "toolbar_enabled_off", "oncolor": [ 0.2, 0.2, 0.2, 1.0 ] },
    { "id": "toolbar_disabled_active", "oncolor": [ 0.604, 0.604, 0.604, 1.0 ] },
    { "id": "toolbar_disabled_inactive", "oncolor": [ 0.506, 0.506, 0.506, 1.0 ] },
    { "id": "kivwindow_posttext", "oncolor": [ 0.0, 0.0, 0.0, 1.0 ] }
  ],
  "controls": [
    { "id": "k99cal", "classname": "toolbarcalendar", "label": "Calendar", "length": 32, "minlength": 32 },
    { "id": "k99auto", "classname": "toolbarautosavesnapshot", "label": "Autosave Snapshots", "length": 160, "minlength": 160 }
  ],
  "toolbars": [
    { "id": "k99tools", "commands": [ "k99cal", "k99auto" ] }
  ]
})";

symbol *S(const char *s) { return gensym(s); }

// ---- a stand-in snapshot object and window owner ----

struct Fake {
    object_header header;
    long count, current, autosave;
};
std::vector<std::string> &calls() {
    static std::vector<std::string> c;
    return c;
}
void *fake_num(Fake *x) { return reinterpret_cast<void *>(x->count); }
void *fake_cur(Fake *x) { return reinterpret_cast<void *>(x->current); }
void *fake_name(Fake *, long i) { return S(("snap " + std::to_string(i)).c_str()); }
void *fake_propose(Fake *, long i) { return S(("proposed " + std::to_string(i)).c_str()); }
void *fake_update(Fake *) { return nullptr; }
void *fake_add(Fake *, symbol *, long argc, atom *argv) {
    eventcontext *c = eventcontext_get();
    std::string s = "addsnapshot";
    for (long i = 0; i < argc; ++i)
        s += " " + (atom_gettype(&argv[i]) == atomtype_sym ? std::string(atom_getsym(&argv[i])->name)
                                                             : std::to_string(atom_getlong(&argv[i])));
    if (c) s += " (" + std::to_string(c->kind) + "/" + std::to_string(c->variant) + ")";
    calls().push_back(s);
    return nullptr;
}
void *fake_restore(Fake *, long i) {
    calls().push_back("restore " + std::to_string(i));
    return nullptr;
}
void *fake_getauto(Fake *x) { return reinterpret_cast<void *>(x->autosave); }
void *fake_setauto(Fake *x, long v) {
    calls().push_back("setautosavesnapshotstate " + std::to_string(v));
    x->autosave = v;
    return nullptr;
}

Fake *fake_new(long count, long current) {
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("k99fake", nullptr, nullptr, long(sizeof(Fake)), nullptr, 0);
        auto cant = [](method m, const char *n) { class_addmethod(c, m, n, atomtype_cant, 0); };
        cant(reinterpret_cast<method>(&fake_num), "getnumsnapshots");
        cant(reinterpret_cast<method>(&fake_cur), "getcurrentsnapshot");
        cant(reinterpret_cast<method>(&fake_name), "getsnapshotname");
        cant(reinterpret_cast<method>(&fake_propose), "proposename");
        cant(reinterpret_cast<method>(&fake_update), "updatefilesnapshots");
        cant(reinterpret_cast<method>(&fake_getauto), "getautosavesnapshotstate");
        cant(reinterpret_cast<method>(&fake_setauto), "setautosavesnapshotstate");
        class_addmethod(c, reinterpret_cast<method>(&fake_add), "addsnapshot", atomtype_gimme, 0);
        class_addmethod(c, reinterpret_cast<method>(&fake_restore), "restore", atomtype_long, 0);
        class_register(S("nobox"), c);
    }
    auto *x = static_cast<Fake *>(object_alloc(c));
    x->count = count;
    x->current = current;
    x->autosave = 0;
    return x;
}

// What the lesson opener was handed.
std::vector<std::string> &opened() {
    static std::vector<std::string> o;
    return o;
}
long open_lesson(const char *name, short path, uint32_t type) {
    char folder[4096] = "";
    path_toabsolutesystempath(path, "", folder);
    opened().push_back(std::string(folder) + "|" + name + "|" + (type == 'less' ? "less" : "other"));
    return 0;
}

class CalendarWindowTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static bool defined = [] {
            dictionary *d = dictionary_fromjsonstring(k_interface);
            interface_fromdictionary(d);
            object_free(d);
            atom where;
            atom_setsym(&where, S(KIV_SOURCE_DIR "/resources/interfaces"));
            path_message_setsearchpath(1, &where, true);
            return true;
        }();
        (void)defined;
        sn::calendar_setstreammode(false);
        sn::recent_setlessonopener(&open_lesson);
        opened().clear();
        calls().clear();
        cal::now_ms() = cal::at(2024, 5, 15, 10);
    }
    void TearDown() override {
        for (t_patcherview *v : shownviews)
            if (sn::calendarwindow_isopen(v)) sn::calendarwindow_toggle(v);
        sn::recent_setlessonopener(nullptr);
        sn::toolbarcalendar_setweekstart(0);
        sn::calendargrid_overridefirstweekday(0);
        ViewTest::TearDown();
        for (void *f : fakes) object_free(f);
    }
    t_patcherview *shown() {
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,700.0,420.0],"toolbarid":"k99tools")", {}));
        t_patcherview *v = view(p);
        made.push_back(v);
        shownviews.push_back(v);
        object_method(v, S("vis"));
        v->frame->getTopLevelComponent()->toFront(true);
        settle();
        return v;
    }
    static void settle(int ms = 40) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }
    static juce::Component *control(t_patcherview *v, const char *name) {
        for (auto *i : v->frame->toolbars[0]->itemComponents())
            if (i->definitionName() == name) return i->controlComponent.get();
        return nullptr;
    }
    static void click(juce::Component &c, juce::Point<int> at) {
        Input in(*c.getTopLevelComponent());
        in.move(c, at);
        in.press(c, at, juce::ModifierKeys::leftButtonModifier);
        in.release(c, at);
    }
    // The component showing the popup's patcher.
    static juce::Component *popup_canvas(void *window) {
        auto *holder = static_cast<t_patcherview *>(sn::calendarwindow_holder(window));
        return holder && holder->canvas ? static_cast<juce::Component *>(holder->canvas) : nullptr;
    }
    cal::CalendarEnv env;
    std::vector<t_patcherview *> shownviews;
    std::vector<void *> fakes;
};

TEST_F(CalendarWindowTest, TheToolbarButtonOpensAndClosesThePopup) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    juce::Component *button = control(v, "k99cal");
    ASSERT_NE(button, nullptr);
    click(*button, button->getLocalBounds().getCentre());
    settle();
    ASSERT_EQ(sn::calendarwindow_isopen(v), 1);
    void *w = sn::calendarwindow_of(v);
    ASSERT_NE(w, nullptr);
    // The popup shows the tabs and the month grid of today.
    settle(600);  // past the holder's animation
    juce::Component *canvas = popup_canvas(w);
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->isShowing());
    const std::string read = ocr(snapshot(*canvas), 3);
    EXPECT_TRUE(ocr_contains(read, "Grid View")) << read;
    EXPECT_TRUE(ocr_contains(read, "May")) << read;
    EXPECT_TRUE(ocr_contains(read, "2024")) << read;
    click(*button, button->getLocalBounds().getCentre());
    settle();
    EXPECT_EQ(sn::calendarwindow_isopen(v), 0);
    // Locking the patcher closes an open popup.
    sn::calendarwindow_toggle(v);
    ASSERT_EQ(sn::calendarwindow_isopen(v), 1);
    object_attr_setlong(v, S("locked"), 1);
    settle();
    EXPECT_EQ(sn::calendarwindow_isopen(v), 0);
}

TEST_F(CalendarWindowTest, TheDayMenuListsTheRecordsByKindAndOpensTheChosenOne) {
    NEED_DISPLAY();
    const std::string done = env.file("lessons", "intro.kivlesson");
    const std::string started = env.file("more", "rb.kivlesson");
    cal::record(done, "Intro", "completed_lesson");
    cal::record(started, "R&B Lesson", "lesson");
    t_patcherview *v = shown();
    sn::calendarwindow_toggle(v);
    void *w = sn::calendarwindow_of(v);
    ASSERT_NE(w, nullptr);
    // The grid asks the window: today has a completed lesson.
    void *grid = sn::calendarwindow_grid(w);
    ASSERT_NE(grid, nullptr);
    long state = -1;
    object_method(w, S("getdaystate"), reinterpret_cast<void *>(2024L), reinterpret_cast<void *>(5L),
                  reinterpret_cast<void *>(15L), &state);
    EXPECT_EQ(state, 2);
    systime_daterecord date{2024, 5, 15, 0, 0, 0, 0};
    t_jpopupmenu *menu = nullptr;
    // The section headers take the theme's calendar header colour, not the
    // menus' own header colour.
    // (The shipped theme's value comes back afterwards.)
    if (dictionary *d = dictionary_fromjsonstring(R"({"id":"calendar_menu_header","oncolor":[0.8,0.1,0.1,1.0]})")) {
        jcolor_fromdictionary(d);
        object_free(d);
    }
    object_method(w, S("calendarmenu"), &date, &menu);
    const double shipped[4] = {0.4, 0.4, 0.4, 1};
    jcolor_setcolor(S("calendar_menu_header"), shipped);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(shell::jpopupmenu_lookandfeel(menu).findColour(juce::PopupMenu::headerTextColourId),
              jrgba_to_juce(jrgba{0.8, 0.1, 0.1, 1}));
    const std::string read = show_popup_and_read(menu, v->frame->getTopLevelComponent());
    jpopupmenu_destroy(menu);
    EXPECT_TRUE(ocr_contains(read, "Completed Lessons")) << read;
    // A second section header "Lessons" below the first.
    const size_t first = read.find("Lessons");
    EXPECT_NE(first, std::string::npos) << read;
    EXPECT_NE(read.find("Lessons", first + 7), std::string::npos) << read;
    EXPECT_TRUE(ocr_contains(read, "RB Lesson")) << read;
    EXPECT_FALSE(ocr_contains(read, "R&B")) << read;
    // Item 1 is the completed lesson: choosing it opens that lesson.
    object_method(w, S("menuresult"), reinterpret_cast<void *>(1L));
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_NE(opened()[0].find("lessons|intro.kivlesson|less"), std::string::npos) << opened()[0];
    // A day without records gives no menu.
    systime_daterecord empty{2024, 5, 3, 0, 0, 0, 0};
    menu = nullptr;
    object_method(w, S("calendarmenu"), &empty, &menu);
    EXPECT_EQ(menu, nullptr);
}

// Reads the day menu a real press on a grid cell shows (from inside its modal
// loop) and closes it: where it showed on the screen and the text OCR reads.
class DayMenuReader : private juce::Timer {
public:
    DayMenuReader() { startTimer(20); }
    ~DayMenuReader() override { stopTimer(); }
    juce::Rectangle<int> bounds;
    std::string read;

private:
    void timerCallback() override {
        juce::Component *menu = open_popup_menu();
        if (!menu) return;
        bounds = menu->getScreenBounds();
        read = ocr(snapshot(*menu));
        juce::PopupMenu::dismissAllActiveMenus();
    }
};

// A press on a day with activity opens the day's menu just below the pressed
// cell; the menu lists the documents saved that day (saved as a user saves a
// patcher) beside the lessons, and choosing the document opens that file.
TEST_F(CalendarWindowTest, ADaysMenuOpensBelowItsCellAndListsTheFilesSavedThatDay) {
    NEED_DISPLAY();
    cal::record(env.file("lessons", "intro.kivlesson"), "Intro", "lesson");
    const std::string file = env.file("work", "mywork.kivpat");
    char leaf[PATH_NAME_MAX] = "";
    short folder = 0;
    ASSERT_EQ(path_frompathname(file.c_str(), &folder, leaf), 0);
    jpatcher *doc = load(patcher_text(R"("rect":[0.0,0.0,200.0,200.0])", {}));
    ASSERT_EQ(jpatcher_saveto(doc, nullptr, leaf, folder), KIV_ERR_NONE);

    sn::calendargrid_overridefirstweekday(1);  // weeks from Sunday: 15 May 2024 is cell 17
    t_patcherview *v = shown();
    sn::calendarwindow_toggle(v);
    void *w = sn::calendarwindow_of(v);
    ASSERT_NE(w, nullptr);
    settle(600);  // past the holder's animation
    auto *holder = static_cast<t_patcherview *>(sn::calendarwindow_holder(w));
    ASSERT_TRUE(holder && holder->canvas);
    views::BoxComponent *grid = holder->canvas->findBoxComponent(sn::calendarwindow_grid(w));
    ASSERT_NE(grid, nullptr);
    // Cell 17 is row 2 of the days (below the title row), column 3; its
    // rectangle on the screen, 240 / 7 pixels a side.
    const double c = 240.0 / 7;
    const int inset = (grid->getWidth() - 240) / 2;
    const juce::Point<int> corner = grid->getScreenPosition() + juce::Point<int>(inset, inset);
    const juce::Rectangle<int> cell(corner.x + int(3 * c), corner.y + int(3 * c), int(c), int(c));
    DayMenuReader reader;
    for (int attempt = 0; attempt < 4 && reader.read.empty(); ++attempt) {
        v->frame->getTopLevelComponent()->toFront(true);
        settle();
        click(*grid, grid->getLocalPoint(nullptr, cell.getCentre()));
        settle();
    }
    ASSERT_FALSE(reader.bounds.isEmpty()) << "no menu showed";
    // Below the cell (or above it when there is no room below), from its left edge.
    EXPECT_LE(std::abs(reader.bounds.getX() - cell.getX()), 30) << reader.bounds.toString() << " for " << cell.toString();
    EXPECT_TRUE(std::abs(reader.bounds.getY() - cell.getBottom()) <= 30 ||
                std::abs(reader.bounds.getBottom() - cell.getY()) <= 30)
        << reader.bounds.toString() << " for " << cell.toString();
    EXPECT_TRUE(ocr_contains(reader.read, "Lessons")) << reader.read;
    EXPECT_TRUE(ocr_contains(reader.read, "Documents")) << reader.read;
    EXPECT_TRUE(ocr_contains(reader.read, "mywork")) << reader.read;
    // Item 2 (after the lesson) is the document: choosing it opens the saved file.
    opened().clear();
    sn::recent_setdocumentopener(&open_lesson);
    object_method(w, S("menuresult"), reinterpret_cast<void *>(2L));
    sn::recent_setdocumentopener(nullptr);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_NE(opened()[0].find("work|mywork.kivpat|other"), std::string::npos) << opened()[0];
}

TEST_F(CalendarWindowTest, TheStreamTabListsThePeriodsAndFollowsNewRecords) {
    NEED_DISPLAY();
    const std::string f = env.file("docs", "a.kivpat"), g = env.file("docs", "b.kivpat");
    const int64_t today = cal::at(2024, 5, 15, 10);
    cal::now_ms() = today - 7 * 86400000LL;
    cal::record(f, "Week Old", "document", "JSON");
    cal::now_ms() = today - 35 * 86400000LL;
    cal::record(f, "Too Old", "document", "JSON");
    cal::now_ms() = today;
    cal::record(f, "Same Time A", "document", "JSON");
    cal::record(g, "Same Time B", "document", "JSON");  // recorded in the same second
    t_patcherview *v = shown();
    sn::calendarwindow_toggle(v);
    void *w = sn::calendarwindow_of(v);
    ASSERT_NE(w, nullptr);
    settle(600);
    // A real click on the "Stream View" tab.
    juce::Component *canvas = popup_canvas(w);
    ASSERT_NE(canvas, nullptr);
    click(*canvas, {180, 15});
    settle();
    EXPECT_TRUE(sn::calendar_streammode());
    void *stream = sn::calendarwindow_stream(w);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(object_attr_getlong(stream, S("hidden")), 0);
    EXPECT_EQ(object_attr_getlong(sn::calendarwindow_grid(w), S("hidden")), 1);
    sn::CalendarStreamComponent *c = sn::calendarstream_component(stream);
    ASSERT_NE(c, nullptr);
    juce::TreeViewItem *root = c->getRootItem();
    // Two headers: today (both records of the same time) and 7 days ago (once); nothing of 35 days ago.
    ASSERT_EQ(root->getNumSubItems(), 2);
    auto *h0 = dynamic_cast<sn::CalendarStreamHeaderItem *>(root->getSubItem(0));
    auto *h1 = dynamic_cast<sn::CalendarStreamHeaderItem *>(root->getSubItem(1));
    ASSERT_TRUE(h0 && h1);
    EXPECT_EQ(h0->getCategory(), S("today"));
    EXPECT_EQ(h0->getNumSubItems(), 2);
    EXPECT_EQ(h1->getCategory(), S("7daysago"));
    EXPECT_EQ(h1->getNumSubItems(), 1);
    settle(100);
    const std::string read = ocr(snapshot(*canvas), 3);
    EXPECT_TRUE(ocr_contains(read, "Same Time B")) << read;
    EXPECT_TRUE(ocr_contains(read, "Week Old")) << read;
    EXPECT_FALSE(ocr_contains(read, "Too Old")) << read;
    // A new recording shows at once, and a double click opens the record.
    const std::string lesson = env.file("lessons", "new.kivlesson");
    cal::record(lesson, "Fresh Lesson", "lesson");
    root = c->getRootItem();
    ASSERT_EQ(root->getSubItem(0)->getNumSubItems(), 3);
    auto *row = dynamic_cast<sn::CalendarItem *>(root->getSubItem(0)->getSubItem(2));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameText(), "Fresh Lesson");
    settle(100);
    const juce::Rectangle<int> r = row->getItemPosition(true);
    Input in(*c->getTopLevelComponent());
    in.double_click(c->getTree(), r.getCentre());
    settle();
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_NE(opened()[0].find("new.kivlesson"), std::string::npos);
    // Another window opened later shows the stream too.
    t_patcherview *v2 = shown();
    sn::calendarwindow_toggle(v2);
    void *w2 = sn::calendarwindow_of(v2);
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(object_attr_getlong(sn::calendarwindow_stream(w2), S("hidden")), 0);
}

TEST_F(CalendarWindowTest, TheCalendarButtonDrawsTheMonthAsDots) {
    NEED_DISPLAY();
    // January 2025 begins on a Wednesday and has 31 days.
    auto first_row = [](long weekstart) {
        long n = 0, rows = 0;
        for (const auto &d : sn::toolbarcalendar_dots(2025, 1, weekstart)) {
            if (d.row == 0) ++n;
            rows = std::max<long>(rows, d.row + 1);
        }
        return std::pair<long, long>{n, rows};
    };
    EXPECT_EQ(first_row(1), (std::pair<long, long>{4, 5}));
    EXPECT_EQ(first_row(2).first, 5);
    // Drawn: four dots in the first row, at columns 3 to 6.
    cal::now_ms() = cal::at(2025, 1, 20);
    sn::toolbarcalendar_setweekstart(1);
    t_patcherview *v = shown();
    juce::Component *button = control(v, "k99cal");
    ASSERT_NE(button, nullptr);
    button->repaint();
    settle();
    const juce::Image img = snapshot(*button);
    const int cx = button->getWidth() / 2, cy = button->getHeight() / 2;
    const juce::Colour bg = img.getPixelAt(1, 1);
    std::vector<int> inked;
    for (int col = 0; col < 7; ++col)
        if (ink(img, {cx - 10 + 3 * col, cy - 9, 2, 3}, bg, 40) > 0) inked.push_back(col);
    EXPECT_EQ(inked, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(ink(img, {cx - 10, cy - 9 + 4 * 5, 21, 3}, bg, 40), 0);  // no sixth row
}

TEST_F(CalendarWindowTest, TheSnapshotMenuListsTheSnapshotsAndAddsOne) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,200.0])",
                                    {R"({"box":{"kivclass":"toolbarsnapshotmenu","id":"m","patching_rect":[10,10,150,20]}})"}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    settle();
    void *box = jbox_get_object(ViewTest::box(p, "m"));
    Fake *three = fake_new(3, 1);
    fakes.push_back(three);
    object_attr_setobj(box, S("snapshotobject"), three);
    views::BasicMenu *menu = sn::toolbarsnapshotmenu_menu(box);
    ASSERT_NE(menu, nullptr);
    std::vector<double> values;
    for (const auto &i : menu->items) values.push_back(i.value);
    EXPECT_EQ(values, (std::vector<double>{0, 1, 2, -99}));
    EXPECT_EQ(menu->selected, 1);
    EXPECT_EQ(menu->items[3].text, "New...");
    EXPECT_EQ(menu->items[1].text, "snap 1");
    // Choosing "New..." adds snapshot 3 named as proposed for the current one, as a UI step.
    menu->selected = 3;
    menu->itemSelected();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], "addsnapshot 3 proposed 1 (2/772)");
    menu->selected = 0;
    menu->itemSelected();
    EXPECT_EQ(calls().back(), "restore 0");
    // 20000 snapshots: the first 10000 and "New...".
    Fake *many = fake_new(20000, 0);
    fakes.push_back(many);
    object_attr_setobj(box, S("snapshotobject"), many);
    EXPECT_EQ(menu->items.size(), 10001u);
    // Not an object: cleared, nothing sent.
    atom none;
    atom_setlong(&none, 0);
    object_attr_setvalueof(box, S("snapshotobject"), 1, &none);
    calls().clear();
    menu->selected = 0;
    menu->itemSelected();
    EXPECT_TRUE(calls().empty());
    object_free(v);
}

TEST_F(CalendarWindowTest, TheAutosaveCheckBoxFollowsAndSetsTheOwner) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    Fake *owner = fake_new(0, 0);
    fakes.push_back(owner);
    owner->autosave = 1;
    object_attr_setobj(v, S("owner"), owner);
    settle();
    juce::Component *c = control(v, "k99auto");
    ASSERT_NE(c, nullptr);
    juce::Button *box = sn::toolbarautosavesnapshot_checkbox(c);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->getToggleState());  // bound to the new owner: its state shown
    const std::string read = ocr(snapshot(*c), 4);
    EXPECT_TRUE(ocr_contains(read, "Autosave Snapshot")) << read;
    // The owner reports 0: unticked, nothing sent back.
    owner->autosave = 0;
    object_notify(owner, S("updateautosavesnapshotstate"), nullptr);
    EXPECT_FALSE(box->getToggleState());
    EXPECT_TRUE(calls().empty());
    // A real click in the check box sends 1 to the owner.
    click(*box, {8, box->getHeight() / 2});
    settle();
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back(), "setautosavesnapshotstate 1");
    EXPECT_TRUE(box->getToggleState());
}

}  // namespace
}  // namespace kiv::test
