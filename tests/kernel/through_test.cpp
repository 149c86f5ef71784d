// Tests of named send/receive hubs: binding names, delivery to receivers on
// the hub and on peers of other schedulers, queued delivery across schedulers,
// receivers that come and go while a message is delivered, the shared value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "kernel/through.h"
#include "kiv/kiv.h"
#include "kiv/clock.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/through.h"
#include "support/atoms.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

// ---- a receiving object that records what reaches it -------------------------------------

// A receiving object as send/receive objects are built: it connects one of its
// outlets to the hub, and that outlet leads to the object itself.
struct Probe {
    // The header comes first, so that a pointer to a Probe also serves as a pointer to the object
    // it is.
    object_header header;
    // This outlet, not the probe, is what through_add and through_remove take.
    void *out;
};

struct Arrival {
    Probe *probe;
    symbol *selector;
    // A copy of the arguments, since probe_int and probe_float hand record the address of a local
    // atom that is gone once they return.
    std::vector<atom> atoms;
    bool on_main;
    double time;  // the logical time of the receiving thread's scheduler
};

// Guards the arrivals, the pending actions and the completions, because deliveries may happen on a
// sender's thread as well as on the main one.
std::mutex arrivals_lock;
std::vector<Arrival> arrivals;
// Runs once, when the probe receives its next message.
std::map<Probe *, std::function<void()>> on_arrival;

// Called by all the probe methods. It logs the message under the lock, takes the probe's pending
// action out of the map, and runs that action only after the lock is released.
void record(Probe *p, symbol *s, long argc, atom *argv) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> hold(arrivals_lock);
        arrivals.push_back(
            {p, s, std::vector<atom>(argv, argv + argc), systhread_ismainthread() != 0, scheduler_get()->time.load()});
        auto it = on_arrival.find(p);
        if (it != on_arrival.end()) {
            action = std::move(it->second);
            // Erased before it runs, so an action fires once even if the probe receives another
            // message later in the same test.
            on_arrival.erase(it);
        }
    }
    // Runs outside the lock: an action may change the hub or cause further arrivals, and a nested
    // record on this thread would block on a mutex that is not recursive.
    if (action) action();
}

void probe_bang(Probe *p) { record(p, gensym("bang"), 0, nullptr); }
// The value comes as a plain number and is wrapped in an atom, so that tests can compare all kinds
// of messages in the same form.
void probe_int(Probe *p, int64_t v) {
    atom a = L(v);
    record(p, gensym("int"), 1, &a);
}
void probe_float(Probe *p, double v) {
    atom a = F(v);
    record(p, gensym("float"), 1, &a);
}
// Ignores the selector it is given and logs "list", whereas probe_anything logs the selector as it
// came. The logged name therefore tells which method a message reached.
void probe_list(Probe *p, symbol *, long argc, atom *argv) { record(p, gensym("list"), argc, argv); }
void probe_anything(Probe *p, symbol *s, long argc, atom *argv) { record(p, s, argc, argv); }

class_record *probe_class() {
    // The class is built on the first call and shared by all later ones; the language makes this
    // initialization run once even with several threads.
    static class_record *c = [] {
        class_record *k = class_new("throughtest_probe", nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&probe_bang), "bang", 0);
        class_addmethod(k, kiv::as_method(&probe_int), "int", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&probe_float), "float", atomtype_float, 0);
        class_addmethod(k, kiv::as_method(&probe_list), "list", atomtype_gimme, 0);
        // Takes the selectors that have no method of their own, such as "foo" in the test of
        // message kinds.
        class_addmethod(k, kiv::as_method(&probe_anything), "anything", atomtype_gimme, 0);
        return k;
    }();
    return c;
}

// A watcher that hears "handlesend".
struct WatchCall {
    symbol *name;
    symbol *s;
    long argc;
    // The number of arrivals when the watcher was called. It proves order: 4 with four receivers
    // means that all of them were served before the watcher.
    size_t arrivals_before;
};
std::vector<WatchCall> watch_calls;

void *watch_handlesend(void *, symbol *name, symbol *s, void *argc, void *) {
    // The count travels in a pointer-sized argument, so it is turned back into a number by way of
    // intptr_t.
    watch_calls.push_back({name, s, long(reinterpret_cast<intptr_t>(argc)), arrivals.size()});
    return nullptr;
}

class_record *watch_class() {
    static class_record *c = [] {
        // An instance needs no more than the header, because the calls are logged in the global
        // watch_calls.
        class_record *k = class_new("throughtest_watch", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&watch_handlesend), "handlesend", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// The probes in the order of their arrivals, one entry for each message, so a probe reached twice
// appears twice.
std::vector<Probe *> reached() {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    std::vector<Probe *> v;
    for (const Arrival &a : arrivals) v.push_back(a.probe);
    return v;
}

long count_for(Probe *p) {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    long n = 0;
    for (const Arrival &a : arrivals) n += a.probe == p;
    return n;
}

// Searches from the back for the probe's newest arrival and answers null if there is none. The
// pointer leads into the arrivals vector, so it holds only until the next arrival or clear.
const Arrival *last_for(Probe *p) {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it)
        if (it->probe == p) return &*it;
    return nullptr;
}

// Completions, with the number of arrivals seen when each ran.
std::vector<size_t> completions;
// Stores how many messages had arrived by then, so one entry shows both that the completion ran
// and that it came after a given number of deliveries.
void on_complete(void *) {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    completions.push_back(arrivals.size());
}

bool contains(const std::vector<Probe *> &v, Probe *p) { return std::find(v.begin(), v.end(), p) != v.end(); }

class ThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::scheduler_init();
        kiv::outlets_init();
        kiv::through_classinit();
        // These logs are globals that outlive a test, so each test starts by emptying them.
        arrivals.clear();
        on_arrival.clear();
        watch_calls.clear();
        completions.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Dropped first, because a leftover action captures locals of the finished test by
        // reference and its key is a probe about to be freed.
        on_arrival.clear();
        for (Probe *p : probes_) freeobject(p);
        // Schedulers go last. A test that ran to its end has taken its receivers off the hub
        // before this point, and a peer goes with its last receiver.
        for (scheduler *s : schedulers_) object_free(s);
    }
    // Makes a probe whose outlet leads back to itself, so whatever the hub sends through that
    // outlet ends in the probe's own methods. The fixture owns it and frees it in TearDown; tests
    // must not.
    Probe *probe() {
        auto *p = static_cast<Probe *>(object_alloc(probe_class()));
        p->out = outlet_new(p, nullptr);
        outlet_add(p->out, p);
        probes_.push_back(p);
        return p;
    }
    // The fixture keeps the new scheduler and frees it in TearDown, after the probes.
    scheduler *sched() {
        schedulers_.push_back(scheduler_new());
        return schedulers_.back();
    }
    static scheduler *main() { return kiv::main_scheduler(); }

    std::vector<Probe *> probes_;
    std::vector<scheduler *> schedulers_;
};

// ---- names and users -----------------------------------------------------------------------------------------

TEST_F(ThroughTest, OneHubPerNameCountsItsUsersAndUnbindsWithTheLast) {
    symbol *name = gensym("throughtest_users");
    through *a = through_new(name);
    through *b = through_new(name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(name->thing, a);
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(a->name, name);
    EXPECT_EQ(object_classname(a), gensym("through"));
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("through")), kiv::through_class());

    // Two users were counted, so the first release leaves one and the hub stays bound to its name;
    // the second takes the last one and unbinds it.
    through_release(a);
    EXPECT_TRUE(kiv::object_is_valid(a));
    EXPECT_EQ(name->thing, a);
    through_release(a);
    // Looks at the symbol and not at the hub, which must not be touched after its last release.
    EXPECT_EQ(name->thing, nullptr);

    // A later user gets a fresh hub.
    through *c = through_new(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refcount, 1);
    through_release(c);
}

TEST_F(ThroughTest, ANameHeldByAnotherKindOfObjectIsRefused) {
    symbol *name = gensym("throughtest_taken");
    Probe *other = probe();
    // The name is taken by hand with a valid object that is no hub; through_new must neither reuse
    // it nor replace it.
    name->thing = other;
    EXPECT_EQ(through_new(name), nullptr);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "throughtest_taken: already exists", POSTKIND_ERROR));
    EXPECT_EQ(name->thing, other);
    // Unbound here, since the probe is freed in TearDown and the symbol would go on pointing to
    // it.
    name->thing = nullptr;
}

// ---- delivery -------------------------------------------------------------------------------------------------

TEST_F(ThroughTest, ASendOnTheMainThreadReachesEveryReceiverAtOnceThenTheWatcherThenTheCompletion) {
    through *hub = through_new(gensym("throughtest_main"));
    scheduler *audio = sched();
    Probe *onhub = probe(), *m1 = probe(), *m2 = probe(), *a = probe();
    // A null scheduler puts the receiver on the hub itself; a scheduler puts it on the hub's peer
    // for that scheduler. Here one receiver is on the hub, two share the main peer and one is on
    // the audio peer.
    ASSERT_EQ(through_add(hub, nullptr, onhub->out), 0);
    ASSERT_EQ(through_add(hub, main(), m1->out), 0);
    ASSERT_EQ(through_add(hub, main(), m2->out), 0);
    ASSERT_EQ(through_add(hub, audio, a->out), 0);
    void *watch = object_alloc(watch_class());

    // The sender's scheduler does not matter on the main thread.
    atom v = L(7);
    through_send(hub, audio, watch, 0, gensym("int"), 1, &v, on_complete, nullptr);
    std::vector<Probe *> got = reached();
    ASSERT_EQ(got.size(), 4u);
    for (Probe *p : {onhub, m1, m2, a}) EXPECT_TRUE(contains(got, p));
    // Only the first place is checked; the order among the receivers on peers is left open.
    EXPECT_EQ(got[0], onhub) << "the hub's own receivers come first";
    for (const Arrival &r : arrivals) {
        EXPECT_TRUE(r.on_main);
        EXPECT_EQ(r.selector, gensym("int"));
        ASSERT_EQ(r.atoms.size(), 1u);
        EXPECT_EQ(r.atoms[0].value.l, 7);
    }
    ASSERT_EQ(watch_calls.size(), 1u);
    EXPECT_EQ(watch_calls[0].name, gensym("throughtest_main"));
    EXPECT_EQ(watch_calls[0].s, gensym("int"));
    EXPECT_EQ(watch_calls[0].argc, 1);
    // All four receivers had the message when the watcher was called.
    EXPECT_EQ(watch_calls[0].arrivals_before, 4u);
    EXPECT_EQ(completions, std::vector<size_t>{4});
    // Nothing was queued, not even for the audio scheduler's receiver, because the send was made
    // on the main thread.
    EXPECT_EQ(kiv::through_pending_copies(), 0);

    for (Probe *p : {m1, m2}) through_remove(hub, main(), p->out);
    through_remove(hub, audio, a->out);
    through_remove(hub, nullptr, onhub->out);
    through_release(hub);
    // The watcher is not among the fixture's probes, so the test frees it itself.
    freeobject(watch);
}

TEST_F(ThroughTest, EachKindOfMessageLeavesAsItsOwnKindAlsoWhenSentToTheHubAsAMessage) {
    through *hub = through_new(gensym("throughtest_kinds"));
    Probe *r = probe();
    through_add(hub, nullptr, r->out);
    atom list[] = {L(1), F(2.5), S("x")};
    atom foo[] = {L(3)};
    struct Case {
        const char *selector;
        std::vector<atom> atoms;
        const char *expected;
        size_t count;
    } cases[] = {
        {"bang", {}, "bang", 0},          {"int", {L(-4)}, "int", 1},
        {"float", {F(0.25)}, "float", 1}, {"list", {list[0], list[1], list[2]}, "list", 3},
        {"foo", {foo[0]}, "foo", 1},
    };
    // Each message is sent twice, once through through_send and once as a message to the hub
    // object, and must arrive the same way by both routes.
    for (bool as_message : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.selector) + (as_message ? " as a message" : " through through_send"));
            arrivals.clear();
            // A copy, because the cases are const in this loop while the send takes writable
            // atoms. For "bang" it is empty and the count is 0.
            std::vector<atom> atoms = c.atoms;
            if (as_message)
                object_method_typed(hub, gensym(c.selector), long(atoms.size()), atoms.data(), nullptr);
            else
                through_send(hub, nullptr, nullptr, 0, gensym(c.selector), long(atoms.size()), atoms.data(), nullptr,
                             nullptr);
            ASSERT_EQ(arrivals.size(), 1u);
            EXPECT_EQ(arrivals[0].selector, gensym(c.expected));
            ASSERT_EQ(arrivals[0].atoms.size(), c.count);
            // Comparing the tags shows that nothing is converted on the way: in the list, the int,
            // the float and the symbol each keep their type.
            for (size_t i = 0; i < c.count; i++) EXPECT_EQ(arrivals[0].atoms[i].tag, c.atoms[i].tag);
        }
    }
    through_remove(hub, nullptr, r->out);
    through_release(hub);
}

// A send made in a clock of another scheduler, on that scheduler's thread:
// its receivers get it at once, the main scheduler's when the main scheduler
// reaches the sender's time; flags bit 0 keeps it on the sender's scheduler.
TEST_F(ThroughTest, ASendFromAnotherSchedulersThreadReachesTheMainSchedulersReceiversWhenItNextRuns) {
    // The test moves the main scheduler itself through md, so it can look at the state before and
    // after a queued copy falls due.
    kiv::test::MainDouble md;
    through *hub = through_new(gensym("throughtest_cross"));
    scheduler *audio = sched();
    Probe *onhub = probe(), *m1 = probe(), *m2 = probe(), *a = probe();
    through_add(hub, nullptr, onhub->out);
    through_add(hub, main(), m1->out);
    through_add(hub, main(), m2->out);
    through_add(hub, audio, a->out);

    const double m0 = main()->time.load();
    md.pump_scheduler_to(m0);  // the main scheduler stands at m0
    const double x = m0 + 20;  // the audio scheduler's time when it sends

    struct Send {
        through *hub;
        long flags;
        int64_t value;
    };
    // Sends once from a clock tick on a fresh thread, so that the send happens at a known logical
    // time, x, of the audio scheduler. It returns after the thread has ended, when the deliveries
    // made on that thread are already logged.
    auto send_in_clock_of = [&](Send send) {
        std::thread t([&] {
            // Makes audio this thread's scheduler, so scheduler_get answers it both in the tick
            // and in record, which logs its time.
            scheduler_set(audio);
            // The plus sign turns the lambda, which captures nothing, into a plain function
            // pointer that as_method can take.
            auto tick = +[](Send *s) {
                atom v = L(s->value);
                through_send(s->hub, scheduler_get(), nullptr, s->flags, gensym("int"), 1, &v, on_complete, nullptr);
            };
            // The word struct is needed because the C library's clock function hides the type's
            // name. The clock hands the address of send to its tick, and send outlives the thread
            // because of the join.
            struct clock *c = clock_new_withscheduler(&send, kiv::as_method(tick), audio);
            // Set to x and run up to x, so the clock is due within this one run and the tick sees
            // x as the time.
            clock_fset(c, x);
            scheduler_run(audio, x);
            freeobject(c);
            scheduler_set(nullptr);
        });
        t.join();
    };

    send_in_clock_of({hub, 0, 11});
    // At once: the sender's own scheduler and the hub's own receivers, on its thread.
    EXPECT_EQ(count_for(a), 1);
    EXPECT_EQ(count_for(onhub), 1);
    EXPECT_FALSE(last_for(a)->on_main);
    EXPECT_EQ(last_for(a)->time, x);
    EXPECT_EQ(count_for(m1) + count_for(m2), 0);
    EXPECT_TRUE(completions.empty()) << "the queued copy is still out";
    // One queued copy serves the whole main peer, although that peer has two receivers.
    EXPECT_EQ(kiv::through_pending_copies(), 1);

    // The main scheduler's receivers wait for the difference of the two times.
    md.pump_scheduler_to(x - 1);
    // One short of the sender's time: the main scheduler stands at m0 + 19 and the send was made
    // at m0 + 20.
    EXPECT_EQ(count_for(m1) + count_for(m2), 0);
    md.pump_scheduler_to(x);
    ASSERT_EQ(count_for(m1), 1);
    ASSERT_EQ(count_for(m2), 1);
    for (Probe *p : {m1, m2}) {
        EXPECT_TRUE(last_for(p)->on_main);
        // The receivers see the time at which the message was sent, although they got it on
        // another thread and later.
        EXPECT_EQ(last_for(p)->time, x);
        EXPECT_EQ(last_for(p)->atoms[0].value.l, 11);
    }
    // Four arrivals: two on the sender's thread at the send, then m1 and m2 on the main thread.
    EXPECT_EQ(completions, std::vector<size_t>{4}) << "the completion follows the last receiver";
    EXPECT_EQ(kiv::through_pending_copies(), 0);

    // Flags bit 0: no queued copy; the completion runs when the send returns.
    arrivals.clear();
    completions.clear();
    send_in_clock_of({hub, THROUGH_FLAG_LOCAL, 12});
    EXPECT_EQ(count_for(a), 1);
    EXPECT_EQ(count_for(onhub), 1);
    // Two arrivals, a and onhub, are all that a local send reaches here.
    EXPECT_EQ(completions, std::vector<size_t>{2});
    // Goes far past the sender's time, so a copy queued by mistake would have arrived by now.
    md.pump_scheduler_to(x + 100);
    EXPECT_EQ(count_for(m1) + count_for(m2), 0);

    for (Probe *p : {m1, m2}) through_remove(hub, main(), p->out);
    through_remove(hub, audio, a->out);
    through_remove(hub, nullptr, onhub->out);
    through_release(hub);
}

TEST_F(ThroughTest, SchedulersChainedToTheMainOneShareItsReceiversAtOnce) {
    through *hub = through_new(gensym("throughtest_chained"));
    scheduler *chained = sched();
    // Without the chaining this send would be queued for the main scheduler, as in the test
    // before.
    kiv::scheduler_setchained(chained, true);
    Probe *m = probe();
    through_add(hub, main(), m->out);
    // Sent from another thread on purpose: on the main thread every receiver is served at once
    // anyway, and the test would prove nothing about chaining.
    std::thread t([&] {
        atom v = L(5);
        through_send(hub, chained, nullptr, 0, gensym("int"), 1, &v, on_complete, nullptr);
    });
    t.join();
    ASSERT_EQ(count_for(m), 1);
    EXPECT_FALSE(last_for(m)->on_main) << "delivered on the sender's thread";
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(kiv::through_pending_copies(), 0);
    through_remove(hub, main(), m->out);
    through_release(hub);
}

TEST_F(ThroughTest, AQueuedCopyWhoseHubGoesIsDroppedAndStillCompletes) {
    kiv::test::MainDouble md;
    through *hub = through_new(gensym("throughtest_dropped"));
    scheduler *audio = sched();
    Probe *m = probe();
    through_add(hub, main(), m->out);
    std::thread t([&] {
        atom v = L(1);
        through_send(hub, audio, nullptr, 0, gensym("int"), 1, &v, on_complete, nullptr);
    });
    t.join();
    // The main scheduler has not been run since the send, so the copy is still waiting when its
    // peer is taken away below.
    EXPECT_EQ(kiv::through_pending_copies(), 1);
    EXPECT_TRUE(completions.empty());

    through_remove(hub, main(), m->out);  // the peer goes with its last receiver
    EXPECT_EQ(kiv::through_pending_copies(), 0);
    // The completion runs as the copy is dropped, before the main scheduler is run again, so a
    // sender that waits for it is not left hanging.
    EXPECT_EQ(completions.size(), 1u);
    // Runs well past any time at which the dropped copy could have been due, to show that it does
    // not come back.
    md.pump_scheduler_to(main()->time.load() + 1000);
    EXPECT_EQ(count_for(m), 0);
    through_release(hub);
}

// ---- receivers and peers ---------------------------------------------------------------------------------------

TEST_F(ThroughTest, ReceiversAddedAndRemovedWhileSendingTakeEffectFromTheNextSend) {
    through *hub = through_new(gensym("throughtest_churn"));
    scheduler *s0 = sched(), *s1 = sched(), *s2 = sched();
    Probe *onhub = probe(), *gone_hub = probe(), *first = probe(), *gone_peer = probe(), *added = probe();
    through_add(hub, nullptr, onhub->out);
    through_add(hub, nullptr, gone_hub->out);
    through_add(hub, s0, first->out);  // the first peer
    through_add(hub, s1, gone_peer->out);
    ASSERT_NE(kiv::through_findpeer(hub, s1), nullptr);

    // The receiver on the first peer changes the hub while the message is on
    // its way: it removes a receiver the hub has served already, the only
    // receiver of the peer that comes next (that peer goes), and adds a
    // receiver on a new peer. No lock is held while it runs.
    on_arrival[first] = [&] {
        // This receiver was already served when the action runs, so removing it now does not undo
        // its arrival; it is missing only from the second send.
        EXPECT_EQ(through_remove(hub, nullptr, gone_hub->out), 0);
        // The count of this peer goes from 1 to 0, so the peer leaves the hub while the send is
        // still going through the peers.
        EXPECT_EQ(through_remove(hub, s1, gone_peer->out), 0);
        EXPECT_EQ(kiv::through_findpeer(hub, s1), nullptr);
        EXPECT_EQ(through_add(hub, s2, added->out), 0);
    };
    through_send(hub, nullptr, nullptr, 0, gensym("bang"), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(count_for(onhub), 1);
    EXPECT_EQ(count_for(gone_hub), 1);
    EXPECT_EQ(count_for(first), 1);
    // Its peer was next in line but was gone before the send came to it.
    EXPECT_EQ(count_for(gone_peer), 0);
    EXPECT_EQ(count_for(added), 0) << "a peer made while the peers are served waits for the next send";

    arrivals.clear();
    // The action was used up by the first send, so this one goes through the changed hub without
    // changing it again.
    through_send(hub, nullptr, nullptr, 0, gensym("bang"), 0, nullptr, nullptr, nullptr);
    std::vector<Probe *> got = reached();
    // Three receivers are left of five: the two removed ones are out and the added one is in.
    EXPECT_EQ(got.size(), 3u);
    for (Probe *p : {onhub, first, added}) EXPECT_TRUE(contains(got, p));

    // Only the receivers still on the hub are removed here; the action has already removed the
    // other two.
    through_remove(hub, nullptr, onhub->out);
    through_remove(hub, s0, first->out);
    through_remove(hub, s2, added->out);
    through_release(hub);
}

TEST_F(ThroughTest, APeerLivesWhileItHasReceiversAndCountsEachReceiverOnce) {
    through *hub = through_new(gensym("throughtest_peer"));
    scheduler *s = sched();
    Probe *a = probe(), *b = probe();
    through_add(hub, s, a->out);
    through *peer = kiv::through_findpeer(hub, s);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->scheduler, s);
    EXPECT_EQ(peer->name, hub->name);
    EXPECT_EQ(through_matchpeer(peer, s), 1);
    // A peer matches its own scheduler and no other, not even the main one.
    EXPECT_EQ(through_matchpeer(peer, main()), 0);
    EXPECT_EQ(scheduler_fromobject(peer), s);

    // A second add of the same receiver is refused by the outlet and not counted.
    through_add(hub, s, a->out);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "outlet_add: already in table"));
    through_add(hub, s, b->out);
    EXPECT_EQ(kiv::through_findpeer(hub, s), peer);
    // Two, not three, after three adds: a was added twice and counted once, b once.
    EXPECT_EQ(peer->refcount, 2);

    through_remove(hub, s, a->out);
    EXPECT_EQ(kiv::through_findpeer(hub, s), peer);
    // Removing a receiver that is not there reports it and keeps the count.
    EXPECT_EQ(through_remove(hub, s, a->out), -1);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "outlet_rm: wasn't in table"));
    // Still 1, the count held for b. Had the failed removal been counted, the peer would have gone
    // while b was on it.
    EXPECT_EQ(peer->refcount, 1);
    through_remove(hub, s, b->out);
    EXPECT_EQ(kiv::through_findpeer(hub, s), nullptr);

    // A later receiver of that scheduler gets a new peer that works.
    through_add(hub, s, b->out);
    // Checks only that there is a peer, not that its address differs, since the freed memory may
    // be used again.
    ASSERT_NE(kiv::through_findpeer(hub, s), nullptr);
    through_send(hub, nullptr, nullptr, 0, gensym("bang"), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(count_for(b), 1);
    through_remove(hub, s, b->out);
    through_release(hub);
}

TEST_F(ThroughTest, BadArgumentsAreRefused) {
    through *hub = through_new(gensym("throughtest_bad"));
    Probe *p = probe();
    EXPECT_EQ(through_new(nullptr), nullptr);
    EXPECT_EQ(through_add(nullptr, nullptr, p->out), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(through_add(hub, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    // A valid object of another class under a hub's type: the call has to look at the object's
    // class, not just at whether the pointer is null.
    EXPECT_EQ(through_add(reinterpret_cast<through *>(p), nullptr, p->out), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(through_remove(hub, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    // The hub and the outlet are both valid here, so the answer is the plain -1 of a receiver that
    // was not found, not the error for a bad pointer.
    EXPECT_EQ(through_remove(hub, main(), p->out), -1) << "no peer for that scheduler";
    EXPECT_EQ(through_resizevalue(nullptr, 1), -1);
    // A send to something that is no hub still completes.
    through_send(nullptr, nullptr, nullptr, 0, gensym("bang"), 0, nullptr, on_complete, nullptr);
    // A sender may rely on the completion to know that the message is done with, so it must run
    // even when there was nobody to reach.
    EXPECT_EQ(completions.size(), 1u);
    through_release(hub);
}

// ---- the shared value -----------------------------------------------------------------------------------------

TEST_F(ThroughTest, ResizingTheValueLeavesABlockOfExactlyTheCount) {
    through *hub = through_new(gensym("throughtest_value"));
    struct Case {
        long count;
        long result;
        int32_t held;
    } cases[] = {{3, 3, 3}, {0, 0, 0}, {5, 5, 5}, {3, 3, 3}, {3, 3, 3}, {-1, -1, 3}, {40000, -1, 3}, {0, 0, 0}};
    // The cases run in order on one hub, so each starts from the block the one before left. A
    // refused count answers -1 and keeps that block: after the 3, both -1 and 40000 leave 3
    // values.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(through_resizevalue(hub, c.count), c.result);
        EXPECT_EQ(hub->valuecount, c.held);
        if (c.held) {
            ASSERT_NE(hub->value, nullptr);
            // The block has exactly the size of its values, with no room to spare, so after 5 and
            // then 3 it must have shrunk to three atoms.
            EXPECT_EQ(sysmem_ptrsize(hub->value), sizeof(atom) * size_t(c.held));
            for (int32_t i = 0; i < c.held; i++) atom_setlong(hub->value + i, i);  // writable throughout
        } else {
            EXPECT_EQ(hub->value, nullptr);
        }
    }
    // Gives the hub a block again, since the last case left it without one and the release below
    // is to find one to free.
    through_resizevalue(hub, 2);
    through_release(hub);  // frees the block with the hub
}

}  // namespace
