// Dictionary internals: class start-up, the live count, the string-to-symbol
// conversion of stored texts, and the seams through which dictionaries reach
// parts built elsewhere (debug statistics, key paths, attributes, JSON text).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/dictionary.h"
#include "os/os.h"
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

// The one way code takes a dictionary out of an atom (an item of an array, the
// value of a dictionary entry, a message argument) or out of an object read
// from such a place: the dictionary when the atom holds, or the object is, a
// live dictionary; null for anything else (an array, a string, a number, a
// freed object). A document read from outside may hold any value where a
// dictionary is expected; taking it as one unchecked overflows the heap.
dictionary *atom_dictionary(const atom *a);
dictionary *as_dictionary(void *o);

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
        *attr_offset_array, *nobox, *object_clone, *hashtab_entry_new, *hashtab_entry_free, *getoverriddenprototype,
        *stdargs, *hash_p, *empty;
};
const DictionarySymbols &dictionary_symbols();

// ---- the entries inside a dictionary -------------------------------------------------------
// A dictionary keeps its entries in slots, in insertion order: the key, the
// value atom and the ownership flags of each; up to two slots inside the
// dictionary object, more in one block of their own. A deleted entry leaves a dead
// slot until the slots are compacted (when dead slots outnumber live ones and
// no walk is running). Past a few entries the block also holds an index: an
// open-addressing table of slot positions by key, so a look-up costs the same
// at any size. An entry that something asks for as an object (dictionary_funall,
// dictionary_entry_find, a pointer to a single stored atom) gets a
// dictionary_entry object of its own, made once; from then on its value and
// flags live in that object (so pointers handed out to them stay valid while
// the slots move) and the slot keeps the key.
struct dictionary_slot {
    symbol *key;
    // The value (or, boxed, value.value.o is the entry object), and in the
    // bytes its 16-bit tag leaves unused the slot's state and the value's
    // ownership flags, so that a slot takes 24 bytes. A value is therefore
    // stored into a slot by its tag and its value word (slot_store), never by
    // assigning a whole atom, which would copy over them.
    union {
        atom value;
        struct {
            int16_t value_tag_;  // value.tag
            uint16_t state;      // slot_boxed, slot_dead
            uint32_t flags;      // ownership flags of the value (unused when boxed)
            atom_value value_word_;  // value.value
        };
    };
};
static_assert(sizeof(dictionary_slot) == 24, "a slot is a key and an atom");
static_assert(offsetof(atom, value) == 8 && sizeof(atom) == 16, "state and flags lie in the atom's unused bytes");

// Stores a value into an atom that may be a slot's (leaves the slot's state
// and flags as they are).
inline void slot_store(atom &to, const atom &from) {
    to.tag = from.tag;
    to.value = from.value;
}
enum : uint16_t { slot_boxed = 1, slot_dead = 2 };

// Dictionary modes.
enum : uint16_t {
    dict_readonly = 1,  // no locking (one thread changes it while nobody else uses it)
};

struct dictionary_imp : dictionary {
    // The slots a dictionary's own record always holds; an empty dictionary
    // made to be filled gets default_room (its block extends the record).
    static constexpr int32_t inline_capacity = 1;
    static constexpr int32_t default_room = 2;
    // The most slots a dictionary's own block holds (one built in one step
    // holds as many as it has entries, up to this; look-ups scan them).
    static constexpr int32_t room_max = 16;
    dictionary_slot *slots;  // inline_slots, or a kernel block: capacity slots, then the index (when indexed)
    int32_t used;            // slots in use, dead ones included
    int32_t live;            // entries
    int32_t capacity;
    int32_t slotcount;       // the hash table's slot count callers see (59 by default): it orders dictionary_getkeys
    // Each call's own lock, unless read-only: one word holding the owning
    // thread's id (above the two low bits; thread ids stay below 2^22) and the
    // lock state in the two low bits (0 free, 1 held, 2 held with threads
    // possibly asleep on the word).
    // A thread that already holds it enters again without taking it. A
    // dictionary read from a document is read-only and never takes it.
    std::atomic<uint32_t> lockword;
    int16_t walking;         // walks in progress: no compaction meanwhile
    // The small fields share the record's last word, so that the record with
    // its slot fills a block of a smaller size class (every dictionary of a
    // document read pays for it).
    uint8_t indexbits;       // log2 of the index's cells; 0: no index (look-ups scan the slots)
    uint8_t mode : 3;
    uint8_t room : 5;        // slots inline_slots holds: from 1 up to room_max
    // The slots of a small dictionary, inside it: most dictionaries of a
    // document have a few keys, and then need no block of their own. A
    // dictionary built in one step has room for all its entries here (its
    // block reaches past the end of the record).
    dictionary_slot inline_slots[inline_capacity];
};
// A record with one slot fills a 112-byte block (104 bytes): a field added
// above costs every dictionary of a document a larger block.
static_assert(sizeof(dictionary_imp) <= 112, "the dictionary record grew past its block");

static_assert(dictionary_imp::room_max < 32, "room fits its five bits");

inline dictionary_imp *imp(dictionary *d) { return static_cast<dictionary_imp *>(d); }
inline bool slots_inline(const dictionary_imp *d) { return d->slots == d->inline_slots; }

// A text value that a document read stored without making its string object:
// the slot's tag is slot_tag_text and its value word points at the text
// (zero-terminated, never changed) inside the dictionary's own block. Nobody
// outside the dictionary code ever sees such a value: a read that hands out
// the value as it is stored makes the string object first
// (slot_text_to_string: the object the value then holds for good, owned by
// the dictionary, as if the document read had made it), and a typed read
// makes the symbol of the text, as it does of a string object. A document
// holds tens of thousands of short texts that nobody asks for as objects;
// each would otherwise cost a string object (its header and block).
constexpr int16_t slot_tag_text = 0x7174;
inline bool slot_is_text(const atom &v) { return v.tag == slot_tag_text; }
inline const char *slot_text(const atom &v) { return static_cast<const char *>(v.value.o); }
// A text handed to dictionary_from_pairs in its pairs: the tag is
// pair_tag_text plus the text's length (under pair_text_max), so the reader
// that found the text's end hands its length over and nobody looks for it again.
constexpr int16_t pair_tag_text = 0x7400;
constexpr size_t pair_text_max = 1024;
inline bool pair_is_text(const atom &v) { return (uint16_t(v.tag) & 0xFC00u) == uint16_t(pair_tag_text); }
inline size_t pair_text_length(const atom &v) { return uint16_t(v.tag) & 0x3FFu; }
inline void pair_set_text(atom &v, const void *text, size_t length) {
    v.tag = int16_t(pair_tag_text + int16_t(length));
    v.value.o = const_cast<void *>(text);
}
// Makes a text value the string object of its text (owned: the slot's flags
// stay 0); when no object can be had, the symbol of the text. A value that is
// no text is left alone. Safe against another thread doing the same.
void slot_text_to_string(atom &v);
// Makes a text value the symbol of its text (what a typed read makes of a string).
void slot_text_to_symbol(atom &v);

// The value of a slot as it is stored, texts included (for the typed
// conversion, the writer, and releasing).
inline atom &slot_value_stored(dictionary_slot &s) {
    // Acquire: a slot another thread just boxed is read with its entry.
    return (std::atomic_ref<uint16_t>(s.state).load(std::memory_order_acquire) & slot_boxed)
               ? static_cast<dictionary_entry *>(s.value.value.o)->value
               : s.value;
}
// The value and flags of a slot, wherever they live; a text becomes its string object.
inline atom &slot_value(dictionary_slot &s) {
    atom &v = slot_value_stored(s);
    // Acquire: a value another thread just made an object is read whole.
    if (__builtin_expect(std::atomic_ref<int16_t>(v.tag).load(std::memory_order_acquire) == slot_tag_text, 0))
        slot_text_to_string(v);
    return v;
}
inline uint32_t &slot_flags(dictionary_slot &s) {
    return (s.state & slot_boxed) ? static_cast<dictionary_entry *>(s.value.value.o)->flags : s.flags;
}

// The dictionary lock's slow paths: waiting for a held word, and waking a
// waiter when it is given back.
void dict_lock_wait(std::atomic<uint32_t> &word, uint32_t self);
void dict_lock_wake(std::atomic<uint32_t> &word);

// Holds a dictionary's own lock for one call (none in read-only mode). A
// thread that holds it already (an outer call on the same dictionary) neither
// takes nor gives it back.
class dict_lock {
public:
    explicit dict_lock(dictionary *d) : d_(imp(d)) { retake(); }
    ~dict_lock() { release(); }
    dict_lock(const dict_lock &) = delete;
    dict_lock &operator=(const dict_lock &) = delete;
    void release() {
        if (!held_) return;
        held_ = false;
        if (d_->lockword.exchange(0, std::memory_order_release) & 2) dict_lock_wake(d_->lockword);
    }
    void retake() {
        if (held_ || (d_->mode & dict_readonly)) return;
        uint32_t self = os::critsec_self() << 2;
        uint32_t w = d_->lockword.load(std::memory_order_relaxed);
        // Only this thread ever stores its own id, so a relaxed read tells
        // whether it already holds the lock.
        if ((w & ~3u) == self && w) return;
        uint32_t expected = 0;
        if (!d_->lockword.compare_exchange_strong(expected, self | 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            dict_lock_wait(d_->lockword, self);
        held_ = true;
    }

private:
    dictionary_imp *d_;
    bool held_ = false;
};

// The slot holding a key, or null (the caller holds the lock).
dictionary_slot *dictionary_slot_find(dictionary *d, symbol *key);
// The atoms under a key, read without making an entry object: an atom array's
// own atoms (valid while the dictionary keeps the value), else one atom copied
// into *one. False when the key is absent.
bool dictionary_peekatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *one);
// The values under several keys, read in one walk over the entries under one
// hold of the lock, as they are stored: nothing is converted (a text read from
// a document may be a string object, which a typed read makes a symbol).
// found[k] tells whether keys[k] is there; values[k] is its value, valid while
// the dictionary keeps it.
void dictionary_peekvalues(dictionary *d, symbol *const *keys, long count, atom *values, bool *found);
// Compacts the slots when dead ones outnumber live ones and no walk is running
// (the caller holds the lock).
void dictionary_compact_if_sparse(dictionary *d);
// The entry object of a slot, made when the slot has none yet; null when it
// cannot be made (the caller holds the lock).
dictionary_entry *dictionary_slot_box(dictionary_slot &s);
// The entry stored under a key as an object (made on this first request and
// kept), or null (null dictionary, absent key, or no memory for the object).
dictionary_entry *dictionary_entry_find(dictionary *d, symbol *key);
// The typed-read conversion of a value: a string object becomes a symbol, and
// so does every string atom of an atomarray value. Answers the class of the
// object the value then holds (null when it holds none or no live object),
// found with the one liveness test the conversion makes.
class_record *dictionary_value_convert(atom &v, uint32_t flags);
inline class_record *dictionary_entry_convert(dictionary_entry *e) { return dictionary_value_convert(e->value, e->flags); }

// The table that a dictionary's dependents attach to (see the public header),
// made on the first request; null when it cannot be made.
struct hashtab *dictionary_entries_table(dictionary *d);

// The class of the object an atom holds, or null when it holds no live object
// (one liveness test; nothing of a dead object is read).
class_record *atom_live_class(const atom &a);
// True when the class is named name (what the atomis* tests compare).
inline bool class_named(const class_record *c, symbol *name) { return c && name && c->name == name; }
// Drops every entry (and so every owned value), telling the dependents that the
// table went, and gives the dictionary the slot count (0: the default); the
// transaction lock stays. 0, or -1 for a null dictionary.
kiv_err dictionary_clear_sized(dictionary *d, long slotcount);
// Exchanges the entries (and the slot counts) of two dictionaries; each keeps
// its own table of dependents and its transaction lock. Entries kept inside a
// dictionary that do not fit inside the other move to a block of their own;
// -1, with nothing changed, when it cannot be had.
kiv_err dictionary_swap_entries(dictionary *a, dictionary *b);
// Moves every entry of from (a dictionary no one else sees, holding no entry
// objects) into to, as storing each would: a key to has already keeps its
// place and takes the new value. All or nothing: on failure (no memory) to is
// unchanged and from keeps its entries. 0 or -1.
kiv_err dictionary_move_entries(dictionary *from, dictionary *to);
// The slot count that orders dictionary_getkeys (0 for a null dictionary).
long dictionary_slotcount(dictionary *d);

// ---- dictionaries built by one owner before anyone else sees them ---------------------------
// The JSON reader builds each dictionary in one step once its closing brace
// is read: pairs holds count keys (symbol atoms) each followed by its value,
// in the order read; a repeated key keeps its first place and takes the later
// value (the earlier one is freed). The dictionary owns every value from then
// on, is read-only (no locking) and has slotcount as the slot count callers
// see. Null when memory runs out: the values are then still the caller's.
// With readonly false the dictionary locks each call, as one made by
// dictionary_new does (for builders other than the JSON reader).
// With counted false the dictionary is left out of the live count until the
// builder adds it with dictionary_count_made (one atomic step for a whole
// document instead of one per dictionary); freeing it counts it out as usual.
// A pair text (pair_is_text) in pairs points at a plain JSON string's text where it
// stands in the document, its length carried in the tag: the dictionary keeps
// a copy of it in its own block as a text value (see slot_tag_text).
dictionary *dictionary_from_pairs(const atom *pairs, long count, long slotcount, bool readonly = true,
                                  bool counted = true);
// Adds n dictionaries made with counted false to the live count.
void dictionary_count_made(int64_t n);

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
