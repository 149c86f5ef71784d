// The console's hooks into the kernel: its wake-up after a post, the deferred
// overflow report, its watch on posting objects and the time it stamps on a
// post. Installed once the kernel's queues, registration and scheduler exist.
#include "console/console.h"
#include "kernel/class_internal.h"
#include "kernel/obex.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/qelem.h"

namespace kiv {
namespace {

void overflow_run(void *, symbol *, long, atom *) { kivwindow_overflow_report(kivwindow_get()); }

void overflow_defer(kivwindow *) { defer_low(nullptr, as_method(&overflow_run), nullptr, 0, nullptr); }

// The console forgets a posting object when it is freed. It watches the
// object through the object's store rather than attaching to it, since
// attaching would register the object: a poster must stay free to register
// under a name of its own choosing afterwards.
void forget_poster(void *object, void *) { kivwindow_postingobject_forget(object); }

// An object the console cannot watch would never be forgotten: the console
// forgets it at once and so never relies on it later.
void attach(kivwindow *, void *object) {
    if (!obex_watch_free(object, forget_poster, nullptr)) kivwindow_postingobject_forget(object);
}

}  // namespace

void console_install_kernel_hooks() {
    kivwindow_wakeflush_hook = qelem_console_wakeflush;
    kivwindow_overflow_defer_hook = overflow_defer;
    kivwindow_attach_hook = attach;
    kivwindow_posttime_hook = scheduler_posttime;
}

}  // namespace kiv
