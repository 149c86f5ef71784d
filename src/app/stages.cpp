// The two start-up stages and their slot tables.
#include "app/stages.h"
#include "dataview/filepreferences.h"

#include <cstring>

#include "app/appcommands.h"
#include "app/filedialogs.h"
#include "app/loader.h"
#include "app/preferences.h"
#include "app/searchslots.h"
#include "app/standalone.h"
#include "boxes/defaults.h"
#include "browser/filedb.h"
#include "boxes/prototypes.h"
#include "console/content.h"
#include "kiv/boxcolor.h"
#include "data/data_internal.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "files/startupfolders.h"
#include "files/tempfiles.h"
#include "graphics/bitwrap_internal.h"
#include "graphics/desktop.h"
#include "graphics/mgraphics.h"
#include "graphics/sketchimage.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "runtime/startup.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/itm.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/keystate.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "media/sysmidi.h"
#include "objects/control.h"
#include "objects/dict.h"
#include "objects/exprobjects.h"
#include "os/fs.h"
#include "os/os.h"
#include "parameters/paramobject.h"
#include "patcher/eventreporter.h"
#include "patcher/loading.h"
#include "platform/systemservices.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

StartupOptions g_options;
std::vector<std::string> g_trace;
bool g_preferences_loaded = false;
void *g_audio = nullptr;
eventcontext *g_before_startup = nullptr;
bool g_startup_context = false;

void trace(int stage, const char *name, bool empty) {
    g_trace.push_back("stage " + std::to_string(stage) + ": " + name + (empty ? " (empty)" : ""));
}

// ---- stage 1 ------------------------------------------------------------------------------

void step_safemode() {
    // The UI library's mouse and live key state reach the kernel from here on.
    desktop_install();
    auto held = [](int key) { return (os::key_async_state(key) & 0x8000) != 0; };
    if (held(os::key_alt) && held(os::key_control) && held(os::key_shift)) {
        safemode_set(true);
        cpost("Kiv: safemode enabled\n");
    }
}

void step_kernel() {
    // The parameter classes register among the kernel's own classes, and the
    // parameter entries are in place before any class registers.
    params::parameters_install();
    objects_startup_slots().parameters = &param_object_initclass;
    objects_startup_slots().sketch_images = &sketch_image_initclass;
    kernel_start();
    // Scripts may make an mgraphics before stage 2 registers its classes.
    mgraphics_firstuse_install();
    long count = 0;
    const char *const *names = objects_startup_trace(&count);
    for (long i = 0; i < count; ++i) g_trace.push_back(std::string("  objects: ") + names[i]);
}

void step_paths() {
    std::string exe = g_options.executable.empty() ? os::dirs_executable() : g_options.executable;
    // A collective named after the program beside it makes the program a standalone.
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    bool standalone = !folder.empty() && os::file_exists((folder + standalone_collectivename(exe)).c_str());
    path_startup(exe.c_str(), standalone);
    standalone_setstandalone(standalone && standalone_collectiveexists() != 0);
}


void step_eventnotifier() { eventnotifier_init(); }

void step_startup_context() {
    g_before_startup = eventcontext_get();
    g_startup_context = eventcontext_begin(eventkind_startup, 0, 0, nullptr) != nullptr;
}

void step_packages() {
    package_hooks().extras_changed = extras_refreshpackages;
    packages_scan();
}
// The colour themes, right after the interface file; the folder is looked up
// only when the interface file was found (no second "no interfaces folder").
void step_themes() {
    short folder = 0;
    if (interface_getdictionary()) interfaces_folder_lookup(&folder);
    themes_init(folder);
}

// ---- stage 2 ------------------------------------------------------------------------------

void step_preferences_loaded() { g_preferences_loaded = true; }

void step_openssl() {
    crypto_init_openssl();
    platform_services_install();
}

// The patcher loader and the library loader the start-up folders hand files to.
void *load_patcher(const char *name, short path, uint32_t type, long argc, atom *argv) {
    return fileload_dispatch(name, path, type, argc, argv, 0);
}

void install_startupfolder_loaders() {
    StartupFolderHooks &h = startupfolder_hooks();
    h.load_patcher = load_patcher;
    h.load_library = loader_loadexternal;
}

void step_init_folders() {
    install_startupfolder_loaders();
    startupfolder_pass("init", false);
}

void step_audio() {
    // The audio engine lies outside the program; it is looked for by absolute
    // name only, in the resources folder's "support" folder, then beside the program.
    if (g_audio) return;
    const std::string &leaf = g_options.audio_library;
    std::vector<short> folders;
    short support = 0, res = path_getsupportpath();
    if (res && path_isfolder(res, "support", 1) && path_getpath(res, "support", &support) == 0 && support)
        folders.push_back(support);
    if (short app = path_getapppath()) folders.push_back(app);
    for (short folder : folders) {
        char abs[PATH_NAME_MAX] = "";
        if (!path_exists(folder, leaf.c_str()) || path_toabsolutesystempath(folder, leaf.c_str(), abs) != 0) continue;
        cpost("loader: loading %s\n", abs);
        if ((g_audio = os::dl_open(abs))) break;
    }
    if (!g_audio) {
        // Running without the audio engine is a normal set-up (no audio
        // hardware or library installed): a note for the system log, no
        // error in the console.
        cpost("loader: %s not found, audio is off\n", leaf.c_str());
        // Said once in the console too, so that a user who looks for sound
        // knows at once why there is none.
        post("Audio signal processing is off: this program runs messages, MIDI and video, but processes no sound");
        return;
    }
    if (auto init = reinterpret_cast<void (*)()>(os::dl_sym(g_audio, "z_sysinit"))) init();
}

// The interface file, then the key commands shipped beside it (the single
// keys that place boxes in an unlocked patcher).
void step_interface() {
    if (jmenu_interface_load() != 0) return;
    short folder = 0;
    if (interfaces_folder_lookup(&folder) == 0 && folder) keycommands_readfile("kivkeycommands.txt", folder);
}

void step_extensions_own() { startupfolder_pass("extensions", true); }
void step_extensions_packages() { startupfolders_load("extensions"); }
void step_globalsymbol() { globalsymbol_initclass(); }

void step_leave_startup_context() {
    if (!g_startup_context) return;
    g_startup_context = false;
    eventcontext_end();
    eventcontext_set(g_before_startup);
}

bool g_stage2_end = false;

// A standalone queues the load of its collective and ends the stage here.
void step_standalone() {
    if (!standalone_stage2()) return;
    step_leave_startup_context();
    g_stage2_end = true;
}

void step_default_path() {
    if (short app = path_getapppath()) path_setdefault(app, 0);
}

void builtin_dict() { dict_initclass(); }
void builtin_control() { control_objects_init(); }
void builtin_expr() { expr_objects_init(); }
// The patcher and interface classes, then the console's content object: it
// exists from here on, so what start-up posts is kept for the console window.
void builtin_patcher() {
    patcher_classes_init();
    kivwindow_content_init();
}

}  // namespace

StartupSlot startup_stage1[] = {
    {"safe mode", "application", step_safemode},
    {"application file reference", "application", nullptr},
    {"application names", "platform", app_initnames},
    {"kernel start", "kernel", step_kernel},
    {"plug-in library loader", "application", app_loader_install},
    {"operator classes", "objects", nullptr},
    {"file types and search paths", "files", step_paths},
    {"translations", "application", [] { translation_init(); }},
    {"global kiv object", "application", [] { kivobject_init(); }},
    {"event notifier", "kernel", step_eventnotifier},
    {"early preferences", "application", preferences_earlyread},
    {"start-up event context", "kernel", step_startup_context},
    {"package scan", "files", step_packages},
    {"translation folders", "application", translation_applyfolders},
    {"simple preferences", "application", simpleprefs_init},
};
const size_t startup_stage1_count = sizeof startup_stage1 / sizeof startup_stage1[0];

StartupSlot startup_stage2[] = {
    {"temporary folder", "files", [] { path_tempfolder(); }},
    {"collectives", "projects", [] {
         xpcoll_init();
         project_init();
     }},
    {"font maps", "graphics", nullptr},
    {"regular-expression class", "objects", kivpcre_initclass},
    {"scheduler start-up", "kernel", sched_init},
    {"dialog folders", "files", dialogpaths_init},
    {"box colours", "application", [] { ::boxcolors_read(); }},
    {"patcher and interface classes", "patcher", builtin_patcher},
    {"fpviewer class", "dataview", kiv::filepreferences_classslot},
    {"full preferences", "application", preferences_fullread},
    {"search-path slots", "application", searchslots_startup},
    {"preferences loaded", "application", step_preferences_loaded},
    {"random seed", "platform", crypto_seed_random},
    {"crypto library", "platform", step_openssl},
    {"onecopy class", "application", onecopy_initclass},
    {"key and keyup classes", "objects", key_classes_init},
    {"tempo time classes", "platform", itm_initclass},
    {"init folders", "files", step_init_folders},
    {"MIDI ports", "media", midi::sysmidi_startup},
    {"audio engine", "application", step_audio},
    {"search-path file cache", "files", pathcache_build},
    {"inlet proxy class", "kernel", proxy_classinit},
    {"pending package installs", "files", packages_installpending},
    {"extensions folder", "files", step_extensions_own},
    {"database", "data", kiv::filedb_startup},
    {"native menu", "platform", nullptr},
    {"interface definitions", "shell", step_interface},
    {"color themes", "shell", step_themes},
    {"package extensions folders", "files", step_extensions_packages},
    {"object defaults", "boxes", defaults_init},
    {"window animation", "application", nullptr},
    {"system timer", "kernel", systimer_start},
    {"object prototypes", "boxes", prototypes_init},
    {"image resampling tables", "graphics", kiv::bitwrap_tables_build},
    {"built-in control classes", "objects", startup_run_builtinclasses},
    {"globalsymbol class", "data", step_globalsymbol},
    {"standalone", "application", step_standalone},
    {"clue window", "application", nullptr},
    {"locale line", "application", nullptr},
    {"eventreporter class", "kernel", eventreporter_install},
    {"leave start-up context", "kernel", step_leave_startup_context},
    {"default path", "files", step_default_path},
};
const size_t startup_stage2_count = sizeof startup_stage2 / sizeof startup_stage2[0];

const char *const startup_builtinclasses[] = {
    "menubar", "loadbang", "send", "receive", "value", "print", "through", "abs", "accum", "active",
    "bag", "bangbang", "change", "closebang", "error", "expr", "follow", "freebang", "savebang", "gate",
    "grab", "if", "int", "key", "keyup", "bendin", "bendout", "ctlin", "ctlout", "midiformat",
    "midiin", "notein", "noteout", "midiparse", "midiout", "pgmin", "pgmout", "polyin", "polyout", "rtin",
    "sysexin", "touchin", "touchout", "pack", "pcontrol", "pvar", "unpack", "trigger", "thispatcher", "toolfile",
    "route", "switch", "stripnote", "random", "seq", "select"};
const size_t startup_builtinclasses_count = sizeof startup_builtinclasses / sizeof startup_builtinclasses[0];

// Add a group's class start-up here (one line each), not in main.cpp: the
// program and the headless runner both run this table.
StartupSlot startup_builtin_groups[] = {
    {"dict", "objects", builtin_dict},              // the built-in "dict" and "dictwrap" classes
    {"control objects", "objects", builtin_control},  // trigger, route, send, print, ...
    {"expressions", "objects", builtin_expr},        // expr, if, thispatcher and error (kivpcre comes earlier)
    {"MIDI objects", "media", midi::midi_objects_init},  // notein, noteout, midiin, ..., midiparse, midiformat
};
const size_t startup_builtin_groups_count = sizeof startup_builtin_groups / sizeof startup_builtin_groups[0];

StartupSlot *startup_slot(int stage, const char *name) {
    StartupSlot *table = stage == 1 ? startup_stage1 : startup_stage2;
    size_t count = stage == 1 ? startup_stage1_count : startup_stage2_count;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

void startup_set_options(const StartupOptions &options) { g_options = options; }

long startup_run_stage1() {
    for (size_t i = 0; i < startup_stage1_count; ++i) {
        const StartupSlot &s = startup_stage1[i];
        trace(1, s.name, s.fn == nullptr);
        if (s.fn) s.fn();
    }
    return 0;
}

long startup_run_stage2() {
    g_stage2_end = false;
    for (size_t i = 0; i < startup_stage2_count && !g_stage2_end; ++i) {
        const StartupSlot &s = startup_stage2[i];
        trace(2, s.name, s.fn == nullptr);
        if (s.fn) s.fn();
    }
    return 0;
}

void startup_run_builtinclasses() {
    for (size_t i = 0; i < startup_builtin_groups_count; ++i)
        if (startup_builtin_groups[i].fn) startup_builtin_groups[i].fn();
    symbol *box = gensym("box");
    for (size_t i = 0; i < startup_builtinclasses_count; ++i) {
        bool registered = class_getifloaded(box, gensym(startup_builtinclasses[i])) != nullptr;
        g_trace.push_back(std::string("  class: ") + startup_builtinclasses[i] + (registered ? "" : " (empty)"));
    }
}

const std::vector<std::string> &startup_trace() { return g_trace; }
void startup_trace_clear() { g_trace.clear(); }
bool startup_preferences_loaded() { return g_preferences_loaded; }
void *startup_audio_library() { return g_audio; }

void startup_audio_release() {
    if (g_audio) os::dl_close(g_audio);
    g_audio = nullptr;
}

}  // namespace kiv
