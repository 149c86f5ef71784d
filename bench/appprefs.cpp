// The application's per-user state, measured side by side with what it is
// built on: str_tr without a translation and with a 5,000-entry table against
// gensym of an existing name; a query to the global object (getruntime)
// against the same query to a small class; the preference file's write
// against the JSON writer alone on the same dictionary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/kiv.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;
short g_translations = 0;

// A private configuration folder and a translation "fr" of 5,000 entries.
void setup_once() {
    if (!g_root.empty()) return;
    char pattern[] = "/tmp/kivbench-app-XXXXXX";
    g_root = mkdtemp(pattern);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    fs::create_directories(g_root + "/translations/fr");
    std::ofstream csv(g_root + "/translations/fr/ui.csv");
    for (int i = 0; i < 5000; i++) csv << "\"text " << i << "\",\"texte " << i << "\"\n";
    csv.close();
    kiv::kivobject_init();
    short prefs = 0;
    preferences_path(nullptr, 1, &prefs);
    char folder[PATH_NAME_MAX];
    path_toabsolutesystempath(prefs, "", folder);
    std::ofstream(std::string(folder) + "/translation2.kivpref") << "{\"current_translation\": \"fr\"}";
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    path_frompathname((g_root + "/translations").c_str(), &g_translations, leaf);
}

void BM_GensymExisting(benchmark::State &state) {
    setup_once();
    gensym("text 2500");
    for (auto _ : state) benchmark::DoNotOptimize(gensym("text 2500"));
}
BENCHMARK(BM_GensymExisting);

void BM_StrTrNoTranslation(benchmark::State &state) {
    setup_once();
    kiv::translation_reset_for_tests();
    for (auto _ : state) benchmark::DoNotOptimize(str_tr("text 2500"));
}
BENCHMARK(BM_StrTrNoTranslation);

void BM_StrTr5000Entries(benchmark::State &state) {
    setup_once();
    kiv::translation_reset_for_tests();
    kiv::translation_init(g_translations);
    if (!kiv::translation_active()) state.SkipWithError("no translation");
    for (auto _ : state) benchmark::DoNotOptimize(str_tr("text 2500"));
    kiv::translation_reset_for_tests();
}
BENCHMARK(BM_StrTr5000Entries);

// The receiver of the replies.
struct sink {
    object_header header;
    int64_t total;
};
void *sink_int(sink *x, int64_t v) {
    x->total += v;
    return nullptr;
}
void *sink_new() { return nullptr; }
// A small class with the same query.
void *small_getruntime(void *, symbol *r) {
    if (r && r->thing && kiv::object_is_valid(r->thing)) {
        atom a;
        atom_setlong(&a, 1);
        typedmess(r->thing, gensym("int"), 1, &a);
    }
    return nullptr;
}

void *make_objects(void **small) {
    static class_record *sinkc = nullptr, *smallc = nullptr;
    if (!sinkc) {
        sinkc = class_new("h26benchsink", kiv::as_method(&sink_new), nullptr, long(sizeof(sink)), nullptr, 0);
        class_addmethod(sinkc, kiv::as_method(&sink_int), "int", atomtype_long, 0);
        smallc = class_new("h26benchsmall", kiv::as_method(&sink_new), nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(smallc, kiv::as_method(&small_getruntime), "getruntime", atomtype_sym, 0);
    }
    *small = object_alloc(smallc);
    auto *s = static_cast<sink *>(object_alloc(sinkc));
    s->total = 0;
    gensym("h26benchreceiver")->thing = s;
    return s;
}

void BM_QueryGlobalObject(benchmark::State &state) {
    setup_once();
    void *small = nullptr;
    void *s = make_objects(&small);
    atom r;
    atom_setsym(&r, gensym("h26benchreceiver"));
    void *kiv = kiv::kivobject_get();
    for (auto _ : state) typedmess(kiv, gensym("getruntime"), 1, &r);
    gensym("h26benchreceiver")->thing = nullptr;
    object_free(s);
    object_free(small);
}
BENCHMARK(BM_QueryGlobalObject);

void BM_QuerySmallClass(benchmark::State &state) {
    setup_once();
    void *small = nullptr;
    void *s = make_objects(&small);
    atom r;
    atom_setsym(&r, gensym("h26benchreceiver"));
    for (auto _ : state) typedmess(small, gensym("getruntime"), 1, &r);
    gensym("h26benchreceiver")->thing = nullptr;
    object_free(s);
    object_free(small);
}
BENCHMARK(BM_QuerySmallClass);

void BM_PreferenceFileWrite(benchmark::State &state) {
    setup_once();
    for (auto _ : state) kiv::preferences_writefile();
}
BENCHMARK(BM_PreferenceFileWrite)->Unit(benchmark::kMicrosecond);

// The preference file's text alone (attributes into the dictionary, then the JSON writer).
void BM_PreferenceText(benchmark::State &state) {
    setup_once();
    void *kiv = kiv::kivobject_get();
    for (auto _ : state) {
        char *text = nullptr;
        long length = 0;
        preferences_writeattrtext(kiv, gensym("preferences"), &text, &length, 0);
        sysmem_freeptr(text);
    }
}
BENCHMARK(BM_PreferenceText)->Unit(benchmark::kMicrosecond);

// The JSON writer alone, on the dictionary the preference file holds.
void BM_JsonWriterAlone(benchmark::State &state) {
    setup_once();
    kiv::preferences_writefile();
    short prefs = 0;
    preferences_path(nullptr, 1, &prefs);
    dictionary *d = nullptr;
    dictionary_read("kivpreferences.kivpref", prefs, &d);
    if (!d) {
        state.SkipWithError("no preference file");
        return;
    }
    for (auto _ : state) {
        sysmem_handle *h = nullptr;
        dictionary_writejsonstring(d, &h);
        sysmem_freehandle(h);
    }
    object_free(d);
}
BENCHMARK(BM_JsonWriterAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
