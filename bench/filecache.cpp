// The search path's file cache on 20 folders of 2,000 files each: finding a
// bare name through the cache against the slow search that looks in every
// folder on disk; building the cache against a plain listing of the same
// folders; and 1,000 writes in a watched folder, which must give one notice
// per subscriber.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "os/watch.h"

namespace {

constexpr int kFolders = 20, kFiles = 2000;

// An application folder and 20 search folders, made once per run.
struct Tree {
    std::string root;
    std::vector<short> folders;
    Tree() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivcache-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        std::filesystem::create_directories(root + "/app");
        std::ofstream(root + "/app/kiv") << "#!";
        kiv::path_startup((root + "/app/kiv").c_str());
        for (int f = 0; f < kFolders; ++f) {
            std::string folder = root + "/f" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFiles; ++i)
                std::ofstream(folder + "/p" + std::to_string(f) + "_" + std::to_string(i) + ".kivpat") << "{}";
            path_record r;
            if (path_record_fromfolder(&r, folder.c_str()) != 0) continue;
            short id = path_record_getid(&r);
            folders.push_back(id);
            path_build(kiv::pathlist_search(), id, 0);
        }
    }
    ~Tree() {
        kiv::path_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Tree &tree() {
    static Tree t;
    return t;
}

void drop_cache() {
    if (kiv::pathcache_fast *c = kiv::pathcache_searchpath()) kiv::pathcache_fast_free(c);
}

// Finds a file of the last folder by its bare name, as wanted type JSON. The
// default path (the application folder) is searched first unless skipped.
short find_last(std::string *found, long flags) {
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "p%d_%d", kFolders - 1, kFiles - 1);
    short path = 0;
    uint32_t type = 0, json = kiv::fourcc("JSON");
    short r = locatefile_search(name, &path, &type, &json, 1, flags);
    if (found) *found = name;
    return r;
}

void BM_LocateThroughTheCache(benchmark::State &state) {
    Tree &t = tree();
    if (t.folders.size() != size_t(kFolders)) return state.SkipWithError("no tree");
    drop_cache();
    kiv::pathcache_build();
    kiv::locatefile_set_slowsearch(false);
    std::string found;
    const long flags = state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(find_last(&found, flags));
    if (find_last(&found, flags) != 0 || found != "p19_1999.kivpat") state.SkipWithError("not found");
}
// 0: the whole search (the default path first); 8: the search path alone.
BENCHMARK(BM_LocateThroughTheCache)->Arg(0)->Arg(LOCATEFILE_NODEFAULT);

void BM_LocateBySlowSearch(benchmark::State &state) {
    Tree &t = tree();
    if (t.folders.size() != size_t(kFolders)) return state.SkipWithError("no tree");
    drop_cache();
    kiv::locatefile_set_slowsearch(true);
    std::string found;
    const long flags = state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(find_last(&found, flags));
    if (find_last(&found, flags) != 0 || found != "p19_1999.kivpat") state.SkipWithError("not found");
    kiv::locatefile_set_slowsearch(false);
}
BENCHMARK(BM_LocateBySlowSearch)->Arg(0)->Arg(LOCATEFILE_NODEFAULT);

void BM_BuildTheCache(benchmark::State &state) {
    Tree &t = tree();
    if (t.folders.size() != size_t(kFolders)) return state.SkipWithError("no tree");
    for (auto _ : state) {
        state.PauseTiming();
        drop_cache();
        state.ResumeTiming();
        kiv::pathcache_build();
    }
    state.counters["files"] = double(kiv::pathcache_fast_filecount(kiv::pathcache_searchpath()));
}
BENCHMARK(BM_BuildTheCache)->Unit(benchmark::kMillisecond);

// The same folders read with the folder iterator alone.
void BM_PlainListing(benchmark::State &state) {
    Tree &t = tree();
    if (t.folders.size() != size_t(kFolders)) return state.SkipWithError("no tree");
    long files = 0;
    for (auto _ : state) {
        files = 0;
        for (short id : t.folders) {
            path_folderiter *it = path_folderiter_open(id);
            path_fileref ref;
            while (path_folderiter_next(&ref, it)) ++files;
            path_closefolder(it);
        }
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_PlainListing)->Unit(benchmark::kMillisecond);

// ---- notices ------------------------------------------------------------------------------------

struct Counter {
    object_header header;
    long changes;
};
void counter_filechanged(Counter *x, symbol *, long, atom *) { x->changes++; }

class_record *counter_class() {
    static class_record *c = [] {
        class_record *k = class_new("bench_watchcounter", nullptr, nullptr, long(sizeof(Counter)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&counter_filechanged), "filechanged", atomtype_gimme, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// 1,000 writes to files of a folder with four folder watchers: after the
// notices stop and a second of kernel time, each subscriber was told once.
void BM_ThousandWritesInAWatchedFolder(benchmark::State &state) {
    Tree &t = tree();
    if (t.folders.empty()) return state.SkipWithError("no tree");
    kiv::qelem_init();
    std::string folder = t.root + "/watched";
    std::filesystem::create_directories(folder);
    path_record r;
    path_record_fromfolder(&r, folder.c_str());
    short id = path_record_getid(&r);
    std::vector<Counter *> counters;
    std::vector<void *> watchers;
    for (int i = 0; i < 4; ++i) {
        auto *c = static_cast<Counter *>(object_alloc(counter_class()));
        c->changes = 0;
        counters.push_back(c);
        watchers.push_back(filewatcher_new(c, id, ""));
        filewatcher_start(watchers.back());
    }
    long rounds = 0;
    bool once = true;
    for (auto _ : state) {
        for (Counter *c : counters) c->changes = 0;
        uint64_t before = kiv::os::watch_changes_seen();
        for (int i = 0; i < 1000; ++i) std::ofstream(folder + "/w" + std::to_string(i % 50)) << i;
        state.PauseTiming();
        // Waits for the notices to arrive and stop, then lets a second of kernel time pass.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t seen = before;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            uint64_t now = kiv::os::watch_changes_seen();
            if ((now == seen && now != before) || std::chrono::steady_clock::now() > deadline) break;
            seen = now;
        }
        // Clocks were armed a second past the main scheduler's estimated time.
        double target = 0;
        kiv::scheduler_gettime_estimate(kiv::main_scheduler(), &target);
        target += 1100;
        kiv::sched_poll(true, &target);
        for (int i = 0; i < 10; ++i) kiv::sched_runqueue();
        for (Counter *c : counters) once = once && c->changes == 1;
        ++rounds;
        state.ResumeTiming();
    }
    state.counters["notices_per_subscriber"] = double(counters[0]->changes);
    if (!once) {
        std::string counts;
        for (Counter *c : counters) counts += " " + std::to_string(c->changes);
        state.SkipWithError(("a subscriber was not told exactly once:" + counts).c_str());
    }
    for (void *w : watchers) object_free(w);
    for (Counter *c : counters) object_free(c);
}
BENCHMARK(BM_ThousandWritesInAWatchedFolder)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
