// Attribute objects: the four attribute classes, their value types and default
// accessors, the messages every attribute answers, filters on the way in and
// out, the display text of a value and the count format of its arguments.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "os/os.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// ---- symbols ----------------------------------------------------------------------------------

struct AttrSymbols {
    // Interned type names and message selectors, so that types and selectors can be told apart by
    // comparing pointers.
    symbol *t_char, *t_long, *t_int32, *t_atom_long, *t_float32, *t_float64, *t_symbol, *t_object, *t_pointer,
        *t_atom, *t_filepath;
    symbol *get, *set, *filter, *nobox;
};

// The local static is filled on the first call, and C++ lets just one thread do so while others
// wait. attributes_classinit calls this early so that the table exists before the classes do.
const AttrSymbols &asym() {
    static const AttrSymbols s = [] {
        AttrSymbols k{};
        k.t_char = gensym("char");
        k.t_long = gensym("long");
        k.t_int32 = gensym("int32");
        k.t_atom_long = gensym("atom_long");
        k.t_float32 = gensym("float32");
        k.t_float64 = gensym("float64");
        k.t_symbol = gensym("symbol");
        k.t_object = gensym("object");
        k.t_pointer = gensym("pointer");
        k.t_atom = gensym("atom");
        k.t_filepath = gensym("filepath");
        k.get = gensym("get");
        k.set = gensym("set");
        k.filter = gensym("filter");
        k.nobox = gensym("nobox");
        return k;
    }();
    return s;
}

// ---- value types --------------------------------------------------------------------------------

enum class vtype { t_char, t_long, t_atom_long, t_float32, t_float64, t_symbol, t_object, t_atom, t_filepath, other };

// Folds the type names into storage forms: long and int32 share one form, and so do object and
// pointer. A null type or an unlisted name gives other, whose size is 0.
vtype vtype_of(const symbol *type) {
    const AttrSymbols &s = asym();
    if (!type) return vtype::other;
    if (type == s.t_char) return vtype::t_char;
    if (type == s.t_long || type == s.t_int32) return vtype::t_long;
    if (type == s.t_atom_long) return vtype::t_atom_long;
    if (type == s.t_float32) return vtype::t_float32;
    if (type == s.t_float64) return vtype::t_float64;
    if (type == s.t_symbol) return vtype::t_symbol;
    if (type == s.t_object || type == s.t_pointer) return vtype::t_object;
    if (type == s.t_atom) return vtype::t_atom;
    if (type == s.t_filepath) return vtype::t_filepath;
    return vtype::other;
}

// Sizes in the owner's memory, not those of the C++ types of the same name: the type long takes 4
// bytes even where a C++ long has 8, and atom_long takes 8. A size of 0 tells the accessors to
// leave memory alone.
size_t vtype_size(vtype t) {
    switch (t) {
        case vtype::t_char: return 1;
        case vtype::t_long: return 4;
        case vtype::t_atom_long: return 8;
        case vtype::t_float32: return 4;
        case vtype::t_float64: return 8;
        case vtype::t_symbol: return sizeof(symbol *);
        case vtype::t_object: return sizeof(void *);
        case vtype::t_atom: return sizeof(atom);
        case vtype::t_filepath: return 2;
        case vtype::other: return 0;
    }
    return 0;
}

// The element size of an attribute's type, posting for a type outside the table.
size_t element_size(const symbol *type) {
    vtype t = vtype_of(type);
    if (t == vtype::other) post("attribute: unknown type '%s'", type && type->name ? type->name : "NULL");
    return vtype_size(t);
}

// Bytes of a value block of n elements (at least one byte, so that a type of
// size 0 still keeps its count).
uint64_t block_bytes(uint64_t n, size_t element) {
    uint64_t bytes = n * element;
    return bytes ? bytes : 1;
}

// Stored form to atom and back. Elements may sit at any byte offset inside an
// owner, so they are copied bytewise. A 16-bit path id is stored only by the
// offset class (filepath false elsewhere: such values read 0 and store nothing).
void element_to_atom(vtype t, const char *p, atom *a, bool filepath) {
    switch (t) {
        // Read as unsigned, so a stored byte of 0xFF comes out as 255 and not as -1, whatever the
        // sign of char on the platform.
        case vtype::t_char: atom_setlong(a, static_cast<unsigned char>(*p)); return;
        case vtype::t_long: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            atom_setlong(a, v);
            return;
        }
        case vtype::t_atom_long: {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            atom_setlong(a, v);
            return;
        }
        case vtype::t_float32: {
            float v;
            std::memcpy(&v, p, sizeof v);
            atom_setfloat(a, v);
            return;
        }
        case vtype::t_float64: {
            double v;
            std::memcpy(&v, p, sizeof v);
            atom_setfloat(a, v);
            return;
        }
        case vtype::t_symbol: {
            symbol *v;
            std::memcpy(&v, p, sizeof v);
            atom_setsym(a, v);
            return;
        }
        case vtype::t_object: {
            void *v;
            std::memcpy(&v, p, sizeof v);
            atom_setobj(a, v);
            return;
        }
        case vtype::t_atom: std::memcpy(a, p, sizeof(atom)); return;
        case vtype::t_filepath:
            if (filepath) {
                int16_t v;
                std::memcpy(&v, p, sizeof v);
                atom_setlong(a, v);
                return;
            }
            break;
        case vtype::other: break;
    }
    // Reached for an unknown type and for a filepath outside the offset class. The atom still gets
    // a value, so a caller never reads it uninitialised.
    atom_setlong(a, 0);
}

// The reverse of element_to_atom. Values too wide for the stored form are narrowed without an
// error, and an unknown type leaves the destination bytes as they were.
void atom_to_element(vtype t, const atom *a, char *p, bool filepath) {
    switch (t) {
        // Keeps the low 8 bits: 300 is stored as 44, and -1 as 255.
        case vtype::t_char: *p = static_cast<char>(static_cast<unsigned char>(atom_getlong(a) & 0xFF)); return;
        case vtype::t_long: {
            // Keeps the low 32 bits, so 4294967297 is stored as 1.
            int32_t v = static_cast<int32_t>(atom_getlong(a));
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_atom_long: {
            int64_t v = atom_getlong(a);
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_float32: {
            float v = static_cast<float>(atom_getfloat(a));
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_float64: {
            double v = atom_getfloat(a);
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_symbol: {
            symbol *v = atom_getsym(a);
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_object: {
            // The tag is checked first: an atom that holds a number or a symbol stores null, since
            // its bits must not be taken for an object pointer.
            void *v = a->tag == atomtype_obj ? a->value.o : nullptr;
            std::memcpy(p, &v, sizeof v);
            return;
        }
        case vtype::t_atom: std::memcpy(p, a, sizeof(atom)); return;
        case vtype::t_filepath:
            if (filepath) {
                int16_t v = static_cast<int16_t>(atom_getlong(a));
                std::memcpy(p, &v, sizeof v);
            }
            return;
        case vtype::other: return;
    }
}

// ---- records and classes ----------------------------------------------------------------------

class_record *g_value_class = nullptr;
// The class pointers are set by define_classes and serve two ends: the constructors refuse to work
// while theirs is null, and attribute_kind recognises an object by comparing its class with them.
class_record *g_offset_class = nullptr;
class_record *g_array_class = nullptr;
class_record *g_ts_class = nullptr;

// Unchecked casts. One object is viewed both through common_of and through its own record type, so
// the common part has to stay the first member of each record. Code that may be handed some other
// object asks is_attribute or attribute_kind first.
attribute_common *common_of(void *x) { return static_cast<attribute_common *>(x); }
attribute_record *value_of(void *x) { return static_cast<attribute_record *>(x); }
attr_offset_record *offset_of(void *x) { return static_cast<attr_offset_record *>(x); }
attr_offset_array_record *array_of(void *x) { return static_cast<attr_offset_array_record *>(x); }
attribute_threadspecific_record *ts_of(void *x) { return static_cast<attribute_threadspecific_record *>(x); }

// The flags are read and changed by several threads without a lock, so each access goes through
// atomic_ref. Relaxed order is enough here because no other data is published through them.
std::atomic_ref<uint32_t> flags_ref(void *x) { return std::atomic_ref<uint32_t>(common_of(x)->flags); }

// The attribute's own lock, or the global critical section.
class ValueLock {
   public:
    // Keeps its own copy of the lock handle, so the destructor leaves the same region that was
    // entered. A method that holds a ValueLock keeps it until it returns, early returns included.
    explicit ValueLock(attribute_record *x) : lock_(x->lock) { critical_enter(lock_); }
    ~ValueLock() { critical_exit(lock_); }
    ValueLock(const ValueLock &) = delete;
    ValueLock &operator=(const ValueLock &) = delete;

   private:
    critical_region lock_;
};

// A getter's output: the caller's array when it gave one, else a new block.
// Answers the array to fill (null when n is 0) and sets *n to the number to
// write; false when the block cannot be allocated.
bool getter_output(long *count, atom **atoms, long *n) {
    // A caller's array is used when *count is nonzero: with room for 4 and 6 values to give, *n
    // becomes 4. A negative *count gives 0. With *count at 0 the pointer in *atoms is replaced,
    // and the caller must free the new block with sysmem_freeptr.
    if (*count != 0 && *atoms) {
        *n = std::max(0L, std::min(*count, *n));
        return true;
    }
    if (*n <= 0) {
        *n = 0;
        *atoms = nullptr;
        return true;
    }
    *atoms = static_cast<atom *>(sysmem_newptr(uint64_t(*n) * sizeof(atom)));
    if (!*atoms) {
        *n = 0;
        return false;
    }
    return true;
}

// ---- default accessors: "attribute" -------------------------------------------------------------

kiv_err value_store(void *attr, long count, atom *atoms) {
    attribute_record *x = value_of(attr);
    vtype t = vtype_of(x->common.type);
    size_t element = element_size(x->common.type);
    ValueLock lock(x);
    // An empty write is no error for this class: it drops the block and leaves the attribute with
    // no values, and value_get then reports a count of 0.
    if (count <= 0 || !atoms) {
        sysmem_freeptr(x->value);
        x->value = nullptr;
        x->count = 0;
        return KIV_ERR_NONE;
    }
    // A type changed since the block was made may need a larger block.
    if (count != x->count || !x->value || sysmem_ptrsize(x->value) < block_bytes(uint64_t(count), element)) {
        // The old block goes before the new one is made, and pointer and count are cleared with
        // it. If the allocation fails, the attribute is empty and consistent, though its former
        // values are gone.
        sysmem_freeptr(x->value);
        x->value = nullptr;
        x->count = 0;
        // The count is stored as an int32_t, so a larger one is refused before the narrowing.
        if (count > INT32_MAX) return KIV_ERR_OUT_OF_MEMORY;
        x->value = static_cast<char *>(sysmem_newptrclear(block_bytes(uint64_t(count), element)));
        if (!x->value) return KIV_ERR_OUT_OF_MEMORY;
        x->count = int32_t(count);
    }
    // With an unknown type the count is kept but no values are stored; value_get then answers that
    // many zeros.
    if (element)
        for (long i = 0; i < count; i++) atom_to_element(t, &atoms[i], x->value + size_t(i) * element, false);
    return KIV_ERR_NONE;
}

// The owner is unused because the value lives in the attribute itself. The work sits in
// value_store so that its lock is released before the change is counted.
kiv_err value_set(void *, void *attr, long count, atom *atoms) {
    if (!attr) return KIV_ERR_INVALID_PTR;
    kiv_err r = value_store(attr, count, atoms);
    attr_attrs_changed();  // the record may be an attribute's attribute: counted once it is written
    return r;
}

kiv_err value_get(void *, void *attr, long *count, atom **atoms) {
    if (!attr || !count || !atoms) return KIV_ERR_INVALID_PTR;
    attribute_record *x = value_of(attr);
    vtype t = vtype_of(x->common.type);
    size_t element = element_size(x->common.type);
    ValueLock lock(x);
    // The count is then capped by the size of the block. Three int32 values take 12 bytes; if the
    // type is later set to float64, 12 / 8 leaves one readable element and keeps the loop inside
    // the block.
    long n = x->value ? x->count : 0;
    // Never more elements than the block holds (its type may have changed since).
    if (element && n > 0) n = std::min<long>(n, long(sysmem_ptrsize(x->value) / element));
    if (!getter_output(count, atoms, &n)) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // Runs with the lock still held, so another thread cannot free or replace the block while its
    // elements are being converted.
    for (long i = 0; i < n; i++) {
        if (element)
            element_to_atom(t, x->value + size_t(i) * element, &(*atoms)[i], false);
        else
            atom_setlong(&(*atoms)[i], 0);
    }
    *count = n;
    return KIV_ERR_NONE;
}

// ---- default accessors: "attr_offset" --------------------------------------------------------------

kiv_err offset_set(void *owner, void *attr, long count, atom *atoms) {
    // Unlike value_store, this refuses an empty write, because a single field of the owner cannot
    // be made empty. Atoms after the first are ignored.
    if (!attr || count <= 0 || !atoms || !owner) return KIV_ERR_INVALID_PTR;
    attr_offset_record *x = offset_of(attr);
    vtype t = vtype_of(x->common.type);
    // The offset counts bytes from the start of the owner. No lock is taken, so threads that share
    // an owner have to arrange their own order of access.
    if (element_size(x->common.type)) atom_to_element(t, atoms, static_cast<char *>(owner) + x->offset, true);
    return KIV_ERR_NONE;
}

kiv_err offset_get(void *owner, void *attr, long *count, atom **atoms) {
    if (!attr || !count || !atoms || !owner) return KIV_ERR_INVALID_PTR;
    attr_offset_record *x = offset_of(attr);
    long n = 1;
    if (!getter_output(count, atoms, &n)) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // n is 1 unless the caller gave an array with a negative count, which getter_output turns into
    // 0; then nothing may be written to *atoms.
    if (n > 0) {
        vtype t = vtype_of(x->common.type);
        if (element_size(x->common.type))
            element_to_atom(t, static_cast<char *>(owner) + x->offset, *atoms, true);
        else
            atom_setlong(*atoms, 0);
    }
    *count = n;
    return KIV_ERR_NONE;
}

// ---- default accessors: "attr_offset_array" ------------------------------------------------------

kiv_err array_set(void *owner, void *attr, long count, atom *atoms) {
    // Null atoms or a count below 1 mean no values, which is allowed here. Values beyond the
    // capacity are dropped and the call still succeeds: 6 values for an array of 4 store the first
    // 4.
    if (!attr || !owner) return KIV_ERR_INVALID_PTR;
    attr_offset_array_record *x = array_of(attr);
    vtype t = vtype_of(x->common.type);
    size_t element = element_size(x->common.type);
    long capacity = std::max<long>(0, x->size);
    long n = atoms ? std::max(0L, std::min(count, capacity)) : 0;
    char *base = static_cast<char *>(owner) + x->offset;
    if (element)
        for (long i = 0; i < n; i++) atom_to_element(t, &atoms[i], base + size_t(i) * element, false);
    // A countoffset of 0 means the owner has no count field. With one, storing n is enough, as
    // array_get stops there and stale elements behind it are never read. Without one, array_get
    // reports the full capacity, so the unused tail has to be cleared.
    if (x->countoffset) {
        int32_t stored = int32_t(n);
        std::memcpy(static_cast<char *>(owner) + x->countoffset, &stored, sizeof stored);
        return KIV_ERR_NONE;
    }
    // Elements past the values are cleared; atoms are left as they are.
    if (element && t != vtype::t_atom && n < capacity)
        std::memset(base + size_t(n) * element, 0, size_t(capacity - n) * element);
    return KIV_ERR_NONE;
}

kiv_err array_get(void *owner, void *attr, long *count, atom **atoms) {
    if (!attr || !count || !atoms || !owner) return KIV_ERR_INVALID_PTR;
    attr_offset_array_record *x = array_of(attr);
    long capacity = std::max<long>(0, x->size);
    // Without a count field the whole capacity is reported, however few values were written: 2
    // floats put in an array of 4 read back as those 2 and two zeros.
    long n = capacity;
    if (x->countoffset) {
        int32_t stored;
        std::memcpy(&stored, static_cast<char *>(owner) + x->countoffset, sizeof stored);
        // A count field is only trusted within the array's capacity.
        n = std::clamp<long>(stored, 0, capacity);
    }
    if (!getter_output(count, atoms, &n)) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    vtype t = vtype_of(x->common.type);
    size_t element = element_size(x->common.type);
    const char *base = static_cast<char *>(owner) + x->offset;
    for (long i = 0; i < n; i++) {
        if (element)
            element_to_atom(t, base + size_t(i) * element, &(*atoms)[i], false);
        else
            atom_setlong(&(*atoms)[i], 0);
    }
    *count = n;
    return KIV_ERR_NONE;
}

// ---- default accessors: "attribute_threadspecific" -------------------------------------------------

kiv_err ts_set(void *, void *attr, long count, atom *atoms) {
    if (!attr) return KIV_ERR_INVALID_PTR;
    // An empty write stores 0. The number is kept in the thread's slot itself, in place of a
    // pointer, so nothing is allocated and nothing has to be freed when a thread ends. The
    // attribute's type plays no part.
    int64_t v = count > 0 && atoms ? atom_getlong(atoms) : 0;
    int slot = int(ts_of(attr)->slot);
    // ts_free leaves -1 in the slot. A negative slot drops the value, and the call still reports
    // success.
    if (slot >= 0) os::tls_set(slot, reinterpret_cast<void *>(static_cast<intptr_t>(v)));
    return KIV_ERR_NONE;
}

kiv_err ts_get(void *, void *attr, long *count, atom **atoms) {
    if (!attr || !count || !atoms) return KIV_ERR_INVALID_PTR;
    long n = 1;
    if (!getter_output(count, atoms, &n)) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    int slot = int(ts_of(attr)->slot);
    if (n > 0) atom_setlong(*atoms, slot >= 0 ? reinterpret_cast<intptr_t>(os::tls_get(slot)) : 0);
    *count = n;
    return KIV_ERR_NONE;
}

// The accessor that m_setmethod puts back when it is given a null function. An object of some
// other class has no default and gets null.
method default_getter(attr_kind k) {
    switch (k) {
        case attr_kind::value: return as_method(&value_get);
        case attr_kind::offset: return as_method(&offset_get);
        case attr_kind::offset_array: return as_method(&array_get);
        case attr_kind::threadspecific: return as_method(&ts_get);
        case attr_kind::none: break;
    }
    return nullptr;
}

method default_setter(attr_kind k) {
    switch (k) {
        case attr_kind::value: return as_method(&value_set);
        case attr_kind::offset: return as_method(&offset_set);
        case attr_kind::offset_array: return as_method(&array_set);
        case attr_kind::threadspecific: return as_method(&ts_set);
        case attr_kind::none: break;
    }
    return nullptr;
}

// ---- filters ------------------------------------------------------------------------------------------

// A filter receives the symbol "filter" first, then the count, the atoms, the
// owner and the attribute; it may change the atoms in place.
void run_filter(void *filter, long count, atom *atoms, void *owner, void *attr) {
    // The symbol is passed twice: the first selects the message and the second is the filter
    // method's own symbol argument. The answer is ignored, so a filter acts just by changing the
    // atoms.
    symbol *f = asym().filter;
    object_method(filter, f, f, count, atoms, owner, attr);
}

// Size of the stack copy in set_filtered. While a set filter is in place, a write of 300 values
// passes on the first 256. Reading has no such limit, since get_filtered works on the getter's
// output.
constexpr long filter_max_atoms = 256;

// Has the signature of a getter, so getmethod_of can hand it out in place of the real one. The
// filter changes the atoms the getter produced; with the default getters these are converted
// copies, so the stored value stays as it was.
kiv_err get_filtered(void *owner, void *attr, long *count, atom **atoms) {
    attribute_common *c = common_of(attr);
    if (!c->getter) return KIV_ERR_GENERIC;
    kiv_err r = method_as<attr_getter>(c->getter)(owner, attr, count, atoms);
    // The filter is skipped when the getter gave no values. It runs whatever the getter answered,
    // and the getter's result is what the caller receives.
    if (void *filter = c->getfilter; filter && count && atoms && *count > 0 && *atoms)
        run_filter(filter, *count, *atoms, owner, attr);
    return r;
}

// Stands in for the setter while a set filter is installed. The filter works on a local copy,
// because it changes atoms in place and the caller's array must keep its contents.
kiv_err set_filtered(void *owner, void *attr, long count, atom *atoms) {
    attribute_common *c = common_of(attr);
    if (!c->setter) return KIV_ERR_GENERIC;
    atom local[filter_max_atoms];
    // Null atoms or a negative count become 0 values. The filter and the setter are still called
    // then, so both have to accept a count of 0.
    long n = atoms ? std::clamp(count, 0L, filter_max_atoms) : 0;
    if (n) std::memcpy(local, atoms, size_t(n) * sizeof(atom));
    if (void *filter = c->setfilter) run_filter(filter, n, local, owner, attr);
    return method_as<attr_setter>(c->setter)(owner, attr, n, local);
}

// Picks the filtering wrapper or the bare accessor by what is installed at this moment. A bare
// accessor fetched earlier bypasses a filter added later, so a caller that keeps the pointer must
// fetch it again once the attribute changes.
method getmethod_of(void *attr, bool get) {
    attribute_common *c = common_of(attr);
    if (get) {
        if (!c->getter) return nullptr;
        return c->getfilter ? as_method(&get_filtered) : c->getter;
    }
    if (!c->setter) return nullptr;
    return c->setfilter ? as_method(&set_filtered) : c->setter;
}

kiv_err install_filter(void *attr, void *filter, bool set) {
    if (!attr) return KIV_ERR_INVALID_PTR;
    // An object whose class has no filter message answers with method_false_fn and is refused,
    // before the attribute is touched. A null filter is let through and removes the present one.
    if (filter && object_getmethod(filter, asym().filter) == method_false_fn()) return KIV_ERR_GENERIC;
    attribute_common *c = common_of(attr);
    if (set) {
        void *old = c->setfilter;
        // Installing the filter already in place keeps it.
        if (old && old != filter && object_is_valid(old)) object_free(old);
        c->setfilter = filter;
    } else {
        c->getfilter = filter;
    }
    attr_attrs_changed();
    return KIV_ERR_NONE;
}

// ---- sizes ---------------------------------------------------------------------------------------------

long size_of(void *attr, attr_kind k) {
    // The four classes of this library are read directly. An object of another class that behaves
    // as an attribute is asked by message instead. The size of a value attribute can be 0 after an
    // empty write.
    switch (k) {
        case attr_kind::value: return value_of(attr)->count;
        case attr_kind::offset: return 1;
        case attr_kind::offset_array: return array_of(attr)->size;
        case attr_kind::threadspecific: return 1;
        case attr_kind::none: break;
    }
    return reinterpret_cast<intptr_t>(object_method(attr, gensym("getsize")));
}

// ---- display text ------------------------------------------------------------------------------------

// Length in bytes of the first k UTF-8 characters of text (len bytes), and
// whether the text has more characters than that.
size_t utf8_prefix(const char *text, size_t len, long k, bool *longer) {
    // UTF-8 continuation bytes start with the bits 10 and are skipped, so just the first byte of a
    // character counts. For a text of h, e-acute and l (4 bytes) with k 2, the scan meets a third
    // character at byte 3 and answers 3.
    long chars = 0;
    for (size_t i = 0; i < len; i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == k) {
            *longer = true;
            return i;
        }
        chars++;
    }
    *longer = false;
    return len;
}

// Cuts n back so that text[0..n) does not end inside a UTF-8 character.
size_t utf8_boundary(const char *text, size_t n, size_t len) {
    // text[n] is the first byte that would be dropped. If it is a continuation byte, the cut falls
    // inside a character and n moves back to its first byte: cutting a two-byte character after
    // one byte gives 0. The early return keeps that read within the text.
    if (n >= len) return len;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

// False means the type has no display text: objects, file paths and unknown types. The numeric
// answer tells gettext_of whether maxatoms applies.
bool text_type(vtype t, bool *numeric) {
    switch (t) {
        case vtype::t_char:
        case vtype::t_long:
        case vtype::t_atom_long:
        case vtype::t_float32:
        case vtype::t_float64: *numeric = true; return true;
        case vtype::t_symbol:
        case vtype::t_atom: *numeric = false; return true;
        default: return false;
    }
}

kiv_err gettext_of(void *attr, void *owner, long *size, char **text, long maxatoms, long maxchars, long flags) {
    if (!attr || !owner || !size || !text) return KIV_ERR_GENERIC;
    // Starting from 0 and null makes the default getters allocate the array, so each way out of
    // this function has to free it.
    long count = 0;
    atom *atoms = nullptr;
    attr_read(attr, owner, &count, &atoms);
    // Having nothing to show counts as success, and *size and *text keep what the caller put
    // there. A caller must therefore set them before the call.
    if (count <= 0 || !atoms) {
        sysmem_freeptr(atoms);
        return KIV_ERR_NONE;
    }
    bool numeric = false;
    if (!text_type(vtype_of(attr_gettype(attr)), &numeric)) {
        sysmem_freeptr(atoms);
        return KIV_ERR_NONE;
    }
    bool cut = false;
    long written = count;
    // Just number lists are shortened by element count. Symbols and atoms are converted whole and
    // can be limited by maxchars alone.
    if (numeric && maxatoms > 0 && maxatoms < count) {
        written = maxatoms;
        cut = true;
    }
    long wsize = 0;
    char *wtext = nullptr;
    kiv_err r = string_seams().gettext(written, atoms, &wsize, &wtext, flags);
    sysmem_freeptr(atoms);
    if (r != KIV_ERR_NONE || !wtext) {
        sysmem_freeptr(wtext);
        return KIV_ERR_GENERIC;
    }
    // The search for the terminator stops at the end of the block, so text that fills it
    // completely is not read past.
    size_t len = strnlen(wtext, size_t(sysmem_ptrsize(wtext)));
    if (maxchars > 0) {
        bool longer = false;
        size_t keep = utf8_prefix(wtext, len, maxchars, &longer);
        if (longer) {
            len = keep;
            cut = true;
        }
    }
    static const char ellipsis[] = " ...";
    // sizeof counts the terminator of the ellipsis, hence the minus 1: the mark adds 4 bytes.
    size_t total = len + (cut ? sizeof ellipsis - 1 : 0);
    // A new buffer is made when the caller gave none or gave a size below 1, and the caller then
    // frees it. *size is the size of the buffer with its terminator, not the length of the text,
    // and a caller's own size is left as it is.
    if (!*text || *size <= 0) {
        *text = static_cast<char *>(sysmem_newptr(total + 1));
        if (!*text) {
            sysmem_freeptr(wtext);
            *size = 0;
            return KIV_ERR_GENERIC;
        }
        *size = long(total + 1);
    }
    // The text is copied into the buffer, cut to its size on a character boundary.
    size_t room = size_t(*size) - 1;
    // One byte is set aside for the terminator. With *size 8 the room is 7; a shortened "1 2 3"
    // takes 5 bytes, and the 2 left take the start of the ellipsis, giving "1 2 3 .".
    size_t body = utf8_boundary(wtext, std::min(len, room), len);
    std::memcpy(*text, wtext, body);
    size_t end = body;
    // The ellipsis is added after a complete body. When the buffer itself was too small for the
    // text, the text just ends there without a mark.
    if (cut && body == len) {
        size_t tail = std::min(sizeof ellipsis - 1, room - body);
        std::memcpy(*text + body, ellipsis, tail);
        end += tail;
    }
    (*text)[end] = '\0';
    sysmem_freeptr(wtext);
    return KIV_ERR_NONE;
}

// ---- count format -------------------------------------------------------------------------------------

kiv_err getformat_of(void *attr, void *owner, long *count, atom **atoms) {
    if (!attr || !count || !atoms) return KIV_ERR_INVALID_PTR;
    long n = size_of(attr, attribute_kind(attr));
    // Sizes below 5 are used as declared. From 5 up the attribute is read to learn how many values
    // it holds now, so an array of 16 with a count field of 3 gives 3. The values themselves are
    // thrown away, and if none come back the declared size stays.
    if (n >= 5) {
        long k = 0;
        atom *values = nullptr;
        attr_read(attr, owner, &k, &values);
        sysmem_freeptr(values);
        if (k > 0) n = k;
    }
    // An attribute without values still gets one placeholder, and one with 12 values gets nine.
    n = std::clamp(n, 1L, 9L);
    // A caller's array is filled only up to its stated count.
    if (!getter_output(count, atoms, &n)) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // Placeholders are numbered from 1, so three values give dollar atoms 1, 2 and 3.
    for (long i = 0; i < n; i++) {
        (*atoms)[i].tag = atomtype_dollar;
        (*atoms)[i].value.l = i + 1;
    }
    *count = n;
    return KIV_ERR_NONE;
}

// ---- messages of every attribute class -----------------------------------------------------------

symbol *m_getname(void *x) { return x && common_of(x)->name ? common_of(x)->name : sym_empty; }
// Turns a missing type into the empty symbol for message senders. attr_gettype reads the record
// directly and can answer null for the same attribute.
symbol *m_gettype(void *x) { return x && common_of(x)->type ? common_of(x)->type : sym_empty; }
long m_getflags(void *x) { return long(flags_ref(x).load(std::memory_order_relaxed)); }
void *m_setflags(void *x, long flags) {
    flags_ref(x).store(uint32_t(flags), std::memory_order_relaxed);
    return nullptr;
}
void *m_setname(void *x, symbol *s) {
    common_of(x)->name = s ? s : sym_empty;
    return nullptr;
}
// A null or empty type becomes atom. The stored block of a value attribute is not converted:
// value_get limits itself to what the block can hold under the new type, and value_store replaces
// a block that is too small.
void *m_settype(void *x, symbol *s) {
    common_of(x)->type = s && s != sym_empty ? s : asym().t_atom;
    attr_attrs_changed();
    return nullptr;
}
// A null function restores the default accessor of the object's class. A selector other than get
// or set changes neither accessor.
void *m_setmethod(void *x, symbol *which, method fn) {
    attr_kind k = attribute_kind(x);
    if (which == asym().get) common_of(x)->getter = fn ? fn : default_getter(k);
    if (which == asym().set) common_of(x)->setter = fn ? fn : default_setter(k);
    attr_attrs_changed();
    return nullptr;
}
method m_getmethod(void *x, symbol *which) {
    if (which == asym().get) return getmethod_of(x, true);
    if (which == asym().set) return getmethod_of(x, false);
    return nullptr;
}
// The setter's bits lie 8 places above the getter's: 0x20000 makes the answer for get 66, and
// 0x2000000 does the same for set. Other selectors, and flags with none of these bits, give
// atomtype_gimme.
long m_getmethodtype(void *x, symbol *which) {
    if (!x) return atomtype_gimme;
    uint32_t f = flags_ref(x).load(std::memory_order_relaxed);
    uint32_t shift;
    if (which == asym().get)
        shift = 0;
    else if (which == asym().set)
        shift = 8;
    else
        return atomtype_gimme;
    // The order of the tests decides when several bits are set: 68 comes first, then 66, 67 and
    // 65. With 0x80000 and 0x10000 both set, the answer is 68.
    if (f & (0x80000u << shift)) return 68;
    if (f & (0x20000u << shift)) return 66;
    if (f & (0x40000u << shift)) return 67;
    if (f & (0x10000u << shift)) return 65;
    return atomtype_gimme;
}
// The flags say what is forbidden, so the answer is their opposite. These four messages just
// report: m_get, m_set, attr_read and attr_write do not look at the flags, and enforcing them is
// up to the caller.
long m_canget(void *x) { return (flags_ref(x).load(std::memory_order_relaxed) & ATTR_FLAG_GET_OPAQUE) ? 0 : 1; }
long m_canset(void *x) { return (flags_ref(x).load(std::memory_order_relaxed) & ATTR_FLAG_SET_OPAQUE) ? 0 : 1; }
long m_usercanget(void *x) {
    return (flags_ref(x).load(std::memory_order_relaxed) & ATTR_FLAG_GET_OPAQUE_USER) ? 0 : 1;
}
long m_usercanset(void *x) {
    return (flags_ref(x).load(std::memory_order_relaxed) & ATTR_FLAG_SET_OPAQUE_USER) ? 0 : 1;
}
// The accessor's result is dropped and the answer is 0 even when it failed or is missing. A caller
// who needs the error code uses attr_read; m_set and attr_write differ in the same way.
long m_get(void *x, void *owner, long *count, atom **atoms) {
    if (method fn = getmethod_of(x, true)) method_as<attr_getter>(fn)(owner, x, count, atoms);
    return 0;
}
long m_set(void *x, void *owner, long count, atom *atoms) {
    if (method fn = getmethod_of(x, false)) method_as<attr_setter>(fn)(owner, x, count, atoms);
    return 0;
}
long m_filterget(void *x, void *filter) { return install_filter(x, filter, false); }
long m_filterset(void *x, void *filter) { return install_filter(x, filter, true); }
void *m_get_filterset(void *x) { return common_of(x)->setfilter; }
long m_gettext(void *x, void *owner, long *size, char **text, long maxatoms, long maxchars, long flags) {
    return gettext_of(x, owner, size, text, maxatoms, maxchars, flags);
}
long m_getformat(void *x, void *owner, long *count, atom **atoms) { return getformat_of(x, owner, count, atoms); }
void *m_register(void *x, symbol *name_space, symbol *name) { return object_register(name_space, name, x); }
long m_class_attribute(void *) { return 1; }

// ---- class-specific messages -------------------------------------------------------------------------

long m_value_getsize(void *x) { return value_of(x)->count; }
// Changes the number of values and keeps those that still fit, with new ones cleared to zero. A
// size of 0 or less frees the block, as an empty write does.
long value_resize(void *x, long n) {
    attribute_record *r = value_of(x);
    size_t element = element_size(r->common.type);
    // Resizing takes the value lock too, so that a reader never meets a freed block.
    ValueLock lock(r);
    if (n <= 0) {
        sysmem_freeptr(r->value);
        r->value = nullptr;
        r->count = 0;
        return KIV_ERR_NONE;
    }
    if (n > INT32_MAX) return KIV_ERR_OUT_OF_MEMORY;
    char *grown = static_cast<char *>(sysmem_resizeptrclear(r->value, block_bytes(uint64_t(n), element)));
    // The new pointer is held in a local until it is known to be good, so a failed resize does not
    // replace the record's pointer and count.
    if (!grown) return KIV_ERR_OUT_OF_MEMORY;
    r->value = grown;
    r->count = int32_t(n);
    return KIV_ERR_NONE;
}

// Counts the change after value_resize has returned and released the value lock, in the same order
// as value_set.
long m_value_size(void *x, long n) {
    const long r = value_resize(x, n);
    attr_attrs_changed();
    return r;
}

long m_one(void *) { return 1; }
void *m_offset(void *x, long n) {
    offset_of(x)->offset = int32_t(n);
    return nullptr;
}
long m_getoffset(void *x) { return offset_of(x)->offset; }
void *m_array_offset(void *x, long n) {
    array_of(x)->offset = int32_t(n);
    return nullptr;
}
long m_array_getoffset(void *x) { return array_of(x)->offset; }
// Setting 0 switches the count field off, and the default accessors then use the full capacity.
void *m_array_offsetcount(void *x, long n) {
    array_of(x)->countoffset = int32_t(n);
    return nullptr;
}
long m_array_getoffsetcount(void *x) { return array_of(x)->countoffset; }
// A negative size becomes 0: array_get then reports no values and array_set stores none.
void *m_array_size(void *x, long n) {
    array_of(x)->size = int32_t(std::max(0L, n));
    return nullptr;
}
long m_array_getsize(void *x) { return array_of(x)->size; }
// A thread-specific attribute holds exactly one value per thread, so it takes the size message and
// does nothing with it.
void *m_ignore(void *, long) { return nullptr; }

// These answer the built-in accessor whatever getter, setter or filter is installed, so a custom
// accessor can fall back on the standard behaviour.
method m_value_get_default(void *) { return as_method(&value_get); }
method m_value_set_default(void *) { return as_method(&value_set); }
method m_offset_get_default(void *) { return as_method(&offset_get); }
method m_offset_set_default(void *) { return as_method(&offset_set); }
method m_array_get_default(void *) { return as_method(&array_get); }
method m_array_set_default(void *) { return as_method(&array_set); }
method m_ts_get_default(void *) { return as_method(&ts_get); }
method m_ts_set_default(void *) { return as_method(&ts_set); }

// ---- cloning ---------------------------------------------------------------------------------------------

// The byte copy shares the source's filters; each becomes its own clone.
void clone_filters(void *y) {
    attribute_common *c = common_of(y);
    // Both pointers are taken out before cloning starts. If a clone fails, the copy has no filter
    // on that side, and it never holds one of the source's, which would otherwise be freed twice.
    void *set = c->setfilter;
    void *get = c->getfilter;
    c->setfilter = nullptr;
    c->getfilter = nullptr;
    if (set) c->setfilter = object_clone(set);
    // One filter used on both sides is cloned once and shared by the copy too. free_filters relies
    // on the same comparison to free it once.
    if (get) c->getfilter = get == set ? c->setfilter : object_clone(get);
}

void *m_value_clone(void *x) {
    attribute_record *src = value_of(x);
    // The generic clone copies the pointers to the source's block and lock. Both are replaced
    // straight away, because freeing the copy would otherwise release what the source still uses.
    auto *y = static_cast<attribute_record *>(object_clone_generic(x));
    if (!y) return nullptr;
    // Nothing of the source's is kept: the copy gets its own block and lock.
    y->value = nullptr;
    y->count = 0;
    y->lock = nullptr;
    critical_new(&y->lock);
    {
        // The source's lock is held while its block is copied, so that a writer cannot free it
        // halfway. The block is measured inside the lock for the same reason.
        ValueLock lock(src);
        if (src->value && src->count > 0) {
            // The whole block is copied, not count times element size, so the copy stays right
            // when the type was changed after the block was made.
            uint64_t bytes = sysmem_ptrsize(src->value);
            y->value = static_cast<char *>(sysmem_newptr(bytes));
            // Without memory for the block the clone is still returned, but with no values and a
            // count of 0.
            if (y->value) {
                std::memcpy(y->value, src->value, size_t(bytes));
                y->count = src->count;
            }
        }
    }
    clone_filters(y);
    return y;
}

// Enough for the two offset classes: beyond the common part their records hold just numbers, and
// the filters are all that needs a copy of its own.
void *m_plain_clone(void *x) {
    void *y = object_clone_generic(x);
    if (y) clone_filters(y);
    return y;
}

void *m_ts_clone(void *x) {
    auto *y = static_cast<attribute_threadspecific_record *>(object_clone_generic(x));
    if (!y) return nullptr;
    // The byte copy carries the source's slot number. A slot of its own keeps writes to one
    // attribute from showing in the other, and keeps ts_free on one from releasing the slot the
    // other uses. The current values are not carried over.
    y->slot = os::tls_alloc();
    clone_filters(y);
    return y;
}

// ---- freeing ------------------------------------------------------------------------------------------

void free_filters(void *x) {
    // The pointers are cleared before the filters are freed, so the record never refers to a
    // filter that is already gone. The validity test skips one that no longer is a live object.
    attribute_common *c = common_of(x);
    void *set = c->setfilter;
    void *get = c->getfilter;
    c->setfilter = nullptr;
    c->getfilter = nullptr;
    if (set && object_is_valid(set)) object_free(set);
    // A filter installed on both sides has been freed by the line above and must not be freed
    // again.
    if (get && get != set && object_is_valid(get)) object_free(get);
}

void value_free(void *x) {
    free_filters(x);
    attribute_record *r = value_of(x);
    sysmem_freeptr(r->value);
    r->value = nullptr;
    r->count = 0;
    // A null lock stands for the global critical section, which is not the attribute's to free.
    if (r->lock) critical_free(r->lock);
    r->lock = nullptr;
}

void plain_free(void *x) { free_filters(x); }

void ts_free(void *x) {
    free_filters(x);
    attribute_threadspecific_record *r = ts_of(x);
    if (r->slot >= 0) os::tls_free(int(r->slot));
    // Marks the slot as given back: ts_set and ts_get do not touch thread storage for a negative
    // slot, and a second call would not free it again.
    r->slot = -1;
}

// ---- construction ------------------------------------------------------------------------------------------

void init_common(void *attr, const char *name, symbol *type, long flags, method getter, method setter) {
    // Fills the common part from scratch. Filter pointers are overwritten without being freed, so
    // the record must not hold filters yet. The type is stored as given, and a caller that needs a
    // default passes it through type_or_atom first.
    attribute_common *c = common_of(attr);
    c->name = name ? gensym(name) : sym_empty;
    c->type = type;
    flags_ref(attr).store(uint32_t(flags), std::memory_order_relaxed);
    c->getter = getter;
    c->setter = setter;
    c->getfilter = nullptr;
    c->setfilter = nullptr;
    c->reserved = nullptr;
}

// Gives a missing or empty type the size and handling of atom, which can hold a value of whatever
// kind. value_new and ts_new use it; offset_new and array_new keep the type they are given.
symbol *type_or_atom(symbol *type) { return type && type != sym_empty ? type : asym().t_atom; }

// The setter an attribute gets when it names none: the kind's default, except
// for a read-only attribute (not writable) that reads through a getter of its
// own. Its value is computed, and its offset (if any) is only a place holder
// (often another field's, such as an object pointer): writing there would
// overwrite that field, so such an attribute has no setter and setting it
// by name answers -1.
method setter_or_default(method setter, method getter, long flags, method fallback) {
    if (setter) return setter;
    // Both conditions are needed. A read-only attribute that uses the default getter keeps the
    // default setter, because its storage really holds the value and internal code may still have
    // to write it.
    if (getter && (flags & ATTR_FLAG_SET_OPAQUE)) return nullptr;
    return fallback;
}

void *value_new(const char *name, symbol *type, long flags, method getter, method setter) {
    if (!g_value_class) return nullptr;
    auto *x = static_cast<attribute_record *>(object_alloc(g_value_class));
    if (!x) return nullptr;
    type = type_or_atom(type);
    init_common(x, name, type, flags, getter ? getter : as_method(&value_get),
                setter_or_default(setter, getter, flags, as_method(&value_set)));
    // A new attribute starts with one zeroed element, so a number reads as 0 before the first
    // write. If the block cannot be made, the object is still returned, with a count of 0.
    x->value = static_cast<char *>(sysmem_newptrclear(block_bytes(1, element_size(type))));
    x->count = x->value ? 1 : 0;
    // Null first, so that the field has a defined value even if critical_new stores nothing;
    // ValueLock would then use the global section.
    x->lock = nullptr;
    critical_new(&x->lock);
    return x;
}

void *offset_new(const char *name, symbol *type, long flags, method getter, method setter, long offset) {
    if (!g_offset_class) return nullptr;
    auto *x = static_cast<attr_offset_record *>(object_alloc(g_offset_class));
    if (!x) return nullptr;
    init_common(x, name, type, flags, getter ? getter : as_method(&offset_get),
                setter_or_default(setter, getter, flags, as_method(&offset_set)));
    x->offset = int32_t(offset);
    return x;
}

// The count field's offset comes before the elements' offset. Both are plain longs, so the
// compiler will not notice if a caller swaps them. A negative size becomes 0, as in m_array_size.
void *array_new(const char *name, symbol *type, long size, long flags, method getter, method setter,
                long offsetcount, long offset) {
    if (!g_array_class) return nullptr;
    auto *x = static_cast<attr_offset_array_record *>(object_alloc(g_array_class));
    if (!x) return nullptr;
    init_common(x, name, type, flags, getter ? getter : as_method(&array_get),
                setter_or_default(setter, getter, flags, as_method(&array_set)));
    x->offset = int32_t(offset);
    x->size = int32_t(std::max(0L, size));
    x->countoffset = int32_t(offsetcount);
    return x;
}

// Does not go through setter_or_default: the value has a slot of its own, so writing to a
// read-only attribute cannot overwrite a field of some owner. The setter is ts_set unless one is
// given.
void *ts_new(const char *name, symbol *type, long flags, method getter, method setter) {
    if (!g_ts_class) return nullptr;
    auto *x = static_cast<attribute_threadspecific_record *>(object_alloc(g_ts_class));
    if (!x) return nullptr;
    init_common(x, name, type_or_atom(type), flags, getter ? getter : as_method(&ts_get),
                setter ? setter : as_method(&ts_set));
    x->slot = os::tls_alloc();
    return x;
}

// ---- class definitions ---------------------------------------------------------------------------------

void add_common_messages(class_record *c) {
    // Methods receive the object and then the message's arguments, without the selector. This is
    // why run_filter passes the filter symbol as an extra argument, and why the parameters of
    // these functions have to match what senders pass.
    class_addmethod(c, as_method(&m_getname), "getname", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_gettype), "gettype", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getflags), "getflags", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setflags), "setflags", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setname), "setname", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_settype), "settype", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setmethod), "setmethod", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getmethod), "getmethod", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getmethodtype), "getmethodtype", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_canget), "canget", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_canset), "canset", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_usercanget), "usercanget", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_usercanset), "usercanset", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_get), "get", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_set), "set", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_filterget), "filterget", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_filterset), "filterset", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_get_filterset), "get_filterset", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_gettext), "gettext", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getformat), "getformat", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_register), "register", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_class_attribute), "class_attribute", atomtype_cant, 0);
}

// A class that cannot be made gives null, which define_classes stores as it is; the constructor of
// that kind then answers null too.
class_record *define_class(const char *name, method ctor, method freefun, long size) {
    class_record *c = class_new(name, ctor, freefun, size, nullptr, atomtype_cant, 0);
    if (c) add_common_messages(c);
    return c;
}

void define_classes() {
    class_record *c = define_class("attribute", as_method(&value_new), as_method(&value_free),
                                   long(sizeof(attribute_record)));
    if (c) {
        class_addmethod(c, as_method(&m_value_getsize), "getsize", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_value_size), "size", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_value_clone), "object_clone", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_value_get_default), "get_default", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_value_set_default), "set_default", atomtype_cant, 0);
    }
    // Set after the messages are added. value_new refuses to work until then, so no attribute is
    // made from a class that lacks some of its methods; the other three classes follow the same
    // order.
    g_value_class = c;

    c = define_class("attribute_threadspecific", as_method(&ts_new), as_method(&ts_free),
                     long(sizeof(attribute_threadspecific_record)));
    if (c) {
        class_addmethod(c, as_method(&m_one), "getsize", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_ignore), "size", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_ts_clone), "object_clone", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_ts_get_default), "get_default", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_ts_set_default), "set_default", atomtype_cant, 0);
    }
    g_ts_class = c;

    c = define_class("attr_offset", as_method(&offset_new), as_method(&plain_free), long(sizeof(attr_offset_record)));
    if (c) {
        class_addmethod(c, as_method(&m_one), "getsize", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_offset), "offset", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getoffset), "getoffset", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_plain_clone), "object_clone", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_offset_get_default), "get_default", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_offset_set_default), "set_default", atomtype_cant, 0);
    }
    g_offset_class = c;

    c = define_class("attr_offset_array", as_method(&array_new), as_method(&plain_free),
                     long(sizeof(attr_offset_array_record)));
    if (c) {
        class_addmethod(c, as_method(&m_array_offset), "offset", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_getoffset), "getoffset", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_offsetcount), "offsetcount", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_getoffsetcount), "getoffsetcount", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_size), "size", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_getsize), "getsize", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_plain_clone), "object_clone", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_get_default), "get_default", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_array_set_default), "set_default", atomtype_cant, 0);
    }
    g_array_class = c;
}

}  // namespace

// ---- kernel-internal interface --------------------------------------------------------------------------

// Defined in attrfilter.cpp: the filter classes (made once).
void attr_filter_classes_define();

class_record *attribute_class() { return g_value_class; }
class_record *attr_offset_class() { return g_offset_class; }
class_record *attr_offset_array_class() { return g_array_class; }
class_record *attribute_threadspecific_class() { return g_ts_class; }

// Decides by exact class. An object of another class that answers attribute messages gives none,
// and the functions below then reach it by message rather than by reading its memory.
attr_kind attribute_kind(const void *x) {
    if (!x || !object_is_valid(x)) return attr_kind::none;
    const class_record *c = registry_class_of(x);
    // Without this test, an object with no class would match g_value_class while that is still
    // null, and would be taken for a value attribute.
    if (!c) return attr_kind::none;
    if (c == g_value_class) return attr_kind::value;
    if (c == g_offset_class) return attr_kind::offset;
    if (c == g_array_class) return attr_kind::offset_array;
    if (c == g_ts_class) return attr_kind::threadspecific;
    return attr_kind::none;
}

long attr_type_size(symbol *type) { return long(element_size(type)); }

namespace {
std::atomic<uint64_t> g_attrattrs_generation{1};
}

// A reader keeps this number beside what it has derived from an attribute and works it out again
// when the number differs. Acquire pairs with the release in attr_attrs_changed: whoever sees the
// new number also sees the writes made before it.
uint64_t attr_attrs_generation() { return g_attrattrs_generation.load(std::memory_order_acquire); }

// Must be called after the change and not before it. A reader could otherwise pair the new number
// with the old state and keep that.
void attr_attrs_changed() { g_attrattrs_generation.fetch_add(1, std::memory_order_acq_rel); }

// True when reading gives the stored value unchanged: a value attribute with the default getter
// and no get filter. The setter and the set filter play no part in the answer.
bool attr_isplainvalue(void *attr) {
    if (attribute_kind(attr) != attr_kind::value) return false;
    const attribute_common *c = common_of(attr);
    return c->getter == as_method(&value_get) && !c->getfilter;
}

// The pattern of the functions below: a record of this library is read directly, another live
// object is asked by message, and null or a dead object gives an empty answer.
symbol *attr_getname(void *attr) {
    if (is_attribute(attr)) return common_of(attr)->name;
    if (!attr || !object_is_valid(attr)) return nullptr;
    return static_cast<symbol *>(object_method(attr, gensym("getname")));
}

symbol *attr_gettype(void *attr) {
    if (is_attribute(attr)) return common_of(attr)->type;
    if (!attr || !object_is_valid(attr)) return nullptr;
    return static_cast<symbol *>(object_method(attr, gensym("gettype")));
}

uint32_t attr_getflags(void *attr) {
    if (is_attribute(attr)) return flags_ref(attr).load(std::memory_order_relaxed);
    if (!attr || !object_is_valid(attr)) return 0;
    return uint32_t(reinterpret_cast<intptr_t>(object_method(attr, gensym("getflags"))));
}

// Done in one atomic step, so two threads that set different bits at once both succeed: 0x1 and
// 0x4 leave 0x5. An object of another class is ignored.
void attr_flags_set(void *attr, uint32_t bits) {
    if (is_attribute(attr)) flags_ref(attr).fetch_or(bits, std::memory_order_relaxed);
}

// Other code changes this word through atomic_ref, so whoever holds the pointer has to do the same
// while other threads may use the attribute.
uint32_t *attr_flagsword(void *attr) { return is_attribute(attr) ? &common_of(attr)->flags : nullptr; }

void attr_flags_clear(void *attr, uint32_t bits) {
    if (is_attribute(attr)) flags_ref(attr).fetch_and(~bits, std::memory_order_relaxed);
}

method attr_getmethod(void *attr, bool get) {
    if (is_attribute(attr)) return getmethod_of(attr, get);
    if (!attr || !object_is_valid(attr)) return nullptr;
    void *fn = object_method(attr, gensym("getmethod"), get ? asym().get : asym().set);
    return reinterpret_cast<method>(fn);
}

long attr_usercanget(void *attr) {
    if (is_attribute(attr)) return m_usercanget(attr);
    if (!attr || !object_is_valid(attr)) return 0;
    return long(reinterpret_cast<intptr_t>(object_method(attr, gensym("usercanget"))));
}

long attr_usercanset(void *attr) {
    if (is_attribute(attr)) return m_usercanset(attr);
    if (!attr || !object_is_valid(attr)) return 0;
    return long(reinterpret_cast<intptr_t>(object_method(attr, gensym("usercanset"))));
}

// Looks the getter up on each call, so a filter or getter installed since the last read takes
// effect. The attribute's access flags are not checked here.
kiv_err attr_read(void *attr, void *owner, long *count, atom **atoms) {
    method fn = attr_getmethod(attr, true);
    if (!fn) return KIV_ERR_GENERIC;
    return method_as<attr_getter>(fn)(owner, attr, count, atoms);
}

// An attribute without a setter answers KIV_ERR_GENERIC, which is how a computed read-only
// attribute turns down a write.
kiv_err attr_write(void *attr, void *owner, long count, atom *atoms) {
    method fn = attr_getmethod(attr, false);
    if (!fn) return KIV_ERR_GENERIC;
    return method_as<attr_setter>(fn)(owner, attr, count, atoms);
}

// The result settles who owns the filter: add_clip and add_proc free it on an error and leave it
// to the attribute on KIV_ERR_NONE. An attribute of another class must follow the same rule in its
// answer.
kiv_err attr_filter_install(void *attr, void *filter, bool set) {
    if (!attr) return KIV_ERR_INVALID_PTR;
    if (is_attribute(attr)) return install_filter(attr, filter, set);
    if (!object_is_valid(attr)) return KIV_ERR_INVALID_PTR;
    return long(reinterpret_cast<intptr_t>(object_method(attr, gensym(set ? "filterset" : "filterget"), filter)));
}

void attributes_classinit() {
    static std::once_flag once;
    // The order matters: symbols come before the classes, and the attribute classes before the
    // filter classes, whose fields are built with attr_offset_new.
    std::call_once(once, [] {
        class_symbols_init();
        (void)asym();
        define_classes();
        attr_filter_classes_define();
    });
    // Registration waits for the registry; a later call registers what an
    // earlier one could not.
    if (class_registry()) {
        // Each class is looked up by name first, so calling this function again does not register
        // a class a second time.
        symbol *nobox = asym().nobox;
        for (class_record *c : {g_value_class, g_ts_class, g_offset_class, g_array_class, attr_filter_clip_class(),
                                attr_filter_proc_class()})
            if (c && !class_getifloaded(nobox, c->name)) class_register(nobox, c);
    }
    attribute_tables_install();
}

}  // namespace kiv

using namespace kiv;

// ---- the exported functions ----------------------------------------------------------------------------------

void *attribute_new(const char *name, symbol *type, long flags, method getter, method setter) {
    return value_new(name, type, flags, getter, setter);
}

void *attribute_new_atoms(const char *name, symbol *type, long flags, long count, atom *atoms) {
    void *x = value_new(name, type, flags, nullptr, nullptr);
    if (!x) return nullptr;
    // Declared outside the block below because atoms may point to it until m_set has copied the
    // value.
    atom empty;
    // A symbol attribute without initial values gets the empty symbol, so a reader never meets a
    // null symbol. For the other types the empty write goes through and leaves an attribute with
    // no values at all.
    if ((count <= 0 || !atoms) && common_of(x)->type == asym().t_symbol) {
        atom_setsym(&empty, sym_empty);
        count = 1;
        atoms = &empty;
    }
    // Works for a read-only attribute too: no getter was named, so setter_or_default has given it
    // value_set. The owner may be null because value_set does not use it.
    m_set(x, nullptr, count, atoms);
    return x;
}

void *attr_offset_new(const char *name, symbol *type, long flags, method getter, method setter, long offset) {
    return offset_new(name, type, flags, getter, setter, offset);
}

void *attr_offset_array_new(const char *name, symbol *type, long size, long flags, method getter, method setter,
                            long offsetcount, long offset) {
    return array_new(name, type, size, flags, getter, setter, offsetcount, offset);
}

// For objects made elsewhere whose memory begins with the common attribute part; just the object's
// validity is checked, not its layout. No defaults are filled in: a null getter or setter stays
// null, and attr_read or attr_write then answers KIV_ERR_GENERIC.
void attribute_initfields(void *attr, const char *name, symbol *type, long flags, method getter, method setter) {
    if (!attr || !object_is_valid(attr)) return;
    init_common(attr, name, type, flags, getter, setter);
}
