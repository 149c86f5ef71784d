// Dictionary copies and merges: every chosen entry of the source is stored in
// the destination in the source's order; owned objects are cloned (so nested
// dictionaries are copied all the way down), references stay shared.
#include <cstdint>
#include <cstring>

#include "data/dictionary.h"
#include "kernel/atom_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using namespace kiv;

namespace {

struct CopyContext {
    dictionary *dst;
    symbol **keys;        // copy only these (null-terminated); null: every key
    bool unique;          // skip keys the destination (or, when set, check) already has
    bool object_clone;    // clone through object_clone rather than the "object_clone" message
    const char *message;  // the debugger-output text for an object that gives no clone
    bool failed = false;  // memory ran out: an entry could not be copied
    dictionary *check = nullptr;  // the dictionary the copy is for, when dst is a copy made aside
};

bool key_listed(symbol **keys, symbol *key) {
    for (symbol **k = keys; *k; k++)
        if (*k == key) return true;
    return false;
}

const char *class_text(void *o) {
    if (!o) return "<NULL>";
    if (!object_is_valid(o)) return "";
    symbol *s = object_classname(o);
    return s && s->name ? s->name : "";
}

// A copy of an owned memory block, or null when it cannot be had.
void *copy_block(void *block) {
    uint64_t size = sysmem_ptrsize(block);
    if (size == 0) return nullptr;
    void *copy = sysmem_newptr(size);
    if (copy) std::memcpy(copy, block, size);
    return copy;
}

void store(CopyContext &c, symbol *key, const atom &v, uint32_t flags) {
    if (dictionary_appendatom_flags(c.dst, key, &v, long(flags)) != KIV_ERR_NONE) c.failed = true;
}

void copy_entry(symbol *key, atom v, uint32_t flags, CopyContext &c) {
    if (c.keys && !key_listed(c.keys, key)) return;
    if (c.unique && dictionary_hasentry(c.check ? c.check : c.dst, key)) return;

    if (v.tag != atomtype_obj) {
        store(c, key, v, 0);
        return;
    }
    if (!dictionary_flags_owned(flags)) {
        store(c, key, v, flags);  // a reference: the same object, the same flags
        return;
    }
    if (flags & ownflag_memory) {
        // An owned memory block has no clone: the destination owns a copy of its bytes.
        void *copy = v.value.o ? copy_block(v.value.o) : nullptr;
        if (v.value.o && !copy) {
            c.failed = true;
            return;
        }
        v.value.o = copy;
        if (dictionary_appendatom_flags(c.dst, key, &v, copy ? ownflag_memory : 0) != KIV_ERR_NONE) {
            c.failed = true;
            if (copy) sysmem_freeptr(copy);
        }
        return;
    }
    void *o = v.value.o;
    void *clone = nullptr;
    if (o) {
        if (c.object_clone)
            clone = object_clone(o);
        else
            clone = object_method(o, dictionary_symbols().object_clone);
    }
    if (!clone) {
        if (object_gives_clones(o)) {  // the clone could not be made
            c.failed = true;
            return;
        }
        cpost(c.message, key && key->name ? key->name : "", class_text(o));
    }
    v.value.o = clone;
    if (dictionary_appendatom_flags(c.dst, key, &v, 0) != KIV_ERR_NONE) {
        c.failed = true;
        if (clone) object_free(clone);
    }
}

// Every entry of the source in its order. The source's lock is given back
// around each copy (a clone may reach other objects); entries stored or
// deleted meanwhile are seen as a walk sees them. Stops at the first failure.
void copy_all(dictionary *src, CopyContext &c) {
    dictionary_imp *x = imp(src);
    dict_lock lock(src);
    x->walking++;
    for (int32_t i = 0; i < x->used && !c.failed; i++) {
        dictionary_slot &s = x->slots[i];
        if (s.state & slot_dead) continue;
        symbol *key = s.key;
        atom v = slot_value(s);
        uint32_t flags = slot_flags(s);
        lock.release();
        copy_entry(key, v, flags, c);
        lock.retake();
    }
    x->walking--;
    dictionary_compact_if_sparse(src);
}

const char *const kCloneMessage = "dictionary_clone_cb: non-clonable entity for key %s; class is %s";

// Copies the chosen entries of src into dst whole or not at all: they are
// copied aside first, then moved in at once, so a copy that fails part way
// leaves dst as it was.
kiv_err copy_into(dictionary *src, dictionary *dst, CopyContext c) {
    dictionary *aside = dictionary_new();
    if (!aside) return KIV_ERR_GENERIC;
    c.check = dst;
    c.dst = aside;
    copy_all(src, c);
    kiv_err r = c.failed ? kiv_err(KIV_ERR_GENERIC) : dictionary_move_entries(aside, dst);
    object_free(aside);  // empty once moved; a failed copy's entries go with it
    return r;
}

}  // namespace

extern "C" {

KIV_API dictionary *dictionary_clone(dictionary *src) {
    // Made with the source's slot count at once, as clearing a new dictionary
    // and giving it that count would.
    dictionary *d = dictionary_new_sized(src ? dictionary_slotcount(src) : 0);
    if (d && src) {
        CopyContext c{d, nullptr, false, false, kCloneMessage};
        copy_all(src, c);
        if (c.failed) {  // an incomplete copy is no copy
            object_free(d);
            return nullptr;
        }
    }
    return d;
}

KIV_API kiv_err dictionary_clone_to_existing(dictionary *src, dictionary *dst) {
    if (!src || !dst || src == dst) return KIV_ERR_GENERIC;
    // The copy is made whole aside first: when it fails the destination keeps
    // what it had, never the part of the source copied before the failure.
    dictionary *copy = dictionary_clone(src);
    if (!copy) return KIV_ERR_GENERIC;
    kiv_err r = dictionary_clear_sized(dst, dictionary_slotcount(src));
    if (r == KIV_ERR_NONE) {
        dict_lock lock(dst);
        r = dictionary_swap_entries(dst, copy);
    }
    object_free(copy);  // empty now, or the copy when the destination could not take it
    return r;
}

KIV_API kiv_err dictionary_merge_to_existing(dictionary *src, dictionary *dst) {
    if (!src || !dst || src == dst) return KIV_ERR_GENERIC;
    return copy_into(src, dst, CopyContext{dst, nullptr, false, false, kCloneMessage});
}

KIV_API kiv_err dictionary_copyunique(dictionary *dst, dictionary *src) {
    if (!src || !dst) return KIV_ERR_GENERIC;
    if (src == dst) return KIV_ERR_NONE;  // every key is there already
    return copy_into(src, dst,
                     CopyContext{dst, nullptr, true, true,
                                 "dictionary_copyunique_cb: non-clonable entity for key %s; class is %s"});
}

KIV_API kiv_err dictionary_copyentries(dictionary *src, dictionary *dst, symbol **keys) {
    if (!src || !dst || !keys) return KIV_ERR_GENERIC;
    if (!keys[0]) return KIV_ERR_NONE;
    return copy_into(src, dst, CopyContext{dst, keys, false, false, kCloneMessage});
}

}  // extern "C"
