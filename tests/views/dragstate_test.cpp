// The drag state: description tokens that name only the current drag, role
// matching, text and colour drags, the drop actions and their menu, and
// boxes made at the drop location as one undo step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// A drop target that records the actions run on it.
struct droprec {
    object_header header;
};
class_record *g_rec = nullptr;
// One log shared by both handlers and by each droprec. It is a static inside a function, so it
// lives for the whole run, and SetUp and the single cases clear it before they compare.
std::vector<std::string> &ran() {
    static std::vector<std::string> r;
    return r;
}
// The third argument is no address but the number of the run carried in a pointer, so the first
// run logs "a0" and a second one "a1". rec_b logs the same way under its own letter.
void *rec_a(droprec *, t_jdrag *, void *run, void *, void *) {
    ran().push_back("a" + std::to_string(reinterpret_cast<intptr_t>(run)));
    return nullptr;
}
void *rec_b(droprec *, t_jdrag *, void *run, void *, void *) {
    ran().push_back("b" + std::to_string(reinterpret_cast<intptr_t>(run)));
    return nullptr;
}
void *new_rec() {
    if (!g_rec) {
        g_rec = class_new("droprec", nullptr, nullptr, long(sizeof(droprec)), nullptr, atomtype_gimme, 0);
        class_addmethod(g_rec, as_method(&rec_a), "act_a", atomtype_cant, 0);
        class_addmethod(g_rec, as_method(&rec_b), "act_b", atomtype_cant, 0);
        class_register(gensym("nobox"), g_rec);
    }
    return object_alloc(g_rec);
}

// Items go in by list order, so index 0 is the first pair. The reset comes first because the items
// must not join those of the drag before; an empty list gives a drag with no items.
t_jdrag *files_drag(std::vector<std::pair<const char *, const char *>> files) {
    t_jdrag *d = jdrag_reset();
    for (auto [name, role] : files) jdrag_additem(d, jdrag_newfiledrag(gensym(name), gensym(role)), 0);
    return d;
}

class DragStateTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        ran().clear();
        os::testanswer_clear();
    }
    void TearDown() override {
        // Keys are let go first, so that a case that stopped at a failed ASSERT does not leave Alt
        // held for the next test.
        os::key_inject_reset();
        // The count is taken before the clear below, which would otherwise hide an answer whose
        // menu did not open.
        EXPECT_EQ(os::testanswer_pending(), 0u) << "every queued answer is used";
        os::testanswer_clear();
        ViewTest::TearDown();
    }
    static rect box_rect(void *b) {
        rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }
};

TEST_F(DragStateTest, OnlyTheCurrentDragsOwnTokenNamesTheDragState) {
    t_jdrag *d = jdrag_reset();
    const std::string first = jdrag_describe(d);
    EXPECT_EQ(first.rfind("kivdrag:", 0), 0u) << first;
    EXPECT_EQ(jdrag_fromdescription(first.c_str()), d);
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(d));
    // The reset ends the first drag but d stays usable: the next line describes the new drag
    // through the same pointer. That is why the address in the table is a real one and must still
    // name nothing.
    jdrag_reset();
    const std::string second = jdrag_describe(d);
    // substr(8) drops the eight characters of "kivdrag:" and leaves the part that changes between
    // drags. The rejected texts built from it are right but for one thing, a trailing "x" or
    // another prefix; the long row of nines is a number too large for 64 bits.
    struct Case {
        std::string text;
        bool names;
    } cases[] = {
        {second, true},
        {first, false},  // a drag that is over
        {address, false},  // an address names nothing
        {"kivdrag:", false},
        {"kivdrag:-1", false},
        {"kivdrag:" + second.substr(8) + "x", false},
        {"kivdrag:99999999999999999999999", false},
        {"jdrag:" + second.substr(8), false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(jdrag_fromdescription(c.text.c_str()) != nullptr, c.names) << c.text;
    EXPECT_EQ(jdrag_fromdescription(nullptr), nullptr);
}

TEST_F(DragStateTest, RoleMatchingWantsEveryItemOrAnyItem) {
    // Flags 0 asks whether every item has the role, 1 whether at least one has it. One audio file
    // of two therefore gives 0 and 1. A drag without items gives 0 both ways, so "every" is not
    // taken as true of an empty list.
    struct Case {
        std::vector<std::pair<const char *, const char *>> files;
        const char *role;
        long flags;
        long expect;
    } cases[] = {
        {{{"a.wav", "audiofile"}, {"b.txt", "text"}}, "audiofile", 0, 0},
        {{{"a.wav", "audiofile"}, {"b.txt", "text"}}, "audiofile", 1, 1},
        {{{"a.wav", "audiofile"}, {"b.aif", "audiofile"}}, "audiofile", 0, 1},
        {{{"b.txt", "text"}}, "audiofile", 1, 0},
        {{}, "audiofile", 0, 0},
        {{}, "audiofile", 1, 0},
    };
    for (const Case &c : cases) {
        t_jdrag *d = files_drag(c.files);
        EXPECT_EQ(jdrag_matchdragrole(d, gensym(c.role), c.flags), c.expect)
            << c.files.size() << " files, flags " << c.flags;
    }
    // An item without a role: skipped by "any", ends "every".
    t_jdrag *d = files_drag({{"a.wav", "audiofile"}});
    jdrag_additem(d, new_rec(), 0);
    EXPECT_EQ(jdrag_matchdragrole(d, gensym("audiofile"), 0), 0);
    EXPECT_EQ(jdrag_matchdragrole(d, gensym("audiofile"), 1), 1);
}

TEST_F(DragStateTest, TheSameTextOrColourKeepsTheItemsAndADifferentOneReplacesThem) {
    const std::string a = jdrag_starturldrag("http://example.org/a");
    t_jdrag *d = jdrag_get();
    void *item = jdrag_getobject(d, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(object_attr_getsym(item, gensym("dragrole")), gensym("url"));
    EXPECT_EQ(jdrag_starturldrag("http://example.org/a"), a);
    EXPECT_EQ(jdrag_getobject(d, 0), item);
    EXPECT_NE(jdrag_starturldrag("object:metro"), a);
    EXPECT_EQ(object_attr_getsym(jdrag_getobject(d, 0), gensym("dragrole")), gensym("object"));
    EXPECT_STREQ(jdrag_getitemstring(d, 0, 0, 0), "metro");

    const std::string green = jdrag_startcolordrag(0, 1, 0, 1, gensym("one"));
    void *colour = jdrag_getobject(d, 0);
    EXPECT_EQ(jdrag_startcolordrag(0, 1, 0, 1, gensym("two")), green);
    EXPECT_EQ(jdrag_getobject(d, 0), colour);
    // A new label does not make a new drag: token and item stay, and the kept item takes the later
    // name "two".
    EXPECT_EQ(object_attr_getsym(colour, gensym("label")), gensym("two"));
    double c[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(colour, gensym("color"), 4, c), 4);
    EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{0, 1, 0, 1}));
    EXPECT_NE(jdrag_startcolordrag(1, 0, 0, 1, gensym("two")), green);
}

TEST_F(DragStateTest, ItemNamesAreQuotedOnRequestAndEmptyBeyondTheItems) {
    t_jdrag *d = files_drag({{"My Loop.wav", "audiofile"}, {"/tmp/abs/tune.kivpat", "patcher"}});
    EXPECT_STREQ(jdrag_getitemstring(d, 0, 0, 0), "My Loop.wav");
    EXPECT_STREQ(jdrag_getitemstring(d, 0, 1, 0), "\"My Loop.wav\"");
    EXPECT_STREQ(jdrag_getitemstring(d, 5, 1, 0), "");
    // Folder and extension are both removed: "/tmp/abs/tune.kivpat" gives "tune", while the names
    // fetched below keep the full path.
    EXPECT_EQ(jdrag_itemobjectname(d, 1), gensym("tune"));
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(jdrag_itemnames(d, &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av + 1), gensym("/tmp/abs/tune.kivpat"));
    sysmem_freeptr(av);
}

TEST_F(DragStateTest, TwoActionsRunTheFirstWithoutAltAndAskWithAltOrForcemenu) {
    void *target = new_rec();
    made.push_back(target);
    struct Case {
        bool alt;
        bool forcemenu;
        long answer;  // popup item queued (0: no menu expected)
        std::vector<std::string> expect;
    } cases[] = {
        {false, false, 0, {"a0"}},
        {true, false, 2, {"b0"}},
        {false, true, 2, {"b0"}},
        {true, false, -1, {}},  // the menu dismissed: nothing runs
    };
    for (const Case &c : cases) {
        ran().clear();
        t_jdrag *d = files_drag({{"x.wav", "audiofile"}});
        jdrag_add(d, target, gensym("act_a"), "First %s", nullptr);
        jdrag_add(d, target, gensym("act_b"), "Second", nullptr);
        jdrag_setforcemenu(d, c.forcemenu);
        os::key_inject_down(os::key_alt, c.alt);
        // Only the sign of answer is read: above 0 queues the choice "Second", below 0 queues id 0
        // for a dismissed menu, and 0 queues nothing because no menu is due.
        if (c.answer > 0) os::testanswer_push_popup_text("Second");
        if (c.answer < 0) os::testanswer_push_popup_id(0);
        jdrag_process_drop(d, target, nullptr, gensym("dropaction"), nullptr, 10.4, 20.6);
        EXPECT_EQ(ran(), c.expect) << "alt " << c.alt << " forcemenu " << c.forcemenu;
        EXPECT_EQ(os::testanswer_pending(), 0u);
        double x = 0, y = 0;
        jdrag_getlocation(d, nullptr, &x, &y);
        // The drop point is rounded to whole units, 10.4 to 10 and 20.6 to 21.
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 21);
        os::key_inject_reset();
    }
    // The menu shows the descriptions with the first item's name.
    t_jdrag *d = files_drag({{"x.wav", "audiofile"}});
    jdrag_add(d, target, gensym("act_a"), "First %s", nullptr);
    EXPECT_STREQ(jdrag_actiondescription(d, 0), "First x.wav");
    // A per-item action runs once for every item.
    ran().clear();
    d = files_drag({{"x.wav", "audiofile"}, {"y.wav", "audiofile"}});
    // The last argument 1 asks for one run per item, and the run number tells the handler which
    // item it is on. With a single action and no Alt the drop needs no menu.
    jdrag_add_ext(d, target, gensym("act_a"), "Each", nullptr, 1);
    jdrag_process_drop(d, target, nullptr, gensym("dropaction"), nullptr, 0, 0);
    EXPECT_EQ(ran(), (std::vector<std::string>{"a0", "a1"}));
}

TEST_F(DragStateTest, DroppedFilesMakeBoxesStepByStepAsOneUndoStepEach) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("anchor", 200, 300)}));
    t_patcherview *v = view(p);
    t_jdrag *d = files_drag({{"a", "file"}, {"b", "file"}, {"c", "file"}});
    // No target and no action are given, so nothing runs; the call fixes the drop point (100, 50)
    // from which the boxes below are placed.
    jdrag_process_drop(d, nullptr, v, gensym("dropaction"), nullptr, 100, 50);
    const long before = jpatchercontroller_canundo(p->controller) ? 1 : 0;
    std::vector<rect> rects;
    for (long i = 0; i < 3; ++i) {
        systimer_settime(1e7 + 1000.0 * double(i));  // apart enough not to merge
        // The index i sets the place: each step adds 25 to both coordinates, so item 2 lands at
        // (150, 100).
        void *b = jdrag_createnewobj(d, v, "vbox", nullptr, i);
        ASSERT_NE(b, nullptr) << i;
        rects.push_back(box_rect(b));
    }
    EXPECT_EQ(before, 0);
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(rects[size_t(i)].x, 100 + 25 * i) << i;
        EXPECT_EQ(rects[size_t(i)].y, 50 + 25 * i) << i;
    }
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("insertobject"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(p->controller), label);
    // With a box location the new box stands 40 above it, and the location is used once.
    jdrag_setboxlocation(d, box(p, "anchor"));
    systimer_settime(1e7 + 5000);
    void *b = jdrag_createnewobj(d, v, "vbox", nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(box_rect(b).x, 200);
    // The anchor stands at y 300, and 300 - 40 gives 260.
    EXPECT_EQ(box_rect(b).y, 260);
    systimer_settime(1e7 + 6000);
    b = jdrag_createnewobj(d, v, "vbox", nullptr, 0);
    EXPECT_EQ(box_rect(b).x, 100);
    // Each box is its own undo step.
    long undone = 0;
    while (jpatchercontroller_canundo(p->controller) && undone < 10) {
        jpatchercontroller_undo(p->controller);
        ++undone;
    }
    // Three boxes from the loop and two more after it make five steps; the anchor, loaded with the
    // patcher, is the one box left.
    EXPECT_EQ(undone, 5);
    EXPECT_EQ(linklist_getsize(p->boxes), 1);
}

}  // namespace
}  // namespace kiv::test
