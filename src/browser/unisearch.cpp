// The content browser's search entry points: the full search, completion of
// the search field, the list of every collection and the snippet search. The
// searches over the file database find nothing (there is none); completion of
// collection names and the collection list read the collections themselves.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "browser/collections.h"
#include "files/packages.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/collection.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using namespace kiv;

symbol *S(const char *s) { return gensym(s); }

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The word to complete: the last non-empty comma-separated segment, trimmed,
// lower-cased, without a quote at its start or its end and cut at its first "@". False
// when the text has no segment at all.
bool completion_word(const char *text, std::string &word) {
    std::string last;
    bool any = false;
    std::string t = text;
    size_t start = 0;
    while (start <= t.size()) {
        size_t comma = t.find(',', start);
        std::string seg = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!seg.empty()) {
            last = seg;
            any = true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (!any) return false;
    while (!last.empty() && blank(last.back())) last.pop_back();
    size_t lead = 0;
    while (lead < last.size() && blank(last[lead])) lead++;
    word = lower(last.substr(lead));
    // A quote that opens the word and one that ends it are each dropped, also
    // when the other is missing (a name typed with only its closing quote).
    if (!word.empty() && (word[0] == '"' || word[0] == '\'')) word.erase(0, 1);
    if (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.pop_back();
    word = lower(word);
    size_t at = word.find('@');
    if (at != std::string::npos) word.resize(at);
    return true;
}

bool matches(const char *name, const std::string &word) {
    if (word.empty()) return true;
    std::string n = lower(name);
    return n.compare(0, word.size(), word) == 0 || n.find(" " + word) != std::string::npos;
}

// The matching names of an array of symbol atoms, in a new array; null when none match.
atomarray *matching(atomarray *names, const std::string &word) {
    if (!names) return nullptr;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(names, &n, &av);
    atomarray *out = nullptr;
    for (long i = 0; i < n; i++) {
        if (av[i].tag != atomtype_sym || !matches(av[i].value.s->name, word)) continue;
        if (!out) out = atomarray_new(0, nullptr);
        if (out) atomarray_appendatom(out, &av[i]);
    }
    return out;
}

void store_array(dictionary *d, const char *key, atomarray *a) {
    if (a) dictionary_appendatomarray(d, S(key), a);
}

}  // namespace

kiv_err unibrowser_search_dosearch(const char *, dictionary *) { return -1; }

kiv_err unibrowser_search_autocomplete_dosearch(long kind, const char *text, dictionary *result) {
    if (!text || !*text) return -1;
    if (kind != 2 || !result) return -1;
    std::string word;
    if (!completion_word(text, word)) return -1;  // only commas: nothing to complete

    dictionary *found = dictionary_new();
    if (!found) return -1;
    atomarray *names = nullptr;
    if (collection_getallnames(&names, COLLECTION_SOURCE_USER) == 0) {
        store_array(found, "collections", matching(names, word));
        object_free(names);
    }
    names = nullptr;
    if (collection_getallnames(&names, COLLECTION_SOURCE_FACTORY) == 0) {
        store_array(found, "tessel31", matching(names, word));
        object_free(names);
    }
    atomarray *packages = nullptr;
    for (const CollectionPackageFolder &p : collection_packagefolders()) {
        if (!packages) {
            packages = atomarray_new(0, nullptr);
            if (!packages) break;
            atomarray_flags(packages, 1);
        }
        atomarray *in_folder = nullptr;
        collection_appendnames(&in_folder, nullptr, p.path);
        atomarray *hits = matching(in_folder, word);
        if (in_folder) object_free(in_folder);
        if (!hits) continue;
        dictionary *entry = dictionary_new();
        if (!entry) {
            object_free(hits);
            continue;
        }
        dictionary_appendatomarray(entry, S(p.package.c_str()), hits);
        atom a{};
        a.tag = atomtype_obj;
        a.value.o = entry;
        atomarray_appendatom(packages, &a);
    }
    store_array(found, "packages", packages);
    dictionary_appenddictionary(result, S("sqlresult"), found);
    return 1;
}

kiv_err unibrowser_search_collection_getall(dictionary *result) {
    if (!result) return -1;
    atomarray *factory = nullptr, *user = nullptr;
    collection_getalldictionaries(&factory, COLLECTION_SOURCE_FACTORY);
    collection_getalldictionaries(&user, COLLECTION_SOURCE_USER);
    store_array(result, "factory", factory);
    store_array(result, "collections", user);
    atomarray *packages = atomarray_new(0, nullptr);
    if (packages) atomarray_flags(packages, 1);
    for (const CollectionPackageFolder &p : collection_packagefolders()) {
        if (!packages) break;
        atomarray *all = collection_readall(nullptr, p.path);
        if (!all || atomarray_getsize(all) == 0) {
            if (all) object_free(all);
            continue;
        }
        dictionary *entry = dictionary_new();
        if (!entry) {
            object_free(all);
            continue;
        }
        dictionary_appendsym(entry, S("name"), S(p.package.c_str()));
        dictionary_appendsym(entry, S("type"), S("container"));
        dictionary_appendatomarray(entry, S("contents"), all);
        atom a{};
        a.tag = atomtype_obj;
        a.value.o = entry;
        atomarray_appendatom(packages, &a);
    }
    if (packages) {
        atom a{};
        a.tag = atomtype_obj;
        a.value.o = packages;
        dictionary_appendatom(result, S("packages"), &a);
    }
    return -1;
}

kiv_err unibrowser_search_snippets_dosearch(int32_t, const char *, dictionary *, long) { return -1; }
