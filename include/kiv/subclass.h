/* Method objects, methods of single objects, subclassing with super calls,
   and cloning. Method objects are passed as plain object pointers. */
#ifndef KIV_SUBCLASS_H
#define KIV_SUBCLASS_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* method_object_new(function, selector name, argument-type codes..., 0): a
   method object with that entry (at most seven codes kept); an empty one for
   a null function or name. */
KIV_API void *method_object_new(method fn, const char *name, ...);
/* A method object holding a copy of the entry (an empty one for null). */
KIV_API void *method_object_new_messlist(messlist_entry *entry);
KIV_API symbol *method_object_getname(void *mo);
KIV_API void method_object_setname(void *mo, symbol *selector);
KIV_API method method_object_getmethod(void *mo);
KIV_API void method_object_setmethod(void *mo, method fn);
/* The entry inside the method object. */
KIV_API messlist_entry *method_object_getmesslist(void *mo);
/* Copies the entry into the method object. */
KIV_API void method_object_setmesslist(void *mo, messlist_entry *entry);
/* Does nothing: method objects are freed with object_free. */
KIV_API void method_object_free(void *mo);

/* The object's own method for the selector: null when it has none, or only
   the stock method that always answers false. */
KIV_API method object_getrealmethod(void *x, symbol *selector);
/* The object's own method object for the selector, else its class's; null for null arguments. */
KIV_API void *object_getmethod_object(void *x, symbol *selector);
/* object_addmethod(object, function, selector name, argument-type codes..., 0):
   gives the object a method of its own. 0; -2 for a null object; -1 when the
   object cannot keep one. */
KIV_API kiv_err object_addmethod(void *x, method fn, const char *name, ...);
/* Removes the object's own method and frees its method object; -2 for null
   arguments, -1 when the object has none. */
KIV_API kiv_err object_deletemethod(void *x, symbol *selector);
/* As object_deletemethod without freeing the method object. */
KIV_API kiv_err object_chuckmethod(void *x, symbol *selector);
/* The object's own typed wrapper for the selector when its class lets objects
   carry methods (and the object has one), else the class's. */
KIV_API messlist_entry *object_typedwrapper_get(void *x, symbol *selector);
/* Setter of attributes that carry a method object as their attribute
   "typedfun": calls that method with the atoms. 0; -2 for a null attribute. */
KIV_API kiv_err attr_typedfun_set(void *x, void *attr, long argc, atom *argv);
/* 1 when the object's class answers "object_clone" with a real function. */
KIV_API long object_clonable(void *x);

/* Makes sub a subclass of super: it takes super's flags and layout, copies
   super's methods and attributes, and frees through super's free function
   after its own. 0; -2 for a null class. */
KIV_API kiv_err class_subclass(class_record *super, class_record *sub);
/* An instance of sub made by its superclass's constructor, called with the
   eight arguments unconverted, at the size of sub; null without superclass. */
KIV_API void *class_super_construct_imp(class_record *sub, void *p1, void *p2, void *p3, void *p4, void *p5,
                                        void *p6, void *p7, void *p8);
KIV_API void *class_super_construct(class_record *sub, ...);
/* Calls the superclass's version of the method running on the object (of the
   object's class when none runs) with the object and eight arguments. */
KIV_API void *object_super_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                                      void *p6, void *p7, void *p8);
KIV_API void *object_super_method(void *x, symbol *selector, ...);
/* Calls the version of a method that belongs to the class whose method is
   running on the object (its own class when none runs). */
KIV_API void *object_this_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                                     void *p6, void *p7, void *p8);
KIV_API void *object_this_method(void *x, symbol *selector, ...);

KIV_END_DECLS

/* Calls written as object_super_method(x, s, ...), object_this_method(x, s, ...)
   and class_super_construct(c, ...) pass exactly eight arguments, the missing
   ones as null (KIV_PASS8_ comes with kiv/object.h). */
#define KIV_PASS8_1_(fn, a, p1, p2, p3, p4, p5, p6, p7, p8, ...)                                               \
    fn((a), (void *)(intptr_t)(p1), (void *)(intptr_t)(p2), (void *)(intptr_t)(p3), (void *)(intptr_t)(p4), \
       (void *)(intptr_t)(p5), (void *)(intptr_t)(p6), (void *)(intptr_t)(p7), (void *)(intptr_t)(p8))
#define class_super_construct(...) KIV_PASS8_1_(class_super_construct_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)
#define object_super_method(...) KIV_PASS8_(object_super_method_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)
#define object_this_method(...) KIV_PASS8_(object_this_method_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)

#endif
