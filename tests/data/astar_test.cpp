// Tests of the A* search: paths with eight and four moves, a start that is
// its goal, owner-priced moves, the expansion order among equal totals, and
// a goal the budget cannot reach.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/astar.h"
#include "kiv/kiv.h"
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

}  // namespace
