// Lessons: the `lesson` object read from a ".kivlesson" file, the catalogue of
// the lessons found in the "lessons" folders, the topic registry, the known
// lessons, a lesson's status and its opening beside a patcher.
#pragma once

#include <string>
#include <vector>

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/kiv.h"
#include "platform/systemservices.h"

struct dictionary;

namespace kiv::lessons {

struct LessonStep {
    double start = 0;
    double stop = 0;  // -1: the end of the movie
    std::string description;
    std::string comment;
    long number = 0;
    symbol *name = nullptr;  // page of a web-page lesson
};

struct t_lesson {
    object_header header;
    long stepcount;
    long hasmovie;
    std::vector<LessonStep> *steps;
    std::string *description;
    long estimatedtime;
    long level;
    long sequence;
    symbol *filename;
    short path;
    symbol *coverimage;
    // The id and the title are kept as text and made symbols when first asked
    // for (lesson_id, lesson_title): a scan of many lessons then interns none.
    symbol *startpatcher;
    symbol *endpatcher;
    symbol *movie;
    void *patcher;
    void *patcherview;
    void *lessonwindow;
    symbol *html;
    short htmlpath;
    symbol *htmlintro;
    long minwidth;
    long maxwidth;
    char remote;
    char downloading;
    char isnew;
    std::vector<symbol *> *topics;  // the topics the lesson names, each once
    struct LessonParts *parts;      // owns the steps, the description and the topics
};

// What the lessons need of the activity calendar and of the lesson window,
// filled by those when they register. Defaults: nothing is recorded, nothing
// is found, no window is made.
struct LessonHooks {
    void (*calendar_addactivity)(const char *pathname, const char *name, symbol *type, symbol *kind);
    // kind: the wanted kind on entry, the found record's kind (or null) on return.
    void (*calendar_findactivity)(const char *filename, symbol *type, systime_daterecord *date, symbol **kind);
    // The lesson window for a lesson shown beside a patcher view; null when none.
    void *(*lessonwindow_new)(t_lesson *lesson, void *view);
    // The view the lesson window shows in the drawer; null when none.
    void *(*lessonwindow_view)(void *window);
};
LessonHooks &lesson_hooks();
void lesson_hooks_reset();

// Registers `lesson` and `headmaster`, makes the headmaster and the default drawer width (once).
void lessons_registerclasses();
void *lessons_headmaster();
long lessons_defaultdrawerwidth();

// A time value of a step: milliseconds as a number, or the text "m:s:c".
double lesson_timevalue(dictionary *d, symbol *key);
double lesson_timetext(const char *text);

// Takes the file's dictionary and frees it once the lesson is read from it.
t_lesson *lesson_new(const char *name, short path, long open, dictionary *d);
void lesson_fromdictionary(t_lesson *x, dictionary *d);
long lesson_getstatus(t_lesson *x, systime_daterecord *date, long *status);
const char *lesson_statustext(long status);
void lesson_statuscolor(long status, jrgba *color);
void lesson_markprogress(t_lesson *x, long completed);
void lesson_open(t_lesson *x);
bool lesson_hastopic(t_lesson *x, symbol *topic);
// The lesson's title, and its id (the empty symbol when the file names none).
symbol *lesson_title(t_lesson *x);
symbol *lesson_id(t_lesson *x);
const char *lesson_titletext(t_lesson *x);
std::vector<symbol *> lessons_topics();
void lesson_openbyname(symbol *name);

// The drawer beside an opened lesson: the work area's width, the view's width,
// the lesson's limits and the default drawer width give the view's new width
// and the drawer's width.
void lesson_drawerlayout(double workwidth, double viewwidth, long minwidth, long maxwidth, long defaultwidth,
                         double *newviewwidth, long *drawerwidth);

// The catalogue.
void lessons_scan();
void lessons_rescan();
void lessons_rescan_deferred();
void lessons_free();
const std::vector<t_lesson *> &lessons_catalogue();
jgraphics_surface *lessons_coverimage(t_lesson *x);
// Saves the known lessons into the simple preferences and writes them (the quit task).
void lessons_saveknown();

}  // namespace kiv::lessons
