// Tests of temporary marks, the stacking messages, unique scripting names and
// reference dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// A patcher file whose box list (back to front) is boxes in the order given:
// a file lists its boxes front first.
std::string stacked(const std::string &settings, std::vector<std::string> boxes,
                    const std::vector<std::string> &lines = {}) {
    // The vector is a by-value copy, so the caller's list keeps its order. Given a, x, b, the file
    // lists b, x, a, and order() on the loaded patcher reads a, x, b again.
    std::reverse(boxes.begin(), boxes.end());
    return kiv::test::patcher_file(settings, boxes, lines);
}

// Index 0 of the box list is the back, so the last name returned is the frontmost box.
std::vector<std::string> order(jpatcher *p) {
    std::vector<std::string> out;
    long n = linklist_getsize(p->boxes);
    for (long i = 0; i < n; i++) out.push_back(ldbox_name(linklist_getindex(p->boxes, i)));
    return out;
}

atom id_atom(const char *id) {
    atom a;
    atom_setsym(&a, gensym(id));
    return a;
}

class MarksTest : public LoadedPatchersTest {
protected:
    // Boxes a x b y c with ids obj-a ... obj-c.
    jpatcher *five() {
        // Messages address boxes by id ("obj-a") while order() reports names ("a"), so each box
        // gets both from the same letter.
        std::vector<std::string> boxes;
        for (const char *n : {"a", "x", "b", "y", "c"})
            boxes.push_back(ldbox_json(n, 10, 10, ("obj-" + std::string(n)).c_str()));
        return load(stacked("", boxes));
    }
};

TEST_F(MarksTest, StackingKeepsTheRelativeOrderOfTheNamedBoxes) {
    struct Case {
        const char *msg;
        std::vector<const char *> named;
        std::vector<std::string> expected;
    };
    // The order of the arguments does not matter: naming c, a, b still ends in a, b, c, because
    // the boxes keep the stacking they had among themselves. The two single-step messages swap a
    // box with one neighbour, so bringforward on a gives x, a. An id that no box has leaves the
    // stacking as it was.
    const Case cases[] = {
        {"bringtofront", {"obj-c", "obj-a", "obj-b"}, {"x", "y", "a", "b", "c"}},
        {"sendtoback", {"obj-y", "obj-x"}, {"x", "y", "a", "b", "c"}},
        {"bringforward", {"obj-a"}, {"x", "a", "b", "y", "c"}},
        {"sendbackward", {"obj-c"}, {"a", "x", "b", "c", "y"}},
        {"bringtofront", {"obj-none"}, {"a", "x", "b", "y", "c"}},
        // Boxes already at the front stay as they are; a gap before them moves them.
        {"bringtofront", {"obj-c", "obj-y"}, {"a", "x", "b", "y", "c"}},
        {"bringtofront", {"obj-c", "obj-b"}, {"a", "x", "y", "b", "c"}},
    };
    for (const Case &c : cases) {
        // Each case starts from a newly loaded patcher, since the message restacks the boxes and
        // the expected lists all assume a, x, b, y, c.
        jpatcher *p = five();
        ASSERT_NE(p, nullptr);
        std::vector<atom> av;
        for (const char *id : c.named) av.push_back(id_atom(id));
        typedmess(p, gensym(c.msg), short(av.size()), av.data());
        EXPECT_EQ(order(p), c.expected) << c.msg;
        EXPECT_EQ(p->tempmark, 0u);  // every scope closed again
    }
}

TEST_F(MarksTest, BackgroundBoxesStayBehindTheForeground) {
    jpatcher *p = five();
    atom y = id_atom("obj-y");
    // Joining the background moves y from index 3 to index 0, behind the foreground boxes.
    typedmess(p, gensym("includebg"), 1, &y);
    EXPECT_EQ(order(p), (std::vector<std::string>{"y", "a", "x", "b", "c"}));
    typedmess(p, gensym("includebg"), 1, &y);  // already there: nothing changes
    EXPECT_EQ(order(p), (std::vector<std::string>{"y", "a", "x", "b", "c"}));
    atom c = id_atom("obj-c");
    // Sending a foreground box to the back stops in front of the background: c lands at index 1,
    // and y keeps index 0.
    typedmess(p, gensym("sendtoback"), 1, &c);
    EXPECT_EQ(order(p), (std::vector<std::string>{"y", "c", "a", "x", "b"}));
    // Leaving the background clears the flag without restacking, so y stays at index 0 although it
    // is now a foreground box.
    typedmess(p, gensym("excludebg"), 1, &y);
    EXPECT_EQ(order(p), (std::vector<std::string>{"y", "c", "a", "x", "b"}));
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("obj-y"))->background, 0);
}

TEST_F(MarksTest, ScopesNestAndTheThirtyThirdCannotMark) {
    jpatcher *p = five();
    atom a = id_atom("obj-a"), b = id_atom("obj-b");
    jbox *ba = jpatcher_getboxbyid(p, gensym("obj-a"));
    jbox *bb = jpatcher_getboxbyid(p, gensym("obj-b"));
    // Marks belong to the scope they were made in, and the query answers for the innermost one:
    // after the second push a reads as unmarked and b as marked, and the pop reverses that.
    jpatcher_box_pushtemp(p);
    jpatcher_box_marktemp(p, 1, &a);
    jpatcher_box_pushtemp(p);
    jpatcher_box_marktemp(p, 1, &b);
    EXPECT_EQ(jpatcher_box_ismarked(p, ba), 0);
    EXPECT_NE(jpatcher_box_ismarked(p, bb), 0);
    jpatcher_box_poptemp(p);
    EXPECT_NE(jpatcher_box_ismarked(p, ba), 0);  // the outer mark survived
    EXPECT_EQ(jpatcher_box_ismarked(p, bb), 0);
    jpatcher_box_poptemp(p);
    EXPECT_EQ(p->tempmark, 0u);

    // Each open scope has one bit of the 32-bit tempmark. The 32nd push lands on bit 31,
    // 0x80000000, and one more leaves no bit, so the value becomes 0, the same as with no scope
    // open. That is why marking then posts the "not inside" message and leaves the box unmarked.
    for (int i = 0; i < 32; i++) jpatcher_box_pushtemp(p);
    EXPECT_EQ(p->tempmark, 0x80000000u);
    jpatcher_box_pushtemp(p);
    EXPECT_EQ(p->tempmark, 0u);
    clear_posts();
    jpatcher_box_marktemp(p, 1, &a);
    EXPECT_TRUE(has_post(drain_posts(), "jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!"));
    EXPECT_EQ(jpatcher_box_ismarked(p, ba), 0);
    // The pops match the pushes one for one, including the push that got no bit, so that no scope
    // stays open.
    for (int i = 0; i < 33; i++) jpatcher_box_poptemp(p);
    EXPECT_EQ(p->tempmark, 0u);
}

TEST_F(MarksTest, UniqueBoxNamesCountFromOne) {
    std::string a = R"({"box":{"kivclass":"ldbox","name":"a","varname":"foo","patching_rect":[0,0,10,10]}})";
    std::string b = R"({"box":{"kivclass":"ldbox","name":"b","varname":"foo[1]","patching_rect":[0,0,10,10]}})";
    jpatcher *p = load(stacked("", {a, b}));
    ASSERT_NE(p, nullptr);
    // Both foo and foo[1] are held by boxes, so the next index, 2, is offered; bar is free and
    // comes back without a suffix.
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("foo")), gensym("foo[2]"));
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("bar")), gensym("bar"));
    // A free name must come back whole however long it is. Equal texts give the same symbol, so
    // comparing the pointers compares all 2000 characters.
    std::string longname(2000, 'n');
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym(longname.c_str())), gensym(longname.c_str()));
}

TEST_F(MarksTest, UniqueBoxNamesTakeTheLowestFreeIndexAfterRemovals) {
    jpatcher *p = five();
    ASSERT_NE(p, nullptr);
    auto box = [&](const char *n) { return jpatcher_getboxbyid(p, gensym(("obj-" + std::string(n)).c_str())); };
    // Each step names a box with what the patcher offers for "foo" (or takes a
    // box's name away, or only asks) and checks what was offered.
    enum Op { take, drop, ask };
    // Trace of the steps: a, x, b, y take foo to foo[3], so foo[4] is next. Dropping x frees
    // foo[1], which c takes, and foo[4] is next again. Dropping y and b frees foo[3] and foo[2];
    // the lower one is offered although it was freed last. Once a lets go of it, the bare foo
    // counts as the lowest and is offered before any index.
    struct Step {
        Op op;
        const char *box;
        const char *offered;  // take and ask
    } steps[] = {
        {take, "a", "foo"},    {take, "x", "foo[1]"}, {take, "b", "foo[2]"}, {take, "y", "foo[3]"},
        {ask, "", "foo[4]"},   {ask, "", "foo[4]"},   // offered, not taken: offered again
        {drop, "x", ""},       {take, "c", "foo[1]"}, {ask, "", "foo[4]"},
        {drop, "y", ""},       {drop, "b", ""},       {ask, "", "foo[2]"}, {take, "b", "foo[2]"},
        {ask, "", "foo[3]"},   {drop, "a", ""},       {ask, "", "foo"},
    };
    int n = 0;
    for (const Step &s : steps) {
        // Counted from 1, so the number in a failure message is the position in the table above.
        ++n;
        if (s.op == drop) {
            jbox *b = box(s.box);
            ASSERT_NE(b, nullptr);
            // The box must carry the name concerned at the moment of either notice: varname_unset
            // goes out before the name is cleared, varname_set after the new one is stored.
            jpatcher_boxnotify(p, b, gensym("varname_unset"));
            b->varname = gensym("");
            continue;
        }
        symbol *offered = jpatcher_uniqueboxname(p, gensym("foo"));
        EXPECT_EQ(offered, gensym(s.offered)) << "step " << n;
        if (s.op == take) {
            jbox *b = box(s.box);
            ASSERT_NE(b, nullptr);
            b->varname = offered;
            jpatcher_boxnotify(p, b, gensym("varname_set"));
            // The name must lead back to this very box, which shows that the patcher took in the
            // notice and not just the field.
            EXPECT_EQ(jpatcher_getnamedbox(p, offered), b) << "step " << n;
        }
    }
    // Another base name keeps its own count.
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("bar")), gensym("bar"));
}

TEST_F(MarksTest, ReferenceDictionariesResolveBoxesCordsAndPatchers) {
    jpatcher *p = load(stacked("", {cordbox_json("s", 10, 10, "obj-1"), cordbox_json("d", 10, 60, "obj-2")},
                                    {cord_json("obj-1", 1, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    jbox *s = jpatcher_getboxbyid(p, gensym("obj-1"));
    // The cord is looked up by both ends: outlet 1 of obj-1 to inlet 0 of obj-2, as in the file
    // text above.
    void *cord = jpatcher_linefromobjects(p, s, jpatcher_getboxbyid(p, gensym("obj-2")), 1, 0);
    ASSERT_NE(cord, nullptr);
    // The casts to void * let a box, a cord and a patcher share one list. Each must survive the
    // round trip from element to reference and back to the same pointer, and a reference must
    // equal itself.
    for (void *element : {static_cast<void *>(s), cord, static_cast<void *>(p)}) {
        dictionary *ref = jpatcher_makeobjectref(p, element);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(jpatcher_resolveobjectref(p, ref), element);
        EXPECT_EQ(jpatcher_objectrefs_equal(nullptr, ref, ref), 1);
        object_free(ref);
    }
    // Two references to one patcher are unequal unless they are one dictionary.
    dictionary *r1 = jpatcher_makeobjectref(p, p), *r2 = jpatcher_makeobjectref(p, p);
    EXPECT_EQ(jpatcher_objectrefs_equal(nullptr, r1, r2), 0);
    // The test owns the dictionaries that jpatcher_makeobjectref returns and frees each one
    // itself.
    object_free(r1);
    object_free(r2);
    // A cord reference marks its cord.
    dictionary *cr = jpatcher_makeobjectref(p, cord);
    atom a;
    // The message takes references as atoms holding the dictionary object, not the cord pointer
    // itself.
    atom_setobj(&a, cr);
    jpatcher_markobjectrefs(p, 1, &a);
    EXPECT_EQ(jpatcher_countmarkedlines(p), 1);
    // Clearing goes through the cord directly, without a reference, and brings the count of marked
    // cords from 1 back to 0.
    jpatcher_line_clearmark(cord);
    EXPECT_EQ(jpatcher_countmarkedlines(p), 0);
    object_free(cr);
    int dummy = 0;
    EXPECT_EQ(jpatcher_resolveobjectref(p, &dummy), &dummy);  // not a dictionary: unchanged
}

}  // namespace
