// Tests of registration, attachment and notification: shared names, unique
// names and their pool, single-symbol names, subscriptions, notifications on
// freeing, and changes made by clients while a notification is delivered.
#include "kernel/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/symbol_internal.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/registration.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::has_post;

// The header is the first member, so the address object_alloc returns is also the address of the
// object_header that the kernel's object functions work on. The size of the whole struct goes to
// class_new in make_class.
struct Thing {
    object_header header;
    long id;
};

// One delivered notification, with fields in the order thing_notify receives them. The message is
// kept as text so that it can be compared with literals. The pointers are for comparison only:
// receiver, sender and data may point at something freed by the time an entry is examined.
struct Heard {
    void *receiver;
    symbol *name;
    std::string msg;
    void *sender;
    void *data;
};
// Filled by thing_notify without a lock, so a test must not let two threads deliver notifications
// at the same moment.
std::vector<Heard> heard;
// Addresses in the order their objects were freed. The allocator may hand an address out again,
// and was_freed would then report a living object as freed; tests that allocate in rounds clear
// this vector at the start of a round.
std::vector<void *> freed;
// Run by every notify method after it has recorded what it heard.
std::function<void(void *receiver, symbol *msg)> on_notify;

// The entry is stored before on_notify runs, so a handler that detaches, frees or registers
// objects finds its own message already in heard. Nothing reads x after the handler returns, which
// lets a handler free the receiver's peer or the sender from in here.
void *thing_notify(void *x, symbol *name, symbol *msg, void *sender, void *data) {
    heard.push_back({x, name, msg->name, sender, data});
    if (on_notify) on_notify(x, msg);
    return nullptr;
}
std::mutex freed_lock;  // losers of a registration race are freed on their own threads
// Free method of all the test classes. It only notes the address, under the lock; was_freed reads
// the vector without it, so a test whose other threads may still be running has to hold freed_lock
// around was_freed itself.
void thing_free(void *x) {
    std::lock_guard<std::mutex> guard(freed_lock);
    freed.push_back(x);
}

// Builds a class whose objects report to this file's vectors: thing_free runs when one is freed,
// thing_notify when one is notified. With atomtype_cant the notify method gets its five arguments
// as plain C arguments. The box flag makes notifications of an object go on to the box stored in
// it.
class_record *make_class(const char *name, bool box = false) {
    class_record *c = class_new(name, nullptr, as_method(&thing_free), long(sizeof(Thing)), nullptr, 0);
    class_addmethod(c, as_method(&thing_notify), "notify", atomtype_cant, 0);
    if (box) c->flags |= CLASS_FLAG_BOX;
    return c;
}
// The static local builds the class on the first call and keeps it for the rest of the process, so
// all tests share one class per name. Registration compares classes, so objects meant to share a
// name must come from the same one of these functions.
class_record *thing_class() {
    static class_record *c = make_class("regtest_thing");
    return c;
}
class_record *other_class() {
    static class_record *c = make_class("regtest_other");
    return c;
}
class_record *boxed_class() {
    static class_record *c = make_class("regtest_boxed", true);
    return c;
}
// An obex offset of -1 leaves the objects without a place for an obex, and with it without a place
// for registration state. They stand for objects that can be neither registered nor watched for
// their free.
class_record *storeless_class() {
    static class_record *c = [] {
        class_record *k = make_class("regtest_storeless");
        class_obexoffset_set(k, -1);
        return k;
    }();
    return c;
}

// The new object is unregistered and belongs to the caller, who ends it with freeobject unless a
// registration frees it first.
void *make(class_record *c = thing_class()) { return object_alloc(c); }
bool was_freed(void *x) { return std::find(freed.begin(), freed.end(), x) != freed.end(); }
symbol *S(const char *s) { return gensym(s); }
symbol *nobox() { return gensym("nobox"); }

// What one receiver heard, in order.
std::vector<std::string> heard_by(void *receiver) {
    std::vector<std::string> out;
    for (const Heard &h : heard)
        if (h.receiver == receiver) out.push_back(h.msg);
    return out;
}

// Counts from the client's side: how many registered objects it is attached to. An object without
// an obex header has never been attached and counts as 0.
uint32_t attached_count(void *client) {
    kiv::obex_header *h = kiv::obex_header_get(client);
    return h ? h->attachedto_count : 0;
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test in the same process, so it has to tolerate being called again.
        // Namespaces and classes survive from one test to the next, which is why tests use names
        // of their own.
        kiv::registration_init();
        heard.clear();
        freed.clear();
        on_notify = nullptr;
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Handlers capture locals of the test body by reference. An ASSERT that fails leaves the
        // body early, and a handler left in place would then refer to variables that no longer
        // exist.
        on_notify = nullptr;
        kiv::test::clear_posts();
    }
};

// ---- registering -----------------------------------------------------------------------------------

TEST_F(RegistrationTest, ASecondObjectOfTheSameClassSharesTheRegisteredOne) {
    void *a = make();
    void *b = make();
    EXPECT_EQ(object_register(nobox(), S("regtest_foo"), a), a);
    // b has the class of a, so registering it under the taken name frees b and answers a. A caller
    // must go on with the returned pointer, as its own may be gone.
    EXPECT_EQ(object_register(nobox(), S("regtest_foo"), b), a);
    EXPECT_TRUE(was_freed(b));
    // One reference from registering a and one from b's share make 2, so two freeobject calls are
    // needed before a really goes.
    EXPECT_EQ(kiv::obex_header_get(a)->refcount.load(), 2);

    // Another class under the same name is freed and refused; the name still names a.
    void *c = make(other_class());
    // This refusal consumes its argument: c is freed although null is returned. The refusals in
    // RefusalsPostAndLeaveTheObjectAsItWas leave the object with the caller instead.
    EXPECT_EQ(object_register(nobox(), S("regtest_foo"), c), nullptr);
    EXPECT_TRUE(was_freed(c));
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_foo")), a);

    freeobject(a);  // drops b's share
    EXPECT_FALSE(was_freed(a));
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_foo")), a);
    freeobject(a);
    EXPECT_TRUE(was_freed(a));
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_foo")), nullptr);
}

// Two registrations of the same object under the same name count 2. The first unregister takes
// that to 1 and answers KIV_ERR_GENERIC, which here means "still registered"; the second reaches 0
// and answers KIV_ERR_NONE. Unregistering does not free the object, so freeobject is still due at
// the end.
TEST_F(RegistrationTest, RegisteringAgainUnderTheSameNameAddsAReference) {
    void *a = make();
    EXPECT_EQ(object_register(nobox(), S("regtest_again"), a), a);
    EXPECT_EQ(object_register(nobox(), S("regtest_again"), a), a);
    EXPECT_EQ(object_unregister(a), KIV_ERR_GENERIC);  // one registration remains
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_again")), a);
    EXPECT_EQ(object_unregister(a), KIV_ERR_NONE);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_again")), nullptr);
    EXPECT_EQ(object_unregister(a), KIV_ERR_NONE);  // not registered any more
    freeobject(a);
    EXPECT_TRUE(was_freed(a));
}

TEST_F(RegistrationTest, RefusalsPostAndLeaveTheObjectAsItWas) {
    void *a = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_refuse"), a), a);
    // A registered object can change its name within its namespace but not move to another
    // namespace. It stays registered in "nobox".
    EXPECT_EQ(object_register(S("regtest_space"), S("regtest_refuse"), a), nullptr);
    EXPECT_TRUE(has_post(drain_posts(),
                         "object_register: object already registered in nobox, cannot reregister in regtest_space",
                         POSTKIND_ERROR));

    void *b = make();
    // The "obj:namespace:name" form is what object_registered_fullname produces and what
    // object_findregistered takes apart, so it cannot also serve as an ordinary name.
    EXPECT_EQ(object_register(nobox(), S("obj:nobox:regtest_refuse"), b), b);
    EXPECT_TRUE(has_post(drain_posts(),
                         "object_register: trying to register object using single symbol registered object syntax "
                         "obj:nobox:regtest_refuse",
                         POSTKIND_ERROR));
    symbol *ns = nullptr, *name = nullptr;
    // KIV_ERR_GENERIC is the answer for an object that has no registration, which shows that the
    // refused call left nothing behind.
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, b), KIV_ERR_GENERIC);

    // An object that cannot keep the registration state is not registered.
    void *c = make(storeless_class());
    EXPECT_EQ(object_register(nobox(), S("regtest_storeless"), c), nullptr);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_storeless")), nullptr);
    EXPECT_EQ(object_register(nobox(), S("x"), nullptr), nullptr);
    // None of the refused calls freed its object, so all three are still the test's to free.
    for (void *o : {a, b, c}) freeobject(o);
}

TEST_F(RegistrationTest, TheEmptyNameUnregistersAndANullNameIsUnique) {
    void *a = make();
    // A null namespace stands for "nobox" and a null name asks for a generated unique one.
    ASSERT_EQ(object_register(nullptr, nullptr, a), a);
    symbol *ns = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, a), KIV_ERR_NONE);
    EXPECT_EQ(ns, nobox());
    EXPECT_TRUE(kiv::is_unique_name(name)) << name->name;
    // Registering under the empty name takes the object out of its namespace and still answers the
    // object, not null, so the result alone does not tell whether it is registered.
    EXPECT_EQ(object_register(nobox(), gensym(""), a), a);
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, a), KIV_ERR_GENERIC);
    EXPECT_EQ(object_findregisteredbyptr(&ns, nullptr, a), KIV_ERR_GENERIC);
    freeobject(a);
}

// Registering under a second name moves the one registration and leaves its count at 1: a single
// freeobject is enough to free the object and clear the new name. Registering again under the same
// name would have raised the count to 2.
TEST_F(RegistrationTest, MovingToAnotherNameInTheSameNamespace) {
    void *a = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_old"), a), a);
    EXPECT_EQ(object_register(nobox(), S("regtest_new"), a), a);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_old")), nullptr);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_new")), a);
    freeobject(a);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_new")), nullptr);
}

TEST_F(RegistrationTest, UniqueNamesTakeTheNextFreeBracket) {
    void *foo = make(), *foo1 = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_u"), foo), foo);
    ASSERT_EQ(object_register(nobox(), S("regtest_u[1]"), foo1), foo1);
    struct Case {
        const char *asked, *got;
    } cases[] = {
        {"regtest_u", "regtest_u[2]"},     // foo and foo[1] taken
        {"regtest_u[1]", "regtest_u[3]"},  // the base is the text before the bracket
        {"regtest_v", "regtest_v"},        // free names are used as they are
    };
    std::vector<void *> made = {foo, foo1};
    // The cases build on each other and must run in this order. The first takes regtest_u[2]; the
    // second is cut back to the base regtest_u, finds the plain name, [1] and [2] taken, and so
    // gets [3]. The objects stay registered until the end for that reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        void *x = make();
        made.push_back(x);
        EXPECT_EQ(object_register_unique(nobox(), S(c.asked), x), S(c.got));
        EXPECT_EQ(object_findregistered(nobox(), S(c.got)), x);
    }
    // A missing namespace, name or object is refused with null. object_register differs: there a
    // null namespace or name has a meaning.
    EXPECT_EQ(object_register_unique(nullptr, S("a"), foo), nullptr);
    EXPECT_EQ(object_register_unique(nobox(), nullptr, foo), nullptr);
    EXPECT_EQ(object_register_unique(nobox(), S("a"), nullptr), nullptr);
    for (void *x : made) freeobject(x);
}

TEST_F(RegistrationTest, RacingRegistrationsShareOneObject) {
    constexpr int kThreads = 8;
    std::vector<void *> made(kThreads), got(kThreads);
    // All objects are made before the first thread starts, so that the threads compete in
    // registration alone.
    for (auto &m : made) m = make();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] { got[i] = object_register(nobox(), S("regtest_race"), made[i]); });
    // Each thread writes only its own slot of got, and joining comes before any reading, so
    // neither got nor the later reads of freed need a lock.
    for (auto &t : threads) t.join();
    void *winner = got[0];
    ASSERT_NE(winner, nullptr);
    // Which object wins is left open, but all threads must be given the same one. With 8 threads,
    // 7 objects are freed as duplicates and the winner is left with a count of 8.
    for (void *g : got) EXPECT_EQ(g, winner);
    EXPECT_EQ(freed.size(), size_t(kThreads - 1));
    // Seven releases take the count from 8 to 1, so the name must still be found; the release
    // after them is the one that frees the winner.
    for (int i = 0; i < kThreads - 1; i++) freeobject(winner);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_race")), winner);
    freeobject(winner);
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_race")), nullptr);
    EXPECT_EQ(freed.size(), size_t(kThreads));
}

// ---- names ------------------------------------------------------------------------------------------

TEST_F(RegistrationTest, SingleSymbolNamesFindTheObjectInTheirOwnNamespace) {
    void *a = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_single"), a), a);
    symbol *full = object_registered_fullname(nobox(), S("regtest_single"));
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full->name, "obj:nobox:regtest_single");
    EXPECT_EQ(object_registered_fullname(nobox(), S("regtest_nothing")), nullptr);
    EXPECT_EQ(object_findregistered(nobox(), full), a);
    // The namespace argument must agree with the one inside the full name. On a mismatch the
    // lookup posts an error and answers null, even though the object exists.
    EXPECT_EQ(object_findregistered(S("box"), full), nullptr);
    EXPECT_TRUE(has_post(drain_posts(),
                         "object_findregistered: looking for single sym registered object obj:nobox:regtest_single in "
                         "namespace:box, but found in nobox",
                         POSTKIND_ERROR));
    symbol *part = nullptr;
    // The hook splits the full name, looks the object up and hands back the last part as a symbol
    // of its own.
    EXPECT_EQ(kiv::object_hooks().registered_by_fullname(full, &part), a);
    EXPECT_EQ(part, S("regtest_single"));
    // Nothing follows the second colon, so there is no name to look up. The out parameter still
    // holds regtest_single from the call before, so the null below shows that a failing call
    // resets it.
    EXPECT_EQ(kiv::object_hooks().registered_by_fullname(S("obj:nobox:"), &part), nullptr);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(object_findregistered(nobox(), nullptr), nullptr);
    EXPECT_EQ(object_findregistered(nobox(), gensym("")), nullptr);
    freeobject(a);
}

TEST_F(RegistrationTest, NamespacesAreListedAndNeverMadeByALookup) {
    // Namespace tables live for the rest of the run: a new one for every run of the test.
    static int runs = 0;
    symbol *space = S(("regtest_names_space" + std::to_string(++runs)).c_str());
    // The lookup answers null and creates nothing; the table appears with the first registration
    // in that namespace.
    EXPECT_EQ(reg_object_namespace_lookup(space), nullptr);
    void *a = make(), *b = make();
    object_register(space, S("one"), a);
    object_register(space, S("two"), b);
    hashtab *t = reg_object_namespace_lookup(space);
    ASSERT_NE(t, nullptr);
    // An ordinary namespace gets 257 slots, while "nobox", where most of these objects are
    // registered, gets 10007.
    EXPECT_EQ(t->slotcount, 257);
    void *c = make();  // "nobox" is made by its first registration
    object_register(nobox(), S("regtest_names_nobox"), c);
    ASSERT_NE(reg_object_namespace_lookup(nobox()), nullptr);
    EXPECT_EQ(reg_object_namespace_lookup(nobox())->slotcount, 10007);
    freeobject(c);
    long count = 0;
    symbol **names = nullptr;
    ASSERT_EQ(object_register_getnames(space, &count, &names), KIV_ERR_NONE);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++) got.push_back(names[i]->name);
    // The order in which a table lists its names is not relied on, so they are sorted before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    // The array belongs to the caller and is released here; the symbols it points to are not.
    sysmem_freeptr(names);
    EXPECT_EQ(object_register_getnames(gensym(""), &count, &names), KIV_ERR_GENERIC);
    freeobject(a);
    freeobject(b);
}

// ---- attaching and notifying ------------------------------------------------------------------------

TEST_F(RegistrationTest, AttachedClientsHearNotificationsAndTheFreeing) {
    void *r = make();
    void *c1 = make(), *c2 = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_notify"), r), r);
    EXPECT_EQ(object_attach(nobox(), S("regtest_notify"), c1), r);
    EXPECT_EQ(object_attach_byptr(c2, r), KIV_ERR_NONE);
    // Attaching again still answers r, as a first attachment does, but adds nothing. A second
    // entry would make c1 hear each notification twice.
    EXPECT_EQ(object_attach(nobox(), S("regtest_notify"), c1), r);  // already attached: once only
    EXPECT_EQ(attached_count(c1), 1u);

    // Only the address of this variable is passed on and compared; its value is never read.
    int data;
    EXPECT_EQ(object_notify(r, S("modified"), &data), KIV_ERR_NONE);
    ASSERT_EQ(heard.size(), 2u);
    for (const Heard &h : heard) {
        EXPECT_TRUE(h.receiver == c1 || h.receiver == c2);
        EXPECT_EQ(h.name, S("regtest_notify"));
        EXPECT_EQ(h.msg, "modified");
        EXPECT_EQ(h.sender, r);
        EXPECT_EQ(h.data, &data);
    }
    EXPECT_TRUE(heard_by(r).empty());  // the sender does not hear itself

    heard.clear();
    // Freeing a registered object tells its clients "willfree" and then "free", and also drops the
    // attachments, so the clients have nothing left to detach.
    freeobject(r);
    for (void *c : {c1, c2}) {
        EXPECT_EQ(heard_by(c), (std::vector<std::string>{"willfree", "free"}));
        EXPECT_EQ(attached_count(c), 0u);
    }
    EXPECT_EQ(object_notify(r, S("modified"), nullptr), KIV_ERR_GENERIC);  // r is gone
    freeobject(c1);
    freeobject(c2);
}

TEST_F(RegistrationTest, DetachingEndsTheNotifications) {
    void *r = make(), *c = make();
    object_register(nobox(), S("regtest_detach"), r);
    EXPECT_EQ(object_detach(nobox(), S("regtest_detach"), c), KIV_ERR_GENERIC);  // no clients yet
    object_attach(nobox(), S("regtest_detach"), c);
    EXPECT_EQ(object_detach(nobox(), S("regtest_detach"), c), KIV_ERR_NONE);
    EXPECT_EQ(attached_count(c), 0u);
    // The flag on the registered object shows whether it has any client at all, and must go out
    // with the last one.
    EXPECT_EQ(kiv::obex_flags(r) & kiv::obex_flag_attached, 0u);
    object_notify(r, S("modified"), nullptr);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(object_detach(nobox(), S("regtest_nobody"), c), KIV_ERR_GENERIC);
    EXPECT_EQ(object_detach(nobox(), S("regtest_detach"), nullptr), KIV_ERR_GENERIC);
    // Attaching needs an object under the name now and answers null if there is none.
    // object_subscribe is the call that waits for one to be registered.
    EXPECT_EQ(object_attach(nobox(), S("regtest_nobody"), c), nullptr);
    EXPECT_EQ(object_attach(nobox(), S("regtest_detach"), nullptr), nullptr);

    // By pointer, and refused for objects that are not registered.
    EXPECT_EQ(object_attach_byptr(c, r), KIV_ERR_NONE);
    EXPECT_EQ(object_detach_byptr(c, r), KIV_ERR_NONE);
    EXPECT_EQ(attached_count(c), 0u);
    // The client comes first and the registered object second. With the two swapped, c is in the
    // place of the registered object and has no registration, so the call fails.
    EXPECT_EQ(object_attach_byptr(r, c), KIV_ERR_GENERIC);
    EXPECT_TRUE(has_post(drain_posts(),
                         "object_attach_byptr: regtest_thing is not registered. trying to attach regtest_thing",
                         POSTKIND_ERROR));
    EXPECT_EQ(object_detach_byptr(r, c), KIV_ERR_GENERIC);
    freeobject(r);
    freeobject(c);
}

// A sender normally hears nothing of its own notifications; it is the attachment that decides, so
// an object attached to itself is notified like any other client. After detaching, the count of
// entries stays at 1.
TEST_F(RegistrationTest, AnObjectAttachedToItselfHearsItsOwnNotifications) {
    void *r = make();
    object_register(nobox(), S("regtest_self"), r);
    EXPECT_EQ(object_attach(nobox(), S("regtest_self"), r), r);
    object_notify(r, S("modified"), nullptr);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].receiver, r);
    EXPECT_EQ(heard[0].sender, r);
    EXPECT_EQ(heard[0].name, S("regtest_self"));
    EXPECT_EQ(object_detach(nobox(), S("regtest_self"), r), KIV_ERR_NONE);
    object_notify(r, S("modified"), nullptr);
    EXPECT_EQ(heard.size(), 1u);
    freeobject(r);
}

TEST_F(RegistrationTest, AFreedClientIsDetachedFromEveryRegisteredObject) {
    void *r1 = make(), *r2 = make(), *r3 = make(), *c = make(), *other = make();
    object_register(nobox(), S("regtest_many1"), r1);
    object_register(nobox(), S("regtest_many2"), r2);
    object_register(nobox(), S("regtest_many3"), r3);
    // The client keeps one attachment per registered object, 3 in all, and its free has to find
    // its way back to each of them. An entry left in one of them would have the next notification
    // call a freed object.
    for (void *r : {r1, r2, r3}) EXPECT_EQ(object_attach_byptr(c, r), KIV_ERR_NONE);
    object_attach_byptr(other, r2);
    EXPECT_EQ(attached_count(c), 3u);
    freeobject(c);
    for (void *r : {r1, r2, r3}) object_notify(r, S("modified"), nullptr);
    EXPECT_TRUE(heard_by(c).empty());  // never reached after its free
    EXPECT_EQ(heard_by(other), std::vector<std::string>{"modified"});
    // r1 lost its only client and has its flag cleared; r2 still has the other client and keeps
    // it.
    EXPECT_EQ(kiv::obex_flags(r1) & kiv::obex_flag_attached, 0u);
    EXPECT_NE(kiv::obex_flags(r2) & kiv::obex_flag_attached, 0u);
    for (void *o : {r1, r2, r3, other}) freeobject(o);
}

TEST_F(RegistrationTest, ClientsMayDetachOrFreeEachOtherDuringANotification) {
    void *r = make();
    object_register(nobox(), S("regtest_during"), r);
    // Both actions make the peer unreachable while the delivery is walking the clients, once by
    // detaching and once by freeing. The walk must therefore check each client again before
    // calling it.
    struct Case {
        const char *what;
        std::function<void(void *self, void *peer)> act;
    } cases[] = {
        {"detach itself and its peer",
         [&](void *self, void *peer) {
             object_detach(nobox(), S("regtest_during"), self);
             object_detach(nobox(), S("regtest_during"), peer);
         }},
        {"free its peer", [&](void *, void *peer) { freeobject(peer); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *a = make(), *b = make();
        object_attach_byptr(a, r);
        object_attach_byptr(b, r);
        heard.clear();
        // The new objects may get addresses freed in the round before, so old entries are dropped
        // once they exist; otherwise the cleanup below would take a living object for a freed one
        // and skip it.
        freed.clear();
        on_notify = [&](void *self, symbol *msg) {
            if (std::string(msg->name) == "modified") c.act(self, self == a ? b : a);
        };
        object_notify(r, S("modified"), nullptr);
        on_notify = nullptr;
        // Which of the two is called first is not fixed, so the handler works out its peer from
        // self and only the total is checked. Freeing the unregistered peer sends no messages that
        // could add to it.
        EXPECT_EQ(heard.size(), 1u);  // whoever came first acted; the other was not reached
        // After the detaching case both objects are still alive; after the freeing case just one
        // is.
        for (void *x : {a, b})
            if (!was_freed(x)) freeobject(x);
    }
    EXPECT_EQ(kiv::obex_flags(r) & kiv::obex_flag_attached, 0u);
    freeobject(r);
}

TEST_F(RegistrationTest, AClientMayFreeTheSenderDuringANotification) {
    void *r = make(), *a = make(), *b = make();
    object_register(nobox(), S("regtest_killer"), r);
    object_attach_byptr(a, r);
    object_attach_byptr(b, r);
    // The free made here sends "willfree" and "free" through this same handler, so it must react
    // to "modified" alone. The was_freed check keeps a second "modified" from freeing r twice: it
    // would then show up as a wrong count.
    on_notify = [&](void *, symbol *msg) {
        if (std::string(msg->name) == "modified" && !was_freed(r)) freeobject(r);
    };
    object_notify(r, S("modified"), nullptr);
    on_notify = nullptr;
    EXPECT_TRUE(was_freed(r));
    // The first client heard "modified"; the freeing reached both clients with
    // "willfree" and "free"; the notification in progress then stopped.
    long modified = std::count_if(heard.begin(), heard.end(), [](const Heard &h) { return h.msg == "modified"; });
    EXPECT_EQ(modified, 1);
    for (void *c : {a, b}) {
        // Both attachments were dropped by the free of r, although it happened in the middle of a
        // delivery to these same clients.
        EXPECT_EQ(attached_count(c), 0u);
        freeobject(c);
    }
}

TEST_F(RegistrationTest, AnObjectInABoxAlsoNotifiesTheBox) {
    void *box = make(), *client = make(), *inner = make(boxed_class());
    object_register(nobox(), S("regtest_box"), box);
    object_attach_byptr(client, box);
    // The box is found through the "#B" entry of an object whose class has the box flag. inner
    // itself is not registered and has no clients.
    object_obex_store(inner, gensym("#B"), box);
    int data;
    object_notify(inner, S("modified"), &data);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].receiver, client);
    // The client is attached to the box, so it sees the box as sender, not the inner object; the
    // data pointer is passed on unchanged.
    EXPECT_EQ(heard[0].sender, box);
    EXPECT_EQ(heard[0].data, &data);
    freeobject(inner);
    freeobject(client);
    freeobject(box);
}

TEST_F(RegistrationTest, DebugModeReportsAttachmentMistakes) {
    void *r = make(), *c = make(), *stranger = make();
    object_register(nobox(), S("regtest_debug"), r);
    object_attach_byptr(c, r);
    // The switch is global to the process, so it is turned off again before the checks and does
    // not affect later tests.
    kiv::g_kernel_debug.store(true);
    drain_posts();
    // Three mistakes follow: attaching twice, detaching an object that was never attached, and
    // freeing a client that is still attached. Each must leave a post of its own.
    object_attach_byptr(c, r);
    object_detach(nobox(), S("regtest_debug"), stranger);
    freeobject(c);
    kiv::g_kernel_debug.store(false);
    std::vector<kiv::test::Post> posts = drain_posts();
    char text[160];
    std::snprintf(text, sizeof text, "object_attach: object %p is already attached to object %p", c, r);
    EXPECT_TRUE(has_post(posts, text));
    std::snprintf(text, sizeof text, "warning: object %p was freed but was still attached to 1 registered object(s)",
                  c);
    EXPECT_TRUE(has_post(posts, text));
    std::snprintf(text, sizeof text, "object_detach: object %p wasn't attached to object %p", stranger, r);
    EXPECT_TRUE(has_post(posts, text));
    freeobject(r);
    freeobject(stranger);
}

// ---- subscriptions --------------------------------------------------------------------------------------

TEST_F(RegistrationTest, SubscribersAreAttachedWhenTheNameIsRegistered) {
    void *client = make(), *filtered = make();
    // Nothing is registered under the name yet, so the answer is null; the subscription is kept
    // all the same.
    EXPECT_EQ(object_subscribe(nobox(), S("regtest_bar"), nullptr, client), nullptr);
    EXPECT_EQ(object_subscribe(nobox(), S("regtest_bar"), S("regtest_other"), filtered), nullptr);
    EXPECT_EQ(object_subscribe(nobox(), S("regtest_bar"), nullptr, client), nullptr);  // already subscribed

    void *r = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_bar"), r), r);
    // Registering r runs through the subscriptions of its name, attaches the clients that match
    // and tells them "subscribe_attach", with the new object as both sender and data. One entry
    // shows that subscribing twice left a single subscription.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].receiver, client);
    EXPECT_EQ(heard[0].msg, "subscribe_attach");
    EXPECT_EQ(heard[0].sender, r);
    EXPECT_EQ(heard[0].data, r);
    EXPECT_EQ(attached_count(filtered), 0u);  // its class filter names another class

    // The subscription outlives the registered object and attaches to the next one.
    freeobject(r);
    heard.clear();
    void *r2 = make();
    object_register(nobox(), S("regtest_bar"), r2);
    EXPECT_EQ(heard_by(client), std::vector<std::string>{"subscribe_attach"});

    // Subscribing to a name that is registered attaches at once.
    void *late = make();
    heard.clear();
    // With an object already registered, the answer is that object, and the client is attached and
    // told during the call itself.
    EXPECT_EQ(object_subscribe(nobox(), S("regtest_bar"), S("regtest_thing"), late), r2);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].receiver, late);
    EXPECT_EQ(heard[0].name, S("regtest_bar"));
    EXPECT_EQ(heard[0].msg, "subscribe_attach");

    // The class filter does not stop the attachment to the object registered now.
    void *picky = make();
    heard.clear();
    // The filter is applied when an object is registered later, as for filtered above, and not to
    // the object present at the time of subscribing.
    EXPECT_EQ(object_subscribe(nobox(), S("regtest_bar"), S("regtest_other"), picky), r2);
    EXPECT_EQ(heard_by(picky), std::vector<std::string>{"subscribe_attach"});
    EXPECT_EQ(attached_count(picky), 1u);
    // A null class name finds the subscription even though it was made with a filter.
    // Unsubscribing also detaches the client from the object registered now.
    EXPECT_EQ(object_unsubscribe(nobox(), S("regtest_bar"), nullptr, picky), KIV_ERR_NONE);
    EXPECT_EQ(attached_count(picky), 0u);
    freeobject(picky);

    EXPECT_EQ(object_unsubscribe(nobox(), S("regtest_bar"), nullptr, client), KIV_ERR_NONE);
    EXPECT_EQ(attached_count(client), 0u);
    EXPECT_EQ(object_unsubscribe(nobox(), S("regtest_bar"), nullptr, client), KIV_ERR_GENERIC);
    EXPECT_EQ(object_unsubscribe(nobox(), S("regtest_nothing"), nullptr, client), KIV_ERR_GENERIC);
    for (void *o : {late, r2, client, filtered}) freeobject(o);
}

TEST_F(RegistrationTest, AFreedSubscriberIsNotAttachedLater) {
    void *client = make();
    object_subscribe(nobox(), S("regtest_gone"), nullptr, client);
    // The subscription refers to the client, so it has to go with it; otherwise the registration
    // below would attach and notify a freed object.
    freeobject(client);
    void *r = make();
    object_register(nobox(), S("regtest_gone"), r);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(object_unsubscribe(nobox(), S("regtest_gone"), nullptr, client), KIV_ERR_GENERIC);
    freeobject(r);
}

// ---- the unique-name pool and the console ------------------------------------------------------------------

TEST_F(RegistrationTest, UnregisteringAUniqueNameSlatesItForReuse) {
    kiv::unique_name_pool &pool = kiv::unique_pool();
    // Earlier tests may have left names in the process-wide pool, so only the change against this
    // count is checked.
    long before = pool.count();
    void *a = make();
    object_register(nobox(), nullptr, a);
    symbol *ns = nullptr, *name = nullptr;
    object_findregisteredbyptr(&ns, &name, a);
    freeobject(a);
    EXPECT_EQ(pool.count(), before + 1);
    // The pool holds a name at most once and answers false for one that is waiting already. A name
    // held twice could be given to two objects.
    EXPECT_FALSE(pool.slate(name));  // there already
    // A name given by hand is not slated, even when it has the unique form's length.
    for (const char *given : {"regtest_handmade", "u12345678x", "u1234567890"}) {
        void *b = make();
        // A generated name is "u" and nine digits, 10 characters. "u12345678x" has that length but
        // ends in a letter, and "u1234567890" has ten digits, so neither may enter the pool.
        object_register(nobox(), S(given), b);
        freeobject(b);
    }
    EXPECT_EQ(pool.count(), before + 1);
}

// The pool's rule on a pool of the test's own, so the process-wide one keeps
// handing out new names to the rest of the run.
kiv::unique_name_pool *test_pool = nullptr;

TEST_F(RegistrationTest, SymbolUniqueTakesTheOldestOnceMoreThan10000Wait) {
    kiv::unique_name_pool pool;
    test_pool = &pool;
    auto saved = kiv::unique_pool_take_hook;
    // The hook gets a lambda without captures, which cannot reach the local pool; it goes through
    // the global test_pool, which must therefore be set first.
    kiv::unique_pool_take_hook = [] { return test_pool->take(); };
    std::vector<symbol *> names;
    for (int i = 0; i < 10000; i++) {
        char text[16];
        // Gives u900000000 for i = 0 up to u900009999 for i = 9999, so the names are all different
        // and their age follows their number.
        std::snprintf(text, sizeof text, "u9%08d", i);
        names.push_back(gensym(text));
        pool.slate(names.back());
    }
    // Exactly 10000 names wait, which is not yet more than 10000, so take yields nothing and a new
    // symbol is made.
    symbol *fresh = symbol_unique();
    EXPECT_EQ(std::find(names.begin(), names.end(), fresh), names.end());  // 10000 wait: a new name
    pool.slate(gensym("u999999999"));
    // The pool works first in, first out: of 10001 names the one slated first is taken, which
    // leaves 10000 with names[1] as the oldest.
    EXPECT_EQ(symbol_unique(), names[0]);  // 10001 wait: the oldest comes back
    EXPECT_EQ(pool.count(), 10000);
    EXPECT_EQ(pool.oldest(), names[1]);

    // The fault this keeps: a stale name now reaches another object.
    void *c = make();
    EXPECT_EQ(object_register(nobox(), names[0], c), c);
    EXPECT_EQ(object_findregistered(nobox(), names[0]), c);
    freeobject(c);
    // The hook must be put back before pool goes out of scope, as later calls of symbol_unique in
    // this process would otherwise use a pool that no longer exists.
    kiv::unique_pool_take_hook = saved;
    test_pool = nullptr;
}

TEST_F(RegistrationTest, TheConsoleForgetsAPostingObjectWhenItIsFreed) {
    void *x = make();
    // Posting makes the console remember x and watch for its free, although x is not registered.
    object_post(x, "regtest says hello");
    EXPECT_TRUE(kiv::kivwindow_postingobject_exists(x));
    freeobject(x);
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(x));

    // An object whose free cannot be watched is forgotten at once.
    void *y = make(storeless_class());
    object_post(y, "regtest says hello");
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(y));
    freeobject(y);
    drain_posts();
}

// Posting from an object and referring to it watch its free without
// registering it: the object registers afterwards as any other would.
TEST_F(RegistrationTest, PostersAndReferencedObjectsRegisterAsAnyOther) {
    // The "referenced" case creates an object_reference by name, so that class has to exist first.
    kiv::objref_classinit();
    struct Case {
        const char *what;
        std::function<void *(void *x)> touch;  // answers a reference to free afterwards, or null
    } cases[] = {
        {"posted", [](void *x) -> void * { object_post(x, "regtest posts"); return nullptr; }},
        {"referenced", [](void *x) { return object_new(nobox(), S("object_reference"), x); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freed.clear();
        // Still unregistered, and free to register in another namespace.
        void *x = make();
        void *xref = c.touch(x);
        symbol *ns = nullptr, *name = nullptr;
        EXPECT_EQ(object_findregisteredbyptr(&ns, &name, x), KIV_ERR_GENERIC);
        // An object counted as registered in "nobox" would be refused here, as a move between
        // namespaces is. Success shows that being watched does not count as a registration.
        EXPECT_EQ(object_register(S("regtest_elsewhere"), S("regtest_touched_x"), x), x);
        EXPECT_EQ(object_findregistered(S("regtest_elsewhere"), S("regtest_touched_x")), x);

        // Registered under a real name in "nobox": nobody is told "free", and
        // the console and the reference still know the live object.
        void *y = make();
        void *client = make();
        void *yref = c.touch(y);
        EXPECT_EQ(object_register(nobox(), S("regtest_touched_y"), y), y);
        EXPECT_EQ(object_attach(nobox(), S("regtest_touched_y"), client), y);
        EXPECT_TRUE(heard.empty());
        EXPECT_FALSE(was_freed(y));
        // A reference answers the object it refers to for its "decorator" method; without a
        // reference, the console's record is checked instead.
        if (yref)
            EXPECT_EQ(object_method(yref, S("decorator"), S("anything")), y);
        else
            EXPECT_TRUE(kiv::kivwindow_postingobject_exists(y));

        // Freed, they are forgotten all the same.
        freeobject(x);
        freeobject(y);
        EXPECT_EQ(heard_by(client), (std::vector<std::string>{"willfree", "free"}));
        EXPECT_EQ(object_findregistered(nobox(), S("regtest_touched_y")), nullptr);
        // The references outlive x and y and must then answer null instead of the old pointer. In
        // the "posted" case both are null and are skipped.
        for (void *ref : {xref, yref}) {
            if (!ref) continue;
            EXPECT_EQ(object_method(ref, S("decorator"), S("anything")), nullptr);
            freeobject(ref);
        }
        EXPECT_FALSE(kiv::kivwindow_postingobject_exists(x));
        EXPECT_FALSE(kiv::kivwindow_postingobject_exists(y));
        freeobject(client);
        // The next round again expects that nothing has been heard before its object is freed.
        heard.clear();
    }
    drain_posts();
}

// ---- the end of a registration ----------------------------------------------------------------------------

// The "free" notification runs outside the kernel's global critical section:
// another thread can take it while a client handles "free". Whether the end
// comes from object_unregister or from freeobject, the handler may wait.
TEST_F(RegistrationTest, FreeIsToldOutsideTheGlobalCriticalSection) {
    struct Case {
        const char *what;
        void (*end)(void *r);
    } cases[] = {
        {"unregister", [](void *r) { object_unregister(r); }},
        {"free", [](void *r) { freeobject(r); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *r = make(), *client = make();
        ASSERT_EQ(object_register(nobox(), S("regtest_outside"), r), r);
        object_attach_byptr(client, r);
        std::atomic<bool> entered{false};
        bool taken_meanwhile = false;
        std::thread other;
        on_notify = [&](void *, symbol *msg) {
            if (std::string(msg->name) != "free") return;
            // The second thread tries to enter the global critical section while the handler waits
            // up to 2000 times 1 ms, about two seconds. If the notifying thread held the section,
            // the attempt would block, the wait would run out and the test would fail instead of
            // hanging.
            other = std::thread([&] {
                critical_enter(nullptr);
                entered.store(true);
                critical_exit(nullptr);
            });
            for (int i = 0; i < 2000 && !entered.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The value is taken while the handler still runs. Later it would be true in any case,
            // since the other thread gets in once the section is released.
            taken_meanwhile = entered.load();
        };
        c.end(r);
        on_notify = nullptr;
        // Joining belongs here and not in the handler: with the section held during the
        // notification, the two threads would wait for each other for ever.
        if (other.joinable()) other.join();
        EXPECT_TRUE(taken_meanwhile);
        EXPECT_EQ(object_findregistered(nobox(), S("regtest_outside")), nullptr);
        EXPECT_EQ(attached_count(client), 0u);
        // object_unregister leaves the object alive, so it still has to be freed in that case;
        // freeobject has already done it in the other.
        if (!was_freed(r)) freeobject(r);
        freeobject(client);
        heard.clear();
    }
}

// While "free" is told, the object is kept alive by a reference of its own: a
// free from another thread meanwhile takes effect once the telling is over.
TEST_F(RegistrationTest, AnUnregisteredObjectOutlivesItsFreeNotification) {
    void *r = make(), *client = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_alive"), r), r);
    object_attach_byptr(client, r);
    bool alive_after_other_free = false;
    std::atomic<bool> done{false};
    std::thread other;
    on_notify = [&](void *, symbol *msg) {
        if (std::string(msg->name) != "free") return;
        other = std::thread([&] {
            freeobject(r);
            done.store(true);
        });
        for (int i = 0; i < 2000 && !done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The other thread may run thing_free at any time, so freed is read under its lock.
        std::lock_guard<std::mutex> guard(freed_lock);
        // Both parts are needed: if the other thread's freeobject had not returned yet, finding r
        // not freed would prove nothing.
        alive_after_other_free = done.load() && !was_freed(r);
    };
    EXPECT_EQ(object_unregister(r), KIV_ERR_NONE);
    on_notify = nullptr;
    if (other.joinable()) other.join();
    EXPECT_TRUE(alive_after_other_free);
    EXPECT_TRUE(was_freed(r));  // the other thread's free, completed at the end
    // The release held during the telling and the other thread's free must end in one free between
    // them, not two.
    EXPECT_EQ(std::count(freed.begin(), freed.end(), r), 1);
    freeobject(client);
}

// A client that releases the sender again while the sender's free is told
// changes nothing: the free under way stays the only one.
TEST_F(RegistrationTest, ReleasingAnObjectAgainDuringItsFreeIsIgnored) {
    void *r = make(), *client = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_twice"), r), r);
    object_attach_byptr(client, r);
    on_notify = [&](void *, symbol *msg) {
        std::string m = msg->name;
        // Each message triggers another release of r from inside the release under way. If these
        // counted, thing_free would run more than once or the clients would be told again; the
        // checks below look for both.
        if (m == "willfree" || m == "free") freeobject(r);
    };
    freeobject(r);
    on_notify = nullptr;
    EXPECT_EQ(std::count(freed.begin(), freed.end(), r), 1);
    EXPECT_EQ(heard_by(client), (std::vector<std::string>{"willfree", "free"}));
    // The old pointer is recognised as no longer being a valid object.
    EXPECT_EQ(object_isnogood(r), 1);
    freeobject(client);
}

// While its end is told, the name is free again: another object may take it.
TEST_F(RegistrationTest, ANameIsFreeWhileTheEndOfItsRegistrationIsTold) {
    void *r = make(), *client = make(), *next = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_handover"), r), r);
    object_attach_byptr(client, r);
    void *got = nullptr;
    on_notify = [&](void *, symbol *msg) {
        // r has left the name before "free" is told. Were it still there, next, being of the same
        // class, would be taken as a duplicate: it would be freed and r answered.
        if (std::string(msg->name) == "free") got = object_register(nobox(), S("regtest_handover"), next);
    };
    freeobject(r);
    on_notify = nullptr;
    EXPECT_EQ(got, next);
    // The rest of r's ending must not remove the entry that next made in the meantime.
    EXPECT_EQ(object_findregistered(nobox(), S("regtest_handover")), next);
    freeobject(next);
    freeobject(client);
}

TEST_F(RegistrationTest, RecordsShowTheirCountAsTheAttributeRefcount) {
    void *a = make();
    ASSERT_EQ(object_register(nobox(), S("regtest_count"), a), a);
    // The registration record is an object in its own right, reached through the obex header, and
    // so can be asked for attributes.
    void *record = kiv::obex_header_get(a)->registration;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(object_attr_getlong(record, S("refcount")), 1);
    object_register(nobox(), S("regtest_count"), a);
    EXPECT_EQ(object_attr_getlong(record, S("refcount")), 2);
    // The count belongs to the registration: it cannot be set.
    object_attr_setlong(record, S("refcount"), 7);
    EXPECT_EQ(object_attr_getlong(record, S("refcount")), 2);
    freeobject(a);
    // The first freeobject only takes the count from 2 to 1, so the registration and its record
    // are still there to be read; the second one frees a.
    EXPECT_EQ(object_attr_getlong(record, S("refcount")), 1);
    freeobject(a);
    EXPECT_TRUE(was_freed(a));
    drain_posts();
}

}  // namespace
