// The snapshots sidebar drawn in a real window under the display: its title,
// the empty list with "New...", clicks on a snapshot row's zones, the context
// menu read from its pixels, and reordering by dragging rows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "snapfixture.h"
#include "snapshots/snapshotlistview.h"
#include "snapshots/snapshotsidebar.h"
#include "support/ui/drawntext.h"
#include "support/ui/popupread.h"

namespace kiv::test::snap {
namespace {

constexpr int kRow = 24;
// Gives the middle of an item's row. Row 0 holds the heading, so item 0 is in the second row: (0 +
// 1) * 24 + 12 = 36, and item 1 is at 60.
int row_y(long item) { return int(item + 1) * kRow + kRow / 2; }

// Runs the message loop for a while. Painting, clicks and timers are handled there, so the effects
// of an action can be checked only after a call to this.
void pump(int ms = 100) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

std::vector<std::string> names(void *o) {
    std::vector<std::string> out;
    long n = ask(o, "getnumsnapshots");
    for (long i = 0; i < n; ++i) out.push_back(name_at(o, i));
    return out;
}

// A press, a drag in steps with the button held, and a release, fed to the window.
struct Mouse {
    // The component must already be on the desktop, because events go through its window peer.
    juce::Component &c;
    // Event times are counted up from here instead of being read from the clock, so the gaps
    // between events do not depend on how fast the test runs.
    juce::int64 t = juce::Time::currentTimeMillis();
    void send(juce::Point<int> p, juce::ModifierKeys mods, int gap = 40) {
        t += gap;
        // The global modifier state is set along with the event's own, so code that asks for the
        // current buttons sees the same state as the event reports.
        juce::ModifierKeys::currentModifiers = mods;
        c.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), mods,
                                      juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, t);
    }
    void drag(juce::Point<int> from, juce::Point<int> to) {
        const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
        // Moves to the start with no button down and a gap of 600 ms, so that the press is not
        // taken for the second click of an earlier one.
        send(from, {}, 600);
        send(from, left);
        // Six steps with the button held. Multiplying before dividing makes the last step, i = 6,
        // end exactly on the target point.
        for (int i = 1; i <= 6; ++i) send(from + (to - from) * i / 6, left);
        send(to, {});
        // The modifier state outlives this object, so it is cleared for whatever runs next.
        juce::ModifierKeys::currentModifiers = {};
    }
};

// Opens a sidebar window on a target without a host and keeps its list box and component at hand.
// Both belong to the window and end with it, so tests put it in an inner block that closes before
// the target is freed.
struct Sidebar {
    void *window = nullptr;
    void *box = nullptr;
    juce::Component *component = nullptr;
    explicit Sidebar(void *target) {
        atom args[2];
        atom_setobj(&args[0], target);
        atom_setobj(&args[1], nullptr);
        window = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
        box = kiv::snapshots::snapshotwindow_listview(window);
        // The list gets a view before its component is asked for, since this window has no host to
        // give it one.
        object_method(box, S("newpatcherview"), nullptr);
        component = kiv::snapshots::snapshotlistview_component(box);
    }
    ~Sidebar() { object_free(window); }
    std::string title() const {
        symbol *t = object_attr_getsym(kiv::snapshots::snapshotwindow_patcher(window), S("title"));
        return t ? t->name : "";
    }
};

TEST(SnapshotSidebarTest, TheTitleNamesTheTarget) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    dictionary *d = dictionary_new();
    atom a;
    atom_setobj(&a, d);
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    {
        Sidebar s(patcher);
        EXPECT_EQ(s.title(), "patcher snapshots");
        // Taking the target away must change the title at once, without a new window.
        object_method(s.window, S("settarget"), nullptr);
        EXPECT_EQ(s.title(), "snapshots");
        // Without a target the list has no rows, not even "New...".
        EXPECT_EQ(kiv::snapshots::snapshotlistview_selected(s.box), -1);
    }
    object_free(patcher);
}

TEST(SnapshotSidebarTest, AnEmptyListShowsNewAndAClickOnItAdds) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    {
        Sidebar s(o);
        ASSERT_NE(s.component, nullptr);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        const std::string read = ocr(*s.component);
        EXPECT_TRUE(ocr_contains(read, "Snapshots")) << read;
        EXPECT_TRUE(ocr_contains(read, "New...")) << read;
        // With no snapshots, "New..." takes the first item row, whose middle is at y = 36.
        desk.click({100, row_y(0)});
        pump();
        EXPECT_EQ(ask(o, "getnumsnapshots"), 1);
    }
    owner_free(o);
}

TEST(SnapshotSidebarTest, ClicksOnARowRestoreToggleOrSelect) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    const char *const words[] = {"Intro", "Verse", "Chorus"};
    for (int i = 0; i < 3; ++i) {
        o->value = i;
        send(o, "addsnapshot", std::to_string(i) + " " + words[i]);
    }
    // Matches none of the stored values 0, 1 and 2, so an unwanted restore would show.
    o->value = 99;
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        // The x positions test the edges of a row's zones: 41 still restores, 42 and 53 both
        // switch embedding, and from 54 on a click selects.
        desk.click({54, row_y(2)});
        pump();
        EXPECT_EQ(kiv::snapshots::snapshotlistview_selected(s.box), 2);
        // The embed state is read first and compared relative to that, so the test does not depend
        // on the default.
        long embedded = ask(o, "getembedsnapshot", 1, true);
        desk.click({42, row_y(1)});
        pump();
        EXPECT_EQ(ask(o, "getembedsnapshot", 1, true), embedded ? 0 : 1);
        desk.click({53, row_y(1)});
        pump();
        EXPECT_EQ(ask(o, "getembedsnapshot", 1, true), embedded);
        desk.click({54, row_y(1)});
        pump();
        EXPECT_EQ(kiv::snapshots::snapshotlistview_selected(s.box), 1);
        // Selecting rows and switching embedding must not have restored anything so far.
        EXPECT_EQ(o->value, 99);
        desk.click({41, row_y(1)});
        pump();
        EXPECT_EQ(o->value, 1);
        EXPECT_EQ(ask(o, "getcurrentsnapshot"), 1);
        // The names are drawn.
        const std::string read = ocr(*s.component);
        EXPECT_TRUE(ocr_contains(read, "Chorus")) << read;
    }
    owner_free(o);
}

TEST(SnapshotSidebarTest, ARightClickShowsTheContextMenu) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "0 Only");
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        // The click is to the right of the restore and embed zones, on the name part of the row.
        desk.click({120, row_y(0)}, juce::ModifierKeys::rightButtonModifier);
        pump(300);
        juce::Component *menu = open_popup_menu();
        ASSERT_NE(menu, nullptr);
        const std::string read = ocr(*menu);
        // The items are looked for one by one in the text read from the menu's pixels, so neither
        // their order nor further items matter.
        for (const char *item : {"Restore Snapshot", "Snapshot", "Add Snapshot", "Embed Snapshot", "Rename Snapshot",
                                 "Delete Snapshot", "Show in Explorer"})
            EXPECT_TRUE(ocr_contains(read, item)) << item << " in " << read;
        // The menu is a window of its own, so it is closed before the sidebar it belongs to goes
        // away.
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
    }
    owner_free(o);
}

TEST(SnapshotSidebarTest, DraggingARowMovesTheSnapshot) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    for (int i = 0; i < 7; ++i) send(o, "addsnapshot", std::to_string(i) + " S" + std::to_string(i));
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        Mouse m{*s.component};
        // Snapshot 2 onto the top edge of snapshot 5: movesnapshot 2 4.
        m.drag({120, row_y(2)}, {120, (5 + 1) * kRow});
        pump();
        EXPECT_EQ(names(o), (std::vector<std::string>{"S0", "S1", "S3", "S4", "S2", "S5", "S6"}));
        // Snapshot 5 onto the top edge of snapshot 2: movesnapshot 5 2.
        m.drag({120, row_y(5)}, {120, (2 + 1) * kRow});
        pump();
        EXPECT_EQ(names(o), (std::vector<std::string>{"S0", "S1", "S5", "S3", "S4", "S2", "S6"}));
    }
    owner_free(o);
}

TEST(SnapshotSidebarTest, CommandsAreEnabledByTheSelectionAndAutosaveReachesTheTarget) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "0 One");
    {
        Sidebar s(o);
        // Asks whether a command is enabled. The answer comes back as a pointer holding a number,
        // and handled must be set to 1, which tells a disabled command from one the window does
        // not know.
        auto enabled = [&](const char *command) {
            long handled = 0;
            long r = long(reinterpret_cast<intptr_t>(object_method(s.window, S("updatecommand"), S(command), &handled)));
            EXPECT_EQ(handled, 1);
            return r;
        };
        // Restoring needs a selected row, while adding and exporting do not.
        EXPECT_EQ(enabled("snapshotwindowrestore"), 0);
        EXPECT_EQ(enabled("snapshotwindowaddsnapshot"), 1);
        EXPECT_EQ(enabled("exportallsnapshots"), 1);
        object_attr_setlong(s.box, S("selectedsnapshot"), 0);
        EXPECT_EQ(object_attr_getlong(s.box, S("selectedsnapshot")), 0);
        EXPECT_EQ(enabled("snapshotwindowrestore"), 1);
        EXPECT_EQ(enabled("snapshotwindowdeletesnapshot"), 1);
        EXPECT_EQ(enabled("undo"), 0);  // no window, no controller
        // The toolbar item's autosave switch is the target's `autosave`.
        EXPECT_EQ(object_method(s.window, S("getautosavesnapshotstate")), nullptr);
        object_method(s.window, S("setautosavesnapshotstate"), reinterpret_cast<void *>(1));
        EXPECT_EQ(object_attr_getlong(o, S("autosave")), 1);
        EXPECT_EQ(object_method(s.window, S("getautosavesnapshotstate")), reinterpret_cast<void *>(1));
        EXPECT_EQ(object_method(s.window, S("toolbarcommandvisible"), S("sidebarpatchersnapshots")), nullptr);
    }
    owner_free(o);
}

// Searches the component and its children depth first. Null means that no rename field is open,
// which the tests use as a check of its own.
juce::TextEditor *find_editor(juce::Component &c) {
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c)) return e;
    for (auto *child : c.getChildren())
        if (auto *e = find_editor(*child)) return e;
    return nullptr;
}

TEST(SnapshotSidebarTest, RenamingInPlaceStoresTheNameOnReturnOnly) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "0 Intro");
    send(o, "addsnapshot", "1 Verse");
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        desk.double_click({100, row_y(1)});
        pump(300);
        juce::TextEditor *editor = find_editor(*s.component);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getText(), "Verse");
        editor->setText("Bridge");
        // Return stores the edited text and closes the field. Until then the list keeps the old
        // name.
        desk.key(juce::KeyPress(juce::KeyPress::returnKey));
        pump(300);
        EXPECT_EQ(names(o), (std::vector<std::string>{"Intro", "Bridge"}));
        EXPECT_EQ(find_editor(*s.component), nullptr);
        // Escape discards the edit.
        desk.double_click({100, row_y(0)});
        pump(300);
        editor = find_editor(*s.component);
        ASSERT_NE(editor, nullptr);
        editor->setText("Nope");
        desk.key(juce::KeyPress(juce::KeyPress::escapeKey));
        pump(300);
        EXPECT_EQ(names(o), (std::vector<std::string>{"Intro", "Bridge"}));
    }
    owner_free(o);
}

// A rename asked for a row whose field cannot open (it is not the selected
// row) is dropped after a while; an open field is left alone.
TEST(SnapshotSidebarTest, APendingRenameIsDroppedButAnOpenFieldStays) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "0 Intro");
    send(o, "addsnapshot", "1 Verse");
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        desk.click({100, row_y(0)});
        pump();
        // Row 0 is selected, so the request to edit row 1 has to wait.
        object_attr_setlong(s.box, S("rowtoedit"), 1);
        pump(200);
        EXPECT_EQ(find_editor(*s.component), nullptr);
        // After 200 ms the request is still pending though no field has opened; it is dropped only
        // by the end of the longer wait below.
        EXPECT_EQ(object_attr_getlong(s.box, S("rowtoedit")), 1);
        pump(1300);
        EXPECT_EQ(object_attr_getlong(s.box, S("rowtoedit")), -1);

        desk.double_click({100, row_y(1)});
        // Waits as long as the 200 + 1300 ms that were enough to drop the pending request, so a
        // field closed by the same timeout would be noticed.
        pump(1500);
        juce::TextEditor *editor = find_editor(*s.component);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(object_attr_getlong(s.box, S("rowtoedit")), 1);
        EXPECT_EQ(editor->getText(), "Verse");
        desk.key(juce::KeyPress(juce::KeyPress::escapeKey));
        pump(300);
        EXPECT_EQ(names(o), (std::vector<std::string>{"Intro", "Verse"}));
    }
    owner_free(o);
}

TEST(SnapshotSidebarTest, KeysRestoreAndDelete) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    o->value = 1;
    send(o, "addsnapshot", "0 One");
    o->value = 2;
    send(o, "addsnapshot", "1 Two");
    // Differs from both stored values, so the 1 checked later must come from the restore.
    o->value = 5;
    {
        Sidebar s(o);
        OnDesktop desk(*s.component, {100, 100, 250, 300});
        pump();
        // Return and Delete act on the selected row, so a row is selected first.
        desk.click({100, row_y(0)});
        pump();
        desk.key(juce::KeyPress(juce::KeyPress::returnKey));
        pump();
        EXPECT_EQ(o->value, 1);
        desk.key(juce::KeyPress(juce::KeyPress::deleteKey));
        pump();
        EXPECT_EQ(names(o), (std::vector<std::string>{"Two"}));
        // A click on "New..." adds one.
        desk.click({100, row_y(1)});
        pump();
        EXPECT_EQ(names(o).size(), 2u);
    }
    owner_free(o);
}


// A stand-in for the view of the window whose drawer shows the sidebar: it
// answers getholder and records the view it is offered with setdocwindowview.
struct HostView {
    // The object header has to be the first member, because the object system handles a pointer to
    // this struct as a pointer to an object.
    object_header header;
    void *offered;
    long asked;
};
void *host_getholder(HostView *h, void **out) {
    ++h->asked;
    // Reports that there is no holder, so the window has to go on with the host's view alone.
    if (out) *out = nullptr;
    return nullptr;
}
void *host_setdocwindowview(HostView *h, void *view) {
    h->offered = view;
    return nullptr;
}
class_record *host_class() {
    // The static local registers the class on the first call only; later calls return the same
    // record.
    static class_record *c = [] {
        class_record *r = class_new("snaptesthostview", nullptr, nullptr, long(sizeof(HostView)), nullptr, 0);
        class_addmethod(r, as_method(&host_getholder), "getholder", atomtype_cant, 0);
        class_addmethod(r, as_method(&host_setdocwindowview), "setdocwindowview", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

TEST(SnapshotSidebarTest, WithAHostTheSidebarOffersTheHostAViewOfItsPatcher) {
    KIV_NEEDS_DISPLAY();
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "0 Shown");
    auto *host = static_cast<HostView *>(object_alloc(host_class()));
    // The fields are set by hand before the window is created, because the window calls the host
    // while it is being built.
    host->offered = nullptr;
    host->asked = 0;
    atom args[2];
    atom_setobj(&args[0], o);
    atom_setobj(&args[1], host);
    void *w = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(host->asked, 1);
    // Required before the checks below, as they read attributes of the offered view.
    ASSERT_NE(host->offered, nullptr);
    // The offered view is the window's view, of the sidebar's own patcher.
    EXPECT_EQ(object_attr_getobj(w, S("patcherview")), host->offered);
    EXPECT_EQ(object_attr_getobj(host->offered, S("patcher")), kiv::snapshots::snapshotwindow_patcher(w));
    EXPECT_EQ(object_attr_getobj(host->offered, S("owner")), w);
    // The drawer then asks for a view to embed, which replaces it and shows the list.
    void *embedded = object_method(w, S("makepatcherview"), reinterpret_cast<void *>(1));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(object_attr_getobj(w, S("patcherview")), embedded);
    void *box = kiv::snapshots::snapshotwindow_listview(w);
    object_method(box, S("newpatcherview"), nullptr);
    juce::Component *list = kiv::snapshots::snapshotlistview_component(box);
    ASSERT_NE(list, nullptr);
    {
        OnDesktop desk(*list, {100, 100, 250, 300});
        pump();
        const std::string read = ocr(*list);
        EXPECT_TRUE(ocr_contains(read, "Shown")) << read;
    }
    // The window goes first, as it was made with both the host and the owner and may still refer
    // to them.
    object_free(w);
    object_free(host);
    owner_free(o);
}

}  // namespace
}  // namespace kiv::test::snap
