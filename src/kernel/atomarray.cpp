// Atom arrays: the class "atomarray", its contents operations, cloning, and
// its JSON form through the JSON reader and writer classes (found by name).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "kernel/atom_internal.h"
#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Set once by atomarray_classinit; read without a lock on every atomarray_new.
std::atomic<class_record *> g_atomarray_class{nullptr};

atom *new_block(long count) {
    if (count <= 0 || static_cast<uint64_t>(count) > UINT64_MAX / sizeof(atom)) return nullptr;
    return static_cast<atom *>(sysmem_newptr(static_cast<uint64_t>(count) * sizeof(atom)));
}

// The atoms an array is made with, when few, live in the array's own block
// right after its fields (no block of their own can start there); more, or
// atoms set later, have a block of their own.
constexpr long kInlineAtomsMax = 60;
inline atom *inline_room(atomarray *x) { return reinterpret_cast<atom *>(x + 1); }
inline bool atoms_inline(atomarray *x) { return x->atoms && x->atoms == inline_room(x); }

void free_block(atomarray *x) {
    if (x->atoms && !atoms_inline(x)) sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    x->count = 0;
}

// Appends a list by making a new block, so that atoms taken from the array
// itself stay readable until they are copied.
kiv_err append_list(atomarray *x, long count, const atom *atoms) {
    if (count < 0 || (count > 0 && !atoms)) return KIV_ERR_INVALID_PTR;
    if (x->count == 0) return atomarray_setatoms(x, count, atoms);
    if (count == 0) return KIV_ERR_NONE;
    int64_t total = int64_t(x->count) + count;
    if (total > INT32_MAX) return KIV_ERR_GENERIC;
    atom *block = new_block(static_cast<long>(total));
    if (!block) return KIV_ERR_GENERIC;
    std::memcpy(block, x->atoms, static_cast<size_t>(x->count) * sizeof(atom));
    std::memcpy(block + x->count, atoms, static_cast<size_t>(count) * sizeof(atom));
    free_block(x);
    x->atoms = block;
    x->count = static_cast<int32_t>(total);
    return KIV_ERR_NONE;
}

// Moves atoms kept inside the array to a block of their own. False when it
// cannot be had (the array is unchanged).
bool own_block(atomarray *x) {
    if (!atoms_inline(x)) return true;
    atom *block = new_block(x->count);
    if (!block) return false;
    std::memcpy(block, x->atoms, static_cast<size_t>(x->count) * sizeof(atom));
    x->atoms = block;
    return true;
}

void atomarray_free(void *object) {
    auto *x = static_cast<atomarray *>(object);
    if (x->flags & ATOMARRAY_FLAG_FREECHILDREN) {
        for (long i = 0; i < x->count; i++) {
            atom &a = x->atoms[i];
            // Only objects that are still alive are freed.
            if (a.tag == atomtype_obj && a.value.o && object_is_valid(a.value.o)) freeobject_valid(a.value.o);
        }
    }
    free_block(x);
}

// A new array of the class holding a copy of the atoms and the given flags.
atomarray *make_array(long count, const atom *atoms, long flags) {
    atomarray *x = atomarray_new(count, atoms);
    if (x) x->flags = static_cast<int32_t>(flags);
    return x;
}

symbol *sym_of(const char *name) { return gensym(name); }

// ---- the messages, each with the exact signature object_method calls -------------------

using P = void *;
P as_result(intptr_t v) { return reinterpret_cast<P>(v); }
atomarray *self(P x) { return static_cast<atomarray *>(x); }
long as_long(P p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

P m_setatoms(P x, P count, P atoms, P, P, P, P, P, P) {
    return as_result(atomarray_setatoms(self(x), as_long(count), static_cast<atom *>(atoms)));
}
P m_getatoms(P x, P count, P atoms, P, P, P, P, P, P) {
    return as_result(atomarray_getatoms(self(x), static_cast<long *>(count), static_cast<atom **>(atoms)));
}
P m_copyatoms(P x, P count, P atoms, P, P, P, P, P, P) {
    return as_result(atomarray_copyatoms(self(x), static_cast<long *>(count), static_cast<atom **>(atoms)));
}
P m_getindex(P x, P index, P a, P, P, P, P, P, P) {
    return as_result(atomarray_getindex(self(x), as_long(index), static_cast<atom *>(a)));
}
P m_setindex(P x, P index, P a, P, P, P, P, P, P) {
    atomarray *arr = self(x);
    long i = as_long(index);
    if (!a || i < 0 || i >= arr->count) return as_result(KIV_ERR_GENERIC);
    arr->atoms[i] = *static_cast<atom *>(a);
    return as_result(KIV_ERR_NONE);
}
P m_duplicate(P x, P, P, P, P, P, P, P, P) { return atomarray_duplicate(self(x)); }
P m_getsize(P x, P, P, P, P, P, P, P, P) { return as_result(atomarray_getsize(self(x))); }
P m_clone(P x, P, P, P, P, P, P, P, P) { return atomarray_clone(self(x)); }
P m_append(P x, P a, P, P, P, P, P, P, P) { return as_result(atomarray_appendatom(self(x), static_cast<atom *>(a))); }
P m_appendatoms(P x, P count, P atoms, P, P, P, P, P, P) {
    return as_result(atomarray_appendatoms(self(x), as_long(count), static_cast<atom *>(atoms)));
}
P m_chuckindex(P x, P index, P, P, P, P, P, P, P) { return as_result(atomarray_chuckindex(self(x), as_long(index))); }
P m_clear(P x, P, P, P, P, P, P, P, P) { return as_result(atomarray_clear(self(x))); }
P m_funall(P x, P fun, P arg, P, P, P, P, P, P) {
    atomarray_funall(self(x), reinterpret_cast<atomarray_fun>(reinterpret_cast<uintptr_t>(fun)), arg);
    return nullptr;
}

// The array as JSON text, written by a "jsonwriter" and handed over to the caller.
P m_serializeblob(P x, P out, P, P, P, P, P, P, P) {
    if (!x || !out) return as_result(KIV_ERR_GENERIC);
    *static_cast<sysmem_handle **>(out) = nullptr;
    void *writer = object_new(sym_of("nobox"), sym_of("jsonwriter"));
    if (!writer) return as_result(KIV_ERR_GENERIC);
    P result = object_method(writer, sym_of("writeatomarray"), x);
    sysmem_handle *text = nullptr;
    object_method(writer, sym_of("getoutput"), &text);
    object_method(writer, sym_of("detachoutput"), 1);
    object_free(writer);
    *static_cast<sysmem_handle **>(out) = text;
    return result;
}

// Takes the contents of a JSON array text, parsed by a "jsonreader".
P m_deserializeblob(P x, P, P text, P, P, P, P, P, P) {
    if (!x || !text) return as_result(KIV_ERR_GENERIC);
    void *reader = object_new(sym_of("nobox"), sym_of("jsonreader"));
    if (!reader) return as_result(KIV_ERR_GENERIC);
    atom parsed;
    parsed.tag = atomtype_nothing;
    parsed.value.l = 0;
    P result = object_method(reader, sym_of("parse"), text, &parsed);
    object_free(reader);
    if (parsed.tag != atomtype_obj || !parsed.value.o) return result;
    if (!atomisatomarray(&parsed)) {
        freeobject(parsed.value.o);
        return result;
    }
    atomarray *arr = self(x), *other = static_cast<atomarray *>(parsed.value.o);
    // Atoms kept inside an array stay there: those of either side move to a
    // block of their own first, so that each side can take the other's.
    if (!own_block(arr) || !own_block(other)) {
        freeobject(other);
        return as_result(KIV_ERR_GENERIC);
    }
    std::swap(arr->count, other->count);
    std::swap(arr->atoms, other->atoms);
    freeobject(other);  // now holding the old contents
    for (long i = 0; i < arr->count; i++) {
        atom &a = arr->atoms[i];
        if (!atomisstring(&a)) continue;
        void *string_object = a.value.o;
        atom_setsym(&a, atom_getsym(&a));
        freeobject(string_object);
    }
    return result;
}

P constructor(P count, P atoms, P, P, P, P, P, P) { return atomarray_new(as_long(count), static_cast<atom *>(atoms)); }

}  // namespace

void atomarray_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("atomarray", as_method(&constructor), as_method(&atomarray_free),
                                    long(sizeof(atomarray)), nullptr, atomtype_cant, 0);
        if (!c) return;
        struct {
            const char *name;
            method fn;
        } const messages[] = {
            {"setatoms", as_method(&m_setatoms)},       {"setvalueof", as_method(&m_setatoms)},
            {"setatoms64", as_method(&m_setatoms)},     {"getatoms", as_method(&m_getatoms)},
            {"getatoms64", as_method(&m_getatoms)},     {"copyatoms", as_method(&m_copyatoms)},
            {"getvalueof", as_method(&m_copyatoms)},    {"getindex", as_method(&m_getindex)},
            {"setindex", as_method(&m_setindex)},       {"duplicate", as_method(&m_duplicate)},
            {"getsize", as_method(&m_getsize)},         {"object_clone", as_method(&m_clone)},
            {"append", as_method(&m_append)},           {"appendatoms", as_method(&m_appendatoms)},
            {"chuckindex", as_method(&m_chuckindex)},   {"clear", as_method(&m_clear)},
            {"funall", as_method(&m_funall)},           {"serializeblob", as_method(&m_serializeblob)},
            {"deserializeblob", as_method(&m_deserializeblob)},
        };
        for (const auto &m : messages) class_addmethod(c, m.fn, m.name, atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_atomarray_class.store(c, std::memory_order_release);
    });
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API atomarray *atomarray_new(long count, const atom *atoms) {
    class_record *c = g_atomarray_class.load(std::memory_order_acquire);
    if (!c) {
        atomarray_classinit();
        if (!(c = g_atomarray_class.load(std::memory_order_acquire))) return nullptr;
    }
    bool filled = count > 0 && atoms;
    if (filled && count > INT32_MAX) return nullptr;  // more than an array holds
    if (filled && count <= kInlineAtomsMax) {
        void *room = nullptr;
        if (auto *x = static_cast<atomarray *>(object_alloc_trailing(c, size_t(count) * sizeof(atom), &room))) {
            std::memcpy(room, atoms, static_cast<size_t>(count) * sizeof(atom));
            x->atoms = static_cast<atom *>(room);
            x->count = static_cast<int32_t>(count);
            x->flags = 0;
            return x;
        }
    }
    auto *x = static_cast<atomarray *>(object_alloc(c));
    if (!x) return nullptr;
    x->count = 0;
    x->atoms = nullptr;
    x->flags = 0;
    if (filled) {
        // An array without the atoms asked for is no array: null, not an empty one.
        atom *block = new_block(count);
        if (!block) {
            freeobject(x);
            return nullptr;
        }
        std::memcpy(block, atoms, static_cast<size_t>(count) * sizeof(atom));
        x->atoms = block;
        x->count = static_cast<int32_t>(count);
    }
    return x;
}

KIV_API kiv_err atomarray_setatoms(atomarray *x, long count, const atom *atoms) {
    if (!x) return KIV_ERR_GENERIC;
    if (count > 0 && !atoms) return KIV_ERR_INVALID_PTR;
    if (count > 0 && count == x->count) {
        std::memmove(x->atoms, atoms, static_cast<size_t>(count) * sizeof(atom));
        return KIV_ERR_NONE;
    }
    atom *block = count > 0 && count <= INT32_MAX ? new_block(count) : nullptr;
    if (block) std::memcpy(block, atoms, static_cast<size_t>(count) * sizeof(atom));
    free_block(x);  // after the copy: the atoms may have come from this block
    if (!block) return KIV_ERR_GENERIC;
    x->atoms = block;
    x->count = static_cast<int32_t>(count);
    return KIV_ERR_NONE;
}

KIV_API kiv_err atomarray_getatoms(atomarray *x, long *count, atom **atoms) {
    if (!x || !count || !atoms) return KIV_ERR_GENERIC;
    *count = x->count;
    *atoms = x->atoms;
    return KIV_ERR_NONE;
}

KIV_API kiv_err atomarray_copyatoms(atomarray *x, long *count, atom **atoms) {
    if (!x || !count) return KIV_ERR_GENERIC;
    return atoms_copyout(x->count, x->atoms, count, atoms);
}

KIV_API kiv_err atomarray_getindex(atomarray *x, long index, atom *a) {
    if (!x || !a || index < 0 || index >= x->count) return KIV_ERR_GENERIC;
    *a = x->atoms[index];
    return KIV_ERR_NONE;
}

KIV_API long atomarray_getsize(atomarray *x) { return x ? x->count : -1; }

KIV_API long atomarray_getflags(atomarray *x) { return x ? x->flags : -1; }

KIV_API void atomarray_flags(atomarray *x, long flags) {
    if (x) x->flags = static_cast<int32_t>(flags);
}

KIV_API kiv_err atomarray_appendatom(atomarray *x, const atom *a) {
    if (!x || !a) return KIV_ERR_GENERIC;
    return append_list(x, 1, a);
}

KIV_API kiv_err atomarray_appendatoms(atomarray *x, long count, const atom *atoms) {
    if (!x) return KIV_ERR_GENERIC;
    return append_list(x, count, atoms);
}

KIV_API kiv_err atomarray_chuckindex(atomarray *x, long index) {
    if (!x || index < 0 || index >= x->count) return KIV_ERR_GENERIC;
    long last = x->count - 1;
    std::memmove(x->atoms + index, x->atoms + index + 1, static_cast<size_t>(last - index) * sizeof(atom));
    if (last == 0) {
        free_block(x);
        return KIV_ERR_NONE;
    }
    // A smaller block; when none can be had the old one simply keeps a spare
    // slot (as atoms inside the array always do).
    if (!atoms_inline(x))
        if (void *smaller = sysmem_resizeptr(x->atoms, static_cast<uint64_t>(last) * sizeof(atom)))
            x->atoms = static_cast<atom *>(smaller);
    x->count = static_cast<int32_t>(last);
    return KIV_ERR_NONE;
}

KIV_API kiv_err atomarray_clear(atomarray *x) {
    if (!x) return KIV_ERR_GENERIC;
    free_block(x);
    return KIV_ERR_NONE;
}

KIV_API void atomarray_funall(atomarray *x, atomarray_fun fun, void *arg) {
    if (!x || !fun) return;
    // Count and block are read afresh: the function may change the array.
    for (long i = 0; i < x->count; i++) fun(&x->atoms[i], arg);
}

KIV_API atomarray *atomarray_duplicate(atomarray *x) {
    if (!x) return nullptr;
    return make_array(x->count, x->atoms, 0);
}

KIV_API atomarray *atomarray_clone(atomarray *x) {
    if (!x) return nullptr;
    atomarray *copy = make_array(x->count, x->atoms, x->flags);
    if (!copy) return nullptr;
    symbol *clone_selector = gensym("object_clone");
    for (long i = 0; i < copy->count; i++) {
        atom &a = copy->atoms[i];
        if (a.tag != atomtype_obj) continue;
        void *original = a.value.o;
        void *clone = original ? object_method(original, clone_selector) : nullptr;
        a.value.o = clone;
        if (clone) continue;
        if (object_gives_clones(original)) {
            // Its clone could not be made (memory ran out): the copy would lack
            // a value, so there is no copy. The clones made so far go with it.
            free_clones(copy->atoms, x->atoms, i);
            free_block(copy);
            freeobject(copy);
            return nullptr;
        }
        const char *name = "<NULL>";
        if (original) {
            symbol *s = object_is_valid(original) ? object_classname(original) : nullptr;
            name = s && s->name ? s->name : "";
        }
        cpost("atomarray_clone: non-clonable entity; class is %s", name);
    }
    return copy;
}

}  // extern "C"
