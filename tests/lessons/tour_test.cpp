// The guided tour: the tour file's defaults, moving between stops by the
// buttons' actions, unknown stops, the listener's cord reports, the overlay
// holes and the slide of the holder, in a real tour window under the display.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/preferences.h"
#include "dataview/realinput.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/dicthelpers.h"
#include "kiv/registration.h"
#include "patcher/symbols.h"
#include "snapshots/lessons/tour.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

using namespace kiv::lessons;

// Runs a guide object from small tour files written for each test and checks its fields, its
// window and what it draws. A tour file lists stops, each naming a patcher; the helpers here build
// those patchers as JSON text. A bang opens the window at the first stop, and after that a
// button's notice or a real mouse event moves the tour. Moves and reports go through the
// scheduler's queue, so a test runs the queue before it looks at the result. The animation and
// clock switches are shared by the whole process and have to be put back after use.
symbol *S(const char *t) { return gensym(t); }

// The boxes come as finished JSON objects that the caller has already joined with commas; they go
// into the array as they are. The patcher has no cords.
std::string stop_patcher(const std::string &boxes) {
    return R"({"patcher":{"rect":[0.0,0.0,400.0,300.0],"locked_bgcolor":[0.9,0.9,0.9,1.0],"boxes":[)" + boxes +
           R"(],"lines":[]}})";
}

// The result has no trailing comma, so callers put "," between two buttons. The identifier is what
// the tests name as an action or a stop.
std::string button(const char *identifier, double x, double y) {
    return R"({"box":{"kivclass":"tourbutton","identifier":")" + std::string(identifier) +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + R"(,60.0,30.0]}})";
}

class TourTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The static's initializer runs once per process, however many tests there are;
        // tour_classes_init below is called for every test.
        static bool started = [] {
            patcher_classes_init();
            jwind_classinit();
            return true;
        }();
        (void)started;
        tour_classes_init();
    }
    void TearDown() override {
        // A test may have left the switch on, and the next one would then see slides jump to their
        // end.
        kiv::ui::animations_finish_at_once(false);
        // The tour window goes, and the guide with it.
        if (guide && object_is_valid(guide))
            if (void *window = static_cast<t_tourguide *>(guide)->window; window && object_is_valid(window))
                object_free(window);
        // The guide follows its window through queued work, so the queue runs before the guide is
        // looked at again. Freeing it without the check below could free it twice.
        sched_runqueue();
        if (guide && object_is_valid(guide)) object_free(guide);
        guide = nullptr;
        sched_runqueue();
        AppTest::TearDown();
    }
    // Only the latest guide is remembered for TearDown. A test that makes several has to free each
    // one before it makes the next.
    t_tourguide *make(const std::string &file) {
        atom a;
        atom_setsym(&a, S(file.c_str()));
        guide = object_new_typed(S("box"), S("tourguide"), 1, &a);
        return static_cast<t_tourguide *>(guide);
    }
    // The notice carries the action as its data, so one button can stand for any move: "next",
    // "prev", "end" or the id of a stop. The queue then runs, so that the move is done when this
    // returns.
    void click(void *action) {
        object_notify(first_button(), S("tour_mouseup"), action);
        sched_runqueue();
    }
    // Looked up afresh for every click, because the guide's button list belongs to the current
    // stop and a pointer kept from an earlier stop would be stale.
    void *first_button() {
        auto *g = static_cast<t_tourguide *>(guide);
        return g->buttons->empty() ? nullptr : g->buttons->front();
    }
    void *guide = nullptr;
};

// Three files, one guide at a time: no keys at all, a size and colour of three numbers each, and a
// proper size of two.
TEST_F(TourTest, ATourFileWithoutKeysTakesTheDefaults) {
    TempFolder paths;
    paths.write(0, "empty.kivtour", "{}");
    paths.write(0, "three.kivtour", R"({"size": [300, 200, 100], "title": "Mine", "locked": 0,
                                        "overlaycolor": [1, 0, 0]})");
    paths.write(0, "two.kivtour", R"({"size": [300, 200]})");
    t_tourguide *x = make("empty.kivtour");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->title->name, "Welcome");
    EXPECT_EQ(x->locked, 1);
    EXPECT_EQ(x->width, 800);
    EXPECT_EQ(x->height, 600);
    EXPECT_DOUBLE_EQ(x->overlay.red, 0);
    EXPECT_DOUBLE_EQ(x->overlay.alpha, 0.4);
    // Without stops a bang does nothing, and the start-up tour stays due.
    preferences_setchar(S("startuptour"), 1);
    object_method(x, S("bang"));
    EXPECT_EQ(x->window, nullptr);
    EXPECT_EQ(preferences_getchar(S("startuptour")), 1);
    object_free(x);

    x = make("three.kivtour");
    EXPECT_EQ(x->width, 800);  // three numbers are not a size
    EXPECT_EQ(x->height, 600);
    EXPECT_STREQ(x->title->name, "Mine");
    EXPECT_EQ(x->locked, 0);
    EXPECT_DOUBLE_EQ(x->overlay.red, 1);
    // A colour of three numbers is opaque; the default alpha of 0.4 belongs to a file that gives
    // no colour.
    EXPECT_DOUBLE_EQ(x->overlay.alpha, 1);
    object_free(x);

    x = make("two.kivtour");
    EXPECT_EQ(x->width, 300);
    EXPECT_EQ(x->height, 200);
    object_free(x);
    // The object is already freed, so TearDown must not look at the old pointer.
    guide = nullptr;
}

class TourWindowTest : public TourTest {
protected:
    void SetUp() override {
        TourTest::SetUp();
        // Returning here does not stop the test body, so every test of this class begins with
        // KIV_NEEDS_DISPLAY.
        if (!gui_start()) return;
        paths = std::make_unique<TempFolder>();
        // Stop one has one of each thing the guide collects: a button, a mask and a listener. The
        // mask's rectangle has fractions on purpose.
        paths->write(0, "a.kivpat",
                     stop_patcher(button("next", 20, 20) + "," +
                                  R"({"box":{"kivclass":"tourmask","patching_rect":[10.4,5.6,20.2,10.1]}},)" +
                                  R"({"box":{"kivclass":"newobj","text":"tourlistener","patching_rect":[200.0,200.0,80.0,22.0]}})"));
        paths->write(0, "b.kivpat", stop_patcher(button("prev", 20, 20) + "," + button("next", 100, 20)));
        // The button's identifier matches no stop of the tour.
        paths->write(0, "c.kivpat", stop_patcher(button("nowhere", 20, 20)));
        paths->write(0, "t.kivtour", R"({"title": "Guided tour", "size": [640, 480], "stops": [
            {"id": "one", "patcher": "a.kivpat"}, {"id": "two", "patcher": "b.kivpat"},
            {"id": "three", "patcher": "c.kivpat", "opaque": 1}]})");
    }
    void TearDown() override {
        // The window and guide go first, while the folder with their files still exists.
        TourTest::TearDown();
        paths.reset();
    }
    std::unique_ptr<TempFolder> paths;
};

// Walks the three stops by their actions. The stop index stays put at both ends and for a name
// that is not a stop.
TEST_F(TourWindowTest, ButtonsMoveBetweenStopsAndUnknownStopsArePosted) {
    KIV_NEEDS_DISPLAY();
    kiv::ui::animations_finish_at_once(true);
    preferences_setchar(S("startuptour"), 1);
    t_tourguide *x = make("t.kivtour");
    object_method(x, S("bang"));
    ASSERT_NE(x->window, nullptr);
    ASSERT_NE(x->windowview, nullptr);
    // A bang that really opens the tour clears the start-up preference, unlike the bang without
    // stops above.
    EXPECT_EQ(preferences_getchar(S("startuptour")), 0);
    EXPECT_EQ(attr_text(x->window, "title"), "\"Guided tour\"");
    EXPECT_EQ(x->current, 0);
    ASSERT_NE(x->stoppatcher, nullptr);
    // These three counts match the boxes of a.kivpat, one of each kind.
    EXPECT_EQ(x->buttons->size(), 1u);
    EXPECT_EQ(x->maskrects->size(), 1u);
    EXPECT_EQ(x->listeners->size(), 1u);

    click(S("prev"));  // nothing before the first stop
    EXPECT_EQ(x->current, 0);
    click(S("next"));
    EXPECT_EQ(x->current, 1);
    // The direction is the old index minus the new one: 0 - 1 = -1 here, and 2 - 0 = 2 for the
    // jump back to "one" below.
    EXPECT_EQ(x->direction, -1);
    // b.kivpat has no mask, so nothing of the first stop's list may remain.
    EXPECT_TRUE(x->maskrects->empty());
    // A stop's id works as an action too; the move does not depend on the order of the stops.
    click(S("three"));
    EXPECT_EQ(x->current, 2);
    click(S("next"));  // nothing after the last stop
    EXPECT_EQ(x->current, 2);
    // Older posts are dropped, so the message found next comes from this click.
    clear_posts();
    click(S("nowhere"));
    EXPECT_TRUE(has_post(drain_posts(), "no tour stop nowhere"));
    EXPECT_EQ(x->current, 2);
    click(S("one"));
    EXPECT_EQ(x->current, 0);
    EXPECT_EQ(x->direction, 2);

    // Commands other than the stop's are disabled in the tour window.
    long handled = -1;
    object_method(x, S("updatecommand"), S("cut"), &handled);
    EXPECT_EQ(handled, 1);

    click(S("end"));
    // The click has run the queue once already; work that was queued during that pass needs
    // another.
    sched_runqueue();
    EXPECT_FALSE(object_is_valid(x)) << "the guide goes with its window";
    guide = nullptr;
}

// A press and release at a component's point, fed to its window.
void real_click(juce::Component *c, juce::Point<int> local) {
    juce::Component *top = c->getTopLevelComponent();
    // The window's peer takes positions relative to the top-level component, not to the one being
    // clicked.
    juce::Point<float> at = top->getLocalPoint(c, local).toFloat();
    // The time is kept between calls and grows by 600 ms per event. With three events to a click,
    // two presses are 1800 ms apart and do not count as a double click.
    static auto t = juce::Time::currentTimeMillis();
    // No button, left button, no button: the pointer first moves to the point, then presses, then
    // releases.
    for (auto mods : {juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                      juce::ModifierKeys()}) {
        // JUCE keeps the current modifiers in a global as well, so code that asks there sees the
        // same state as the event.
        juce::ModifierKeys::currentModifiers = mods;
        top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation, t += 600);
    }
    juce::ModifierKeys::currentModifiers = {};
}

// Counts the notices an object sends.
struct Notices {
    // The header has to be the first member, since the kernel handles a pointer to this struct as
    // a pointer to an object.
    object_header header;
    // The tests expect 1 after one notice, so they rely on object_alloc giving zeroed memory.
    long count;
    symbol *last;
};
class_record *notices_class() {
    // Built and registered on the first call; later calls return the same class.
    static class_record *c = [] {
        auto notify = [](Notices *x, symbol *, symbol *msg, void *, void *) -> void * {
            // A box sends other notices too; only the two mouse messages count.
            if (msg == gensym("tourmask_mousedown") || msg == gensym("tour_mouseup")) {
                x->count++;
                x->last = msg;
            }
            return nullptr;
        };
        class_record *k = class_new("tournotices", nullptr, nullptr, long(sizeof(Notices)), nullptr, 0L);
        class_addmethod(k, as_method(+notify), "notify", atomtype_cant, 0L);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A real click on the stop's "next" button, through the tour window.
TEST_F(TourWindowTest, ClickingAButtonInTheWindowGoesToTheNextStop) {
    KIV_NEEDS_DISPLAY();
    kiv::ui::animations_finish_at_once(true);
    t_tourguide *x = make("t.kivtour");
    object_method(x, S("bang"));
    ASSERT_NE(x->stopview, nullptr);
    void *box = nullptr;
    // The loop does not stop at a match, so the last button would win; the stops searched this way
    // hold just one.
    for (void *b = jpatcher_get_firstobject(x->stoppatcher); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S("tourbutton")) box = b;
    ASSERT_NE(box, nullptr);
    juce::Component *bc = nullptr;
    // The view writes the component that shows this box into bc; it stays null if the view has
    // none.
    object_method(x->stopview, S("boxcomponent"), box, &bc);
    ASSERT_NE(bc, nullptr);
    ASSERT_TRUE(bc->isShowing()) << "the stop's button is not on screen";
    // real_click goes through the peer without checking it, so a missing one must end the test
    // here.
    ASSERT_NE(bc->getTopLevelComponent()->getPeer(), nullptr);
    real_click(bc, bc->getLocalBounds().getCentre());
    sched_runqueue();
    EXPECT_EQ(x->current, 1);
}

TEST_F(TourWindowTest, AClickInAHoleReachesTheMaskAndAnUnlockedClickButtonActsOnce) {
    KIV_NEEDS_DISPLAY();
    kiv::ui::animations_finish_at_once(true);
    paths->write(0, "m.kivpat",
                 stop_patcher(R"({"box":{"kivclass":"tourmask","clickenabled":1,"patching_rect":[150.0,100.0,60.0,40.0]}},)"
                              R"({"box":{"kivclass":"tourbutton","identifier":"next","unlockedclick":1,"patching_rect":[20.0,20.0,60.0,30.0]}})"));
    // Three stops, so that a click acting twice would end at index 2 and not look like a single
    // move.
    paths->write(0, "m.kivtour", R"({"stops": [{"id": "m", "patcher": "m.kivpat"}, {"id": "one", "patcher": "a.kivpat"},
                                              {"id": "two", "patcher": "b.kivpat"}]})");
    t_tourguide *x = make("m.kivtour");
    object_method(x, S("bang"));
    ASSERT_EQ(x->maskboxes->size(), 1u);
    juce::Component *holder = tourholder_component(x->holder);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->isShowing());
    auto *watch = static_cast<Notices *>(object_alloc(notices_class()));
    object_attach_byptr_register(watch, x->maskboxes->front(), S("nobox"));
    // The click points come from the guide's own rectangle. With x 150 and width 60, the inside
    // point is at 180 and the outside one at 240, 30 past the right edge.
    const rect hole = x->maskrects->front();
    real_click(holder, {int(hole.x + hole.width / 2), int(hole.y + hole.height / 2)});
    EXPECT_EQ(watch->count, 1) << "the click in the hole did not reach the mask";
    real_click(holder, {int(hole.x + hole.width + 30), int(hole.y + hole.height / 2)});
    EXPECT_EQ(watch->count, 1) << "a click outside the hole reached the mask";
    // Detached before it is freed, or the mask box would keep a dead object among those it
    // notifies.
    object_detach_byptr(watch, x->maskboxes->front());
    object_free(watch);

    // The locked stop's button hears its own mouse messages and the box
    // listener's: the tour moves one stop.
    void *box = nullptr;
    for (void *b = jpatcher_get_firstobject(x->stoppatcher); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S("tourbutton")) box = b;
    ASSERT_NE(box, nullptr);
    juce::Component *bc = nullptr;
    object_method(x->stopview, S("boxcomponent"), box, &bc);
    ASSERT_NE(bc, nullptr);
    real_click(bc, bc->getLocalBounds().getCentre());
    sched_runqueue();
    EXPECT_EQ(x->current, 1);
}

TEST_F(TourWindowTest, AListenerReportsTheClassNamesOfACordsBoxesLater) {
    KIV_NEEDS_DISPLAY();
    kiv::ui::animations_finish_at_once(true);
    t_tourguide *x = make("t.kivtour");
    object_method(x, S("bang"));
    ASSERT_EQ(x->listeners->size(), 1u);
    void *listener = x->listeners->front();
    // What leaves the listener's outlet goes to a catcher.
    struct Catch {
        static void *anything(void *, symbol *s, long ac, atom *av) {
            std::string line = s->name;
            // The arguments are read as symbols, which suits a report made of class names.
            for (long i = 0; i < ac; ++i) line += std::string(" ") + atom_getsym(&av[i])->name;
            lines().push_back(line);
            return nullptr;
        }
        // A local class cannot have static data members, so the list lives in a function.
        static std::vector<std::string> &lines() {
            static std::vector<std::string> l;
            return l;
        }
    };
    // The list outlasts a test when the tests are repeated in one process.
    Catch::lines().clear();
    // A class stays registered for the life of the process, so it is looked up before it is made.
    class_record *c = class_findbyname(S("nobox"), S("tourcatch"));
    if (!c) {
        c = class_new("tourcatch", nullptr, nullptr, long(sizeof(object_header) + sizeof(void *)), nullptr, 0L);
        // "anything" takes messages of whatever name, and the name arrives as the symbol s.
        class_addmethod(c, as_method(&Catch::anything), "anything", atomtype_gimme, 0L);
        class_register(S("nobox"), c);
    }
    void *catcher = object_alloc(c);
    outlet_add(outlet_nth(listener, 0), catcher);

    // Two boxes without varnames in the tour window, connected.
    void *b1 = newobject_sprintf(x->window, "@kivclass message @patching_rect 20 20 40 20");
    void *b2 = newobject_sprintf(x->window, "@kivclass message @patching_rect 20 80 40 20");
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    ASSERT_NE(jpatcher_connectboxes(x->window, static_cast<jbox *>(b1), 0, static_cast<jbox *>(b2), 0), nullptr);
    EXPECT_TRUE(Catch::lines().empty()) << "the report leaves on a later pass";
    sched_runqueue();
    EXPECT_EQ(Catch::lines(), (std::vector<std::string>{"lineconnected message message"}));
    object_free(catcher);
}

TEST_F(TourWindowTest, TheOverlayLeavesTheHolesUncoveredAndSlidesInFromTheLeft) {
    KIV_NEEDS_DISPLAY();
    kiv::ui::animations_finish_at_once(true);
    t_tourguide *x = make("t.kivtour");
    object_method(x, S("bang"));
    ASSERT_NE(x->holder, nullptr);
    juce::Component *holder = tourholder_component(x->holder);
    ASSERT_NE(holder, nullptr);
    ASSERT_GT(holder->getWidth(), 100);
    // One hole, exactly where the test puts it, over a red overlay.
    x->maskrects->assign(1, rect{10.4, 5.6, 20.2, 10.1});
    x->overlay = jrgba{1, 0, 0, 1};
    // The image starts fully transparent, so red can only come from the overlay.
    juce::Image image(juce::Image::ARGB, holder->getWidth(), holder->getHeight(), true);
    {
        // The inner block ends the Graphics before the pixels are read.
        juce::Graphics g(image);
        holder->paintEntireComponent(g, false);
    }
    auto red = [&](int px, int py) {
        juce::Colour c = image.getPixelAt(px, py);
        return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60;
    };
    for (int py : {5, 10, 15})
        for (int px : {10, 20, 30}) EXPECT_FALSE(red(px, py)) << px << "," << py;
    // One point just past each side of the widened hole, and one far away from it.
    for (auto [px, py] : std::vector<std::pair<int, int>>{{9, 10}, {31, 10}, {20, 4}, {20, 16}, {200, 200}})
        EXPECT_TRUE(red(px, py)) << px << "," << py;

    // A slide with direction 1 starts as a strip at the left edge.
    kiv::ui::animations_finish_at_once(false);
    kiv::ui::test_clock(true);
    // Taken while the holder is at rest, since the slide changes its bounds.
    const juce::Rectangle<int> full = holder->getBounds();
    x->direction = 1;
    // Starts the slide; from here the holder moves only as the test clock is advanced.
    object_method(x->holder, S("vis"));
    EXPECT_EQ(holder->getX(), full.getX());
    EXPECT_LE(holder->getWidth(), 2);
    kiv::ui::advance(100);
    EXPECT_EQ(holder->getX(), full.getX());
    EXPECT_GT(holder->getWidth(), 2);
    EXPECT_LT(holder->getWidth(), full.getWidth());
    // 700 ms in all, by which time the slide has ended at exactly the old bounds.
    kiv::ui::advance(600);
    EXPECT_EQ(holder->getBounds(), full);
    kiv::ui::test_clock(false);
}

}  // namespace
}  // namespace kiv::test
