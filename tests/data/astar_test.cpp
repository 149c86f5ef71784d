// Tests of the A* search: paths with eight and four moves, a start that is
// its goal, owner-priced moves, the expansion order among equal totals, a
// goal the budget cannot reach, and the same answers as a plain sorted-list
// search on a table of priced grids.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/astar.h"
#include "kiv/kiv.h"
#include "support/allocfail.h"
#include "support/support.h"

namespace {

using Cells = std::vector<std::pair<int, int>>;

// The path from the start to the goal, read back from the goal's parents.
Cells path_to(astar *a, int gx, int gy) {
    Cells out;
    for (astarnode *n = astar_getnode(a, gx, gy); n; n = n->parent) out.insert(out.begin(), {n->x, n->y});
    return out;
}

// An owner that prices every move at `cost` (or `wall` next to the goal),
// estimates nothing when `noestimate` is set, and records each expanded cell.
struct Owner {
    object_header header;
    long cost;
    long wall;
    long noestimate;
    Cells *expanded;
};

long owner_movement(astar *a, astarnode *from, long x, long y, long) {
    auto *o = static_cast<Owner *>(a->owner);
    if (o->expanded && (o->expanded->empty() || o->expanded->back() != std::make_pair(from->x, from->y)))
        o->expanded->push_back({from->x, from->y});
    if (o->wall && std::labs(x - a->goalx) <= 1 && std::labs(y - a->goaly) <= 1) return o->wall;
    return o->cost;
}

long owner_heuristic(astar *a, long x, long y) {
    auto *o = static_cast<Owner *>(a->owner);
    return o->noestimate ? 0 : astar_defaultheuristic(a, x, y);
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("astar_test_owner", nullptr, nullptr, long(sizeof(Owner)), nullptr, atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&owner_movement), "movementcost", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&owner_heuristic), "heuristiccost", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Owner *make_owner(long cost, long wall = 0, long noestimate = 0, Cells *expanded = nullptr) {
    auto *o = static_cast<Owner *>(object_alloc(owner_class()));
    o->cost = cost;
    o->wall = wall;
    o->noestimate = noestimate;
    o->expanded = expanded;
    return o;
}

TEST(Astar, DefaultCostsFindTheShortestPath) {
    astar_initclass();
    astar_initclass();  // idempotent
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("astarnode")), nullptr);
    struct Case {
        const char *what;
        bool orthogonal;
        int gx, gy;
        Cells path;
        int goal_g;
    } cases[] = {
        {"diagonal with eight moves", false, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 28},
        {"start is the goal", false, 0, 0, {{0, 0}}, 0},
        {"straight line", false, -4, 0, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}}, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        astar *a = astar_new(nullptr, 1500);
        ASSERT_NE(a, nullptr);
        a->orthogonal = c.orthogonal;
        EXPECT_EQ(astar_search(a, 0, 0, c.gx, c.gy), 0);
        EXPECT_EQ(path_to(a, c.gx, c.gy), c.path);
        astarnode *goal = astar_getnode(a, c.gx, c.gy);
        ASSERT_NE(goal, nullptr);
        EXPECT_EQ(goal->g, c.goal_g);
        object_free(a);
    }
}

TEST(Astar, OrthogonalMovesAreStraightSteps) {
    astar *a = astar_new(nullptr, 1500);
    a->orthogonal = 1;
    ASSERT_EQ(astar_search(a, 0, 0, 2, 1), 0);
    Cells path = path_to(a, 2, 1);
    ASSERT_EQ(path.size(), 4u);  // three moves
    for (size_t i = 1; i < path.size(); ++i)
        EXPECT_EQ(std::abs(path[i].first - path[i - 1].first) + std::abs(path[i].second - path[i - 1].second), 1);
    for (int y = -1; y <= 2; ++y)
        for (int x = -1; x <= 3; ++x) {
            astarnode *n = astar_getnode(a, x, y);
            if (n && n->parent) {
                EXPECT_EQ(n->direction % 2, 1) << x << "," << y;
            }
        }
    object_free(a);
}

TEST(Astar, OwnerPricesTheMovesAndTheLatestOfEqualTotalsGoesFirst) {
    Cells expanded;
    Owner *o = make_owner(1000, 0, 1, &expanded);
    astar *a = astar_new(o, 1500);
    a->orthogonal = 1;
    ASSERT_EQ(astar_search(a, 0, 0, 0, 2), 0);
    EXPECT_EQ(astar_getnode(a, 0, 2)->g, 1000);  // one priced step, the last one free
    // Up, right, down and left all total 1000: left was added last and is expanded first.
    ASSERT_GE(expanded.size(), 2u);
    EXPECT_EQ(expanded[0], std::make_pair(0, 0));
    EXPECT_EQ(expanded[1], std::make_pair(-1, 0));
    object_free(a);
    object_free(o);
}

TEST(Astar, AGoalTheBudgetCannotReachFailsCleanly) {
    // Cells around the goal cost so much that the search spreads over the
    // plane until its budget is used up.
    Owner *o = make_owner(10, 1L << 29);
    astar *a = astar_new(o, 30);
    EXPECT_EQ(astar_search(a, 0, 0, 5, 5), -1);
    EXPECT_EQ(astar_getnode(a, 5, 5), nullptr);
    EXPECT_NE(astar_getnode(a, 0, 0), nullptr);
    // The same object searches again from a clean state.
    o->wall = 0;
    a->budget = 1500;
    EXPECT_EQ(astar_search(a, 0, 0, 2, 0), 0);
    EXPECT_EQ(path_to(a, 2, 0).size(), 3u);
    EXPECT_EQ(astar_getnode(a, 0, 0)->parent, nullptr);
    object_free(a);
    object_free(o);
    EXPECT_EQ(astar_search(nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(astar_getnode(nullptr, 0, 0), nullptr);
}

// ---- the same answers as a plain sorted-list search ----------------------------------

// A cell's key, as the search forms it: y * 65536 plus the low 16 bits of x.
uint32_t ref_key(int32_t x, int32_t y) { return (uint32_t(y) << 16) + (uint32_t(x) & 0xFFFFu); }

int32_t ref_clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// The search written the straightforward way: an open list kept sorted by
// inserting each node before the first whose total is not smaller, and two
// tables from a cell's key to its open or expanded node. `out_of_time` is
// asked once per taken node, where the search reads its clock.
struct RefSearch {
    astar ctx{};  // what the owner's methods read: owner, goal, start
    std::list<astarnode *> open;
    std::unordered_map<uint32_t, astarnode *> opentable, closedtable;
    std::vector<std::unique_ptr<astarnode>> nodes;

    astarnode *node_new() {
        nodes.push_back(std::make_unique<astarnode>());
        return nodes.back().get();
    }
    void open_add(astarnode *n) {
        if (closedtable.count(ref_key(n->x, n->y))) return;
        auto it = open.begin();
        while (it != open.end() && (*it)->f < n->f) ++it;
        open.insert(it, n);
        opentable[ref_key(n->x, n->y)] = n;
    }
    void open_remove(astarnode *n) {
        open.remove(n);
        opentable.erase(ref_key(n->x, n->y));
    }
    template <class OutOfTime>
    long run(astar_movementfn movement, astar_heuristicfn heuristic, bool orthogonal, int32_t sx, int32_t sy, int32_t gx,
             int32_t gy, OutOfTime out_of_time) {
        static const int mx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, my[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
        ctx.startx = sx, ctx.starty = sy, ctx.goalx = gx, ctx.goaly = gy;
        astarnode *start = node_new();
        start->x = sx, start->y = sy;
        open_add(start);
        for (;;) {
            if (open.empty()) return -1;
            astarnode *cur = open.front();
            open_remove(cur);
            if (out_of_time()) return -1;
            closedtable[ref_key(cur->x, cur->y)] = cur;
            if (cur->x == gx && cur->y == gy) return 0;
            for (int d = 0; d < 8; ++d) {
                if (orthogonal && d % 2 == 0) continue;
                int32_t x = ref_clamp(int64_t(cur->x) + mx[d]), y = ref_clamp(int64_t(cur->y) + my[d]);
                if (closedtable.count(ref_key(x, y))) continue;
                int32_t g = (x == gx && y == gy) ? cur->g : ref_clamp(int64_t(cur->g) + movement(&ctx, cur, x, y, d));
                auto found = opentable.find(ref_key(x, y));
                astarnode *n = nullptr;
                if (found != opentable.end()) {
                    n = found->second;
                    if (g >= n->g) continue;
                    open_remove(n);
                } else {
                    n = node_new();
                }
                n->g = g;
                n->h = ref_clamp(heuristic(&ctx, x, y));
                n->parent = cur;
                n->direction = d;
                n->f = ref_clamp(int64_t(n->g) + n->h);
                n->x = x, n->y = y;
                open_add(n);
            }
        }
    }
};

// One owner call: 'm' (from x, from y, from g, x, y, direction) or 'h' (x, y).
using Event = std::array<long, 7>;

// An owner that prices the cells of a grid of characters and records every
// call: '.' 10, '~' 40, '#' 5000, '0' nothing, 'X' 2^30 (totals clamp), and
// `outside` (10000 when 0) outside the grid; `turns` doubles the price of a change of
// direction. Its estimate is none, the default, three times the default or
// an erratic one that changes from call to call. After `expire_after`
// movement calls it waits `spin_ms`, so that a search's budget runs out there.
struct GridOwner {
    object_header header;
    const std::vector<std::string> *rows;
    long ox, oy;
    long outside;
    long turns;
    long estimate;  // 0 none, 1 default, 2 tripled, 3 erratic
    long expire_after;
    long spin_ms;
    long calls, hcalls;
    long expired;
    std::vector<Event> *trace;
};

long grid_price(const GridOwner *o, long x, long y) {
    long c = x - o->ox, r = y - o->oy;
    if (r < 0 || r >= long(o->rows->size()) || c < 0 || c >= long((*o->rows)[size_t(r)].size()))
        return o->outside ? o->outside : 10000;
    switch ((*o->rows)[size_t(r)][size_t(c)]) {
        case '~': return 40;
        case '#': return 5000;
        case '0': return 0;
        case 'X': return 1L << 30;
        default: return 10;
    }
}

long grid_movement(astar *a, astarnode *from, long x, long y, long d) {
    auto *o = static_cast<GridOwner *>(a->owner);
    o->trace->push_back({'m', from->x, from->y, from->g, x, y, d});
    long cost = grid_price(o, x, y);
    if (cost == 10) cost = astar_defaultmovement(a, from, x, y, d);
    if (o->turns && from->parent && d != from->direction) cost *= 2;
    if (++o->calls == o->expire_after) {
        std::this_thread::sleep_for(std::chrono::milliseconds(o->spin_ms));
        o->expired = 1;
    }
    return cost;
}

long grid_heuristic(astar *a, long x, long y) {
    auto *o = static_cast<GridOwner *>(a->owner);
    o->trace->push_back({'h', x, y, 0, 0, 0, 0});
    ++o->hcalls;
    switch (o->estimate) {
        case 1: return astar_defaultheuristic(a, x, y);
        case 2: return 3 * astar_defaultheuristic(a, x, y);
        case 3: return (o->hcalls * 37) % 70;
        default: return 0;
    }
}

class_record *grid_owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("astar_test_gridowner", nullptr, nullptr, long(sizeof(GridOwner)), nullptr,
                                    atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&grid_movement), "movementcost", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&grid_heuristic), "heuristiccost", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Where the first difference between two call records lies, for a readable failure.
std::string first_difference(const std::vector<Event> &a, const std::vector<Event> &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "";
    auto show = [](const std::vector<Event> &v, size_t i) {
        if (i >= v.size()) return std::string("(end)");
        std::string s(1, char(v[i][0]));
        for (size_t k = 1; k < v[i].size(); ++k) s += " " + std::to_string(v[i][k]);
        return s;
    };
    return "call " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ": " +
           show(a, i) + " vs " + show(b, i);
}

TEST(Astar, GivesTheSameAnswersAsASortedListSearch) {
    using Rows = std::vector<std::string>;
    const Rows open_field(9, std::string(12, '.'));
    const Rows wide_field(30, std::string(40, '.'));
    const Rows maze = {
        "S.#.......#...",
        ".~#.####..#.#.",
        "..#....#..#.#.",
        ".####..#.##.#.",
        "......~#....#.",
        "#####.##.####.",
        "......#...~..G",
    };
    const Rows gap = {
        ".....#.....",
        ".....#.....",
        ".....~.....",
        ".....#.....",
        ".....#.....",
    };
    const Rows zero = {
        "0000000000",
        "00######00",
        "0000000000",
    };
    // Every cell so dear that two steps clamp the totals: the open set then
    // holds many equal totals of the largest value.
    const Rows clamped = {"XXXXX"};
    struct Case {
        const char *what;
        const Rows *rows;
        long ox, oy;            // the grid's top-left cell
        long outside;           // the price outside the grid (0: 10000)
        bool orthogonal;
        long turns, estimate;
        bool owned;             // false: no owner, the default costs
        long sx, sy, gx, gy;
        long expire_after;      // 0: the budget never runs out
    } cases[] = {
        {"open field, eight moves, default estimate", &open_field, 0, 0, 0, false, 0, 1, true, 0, 0, 9, 6, 0},
        {"open field, four moves, no estimate (all ties)", &open_field, 0, 0, 0, true, 0, 0, true, 2, 7, 10, 1, 0},
        {"open field with negative cells, no owner", &open_field, -6, -4, 0, false, 0, 0, false, -6, -4, 5, 4, 0},
        {"wide field flooded: no estimate, turns cost double", &wide_field, 0, 0, 0, true, 1, 0, true, 3, 25, 36, 2, 0},
        {"maze, four moves, turns cost double", &maze, 0, 0, 0, true, 1, 1, true, 0, 0, 13, 6, 0},
        {"maze, eight moves, tripled estimate", &maze, -3, 2, 0, false, 1, 2, true, -3, 2, 10, 8, 0},
        {"maze, erratic estimate", &maze, 0, 0, 0, true, 1, 3, true, 0, 0, 13, 6, 0},
        {"wall with a soft gap", &gap, 0, 0, 0, false, 0, 1, true, 0, 2, 10, 2, 0},
        {"free cells: equal totals everywhere", &zero, 0, 0, 0, true, 0, 0, true, 0, 0, 9, 2, 0},
        {"totals that clamp", &clamped, 0, 0, 1L << 30, true, 1, 1, true, 0, 0, 2, 0, 0},
        {"totals that clamp, until the budget runs out", &clamped, 0, 0, 1L << 30, true, 0, 1, true, 0, 0, 5, 5, 200},
        {"start is the goal", &maze, 0, 0, 0, true, 1, 1, true, 4, 4, 4, 4, 0},
        {"budget runs out in a maze", &maze, 0, 0, 0, true, 1, 1, true, 0, 0, 13, 6, 40},
        {"budget runs out on the first expansion", &open_field, 0, 0, 0, false, 0, 1, true, 0, 0, 9, 6, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> trace;
        auto *o = static_cast<GridOwner *>(object_alloc(grid_owner_class()));
        ASSERT_NE(o, nullptr);
        o->rows = c.rows, o->ox = c.ox, o->oy = c.oy, o->outside = c.outside, o->turns = c.turns, o->estimate = c.estimate;
        o->expire_after = c.expire_after, o->spin_ms = 150, o->trace = &trace;

        astar *a = astar_new(c.owned ? o : nullptr, c.expire_after ? 100 : 5000);
        ASSERT_NE(a, nullptr);
        a->orthogonal = c.orthogonal;
        long result = astar_search(a, c.sx, c.sy, c.gx, c.gy);
        std::vector<Event> got = trace;

        trace.clear();
        o->calls = o->hcalls = o->expired = 0;
        RefSearch ref;
        ref.ctx.owner = c.owned ? o : nullptr;
        long want = c.owned ? ref.run(&grid_movement, &grid_heuristic, c.orthogonal, c.sx, c.sy, c.gx, c.gy,
                                      [o] { return o->expired != 0; })
                            : ref.run(&astar_defaultmovement, &astar_defaultheuristic, c.orthogonal, c.sx, c.sy,
                                      c.gx, c.gy, [] { return false; });
        EXPECT_EQ(result, want);
        EXPECT_EQ(result, c.expire_after ? -1 : 0);
        EXPECT_EQ(first_difference(got, trace), "");
        if (c.owned) {
            EXPECT_FALSE(got.empty() && c.sx != c.gx);
        }

        // The same expanded cells with the same nodes, and no others nearby.
        long minx = c.sx, maxx = c.sx, miny = c.sy, maxy = c.sy;
        for (const auto &[key, want_node] : ref.closedtable) {
            (void)key;
            minx = std::min<long>(minx, want_node->x), maxx = std::max<long>(maxx, want_node->x);
            miny = std::min<long>(miny, want_node->y), maxy = std::max<long>(maxy, want_node->y);
            astarnode *n = astar_getnode(a, want_node->x, want_node->y);
            ASSERT_NE(n, nullptr) << want_node->x << "," << want_node->y;
            EXPECT_EQ(std::make_tuple(n->x, n->y, n->g, n->h, n->f, n->direction),
                      std::make_tuple(want_node->x, want_node->y, want_node->g, want_node->h, want_node->f,
                                      want_node->direction));
            ASSERT_EQ(n->parent == nullptr, want_node->parent == nullptr);
            if (n->parent) {
                EXPECT_EQ(std::make_pair(n->parent->x, n->parent->y),
                          std::make_pair(want_node->parent->x, want_node->parent->y));
            }
        }
        size_t expanded = 0;
        for (long y = miny - 2; y <= maxy + 2; ++y)
            for (long x = minx - 2; x <= maxx + 2; ++x) expanded += astar_getnode(a, x, y) != nullptr;
        EXPECT_EQ(expanded, ref.closedtable.size());
        if (want == 0) {
            Cells want_path;
            for (astarnode *n = ref.closedtable.at(ref_key(int32_t(c.gx), int32_t(c.gy))); n; n = n->parent)
                want_path.insert(want_path.begin(), {n->x, n->y});
            EXPECT_EQ(path_to(a, int(c.gx), int(c.gy)), want_path);
        }
        object_free(a);
        object_free(o);
    }
}

// With the kernel's allocations failing from any point on, a search either
// finds the same path or reports none, and leaves no node behind.
TEST(Astar, FailingAllocationsLeaveNothingBehind) {
    long result = 0;
    Cells path;
    auto op = [&] {
        result = -2;
        path.clear();
        astar *a = astar_new(nullptr, 5000);
        if (!a) return;
        a->orthogonal = 1;
        result = astar_search(a, 0, 0, 4, -3);
        if (result == 0) path = path_to(a, 4, -3);
        object_free(a);
    };
    Cells want;
    auto check = [&](uint64_t n) {
        if (n == 0) {
            ASSERT_EQ(result, 0);
            if (want.empty()) want = path;
            EXPECT_EQ(path, want);
            EXPECT_EQ(path.size(), 8u);
        } else if (result == 0) {
            EXPECT_EQ(path, want) << "allocation " << n;
        } else {
            EXPECT_TRUE(result == -1 || result == -2) << "allocation " << n;
        }
    };
    kiv::test::each_failing_allocation(op, check);
}

// A search read after it ends: the nodes stay objects of their class, a
// second search on the same object starts afresh, and freeing releases all.
TEST(Astar, NodesStayObjectsUntilTheNextSearch) {
    astar *a = astar_new(nullptr, 60000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->open, nullptr);  // the open set and tables are private
    ASSERT_EQ(astar_search(a, 0, 0, 40, -25), 0);
    astarnode *goal = astar_getnode(a, 40, -25);
    ASSERT_NE(goal, nullptr);
    EXPECT_TRUE(kiv::object_is_valid(goal));
    EXPECT_EQ(object_classname(goal), gensym("astarnode"));
    size_t steps = 0;
    for (astarnode *n = goal; n->parent; n = n->parent) ++steps;
    EXPECT_EQ(steps, 40u);  // diagonals first, then straight
    EXPECT_EQ(goal->g, 25 * 14 + 14 * 10);
    // Cells still open when the goal was reached are not answered.
    EXPECT_EQ(astar_getnode(a, 41, -26), nullptr);
    ASSERT_EQ(astar_search(a, 5, 5, 5, 7), 0);
    EXPECT_EQ(astar_getnode(a, 40, -25), nullptr);
    EXPECT_EQ(path_to(a, 5, 7), (Cells{{5, 5}, {5, 6}, {5, 7}}));
    object_free(a);
}

}  // namespace
