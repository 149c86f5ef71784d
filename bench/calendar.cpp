// The activity calendar's recording, which rewrites the whole file through a
// temporary file and keeps a backup, with a store of 5,000 days, against the
// kernel's JSON writer writing the same dictionary to a temporary file and
// renaming it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/preferences.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "snapshots/calendar.h"

namespace {

namespace fs = std::filesystem;

// Filled once by setup_once and shared by both benchmarks; a non-empty g_root marks the setup as
// done.
std::string g_root, g_prefs, g_file;

void setup_once() {
    if (!g_root.empty()) return;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kivbench-cal-XXXXXX";
    g_root = mkdtemp(pattern);
    // The error_code overload reports a failed removal instead of throwing during exit.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
    // Must come before preferences_folder_name, so that a lookup honouring XDG_CONFIG_HOME lands
    // in the temporary tree.
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    fs::create_directories(g_root + "/config");
    fs::create_directories(g_root + "/docs");
    g_file = g_root + "/docs/a.kivpat";
    std::ofstream(g_file) << "{}";
    char folder[4096];
    kiv::preferences_folder_name(folder, sizeof folder, true);
    g_prefs = folder;
    // 5,000 days, one record each, from 2005 on.
    std::ofstream out(g_prefs + "/kivcalendar.json");
    out << "{";
    for (int i = 0; i < 5000; ++i) {
        char key[32];
        // Every month has 28 days, so a year takes 12 * 28 = 336 records and each key is a valid,
        // distinct date: i = 4999 gives 2019-11-16.
        std::snprintf(key, sizeof key, "%04d-%02d-%02d", 2005 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
        out << (i ? ",\n" : "") << "\"" << key << "\": {\"timestring\": \"" << (3200000000LL + i * 86400LL)
            << "\", \"pathname\": \"" << g_file << "\", \"name\": \"Document " << i
            << "\", \"kind\": \"document\", \"type\": \"JSON\"}";
    }
    out << "}";
    // Flushes the buffered text, so the file is complete before the calendar calls below.
    out.close();
    kiv::snapshots::calendar_reset();
    kiv::snapshots::calendar_init();
}

void BM_CalendarRecordInto5000Days(benchmark::State &state) {
    setup_once();
    for (auto _ : state)
        kiv::snapshots::calendar_addactivity(g_file.c_str(), "Today's document", gensym("JSON"), gensym("document"));
}
BENCHMARK(BM_CalendarRecordInto5000Days)->Unit(benchmark::kMillisecond);

void BM_JsonWriteAndRename5000Days(benchmark::State &state) {
    setup_once();
    // Recorded once outside the timing, before the file is read back.
    kiv::snapshots::calendar_addactivity(g_file.c_str(), "Today's document", gensym("JSON"), gensym("document"));
    short path = 0;
    preferences_path(nullptr, 1, &path);
    dictionary *d = nullptr;
    dictionary_read("kivcalendar.json", path, &d);
    // The rename works on full names while dictionary_write takes the path number, so g_prefs and
    // path must mean the same folder. Each pass replaces the previous target.
    const std::string temp = g_prefs + "/plain.json.tmp", target = g_prefs + "/plain.json";
    for (auto _ : state) {
        dictionary_write(d, "plain.json.tmp", path);
        std::rename(temp.c_str(), target.c_str());
    }
    if (d) object_free(d);
}
BENCHMARK(BM_JsonWriteAndRename5000Days)->Unit(benchmark::kMillisecond);

}  // namespace
