// Cost of styles: a box's `bgcolor` read along the whole inheritance chain
// (the box, its style, that style's parent, the patcher, the global style)
// against a plain colour attribute read, both into a four-atom buffer, with
// the kernel's allocations counted; and reading 200 style files into styles
// against reading the same files as dictionaries.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/sysmem_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/styles.h"

namespace {

using kiv::as_method;

// A small box class with two colour attributes of the same shape is registered, and one box of it
// is loaded in a patcher; only bgcolor is marked as a style attribute, so the two read benchmarks
// differ in the lookup alone. start builds the class, the patcher, the box and its styles once, in
// that order, and the benchmarks share them through globals. make_files calls start too, then
// writes the folder of style files that the two loading benchmarks read.
struct sbox {
    // As the first member it shares its address with the whole sbox.
    jbox box;
    jrgba bgcolor;
    jrgba plain;
};
class_record *g_box = nullptr;

// Needs g_box, which start sets before it loads the patcher that creates the box. When jbox_new
// fails, freeobject disposes of the new object; otherwise jbox_ready comes last, after the fields
// are filled in.
void *sbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<sbox *>(object_alloc(g_box));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->plain = jrgba{0.1, 0.2, 0.3, 1};
    jbox_ready(&x->box);
    return x;
}
void sbox_free(sbox *x) { jbox_free(&x->box); }

void *g_patcher = nullptr;
void *g_boxobj = nullptr;

void start() {
    static bool started = false;
    if (started) return;
    // Set before the work below, so the setup is never entered a second time.
    started = true;
    patcher_classes_init();
    // The gimme argument type goes with the constructor's form: a symbol, a count and an array of
    // atoms.
    g_box = class_new("benchstylebox", as_method(&sbox_new), as_method(&sbox_free), long(sizeof(sbox)), nullptr,
                      atomtype_gimme, 0);
    g_box->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_box, 0);
    // The four float64 values lie directly over the jrgba in the struct, so the array size and the
    // field's layout must stay in step.
    class_addattr(g_box, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(sbox, bgcolor))));
    class_addattr(g_box, attr_offset_array_new("plaincolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(sbox, plain))));
    class_attr_setstyle(g_box, "bgcolor");
    // The class has to be registered before the patcher is loaded, because the JSON below refers
    // to it by name.
    class_register(gensym("box"), g_box);
    const std::string text =
        R"({"patcher":{"boxes":[{"box":{"kivclass":"benchstylebox","patching_rect":[10,10,50,20]}}]}})";
    g_patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    g_boxobj = jpatcher_get_firstobject(g_patcher);
    // A style whose parent defines nothing either, so the walk goes on to the
    // patcher (no local value) and ends at the global style.
    for (const char *name : {"S", "P"}) {
        kiv::style_record *s = kiv::style_new(gensym(name));
        // The parent is held as a symbol and not as a pointer, so S can name P one turn before P
        // is stored.
        s->parent = gensym(name[0] == 'S' ? "P" : "");
        s->owner = g_patcher;
        kiv::style_store(g_patcher, gensym(name), s);
    }
    atom a;
    atom_setsym(&a, gensym("S"));
    // Naming S on the box is what starts the chain; it is done after both styles are in the
    // patcher.
    object_attr_setvalueof(g_boxobj, gensym("style"), 1, &a);
}

void read_four(benchmark::State &state, const char *attr) {
    start();
    symbol *name = gensym(attr);
    // Kernel blocks made by the reads: counted, never failed.
    kiv::sysmem_fail_from(UINT64_MAX);
    for (auto _ : state) {
        // The count and the pointer are passed by address and may be changed by the call, so both
        // are set again for each read to offer the same four-atom buffer.
        atom buf[4];
        atom *ap = buf;
        long n = 4;
        object_attr_getvalueof(g_boxobj, name, &n, &ap);
        benchmark::DoNotOptimize(ap);
    }
    // The maximum with 1 keeps the division valid if no iteration ran.
    state.counters["allocs_per_read"] =
        double(kiv::sysmem_allocations_counted()) / double(std::max<int64_t>(1, state.iterations()));
    kiv::sysmem_fail_from(0);
}

void BM_PlainColourRead(benchmark::State &state) { read_four(state, "plaincolor"); }
BENCHMARK(BM_PlainColourRead);

void BM_InheritedBgcolorRead(benchmark::State &state) { read_four(state, "bgcolor"); }
BENCHMARK(BM_InheritedBgcolorRead);

// ---- style files ----------------------------------------------------------------------------------

short g_folder = 0;
// Global because the exit handler below is a plain function pointer and cannot capture. The
// handler is registered after this path was constructed, so it runs before the path is destroyed.
std::filesystem::path g_dir;

void make_files() {
    // A folder id other than 0 means the files exist, so the second benchmark reuses those of the
    // first.
    if (g_folder) return;
    start();
    // The process id keeps two runs at the same time from sharing, and at exit deleting, one
    // folder.
    g_dir = std::filesystem::temp_directory_path() / ("kiv-bench-styles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_dir);
    for (int i = 0; i < 200; i++) {
        // The stream closes at the end of each turn, so each file is complete on disk before a
        // benchmark reads it.
        std::ofstream out(g_dir / ("s" + std::to_string(i) + ".kivstyle"));
        out << R"({"name":"s)" << i << R"(","parentstyle":"","multi":0,"default":{)"
            << R"("bgcolor":[0.1,0.2,0.3,1.0],"color":[0.5,0.5,0.5,1.0],"textcolor":[0,0,0,1.0],)"
            << R"("fontname":"Arial","fontsize":12.0,)"
            << R"("bgfillcolor":{"type":"gradient","color1":[1,0,0,1],"color2":[0,0,1,1],"angle":270,"proportion":0.5}}})";
    }
    char leaf[1024];
    path_frompathname(g_dir.c_str(), &g_folder, leaf);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
}

void BM_LoadStyleFolder200(benchmark::State &state) {
    make_files();
    for (auto _ : state) {
        kiv::style_loadfolder(g_folder, false, false);
        // Empties the library so that the next iteration loads all 200 again; the clearing is part
        // of the measured time.
        kiv::style_library_clear();
    }
}
BENCHMARK(BM_LoadStyleFolder200)->Unit(benchmark::kMillisecond);

void BM_ReadStyleFilesAsDictionaries200(benchmark::State &state) {
    make_files();
    for (auto _ : state) {
        // The walk uses up the iterator, so each iteration opens a new one and closes it at the
        // end.
        void *it = path_openfolder(g_folder);
        char name[PATH_NAME_MAX];
        uint32_t type = 0;
        while (path_foldernextfile(it, &type, name, 0)) {
            dictionary *d = nullptr;
            // d is set to null for each file and freed only after a successful read, so a failed
            // one leaves nothing to free. Freeing is timed here, as the clearing is in the style
            // benchmark.
            if (dictionary_read(name, g_folder, &d) == KIV_ERR_NONE && d) object_free(d);
        }
        path_closefolder(it);
    }
}
BENCHMARK(BM_ReadStyleFilesAsDictionaries200)->Unit(benchmark::kMillisecond);

}  // namespace
