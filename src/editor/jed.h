// The text window object "jed" (namespace "nobox"): one text in a window of
// its own, optionally bound to a file and to an owner object that is asked at
// every decision about the text it owns. Main thread only.
#pragma once

#include <cstdint>

#include "kiv/kiv.h"

struct t_jwind;
struct dictionary;
namespace juce {
class String;
}

namespace kiv::editor {

class JedFrameComponent;
class JedTextEditor;

struct t_jed {
    object_header header;
    void *obex;
    void *owner;
    t_jwind *window;
    JedFrameComponent *frame;
    symbol *filename;
    symbol *title;
    short path;
    double rect[4];
    char dirty;
    char visible;
    char scratch;
    char fontpanel_isfixedwidth;
    symbol *fontname;
    double fontsize;
    char fontface;
    symbol *syntax;
    struct ErrorList *errors;
    double dummycolor[4];
};

// Registers "jed" (and "codebox"); a second call does nothing.
void jed_classinit();
// The patcher class slot "jed": registers the classes and fills the seams of
// loading, the dictionary editor and the application's text windows.
void jed_classslot();

// jed_new: flag bit 0 keeps the window hidden. Null when it cannot be made.
t_jed *jed_new(void *owner, long flags);
// The same, with the editor built for the syntax of a file name (the name
// itself is not taken) and holding the text (optional) as saved from the start.
t_jed *jed_new_for(void *owner, long flags, const char *filename, const juce::String *text = nullptr);
bool is_jed(void *x);
JedTextEditor *jed_editor(t_jed *x);

// A file in a new window (0, or -1 when nothing opened); a binbuf's text in a
// window with no file; the open-as-text dialog.
long jed_openfile(const char *name, short path, t_jed **made = nullptr);
void *jed_opentext(const char *text, long size);
void jed_opendialog();
// The application's New Text window: an empty, shown window titled with the
// next "Untitled" name.
t_jed *jed_newtext();

// The syntax a jed chooses now (owner first, then the file name's suffix).
symbol *jed_choosesyntax(t_jed *x);

// Remembers the window rectangle under a name (nothing for an empty name or a
// full-screen window).
void jed_remember_rect(t_jed *x, symbol *name);

// The text editor font family (the preference jed_fontname).
symbol *jed_fontname();

// Tests: forgets the remembered window rectangles and the font defaults.
void jed_reset_for_tests();

}  // namespace kiv::editor
