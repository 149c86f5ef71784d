// The user history: per key, the texts the user entered, most recent first,
// each with a sequence number (larger is more recent). Kept in
// "userhistory.kivpref" of the preferences folder, read on first use and
// written at shutdown.
#include <cstring>
#include <list>
#include <map>
#include <string>

#include "app/preferences.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Keeps a recency-ordered text history per key in memory, backed by a dictionary file. The first
// add or find loads the file through read_once into g_keys, and both then work on that map alone.
// Adding moves a text to the front under a fresh number, finding copies out the matches, and
// writing rebuilds the whole file from the map. List order and numbers must agree, so new entries
// go to the front with the highest number.
constexpr const char *kFile = "userhistory.kivpref";

struct Entry {
    symbol *text, *kind, *othertext;
    int64_t date;
};

struct History {
    std::list<Entry> entries;  // most recent first
    int64_t counter = 0;
};

// Main thread only. Keys in the order they were first met.
std::map<symbol *, History> g_keys;
bool g_read = false;

symbol *S(const char *s) { return gensym(s); }

void read_once() {
    if (g_read) return;
    // Set before the attempt, so a missing or unreadable file is not tried again on later calls
    // and the history simply starts empty.
    g_read = true;
    short path = 0;
    dictionary *d = nullptr;
    if (preferences_path(nullptr, 1, &path) != 0 || !path_exists(path, kFile) ||
        dictionary_read(kFile, path, &d) != KIV_ERR_NONE || !d)
        return;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &count, &keys);
    for (long k = 0; k < count; k++) {
        long n = 0;
        atom *items = nullptr;
        if (dictionary_getatoms(d, keys[k], &n, &items) != KIV_ERR_NONE || n < 1 || !items) continue;
        History &h = g_keys[keys[k]];
        h.entries.clear();
        // The stored dates are not used: the entries are numbered n down to 1.
        int64_t date = n;
        for (long i = 0; i < n; i++) {
            if (items[i].tag != atomtype_obj || !items[i].value.o) continue;
            dictionary *e = kiv::atom_dictionary(&items[i]);
            if (!e) continue;
            symbol *text = nullptr, *kind = nullptr, *other = nullptr;
            dictionary_getsym(e, S("text"), &text);
            dictionary_getsym(e, S("kind"), &kind);
            if (dictionary_getsym(e, S("othertext"), &other) != KIV_ERR_NONE) other = nullptr;
            if (!text) continue;
            // The number drops only when an entry is kept: with n = 3 and the second item skipped,
            // the other two get 3 and 2.
            h.entries.push_back({text, kind ? kind : S(""), other ? other : S(""), date--});
        }
        // No restored number exceeds n, so the next add gets n + 1 and sorts as newest even if
        // items were skipped.
        h.counter = n;
    }
    dictionary_freekeys(d, count, keys);
    object_free(d);
}

}  // namespace

void userhistory_reset_for_tests() {
    g_keys.clear();
    g_read = false;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void userhistory_add(symbol *key, symbol *text, symbol *kind, symbol *othertext) {
    if (!key || !text) return;
    read_once();
    History &h = g_keys[key];
    for (auto it = h.entries.begin(); it != h.entries.end(); ++it) {
        // Texts are compared by symbol address, not by characters. The old entry goes first, so
        // re-adding a text moves it to the front with its new kind and othertext.
        if (it->text == text) {
            h.entries.erase(it);
            break;
        }
    }
    h.counter++;
    h.entries.push_front({text, kind ? kind : S(""), othertext ? othertext : S(""), h.counter});
}

// Matching is a case-sensitive substring test; a null or empty pattern matches every entry. The
// first pass counts so that the array can be sized, and the second fills it using the same test.
// The outputs stay 0 and null unless the array was allocated, and no pointer to it is kept here.
KIV_API void userhistory_find(symbol *key, const char *pattern, long *count, userhistory_entry **entries) {
    if (count) *count = 0;
    if (entries) *entries = nullptr;
    if (!key || !count || !entries) return;
    read_once();
    auto found = g_keys.find(key);
    if (found == g_keys.end()) return;
    long n = 0;
    for (const Entry &e : found->second.entries)
        if (!pattern || std::strstr(e.text->name, pattern)) ++n;
    if (!n) return;
    auto *out = static_cast<userhistory_entry *>(sysmem_newptr(sizeof(userhistory_entry) * size_t(n)));
    if (!out) return;
    long i = 0;
    for (const Entry &e : found->second.entries)
        if (!pattern || std::strstr(e.text->name, pattern)) out[i++] = {e.text, e.kind, e.othertext, e.date};
    *count = n;
    *entries = out;
}

KIV_API void userhistory_write(void) {
    // With nothing in memory, any existing file is left as it is.
    if (g_keys.empty()) return;
    dictionary *d = dictionary_new();
    if (!d) return;
    for (const auto &[key, h] : g_keys) {
        // The extra atom keeps the requested size above zero when a key has no entries.
        atom *items = static_cast<atom *>(sysmem_newptr(sizeof(atom) * (h.entries.size() + 1)));
        if (!items) continue;
        long n = 0;
        for (const Entry &e : h.entries) {
            dictionary *item = dictionary_new();
            if (!item) continue;
            dictionary_appendsym(item, S("kind"), e.kind);
            // An empty othertext is left out; read_once turns the absent field back into the empty
            // symbol.
            if (e.othertext && e.othertext->name[0]) dictionary_appendsym(item, S("othertext"), e.othertext);
            dictionary_appendlong(item, S("date"), e.date);
            dictionary_appendsym(item, S("text"), e.text);
            atom_setobj(&items[n++], item);
        }
        void *array = atomarray_new(n, items);
        sysmem_freeptr(items);
        if (array) dictionary_appendatomarray(d, key, array);
    }
    short path = 0;
    if (preferences_path(nullptr, 1, &path) == 0) dictionary_write(d, kFile, path);
    object_free(d);
}

}  // extern "C"
