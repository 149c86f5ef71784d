// The parameter hub's tables: registration from the registry, hub order,
// the dense index handed out on swap, the purge of bogus records and the
// removal of records freed while listed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "parameters/hub.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

using kiv::params::param_hub;

// A hub-holder stand-in: an object with a store, the hub made for it.
struct HubFixture : ::testing::Test {
    Owner *patcher = nullptr;
    param_hub *hub = nullptr;
    std::vector<std::unique_ptr<Param>> params;

    void SetUp() override {
        parameters_ready();
        patcher = static_cast<Owner *>(object_alloc(owner_class()));
        hub = kiv::params::param_hub_getforpatcher(patcher, true);
        ASSERT_NE(hub, nullptr);
    }
    void TearDown() override {
        params.clear();
        object_free(patcher);
    }

    // A parameter registered in the patcher's registry (the fixture keeps
    // the record; the registry only points at it).
    param_object *add(const char *name, int order = 0, int type = 0, bool in_patcher = false) {
        params.push_back(std::make_unique<Param>());
        param_object *r = params.back()->record;
        r->parameter_longname = S(name);
        r->parameter_order = order;
        r->parameter_type = type;
        r->parameter_index = -1;
        if (in_patcher) object_obex_store(params.back()->owner, S("#P"), patcher);
        hashtab_storeflags(kiv::params::param_hub_registry(patcher), S(name), r, 1);
        return r;
    }

    std::vector<std::string> names(const std::vector<param_object *> &v) {
        std::vector<std::string> out;
        for (auto *r : v) out.push_back(r ? r->parameter_longname->name : "<null>");
        return out;
    }

    // Every index 0..count-1 is held by exactly one record, whose own index agrees.
    void expect_dense_index() {
        auto index = kiv::params::param_hub_index(hub);
        for (size_t i = 0; i < index.size(); ++i) {
            ASSERT_NE(index[i], nullptr) << i;
            EXPECT_EQ(index[i]->parameter_index, int32_t(i));
        }
        for (auto *r : kiv::params::param_hub_list(hub)) {
            if (r->parameter_index < 0) continue;
            ASSERT_LT(size_t(r->parameter_index), index.size());
            EXPECT_EQ(index[size_t(r->parameter_index)], r);
        }
    }
};

TEST_F(HubFixture, TheHubLivesInThePatchersStoreWithItsRegistry) {
    void *found = nullptr;
    object_obex_lookup(patcher, S("_parameter_hub"), &found);
    EXPECT_EQ(found, hub);
    EXPECT_EQ(kiv::params::param_hub_getforpatcher(patcher, true), hub);
    EXPECT_NE(kiv::params::param_hub_registry(patcher), nullptr);
    EXPECT_EQ(object_method(hub, S("getowner")), patcher);
    EXPECT_EQ(object_method(hub, S("has_gathered")), nullptr);
    EXPECT_EQ(object_method(hub, S("hasparameters")), nullptr);
}

TEST_F(HubFixture, RegistrationKeepsHubOrderAndEqualOrdersSortByNameBytes) {
    add("a", 1);
    add("B", 1);
    add("z", 0);
    add("first", -5);
    EXPECT_EQ(names(kiv::params::param_hub_list(hub)), (std::vector<std::string>{"first", "z", "B", "a"}));
    // A gather sorts afresh from the registry to the same order.
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    EXPECT_EQ(names(kiv::params::param_hub_list(hub)), (std::vector<std::string>{"first", "z", "B", "a"}));
    EXPECT_EQ(names(kiv::params::param_hub_index(hub)), (std::vector<std::string>{"first", "z", "B", "a"}));
    EXPECT_EQ(object_method(hub, S("has_gathered")), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(hub, S("hasparameters")), reinterpret_cast<void *>(1));
}

TEST_F(HubFixture, OnlyAutomatableRecordsAreIndexed) {
    struct Case {
        const char *name;
        int type, bogus, invisible;
        bool indexed;
    } cases[] = {
        {"float", 0, 0, 0, true},   {"int", 1, 0, 0, true},       {"enum", 2, 0, 0, true},
        {"blob", 3, 0, 0, false},   {"file", 4, 0, 0, false},     {"inactive", 0, 1, 0, false},
        {"stored", 0, 0, 1, false}, {"hidden", 0, 0, 2, false},
    };
    for (const Case &c : cases) {
        param_object *r = add(c.name);
        r->parameter_type = c.type;
        r->parameter_bogus = c.bogus;
        r->parameter_invisible = (unsigned char)c.invisible;
    }
    kiv::params::param_hub_ensure_tables(hub);
    for (const Case &c : cases) {
        param_object *found = nullptr;
        object_method(hub, S("getnamedparameter"), S(c.name), &found);
        EXPECT_EQ(found != nullptr, c.indexed) << c.name;
        EXPECT_EQ(kiv::params::param_hub_findparameter(patcher, S(c.name)) != nullptr, true) << c.name;
    }
    EXPECT_EQ(kiv::params::param_hub_index(hub).size(), 3u);
    expect_dense_index();
}

TEST_F(HubFixture, PupdateLeavesAJustAddedObjectOutButKeepsTheIndexDense) {
    add("b", 0);
    add("d", 0);
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_EQ(kiv::params::param_hub_index(hub).size(), 2u);
    // Just added to the top-level patcher, sorting before the others.
    param_object *fresh = add("a", 0, 0, true);
    object_notify(patcher, S("pupdate"), nullptr);
    EXPECT_EQ(kiv::params::param_hub_index(hub).size(), 2u);
    expect_dense_index();
    // Sorting after every other record it keeps no index.
    param_object *late = add("z", 0, 0, true);
    object_notify(patcher, S("pupdate"), nullptr);
    EXPECT_EQ(late->parameter_index, -1);
    expect_dense_index();
    // A plain gather counts them all.
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    EXPECT_EQ(kiv::params::param_hub_index(hub).size(), 4u);
    EXPECT_EQ(fresh->parameter_index, 0);
    EXPECT_EQ(late->parameter_index, 3);
    expect_dense_index();
}

TEST_F(HubFixture, ARecordFreedWhileListedLeavesTheTables) {
    add("a");
    add("b");
    add("c");
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_EQ(kiv::params::param_hub_index(hub).size(), 3u);
    params.erase(params.begin() + 1);  // frees "b" and its record
    EXPECT_EQ(names(kiv::params::param_hub_list(hub)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(names(kiv::params::param_hub_index(hub)), (std::vector<std::string>{"a", "<null>", "c"}));
    EXPECT_EQ(kiv::params::param_hub_findparameter(patcher, S("b")), nullptr);
    void *left = nullptr;
    EXPECT_NE(hashtab_lookup(kiv::params::param_hub_registry(patcher), S("b"), &left), KIV_ERR_NONE);
    // The next gather hands out a dense index again.
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    EXPECT_EQ(names(kiv::params::param_hub_index(hub)), (std::vector<std::string>{"a", "c"}));
    expect_dense_index();
}

TEST_F(HubFixture, GatherPurgesBogusRecordsAndAReplacementTakesTheirIndex) {
    add("a");
    add("b");
    add("c");
    kiv::params::param_hub_ensure_tables(hub);
    // "b"'s object is gone: its record is a placeholder the registry owns.
    param_object *b = params[1]->record;
    params[1]->record = static_cast<param_object *>(object_new(S("nobox"), S("param_object"), params[1]->owner));
    object_obex_storeflags(params[1]->owner, S("_parameter"), params[1]->record, 1);
    b->parameter_bogus = 2;
    hashtab_storeflags(kiv::params::param_hub_registry(patcher), S("b"), b, 0);

    // A new record of the same name takes the placeholder's place and index.
    param_object *nb = params[1]->record;
    nb->parameter_longname = S("b");
    nb->parameter_index = -1;
    kiv::params::param_hub_add_parameter(hub, nb);
    EXPECT_EQ(nb->parameter_index, 1);
    EXPECT_EQ(names(kiv::params::param_hub_index(hub)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(kiv::params::param_hub_index(hub)[1], nb);
    // The registry still holds the placeholder: the gather's purge frees it.
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    void *left = nullptr;
    EXPECT_NE(hashtab_lookup(kiv::params::param_hub_registry(patcher), S("b"), &left), KIV_ERR_NONE);
    EXPECT_EQ(names(kiv::params::param_hub_list(hub)), (std::vector<std::string>{"a", "c"}));
    expect_dense_index();
}

TEST_F(HubFixture, AnOrderChangeResortsTheCurrentList) {
    param_object *a = add("a", 0);
    add("b", 1);
    kiv::params::param_hub_ensure_tables(hub);
    object_attr_setlong(a, S("parameter_order"), 2);
    EXPECT_EQ(names(kiv::params::param_hub_list(hub)), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace kiv::test::params
