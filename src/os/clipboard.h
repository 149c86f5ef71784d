// The system clipboard: text only is written; text and (through a backend
// that offers one) a bitmap can be read; a sequence number changes whenever
// the content may have changed, so that callers can cache what they derived
// from it. The real backend (the UI library's clipboard) is installed by the
// UI level; until then, and in tests that ask for it, an in-memory fake
// serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::os {

// A bitmap as read from the clipboard: 32-bit ARGB pixels, row by row.
struct ClipboardBitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

struct ClipboardBackend {
    // Replaces the content with Unicode text; false when the clipboard could
    // not be taken (the content is then unchanged).
    bool (*set_text)(const char *utf8, size_t length);
    // The text on the clipboard (empty when there is none); false when the
    // clipboard cannot be read.
    bool (*get_text)(std::string &utf8);
    // Whether a bitmap is offered, and reading it.
    bool (*has_bitmap)();
    bool (*get_bitmap)(ClipboardBitmap &bitmap);
    // Owner changes seen since the last call (another program took the
    // clipboard); 0 when the backend cannot tell.
    uint64_t (*owner_changes)();
};

// Installs a backend (null: the fake). Counts as a change of content.
void clipboard_set_backend(const ClipboardBackend *backend);
// Selects the in-memory fake (true) or the installed backend (false).
void clipboard_use_fake(bool fake);
bool clipboard_using_fake();

// 0, or -1 when the clipboard could not be taken (nothing changed).
int clipboard_set_text(const char *utf8, size_t length);
bool clipboard_get_text(std::string &utf8);
bool clipboard_has_bitmap();
bool clipboard_get_bitmap(ClipboardBitmap &bitmap);
// Raised by every own write and every owner change the backend reports.
uint64_t clipboard_sequence();

// ---- the fake's controls (tests) ---------------------------------------------
// Puts text on the fake as another program would (raises the sequence).
void clipboard_fake_put_text(const std::string &utf8);
// Offers (non-empty) or withdraws (empty) a bitmap on the fake.
void clipboard_fake_put_bitmap(const ClipboardBitmap &bitmap);
// Makes the fake fail to be read or written.
void clipboard_fake_fail(bool reading, bool writing);
// How many times the fake's text was read.
uint64_t clipboard_fake_reads();
// Empties the fake and clears its failures and counts.
void clipboard_fake_reset();

// ---- X11: owner changes of the CLIPBOARD selection -----------------------------
// Watches the CLIPBOARD selection of the X display (XFixes, loaded at run
// time) and answers the owner changes seen since the previous call. 0
// without a display or without the extension.
uint64_t x11_clipboard_owner_changes();

}  // namespace kiv::os
