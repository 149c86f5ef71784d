// Tests of attribute objects: value types and the default accessors of the
// four attribute classes, the messages every attribute answers, clipping and
// procedure filters, cloning, thread-specific values, display text and the
// count format.
#include "kernel/attribute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::method_as;
using kiv::test::F;
using kiv::test::L;
using kiv::test::O;

// In this file S gives a symbol, because message names and types need one. The support function of
// the same name gives an atom, so it is reached through A below and is not among the using
// declarations.
symbol *S(const char *t) { return gensym(t); }
atom A(const char *t) { return kiv::test::S(t); }

// Memory an offset attribute reads and writes (owners need not be objects).
struct Owner {
    // Part of the layout, so every offset taken below counts from the start of this header. The
    // tests leave it zeroed.
    object_header header;
    unsigned char c;
    int32_t l;
    int64_t al;
    float f32;
    double f64;
    symbol *s;
    void *o;
    atom a;
    // Sixteen bits wide, for the type "filepath".
    int16_t path;
    int64_t arr[4];
    // The element count of arr for those array attributes that are given its offset; the others
    // never touch it.
    int32_t arrcount;
};

// Sends "set" / "get" the way other parts of the runtime do.
long send_set(void *attr, void *owner, std::vector<atom> atoms) {
    // The error code travels in the pointer-sized result of object_method, so it is narrowed
    // through intptr_t. An empty list is sent as a null pointer, since data() of an empty vector
    // need not be null.
    return long(reinterpret_cast<intptr_t>(
        object_method(attr, S("set"), owner, long(atoms.size()), atoms.empty() ? nullptr : atoms.data())));
}

std::vector<atom> send_get(void *attr, void *owner) {
    // A zero count and a null array ask the getter to allocate. The caller then owns the block, so
    // it is copied and released here.
    long n = 0;
    atom *av = nullptr;
    object_method(attr, S("get"), owner, &n, &av);
    std::vector<atom> out(av, av + n);
    sysmem_freeptr(av);
    return out;
}

// Reads through the getter alone, without the get filter: what is stored.
std::vector<atom> raw_get(void *attr, void *owner) {
    // The cast relies on the common part standing first in each attribute record. Comparing this
    // result with send_get shows on which side a filter acted.
    auto *c = static_cast<attribute_common *>(attr);
    long n = 0;
    atom *av = nullptr;
    method_as<attr_getter>(c->getter)(owner, attr, &n, &av);
    std::vector<atom> out(av, av + n);
    sysmem_freeptr(av);
    return out;
}

// A readable form for comparisons. The %g format writes 3.0 as "3", the same as a long, so tests
// that care about the kind must also check the tag. A null object shows as "<obj>" too.
std::string text_of(const std::vector<atom> &atoms) {
    std::string out;
    for (const atom &a : atoms) {
        if (!out.empty()) out += " ";
        switch (a.tag) {
            case atomtype_long: out += std::to_string(a.value.l); break;
            case atomtype_float: {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%g", a.value.f);
                out += buf;
                break;
            }
            case atomtype_sym: out += a.value.s->name; break;
            case atomtype_dollar: out += "$" + std::to_string(a.value.l); break;
            case atomtype_obj: out += "<obj>"; break;
            default: out += "?";
        }
    }
    return out;
}

// Creates by class name, for classes whose creation function is not used here. The name goes as a
// plain C string but the type as a symbol, and the two nulls stand for getter and setter, which
// selects the defaults.
void *nobox_new(const char *classname, const char *name, symbol *type, long flags) {
    return object_new(S("nobox"), S(classname), name, type, flags, nullptr, nullptr);
}

// Gives each test registered classes, no leftover posts and its original string hooks, and frees
// what the test handed to keep().
class AttributeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before every test, which works because a repeated call changes nothing.
        kiv::attributes_classinit();
        // Saved by value, so TearDown can undo a test that replaces a function in it.
        saved_seams_ = kiv::string_seams();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        kiv::string_seams() = saved_seams_;
        // Validity is asked just before each free, because a test may already have freed the
        // object itself.
        for (void *x : made_)
            if (kiv::object_is_valid(x)) object_free(x);
        kiv::test::clear_posts();
    }
    // Returns its argument so that it can wrap a creation call. A filter installed on an attribute
    // is not kept, since the attribute frees it.
    void *keep(void *x) {
        made_.push_back(x);
        return x;
    }
    // The null accessors select the default getter and setter, which read and write the owner's
    // memory at the given offset.
    void *offset_attr(const char *type, size_t offset) {
        return keep(attr_offset_new("test", S(type), 0, nullptr, nullptr, long(offset)));
    }

private:
    kiv::StringSeams saved_seams_{};
    std::vector<void *> made_;
};

// ---- classes -----------------------------------------------------------------------------------------

TEST_F(AttributeTest, TheSixClassesAreRegisteredInNobox) {
    for (const char *name : {"attribute", "attribute_threadspecific", "attr_offset", "attr_offset_array",
                             "attr_filter_clip", "attr_filter_proc"})
        EXPECT_NE(class_getifloaded(S("nobox"), S(name)), nullptr) << name;
    kiv::attributes_classinit();  // again: nothing changes
    // The class record must be the same after the second call, or attributes made earlier would
    // belong to another class.
    EXPECT_EQ(class_getifloaded(S("nobox"), S("attribute")), kiv::attribute_class());
}

// ---- value types through an offset attribute -------------------------------------------------------------

TEST_F(AttributeTest, EveryTypeConvertsBetweenAtomsAndItsStoredForm) {
    // Only its address matters: the types "object" and "pointer" store a pointer without needing a
    // real object behind it.
    static int thing;
    struct Case {
        const char *type;
        size_t offset;
        atom in;
        std::function<bool(const Owner &)> stored;
        std::string read;
    };
    // Integers keep just the low bits of their stored width: 300 in a char is 300 - 256 = 44,
    // 4294967297 in a 32-bit long is 1, and 70000 in a 16-bit path is 70000 - 65536 = 4464. A char
    // reads back unsigned, so -56 returns as 200. Floats lose their fraction in an integer field.
    const Case cases[] = {
        {"char", offsetof(Owner, c), L(200), [](const Owner &o) { return o.c == 200; }, "200"},
        {"char", offsetof(Owner, c), L(-56), [](const Owner &o) { return o.c == 200; }, "200"},
        {"char", offsetof(Owner, c), L(300), [](const Owner &o) { return o.c == 44; }, "44"},
        {"long", offsetof(Owner, l), L(-7), [](const Owner &o) { return o.l == -7; }, "-7"},
        {"long", offsetof(Owner, l), L(4294967297LL), [](const Owner &o) { return o.l == 1; }, "1"},
        {"int32", offsetof(Owner, l), F(12.9), [](const Owner &o) { return o.l == 12; }, "12"},
        {"atom_long", offsetof(Owner, al), L(4294967297LL), [](const Owner &o) { return o.al == 4294967297LL; },
         "4294967297"},
        {"float32", offsetof(Owner, f32), F(0.1), [](const Owner &o) { return o.f32 == 0.1f; }, "0.1"},
        {"float64", offsetof(Owner, f64), L(3), [](const Owner &o) { return o.f64 == 3.0; }, "3"},
        {"symbol", offsetof(Owner, s), A("foo"), [](const Owner &o) { return o.s == gensym("foo"); }, "foo"},
        {"object", offsetof(Owner, o), O(&thing), [](const Owner &o) { return o.o == &thing; }, "<obj>"},
        {"pointer", offsetof(Owner, o), L(5), [](const Owner &o) { return o.o == nullptr; }, "<obj>"},
        {"atom", offsetof(Owner, a), A("bar"),
         [](const Owner &o) { return o.a.tag == atomtype_sym && o.a.value.s == gensym("bar"); }, "bar"},
        {"filepath", offsetof(Owner, path), L(70000), [](const Owner &o) { return o.path == 4464; }, "4464"},
    };
    for (const Case &c : cases) {
        Owner owner{};
        // Preset to a non-null pointer, so that the null expected in the "pointer" row proves that
        // a long atom really stored something.
        owner.o = &thing;
        void *attr = offset_attr(c.type, c.offset);
        EXPECT_EQ(send_set(attr, &owner, {c.in}), 0) << c.type;
        EXPECT_TRUE(c.stored(owner)) << c.type << " from " << text_of({c.in});
        EXPECT_EQ(text_of(send_get(attr, &owner)), c.read) << c.type;
    }
    // Every type in the table must be known; an unknown one would have been posted.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(AttributeTest, AnUnknownTypeIsReportedAtEverySizeQueryAndReadsZero) {
    Owner owner{};
    // A marker value that shows whether the set wrote to the owner.
    owner.l = 99;
    void *attr = offset_attr("bogus", offsetof(Owner, l));
    send_set(attr, &owner, {L(5)});
    EXPECT_EQ(owner.l, 99) << "nothing is stored";
    EXPECT_EQ(text_of(send_get(attr, &owner)), "0");
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "attribute: unknown type 'bogus'"));
    // Asked directly, a missing type has size 0 and is reported under the name 'NULL'. The posts
    // were drained above, so this message can only come from here.
    EXPECT_EQ(kiv::attr_type_size(nullptr), 0);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "attribute: unknown type 'NULL'"));
    EXPECT_EQ(kiv::attr_type_size(S("atom")), long(sizeof(atom)));
}

// ---- default accessors --------------------------------------------------------------------------------

TEST_F(AttributeTest, AValueAttributeGrowsEmptiesAndFillsACallersBuffer) {
    // The value lives in the attribute itself, so the messages below work with a null owner.
    void *attr = keep(attribute_new("v", S("long"), 0, nullptr, nullptr));
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "0") << "one zeroed element at creation";

    EXPECT_EQ(send_set(attr, nullptr, {L(1), L(2), F(3.7)}), 0);
    // The set replaced one element by three, and 3.7 was cut to 3 on its way into a long.
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "1 2 3");
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("getsize"))), 3);

    // A caller's buffer is filled up to its count.
    atom buf[2] = {A("x"), A("x")};
    // A non-null array pointer tells the getter to fill this memory instead of allocating. The
    // attribute holds three values, so the count of 2 is what limits the copy.
    atom *p = buf;
    long n = 2;
    object_method(attr, S("get"), nullptr, &n, &p);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(text_of({buf[0], buf[1]}), "1 2");

    // Zero atoms empty the value: count 0 and, without a buffer, a null array.
    send_set(attr, nullptr, {});
    // Emptying releases the value block instead of keeping one element, so code reading the record
    // must expect null.
    EXPECT_EQ(static_cast<attribute_record *>(attr)->value, nullptr);
    n = 0;
    atom *out = nullptr;
    object_method(attr, S("get"), nullptr, &n, &out);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);

    // "size" resizes, zero-filling growth.
    send_set(attr, nullptr, {L(4)});
    // The existing element survives the growth from one to three.
    object_method(attr, S("size"), 3);
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "4 0 0");
}

// Changing the type does not convert the stored bytes, so the element count must be judged against
// the size of the block. The next set allocates for the new type, and reading works again.
TEST_F(AttributeTest, ChangingTheTypeNeverOverrunsTheValueBlock) {
    void *attr = keep(attribute_new("t", S("char"), 0, nullptr, nullptr));
    send_set(attr, nullptr, {L(1), L(2)});
    object_method(attr, S("settype"), S("atom"));
    EXPECT_TRUE(send_get(attr, nullptr).empty()) << "two bytes hold no atom";
    send_set(attr, nullptr, {A("x"), A("y")});
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "x y");
}

TEST_F(AttributeTest, AttributeNewAtomsSetsTheValueAndGivesAnEmptySymbolAttributeTheEmptySymbol) {
    atom values[] = {F(1.5), F(2.5)};
    void *f = keep(attribute_new_atoms("f", S("float64"), 0, 2, values));
    EXPECT_EQ(text_of(send_get(f, nullptr)), "1.5 2.5");
    // No values are given, yet one element results: the empty symbol and not a null pointer, so
    // its name can be read without a check.
    void *s = keep(attribute_new_atoms("s", S("symbol"), 0, 0, nullptr));
    std::vector<atom> v = send_get(s, nullptr);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].value.s, gensym(""));
    // A null type falls back to "atom", the type that can hold any of the values.
    void *untyped = keep(attribute_new_atoms("u", nullptr, 0, 1, values));
    EXPECT_EQ(static_cast<attribute_common *>(untyped)->type, S("atom"));
}

TEST_F(AttributeTest, AnOffsetAttributeRefusesAnEmptySetAndLeavesTheOwnerAlone) {
    Owner owner{};
    owner.l = 42;
    void *attr = offset_attr("long", offsetof(Owner, l));
    auto *c = static_cast<attribute_common *>(attr);
    // The setter is called directly to see its error code. A list without atoms is refused with or
    // without an array pointer, because the single field in the owner cannot be emptied the way a
    // value attribute can.
    EXPECT_EQ(method_as<attr_setter>(c->setter)(&owner, attr, 0, nullptr), KIV_ERR_INVALID_PTR);
    atom one = L(1);
    EXPECT_EQ(method_as<attr_setter>(c->setter)(&owner, attr, 0, &one), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(owner.l, 42);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("getsize"))), 1);
}

TEST_F(AttributeTest, AnOffsetArrayClearsTheRestOrStoresItsCount) {
    struct Case {
        long countoffset;
        std::string after;
        int32_t count;
    };
    // A count offset of 0 means that there is no count field: the unused elements are cleared and
    // arrcount keeps its -1. With a field, the old 3 and 4 stay in memory, the count becomes 2,
    // and reading stops there.
    const Case cases[] = {{0, "7 8 0 0", -1}, {long(offsetof(Owner, arrcount)), "7 8 3 4", 2}};
    for (const Case &c : cases) {
        Owner owner{};
        for (int i = 0; i < 4; i++) owner.arr[i] = i + 1;
        // A value no set can store, so it tells an untouched count from a written one.
        owner.arrcount = -1;
        void *attr = keep(attr_offset_array_new("arr", S("atom_long"), 4, 0, nullptr, nullptr, c.countoffset,
                                                long(offsetof(Owner, arr))));
        send_set(attr, &owner, {L(7), L(8)});
        EXPECT_EQ(text_of({L(owner.arr[0]), L(owner.arr[1]), L(owner.arr[2]), L(owner.arr[3])}), c.after);
        EXPECT_EQ(owner.arrcount, c.count);
        EXPECT_EQ(text_of(send_get(attr, &owner)), c.countoffset ? "7 8" : "7 8 0 0");
    }
    // A count field is trusted only within the capacity.
    Owner owner{};
    // Far beyond the capacity of 4. Reading must stop at the capacity, or it would run past arr
    // into other memory.
    owner.arrcount = 1000;
    void *attr = keep(attr_offset_array_new("arr", S("atom_long"), 4, 0, nullptr, nullptr,
                                            long(offsetof(Owner, arrcount)), long(offsetof(Owner, arr))));
    EXPECT_EQ(send_get(attr, &owner).size(), 4u);
}

TEST_F(AttributeTest, AThreadSpecificAttributeKeepsOneValuePerThread) {
    // Made through its class by name, with the value type long, so a thread that has not set
    // anything yet reads one zero.
    void *attr = keep(nobox_new("attribute_threadspecific", "perthread", S("long"), 0));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(static_cast<attribute_common *>(attr)->name, S("perthread"));
    send_set(attr, nullptr, {L(5)});
    std::string other;
    std::thread t([&] {
        // The first read shows that the 5 stored by the main thread is not visible here. The
        // string is compared only after the join, so the threads never use it at the same time.
        other = text_of(send_get(attr, nullptr));
        send_set(attr, nullptr, {L(9)});
        other += " " + text_of(send_get(attr, nullptr));
    });
    t.join();
    EXPECT_EQ(other, "0 9");
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "5");

    // A clone has a slot of its own.
    void *clone = keep(object_clone(attr));
    ASSERT_NE(clone, nullptr);
    // With a shared slot, a set on the clone would change the original's value on the same thread.
    EXPECT_NE(static_cast<attribute_threadspecific_record *>(clone)->slot,
              static_cast<attribute_threadspecific_record *>(attr)->slot);
    EXPECT_EQ(text_of(send_get(clone, nullptr)), "0");
}

// ---- messages ------------------------------------------------------------------------------------------

TEST_F(AttributeTest, NamesTypesAndPermissionsFollowTheFlags) {
    // Each question looks at its own flag: SET_OPAQUE turns off "canset" but leaves "usercanset"
    // at 1, and GET_OPAQUE_USER does the reverse for reading.
    void *attr = keep(attribute_new("p", S("long"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_GET_OPAQUE_USER, nullptr, nullptr));
    // Turns the pointer-sized answer of a message into an integer that can be compared.
    auto ask = [&](const char *sel) { return reinterpret_cast<intptr_t>(object_method(attr, S(sel))); };
    EXPECT_EQ(ask("canget"), 1);
    EXPECT_EQ(ask("canset"), 0);
    EXPECT_EQ(ask("usercanget"), 0);
    EXPECT_EQ(ask("usercanset"), 1);
    EXPECT_EQ(ask("class_attribute"), 1);
    object_method(attr, S("setflags"), 0x12345);
    EXPECT_EQ(ask("getflags"), 0x12345);

    // A null name becomes the empty symbol, and below an empty type becomes "atom", so neither
    // getter hands out a null.
    object_method(attr, S("setname"), nullptr);
    EXPECT_EQ(object_method(attr, S("getname")), gensym(""));
    object_method(attr, S("settype"), gensym(""));
    EXPECT_EQ(object_method(attr, S("gettype")), S("atom"));

    // The read and write codes, in their order of precedence.
    struct Case {
        uint32_t flags;
        long get, set;
    };
    // The higher bit wins: 0x30000 holds 0x10000 and 0x20000 and gives 66, and 0xF0000 holds all
    // four and gives 68. The codes for writing follow the same order eight bits further up. With
    // none of its bits set, a side answers 8.
    const Case cases[] = {{0, 8, 8},
                          {0x10000, 65, 8},
                          {0x30000, 66, 8},
                          {0x50000, 67, 8},
                          {0xF0000, 68, 8},
                          {0x1000000, 8, 65},
                          {0x3000000, 8, 66},
                          {0x5000000, 8, 67},
                          {0x8000000, 8, 68}};
    for (const Case &c : cases) {
        object_method(attr, S("setflags"), long(c.flags));
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("getmethodtype"), S("get"))), c.get) << c.flags;
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("getmethodtype"), S("set"))), c.set) << c.flags;
        // A name that is neither "get" nor "set" gets the default code whatever the flags are.
        EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("getmethodtype"), S("other"))), 8);
    }
}

// Doubles the atoms in place, then hands them to the default setter, which it asks the attribute
// for. A custom setter must store the value itself or pass it on like this, since nothing else
// does.
kiv_err doubling_setter(void *owner, void *attr, long count, atom *atoms) {
    for (long i = 0; i < count; i++) atom_setlong(&atoms[i], atom_getlong(&atoms[i]) * 2);
    auto dflt = reinterpret_cast<method>(object_method(attr, gensym("set_default")));
    return method_as<attr_setter>(dflt)(owner, attr, count, atoms);
}

TEST_F(AttributeTest, SetMethodInstallsAnAccessorAndNullRestoresTheDefault) {
    void *attr = keep(attribute_new("m", S("long"), 0, nullptr, nullptr));
    object_method(attr, S("setmethod"), S("set"), as_method(&doubling_setter));
    EXPECT_EQ(reinterpret_cast<method>(object_method(attr, S("getmethod"), S("set"))), as_method(&doubling_setter));
    send_set(attr, nullptr, {L(4)});
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "8");
    // Null brings back the default setter and does not leave the attribute without one, so the
    // same 4 is now stored undoubled.
    object_method(attr, S("setmethod"), S("set"), nullptr);
    send_set(attr, nullptr, {L(4)});
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "4");
    // An unknown accessor name gives null instead of falling back to one of the two.
    EXPECT_EQ(object_method(attr, S("getmethod"), S("other")), nullptr);
}

// ---- filters -------------------------------------------------------------------------------------------------

TEST_F(AttributeTest, ClipAndScaleStoresScaledAndReadsBackUnscaled) {
    Owner owner{};
    void *attr = offset_attr("float64", offsetof(Owner, f64));
    // Scale 2 with both limits, 0 and 10, switched on. Scaling comes before clipping: 7 becomes
    // 14, is cut to 10 and reads back as 5, and -3 becomes -6, is raised to 0 and reads back as 0.
    ASSERT_EQ(attr_addfilter_clip_scale(attr, 2.0, 0.0, 10.0, 1, 1), 0);
    struct Case {
        double set, stored, read;
    };
    for (const Case &c : {Case{0.25, 0.5, 0.25}, Case{7, 10, 5}, Case{-3, 0, 0}}) {
        send_set(attr, &owner, {F(c.set)});
        EXPECT_DOUBLE_EQ(owner.f64, c.stored) << c.set;
        std::vector<atom> v = send_get(attr, &owner);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].tag, atomtype_float);
        EXPECT_DOUBLE_EQ(v[0].value.f, c.read) << c.set;
    }
    // Access by name's function goes through the filters too.
    auto setter = method_as<attr_setter>(kiv::attr_getmethod(attr, false));
    // The function returned for setting applies the filter just as the "set" message does, so 1 is
    // stored as 2.
    atom a = F(1);
    setter(&owner, attr, 1, &a);
    EXPECT_DOUBLE_EQ(owner.f64, 2.0);
}

TEST_F(AttributeTest, AClipFilterClampsAndRoundsToTheAttributesKind) {
    struct Case {
        const char *type;
        atom in;
        std::string out;
    };
    // The result takes the kind of the attribute, not of the incoming atom: -3 given as a long is
    // stored as the float 0, and 0.9 in a long attribute becomes 0. A symbol passes through
    // untouched, since there is nothing to clip.
    const Case cases[] = {{"float64", F(1.7), "1"}, {"float64", L(-3), "0"}, {"float64", F(0.4), "0.4"},
                          {"long", F(0.9), "0"},    {"symbol", A("x"), "x"}};
    for (const Case &c : cases) {
        void *attr = keep(attribute_new("clip", S(c.type), 0, nullptr, nullptr));
        ASSERT_EQ(attr_addfilterset_clip(attr, 0.0, 1.0, 1, 1), 0);
        send_set(attr, nullptr, {c.in});
        // Reads what was stored, so the result shows the set filter's work without a filter on the
        // way out.
        std::vector<atom> v = raw_get(attr, nullptr);
        EXPECT_EQ(text_of(v), c.out) << c.type;
        // The text form cannot tell 1.0 from 1, so the tag is checked on its own.
        if (std::string(c.type) == "float64") {
            EXPECT_EQ(v[0].tag, atomtype_float);
        } else if (std::string(c.type) == "long") {
            EXPECT_EQ(v[0].tag, atomtype_long);
        }
    }
    // The filter's fields are attributes of its class.
    void *f = keep(attr_filter_clip_new());
    // These are the settings of a new filter before anyone changes them: limits for float64, with
    // an upper limit of 1 and the lower one in use.
    EXPECT_EQ(object_attr_getsym(f, S("type")), S("float64"));
    EXPECT_EQ(object_attr_getfloat(f, S("max")), 1.0);
    EXPECT_EQ(object_attr_getlong(f, S("usemin")), 1);
}

// A filter procedure gives its result by overwriting the atoms it receives; a return of 0 means
// success.
kiv_err negate_proc(void *, void *, long count, atom *atoms) {
    for (long i = 0; i < count; i++) atom_setlong(&atoms[i], -atom_getlong(&atoms[i]));
    return 0;
}

TEST_F(AttributeTest, ProcedureFiltersRunOnTheirOwnSide) {
    Owner owner{};  // a procedure filter runs only with an owner
    void *in = keep(attribute_new("in", S("long"), 0, nullptr, nullptr));
    ASSERT_EQ(attr_addfilterset_proc(in, as_method(&negate_proc)), 0);
    send_set(in, &owner, {L(3)});
    EXPECT_EQ(text_of(raw_get(in, &owner)), "-3");
    // Still -3: had the set variant also filtered reading, the second negation would give 3.
    EXPECT_EQ(text_of(send_get(in, &owner)), "-3");

    // The get variant installs a set filter too, and leaves the get filter alone.
    void *out = keep(attribute_new("out", S("long"), 0, nullptr, nullptr));
    // The sign shows which side ran. The stored value is already -3, and the plain read below
    // returns the same, so the procedure acted once, during the set.
    ASSERT_EQ(attr_addfilterget_proc(out, as_method(&negate_proc)), 0);
    send_set(out, &owner, {L(3)});
    EXPECT_EQ(text_of(raw_get(out, &owner)), "-3");
    EXPECT_EQ(text_of(send_get(out, &owner)), "-3");
    EXPECT_NE(object_method(out, S("get_filterset")), nullptr);

    // Without a procedure or an owner the filter refuses.
    send_set(in, nullptr, {L(4)});
    // The refusal does not stop the set: the atoms go on unchanged, so 4 is stored and not -4.
    EXPECT_EQ(text_of(raw_get(in, nullptr)), "4");
    void *empty = keep(attr_filter_proc_new(nullptr));
    atom a = L(1);
    // An owner is given this time, so the -2 comes from the missing procedure.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(empty, S("filter"), S("filter"), 1, &a, in, in)), -2);
    object_method(empty, S("setproc"), as_method(&negate_proc));
    EXPECT_EQ(reinterpret_cast<method>(object_method(empty, S("getproc"))), as_method(&negate_proc));
}

TEST_F(AttributeTest, InstallingFiltersChecksThemAndFreesTheReplacedSetFilter) {
    void *attr = keep(attribute_new("f", S("long"), 0, nullptr, nullptr));
    void *notafilter = keep(attribute_new("other", S("long"), 0, nullptr, nullptr));
    // Another attribute is a valid object but no filter. It is refused with -1 and nothing is
    // installed, so the test still has to free it.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("filterset"), notafilter)), -1);
    EXPECT_EQ(object_method(attr, S("get_filterset")), nullptr);

    // Not passed to keep(), because the attribute takes ownership once the filter is installed.
    void *first = attr_filter_clip_new();
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("filterset"), first)), 0);
    EXPECT_EQ(object_method(attr, S("get_filterset")), first);
    // Installing the same filter again keeps it alive.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(attr, S("filterset"), first)), 0);
    EXPECT_TRUE(kiv::object_is_valid(first));
    void *second = attr_filter_clip_new();
    object_method(attr, S("filterset"), second);
    // Replacing a filter frees the old one, so a pointer to it must not be used after the call.
    EXPECT_FALSE(kiv::object_is_valid(first));
    // Null removes the filter and frees it in the same way as a replacement.
    object_method(attr, S("filterset"), nullptr);
    EXPECT_FALSE(kiv::object_is_valid(second));
    EXPECT_EQ(attr_addfilter_clip(nullptr, 0, 1, 1, 1), -1);
}

// Starts at -1, which no call can report as a count, so a setter that was never reached would be
// noticed.
long g_setter_count = -1;
// Records the count and stores nothing, so the test sees exactly what arrives behind the filter.
kiv_err counting_setter(void *, void *, long count, atom *) {
    g_setter_count = count;
    return 0;
}

TEST_F(AttributeTest, AFilteredSetPassesAtMost256Atoms) {
    void *attr = keep(attribute_new("many", S("long"), 0, nullptr, as_method(&counting_setter)));
    // The filter is what brings the limit into play: a set that passes through it hands on at most
    // 256 atoms. The limits 0 to 1000 leave the ones below unchanged.
    ASSERT_EQ(attr_addfilterset_clip(attr, 0, 1000, 1, 1), 0);
    std::vector<atom> atoms(300, L(1));
    send_set(attr, nullptr, atoms);
    EXPECT_EQ(g_setter_count, 256);
}

// ---- cloning and freeing --------------------------------------------------------------------------------

TEST_F(AttributeTest, AClonedValueAttributeOwnsItsValueLockAndFilters) {
    void *attr = keep(attribute_new("c", S("long"), 0, nullptr, nullptr));
    send_set(attr, nullptr, {L(1), L(2)});
    ASSERT_EQ(attr_addfilterset_clip(attr, 0, 5, 1, 1), 0);
    void *clone = keep(object_clone(attr));
    ASSERT_NE(clone, nullptr);
    auto *a = static_cast<attribute_record *>(attr);
    auto *b = static_cast<attribute_record *>(clone);
    // Each attribute frees its own value, lock and filters, so a pointer shared by original and
    // clone would be released twice.
    EXPECT_NE(a->value, b->value);
    EXPECT_NE(a->lock, b->lock);
    EXPECT_NE(a->common.setfilter, b->common.setfilter);
    EXPECT_TRUE(kiv::object_is_valid(b->common.setfilter));
    EXPECT_EQ(text_of(send_get(clone, nullptr)), "1 2");
    // The cloned filter has its upper limit of 5 too, so 9 is stored as 5 in the clone, while the
    // original keeps its two values.
    send_set(clone, nullptr, {L(9)});
    EXPECT_EQ(text_of(send_get(clone, nullptr)), "5") << "the cloned filter clips";
    EXPECT_EQ(text_of(send_get(attr, nullptr)), "1 2");

    // The filter's address has to be taken first, because the record must not be read once the
    // attribute is freed. TearDown later skips both, as neither is valid any more.
    void *filter = a->common.setfilter;
    object_free(attr);
    EXPECT_FALSE(kiv::object_is_valid(filter)) << "an attribute frees its filters";
}

// ---- display text ----------------------------------------------------------------------------------------------

// The atom text writer stands in here: atoms joined by blanks in a new block.
kiv_err gettext_double(long count, atom *atoms, long *size, char **text, long) {
    // Takes over the block contract of the function it replaces: the text is new memory that the
    // receiver frees, and the size counts the terminating zero. The last parameter, the flags, is
    // ignored.
    std::string s = text_of(std::vector<atom>(atoms, atoms + count));
    *text = static_cast<char *>(sysmem_newptr(s.size() + 1));
    std::memcpy(*text, s.c_str(), s.size() + 1);
    *size = long(s.size() + 1);
    return 0;
}

TEST_F(AttributeTest, DisplayTextCutsAtomsAndCharactersAndFitsTheBuffer) {
    // Replaces the text writer, so the test covers the cutting alone. TearDown puts the saved one
    // back.
    kiv::string_seams().gettext = gettext_double;
    void *longs = keep(attribute_new("l", S("long"), 0, nullptr, nullptr));
    send_set(longs, nullptr, {L(1), L(2), L(3), L(4), L(5)});
    void *syms = keep(attribute_new("s", S("symbol"), 0, nullptr, nullptr));
    send_set(syms, nullptr, {A("héllo"), A("world")});
    void *objs = keep(attribute_new("o", S("object"), 0, nullptr, nullptr));
    send_set(objs, nullptr, {O(longs)});
    // Only its address is needed, because "gettext" refuses a null owner even when the value lives
    // in the attribute.
    Owner owner{};

    struct Case {
        void *attr;
        long maxatoms, maxchars, bufsize;
        long result;
        const char *text;  // null: no text
    };
    // A shortened text ends in " ...", added after the limit: three characters of "1 2 3 4 5" give
    // "1 2" and then the mark. The buffer is applied last, so six bytes keep five characters of "1
    // 2 ...", which cuts the mark itself. In UTF-8 the é takes two bytes, so a buffer of three has
    // room for "h" and the terminating zero, but not for the é as well.
    const Case cases[] = {
        {longs, 0, 0, 0, 0, "1 2 3 4 5"},
        {longs, 2, 0, 0, 0, "1 2 ..."},
        {longs, 0, 3, 0, 0, "1 2 ..."},
        {syms, 1, 0, 0, 0, "héllo world"},        // symbols ignore the atom limit
        {syms, 0, 2, 0, 0, "hé ..."},             // characters, not bytes
        {syms, 0, 0, 3, 0, "h"},                  // cut to the buffer, never inside a character
        {longs, 2, 0, 6, 0, "1 2 ."},
        {objs, 0, 0, 0, 0, nullptr},              // a type without text
    };
    for (const Case &c : cases) {
        char buf[32];
        std::memset(buf, 'z', sizeof buf);
        // A null text asks for a new block; otherwise the text goes into buf and its size is the
        // limit.
        char *text = c.bufsize ? buf : nullptr;
        long size = c.bufsize;
        long r = reinterpret_cast<intptr_t>(
            object_method(c.attr, S("gettext"), &owner, &size, &text, c.maxatoms, c.maxchars, 0));
        EXPECT_EQ(r, c.result);
        if (!c.text) {
            // A type without text still returns 0, so a caller has to check the pointer and not
            // the result alone.
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text) << c.maxatoms << "/" << c.maxchars << "/" << c.bufsize;
        // Only an allocated text may be freed; in the other rows it points to buf on the stack.
        if (!c.bufsize) {
            EXPECT_EQ(size_t(size), std::strlen(c.text) + 1);
            sysmem_freeptr(text);
        }
    }
    // No owner or no text pointer: -1.
    long size = 0;
    char *text = nullptr;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(longs, S("gettext"), nullptr, &size, &text, 0, 0, 0)), -1);
}

// ---- count format ------------------------------------------------------------------------------------------

TEST_F(AttributeTest, TheCountFormatHasOneDollarPerValueWithinOneToNine) {
    Owner owner{};
    owner.arrcount = 4;
    void *three = keep(attribute_new("three", S("long"), 0, nullptr, nullptr));
    send_set(three, nullptr, {L(1), L(2), L(3)});
    void *empty = keep(attribute_new("empty", S("long"), 0, nullptr, nullptr));
    // A new attribute already holds one element, so it must be emptied explicitly. The format
    // still names one value, as it never goes below "$1".
    send_set(empty, nullptr, {});
    void *many = keep(attribute_new("many", S("long"), 0, nullptr, nullptr));
    // Twenty values, to show that the format stops at "$9".
    send_set(many, nullptr, std::vector<atom>(20, L(0)));
    // The declared capacity is 12, but the format follows the count field in the owner, which is
    // 4.
    void *counted = keep(attr_offset_array_new("arr", S("atom_long"), 12, 0, nullptr, nullptr,
                                               long(offsetof(Owner, arrcount)), long(offsetof(Owner, arr))));
    struct Case {
        void *attr;
        std::string format;
    };
    for (const Case &c : {Case{three, "$1 $2 $3"}, Case{empty, "$1"}, Case{many, "$1 $2 $3 $4 $5 $6 $7 $8 $9"},
                          Case{counted, "$1 $2 $3 $4"}}) {
        long n = 0;
        atom *av = nullptr;
        // A zero count and a null array request a new block here, as with "get", and it is freed
        // after the comparison.
        object_method(c.attr, S("getformat"), &owner, &n, &av);
        EXPECT_EQ(text_of(std::vector<atom>(av, av + n)), c.format);
        sysmem_freeptr(av);
    }
    // A caller's buffer is filled only up to its count.
    atom buf[3] = {L(0), L(0), A("untouched")};
    atom *p = buf;
    // Smaller than the three values of the attribute, so the third atom in the buffer must keep
    // its symbol.
    long n = 2;
    object_method(three, S("getformat"), &owner, &n, &p);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(text_of({buf[0], buf[1], buf[2]}), "$1 $2 untouched");
}

}  // namespace
