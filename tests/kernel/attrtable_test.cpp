// Tests of attribute tables and access by name: class and instance tables,
// finding attributes by name and by message, reading and writing by name with
// the changed mark and notifications, the typed wrappers, messages named after
// attributes, the dump of "get" + name, targets and object boxes, and what
// class registration, cloning and the legacy seams do with attributes.
#include "kernel/attribute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kernel/string.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::F;
using kiv::test::L;

// gensym answers one symbol for equal text, so the tests can compare symbols by pointer instead of
// by their letters.
symbol *S(const char *t) { return gensym(t); }
symbol *nobox() { return gensym("nobox"); }

// The instance layout behind the test classes. Attributes reach the fields by offsetof, so a test
// can set a value by name and check the field directly, or the reverse. Several tests rely on
// fields being zero after allocation, such as x->value after a write that must not touch it.
struct Thing {
    object_header header;
    int64_t value;
    double f;
    symbol *s;
    unsigned char c;
    void *o;
    int64_t arr[8];
    int32_t arrcount;
    int32_t hidden;
    void *delegate;  // the target of attribute access, for the proxy class
};

// What the notify and dumpout methods heard.
struct Heard {
    void *receiver;
    std::string msg;
    void *sender;
    void *data;
};
// Shared by all receivers and all tests: SetUp empties it, and heard_by picks out one receiver's
// entries. A test that wants just the effect of its next step clears it first.
std::vector<Heard> heard;
struct Dumped {
    void *object;
    std::string name;
    std::vector<atom> atoms;
};
std::vector<Dumped> dumped;

// Bound as "notify" in each class built by make_thing_class, so a Thing can serve both as the
// object under test and as the client that listens to another one.
void *record_notify(void *x, symbol *, symbol *msg, void *sender, void *data) {
    heard.push_back({x, msg->name, sender, data});
    return nullptr;
}

void *record_dumpout(void *x, symbol *s, long argc, atom *argv) {
    // The atoms are copied here, so a test can look at them after the dump call has returned and
    // its argument array may be gone.
    dumped.push_back({x, s->name, std::vector<atom>(argv, argv + argc)});
    return nullptr;
}

// Answers the same delegate whatever attribute name is asked for, so all attribute access to a
// proxy goes to one object.
void *proxy_gettarget(Thing *x, symbol *) { return x->delegate; }

// With null for getter and setter the attribute gets the default accessors, which read and write
// the field at the offset.
void add_offset(class_record *c, const char *name, const char *type, size_t offset, long flags = 0) {
    class_addattr(c, attr_offset_new(name, S(type), flags, nullptr, nullptr, long(offset)));
}

// Builds a class with seven attributes: value, f, s, c, o, hidden and arr. Tests that count names
// depend on that number, so an attribute added here changes their expected totals. Methods,
// attributes and flags all go in before class_register, because registration makes the attribute
// table read-only.
class_record *make_thing_class(const char *name, uint32_t flags, bool proxy = false) {
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_addmethod(c, as_method(&record_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&record_dumpout), "dumpout", atomtype_cant, 0);
    if (proxy) class_addmethod(c, as_method(&proxy_gettarget), "attr_gettarget", atomtype_cant, 0);
    add_offset(c, "value", "atom_long", offsetof(Thing, value));
    add_offset(c, "f", "float64", offsetof(Thing, f));
    add_offset(c, "s", "symbol", offsetof(Thing, s));
    add_offset(c, "c", "char", offsetof(Thing, c));
    add_offset(c, "o", "object", offsetof(Thing, o));
    // Closed to the user in both directions: the permission calls answer 0 for it and a message
    // named "hidden" is not routed to the field.
    add_offset(c, "hidden", "long", offsetof(Thing, hidden), ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER);
    // Holds up to 8 values. The offset of the count field comes first, then that of the data;
    // after setting five values arrcount is 5.
    class_addattr(c, attr_offset_array_new("arr", S("atom_long"), 8, 0, nullptr, nullptr,
                                           long(offsetof(Thing, arrcount)), long(offsetof(Thing, arr))));
    c->flags |= flags;
    class_register(nobox(), c);
    return c;
}

// Built once per process and shared by the tests. Its class attributes therefore outlive a test,
// and with them the changed mark, which is why tests that check the mark clear it first.
class_record *thing_class() {
    static class_record *c = make_thing_class("attrtable_thing", 0);
    return c;
}
// Same methods and attributes as the plain Thing class; the flag alone makes the difference, so
// messages named after attributes go unanswered and no names are listed.
class_record *mute_class() {
    static class_record *c = make_thing_class("attrtable_mute", CLASS_FLAG_NOATTRIBUTES);
    return c;
}
class_record *proxy_class() {
    static class_record *c = make_thing_class("attrtable_proxy", 0, true);
    return c;
}

// A class that makes attributes on request through "attr_get".
void *virtual_attr = nullptr;
// Knows the single name "virtual" and answers null for others, so a lookup of an unknown name
// still ends in null. virtual_attr has to be set before that name is asked for.
void *virtual_get(void *, symbol *name) { return name == gensym("virtual") ? virtual_attr : nullptr; }
// Has no attributes in its table and no notify method. The box test uses it too, as an object that
// lacks a "value" attribute of its own.
class_record *virtual_class() {
    static class_record *c = [] {
        class_record *k = class_new("attrtable_virtual", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addmethod(k, as_method(&virtual_get), "attr_get", atomtype_cant, 0);
        class_register(nobox(), k);
        return k;
    }();
    return c;
}

// Starts with a null pointer and a zero count, so the getter allocates the atoms. That memory
// belongs to the caller, hence the copy into a vector before it is freed.
std::vector<atom> values(void *x, const char *name) {
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(x, S(name), &n, &av);
    std::vector<atom> out(av, av + n);
    sysmem_freeptr(av);
    return out;
}

// Joins the atoms with blanks: the longs 3 and 4 give "3 4", and the float 1.5 gives "1.500000",
// as std::to_string writes six decimals. An atom of another type shows up as "?" instead of
// vanishing.
std::string text_of(const std::vector<atom> &atoms) {
    std::string out;
    for (const atom &a : atoms) {
        if (!out.empty()) out += " ";
        if (a.tag == atomtype_long) out += std::to_string(a.value.l);
        else if (a.tag == atomtype_float) out += std::to_string(a.value.f);
        else if (a.tag == atomtype_sym) out += a.value.s->name;
        else out += "?";
    }
    return out;
}

uint32_t flags_of(void *attr) { return static_cast<attribute_common *>(attr)->flags; }
// Needed before a test expects the mark to appear or stay absent, since class attributes keep it
// from earlier writes.
void clear_changed(void *attr) { kiv::attr_flags_clear(attr, ATTR_FLAG_CHANGED); }

// Messages heard by one receiver, "msg" or "msg:sender-is-x".
std::vector<std::string> heard_by(void *receiver) {
    std::vector<std::string> out;
    // Keeps the order of arrival and repeated messages, so comparing the whole vector also fails
    // on a notification too many.
    for (const Heard &h : heard)
        if (h.receiver == receiver) out.push_back(h.msg);
    return out;
}

// The fixture saves the replaceable function tables, empties the recordings and owns the objects
// the tests make. Tests may swap seams freely, because TearDown puts the saved copies back even
// after a failed assertion.
class AttrTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, so the call has to tolerate being repeated within one process.
        kiv::attributes_classinit();
        saved_seams_ = kiv::attribute_seams();
        saved_strings_ = kiv::string_seams();
        saved_services_ = kiv::services();
        heard.clear();
        dumped.clear();
        kiv::test::clear_posts();
    }
    // The seams go back first, so that freeing objects does not run into a test's doubles. Objects
    // are then freed newest first: a client made by listen goes before the object it is attached
    // to. The validity check skips those the test has already freed.
    void TearDown() override {
        kiv::attribute_seams() = saved_seams_;
        kiv::string_seams() = saved_strings_;
        kiv::services() = saved_services_;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (kiv::object_is_valid(*it)) object_free(*it);
        kiv::test::clear_posts();
    }
    Thing *make(class_record *c = thing_class()) {
        auto *x = static_cast<Thing *>(object_alloc(c));
        made_.push_back(x);
        return x;
    }
    // Hands over an object that did not come from make, such as a clone or an attribute that no
    // table has taken, so that TearDown frees it.
    void *keep(void *x) {
        made_.push_back(x);
        return x;
    }
    // A client attached to x that records x's notifications.
    void *listen(void *x) {
        // The client is a plain Thing because its class has record_notify. A test finds what it
        // heard by passing the returned pointer to heard_by.
        void *client = make();
        EXPECT_EQ(object_attach_byptr_register(client, x, nobox()), KIV_ERR_NONE);
        return client;
    }

private:
    kiv::AttributeSeams saved_seams_{};
    kiv::StringSeams saved_strings_{};
    kiv::Services saved_services_{};
    std::vector<void *> made_;
};

// ---- typed access ------------------------------------------------------------------------------------------

TEST_F(AttrTableTest, TypedSettersAndGettersReachTheFields) {
    Thing *x = make();
    // Just an address to store and compare; the test does not look at what it points to.
    static int thing;
    // 5000000000 is more than 32 bits can hold (4294967295 at most), so a narrowing step anywhere
    // between setter, field and getter would change the value.
    EXPECT_EQ(object_attr_setlong(x, S("value"), 5000000000LL), 0);
    EXPECT_EQ(x->value, 5000000000LL);
    EXPECT_EQ(object_attr_getlong(x, S("value")), 5000000000LL);
    EXPECT_EQ(object_attr_setfloat(x, S("f"), 2.5), 0);
    EXPECT_EQ(object_attr_getfloat(x, S("f")), 2.5);
    EXPECT_EQ(object_attr_setsym(x, S("s"), S("hello")), 0);
    EXPECT_EQ(object_attr_getsym(x, S("s")), S("hello"));
    EXPECT_EQ(object_attr_setobj(x, S("o"), &thing), 0);
    EXPECT_EQ(object_attr_getobj(x, S("o")), &thing);
    EXPECT_EQ(object_attr_getobj(x, S("value")), nullptr) << "not an object atom";

    // The byte 200 is passed as -56, stored as 200 and read back as 200.
    EXPECT_EQ(object_attr_setchar(x, S("c"), 200), 0);
    EXPECT_EQ(x->c, 200);
    EXPECT_EQ(object_attr_getchar(x, S("c")), 200);
    // Reads the same byte once more as a plain atom, without the typed getter, to show that the
    // atom itself already holds 200 and not -56.
    std::vector<atom> v = values(x, "c");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].value.l, 200);

    // Absent attributes read as nothing.
    EXPECT_EQ(object_attr_getlong(x, S("nothing")), 0);
    EXPECT_EQ(object_attr_getfloat(x, S("nothing")), 0.0);
    EXPECT_EQ(object_attr_getsym(x, S("nothing")), nullptr);
    // A null object or a null name is refused with -1, just like an absent attribute.
    EXPECT_EQ(object_attr_setlong(nullptr, S("value"), 1), -1);
    EXPECT_EQ(object_attr_setlong(x, nullptr, 1), -1);
}

// The first atom the setter below was given. The setter stores nothing in the object, so the test
// sees the atom exactly as it was passed.
atom g_seen;
kiv_err record_setter(void *, void *, long count, atom *atoms) {
    if (count > 0) g_seen = atoms[0];
    return 0;
}

// 200 as a signed byte is 200 - 256 = -56, and that is what reaches a setter. With an offset
// attribute the unsigned field turns it back into 200; a custom setter must be ready for the
// negative number.
TEST_F(AttrTableTest, SetCharPassesTheByteAsASignedLong) {
    Thing *x = make();
    ASSERT_EQ(object_addattr(x, attribute_new("raw", S("char"), 0, nullptr, as_method(&record_setter))), 0);
    object_attr_setchar(x, S("raw"), 200);
    EXPECT_EQ(g_seen.tag, atomtype_long);
    EXPECT_EQ(g_seen.value.l, -56);
}

TEST_F(AttrTableTest, ArrayGettersCopyWhatFitsAndAnswerTheWholeCount) {
    Thing *x = make();
    const int64_t five[] = {10, 20, 30, 40, 50};
    ASSERT_EQ(object_attr_setlong_array(x, S("arr"), 5, five), 0);
    EXPECT_EQ(x->arrcount, 5);
    // The -1 values are markers. Two of the five values fit, so slots 0 and 1 are filled and slot
    // 2 must keep its -1, while the answer is still 5. A caller has to limit its loop to its own
    // room, not to the answer.
    int64_t room[3] = {-1, -1, -1};
    EXPECT_EQ(object_attr_getlong_array(x, S("arr"), 2, room), 5);
    EXPECT_EQ(room[0], 10);
    EXPECT_EQ(room[1], 20);
    EXPECT_EQ(room[2], -1);

    // The same long values read as doubles: the getter converts each atom, so 50 arrives as 50.0.
    double d[5];
    EXPECT_EQ(object_attr_getdouble_array(x, S("arr"), 5, d), 5);
    EXPECT_EQ(d[4], 50.0);
    // Setting two values replaces the former five, so the count answered is now 2. The 255 has its
    // top bit set and would come back wrong if the sign were not undone.
    const unsigned char bytes[] = {1, 255};
    object_attr_setchar_array(x, S("arr"), 2, bytes);
    unsigned char back[2];
    EXPECT_EQ(object_attr_getchar_array(x, S("arr"), 2, back), 2);
    EXPECT_EQ(back[1], 255);
    // The array calls also work on attributes of one value, with a count of 1. 1.5 is exact in
    // binary, so the comparison needs no tolerance.
    const float fl[] = {1.5f};
    object_attr_setfloat_array(x, S("f"), 1, fl);
    float fback = 0;
    EXPECT_EQ(object_attr_getfloat_array(x, S("f"), 1, &fback), 1);
    EXPECT_EQ(fback, 1.5f);
    symbol *syms[] = {S("a")};
    object_attr_setsym_array(x, S("s"), 1, syms);
    symbol *sback = nullptr;
    EXPECT_EQ(object_attr_getsym_array(x, S("s"), 1, &sback), 1);
    EXPECT_EQ(sback, S("a"));

    // Reading an absent attribute answers a count of 0, whereas writing from a null array is an
    // error, -1.
    EXPECT_EQ(object_attr_getlong_array(x, S("nothing"), 2, room), 0);
    EXPECT_EQ(object_attr_setlong_array(x, S("arr"), 1, nullptr), -1);
}

// Without offset, getter and setter the attribute keeps its values itself, so their number is not
// tied to a field. Each of the 300 values is different, so values cut off, repeated or shifted
// would all show in the comparison.
TEST_F(AttrTableTest, ArraySettersKeepMoreThan256Values) {
    Thing *x = make();
    ASSERT_EQ(object_addattr(x, attribute_new("big", S("atom_long"), 0, nullptr, nullptr)), 0);
    std::vector<int64_t> many(300);
    for (size_t i = 0; i < many.size(); i++) many[i] = int64_t(i);
    ASSERT_EQ(object_attr_setlong_array(x, S("big"), long(many.size()), many.data()), 0);
    std::vector<int64_t> back(300);
    EXPECT_EQ(object_attr_getlong_array(x, S("big"), 300, back.data()), 300);
    EXPECT_EQ(back, many);
}

// ---- tables ----------------------------------------------------------------------------------------------

TEST_F(AttrTableTest, AnInstanceAttributeHidesTheClassAttributeOfTheSameName) {
    Thing *x = make();
    Thing *other = make();
    void *classattr = class_attr_get(thing_class(), S("value"));
    ASSERT_NE(classattr, nullptr);
    // Has no offset, so its value lives in the attribute and not in the Thing. That is why
    // x->value stays 0 after the write by name below.
    void *own = attribute_new("value", S("long"), 0, nullptr, nullptr);
    ASSERT_EQ(object_addattr(x, own), 0);

    EXPECT_EQ(object_attr_get(x, S("value")), own);
    EXPECT_EQ(object_attr_get(other, S("value")), classattr);
    object_attr_setlong(x, S("value"), 8);
    EXPECT_EQ(object_attr_getlong(x, S("value")), 8);
    EXPECT_EQ(x->value, 0) << "the field belongs to the hidden class attribute";

    // Messages are answered by the class attribute first.
    void *found = nullptr;
    // Neither of the two possible answers, so the check for 0 proves that the call wrote it. Note
    // the precedence: lookup by name prefers the object's own attribute, lookup by message the
    // class's.
    long isget = -1;
    method fn = object_attr_method(x, S("value"), &found, &isget);
    EXPECT_EQ(found, classattr);
    EXPECT_EQ(isget, 0);
    EXPECT_EQ(fn, static_cast<attribute_common *>(classattr)->setter);
    // The prefix "get" is taken off to find the attribute: "getvalue" leads to "value" with isget
    // 1 and the getter, plain "value" to isget 0 and the setter.
    fn = object_attr_method(x, S("getvalue"), &found, &isget);
    EXPECT_EQ(isget, 1);
    EXPECT_EQ(fn, static_cast<attribute_common *>(classattr)->getter);
    EXPECT_EQ(class_attr_method(thing_class(), S("getf"), &found, &isget), static_cast<attribute_common *>(
                                                                              class_attr_get(thing_class(), S("f")))
                                                                              ->getter);

    // Names: the class's first, each name once, then the object's own.
    ASSERT_EQ(object_addattr(x, attribute_new("extra", S("long"), 0, nullptr, nullptr)), 0);
    // The array of names is allocated for the caller, who frees the array but not the symbols in
    // it.
    long n = 0;
    symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &n, &names), 0);
    std::vector<std::string> got;
    for (long i = 0; i < n; i++) got.push_back(names[i]->name);
    sysmem_freeptr(names);
    // Seven class attributes plus "extra" make 8. The object's own "value" adds nothing, as that
    // name is already listed from the class.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.back(), "extra");
    EXPECT_EQ(std::count(got.begin(), got.end(), "value"), 1);
}

TEST_F(AttrTableTest, AddingChuckingAndDeletingInstanceAttributes) {
    Thing *x = make();
    EXPECT_EQ(object_chuckattr(x, S("a")), -1) << "no store yet";
    EXPECT_EQ(object_deleteattr(x, S("a")), -1);
    // -2 marks unusable arguments, here a null object or an attribute without a name; -1 above
    // means there was nothing to remove from.
    EXPECT_EQ(object_addattr(nullptr, nullptr), -2);
    EXPECT_EQ(object_chuckattr(nullptr, S("a")), -2);
    // Both tables refuse it, so neither takes it over and the test must see to its freeing through
    // keep.
    void *nameless = keep(attribute_new(nullptr, S("long"), 0, nullptr, nullptr));
    EXPECT_EQ(object_addattr(x, nameless), -2);
    EXPECT_EQ(class_addattr(thing_class(), nameless), -2);

    void *client = listen(x);
    void *a = attribute_new("a", S("long"), 0, nullptr, nullptr);
    void *b = attribute_new("b", S("long"), 0, nullptr, nullptr);
    ASSERT_EQ(object_addattr(x, a), 0);
    ASSERT_EQ(object_addattr(x, b), 0);
    EXPECT_EQ(heard_by(client), (std::vector<std::string>{"attr_added", "attr_added"}));
    EXPECT_EQ(heard.back().data, b);

    // Takes the attribute out of the table and leaves it to the caller, who must free it.
    // object_deleteattr below does both.
    EXPECT_EQ(object_chuckattr(x, S("a")), 0);
    EXPECT_EQ(object_attr_get(x, S("a")), nullptr);
    EXPECT_TRUE(kiv::object_is_valid(a)) << "chucking does not free";
    object_free(a);

    heard.clear();
    EXPECT_EQ(object_deleteattr(x, S("b")), 0);
    EXPECT_EQ(heard_by(client), std::vector<std::string>{"attr_deleted"});
    // b has been freed by now. Its pointer still serves for comparison but must not be followed.
    EXPECT_EQ(heard.back().data, b);
    EXPECT_FALSE(kiv::object_is_valid(b));
    // Answers 0 because the object has a store by now; the same call answered -1 at the top of the
    // test, when no store existed.
    EXPECT_EQ(object_deleteattr(x, S("b")), 0) << "a name not there";
}

TEST_F(AttrTableTest, AClassAttrGetMethodSuppliesAttributesTheTablesLack) {
    // The class method merely hands out this pointer and no table holds the attribute, so the test
    // keeps it for freeing.
    virtual_attr = keep(attribute_new("virtual", S("long"), 0, nullptr, nullptr));
    Thing *x = make(virtual_class());
    EXPECT_EQ(object_attr_get(x, S("virtual")), virtual_attr);
    EXPECT_EQ(object_attr_get(x, S("other")), nullptr);
    // Reading and writing use the same lookup, so a supplied attribute works like one from a table
    // and holds the 3 itself.
    object_attr_setlong(x, S("virtual"), 3);
    EXPECT_EQ(object_attr_getlong(x, S("virtual")), 3);
}

TEST_F(AttrTableTest, ClassesWithoutAttributeMethodsListNoNames) {
    Thing *x = make(mute_class());
    // 77 and the odd pointer are markers: the call reports success, 0, yet leaves both outputs as
    // they were. A caller therefore has to set them to 0 and null beforehand, or it will use and
    // free garbage.
    long n = 77;
    symbol **names = reinterpret_cast<symbol **>(&n);
    EXPECT_EQ(object_attr_getnames(x, &n, &names), 0);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(names, reinterpret_cast<symbol **>(&n));
    void *found = nullptr;
    long isget = 0;
    EXPECT_EQ(object_attr_method(x, S("value"), &found, &isget), nullptr);
}

// ---- messages named after attributes -----------------------------------------------------------------------

TEST_F(AttrTableTest, AttributesAnswerMessagesNamedAfterThemUnlessTheClassSaysNo) {
    Thing *x = make();
    atom seven = L(7);
    typedmess(x, S("value"), 1, &seven);
    EXPECT_EQ(x->value, 7);
    void *attr = object_attr_get(x, S("value"));
    EXPECT_TRUE(flags_of(attr) & ATTR_FLAG_CHANGED);

    // Not writable by the user: the message is not routed.
    typedmess(x, S("hidden"), 1, &seven);
    EXPECT_EQ(x->hidden, 0);

    Thing *mute = make(mute_class());
    // Drops earlier posts, so the complaint found below can come from this message alone.
    kiv::test::clear_posts();
    typedmess(mute, S("value"), 1, &seven);
    EXPECT_EQ(mute->value, 0);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "doesn't understand \"value\""));
}

// The dump goes to the object's "dumpout" method under the bare name: "getvalue" arrives as
// "value" with the single atom 42.
TEST_F(AttrTableTest, GetPlusTheNameDumpsTheValue) {
    Thing *x = make();
    x->value = 42;
    typedmess(x, S("getvalue"), 0, nullptr);
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].object, x);
    EXPECT_EQ(dumped[0].name, "value");
    EXPECT_EQ(text_of(dumped[0].atoms), "42");

    // Called directly for a name that is no attribute: no values.
    object_attr_getdump(x, S("getnothing"), 0, nullptr);
    ASSERT_EQ(dumped.size(), 2u);
    EXPECT_EQ(dumped[1].name, "nothing");
    EXPECT_TRUE(dumped[1].atoms.empty());

    // A dead object is reported and nothing is called.
    Thing *dead = static_cast<Thing *>(object_alloc(thing_class()));
    object_free(dead);
    object_attr_getdump(dead, S("getvalue"), 0, nullptr);
    EXPECT_EQ(dumped.size(), 2u);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "zgetfn (dumpout): corrupt object"));
}

TEST_F(AttrTableTest, DumpoutWrapAddsAGetMethodForEveryReadableAttribute) {
    class_record *c = class_new("attrtable_wrapped", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_addmethod(c, as_method(&record_dumpout), "dumpout", atomtype_cant, 0);
    // Both attributes share one field and differ just in the flag, so the flag alone decides which
    // one gets a "get" method.
    add_offset(c, "shown", "atom_long", offsetof(Thing, value));
    add_offset(c, "secret", "atom_long", offsetof(Thing, value), ATTR_FLAG_GET_OPAQUE_USER);
    // Comes after the dumpout method and the attributes are in place, since it works from what the
    // class has at that moment, and before the class is registered.
    EXPECT_EQ(class_dumpout_wrap(c), 0);
    EXPECT_NE(kiv::class_entry_lookup(c, S("getshown")), nullptr);
    EXPECT_EQ(kiv::class_entry_lookup(c, S("getsecret")), nullptr);
    class_register(nobox(), c);
    Thing *x = make(c);
    x->value = 3;
    typedmess(x, S("getshown"), 0, nullptr);
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(text_of(dumped[0].atoms), "3");

    // A class with neither a dumpout method nor attributes: the wrap answers -1.
    class_record *bare = class_new("attrtable_bare", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    EXPECT_EQ(class_dumpout_wrap(bare), -1);
}

// ---- changed mark and notifications ----------------------------------------------------------------------

kiv_err failing_setter(void *, void *, long, atom *) { return -1; }

TEST_F(AttrTableTest, SettingByNameMarksTheAttributeAndNotifiesEvenWhenTheSetterFails) {
    Thing *x = make();
    void *client = listen(x);
    void *attr = object_attr_get(x, S("f"));
    clear_changed(attr);

    EXPECT_EQ(object_attr_setfloat(x, S("f"), 1.5), 0);
    EXPECT_TRUE(flags_of(attr) & ATTR_FLAG_CHANGED);
    ASSERT_EQ(heard_by(client), std::vector<std::string>{"attr_modified"});
    EXPECT_EQ(heard.back().sender, x);
    EXPECT_EQ(heard.back().data, attr);

    // The setter reports failure, and still the mark is set and clients hear "attr_modified". Code
    // that must know whether the value was taken has to look at the result, not at the
    // notification.
    void *broken = attribute_new("broken", S("long"), 0, nullptr, as_method(&failing_setter));
    ASSERT_EQ(object_addattr(x, broken), 0);
    // Adding the attribute has just sent "attr_added"; without this the comparison below would see
    // two messages.
    heard.clear();
    EXPECT_EQ(object_attr_setlong(x, S("broken"), 1), -1);
    EXPECT_TRUE(flags_of(broken) & ATTR_FLAG_CHANGED);
    EXPECT_EQ(heard_by(client), std::vector<std::string>{"attr_modified"});

    EXPECT_EQ(object_attr_setlong(x, S("nothing"), 1), -1);
    long n = 0;
    atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(x, S("nothing"), &n, &av), -1);
    EXPECT_EQ(object_attr_setvalueof(nullptr, S("f"), 0, nullptr), -1);
}

// The method found under the attribute's name can be called directly with a count and atoms. It
// stores and notifies, but setting the changed mark belongs to the calls by name and to typedmess.
TEST_F(AttrTableTest, ADirectMethodCallSetsAndNotifiesButDoesNotMark) {
    Thing *x = make();
    void *client = listen(x);
    void *attr = object_attr_get(x, S("value"));
    clear_changed(attr);
    atom nine = L(9);
    object_method(x, S("value"), 1, &nine);
    EXPECT_EQ(x->value, 9);
    EXPECT_EQ(heard_by(client), std::vector<std::string>{"attr_modified"});
    EXPECT_FALSE(flags_of(attr) & ATTR_FLAG_CHANGED);
    // method_false_fn is what stands for a missing method, so any other answer means that
    // "getvalue" resolves to something callable.
    EXPECT_NE(object_getmethod(x, S("getvalue")), kiv::method_false_fn());
}

// Splits text at blanks into symbol atoms, filling the caller's buffer.
kiv_err setparse_double(long *count, atom **atoms, const char *text) {
    long n = 0;
    std::string word;
    // The added blank ends the last word, which would otherwise be left in the buffer: "f nothing
    // f" gives three words, not two.
    std::string s = std::string(text) + " ";
    for (char ch : s) {
        if (ch != ' ') {
            word += ch;
            continue;
        }
        if (word.empty()) continue;
        // On entry count is the room in the caller's buffer, on return the number of atoms
        // written. Words beyond the room are dropped.
        if (n < *count) atom_setsym(&(*atoms)[n++], gensym(word.c_str()));
        word.clear();
    }
    *count = n;
    return 0;
}

TEST_F(AttrTableTest, TouchingMarksAndNotifies) {
    kiv::string_seams().setparse = setparse_double;
    Thing *x = make();
    void *client = listen(x);
    void *value = object_attr_get(x, S("value"));
    void *f = object_attr_get(x, S("f"));
    clear_changed(value);
    clear_changed(f);

    EXPECT_EQ(object_attr_touch(x, S("value")), 0);
    EXPECT_TRUE(flags_of(value) & ATTR_FLAG_CHANGED);
    EXPECT_EQ(object_attr_touch(x, S("nothing")), -1);

    heard.clear();
    // The unknown name in the middle makes the result -1 but does not stop the parse: f is touched
    // before and after it, hence two notifications.
    EXPECT_EQ(object_attr_touch_parse(x, "f nothing f"), -1);
    EXPECT_TRUE(flags_of(f) & ATTR_FLAG_CHANGED);
    EXPECT_EQ(heard_by(client), (std::vector<std::string>{"attr_modified", "attr_modified"}));
}

TEST_F(AttrTableTest, UserPermissionsByName) {
    Thing *x = make();
    EXPECT_EQ(object_attr_usercanget(x, S("value")), 1);
    EXPECT_EQ(object_attr_usercanset(x, S("value")), 1);
    EXPECT_EQ(object_attr_usercanget(x, S("hidden")), 0);
    EXPECT_EQ(object_attr_usercanset(x, S("hidden")), 0);
    // A missing attribute answers like a forbidden one, so 0 does not tell the two apart.
    EXPECT_EQ(object_attr_usercanget(x, S("nothing")), 0);
}

// ---- targets and object boxes ---------------------------------------------------------------------------

TEST_F(AttrTableTest, AClassTargetHoldsTheValueAndBothAreNotified) {
    Thing *proxy = make(proxy_class());
    Thing *target = make();
    proxy->delegate = target;
    void *pc = listen(proxy);
    void *tc = listen(target);
    EXPECT_EQ(object_attr_gettarget(proxy, S("value")), target);
    // An object whose class has no "attr_gettarget" is its own target.
    EXPECT_EQ(object_attr_gettarget(target, S("value")), target);

    // The value lands in the target's field and the proxy's stays 0, while a read through the
    // proxy finds the 4 again. The client of each object hears of the change exactly once.
    EXPECT_EQ(object_attr_setlong(proxy, S("value"), 4), 0);
    EXPECT_EQ(target->value, 4);
    EXPECT_EQ(proxy->value, 0);
    EXPECT_EQ(object_attr_getlong(proxy, S("value")), 4);
    EXPECT_EQ(heard_by(pc), std::vector<std::string>{"attr_modified"});
    EXPECT_EQ(heard_by(tc), std::vector<std::string>{"attr_modified"});
}

void *g_box = nullptr;
void *g_held = nullptr;
// Treats just g_box as an object box, so held and the clients are handled as ordinary objects
// while the doubles are in place.
long isnewex_double(void *x) { return x == g_box ? 1 : 0; }
void *held_double(void *box) { return box == g_box ? g_held : nullptr; }

TEST_F(AttrTableTest, AnObjectBoxPassesAttributeAccessToItsObject) {
    g_box = make(virtual_class());  // a class without a "value" attribute
    Thing *held = make();
    g_held = held;
    held->value = 6;
    kiv::attribute_seams().isnewex = isnewex_double;
    kiv::attribute_seams().box_heldobject = held_double;
    void *bc = listen(g_box);
    void *hc = listen(held);

    EXPECT_EQ(object_attr_getlong(g_box, S("value")), 6);
    EXPECT_EQ(object_attr_setlong(g_box, S("value"), 2), 0);
    EXPECT_EQ(held->value, 2);
    // Unlike with a class target, only the box's clients are told; those of the held object hear
    // nothing, although its field has changed.
    EXPECT_EQ(heard_by(bc), std::vector<std::string>{"attr_modified"});
    EXPECT_TRUE(heard_by(hc).empty());

    // A box that holds nothing is looked at itself.
    g_held = nullptr;
    EXPECT_EQ(object_attr_setlong(g_box, S("value"), 1), -1);
}

// ---- class registration, cloning, sticky settings, legacy seams -----------------------------------------------

std::vector<void *> prototyped;
// Records which attributes class registration passes on, so the test can tell that it was just the
// one with a "default".
void prototype_double(class_record *, void *attr) { prototyped.push_back(attr); }
// Declares every attribute styleable, so whether a name is collected depends on its "style" alone.
long styleable_double(void *) { return 1; }

// A class whose attributes carry the given styles (null: no style), the first
// with a "default" of its own; registered in "box".
class_record *styled_class(const char *name, const std::vector<const char *> &styles, std::vector<void *> *attrs) {
    // Names the attributes a0, a1 and so on. They share one field because the tests look at their
    // own attributes, not at values. Those are attached before class_register, which reads them.
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    for (size_t i = 0; i < styles.size(); i++) {
        std::string an = "a" + std::to_string(i);
        void *a = attr_offset_new(an.c_str(), S("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, value)));
        if (i == 0) {
            atom one = L(1);
            object_addattr(a, attribute_new_atoms("default", S("long"), 0, 1, &one));
        }
        if (styles[i]) {
            // kiv::test::S makes an atom holding a symbol, while the S of this file makes the
            // symbol itself.
            atom st = kiv::test::S(styles[i]);
            object_addattr(a, attribute_new_atoms("style", S("symbol"), 0, 1, &st));
        }
        class_addattr(c, a);
        attrs->push_back(a);
    }
    EXPECT_EQ(class_register(gensym("box"), c), 0);
    return c;
}

// A null table counts as not having the key, so a class that collected no names fails an
// expectation instead of crashing the test.
bool has_key(hashtab *t, const char *key) {
    void *v = nullptr;
    return t && hashtab_lookup(t, gensym(key), &v) == 0;
}

TEST_F(AttrTableTest, RegisteringAClassFreezesItsTableAndCollectsDefaultsAndStyles) {
    prototyped.clear();
    // The doubles must be in place before styled_class runs, because registration inside it calls
    // them.
    kiv::attribute_seams().prototype_enter = prototype_double;
    kiv::services().styles.attr_isstyleable = styleable_double;

    std::vector<void *> attrs;
    class_record *c = styled_class("attrtable_styled", {"rgba", "rgba", nullptr}, &attrs);
    EXPECT_EQ(c->attributes->readonly, 1);
    // Of the three attributes just a0 has a "default", so it is the sole one passed on. The style
    // names, in contrast, hold a0 and a1 but not the unstyled a2.
    EXPECT_EQ(prototyped, std::vector<void *>{attrs[0]});
    auto *names = static_cast<hashtab *>(class_extra_lookup(c, S("stylenames")));
    EXPECT_TRUE(has_key(names, "a0"));
    EXPECT_TRUE(has_key(names, "a1"));
    EXPECT_FALSE(has_key(names, "a2"));
    EXPECT_EQ(class_extra_lookup(c, S("file")), nullptr);

    // A style ending in "file" names the class's file attribute.
    attrs.clear();
    c = styled_class("attrtable_filed", {"imagefile"}, &attrs);
    EXPECT_TRUE(has_key(static_cast<hashtab *>(class_extra_lookup(c, S("stylenames"))), "a0"));
    EXPECT_EQ(class_extra_lookup(c, S("file")), S("a0"));
}

TEST_F(AttrTableTest, AClonedObjectGetsCopiesOfTheInstanceAttributes) {
    Thing *x = make();
    void *own = attribute_new("own", S("long"), 0, nullptr, nullptr);
    ASSERT_EQ(object_addattr(x, own), 0);
    object_attr_setlong(x, S("own"), 11);
    // The clone comes from the library and not from make, so it is kept for freeing.
    auto *y = static_cast<Thing *>(keep(object_clone_generic(x)));
    ASSERT_NE(y, nullptr);
    void *copy = object_attr_get(y, S("own"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    EXPECT_EQ(object_attr_getlong(y, S("own")), 11);
    // Writing 12 to the copy must leave 11 in the original, which shows that the two attributes do
    // not share their value.
    object_attr_setlong(y, S("own"), 12);
    EXPECT_EQ(object_attr_getlong(x, S("own")), 11);
    EXPECT_EQ(object_attrhash_apply(nullptr, nullptr), 0);
}

TEST_F(AttrTableTest, StickySettingsBecomeAttributesOfNewAttributesAndMethods) {
    class_record *c = class_new("attrtable_sticky", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    atom cat = kiv::test::S("Color");
    // Has to come before class_addattr: a sticky setting is given to attributes as they are added.
    class_sticky(c, S("sticky_attr"), S("category"), attribute_new_atoms("category", S("symbol"), 0, 1, &cat));
    void *attr = attr_offset_new("tint", S("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, value)));
    ASSERT_EQ(class_addattr(c, attr), 0);
    EXPECT_EQ(object_attr_getsym(attr, S("category")), S("Color"));

    atom yes = L(1);
    class_sticky(c, S("sticky_method"), S("undocumented"),
                 attribute_new_atoms("undocumented", S("long"), 0, 1, &yes));
    // Added after the sticky setting, which works for methods in the same way; the result can be
    // read on the method's object.
    class_addmethod(c, as_method(&record_dumpout), "dumpout", atomtype_cant, 0);
    void *mo = class_getmethod_object(c, S("dumpout"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getlong(mo, S("undocumented")), 1);
}

TEST_F(AttrTableTest, TheLegacySeamsAddOrSetAttributes) {
    Thing *x = make();
    kiv::LegacySeams &l = kiv::legacy_seams();
    EXPECT_EQ(l.object_attr_setlong_add(x, S("overridden"), 1, 0), 0);
    void *attr = object_attr_get(x, S("overridden"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getlong(x, S("overridden")), 1);
    // The name exists by now, so the same call sets the value from 1 to 2. The unchanged attribute
    // pointer proves that no second one was added.
    EXPECT_EQ(l.object_attr_setlong_add(x, S("overridden"), 2, 0), 0);
    EXPECT_EQ(object_attr_get(x, S("overridden")), attr) << "set, not added again";
    EXPECT_EQ(object_attr_getlong(x, S("overridden")), 2);
    EXPECT_EQ(l.object_attr_setsym_add(x, S("derived"), S("base"), 0), 0);
    EXPECT_EQ(object_attr_getsym(x, S("derived")), S("base"));

    atom obj = kiv::test::O(x);
    // Attributes can carry attributes of their own, and the seam below reads an object from one of
    // those.
    ASSERT_EQ(object_addattr(attr, attribute_new_atoms("typedfun", S("object"), 0, 1, &obj)), 0);
    EXPECT_EQ(l.attr_attr_getobj(attr, S("typedfun")), x);
    EXPECT_EQ(l.class_addattr(nullptr, attr), -1);
}

// Each round takes a fresh object without a store, so four threads may all try to create it at
// once. If two stores were made, the names in one would be lost and the count would fall below 7 +
// 4 = 11. Twenty rounds give a rare clash more chances to appear.
TEST_F(AttrTableTest, ThreadsAddingTheFirstAttributesShareOneTable) {
    for (int round = 0; round < 20; round++) {
        Thing *x = make();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([x, t] {
                std::string name = "racer" + std::to_string(t);
                object_addattr(x, attribute_new(name.c_str(), S("long"), 0, nullptr, nullptr));
            });
        // All threads are joined before the names are read, so the count is taken from a finished
        // table.
        for (auto &t : threads) t.join();
        long n = 0;
        symbol **names = nullptr;
        object_attr_getnames(x, &n, &names);
        sysmem_freeptr(names);
        EXPECT_EQ(n, 7 + 4) << "round " << round;
    }
}

}  // namespace

namespace {

// A read-only attribute that reads through a getter of its own has no
// setter: setting it by name answers -1 and leaves its offset's field (here
// an object pointer) alone; without a getter of its own the default setter
// stays, as it does for any attribute that is not read-only.
kiv_err thing_value_twice(Thing *x, void *, long *ac, atom **av) {
    // atom_alloc provides the room for the answer before it is written; if that fails, the getter
    // reports -1 and writes nothing. For a value of 21 it answers 42.
    char allocated = 0;
    if (atom_alloc(ac, av, &allocated) != KIV_ERR_NONE) return -1;
    atom_setlong(*av, x->value * 2);
    return KIV_ERR_NONE;
}

TEST_F(AttrTableTest, AComputedReadOnlyAttributeHasNoSetterAndKeepsItsOffsetsField) {
    // The first three attributes compute their value: one with an offset, one as an array, one
    // with no offset at all. The two offsets point at o, not at value, so a default setter would
    // show by overwriting that pointer.
    static class_record *c = [] {
        class_record *k = class_new("attrtable_computed", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
        class_addattr(k, attr_offset_new("twice", S("long"), ro, as_method(&thing_value_twice), nullptr,
                                         long(offsetof(Thing, o))));
        class_addattr(k, attr_offset_array_new("twicearray", S("long"), 1, ro, as_method(&thing_value_twice),
                                               nullptr, 0, long(offsetof(Thing, o))));
        class_addattr(k, attribute_new("twicevalue", S("long"), ro, as_method(&thing_value_twice), nullptr));
        class_addattr(k, attr_offset_new("plain", S("object"), ro, nullptr, nullptr, long(offsetof(Thing, delegate))));
        class_register(nobox(), k);
        return k;
    }();
    Thing *x = make(c);
    x->value = 21;
    // A known pointer that is not null, so any write through the offset would be noticed in the
    // check after each set.
    x->o = x;
    for (const char *name : {"twice", "twicearray", "twicevalue"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(object_attr_setlong(x, S(name), 0x4141414141), -1);
        EXPECT_EQ(x->o, x);
        EXPECT_EQ(object_attr_getlong(x, S(name)), 42);
    }
    // A read-only field without a getter of its own is set by the default setter.
    EXPECT_EQ(object_attr_setobj(x, S("plain"), x), KIV_ERR_NONE);
    EXPECT_EQ(x->delegate, x);
}

}  // namespace
