// Tests of outlets: connecting with its checks, the order and kinds of sends,
// receivers that disconnect during a send, the default list distribution,
// monitors, grabbing, freeing, tracing hooks, and the stack guard that
// silences a top-level patcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/services.h"
#include "kernel/sysmem_internal.h"
#include "kiv/inlet.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "support/atoms.h"
#include "support/patcherdouble.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

// ---- receivers that log what reaches them -------------------------------------------------------

std::vector<std::string> g_log;

struct Receiver {
    object_header header;
    const char *tag;
    void *out;                       // an outlet of its own
    void (*action)(Receiver *self);  // run after logging, when set
    void *arg;
    long count;
};

std::string num(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", f);
    return text;
}

std::string atoms_text(long argc, const atom *argv) {
    std::string t;
    for (long k = 0; k < argc; k++) t += " " + kiv::test::show(argv[k]);
    return t;
}

void log_call(Receiver *x, const std::string &what) {
    g_log.push_back(std::string(x->tag ? x->tag : "?") + ":" + what);
    if (x->action) x->action(x);
}

void *r_bang(Receiver *x) {
    log_call(x, "bang");
    return nullptr;
}
void *r_int(Receiver *x, int64_t v) {
    log_call(x, "int " + std::to_string(v));
    return nullptr;
}
void *r_float(Receiver *x, double f) {
    log_call(x, "float " + num(f));
    return nullptr;
}
void *r_list(Receiver *x, symbol *, long argc, atom *argv) {
    log_call(x, "list" + atoms_text(argc, argv));
    return nullptr;
}
void *r_anything(Receiver *x, symbol *s, long argc, atom *argv) {
    log_call(x, std::string("anything ") + s->name + atoms_text(argc, argv));
    return nullptr;
}
void *r_preset(Receiver *x) {
    log_call(x, "preset");
    return nullptr;
}
void *r_in2(Receiver *x, int64_t v) {
    log_call(x, "in2 " + std::to_string(v));
    return nullptr;
}
void *r_ft1(Receiver *x, double f) {
    log_call(x, "ft1 " + num(f));
    return nullptr;
}
void *r_refuse(Receiver *, symbol *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *r_userconnect(Receiver *x, void *o) {
    log_call(x, o == x->out ? "userconnect own" : "userconnect other");
    return nullptr;
}
void *r_monitor(Receiver *x, symbol *s, void *argc, atom *argv) {
    log_call(x, std::string("monitor ") + s->name + atoms_text(long(reinterpret_cast<intptr_t>(argc)), argv));
    return nullptr;
}

enum : unsigned {
    m_bang = 1,
    m_int = 2,
    m_float = 4,
    m_list = 8,
    m_anything = 16,
    m_preset = 32,
    m_inlets = 64,
    m_checkin = 128,
    m_userconnect = 256,
    m_monitor = 512,
};

class_record *make_class(const char *name, unsigned methods) {
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    auto add = [c](unsigned bit, unsigned want, auto fn, const char *sel, auto... types) {
        if (bit & want) class_addmethod(c, kiv::as_method(fn), sel, types..., 0);
    };
    add(m_bang, methods, &r_bang, "bang");
    add(m_int, methods, &r_int, "int", atomtype_long);
    add(m_float, methods, &r_float, "float", atomtype_float);
    add(m_list, methods, &r_list, "list", atomtype_gimme);
    add(m_anything, methods, &r_anything, "anything", atomtype_gimme);
    add(m_preset, methods, &r_preset, "preset");
    add(m_inlets, methods, &r_in2, "in2", atomtype_long);
    add(m_inlets, methods, &r_ft1, "ft1", atomtype_float);
    add(m_checkin, methods, &r_refuse, "checkin", atomtype_cant);
    add(m_userconnect, methods, &r_userconnect, "userconnect", atomtype_cant);
    add(m_monitor, methods, &r_monitor, "monitor", atomtype_cant);
    return c;
}

class_record *full_class() {
    static class_record *c = make_class("otest_full", m_bang | m_int | m_float | m_list | m_anything | m_preset);
    return c;
}

class OutletTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::outlets_init();
        kiv::test::clear_posts();
        g_log.clear();
    }
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) freeobject(*it);
        kiv::test::clear_posts();
    }
    Receiver *make(class_record *c, const char *tag) {
        auto *x = static_cast<Receiver *>(object_alloc(c));
        x->tag = tag;
        made_.push_back(x);
        return x;
    }
    Receiver *full(const char *tag) { return make(full_class(), tag); }
    // An object with one outlet of the type.
    Receiver *sender(const char *type, const char *tag = "X") {
        Receiver *x = full(tag);
        x->out = outlet_new(x, type);
        return x;
    }
    std::vector<void *> made_;
};

// One send of each kind, with what a full receiver logs for it.
struct SendKind {
    const char *name;
    const char *type;  // the outlet's type
    std::function<void *(void *)> send;
    std::string logged;
};

std::vector<SendKind> send_kinds() {
    return {
        {"untyped bang", nullptr, [](void *o) { return outlet_bang(o); }, "bang"},
        {"typed bang", "bang", [](void *o) { return outlet_bang(o); }, "bang"},
        {"untyped int", nullptr, [](void *o) { return outlet_int(o, 3); }, "int 3"},
        {"typed int", "int", [](void *o) { return outlet_int(o, 3); }, "int 3"},
        {"untyped float", nullptr, [](void *o) { return outlet_float(o, 2.5); }, "float 2.5"},
        {"typed float", "float", [](void *o) { return outlet_float(o, 2.5); }, "float 2.5"},
        {"list", "list",
         [](void *o) {
             atom av[2] = {L(1), L(2)};
             return outlet_list(o, nullptr, 2, av);
         },
         "list 1 2"},
        {"anything", nullptr,
         [](void *o) {
             atom a = L(1);
             return outlet_anything(o, gensym("foo"), 1, &a);
         },
         "anything foo 1"},
        {"selector", nullptr, [](void *o) { return outlet_selector_send(o, gensym("preset")); }, "preset"},
    };
}

// ---- order and kinds of sends -------------------------------------------------------------------

TEST_F(OutletTest, EveryKindCallsTheNewestConnectionFirst) {
    for (const SendKind &k : send_kinds()) {
        SCOPED_TRACE(k.name);
        g_log.clear();
        Receiver *x = sender(k.type);
        Receiver *a = full("A");
        Receiver *b = full("B");
        ASSERT_EQ(outlet_add(x->out, a), 0);
        ASSERT_EQ(outlet_add(x->out, b), 0);
        EXPECT_NE(k.send(x->out), nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"B:" + k.logged, "A:" + k.logged}));
        EXPECT_TRUE(kiv::test::drain_posts().empty());
    }
}

TEST_F(OutletTest, NullAndDisabledOutletsSendNothing) {
    EXPECT_EQ(outlet_int(nullptr, 1), nullptr);
    EXPECT_EQ(outlet_bang(nullptr), nullptr);
    Receiver *x = sender("int");
    Receiver *a = full("A");
    Receiver *m = make(make_class("otest_monitor", m_monitor), "M");
    outlet_add(x->out, a);
    outlet_addmonitor(x->out, m, a, gensym("monitor"), 1);
    static_cast<kiv::outlet_record *>(x->out)->flags |= kiv::outlet_flag_disabled;
    kiv::outlet_refresh_direct(static_cast<kiv::outlet_record *>(x->out));
    for (const SendKind &k : send_kinds()) EXPECT_EQ(k.send(x->out), nullptr) << k.name;
    EXPECT_TRUE(g_log.empty());  // neither the receiver nor the monitor
}

TEST_F(OutletTest, AnythingWithListIsAListAndOtherSelectorsAreLookedUp) {
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    outlet_add(x->out, a);
    atom av[2] = {L(1), F(2.5)};
    outlet_anything(x->out, gensym("list"), 2, av);
    outlet_list(x->out, gensym("ignored"), 2, av);
    atom f = F(3.7);
    outlet_anything(x->out, gensym("int"), 1, &f);  // converted by the entry's argument type
    outlet_anything(x->out, gensym("bang"), 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:list 1 f2.5", "A:list 1 f2.5", "A:int 3", "A:bang"}));
}

TEST_F(OutletTest, SelectorSendIsStrict) {
    Receiver *x = sender(nullptr);
    Receiver *only_anything = make(make_class("otest_anything", m_anything), "N");
    Receiver *a = full("A");
    outlet_add(x->out, only_anything);
    outlet_add(x->out, a);
    outlet_selector_send(x->out, gensym("preset"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:preset"}));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "doesn't understand \"preset\""));
}

TEST_F(OutletTest, UntypedSendsReportWhatTheReceiverLacksAndGoOn) {
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    Receiver *none = make(make_class("otest_none", m_preset), "N");
    outlet_add(x->out, a);
    outlet_add(x->out, none);
    outlet_int(x->out, 4);
    outlet_int(x->out, 5);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:int 4", "A:int 5"}));
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);  // once per send
    for (const auto &p : posts) {
        EXPECT_EQ(p.text, "doesn't understand \"int\"");
        EXPECT_EQ(p.object, none);
    }

    // A receiver freed while still connected is a bad receiver, never read.
    Receiver *gone = full("G");
    outlet_add(x->out, gone);
    freeobject(gone);
    g_log.clear();
    outlet_bang(x->out);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:bang"}));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "bad receiver"));
    outlet_rm(x->out, gone);
}

// The replacements that a class gets after a cord to one of its objects was made.
void *r_bang_new(Receiver *x) {
    log_call(x, "new bang");
    return nullptr;
}
void *r_int_new(Receiver *x, int64_t v) {
    log_call(x, "new int " + std::to_string(v));
    return nullptr;
}
void *r_float_new(Receiver *x, double f) {
    log_call(x, "new float " + num(f));
    return nullptr;
}

TEST_F(OutletTest, UntypedSendsCallTheMethodTheClassHasNowNotTheOneFoundBefore) {
    struct Case {
        const char *name;
        unsigned before;  // methods of the class when the cord is made
        std::function<void *(void *)> send;
        std::function<void(class_record *)> change;
        std::vector<std::string> logged;  // two sends before the change, two after
    };
    const std::vector<Case> cases = {
        {"bang replaced", m_bang, [](void *o) { return outlet_bang(o); },
         [](class_record *c) { class_addmethod(c, kiv::as_method(&r_bang_new), "bang", 0); },
         {"R:bang", "R:bang", "R:new bang", "R:new bang"}},
        {"float replaced", m_float, [](void *o) { return outlet_float(o, 1.5); },
         [](class_record *c) { class_addmethod(c, kiv::as_method(&r_float_new), "float", atomtype_float, 0); },
         {"R:float 1.5", "R:float 1.5", "R:new float 1.5", "R:new float 1.5"}},
        {"int replaced", m_int, [](void *o) { return outlet_int(o, 7); },
         [](class_record *c) { class_addmethod(c, kiv::as_method(&r_int_new), "int", atomtype_long, 0); },
         {"R:int 7", "R:int 7", "R:new int 7", "R:new int 7"}},
        // No int method when the cord is made: the sends are not understood
        // until one is added.
        {"int added", m_float, [](void *o) { return outlet_int(o, 7); },
         [](class_record *c) { class_addmethod(c, kiv::as_method(&r_int_new), "int", atomtype_long, 0); },
         {"R:new int 7", "R:new int 7"}},
    };
    int k = 0;
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        std::string cname = "otest_later_" + std::to_string(k++);
        class_record *c = make_class(cname.c_str(), t.before);
        Receiver *x = sender(nullptr);
        Receiver *r = make(c, "R");
        ASSERT_EQ(outlet_add(x->out, r), 0);
        g_log.clear();
        t.send(x->out);
        t.send(x->out);
        t.change(c);
        t.send(x->out);
        t.send(x->out);
        EXPECT_EQ(g_log, t.logged);
        kiv::test::clear_posts();
    }
}

TEST_F(OutletTest, UntypedSendsCallAMethodTheObjectGetsOfItsOwnAfterTheCord) {
    class_record *c = make_class("otest_own_later", m_bang);
    Receiver *x = sender(nullptr);
    Receiver *r = make(c, "R");
    ASSERT_EQ(outlet_add(x->out, r), 0);
    g_log.clear();
    outlet_bang(x->out);
    outlet_bang(x->out);
    ASSERT_EQ(object_addmethod(r, kiv::as_method(&r_bang_new), "bang", 0), KIV_ERR_NONE);
    outlet_bang(x->out);
    EXPECT_EQ(g_log, (std::vector<std::string>{"R:bang", "R:bang", "R:new bang"}));
}

TEST_F(OutletTest, AReceiverWhoseBlockIsFreedWithoutFreeobjectIsNeverCalledThroughWhatWasKept) {
    Receiver *x = sender(nullptr);
    Receiver *r = full("R");
    ASSERT_EQ(outlet_add(x->out, r), 0);
    g_log.clear();
    outlet_bang(x->out);
    outlet_bang(x->out);
    ASSERT_EQ(g_log.size(), 2u);
    sysmem_freeptr(r);  // a plain block free: the object's magic is still in it
    g_log.clear();
    kiv::test::clear_posts();
    outlet_bang(x->out);
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "bad receiver"));
    outlet_rm(x->out, r);
}

TEST_F(OutletTest, AFreedReceiverIsNeverCalledThroughWhatAnUntypedSendFoundBefore) {
    class_record *withinlets = make_class("otest_freed_inlet", m_inlets);
    // The receiver alone (the send calls what its cord keeps straight away) and
    // beside an inlet (through the walk of several cords).
    for (bool beside_inlet : {false, true})
    for (const SendKind &k : send_kinds()) {
        if (k.type || k.name == std::string("anything") || k.name == std::string("selector")) continue;
        SCOPED_TRACE(std::string(k.name) + (beside_inlet ? ", beside an inlet" : ", alone"));
        Receiver *x = sender(nullptr);
        Receiver *r = full("R");
        // A float inlet of another object: its target's method is what the send finds.
        Receiver *owner = make(withinlets, "I");
        void *in = floatin(owner, 1);
        outlet_add(x->out, r);
        if (beside_inlet) outlet_add(x->out, in);
        g_log.clear();
        k.send(x->out);
        k.send(x->out);
        EXPECT_EQ(g_log.size(), !beside_inlet || k.name == std::string("untyped bang") ? 2u : 4u);
        freeobject(r);
        freeobject(owner);  // takes its inlet and that inlet's cord with it
        g_log.clear();
        kiv::test::clear_posts();
        k.send(x->out);
        EXPECT_TRUE(g_log.empty());
        EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "bad receiver"));
        outlet_rm(x->out, r);
    }
}

void *r_list_new(Receiver *x, symbol *, long argc, atom *argv) {
    log_call(x, "new list" + atoms_text(argc, argv));
    return nullptr;
}

// A list send keeps the receiver's "list" method on the cord after the first
// list; what it keeps must never outlive the method or the receiver.
TEST_F(OutletTest, ListSendsNeverCallAListMethodThatNoLongerHolds) {
    struct Case {
        const char *name;
        const char *type;  // the outlet's type
        // Between the first two lists and the last: changes the class or frees
        // the receiver; answers whether the receiver is still there.
        std::function<bool(class_record *, Receiver *)> change;
        std::vector<std::string> logged;
        const char *posted;  // after the change, or null
    };
    const std::vector<Case> cases = {
        {"method replaced", "list",
         [](class_record *c, Receiver *) {
             class_addmethod(c, kiv::as_method(&r_list_new), "list", atomtype_gimme, 0);
             return true;
         },
         {"R:list 1 2", "R:list 1 2", "R:new list 1 2"}, nullptr},
        {"method replaced, untyped outlet", nullptr,
         [](class_record *c, Receiver *) {
             class_addmethod(c, kiv::as_method(&r_list_new), "list", atomtype_gimme, 0);
             return true;
         },
         {"R:list 1 2", "R:list 1 2", "R:new list 1 2"}, nullptr},
        {"receiver freed", "list",
         [](class_record *, Receiver *r) {
             freeobject(r);
             return false;
         },
         {"R:list 1 2", "R:list 1 2"}, "getfn (list): corrupt object"},
        {"receiver's block freed without freeobject", nullptr,
         [](class_record *, Receiver *r) {
             sysmem_freeptr(r);
             return false;
         },
         {"R:list 1 2", "R:list 1 2"}, "getfn (list): corrupt object"},
    };
    int k = 0;
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        std::string cname = "otest_listkept_" + std::to_string(k++);
        class_record *c = make_class(cname.c_str(), m_list);
        Receiver *x = sender(t.type);
        auto *r = static_cast<Receiver *>(object_alloc(c));  // freed by the case or below
        r->tag = "R";
        ASSERT_EQ(outlet_add(x->out, r), 0);
        atom av[2] = {L(1), L(2)};
        g_log.clear();
        outlet_list(x->out, nullptr, 2, av);
        outlet_list(x->out, nullptr, 2, av);
        outlet_list(x->out, nullptr, 0, av);  // an empty list reaches nobody
        kiv::test::clear_posts();
        bool alive = t.change(c, r);
        outlet_list(x->out, nullptr, 2, av);
        EXPECT_EQ(g_log, t.logged);
        auto posts = kiv::test::drain_posts();
        if (t.posted)
            EXPECT_TRUE(kiv::test::has_post(posts, t.posted));
        else
            EXPECT_TRUE(posts.empty());
        outlet_rm(x->out, r);
        if (alive) freeobject(r);
    }
}

// What a cord keeps for lists is for lists only: the other kinds sent through
// the same cord, before and after, reach their own methods, and a receiver
// without a "list" method goes on spreading the atoms over its inlets.
TEST_F(OutletTest, ListsAndOtherKindsThroughOneCordEachReachTheirOwnMethod) {
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    ASSERT_EQ(outlet_add(x->out, a), 0);
    atom av[2] = {L(1), L(2)};
    g_log.clear();
    outlet_float(x->out, 1.5);
    outlet_list(x->out, nullptr, 2, av);
    outlet_float(x->out, 2.5);
    outlet_list(x->out, nullptr, 2, av);
    outlet_int(x->out, 3);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:float 1.5", "A:list 1 2", "A:float 2.5", "A:list 1 2", "A:int 3"}));

    Receiver *s = make(make_class("otest_listkept_spread", m_int | m_inlets), "S");
    floatin(s, 1);
    Receiver *y = sender("list");
    ASSERT_EQ(outlet_add(y->out, s), 0);
    g_log.clear();
    for (int i = 0; i < 3; i++) outlet_list(y->out, nullptr, 2, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"S:ft1 2", "S:int 1", "S:ft1 2", "S:int 1", "S:ft1 2", "S:int 1"}));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OutletTest, TypedIntOutletToAnObjectWithOnlyFloatDeliversOnlyThroughAnInlet) {
    class_record *floats = make_class("otest_floatonly", m_float);
    Receiver *x = sender("int");
    Receiver *direct = make(floats, "D");
    Receiver *viainlet = make(floats, "V");
    void *in = inlet_new(viainlet, "float");
    ASSERT_EQ(outlet_add(x->out, direct), 0);  // accepted: it has a float method
    ASSERT_EQ(outlet_add(x->out, in), 0);
    EXPECT_NE(outlet_int(x->out, 3), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"V:float 3"}));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OutletTest, AFreeStandingOutletResendsWhatItReceives) {
    void *hub = outlet_new(nullptr, nullptr);
    Receiver *x = sender("int");
    Receiver *y = sender(nullptr);
    Receiver *a = full("A");
    outlet_add(hub, a);
    ASSERT_EQ(outlet_add(x->out, hub), 0);
    ASSERT_EQ(outlet_add(y->out, hub), 0);
    outlet_int(x->out, 7);  // typed: the outlet's cached "int"
    atom av[2] = {L(1), L(2)};
    outlet_list(y->out, nullptr, 2, av);  // a header-only receiver's "list"
    atom s = S("x");
    outlet_anything(y->out, gensym("foo"), 1, &s);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:int 7", "A:list 1 2", "A:anything foo [x]"}));
    EXPECT_EQ(outlet_hasconnections(x->out), 1);
    outlet_rm(x->out, hub);
    outlet_rm(y->out, hub);
    EXPECT_EQ(outlet_hasconnections(x->out), 0);
    freeobject(hub);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// ---- connecting ---------------------------------------------------------------------------------

TEST_F(OutletTest, ConnectionChecks) {
    struct Case {
        const char *outlet_type;
        unsigned methods;
        long result;
        std::vector<std::string> posts;
    };
    const Case cases[] = {
        {"bang", m_preset, 1, {}},  // no bang, anything or checkin: refused without a message
        {"bang", m_anything, 0, {}},
        {"bang", m_bang, 0, {}},
        {"int", m_float, 0, {}},
        {"float", m_int, 0, {}},
        {"list", m_float, 0, {}},
        {"list", m_preset, 1, {}},
        {"symbol", m_int | m_float, 1, {}},
        {"symbol", m_anything, 0, {}},
        {nullptr, m_preset, 0, {}},  // untyped: every destination
        {"bang", m_checkin | m_bang, 1, {"can't connect (otest_full) to (otest_case)", "(doesn't match \"bang\")"}},
        {nullptr, m_checkin, 0, {}},  // the check is for typed outlets only
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        Receiver *x = sender(c.outlet_type);
        Receiver *d = make(make_class("otest_case", c.methods), "D");
        EXPECT_EQ(outlet_canadd(x->out, d), c.result == 0 ? 1 : 0);
        EXPECT_TRUE(kiv::test::drain_posts().empty());  // canadd posts nothing
        EXPECT_EQ(outlet_add(x->out, d), c.result);
        std::vector<std::string> posted;
        for (const auto &p : kiv::test::drain_posts()) posted.push_back(p.text);
        EXPECT_EQ(posted, c.posts);
        EXPECT_EQ(outlet_isconnectedto(x->out, d), c.result == 0 ? 1 : 0);
    }
}

TEST_F(OutletTest, ConnectionRefusalsReport) {
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    EXPECT_EQ(outlet_add(x->out, a), 0);
    EXPECT_EQ(outlet_add(x->out, a), 1);
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "outlet_add: already in table");
    EXPECT_EQ(posts[0].kind, POSTKIND_WARNING);
    EXPECT_EQ(posts[0].object, a);

    EXPECT_EQ(outlet_add(x->out, nullptr), 1);
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // Something that is not an outlet.
    EXPECT_EQ(outlet_add(a, x), 1);
    EXPECT_EQ(outlet_canadd(a, x), 0);
    outlet_rm(a, x);
    posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);  // add and rm report; canadd does not
    for (const auto &p : posts) {
        EXPECT_EQ(p.text, "chainapply");
        EXPECT_EQ(p.kind, POSTKIND_BUG);
    }

    outlet_rm(x->out, full("B"));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "outlet_rm: wasn't in table", POSTKIND_BUG));
    EXPECT_EQ(outlet_isconnectedto(x->out, a), 1);
}

TEST_F(OutletTest, IsConnectedToCountsInletsOfTheObject) {
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    Receiver *b = full("B");
    void *in = intin(b, 2);
    outlet_add(x->out, a);
    outlet_add(x->out, in);
    EXPECT_EQ(outlet_isconnectedto(x->out, a), 1);
    EXPECT_EQ(outlet_isconnectedto(x->out, b), 1);
    EXPECT_EQ(outlet_isconnectedto(x->out, in), 1);
    EXPECT_EQ(outlet_isconnectedto(x->out, x), 0);
    EXPECT_EQ(outlet_isconnectedto(x->out, nullptr), 0);
}

TEST_F(OutletTest, NotifyCallsTheOwnersUserconnect) {
    Receiver *x = make(make_class("otest_userconnect", m_userconnect), "U");
    x->out = outlet_new(x, nullptr);
    outlet_notify(x->out);
    Receiver *y = sender(nullptr);
    outlet_notify(y->out);  // no such method: nothing
    EXPECT_EQ(g_log, (std::vector<std::string>{"U:userconnect own"}));
}

// ---- receivers that disconnect during a send ----------------------------------------------------

TEST_F(OutletTest, AReceiverMayRemoveConnectionsDuringEveryKindOfSend) {
    // Three receivers are called C, B, A. Once, B removes a connection of the
    // outlet: its own, the one to be called next (A), or the one already called (C).
    struct Removal {
        const char *what;
        int target;  // 0 B itself, 1 A, 2 C
        std::vector<std::string> called;
    };
    const Removal removals[] = {
        {"itself", 0, {"C", "B", "A"}},
        {"the next", 1, {"C", "B"}},
        {"the one before", 2, {"C", "B", "A"}},
    };
    for (const SendKind &k : send_kinds()) {
        for (const Removal &r : removals) {
            SCOPED_TRACE(std::string(k.name) + ", removing " + r.what);
            Receiver *x = sender(k.type);
            Receiver *a = full("A");
            Receiver *b = full("B");
            Receiver *c = full("C");
            outlet_add(x->out, a);
            outlet_add(x->out, b);
            outlet_add(x->out, c);
            Receiver *targets[] = {b, a, c};
            b->arg = x->out;
            b->count = reinterpret_cast<intptr_t>(targets[r.target]);
            b->action = [](Receiver *self) {
                self->action = nullptr;
                outlet_rm(self->arg, reinterpret_cast<Receiver *>(self->count));
            };
            g_log.clear();
            k.send(x->out);
            std::vector<std::string> called;
            for (const auto &line : g_log) called.push_back(line.substr(0, 1));
            EXPECT_EQ(called, r.called);
            EXPECT_EQ(outlet_isconnectedto(x->out, targets[r.target]), 0);
            long left = 0;
            for (Receiver *t : {a, b, c}) left += outlet_isconnectedto(x->out, t);
            EXPECT_EQ(left, 2);
        }
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OutletTest, AReceiverMayFreeTheSenderDuringEveryKindOfSend) {
    for (const SendKind &k : send_kinds()) {
        SCOPED_TRACE(k.name);
        Receiver *x = sender(k.type);
        Receiver *a = full("A");
        Receiver *b = full("B");
        outlet_add(x->out, a);
        outlet_add(x->out, b);
        b->arg = x;
        b->action = [](Receiver *self) {
            self->action = nullptr;
            freeobject(self->arg);  // the sender, its outlet and the outlet's connections
        };
        g_log.clear();
        EXPECT_NE(k.send(x->out), nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"B:" + k.logged}));
        EXPECT_FALSE(kiv::object_is_valid(x));
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// ---- connections and independent schedulers ----------------------------------------------------

void *count_int(Receiver *x, int64_t) {
    x->count++;
    return nullptr;
}

// A clock of the sender's own scheduler: sends, then sets itself again.
std::atomic<long> g_ticks{0};
void clock_send_tick(Receiver *x) {
    outlet_int(x->out, 1);
    g_ticks.fetch_add(1);
    clock_fdelay(static_cast<struct clock *>(x->arg), 1);
}

TEST_F(OutletTest, ConnectionsChangeUnderTheRunLockOfTheOwnersScheduler) {
    // The sender lives on a scheduler of its own, run by another thread whose
    // clock sends out of the sender's outlet while this thread disconnects and
    // reconnects one of its receivers. Each change waits for the running pass,
    // so no send walks a connection that is being freed.
    class_record *counter = make_class("otest_counter", 0);
    class_addmethod(counter, kiv::as_method(&count_int), "int", atomtype_long, 0);
    Receiver *x = sender("int");
    Receiver *moving = make(counter, "M");
    Receiver *staying = make(counter, "S");
    ASSERT_EQ(outlet_add(x->out, staying), 0);
    ASSERT_EQ(outlet_add(x->out, moving), 0);

    scheduler *s = scheduler_new();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(object_obex_store(x, gensym("#S"), s), 0);
    ASSERT_EQ(scheduler_fromobject(x), s);
    struct clock *c = clock_new_withscheduler(x, kiv::as_method(&clock_send_tick), s);
    ASSERT_NE(c, nullptr);
    x->arg = c;
    g_ticks.store(0);
    clock_fdelay(c, 1);

    std::atomic<bool> stop{false};
    std::thread runner([&] {
        double t = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            scheduler_run(s, t += 1);
            std::this_thread::yield();  // let the other thread take the lock between passes
        }
    });
    long changes = 0;
    while (changes < 20000 || g_ticks.load() < 1000) {
        outlet_rm(x->out, moving);
        outlet_add(x->out, moving);
        ++changes;
    }
    stop.store(true);
    runner.join();

    EXPECT_GE(g_ticks.load(), 1000);
    EXPECT_EQ(staying->count, g_ticks.load());  // every send reached the receiver that stayed
    EXPECT_LE(moving->count, g_ticks.load());
    EXPECT_EQ(outlet_isconnectedto(x->out, moving), 1);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    freeobject(c);
    object_free(s);
}

// ---- the default list distribution --------------------------------------------------------------

TEST_F(OutletTest, ListsSpreadOverTheExtraInletsAndTheFirstAtomGoesLast) {
    class_record *c = make_class("otest_spread", m_int | m_float | m_inlets);
    struct Case {
        std::vector<atom> atoms;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {{L(5), F(2.5), S("foo"), L(7)}, {"R:ft1 2.5", "R:int 5"}},  // foo uses up inlet 2, 7 finds none
        {{F(1.5), L(3), L(4)}, {"R:ft1 3", "R:in2 4", "R:float 1.5"}},
        {{S("foo"), L(3)}, {"R:ft1 3"}},  // a symbol first is dropped
        {{L(9)}, {"R:int 9"}},
    };
    for (const Case &k : cases) {
        g_log.clear();
        Receiver *r = make(c, "R");
        intin(r, 2);  // made right to left: ft1 is the first extra inlet
        floatin(r, 1);
        Receiver *x = sender(nullptr);
        outlet_add(x->out, r);
        std::vector<atom> av = k.atoms;
        outlet_list(x->out, nullptr, short(av.size()), av.data());
        EXPECT_EQ(g_log, k.logged);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OutletTest, StdlistPrefersAListMethodAndIgnoresEmptyLists) {
    Receiver *a = full("A");
    atom av[2] = {L(1), L(2)};
    stdlist(a, gensym("list"), 2, av);
    stdlist(a, gensym("list"), 0, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:list 1 2"}));

    // A list with no receiver method at all: the first atom is not understood.
    Receiver *none = make(make_class("otest_nolist", m_preset), "N");
    stdlist(none, gensym("list"), 2, av);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "doesn't understand \"int\""));
}

// ---- monitors -----------------------------------------------------------------------------------

TEST_F(OutletTest, MonitorsHearEachMessageBeforeTheDestination) {
    class_record *mc = make_class("otest_monitor2", m_monitor);
    struct Case {
        const char *type;
        std::function<void(void *)> send;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"int", [](void *o) { outlet_int(o, 3); }, {"M:monitor int 3", "A:int 3"}},
        {nullptr, [](void *o) { outlet_float(o, 1.5); }, {"M:monitor float f1.5", "A:float 1.5"}},
        {"bang", [](void *o) { outlet_bang(o); }, {"M:monitor bang", "A:bang"}},
        {"list",
         [](void *o) {
             atom av[2] = {L(1), L(2)};
             outlet_list(o, nullptr, 2, av);
         },
         {"M:monitor list 1 2", "A:list 1 2"}},
        {"list", [](void *o) { outlet_list(o, nullptr, 0, nullptr); }, {"M:monitor list"}},  // nothing delivered
        {nullptr,
         [](void *o) {
             atom a = S("x");
             outlet_anything(o, gensym("foo"), 1, &a);
         },
         {"M:monitor foo [x]", "A:anything foo [x]"}},
    };
    for (const Case &k : cases) {
        g_log.clear();
        Receiver *x = sender(k.type);
        Receiver *a = full("A");
        Receiver *m = make(mc, "M");
        outlet_add(x->out, a);
        outlet_addmonitor(x->out, m, a, gensym("monitor"), 1);
        k.send(x->out);
        EXPECT_EQ(g_log, k.logged);
        outlet_removemonitor(x->out, a, gensym("monitor"), 1);
        g_log.clear();
        k.send(x->out);
        EXPECT_EQ(g_log.size(), k.logged.size() - 1);  // the destination alone
    }
}

// A monitor called on one thread while another takes it off its connection:
// the removal returns only once the call has ended, so the monitor's owner
// may free it as soon as the removal returns.
std::atomic<int> g_monitor_entered{0}, g_monitor_left{0};
std::atomic<bool> g_monitor_release{false};
void *blocking_monitor(Receiver *, symbol *, void *, atom *) {
    g_monitor_entered++;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_monitor_release && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_monitor_left++;
    return nullptr;
}

TEST_F(OutletTest, RemovingAMonitorWaitsForItsCallOnAnotherThread) {
    class_record *c = class_new("otest_blockingmonitor", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&blocking_monitor), "monitor", atomtype_cant, 0);
    Receiver *x = sender("int");
    Receiver *d = make(make_class("otest_quietint", m_int), "D");
    Receiver *m = make(c, "M");
    outlet_add(x->out, d);
    for (bool whole_removal : {true, false}) {
        SCOPED_TRACE(whole_removal ? "outlet_removemonitor" : "outlet_forgetmonitor");
        g_monitor_entered = 0;
        g_monitor_left = 0;
        g_monitor_release = false;
        outlet_addmonitor(x->out, m, d, gensym("monitor"), 1);
        std::thread sending([&] { outlet_int(x->out, 1); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_monitor_entered == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(g_monitor_entered, 1);
        std::atomic<bool> removed{false};
        std::thread removing([&] {
            if (whole_removal)
                outlet_removemonitor(x->out, d, gensym("monitor"), 1);
            else
                kiv::outlet_forgetmonitor(x->out, d, gensym("monitor"), m, 1);
            removed = true;
        });
        // The removal may not return while the call is under way (given a
        // second to do so wrongly).
        auto second = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!removed && std::chrono::steady_clock::now() < second)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(removed);
        g_monitor_release = true;
        removing.join();
        sending.join();
        EXPECT_TRUE(removed);
        EXPECT_EQ(g_monitor_left, 1);
        outlet_int(x->out, 2);
        EXPECT_EQ(g_monitor_entered, 1);  // taken off: not called again
    }
    g_log.clear();
}

TEST_F(OutletTest, MonitorFlagsKeepTheConnectionsOwnBit) {
    // An int outlet to an object without "int": the cached function is the
    // no-op, which the connection remembers whatever the monitor flags are.
    Receiver *x = sender("int");
    Receiver *d = make(make_class("otest_floatonly2", m_float), "D");
    Receiver *m = make(make_class("otest_monitor3", m_monitor), "M");
    outlet_add(x->out, d);
    auto *c = static_cast<kiv::outlet_record *>(x->out)->connections;
    EXPECT_EQ(c->monitorflags, kiv::connection_flag_indirect);
    outlet_addmonitor(x->out, m, d, gensym("monitor"), 3);
    EXPECT_EQ(c->monitorflags, kiv::connection_flag_indirect | 3u);
    outlet_int(x->out, 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"M:monitor int 1"}));
    outlet_removemonitor(x->out, d, gensym("monitor"), -1);
    EXPECT_EQ(c->monitorflags, kiv::connection_flag_indirect);
}

// A send of one connection skips the shared frame on what the outlet keeps of
// its connections, monitors and flags; every change of one of them must keep
// it, or a send would miss a new connection, a monitor, a probe or a silence,
// or call one that is gone. After each change the next send reaches exactly
// the destinations then connected (the newest first), for typed and untyped
// outlets, into an object and into an inlet of another object.
TEST_F(OutletTest, EveryChangeOfAnOutletIsSeenByItsNextSend) {
    kiv::test::PatcherDouble patchers;
    void *top = patchers.make();
    class_record *inlets = make_class("otest_directinlets", m_int | m_float | m_inlets);
    class_record *monitors = make_class("otest_directmonitor", m_monitor);
    struct Kind {
        const char *name;
        const char *type;
        std::function<void *(void *)> send;
        const char *object;   // what the object A logs
        const char *inlet;    // what B logs through its inlet
        const char *monitor;  // what the monitor logs
        bool integer;
    };
    const Kind kinds[] = {
        {"typed float", "float", [](void *o) { return outlet_float(o, 2.5); }, "float 2.5", "ft1 2.5",
         "monitor float f2.5", false},
        {"untyped float", nullptr, [](void *o) { return outlet_float(o, 2.5); }, "float 2.5", "ft1 2.5",
         "monitor float f2.5", false},
        {"typed int", "int", [](void *o) { return outlet_int(o, 3); }, "int 3", "in2 3", "monitor int 3", true},
        {"untyped int", nullptr, [](void *o) { return outlet_int(o, 3); }, "int 3", "in2 3", "monitor int 3", true},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Receiver *x = sender(k.type);
        kiv::test::PatcherDouble::place(x, top);
        Receiver *a = full("A");
        Receiver *b = make(inlets, "B");
        Receiver *c = full("C");
        void *bin = k.integer ? intin(b, 2) : floatin(b, 1);
        Receiver *m = make(monitors, "M");
        auto *o = static_cast<kiv::outlet_record *>(x->out);
        int marker = 0;
        const std::string A = std::string("A:") + k.object, B = std::string("B:") + k.inlet,
                          C = std::string("C:") + k.object, M = std::string("M:") + k.monitor;
        struct Step {
            const char *what;
            std::function<void()> change;
            std::vector<std::string> reached;
            bool sent;  // the send answers that it was made
        };
        const std::vector<Step> steps = {
            {"no connection", [] {}, {}, true},
            {"connect the object", [&] { ASSERT_EQ(outlet_add(x->out, a), 0); }, {A}, true},
            {"connect the inlet", [&] { ASSERT_EQ(outlet_add(x->out, bin), 0); }, {B, A}, true},
            {"disconnect the object", [&] { outlet_rm(x->out, a); }, {B}, true},
            {"monitor on", [&] { outlet_addmonitor(x->out, m, bin, gensym("monitor"), 1); }, {M, B}, true},
            {"monitor off", [&] { outlet_removemonitor(x->out, bin, gensym("monitor"), 1); }, {B}, true},
            {"probe on", [&] { outlet_setprobe(x->out, &marker); }, {B}, true},
            {"probe off", [&] { outlet_setprobe(x->out, nullptr); }, {B}, true},
            {"silenced",
             [&] {
                 outlet_overflow_disable(x);
                 kiv::sched_runqueue();
             },
             {},
             false},
            {"silence lifted",
             [&] {
                 const auto errors = patchers.errors();
                 ASSERT_FALSE(errors.empty());
                 freeobject(errors.back().object);  // as "errordismissed" does
             },
             {B},
             true},
            {"disconnect the inlet", [&] { outlet_rm(x->out, bin); }, {}, true},
            {"connect the object again", [&] { ASSERT_EQ(outlet_add(x->out, a), 0); }, {A}, true},
            {"the one cord moved to another object",
             [&] {
                 outlet_rm(x->out, a);
                 ASSERT_EQ(outlet_add(x->out, c), 0);
             },
             {C},
             true},
            {"disabled", [&] { kiv::outlet_disable(o); }, {}, false},
            // A probe set and taken off changes only its own flag.
            {"probe on while disabled", [&] { outlet_setprobe(x->out, &marker); }, {}, false},
            {"probe off while disabled", [&] { outlet_setprobe(x->out, nullptr); }, {}, false},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            g_log.clear();
            for (int round = 0; round < 2; round++) {  // the first send may keep a method for the second
                void *answer = k.send(x->out);
                EXPECT_EQ(answer != nullptr, step.sent);
            }
            std::vector<std::string> twice = step.reached;
            twice.insert(twice.end(), step.reached.begin(), step.reached.end());
            EXPECT_EQ(g_log, twice);
            if (std::string(step.what) == "probe on") {
                symbol *s = nullptr;
                int32_t argc = 0;
                atom *argv = nullptr;
                EXPECT_NE(outlet_getlastmessage(x->out, &s, &argc, &argv, nullptr), 0);
                EXPECT_EQ(argc, 1);
                sysmem_freeptr(argv);
            }
        }
        EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
        EXPECT_EQ(kiv::outlet_sendstate_current().depth, 0);
    }
}

// A list send takes its direct path only while the outlet has one connection
// that nothing watches: every change of the outlet is seen by the next list,
// whatever the outlet's type.
TEST_F(OutletTest, EveryChangeOfAnOutletIsSeenByItsNextList) {
    class_record *monitors = make_class("otest_listmonitor", m_monitor);
    for (const char *type : {"list", (const char *)nullptr, "float", "anything"}) {
        SCOPED_TRACE(type ? type : "untyped");
        Receiver *x = sender(type);
        Receiver *a = full("A");
        Receiver *b = full("B");
        Receiver *m = make(monitors, "M");
        auto *o = static_cast<kiv::outlet_record *>(x->out);
        int marker = 0;
        struct Step {
            const char *what;
            std::function<void()> change;
            std::vector<std::string> reached;
            bool sent;
        };
        const std::vector<Step> steps = {
            {"no connection", [] {}, {}, true},
            {"connect A", [&] { ASSERT_EQ(outlet_add(x->out, a), 0); }, {"A:list 1 2"}, true},
            {"connect B", [&] { ASSERT_EQ(outlet_add(x->out, b), 0); }, {"B:list 1 2", "A:list 1 2"}, true},
            {"disconnect A", [&] { outlet_rm(x->out, a); }, {"B:list 1 2"}, true},
            {"monitor on", [&] { outlet_addmonitor(x->out, m, b, gensym("monitor"), 1); },
             {"M:monitor list 1 2", "B:list 1 2"}, true},
            {"monitor off", [&] { outlet_removemonitor(x->out, b, gensym("monitor"), 1); }, {"B:list 1 2"}, true},
            {"probe on", [&] { outlet_setprobe(x->out, &marker); }, {"B:list 1 2"}, true},
            {"probe off", [&] { outlet_setprobe(x->out, nullptr); }, {"B:list 1 2"}, true},
            {"disabled",
             [&] {
                 o->flags |= kiv::outlet_flag_disabled;
                 kiv::outlet_refresh_direct(o);
             },
             {},
             false},
            {"enabled",
             [&] {
                 o->flags &= uint8_t(~kiv::outlet_flag_disabled);
                 kiv::outlet_refresh_direct(o);
             },
             {"B:list 1 2"},
             true},
            {"disconnect B", [&] { outlet_rm(x->out, b); }, {}, true},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            g_log.clear();
            for (int round = 0; round < 2; round++) {  // the first list may keep a method for the second
                atom av[2] = {L(1), L(2)};
                void *answer = outlet_list(x->out, nullptr, 2, av);
                EXPECT_EQ(answer != nullptr, step.sent);
            }
            std::vector<std::string> twice = step.reached;
            twice.insert(twice.end(), step.reached.begin(), step.reached.end());
            EXPECT_EQ(g_log, twice);
        }
        EXPECT_EQ(kiv::outlet_sendstate_current().busy, 0);
    }
}

// The outermost send of a thread marks itself for its duration, whichever path
// it takes; the sends it makes see the mark, and it is gone after.
struct MarkSeen {
    std::vector<int32_t> marks;
};
MarkSeen g_marks;
void note_mark(Receiver *) { g_marks.marks.push_back(kiv::outlet_sendstate_current().busy); }
void forward_float(Receiver *x) {
    note_mark(x);
    outlet_float(x->out, 1.5);
}

TEST_F(OutletTest, TheOutermostSendMarksItsThreadWhileItRuns) {
    class_record *inlets = make_class("otest_markinlets", m_float | m_inlets);
    struct Case {
        const char *name;
        const char *type;
        bool inlet;  // the relay's outlet leads to an inlet
    };
    const Case cases[] = {
        {"typed into an object", "float", false},
        {"typed into an inlet", "float", true},
        {"untyped into an object", nullptr, false},
        {"untyped into an inlet", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Receiver *x = sender(c.type, "X");
        Receiver *relay = full("R");
        relay->out = outlet_new(relay, c.type);
        relay->action = forward_float;
        Receiver *end = make(inlets, "E");
        end->action = note_mark;
        void *dest = c.inlet ? floatin(end, 1) : static_cast<void *>(end);
        ASSERT_EQ(outlet_add(x->out, relay), 0);
        ASSERT_EQ(outlet_add(relay->out, dest), 0);
        for (int round = 0; round < 3; round++) {  // a cord keeps a method for the next round
            g_marks.marks.clear();
            g_log.clear();
            EXPECT_EQ(kiv::outlet_sendstate_current().busy, 0);
            EXPECT_NE(outlet_float(x->out, 2.5), nullptr);
            EXPECT_EQ(g_marks.marks, (std::vector<int32_t>{1, 1}));
            EXPECT_EQ(g_log, (std::vector<std::string>{"R:float 2.5", c.inlet ? "E:ft1 1.5" : "E:float 1.5"}));
            EXPECT_EQ(kiv::outlet_sendstate_current().busy, 0);
        }
        relay->action = nullptr;
        end->action = nullptr;
    }
}

// An untyped outlet's cord keeps what its first send of a kind found and
// calls it on the next; every kind of destination gets each value, in order,
// also when the kinds alternate (each change of kind refills what is kept).
TEST_F(OutletTest, UntypedSendsReachEveryKindOfDestinationWithTheirValuesInOrder) {
    class_record *owners = make_class("otest_untyped_dest", m_bang | m_int | m_float | m_inlets);
    struct Case {
        const char *name;
        std::function<void *(Receiver *)> dest;  // made on the owner "O"
        bool numbers_only;                        // a typed inlet: ints and floats only
        std::vector<std::string> logged;
    };
    int32_t where = 0;
    const std::vector<Case> cases = {
        {"object", [](Receiver *o) { return static_cast<void *>(o); }, false,
         {"O:int 3", "O:int 4", "O:float 2.5", "O:float -1.5", "O:bang", "O:bang", "O:int 5", "O:float 7"}},
        {"int inlet", [](Receiver *o) { return intin(o, 2); }, true,
         {"O:in2 3", "O:in2 4", "O:in2 2", "O:in2 -1", "O:in2 5", "O:in2 7"}},
        {"float inlet", [](Receiver *o) { return floatin(o, 1); }, true,
         {"O:ft1 3", "O:ft1 4", "O:ft1 2.5", "O:ft1 -1.5", "O:ft1 5", "O:ft1 7"}},
        {"untyped inlet", [](Receiver *o) { return inlet_new(o, nullptr); }, false,
         {"O:int 3", "O:int 4", "O:float 2.5", "O:float -1.5", "O:bang", "O:bang", "O:int 5", "O:float 7"}},
        {"proxy", [&where](Receiver *o) { return proxy_new(o, 1, &where); }, false,
         {"O:int 3", "O:int 4", "O:float 2.5", "O:float -1.5", "O:bang", "O:bang", "O:int 5", "O:float 7"}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        Receiver *x = sender(nullptr);
        Receiver *o = make(owners, "O");
        void *d = t.dest(o);
        ASSERT_EQ(outlet_add(x->out, d), 0);
        g_log.clear();
        kiv::test::clear_posts();
        for (int64_t v : {3, 4}) EXPECT_NE(outlet_int(x->out, v), nullptr);
        for (double f : {2.5, -1.5}) EXPECT_NE(outlet_float(x->out, f), nullptr);
        if (!t.numbers_only)
            for (int i = 0; i < 2; i++) EXPECT_NE(outlet_bang(x->out), nullptr);
        EXPECT_NE(outlet_int(x->out, 5), nullptr);
        EXPECT_NE(outlet_float(x->out, 7), nullptr);
        EXPECT_EQ(g_log, t.logged);
        EXPECT_TRUE(kiv::test::drain_posts().empty());
        outlet_rm(x->out, d);
        if (d != o) freeobject(d);
    }
}

// What an untyped cord into an inlet keeps is the inlet's function; the
// inlet's target, the cords beside it and the inlet itself are read again by
// the next send.
TEST_F(OutletTest, AnUntypedCordIntoAnInletSeesEveryChangeOnItsNextSend) {
    class_record *owners = make_class("otest_untyped_inlet", m_float | m_inlets);
    Receiver *x = sender(nullptr);
    Receiver *a = make(owners, "A");
    Receiver *b = make(owners, "B");
    Receiver *other = full("C");
    void *in = floatin(a, 1);
    ASSERT_EQ(outlet_add(x->out, in), 0);
    EXPECT_EQ(static_cast<kiv::outlet_record *>(x->out)->direct, kiv::outlet_direct_untyped);
    g_log.clear();
    outlet_float(x->out, 1);
    outlet_float(x->out, 2);  // through what the cord kept
    inlet_to(in, b);
    outlet_float(x->out, 3);
    outlet_float(x->out, 4);
    ASSERT_EQ(outlet_add(x->out, other), 0);  // two cords: the newest first
    outlet_float(x->out, 5);
    outlet_rm(x->out, other);
    outlet_float(x->out, 6);
    outlet_int(x->out, 7);  // an int into the float inlet, kept under its own kind
    outlet_int(x->out, 8);
    outlet_float(x->out, 9);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:ft1 1", "A:ft1 2", "B:ft1 3", "B:ft1 4", "C:float 5", "B:ft1 5",
                                               "B:ft1 6", "B:ft1 7", "B:ft1 8", "B:ft1 9"}));
    freeobject(a);  // takes its inlet and the cord with it
    g_log.clear();
    kiv::test::clear_posts();
    EXPECT_NE(outlet_float(x->out, 10), nullptr);  // no cord left: sent to nobody
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// An untyped outlet whose one cord kept its receiver's method for a kind sends
// through the typed path from then on, and goes back to the untyped path
// whenever what it kept may no longer hold: a method of the receiver's class
// changes, a cord is added, the cord carries another kind (for good).
TEST_F(OutletTest, AnUntypedCordTakesTheTypedPathOnlyWhileWhatItKeptHolds) {
    auto direct = [](Receiver *x) { return static_cast<kiv::outlet_record *>(x->out)->direct; };
    const uint8_t typed_float = uint8_t(unsigned(kiv::outlet_direct_one) | unsigned(kiv::send_kind_float));
    const uint8_t typed_float_inlet = uint8_t(typed_float | unsigned(kiv::outlet_direct_inlet));
    class_record *c = make_class("otest_promote", m_bang | m_float | m_inlets);
    Receiver *x = sender(nullptr);
    Receiver *r = make(c, "R");
    Receiver *other = full("C");
    ASSERT_EQ(outlet_add(x->out, r), 0);
    g_log.clear();
    outlet_float(x->out, 1);
    EXPECT_EQ(direct(x), typed_float);
    outlet_float(x->out, 2);
    class_addmethod(c, kiv::as_method(&r_float_new), "float", atomtype_float, 0);
    EXPECT_EQ(direct(x), kiv::outlet_direct_untyped);
    outlet_float(x->out, 3);
    EXPECT_EQ(direct(x), typed_float);
    ASSERT_EQ(outlet_add(x->out, other), 0);
    outlet_float(x->out, 4);
    outlet_rm(x->out, other);
    EXPECT_EQ(direct(x), kiv::outlet_direct_untyped);
    outlet_float(x->out, 5);
    EXPECT_EQ(direct(x), typed_float);
    outlet_bang(x->out);
    EXPECT_EQ(direct(x), kiv::outlet_direct_untyped);
    outlet_float(x->out, 6);
    outlet_bang(x->out);
    outlet_float(x->out, 7);
    EXPECT_EQ(direct(x), kiv::outlet_direct_untyped);
    EXPECT_EQ(g_log, (std::vector<std::string>{"R:float 1", "R:float 2", "R:new float 3", "C:float 4",
                                               "R:new float 4", "R:new float 5", "R:bang", "R:new float 6",
                                               "R:bang", "R:new float 7"}));

    // Into an inlet: the inlet's function, with its target at each send.
    Receiver *y = sender(nullptr, "Y");
    Receiver *a = make(c, "A");
    Receiver *b = make(c, "B");
    void *in = floatin(a, 1);
    ASSERT_EQ(outlet_add(y->out, in), 0);
    g_log.clear();
    outlet_float(y->out, 1);
    EXPECT_EQ(direct(y), typed_float_inlet);
    outlet_float(y->out, 2);
    inlet_to(in, b);
    outlet_float(y->out, 3);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:ft1 1", "A:ft1 2", "B:ft1 3"}));
}

// A cord removed, or an outlet freed, after its sends took the typed path
// leaves nothing behind that a later change of a class's methods would touch
// (the sanitizer builds see any write into the freed records).
TEST_F(OutletTest, ARemovedCordOrAFreedOutletLeavesNothingOfTheTypedPathBehind) {
    int k = 0;
    for (bool free_outlet : {false, true}) {
        SCOPED_TRACE(free_outlet ? "outlet freed" : "cord removed");
        std::string cname = "otest_promote_gone_" + std::to_string(k++);
        class_record *c = make_class(cname.c_str(), m_float);
        Receiver *x = sender(nullptr);
        Receiver *r = make(c, "R");
        ASSERT_EQ(outlet_add(x->out, r), 0);
        const uint32_t before = kiv::g_untyped_promoted.load();
        outlet_float(x->out, 1);
        outlet_float(x->out, 2);
        EXPECT_EQ(kiv::g_untyped_promoted.load(), before + 1);
        if (free_outlet) {
            freeobject(x->out);
            x->out = nullptr;
        } else {
            outlet_rm(x->out, r);
        }
        EXPECT_EQ(kiv::g_untyped_promoted.load(), before);
        class_addmethod(c, kiv::as_method(&r_float_new), "float", atomtype_float, 0);
        g_log.clear();
        if (!free_outlet) {
            outlet_float(x->out, 3);  // no cord left
            ASSERT_EQ(outlet_add(x->out, r), 0);
            outlet_float(x->out, 4);
            outlet_float(x->out, 5);
        }
        const std::vector<std::string> want =
            free_outlet ? std::vector<std::string>{} : std::vector<std::string>{"R:new float 4", "R:new float 5"};
        EXPECT_EQ(g_log, want);
    }
}

// Counting receivers for sends of another thread.
std::atomic<long> g_floats{0}, g_bangs{0}, g_wrong{0};
void *count_float(Receiver *, double f) {
    (f == 2.5 ? g_floats : g_wrong).fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}
void *count_bang(Receiver *) {
    g_bangs.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}
void *count_other(Receiver *) { return nullptr; }

// Sends of another thread through untyped cords, one that carries floats
// alone and one that carries both kinds, while this thread keeps changing
// the receiver's class: each message reaches the method of its own kind.
TEST_F(OutletTest, UntypedSendsOfAnotherThreadReachTheirOwnMethodWhileTheClassChanges) {
    class_record *c = class_new("otest_promote_threads", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&count_float), "float", atomtype_float, 0);
    class_addmethod(c, kiv::as_method(&count_bang), "bang", 0);
    Receiver *x = sender(nullptr);
    Receiver *y = sender(nullptr, "Y");
    Receiver *r = make(c, "R");
    ASSERT_EQ(outlet_add(x->out, r), 0);
    ASSERT_EQ(outlet_add(y->out, r), 0);
    g_floats = 0;
    g_bangs = 0;
    g_wrong = 0;
    constexpr long kRounds = 200000;
    std::atomic<bool> done{false};
    std::thread sender_thread([&] {
        for (long i = 0; i < kRounds; i++) {
            outlet_float(x->out, 2.5);
            if (i % 64 < 32)
                outlet_float(y->out, 2.5);
            else
                outlet_bang(y->out);
        }
        done = true;
    });
    while (!done) {
        class_addmethod(c, kiv::as_method(&count_other), "other", 0);
        std::this_thread::yield();
    }
    sender_thread.join();
    EXPECT_EQ(g_wrong.load(), 0);
    EXPECT_EQ(g_floats.load(), kRounds + kRounds / 2);
    EXPECT_EQ(g_bangs.load(), kRounds / 2);
}

// A cord into an inlet that takes its kind calls the inlet's function itself,
// typed or untyped, with the target the inlet has at that send: values reach
// the inlet in order, and a new target, a second cord, a removed cord and a
// freed owner are each seen by the next send.
TEST_F(OutletTest, ACordIntoAnInletOfItsKindSeesEveryChangeOnItsNextSend) {
    class_record *owners = make_class("otest_kind_inlet", m_int | m_float | m_inlets);
    struct Kind {
        const char *name;
        const char *type;  // the outlet's type
        bool integer;      // an int inlet and int sends, else float
        uint8_t direct;    // what the outlet's direct byte says with the one cord
    };
    const Kind kinds[] = {
        {"typed float", "float", false,
         uint8_t(kiv::outlet_direct_one | kiv::outlet_direct_inlet | unsigned(kiv::send_kind_float))},
        {"typed int", "int", true,
         uint8_t(kiv::outlet_direct_one | kiv::outlet_direct_inlet | unsigned(kiv::send_kind_int))},
        {"untyped float", nullptr, false, kiv::outlet_direct_untyped},
        {"untyped int", nullptr, true, kiv::outlet_direct_untyped},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Receiver *x = sender(k.type);
        Receiver *a = make(owners, "A");
        Receiver *b = make(owners, "B");
        Receiver *other = full("C");
        void *in = k.integer ? intin(a, 2) : floatin(a, 1);
        auto send = [&](int v) { return k.integer ? outlet_int(x->out, v) : outlet_float(x->out, v); };
        const std::string sel = k.integer ? "in2 " : "ft1 ";
        const std::string plain = k.integer ? "int " : "float ";
        ASSERT_EQ(outlet_add(x->out, in), 0);
        EXPECT_EQ(static_cast<kiv::outlet_record *>(x->out)->direct, k.direct);
        g_log.clear();
        for (int v : {1, 2}) EXPECT_NE(send(v), nullptr);
        inlet_to(in, b);
        for (int v : {3, 4}) EXPECT_NE(send(v), nullptr);
        ASSERT_EQ(outlet_add(x->out, other), 0);  // two cords: the newest first
        EXPECT_NE(send(5), nullptr);
        outlet_rm(x->out, other);
        EXPECT_NE(send(6), nullptr);
        inlet_to(in, a);
        EXPECT_NE(send(7), nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"A:" + sel + "1", "A:" + sel + "2", "B:" + sel + "3",
                                                   "B:" + sel + "4", "C:" + plain + "5", "B:" + sel + "5",
                                                   "B:" + sel + "6", "A:" + sel + "7"}));
        freeobject(a);  // takes its inlet and the cord with it
        g_log.clear();
        kiv::test::clear_posts();
        EXPECT_NE(send(8), nullptr);  // no cord left: sent to nobody
        EXPECT_TRUE(g_log.empty());
        EXPECT_TRUE(kiv::test::drain_posts().empty());
    }
}

// ---- choosing a send from atoms, direct calls ---------------------------------------------------

TEST_F(OutletTest, OutletAtomsChoosesTheSend) {
    struct Case {
        std::vector<atom> atoms;
        std::string logged;  // empty: nothing sent
    };
    const Case cases[] = {
        {{L(4)}, "A:int 4"},
        {{F(0.5)}, "A:float 0.5"},
        {{S("foo")}, "A:anything foo"},
        {{L(1), S("x")}, "A:list 1 [x]"},
        {{F(1.5), L(2)}, "A:list f1.5 2"},
        {{S("foo"), L(2), L(3)}, "A:anything foo 2 3"},
        {{kiv::test::T(atomtype_semi)}, ""},
        {{}, ""},
    };
    for (const Case &k : cases) {
        g_log.clear();
        Receiver *x = sender(nullptr);
        outlet_add(x->out, full("A"));
        std::vector<atom> av = k.atoms;
        void *sent = outlet_atoms(x->out, short(av.size()), av.data());
        EXPECT_EQ(sent != nullptr, !k.logged.empty());
        EXPECT_EQ(g_log, k.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.logged});
    }
}

TEST_F(OutletTest, OutletMsgCallsOwnersOfTheNamedClassThroughTheirInlets) {
    class_record *other = make_class("otest_other", m_anything | m_preset);
    Receiver *x = sender(nullptr);
    Receiver *a = full("A");
    Receiver *b = make(other, "B");
    Receiver *direct = full("D");
    outlet_add(x->out, inlet_new(a, nullptr));
    outlet_add(x->out, inlet_new(b, nullptr));
    outlet_add(x->out, direct);  // straight to an object: skipped
    outlet_msg(x->out, gensym("otest_full"), gensym("preset"), 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:preset"}));
}

// ---- grabbing -----------------------------------------------------------------------------------

// A receiver whose bang sends a bang out of its own outlet.
void *relay_bang(Receiver *x) {
    log_call(x, "bang");
    outlet_bang(x->out);
    return nullptr;
}

TEST_F(OutletTest, GrabbingSendsTheReceiversOutputThroughTheGrabber) {
    class_record *relay = class_new("otest_relay", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(relay, kiv::as_method(&relay_bang), "bang", 0);
    Receiver *r = make(relay, "R");
    r->out = outlet_new(r, nullptr);
    Receiver *own = full("O");
    Receiver *grabbed = full("G");
    outlet_add(r->out, own);
    void *grabber = outlet_new(nullptr, nullptr);
    outlet_add(grabber, grabbed);

    object_grab_send(r, nullptr, grabber, gensym("bang"), 0, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"R:bang", "G:bang"}));

    g_log.clear();
    outlet_bang(r->out);  // its own connections are back
    EXPECT_EQ(g_log, (std::vector<std::string>{"O:bang"}));

    // Through a sender's outlet: the destination (or an inlet's owner) is grabbed.
    Receiver *x = sender(nullptr);
    outlet_add(x->out, r);
    g_log.clear();
    EXPECT_NE(outlet_grab_send(x->out, grabber, gensym("bang"), 0, nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"R:bang", "G:bang"}));

    // A hub's outlet forwards the grab to the outlets connected to it.
    void *hub = outlet_new(nullptr, nullptr);
    outlet_add(hub, x->out);
    g_log.clear();
    EXPECT_NE(outlet_grab_forward(hub, grabber, gensym("bang"), 0, nullptr), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"R:bang", "G:bang"}));
    freeobject(hub);
    freeobject(grabber);
}

// ---- creating and freeing -----------------------------------------------------------------------

TEST_F(OutletTest, OutletsAreKeptFromLeftToRight) {
    Receiver *x = full("X");
    void *right = outlet_new(x, nullptr);
    void *left = outlet_new(x, "int");  // made right to left
    void *last = outlet_append(x, nullptr, gensym("float"));
    void *middle = outlet_insert_after(x, nullptr, nullptr, left);
    void *first = outlet_insert_after(x, nullptr, nullptr, nullptr);
    EXPECT_EQ(outlet_count(x), 5);
    const void *expected[] = {first, left, middle, right, last};
    for (long k = 0; k < 5; k++) EXPECT_EQ(outlet_nth(x, k), expected[k]) << k;
    EXPECT_EQ(outlet_nth(x, 5), nullptr);
    EXPECT_EQ(outlet_nth(x, -1), nullptr);
    EXPECT_EQ(object_classname(left), gensym("outlet"));

    Receiver *y = full("Y");
    EXPECT_EQ(outlet_insert_after(y, nullptr, nullptr, left), nullptr);  // not one of y's
    outlet_delete(middle);
    EXPECT_EQ(outlet_count(x), 4);
    EXPECT_EQ(outlet_nth(x, 2), right);
    kiv::test::clear_posts();
}

TEST_F(OutletTest, FreeingAnOutletRemovesItsConnectionsAndTheInletsBackLinks) {
    kiv::test::PatcherDouble patchers;
    void *patcher = patchers.make();
    Receiver *x = sender(nullptr);
    Receiver *box = full("box");
    kiv::test::PatcherDouble::place(x, patcher, box);
    Receiver *a = full("A");
    void *in = inlet_new(a, nullptr);
    outlet_add(x->out, in);
    outlet_add(x->out, a);
    auto *inlet = static_cast<kiv::inlet_record *>(in);
    ASSERT_NE(inlet->connections, nullptr);
    void *o = x->out;
    outlet_delete(o);
    EXPECT_EQ(inlet->connections, nullptr);
    EXPECT_EQ(outlet_count(x), 0);
    auto lines = patchers.lines_freed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].patcher, patcher);
    EXPECT_EQ(lines[0].box, box);
    EXPECT_EQ(lines[0].io, o);

    // Freeing the owner frees its outlets with their connections.
    Receiver *y = sender(nullptr);
    outlet_add(y->out, in);
    freeobject(y);
    EXPECT_EQ(inlet->connections, nullptr);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OutletTest, LastMessageIsEmpty) {
    Receiver *x = sender("int");
    outlet_int(x->out, 3);
    symbol *s = gensym("unset");
    int32_t argc = 0;
    atom *argv = nullptr;
    int32_t serial = -1;
    EXPECT_EQ(outlet_getlastmessage(x->out, &s, nullptr, nullptr, &serial), 0);
    EXPECT_EQ(s, gensym("unset"));  // nothing handed out without count and atoms
    EXPECT_EQ(outlet_getlastmessage(x->out, &s, &argc, &argv, &serial), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(serial, 0);
    atom mine[2];
    argc = 2;
    argv = mine;
    outlet_getlastmessage(x->out, &s, &argc, &argv, &serial);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, mine);
}

// The last int an outlet recorded, and its serial; false when it answers none.
bool last_int(void *out, int64_t *value, int32_t *serial) {
    symbol *s = nullptr;
    atom a;
    atom *argv = &a;
    int32_t argc = 1;
    if (!outlet_getlastmessage(out, &s, &argc, &argv, serial) || argc != 1) return false;
    *value = atom_getlong(&a);
    return true;
}

// An outlet's last-message record is kept beside it: freeing the outlet
// (alone or with its owner) frees the record with its atoms, and an outlet
// made later at the same address starts without a record.
TEST_F(OutletTest, AFreedOutletTakesItsLastMessageAlong) {
    int marker = 0;
    struct Case {
        const char *name;
        bool with_owner;
    } cases[] = {{"freed alone", false}, {"freed with its owner", true}};
    // A first probe makes the table, which stays.
    Receiver *warm = sender("int");
    outlet_setprobe(warm->out, &marker);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        size_t live = kiv::liveset_statistics().live;
        Receiver *x = full("X");
        void *out = outlet_new(x, nullptr);
        outlet_setprobe(out, &marker);
        atom three[3] = {L(1), L(2), L(3)};
        outlet_list(out, nullptr, 3, three);  // a record with a block of atoms
        ASSERT_NE(kiv::outlet_last_record(static_cast<kiv::outlet_record *>(out)), nullptr);
        freeobject(k.with_owner ? static_cast<void *>(x) : out);
        if (!k.with_owner) freeobject(x);
        EXPECT_EQ(kiv::liveset_statistics().live, live);

        Receiver *y = full("Y");
        void *again = outlet_new(y, nullptr);
#ifndef KIV_LEAK_CHECKER
        // The pool hands the freed block out again first. Under the
        // sanitizers' leak checker every block comes from the system
        // allocator, which holds freed memory back: the new outlet lies
        // elsewhere and only its own state is checked.
        ASSERT_EQ(again, out);
#endif
        auto *r = static_cast<kiv::outlet_record *>(again);
        EXPECT_EQ(kiv::outlet_last_record(r), nullptr);
        EXPECT_EQ(outlet_getprobe(again), nullptr);
        EXPECT_EQ(kiv::outlet_last_serial(r), 0);
        EXPECT_NE(outlet_int(again, 4), nullptr);
        int64_t value = 0;
        int32_t serial = -1;
        EXPECT_FALSE(last_int(again, &value, &serial));
        EXPECT_EQ(serial, 0);
        freeobject(y);
    }
}

// Outlets recording at once, on two threads, each keep their own last
// message, probe and serial, also while the table grows, and after others
// are freed.
TEST_F(OutletTest, OutletsRecordingAtOnceKeepTheirOwnLastMessages) {
    constexpr int kOutlets = 40;  // more than the table holds at first
    constexpr int kSends = 200;
    std::vector<Receiver *> xs;
    std::vector<int> cords(kOutlets);
    for (int k = 0; k < kOutlets; k++) xs.push_back(sender("int"));
    auto record = [&](int first) {
        for (int k = first; k < kOutlets; k += 2) {
            outlet_setprobe(xs[size_t(k)]->out, &cords[size_t(k)]);
            for (int n = 1; n <= kSends; n++) outlet_int(xs[size_t(k)]->out, k * 1000 + n);
        }
    };
    std::thread other(record, 1);
    record(0);
    other.join();
    auto check = [&](int k) {
        SCOPED_TRACE(k);
        void *out = xs[size_t(k)]->out;
        int64_t value = 0;
        int32_t serial = 0;
        ASSERT_TRUE(last_int(out, &value, &serial));
        EXPECT_EQ(value, k * 1000 + kSends);
        EXPECT_EQ(serial, kSends);  // its own sends only
        EXPECT_EQ(outlet_getprobe(out), &cords[size_t(k)]);
    };
    for (int k = 0; k < kOutlets; k++) check(k);

    for (int k = 0; k < kOutlets; k += 3) freeobject(xs[size_t(k)]);
    for (int k = 0; k < kOutlets; k++)
        if (k % 3) check(k);
}

TEST_F(OutletTest, DumpoutSendsThroughTheStoredOutlet) {
    Receiver *x = full("X");
    void *dump = outlet_new(x, nullptr);
    outlet_add(dump, full("A"));
    object_obex_store(x, gensym("dumpout"), dump);
    atom a = L(2);
    object_obex_dumpout(x, gensym("value"), 1, &a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:anything value 2"}));
}

// ---- message tracing hooks ----------------------------------------------------------------------

std::vector<std::string> g_trace;
int g_trace_mode = kiv::outlet_trace_on;
bool g_trace_deliver = true;

const kiv::OutletTraceHooks kTraceHooks = {
    [](void *, symbol *s, long argc, atom *) {
        g_trace.push_back(std::string("begin ") + s->name + " " + std::to_string(argc));
        return g_trace_mode;
    },
    [](void *, long depth) { g_trace.push_back("refused " + std::to_string(depth)); },
    [](void *, kiv::connection_record *c) {
        g_trace.push_back(std::string("deliver ") + static_cast<Receiver *>(c->destination)->tag);
        return g_trace_deliver;
    },
    [](void *) { g_trace.push_back("end"); },
    [](void *) { g_trace.push_back("overflow"); },
};

// An outlet without connections: every kind of send is sent (to nobody),
// refused while the outlet is disabled, and still framed for a tracer.
TEST_F(OutletTest, SendsOfAnOutletWithoutConnections) {
    for (const SendKind &k : send_kinds()) {
        SCOPED_TRACE(k.name);
        Receiver *x = sender(k.type);
        EXPECT_NE(k.send(x->out), nullptr);
        kiv::outlet_trace_hooks.store(&kTraceHooks);
        g_trace.clear();
        g_trace_mode = kiv::outlet_trace_on;
        g_trace_deliver = true;
        EXPECT_NE(k.send(x->out), nullptr);
        kiv::outlet_trace_hooks.store(nullptr);
        ASSERT_EQ(g_trace.size(), 2u);
        EXPECT_EQ(g_trace[1], "end");
        static_cast<kiv::outlet_record *>(x->out)->flags |= kiv::outlet_flag_disabled;
        kiv::outlet_refresh_direct(static_cast<kiv::outlet_record *>(x->out));
        EXPECT_EQ(k.send(x->out), nullptr);
        EXPECT_EQ(kiv::outlet_sendstate_current().depth, 0);
    }
    EXPECT_TRUE(g_log.empty());
}

// An overflow's unwinding that its thread still keeps after the count was
// reset is ended by the thread's next outermost send, a send to nobody too:
// the thread's state is cleared and the next sends go on as usual.
TEST_F(OutletTest, AnOutermostSendToNobodyEndsAKeptUnwinding) {
    for (const SendKind &k : send_kinds()) {
        SCOPED_TRACE(k.name);
        Receiver *x = sender(k.type);
        kiv::outlet_sendstate &st = kiv::t_send_thread.state;
        ASSERT_EQ(st.busy, 0);
        st.overflow = 1;
        st.overflowing = x;  // in no patcher: nothing is silenced
        kiv::outlet_overflow_reset();
        ASSERT_EQ(kiv::outlet_send_gate.load(), 0u);
        EXPECT_NE(k.send(x->out), nullptr);
        EXPECT_EQ(st.overflow, 0);
        EXPECT_EQ(st.overflowing, nullptr);
        EXPECT_EQ(st.busy, 0);
        EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
        EXPECT_NE(k.send(x->out), nullptr);
    }
}

// The same sends from inside a delivery, from an object in a silenced
// patcher, and while a cord probes the outlet: a send to nobody keeps its
// thread's state as a delivered one does, is refused where its patcher is
// silenced, and leaves its message for the probe.
TEST_F(OutletTest, SendsOfAnOutletWithoutConnectionsKeepTheThreadsState) {
    kiv::test::PatcherDouble patchers;
    void *top = patchers.make();
    void *other_top = patchers.make();
    static const SendKind *current = nullptr;
    for (const SendKind &k : send_kinds()) {
        SCOPED_TRACE(k.name);
        current = &k;
        // Inside a delivery: A sends from its own unconnected outlet, and the
        // outer send still reaches B after it.
        Receiver *outer = sender(nullptr, "S");
        Receiver *a = sender(k.type, "A");
        a->action = [](Receiver *self) { EXPECT_NE(current->send(self->out), nullptr); };
        Receiver *b = full("B");
        outlet_add(outer->out, b);
        outlet_add(outer->out, a);
        g_log.clear();
        EXPECT_NE(outlet_int(outer->out, 7), nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"A:int 7", "B:int 7"}));
        EXPECT_EQ(kiv::t_send_thread.state.busy, 0);
        EXPECT_EQ(kiv::outlet_sendstate_current().depth, 0);

        // Probed: the message is kept, with a new serial for each send.
        Receiver *probed = sender(k.type, "P");
        int marker = 0;
        outlet_setprobe(probed->out, &marker);
        int32_t first = -1, second = -1, argc = 0;
        atom *argv = nullptr;
        symbol *s = nullptr;
        EXPECT_NE(k.send(probed->out), nullptr);
        outlet_getlastmessage(probed->out, &s, &argc, &argv, &first);
        sysmem_freeptr(argv);
        argv = nullptr;
        EXPECT_NE(k.send(probed->out), nullptr);
        EXPECT_NE(outlet_getlastmessage(probed->out, &s, &argc, &argv, &second), 0);
        EXPECT_EQ(second, first + 1);
        EXPECT_NE(s, nullptr);
        sysmem_freeptr(argv);
        outlet_setprobe(probed->out, nullptr);

        // Silenced: an object of the charged patcher sends nothing; one of
        // another patcher still sends.
        Receiver *silenced = sender(k.type, "Q");
        Receiver *elsewhere = sender(k.type, "R");
        kiv::test::PatcherDouble::place(silenced, top);
        kiv::test::PatcherDouble::place(elsewhere, other_top);
        outlet_overflow_disable(silenced);
        kiv::sched_runqueue();
        const auto errors = patchers.errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().patcher, top);
        EXPECT_EQ(k.send(silenced->out), nullptr);
        EXPECT_NE(k.send(elsewhere->out), nullptr);
        freeobject(errors.back().object);  // as "errordismissed" does
        EXPECT_NE(k.send(silenced->out), nullptr);
        EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
        EXPECT_EQ(kiv::outlet_sendstate_current().depth, 0);
    }
    current = nullptr;
}

// The tracer's presence and the overflow count share the word a direct send
// tests: each keeps its own half whatever the other does.
TEST_F(OutletTest, TheTracerAndTheOverflowCountEachKeepTheirHalfOfTheGate) {
    Receiver *x = sender("int");  // one cord into an object: the direct path when nothing is under way
    outlet_add(x->out, full("A"));
    g_trace_mode = kiv::outlet_trace_on;
    g_trace_deliver = true;
    auto send = [&] {
        g_trace.clear();
        g_log.clear();
        EXPECT_NE(outlet_int(x->out, 5), nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"A:int 5"}));
        return g_trace;
    };
    const std::vector<std::string> traced = {"begin int 1", "deliver A", "end"};
    kiv::outlet_trace_hooks.store(&kTraceHooks);
    EXPECT_EQ(send(), traced);
    kiv::outlet_overflow_count.fetch_add(1);
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 1);
    kiv::outlet_overflow_reset();  // the count goes, the tracer stays
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
    EXPECT_EQ(send(), traced);
    kiv::outlet_overflow_count.fetch_add(2);
    kiv::outlet_trace_hooks.store(nullptr);  // the tracer goes, the count stays
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 2);
    EXPECT_EQ(send(), std::vector<std::string>{});
    kiv::outlet_overflow_count.release_one();
    kiv::outlet_overflow_count.release_one();
    kiv::outlet_overflow_count.release_one();  // never below 0
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
    EXPECT_EQ(kiv::outlet_send_gate.load(), 0u);
    EXPECT_EQ(send(), std::vector<std::string>{});
    kiv::outlet_overflow_reset();
}

TEST_F(OutletTest, TracingHooksFrameEverySend) {
    Receiver *x = sender("int");
    outlet_add(x->out, full("A"));
    outlet_add(x->out, full("B"));
    kiv::outlet_trace_hooks.store(&kTraceHooks);
    struct Case {
        int mode;
        bool deliver;
        bool sent;
        std::vector<std::string> trace;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {kiv::outlet_trace_on, true, true, {"begin int 1", "deliver B", "deliver A", "end"}, {"B:int 5", "A:int 5"}},
        {kiv::outlet_trace_on, false, true, {"begin int 1", "deliver B", "end"}, {}},
        {kiv::outlet_trace_off, true, true, {"begin int 1"}, {"B:int 5", "A:int 5"}},
        {kiv::outlet_trace_refuse, true, false, {"begin int 1", "refused 0"}, {}},
    };
    for (const Case &k : cases) {
        g_trace.clear();
        g_log.clear();
        g_trace_mode = k.mode;
        g_trace_deliver = k.deliver;
        EXPECT_EQ(outlet_int(x->out, 5) != nullptr, k.sent);
        EXPECT_EQ(g_trace, k.trace);
        EXPECT_EQ(g_log, k.logged);
    }
    kiv::outlet_trace_hooks.store(nullptr);
    EXPECT_EQ(kiv::outlet_sendstate_current().depth, 0);
}

TEST_F(OutletTest, AnUntypedCordThatKeptItsMethodIsStillMonitoredAndTraced) {
    class_record *mc = make_class("otest_monitor_kept", m_monitor);
    for (const SendKind &k : send_kinds()) {
        if (k.type || k.name == std::string("anything") || k.name == std::string("selector")) continue;
        SCOPED_TRACE(k.name);
        Receiver *x = sender(nullptr);
        Receiver *a = full("A");
        Receiver *m = make(mc, "M");
        outlet_add(x->out, a);
        k.send(x->out);
        k.send(x->out);  // through what the cord kept
        ASSERT_NE(static_cast<kiv::outlet_record *>(x->out)->connections->cache_key, 0u);
        g_log.clear();
        outlet_addmonitor(x->out, m, a, gensym("monitor"), 1);
        k.send(x->out);
        ASSERT_EQ(g_log.size(), 2u);
        EXPECT_EQ(g_log[0].rfind("M:monitor ", 0), 0u) << g_log[0];
        EXPECT_EQ(g_log[1], "A:" + k.logged);
        outlet_removemonitor(x->out, a, gensym("monitor"), 1);

        g_trace.clear();
        g_log.clear();
        g_trace_mode = kiv::outlet_trace_on;
        g_trace_deliver = true;
        kiv::outlet_trace_hooks.store(&kTraceHooks);
        k.send(x->out);
        kiv::outlet_trace_hooks.store(nullptr);
        ASSERT_EQ(g_trace.size(), 3u);
        EXPECT_EQ(g_trace[1], "deliver A");
        EXPECT_EQ(g_trace[2], "end");
        EXPECT_EQ(g_log, (std::vector<std::string>{"A:" + k.logged}));
    }
}

// ---- the stack guard ----------------------------------------------------------------------------

// A receiver that sends what it gets, plus one, out of its own outlet: fed
// back into itself it recurses until the guard stops it.
void *loop_int(Receiver *x, int64_t v) {
    x->count = long(v);
    outlet_int(x->out, v + 1);
    return nullptr;
}

// Where the patcher's notice was shown: the double's service, wrapped.
void (*g_shown_by_double)(void *, void *, const char *) = nullptr;
std::atomic<int> g_shown_off_main{0};
void show_noting_thread(void *patcher, void *obj, const char *text) {
    if (!systhread_ismainthread()) g_shown_off_main.fetch_add(1);
    g_shown_by_double(patcher, obj, text);
}

struct OverflowRun {
    Receiver *loop;
    Receiver *same_patcher;
    Receiver *other_patcher;
    void *loop_sent;
    void *same_sent;
    void *other_sent;
    int32_t depth_after;
};

// Runs a loop on a thread of its own with a stack the guard can measure.
void run_loop_thread(void *(*fn)(void *), OverflowRun &run) {
    systhread thread = 0;
    ASSERT_EQ(systhread_create(fn, &run, 512 * 1024, 0, 0, &thread), 0);
    unsigned int status = 0;
    systhread_join(thread, &status);
}

void *overflow_thread(void *arg) {
    auto *run = static_cast<OverflowRun *>(arg);
    run->loop_sent = outlet_int(run->loop->out, 0);
    run->same_sent = outlet_int(run->same_patcher->out, 1);
    run->other_sent = outlet_int(run->other_patcher->out, 1);
    run->depth_after = kiv::outlet_sendstate_current().depth;
    return nullptr;
}

TEST_F(OutletTest, ASelfFeedingLoopSilencesItsTopLevelPatcherUntilTheNoticeIsDismissed) {
    kiv::test::PatcherDouble patchers;
    void *top = patchers.make();
    void *sub = patchers.make(top);
    void *other_top = patchers.make();
    auto &show = kiv::services().patcher.jpatcher_error_obtrusive_internal;
    g_shown_by_double = show;
    g_shown_off_main.store(0);
    show = show_noting_thread;

    class_record *looper = class_new("otest_loop", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(looper, kiv::as_method(&loop_int), "int", atomtype_long, 0);
    Receiver *loop = make(looper, "L");
    loop->out = intout(loop);
    ASSERT_EQ(outlet_add(loop->out, loop), 0);
    kiv::test::PatcherDouble::place(loop, sub);

    Receiver *same = sender(nullptr, "S");
    kiv::test::PatcherDouble::place(same, top);
    Receiver *other = sender(nullptr, "T");
    kiv::test::PatcherDouble::place(other, other_top);
    Receiver *heard = full("H");
    outlet_add(same->out, heard);
    outlet_add(other->out, heard);

    OverflowRun run{loop, same, other, nullptr, nullptr, nullptr, -1};
    run_loop_thread(overflow_thread, run);

    // The loop went deep, then every send on the thread was refused while it unwound.
    EXPECT_GT(loop->count, 100);
    EXPECT_NE(run.loop_sent, nullptr);  // the outermost send walked; a deeper one was refused
    EXPECT_EQ(run.depth_after, 0);
    EXPECT_EQ(kiv::outlet_lastoverflow.load(), loop);

    // The notice reaches the user on the main thread: queued until its queue runs.
    EXPECT_TRUE(patchers.errors().empty());
    EXPECT_TRUE(kiv::test::PatcherDouble::disabled(top));
    kiv::sched_runqueue();
    show = g_shown_by_double;
    EXPECT_EQ(g_shown_off_main.load(), 0);
    auto errors = patchers.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].patcher, top);
    EXPECT_EQ(errors[0].text, "stack overflow -- outlets are disabled until this message is cleared");
    EXPECT_TRUE(kiv::test::PatcherDouble::disabled(top));
    EXPECT_FALSE(kiv::test::PatcherDouble::disabled(other_top));

    // The thread's later sends: silenced in the charged patcher, not elsewhere.
    EXPECT_EQ(run.same_sent, nullptr);
    EXPECT_NE(run.other_sent, nullptr);
    EXPECT_EQ(outlet_isdisabled(same), 1);
    EXPECT_EQ(outlet_isdisabled(loop), 1);
    EXPECT_EQ(outlet_isdisabled(other), 0);
    g_log.clear();
    EXPECT_EQ(outlet_int(same->out, 2), nullptr);
    EXPECT_NE(outlet_int(other->out, 3), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"H:int 3"}));

    // Dismissing the notice frees the listener, which lifts the silence.
    void *listener = errors[0].object;
    ASSERT_TRUE(kiv::object_is_valid(listener));
    object_method(listener, gensym("errordismissed"));
    EXPECT_FALSE(kiv::object_is_valid(listener));
    EXPECT_FALSE(kiv::test::PatcherDouble::disabled(top));
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
    g_log.clear();
    EXPECT_NE(outlet_int(same->out, 4), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"H:int 4"}));
    kiv::outlet_overflow_reset();
}

// The same loop through an untyped outlet, whose sends call the method its
// cord keeps: the guard stops it all the same.
void *untyped_loop_thread(void *arg) {
    auto *run = static_cast<OverflowRun *>(arg);
    run->loop_sent = outlet_int(run->loop->out, 0);
    run->depth_after = kiv::outlet_sendstate_current().depth;
    return nullptr;
}

TEST_F(OutletTest, AnUntypedSelfFeedingLoopIsStoppedByTheStackGuard) {
    class_record *looper = class_new("otest_loop_untyped", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(looper, kiv::as_method(&loop_int), "int", atomtype_long, 0);
    Receiver *loop = make(looper, "L");
    loop->out = outlet_new(loop, nullptr);
    ASSERT_EQ(outlet_add(loop->out, loop), 0);

    OverflowRun run{loop, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    run_loop_thread(untyped_loop_thread, run);

    EXPECT_GT(loop->count, 100);
    EXPECT_NE(run.loop_sent, nullptr);
    EXPECT_EQ(run.depth_after, 0);
    EXPECT_EQ(kiv::outlet_lastoverflow.load(), loop);
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);  // in no patcher: nothing stays silenced
    kiv::outlet_overflow_reset();
}

// A loop through an inlet of the sender's own: each number that reaches the
// inlet goes out again into it, through the direct send into an inlet.
void *loop_in2(Receiver *x, int64_t v) {
    x->count = long(v);
    outlet_int(x->out, v + 1);
    return nullptr;
}
void *loop_ft1(Receiver *x, double f) {
    x->count = long(f);
    outlet_float(x->out, f + 1);
    return nullptr;
}

void *inlet_loop_thread(void *arg) {
    auto *run = static_cast<OverflowRun *>(arg);
    run->loop_sent = run->other_patcher ? outlet_float(run->loop->out, 0) : outlet_int(run->loop->out, 0);
    run->depth_after = kiv::outlet_sendstate_current().depth;
    run->same_sent = kiv::outlet_sendstate_current().busy ? nullptr : run;
    return nullptr;
}

TEST_F(OutletTest, ASelfFeedingLoopThroughAnInletIsStoppedByTheStackGuard) {
    class_record *looper = class_new("otest_loop_inlet", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(looper, kiv::as_method(&loop_in2), "in2", atomtype_long, 0);
    class_addmethod(looper, kiv::as_method(&loop_ft1), "ft1", atomtype_float, 0);
    const struct {
        const char *type;
        bool integer;
    } cases[] = {{"int", true}, {"float", false}, {nullptr, true}, {nullptr, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.type ? k.type : "untyped") + (k.integer ? " int" : " float"));
        Receiver *loop = make(looper, "L");
        loop->out = outlet_new(loop, k.type);
        void *in = k.integer ? intin(loop, 2) : floatin(loop, 1);
        ASSERT_EQ(outlet_add(loop->out, in), 0);

        // other_patcher only says which kind to send.
        OverflowRun run{loop, nullptr, k.integer ? nullptr : loop, nullptr, nullptr, nullptr, -1};
        run_loop_thread(inlet_loop_thread, run);

        EXPECT_GT(loop->count, 100);
        EXPECT_NE(run.loop_sent, nullptr);
        EXPECT_EQ(run.depth_after, 0);
        EXPECT_NE(run.same_sent, nullptr);  // no mark left on the thread
        EXPECT_EQ(kiv::outlet_lastoverflow.load(), loop);
        EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);  // in no patcher: nothing stays silenced
        kiv::outlet_overflow_reset();
        outlet_rm(loop->out, in);
    }
}

TEST_F(OutletTest, AnObjectInNoPatcherIsChargedThroughWhatItFeeds) {
    kiv::test::PatcherDouble patchers;
    void *top = patchers.make();
    Receiver *x = sender(nullptr);  // in no patcher
    Receiver *fed = full("F");
    kiv::test::PatcherDouble::place(fed, top);
    EXPECT_EQ(kiv::outlet_overflow_patcher(x), nullptr);
    outlet_add(x->out, intin(fed, 2));
    EXPECT_EQ(kiv::outlet_overflow_patcher(x), top);
    EXPECT_EQ(kiv::outlet_overflow_patcher(top), top);  // a patcher is its own

    // Charged twice: one notice only.
    outlet_overflow_disable(x);
    outlet_overflow_disable(fed);
    kiv::sched_runqueue();
    EXPECT_EQ(patchers.errors().size(), 1u);
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 1);
    freeobject(patchers.errors()[0].object);  // as "errordismissed" does
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
    EXPECT_FALSE(kiv::test::PatcherDouble::disabled(top));

    // Without a patcher nothing is silenced.
    Receiver *alone = full("Z");
    outlet_overflow_disable(alone);
    EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);
}

// A list that feeds itself through a list outlet (the direct path of lists)
// is stopped by the stack guard, and its thread is left as it was.
void *loop_list(Receiver *x, symbol *, long argc, atom *argv) {
    x->count++;
    outlet_list(x->out, nullptr, short(argc), argv);
    return nullptr;
}

void *list_loop_thread(void *arg) {
    auto *run = static_cast<OverflowRun *>(arg);
    atom av[3] = {L(1), L(2), L(3)};
    run->loop_sent = outlet_list(run->loop->out, nullptr, 3, av);
    run->depth_after = kiv::outlet_sendstate_current().depth;
    // The thread's next sends go on as before.
    g_log.clear();
    run->other_sent = outlet_list(run->other_patcher->out, nullptr, 3, av);
    run->same_sent = kiv::outlet_sendstate_current().busy ? nullptr : run;
    return nullptr;
}

TEST_F(OutletTest, AListSelfFeedingLoopIsStoppedByTheStackGuard) {
    class_record *looper = class_new("otest_loop_list", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(looper, kiv::as_method(&loop_list), "list", atomtype_gimme, 0);
    for (const char *type : {"list", (const char *)nullptr}) {
        SCOPED_TRACE(type ? type : "untyped");
        Receiver *loop = make(looper, "L");
        loop->out = outlet_new(loop, type);
        ASSERT_EQ(outlet_add(loop->out, loop), 0);
        Receiver *other = sender("list", "T");
        Receiver *heard = full("H");
        ASSERT_EQ(outlet_add(other->out, heard), 0);

        OverflowRun run{loop, nullptr, other, nullptr, nullptr, nullptr, -1};
        run_loop_thread(list_loop_thread, run);

        EXPECT_GT(loop->count, 100);
        EXPECT_NE(run.loop_sent, nullptr);
        EXPECT_EQ(run.depth_after, 0);
        EXPECT_EQ(kiv::outlet_lastoverflow.load(), loop);
        EXPECT_EQ(kiv::outlet_overflow_count.load(), 0);  // in no patcher: nothing stays silenced
        EXPECT_NE(run.other_sent, nullptr);
        EXPECT_NE(run.same_sent, nullptr);  // no mark left on the thread
        EXPECT_EQ(g_log, (std::vector<std::string>{"H:list 1 2 3"}));
        kiv::outlet_overflow_reset();
        outlet_rm(loop->out, loop);
    }
}

}  // namespace
