// Projects: the path cache of a project of 5,000 files in 200 nested folders
// against a plain recursive walk collecting the same names (aim: within 2
// times); and 10,000 project_locatefile look-ups of cached names against
// pathcache_fast_lookup of the same names (aim: within 2 times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/search_internal.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace {

// 200 folders of 25 files make 5,000 files, so 10,000 look-ups ask for each name twice.
constexpr int kFolders = 200, kFilesPerFolder = 25, kLookups = 10000;

// The folder number is part of the name, so no two files in the project share one and a look-up by
// name alone has a single right answer.
std::string file_name(int folder, int i) { return "f" + std::to_string(folder) + "_" + std::to_string(i) + ".txt"; }

// 20 top folders, each a chain of 10 nested folders; 25 files in each.
struct Fixture {
    std::string root, proj;
    short folder = 0;
    project *p = nullptr;
    // Stays false if the temporary folder, the folder id or the project could not be made; the
    // benchmarks then skip.
    bool ok = false;
    Fixture() {
        kiv::xpcoll_init();
        kiv::project_init();
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivproj-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        proj = root + "/Bench";
        int n = 0;
        for (int top = 0; top < kFolders / 10; ++top) {
            std::string dir = proj + "/d" + std::to_string(top);
            // n counts folders across all the chains while dir grows by one level a turn. With top
            // = 3 and depth = 4, n is 34 and dir ends in d3/s1/s2/s3/s4, which receives f34_0.txt
            // to f34_24.txt.
            for (int depth = 0; depth < 10; ++depth, ++n) {
                if (depth) dir += "/s" + std::to_string(depth);
                std::filesystem::create_directories(dir);
                for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(dir + "/" + file_name(n, i)) << "x";
            }
        }
        std::ofstream(proj + "/Bench.kivproj") << "{}";
        folder = kiv::project_folderid(proj.c_str());
        // A folder id of 0 means failure, so no project is made from it.
        p = folder ? kiv::project_new(gensym("Bench"), folder, 1) : nullptr;
        ok = p != nullptr;
    }
    ~Fixture() {
        // The project is freed while its folder still exists; the files are removed after it.
        if (p) object_free(p);
        if (!root.empty()) std::filesystem::remove_all(root);
    }
};

// One fixture serves all four benchmarks, so the 5,000 files are written once, outside the timed
// loops.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ProjectPathCacheOf5000Files(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    for (auto _ : state) kiv::project_buildpathcache(fx.p);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ProjectPathCacheOf5000Files)->Unit(benchmark::kMillisecond);

void BM_RecursiveWalkCollectingNames(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    for (auto _ : state) {
        // Made anew in every pass, so the growth of the list is part of the measured time, as is
        // the copying of each name.
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::recursive_directory_iterator(fx.proj))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_RecursiveWalkCollectingNames)->Unit(benchmark::kMillisecond);

std::vector<std::string> asked_names() {
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; ++i) {
        // 7919 shares no factor with 5,000, so any 5,000 consecutive values of i reach every file
        // once, in scattered order. For i = 1, k is 2919, which gives folder 116, file 19:
        // "f116_19.txt". The largest product, 9999 * 7919, is about 79 million and fits an int.
        int k = (i * 7919) % (kFolders * kFilesPerFolder);
        names.push_back(file_name(k / kFilesPerFolder, k % kFilesPerFolder));
    }
    return names;
}

void BM_ProjectLocatefile10000(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    // Built before the clock starts, so the loop measures look-ups in a filled cache and not the
    // walk of the folders.
    kiv::project_buildpathcache(fx.p);
    std::vector<std::string> names = asked_names();
    for (auto _ : state) {
        long found = 0;
        for (const std::string &n : names) {
            // A fresh copy for each look-up keeps the list intact should the call write to its
            // name. The benchmark below makes the same copy, so the cost falls on both sides.
            char name[PATH_NAME_MAX];
            std::snprintf(name, sizeof name, "%s", n.c_str());
            short path = 0;
            uint32_t type = 0;
            long local = 1;
            found += kiv::project_locatefile(fx.p, name, &path, &type, nullptr, 0, &local, 0) == 0;
        }
        // A result of 0 counts as found. Checking the total in each pass keeps quick failures from
        // passing as fast look-ups.
        if (found != kLookups) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_ProjectLocatefile10000)->Unit(benchmark::kMillisecond);

void BM_PathcacheFastLookup10000(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    kiv::project_buildpathcache(fx.p);
    std::vector<std::string> names = asked_names();
    for (auto _ : state) {
        long found = 0;
        for (const std::string &n : names) {
            char name[PATH_NAME_MAX];
            std::snprintf(name, sizeof name, "%s", n.c_str());
            short path = 0;
            uint32_t type = 0;
            // Asks the project's own cache directly, with the same names in the same order, so the
            // difference in time is what project_locatefile adds around it.
            found += kiv::pathcache_fast_lookup(fx.p->pathcache, name, &path, &type, nullptr, 0) == 0;
        }
        if (found != kLookups) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_PathcacheFastLookup10000)->Unit(benchmark::kMillisecond);

}  // namespace
