// Tests of patcher domains: outlet and inlet arrays, and the dependency graph
// that cords between domain objects are mirrored into (cycles refused).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/patcherdomain.h"
#include "patcher/boxqueries.h"
#include "patcher/classfactory.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

symbol *sym(const char *t) { return gensym(t); }

// "domnode": a domain object with two inlets and two outlets whose graph node
// is made on first request (its patcher is known only once its box holds it).
struct domnode {
    object_header header;
    void **outlets;
    void **proxies;
    int32_t inletnum;
    multinode *node;
    multigraph *graph;
};
class_record *g_domnode = nullptr;

void *domnode_new(symbol *, long, atom *) {
    auto *x = static_cast<domnode *>(object_alloc(g_domnode));
    if (!x) return nullptr;
    patcherdomain_makeinlets(x, 2, &x->proxies, &x->inletnum);
    patcherdomain_makeoutlets(x, 2, &x->outlets, nullptr);
    return x;
}
void domnode_free(domnode *x) {
    if (x->node) patcherdomain_node_free(x, sym("testdomain"), x->node);
    patcherdomain_freeinlets(x, x->proxies);
    patcherdomain_freeoutlets(x, x->outlets);
}
multinode *domnode_ensure(domnode *x) {
    if (!x->node) x->node = patcherdomain_node_new(x, sym("testdomain"), 2, 2, &x->graph);
    return x->node;
}
void *domnode_getdomain(domnode *, long, long) { return sym("testdomain"); }
void *domnode_getmultigraph(domnode *x, symbol *) {
    domnode_ensure(x);
    return x->graph;
}
void *domnode_getmultinode(domnode *x, symbol *, long, long) { return domnode_ensure(x); }

class DomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcherfixture_start();
        static std::once_flag once;
        std::call_once(once, [] {
            g_domnode = class_new("domnode", as_method(&domnode_new), as_method(&domnode_free), long(sizeof(domnode)),
                                  nullptr, atomtype_gimme, 0);
            class_addmethod(g_domnode, as_method(&domnode_getdomain), "patcherdomain_getdomain", atomtype_cant, 0);
            class_addmethod(g_domnode, as_method(&domnode_getmultigraph), "patcherdomain_getmultigraph",
                            atomtype_cant, 0);
            class_addmethod(g_domnode, as_method(&domnode_getmultinode), "patcherdomain_getmultinode", atomtype_cant,
                            0);
            class_addmethod(g_domnode, as_method(&patcherdomain_simple_patchlineupdate), "patchlineupdate",
                            atomtype_cant, 0);
            class_register(gensym("box"), g_domnode);
        });
        clear_posts();
    }
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    jpatcher *load(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {}) {
        std::string text = patcher_file("", boxes, lines);
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    static std::string dombox(const char *id, double y) {
        return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":"domnode","patching_rect":[10,)" +
               std::to_string(y) + ",60,22]}}";
    }
    std::vector<void *> made;
};

TEST_F(DomainTest, MakeinletsGivesTheRightmostProxyFirst) {
    jpatcher *p = load({dombox("obj-1", 10)});
    ASSERT_NE(p, nullptr);
    auto *x = static_cast<domnode *>(jpatcher_getboxbyid(p, sym("obj-1"))->object);
    void **proxies = nullptr;
    int32_t where = 0;
    ASSERT_EQ(patcherdomain_makeinlets(x, 3, &proxies, &where), 0);
    ASSERT_NE(proxies, nullptr);
    EXPECT_EQ(proxies[2], nullptr);
    EXPECT_EQ(inlet_count(x), 4);  // the object's own, the proxy the class made, and two more
    // Each new inlet becomes the leftmost extra inlet (inlet 1), so the first
    // proxy of the array, made first, ends up to the right of the second.
    EXPECT_EQ(proxy_getinletptr(proxies[0]), inlet_nth(x, 2));
    EXPECT_EQ(proxy_getinletptr(proxies[1]), inlet_nth(x, 1));
    patcherdomain_freeinlets(x, proxies);
    EXPECT_EQ(patcherdomain_makeinlets(x, 1, &proxies, &where), 0);
    EXPECT_EQ(proxies, nullptr);
}

TEST_F(DomainTest, ShrinkingOutletsDeletesTheRightmostWithTheirCords) {
    jpatcher *p = load({dombox("obj-1", 10), dombox("obj-2", 60)});
    ASSERT_NE(p, nullptr);
    auto *x = static_cast<domnode *>(jpatcher_getboxbyid(p, sym("obj-1"))->object);
    patcherdomain_outlets_resize(x, 4, &x->outlets, 2, nullptr);
    ASSERT_EQ(outlet_count(x), 4);
    void *outlet1 = x->outlets[1];
    atom av[4];
    for (long o : {1L, 2L, 3L}) {
        atom_setobj(&av[0], jpatcher_getboxbyid(p, sym("obj-1")));
        atom_setlong(&av[1], o);
        atom_setobj(&av[2], jpatcher_getboxbyid(p, sym("obj-2")));
        atom_setlong(&av[3], 1);
        ASSERT_EQ(long(reinterpret_cast<intptr_t>(typedmess(p, sym("connect"), 4, av))), 0);
    }
    ASSERT_EQ(linklist_getsize(p->lines), 3);
    patcherdomain_outlets_resize(x, 2, &x->outlets, 4, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(x->outlets[1], outlet1);
    EXPECT_EQ(x->outlets[2], nullptr);
    ASSERT_EQ(linklist_getsize(p->lines), 1);
    EXPECT_EQ(jpatchline_get_outletnum(linklist_getindex(p->lines, 0)), 1);
    patcherdomain_outlets_resize(x, 0, &x->outlets, 2, nullptr);
    EXPECT_EQ(x->outlets, nullptr);
    EXPECT_EQ(outlet_count(x), 0);
    EXPECT_EQ(linklist_getsize(p->lines), 0);
}

TEST_F(DomainTest, CordsAreMirroredIntoTheGraphAndACycleIsRefused) {
    jpatcher *p = load({dombox("obj-1", 10), dombox("obj-2", 60)}, {cord_json("obj-1", 0, "obj-2", 0)});
    ASSERT_NE(p, nullptr);
    auto *a = static_cast<domnode *>(jpatcher_getboxbyid(p, sym("obj-1"))->object);
    auto *b = static_cast<domnode *>(jpatcher_getboxbyid(p, sym("obj-2"))->object);
    ASSERT_TRUE(a->graph && a->node && b->node);
    EXPECT_EQ(a->graph, b->graph);
    EXPECT_EQ(linklist_getsize(a->graph->edges), 1);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(b, a, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(a, b, 1, 1), 1);

    clear_posts();
    atom av[4];
    atom_setlong(&av[0], 0);
    atom_setlong(&av[1], 0);
    atom_setlong(&av[2], 1);
    atom_setlong(&av[3], 0);
    // Box 0 of the list is obj-2 (the last read is the back): obj-2 to obj-1 closes a cycle.
    typedmess(p, sym("connect"), 4, av);
    EXPECT_TRUE(has_post(drain_posts(), "infinite loop connecting outlet 0 to (domnode) inlet 0"));
    EXPECT_EQ(linklist_getsize(a->graph->edges), 1);
}

// A creation function for the domain "testdomain": notes what it was asked to make.
std::vector<std::string> g_factory_calls;
void *testdomain_create(symbol *ns, symbol *name, long argc, atom *) {
    g_factory_calls.push_back(std::string(ns->name) + " " + name->name + " " + std::to_string(argc));
    return reinterpret_cast<void *>(&g_factory_calls);
}

TEST_F(DomainTest, NamespaceInitMakesOneFactoryAndCopiesTheTextBoxesOnce) {
    symbol *domain = sym("testdomain");
    ASSERT_EQ(class_findbyname(domain, sym("newobj")), nullptr);
    void *first = patcherdomain_namespace_init(domain, reinterpret_cast<method>(&testdomain_create));
    void *factory = object_findregistered(sym("jpatcher_classfactory"), domain);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(class_findbyname(domain, sym("newobj")), nullptr);
    // The answer is the copy of the comment class (none while comments are not registered).
    EXPECT_EQ(class_findbyname(domain, sym("comment")) != nullptr,
              class_findbyname(sym("box"), sym("comment")) != nullptr);
    EXPECT_EQ(first, class_findbyname(domain, sym("comment")));

    // The second call answers the domain's object box class and makes no second factory.
    void *second = patcherdomain_namespace_init(domain, reinterpret_cast<method>(&testdomain_create));
    EXPECT_EQ(second, class_findbyname(domain, sym("newobj")));
    EXPECT_EQ(object_findregistered(sym("jpatcher_classfactory"), domain), factory);

    // The factory makes objects through the creation function and keeps the last one.
    classfactory_setlastmade(nullptr);
    atom a[2];
    atom_setlong(&a[0], 1);
    atom_setlong(&a[1], 2);
    typedmess(factory, sym("osc"), 2, a);
    ASSERT_EQ(g_factory_calls.size(), 1u);
    EXPECT_EQ(g_factory_calls[0], "testdomain osc 2");
    EXPECT_EQ(classfactory_lastmade(), &g_factory_calls);
}

}  // namespace
