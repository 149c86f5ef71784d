// Tests of objects: allocation, validity, the order in which freeobject takes
// an object apart, references, header-only classes, and cloning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::has_post;

// Checks what object calls leave behind, using small classes built inside the tests. The fixture
// swaps kernel hooks for doubles that append a word to this list, and the classes' free functions
// write to it too. One free can therefore be read back as a sequence that shows where user code
// runs among the kernel's steps. The list, the reference map and the unregister answer are
// file-wide state, so SetUp resets them before each test.
std::vector<std::string> steps;

// The header has to come first, because the tests cast the pointer from object_alloc straight to
// this struct.
struct Payload {
    object_header header;
    int64_t a;
    double b;
};

// Layout for classes with headeronly set: the message list and magic word are followed directly by
// the object's own field, with no room for inlets or outlets.
struct ShortPayload {
    messlist_entry *messlist;
    uint64_t magic;
    int64_t a;
};

void free_sub(void *) { steps.push_back("free sub"); }
void free_super(void *) { steps.push_back("free super"); }
// The tests allocate with object_alloc and never create through object_new, so the null result is
// not used.
void *ignore_new() { return nullptr; }

// Both levels of a class pair get free_sub from here. Tests that link a superclass replace its
// freefun afterwards, so that the two can be told apart in the log.
class_record *payload_class(const char *name, bool headeronly) {
    class_record *c = class_new(name, as_method(&ignore_new), as_method(&free_sub),
                                long(headeronly ? sizeof(ShortPayload) : sizeof(Payload)), nullptr, 0);
    // Must agree with the size chosen above, since the flag tells which of the two layouts the
    // objects have.
    c->headeronly = headeronly ? 1 : 0;
    class_register(gensym("nobox"), c);
    return c;
}

// Test doubles for the parts that hold references and registrations.
std::map<void *, int> refs;
kiv_err retain_double(void *x) {
    // A missing entry starts at 0, so the first retain of an unknown object makes 1, while one
    // whose count was preset to 1 goes to 2.
    refs[x]++;
    return KIV_ERR_NONE;
}
// True while references remain after dropping one; objects never retained may be freed.
bool drop_double(void *x) {
    steps.push_back("drop");
    auto it = refs.find(x);
    if (it == refs.end()) return false;
    // With a count of 2, the first drop leaves 1 and answers true, so the object stays. The second
    // reaches 0, erases the entry and answers false. Erasing matters because a later object at the
    // same address must not inherit a count.
    if (--it->second > 0) return true;
    refs.erase(it);
    return false;
}
// Zero lets a free go on; a test sets -1 to make freeobject stop after the unregister step.
int unregister_answer = 0;
kiv_err unregister_double(void *) {
    steps.push_back("unregister");
    return unregister_answer;
}
void purge_clocks_double(void *) { steps.push_back("clocks"); }
void purge_deferred_double(void *) { steps.push_back("deferred"); }
void obex_free_double(void *) { steps.push_back("obex"); }
void outlets_double(void *) { steps.push_back("outlets"); }
void inlets_double(void *) { steps.push_back("inlets"); }
void events_double(void *) { steps.push_back("events"); }

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::test::clear_posts();
        steps.clear();
        refs.clear();
        unregister_answer = 0;
        // Copied before the edits below, or TearDown would put the doubles back instead of the
        // earlier hooks.
        saved_ = kiv::object_hooks();
        kiv::ObjectHooks &h = kiv::object_hooks_edit();
        h.retain = retain_double;
        h.refcount_drop = drop_double;
        h.unregister = unregister_double;
        h.purge_clocks = purge_clocks_double;
        h.purge_deferred = purge_deferred_double;
        h.obex_free = obex_free_double;
        h.free_outlets = outlets_double;
        h.free_inlets = inlets_double;
        h.eventcontext_forget = events_double;
    }
    // Restoring the whole struct also undoes what a test changed by itself, such as its own
    // obex_store or a reset of the hooks.
    void TearDown() override {
        kiv::object_hooks_edit() = saved_;  // the kernel's own hooks, as start-up installed them
        kiv::test::clear_posts();
    }
    kiv::ObjectHooks saved_{};
};

TEST_F(ObjectTest, AllocSetsTheHeaderAndZeroesTheFields) {
    class_record *c = payload_class("objecttest_alloc", false);
    auto *x = static_cast<Payload *>(object_alloc(c));
    ASSERT_NE(x, nullptr);
    // Objects point one entry past the start of the class's message list, not at entry 0.
    EXPECT_EQ(x->header.messlist, c->messlist + 1);
    EXPECT_EQ(x->header.magic, KIV_OBJECT_MAGIC);
    EXPECT_EQ(x->header.inlets, nullptr);
    EXPECT_EQ(x->header.outlets, nullptr);
    EXPECT_EQ(x->a, 0);
    EXPECT_EQ(x->b, 0.0);
    EXPECT_EQ(object_isnogood(x), 0);
    x->a = 5;
    x->b = 2.5;
    // Only the fields after the header are cleared. The magic survives, so the object is still
    // valid and can be freed below.
    object_clearfields(x);
    EXPECT_EQ(x->a, 0);
    EXPECT_EQ(x->b, 0.0);
    EXPECT_EQ(x->header.magic, KIV_OBJECT_MAGIC);
    object_free(x);
    EXPECT_EQ(object_alloc(nullptr), nullptr);
    // A class whose size is smaller than a header still gets a whole header.
    class_record *tiny = class_new("objecttest_tiny", as_method(&ignore_new), nullptr, 1, nullptr, 0);
    void *t = object_alloc(tiny);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(sysmem_ptrsize(t), sizeof(object_header));
    object_free(t);
}

TEST_F(ObjectTest, IsnogoodForNullFreedAndForeignPointers) {
    class_record *c = payload_class("objecttest_nogood", false);
    void *x = object_alloc(c);
    EXPECT_EQ(object_isnogood(x), 0);
    object_free(x);
    EXPECT_EQ(object_isnogood(x), 1);
    EXPECT_EQ(object_isnogood(nullptr), 1);
    // Being live memory is not enough: the block holds only zeroes and so carries no object magic.
    void *block = sysmem_newptrclear(64);
    EXPECT_EQ(object_isnogood(block), 1);
    EXPECT_EQ(object_class(block), nullptr);
    EXPECT_EQ(object_classname(block), gensym(""));
    EXPECT_EQ(object_classname(nullptr), gensym(""));
    sysmem_freeptr(block);
}

TEST_F(ObjectTest, FreeobjectTakesTheObjectApartInOrder) {
    class_record *super = payload_class("objecttest_super", false);
    super->freefun = as_method(&free_super);
    class_record *c = payload_class("objecttest_order", false);
    c->superclass = super;
    symbol *hx = gensym("#X");
    void *x = object_alloc(c);
    // Binds the symbol to the object, so that the free has a reference to clear; otherwise the
    // symbol would be left pointing at freed memory.
    hx->thing = x;
    freeobject(x);
    // The two steps that can stop a free come first. Free functions then run from subclass to
    // superclass, before the clocks, stored values, outlets and inlets are taken away.
    std::vector<std::string> expected = {"drop",  "unregister", "free sub", "free super", "clocks",
                                         "deferred", "obex",     "outlets",  "inlets",     "events"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(object_isnogood(x), 1);
    EXPECT_EQ(hx->thing, nullptr);
    EXPECT_EQ(kiv::freeobject_count(), 0);
}

TEST_F(ObjectTest, AnObjectThatStaysRegisteredIsNotFreed) {
    class_record *c = payload_class("objecttest_registered", false);
    void *x = object_alloc(c);
    unregister_answer = -1;
    freeobject(x);
    EXPECT_EQ(steps, (std::vector<std::string>{"drop", "unregister"}));
    EXPECT_EQ(object_isnogood(x), 0);
    // The early exit must give its count back too, not just a completed free.
    EXPECT_EQ(kiv::freeobject_count(), 0);
    unregister_answer = 0;
    freeobject(x);
    EXPECT_EQ(object_isnogood(x), 1);
}

// The count of objects being freed is process-wide: a free function sees its
// own object counted (and the outer one when frees nest), another thread sees
// the same number while the free runs, and every count is given back.
std::vector<int32_t> counts_seen;
void *nested_victim = nullptr;
void free_counting(void *) {
    counts_seen.push_back(kiv::freeobject_count());
    int32_t elsewhere = -1;
    std::thread([&] { elsewhere = kiv::freeobject_count(); }).join();
    counts_seen.push_back(elsewhere);
    if (void *inner = nested_victim) {
        // Cleared before the nested free, because that free runs this same function and would
        // otherwise free the victim again.
        nested_victim = nullptr;
        freeobject(inner);
    }
}

TEST_F(ObjectTest, ObjectsBeingFreedAreCountedAcrossThreads) {
    class_record *c = payload_class("objecttest_counting", false);
    c->freefun = as_method(&free_counting);
    counts_seen.clear();
    void *outer = object_alloc(c);
    nested_victim = object_alloc(c);
    freeobject(outer);
    // Outer: itself, seen here and from another thread; then the nested free counts both.
    EXPECT_EQ(counts_seen, (std::vector<int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(kiv::freeobject_count(), 0);

    // Frees on threads that come and go (their counters are handed on) leave nothing counted.
    counts_seen.clear();
    // Each thread is joined before the next starts, so the pushes to counts_seen don't overlap.
    // The victim is null by now, so each free pushes two values and eight frees make 16.
    for (int i = 0; i < 8; i++)
        std::thread([c] { freeobject(object_alloc(c)); }).join();
    EXPECT_EQ(counts_seen.size(), 16u);
    for (size_t i = 0; i < counts_seen.size(); i++) EXPECT_EQ(counts_seen[i], 1) << i;
    EXPECT_EQ(kiv::freeobject_count(), 0);
}

TEST_F(ObjectTest, HeaderOnlyClassRunsFreeFunctionsOnly) {
    class_record *super = payload_class("objecttest_short_super", true);
    super->freefun = as_method(&free_super);
    class_record *c = payload_class("objecttest_short", true);
    c->superclass = super;
    auto *x = static_cast<ShortPayload *>(object_alloc(c));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->a, 0);
    object_retain(x);  // no reference is dropped for a header-only object
    freeobject(x);
    // None of the hook doubles leaves a word here, in contrast to the ten steps of a full object.
    EXPECT_EQ(steps, (std::vector<std::string>{"free sub", "free super"}));
    EXPECT_EQ(object_isnogood(x), 1);
}

TEST_F(ObjectTest, RetainKeepsAnObjectAliveThroughOneFree) {
    class_record *c = payload_class("objecttest_retained", false);
    void *x = object_alloc(c);
    // Set by hand because allocation adds no entry to the map. The retain makes 2, freeobject
    // drops it to 1 and keeps the object, and the release drops it to 0 and frees it.
    refs[x] = 1;  // the creator's reference
    EXPECT_EQ(object_retain(x), KIV_ERR_NONE);
    freeobject(x);
    EXPECT_EQ(object_isnogood(x), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "free sub"), 0);
    object_release(x);
    EXPECT_EQ(object_isnogood(x), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "free sub"), 1);
}

TEST_F(ObjectTest, RetainWithoutReferenceCountingFails) {
    // Takes out the doubles that SetUp installed, which leaves retain with no reference counting
    // to call.
    kiv::object_hooks_reset();
    class_record *c = payload_class("objecttest_noretain", false);
    void *x = object_alloc(c);
    EXPECT_EQ(object_retain(x), KIV_ERR_GENERIC);
    EXPECT_EQ(object_retain(nullptr), KIV_ERR_GENERIC);
    object_free(x);
}

TEST_F(ObjectTest, FreeingSomethingThatIsNoObjectPostsAndKeepsIt) {
    class_record *c = payload_class("objecttest_badfree", false);
    void *x = object_alloc(c);
    object_free(x);
    // Drops the words of the valid free above, so that the check below sees only what the second
    // free does.
    steps.clear();
    // Large enough: 12 characters before the address, at most 16 hex digits, 12 after it and the
    // terminator make 41.
    char expect[64];
    std::snprintf(expect, sizeof expect, "freeobject: %lx: bad object",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x)));
    EXPECT_EQ(object_free(x), KIV_ERR_INVALID_PTR);
    EXPECT_TRUE(has_post(drain_posts(), expect, POSTKIND_POST));
    EXPECT_TRUE(steps.empty());

    void *block = sysmem_newptrclear(64);  // a live block that is no object
    freeobject(block);
    // The earlier drain emptied the queue, so this single post belongs to the refused block.
    EXPECT_EQ(drain_posts().size(), 1u);
    EXPECT_EQ(object_free(block), KIV_ERR_INVALID_PTR);  // its message-list word is empty
    // The refused frees left the block allocated, so the test still owns it.
    sysmem_freeptr(block);
    EXPECT_EQ(object_free(nullptr), KIV_ERR_INVALID_PTR);
}

TEST_F(ObjectTest, CloneGenericCopiesTheFields) {
    class_record *c = payload_class("objecttest_clone", false);
    auto *x = static_cast<Payload *>(object_alloc(c));
    x->a = 42;
    x->b = 1.5;
    auto *y = static_cast<Payload *>(object_clone_generic(x));
    ASSERT_NE(y, nullptr);
    EXPECT_NE(y, x);
    EXPECT_EQ(y->a, 42);
    EXPECT_EQ(y->b, 1.5);
    EXPECT_EQ(object_class(y), c);
    EXPECT_EQ(object_clone_generic(nullptr), nullptr);
    // The copy is freed separately, after its source is gone, so it must be a block of its own.
    object_free(x);
    object_free(y);
}

TEST_F(ObjectTest, AllocOfABoxClassAsksForItsStore) {
    // Static so that the lambda below needs no capture and can convert to a plain function
    // pointer. It is cleared because it would keep its contents if the test were repeated in one
    // process.
    static std::vector<symbol *> stored;
    stored.clear();
    kiv::object_hooks_edit().obex_store = [](void *, symbol *key, void *) -> kiv_err {
        stored.push_back(key);
        return KIV_ERR_NONE;
    };
    class_record *c = class_new("objecttest_box", as_method(&ignore_new), nullptr, long(sizeof(Payload)), nullptr, 0);
    class_register(gensym("box"), c);
    void *x = object_alloc(c);
    EXPECT_EQ(stored, std::vector<symbol *>{gensym("#P")});
    // The flag makes the next allocation store a second key: one store from x plus two from y
    // gives 3, with #B at index 2. That allocation also uses the flag up.
    kiv::g_box_creation_flag = true;
    void *y = object_alloc(c);
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2], gensym("#B"));
    EXPECT_FALSE(kiv::g_box_creation_flag.load());
    object_free(x);
    object_free(y);
}

}  // namespace
