// Filling the file database for 10,000 files: ten folders of 1,000 files
// (audio files whose headers are read, images, snippets whose texts are read,
// patchers and files of no kind) listed and stored in a new memory database,
// as the worker does after start-up. Reports the time of a whole fill and the
// memory the filled database holds (heap in use after the fill, less before).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/filedb.h"
#include "browser/filedbfill.h"
#include "data/sqldb.h"
#include "kiv/db.h"
#include "kiv/filedb.h"
#include "kiv/object.h"
#include "os/os.h"

namespace {

// Times the filling of a database from files on disk. The benchmark first needs engine_ready to
// succeed, then builds one Files tree that its passes share. Each pass closes the old database,
// opens another, gathers rows folder by folder and stores them in one call. The last pass leaves
// its database open, so the row count can be queried before the final close.
constexpr int kFolders = 10, kPerFolder = 1000;

// The work runs once per process and its answer is kept, failure included. A non-empty environment
// variable wins over the path compiled in; with neither, the answer is false.
bool engine_ready() {
    static const bool ready = [] {
        const char *env = std::getenv("KIV_SQLITE_EXTENSION");
        std::string path = env && *env ? env : "";
#ifdef KIV_SQLITE_EXTENSION
        if (path.empty()) path = KIV_SQLITE_EXTENSION;
#endif
        if (path.empty()) return false;
        void *module = kiv::os::dl_open(path.c_str());
        if (!module) return false;
        auto entry = reinterpret_cast<void (*)(void *)>(kiv::os::dl_sym(module, "ext_main"));
        if (!entry) return false;
        entry(module);
        kiv::db_init();
        return kiv::db_isbound();
    }();
    return ready;
}

// The 10,000 files, made once for the run.
struct Files {
    std::string root;
    std::vector<kiv::FiledbFolder> folders;
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
    // the pattern. If it fails, root and folders stay empty.
    Files() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivfilldbbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        const std::string wave = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00", 24) +
                                 std::string("\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00data\x00\x00\x00\x00", 20);
        const char *kinds[] = {".wav", ".png", ".kivsnip", ".kivpat", ".txt"};
        for (int f = 0; f < kFolders; f++) {
            const std::string folder = root + "/folder" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kPerFolder; i++) {
                // The kinds repeat every five files: file0 is .wav, file7 is .kivsnip (7 % 5 = 2).
                // Each folder gets 200 of each kind.
                const char *suffix = kinds[i % 5];
                std::ofstream out(folder + "/file" + std::to_string(i) + suffix, std::ios::binary);
                if (suffix == std::string(".wav")) out << wave;
                else if (suffix == std::string(".kivsnip"))
                    out << R"({"patcher":{"snippetinfo":{"name":"S","description":"1 x 1, containing 1 object"}}})";
                else out << "x";
            }
            kiv::FiledbFolder entry;
            entry.absolute = folder;
            entry.dbpath = folder;
            folders.push_back(entry);
        }
    }
    ~Files() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

void BM_FillTheFileDatabaseWith10000Files(benchmark::State &state) {
    if (!engine_ready()) {
        state.SkipWithError("the SQL engine library is not built");
        return;
    }
    static Files files;
    double held = 0;
    for (auto _ : state) {
        // Closing comes before the heap reading, so the previous pass's database is not counted in
        // the baseline.
        kiv::filedb_close();
        const size_t before = mallinfo2().uordblks;
        kiv::filedb_open();
        std::vector<kiv::FiledbRow> rows;
        for (const kiv::FiledbFolder &f : files.folders) kiv::filedb_scanfolder(f, rows);
        kiv::filedb_store(kiv::filedb_database(), files.folders, rows, nullptr);
        rows.clear();
        // clear() alone keeps the vector's buffer, which would then count as memory held by the
        // database.
        rows.shrink_to_fit();
        // Both readings become double before the subtraction, since an unsigned difference would
        // wrap if the heap had shrunk. Only the last pass's figure survives.
        held = double(mallinfo2().uordblks) - double(before);
    }
    void *result = nullptr;
    filedb_query(&result, "SELECT COUNT(*) FROM _things");
    const char *count = result ? db_result_string(result, 0, 0) : nullptr;
    state.counters["rows"] = count ? std::atof(count) : 0;
    if (result) object_free(result);
    state.counters["held_MB"] = held / (1024.0 * 1024.0);
    kiv::filedb_close();
}
BENCHMARK(BM_FillTheFileDatabaseWith10000Files)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
