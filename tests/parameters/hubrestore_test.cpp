// Saving and restoring a hub's values: the values dictionary, the blob of
// hub-stored values, the restore bracket and the patcher's "parameters"
// dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

using kiv::params::param_hub;

// An enabled, loaded parameter whose record sits in a patcher's registry.
struct Live {
    Owner *x;
    param_object *r;
    // Type and range go through helpers, but the name, visibility and order are written straight
    // into the record's fields. No attribute setter sees the name, so the constructor has to enter
    // the record in the registry itself.
    Live(void *patcher, const char *name, long type, const char *range, int invisible, int order) {
        x = static_cast<Owner *>(object_alloc(owner_class()));
        object_parameter_init(x, type);
        object_attr_setlong(x, S("parameter_enable"), 1);
        r = kiv::params::record_of(x);
        write(r, "parameter_range", range);
        r->loaded = 1;
        r->parameter_longname = S(name);
        r->parameter_invisible = (unsigned char)invisible;
        r->parameter_order = order;
        // No index slot can be -1, so the record starts out unnumbered. Tests that need it
        // numbered beforehand call param_hub_ensure_tables.
        r->parameter_index = -1;
        object_obex_store(x, S("#P"), patcher);
        hashtab_storeflags(kiv::params::param_hub_registry(patcher), S(name), r, 1);
    }
    // Disabling comes before freeing because an object freed while enabled can leave its record in
    // the registry as a placeholder, as loader_test.cpp shows. The saved pointer r lets the record
    // be freed after its object is gone.
    ~Live() {
        object_attr_setlong(x, S("parameter_enable"), 0);
        object_free(x);
        object_free(r);
    }
    // The destructor frees both pointers, so a copy would free them a second time.
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;
};

struct RestoreFixture : ::testing::Test {
    Owner *patcher = nullptr;
    param_hub *hub = nullptr;
    // Each Live is held by pointer, so growing the vector moves only the pointers. References
    // returned by add() therefore stay valid while later parameters are added, which the tests
    // rely on when they keep two at once.
    std::vector<std::unique_ptr<Live>> live;

    void SetUp() override {
        parameters_ready();
        patcher = static_cast<Owner *>(object_alloc(owner_class()));
        hub = kiv::params::param_hub_getforpatcher(patcher, true);
        ASSERT_NE(hub, nullptr);
    }
    void TearDown() override {
        // Parameters go first, while the patcher they point to through "#P" still exists.
        live.clear();
        object_free(patcher);
    }
    Live &add(const char *name, long type = 0, const char *range = "0 100", int invisible = 0, int order = 0) {
        live.push_back(std::make_unique<Live>(patcher, name, type, range, invisible, order));
        return *live.back();
    }
    // Turns the pointer that object_method returns into a signed number, so that status results
    // such as 0 and -1 can be compared directly. Tests that need the returned pointer itself call
    // object_method instead.
    long call(const char *msg, void *a = nullptr, void *b = nullptr) {
        return long(intptr_t(object_method(hub, S(msg), a, b)));
    }
};

// Keeps the dictionary's own key order, so a comparison checks order as well as content. The names
// are copied into strings before the key array is freed, and the null check covers a dictionary
// that yields no array.
std::vector<std::string> keys_of(dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.emplace_back(keys[i]->name);
    if (keys) sysmem_freeptr(keys);
    return out;
}

TEST_F(RestoreFixture, TheValuesDictionaryHoldsIndexedFloatsInIndexOrderThenTheBlob) {
    // "b" has order 0 and "a" order 1, so the expected result b, a can come from neither
    // alphabetical order nor a name lookup. The saved number is parameter_automation_value, not
    // the object's own value.
    add("b", 0, "0 100", 0, 0).r->parameter_automation_value = 20;
    add("a", 0, "0 100", 0, 1).r->parameter_automation_value = 10;
    Live &kept = add("kept", 0, "0 100", 1, 0);  // "Stored Only": the hub keeps it
    kept.x->value = 7;
    dictionary *d = dictionary_new();
    // param_hub_ensure_tables has not been called here, so the save has to cope with records whose
    // index is still -1.
    EXPECT_EQ(call("saveparamstodictionary", d), 0);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"b", "a", "blob"}));
    double v = 0;
    dictionary_getfloat(d, S("a"), &v);
    EXPECT_DOUBLE_EQ(v, 10);
    void *blob = nullptr;
    // The blob is a dictionary nested in d. It is only borrowed here, and freeing d covers it.
    ASSERT_EQ(dictionary_getdictionary(d, S("blob"), &blob), KIV_ERR_NONE);
    EXPECT_EQ(keys_of(static_cast<dictionary *>(blob)), (std::vector<std::string>{"kept"}));
    object_free(d);
    EXPECT_EQ(call("saveparamstodictionary", nullptr), -1);
}

TEST_F(RestoreFixture, RestoringTheValuesDictionaryClampsToTheRange) {
    Live &f = add("f", 0, "0 100");
    Live &g = add("g", 0, "0 100");
    kiv::params::param_hub_ensure_tables(hub);
    dictionary *d = dictionary_new();
    // 500 lies above the range 0 to 100 and must arrive as 100, while 42.5 lies inside it and must
    // arrive unrounded, since these are float parameters.
    dictionary_appendfloat(d, S("f"), 500);
    dictionary_appendfloat(d, S("g"), 42.5);
    EXPECT_EQ(call("restoreparamsfromdictionary", d), 0);
    object_free(d);
    EXPECT_DOUBLE_EQ(f.x->value, 100);
    EXPECT_DOUBLE_EQ(g.x->value, 42.5);
    EXPECT_EQ(f.r->restored, 1);
    // A save gives the restored values back.
    dictionary *out = dictionary_new();
    // Unlike saveparamstodictionary, which writes the names straight into the dictionary it is
    // given, this message nests them under "parameter_values". The value expected for f is the
    // clamped 100, not the 500 that was sent.
    object_method(hub, S("getvaluedictionary"), out);
    void *values = nullptr;
    ASSERT_EQ(dictionary_getdictionary(out, S("parameter_values"), &values), KIV_ERR_NONE);
    double v = 0;
    dictionary_getfloat(static_cast<dictionary *>(values), S("f"), &v);
    EXPECT_DOUBLE_EQ(v, 100);
    object_free(out);
}

TEST_F(RestoreFixture, AnIntFromABlobRoundsHalfAwayFromZero) {
    Live &n = add("n", 1, "-10 10", 1);
    kiv::params::param_hub_ensure_tables(hub);
    // The halves tell the rounding rules apart: half-to-even would turn 2.5 into 2, and adding 0.5
    // then taking the floor would turn -2.5 into -2. 0.49999 checks that a value just under a half
    // still goes to 0.
    struct Case {
        double stored;
        double restored;
    } cases[] = {{-2.5, -3}, {2.5, 3}, {0.49999, 0}};
    for (const Case &c : cases) {
        dictionary *values = dictionary_new();
        atom a;
        atom_setfloat(&a, c.stored);
        // A blob stores each value as an atom array under the parameter's long name, here with a
        // single element.
        dictionary_appendatomarray(values, S("n"), atomarray_new(1, &a));
        sysmem_handle *text = nullptr;
        ASSERT_EQ(dictionary_writejsonstring(values, &text), KIV_ERR_NONE);
        object_free(values);
        // The byte count travels as the second message argument, cast to pointer size. The
        // dictionary is already freed, because the JSON text stands on its own.
        object_method(hub, S("setblob"), text->data, reinterpret_cast<void *>(intptr_t(text->length)));
        sysmem_freehandle(text);
        EXPECT_DOUBLE_EQ(n.x->value, c.restored) << c.stored;
    }
}

TEST_F(RestoreFixture, BlobsSaveAndReloadAndInsideARestoreTheReceivedBytesComeBack) {
    // Both outputs start with junk, so the checks below prove that a failing getblob resets them
    // to null and 0 and does not merely leave them alone.
    char *bytes = reinterpret_cast<char *>(1);
    long size = 5;
    // No hub-stored record: nothing to give.
    EXPECT_EQ(call("getblob", &bytes, &size), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);

    Live &k = add("k", 0, "0 100", 1);
    k.x->value = 33;
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_EQ(call("getblob", &bytes, &size), 0);
    ASSERT_GT(size, 0);
    // The bytes are copied at once, because the same two output variables are filled again later
    // in the test.
    std::string saved(bytes, size_t(size));
    // The value and the stored copy are both wiped, so the 33 expected below can come only from
    // the blob.
    k.x->value = 1;
    k.r->stored_value = nullptr;
    object_method(hub, S("setblob"), saved.data(), reinterpret_cast<void *>(intptr_t(size)));
    EXPECT_DOUBLE_EQ(k.x->value, 33);

    call("beginrestore");
    const char other[] = "{\"k\":[12]}";
    // The length leaves out the terminating zero: the array has 11 bytes, the text 10.
    object_method(hub, S("setblob"), const_cast<char *>(other), reinterpret_cast<void *>(intptr_t(sizeof other - 1)));
    EXPECT_DOUBLE_EQ(k.x->value, 33);  // held until the restore ends
    // While the bracket is open, getblob answers with the pending text holding 12, although the
    // object still has 33. A save made in the middle of a restore therefore loses nothing that was
    // received.
    ASSERT_EQ(call("getblob", &bytes, &size), 0);
    EXPECT_EQ(std::string(bytes, size_t(size)), std::string(other));
    call("endrestore");
    EXPECT_DOUBLE_EQ(k.x->value, 12);
}

TEST_F(RestoreFixture, AnAbandonedOrEmptyRestoreWritesNothing) {
    Live &f = add("f");
    kiv::params::param_hub_ensure_tables(hub);
    f.x->value = 5;
    // The count is cleared after the setup, so any write made by the bracket calls below would
    // show up as a nonzero count.
    f.x->setcount = 0;
    call("beginrestore");
    // This closes the bracket without applying anything, which leaves the next endrestore with no
    // open bracket to finish.
    call("endrestorepreset_invalid");
    call("endrestore");  // without a begin: only reported
    EXPECT_EQ(f.x->setcount, 0);
}

TEST_F(RestoreFixture, ThePatchersParametersDictionaryNamesEveryRegisteredParameter) {
    dictionary *d = dictionary_new();
    call("appendtodictionary", d);
    EXPECT_TRUE(keys_of(d).empty());  // empty registry: not even the banks

    Live &g = add("gain", 0, "0 100", 0, 3);
    // The short name differs from the long one, so the checks below can tell the two name slots
    // apart. The entry's three atoms are long name, short name and order: "gain", "g", 3.
    g.r->parameter_shortname = S("g");
    call("appendtodictionary", d);
    void *params = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("parameters"), &params), KIV_ERR_NONE);
    auto *pd = static_cast<dictionary *>(params);
    EXPECT_EQ(keys_of(pd), (std::vector<std::string>{"gain", "parameterbanks"}));
    long n = 0;
    atom *a = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, S("gain"), &n, &a), KIV_ERR_NONE);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(atom_getsym(&a[0])->name), "gain");
    EXPECT_EQ(std::string(atom_getsym(&a[1])->name), "g");
    EXPECT_EQ(atom_getlong(&a[2]), 3);

    // Read back with the patcher, each path's entry is answered once.
    call("restorefromdictionary", pd);
    // The first answer hands the array over to the caller, who must free it. The second query for
    // the same path then gets null.
    void *first = object_method(hub, S("getcachedvalsforboxpath"), S("gain"), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(first)), 3);
    object_free(first);
    EXPECT_EQ(object_method(hub, S("getcachedvalsforboxpath"), S("gain"), nullptr), nullptr);
    // The "parameters" dictionary lives inside d, so d has to stay until the read-back is
    // finished.
    object_free(d);
}

TEST_F(RestoreFixture, JsonTextSavesAndRestoresAndBadTextChangesNothing) {
    Live &f = add("f");
    kiv::params::param_hub_ensure_tables(hub);
    f.r->parameter_automation_value = 64;
    sysmem_handle *text = nullptr;
    ASSERT_EQ(call("saveparamstojson", &text), 0);
    ASSERT_NE(text, nullptr);
    std::string json(text->data, size_t(text->length));
    sysmem_freehandle(text);
    EXPECT_NE(json.find("\"f\""), std::string::npos);
    // The object is set to 0 first, so the 64 expected below must have come out of the JSON text.
    f.x->value = 0;
    EXPECT_EQ(call("restoreparamsfromjson", const_cast<char *>(json.c_str())), 0);
    EXPECT_DOUBLE_EQ(f.x->value, 64);
    f.x->setcount = 0;
    EXPECT_EQ(call("restoreparamsfromjson", const_cast<char *>("not json {")), -1);
    EXPECT_EQ(f.x->setcount, 0);
}

}  // namespace
}  // namespace kiv::test::params
