// The firing order of an outlet's connections: sorted by where their
// destinations sit, the rightmost first and, at one x, the lower one first,
// so that messages leave an outlet right to left. The outlet's connection
// list is relinked in place under the connection lock its sends respect.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// Where a connection's destination sits: x and y of its box (plus the
// inlet's hot spot), truncated to whole numbers.
struct Position {
    long x;
    long y;
};

// The box an object known to be valid stands in: the "#B" slot of its store,
// taken as a box only after the registry found it alive.
jbox *box_of_valid(void *obj) {
    const class_record *c = registry_class_of(obj);
    // An interface object is its own box ("#B" holds the object itself): the
    // record is read without a trip through its store.
    if (c && (c->flags & CLASS_FLAG_UI) && c->size >= int64_t(sizeof(jbox))) return static_cast<jbox *>(obj);
    obex_header *h = obex_header_of(obex_get_valid(obj, c));
    void *b = h ? h->box.load(std::memory_order_acquire) : obex_aside_box(obj, c);
    return b ? as_box(b) : nullptr;
}

Position position_of(connection_record *c) {
    Position pos{0, 0};
    void *d = c->destination;
    if (!d || !object_is_valid(d)) return pos;
    double x = 0, y = 0;
    if (registry_class_of(d) == inlet_class()) {
        auto *in = static_cast<inlet_record *>(d);
        if (in->owner && object_is_valid(in->owner))
            if (jbox *b = box_of_valid(in->owner)) {
                x = b->patching_rect.x + double(box_inlet_hotspot(b, in));
                y = b->patching_rect.y;
            }
    } else if (jbox *b = box_of_valid(d)) {
        x = b->patching_rect.x;
        y = b->patching_rect.y;
    }
    pos.x = long(x);
    pos.y = long(y);
    return pos;
}

// One entry of the sort: a key that orders right before left and, at one x,
// lower before higher, and the connection's place in the list before sorting
// (equal positions keep their order).
struct SortKey {
    uint64_t key;
    uint32_t index;
};

uint64_t order_key(Position p) {
    auto clamp32 = [](long v) -> int64_t { return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : v; };
    auto x = uint64_t(int64_t(INT32_MAX) - clamp32(p.x));  // 0 for the rightmost
    auto y = uint64_t(int64_t(INT32_MAX) - clamp32(p.y));  // 0 for the lowest
    return x << 32 | y;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void outlet_sortconnections(void *outlet) {
    if (!outlet || !is_outlet(outlet)) return;
    auto *o = static_cast<outlet_record *>(outlet);
    critical_region lock = static_cast<critical_region>(outlet_connection_lock_hook(o->owner));
    critical_enter(lock);
    // The list is walked once for its records alone; the positions are then
    // read from the array, where the loads of one record do not wait for
    // another's. The arrays are kept per thread and the sort needs no buffer,
    // so sorting a long list maps no fresh memory.
    thread_local std::vector<connection_record *> records;
    thread_local std::vector<SortKey> keys;
    records.clear();
    keys.clear();
    for (connection_record *c = o->connections; c; c = c->next) records.push_back(c);
    if (records.size() > 1 && records.size() <= UINT32_MAX) {
        constexpr size_t ahead = 8;  // records fetched ahead of the one being read
        for (size_t i = 0; i < records.size(); i++) {
            if (i + ahead < records.size()) {
                const char *d = static_cast<const char *>(records[i + ahead]->destination);
                __builtin_prefetch(d);
                __builtin_prefetch(d + offsetof(jbox, patching_rect));
            }
            keys.push_back(SortKey{order_key(position_of(records[i])), uint32_t(i)});
        }
        auto before = [](const SortKey &a, const SortKey &b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        };
        // Boxes moved together usually keep their order: then nothing is relinked.
        if (std::is_sorted(keys.begin(), keys.end(), before)) {
            keys.clear();
            records.clear();
        } else {
            std::sort(keys.begin(), keys.end(), before);
        }
    }
    if (!keys.empty()) {
        connection_record *previous = nullptr;
        for (const SortKey &k : keys) {
            connection_record *c = records[k.index];
            c->previous = previous;
            if (previous) previous->next = c;
            previous = c;
        }
        previous->next = nullptr;
        std::atomic_ref<connection_record *>(o->connections).store(records[keys[0].index], std::memory_order_release);
        outlet_refresh_direct(o);
    }
    // A very long list's arrays are not kept.
    if (records.capacity() > 65536) {
        std::vector<connection_record *>().swap(records);
        std::vector<SortKey>().swap(keys);
    }
    critical_exit(lock);
}

}  // extern "C"
