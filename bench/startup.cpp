// Start-up and event pacing.
//
// BM_StartupStagesVsKernel: the kiv program run to its first idle pass (both
// start-up stages, the event handler started; --headless) against the same program
// running the kernel's start-up alone (--kernel-only), side by side in one
// loop; each a whole process, so both include the same process start. The
// program runs from a copy in an application folder of its own (an empty
// resources folder). The counter "ratio" is stages / kernel (aim: within 3).
//
// BM_WorkerQelemToService: a worker thread sets a queue element; the main
// thread, running the JUCE message loop with the event handler installed,
// services it. The time is from qelem_set to the element's function
// (aim: within the event interval plus 1 ms, counter "aim_ms"). "idle" waits
// 5 ms between sets (no pacing wait); "back to back" sets at once after the
// previous service (the handler then waits out the event interval).
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/eventhandler.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "programrun.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kiv::bench::kiv_program;
using kiv::bench::run_once;

void BM_StartupStagesVsKernel(benchmark::State &state) {
    fs::path built = kiv_program();
    if (!fs::exists(built)) {
        state.SkipWithError("the kiv program is not built beside the benchmarks");
        return;
    }
    // A copy in an application folder of its own (with an empty resources
    // folder), so that the search path holds what an installation holds and
    // not the whole build folder.
    char pattern[] = "/tmp/kiv-bench-startup-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path folder = pattern;
    std::error_code ec;
    fs::create_directories(folder / "resources", ec);
    fs::path kiv = folder / "kiv";
    fs::copy_file(built, kiv, ec);
    double kernel = 0, stages = 0;
    long n = 0;
    for (auto _ : state) {
        double k = run_once(kiv, "--kernel-only");
        double s = run_once(kiv, "--headless");
        if (k < 0 || s < 0) {
            state.SkipWithError("could not start the kiv program");
            return;
        }
        kernel += k;
        stages += s;
        ++n;
        state.SetIterationTime(s);
    }
    fs::remove_all(folder, ec);
    state.counters["kernel_ms"] = kernel / double(n) * 1000;
    state.counters["stages_ms"] = stages / double(n) * 1000;
    state.counters["ratio"] = stages / kernel;
}
BENCHMARK(BM_StartupStagesVsKernel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

std::atomic<bool> g_serviced{false};
Clock::time_point g_serviced_at;
void serviced(void *) {
    g_serviced_at = Clock::now();
    g_serviced.store(true, std::memory_order_release);
}

void BM_WorkerQelemToService(benchmark::State &state) {
    bool idle = state.range(0) != 0;
    auto *mm = juce::MessageManager::getInstance();
    mm->setCurrentThreadAsMessageThread();
    kiv::kivapplication_start();
    void *q = qelem_new(nullptr, reinterpret_cast<method>(&serviced));

    std::mutex lock;
    std::condition_variable go;
    bool ready = false, quit = false;
    Clock::time_point set_at;
    std::thread worker([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            go.wait(hold, [&] { return ready || quit; });
            if (quit) return;
            ready = false;
            set_at = Clock::now();
            qelem_set(q);
        }
    });

    double total = 0;
    long n = 0;
    for (auto _ : state) {
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_serviced.store(false);
        {
            std::lock_guard<std::mutex> hold(lock);
            ready = true;
        }
        go.notify_one();
        while (!g_serviced.load(std::memory_order_acquire)) mm->runDispatchLoopUntil(1);
        double latency;
        {
            std::lock_guard<std::mutex> hold(lock);
            latency = std::chrono::duration<double>(g_serviced_at - set_at).count();
        }
        total += latency;
        ++n;
        state.SetIterationTime(latency);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    go.notify_one();
    worker.join();
    qelem_free(q);
    kiv::MainThreadEventHandler *h = kiv::kivapplication_handler();
    state.counters["latency_ms"] = total / double(n) * 1000;
    state.counters["aim_ms"] = (h ? h->event_interval() : 2.0) + 1.0;
    kiv::kivapplication_stop();
}
BENCHMARK(BM_WorkerQelemToService)->Arg(1)->Arg(0)->ArgNames({"idle"})->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
