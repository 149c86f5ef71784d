// Address maps with linear probing: see ptrmap.h.
#include "kernel/ptrmap.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "kiv/sysmem.h"

namespace kiv {

struct ptrmap {
    struct cell {
        const void *key;  // null: empty
        void *value;
    };
    std::mutex lock;
    cell *cells = nullptr;  // a power of two of them
    uint64_t mask = 0;      // cells - 1
    uint64_t count = 0;
};

namespace {

constexpr uint64_t kFirstCells = 16;

// The first cell probed for key: the multiplier spreads the aligned address
// over the bits the mask keeps.
uint64_t home_of(const ptrmap &m, const void *key) {
    return ((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & m.mask;
}

// The cell holding key, or the empty cell where it would go (the map is never
// full, so the probe ends).
ptrmap::cell *cell_of(ptrmap &m, const void *key) {
    for (uint64_t i = home_of(m, key);; i = (i + 1) & m.mask) {
        ptrmap::cell &c = m.cells[i];
        if (!c.key || c.key == key) return &c;
    }
}

ptrmap::cell *cells_new(uint64_t n) {
    return static_cast<ptrmap::cell *>(sysmem_newptrclear(int64_t(n * sizeof(ptrmap::cell))));
}

// Moves the entries into twice as many cells; false when out of memory.
bool grow(ptrmap &m) {
    uint64_t n = (m.mask + 1) * 2;
    ptrmap::cell *fresh = cells_new(n);
    if (!fresh) return false;
    ptrmap::cell *old = m.cells;
    uint64_t oldn = m.mask + 1;
    m.cells = fresh;
    m.mask = n - 1;
    for (uint64_t i = 0; i < oldn; i++)
        if (old[i].key) *cell_of(m, old[i].key) = old[i];
    sysmem_freeptr(old);
    return true;
}

}  // namespace

ptrmap *ptrmap_new(long expected) {
    uint64_t n = kFirstCells;
    while (expected > 0 && n * 3 / 4 < uint64_t(expected)) n *= 2;
    auto *m = new (std::nothrow) ptrmap;
    if (!m) return nullptr;
    m->cells = cells_new(n);
    if (!m->cells) {
        delete m;
        return nullptr;
    }
    m->mask = n - 1;
    return m;
}

void ptrmap_free(ptrmap *m) {
    if (!m) return;
    sysmem_freeptr(m->cells);
    delete m;
}

void *ptrmap_find(ptrmap *m, const void *key) {
    if (!m || !key) return nullptr;
    std::lock_guard<std::mutex> hold(m->lock);
    return cell_of(*m, key)->value;
}

bool ptrmap_put(ptrmap *m, const void *key, void *value) {
    if (!m || !key) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    ptrmap::cell *c = cell_of(*m, key);
    if (c->key) {
        c->value = value;
        return true;
    }
    if ((m->count + 1) * 4 > (m->mask + 1) * 3) {
        if (!grow(*m)) return false;
        c = cell_of(*m, key);
    }
    *c = {key, value};
    m->count++;
    return true;
}

void ptrmap_remove(ptrmap *m, const void *key, const void *only) {
    if (!m || !key) return;
    std::lock_guard<std::mutex> hold(m->lock);
    ptrmap::cell *c = cell_of(*m, key);
    if (!c->key || (only && c->value != only)) return;
    // Linear probing keeps no tombstones: each later entry of the run that
    // could no longer be reached past the hole moves back into it.
    uint64_t hole = uint64_t(c - m->cells);
    for (uint64_t i = (hole + 1) & m->mask; m->cells[i].key; i = (i + 1) & m->mask) {
        uint64_t home = home_of(*m, m->cells[i].key);
        // The entry stays when its home lies cyclically in (hole, i].
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        m->cells[hole] = m->cells[i];
        hole = i;
    }
    m->cells[hole] = {nullptr, nullptr};
    m->count--;
}

}  // namespace kiv
