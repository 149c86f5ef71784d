// Tests of the console window: the controller's patcher and window (one
// window however often it is opened, the stored rect and the deferred
// preference write), saving the shown posts, the sidebar console's defaults,
// the viewer box's rows rendered into images and its right-click menu, and
// showing and selecting a posting object in its patcher.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "console/content.h"
#include "dataview/realinput.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "os/testanswer.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/symbols.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolerows.h"
#include "shell/consoletestowner.h"
#include "shell/consolewindow.h"
#include "shell/popupmenu.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"
#include "views/drawercontroller.h"
#include "support/ui/shippedinterface.h"

namespace {

using kiv::test::list_post;

// A box that posts: the poster of the tests, with a patcher and a box.
struct cwbox {
    jbox box;
};
// Filled in by start_classes, which has to run before a patcher with such a box is loaded, since
// cwbox_new allocates from it.
class_record *g_cwbox = nullptr;

// Makes the box in stages: the memory, the box part from the creation arguments, the link from the
// box to its object, and last jbox_ready, which declares it complete. If the box part fails, the
// object is freed and null goes back to the loader.
void *cwbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<cwbox *>(object_alloc(g_cwbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}
void cwbox_free(cwbox *x) { jbox_free(&x->box); }

// Runs its body once per process, because the classes stay registered from one test to the next.
// The patcher and window classes come before the console, which is built on both.
void start_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    patcher_classes_init();
    jwind_classinit();
    kiv::consolewindow_install();
    g_cwbox = class_new("cwbox", kiv::as_method(&cwbox_new), kiv::as_method(&cwbox_free), long(sizeof(cwbox)),
                        nullptr, atomtype_gimme, 0);
    g_cwbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_cwbox, 0);
    // Registered among the boxes, unlike the bare posters of the list and model tests, because the
    // patcher text names this class as the kivclass of a box.
    class_register(gensym("box"), g_cwbox);
}

std::string one_box_patcher() {
    // The id obj-1 and the class name are relied on elsewhere: poster() looks the box up by that
    // id, and the clipboard texts expected below begin with cwbox.
    return R"({"patcher":{"rect":[100.0,100.0,400.0,300.0],"boxes":[{"box":{"kivclass":"cwbox","id":"obj-1",)"
           R"("patching_rect":[30.0,40.0,60.0,22.0]}}]}})";
}

juce::Colour c(const jrgba &x) { return jrgba_to_juce(x); }

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        KIV_NEEDS_DISPLAY();
        start_classes();
        kiv::kivwindow_content_init();
        kiv::kivwindow_clear();
        // Answers left over from a failed test would otherwise be taken by the first menu of this
        // one.
        kiv::os::testanswer_clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // The console opened through openconsole is not listed in made, so it is closed
        // separately.
        close_global();
        // Frees in the reverse order of making. Some tests free a patcher themselves and leave its
        // pointer in the list, so each one is checked to be a living object first.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (*it && kiv::object_is_valid(*it)) object_free(*it);
        made.clear();
        kiv::kivwindow_clear();
        // A queued answer still waiting means that a menu the test expected did not open.
        EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
        kiv::os::testanswer_clear();
        kiv::test::clear_posts();
    }
    static void close_global() {
        // The patcher is freed rather than the controller, because the controller goes with its
        // patcher. Freeing the controller here as well would free it twice.
        if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global())
            if (g->patcher) object_free(g->patcher);
    }

    // A sidebar-style controller whose view has no window, its list laid out.
    kiv::t_kivwindowcontroller *sidebar(int width = 400, int height = 200) {
        kiv::t_kivwindowcontroller *x = kiv::kivwindowcontroller_new(1);
        if (!x) return nullptr;
        // The patcher is what gets remembered for TearDown, since freeing it takes the controller
        // along.
        made.push_back(x->patcher);
        kiv::kivwindowcontroller_openview(x, 1);
        // There is no window to give the list a size, and without one it would have no area to
        // draw or scroll in.
        if (auto *list = kiv::kivviewerbox_component(x->viewer)) list->setSize(width, height);
        return x;
    }
    jpatcher *load(const std::string &text) {
        // Parses the text from memory, so no file is involved. A patcher that fails to load comes
        // back as null and is not remembered.
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    // Goes from the box id to the object that posts. Null means that the patcher has no box with
    // that id.
    void *poster(jpatcher *p) {
        jbox *b = jpatcher_getboxbyid(p, gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    // Sets the viewer's colours to the plain test palette.
    void paint_test_palette(void *viewer) {
        palette = kiv::test::test_palette();
        // Each link pairs an attribute's name with the palette field it belongs to, so walking
        // them colours the viewer by name and this loop need not list the colours again.
        for (const auto &link : kiv::ConsolePalette::links()) {
            const jrgba &v = palette.*(link.field);
            const double values[4] = {v.red, v.green, v.blue, v.alpha};
            object_attr_setdouble_array(viewer, gensym(link.attribute), 4, values);
        }
    }

    kiv::ConsolePalette palette;
    // What a test made and TearDown must free: patchers mostly, and now and then a single object.
    std::vector<void *> made;
};

// ---- the controller and its window ----

TEST_F(ConsoleWindowTest, ConsolePatcherCarriesTheWindowSettings) {
    // Starts from the default values, so the rect expected below is the built-in one and not one
    // stored by a window that an earlier test moved.
    kiv::consolewindow_values() = kiv::ConsoleWindowValues{};
    kiv::consolewindow_values().fontname = gensym("Arial");
    kiv::t_kivwindowcontroller *x = kiv::kivwindowcontroller_new(0);
    ASSERT_NE(x, nullptr);
    made.push_back(x->patcher);
    double r[4] = {};
    // The call returns how many numbers it delivered; with fewer than four the checks below would
    // compare the zeros that r began with.
    ASSERT_EQ(object_attr_getdouble_array(x->patcher, gensym("defrect"), 4, r), 4);
    EXPECT_DOUBLE_EQ(r[0], 730);
    EXPECT_DOUBLE_EQ(r[1], 100);
    EXPECT_DOUBLE_EQ(r[2], 575);
    EXPECT_DOUBLE_EQ(r[3], 480);
    EXPECT_STREQ(object_attr_getsym(x->patcher, gensym("title"))->name, "Kiv Runtime");
    EXPECT_EQ(object_attr_getsym(x->patcher, gensym("toolbarid")), gensym("standalonekivwindow"));
    EXPECT_EQ(jpatcher_get_locked(x->patcher), 1);
    ASSERT_NE(x->viewer, nullptr);
    EXPECT_EQ(object_classname(x->viewer), gensym("kivviewerbox"));
    EXPECT_EQ(jbox_get_varname(x->viewer), gensym("thekivviewer"));
    EXPECT_EQ(x->now, 1);

    // The argument alone tells the two kinds apart: 0 gives the stand-alone console, 1 the
    // sidebar's, and the toolbar id follows from it.
    kiv::t_kivwindowcontroller *s = kiv::kivwindowcontroller_new(1);
    ASSERT_NE(s, nullptr);
    made.push_back(s->patcher);
    EXPECT_EQ(object_attr_getsym(s->patcher, gensym("toolbarid")), gensym("sidebarkivwindow"));
}

TEST_F(ConsoleWindowTest, OpeningTwiceGivesOneWindowAndClosingFreesTheController) {
    // The windows are counted from here on as a difference, so windows that were already open do
    // not matter.
    const long before = jwind_getcount();
    void *a = kiv::kivwindowcontroller_openconsole();
    ASSERT_NE(a, nullptr);
    kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(jwind_getcount(), before + 1);
    // The start-up option follows the window: opening the console sets it and closing clears it
    // further down.
    EXPECT_EQ(kiv::app_options().kivatstartup, 1);
    void *b = kiv::kivwindowcontroller_openconsole();
    EXPECT_EQ(a, b);
    EXPECT_EQ(kiv::kivwindowcontroller_global(), g);
    EXPECT_EQ(jwind_getcount(), before + 1);
    // The list fills the view.
    double view[4] = {}, list[4] = {};
    object_attr_getdouble_array(a, gensym("rect"), 4, view);
    object_attr_getdouble_array(g->viewer, gensym("patching_rect"), 4, list);
    // Items 2 and 3 of a rect are its width and height. The list's box in the patcher and its
    // component must both have the size of the view.
    EXPECT_DOUBLE_EQ(list[2], view[2]);
    EXPECT_DOUBLE_EQ(list[3], view[3]);
    auto *component = kiv::kivviewerbox_component(g->viewer);
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->isShowing());
    EXPECT_EQ(component->getWidth(), int(view[2]));
    EXPECT_EQ(component->getHeight(), int(view[3]));

    // Closing the window frees the patcher, and with it the controller.
    object_method(a, gensym("close"));
    EXPECT_EQ(kiv::kivwindowcontroller_global(), nullptr);
    EXPECT_EQ(kiv::app_options().kivatstartup, 0);
    EXPECT_EQ(jwind_getcount(), before);
    // Opening once more shows that closing left no stale pointer behind. TearDown closes this
    // second window.
    void *c2 = kiv::kivwindowcontroller_openconsole();
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(kiv::kivwindowcontroller_global(), nullptr);
}

TEST_F(ConsoleWindowTest, TheDrawersConsoleTabIsASidebarConsole) {
    ASSERT_NE(kiv::drawer_seams().console_view, nullptr);
    // Asks through the same hook as the drawer does, so the test gets the console the drawer would
    // show rather than one it built itself.
    void *view = kiv::drawer_seams().console_view(nullptr);
    ASSERT_NE(view, nullptr);
    // The view leads back to its controller through the owner attribute. Since the hook returns
    // just the view, this is how the test gets hold of the controller.
    auto *owner = static_cast<kiv::t_kivwindowcontroller *>(object_attr_getobj(view, gensym("owner")));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(object_classname(owner), gensym("kivwindowcontroller"));
    EXPECT_EQ(owner->sidebar, 1);
    EXPECT_EQ(owner->patcherview, view);
    EXPECT_EQ(object_attr_getsym(owner->patcher, gensym("toolbarid")), gensym("sidebarkivwindow"));
    // Freeing its patcher takes the controller along.
    object_free(owner->patcher);
    EXPECT_FALSE(kiv::object_is_valid(owner));
}

// The stand-alone console as the program ships it: its top toolbar shows the
// Clear button (the console's patcher is read-only, and its toolbar holds the
// command a patcher editor hides) and the calendar, and a real click on Clear
// empties the console. (A suite of its own: the shipped interface and theme
// stay loaded for the rest of the process.)
class ShippedConsoleToolbarTest : public ConsoleWindowTest {};
TEST_F(ShippedConsoleToolbarTest, ShowsClearAndCalendarAndClearEmptiesTheConsole) {
    // The interface has to be loaded before the console opens, because the toolbar is built from
    // what is loaded at that time.
    ASSERT_EQ(kiv::test::load_shipped_interface(true), 0);
    void *view = kiv::kivwindowcontroller_openconsole();
    ASSERT_NE(view, nullptr);
    auto *v = static_cast<t_patcherview *>(view);
    ASSERT_NE(v->frame, nullptr);
    juce::Component *top = v->frame->getTopLevelComponent();
    top->toFront(true);
    // Running the message loop briefly lets pending layout and toolbar work finish before the
    // items are looked up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    kiv::views::PatcherToolbarComponent *bar = v->frame->toolbars[1].get();
    ASSERT_NE(bar, nullptr);
    // An item counts as present only when it is visible and has some width. One that is defined
    // but hidden or squeezed to nothing gives null, just like one that is missing.
    auto item = [&](const char *name) -> kiv::views::PatcherToolbarItemComponent * {
        for (auto *i : bar->itemComponents())
            if (i->definitionName() == name && i->isVisible() && i->getWidth() > 0) return i;
        return nullptr;
    };
    kiv::views::PatcherToolbarItemComponent *clear = item("kivclearall");
    ASSERT_NE(clear, nullptr) << "no Clear button on the console's toolbar";
    ASSERT_NE(item("calendar"), nullptr);
    ASSERT_NE(item("searchbar"), nullptr);
    EXPECT_LT(clear->getX(), item("calendar")->getX());

    // The button's icon is drawn: ink in its centre.
    const juce::Image whole = bar->createComponentSnapshot(bar->getLocalBounds(), true, 1.0f);
    const juce::Image img = whole.getClippedImage(clear->getBounds());
    // The pixel near the corner serves as the button's background. Of the 256 pixels in the 16 by
    // 16 square at the centre, more than 10 must differ from it.
    const juce::Colour bg = img.getPixelAt(1, 1);
    EXPECT_GT(kiv::test::ink(img, {clear->getWidth() / 2 - 8, clear->getHeight() / 2 - 8, 16, 16}, bg), 10);

    list_post(nullptr, POSTKIND_POST, "one");
    list_post(nullptr, POSTKIND_POST, "two");
    // list_post adds to the content silently; this notification is what tells the open console
    // about the two posts.
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    ASSERT_EQ(kiv::kivwindow_getsize(), 2);
    // A real press and release at the button's centre, through the window's peer.
    juce::ComponentPeer *peer = top->getPeer();
    ASSERT_NE(peer, nullptr);
    // The peer takes positions in window coordinates, so the button's centre is converted from the
    // button's own.
    const juce::Point<float> at = top->getLocalPoint(clear, clear->getLocalBounds().getCentre()).toFloat();
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    const juce::int64 now = juce::Time::currentTimeMillis();
    // Three events 10 ms apart make the click: a move without buttons that brings the pointer over
    // Clear, the press, and the release with the buttons up again.
    for (auto [mods, t] : {std::pair{juce::ModifierKeys{}, now}, std::pair{left, now + 10}, std::pair{juce::ModifierKeys{}, now + 20}}) {
        // JUCE keeps the current modifiers in a global besides those passed with an event, so both
        // are set alike. The global is cleared after the loop, or later tests would start with a
        // button held down.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    }
    juce::ModifierKeys::currentModifiers = {};
    // The command may arrive through the message queue, so the loop runs for a moment before the
    // console is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(kiv::kivwindow_getsize(), 0);
}

// A double click on a print box shows the console window (made when none is open).
TEST_F(ConsoleWindowTest, APrintObjectsDoubleClickShowsTheConsole) {
    kiv::print_initclass();
    // With no console open beforehand, the one found below can have come only from the double
    // click.
    close_global();
    ASSERT_EQ(kiv::kivwindowcontroller_global(), nullptr);
    void *p = object_new(gensym("box"), gensym("print"));
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    // Checked first so that a missing method fails here by name and not later as a console that
    // did not open.
    ASSERT_TRUE(zgetfn(p, gensym("dblclick")));
    object_method(p, gensym("dblclick"));
    kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global();
    ASSERT_NE(g, nullptr);
    auto *component = kiv::kivviewerbox_component(g->viewer);
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->isShowing());
}

TEST_F(ConsoleWindowTest, SeveralMovesWithinHalfASecondWriteThePreferencesOnce) {
    // The test moves the queues' time itself, so the half second passes in exact steps and not on
    // the real clock.
    kiv::test::DrivenQueues queues;
    void *view = kiv::kivwindowcontroller_openconsole();
    ASSERT_NE(view, nullptr);
    void *wind = object_method(view, gensym("getwind"));
    juce::Component *window = nullptr;
    // The component is returned through the pointer argument, which stays null if the window has
    // none.
    object_method(wind, gensym("getcomponent"), &window);
    ASSERT_NE(window, nullptr);
    // Opening the window may schedule a write of its own. Letting a second go by first keeps it
    // out of the count taken next.
    queues.advance(1000);
    const long writes = kiv::consolewindow_prefs_writes();
    for (int i = 0; i < 4; i++) {
        // The positions differ by 10 pixels from one pass to the next, x going from 200 to 230, so
        // each call really moves the window.
        window->setTopLeftPosition(200 + 10 * i, 150);
        queues.advance(100);
    }
    // The moves came at 0, 100, 200 and 300 ms and it is now 400 ms, still inside the half second,
    // so nothing may have been written.
    EXPECT_EQ(kiv::consolewindow_prefs_writes(), writes);
    // This brings the time to 1000 ms, 700 after the last move. The delay is over whether it runs
    // from the first move or the last, and the four moves must have led to a single write.
    queues.advance(600);
    EXPECT_EQ(kiv::consolewindow_prefs_writes(), writes + 1);
    // The stored rect followed the window.
    double r[4] = {};
    object_attr_getdouble_array(view, gensym("rect"), 4, r);
    EXPECT_DOUBLE_EQ(kiv::consolewindow_values().rect[0], r[0]);
}

TEST_F(ConsoleWindowTest, ASidebarConsoleStartsWithEveryKindAndNoAges) {
    // The values are shared by the whole process, so a copy is put back at the end.
    kiv::ConsoleWindowValues saved = kiv::consolewindow_values();
    // Both preferences are switched on to show the difference: the sidebar console must ignore
    // them, while the stand-alone one made further down must take them over.
    kiv::consolewindow_values().showonlyerrors = 1;
    kiv::consolewindow_values().showtime = 1;
    kiv::t_kivwindowcontroller *s = sidebar();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->showonlyerrors, 0);
    EXPECT_EQ(s->showtimestamps, 0);
    // The model is checked as well as the controller's fields, since the rows follow the model. -1
    // stands for every kind.
    EXPECT_EQ(kiv::kivviewerbox_model(s->viewer)->getKindFilter(), -1);
    EXPECT_FALSE(kiv::kivviewerbox_model(s->viewer)->getShowAge());
    kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_new(0);
    ASSERT_NE(g, nullptr);
    made.push_back(g->patcher);
    EXPECT_EQ(g->showonlyerrors, 1);
    EXPECT_EQ(g->showtimestamps, 1);
    kiv::consolewindow_values() = saved;
}

TEST_F(ConsoleWindowTest, CommandsFollowTheSelectionAndToggleTheirTicks) {
    kiv::t_kivwindowcontroller *s = sidebar();
    ASSERT_NE(s, nullptr);
    list_post(nullptr, POSTKIND_POST, "one");
    list_post(nullptr, POSTKIND_ERROR, "two");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    // Nothing is selected yet, so there is nothing to copy and the command is off. Selecting a row
    // turns it on.
    EXPECT_EQ(object_commandenabled(s, gensym("copy")), 0);
    list->listBox().selectRow(1);
    EXPECT_EQ(object_commandenabled(s, gensym("copy")), 1);
    long state = 0;
    // The method answers twice: the returned value says that the command is known here, and state
    // receives whether it is enabled.
    EXPECT_EQ(object_method(s, gensym("updatecommand"), gensym("clr"), &state), reinterpret_cast<void *>(1));
    EXPECT_EQ(state, 1);

    object_handlecommand(s, gensym("copy"), nullptr, nullptr, nullptr);
    // The post has no poster's name, so its line holds the text alone, closed by a line end.
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "two\n");

    // For a command that toggles, the answer follows its tick: 0 while the filter is off and 1
    // after the command has run once.
    EXPECT_EQ(object_commandenabled(s, gensym("showonlyerrors")), 0);
    object_handlecommand(s, gensym("showonlyerrors"), nullptr, nullptr, nullptr);
    EXPECT_EQ(object_commandenabled(s, gensym("showonlyerrors")), 1);
    EXPECT_EQ(kiv::kivviewerbox_shownposts(s->viewer).size(), 1u);
    object_handlecommand(s, gensym("showonlyerrors"), nullptr, nullptr, nullptr);
    // Running the command a second time takes the filter off again, so both posts are back.
    EXPECT_EQ(kiv::kivviewerbox_shownposts(s->viewer).size(), 2u);

    // The filter went on and off since the first selection, so the row is chosen afresh before it
    // is cleared.
    list->listBox().selectRow(1);
    // With a selection, clr removes just the chosen posts. One of the two must remain, in the
    // content as well as in the list.
    object_handlecommand(s, gensym("clr"), nullptr, nullptr, nullptr);
    EXPECT_EQ(kiv::kivwindow_getsize(), 1);
    EXPECT_EQ(kiv::kivviewerbox_shownposts(s->viewer).size(), 1u);
}

TEST_F(ConsoleWindowTest, WithNowOffPostsDoNotMoveTheListAndTurningItOnScrolls) {
    // At 100 pixels the 60 lines posted below cannot all be visible, so the scroll position has
    // somewhere to go.
    kiv::t_kivwindowcontroller *s = sidebar(400, 100);
    ASSERT_NE(s, nullptr);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    // A new controller has now switched on, so the first use of the command turns it off.
    object_handlecommand(s, gensym("now"), nullptr, nullptr, nullptr);
    EXPECT_EQ(s->now, 0);
    for (int i = 0; i < 60; i++) list_post(nullptr, POSTKIND_POST, "line");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    // 0 is the top and 1 the end of the scroll range. The new posts made the list longer but must
    // not have moved it.
    EXPECT_DOUBLE_EQ(list->listBox().getVerticalPosition(), 0.0);
    object_handlecommand(s, gensym("now"), nullptr, nullptr, nullptr);
    EXPECT_EQ(object_commandenabled(s, gensym("now")), 1);
    // Turning it on scrolls at once, without waiting for the next post.
    EXPECT_DOUBLE_EQ(list->listBox().getVerticalPosition(), 1.0);
    // New posts now keep the list at its end.
    list->listBox().setVerticalPosition(0);
    // The list was just put back at its top. Had it still been at its end, reaching 1.0 after this
    // post would prove little.
    list_post(nullptr, POSTKIND_POST, "newest");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    EXPECT_DOUBLE_EQ(list->listBox().getVerticalPosition(), 1.0);
}

TEST_F(ConsoleWindowTest, AFontChangeReachesTheList) {
    kiv::ConsoleWindowValues saved = kiv::consolewindow_values();
    kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_new(0);
    ASSERT_NE(g, nullptr);
    made.push_back(g->patcher);
    kiv::kivwindowcontroller_openview(g, 1);
    auto *list = kiv::kivviewerbox_component(g->viewer);
    ASSERT_NE(list, nullptr);
    const int before = list->lineHeight();
    // The font panel's choice reaches the viewer, and the list measures its rows again.
    object_attr_setfloat(g, gensym("fontsize"), 24);
    // The size set on the controller is handed on to the viewer by this message; the viewer's own
    // attribute is checked next.
    object_method(g, gensym("fontinfochanged"));
    EXPECT_DOUBLE_EQ(object_attr_getfloat(g->viewer, gensym("fontsize")), 24);
    EXPECT_GT(list->lineHeight(), before);
    // A line is one and a half times the font's height, rounded to whole pixels, so a height of 24
    // gives 36.
    EXPECT_NEAR(kiv::kivviewerbox_model(g->viewer)->getFont().getHeight() * 1.5f, float(list->lineHeight()), 1.0f);
    kiv::consolewindow_values() = saved;
}

// The console is a client of the Fonts window: it edits its own font, and a
// size picked in the real Fonts window reaches the list.
TEST_F(ConsoleWindowTest, TheFontsWindowEditsTheConsolesFont) {
    kiv::ConsoleWindowValues saved = kiv::consolewindow_values();
    void *saved_kiv = gensym("kiv")->thing;
    // The Fonts window's commands need the application object bound to this symbol. The earlier
    // binding is kept and restored, as the symbol is shared by the whole process.
    gensym("kiv")->thing = kiv::kivobject_init();
    kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_new(0);
    ASSERT_NE(g, nullptr);
    made.push_back(g->patcher);
    kiv::kivwindowcontroller_openview(g, 1);
    auto *list = kiv::kivviewerbox_component(g->viewer);
    ASSERT_NE(list, nullptr);
    // Starting at 10 makes the later change to 24 visible and gives the panel a known size to
    // show.
    object_attr_setfloat(g, gensym("fontsize"), 10);
    object_method(g, gensym("fontinfochanged"));
    const int before = list->lineHeight();

    long n = 0;
    atom *av = nullptr;
    // The call allocates the atoms it returns, so they belong to the test and are freed after the
    // check.
    ASSERT_EQ(object_attr_getvalueof(g, gensym("fonttarget"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(av), g) << "the console edits its own font";
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(g, gensym("fontpanel_isclientwindow")), 1);
    for (const char *cmd : {"showfontpanel", "hidefontpanel"}) EXPECT_EQ(object_commandenabled(g, gensym(cmd)), 1) << cmd;

    object_handlecommand(g, gensym("showfontpanel"), nullptr, nullptr, nullptr);
    juce::Component *c = nullptr;
    object_method(kiv::jucefontpanel_get(), gensym("getcomponent"), &c);
    auto *panel = dynamic_cast<kiv::FontPanelComponent *>(c);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isShowing());
    EXPECT_EQ(panel->sizeField().getText(), "10") << "the console's own size is shown";
    // The row is looked up by its text, so the test does not depend on which sizes the list offers
    // or in what order.
    const int row = panel->sizeModel().getItems().indexOf("24");
    ASSERT_GE(row, 0);
    panel->sizeList().selectRow(row);  // as a click on the row
    // The chosen size may travel through the message queue before it reaches the console.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(g, gensym("fontsize")), 24);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(g->viewer, gensym("fontsize")), 24);
    EXPECT_GT(list->lineHeight(), before);
    object_handlecommand(g, gensym("hidefontpanel"), nullptr, nullptr, nullptr);
    EXPECT_FALSE(panel->isShowing());

    // The console is freed later, in TearDown, so the panel is first made to let go of it. Then
    // the window is freed, the panel's state reset and the symbol restored, in that order, so that
    // nothing points at an object already gone.
    kiv::fontpanel_settargets(0, nullptr);
    if (void *w = kiv::jucefontpanel_existing()) object_free(w);
    kiv::fontpanel_reset_for_tests();
    gensym("kiv")->thing = saved_kiv;
    kiv::consolewindow_values() = saved;
}

// ---- saving ----

TEST_F(ConsoleWindowTest, SavingWritesExactlyTheShownPosts) {
    kiv::test::TempFolder paths;
    kiv::t_kivwindowcontroller *s = sidebar();
    ASSERT_NE(s, nullptr);
    const short dir = paths.default_path();

    // An empty list writes no file.
    EXPECT_EQ(kiv::kivwindowcontroller_saveto(s, "empty.txt", dir), 0);
    EXPECT_FALSE(juce::File(juce::String::fromUTF8(paths.file(dir, "empty.txt").c_str())).exists());

    list_post(nullptr, POSTKIND_POST, "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb9", 0, "print");
    list_post(nullptr, POSTKIND_ERROR, "bad", 0, nullptr);
    list_post(nullptr, POSTKIND_POST, "hidden");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    // The filter "a" keeps the first two posts, with an a in each text, and drops "hidden", which
    // has none.
    object_method(s, gensym("performsearch"), "a");
    ASSERT_EQ(kiv::kivviewerbox_shownposts(s->viewer).size(), 2u);
    // Arguments of a message travel as pointer-sized values, so the short folder id is widened to
    // long before the cast.
    object_method(s, gensym("saveto"), "out.txt", reinterpret_cast<void *>(long(dir)));
    // A named post is written as name, colon and text, one without a name as its text alone. The
    // characters outside ASCII must come out byte for byte as they went in.
    EXPECT_EQ(paths.read(dir, "out.txt"), "print: caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb9\nbad\n");

    // A folder that cannot be written answers -1 and leaves nothing behind.
    EXPECT_EQ(kiv::kivwindowcontroller_saveto(s, "missing/out.txt", dir), -1);
}

// ---- the viewer's rows, rendered ----

TEST_F(ConsoleWindowTest, RowsAreStripedByKindWithTheViewersColours) {
    kiv::t_kivwindowcontroller *s = sidebar(400, 300);
    ASSERT_NE(s, nullptr);
    // The viewer starts with its own colours, so the plain ones are set before anything is drawn
    // and compared.
    paint_test_palette(s->viewer);
    list_post(nullptr, POSTKIND_ERROR, "e0");
    list_post(nullptr, POSTKIND_ERROR, "e1");
    list_post(nullptr, POSTKIND_WARNING, "w2");
    list_post(nullptr, POSTKIND_BUG, "b3");
    list_post(nullptr, POSTKIND_POST, "p4");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    const juce::Image image = list->createComponentSnapshot(list->getLocalBounds(), false, 1.0f);
    const int h = list->lineHeight();
    // Reads 25 pixels in from the right edge, clear of the text, and 2 pixels below the top of the
    // line. The posts are one line each, so line and row number agree.
    auto at = [&](int line) { return image.getPixelAt(image.getWidth() - 25, line * h + 2); };
    EXPECT_EQ(at(0), c(palette.errorbg1));
    EXPECT_EQ(at(1), c(palette.errorbg2));
    EXPECT_EQ(at(2), c(palette.warnbg1));
    EXPECT_EQ(at(3), c(palette.warnbg2));
    EXPECT_EQ(at(4), c(palette.bgcolor));
    // The stripes go on below the last post.
    EXPECT_EQ(at(5), c(palette.stripe2));
    EXPECT_EQ(at(6), c(palette.bgcolor));

    // Warnings and bug reports share their backgrounds but not their text colours.
    jrgba warn{}, bug{};
    // The row number travels in a pointer argument and the colour comes back through the address
    // after it.
    object_method(s->viewer, gensym("textcolor"), reinterpret_cast<void *>(2L), &warn);
    object_method(s->viewer, gensym("textcolor"), reinterpret_cast<void *>(3L), &bug);
    EXPECT_EQ(c(warn), c(palette.warntext));
    EXPECT_EQ(c(bug), c(palette.bugtext));
    // A row out of range has the normal colours.
    jrgba out{};
    object_method(s->viewer, gensym("background"), reinterpret_cast<void *>(99L), &out);
    // Row 99 has no post, so it is treated as a normal one. Being odd, it gets the second stripe.
    EXPECT_EQ(c(out), c(palette.stripe2));

    // Odd selected rows are brighter; without the focus the selection is half strong.
    object_attr_setchar(s->viewer, gensym("focused"), 1);
    list->listBox().selectRow(0);
    // The second argument keeps the list from scrolling and the third keeps row 0 selected too.
    // With the defaults row 0 would lose its selection, and the even colour could not be sampled.
    list->listBox().selectRow(1, true, false);
    const juce::Image selected = list->createComponentSnapshot(list->getLocalBounds(), false, 1.0f);
    const juce::Colour even = c(palette.selectionbg);
    EXPECT_EQ(selected.getPixelAt(selected.getWidth() - 25, 2), even);
    EXPECT_EQ(selected.getPixelAt(selected.getWidth() - 25, h + 2).getRed(),
              juce::roundToInt(255 - (255 - even.getRed()) / 1.05));
    // The viewer clears its focused attribute itself here, where the list and model tests write
    // the owner's field directly.
    object_method(s->viewer, gensym("focuslost"));
    EXPECT_EQ(object_attr_getchar(s->viewer, gensym("focused")), 0);
    const juce::Image faded = list->createComponentSnapshot(list->getLocalBounds(), false, 1.0f);
    // The row draws the selection at half strength (the snapshot has nothing beneath it).
    const juce::Colour half = faded.getPixelAt(faded.getWidth() - 25, 2);
    EXPECT_NEAR(half.getAlpha(), 128, 2);
    // JUCE's ARGB images store colours multiplied by their alpha, so at half alpha the rounding
    // error roughly doubles when a colour is read back.
    EXPECT_NEAR(half.getFloatRed(), even.getFloatRed(), 0.02f);
    EXPECT_NEAR(half.getFloatBlue(), even.getFloatBlue(), 0.02f);
}

TEST_F(ConsoleWindowTest, AValuePostStartsItsNameAfterTheBadge) {
    kiv::t_kivwindowcontroller *s = sidebar(400, 100);
    ASSERT_NE(s, nullptr);
    list_post(nullptr, POSTKIND_POST, "watched", 12, "print");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    // The image is exactly one row high, because badge_span takes the image's height for the row's
    // when it looks for the badge at half height.
    juce::Image image(juce::Image::ARGB, 400, list->lineHeight(), true);
    juce::Graphics g(image);
    list->paintListBoxItem(0, g, 400, list->lineHeight(), false);
    // In the viewer's own font the badge holds the drawn count and the name
    // starts 7 pixels after it.
    const kiv::test::BadgeSpan badge = kiv::test::badge_span(image);
    // Without a badge both ends are -1 and the comparison with the name's place would be
    // meaningless, so the test stops here.
    ASSERT_GE(badge.left, 0) << "no badge drawn";
    EXPECT_GT(badge.white, 3) << "the badge's count draws nothing";
    EXPECT_NEAR(list->lastNameX(), badge.right + 1 + 7, 1.5);
}

// ---- the right-click menu ----

std::vector<std::string> offered_texts() {
    std::vector<std::string> texts;
    // Reads back what the latest menu offered, after it has been answered and closed, so it is
    // called after the menu under test.
    for (const auto &item : kiv::shell::popup_last_offered()) texts.push_back(item.text);
    return texts;
}

TEST_F(ConsoleWindowTest, RightClickOnALiveObjectsPostOffersTheObjectItems) {
    jpatcher *p = load(one_box_patcher());
    ASSERT_NE(p, nullptr);
    void *obj = poster(p);
    ASSERT_NE(obj, nullptr);
    kiv::t_kivwindowcontroller *s = sidebar();
    ASSERT_NE(s, nullptr);
    list_post(obj, POSTKIND_POST, "from the box");
    list_post(nullptr, POSTKIND_POST, "someone else");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    // The list on a window of its own, to take real clicks.
    juce::Component *parent = list->getParentComponent();
    {
        // The list gets this window for the inner scope only. It is gone before the list is handed
        // back to its parent.
        kiv::test::OnDesktop shown(*list, {100, 100, 400, 200});
        const int f = list->lineHeight();
        const std::vector<std::string> object_items = {"Show This Object", "Select This Object",
                                                       "Filter By This Object", "Copy All Output By This Object",
                                                       "Delete All Output By This Object"};

        // Without a selection only the object's items (the menu is asked for directly).
        kiv::os::testanswer_push_popup_id(0);
        kivwindow_post *post = kiv::kivviewerbox_model(s->viewer)->postAt(0);
        // The answer is queued beforehand because the menu takes it as soon as it opens. An answer
        // of 0 is a menu closed without a choice, so this call changes nothing.
        object_method(s->viewer, gensym("contextmenu"), post, reinterpret_cast<void *>(200L),
                      reinterpret_cast<void *>(200L));
        EXPECT_EQ(offered_texts(), object_items);

        // A real right click selects the row it hits, so copying the selection is offered too.
        kiv::os::testanswer_push_popup_text("Copy All Output By This Object");
        shown.click({200, f / 2}, juce::ModifierKeys::rightButtonModifier);
        std::vector<std::string> with_selection = object_items;
        // Copying the selection comes after the object's own items, and the comparison below
        // depends on that order.
        with_selection.push_back("Copy Selected Text");
        EXPECT_EQ(offered_texts(), with_selection);
        // The clipboard shows that the chosen item really ran. The name before the colon is the
        // posting object's class name.
        EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "cwbox: from the box\n");

        // Delete All Output By This Object takes only that object's posts out of the console.
        kiv::os::testanswer_push_popup_id(5);
        // The object items have the ids 1 to 5 in the order listed above, so the queued 5 is the
        // deletion.
        shown.click({200, f / 2}, juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ(kiv::kivwindow_getsize(), 1);
        EXPECT_STREQ(kiv::kivwindow_getpost(0)->text, "someone else");
    }
    // Showing the list in a window of its own took it away from its parent, so it is put back for
    // the viewer.
    if (parent) parent->addAndMakeVisible(list);
}

TEST_F(ConsoleWindowTest, AFreedObjectsPostOffersOnlyTheSelectedText) {
    jpatcher *p = load(one_box_patcher());
    ASSERT_NE(p, nullptr);
    void *obj = poster(p);
    kiv::t_kivwindowcontroller *s = sidebar();
    ASSERT_NE(s, nullptr);
    // Listed while the object still lives, so the post has the class name by the time the object
    // goes. The clipboard text at the end still begins with cwbox.
    list_post(obj, POSTKIND_POST, "soon gone");
    object_notify(kiv::kivwindow_content_object(), gensym("add"), nullptr);
    // Freeing the patcher frees the box that posted. The pointer stays in made, where TearDown
    // finds it no longer valid and passes over it.
    object_free(p);
    auto *list = kiv::kivviewerbox_component(s->viewer);
    ASSERT_NE(list, nullptr);
    kivwindow_post *post = kiv::kivviewerbox_model(s->viewer)->postAt(0);
    ASSERT_NE(post, nullptr);

    // Nothing selected: no menu at all.
    const long before = kiv::shell::popup_show_count();
    object_method(s->viewer, gensym("contextmenu"), post, reinterpret_cast<void *>(200L),
                  reinterpret_cast<void *>(200L));
    // The number of menus is compared, not the items, because the record of the last offer cannot
    // show that no menu opened.
    EXPECT_EQ(kiv::shell::popup_show_count(), before);

    // A real right click selects the row: only its text can be copied.
    juce::Component *parent = list->getParentComponent();
    {
        kiv::test::OnDesktop shown(*list, {100, 100, 400, 200});
        // The id stays 6 although this is now the only item: ids belong to the commands, not to
        // their place in the menu.
        kiv::os::testanswer_push_popup_id(6);
        shown.click({200, list->lineHeight() / 2}, juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ(offered_texts(), std::vector<std::string>{"Copy Selected Text"});
        EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "cwbox: soon gone\n");
    }
    if (parent) parent->addAndMakeVisible(list);
}

// ---- showing and selecting the posting object ----

TEST_F(ConsoleWindowTest, SelectThisObjectUnlocksTheViewAndSelectsTheBox) {
    jpatcher *p = load(one_box_patcher());
    ASSERT_NE(p, nullptr);
    void *obj = poster(p);
    ASSERT_NE(obj, nullptr);
    kivwindow_post *post = list_post(obj, POSTKIND_POST, "here");
    // Revealing without opening makes no view.
    EXPECT_EQ(object_reveal(obj, 0), nullptr);
    // The patcher was loaded without a window, so it has no view yet. Asking to reveal without
    // opening must leave it that way.
    EXPECT_EQ(jpatcher_get_firstview(p), nullptr);

    // This call has to open a view, unlock it and select the box, since a box can be selected for
    // editing only in an unlocked view. The checks that follow go through these results one by
    // one.
    kiv::kivwindow_selectobject(post);
    void *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getchar(view, gensym("locked")), 0);
    long n = 0;
    atom *boxes = nullptr;
    // The selection comes back as newly allocated atoms, which the test frees once it has looked
    // at the box in them.
    object_attr_getvalueof(view, gensym("selectedboxes"), &n, &boxes);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(&boxes[0]), jpatcher_getboxbyid(p, gensym("obj-1")));
    sysmem_freeptr(boxes);
    // With the view there, revealing without opening finds it.
    EXPECT_EQ(object_reveal(obj, 0), view);
    // With a view already open, asking to open one gives back the same view and not a second one.
    EXPECT_EQ(object_reveal(obj, 1), view);
}

TEST_F(ConsoleWindowTest, ShowAndInspectIgnoreObjectsWithoutAPatcher) {
    kivwindow_post *post = list_post(nullptr, POSTKIND_POST, "nobody");
    kiv::kivwindow_showobject(post);
    kiv::kivwindow_selectobject(post);
    void *none = nullptr;
    object_show(0, &none, nullptr);
    // A list of one null object must be passed over just like an empty list.
    object_inspect(1, &none);
    EXPECT_EQ(object_reveal(nullptr, 1), nullptr);
    // None of the calls may complain in the console. The test's own post does not show up here
    // because list_post puts it straight into the content.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
