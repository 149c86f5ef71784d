// Tests of object references: forwarding to the referenced object, living on
// after it, and never reaching it once it is freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "kiv/subclass.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;

// Creates object_reference objects around small targets and checks which object answers a message.
// Targets write their pokes and frees to this list, so a message that reaches the wrong object, or
// a target freed too early, shows up as an entry. The suite sets up the classes once, while each
// test installs the real registration and subclass hooks, which let references learn that a target
// is gone.
std::vector<std::string> steps;
symbol *nobox() { return gensym("nobox"); }
symbol *reference() { return gensym("object_reference"); }

struct Target {
    object_header header;
    int64_t id;
};

// Made once in SetUpTestSuite and shared by all tests; make_target depends on it.
class_record *target_class = nullptr;

// Returns the target itself, so a caller can tell from the result who answered. The argument
// arrives as a raw pointer-sized value: sending 7 to target 1 logs "poke 1 7".
void *target_poke(Target *x, void *arg) {
    steps.push_back("poke " + std::to_string(x->id) + " " + std::to_string(reinterpret_cast<intptr_t>(arg)));
    return x;
}
void target_free(Target *x) { steps.push_back("free " + std::to_string(x->id)); }

// Allocates directly, since the class has no constructor, and passes a failed allocation on as
// null.
Target *make_target(int64_t id) {
    auto *t = static_cast<Target *>(object_alloc(target_class));
    if (t) t->id = id;
    return t;
}

class ObjrefTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::objref_classinit();
        target_class = class_new("ortest_target", nullptr, as_method(&target_free), long(sizeof(Target)), nullptr, 0);
        class_addmethod(target_class, as_method(&target_poke), "poke", atomtype_cant, 0);
        class_register(nobox(), target_class);
    }
    void SetUp() override {
        // Has to precede the two installs below, which change the hooks that TearDown restores.
        saved_hooks = kiv::object_hooks();
        kiv::registration_init();  // the store, registration and their hooks
        kiv::subclass_hooks_install();
        steps.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        kiv::object_hooks_edit() = saved_hooks;
        kiv::test::clear_posts();
    }
    kiv::ObjectHooks saved_hooks{};
};

TEST_F(ObjrefTest, ForwardsWhatItDoesNotAnswerItself) {
    Target *t = make_target(1);
    void *ref = object_new(nobox(), reference(), t);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(object_classname(ref), reference());
    EXPECT_EQ(object_method(ref, gensym("poke"), 7), t);
    EXPECT_EQ(steps, (std::vector<std::string>{"poke 1 7"}));
    // Asks the reference for the object that would answer the named message, here its target.
    EXPECT_EQ(object_method(ref, gensym("decorator"), gensym("poke")), t);
    EXPECT_EQ(object_method_direct_getobject(ref, gensym("poke")), t);
    // Companion to the line above: one call gives the object and the other the function, and the
    // two must belong together for a direct call.
    EXPECT_EQ(object_method_direct_getmethod(ref, gensym("poke")), as_method(&target_poke));
    // Its own methods stay its own.
    EXPECT_EQ(object_method_direct_getobject(ref, gensym("decorator")), ref);

    // Typed creation with an object atom makes the same.
    atom a = kiv::test::O(t);
    void *typed = object_new_typed(nobox(), reference(), 1, &a);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(object_method(typed, gensym("decorator"), gensym("poke")), t);

    object_free(typed);
    object_free(ref);
    object_free(t);
}

TEST_F(ObjrefTest, FreeingAReferenceLeavesTheTarget) {
    Target *t = make_target(2);
    void *first = object_new(nobox(), reference(), t);
    // The clone is a second reference to the same target, not a copy of the target. That is why it
    // still forwards after the first reference is freed.
    void *second = object_clone(first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(object_clonable(first), 1);
    object_free(first);
    EXPECT_EQ(object_isnogood(t), 0);
    EXPECT_EQ(object_method(second, gensym("poke"), 3), t);
    object_free(second);
    EXPECT_EQ(object_isnogood(t), 0);
    // No "free 2" entry yet: freeing both references never ran the target's free function.
    EXPECT_EQ(steps, (std::vector<std::string>{"poke 2 3"}));
    object_free(t);
    EXPECT_EQ(steps.back(), "free 2");
}

TEST_F(ObjrefTest, AReferenceForgetsAFreedTarget) {
    Target *t = make_target(3);
    void *ref = object_new(nobox(), reference(), t);
    void *other = object_new(nobox(), reference(), t);
    object_free(t);
    // Removes the "free 3" entry, so that anything logged from here on means a stale reference
    // reached an object.
    steps.clear();
    EXPECT_EQ(object_method(ref, gensym("decorator"), gensym("poke")), nullptr);
    EXPECT_EQ(object_method(ref, gensym("poke"), 1), nullptr);
    // New objects of the same size, one of which may take the freed address,
    // are never reached through the old references.
    std::vector<Target *> fresh;
    // Ids from 100 to 115 differ from the freed target's 3, so a wrong delivery can be recognised
    // in the failure text.
    for (int i = 0; i < 16; i++) fresh.push_back(make_target(100 + i));
    EXPECT_EQ(object_method(ref, gensym("poke"), 1), nullptr);
    EXPECT_EQ(object_method(other, gensym("poke"), 1), nullptr);
    // The streamed front() is evaluated only when the check fails, which is when the list has an
    // entry.
    EXPECT_TRUE(steps.empty()) << steps.front();
    for (Target *f : fresh) object_free(f);
    object_free(ref);
    object_free(other);
}

TEST_F(ObjrefTest, BadTargets) {
    // An address that holds no object makes creation fail, whereas a null target below gives a
    // valid but empty reference that answers null and can still be cloned.
    int not_an_object = 0;
    EXPECT_EQ(object_new(nobox(), reference(), &not_an_object), nullptr);
    void *empty = object_new(nobox(), reference(), nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(object_method(empty, gensym("poke"), 1), nullptr);
    void *clone = object_clone(empty);
    EXPECT_NE(clone, nullptr);
    object_free(clone);
    object_free(empty);
}

}  // namespace
