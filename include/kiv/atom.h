/* Atoms: accessors, conversions, list helpers, comparison and text forms. */
#ifndef KIV_ATOM_H
#define KIV_ATOM_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

KIV_API kiv_err atom_setlong(atom *a, int64_t value);
KIV_API kiv_err atom_setfloat(atom *a, double value);
KIV_API kiv_err atom_setsym(atom *a, symbol *s);
KIV_API kiv_err atom_setobj(atom *a, void *o);
KIV_API int64_t atom_getlong(const atom *a);
KIV_API double atom_getfloat(const atom *a);
KIV_API symbol *atom_getsym(const atom *a);
KIV_API void *atom_getobj(const atom *a);
KIV_API long atom_gettype(const atom *a);
KIV_API long atom_getcharfix(const atom *a);

KIV_API kiv_err atom_arg_getlong(int64_t *dst, long idx, long argc, const atom *argv);
KIV_API kiv_err atom_arg_getfloat(float *dst, long idx, long argc, const atom *argv);
KIV_API kiv_err atom_arg_getdouble(double *dst, long idx, long argc, const atom *argv);
KIV_API kiv_err atom_arg_getsym(symbol **dst, long idx, long argc, const atom *argv);

KIV_API long atomisstring(const atom *a);
KIV_API long atomisatomarray(const atom *a);
KIV_API long atomisdictionary(const atom *a);

KIV_API kiv_err atom_alloc(long *count, atom **argv, char *allocated);
KIV_API kiv_err atom_alloc_array(long mincount, long *count, atom **argv, char *allocated);
KIV_API atom *atom_dynamic_start(const atom *local, long localcount, long needed);
KIV_API void atom_dynamic_end(const atom *local, atom *dynamic);
KIV_API kiv_err atoms_copyout(long argc, const atom *argv, long *count, atom **out);
KIV_API kiv_err cloneatoms(long argc, const atom *argv, long *count, atom **out);

KIV_API long atom_isequal(const atom *a, const atom *b);
KIV_API const char *atom_string(const atom *a);
KIV_API const char *atom_valuestring(long tag, const void *value);
/* atom_catstring and atoms_totext take no size: the caller provides room for the whole
   text (32768 bytes per atom at most). The runtime itself uses bounded versions. */
KIV_API void atom_catstring(const atom *a, char *text);
KIV_API long atoms_totext(char *text, short argc, const atom *argv);
/* Tokenizes a zero-terminated text into atoms (as message text is read). *argc
   holds on entry the number of atoms argv has room for, on return the number
   stored. 0, or -1 when the text held more atoms than that (the rest is not
   stored). */
KIV_API kiv_err atoms_fromtext(const char *text, short *argc, atom *argv);
KIV_API long atom_replacearg(atom *a, long argc, atom *argv, char marker, long placeholder, long keepstring);
KIV_API void atom_parsedollar(const char *text, atom *a);
KIV_API void atom_unescapesym(symbol **s);

/* The saved text form of symbols and floats, shared by message buffers and atom buffers.
   text_cleanfloat tidies a "%f" text in place; truncated is the value truncated toward zero.
   text_escapesymbol and text_quotesymbol write at most dstsize - 1 bytes and a terminator
   (src and dst must not overlap) and answer the length written. Escape flags: 1 commas
   need no escape, 2 semicolons need no escape. */
KIV_API void text_cleanfloat(char *text, long truncated);
KIV_API long text_escapesymbol(const char *src, char *dst, long dstsize, long flags);
KIV_API long text_quotesymbol(const char *src, char *dst, long dstsize);

/* atom_setlong, atom_setfloat, atom_getlong and atom_getfloat are inline for
   callers built with GCC or Clang, so that the commonest case of each needs no
   call. Each stays an exported function: other compilers, pointers to them and
   the getters' other cases call it. */
#if defined(__GNUC__) && defined(__ELF__) && !defined(KIV_ATOM_OUT_OF_LINE)
#define KIV_ATOM_INLINE extern __inline__ __attribute__((__gnu_inline__, __always_inline__))
/* The exported getters under names of their own, called by the inline ones. */
KIV_API double kiv_atom_getfloat_exported(const atom *a) __asm__("atom_getfloat");
KIV_API int64_t kiv_atom_getlong_exported(const atom *a) __asm__("atom_getlong");
KIV_ATOM_INLINE kiv_err atom_setlong(atom *a, int64_t value) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_long;
    a->value.l = value;
    return KIV_ERR_NONE;
}
KIV_ATOM_INLINE kiv_err atom_setfloat(atom *a, double value) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_float;
    a->value.f = value;
    return KIV_ERR_NONE;
}
KIV_ATOM_INLINE int64_t atom_getlong(const atom *a) {
    if (a && a->tag == atomtype_long) return a->value.l;
    return kiv_atom_getlong_exported(a);
}
KIV_ATOM_INLINE double atom_getfloat(const atom *a) {
    if (a && a->tag == atomtype_float) return a->value.f;
    if (a && a->tag == atomtype_long) return (double)a->value.l;
    return kiv_atom_getfloat_exported(a);
}
#undef KIV_ATOM_INLINE
#endif

KIV_END_DECLS

#endif
