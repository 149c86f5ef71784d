// The "valueof" attribute's parameter attributes, the class proxies and the
// showing of proxies by parameter type.
#include <gtest/gtest.h>

#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

// The owner's proxies carry a leading underscore and valueof's own attributes do not, yet both
// read the one record p.record, so a value put straight into the field has to come back through
// either name.
TEST(AttrParamTest, ProxiesReadTheRecordAndMarkARegisteredParameterDirty) {
    Param p;
    p.record->parameter_longname = S("Cutoff");
    EXPECT_EQ(read(p.owner, "_parameter_longname"), std::vector<std::string>{"Cutoff"});
    EXPECT_EQ(read(p.valueof, "parameter_longname"), std::vector<std::string>{"Cutoff"});

    // Not registered with a hub: the setting changes, nothing is dirty.
    ASSERT_EQ(write(p.owner, "_parameter_longname", "Resonance"), KIV_ERR_NONE);
    EXPECT_EQ(p.record->parameter_longname, S("Resonance"));
    EXPECT_EQ(p.record->parameter_dirty, 0);
    // A parameter_index of 0 or more is what makes the same proxy write also raise
    // parameter_dirty. The write before this line found no index and left the flag at 0.
    p.record->parameter_index = 0;
    write(p.owner, "_parameter_longname", "Drive");
    EXPECT_EQ(p.record->parameter_longname, S("Drive"));
    EXPECT_EQ(p.record->parameter_dirty, 1);
}

TEST(AttrParamTest, AProxyOfAnObjectWithoutValueofFails) {
    owner_class();
    // The object is allocated without any parameter set up, so it has no valueof for the proxy to
    // forward to. The getter must answer with an error, and as nothing is handed out through n and
    // a, only the object is freed.
    auto *bare = static_cast<Owner *>(object_alloc(owner_class()));
    long n = 0;
    atom *a = nullptr;
    EXPECT_NE(object_attr_getvalueof(bare, S("_parameter_longname"), &n, &a), KIV_ERR_NONE);
    object_free(bare);
}

TEST(AttrParamTest, TheTypeFollowsTheTypeEnableRule) {
    // Each row gives the type-enable value, the type written as text and the type the record must
    // then hold. With enable 1, "2" is taken but "3" ends as 0; with 2, both "3" and "4" are
    // taken; with 0 or 3 even "1" ends as 0.
    struct Case {
        int enable;
        const char *type;
        int expected;
    } cases[] = {
        {1, "3", 0}, {2, "3", 3}, {1, "2", 2}, {0, "1", 0}, {3, "1", 0}, {3, "3", 0}, {2, "4", 4},
    };
    for (const Case &c : cases) {
        // A fresh Param for each row keeps a type accepted in one row from passing for the result
        // of the next.
        Param p;
        p.record->parameter_type_enable = (unsigned char)c.enable;
        write(p.valueof, "parameter_type", c.type);
        EXPECT_EQ(p.record->parameter_type, c.expected) << c.enable << " " << c.type;
    }
}

TEST(AttrParamTest, TypeEnableIsClampedAndListsTheTypesOnTheProxy) {
    // Values outside 0 to 3 are pulled to the nearer end, so "7" is stored as 3 and "-2" as 0. The
    // stored value then decides two separate things about the type proxy: 2 and 3 add "Blob" to
    // the names, while 0 and 3 hide the proxy.
    struct Case {
        const char *value;
        int stored;
        std::vector<std::string> names;
        int invisible;
    } cases[] = {
        {"7", 3, {"Float", "Int", "Enum", "Blob"}, 1},
        {"-2", 0, {"Float", "Int", "Enum"}, 1},
        {"2", 2, {"Float", "Int", "Enum", "Blob"}, 0},
        {"1", 1, {"Float", "Int", "Enum"}, 0},
    };
    for (const Case &c : cases) {
        Param p;
        write(p.valueof, "parameter_type_enable", c.value);
        EXPECT_EQ(p.record->parameter_type_enable, c.stored) << c.value;
        long n = 0;
        atom *a = nullptr;
        // The enumvals are asked of the owner's proxy although the write went to valueof, which
        // shows that the setter updates the proxy as well as the record. The array is allocated
        // for the caller, hence the free in each round.
        ASSERT_EQ(object_attr_attr_getvalueof(p.owner, S("_parameter_type"), S("enumvals"), &n, &a), KIV_ERR_NONE);
        EXPECT_EQ(texts(n, a), c.names) << c.value;
        sysmem_freeptr(a);
        EXPECT_EQ(object_attr_getlong(object_attr_get(p.owner, S("_parameter_type")), S("invisible")), c.invisible)
            << c.value;
    }
    // Without a record the rule answers 2.
    Param p;
    // Chucking takes the record out of the owner's store without freeing it, so p.record stays
    // valid and can be stored again below. It has to go back before p is destroyed, so that the
    // fixture finds its object whole.
    object_obex_chuck(p.owner, S("_parameter"));
    EXPECT_EQ(read(p.valueof, "parameter_type_enable"), std::vector<std::string>{"2"});
    object_obex_storeflags(p.owner, S("_parameter"), p.record, 1);
}

TEST(AttrParamTest, TheInitialValueSwitchesItsEnableOnAndOff) {
    Param p;
    write(p.valueof, "parameter_initial", "0.5");
    EXPECT_EQ(p.record->parameter_initial_enable, 1);
    EXPECT_EQ(read(p.record, "parameter_initial"), std::vector<std::string>{"0.500000"});
    // A set with a count of 0 is how the initial value is taken away: it clears the enable flag
    // and empties the stored value, where the write of "0.5" before it had raised the flag by
    // itself.
    object_attr_setvalueof(p.valueof, S("parameter_initial"), 0, nullptr);
    EXPECT_EQ(p.record->parameter_initial_enable, 0);
    EXPECT_TRUE(read(p.record, "parameter_initial").empty());
}

TEST(AttrParamTest, SettersWithoutValuesChangeNothing) {
    Param p;
    p.record->parameter_order = 4;
    // The count is 0 and the atom pointer null, so a setter has to test the count before it reads
    // an atom. The order was moved to 4 beforehand so that a reset to a default would show.
    object_attr_setvalueof(p.valueof, S("parameter_order"), 0, nullptr);
    object_attr_setvalueof(p.valueof, S("parameter_speedlim"), 0, nullptr);
    EXPECT_EQ(p.record->parameter_order, 4);
    EXPECT_EQ(p.record->parameter_speedlim, 1.0);
    write(p.valueof, "parameter_path", "somewhere");
    EXPECT_EQ(read(p.valueof, "parameter_path"), std::vector<std::string>{""});
}

TEST(AttrParamTest, ValueofCarriesTheDeclaredAttributeAttributes) {
    Param p;
    struct Case {
        const char *attr;
        const char *attrattr;
        std::vector<std::string> value;
    } cases[] = {
        {"parameter_longname", "label", {"Long Name"}},
        {"parameter_longname", "order", {"25"}},
        {"parameter_range", "label", {"Range/Enum"}},
        {"parameter_range", "inspector", {"1"}},
        {"parameter_unitstyle", "default", {"10"}},
        {"parameter_unitstyle", "enumvals",
         {"Int", "Float", "Time (ms)", "Frequency (Hz)", "Loudness (dB)", "Percent (%)", "Pan", "Semitone",
          "Midi Note", "Custom", "Native (Type)"}},
        {"parameter_invisible", "enumvals", {"Automated and Stored", "Stored Only", "Hidden"}},
        {"parameter_mapping_index", "showonlyinLive9", {"1"}},
        {"parameter_order", "showforfile", {"1"}},
    };
    for (const Case &c : cases) {
        long n = 0;
        atom *a = nullptr;
        ASSERT_EQ(object_attr_attr_getvalueof(p.valueof, S(c.attr), S(c.attrattr), &n, &a), KIV_ERR_NONE)
            << c.attr << " " << c.attrattr;
        EXPECT_EQ(texts(n, a), c.value) << c.attr << " " << c.attrattr;
        sysmem_freeptr(a);
    }
}

// Which proxies are visible after showing them, by type and type-enable.
std::vector<std::string> visible_proxies(Param &p) {
    // Hiding first gives the same start each time, so what is visible afterwards comes from the
    // show call and the record's type alone.
    object_parameter_hideattrs(p.owner);
    object_parameter_showattrs(p.owner);
    std::vector<std::string> shown;
    for (const char *name :
         {"_parameter_order", "_parameter_linknames", "_parameter_longname", "_parameter_shortname", "_parameter_range",
          "_parameter_enum_icons", "_parameter_modmode", "_parameter_modrange", "_parameter_initial_enable",
          "_parameter_unitstyle", "_parameter_units", "_parameter_exponent", "_parameter_steps",
          "_parameter_speedlim", "_parameter_defer", "_parameter_invisible"}) {
        // Names are collected in the order of the list above, not in the order they were shown, so
        // the expected lists in the tests must follow that same order.
        if (object_attr_getlong(object_attr_get(p.owner, S(name)), S("invisible")) == 0) shown.emplace_back(name);
    }
    return shown;
}

TEST(AttrParamTest, ProxiesAreShownByType) {
    Param blob;
    // The type goes straight into the field, because a write through valueof would be subject to
    // the type-enable rule and might not be taken.
    blob.record->parameter_type = PARAM_TYPE_BLOB;
    blob.record->parameter_type_enable = 0;
    EXPECT_EQ(visible_proxies(blob),
              (std::vector<std::string>{"_parameter_order", "_parameter_longname", "_parameter_shortname",
                                        "_parameter_initial_enable", "_parameter_invisible"}));
    Param file;
    file.record->parameter_type = PARAM_TYPE_FILE;
    EXPECT_EQ(visible_proxies(file), (std::vector<std::string>{"_parameter_order", "_parameter_longname",
                                                               "_parameter_initial_enable"}));
    Param number;
    // An untouched record is a number parameter, and for it the whole list of 16 names is visible.
    EXPECT_EQ(visible_proxies(number).size(), 16u);
    object_parameter_hideattrs(number.owner);
    EXPECT_EQ(object_attr_getlong(object_attr_get(number.owner, S("_parameter_longname")), S("invisible")), 1);
    EXPECT_EQ(object_attr_getlong(object_attr_get(number.owner, S("annotation_name")), S("invisible")), 1);
}

TEST(AttrParamTest, AClonedValueofKeepsItsOwnerAndSettings) {
    Param p;
    void *clone = object_method(p.valueof, S("object_clone"));
    ASSERT_NE(clone, nullptr);
    // The clone points at the same owner as the original and does not copy it. Clone and original
    // are separate objects, so the clone is freed here on its own while p still lives.
    EXPECT_EQ(static_cast<kiv::params::attr_param *>(clone)->owner, p.owner);
    EXPECT_STREQ(static_cast<symbol *>(object_method(clone, S("getname")))->name, "valueof");
    object_free(clone);
}

}  // namespace
}  // namespace kiv::test::params
