// Patcher toolbars, in a window of a 1,000-box patcher whose four editor
// toolbars of 30 items each are unpinned (sliding in near the edges).
// Mouse moves: the canvas's own handling of a move, arg 0, against the same
// with the four toolbars' reveal listeners hearing it too, arg 1 (aim: 1.1×;
// the reveal check is a few rectangle tests). Refresh: the four toolbars'
// item states refreshed, arg 1, against sending their 120 "updatecommand"
// queries directly, arg 0 (aim: 1.5×). Both need a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dicthelpers.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/frame.h"
#include "views/patcherview.h"
#include "views/toolbar.h"
#include "viewpatchers.h"
#include "consoleflood.h"

namespace {

bool gui() {
    if (!std::getenv("DISPLAY")) return false;
    kiv::bench::flood_gui();  // kept to the end of the process
    return true;
}

struct target {
    object_header header;
};
void *target_updatecommand(target *, symbol *, long *state) {
    if (state) *state = 0;
    return reinterpret_cast<void *>(1L);
}

symbol *cmd(int bar, int i) { return gensym(("tbbench" + std::to_string(bar) + "_" + std::to_string(i)).c_str()); }

// Commands on a target that answers "updatecommand", four toolbars of 30 and
// the editor group naming them.
void define_interface() {
    static bool done = false;
    if (done) return;
    done = true;
    class_record *c = class_new("tbbenchtarget", nullptr, nullptr, long(sizeof(target)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&target_updatecommand), "updatecommand", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    gensym("tbbenchtarget")->thing = object_alloc(c);
    std::string json = R"({"commands":[)";
    std::string bars[4];
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 30; ++i) {
            if (b || i) json += ",";
            json += R"({"message":")" + std::string(cmd(b, i)->name) + R"(","label":"Item","target":"tbbenchtarget"})";
            bars[b] += (i ? ",\"" : "\"") + std::string(cmd(b, i)->name) + "\"";
        }
    json += R"(],"toolbars":[)";
    for (int b = 0; b < 4; ++b)
        json += std::string(b ? "," : "") + R"({"id":"tbbench)" + std::to_string(b) + R"(","commands":[)" + bars[b] + "]}";
    json += R"(],"toolbargroups":[{"id":"patchereditor","toolbar":"tbbench0","toptoolbar":"tbbench1",)"
            R"("lefttoolbar":"tbbench2","righttoolbar":"tbbench3"}]})";
    dictionary *d = dictionary_fromjsonstring(json.c_str());
    interface_fromdictionary(d);
    object_free(d);
}

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    Scene() {
        kiv::bench::gridbox_start("toolbarbenchbox");
        define_interface();
        patcher = kiv::bench::grid_patcher(1000);
        object_attr_setsym(patcher, gensym("toolbarid"), gensym("patchereditor"));
        for (const char *a : {"bottomtoolbarpinned", "toptoolbarpinned", "lefttoolbarpinned", "righttoolbarpinned"})
            object_attr_setlong(patcher, gensym(a), 2);
        atom a;
        atom_setobj(&a, patcher);
        view = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &a));
        object_method(view, gensym("vis"));
        if (view->frame) view->frame->getTopLevelComponent()->toFront(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
    ~Scene() {
        object_free(view);
        object_free(patcher);
    }
};

void BM_ToolbarMouseMove(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    Scene s;
    kiv::views::PatcherFrameComponent *f = s.view->frame;
    juce::Component *top = f->getTopLevelComponent();
    juce::ComponentPeer *peer = top->getPeer();
    if (!peer) {
        state.SkipWithError("the window has no peer");
        return;
    }
    const bool listeners = state.range(0) != 0;
    if (!listeners)
        for (auto &t : f->toolbars) f->removeMouseListener(t->patcherMouseWatcher.get());
    juce::int64 time = juce::Time::currentTimeMillis();
    int i = 0;
    for (auto _ : state) {
        // Moves over the canvas, delivered through the window as the window system's are.
        const juce::Point<float> at(float(60 + (i * 7) % 600), float(80 + (i * 3) % 400));
        ++i;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               ++time);
    }
    state.counters["toolbars"] = listeners ? 4 : 0;
}
BENCHMARK(BM_ToolbarMouseMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ToolbarRefresh(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    Scene s;
    kiv::views::PatcherFrameComponent *f = s.view->frame;
    if (!kiv::views::toolbar_windowisactive(f)) {
        state.SkipWithError("the window did not become active");
        return;
    }
    void *t = gensym("tbbenchtarget")->thing;
    symbol *update = gensym("updatecommand");
    std::vector<symbol *> names;
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 30; ++i) names.push_back(cmd(b, i));
    const bool toolbars = state.range(0) != 0;
    for (auto _ : state) {
        if (toolbars) {
            f->updateToolbarItemStates();
        } else {
            for (symbol *n : names) {
                long answer = 0;
                benchmark::DoNotOptimize(object_method(t, update, n, &answer));
            }
        }
    }
    state.counters["items"] = 120;
}
BENCHMARK(BM_ToolbarRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
