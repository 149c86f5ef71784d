// Lesson files and the catalogue: step times, stop times, the folder scan with
// its failures, the browser order, the known lessons saved at quit, statuses
// from the activity calendar and opening a lesson's start patcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/appfixture.h"
#include "dataview/realinput.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdesktop.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "patcher/loading.h"
#include "patcher/symbols.h"
#include "kiv/dicthelpers.h"
#include "kiv/legacy.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kernel/methodtypes.h"
#include "snapshots/calendar.h"
#include "snapshots/calfixture.h"
#include "snapshots/lessons/lesson.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "lessonfixture.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace kiv::lessons;

// Interned symbols are unique for their text, so the tests below may compare symbols by pointer
// with ==, as in `lesson_title(first)` against S("...").
symbol *S(const char *t) { return gensym(t); }

// A text that does not parse fails the test here, but the null is still returned because EXPECT
// does not stop the run. The caller frees the result, unless it passes it on to lesson_new; the
// tests that do so free the lesson and leave the dictionary alone.
dictionary *parse(const std::string &json) {
    dictionary *d = dictionary_fromjsonstring(json.c_str());
    EXPECT_NE(d, nullptr) << json;
    return d;
}

// Writes the smallest lesson the tests need. The id key is left out when `id` is empty, which
// gives a lesson without an id rather than one with an empty text. The title, level and id are
// pasted in without escaping, so a quote or backslash in them would break the JSON.
std::string lesson_json(const std::string &title, long sequence, const std::string &id = "",
                        const std::string &level = "intro") {
    std::string s = R"({"metadata": {"title": ")" + title + R"(", "sequence": )" + std::to_string(sequence) +
                    R"(, "level": ")" + level + "\"";
    if (!id.empty()) s += R"(, "id": ")" + id + "\"";
    return s + R"(}, "files": {"start_patcher": "start.kivpat"}, "steps": []})";
}

// Stands in for the activity calendar behind the lesson hooks. Its state is static because the
// hooks take plain functions with no object to carry it. `add` keeps each call as one
// "path|name|type|kind" text; `find` ignores path and type and answers with whatever symbol the
// test put in `found`, null meaning no activity.
struct CalendarDouble {
    static inline std::vector<std::string> added;
    static inline symbol *found = nullptr;
    static void add(const char *path, const char *name, symbol *type, symbol *kind) {
        added.push_back(std::string(path) + "|" + name + "|" + type->name + "|" + kind->name);
    }
    static void find(const char *, symbol *, systime_daterecord *date, symbol **kind) {
        *kind = found;
        // A caller may pass a null date. The year is written just when something is found, so a
        // test can tell a filled date from one left at zero.
        if (found && date) date->year = 2026;
    }
};

// Gives each test an application with preferences, the lesson classes and the calendar double. The
// catalogue and the hooks are global state, so SetUp installs the double anew and TearDown clears
// both for the next test.
class LessonTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        simpleprefs_init();
        lessons_registerclasses();
        // The double's statics outlive a test, so what an earlier one recorded or set must go
        // before the hooks can reach it.
        CalendarDouble::added.clear();
        CalendarDouble::found = nullptr;
        lesson_hooks().calendar_addactivity = &CalendarDouble::add;
        lesson_hooks().calendar_findactivity = &CalendarDouble::find;
    }
    // Undoes SetUp in reverse: the lessons go while the application they were read under still
    // stands, and the base fixture comes last.
    void TearDown() override {
        lessons_free();
        lesson_hooks_reset();
        AppTest::TearDown();
    }
    // Keeps the catalogue's own order, so comparing the result with a list checks the sorting as
    // well as which lessons were found.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (t_lesson *x : lessons_catalogue()) out.push_back(lesson_titletext(x));
        return out;
    }
};

// A bare number is milliseconds, while a text is minutes, then seconds, then hundredths. "1:05:50"
// gives 60000 + 5000 + 500 = 65500, "2:30" gives 120000 + 30000, and "90" in quotes is 90 minutes
// where the number 90 is 90 ms. A list, a null or an absent key gives 0.
TEST_F(LessonTest, StepTimesReadNumbersAndMinuteTexts) {
    struct Case {
        const char *value;
        double ms;
    } cases[] = {
        {R"("1:05:50")", 65500}, {R"("90")", 5400000}, {"90", 90}, {"12.5", 12.5},
        {R"("2:30")", 150000},   {"[1, 2]", 0},         {"null", 0},
    };
    for (const Case &c : cases) {
        dictionary *d = parse(std::string(R"({"start": )") + c.value + "}");
        EXPECT_DOUBLE_EQ(lesson_timevalue(d, S("start")), c.ms) << c.value;
        EXPECT_DOUBLE_EQ(lesson_timevalue(d, S("missing")), 0);
        object_free(d);
    }
}

TEST_F(LessonTest, StopTimesFallBackToTheNextStartAndTheEndOfTheMovie) {
    // The second step has no stop and takes the third's start, "0:05:00", which is 0 minutes, 5
    // seconds and 0 hundredths, so 5000. The third has neither a stop nor a successor. The topics
    // hold a number between two texts to show that a wrong type does not end the reading.
    dictionary *d = parse(R"({"metadata": {"title": "T", "level": "advanced", "topics": ["b", 3, "a"]},
        "files": {"start_patcher": "s.kivpat", "movie": "m.mov"},
        "steps": [{"start": 0, "stop": 1000, "description": "one", "comment": "c1"},
                  {"start": 2000, "description": "two", "comment": "c2", "number": 7, "name": "p.html"},
                  {"start": "0:05:00", "description": "three", "comment": "c3"}]})");
    t_lesson *x = lesson_new("t.kivlesson", 0, 0, d);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->stepcount, 3);
    // A reference into the lesson's own list, usable until the lesson is freed below.
    auto &steps = *x->steps;
    EXPECT_EQ(steps[0].stop, 1000);
    EXPECT_EQ(steps[1].stop, 5000);  // the next step's start
    EXPECT_EQ(steps[2].stop, -1);    // the end of the movie
    EXPECT_EQ(steps[1].number, 7);
    // Without a "number" key a step gets its position counted from 1, so the third step is 3; the
    // second step's own 7 does not shift it.
    EXPECT_EQ(steps[2].number, 3);
    EXPECT_EQ(steps[1].description, "two");
    EXPECT_EQ(steps[2].comment, "c3");
    EXPECT_STREQ(steps[1].name->name, "");  // pages only without a movie
    EXPECT_EQ(x->hasmovie, 1);
    // "advanced" is level 2. The lesson with the level "odd" below shows that an unknown word
    // falls back to 0.
    EXPECT_EQ(x->level, 2);
    EXPECT_TRUE(lesson_hastopic(x, S("a")));
    EXPECT_TRUE(lesson_hastopic(x, S("")));  // a topic that is not text
    EXPECT_FALSE(lesson_hastopic(x, S("c")));
    object_free(x);
    EXPECT_FALSE(lesson_hastopic(x, S("a")));  // a freed lesson leaves its topics

    // Neither files nor steps are given: the lesson is still made, with no steps and no movie, and
    // its missing id reads as the empty symbol, not as null.
    t_lesson *empty = lesson_new("e.kivlesson", 0, 0, parse(R"({"metadata": {"title": "E", "level": "odd"}})"));
    EXPECT_EQ(empty->stepcount, 0);
    EXPECT_EQ(empty->level, 0);
    EXPECT_EQ(empty->hasmovie, 0);
    EXPECT_STREQ(lesson_id(empty)->name, "");
    object_free(empty);
}

// The four kinds of file differ in place and name: a lesson two folders down whose name goes on
// after ".kivlesson", one at the top, a text file that must be passed over, and one inside a
// package. The broken file costs one posted line and does not stop the scan. Sequences 0, 1 and 3
// fix the expected order.
TEST_F(LessonTest, TheScanReadsNestedFilesAndReportsUnreadableOnes) {
    AppFolder app;
    std::string root = app.lessons();
    spit(root + "/a/b/x.kivlesson.bak", lesson_json("x", 0));
    spit(root + "/top.kivlesson", lesson_json("top", 1));
    spit(root + "/notes.txt", "not a lesson");
    spit(root + "/y.kivlesson", "{\"metadata\": {\"title\": ");  // cut short
    spit(app.package("Extras") + "/more/p.kivlesson", lesson_json("pkg", 3));
    app.start();
    // Drops what starting the application posted, so the messages drained after the scan are the
    // scan's own.
    clear_posts();
    lessons_scan();
    auto posts = drain_posts();
    EXPECT_EQ(titles(), (std::vector<std::string>{"x", "top", "pkg"}));
    EXPECT_TRUE(has_post(posts, "lesson y.kivlesson: can't open"));
}

// The scan reads its files with one reader for all of them, some texts read
// at once as symbols: each lesson it makes is the lesson made from the same
// file's dictionary alone.
TEST_F(LessonTest, TheScanReadsEachFileAsALessonMadeFromItsDictionary) {
    // The first text fills many fields and mixes types: a number written as text, a number among
    // the topics, a repeated topic and both ways to write times. The second gives its topics as
    // one text instead of a list. The third has a number for a title and a list for a movie, which
    // the two ways of reading must treat alike.
    const std::string texts[] = {
        R"({"metadata": {"title": "Caf\u00e9 \"one\"", "id": "web-1", "estimated_time": "12", "level": "intermediate",
            "sequence": 4, "topics": ["b", 7, "a", "b"], "minwidth": 300, "maxwidth": 600, "description": "d"},
           "files": {"start_patcher": "s.kivpat", "end_patcher": "e.kivpat", "html": "pages", "htmlintro": "i.html",
                     "coverimage": "nothing-here.png"},
           "steps": [{"start": "0:01:00", "description": "one", "comment": "c1", "name": "p1.html"},
                     {"start": 2500, "stop": "0:04", "description": "two", "comment": "c2", "number": 9}]})",
        R"({"metadata": {"title": "Movie", "topics": "solo"}, "files": {"start_patcher": "m.kivpat", "movie": "m.mov"},
            "steps": [{"start": 0, "description": "only", "comment": "c", "name": "ignored.html"}]})",
        R"({"metadata": {"title": 5}, "files": {"movie": ["not", "text"]}})",
    };
    AppFolder app;
    for (size_t i = 0; i < std::size(texts); ++i) spit(app.lessons() + "/f" + std::to_string(i) + ".kivlesson", texts[i]);
    app.start();
    lessons_scan();
    // The third file counts too: wrongly typed values do not keep a lesson out of the catalogue.
    ASSERT_EQ(lessons_catalogue().size(), std::size(texts));
    // The quotes keep a null symbol apart from one with empty text, which would otherwise print
    // alike and hide a difference between the two readings.
    auto name_of = [](symbol *s) { return s ? std::string("'") + s->name + "'" : std::string("null"); };
    // Flattens a lesson into one text, so a single comparison covers it and a failure prints both
    // versions. Only what is listed here is compared: a new field of t_lesson has to be added for
    // this test to notice it.
    auto describe = [&](t_lesson *x) {
        std::string out = std::string(lesson_titletext(x)) + "|" + lesson_title(x)->name + "|" + lesson_id(x)->name +
                          "|" + std::to_string(x->estimatedtime) + "|" + std::to_string(x->level) + "|" +
                          std::to_string(x->sequence) + "|" + std::to_string(x->minwidth) + "|" +
                          std::to_string(x->maxwidth) + "|" + *x->description + "|" + name_of(x->startpatcher) +
                          name_of(x->endpatcher) + name_of(x->movie) + name_of(x->coverimage) + name_of(x->html) +
                          name_of(x->htmlintro) + "|" + std::to_string(x->hasmovie) + "|topics";
        // Topics are written in stored order with their repeats, so a change in order or a dropped
        // duplicate would show.
        for (symbol *t : *x->topics) out += std::string(" ") + t->name;
        for (const LessonStep &step : *x->steps)
            out += "|" + std::to_string(step.start) + "," + std::to_string(step.stop) + "," + step.description + "," +
                   step.comment + "," + std::to_string(step.number) + "," + name_of(step.name);
        return out;
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::string file = "f" + std::to_string(i) + ".kivlesson";
        // Found by file name, because the catalogue is ordered by place and title and not by the
        // index the files were written with.
        t_lesson *scanned = nullptr;
        for (t_lesson *x : lessons_catalogue())
            if (std::string(x->filename->name) == file) scanned = x;
        ASSERT_NE(scanned, nullptr) << file;
        // Built with the scanned lesson's own file name and path, so the two lessons differ just
        // in how their text was read.
        t_lesson *alone = lesson_new(file.c_str(), scanned->path, 0, parse(texts[i]));
        ASSERT_NE(alone, nullptr);
        EXPECT_EQ(describe(scanned), describe(alone)) << file;
        object_free(alone);
    }
    t_lesson *first = nullptr;
    for (t_lesson *x : lessons_catalogue())
        if (std::string(x->filename->name) == "f0.kivlesson") first = x;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lesson_title(first), S("Caf\xC3\xA9 \"one\""));
    EXPECT_EQ(lesson_id(first), S("web-1"));
    EXPECT_TRUE(lesson_hastopic(first, S("")));  // the number counts as the empty topic
}

// Both lessons at -1 come before c at 0, and b at 2 is last although its title sorts early. B2
// after a shows that case does not decide: by byte value 'B' (66) would come before 'a' (97).
TEST_F(LessonTest, LessonsWithoutAPlaceComeFirstByTitle) {
    AppFolder app;
    spit(app.lessons() + "/1.kivlesson", lesson_json("b", 2));
    spit(app.lessons() + "/2.kivlesson", lesson_json("a", -1));
    spit(app.lessons() + "/3.kivlesson", lesson_json("c", 0));
    spit(app.lessons() + "/4.kivlesson", lesson_json("B2", -1));
    app.start();
    lessons_scan();
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "B2", "c", "b"}));
}

// Follows the known lessons through one quit and a new scan. "Intro" has an id and can be
// remembered; "Anon" has none, so there is nothing to save for it.
TEST_F(LessonTest, KnownLessonsAreSavedAtQuitAndStopBeingNew) {
    AppFolder app;
    spit(app.lessons() + "/intro.kivlesson", lesson_json("Intro", 0, "intro"));
    spit(app.lessons() + "/anon.kivlesson", lesson_json("Anon", 1));
    app.start();
    lessons_scan();
    ASSERT_EQ(lessons_catalogue().size(), 2u);
    // Nothing has been saved yet, so both lessons start as new, with or without an id.
    for (t_lesson *x : lessons_catalogue()) EXPECT_TRUE(x->isnew) << lesson_titletext(x);
    // Runs the quit tasks inside the test. The preferences file read below is written by this
    // step, so it cannot be read earlier.
    quittask_runall();
    EXPECT_TRUE(lessons_catalogue().empty());  // the quit task also frees the catalogue
    std::string text = slurp(settings_folder() + "/kivsimplepreferences.json");
    dictionary *d = parse(text);
    void *known = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("knownlessons"), &known), KIV_ERR_NONE) << text;
    int64_t one = 0;
    // Each known lesson is stored under its id with the value 1.
    EXPECT_EQ(dictionary_getlong(static_cast<dictionary *>(known), S("intro"), &one), KIV_ERR_NONE);
    EXPECT_EQ(one, 1);
    // One entry for two lessons: the one without an id leaves no empty key behind.
    EXPECT_EQ(dictionary_getentrycount(static_cast<dictionary *>(known)), 1);
    object_free(d);

    // The catalogue was freed by the quit tasks, so these are new lesson objects; their isnew
    // comes from the saved ids and not from the earlier scan.
    lessons_rescan();
    for (t_lesson *x : lessons_catalogue())
        EXPECT_EQ(bool(x->isnew), lesson_id(x) == S("")) << lesson_titletext(x);  // only the one without id stays new
}

// Goes through the statuses one by one on a single lesson by changing what the calendar double
// finds, then checks what marking progress hands to the calendar.
TEST_F(LessonTest, StatusesComeFromTheCalendarAndRecordingNotifies) {
    EXPECT_STREQ(lesson_statustext(0), "Not Started");
    EXPECT_STREQ(lesson_statustext(1), "Started");
    EXPECT_STREQ(lesson_statustext(2), "Completed");
    EXPECT_STREQ(lesson_statustext(3), "In Progress");
    // A status outside the known ones gives an empty text, not a null pointer.
    EXPECT_STREQ(lesson_statustext(9), "");
    TempFolder paths;
    paths.write(0, "k.kivlesson", lesson_json("K", 0));
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("k.kivlesson", paths.default_path(), &d), KIV_ERR_NONE);
    t_lesson *x = lesson_new("k.kivlesson", paths.default_path(), 0, d);
    // Starts at -1, which none of the expected statuses equals, so a call that left it unwritten
    // would fail the checks.
    long status = -1;
    systime_daterecord date{};
    // The return value tells whether the calendar knew the lesson, apart from the status itself: 0
    // here, and 1 once the double finds something.
    EXPECT_EQ(lesson_getstatus(x, &date, &status), 0);
    EXPECT_EQ(status, 0);
    CalendarDouble::found = S("lesson");
    EXPECT_EQ(lesson_getstatus(x, &date, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(date.year, 2026);
    CalendarDouble::found = S("completed_lesson");
    lesson_getstatus(x, &date, &status);
    EXPECT_EQ(status, 2);
    // The double still finds "completed_lesson", so this shows that being remote outranks the
    // calendar and gives 4 in place of 2.
    x->remote = 1;
    lesson_getstatus(x, &date, &status);
    EXPECT_EQ(status, 4);

    lesson_markprogress(x, 1);
    ASSERT_EQ(CalendarDouble::added.size(), 1u);
    // The entry holds the full path of the lesson file, the title, the type "lesson" and the kind
    // "completed_lesson", which is the kind read as status 2 above.
    EXPECT_EQ(CalendarDouble::added[0], paths.file(paths.default_path(), "k.kivlesson") + "|K|lesson|completed_lesson");
    object_free(x);
}

// The room beside the view is 1920 - 1800 = 120. A minimum of 400 does not fit, so the view gives
// up the missing 280 and becomes 1520. A maximum below the room sets the drawer's width. In the
// other cases the view stays and the drawer gets the default 500; a limit of 0 means there is
// none.
TEST_F(LessonTest, TheDrawerTakesItsWidthFromTheLessonsLimits) {
    struct Case {
        long min, max;
        double view;
        long drawer;
    } cases[] = {
        {400, 0, 1520, 400},  // room 120 < 400: the view narrows
        {0, 100, 1800, 100},  // room 120 > 100
        {0, 200, 1800, 500},  // room 120 <= 200: the default
        {100, 0, 1800, 500},  // room enough for the minimum
    };
    for (const Case &c : cases) {
        double view = 0;
        long drawer = 0;
        lesson_drawerlayout(1920, 1800, c.min, c.max, 500, &view, &drawer);
        EXPECT_EQ(view, c.view) << c.min << " " << c.max;
        EXPECT_EQ(drawer, c.drawer) << c.min << " " << c.max;
    }
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

using namespace kiv::lessons;

// Opening a lesson under the display: the start patcher in a window named
// for the lesson, sized to the work area, with the drawer beside it.
class LessonOpenTest : public AppTest {
protected:
    // The patcher and window classes are set up by the first test that comes here: the function's
    // static runs its lambda once per process, while the hooks are replaced again for each test.
    void SetUp() override {
        AppTest::SetUp();
        static bool started = [] {
            patcher_classes_init();
            jwind_classinit();
            return true;
        }();
        (void)started;
        lessons_registerclasses();
        // A hook is a plain function, so the lambda captures nothing and reaches `recorded`
        // because that is static. Only the kind is kept, which is enough to count openings.
        lesson_hooks().calendar_addactivity = [](const char *, const char *, symbol *, symbol *kind) {
            recorded.push_back(kind->name);
        };
        recorded.clear();
    }
    // Also drops hooks that a single test installed, such as the lesson window's. The tests free
    // the lessons and patchers they open themselves.
    void TearDown() override {
        lesson_hooks_reset();
        AppTest::TearDown();
    }
    static inline std::vector<std::string> recorded;
};

TEST_F(LessonOpenTest, TheStartPatcherOpensBesideTheDrawer) {
    KIV_NEEDS_DISPLAY();
    rect work{};
    jmonitor_getdisplayrect(1, 0, &work);
    const long viewwidth = long(work.width) - 80;  // room 80: a minimum of 400 narrows the view by 320
    TempFolder paths;
    paths.write(0, "start.kivpat",
                R"({"patcher":{"rect":[20.0,40.0,)" + std::to_string(viewwidth) +
                    R"(.0,500.0],"boxes":[{"box":{"kivclass":"message","text":"#1 #9","patching_rect":[10.0,10.0,80.0,22.0]}}],"lines":[]}})");
    paths.write(0, "l.kivlesson",
                R"({"metadata":{"title":"Patching","minwidth":400},"files":{"start_patcher":"start.kivpat","movie":"m.mov"},
                    "steps":[{"start":0,"description":"d","comment":"c"}]})");
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("l.kivlesson", paths.default_path(), &d), KIV_ERR_NONE);
    // The counter belongs to the whole process and may already stand above zero, so the test
    // compares it before and after instead of with 0.
    const long mismatches = methodtypes_mismatches();
    // The 1 opens the lesson while it is being made. Tests that pass 0 get a lesson with no
    // patcher and call lesson_open when they want one.
    t_lesson *x = lesson_new("l.kivlesson", paths.default_path(), 1, d);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->patcher, nullptr) << "the start patcher did not load";
    // Every message sent to the patcher passed what its method takes: the
    // file name is the empty text, which leaves the patcher without a file.
    EXPECT_EQ(methodtypes_mismatches(), mismatches) << methodtypes_last_mismatch();
    symbol *filename = object_attr_getsym(x->patcher, gensym("filename"));
    // A null name passes too. The message after << is evaluated on failure alone, when `filename`
    // cannot be null.
    EXPECT_TRUE(!filename || !*filename->name) << filename->name;
    // Opening records one activity of the kind "lesson", the kind that reads back as "Started".
    EXPECT_EQ(recorded, (std::vector<std::string>{"lesson"}));
    EXPECT_EQ(attr_text(x->patcher, "name"), "\"lesson Patching\"");
    EXPECT_EQ(attr_text(x->patcher, "locked"), "0");
    // The -1 values show up in the checks if the attribute is not filled in. The third and fourth
    // numbers are width and height, each 64 less than the work area.
    double defrect[4] = {-1, -1, -1, -1};
    object_attr_getdouble_array(x->patcher, gensym("defrect"), 4, defrect);
    EXPECT_EQ(defrect[2], work.width - 64);
    EXPECT_EQ(defrect[3], work.height - 64);
    ASSERT_NE(x->patcherview, nullptr);
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->patcherview, gensym("rect"), 4, r);
    // On a work area 1920 wide the file asks for 1840; less 320 that is 1520, which leaves exactly
    // the lesson's minimum of 400 for the drawer.
    EXPECT_EQ(long(r[2]), viewwidth - 320);
    EXPECT_EQ(object_attr_getlong(x->patcherview, gensym("drawerwidth")), 400);
    // The placeholders keep their text.
    void *box = jpatcher_get_firstobject(x->patcher);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(attr_text(jbox_get_object(box), "text"), "#1 #9");
    // An open patcher alone makes the lesson "In Progress", whatever the calendar holds. The date
    // may be null when it is not wanted.
    long status = -1;
    lesson_getstatus(x, nullptr, &status);
    EXPECT_EQ(status, 3);
    EXPECT_STREQ(lesson_statustext(status), "In Progress");
    // Opening again brings the same patcher forward.
    void *p = x->patcher;
    // No second activity is recorded either, so `recorded` stays at one entry.
    lesson_open(x);
    EXPECT_EQ(x->patcher, p);
    EXPECT_EQ(recorded.size(), 1u);
    // Freeing the patcher must clear the lesson's pointer to it; otherwise the lesson would go on
    // counting as in progress and hold a dead object.
    object_free(p);
    EXPECT_EQ(x->patcher, nullptr);
    lesson_getstatus(x, nullptr, &status);
    EXPECT_EQ(status, 0);  // the calendar double finds nothing
    object_free(x);
}

// The same lesson reached as a document: opened by type, and by the kiv
// object's `openlesson` with its name; a lesson that cannot be read is posted.
TEST_F(LessonOpenTest, LessonFilesOpenByTypeAndByName) {
    KIV_NEEDS_DISPLAY();
    TempFolder paths;
    paths.write(0, "start.kivpat", R"({"patcher":{"rect":[20.0,40.0,300.0,200.0],"boxes":[],"lines":[]}})");
    paths.write(0, "l.kivlesson",
                R"({"metadata":{"title":"Doc"},"files":{"start_patcher":"start.kivpat"},"steps":[]})");
    paths.write(0, "bad.kivlesson", "{");
    // Static so that the captureless hook below can reach it, and emptied because it would keep
    // the pointers of an earlier run.
    static std::vector<t_lesson *> opened;
    opened.clear();
    // Takes the place of the lesson window: it builds none, and keeps each lesson so that the test
    // can check and free it at the end.
    lesson_hooks().lessonwindow_new = [](t_lesson *x, void *) -> void * {
        opened.push_back(x);
        return nullptr;
    };
    // Returns 1 when the file was opened and 0 when it could not be read, as for bad.kivlesson
    // below.
    EXPECT_EQ(fileload_openbytype("l.kivlesson", paths.default_path()), 1);
    ASSERT_EQ(recorded.size(), 1u) << "the lesson did not open";
    clear_posts();
    EXPECT_EQ(fileload_openbytype("bad.kivlesson", paths.default_path()), 0);
    EXPECT_TRUE(has_post(drain_posts(), "lesson bad.kivlesson: can't open"));

    atom a;
    atom_setsym(&a, gensym("l.kivlesson"));
    object_method_typed(kivobject_get(), gensym("openlesson"), 1, &a, nullptr);
    EXPECT_EQ(recorded.size(), 2u) << "openlesson did not open the lesson";
    // A name that is not found must leave the count at two: no activity is recorded for it and no
    // window asked for.
    atom_setsym(&a, gensym("missing.kivlesson"));
    object_method_typed(kivobject_get(), gensym("openlesson"), 1, &a, nullptr);
    EXPECT_EQ(recorded.size(), 2u);
    ASSERT_EQ(opened.size(), 2u);
    // Each opening made a lesson of its own, so there are two to free. An open patcher goes first,
    // while the lesson that points to it still exists.
    for (t_lesson *x : opened) {
        EXPECT_STREQ(lesson_titletext(x), "Doc");
        if (x->patcher) object_free(x->patcher);
        object_free(x);
    }
}

// Statuses read back through the real activity calendar: a lesson opened and
// finished is "Completed" after the program starts again (the store read
// from its file), and so is the same lesson file in another folder; a lesson
// of another file name is not started.
TEST_F(LessonOpenTest, AFinishedLessonIsCompletedAfterARestart) {
    KIV_NEEDS_DISPLAY();
    cal::CalendarEnv env;
    // Replaces the recording lambda from SetUp with the real functions, so `recorded` stays empty
    // here and statuses pass through the calendar's store.
    lesson_hooks().calendar_addactivity = &snapshots::calendar_addactivity;
    lesson_hooks().calendar_findactivity = &snapshots::calendar_findactivity;
    const short home = env.files.default_path();
    const std::string lesson = R"({"metadata":{"title":"Finish"},"files":{"start_patcher":"start.kivpat"},
        "steps":[{"start":0,"description":"d","comment":"c"}]})";
    ASSERT_TRUE(env.files.write(home, "start.kivpat", R"({"patcher":{"rect":[20.0,40.0,300.0,200.0],"boxes":[],"lines":[]}})"));
    ASSERT_TRUE(env.files.write(home, "finish.kivlesson", lesson));
    const short other = env.files.add_folder("other");
    ASSERT_TRUE(env.files.write(other, "finish.kivlesson", lesson));
    // The same text and title under another file name: if lessons were matched by title, this one
    // would wrongly show as completed.
    ASSERT_TRUE(env.files.write(other, "unopened.kivlesson", lesson));
    // Makes a lesson without opening it, so its status can be read from the calendar before and
    // after lesson_open.
    auto read = [](const char *name, short path) {
        dictionary *d = nullptr;
        EXPECT_EQ(dictionary_read(name, path, &d), KIV_ERR_NONE) << name;
        return lesson_new(name, path, 0, d);
    };
    auto status_of = [](t_lesson *x) {
        long status = -1;
        lesson_getstatus(x, nullptr, &status);
        return std::string(lesson_statustext(status));
    };
    t_lesson *x = read("finish.kivlesson", home);
    EXPECT_EQ(status_of(x), "Not Started");
    lesson_open(x);
    ASSERT_NE(x->patcher, nullptr);
    EXPECT_EQ(status_of(x), "In Progress");
    lesson_markprogress(x, 1);  // what the lesson window does at the last step
    // The patcher has to go before the completion can show, since an open one reads as "In
    // Progress" even after lesson_markprogress.
    object_free(x->patcher);
    EXPECT_EQ(status_of(x), "Completed");
    object_free(x);

    env.reload();
    // A new lesson object with no patcher, so "Completed" can come from nowhere but the reloaded
    // store.
    x = read("finish.kivlesson", home);
    EXPECT_EQ(status_of(x), "Completed");
    object_free(x);
    // The same lesson file reached through another folder (another copy of
    // the program's folder) shows the completion recorded for its name.
    x = read("finish.kivlesson", other);
    EXPECT_EQ(status_of(x), "Completed");
    object_free(x);
    x = read("unopened.kivlesson", other);
    EXPECT_EQ(status_of(x), "Not Started");
    object_free(x);
}

}  // namespace
}  // namespace kiv::test
