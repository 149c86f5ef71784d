// Object collections (see objectcollections.h).
#include "browser/objectcollections.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace kiv {

// Keeps named symbol lists in memory, grouped under keys such as "box|newobj", and copies them to
// and from the simple preferences. objectcollection_initclass reads the stored lists once and sets
// up the writer. After that objectcollection_addtext finds or makes the collection, moves the item
// to the front of its list and, when that changed something, asks for a write. The write is put
// off through g_qelem, and write_task then stores the whole of g_table, not just the collection
// that changed.
struct objectcollection {
    // The interned "name|kind" text, so two keys are equal when their pointers are.
    symbol *key = nullptr;
    dictionary *lists = nullptr;  // list name -> atomarray of symbols, newest first
};

namespace {

constexpr long kRecentCap = 20;
constexpr size_t kKeyMax = 254;

// Carries no data; it is the object that g_qelem calls write_task on.
struct writer {
    object_header header;
};

// Held through unique_ptr so that collection pointers already given out stay good when the vector
// grows.
std::vector<std::unique_ptr<objectcollection>> g_table;
class_record *g_writerclass = nullptr;
writer *g_writer = nullptr;
void *g_qelem = nullptr;
bool g_read = false;
long g_writes = 0;

objectcollection *lookup(symbol *key) {
    for (auto &c : g_table)
        if (c->key == key) return c.get();
    return nullptr;
}

// Does not look for an existing key, so the caller must call lookup first or the table gets the
// key twice.
objectcollection *make(symbol *key) {
    auto c = std::make_unique<objectcollection>();
    c->key = key;
    c->lists = dictionary_new();
    g_table.push_back(std::move(c));
    return g_table.back().get();
}

// Returns a copy, so a caller can rearrange the atoms and set them back without working inside the
// array's own storage. A missing or unreadable array gives an empty vector.
std::vector<atom> atoms_of(atomarray *a) {
    long n = 0;
    atom *av = nullptr;
    if (!a || atomarray_getatoms(a, &n, &av) != KIV_ERR_NONE || !av) return {};
    return std::vector<atom>(av, av + n);
}

// Writes every collection into the simple preferences, which then write their file.
void write_task(writer *) {
    dictionary *prefs = simpleprefs_dictionary();
    if (!prefs) return;
    dictionary *all = dictionary_new();
    if (!all) return;
    for (auto &c : g_table) {
        dictionary *lists = dictionary_new();
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(c->lists, &count, &keys) == KIV_ERR_NONE && keys) {
            for (long i = 0; i < count; ++i) {
                void *arr = nullptr;
                // Cloned so that the preferences and the collection do not share one array, which
                // additem later changes in place.
                if (dictionary_getatomarray(c->lists, keys[i], &arr) == KIV_ERR_NONE && arr)
                    dictionary_appendatomarray(lists, keys[i], atomarray_clone(static_cast<atomarray *>(arr)));
            }
            dictionary_freekeys(c->lists, count, keys);
        }
        dictionary_appenddictionary(all, c->key, lists);
    }
    // The old entry goes only after the new dictionary is complete, so an early return above
    // leaves the stored one as it was.
    dictionary_deleteentry(prefs, gensym("objectcollection"));
    dictionary_appenddictionary(prefs, gensym("objectcollection"), all);
    ++g_writes;
}

void read_settings() {
    dictionary *prefs = simpleprefs_dictionary();
    void *v = nullptr;
    if (!prefs || dictionary_getdictionary(prefs, gensym("objectcollection"), &v) != KIV_ERR_NONE || !v) return;
    auto *stored = static_cast<dictionary *>(v);
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(stored, &count, &keys) != KIV_ERR_NONE || !keys) return;
    for (long i = 0; i < count; ++i) {
        // Splits at the first bar, and objectcollection_get joins the parts again. A name with a
        // bar of its own still works: "a|b|newobj" splits into "a" and "b|newobj", which join to
        // the same key.
        const char *bar = std::strchr(keys[i]->name, '|');
        void *entry = nullptr;
        if (!bar || dictionary_getdictionary(stored, keys[i], &entry) != KIV_ERR_NONE || !entry) continue;
        std::string name(keys[i]->name, size_t(bar - keys[i]->name));
        objectcollection *c = objectcollection_get(gensym(name.c_str()), gensym(bar + 1));
        if (!c) continue;
        auto *lists = static_cast<dictionary *>(entry);
        long ln = 0;
        symbol **lkeys = nullptr;
        if (dictionary_getkeys_ordered(lists, &ln, &lkeys) != KIV_ERR_NONE || !lkeys) continue;
        for (long j = 0; j < ln; ++j) {
            void *arr = nullptr;
            if (dictionary_getatomarray(lists, lkeys[j], &arr) != KIV_ERR_NONE || !arr) continue;
            // A stored list replaces one of the same name already in memory; the two are not
            // merged.
            dictionary_deleteentry(c->lists, lkeys[j]);
            dictionary_appendatomarray(c->lists, lkeys[j], atomarray_clone(static_cast<atomarray *>(arr)));
        }
        dictionary_freekeys(lists, ln, lkeys);
    }
    dictionary_freekeys(stored, count, keys);
}

}  // namespace

// The three steps have separate guards, so a repeated call does only what is still undone. After
// objectcollection_reset_for_tests that is just reading the settings.
void objectcollection_initclass() {
    if (!g_writerclass) {
        g_writerclass = class_new("objectcollection", nullptr, nullptr, long(sizeof(writer)), nullptr, atomtype_cant, 0);
        if (!g_writerclass) return;
        class_register(gensym("nobox"), g_writerclass);
        gensym("recent");
        gensym("favorite");
    }
    if (!g_writer) {
        g_writer = static_cast<writer *>(object_alloc(g_writerclass));
        if (g_writer) g_qelem = qelem_new(g_writer, as_method(&write_task));
    }
    if (!g_read) {
        g_read = true;
        read_settings();
    }
}

objectcollection *objectcollection_get(symbol *name, symbol *kind) {
    // The limit counts the bar too: a 247-byte name with "newobj" makes 247 + 1 + 6 = 254 and
    // passes, one byte more gives null.
    if (!name || !kind || std::strlen(name->name) + 1 + std::strlen(kind->name) > kKeyMax) return nullptr;
    std::string key = std::string(name->name) + "|" + kind->name;
    symbol *k = gensym(key.c_str());
    if (objectcollection *c = lookup(k)) return c;
    return make(k);
}

long objectcollection_find(atomarray *list, symbol *item) {
    if (!list || !item || !item->name[0]) return -1;
    std::vector<atom> atoms = atoms_of(list);
    for (size_t i = 0; i < atoms.size(); ++i)
        if (atoms[i].tag == atomtype_sym && atoms[i].value.s == item) return long(i);
    return -1;
}

atomarray *objectcollection_getlist(objectcollection *c, symbol *list) {
    void *arr = nullptr;
    if (!c || !list || dictionary_getatomarray(c->lists, list, &arr) != KIV_ERR_NONE) return nullptr;
    return static_cast<atomarray *>(arr);
}

// Adding c to [b, a, c] finds it at 2, removes it and inserts it in front, giving [c, b, a]. An
// item already first returns 0, so addtext asks for no write.
long objectcollection_additem(objectcollection *c, symbol *list, symbol *item) {
    if (!c || !list || !item || !item->name[0]) return 0;
    atom first;
    atom_setsym(&first, item);
    atomarray *arr = objectcollection_getlist(c, list);
    if (!arr) {
        dictionary_appendatomarray(c->lists, list, atomarray_new(1, &first));
        return 1;
    }
    long at = objectcollection_find(arr, item);
    if (at == 0) return 0;
    std::vector<atom> atoms = atoms_of(arr);
    if (at > 0) atoms.erase(atoms.begin() + at);
    atoms.insert(atoms.begin(), first);
    // The recent list never holds more than 20, also when more were read from the settings.
    if (list == gensym("recent") && long(atoms.size()) > kRecentCap) atoms.resize(size_t(kRecentCap));
    // Changes the array in place, so a pointer from objectcollection_getlist stays good.
    atomarray_setatoms(arr, long(atoms.size()), atoms.data());
    return 1;
}

void objectcollection_changed(objectcollection *) {
    if (g_qelem) qelem_set(g_qelem);
}

long objectcollection_write_count() { return g_writes; }

void objectcollection_reset_for_tests() {
    // A pending write is cancelled first; run after the table is cleared, it would replace the
    // stored collections with an empty set.
    if (g_qelem) qelem_unset(g_qelem);
    for (auto &c : g_table) object_free(c->lists);
    g_table.clear();
    g_read = false;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void objectcollection_addtext(symbol *name, symbol *kind, symbol *list, symbol *text) {
    objectcollection *c = objectcollection_get(name, kind);
    if (c && objectcollection_additem(c, list, text)) objectcollection_changed(c);
}

// A null object becomes the empty symbol, which additem turns down, so nothing is listed or
// written.
KIV_API void objectcollection_addobject(symbol *name, symbol *list, void *object) {
    objectcollection_addtext(name, gensym("newobj"), list, object ? object_classname(object) : gensym(""));
}

}  // extern "C"
