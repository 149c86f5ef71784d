// The console flood of the console benchmarks: four threads post 25,000
// numbered lines each while the main thread runs queue passes, then the
// listed posts are tallied (each thread's in order, the rest dropped, the
// flood reports counted). Header only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv::bench {

constexpr double frame_ms = 1000.0 / 60.0;
constexpr int flood_threads = 4;
constexpr int flood_per_thread = 25000;

inline const char *flood_overflow_text() {
    return "Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.";
}

// The UI library, kept to the end of the process (tearing it down from a
// static destructor would run after what it refers to is gone). Declared an
// application first, so that it installs its X error handlers.
inline juce::ScopedJuceInitialiser_GUI &flood_gui() {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    return *g;
}

// An object to attribute posts to (the flood report needs one).
inline void *flood_poster() {
    struct Poster {
        object_header ob;
    };
    static class_record *c = [] {
        class_record *k = class_new("benchconsole_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

struct FloodResult {
    double longest_pass_ms = 0;
    long passes = 0, listed = 0, dropped = 0, reports = 0;
    bool in_order = true;
};

// One flood into the console (cleared first). Each main-thread pass runs the
// queue and then `in_pass` (timed with it) and `between` (not timed); after
// the posters are done, `settle` more passes take a last report.
inline FloodResult flood_once(void *poster, const std::function<void()> &in_pass,
                              const std::function<void()> &between, int settle) {
    FloodResult r;
    kivwindow_clear();
    std::atomic<int> running{flood_threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < flood_threads; t++)
        threads.emplace_back([t, poster, &running] {
            char text[64];
            for (int i = 0; i < flood_per_thread; i++) {
                std::snprintf(text, sizeof text, "t%d %d", t, i);
                object_poststring(poster, 0, 7, text);
            }
            running--;
        });
    for (;;) {
        const bool done = running.load() == 0;
        const auto start = std::chrono::steady_clock::now();
        sched_runqueue();
        if (in_pass) in_pass();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.longest_pass_ms = std::max(r.longest_pass_ms, ms);
        r.passes++;
        if (between) between();
        if (done && kivwindow_fifo_count(kivwindow_getfifo(kivwindow_get())) == 0 &&
            !kivwindow_overflow_pending(kivwindow_get()))
            break;
    }
    for (auto &th : threads) th.join();
    for (int i = 0; i < settle; i++) {
        sched_runqueue();
        if (between) between();
    }
    // Each thread's posts arrive in order; what is missing was dropped.
    std::vector<int> next(flood_threads, -1);
    for (long i = 0; i < kivwindow_getsize(); i++) {
        const char *text = kivwindow_getpost(i)->text;
        int t = 0, n = 0;
        if (std::sscanf(text, "t%d %d", &t, &n) == 2 && t >= 0 && t < flood_threads) {
            if (n <= next[size_t(t)]) r.in_order = false;
            next[size_t(t)] = n;
            r.listed++;
        } else if (std::string(text) == flood_overflow_text()) {
            r.reports++;
        }
    }
    r.dropped = long(flood_threads) * flood_per_thread - r.listed;
    return r;
}

}  // namespace kiv::bench
