// The patcher's editing state and geometry messages, its search, and the
// window requests that wait for a view: locks through the tree, the edited
// abstraction, moving boxes with their cord bends, the grid snap and the
// aligned-box finder, scaling, the dirty state, the toolbar item lists, and
// `find` with its flags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/alignment.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"

namespace {

using namespace kiv::test;

symbol *S(const char *s) { return gensym(s); }

class EditingStateTest : public LoadedPatchersTest {
protected:
    // A patcher with a subpatcher (obj-1) that holds another (obj-2).
    jpatcher *three_levels(jpatcher **mid, jpatcher **low) {
        std::string inner = R"({"boxes":[)" + ldbox_json("leaf", 0, 0) + "]}";
        std::string middle = R"({"boxes":[)" + ldbox_json("h2", 0, 0, "obj-2", inner.c_str()) + "]}";
        jpatcher *p = load(patcher_file("", {ldbox_json("h1", 0, 0, "obj-1", middle.c_str())}));
        *mid = kiv::box_subpatcher(jpatcher_getboxbyid(p, S("obj-1")));
        *low = kiv::box_subpatcher(jpatcher_getboxbyid(*mid, S("obj-2")));
        return p;
    }
};

TEST_F(EditingStateTest, NoeditLocksTheWholeTreeAndOnlyTheWordUnlocksIt) {
    jpatcher *mid = nullptr, *low = nullptr;
    jpatcher *p = three_levels(&mid, &low);
    ASSERT_NE(low, nullptr);
    object_method(p, S("noedit"));
    EXPECT_EQ(object_attr_getlong(low, S("noedit")), 1);
    // The attribute cannot be set back to 0.
    atom zero;
    atom_setlong(&zero, 0);
    EXPECT_NE(object_attr_setvalueof(p, S("noedit"), 1, &zero), KIV_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(p, S("noedit")), 1);
    object_method(p, S("allowedit"), S("please"));
    EXPECT_EQ(object_attr_getlong(low, S("noedit")), 1);
    object_method(p, S("allowedit"), S("quibex"));
    EXPECT_EQ(object_attr_getlong(p, S("noedit")), 0);
    EXPECT_EQ(object_attr_getlong(low, S("noedit")), 0);
    // Setting the attribute locks the tree as the message does.
    atom one;
    atom_setlong(&one, 1);
    object_attr_setvalueof(p, S("noedit"), 1, &one);
    EXPECT_EQ(object_attr_getlong(low, S("noedit")), 1);
}

TEST_F(EditingStateTest, AllowmodMarksTheAbstractionAndItsSubpatchers) {
    jpatcher *mid = nullptr, *low = nullptr;
    jpatcher *p = three_levels(&mid, &low);
    // mid is an abstraction loaded from its own file; low is embedded in it.
    mid->path = -7;
    mid->abstraction = low->abstraction = 1;
    EXPECT_EQ(object_attr_getlong(mid, S("noedit")), 1);
    object_method(low, S("allowmod"));
    EXPECT_EQ(object_attr_getlong(mid, S("noedit")), 0);
    EXPECT_EQ(object_attr_getlong(low, S("noedit")), 0);
    EXPECT_EQ(object_attr_getlong(mid, S("editedabstraction")), 1);
    EXPECT_EQ(object_attr_getlong(low, S("editedabstraction")), 1);
    EXPECT_EQ(object_attr_getlong(p, S("editedabstraction")), 0);  // above the file: untouched
    mid->path = 0;
}

TEST_F(EditingStateTest, MoveboxesMovesBendsOnlyOfCordsBetweenListedBoxes) {
    const std::string bend12 = R"("midpoints":[40,100,120,100])", bend13 = R"("midpoints":[40,200,300,200])";
    jpatcher *p = load(patcher_file("",
                                    {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 100, 150, "obj-2"),
                                     cordbox_json("c", 300, 250, "obj-3")},
                                    {cord_json("obj-1", 0, "obj-2", 0, bend12), cord_json("obj-1", 1, "obj-3", 0, bend13)}));
    ASSERT_NE(p, nullptr);
    auto midpoints = [&](const char *dst) {
        std::vector<double> out;
        for (void *item : kiv::list_items(p->lines)) {
            auto *l = static_cast<jpatchline *>(item);
            if (l->box2 != jpatcher_getboxbyid(p, S(dst)) || !l->points) continue;
            double *xy = jpatchline_points_xy(l->points);
            for (int i = 0; i < 2 * l->points->count; i++) out.push_back(xy[i]);
        }
        return out;
    };
    // Free bends: neither end is held straight above its iolet.
    for (void *item : kiv::list_items(p->lines)) {
        auto *l = static_cast<jpatchline *>(item);
        l->straightstart = l->straightend = 0;
    }
    const auto before12 = midpoints("obj-2"), before13 = midpoints("obj-3");
    ASSERT_EQ(before12.size(), 4u);
    atom av[5];
    atom_setsym(&av[0], S("patching_rect"));
    atom_setlong(&av[1], 10);
    atom_setlong(&av[2], 0);
    atom_setsym(&av[3], S("obj-1"));
    atom_setsym(&av[4], S("obj-2"));
    atom rv;
    object_method_typed(p, S("moveboxes"), 5, av, &rv);
    EXPECT_DOUBLE_EQ(jpatcher_getboxbyid(p, S("obj-1"))->patching_rect.x, 20);
    EXPECT_DOUBLE_EQ(jpatcher_getboxbyid(p, S("obj-2"))->patching_rect.x, 110);
    EXPECT_EQ(midpoints("obj-2"),
              (std::vector<double>{before12[0] + 10, before12[1], before12[2] + 10, before12[3]}));
    EXPECT_EQ(midpoints("obj-3"), before13);
    // A string object names the kind as well as a symbol does; another word moves nothing.
    atom_setobj(&av[0], string_new("presentation_rect"));
    const double pres_x = jpatcher_getboxbyid(p, S("obj-1"))->presentation_rect.x;
    object_method_typed(p, S("moveboxes"), 4, av, &rv);
    EXPECT_DOUBLE_EQ(jpatcher_getboxbyid(p, S("obj-1"))->presentation_rect.x, pres_x + 10);
    object_free(av[0].value.o);
    atom_setsym(&av[0], S("size"));
    object_method_typed(p, S("moveboxes"), 4, av, &rv);
    EXPECT_DOUBLE_EQ(jpatcher_getboxbyid(p, S("obj-1"))->patching_rect.x, 20);
}

TEST_F(EditingStateTest, GridSnapRoundsHalvesAwayFromZero) {
    jpatcher *p = load(patcher_file("", {}));
    struct Case {
        double step, in, out;
    } cases[] = {{15, 22, 15}, {15, 23, 30}, {10, 7, 10}, {10, 4, 0}, {10, -7, -10}, {0, 7, 7}};
    for (const auto &c : cases) {
        p->gridsize[0] = p->gridsize[1] = c.step;
        double x = c.in, y = c.in;
        jpatcher_snaptogrid(p, &x, &y);
        EXPECT_DOUBLE_EQ(x, c.out) << c.step << " " << c.in;
        EXPECT_DOUBLE_EQ(y, c.out) << c.step << " " << c.in;
    }
}

TEST_F(EditingStateTest, AlignedBoxFinderSnapsToAnEdgeWithinTheTolerance) {
    // Right edges at 103 (obj-1) and 105 (obj-2, further down); obj-3 far away.
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 53, 10, "obj-1"), ldbox_json("b", 55, 200, "obj-2"),
                                         ldbox_json("c", 400, 400, "obj-3")}));
    struct Case {
        long kind;
        double x, y;
        const char *found;
        double x_after, y_after;
    } cases[] = {
        {3, 100, 15, "obj-1", 103, 15},   // right edge 103 within 5 of 100
        {3, 100, 205, "obj-2", 105, 205}, // 105: still inside the bounds
        {3, 99, 205, "obj-1", 103, 205},  // 105 is 6 away: only obj-1 is left
        {3, 110, 15, "obj-2", 105, 15},   // 103 is 7 away
        {1, 52, 0, "obj-1", 53, 0},       // left edge
        {2, 0, 198, "obj-2", 0, 200},     // top edge
        {7, 100, 15, nullptr, 100, 15},   // unknown kind
        {3, 200, 15, nullptr, 200, 15},   // nothing near
    };
    for (const auto &c : cases) {
        double x = c.x, y = c.y;
        void *b = jpatcher_findalignedbox(p, nullptr, &x, &y, 0, nullptr, 0, nullptr, c.kind, 5);
        EXPECT_EQ(b, c.found ? jpatcher_getboxbyid(p, S(c.found)) : nullptr) << c.kind << " " << c.x;
        EXPECT_DOUBLE_EQ(x, c.x_after) << c.kind << " " << c.x;
        EXPECT_DOUBLE_EQ(y, c.y_after) << c.kind << " " << c.x;
    }
    // Excluded boxes are not candidates.
    atom ex;
    atom_setobj(&ex, jpatcher_getboxbyid(p, S("obj-1")));
    double x = 100, y = 15;
    EXPECT_EQ(jpatcher_findalignedbox(p, nullptr, &x, &y, 0, nullptr, 1, &ex, 3, 5), jpatcher_getboxbyid(p, S("obj-2")));
}

// The straight-cord finder: a cord of the box running downwards with its ends
// close enough horizontally; inlets win, bent cords, ignored far boxes and
// edge iolets (as the mode says) do not count.
TEST_F(EditingStateTest, StraightCordFinderPicksADownwardCordWithinTheTolerance) {
    jpatcher *p = load(patcher_file("",
                                    {cordbox_json("a", 98, 10, "obj-1"), cordbox_json("b", 100, 150, "obj-2"),
                                     cordbox_json("c", 300, 300, "obj-3"), cordbox_json("d", 101, 300, "obj-4"),
                                     cordbox_json("e", 140, 10, "obj-5")},
                                    {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-2", 1, "obj-3", 0),
                                     cord_json("obj-2", 0, "obj-4", 0),
                                     cord_json("obj-5", 0, "obj-2", 1, R"("midpoints":[150,60,150,100])")}));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, S("obj-2"));
    atom ignore1;
    atom_setobj(&ignore1, jpatcher_getboxbyid(p, S("obj-1")));
    struct Case {
        const char *what;
        long mode, allowedge;
        bool ignoreTop;
        long iolet, inlet;
        const char *farbox;
    } cases[] = {
        {"the inlet cord", 0, 0, false, 0, 1, "obj-1"},
        {"far box ignored: the outlet cord", 0, 0, true, 0, 0, "obj-4"},
        {"iolet 0 excluded, the other is too slanted", 3, 0, false, -1, 0, nullptr},
        {"edge iolets allowed", 3, 1, false, 0, 1, "obj-1"},
        {"the last iolet excluded: outlet 1 goes, inlet 0 stays", 1, 0, false, 0, 1, "obj-1"},
    };
    for (const Case &c : cases) {
        long iolet = 7, inlet = -1;
        double x = 0, y = 0, fx = 0, fy = 0;
        void *l = jpatcher_findstraightcord(p, b, c.ignoreTop ? 1 : 0, &ignore1, 5, c.mode, c.allowedge, &iolet, &inlet,
                                            &x, &y, &fx, &fy);
        EXPECT_EQ(iolet, c.iolet) << c.what;
        if (!c.farbox) {
            EXPECT_EQ(l, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(l, nullptr) << c.what;
        EXPECT_EQ(inlet, c.inlet) << c.what;
        void *far = c.inlet ? jpatchline_get_box1(l) : jpatchline_get_box2(l);
        EXPECT_EQ(far, jpatcher_getboxbyid(p, S(c.farbox))) << c.what;
        // This box's end first, the far end second; the cord runs down.
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(l, &sx, &sy);
        jpatchline_get_endpoint(l, &ex, &ey);
        EXPECT_DOUBLE_EQ(c.inlet ? fy : y, sy) << c.what;
        EXPECT_DOUBLE_EQ(c.inlet ? y : fy, ey) << c.what;
        EXPECT_LE(std::fabs(x - fx), 5) << c.what;
    }
}

TEST_F(EditingStateTest, ScaleIsRelativeClampedAndCoversBothRectangles) {
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 20, "obj-1")}));
    jbox *b = jpatcher_getboxbyid(p, S("obj-1"));
    object_attr_setlong(b, S("presentation"), 1);
    rect pres{5, 6, 30, 40};
    jbox_set_rect_for_sym(b, S("presentation_rect"), &pres);
    auto scale = reinterpret_cast<void (*)(void *, double)>(object_method_direct_getmethod(p, S("scale")));
    ASSERT_NE(scale, nullptr);
    scale(p, 2.0);
    scale(p, 2.0);
    EXPECT_DOUBLE_EQ(b->patching_rect.x, 20);
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 100);
    EXPECT_DOUBLE_EQ(b->presentation_rect.y, 12);
    EXPECT_DOUBLE_EQ(b->presentation_rect.height, 80);
    scale(p, 20.0);  // as 10
    EXPECT_DOUBLE_EQ(b->patching_rect.x, 100);
    EXPECT_DOUBLE_EQ(b->presentation_rect.width, 300);
    EXPECT_DOUBLE_EQ(p->scale, 10);
}

TEST_F(EditingStateTest, CleanDoesNotHideAnEdit) {
    jpatcher *p = load(patcher_file("", {ldbox_json("a", 10, 20, "obj-1")}));
    EXPECT_EQ(object_attr_getlong(p, S("dirty")), 0);
    // An edit: the undo position moves away from the saved one.
    p->savedserial = -99;
    ASSERT_EQ(object_attr_getlong(p, S("dirty")), 1);
    typedmess(p, S("clean"), 0, nullptr);
    EXPECT_EQ(object_attr_getlong(p, S("dirty")), 1);
}

TEST_F(EditingStateTest, ToolbarItemsMoveBetweenTheListsWithoutDuplicates) {
    jpatcher *p = load(patcher_file("", {}));
    auto items = [](linklist *l) {
        std::vector<std::string> out;
        for (void *it : kiv::list_items(l)) out.push_back(static_cast<symbol *>(it)->name);
        return out;
    };
    object_method(p, S("excludetoolbaritem"), S("x"));
    EXPECT_EQ(items(p->excludetoolbaritems), (std::vector<std::string>{"x"}));
    object_method(p, S("includetoolbaritem"), S("x"));  // only lifts the exclusion
    EXPECT_TRUE(items(p->excludetoolbaritems).empty());
    EXPECT_TRUE(items(p->includetoolbaritems).empty());
    object_method(p, S("includetoolbaritem"), S("x"));
    object_method(p, S("includetoolbaritem"), S("x"));
    EXPECT_EQ(items(p->includetoolbaritems), (std::vector<std::string>{"x"}));
    object_method(p, S("excludetoolbaritem"), S("x"));  // one exclusion removes it for good
    EXPECT_TRUE(items(p->includetoolbaritems).empty());
    EXPECT_TRUE(items(p->excludetoolbaritems).empty());
}

// `find` over a patcher with boxes a1, a2 and a subpatcher holding b1, b2.
class FindTest : public EditingStateTest {
protected:
    struct Result {
        std::vector<std::string> ids;
        std::vector<std::pair<std::string, long>> subs;
    };
    Result find(jpatcher *p, const char *text, long flags) {
        long n = 0, sn = 0;
        atom *ids = nullptr, *pairs = nullptr;
        object_method(p, S("find"), text, flags, &n, &ids, &sn, &pairs);
        Result r;
        for (long i = 0; i < n; i++) r.ids.push_back(atom_getsym(&ids[i])->name);
        for (long i = 0; i < sn; i++) r.subs.emplace_back(atom_getsym(&pairs[2 * i])->name, atom_getlong(&pairs[2 * i + 1]));
        if (ids) sysmem_freeptr(ids);
        if (pairs) sysmem_freeptr(pairs);
        return r;
    }
    jpatcher *make() {
        std::string inner = R"({"boxes":[)" + ldbox_json("b1", 0, 0, "obj-1") + "," + ldbox_json("b2", 0, 40, "obj-2") + "]}";
        jpatcher *p = load(patcher_file("", {ldbox_json("a1", 0, 0, "obj-1"), ldbox_json("a2", 0, 40, "obj-2"),
                                             ldbox_json("sub", 0, 80, "obj-3", inner.c_str())}));
        sub_ = kiv::box_subpatcher(jpatcher_getboxbyid(p, S("obj-3")));
        object_attr_setsym(jpatcher_getboxbyid(p, S("obj-1")), S("varname"), S("Alpha_one"));
        object_attr_setsym(jpatcher_getboxbyid(sub_, S("obj-2")), S("varname"), S("alphabet"));
        return p;
    }
    jpatcher *sub_ = nullptr;
};

TEST_F(FindTest, ClassNamesScriptingNamesCaseAndWholeWords) {
    jpatcher *p = make();
    ASSERT_NE(sub_, nullptr);
    const std::string subname = sub_->uniquename->name;
    struct Case {
        const char *text;
        long flags;
        std::vector<std::string> ids;
        long in_sub;
    } cases[] = {
        // Matches come in the order of the box list (back to front).
        {"LDBOX", 1, {"obj-3", "obj-2", "obj-1"}, 2},   // class names, case folded
        {"LDBOX", 1 | 0x10000, {}, 0},                  // match case: none
        {"dbo", 1, {"obj-3", "obj-2", "obj-1"}, 2},     // a part of the name
        {"dbo", 1 | 0x20000, {}, 0},                    // whole names only
        {"alpha", 4, {"obj-1"}, 1},                     // scripting names
        {"Alpha", 4 | 0x10000, {"obj-1"}, 0},
        {"alpha_one", 4 | 0x20000, {"obj-1"}, 0},
        {"", 1, {}, 0},                                 // empty text: nothing
        {"ldbox", 0, {}, 0},                            // no field asked for
    };
    for (const auto &c : cases) {
        Result r = find(p, c.text, c.flags);
        EXPECT_EQ(r.ids, c.ids) << c.text << " " << c.flags;
        if (c.in_sub) {
            ASSERT_EQ(r.subs.size(), 1u) << c.text;
            EXPECT_EQ(r.subs[0].first, subname);
            EXPECT_EQ(r.subs[0].second, c.in_sub);
        } else {
            EXPECT_TRUE(r.subs.empty()) << c.text << " " << c.flags;
        }
    }
}

}  // namespace
