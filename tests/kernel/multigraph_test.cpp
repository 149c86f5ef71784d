// Tests of dependency graphs: refused cycles, source and sink lists, the
// dependency chain, walks, and the scheduler and parallel iterator handing a
// node out only after the nodes that feed it have finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/multigraph.h"
#include "kiv/kiv.h"
#include "kiv/multigraph.h"
#include "support/support.h"

namespace {

using Names = std::vector<std::string>;

const char *name_of(multinode *n) { return static_cast<const char *>(n->data); }

Names names(linklist *l) {
    Names out;
    if (!l) return out;
    for (linklist_element *e = l->head; e; e = e->next) out.push_back(name_of(static_cast<multinode *>(e->item)));
    return out;
}

// A graph of named one-inlet, one-outlet nodes; the graph frees them.
struct Graph {
    multigraph *g;
    // Holds plain pointers for lookup. Indexing with an unknown name adds a null entry, and a node
    // removed from the graph and freed leaves a dangling one, so use just the names given and
    // still alive.
    std::map<std::string, multinode *> n;

    explicit Graph(std::initializer_list<const char *> nodes) {
        kiv::dependency_graphs_init();
        g = multigraph_new(nullptr, 0);
        for (const char *name : nodes) {
            // The node keeps the caller's pointer and does not free it, so the text has to live as
            // long as the graph; literals do.
            n[name] = multinode_new(1, 1, const_cast<char *>(name), ownflag_notowned);
            multigraph_add(g, n[name]);
        }
    }
    ~Graph() { object_free(g); }
    long connect(const char *a, const char *b) { return multigraph_connect(g, n[a], 0, n[b], 0, nullptr, 0); }
    long relaxed(const char *a, const char *b) {
        return multigraph_connect_relaxed(g, n[a], 0, n[b], 0, nullptr, 0);
    }
    // A refused chain is turned into a single made-up name, which sets it apart from an empty
    // list. Otherwise the list belongs to the caller and is freed once the names are copied; the
    // nodes stay with the graph.
    Names chain(multinode **cycle = nullptr) {
        linklist *l = multigraph_dependency_chain(g, cycle);
        if (!l) return {"<null>"};
        Names out = names(l);
        object_free(l);
        return out;
    }
};

TEST(MultigraphConnect, EdgesThatWouldCloseACycleAreRefused) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> before;
        std::pair<const char *, const char *> edge;
        long strict;
    } cases[] = {
        {"node to itself", {}, {"a", "a"}, -1},
        {"back edge", {{"a", "b"}}, {"b", "a"}, -1},
        {"closing a longer loop", {{"a", "b"}, {"b", "c"}}, {"c", "a"}, -1},
        {"parallel edge", {{"a", "b"}}, {"a", "b"}, 0},
        {"across a diamond", {{"a", "b"}, {"a", "c"}}, {"b", "c"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Graph strict({"a", "b", "c"}), relaxed({"a", "b", "c"});
        for (auto &e : c.before) {
            ASSERT_EQ(strict.connect(e.first, e.second), 0);
            ASSERT_EQ(relaxed.connect(e.first, e.second), 0);
        }
        long edges = linklist_getsize(strict.g->edges);
        EXPECT_EQ(strict.connect(c.edge.first, c.edge.second), c.strict);
        // A refused edge must leave the edge list as it was; an accepted one adds one entry, even
        // when it runs parallel to an existing edge.
        EXPECT_EQ(linklist_getsize(strict.g->edges), edges + (c.strict == 0 ? 1 : 0));
        // The relaxed connection takes every edge, cycle or not.
        EXPECT_EQ(relaxed.relaxed(c.edge.first, c.edge.second), 0);
    }
    Graph g({"a"});
    EXPECT_EQ(multigraph_connect(g.g, g.n["a"], 0, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(multigraph_connect_relaxed(g.g, g.n["a"], 0, nullptr, 0, nullptr, 0), 0);
    // An outlet index outside the node fails the edge.
    Graph h({"a", "b"});
    EXPECT_EQ(multigraph_connect(h.g, h.n["a"], 1, h.n["b"], 0, nullptr, 0), -1);
}

TEST(MultigraphEnds, SourcesAndSinksFollowTheDegrees) {
    Graph g({"a", "b", "c"});
    EXPECT_EQ(names(g.g->sources), (Names{"a", "b", "c"}));
    EXPECT_EQ(names(g.g->sinks), (Names{"a", "b", "c"}));
    ASSERT_EQ(g.connect("a", "b"), 0);
    EXPECT_EQ(names(g.g->sources), (Names{"a", "c"}));
    EXPECT_EQ(names(g.g->sinks), (Names{"b", "c"}));
    EXPECT_EQ(g.n["a"]->outdegree, 1);
    EXPECT_EQ(g.n["b"]->indegree, 1);

    EXPECT_EQ(multigraph_disconnect(g.g, g.n["a"], 0, g.n["b"], 0), 0);
    EXPECT_EQ(multigraph_disconnect(g.g, g.n["a"], 0, g.n["b"], 0), -1);
    // A node that gets its place back goes to the end: b lost its feeder again and now stands
    // behind c.
    EXPECT_EQ(names(g.g->sources), (Names{"a", "c", "b"}));
    EXPECT_EQ(names(g.g->sinks), (Names{"b", "c", "a"}));
    EXPECT_EQ(linklist_getsize(g.g->edges), 0);

    // Removing a node disconnects it first and leaves it to the caller.
    ASSERT_EQ(g.connect("a", "b"), 0);
    ASSERT_EQ(g.connect("b", "c"), 0);
    multinode *b = g.n["b"];
    // The answer is the number of edges taken away, here a to b and b to c. With b gone, c has no
    // feeder and is a source again.
    EXPECT_EQ(multigraph_remove(g.g, b), 2);
    EXPECT_EQ(b->indegree + b->outdegree, 0);
    EXPECT_EQ(linklist_getsize(g.g->edges), 0);
    EXPECT_EQ(names(g.g->sources), (Names{"a", "c"}));
    object_free(b);
}

TEST(MultigraphChain, EveryNodeFollowsTheNodesThatFeedIt) {
    Graph diamond({"a", "b", "c", "d"});
    ASSERT_EQ(diamond.connect("a", "b"), 0);
    ASSERT_EQ(diamond.connect("a", "c"), 0);
    ASSERT_EQ(diamond.connect("b", "d"), 0);
    ASSERT_EQ(diamond.connect("c", "d"), 0);
    Names chain = diamond.chain();
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain.front(), "a");
    EXPECT_EQ(chain.back(), "d");

    // Starting from one node, the chain holds that node and what leads to it: c and d are left
    // out, and b itself comes last. The caller frees the list.
    linklist *up = multinode_dependency_chain(diamond.n["b"], nullptr);
    EXPECT_EQ(names(up), (Names{"a", "b"}));
    object_free(up);

    // A longer graph: every edge goes forward in the chain.
    Graph g({"p", "q", "r", "s", "t", "u"});
    // These edges allow one single order, u r q p t s, which is far from the order in which the
    // nodes were added, so a chain that merely kept that order would fail.
    for (auto e : std::vector<std::pair<const char *, const char *>>{
             {"u", "t"}, {"t", "s"}, {"p", "s"}, {"q", "p"}, {"r", "q"}, {"u", "r"}, {"p", "t"}})
        ASSERT_EQ(g.connect(e.first, e.second), 0) << e.first << e.second;
    Names order = g.chain();
    ASSERT_EQ(order.size(), 6u);
    auto at = [&](const char *x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
    for (auto &[name, node] : g.n)
        for (int32_t i = 0; i < node->outletcount; ++i)
            for (linklist_element *e = node->outlets[i]->head; e; e = e->next)
                EXPECT_LT(at(name.c_str()), at(name_of(static_cast<multiedge *>(e->item)->destination)));
}

// Nodes of layered graphs (every node of a layer feeds every node of the
// next) can be reached along exponentially many paths; the chain must not
// walk them one by one.
TEST(MultigraphChain, ADeepLayeredGraphIsOrderedInOnePass) {
    // This makes 120 nodes and 39 times 9, or 351, edges, but 3 to the power of 40 paths from the
    // first layer to the last.
    const int width = 3, depth = 40;
    std::vector<std::string> labels;
    // All labels are in place before a node takes a c_str pointer, since a growing vector moves
    // its strings. labels is also declared before g and so outlives it.
    for (int i = 0; i < width * depth; ++i) labels.push_back("n" + std::to_string(i));
    Graph g(std::initializer_list<const char *>{});
    for (const std::string &l : labels) {
        g.n[l] = multinode_new(1, 1, const_cast<char *>(l.c_str()), ownflag_notowned);
        multigraph_add(g.g, g.n[l]);
    }
    // Node a of layer d - 1 has index (d - 1) * 3 + a; for d = 1 and a = 2 the edges run from n2
    // to n3, n4 and n5.
    for (int d = 1; d < depth; ++d)
        for (int a = 0; a < width; ++a)
            for (int b = 0; b < width; ++b)
                ASSERT_EQ(g.connect(labels[size_t((d - 1) * width + a)].c_str(), labels[size_t(d * width + b)].c_str()), 0);
    linklist *chain = multigraph_dependency_chain(g.g, nullptr);
    ASSERT_NE(chain, nullptr);
    std::map<multinode *, long> at;
    // The right side is evaluated before the new key is inserted, as C++17 rules for assignment,
    // so the first node gets position 0.
    for (linklist_element *e = chain->head; e; e = e->next) at[static_cast<multinode *>(e->item)] = long(at.size());
    EXPECT_EQ(at.size(), labels.size());
    for (linklist_element *e = g.g->edges->head; e; e = e->next) {
        auto *edge = static_cast<multiedge *>(e->item);
        EXPECT_LT(at[edge->source], at[edge->destination]);
    }
    object_free(chain);
}

TEST(MultigraphChain, ACycleGivesNoChainAndNamesOneOfItsNodes) {
    Graph g({"a", "b", "c", "z"});
    ASSERT_EQ(g.connect("a", "b"), 0);
    ASSERT_EQ(g.connect("b", "c"), 0);
    ASSERT_EQ(g.connect("c", "z"), 0);
    // Closes the loop a, b, c; the strict connection would refuse this edge. z hangs behind the
    // loop and is not part of it, so it must not be the node named.
    ASSERT_EQ(g.relaxed("c", "a"), 0);
    multinode *cycle = nullptr;
    EXPECT_EQ(g.chain(&cycle), Names{"<null>"});
    ASSERT_NE(cycle, nullptr);
    EXPECT_NE(std::string(name_of(cycle)), "z");

    // A loop from which no sink can be reached is refused as well.
    Graph loop({"x", "y", "w"});
    ASSERT_EQ(loop.relaxed("x", "y"), 0);
    ASSERT_EQ(loop.relaxed("y", "x"), 0);
    EXPECT_EQ(loop.chain(&cycle), Names{"<null>"});
    EXPECT_NE(cycle, nullptr);
}

// Walks record what the callback was given; a result of 1 is answered for
// the names listed in `stop`.
struct WalkLog {
    Names seen;
    std::vector<std::string> stop;
};

// The answer is 1 for a name in stop and 0 otherwise; the name is logged first, so the item that
// stops a walk is still seen.
long record(void *item, void *data) {
    auto *log = static_cast<WalkLog *>(data);
    std::string name = static_cast<const char *>(item);
    log->seen.push_back(name);
    return std::find(log->stop.begin(), log->stop.end(), name) != log->stop.end();
}

long record_node(void *item, void *data) { return record(static_cast<multinode *>(item)->data, data); }

TEST(MultinodeWalk, FlagsChooseDirectionItemsAndExtent) {
    Graph g({"a", "b", "c", "d"});
    ASSERT_EQ(g.connect("a", "b"), 0);
    ASSERT_EQ(g.connect("a", "c"), 0);
    ASSERT_EQ(g.connect("b", "d"), 0);
    ASSERT_EQ(g.connect("c", "d"), 0);
    struct Case {
        const char *start;
        // As the cases show, 0 goes downstream depth first and meets d once along b and once along
        // c; 8 gives each node a single time; 32 stays with the direct neighbours; 64 begins with
        // the start node; 1 goes upstream.
        long flags;
        // Filled in the cases with flag 16: a 1 from b ends the walk before d and c, while a 1
        // from d below b does not keep c, and d again, from being walked.
        Names stop;
        Names expect;
    } cases[] = {
        {"a", 0, {}, {"b", "d", "c", "d"}},
        {"a", 8, {}, {"b", "d", "c"}},
        {"a", 32, {}, {"b", "c"}},
        {"a", 64 | 8, {}, {"a", "b", "d", "c"}},
        {"d", 1, {}, {"b", "a", "c", "a"}},
        {"d", 1 | 8, {}, {"b", "a", "c"}},
        {"a", 16, {"b"}, {"b"}},
        {"a", 16, {"d"}, {"b", "d", "c", "d"}},
        {"a", 64 | 16, {"a"}, {"a"}},
        {"d", 0, {}, {}},  // no edge on the chosen side: nothing is walked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " flags " + std::to_string(c.flags));
        WalkLog log{{}, c.stop};
        // With 4 the callback is given the node's data, without it the node itself; both walks
        // must see the same names. The answer is 0 even when a callback stopped the walk.
        EXPECT_EQ(multinode_iterfun(g.n[c.start], c.flags | 4, &record, &log), 0);
        EXPECT_EQ(log.seen, c.expect);
        WalkLog nodes{{}, c.stop};
        multinode_iterfun(g.n[c.start], c.flags, &record_node, &nodes);
        EXPECT_EQ(nodes.seen, c.expect);
    }
    EXPECT_EQ(multinode_hasdescendant(g.n["a"], g.n["d"]), 1);
    EXPECT_EQ(multinode_hasdescendant(g.n["d"], g.n["a"]), 0);
    EXPECT_EQ(multinode_hasdescendant(g.n["b"], g.n["c"]), 0);
}

TEST(MultinodeWalk, ACycleMadeByTheRelaxedConnectionStillEnds) {
    Graph g({"a", "b"});
    ASSERT_EQ(g.relaxed("a", "b"), 0);
    ASSERT_EQ(g.relaxed("b", "a"), 0);
    WalkLog log;
    multinode_iterfun(g.n["a"], 4, &record, &log);
    // The walk comes back to its start once and ends there, although flag 8 is not set.
    EXPECT_EQ(log.seen, (Names{"b", "a"}));
}

TEST(MultinodeEdges, ResizeKeepsTheRemainingListsAndFreeingReleasesData) {
    kiv::dependency_graphs_init();
    // A negative inlet count is taken as 0. No graph holds these nodes, so the test frees them
    // itself.
    multinode *a = multinode_new(-3, 2, sysmem_newptr(16), ownflag_memory);
    multinode *b = multinode_new(2, 0, nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->inletcount, 0);
    EXPECT_EQ(multiedge_new(a, 2, b, 0, nullptr, 0), nullptr);
    EXPECT_EQ(multiedge_new(a, 0, b, 2, nullptr, 0), nullptr);
    multiedge *e = multinode_connect(a, 1, b, 1, nullptr, 0);
    ASSERT_NE(e, nullptr);
    // The answer is -1 although the new size applies: outlets go from 2 to 3, the edge stays on
    // outlet 1 and the added outlet 2 is empty.
    EXPECT_EQ(multinode_resizeio(a, 1, 3), -1);
    EXPECT_EQ(a->outletcount, 3);
    EXPECT_EQ(linklist_getsize(a->outlets[1]), 1);
    EXPECT_EQ(linklist_getsize(a->outlets[2]), 0);
    EXPECT_EQ(multinode_disconnect(a, 1, b, 0), nullptr);
    EXPECT_EQ(multinode_disconnect(a, 1, b, 1), e);
    EXPECT_EQ(a->outdegree + b->indegree, 0);
    EXPECT_EQ(linklist_getsize(b->inlets[1]), 0);
    object_free(e);
    object_free(a);  // its memory block goes with it
    object_free(b);
}

// ---- scheduling ----------------------------------------------------------------------------------

TEST(MultigraphScheduler, ANodeIsHandedOutOnlyAfterItsFeedersAreReleased) {
    Graph g({"a", "b", "c"});
    ASSERT_EQ(g.connect("a", "c"), 0);
    multigraph_scheduler *s = multigraph_scheduler_new(g.g);
    ASSERT_NE(s, nullptr);

    // Two workers: the two sources run at once.
    multinode *first = multigraph_scheduler_acquire(s);
    multinode *second = multigraph_scheduler_acquire(s);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Names both{name_of(first), name_of(second)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (Names{"a", "b"}));
    multinode *a = g.n["a"];

    // The answers fit the number of nodes set free: 0 for b, which feeds nothing, and 1 for a
    // below, which lets c go.
    EXPECT_EQ(multigraph_scheduler_release(s, g.n["b"]), 0);
    std::atomic<multinode *> third{nullptr};
    std::atomic<bool> done{false};
    // The acquire waits here because c is pending but a is still out, so it needs a thread of its
    // own.
    std::thread worker([&] {
        third = multigraph_scheduler_acquire(s);
        done = true;
    });
    // Gives the worker time to get into the acquire. A slow worker cannot make the check fail; it
    // can merely hide a node handed out too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "c was handed out before a finished";
    EXPECT_EQ(multigraph_scheduler_release(s, a), 1);
    worker.join();
    ASSERT_EQ(third.load(), g.n["c"]);
    EXPECT_EQ(multigraph_scheduler_release(s, third), 0);
    // Every node released: the pass is over.
    EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);
    EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);

    // The next pass scans the nodes in the order this pass handed them out.
    multigraph_scheduler_complete(s);
    Names order{name_of(first), name_of(second), "c"};
    Names again;
    // Each node is released before the next acquire; with a single thread, holding on to a would
    // leave the acquire for c waiting for ever.
    while (multinode *n = multigraph_scheduler_acquire(s)) {
        again.push_back(name_of(n));
        multigraph_scheduler_release(s, n);
    }
    EXPECT_EQ(again, order);
    object_free(s);
}

TEST(MultigraphScheduler, AGraphWithACycleRunsNoPass) {
    Graph g({"a", "b", "c"});
    ASSERT_EQ(g.connect("a", "b"), 0);
    ASSERT_EQ(g.relaxed("b", "a"), 0);
    multigraph_scheduler *s = multigraph_scheduler_new(g.g);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);  // answers at once instead of waiting for ever
    std::atomic<int> calls{0};
    multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(
        s, &calls, [](sysparallel_worker *, multinode *, void *d) { ++*static_cast<std::atomic<int> *>(d); }, 2, 0);
    ASSERT_NE(it, nullptr);
    multigraph_parallel_iterator_execute(it);
    EXPECT_EQ(calls.load(), 0);
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

// Records when each node started and ended, in one sequence for all workers.
struct Trace {
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> events;  // (node, ended)
    std::atomic<int> running{0}, most{0};
};

void traced(sysparallel_worker *, multinode *node, void *data) {
    auto *t = static_cast<Trace *>(data);
    {
        // The lock is held in this inner block and let go before the sleep; kept longer, it would
        // force the workers to run one after the other.
        std::lock_guard<std::mutex> hold(t->lock);
        t->events.push_back({name_of(node), false});
    }
    int now = ++t->running;
    int seen = t->most.load();
    // Raises most to now unless it is already as high. A failed exchange reloads seen: with now 2
    // and another worker just having stored 2, the loop ends without a write.
    while (now > seen && !t->most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --t->running;
    std::lock_guard<std::mutex> hold(t->lock);
    t->events.push_back({name_of(node), true});
}

TEST(MultigraphParallelIterator, TwoWorkersRunEveryNodeAfterItsFeeders) {
    Graph g({"a", "b", "c", "d", "e", "f"});
    for (auto e : std::vector<std::pair<const char *, const char *>>{
             {"a", "c"}, {"b", "c"}, {"c", "d"}, {"c", "e"}, {"d", "f"}, {"e", "f"}})
        ASSERT_EQ(g.connect(e.first, e.second), 0);
    multigraph_scheduler *s = multigraph_scheduler_new(g.g);
    Trace trace;
    multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &trace, &traced, 2, 0);
    ASSERT_NE(it, nullptr);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        trace.events.clear();
        multigraph_parallel_iterator_execute(it);
        ASSERT_EQ(trace.events.size(), 12u);
        std::map<std::string, size_t> start, end;
        for (size_t i = 0; i < trace.events.size(); ++i)
            (trace.events[i].second ? end : start)[trace.events[i].first] = i;
        for (auto &[name, node] : g.n)
            for (linklist_element *e = node->outlets[0]->head; e; e = e->next) {
                std::string dest = name_of(static_cast<multiedge *>(e->item)->destination);
                EXPECT_LT(end[name], start[dest]) << name << " -> " << dest;
            }
        // Without this the scheduler keeps answering null after a finished pass, and the next
        // execute would call nothing.
        multigraph_scheduler_complete(s);
    }
    // This is an upper bound, since whether two runs overlap at all depends on timing.
    EXPECT_LE(trace.most.load(), 2);
    // The iterator goes first as it was made from the scheduler, and the scheduler from the graph,
    // which is destroyed at the end of the test.
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

TEST(MultigraphParallelIterator, AnEmptyGraphCallsNothing) {
    Graph g(std::initializer_list<const char *>{});
    multigraph_scheduler *s = multigraph_scheduler_new(g.g);
    Trace trace;
    multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &trace, &traced, 2, 0);
    multigraph_parallel_iterator_execute(it);
    EXPECT_TRUE(trace.events.empty());
    // Acquiring by hand from such a scheduler does not wait either.
    EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

}  // namespace
