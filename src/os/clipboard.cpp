// The clipboard's backend switch, its in-memory fake and the sequence number.
// All of it runs on the main thread, which owns the clipboard.
#include "os/clipboard.h"

#include "os/os.h"

#include <dlfcn.h>

#include <mutex>

namespace kiv::os {

namespace {

struct Fake {
    std::string text;
    ClipboardBitmap bitmap;
    bool fail_read = false, fail_write = false;
    uint64_t reads = 0;
} g_fake;

// The sequence number is the sum of these two counters. Neither is ever set back, so callers can
// compare an old number with a new one.
uint64_t g_own_writes = 0;
uint64_t g_owner_changes = 0;
const ClipboardBackend *g_backend = nullptr;
bool g_use_fake = false;

// A null text is stored as empty, whatever the length. New text replaces the whole content, so a
// bitmap is dropped too.
bool fake_set(const char *utf8, size_t length) {
    if (g_fake.fail_write) return false;
    g_fake.text.assign(utf8 ? utf8 : "", utf8 ? length : 0);
    g_fake.bitmap = {};
    return true;
}
bool fake_get(std::string &utf8) {
    if (g_fake.fail_read) return false;
    // Only successful reads are counted.
    ++g_fake.reads;
    utf8 = g_fake.text;
    return true;
}
bool fake_has_bitmap() { return g_fake.bitmap.width > 0 && g_fake.bitmap.height > 0; }
bool fake_get_bitmap(ClipboardBitmap &b) {
    if (!fake_has_bitmap()) return false;
    b = g_fake.bitmap;
    return true;
}
// Always 0, because the fake's control functions raise g_owner_changes themselves.
uint64_t fake_owner_changes() { return 0; }

const ClipboardBackend k_fake{fake_set, fake_get, fake_has_bitmap, fake_get_bitmap, fake_owner_changes};

// The fake also serves when no backend is installed, even if it was not asked for.
const ClipboardBackend &active() { return g_use_fake || !g_backend ? k_fake : *g_backend; }

}  // namespace

void clipboard_set_backend(const ClipboardBackend *backend) {
    g_backend = backend;
    // The content seen through another backend may differ, so anything cached under the old number
    // has to count as stale.
    ++g_owner_changes;
}
void clipboard_use_fake(bool fake) {
    g_use_fake = fake;
    ++g_owner_changes;
}
bool clipboard_using_fake() { return g_use_fake || !g_backend; }

int clipboard_set_text(const char *utf8, size_t length) {
    if (!active().set_text(utf8, length)) return -1;
    // A failed write returns before this, leaving the sequence as it was.
    ++g_own_writes;
    return 0;
}
bool clipboard_get_text(std::string &utf8) {
    // Cleared first, so that text from an earlier call does not survive when the fake refuses the
    // read.
    utf8.clear();
    return active().get_text(utf8);
}
bool clipboard_has_bitmap() { return active().has_bitmap(); }
bool clipboard_get_bitmap(ClipboardBitmap &bitmap) { return active().get_bitmap(bitmap); }

uint64_t clipboard_sequence() {
    // The backend reports only changes since the last call, so they are added to a running total.
    // With 2 own writes, a total of 1 and 3 new changes the result is 6, and it stays 6 until
    // something else happens.
    g_owner_changes += active().owner_changes();
    return g_own_writes + g_owner_changes;
}

void clipboard_fake_put_text(const std::string &utf8) {
    g_fake.text = utf8;
    g_fake.bitmap = {};
    ++g_owner_changes;
}
void clipboard_fake_put_bitmap(const ClipboardBitmap &bitmap) {
    // The text stays in place, unlike in clipboard_fake_put_text, which removes the bitmap.
    g_fake.bitmap = bitmap;
    ++g_owner_changes;
}
void clipboard_fake_fail(bool reading, bool writing) {
    g_fake.fail_read = reading;
    g_fake.fail_write = writing;
}
uint64_t clipboard_fake_reads() { return g_fake.reads; }
void clipboard_fake_reset() {
    g_fake = Fake{};
    // The reset raises the sequence instead of zeroing it, as the content has changed.
    ++g_owner_changes;
}

// ---- X11 --------------------------------------------------------------------------------------------
// The X libraries are loaded at run time so that nothing links them: a
// process without a display simply sees no owner changes.
namespace {

// Room for any X event; the type is its first field.
union XEventBuf {
    int type;
    long pad[24];
};

struct X11 {
    void *display = nullptr;
    int event_base = 0;
    int (*pending)(void *) = nullptr;
    int (*next_event)(void *, XEventBuf *) = nullptr;
    // Set only after every step of the setup has worked; until then the display must not be
    // polled.
    bool ok = false;
};

// Connects on the first call only. A failed attempt is not repeated, so without a display at that
// moment the process reports no changes from then on.
X11 &x11() {
    static X11 x;
    static std::once_flag once;
    std::call_once(once, [] {
        void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        void *xfixes = xlib ? dlopen("libXfixes.so.3", RTLD_LAZY | RTLD_LOCAL) : nullptr;
        if (!xfixes) return;
        using open_fn = void *(*)(const char *);
        using root_fn = unsigned long (*)(void *);
        using atom_fn = unsigned long (*)(void *, const char *, int);
        using query_fn = int (*)(void *, int *, int *);
        using select_fn = void (*)(void *, unsigned long, unsigned long, unsigned long);
        using flush_fn = int (*)(void *);
        auto open = reinterpret_cast<open_fn>(dlsym(xlib, "XOpenDisplay"));
        auto root = reinterpret_cast<root_fn>(dlsym(xlib, "XDefaultRootWindow"));
        auto intern = reinterpret_cast<atom_fn>(dlsym(xlib, "XInternAtom"));
        auto flush = reinterpret_cast<flush_fn>(dlsym(xlib, "XFlush"));
        auto query = reinterpret_cast<query_fn>(dlsym(xfixes, "XFixesQueryExtension"));
        auto select = reinterpret_cast<select_fn>(dlsym(xfixes, "XFixesSelectSelectionInput"));
        x.pending = reinterpret_cast<int (*)(void *)>(dlsym(xlib, "XPending"));
        x.next_event = reinterpret_cast<int (*)(void *, XEventBuf *)>(dlsym(xlib, "XNextEvent"));
        if (!open || !root || !intern || !flush || !query || !select || !x.pending || !x.next_event) return;
        const char *name = getenv_value("DISPLAY");
        if (!name || !*name) return;
        x.display = open(nullptr);
        if (!x.display) return;
        int error_base = 0;
        // Extension events are numbered from a base the server assigns, which is needed later to
        // recognise them.
        if (!query(x.display, &x.event_base, &error_base)) return;
        const unsigned long set_owner_mask = 1;  // XFixesSetSelectionOwnerNotifyMask
        select(x.display, root(x.display), intern(x.display, "CLIPBOARD", 0), set_owner_mask);
        // Xlib buffers requests; without the flush the server might not start reporting until a
        // later call sends them.
        flush(x.display);
        x.ok = true;
    });
    return x;
}

}  // namespace

uint64_t x11_clipboard_owner_changes() {
    X11 &x = x11();
    if (!x.ok) return 0;
    uint64_t n = 0;
    XEventBuf ev;
    // XNextEvent blocks on an empty queue, so XPending is asked before each event.
    while (x.pending(x.display) > 0) {
        x.next_event(x.display, &ev);
        // Other events are taken off the queue without being counted.
        if (ev.type == x.event_base + 0) ++n;  // XFixesSelectionNotify
    }
    return n;
}

}  // namespace kiv::os
