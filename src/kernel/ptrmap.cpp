// Address maps with linear probing: see ptrmap.h.
#include "kernel/ptrmap.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The table of both maps: cells of a key and N values.
template <int N>
struct table {
    struct cell {
        const void *key;  // null: empty
        void *value[N];
    };
    std::mutex lock;
    cell *cells = nullptr;
    uint64_t size = 0;  // cells
    uint64_t count = 0;
};

constexpr uint64_t kFirstCells = 16;

// Cells for entries without passing three quarters full. Any count will do
// (see home_of), so a map made or reserved for a known number of entries
// takes no more than that needs.
uint64_t cells_for(uint64_t entries) {
    uint64_t n = (entries * 4 + 2) / 3;
    return n < kFirstCells ? kFirstCells : n;
}

// The first cell probed for key (of size cells): the multiplier spreads the
// aligned address over the high bits, which scale it to the table.
inline uint64_t home_of(uint64_t size, const void *key) {
    uint64_t h = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
    return uint64_t((unsigned __int128)h * size >> 64);
}
inline uint64_t next_of(uint64_t size, uint64_t i) { return i + 1 == size ? 0 : i + 1; }

// The cell holding key, or the empty cell where it would go (the map is never
// full, so the probe ends).
template <int N>
typename table<N>::cell *cell_of(table<N> &m, const void *key) {
    for (uint64_t i = home_of(m.size, key);; i = next_of(m.size, i)) {
        typename table<N>::cell &c = m.cells[i];
        if (!c.key || c.key == key) return &c;
    }
}

template <int N>
typename table<N>::cell *cells_new(uint64_t n) {
    return static_cast<typename table<N>::cell *>(sysmem_newptrclear(int64_t(n * sizeof(typename table<N>::cell))));
}

// Moves the entries into n cells (more than the entries need); false when
// out of memory.
template <int N>
bool rehash(table<N> &m, uint64_t n) {
    auto *fresh = cells_new<N>(n);
    if (!fresh) return false;
    auto *old = m.cells;
    uint64_t oldn = m.size;
    m.cells = fresh;
    m.size = n;
    for (uint64_t i = 0; i < oldn; i++)
        if (old[i].key) *cell_of(m, old[i].key) = old[i];
    sysmem_freeptr(old);
    return true;
}

template <class T, int N>
T *table_new(long expected) {
    uint64_t n = cells_for(expected > 0 ? uint64_t(expected) : 0);
    auto *m = new (std::nothrow) T;
    if (!m) return nullptr;
    m->cells = cells_new<N>(n);
    if (!m->cells) {
        delete m;
        return nullptr;
    }
    m->size = n;
    return m;
}

template <class T, int N>
void table_free(T *m) {
    if (!m) return;
    sysmem_freeptr(m->cells);
    delete m;
}

// The cell for key, made when missing (the map grows first when full);
// null when out of memory. The caller holds the lock.
template <int N>
typename table<N>::cell *cell_for_put(table<N> &m, const void *key) {
    auto *c = cell_of(m, key);
    if (c->key) return c;
    if ((m.count + 1) * 4 > m.size * 3) {
        if (!rehash(m, m.size * 2)) return nullptr;
        c = cell_of(m, key);
    }
    c->key = key;
    m.count++;
    return c;
}

// Empties the cell c. Linear probing keeps no tombstones: each later entry of
// the run that could no longer be reached past the hole moves back into it.
template <int N>
void cell_remove(table<N> &m, typename table<N>::cell *c) {
    uint64_t hole = uint64_t(c - m.cells);
    for (uint64_t i = next_of(m.size, hole); m.cells[i].key; i = next_of(m.size, i)) {
        uint64_t home = home_of(m.size, m.cells[i].key);
        // The entry stays when its home lies cyclically in (hole, i].
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        m.cells[hole] = m.cells[i];
        hole = i;
    }
    m.cells[hole] = {};
    m.count--;
}

template <int N>
bool table_reserve(table<N> *m, long more) {
    if (!m) return false;
    if (more <= 0) return true;
    std::lock_guard<std::mutex> hold(m->lock);
    uint64_t n = cells_for(m->count + uint64_t(more));
    return n <= m->size || rehash(*m, n);
}

}  // namespace

struct ptrmap : table<1> {};
struct ptrmap2 : table<2> {};

ptrmap *ptrmap_new(long expected) { return table_new<ptrmap, 1>(expected); }

void ptrmap_free(ptrmap *m) { table_free<ptrmap, 1>(m); }

void *ptrmap_find(ptrmap *m, const void *key) {
    if (!m || !key) return nullptr;
    std::lock_guard<std::mutex> hold(m->lock);
    return cell_of<1>(*m, key)->value[0];
}

bool ptrmap_put(ptrmap *m, const void *key, void *value) {
    if (!m || !key) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    auto *c = cell_for_put<1>(*m, key);
    if (!c) return false;
    c->value[0] = value;
    return true;
}

void ptrmap_remove(ptrmap *m, const void *key, const void *only) {
    if (!m || !key) return;
    std::lock_guard<std::mutex> hold(m->lock);
    auto *c = cell_of<1>(*m, key);
    if (!c->key || (only && c->value[0] != only)) return;
    cell_remove<1>(*m, c);
}

bool ptrmap_reserve(ptrmap *m, long more) { return table_reserve<1>(m, more); }

ptrmap2 *ptrmap2_new(long expected) { return table_new<ptrmap2, 2>(expected); }

void ptrmap2_free(ptrmap2 *m) { table_free<ptrmap2, 2>(m); }

void *ptrmap2_find(ptrmap2 *m, const void *key, int which) {
    if (!m || !key || which < 0 || which > 1) return nullptr;
    std::lock_guard<std::mutex> hold(m->lock);
    return cell_of<2>(*m, key)->value[which];
}

bool ptrmap2_set(ptrmap2 *m, const void *key, int which, void *value) {
    if (!m || !key || which < 0 || which > 1) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    if (!value) {
        auto *c = cell_of<2>(*m, key);
        if (!c->key) return true;
        c->value[which] = nullptr;
        if (!c->value[1 - which]) cell_remove<2>(*m, c);
        return true;
    }
    auto *c = cell_for_put<2>(*m, key);
    if (!c) return false;
    c->value[which] = value;
    return true;
}

void ptrmap2_remove(ptrmap2 *m, const void *key) {
    if (!m || !key) return;
    std::lock_guard<std::mutex> hold(m->lock);
    auto *c = cell_of<2>(*m, key);
    if (c->key) cell_remove<2>(*m, c);
}

bool ptrmap2_reserve(ptrmap2 *m, long more) { return table_reserve<2>(m, more); }

}  // namespace kiv
