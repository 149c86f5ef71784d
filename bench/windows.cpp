// Cost of fitting a window's menu bar while the window is resized: a bar of
// 12 menus fitted to the window's width on every step of a drag from 1400
// down to 200 pixels and back (one pixel per step), with the text widths
// measured as the window measures them, against one 60 Hz frame (counter
// frame_fraction: the time of one step over 1/60 s; the aim is a small
// fraction). No display is needed: the bar is fitted without a window.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/sysmenu.h"
#include "os/menu.h"
#include "shell/toplevelwindow.h"

namespace {

const char *const kMenus[] = {"File", "Edit", "View", "Object", "Arrange", "Options",
                              "Debug", "Extras", "Columns", "Window", "Theme", "Help"};

void BM_FitMenuBarPerDragStep(benchmark::State &state) {
    sysmenu *bar = kiv::os::menu_appbar();
    sysmenu_deleteallitems(bar);
    std::vector<sysmenu *> subs;
    for (const char *name : kMenus) {
        sysmenu *sub = kiv::os::menu_create();
        subs.push_back(sub);
        sysmenu_appenditem(bar, name);
        sysmenu_assignsubmenu(bar, sysmenu_itemcount(bar), sub);
    }
    {
        kiv::shell::KivMenuModel model(nullptr);
        int width = 1400, step = -1;
        long moved = 0;
        for (auto _ : state) {
            moved += model.fit(width);
            width += step;
            if (width <= 200 || width >= 1400) step = -step;
        }
        benchmark::DoNotOptimize(moved);
    }
    sysmenu_deleteallitems(bar);
    for (sysmenu *s : subs) sysmenu_dispose(s);
    state.counters["frame_fraction"] =
        benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitMenuBarPerDragStep)->Unit(benchmark::kMicrosecond);

}  // namespace
