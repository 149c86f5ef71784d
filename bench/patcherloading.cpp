// Loading by file type and watching: an old-format text patcher of 2,000
// object boxes, each corded to the next, against its JSON twin (the same
// boxes and cords), both through the load dispatcher; and one change of a
// watched file reaching 100 patchers: the dispatch alone (100 top-level
// patchers, which have no owner to reload them) against the whole reload
// (100 abstraction boxes, each made again from the file).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "patcher/loading.h"

namespace {

using kiv::as_method;
using kiv::patcherwatch_clientcount;
using kiv::patcherwatch_manager;
using kiv::type_code;

// "loadbenchpass": a plain object with one inlet (itself) and one outlet.
struct pass {
    object_header header;
    void *out;
};
class_record *g_pass = nullptr;

void *pass_new(symbol *, long, atom *) {
    auto *x = static_cast<pass *>(object_alloc(g_pass));
    if (x) x->out = outlet_new(x, nullptr);
    return x;
}
void pass_int(pass *x, int64_t n) { outlet_int(x->out, n); }

constexpr long kBoxes = 2000;
constexpr long kPatchers = 100;

std::string old_text(long n) {
    std::string s = "#N vpatcher 0 0 600 400;\n";
    for (long i = 0; i < n; i++)
        s += "#P newex " + std::to_string(10 + (i % 40) * 20) + " " + std::to_string(10 + (i / 40) * 30) +
             " 60 196617 loadbenchpass;\n";
    // New boxes go to the front of the list: box i is at index n - 1 - i.
    for (long i = 0; i + 1 < n; i++)
        s += "#P connect " + std::to_string(n - 1 - i) + " 0 " + std::to_string(n - 2 - i) + " 0;\n";
    return s + "#P pop;\n";
}

std::string json_text(long n) {
    std::string s = R"({"patcher":{"boxes":[)";
    for (long i = 0; i < n; i++) {
        if (i) s += ",";
        s += R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i) + R"(","text":"loadbenchpass",)" +
             R"("patching_rect":[)" + std::to_string(10 + (i % 40) * 20) + "," + std::to_string(10 + (i / 40) * 30) +
             ",60,22]}}";
    }
    s += R"(],"lines":[)";
    for (long i = 0; i + 1 < n; i++) {
        if (i) s += ",";
        s += R"({"patchline":{"source":["obj-)" + std::to_string(i) + R"(",0],"destination":["obj-)" +
             std::to_string(i + 1) + R"(",0]}})";
    }
    return s + "]}}";
}

struct Files {
    std::string folder;
    short id = 0;
    Files() {
        patcher_classes_init();
        g_pass = class_new("loadbenchpass", as_method(&pass_new), nullptr, long(sizeof(pass)), nullptr,
                           atomtype_gimme, 0);
        class_addmethod(g_pass, as_method(&pass_int), "int", atomtype_long, 0);
        class_register(gensym("box"), g_pass);
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivloading-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        folder = buf.data();
        std::ofstream(folder + "/old.txt") << old_text(kBoxes);
        std::ofstream(folder + "/twin.kivpat") << json_text(kBoxes);
        std::ofstream(folder + "/watched.kivpat") << R"({"patcher":{"boxes":[]}})";
        std::string top = R"({"patcher":{"boxes":[)";
        for (long i = 0; i < kPatchers; i++)
            top += std::string(i ? "," : "") + R"({"box":{"kivclass":"newobj","id":"w)" + std::to_string(i) +
                   R"(","text":"watched","patching_rect":[10,10,60,22]}})";
        std::ofstream(folder + "/top.kivpat") << top + "]}}";
        path_record r;
        if (path_record_fromfolder(&r, folder.c_str()) == 0) id = path_record_getid(&r);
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

void load_and_free(benchmark::State &state, const char *name, uint32_t type) {
    Files &f = files();
    long boxes = 0;
    for (auto _ : state) {
        void *p = fileload_typed(name, f.id, type);
        if (!p) {
            state.SkipWithError("the file did not load");
            break;
        }
        state.PauseTiming();
        boxes = long(jpatcher_get_count(p));
        object_free(p);
        state.ResumeTiming();
    }
    state.counters["boxes"] = double(boxes);
}

void BM_OldTextPatcherLoad(benchmark::State &state) { load_and_free(state, "old.txt", type_code("TEXT")); }
BENCHMARK(BM_OldTextPatcherLoad)->Unit(benchmark::kMillisecond);

void BM_JsonTwinLoad(benchmark::State &state) { load_and_free(state, "twin.kivpat", type_code("JSON")); }
BENCHMARK(BM_JsonTwinLoad)->Unit(benchmark::kMillisecond);

// One change told to 100 top-level patchers of the file: the dispatch alone.
void BM_ChangeDispatchTo100(benchmark::State &state) {
    Files &f = files();
    std::vector<void *> patchers;
    for (long i = 0; i < kPatchers; i++) patchers.push_back(fileload_typed("watched.kivpat", f.id, type_code("JSON")));
    void *manager = patcherwatch_manager(f.id, "watched.kivpat");
    if (!manager || patcherwatch_clientcount(manager) != kPatchers) {
        state.SkipWithError("the patchers are not watched");
    } else {
        for (auto _ : state) object_method_typed(manager, gensym("filechanged"), 0, nullptr, nullptr);
    }
    for (void *p : patchers) object_free(p);
}
BENCHMARK(BM_ChangeDispatchTo100)->Unit(benchmark::kMicrosecond);

// The same change reaching 100 abstraction boxes, each of which reloads.
void BM_ChangeReload100(benchmark::State &state) {
    Files &f = files();
    void *top = fileload_typed("top.kivpat", f.id, type_code("JSON"));
    void *manager = patcherwatch_manager(f.id, "watched.kivpat");
    if (!top || !manager || patcherwatch_clientcount(manager) != kPatchers) {
        state.SkipWithError("the abstractions are not watched");
    } else {
        for (auto _ : state) object_method_typed(manager, gensym("filechanged"), 0, nullptr, nullptr);
    }
    if (top) object_free(top);
}
BENCHMARK(BM_ChangeReload100)->Unit(benchmark::kMicrosecond);

}  // namespace
