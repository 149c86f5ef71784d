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
//
// BM_ShippedInterfaceVsEmpty: the program run without a window to its first
// idle pass (--headless) with the shipped interface definitions and theme
// (a copy of the build tree's resources folder) against the same program with
// an empty interfaces folder, side by side in one loop. The counter "ratio" is
// shipped / empty (aim: within 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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

// A copy of the program in an application folder of its own, with a home,
// a configuration and a run-time folder of its own.
struct AppFolder {
    fs::path folder, kiv;
    std::vector<std::string> env;
    ~AppFolder() {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
};

// Makes one; `resources` is copied in as its resources folder (an empty one
// when null). False with an error on the state when that cannot be done.
bool make_app_folder(benchmark::State &state, AppFolder &app, const fs::path *resources) {
    fs::path built = kiv_program();
    if (!fs::exists(built)) {
        state.SkipWithError("the kiv program is not built beside the benchmarks");
        return false;
    }
    char pattern[] = "/tmp/kiv-bench-appstartup-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    app.folder = pattern;
    std::error_code ec;
    for (const char *d : {"app", "home", "config", "runtime"}) fs::create_directories(app.folder / d, ec);
    if (resources)
        fs::copy(*resources, app.folder / "app" / "resources", fs::copy_options::recursive, ec);
    else
        fs::create_directories(app.folder / "app" / "resources", ec);
    fs::permissions(app.folder / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
    app.kiv = app.folder / "app" / "kiv";
    fs::copy_file(built, app.kiv, ec);
    app.env = {"HOME=" + (app.folder / "home").string(), "XDG_CONFIG_HOME=" + (app.folder / "config").string(),
               "XDG_RUNTIME_DIR=" + (app.folder / "runtime").string()};
    // The rest of the environment as it is (DISPLAY, XAUTHORITY, ...).
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR") app.env.push_back(entry);
    }
    return true;
}

// Runs `a` and `b` (each one whole run of the program, in seconds, negative
// on failure) alternately once per iteration, the iteration timed by `a`;
// counters "<a>_ms", "<b>_ms" and "ratio" (a / b). One untimed run of each
// comes first, so that the preferences folders exist before the timed runs.
void side_by_side(benchmark::State &state, const char *a_name, const std::function<double()> &a, const char *b_name,
                  const std::function<double()> &b) {
    a();
    b();
    double total_a = 0, total_b = 0;
    long n = 0;
    for (auto _ : state) {
        double ta = a(), tb = b();
        if (ta < 0 || tb < 0) {
            state.SkipWithError("the kiv program failed");
            return;
        }
        total_a += ta;
        total_b += tb;
        ++n;
        state.SetIterationTime(ta);
    }
    if (n == 0) return;
    state.counters[std::string(a_name) + "_ms"] = total_a / double(n) * 1000;
    state.counters[std::string(b_name) + "_ms"] = total_b / double(n) * 1000;
    state.counters["ratio"] = total_a / total_b;
}

void BM_ApplicationVsHeadless(benchmark::State &state) {
    if (!kiv::application_display_available()) {
        state.SkipWithError("no X display (run under xvfb-run -a)");
        return;
    }
    AppFolder app;
    if (!make_app_folder(state, app, nullptr)) return;
    side_by_side(
        state, "application", [&] { return run_once(app.kiv, "--quit-at-idle", &app.env); }, "headless",
        [&] { return run_once(app.kiv, "--headless", &app.env); });
}
BENCHMARK(BM_ApplicationVsHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShippedInterfaceVsEmpty(benchmark::State &state) {
    fs::path resources = kiv_program().parent_path() / "resources";
    if (!fs::exists(resources / "interfaces" / "kivinterface.json")) {
        state.SkipWithError("no resources folder with the interface definitions beside the benchmarks");
        return;
    }
    AppFolder shipped, empty;
    if (!make_app_folder(state, shipped, &resources) || !make_app_folder(state, empty, nullptr)) return;
    std::error_code ec;
    fs::create_directories(empty.folder / "app" / "resources" / "interfaces", ec);
    side_by_side(
        state, "shipped", [&] { return run_once(shipped.kiv, "--headless", &shipped.env); }, "empty",
        [&] { return run_once(empty.kiv, "--headless", &empty.env); });
}
BENCHMARK(BM_ShippedInterfaceVsEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
