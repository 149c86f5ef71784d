// Patcher domains: families of classes in a class namespace of their own
// whose objects form a dependency graph (a `multigraph` per patcher and
// domain) mirrored from the patch cords, instead of passing messages. The
// functions here are what plug-in libraries of such a family call: class and
// namespace registration, outlet and inlet arrays, graph nodes, and the
// default cord handler and connection test. Main thread only, like cords.
#include "kiv/patcherdomain.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/multigraph.h"
#include "patcher/model.h"

namespace kiv {
namespace {

// Graphs by (patcher, domain); a graph lives from its first node to its last.
std::map<std::pair<void *, symbol *>, multigraph *> &graphs() {
    // Built on the first call, so the table is ready however early a caller needs it.
    static std::map<std::pair<void *, symbol *>, multigraph *> table;
    return table;
}

// Answers null for a null object and for one without a "#P" entry.
void *patcher_of(void *x) {
    void *p = nullptr;
    if (x) object_obex_lookup(x, gensym("#P"), &p);
    return p;
}

// Allocates one zeroed slot more than asked for, so three entries take four slots. The last stays
// null and ends the walk in patcherdomain_freeinlets.
void **new_array(long count) {
    auto **a = static_cast<void **>(sysmem_newptrclear(long(sizeof(void *)) * (count + 1)));
    if (!a) error("patcherdomain: out of memory");
    return a;
}

// The right-end x (and y) of a cord, for ordering a node's outgoing edges.
bool edge_before(multiedge *a, multiedge *b) {
    double ax = 0, ay = 0, bx = 0, by = 0;
    jpatchline_get_endpoint(a->data, &ax, &ay);
    jpatchline_get_endpoint(b->data, &bx, &by);
    // Orders from right to left, then by larger y: an edge ending at x 200 comes before one ending
    // at x 50.
    return ax != bx ? ax > bx : ay > by;
}

// Rebuilds the outlet's list in the order of edge_before. The sort is stable, so edges with the
// same end point keep their present order.
void sort_outlet_edges(multinode *src, long outlet) {
    if (!src || outlet < 0 || outlet >= src->outletcount || !src->outlets || !src->outlets[outlet]) return;
    linklist *l = src->outlets[outlet];
    long n = linklist_getsize(l);
    if (n < 2) return;
    std::vector<multiedge *> edges;
    for (long i = 0; i < n; i++) edges.push_back(static_cast<multiedge *>(linklist_getindex(l, i)));
    std::stable_sort(edges.begin(), edges.end(), edge_before);
    // Removing index 0 n times empties the list, since the rest move up each time. The edges must
    // survive the removal, because the same pointers are appended again below.
    for (long i = 0; i < n; i++) linklist_chuckindex(l, 0);
    for (multiedge *e : edges) linklist_append(l, e);
}

// A null field means that this part could not be resolved; callers test the ones they need before
// using the graph.
struct Ends {
    symbol *domain = nullptr;
    multigraph *graph = nullptr;
    multinode *src = nullptr, *dst = nullptr;
};

// Resolves both ends of a cord by asking the objects themselves. The domain comes first because
// the later calls take it as an argument, and the destination is asked for its node in the
// source's domain. Each method is looked up before it is called, as a cord may join objects that
// do not have it. In these calls 1 goes with an outlet number and 0 with an inlet number.
Ends ends_of(void *source, long outlet, void *destination, long inlet) {
    Ends e;
    if (!source || !zgetfn(source, gensym("patcherdomain_getdomain"))) return e;
    e.domain = static_cast<symbol *>(
        object_method(source, gensym("patcherdomain_getdomain"), reinterpret_cast<void *>(1L),
                      reinterpret_cast<void *>(outlet)));
    if (zgetfn(source, gensym("patcherdomain_getmultigraph")))
        e.graph = static_cast<multigraph *>(object_method(source, gensym("patcherdomain_getmultigraph"), e.domain));
    if (zgetfn(source, gensym("patcherdomain_getmultinode")))
        e.src = static_cast<multinode *>(object_method(source, gensym("patcherdomain_getmultinode"), e.domain,
                                                       reinterpret_cast<void *>(1L), reinterpret_cast<void *>(outlet)));
    if (destination && zgetfn(destination, gensym("patcherdomain_getmultinode")))
        e.dst = static_cast<multinode *>(object_method(destination, gensym("patcherdomain_getmultinode"), e.domain,
                                                       reinterpret_cast<void *>(0L), reinterpret_cast<void *>(inlet)));
    return e;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long patcherdomain_class_register(symbol *domain, class_record *c) {
    if (!domain || !c) return -1;
    // The box flag is taken off while class_register runs, then put back only if it was set
    // before, so the class leaves with the flags it came with.
    long boxflag = c->flags & CLASS_FLAG_BOX;
    c->flags &= ~CLASS_FLAG_BOX;
    class_register(domain, c);
    c->flags |= boxflag;
    return 0;
}

KIV_API void *patcherdomain_namespace_init(symbol *domain, method callback) {
    if (!domain) return nullptr;
    if (callback) {
        // One factory is kept per domain under its registered name. A repeated call finds it and
        // makes no second one, even when it passes another callback.
        void *held = object_findregistered(gensym("jpatcher_classfactory"), domain);
        if (!held && class_findbyname(gensym("nobox"), gensym("jpatcher_classfactory"))) {
            atom a[2];
            atom_setsym(&a[0], domain);
            atom_setobj(&a[1], reinterpret_cast<void *>(callback));
            void *f = object_new_typed(gensym("nobox"), gensym("jpatcher_classfactory"), 2, a);
            if (f) object_register(gensym("jpatcher_classfactory"), domain, f);
        }
    }
    // The domain's own `newobj` marks that the copying was done, so the box classes are copied
    // only once.
    if (class_record *c = class_findbyname(domain, gensym("newobj"))) return c;
    class_copy(gensym("box"), gensym("newobj"), domain, gensym("newobj"));
    class_copy(gensym("box"), gensym("comment"), domain, gensym("comment"));
    return class_findbyname(domain, gensym("comment"));
}

// Running out of memory also answers 0, so callers must look at *outlets, which stays null
// whenever no array was made.
KIV_API long patcherdomain_makeoutlets(void *x, long count, void ***outlets, symbol *type) {
    if (!outlets) return -1;
    *outlets = nullptr;
    if (!x || count <= 0) return 0;
    void **a = new_array(count);
    if (!a) return 0;
    // Each new outlet becomes the leftmost: the last made is outlet 0.
    for (long i = count - 1; i >= 0; i--) a[i] = outlet_alloc(x, type);
    *outlets = a;
    return 0;
}

KIV_API long patcherdomain_makeinlets(void *x, long count, void ***proxies, int32_t *where) {
    if (!proxies) return -1;
    *proxies = nullptr;
    // The object's own first inlet needs no proxy, so fewer than two inlets need no array.
    if (!x || count < 2) return 0;
    void **a = new_array(count - 1);
    if (!a) return 0;
    long k = 0;
    // Proxies are made from the highest inlet down: for a count of 3, a[0] is the proxy for inlet
    // 2 and a[1] the one for inlet 1.
    for (long n = count - 1; n >= 1; n--) a[k++] = proxy_new(x, n, where);
    *proxies = a;
    return 0;
}

KIV_API long patcherdomain_outlets_resize(void *x, long newcount, void ***outlets, long oldcount, symbol *type) {
    if (!x || !outlets) return -1;
    void **old = *outlets;
    if (newcount < 1) {
        // Goes from the last outlet down, so a deletion does not shift the positions still to be
        // visited.
        for (long i = oldcount - 1; i >= 0; i--)
            if (void *o = outlet_nth(x, i)) outlet_delete(o);
        if (old) sysmem_freeptr(old);
        *outlets = nullptr;
        return 0;
    }
    // The new array is made before any outlet changes, so on failure the old array and its outlets
    // stay as they were. Going from 2 to 4 keeps entries 0 and 1 and appends 2 and 3; going back
    // deletes 3, then 2.
    void **a = new_array(newcount);
    if (!a) return 0;
    long keep = newcount < oldcount ? newcount : oldcount;
    for (long i = 0; i < keep && old; i++) a[i] = old[i];
    if (newcount > oldcount) {
        for (long i = oldcount; i < newcount; i++) a[i] = outlet_append(x, nullptr, type);
    } else {
        for (long i = oldcount - 1; i >= newcount; i--)
            if (old && old[i]) outlet_delete(old[i]);
    }
    if (old) sysmem_freeptr(old);
    *outlets = a;
    return 0;
}

KIV_API long patcherdomain_inlets_resize(void *x, long newcount, void ***proxies, long oldcount) {
    if (!x || !proxies) return -1;
    class_record *c = registry_class_of(x);
    // The counts passed in are inlets, but the array holds proxies. Unless the class has no inlet
    // of its own, one is taken off: 4 inlets mean 3 proxies. For a `noinlet` class both counts
    // stand as given.
    if (c && !c->noinlet) {
        newcount = newcount > 0 ? newcount - 1 : 0;
        oldcount = oldcount > 0 ? oldcount - 1 : 0;
    }
    void **old = *proxies;
    void **a = new_array(newcount);
    if (!a) return 0;
    long keep = newcount < oldcount ? newcount : oldcount;
    for (long i = 0; i < keep && old; i++) a[i] = old[i];
    if (newcount > oldcount) {
        for (long i = oldcount; i < newcount; i++) a[i] = proxy_append(x, i, nullptr);
    } else {
        for (long i = newcount; i < oldcount && old; i++) {
            // Deletes the proxy's inlet (and so its cords), then the proxy.
            if (old[i]) proxy_delete(old[i]);
        }
    }
    if (old) sysmem_freeptr(old);
    *proxies = a;
    return 0;
}

// Releases the array only; the outlets it points to are not deleted here.
KIV_API long patcherdomain_freeoutlets(void *, void **outlets) {
    if (outlets) sysmem_freeptr(outlets);
    return 0;
}

KIV_API long patcherdomain_freeinlets(void *, void **proxies) {
    if (!proxies) return 0;
    // Stops at the first null entry, so the array must end in null and have no gaps, or later
    // proxies would be missed.
    for (void **p = proxies; *p; p++) proxy_delete(*p);
    sysmem_freeptr(proxies);
    return 0;
}

KIV_API multinode *patcherdomain_node_new(void *x, symbol *domain, long inlets, long outlets, multigraph **graph) {
    if (graph) *graph = nullptr;
    void *p = patcher_of(x);
    if (!x || !domain || !p) return nullptr;
    // g refers to the table's slot, which this lookup creates as null if absent. Storing the new
    // graph through g therefore records it, and a failed creation has to erase the empty slot.
    multigraph *&g = graphs()[{p, domain}];
    if (!g) g = multigraph_new(p, 0);
    if (!g) {
        graphs().erase({p, domain});
        return nullptr;
    }
    multinode *n = multinode_new(inlets, outlets, x, 1);
    if (!n) return nullptr;
    multigraph_add(g, n);
    if (graph) *graph = g;
    return n;
}

KIV_API long patcherdomain_node_free(void *x, symbol *domain, multinode *node) {
    void *p = patcher_of(x);
    auto it = graphs().find({p, domain});
    if (it != graphs().end() && node) {
        // The node leaves its graph before it is freed, so the graph never holds a dead node. An
        // answer of 0 ends the graph and its table entry too. The node itself is freed even when
        // no graph is found.
        if (multigraph_remove(it->second, node) == 0) {
            object_free(it->second);
            graphs().erase(it);
        }
    }
    if (node) object_free(node);
    return 0;
}

KIV_API long patcherdomain_simple_patchlineupdate(void *x, void *cord, long kind, void *source, long outlet,
                                                  void *destination, long inlet) {
    // Only the source's call does the work, so a cord reported to both of its objects is handled
    // once.
    if (x != source) return 0;
    Ends e = ends_of(source, outlet, destination, inlet);
    if (kind == 1) {
        if (!e.graph || !e.src || !e.dst) return 0;
        // Inlet 0 is refused when the destination's node has no inlets to take the edge.
        if (inlet == 0 && e.dst->inletcount == 0) return -1;
        long r = multigraph_connect(e.graph, e.src, outlet, e.dst, inlet, cord, 1);
        if (r != 0) {
            object_error(x, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet,
                         object_classname(destination)->name, inlet);
            return r;
        }
        // Sorted after connecting, so the new edge takes its place by end point.
        sort_outlet_edges(e.src, outlet);
    } else if (kind == 2) {
        // The set of edges stays the same here; only their order is worked out again from the
        // cords' current end points.
        if (e.graph && e.src && e.dst) sort_outlet_edges(e.src, outlet);
    } else if (kind == 0) {
        if (e.graph && e.src && e.dst) multigraph_disconnect(e.graph, e.src, outlet, e.dst, inlet);
    }
    return 0;
}

KIV_API long patcherdomain_simple_connectionaccept(void *source, void *destination, long outlet, long inlet) {
    Ends e = ends_of(source, outlet, destination, inlet);
    if (!e.src || !e.dst) return 0;
    // Refuses a cord that would close a loop. With A feeding B and B feeding C, a cord from C to A
    // is turned down because A already has C as a descendant. Ends without nodes are refused as
    // well.
    return multinode_hasdescendant(e.dst, e.src) ? 0 : 1;
}

}  // extern "C"
