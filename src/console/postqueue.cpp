// The console's post queue: object_poststring, the console content object that
// owns the FIFO, the overflow report, the wake-up of the flush, the queue size
// preferences and the drain that hands queued records over on the main thread.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "console/console.h"
#include "kernel/kernel.h"
#include "kernel/post.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

struct kiv::kivwindow {
    kivwindow_fifo *fifo = nullptr;
    std::atomic<void *> loop{nullptr};        // the "loop" value, carried as every record's extra
    std::atomic<int32_t> nonplain{0};         // errors, warnings and bug reports posted
    std::mutex overflow_lock;                 // guards the two fields below
    bool overflow_pending = false;            // set by the first failed push of a burst
    void *overflow_object = nullptr;          // the object of that post
    std::atomic<bool> overflow_flag{false};   // overflow_pending, readable without the lock
};

namespace kiv {
namespace {

constexpr long kMinQueueSize = 10000;
constexpr long kMinDequeueSize = 128;
// The number the overflow report names: the smallest queue size allowed.
constexpr long kOverflowReportCount = 10000;

std::atomic<long> g_queuesize{kMinQueueSize};
std::atomic<long> g_dequeuesize{kMinDequeueSize};
std::atomic<kivwindow *> g_console{nullptr};
std::mutex g_create_lock;

void wakeflush_none(kivwindow *) {}
void overflow_defer_none(kivwindow *) {}
void attach_none(kivwindow *, void *) {}
double posttime_zero() { return 0; }

}  // namespace

void (*kivwindow_wakeflush_hook)(kivwindow *console) = wakeflush_none;
void (*kivwindow_overflow_defer_hook)(kivwindow *console) = overflow_defer_none;
void (*kivwindow_attach_hook)(kivwindow *console, void *object) = attach_none;
double (*kivwindow_posttime_hook)() = posttime_zero;

kivwindow *kivwindow_get() { return g_console.load(std::memory_order_acquire); }

kivwindow *kivwindow_initclass() {
    if (kivwindow *c = kivwindow_get()) return c;
    std::lock_guard<std::mutex> guard(g_create_lock);
    if (kivwindow *c = kivwindow_get()) return c;
    auto *c = new kivwindow;
    c->fifo = kivwindow_fifo_new(g_queuesize.load());
    // The console lives for the whole process; posting never fails for want of it.
    g_console.store(c, std::memory_order_release);
    return c;
}

kivwindow_fifo *kivwindow_getfifo(kivwindow *c) { return c ? c->fifo : nullptr; }
void *kivwindow_getloop(kivwindow *c) { return c ? c->loop.load(std::memory_order_relaxed) : nullptr; }
void kivwindow_setloop(kivwindow *c, void *loop) {
    if (c) c->loop.store(loop, std::memory_order_relaxed);
}
long kivwindow_getnonplaincount(kivwindow *c) { return c ? c->nonplain.load(std::memory_order_relaxed) : 0; }
void kivwindow_setnonplaincount(kivwindow *c, long count) {
    if (c) c->nonplain.store(int32_t(count), std::memory_order_relaxed);
}

void kivwindow_overflow(kivwindow *c, void *object) {
    if (!c) return;
    {
        std::lock_guard<std::mutex> guard(c->overflow_lock);
        if (c->overflow_pending) return;  // this burst is already being reported
        c->overflow_pending = true;
        c->overflow_object = object;
        c->overflow_flag.store(true, std::memory_order_release);
    }
    kivwindow_overflow_defer_hook(c);
}

bool kivwindow_overflow_pending(kivwindow *c) { return c && c->overflow_flag.load(std::memory_order_acquire); }

void kivwindow_overflow_report(kivwindow *c) {
    if (!c) return;
    void *object;
    {
        std::lock_guard<std::mutex> guard(c->overflow_lock);
        if (!c->overflow_pending) return;
        object = c->overflow_object;
    }
    if (object && object_is_valid(object))
        object_error_obtrusive(object,
                               "Too many lines (more than %ld) were posted to the Kiv Console at once; output "
                               "truncated.",
                               kOverflowReportCount);
    std::lock_guard<std::mutex> guard(c->overflow_lock);
    c->overflow_pending = false;
    c->overflow_object = nullptr;
    c->overflow_flag.store(false, std::memory_order_release);
}

void kivwindow_wakeflush(kivwindow *c) {
    if (c) kivwindow_wakeflush_hook(c);
}

kiv_err kivwindow_setqueuesize(long count) {
    if (count < kMinQueueSize || count > INT32_MAX) return KIV_ERR_GENERIC;
    if (count == g_queuesize.load()) return KIV_ERR_NONE;
    // Holding the creation lock keeps a console being made now from missing the value.
    std::lock_guard<std::mutex> guard(g_create_lock);
    g_queuesize.store(count);
    if (kivwindow *c = kivwindow_get())
        kivwindow_fifo_resize_discarding(c->fifo, count, kivwindow_post_free);
    return KIV_ERR_NONE;
}

long kivwindow_getqueuesize() { return g_queuesize.load(); }

kiv_err kivwindow_setdequeuesize(long count) {
    if (count < kMinDequeueSize || count > INT32_MAX) return KIV_ERR_GENERIC;
    g_dequeuesize.store(count);
    return KIV_ERR_NONE;
}

long kivwindow_getdequeuesize() { return g_dequeuesize.load(std::memory_order_relaxed); }

long console_drain(void (*fn)(const kivwindow_post *post, void *arg), void *arg) {
    kivwindow *c = kivwindow_get();
    if (!c) return 0;
    long taken = 0;
    bool reported = false;
    for (;;) {
        kivwindow_post **batch = nullptr;
        long n = kivwindow_fifo_popall(c->fifo, &batch);
        if (n > 0) {
            for (long i = 0; i < n; i++) {
                if (fn) fn(batch[i], arg);
                kivwindow_post_free(batch[i]);
            }
            sysmem_freeptr(batch);
            taken += n;
            continue;
        }
        // The FIFO is empty now, so the report's own post finds room; it is
        // taken by the next pass. One report per drain.
        if (reported || !kivwindow_overflow_pending(c)) break;
        kivwindow_overflow_report(c);
        reported = true;
    }
    return taken;
}

void console_post_write(std::FILE *out, const kivwindow_post *p) {
    if (!out || !p) return;
    static const char *const kinds[] = {"", "error: ", "warning: ", "bug: "};
    const char *kind = (p->kind >= 0 && p->kind <= 3) ? kinds[p->kind] : "";
    const char *name = (p->name && p->name->name[0]) ? p->name->name : nullptr;
    if (name)
        std::fprintf(out, "%s: %s%s\n", name, kind, p->text ? p->text : "");
    else
        std::fprintf(out, "%s%s\n", kind, p->text ? p->text : "");
}

long console_drain_to(std::FILE *out) {
    std::FILE *f = out ? out : stdout;
    long n = console_drain(
        [](const kivwindow_post *p, void *arg) { console_post_write(static_cast<std::FILE *>(arg), p); }, f);
    std::fflush(f);
    return n;
}

}  // namespace kiv

using namespace kiv;

extern "C" void object_poststring(void *x, long kind, long flags, const char *text) {
    kivwindow *c = kivwindow_initclass();
    if (!text) text = "";
    int32_t value = 0;
    if (kind == POSTKIND_ASKOBJECT) {
        // The object names the object the post is attributed to and a number.
        if (x && object_is_valid(x)) {
            static symbol *const s_info = gensym("info");
            void *target = x;
            object_method(x, s_info, &target, &value);
            x = target;
        }
        kind = POSTKIND_POST;
    } else if (kind != POSTKIND_POST) {
        c->nonplain.fetch_add(1, std::memory_order_relaxed);
    }
    kivwindow_post *post = kivwindow_post_new(x, kind, flags, text, value, kivwindow_getloop(c));
    if (post && kivwindow_fifo_push(c->fifo, post)) {
        kivwindow_post_free(post);
        kivwindow_overflow(c, x);
    }
    kivwindow_wakeflush(c);
    if (post_getmirrortoconsole()) {
        // Written from the caller's text: the record may already be gone to the main thread.
        size_t n = std::strlen(text);
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) n--;
        if (n > KIV_POST_BUFSIZE) n = KIV_POST_BUFSIZE;
        cpost("%.*s\n", int(n), text);
    }
}
