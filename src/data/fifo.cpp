// The class "fifo": a bounded most-recently-used list of symbols kept in a
// linked list, front first, that never frees its items. The runtime's editors
// keep recently used names in fifos.
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/fifo.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

struct fifo {
    object_header header;
    linklist *items;   // symbols, front first; never freed by the list
    int32_t capacity;  // items kept at most
};

namespace kiv {
namespace {

class_record *g_fifo_class = nullptr;
std::mutex g_fifo_class_lock;

// The free function: the list goes, the symbols stay.
void fifo_free(void *x) {
    auto *f = static_cast<fifo *>(x);
    if (f->items) object_free(f->items);
    f->items = nullptr;
}

// The class's constructor entry (made only through fifo_new, which object_new
// reaches with the capacity as its first pointer-sized argument).
void *fifo_ctor(void *capacity, void *, void *, void *, void *, void *, void *, void *) {
    return fifo_new(long(reinterpret_cast<intptr_t>(capacity)));
}

// The symbol an atom stands for in a fifo.
symbol *atom_as_item(const atom &a) {
    if (a.tag == atomtype_sym && a.value.s) return a.value.s;
    if (a.tag == atomtype_obj && is_string_object(a.value.o)) {
        const char *text = string_getptr(static_cast<string *>(a.value.o));
        return gensym(text ? text : "");
    }
    return gensym("");
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

void fifo_initclass(void) {
    std::lock_guard<std::mutex> guard(g_fifo_class_lock);
    if (g_fifo_class) return;
    class_record *c = class_new("fifo", as_method(&fifo_ctor), as_method(&fifo_free), long(sizeof(fifo)), nullptr,
                                atomtype_cant, 0);
    if (!c) return;
    if (class_register(gensym("nobox"), c) != KIV_ERR_NONE) {
        class_free(c);
        return;
    }
    g_fifo_class = c;
}

fifo *fifo_new(long capacity) {
    fifo_initclass();
    if (!g_fifo_class) return nullptr;
    auto *f = static_cast<fifo *>(object_alloc(g_fifo_class));
    if (!f) return nullptr;
    f->items = linklist_new();
    if (!f->items) {
        object_free(f);
        return nullptr;
    }
    linklist_flags(f->items, ownflag_notowned);
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    f->capacity = int32_t(capacity);
    return f;
}

symbol *fifo_push(fifo *f, symbol *item) {
    if (!f || !f->items || !item) return nullptr;
    if (linklist_insertindex(f->items, item, -1) < 0) return nullptr;
    long count = linklist_getsize(f->items);
    if (count <= f->capacity) return nullptr;
    // The insertion leaves at most one item too many: the last one goes.
    auto *dropped = static_cast<symbol *>(linklist_getindex(f->items, count - 1));
    linklist_chuckindex(f->items, count - 1);
    return dropped;
}

symbol *fifo_touch(fifo *f, symbol *item) {
    if (!f || !f->items || !item) return nullptr;
    long index = linklist_objptr2index(f->items, item);
    if (index == 0) return nullptr;
    if (index > 0) linklist_chuckindex(f->items, index);
    return fifo_push(f, item);
}

kiv_err fifo_putatoms(fifo *f, long argc, const atom *argv, long flags) {
    if (!f || (argc > 0 && !argv)) return KIV_ERR_INVALID_PTR;
    bool inorder = (flags & FIFO_INORDER) != 0;
    bool touch = (flags & FIFO_TOUCH) != 0;
    for (long k = 0; k < argc; k++) {
        symbol *item = atom_as_item(argv[inorder ? k : argc - 1 - k]);
        if (touch)
            fifo_touch(f, item);
        else
            fifo_push(f, item);
    }
    return KIV_ERR_NONE;
}

kiv_err fifo_getatoms(fifo *f, long *argc, atom **argv) {
    if (!f || !f->items || !argc || !argv) return KIV_ERR_INVALID_PTR;
    long count = linklist_getsize(f->items);
    if (count <= 0) return KIV_ERR_NONE;
    auto *items = static_cast<void **>(sysmem_newptr(uint64_t(count) * sizeof(void *)));
    auto *atoms = static_cast<atom *>(sysmem_newptrclear(uint64_t(count) * sizeof(atom)));
    if (!items || !atoms) {
        if (items) sysmem_freeptr(items);
        if (atoms) sysmem_freeptr(atoms);
        return KIV_ERR_OUT_OF_MEMORY;
    }
    count = linklist_makearray(f->items, items, count);
    for (long k = 0; k < count; k++) atom_setsym(&atoms[k], static_cast<symbol *>(items[k]));
    sysmem_freeptr(items);
    *argc = count;
    *argv = atoms;
    return KIV_ERR_NONE;
}

}  // extern "C"
