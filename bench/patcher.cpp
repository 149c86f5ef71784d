// Patchers: loading a patcher file of 1,000, 2,000, 5,000 and 20,000 boxes,
// each corded to the next, with no visible view, and saving it again. The
// files are those bench/patcher_files.py writes (from the folder named by
// KIV_BENCH_PATCHERS, else written here into a temporary folder). Object
// boxes and cords are made by the patcher's `newobject` and the cord class
// when the program has them: each box's text is "benchpass", a class of this
// program with one inlet and one outlet. Without them the boxes are of a
// plain box class of this program, made by a stand-in `newobject`, and the
// cords are skipped.
//
// Also: resident memory per loaded box with its cord, and `newobject` of
// 1,000 object boxes against `object_new_typed` of their 1,000 objects alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/class_internal.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"

namespace {

using kiv::as_method;

struct benchbox {
    jbox box;
};

class_record *g_box = nullptr;

void *benchbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<benchbox *>(object_alloc(g_box));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}

void benchbox_free(benchbox *x) { jbox_free(&x->box); }

// The stand-in: {"box": {...}} made in the patcher's class namespace.
void *standin_newobject(void *p, symbol *, long argc, atom *argv, atom *rv) {
    if (rv) atom_setobj(rv, nullptr);
    void *bd = nullptr;
    if (argc < 1 || argv[0].tag != atomtype_obj ||
        dictionary_getdictionary(static_cast<dictionary *>(argv[0].value.o), gensym("box"), &bd) != KIV_ERR_NONE)
        return nullptr;
    auto *d = static_cast<dictionary *>(bd);
    symbol *cls = nullptr;
    if (dictionary_getsym(d, gensym("kivclass"), &cls) != KIV_ERR_NONE) return nullptr;
    dictionary_appendobject_flags(d, gensym("#P"), p, 1);
    atom a;
    atom_setobj(&a, d);
    void *b = object_new_typed(gensym("box"), cls, 1, &a);
    dictionary_deleteentry(d, gensym("#P"));
    if (rv) atom_setobj(rv, b);
    return nullptr;
}

bool g_real_boxes = false;

// "benchpass": a plain object with one inlet (itself) and one outlet.
struct benchpass {
    object_header header;
    void *out;
};
class_record *g_pass = nullptr;

void *benchpass_new(symbol *, long, atom *) {
    auto *x = static_cast<benchpass *>(object_alloc(g_pass));
    if (x) x->out = outlet_new(x, nullptr);
    return x;
}
void benchpass_bang(benchpass *x) { outlet_bang(x->out); }

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    patcher_classes_init();
    g_pass = class_new("benchpass", as_method(&benchpass_new), nullptr, long(sizeof(benchpass)), nullptr,
                       atomtype_gimme, 0);
    class_addmethod(g_pass, as_method(&benchpass_bang), "bang", 0);
    class_register(gensym("box"), g_pass);
    class_record *pc = class_findbyname(gensym("nobox"), gensym("jpatcher"));
    g_real_boxes = pc && class_mess(pc, gensym("newobject")) && class_findbyname(gensym("box"), gensym("newobj"));
    if (g_real_boxes) return;
    g_box = class_new("benchchainbox", as_method(&benchbox_new), as_method(&benchbox_free), long(sizeof(benchbox)),
                      nullptr, atomtype_gimme, 0);
    g_box->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_box, 0);
    class_register(gensym("box"), g_box);
    if (pc && !class_mess(pc, gensym("newobject")))
        class_addmethod(pc, as_method(&standin_newobject), "newobject", atomtype_gimmeback, 0);
}

// The same file the script writes (boxes of the given class).
std::string chain_text(long n, const char *kivclass) {
    std::string s = R"({"patcher":{"fileversion":1,"classnamespace":"box","rect":[0,0,640,480],"boxes":[)";
    char buf[256];
    for (long i = 1; i <= n; i++) {
        std::snprintf(buf, sizeof buf,
                      R"(%s{"box":{"id":"obj-%ld","kivclass":"%s","numinlets":1,"numoutlets":1,)"
                      R"("patching_rect":[20,%g,60,22]%s}})",
                      i > 1 ? "," : "", i, kivclass, 20.0 + 30.0 * double(i),
                      std::string(kivclass) == "newobj" ? R"(,"text":"benchpass")" : "");
        s += buf;
    }
    s += R"(],"lines":[)";
    for (long i = 1; i < n; i++) {
        std::snprintf(buf, sizeof buf, R"(%s{"patchline":{"source":["obj-%ld",0],"destination":["obj-%ld",0]}})",
                      i > 1 ? "," : "", i, i + 1);
        s += buf;
    }
    return s + "]}}";
}

struct Files {
    std::string folder;
    short id = 0;
    bool temporary = false;
    Files() {
        start();
        const char *given = std::getenv("KIV_BENCH_PATCHERS");
        if (given && *given && g_real_boxes) {
            folder = given;
        } else {
            const char *tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivbench-XXXXXX";
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back('\0');
            if (!mkdtemp(buf.data())) return;
            folder = buf.data();
            temporary = true;
            for (long n : {1000L, 2000L, 5000L, 20000L}) {
                std::ofstream out(folder + "/chain-" + std::to_string(n) + ".kivpat");
                out << chain_text(n, g_real_boxes ? "newobj" : "benchchainbox");
            }
        }
        path_record r;
        if (path_record_fromfolder(&r, folder.c_str()) == 0) id = path_record_getid(&r);
    }
    ~Files() {
        if (!temporary) return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Files &files() {
    static Files f;
    return f;
}

void BM_PatcherLoad(benchmark::State &state) {
    Files &f = files();
    std::string name = "chain-" + std::to_string(state.range(0)) + ".kivpat";
    long boxes = 0;
    for (auto _ : state) {
        void *p = jpatcher_load(name.c_str(), f.id, 0, nullptr);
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
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PatcherLoad)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Resident memory of the process now, in bytes.
long resident_bytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// Resident memory per loaded box with its cord: the growth while 20,000 boxes
// load beside 2,000 already loaded, per box (memory freed by one load and
// kept by the process would hide the next one's, so it runs once; run it
// alone: --benchmark_filter=BM_PatcherResident).
void BM_PatcherResident(benchmark::State &state) {
    Files &f = files();
    double per_box = 0, first = 0;
    for (auto _ : state) {
        long base = resident_bytes();
        void *small = jpatcher_load("chain-2000.kivpat", f.id, 0, nullptr);
        long after_small = resident_bytes();
        void *big = jpatcher_load("chain-20000.kivpat", f.id, 0, nullptr);
        long after_big = resident_bytes();
        if (!small || !big) {
            state.SkipWithError("the files did not load");
            break;
        }
        first = double(after_small - base) / 2000.0;
        per_box = double(after_big - after_small) / 20000.0;
        state.PauseTiming();
        object_free(big);
        object_free(small);
        state.ResumeTiming();
    }
    state.counters["bytes_per_box"] = per_box;
    state.counters["bytes_per_box_first_2000"] = first;
}
BENCHMARK(BM_PatcherResident)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PatcherSave(benchmark::State &state) {
    Files &f = files();
    std::string name = "chain-" + std::to_string(state.range(0)) + ".kivpat";
    void *p = jpatcher_load(name.c_str(), f.id, 0, nullptr);
    if (!p) {
        state.SkipWithError("the file did not load");
        return;
    }
    std::string out = "saved-" + name;
    for (auto _ : state) {
        if (jpatcher_saveto(p, nullptr, out.c_str(), f.id) != KIV_ERR_NONE) {
            state.SkipWithError("the save failed");
            break;
        }
        // Saving under a new name takes that name: put the old one back.
        state.PauseTiming();
        jpatcher_setfilename(p, name.c_str(), f.id);
        state.ResumeTiming();
    }
    object_free(p);
    std::remove((f.folder + "/" + out).c_str());
}
BENCHMARK(BM_PatcherSave)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The box dictionaries of n object boxes, as `newobject` receives them.
std::vector<dictionary *> box_dictionaries(long n) {
    std::vector<dictionary *> out;
    for (long i = 0; i < n; i++) {
        dictionary *entry = dictionary_new();
        dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
        dictionary_appendstring(d, gensym("text"), "benchpass");
        atom r[4];
        atom_setfloat(&r[0], 20);
        atom_setfloat(&r[1], 20.0 + 30.0 * double(i));
        atom_setfloat(&r[2], 60);
        atom_setfloat(&r[3], 22);
        dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
        dictionary_appenddictionary(entry, gensym("box"), d);
        out.push_back(entry);
    }
    return out;
}

void BM_NewObjectBoxes(benchmark::State &state) {
    start();
    if (!g_real_boxes) {
        state.SkipWithError("no object boxes in this program");
        return;
    }
    const long n = state.range(0);
    std::vector<dictionary *> dicts = box_dictionaries(n);
    for (auto _ : state) {
        void *p = object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr);
        for (dictionary *d : dicts) {
            atom a, rv;
            atom_setobj(&a, d);
            object_method_typed(p, gensym("newobject"), 1, &a, &rv);
        }
        state.PauseTiming();
        object_free(p);
        state.ResumeTiming();
    }
    for (dictionary *d : dicts) object_free(d);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NewObjectBoxes)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ObjectNewTypedAlone(benchmark::State &state) {
    start();
    const long n = state.range(0);
    std::vector<void *> objects(size_t(n), nullptr);
    for (auto _ : state) {
        for (long i = 0; i < n; i++) objects[size_t(i)] = object_new_typed(gensym("box"), gensym("benchpass"), 0, nullptr);
        state.PauseTiming();
        for (void *o : objects) object_free(o);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ObjectNewTypedAlone)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
