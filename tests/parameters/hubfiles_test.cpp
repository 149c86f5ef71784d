// Parameters through a save and a reopen of real files: what the parent gives
// a parameter inside an abstraction (its name, short name and order) comes
// back with the parent; only the patcher that holds the hub writes
// "parameters"; saved entries take the patcher's arguments.
#include <gtest/gtest.h>

#include <string>

#include "kernel/qelem.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "parameters/hub.h"
#include "parameters/paramfixture.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"

namespace kiv::test::params {
namespace {

// A number box in parameter mode with the given long and short names.
std::string number_box(const char *id, const char *longname, const char *shortname, int y) {
    // The names go in under saved_attribute_attributes, where a saved box keeps its valueof
    // settings. The text is joined without escaping, so ids and names must not hold quotes or
    // backslashes.
    return std::string(R"({"box":{"id":")") + id + R"(","kivclass":"flonum","patching_rect":[10,)" +
           std::to_string(y) +
           R"(,50,22],"parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":")" +
           longname + R"(","parameter_shortname":")" + shortname + R"("}}}})";
}

// The text in more is pasted inside the box object after its last entry, so it must be empty or
// begin with a comma, as the inner patcher text in SetUp does.
std::string object_box(const char *id, const char *text, int y, const std::string &more = "") {
    return std::string(R"({"box":{"id":")") + id + R"(","kivclass":"newobj","text":")" + text +
           R"(","patching_rect":[10,)" + std::to_string(y) + R"(,80,22])" + more + "}}";
}

std::string patcher_text(const std::string &boxes) {
    return R"({"patcher":{"rect":[50,50,300,300],"boxes":[)" + boxes + R"(],"lines":[]}})";
}

struct HubFilesTest : ::testing::Test {
    TempFolder paths;
    short dir = 0;

    void SetUp() override {
        parameters_ready();
        patcher_classes_init();
        dir = paths.default_path();
        // The abstraction: one number box whose parameter is "Orig".
        paths.write(dir, "hublevel.kivpat", patcher_text(number_box("k", "Orig", "Or", 10)));
        // The parent: two instances of it and a subpatcher with a parameter of its own.
        std::string inner = R"(,"patcher":{"rect":[0,0,200,200],"boxes":[)" + number_box("k", "Inner", "In", 10) +
                            R"(],"lines":[]})";
        paths.write(dir, "hubparent.kivpat",
                    patcher_text(object_box("one", "hublevel", 10) + "," + object_box("two", "hublevel", 60) + "," +
                                 object_box("sub", "p inner", 110, inner)));
    }
    // Runs what the closed patchers left in the queue. The fixture's members are destroyed only
    // after TearDown, so the temporary folder still exists while this work runs.
    void TearDown() override { sched_runqueue(); }

    // Finds the number box "k" inside the named box of the top patcher. An abstraction's box holds
    // a patcher directly; if the object is not one, it is asked for its subpatcher instead. A step
    // that finds nothing makes the result null, which the tests assert on before they use a
    // record.
    static param_object *record_in(jpatcher *top, const char *box) {
        void *holder = jpatcher_getboxbyid(top, S(box));
        auto *inner = as_patcher(holder ? jbox_get_object(holder) : nullptr);
        if (!inner) inner = as_patcher(holder ? object_method(jbox_get_object(holder), S("subpatcher"), nullptr) : nullptr);
        void *number = inner ? jpatcher_getboxbyid(inner, S("k")) : nullptr;
        return number ? kiv::params::record_of(number) : nullptr;
    }
    // Gives the object that owns the record, since the underscore proxies are set on the owner and
    // not on the record.
    static void *number_in(jpatcher *top, const char *box) {
        param_object *r = record_in(top, box);
        return r ? r->owner : nullptr;
    }
};

TEST_F(HubFilesTest, AnAbstractionsParameterRenamedInTheParentKeepsItsNamesAndOrderAfterReopening) {
    auto *parent = as_patcher(fileload("hubparent.kivpat", dir));
    ASSERT_NE(parent, nullptr);
    param_object *one = record_in(parent, "one"), *two = record_in(parent, "two"), *inner = record_in(parent, "sub");
    ASSERT_TRUE(one && two && inner);
    ASSERT_EQ(one->parameter_longname, S("Orig"));
    // The symbol is kept rather than the record, because the record goes away with the parent
    // while the symbol can still be compared after the reopening.
    symbol *second = two->parameter_longname;
    EXPECT_NE(second, S("Orig")) << "the second instance is numbered";

    // Renamed in the parent, as the inspector does it.
    void *number = number_in(parent, "one");
    object_attr_setsym(number, S("_parameter_longname"), S("Level"));
    object_attr_setsym(number, S("_parameter_shortname"), S("Lvl"));
    object_attr_setlong(number, S("_parameter_order"), 3);
    // The record is looked up again after the renaming instead of trusting the earlier pointer.
    one = record_in(parent, "one");
    ASSERT_EQ(one->parameter_longname, S("Level"));
    long second_order = two->parameter_order;
    ASSERT_EQ(jpatcher_saveto(parent, nullptr, "hubparent.kivpat", dir), KIV_ERR_NONE);
    // The parent is closed and the queue emptied before the file is read and reopened, so the
    // names found later can only come from what was saved.
    object_free(parent);
    sched_runqueue();

    // The saved file: the top patcher keys every parameter by its path of box
    // ids; the subpatcher carries no copy; the abstraction file is untouched.
    dictionary *saved = dictionary_fromjsonstring(paths.read(dir, "hubparent.kivpat").c_str());
    ASSERT_NE(saved, nullptr);
    void *pd = nullptr, *params = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, S("patcher"), &pd), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(pd), S("parameters"), &params), KIV_ERR_NONE);
    long n = 0;
    atom *a = nullptr;
    // An entry holds three atoms: long name, short name and order, here Level, Lvl and 3. Its key
    // joins the box ids from the top down, so box "k" inside box "one" is "one::k".
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(params), S("one::k"), &n, &a), KIV_ERR_NONE);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getsym(&a[0]), S("Level"));
    EXPECT_EQ(atom_getsym(&a[1]), S("Lvl"));
    EXPECT_EQ(atom_getlong(&a[2]), 3);
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(params), S("two::k")));
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(params), S("sub::k")));
    long boxcount = 0;
    atom *boxes = nullptr;
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(pd), S("boxes"), &boxcount, &boxes), KIV_ERR_NONE);
    int subpatchers = 0;
    for (long i = 0; i < boxcount; i++) {
        void *entry = atom_getobj(&boxes[i]), *box = nullptr, *sub = nullptr;
        if (!entry || dictionary_getdictionary(static_cast<dictionary *>(entry), S("box"), &box) != KIV_ERR_NONE) continue;
        // Only a box with an embedded patcher gets past this line. The two abstraction boxes are
        // skipped because their content lives in its own file.
        if (dictionary_getdictionary(static_cast<dictionary *>(box), S("patcher"), &sub) != KIV_ERR_NONE || !sub) continue;
        ++subpatchers;
        EXPECT_FALSE(dictionary_hasentry(static_cast<dictionary *>(sub), S("parameters")))
            << "a subpatcher carries no copy of the parameters";
    }
    // Without this count the loop could pass by never reaching its check; 1 shows that the
    // subpatcher was looked at.
    EXPECT_EQ(subpatchers, 1);
    object_free(saved);
    EXPECT_NE(paths.read(dir, "hublevel.kivpat").find("\"Orig\""), std::string::npos);

    // Reopened: each parameter is named and ordered as it was saved.
    parent = as_patcher(fileload("hubparent.kivpat", dir));
    ASSERT_NE(parent, nullptr);
    one = record_in(parent, "one");
    two = record_in(parent, "two");
    inner = record_in(parent, "sub");
    ASSERT_TRUE(one && two && inner);
    EXPECT_EQ(one->parameter_longname, S("Level"));
    EXPECT_EQ(one->parameter_shortname, S("Lvl"));
    EXPECT_EQ(one->parameter_order, 3);
    EXPECT_EQ(two->parameter_longname, second);
    EXPECT_EQ(two->parameter_order, second_order);
    EXPECT_EQ(inner->parameter_longname, S("Inner"));
    object_free(parent);
}

// A saved entry's "#1" takes the first argument the patcher was opened with.
TEST_F(HubFilesTest, SavedEntriesTakeThePatchersArguments) {
    // The patcher has no boxes at all, so the names can only come from the saved entries.
    std::string text = R"({"patcher":{"boxes":[],"lines":[],"parameters":{)"
                       R"("a":["#1 Gain","#1",2],"b":["Plain","pl",1]}}})";
    atom argument;
    atom_setsym(&argument, S("Bass"));
    void *p = jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 1, &argument, nullptr);
    ASSERT_NE(p, nullptr);
    // With false no hub is made on request, so a hub found here was made by the loading itself.
    auto *hub = kiv::params::param_hub_getforpatcher(p, false);
    ASSERT_NE(hub, nullptr);
    struct Case {
        const char *path, *longname, *shortname;
    } const cases[] = {{"a", "Bass Gain", "Bass"}, {"b", "Plain", "pl"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The entry ["#1 Gain","#1",2] opened with the argument Bass becomes "Bass Gain" and
        // "Bass", while an entry without "#1" stays as written. The array belongs to the caller,
        // and ca points into it, so the comparisons come before the free.
        auto *cached = static_cast<atomarray *>(object_method(hub, S("getcachedvalsforboxpath"), S(c.path), nullptr));
        ASSERT_NE(cached, nullptr);
        long cn = 0;
        atom *ca = nullptr;
        atomarray_getatoms(cached, &cn, &ca);
        ASSERT_EQ(cn, 3);
        EXPECT_STREQ(atom_getsym(&ca[0])->name, c.longname);
        EXPECT_STREQ(atom_getsym(&ca[1])->name, c.shortname);
        object_free(cached);
    }
    object_free(p);
}

}  // namespace
}  // namespace kiv::test::params
