/* Typed value access: atom lists built from and read into plain values (format
   strings, typed arrays), atom lists taken from other value sources (another
   object's value, an attribute, a message buffer, text), the operations that
   take their atoms from such a source, typed method calls, the display text
   of atom lists, argument references and whole-text replacement. */
#ifndef KIV_TYPEDVALUE_H
#define KIV_TYPEDVALUE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct binbuf;

/* Functions that hand out atoms follow the atom-list getter convention: with a
   non-zero *count and a non-null *atoms the caller supplies that many atoms and
   at most that many are written; otherwise an array is allocated that the
   caller frees with sysmem_freeptr. *count becomes the number of atoms made. */

/* ---- format strings ------------------------------------------------------------------------

   Letters of atom_setformat and the arguments each takes:
     c l   int (a char is promoted)         x   int64_t
     d f   double (a float is promoted)     s   symbol *
     z     const char * (null: "<NULL>")    o   void *
     a     atom * (null: the long 0)
     A C X L F D S Z O   an int count, then a pointer to atom, unsigned char,
           int64_t, int32_t, float, double, symbol *, const char *, void *
           ('L' posts a warning at every use)
     @     symbol *attribute name, void *object: the attribute's value
     v     void *object: the object's value (its "getvalueof" method)
     b     struct binbuf *: the buffer's atoms
     p     const char *: the text parsed into atoms
   Every other character is skipped. @, v, b and p give at most 2048 atoms.
   Without a caller buffer at most 2048 atoms are made. 0, or -4 when the result
   array cannot be allocated; -2 for a null count or array pointer.

   atom_getformat reads atoms into variables with the same letters, each taking
   a pointer to the variable (c unsigned char *, l int32_t *, x int64_t *,
   d double *, f float *, s symbol **, z const char **, o void **, a atom *) or
   an int count and a pointer to an array of that type. A null pointer skips the
   atoms it would have read. Reading stops at the end of the format or of the
   atoms. Always 0. */
KIV_API kiv_err atom_setformat(long *count, atom **atoms, const char *fmt, ...);
KIV_API kiv_err atom_getformat(long count, atom *atoms, const char *fmt, ...);

/* ---- typed arrays ------------------------------------------------------------------------------
   The getters convert min(count, max) atoms into values and answer -1 when
   atoms were left over (max < count), else 0. The setters write min(count, max)
   atoms from values, count being the room in the atom array and max the number
   of values, and answer -1 when values were left over (count < max), else 0.
   Nothing is done for a count or max that is not positive; -2 when there is
   something to copy but a pointer is null. */
KIV_API kiv_err atom_getlong_array(long count, const atom *atoms, long max, int64_t *values);
KIV_API kiv_err atom_getint32_array(long count, const atom *atoms, long max, int32_t *values);
KIV_API kiv_err atom_getchar_array(long count, const atom *atoms, long max, unsigned char *values);
KIV_API kiv_err atom_getfloat_array(long count, const atom *atoms, long max, float *values);
KIV_API kiv_err atom_getdouble_array(long count, const atom *atoms, long max, double *values);
KIV_API kiv_err atom_getsym_array(long count, const atom *atoms, long max, symbol **values);
KIV_API kiv_err atom_getobj_array(long count, const atom *atoms, long max, void **values);
KIV_API kiv_err atom_getatom_array(long count, const atom *atoms, long max, atom *values);
KIV_API kiv_err atom_setlong_array(long count, atom *atoms, long max, const int64_t *values);
KIV_API kiv_err atom_setint32_array(long count, atom *atoms, long max, const int32_t *values);
KIV_API kiv_err atom_setchar_array(long count, atom *atoms, long max, const unsigned char *values);
KIV_API kiv_err atom_setfloat_array(long count, atom *atoms, long max, const float *values);
KIV_API kiv_err atom_setdouble_array(long count, atom *atoms, long max, const double *values);
KIV_API kiv_err atom_setsym_array(long count, atom *atoms, long max, symbol *const *values);
KIV_API kiv_err atom_setobj_array(long count, atom *atoms, long max, void *const *values);
KIV_API kiv_err atom_setatom_array(long count, atom *atoms, long max, const atom *values);

/* ---- value sources -------------------------------------------------------------------------------
   atom_setobjval: the object's "getvalueof" answer (-2 for a null count or
   array pointer). atom_setattrval: object_attr_getvalueof of the named
   attribute. atom_setbinbuf: the buffer's atoms in order (a null or empty
   buffer gives count 0; a caller buffer receives at most its count; -1 when the
   array cannot be allocated). atom_setparse: the text read with the atom
   tokenizer (null or empty text: count 0; without a caller buffer at most
   1048576 atoms; -4 when the array cannot be allocated). */
KIV_API kiv_err atom_setobjval(long *count, atom **atoms, void *object);
KIV_API kiv_err atom_setattrval(long *count, atom **atoms, symbol *name, void *object);
KIV_API kiv_err atom_setbinbuf(long *count, atom **atoms, struct binbuf *b);
KIV_API kiv_err atom_setparse(long *count, atom **atoms, const char *text);

/* ---- one operation per source --------------------------------------------------------------------
   Each takes its atoms from the source, performs the operation and frees the
   atoms. */
KIV_API void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...);
KIV_API void *object_new_objval(symbol *name_space, symbol *classname, void *valueowner);
KIV_API void *object_new_attrval(symbol *name_space, symbol *classname, symbol *attrname, void *attrowner);
KIV_API void *object_new_binbuf(symbol *name_space, symbol *classname, struct binbuf *b);
KIV_API void *object_new_parse(symbol *name_space, symbol *classname, const char *text);

KIV_API void *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...);
KIV_API void *attribute_new_objval(const char *name, symbol *type, long flags, void *valueowner);
KIV_API void *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *attrname, void *attrowner);
KIV_API void *attribute_new_binbuf(const char *name, symbol *type, long flags, struct binbuf *b);
KIV_API void *attribute_new_parse(const char *name, symbol *type, long flags, const char *text);

KIV_API kiv_err object_attr_setformat(void *x, symbol *name, const char *fmt, ...);
KIV_API kiv_err object_attr_setobjval(void *x, symbol *name, void *valueowner);
KIV_API kiv_err object_attr_setattrval(void *x, symbol *name, symbol *attrname, void *attrowner);
KIV_API kiv_err object_attr_setbinbuf(void *x, symbol *name, struct binbuf *b);
KIV_API kiv_err object_attr_setparse(void *x, symbol *name, const char *text);

/* Make the attribute as attribute_new_format, _parse and _atoms do, then add it
   to the class or object; -1 when the attribute cannot be made. */
KIV_API kiv_err class_addattr_format(class_record *c, const char *name, symbol *type, long flags, const char *fmt,
                                     ...);
KIV_API kiv_err class_addattr_parse(class_record *c, const char *name, symbol *type, long flags, const char *text);
KIV_API kiv_err class_addattr_atoms(class_record *c, const char *name, symbol *type, long flags, long count,
                                    atom *atoms);
KIV_API kiv_err object_addattr_format(void *x, const char *name, symbol *type, long flags, const char *fmt, ...);
KIV_API kiv_err object_addattr_parse(void *x, const char *name, symbol *type, long flags, const char *text);
KIV_API kiv_err object_addattr_atoms(void *x, const char *name, symbol *type, long flags, long count,
                                     atom *atoms);

/* ---- typed method calls ----------------------------------------------------------------------------
   The call_method_ functions call m as
     long m(void *x, symbol *selector, long count, atom *atoms, atom *result)
   and answer its result; -2 when m is null. The object_method_ functions
   dispatch to the object's message entry (object_method_typed); a null or
   invalid object posts "method %s called on invalid object" and answers -1. */
KIV_API kiv_err call_method_typed(method m, void *x, symbol *selector, long count, atom *atoms, atom *result);
KIV_API kiv_err call_method_format(method m, void *x, symbol *selector, atom *result, const char *fmt, ...);
KIV_API kiv_err call_method_objval(method m, void *x, symbol *selector, void *valueowner, atom *result);
KIV_API kiv_err call_method_attrval(method m, void *x, symbol *selector, symbol *attrname, void *attrowner,
                                    atom *result);
KIV_API kiv_err call_method_binbuf(method m, void *x, symbol *selector, struct binbuf *b, atom *result);
KIV_API kiv_err call_method_parse(method m, void *x, symbol *selector, const char *text, atom *result);
KIV_API kiv_err object_method_format(void *x, symbol *selector, atom *result, const char *fmt, ...);
KIV_API kiv_err object_method_objval(void *x, symbol *selector, void *valueowner, atom *result);
KIV_API kiv_err object_method_attrval(void *x, symbol *selector, symbol *attrname, void *attrowner,
                                      atom *result);
KIV_API kiv_err object_method_binbuf(void *x, symbol *selector, struct binbuf *b, atom *result);
KIV_API kiv_err object_method_parse(void *x, symbol *selector, const char *text, atom *result);

/* One typed value as one atom. For object_method_ a null selector sends
   "list", except that object_method_sym with a null selector sends the symbol
   as the selector with no atoms. call_method_ passes the selector as given. */
KIV_API kiv_err object_method_long(void *x, symbol *selector, int64_t value, atom *result);
KIV_API kiv_err object_method_char(void *x, symbol *selector, unsigned char value, atom *result);
KIV_API kiv_err object_method_float(void *x, symbol *selector, float value, atom *result);
KIV_API kiv_err object_method_double(void *x, symbol *selector, double value, atom *result);
KIV_API kiv_err object_method_sym(void *x, symbol *selector, symbol *value, atom *result);
KIV_API kiv_err object_method_obj(void *x, symbol *selector, void *value, atom *result);
KIV_API kiv_err call_method_long(method m, void *x, symbol *selector, int64_t value, atom *result);
KIV_API kiv_err call_method_char(method m, void *x, symbol *selector, unsigned char value, atom *result);
KIV_API kiv_err call_method_float(method m, void *x, symbol *selector, float value, atom *result);
KIV_API kiv_err call_method_double(method m, void *x, symbol *selector, double value, atom *result);
KIV_API kiv_err call_method_sym(method m, void *x, symbol *selector, symbol *value, atom *result);
KIV_API kiv_err call_method_obj(method m, void *x, symbol *selector, void *value, atom *result);

/* One typed array, as count atoms. -2 for a null array with a positive count;
   -4 when more than 2048 atoms are needed and they cannot be allocated. */
KIV_API kiv_err object_method_long_array(void *x, symbol *selector, long count, const int64_t *values,
                                         atom *result);
KIV_API kiv_err object_method_char_array(void *x, symbol *selector, long count, const unsigned char *values,
                                         atom *result);
KIV_API kiv_err object_method_float_array(void *x, symbol *selector, long count, const float *values,
                                          atom *result);
KIV_API kiv_err object_method_double_array(void *x, symbol *selector, long count, const double *values,
                                           atom *result);
KIV_API kiv_err object_method_sym_array(void *x, symbol *selector, long count, symbol *const *values,
                                        atom *result);
KIV_API kiv_err object_method_obj_array(void *x, symbol *selector, long count, void *const *values,
                                        atom *result);
KIV_API kiv_err call_method_long_array(method m, void *x, symbol *selector, long count, const int64_t *values,
                                       atom *result);
KIV_API kiv_err call_method_char_array(method m, void *x, symbol *selector, long count,
                                       const unsigned char *values, atom *result);
KIV_API kiv_err call_method_float_array(method m, void *x, symbol *selector, long count, const float *values,
                                        atom *result);
KIV_API kiv_err call_method_double_array(method m, void *x, symbol *selector, long count, const double *values,
                                         atom *result);
KIV_API kiv_err call_method_sym_array(method m, void *x, symbol *selector, long count, symbol *const *values,
                                      atom *result);
KIV_API kiv_err call_method_obj_array(method m, void *x, symbol *selector, long count, void *const *values,
                                      atom *result);

/* ---- text ------------------------------------------------------------------------------------------
   The display text of an atom list. Flags: 0x2 symbols without quotes and
   backslashes; 0x4 symbols always quoted; 0x8 ", " between atoms; 0x10 keep
   trailing zeros of floats; 0x20 12 digits after the point when no precision
   is given; 0x40 2 digits (0x20 wins); 0x80 no backslashes at all.
   With a null *text or a *size of 0 a block of length + 1 bytes is allocated
   (freed with sysmem_freeptr) and *size set to it; otherwise the text is cut to
   *size - 1 bytes. A negative precision chooses by flags (else 6); at most 256.
   0; -1 for a negative count, null atoms or no memory; -2 for a null size or
   text pointer. */
KIV_API kiv_err atom_gettext(long count, const atom *atoms, long *size, char **text, long flags);
KIV_API kiv_err atom_gettext_precision(long count, const atom *atoms, long *size, char **text, long flags,
                                       long precision);

/* A new zero-filled kernel block holding text with every occurrence of find
   replaced by replacement, scanning left to right without overlap (ASCII
   letters compared without case when ignorecase is non-zero). An empty find
   gives a copy; a null replacement counts as empty. Null for a null text or
   when the block cannot be made. Free it with sysmem_freeptr. */
KIV_API char *text_replaceall(const char *text, const char *find, const char *replacement, long ignorecase);

/* ---- argument references ------------------------------------------------------------------------------
   Replaces in place every atom that refers to an argument (marker followed by a
   digit, or with marker '$' a dollar atom) by the argument of the object's
   patcher (atom_replacearg). Flags: 1 a missing argument becomes the symbol
   "#d" instead of 0; 2 string objects replaced are kept, not freed.
   0; -1 when the object has no patcher. */
KIV_API kiv_err object_replaceargs(void *x, long count, atom *atoms, char marker, long flags);

KIV_END_DECLS

#endif
