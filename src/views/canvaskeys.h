// The keys held down in patcher canvases: one list for the whole program.
// A canvas records each key it reports pressed; the next key-state change of
// any canvas reports the keys no longer down as released. When the program
// loses the keyboard to another one, every held key is reported released and
// the list empties, since their releases will go to that other program.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::views {

class PatcherComponent;

// A key press a canvas reports (not a repeat of a key already held).
void canvas_key_pressed(PatcherComponent *canvas, const juce::KeyPress &key);
// Reports the release of every held key no longer down, the latest first,
// then offers "keyup" to the view's key delegate. Answers false.
bool canvas_key_state_changed(PatcherComponent *canvas);
// Reports every held key released and empties the list.
void canvas_keys_release_all();
bool canvas_key_is_held(int keyCode);
// Reports the release of a held key and forgets it; false when it is not held.
bool canvas_key_release(int keyCode);
// How many keys are held now.
size_t canvas_keys_held();
// Whether this program is the one in front (JUCE's answer by default; tests replace it).
extern bool (*canvas_keys_in_front)();

}  // namespace kiv::views

namespace kiv::views {

// Parameter mapping, which the parameters layer installs: whether an object
// has a value a MIDI or key mapping can take, and switching learning off.
// Without them mapping mode finds no box to map.
extern bool (*canvas_mapping_is_mappable)(void *object);
extern void (*canvas_mapping_learn_off)();

}  // namespace kiv::views
