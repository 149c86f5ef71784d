// The text field class ("textfield"); its C API is kiv/textfield.h.
#pragma once

struct symbol;

namespace kiv {

// The class slot "textfield": registers the class in the namespace "nobox".
void textfield_install();

// Fits the owner box's rectangle attribute (`patching_rect` or
// `presentation_rect`) to the text, its width kept between the bounds.
void textfield_fitrect(void *tf, symbol *attr, double lower, double upper);

// Before its box is ready a field tells no one of changes (it only drops its
// measurement cache), so its box may set it up directly. Each answers false,
// changing nothing, once the field is ready (the caller then goes through the
// attributes).
// An object box's field: edited while unlocked, growing, not editing on a
// click, no returns; margins 4 left and right, margin above and below.
bool textfield_preset_objectbox(void *tf, double margin);
// The low three bits of `justification`.
bool textfield_preset_justification(void *tf, long bits);

}  // namespace kiv
