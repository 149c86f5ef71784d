// The kiv program. It runs as a desktop application (src/app/application.h)
// until quit: one instance per user and executable, opening the documents
// named on its command line and on those of later launches.
//
//   kiv [FILE ...]
//   kiv --headless | --startup-trace | --kernel-only
//
// --headless runs both start-up stages and the main thread's event handler
// under a message loop without a window until its first idle pass, writes
// what was posted to standard output and exits (no display needed, no single
// instance); --startup-trace does the same and writes the stages' trace
// first; --kernel-only runs the kernel's start-up alone and exits (the
// baselines of the start-up benchmarks). --quit-at-idle runs the application
// until its event handler is first idle, then quits it (the application's
// start-up benchmark).
//
// The built-in object groups' class start-up is a slot of the second stage:
// add a group to startup_builtin_groups in src/app/stages.cpp, not here.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/eventhandler.h"
#include "app/stages.h"
#include "console/console.h"
#include "kernel/scheduler.h"
#include "runtime/startup.h"
#include "kiv/kiv.h"
#include "os/crash.h"
#include "os/sysinfo.h"

namespace {

void write_posts() { kiv::console_drain_to(stdout); }

// The stages without a window: runs until the event handler is first idle.
int run_headless(bool show_trace) {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    kiv::startup_run_stage1();
    kiv::startup_run_stage2();
    kiv::kivapplication_start();
    // The queued work of the start-up runs until the handler is first idle.
    auto *mm = juce::MessageManager::getInstance();
    for (int i = 0; i < 1000; ++i) {
        kiv::MainThreadEventHandler *h = kiv::kivapplication_handler();
        if (!h || (!h->armed() && !h->servicing())) break;
        mm->runDispatchLoopUntil(1);
    }
    post("Kiv kernel started: %lld symbols in memory", static_cast<long long>(symboltable_count()));
    if (show_trace)
        for (const std::string &line : kiv::startup_trace()) std::printf("%s\n", line.c_str());
    write_posts();
    std::fflush(stdout);
    kiv::systimer_stop();
    kiv::kivapplication_stop();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // A fault from here on leaves one crash report in the maker's Logs folder.
    kiv::os::crashreport_install();
    kiv::os::sysinfo_set_arguments(argc, argv);
    bool show_trace = false, kernel_only = false, headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--startup-trace") == 0) show_trace = true;
        if (std::strcmp(argv[i], "--kernel-only") == 0) kernel_only = true;
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
    if (kernel_only) {
        kiv::kernel_start();
        return 0;
    }
    if (show_trace || headless) return run_headless(show_trace);
    if (!kiv::application_display_available()) {
        std::fprintf(stderr,
                     "kiv: no display found; Kiv opens windows and needs an X display "
                     "(on a machine without a screen: xvfb-run -a scripts/run.sh)\n");
        return 1;
    }
    return kiv::application_main(argc, argv);
}
