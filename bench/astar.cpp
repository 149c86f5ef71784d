// The A* search (astar_search) beside the sorted-list search it replaced,
// kept here as it was: an open list kept sorted by linear insertion, and
// 997-slot kernel tables from a cell's key to its node. Both run on the same
// grids with the same owner, with four moves and a doubled price for a
// change of direction, as cord routing prices them: an open grid searched
// without an estimate (it floods the grid: many equal totals and a wide open
// set) and a maze of walls with the default estimate. Counters: cells expanded and,
// for the search, the path's cost (equal for both).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/astar.h"
#include "kiv/kiv.h"

namespace {

using kiv::as_method;

// ---- the grids and their owner -----------------------------------------------------------

// A square of cells; walls cost 5000 a step, the outside 100000.
struct Grid {
    long size = 0;
    std::vector<uint8_t> wall;
    bool blocked(long x, long y) const { return wall[size_t(y * size + x)] != 0; }
};

Grid open_grid(long size) {
    Grid g;
    g.size = size;
    g.wall.assign(size_t(size * size), 0);
    return g;
}

// A perfect maze on the odd cells (walls on the even rows and columns),
// carved by a depth-first walk with a fixed seed.
Grid maze_grid(long size) {
    Grid g;
    g.size = size | 1;
    g.wall.assign(size_t(g.size * g.size), 1);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::pair<long, long>> stack{{1, 1}};
    g.wall[size_t(1 * g.size + 1)] = 0;
    const long dx[4] = {0, 2, 0, -2}, dy[4] = {-2, 0, 2, 0};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        long choices[4], n = 0;
        for (long d = 0; d < 4; ++d) {
            long nx = x + dx[d], ny = y + dy[d];
            if (nx > 0 && ny > 0 && nx < g.size - 1 && ny < g.size - 1 && g.blocked(nx, ny)) choices[n++] = d;
        }
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        long d = choices[(next() >> 16) % uint32_t(n)];
        g.wall[size_t((y + dy[d] / 2) * g.size + x + dx[d] / 2)] = 0;
        g.wall[size_t((y + dy[d]) * g.size + x + dx[d])] = 0;
        stack.push_back({x + dx[d], y + dy[d]});
    }
    return g;
}

struct GridOwner {
    object_header header;
    const Grid *grid;
    long estimate;  // non-zero: the default estimate, else none
    long calls;
};

long grid_movement(astar *search, astarnode *from, long x, long y, long direction) {
    auto *o = static_cast<GridOwner *>(search->owner);
    ++o->calls;
    long cost = 10;
    if (from->parent && direction != from->direction) cost *= 2;
    const Grid &g = *o->grid;
    if (x < 0 || y < 0 || x >= g.size || y >= g.size) return cost * 10000;
    return g.blocked(x, y) ? cost * 500 : cost;
}

long grid_heuristic(astar *search, long x, long y) {
    auto *o = static_cast<GridOwner *>(search->owner);
    return o->estimate ? astar_defaultheuristic(search, x, y) : 0;
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k =
            class_new("bench_astar_owner", nullptr, nullptr, long(sizeof(GridOwner)), nullptr, atomtype_cant, 0);
        class_addmethod(k, as_method(&grid_movement), "movementcost", atomtype_cant, 0);
        class_addmethod(k, as_method(&grid_heuristic), "heuristiccost", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- the sorted-list search, as it was --------------------------------------------------

namespace previous {

const int kMoveX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int kMoveY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

struct Search {
    astar ctx{};  // owner, start, goal, orthogonal flag and budget, as the owner reads them
    linklist *open = nullptr;
    hashtab *opentable = nullptr;
    hashtab *closedtable = nullptr;
    class_record *nodeclass = nullptr;
};

symbol *cell_key(int32_t x, int32_t y) {
    uint32_t key = (uint32_t(y) << 16) + (uint32_t(x) & 0xFFFFu);
    return reinterpret_cast<symbol *>(static_cast<uintptr_t>(key) | (uintptr_t(1) << 32));
}

astarnode *table_get(hashtab *t, int32_t x, int32_t y) {
    void *v = nullptr;
    if (hashtab_lookup(t, cell_key(x, y), &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<astarnode *>(v);
}

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

bool open_add(Search *a, astarnode *n) {
    if (table_get(a->closedtable, n->x, n->y)) return false;
    linklist_element *e = a->open->head;
    while (e && static_cast<astarnode *>(e->item)->f < n->f) e = e->next;
    if (e)
        linklist_insertbeforeobjptr(a->open, n, e->item);
    else
        linklist_append(a->open, n);
    hashtab_store(a->opentable, cell_key(n->x, n->y), n);
    return true;
}

void open_remove(Search *a, astarnode *n) {
    linklist_chuckobject(a->open, n);
    hashtab_chuckkey(a->opentable, cell_key(n->x, n->y));
}

astarnode *pop_best(Search *a) {
    if (!a->open->head) return nullptr;
    auto *n = static_cast<astarnode *>(a->open->head->item);
    open_remove(a, n);
    return n;
}

bool close_node(Search *a, astarnode *n) {
    if (table_get(a->opentable, n->x, n->y)) return false;
    return hashtab_store(a->closedtable, cell_key(n->x, n->y), n) == KIV_ERR_NONE;
}

void make(Search *a, void *owner, long budget) {
    a->ctx.owner = owner;
    a->ctx.budget = clamp32(budget);
    a->open = linklist_new();
    a->opentable = hashtab_new(997);
    a->closedtable = hashtab_new(997);
    hashtab_flags(a->opentable, ownflag_notowned | ownflag_silent);
    hashtab_flags(a->closedtable, ownflag_silent);
    a->nodeclass = class_findbyname(gensym("nobox"), gensym("astarnode"));
}

void release(Search *a) {
    hashtab_chuck(a->opentable);
    object_free(a->closedtable);
    object_free(a->open);
}

long search(Search *a, int32_t sx, int32_t sy, int32_t gx, int32_t gy) {
    double began = systimer_gettime();
    astar_movementfn movement = &astar_defaultmovement;
    astar_heuristicfn heuristic = &astar_defaultheuristic;
    if (a->ctx.owner) {
        if (method m = zgetfn(a->ctx.owner, gensym("movementcost"))) movement = kiv::method_as<astar_movementfn>(m);
        if (method m = zgetfn(a->ctx.owner, gensym("heuristiccost"))) heuristic = kiv::method_as<astar_heuristicfn>(m);
    }
    a->ctx.startx = sx, a->ctx.starty = sy, a->ctx.goalx = gx, a->ctx.goaly = gy;
    auto node_new = [a] { return static_cast<astarnode *>(object_alloc(a->nodeclass)); };
    astarnode *start = node_new();
    if (!start) return -1;
    start->x = sx;
    start->y = sy;
    if (!open_add(a, start)) {
        object_free(start);
        return -1;
    }
    for (;;) {
        astarnode *cur = pop_best(a);
        if (!cur) return -1;
        if (systimer_gettime() - began > double(a->ctx.budget)) {
            object_free(cur);
            return -1;
        }
        if (!close_node(a, cur)) {
            object_free(cur);
            continue;
        }
        if (cur->x == gx && cur->y == gy) return 0;
        for (int d = 0; d < 8; ++d) {
            if (a->ctx.orthogonal && (d % 2) == 0) continue;
            int32_t x = clamp32(int64_t(cur->x) + kMoveX[d]);
            int32_t y = clamp32(int64_t(cur->y) + kMoveY[d]);
            if (table_get(a->closedtable, x, y)) continue;
            int32_t g = (x == gx && y == gy) ? cur->g : clamp32(int64_t(cur->g) + movement(&a->ctx, cur, x, y, d));
            astarnode *n = table_get(a->opentable, x, y);
            if (n) {
                if (g >= n->g) continue;
                open_remove(a, n);
            } else {
                n = node_new();
                if (!n) return -1;
            }
            n->g = g;
            n->h = clamp32(heuristic(&a->ctx, x, y));
            n->parent = cur;
            n->direction = d;
            n->f = clamp32(int64_t(n->g) + n->h);
            n->x = x;
            n->y = y;
            if (!open_add(a, n)) object_free(n);
        }
    }
}

}  // namespace previous

// ---- the benchmarks ----------------------------------------------------------------------

// From one corner of the grid's free cells to the other.
template <bool Previous>
void run(benchmark::State &state, const Grid &grid, long estimate) {
    astar_initclass();
    auto *o = static_cast<GridOwner *>(object_alloc(owner_class()));
    o->grid = &grid;
    o->estimate = estimate;
    const long last = grid.size - 2;
    long cost = -1, found = 0;
    for (auto _ : state) {
        o->calls = 0;
        if constexpr (Previous) {
            previous::Search s;
            previous::make(&s, o, 60000);
            s.ctx.orthogonal = 1;
            found += previous::search(&s, 1, 1, int32_t(last), int32_t(last)) == 0;
            if (astarnode *goal = previous::table_get(s.closedtable, int32_t(last), int32_t(last))) cost = goal->g;
            previous::release(&s);
        } else {
            astar *a = astar_new(o, 60000);
            a->orthogonal = 1;
            found += astar_search(a, 1, 1, last, last) == 0;
            if (astarnode *goal = astar_getnode(a, last, last)) cost = goal->g;
            object_free(a);
        }
    }
    if (found != long(state.iterations())) state.SkipWithError("a search found no path");
    state.counters["found"] = double(found) / double(state.iterations());
    state.counters["cost"] = double(cost);
    state.counters["expanded"] = double(o->calls) / 4;  // four moves priced per expanded cell, about
    object_free(o);
}

void BM_OpenGrid(benchmark::State &state) { run<false>(state, open_grid(state.range(0)), 0); }
void BM_OpenGrid_Previous(benchmark::State &state) { run<true>(state, open_grid(state.range(0)), 0); }
void BM_Maze(benchmark::State &state) { run<false>(state, maze_grid(state.range(0)), 1); }
void BM_Maze_Previous(benchmark::State &state) { run<true>(state, maze_grid(state.range(0)), 1); }

BENCHMARK(BM_OpenGrid)->Arg(16)->Arg(48)->Arg(96)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenGrid_Previous)->Arg(16)->Arg(48)->Arg(96)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Maze)->Arg(31)->Arg(95)->Arg(191)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Maze_Previous)->Arg(31)->Arg(95)->Arg(191)->Unit(benchmark::kMicrosecond);

}  // namespace
