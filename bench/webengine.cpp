// The web engine's costs on the runtime's side: an idle pump pass against
// GLib's own non-blocking iteration, and a page's array of 10,000 small
// objects arriving as engine values and turned into a kernel dictionary,
// against reading the same data as JSON text with the kernel's reader.
// Needs a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/webengine/cef_app.h"
#include "webview/webengine.h"
#include "webview/webvalues.h"

extern "C" int g_main_context_iteration(void *context, int may_block);

namespace {

bool engine_started() {
    static bool started = [] {
        if (!std::getenv("DISPLAY")) return false;
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
        new juce::ScopedJuceInitialiser_GUI;  // for the whole run
        static char folder[] = "/tmp/kiv-bench-webengine-XXXXXX";
        if (!mkdtemp(folder)) return false;
        setenv("XDG_CONFIG_HOME", folder, 1);
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        kiv::cef_startup();
        return cef_is_initialized();
    }();
    return started;
}

void BM_IdlePumpPass(benchmark::State &state) {
    if (!engine_started()) {
        state.SkipWithError("needs a display (xvfb-run -a) and the engine");
        return;
    }
    for (auto _ : state) cef_do_message_loop_work();
}
BENCHMARK(BM_IdlePumpPass)->Iterations(1000);

void BM_IdleGlibIteration(benchmark::State &state) {
    if (!engine_started()) {
        state.SkipWithError("needs a display (xvfb-run -a) and the engine");
        return;
    }
    for (auto _ : state) g_main_context_iteration(nullptr, 0);
}
BENCHMARK(BM_IdleGlibIteration)->Iterations(1000);

constexpr int kObjects = 10000;

// The array as the page half sends it: the wire form of an engine list.
GVariant *page_array() {
    static GVariant *wire = [] {
        CefRefPtr<CefListValue> list = cef_list_value_create();
        for (int i = 0; i < kObjects; ++i) {
            CefRefPtr<CefDictionaryValue> o = cef_dictionary_value_create();
            o->SetInt("id", i);
            o->SetString("name", "item" + std::to_string(i % 100));
            o->SetDouble("x", i * 0.5);
            list->SetDictionary(size_t(i), o);
        }
        CefRefPtr<CefValue> v = cef_value_create();
        v->SetList(list);
        return cefvalue_to_variant(*v);
    }();
    return wire;
}

void BM_PageArrayToDictionary(benchmark::State &state) {
    GVariant *wire = page_array();
    symbol *key = gensym("array");
    for (auto _ : state) {
        CefRefPtr<CefValue> v = cefvalue_from_variant(wire);
        CefRefPtr<CefDictionaryValue> holder = cef_dictionary_value_create();
        holder->SetList("array", v->GetList());
        dictionary *d = dictionary_new();
        kiv::cefdict_todictionary(holder, d);
        if (!dictionary_hasentry(d, key)) state.SkipWithError("no array");
        object_free(d);
    }
}
BENCHMARK(BM_PageArrayToDictionary)->Unit(benchmark::kMillisecond);

void BM_PageJsonToDictionary(benchmark::State &state) {
    std::string json = "{\"array\":[";
    for (int i = 0; i < kObjects; ++i) {
        if (i) json += ",";
        json += "{\"id\":" + std::to_string(i) + ",\"name\":\"item" + std::to_string(i % 100) +
                "\",\"x\":" + std::to_string(i * 0.5) + "}";
    }
    json += "]}";
    jsonreader *reader = jsonreader_new();
    for (auto _ : state) {
        atom result;
        if (jsonreader_parse(reader, json.c_str(), long(json.size()), &result) != KIV_ERR_NONE ||
            result.tag != atomtype_obj) {
            state.SkipWithError("JSON not read");
            break;
        }
        object_free(result.value.o);
    }
    object_free(reader);
}
BENCHMARK(BM_PageJsonToDictionary)->Unit(benchmark::kMillisecond);

}  // namespace
