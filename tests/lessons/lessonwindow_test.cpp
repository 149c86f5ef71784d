// The lesson window running a movie lesson beside its patcher: the time text,
// the medium's layout, the previous button's two meanings, the completion
// recorded once, and the scrubber under real clicks.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/path.h"
#include "objects/outside/imovie.h"
#include "patcher/symbols.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessondesc.h"
#include "snapshots/lessons/lessonwindow.h"
#include "support/support.h"
#include "moviewriter.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/shippedinterface.h"

namespace kiv::test {
namespace {

using namespace kiv::lessons;

symbol *S(const char *t) { return gensym(t); }

// Milliseconds of the movie clock. The value moves only when a test changes it, so a playing movie
// advances by exactly the amount added and no test has to wait for real time.
double g_now = 0;
double movie_clock() { return g_now; }

// Times are cut to whole seconds, not rounded: 65300 ms reads 01:05 and 59999 ms reads 00:59.
TEST(LessonWindowMathTest, TimesAndMediumSizes) {
    EXPECT_EQ(lessonwindow_timetext(65300, 125000), "01:05 / 02:05");
    EXPECT_EQ(lessonwindow_timetext(0, 59999), "00:00 / 00:59");
    // The expected sizes keep the medium's shape and drop the width's fraction: 166 x 1280 / 720
    // is 295.1, so 295, and 166 x 640 / 800 is 132.8, so 132. At the full width of 400 the height
    // is 400 x 720 / 1280 = 225, or 400 x 800 / 640 = 500 without a size.
    struct Case {
        double W, H, mw, mh;
        bool movie;
        double f, e;
    } cases[] = {
        {400, 300, 1280, 720, true, 295, 166},  // too little room below: the movie shrinks
        {400, 800, 1280, 720, true, 400, 225},  // room enough: the full width
        {400, 300, 0, 0, true, 132, 166},       // no size: laid out as 640 x 800
        {400, 900, 0, 0, false, 400, 500},
    };
    for (const Case &c : cases) {
        // No case expects -1, so a result that is left unwritten fails the comparison.
        double f = -1, e = -1;
        lessonwindow_mediumsize(c.W, c.H, c.mw, c.mh, c.movie, &f, &e);
        EXPECT_EQ(f, c.f) << c.W << "x" << c.H << " " << c.mw << "x" << c.mh;
        EXPECT_EQ(e, c.e) << c.W << "x" << c.H << " " << c.mw << "x" << c.mh;
    }
}

// Gives each test a three-step movie lesson and a lesson window on it, with the clock and the
// calendar hook replaced. Tests press the window's boxes with press(), move the movie with at(),
// and read the result from lessonwindow_state() or the box texts. Without a display SetUp ends
// early and window stays null, so a test has to check for the display before it touches the
// window.
class LessonWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!gui_start()) return;
        // The static initializer runs once per process, at the first test that has a display; the
        // lines after it run again for every test.
        static bool started = [] {
            patcher_classes_init();
            jwind_classinit();
            kiv::test::load_shipped_interface();
            return true;
        }();
        (void)started;
        lessonwindow_registerclasses();
        imovie_set_clock(&movie_clock);
        g_now = 0;
        // The list outlives the fixture object, so entries of the previous test have to go before
        // this test's lesson is made.
        recorded.clear();
        // Only the kind of activity is kept. The lambda captures nothing and reaches the list as a
        // static member.
        lesson_hooks().calendar_addactivity = [](const char *, const char *, symbol *, symbol *kind) {
            recorded.push_back(kind->name);
        };
        paths = std::make_unique<TempFolder>();
        // The movie's bytes are no real movie: its size and its length of 125000 ms come from the
        // JSON file of the same name beside it.
        paths->write(0, "m.mov", "not decoded");
        paths->write(0, "m.mov.json", R"({"width": 1280, "height": 720, "duration_ms": 125000})");
        // Steps one and two have a stop of their own; step three has none and gets it from the
        // movie's length. No file none.kivpat is written here.
        paths->write(0, "w.kivlesson", R"({"metadata": {"title": "Watch", "description": "Watching"},
            "files": {"start_patcher": "none.kivpat", "movie": "m.mov"},
            "steps": [{"start": 0, "stop": 10000, "description": "one", "comment": "first"},
                      {"start": 10000, "stop": 20000, "description": "two", "comment": "second"},
                      {"start": 20000, "description": "three", "comment": "third"}]})");
        dictionary *d = nullptr;
        // A failed read leaves SetUp here with lesson and window still null, which TearDown allows
        // for.
        ASSERT_EQ(dictionary_read("w.kivlesson", paths->default_path(), &d), KIV_ERR_NONE);
        // With 0 as the third argument the window is made separately on the next line; the popup
        // test passes 1 and finds the window already set in the lesson.
        lesson = lesson_new("w.kivlesson", paths->default_path(), 0, d);
        window = lessonwindow_new(lesson, nullptr);
        sched_runqueue();
    }
    void TearDown() override {
        // The window goes before the lesson it was made on. The validity checks skip an object
        // that has already been freed by other means.
        if (window && object_is_valid(window)) object_free(window);
        if (lesson && object_is_valid(lesson)) object_free(lesson);
        paths.reset();
        // The clock and the hooks are set outside the fixture object, so they are put back here;
        // otherwise the next test would start with this one's.
        imovie_set_clock(nullptr);
        lesson_hooks_reset();
        lessonwindow_registerclasses();
        sched_runqueue();
        AppTest::TearDown();
    }
    // Sends the notification of a released mouse button from the box's object, so no pointer
    // position or real click is involved. It reaches the fixture's own window only.
    void press(const char *which) { object_notify(jbox_get_object(lessonwindow_box(window, which)), S("mouseup"), nullptr); }
    void *movie() { return jbox_get_object(lessonwindow_box(window, "medium")); }
    // The movie takes its position as a fraction of its length: 65300 ms becomes 65300 / 125000 =
    // 0.5224. The divisor is the length of m.mov, so this helper does not fit another movie. The
    // poll makes the window take over the new position at once.
    void at(double ms) {
        atom a;
        atom_setfloat(&a, ms / 125000);
        object_method_typed(movie(), S("pos"), 1, &a, nullptr);
        lessonwindow_poll(window);
    }
    // A text with spaces comes back inside quotation marks and a single word without them, which
    // is why the tests expect "\"01:05 / 02:05\"" but plain "second".
    std::string text_of(const char *which) { return attr_text(jbox_get_object(lessonwindow_box(window, which)), "text"); }
    static inline std::vector<std::string> recorded;
    std::unique_ptr<TempFolder> paths;
    t_lesson *lesson = nullptr;
    void *window = nullptr;
};

TEST_F(LessonWindowTest, TheTimeShowsMinutesAndSecondsOfPositionAndDuration) {
    KIV_NEEDS_DISPLAY();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(lessonwindow_state(window).duration, 125000);
    EXPECT_EQ(lesson->steps->back().stop, 124999);  // the last step ends with the movie
    at(65300);
    EXPECT_EQ(text_of("time"), "\"01:05 / 02:05\"");
    EXPECT_NE(text_of("stepline").find("Button to Start the Lesson"), std::string::npos) << text_of("stepline");
    // The view of 400 x 300 lays the 1280 x 720 movie out at 295 x 166.
    void *view = lessonwindow_view(window);
    ASSERT_NE(view, nullptr);
    // The new size of the view lays the boxes out again; the medium's width and height are then
    // elements 2 and 3 of its rectangle.
    double r[4] = {0, 0, 400, 300};
    object_attr_setdouble_array(view, S("rect"), 4, r);
    double m[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(lessonwindow_box(window, "medium"), S("patching_rect"), 4, m);
    EXPECT_EQ(m[2], 295);
    EXPECT_EQ(m[3], 166);
}

// The two positions only bracket the limit between the meanings: 1 s into the step goes back, 5 s
// into it restarts. Steps count from 0 in the window's state.
TEST_F(LessonWindowTest, PreviousGoesBackEarlyInAStepAndRestartsItLater) {
    KIV_NEEDS_DISPLAY();
    ASSERT_NE(window, nullptr);
    press("play");  // the intro ends
    EXPECT_EQ(lessonwindow_state(window).intro, 0);
    press("next");
    EXPECT_EQ(lessonwindow_state(window).step, 1);
    at(11000);  // 1 s into the 10 s step
    press("prev");
    EXPECT_EQ(lessonwindow_state(window).step, 0);
    press("next");
    at(15000);  // 5 s in: the same step again
    press("prev");
    EXPECT_EQ(lessonwindow_state(window).step, 1);
    // Restarting puts the movie back from 15000 to the step's start at 10000.
    EXPECT_EQ(lessonwindow_state(window).position, 10000);
    EXPECT_EQ(text_of("comment"), "second");
}

TEST_F(LessonWindowTest, TheLastStepIsRecordedCompleteOnce) {
    KIV_NEEDS_DISPLAY();
    ASSERT_NE(window, nullptr);
    press("play");
    press("next");
    press("next");
    EXPECT_EQ(lessonwindow_state(window).step, 2);
    EXPECT_EQ(recorded, (std::vector<std::string>{"completed_lesson"}));
    // Going back to step 0 and forward again reaches the last step a second time, which must not
    // add a second entry.
    press("prev");
    press("prev");
    press("next");
    press("next");
    EXPECT_EQ(lessonwindow_state(window).step, 2);
    EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(LessonWindowTest, AutostopPausesAtTheStepsEnd) {
    KIV_NEEDS_DISPLAY();
    ASSERT_NE(window, nullptr);
    press("play");
    at(9000);
    EXPECT_EQ(lessonwindow_state(window).playing, 1);
    // 9000 + 1500 = 10500 lies past the first step's stop at 10000. Nothing happens until the poll
    // sees it, which then pauses without changing the step.
    g_now += 1500;  // the movie plays past the step's stop
    lessonwindow_poll(window);
    EXPECT_EQ(lessonwindow_state(window).playing, 0);
    EXPECT_EQ(lessonwindow_state(window).step, 0);
    press("play");  // at the stop: on to the next step, playing
    EXPECT_EQ(lessonwindow_state(window).step, 1);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST(LessonPopupSizeTest, StepPopupsGrowByLinesAndTheEndPopupIsFixed) {
    EXPECT_EQ(lessondesc_stepheight(14.4, 3), 88);  // floor(14.9) x 4 + 32
    // Zero lines still count one line height: 14 x 1 + 32 = 46.
    EXPECT_EQ(lessondesc_stepheight(14.4, 0), 46);
    double w = 0, h = 0;
    lessondesc_size(1000, "", &w, &h);
    EXPECT_EQ(w, 385);
    EXPECT_EQ(h, 142);
}

// A movie lesson opened beside its patcher shows its popups there.
TEST_F(LessonWindowTest, PopupsFollowTheStepsBesideTheLessonPatcher) {
    KIV_NEEDS_DISPLAY();
    paths->write(0, "start.kivpat", R"({"patcher":{"rect":[20.0,40.0,600.0,400.0],"boxes":[],"lines":[]}})");
    paths->write(0, "p.kivlesson", R"({"metadata": {"title": "Popups"},
        "files": {"start_patcher": "start.kivpat", "movie": "m.mov"},
        "steps": [{"start": 0, "stop": 10000, "description": "one line", "comment": "first"},
                  {"start": 10000, "description": "a first line of words that wraps onto a second line and then a third line of the step", "comment": "second"}]})");
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("p.kivlesson", paths->default_path(), &d), KIV_ERR_NONE);
    // Passing 1 opens the lesson window together with the start patcher, so this lesson does not
    // use the fixture's window and press() cannot be used on it.
    t_lesson *l = lesson_new("p.kivlesson", paths->default_path(), 1, d);
    ASSERT_NE(l->lessonwindow, nullptr);
    sched_runqueue();
    void *w = l->lessonwindow;
    auto size_of = [](void *popup) {
        double r[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(lessondesc_patcher(popup), S("rect"), 4, r);
        return std::make_pair(r[2], r[3]);
    };
    ASSERT_NE(lessonwindow_popup(w), nullptr) << "no introduction";
    EXPECT_EQ(lessondesc_step(lessonwindow_popup(w)), -1);
    object_notify(jbox_get_object(lessonwindow_box(w, "play")), S("mouseup"), nullptr);
    ASSERT_NE(lessonwindow_popup(w), nullptr);
    // Popups number the steps from 1 and the window's state from 0, so state step 1 belongs to
    // popup 2. The introduction is -1.
    EXPECT_EQ(lessondesc_step(lessonwindow_popup(w)), 1);
    const auto one = size_of(lessonwindow_popup(w));
    EXPECT_EQ(one.first, 220);
    object_notify(jbox_get_object(lessonwindow_box(w, "next")), S("mouseup"), nullptr);
    EXPECT_EQ(lessonwindow_state(w).step, 1);
    ASSERT_NE(lessonwindow_popup(w), nullptr);
    EXPECT_EQ(lessondesc_step(lessonwindow_popup(w)), 2);
    const auto three = size_of(lessonwindow_popup(w));
    EXPECT_EQ(three.first, 220);
    // Two more lines: two more line heights.
    EXPECT_GT(three.second, one.second + 20) << one.second << " " << three.second;
    // Three lines give four line heights plus 32, so the height less 32 divides by 4, as in 88 -
    // 32 = 56 = 4 x 14.
    EXPECT_EQ(int(three.second - 32) % 4, 0) << three.second;
    // The popup is on the screen with its title bar.
    void *pv = jpatcher_get_firstview(lessondesc_patcher(lessonwindow_popup(w)));
    ASSERT_NE(pv, nullptr);
    juce::Component *canvas = nullptr;
    object_method(pv, S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    // Lets JUCE handle its pending messages for 50 ms, so that layout and painting are up to date
    // before the picture is taken.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::Image shot = snapshot(*canvas);
    if (const char *dump = std::getenv("KIV_TEST_DUMP")) {
        juce::File f(dump);
        // A JUCE file stream appends to an existing file, so an older picture has to be deleted
        // first.
        f.deleteFile();
        juce::FileOutputStream out(f);
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    // White letters on the title's blue: read as dark letters on light.
    juce::Image title = shot.getClippedImage({0, 0, 70, 26}).createCopy().convertedToFormat(juce::Image::RGB);
    for (int py = 0; py < title.getHeight(); ++py)
        for (int px = 0; px < title.getWidth(); ++px) {
            const juce::Colour c = title.getPixelAt(px, py);
            // All three channels must be bright: the blue background fails on red and green, and
            // only the white letters pass.
            const bool letter = c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240;
            title.setPixelAt(px, py, letter ? juce::Colours::black : juce::Colours::white);
        }
    std::string read = ocr(title, 4);
    EXPECT_TRUE(ocr_contains(read, "Step 2")) << read;
    // The "lesson" entry comes with this way of opening; the fixture's lesson, made with 0, adds
    // none. This lesson has two steps, so one press of next already completes it.
    EXPECT_EQ(recorded, (std::vector<std::string>{"lesson", "completed_lesson"}));
    // Freeing the patcher takes the window along and clears the lesson's pointer to it, but the
    // lesson itself remains and is freed last.
    void *p = l->patcher;
    object_free(p);  // the window goes with the lesson patcher
    sched_runqueue();
    EXPECT_EQ(l->lessonwindow, nullptr);
    object_free(l);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// Real movie files, written here, read through FFmpeg by the movie box.
TEST_F(LessonWindowTest, RealMoviesGiveTheirLengthSizeAndFrames) {
    KIV_NEEDS_DISPLAY();
    const std::string folder = paths->folder(paths->default_path());
    // One frame a second for 125 s makes 125 frames; the second movie has 2 x 3 = 6.
    ASSERT_TRUE(write_mjpeg(folder + "/long.avi", 64, 36, 1, 125));
    ASSERT_TRUE(write_mjpeg(folder + "/wide.avi", 1280, 720, 2, 3));
    paths->write(0, "real.kivlesson", R"({"metadata": {"title": "Real"},
        "files": {"start_patcher": "none.kivpat", "movie": "long.avi"},
        "steps": [{"start": 0, "stop": 60000, "description": "d", "comment": "c"},
                  {"start": 60000, "description": "e", "comment": "c"}]})");
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("real.kivlesson", paths->default_path(), &d), KIV_ERR_NONE);
    t_lesson *l = lesson_new("real.kivlesson", paths->default_path(), 0, d);
    void *w = lessonwindow_new(l, nullptr);
    sched_runqueue();
    // The tolerance is one frame at 1 frame a second. The time text below is stricter, as it needs
    // a length from 125000 up to just under 126000 ms.
    EXPECT_NEAR(lessonwindow_state(w).duration, 125000, 1000);
    void *m = jbox_get_object(lessonwindow_box(w, "medium"));
    atom a;
    // Divides by the length the window reports, not by 125000, so that the position is 65300 ms
    // even if the file's length differs a little.
    atom_setfloat(&a, 65300.0 / lessonwindow_state(w).duration);
    object_method_typed(m, S("pos"), 1, &a, nullptr);
    lessonwindow_poll(w);
    EXPECT_EQ(attr_text(jbox_get_object(lessonwindow_box(w, "time")), "text"), "\"01:05 / 02:05\"");
    // The time is drawn: the time box's text read from the window.
    juce::Component *canvas = nullptr;
    object_method(lessonwindow_view(w), S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    double tr[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(lessonwindow_box(w, "time"), S("patching_rect"), 4, tr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::Image shot = snapshot(*canvas);
    // The time is white on the panel: read it as dark letters on light.
    juce::Image time = shot.getClippedImage(juce::Rectangle<double>(tr[0], tr[1], tr[2], tr[3]).toNearestInt())
                           .createCopy()
                           .convertedToFormat(juce::Image::RGB);
    for (int py = 0; py < time.getHeight(); ++py)
        for (int px = 0; px < time.getWidth(); ++px) {
            const juce::Colour c = time.getPixelAt(px, py);
            const bool letter = c.getRed() > 245 && c.getGreen() > 245 && c.getBlue() > 245;
            time.setPixelAt(px, py, letter ? juce::Colours::black : juce::Colours::white);
        }
    std::string read = ocr(time, 4);
    EXPECT_TRUE(ocr_contains(read, "01:05 / 02:05")) << read;
    // The medium shows the decoded frame, not a placeholder text.
    double mr[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(lessonwindow_box(w, "medium"), S("patching_rect"), 4, mr);
    const juce::Colour centre = shot.getPixelAt(int(mr[0] + 5), int(mr[1] + 5));  // black behind a placeholder
    // The written frames have a luma of at least 40 and neutral blue chroma, so their brightness
    // is about 40 / 255 = 0.16 or more, above the limit of 0.1.
    EXPECT_GT(centre.getBrightness(), 0.1f) << "the frame is not drawn";
    object_free(w);
    object_free(l);

    paths->write(0, "wide.kivlesson", R"({"metadata": {"title": "Wide"},
        "files": {"start_patcher": "none.kivpat", "movie": "wide.avi"}, "steps": [{"start": 0, "description": "d", "comment": "c"}]})");
    ASSERT_EQ(dictionary_read("wide.kivlesson", paths->default_path(), &d), KIV_ERR_NONE);
    l = lesson_new("wide.kivlesson", paths->default_path(), 0, d);
    w = lessonwindow_new(l, nullptr);
    double r[4] = {0, 0, 400, 300};
    object_attr_setdouble_array(lessonwindow_view(w), S("rect"), 4, r);
    object_attr_getdouble_array(lessonwindow_box(w, "medium"), S("patching_rect"), 4, mr);
    // The same 295 x 166 as with m.mov, but here the size of 1280 x 720 comes from the movie file
    // itself.
    EXPECT_EQ(mr[2], 295);
    EXPECT_EQ(mr[3], 166);
    object_free(w);
    object_free(l);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// A web-page lesson's "html" folder is looked for inside the lesson's folder only.
TEST_F(LessonWindowTest, TheHtmlFolderStaysInsideTheLessonsFolder) {
    KIV_NEEDS_DISPLAY();
    short lessons = paths->add_folder("lessons");
    spit(paths->folder(lessons) + "/pages/intro.html", "<p>intro</p>");
    // This folder lies beside the lessons folder and does hold the page, so "../outside" is
    // refused for its place and not because the page is missing.
    spit(paths->folder(paths->default_path()) + "/outside/intro.html", "<p>outside</p>");
    struct Case {
        const char *html;
        bool found;
    } cases[] = {{"pages", true}, {"../outside", false}, {"/tmp", false}};
    for (const Case &c : cases) {
        std::string text = std::string(R"({"metadata": {"title": "Web"}, "files": {"start_patcher": "none.kivpat", "html": ")") +
                           c.html + R"(", "htmlintro": "intro.html"}, "steps": [{"description": "d", "comment": "c", "name": "intro.html"}]})";
        paths->write(lessons, "web.kivlesson", text);
        dictionary *d = nullptr;
        ASSERT_EQ(dictionary_read("web.kivlesson", lessons, &d), KIV_ERR_NONE);
        t_lesson *l = lesson_new("web.kivlesson", lessons, 0, d);
        void *w = lessonwindow_new(l, nullptr);
        // An htmlpath of 0 means that no folder was accepted.
        EXPECT_EQ(l->htmlpath != 0, c.found) << c.html;
        object_free(w);
        object_free(l);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
}

}  // namespace
}  // namespace kiv::test
