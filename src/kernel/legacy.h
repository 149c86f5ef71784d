// Kernel-internal side of method objects, subclassing, object references and
// the old class-definition API: start-up functions, the object maker's list of
// constructors, and the seams through which these reach layers built later.
#pragma once

#include <cstdint>

#include "kiv/semver.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up ------------------------------------------------------------------
// Each may be called any number of times; classes are made once, hooks are
// (re)installed on every call.

// Installs the object hooks of instance methods, typed wrappers of one object,
// subclass construction, method overrides and open class definitions.
void subclass_hooks_install();

// The getbytes and freebytes counts of the two memory pools (0 small blocks,
// 1 the system's heap), and zeroing them.
void legacy_memcounters(long getbytes_count[2], long freebytes_count[2]);
void legacy_memcounters_reset();
// Defines and registers "object_reference" in "nobox" (start-up slot "object references").
void objref_classinit();
// Defines and registers "symobject" in "nobox" (start-up slot "symbol objects").
void symobject_classinit();
// Makes the object maker, binds it to "#N" and sets g_object_maker.
void object_maker_init();

// The hook functions subclass_hooks_install puts in place.
// The object's own method entry for a selector (its method objects), or null.
messlist_entry *instance_method_entry(void *x, symbol *s);
// The object's own typed wrapper for a selector, else its class's, or null.
messlist_entry *instance_typedwrapper_entry(void *x, symbol *s);
// The class object_alloc makes instead of `requested` while the calling thread
// builds a subclass instance whose ancestor `requested` is (the mark ends), or null.
class_record *construction_subclass(class_record *requested);
// Gives a method object that replaces an inherited one the old one's
// attributes and the long attribute "overridden" = 1.
void method_overridden(void *oldmo, void *newmo);
// The open class definition's file name and path id; false when none is open.
bool classdef_current(symbol **filename, short *path);

// ---- the object maker ---------------------------------------------------------------
// Enters a constructor under a class name in the object maker's message list,
// replacing the function and types of an entry of the same name. Answers the
// entry (valid until the next call), or null when memory is exhausted.
messlist_entry *object_maker_addentry(symbol *name, method fn, const char types[KIV_MAX_ARGTYPES]);

// ---- class definitions ------------------------------------------------------------------
// Opens a definition for a plug-in library the way the library loader does:
// with a fresh zeroed constructor entry held by the definition itself.
void classdef_begin_library(symbol *classname, short path, symbol *filename);
// The number of definitions open (refused ones included).
long classdef_depth();
// The class record held in entry 0 of a message list made by classdef_finish,
// or null when the list is not one.
class_record *classdef_messlist_class(messlist_entry *list);
// Marks the program as running standalone, which kivversion reports.
void legacy_set_standalone(bool standalone);

// ---- seams into later layers ------------------------------------------------------------
// Each starts at a default that does nothing or answers failure; the layer
// that provides the behaviour installs its own function.
struct LegacySeams {
    // Attribute layer.
    // Sets a long or symbol attribute on an object, adding the attribute
    // (with the given attribute flags) when it has none; 0 or -1.
    kiv_err (*object_attr_setlong_add)(void *x, symbol *name, int64_t value, long attrflags);  // -1
    kiv_err (*object_attr_setsym_add)(void *x, symbol *name, symbol *value, long attrflags);   // -1
    // Adds an attribute object to a class's attribute table; 0, or -1 when not
    // taken (the caller then frees it).
    kiv_err (*class_addattr)(class_record *c, void *attr);  // -1
    // The object an attribute carries as its own attribute of that name, or null.
    void *(*attr_attr_getobj)(void *attr, symbol *name);  // null
    // Files layer: version texts.
    // Files layer: the path id of the default folder.
    short (*path_getdefault)();  // 0
    // Documentation: calls alias for every name the help-name table lists for a class file name.
    void (*nametab_findentry)(symbol *filename);  // no-op
    // Schedulers and clocks.
    double (*scheduler_gettime_current)();                       // 0
    double (*scheduler_gettime_forobject)(void *x);              // 0
    void (*clock_fset)(void *clock, double time);                // no-op
    void (*clock_fdelay2)(void *clock, double delay, double offset);  // no-op
    void (*clock_unset)(void *clock);                            // no-op
};
LegacySeams &legacy_seams();
void legacy_seams_reset();

}  // namespace kiv
