// Conversions between the web engine's values and atoms, atom arrays and
// dictionaries. Integers keep their 64 bits both ways.
#include "webview/webvalues.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/dictionary.h"
#include "kiv/atomarray.h"
#include "kiv/dictobj.h"
#include "kiv/string.h"

namespace kiv {

namespace {

// Carries data between the web engine's values and the runtime's atoms, atom arrays and
// dictionaries, and prepares atom lists for sending and receiving. Engine values are read either
// one by one through from_value or, for a list still in message form, straight from its bytes
// through wire_atom; both yield the same kinds of atoms. The way back goes through to_value, which
// writes into a list or dictionary slot. webatoms_expandobjects swaps containers for registered
// names and webatoms_resolvedictionaries swaps the names back. An expanded array must end in
// webatoms_free, which finds its registrations by the array's address.
symbol *sym_dictionary() {
    static symbol *s = gensym("dictionary");
    return s;
}

// Null and invalid objects are ruled out before the class is read. Symbols are unique for their
// text, so comparing pointers compares names.
bool is_class(void *o, const char *name) {
    return o && !object_isnogood(o) && object_classname(o) == gensym(name);
}

// The value is zeroed along with the tag, so no leftover bits travel with an atom that holds
// nothing.
atom nothing() {
    atom a;
    a.tag = atomtype_nothing;
    a.value.l = 0;
    return a;
}

// Null, binary and invalid values stay nothing, as does a container whose object could not be
// made. An object in the returned atom belongs to the caller.
atom from_value(CefRefPtr<CefValue> v) {
    atom a = nothing();
    if (!v) return a;
    switch (v->GetType()) {
    case VTYPE_BOOL: atom_setlong(&a, v->GetBool() ? 1 : 0); break;
    case VTYPE_INT: atom_setlong(&a, v->GetInt()); break;
    case VTYPE_DOUBLE: atom_setfloat(&a, v->GetDouble()); break;
    case VTYPE_STRING: atom_setsym(&a, gensym(v->GetString().c_str())); break;
    case VTYPE_DICTIONARY: {
        dictionary *d = dictionary_new();
        if (d) {
            cefdict_todictionary(v->GetDictionary(), d);
            atom_setobj(&a, d);
        }
        break;
    }
    case VTYPE_LIST: {
        // An empty list becomes an empty atomarray.
        long n = 0;
        atom *items = nullptr;
        // If this fails it leaves n at 0 and items null, so the result is then an empty atomarray
        // as well.
        ceflist_toatoms(v->GetList(), 0, &n, &items);
        atomarray *aa = atomarray_new(n, items);
        if (aa) {
            atomarray_flags(aa, ATOMARRAY_FLAG_FREECHILDREN);  // its nested containers are its own
            atom_setobj(&a, aa);
        } else {
            // No array took the objects over, so they are freed here together with the block.
            webatoms_free(n, items);
            break;
        }
        if (items) sysmem_freeptr(items);  // the objects now belong to the atomarray
        break;
    }
    default: break;
    }
    return a;
}

// The symbols of the texts one conversion meets, by content: a page's objects
// repeat the same keys, and often the same texts, in every object.
class SymbolCache {
public:
    // The symbol of the text up to its first zero byte (as gensym reads the
    // engine's string).
    symbol *get(std::string_view t) {
        // A text of a, zero, b is shortened to a. Both the hash and the stored length then fit
        // what gensym will read.
        if (const void *zero = std::memchr(t.data(), 0, t.size()))
            t = t.substr(0, size_t(static_cast<const char *>(zero) - t.data()));
        uint64_t h = 0xCBF29CE484222325ull;
        for (unsigned char c : t) h = (h ^ c) * 0x100000001B3ull;
        // The mask keeps the low 8 bits as an index from 0 to 255; the shift first mixes higher
        // bits into them.
        Cell &cell = cells_[(h ^ (h >> 29)) & (kCells - 1)];
        // The length is compared first, so memcmp does not read past the stored name. Two texts
        // that share a cell do no harm: the comparison fails and the newer symbol takes the cell.
        if (cell.sym && cell.length == t.size() && std::memcmp(cell.sym->name, t.data(), t.size()) == 0) return cell.sym;
        // A string_view need not end in a zero byte, so the text is copied for gensym; the member
        // string lets later copies reuse its memory.
        text_.assign(t);
        cell.sym = gensym(text_.c_str());
        cell.length = t.size();
        return cell.sym;
    }

private:
    // Must stay a power of two, because the index is made with a mask of kCells - 1.
    static constexpr size_t kCells = 256;
    struct Cell {
        symbol *sym;
        size_t length;
    };
    // Zeroed at the start: a null symbol marks a cell that is not in use.
    Cell cells_[kCells] = {};
    std::string text_;
};

// Frees the objects the atoms hold but not the block the atoms stand in, which may be on the
// stack.
void free_atoms(long count, atom *atoms) {
    for (long i = 0; i < count; ++i)
        if (atoms[i].tag == atomtype_obj && atoms[i].value.o) freeobject(atoms[i].value.o);
}

// One value of a list still in its wire form, converted as from_value
// converts the engine value it stands for, without making that value.
atom wire_atom(CefWireCursor &c, SymbolCache &syms) {
    atom a = nothing();
    // The cursor moves only forward, so every case must take exactly the bytes of its value;
    // otherwise all values after it would be misread.
    switch (c.TakeType()) {
    case VTYPE_BOOL: atom_setlong(&a, c.TakeBool() ? 1 : 0); break;
    case VTYPE_INT: atom_setlong(&a, c.TakeInt()); break;
    case VTYPE_DOUBLE: atom_setfloat(&a, c.TakeDouble()); break;
    case VTYPE_STRING: atom_setsym(&a, syms.get(c.TakeText())); break;
    // The bytes are taken and dropped to reach the next value; the atom stays nothing.
    case VTYPE_BINARY: c.TakeText(); break;
    case VTYPE_DICTIONARY: {
        // The keys come in the engine's order (sorted, each once: the list
        // was read so only then), each followed by its value: the dictionary
        // is made of the pairs in one step, as appending them one by one would.
        uint32_t n = c.TakeCount();
        atom local[32];
        std::vector<atom> more;
        atom *pairs = local;
        // Up to 16 entries fit the 32 atoms on the stack; with 17 entries 34 atoms are needed and
        // the vector supplies them. The stack space is used anew at each nesting level.
        if (n > 16) {
            more.resize(size_t(n) * 2);
            pairs = more.data();
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Entry i puts its key at 2 * i and its value right after it, so entry 3 fills atoms 6
            // and 7. The key must be taken first, as that is the order of the bytes.
            atom_setsym(&pairs[2 * i], syms.get(c.TakeText()));
            pairs[2 * i + 1] = wire_atom(c, syms);
        }
        if (dictionary *d = dictionary_from_pairs(pairs, long(n), 0, false)) {
            atom_setobj(&a, d);  // it owns the values now
        } else {
            // The values are still ours when no dictionary was made; the keys are symbols and need
            // no freeing.
            for (uint32_t i = 0; i < n; ++i) free_atoms(1, &pairs[2 * i + 1]);
        }
        break;
    }
    case VTYPE_LIST: {
        uint32_t n = c.TakeCount();
        atom *items = n ? static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom))) : nullptr;
        if (n && !items) {
            // Even without memory the elements must be passed over, or the rest of the enclosing
            // list would be read from the wrong place.
            for (uint32_t i = 0; i < n; ++i) c.Skip();
            break;
        }
        for (uint32_t i = 0; i < n; ++i) items[i] = wire_atom(c, syms);
        atomarray *aa = atomarray_new(long(n), items);
        if (aa) {
            atomarray_flags(aa, ATOMARRAY_FLAG_FREECHILDREN);  // its nested containers are its own
            atom_setobj(&a, aa);
        } else {
            free_atoms(long(n), items);
        }
        // The block goes in both cases: its objects now belong to the atomarray or were freed just
        // above.
        if (items) sysmem_freeptr(items);
        break;
    }
    default: break;  // null and invalid: nothing
    }
    return a;
}

// Sets an engine value from an atom; false when the atom has no counterpart.
template <class Set>
bool to_value(const atom &a, Set &&set) {
    switch (a.tag) {
    case atomtype_long: return set.integer(a.value.l), true;
    case atomtype_float: return set.real(a.value.f), true;
    // A null symbol has no text to give and counts as an atom without a counterpart.
    case atomtype_sym: return a.value.s ? (set.text(a.value.s->name), true) : false;
    case atomtype_obj: {
        void *o = a.value.o;
        if (is_class(o, "string")) {
            const char *t = string_getptr(static_cast<string *>(o));
            set.text(t ? t : "");
            return true;
        }
        if (is_class(o, "atomarray")) {
            long n = 0;
            atom *items = nullptr;
            // The items still belong to the atomarray, so they are read but not freed here.
            atomarray_getatoms(static_cast<atomarray *>(o), &n, &items);
            CefRefPtr<CefListValue> list = cef_list_value_create();
            // An element without a counterpart is left unset in the new list, so the elements
            // after it keep their positions.
            ceflist_fromatoms(n, items, list, 0);
            set.list(list);
            return true;
        }
        if (is_class(o, "dictionary")) {
            CefRefPtr<CefDictionaryValue> dict = cef_dictionary_value_create();
            cefdict_fromdictionary(static_cast<dictionary *>(o), dict);
            set.dict(dict);
            return true;
        }
        return false;
    }
    default: return false;
    }
}

// Lets to_value write to one list element. The pointer is not counted, so a slot must not outlive
// the caller's reference to the list.
struct ListSlot {
    CefListValue *l;
    size_t index;
    void integer(int64_t v) { l->SetInt(index, v); }
    void real(double v) { l->SetDouble(index, v); }
    void text(const char *v) { l->SetString(index, v); }
    void list(CefRefPtr<CefListValue> v) { l->SetList(index, v); }
    void dict(CefRefPtr<CefDictionaryValue> v) { l->SetDictionary(index, v); }
};

// The same five functions as ListSlot, aimed at a dictionary key, so that to_value works for both.
struct DictSlot {
    CefDictionaryValue *d;
    CefString key;
    void integer(int64_t v) { d->SetInt(key, v); }
    void real(double v) { d->SetDouble(key, v); }
    void text(const char *v) { d->SetString(key, v); }
    void list(CefRefPtr<CefListValue> v) { d->SetList(key, v); }
    void dict(CefRefPtr<CefDictionaryValue> v) { d->SetDictionary(key, v); }
};

// The dictionaries each expanded array registered, by the array's address:
// webatoms_free releases these and no other names.
std::mutex g_expanded_lock;
// Hold g_expanded_lock while using the map. It is not destroyed at exit, so a webatoms_free that
// runs while static objects are torn down still finds it.
std::unordered_map<atom *, std::vector<dictionary *>> &expanded() {
    static auto *m = new std::unordered_map<atom *, std::vector<dictionary *>>;
    return *m;
}

}  // namespace

atom ceflist_getatom(CefRefPtr<CefListValue> list, size_t index) {
    return list ? from_value(list->GetValue(index)) : nothing();
}

atom cefdict_getatom(CefRefPtr<CefDictionaryValue> dict, const CefString &key) {
    return dict ? from_value(dict->GetValue(key)) : nothing();
}

void ceflist_toatoms(CefRefPtr<CefListValue> list, size_t start, long *count, atom **atoms) {
    *count = 0;
    *atoms = nullptr;
    if (!list) return;
    CefWireItems wire;
    // The flat form is converted without building an engine value for each element; any other list
    // takes the slower loop at the end.
    if (list->GetWireItems(wire)) {
        // A list read from a message: its items are read from their bytes.
        if (start >= wire.count) return;
        CefWireCursor c(wire.bytes->data(), wire.bytes->size());
        // Elements have no fixed size in this form, so the first ones are passed over one at a
        // time. With 5 elements and start 2, two are skipped and 3 atoms come out.
        for (size_t i = 0; i < start; ++i) c.Skip();
        long n = long(wire.count - start);
        auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
        if (!out) return;
        // One cache serves the whole list, nested containers included, so a key repeated in many
        // objects is looked up in the symbol table less often.
        SymbolCache syms;
        for (long i = 0; i < n; ++i) out[i] = wire_atom(c, syms);
        *count = n;
        *atoms = out;
        return;
    }
    // Also guards the subtraction below: the sizes are unsigned, and a start past the end would
    // wrap around to a huge count.
    if (start >= list->GetSize()) return;
    long n = long(list->GetSize() - start);
    auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
    if (!out) return;
    for (long i = 0; i < n; ++i) out[i] = ceflist_getatom(list, start + size_t(i));
    *count = n;
    *atoms = out;
}

void ceflist_toatoms(CefRefPtr<CefListValue> list, long *count, atom **atoms) { ceflist_toatoms(list, 0, count, atoms); }

void ceflist_fromatoms(long count, const atom *atoms, CefRefPtr<CefListValue> list, size_t start) {
    if (!list || count <= 0 || !atoms) return;
    // The list grows when needed but is not shortened: 3 atoms at start 2 need a size of 5, and a
    // list of 8 keeps its other elements.
    if (list->GetSize() < start + size_t(count)) list->SetSize(start + size_t(count));
    for (long i = 0; i < count; ++i) {
        ListSlot slot{list.get(), start + size_t(i)};
        to_value(atoms[i], slot);  // other atoms leave the element as it was
    }
}

void cefdict_todictionary(CefRefPtr<CefDictionaryValue> from, dictionary *to) {
    if (!to) return;
    // The target is emptied even when there is no source, so entries from before do not survive.
    dictionary_clear(to);
    if (!from) return;
    for (const auto &[key, value] : from->Items()) {
        atom a = from_value(value);
        dictionary_appendatom_flags(to, gensym(key.c_str()), &a, 0);  // new containers now belong to `to`
    }
}

void cefdict_fromdictionary(dictionary *from, CefRefPtr<CefDictionaryValue> to) {
    if (!from || !to) return;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(from, &n, &keys) != KIV_ERR_NONE) return;
    for (long i = 0; i < n; ++i) {
        atom a;
        // A key whose entry went away meanwhile is skipped.
        if (dictionary_getatom(from, keys[i], &a) != KIV_ERR_NONE) continue;
        // The source dictionary itself is changed here: a string object is replaced by a symbol of
        // the same text. gensym must read the text before the append frees the object, and the
        // atom is then pointed at the symbol so that to_value does not touch freed memory.
        if (a.tag == atomtype_obj && is_class(a.value.o, "string")) {
            const char *t = string_getptr(static_cast<string *>(a.value.o));
            symbol *s = gensym(t ? t : "");
            dictionary_appendsym(from, keys[i], s);  // replaces and frees the string object
            atom_setsym(&a, s);
        }
        DictSlot slot{to.get(), keys[i]->name};
        to_value(a, slot);
    }
    if (keys) dictionary_freekeys(from, n, keys);
}

// Writes a value as readable text, going through the list and dictionary versions for nested ones.
// Strings are put in quotes without escaping, so the result is not strict JSON.
std::string cefvalue_totext(CefRefPtr<CefValue> v) {
    if (!v) return "(invalid)";
    char buf[64];
    switch (v->GetType()) {
    case VTYPE_INVALID: return "(invalid)";
    case VTYPE_NULL: return "null";
    case VTYPE_BOOL: return v->GetBool() ? "true" : "false";
    case VTYPE_INT: snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->GetInt())); return buf;
    case VTYPE_DOUBLE: snprintf(buf, sizeof buf, "%f", v->GetDouble()); return buf;
    case VTYPE_STRING: return "\"" + v->GetString().ToString() + "\"";
    case VTYPE_BINARY: return "(binary)";
    case VTYPE_DICTIONARY: return cefdict_totext(v->GetDictionary());
    case VTYPE_LIST: return ceflist_totext(v->GetList());
    }
    return "(unknown type)";
}

std::string ceflist_totext(CefRefPtr<CefListValue> list) {
    std::string out = "[";
    // Testing list in the condition makes a null list come out as [].
    for (size_t i = 0; list && i < list->GetSize(); ++i) {
        if (i) out += ", ";
        out += cefvalue_totext(list->GetValue(i));
    }
    return out + "]";
}

std::string cefdict_totext(CefRefPtr<CefDictionaryValue> dict) {
    std::string out = "{";
    CefDictionaryValue::KeyList keys;
    if (dict) dict->GetKeys(keys);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        // An entry with key a and the integer 1 reads "a" : 1, in the order GetKeys gives.
        out += "\"" + keys[i].ToString() + "\" : " + cefvalue_totext(dict->GetValue(keys[i]));
    }
    return out + "}";
}

// Counts the top level only; containers inside containers are left out, as they travel within
// their parent. String objects do not count.
long webatoms_countcontainers(long count, const atom *atoms) {
    long n = 0;
    for (long i = 0; atoms && i < count; ++i)
        if (atoms[i].tag == atomtype_obj && (is_class(atoms[i].value.o, "dictionary") || is_class(atoms[i].value.o, "atomarray")))
            ++n;
    return n;
}

void webatoms_expandobjects(long *count, atom **atoms) {
    if (!count || !atoms) return;
    long containers = webatoms_countcontainers(*count, *atoms);
    if (containers == 0) return;
    // Each container turns from one atom into two, the word dictionary and a name. The list 5, D
    // has one container and needs 3 atoms: 5, dictionary, name.
    long n = *count + containers;
    auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
    if (!out) {
        // The input is consumed even on failure; the count and pointer are cleared so that the
        // caller does not free it again.
        webatoms_free(*count, *atoms);
        *count = 0;
        *atoms = nullptr;
        return;
    }
    std::vector<dictionary *> registered;
    long k = 0;
    atom *in = *atoms;
    for (long i = 0; i < *count; ++i) {
        void *o = in[i].tag == atomtype_obj ? in[i].value.o : nullptr;
        dictionary *d = nullptr;
        if (is_class(o, "dictionary")) {
            d = static_cast<dictionary *>(o);
        } else if (is_class(o, "atomarray")) {
            // Only dictionaries can be registered by name, so an atomarray travels inside a new
            // one under the key array.
            d = dictionary_new();
            if (d) dictionary_appendatomarray(d, gensym("array"), o);  // the new dictionary owns it
        } else {
            out[k++] = in[i];
            continue;
        }
        atom_setsym(&in[i], sym_dictionary());  // moved: the old array no longer holds it
        symbol *name = symbol_unique();
        // The name is passed by address and read again below, so the pair carries whatever name it
        // holds after the registration.
        dictionary *r = d ? dictobj_register(d, &name) : nullptr;
        if (!r) {
            // Could not be registered (it is freed): the pair names nothing.
            atom_setsym(&out[k++], sym_dictionary());
            // The pair is still written with an empty name, so the atoms keep the two-for-one
            // layout the size was computed for.
            atom_setsym(&out[k++], gensym(""));
            continue;
        }
        registered.push_back(r);
        atom_setsym(&out[k++], sym_dictionary());
        atom_setsym(&out[k++], name);
    }
    webatoms_free(*count, *atoms);
    if (!registered.empty()) {
        std::lock_guard<std::mutex> lock(g_expanded_lock);
        // Recorded under the address of the new block, where webatoms_free will look. Freeing that
        // block in another way would leave the dictionaries registered.
        expanded()[out] = std::move(registered);
    }
    *count = k;
    *atoms = out;
}

void webatoms_resolvedictionaries(long *count, atom **atoms) {
    if (!count || !atoms) return;
    long n = *count;
    // The input array is read but not freed, and the caller's pointer is overwritten below, so the
    // caller must keep its own copy to release the input.
    const atom *in = *atoms;
    if (n <= 0 || !in) {
        *count = 0;
        *atoms = nullptr;
        return;
    }
    // The result cannot be longer than the input, since a pair shrinks to one atom and everything
    // else is copied one for one.
    auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
    if (!out) {
        *count = 0;
        *atoms = nullptr;
        return;
    }
    long k = 0;
    for (long i = 0; i < n;) {
        // The atoms dictionary, name, 7 become D, 7. The word as the last atom, or followed by
        // something other than a symbol, is ordinary data and is copied.
        if (in[i].tag == atomtype_sym && in[i].value.s == sym_dictionary() && i + 1 < n && in[i + 1].tag == atomtype_sym) {
            // A name that finds no registered dictionary falls through: the word is copied here
            // and the name on the next pass.
            if (dictionary *d = dictobj_findregistered_retain(in[i + 1].value.s)) {
                atom_setobj(&out[k++], d);
                i += 2;
                continue;
            }
        }
        out[k++] = in[i++];
    }
    *count = k;
    *atoms = out;
}

void webatoms_free(long count, atom *atoms) {
    if (count <= 0 || !atoms) return;
    std::vector<dictionary *> registered;
    {
        std::lock_guard<std::mutex> lock(g_expanded_lock);
        // The entry is removed before the block is freed, because a later array may get the same
        // address and would otherwise inherit these registrations.
        auto it = expanded().find(atoms);
        if (it != expanded().end()) {
            registered = std::move(it->second);
            expanded().erase(it);
        }
    }
    // Objects that are no longer valid are passed over instead of being freed again.
    for (long i = 0; i < count; ++i)
        if (atoms[i].tag == atomtype_obj && atoms[i].value.o && !object_isnogood(atoms[i].value.o)) freeobject(atoms[i].value.o);
    // The registrations this array's expansion made; a receiver's reference keeps its dictionary.
    for (dictionary *d : registered) dictobj_release(d);
    sysmem_freeptr(atoms);
}

}  // namespace kiv
