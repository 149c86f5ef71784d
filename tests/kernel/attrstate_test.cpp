// Tests of attribute state: attributes of attributes on classes and objects,
// local copies of class attributes, the per-object attribute lock, freezing,
// hiding and disabling, enabled enumeration items, placeholders for obsolete
// entries, and command and enabler tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::L;

// Equal text gives the same symbol pointer, so the tests can compare symbols with ==. The helper
// of the same name in kiv::test builds an atom instead, which is why that one is written out in
// full.
symbol *S(const char *t) { return gensym(t); }
symbol *nobox() { return gensym("nobox"); }

// Storage layout shared by the test classes. The header comes first, so a pointer to an Item also
// serves as the object pointer handed to the kernel.
struct Item {
    object_header header;
    int64_t size;
    double f;
};

// One notification as a listener received it. The message name is copied into a string, while data
// stays a bare pointer that is only compared, never followed.
struct Heard {
    void *receiver;
    std::string msg;
    void *data;
};
// Filled by record_notify and shared by the whole test program; SetUp empties it so that one test
// can't match another's messages.
std::vector<Heard> heard;

// Notify method of each class built by make_class, so any object made here can act as a listener.
// x is the listening client, not the object that sent the message.
void *record_notify(void *x, symbol *, symbol *msg, void *, void *data) {
    heard.push_back({x, msg->name, data});
    return nullptr;
}

// Commands of the test class.
void *cmd_double(void *, symbol *, long a, atom *, atom *) { return reinterpret_cast<void *>(intptr_t(a) * 2); }
// Answers by command name, so it would report 0 if it were attached to a command other than
// "double".
long enabler_on(void *, symbol *name) { return name == gensym("double") ? 1 : 0; }
// Holds the argument count of the last cmd_handler call, not the number of calls.
long handler_called = 0;
// Leaves its result in rv and returns 0 as the status, so a caller of the typed message reads 99
// from the result atom.
long cmd_handler(void *, symbol *, long argc, atom *, atom *rv) {
    handler_called = argc;
    atom_setlong(rv, 99);
    return 0;
}

// Builds and registers a class whose instances are Items. Attributes and flags are in place before
// class_register, and the callers pass different names so that registrations don't collide.
class_record *make_class(const char *name, uint32_t flags) {
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Item)), nullptr, 0);
    // Registered as untyped, because record_notify takes raw C arguments rather than atoms.
    class_addmethod(c, as_method(&record_notify), "notify", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("size", S("atom_long"), 0, nullptr, nullptr, long(offsetof(Item, size))));
    class_addattr(c, attr_offset_new("f", S("float64"), 0, nullptr, nullptr, long(offsetof(Item, f))));
    atom zero = L(0);
    // Unlike "size" and "f", this value is kept in the attribute itself and not in the Item.
    // Objects that still use the class attribute therefore read one common value, here 0, until an
    // object gets its own copy.
    class_addattr(c, attribute_new_atoms("shared", S("atom_long"), 0, 1, &zero));
    c->flags |= flags;
    class_register(nobox(), c);
    return c;
}

// The two commands cover opposite halves: "double" has an enabler but no handler, "plain" a
// handler but no enabler. Tests that alter the class's own attributes build a separate class,
// since this one is reused by many tests.
class_record *item_class() {
    // A static initialiser runs once, so the class is registered and its commands are added on the
    // first call only.
    static class_record *c = [] {
        class_record *k = make_class("attrstate_item", 0);
        class_addcommand(k, as_method(&cmd_double), as_method(&enabler_on), nullptr, S("double"));
        class_addcommand(k, as_method(&cmd_double), nullptr, as_method(&cmd_handler), S("plain"));
        return k;
    }();
    return c;
}
// The UI flag is what distinguishes it from the others; the disabled-state test needs it to reach
// the lookup through the box.
class_record *ui_class() {
    static class_record *c = make_class("attrstate_ui", CLASS_FLAG_UI);
    return c;
}
// Has no commands, which makes it the case for missing command tables. It is also the class of the
// clients that listen() creates.
class_record *bare_class() {
    static class_record *c = make_class("attrstate_bare", 0);
    return c;
}

// Set by a test to choose what held_by_box returns. The fixture does not reset it, so the test
// that sets it must clear it again.
void *held_object = nullptr;
void *held_by_box(void *) { return held_object; }

class AttrStateTest : public ::testing::Test {
protected:
    // Initialises the kernel parts before copying the seams, so the saved copy holds their
    // initialised state and TearDown can put it back after a test replaces one.
    void SetUp() override {
        kiv::attributes_classinit();
        kiv::attrstate_init();
        kiv::attrstate_init();  // idempotent
        saved_seams_ = kiv::attribute_seams();
        heard.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        kiv::attribute_seams() = saved_seams_;
        // Frees in reverse order of creation, so a listener made after the object it listens to
        // goes first. The validity check skips objects a test has already freed.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) object_free(*it);
        // Comes after the frees, so anything posted while objects are destroyed does not reach the
        // next test.
        kiv::test::clear_posts();
    }
    // The fixture owns the result and frees it in TearDown; a test need not free it.
    Item *make(class_record *c = item_class()) {
        auto *x = static_cast<Item *>(object_alloc(c));
        made_.push_back(x);
        return x;
    }
    // Attaches a fresh client to x, so x's notifications end up in heard. A failing ASSERT here
    // leaves only this helper; the calling test runs on.
    void listen(void *x) {
        void *client = make(bare_class());
        ASSERT_EQ(object_attach_byptr_register(client, x, nobox()), KIV_ERR_NONE);
    }
    // Searches everything heard since SetUp and ignores the receiver. Nothing is removed on a
    // match, so a message from an earlier step still counts later in the same test.
    bool heard_msg(const char *msg, void *data) {
        for (auto &h : heard)
            if (h.msg == msg && h.data == data) return true;
        return false;
    }

private:
    kiv::AttributeSeams saved_seams_{};
    std::vector<void *> made_;
};

// Reads an attribute of an attribute as integers. A failed lookup gives an empty vector, so
// comparing with an expected list such as {1} fails cleanly instead of reading a missing array.
std::vector<int64_t> longs(void *x, symbol *name, symbol *attrname) {
    long n = 0;
    atom *av = nullptr;
    std::vector<int64_t> out;
    if (object_attr_attr_getvalueof(x, name, attrname, &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; i++) out.push_back(atom_getlong(&av[i]));
    sysmem_freeptr(av);
    return out;
}

// ---- attributes of attributes and local attributes ----------------------------------------------------

TEST_F(AttrStateTest, AddattrMakesTheClassAttributeLocalToOneObject) {
    Item *x = make();
    Item *y = make();
    // The class's own record. An object without a local copy returns this very pointer, so pointer
    // equality tells whether an attribute is still shared.
    void *shared = class_attr_get(item_class(), S("shared"));
    ASSERT_EQ(object_attr_get(x, S("shared")), shared);

    atom label = kiv::test::S("hello");
    // Adding to x's attribute first gives x its own copy, and the label goes on that copy. That is
    // why the pointer differs afterwards for x but not for y.
    ASSERT_EQ(object_attr_addattr_atoms(x, S("shared"), "label", S("symbol"), 0, 1, &label), 0);
    void *local = object_attr_get(x, S("shared"));
    EXPECT_NE(local, shared);
    EXPECT_EQ(object_attr_get(y, S("shared")), shared);

    // x reads and writes its own copy; y and the class keep theirs.
    EXPECT_EQ(object_attr_setlong(x, S("shared"), 7), 0);
    EXPECT_EQ(object_attr_getlong(x, S("shared")), 7);
    EXPECT_EQ(object_attr_getlong(y, S("shared")), 0);

    EXPECT_NE(object_attr_attr_get(x, S("shared"), S("label")), nullptr);
    EXPECT_EQ(object_attr_attr_get(y, S("shared"), S("label")), nullptr);
    EXPECT_EQ(object_attr_attr_getsym(x, S("shared"), S("label")), S("hello"));
    EXPECT_EQ(object_attr_attr_getsym(y, S("shared"), S("label")), nullptr);

    // Already local: 0 and nothing changes.
    EXPECT_EQ(object_attr_enforcelocal(x, S("shared")), 0);
    // The same pointer and the value 7 together show that the second call did not replace the copy
    // with a new one taken from the class, which would read 0.
    EXPECT_EQ(object_attr_get(x, S("shared")), local);
    EXPECT_EQ(object_attr_getlong(x, S("shared")), 7);
}

TEST_F(AttrStateTest, EnforcelocalReportsAMissingAttribute) {
    Item *x = make();
    EXPECT_EQ(object_attr_enforcelocal(x, S("bogus")), -1);
    // The message names both the attribute and the object's class.
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(),
                                    "object_attr_enforcelocal: could not enforce bogus in attrstate_item"));
    atom v = L(1);
    EXPECT_EQ(object_attr_addattr_atoms(x, S("bogus"), "label", S("long"), 0, 1, &v), -1);
    // "shared" exists, so here it is the null attribute that is refused.
    EXPECT_EQ(object_attr_addattr(x, S("shared"), nullptr), -1);
}

TEST_F(AttrStateTest, ClassAttributesOfAttributesAreSharedUntilMadeLocal) {
    // A class of its own, because the test changes the class's attributes and the change would
    // show in later tests using a common class.
    class_record *c = make_class("attrstate_classattrs", 0);
    atom cat = kiv::test::S("colour");
    ASSERT_EQ(class_attr_addattr_atoms(c, S("f"), "category", S("symbol"), 0, 1, &cat), 0);
    EXPECT_EQ(class_attr_addattr_atoms(c, S("nothere"), "category", S("symbol"), 0, 1, &cat), -1);
    EXPECT_NE(class_attr_attr_get(c, S("f"), S("category")), nullptr);

    Item *x = make(c);
    Item *y = make(c);
    EXPECT_EQ(object_attr_attr_getsym(x, S("f"), S("category")), S("colour"));

    // Writing through one object before it is local writes the class's attribute.
    atom other = kiv::test::S("size");
    EXPECT_EQ(object_attr_attr_setvalueof(x, S("f"), S("category"), 1, &other), 0);
    EXPECT_EQ(object_attr_attr_getsym(y, S("f"), S("category")), S("size"));

    long n = 0;
    atom *av = nullptr;
    EXPECT_EQ(class_attr_attr_getvalueof(c, S("f"), S("category"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getsym(av), S("size"));
    sysmem_freeptr(av);
    EXPECT_EQ(class_attr_attr_getvalueof(c, S("nothere"), S("category"), &n, &av), -1);

    // Setting an attribute of attribute that does not exist changes nothing.
    EXPECT_EQ(class_attr_attr_setvalueof(c, S("f"), S("missing"), 1, &other), -1);
    EXPECT_EQ(object_attr_attr_setvalueof(x, S("f"), S("missing"), 1, &other), -1);
    // The failed write must not have created the attribute as a side effect.
    EXPECT_EQ(object_attr_attr_get(x, S("f"), S("missing")), nullptr);
}

// Readers keep attributes of attributes while the kernel's generation stays:
// every way such an attribute comes, goes or changes moves it on.
TEST_F(AttrStateTest, EveryChangeToAnAttributesAttributesMovesTheGeneration) {
    class_record *c = make_class("attrstate_generation", 0);
    Item *x = make(c);
    // The class's attribute, which x also uses until the step that makes it local. Later steps
    // through attr then touch the class's record and no longer x's copy.
    void *attr = class_attr_get(c, S("f"));
    atom label = kiv::test::S("Eff"), other = kiv::test::S("F");
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    // The steps run in order on the same objects and depend on each other: the first adds "label",
    // the following ones change or replace it, and the delete needs it still there. A new step
    // must leave "label" in place for those after it. The record is looked up afresh in each step,
    // since a replacement may give a new pointer.
    const Case cases[] = {
        {"added to a class attribute",
         [&] { class_attr_addattr_atoms(c, S("f"), "label", S("symbol"), 0, 1, &label); }},
        {"value written through the object", [&] { object_attr_attr_setvalueof(x, S("f"), S("label"), 1, &other); }},
        {"value written through the attribute", [&] { object_attr_setvalueof(attr, S("label"), 1, &label); }},
        {"record resized", [&] { object_method(object_attr_get(attr, S("label")), S("size"), reinterpret_cast<void *>(intptr_t(2))); }},
        {"record's type changed",
         [&] { object_method(object_attr_get(attr, S("label")), S("settype"), S("atom")); }},
        {"replaced", [&] { class_attr_addattr_atoms(c, S("f"), "label", S("symbol"), 0, 1, &other); }},
        {"made local and added to the copy",
         [&] { object_attr_addattr_atoms(x, S("f"), "category", S("symbol"), 0, 1, &label); }},
        {"deleted", [&] { object_deleteattr(attr, S("label")); }},
        {"chucked", [&] {
             // Chucking only detaches the attribute, so the test still owns it and frees it,
             // whereas the deleted "label" needs no free.
             void *made = attribute_new_atoms("order", S("long"), 0, 1, &label);
             object_addattr(attr, made);
             object_chuckattr(attr, S("order"));
             object_free(made);
         }},
    };
    for (const Case &k : cases) {
        // Read anew for each step, so every step must move the generation by itself. Only a
        // difference is required, as one step may move it more than once.
        const uint64_t before = kiv::attr_attrs_generation();
        k.change();
        EXPECT_NE(kiv::attr_attrs_generation(), before) << k.what;
    }
}

TEST_F(AttrStateTest, OnlyPlainRecordsReadAsWhatTheyHold) {
    atom v = L(3);
    void *plain = attribute_new_atoms("plain", S("long"), 0, 1, &v);
    void *own_getter = attribute_new_atoms("own", S("long"), 0, 1, &v);
    // The unary plus turns the captureless lambda into a plain function pointer, which as_method
    // needs. With its own getter the record no longer simply reads as its stored value.
    object_method(own_getter, S("setmethod"), S("get"), as_method(+[](void *, void *, long *, atom **) -> long { return 0; }));
    // Its value lives in an object at the given offset, so the record alone holds nothing to read.
    void *offset = attr_offset_new("offset", S("long"), 0, nullptr, nullptr, long(offsetof(Item, size)));
    EXPECT_TRUE(kiv::attr_isplainvalue(plain));
    EXPECT_FALSE(kiv::attr_isplainvalue(own_getter));
    EXPECT_FALSE(kiv::attr_isplainvalue(offset));
    EXPECT_FALSE(kiv::attr_isplainvalue(nullptr));
    object_method(own_getter, S("setmethod"), S("get"), nullptr);  // back to the record's own getter
    EXPECT_TRUE(kiv::attr_isplainvalue(own_getter));
    // None of the three was added to a class or object, so the test has to free them.
    for (void *a : {plain, own_getter, offset}) object_free(a);
}

TEST_F(AttrStateTest, ParseAndFormatGoThroughTheirSeams) {
    // The fixture saves only the attribute seams, so this test keeps and restores these itself. It
    // uses EXPECT throughout, so a failed check does not skip the restore at the end.
    kiv::AttrStateSeams saved = kiv::attrstate_seams();
    kiv::attrstate_seams().attribute_new_parse = [](const char *name, symbol *type, long flags,
                                                    const char *text) -> void * {
        atom v = kiv::test::S(text);
        return attribute_new_atoms(name, type, flags, 1, &v);
    };
    Item *x = make();
    EXPECT_EQ(object_attr_addattr_parse(x, S("f"), "label", S("symbol"), 0, "parsed"), 0);
    EXPECT_EQ(object_attr_attr_getsym(x, S("f"), S("label")), S("parsed"));
    // Without a formatter nothing is made.
    kiv::attrstate_seams_reset();
    EXPECT_EQ(object_attr_addattr_format(x, S("f"), "style", S("long"), 0, "%d", 3), -1);
    EXPECT_EQ(object_attr_attr_get(x, S("f"), S("style")), nullptr);
    kiv::attrstate_seams() = saved;
}

// ---- freezing, hiding, disabling ---------------------------------------------------------------------

TEST_F(AttrStateTest, FreezingKeepsTheValueItWasFrozenAt) {
    Item *x = make();
    listen(x);
    EXPECT_EQ(object_attr_setfreeze(x, S("nothere"), 1), -1);
    EXPECT_EQ(object_attr_setfreeze(x, S("size"), 0), -1) << "never frozen: nothing to unfreeze";
    // The refused unfreeze must not leave a "frozen" attribute behind.
    EXPECT_EQ(object_attr_attr_get(x, S("size"), S("frozen")), nullptr);

    x->size = 12;
    ASSERT_EQ(object_attr_setfreeze(x, S("size"), 1), 0);
    // Fetched after freezing, so that if the call gave x its own copy, this is the copy and
    // matches the pointer sent with the notification.
    void *attr = object_attr_get(x, S("size"));
    EXPECT_TRUE(heard_msg("attr_freeze", attr));
    EXPECT_EQ(longs(x, S("size"), S("frozen")), std::vector<int64_t>{1});
    EXPECT_EQ(longs(x, S("size"), S("freezevalue")), std::vector<int64_t>{12});

    // Writes the field directly, past the attribute. Unfreezing neither puts 12 back nor records
    // 30; only the next freeze takes the current value, so "freezevalue" goes from 12 to 30.
    x->size = 30;
    ASSERT_EQ(object_attr_setfreeze(x, S("size"), 0), 0);
    EXPECT_EQ(longs(x, S("size"), S("frozen")), std::vector<int64_t>{0});
    EXPECT_EQ(longs(x, S("size"), S("freezevalue")), std::vector<int64_t>{12}) << "kept when unfrozen";

    ASSERT_EQ(object_attr_setfreeze(x, S("size"), 1), 0);
    EXPECT_EQ(longs(x, S("size"), S("freezevalue")), std::vector<int64_t>{30});
}

TEST_F(AttrStateTest, HidingCreatesInvisibleEvenWhenZero) {
    Item *x = make();
    listen(x);
    EXPECT_EQ(object_attr_setinvisible(x, S("nothere"), 1), -1);
    // Zero still creates the attribute, unlike freezing, where a first call with 0 fails and
    // creates nothing.
    ASSERT_EQ(object_attr_setinvisible(x, S("f"), 0), 0);
    ASSERT_NE(object_attr_attr_get(x, S("f"), S("invisible")), nullptr);
    EXPECT_EQ(longs(x, S("f"), S("invisible")), std::vector<int64_t>{0});
    EXPECT_TRUE(heard_msg("attr_setinvisible", object_attr_get(x, S("f"))));
    ASSERT_EQ(object_attr_setinvisible(x, S("f"), 1), 0);
    EXPECT_EQ(longs(x, S("f"), S("invisible")), std::vector<int64_t>{1});
}

TEST_F(AttrStateTest, DisabledStateComesFromTheTableTheBoxOrTheAttribute) {
    Item *x = make();
    listen(x);
    EXPECT_EQ(object_attr_setdisabled(x, S("nothere"), 1), -1);
    EXPECT_EQ(object_attr_getdisabled(x, S("size")), 0);

    // Any nonzero value counts as disabled: 5 is stored and reads back as 1. The entry is per
    // attribute, so "f" stays enabled.
    ASSERT_EQ(object_attr_setdisabled(x, S("size"), 5), 0);
    EXPECT_EQ(object_attr_getdisabled(x, S("size")), 1);
    EXPECT_EQ(object_attr_getdisabled(x, S("f")), 0);
    EXPECT_TRUE(heard_msg("attr_setdisabled", object_attr_get(x, S("size"))));
    ASSERT_EQ(object_attr_setdisabled(x, S("size"), 0), 0);
    EXPECT_EQ(object_attr_getdisabled(x, S("size")), 0);

    // No table: the attribute's own "disabled".
    Item *y = make();
    atom one = L(1);
    // setdisabled was never called on y, so it has no table and the lookup falls back to the
    // attribute's own attribute.
    ASSERT_EQ(object_attr_addattr_atoms(y, S("f"), "disabled", S("char"), 0, 1, &one), 0);
    EXPECT_EQ(object_attr_getdisabled(y, S("f")), 1);
    EXPECT_EQ(object_attr_getdisabled(y, S("size")), 0);

    // A user-interface object without a table reads the table of the object its box holds.
    Item *ui = make(ui_class());
    Item *held = make();
    // The table belongs to the held object; ui gets none of its own, so its answers for "f" and
    // "size" can only come through the box.
    ASSERT_EQ(object_attr_setdisabled(held, S("f"), 1), 0);
    held_object = held;
    kiv::attribute_seams().box_heldobject = held_by_box;
    EXPECT_EQ(object_attr_getdisabled(ui, S("f")), 1);
    EXPECT_EQ(object_attr_getdisabled(ui, S("size")), 0);
    // TearDown restores the seam but not this global, which would otherwise point at a freed
    // object.
    held_object = nullptr;
}

// ---- the lock ----------------------------------------------------------------------------------------------

TEST_F(AttrStateTest, LockIsReentrantAndMadeOnFirstUse) {
    Item *x = make();
    EXPECT_EQ(object_attr_unlock(x), -1) << "never locked";
    EXPECT_EQ(object_attr_lock(nullptr), -1);
    ASSERT_EQ(object_attr_lock(x), 0);
    // The same thread takes the lock a second time without blocking, and each lock needs its own
    // unlock.
    ASSERT_EQ(object_attr_lock(x), 0);
    EXPECT_EQ(object_attr_unlock(x), 0);
    EXPECT_EQ(object_attr_unlock(x), 0);

    // The lock is kept in the object's own storage under "attr_lock", where the first lock call
    // puts it.
    void *lock = nullptr;
    ASSERT_EQ(object_obex_lookup(x, S("attr_lock"), &lock), 0);
    EXPECT_EQ(object_classname(lock), S("mutex_object"));
}

TEST_F(AttrStateTest, FirstLocksFromManyThreadsShareOneLock) {
    // Every thread takes the object's lock for the first time at once; all of
    // them must end up serialised by the same lock.
    for (int round = 0; round < 20; round++) {
        // A fresh object each round, because the race to create the lock can happen only once per
        // object.
        Item *x = make();
        // Holds the threads back until all eight exist, so their first lock calls come as close
        // together as possible.
        std::atomic<bool> go{false};
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
        // Not atomic, so only the object's lock keeps increments from being lost. Eight threads
        // adding 200 each must give exactly 1600.
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; i++) {
                    object_attr_lock(x);
                    // fetch_add returns the count before adding; anything but 0 means another
                    // thread is inside the locked section.
                    if (inside.fetch_add(1) != 0) overlap = true;
                    counter++;
                    inside.fetch_sub(1);
                    object_attr_unlock(x);
                }
            });
        go = true;
        // Joining must come before the checks: it makes the counter's final value visible here,
        // and the threads use this round's locals by reference.
        for (auto &t : threads) t.join();
        EXPECT_FALSE(overlap.load());
        EXPECT_EQ(counter, 8 * 200);
    }
}

// ---- enabled items ----------------------------------------------------------------------------------------

TEST_F(AttrStateTest, EnabledItemsAreStoredAndCopied) {
    Item *x = make();
    long n = 0;
    atom *av = nullptr;
    EXPECT_EQ(object_enumenabled_get(x, S("mode"), &n, &av), -1);

    atom items[] = {L(1), L(0), L(1)};
    ASSERT_EQ(object_enumenabled_store(x, S("mode"), 3, items), 0);
    ASSERT_EQ(object_enumenabled_get(x, S("mode"), &n, &av), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getlong(&av[1]), 0);
    av[1] = L(7);  // a copy: the stored list stays
    sysmem_freeptr(av);

    atom fewer[] = {L(0)};
    // Storing again replaces the whole list and does not merge: the count drops from 3 to 1.
    ASSERT_EQ(object_enumenabled_store(x, S("mode"), 1, fewer), 0);
    av = nullptr;
    ASSERT_EQ(object_enumenabled_get(x, S("mode"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getlong(&av[0]), 0);
    sysmem_freeptr(av);
    EXPECT_NE(object_enumenabled_get(x, S("other"), &n, &av), 0);
}

// ---- obsolete entries -------------------------------------------------------------------------------------

TEST_F(AttrStateTest, ObsoletePlaceholdersDoNothing) {
    class_record *c = make_class("attrstate_obsolete", 0);
    class_addattr(c, attribute_new("old", S("long"), 0, as_method(&object_attr_obsolete_getter),
                                   as_method(&object_attr_obsolete_setter)));
    class_addmethod(c, as_method(&object_method_obsolete), "oldmsg", atomtype_gimme, 0);
    Item *x = make(c);
    EXPECT_EQ(object_attr_setlong(x, S("old"), 5), 0);
    // Starts at 5 so that the 0 seen below must have been written by the getter.
    long n = 5;
    atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(x, S("old"), &n, &av), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);
    atom arg = L(1);
    EXPECT_EQ(object_method_typed(x, S("oldmsg"), 1, &arg, nullptr), 0);
}

// ---- commands ----------------------------------------------------------------------------------------------

TEST_F(AttrStateTest, CommandsAndEnablers) {
    Item *x = make();
    method fn = nullptr;
    EXPECT_EQ(object_getcommand(x, S("double"), &fn), 0);
    EXPECT_EQ(fn, as_method(&cmd_double));
    EXPECT_EQ(object_getenabler(x, S("double"), &fn), 0);
    EXPECT_EQ(fn, as_method(&enabler_on));
    // The command itself exists, but a missing enabler makes the lookup fail.
    EXPECT_NE(object_getenabler(x, S("plain"), &fn), 0);

    // The argument travels as a pointer-sized value: 21 arrives as the long parameter of
    // cmd_double, and the doubled 42 comes back as a pointer.
    EXPECT_EQ(object_handlecommand(x, S("double"), reinterpret_cast<void *>(21), nullptr, nullptr),
              reinterpret_cast<void *>(42));
    EXPECT_EQ(object_commandenabled(x, S("double")), 1);
    EXPECT_EQ(object_commandenabled(x, S("plain")), 0) << "added without an enabler";
    EXPECT_EQ(object_handlecommand(x, S("nothere"), nullptr, nullptr, nullptr), nullptr);

    // A class without commands has no tables.
    Item *b = make(bare_class());
    EXPECT_EQ(object_getcommand(b, S("double"), &fn), -1);
    EXPECT_EQ(object_commandenabled(b, S("double")), 0);

    // The message entry calls the handler with count, atoms and a result atom.
    atom args[] = {L(1), L(2)};
    atom rv = L(0);
    handler_called = 0;
    // "plain" was added with a handler, so the typed message runs cmd_handler and not cmd_double:
    // it receives the two atoms and puts 99 in rv.
    EXPECT_EQ(object_method_typed(x, S("plain"), 2, args, &rv), 0);
    EXPECT_EQ(handler_called, 2);
    EXPECT_EQ(atom_getlong(&rv), 99);
    EXPECT_EQ(class_addcommand(nullptr, as_method(&cmd_double), nullptr, nullptr, S("x")), -1);
}

}  // namespace
