// Tests of proxies: the inlet number an owner reads during a message, around
// outlet sends and on other threads, the where cell, the anything map, the
// owner's methods, the check of outlet types, and placing and deleting proxies.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/inlet.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

std::vector<std::string> g_log;

struct Owner {
    object_header header;
    int32_t where;
    void *out;
    bool echo;  // its int method sends value + 1 out of its outlet once
};

std::string atoms_text(long argc, const atom *argv) {
    std::string t;
    for (long k = 0; k < argc; k++) t += " " + kiv::test::show(argv[k]);
    return t;
}

// Logs what arrived with the inlet number and the where cell at that moment.
void log_call(Owner *x, const std::string &what) {
    g_log.push_back(what + " @" + std::to_string(proxy_getinlet(x)) + " w" + std::to_string(x->where));
}

void *o_bang(Owner *x) {
    log_call(x, "bang");
    return nullptr;
}
void *o_int(Owner *x, int64_t v) {
    log_call(x, "int " + std::to_string(v));
    if (x->echo) {
        x->echo = false;
        outlet_int(x->out, v + 1);
        log_call(x, "after");
    }
    return nullptr;
}
void *o_float(Owner *x, double f) {
    char text[32];
    std::snprintf(text, sizeof text, "float %g", f);
    log_call(x, text);
    return nullptr;
}
void *o_gimme(Owner *x, symbol *s, long argc, atom *argv) {
    log_call(x, std::string(s->name) + atoms_text(argc, argv));
    return nullptr;
}
void *o_mapped(Owner *x, symbol *s, long argc, atom *argv) {
    log_call(x, std::string("mapped ") + s->name + atoms_text(argc, argv));
    return nullptr;
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("ptest_owner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&o_bang), "bang", 0);
        class_addmethod(k, kiv::as_method(&o_int), "int", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&o_float), "float", atomtype_float, 0);
        class_addmethod(k, kiv::as_method(&o_gimme), "list", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&o_gimme), "anything", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&o_mapped), "mapped", atomtype_cant, 0);
        return k;
    }();
    return c;
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::outlets_init();
        kiv::test::clear_posts();
        g_log.clear();
    }
    void TearDown() override {
        for (void *p : proxies_)
            if (kiv::object_is_valid(p)) proxy_delete(p);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) freeobject(*it);
        kiv::test::clear_posts();
    }
    template <class T = Owner>
    T *make(class_record *c = nullptr) {
        auto *x = static_cast<T *>(object_alloc(c ? c : owner_class()));
        made_.push_back(x);
        return x;
    }
    // An owner with proxies 1 and 2 made right to left, so that its inlets
    // read: itself, proxy 1, proxy 2.
    Owner *with_two_proxies() {
        Owner *x = make();
        proxies_.push_back(proxy_new(x, 2, &x->where));
        proxies_.push_back(proxy_new(x, 1, &x->where));
        return x;
    }
    void *untyped_outlet() {
        Owner *s = make();
        return outlet_new(s, nullptr);
    }
    std::vector<void *> made_;
    std::vector<void *> proxies_;
};

TEST_F(ProxyTest, TheOwnerReadsTheInletNumberDuringTheMessage) {
    struct Case {
        long inlet;
        std::function<void(void *)> send;
        std::string logged;
    };
    const Case cases[] = {
        {1, [](void *o) { outlet_int(o, 5); }, "int 5 @1 w1"},
        {2, [](void *o) { outlet_bang(o); }, "bang @2 w2"},
        {2, [](void *o) { outlet_float(o, 0.5); }, "float 0.5 @2 w2"},
        {1,
         [](void *o) {
             atom av[2] = {L(1), F(2.5)};
             outlet_list(o, nullptr, 2, av);
         },
         "list 1 f2.5 @1 w1"},
        {2,
         [](void *o) {
             atom a = S("x");
             outlet_anything(o, gensym("foo"), 1, &a);
         },
         "foo [x] @2 w2"},
    };
    for (const Case &k : cases) {
        g_log.clear();
        Owner *x = with_two_proxies();
        EXPECT_EQ(inlet_count(x), 3);
        void *o = untyped_outlet();
        ASSERT_EQ(outlet_add(o, inlet_nth(x, k.inlet)), 0);
        k.send(o);
        EXPECT_EQ(g_log, (std::vector<std::string>{k.logged}));
        EXPECT_EQ(proxy_getinlet(x), 0);  // and 0 again after it returns
        EXPECT_EQ(x->where, 0);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Through an untyped outlet, a typed one and an untyped one whose cord kept
// its method (each of which a send without a proxy may call directly), with
// the proxy's message arriving through a cord or sent to the proxy straight,
// when no send is in progress on the thread (the owner's send is then the
// outermost, which may not go directly either while the message is under way).
TEST_F(ProxyTest, ASendThatLoopsBackReadsZeroUntilItReturns) {
    struct Case {
        const char *name;
        const char *type;
        bool warm;  // one send before, so the cord keeps the method it found
    };
    const Case cases[] = {{"untyped", nullptr, false}, {"typed", "int", false}, {"untyped, kept", nullptr, true}};
    for (bool straight : {false, true})
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SCOPED_TRACE(straight ? "sent to the proxy" : "through a cord");
        Owner *x = with_two_proxies();
        EXPECT_TRUE(kiv::registry_class_of(x)->flags & kiv::class_flag_proxies);
        x->out = outlet_new(x, k.type);
        ASSERT_EQ(outlet_add(x->out, x), 0);  // back into its own leftmost inlet
        if (k.warm) outlet_int(x->out, 0);
        g_log.clear();
        x->echo = true;
        void *o = untyped_outlet();
        outlet_add(o, inlet_nth(x, 1));
        if (straight) {
            atom five = L(5);
            typedmess(inlet_nth(x, 1), gensym("int"), 1, &five);
        } else {
            outlet_int(o, 5);
        }
        EXPECT_EQ(g_log, (std::vector<std::string>{"int 5 @1 w1", "int 6 @0 w1", "after @1 w1"}));
        // Once the proxy's message is over, the same sends read no inlet number.
        g_log.clear();
        outlet_int(x->out, 9);
        EXPECT_EQ(g_log, (std::vector<std::string>{"int 9 @0 w0"}));
    }
}

TEST_F(ProxyTest, AnotherThreadSeesNoInletNumber) {
    static Owner *owner = nullptr;
    static long seen = -1;
    class_record *c = class_new("ptest_threads", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(c, kiv::as_method(+[](Owner *x) -> void * {
                        systhread t = 0;
                        systhread_create(
                            [](void *) -> void * {
                                seen = proxy_getinlet(owner);
                                return nullptr;
                            },
                            nullptr, 0, 0, 0, &t);
                        systhread_join(t, nullptr);
                        log_call(x, "bang");
                        return nullptr;
                    }),
                    "bang", 0);
    owner = make(c);
    proxies_.push_back(proxy_new(owner, 3, nullptr));
    void *o = untyped_outlet();
    outlet_add(o, inlet_nth(owner, 1));
    outlet_bang(o);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"bang @3 w0"}));
}

TEST_F(ProxyTest, TheAnythingMapCallsTheNamedMethodWithTheSelector) {
    Owner *x = make();
    void *p = proxy_new(x, 1, &x->where);
    proxies_.push_back(p);
    object_method(p, gensym("anythingmap"), gensym("mapped"));
    void *o = untyped_outlet();
    outlet_add(o, inlet_nth(x, 1));
    atom av[2] = {L(1), S("y")};
    outlet_anything(o, gensym("foo"), 2, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"mapped foo 1 [y] @1 w1"}));
}

TEST_F(ProxyTest, AnOwnerWithoutTheMethodIsReported) {
    class_record *c = class_new("ptest_onlylist", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&o_gimme), "foo", atomtype_gimme, 0);
    Owner *x = make(c);
    void *p = proxy_new(x, 1, nullptr);
    proxies_.push_back(p);
    typedmess(p, gensym("bang"), 0, nullptr);
    atom a = L(1);
    typedmess(p, gensym("int"), 1, &a);
    typedmess(p, gensym("foo"), 1, &a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo 1 @1 w0"}));
    std::vector<std::string> posted;
    for (const auto &post : kiv::test::drain_posts()) posted.push_back(post.text);
    EXPECT_EQ(posted, (std::vector<std::string>{"ptest_onlylist doesn't understand \"bang\"",
                                                "ptest_onlylist doesn't understand \"int\""}));
}

TEST_F(ProxyTest, AProxyChecksOutletTypesForItsOwner) {
    class_record *ints = class_new("ptest_ints", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(ints, kiv::as_method(&o_int), "int", atomtype_long, 0);
    Owner *x = make(ints);
    proxies_.push_back(proxy_new(x, 1, nullptr));
    void *in = inlet_nth(x, 1);
    const struct {
        const char *type;
        long accepted;
    } cases[] = {{"int", 1}, {"float", 1}, {"list", 1}, {"bang", 0}, {"symbol", 0}};
    for (const auto &k : cases) {
        Owner *s = make();
        EXPECT_EQ(outlet_canadd(outlet_new(s, k.type), in), k.accepted) << k.type;
    }
    Owner *y = make();
    proxies_.push_back(proxy_new(y, 1, nullptr));  // y has "anything": everything goes
    EXPECT_EQ(outlet_canadd(outlet_new(make(), "symbol"), inlet_nth(y, 1)), 1);
}

TEST_F(ProxyTest, PlacingAndDeletingProxies) {
    Owner *x = make();
    void *p1 = proxy_new(x, 1, nullptr);
    void *p3 = proxy_append(x, 3, nullptr);
    void *p2 = proxy_insert(x, 2, nullptr, p1);
    void *p0 = proxy_insert(x, 9, nullptr, nullptr);  // no previous: first
    ASSERT_TRUE(p0 && p1 && p2 && p3);
    EXPECT_EQ(inlet_count(x), 5);
    void *order[] = {p0, p1, p2, p3};
    for (long n = 0; n < 4; n++) {
        EXPECT_EQ(proxy_getinletptr(order[n]), inlet_nth(x, n + 1));
        EXPECT_EQ(static_cast<kiv::inlet_record *>(inlet_nth(x, n + 1))->target, order[n]);
    }
    EXPECT_EQ(object_classname(p1), gensym("proxy"));

    // Moving a proxy to another inlet gives the old one back to the owner.
    void *plain = inlet_append(x, x, nullptr, nullptr);
    void *old = proxy_getinletptr(p3);
    proxy_setinletptr(p3, plain);
    EXPECT_EQ(static_cast<kiv::inlet_record *>(old)->target, x);
    EXPECT_EQ(static_cast<kiv::inlet_record *>(plain)->target, p3);
    void *p4 = proxy_new_forinlet(x, 4, nullptr, old);
    EXPECT_EQ(static_cast<kiv::inlet_record *>(old)->target, p4);

    proxy_delete(p0);
    EXPECT_EQ(inlet_count(x), 5);
    EXPECT_EQ(inlet_nth(x, 1), proxy_getinletptr(p1));
    for (void *p : {p1, p2, p3, p4}) proxy_delete(p);
    EXPECT_EQ(inlet_count(x), 1);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
