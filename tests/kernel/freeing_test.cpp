// Tests of freeing objects of plain classes (no store when made, no outlets,
// no inlets) with the kernel's own freeing steps: whatever such an object got
// after it was made, or gets from its own free function, is undone when it is
// freed, and a retained one stays until its last release. Then the release of
// an object's blocks: its inlet and outlet records go with it, each block comes
// back once, and a block the allocator refuses stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/registration.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/registration.h"
#include "os/os.h"
#include "support/support.h"

namespace {

using kiv::as_method;

struct Plain {
    object_header header;
    long id;
};

struct Heard {
    void *receiver;
    std::string msg;
};
std::vector<Heard> heard;
std::vector<void *> freed;
// Run by the free function of the plain class, with the object being freed.
std::function<void(void *)> on_free;

void *plain_notify(void *x, symbol *, symbol *msg, void *, void *) {
    heard.push_back({x, msg->name});
    return nullptr;
}
void plain_free(void *x) {
    freed.push_back(x);
    if (on_free) on_free(x);
}

// A "nobox" class whose store, when it gets one, sits at the head of the inlet list.
class_record *plain_class() {
    static class_record *c = [] {
        class_record *k = class_new("freeingtest_plain", nullptr, as_method(&plain_free), long(sizeof(Plain)),
                                    nullptr, 0);
        class_addmethod(k, as_method(&plain_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void *make() {
    void *x = object_alloc(plain_class());
    EXPECT_EQ(object_obex_get(x), nullptr);  // made without a store
    return x;
}
symbol *S(const char *s) { return gensym(s); }
symbol *nobox() { return gensym("nobox"); }
bool was_freed(void *x) { return std::find(freed.begin(), freed.end(), x) != freed.end(); }
std::vector<std::string> heard_by(void *receiver) {
    std::vector<std::string> out;
    for (const Heard &h : heard)
        if (h.receiver == receiver) out.push_back(h.msg);
    return out;
}

class FreeingTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::registration_init();
        heard.clear();
        freed.clear();
        on_free = nullptr;
        kiv::test::clear_posts();
    }
    void TearDown() override {
        on_free = nullptr;
        kiv::test::clear_posts();
    }
};

TEST_F(FreeingTest, WhatAPlainObjectGotAfterItWasMadeGoesWithIt) {
    struct Case {
        const char *name;
        // Gives x something after it was made; may make helpers kept in others.
        std::function<void(void *x, std::vector<void *> &others)> give;
        // Checks after x was freed.
        std::function<void(const std::vector<void *> &others)> check;
    };
    const Case cases[] = {
        {"a registration",
         [](void *x, std::vector<void *> &) { ASSERT_EQ(object_register(nobox(), S("freeingtest_reg"), x), x); },
         [](const std::vector<void *> &) { EXPECT_EQ(object_findregistered(nobox(), S("freeingtest_reg")), nullptr); }},
        {"an attached client",
         [](void *x, std::vector<void *> &others) {
             ASSERT_EQ(object_register(nobox(), S("freeingtest_sender"), x), x);
             void *client = make();
             others.push_back(client);
             ASSERT_EQ(object_attach_byptr(client, x), KIV_ERR_NONE);
         },
         [](const std::vector<void *> &others) {
             EXPECT_EQ(heard_by(others[0]), (std::vector<std::string>{"willfree", "free"}));
             EXPECT_EQ(object_findregistered(nobox(), S("freeingtest_sender")), nullptr);
         }},
        {"an attachment to a registered object",
         [](void *x, std::vector<void *> &others) {
             void *r = make();
             others.push_back(r);
             ASSERT_EQ(object_register(nobox(), S("freeingtest_server"), r), r);
             ASSERT_EQ(object_attach_byptr(x, r), KIV_ERR_NONE);
         },
         [](const std::vector<void *> &others) {
             // The freed client is no longer reached by the registered object's notifications.
             heard.clear();
             EXPECT_EQ(object_notify(others[0], S("modified"), nullptr), KIV_ERR_NONE);
             EXPECT_TRUE(heard.empty());
         }},
        {"a stored object",
         [](void *x, std::vector<void *> &others) {
             void *value = make();
             others.push_back(value);
             ASSERT_EQ(object_obex_store(x, S("freeingtest_value"), value), KIV_ERR_NONE);
         },
         [](const std::vector<void *> &others) {
             EXPECT_TRUE(was_freed(others[0]));
             EXPECT_FALSE(kiv::object_is_valid(others[0]));
         }},
        {"a registration it listens to itself",
         [](void *x, std::vector<void *> &) {
             ASSERT_EQ(object_register(nobox(), S("freeingtest_self"), x), x);
             ASSERT_EQ(object_attach(nobox(), S("freeingtest_self"), x), x);
         },
         [](const std::vector<void *> &) {
             // Everything heard was heard by the object itself.
             ASSERT_EQ(heard.size(), 2u);
             EXPECT_EQ(heard_by(heard[0].receiver), (std::vector<std::string>{"willfree", "free"}));
             EXPECT_EQ(object_findregistered(nobox(), S("freeingtest_self")), nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        freed.clear();
        void *x = make();
        std::vector<void *> others;
        c.give(x, others);
        EXPECT_EQ(object_free(x), KIV_ERR_NONE);
        EXPECT_TRUE(was_freed(x));
        EXPECT_FALSE(kiv::object_is_valid(x));
        c.check(others);
        for (void *o : others)
            if (kiv::object_is_valid(o)) object_free(o);
    }
}

TEST_F(FreeingTest, WhatTheFreeFunctionGivesTheObjectDoesNotOutliveIt) {
    // A free function that registers its object and stores a value in it: the
    // store it made in passing is freed with the object, values and all.
    void *value = nullptr;
    on_free = [&value](void *x) {
        on_free = nullptr;  // the value is a plain object too
        value = make();
        object_register(nobox(), S("freeingtest_late"), x);
        object_obex_store(x, S("freeingtest_late_value"), value);
    };
    void *x = make();
    object_free(x);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(object_findregistered(nobox(), S("freeingtest_late")), nullptr);
    EXPECT_TRUE(was_freed(value));
    EXPECT_FALSE(kiv::object_is_valid(value));
}

// Under the kernel's own hooks a plain object is counted as being freed
// while its free function runs, and only then.
TEST_F(FreeingTest, APlainObjectIsCountedWhileItsFreeFunctionRuns) {
    int32_t during = -1;
    on_free = [&during](void *) { during = kiv::freeobject_count(); };
    object_free(make());
    EXPECT_EQ(during, 1);
    EXPECT_EQ(kiv::freeobject_count(), 0);
}

// A free step's hook changed between two frees is the one the second free
// calls, and the kernel's own is called again once it is put back.
void *g_inlets_hooked = nullptr;
void inlets_hook(void *x) { g_inlets_hooked = x; }

TEST_F(FreeingTest, AFreeStepsHookChangedBetweenFreesIsTheOneCalled) {
    void *first = make();
    object_free(first);  // the kernel's own steps, as found now
    EXPECT_TRUE(was_freed(first));
    const kiv::ObjectHooks saved = kiv::object_hooks();
    kiv::object_hooks_edit().free_inlets = inlets_hook;
    void *second = make();
    object_free(second);
    EXPECT_EQ(g_inlets_hooked, second);
    kiv::object_hooks_edit() = saved;
    g_inlets_hooked = nullptr;
    void *third = make();
    void *in = floatin(third, 1);  // the class has no "ft1": only the inlet matters here
    ASSERT_NE(in, nullptr);
    kiv::test::clear_posts();
    object_free(third);
    EXPECT_EQ(g_inlets_hooked, nullptr);
    EXPECT_TRUE(was_freed(third));
    EXPECT_FALSE(kiv::object_is_valid(in));  // the kernel's own step freed the inlet
    for (const auto &p : kiv::test::drain_posts()) ADD_FAILURE() << p.text;
}

TEST_F(FreeingTest, APlaceholderLeftWithoutItsStoreIsFreedWithTheObject) {
    void *x = make();
    auto *store = static_cast<hashtab *>(object_obex_enforce(x));
    ASSERT_NE(store, nullptr);
    void *placeholder = static_cast<object_header *>(x)->inlets;
    ASSERT_TRUE(kiv::is_obex_container(placeholder));
    // The store is taken away; the placeholder stays at the head of the list, empty.
    ASSERT_EQ(object_obex_set(x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(object_obex_get(x), nullptr);
    object_free(x);
    EXPECT_FALSE(kiv::object_is_valid(placeholder));
    // The store goes to another object, which frees it in its turn.
    void *y = make();
    ASSERT_EQ(object_obex_set(y, store), KIV_ERR_NONE);
    object_free(y);
    EXPECT_FALSE(kiv::object_is_valid(store));
}

TEST_F(FreeingTest, ARetainedPlainObjectStaysUntilItsLastRelease) {
    void *x = make();
    EXPECT_EQ(object_retain(x), KIV_ERR_NONE);
    EXPECT_EQ(object_free(x), KIV_ERR_NONE);
    EXPECT_FALSE(was_freed(x));
    EXPECT_TRUE(kiv::object_is_valid(x));
    EXPECT_EQ(object_free(x), KIV_ERR_NONE);
    EXPECT_TRUE(was_freed(x));
    EXPECT_FALSE(kiv::object_is_valid(x));
}

struct WithIO {
    object_header header;
    double f;
    void *out;
};

void *io_ft1(WithIO *x, double f) {
    x->f = f;
    return nullptr;
}

class_record *io_class() {
    static class_record *c = [] {
        class_record *k = class_new("freeingtest_io", nullptr, nullptr, long(sizeof(WithIO)), nullptr, 0);
        class_addmethod(k, as_method(&io_ft1), "ft1", atomtype_float, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

std::string bad_free_post(const void *p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "sysmem_freeptr: trying to free bad ptr %p", p);
    return buf;
}

// Frees an object with an inlet and an outlet, then frees the three again and
// makes new blocks of their sizes: "" when every block came back once and the
// second frees were reported, else what went wrong. Uses no test assertion,
// so that a child process can run it too.
std::string inlet_and_outlet_round_trip() {
    void *x = object_alloc(io_class());
    void *in = floatin(x, 1);
    void *out = floatout(x);
    if (!x || !in || !out) return "not made";
    const uint64_t sizes[] = {sysmem_ptrsize(x), sysmem_ptrsize(in), sysmem_ptrsize(out)};
    if (object_free(x) != KIV_ERR_NONE) return "object_free failed";
    for (void *p : {x, in, out})
        if (kiv::liveset_contains(p) || kiv::object_is_valid(p)) return "a block stayed live";
    for (auto &post : kiv::test::drain_posts()) return "posted: " + post.text;

    // Freed again, as an object or as blocks: reported, and nothing goes back twice.
    if (object_free(x) != KIV_ERR_INVALID_PTR) return "a second object_free was not refused";
    sysmem_freeptr(in);
    sysmem_freeptr(out);
    auto posts = kiv::test::drain_posts();
    if (posts.size() != 3u) return "second frees posted " + std::to_string(posts.size()) + " reports";
    if (!kiv::test::has_post(posts, bad_free_post(in)) || !kiv::test::has_post(posts, bad_free_post(out)))
        return "a second block free was not reported";

    // Blocks of their sizes made now (the freed ones first): every address once.
    std::vector<void *> made;
    std::set<void *> seen;
    std::string failed;
    for (int i = 0; i < 300 && failed.empty(); i++) {
        for (uint64_t size : sizes) {
            void *p = sysmem_newptr(size);
            if (!p) {
                failed = "no memory";
                break;
            }
            if (!seen.insert(p).second) failed = "handed out twice";
            made.push_back(p);
        }
    }
    for (void *p : made) sysmem_freeptr(p);

    // Neighbouring blocks share the registry's words: freeing every other one
    // leaves the rest live.
    std::vector<void *> row;
    for (int i = 0; i < 256; i++)
        if (void *p = sysmem_newptr(16)) row.push_back(p);
    for (size_t i = 0; i < row.size(); i += 2) sysmem_freeptr(row[i]);
    for (size_t i = 0; i < row.size(); i++)
        if (kiv::liveset_contains(row[i]) != (i % 2 == 1)) {
            failed += " block " + std::to_string(i) + " of a row of 256 changed when its neighbour was freed";
            break;
        }
    for (size_t i = 1; i < row.size(); i += 2) sysmem_freeptr(row[i]);
    if (auto posts = kiv::test::drain_posts(); !posts.empty()) failed += " posted: " + posts.front().text;
    return failed;
}

TEST_F(FreeingTest, AnObjectsInletAndOutletGoWithItAndEachBlockComesBackOnce) {
    EXPECT_EQ(inlet_and_outlet_round_trip(), "");
}

TEST_F(FreeingTest, WithOneThreadAndWithManyEachBlockComesBackOnce) {
    // The registry of live blocks changes its bits with plain writes while the
    // process has one thread and with atomic ones once it has more: the same
    // frees must be answered the same way both times. A fresh child process
    // has one thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto alone = [] {
        if (!kiv::os::single_threaded()) {
            std::fprintf(stderr, "[not alone]");
            std::exit(2);
        }
        const std::string failed = inlet_and_outlet_round_trip();
        std::fprintf(stderr, "[%s]", failed.c_str());
        std::exit(failed.empty() && kiv::os::single_threaded() ? 0 : 1);
    };
    EXPECT_EXIT(alone(), ::testing::ExitedWithCode(0), "\\[\\]");
    std::thread([] {}).join();
    ASSERT_FALSE(kiv::os::single_threaded());
    EXPECT_EQ(inlet_and_outlet_round_trip(), "");
}

TEST_F(FreeingTest, AnObjectWhoseBlockTheAllocatorRefusesIsReportedAndKept) {
    void *x = make();
    kiv::block_set_tag(x, 0x12345678);  // a damaged tag: the allocator refuses the block
    EXPECT_EQ(object_free(x), KIV_ERR_NONE);
    EXPECT_TRUE(was_freed(x));  // the object's free ran in full
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), bad_free_post(x)));
    EXPECT_TRUE(kiv::liveset_contains(x));  // the block stays live, no longer an object
    EXPECT_FALSE(kiv::object_is_valid(x));
    kiv::block_set_tag(x, kiv::block_tag_live);
    sysmem_freeptr(x);
    EXPECT_FALSE(kiv::liveset_contains(x));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
