// The attributes of attributes that the inspector reads for every row, kept
// per attribute object. An inspector over an object of a class with hundreds
// of attributes reads eight of each when it is built, and the next inspector
// over an object of the same class reads the same attribute objects again.
// The kept keys hold while the kernel's count of attribute-attribute changes
// stays the same; a freed attribute is forgotten through a free watch, so a
// new attribute at its address is read afresh.
#include <mutex>
#include <unordered_map>

#include "dataview/inspector_internal.h"
#include "kernel/attribute.h"
#include "kernel/obex.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

symbol *key_name(attrkey k) {
    static symbol *const names[key_count] = {gensym("alias"), gensym("invisible"), gensym("dynamicattr"),
                                              gensym("jboxattr"), gensym("basic"), gensym("label"),
                                              gensym("category"), gensym("order"), gensym("disabled"),
                                              gensym("inspector")};
    return names[k];
}

struct KeyCache {
    std::mutex lock;
    uint64_t generation = 0;
    uint64_t forgets = 0;  // attributes forgotten so far: one freed while being read is not kept
    std::unordered_map<void *, attr_keys> kept;
};

// Never destroyed: free watches may still run while the program ends.
KeyCache &cache() {
    static KeyCache *c = new KeyCache;
    return *c;
}

void forget(void *attr, void *) {
    KeyCache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.kept.erase(attr);
    ++c.forgets;
}

void read_keys(void *attr, attr_keys *out) {
    for (int k = 0; k < key_count; ++k)
        if (inspector_attrattr_first(attr, key_name(attrkey(k)), &out->first[k])) out->has |= 1u << k;
}

// Whether what was read may be kept: an attribute of the kernel's own kinds
// whose keys, where it has them, are plain records (no getter of their own
// that could answer differently next time).
bool keepable(void *attr) {
    if (!is_attribute(attr)) return false;
    for (int k = 0; k < key_count; ++k) {
        void *aa = object_attr_get(attr, key_name(attrkey(k)));
        if (aa && !attr_isplainvalue(aa)) return false;
    }
    return true;
}

}  // namespace

long attr_keys::number(attrkey k) const {
    atom a;
    return get(k, &a) ? long(atom_getlong(&a)) : 0;
}

symbol *attr_keys::sym(attrkey k) const {
    atom a;
    if (!get(k, &a)) return nullptr;
    symbol *s = atom_getsym(&a);
    return s && *s->name ? s : nullptr;
}

void inspector_attrkeys(void *attr, attr_keys *out) {
    *out = attr_keys{};
    if (!attr) return;
    KeyCache &c = cache();
    const uint64_t generation = attr_attrs_generation();
    uint64_t forgets = 0;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        forgets = c.forgets;
        if (c.generation != generation) {
            c.kept.clear();
            c.generation = generation;
        }
        if (auto it = c.kept.find(attr); it != c.kept.end()) {
            *out = it->second;
            return;
        }
    }
    read_keys(attr, out);
    if (!keepable(attr) || !obex_watch_free(attr, &forget, nullptr)) return;
    std::lock_guard<std::mutex> hold(c.lock);
    // A change or a free while the keys were read leaves them unkept.
    if (c.generation == generation && attr_attrs_generation() == generation && c.forgets == forgets)
        c.kept.emplace(attr, *out);
}

}  // namespace kiv
