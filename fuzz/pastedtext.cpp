// Patcher text pasted into a patcher, as a user pastes a patch copied from
// mail or a forum: the input is put on the clipboard (the in-memory one) and
// an open patcher's controller pastes it, undoes the paste and redoes it. The
// text may be JSON, compressed patcher text or old-format text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/clipboard.h"
#include "patcher/model.h"
#include "support/fuzzsupport.h"

namespace {

void send(void *controller, const char *selector) {
    if (messlist_entry *e = kiv::object_mess_valid(controller, gensym(selector)))
        kiv::typedmess_call(controller, e, gensym(selector), 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    kiv::os::clipboard_use_fake(true);
    kiv::os::clipboard_fake_put_text(kiv::fuzz::text_of(data, size));
    auto *p = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (p && p->controller) {
        send(p->controller, "paste");
        jpatchercontroller_undo(p->controller);
        jpatchercontroller_redo(p->controller);
    }
    if (p) object_free(p);
    kiv::fuzz::drop_posts();
    return 0;
}
