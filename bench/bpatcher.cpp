// Embedded patcher boxes against abstraction boxes: a patcher file holding
// 100 `bpatcher` boxes of one small file, against one holding 100 object
// boxes that name the same file (abstractions), both loaded through the load
// dispatcher and freed. The bpatcher side also makes each box's view record
// and its eight attributes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "patcher/loading.h"

namespace {

using kiv::type_code;

constexpr long kBoxes = 100;

// The inner file: an inlet, an outlet and eight empty object boxes.
std::string inner_text() {
    std::string s = R"({"patcher":{"boxes":[)";
    s += R"({"box":{"kivclass":"inlet","id":"i","patching_rect":[10,10,30,30]}},)";
    s += R"({"box":{"kivclass":"outlet","id":"o","patching_rect":[10,200,30,30]}})";
    for (int i = 0; i < 8; i++)
        s += R"(,{"box":{"kivclass":"newobj","id":"b)" + std::to_string(i) + R"(","text":"","patching_rect":[)" +
             std::to_string(50 + i * 20) + ",60,60,22]}}";
    return s + "]}}";
}

std::string top_text(bool bpatchers) {
    std::string s = R"({"patcher":{"boxes":[)";
    for (long i = 0; i < kBoxes; i++) {
        if (i) s += ",";
        const std::string rect = R"("patching_rect":[)" + std::to_string(10 + (i % 10) * 140) + "," +
                                 std::to_string(10 + (i / 10) * 140) + ",128,128]";
        if (bpatchers)
            s += R"({"box":{"kivclass":"bpatcher","id":"bp)" + std::to_string(i) + R"(","name":"inner.kivpat",)" +
                 rect + "}}";
        else
            s += R"({"box":{"kivclass":"newobj","id":"ab)" + std::to_string(i) + R"(","text":"inner",)" + rect +
                 "}}";
    }
    return s + "]}}";
}

struct Files {
    std::string folder;
    short id = 0;
    Files() {
        patcher_classes_init();
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivbpatcher-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        folder = buf.data();
        std::ofstream(folder + "/inner.kivpat") << inner_text();
        std::ofstream(folder + "/bpatchers.kivpat") << top_text(true);
        std::ofstream(folder + "/abstractions.kivpat") << top_text(false);
        path_record r;
        if (path_record_fromfolder(&r, folder.c_str()) == 0) id = path_record_getid(&r);
        path_setdefault(id, 1);
    }
    ~Files() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

Files &files() {
    static Files f;
    return f;
}

void load_and_free(benchmark::State &state, const char *name) {
    Files &f = files();
    for (auto _ : state) {
        void *p = fileload_typed(name, f.id, type_code("JSON"));
        if (!p) {
            state.SkipWithError("the file did not load");
            break;
        }
        // Every box must hold the inner patcher, or the comparison means nothing.
        void *first = jpatcher_get_firstobject(p);
        if (!first || !jpatcher_is_patcher(jbox_get_object(first))) {
            state.SkipWithError("the boxes hold no patcher");
            object_free(p);
            break;
        }
        object_free(p);
    }
}

void BM_Load100Abstractions(benchmark::State &state) { load_and_free(state, "abstractions.kivpat"); }
BENCHMARK(BM_Load100Abstractions)->Unit(benchmark::kMillisecond);

void BM_Load100Bpatchers(benchmark::State &state) { load_and_free(state, "bpatchers.kivpat"); }
BENCHMARK(BM_Load100Bpatchers)->Unit(benchmark::kMillisecond);

}  // namespace
