// Tests of event contexts: the per-thread stack, the pool and its heap
// overflow, threads taking records at once, and freed objects being forgotten.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

// Opens, nests and closes event contexts on one or more threads and checks their fields, where
// their storage comes from, and what happens to their object pointer when that object is freed.
// Beginning a context makes it current and links it to the one it covers; ending it makes the
// covered one current again, so the two calls must balance on the same thread. The fixture checks
// this balance around each test through the open count, which also covers contexts of other
// threads. The objects named by contexts are plain instances of one small class made on first use.
struct Thing {
    object_header header;
    int64_t n;
};

// The constructor slot is filled but makes nothing, because the tests get their instances straight
// from object_alloc.
void *thing_new() { return nullptr; }

// The static also keeps the registration to a single time, however many tests ask for the class.
class_record *thing_class() {
    static class_record *c = [] {
        class_record *k = class_new("eventcontext_test_thing", kiv::as_method(&thing_new), nullptr,
                                    long(sizeof(Thing)), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void *new_thing() { return object_alloc(thing_class()); }

class EventContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::eventcontext_init();
        // Every test starts and ends with no context open anywhere.
        ASSERT_EQ(eventcontext_get(), nullptr);
        ASSERT_EQ(kiv::eventcontext_open_count(), 0);
    }
    // A failed ASSERT leaves a test early with contexts still open, so the rest are closed here
    // before the next test starts. The loop reaches only this thread's stack; a context leaked by
    // another thread shows up as a nonzero count.
    void TearDown() override {
        while (eventcontext_get()) eventcontext_end();
        EXPECT_EQ(kiv::eventcontext_open_count(), 0);
    }
};

TEST_F(EventContextTest, BeginFillsTheRecordAndNestingRestoresTheOuterContext) {
    void *a = new_thing();
    void *b = new_thing();
    eventcontext *outer = eventcontext_begin(eventkind_scheduler, eventvariant_none, 7, a);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->kind, eventkind_scheduler);
    EXPECT_EQ(outer->variant, eventvariant_none);
    EXPECT_EQ(outer->value, 7);
    EXPECT_EQ(outer->object, a);
    EXPECT_EQ(outer->enclosing, nullptr);
    EXPECT_EQ(outer->inuse, 1);
    EXPECT_TRUE(kiv::eventcontext_in_pool(outer));
    EXPECT_EQ(eventcontext_get(), outer);

    eventcontext *inner = eventcontext_begin(eventkind_ui, eventvariant_mouse, 0, b);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, outer);
    EXPECT_EQ(inner->enclosing, outer);
    EXPECT_GT(inner->serial, outer->serial);
    EXPECT_EQ(eventcontext_get(), inner);

    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), outer);
    EXPECT_EQ(outer->kind, eventkind_scheduler);
    EXPECT_EQ(outer->object, a);
    // Reading the record after its end works because pool storage stays in place; a heap record
    // could not be read here.
    EXPECT_EQ(inner->inuse, 0);  // back in the pool
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), nullptr);
    EXPECT_EQ(outer->inuse, 0);

    // Closing with nothing open changes nothing.
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), nullptr);
    object_free(a);
    object_free(b);
}

TEST_F(EventContextTest, SetAnswersThePreviousContext) {
    // Making a record does not make it current; that takes the separate set call below.
    eventcontext *mine = kiv::eventcontext_new(eventkind_queue, eventvariant_none, 0, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(eventcontext_set(mine), nullptr);
    EXPECT_EQ(eventcontext_get(), mine);

    // The opener's pattern of the clock and queue services: new, set, keep the previous.
    eventcontext *nested = kiv::eventcontext_new(eventkind_sysqueue, eventvariant_none, 0, nullptr);
    // The set call returns the context it replaces, and the caller has to store that in enclosing
    // itself. Here it returns mine, so nested now covers mine.
    nested->enclosing = eventcontext_set(nested);
    EXPECT_EQ(nested->enclosing, mine);
    // The outer context is made current before nested is freed, so the current pointer never
    // refers to a freed record.
    eventcontext_set(nested->enclosing);
    kiv::eventcontext_free(nested);
    EXPECT_EQ(eventcontext_get(), mine);

    EXPECT_EQ(eventcontext_set(nullptr), mine);
    EXPECT_EQ(eventcontext_get(), nullptr);
    kiv::eventcontext_free(mine);
}

TEST_F(EventContextTest, ContextsArePerThread) {
    eventcontext *main_context = eventcontext_begin(eventkind_startup, eventvariant_none, 0, nullptr);
    // Starts out non-null, so a null afterwards proves that the thread ran and read its own empty
    // stack.
    eventcontext *seen = main_context;
    std::thread([&] { seen = eventcontext_get(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(eventcontext_get(), main_context);
    eventcontext_end();
}

TEST_F(EventContextTest, TwoThreadsOpeningAtOnceHoldDistinctPoolRecords) {
    std::atomic<int> opened{0};
    std::atomic<bool> done{false};
    eventcontext *records[2] = {};
    uint32_t serials[2] = {};
    // Each thread writes only its own array slots, then raises the counter, which makes those
    // writes visible to the main thread once it reads 2. It then keeps its context open until done
    // is set, so both records are held at the same time while they are compared.
    auto body = [&](int i) {
        records[i] = eventcontext_begin(eventkind_midi, eventvariant_none, i, nullptr);
        serials[i] = records[i]->serial;
        opened.fetch_add(1);
        while (!done.load()) std::this_thread::yield();
        eventcontext_end();
    };
    std::thread a(body, 0), b(body, 1);
    while (opened.load() != 2) std::this_thread::yield();
    EXPECT_NE(records[0], records[1]);
    EXPECT_TRUE(kiv::eventcontext_in_pool(records[0]));
    EXPECT_TRUE(kiv::eventcontext_in_pool(records[1]));
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_EQ(records[0]->value, 0);
    EXPECT_EQ(records[1]->value, 1);
    done.store(true);
    a.join();
    b.join();
}

TEST_F(EventContextTest, ThreadsTakingRecordsAtOnceGetDistinctRecordsAndSerials) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> ready{0};
    // Sized before the threads start, with one list per thread, so the outer vector never moves
    // and no lock is needed for the pushes.
    std::vector<std::vector<std::pair<eventcontext *, uint32_t>>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // Each thread waits until all have arrived, so that they compete for records from the
            // first round on.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int r = 0; r < kRounds; r++) {
                // Two contexts per thread stay open within a round, so at most 8 * 2 = 16 are open
                // at once. The pool check after the join relies on the pool holding at least that
                // many.
                eventcontext *c = eventcontext_begin(eventkind_audio, eventvariant_none, t, nullptr);
                eventcontext *d = eventcontext_begin(eventkind_midi, eventvariant_none, t, nullptr);
                // The serial is copied while the record is open, because a later round may take
                // the same pool record again under a new serial.
                taken[t].push_back({c, c->serial});
                taken[t].push_back({d, d->serial});
                // While both are open, nobody else holds them.
                EXPECT_EQ(c->value, t);
                EXPECT_EQ(d->value, t);
                EXPECT_GT(d->serial, c->serial);
                eventcontext_end();
                eventcontext_end();
            }
        });
    for (auto &th : threads) th.join();

    // Duplicates collapse in the set, so its size shows whether a serial was given twice: 8
    // threads * 200 rounds * 2 contexts must leave 3200 entries. Record addresses may repeat
    // between rounds and are not counted.
    std::set<uint32_t> serials;
    for (const auto &list : taken)
        for (const auto &[record, serial] : list) {
            EXPECT_TRUE(kiv::eventcontext_in_pool(record));
            serials.insert(serial);
        }
    EXPECT_EQ(serials.size(), size_t(kThreads * kRounds * 2));  // every new record has its own serial
}

TEST_F(EventContextTest, BeyondThePoolRecordsComeFromTheHeapAndAreFreed) {
    std::vector<eventcontext *> open;
    // Takes every pool record and keeps them all open, so that the next begin has none left to
    // use.
    for (int i = 0; i < kiv::kEventContextPoolSize; i++) {
        eventcontext *c = eventcontext_begin(eventkind_queue, eventvariant_none, i, nullptr);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(kiv::eventcontext_in_pool(c)) << i;
        open.push_back(c);
    }
    void *thing = new_thing();
    eventcontext *extra = eventcontext_begin(eventkind_loading, eventvariant_construction, 257, thing);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(kiv::eventcontext_in_pool(extra));
    EXPECT_TRUE(kiv::block_is_live(extra));
    // The inuse mark belongs to pool records, so an open heap record still reads 0. The open count
    // below includes it all the same.
    EXPECT_EQ(extra->inuse, 0);
    EXPECT_EQ(extra->enclosing, open.back());
    EXPECT_EQ(extra->value, 257);
    EXPECT_EQ(eventcontext_get(), extra);
    EXPECT_EQ(kiv::eventcontext_open_count(), kiv::kEventContextPoolSize + 1);

    // Freeing an object named by a heap record clears it there too.
    object_free(thing);
    EXPECT_EQ(extra->object, nullptr);

    eventcontext_end();
    // Only the address is looked up here; extra must not be dereferenced after its end.
    EXPECT_FALSE(kiv::block_is_live(extra));  // freed, not given to the pool
    EXPECT_EQ(eventcontext_get(), open.back());
    // Closes from the innermost outwards. The test compares before it decrements, so the unsigned
    // index never wraps in the body: with 3 entries it visits 2, 1, 0 and stops.
    for (size_t i = open.size(); i-- > 0;) {
        EXPECT_EQ(eventcontext_get(), open[i]);
        eventcontext_end();
    }
    EXPECT_EQ(eventcontext_get(), nullptr);

    // The pool is whole again: the next record is a pool record.
    eventcontext *again = eventcontext_begin(eventkind_queue, eventvariant_none, 0, nullptr);
    EXPECT_TRUE(kiv::eventcontext_in_pool(again));
    eventcontext_end();
}

TEST_F(EventContextTest, FreeingAnObjectForgetsItInEveryOpenContext) {
    void *thing = new_thing();
    void *other = new_thing();
    // The same object is named by the outermost and innermost contexts with a different one
    // between them, so forgetting has to go on past a match and past a record that does not match.
    eventcontext *outer = eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, thing);
    eventcontext *middle = eventcontext_begin(eventkind_queue, eventvariant_none, 0, other);
    eventcontext *inner = eventcontext_begin(eventkind_ui, eventvariant_mouse, 0, thing);

    // Another thread holds a context naming the same object.
    std::atomic<int> stage{0};
    eventcontext *remote = nullptr;
    // A non-null start value, so that the final null can only come from the worker's own read.
    void *remote_object_after = reinterpret_cast<void *>(1);
    // The stage counter fixes the order: at 1 the worker's context is open, at 2 the object has
    // been freed. The worker therefore holds its context throughout the free, which runs on the
    // main thread and must reach across to it.
    std::thread worker([&] {
        remote = eventcontext_begin(eventkind_audio, eventvariant_none, 0, thing);
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        remote_object_after = kiv::eventcontext_object(eventcontext_get());
        eventcontext_end();
    });
    while (stage.load() != 1) std::this_thread::yield();

    object_free(thing);
    stage.store(2);
    // Joining first makes the value written by the worker readable below.
    worker.join();

    // The contexts stay in place; only their object is gone.
    EXPECT_EQ(eventcontext_get(), inner);
    EXPECT_EQ(inner->object, nullptr);
    EXPECT_EQ(middle->object, other);
    EXPECT_EQ(outer->object, nullptr);
    EXPECT_EQ(inner->kind, eventkind_ui);
    EXPECT_EQ(inner->variant, eventvariant_mouse);
    EXPECT_EQ(remote_object_after, nullptr);

    eventcontext_end();
    eventcontext_end();
    eventcontext_end();
    object_free(other);
}

TEST_F(EventContextTest, ForgettingReachesARecordTheCallerMadeCurrentItself) {
    // A record of the caller's own storage, made current by hand.
    void *thing = new_thing();
    // This record lives on the test's stack, neither in the pool nor on the heap, so it is taken
    // off with eventcontext_set instead of eventcontext_end.
    eventcontext own{};
    own.kind = eventkind_ui;
    own.object = thing;
    eventcontext *previous = eventcontext_set(&own);
    object_free(thing);
    EXPECT_EQ(own.object, nullptr);
    // Must happen before own goes out of scope, or the current pointer would be left on dead stack
    // storage.
    eventcontext_set(previous);
}

// Only objects a context has named are looked for when freed; the others take
// the short way even while contexts are open. Every way of naming an object
// counts: opening a context, retargeting one, a record filled by hand.
TEST_F(EventContextTest, OnlyObjectsAContextNamedAreLookedForWhenFreed) {
    void *unnamed = new_thing();
    void *opened = new_thing();
    void *retargeted = new_thing();
    void *by_hand = new_thing();
    const class_record *c = thing_class();
    eventcontext *outer = eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, opened);
    // Opened without an object, so that retargeted can become known only through the setobject
    // call.
    eventcontext *inner = eventcontext_begin(eventkind_queue, eventvariant_none, 0, nullptr);
    kiv::eventcontext_setobject(inner, retargeted);
    eventcontext own{};
    own.object = by_hand;
    // Linked by hand, because eventcontext_set only returns the context it replaces. The link
    // keeps inner and outer on the chain below own.
    own.enclosing = inner;
    eventcontext_set(&own);

    // Asked while all four objects are still alive and before any free has changed the contexts.
    EXPECT_FALSE(kiv::eventcontext_may_name(unnamed, c));
    for (void *x : {opened, retargeted, by_hand}) EXPECT_TRUE(kiv::eventcontext_may_name(x, c));

    object_free(unnamed);
    // Freeing an object that no context named must leave the others' pointers alone.
    EXPECT_EQ(outer->object, opened);
    object_free(opened);
    object_free(retargeted);
    object_free(by_hand);
    EXPECT_EQ(outer->object, nullptr);
    EXPECT_EQ(kiv::eventcontext_object(inner), nullptr);
    EXPECT_EQ(own.object, nullptr);
    // Takes own off before its storage ends; inner and outer are still open and are closed by
    // TearDown.
    eventcontext_set(inner);
}

// Uses no fixture, because the name lookups need neither an open context nor the setup.
TEST(EventContextNames, KindsAndVariants) {
    struct Case {
        int32_t value;
        const char *name;
    };
    // Value 9 has the same name as values outside the range, so -1 also reads class_other.
    const Case kinds[] = {{0, "class_unknown"},   {1, "class_startup"},  {2, "class_ui"},
                          {3, "class_queue"},     {4, "class_scheduler"}, {5, "class_sysqueue"},
                          {6, "class_audio"},     {7, "class_midi"},      {8, "class_loading"},
                          {9, "class_other"},     {-1, "class_other"}};
    for (const Case &c : kinds) EXPECT_STREQ(kiv::eventcontext_kindname(c.value), c.name) << c.value;
    // Variants are not consecutive: groups start at multiples of 256 and count up from there, as
    // 768, 769, 770, 771. A value in a gap, such as 1, or just past the last group member, such as
    // 1028, reads variant_other.
    const Case variants[] = {{0, "variant_none"},          {256, "variant_command"},
                             {512, "variant_mouse"},       {768, "variant_keyboard"},
                             {769, "variant_entertext"},   {770, "variant_paint"},
                             {771, "variant_window"},      {1024, "variant_construction"},
                             {1025, "variant_loadbang"},   {1026, "variant_kivtilde"},
                             {1027, "variant_akvd"},       {1, "variant_other"},
                             {1028, "variant_other"}};
    for (const Case &c : variants) EXPECT_STREQ(kiv::eventcontext_variantname(c.value), c.name) << c.value;
}

}  // namespace
