// The headless test runner: starts the runtime in both start-up stages with
// an application folder of its own (its "resources" folder beside it) and a
// HOME of its own, loads one patcher file, and drives the queues through the
// main-thread event handler under a JUCE message loop that has no window.
// Everything posted is written to standard output, one line per post.
//
//   kivrun [--app FOLDER] [--ms N] [--trace] [--env NAME] [--save FILE] [--classes] [--click] PATCHER...
//
// Several patchers load one after the other, each followed by its own run of
// the message loop; --save saves the last. --classes writes "class NAME" for
// each class a box can be made of (the "box" namespace), sorted, after the
// start-up, followed by the name of its help patcher ("class + plus").
//
// --app: the application folder (its "resources" subfolder is the resources
// folder); default: a new empty temporary folder. --ms: the longest the
// message loop runs after loading (default 300); it ends sooner once the
// runtime has been idle for a while (no service pass pending or running and
// no clock set on the main scheduler), so that a patcher that is done does
// not wait out the time. --trace: writes the start-up trace
// first. --env: writes "env NAME=value" at the end (to show what start-up
// left of the environment). --save: saves the loaded patcher as FILE (an
// existing folder) once the loop ends, as the program's own save does. The
// temporary folders it made are removed at the end. --click: after each
// patcher's loop, each message box of the patcher (top to bottom, left to
// right) is clicked as a user clicks it in a locked patcher: "click TEXT" is
// written, the box sends its message, the loop runs, and what it posted follows.
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/eventhandler.h"
#include "app/stages.h"
#include "console/console.h"
#include "kernel/scheduler.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/kiv.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "os/sysinfo.h"
#include "patcher/loading.h"

namespace {

namespace fs = std::filesystem;

void write_posts() { kiv::console_drain_to(stdout); }

// Nothing left to run: no service pass of the event handler pending or
// running, and no clock set on the main scheduler.
bool idle() {
    kiv::MainThreadEventHandler *h = kiv::kivapplication_handler();
    if (h && (h->armed() || h->servicing())) return false;
    double due = 0;
    return kiv::scheduler_nextdue(kiv::main_scheduler(), &due) != 0;
}

// The queues run from the event handler's passes until the runtime has been
// idle for kSettleMs (work handed over from other threads has that long to
// arrive) or the time is up.
void run_loop(long ms) {
    constexpr double kSettleMs = 20;
    auto *mm = juce::MessageManager::getInstance();
    double now = juce::Time::getMillisecondCounterHiRes();
    const double end = now + double(ms);
    double idle_since = -1;
    while (now < end) {
        mm->runDispatchLoopUntil(2);
        write_posts();
        now = juce::Time::getMillisecondCounterHiRes();
        if (!idle()) {
            idle_since = -1;
        } else if (idle_since < 0) {
            idle_since = now;
        } else if (now - idle_since >= kSettleMs) {
            break;
        }
    }
}

// Clicks every message box of a patcher in reading order (see --click).
void click_messages(void *patcher, long ms) {
    struct Message {
        double y, x;
        void *box;
    };
    std::vector<Message> messages;
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_kivclass(b) != gensym("message")) continue;
        rect r{};
        jbox_get_patching_rect(b, &r);
        messages.push_back({r.y, r.x, b});
    }
    std::sort(messages.begin(), messages.end(),
              [](const Message &a, const Message &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    for (const Message &m : messages) {
        uint32_t size = 0;
        char *text = nullptr;
        if (void *tf = jbox_get_textfield(m.box)) object_method(tf, gensym("gettextptr"), &text, &size);
        write_posts();
        std::printf("click %s\n", text ? text : "");
        std::fflush(stdout);
        object_method(m.box, gensym("bang"));
        run_loop(ms);
        write_posts();
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: kivrun [--app FOLDER] [--ms N] [--trace] [--env NAME] [--save FILE] [--classes] [--click] "
                 "PATCHER...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    kiv::os::sysinfo_set_arguments(argc, argv);
    std::string app, save;
    std::vector<std::string> patchers;
    long ms = 300;
    bool trace = false, classes = false, click = false;
    std::vector<std::string> env;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app") == 0 && i + 1 < argc) {
            app = argv[++i];
        } else if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
            ms = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
            env.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            save = argv[++i];
        } else if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(argv[i], "--classes") == 0) {
            classes = true;
        } else if (std::strcmp(argv[i], "--click") == 0) {
            click = true;
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            patchers.push_back(argv[i]);
        }
    }
    if (patchers.empty() && !classes) return usage();
    std::error_code ec;
    for (std::string &patcher : patchers) patcher = fs::absolute(patcher, ec).string();
    if (!save.empty()) save = fs::absolute(save, ec).string();

    // A per-process temporary folder (0700): a HOME, and the application
    // folder when none is given.
    char pattern[] = "/tmp/kivrun-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("kivrun: mkdtemp");
        return 1;
    }
    fs::path temp = pattern;
    fs::create_directories(temp / "home", ec);
    setenv("HOME", (temp / "home").c_str(), 1);
    if (app.empty()) {
        fs::create_directories(temp / "app" / "resources", ec);
        app = (temp / "app").string();
    }
    app = fs::absolute(app, ec).string();

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // The path model places the application folder by the program's file.
    fs::path exe = fs::path(app) / "kivrun";
    if (!fs::exists(exe, ec)) {
        FILE *f = std::fopen(exe.c_str(), "w");
        if (f) std::fclose(f);
    }
    kiv::StartupOptions options;
    options.executable = (fs::path(app) / "kivrun").string();
    kiv::startup_set_options(options);
    kiv::startup_run_stage1();
    kiv::startup_run_stage2();
    kiv::kivapplication_start();
    if (trace)
        for (const std::string &line : kiv::startup_trace()) std::printf("%s\n", line.c_str());
    write_posts();

    if (classes) {
        long count = 0;
        symbol **names = nullptr;
        if (class_namespace_getclassnames(gensym("box"), &count, &names) == KIV_ERR_NONE && names) {
            // Each with the name its help patcher goes by: the class's file
            // name when it has one ("+" is in "plus"), else its own.
            std::vector<std::pair<std::string, std::string>> sorted;
            for (long i = 0; i < count; ++i) {
                if (!names[i]) continue;
                class_record *c = class_findbyname(gensym("box"), names[i]);
                const char *help = c && c->filename && c->filename->name[0] ? c->filename->name : names[i]->name;
                sorted.emplace_back(names[i]->name, help);
            }
            std::sort(sorted.begin(), sorted.end());
            for (const auto &[name, help] : sorted) std::printf("class %s %s\n", name.c_str(), help.c_str());
            sysmem_freeptr(names);
        }
        std::fflush(stdout);
    }

    void *loaded = nullptr;
    bool all_loaded = true;
    for (const std::string &patcher : patchers) {
        short path = 0;
        char leaf[PATH_NAME_MAX] = "";
        loaded = nullptr;
        if (path_frompathname(patcher.c_str(), &path, leaf) == 0) loaded = fileload(leaf, path);
        if (!loaded) {
            std::fprintf(stderr, "kivrun: could not load %s\n", patcher.c_str());
            all_loaded = false;
        }
        std::printf("loaded %s\n", patcher.c_str());
        run_loop(ms);
        if (click && loaded) click_messages(loaded, ms);
    }
    bool saved = true;
    if (loaded && !save.empty()) {
        short folder = 0;
        char name[PATH_NAME_MAX] = "";
        saved = path_frompotentialpathname(save.c_str(), &folder, name) == 0 &&
                jpatcher_saveto(loaded, nullptr, name, folder) == KIV_ERR_NONE;
        if (!saved) std::fprintf(stderr, "kivrun: could not save %s\n", save.c_str());
    }
    write_posts();
    for (const std::string &name : env) {
        const char *value = std::getenv(name.c_str());
        std::printf("env %s=%s\n", name.c_str(), value ? value : "");
    }

    kiv::systimer_stop();
    kiv::kivapplication_stop();
    fs::remove_all(temp, ec);
    std::fflush(stdout);
    // Objects still alive are left to the process's end.
    std::_Exit(all_loaded && saved ? 0 : 1);
}
