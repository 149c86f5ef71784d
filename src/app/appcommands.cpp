// The global object's application commands: new patchers, the Open dialog,
// snap to grid for every patcher, the overdrive switch, stopping and
// resuming the scheduler, and the commands that are accepted and do nothing.
#include "kernel/trace.h"
#include <cstring>

#include "app/appcommands.h"
#include "app/filedialogs.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/path.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "objects/fontpanel.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

long g_snaptogrid = 0;

// Runs a call with no event context, so the opened document is not tied to
// the patcher that sent the message.
template <typename F>
auto without_context(F &&f) {
    struct Restore {
        eventcontext *saved = eventcontext_set(nullptr);
        ~Restore() { eventcontext_set(saved); }
    } restore;
    return f();
}

long notify_snap(void *patcher, void *) {
    if (patcher && object_is_valid(patcher) && zgetfn(patcher, S("snaptogrid_notify")))
        object_method(patcher, S("snaptogrid_notify"));
    return 0;
}

void *snaptogrid(void *, long state) {
    if (state == g_snaptogrid) return nullptr;
    g_snaptogrid = state;
    jmenu_command_setstate(S("snaptogrid"), state);
    patcher_eachdo(&notify_snap, nullptr);
    return nullptr;
}

void *stopscheduler(void *, symbol *, long, atom *) {
    sched_stop();
    return nullptr;
}

void *resume(void *, symbol *, long, atom *) {
    sched_restart();
    return nullptr;
}

void *newtable(void *, symbol *, long, atom *) {
    error("kiv_newtable: no longer supported");
    return nullptr;
}

// File > New Patcher: an untitled, unlocked patcher in a window of its own.
void *newjpatcher(void *, symbol *, long, atom *) {
    without_context([] { return jpatcher_newuntitled(); });
    return nullptr;
}

void *open(void *, symbol *, long, atom *) {
    without_context([] { return fileload_askandopen(); });
    return nullptr;
}

// The recent lists never gain items in this runtime: looking an item up
// finds nothing to open.
void *recent_lookup(void *, symbol *, long, atom *) { return nullptr; }

void *nothing(void *, symbol *, long, atom *) { return nullptr; }

// "favoritefont <name>": the font joins the font panel's favourites.
void *favoritefont(void *, symbol *name) {
    fontpanel_addfavorite(name);
    return nullptr;
}

}  // namespace

long snaptogrid_get() { return g_snaptogrid; }

void overdrive_switch(long state) {
    app_options().overdrive = state != 0;
    sched_set_overdrive(state != 0);
    jmenu_command_setstate(S("overdrive"), state != 0);
    if (jcommand_lookup(S("overdrive"))) jmenu_command_enable(S("overdrive"), overdrive_lockcount() == 0);
}

namespace {

// The message debugger's switch and the ways out of a break: stepping stops
// again at the next delivery, continuing runs on to the next watchpoint that
// breaks, aborting drops the message held at the cord and unwinds the chain.
void *traceenable(void *, symbol *, long, atom *) {
    trace_setenabled(true);
    return nullptr;
}
void *tracedisable(void *, symbol *, long, atom *) {
    trace_setenabled(false);
    return nullptr;
}
void leave_break(bool stepping, bool unwinding) {
    if (!trace_inbreak.load()) return;
    trace_stepping.store(stepping ? 1 : 0);
    if (unwinding) trace_unwinding.store(1);
    debugger_quitbreak();
}
void *tracestep(void *, symbol *, long, atom *) {
    leave_break(true, false);
    return nullptr;
}
void *tracecontinue(void *, symbol *, long, atom *) {
    leave_break(false, false);
    return nullptr;
}
void *traceabort(void *, symbol *, long, atom *) {
    leave_break(false, true);
    return nullptr;
}

// The watchpoints window, through the name its class binds.
void *showwatchpoints(void *, symbol *, long, atom *) {
    void *shower = gensym("tapcontroller_show")->thing;
    if (shower && object_is_valid(shower)) object_method(shower, gensym("show"));
    return nullptr;
}

// Every watchpoint removed from its cord, through the same name.
void *removeallwiretaps(void *, symbol *, long, atom *) {
    void *shower = gensym("tapcontroller_show")->thing;
    if (shower && object_is_valid(shower)) object_method(shower, gensym("removeall"));
    return nullptr;
}

}  // namespace

long fileload_askandopen() {
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    if (open_dialog(name, &path, &type, nullptr, 0) != 0) return 0;
    return fileload_openbytype(name, path);
}

void appcommands_init() {
    // Other components read the snap-to-grid state through the name.
    S("g_kiv_snaptogrid")->thing = &g_snaptogrid;
    templates_install();
    // Data views' font menus and "getfonttarget" answers use the font panel.
    fontpanel_install();
}

method appcommands_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"snaptogrid", as_method(&snaptogrid)},
        {"favoritefont", as_method(&favoritefont)},
        {"stopscheduler", as_method(&stopscheduler)},
        {"resume", as_method(&resume)},
        {"newtable", as_method(&newtable)},
        {"newjpatcher", as_method(&newjpatcher)},
        {"newpatcher", as_method(&newjpatcher)},
        {"open", as_method(&open)},
        {"jopen", as_method(&open)},
        {"openrecent", as_method(&recent_lookup)},
        {"openrecentproject", as_method(&recent_lookup)},
        {"recentbyname", as_method(&recent_lookup)},
        {"recentprojectbyname", as_method(&recent_lookup)},
        {"checkforupdates", as_method(&nothing)},
        {"showwelcomescreen", as_method(&nothing)},
        {"optionsdirty", as_method(&nothing)},
        {"install", as_method(&nothing)},
        {"template", as_method(&nothing)},
        {"templatebyname", as_method(&nothing)},
        {"newtimeline", as_method(&nothing)},
        {"newproj", as_method(&nothing)},
        {"showwatchpoints", as_method(&showwatchpoints)},
        {"removeallwiretaps", as_method(&removeallwiretaps)},
        {"traceenable", as_method(&traceenable)},
        {"tracedisable", as_method(&tracedisable)},
        {"tracestep", as_method(&tracestep)},
        {"tracecontinue", as_method(&tracecontinue)},
        {"traceabort", as_method(&traceabort)},
        {"tracepause", as_method(&nothing)},
        {"traceautostep", as_method(&nothing)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

}  // namespace kiv
