// The mappable range of a class: class defaults by range kind, and the
// overrides that keep an object's range and its record's range the same.
#include <gtest/gtest.h>

#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

struct Ranged {
    // The handlers owner_getvalueof and owner_setvalueof are reused on this type, so the fields up
    // to setcount must keep the layout those handlers expect. New fields belong after them.
    object_header header;
    void *obex;
    double value;
    int setcount;
    double minimum;
    double maximum;
    int32_t size;
};

// A parameter class with "minimum", "maximum" and "size" attributes, made
// mappable with the given description.
class_record *ranged_class(const char *name, parameter_mappable_info info) {
    parameters_ready();
    class_record *r = class_new(name, nullptr, nullptr, long(sizeof(Ranged)), nullptr, 0);
    class_obexoffset_set(r, long(offsetof(Ranged, obex)));
    class_addmethod(r, as_method(&owner_getvalueof), "getvalueof", atomtype_cant, 0);
    class_addmethod(r, as_method(&owner_setvalueof), "setvalueof", atomtype_cant, 0);
    // This makes the class a parameter class and has to come before class_parameter_mappable,
    // which does nothing for other classes. The three attributes are also added before that call,
    // since an override refers to them by name.
    class_parameter_init(r);
    class_addattr(r, attr_offset_new("minimum", S("float64"), 0, nullptr, nullptr, long(offsetof(Ranged, minimum))));
    class_addattr(r, attr_offset_new("maximum", S("float64"), 0, nullptr, nullptr, long(offsetof(Ranged, maximum))));
    class_addattr(r, attr_offset_new("size", S("long"), 0, nullptr, nullptr, long(offsetof(Ranged, size))));
    class_parameter_mappable(r, &info);
    class_register(S("nobox"), r);
    return r;
}

parameter_mappable_info kind(int flags) {
    // The empty braces zero the remaining fields, so a description made here has no override until
    // a test fills one in.
    parameter_mappable_info info{};
    info.flags = flags;
    return info;
}

// An enabled object of the class, with its record.
struct Made {
    Ranged *x;
    param_object *r;
    explicit Made(class_record *c, long type = -1) {
        x = static_cast<Ranged *>(object_alloc(c));
        x->maximum = 1;
        // With the default type of -1 no type is set on the object, which leaves the class
        // defaults to decide it. Tests of the range kinds depend on this.
        if (type != -1) object_parameter_init(x, type);
        object_attr_setlong(x, S("parameter_enable"), 1);
        r = kiv::params::record_of(x);
    }
    ~Made() {
        object_attr_setlong(x, S("parameter_enable"), 0);
        object_free(x);
        // The record may be null if enabling produced none, which is why tests assert on r before
        // they use it.
        if (r) object_free(r);
    }
};

TEST(MappableTest, RangeKindsSetTheClassDefaults) {
    // Flag value 2 gives an enum with the entries off and on, and 4 gives an int from 0 to 127.
    // Neither object is given a type, so both can only have come from the class.
    class_record *offon = ranged_class("paramtestoffon", kind(2));
    {
        Made m(offon);
        ASSERT_NE(m.r, nullptr);
        EXPECT_EQ(m.r->parameter_type, PARAM_TYPE_ENUM);
        EXPECT_EQ(read(m.r, "parameter_enum"), (std::vector<std::string>{"off", "on"}));
    }
    class_record *midi = ranged_class("paramtestmidi", kind(4));
    {
        Made m(midi);
        ASSERT_NE(m.r, nullptr);
        EXPECT_EQ(m.r->parameter_type, PARAM_TYPE_INT);
        EXPECT_EQ(read(m.r, "parameter_range"), (std::vector<std::string>{"0", "127"}));
    }
    // A second description changes nothing.
    parameter_mappable_info again = kind(5);
    // The first description stays in force: an object made after this call still reports 0 to 127.
    // A test that needs another description must therefore make another class.
    class_parameter_mappable(midi, &again);
    {
        Made m(midi);
        EXPECT_EQ(read(m.r, "parameter_range"), (std::vector<std::string>{"0", "127"}));
        EXPECT_EQ(object_attr_getlong(object_attr_get(m.x, S("##parameter_minmax##")), S("readonly")), 1);
    }
    // A class that is not a parameter class gets nothing.
    class_record *plain = class_new("paramtestnotparam", nullptr, nullptr, long(sizeof(Ranged)), nullptr, 0);
    // The same flags that worked above are used here, so the missing class_parameter_init is the
    // only reason for the attribute to be absent.
    parameter_mappable_info info = kind(4);
    class_parameter_mappable(plain, &info);
    EXPECT_EQ(class_attr_get(plain, S("##parameter_minmax##")), nullptr);
}

TEST(MappableTest, AMinimumAndMaximumOverrideWritesBothWays) {
    // These bytes are passed by address, and static storage keeps them valid for as long as the
    // classes may refer to them. 0 lets the record's range be written to the object, 1 keeps the
    // object's range fixed.
    static const char writable = 0, fixed = 1;
    parameter_mappable_info info = kind(0x10);
    info.override_kind = 1;
    info.first = S("minimum");
    info.second = S("maximum");
    info.third = const_cast<char *>(&writable);
    class_record *c = ranged_class("paramtestminmax", info);
    {
        Made m(c, PARAM_TYPE_FLOAT);
        ASSERT_NE(m.r, nullptr);
        // A write to the record's range passes through to the object, so both sides end up with 5
        // and 10.
        write(m.r, "parameter_range", "5 10");
        EXPECT_EQ(m.x->minimum, 5);
        EXPECT_EQ(m.x->maximum, 10);
        EXPECT_EQ(m.r->parameter_mmin, 5);
        EXPECT_EQ(m.r->parameter_mmax, 10);
        // The object's own change reaches the record.
        object_attr_setfloat(m.x, S("maximum"), 20);
        EXPECT_EQ(m.r->parameter_mmax, 20);
    }
    info.third = const_cast<char *>(&fixed);
    class_record *ro = ranged_class("paramtestminmaxfixed", info);
    {
        Made m(ro, PARAM_TYPE_FLOAT);
        // These are plain field writes, so no setter tells the record about them. Writing "5 10"
        // to the record afterwards must leave the object at 1 and 3 and bring the record back to
        // those same numbers.
        m.x->minimum = 1;
        m.x->maximum = 3;
        write(m.r, "parameter_range", "5 10");
        EXPECT_EQ(m.x->minimum, 1);
        EXPECT_EQ(m.x->maximum, 3);
        EXPECT_EQ(m.r->parameter_mmin, 1);
        EXPECT_EQ(m.r->parameter_mmax, 3);
    }
}

TEST(MappableTest, ASizeOverrideGivesARangeFromZero) {
    static const char writable = 0;
    parameter_mappable_info info = kind(0x10);
    // For this kind, first names the size attribute and second points to the write flag, which the
    // minimum and maximum kind carries in third.
    info.override_kind = 2;
    info.first = S("size");
    info.second = const_cast<char *>(&writable);
    class_record *c = ranged_class("paramtestsize", info);
    {
        Made m(c, PARAM_TYPE_FLOAT);
        // The top of the range is the size less one, as counting starts at 0: size 8 gives 0 to 7.
        // A float parameter reads this back with six decimals.
        object_attr_setlong(m.x, S("size"), 8);
        EXPECT_EQ(read(m.r, "parameter_range"), (std::vector<std::string>{"0.000000", "7.000000"}));
    }
    {
        Made m(c, PARAM_TYPE_ENUM);
        object_attr_setlong(m.x, S("size"), 8);
        // An enum gets one entry per step instead, eight names from "0" to "7".
        EXPECT_EQ(read(m.r, "parameter_enum"), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
        // Giving the record eight entries must not feed back into the object as a different size.
        EXPECT_EQ(m.x->size, 8);
    }
}

}  // namespace
}  // namespace kiv::test::params
