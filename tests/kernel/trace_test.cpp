// Tests of message tracing: the message stack that outlet sends build while
// tracing is on, its nodes and their attributes, the watchers' notifications,
// and breaks: refused sends while one stands, stepping, leaving a break.
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/trace.h"
#include "support/atoms.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::test::L;

// ---- objects that pass a number on ------------------------------------------------------------

struct Node {
    // The header comes first, so a Node pointer doubles as a pointer to the kernel object that
    // object_alloc hands out and freeobject takes back.
    object_header header;
    void *right;  // index 1
    void *out;    // index 0
    bool forward;
    // Chooses the outlet node_int sends from. It matters only while forward is set.
    bool use_right;
    long received;
    // The atom count of the latest message: 1 for an int, the full argc for a list.
    long lastcount;
};

// Runs when the node receives a message, before it sends on.
std::map<Node *, std::function<void()>> on_receive;

// The counters change before the hook runs, so a hook already sees its own message counted. The
// hook is called in place inside the map, so it must not erase its own entry or clear on_receive
// while it runs.
void node_receive(Node *x, long argc) {
    x->received++;
    x->lastcount = argc;
    auto it = on_receive.find(x);
    if (it != on_receive.end()) it->second();
}

// The hook in node_receive runs before the send below, so a hook on a middle node sees the stack
// before the chain goes deeper. Adding one per hop makes deliveries distinguishable: 1 sent from
// the first node of a chain arrives as 1, then 2, then 3.
void node_int(Node *x, int64_t v) {
    node_receive(x, 1);
    if (x->forward) outlet_int(x->use_right ? x->right : x->out, v + 1);
}

void node_list(Node *x, symbol *, long argc, atom *) { node_receive(x, argc); }

class_record *node_class() {
    // The static makes the class on first use and keeps it for the whole process, so later tests
    // share one registration under this name. The other class functions here work the same way.
    static class_record *c = [] {
        class_record *k = class_new("tracetest_node", nullptr, nullptr, long(sizeof(Node)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&node_int), "int", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&node_list), "list", atomtype_gimme, 0);
        return k;
    }();
    return c;
}

// ---- the application: its "run" is the nested event loop of a break -------------------------------

struct App {
    object_header header;
    bool quit;
};

// Points at the running fixture's md_. SetUp sets it and TearDown clears it, because md_ dies with
// the fixture.
kiv::test::MainDouble *pump_with = nullptr;
// What the test does in each break, in order; each ends the break with
// debugger_quitbreak (or by switching tracing off).
std::deque<std::function<void()>> in_break;

// The flag is reset first, since the previous break left it true and the loop would otherwise end
// before its action ran. The action is taken off the queue before it runs, so a test can check
// afterwards that in_break is empty. A break beyond those queued finds no action and, unless
// something else sets quit, runs into the limit and fails the test.
void *app_run(App *x) {
    x->quit = false;
    std::function<void()> action;
    if (!in_break.empty()) {
        action = std::move(in_break.front());
        in_break.pop_front();
    }
    // The loop services what the main thread is asked for, as the event
    // handler does, until told to quit. A break nobody ends fails the test.
    for (int i = 0; !x->quit; i++) {
        // Pumping comes before the action, so the action's checks see the state after pending main
        // thread work has been serviced.
        if (pump_with) pump_with->pump();
        if (i == 0 && action) action();
        // The first pass is i == 0, so an unended break is given up at i == 101. Without the limit
        // a missing quit would hang the test run instead of failing it.
        if (i > 100) {
            ADD_FAILURE() << "the break was not ended";
            break;
        }
    }
    return nullptr;
}

// This only raises the flag. The action that caused it still runs to its end, and app_run leaves
// at its next loop check.
void *app_quit(App *x) {
    x->quit = true;
    return nullptr;
}

class_record *app_class() {
    static class_record *c = [] {
        class_record *k = class_new("tracetest_app", nullptr, nullptr, long(sizeof(App)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&app_run), "run", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&app_quit), "quit", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// ---- a watcher of the stack ------------------------------------------------------------------------

long modified_count = 0;
void *watcher_notify(void *, symbol *, symbol *msg, void *, void *) {
    // Other notifications are ignored, so modified_count measures changes to the stack and nothing
    // else the watcher may be told.
    if (msg == gensym("modified")) modified_count++;
    return nullptr;
}

class_record *watcher_class() {
    static class_record *c = [] {
        class_record *k = class_new("tracetest_watcher", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&watcher_notify), "notify", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// ---- a patcher that knows its cords ------------------------------------------------------------

struct Patcher {
    object_header header;
    symbol *name;
    void *cord;  // the cord linefromobjects answers
};
struct Cord {
    object_header header;
    void *wiretap;
};
// The arguments of each "pulsate" a cord received.
std::vector<intptr_t> pulses;
struct Wiretap {
    object_header header;
    int32_t id;
};
struct LineQuery {
    void *src, *dst;
    intptr_t outlet, inlet;
};
// SetUp does not clear line_queries, revealed or pulses. A test that checks them has to empty them
// itself before its first send.
std::vector<LineQuery> line_queries;
std::vector<void *> revealed;

// The outlet and inlet numbers arrive in pointer-sized arguments and are turned back into integers
// for comparison. The answer is the same cord whatever is asked, so a test judges the question by
// line_queries, not by the result.
void *patcher_linefromobjects(Patcher *p, void *src, void *dst, void *outlet, void *inlet) {
    line_queries.push_back({src, dst, reinterpret_cast<intptr_t>(outlet), reinterpret_cast<intptr_t>(inlet)});
    return p->cord;
}
// Records the argument in order, so a full break leaves 1 followed by 0: pulsating switched on,
// then off.
void *cord_pulsate(Cord *, void *on) {
    pulses.push_back(reinterpret_cast<intptr_t>(on));
    return nullptr;
}
// Calls with another flag are dropped, so a test comparing revealed sees just the objects passed
// with flag 1.
void record_reveal(void *x, long flag) {
    if (flag == 1) revealed.push_back(x);
}

class_record *patcher_class() {
    static class_record *c = [] {
        class_record *k = class_new("tracetest_patcher", nullptr, nullptr, long(sizeof(Patcher)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&patcher_linefromobjects), "linefromobjects", atomtype_cant, 0);
        class_addattr(k, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(Patcher, name)));
        return k;
    }();
    return c;
}
class_record *cord_class() {
    static class_record *c = [] {
        class_record *k = class_new("tracetest_cord", nullptr, nullptr, long(sizeof(Cord)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&cord_pulsate), "pulsate", atomtype_cant, 0);
        // The attribute reads the field straight from the struct, so a test sets cord->wiretap
        // directly and the tracing code can find it by attribute name.
        class_addattr(k, attr_offset_new("wiretap", gensym("object"), 0, nullptr, nullptr, offsetof(Cord, wiretap)));
        return k;
    }();
    return c;
}
class_record *wiretap_class() {
    static class_record *c = [] {
        class_record *k = class_new("tracetest_wiretapobj", nullptr, nullptr, long(sizeof(Wiretap)), nullptr, 0);
        class_addattr(k, attr_offset_new("id", gensym("long"), 0, nullptr, nullptr, offsetof(Wiretap, id)));
        return k;
    }();
    return c;
}

long cleared_displays = 0;
void count_cleardisplays() { cleared_displays++; }

// Asks for the current stack anew on each call. The base is the outermost send and the top the
// innermost; both are null when nothing is being sent, and they are the same node when one send is
// under way.
msg_stack_node *stack_base() {
    return static_cast<msg_stack_node *>(object_method(msg_stack_current(), gensym("getstackbase")));
}
msg_stack_node *stack_top() {
    return static_cast<msg_stack_node *>(object_method(msg_stack_current(), gensym("getstacktop")));
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These run again for every test in the same process, so each has to tolerate repeated
        // calls.
        kiv::attributes_classinit();
        kiv::scheduler_init();
        kiv::outlets_init();
        kiv::qelem_init();
        kiv::sysqelem_classinit();
        kiv::trace_init();
        kiv::test::MainDouble::set_queue_services(kiv::sched_runqueue, kiv::sysqelem_service);
        pump_with = &md_;
        app_ = static_cast<App *>(object_alloc(app_class()));
        // Breaks reach the application through this symbol, so it must point at app_ before
        // tracing can stop anywhere. The old value is kept for TearDown.
        saved_app_ = gensym("kivapplication")->thing;
        gensym("kivapplication")->thing = app_;
        on_receive.clear();
        in_break.clear();
        modified_count = 0;
        cleared_displays = 0;
        kiv::trace_setenabled(true);
        // The break counter runs on across tests, so breaks() reports the difference from this
        // starting value.
        breaks_before_ = kiv::debugger_break_count();
    }
    void TearDown() override {
        // If a test ended with a break or chain unfinished, switching off may merely mark tracing
        // as finishing. The flags are therefore forced to zero afterwards, and trace_init is run
        // again from that state.
        kiv::trace_setenabled(false);
        for (auto *f : {&kiv::trace_enabled, &kiv::trace_inbreak, &kiv::trace_stepping, &kiv::trace_finishing,
                        &kiv::trace_unwinding})
            f->store(0);
        kiv::trace_init();
        // Drops the replacement functions a test installed, so that the next one does not call
        // them.
        kiv::trace_seams_reset();
        kiv::test::MainDouble::set_queue_services(nullptr, nullptr);
        pump_with = nullptr;
        // The symbol is restored before app_ is freed, so it does not point at a freed object.
        gensym("kivapplication")->thing = saved_app_;
        freeobject(app_);
        for (Node *n : nodes_) freeobject(n);
        // The hooks are keyed by node address and often capture locals of the finished test. A
        // later node could be given the same address and would then run a stale hook.
        on_receive.clear();
        kiv::test::clear_posts();
    }
    // The fixture owns the node and frees it in TearDown, so tests must not free it. Fields not
    // set here, such as received and use_right, are expected to start at zero from object_alloc.
    Node *node(bool forward = true) {
        auto *n = static_cast<Node *>(object_alloc(node_class()));
        // The right outlet is made first because the outlet created last gets index 0. Swapping
        // these two lines would swap the indices the tests check.
        n->right = outlet_new(n, nullptr);
        n->out = outlet_new(n, nullptr);
        n->forward = forward;
        nodes_.push_back(n);
        return n;
    }
    // a -> b -> c ... through each node's left outlet.
    std::vector<Node *> chain(int length) {
        // Only the last node does not forward. chain(3) makes nodes 0 and 1 forwarding and
        // connects 0 to 1 and 1 to 2, so one send from node 0 causes two deliveries.
        std::vector<Node *> v;
        for (int i = 0; i < length; i++) v.push_back(node(i + 1 < length));
        for (int i = 0; i + 1 < length; i++) outlet_add(v[i]->out, v[i + 1]);
        return v;
    }
    long breaks() const { return kiv::debugger_break_count() - breaks_before_; }

    kiv::test::MainDouble md_;
    App *app_ = nullptr;
    void *saved_app_ = nullptr;
    std::vector<Node *> nodes_;
    long breaks_before_ = 0;
};

// ---- the stack ----------------------------------------------------------------------------------------

TEST_F(TraceTest, AChainOfThreeSendsShowsThreeNodesAtTheInnermostDelivery) {
    std::vector<Node *> n = chain(4);
    // The left outlet of n[2] stays connected to n[3] as well, but nothing leaves by it, so n[3]
    // is still reached once.
    n[2]->use_right = true;  // the last send leaves by the right outlet
    outlet_add(n[2]->right, n[3]);
    Node *outsider = node(false);

    bool reached = false;
    on_receive[n[3]] = [&] {
        // A failed ASSERT inside the hook leaves just the hook, and a hook that is not called
        // checks nothing. The flag lets the test body prove that the delivery happened.
        reached = true;
        msg_stack_node *base = stack_base(), *top = stack_top();
        ASSERT_NE(base, nullptr);
        // getsize counts from the node it is asked of up to the top, giving 3 at the base and 1 at
        // the top. getindex counts from zero at the base, so 2 is the top and 3 is past the end.
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(base, gensym("getsize"))), 3);
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(top, gensym("getsize"))), 1);
        EXPECT_EQ(object_method(base, gensym("getindex"), reinterpret_cast<void *>(intptr_t(2))), top);
        EXPECT_EQ(object_method(base, gensym("getindex"), reinterpret_cast<void *>(intptr_t(3))), nullptr);
        EXPECT_EQ(object_method(base, gensym("getsrc")), n[0]);
        EXPECT_EQ(object_method(base, gensym("getdst")), n[1]);
        EXPECT_EQ(object_method(top, gensym("getsrc")), n[2]);
        EXPECT_EQ(object_method(top, gensym("getdst")), n[3]);
        EXPECT_EQ(base->outletindex, 0);
        EXPECT_EQ(top->outletindex, 1);
        EXPECT_EQ(top->inletindex, 0);
        // Both ends of a send count as contained: n[0] appears solely as a source and n[3] solely
        // as a destination.
        for (Node *x : n) EXPECT_EQ(msg_stack_contains(x), 1);
        EXPECT_EQ(msg_stack_contains(outsider), 0);
        EXPECT_EQ(msg_stack_active(), 1);

        // The read-only attributes of a node.
        EXPECT_EQ(object_attr_getsym(base, gensym("messagesym")), gensym("int"));
        EXPECT_EQ(object_attr_getsym(base, gensym("classsym")), gensym("tracetest_node"));
        EXPECT_EQ(object_attr_getsym(base, gensym("senderclasssym")), gensym("tracetest_node"));
        EXPECT_EQ(object_attr_getsym(base, gensym("patchersym")), gensym("<none>"));
        EXPECT_EQ(object_attr_getsym(base, gensym("breakpoint")), gensym(""));
        // The first send carries 1 and two nodes each add one, so the third send carries 3.
        EXPECT_EQ(object_attr_getlong(top, gensym("arguments")), 3);
        object_attr_setsym(base, gensym("messagesym"), gensym("bang"));  // read-only
        EXPECT_EQ(object_attr_getsym(base, gensym("messagesym")), gensym("int"));
    };
    outlet_int(n[0]->out, 1);
    EXPECT_TRUE(reached);
    EXPECT_EQ(stack_base(), nullptr);
    EXPECT_EQ(stack_top(), nullptr);
    EXPECT_EQ(msg_stack_active(), 0);
    EXPECT_EQ(msg_stack_contains(n[0]), 0);
    EXPECT_EQ(breaks(), 0);
}

TEST_F(TraceTest, TheNodeAttributesCarryTheirLabels) {
    class_record *c = class_findbyname(gensym("nobox"), gensym("msg_stack_node"));
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *attribute;
        const char *label;
    } cases[] = {{"classsym", "Target Class"},        {"messagesym", "Message Name"},
                 {"arguments", "Message Arguments"},  {"patchersym", "Patcher Name"},
                 {"breakpoint", "Watchpoint Number"}, {"senderclasssym", "Sender Class"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attribute);
        void *attr = class_attr_get(c, gensym(k.attribute));
        ASSERT_NE(attr, nullptr);
        EXPECT_EQ(object_attr_getsym(attr, gensym("label")), gensym(k.label));
        // Comparing the masked flags with the mask requires both bits. Testing for a nonzero
        // result would pass with one of them missing.
        EXPECT_EQ(kiv::attr_getflags(attr) & 0x202u, 0x202u) << "not writable, not by the user either";
    }
}

TEST_F(TraceTest, ALongListIsRecordedWithItsFirst256Atoms) {
    std::vector<Node *> n = chain(2);
    std::vector<atom> list;
    // Each atom holds its own index, so the value at position 255 tells which part was kept: the
    // first 256 end in 255, while the last 256 would end in 299.
    for (int i = 0; i < 300; i++) list.push_back(L(i));
    on_receive[n[1]] = [&] {
        msg_stack_node *base = stack_base();
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->s, gensym("list"));
        EXPECT_EQ(base->argc, MSG_STACK_MAX_ATOMS);
        long count = 0;
        // With a zero count and a null pointer, the getter allocates the array and the caller has
        // to free it. With a count and a pointer supplied, as further down, it fills the caller's
        // array and stays within that count.
        atom *atoms = nullptr;
        ASSERT_EQ(object_attr_getvalueof(base, gensym("arguments"), &count, &atoms), KIV_ERR_NONE);
        EXPECT_EQ(count, 256);
        if (atoms) {
            EXPECT_EQ(atoms[255].value.l, 255);
            sysmem_freeptr(atoms);
        }
        atom mine[10];  // a caller's array receives at most its own size
        atom *into = mine;
        count = 10;
        ASSERT_EQ(object_attr_getvalueof(base, gensym("arguments"), &count, &into), KIV_ERR_NONE);
        EXPECT_EQ(count, 10);
        EXPECT_EQ(mine[9].value.l, 9);
    };
    outlet_list(n[0]->out, nullptr, short(list.size()), list.data());
    EXPECT_EQ(n[1]->lastcount, 300) << "the message itself is not cut";
}

TEST_F(TraceTest, WatchersAreToldOfEveryChangeAndSeeTheNodesRegistered) {
    msg_stack *st = msg_stack_current();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(msg_stack_current(), st);
    symbol *ns = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, st), KIV_ERR_NONE);
    EXPECT_EQ(ns, gensym("stack"));
    EXPECT_EQ(st->threadid, systhread_self());
    // The symbol holds the address of the function, not of a stack, so whoever looks it up still
    // gets the stack current at the time of the call.
    EXPECT_EQ(gensym("__MSG_STACK_CURRENT__")->thing, reinterpret_cast<void *>(&msg_stack_current));

    void *watcher = object_alloc(watcher_class());
    ASSERT_EQ(object_attach_byptr(watcher, st), KIV_ERR_NONE);
    // Attaching alone is not enough to be told of changes; the stack also has to know it has a
    // client. After removeclient the watcher is still attached, yet its count stays at zero.
    object_method(st, gensym("addclient"));
    std::vector<Node *> n = chain(2);
    on_receive[n[1]] = [&] {
        symbol *nodens = nullptr, *nodename = nullptr;
        EXPECT_EQ(object_findregisteredbyptr(&nodens, &nodename, stack_base()), KIV_ERR_NONE);
        EXPECT_EQ(nodens, gensym("stack"));
    };
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(modified_count, 3) << "twice around the delivery, once at the end of the send";

    object_method(st, gensym("removeclient"));
    on_receive.clear();
    modified_count = 0;
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(modified_count, 0);
    object_detach_byptr(watcher, st);
    freeobject(watcher);
}

// ---- breaks --------------------------------------------------------------------------------------------

TEST_F(TraceTest, ABreakPointStopsTheChainRefusesOtherSendsAndSteppingStopsAtTheNextDelivery) {
    std::vector<Node *> n = chain(3);
    Node *clicked = node(false), *listener = node(false);
    outlet_add(clicked->out, listener);
    // The break point sits on the connection from n[0] to n[1]. The connection from n[1] to n[2]
    // has none, so the second break can come only from stepping.
    outlet_addmonitor(n[0]->out, listener, n[1], gensym("tracetest_wiretap"), 2);

    in_break.push_back([&] {
        EXPECT_EQ(kiv::trace_inbreak.load(), 1);
        EXPECT_EQ(kiv::trace_stepping.load(), 1);
        EXPECT_EQ(n[1]->received, 0) << "the program stands before the delivery";
        EXPECT_EQ(stack_top()->destination, n[1]);
        EXPECT_GT(md_.sysqueue_wakes(), 0) << "the system queue is kept serviced";
        // A click on another object sends nothing while the break stands.
        EXPECT_EQ(outlet_int(clicked->out, 5), nullptr);
        EXPECT_EQ(listener->received, 0);
        EXPECT_EQ(stack_top()->destination, n[1]);
        debugger_quitbreak();
    });
    in_break.push_back([&] {
        // Stepping: the next delivery of the chain stops again.
        EXPECT_EQ(n[1]->received, 1);
        EXPECT_EQ(n[2]->received, 0);
        EXPECT_EQ(stack_top()->destination, n[2]);
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(stack_base(), gensym("getsize"))), 2);
        debugger_quitbreak();
    });
    kiv::test::clear_posts();
    EXPECT_NE(outlet_int(n[0]->out, 1), nullptr);
    EXPECT_EQ(breaks(), 2);
    EXPECT_TRUE(in_break.empty());
    EXPECT_EQ(n[2]->received, 1);
    EXPECT_EQ(kiv::trace_inbreak.load(), 0);
    EXPECT_EQ(kiv::trace_stepping.load(), 0) << "stepping ends with the chain";
    EXPECT_EQ(stack_base(), nullptr);

    // Out of the break, sends go through again and nothing stops.
    EXPECT_NE(outlet_int(clicked->out, 5), nullptr);
    EXPECT_EQ(listener->received, 1);
    EXPECT_EQ(breaks(), 2);
    // Outside a break there is no loop to end.
    app_->quit = false;
    debugger_quitbreak();
    EXPECT_FALSE(app_->quit);
}

TEST_F(TraceTest, ABreakShowsItsCordRevealsTheSenderAndKeepsTheWatchpointNumber) {
    std::vector<Node *> n = chain(2);
    auto *patcher = static_cast<Patcher *>(object_alloc(patcher_class()));
    auto *cord = static_cast<Cord *>(object_alloc(cord_class()));
    auto *wiretap = static_cast<Wiretap *>(object_alloc(wiretap_class()));
    patcher->name = gensym("tracetest_patch");
    patcher->cord = cord;
    cord->wiretap = wiretap;
    wiretap->id = 7;
    // The patcher is stored on the receiving node. From there come both the patcher name shown in
    // the stack node and the question about which cord joins the two objects.
    object_obex_store(n[1], gensym("#P"), patcher);
    outlet_addmonitor(n[0]->out, wiretap, n[1], gensym("tracetest_wiretap"), 2);
    line_queries.clear();
    revealed.clear();
    pulses.clear();
    // The seam replaces the reveal call with a recorder, so the test can see which object would be
    // shown without a user interface.
    kiv::trace_seams().object_reveal = record_reveal;

    in_break.push_back([&] {
        msg_stack_node *top = stack_top();
        // The number is the id of the cord's wiretap, which the test set to 7 above.
        EXPECT_EQ(top->watchpoint, 7);
        EXPECT_EQ(object_attr_getlong(top, gensym("breakpoint")), 7);
        EXPECT_EQ(object_attr_getsym(top, gensym("patchersym")), gensym("tracetest_patch"));
        EXPECT_EQ(pulses, std::vector<intptr_t>{1});
        debugger_quitbreak();
    });
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(breaks(), 1);
    ASSERT_EQ(line_queries.size(), 1u);
    EXPECT_EQ(line_queries[0].src, n[0]);
    EXPECT_EQ(line_queries[0].dst, n[1]);
    EXPECT_EQ(line_queries[0].outlet, 0);
    EXPECT_EQ(line_queries[0].inlet, 0);
    EXPECT_EQ(revealed, std::vector<void *>{n[0]});
    EXPECT_EQ(pulses, (std::vector<intptr_t>{1, 0})) << "the cord stops pulsating after the break";
    EXPECT_EQ(n[1]->received, 1);

    // The monitor and the obex entry refer to objects freed just below, while n[0] and n[1] live
    // on until TearDown. They are removed first so that the nodes keep no pointers to freed
    // objects.
    outlet_removemonitor(n[0]->out, n[1], gensym("tracetest_wiretap"), 2);
    object_obex_chuck(n[1], gensym("#P"));
    freeobject(cord);
    freeobject(wiretap);
    freeobject(patcher);
}

TEST_F(TraceTest, SwitchingTracingOffInABreakLetsTheChainRunToItsEndThenTracingIsOff) {
    std::vector<Node *> n = chain(3);
    outlet_addmonitor(n[0]->out, n[2], n[1], gensym("tracetest_wiretap"), 2);
    outlet_addmonitor(n[1]->out, n[2], n[2], gensym("tracetest_wiretap"), 2);
    kiv::trace_seams().wiretap_cleardisplays = count_cleardisplays;
    // The action does not call debugger_quitbreak: switching tracing off has to end the nested
    // loop by itself, or app_run reaches its limit and fails the test.
    in_break.push_back([&] {
        kiv::trace_setenabled(false);
        EXPECT_EQ(kiv::trace_finishing.load(), 1);
        EXPECT_EQ(kiv::trace_enabled.load(), 1) << "still on until the chain ends";
    });
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(breaks(), 1) << "the second break point is passed";
    EXPECT_EQ(n[2]->received, 1);
    EXPECT_EQ(kiv::trace_enabled.load(), 0);
    EXPECT_EQ(kiv::trace_finishing.load(), 0);
    EXPECT_EQ(cleared_displays, 1);
    EXPECT_EQ(kiv::outlet_trace_hooks.load(), nullptr);

    // Tracing is off: the break point no longer stops anything.
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(breaks(), 1);
    EXPECT_EQ(n[2]->received, 2);
}

TEST_F(TraceTest, QuittingTheApplicationInABreakAbandonsTheChain) {
    std::vector<Node *> n = chain(3);
    outlet_addmonitor(n[0]->out, n[2], n[1], gensym("tracetest_wiretap"), 2);
    // The break asks this seam whether the application is quitting. Ending a break while it
    // answers true abandons the chain rather than resuming the delivery.
    kiv::trace_seams().application_quitting = [] { return true; };
    in_break.push_back([] { debugger_quitbreak(); });
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(breaks(), 1);
    EXPECT_EQ(n[1]->received, 0) << "the delivery that stood in the break is dropped";
    EXPECT_EQ(kiv::trace_unwinding.load(), 0) << "the outermost send has returned";
    EXPECT_EQ(stack_base(), nullptr);
    // With the answer set back and the break point removed, a second send has to reach n[2]. That
    // shows that no unwinding state survived the first one.
    kiv::trace_seams().application_quitting = [] { return false; };
    outlet_removemonitor(n[0]->out, n[1], gensym("tracetest_wiretap"), 2);
    outlet_int(n[0]->out, 1);
    EXPECT_EQ(n[2]->received, 1);
}

TEST_F(TraceTest, WhileSchedulersRunOnTheirOwnThreadsOnlyTheMainThreadIsTraced) {
    scheduler *own = scheduler_new();  // an independent scheduler: scheduling is spread over threads
    ASSERT_TRUE(kiv::scheduler_multithreaded());
    std::vector<Node *> n = chain(2);
    // On a traced thread this break point would stop the send, so zero breaks at the end means
    // that the tracing was bypassed, not that there was nothing to stop for.
    outlet_addmonitor(n[0]->out, n[1], n[1], gensym("tracetest_wiretap"), 2);
    // Starts true so that the final check passes only if the hook really ran and found no active
    // stack. The join makes its write visible here before the value is read.
    bool traced = true;
    on_receive[n[1]] = [&] { traced = msg_stack_active() != 0; };
    std::thread t([&] { outlet_int(n[0]->out, 1); });
    t.join();
    EXPECT_EQ(n[1]->received, 1);
    EXPECT_FALSE(traced);
    EXPECT_EQ(breaks(), 0);
    object_free(own);
}

TEST_F(TraceTest, ASendRefusedWhileUnwindingEndsTheNodeOfItsOwnerAndTheFlagGoesAtDepthZero) {
    std::vector<Node *> n = chain(2);
    msg_stack *st = msg_stack_current();
    // A chain being abandoned whose top node was sent by n[0].
    msg_stack_pushsend(st, n[0]->out, gensym("int"), 0, nullptr);
    kiv::trace_unwinding.store(1);
    // The refused send comes from n[0], which also owns the top node, so that node is ended. The
    // depth falls from one to zero, and with it the unwinding flag is cleared.
    EXPECT_EQ(outlet_int(n[0]->out, 1), nullptr);
    EXPECT_EQ(n[1]->received, 0);
    EXPECT_EQ(stack_base(), nullptr);
    EXPECT_EQ(kiv::trace_unwinding.load(), 0);
}

TEST_F(TraceTest, ClearingFreesEveryNode) {
    msg_stack *st = msg_stack_current();
    Node *x = node(false);
    // Repeated sends from one outlet are not merged: three pushes make three nodes.
    for (int i = 0; i < 3; i++) msg_stack_pushsend(st, x->out, gensym("bang"), 0, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(stack_base(), gensym("getsize"))), 3);
    msg_stack_clear(st);
    EXPECT_EQ(stack_base(), nullptr);
    EXPECT_EQ(stack_top(), nullptr);
    msg_stack_endsend(st);  // nothing left to pop
    EXPECT_EQ(stack_base(), nullptr);
}

TEST_F(TraceTest, TheStackCallsRefuseWhatIsNoStackOrNoConnection) {
    msg_stack *st = msg_stack_current();
    Node *x = node(false);
    // A live kernel object of another class, so the calls have to recognise that it is no stack; a
    // null check would not catch it.
    auto *fake = reinterpret_cast<msg_stack *>(x);
    msg_stack_pushsend(fake, x->out, gensym("bang"), 0, nullptr);
    msg_stack_pushsend(nullptr, x->out, gensym("bang"), 0, nullptr);
    msg_stack_pushsend(st, x->out, nullptr, 0, nullptr);
    EXPECT_EQ(stack_base(), nullptr);
    msg_stack_pushsend(st, x->out, gensym("bang"), 0, nullptr);
    // The node on the stack stays, but its destination remains null because the argument was
    // refused.
    msg_stack_deliver(st, x);  // an object, but no connection
    EXPECT_EQ(stack_top()->destination, nullptr);
    msg_stack_endsend(fake);
    msg_stack_clear(nullptr);
    // The two refused calls above must leave the real stack alone, so the pushed node is still
    // there until the proper endsend pops it.
    EXPECT_NE(stack_base(), nullptr);
    msg_stack_endsend(st);
    EXPECT_EQ(stack_base(), nullptr);
    EXPECT_EQ(msg_stack_contains(nullptr), 0);
}

}  // namespace
