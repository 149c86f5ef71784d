// Tests of subpatchers shown on tabs: the owner's list follows the boxes'
// placement, names its tabs, makes and drops its root tab, tells its views
// `tabschanged` only when the list changes, and answers the tab lookups.
#include <gtest/gtest.h>

#include <string>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patchertabs.h"
#include "patcherfixture.h"

namespace kiv::test {
namespace {

// Each call for the same text yields the same symbol, so the tests can compare symbols by pointer.
symbol *sym(const char *t) { return gensym(t); }

// Each test builds a patcher with make, then names a subpatcher by its position in the list it
// passed, never by its place among the boxes or tabs. ids_ holds that mapping and is refilled by
// each make, so box_at and sub_at work for the patcher made last.
class PatcherTabsTest : public LoadedPatchersTest {
protected:
    // A top patcher holding one subpatcher box per entry: (id, x, y, subpatcher settings).
    struct Sub {
        const char *id;
        double x, y;
        std::string settings;
    };
    // top holds the owner's own settings as JSON members without braces. The result is null when
    // loading fails, so callers assert on it before using it.
    jpatcher *make(const std::vector<Sub> &subs, const std::string &top = "") {
        std::vector<std::string> boxes;
        std::vector<std::string> subtexts;
        ids_.clear();
        for (const Sub &s : subs) {
            ids_.push_back(s.id);
            // The comma goes in only after settings, since a leading one would break the JSON:
            // "title":"A" gives {"title":"A","boxes":[]}, and no settings give {"boxes":[]}.
            subtexts.push_back("{" + s.settings + (s.settings.empty() ? "" : ",") + R"("boxes":[]})");
            // The id is passed twice so that the box also carries it as the name box_at looks for.
            boxes.push_back(ldbox_json(s.id, s.x, s.y, s.id, subtexts.back().c_str()));
        }
        jpatcher *p = load(patcher_file(top, boxes));
        if (p) view_ = fixture_view(p);
        return p;
    }
    // The box made with the entry of that position in make's list.
    jbox *box_at(jpatcher *p, long i) {
        // Boxes are matched by name, so nothing here depends on the order the patcher keeps them
        // in.
        for (long k = 0; k < linklist_getsize(p->boxes); k++) {
            auto *b = static_cast<jbox *>(linklist_getindex(p->boxes, k));
            if (ldbox_name(b) == ids_[size_t(i)]) return b;
        }
        return nullptr;
    }
    jpatcher *sub_at(jpatcher *p, long i) {
        return static_cast<jpatcher *>(object_method(box_at(p, i), sym("subpatcher"), nullptr, nullptr));
    }
    std::vector<std::string> ids_;
    static void show(jpatcher *sub, long v) { object_attr_setlong(sub, sym("showontab"), v); }
    // Reads the list afresh in tab order, so one comparison checks which tabs exist, their names
    // and their order.
    static std::vector<std::string> names(jpatcher *owner) {
        std::vector<std::string> out;
        for (long i = 0; i < patchertabs_count(owner); i++) out.push_back(patchertabs_name(owner, i)->name);
        return out;
    }
    // Counts the notes for every patcher since the last clear, so a test clears them just before
    // the step it measures.
    long tabschanged() {
        long n = 0;
        for (const PatcherNote &note : patcher_notes())
            if (note.msg == "tabschanged") n++;
        return n;
    }
    static void move(jbox *b, double x, double y) {
        // Starts from a copy of the current rect so that only the position changes and the size
        // stays.
        rect r = b->patching_rect;
        r.x = x;
        r.y = y;
        jbox_set_patching_rect(b, &r);
    }
    void *view_ = nullptr;
};

TEST_F(PatcherTabsTest, TabsFollowTheBoxesLeftToRightThenTopToBottomAfterTheRootTab) {
    // The entries are deliberately out of tab order. left comes first for its x of 10 despite the
    // largest y; high and low share x 50, so y 20 goes before 200.
    jpatcher *p = make({{"low", 50, 200, R"("title":"Low")"}, {"high", 50, 20, R"("title":"High")"},
                        {"left", 10, 300, R"("name":"leftname")"}},
                       R"("title":"Top")");
    ASSERT_NE(p, nullptr);
    for (long i = 0; i < 3; i++) show(sub_at(p, i), 1);
    EXPECT_EQ(names(p), (std::vector<std::string>{"Top (root)", "leftname", "High", "Low"}));
    EXPECT_EQ(patchertabs_patcher(p, 0), p);
    // While it hosts tabs, the owner's own showontab is disabled.
    EXPECT_EQ(object_attr_getdisabled(p, sym("showontab")), 1);
    // Lookups by name (title first, else name) and by position.
    EXPECT_EQ(object_method(p, sym("gettabpatcherbyname"), sym("High")), sub_at(p, 1));
    EXPECT_EQ(object_method(p, sym("gettabpatcherbyname"), sym("leftname")), sub_at(p, 2));
    EXPECT_EQ(object_method(p, sym("gettabpatcherbyname"), sym("nothere")), nullptr);
    // Positions count the root tab as 0, so 3 is Low, the first entry. The number travels in a
    // pointer-sized argument.
    EXPECT_EQ(object_method(p, sym("gettabpatcherbyindex"), reinterpret_cast<void *>(intptr_t(3))), sub_at(p, 0));
    // Four tabs take positions 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(object_method(p, sym("gettabpatcherbyindex"), reinterpret_cast<void *>(intptr_t(4))), nullptr);
    EXPECT_EQ(object_attr_getlong(sub_at(p, 0), sym("showontab")), 1);
}

TEST_F(PatcherTabsTest, APatcherWithoutTitleOrNameIsUnnamed) {
    jpatcher *p = make({{"a", 10, 10, ""}});
    ASSERT_NE(p, nullptr);
    show(sub_at(p, 0), 1);
    EXPECT_EQ(names(p), (std::vector<std::string>{"unnamed (root)", "unnamed"}));
    void *rec = sub_at(p, 0)->tab;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(object_attr_getsym(rec, sym("tabname")), sym("unnamed"));
    EXPECT_EQ(object_attr_getobj(rec, sym("tabpatcher")), sub_at(p, 0));
}

TEST_F(PatcherTabsTest, MovingABoxSendsTabschangedOnlyWhenTheOrderChanges) {
    jpatcher *p = make({{"a", 10, 10, R"("title":"A")"}, {"b", 100, 10, R"("title":"B")"}}, R"("title":"T")");
    ASSERT_NE(p, nullptr);
    show(sub_at(p, 0), 1);
    show(sub_at(p, 1), 1);
    ASSERT_EQ(names(p), (std::vector<std::string>{"T (root)", "A", "B"}));
    patcher_notes().clear();
    // x decides before y: 50 is still under B's 100, so the larger y changes nothing.
    move(box_at(p, 0), 50, 40);  // still left of B
    EXPECT_EQ(tabschanged(), 0);
    // Now 200 is past 100 and the two swap. The notes were not cleared in between, so the count of
    // 1 covers both moves.
    move(box_at(p, 0), 200, 40);
    EXPECT_EQ(tabschanged(), 1);
    EXPECT_EQ(names(p), (std::vector<std::string>{"T (root)", "B", "A"}));
}

TEST_F(PatcherTabsTest, HidingTheOnlyTabFreesTheRootTabUnlessTheRootIsNotShown) {
    struct Case {
        const char *top;
        bool list_kept;
    } cases[] = {{R"("title":"T")", false}, {R"("title":"T","showrootpatcherontab":0)", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.top);
        jpatcher *p = make({{"a", 10, 10, R"("title":"A")"}}, c.top);
        ASSERT_NE(p, nullptr);
        show(sub_at(p, 0), 1);
        // A's tab alone, or with the root tab before it.
        ASSERT_EQ(patchertabs_count(p), c.list_kept ? 1 : 2);
        patcher_notes().clear();
        show(sub_at(p, 0), 0);
        EXPECT_GE(tabschanged(), 1);
        // With the root shown, the whole list goes with the last subpatcher tab; with the root
        // hidden, an empty list stays, and the owner's showontab stays disabled with it.
        EXPECT_EQ(p->tabs != nullptr, c.list_kept);
        EXPECT_EQ(patchertabs_count(p), 0);
        EXPECT_EQ(p->tab, nullptr);
        EXPECT_EQ(object_attr_getdisabled(p, sym("showontab")), c.list_kept ? 1 : 0);
    }
}

TEST_F(PatcherTabsTest, TheRootTabFollowsItsFlagAndFreeingASubpatcherLeavesTheList) {
    jpatcher *p = make({{"a", 10, 10, R"("title":"A")"}, {"b", 30, 10, R"("title":"B")"}}, R"("title":"T")");
    ASSERT_NE(p, nullptr);
    show(sub_at(p, 0), 1);
    show(sub_at(p, 1), 1);
    // The flag is switched while both subpatchers stay on tabs, so only the root entry may go, and
    // it must return at the front.
    object_attr_setlong(p, sym("showrootpatcherontab"), 0);
    EXPECT_EQ(names(p), (std::vector<std::string>{"A", "B"}));
    object_attr_setlong(p, sym("showrootpatcherontab"), 1);
    EXPECT_EQ(names(p), (std::vector<std::string>{"T (root)", "A", "B"}));
    // Freeing a subpatcher box takes its tab away; the owner keeps no stale record.
    object_method(p, sym("deleteobj"), box_at(p, 1));
    EXPECT_EQ(names(p), (std::vector<std::string>{"T (root)", "A"}));
}

TEST_F(PatcherTabsTest, RetitlingATabbedPatcherTellsItsHostsViewsTabschanged) {
    jpatcher *p = make({{"a", 10, 10, R"("title":"A")"}, {"b", 100, 10, R"("title":"B")"}}, R"("title":"T")");
    ASSERT_NE(p, nullptr);
    show(sub_at(p, 0), 1);
    patcher_notes().clear();
    // A patcher on a tab: its host hears of the new title, which its tab shows.
    object_method(sub_at(p, 0), sym("settitle"), sym("Renamed"));
    long host_heard = 0;
    // Only notes addressed to the host count here, unlike in tabschanged().
    for (const PatcherNote &note : patcher_notes())
        if (note.msg == "tabschanged" && note.patcher == p) host_heard++;
    EXPECT_EQ(host_heard, 1);
    EXPECT_EQ(names(p), (std::vector<std::string>{"T (root)", "Renamed"}));
    // A patcher on no tab, and the host's own title: no tab host to tell.
    patcher_notes().clear();
    // B was never shown on a tab, which is also why it is missing from the names above.
    object_method(sub_at(p, 1), sym("settitle"), sym("Other"));
    object_method(p, sym("settitle"), sym("Top"));
    EXPECT_EQ(tabschanged(), 0);
}

}  // namespace
}  // namespace kiv::test
