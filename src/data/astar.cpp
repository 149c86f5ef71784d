// The A* search over grid cells: owner-priced moves, a time budget read once
// per expanded node, and private structures that keep a search near
// O(n log n) in the cells it touches:
//   - the open set is a heap (four children a slot) ordered by total cost,
//     and among equal totals by insertion number, newest first. That is
//     exactly the order of a list kept sorted by inserting each node before
//     the first one whose total is not smaller, so the cells come out in the
//     same order. A cheaper way to an open cell pushes a fresh entry and
//     leaves the old one behind, to be skipped when it comes up (its
//     insertion number is no longer the cell's).
//   - one open-addressing table from a cell's key to its state: open, with
//     the index of its record, or expanded, with its node.
// Only expanded cells are seen outside the search (by the owner's methods,
// through the parents and through astar_getnode), and each of them becomes
// an "astarnode" object when it is taken from the open set, so callers may
// hold the nodes and send them messages. Open cells are plain records.
#include "kiv/astar.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

std::once_flag g_astar_once;
class_record *g_astar_class = nullptr;
class_record *g_astarnode_class = nullptr;

const int kMoveX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int kMoveY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// A cell's key: y * 65536 plus the low 16 bits of x, in 32 bits. Cells whose
// coordinates differ by multiples of 65536 share a key, and so a state.
uint32_t cell_key(int32_t x, int32_t y) { return (uint32_t(y) << 16) + (uint32_t(x) & 0xFFFFu); }

// An open cell: what its node will hold, and the insertion number of its
// live heap entry.
struct OpenCell {
    int32_t x, y, f, g, h, direction;
    astarnode *parent;
    uint64_t seq;
};

// Open addressing with linear probing, from a cell's key to its state. A
// slot's tag is the key with bit 32 set (so 0 marks an empty slot), and bit
// 33 when the cell is expanded; its value is then the node, else the index
// of the open cell's record. A cell dropped during a search keeps its key
// with a null node (the search then ends, and the next one starts from an
// empty table).
class CellTable {
public:
    struct Slot {
        uint64_t tag = 0;
        uintptr_t value = 0;
        bool closed() const { return (tag & kClosedBit) != 0; }
        astarnode *node() const { return reinterpret_cast<astarnode *>(value); }
    };
    static constexpr uint64_t kKeyBit = uint64_t(1) << 32;
    static constexpr uint64_t kClosedBit = uint64_t(1) << 33;

    Slot *find(uint32_t key) {
        if (slots_.empty()) return nullptr;
        uint64_t tag = uint64_t(key) | kKeyBit;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if ((s.tag & ~kClosedBit) == tag) return &s;
            if (s.tag == 0) return nullptr;
        }
    }
    // Stores an open cell's record under a key the table does not hold;
    // false when out of memory.
    bool insert_open(uint32_t key, uint32_t index) {
        if ((count_ + 1) * 2 > slots_.size() && !grow()) return false;
        place(uint64_t(key) | kKeyBit, index);
        ++count_;
        return true;
    }
    template <class F>
    void each_node(F f) const {
        for (const Slot &s : slots_)
            if (s.closed() && s.node()) f(s.node());
    }
    // Empties the table, keeping its storage for the next search.
    void clear() {
        if (count_ == 0) return;
        for (Slot &s : slots_) s = Slot{};
        count_ = 0;
    }

private:
    // Fibonacci hashing spreads the neighbouring keys of a grid.
    size_t home(uint32_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_; }

    void place(uint64_t tag, uintptr_t value) {
        size_t i = home(uint32_t(tag));
        while (slots_[i].tag != 0) i = (i + 1) & mask_;
        slots_[i].tag = tag;
        slots_[i].value = value;
    }

    bool grow() {
        size_t size = slots_.empty() ? 256 : slots_.size() * 2;
        std::vector<Slot> old;
        old.swap(slots_);
        try {
            slots_.assign(size, Slot{});
        } catch (const std::bad_alloc &) {
            slots_.swap(old);
            return false;
        }
        mask_ = size - 1;
        shift_ = 64;
        for (size_t n = size; n > 1; n >>= 1) --shift_;
        for (const Slot &s : old)
            if (s.tag != 0) place(s.tag, s.value);
        return true;
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

// The open set: the records of the open cells (reused once taken) and a
// heap of entries whose top is the entry a sorted list would hold
// first. The entries carry their total and insertion number, so that the
// comparisons read the heap alone.
class OpenSet {
public:
    // A record for a new open cell; null when out of memory.
    OpenCell *make(uint32_t *index) {
        try {
            if (free_.empty()) {
                cells_.push_back(OpenCell{});
                *index = uint32_t(cells_.size() - 1);
            } else {
                *index = free_.back();
                free_.pop_back();
            }
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        return &cells_[*index];
    }
    OpenCell &at(uint32_t index) { return cells_[index]; }

    // Adds (or adds again, with its new total) an open cell as the newest of
    // its total; false when out of memory.
    bool push(uint32_t index) {
        OpenCell &c = cells_[index];
        try {
            heap_.push_back(Entry{c.f, index, ++seq_});
        } catch (const std::bad_alloc &) {
            return false;
        }
        c.seq = seq_;
        up(heap_.size() - 1);
        return true;
    }
    // Takes the first open cell, copied out, and frees its record; false
    // when there is none.
    bool pop(OpenCell *out) {
        while (!heap_.empty()) {
            Entry top = heap_[0];
            heap_[0] = heap_.back();
            heap_.pop_back();
            if (!heap_.empty()) down(0);
            OpenCell &c = cells_[top.index];
            if (c.seq != top.seq) continue;  // left behind by a cheaper way to the cell
            *out = c;
            c.seq = 0;
            free_.push_back(top.index);  // cannot grow: reserve_free made room
            return true;
        }
        return false;
    }
    void clear() {
        heap_.clear();
        cells_.clear();
        free_.clear();
        seq_ = 0;
    }
    // Room in the free list for every record, so that giving one back cannot fail.
    bool reserve_free() {
        try {
            free_.reserve(cells_.capacity());
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

private:
    struct Entry {
        int32_t f;
        uint32_t index;
        uint64_t seq;
    };
    // a comes before b: the lower total, or of equal totals the newer.
    static bool before(const Entry &a, const Entry &b) { return a.f < b.f || (a.f == b.f && a.seq > b.seq); }

    // Four children a slot: a shallower heap, whose siblings share a cache line.
    static constexpr size_t kArity = 4;

    void up(size_t i) {
        Entry e = heap_[i];
        while (i > 0) {
            size_t parent = (i - 1) / kArity;
            if (!before(e, heap_[parent])) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = e;
    }
    void down(size_t i) {
        Entry e = heap_[i];
        size_t n = heap_.size();
        for (;;) {
            size_t first = kArity * i + 1;
            if (first >= n) break;
            size_t child = first, last = first + kArity < n ? first + kArity : n;
            for (size_t c = first + 1; c < last; ++c)
                if (before(heap_[c], heap_[child])) child = c;
            if (!before(heap_[child], e)) break;
            heap_[i] = heap_[child];
            i = child;
        }
        heap_[i] = e;
    }

    std::vector<Entry> heap_;
    std::vector<OpenCell> cells_;
    std::vector<uint32_t> free_;
    uint64_t seq_ = 0;
};

struct SearchState {
    OpenSet open;
    CellTable cells;
};

// The search object: the public struct, then the private state.
struct Search {
    astar pub;
    SearchState *state;
};

SearchState *state_of(astar *a) { return reinterpret_cast<Search *>(a)->state; }

// Frees the expanded nodes of the last search and empties the state.
void release_nodes(SearchState *s) {
    s->cells.each_node([](astarnode *n) { object_free(n); });
    s->cells.clear();
    s->open.clear();
}

void astar_free(astar *a) {
    auto *self = reinterpret_cast<Search *>(a);
    if (!self->state) return;
    release_nodes(self->state);
    delete self->state;
    self->state = nullptr;
}

// Costs stay within 32 bits however the owner prices the moves.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// The node of a cell taken from the open set, as an "astarnode" object.
astarnode *node_of(const OpenCell &c) {
    auto *n = static_cast<astarnode *>(object_alloc(g_astarnode_class));
    if (!n) return nullptr;
    n->parent = c.parent;
    n->direction = c.direction;
    n->x = c.x;
    n->y = c.y;
    n->f = c.f;
    n->g = c.g;
    n->h = c.h;
    return n;
}

// A new open cell; false when out of memory.
bool open_new(SearchState *s, const OpenCell &fields) {
    uint32_t index = 0;
    OpenCell *c = s->open.make(&index);
    if (!c || !s->open.reserve_free()) return false;
    *c = fields;
    return s->cells.insert_open(cell_key(c->x, c->y), index) && s->open.push(index);
}

long search(astar *a, int32_t sx, int32_t sy, int32_t gx, int32_t gy) {
    double began = systimer_gettime();
    astar_movementfn movement = &astar_defaultmovement;
    astar_heuristicfn heuristic = &astar_defaultheuristic;
    if (a->owner) {
        if (method m = zgetfn(a->owner, gensym("movementcost"))) movement = method_as<astar_movementfn>(m);
        if (method m = zgetfn(a->owner, gensym("heuristiccost"))) heuristic = method_as<astar_heuristicfn>(m);
    }
    SearchState *s = state_of(a);
    release_nodes(s);
    a->startx = sx;
    a->starty = sy;
    a->goalx = gx;
    a->goaly = gy;

    OpenCell start{};
    start.x = sx;
    start.y = sy;
    if (!open_new(s, start)) return -1;
    OpenCell next{};
    while (s->open.pop(&next)) {
        CellTable::Slot *slot = s->cells.find(cell_key(next.x, next.y));
        if (systimer_gettime() - began > double(a->budget)) {
            slot->value = 0;  // the cell is dropped: neither open nor expanded
            slot->tag |= CellTable::kClosedBit;
            return -1;
        }
        astarnode *cur = node_of(next);
        slot->value = reinterpret_cast<uintptr_t>(cur);
        slot->tag |= CellTable::kClosedBit;
        if (!cur) return -1;
        if (cur->x == gx && cur->y == gy) return 0;
        for (int d = 0; d < 8; ++d) {
            if (a->orthogonal && (d % 2) == 0) continue;
            int32_t x = clamp32(int64_t(cur->x) + kMoveX[d]);
            int32_t y = clamp32(int64_t(cur->y) + kMoveY[d]);
            CellTable::Slot *at = s->cells.find(cell_key(x, y));
            if (at && at->closed()) continue;
            int32_t g = (x == gx && y == gy) ? cur->g : clamp32(int64_t(cur->g) + movement(a, cur, x, y, d));
            OpenCell fields{};
            fields.g = g;
            if (at) {
                if (g >= s->open.at(uint32_t(at->value)).g) continue;
            }
            fields.h = clamp32(heuristic(a, x, y));
            fields.parent = cur;
            fields.direction = d;
            fields.f = clamp32(int64_t(fields.g) + fields.h);
            fields.x = x;
            fields.y = y;
            if (at) {
                // Only the owner's methods ran since the slot was found, and
                // nothing they can call changes the table.
                uint32_t index = uint32_t(at->value);
                s->open.at(index) = fields;
                if (!s->open.push(index)) return -1;
            } else if (!open_new(s, fields)) {
                return -1;
            }
        }
    }
    return -1;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

void astar_initclass(void) {
    std::call_once(g_astar_once, [] {
        g_astar_class = class_define_internal("astar", as_method(&astar_free), long(sizeof(Search)));
        g_astarnode_class = class_define_internal("astarnode", nullptr, long(sizeof(astarnode)));
    });
}

extern "C" KIV_API astar *astar_new(void *owner, long budget) {
    astar_initclass();
    if (!g_astar_class || !g_astarnode_class) return nullptr;
    auto *self = static_cast<Search *>(object_alloc(g_astar_class));
    if (!self) return nullptr;
    self->state = new (std::nothrow) SearchState;
    if (!self->state) {
        object_free(self);
        return nullptr;
    }
    self->pub.owner = owner;
    self->pub.budget = clamp32(budget);
    return &self->pub;
}

extern "C" KIV_API long astar_search(astar *search, long startx, long starty, long goalx, long goaly) {
    if (!search || !state_of(search)) return -1;
    return kiv::search(search, clamp32(startx), clamp32(starty), clamp32(goalx), clamp32(goaly));
}

extern "C" KIV_API astarnode *astar_getnode(astar *search, long x, long y) {
    if (!search || !state_of(search)) return nullptr;
    CellTable::Slot *slot = state_of(search)->cells.find(cell_key(clamp32(x), clamp32(y)));
    return slot && slot->closed() ? slot->node() : nullptr;
}

extern "C" KIV_API long astar_defaultmovement(astar *, astarnode *from, long x, long y, long) {
    if (!from) return 0;
    long dx = std::labs(x - from->x), dy = std::labs(y - from->y);
    return dx == dy ? 14 * dx : 10 * (dx + dy);
}

extern "C" KIV_API long astar_defaultheuristic(astar *search, long x, long y) {
    if (!search) return 0;
    return 10 * (std::labs(x - search->goalx) + std::labs(y - search->goaly));
}
