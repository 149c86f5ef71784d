// Ranking and row texts of the name completion popup (see completionlist.h).
#include "browser/completionlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <juce_core/juce_core.h>

#include "app/preferences.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Splits an owner's candidate names into groups by match and rank, puts one best choice in front,
// and builds the texts of the popup's rows. The ranking takes its winners set as an argument,
// while completion_winners supplies one that is read from disk on demand and then kept in these
// two pointers. A non-null g_winners marks the file as read, so both tables are created together
// and cleared together. Row texts depend on their arguments and the translation lookup, not on
// these tables.
hashtab *g_winners = nullptr;
hashtab *g_losers = nullptr;

// Folds A-Z only; bytes of other letters must be identical. Reading through unsigned char keeps
// bytes from 0x80 up positive.
bool ascii_equal_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z') ca += 32;
        if (cb >= 'A' && cb <= 'Z') cb += 32;
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

int64_t rank_of(hashtab *ranks, symbol *s) {
    int64_t r = 0;
    if (!ranks || hashtab_lookuplong(ranks, s, &r) != KIV_ERR_NONE) return 0;
    return r;
}

// Tells a stored rank of 0 from no entry at all, which rank_of cannot: a name stored with 0 still
// joins the ranked groups.
bool ranked(hashtab *ranks, symbol *s) {
    int64_t r = 0;
    return ranks && hashtab_lookuplong(ranks, s, &r) == KIV_ERR_NONE;
}

bool in_set(hashtab *set, symbol *s) {
    void *v = nullptr;
    return set && hashtab_lookup(set, s, &v) == KIV_ERR_NONE;
}

// Adds to the set without clearing it, so repeated calls merge several lists. Each symbol is
// stored as its own value because in_set asks only whether the key exists.
void fill_set(hashtab *set, dictionary *d, const char *key) {
    void *arr = nullptr;
    if (dictionary_getatomarray(d, gensym(key), &arr) != KIV_ERR_NONE || !arr) return;
    for (long i = 0, n = atomarray_getsize(static_cast<atomarray *>(arr)); i < n; ++i) {
        atom a;
        if (atomarray_getindex(static_cast<atomarray *>(arr), i, &a) != KIV_ERR_NONE) continue;
        symbol *s = atom_getsym(&a);
        if (s && s->name[0]) hashtab_storesym(set, s, s);
    }
}

}  // namespace

bool completion_prefixmatch(const char *name, const char *prefix) {
    if (!prefix || !*prefix) return true;
    if (!name) return false;
    // Plain ASCII on both sides (the usual case) is compared in place; other
    // letters go through the full case mapping.
    const char *n0 = name, *p0 = prefix;
    for (;; ++n0, ++p0) {
        const unsigned char cp = (unsigned char)*p0, cn = (unsigned char)*n0;
        if (!cp) return true;
        // A non-ASCII byte on either side abandons the bytewise walk, and both strings are
        // compared again from their start below.
        if (cp >= 0x80 || cn >= 0x80) break;
        if (!cn) return false;
        // Setting bit 32 lowers a letter but also makes '[' (0x5B) equal '{' (0x7B), hence the
        // extra check that the result lies in a-z.
        if (cn != cp && !((cn | 32) == (cp | 32) && (cn | 32) >= 'a' && (cn | 32) <= 'z')) return false;
    }
    juce::String n = kiv::utf8_string(name), p = kiv::utf8_string(prefix);
    // Lengths here are in characters, not UTF-8 bytes, so the substring cuts at a character
    // boundary.
    if (n.length() < p.length()) return false;
    return n.substring(0, p.length()).toUpperCase() == p.toUpperCase();
}

std::vector<symbol *> rankCompletionNames(const char *typed, const std::vector<symbol *> &candidates, hashtab *ranks,
                                          hashtab *winners) {
    const char *t = typed ? typed : "";
    symbol *exact = nullptr;
    std::vector<symbol *> prefix, other, rankedprefix, rankedother;
    for (symbol *c : candidates) {
        if (!c) continue;
        // Only the first exact match is set aside; a later one differing just in case is grouped
        // as an ordinary prefix match.
        if (!exact && ascii_equal_nocase(c->name, t)) {
            exact = c;
            continue;
        }
        bool p = completion_prefixmatch(c->name, t);
        bool r = ranked(ranks, c);
        (p ? (r ? rankedprefix : prefix) : (r ? rankedother : other)).push_back(c);
    }
    auto byrank = [&](symbol *a, symbol *b) { return rank_of(ranks, a) > rank_of(ranks, b); };
    // Stable sorting keeps the owner's order among names of equal rank.
    std::stable_sort(rankedprefix.begin(), rankedprefix.end(), byrank);
    std::stable_sort(rankedother.begin(), rankedother.end(), byrank);
    auto take = [](std::vector<symbol *> &v, std::vector<symbol *>::iterator at) {
        symbol *s = *at;
        v.erase(at);
        return s;
    };
    auto firstwinner = [&](std::vector<symbol *> &v) {
        return std::find_if(v.begin(), v.end(), [&](symbol *s) { return in_set(winners, s); });
    };
    // Each step runs only if those before it found nothing, and take removes the choice from its
    // group so it is not listed twice. Typed "cy" with unranked cyan and cycle, cycle a winner,
    // and bicycle ranked gives cycle, bicycle, cyan.
    symbol *chosen = exact;
    if (!chosen && !rankedprefix.empty()) chosen = take(rankedprefix, rankedprefix.begin());
    if (!chosen && firstwinner(prefix) != prefix.end()) chosen = take(prefix, firstwinner(prefix));
    if (!chosen && !prefix.empty()) chosen = take(prefix, prefix.begin());
    if (!chosen && !rankedother.empty()) chosen = take(rankedother, rankedother.begin());
    if (!chosen && firstwinner(other) != other.end()) chosen = take(other, firstwinner(other));
    if (!chosen && !other.empty()) chosen = take(other, other.begin());
    std::vector<symbol *> out;
    if (chosen) out.push_back(chosen);
    for (auto *group : {&rankedprefix, &rankedother, &prefix, &other}) out.insert(out.end(), group->begin(), group->end());
    // Null candidates were skipped above, so they are left out of the expected total too.
    long given = long(std::count_if(candidates.begin(), candidates.end(), [](symbol *s) { return s != nullptr; }));
    if (long(out.size()) < given) cpost("we lost %ld entries along the way\n", given - long(out.size()));
    return out;
}

// Once a set is loaded, later calls return at once whatever folder they name, until the reset. A
// failed read leaves the pointer null, so another call can try again.
void completion_loadwinners(short folder) {
    if (g_winners) return;
    dictionary *d = nullptr;
    if (dictionary_read("winners.json", folder, &d) != KIV_ERR_NONE || !d) return;
    g_winners = hashtab_new(10);
    g_losers = hashtab_new(10);
    long count = 0;
    symbol **keys = nullptr;
    // Each top-level key holds a sub-dictionary with its own lists; all are merged, and entries of
    // another type are passed over.
    if (dictionary_getkeys_ordered(d, &count, &keys) == KIV_ERR_NONE && keys) {
        for (long i = 0; i < count; ++i) {
            void *sub = nullptr;
            if (dictionary_getdictionary(d, keys[i], &sub) != KIV_ERR_NONE || !sub) continue;
            fill_set(g_winners, static_cast<dictionary *>(sub), "winners");
            fill_set(g_losers, static_cast<dictionary *>(sub), "losers");
        }
        dictionary_freekeys(d, count, keys);
    }
    object_free(d);
}

// The table stays owned here: callers must not free it, and a pointer kept across the reset
// dangles.
hashtab *completion_winners() {
    if (!g_winners) {
        short folder = 0;
        if (path_sysnameinpath("interfaces", &folder) == 0) completion_loadwinners(folder);
    }
    return g_winners;
}

void completion_reset_for_tests() {
    if (g_winners) object_free(g_winners);
    if (g_losers) object_free(g_losers);
    g_winners = g_losers = nullptr;
}

// An optional "int" gives "(int)", a needed one "(int, required)" with the last word translated.
std::string completion_argumentdetail(const completion_argument &a) {
    if (!a.type) return {};
    if (a.optional) return std::string("(") + a.type + ")";
    return std::string("(") + a.type + ", " + str_tr("required") + ")";
}

// Size 4, type "float" and label "Color" give "(4 floats) - Color"; size 1 or less drops the
// number and the plural. Without a type the label is dropped as well.
std::string completion_attributedetail(const completion_attribute &a) {
    if (!a.type) return {};
    std::string first = a.size > 1 ? std::to_string(a.size) + " " + a.type + "s" : std::string(a.type);
    if (a.qualifier && *a.qualifier) first += std::string(": ") + a.qualifier;
    // The label "TEXT_HERE" counts as no label.
    std::string second = a.label && *a.label && std::strcmp(a.label, "TEXT_HERE") != 0 ? std::string(" - ") + a.label
                                                                                       : std::string();
    return "(" + first + ")" + second;
}

std::string completion_sectiontitle(symbol *classname, bool hasinfo, const char *what, long count) {
    std::string out;
    if (hasinfo && classname) out = std::string(classname->name) + " ";
    // Only this word is translated; the class name is shown as it is.
    out += str_tr(what);
    if (count) out += " (" + std::to_string(count) + ")";
    return out;
}

}  // namespace kiv
