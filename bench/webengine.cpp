// The web engine's costs on the runtime's side: an idle pump pass against
// GLib's own non-blocking iteration, and a page's array of 10,000 small
// objects arriving as engine values and turned into a kernel dictionary,
// against reading the same data as JSON text with the kernel's reader.
// And 1,000 window.KivAPI.outlet calls of three numbers from a page to its
// jweb box's outlet, against the same values posted as JSON text through a
// plain WebKit script message handler and read with the kernel's JSON reader
// (aim: within 1.3 times). Needs a display (xvfb-run -a) and the page half
// (libkivwebext.so) beside the program.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

#include "kiv/atomarray.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/outlet.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"
#include "webview/kivcefclient.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/webengine/cef_app.h"
#include "webview/renderhandlers.h"
#include "webview/webengine.h"
#include "webview/webvalues.h"

extern "C" {
int g_main_context_iteration(void *context, int may_block);
// The few WebKit and GLib calls the plain script message handler needs.
void *webkit_web_view_get_user_content_manager(void *view);
int webkit_user_content_manager_register_script_message_handler(void *manager, const char *name);
unsigned long g_signal_connect_data(void *instance, const char *signal, void (*handler)(), void *data,
                                    void (*destroy)(void *, void *), int flags);
void *webkit_javascript_result_get_js_value(void *result);
char *jsc_value_to_string(void *value);
void g_free(void *p);
}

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

// One frame of a page animating a 400 x 300 canvas, as the engine hands it
// over (a BGRA buffer and its damaged area), reaching the box's image through
// the renderer, against copying the same frame into a JUCE image directly.
constexpr int kFrameW = 400, kFrameH = 300;

std::vector<uint8_t> frame_pixels() {
    std::vector<uint8_t> px(size_t(kFrameW) * kFrameH * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    return px;
}

void BM_CanvasFrameToBoxImage(benchmark::State &state) {
    if (!engine_started()) {
        state.SkipWithError("needs a display (xvfb-run -a) and the engine");
        return;
    }
    std::vector<uint8_t> px = frame_pixels();
    CefRefPtr<kiv::CefJuceImageRenderer> renderer(new kiv::CefJuceImageRenderer);
    const CefRenderHandlerRectList dirty{CefRect{0, 0, kFrameW, kFrameH}};
    for (auto _ : state) {
        px[0]++;
        renderer->OnPaint(nullptr, PET_VIEW, dirty, px.data(), kFrameW, kFrameH);
        benchmark::DoNotOptimize(renderer->image().getPixelAt(0, 0));
    }
}
BENCHMARK(BM_CanvasFrameToBoxImage);

void BM_CanvasFrameDirectCopy(benchmark::State &state) {
    std::vector<uint8_t> px = frame_pixels();
    juce::Image image(juce::Image::ARGB, kFrameW, kFrameH, false);
    for (auto _ : state) {
        px[0]++;
        {
            juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
            for (int row = 0; row < kFrameH; ++row)
                std::memcpy(out.getLinePointer(row), px.data() + size_t(row) * kFrameW * 4, size_t(kFrameW) * 4);
        }
        benchmark::DoNotOptimize(image.getPixelAt(0, 0));
    }
}
BENCHMARK(BM_CanvasFrameDirectCopy);


// ---- page to box: window.KivAPI.outlet against a plain script message --------------------------

constexpr int kCalls = 1000;

struct BenchView {
    object_header header;
    juce::Component *contained;
    void *box;
};
void *benchview_set(BenchView *v, void *box, juce::Component *c) {
    v->box = box;
    v->contained = c;
    return nullptr;
}
void *benchview_get(BenchView *v, void *box, void **out) {
    if (out) *out = v->box == box ? v->contained : nullptr;
    return nullptr;
}

struct Counter {
    object_header header;
};
long g_arrived = 0;
double g_sum = 0;
void *counter_list(Counter *, symbol *, long argc, atom *argv) {
    ++g_arrived;
    for (long i = 0; i < argc; ++i) g_sum += atom_getfloat(argv + i);
    return nullptr;
}

// The plain handler: the JSON text read by the kernel's reader into atoms,
// which leave the same outlet.
void *g_outlet = nullptr;
jsonreader *g_reader = nullptr;
void on_script_message(void *, void *result, void *) {
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (!text) return;
    atom parsed;
    if (jsonreader_parse(g_reader, text, long(std::strlen(text)), &parsed) == KIV_ERR_NONE &&
        parsed.tag == atomtype_obj) {
        long argc = 0;
        atom *argv = nullptr;
        if (dictionary_getatoms(static_cast<dictionary *>(parsed.value.o), gensym("v"), &argc, &argv) == KIV_ERR_NONE)
            outlet_list(g_outlet, nullptr, short(argc), argv);
        object_free(parsed.value.o);
    }
    g_free(text);
}

const char *const kPage = R"(<html><body><script>
window.KivAPI.addHandler('kivapi', function () {
    for (var i = 0; i < 1000; ++i) window.KivAPI.outlet(1, 2.5, 3);
});
window.KivAPI.addHandler('json', function () {
    for (var i = 0; i < 1000; ++i) window.webkit.messageHandlers.kivbench.postMessage(JSON.stringify({v: [1, 2.5, 3]}));
});
document.title = 'ready';
</script></body></html>)";

// A jweb box shown in a stand-in view, its page loaded and ready; null when
// the engine or the page half is missing.
void *page_box() {
    static void *box = [] () -> void * {
        if (!engine_started()) return nullptr;
        patcher_classes_init();
        kiv::jweb_classinit();
        class_record *view = class_new("benchweb_view", nullptr, nullptr, long(sizeof(BenchView)), nullptr, 0);
        class_addmethod(view, reinterpret_cast<method>(&benchview_set), "setcontainedcomponent", atomtype_cant, 0);
        class_addmethod(view, reinterpret_cast<method>(&benchview_get), "getcontainedcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), view);
        class_record *counter = class_new("benchweb_counter", nullptr, nullptr, long(sizeof(Counter)), nullptr, 0);
        class_addmethod(counter, reinterpret_cast<method>(&counter_list), "list", atomtype_gimme, 0);
        class_register(gensym("nobox"), counter);
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"w","kivclass":"jweb"}}]}})";
        void *patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        jbox *b = patcher ? jpatcher_getboxbyid(patcher, gensym("w")) : nullptr;
        void *web = b ? jbox_get_object(b) : nullptr;
        if (!web) return nullptr;
        outlet_add(outlet_nth(web, 0), object_alloc(counter));
        auto *v = static_cast<BenchView *>(object_alloc(view));
        v->contained = nullptr;
        v->box = nullptr;
        object_method(web, gensym("newpatcherview"), v);
        if (auto *c = static_cast<kiv::CefComponent *>(v->contained)) c->setSize(200, 150);
        static char folder[] = "/tmp/kiv-bench-page-XXXXXX";
        if (!mkdtemp(folder)) return nullptr;
        const std::string file = std::string(folder) + "/page.html";
        FILE *f = std::fopen(file.c_str(), "w");
        if (!f) return nullptr;
        std::fputs(kPage, f);
        std::fclose(f);
        object_method(web, gensym("read"), gensym(("file://" + file).c_str()));
        // The page is ready once its title says so; then the plain handler joins.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        kiv::KivCefClient *client = kiv::jweb_client(web);
        while (std::chrono::steady_clock::now() < until) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            CefRefPtr<CefBrowser> browser = client ? client->getBrowser() : nullptr;
            if (browser && std::string(object_attr_getsym(web, gensym("url"))->name).find("page.html") != std::string::npos &&
                !browser->IsLoading())
                break;
        }
        CefRefPtr<CefBrowser> browser = client ? client->getBrowser() : nullptr;
        void *native = browser ? browser->GetHost()->GetNativeView() : nullptr;
        if (!native) return nullptr;
        void *manager = webkit_web_view_get_user_content_manager(native);
        webkit_user_content_manager_register_script_message_handler(manager, "kivbench");
        g_signal_connect_data(manager, "script-message-received::kivbench", reinterpret_cast<void (*)()>(&on_script_message),
                              nullptr, nullptr, 0);
        g_outlet = outlet_nth(web, 0);
        g_reader = jsonreader_new();
        return web;
    }();
    return box;
}

// Sends the page the message that starts its 1,000 calls and pumps until they all arrived.
bool run_calls(void *web, const char *which) {
    g_arrived = 0;
    object_method_typed(web, gensym(which), 0, nullptr, nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_arrived < kCalls) {
        if (std::chrono::steady_clock::now() > until) return false;
        cef_do_message_loop_work();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    }
    return true;
}

void page_calls(benchmark::State &state, const char *which) {
    void *web = page_box();
    if (!web) {
        state.SkipWithError("needs a display, the engine and the page half beside the program");
        return;
    }
    for (auto _ : state)
        if (!run_calls(web, which)) {
            state.SkipWithError("the calls did not all arrive");
            break;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_KivAPIOutletCalls(benchmark::State &state) { page_calls(state, "kivapi"); }
BENCHMARK(BM_KivAPIOutletCalls)->Unit(benchmark::kMillisecond);

void BM_PlainScriptMessageJson(benchmark::State &state) { page_calls(state, "json"); }
BENCHMARK(BM_PlainScriptMessageJson)->Unit(benchmark::kMillisecond);

}  // namespace
