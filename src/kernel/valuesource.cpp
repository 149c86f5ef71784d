// Atom lists from value sources (another object's value, an attribute, a
// message buffer, text), typed array copies in both directions, the object,
// attribute and attribute-setting operations fed by each source, argument
// replacement by a patcher's arguments, and this part's start-up.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kernel/typedvalue.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// With the zeroed SourceAtoms that object_replaceargs passes in, count is 0 and *atoms is null, so
// the getter is asked for a fresh block rather than to fill a caller's buffer.
kiv_err default_patcher_arguments(void *patcher, long *count, atom **atoms) {
    return object_attr_getvalueof(patcher, gensym("arguments"), count, atoms);
}

// Holds the default from the start, so the seam can be called before any layer has installed its
// own function.
TypedValueSeams g_seams = {default_patcher_arguments};

kiv_err seam_gettext(long count, atom *atoms, long *size, char **text, long flags) {
    return atom_gettext(count, atoms, size, text, flags);
}

// Typed array copies. The getters answer -1 when atoms were left over, the
// setters when values were left over.
template <class T, class Conv>
kiv_err get_array(long count, const atom *atoms, long max, T *values, Conv conv) {
    // Decided before the pointers are looked at, so an empty request may come with null arrays.
    // Atoms with no room for them still count as left over: count 3 and max 0 gives
    // KIV_ERR_GENERIC, count 0 and max 4 gives KIV_ERR_NONE.
    if (count <= 0 || max <= 0) return max < count ? KIV_ERR_GENERIC : KIV_ERR_NONE;
    if (!atoms || !values) return KIV_ERR_INVALID_PTR;
    // Copies the shorter of the two lengths. With count 5 and max 3 three values are written and
    // the result is KIV_ERR_GENERIC; with count 2 and max 4 two are written, values[2] and
    // values[3] keep their old contents, and the result is KIV_ERR_NONE.
    for (long i = 0, n = std::min(count, max); i < n; i++) values[i] = conv(&atoms[i]);
    return max < count ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

// Mirror of get_array: here count is the room in atoms and max the number of values offered. Count
// 3 and max 5 sets three atoms and answers KIV_ERR_GENERIC; count 5 and max 3 sets three, leaves
// the last two atoms as they were and answers KIV_ERR_NONE. Callers must therefore not read the
// whole atom array after a short copy unless it was initialised.
template <class T, class Set>
kiv_err set_array(long count, atom *atoms, long max, const T *values, Set set) {
    if (count <= 0 || max <= 0) return count < max ? KIV_ERR_GENERIC : KIV_ERR_NONE;
    if (!atoms || !values) return KIV_ERR_INVALID_PTR;
    for (long i = 0, n = std::min(count, max); i < n; i++) set(&atoms[i], values[i]);
    return count < max ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

}  // namespace

// Hands out the live table, not a copy: a function assigned through the reference is used from the
// next object_replaceargs on.
TypedValueSeams &typedvalue_seams() { return g_seams; }
void typedvalue_seams_reset() { g_seams = TypedValueSeams{default_patcher_arguments}; }

// The caller keeps charge of va_start and va_end. A format failure yields null and no attribute.
// The built list is freed as v goes out of scope, right after attribute_new_atoms returns, so that
// call must not hold on to the pointer.
void *attribute_new_format_va(const char *name, symbol *type, long flags, const char *fmt, va_list ap) {
    SourceAtoms v;
    if (atom_setformat_va(&v.count, &v.atoms, fmt, ap) != KIV_ERR_NONE) return nullptr;
    return attribute_new_atoms(name, type, flags, v.n(), v.atoms);
}

void typedvalue_init() {
    StringSeams &s = string_seams();
    s.setparse = &atom_setparse;
    s.gettext = &seam_gettext;
    s.replaceall = &text_replaceall;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- typed arrays --------------------------------------------------------------------------

KIV_API kiv_err atom_getlong_array(long count, const atom *atoms, long max, int64_t *values) {
    return get_array(count, atoms, max, values, [](const atom *a) { return atom_getlong(a); });
}
// Keeps the low 32 bits instead of clamping: 4294967297 comes out as 1, and 4294967295 as -1.
KIV_API kiv_err atom_getint32_array(long count, const atom *atoms, long max, int32_t *values) {
    return get_array(count, atoms, max, values,
                     [](const atom *a) { return static_cast<int32_t>(static_cast<uint32_t>(atom_getlong(a))); });
}
// Keeps the low 8 bits: 300 comes out as 44 and -1 as 255.
KIV_API kiv_err atom_getchar_array(long count, const atom *atoms, long max, unsigned char *values) {
    return get_array(count, atoms, max, values,
                     [](const atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xff); });
}
KIV_API kiv_err atom_getfloat_array(long count, const atom *atoms, long max, float *values) {
    return get_array(count, atoms, max, values, [](const atom *a) { return static_cast<float>(atom_getfloat(a)); });
}
KIV_API kiv_err atom_getdouble_array(long count, const atom *atoms, long max, double *values) {
    return get_array(count, atoms, max, values, [](const atom *a) { return atom_getfloat(a); });
}
KIV_API kiv_err atom_getsym_array(long count, const atom *atoms, long max, symbol **values) {
    return get_array(count, atoms, max, values, [](const atom *a) { return atom_getsym(a); });
}
// The tag is tested first because the value field is only an object pointer under atomtype_obj.
// Other atoms give null at their position, so indexes in values still match those in atoms.
KIV_API kiv_err atom_getobj_array(long count, const atom *atoms, long max, void **values) {
    return get_array(count, atoms, max, values,
                     [](const atom *a) -> void * { return a->tag == atomtype_obj ? a->value.o : nullptr; });
}
// Copies tag and value together, so mixed lists survive unchanged. Objects and symbols are copied
// as pointers, not duplicated.
KIV_API kiv_err atom_getatom_array(long count, const atom *atoms, long max, atom *values) {
    return get_array(count, atoms, max, values, [](const atom *a) { return *a; });
}

KIV_API kiv_err atom_setlong_array(long count, atom *atoms, long max, const int64_t *values) {
    return set_array(count, atoms, max, values, [](atom *a, int64_t v) { atom_setlong(a, v); });
}
// Widening keeps the sign, so -1 is stored as -1.
KIV_API kiv_err atom_setint32_array(long count, atom *atoms, long max, const int32_t *values) {
    return set_array(count, atoms, max, values, [](atom *a, int32_t v) { atom_setlong(a, v); });
}
// The source is unsigned, so atoms receive 0 to 255 and never a negative number.
KIV_API kiv_err atom_setchar_array(long count, atom *atoms, long max, const unsigned char *values) {
    return set_array(count, atoms, max, values, [](atom *a, unsigned char v) { atom_setlong(a, v); });
}
KIV_API kiv_err atom_setfloat_array(long count, atom *atoms, long max, const float *values) {
    return set_array(count, atoms, max, values, [](atom *a, float v) { atom_setfloat(a, v); });
}
KIV_API kiv_err atom_setdouble_array(long count, atom *atoms, long max, const double *values) {
    return set_array(count, atoms, max, values, [](atom *a, double v) { atom_setfloat(a, v); });
}
KIV_API kiv_err atom_setsym_array(long count, atom *atoms, long max, symbol *const *values) {
    return set_array(count, atoms, max, values, [](atom *a, symbol *v) { atom_setsym(a, v); });
}
KIV_API kiv_err atom_setobj_array(long count, atom *atoms, long max, void *const *values) {
    return set_array(count, atoms, max, values, [](atom *a, void *v) { atom_setobj(a, v); });
}
KIV_API kiv_err atom_setatom_array(long count, atom *atoms, long max, const atom *values) {
    return set_array(count, atoms, max, values, [](atom *a, const atom &v) { *a = v; });
}

// ---- value sources -------------------------------------------------------------------------

KIV_API kiv_err atom_setobjval(long *count, atom **atoms, void *object) {
    // Only the two output pointers are checked here; the object itself is left to
    // object_getvalueof, whose result is returned as it is.
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    return object_getvalueof(object, count, atoms);
}

KIV_API kiv_err atom_setattrval(long *count, atom **atoms, symbol *name, void *object) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    return object_attr_getvalueof(object, name, count, atoms);
}

KIV_API kiv_err atom_setbinbuf(long *count, atom **atoms, binbuf *b) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    // A caller buffer needs both a positive count and a non-null pointer. Anything else, such as
    // the zeroed SourceAtoms used below, selects allocation, and the caller then owns the block.
    const bool caller = *count > 0 && *atoms;
    // The order matters: b->count may only be read once b is known to be a valid object. A null or
    // empty buffer is a success with no atoms, an invalid one is an error, and in each case *count
    // is cleared while *atoms is left alone.
    if (!b || !object_is_valid(b) || b->count <= 0) {
        *count = 0;
        return b && !object_is_valid(b) ? KIV_ERR_INVALID_PTR : KIV_ERR_NONE;
    }
    long cap = b->count;
    atom *out = *atoms;
    if (caller) {
        // A caller buffer smaller than the buffer's contents receives what fits.
        cap = std::min(cap, *count);
    } else {
        out = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(cap)));
        if (!out) {
            *count = 0;
            return KIV_ERR_GENERIC;
        }
    }
    // The two offsets are the read position that binbuf_getatom carries from one atom to the next,
    // so both must start at 0 and stay untouched between calls. The loop also ends when a read
    // fails, so the count reported can be lower than cap.
    long typeoffset = 0, stuffoffset = 0, n = 0;
    atom a;
    while (n < cap && binbuf_getatom(b, &typeoffset, &stuffoffset, &a) == 0) out[n++] = a;
    // Published only after the block is filled. Even if no atom could be read the block is handed
    // over with a count of 0, so it must be freed by its pointer and not by its count, as
    // SourceAtoms does.
    if (!caller) *atoms = out;
    *count = n;
    return KIV_ERR_NONE;
}

// Without a caller buffer the text is read twice: once to count the atoms, once to store them in a
// block of exactly that size. With a caller buffer one pass suffices, since its size is the limit.
// Text beyond the limit is dropped and the result is still KIV_ERR_NONE.
KIV_API kiv_err atom_setparse(long *count, atom **atoms, const char *text) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    const bool caller = *count > 0 && *atoms;
    if (!text || !*text) {
        *count = 0;
        return KIV_ERR_NONE;
    }
    // The scratch space for readatom lives on the heap. The nothrow form turns a failed allocation
    // into an error code, so no exception leaves this C function.
    std::unique_ptr<char[]> token(new (std::nothrow) char[READATOM_BUFSIZE]);
    if (!token) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // readatom takes a char **, hence the cast; nothing here writes through p.
    char *p = const_cast<char *>(text);
    const long e = static_cast<long>(std::strlen(text));
    atom a;
    long cap = caller ? *count : 0;
    // The counting pass stops at PARSE_MAX_ATOMS, which bounds the allocation; a longer text
    // yields its first 1048576 atoms. Text without a single atom returns before a block is made.
    if (!caller) {
        long n = 0;
        while (cap < PARSE_MAX_ATOMS && readatom(token.get(), &p, &n, e, &a)) cap++;
        if (cap == 0) {
            *count = 0;
            return KIV_ERR_NONE;
        }
    }
    atom *out = caller ? *atoms : static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(cap)));
    if (!out) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // This n is a new variable starting at 0, separate from the one used up by the counting pass.
    // The test on got keeps the writes inside the block or the caller's buffer.
    long n = 0, got = 0;
    while (got < cap && readatom(token.get(), &p, &n, e, &a)) out[got++] = a;
    if (!caller) *atoms = out;
    *count = got;
    return KIV_ERR_NONE;
}

// ---- objects made from a source ------------------------------------------------------------

KIV_API void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...) {
    SourceAtoms v;
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_setformat_va(&v.count, &v.atoms, fmt, ap);
    // Ended before r is tested, so the early return below passes it too.
    va_end(ap);
    if (r != KIV_ERR_NONE) return nullptr;
    return object_new_typed(name_space, classname, v.n(), v.atoms);
}
// The source's result is not tested: if no value can be had and the list stays empty, the object
// is still created, with no arguments.
KIV_API void *object_new_objval(symbol *name_space, symbol *classname, void *valueowner) {
    SourceAtoms v;
    atom_setobjval(&v.count, &v.atoms, valueowner);
    return object_new_typed(name_space, classname, v.n(), v.atoms);
}
KIV_API void *object_new_attrval(symbol *name_space, symbol *classname, symbol *attrname, void *attrowner) {
    SourceAtoms v;
    atom_setattrval(&v.count, &v.atoms, attrname, attrowner);
    return object_new_typed(name_space, classname, v.n(), v.atoms);
}
// KIV_ERR_GENERIC from atom_setbinbuf means the block could not be allocated, and only that
// prevents the object. An invalid buffer answers KIV_ERR_INVALID_PTR with a count of 0, so the
// object is made without arguments.
KIV_API void *object_new_binbuf(symbol *name_space, symbol *classname, binbuf *b) {
    SourceAtoms v;
    if (atom_setbinbuf(&v.count, &v.atoms, b) == KIV_ERR_GENERIC) return nullptr;
    return object_new_typed(name_space, classname, v.n(), v.atoms);
}
// v supplies no buffer, so the list is sized to the text. Null or empty text makes an object
// without arguments; only a lack of memory gives null.
KIV_API void *object_new_parse(symbol *name_space, symbol *classname, const char *text) {
    SourceAtoms v;
    if (atom_setparse(&v.count, &v.atoms, text) == KIV_ERR_OUT_OF_MEMORY) return nullptr;
    return object_new_typed(name_space, classname, v.n(), v.atoms);
}

// ---- attributes made from a source ---------------------------------------------------------

KIV_API void *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A variable argument list cannot be passed on as "..." again, so the work is done by the
    // va_list form, which class_addattr_format and object_addattr_format share.
    void *attr = attribute_new_format_va(name, type, flags, fmt, ap);
    va_end(ap);
    return attr;
}
KIV_API void *attribute_new_objval(const char *name, symbol *type, long flags, void *valueowner) {
    SourceAtoms v;
    atom_setobjval(&v.count, &v.atoms, valueowner);
    return attribute_new_atoms(name, type, flags, v.n(), v.atoms);
}
KIV_API void *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *attrname, void *attrowner) {
    SourceAtoms v;
    atom_setattrval(&v.count, &v.atoms, attrname, attrowner);
    return attribute_new_atoms(name, type, flags, v.n(), v.atoms);
}
// Same rule as object_new_binbuf: a failed allocation gives null, while a null, empty or invalid
// buffer gives an attribute made from no atoms.
KIV_API void *attribute_new_binbuf(const char *name, symbol *type, long flags, binbuf *b) {
    SourceAtoms v;
    if (atom_setbinbuf(&v.count, &v.atoms, b) == KIV_ERR_GENERIC) return nullptr;
    return attribute_new_atoms(name, type, flags, v.n(), v.atoms);
}
KIV_API void *attribute_new_parse(const char *name, symbol *type, long flags, const char *text) {
    SourceAtoms v;
    if (atom_setparse(&v.count, &v.atoms, text) == KIV_ERR_OUT_OF_MEMORY) return nullptr;
    return attribute_new_atoms(name, type, flags, v.n(), v.atoms);
}

// ---- attribute values set from a source ----------------------------------------------------

KIV_API kiv_err object_attr_setformat(void *x, symbol *name, const char *fmt, ...) {
    // A format error is returned before the setter is reached, so the attribute keeps its value.
    SourceAtoms v;
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_setformat_va(&v.count, &v.atoms, fmt, ap);
    va_end(ap);
    if (r != KIV_ERR_NONE) return r;
    return object_attr_setvalueof(x, name, v.n(), v.atoms);
}
// The error returned is the setter's alone. If the source gives nothing, the setter is still
// called, with a count of 0.
KIV_API kiv_err object_attr_setobjval(void *x, symbol *name, void *valueowner) {
    SourceAtoms v;
    atom_setobjval(&v.count, &v.atoms, valueowner);
    return object_attr_setvalueof(x, name, v.n(), v.atoms);
}
KIV_API kiv_err object_attr_setattrval(void *x, symbol *name, symbol *attrname, void *attrowner) {
    SourceAtoms v;
    atom_setattrval(&v.count, &v.atoms, attrname, attrowner);
    return object_attr_setvalueof(x, name, v.n(), v.atoms);
}
KIV_API kiv_err object_attr_setbinbuf(void *x, symbol *name, binbuf *b) {
    SourceAtoms v;
    kiv_err r = atom_setbinbuf(&v.count, &v.atoms, b);
    // Only a failed allocation stops here. For an invalid buffer r is dropped and the attribute is
    // set from an empty list, so the caller sees the setter's result.
    if (r == KIV_ERR_GENERIC) return r;
    return object_attr_setvalueof(x, name, v.n(), v.atoms);
}
KIV_API kiv_err object_attr_setparse(void *x, symbol *name, const char *text) {
    SourceAtoms v;
    kiv_err r = atom_setparse(&v.count, &v.atoms, text);
    // Running out of memory leaves the attribute untouched, whereas null or empty text goes on to
    // the setter as an empty list.
    if (r == KIV_ERR_OUT_OF_MEMORY) return r;
    return object_attr_setvalueof(x, name, v.n(), v.atoms);
}

// ---- attributes made and added to a class or an object -------------------------------------

KIV_API kiv_err class_addattr_atoms(class_record *c, const char *name, symbol *type, long flags, long count,
                                    atom *atoms) {
    void *attr = attribute_new_atoms(name, type, flags, count, atoms);
    // Null from the constructor becomes KIV_ERR_GENERIC, so class_addattr is never handed a null
    // attribute. The other five add functions below follow the same pattern.
    return attr ? class_addattr(c, attr) : kiv_err(KIV_ERR_GENERIC);
}
KIV_API kiv_err class_addattr_parse(class_record *c, const char *name, symbol *type, long flags, const char *text) {
    void *attr = attribute_new_parse(name, type, flags, text);
    return attr ? class_addattr(c, attr) : kiv_err(KIV_ERR_GENERIC);
}
KIV_API kiv_err class_addattr_format(class_record *c, const char *name, symbol *type, long flags, const char *fmt,
                                     ...) {
    va_list ap;
    va_start(ap, fmt);
    void *attr = attribute_new_format_va(name, type, flags, fmt, ap);
    va_end(ap);
    return attr ? class_addattr(c, attr) : kiv_err(KIV_ERR_GENERIC);
}
KIV_API kiv_err object_addattr_atoms(void *x, const char *name, symbol *type, long flags, long count, atom *atoms) {
    void *attr = attribute_new_atoms(name, type, flags, count, atoms);
    return attr ? object_addattr(x, attr) : kiv_err(KIV_ERR_GENERIC);
}
KIV_API kiv_err object_addattr_parse(void *x, const char *name, symbol *type, long flags, const char *text) {
    void *attr = attribute_new_parse(name, type, flags, text);
    return attr ? object_addattr(x, attr) : kiv_err(KIV_ERR_GENERIC);
}
KIV_API kiv_err object_addattr_format(void *x, const char *name, symbol *type, long flags, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    void *attr = attribute_new_format_va(name, type, flags, fmt, ap);
    va_end(ap);
    return attr ? object_addattr(x, attr) : kiv_err(KIV_ERR_GENERIC);
}

// ---- argument references -------------------------------------------------------------------

KIV_API kiv_err object_replaceargs(void *x, long count, atom *atoms, char marker, long flags) {
    void *patcher = nullptr;
    // Validity is tested before the lookup touches x. An object with no patcher under "#P" is an
    // error even when the list is empty, because this test precedes the one on count.
    if (!x || !object_is_valid(x) || object_obex_lookup(x, gensym("#P"), &patcher) != KIV_ERR_NONE || !patcher)
        return KIV_ERR_GENERIC;
    if (count <= 0 || !atoms) return KIV_ERR_NONE;
    SourceAtoms args;
    // Fetched once for the whole list and freed on return. The result is not tested: if no
    // arguments come back, args.n() is 0 and the atoms are still processed, against an empty
    // argument list.
    g_seams.patcher_arguments(patcher, &args.count, &args.atoms);
    // Atoms are rewritten in place. The two lowest bits of flags travel as separate arguments:
    // flags 1 sets the first, 2 the second, 3 both, and higher bits are ignored.
    for (long i = 0; i < count; i++) atom_replacearg(&atoms[i], args.n(), args.atoms, marker, flags & 1, flags & 2);
    return KIV_ERR_NONE;
}

}  // extern "C"
