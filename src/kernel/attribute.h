// Kernel-internal side of attributes: the attribute classes and their start-up,
// the value types, quick operations on attribute objects shared by the table
// and filter code, and the seams into layers built later.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "kiv/attribute.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up ----------------------------------------------------------------------------
// Registers "attribute", "attribute_threadspecific", "attr_offset",
// "attr_offset_array", "attr_filter_clip" and "attr_filter_proc" in "nobox"
// (in that order), interns "atom_long", fills the fixed message entries that
// let attributes answer messages, and installs the attribute hooks into the
// object system and the legacy seams. Idempotent: classes are made once, hooks
// are (re)installed on every call. Start-up slot "attributes".
void attributes_classinit();

// ---- disabled attributes -----------------------------------------------------------------
// What object_attr_getdisabled answers from the tables of disabled attributes
// (the object's own, or its box's held object's), or -1 when there is none
// and the answer is the attribute's own "disabled" attribute: for a caller
// that already holds the attribute and reads that itself.
long object_attr_disabled_bytable(void *x, symbol *name);

// ---- classes ----------------------------------------------------------------------------------
class_record *attribute_class();
class_record *attr_offset_class();
class_record *attr_offset_array_class();
class_record *attribute_threadspecific_class();
class_record *attr_filter_clip_class();
class_record *attr_filter_proc_class();

// The attribute-class kind of a valid object, or none.
enum class attr_kind { none, value, offset, offset_array, threadspecific };
attr_kind attribute_kind(const void *x);
inline bool is_attribute(const void *x) { return attribute_kind(x) != attr_kind::none; }

// ---- value types --------------------------------------------------------------------------------
// The element size of a type symbol; 0 (and the post "attribute: unknown type
// '%s'") for a type outside the table.
long attr_type_size(symbol *type);

// ---- operations on attribute objects -------------------------------------------------------------
// Work on any object: the attribute classes are served directly, other objects
// through their messages of the same name.
symbol *attr_getname(void *attr);
symbol *attr_gettype(void *attr);
uint32_t attr_getflags(void *attr);
// Sets flag bits on an attribute of one of the four classes (atomically).
void attr_flags_set(void *attr, uint32_t bits);
void attr_flags_clear(void *attr, uint32_t bits);
// The flags word of an attribute object of the kernel's own kinds (null for
// any other object), for walks that read many flags; access it atomically.
uint32_t *attr_flagsword(void *attr);
// Forgets what object_attr_clearflags_all keeps of the class's attribute
// table; called whenever the table changes or goes.
void class_attrcache_drop(const class_record *c);
// Clears the bits on every attribute the object has (its own, and its class's
// that they do not hide), as a walk of object_attr_getnames would.
void object_attr_clearflags_all(void *x, uint32_t bits);
// Gives the method object of the class's selector an attribute parsed from
// text (as attribute_new_parse reads it), such as "atomex" 1; -1 when the
// class has no such method or the attribute cannot be made.
kiv_err class_method_addattr_parse(class_record *c, symbol *selector, const char *attrname, symbol *type, long flags,
                                   const char *text);
// The function for reading (get true) or writing, with the filters applied; null when none.
method attr_getmethod(void *attr, bool get);
long attr_usercanget(void *attr);
long attr_usercanset(void *attr);
// Reads or writes through attr_getmethod; -1 when there is no function.
kiv_err attr_read(void *attr, void *owner, long *count, atom **atoms);
kiv_err attr_write(void *attr, void *owner, long count, atom *atoms);

// ---- attributes of attributes, for readers that keep them ----------------------------------------
// A number that changes whenever an attribute of an attribute may have changed:
// one added to, replaced in or removed from an attribute of the four kinds, a
// value written into an "attribute" record, a record's type, accessors or
// filters changed. A reader may keep what it read of an attribute's own
// attributes while the number stays the same and the attribute lives (its
// free is not counted: watch it).
uint64_t attr_attrs_generation();
void attr_attrs_changed();
// Whether reading the attribute gives what the record holds: an "attribute"
// record with the kernel's own getter and no get filter.
bool attr_isplainvalue(void *attr);

// Installs a filter object as set filter (set true) or get filter: 0; -1 when
// the filter does not answer "filter"; -2 for a null attribute.
kiv_err attr_filter_install(void *attr, void *filter, bool set);

// ---- seams into later layers ---------------------------------------------------------------------
// Each starts at a default that answers failure or does nothing; the layer
// that provides the behaviour installs its own function.
struct AttributeSeams {
    // Patcher layer: non-zero when the object is an ordinary object box ("newobj").
    long (*isnewex)(void *x);  // 0
    // Patcher layer: the object an object box holds, or null.
    void *(*box_heldobject)(void *box);  // null
    // Dictionaries: enters an attribute's default into its class's prototype
    // at class registration (the attribute has a "default" or "defaultname"
    // attribute of its own).
    void (*prototype_enter)(class_record *c, void *attr);  // no-op
};
AttributeSeams &attribute_seams();
void attribute_seams_reset();

// ---- hooks attrtable.cpp installs ---------------------------------------------------------------
void attribute_tables_install();


// ---- attribute state and attribute arguments ---------------------------------------------------
// Interns the symbols of attribute state (attributes of attributes, the lock,
// disabled attributes, commands) and registers the class "mutex_object" in
// "nobox". Idempotent. Start-up slot "attributes", after attributes_classinit.
void attrstate_init();

// Seams into typed value access: the attribute of attribute made from text or
// from a format string. parse starts at a default that parses the text with
// string_seams().setparse and makes the attribute with attribute_new_atoms;
// format starts at a default that answers null.
struct AttrStateSeams {
    void *(*attribute_new_parse)(const char *name, symbol *type, long flags, const char *text);
    void *(*attribute_new_format_v)(const char *name, symbol *type, long flags, const char *format,
                                    std::va_list args);
};
AttrStateSeams &attrstate_seams();
void attrstate_seams_reset();


}  // namespace kiv
