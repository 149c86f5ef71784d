// The parameter record: its defaults and attribute flags, its automation
// clients, the info code table and the preparation of a class.
#include <gtest/gtest.h>

#include <set>

#include "kiv/hashtab.h"
#include "kiv/registration.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

// Checks the parameter record by itself, then the class side that leads to it. The record tests
// use Param, which builds a record and a "valueof" attribute by hand, so parameter mode is never
// turned on here. They read defaults and access flags and count the automation notices that reach
// an attached client. The class tests look at the info code table, at what class_parameter_init
// adds to owner_class, and at the same preparation happening when a class is registered as a box.
TEST(ParamObjectTest, ANewRecordHoldsTheDefaults) {
    Param p;
    param_object *r = p.record;
    EXPECT_EQ(r->owner, p.owner);
    // "parameter_type_enable" is 1 here because the record is made by hand; enabling parameter
    // mode on an owner of the same class makes it 2.
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"parameter_mmax", "127.000000"},   {"parameter_modmax", "127.000000"}, {"parameter_exponent", "1.000000"},
        {"parameter_speedlim", "1.000000"}, {"parameter_unitstyle", "10"},      {"parameter_type_enable", "1"},
        {"parameter_type", "0"},            {"parameter_mmin", "0.000000"},     {"parameter_lmax", "127.000000"},
        {"parameter_longname", ""},         {"parameter_shortname", ""},        {"parameter_units", ""},
        {"parameter_info", ""},             {"parameter_annotation_name", ""},  {"parameter_fileref_path", ""},
        {"parameter_assignment_text_midi", ""},
    };
    // The texts also fix the kind of atom: a float prints with six decimals ("127.000000"), a long
    // without ("10"). An empty text still counts as one value, so an attribute that returns no
    // atoms at all would fail.
    for (const Case &c : cases) EXPECT_EQ(read(r, c.name), std::vector<std::string>{c.text}) << c.name;
    EXPECT_EQ(r->parameter_index, -1);
    EXPECT_EQ(read(r, "parameter_index"), std::vector<std::string>{"-1"});
    EXPECT_EQ(r->user_change, 1);
    EXPECT_EQ(r->restored, 1);
}

TEST(ParamObjectTest, TheUserCannotReachTheIndexAndNobodySetsTheReadOnlyTexts) {
    Param p;
    // The index can be neither read nor set by the user, though code can still read it, as the
    // test of the defaults does.
    EXPECT_EQ(object_attr_usercanget(p.record, S("parameter_index")), 0);
    EXPECT_EQ(object_attr_usercanset(p.record, S("parameter_index")), 0);
    EXPECT_EQ(object_attr_usercanset(p.record, S("parameter_longname")), 1);
    for (const char *name : {"parameter_learning_mode", "parameter_fileref_displaypath", "parameter_fileref_displayname"})
        EXPECT_EQ(object_attr_usercanset(p.record, S(name)), 0) << name;
    // The result of the write is ignored on purpose; what counts is that the text is still empty
    // afterwards.
    write(p.record, "parameter_fileref_displayname", "elsewhere");
    EXPECT_EQ(read(p.record, "parameter_fileref_displayname"), std::vector<std::string>{""});
    // This flag is the reason why writing the focus by its info code leaves the field unchanged.
    EXPECT_EQ(object_attr_getlong(object_attr_get(p.record, S("parameter_focus")), S("readonly")), 1);
}

// A client that counts the automation notices it hears.
struct Client {
    // Stays the first member, as in Owner, so that a pointer to the client serves as an object
    // pointer.
    object_header header;
    int automate;
    int modulate;
};

void client_notify(Client *x, symbol *, symbol *msg, void *, void *) {
    // Symbols with the same text are one and the same pointer, so comparing pointers is enough.
    // Other notices are ignored.
    if (msg == gensym("param_automate")) ++x->automate;
    if (msg == gensym("param_modulate")) ++x->modulate;
}

class_record *client_class() {
    // The static local registers the class once per process, at the first call, however many tests
    // ask for it.
    static class_record *c = [] {
        class_record *r = class_new("paramtestclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(r, as_method(&client_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

TEST(ParamObjectTest, AutomationReachesClientsOnlyWhileOneIsCounted) {
    Param p;
    auto *client = static_cast<Client *>(object_alloc(client_class()));
    // Attaches by pointer, so the record needs no registered name before the client can listen to
    // it.
    ASSERT_EQ(object_attach_byptr_register(client, p.record, S("nobox")), KIV_ERR_NONE);
    // Only gives the messages an address to carry; the client never looks at it.
    int data = 0;
    object_method(p.record, S("param_automate"), &data);
    // Being attached is not enough: the record passes automation on only while its own count of
    // clients is above zero.
    EXPECT_EQ(client->automate, 0);
    object_method(p.record, S("parameter_autoclient_add"));
    object_method(p.record, S("param_automate"), &data);
    object_method(p.record, S("param_modulate"), &data);
    EXPECT_EQ(client->automate, 1);
    EXPECT_EQ(client->modulate, 1);
    // Brings the count from 1 back to 0. The client is still attached, but the next message no
    // longer reaches it and its counter stays at 1.
    object_method(p.record, S("parameter_autoclient_remove"));
    object_method(p.record, S("param_automate"), &data);
    EXPECT_EQ(client->automate, 1);
    // The client is detached while both objects exist; it is freed next, and the record only when
    // p goes out of scope.
    object_detach_byptr(client, p.record);
    object_free(client);
}

TEST(ParamObjectTest, InfoCodesNameTheirAttributes) {
    parameters_ready();
    struct Case {
        long code;
        const char *name;
    } cases[] = {{0, "parameter_maxval"},  {4, "parameter_longname"}, {18, "parameter_speedlim"},
                 {19, ""},                 {35, "devicestatechanged"}, {39, "parameter_range"},
                 {40, ""},                 {43, ""},                   {-1, ""}};
    for (const Case &c : cases) {
        EXPECT_STREQ(parameter_info_codename(c.code)->name, c.name) << c.code;
        // The way back is checked for named codes only. Codes 19, 40, 43 and -1 share the empty
        // name, which cannot lead back to one code and gives -1.
        if (c.name[0]) EXPECT_EQ(parameter_info_namecode(S(c.name)), c.code) << c.name;
    }
    EXPECT_EQ(parameter_info_namecode(S("")), -1);
    EXPECT_EQ(parameter_info_namecode(S("parameter_nothing")), -1);
}

TEST(ParamObjectTest, APreparedClassHasTheModeAttributesAndExactlyTheProxies) {
    class_record *c = owner_class();
    EXPECT_TRUE(c->flags & CLASS_FLAG_PARAMETER);
    struct Case {
        const char *name;
        long order;
    } modes[] = {{"parameter_enable", 5}, {"parameter_mappable", 10}};
    for (const Case &m : modes) {
        void *attr = class_attr_get(c, S(m.name));
        ASSERT_NE(attr, nullptr) << m.name;
        // The order numbers place "parameter_enable" (5) before "parameter_mappable" (10).
        EXPECT_EQ(object_attr_getlong(attr, S("order")), m.order);
        EXPECT_STREQ(object_attr_getsym(attr, S("category"))->name, "Parameter");
        EXPECT_STREQ(object_attr_getsym(attr, S("style"))->name, "onoff");
    }
    EXPECT_STREQ(object_attr_getsym(class_attr_get(c, S("parameter_enable")), S("label"))->name,
                 "Parameter Mode Enable");
    EXPECT_EQ(object_attr_getlong(class_attr_get(c, S("parameter_mappable")), S("default")), 1);
    // The category ends with the preparation.
    void *later = class_attr_get(c, S("later"));
    ASSERT_NE(later, nullptr);
    // owner_class adds "later" right after class_parameter_init. A category here would mean that
    // the preparation left its "Parameter" category open for the attributes that follow.
    EXPECT_EQ(object_attr_get(later, S("category")), nullptr);

    std::set<std::string> proxies;
    long n = 0;
    symbol **keys = nullptr;
    // Allocates the array of keys, which is freed below; the symbols it points to are not freed.
    hashtab_getkeys(c->attributes, &n, &keys);
    // Searching backwards from position 0 can match only at the start, so "_parameter_type" is
    // taken and "parameter_enable" is not.
    for (long i = 0; i < n; ++i)
        if (std::string(keys[i]->name).rfind("_parameter_", 0) == 0) proxies.insert(keys[i]->name);
    sysmem_freeptr(keys);
    // The comparison is exact: a proxy that is added, renamed or dropped has to be changed here as
    // well.
    const std::set<std::string> expected = {
        "_parameter_order",     "_parameter_linknames",      "_parameter_longname", "_parameter_shortname",
        "_parameter_type",      "_parameter_range",          "_parameter_enum_icons", "_parameter_modmode",
        "_parameter_modrange",  "_parameter_initial_enable", "_parameter_initial",  "_parameter_unitstyle",
        "_parameter_units",     "_parameter_exponent",       "_parameter_steps",    "_parameter_speedlim",
        "_parameter_defer",     "_parameter_invisible"};
    EXPECT_EQ(proxies, expected);
    void *longname = class_attr_get(c, S("_parameter_longname"));
    // The class hides its proxies. Enabling an object shows them on that object only, where the
    // same flag then reads 0.
    EXPECT_EQ(object_attr_getlong(longname, S("invisible")), 1);
    EXPECT_EQ(object_attr_getlong(longname, S("nofreeze")), 1);
    // The proxies carry no "save" attribute at all, which is different from one set to 0.
    EXPECT_EQ(object_attr_get(longname, S("save")), nullptr);
    EXPECT_STREQ(object_attr_getsym(longname, S("label"))->name, "Long Name");
    ASSERT_NE(class_attr_get(c, S("annotation_name")), nullptr);
    EXPECT_STREQ(object_attr_getsym(class_attr_get(c, S("annotation_name")), S("label"))->name, "Info View Title");
}

TEST(ParamObjectTest, ABoxClassWithValueMethodsIsPreparedAtRegistration) {
    parameters_ready();
    class_record *c = class_new("paramtestautobox", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    class_addmethod(c, as_method(&owner_getvalueof), "getvalueof", atomtype_cant, 0);
    class_addmethod(c, as_method(&owner_setvalueof), "setvalueof", atomtype_cant, 0);
    // Nothing here calls class_parameter_init. Registering under "box" a class that has both value
    // methods does the preparation.
    ASSERT_EQ(class_register(S("box"), c), KIV_ERR_NONE);
    EXPECT_TRUE(c->flags & CLASS_FLAG_PARAMETER);
    EXPECT_NE(class_attr_get(c, S("parameter_enable")), nullptr);
    EXPECT_NE(class_attr_get(c, S("_parameter_longname")), nullptr);

    // Without the two value methods the same registration leaves the class as it is.
    class_record *plain = class_new("paramtestplainbox", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    ASSERT_EQ(class_register(S("box"), plain), KIV_ERR_NONE);
    EXPECT_FALSE(plain->flags & CLASS_FLAG_PARAMETER);
    EXPECT_EQ(class_attr_get(plain, S("parameter_enable")), nullptr);
}

}  // namespace
}  // namespace kiv::test::params
