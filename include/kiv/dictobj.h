/* Named dictionaries (registered in the namespace "dictionary"), schema
   validation, making atoms safe to travel, sending dictionaries by name, the
   dictionary text syntax ("key : value { ... }") with its conversions between
   texts, atoms and dictionaries, key paths ("a::b::c", "list[1]") and the
   naming rule of dictionary files. */
#ifndef KIV_DICTOBJ_H
#define KIV_DICTOBJ_H

#include "kiv/types.h"
#include "kiv/dictionary.h"

KIV_BEGIN_DECLS

/* ---- the registry of named dictionaries ---- */

/* Registers d under *name (a null or empty name is replaced by a unique name
   "u" + nine digits, written back). Answers the registered dictionary: d; or
   the dictionary already registered under the name with one more reference (d
   is freed); or null when the name belongs to an object of another class (d
   is freed). Go on with the answer only. */
KIV_API dictionary *dictobj_register(dictionary *d, symbol **name);
/* Drops one registration: 0 when no longer registered, -1 when it stays. */
KIV_API kiv_err dictobj_unregister(dictionary *d);
/* The dictionary registered under name with one more reference, or null. */
KIV_API dictionary *dictobj_findregistered_retain(symbol *name);
/* A new unregistered copy of the named dictionary owned by the caller, or null. */
KIV_API dictionary *dictobj_findregistered_clone(symbol *name);
/* Gives back one reference; the last one unregisters and frees. 0. */
KIV_API kiv_err dictobj_release(dictionary *d);
/* The name d is registered under, or null. */
KIV_API symbol *dictobj_namefromptr(dictionary *d);

/* 1 when candidate satisfies schema (every schema key present with equal
   atoms, or any value for the schema value "*"), else 0; 0 for a null argument. */
KIV_API long dictobj_validate(dictionary *schema, dictionary *candidate);

/* Makes an object atom safe to travel: a dictionary becomes
   "obj:dictionary:<name>" (flags 1: registered under a unique name when it
   has none, and one reference taken; otherwise an unregistered dictionary
   becomes "<dictionary-object>"); an atomarray "<atomarray-object>", a string
   "<string-object>", any other object "<other-object>". 1 when changed, 0 for
   an atom that is not an object. */
KIV_API long dictobj_atom_safety_flags(atom *a, long flags);
KIV_API long dictobj_atom_safety(atom *a);
/* Gives back one reference of a dictionary the atom holds; other atoms are left alone. */
KIV_API void dictobj_atom_release(atom *a);

/* Sends atoms out of an outlet with dictionaries by name ("dictionary <name>"),
   other objects as placeholder symbols; a prefix (null or empty: none) is put
   in front as the selector. References taken for a list send are given back
   once the outlet call returns. */
KIV_API void dictobj_outlet_atoms_prefix(void *outlet, symbol *prefix, long argc, atom *argv);
KIV_API void dictobj_outlet_atoms(void *outlet, long argc, atom *argv);

/* Announces a change of a holder's dictionary ("modified" to its dependents
   and to every holder of the same name). holder is a "dict" or "dictwrap"
   object; a null d means the holder's own dictionary. */
KIV_API long dictobj_modify(void *holder, dictionary *d);

/* ---- the text syntax ---- */

/* Converts the syntax text into JSON text in a new kernel block (*json, freed
   with sysmem_freeptr) of length *jsonsize. Always 0. */
KIV_API kiv_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str);
/* A new dictionary in *d from a syntax text (or JSON text when str_is_json).
   A dictionary already in *d is freed first. 0; a parse error code (with the
   reader's text in errorstring, JSONREADER_ERRORSTRING_SIZE bytes, when
   given); -1; -2 for a null d. */
KIV_API kiv_err dictobj_dictionaryfromstring(dictionary **d, const char *str, long str_is_json, char *errorstring);
/* A new dictionary from atoms of the syntax; as dictobj_dictionaryfromstring. */
KIV_API kiv_err dictobj_dictionaryfromatoms(dictionary **d, long argc, const atom *argv);
/* Also takes a first atom holding JSON text (or compressed patcher text). -1
   for no atoms or a first atom that is neither a symbol nor a string, else 0
   (*d null when nothing could be read). */
KIV_API kiv_err dictobj_dictionaryfromatoms_extended(dictionary **d, symbol *msg, long argc, const atom *argv);
/* The dictionary as atoms of the syntax. With *argc and *argv both set, *argv
   must be a kernel block (it may be moved when it grows); otherwise a new
   block is made. The caller frees it. 0 when atoms were written, else -1. */
KIV_API kiv_err dictobj_dictionarytoatoms(dictionary *d, long *argc, atom **argv);

/* Resolves a key path ("a::b::c", parts may end in "[n]"): the dictionary
   holding the last part and that part's key (and index, when index is given;
   callers set it to -1). With create, missing nested dictionaries are made.
   0 or -1. */
KIV_API kiv_err dictobj_key_parse(void *x, dictionary *d, const atom *akey, long create, dictionary **targetdict,
                                  symbol **targetkey, long *index);
/* The atoms at a key path (pointers into the dictionary). An index narrows
   them to one atom, or to none (count 0, null) when out of range; an absent
   key leaves the out values alone. 0, or -1 with a message in errstr (256
   bytes) when given. */
KIV_API kiv_err dictionary_get_ex(dictionary *d, symbol *key, long *argc, atom **argv, char *errstr);
/* Copies argc atoms to dst, replacing dictionary names ("obj:dictionary:<name>"),
   dictwrap holders, dictionaries and strings by independent clones. */
KIV_API void dictobj_convertatoms(long argc, const atom *argv, void *ignored, atom *dst);
/* "null", "int", "float", "symbol", the class name of an object ("array" for
   an atomarray), or the empty symbol. */
KIV_API symbol *dictobj_atomtotype(const atom *a);

/* ---- dictionary files ---- */

/* The four-character file types of dictionary files. */
#define DICTOBJ_FILETYPE_JSON 0x4A534F4EU /* 'JSON' */
#define DICTOBJ_FILETYPE_YAML 0x59414D4CU /* 'YAML' */

/* Adjusts a file name (a buffer of size bytes) to the wanted type *type (0:
   none, then *type is set from the name): 'JSON' appends ".json" unless the
   name ends in ".json", 'YAML' ".yaml" unless it ends in ".yaml" or ".yml".
   0, or -1 when the name does not fit or an argument is null. */
KIV_API kiv_err dictobj_filename_fortype(char *name, long size, uint32_t *type);
/* Reads a dictionary file (name adjusted by the rule above with no wanted
   type; looked for in path, or by the file search when path is 0 and it is
   not there). A new dictionary in *d. 0 or an error code. */
KIV_API kiv_err dictobj_readfile(const char *name, short path, dictionary **d);
/* Writes d to a file of the wanted type (0: decided by the name). 0 or an error code. */
KIV_API kiv_err dictobj_writefile(dictionary *d, const char *name, short path, uint32_t type);

KIV_END_DECLS

#endif
