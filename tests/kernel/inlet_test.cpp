// Tests of inlets: conversions between integer and float, which outlets an
// inlet accepts, the messages of typed and untyped inlets, the inlet list and
// the store carried by its first element, back-links, deleting and freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/inlet.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "support/atoms.h"
#include "support/patcherdouble.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

// Handlers append here as "tag:message" in call order, so comparing the whole vector checks the
// order and the number of calls as well as their text. SetUp empties it once per test; tests that
// loop over cases and expect calls clear it again for each case.
std::vector<std::string> g_log;

// The header has to stay the first member, because the kernel is handed a Thing pointer and treats
// it as an object. The classes below pass sizeof(Thing) to class_new, so added fields are
// allocated without further changes.
struct Thing {
    object_header header;
    // Must be set before the first message arrives: log_call builds a std::string from it, which a
    // null pointer would break. make() sets it, and tests that call object_alloc themselves set it
    // by hand.
    const char *tag;
    void *out;
};

// With %g a whole float prints without a decimal point, so 3.0 is logged as "3" and 2.5 as "2.5".
// The expected strings rely on this.
std::string num(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", f);
    return text;
}

// Each atom brings its own leading space, so the result can be appended straight to a selector:
// "list" with 3 and 4 gives "list 3 4", and no atoms leave the selector as it is.
std::string atoms_text(long argc, const atom *argv) {
    std::string t;
    for (long k = 0; k < argc; k++) t += " " + kiv::test::show(argv[k]);
    return t;
}

void log_call(Thing *x, const std::string &what) { g_log.push_back(std::string(x->tag) + ":" + what); }

void *t_bang(Thing *x) {
    log_call(x, "bang");
    return nullptr;
}
void *t_int(Thing *x, int64_t v) {
    log_call(x, "int " + std::to_string(v));
    return nullptr;
}
void *t_float(Thing *x, double f) {
    log_call(x, "float " + num(f));
    return nullptr;
}
void *t_in1(Thing *x, int64_t v) {
    log_call(x, "in1 " + std::to_string(v));
    return nullptr;
}
void *t_ft1(Thing *x, double f) {
    log_call(x, "ft1 " + num(f));
    return nullptr;
}
// Registered under both "pair" and "fixfix", but it logs "pair" either way, since it receives no
// selector. A test that sends "fixfix" therefore expects "pair" in the log.
void *t_pair(Thing *x, int64_t a, int64_t b) {
    log_call(x, "pair " + std::to_string(a) + " " + std::to_string(b));
    return nullptr;
}
// Logs the selector it was called with, not the name it was registered under, so a "foo" that ends
// up in the "anything" method shows as "foo".
void *t_gimme(Thing *x, symbol *s, long argc, atom *argv) {
    log_call(x, std::string(s->name) + atoms_text(argc, argv));
    return nullptr;
}
// Installed as a "checkin" method, where a nonzero result turns the connection down. It logs
// nothing, as it is only asked and not sent a message.
void *t_refuse(Thing *, symbol *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *t_monitor(Thing *x, symbol *s, void *, atom *) {
    log_call(x, std::string("monitor ") + s->name);
    return nullptr;
}

// Built on the first call and shared by all later tests, so a test that needs other methods or
// flags makes a class of its own rather than changing this one.
class_record *thing_class() {
    static class_record *c = [] {
        class_record *k = class_new("itest_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&t_bang), "bang", 0);
        // The argument types after the selector form a list that the final 0 ends; leaving out the
        // 0 would make class_addmethod read past its arguments.
        class_addmethod(k, kiv::as_method(&t_int), "int", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&t_float), "float", atomtype_float, 0);
        class_addmethod(k, kiv::as_method(&t_in1), "in1", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&t_ft1), "ft1", atomtype_float, 0);
        class_addmethod(k, kiv::as_method(&t_pair), "pair", atomtype_long, atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&t_pair), "fixfix", atomtype_long, atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&t_gimme), "list", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&t_gimme), "anything", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&t_gimme), "in2", atomtype_gimme, 0);  // other arguments than int
        return k;
    }();
    return c;
}

// A class with a method for every numbered inlet, "in1" to "in9" and "ft1" to
// "ft9", each logging its own selector.
template <int N>
void *t_in_n(Thing *x, int64_t v) {
    log_call(x, "in" + std::to_string(N) + " " + std::to_string(v));
    return nullptr;
}
template <int N>
void *t_ft_n(Thing *x, double f) {
    log_call(x, "ft" + std::to_string(N) + " " + num(f));
    return nullptr;
}
// The sequence counts from 0, so N + 1 turns 0 to 8 into 1 to 9: the first fold adds "in1" to
// "in9", the second "ft1" to "ft9". The name strings are temporaries that die at the end of each
// fold statement, so their text has to be taken over during the call.
template <int... N>
void add_numbered_methods(class_record *k, std::integer_sequence<int, N...>) {
    (class_addmethod(k, kiv::as_method(&t_in_n<N + 1>), ("in" + std::to_string(N + 1)).c_str(), atomtype_long, 0),
     ...);
    (class_addmethod(k, kiv::as_method(&t_ft_n<N + 1>), ("ft" + std::to_string(N + 1)).c_str(), atomtype_float, 0),
     ...);
}
class_record *numbered_class() {
    static class_record *c = [] {
        class_record *k = class_new("itest_numbered", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        add_numbered_methods(k, std::make_integer_sequence<int, 9>{});
        return k;
    }();
    return c;
}

class InletTest : public ::testing::Test {
protected:
    // Posts and log entries are global, so both are emptied here; otherwise leftovers from an
    // earlier test would fail the checks that nothing was posted or called.
    void SetUp() override {
        kiv::outlets_init();
        kiv::test::clear_posts();
        g_log.clear();
    }
    // Frees newest first. Tests may free an object themselves, so each pointer is checked first: a
    // second free would be reported as a bad object. Posts caused by the freeing are dropped so
    // that the next test does not see them.
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) freeobject(*it);
        kiv::test::clear_posts();
    }
    // The object is recorded in made_, so TearDown frees it together with its inlets and outlets.
    // Without a class it is a thing_class() object.
    Thing *make(const char *tag, class_record *c = nullptr) {
        auto *x = static_cast<Thing *>(object_alloc(c ? c : thing_class()));
        x->tag = tag;
        made_.push_back(x);
        return x;
    }
    // An outlet of the type on a new sender.
    void *outlet_of(const char *type) {
        // Each call makes a new sender, so no two outlets share an owner, and the outlet is freed
        // with that sender in TearDown. A null type gives an outlet that the tests use for every
        // kind of message.
        Thing *x = make("S");
        x->out = outlet_new(x, type);
        return x->out;
    }
    // Holds objects in the order they were made. An entry may already be freed, so it must pass
    // object_is_valid before it is used.
    std::vector<void *> made_;
};

// Keeps the wording only; tests that care which object a post belongs to, or its kind, read the
// Post itself.
std::vector<std::string> texts(const std::vector<kiv::test::Post> &posts) {
    std::vector<std::string> t;
    for (const auto &p : posts) t.push_back(p.text);
    return t;
}

// ---- conversions --------------------------------------------------------------------------------

TEST_F(InletTest, NumberedInletsConvertBetweenIntegerAndFloat) {
    struct Case {
        const char *outlet_type;
        bool float_inlet;
        std::function<void(void *)> send;
        std::string logged;
    };
    // Floats are cut toward zero, not rounded down: 2.9 becomes 2 and -2.9 becomes -2, where
    // flooring would give -3. The cases run through typed and untyped outlets, as both have to
    // convert alike.
    const Case cases[] = {
        {"float", false, [](void *o) { outlet_float(o, 2.9); }, "in1 2"},
        {"float", false, [](void *o) { outlet_float(o, -2.9); }, "in1 -2"},
        {nullptr, false, [](void *o) { outlet_float(o, 2.9); }, "in1 2"},
        {nullptr, false, [](void *o) { outlet_float(o, -2.9); }, "in1 -2"},
        {"int", false, [](void *o) { outlet_int(o, 7); }, "in1 7"},
        {"int", true, [](void *o) { outlet_int(o, 3); }, "ft1 3"},
        {nullptr, true, [](void *o) { outlet_int(o, -4); }, "ft1 -4"},
        {"float", true, [](void *o) { outlet_float(o, 2.5); }, "ft1 2.5"},
    };
    for (const Case &k : cases) {
        g_log.clear();
        Thing *x = make("X");
        void *in = k.float_inlet ? floatin(x, 1) : intin(x, 1);
        void *o = outlet_of(k.outlet_type);
        // outlet_add returns 0 when the cord is made, so a refused connection stops the test here
        // instead of showing up as a missing call.
        ASSERT_EQ(outlet_add(o, in), 0);
        k.send(o);
        EXPECT_EQ(g_log, (std::vector<std::string>{"X:" + k.logged}));
    }
    // Conversion is silent: none of the cases may post a warning about the changed type.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Every number from 1 to 9 reaches the method of its own selector.
TEST_F(InletTest, NumberedInletsCallTheMethodOfTheirNumber) {
    // A single int outlet feeds 18 inlets, an int and a float one for each number, on nine
    // separate objects. One send of 7 must then produce 18 log entries, the float ones also ending
    // in "7" because of %g.
    void *o = outlet_of("int");
    std::vector<std::string> expected;
    for (short n = 1; n <= 9; n++) {
        Thing *x = make("N", numbered_class());
        ASSERT_EQ(outlet_add(o, intin(x, n)), 0);
        ASSERT_EQ(outlet_add(o, floatin(x, n)), 0);
        expected.push_back("N:in" + std::to_string(n) + " 7");
        expected.push_back("N:ft" + std::to_string(n) + " 7");
    }
    outlet_int(o, 7);
    // The order of the calls is the cords' business: each selector once.
    std::sort(expected.begin(), expected.end());
    // Sorting keeps duplicates, so a method called twice or not at all still makes the vectors
    // differ.
    std::sort(g_log.begin(), g_log.end());
    EXPECT_EQ(g_log, expected);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(InletTest, NumberedInletsOutOfRangeAreRefused) {
    Thing *x = make("X");
    // The three values lie just below the range, just above it and below zero. Each refused call
    // posts two lines, a heading and the reason, so intin and floatin together give four per
    // number.
    for (short n : {0, 10, -1}) {
        EXPECT_EQ(intin(x, n), nullptr);
        EXPECT_EQ(floatin(x, n), nullptr);
        auto posted = texts(kiv::test::drain_posts());
        std::string range = "inlet " + std::to_string(n) + " out of range";
        EXPECT_EQ(posted,
                  (std::vector<std::string>{"- external object error:", range, "- external object error:", range}));
    }
    // The object itself counts as its leftmost inlet, so 1 means that none of the refused calls
    // left an inlet behind.
    EXPECT_EQ(inlet_count(x), 1);
}

TEST_F(InletTest, FloatToIntForLeftmostInlets) {
    Thing *x = make("X");
    // Goes to the object's own "int" method instead of a numbered inlet, with the same cut toward
    // zero.
    object_float_to_int(x, 2.9);
    object_float_to_int(x, -2.9);
    class_record *none = class_new("itest_none", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    object_float_to_int(make("N", none), 1.0);  // no "int": nothing, and no complaint
    EXPECT_EQ(g_log, (std::vector<std::string>{"X:int 2", "X:int -2"}));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// ---- which outlets an inlet accepts -------------------------------------------------------------

TEST_F(InletTest, InletsAcceptOutletsByType) {
    // Its "checkin" method returns nonzero, so an untyped inlet aimed at such an object must turn
    // down even the outlet types it would otherwise take.
    class_record *refusing = class_new("itest_refusing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_addmethod(refusing, kiv::as_method(&t_refuse), "checkin", atomtype_cant, 0);
    class_addmethod(refusing, kiv::as_method(&t_bang), "bang", 0);
    struct Case {
        const char *name;
        std::function<void *(Thing *)> make_inlet;
        // Positions follow the order of the types array below, and only '.' means refused.
        // Capitals mark outlets of another type than the number inlet's own; the test does not
        // tell them from small letters. ".iFL." thus reads: bang no, int yes, float yes, list yes,
        // symbol no.
        std::string accepted;  // one letter per outlet type: b i f l s (bang int float list symbol)
    };
    const Case cases[] = {
        {"int", [](Thing *x) { return intin(x, 1); }, ".iFL."},
        {"float", [](Thing *x) { return floatin(x, 1); }, ".IfL."},
        {"bang", [](Thing *x) { return inlet_new(x, "bang"); }, "b...."},
        {"list", [](Thing *x) { return inlet_new(x, "list"); }, "...l."},
        {"untyped", [](Thing *x) { return inlet_new(x, nullptr); }, "bifls"},
        {"untyped to a refusing target",
         [refusing](Thing *x) {
             // The target is a second object, made without make(), so TearDown does not know it
             // and the loop below has to free it.
             auto *target = static_cast<Thing *>(object_alloc(refusing));
             target->tag = "R";
             return inlet4(x, target, nullptr, nullptr);
         },
         "....."},
    };
    const char *types[] = {"bang", "int", "float", "list", "symbol"};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Thing *x = make("X");
        void *in = k.make_inlet(x);
        ASSERT_NE(in, nullptr);
        for (int t = 0; t < 5; t++) {
            bool expected = k.accepted[t] != '.';
            // outlet_canadd only asks, so the inlet stays unconnected and one inlet can be tried
            // against all five types.
            EXPECT_EQ(outlet_canadd(outlet_of(types[t]), in), expected ? 1 : 0) << types[t];
        }
        void *target = static_cast<kiv::inlet_record *>(in)->target;
        // In the other cases the target is x itself, which TearDown frees. After this the inlet
        // points to a freed object, so nothing may be sent through it.
        if (target != x) freeobject(target);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(InletTest, AListOutletConnectsToAnIntInletButItsListsAreRefused) {
    Thing *x = make("X");
    void *in = intin(x, 1);
    void *o = outlet_of("list");
    // The connection is judged by the outlet's type and the message by its content: the cord is
    // allowed, but a two-element list sent over it is refused.
    ASSERT_EQ(outlet_add(o, in), 0);
    atom av[2] = {L(1), L(2)};
    outlet_list(o, nullptr, 2, av);
    EXPECT_TRUE(g_log.empty());
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "inlet: list: wrong message or type");
    // The error is attached to the object that owns the inlet, not to the inlet.
    EXPECT_EQ(posts[0].object, x);
}

// ---- messages of typed and untyped inlets -------------------------------------------------------

TEST_F(InletTest, TypedInletsRefuseOtherMessages) {
    struct Case {
        std::function<void *(Thing *)> make_inlet;
        std::function<void(void *)> send;
        std::string error;
    };
    // The wording depends on the message. A bang into an int inlet, numbers into a bang inlet and
    // "fixfix" name both the message and the inlet's type; other selectors get the short line with
    // neither.
    const Case cases[] = {
        {[](Thing *x) { return intin(x, 1); }, [](void *in) { typedmess(in, gensym("bang"), 0, nullptr); },
         "inlet: bang: wrong message int"},
        {[](Thing *x) { return inlet_new(x, "bang"); }, [](void *in) { kiv::inlet_int(in, 1); },
         "inlet: int: wrong message or type bang"},
        {[](Thing *x) { return inlet_new(x, "bang"); }, [](void *in) { kiv::inlet_float(in, 1.5); },
         "inlet: float: wrong message or type bang"},
        {[](Thing *x) { return intin(x, 1); },
         [](void *in) {
             // The target does have a "fixfix" method, so this shows that the inlet's type decides
             // before the target's methods are considered.
             atom av[2] = {L(1), L(2)};
             typedmess(in, gensym("fixfix"), 2, av);
         },
         "inlet: fixfix: wrong message or type int"},
        {[](Thing *x) { return intin(x, 1); },
         [](void *in) {
             atom a = L(1);
             typedmess(in, gensym("foo"), 1, &a);
         },
         "inlet: wrong message or type"},
        {[](Thing *x) { return inlet_new(x, "foo"); },
         [](void *in) {
             atom a = L(1);
             typedmess(in, gensym("bar"), 1, &a);
         },
         "inlet: wrong message or type"},
    };
    for (const Case &k : cases) {
        Thing *x = make("X");
        void *in = k.make_inlet(x);
        // Drops anything posted while the inlet was made, so that the count of one below covers
        // the send alone.
        kiv::test::clear_posts();
        k.send(in);
        // The log is not cleared between cases because it has to stay empty throughout: a refused
        // message must not reach the target, not even its "anything" method.
        EXPECT_TRUE(g_log.empty());
        auto posts = kiv::test::drain_posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].text, k.error);
        EXPECT_EQ(posts[0].object, x);
        EXPECT_EQ(posts[0].kind, POSTKIND_ERROR);
    }
}

// A typed send into an inlet of its own type calls the target's function
// itself: the target is read at each send (inlet_to redirects at once), and
// monitors, tracing-free sends and a mismatched type all still arrive.
TEST_F(InletTest, TypedSendsIntoAnInletOfTheirTypeReachTheCurrentTarget) {
    struct Case {
        const char *outlet_type;
        void *(*make_inlet)(void *owner);
        void (*send)(void *outlet);
        const char *logged;  // what the target logs
    };
    const Case cases[] = {
        {"float", [](void *x) { return floatin(x, 1); }, [](void *o) { outlet_float(o, 1.5); }, "ft1 1.5"},
        {"int", [](void *x) { return intin(x, 1); }, [](void *o) { outlet_int(o, -3); }, "in1 -3"},
        {"bang", [](void *x) { return inlet4(x, x, "bang", "bang"); }, [](void *o) { outlet_bang(o); }, "bang"},
        // Another type: through the inlet, which converts.
        {"float", [](void *x) { return intin(x, 1); }, [](void *o) { outlet_float(o, 2.9); }, "in1 2"},
    };
    class_record *mc = class_new("itest_monitor", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_addmethod(mc, kiv::as_method(&t_monitor), "monitor", atomtype_cant, 0);
    for (const Case &k : cases) {
        Thing *x = make("X");
        Thing *y = make("Y");
        void *in = k.make_inlet(x);
        void *o = outlet_of(k.outlet_type);
        ASSERT_EQ(outlet_add(o, in), 0);
        g_log.clear();
        k.send(o);
        // Only the target changes; the cord stays as it is. A sender that had remembered X would
        // still call it on the next send.
        inlet_to(in, y);
        k.send(o);
        Thing *m = make("M", mc);
        // While the monitor is attached, one send gives two entries, the monitor's first and then
        // the target's.
        outlet_addmonitor(o, m, in, gensym("monitor"), 1);
        k.send(o);
        outlet_removemonitor(o, in, gensym("monitor"), 1);
        k.send(o);
        std::string got = k.logged;
        // The monitor sees the message as it was sent, before the inlet converts it. For 2.9 into
        // an int inlet the log reads "X:in1 2", "Y:in1 2", "M:monitor float", "Y:in1 2", "Y:in1
        // 2".
        std::string sel = std::string(k.outlet_type);
        EXPECT_EQ(g_log, (std::vector<std::string>{"X:" + got, "Y:" + got, "M:monitor " + sel, "Y:" + got, "Y:" + got}))
            << k.outlet_type << " -> " << k.logged;
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(InletTest, InletsForwardToTheirTargetUnderTheirSelector) {
    Thing *x = make("X");
    Thing *t = make("T");
    void *untyped = inlet_new(x, nullptr);
    // Takes "fixfix" but calls "pair" on another object. The logged text is the same for both
    // selectors, so the tag T is what shows the redirection.
    void *pair = inlet4(x, t, "fixfix", "pair");
    // Accepts only "foo" and hands it to the "anything" method, which still receives "foo" as its
    // selector.
    void *named = inlet4(x, x, "foo", "anything");
    void *gimme = intin(x, 2);  // "in2" takes atoms: called through its entry
    void *o = outlet_of(nullptr);
    for (void *in : {untyped, pair, named, gimme}) outlet_add(o, in);

    atom ab[2] = {L(3), L(4)};
    g_log.clear();
    typedmess(untyped, gensym("fixfix"), 2, ab);
    typedmess(pair, gensym("fixfix"), 2, ab);
    // An int inlet cuts 5.5 to 5 first and then passes it as a single atom, as the method takes a
    // list of atoms: "in2 5".
    kiv::inlet_float(gimme, 5.5);
    atom s = S("x");
    typedmess(named, gensym("foo"), 1, &s);
    EXPECT_EQ(g_log, (std::vector<std::string>{"X:pair 3 4", "T:pair 3 4", "X:in2 5", "X:foo [x]"}));

    g_log.clear();
    // Leaves only the untyped inlet on the outlet. The typed ones would post errors for messages
    // that are not theirs.
    outlet_rm(o, pair);
    outlet_rm(o, named);
    outlet_rm(o, gimme);
    outlet_bang(o);
    outlet_int(o, 1);
    outlet_float(o, 0.5);
    // The null selector still arrives as "list". The "bar" sent next has no method of its own, so
    // the "anything" method logs it.
    outlet_list(o, nullptr, 2, ab);
    outlet_anything(o, gensym("bar"), 1, &s);
    EXPECT_EQ(g_log, (std::vector<std::string>{"X:bang", "X:int 1", "X:float 0.5", "X:list 3 4", "X:bar [x]"}));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(InletTest, AnInletSelectorTheTargetLacksIsReportedOnce) {
    Thing *x = make("X");
    // The target's method is looked up when the inlet is made, so the complaint is posted here.
    // Draining it lets the later check prove that sending adds no second one.
    void *in = inlet_new(x, "missing");
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "doesn't understand \"missing\""));
    typedmess(in, gensym("missing"), 0, nullptr);  // nothing to call
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    Thing *t = make("T");
    inlet_to(in, t);  // the function is not looked up again
    EXPECT_EQ(static_cast<kiv::inlet_record *>(in)->target, t);
}

// ---- the inlet list -----------------------------------------------------------------------------

TEST_F(InletTest, InletsAreKeptInOrder) {
    // The list grows in this order: third; first, third; first, third, last; first, second, third,
    // last; then zeroth in front. Numbered inlets find their place by number, whatever the order
    // they are made in.
    Thing *x = make("X");
    void *third = intin(x, 3);
    void *first = intin(x, 1);  // made right to left
    void *last = inlet_append(x, x, nullptr, nullptr);
    void *second = inlet_insert_after(x, x, nullptr, nullptr, first);
    // With no inlet to follow, the new one goes to the front of the list, right after the object
    // itself, which is always index 0 here.
    void *zeroth = inlet_insert_after(x, x, nullptr, nullptr, nullptr);
    EXPECT_EQ(inlet_count(x), 6);
    const void *expected[] = {x, zeroth, first, second, third, last};
    for (long n = 0; n < 6; n++) EXPECT_EQ(inlet_nth(x, n), expected[n]) << n;
    EXPECT_EQ(inlet_nth(x, 6), nullptr);
    EXPECT_EQ(inlet_nth(x, -1), nullptr);
    EXPECT_EQ(object_classname(first), gensym("inlet"));

    Thing *y = make("Y");
    EXPECT_EQ(inlet_insert_after(y, y, nullptr, nullptr, first), nullptr);  // not one of y's
    // The insertion fails because "first" belongs to x. What was posted so far is not part of this
    // test.
    kiv::test::clear_posts();

    inlet_delete(second);
    EXPECT_EQ(inlet_count(x), 5);
    // The remaining order is x, zeroth, first, third, last, so third has moved from index 4 to 3.
    EXPECT_EQ(inlet_nth(x, 3), third);

    class_record *c = class_new("itest_noinlet", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    // The flag takes the leftmost inlet out of the count, yet index 0 still yields the object.
    // Adding a real inlet therefore gives 1, not 2.
    c->noinlet = 1;
    Thing *z = make("Z", c);
    EXPECT_EQ(inlet_nth(z, 0), z);
    EXPECT_EQ(inlet_count(z), 0);
    intin(z, 1);
    EXPECT_EQ(inlet_count(z), 1);
}

TEST_F(InletTest, TheStoreTravelsWithTheHeadOfTheInletList) {
    Thing *x = make("X");
    symbol *key = gensym("itest_key");
    ASSERT_EQ(object_obex_storelong(x, key, 42), 0);  // makes the store, carried by a placeholder
    // Returns -1 when the key is missing, so a store lost on the way cannot be mistaken for the 42
    // that was put in.
    auto value = [&] {
        int64_t v = 0;
        return object_obex_lookuplong(x, key, &v) == 0 ? v : -1;
    };
    // The placeholder is no inlet. While it heads the list the count is 0 and even index 0 yields
    // null, unlike an object without a store, whose count starts at 1.
    EXPECT_EQ(inlet_count(x), 0);
    for (long n = 0; n < 3; n++) EXPECT_EQ(inlet_nth(x, n), nullptr);

    void *in = inlet_append(x, x, nullptr, nullptr);
    EXPECT_EQ(inlet_count(x), 2);
    EXPECT_EQ(inlet_nth(x, 1), in);
    EXPECT_EQ(value(), 42);

    inlet_delete(in);  // the only inlet: a placeholder comes back
    EXPECT_EQ(inlet_count(x), 0);
    EXPECT_EQ(value(), 42);

    // Made right to left, so b heads the list first and then gives the store to a, which goes in
    // front of it.
    void *b = intin(x, 2);
    void *a = intin(x, 1);  // each new head takes the store
    EXPECT_EQ(inlet_count(x), 3);
    EXPECT_EQ(value(), 42);
    inlet_delete(a);  // the head goes: the next one takes it
    EXPECT_EQ(inlet_nth(x, 1), b);
    EXPECT_EQ(value(), 42);
    freeobject(b);  // freed directly, it still hands the store on
    EXPECT_EQ(inlet_count(x), 0);
    EXPECT_EQ(value(), 42);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(InletTest, DeletingAnInletAsksThePatcherToFreeItsCords) {
    kiv::test::PatcherDouble patchers;
    void *patcher = patchers.make();
    Thing *box = make("B");
    Thing *x = make("X");
    // Tells the double which patcher and box x belongs to, so that the deletion can find whom to
    // ask.
    kiv::test::PatcherDouble::place(x, patcher, box);
    void *in = intin(x, 1);
    inlet_delete(in);
    auto lines = patchers.lines_freed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].patcher, patcher);
    EXPECT_EQ(lines[0].box, box);
    // The inlet is already gone; only its address is compared, to show that the request named the
    // right one.
    EXPECT_EQ(lines[0].io, in);
}

// ---- back-links ---------------------------------------------------------------------------------

TEST_F(InletTest, InletsKeepBackLinksToTheirOutlets) {
    Thing *x = make("X");
    // The connections list holds one record per cord: function is the outlet, destination the
    // outlet's own record of the same cord.
    auto *in = static_cast<kiv::inlet_record *>(intin(x, 1));
    void *o1 = outlet_of("int");
    void *o2 = outlet_of(nullptr);
    outlet_add(o1, in);
    outlet_add(o2, in);
    ASSERT_NE(in->connections, nullptr);
    EXPECT_EQ(in->connections->function, o2);  // newest first
    EXPECT_EQ(in->connections->destination, static_cast<kiv::outlet_record *>(o2)->connections);
    EXPECT_EQ(in->connections->next->function, o1);

    outlet_rm(o2, in);
    EXPECT_EQ(in->connections->function, o1);
    EXPECT_EQ(in->connections->next, nullptr);

    // A back-link lost: the disconnection reports it and still happens.
    kiv::inlet_notify_disconnect(in, o1);
    EXPECT_EQ(in->connections, nullptr);
    outlet_rm(o1, in);
    EXPECT_EQ(texts(kiv::test::drain_posts()), (std::vector<std::string>{"disconnect: not in inlet", "inlet:"}));
    EXPECT_EQ(outlet_hasconnections(o1), 0);

    // x is an ordinary object, not an outlet, so the call is refused and no back-link is added.
    kiv::inlet_notify_connect(in, x, nullptr);
    EXPECT_EQ(texts(kiv::test::drain_posts()), (std::vector<std::string>{"inlet: can only be connected to outlets"}));
    EXPECT_EQ(in->connections, nullptr);
}

// Freeing an object frees every element of its inlet list, whether the list's
// head carries the object's store (unlinked under the global lock, the store
// handed on) or not (unlinked directly), and the store's placeholder with them.
TEST_F(InletTest, FreeingAnObjectFreesEveryInletWithOrWithoutAStore) {
    struct Case {
        const char *name;
        bool store;
        int inlets;
    } cases[] = {
        {"no store, no inlet", false, 0}, {"no store, one inlet", false, 1}, {"no store, three inlets", false, 3},
        {"store, no inlet", true, 0},     {"store, one inlet", true, 1},     {"store, three inlets", true, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Not made with make(), as this test frees the object itself.
        auto *x = static_cast<Thing *>(object_alloc(thing_class()));
        ASSERT_NE(x, nullptr);
        x->tag = "X";
        if (k.store) ASSERT_EQ(object_obex_storelong(x, gensym("itest_key"), 7), 0);
        std::vector<void *> elements;
        for (int i = 0; i < k.inlets; i++)
            elements.push_back(i == 0 ? intin(x, 1) : i == 1 ? floatin(x, 1) : inlet_append(x, x, nullptr, nullptr));
        EXPECT_EQ(texts(kiv::test::drain_posts()), std::vector<std::string>{});
        // Walks the real list, because no call returned the placeholder. It exists only for a
        // store without inlets, giving one element; with three inlets the first carries the store
        // and the count stays 3.
        for (void *e = x->header.inlets; e; e = static_cast<kiv::inlet_record *>(e)->next)
            if (std::find(elements.begin(), elements.end(), e) == elements.end()) elements.push_back(e);
        EXPECT_EQ(elements.size(), size_t(k.inlets) + (k.store && k.inlets == 0 ? 1 : 0));
        freeobject(x);
        EXPECT_FALSE(kiv::object_is_valid(x));
        // The pointers serve only as addresses to ask about, and must not be followed after the
        // free.
        for (void *e : elements) EXPECT_FALSE(kiv::object_is_valid(e));
        EXPECT_EQ(texts(kiv::test::drain_posts()), std::vector<std::string>{});
    }
}

// Freeing an object frees each inlet and outlet with what it holds (its
// cords, their back-links, an outlet's last-message record, the store its
// first inlet carries); a second free of an inlet or outlet is reported and
// changes nothing.
TEST_F(InletTest, FreeingAnObjectFreesItsInletsAndOutletsWithWhatTheyHold) {
    struct Case {
        const char *name;
        bool store;
        bool cords;
        bool probe;
    } cases[] = {
        {"bare", false, false, false},
        {"cords", false, true, false},
        {"probed outlet", false, true, true},
        {"store, cords and a probed outlet", true, true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto *x = static_cast<Thing *>(object_alloc(thing_class()));
        ASSERT_NE(x, nullptr);
        x->tag = "X";
        if (k.store) ASSERT_EQ(object_obex_storelong(x, gensym("itest_key"), 7), 0);
        void *in1 = intin(x, 1);
        void *in2 = floatin(x, 2);
        void *out = outlet_new(x, nullptr);
        void *feeder = outlet_of("int");
        // Feeder and receiver outlive x, so both ends of its cords can be checked: what fed it and
        // what it fed.
        Thing *receiver = make("R");
        void *receiving = intin(receiver, 1);
        // Collects the address of each block x owns before the free, since the records that lead
        // to them are gone afterwards.
        std::vector<const void *> blocks{x, in1, in2, out};
        if (k.cords) {
            outlet_add(feeder, in1);
            outlet_add(out, receiving);
            blocks.push_back(static_cast<kiv::inlet_record *>(in1)->connections);
            blocks.push_back(static_cast<kiv::outlet_record *>(out)->connections);
        }
        if (k.probe) {
            // With a probe set, the outlet keeps a record of its last message, which the send of 5
            // creates. The record stays live after the probe is taken off, so it too must go with
            // the outlet.
            outlet_setprobe(out, x);
            outlet_int(out, 5);
            const void *last = kiv::outlet_last_record(static_cast<kiv::outlet_record *>(out));
            ASSERT_NE(last, nullptr);
            blocks.push_back(last);
            outlet_setprobe(out, nullptr);
        }
        for (const void *b : blocks) ASSERT_TRUE(kiv::block_is_live(b));
        // The class has no "ft2" method, and the probed send may reach the receiver, so posts and
        // log are emptied to leave only what the free causes.
        kiv::test::drain_posts();
        g_log.clear();

        freeobject(x);
        for (const void *b : blocks) EXPECT_FALSE(kiv::block_is_live(b));
        EXPECT_EQ(outlet_hasconnections(feeder), 0);
        // The receiver's back-link pointed to a cord that is now freed; leaving it in place would
        // make a later disconnection follow it.
        EXPECT_EQ(static_cast<kiv::inlet_record *>(receiving)->connections, nullptr);
        // An outlet with no cords still returns non-null, so the empty log is what proves that
        // nobody was called.
        EXPECT_NE(outlet_int(feeder, 1), nullptr);  // nothing left to call
        EXPECT_TRUE(g_log.empty());
        EXPECT_EQ(texts(kiv::test::drain_posts()), std::vector<std::string>{});

        for (void *freed : {in1, out}) {
            freeobject(freed);
            auto posts = texts(kiv::test::drain_posts());
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_NE(posts[0].find("bad object"), std::string::npos) << posts[0];
        }
        EXPECT_TRUE(kiv::object_is_valid(receiving));
    }
}

TEST_F(InletTest, FreeingAnObjectDisconnectsTheOutletsFeedingItsInlets) {
    Thing *x = make("X");
    void *in = intin(x, 1);
    void *o = outlet_of("int");
    outlet_add(o, in);
    freeobject(x);
    EXPECT_EQ(outlet_hasconnections(o), 0);
    EXPECT_NE(outlet_int(o, 1), nullptr);  // nothing left to call
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace

namespace {

// Writes "late" into the log, so an inlet that ended up calling a method added later would be
// noticed.
void *t_late(Thing *x, symbol *s, long argc, atom *argv) {
    log_call(x, std::string("late ") + s->name + atoms_text(argc, argv));
    return nullptr;
}

}  // namespace

// An inlet whose target's function takes other arguments than its kind keeps a
// copy of the entry: the class's list moving as methods are added later, and
// the inlets made and freed many times, change nothing of what it calls (and,
// under the address checker, leak nothing).
TEST_F(InletTest, AnInletCalledThroughItsEntryOutlivesTheClassListMoving) {
    // "in3" takes atoms although an int inlet sends an integer, so that inlet goes through its
    // entry. "in4" takes an integer and is called directly; it shares t_in1, which is why its
    // calls are logged as "in1".
    class_record *c = class_new("itest_moving", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&t_gimme), "in3", atomtype_gimme, 0);
    class_addmethod(c, kiv::as_method(&t_in1), "in4", atomtype_long, 0);
    Thing *x = make("X", c);
    void *entry = intin(x, 3);   // through its entry
    void *direct = intin(x, 4);  // called directly
    for (int i = 0; i < 40; i++) {
        std::string name = "late" + std::to_string(i);
        class_addmethod(c, kiv::as_method(&t_late), name.c_str(), atomtype_gimme, 0);
    }
    kiv::inlet_int(entry, 7);
    kiv::inlet_int(direct, 8);
    kiv::inlet_float(entry, 2.0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"X:in3 7", "X:in1 8", "X:in3 2"}));
    // Each of these inlets has the same number as entry and a copy of its own, and freeing them
    // must leave entry's copy alone, as the last send checks.
    for (int i = 0; i < 100; i++) freeobject(intin(x, 3));
    g_log.clear();
    kiv::inlet_int(entry, 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"X:in3 1"}));
}
