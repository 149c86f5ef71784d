// The object and class parameter API: parameter mode, initial settings,
// message hooks, class defaults, info codes, notifications and colours.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/services.h"
#include "kiv/dictionary.h"
#include "parameters/paramfixture.h"
#include "support/ui/paramhubdouble.h"

namespace kiv::test::params {
namespace {

// Drives the object and class parameter functions through owner objects. A typical test allocates
// an owner, sets its parameter type, turns "parameter_enable" on, inspects the record found by
// record_of, then turns the mode off and frees the owner first and the record second. The float
// handlers log into the shared g_calls, which the handler test empties before each case. Settings
// that shape a record, such as its type or the class defaults, have to be made before the mode is
// turned on, because that is when the record is built.
struct Calls {
    std::vector<double> real;
    std::vector<double> pre;
};
Calls g_calls;

// Sets the value directly and leaves setcount alone, so a count above zero proves that
// owner_setvalueof was also called.
void real_float(Owner *x, double v) {
    g_calls.real.push_back(v);
    x->value = v;
}
double pre_double(Owner *, double v) {
    g_calls.pre.push_back(v);
    // Doubling makes the pre method visible in what the real method receives: 0.7 arrives as 1.4
    // when it ran.
    return v * 2;
}

// A parameter class with float handlers: "hooked" has a pre method, "plain" none.
class_record *handler_class(const char *name, bool with_pre) {
    parameters_ready();
    class_record *r = class_new(name, nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_obexoffset_set(r, long(offsetof(Owner, obex)));
    class_addmethod(r, as_method(&owner_getvalueof), "getvalueof", atomtype_cant, 0);
    class_addmethod(r, as_method(&owner_setvalueof), "setvalueof", atomtype_cant, 0);
    // Comes after both value methods and before the registration, the same order owner_class
    // keeps.
    class_parameter_init(r);
    // The number after the message name says whether a pre method follows it in the variable
    // arguments. The argument types come after that, ended by 0.
    if (with_pre)
        class_parameter_addmethod(r, as_method(&real_float), "float", 1, as_method(&pre_double), atomtype_float, 0);
    else
        class_parameter_addmethod(r, as_method(&real_float), "float", 0, atomtype_float, 0);
    class_register(S("nobox"), r);
    return r;
}

Owner *make(class_record *c) { return static_cast<Owner *>(object_alloc(c)); }

void enable(void *x, long on) { object_attr_setlong(x, S("parameter_enable"), on); }

TEST(ParamApiTest, EnablingMakesTheRecordAndTheValueofAttribute) {
    Owner *x = make(owner_class());
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 0);
    EXPECT_EQ(object_parameter_is_parameter(x), 0);
    // The type is given before enabling, since the record made by enable takes it over.
    ASSERT_EQ(object_parameter_init(x, PARAM_TYPE_FLOAT), KIV_ERR_NONE);
    enable(x, 1);
    param_object *r = kiv::params::record_of(x);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(r->parameter_type_enable, 2);  // a prepared class lets the user choose
    EXPECT_EQ(r->owner, x);
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 1);
    EXPECT_TRUE(object_parameter_is_parameter(x));
    void *valueof = object_attr_get(x, S("valueof"));
    ASSERT_NE(valueof, nullptr);
    EXPECT_STREQ(object_classname(valueof)->name, "attr_param");
    EXPECT_EQ(object_attr_getlong(object_attr_get(x, S("_parameter_longname")), S("invisible")), 0);

    // Off: the record stays as a disabled one and the proxies hide.
    enable(x, 0);
    // Turning the mode off keeps the same record and only marks it, so turning it on again reuses
    // it with its settings.
    EXPECT_EQ(kiv::params::record_of(x), r);
    EXPECT_EQ(r->parameter_bogus, 1);
    EXPECT_EQ(object_attr_get(x, S("valueof")), nullptr);
    EXPECT_EQ(object_attr_getlong(object_attr_get(x, S("_parameter_longname")), S("invisible")), 1);
    enable(x, 1);
    EXPECT_EQ(r->parameter_bogus, 0);
    EXPECT_NE(object_attr_get(x, S("valueof")), nullptr);
    // Freeing the owner does not free the record. The mode is turned off first, then the pointer
    // kept in r is freed after its owner.
    enable(x, 0);
    object_free(x);
    object_free(r);
}

TEST(ParamApiTest, InitialSettingsFollowTheFlagsAndTheLastCallBeforeTheRecord) {
    struct Case {
        long type;
        long flags;
        int type_enable;
        int type_after;
    } cases[] = {
        {-1, 0, 2, PARAM_TYPE_BLOB},  // no type given: Blob
        {PARAM_TYPE_INT, 0, 2, PARAM_TYPE_INT},
        {PARAM_TYPE_ENUM, 1, 0, PARAM_TYPE_ENUM},  // fixed type
    };
    for (const Case &c : cases) {
        Owner *x = make(owner_class());
        // A leftover of this call would show in every case, as none of them expects the float
        // type.
        object_parameter_init_flags(x, PARAM_TYPE_FLOAT, 0);  // replaced by the next call
        object_parameter_init_flags(x, c.type, c.flags);
        enable(x, 1);
        param_object *r = kiv::params::record_of(x);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->parameter_type_enable, c.type_enable) << c.type;
        EXPECT_EQ(r->parameter_type, c.type_after) << c.type;
        // Once the record exists a further call changes nothing.
        EXPECT_EQ(object_parameter_init_flags(x, PARAM_TYPE_FLOAT, 1), KIV_ERR_NONE);
        // In the last case the type stays PARAM_TYPE_ENUM, although the call just made asked for
        // float and reported no error.
        EXPECT_EQ(r->parameter_type, c.type_after);
        enable(x, 0);
        object_free(x);
        object_free(r);
    }
    EXPECT_EQ(object_parameter_init_flags(nullptr, 0, 0), KIV_ERR_GENERIC);
    // Zeroed memory that holds no object gets the same error as a null pointer.
    int junk[8] = {};
    EXPECT_EQ(object_parameter_init_flags(junk, 0, 0), KIV_ERR_GENERIC);
}

TEST(ParamApiTest, HandlersReachTheRealMethodAndValueofOnlyWhileEnabled) {
    // Each call of handler_class registers a new class, so every caller passes a name of its own.
    class_record *plain = handler_class("paramtestplainfloat", false);
    class_record *hooked = handler_class("paramtesthookedfloat", true);
    struct Case {
        class_record *c;
        bool on;
        double real;
        int owner_sets;
        size_t pre_calls;
    } cases[] = {
        {plain, true, 0.7, 1, 0},
        {plain, false, 0.7, 0, 0},
        {hooked, true, 1.4, 1, 1},
        {hooked, false, 0.7, 0, 0},
    };
    ParamHubDouble hub;
    for (const Case &c : cases) {
        g_calls = {};
        Owner *x = make(c.c);
        object_parameter_init(x, PARAM_TYPE_FLOAT);
        if (c.on) {
            enable(x, 1);
            kiv::params::record_of(x)->loaded = 1;
        }
        // Cleared after enabling, so that only calls caused by the message below are counted.
        x->setcount = 0;
        atom a;
        atom_setfloat(&a, 0.7);
        typedmess(x, S("float"), 1, &a);
        // The real method runs once in all four cases. With the hook and the mode on, 0.7 goes
        // through pre_double and arrives as 1.4, and the owner's setvalueof runs once. With the
        // mode off, the hooked class gets 0.7 unchanged and neither of the others is called.
        ASSERT_EQ(g_calls.real.size(), 1u);
        EXPECT_DOUBLE_EQ(g_calls.real[0], c.real);
        EXPECT_EQ(x->setcount, c.owner_sets) << c.on;
        EXPECT_EQ(g_calls.pre.size(), c.pre_calls);
        // Fetched while the owner still exists. It is null for an owner that was never enabled,
        // hence the test before the free.
        param_object *r = kiv::params::record_of(x);
        if (c.on) enable(x, 0);
        object_free(x);
        if (r) object_free(r);
    }
    EXPECT_EQ(class_parameter_addmethod(nullptr, nullptr, "float", 0), -2);
}

TEST(ParamApiTest, ClassDefaultsLiveInThePrototype) {
    class_record *c = handler_class("paramtestdefaults", false);
    atom a;
    atom_setfloat(&a, 3.5);
    ASSERT_EQ(class_parameter_setinfo(c, 16, 1, &a), KIV_ERR_NONE);  // parameter_exponent
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(class_parameter_getinfo(c, 16, &n, &out), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(out), 3.5);
    // The call allocated the atoms because it was handed a null pointer; the caller has to free
    // them.
    sysmem_freeptr(out);
    // Code 19 belongs to no attribute, so both reading and writing a class default fail.
    EXPECT_EQ(class_parameter_getinfo(c, 19, &n, &out), KIV_ERR_GENERIC);
    EXPECT_EQ(class_parameter_setinfo(c, 19, 1, &a), KIV_ERR_GENERIC);

    Owner *x = make(c);
    object_parameter_init(x, PARAM_TYPE_FLOAT);
    enable(x, 1);
    param_object *r = kiv::params::record_of(x);
    ASSERT_NE(r, nullptr);
    // The record starts with the class value 3.5 in place of the usual 1.0, without any write to
    // the object.
    EXPECT_DOUBLE_EQ(r->parameter_exponent, 3.5);
    enable(x, 0);
    object_free(x);
    object_free(r);
}

TEST(ParamApiTest, InfoCodesReadAndWriteTheRecord) {
    Owner *x = make(owner_class());
    object_parameter_init(x, PARAM_TYPE_FLOAT);
    enable(x, 1);
    param_object *r = kiv::params::record_of(x);
    ASSERT_NE(r, nullptr);
    long n = 0;
    atom *a = nullptr;
    // Code 35 has a name in the code table, yet it has no value to read, just like the codes
    // without a name.
    for (long code : {19L, 43L, 35L, -1L}) EXPECT_EQ(object_parameter_getinfo(x, code, &n, &a), -1) << code;
    ASSERT_EQ(object_parameter_getinfo(x, 7, &n, &a), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(atom_getfloat(a), 127.0);
    sysmem_freeptr(a);

    r->parameter_liveval = 63.5;
    // The atoms were just freed. Count and pointer go back to zero and null so that the next call
    // allocates and does not write into the old memory.
    n = 0;
    a = nullptr;
    ASSERT_EQ(object_parameter_getinfo(x, 41, &n, &a), KIV_ERR_NONE);
    // Code 41 gives the live value as a share of the range: 63.5 in 0 to 127 is 0.5.
    EXPECT_DOUBLE_EQ(atom_getfloat(a), 0.5);
    sysmem_freeptr(a);

    atom v;
    atom_setlong(&v, 1);
    // The call reports success although nothing is written, so the field itself has to be checked.
    EXPECT_EQ(object_parameter_setinfo(x, 22, 1, &v), KIV_ERR_NONE);  // read-only focus: unchanged
    EXPECT_EQ(r->parameter_focus, 0);
    atom_setsym(&v, S("Gain"));
    EXPECT_EQ(object_parameter_setinfo(x, 4, 1, &v), KIV_ERR_NONE);
    EXPECT_EQ(r->parameter_longname, S("Gain"));
    EXPECT_EQ(object_parameter_setinfo(x, 35, 1, &v), KIV_ERR_GENERIC);

    // A record's change reaches the object as its info code.
    parameter_notify_data pd{};
    // The record is the sender and its changed attribute the data. The result 1 says that the
    // change was translated into a code with its value.
    EXPECT_EQ(object_parameter_notify(x, S(""), S("attr_modified"), r, object_attr_get(r, S("parameter_longname")), &pd),
              1);
    EXPECT_EQ(pd.code, 4);
    ASSERT_EQ(pd.count, 1);
    EXPECT_EQ(atom_getsym(pd.atoms), S("Gain"));
    // The notification hands its atoms over to the caller, who frees them.
    sysmem_freeptr(pd.atoms);
    // A sender that is not the record gives 0 and code -1, which also replaces the 4 left in pd by
    // the call before.
    EXPECT_EQ(object_parameter_notify(x, S(""), S("attr_modified"), x, nullptr, &pd), 0);
    EXPECT_EQ(pd.code, -1);
    enable(x, 0);
    object_free(x);
    object_free(r);
}

TEST(ParamApiTest, ColoursComeFromTheDefaultTable) {
    parameters_ready();
    double rgba[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_parameter_color_get(nullptr, S("freeze_color"), rgba), KIV_ERR_NONE);
    // Colours are stored as shares of 1, so the table's 79 comes back as 79/255.
    EXPECT_NEAR(rgba[0] * 255, 79, 1e-9);
    EXPECT_NEAR(rgba[1] * 255, 163, 1e-9);
    EXPECT_NEAR(rgba[2] * 255, 252, 1e-9);
    double none[4] = {0, 0, 0, 0};
    EXPECT_EQ(object_parameter_color_get(nullptr, S("no_such_colour"), none), KIV_ERR_GENERIC);
    // A failed lookup still writes to the array: alpha becomes 1 although it started at 0.
    EXPECT_EQ(none[3], 1.0);
    // An index outside the table gives an empty string, not a null pointer, at either end.
    EXPECT_STREQ(live_default_color_rgbastring(43), "");
    EXPECT_STREQ(live_default_color_rgbastring(-1), "");
    EXPECT_STREQ(live_default_color_rgbastring(3), "0.000000 0.000000 0.000000 1.000000");
    double seam[4] = {0, 0, 0, 0};
    // The entry in the service table takes no object, only the colour's name and the array.
    EXPECT_EQ(kiv::services().parameters.object_parameter_color_get(S("value_arc"), seam), 0);
    EXPECT_NEAR(seam[1] * 255, 215, 1e-9);
}

}  // namespace
}  // namespace kiv::test::params
