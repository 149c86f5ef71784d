// Opening a patcher file of 2,000 and of 5,000 object boxes, each corded to
// the next (as many cords as boxes: the last goes back to the first): in a
// window (load, show: a view with its window, boxes and cords, brought on
// screen and painted once, then closed) against loading it headless (no view), both from the
// same file in the same run. The aim is a window opening within 3 times the
// headless load. Needs an X display for the window side (skipped without one).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "viewpatchers.h"

namespace {

// The file: n boxes of the view benchmarks' box class, 40 to a row, each
// corded to the next.
struct File {
    std::filesystem::path folder;
    std::string name;
    short path = 0;

    explicit File(long kBoxes) : name("window-" + std::to_string(kBoxes) + ".kivpat") {
        kiv::bench::gridbox_start("viewbenchbox");
        char tmpl[] = "/tmp/kiv-bench-window-XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::string text = R"({"patcher":{"rect":[40,40,900,700],"boxes":[)";
        for (long i = 0; i < kBoxes; i++) {
            if (i) text += ",";
            text += R"({"box":{"kivclass":"viewbenchbox","id":"b)" + std::to_string(i) + R"(","patching_rect":[)" +
                    std::to_string(20 + (i % 40) * 70) + "," + std::to_string(20 + (i / 40) * 40) + ",50,20]}}";
        }
        text += R"(],"lines":[)";
        for (long i = 0; i < kBoxes; i++) {
            if (i) text += ",";
            text += R"({"patchline":{"source":["b)" + std::to_string(i) + R"(",0],"destination":["b)" +
                    std::to_string((i + 1) % kBoxes) + R"(",0]}})";
        }
        text += "]}}";
        std::ofstream(folder / name) << text;
        char leaf[PATH_NAME_MAX] = "";
        path_frompathname((folder / name).c_str(), &path, leaf);
    }
    ~File() { std::filesystem::remove_all(folder); }

    void *load() const { return ::fileload_internal(name.c_str(), path, kiv::type_code("JSON"), 0); }
};

const File &file(long boxes) {
    static std::map<long, std::unique_ptr<File>> files;
    auto &f = files[boxes];
    if (!f) f = std::make_unique<File>(boxes);
    return *f;
}

// Shows the patcher in a window and paints it once.
void show_and_paint(void *p) {
    void *view = kiv::jpatcher_show(static_cast<jpatcher *>(p), true);
    benchmark::DoNotOptimize(view);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    juce::Desktop &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++)
        if (juce::ComponentPeer *peer = desktop.getComponent(i)->getPeer()) peer->performAnyPendingRepaintsNow();
}

// Loads the file on every iteration, shows it when in_window, frees it.
void open_file(benchmark::State &state, bool in_window) {
    if (in_window && !std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    const long kBoxes = state.range(0);
    const File &f = file(kBoxes);
    for (auto _ : state) {
        void *p = f.load();
        if (!p) {
            state.SkipWithError("the file did not load");
            break;
        }
        if (in_window) show_and_paint(p);
        object_free(p);
    }
    state.counters["boxes"] = double(kBoxes);
}

void BM_LoadHeadless(benchmark::State &state) { open_file(state, false); }
BENCHMARK(BM_LoadHeadless)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_OpenInWindow(benchmark::State &state) { open_file(state, true); }
BENCHMARK(BM_OpenInWindow)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
