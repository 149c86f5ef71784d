/* Objects: allocation, freeing, validity, method lookup and message dispatch. */
#ifndef KIV_OBJECT_H
#define KIV_OBJECT_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

KIV_API void *object_alloc(class_record *c);
KIV_API void *object_new(symbol *name_space, symbol *classname, ...);
KIV_API void *object_new_imp(symbol *name_space, symbol *classname, void *p1, void *p2, void *p3, void *p4,
                             void *p5, void *p6, void *p7, void *p8);
KIV_API void *object_new_typed(symbol *name_space, symbol *classname, long argc, atom *argv);
KIV_API void *object_new_typed_ex(symbol *name_space, symbol *classname, long argc, atom *argv, long flags);
KIV_API kiv_err object_free(void *x);
KIV_API kiv_err object_release(void *x);
KIV_API void freeobject(void *x);
KIV_API kiv_err object_retain(void *x);
KIV_API void object_clearfields(void *x);
KIV_API void *object_zero(void *x);
KIV_API struct dictionary *object_dictionaryarg(long argc, atom *argv);
/* The dictionary a dictionary constructor receives; *owned is set to 1 when it was made here. */
KIV_API struct dictionary *object_dictionary_fromnewargs(void *patcher, class_record *c, long argc, atom *argv,
                                                         long flags, char *owned);
KIV_API void *object_clone(void *x);
KIV_API void *object_clone_generic(void *x);

KIV_API long object_isnogood(void *x);
KIV_API class_record *object_class(void *x);
KIV_API symbol *object_classname(void *x);
KIV_API long object_classname_compare(void *x, symbol *name);
KIV_API long method_true(void *x);
KIV_API long method_false(void *x);
KIV_API void *nullfn(void);

KIV_API method getfn(void *x, symbol *selector);
KIV_API method egetfn(void *x, symbol *selector);
KIV_API method zgetfn(void *x, symbol *selector);
KIV_API messlist_entry *object_mess(void *x, symbol *selector);
KIV_API method object_getmethod(void *x, symbol *selector);
KIV_API method object_method_direct_getmethod(void *x, symbol *selector);
KIV_API void *object_method_direct_getobject(void *x, symbol *selector);

KIV_API void *typedmess(void *x, symbol *selector, short argc, atom *argv);
KIV_API kiv_err object_method_typed(void *x, symbol *selector, long argc, atom *argv, atom *rv);
KIV_API kiv_err object_method_typedfun(void *x, messlist_entry *entry, symbol *selector, long argc, atom *argv,
                                       atom *rv);
/* object_method(object, selector, up to eight pointer-sized arguments) */
KIV_API void *object_method(void *x, symbol *selector, ...);
KIV_API void *object_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                                void *p6, void *p7, void *p8);
/* object_method_imp that first compares the kinds of the arguments (kiv/methodcheck.h)
   with the parameters of the method the call reaches, and reports a mismatch
   (as a bug in the console and on stderr) naming where, the place of the call. */
KIV_API void *object_method_kinds(const char *where, const char *kinds, void *x, symbol *selector, void *p1,
                                  void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8);
KIV_API kiv_err object_setvalueof(void *x, long argc, atom *argv);
KIV_API kiv_err object_getvalueof(void *x, long *argc, atom **argv);
KIV_API kiv_err object_setvalueof_ext(void *x, long argc, atom *argv, void *extra);
KIV_API kiv_err object_getvalueof_ext(void *x, long *argc, atom **argv, void *extra);

/* Registration layer: notifies the objects attached to sender. */
KIV_API kiv_err object_notify(void *sender, symbol *msg, void *data);

KIV_END_DECLS

/* Calls written as object_method(x, s, ...) and object_new(ns, name, ...) pass
   exactly eight arguments, the missing ones as null, so that no argument is
   read that was not passed. The exported variadic functions remain for callers
   that take their address. */
#define KIV_PASS8_(fn, a, b, p1, p2, p3, p4, p5, p6, p7, p8, ...)                                          \
    fn((a), (b), (void *)(intptr_t)(p1), (void *)(intptr_t)(p2), (void *)(intptr_t)(p3), (void *)(intptr_t)(p4), \
       (void *)(intptr_t)(p5), (void *)(intptr_t)(p6), (void *)(intptr_t)(p7), (void *)(intptr_t)(p8))
#if defined(__cplusplus) && defined(KIV_CHECK_METHOD_TYPES)
/* Checked builds: C++ callers pass the kinds of their arguments along. */
#include "kiv/methodcheck.h"
namespace kiv_methodcheck {
template <class X, class... A>
inline void *call(const char *where, X x, symbol *selector, A... a) {
    static_assert(sizeof...(A) <= 8, "object_method takes at most eight arguments");
    void *p[8] = {(void *)(intptr_t)(a)...};
    return object_method_kinds(where, kinds_of<A...>::value, (void *)(x), selector, p[0], p[1], p[2], p[3], p[4],
                               p[5], p[6], p[7]);
}
}  // namespace kiv_methodcheck
#define KIV_METHODCHECK_STR2_(n) #n
#define KIV_METHODCHECK_STR_(n) KIV_METHODCHECK_STR2_(n)
#define object_method(...) kiv_methodcheck::call(__FILE__ ":" KIV_METHODCHECK_STR_(__LINE__), __VA_ARGS__)
#else
#define object_method(...) KIV_PASS8_(object_method_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)
#endif
#define object_new(...) KIV_PASS8_(object_new_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)

#endif
