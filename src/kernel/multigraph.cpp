// Dependency graphs: nodes, edges and graphs, the dependency chain, walks,
// and the scheduler and parallel iterator that run the nodes of a graph on
// several workers, each node only after every node that feeds it.
#include "kernel/multigraph.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// Connects nodes by edges from outlets to inlets, orders them so that feeders come first, and runs
// them on several workers. An edge sits in one outlet list and one inlet list, neither of which
// owns it, while the degrees decide whether a node is among the graph's sources or sinks. A chain
// is built only after find_cycle has found no cycle, and the scheduler uses it as its pending
// list. Workers acquire a node, run it and release it, which counts up readycount in the nodes it
// feeds. Between passes multigraph_scheduler_complete must refill the pending list.
std::once_flag g_graph_once, g_node_once;
class_record *g_graph_class = nullptr;
class_record *g_scheduler_class = nullptr;
class_record *g_node_class = nullptr;
class_record *g_edge_class = nullptr;



// Releases user data by its ownership flags.
void release_data(uint32_t flags, void *data) {
    // Flags of 0 mean an owned object, which goes to object_free. The memory flag sends the
    // pointer to sysmem_freeptr instead, and either of the two flags tested here leaves the data
    // alone, even when the memory flag is set too.
    if (!data || (flags & (ownflag_notowned | ownflag_data))) return;
    if (flags & ownflag_memory)
        sysmem_freeptr(data);
    else
        object_free(data);
}

// The list is marked as not owning its items because an edge is in two such lists at once, one at
// each end. Freeing through them would release it twice.
linklist *edge_list() {
    linklist *l = linklist_new_ro(1);
    if (l) linklist_flags(l, ownflag_notowned);
    return l;
}

// An array of count empty edge lists, or null (also for count 0).
linklist **make_lists(int32_t count) {
    if (count <= 0) return nullptr;
    auto **lists = static_cast<linklist **>(sysmem_newptrclear(uint64_t(count) * sizeof(linklist *)));
    if (!lists) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        lists[i] = edge_list();
        if (!lists[i]) {
            // Only the lists made so far exist, so the cleanup stops before i.
            for (int32_t j = 0; j < i; ++j) linklist_chuck(lists[j]);
            sysmem_freeptr(lists);
            return nullptr;
        }
    }
    return lists;
}

void free_lists(linklist **lists, int32_t count) {
    if (!lists) return;
    for (int32_t i = 0; i < count; ++i)
        if (lists[i]) linklist_chuck(lists[i]);
    sysmem_freeptr(lists);
}

// Lists of a resized side: the first min(old, new) lists stay, new ones are
// empty, removed ones are released without their edges. False when out of memory.
bool resize_lists(linklist **&lists, int32_t &count, int32_t wanted) {
    if (wanted == count) return true;
    linklist **fresh = nullptr;
    if (wanted > 0) {
        fresh = static_cast<linklist **>(sysmem_newptrclear(uint64_t(wanted) * sizeof(linklist *)));
        if (!fresh) return false;
        for (int32_t i = count; i < wanted; ++i) {
            fresh[i] = edge_list();
            if (!fresh[i]) {
                for (int32_t j = count; j < i; ++j) linklist_chuck(fresh[j]);
                sysmem_freeptr(fresh);
                return false;
            }
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (i < wanted)
            fresh[i] = lists[i];
        else
            linklist_chuck(lists[i]);
    }
    if (lists) sysmem_freeptr(lists);
    lists = fresh;
    count = wanted;
    return true;
}

// The next pointer is read after f returns, so f must not take the edge out of the list or free
// it.
template <class F>
void each_edge(linklist *l, F f) {
    if (!l) return;
    for (linklist_element *e = l->head; e; e = e->next) f(static_cast<multiedge *>(e->item));
}

template <class F>
void each_edge(linklist **lists, int32_t count, F f) {
    for (int32_t i = 0; i < count; ++i) each_edge(lists[i], f);
}

// Drops the lists but not the edges in them, and the other ends are not told. An edge still
// attached would keep pointing at the freed node, so nodes are to be disconnected before they are
// freed.
void node_free(multinode *n) {
    free_lists(n->inlets, n->inletcount);
    free_lists(n->outlets, n->outletcount);
    n->inlets = n->outlets = nullptr;
    n->inletcount = n->outletcount = 0;
    release_data(n->flags, n->data);
    n->data = nullptr;
}

// Releases the user data only. The inlet and outlet lists are not updated, so the edge has to be
// out of them before it is freed.
void edge_free(multiedge *e) {
    release_data(e->flags, e->data);
    e->data = nullptr;
}

void graph_free(multigraph *g) {
    // Sources and sinks only refer to nodes held by the nodes list, so they are dropped while
    // those nodes still exist.
    if (g->sources) linklist_chuck(g->sources);
    if (g->sinks) linklist_chuck(g->sinks);
    if (g->nodes) object_free(g->nodes);
    if (g->edges) object_free(g->edges);
    g->sources = g->sinks = g->nodes = g->edges = nullptr;
}

// ---- cycle test --------------------------------------------------------------------------------

// Looks for a cycle among the given nodes and everything upstream of them,
// without recursion: a node met again while still on the walk's path closes
// one. Answers that node, or null when there is none.
multinode *find_cycle(const std::vector<multinode *> &starts) {
    enum : uint8_t { kOnPath = 1, kDone = 2 };
    std::unordered_map<multinode *, uint8_t> state;
    struct Frame {
        multinode *node;
        int32_t inlet;
        linklist_element *at;
    };
    std::vector<Frame> stack;
    for (multinode *start : starts) {
        // A start that an earlier start already reached is finished, with everything upstream of
        // it, and needs no second walk.
        if (!start || state.count(start)) continue;
        state[start] = kOnPath;
        stack.push_back({start, 0, start->inletcount > 0 ? start->inlets[0]->head : nullptr});
        while (!stack.empty()) {
            Frame &f = stack.back();
            // The current inlet has no more edges: go on to the next inlet, or mark the node done
            // when there is none. A node without inlets enters with a null position and is done at
            // once.
            if (!f.at) {
                if (++f.inlet < f.node->inletcount) {
                    f.at = f.node->inlets[f.inlet]->head;
                    continue;
                }
                state[f.node] = kDone;
                stack.pop_back();
                continue;
            }
            multinode *s = static_cast<multiedge *>(f.at->item)->source;
            // The position moves on before the push below, because push_back may move the stack's
            // storage and leave f dangling.
            f.at = f.at->next;
            if (!s) continue;
            auto it = state.find(s);
            if (it != state.end()) {
                // A node still on the path feeds itself through the nodes above it on the stack.
                // An edge from a node to itself is caught here as well. A done node was already
                // walked without finding a cycle and is skipped.
                if (it->second == kOnPath) return s;
                continue;
            }
            state[s] = kOnPath;
            stack.push_back({s, 0, s->inletcount > 0 ? s->inlets[0]->head : nullptr});
        }
    }
    return nullptr;
}

// ---- dependency chain --------------------------------------------------------------------------

// Numbers nodes in visiting order and keeps the chain in number order; a node
// found upstream of a node numbered after it is moved to the end with a new
// number. Reversed at the end, every node follows every node that feeds it.
class ChainBuilder {
public:
    // Feeders not seen before are numbered first and visited afterwards; feeders with a smaller
    // number than n are moved behind it. Take A feeding B and C, and B feeding C, with A first at
    // C's inlets. Visiting C gives C 1, A 2, B 3. Visiting B then finds A at 2, below 3, and
    // renumbers it 4. The chain C, B, A reversed is A, B, C.
    bool visit(multinode *n) {
        if (!numbers_.count(n)) number(n);
        long k = numbers_[n];
        std::vector<multinode *> local;
        for (int32_t i = 0; i < n->inletcount; ++i) {
            for (linklist_element *e = n->inlets[i]->head; e; e = e->next) {
                multinode *s = static_cast<multiedge *>(e->item)->source;
                if (!s) continue;
                auto it = numbers_.find(s);
                if (it == numbers_.end()) {
                    number(s);
                    local.push_back(s);
                } else if (it->second < k) {
                    if (!move(s, n)) return false;
                }
            }
        }
        for (multinode *s : local)
            if (!visit(s)) return false;
        return true;
    }

    multinode *cycle() const { return cycle_; }

    // The chain reversed into a new list that does not own its nodes.
    linklist *result() const {
        linklist *l = linklist_new();
        if (!l) return nullptr;
        linklist_flags(l, ownflag_notowned);
        // The chain runs from the consumers to their feeders, so it is read backwards. The caller
        // gets the list and has to free it; the nodes are not freed with it.
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) linklist_append(l, *it);
        return l;
    }

private:
    void number(multinode *n) {
        // The counter only grows and nodes are added at the end, so number order and chain order
        // stay the same. A moved node must be erased from its old place before it comes here.
        numbers_[n] = counter_++;
        places_[n] = chain_.insert(chain_.end(), n);
    }

    // Moves s, and every numbered node upstream of it, to the end of the chain
    // for n. Moving walks every upstream path from s, each visit taking the
    // node to the end again, so the nodes end up in the order of their last
    // visit. That order is found here in one walk instead of one per path (the
    // number of paths grows exponentially with the depth of a layered graph):
    // the last visits of a walk of all paths come in the reverse of the order
    // in which a walk with a visited set, taking edges last to first, finishes
    // the nodes.
    bool move(multinode *s, multinode *n) {
        struct Frame {
            multinode *node;
            int32_t inlet;
            linklist_element *at;
        };
        // A node without inlets asks for inlet -1 and gets null, which finishes it on the next
        // round.
        auto last_edge = [](multinode *x, int32_t inlet) { return inlet >= 0 ? x->inlets[inlet]->tail : nullptr; };
        std::vector<multinode *> finished;
        std::unordered_set<multinode *> seen{s};
        std::vector<Frame> stack{{s, s->inletcount - 1, last_edge(s, s->inletcount - 1)}};
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (!f.at) {
                if (--f.inlet >= 0) {
                    f.at = last_edge(f.node, f.inlet);
                    continue;
                }
                finished.push_back(f.node);
                stack.pop_back();
                continue;
            }
            multinode *t = static_cast<multiedge *>(f.at->item)->source;
            // Stepping back comes before the push, which may move the stack's storage and
            // invalidate f.
            f.at = f.at->prev;
            if (!t) continue;
            // Meeting n upstream of its own feeder closes a cycle. Renumbering starts only after
            // the walk, so the chain is still unchanged at this point.
            if (t == n) {
                cycle_ = t;
                return false;
            }
            // Unnumbered nodes are left out, since the visit that first meets them will number and
            // place them.
            if (!numbers_.count(t) || !seen.insert(t).second) continue;
            stack.push_back({t, t->inletcount - 1, last_edge(t, t->inletcount - 1)});
        }
        // If s is fed by P and then Q, and Q is also fed by P, walking all paths visits s, P, Q,
        // P, with last visits in the order s, Q, P. The walk above takes Q first and finishes P,
        // Q, s, which read backwards is the same order.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            // Erasing from a std::list leaves the iterators of the other nodes valid, so the
            // stored places can be used throughout.
            chain_.erase(places_[*it]);
            number(*it);
        }
        return true;
    }

    std::unordered_map<multinode *, long> numbers_;
    std::unordered_map<multinode *, std::list<multinode *>::iterator> places_;
    std::list<multinode *> chain_;
    long counter_ = 1;
    multinode *cycle_ = nullptr;
};

std::vector<multinode *> list_nodes(linklist *l) {
    std::vector<multinode *> out;
    if (!l) return out;
    for (linklist_element *e = l->head; e; e = e->next) out.push_back(static_cast<multinode *>(e->item));
    return out;
}

// ---- walks --------------------------------------------------------------------------------------

class Walk {
public:
    Walk(long flags, multinode_iterfn fn, void *data) : flags_(flags), fn_(fn), data_(data) {}

    // Walks the edges of one node, and below each neighbour when asked.
    void node(multinode *n, bool below) {
        // A node already on the path is not walked again, so a graph made
        // cyclic through the relaxed connection never walks for ever.
        if (!path_.insert(n).second) return;
        bool inlets = flags_ & MULTINODE_ITER_INLETS;
        linklist **lists = inlets ? n->inlets : n->outlets;
        int32_t count = inlets ? n->inletcount : n->outletcount;
        bool stop = false;
        for (int32_t i = 0; i < count && !stop; ++i) {
            for (linklist_element *e = lists[i]->head; e && !stop; e = e->next) {
                auto *edge = static_cast<multiedge *>(e->item);
                multinode *other = inlets ? edge->source : edge->destination;
                if (!other) continue;
                // An item given before is skipped together with the walk below it. Items are
                // compared by the pointer handed out, so in a data walk two nodes sharing one data
                // pointer count as one item.
                if (!give(item_for(edge, other))) continue;
                // The edge's next pointer is read after the callback and the walk below it, so the
                // callback must not remove or free the edge being walked.
                long r = fn_(item_for(edge, other), data_);
                // A break ends the walk of this node's edges. It is not passed up, so a node
                // higher on the path carries on with its next edge.
                if ((flags_ & MULTINODE_ITER_BREAK) && r) {
                    stop = true;
                    break;
                }
                if (below) node(other, true);
            }
        }
        // Off the path again, the node can be walked once more when another path leads to it.
        path_.erase(n);
    }

    // Gives the start node first; false when its result ends the walk.
    bool self(multinode *n) {
        void *item = (flags_ & MULTINODE_ITER_DATA) ? n->data : n;
        // Recording the start node's item keeps a cycle leading back to it from giving it a second
        // time.
        if (flags_ & MULTINODE_ITER_ONCE) seen_.insert(item);
        long r = fn_(item, data_);
        return !((flags_ & MULTINODE_ITER_BREAK) && r);
    }

private:
    void *item_for(multiedge *edge, multinode *other) const {
        if (flags_ & MULTINODE_ITER_EDGES) return edge;
        if (flags_ & MULTINODE_ITER_DATA) return other->data;
        return other;
    }
    // False when the item was given once already and the walk gives each once.
    bool give(void *item) {
        if (!(flags_ & MULTINODE_ITER_ONCE)) return true;
        return seen_.insert(item).second;
    }

    long flags_;
    multinode_iterfn fn_;
    void *data_;
    std::unordered_set<void *> seen_;
    std::unordered_set<multinode *> path_;
};

// ---- graphs -------------------------------------------------------------------------------------

symbol *sym(const char *name) { return gensym(name); }

// Moves a node into or out of the source and sink lists after its degrees changed.
void update_ends(multigraph *g, multinode *n, int32_t oldin, int32_t oldout) {
    if (oldin == 0 && n->indegree > 0)
        linklist_chuckobject(g->sources, n);
    else if (oldin > 0 && n->indegree == 0)
        linklist_append(g->sources, n);
    if (oldout == 0 && n->outdegree > 0)
        linklist_chuckobject(g->sinks, n);
    else if (oldout > 0 && n->outdegree == 0)
        linklist_append(g->sinks, n);
}

// ---- scheduler ----------------------------------------------------------------------------------

int32_t count_sources(linklist *l) {
    int32_t n = 0;
    if (!l) return 0;
    for (linklist_element *e = l->head; e; e = e->next)
        if (static_cast<multinode *>(e->item)->indegree == 0) ++n;
    return n;
}

void scheduler_free_imp(multigraph_scheduler *s) { multigraph_scheduler_free(s); }

}  // namespace

void multigraph_initclass() {
    // Callers arriving together wait here until both classes are defined. The constructors also
    // come through this function, so it does not matter which of them is used first.
    std::call_once(g_graph_once, [] {
        g_graph_class = class_define_internal("multigraph", as_method(&graph_free), long(sizeof(multigraph)));
        g_scheduler_class = class_define_internal("multigraph_scheduler", as_method(&scheduler_free_imp),
                                                  long(sizeof(multigraph_scheduler)));
    });
}

void multinode_initclass() {
    std::call_once(g_node_once, [] {
        g_node_class = class_define_internal("multinode", as_method(&node_free), long(sizeof(multinode)));
        g_edge_class = class_define_internal("multiedge", as_method(&edge_free), long(sizeof(multiedge)));
    });
}

void dependency_graphs_init() {
    multigraph_initclass();
    multinode_initclass();
}

}  // namespace kiv

using namespace kiv;

// ---- nodes and edges ----------------------------------------------------------------------------

extern "C" KIV_API multinode *multinode_new(long inletcount, long outletcount, void *data, long flags) {
    multinode_initclass();
    if (!g_node_class) return nullptr;
    auto *n = static_cast<multinode *>(object_alloc(g_node_class));
    if (!n) return nullptr;
    // Counts are limited to what an int32_t holds: -3 becomes 0, and anything above INT32_MAX
    // becomes INT32_MAX.
    int32_t ins = inletcount < 0 ? 0 : int32_t(inletcount > INT32_MAX ? INT32_MAX : inletcount);
    int32_t outs = outletcount < 0 ? 0 : int32_t(outletcount > INT32_MAX ? INT32_MAX : outletcount);
    n->inlets = make_lists(ins);
    n->outlets = make_lists(outs);
    if ((ins > 0 && !n->inlets) || (outs > 0 && !n->outlets)) {
        object_free(n);  // user data is attached only once the node is whole
        return nullptr;
    }
    n->inletcount = ins;
    n->outletcount = outs;
    n->data = data;
    n->flags = uint32_t(flags);
    return n;
}

extern "C" KIV_API long multinode_resizeio(multinode *node, long inletcount, long outletcount) {
    if (!node) return -1;
    int32_t ins = inletcount < 0 ? 0 : int32_t(inletcount > INT32_MAX ? INT32_MAX : inletcount);
    int32_t outs = outletcount < 0 ? 0 : int32_t(outletcount > INT32_MAX ? INT32_MAX : outletcount);
    resize_lists(node->inlets, node->inletcount, ins);
    resize_lists(node->outlets, node->outletcount, outs);
    return -1;
}

// Enters the edge in the lists at both ends but leaves the degrees alone; multinode_connect adds
// those. An outlet or inlet out of range gives null before anything is allocated.
extern "C" KIV_API multiedge *multiedge_new(multinode *source, long outlet, multinode *destination, long inlet,
                                            void *data, long flags) {
    if (!source || !destination) return nullptr;
    if (outlet < 0 || outlet >= source->outletcount || inlet < 0 || inlet >= destination->inletcount) return nullptr;
    multinode_initclass();
    if (!g_edge_class) return nullptr;
    auto *e = static_cast<multiedge *>(object_alloc(g_edge_class));
    if (!e) return nullptr;
    e->source = source;
    e->outlet = int32_t(outlet);
    e->destination = destination;
    e->inlet = int32_t(inlet);
    if (linklist_append(source->outlets[outlet], e) < 0) {
        object_free(e);
        return nullptr;
    }
    if (linklist_append(destination->inlets[inlet], e) < 0) {
        // The source's list already holds the edge, so it is taken out again before the edge is
        // freed; otherwise a dangling pointer would stay behind.
        linklist_chuckobject(source->outlets[outlet], e);
        object_free(e);
        return nullptr;
    }
    // User data is attached last, so a call that fails leaves it with the caller.
    e->data = data;
    e->flags = uint32_t(flags);
    return e;
}

extern "C" KIV_API multiedge *multinode_connect(multinode *source, long outlet, multinode *destination, long inlet,
                                                void *data, long flags) {
    multiedge *e = multiedge_new(source, outlet, destination, inlet, data, flags);
    if (!e) return nullptr;
    source->outdegree++;
    destination->indegree++;
    return e;
}

// Takes the edge out of the lists at its ends, except at the node given as skip. The degrees stay
// as they are and the edge is not freed; both are left to the caller.
extern "C" KIV_API void multiedge_disconnect(multiedge *edge, multinode *skip) {
    if (!edge) return;
    multinode *s = edge->source, *d = edge->destination;
    // The outlet is checked against the present count because the node may have been resized since
    // the edge was made. An edge from outlet 3 has no list any more once the node has 2 outlets.
    if (s && s != skip && edge->outlet >= 0 && edge->outlet < s->outletcount)
        linklist_chuckobject(s->outlets[edge->outlet], edge);
    if (d && d != skip && edge->inlet >= 0 && edge->inlet < d->inletcount)
        linklist_chuckobject(d->inlets[edge->inlet], edge);
}

// Removes the first edge matching both nodes, the outlet and the inlet. With several equal edges
// one goes per call. The edge is returned alive, and the caller must free it.
extern "C" KIV_API multiedge *multinode_disconnect(multinode *source, long outlet, multinode *destination,
                                                   long inlet) {
    if (!source || outlet < 0 || outlet >= source->outletcount) return nullptr;
    multiedge *found = nullptr;
    for (linklist_element *e = source->outlets[outlet]->head; e; e = e->next) {
        auto *edge = static_cast<multiedge *>(e->item);
        if (edge->source == source && edge->outlet == outlet && edge->destination == destination &&
            edge->inlet == inlet) {
            found = edge;
            break;
        }
    }
    if (!found) return nullptr;
    source->outdegree--;
    if (destination) destination->indegree--;
    multiedge_disconnect(found, nullptr);
    return found;
}

// Walks downstream with a list of its own instead of recursion. The target is compared only when
// an edge reaches it, so asking whether a node descends from itself gives 1 just when a cycle
// leads back to it.
extern "C" KIV_API long multinode_hasdescendant(multinode *node, multinode *target) {
    if (!node || !target) return 0;
    std::unordered_set<multinode *> visited;
    std::vector<multinode *> todo{node};
    while (!todo.empty()) {
        multinode *n = todo.back();
        todo.pop_back();
        for (int32_t i = 0; i < n->outletcount; ++i) {
            for (linklist_element *e = n->outlets[i]->head; e; e = e->next) {
                multinode *d = static_cast<multiedge *>(e->item)->destination;
                // The visited set lets each node be queued from its first edge only, which also
                // ends the walk in a graph with cycles.
                if (!d || !visited.insert(d).second) continue;
                if (d == target) return 1;
                todo.push_back(d);
            }
        }
    }
    return 0;
}

extern "C" KIV_API long multinode_iterfun(multinode *node, long flags, multinode_iterfn fn, void *data) {
    if (!node || !fn) return 0;
    bool inlets = flags & MULTINODE_ITER_INLETS;
    linklist **lists = inlets ? node->inlets : node->outlets;
    int32_t count = inlets ? node->inletcount : node->outletcount;
    bool any = false;
    for (int32_t i = 0; i < count && !any; ++i) any = linklist_getsize(lists[i]) > 0;
    // A node with no edges in the chosen direction ends here, before the self step, so the
    // callback is not called even when the start node was asked for.
    if (!any) return 0;
    Walk walk(flags, fn, data);
    // The start node is not given in an edge walk, where the callback expects edges. A break from
    // this first call ends everything before any edge is walked.
    if ((flags & MULTINODE_ITER_SELF) && !(flags & MULTINODE_ITER_EDGES) && !walk.self(node)) return 0;
    walk.node(node, !(flags & MULTINODE_ITER_SHALLOW));
    return 0;
}

// The node itself comes last in the list, after everything upstream of it. On a cycle the result
// is null and *cyclenode names a node on it; a null result with *cyclenode also null means a null
// node or a list that could not be made.
extern "C" KIV_API linklist *multinode_dependency_chain(multinode *node, multinode **cyclenode) {
    if (cyclenode) *cyclenode = nullptr;
    if (!node) return nullptr;
    // The cycle test has to come first: the builder relies on a graph without cycles to come to an
    // end.
    if (multinode *c = find_cycle({node})) {
        if (cyclenode) *cyclenode = c;
        return nullptr;
    }
    ChainBuilder chain;
    if (!chain.visit(node)) {
        if (cyclenode) *cyclenode = chain.cycle();
        return nullptr;
    }
    return chain.result();
}

// ---- graphs -------------------------------------------------------------------------------------

extern "C" KIV_API multigraph *multigraph_new(void *owner, long flags) {
    multigraph_initclass();
    if (!g_graph_class) return nullptr;
    auto *g = static_cast<multigraph *>(object_alloc(g_graph_class));
    if (!g) return nullptr;
    g->owner = owner;
    g->flags = uint32_t(flags);
    g->nodes = linklist_new();
    g->edges = linklist_new();
    g->sources = linklist_new();
    g->sinks = linklist_new();
    if (!g->nodes || !g->edges || !g->sources || !g->sinks) {
        object_free(g);
        return nullptr;
    }
    // These two lists repeat nodes already held in the nodes list, so they must not own them.
    linklist_flags(g->sources, ownflag_notowned);
    linklist_flags(g->sinks, ownflag_notowned);
    return g;
}

// The node's present degrees decide where it is entered, so a node without edges is both a source
// and a sink. The result is the new number of nodes.
extern "C" KIV_API long multigraph_add(multigraph *graph, multinode *node) {
    if (!graph || !node) return 0;
    linklist_append(graph->nodes, node);
    if (node->indegree == 0) linklist_append(graph->sources, node);
    if (node->outdegree == 0) linklist_append(graph->sinks, node);
    object_notify(graph, sym("add"), node);
    return linklist_getsize(graph->nodes);
}

extern "C" KIV_API long multigraph_remove(multigraph *graph, multinode *node) {
    if (!graph || !node) return 0;
    // Disconnecting has to come before the node leaves the source and sink lists: when its last
    // inlet or outlet edge goes, update_ends appends it to one of them again.
    multigraph_disconnectnode(graph, node);
    linklist_chuckobject(graph->nodes, node);
    linklist_chuckobject(graph->sources, node);
    linklist_chuckobject(graph->sinks, node);
    // The node is only taken out of the lists, not freed, so listeners can still read it, and the
    // caller has to deal with it afterwards.
    object_notify(graph, sym("remove"), node);
    return linklist_getsize(graph->nodes);
}

extern "C" KIV_API long multigraph_connect_relaxed(multigraph *graph, multinode *source, long outlet,
                                                   multinode *destination, long inlet, void *data, long flags) {
    if (!graph || !source || !destination) return 0;
    // The degrees are kept from before the connection because update_ends needs both states to
    // tell whether a node stopped being a source or a sink.
    int32_t sin = source->indegree, sout = source->outdegree;
    int32_t din = destination->indegree, dout = destination->outdegree;
    multiedge *e = multinode_connect(source, outlet, destination, inlet, data, flags);
    if (!e) return -1;
    linklist_append(graph->edges, e);
    update_ends(graph, source, sin, sout);
    // For an edge from a node to itself the first call has already seen both degrees change, so a
    // second call is not made.
    if (destination != source) update_ends(graph, destination, din, dout);
    object_notify(graph, sym("connect"), e);
    return 0;
}

extern "C" KIV_API long multigraph_connect(multigraph *graph, multinode *source, long outlet, multinode *destination,
                                           long inlet, void *data, long flags) {
    if (!graph || !source || !destination || source == destination) return -1;
    // A path from destination to source would be closed into a cycle by the new edge. With A
    // feeding B and B feeding C, connecting C to A finds C downstream of A and answers -1, with
    // nothing changed.
    if (multinode_hasdescendant(destination, source)) return -1;
    return multigraph_connect_relaxed(graph, source, outlet, destination, inlet, data, flags);
}

extern "C" KIV_API long multigraph_disconnect(multigraph *graph, multinode *source, long outlet,
                                              multinode *destination, long inlet) {
    if (!graph || !source || !destination) return 0;
    int32_t sin = source->indegree, sout = source->outdegree;
    int32_t din = destination->indegree, dout = destination->outdegree;
    multiedge *e = multinode_disconnect(source, outlet, destination, inlet);
    if (!e) return -1;
    // Listeners are told while the edge still exists; two lines further on it is freed.
    object_notify(graph, sym("disconnect"), e);
    linklist_chuckobject(graph->edges, e);
    object_free(e);
    update_ends(graph, source, sin, sout);
    // When source and destination are the same node, a second call would append it to the source
    // and sink lists twice.
    if (destination != source) update_ends(graph, destination, din, dout);
    return 0;
}

extern "C" KIV_API long multigraph_disconnectnode(multigraph *graph, multinode *node) {
    if (!graph || !node) return 0;
    // Each round removes the first edge of a list; an edge that cannot be
    // found from its other end is taken out of this node's list directly so
    // the loop always ends.
    for (int32_t i = 0; i < node->inletcount; ++i) {
        while (linklist *l = node->inlets[i]) {
            if (!l->head) break;
            auto *e = static_cast<multiedge *>(l->head->item);
            if (multigraph_disconnect(graph, e->source, e->outlet, node, i) != 0) linklist_chuckobject(l, e);
        }
    }
    for (int32_t i = 0; i < node->outletcount; ++i) {
        while (linklist *l = node->outlets[i]) {
            if (!l->head) break;
            auto *e = static_cast<multiedge *>(l->head->item);
            if (multigraph_disconnect(graph, node, i, e->destination, e->inlet) != 0) linklist_chuckobject(l, e);
        }
    }
    return 0;
}

extern "C" KIV_API linklist *multigraph_dependency_chain(multigraph *graph, multinode **cyclenode) {
    if (cyclenode) *cyclenode = nullptr;
    if (!graph) return nullptr;
    // Any cycle among the graph's nodes refuses the chain, also one from which
    // no sink can be reached: a pass over such a graph could never end.
    std::vector<multinode *> starts = list_nodes(graph->sinks);
    for (multinode *n : list_nodes(graph->nodes)) starts.push_back(n);
    if (multinode *c = find_cycle(starts)) {
        if (cyclenode) *cyclenode = c;
        return nullptr;
    }
    ChainBuilder chain;
    // One builder serves all the sinks, so a node shared by several is placed before each of them.
    // If A feeds sinks X and Y, visiting X gives X 1 and A 2; visiting Y gives Y 3 and moves A to
    // 4. Reversed, the chain is A, Y, X.
    for (multinode *sink : list_nodes(graph->sinks)) {
        if (!chain.visit(sink)) {
            if (cyclenode) *cyclenode = chain.cycle();
            return nullptr;
        }
    }
    return chain.result();
}

// ---- scheduler ----------------------------------------------------------------------------------

extern "C" KIV_API multigraph_scheduler *multigraph_scheduler_new(multigraph *graph) {
    if (!graph) return nullptr;
    multigraph_initclass();
    if (!g_scheduler_class) return nullptr;
    auto *s = static_cast<multigraph_scheduler *>(object_alloc(g_scheduler_class));
    if (!s) return nullptr;
    critical_new(&s->lock);
    systhread_cond_new(&s->cond, nullptr);
    s->taken = linklist_new_ro(1);
    if (!s->lock || !s->cond || !s->taken) {
        // The class's free function runs multigraph_scheduler_free, which tests each part for
        // null, so a half-built scheduler can be released this way.
        object_free(s);
        return nullptr;
    }
    linklist_flags(s->taken, ownflag_notowned);
    s->graph = graph;
    // The chain is taken once, here. Nodes added to the graph later are not in the scheduler's
    // lists, so a changed graph needs a new scheduler.
    s->pending = multigraph_dependency_chain(graph, nullptr);
    if (s->pending) {
        linklist_readonly(s->pending, 1);
        s->ready = count_sources(s->pending);
    } else {
        s->ready = -1;  // a graph with a cycle has no pass to run
    }
    return s;
}

// Hands out the next node whose feeders have all been released, waiting while other nodes may
// still free one. Null tells the worker to stop.
extern "C" KIV_API multinode *multigraph_scheduler_acquire(multigraph_scheduler *s) {
    if (!s) return nullptr;
    critical_enter(s->lock);
    // A worker looking for a node is idle, so it does not count as active until the wait is over.
    // multigraph_parallel_iterator_execute starts the count at the number of workers to match
    // this.
    s->active--;
    while (s->ready == 0) {
        // Nothing is ready and nothing is left to hand out: no release can
        // come any more, so the pass is over rather than waited on for ever.
        if (!s->pending || linklist_getsize(s->pending) == 0) {
            s->ready = -1;
            systhread_cond_broadcast(s->cond);
            break;
        }
        systhread_cond_wait(s->cond, s->lock);
    }
    s->active++;
    multinode *node = nullptr;
    if (s->ready > 0 && s->pending) {
        for (linklist_element *e = s->pending->head; e; e = e->next) {
            auto *n = static_cast<multinode *>(e->item);
            // The first match in chain order is taken. Sources have an indegree of 0 and match at
            // once, while a node with an indegree of 2 must have been counted up twice.
            if (__atomic_load_n(&n->readycount, __ATOMIC_ACQUIRE) >= n->indegree) {
                node = n;
                break;
            }
        }
        if (node) {
            linklist_chuckobject(s->pending, node);
            // The node moves to the taken list, from which multigraph_scheduler_complete rebuilds
            // the pending list for the next pass.
            linklist_append(s->taken, node);
            s->ready--;
        }
    }
    // One signal wakes one worker, and that worker makes the same test when it leaves acquire.
    // Wakes are thus passed on while more nodes are ready than workers are active.
    bool wake = s->active < s->ready;
    critical_exit(s->lock);
    if (wake) systhread_cond_signal(s->cond);
    return node;
}

// Must be called once for each acquired node, after its work is finished: the count it adds to the
// nodes downstream is what lets them start. Returns how many became ready.
extern "C" KIV_API long multigraph_scheduler_release(multigraph_scheduler *s, multinode *node) {
    if (!s || !node) return 0;
    critical_enter(s->lock);
    long newly = 0;
    for (int32_t i = 0; i < node->outletcount; ++i) {
        each_edge(node->outlets[i], [&](multiedge *e) {
            multinode *d = e->destination;
            if (!d) return;
            // Testing for equality counts a node once, when its last feeder arrives. With an
            // indegree of 2 the first release brings it to 1 and adds nothing, the second brings
            // it to 2 and adds one. Two edges from the same feeder count twice, as they do in the
            // indegree.
            if (__atomic_add_fetch(&d->readycount, 1, __ATOMIC_ACQ_REL) == d->indegree) ++newly;
        });
    }
    // The node's own count goes back to 0, ready for the next pass.
    __atomic_store_n(&node->readycount, 0, __ATOMIC_RELEASE);
    // Once the pass is marked over with -1, a late release leaves the mark alone, so workers still
    // coming to acquire get null.
    if (s->ready >= 0) {
        s->ready += int32_t(newly);
        // The last node handed out feeds nothing that is still pending, so workers asleep in
        // acquire must all be woken to leave their loops.
        if (s->ready == 0 && (!s->pending || linklist_getsize(s->pending) == 0)) {
            s->ready = -1;
            systhread_cond_broadcast(s->cond);
        }
    }
    bool wake = s->active < s->ready;
    critical_exit(s->lock);
    if (wake) systhread_cond_signal(s->cond);
    return newly;
}

// Prepares the next pass by making the taken list the pending one. Call it when the workers have
// finished, because a release coming later would add to counts already reset here.
extern "C" KIV_API void multigraph_scheduler_complete(multigraph_scheduler *s) {
    if (!s) return;
    critical_enter(s->lock);
    if (s->pending) {
        // Nodes a stopped pass never handed out go after the others, so the
        // next pass still runs every node.
        while (s->pending->head) {
            void *n = s->pending->head->item;
            linklist_chuckobject(s->pending, n);
            linklist_append(s->taken, n);
        }
        linklist *l = s->pending;
        s->pending = s->taken;
        s->taken = l;
        // A stopped pass can leave nodes partly counted up, and such a node would start too early
        // in the next pass.
        for (linklist_element *e = s->pending->head; e; e = e->next)
            __atomic_store_n(&static_cast<multinode *>(e->item)->readycount, 0, __ATOMIC_RELEASE);
        s->ready = count_sources(s->pending);
    }
    critical_exit(s->lock);
}

// Releases the parts but not the scheduler object itself. The fields are cleared because the
// class's free function calls this too, and a second call then finds nothing left to free.
extern "C" KIV_API void multigraph_scheduler_free(multigraph_scheduler *s) {
    if (!s) return;
    if (s->pending) linklist_chuck(s->pending);
    if (s->taken) linklist_chuck(s->taken);
    if (s->cond) systhread_cond_free(s->cond);
    if (s->lock) critical_free(s->lock);
    s->pending = s->taken = nullptr;
    s->cond = nullptr;
    s->lock = nullptr;
}

// ---- parallel iterator --------------------------------------------------------------------------

extern "C" KIV_API multigraph_parallel_iterator *multigraph_parallel_iterator_new(multigraph_scheduler *s, void *data,
                                                                                  multigraph_parallel_fn fn,
                                                                                  long workercount, char priority) {
    auto *it = static_cast<multigraph_parallel_iterator *>(sysmem_newptrclear(sizeof(multigraph_parallel_iterator)));
    if (!it) return nullptr;
    // The iterator is handed to the task as its data, which the worker function reads back. A
    // negative worker count is passed on as 0.
    it->task = sysparallel_task_new(it, &multigraph_parallel_iterator_workerproc, workercount > 0 ? workercount : 0);
    if (!it->task) {
        sysmem_freeptr(it);
        return nullptr;
    }
    it->task->priority = static_cast<unsigned char>(priority);
    it->scheduler = s;
    // Without user data the callback receives the iterator itself.
    it->data = data ? data : it;
    it->fn = fn;
    return it;
}

extern "C" KIV_API void multigraph_parallel_iterator_data(multigraph_parallel_iterator *it, void *data) {
    if (it) it->data = data;
}

extern "C" KIV_API void multigraph_parallel_iterator_scheduler(multigraph_parallel_iterator *it,
                                                               multigraph_scheduler *s) {
    if (it) it->scheduler = s;
}

extern "C" KIV_API void multigraph_parallel_iterator_execute(multigraph_parallel_iterator *it) {
    if (!it || !it->task) return;
    multigraph_scheduler *s = it->scheduler;
    // No pending list means the graph holds a cycle: its pass could not end.
    if (!s || !s->pending) return;
    // Nothing is ready or pending, as after a finished pass over an empty graph, so no workers are
    // started.
    if (s->ready == 0 && linklist_getsize(s->pending) == 0) return;
    // Set before the workers start, since each of them subtracts itself on entering acquire.
    s->active = it->task->workercount;
    sysparallel_task_execute(it->task);
}

// Each worker runs this loop until acquire returns null. A node is released even when no callback
// is set, as the nodes it feeds would otherwise never become ready.
extern "C" KIV_API void multigraph_parallel_iterator_workerproc(sysparallel_worker *worker) {
    if (!worker) return;
    auto *it = static_cast<multigraph_parallel_iterator *>(worker->data);
    if (!it || !it->scheduler) return;
    while (multinode *node = multigraph_scheduler_acquire(it->scheduler)) {
        if (it->fn) it->fn(worker, node, it->data);
        multigraph_scheduler_release(it->scheduler, node);
    }
}

// Frees the task and the iterator. The scheduler and the user data belong to the caller and stay.
extern "C" KIV_API void multigraph_parallel_iterator_free(multigraph_parallel_iterator *it) {
    if (!it) return;
    if (it->task) object_free(it->task);
    sysmem_freeptr(it);
}
