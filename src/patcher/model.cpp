// Recognising the records of the patcher model behind untyped object pointers.
#include "patcher/model.h"

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

jpatcher *as_patcher(void *p) {
    static symbol *const s_jpatcher = gensym("jpatcher");
    if (!p || !object_is_valid_inline(p)) return nullptr;
    const class_record *c = registry_class_of(p);
    // The name says it is a patcher; the size, that the whole record is there.
    if (!c || c->name != s_jpatcher || c->size < int64_t(sizeof(jpatcher))) return nullptr;
    return static_cast<jpatcher *>(p);
}

jbox *as_box(void *b) {
    if (!b || !object_is_valid_inline(b)) return nullptr;
    const class_record *c = registry_class_of(b);
    // Box classes are marked as interface classes when they take the box record.
    if (!c || !(c->flags & CLASS_FLAG_UI) || c->size < int64_t(sizeof(jbox))) return nullptr;
    return static_cast<jbox *>(b);
}

jbox_extra *box_extra_make(jbox *b) {
    if (!b) return nullptr;
    if (b->extra) return b->extra;
    auto *e = static_cast<jbox_extra *>(sysmem_newptrclear(long(sizeof(jbox_extra))));
    if (!e) return nullptr;
    e->color = jrgba{1, 1, 1, 1};
    e->bgcolor = jrgba{1, 1, 1, 1};
    b->extra = e;
    return e;
}

void box_extra_free(jbox *b) {
    jbox_extra *e = b ? b->extra : nullptr;
    if (!e) return;
    b->extra = nullptr;
    if (e->hint) sysmem_freeptr(e->hint);
    if (e->annotation) sysmem_freeptr(e->annotation);
    sysmem_freeptr(e);
}

}  // namespace kiv
