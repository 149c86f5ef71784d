// Format strings over atom lists: atom_setformat builds atoms from variable
// arguments letter by letter, atom_getformat reads atoms back into variables.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "kernel/typedvalue.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Moves values between C variable arguments and atom lists, guided by a format string whose
// letters name the type of each argument. The public functions open the argument list and pass it
// to the _va forms, which work on a copy through build or read. Capital letters take an int count
// and then a pointer; small ones take a single argument. Arguments must match the letters in order
// and type, because va_arg cannot check them. Both loops stop when the output is full or the atoms
// run out, leaving later arguments unread.
const char *const null_text = "<NULL>";

// The output of the builder: cap atoms at out, n of them made.
struct Builder {
    atom *out;
    long cap;
    long n = 0;
    long room() const { return cap - n; }
    // Does not check the capacity: call it with room() above 0, as the loop test in build and the
    // limits on array lengths ensure.
    atom *next() { return &out[n++]; }
};

// Array counts arrive as int: a count passed as int or as long reads the same
// (the values are far below 2^31), where reading a long from an int argument
// would take undefined upper bits.
long array_count(va_list &ap) {
    // The list is taken by reference so that the caller's next va_arg continues after the count. A
    // negative count reads as 0, but its pointer must still be taken.
    int c = va_arg(ap, int);
    return c > 0 ? c : 0;
}

// Copies up to the room left (and at most one scratch array) of an allocated
// atom list, then frees the list.
void take_allocated(Builder &b, long count, atom *atoms) {
    if (atoms) {
        // With 10 atoms and room for 4, four are copied and the rest are lost. The list is freed
        // in either case, since this side owns it.
        long k = std::min({count, b.room(), TYPEDVALUE_LOCAL_ATOMS});
        for (long i = 0; i < k; i++) *b.next() = atoms[i];
        sysmem_freeptr(atoms);
    }
}

// Fills the output letter by letter. A letter without a case takes no argument and makes no atom,
// so spaces may separate letters.
void build(Builder &b, const char *fmt, va_list &ap) {
    for (const char *p = fmt; *p && b.room() > 0; ++p) {
        switch (*p) {
            case 'c':
            case 'l':
                // A char or short passed through "..." arrives as int, so one read serves both
                // letters.
                atom_setlong(b.next(), va_arg(ap, int));
                break;
            case 'x':
                // This needs a real 64-bit argument: a plain int constant must be cast by the
                // caller, or the read is undefined.
                atom_setlong(b.next(), va_arg(ap, int64_t));
                break;
            case 'd':
            case 'f':
                // A float passed through "..." arrives as double, which is why 'f' and 'd' share
                // this.
                atom_setfloat(b.next(), va_arg(ap, double));
                break;
            case 's':
                atom_setsym(b.next(), va_arg(ap, symbol *));
                break;
            case 'z': {
                const char *t = va_arg(ap, const char *);
                // A null text becomes the symbol "<NULL>", as gensym is not handed a null here.
                atom_setsym(b.next(), gensym(t ? t : null_text));
                break;
            }
            case 'o':
                atom_setobj(b.next(), va_arg(ap, void *));
                break;
            case 'a': {
                const atom *a = va_arg(ap, const atom *);
                // A null pointer still fills a slot, with the integer 0, so the atoms after it
                // keep their positions.
                if (a)
                    *b.next() = *a;
                else
                    atom_setlong(b.next(), 0);
                break;
            }
            case 'A': {
                long c = array_count(ap);
                const atom *v = va_arg(ap, const atom *);
                // Count and pointer have both been taken by now, so a null array adds nothing and
                // the next letter still finds its own argument. The other array letters follow
                // this, except 'Z'.
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) *b.next() = v[i];
                break;
            }
            case 'C': {
                long c = array_count(ap);
                // Read as unsigned bytes, so a byte of 0xFF gives 255 and not -1.
                const auto *v = va_arg(ap, const unsigned char *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setlong(b.next(), v[i]);
                break;
            }
            case 'X': {
                long c = array_count(ap);
                const auto *v = va_arg(ap, const int64_t *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setlong(b.next(), v[i]);
                break;
            }
            case 'L': {
                post("atom_setformat: warning! 'L' is ambiguous!");
                long c = array_count(ap);
                // The elements are 32-bit whatever the size of long; an array of 64-bit values
                // belongs to 'X'.
                const auto *v = va_arg(ap, const int32_t *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setlong(b.next(), v[i]);
                break;
            }
            case 'F': {
                long c = array_count(ap);
                // Array elements are not promoted as single arguments are, so 'F' and 'D' need
                // separate element types.
                const auto *v = va_arg(ap, const float *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setfloat(b.next(), v[i]);
                break;
            }
            case 'D': {
                long c = array_count(ap);
                const auto *v = va_arg(ap, const double *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setfloat(b.next(), v[i]);
                break;
            }
            case 'S': {
                long c = array_count(ap);
                symbol *const *v = va_arg(ap, symbol *const *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setsym(b.next(), v[i]);
                break;
            }
            case 'Z': {
                long c = array_count(ap);
                const char *const *v = va_arg(ap, const char *const *);
                // Unlike the other arrays, a null one still fills its slots: count 3 with a null
                // pointer gives three "<NULL>" symbols, room allowing.
                for (long i = 0, k = std::min(c, b.room()); i < k; i++) {
                    const char *t = v ? v[i] : nullptr;
                    atom_setsym(b.next(), gensym(t ? t : null_text));
                }
                break;
            }
            case 'O': {
                long c = array_count(ap);
                void *const *v = va_arg(ap, void *const *);
                if (v)
                    for (long i = 0, k = std::min(c, b.room()); i < k; i++) atom_setobj(b.next(), v[i]);
                break;
            }
            // The value sources hand over a list of their own making, so a source
            // that ignored a caller's count could never write past the output.
            case '@': {
                // The name comes before the object in the arguments.
                symbol *name = va_arg(ap, symbol *);
                void *object = va_arg(ap, void *);
                // Count 0 and a null pointer offer no buffer; the list that comes back is freed by
                // take_allocated.
                long c = 0;
                atom *v = nullptr;
                object_attr_getvalueof(object, name, &c, &v);
                take_allocated(b, c, v);
                break;
            }
            case 'v': {
                void *object = va_arg(ap, void *);
                long c = 0;
                atom *v = nullptr;
                object_getvalueof(object, &c, &v);
                take_allocated(b, c, v);
                break;
            }
            // The binbuf and text sources are this part's own and honour a
            // caller buffer: they write straight into the output.
            case 'b': {
                binbuf *bb = va_arg(ap, binbuf *);
                long c = std::min(b.room(), TYPEDVALUE_LOCAL_ATOMS);
                // The slots after those already made are offered as the buffer: with cap 10 and n
                // 4, at most 6. On success c is the number written, and the clamp keeps n within
                // cap. On failure n stays, so the next letter overwrites whatever was put there.
                atom *at = b.out + b.n;
                if (atom_setbinbuf(&c, &at, bb) == KIV_ERR_NONE) b.n += std::clamp(c, 0L, b.room());
                break;
            }
            case 'p': {
                const char *text = va_arg(ap, const char *);
                long c = std::min(b.room(), TYPEDVALUE_LOCAL_ATOMS);
                atom *at = b.out + b.n;
                if (atom_setparse(&c, &at, text) == KIV_ERR_NONE) b.n += std::clamp(c, 0L, b.room());
                break;
            }
            default:
                break;
        }
    }
}

// Reading: a pointer for a single value, an int count and a pointer for an array.
template <class T, class Conv>
void read_array(long &i, long count, const atom *atoms, va_list &ap, Conv conv) {
    // Takes at most the atoms that remain: at i 3 of 5, a count of 4 fills v[0] and v[1] and
    // leaves the rest of the array alone. The caller is not told how many were filled. A null
    // pointer skips the atoms without storing.
    long c = array_count(ap);
    T *v = va_arg(ap, T *);
    long k = std::min(c, count - i);
    for (long j = 0; j < k; j++)
        if (v) v[j] = conv(&atoms[i + j]);
    i += k;
}

template <class T, class Conv>
void read_one(long &i, const atom *atoms, va_list &ap, Conv conv) {
    // A null pointer passes over one atom, which lets a caller ignore a value in the middle of a
    // list.
    T *v = va_arg(ap, T *);
    if (v) *v = conv(&atoms[i]);
    i++;
}

// Keeps the low 8 bits: 300 gives 44 and -1 gives 255.
unsigned char as_byte(const atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xff); }
// Keeps the low 32 bits instead of limiting the value: 4294967301 gives 5. Going through the
// unsigned type drops the upper bits first.
int32_t as_int32(const atom *a) { return static_cast<int32_t>(static_cast<uint32_t>(atom_getlong(a))); }
int64_t as_int64(const atom *a) { return atom_getlong(a); }
double as_double(const atom *a) { return atom_getfloat(a); }
float as_float(const atom *a) { return static_cast<float>(atom_getfloat(a)); }
symbol *as_sym(const atom *a) { return atom_getsym(a); }
// Hands out the symbol's own name, not a copy, so the caller must neither free nor change it.
const char *as_text(const atom *a) { return atom_getsym(a)->name; }
// An atom of another type gives null, so its value is not mistaken for a pointer.
void *as_obj(const atom *a) { return a->tag == atomtype_obj ? a->value.o : nullptr; }
atom as_atom(const atom *a) { return *a; }

// Variables whose letters come after the last atom are not written, so callers can set defaults
// beforehand. A letter without a case uses up neither an atom nor an argument.
void read(long count, const atom *atoms, const char *fmt, va_list &ap) {
    long i = 0;
    for (const char *p = fmt; *p && i < count; ++p) {
        switch (*p) {
            // The type named in each case is what the caller's pointer must point to. 'c' and 'l'
            // differ here, although build reads both as int, and 'f' needs a float variable, not a
            // double.
            case 'c': read_one<unsigned char>(i, atoms, ap, as_byte); break;
            case 'l': read_one<int32_t>(i, atoms, ap, as_int32); break;
            case 'x': read_one<int64_t>(i, atoms, ap, as_int64); break;
            case 'd': read_one<double>(i, atoms, ap, as_double); break;
            case 'f': read_one<float>(i, atoms, ap, as_float); break;
            case 's': read_one<symbol *>(i, atoms, ap, as_sym); break;
            case 'z': read_one<const char *>(i, atoms, ap, as_text); break;
            case 'o': read_one<void *>(i, atoms, ap, as_obj); break;
            case 'a': read_one<atom>(i, atoms, ap, as_atom); break;
            case 'A': read_array<atom>(i, count, atoms, ap, as_atom); break;
            case 'C': read_array<unsigned char>(i, count, atoms, ap, as_byte); break;
            case 'X': read_array<int64_t>(i, count, atoms, ap, as_int64); break;
            case 'L':
                post("atom_getformat: warning! 'L' is ambiguous!");
                read_array<int32_t>(i, count, atoms, ap, as_int32);
                break;
            case 'F': read_array<float>(i, count, atoms, ap, as_float); break;
            case 'D': read_array<double>(i, count, atoms, ap, as_double); break;
            case 'S': read_array<symbol *>(i, count, atoms, ap, as_sym); break;
            case 'Z': read_array<const char *>(i, count, atoms, ap, as_text); break;
            case 'O': read_array<void *>(i, count, atoms, ap, as_obj); break;
            default: break;
        }
    }
}

}  // namespace

// Fills the caller's buffer when *count is above 0 and *atoms is set, cutting off what does not
// fit. Otherwise it allocates a list of the exact size, which the caller must release with
// sysmem_freeptr.
kiv_err atom_setformat_va(long *count, atom **atoms, const char *fmt, va_list ap) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    va_list args;
    // build takes its list by reference, and where va_list is an array type a parameter of that
    // type has become a pointer and cannot be bound so. The copy can, and it leaves ap unmoved.
    va_copy(args, ap);
    const bool caller = *count > 0 && *atoms;
    atom local[TYPEDVALUE_LOCAL_ATOMS];
    // Without a caller buffer, the size of the local array limits how many atoms one format can
    // make.
    Builder b{caller ? *atoms : local, caller ? *count : TYPEDVALUE_LOCAL_ATOMS};
    if (fmt) build(b, fmt, args);
    va_end(args);
    // When no atom was made nothing is allocated: *count becomes 0 and *atoms keeps the value it
    // came with.
    if (!caller && b.n > 0) {
        auto *made = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(b.n)));
        if (!made) {
            *count = 0;
            return KIV_ERR_OUT_OF_MEMORY;
        }
        std::memcpy(made, local, sizeof(atom) * size_t(b.n));
        *atoms = made;
    }
    *count = b.n;
    return KIV_ERR_NONE;
}

kiv_err atom_getformat_va(long count, atom *atoms, const char *fmt, va_list ap) {
    // Having nothing to read counts as success, and no variable is written.
    if (count <= 0 || !atoms || !fmt) return KIV_ERR_NONE;
    va_list args;
    // Copied for the same reason as in atom_setformat_va: read needs a list it can take by
    // reference.
    va_copy(args, ap);
    read(count, atoms, fmt, args);
    va_end(args);
    return KIV_ERR_NONE;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err atom_setformat(long *count, atom **atoms, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_setformat_va(count, atoms, fmt, ap);
    va_end(ap);
    return r;
}

KIV_API kiv_err atom_getformat(long count, atom *atoms, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_getformat_va(count, atoms, fmt, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
