// Text windows against the UI library's plain code editor, side by side in
// each iteration: opening a 1 MB text file to its first paint (the jed reads
// the file, checks its encoding and builds its frame; the plain editor gets
// the same text in a window of the same size), and typing one character at
// the end of that text (the jed with the expression tokeniser: dirty check,
// change message and status line; the plain editor with the C++ tokeniser).
// Reported: both times and their ratio. Needs a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "editor/codeeditor.h"
#include "editor/jed.h"
#include "editor/jedfiles.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "shell/jwind.h"

namespace juce {
// The UI library's own step of its message loop (internal, not in its headers).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A bare X server has not interned the window-manager atoms the UI library
// only looks up; intern them as a window manager would (the connection stays open).
void prime_x_atoms() {
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<unsigned long (*)(void *, const char *, int)>(dlsym(lib, "XInternAtom"));
    static void *display = nullptr;
    if (open && intern && !display && (display = open(nullptr)))
        for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                 "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
            intern(display, name, 0);
}

bool gui_start() {
    if (!std::getenv("DISPLAY")) return false;
    prime_x_atoms();
    // Kept to the end of the process: the UI library outlives the last window.
    [[maybe_unused]] static juce::ScopedJuceInitialiser_GUI *gui = [] {
        auto *g = new juce::ScopedJuceInitialiser_GUI();
        patcher_classes_init();
        jwind_classinit();
        kiv::editor::jed_classinit();
        return g;
    }();
    return true;
}

// A 1 MB text file of program lines; its folder's path id and leaf name.
const std::string &big_file(short *path, std::string *leaf) {
    static std::string name = [] {
        std::string n = "/tmp/kiv_bench_text_" + std::to_string(long(getpid())) + ".zomexpr";
        std::string text;
        while (text.size() < 1000000) text += "out1 = in1 * twopi + 0.5; // a line of the expression language\n";
        if (FILE *f = std::fopen(n.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return n;
    }();
    char l[512] = {};
    path_frompathname(name.c_str(), path, l);
    *leaf = l;
    return name;
}

// Delivers every message waiting now and never waits for one (at most 100
// rounds): runDispatchLoopUntil(0) sleeps a millisecond when nothing waits,
// which lands in the time of whichever side found the queue empty.
void deliver_pending() {
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

void paint_now(juce::Component *top) {
    if (auto *peer = top ? top->getPeer() : nullptr) peer->performAnyPendingRepaintsNow();
}

juce::Component *jed_window(kiv::editor::t_jed *x) {
    return x && x->window && x->window->window ? static_cast<juce::Component *>(x->window->window) : nullptr;
}

// A plain code editor in a window of the given size.
struct Plain {
    juce::CodeDocument doc;
    juce::CPlusPlusCodeTokeniser tok;
    std::unique_ptr<juce::CodeEditorComponent> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    Plain(const juce::String &text, juce::Rectangle<int> bounds) {
        doc.replaceAllContent(text);
        editor = std::make_unique<juce::CodeEditorComponent>(doc, &tok);
        window = std::make_unique<juce::DocumentWindow>("plain", juce::Colours::white, 0);
        window->setContentNonOwned(editor.get(), false);
        // Beside the jed's window, never over it: both are painted in full.
        window->setBounds(bounds.translated(bounds.getWidth() + 20, 0));
        window->setVisible(true);
    }
    ~Plain() { window->clearContentComponent(); }
};

// One side of each benchmark's step, each out of line so that an instruction
// profile (valgrind --tool=callgrind --toggle-collect=...) counts each side
// alone and leaves the untimed warm-up out.
[[gnu::noinline]] kiv::editor::t_jed *jed_open_to_paint(const std::string &leaf, short path) {
    kiv::editor::t_jed *x = nullptr;
    kiv::editor::jed_openfile(leaf.c_str(), path, &x);
    paint_now(jed_window(x));
    return x;
}
[[gnu::noinline]] std::unique_ptr<Plain> plain_open_to_paint(const std::string &name, juce::Rectangle<int> bounds) {
    auto p = std::make_unique<Plain>(juce::File(name).loadFileAsString(), bounds);
    paint_now(p->window.get());
    return p;
}
[[gnu::noinline]] void jed_type(kiv::editor::t_jed *x, const juce::KeyPress &key) {
    kiv::editor::jed_editor(x)->editor().keyPressed(key);
    deliver_pending();  // the change message
    paint_now(jed_window(x));
}
[[gnu::noinline]] void plain_type(Plain &p, const juce::KeyPress &key) {
    p.editor->keyPressed(key);
    deliver_pending();
    paint_now(p.window.get());
}

void BM_OpenToFirstPaint(benchmark::State &state) {
    if (!gui_start()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    short path = 0;
    std::string leaf;
    const std::string &name = big_file(&path, &leaf);
    {
        // Once untimed: the fonts are found and the window classes made on first use.
        kiv::editor::t_jed *x = nullptr;
        kiv::editor::jed_openfile(leaf.c_str(), path, &x);
        paint_now(jed_window(x));
        object_free(x);
        Plain p(juce::File(name).loadFileAsString(), {0, 0, 640, 480});
        paint_now(p.window.get());
    }
    double jed = 0, plain = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        kiv::editor::t_jed *x = jed_open_to_paint(leaf, path);
        jed += ms_since(t);
        const juce::Rectangle<int> bounds = jed_window(x) ? jed_window(x)->getBounds() : juce::Rectangle<int>(0, 0, 640, 480);
        state.PauseTiming();
        object_free(x);
        state.ResumeTiming();
        t = Clock::now();
        std::unique_ptr<Plain> p = plain_open_to_paint(name, bounds);
        plain += ms_since(t);
        // Closed outside the plain editor's own time, as the jed is freed outside its own.
    }
    state.counters["jed_ms"] = jed / double(state.iterations());
    state.counters["plain_ms"] = plain / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? jed / plain : 0;
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TypeACharacterAtTheEnd(benchmark::State &state) {
    if (!gui_start()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    short path = 0;
    std::string leaf;
    const std::string &name = big_file(&path, &leaf);
    kiv::editor::t_jed *x = nullptr;
    kiv::editor::jed_openfile(leaf.c_str(), path, &x);
    if (!x) {
        state.SkipWithError("the file did not open");
        return;
    }
    auto &je = kiv::editor::jed_editor(x)->editor();
    je.moveCaretTo({je.document(), je.document().getNumCharacters()}, false);
    Plain p(juce::File(name).loadFileAsString(), jed_window(x)->getBounds());
    p.editor->moveCaretTo({p.doc, p.doc.getNumCharacters()}, false);
    // Neither editor keeps the focus: a focused editor's blinking caret would
    // repaint in whichever side's step its timer fires. Both are painted before
    // timing, so neither first step carries its window's first paint.
    juce::Component::unfocusAllComponents();
    paint_now(jed_window(x));
    paint_now(p.window.get());
    const juce::KeyPress key('x', 0, 'x');
    // One untimed keystroke each: the first one draws the jed's status line
    // text for the first time, whose glyphs are loaded on first use.
    // A window whose last paint the display has not yet taken puts off its
    // next paint to a later turn of the message loop, which may fall in the
    // other side's step: each step starts with both windows settled.
    auto settle = [&] {
        for (int i = 0; i < 10; ++i) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            paint_now(jed_window(x));
            paint_now(p.window.get());
        }
    };
    je.keyPressed(key);
    p.editor->keyPressed(key);
    settle();
    double jed = 0, plain = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        jed_type(x, key);
        jed += ms_since(t);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        t = Clock::now();
        plain_type(p, key);
        plain += ms_since(t);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    object_free(x);
    state.counters["jed_ms"] = jed / double(state.iterations());
    state.counters["plain_ms"] = plain / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? jed / plain : 0;
}
BENCHMARK(BM_TypeACharacterAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
