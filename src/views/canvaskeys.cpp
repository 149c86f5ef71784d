// The program-wide list of keys held down in canvases (see canvaskeys.h).
#include "views/canvaskeys.h"

#include <vector>

#include "app/appcommands.h"
#include "graphics/desktop.h"
#include "kiv/jdesktop.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "os/keyboard.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

bool (*canvas_keys_in_front)() = [] { return juce::Process::isForegroundProcess(); };

namespace {

// A function-local static, so the list exists on first use whatever the order in which other
// static objects are set up.
std::vector<juce::KeyPress> &held() {
    static std::vector<juce::KeyPress> keys;
    return keys;
}

// Sends the modifiers stored with the press, not those held at the moment of release.
void report_release(const juce::KeyPress &key) {
    kiv_unicodekeyup(jkeyboard_keypress_to_char(key), key.getKeyCode(), desktop_modifiers(key.getModifiers()),
                     jkeyboard_keycode_to_jkey(key.getKeyCode()));
}

// Empties the list when the program stops being the one in front.
class ForegroundWatcher : public juce::FocusChangeListener, public juce::DeletedAtShutdown {
public:
    ForegroundWatcher() { juce::Desktop::getInstance().addFocusChangeListener(this); }
    ~ForegroundWatcher() override { juce::Desktop::getInstance().removeFocusChangeListener(this); }
    // Focus also changes between components of this program, so the list is emptied only when the
    // program is no longer in front.
    void globalFocusChanged(juce::Component *) override {
        if (canvas_keys_in_front && !canvas_keys_in_front()) canvas_keys_release_all();
    }
};

// Created with the first recorded key and only once. JUCE deletes it at shutdown, which also
// unregisters the listener.
void watch_foreground() {
    static ForegroundWatcher *watcher = nullptr;
    if (!watcher) watcher = new ForegroundWatcher();
}

}  // namespace

void canvas_key_pressed(PatcherComponent *, const juce::KeyPress &key) {
    watch_foreground();
    auto &keys = held();
    // Keeps one entry per key code; a second press leaves the first entry and its modifiers in
    // place.
    for (const juce::KeyPress &k : keys)
        if (k.getKeyCode() == key.getKeyCode()) return;
    keys.push_back(key);
}

bool canvas_key_state_changed(PatcherComponent *canvas) {
    auto &keys = held();
    void *view = canvas ? canvas->getView() : nullptr;
    // Going backwards lets an entry be erased without skipping the ones still to check. The key is
    // copied and erased before it is reported, so code run by the report no longer finds it held.
    for (size_t i = keys.size(); i-- > 0;) {
        if (juce::KeyPress::isKeyCurrentlyDown(keys[i].getKeyCode())) continue;
        const juce::KeyPress key = keys[i];
        keys.erase(keys.begin() + long(i));
        os::keyboard_release(key.getKeyCode());
        report_release(key);
        // The view's key delegate hears the release too.
        if (!view || !object_is_valid(view)) continue;
        void *delegate = object_attr_getobj(view, gensym("keydelegate"));
        if (delegate && object_is_valid(delegate) && zgetfn(delegate, gensym("keyup")))
            object_method(delegate, gensym("keyup"), view, jkeyboard_keycode_to_jkey(key.getKeyCode()),
                          desktop_modifiers(key.getModifiers()), jkeyboard_keypress_to_char(key));
    }
    return false;
}

void canvas_keys_release_all() {
    auto &keys = held();
    std::vector<juce::KeyPress> was;
    // The list is emptied before any report goes out, so code that asks during a report finds no
    // key held.
    was.swap(keys);
    os::keyboard_reset();
    for (size_t i = was.size(); i-- > 0;) report_release(was[i]);
}

size_t canvas_keys_held() { return held().size(); }

bool canvas_key_is_held(int keyCode) {
    for (const juce::KeyPress &k : held())
        if (k.getKeyCode() == keyCode) return true;
    return false;
}

// Unlike canvas_key_state_changed, this neither calls os::keyboard_release nor tells a key
// delegate. reportKeyDown calls it just after os::keyboard_press for the same code, to close an
// earlier press before the new one is recorded.
bool canvas_key_release(int keyCode) {
    auto &keys = held();
    for (size_t i = keys.size(); i-- > 0;) {
        if (keys[i].getKeyCode() != keyCode) continue;
        const juce::KeyPress key = keys[i];
        keys.erase(keys.begin() + long(i));
        report_release(key);
        return true;
    }
    return false;
}

}  // namespace kiv::views
