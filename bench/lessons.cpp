// The lesson catalogue: scanning 500 lesson files in 50 folders below the
// application's "lessons" folder, against a recursive walk that reads the same
// files with the kernel's JSON reader (aim: within 1.2 times).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/packages.h"
#include "files/search_internal.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "snapshots/lessons/lesson.h"

namespace {

// Builds one temporary application folder on first use and times two ways of reading its lesson
// files. Both benchmarks share that folder through tree() and stop with an error if it could not
// be made. One fills and empties the lesson catalogue in each iteration; the other descends the
// folders itself and parses each lesson file into a dictionary. Both check for 500 lessons per
// pass, so a run that misses files ends in an error.
constexpr int kFolders = 50, kPerFolder = 10;

// The number keeps titles and ids distinct, while the sequence repeats after seven: lesson 12 gets
// the id l12 and sequence 5.
std::string lesson_text(int i) {
    return R"({"metadata": {"title": "Lesson )" + std::to_string(i) + R"(", "level": "intro", "sequence": )" +
           std::to_string(i % 7) + R"(, "topics": ["audio", "video"], "id": "l)" + std::to_string(i) +
           R"("}, "files": {"start_patcher": "s.kivpat", "movie": "m.mov"}, "steps": [)" +
           R"({"start": "0:00:00", "stop": "0:10:00", "description": "one", "comment": "c"},)" +
           R"({"start": "0:10:00", "description": "two", "comment": "c"}]})";
}

// An application folder whose "lessons" folder holds 50 folders of 10 lessons.
struct Tree {
    std::string root;
    // Set last in the constructor, so it stays false when no temporary folder could be made.
    bool ok = false;
    Tree() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivlessons-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
        // terminator.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        std::ofstream(root + "/app/kiv").put('\n');
        std::filesystem::create_directories(root + "/app");
        std::ofstream(root + "/app/kiv").put('\n');
        for (int f = 0; f < kFolders; ++f) {
            std::string folder = root + "/app/lessons/group" + std::to_string(f);
            std::filesystem::create_directories(folder);
            // File names repeat from folder to folder but lesson numbers do not:
            // group3/l4.kivlesson holds lesson 34.
            for (int i = 0; i < kPerFolder; ++i)
                std::ofstream(folder + "/l" + std::to_string(i) + ".kivlesson") << lesson_text(f * kPerFolder + i);
        }
        kiv::packages_reset();
        kiv::path_startup((root + "/app/kiv").c_str());
        ok = true;
    }
    ~Tree() {
        // The root is still empty when mkdtemp failed, and then nothing is deleted.
        if (!root.empty()) std::filesystem::remove_all(root);
    }
};

Tree &tree() {
    // Built on the first call, outside the timed loops, and removed when the program exits
    // normally.
    static Tree t;
    return t;
}

void BM_LessonsScan(benchmark::State &state) {
    if (!tree().ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    kiv::lessons::lessons_registerclasses();
    for (auto _ : state) {
        kiv::lessons::lessons_scan();
        if (kiv::lessons::lessons_catalogue().size() != size_t(kFolders * kPerFolder)) {
            state.SkipWithError("lessons missing");
            break;
        }
        // Freed inside the loop, so the cost of emptying the catalogue is timed along with the
        // scan.
        kiv::lessons::lessons_free();
    }
}
BENCHMARK(BM_LessonsScan)->Unit(benchmark::kMillisecond);

// The same files found by a recursive walk of the path layer and read with dictionary_read.
void walk(short path, long *count) {
    void *it = path_openfolder(path);
    if (!it) return;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type == 0x666f6c64) {
            short sub = 0;
            // Each level keeps its own folder handle and name buffer while the deeper ones run;
            // the count is shared by all levels.
            if (path_getpath(path, name, &sub) == 0) walk(sub, count);
        } else if (std::strstr(name, ".kivlesson")) {
            dictionary *d = nullptr;
            // Only files that parse are counted, and each dictionary is freed at once, so they do
            // not pile up during the walk.
            if (dictionary_read(name, path, &d) == KIV_ERR_NONE && d) {
                ++*count;
                object_free(d);
            }
        }
    }
    path_closefolder(it);
}

void BM_RecursiveJsonRead(benchmark::State &state) {
    if (!tree().ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    short lessons = 0;
    char leaf[PATH_NAME_MAX];
    // Resolved once before the loop, so only the walk itself is timed.
    if (path_frompathname((tree().root + "/app/lessons").c_str(), &lessons, leaf) != 0) {
        state.SkipWithError("no lessons folder");
        return;
    }
    for (auto _ : state) {
        long count = 0;
        walk(lessons, &count);
        if (count != kFolders * kPerFolder) {
            state.SkipWithError("files missing");
            break;
        }
    }
}
BENCHMARK(BM_RecursiveJsonRead)->Unit(benchmark::kMillisecond);

}  // namespace
