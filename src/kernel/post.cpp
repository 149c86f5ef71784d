// Console posting: formats a text once into a fixed buffer and hands it to the
// console's post queue as a post, warning, error or bug report. Also the error
// count, obtrusive errors, and the debugger output written by cpost.
#include "kiv/post.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/atomtext.h"
#include "kernel/kernel.h"
#include "kernel/post.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/console.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {
namespace {

// Every caller here posts whole lines: complete, partial and end.
constexpr long kLineFlags = 7;
// Level of a dictionary post.
constexpr long kDictionaryLineFlags = 23;
// Room postatom gives an atom's text and its blank.
constexpr size_t kAtomTextSize = 2056;

std::atomic<int32_t> g_errorcount{0};
std::atomic<bool> g_mirror{false};
std::atomic<bool> g_consolevisible{true};

// KIV_LOGGING, read once: 0 not yet checked, 1 enabled, 2 disabled. Threads
// racing through the first check all store the same answer.
std::atomic<int> g_logging{0};

void *obex_box_none(void *) { return nullptr; }
char *dictionarytext_none(void *) { return nullptr; }
void showconsole_none() {}

// Formats into a buffer of KIV_POST_BUFSIZE bytes; longer results are cut and
// the buffer stays terminated.
void format_text(char *buf, const char *fmt, va_list ap) {
    buf[0] = '\0';
    if (!fmt) return;
    if (vsnprintf(buf, KIV_POST_BUFSIZE, fmt, ap) < 0) buf[0] = '\0';
}

void post_kind(void *x, long kind, const char *text) { object_poststring(x, kind, kLineFlags, text); }

// An error of x with an already formatted text: posted, passed to the error
// subscribers and counted.
void post_error_text(void *x, const char *text) {
    post_kind(x, POSTKIND_ERROR, text);
    services().objects.error_sendtosubscribers(x, text);
    g_errorcount.fetch_add(1, std::memory_order_relaxed);
}

// Posts text as post("%s", text) does: cut to the format buffer.
void post_plain_cut(void *x, const char *text) {
    char buf[KIV_POST_BUFSIZE];
    snprintf(buf, sizeof buf, "%s", text);
    post_kind(x, POSTKIND_POST, buf);
}

void post_sym_now(void *x, symbol *s) { post_kind(x, POSTKIND_POST, s->name); }
void error_sym_now(void *x, symbol *s) { post_error_text(x, s->name); }

}  // namespace

void (*post_defer_hook)(post_symfn fn, void *x, symbol *s) = post_defer_now;
void *(*post_obex_box_hook)(void *x) = obex_box_none;
char *(*post_dictionarytext_hook)(void *dictionary) = dictionarytext_none;
void (*post_showconsole_hook)() = showconsole_none;

void post_defer_now(post_symfn fn, void *x, symbol *s) { fn(x, s); }

bool logging_value_disables(const char *value) { return value && std::strcmp(value, "disabled") == 0; }

bool cpost_enabled() {
    int state = g_logging.load(std::memory_order_relaxed);
    if (state == 0) {
        state = logging_value_disables(os::getenv_value("KIV_LOGGING")) ? 2 : 1;
        g_logging.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void post_setmirrortoconsole(bool on) { g_mirror.store(on, std::memory_order_relaxed); }
bool post_getmirrortoconsole() { return g_mirror.load(std::memory_order_relaxed); }
void post_setconsolevisible(bool on) { g_consolevisible.store(on, std::memory_order_relaxed); }
bool post_getconsolevisible() { return g_consolevisible.load(std::memory_order_relaxed); }

}  // namespace kiv

using namespace kiv;

#define KIV_FORMAT(buf, fmt)           \
    char buf[KIV_POST_BUFSIZE];        \
    do {                               \
        va_list ap_;                   \
        va_start(ap_, fmt);            \
        format_text(buf, fmt, ap_);    \
        va_end(ap_);                   \
    } while (0)

extern "C" {

// post and error write their text to the debugger output only once, through
// the posting call they end in, even while the mirror switch is on.
void post(const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(nullptr, POSTKIND_POST, buf);
}

void object_post(void *x, const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(x, POSTKIND_POST, buf);
}

void object_warn(void *x, const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(x, POSTKIND_WARNING, buf);
}

void post_warning(const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(nullptr, POSTKIND_WARNING, buf);
}

void object_error(void *x, const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_error_text(x, buf);
}

void error(const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_error_text(nullptr, buf);
}

void object_bug(void *x, const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(x, POSTKIND_BUG, buf);
}

void post_bug(const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    post_kind(nullptr, POSTKIND_BUG, buf);
}

// Shows the error in the message bar of the object's patcher; an object
// outside any patcher gets an ordinary error.
void object_error_obtrusive(void *x, const char *fmt, ...) {
    KIV_FORMAT(buf, fmt);
    void *patcher = nullptr;
    // A pointer that is not a live object has no box to ask about.
    if (x && object_is_valid(x)) {
        Services::Patcher &p = services().patcher;
        patcher = p.jbox_get_patcher(x);
        if (!patcher) {
            if (void *box = post_obex_box_hook(x)) patcher = p.jbox_get_patcher(box);
        }
    }
    if (patcher)
        services().patcher.jpatcher_error_obtrusive_internal(patcher, x, buf);
    else
        post_error_text(x, buf);
}

void cpost(const char *fmt, ...) {
    if (!cpost_enabled()) return;
    KIV_FORMAT(buf, fmt);
    os::debug_write(buf);
}

void poststring(const char *text) {
    if (!text) return;
    post_plain_cut(nullptr, text);
}

void postatom(atom *a) {
    if (!a) return;
    // The atom's text is written bounded by the buffer: a long symbol or class
    // name is cut (the post itself is cut shorter still).
    char text[kAtomTextSize];
    text[0] = '\0';
    atom_cattext(a, text, sizeof text);
    if (text[0]) post_plain_cut(nullptr, text);
}

void post_sym(void *x, symbol *s) {
    if (!s || !s->name) return;
    if (systhread_ismainthread())
        post_sym_now(x, s);
    else
        post_defer_hook(post_sym_now, x, s);
}

void error_sym(void *x, symbol *s) {
    if (!s || !s->name) return;
    if (systhread_ismainthread())
        error_sym_now(x, s);
    else
        post_defer_hook(error_sym_now, x, s);
}

void object_postdictionary(void *x, void *dictionary) {
    if (!dictionary) return;
    char *text = post_dictionarytext_hook(dictionary);
    if (!text) return;
    if (text[0]) object_poststring(x, POSTKIND_POST, kDictionaryLineFlags, text);
    sysmem_freeptr(text);
}

long errorcount_get(void) { return g_errorcount.load(std::memory_order_relaxed); }

void errorcount_set(long count) { g_errorcount.store(static_cast<int32_t>(count), std::memory_order_relaxed); }

void xsetpost(void) { poststring("\n"); }

long post_getpos(short *row, short *column) {
    if (row) *row = 0;
    if (column) *column = 0;
    return 0;
}

void post_displayrecent(void) { post_bug("post_displayrecent: deprecated and no longer supported"); }

void kivwindow_showifvisible(void) {
    if (!post_getconsolevisible()) return;
    post_showconsole_hook();
    post_setconsolevisible(true);
}

}  // extern "C"
