// The menus the global object fills as they open.
// Window menu: opening it ("updatemenu", which lists the windows with
// "listwindows": one window item each, one sort by title, one menu item each)
// with 200 patcher windows against walking the same windows with
// jwind_iterate reading the two attributes the list tests; the aim is within
// 3 times the walk. Opened again with nothing changed the menu keeps its
// items; with the items gone before each opening it makes them all anew.
// Needs an X display (skipped without one).
// Clippings menu: filling it from a "clippings" folder of 1,000 patchers
// (".kivpat") against enumerating the folder into a menu unfiltered; the aim
// is within 1.5 times (only ".kivsnip" files are read, none here).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/appcommands.h"
#include "app/kivmessages.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/sysmenu.h"
#include "patcher/symbols.h"

namespace kiv {
void *kivobject_init();
}

namespace {

symbol *S(const char *s) { return gensym(s); }

// The UI library installs its X error handlers only in an application: the
// program declares itself one before the library starts, so a property the
// window layer asks about without a window manager is not fatal.
const bool g_declared = [] {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    return true;
}();

t_command *enumerated(const char *message, const char *list) {
    if (t_command *c = jcommand_lookup(S(message))) return c;
    return jcommand_new(S(message), S(message), nullptr, S("kiv"), S(list), nullptr, nullptr, nullptr, 0, 0, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

t_menu *menu_named(const char *name) {
    if (t_menu *m = jmenu_lookup(S(name))) return m;
    return jmenu_new(S(name), S(name), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
}

// 200 untitled patchers, each in its window (made once).
bool windows_ready() {
    static bool ready = [] {
        if (!std::getenv("DISPLAY")) return false;
        static auto *gui = new juce::ScopedJuceInitialiser_GUI;  // kept for the run
        (void)gui;
        jwind_classinit();
        kiv::kivobject_init();
        patcher_classes_init();
        for (int i = 0; i < 200; ++i) jpatcher_newuntitled();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        return true;
    }();
    return ready;
}

// The Window menu ("windowmenu") with the command that lists the windows
// ("window", filled by the global object's "listwindows"), made once.
t_menu *window_menu() {
    static t_menu *menu = [] {
        t_command *command = enumerated("window", "listwindows");
        t_menu *m = menu_named("windowmenu");
        jmenu_appendcommand(m, command);
        return m;
    }();
    return menu;
}

void BM_WindowMenuListsWindows(benchmark::State &state) {
    if (!windows_ready()) {
        state.SkipWithError("no X display");
        return;
    }
    void *kiv = S("kiv")->thing;
    sysmenu *native = jmenu_getnative(window_menu());
    for (auto _ : state) object_method(kiv, S("updatemenu"), native);
    state.counters["windows"] = double(jwind_getcount());
    state.counters["items"] = double(sysmenu_itemcount(native));
}
BENCHMARK(BM_WindowMenuListsWindows)->Unit(benchmark::kMicrosecond);

// The same with the list's items gone before each opening: every opening
// makes them anew, as after a window was opened, closed or retitled.
void BM_WindowMenuListsWindowsAnew(benchmark::State &state) {
    if (!windows_ready()) {
        state.SkipWithError("no X display");
        return;
    }
    void *kiv = S("kiv")->thing;
    t_menu *menu = window_menu();
    t_command *command = jcommand_lookup(S("window"));
    sysmenu *native = jmenu_getnative(menu);
    for (auto _ : state) {
        jmenu_removecommand(menu, command);
        object_method(kiv, S("updatemenu"), native);
    }
    state.counters["windows"] = double(jwind_getcount());
    state.counters["items"] = double(sysmenu_itemcount(native));
}
BENCHMARK(BM_WindowMenuListsWindowsAnew)->Unit(benchmark::kMicrosecond);

long read_two(void *, void *arg, void *jwind) {
    *static_cast<long *>(arg) += object_attr_getlong(jwind, S("listwindow")) + object_attr_getlong(jwind, S("visible"));
    return 0;
}

void BM_WindowWalkWithIterate(benchmark::State &state) {
    if (!windows_ready()) {
        state.SkipWithError("no X display");
        return;
    }
    long sum = 0;
    for (auto _ : state) jwind_iterate(&read_two, &sum);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_WindowWalkWithIterate)->Unit(benchmark::kMicrosecond);

// A "clippings" folder of 1,000 patchers on the search path (made once).
short clippings_folder() {
    static short folder = [] {
        kiv::kivobject_init();
        char tmpl[] = "/tmp/kiv-bench-clippings-XXXXXX";
        std::filesystem::path root = mkdtemp(tmpl) ? tmpl : "/tmp/kiv-bench-clippings";
        std::filesystem::create_directories(root / "clippings");
        for (int i = 0; i < 1000; ++i)
            std::ofstream(root / "clippings" / ("patcher" + std::to_string(i) + ".kivpat"))
                << R"({"patcher":{"boxes":[]}})";
        short id = 0;
        char leaf[PATH_NAME_MAX] = "";
        path_frompathname((root / "clippings").c_str(), &id, leaf);
        path_addpath(id, 0, 0);
        return id;
    }();
    return folder;
}

void BM_ClippingsMenuFill(benchmark::State &state) {
    clippings_folder();
    void *kiv = S("kiv")->thing;
    t_command *command = enumerated("h46pastefrom_box", "listclippings_box");
    t_menu *menu = menu_named("h46clippingsmenu");
    for (auto _ : state) object_method(kiv, S("listclippings_box"), menu, command);
    state.counters["files"] = 1000;
}
BENCHMARK(BM_ClippingsMenuFill)->Unit(benchmark::kMicrosecond);

void BM_ClippingsFolderUnfiltered(benchmark::State &state) {
    short folder = clippings_folder();
    t_command *command = enumerated("h46plainlist", "h46none");
    t_menu *menu = menu_named("h46plainmenu");
    hashtab *table = nullptr;
    for (auto _ : state) {
        kiv::enumtable_renew(table);  // as the fill renews its table
        jmenu_enumerate_path(menu, command, folder, JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX, nullptr, 0, table,
                             nullptr);
    }
    kiv::enumtable_renew(table);
    hashtab_chuck(table);
    state.counters["files"] = 1000;
}
BENCHMARK(BM_ClippingsFolderUnfiltered)->Unit(benchmark::kMicrosecond);

}  // namespace
