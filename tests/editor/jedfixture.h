// The text window tests' fixture: the UI library started once, the window
// and text window classes registered, a theme holding the text editor's
// colours, and helpers that show jed windows, send them real keys and clicks
// (through the X server's test extension when the window has its focus,
// else through the window's native peer) and render them. The colours are
// the shipped theme's, so what the tests see is what the program draws.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "editor/codeeditor.h"
#include "editor/jed.h"
#include "editor/jedfiles.h"
#include "graphics/themes.h"
#include "graphics/uitime.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "kiv/themes.h"
#include "os/testanswer.h"
#include "os/window.h"
#include "patcher/symbols.h"
#include "shell/jwind.h"
#include "support/support.h"

namespace kiv::test {

struct XKeys {
    void *display = nullptr;
    int (*key)(void *, unsigned int, int, unsigned long) = nullptr;
    unsigned char (*keycode)(void *, unsigned long) = nullptr;
    unsigned long (*keysym)(const char *) = nullptr;
    int (*focus)(void *, unsigned long *, int *) = nullptr;
    int (*flush)(void *) = nullptr;
    int (*motion)(void *, int, int, int, unsigned long) = nullptr;
    int (*button)(void *, unsigned int, int, unsigned long) = nullptr;
    bool usable() const { return display && key && keycode && keysym && focus && flush; }
};

inline XKeys &xkeys() {
    static XKeys k = [] {
        XKeys r;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return r;
        using OpenFn = void *(*)(const char *);
        using InternFn = unsigned long (*)(void *, const char *, int);
        auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternFn>(dlsym(x11, "XInternAtom"));
        if (open && (r.display = open(nullptr)) && intern)
            for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                     "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
                intern(r.display, name, 0);
        r.keycode = reinterpret_cast<decltype(r.keycode)>(dlsym(x11, "XKeysymToKeycode"));
        r.keysym = reinterpret_cast<decltype(r.keysym)>(dlsym(x11, "XStringToKeysym"));
        r.focus = reinterpret_cast<decltype(r.focus)>(dlsym(x11, "XGetInputFocus"));
        r.flush = reinterpret_cast<decltype(r.flush)>(dlsym(x11, "XFlush"));
        if (xtst) {
            r.key = reinterpret_cast<decltype(r.key)>(dlsym(xtst, "XTestFakeKeyEvent"));
            r.motion = reinterpret_cast<decltype(r.motion)>(dlsym(xtst, "XTestFakeMotionEvent"));
            r.button = reinterpret_cast<decltype(r.button)>(dlsym(xtst, "XTestFakeButtonEvent"));
        }
        return r;
    }();
    return k;
}

class JedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        xkeys();
        if (!gui()) gui() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        jwind_classinit();
        patcher_symbols_init();
        jcolor_init();
        editor::jed_classinit();
    }
    static void TearDownTestSuite() {
        shell::activation_check_stop();
        gui().reset();
    }
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> &gui() {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> g;
        return g;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        ui::test_clock(true);
        os::window_reset_for_tests();
        shell::jwind_reset_for_tests();
        os::testanswer_clear();
        editor::jed_reset_for_tests();
        themes::reset_for_tests();
        load_shipped_theme();
        clear_posts();
        started_ = true;
    }

    void TearDown() override {
        if (!started_) return;
        for (void *x : made_)
            if (object_is_valid_here(x)) object_free(x);
        made_.clear();
        pump(5);
        os::testanswer_clear();
        themes::reset_for_tests();
        ui::test_clock(false);
    }

    static bool object_is_valid_here(void *x) { return editor::is_jed(x); }

    // The theme the program ships (resources/interfaces/themes/default.kivtheme).
    static void load_shipped_theme() {
        short folder = 0;
        char leaf[512];
        ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/themes/default.kivtheme", &folder, leaf), 0);
        ASSERT_EQ(theme_read(leaf, folder), 0);
    }
    static void colour(const char *name, uint32_t argb) {
        dictionary *d = dictionary_sprintf("@id %s @oncolor %f %f %f %f", name, ((argb >> 16) & 255) / 255.0,
                                           ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                                           ((argb >> 24) & 255) / 255.0);
        jcolor_fromdictionary(d);
        object_free(d);
    }

    // A jed (freed by the fixture unless the test frees it).
    editor::t_jed *jed(void *owner = nullptr, long flags = 1) {
        editor::t_jed *x = editor::jed_new(owner, flags);
        made_.push_back(x);
        return x;
    }
    editor::t_jed *shown(const char *text, const char *filename = nullptr) {
        editor::t_jed *x = jed();
        if (filename) {
            object_method(x, gensym("filename"), const_cast<char *>(filename), nullptr);
            editor::jed_resyntax(x);
        }
        object_method(x, gensym("settext"), const_cast<char *>(text), gensym("utf-8"));
        object_method(x, gensym("vis"));
        pump(60);
        return x;
    }
    static editor::JedTextEditor *ed(editor::t_jed *x) { return editor::jed_editor(x); }
    static juce::String text(editor::t_jed *x) { return ed(x)->wholeText(); }
    static juce::Component *window(editor::t_jed *x) {
        return x && x->window && x->window->window ? static_cast<juce::Component *>(x->window->window) : nullptr;
    }

    // A menu command sent to the jed as the menu sends it.
    static void command(void *x, const char *name, long argc = 0, atom *argv = nullptr) {
        atom rv;
        object_method_typed(x, gensym(name), argc, argv, &rv);
    }

    static void pump(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    // Gives the jed's editor the keyboard focus (a display without a window
    // manager hands it over only once the window is in front).
    static void focus_editor(editor::t_jed *x) {
        auto &e = editor::jed_editor(x)->editor();
        for (int i = 0; i < 20 && !e.hasKeyboardFocus(false); ++i) {
            window(x)->toFront(true);
            e.grabKeyboardFocus();
            pump(20);
        }
    }

    // A real key: through the X server when the window holds its focus, else the window's peer.
    // `done`, when given, is the effect to wait for in place of a change of the editor's
    // text, caret or focus.
    static void press(editor::t_jed *x, const char *keyname, juce::ModifierKeys mods, int juceKey,
                      const std::function<bool()> &done = {}) {
        juce::Component *w = window(x);
        ASSERT_NE(w, nullptr);
        // Every key these tests press is meant for the text editor itself; bringing the
        // window to the front can hand the focus to another of its components, so the
        // editor's focus is checked again after that.
        auto &editor = editor::jed_editor(x)->editor();
        if (!editor.hasKeyboardFocus(true)) focus_editor(x);
        XKeys &k = xkeys();
        auto *handle = w->getPeer() ? w->getPeer()->getNativeHandle() : nullptr;
        bool ours = false;
        if (k.usable() && handle) {
            w->toFront(true);
            pump(30);
            if (!editor.hasKeyboardFocus(true)) focus_editor(x);
            unsigned long focused = 0;
            int revert = 0;
            k.focus(k.display, &focused, &revert);
            ours = focused == reinterpret_cast<unsigned long>(handle);
        }
        if (ours) {
            std::vector<unsigned> held;
            if (mods.isCtrlDown()) held.push_back(k.keycode(k.display, k.keysym("Control_L")));
            if (mods.isShiftDown()) held.push_back(k.keycode(k.display, k.keysym("Shift_L")));
            for (unsigned m : held) k.key(k.display, m, 1, 0);
            const unsigned code = k.keycode(k.display, k.keysym(keyname));
            k.key(k.display, code, 1, 0);
            k.key(k.display, code, 0, 0);
            for (auto it = held.rbegin(); it != held.rend(); ++it) k.key(k.display, *it, 0, 0);
            k.flush(k.display);
            // The keys travel through the X server: on a loaded machine they may reach the
            // window well after a fixed pause, so wait (bounded) until the editor shows an
            // effect — its text, caret or focus changes — then let the rest settle.
            const juce::String before = editor.document().getAllContent();
            const int caret = editor.getCaretPos().getPosition();
            juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
            for (int waited = 0; waited < 4000; waited += 20) {
                pump(20);
                if (done ? done()
                         : editor.getCaretPos().getPosition() != caret ||
                               focused != juce::Component::getCurrentlyFocusedComponent() ||
                               editor.document().getAllContent() != before)
                    break;
            }
            pump(40);
            return;
        }
        if (auto *peer = w->getPeer()) peer->handleKeyPress(juce::KeyPress(juceKey, mods, 0));
        pump(40);
    }

    // A real click at a point of a component (peer events, as the window receives them).
    static void click(juce::Component &c, juce::Point<int> at) {
        juce::Component *top = c.getTopLevelComponent();
        auto *peer = top->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto pos = top->getLocalPoint(&c, at).toFloat();
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(), 0.0f, 0.0f, t);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               t + 1);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               t + 2);
        pump(40);
    }

    std::vector<void *> made_;
    bool started_ = false;
};

}  // namespace kiv::test
