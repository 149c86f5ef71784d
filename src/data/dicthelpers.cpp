// Dictionary helpers: dump, formatted and JSON construction, JSON text out and
// in, attribute values stored in and set from dictionaries, class prototypes
// and defaults, and "#n" argument substitution in stored values.
#include "data/dicthelpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "data/newobject.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attrstate.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

// Interned symbols shared by the helpers below. They are compared by address, as
// dictionary_appendobjectattr does when it tests a class name against attr_offset_array.
struct HelperSymbols {
    symbol *frozen, *freezevalue, *legacydefault, *box, *hash_p, *getoverriddenprototype, *prototype,
        *attr_offset_array;
};

// The static is filled on the first call. dicthelpers_init makes that call at start-up, so later
// callers only read pointers.
const HelperSymbols &syms() {
    static const HelperSymbols s{gensym("frozen"),    gensym("freezevalue"), gensym("legacydefault"),
                                 gensym("box"),       gensym("#P"),          gensym("getoverriddenprototype"),
                                 gensym("prototype"), gensym("attr_offset_array")};
    return s;
}

// Asks the object bound to the "#P" symbol for its own prototype of the class. The binding is read
// on each call rather than cached, because it can change between calls. No bound object, an
// invalid one or an answer that is not a dictionary gives null, and dictionary_classprototype then
// falls back to the class's own prototype.
dictionary *overridden_prototype_default(class_record *c) {
    void *patcher = syms().hash_p->thing;
    if (!c || !patcher || !object_is_valid(patcher)) return nullptr;
    void *answer = object_method(patcher, syms().getoverriddenprototype, c);
    return is_dictionary(answer) ? static_cast<dictionary *>(answer) : nullptr;
}
// A nonzero answer keeps legacy defaults out of dictionary_classprototype; a seam that returns 0
// turns them on.
long modernui_default() { return 1; }
void defaults_ensure_default() {}

// Live table of replaceable calls. dicthelper_seams hands out a reference to this very object and
// dicthelper_seams_reset assigns over it, so references taken earlier stay valid after a reset.
DictHelperSeams g_seams{overridden_prototype_default, modernui_default, defaults_ensure_default};

// ---- dump ----------------------------------------------------------------------------

// One dump line, posted or written to the debugger output with a newline.
void dump_line(bool dbg, const char *fmt, ...) KIV_PRINTF(2, 3);
// The finished line goes through "%s", so a percent sign in a key or value is printed and not read
// as a format. The 2,048 bytes hold the whole line, key and type included, so a value that filled
// display_text loses some of its tail here.
void dump_line(bool dbg, const char *fmt, ...) {
    char line[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (dbg)
        cpost("%s\n", line);
    else
        post("%s", line);
}

// The display text of an atom, cut to 2,047 characters.
void display_text(const atom *a, char (&text)[2048]) {
    const char *s = atom_string(a);
    snprintf(text, sizeof text, "%s", s ? s : "");
}

void dump_imp(dictionary *d, bool recurse, bool dbg, int depth);

// The markers are printed even when the depth limit stops the descent. A dictionary that holds
// itself under one key is listed at depths 0 to 64, and the last listing shows an empty begin and
// end pair.
void dump_nested(dictionary *inner, bool recurse, bool dbg, int depth) {
    dump_line(dbg, "--begin--");
    // A dictionary holding itself (directly or not) stops at a sane depth.
    if (depth < 64) dump_imp(inner, recurse, dbg, depth + 1);
    dump_line(dbg, "--end--");
}

// Walks the keys in order and looks each entry up again by key, skipping one that is not found.
// dump_nested calls back here with depth + 1, so the depth counts nested dictionaries; an
// atomarray in between does not add to it.
void dump_imp(dictionary *d, bool recurse, bool dbg, int depth) {
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != KIV_ERR_NONE) return;
    char text[2048];
    for (long i = 0; i < count; i++) {
        dictionary_entry *e = dictionary_entry_find(d, keys[i]);
        if (!e) continue;
        display_text(&e->value, text);
        dump_line(dbg, "key: %s, type %ld, value %s", keys[i]->name, long(e->value.tag), text);
        if (!recurse) continue;
        if (atomisdictionary(&e->value)) {
            dump_nested(static_cast<dictionary *>(e->value.value.o), recurse, dbg, depth);
        } else if (atomisatomarray(&e->value)) {
            long n = 0;
            atom *items = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(e->value.value.o), &n, &items);
            dump_line(dbg, "-> atomarray (%ld items)", n);
            for (long k = 0; k < n && items; k++) {
                display_text(&items[k], text);
                dump_line(dbg, "%ld: %s", k, text);
                // Only dictionaries are opened at this level. An atomarray inside an atomarray
                // shows just its display text.
                if (atomisdictionary(&items[k]))
                    dump_nested(kiv::atom_dictionary(&items[k]), recurse, dbg, depth);
            }
        }
    }
    dictionary_freekeys(d, count, keys);
}

// ---- JSON ----------------------------------------------------------------------------

// Parses text into *result with a reader of its own. -1 for no reader or a
// parse error (nothing kept), else 0 with *result set (nothing when empty).
kiv_err parse_json(const char *text, atom *result) {
    // Clears the value before the tag is set to nothing, so a parse that stores no result leaves a
    // defined atom that callers can test by its tag.
    atom_setlong(result, 0);
    result->tag = atomtype_nothing;
    jsonreader *r = jsonreader_new();
    if (!r) return KIV_ERR_GENERIC;
    kiv_err err = jsonreader_parse(r, text, long(std::strlen(text)), result);
    // The reader can go at once because the parsed result stands on its own; from here it belongs
    // to the caller, who must keep it or pass it to free_result.
    object_free(r);
    return err == KIV_ERR_NONE ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Releases a parse result the caller does not want. Numbers and symbols own nothing, so only a
// valid object is freed.
void free_result(atom *a) {
    if (a->tag == atomtype_obj && a->value.o && object_is_valid(a->value.o)) object_free(a->value.o);
}

// ---- attributes ------------------------------------------------------------------------

// True when the attribute object's own attribute "frozen" reads as a nonzero integer.
bool attribute_frozen(void *attr) {
    // Starting with a null pointer makes the getter allocate the atoms, so they are freed below
    // whether or not the value was usable. The same pattern recurs in legacy_default and
    // dictionary_appendobjectattr.
    long n = 0;
    atom *v = nullptr;
    bool frozen = false;
    if (object_attr_getvalueof(attr, syms().frozen, &n, &v) == KIV_ERR_NONE && n > 0 && v)
        frozen = atom_getlong(v) != 0;
    if (v) sysmem_freeptr(v);
    return frozen;
}

// ---- class defaults --------------------------------------------------------------------

// The legacy default of the class's attribute named key: its one atom, or a new
// atomarray of several (*temp is then that atomarray). False when there is none.
bool legacy_default(class_record *c, symbol *key, atom *value, atomarray **temp) {
    // On false, value is left as it was, which lets copy_default ignore the answer and keep the
    // prototype's value. One legacy atom is copied straight into value; three atoms become one
    // atomarray, which the caller must free through temp.
    void *attr = class_attr_get(c, key);
    if (!attr) return false;
    long n = 0;
    atom *v = nullptr;
    bool found = false;
    if (object_attr_getvalueof(attr, syms().legacydefault, &n, &v) == KIV_ERR_NONE && n > 0 && v) {
        if (n == 1) {
            *value = v[0];
            found = true;
        } else if ((*temp = atomarray_new(n, v))) {
            atom_setobj(value, *temp);
            found = true;
        }
    }
    if (v) sysmem_freeptr(v);
    return found;
}

// Starts from the prototype's atom and lets a legacy default replace it. Objects are cloned before
// they are stored, so dst does not share them with the prototype, and the temporary atomarray can
// be freed once its clone is in place.
void copy_default(dictionary *dst, class_record *c, dictionary_entry *e, bool legacy) {
    atom value = e->value;
    atomarray *temp = nullptr;
    if (legacy) legacy_default(c, e->key, &value, &temp);
    if (value.tag == atomtype_obj && value.value.o) {
        void *clone = object_clone(value.value.o);
        if (!clone)
            cpost("dictionary_copyunique_defaults_cb: non-clonable entity for key %s; class is %s\n", e->key->name,
                  c->name ? c->name->name : "");
        atom_setobj(&value, clone);
    }
    dictionary_appendatom_flags(dst, e->key, &value, 0);
    if (temp) object_free(temp);
}

// Turns a string atom of a copy into a symbol of its text, freeing the string
// object when free_it is set (nobody else holds it any more).
void string_to_symbol(atom *a, bool free_it) {
    // The object pointer is saved first because atom_setsym overwrites the atom's value, and the
    // free comes last because the text lies inside the string object. Atoms that are not strings
    // pass through unchanged.
    if (!atomisstring(a)) return;
    void *s = a->value.o;
    const char *text = string_getptr(static_cast<string *>(s));
    atom_setsym(a, gensym(text ? text : ""));
    if (free_it) object_free(s);
}

// ---- message hooks ---------------------------------------------------------------------

kiv_err hook_appendattribute(dictionary *d, symbol *key, symbol *attrname, void *obj) {
    // These hooks adapt the exported calls to the signatures of the message table, so a message
    // sent to a dictionary and a direct call run the same code.
    return dictionary_appendattribute(d, key, attrname, obj);
}
kiv_err hook_getattribute(dictionary *d, symbol *key, symbol *attrname, void *obj) {
    return dictionary_getattribute(d, key, attrname, obj);
}
kiv_err hook_writejsonstring(dictionary *d, sysmem_handle **out) { return dictionary_writejsonstring(d, out); }
kiv_err hook_readjsonstring(dictionary *d, long ignored, const char *text) {
    return dictionary_readjsonstring(d, ignored, text);
}

}  // namespace

DictHelperSeams &dicthelper_seams() { return g_seams; }
void dicthelper_seams_reset() {
    g_seams = DictHelperSeams{overridden_prototype_default, modernui_default, defaults_ensure_default};
}

void dicthelpers_init() {
    // The dictionary classes are made before the hooks that serve them are installed. Repeating
    // the whole function just assigns the same values again.
    dictionary_ensure_classes();
    syms();
    DictionaryMessageHooks &h = dictionary_message_hooks();
    h.appendattribute = hook_appendattribute;
    h.getattribute = hook_getattribute;
    h.writejsonstring = hook_writejsonstring;
    h.readjsonstring = hook_readjsonstring;
}

// Formatted construction: the text is expanded into 4,096 bytes, read into
// atoms and its attribute groups collected into a new dictionary.
static dictionary *dictionary_vsprintf_imp(const char *fmt, va_list args) {
    // Longer text is cut to 4,095 characters before it is parsed, which can drop or split the last
    // attributes. A formatting error gives empty text and so an empty dictionary, not null.
    char text[4096];
    int n = vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) text[0] = 0;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    long count = 0;
    atom *atoms = nullptr;
    atom_setparse(&count, &atoms, text);
    // The count is passed as a short, so it is capped first: 40,000 would otherwise wrap to
    // -25,536.
    if (count > 0 && atoms) attr_args_dictionary(d, short(count > 32767 ? 32767 : count), atoms);
    if (atoms) sysmem_freeptr(atoms);
    return d;
}

}  // namespace kiv

using namespace kiv;

KIV_API kiv_err dictionary_dump(dictionary *d, long recurse, long dbg) {
    if (!d || !is_dictionary(d)) return KIV_ERR_NONE;
    // Running out of memory ends the dump early but still answers success, so that no C++
    // exception leaves the exported call.
    try {
        dump_imp(d, recurse != 0, dbg != 0, 0);
    } catch (const std::bad_alloc &) {
    }
    return KIV_ERR_NONE;
}

KIV_API dictionary *dictionary_vsprintf(const char *fmt, va_list args) {
    if (!fmt) return nullptr;
    return dictionary_vsprintf_imp(fmt, args);
}

KIV_API dictionary *dictionary_sprintf(const char *fmt, ...) {
    if (!fmt) return nullptr;
    va_list args;
    va_start(args, fmt);
    dictionary *d = dictionary_vsprintf_imp(fmt, args);
    va_end(args);
    return d;
}

KIV_API void *newobject_sprintf(void *patcher, const char *fmt, ...) {
    if (!fmt) return nullptr;
    va_list args;
    va_start(args, fmt);
    // Uses the same expansion as dictionary_sprintf, so the 4,096-byte limit applies to the box
    // description too.
    dictionary *box = dictionary_vsprintf_imp(fmt, args);
    va_end(args);
    return newobject_frombox(patcher, box);
}

KIV_API dictionary *dictionary_fromjsonstring(const char *text) {
    if (!text) return nullptr;
    atom result;
    if (parse_json(text, &result) != KIV_ERR_NONE) return nullptr;
    // The caller owns the returned dictionary. Valid JSON of another kind, such as an array or a
    // number, is freed and answered with null, the same answer as a parse error.
    if (result.tag == atomtype_obj && is_dictionary(result.value.o)) return kiv::atom_dictionary(&result);
    free_result(&result);
    return nullptr;
}

KIV_API kiv_err dictionary_writejsonstring(dictionary *d, sysmem_handle **out) {
    if (!d || !out) return KIV_ERR_GENERIC;
    *out = nullptr;
    jsonwriter *w = jsonwriter_new();
    if (!w) return KIV_ERR_GENERIC;
    // The order matters: the handle is fetched, then detached, and only then is the writer freed,
    // since a writer frees text it still holds. The caller then owns the handle. Output is handed
    // over even when err reports a failure, so check both.
    kiv_err err = jsonwriter_writedictionary(w, d);
    jsonwriter_getoutput(w, out);
    jsonwriter_detachoutput(w, 1);
    object_free(w);
    return err;
}

// The target is changed only when the text parses to a dictionary. Empty text or another kind of
// JSON value leaves it alone and still answers success; a parse error leaves it alone and answers
// an error.
KIV_API kiv_err dictionary_readjsonstring(dictionary *d, long, const char *text) {
    if (!d || !is_dictionary(d) || !text) return KIV_ERR_GENERIC;
    atom result;
    if (parse_json(text, &result) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    if (result.tag == atomtype_obj && is_dictionary(result.value.o)) {
        auto *parsed = kiv::atom_dictionary(&result);
        // The target takes the parsed entries; the parsed dictionary, now
        // holding the old contents, goes. The target's transaction lock and
        // dependents stay.
        dictionary_transaction_lock(d);
        kiv_err r = dictionary_swap_entries(d, parsed);
        dictionary_transaction_unlock(d);
        object_free(parsed);
        return r;
    }
    free_result(&result);
    return KIV_ERR_NONE;
}

// Replaces "#n" arguments in place, inside the dictionary, and hands out the values from before
// the replacement. With "#1" and 5 stored and 3 as first argument, the entry becomes 3 and 5,
// while outv receives the symbol "#1" and 5 with outc 2. The answer is 1 when something changed,
// and the caller then frees outv; otherwise it is 0 and both outputs stay empty.
KIV_API long dictionary_getatoms_withargs(dictionary *d, symbol *key, long argc, atom *argv, long, long *outc,
                                          atom **outv) {
    if (outc) *outc = 0;
    if (outv) *outv = nullptr;
    if (!d || !key || !outc || !outv) return 0;
    dictionary_entry *e = dictionary_entry_find(d, key);
    if (!e) return 0;
    // A plain value is treated as an array of one that lives in the entry itself. For an
    // atomarray, stored points at its own atoms, so writing there updates the dictionary.
    long n = 1;
    atom *stored = &e->value;
    if (atomisatomarray(&e->value)) {
        n = 0;
        stored = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(e->value.value.o), &n, &stored);
        if (!stored || n <= 0) return 0;
    }
    auto *copy = static_cast<atom *>(sysmem_newptr(long(n * sizeof(atom))));
    if (!copy) return 0;
    // The copy must be taken before the loop, which overwrites the stored atoms. It is shallow:
    // until a text is replaced, copy and dictionary share the same string object.
    std::memcpy(copy, stored, size_t(n) * sizeof(atom));
    bool changed = false;
    for (long i = 0; i < n; i++) {
        if (!atom_replacearg(&stored[i], argc, argv, '#', 0, 1)) continue;
        // The stored text object was replaced: only the copy holds it now.
        string_to_symbol(&copy[i], true);
        // Replacing a symbol with the same symbol does not count as a change. Other kinds count
        // even when their values are equal.
        bool same = copy[i].tag == atomtype_sym && stored[i].tag == atomtype_sym && copy[i].value.s == stored[i].value.s;
        if (!same) changed = true;
    }
    if (!changed) {
        // Just the array is freed: any strings it still refers to belong to the dictionary.
        sysmem_freeptr(copy);
        return 0;
    }
    // Texts still held by the dictionary are handed out as symbols.
    for (long i = 0; i < n; i++) string_to_symbol(&copy[i], false);
    *outc = n;
    *outv = copy;
    return 1;
}

KIV_API dictionary *dictionary_prototypefromclass(class_record *c) {
    if (!c) return nullptr;
    return dictionary_prototype_of_class(c);
}

// Fills gaps only: keys already in dst win. If dst has "a" and the prototype has "a" and "b", just
// "b" is copied. It answers success on every path, so callers cannot learn from the result whether
// a prototype was found.
KIV_API kiv_err dictionary_classprototype(dictionary *dst, class_record *c) {
    if (!dst || !c) return KIV_ERR_NONE;
    dictionary *proto = g_seams.overridden_prototype(c);
    if (!proto) proto = dictionary_prototypefromclass(c);
    // Runs before modernui is asked, so a seam can prepare the defaults that question depends on.
    g_seams.defaults_ensure();
    bool legacy = g_seams.modernui() == 0;
    if (!proto) return KIV_ERR_NONE;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(proto, &count, &keys) != KIV_ERR_NONE) return KIV_ERR_NONE;
    // The handler sits inside the function so that the key list is freed even when memory runs
    // out; entries copied before that stay in dst.
    try {
        for (long i = 0; i < count; i++) {
            if (dictionary_hasentry(dst, keys[i])) continue;
            if (dictionary_entry *e = dictionary_entry_find(proto, keys[i])) copy_default(dst, c, e, legacy);
        }
    } catch (const std::bad_alloc &) {
    }
    dictionary_freekeys(proto, count, keys);
    return KIV_ERR_NONE;
}

// With usefrozen set and the attribute frozen, the value is read from the attribute object's
// "freezevalue" instead of from obj. An attribute without atoms appends nothing and still returns
// the getter's result.
KIV_API kiv_err dictionary_appendobjectattr(dictionary *d, symbol *key, symbol *attrname, long usefrozen, void *obj) {
    if (!d || !key || !attrname || !obj || !object_is_valid(obj)) return KIV_ERR_GENERIC;
    void *attr = object_attr_get(obj, attrname);
    if (!attr) return KIV_ERR_GENERIC;
    long n = 0;
    atom *v = nullptr;
    kiv_err err;
    if (usefrozen && attribute_frozen(attr))
        err = object_attr_getvalueof(attr, syms().freezevalue, &n, &v);
    else
        err = object_attr_getvalueof(obj, attrname, &n, &v);
    if (err == KIV_ERR_NONE && n > 0 && v) {
        // A single atom is normally stored as a plain value, but an attr_offset_array attribute
        // takes the array route even with one atom, so the choice depends on its class as well as
        // its current length.
        if (n > 1 || object_classname(attr) == syms().attr_offset_array)
            dictionary_appendatoms_flags(d, key, n, v, DICTIONARY_OWNFLAG_CLONE);
        else
            dictionary_appendatom_flags(d, key, v, DICTIONARY_OWNFLAG_CLONE);
    }
    if (v) sysmem_freeptr(v);
    return err;
}

KIV_API kiv_err dictionary_appendattribute(dictionary *d, symbol *key, symbol *attrname, void *obj) {
    return dictionary_appendobjectattr(d, key, attrname, 0, obj);
}

// Sets obj's attribute from the entry in d, or from the class prototype when d is null or lacks
// the key. The prototype is looked up directly on the class, without the override seam. When
// neither has the key, the attribute is left untouched and an error is returned.
KIV_API kiv_err dictionary_getattribute(dictionary *d, symbol *key, symbol *attrname, void *obj) {
    if (!key || !attrname || !obj || !object_is_valid(obj)) return KIV_ERR_GENERIC;
    dictionary *source = (d && dictionary_hasentry(d, key)) ? d : nullptr;
    if (!source) {
        class_record *c = object_class(obj);
        if (!c) return KIV_ERR_GENERIC;
        void *proto = class_extra_lookup(c, syms().prototype);
        if (!is_dictionary(proto) || !dictionary_hasentry(static_cast<dictionary *>(proto), key))
            return KIV_ERR_GENERIC;
        source = static_cast<dictionary *>(proto);
    }
    long n = 0;
    atom *v = nullptr;
    if (dictionary_getatoms(source, key, &n, &v) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(obj, attrname, n, v);
}
