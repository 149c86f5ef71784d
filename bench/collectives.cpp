// Collectives: a collective of 1,000 files (20 MB) opened and every entry read
// through its volume, against the same files read from a folder (aim: within
// 1.5 times); and 10,000 look-ups of names among 10,000 entries against
// std::unordered_map look-ups of the same lowered keys (aim: within 3 times).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "projects/collective.h"

namespace {

// Two pairs of benchmarks share one fixture, built on first use and deleted at exit. The reading
// pair both go through read_all with the same names and buffer size, so they differ in the path id
// passed (a collective's volume or the plain folder) and in the opening and closing of the
// collective. The look-up pair ask for the same shuffled names. If the fixture could not be built,
// the benchmarks that use it skip with an error; the map benchmark needs no files.
constexpr int kFiles = 1000, kFileBytes = 20 * 1024, kEntries = 10000;

// Mixed case, so lowering a key has letters to change.
std::string file_name(int i) { return "Sample_" + std::to_string(i) + ".WAV"; }

// A folder holding the files, a collective of the same files, and a
// collective of 10,000 small entries, made once per run.
struct Fixture {
    // Stays empty until the temporary folder exists; the destructor removes nothing in that case.
    std::string root;
    short folder = 0;
    // Turns true only once both collectives are written; each early return leaves it false.
    bool ok = false;
    Fixture() {
        kiv::xpcoll_init();
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivcoll-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        std::filesystem::create_directories(root + "/files");
        std::string bytes(kFileBytes, 'x');
        for (int i = 0; i < kFiles; ++i) std::ofstream(root + "/files/" + file_name(i), std::ios::binary) << bytes;
        char leaf[PATH_NAME_MAX];
        if (path_frompathname((root + "/files").c_str(), &folder, leaf) != 0 || !folder) return;
        ok = write("Big.kvf", kFiles, kFileBytes) && write("Many.kvf", kEntries, 16);
    }
    ~Fixture() {
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    // Adds one handle count times under different names. The handle is freed before
    // xpcoll_finishwrite, so this relies on the entries not needing it by then. The collective is
    // freed whether or not finishing succeeded.
    bool write(const char *name, int count, int size) {
        xpcoll *c = nullptr;
        if (xpcoll_create(name, folder, &c) != 0) return false;
        sysmem_handle *h = sysmem_newhandle(uint64_t(size));
        std::memset(h->data, 'y', size_t(size));
        for (int i = 0; i < count; ++i) xpcoll_addhandle(c, h, file_name(i).c_str(), kiv::fourcc("WAVE"), 0, 0, 0, 0);
        sysmem_freehandle(h);
        bool done = xpcoll_finishwrite(c) == 0;
        object_free(c);
        return done;
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// Returns the bytes read, or -1 if the file does not open. That -1 goes into the caller's sum,
// which then misses the expected total.
int64_t read_all(const char *name, short path, std::vector<char> &buf) {
    sysfile *f = nullptr;
    if (path_opensysfile(name, path, &f, 1) != 0 || !f) return -1;
    int64_t total = 0;
    for (;;) {
        // Carries the buffer size in and the count read out, so it is set again on each pass.
        int64_t n = int64_t(buf.size());
        sysfile_read(f, &n, buf.data());
        if (n <= 0) break;
        total += n;
    }
    sysfile_close(f);
    return total;
}

void BM_ReadEveryEntryThroughTheVolume(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        // Opened inside the timed loop, so the cost of opening counts too.
        xpcoll *c = xpcoll_open("Big.kvf", fx.folder, kiv::fourcc("kv@c"), 0, 0, nullptr);
        if (!c) return state.SkipWithError("not opened");
        xpcoll_reference(c);
        short vol = xpcoll_getvol(c);
        int64_t total = 0;
        for (int i = 0; i < kFiles; ++i) total += read_all(file_name(i).c_str(), vol, buf);
        // Comes before the size check, so a short read still gives the reference back.
        xpcoll_dereference(c);
        // 1,000 files of 20,480 bytes make 20,480,000.
        if (total != int64_t(kFiles) * kFileBytes) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kFileBytes);
}
BENCHMARK(BM_ReadEveryEntryThroughTheVolume)->Unit(benchmark::kMillisecond);

void BM_ReadEveryFileFromAFolder(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        int64_t total = 0;
        for (int i = 0; i < kFiles; ++i) total += read_all(file_name(i).c_str(), fx.folder, buf);
        if (total != int64_t(kFiles) * kFileBytes) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kFileBytes);
}
BENCHMARK(BM_ReadEveryFileFromAFolder)->Unit(benchmark::kMillisecond);

std::vector<std::string> asked_names() {
    std::vector<std::string> names;
    // 7919 shares no factor with 10,000, so each index comes up exactly once, out of order: 0,
    // 7919, 5838 and so on. The largest product, about 79 million, fits an int.
    for (int i = 0; i < kEntries; ++i) names.push_back(file_name((i * 7919) % kEntries));
    return names;
}

void BM_LocateFileAmong10000Entries(benchmark::State &state) {
    Fixture &fx = fixture();
    if (!fx.ok) return state.SkipWithError("no fixture");
    xpcoll *c = xpcoll_open("Many.kvf", fx.folder, kiv::fourcc("kv@c"), 0, 0, nullptr);
    if (!c) return state.SkipWithError("not opened");
    // Held across the whole loop, so only look-ups are timed.
    xpcoll_reference(c);
    std::vector<std::string> names = asked_names();
    short vol = xpcoll_getvol(c);
    for (auto _ : state) {
        long found = 0;
        for (const std::string &n : names) {
            short path = 0;
            uint32_t type = 0;
            char low = 0;
            found += kiv::xpcoll_locatefile(n.c_str(), vol, &path, &type, nullptr, 0, &low) == 0;
        }
        // No return here, so the dereference below still runs.
        if (found != kEntries) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
    xpcoll_dereference(c);
}
BENCHMARK(BM_LocateFileAmong10000Entries)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapOfLoweredKeys(benchmark::State &state) {
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < kEntries; ++i) map[kiv::xpcoll_lowerkey(file_name(i).c_str())] = i;
    std::vector<std::string> names = asked_names();
    for (auto _ : state) {
        long found = 0;
        // The name is lowered inside the timed loop, so the map's time includes that work.
        for (const std::string &n : names) found += map.count(kiv::xpcoll_lowerkey(n.c_str())) != 0;
        if (found != kEntries) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_UnorderedMapOfLoweredKeys)->Unit(benchmark::kMillisecond);

}  // namespace
