// Typed method calls: one typed value or one typed array sent to an object's
// message entry (object_method_*) or to a given method (call_method_*), and
// the calls whose atoms come from a format string or another value source.
#include <cstdarg>
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/typedvalue.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The one signature a method given to call_method_ has.
gimmeback_method as_gimmeback(method m) { return reinterpret_cast<gimmeback_method>(reinterpret_cast<void (*)()>(m)); }

// The symbol is looked up on the first call and kept in a function-local static, whose
// initialisation C++ makes safe when several threads arrive at once. The object_method_* calls for
// a single long, double or object fall back to it when their selector is null.
symbol *sym_list_selector() {
    static symbol *s = gensym("list");
    return s;
}

// Sends one atom (or none when a is null) to the object's entry for the selector.
kiv_err send_one(void *x, symbol *selector, atom *a, atom *rv) {
    // The result is cleared before any check, so a caller that reads it after an error finds an
    // atom of type nothing instead of an old value.
    if (rv) {
        rv->tag = atomtype_nothing;
        rv->value.l = 0;
    }
    // The registry behind object_is_valid is asked before x is used, so a stale pointer ends in a
    // warning and an error, not in a read of freed memory.
    if (!x || !object_is_valid(x)) {
        post_warning("method %s called on invalid object", selector ? selector->name : "(null)");
        return KIV_ERR_GENERIC;
    }
    // Reached with a null selector when object_method_sym is given neither a selector nor a value.
    // The object is tested first, so an invalid object is still reported in that case.
    if (!selector) return KIV_ERR_GENERIC;
    return object_method_typedfun(x, object_mess(x, selector), selector, a ? 1 : 0, a, rv);
}

// The atoms of a typed array: a local array for the common sizes, an allocated
// one above them.
class ArrayAtoms {
public:
    // A negative count becomes 0. count_ is declared before atoms_ and is set in the initialiser
    // list, so the body can choose the storage from it. A count equal to TYPEDVALUE_LOCAL_ATOMS
    // still fits in local_; one more goes to the heap. If that allocation fails, atoms_ stays
    // null, which is how with_array recognises it.
    explicit ArrayAtoms(long count) : count_(count > 0 ? count : 0) {
        if (count_ > TYPEDVALUE_LOCAL_ATOMS)
            atoms_ = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(count_)));
        else
            atoms_ = local_;
    }
    ~ArrayAtoms() {
        // Only a block from sysmem_newptr may be freed here; local_ goes away with the object
        // itself.
        if (atoms_ && atoms_ != local_) sysmem_freeptr(atoms_);
    }
    // A copy would hold the same heap block and free it a second time, or would point into the
    // local_ of another object.
    ArrayAtoms(const ArrayAtoms &) = delete;
    ArrayAtoms &operator=(const ArrayAtoms &) = delete;
    atom *atoms() const { return atoms_; }
    long count() const { return count_; }

private:
    long count_;
    atom *atoms_;
    atom local_[TYPEDVALUE_LOCAL_ATOMS];
};

// Builds the atoms of a typed array with the matching atom_set*_array and hands
// them to send. -2 for a null array with something to send; -4 when an array
// above the local size cannot be allocated.
template <class T, class Send>
kiv_err with_array(long count, const T *values, kiv_err (*fill)(long, atom *, long, const T *), Send send) {
    // A null array with a count of 0 or less is accepted: send then runs with no atoms.
    if (count > 0 && !values) return KIV_ERR_INVALID_PTR;
    ArrayAtoms a(count);
    // Null only for a count above the local size, since local_ always has an address.
    if (!a.atoms()) return KIV_ERR_OUT_OF_MEMORY;
    if (a.count() > 0) fill(a.count(), a.atoms(), a.count(), values);
    // The atoms last only until send returns, because the destructor of a then releases them. A
    // receiver that wants them longer must copy them.
    return send(a.count(), a.atoms());
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- to a given method -----------------------------------------------------------------------

KIV_API kiv_err call_method_typed(method m, void *x, symbol *selector, long count, atom *atoms, atom *result) {
    // A null atoms pointer forces the count to 0, so the method is never told of atoms it cannot
    // read. x is handed on as given, without the registry check that send_one makes, and m must
    // really have the gimmeback signature, since the cast cannot verify it.
    if (!m) return KIV_ERR_INVALID_PTR;
    return as_gimmeback(m)(x, selector, atoms ? count : 0, atoms, result);
}

// The value travels in one atom on this function's stack, valid only during the call.
KIV_API kiv_err call_method_long(method m, void *x, symbol *selector, int64_t value, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    atom a;
    atom_setlong(&a, value);
    return as_gimmeback(m)(x, selector, 1, &a, result);
}
KIV_API kiv_err call_method_char(method m, void *x, symbol *selector, unsigned char value, atom *result) {
    // The unsigned char widens without a sign: 200 arrives as the long 200, not as -56.
    return call_method_long(m, x, selector, value, result);
}
KIV_API kiv_err call_method_double(method m, void *x, symbol *selector, double value, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    atom a;
    atom_setfloat(&a, value);
    return as_gimmeback(m)(x, selector, 1, &a, result);
}
KIV_API kiv_err call_method_float(method m, void *x, symbol *selector, float value, atom *result) {
    // Widening a float to double is exact, so nothing is lost before the atom is set.
    return call_method_double(m, x, selector, value, result);
}
KIV_API kiv_err call_method_sym(method m, void *x, symbol *selector, symbol *value, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    atom a;
    atom_setsym(&a, value);
    return as_gimmeback(m)(x, selector, 1, &a, result);
}
KIV_API kiv_err call_method_obj(method m, void *x, symbol *selector, void *value, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    atom a;
    atom_setobj(&a, value);
    return as_gimmeback(m)(x, selector, 1, &a, result);
}

// The parameter is written T const * because the macro pastes text: with symbol * for T it gives
// symbol *const *, the type with_array expects, while const T * would give const symbol **. The
// method is tested before the array, and the lambda may capture by reference because with_array
// runs it before returning.
#define KIV_CALL_ARRAY(fname, T, fill)                                                                     \
    KIV_API kiv_err fname(method m, void *x, symbol *selector, long count, T const *values, atom *result) { \
        if (!m) return KIV_ERR_INVALID_PTR;                                                                 \
        return with_array<T>(count, values, fill, [&](long n, atom *atoms) {                               \
            return as_gimmeback(m)(x, selector, n, atoms, result);                                          \
        });                                                                                                 \
    }
// Each fill function must take a const pointer to the element type named beside it; a mismatched
// pair does not compile.
KIV_CALL_ARRAY(call_method_long_array, int64_t, &atom_setlong_array)
KIV_CALL_ARRAY(call_method_char_array, unsigned char, &atom_setchar_array)
KIV_CALL_ARRAY(call_method_float_array, float, &atom_setfloat_array)
KIV_CALL_ARRAY(call_method_double_array, double, &atom_setdouble_array)
KIV_CALL_ARRAY(call_method_sym_array, symbol *, &atom_setsym_array)
KIV_CALL_ARRAY(call_method_obj_array, void *, &atom_setobj_array)
#undef KIV_CALL_ARRAY

// ---- to the object's message entry -------------------------------------------------------------

KIV_API kiv_err object_method_long(void *x, symbol *selector, int64_t value, atom *result) {
    atom a;
    atom_setlong(&a, value);
    // With a null selector and the value 5, x receives the message list with the single atom 5.
    return send_one(x, selector ? selector : sym_list_selector(), &a, result);
}
KIV_API kiv_err object_method_char(void *x, symbol *selector, unsigned char value, atom *result) {
    return object_method_long(x, selector, value, result);
}
KIV_API kiv_err object_method_double(void *x, symbol *selector, double value, atom *result) {
    atom a;
    atom_setfloat(&a, value);
    return send_one(x, selector ? selector : sym_list_selector(), &a, result);
}
KIV_API kiv_err object_method_float(void *x, symbol *selector, float value, atom *result) {
    return object_method_double(x, selector, value, result);
}
KIV_API kiv_err object_method_sym(void *x, symbol *selector, symbol *value, atom *result) {
    // Without a selector the symbol is itself the message: a value of gensym("bang") sends bang
    // with no atoms, not list with one.
    if (!selector) return send_one(x, value, nullptr, result);
    atom a;
    atom_setsym(&a, value);
    return send_one(x, selector, &a, result);
}
KIV_API kiv_err object_method_obj(void *x, symbol *selector, void *value, atom *result) {
    atom a;
    atom_setobj(&a, value);
    return send_one(x, selector ? selector : sym_list_selector(), &a, result);
}

// Here a null selector is passed on to object_method_typed unchanged, not replaced by list. A null
// array with a positive count returns before x is looked at and leaves result untouched.
#define KIV_OBJECT_ARRAY(fname, T, fill)                                                                  \
    KIV_API kiv_err fname(void *x, symbol *selector, long count, T const *values, atom *result) {        \
        return with_array<T>(count, values, fill, [&](long n, atom *atoms) {                              \
            return object_method_typed(x, selector, n, atoms, result);                                     \
        });                                                                                                \
    }
KIV_OBJECT_ARRAY(object_method_long_array, int64_t, &atom_setlong_array)
KIV_OBJECT_ARRAY(object_method_char_array, unsigned char, &atom_setchar_array)
KIV_OBJECT_ARRAY(object_method_float_array, float, &atom_setfloat_array)
KIV_OBJECT_ARRAY(object_method_double_array, double, &atom_setdouble_array)
KIV_OBJECT_ARRAY(object_method_sym_array, symbol *, &atom_setsym_array)
KIV_OBJECT_ARRAY(object_method_obj_array, void *, &atom_setobj_array)
#undef KIV_OBJECT_ARRAY

// ---- atoms from a source -----------------------------------------------------------------------

KIV_API kiv_err call_method_format(method m, void *x, symbol *selector, atom *result, const char *fmt, ...) {
    // Tested before va_start, so this early return owes no va_end.
    if (!m) return KIV_ERR_INVALID_PTR;
    SourceAtoms v;
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_setformat_va(&v.count, &v.atoms, fmt, ap);
    // The argument list is closed before r is examined, so both ways out have ended it.
    va_end(ap);
    if (r != KIV_ERR_NONE) return r;
    return as_gimmeback(m)(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err call_method_objval(method m, void *x, symbol *selector, void *valueowner, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    SourceAtoms v;
    // The method is called with whatever v holds after this; no outcome here stops the call.
    atom_setobjval(&v.count, &v.atoms, valueowner);
    return as_gimmeback(m)(x, selector, v.n(), v.atoms, result);
}
// The attribute is read from attrowner, which need not be the object x that the method is called
// on.
KIV_API kiv_err call_method_attrval(method m, void *x, symbol *selector, symbol *attrname, void *attrowner,
                                    atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    SourceAtoms v;
    atom_setattrval(&v.count, &v.atoms, attrname, attrowner);
    return as_gimmeback(m)(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err call_method_binbuf(method m, void *x, symbol *selector, binbuf *b, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    SourceAtoms v;
    kiv_err r = atom_setbinbuf(&v.count, &v.atoms, b);
    // Only this one error stops the call; with any other code the method still runs on the atoms
    // in v.
    if (r == KIV_ERR_GENERIC) return r;
    return as_gimmeback(m)(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err call_method_parse(method m, void *x, symbol *selector, const char *text, atom *result) {
    if (!m) return KIV_ERR_INVALID_PTR;
    SourceAtoms v;
    kiv_err r = atom_setparse(&v.count, &v.atoms, text);
    // Running out of memory is the only outcome that prevents the call; after any other, the
    // method gets what v holds.
    if (r == KIV_ERR_OUT_OF_MEMORY) return r;
    return as_gimmeback(m)(x, selector, v.n(), v.atoms, result);
}

// result stands before fmt because the variable arguments must follow the format, the last named
// parameter, which va_start needs.
KIV_API kiv_err object_method_format(void *x, symbol *selector, atom *result, const char *fmt, ...) {
    SourceAtoms v;
    va_list ap;
    va_start(ap, fmt);
    kiv_err r = atom_setformat_va(&v.count, &v.atoms, fmt, ap);
    va_end(ap);
    // Any format error returns before the message is sent, so result is not written by the
    // receiver.
    if (r != KIV_ERR_NONE) return r;
    return object_method_typed(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err object_method_objval(void *x, symbol *selector, void *valueowner, atom *result) {
    SourceAtoms v;
    atom_setobjval(&v.count, &v.atoms, valueowner);
    return object_method_typed(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err object_method_attrval(void *x, symbol *selector, symbol *attrname, void *attrowner, atom *result) {
    SourceAtoms v;
    atom_setattrval(&v.count, &v.atoms, attrname, attrowner);
    return object_method_typed(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err object_method_binbuf(void *x, symbol *selector, binbuf *b, atom *result) {
    SourceAtoms v;
    kiv_err r = atom_setbinbuf(&v.count, &v.atoms, b);
    if (r == KIV_ERR_GENERIC) return r;
    return object_method_typed(x, selector, v.n(), v.atoms, result);
}
KIV_API kiv_err object_method_parse(void *x, symbol *selector, const char *text, atom *result) {
    SourceAtoms v;
    kiv_err r = atom_setparse(&v.count, &v.atoms, text);
    // As in call_method_parse, only a lack of memory keeps the message from being sent.
    if (r == KIV_ERR_OUT_OF_MEMORY) return r;
    return object_method_typed(x, selector, v.n(), v.atoms, result);
}

}  // extern "C"
