// The clipboard class's start-up and its seams.
#pragma once

namespace kiv {

// Registers the class "clipboard" (namespace "nobox"), installs the UI
// library's clipboard as the system clipboard's backend, and fills the
// dictionary syntax's decompression seam and the kiv object's clipboard text
// hook. Idempotent. The patcher classes' slot "clipboard".
void clipboard_install();

struct ClipboardSeams {
    // A new text editor window (New From Clipboard with plain text), or null.
    // Default: none (nothing is opened).
    void *(*jed_new)();
};
ClipboardSeams &clipboard_seams();

// The data-type bits of the clipboard, recomputed only when its sequence
// number changed.
long clipboard_datatypes_cached();

// The text kind of a text: CLIPBOARD_PATCHER, CLIPBOARD_ATTRIBUTES,
// CLIPBOARD_OLDPATCHER or CLIPBOARD_OTHERTEXT.
long clipboard_textkind(const char *text, long length);

}  // namespace kiv
