// Turning textual references into boxes, objects and patchers. A reference is
// a scripting name or a box id, or a path of them joined by colons that
// descends into subpatchers ("sub::foo"), climbs ("parent"), starts at a global
// marker ("::marker::foo"), picks one instance of a `poly~` host ("voices.3")
// or ends in an attribute name ("gain::value").
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// The caller keeps references within these bounds; longer ones are cut.
constexpr size_t k_component_max = 511;
constexpr size_t k_components_max = 255;

struct ResolveSymbols {
    symbol *parent, *global, *poly, *box, *nobox, *markers, *parentpatcher, *getassoc;
};
const ResolveSymbols &ssym() {
    static const ResolveSymbols s = [] {
        ResolveSymbols k{};
        k.parent = gensym("parent");
        k.global = gensym("global");
        k.poly = gensym("poly~");
        k.box = gensym("box");
        k.nobox = gensym("nobox");
        k.markers = gensym("__pattr_marker_tab");
        k.parentpatcher = gensym("parentpatcher");
        k.getassoc = gensym("getassoc");
        return k;
    }();
    return s;
}

// Cuts a reference into interned components. Any run of colons is one separator, so "a:b" and
// "a::b" both give a, b and no component is ever empty; a leading colon adds the global symbol
// first, so "::m::foo" gives global, m, foo. An empty reference gives an empty vector, which
// callers must handle before they take the last element.
std::vector<symbol *> split(symbol *ref) {
    std::vector<symbol *> out;
    const char *t = ref->name;
    if (*t == ':') out.push_back(ssym().global);
    while (*t && out.size() < k_components_max) {
        while (*t == ':') t++;
        const char *start = t;
        while (*t && *t != ':') t++;
        if (t > start) {
            size_t n = size_t(t - start);
            if (n > k_component_max) n = k_component_max;
            out.push_back(gensym(std::string(start, n).c_str()));
        }
    }
    return out;
}

bool is_poly(jbox *b) {
    void *obj = box_object(b);
    return obj && object_is_valid(obj) && object_classname(obj) == ssym().poly;
}

// Numbers in references count from 1 and the host is asked from 0: "voices.3" passes index 2. Null
// for a number below 1 or a box whose object is not a poly~.
jpatcher *instance_of(jbox *b, long n) {
    if (n < 1 || !is_poly(b)) return nullptr;
    long index = n - 1;
    return as_patcher(object_subpatcher(box_object(b), &index, nullptr));
}

// Splits "name.N" (N a positive integer); false when there is no such suffix.
bool instance_suffix(symbol *s, symbol **base, long *n) {
    const char *t = s->name;
    // The last dot decides, so "a.b.3" gives base "a.b" and 3.
    const char *dot = std::strrchr(t, '.');
    if (!dot || !dot[1]) return false;
    char *end = nullptr;
    long v = std::strtol(dot + 1, &end, 10);
    if (!end || *end || v <= 0) return false;
    // strtol also takes leading blanks and a plus sign, so "v.+3" gets this far; the digit check
    // turns it down.
    for (const char *c = dot + 1; *c; c++)
        if (*c < '0' || *c > '9') return false;
    *base = gensym(std::string(t, size_t(dot - t)).c_str());
    *n = v;
    return true;
}

using Lookup = jbox *(*)(void *, symbol *);

// Finds a component by name (or id), trying an instance suffix when the whole
// component names nothing; *instance gets the `poly~` instance patcher.
jbox *find(jpatcher *p, symbol *c, Lookup lookup, jpatcher **instance) {
    *instance = nullptr;
    // The whole component comes first: a box really named "voices.3" wins over instance 3 of
    // "voices".
    if (jbox *b = lookup(p, c)) return b;
    symbol *base = nullptr;
    long n = 0;
    if (!instance_suffix(c, &base, &n)) return nullptr;
    jbox *b = lookup(p, base);
    // The box is answered even when the instance is missing; callers see that only from the null
    // *instance.
    if (b) *instance = instance_of(b, n);
    return b;
}

jbox *by_name(void *p, symbol *s) { return jpatcher_getnamedbox(p, s); }
jbox *by_id(void *p, symbol *s) { return jpatcher_getboxbyid(p, s); }

jpatcher *marker_patcher(symbol *name) {
    auto *table = static_cast<hashtab *>(object_findregistered(ssym().nobox, ssym().markers));
    void *p = nullptr;
    if (!table || !name || hashtab_lookup(table, name, &p) != KIV_ERR_NONE) return nullptr;
    return as_patcher(p);
}

bool has_attr(jbox *b, symbol *name) {
    void *obj = box_object(b);
    return (obj && object_attr_get(obj, name)) || object_attr_get(b, name);
}

// Follows parts from p and answers the box at the end, with *outpatcher set to the patcher holding
// it or to the instance its suffix picked. A null answer with *outpatcher set means the path ends
// at a patcher, as "::marker" and a trailing "parent" do. *attr is written only on an attribute
// match, so the caller clears it first.
jbox *walk(jpatcher *p, const std::vector<symbol *> &parts, symbol **attr, jpatcher **outpatcher) {
    if (outpatcher) *outpatcher = nullptr;
    if (parts.empty()) return nullptr;
    size_t last = parts.size() - 1;
    for (size_t i = 0; i < last; i++) {
        symbol *c = parts[i];
        // Before the last component, "parent" climbs even where a box has that name; as the last
        // component, a box so named is tried first.
        if (c == ssym().parent) {
            p = resolve_parent(p);
            if (!p) return nullptr;
            continue;
        }
        if (c == ssym().global && i == 0) {
            // The marker name is the next component, so this step uses up two: for global, m, foo
            // it moves to m's patcher and the loop ends with foo left to look up.
            jpatcher *m = marker_patcher(parts[i + 1]);
            if (!m) return nullptr;
            if (i + 1 == last) {
                if (outpatcher) *outpatcher = m;
                return nullptr;
            }
            p = m;
            i++;
            continue;
        }
        jpatcher *inst = nullptr;
        jbox *b = find(p, c, &by_name, &inst);
        if (!b) return nullptr;
        // An instance number a poly~ host does not have names nothing (rather
        // than its first instance).
        if (!inst && b->varname != c && is_poly(b)) return nullptr;
        jpatcher *next = inst ? inst : box_subpatcher(b);
        // The last component is read as an attribute when this box leads to no patcher of the box
        // namespace. For "gain::value" the box is gain, *attr becomes value and *outpatcher is the
        // patcher holding gain; where there is such a subpatcher, the component is looked up
        // inside it instead.
        if (i + 1 == last && (!next || next->classnamespace != ssym().box) && has_attr(b, parts[last])) {
            if (attr) *attr = parts[last];
            if (outpatcher) *outpatcher = p;
            return b;
        }
        if (!next) return nullptr;
        p = next;
    }
    jpatcher *inst = nullptr;
    if (jbox *b = find(p, parts[last], &by_name, &inst)) {
        if (outpatcher) *outpatcher = inst ? inst : p;
        return b;
    }
    if (parts[last] == ssym().parent && outpatcher) *outpatcher = resolve_parent(p);
    return nullptr;
}

}  // namespace

// Climbs one level. The recorded parent patcher comes first; a patcher without one may still
// belong to a poly~, which is then asked through its parentpatcher method.
jpatcher *resolve_parent(jpatcher *p) {
    if (!p) return nullptr;
    if (jpatcher *up = as_patcher(jpatcher_get_parentpatcher(p))) return up;
    void *assoc = p->assoc;
    if (assoc && object_is_valid(assoc) && object_classname(assoc) == ssym().poly &&
        zgetfn(assoc, ssym().parentpatcher)) {
        void *r = nullptr;
        void *answer = object_method(assoc, ssym().parentpatcher, &r);
        return as_patcher(r ? r : answer);
    }
    return nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *jpatcher_resolvebox_ex(void *patcher, symbol *ref, symbol **attrname, void **outpatcher) {
    if (attrname) *attrname = nullptr;
    if (outpatcher) *outpatcher = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !ref) return nullptr;
    // Trying the whole reference as a name first lets a box whose name holds colons be found
    // before the text is split.
    if (jbox *b = jpatcher_getnamedbox(p, ref)) {
        if (outpatcher) *outpatcher = p;
        return b;
    }
    jpatcher *out = nullptr;
    jbox *b = walk(p, split(ref), attrname, &out);
    if (outpatcher) *outpatcher = out;
    return b;
}

KIV_API void *jpatcher_resolvebox(void *patcher, symbol *ref, symbol **attrname) {
    return jpatcher_resolvebox_ex(patcher, ref, attrname, nullptr);
}

KIV_API void *jpatcher_resolveobj(void *patcher, symbol *ref, symbol **attrname) {
    return box_object(static_cast<jbox *>(jpatcher_resolvebox(patcher, ref, attrname)));
}

KIV_API void *jpatcher_resolvepatcher(void *patcher, symbol *ref) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !ref) return nullptr;
    jpatcher *inst = nullptr;
    if (jbox *b = find(p, ref, &by_name, &inst)) return inst ? inst : box_subpatcher(b);
    jpatcher *out = nullptr;
    jbox *b = walk(p, split(ref), nullptr, &out);
    if (b) return box_subpatcher(b);
    // No box, but the path may have ended at a patcher itself, as "parent" or "::marker" does.
    return out;
}

// Descends by box id instead of by name, and knows neither "parent" nor markers: those words would
// be looked up as ids.
KIV_API void *jpatcher_resolvebox_boxpath(void *patcher, symbol *ref) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !ref) return nullptr;
    if (jbox *b = jpatcher_getboxbyid(p, ref)) return b;
    std::vector<symbol *> parts = split(ref);
    if (parts.empty()) return nullptr;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        jpatcher *inst = nullptr;
        jbox *b = find(p, parts[i], &by_id, &inst);
        if (!b) return nullptr;
        jpatcher *next = inst ? inst : box_subpatcher(b);
        symbol *base = nullptr;
        long n = 0;
        // find answers the host box for an unknown instance too; the second id lookup tells that
        // case from a box whose own id ends in a number.
        if (!inst && !jpatcher_getboxbyid(p, parts[i]) && is_poly(b) && instance_suffix(parts[i], &base, &n))
            return nullptr;  // a poly~ instance that does not exist
        if (!next) return nullptr;
        p = next;
    }
    jpatcher *inst = nullptr;
    return find(p, parts.back(), &by_id, &inst);
}

KIV_API void *jpatcher_resolveobj_boxpath(void *patcher, symbol *ref) {
    return box_object(static_cast<jbox *>(jpatcher_resolvebox_boxpath(patcher, ref)));
}

}  // extern "C"
