// Projects: consolidating a project of 1,000 items found on the search path
// (10 MB in all), which copies each into its category folder, against
// std::filesystem::copy_file of the same files (aim: within 1.5 times).
// Consolidation's copies are durable (flushed to the disk before they replace
// anything, and their folder flushed after), which copy_file never waits for:
// a third measure, for reference only, adds the same two flushes to
// copy_file, so that the cost of the structure and that of the disk show apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/search_internal.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "projects/project.h"

namespace {

// 1,000 files of 10,240 bytes make 10,240,000 bytes a pass, the figure behind the bytes per second
// of all three benchmarks.
constexpr int kItems = 1000, kBytes = 10 * 1024;

std::string item_name(int i) { return "g" + std::to_string(i) + ".txt"; }

// A temporary root with the source files in outside, the project in proj and the plain copies in
// copies. The constructor returns early when a step it tests fails, which leaves p null; the
// benchmarks test p before they use anything else.
struct Fixture {
    std::string root, outside, proj, copies;
    project *p = nullptr;
    Fixture() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivcons-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
        // null.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        std::filesystem::create_directories(root + "/app");
        std::ofstream(root + "/app/kiv") << "#!";
        kiv::path_startup((root + "/app/kiv").c_str());
        kiv::project_init();
        outside = root + "/outside";
        proj = root + "/Bench";
        copies = root + "/copies";
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories(proj);
        const std::string bytes(kBytes, 'x');
        for (int i = 0; i < kItems; ++i) std::ofstream(outside + "/" + item_name(i)) << bytes;
        path_record r;
        if (path_record_fromfolder(&r, outside.c_str()) != 0) return;
        // The folder joins the search path before the cache is built, and the files are already
        // written by then, so the cache can list them.
        path_build(kiv::pathlist_search(), path_record_getid(&r), 0);
        kiv::pathcache_build();
        std::ofstream(proj + "/Bench.kivproj") << "{ \"name\" : \"Bench\", \"autoorganize\" : 0 }";
        short folder = kiv::project_folderid(proj.c_str());
        if (!folder) return;
        p = kiv::project_new(gensym("Bench"), folder, 3);
        if (!p) return;
        for (int i = 0; i < kItems; ++i) {
            // Items are made from a bare name with no folder, which leaves them to be found
            // through the search path. One that could not be made is skipped here and shows up
            // later as a wrong count in copied().
            projectentry *e = kiv::project_createitem(p, item_name(i).c_str(), nullptr, 0, 0, 0);
            if (e) kiv::project_storeitem(p, e);
        }
    }
    // The project is freed before the path system it was built on is shut down, and the files go
    // last. An empty root means that no folder was made, so nothing is removed.
    ~Fixture() {
        if (p) object_free(p);
        kiv::path_shutdown();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    // Back to items found only on the search path: the copies go.
    void reset() {
        // Just the folders are removed, so the project file at the top of proj stays.
        for (const auto &e : std::filesystem::directory_iterator(proj))
            if (e.is_directory()) std::filesystem::remove_all(e.path());
        kiv::project_foreachitem(
            p,
            [](project *, projectentry *e, void *, void *) -> long {
                e->local = 0;
                e->path = 0;
                e->missing = 0;
                return 0;
            },
            nullptr);
        // Rebuilt last, because the old cache may still list the copies just deleted.
        kiv::project_buildpathcache(p);
    }
    // Counts regular files at any depth below proj: after a full consolidation 1,001 are found and
    // 1,000 returned.
    long copied() const {
        long n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(proj)) n += e.is_regular_file();
        return n - 1;  // less the project file
    }
};

// Built on first use and shared by the three benchmarks, so the path system is started once and
// the files are written once.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ConsolidateThousandGlobalItems(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.p) return state.SkipWithError("no project");
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, a second pass would find the items already in the project and have nothing
        // to copy. It runs with the clock stopped.
        fx.reset();
        state.ResumeTiming();
        kiv::project_consolidate(fx.p, true);
    }
    // Checks the last pass alone, as each reset removes the copies of the pass before.
    if (fx.copied() != kItems) state.SkipWithError("not every item was copied");
    state.SetBytesProcessed(int64_t(state.iterations()) * kItems * kBytes);
}
BENCHMARK(BM_ConsolidateThousandGlobalItems)->Unit(benchmark::kMillisecond);

void BM_CopyFileOfTheSameFiles(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.p) return state.SkipWithError("no project");
    for (auto _ : state) {
        state.PauseTiming();
        // copy_file without options throws when the target exists, so every pass needs an empty
        // folder.
        std::filesystem::remove_all(fx.copies);
        std::filesystem::create_directories(fx.copies);
        state.ResumeTiming();
        for (int i = 0; i < kItems; ++i)
            std::filesystem::copy_file(fx.outside + "/" + item_name(i), fx.copies + "/" + item_name(i));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kItems * kBytes);
}
BENCHMARK(BM_CopyFileOfTheSameFiles)->Unit(benchmark::kMillisecond);

void BM_CopyFileThenFlushOfTheSameFiles(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.p) return state.SkipWithError("no project");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(fx.copies);
        std::filesystem::create_directories(fx.copies);
        state.ResumeTiming();
        for (int i = 0; i < kItems; ++i)
            std::filesystem::copy_file(fx.outside + "/" + item_name(i), fx.copies + "/" + item_name(i));
        // One syncfs flushes the whole file system that holds the folder, in place of an fsync for
        // each of the 1,000 files; the fsync after it covers the folder's own entries. A failed
        // open skips both flushes and reports an error.
        int folder = ::open(fx.copies.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::syncfs(folder) != 0 || ::fsync(folder) != 0) state.SkipWithError("no flush");
        if (folder >= 0) ::close(folder);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kItems * kBytes);
}
BENCHMARK(BM_CopyFileThenFlushOfTheSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace
