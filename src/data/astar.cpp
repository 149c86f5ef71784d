// The A* search over grid cells: an open list ordered by total cost, open and
// closed tables from a cell's key to its node, owner-priced moves and a time
// budget read once per expanded node.
#include "kiv/astar.h"

#include <cstdlib>
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

constexpr long kTableSlots = 997;

std::once_flag g_astar_once;
class_record *g_astar_class = nullptr;
class_record *g_astarnode_class = nullptr;

const int kMoveX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int kMoveY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};


// The open table first, without its nodes (the open list owns them), then the
// closed table and the open list with theirs.
void astar_free(astar *a) {
    if (a->opentable) hashtab_chuck(a->opentable);
    if (a->closedtable) object_free(a->closedtable);
    if (a->open) object_free(a->open);
    a->opentable = a->closedtable = nullptr;
    a->open = nullptr;
}


// A cell's key: y * 65536 plus the low 16 bits of x, in 32 bits. The table
// key carries a bit above those 32 so that cell (0, 0) is not the null key.
symbol *cell_key(int32_t x, int32_t y) {
    uint32_t key = (uint32_t(y) << 16) + (uint32_t(x) & 0xFFFFu);
    return reinterpret_cast<symbol *>(static_cast<uintptr_t>(key) | (uintptr_t(1) << 32));
}

astarnode *table_get(hashtab *t, int32_t x, int32_t y) {
    void *v = nullptr;
    if (hashtab_lookup(t, cell_key(x, y), &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<astarnode *>(v);
}

// Costs stay within 32 bits however the owner prices the moves.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Inserts the node before the first open node whose total is not smaller, so
// the newest of equal totals comes first; refused when the cell is closed.
bool open_add(astar *a, astarnode *n) {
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

void open_remove(astar *a, astarnode *n) {
    linklist_chuckobject(a->open, n);
    hashtab_chuckkey(a->opentable, cell_key(n->x, n->y));
}

astarnode *pop_best(astar *a) {
    if (!a->open->head) return nullptr;
    auto *n = static_cast<astarnode *>(a->open->head->item);
    open_remove(a, n);
    return n;
}

// Into the closed table unless the open table holds the cell; false (and the
// node stays the caller's) when refused.
bool close_node(astar *a, astarnode *n) {
    if (table_get(a->opentable, n->x, n->y)) return false;
    return hashtab_store(a->closedtable, cell_key(n->x, n->y), n) == KIV_ERR_NONE;
}

astarnode *node_new() { return static_cast<astarnode *>(object_alloc(g_astarnode_class)); }

// Frees the nodes of an earlier search so that a second search starts clean.
void reset(astar *a) {
    hashtab_clear(a->opentable);  // the table does not own the open nodes here
    linklist_clear(a->open);
    hashtab_clear(a->closedtable);
}

long search(astar *a, int32_t sx, int32_t sy, int32_t gx, int32_t gy) {
    double began = systimer_gettime();
    astar_movementfn movement = &astar_defaultmovement;
    astar_heuristicfn heuristic = &astar_defaultheuristic;
    if (a->owner) {
        if (method m = zgetfn(a->owner, gensym("movementcost"))) movement = method_as<astar_movementfn>(m);
        if (method m = zgetfn(a->owner, gensym("heuristiccost"))) heuristic = method_as<astar_heuristicfn>(m);
    }
    reset(a);
    a->startx = sx;
    a->starty = sy;
    a->goalx = gx;
    a->goaly = gy;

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
        if (systimer_gettime() - began > double(a->budget)) {
            object_free(cur);
            return -1;
        }
        if (!close_node(a, cur)) {
            object_free(cur);
            continue;
        }
        if (cur->x == gx && cur->y == gy) return 0;
        for (int d = 0; d < 8; ++d) {
            if (a->orthogonal && (d % 2) == 0) continue;
            int32_t x = clamp32(int64_t(cur->x) + kMoveX[d]);
            int32_t y = clamp32(int64_t(cur->y) + kMoveY[d]);
            if (table_get(a->closedtable, x, y)) continue;
            int32_t g = (x == gx && y == gy) ? cur->g : clamp32(int64_t(cur->g) + movement(a, cur, x, y, d));
            astarnode *n = table_get(a->opentable, x, y);
            if (n) {
                if (g >= n->g) continue;
                open_remove(a, n);
            } else {
                n = node_new();
                if (!n) return -1;
            }
            n->g = g;
            n->h = clamp32(heuristic(a, x, y));
            n->parent = cur;
            n->direction = d;
            n->f = clamp32(int64_t(n->g) + n->h);
            n->x = x;
            n->y = y;
            if (!open_add(a, n)) object_free(n);
        }
    }
}

}  // namespace
}  // namespace kiv

using namespace kiv;

void astar_initclass(void) {
    std::call_once(g_astar_once, [] {
        g_astar_class = class_define_internal("astar", as_method(&astar_free), long(sizeof(astar)));
        g_astarnode_class = class_define_internal("astarnode", nullptr, long(sizeof(astarnode)));
    });
}

extern "C" KIV_API astar *astar_new(void *owner, long budget) {
    astar_initclass();
    if (!g_astar_class || !g_astarnode_class) return nullptr;
    auto *a = static_cast<astar *>(object_alloc(g_astar_class));
    if (!a) return nullptr;
    a->open = linklist_new();
    a->opentable = hashtab_new(kTableSlots);
    a->closedtable = hashtab_new(kTableSlots);
    if (!a->open || !a->opentable || !a->closedtable) {
        object_free(a);
        return nullptr;
    }
    // The open table only indexes the open list's nodes; neither table
    // announces its entries to anyone.
    hashtab_flags(a->opentable, ownflag_notowned | ownflag_silent);
    hashtab_flags(a->closedtable, ownflag_silent);
    a->owner = owner;
    a->budget = clamp32(budget);
    return a;
}

extern "C" KIV_API long astar_search(astar *search, long startx, long starty, long goalx, long goaly) {
    if (!search || !search->open || !search->opentable || !search->closedtable) return -1;
    return kiv::search(search, clamp32(startx), clamp32(starty), clamp32(goalx), clamp32(goaly));
}

extern "C" KIV_API astarnode *astar_getnode(astar *search, long x, long y) {
    if (!search || !search->closedtable) return nullptr;
    return table_get(search->closedtable, clamp32(x), clamp32(y));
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
