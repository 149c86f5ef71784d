// Tests of watchpoints: numbers handed out lowest-free-first, the last
// message and count kept only while debugging is on, print mode's console
// line attributed to the sender with the number, and the history ring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "app/appcommands.h"
#include "kernel/trace.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "loadingfixture.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "patcher/wiretap.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// Shorthand for symbol lookups; gensym gives the same pointer for the same text, so the results
// can be compared directly.
symbol *sym(const char *t) { return gensym(t); }

struct tapsrc {
    object_header header;
    void *out;
};
// The class is found through the name the object is created under, so no class pointer has to be
// kept. The outlet is stored because the tests send straight from it.
void *tapsrc_new(symbol *s, long, atom *) {
    auto *x = static_cast<tapsrc *>(object_alloc(class_findbyname(sym("box"), s)));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    return x;
}
// Counts what reaches a sink, whichever of the handlers below takes it. It is never reset
// automatically, so a test that reads it sets it to 0 first.
long g_heard = 0;
void sink_anything(void *, symbol *, long, atom *) { g_heard++; }
void sink_int(void *, int64_t) { g_heard++; }
void sink_float(void *, double) { g_heard++; }
void *sink_new(symbol *s, long, atom *) { return object_alloc(class_findbyname(sym("box"), s)); }

void start_classes() {
    // A function-local static runs its initialiser once per process, although SetUp calls this
    // before each test. Without it the classes would be registered again each time.
    static const bool once = [] {
        class_record *c =
            class_new("tapsrc", as_method(&tapsrc_new), nullptr, long(sizeof(tapsrc)), nullptr, atomtype_gimme, 0);
        class_register(sym("box"), c);
        // The receiver is named as the console line names it.
        if (!class_findbyname(sym("box"), sym("route"))) {
            // Made only when "box" has no route yet. g_heard moves only for objects of the class
            // made here.
            class_record *r = class_new("route", as_method(&sink_new), nullptr, long(sizeof(object_header)), nullptr,
                                        atomtype_gimme, 0);
            class_addmethod(r, as_method(&sink_anything), "anything", atomtype_gimme, 0);
            class_addmethod(r, as_method(&sink_anything), "list", atomtype_gimme, 0);
            // int and float carry their value as a typed argument and not as atoms, so each needs
            // a handler with a matching signature.
            class_addmethod(r, as_method(&sink_int), "int", atomtype_long, 0);
            class_addmethod(r, as_method(&sink_float), "float", atomtype_float, 0);
            class_register(sym("box"), r);
        }
        return true;
    }();
    (void)once;
}

// Makes a watchpoint that sits on no cord. The number and flags travel as the seventh and eighth
// pointer-sized arguments, after six nulls.
void *new_tap(long number, long flags = 1) {
    return object_new(sym("nobox"), sym("wiretap"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      reinterpret_cast<void *>(number), reinterpret_cast<void *>(flags));
}

atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}
atom S(const char *v) {
    atom a;
    atom_setsym(&a, gensym(v));
    return a;
}

// The application's event loop as a break runs it: the test's action for the
// break is done once, then the loop waits to be told to quit.
struct App {
    object_header header;
    bool quit;
};
std::function<void()> g_in_break;
// Stands in for the loop without waiting: the action has to send quit before it returns, otherwise
// the test fails here and does not hang.
void *app_run(App *x) {
    x->quit = false;
    // Moved out and cleared before it is called, so a further break cannot run the same action
    // twice. The explicit null is needed because a moved-from std::function is left in an
    // unspecified state.
    auto action = std::move(g_in_break);
    g_in_break = nullptr;
    if (action) action();
    if (!x->quit) ADD_FAILURE() << "the break was not ended";
    x->quit = false;
    return nullptr;
}
void *app_quit(App *x) {
    x->quit = true;
    return nullptr;
}
// The class is never registered under a name; its object is allocated straight from this record,
// which is built on first use.
class_record *app_class() {
    static class_record *c = [] {
        class_record *k = class_new("wiretaptest_app", nullptr, nullptr, long(sizeof(App)), nullptr, 0);
        class_addmethod(k, as_method(&app_run), "run", atomtype_cant, 0);
        class_addmethod(k, as_method(&app_quit), "quit", atomtype_cant, 0);
        return k;
    }();
    return c;
}
void kiv_command(const char *name) {
    // A failed ASSERT leaves only this helper and not the test that called it, which is enough to
    // keep a null handler from being called below.
    method m = appcommands_handler(name);
    ASSERT_NE(m, nullptr) << name;
    reinterpret_cast<void *(*)(void *, symbol *, long, atom *)>(reinterpret_cast<void *>(m))(nullptr, gensym(name), 0,
                                                                                             nullptr);
}

class WiretapTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        start_classes();
        clear_posts();
    }
    void TearDown() override {
        // Debugging is a switch for the whole process. It is turned off here so that a test that
        // left it on does not affect the next one.
        trace_setenabled(false);
        LoadedPatchersTest::TearDown();
    }
    // A patcher whose tapsrc is wired into a route, the cord watched with flags.
    void *watched(long flags, jpatcher **out = nullptr) {
        jpatcher *p = load(patcher_file("", {objbox_json("a", "tapsrc"), objbox_json("r", "route", 10, 80)},
                                        {cord_json("a", 0, "r", 0)}));
        // On this path src is not set, so a test must check the returned watchpoint before it
        // calls send().
        if (!p) return nullptr;
        if (out) *out = p;
        // The file holds a single cord, so the first one is the cord from tapsrc to route.
        void *cord = jpatcher_get_firstline(p);
        atom av[2] = {L(3), L(flags)};
        object_method_typed(cord, sym("addwiretap"), 2, av, nullptr);
        // Kept so that send() can use the sender's own outlet, which makes the message travel
        // through the watched cord.
        src = static_cast<tapsrc *>(box_object(jpatcher_getboxbyid(p, sym("a"))));
        return jpatchline_get_wiretap(cord);
    }
    void send(const char *sel, std::vector<atom> a) {
        outlet_anything(src->out, sym(sel), short(a.size()), a.data());
    }
    tapsrc *src = nullptr;
};

TEST_F(WiretapTest, NumbersAreTakenLowestFreeFirst) {
    // Both ask for 7. The first gets it; the second finds it taken and falls back to the lowest
    // free number, 1.
    void *a = new_tap(7), *b = new_tap(7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getlong(a, sym("id")), 7);
    EXPECT_EQ(object_attr_getlong(b, sym("id")), 1);
    object_free(b);
    // Asking for 0 also means the lowest free number, and freeing b has just given back 1.
    void *c = new_tap(0);
    EXPECT_EQ(object_attr_getlong(c, sym("id")), 1);
    // Kept in number order.
    auto all = wiretap_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(wiretap_number(all[0]), 1);
    EXPECT_EQ(wiretap_number(all[1]), 7);
    // Out of range asks for the lowest free one; with all 1000 taken, 0.
    void *d = new_tap(1001);
    EXPECT_EQ(object_attr_getlong(d, sym("id")), 2);
    std::vector<void *> rest;
    // a, c and d hold 7, 1 and 2, so 997 more bring the total to 1000. Numbers go out lowest
    // first, so the last one made gets 1000.
    for (int i = 0; i < 997; i++) rest.push_back(new_tap(0));
    EXPECT_EQ(object_attr_getlong(rest.back(), sym("id")), 1000);
    void *none = new_tap(5);
    EXPECT_EQ(object_attr_getlong(none, sym("id")), 0);
    // This one holds 0, which is no number at all. Freeing it gives nothing back, so the next
    // request gets 0 again.
    object_free(none);  // releases nothing
    void *again = new_tap(0);
    EXPECT_EQ(object_attr_getlong(again, sym("id")), 0);
    for (void *x : rest) object_free(x);
    for (void *x : {a, c, d, again}) object_free(x);
    EXPECT_TRUE(wiretap_all().empty());
}

TEST_F(WiretapTest, LastMessageAndCountWhileDebuggingIsOn) {
    void *tap = watched(1);
    ASSERT_NE(tap, nullptr);
    auto *w = static_cast<wiretap *>(tap);
    // last is the text expected after sending. The selector is kept for foo and for a list that
    // starts with a symbol, and dropped for a list of numbers and a single float.
    struct Case {
        const char *sel;
        std::vector<atom> args;
        const char *last;
    } cases[] = {
        {"foo", {L(1), L(2)}, "foo 1 2"},
        {"list", {S("a"), L(1)}, "list a 1"},
        {"list", {L(1), L(2), L(3)}, "1 2 3"},
        {"float", {F(2.5)}, "2.5"},
    };
    // Debugging off: nothing is kept.
    for (auto &k : cases) send(k.sel, k.args);
    EXPECT_EQ(wiretap_count(w), 0);
    EXPECT_EQ(attr_text(tap, "lastmessage"), "");

    trace_setenabled(true);
    for (auto &k : cases) {
        send(k.sel, k.args);
        EXPECT_EQ(wiretap_lastmessage_text(w), k.last) << k.sel;
    }
    // Four and not eight: the round sent while debugging was off was not counted.
    EXPECT_EQ(wiretap_count(w), 4);
    EXPECT_EQ(attr_text(tap, "lastmessage"), "2.5");
    long n = 0;
    atom *av = nullptr;
    // The attribute gives back a typed atom, here a float, and not the text. The array belongs to
    // the caller, who frees it.
    ASSERT_EQ(object_attr_getvalueof(tap, sym("lastmessage"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getfloat(av), 2.5);
    sysmem_freeptr(av);
    // Writing it changes nothing.
    object_attr_setsym(tap, sym("lastmessage"), sym("other"));
    EXPECT_EQ(wiretap_lastmessage_text(w), "2.5");

    // History off: count and last message move, the history does not.
    std::string before = wiretap_history_text(w);
    wiretap_sethistoryenabled(w, false);
    send("int", {L(9)});
    EXPECT_EQ(wiretap_count(w), 5);
    EXPECT_EQ(wiretap_lastmessage_text(w), "9");
    EXPECT_EQ(wiretap_history_text(w), before);
}

TEST_F(WiretapTest, PrintModePostsForTheSenderWithTheNumber) {
    // 5 is the watch bit 1 together with 4, which posts. The break test uses 3, which adds 2 to
    // the watch bit.
    void *tap = watched(5);
    ASSERT_NE(tap, nullptr);
    trace_setenabled(true);
    clear_posts();
    send("foo", {L(1), L(2)});
    send("float", {F(2.5)});
    auto posts = drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "(to route) foo 1 2");
    // The place of the selector stays in the line even when it is not shown, so a lone float
    // follows two spaces.
    EXPECT_EQ(posts[1].text, "(to route)  2.5");
    for (auto &p : posts) EXPECT_EQ(p.object, static_cast<void *>(src)) << "attributed to the sender";
    void *who = nullptr;
    // The info method writes the number through a pointer to a 32-bit integer, so the variable
    // must have exactly that width.
    int32_t number = 0;
    object_method(tap, sym("info"), &who, &number);
    EXPECT_EQ(who, static_cast<void *>(src));
    EXPECT_EQ(number, object_attr_getlong(tap, sym("id")));
    EXPECT_GT(number, 0);

    // Watch only: no post.
    object_attr_setlong(tap, sym("flags"), 1);
    send("foo", {L(1)});
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(WiretapTest, HistoryKeepsTheNewest2048Atoms) {
    void *tap = watched(1);
    ASSERT_NE(tap, nullptr);
    auto *w = static_cast<wiretap *>(tap);
    trace_setenabled(true);
    EXPECT_EQ(wiretap_history_cell(w), "");
    outlet_int(src->out, 1);
    // The cell leaves out the newest atom, so a history of one atom has nothing to show.
    EXPECT_EQ(wiretap_history_cell(w), "") << "one atom shows nothing";
    for (int i = 2; i <= 2100; i++) outlet_int(src->out, i);
    // The newest atom, 2100, is left out, and the three before it are listed newest first. The
    // full text runs the other way, oldest first.
    EXPECT_EQ(wiretap_history_cell(w), "2099 2098 2097");
    std::string all = wiretap_history_text(w);
    // 2100 atoms were sent and 2048 are kept, so the oldest one left is 2100 - 2048 + 1 = 53.
    EXPECT_EQ(all.substr(0, 9), "53 54 55 ");
    EXPECT_EQ(all.substr(all.size() - 10), " 2099 2100");
    // 2048 atoms have 2047 single spaces between them, so this counts the atoms that were kept.
    EXPECT_EQ(std::count(all.begin(), all.end(), ' '), 2047);
}

TEST_F(WiretapTest, ModeNoneKeepsTheNumberRemovalFreesIt) {
    jpatcher *p = nullptr;
    void *tap = watched(1, &p);
    ASSERT_NE(tap, nullptr);
    void *cord = jpatcher_get_firstline(p);
    long id = object_attr_getlong(tap, sym("id"));
    // Disabling leaves the watchpoint on its cord with its number still taken; the two zeros
    // written to wiretap_info below are what remove it.
    object_method(cord, sym("disablewiretap"));
    EXPECT_EQ(jpatchline_get_wiretap(cord), tap);
    EXPECT_EQ(object_attr_getlong(tap, sym("id")), id);
    EXPECT_EQ(wiretap_all().size(), 1u);
    // Switched on only so that the removal can be seen to switch it off.
    trace_setenabled(true);
    atom none[2] = {L(0), L(0)};
    object_attr_setvalueof(cord, sym("wiretap_info"), 2, none);
    EXPECT_EQ(jpatchline_get_wiretap(cord), nullptr);
    EXPECT_TRUE(wiretap_all().empty());
    EXPECT_EQ(trace_enabled.load(), 0) << "removing the last watchpoint switches debugging off";
    // Asking for the same number and getting it shows that the removal released it.
    void *next = new_tap(id);
    EXPECT_EQ(object_attr_getlong(next, sym("id")), id);
    object_free(next);
}

TEST_F(WiretapTest, ABreakIsLeftByContinuingOrAborting) {
    auto *app = static_cast<App *>(object_alloc(app_class()));
    // The symbol is shared by the whole process, so its old binding is kept and put back at the
    // end of the test.
    void *saved = gensym("kivapplication")->thing;
    gensym("kivapplication")->thing = app;
    trace_init();
    void *tap = watched(3);
    ASSERT_NE(tap, nullptr);
    kiv_command("traceenable");
    ASSERT_EQ(trace_enabled.load(), 1);
    g_heard = 0;
    // Later checks compare with this count, so breaks from earlier in the process do not matter.
    long breaks = debugger_break_count();

    // Continue: the message held at the cord is delivered.
    g_in_break = [] {
        EXPECT_EQ(trace_inbreak.load(), 1);
        EXPECT_EQ(g_heard, 0) << "held before the delivery";
        // The command has to reach the application's quit method; app_run reports a failure if the
        // action ends without it.
        kiv_command("tracecontinue");
    };
    // The action set above runs inside this call. outlet_int returns only after the break has
    // ended, so everything checked next is already settled.
    outlet_int(src->out, 1);
    EXPECT_EQ(debugger_break_count(), breaks + 1);
    EXPECT_EQ(g_heard, 1);
    EXPECT_EQ(trace_inbreak.load(), 0);

    // Abort: it is dropped.
    g_in_break = [] { kiv_command("traceabort"); };
    outlet_int(src->out, 2);
    EXPECT_EQ(debugger_break_count(), breaks + 2);
    // Still 1 from the first message, so the second never reached the route.
    EXPECT_EQ(g_heard, 1);
    EXPECT_EQ(trace_unwinding.load(), 0) << "the chain is over";

    // Both were counted by the watch bit.
    EXPECT_EQ(wiretap_count(static_cast<wiretap *>(tap)), 2);
    // Outside a break the commands change nothing.
    kiv_command("tracecontinue");
    kiv_command("tracedisable");
    EXPECT_EQ(trace_enabled.load(), 0);
    // Put back before the application object is freed, so the symbol is not left pointing at freed
    // memory.
    gensym("kivapplication")->thing = saved;
    freeobject(app);
}

}  // namespace
