// The row store of a data view section: keys (row references) in display
// order, with a key table that finds a key's position in constant time. The
// entry array grows by 100 slots. Every operation, lookups included, runs
// under the store's own lock: repaint requests look rows up from any thread
// while the main thread appends (which may rehash the key table). The lock
// is recursive, as a sort's comparison runs inside it and may look rows up.
#include "dataview/indexmap.h"

#include <mutex>
#include <unordered_map>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"

namespace {

constexpr long k_growth = 100;
constexpr size_t k_keyslots = 1021;

struct Entry {
    long index;
    void *key;
    int mark;
};

struct Store {
    std::recursive_mutex lock;
    Entry **array = nullptr;
    long capacity = 0;
    long count = 0;
    std::unordered_map<void *, Entry *> keys;

    Store() { start(); }
    ~Store() { drop(); }

    void start() {
        capacity = k_growth;
        array = static_cast<Entry **>(sysmem_newptrclear(uint64_t(capacity) * sizeof(Entry *)));
        if (!array) capacity = 0;
        count = 0;
        keys.reserve(k_keyslots);
    }
    void drop() {
        for (long i = 0; i < count; ++i) delete array[i];
        keys.clear();
        if (array) sysmem_freeptr(array);
        array = nullptr;
        capacity = count = 0;
    }
    // Room for one more entry (an insertion keeps one slot spare); false when
    // the array cannot grow.
    bool room(bool inserting = false) {
        if (count + (inserting ? 1 : 0) < capacity) return true;
        const long grown = capacity + k_growth;
        auto *a = static_cast<Entry **>(sysmem_resizeptrclear(array, uint64_t(grown) * sizeof(Entry *)));
        if (!a) return false;
        array = a;
        capacity = grown;
        return true;
    }
    void renumber(long from) {
        for (long i = from; i < count; ++i) array[i]->index = i;
    }
};

class_record *g_class = nullptr;

}  // namespace

struct indexmap {
    object_header ob;
    Store *store;
};

namespace {

void *indexmap_freefn(indexmap *x) {
    delete x->store;
    x->store = nullptr;
    return nullptr;
}

Store *store_of(indexmap *x) { return x ? x->store : nullptr; }

}  // namespace

namespace kiv {

void indexmap_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_class = class_new("indexmap", nullptr, as_method(&indexmap_freefn), long(sizeof(indexmap)), nullptr, 0);
    });
}

void indexmap_reorder(indexmap *x, const std::function<void(std::vector<void *> &)> &sorter) {
    Store *s = store_of(x);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    std::vector<void *> keys(size_t(s->count));
    for (long i = 0; i < s->count; ++i) keys[size_t(i)] = s->array[i]->key;
    sorter(keys);
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = s->keys.find(keys[i]);
        if (it == s->keys.end()) continue;  // the sorter only reorders; nothing else can be here
        it->second->index = long(i);
        s->array[i] = it->second;
    }
}

}  // namespace kiv

extern "C" {

indexmap *indexmap_new(void) {
    kiv::indexmap_classinit();
    auto *x = static_cast<indexmap *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->store = new Store;
    return x;
}

void indexmap_free(indexmap *x) {
    if (x) object_free(x);
}

void indexmap_append(indexmap *x, void *key) {
    Store *s = store_of(x);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    if (!s->room()) return;
    auto *e = new Entry{s->count, key, 0};
    auto [it, fresh] = s->keys.emplace(key, e);
    if (!fresh) {
        // A key already held keeps its place: a reference is unique in its section.
        delete e;
        return;
    }
    s->array[s->count++] = e;
}

void indexmap_insert(indexmap *x, long index, void *key) {
    Store *s = store_of(x);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    if (index < 0) index = 0;
    if (index > s->count) index = s->count;
    if (s->keys.count(key) || !s->room(true)) return;
    auto *e = new Entry{index, key, 0};
    s->keys.emplace(key, e);
    for (long i = s->count; i > index; --i) s->array[i] = s->array[i - 1];
    s->array[index] = e;
    ++s->count;
    s->renumber(index);
}

long indexmap_remove(indexmap *x, void *key) {
    Store *s = store_of(x);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    auto it = s->keys.find(key);
    if (it == s->keys.end()) return -1;
    Entry *e = it->second;
    s->keys.erase(it);
    const long at = e->index;
    for (long i = at; i + 1 < s->count; ++i) s->array[i] = s->array[i + 1];
    --s->count;
    s->array[s->count] = nullptr;
    s->renumber(at);
    delete e;
    return 0;
}

namespace {

// Drops every marked entry in one walk; the kept ones keep their order.
void compact(Store *s) {
    long n = 0;
    for (long i = 0; i < s->count; ++i) {
        Entry *e = s->array[i];
        if (e->mark) {
            s->keys.erase(e->key);
            delete e;
        } else {
            e->index = n;
            s->array[n++] = e;
        }
    }
    for (long i = n; i < s->count; ++i) s->array[i] = nullptr;
    s->count = n;
}

}  // namespace

long indexmap_removemany(indexmap *x, long count, void **keys) {
    Store *s = store_of(x);
    if (!s) return 0;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    bool any = false;
    for (long i = 0; keys && i < count; ++i) {
        auto it = s->keys.find(keys[i]);
        if (it != s->keys.end() && it->second->index < s->count) {
            it->second->mark = 1;
            any = true;
        }
    }
    if (any) compact(s);
    return 0;
}

void indexmap_markindex(indexmap *x, long index) {
    Store *s = store_of(x);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    if (index >= 0 && index < s->count) s->array[index]->mark = 1;
}

void indexmap_clear(indexmap *x) {
    Store *s = store_of(x);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->drop();
    s->start();
}

long indexmap_getindex(indexmap *x, void *key, long *index) {
    Store *s = store_of(x);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    auto it = s->keys.find(key);
    if (it == s->keys.end()) return -1;
    if (index) *index = it->second->index;
    return 0;
}

void *indexmap_getkey(indexmap *x, long index) {
    Store *s = store_of(x);
    if (!s) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    if (index < 0 || index >= s->count) return nullptr;
    return s->array[index]->key;
}

long indexmap_getcount(indexmap *x) {
    Store *s = store_of(x);
    if (!s) return 0;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    return s->count;
}

long indexmap_getcapacity(indexmap *x) {
    Store *s = store_of(x);
    if (!s) return 0;
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    return s->capacity;
}

void indexmap_sort(indexmap *x, long (*cmp)(void *a, void *b)) {
    if (!cmp) return;
    kiv::indexmap_reorder(x, [cmp](std::vector<void *> &keys) {
        kiv::merge_sort(keys, [cmp](void *a, void *b) { return cmp(a, b) != 0; });
    });
}

}  // extern "C"
