// Dictionary internals: class start-up, the live count, the string-to-symbol
// conversion of stored texts, and the seams through which dictionaries reach
// parts built elsewhere (debug statistics, key paths, attributes, JSON text).
#pragma once

#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/sysmem.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up ----------------------------------------------------------------------
// Defines and registers the classes "dictionary" and "dictionary_entry" in
// "nobox", interns the dictionary's working symbols and installs the hooks the
// kernel and the console call for dictionaries (dictionary constructors,
// prototypes, the console's dictionary text). Idempotent: the classes are
// made once, the hooks installed again on every call. The object-system
// start-up calls it from its slot "dictionaries"; a dictionary or entry made
// before that makes the classes itself.
void dictionary_initclass();
// The classes alone, made once (the hooks are installed with them the first
// time); what every creation and class test calls.
void dictionary_ensure_classes();

// The classes; null before dictionary_initclass.
class_record *dictionary_class();
class_record *dictionary_entry_class();

// True when x is a live object of the class "dictionary".
bool is_dictionary(const void *x);

// Dictionaries alive in the process.
int64_t dictionary_live_count();

// ---- stored texts ---------------------------------------------------------------------
// When the atom holds a "string" object, makes it a symbol atom of the string's
// text (its "getptr" answer, interned). The string object is freed when
// free_string is set (the holder owned it). True when the atom was changed.
bool atom_stringtosym(atom *a, bool free_string);

// ---- seams -------------------------------------------------------------------------------
// Reports a debug statistic: the name with the format "l" and one 64-bit value
// (the live dictionary count under "dictionary_instances"). Default: does
// nothing and answers 0 (debug statistics are off until the global object
// provides them).
extern kiv_err (*kivdebug_setvalue_long_hook)(symbol *name, const char *format, int64_t value);
kiv_err kivdebug_setvalue_long_none(symbol *name, const char *format, int64_t value);

// The functions behind the class messages that tie dictionaries to key paths
// ("get_ex"), attributes ("appendattribute", "getattribute") and JSON text
// ("serializeblob", "deserializeblob"). Each starts at a default that answers
// -1 and changes nothing but clearing its out values; the parts providing them
// install their functions when they start.
struct DictionaryMessageHooks {
    kiv_err (*get_ex)(dictionary *d, symbol *key, long *argc, atom **argv, char *errstr);
    kiv_err (*appendattribute)(dictionary *d, symbol *key, symbol *attrname, void *obj);
    kiv_err (*getattribute)(dictionary *d, symbol *key, symbol *attrname, void *obj);
    kiv_err (*writejsonstring)(dictionary *d, sysmem_handle **out);
    kiv_err (*readjsonstring)(dictionary *d, long ignored, const char *text);
};
DictionaryMessageHooks &dictionary_message_hooks();
void dictionary_message_hooks_reset();

// Attribute arguments of box text ("@name values" groups), provided by the
// attribute-argument part. attr_args_offset answers the index of the first
// atom that starts a group (argc when none); attr_args_dictionary stores every
// group in the dictionary. Defaults: no groups (argc) and nothing stored.
struct DictionaryAttributeSeams {
    long (*attr_args_offset)(long argc, atom *argv);
    void (*attr_args_dictionary)(dictionary *d, long argc, atom *argv);
};
DictionaryAttributeSeams &dictionary_attribute_seams();
void dictionary_attribute_seams_reset();

// ---- prototypes and dictionary constructors ---------------------------------------------
// The class's prototype dictionary (the class extra "prototype"), made empty
// and read-only and stored in the class when it has none; null for a null
// class or when it cannot be made.
dictionary *dictionary_prototype_of_class(class_record *c);
// Installs the object-system hooks for dictionary constructors and class
// prototypes and the attribute layer's prototype seam (dictionary_initclass calls it).
void dictionary_install_object_hooks();

// ---- shared by the dictionary source files ------------------------------------------------
// Symbols interned by dictionary_initclass; read without lock afterwards.
struct DictionarySymbols {
    symbol *atomarray, *dictionary, *dictionary_instances, *prototype, *getatoms, *copyatoms, *getptr, *string,
        *attr_offset_array, *nobox, *object_clone, *hashtab_entry_new, *getoverriddenprototype, *stdargs, *hash_p,
        *empty;
};
const DictionarySymbols &dictionary_symbols();

// The entry stored under a key, or null (null dictionary, no table, absent key
// or an empty slot).
dictionary_entry *dictionary_entry_find(dictionary *d, symbol *key);
// The typed-read conversion of an entry's value: a string object becomes a
// symbol, and so does every string atom of an atomarray value. Answers the
// class of the object the value then holds (null when it holds none or no
// live object), found with the one liveness test the conversion makes.
class_record *dictionary_entry_convert(dictionary_entry *e);

// The class of the object an atom holds, or null when it holds no live object
// (one liveness test; nothing of a dead object is read).
class_record *atom_live_class(const atom &a);
// True when the class is named name (what the atomis* tests compare).
inline bool class_named(const class_record *c, symbol *name) { return c && name && c->name == name; }
// Drops every entry (and so every owned value) and gives the dictionary a
// fresh hash table of the slot count (0: the default) and a fresh order list;
// the transaction lock stays. -1 when a new container cannot be made.
kiv_err dictionary_clear_sized(dictionary *d, long slotcount);

// ---- dictionaries built by one owner before anyone else sees them ---------------------------
// The JSON reader fills dictionaries that nothing else can reach until it hands
// them over whole. Such a dictionary is made read-only from the start (its key
// list gets its lock only if read-only mode is switched off later) and its
// hash table is silent while it is being filled: nobody can be attached yet.
// The stores make exactly what dictionary_appendatom_flags makes with flags 0
// (the hash table's entries, the entry objects in key order, a repeated key
// replacing the value in place), without the checks and the second lookup
// that a shared dictionary needs. dictionary_private_done ends the filling:
// the table is an ordinary one from then on.
dictionary *dictionary_new_private(long slotcount);
kiv_err dictionary_store_private(dictionary *d, symbol *key, const atom &value);
void dictionary_private_done(dictionary *d);

// True when the flags make the entry own an object value (bits 0 and 1 clear).
inline bool dictionary_flags_owned(uint32_t flags) { return (flags & 3u) == 0; }

// ---- the console's dictionary text (src/console/dicttext.cpp) ------------------------
// The text form of a dictionary for posting: each key on its own line (three
// spaces per nesting level, the key, ": ", its values separated by blanks;
// nested dictionaries one level deeper on the lines that follow), lines ended
// by line feeds, trailing line feeds cut. A new kernel block in *text, which the
// caller frees with sysmem_freeptr; 0, or -1 (*text null) for a null argument
// or when the block cannot be allocated.
kiv_err kivwindow_dictionarytext(dictionary *d, char **text);

}  // namespace kiv
