// The global object's application commands: new patchers, the Open dialog,
// snap to grid for every patcher, the overdrive switch, stopping and
// resuming the scheduler, and the commands that are accepted and do nothing.
#include "kernel/trace.h"
#include <cstring>
#include <string>

#include "app/appcommands.h"
#include "app/filedialogs.h"
#include "app/kivmessages.h"
#include "app/packageswindow.h"
#include "app/preferences.h"
#include "browser/patcherbrowser.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/path.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/dictionary.h"
#include "kiv/symbol.h"
#include "objects/fontpanel.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"
#include "projects/project.h"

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

// File > New Project: asks for the new project's name in the default
// projects folder, makes the project folder of that name holding an empty
// project file, and opens the project, whose window then shows.
void *newproj(void *, symbol *, long, atom *) {
    char name[PATH_NAME_MAX] = "Untitled Project";
    short folder = project_getdefaultpath(nullptr);
    if (folder) saveasdialog_pathset(folder, 1);
    saveas_promptset("Name the new project");
    const uint32_t types[1] = {0x6b50726au};  // 'kPrj', the project file
    uint32_t type = types[0];
    const short cancelled = saveasdialog_extended(name, &folder, &type, types, 1);
    if (cancelled != 0 || !folder) return nullptr;
    std::string project = name;
    if (project.size() > 8 && project.compare(project.size() - 8, 8, ".kivproj") == 0) project.resize(project.size() - 8);
    if (project.empty() || project.find('/') != std::string::npos || project == "." || project == "..") {
        error("New Project: '%s' cannot name a project folder", name);
        return nullptr;
    }
    if (path_exists(folder, project.c_str())) {
        error("New Project: '%s' already exists in that folder", project.c_str());
        return nullptr;
    }
    short made = 0;
    if (path_createfolder(folder, project.c_str(), &made) != 0 || !made) {
        error("New Project: could not make the folder '%s'", project.c_str());
        return nullptr;
    }
    const std::string file = project + ".kivproj";
    dictionary *d = dictionary_new();
    const kiv_err written = d ? dictionary_write(d, file.c_str(), made) : KIV_ERR_GENERIC;
    if (d) object_free(d);
    if (written != KIV_ERR_NONE) {
        error("New Project: could not write '%s'", file.c_str());
        return nullptr;
    }
    without_context([&] { return project_openfile(file.c_str(), made); });
    return nullptr;
}

// File > Install Package...: a package archive chosen by the user installs
// as an opened one does.
void *install(void *, symbol *, long, atom *) {
    const uint32_t types[2] = {0x6b50616bu, 0x7a697020u};  // 'kPak', 'zip '
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    open_promptset("Choose a package archive to install");
    if (open_dialog(name, &path, &type, types, 2) != 0) return nullptr;
    without_context([&] { return fileload_openbytype(name, path); });
    return nullptr;
}

// File > Packages...: the Packages window, where a package is enabled,
// disabled or removed.
void *packagebrowser(void *, symbol *, long, atom *) {
    packageswindow_open();
    return nullptr;
}

// View > Browse ...: the patcher browser of the command's category (the
// command's name) over the patcher view the command was chosen in.
void *browse(void *, symbol *category, long, atom *) {
    // Menus name the window object; its associated object is the patcher view.
    void *view = jmenu_get_commandtarget();
    if (view && object_is_valid(view) && zgetfn(view, S("getassoc"))) view = object_method(view, S("getassoc"));
    if (!category || !view || !object_is_valid(view) || !zgetfn(view, S("canvastoscreen"))) return nullptr;
    if (!patcherbrowser_open(view, S("box"), category)) error("%s: there is nothing to browse", category->name);
    return nullptr;
}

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
    // Documents opened or saved join the recent items.
    loading_seams().recent_note = &recent_note;
    kivmessage_hooks().recent_items = &recent_names;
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
        {"checkforupdates", as_method(&nothing)},
        {"showwelcomescreen", as_method(&nothing)},
        {"optionsdirty", as_method(&nothing)},
        {"install", as_method(&install)},
        {"packagebrowser", as_method(&packagebrowser)},
        {"template", as_method(&nothing)},
        {"templatebyname", as_method(&nothing)},
        {"newtimeline", as_method(&nothing)},
        {"newproj", as_method(&newproj)},
        {"browser_objects", as_method(&browse)},
        {"browser_audio", as_method(&browse)},
        {"browser_images", as_method(&browse)},
        {"browser_video", as_method(&browse)},
        {"browser_snippet", as_method(&browse)},
        {"browser_plugin", as_method(&browse)},
        {"browsecollections", as_method(&browse)},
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
