// The application's start-up.
//
// BM_ApplicationVsHeadless: the kiv program started as the application under
// the X display (single-instance lock and socket, both stages, the event
// handler, the deferred menu-bar check) until its event handler is first
// idle, then quit through the quit sequence (--quit-at-idle), against the
// same program running both stages without a window to the same point
// (--headless), side by side in one loop. Each run is a whole process from a
// copy in an application folder of its own (an empty resources folder), with
// a HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of its own. The counter "ratio"
// is application / headless (aim: well under 2). Needs a display (DISPLAY);
// run it under xvfb-run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "programrun.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using kiv::bench::kiv_program;
using kiv::bench::run_once;

void BM_ApplicationVsHeadless(benchmark::State &state) {
    fs::path built = kiv_program();
    if (!fs::exists(built)) {
        state.SkipWithError("the kiv program is not built beside the benchmarks");
        return;
    }
    if (!kiv::application_display_available()) {
        state.SkipWithError("no X display (run under xvfb-run -a)");
        return;
    }
    char pattern[] = "/tmp/kiv-bench-appstartup-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path folder = pattern;
    std::error_code ec;
    for (const char *d : {"app/resources", "home", "config", "runtime"}) fs::create_directories(folder / d, ec);
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::path kiv = folder / "app" / "kiv";
    fs::copy_file(built, kiv, ec);
    std::vector<std::string> env = {"HOME=" + (folder / "home").string(),
                                    "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (folder / "runtime").string()};
    // The rest of the environment as it is (DISPLAY, XAUTHORITY, ...).
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR") env.push_back(entry);
    }
    // One run each first: the preferences folder exists before the timed runs.
    run_once(kiv, "--headless", &env);
    run_once(kiv, "--quit-at-idle", &env);
    double headless = 0, application = 0;
    long n = 0;
    for (auto _ : state) {
        double h = run_once(kiv, "--headless", &env);
        double a = run_once(kiv, "--quit-at-idle", &env);
        if (h < 0 || a < 0) {
            state.SkipWithError("the kiv program failed");
            break;
        }
        headless += h;
        application += a;
        ++n;
        state.SetIterationTime(a);
    }
    fs::remove_all(folder, ec);
    if (n == 0) return;
    state.counters["headless_ms"] = headless / double(n) * 1000;
    state.counters["application_ms"] = application / double(n) * 1000;
    state.counters["ratio"] = application / headless;
}
BENCHMARK(BM_ApplicationVsHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
