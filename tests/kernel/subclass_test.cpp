// Tests of method objects, methods of single objects, subclassing, subclass
// construction and super calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kiv/kiv.h"
#include "kiv/subclass.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::has_post;
using kiv::test::L;

// Shared trace of the family's constructors, free functions and methods. SetUp empties it, and
// tests that build an object first clear it again, so an expected list holds just the calls under
// test, in call order.
std::vector<std::string> steps;
symbol *nobox() { return gensym("nobox"); }

// ---- a three-level family: base (100 bytes) <- middle (200 bytes) <- leaf (240 bytes) ----

// The leading fields of a base instance (the class's size is 100 bytes).
struct Base {
    // The header has to stay first, because the same pointer is used both as an object and as a
    // Base. The 100 bytes given to class_new exceed this struct, so writing made_by_base stays
    // inside the block.
    object_header header;
    int64_t made_by_base;
};

// The three records are assigned once in SetUpTestSuite and shared by the tests. The constructors
// below read them when called, so no instance can be made before that setup has run.
class_record *base_class = nullptr;
class_record *middle_class = nullptr;
class_record *leaf_class = nullptr;

// Asks for base_class by name even when it runs on behalf of a subclass. In that case object_alloc
// returns an instance of the class under construction, which is what the size checks below rely
// on. The argument is kept as an integer so a test can see that it came through the whole chain.
void *base_new(void *arg) {
    auto *x = static_cast<Base *>(object_alloc(base_class));
    if (x) x->made_by_base = reinterpret_cast<intptr_t>(arg);
    steps.push_back("base new");
    return x;
}
void base_free(void *) { steps.push_back("base free"); }
void *base_bang(void *x) {
    steps.push_back("base bang");
    // Reached at the top of the chain on purpose: the call finds nothing above, posts an error and
    // runs no further method, which SuperCallsClimbOneClassAtATime checks.
    object_super_method(x, gensym("bang"));  // the base has no superclass
    return nullptr;
}
// The int64_t parameter matches the atomtype_long given at registration. No subclass overrides
// this method, so a call on a middle instance shows plain inheritance.
void *base_int(void *, int64_t v) {
    steps.push_back("base int " + std::to_string(v));
    return nullptr;
}
void *base_fakebang(void *) {
    steps.push_back("base fakebang");
    return nullptr;
}

// Records its step before climbing, so the trace reads from the most derived class down to the
// base. It names middle_class, not the class of the object being made: the climb starts above the
// constructor's own class, even when leaf_new called it.
void *middle_new(void *arg) {
    steps.push_back("middle new");
    return class_super_construct(middle_class, arg);
}
void middle_free(void *) { steps.push_back("middle free"); }
// Makes both kinds of call from inside a method that may itself have been reached by a super call.
// With a leaf instance, object_this_method must then resolve to middle_fakebang and the super call
// must go on to base_bang.
void *middle_bang(void *x) {
    steps.push_back("middle bang");
    object_this_method(x, gensym("fakebang"));
    return object_super_method(x, gensym("bang"));
}
void *middle_fakebang(void *) {
    steps.push_back("middle fakebang");
    return nullptr;
}

void *leaf_new(void *arg) {
    steps.push_back("leaf new");
    return class_super_construct(leaf_class, arg);
}
// Starts the three-step climb: its super call enters middle_bang, whose own super call enters
// base_bang.
void *leaf_bang(void *x) {
    steps.push_back("leaf bang");
    return object_super_method(x, gensym("bang"));
}
void *leaf_fakebang(void *) {
    steps.push_back("leaf fakebang");
    return nullptr;
}

// Doubles for the attribute layer: attribute writes and clones are recorded.
std::map<std::pair<void *, std::string>, std::string> attrs;
// Keys each write by object and attribute name, and stores the number as decimal text so that
// integer and symbol writes fit in one map. The pointer serves only as a key and is not followed.
kiv_err setlong_double(void *x, symbol *name, int64_t v, long) {
    attrs[{x, name->name}] = std::to_string(v);
    return KIV_ERR_NONE;
}
kiv_err setsym_double(void *x, symbol *name, symbol *v, long) {
    attrs[{x, name->name}] = v->name;
    return KIV_ERR_NONE;
}
// Source and destination of each attribute clone, in call order.
std::vector<std::pair<void *, void *>> attr_clones;
void clone_attrs_double(void *src, void *dst) { attr_clones.emplace_back(src, dst); }

// Builds the class family once for the suite, and gives each test fresh hooks, an empty trace and
// no pending posts. Tests that install doubles need no cleanup of their own for hooks or legacy
// seams, since TearDown puts these back.
class SubclassTest : public ::testing::Test {
protected:
    // Works from the base down. The base has its methods before the middle is derived from it,
    // because class_subclass copies the entries present at that time, and the middle is complete
    // before the leaf is derived for the same reason.
    static void SetUpTestSuite() {
        kiv::subclass_hooks_install();
        base_class = class_new("sctest_base", as_method(&base_new), as_method(&base_free), 100, nullptr,
                               atomtype_obj, 0);
        class_addmethod(base_class, as_method(&base_bang), "bang", 0);
        class_addmethod(base_class, as_method(&base_int), "int", atomtype_long, 0);
        class_addmethod(base_class, as_method(&base_fakebang), "fakebang", atomtype_cant, 0);
        class_register(nobox(), base_class);

        middle_class = class_new("sctest_middle", as_method(&middle_new), as_method(&middle_free), 200, nullptr,
                                 atomtype_obj, 0);
        // Comes before the middle's own methods are added, so that "bang" and "fakebang" meet
        // copied entries and act as overrides.
        class_subclass(base_class, middle_class);
        // Taken between copying and overriding. If an override added an entry instead of replacing
        // one, the later count would differ from this.
        middle_entries_before_override = middle_class->entrycount;
        class_addmethod(middle_class, as_method(&middle_bang), "bang", 0);
        class_addmethod(middle_class, as_method(&middle_fakebang), "fakebang", atomtype_cant, 0);
        class_register(nobox(), middle_class);

        // The leaf has no free function of its own.
        leaf_class = class_new("sctest_leaf", as_method(&leaf_new), nullptr, 240, nullptr, atomtype_obj, 0);
        class_subclass(middle_class, leaf_class);
        class_addmethod(leaf_class, as_method(&leaf_bang), "bang", 0);
        class_addmethod(leaf_class, as_method(&leaf_fakebang), "fakebang", atomtype_cant, 0);
        class_register(nobox(), leaf_class);
    }
    void SetUp() override {
        // Saved before the two installs below, so that TearDown brings back the state from before
        // the test and not the installed one.
        saved_hooks = kiv::object_hooks();
        kiv::obex_install();
        kiv::subclass_hooks_install();
        steps.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        kiv::object_hooks_edit() = saved_hooks;
        // Removes the attribute doubles some tests install, which would otherwise go on recording
        // into this file's globals during later tests.
        kiv::legacy_seams_reset();
        kiv::test::clear_posts();
    }
    // Static because SetUpTestSuite, which fills it, runs without a fixture instance.
    static uint32_t middle_entries_before_override;
    kiv::ObjectHooks saved_hooks{};
};
uint32_t SubclassTest::middle_entries_before_override = 0;

// Follows one construction through two classes: object_new calls middle_new, which calls base_new
// through class_super_construct. The result must have the middle's size and class although the
// allocation names base_class.
TEST_F(SubclassTest, SuperConstructMakesASubclassSizedInstance) {
    void *x = object_new(nobox(), gensym("sctest_middle"), 42);
    ASSERT_NE(x, nullptr);
    // The base constructor allocated its own class; the instance is the subclass's.
    EXPECT_EQ(sysmem_ptrsize(x), 200u);
    EXPECT_EQ(object_class(x), middle_class);
    // The 42 given to object_new passed through middle_new and class_super_construct unchanged
    // before base_new stored it.
    EXPECT_EQ(static_cast<Base *>(x)->made_by_base, 42);
    EXPECT_EQ(steps, (std::vector<std::string>{"middle new", "base new"}));
    EXPECT_EQ(object_classname(x), gensym("sctest_middle"));

    // The mark ends with the first allocation: later allocations inside or
    // after the constructor are ordinary ones.
    void *plain = object_alloc(base_class);
    // Same object_alloc call as in base_new, but outside a construction: 100 bytes and base_class,
    // not 200 and middle_class.
    EXPECT_EQ(sysmem_ptrsize(plain), 100u);
    EXPECT_EQ(object_class(plain), base_class);
    object_free(plain);
    object_free(x);
}

// Two nested super constructions must still yield a leaf of 240 bytes. The inner one, which names
// middle_class, must not turn the result into a 200-byte middle.
TEST_F(SubclassTest, ALongerChainBuildsTheMostDerivedClass) {
    void *x = object_new(nobox(), gensym("sctest_leaf"), 7);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(sysmem_ptrsize(x), 240u);
    EXPECT_EQ(object_class(x), leaf_class);
    EXPECT_EQ(steps, (std::vector<std::string>{"leaf new", "middle new", "base new"}));
    object_free(x);
}

TEST_F(SubclassTest, SuperConstructWithoutSuperclassIsNull) {
    // base_class has nothing above it, so there is no constructor to run and the answer is null,
    // as it is for a null class.
    EXPECT_EQ(class_super_construct(base_class, 1), nullptr);
    EXPECT_EQ(class_super_construct(nullptr), nullptr);
}

TEST_F(SubclassTest, SubclassTakesTheSuperclassLayoutAndMethods) {
    EXPECT_EQ(middle_class->superclass, base_class);
    // An equal offset means code that finds the object's store through the superclass finds it at
    // the same place in a subclass instance.
    EXPECT_EQ(middle_class->obexoffset, base_class->obexoffset);
    // The override replaced the copied entry in place.
    EXPECT_EQ(middle_class->entrycount, middle_entries_before_override);
    EXPECT_EQ(class_method(middle_class, gensym("bang")), as_method(&middle_bang));
    // Inherited, not overridden: the lookup on the middle gives the base's function itself.
    EXPECT_EQ(class_method(middle_class, gensym("int")), as_method(&base_int));
    // Methods reach the subclass's method objects as well.
    EXPECT_EQ(method_object_getmethod(class_getmethod_object(middle_class, gensym("int"))), as_method(&base_int));

    void *x = object_new(nobox(), gensym("sctest_middle"), 1);
    steps.clear();
    atom five = L(5);
    // The atom holding 5 is unpacked into base_int's int64_t argument, so the copied entry must
    // have kept its type list as well as its function.
    typedmess(x, gensym("int"), 1, &five);
    EXPECT_EQ(steps, (std::vector<std::string>{"base int 5"}));
    // "classname" answers the subclass's own name.
    EXPECT_EQ(object_method(x, gensym("classname")), gensym("sctest_middle"));
    object_free(x);
}

// Free functions run in the opposite order to the base's setup: the subclass first, then its
// superclass. The leaf was registered with a null free function, so both halves of the test expect
// the same two steps.
TEST_F(SubclassTest, FreeFunctionsRunSubclassFirstAndATakenOverOneOnce) {
    void *x = object_new(nobox(), gensym("sctest_middle"), 1);
    steps.clear();
    object_free(x);
    EXPECT_EQ(steps, (std::vector<std::string>{"middle free", "base free"}));

    // The leaf took over the middle's free function: it runs once.
    void *y = object_new(nobox(), gensym("sctest_leaf"), 1);
    steps.clear();
    object_free(y);
    EXPECT_EQ(steps, (std::vector<std::string>{"middle free", "base free"}));
}

// Each super call has to continue from the class whose method is running, not from the object's
// class. If it restarted at the leaf each time, middle_bang would call itself without end.
TEST_F(SubclassTest, SuperCallsClimbOneClassAtATime) {
    void *x = object_new(nobox(), gensym("sctest_leaf"), 1);
    steps.clear();
    typedmess(x, gensym("bang"), 0, nullptr);
    // The middle's version calls object_this_method: it reaches the middle's
    // own fakebang, not the leaf's override. The base's super call fails.
    EXPECT_EQ(steps, (std::vector<std::string>{"leaf bang", "middle bang", "middle fakebang", "base bang"}));
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "object_super_method: no super class or method for bang", POSTKIND_ERROR));

    // Outside a super call both calls start from the object's own class.
    steps.clear();
    object_this_method(x, gensym("fakebang"));
    // With no super call in progress the climb starts at the leaf, so one step up gives the
    // middle's version.
    object_super_method(x, gensym("fakebang"));
    EXPECT_EQ(steps, (std::vector<std::string>{"leaf fakebang", "middle fakebang"}));

    EXPECT_EQ(object_this_method(x, gensym("nosuchmethod")), nullptr);
    posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "object_this_method: no method for nosuchmethod", POSTKIND_ERROR));
    object_free(x);
}

// Both calls return null and post a warning. The posts are drained once after both, so the two
// checks look through the same list.
TEST_F(SubclassTest, SuperCallsRefuseBadArguments) {
    EXPECT_EQ(object_super_method(nullptr, gensym("bang")), nullptr);
    void *x = object_new(nobox(), gensym("sctest_middle"), 1);
    EXPECT_EQ(object_this_method(x, nullptr), nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "method bang called on invalid object", POSTKIND_WARNING));
    EXPECT_TRUE(has_post(posts, "trying to call NULL method", POSTKIND_WARNING));
    object_free(x);
}

TEST_F(SubclassTest, AClassCannotInheritFromItselfOrItsDescendants) {
    EXPECT_EQ(class_subclass(leaf_class, leaf_class), KIV_ERR_GENERIC);
    // The first argument is the superclass. Accepting this would close a loop from base to leaf to
    // middle and back to base, and a walk up the superclasses would not end.
    EXPECT_EQ(class_subclass(leaf_class, base_class), KIV_ERR_GENERIC);
    // The refusals must also leave the record untouched, since the other tests share base_class.
    EXPECT_EQ(base_class->superclass, nullptr);
    EXPECT_EQ(class_subclass(nullptr, leaf_class), KIV_ERR_INVALID_PTR);
}

// Looks at the marks left on method objects: a copied one gets "derived" with the superclass's
// name, and an override gets "overridden". The doubles go in before class_subclass, because the
// marks are written while it copies.
TEST_F(SubclassTest, CopiedMethodsAreMarkedDerivedAndOverridesOverridden) {
    kiv::legacy_seams().object_attr_setlong_add = setlong_double;
    kiv::legacy_seams().object_attr_setsym_add = setsym_double;
    kiv::object_hooks_edit().clone_instance_attributes = clone_attrs_double;
    attrs.clear();
    attr_clones.clear();

    class_record *sub = class_new("sctest_marked", nullptr, nullptr, 200, nullptr, 0);
    class_subclass(base_class, sub);
    void *copied_int = class_getmethod_object(sub, gensym("int"));
    void *copied_bang = class_getmethod_object(sub, gensym("bang"));
    EXPECT_EQ((attrs[{copied_int, "derived"}]), "sctest_base");
    EXPECT_EQ((attrs[{copied_bang, "derived"}]), "sctest_base");
    // Uses count because operator[] would insert an empty entry for the missing key.
    EXPECT_EQ(attrs.count({copied_bang, "overridden"}), 0u);
    // The superclass's method object's attributes were cloned onto the copy.
    EXPECT_NE(std::find(attr_clones.begin(), attr_clones.end(),
                        std::make_pair(class_getmethod_object(base_class, gensym("int")), copied_int)),
              attr_clones.end());

    // Emptied so that the comparison below sees only what the override adds.
    attr_clones.clear();
    class_addmethod(sub, as_method(&middle_bang), "bang", 0);
    void *override = class_getmethod_object(sub, gensym("bang"));
    EXPECT_NE(override, copied_bang);
    EXPECT_EQ((attrs[{override, "overridden"}]), "1");
    // Exactly one clone, from the replaced copy to the override. Attributes thus travel in two
    // hops: from the base's method object to the copy, then from the copy to the override.
    EXPECT_EQ(attr_clones, (std::vector<std::pair<void *, void *>>{{copied_bang, override}}));
    class_free(sub);
}

// ---- method objects ----

void *mo_target(void *) { return nullptr; }

// Walks one entry through creation, renaming, replacement, copying and cloning. The argument types
// follow the name and end with a 0.
TEST_F(SubclassTest, MethodObjectsHoldOneEntry) {
    void *mo = method_object_new(as_method(&mo_target), "poke", atomtype_long, atomtype_float, 0);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_classname(mo), gensym("method_object"));
    EXPECT_EQ(method_object_getname(mo), gensym("poke"));
    EXPECT_EQ(method_object_getmethod(mo), as_method(&mo_target));
    messlist_entry *e = method_object_getmesslist(mo);
    // Reading the types as a C string works because the codes are nonzero and a 0 byte follows the
    // last one.
    EXPECT_EQ(std::string(e->types), (std::string{atomtype_long, atomtype_float}));

    method_object_setname(mo, gensym("prod"));
    // Only the function is cleared; the name set just before stays.
    method_object_setmethod(mo, nullptr);
    EXPECT_EQ(method_object_getname(mo), gensym("prod"));
    EXPECT_EQ(method_object_getmethod(mo), nullptr);

    messlist_entry other{gensym("other"), as_method(&mo_target), {atomtype_sym}};
    method_object_setmesslist(mo, &other);
    EXPECT_EQ(method_object_getname(mo), gensym("other"));
    void *copy = method_object_new_messlist(&other);
    // The new method object keeps an entry of its own, so it does not depend on the caller's local
    // one.
    EXPECT_NE(method_object_getmesslist(copy), &other);
    EXPECT_EQ(method_object_getmesslist(copy)->types[0], atomtype_sym);

    // The class answers "object_clone" with a copy of the entry.
    EXPECT_EQ(object_clonable(mo), 1);
    void *clone = object_clone(mo);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(method_object_getname(clone), gensym("other"));

    // method_object_free does nothing; object_free frees.
    method_object_free(mo);
    EXPECT_EQ(object_isnogood(mo), 0);
    for (void *m : {mo, copy, clone}) object_free(m);
}

TEST_F(SubclassTest, MethodObjectEdgeCases) {
    // Without a function the entry stays empty, so even the name "x" is not kept.
    void *empty = method_object_new(nullptr, "x", atomtype_long, 0);
    EXPECT_EQ(method_object_getname(empty), nullptr);
    EXPECT_EQ(method_object_getmethod(empty), nullptr);
    // Eight codes: seven are kept and the eighth byte stays 0.
    void *full = method_object_new(as_method(&mo_target), "full", 1, 2, 1, 2, 1, 2, 1, 2, 0);
    messlist_entry *e = method_object_getmesslist(full);
    // The codes alternate 1 and 2, so the seventh, at index 6, is 1. The eighth, a 2, is dropped
    // to keep the terminator.
    EXPECT_EQ(e->types[6], 1);
    EXPECT_EQ(e->types[7], 0);
    // Accessors ignore anything that is not a method object.
    EXPECT_EQ(method_object_getname(base_class), nullptr);
    EXPECT_EQ(method_object_getmesslist(nullptr), nullptr);
    object_free(empty);
    object_free(full);
}

// ---- methods of one object ----

void *own_method(void *x, int64_t v) {
    steps.push_back("own " + std::to_string(v));
    (void)x;
    return nullptr;
}
void *plain_bang(void *) {
    steps.push_back("class bang");
    return nullptr;
}

// Two objects of one class: x gets its own method and y serves as the control. The test then
// covers lookup, both ways of removal, bad arguments and what happens when the object is freed.
TEST_F(SubclassTest, OneObjectCarriesAMethodItsClassLacks) {
    class_record *c = class_new("sctest_single", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, as_method(&plain_bang), "bang", 0);
    class_register(nobox(), c);
    void *x = object_alloc(c);
    void *y = object_alloc(c);

    EXPECT_EQ(object_addmethod(x, as_method(&own_method), "own", atomtype_long, 0), KIV_ERR_NONE);
    // The flag sits on the class although only x received a method, so it says that some instance
    // may carry methods, not that each one does.
    EXPECT_TRUE(c->flags & CLASS_FLAG_INSTANCEMETHODS);
    atom three = L(3);
    typedmess(x, gensym("own"), 1, &three);
    typedmess(x, gensym("bang"), 0, nullptr);
    typedmess(y, gensym("bang"), 0, nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"own 3", "class bang", "class bang"}));
    kiv::test::clear_posts();
    EXPECT_EQ(typedmess(y, gensym("own"), 1, &three), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "doesn't understand \"own\"", POSTKIND_ERROR));

    EXPECT_NE(object_getmethod_object(x, gensym("own")), nullptr);
    EXPECT_EQ(object_getmethod_object(y, gensym("own")), nullptr);
    // Without a method of its own the lookup falls back to the class and returns the class's
    // method object itself, which the caller must not free.
    EXPECT_EQ(object_getmethod_object(y, gensym("bang")), class_getmethod_object(c, gensym("bang")));
    EXPECT_EQ(object_getmethod_object(nullptr, gensym("bang")), nullptr);

    // Chucking hands the method object back to the caller; deleting frees it.
    void *mo = object_getmethod_object(x, gensym("own"));
    EXPECT_EQ(object_chuckmethod(x, gensym("own")), KIV_ERR_NONE);
    EXPECT_EQ(object_getmethod_object(x, gensym("own")), nullptr);
    EXPECT_EQ(object_isnogood(mo), 0);
    // After chucking, the caller owns the method object and has to free it. After
    // object_deletemethod below there is nothing left to free.
    object_free(mo);
    object_addmethod(x, as_method(&own_method), "own", atomtype_long, 0);
    mo = object_getmethod_object(x, gensym("own"));
    EXPECT_EQ(object_deletemethod(x, gensym("own")), KIV_ERR_NONE);
    EXPECT_EQ(object_isnogood(mo), 1);
    // A selector that is no longer there gives the generic error, while the null arguments in the
    // table below give KIV_ERR_INVALID_PTR.
    EXPECT_EQ(object_deletemethod(x, gensym("own")), KIV_ERR_GENERIC);
    EXPECT_EQ(object_chuckmethod(x, gensym("own")), KIV_ERR_GENERIC);

    // The calls run while the array is being initialised; the loop only compares the stored
    // results.
    struct Bad {
        const char *name;
        kiv_err got;
    } bad[] = {
        {"addmethod null object", object_addmethod(nullptr, as_method(&own_method), "own", 0)},
        {"deletemethod null object", object_deletemethod(nullptr, gensym("own"))},
        {"deletemethod null selector", object_deletemethod(x, nullptr)},
        {"chuckmethod null selector", object_chuckmethod(x, nullptr)},
    };
    for (const Bad &b : bad) EXPECT_EQ(b.got, KIV_ERR_INVALID_PTR) << b.name;

    // The object's store goes with it, and its method objects with the store.
    object_addmethod(y, as_method(&own_method), "own", atomtype_long, 0);
    mo = object_getmethod_object(y, gensym("own"));
    object_free(x);
    object_free(y);
    EXPECT_EQ(object_isnogood(mo), 1);
}

TEST_F(SubclassTest, AnObjectThatCannotKeepMethodsRefusesThem) {
    // Instances of a class with a negative store position have no store.
    class_record *c = class_new("sctest_nostore", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    // Set before the instance is allocated, so x is made without a store from the start.
    class_obexoffset_set(c, -1);
    void *x = object_alloc(c);
    // The object is valid but has nowhere to keep the method, hence the generic error and not the
    // one for bad pointers.
    EXPECT_EQ(object_addmethod(x, as_method(&own_method), "own", atomtype_long, 0), KIV_ERR_GENERIC);
    EXPECT_EQ(object_getmethod_object(x, gensym("own")), nullptr);
    object_free(x);
    class_free(c);
}

void *typed_wrapper_fn(void *, int64_t) { return nullptr; }
void *cant_fn(void *) { return nullptr; }

TEST_F(SubclassTest, TypedWrappersOfTheClassServeItsObjects) {
    class_record *c = class_new("sctest_wrapped", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, as_method(&cant_fn), "poke", atomtype_cant, 0);
    // Registered under the same selector as the atomtype_cant method, but kept apart from it: the
    // class can hold both a plain "poke" and a typed wrapper for it.
    class_addtypedwrapper(c, as_method(&typed_wrapper_fn), "poke", atomtype_long, 0);
    void *x = object_alloc(c);
    messlist_entry *w = class_typedwrapper_get(c, gensym("poke"));
    ASSERT_NE(w, nullptr);
    // Pointer equality: the object lookup hands out the class's own entry, not a copy.
    EXPECT_EQ(object_typedwrapper_get(x, gensym("poke")), w);
    // Once objects of the class may carry methods, an object without a
    // wrapper of its own still finds the class's.
    object_addmethod(x, as_method(&own_method), "own", atomtype_long, 0);
    EXPECT_EQ(object_typedwrapper_get(x, gensym("poke")), w);
    EXPECT_EQ(object_typedwrapper_get(nullptr, gensym("poke")), nullptr);
    object_free(x);
    class_free(c);
}

// ---- attr_typedfun_set ----

void *typedfun_target = nullptr;
// Stands in for the attribute's lookup of its method object. It ignores both arguments, so each
// case picks the setter through typedfun_target alone.
void *typedfun_attr_double(void *, symbol *) { return typedfun_target; }
// Reads the first atom without checking argc, so it needs at least one; the test passes two.
void *gimme_setter(void *, symbol *s, long argc, atom *argv) {
    steps.push_back(std::string(s->name) + " " + std::to_string(argc) + " " + std::to_string(atom_getlong(argv)));
    return nullptr;
}
void *long_setter(void *, int64_t v) {
    steps.push_back("long " + std::to_string(v));
    return nullptr;
}

// Checks how the declared type decides the call. A gimme setter gets the selector, the count and
// the atoms, giving "set 2 4"; a long setter gets just the first value, 4; and an atomtype_cant
// one is not called, yet the result is still KIV_ERR_NONE.
TEST_F(SubclassTest, TypedFunctionSettersCallTheAttributesMethodObject) {
    kiv::legacy_seams().attr_attr_getobj = typedfun_attr_double;
    void *x = object_new(nobox(), gensym("sctest_middle"), 1);
    // Only its address matters: a non-null attribute pointer that the double never looks into.
    int fake_attr = 0;
    atom args[] = {L(4), L(9)};
    struct Case {
        void *mo;
        std::vector<std::string> expected;
    } cases[] = {
        {method_object_new(as_method(&gimme_setter), "set", atomtype_gimme, 0), {"set 2 4"}},
        {method_object_new(as_method(&long_setter), "set", atomtype_long, 0), {"long 4"}},
        {method_object_new(as_method(&long_setter), "set", atomtype_cant, 0), {}},
    };
    for (Case &k : cases) {
        // Cleared for each case, so the empty list expected for atomtype_cant proves that no
        // setter ran.
        steps.clear();
        typedfun_target = k.mo;
        EXPECT_EQ(attr_typedfun_set(x, &fake_attr, 2, args), KIV_ERR_NONE);
        // A typed call with an atom too many warns about it and goes ahead.
        kiv::test::clear_posts();
        EXPECT_EQ(steps, k.expected);
        object_free(k.mo);
    }
    typedfun_target = nullptr;
    // A missing method object is reported by a post, not by the return value. A null attribute, in
    // the last call, does return an error code.
    EXPECT_EQ(attr_typedfun_set(x, &fake_attr, 2, args), KIV_ERR_NONE);
    EXPECT_TRUE(has_post(drain_posts(), "attr_typedfun_set: no method object", POSTKIND_ERROR));
    EXPECT_EQ(attr_typedfun_set(x, nullptr, 2, args), KIV_ERR_INVALID_PTR);
    object_free(x);
}

}  // namespace
