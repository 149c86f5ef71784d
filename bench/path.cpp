// The path system: finding the id of a known folder in path tables of 1,000
// and 10,000 folders (the search compares one key per slot), and opening and
// closing a file by name and path id against the platform layer's own calls.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "os/os.h"

namespace {

// A table of n folders; the record asked for is the last one added (the
// whole table is scanned) with its id not yet known, as a newly made record.
void BM_PathRecordGetIdKnownFolder(benchmark::State &state) {
    const long n = long(state.range(0));
    kiv::PathTable *table = kiv::path_table_make();
    path_record r{};
    for (long i = 1; i <= n; ++i) {
        std::string name = "/bench/folders/f" + std::to_string(i);
        kiv::path_copy(r.name, name.c_str(), sizeof r.name);
        r.id = 0;
        r.key = path_record_key(r.name);
        kiv::path_table_add_in(*table, &r);
    }
    r.id = 0;  // same key as the last folder, id unknown
    for (auto _ : state) {
        r.id = 0;
        benchmark::DoNotOptimize(kiv::path_table_find_in(*table, &r));
    }
    if (r.id != short(-n)) state.SkipWithError("the folder was not found");
    kiv::path_table_free(table);
}
BENCHMARK(BM_PathRecordGetIdKnownFolder)->Arg(1000)->Arg(10000);

struct BenchFolder {
    std::string folder;
    short id = 0;
    BenchFolder() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        folder = buf.data();
        std::ofstream(folder + "/data.bin") << "0123456789";
        path_record r;
        if (path_record_fromfolder(&r, folder.c_str()) == 0) id = path_record_getid(&r);
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void BM_PathOpenSysfileAndClose(benchmark::State &state) {
    BenchFolder f;
    for (auto _ : state) {
        sysfile *file = nullptr;
        if (path_opensysfile("data.bin", f.id, &file, 1) != 0) {
            state.SkipWithError("path_opensysfile failed");
            break;
        }
        sysfile_close(file);
    }
}
BENCHMARK(BM_PathOpenSysfileAndClose);

void BM_OsFileOpenAndClose(benchmark::State &state) {
    BenchFolder f;
    std::string name = f.folder + "/data.bin";
    for (auto _ : state) {
        int fd = -1;
        if (kiv::os::file_open(name.c_str(), kiv::os::file_access_read, kiv::os::file_open_existing, &fd) != 0) {
            state.SkipWithError("file_open failed");
            break;
        }
        kiv::os::file_close(fd);
    }
}
BENCHMARK(BM_OsFileOpenAndClose);

}  // namespace
