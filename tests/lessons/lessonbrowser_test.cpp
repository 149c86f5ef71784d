// The lesson browser and its list, drawn under the display: the group titles
// read back by OCR, the rows' description lines, the place of the text and of
// the round button in a 600-pixel list, and clicks on a row.
#include <gtest/gtest.h>

#include <iterator>

#include <fstream>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/preferences.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "lessonfixture.h"
#include "patcher/loading.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"
#include "graphics/uitime.h"
#include "views/drawercontroller.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessonbrowser.h"
#include "snapshots/lessons/lessonlist.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "support/ui/shippedinterface.h"
#include "kiv/jsvg.h"

namespace kiv::test {
namespace {

using namespace kiv::lessons;

symbol *S(const char *t) { return gensym(t); }

// Topics are pasted between the brackets as they are, so the caller passes ready JSON such as
// "\"video\"", with commas between several; an empty text gives an empty list. There is no id, so
// these lessons stay new, and the start patcher is a name the tests never open.
std::string lesson(const std::string &title, const std::string &level, long minutes, const std::string &topics) {
    return R"({"metadata": {"title": ")" + title + R"(", "level": ")" + level +
           R"(", "description": "Patching basics", "estimated_time": )" + std::to_string(minutes) +
           R"(, "topics": [)" + topics + R"(]}, "files": {"start_patcher": "none.kivpat"}, "steps": []})";
}

// Brings up the patcher and window classes for tests that build the browser or the list. Each test
// fills its own lesson folder; the catalogue is cleared here afterwards.
class LessonBrowserTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Runs once per process, at the first test of this fixture, because the classes and the
        // loaded colours stay in place for later tests.
        static bool started = [] {
            patcher_classes_init();
            jwind_classinit();
            // The shipped colours, so the texts are drawn in the theme's colours.
            kiv::test::load_shipped_interface();
            return true;
        }();
        (void)started;
    }
    void TearDown() override {
        lessons_free();
        // Lets work still queued run while the application is up, before the base fixture takes it
        // down.
        sched_runqueue();
        AppTest::TearDown();
    }
};

// The answers of one "getitem" call. The texts and the image are pointers to the owner's data, not
// copies, so they are neither freed here nor meant to be kept. The empty defaults keep the string
// checks from reading null if the browser leaves a field unset.
struct Row {
    juce::Image *image = nullptr;
    const char *title = "", *description = "", *status = "", *detail = "";
    long state = 0, isnew = 0;
};

// The call is untyped: the order and types of these pointers must match what the owner's method
// takes, the same list FakeOwner's `item` spells out below. The row number travels in a
// pointer-sized argument.
Row row_of(void *browser, long row) {
    Row r;
    object_method(browser, S("getitem"), reinterpret_cast<void *>(intptr_t(row)), &r.image, &r.title,
                  &r.description, &r.status, &r.detail, &r.state, &r.isnew);
    return r;
}

TEST_F(LessonBrowserTest, TheGroupsAreDrawnWithTheirTitlesAndTheRowsReadTheLessons) {
    KIV_NEEDS_DISPLAY();
    AppFolder app;
    spit(app.lessons() + "/a.kivlesson", lesson("Alpha", "intro", 15, R"("synthesis")"));
    spit(app.lessons() + "/b.kivlesson", lesson("Beta", "intermediate", 0, R"("video")"));
    spit(app.lessons() + "/c.kivlesson", lesson("Gamma", "advanced", 5, ""));
    app.start();
    lessons_scan();
    void *view = lessonbrowser_make(nullptr);  // a window of its own
    ASSERT_NE(view, nullptr);
    void *browser = lessonbrowser_of(view);
    ASSERT_NE(browser, nullptr);
    object_attr_setlong(view, S("visible"), 1);

    // Must be 32 bits wide, since "getitemcount" writes an int32_t through the pointer. The -1
    // would show a call that wrote nothing.
    int32_t count = -1;
    object_method(browser, S("getitemcount"), &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(row_of(browser, 0).title, "Alpha");
    // The minutes follow the description when the estimate is above zero: Alpha's 15 gives "(15
    // minutes)", while Beta's 0 adds nothing.
    EXPECT_STREQ(row_of(browser, 0).description, "Patching basics (15 minutes)");
    EXPECT_STREQ(row_of(browser, 1).description, "Patching basics");
    EXPECT_STREQ(row_of(browser, 1).status, "Not Started");
    EXPECT_EQ(row_of(browser, 1).isnew, 1);

    // The three group titles, one above the other, then the filter.
    double r0[4], r1[4], r2[4], label[4];
    object_attr_getdouble_array(lessonbrowser_box(browser, "title", 0), S("patching_rect"), 4, r0);
    object_attr_getdouble_array(lessonbrowser_box(browser, "title", 1), S("patching_rect"), 4, r1);
    object_attr_getdouble_array(lessonbrowser_box(browser, "title", 2), S("patching_rect"), 4, r2);
    object_attr_getdouble_array(lessonbrowser_box(browser, "label"), S("patching_rect"), 4, label);
    // The groups stand 46 apart from a top of 6: 6, 6 + 46 = 52 and 52 + 46 = 98. The label comes
    // 24 below the third group's end, at 168.
    EXPECT_EQ(r0[1], 6);
    EXPECT_EQ(r1[1], 52);
    EXPECT_EQ(r2[1], 98);
    EXPECT_EQ(label[1], 6 + 3 * 46 + 24);  // topics exist: the filter shows
    // The label holds "Filter by Topic:" on one line, measured in the
    // interface font, and the topic menu stands right after it.
    double menurect[4];
    object_attr_getdouble_array(lessonbrowser_box(browser, "menu"), S("patching_rect"), 4, menurect);
    symbol *system_font = systemfont_getname();
    // Measured with the same face at size 13, falling back to Lato where the system names no font,
    // so the check follows the machine instead of one fixed width.
    jfont *font = jfont_create(system_font ? system_font->name : "Lato", 0, 0, 13);
    double tw = 0, th = 0;
    jfont_text_measure(font, "Filter by Topic:", &tw, &th);
    jfont_destroy(font);
    EXPECT_GE(label[2], 95);
    EXPECT_GT(label[2], tw);
    EXPECT_DOUBLE_EQ(menurect[0], label[0] + label[2]);

    juce::Component *canvas = nullptr;
    object_method(view, S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    juce::Component *top = canvas->getTopLevelComponent();
    // The new size reaches the canvas and is painted while the message loop runs, so the snapshot
    // has to wait for it.
    top->setSize(420, 700);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // The cut keeps the three groups, the last of which starts at 98, and leaves out the list,
    // whose words would only add to what the OCR must read.
    std::string read = ocr(snapshot(*canvas).getClippedImage({0, 0, canvas->getWidth(), 180}));
    EXPECT_TRUE(ocr_contains(read, "Getting Started wth Kiv")) << read;
    EXPECT_TRUE(ocr_contains(read, "Building Projects")) << read;
    EXPECT_TRUE(ocr_contains(read, "Specialized Topics")) << read;

    // Choosing a topic lists only its lessons; "All" lists them all again.
    void *menu = jbox_get_object(lessonbrowser_box(browser, "menu"));
    ASSERT_NE(menu, nullptr);
    // Setting the attribute does not choose a topic by itself here; the "modified" notice that
    // follows tells the browser to read it and list again.
    object_attr_setsym(menu, S("activename"), S("video"));
    object_notify(menu, S("modified"), nullptr);
    object_method(browser, S("getitemcount"), &count);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(row_of(browser, 0).title, "Beta");
    object_attr_setsym(menu, S("activename"), S("All"));
    object_notify(menu, S("modified"), nullptr);
    object_method(browser, S("getitemcount"), &count);
    EXPECT_EQ(count, 3);

    // The browser lives in this patcher, so freeing it closes both. The queue then runs what that
    // left behind, before the lesson folder is removed.
    object_free(lessonbrowser_patcher(browser));
    sched_runqueue();
}

// With one advanced lesson, the first two groups have nothing to show. The third must move up into
// their place instead of leaving a gap.
TEST_F(LessonBrowserTest, WithoutTopicsTheFilterIsHiddenAndTheListStartsBelowTheGroups) {
    KIV_NEEDS_DISPLAY();
    AppFolder app;
    spit(app.lessons() + "/a.kivlesson", lesson("Alpha", "advanced", 0, ""));
    app.start();
    lessons_rescan();
    void *view = lessonbrowser_make(nullptr);
    void *browser = lessonbrowser_of(view);
    ASSERT_NE(browser, nullptr);
    // Boxes of empty groups and of the unused filter still exist and are hidden, so they can be
    // looked up by name and index as before.
    EXPECT_EQ(object_attr_getlong(lessonbrowser_box(browser, "title", 0), S("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(lessonbrowser_box(browser, "label"), S("hidden")), 1);
    double title[4], list[4];
    object_attr_getdouble_array(lessonbrowser_box(browser, "title", 2), S("patching_rect"), 4, title);
    object_attr_getdouble_array(lessonbrowser_box(browser, "list"), S("patching_rect"), 4, list);
    EXPECT_EQ(title[1], 6);       // the only group takes the first place
    // One group of 46 below the top of 6, then 24, gives 76: the list takes the place the filter
    // label would have had.
    EXPECT_EQ(list[1], 6 + 46 + 24);
    // A state the bar asks for past its lessons is "no lesson".
    EXPECT_EQ(long(intptr_t(object_method(browser, S("getstate"), reinterpret_cast<void *>(2),
                                          reinterpret_cast<void *>(7)))),
              1);
    object_free(lessonbrowser_patcher(browser));
    sched_runqueue();
}

// A list owner with fixed rows, recording clicks.
struct FakeOwner {
    // Has to stay the first member: the object system reaches the object through this header.
    object_header header;
    // Given out for both rows. With 1 the round button is drawn; with 5 it is not.
    long state;
    long clicks;
    long clicked;
    long isnew;
};
// Makes and registers the class at the first call and returns the same record after that, so the
// tests can share it without registering the name twice.
class_record *fake_class() {
    static class_record *c = [] {
        auto count = [](FakeOwner *, int32_t *n) -> void * {
            *n = 2;
            return nullptr;
        };
        // Fills each out-parameter in the order the list asks for them; a changed signature here
        // has to follow `row_of` and the list's own call. Both rows get the same answer.
        auto item = [](FakeOwner *x, void *, juce::Image **image, const char **title, const char **desc,
                       const char **status, const char **detail, long *state, long *isnew) -> void * {
            *image = nullptr;
            *title = "Patching";
            *desc = "Patching basics (15 minutes)";
            *status = "Started";
            *detail = "";
            *state = x->state;
            *isnew = x->isnew;
            return nullptr;
        };
        // The row number arrives packed in a pointer, as `row_of` sends it, and is turned back
        // into a number.
        auto clicked = [](FakeOwner *x, void *row, void *, void *) -> void * {
            x->clicks++;
            x->clicked = long(reinterpret_cast<intptr_t>(row));
            return nullptr;
        };
        // The size covers the whole struct, so object_alloc makes room for the counters behind the
        // header as well.
        class_record *k = class_new("fakelessonowner", nullptr, nullptr, long(sizeof(FakeOwner)), nullptr, 0L);
        // The unary + turns each captureless lambda into a plain function pointer, which as_method
        // can take. All three are registered as "cant" because they carry raw pointers and not
        // atoms.
        class_addmethod(k, as_method(+count), "getitemcount", atomtype_cant, 0L);
        class_addmethod(k, as_method(+item), "getitem", atomtype_cant, 0L);
        class_addmethod(k, as_method(+clicked), "itemclicked", atomtype_cant, 0L);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A new lesson's row wears the shipped mark, drawn red in its square left of
// the title; other rows have none there.
TEST_F(LessonBrowserTest, ANewLessonsRowShowsTheMarkInRed) {
    KIV_NEEDS_DISPLAY();
    // The shipped picture, in a folder the search reaches.
    std::ifstream shipped(KIV_SOURCE_DIR "/resources/interfaces/icons/novel.svg", std::ios::binary);
    ASSERT_TRUE(shipped.good()) << "the mark's picture is not shipped";
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "novel.svg",
                std::string(std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()));
    t_jsvg *svg = nullptr;
    // Loads the picture by name before the list needs it, so a picture the search cannot find
    // fails here with its own message and not as a missing red mark later.
    ASSERT_EQ(jsvg_load_cached(gensym("novel.svg"), &svg), 0);
    ASSERT_NE(svg, nullptr) << "the mark's picture is not shipped";
    auto *owner = static_cast<FakeOwner *>(object_alloc(fake_class()));
    owner->state = 1;
    LessonListComponent list(owner);
    OnDesktop shown(list, {40, 40, 600, 220});
    // The same list shows both values in turn, so the second pass also proves that a mark already
    // drawn goes away.
    for (long isnew : {1L, 0L}) {
        owner->isnew = isnew;
        // The owner's field changed without notice to the list, so it is refreshed, repainted and
        // given 30 ms of the message loop before the snapshot.
        list.refreshList();
        list.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
        juce::Image img = snapshot(list);
        int red = 0;
        // Scans the 25 by 25 square from (9, 8), 625 pixels in all. More than 100 clearly red ones
        // count as the mark; the limits on green and blue keep white and grey out.
        for (int y = 8; y < 33; ++y)
            for (int x = 9; x < 34; ++x) {
                const juce::Colour c = img.getPixelAt(x, y);
                if (c.getRed() > 200 && c.getGreen() < 80 && c.getBlue() < 80) ++red;
            }
        if (isnew)
            EXPECT_GT(red, 100);
        else
            EXPECT_EQ(red, 0);
    }
    object_free(owner);
}

TEST_F(LessonBrowserTest, TheRowsButtonSitsRightOfTheTextAndAClickReachesTheOwner) {
    KIV_NEEDS_DISPLAY();
    auto *owner = static_cast<FakeOwner *>(object_alloc(fake_class()));
    owner->state = 1;
    LessonListComponent list(owner);
    OnDesktop shown(list, {40, 40, 600, 220});
    list.refreshList();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    // In a list 600 wide the button spans 513 to 558 across and 25 to 70 down, in the middle of a
    // row 100 high.
    EXPECT_EQ(lessonlist_buttonbox(600), juce::Rectangle<int>(513, 25, 45, 45));

    // The pointer over row 0's button: the circle shows there.
    shown.move({535, 47});
    EXPECT_EQ(list.model().hoverRow, 0);
    EXPECT_EQ(list.model().overButton, 1);
    juce::Image img = snapshot(list);
    // The first point is one pixel inside the circle's left edge at half height. The second is on
    // the vertical middle line but near the top, inside the ring and away from the centre.
    const juce::Colour ring = img.getPixelAt(514, 47), inside = img.getPixelAt(535, 33);
    EXPECT_NEAR(ring.getRed(), 0x55, 12) << "no ring at the circle's left edge";
    EXPECT_GT(inside.getRed(), 200) << "no white fill inside the circle";
    // The text ends at 460: no ink between the text's end and the button.
    const juce::Colour bg = img.getPixelAt(470, 95);
    // The strip runs from 461 to 506, so it starts just past the text and stops short of the
    // button at 513.
    EXPECT_EQ(ink(img, {461, 5, 45, 90}, bg, 40), 0);
    // Guards the check above: a list that drew nothing at all would also have no ink in the strip.
    EXPECT_GT(ink(img, {17, 10, 200, 20}, bg, 40), 20) << "the title is not drawn";

    // Row 1 under the pointer (a downloading lesson): no button at all.
    owner->state = 5;
    // 147 is 100 + 47, the same spot one row down. The area checked for ink is likewise row 0's
    // button box moved down by 100.
    shown.move({535, 147});
    EXPECT_EQ(list.model().hoverRow, 1);
    juce::Image img2 = snapshot(list);
    EXPECT_EQ(ink(img2, {513, 125, 45, 45}, img2.getPixelAt(505, 110), 20), 0);

    // Left of where the button would be, so the whole row takes clicks. At 150 it lies in the
    // second row, which the owner receives as 1.
    shown.click({200, 150});
    EXPECT_EQ(owner->clicks, 1);
    EXPECT_EQ(owner->clicked, 1);
    // Two rows of 100 end at 200, while the list is 220 high, so this click lands on the list but
    // on no row and must not reach the owner.
    shown.click({200, 210});  // below the last row
    EXPECT_EQ(owner->clicks, 1);
    object_free(owner);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// The Lessons tab of a patcher window's drawer shows the browser there.
TEST_F(LessonBrowserTest, TheDrawersLessonsTabShowsTheBrowser) {
    KIV_NEEDS_DISPLAY();
    AppFolder app;
    spit(app.lessons() + "/a.kivlesson", lesson("Alpha", "intro", 15, ""));
    app.start();
    lessons_rescan();
    TempFolder paths;
    paths.write(0, "w.kivpat", R"({"patcher":{"rect":[20.0,40.0,500.0,400.0],"boxes":[],"lines":[]}})");
    void *p = fileload("w.kivpat", paths.default_path());
    ASSERT_NE(p, nullptr);
    object_method(p, S("vis"));
    void *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    void *dc = object_attr_getobj(view, S("drawercontroller"));
    ASSERT_NE(dc, nullptr);
    // The drawer would otherwise still be sliding open at the snapshot. The setting is shared by
    // the whole process, so it is switched back right after the click.
    kiv::ui::animations_finish_at_once(true);
    drawercontroller_tabclicked(dc, S("Lessons"));
    kiv::ui::animations_finish_at_once(false);
    EXPECT_EQ(object_attr_getsym(dc, S("activeviewname")), S("Lessons"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::Component *frame = nullptr;
    object_method(view, S("getframecomponent"), &frame);
    ASSERT_NE(frame, nullptr);
    juce::Image shot = snapshot(*frame);
    // Set KIV_TEST_DUMP to a file path to keep the picture the OCR reads, for looking at a failure
    // by eye.
    if (const char *dump = std::getenv("KIV_TEST_DUMP")) {
        juce::File f(dump);
        juce::FileOutputStream out(f);
        // The stream opens an existing file at its end, so it goes back to the start and cuts the
        // old content before writing the new image.
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    // The drawer sits at the right side of the window; the right 300 pixels of the top 60 hold its
    // first group title.
    std::string read = ocr(shot.getClippedImage({shot.getWidth() - 300, 0, 300, 60}));
    EXPECT_TRUE(ocr_contains(read, "Getting Started wth Kiv")) << read;
    object_free(p);
    sched_runqueue();
}

}  // namespace
}  // namespace kiv::test
