// The text of a jed: setting, inserting and reading it with its encoding,
// line-ending normalisation, opening files in new windows and saving.
#pragma once

#include "kiv/kiv.h"

namespace juce {
class String;
}

namespace kiv::editor {

struct t_jed;
class JedTextEditor;

// Adds settext, inserttext, gettext, normalize and saveto to the class.
void jedfiles_addmethods(class_record *c);

long jed_settext(t_jed *x, const char *text, symbol *encoding);
// The same for a text of a given length in bytes.
long jed_settext_sized(t_jed *x, const char *text, long len, symbol *encoding);
long jed_inserttext(t_jed *x, const char *text, symbol *encoding);
long jed_gettext(t_jed *x, char **out);
void jed_normalize(t_jed *x);
// The line-ending normalisation of one editor's text (CR LF and lone CR become
// LF); the caret goes to the start.
void jed_normalize_editor(JedTextEditor &editor);
// Outside bytes in an encoding (guessed when null) as the editor takes them:
// 0 with *out set, else the error (an invalid text is posted as the owner's
// error and never reaches the editor).
long jed_decodetext(void *owner, const char *text, long len, symbol *encoding, juce::String *out);
// 0 saved; -1 when nothing was written (the name, title and dirty state stay).
long jed_saveto(t_jed *x, const char *name, short path);

// Chooses the syntax again and rebuilds the editor when it changed.
void jed_resyntax(t_jed *x);

}  // namespace kiv::editor
