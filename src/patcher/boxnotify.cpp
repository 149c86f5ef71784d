// The patcher's box notifications: what a box tells its patcher reaches the
// patcher's handler on the main thread, which keeps the scripting-name table
// and the new-box list and passes the notification on to the views.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// The handler, on the main thread, for a patcher and box found alive.
void boxnotify_handle(jpatcher *p, jbox *b, symbol *msg) {
    const PatcherSymbols &ps = psym();
    if (msg == ps.free && p->newboxes) linklist_chuckobject(p->newboxes, b);
    if ((msg == ps.free || msg == ps.varname_unset) && p->varnames && b->varname && b->varname->name[0]) {
        void *holder = nullptr;
        if (hashtab_lookup(p->varnames, b->varname, &holder) == KIV_ERR_NONE && holder == b) {
            object_notify(p, ps.varname_unset, b->varname);
            hashtab_chuckkey(p->varnames, b->varname);
            patcher_boxname_released(p, b->varname);
        }
    }
    if (msg == ps.varname_set && p->varnames && b->varname && b->varname->name[0])
        hashtab_storeflags(p->varnames, b->varname, b, ownflag_notowned);
    if (!p->views) return;
    atom a[2];
    atom_setsym(&a[0], msg);
    atom_setobj(&a[1], b);
    long n = linklist_getsize(p->views);
    for (long i = 0; i < n; i++) {
        void *view = linklist_getindex(p->views, i);
        if (view && object_is_valid(view)) object_method_typed(view, ps.boxnotify, 2, a, nullptr);
    }
}

// The deferred form: the patcher is the target, the atoms carry the message and the box.
void boxnotify_deferred(void *patcher, symbol *, short argc, atom *argv) {
    if (argc < 2) return;
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(atom_getobj(&argv[1]));
    if (p && b) boxnotify_handle(p, b, atom_getsym(&argv[0]));
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jpatcher_boxnotify(void *patcher, void *box, symbol *msg) {
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(box);
    if (!p || !b || !msg) return;
    if (systhread_ismainthread()) {
        boxnotify_handle(p, b, msg);
        return;
    }
    atom a[2];
    atom_setsym(&a[0], msg);
    atom_setobj(&a[1], b);
    defer_low(p, as_method(&boxnotify_deferred), nullptr, 2, a);
}

}  // extern "C"
