// Tests of making boxes from box dictionaries, readiness, release and the
// box dictionary written back.
#include <gtest/gtest.h>

#include <string>

#include "boxes/box.h"
#include "boxfixture.h"
#include "support/support.h"

namespace {

using kiv::test::box_dict;
using kiv::test::make_box;
using kiv::test::PatcherModel;

symbol *sym(const char *t) { return gensym(t); }

rect patching(jbox *b) { return b->patching_rect; }

// Gives "" both for a missing entry and for a null text, so a failed read shows as a plain
// mismatch in an EXPECT_EQ and no std::string is built from a null pointer.
std::string written_text(dictionary *d, const char *key) {
    const char *t = nullptr;
    return dictionary_getstring(d, sym(key), &t) == KIV_ERR_NONE && t ? t : "";
}

// Each test gets its own fixture, and with it a fresh model and patcher. Dictionaries made by
// written() stay valid until the fixture is destroyed, so a test can hold several and compare them
// without freeing any.
class BoxNewTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::test::boxes_start();
        p = model.patcher();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use p without
        // checking it again.
        ASSERT_NE(p, nullptr);
        model.view(p);  // a visible view: no deferred layout
        // Drops whatever was noted during the setup, so the notes a test reads come from its own
        // boxes.
        PatcherModel::view_notes().clear();
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // The box dictionary the box writes.
    dictionary *written(jbox *b) {
        // A new dictionary for each call: a second write never mixes with the entries of the
        // first, which matters where a test writes the same box before and after a change.
        dictionary *d = dictionary_new();
        object_method(b, sym("appendtodictionary"), d);
        owned.push_back(d);
        return d;
    }
    // The destructor body runs before the members are destroyed, so the dictionaries go while the
    // model still exists.
    ~BoxNewTest() override {
        for (dictionary *d : owned) object_free(d);
    }

    PatcherModel model;
    jpatcher *p = nullptr;
    std::vector<dictionary *> owned;
};

// Every box and cord of a patcher pays for its record: these sizes are
// written beside the records, so that a field added by mistake shows here.
TEST(BoxRecordTest, TheBoxAndCordRecordsKeepTheirSize) {
    // An upper bound, not an equality: a record that shrinks still passes, and only growth past
    // the stated size fails.
    EXPECT_LE(sizeof(jbox), size_t(JBOX_RECORD_BYTES));
    EXPECT_LE(sizeof(jpatchline), kiv::kJpatchlineRecordBytes);
}

TEST_F(BoxNewTest, AnOldRectBecomesThePatchingRectangleAndIsWrittenIntoTheDictionary) {
    // The four numbers are read as x, y, width and height, not as two corners: the third, 30, must
    // come back as the width, where a right edge of 30 would have given 20.
    dictionary *d = box_dict(R"({"kivclass":"testbox","rect":[10,20,30,40]})");
    jbox *b = make_box(p, d);
    ASSERT_NE(b, nullptr);
    rect r = patching(b);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 30);
    EXPECT_EQ(r.height, 40);
    // The key is looked for in d itself, the dictionary the box was made from, so making a box can
    // add entries to its input.
    EXPECT_TRUE(dictionary_hasentry(d, sym("patching_rect")));
    object_free(d);
}

TEST_F(BoxNewTest, ABoxIsReadyInItsPatcherUnderAUniqueIdAndTheNewestBox) {
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"id":"obj-3"})"));
    ASSERT_NE(b, nullptr);
    // gensym gives one symbol for one text, so comparing the pointers compares the ids.
    EXPECT_EQ(b->id, sym("obj-3"));
    EXPECT_TRUE(b->boxstate & JBOX_STATE_READY);
    EXPECT_EQ(linklist_getindex(p->boxes, 0), b);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-3")), b);
    EXPECT_EQ(sym("g_kiv_newest_box")->thing, b);
    // Only the latest note is compared; earlier notes about the same box may stand before it.
    EXPECT_EQ(PatcherModel::notes_for(b).back(), "newobject");
    // Freed: out of the list, the id table and the newest slot; the views hear of it.
    object_free(b);
    EXPECT_EQ(linklist_getsize(p->boxes), 0);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-3")), nullptr);
    EXPECT_EQ(sym("g_kiv_newest_box")->thing, nullptr);
    // The box is gone by now, so b may serve only as an address to look notes up by and must not
    // be read through.
    EXPECT_EQ(PatcherModel::notes_for(b).back(), "free");
}

TEST_F(BoxNewTest, TwoPastedBoxesWithOneIdGetDifferentIdsAndTheRemapRecordsTheNewOne) {
    // The map has to be in place before the boxes are made, since an id clash is settled while the
    // second box is being made.
    p->loadidmap = dictionary_new();
    jbox *a = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"id":"obj-7"})"));
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"id":"obj-7"})"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, sym("obj-7"));
    // The first box keeps "obj-7" and the second is renamed. The map is keyed by the id as read,
    // so "obj-7" leads to the id the second box really has.
    EXPECT_NE(b->id, a->id);
    symbol *mapped = nullptr;
    ASSERT_EQ(dictionary_getsym(p->loadidmap, sym("obj-7"), &mapped), KIV_ERR_NONE);
    EXPECT_EQ(mapped, b->id);
    // The test made the map, so it frees it, and clears the pointer so that the patcher is not
    // left holding a freed dictionary.
    object_free(p->loadidmap);
    p->loadidmap = nullptr;
}

TEST_F(BoxNewTest, HashArgumentsAreSubstitutedAndWrittenBackFrozen) {
    // "#1" takes the atom at index 1, here 5; the 0 at index 0 is there to keep the numbering.
    atom args[2];
    atom_setlong(&args[0], 0);
    atom_setlong(&args[1], 5);
    // The arguments must be set first, because the box already holds the substituted value when
    // make_box returns.
    PatcherModel::set_arguments(p, 2, args);
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"value":"#1"})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getlong(b, sym("value")), 5);
    dictionary *out = written(b);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(out, sym("value"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    // The placeholder is written as a symbol, not the 5 it stood for, so the link to the patcher's
    // argument survives the save.
    EXPECT_EQ(atom_getsym(&av[0]), sym("#1"));
    // An auto-frozen attribute is not listed among the frozen box attributes.
    EXPECT_FALSE(dictionary_hasentry(out, sym("frozen_box_attributes")));
}

TEST_F(BoxNewTest, AnAttributeAtItsDefaultIsWrittenOnlyWhenThePatcherHasImprint) {
    // The entry is given explicitly but equals the default, which shows that having been read from
    // a dictionary is no reason to write it back.
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"hidden":0})"));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(dictionary_hasentry(written(b), sym("hidden")));
    PatcherModel::set_imprint(p, 1);
    EXPECT_TRUE(dictionary_hasentry(written(b), sym("hidden")));
    // A value away from its default is always written.
    object_attr_setlong(b, sym("hidden"), 1);
    // Imprint is switched off again so that the value 1 alone accounts for the entry.
    PatcherModel::set_imprint(p, 0);
    EXPECT_TRUE(dictionary_hasentry(written(b), sym("hidden")));
}

TEST_F(BoxNewTest, ABoxWrittenAndReadAgainComesBackTheSame) {
    jbox *a = make_box(p, box_dict(R"({"patching_rect":[5,6,70,30],"varname":"gain","hint":"level",
        "color":[0.5,0.25,1,1],"presentation":1,"presentation_rect":[1,2,40,20],"value":9,"id":"obj-4"})"));
    ASSERT_NE(a, nullptr);
    dictionary *out = written(a);
    EXPECT_EQ(written_text(out, "kivclass"), "testbox");
    EXPECT_EQ(written_text(out, "varname"), "gain");
    EXPECT_EQ(written_text(out, "hint"), "level");
    object_free(a);  // the name and id are free again
    // The box is made from a clone, so out stays untouched and is freed once, by the fixture.
    jbox *b = make_box(p, dictionary_clone(out));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, sym("obj-4"));
    EXPECT_EQ(b->varname, sym("gain"));
    EXPECT_EQ(std::string(kiv::box_hint(b)), "level");
    // 0.25 is exact in binary floating point, so equality is a fair test after the trip through
    // the dictionary.
    EXPECT_EQ(kiv::box_color(b).green, 0.25);
    EXPECT_EQ(b->presentation, 1);
    EXPECT_EQ(b->presentation_rect.width, 40);
    EXPECT_EQ(b->patching_rect.x, 5);
    EXPECT_EQ(object_attr_getlong(b, sym("value")), 9);
}

TEST_F(BoxNewTest, WithoutAVisibleViewTheRectangleWaitsForOne) {
    jpatcher *hidden = model.patcher();  // no view at all
    // A 3 by 3 box is below the smallest size allowed, so it shows whether the limits have run:
    // the sides stay 3 while layout is deferred and become 10 afterwards.
    jbox *b = make_box(hidden, box_dict(R"({"patching_rect":[10,10,3,3],"fixwidth":1,"linecount":2})"));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->boxstate & JBOX_STATE_DEFERRED);
    jbox_validaterects(b);
    EXPECT_EQ(b->patching_rect.width, 3);  // no constraint applied yet
    void *info = nullptr;
    // The text layout values wait in a record stored on the box under "boxtextinfo".
    EXPECT_EQ(object_obex_lookup(b, sym("boxtextinfo"), &info), KIV_ERR_NONE);
    EXPECT_NE(info, nullptr);
    // Once the patcher has a view and has ended the deferred layout, the limits apply.
    model.view(hidden);
    // The test clears the flag by hand, standing in for the step that ends deferred layout. With
    // the flag gone, the same call that left the width at 3 raises both sides to 10.
    b->boxstate &= ~JBOX_STATE_DEFERRED;
    jbox_validaterects(b);
    EXPECT_EQ(b->patching_rect.width, 10);
    EXPECT_EQ(b->patching_rect.height, 10);
}

TEST_F(BoxNewTest, WithoutAVisibleViewOnlyTextInformationBeyondTheDefaultsIsKept) {
    jpatcher *hidden = model.patcher();
    // A zero counts the same as a missing key, and one nonzero value out of the three keys used is
    // enough for the record to be kept.
    struct Case {
        const char *dict;
        bool kept;
    } cases[] = {
        {R"({"patching_rect":[10,10,30,20]})", false},
        {R"({"patching_rect":[10,10,30,20],"fixwidth":0,"linecount":0})", false},
        {R"({"patching_rect":[10,10,30,20],"linecount":3})", true},
        {R"({"patching_rect":[10,10,30,20],"presentation_linecount":2})", true},
        {R"({"patching_rect":[10,10,30,20],"fixwidth":1})", true},
    };
    for (const Case &c : cases) {
        jbox *b = make_box(hidden, box_dict(c.dict));
        ASSERT_NE(b, nullptr) << c.dict;
        EXPECT_TRUE(b->boxstate & JBOX_STATE_DEFERRED) << c.dict;
        void *info = nullptr;
        // The lookup's success is turned into a bool first, so the one comparison covers both the
        // kept and the dropped cases.
        EXPECT_EQ(object_obex_lookup(b, sym("boxtextinfo"), &info) == KIV_ERR_NONE, c.kept) << c.dict;
        object_free(b);
    }
}

TEST_F(BoxNewTest, ADictionaryConstructorWithoutPatcherMakesNoBox) {
    long before = kiv::box_instances();
    dictionary *d = box_dict(R"({"patching_rect":[0,0,50,20]})");
    EXPECT_EQ(kiv::test::make_dict_box(d), nullptr);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "no patcher in box dictionary constructor", 1));
    // The count must be back where it started: a refused box may not stay counted as an instance.
    EXPECT_EQ(kiv::box_instances(), before);
    // With "#P" it is made in that patcher.
    dictionary_appendobject(d, sym("#P"), p);
    jbox *b = kiv::test::make_dict_box(d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->patcher, p);
    object_free(b);
    object_free(d);
}

TEST_F(BoxNewTest, SavedAttributesOfAttributesAreAppliedAndWrittenBack) {
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],
        "saved_attribute_attributes":{"value":{"attr_attr_save":1,"label":"Level"}}})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_attr_getsym(b, sym("value"), sym("label")), sym("Level"));
    // The label is written when it is itself marked to be saved.
    atom one;
    atom_setlong(&one, 1);
    void *attr = object_attr_get(b, sym("value"));
    ASSERT_NE(attr, nullptr);
    // This goes one level deeper: "save" is set on "label", which is itself an attribute of
    // "value". Without it the label would be applied to the box but would not be due for writing.
    object_attr_addattr_atoms(attr, sym("label"), "save", sym("long"), 0, 1, &one);
    void *saved = nullptr;
    // The nested dictionaries are reached inside the written one, which the fixture frees, so the
    // test does not free them itself.
    ASSERT_EQ(dictionary_getdictionary(written(b), sym("saved_attribute_attributes"), &saved), KIV_ERR_NONE);
    void *forvalue = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(saved), sym("value"), &forvalue), KIV_ERR_NONE);
    symbol *label = nullptr;
    EXPECT_EQ(dictionary_getsym(static_cast<dictionary *>(forvalue), sym("label"), &label), KIV_ERR_NONE);
    EXPECT_EQ(label, sym("Level"));
}

TEST_F(BoxNewTest, LegacyDefaultsFillADictionaryOfTheOldLookOnly) {
    // This first box is made only to get at the class record, which the legacy default has to be
    // added to.
    class_record *c = object_class(make_box(p, box_dict(R"({"patching_rect":[0,0,50,20]})")));
    // The class outlives the test, so the static flag keeps a repeated run in the same process
    // from adding the attribute and the table twice.
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        atom seven;
        atom_setlong(&seven, 7);
        class_attr_addattr_atoms(c, sym("value"), "legacydefault", sym("long"), 0, 1, &seven);
        dictionary *table = dictionary_new();
        dictionary_appendsym(table, sym("value"), sym("value"));
        class_extra_store(c, sym("legacydefaults"), table);
    }
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20]})"));
    // One dictionary serves all three calls. The first two must leave it without "value", so the 7
    // found at the end can only come from the third.
    dictionary *d = dictionary_new();
    jbox_processlegacydefaults(b, d, 1);  // nothing is being loaded: the modern look
    EXPECT_FALSE(dictionary_hasentry(d, sym("value")));
    dictionary *old = box_dict(R"({"appversion":{"major":6,"modernui":0}})");
    void *saved = sym("#PD")->thing;
    // The legacy step looks at the dictionary bound to "#PD" to see what is being loaded; here it
    // has modernui 0, the old look.
    sym("#PD")->thing = old;
    jbox_processlegacydefaults(b, d, 0);  // no legacy-relevant key and flag 1 clear
    EXPECT_FALSE(dictionary_hasentry(d, sym("value")));
    jbox_processlegacydefaults(b, d, 1);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, sym("value"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getlong(&av[0]), 7);
    // The earlier binding is put back before old is freed, so "#PD" never points at a freed
    // dictionary.
    sym("#PD")->thing = saved;
    object_free(old);
    object_free(d);
}

TEST_F(BoxNewTest, InstanceAttributesAndFrozenNamesTravelThroughTheDictionary) {
    // "value" is listed as frozen next to its own entry, so 3 is the value that gets frozen.
    // "mood" comes in through instance_attributes and is then read like an ordinary attribute of
    // this box.
    jbox *b = make_box(p, box_dict(R"({"patching_rect":[0,0,50,20],"value":3,
        "instance_attributes":{"mood":"calm"},"frozen_box_attributes":["value"]})"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getsym(b, sym("mood")), sym("calm"));
    dictionary *out = written(b);
    void *inst = nullptr;
    ASSERT_EQ(dictionary_getdictionary(out, sym("instance_attributes"), &inst), KIV_ERR_NONE);
    symbol *mood = nullptr;
    EXPECT_EQ(dictionary_getsym(static_cast<dictionary *>(inst), sym("mood"), &mood), KIV_ERR_NONE);
    EXPECT_EQ(mood, sym("calm"));
    EXPECT_TRUE(dictionary_hasentry(out, sym("frozen_box_attributes")));
    // The frozen value is what is written, whatever the value becomes.
    object_attr_setlong(b, sym("value"), 8);
    // The live attribute is 8 at this point, so reading 3 shows that the write takes the frozen
    // copy.
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(written(b), sym("value"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 3);
}

}  // namespace
