// The Snapshots tab of a patcher window's drawer: View > Snapshots opens the
// snapshots sidebar in the drawer; its title and rows follow the window's
// selection; a real click on "New..." adds a snapshot of the patcher as one
// undo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "os/testanswer.h"
#include "snapshots/snapshotlistview.h"
#include "snapshots/snapshotsidebar.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"
#include "kiv/patcherview.h"
#include "patcher/patcherqueries.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// A stand-in parameter hub: the patcher can snapshot one value.
struct Hub {
    object_header header;
    double value;
};
class_record *g_hub = nullptr;
void *hub_has(Hub *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *hub_get(Hub *h, dictionary *d) {
    dictionary_appendfloat(d, S("level"), h->value);
    return nullptr;
}
void *hub_set(Hub *h, dictionary *d) {
    dictionary_getfloat(d, S("level"), &h->value);
    return nullptr;
}
void give_hub(void *patcher) {
    if (!g_hub) {
        g_hub = class_new("snapdrawerhub", nullptr, nullptr, long(sizeof(Hub)), nullptr, 0);
        class_addmethod(g_hub, as_method(&hub_has), "hasparameters", atomtype_cant, 0);
        class_addmethod(g_hub, as_method(&hub_get), "getvaluedictionary", atomtype_cant, 0);
        class_addmethod(g_hub, as_method(&hub_set), "setvaluedictionary", atomtype_cant, 0);
        class_register(S("nobox"), g_hub);
    }
    auto *h = static_cast<Hub *>(object_alloc(g_hub));
    h->value = 0.5;
    object_obex_storeflags(patcher, S("_parameter_hub"), h, 1);
}

// The darkest grey level in the text of the list's first row (the "New..."
// row of a list without snapshots), under the section header.
int darkest_in_first_row(juce::Component &list) {
    const juce::Image img = snapshot(list);
    int darkest = 255;
    for (int y = 24; y < 48 && y < img.getHeight(); y++)
        for (int x = 36; x < 110 && x < img.getWidth(); x++) {
            const juce::Colour c = img.getPixelAt(x, y);
            darkest = std::min(darkest, (c.getRed() + c.getGreen() + c.getBlue()) / 3);
        }
    return darkest;
}

class SnapshotsDrawerTest : public ViewTest {
protected:
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
        return v;
    }
    static void run(t_patcherview *v, const char *command) {
        atom rv;
        object_method_typed(v, S(command), 0, nullptr, &rv);
    }
    static void pump(int ms = 150) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }
    // The sidebar's patcher and its list box, from the drawer's view.
    static void *sidebar_box(t_patcherview *v) {
        void *tab = object_attr_getobj(v->drawercontroller, S("activeview"));
        void *p = tab ? object_attr_getobj(tab, S("patcher")) : nullptr;
        void *b = p ? jpatcher_get_firstobject(p) : nullptr;
        return b ? jbox_get_object(b) : nullptr;
    }
    static std::string sidebar_title(t_patcherview *v) {
        void *tab = object_attr_getobj(v->drawercontroller, S("activeview"));
        void *p = tab ? object_attr_getobj(tab, S("patcher")) : nullptr;
        symbol *t = p ? object_attr_getsym(p, S("title")) : nullptr;
        return t ? t->name : "";
    }
};

TEST_F(SnapshotsDrawerTest, TheTabFollowsTheSelectionAndNewAddsAnUndoableSnapshot) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,400.0])",
                                    {vbox_json("obj-1", 40, 40), vbox_json("obj-2", 140, 40)}));
    give_hub(p);
    t_patcherview *v = shown(p);
    ASSERT_NE(v->frame, nullptr);
    // Two selected boxes: no target, an empty list.
    patcherview_selectbox(v, box(p, "obj-1"));
    patcherview_selectbox(v, box(p, "obj-2"));
    run(v, "showsnapshots");
    pump();
    ASSERT_TRUE(v->frame->isDrawerOpen());
    EXPECT_EQ(sidebar_title(v), "snapshots");
    void *lv = sidebar_box(v);
    ASSERT_NE(lv, nullptr);
    EXPECT_EQ(object_attr_getobj(lv, S("refobject")), nullptr);

    // No selection: the patcher's own snapshots.
    v->canvas->clearSelection();
    pump();
    EXPECT_EQ(sidebar_title(v), "patcher snapshots");
    lv = sidebar_box(v);
    ASSERT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(p));
    juce::Component *list = kiv::snapshots::snapshotlistview_component(lv);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isShowing());
    // The list fills the drawer across, also once the drawer is made wider
    // (its divider dragged).
    EXPECT_GT(v->frame->openDrawerWidth(), 0);
    EXPECT_EQ(list->getWidth(), v->frame->openDrawerWidth());
    v->frame->relayout(v->frame->openDrawerWidth() + 80);
    pump();
    EXPECT_EQ(list->getWidth(), v->frame->openDrawerWidth());
    const std::string read = ocr(snapshot(*list));
    EXPECT_TRUE(ocr_contains(read, "Snapshots")) << read;
    EXPECT_TRUE(ocr_contains(read, "New...")) << read;
    // A patcher with parameters can take one: "New..." in the text's colour.
    EXPECT_LT(darkest_in_first_row(*list), 80);

    Input in(*list->getTopLevelComponent());
    in.press(*list, {100, 24 + 12}, juce::ModifierKeys::leftButtonModifier);
    in.release(*list, {100, 24 + 12});
    pump();
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, S("getnumsnapshots")))), 1);
    void *controller = jpatcher_get_controller(p);
    EXPECT_EQ(static_cast<symbol *>(object_method(controller, S("topundocategory"))), S("snapshotlist"));
    object_method(controller, S("undo"));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, S("getnumsnapshots")))), 0);
}

// A patcher without parameters cannot take a snapshot: its list still shows
// "New...", greyed, and a click on it adds nothing.
// The patcher window's right toolbar has a Snapshots button: a click opens the tab.
TEST_F(SnapshotsDrawerTest, TheRightToolbarsSnapshotsButtonOpensTheTab) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(true), 0);
    // File > New Patcher: a window with the editor's toolbars.
    auto *p = static_cast<jpatcher *>(jpatcher_newuntitled());
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    give_hub(p);
    pump();
    auto *v = static_cast<t_patcherview *>(jpatcher_get_firstview(p));
    ASSERT_TRUE(v && v->frame);
    juce::Component *button = v->frame->findToolbarItem("showsnapshots");
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(v->frame->isDrawerOpen());
    Input in(*button->getTopLevelComponent());
    const juce::Point<int> at = button->getLocalBounds().getCentre();
    in.move(*button, at);
    in.press(*button, at, juce::ModifierKeys::leftButtonModifier);
    in.release(*button, at);
    EXPECT_TRUE(pump_until([&] { return v->frame->isDrawerOpen() && sidebar_box(v) != nullptr; }));
}

TEST_F(SnapshotsDrawerTest, NewIsGreyedWhileThePatcherHasNoParameters) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,400.0])", {vbox_json("obj-1", 40, 40)}));
    t_patcherview *v = shown(p);
    ASSERT_NE(v->frame, nullptr);
    v->canvas->clearSelection();
    run(v, "showsnapshots");
    pump();
    void *lv = sidebar_box(v);
    ASSERT_NE(lv, nullptr);
    ASSERT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(p));
    juce::Component *list = kiv::snapshots::snapshotlistview_component(lv);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isShowing());
    const int darkest = darkest_in_first_row(*list);
    EXPECT_GT(darkest, 120) << "New... drawn in the text's colour";
    EXPECT_LT(darkest, 220) << "New... not drawn";
    Input in(*list->getTopLevelComponent());
    in.press(*list, {100, 24 + 12}, juce::ModifierKeys::leftButtonModifier);
    in.release(*list, {100, 24 + 12});
    pump();
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, S("getnumsnapshots")))), 0);
}

// A free-standing sidebar (no host window) follows whichever patcher window
// comes to the front: its list shows that window's patcher, and its title
// says so; the application object going to a window without a patcher view
// leaves it where it was.
TEST_F(SnapshotsDrawerTest, AFreeStandingSidebarFollowsTheActiveWindow) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *a = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {vbox_json("obj-1", 40, 40)}));
    jpatcher *b = load(patcher_text(R"("rect":[500.0,80.0,400.0,300.0])", {vbox_json("obj-1", 40, 40)}));
    give_hub(a);
    give_hub(b);
    t_patcherview *va = shown(a);
    t_patcherview *vb = shown(b);
    void *app = app_object_for_test();
    ASSERT_NE(app, nullptr);
    auto activate = [&](void *w) {
        atom at;
        atom_setobj(&at, w);
        object_attr_setvalueof(app, S("activewindow"), 1, &at);
    };
    auto holder_of = [](t_patcherview *v) -> void * {
        void *h = nullptr;
        object_method(v, S("getholder"), &h);
        return h && zgetfn(h, S("getassoc")) ? h : static_cast<void *>(v);
    };
    object_method(a, S("getsnapshotlist"));
    {
        atom named[2], rv;
        atom_setlong(&named[0], 0);
        atom_setsym(&named[1], S("Alpha"));
        object_method_typed(a, S("addsnapshot"), 2, named, &rv);
    }
    ASSERT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, S("getnumsnapshots")))), 1);
    pump(400);  // the windows settle (a window coming to the front names itself active)
    activate(holder_of(va));

    atom args[2];
    atom_setobj(&args[0], nullptr);
    atom_setobj(&args[1], nullptr);
    void *w = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
    ASSERT_NE(w, nullptr);
    void *lv = kiv::snapshots::snapshotwindow_listview(w);
    void *sp = kiv::snapshots::snapshotwindow_patcher(w);
    EXPECT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(a));
    EXPECT_STREQ(object_attr_getsym(sp, S("title"))->name, "patcher snapshots");

    // It opens in a window of its own, whose list shows the front patcher's
    // snapshots. (Under load a patcher window's late focus event can name it
    // active meanwhile: the front window is named again once all settled.)
    pump(300);
    activate(holder_of(va));
    juce::Component *list = kiv::snapshots::snapshotlistview_component(lv);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isShowing());
    pump();
    std::string read = ocr(snapshot(*list));
    EXPECT_TRUE(ocr_contains(read, "Alpha")) << read;

    activate(holder_of(vb));
    EXPECT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(b));
    pump();
    read = ocr(snapshot(*list));
    EXPECT_FALSE(ocr_contains(read, "Alpha")) << read;
    EXPECT_TRUE(ocr_contains(read, "New...")) << read;

    // A window that is no patcher view (here: nothing) changes nothing.
    activate(nullptr);
    EXPECT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(b));
    // Back to the first.
    activate(holder_of(va));
    EXPECT_EQ(object_attr_getobj(lv, S("refobject")), static_cast<void *>(a));
    object_free(w);
}

// The free-standing sidebar's window carries the sidebar's own toolbars; a
// real click on "Add" adds a snapshot of the front patcher as an undo step of
// that patcher, which the sidebar's "Undo" then takes back.
TEST_F(SnapshotsDrawerTest, TheSidebarWindowHasItsOwnToolbars) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *a = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {vbox_json("obj-1", 40, 40)}));
    give_hub(a);
    t_patcherview *va = shown(a);
    void *app = app_object_for_test();
    ASSERT_NE(app, nullptr);
    atom at;
    atom_setobj(&at, va);
    object_attr_setvalueof(app, S("activewindow"), 1, &at);
    atom args[2];
    atom_setobj(&args[0], nullptr);
    atom_setobj(&args[1], nullptr);
    void *w = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
    ASSERT_NE(w, nullptr);
    pump(300);
    auto *sv = static_cast<t_patcherview *>(jpatcher_get_firstview(kiv::snapshots::snapshotwindow_patcher(w)));
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->frame, nullptr);
    EXPECT_EQ(object_attr_getobj(sv, S("owner")), w);
    auto names_of = [](kiv::views::PatcherToolbarComponent *t) {
        std::vector<std::string> out;
        for (auto *i : t->itemComponents()) out.push_back(i->definitionName().toStdString());
        return out;
    };
    kiv::views::PatcherToolbarComponent *top = sv->frame->toolbars[1].get();
    kiv::views::PatcherToolbarComponent *bottom = sv->frame->toolbars[0].get();
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    const std::vector<std::string> want_top{"snapshotwindowaddsnapshot", "snapshotwindowsnapshot", "snapshotwindowrestore",
                                            "snapshotwindowdeletesnapshot", "closesidebar"};
    const std::vector<std::string> want_bottom{"sidebarpatchersnapshots", "autosavesnapshot", "importsnapshots",
                                               "exportallsnapshots"};
    std::vector<std::string> got_top, got_bottom;
    for (auto &n : names_of(top))
        if (n != "-" && n != "--" && n != " " && n != ":") got_top.push_back(n);
    for (auto &n : names_of(bottom))
        if (n != "-" && n != "--" && n != " " && n != ":") got_bottom.push_back(n);
    EXPECT_EQ(got_top, want_top);
    EXPECT_EQ(got_bottom, want_bottom);
    ASSERT_TRUE(top->isShowing());
    kiv::views::PatcherToolbarItemComponent *add = nullptr;
    for (auto *i : top->itemComponents())
        if (i->definitionName() == "snapshotwindowaddsnapshot") add = i;
    ASSERT_NE(add, nullptr);
    top->itemFactory->updateItemStates();
    EXPECT_TRUE(add->isEnabled()) << add->getWidth() << " " << add->isShowing();
    top->getTopLevelComponent()->toFront(true);
    pump();
    ASSERT_TRUE(kiv::views::toolbar_windowisactive(top));
    Input in(*top->getTopLevelComponent());
    const juce::Point<int> c = add->getLocalBounds().getCentre();
    in.move(*add, c, {});
    in.press(*add, c, juce::ModifierKeys::leftButtonModifier);
    in.release(*add, c);
    pump();
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, S("getnumsnapshots")))), 1);
    EXPECT_EQ(object_method(w, S("undo")), nullptr);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, S("getnumsnapshots")))), 0);
    object_free(w);
}


// The sidebar window's bottom toolbar: a real click on "Export All" writes
// every snapshot of the front patcher into the folder the folder dialog
// gives (answered by the test-answer queue), and a real click on "Import"
// reads the files the file dialog gives back into the list.
TEST_F(SnapshotsDrawerTest, ExportAllAndImportFromTheToolbar) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    os::testanswer_clear();
    jpatcher *a = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {vbox_json("obj-1", 40, 40)}));
    give_hub(a);
    t_patcherview *va = shown(a);
    object_method(a, S("getsnapshotlist"));
    for (const char *name : {"Alpha", "Beta"}) {
        atom named[2], rv;
        atom_setlong(&named[0], 9);
        atom_setsym(&named[1], S(name));
        object_method_typed(a, S("addsnapshot"), 2, named, &rv);
    }
    void *app = app_object_for_test();
    ASSERT_NE(app, nullptr);
    atom at;
    atom_setobj(&at, va);
    object_attr_setvalueof(app, S("activewindow"), 1, &at);
    atom args[2];
    atom_setobj(&args[0], nullptr);
    atom_setobj(&args[1], nullptr);
    void *w = object_new_typed(S("nobox"), S("snapshotwindow"), 2, args);
    ASSERT_NE(w, nullptr);
    pump(300);
    auto *sv = static_cast<t_patcherview *>(jpatcher_get_firstview(kiv::snapshots::snapshotwindow_patcher(w)));
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->frame, nullptr);
    kiv::views::PatcherToolbarComponent *bottom = sv->frame->toolbars[0].get();
    ASSERT_NE(bottom, nullptr);
    auto item = [&](const char *name) -> kiv::views::PatcherToolbarItemComponent * {
        for (auto *i : bottom->itemComponents())
            if (i->definitionName() == name) return i;
        return nullptr;
    };
    auto click = [&](kiv::views::PatcherToolbarItemComponent *i) {
        bottom->itemFactory->updateItemStates();
        ASSERT_TRUE(i->isEnabled());
        bottom->getTopLevelComponent()->toFront(true);
        pump();
        Input in(*bottom->getTopLevelComponent());
        const juce::Point<int> c = i->getLocalBounds().getCentre();
        in.move(*i, c, {});
        in.press(*i, c, juce::ModifierKeys::leftButtonModifier);
        in.release(*i, c);
        pump();
    };
    auto *exportall = item("exportallsnapshots");
    auto *import = item("importsnapshots");
    ASSERT_NE(exportall, nullptr);
    ASSERT_NE(import, nullptr);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kivsnapexport" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    os::testanswer_push_path(folder.string());
    click(exportall);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder / "Alpha.kivsnap"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Beta.kivsnap"));

    // The list emptied, then the two files chosen in the file dialog.
    atom first;
    atom_setlong(&first, 0);
    object_method_typed(a, S("deletesnapshot"), 1, &first, nullptr);
    object_method_typed(a, S("deletesnapshot"), 1, &first, nullptr);
    ASSERT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, S("getnumsnapshots")))), 0);
    os::testanswer_push_path((folder / "Alpha.kivsnap").string());
    os::testanswer_push_path((folder / "Beta.kivsnap").string());
    os::testanswer_push_path("");
    click(import);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, S("getnumsnapshots")))), 2);
    juce::Component *list = kiv::snapshots::snapshotlistview_component(kiv::snapshots::snapshotwindow_listview(w));
    ASSERT_NE(list, nullptr);
    pump();
    const std::string read = ocr(snapshot(*list));
    EXPECT_TRUE(ocr_contains(read, "Alpha")) << read;
    EXPECT_TRUE(ocr_contains(read, "Beta")) << read;
    object_free(w);
    os::testanswer_clear();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kiv::test
