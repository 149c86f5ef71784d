// Projects: one organize pass over a project folder of 5,000 files in 100
// folders with nothing to move, against a plain recursive walk that reads the
// status of every entry (aim: within 2 times).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/path.h"
#include "projects/project.h"

namespace {

// Times project_organize on a generated folder tree and compares it with a standard-library walk
// of the same tree. Both benchmarks share one lazily built Fixture, so the files are written once
// and both passes see the same disk contents. A setup failure leaves the project pointer null,
// which each benchmark checks before its loop.
constexpr int kFolders = 100, kFilesPerFolder = 50;

struct Fixture {
    std::string root;
    project *p = nullptr;
    Fixture() {
        kiv::project_init();
        const char *tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivorg-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // Returning here leaves root empty and p null, so the destructor has nothing to free or
        // remove.
        if (!mkdtemp(buf.data())) return;
        root = std::string(buf.data()) + "/Bench";
        std::filesystem::create_directories(root);
        std::ofstream(root + "/Bench.kivproj") << "{ \"name\" : \"Bench\", \"autoorganize\" : 0 }";
        for (int f = 0; f < kFolders; ++f) {
            std::string dir = root + "/folder" + std::to_string(f);
            std::filesystem::create_directories(dir);
            for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "x";
        }
        short folder = kiv::project_folderid(root.c_str());
        if (folder) p = kiv::project_new(gensym("Bench"), folder, 3);
    }
    ~Fixture() {
        if (p) object_free(p);
        // Removes the parent, the directory mkdtemp made, and with it the Bench folder inside.
        if (!root.empty()) std::filesystem::remove_all(std::filesystem::path(root).parent_path());
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_OrganizePassWithNothingToMove(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.p) return state.SkipWithError("no project");
    for (auto _ : state)
        if (kiv::project_organize(fx.p, false) != 0) return state.SkipWithError("something moved");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_OrganizePassWithNothingToMove)->Unit(benchmark::kMillisecond);

void BM_PlainRecursiveWalk(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.p) return state.SkipWithError("no project");
    for (auto _ : state) {
        long n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(fx.root)) {
            // With an error code, a failed status call does not throw; the entry just isn't
            // counted as a regular file.
            std::error_code ec;
            n += std::filesystem::status(e.path(), ec).type() == std::filesystem::file_type::regular;
        }
        // A full tree gives 5,001, the 5,000 text files plus the project file, so only a lower
        // count is an error.
        if (n < kFolders * kFilesPerFolder) return state.SkipWithError("files missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_PlainRecursiveWalk)->Unit(benchmark::kMillisecond);

}  // namespace
