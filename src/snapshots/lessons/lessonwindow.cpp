// The lesson window. See lessonwindow.h.
//
// The window owns a small patcher of boxes laid out in the drawer of the
// lesson patcher's window. A movie lesson polls its movie every 100 ms: with
// autostop the movie pauses at the end of each step, else the current step
// follows the movie. Reaching the last step records the lesson as completed,
// once per window.
#include "snapshots/lessons/lessonwindow.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/clock.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "objects/outside/outside.h"
#include "patcher/loading.h"
#include "patcher/loadbang.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessondesc.h"

namespace kiv::lessons {
namespace {

// Message and attribute names are compared by pointer in this code (`msg == S("free")`), which
// relies on gensym returning the same symbol for the same text.
symbol *S(const char *t) { return gensym(t); }
// Returns the pointer itself or null, so that one call serves both as the test and as the value; a
// pointer whose object has been freed counts as null.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }
// The window stores boxes, while messages such as "set" go to the object inside a box. Null when
// the box is missing or already freed.
void *obj(void *box) { return valid(box) ? jbox_get_object(box) : nullptr; }

// State of one lesson window. The lesson is borrowed and not freed here, the patcher is owned and
// freed in window_free, and the view, popup and lesson patcher are watched through window_notify,
// which clears the pointers when they go away.
struct t_lessonwindow {
    object_header header;
    t_lesson *lesson;
    void *patcher;
    void *view;
    // Left, top, width and height; layout refreshes it from the view and uses the last two.
    double rect[4];
    // A lesson of pages gets no range, scrubber, play, replay or time box, so code that uses these
    // goes through valid or obj first.
    void *heading, *range, *scrubber, *prev, *next, *play, *replay, *medium, *stepline, *comment, *time;
    // Counted from 0; the step line and the popup use step + 1.
    long step;
    char autostop;
    // Both in milliseconds. The movie itself speaks in fractions from 0 to 1, which are multiplied
    // or divided by the duration at each exchange.
    double position, duration;
    char playing;
    // The play state the button shows now. 255 matches neither 0 nor 1 and so forces the next
    // update_play to draw.
    unsigned char shownplay;
    // The position last written to the time text and the scrubber; -1 forces the next update.
    double shownposition;
    // Whether the movie ran when the scrubber was pressed, so that letting go resumes it just in
    // that case.
    char playingbefore;
    char completed;
    // Set until the lesson is begun: press_play clears it, and press_next clears it for a lesson
    // of pages.
    char intro;
    void *lessonpatcher;
    void *ownerview;
    struct clock *clock;
    void *qelem;
    void *popup;
};

class_record *g_class = nullptr;
class_record *g_scrubber = nullptr;

// Also false when the movie box itself has gone, so that callers then take the branch without a
// movie.
bool has_movie(t_lessonwindow *x) { return x->lesson && x->lesson->hasmovie && valid(x->medium); }
// A duration of 0 or less is no movie: nothing to seek, no time to show.
bool timed(t_lessonwindow *x) { return has_movie(x) && x->duration > 0; }
long step_count(t_lessonwindow *x) { return x->lesson ? long(x->lesson->steps->size()) : 0; }
// Null for a missing lesson or an index out of range, which also covers a lesson without steps
// (index -1 for its last step). The pointer leads into the lesson's own vector, so a write through
// it changes the lesson.
LessonStep *step_at(t_lessonwindow *x, long i) {
    if (!x->lesson || i < 0 || i >= step_count(x)) return nullptr;
    return &(*x->lesson->steps)[size_t(i)];
}

void set_text(void *box, const char *text) {
    if (void *o = obj(box)) {
        atom a;
        atom_setsym(&a, S(text));
        object_method_typed(o, S("set"), 1, &a, nullptr);
    }
}

void set_rect(void *box, double x, double y, double w, double h) {
    if (!valid(box)) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

// Sends eight numbers: first an opaque black or white, then the theme colour. With black false
// they begin 1 1 1 1, with black true 0 0 0 1.
void recolour(void *box, bool black, const char *colour) {
    void *o = obj(box);
    if (!o) return;
    double on[4] = {0, 0, 0, 1};
    jcolor_getcolor(S(colour), on, nullptr);
    const double c = black ? 0 : 1;
    atom a[8];
    double v[8] = {c, c, c, 1, on[0], on[1], on[2], on[3]};
    for (int i = 0; i < 8; ++i) atom_setfloat(&a[i], v[i]);
    object_method_typed(o, S("remap_off"), 8, a, nullptr);
}

// A negative argument means that the message has none. A position of 0 is still sent as an
// argument, which rewinding to the start depends on.
void movie_send(t_lessonwindow *x, const char *msg, double arg = -1) {
    void *m = has_movie(x) ? obj(x->medium) : nullptr;
    if (!m) return;
    if (arg >= 0) {
        atom a;
        atom_setfloat(&a, arg);
        object_method_typed(m, S(msg), 1, &a, nullptr);
    } else {
        object_method(m, S(msg));
    }
}

// ---- display -------------------------------------------------------------------------------------
void update_time(t_lessonwindow *x) {
    // poll comes here about ten times a second, so an unchanged position ends the work before any
    // text or scrubber is touched.
    if (!timed(x) || x->position == x->shownposition) return;
    set_text(x->time, lessonwindow_timetext(x->position, x->duration).c_str());
    // The scrubber takes a fraction: 30000 of 120000 ms gives 0.25. Its "set" sends no
    // notification, so following the movie does not come back as a seek.
    if (void *s = obj(x->scrubber)) {
        atom a;
        atom_setfloat(&a, x->position / x->duration);
        object_method_typed(s, S("set"), 1, &a, nullptr);
    }
    x->shownposition = x->position;
}

// True when a press on play would begin the lesson or go on from a finished step. For a step from
// 5000 to 9000 that is a paused position of 9000 or more; the last step is left out because no
// step follows it.
bool waits_for_play(t_lessonwindow *x) {
    LessonStep *s = step_at(x, x->step);
    if (!s || x->playing || x->step == step_count(x) - 1) return false;
    return (x->step == 0 && x->position == s->start) || x->position >= s->stop;
}

void update_play(t_lessonwindow *x) {
    if (!valid(x->play)) return;
    if ((unsigned char)x->playing != x->shownplay) {
        object_attr_setsym(obj(x->play), S("filename"), S(x->playing ? "roundpause.svg" : "roundplay.svg"));
        // The lesson patcher's view is told of each change of the play state, with 1 while the
        // movie runs and 0 when it stops.
        if (valid(x->ownerview)) object_method(x->ownerview, S("audiomute"), reinterpret_cast<void *>(intptr_t(x->playing)));
        x->shownplay = (unsigned char)x->playing;
        recolour(x->play, false, waits_for_play(x) ? "lesson_play" : "patcherbrowser_results_textcolor");
    }
    // Sent on each call, not just on a change, so the pulse ends at the first update after the
    // intro is cleared.
    if (void *o = obj(x->play)) object_method(o, S("pulsate"), reinterpret_cast<void *>(intptr_t(x->intro)));
}

// Click handling and colour change together, so a button that looks dimmed also ignores the mouse.
void set_button(void *box, bool enabled) {
    if (void *o = obj(box)) object_attr_setlong(o, S("ignoreclick"), enabled ? 0 : 1);
    recolour(box, true, enabled ? "patcherbrowser_results_textcolor" : "patcherbrowser_results_lightrowbg");
}

// The step popup beside the lesson patcher (movie lessons): the introduction,
// the current step's text, or the end of the lesson.
void update_popup(t_lessonwindow *x) {
    if (!has_movie(x) || !valid(x->ownerview)) return;
    // The wanted number identifies the popup's content: -1 is the introduction, step + 1 a step,
    // and 1000 the end of the lesson.
    long wanted = x->intro && x->step == 0 ? -1 : x->step + 1;
    // The end counts from the last 100 ms, one polling interval, since a poll may not fall on the
    // exact end. With 60000 ms it begins just above 59900.
    if (x->step == step_count(x) - 1 && timed(x) && x->position > x->duration - 100) wanted = 1000;
    // A popup that already shows the wanted content stays; without this test each display update
    // would build it anew.
    if (valid(x->popup) && lessondesc_step(x->popup) == wanted) return;
    double defrect[4] = {0, 0, 0, 0};
    if (valid(x->lessonpatcher)) object_attr_getdouble_array(x->lessonpatcher, S("defrect"), 4, defrect);
    long drawer = valid(x->ownerview) ? long(object_attr_getlong(x->ownerview, S("drawerwidth"))) : 0;
    if (valid(x->popup)) {
        // Detached before it is freed, so that this window gets no "free" notification for a popup
        // it removes itself.
        object_detach_byptr(x, x->popup);
        object_free(x->popup);
    }
    LessonStep *s = step_at(x, x->step);
    // The last argument is the lesson patcher's width without the drawer: a width of 900 with a
    // drawer of 250 gives 650.
    x->popup = lessondesc_new(x->ownerview, x, wanted, wanted == 1000 || !s ? "" : s->description.c_str(),
                              long(defrect[2]) - drawer);
    // Attached so that window_notify clears the pointer when the popup is freed from elsewhere.
    if (valid(x->popup)) object_attach_byptr_register(x, x->popup, S("nobox"));
}

// Brings text, popup, buttons, range, play button and time in line with step, position and intro.
// Code that changes these fields calls it afterwards; it also records completion, so it is more
// than drawing.
void update_display(t_lessonwindow *x) {
    char line[KIV_SPRINTF_TR_MAX];
    // The intro names the control that starts the lesson: the play button of
    // a lesson with a movie, the next-step arrow of a lesson of pages.
    if (x->intro && has_movie(x))
        sprintf_tr(line, "Click the %s Button to Start the Lesson", "\xE2\x96\xB6");
    else if (x->intro)
        sprintf_tr(line, "Click the %s Arrow to Start the Lesson", "\xE2\x86\x92");
    else
        sprintf_tr(line, "Step %ld / %ld", x->step + 1, step_count(x));
    set_text(x->stepline, line);
    const long n = step_count(x);
    update_popup(x);
    // Completion depends on showing the last step, not on playing it to its end. A lesson with a
    // single step is therefore recorded at its first display; one without steps is not, as step 0
    // differs from -1.
    if (x->step == n - 1 && !x->completed && x->lesson) {
        lesson_markprogress(x->lesson, 1);
        x->completed = 1;
    }
    LessonStep *s = step_at(x, x->step);
    set_text(x->comment, x->intro || !s ? "" : s->comment.c_str());
    // At the first step the button still works once the position is past the start, because
    // press_prev can then restart that step.
    set_button(x->prev, x->step > 0 || (s && x->position > s->start));
    // During the intro one press is needed to leave it, so the button works even for a single step
    // (0 < 1). Afterwards it stops at the last step (0 < 0 is false).
    set_button(x->next, x->intro ? x->step < n : x->step < n - 1);
    if (void *r = obj(x->range); r && s && timed(x)) {
        // The range slider counts from 0 to 200, the `@size` given in build. A step starting at
        // 15000 of 60000 ms begins at 50.
        atom a[2];
        atom_setfloat(&a[0], s->start / x->duration * 200);
        atom_setfloat(&a[1], s->stop / x->duration * 200);
        object_method_typed(r, S("list"), 2, a, nullptr);
    }
    update_play(x);
    update_time(x);
}

// Entry point for the deferred first update that initial_display queues.
void display_task(t_lessonwindow *x) { update_display(x); }

// ---- pages ---------------------------------------------------------------------------------------
// A leaf name or a path below the lesson's folder: no "..", not absolute.
bool inside_name(const char *name) {
    // Empty and absolute names fail at once. The rest is cut at each slash and whole parts are
    // compared, so "a/../b" is refused while "a..b" passes.
    if (!name || !*name || name[0] == '/') return false;
    std::string n = name;
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        // No further slash means that this was the last part; without the break, start would wrap
        // round from npos + 1 to 0 and the loop would run forever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

// The file URL of an absolute name in slash style: every byte but letters,
// digits, "-", ".", "_", "~" and the separating "/" is percent-escaped, so
// that a "#", "?", "%" or blank in a folder or page name stays part of the
// name.
std::string lesson_file_url(const char *name) {
    static const char *hex = "0123456789ABCDEF";
    std::string url = "file://";
    if (!name || name[0] != '/') url += '/';
    for (const char *p = name ? name : ""; *p; ++p) {
        // Made unsigned first: isalnum is undefined for negative values other than EOF, and a
        // negative value would also give a wrong index into the hex digits for bytes above 127.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += char(c);
        } else {
            url += '%';
            // The high four bits give the first digit and the low four the second, so "#" (0x23)
            // becomes "%23".
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

namespace {

// Loads a page into the web box. When a check or a path lookup fails it returns without a message,
// and the page shown before stays.
void show_page(t_lessonwindow *x, symbol *name) {
    void *web = obj(x->medium);
    if (!web || !name || !*name->name || !x->lesson) return;
    if (!std::strncmp(name->name, "http", 4)) {
        // A page from the network: shown without any channel to the program.
        object_attr_setlong(web, S("sandboxed"), 1);
        object_method(web, S("read"), name);
        return;
    }
    t_lesson *l = x->lesson;
    // The folder is looked up once, from the place of the lesson's html file, and kept in the
    // lesson for later pages; 0 stands for not yet found.
    if (!l->htmlpath) {
        short folder = 0;
        if (!inside_name(l->html->name) || path_getpath(l->path, l->html->name, &folder) != 0) return;
        l->htmlpath = folder;
    }
    // The page name comes from the lesson's data and is held to the same rule as the html name
    // before it is joined to the folder.
    if (!inside_name(name->name)) return;
    // The page's file URL, made from its folder (no search by name: the
    // lesson's own file is meant even when another of that name is found first).
    char full[PATH_NAME_MAX] = "", slash[PATH_NAME_MAX] = "";
    if (path_topathname(l->htmlpath, name->name, full) != 0 || path_nameconform(full, slash, 3, 1) != 0 || !slash[0])
        return;
    const std::string url = lesson_file_url(slash);
    // Set for each local page, since a network page shown earlier in the same box leaves the flag
    // at 1. It comes before "read" so that it is in place when the page loads.
    object_attr_setlong(web, S("sandboxed"), 0);
    object_method(web, S("read"), S(url.c_str()));
}

// ---- movement ------------------------------------------------------------------------------------
void seek(t_lessonwindow *x, double fraction) {
    // Moves to a fraction of the movie and to the step that holds it. Used by the scrubber, and by
    // poll when autostop is off.
    if (!timed(x)) return;
    const double p = fraction * x->duration;
    for (long i = 0; i < step_count(x); ++i) {
        LessonStep *s = step_at(x, i);
        // The start belongs to the step and the stop does not: with steps 0 to 5000 and 5000 to
        // 9000, a position of 5000 picks the second. A position in no step changes nothing and the
        // movie gets no "pos".
        if (s->start <= p && p < s->stop) {
            x->position = p;
            x->step = i;
            movie_send(x, "pos", fraction);
            update_display(x);
            return;
        }
    }
}

// Sends the medium to the start of the current step. A movie of unknown length is not moved, as
// the fraction would divide by 0, but it can still be resumed; for pages the resume flag has no
// effect.
void go_current(t_lessonwindow *x, bool resume) {
    LessonStep *s = step_at(x, x->step);
    if (!s) return;
    if (has_movie(x)) {
        if (timed(x)) movie_send(x, "pos", s->start / x->duration);
        if (resume) movie_send(x, "resume");
    } else {
        show_page(x, s->name);
    }
}

// Copies the movie's play state and position into the window. Without a movie both become 0, also
// on every poll of a lesson of pages.
void read_movie(t_lessonwindow *x) {
    void *m = has_movie(x) ? obj(x->medium) : nullptr;
    if (!m) {
        x->playing = 0;
        x->position = 0;
        return;
    }
    char flag = 0;
    double fraction = 0, ignored = 0;
    object_method(m, S("getplaystate"), &flag, &fraction, &ignored);
    x->playing = flag;
    // Needs the duration to be set already, which is why start asks for that first.
    x->position = fraction * x->duration;
}

// The regular tick: reads the movie, refreshes the button and time, and acts when a playing movie
// has reached the end of its step or its own last 100 ms.
void poll(t_lessonwindow *x) {
    read_movie(x);
    update_play(x);
    update_time(x);
    LessonStep *s = step_at(x, x->step);
    if (x->playing && s && (x->position >= s->stop || x->position > x->duration - 100)) {
        // With autostop the step stays and the position rests at or after its stop, which
        // press_play later reads as a wish to go on. Otherwise seek picks the step in which the
        // position now lies.
        if (x->autostop && has_movie(x))
            movie_send(x, "pause");
        else if (timed(x))
            seek(x, x->position / x->duration);
        // Read again because the pause or seek may have changed the state that the display is
        // about to show.
        read_movie(x);
        update_time(x);
        update_display(x);
    }
}

// Arms the clock again for the next tick and leaves the polling itself to the qelem, whose
// function is poll.
void clock_task(t_lessonwindow *x) {
    clock_fdelay(x->clock, 100);
    qelem_set(x->qelem);
}

void press_prev(t_lessonwindow *x) {
    // The limit lies a quarter into the step: for a step from 4000 to 8000 it is 5000, so 4800
    // goes back one step and 5200 restarts this one. At the first step an early press does
    // nothing.
    LessonStep *s = step_at(x, x->step);
    if (!s) return;
    // More than a quarter of the step played: the step starts again.
    if (!(x->position - (s->stop - s->start) * 0.25 > s->start)) {
        if (x->step == 0) return;
        x->step--;
    }
    s = step_at(x, x->step);
    // Set ahead of the movie's answer so that the update that follows already shows the new place.
    // The movie keeps playing or stays paused, as neither is sent.
    x->position = s->start;
    update_display(x);
    if (has_movie(x)) {
        if (timed(x)) movie_send(x, "pos", s->start / x->duration);
    } else {
        show_page(x, s->name);
    }
}

void press_next(t_lessonwindow *x, bool resume) {
    // In a lesson of pages the first press just leaves the intro and shows step 0. The flag must
    // be tested here before it is cleared below, or that first page would be skipped.
    if (has_movie(x) || !x->intro) {
        if (x->step < step_count(x) - 1) x->step++;
    }
    if (!has_movie(x)) x->intro = 0;
    if (LessonStep *s = step_at(x, x->step)) x->position = s->start;
    update_display(x);
    go_current(x, resume);
}

void press_play(t_lessonwindow *x) {
    x->intro = 0;
    LessonStep *s = step_at(x, x->step);
    // A movie stopped by autostop at the end of its step goes on with the next one: with a stop at
    // 5000 and a position of 5000, play acts as next plus resume.
    if (s && x->position >= s->stop && x->step < step_count(x) - 1) {
        press_next(x, true);
        return;
    }
    movie_send(x, x->playing ? "pause" : "resume");
    // Flipped at once so that the button answers without waiting for a poll; the next read_movie
    // replaces it with the movie's real state.
    x->playing = !x->playing;
    update_display(x);
}

// Plays the current step from its start, whatever the position.
void press_replay(t_lessonwindow *x) {
    if (!step_at(x, x->step)) return;
    update_display(x);
    go_current(x, true);
}

// ---- layout --------------------------------------------------------------------------------------
void layout(t_lessonwindow *x) {
    // Places all boxes from the view's size. It runs from window_notify when the view's rect or
    // visibility changes; until then the boxes stay where build put them, off the visible area.
    if (valid(x->view)) object_attr_getdouble_array(x->view, S("rect"), 4, x->rect);
    const double W = x->rect[2], H = x->rect[3];
    double mw = 640, mh = 800;
    if (has_movie(x)) {
        long dim[2] = {0, 0};
        long n = 2;
        atom *av = nullptr;
        if (object_attr_getvalueof(obj(x->medium), S("moviedim"), &n, &av) == KIV_ERR_NONE && n >= 2) {
            dim[0] = long(atom_getlong(&av[0]));
            dim[1] = long(atom_getlong(&av[1]));
        }
        // The attribute call was given a null pointer and allocates the atoms itself, so they are
        // freed here.
        if (av) sysmem_freeptr(av);
        // Stays 0 by 0 when the movie gives no size; lessonwindow_mediumsize then falls back to
        // the page's proportions.
        mw = double(dim[0]);
        mh = double(dim[1]);
    }
    set_rect(x->heading, 0, 0, W, 36);
    double f = 0, e = 0;
    lessonwindow_mediumsize(W, H, mw, mh, has_movie(x), &f, &e);
    set_rect(x->medium, 0, 36, f, e);
    set_rect(x->stepline, 0, e + 36, W * 0.5, 24);
    set_rect(x->time, W * 0.5, e + 36, W * 0.5, 24);
    // Top of the control row: the heading's 36, the medium's height and the 24 of the step and
    // time line.
    const double h = e + 60;
    // Range and scrubber share one rectangle, so the current step's span is seen under the moving
    // handle.
    set_rect(x->range, 100, h + 8, W - 200, 27);
    set_rect(x->scrubber, 100, h + 8, W - 200, 27);
    set_rect(x->prev, 14.5, h + 11, 21, 21);
    // Left buttons are placed from the left edge and right ones from the width. At a width of 400
    // the sliders end at 300, next starts at 314.5 and replay at 364.5.
    set_rect(x->next, W - 85.5, h + 11, 21, 21);
    set_rect(x->replay, W - 35.5, h + 11, 21, 21);
    set_rect(x->play, 50, h, 42, 42);
    // The comment takes whatever height is left below the controls.
    set_rect(x->comment, 0, h + 50, W, H - (h + 50));
}

// ---- the object ----------------------------------------------------------------------------------
void *window_alloc() {
    auto *x = static_cast<t_lessonwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->autostop = 1;
    x->intro = 1;
    x->rect[0] = 600, x->rect[1] = 100, x->rect[2] = 250, x->rect[3] = 600;
    x->shownplay = 255;
    x->shownposition = -1;
    // Created here but not armed; start sets it going once the boxes exist.
    x->clock = clock_new(x, as_method(&clock_task));
    x->qelem = qelem_new(x, as_method(&poll));
    return x;
}

// Stops the clock and the qelem first so that no poll reaches a half-dismantled window, then lets
// go of the popup, the lesson patcher and the view, and last frees the patcher.
void window_free(t_lessonwindow *x) {
    if (x->clock) {
        clock_unset(x->clock);
        object_free(x->clock);
    }
    if (x->qelem) qelem_free(x->qelem);
    if (valid(x->popup)) {
        object_detach_byptr(x, x->popup);
        object_free(x->popup);
    }
    if (valid(x->lessonpatcher)) {
        object_detach_byptr(x, x->lessonpatcher);
        // Removes the entry under which window_makepatcherview stored the view, so the lesson
        // patcher keeps no pointer to it.
        object_obex_chuck(x->lessonpatcher, S("##lessonview##"));
    }
    if (valid(x->view)) object_detach_byptr(x, x->view);
    // The field is cleared before the free, so that anything called while the patcher goes down
    // finds no patcher here.
    void *p = valid(x->patcher);
    x->patcher = nullptr;
    if (p) object_free(p);
}

// Makes the view of the window's patcher and replaces an earlier one. The old view is detached
// first, so its end is not reported to this window.
void *window_makepatcherview(t_lessonwindow *x, long embedded) {
    if (valid(x->view)) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    x->view = nullptr;
    if (!valid(x->patcher)) return nullptr;
    atom a[2];
    atom_setobj(&a[0], x->patcher);
    atom_setsym(&a[1], S(""));
    // An embedded view is created with both atoms, a separate window with just the patcher.
    x->view = object_new_typed(S("nobox"), S("patcherview"), embedded ? 2 : 1, a);
    if (!valid(x->view)) return nullptr;
    // This attachment brings the "attr_modified" messages that drive layout and the "free" message
    // that clears the pointer.
    object_attach_byptr_register(x, x->view, S("nobox"));
    object_attr_setobj(x->view, S("owner"), x);
    if (valid(x->lessonpatcher)) object_obex_storeflags(x->lessonpatcher, S("##lessonview##"), x->view, 1);
    return x->view;
}

void *window_notify(t_lessonwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        // The window lives no longer than the lesson patcher it explains: when that is freed, the
        // window frees itself.
        if (sender && sender == x->lessonpatcher) {
            object_detach_byptr(x, sender);
            // The lesson outlives the window, so its pointers are cleared before the headmaster is
            // told; whoever reacts to the message then finds no window or patcher.
            if (t_lesson *l = x->lesson; l && valid(l)) {
                l->patcher = nullptr;
                l->patcherview = nullptr;
                l->lessonwindow = nullptr;
                if (void *hm = lessons_headmaster()) object_notify(hm, S("lesson_status_changed"), l);
            }
            x->ownerview = nullptr;
            // Cleared before object_free, so that window_free skips its work on a patcher that is
            // already being destroyed. After that call x must not be touched.
            x->lessonpatcher = nullptr;
            object_free(x);
        } else if (sender && sender == x->popup) {
            x->popup = nullptr;
        } else if (sender && sender == x->view) {
            x->view = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified") && sender == x->view && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("rect") || name == S("visible")) layout(x);
        return nullptr;
    }
    if (msg == S("mouseup") && sender) {
        // The sender is the object inside the box, as attached in build, so it is compared with
        // obj(...) and not with the box pointer.
        if (sender == obj(x->prev)) press_prev(x);
        else if (sender == obj(x->next)) press_next(x, false);
        else if (sender == obj(x->play)) press_play(x);
        else if (sender == obj(x->replay)) press_replay(x);
    }
    // A press pauses the movie, each press, drag and release seeks, and the release resumes it if
    // it was playing before.
    if (sender && sender == obj(x->scrubber) &&
        (msg == S("mousedown") || msg == S("mousedrag") || msg == S("mouseup"))) {
        double v = 0;
        object_method(sender, S("getvalue"), &v);
        if (msg == S("mousedown")) {
            // Saved before the pause is sent, because a later poll sets playing to 0 and the
            // earlier state would be lost.
            x->playingbefore = x->playing;
            movie_send(x, "pause");
        }
        seek(x, v);
        if (msg == S("mouseup") && x->playingbefore) movie_send(x, "resume");
    }
    return nullptr;
}

void *window_updatecommand(t_lessonwindow *x, symbol *command, long *handled) {
    // Every command is reported as handled; the return value tells whether it is available. The
    // answer is available when the lesson names an end patcher.
    if (handled) *handled = 1;
    if (command == S("autostop")) return reinterpret_cast<void *>(1);
    if (command == S("showanswer"))
        return reinterpret_cast<void *>(intptr_t(x->lesson && x->lesson->endpatcher && *x->lesson->endpatcher->name));
    return nullptr;
}

void *window_autostop(t_lessonwindow *x) {
    // Takes effect at the next poll that finds the end of a step.
    x->autostop = !x->autostop;
    return nullptr;
}

void *window_showanswer(t_lessonwindow *x) {
    if (!x->lesson || !x->lesson->endpatcher || !*x->lesson->endpatcher->name) return nullptr;
    atom marks[10];
    crosshatch(marks);
    // Passes on nine atoms, beginning with the second of the ten that crosshatch fills.
    nameload_unique(x->lesson->endpatcher->name, 9, marks + 1, 1, 1);
    return nullptr;
}

void *window_nothing(t_lessonwindow *) { return nullptr; }

// The end popup's buttons.
void *window_endaction(t_lessonwindow *x, symbol *which) {
    if (which == S("save")) {
        if (void *v = valid(x->lessonpatcher) ? jpatcher_get_firstview(x->lessonpatcher) : nullptr)
            object_method(v, S("windsaveas"));
    } else if (which == S("close")) {
        if (void *p = valid(x->lessonpatcher)) {
            // The dirty flag is cleared first, so the patcher no longer counts as changed when it
            // closes. If closing frees it, window_notify frees x as well, so x is not used after
            // this.
            object_attr_setlong(p, S("dirty"), 0);
            object_method(p, S("wclose"));
        }
    } else if (which == S("replay")) {
        // Starts again at the first step without bringing back the intro. go_current then moves to
        // that step's start and resumes the movie.
        x->step = 0;
        x->position = 0;
        if (timed(x)) movie_send(x, "pos", 0.0);
        update_display(x);
        go_current(x, true);
    }
    return nullptr;
}

void *window_caption(t_lessonwindow *, symbol *command, long state, symbol **out) {
    if (command == S("lessonbrowser") && out) *out = symbol_tr(S(state ? "Hide Lesson" : "Show Lesson"));
    return nullptr;
}

// Creates the patcher and its boxes, with controls chosen by whether the lesson has a movie. It
// needs the lesson to be set and must run before the view is made and before start.
void build(t_lessonwindow *x) {
    double bg[4] = {1, 1, 1, 1};
    jcolor_getcolor(S("browser_background"), bg, nullptr);
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title Lesson @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 "
        "@toolbarid lessonwindow",
        x->rect[0], x->rect[1], x->rect[2], x->rect[3], bg[0], bg[1], bg[2], bg[3]);
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    // The dictionary served to create the patcher and is released whether or not that worked.
    object_free(d);
    if (!valid(x->patcher)) return;
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    symbol *family = systemfont_getname();
    // Quoted where needed, since a font name with blanks would otherwise break up in the box
    // description text.
    const std::string font = mayquote(family ? family->name : "Lato");
    void *p = x->patcher;
    x->heading = newobject_sprintf(p, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 14 @fontname %s @text \"\"",
                                   font.c_str());
    x->stepline = newobject_sprintf(
        p, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 12 @fontname %s @text \"\"", font.c_str());
    x->comment = newobject_sprintf(
        p, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 12 @fontname %s @text \"\"", font.c_str());
    if (void *o = obj(x->heading)) jcolor_linkcolor(o, S("kivwindow_posttext"), S("textcolor"));
    if (void *o = obj(x->stepline)) jcolor_linkcolor(o, S("kivwindow_posttext"), S("textcolor"));
    if (void *o = obj(x->comment)) jcolor_linkcolor(o, S("toolbar_enabled_off"), S("textcolor"));
    const bool movie = x->lesson && x->lesson->hasmovie;
    if (movie) {
        double c[4] = {0.5, 0.5, 0.5, 1};
        jcolor_getcolor(S("lesson_range"), c, nullptr);
        // Ignores clicks so that the mouse goes to the scrubber in the same place; its size of 200
        // is the scale update_display uses.
        x->range = newobject_sprintf(p,
                                     "@kivclass rslider @bgcolor 0 0 0 0 @color %.2f %.2f %.2f %.2f @patching_rect -100 "
                                     "-100 1 1 @ignoreclick 1 @min 0 @size 200 @hint \"Scrub Video\"",
                                     c[0], c[1], c[2], c[3]);
        x->scrubber = newobject_sprintf(p, "@kivclass scrubber @patching_rect -100 -100 10 10");
        x->prev = newobject_sprintf(p, "@kivclass svgcolor @draggable 0 @filename rewind.svg @patching_rect -100 -100 1 1 "
                                       "@hint \"Previous Step\"");
        x->next = newobject_sprintf(p, "@kivclass svgcolor @draggable 0 @filename ffwd.svg @patching_rect -100 -100 1 1 "
                                       "@hint \"Next Step\"");
        x->play = newobject_sprintf(p, "@kivclass svgcolor  @draggable 0 @filename roundplay.svg @patching_rect -100 -100 "
                                       "1 1 @hint \"Play / Pause\"");
        x->replay = newobject_sprintf(p, "@kivclass svgcolor  @draggable 0 @filename replay.svg @patching_rect -100 -100 1 "
                                         "1 @hint Replay");
        x->medium = newobject_sprintf(p, "@kivclass imovie @patching_rect -100 -100 10 10 @engine viddll @name %s "
                                         "@border 0 @autofit 1",
                                      mayquote(x->lesson->movie->name));
        x->time = newobject_sprintf(p, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 12 @fontname %s @text "
                                       "\"\" @textcolor 1 1 1 1 @textjustification 2",
                                    font.c_str());
    } else {
        x->prev = newobject_sprintf(p, "@kivclass svgcolor @draggable 0 @filename backarrow.svg @patching_rect -100 -100 "
                                       "1 1 @hint \"Previous Step\"");
        x->next = newobject_sprintf(p, "@kivclass svgcolor @draggable 0 @filename fwdarrow.svg @patching_rect -100 -100 1 "
                                       "1 @hint \"Next Step\"");
        x->medium = newobject_sprintf(p, "@kivclass jweb @patching_rect -100 -100 10 10");
        // Shows the intro page. The web box has to exist by now, as show_page returns without one.
        if (x->lesson) show_page(x, x->lesson->htmlintro);
    }
    // Subscribes to the objects inside the control boxes, which is how their mouse messages reach
    // window_notify. Boxes this kind of lesson lacks are skipped.
    for (void *b : {x->prev, x->next, x->play, x->replay, x->scrubber})
        if (void *o = obj(b)) object_attach_byptr_register(x, o, S("box"));
}

void start(t_lessonwindow *x) {
    // The first tick is due at once; clock_task then keeps the interval of 100 ms.
    clock_fdelay(x->clock, 0);
    if (has_movie(x)) {
        double ms = 0;
        object_method(obj(x->medium), S("getdurationms"), &ms);
        x->duration = ms;
        // The lesson waits for its Play button (a loaded movie may start by itself).
        movie_send(x, "pause");
    } else {
        // A nominal length for pages. timed stays false without a movie, so it is not shown or
        // used for seeking.
        x->duration = 100;
    }
    x->shownplay = 255;
    x->shownposition = -1;
    // A stop of -1 marks a last step that is open at the end. It is closed 1 ms before the movie's
    // end: 60000 gives 59999. The value is written into the lesson itself and stays there for
    // later windows.
    if (LessonStep *last = step_at(x, step_count(x) - 1); last && last->stop == -1 && x->duration > 0)
        last->stop = x->duration - 1;
    read_movie(x);
    update_play(x);
    update_time(x);
}

void initial_display(t_lessonwindow *x) {
    if (x->lesson) set_text(x->heading, x->lesson->description->c_str());
    recolour(x->replay, true, "patcherbrowser_results_textcolor");
    recolour(x->play, true, "lesson_button_background");
    x->step = 0;
    // Queued and not called directly, so the first full update, with its popup, comes after
    // lessonwindow_new has gone through its own steps.
    defer_low(x, as_method(&display_task), nullptr, 0, nullptr);
}

}  // namespace

std::string lessonwindow_timetext(double position, double duration) {
    // Whole minutes and the remaining whole seconds, both cut off and not rounded: 65900 ms gives
    // "01:05". Minutes are not wrapped into hours, so 100 minutes print as "100:00".
    auto mins = [](double ms) { return int(std::floor(ms / 60000)); };
    auto secs = [](double ms) { return int(std::fmod(ms / 1000, 60)); };
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d / %.2d:%.2d", mins(position), secs(position), mins(duration),
                  secs(duration));
    return buf;
}

void lessonwindow_mediumsize(double W, double H, double mw, double mh, bool movie, double *f, double *e) {
    if (mw <= 0 || mh <= 0) mw = 640, mh = 800;  // no size: the page's proportions
    // Fits the medium to the width first. In 400 by 600, a movie of 640 by 360 becomes 400 by 225.
    double height = mh * W / mw;
    double width = std::trunc(W);
    // The heading needs 36 above and the controls and comment 98 below. In 400 by 300 that movie
    // would leave 39, so the height becomes 300 - 134 = 166 and the width 295. A page keeps the
    // full width, as it need not hold its proportions.
    if (H - (height + 36) < 98) {
        height = H - 134;
        if (movie) width = std::trunc(mw / mh * height);
    }
    if (f) *f = width;
    if (e) *e = height;
}

// With an owner view the lesson is embedded there and supplies its caption; without one it opens
// as a window of its own. The order matters: boxes, then view, then start for the durations, then
// the first display that depends on them.
void *lessonwindow_new(t_lesson *lesson, void *ownerview) {
    lessonwindow_registerclasses();
    auto *x = static_cast<t_lessonwindow *>(object_new(S("nobox"), S("lessonwindow")));
    if (!x) return nullptr;
    x->lesson = lesson;
    void *lp = valid(ownerview) ? patcherview_get_patcher(ownerview) : nullptr;
    x->lessonpatcher = lp;
    // Attached so that window_notify learns of the patcher's end and frees this window with it.
    if (lp) object_attach_byptr_register(x, lp, S("nobox"));
    build(x);
    x->ownerview = valid(ownerview);
    if (x->ownerview) {
        window_makepatcherview(x, 1);
        object_attr_setobj(x->ownerview, S("captionowner"), x);
    } else {
        window_makepatcherview(x, 0);
        if (valid(x->patcher)) object_method(x->patcher, S("vis"));
    }
    start(x);
    initial_display(x);
    return x;
}

LessonWindowState lessonwindow_state(void *window) {
    // A null or freed window gives a default state.
    auto *x = static_cast<t_lessonwindow *>(valid(window));
    if (!x) return {};
    return {x->step, x->intro, x->playing, x->completed, x->position, x->duration};
}

void *lessonwindow_box(void *window, const char *which) {
    auto *x = static_cast<t_lessonwindow *>(valid(window));
    if (!x) return nullptr;
    const struct {
        const char *name;
        void *box;
    } boxes[] = {{"heading", x->heading}, {"range", x->range},   {"scrubber", x->scrubber}, {"prev", x->prev},
                 {"next", x->next},       {"play", x->play},     {"replay", x->replay},     {"medium", x->medium},
                 {"stepline", x->stepline}, {"comment", x->comment}, {"time", x->time}};
    for (const auto &b : boxes)
        if (!std::strcmp(b.name, which)) return b.box;
    // Null for an unknown name; a known name may give null too when this kind of lesson has no
    // such box.
    return nullptr;
}

void *lessonwindow_view(void *window) {
    auto *x = static_cast<t_lessonwindow *>(valid(window));
    return x ? x->view : nullptr;
}

void *lessonwindow_popup(void *window) {
    auto *x = static_cast<t_lessonwindow *>(valid(window));
    return x ? valid(x->popup) : nullptr;
}

void lessonwindow_poll(void *window) {
    // Runs one tick directly, without waiting for the clock or the qelem.
    if (auto *x = static_cast<t_lessonwindow *>(valid(window))) poll(x);
}

// ---- the scrubber box ------------------------------------------------------------------------------
namespace {

struct t_scrubber {
    jbox box;
    // Position of the handle from 0 to 1; scrubber_track and scrubber_set both clamp it.
    double value;
};

void *scrubber_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_scrubber *>(kiv::outside::box_alloc(g_scrubber, argc, argv, 79, &d));
    if (!x) return nullptr;
    x->value = 0;
    kiv::outside::box_finish(x, d);
    return x;
}

void scrubber_free(t_scrubber *x) { jbox_free(&x->box); }

void *scrubber_paint(t_scrubber *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jrgba white{1, 1, 1, 1};
    jgraphics_set_source_jrgba(g, &white);
    // A circle 7 across whose left edge moves over width - 7, so it stays inside the box at both
    // ends. With a width of 207 and a value of 0.5 it starts at 100.
    jgraphics_ellipse(g, (r.width - 7) * x->value, r.height * 0.5 - 3.5, 7, 7);
    jgraphics_fill(g);
    return nullptr;
}

void scrubber_track(t_scrubber *x, void *view, double *pt, const char *msg) {
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // The reverse of the painting: the pointer marks the circle's centre, so 103.5 in a width of
    // 207 gives 0.5. A box no wider than the circle gives 0 and avoids dividing by 0.
    double v = r.width > 7 && pt ? (pt[0] - 3.5) / (r.width - 7) : 0;
    x->value = v < 0 ? 0 : v > 1 ? 1 : v;
    // Sent after the value is stored, because window_notify answers by asking for it through
    // "getvalue".
    object_notify(x, S(msg), nullptr);
    jbox_redraw(&x->box);
}
void *scrubber_down(t_scrubber *x, void *view, double *pt, long) {
    scrubber_track(x, view, pt, "mousedown");
    return nullptr;
}
void *scrubber_drag(t_scrubber *x, void *view, double *pt, long) {
    scrubber_track(x, view, pt, "mousedrag");
    return nullptr;
}
void *scrubber_up(t_scrubber *x, void *view, double *pt, long) {
    scrubber_track(x, view, pt, "mouseup");
    return nullptr;
}
void *scrubber_getvalue(t_scrubber *x, double *out) {
    if (out) *out = x->value;
    return nullptr;
}
void *scrubber_set(t_scrubber *x, double v) {
    // Unlike mouse tracking this sends no notification, so a value set by the window does not
    // return to it as a seek.
    x->value = v < 0 ? 0 : v > 1 ? 1 : v;
    jbox_redraw(&x->box);
    return nullptr;
}
void *scrubber_notify(t_scrubber *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

void lessonwindow_registerclasses() {
    // The hooks are set on each call, ahead of the guard; the classes below are registered once.
    // lessonwindow_new calls this first, so no separate setup is needed before it.
    lesson_hooks().lessonwindow_new = [](t_lesson *l, void *view) -> void * { return lessonwindow_new(l, view); };
    lesson_hooks().lessonwindow_view = &lessonwindow_view;
    if (g_class) return;
    lessondesc_registerclasses();
    g_class = class_new("lessonwindow", as_method(&window_alloc), as_method(&window_free),
                        long(sizeof(t_lessonwindow)), nullptr, 0L);
    auto cant = [](method m, const char *name) { class_addmethod(g_class, m, name, atomtype_cant, 0L); };
    cant(as_method(&window_notify), "notify");
    cant(as_method(&window_updatecommand), "updatecommand");
    cant(as_method(&window_makepatcherview), "makepatcherview");
    cant(as_method(&window_caption), "caption");
    cant(as_method(&window_endaction), "endaction");
    class_addmethod(g_class, as_method(&window_autostop), "autostop", 0L);
    class_addmethod(g_class, as_method(&window_showanswer), "showanswer", 0L);
    class_addmethod(g_class, as_method(&window_nothing), "lesson_related", 0L);
    class_addattr(g_class, attr_offset_new("view", S("object"), 0, nullptr, nullptr, long(offsetof(t_lessonwindow, view))));
    class_addattr(g_class, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                           long(offsetof(t_lessonwindow, ownerview))));
    class_register(S("nobox"), g_class);
    using namespace kiv::outside;
    if (class_record *c = box_class("scrubber", as_method(&scrubber_new), as_method(&scrubber_free),
                                    long(sizeof(t_scrubber)), 0)) {
        class_addmethod(c, as_method(&scrubber_notify), "notify", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_paint), "paint", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_down), "mousedown", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_drag), "mousedrag", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_up), "mouseup", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_getvalue), "getvalue", atomtype_cant, 0L);
        class_addmethod(c, as_method(&scrubber_set), "set", atomtype_float, 0L);
        register_box(c, "0 0 200 10");
        // Kept for scrubber_new, which allocates from it; it has to be set before the first
        // scrubber box is created.
        g_scrubber = c;
    }
}

}  // namespace kiv::lessons
