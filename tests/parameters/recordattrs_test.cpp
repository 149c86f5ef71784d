// The record's own attribute methods: type, range, enumeration, modulation
// mode, unit style and visibility rules, the applicability test and the
// outside host's context-menu items.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/services.h"
#include "kiv/sysmem.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

// Writes to the record's attributes and checks the corrected values, the owner's proxies that get
// disabled, and the answers of param_object_attr_applies. Enabled turns parameter mode on for a
// new owner and, when it goes out of scope, turns it off, frees the owner and then the record.
// Tests that add flags to the "valueof" attribute use Param, which gives them that attribute
// directly. The last test puts a holder and a device behind an owner and follows the menu calls to
// the device and back.
struct Enabled {
    Owner *x;
    param_object *r;
    explicit Enabled(long type) {
        x = static_cast<Owner *>(object_alloc(owner_class()));
        object_parameter_init(x, type);
        object_attr_setlong(x, S("parameter_enable"), 1);
        r = kiv::params::record_of(x);
    }
    ~Enabled() {
        object_attr_setlong(x, S("parameter_enable"), 0);
        object_free(x);
        object_free(r);
    }
    // Asks the owner's proxy, not the record's own attribute, so the tests see how a change in the
    // record reaches the owner.
    bool proxy_disabled(const char *name) { return object_attr_getdisabled(x, S(name)) != 0; }
};

TEST(RecordAttrsTest, AnEnumWithoutItemsGetsZeroAndOne) {
    Enabled p(PARAM_TYPE_FLOAT);
    // The record begins as a float and changes type afterwards, so its 0 to 127 range has to be
    // replaced as well.
    write(p.r, "parameter_type", "2");
    EXPECT_EQ(p.r->parameter_type, PARAM_TYPE_ENUM);
    ASSERT_EQ(p.r->enum_count, 2);
    // read gives "0" for a symbol and for a long alike, so the tag is checked separately: the
    // items are symbols.
    EXPECT_EQ(p.r->enum_values[0].tag, atomtype_sym);
    EXPECT_EQ(read(p.r, "parameter_enum"), (std::vector<std::string>{"0", "1"}));
    // Two items give the range 0 to 1, the first and last item index. The ends now read as longs,
    // "1" and not "1.000000".
    EXPECT_EQ(p.r->parameter_lmin, 0);
    EXPECT_EQ(p.r->parameter_lmax, 1);
    EXPECT_EQ(read(p.r, "parameter_mmax"), std::vector<std::string>{"1"});
    EXPECT_EQ(read(p.r, "parameter_range"), (std::vector<std::string>{"0", "1"}));
    // An enumeration keeps its exponent but loses its unit style.
    EXPECT_TRUE(p.proxy_disabled("_parameter_exponent") == false);
    EXPECT_TRUE(p.proxy_disabled("_parameter_unitstyle"));
}

TEST(RecordAttrsTest, RangesAreOrderedAndIntRangesSpanAtMost255) {
    struct Case {
        long type;
        const char *range;
        std::vector<std::string> result;
    } cases[] = {
        {PARAM_TYPE_FLOAT, "10 2", {"2.000000", "10.000000"}},
        {PARAM_TYPE_INT, "0 1000", {"0", "255"}},
        {PARAM_TYPE_INT, "7.9 -3.2", {"-3", "7"}},
        {PARAM_TYPE_FLOAT, "lo 5", {"0.000000", "127.000000"}},  // a symbol: ignored
        {PARAM_TYPE_FLOAT, "5", {"0.000000", "127.000000"}},     // one number: ignored
    };
    // Each case gets a new record, so an ignored text shows as the untouched default of 0 to 127.
    // For an int, "0 1000" keeps the lower end and cuts the upper one to 0 + 255. "7.9 -3.2" loses
    // its fractions toward zero and is put in order, giving -3 and 7.
    for (const Case &c : cases) {
        Enabled p(c.type);
        write(p.r, "parameter_range", c.range);
        EXPECT_EQ(read(p.r, "parameter_range"), c.result) << c.range;
    }
    Enabled i(PARAM_TYPE_INT);
    // The limit also holds when the upper end is written alone: with the lower end at 0, 1000
    // becomes 255. A float keeps the 1000.
    write(i.r, "parameter_mmax", "1000");
    EXPECT_EQ(i.r->parameter_mmax, 255);
    Enabled f(PARAM_TYPE_FLOAT);
    write(f.r, "parameter_mmax", "1000");
    EXPECT_EQ(f.r->parameter_mmax, 1000);
}

TEST(RecordAttrsTest, ModulationModesFollowTheType) {
    Enabled i(PARAM_TYPE_INT);
    // An int has no mode 2, and the write falls back to 0 without keeping the value.
    write(i.r, "parameter_modmode", "2");
    EXPECT_EQ(i.r->parameter_modmode, 0);
    // Mode 0 has no modulation range to edit, so its proxy is disabled; mode 4 enables it below.
    EXPECT_TRUE(i.proxy_disabled("_parameter_modrange"));
    write(i.r, "parameter_modmode", "4");
    EXPECT_EQ(i.r->parameter_modmode, 4);
    EXPECT_FALSE(i.proxy_disabled("_parameter_modrange"));
    // Starts from the valid mode 4, which shows that a refused mode resets to 0 and does not keep
    // the one before.
    write(i.r, "parameter_modmode", "1");
    EXPECT_EQ(i.r->parameter_modmode, 0);
    Enabled f(PARAM_TYPE_FLOAT);
    write(f.r, "parameter_modmode", "1");
    EXPECT_EQ(f.r->parameter_modmode, 1);
    EXPECT_EQ(f.r->parameter_modulation_value, 1.0);
    long n = 0;
    atom *a = nullptr;
    ASSERT_EQ(object_enumenabled_get(i.x, S("_parameter_modmode"), &n, &a), KIV_ERR_NONE);
    // One flag for each mode, in order of its number: an int may use modes 0 and 4, which matches
    // the writes above.
    EXPECT_EQ(texts(n, a), (std::vector<std::string>{"1", "0", "0", "0", "1"}));
    sysmem_freeptr(a);
}

TEST(RecordAttrsTest, UnitStylesAreClampedAndCustomUnitsNeedStyleNine) {
    Enabled f(PARAM_TYPE_FLOAT);
    // 12 lies above the highest style and is cut to 10, where custom units stay disabled.
    write(f.r, "parameter_unitstyle", "12");
    EXPECT_EQ(f.r->parameter_unitstyle, 10);
    EXPECT_TRUE(f.proxy_disabled("_parameter_units"));
    write(f.r, "parameter_unitstyle", "9");
    EXPECT_FALSE(f.proxy_disabled("_parameter_units"));
    write(f.r, "parameter_units", "dB %");
    // The unit comes back as one text with its space, not as two values.
    EXPECT_EQ(read(f.r, "parameter_units"), std::vector<std::string>{"dB %"});
    // Writing no atoms at all is valid and clears the unit to the empty text.
    object_attr_setvalueof(f.r, S("parameter_units"), 0, nullptr);
    EXPECT_EQ(read(f.r, "parameter_units"), std::vector<std::string>{""});
}

TEST(RecordAttrsTest, ABlobIsStoredOnlyOrHidden) {
    Enabled b(PARAM_TYPE_BLOB);
    ASSERT_EQ(b.r->parameter_type, PARAM_TYPE_BLOB);
    // A blob cannot be fully visible: 0 is raised to 1, and 5 is cut to 2.
    write(b.r, "parameter_invisible", "0");
    EXPECT_EQ(read(b.r, "parameter_invisible"), std::vector<std::string>{"1"});
    write(b.r, "parameter_invisible", "5");
    EXPECT_EQ(read(b.r, "parameter_invisible"), std::vector<std::string>{"2"});
    EXPECT_TRUE(b.proxy_disabled("_parameter_range"));
    // Names apply to a blob, but whatever needs a numeric value, such as a range or a mapping,
    // does not.
    EXPECT_EQ(param_object_attr_applies(b.r, S("parameter_longname")), 1);
    EXPECT_EQ(param_object_attr_applies(b.r, S("parameter_range")), 0);
    EXPECT_EQ(param_object_attr_applies(b.r, S("parameter_mapping_index")), 0);
    Enabled f(PARAM_TYPE_FLOAT);
    EXPECT_EQ(param_object_attr_applies(f.r, S("parameter_range")), 1);
    EXPECT_EQ(param_object_attr_applies(f.r, S("parameter_modmode")), 1);
    // The field that turning parameter mode off sets. The range applied to this float record just
    // before and no longer does.
    f.r->parameter_bogus = 1;
    EXPECT_EQ(param_object_attr_applies(f.r, S("parameter_range")), 0);
}

// What the owner's "valueof" attribute says of one of its parameter
// attributes hides it from the windows: its own invisible, inspector and
// disabled attributes, and the table of disabled attributes, which when
// present answers in place of the attribute's disabled flag (that flag set to
// 1 still hides it).
TEST(RecordAttrsTest, TheValueAttributesFlagsAndDisabledTableDecideApplicability) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, long>> flags;  // attributes of the parameter attribute
        long table;                                        // -1: no table of disabled attributes
        long applies;
    } cases[] = {
        {"nothing said", {}, -1, 1},
        {"invisible", {{"invisible", 1}}, -1, 0},
        {"invisible 2 is not 1", {{"invisible", 2}}, -1, 1},
        {"inspector 0", {{"inspector", 0}}, -1, 0},
        {"inspector 1", {{"inspector", 1}}, -1, 1},
        {"disabled 1", {{"disabled", 1}}, -1, 0},
        {"disabled 2, no table", {{"disabled", 2}}, -1, 0},
        {"disabled 0", {{"disabled", 0}}, -1, 1},
        {"table says disabled", {}, 1, 0},
        {"table says enabled over disabled 2", {{"disabled", 2}}, 0, 1},
        {"table says enabled, disabled 1 still hides", {{"disabled", 1}}, 0, 0},
        {"table says disabled over disabled 0", {{"disabled", 0}}, 1, 0},
    };
    symbol *name = S("parameter_longname");
    for (const Case &c : cases) {
        // A new owner for each case, so that no flag or table is left over from the one before.
        Param p;
        ASSERT_NE(object_attr_get(p.valueof, name), nullptr) << c.what;
        for (const auto &[flag, value] : c.flags) {
            atom a;
            atom_setlong(&a, value);
            ASSERT_EQ(object_attr_addattr_atoms(p.valueof, name, flag, S("long"), 0, 1, &a), KIV_ERR_NONE) << c.what;
        }
        // With -1 the table is never created, which is different from a table that says 0.
        if (c.table >= 0) {
            ASSERT_EQ(object_attr_setdisabled(p.valueof, name, c.table), KIV_ERR_NONE) << c.what;
        }
        // Example: with the table at 0, a disabled flag of 2 is overruled and the attribute
        // applies, while a flag of 1 still hides it.
        EXPECT_EQ(param_object_attr_applies(p.record, name), c.applies) << c.what;
        // The kernel's own answer agrees with the one read here.
        const bool hidden_by_disabled = c.table >= 0 ? c.table != 0 : [&] {
            // Without a table, any value of the disabled flag other than 0 counts, so 2 hides here
            // just as 1 does.
            for (const auto &[flag, value] : c.flags)
                if (std::string(flag) == "disabled") return value != 0;
            return false;
        }();
        // This covers only the disabled part. With the table at 0 and the flag at 1 the kernel
        // says enabled, although the attribute does not apply.
        EXPECT_EQ(object_attr_getdisabled(p.valueof, name) != 0, hidden_by_disabled) << c.what;
    }
}

// The answer follows each change of the same attribute's flags at once, also
// after it was asked (the flags read are kept per attribute object until an
// attribute's attribute changes).
TEST(RecordAttrsTest, ApplicabilityFollowsEachChangeOfTheSameAttributesFlags) {
    Param p;
    symbol *name = S("parameter_longname");
    // The first use of a flag adds it and later uses write to the existing one, so the steps cover
    // both an added flag and a changed value.
    auto set = [&](const char *flag, long value) {
        atom a;
        atom_setlong(&a, value);
        if (object_attr_attr_get(p.valueof, name, S(flag)))
            return object_attr_attr_setvalueof(p.valueof, name, S(flag), 1, &a);
        return object_attr_addattr_atoms(p.valueof, name, flag, S("long"), 0, 1, &a);
    };
    struct Step {
        const char *flag;
        long value, applies;
    } steps[] = {{"invisible", 1, 0}, {"invisible", 0, 1}, {"disabled", 1, 0}, {"disabled", 0, 1},
                 {"inspector", 0, 0}, {"inspector", 1, 1}};
    // Asked before any flag exists, so that an answer is already kept when the first step changes
    // something.
    EXPECT_EQ(param_object_attr_applies(p.record, name), 1);
    // Each flag goes to its hiding value and back: "invisible" 1 gives 0, then "invisible" 0 gives
    // 1 again. Every step therefore starts from an attribute that applies.
    for (const Step &s : steps) {
        ASSERT_EQ(set(s.flag, s.value), KIV_ERR_NONE) << s.flag << " " << s.value;
        EXPECT_EQ(param_object_attr_applies(p.record, name), s.applies) << s.flag << " " << s.value;
        // The second question, with no change in between, has to repeat the first answer.
        EXPECT_EQ(param_object_attr_applies(p.record, name), s.applies) << s.flag << " " << s.value << ", again";
    }
    // The table of disabled attributes is read at each question.
    ASSERT_EQ(object_attr_setdisabled(p.valueof, name, 1), KIV_ERR_NONE);
    EXPECT_EQ(param_object_attr_applies(p.record, name), 0);
    // The steps left the disabled flag at 0, so a table that says 0 makes the attribute apply
    // again.
    ASSERT_EQ(object_attr_setdisabled(p.valueof, name, 0), KIV_ERR_NONE);
    EXPECT_EQ(param_object_attr_applies(p.record, name), 1);
}

// A flag read through a getter of its own is read at each question (nothing
// says when its answer changes); a "valueof" put in place of another (the
// owner's parameter mode off and on again) is read afresh; a record asked
// about several attributes keeps each answer apart.
long g_invisible_answer = 0;
kiv_err invisible_getter(void *, void *, long *count, atom **atoms) {
    // Allocates only when the caller brings no atoms, the same convention as owner_getvalueof; the
    // caller frees them.
    if (!*count || !*atoms) *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *count = 1;
    // The answer comes from a global, so it can change without any write to the attribute that
    // could announce it.
    atom_setlong(*atoms, g_invisible_answer);
    return KIV_ERR_NONE;
}

TEST(RecordAttrsTest, ApplicabilityFollowsGetterFlagsAReplacedValueAttributeAndEachName) {
    symbol *longname = S("parameter_longname"), *shortname = S("parameter_shortname");
    {
        Param p;
        void *flag = attribute_new("invisible", S("long"), 0, reinterpret_cast<method>(&invisible_getter), nullptr);
        ASSERT_NE(flag, nullptr);
        ASSERT_EQ(object_attr_addattr(p.valueof, longname, flag), KIV_ERR_NONE);
        // Alternates so that each question after the first needs a different answer: a kept 0
        // would be wrong for the 1 that follows, and the other way round.
        for (long answer : {0L, 1L, 0L, 1L}) {
            g_invisible_answer = answer;
            EXPECT_EQ(param_object_attr_applies(p.record, longname), answer ? 0 : 1) << answer;
        }
        // The global outlives this test, so it goes back to its starting value.
        g_invisible_answer = 0;
    }
    {
        Param p;
        atom one;
        atom_setlong(&one, 1);
        ASSERT_EQ(object_attr_addattr_atoms(p.valueof, shortname, "invisible", S("long"), 0, 1, &one), KIV_ERR_NONE);
        // The next "valueof", made before the answers are kept: its long name
        // is invisible and its short name is not.
        void *next = kiv::params::attr_param_new(p.owner, "valueof", S("float64"), 0, nullptr, nullptr);
        ASSERT_NE(next, nullptr);
        // The flags are the reverse of the old attribute's, so an answer kept from the old one
        // would be wrong for either name.
        ASSERT_EQ(object_attr_addattr_atoms(next, longname, "invisible", S("long"), 0, 1, &one), KIV_ERR_NONE);
        EXPECT_EQ(param_object_attr_applies(p.record, longname), 1);
        EXPECT_EQ(param_object_attr_applies(p.record, shortname), 0);
        // The long name is asked again after the short name, to show that one answer does not
        // overwrite the other.
        EXPECT_EQ(param_object_attr_applies(p.record, longname), 1);
        // The old attribute has to go first, because the next one is added under the same name
        // "valueof".
        ASSERT_EQ(object_deleteattr(p.owner, S("valueof")), KIV_ERR_NONE);
        ASSERT_EQ(object_addattr(p.owner, next), KIV_ERR_NONE);
        // The field still pointed to the deleted attribute; from here on it names the new one.
        p.valueof = next;
        ASSERT_EQ(object_attr_get(p.owner, S("valueof")), next);
        // Both answers are now reversed: the long name goes from 1 to 0 and the short name from 0
        // to 1, with no flag changed since.
        EXPECT_EQ(param_object_attr_applies(p.record, longname), 0);
        EXPECT_EQ(param_object_attr_applies(p.record, shortname), 1);
    }
}

// ---- the outside host's menu items ----------------------------------------------------------

struct Device {
    object_header header;
    long asked_index;
    long action_index;
    long action_item;
};

void device_items(Device *d, void *index, long *count, symbol **names, symbol **, char *checks) {
    // The parameter index arrives in a pointer-sized argument and is turned back into a number; it
    // does not point to anything.
    d->asked_index = long(reinterpret_cast<intptr_t>(index));
    *count = 2;
    // The arrays belong to the caller, and only the first two entries are filled, to match the
    // count.
    names[0] = gensym("Show Automation");
    names[1] = gensym("Delete Automation");
    checks[0] = 1;
}
// The item is its position in the list that device_items gave, counted from 0.
void device_action(Device *d, void *index, void *item) {
    d->action_index = long(reinterpret_cast<intptr_t>(index));
    d->action_item = long(reinterpret_cast<intptr_t>(item));
}

struct Holder {
    object_header header;
    void *device;
};
// Gives the device back through the pointer, not as a return value.
void holder_getplugdevice(Holder *h, void **out) { *out = h->device; }

TEST(RecordAttrsTest, TheHostsMenuItemsComeFromTheDeviceOfAnAutomatedParameter) {
    static class_record *device_class = [] {
        class_record *c = class_new("kfl_device", nullptr, nullptr, long(sizeof(Device)), nullptr, 0);
        class_addmethod(c, as_method(&device_items), "contextmenu_items", atomtype_cant, 0);
        class_addmethod(c, as_method(&device_action), "contextmenu_action", atomtype_cant, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    static class_record *holder_class = [] {
        class_record *c = class_new("paramtestholder", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        class_addmethod(c, as_method(&holder_getplugdevice), "getplugdevice", atomtype_cant, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    auto *device = static_cast<Device *>(object_alloc(device_class));
    auto *holder = static_cast<Holder *>(object_alloc(holder_class));
    holder->device = device;
    Enabled p(PARAM_TYPE_FLOAT);
    // The owner reaches the device only through this entry: "#P" leads to the holder, and the
    // holder's "getplugdevice" to the device.
    object_obex_store(p.x, S("#P"), holder);
    // The holder was stored after enabling, so the record is marked as not knowing its host yet
    // and has to look for it.
    p.r->host_known = 0;
    symbol *names[256] = {};
    symbol *shortcuts[256] = {};
    char checks[256] = {};
    // Starts at 5 so that the 0 expected below proves that the failing call resets the count.
    long count = 5;
    // Not registered with a hub: not automated, no items.
    EXPECT_EQ(object_parameter_getcontextmenu(p.x, &count, names, shortcuts, checks), KIV_ERR_GENERIC);
    EXPECT_EQ(count, 0);
    // A new record has index -1. The 3 is set by hand in place of a registration with a hub and
    // should reach the device unchanged.
    p.r->parameter_index = 3;
    ASSERT_EQ(kiv::services().parameters.object_parameter_getcontextmenu(p.x, &count, names, shortcuts, checks), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(device->asked_index, 3);
    EXPECT_STREQ(names[1]->name, "Delete Automation");
    EXPECT_TRUE(object_parameter_is_in_Live(p.x));
    // Item 1 is the second entry, "Delete Automation"; the device receives it together with index
    // 3.
    EXPECT_EQ(kiv::services().parameters.object_parameter_contextmenuaction(p.x, 1), 0);
    EXPECT_EQ(device->action_index, 3);
    EXPECT_EQ(device->action_item, 1);
    // Takes the holder out of the owner without freeing it, since it is freed separately below.
    object_obex_chuck(p.x, S("#P"));
    // p is destroyed at the end of the test, after the device is freed, and then turns parameter
    // mode off. The record must not point to the device by that time.
    p.r->host = nullptr;
    object_free(holder);
    object_free(device);
}

}  // namespace
}  // namespace kiv::test::params
