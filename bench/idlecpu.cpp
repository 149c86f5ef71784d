// The idle program's processor time.
//
// BM_IdleWith500Boxes: the kiv program started on a patcher of 500 object
// boxes (in rows, each corded to the next) under the X display, with a HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR of its own; once its loadbang has
// printed and it has settled for 5 s, its user and system time is read from
// /proc over 30 s of doing nothing. The counter "cpu_percent" is that time as
// a share of one core (aim: under 1). Needs a display (DISPLAY); run it under
// xvfb-run. (Built with the UI only: it times the windowed program.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "programrun.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kBoxes = 500;
constexpr auto kSettle = 5s;
constexpr auto kMeasure = 30s;

// The patcher: a loadbang printing "ready", then kBoxes "+ 1" boxes, 20 to a
// row, each corded to the next.
void write_patcher(const fs::path &file) {
    std::ostringstream out;
    out << R"({"patcher":{"rect":[40,40,900,700],"boxes":[)";
    out << R"({"box":{"id":"l","kivclass":"newobj","text":"loadbang","patching_rect":[10,10,70,22]}},)";
    out << R"({"box":{"id":"p","kivclass":"newobj","text":"print ready","patching_rect":[100,10,80,22]}})";
    for (int i = 0; i < kBoxes; ++i)
        out << R"(,{"box":{"id":"b)" << i << R"(","kivclass":"newobj","text":"+ 1","patching_rect":[)"
            << 10 + (i % 20) * 45 << "," << 50 + (i / 20) * 40 << R"(,40,22]}})";
    out << R"(],"lines":[{"patchline":{"source":["l",0],"destination":["p",0]}})";
    for (int i = 0; i + 1 < kBoxes; ++i)
        out << R"(,{"patchline":{"source":["b)" << i << R"(",0],"destination":["b)" << i + 1 << R"(",0]}})";
    out << "]}}";
    std::ofstream(file) << out.str();
}

// The program's user and system time in clock ticks (-1 when unreadable).
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int field = 3; field <= 15 && fields >> f; ++field) {
        if (field == 14) utime = std::atol(f.c_str());
        if (field == 15) stime = std::atol(f.c_str());
    }
    return utime + stime;
}

bool has_line(const fs::path &file, const std::string &line) {
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

void BM_IdleWith500Boxes(benchmark::State &state) {
    if (!kiv::application_display_available()) {
        state.SkipWithError("no X display (run under xvfb-run -a)");
        return;
    }
    const fs::path program = kiv::bench::kiv_program();
    if (!fs::exists(program)) {
        state.SkipWithError("the kiv program is not built beside the benchmarks");
        return;
    }
    char pattern[] = "/tmp/kiv-bench-idlecpu-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = pattern;
    for (const char *d : {"home", "config", "runtime"}) fs::create_directories(folder / d);
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path patcher = folder / "idle.kivpat", out = folder / "out.txt";
    write_patcher(patcher);

    std::vector<std::string> env = {"HOME=" + (folder / "home").string(),
                                    "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (folder / "runtime").string()};
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e, name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR") env.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    double percent = -1;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string p = program.string(), arg = patcher.string();
        char *argv[] = {p.data(), arg.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, p.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            state.SkipWithError("the kiv program did not start");
            break;
        }
        bool ready = false;
        for (auto end = std::chrono::steady_clock::now() + 120s; !ready && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(100ms);
            ready = has_line(out, "ready: bang");
        }
        if (ready) {
            std::this_thread::sleep_for(kSettle);
            const long before = cpu_ticks(pid);
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kMeasure);
            const long after = cpu_ticks(pid);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(wall);
            if (before >= 0 && after >= before)
                percent = double(after - before) / double(sysconf(_SC_CLK_TCK)) / wall * 100.0;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (!ready) {
            state.SkipWithError("the patcher's loadbang never printed");
            break;
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (percent < 0) return;
    state.counters["cpu_percent"] = percent;
    // A benchmark's own check: the aim is under 1% of one core.
    if (percent >= 1.0) state.counters["over_aim"] = 1;
}
BENCHMARK(BM_IdleWith500Boxes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
