// Cost of the command system: loading an interface definition file of 300
// commands and 40 menus, against reading the same file into a dictionary
// (measured side by side: the ratio load/read is the figure that counts); and
// refreshing every menu of the application bar for a window whose
// "updatecommand" answers at once, against one 60 Hz frame (counter
// frame_fraction: the time of one refresh over 1/60 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "shell/shell_internal.h"

namespace {

// Measures loading a generated interface file and updating the menus it defines. The file is
// written once to a temporary folder and shared: one benchmark only parses it into a dictionary,
// another loads it into the shell, and the third loads it and then updates each menu for a test
// window. The shell keeps its state globally, so it is reset before each load and again when a
// benchmark has finished with it.
constexpr int kCommands = 300;
constexpr int kMenus = 40;

// Builds the JSON by hand, so commas are written only between elements. Integer division gives
// each menu 300 / 40 = 7 commands, so menu 2 holds cmd14 to cmd20, and cmd280 to cmd299 are
// defined without being in a menu. A separator precedes the fourth command, and each menu but the
// first also lists the one before it.
std::string interface_text() {
    std::string s = "{ \"interface\": { \"commands\": [\n";
    const char *keys[] = {"N", "shift F5", "alt del", "", "O", "shift Q"};
    for (int i = 0; i < kCommands; ++i) {
        s += "{ \"message\": \"cmd" + std::to_string(i) + "\", \"label\": \"Command " + std::to_string(i) +
             "...\", \"navkey\": \"C\", \"shortcut\": \"" + keys[i % 6] + "\", \"flags\": " +
             std::to_string(i % 7 == 0 ? 1 : 0) + " }";
        s += (i + 1 < kCommands) ? ",\n" : "\n";
    }
    s += "], \"menus\": [\n";
    for (int m = 0; m < kMenus; ++m) {
        s += "{ \"id\": \"menu" + std::to_string(m) + "\", \"label\": \"Menu " + std::to_string(m) +
             "\", \"navkey\": \"M\", \"commands\": [";
        for (int j = 0; j < kCommands / kMenus; ++j) {
            if (j) s += ", ";
            if (j == 3) s += "\"-\", ";
            s += "\"cmd" + std::to_string(m * (kCommands / kMenus) + j) + "\"";
        }
        if (m > 0) s += ", \"menu" + std::to_string(m - 1) + "\"";
        s += "] }";
        s += (m + 1 < kMenus) ? ",\n" : "\n";
    }
    s += "], \"menubar\": { \"id\": \"bar\", \"menus_runtime\": [";
    for (int m = 0; m < kMenus; ++m) s += (m ? ", \"menu" : "\"menu") + std::to_string(m) + "\"";
    s += "] } } }\n";
    return s;
}

struct Fixture {
    short path = 0;
    std::string folder;
    // The process id in the folder name keeps benchmark runs at the same time apart. The file must
    // be closed before it is read, so that buffered text has reached it.
    Fixture() {
        folder = "/tmp/kiv-bench-shell-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        FILE *f = std::fopen((folder + "/kivinterface.json").c_str(), "w");
        std::string text = interface_text();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        path_record r{};
        path_record_fromfolder(&r, folder.c_str());
        path = path_record_getid(&r);
    }
    ~Fixture() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ReadIntoDictionary(benchmark::State &state) {
    short path = fixture().path;
    for (auto _ : state) {
        dictionary *d = nullptr;
        dictionary_read("kivinterface.json", path, &d);
        benchmark::DoNotOptimize(d);
        // Freeing is inside the timed loop, so the figure covers building the dictionary and
        // releasing it.
        object_free(d);
    }
}
BENCHMARK(BM_ReadIntoDictionary)->Unit(benchmark::kMillisecond);

void BM_LoadInterface(benchmark::State &state) {
    short path = fixture().path;
    for (auto _ : state) {
        // The reset is left out of the timing, yet has to happen each time so that every load
        // starts from an empty shell.
        state.PauseTiming();
        kiv::shell::shell_reset();
        state.ResumeTiming();
        long err = jmenu_interface_fromfile("kivinterface.json", path);
        if (err) state.SkipWithError("the interface file did not load");
    }
    kiv::shell::shell_reset();
}
BENCHMARK(BM_LoadInterface)->Unit(benchmark::kMillisecond);

// A window that enables every command at once.
struct window_object {
    object_header header;
};
// The nonzero result is the answer that enables a command; the arguments are left untouched.
void *window_updatecommand(window_object *, symbol *, long *) { return reinterpret_cast<void *>(1); }

void BM_UpdateWholeBar(benchmark::State &state) {
    kiv::shell::shell_reset();
    if (jmenu_interface_fromfile("kivinterface.json", fixture().path)) {
        state.SkipWithError("the interface file did not load");
        return;
    }
    // Static, because the library may call this function several times and the class should be
    // created and registered once.
    static class_record *c = [] {
        class_record *k = class_new("benchshell_window", nullptr, nullptr, long(sizeof(window_object)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&window_updatecommand), "updatecommand", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    void *window = object_alloc(c);
    void *saved = gensym("kiv")->thing;
    gensym("kiv")->thing = window;  // the commands' target answers too
    std::vector<t_menu *> bar;
    // The menus are looked up before the loop, so only jmenu_update is timed.
    for (int m = 0; m < kMenus; ++m) bar.push_back(jmenu_lookup(gensym(("menu" + std::to_string(m)).c_str())));
    for (auto _ : state)
        for (t_menu *m : bar) jmenu_update(m, window);
    // The symbol gets its old object back before the window is freed, or it would point to
    // released memory.
    gensym("kiv")->thing = saved;
    object_free(window);
    kiv::shell::shell_reset();
    // The flags multiply 1/60 by the iterations, divide by the elapsed time and invert the result,
    // which leaves the time of one refresh divided by 1/60 s: a refresh of 1 ms gives 0.06.
    state.counters["frame_fraction"] =
        benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateWholeBar)->Unit(benchmark::kMicrosecond);

}  // namespace
