// Tests of patch cords: cords read from a file and written back, cords that
// cannot be made, disabling, the patcher's `connect`, `disconnect` and
// `newpatchline`, and renumbering after a box loses an outlet.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// gensym hands back one unique symbol per text, so the tests can compare symbols by pointer.
symbol *sym(const char *t) { return gensym(t); }

class PatchlineTest : public LoadedPatchersTest {
protected:
    // The box dictionaries or cord dictionaries of a written patcher, in order.
    static std::vector<dictionary *> entries(dictionary *pd, const char *key, const char *inner) {
        // Each element of the array under `key` adds one item to the result, so its size is the
        // number of written entries. The dictionaries still belong to `pd` and are usable only
        // while it lives. A missing key gives an empty vector, which the callers catch by
        // asserting the size before they index.
        std::vector<dictionary *> out;
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(pd, sym(key), &n, &av) != KIV_ERR_NONE) return out;
        for (long i = 0; i < n; i++) {
            // Entries are wrapped, as in {"box": {...}} or {"patchline": {...}}; this steps
            // through the wrapper to the inner dictionary.
            void *d = nullptr;
            dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[i])), sym(inner), &d);
            out.push_back(static_cast<dictionary *>(d));
        }
        return out;
    }
    // Renders one end of a cord as "id:number", so an end stored as ["obj-3", 1] becomes
    // "obj-3:1". An absent end, or one that is not exactly two atoms, gives "?" and so fails a
    // comparison with a real end.
    static std::string end_of(dictionary *cord, const char *key) {
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(cord, sym(key), &n, &av) != KIV_ERR_NONE || n != 2) return "?";
        return std::string(atom_getsym(&av[0])->name) + ":" + std::to_string(atom_getlong(&av[1]));
    }
    // Keys come in their stored order, so tests can check the order in which a cord's keys are
    // written as well as which ones are there.
    static std::vector<std::string> keys_of(dictionary *d) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(d, &n, &keys);
        std::vector<std::string> out;
        // The names are copied into strings here because the key array is released before
        // returning.
        for (long i = 0; i < n; i++) out.push_back(keys[i]->name);
        if (keys) dictionary_freekeys(d, n, keys);
        return out;
    }
    // A snapshot of the patcher's cords, front of the list first. The pointers belong to the
    // patcher, so a saved vector goes stale once a cord is freed; the tests call this again after
    // each change.
    static std::vector<jpatchline *> cords(jpatcher *p) {
        std::vector<jpatchline *> out;
        long n = linklist_getsize(p->lines);
        for (long i = 0; i < n; i++) out.push_back(static_cast<jpatchline *>(linklist_getindex(p->lines, i)));
        return out;
    }
    // Boxes are read front to back, so the first box of a file is the last of the list.
    static jbox *box_at(jpatcher *p, long i) { return static_cast<jbox *>(linklist_getindex(p->boxes, i)); }
    static jbox *by_id(jpatcher *p, const char *id) { return jpatcher_getboxbyid(p, sym(id)); }
    // Sends a typed message and reads the pointer-sized result as a number. Going through intptr_t
    // keeps the sign, so a method's -1 arrives as -1.
    static long send(jpatcher *p, const char *msg, std::vector<atom> av) {
        return long(reinterpret_cast<intptr_t>(typedmess(p, sym(msg), long(av.size()), av.data())));
    }
    static std::vector<atom> longs(std::initializer_list<long> v) {
        std::vector<atom> out;
        for (long n : v) {
            atom a;
            atom_setlong(&a, n);
            out.push_back(a);
        }
        return out;
    }
    // Counts posts whose text equals `text` exactly; each comparison adds 0 or 1.
    static long post_count(const std::vector<Post> &posts, const std::string &text) {
        long n = 0;
        for (const Post &p : posts) n += p.text == text;
        return n;
    }
};

TEST_F(PatchlineTest, AFileWithFannedCordsRoundTripsWithOrderAndFiringOrder) {
    // One outlet fans out to two boxes at the same height, x = 100 and x = 200. The differing
    // inlets (0 on the left box, 1 on the right) let later checks tell the two cords apart.
    jpatcher *p = load(patcher_file("", {cordbox_json("src", 100, 10, "obj-1"), cordbox_json("left", 100, 100, "obj-2"),
                                         cordbox_json("right", 200, 100, "obj-3")},
                                    {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-1", 0, "obj-3", 1)}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(cords(p).size(), 2u);
    // Read cords go to the front of the list: the last read comes first.
    EXPECT_EQ(jpatchline_get_inletnum(cords(p)[0]), 1);
    for (jpatchline *l : cords(p)) EXPECT_TRUE(l->connected);

    // Sending from the source reaches both, right to left.
    object_method(by_id(p, "obj-1"), sym("int"), reinterpret_cast<void *>(intptr_t(1)));
    std::vector<std::string> got;
    for (const CordEvent &e : cord_events())
        if (e.what == "int") got.push_back(e.box + "@" + std::to_string(e.inlet) + "=" + std::to_string(e.value));
    // The source logs the int 1 it was sent before its output arrives anywhere. Then the box at x
    // = 200 hears first and the one at x = 100 second, each getting the value 0 from the source.
    EXPECT_EQ(got, (std::vector<std::string>{"src@0=1", "right@1=0", "left@0=0"}));

    dictionary *pd = written(p);
    std::vector<std::string> ids;
    for (dictionary *b : entries(pd, "boxes", "box")) {
        symbol *id = nullptr;
        dictionary_getsym(b, sym("id"), &id);
        ids.push_back(id ? id->name : "");
    }
    // The written boxes are in file order, although the patcher's own list holds them the other
    // way round.
    EXPECT_EQ(ids, (std::vector<std::string>{"obj-1", "obj-2", "obj-3"}));
    std::vector<dictionary *> lines = entries(pd, "lines", "patchline");
    ASSERT_EQ(lines.size(), 2u);
    for (dictionary *l : lines) {
        EXPECT_EQ(keys_of(l), (std::vector<std::string>{"source", "destination", "order"}));
        int64_t order = -1;
        dictionary_getlong(l, sym("order"), &order);
        // The order number follows the firing order: the right-hand cord, which fires first, is
        // written with 0 and the left-hand one with 1.
        EXPECT_EQ(order, end_of(l, "destination") == "obj-3:1" ? 0 : 1) << end_of(l, "destination");
        EXPECT_EQ(end_of(l, "source"), "obj-1:0");
    }

    // Read back from what was written, the same cords and order come out.
    dictionary *top = dictionary_new();
    // The loader is given a copy because `lines` still points into `pd` and is compared below. The
    // copy goes under the "patcher" key, the same wrapping a file has, and is released through
    // `top`.
    dictionary *copy = dictionary_new();
    dictionary_copyunique(copy, pd);
    dictionary_appenddictionary(top, sym("patcher"), copy);
    void *again = jpatcher_load_fromdictionary(nullptr, 0, top, 0, nullptr);
    object_free(top);
    ASSERT_NE(again, nullptr);
    made.push_back(again);
    std::vector<dictionary *> lines2 = entries(written(static_cast<jpatcher *>(again)), "lines", "patchline");
    ASSERT_EQ(lines2.size(), 2u);
    // Each read puts cords at the front of the list, so the written order flips.
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(end_of(lines2[i], "source"), end_of(lines[1 - i], "source"));
        EXPECT_EQ(end_of(lines2[i], "destination"), end_of(lines[1 - i], "destination"));
        // The two start values differ on purpose: if the order were missing from both
        // dictionaries, -1 against -2 would still fail the comparison.
        int64_t a = -1, b = -2;
        dictionary_getlong(lines2[i], sym("order"), &a);
        dictionary_getlong(lines[1 - i], sym("order"), &b);
        EXPECT_EQ(a, b);
    }
}

TEST_F(PatchlineTest, ADuplicatedIdTakesTheNextFreeOneAndItsCordsFollow) {
    // Boxes a and b both ask for "obj-1". Box a is read first and keeps it; b gets "obj-2", the
    // lowest number not taken, even though "obj-7" is also in the file.
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-1"),
                                         cordbox_json("c", 10, 120, "obj-7")},
                                    {cord_json("obj-1", 0, "obj-7", 0)}));
    ASSERT_NE(p, nullptr);
    // The second of the two (the middle of the list) took the next free id.
    EXPECT_STREQ(box_at(p, 1)->id->name, "obj-2");
    EXPECT_STREQ(box_at(p, 2)->id->name, "obj-1");
    ASSERT_EQ(cords(p).size(), 1u);
    // A cord that names the shared id belongs to the box read last with it, here b. Writing the
    // patcher then saves the cord under b's new id, so the link survives the next load.
    EXPECT_EQ(cords(p)[0]->box1, box_at(p, 1));
    std::vector<dictionary *> lines = entries(written(p), "lines", "patchline");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(end_of(lines[0], "source"), "obj-2:0");
}

TEST_F(PatchlineTest, CordsThatCannotBeMadeAreReportedOrLeftPending) {
    // One cord description and what loading it should leave behind. `ends` is only looked at when
    // a cord is made, so the rows with no cord leave it empty.
    struct Case {
        const char *name;
        std::string cord;
        size_t cords;       // cords made
        long out_of_range;  // posts of the outlet message
        const char *ends;   // "12": both ends; "2": the start is loose; "1": the end is loose
    };
    // A cord is kept when at least one end resolves, and dropped when neither does or when a
    // number is out of range. An end that is missing or has only one atom counts as unresolved,
    // just like an unknown id. The source "first" shows that a scripting name works in place of an
    // id.
    const Case cases[] = {
        {"unknown source", cord_json("obj-9", 0, "obj-2", 0), 1, 0, "2"},
        {"both unknown", cord_json("obj-8", 0, "obj-9", 0), 0, 0, ""},
        {"outlet past the last", cord_json("obj-1", 5, "obj-2", 0), 0, 1, ""},
        {"inlet past the last", cord_json("obj-1", 0, "obj-2", 4), 0, 0, ""},
        {"negative outlet", cord_json("obj-1", -1, "obj-2", 0), 0, 0, ""},
        {"by scripting name", R"({"patchline":{"source":["first",1],"destination":["obj-2",1]}})", 1, 0, "12"},
        {"no destination", R"({"patchline":{"source":["obj-1",0]}})", 1, 0, "1"},
        {"source of one atom", R"({"patchline":{"source":["obj-1"],"destination":["obj-2",1]}})", 1, 0, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Posts are cleared before each load so that a message from one case is not counted in the
        // next.
        clear_posts();
        std::string first = cordbox_json("a", 10, 10, "obj-1");
        // The box text ends in two closing braces, for the box and its wrapper. Inserting two
        // characters before the end puts the scripting name inside the inner object; any change to
        // how the helper ends its text would break this offset.
        first.insert(first.size() - 2, R"(,"varname":"first")");
        jpatcher *p = load(patcher_file("", {first, cordbox_json("b", 10, 60, "obj-2")}, {c.cord}));
        ASSERT_NE(p, nullptr);
        std::vector<Post> posts = drain_posts();
        EXPECT_EQ(post_count(posts, "patchcord outlet out of range: deleting patchcord"), c.out_of_range);
        ASSERT_EQ(cords(p).size(), c.cords);
        if (c.cords) {
            jpatchline *l = cords(p)[0];
            std::string ends = c.ends;
            // Only a cord with both ends is connected; a loose end reads as a null box.
            EXPECT_EQ(l->connected != 0, ends == "12");
            EXPECT_EQ(l->box1, ends.find('1') != std::string::npos ? by_id(p, "obj-1") : nullptr);
            EXPECT_EQ(l->box2, ends.find('2') != std::string::npos ? by_id(p, "obj-2") : nullptr);
            // Pending depends on the destination alone: a cord with a loose start (ends "2") is
            // not pending, while one with a loose end (ends "1") is.
            EXPECT_EQ(jpatchline_get_pending(l), l->box2 ? 0 : 1);
        }
        if (std::string(c.name) == "inlet past the last") {
            EXPECT_TRUE(has_post(posts, "patchcord inlet out of range: deleting patchcord"));
        }
    }
}

TEST_F(PatchlineTest, ColourHiddenMidpointsAndDisabledAreReadAndWrittenBack) {
    jpatcher *p = load(patcher_file(
        "", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")},
        {cord_json("obj-1", 1, "obj-2", 1,
                   R"("hidden":1,"color":[1.0,0.0,0.0,1.0],"midpoints":[5.0,6.0,7.0,8.0],"disabled":1)")}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(cords(p).size(), 1u);
    jpatchline *l = cords(p)[0];
    EXPECT_EQ(jpatchline_get_hidden(l), 1);
    // The four numbers are x and y pairs, so 5, 6, 7, 8 make two points; the written entry holds
    // four atoms again.
    EXPECT_EQ(jpatchline_get_nummidpoints(l), 2);
    jrgba c{};
    jpatchline_get_color(l, &c);
    EXPECT_EQ(c.red, 1.0);
    EXPECT_EQ(c.green, 0.0);
    // Disabled: the cord stays but nothing flows.
    object_method(by_id(p, "obj-1"), sym("int"), reinterpret_cast<void *>(intptr_t(3)));
    long ints = 0;
    for (const CordEvent &e : cord_events()) ints += e.what == "int";
    // The one int is the source logging its own message; a second would mean the disabled cord had
    // let it through.
    EXPECT_EQ(ints, 1);

    std::vector<dictionary *> lines = entries(written(p), "lines", "patchline");
    ASSERT_EQ(lines.size(), 1u);
    // No "order" key is expected here: this cord is the only one, unlike the fanned pair in the
    // round-trip test.
    EXPECT_EQ(keys_of(lines[0]),
              (std::vector<std::string>{"source", "destination", "hidden", "color", "midpoints", "disabled"}));
    long n = 0;
    atom *av = nullptr;
    dictionary_getatoms(lines[0], sym("midpoints"), &n, &av);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(&av[3]), 8.0);
}

// A cord follows its patcher's cord colour until it gets one of its own (a
// colour set equal to the patcher's is none); the default flag switches
// between the two, and only an own colour is saved. A plain cord keeps no
// record for what it does not have (own colour, points).
TEST_F(PatchlineTest, ACordFollowsThePatchersColourUntilItHasOneOfItsOwn) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")},
                                    {cord_json("obj-1", 1, "obj-2", 1)}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(cords(p).size(), 1u);
    jpatchline *l = cords(p)[0];
    EXPECT_EQ(l->extra, nullptr);
    EXPECT_EQ(l->points, nullptr);
    // Reads the colour the cord shows, whether it is its own or the patcher's.
    auto colour = [&] {
        jrgba c{};
        jpatchline_get_color(l, &c);
        return std::vector<double>{c.red, c.green, c.blue, c.alpha};
    };
    // Writes the whole patcher afresh on each call and returns the saved colour, or an empty
    // vector when the cord has no "color" key.
    auto saved_colour = [&] {
        std::vector<dictionary *> lines = entries(written(p), "lines", "patchline");
        long n = 0;
        atom *av = nullptr;
        std::vector<double> out;
        if (lines.size() == 1 && dictionary_getatoms(lines[0], sym("color"), &n, &av) == KIV_ERR_NONE)
            for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        return out;
    };
    const jrgba grey{0.2, 0.2, 0.2, 1}, green{0, 1, 0, 1}, red{1, 0, 0, 1};
    const std::vector<double> none, grey_v{0.2, 0.2, 0.2, 1}, green_v{0, 1, 0, 1}, red_v{1, 0, 0, 1};
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<double> shown, saved;
        bool own;
    };
    // The steps build on each other and must stay in this order. The red set in the fourth is
    // hidden, not lost, by the sixth: the cord then shows the patcher's grey, and clearing the
    // default flag in the seventh brings red back without setting it again.
    const std::vector<Step> steps = {
        {"the patcher's colour", [&] { p->patchlinecolor = grey; }, grey_v, none, false},
        {"set to the patcher's: none of its own", [&] { jpatchline_set_color(l, &grey); }, grey_v, none, false},
        {"the patcher's changes", [&] { p->patchlinecolor = green; }, green_v, none, false},
        {"an own colour", [&] { jpatchline_set_color(l, &red); }, red_v, red_v, true},
        {"kept when the patcher's changes", [&] { p->patchlinecolor = grey; }, red_v, red_v, true},
        {"back to the default", [&] { object_method(l, sym("setdefaultattr"), 1, 0); }, grey_v, none, false},
        {"the own colour again", [&] { object_method(l, sym("setdefaultattr"), 0, 0); }, red_v, red_v, true},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        st.act();
        EXPECT_EQ(colour(), st.shown);
        EXPECT_EQ(saved_colour(), st.saved);
        EXPECT_EQ(l->colorset != 0, st.own);
    }

    // A cord that never had a colour of its own takes the patcher's as its own.
    jpatcher *q = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")},
                                    {cord_json("obj-1", 1, "obj-2", 1)}));
    ASSERT_NE(q, nullptr);
    jpatchline *m = cords(q)[0];
    q->patchlinecolor = green;
    object_method(m, sym("setdefaultattr"), 0, 0);
    // The patcher's colour is changed after the switch so that the check can tell a copied green
    // from a cord still following the patcher, which would now show grey.
    q->patchlinecolor = grey;
    jrgba c{};
    jpatchline_get_color(m, &c);
    EXPECT_EQ((std::vector<double>{c.red, c.green, c.blue, c.alpha}), green_v);

    // The paint method a cord falls back on is read back, and cleared.
    EXPECT_EQ(object_attr_getsym(m, sym("defpaintmethod")), sym(""));
    object_attr_setsym(m, sym("defpaintmethod"), sym("nbl_matrix"));
    EXPECT_EQ(object_attr_getsym(m, sym("defpaintmethod")), sym("nbl_matrix"));
    object_attr_setsym(m, sym("defpaintmethod"), sym(""));
    EXPECT_EQ(object_attr_getsym(m, sym("defpaintmethod")), sym(""));
}

TEST_F(PatchlineTest, DisablingTwiceRemovesTheConnectionOnceAndEnablingRestoresIt) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")},
                                    {cord_json("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    jpatchline *l = cords(p)[0];
    // Counts "userconnect" events from both boxes since the log was last cleared.
    auto userconnects = [] {
        long n = 0;
        for (const CordEvent &e : cord_events()) n += e.what == "userconnect";
        return n;
    };
    // Clears the log before sending, so `userconnects` has to be read first. Only box "b" counts,
    // because the source also logs the int it receives.
    auto reaches = [&] {
        cord_events().clear();
        object_method(by_id(p, "obj-1"), sym("int"), reinterpret_cast<void *>(intptr_t(1)));
        for (const CordEvent &e : cord_events())
            if (e.box == "b" && e.what == "int") return true;
        return false;
    };
    atom one, zero;
    atom_setlong(&one, 1);
    atom_setlong(&zero, 0);
    cord_events().clear();
    object_attr_setvalueof(l, sym("disabled"), 1, &one);
    object_attr_setvalueof(l, sym("disabled"), 1, &one);
    // The second disabling finds the cord already disabled and changes nothing, so the boxes hear
    // of one change and not two.
    EXPECT_EQ(userconnects(), 1);
    EXPECT_FALSE(reaches());
    cord_events().clear();
    object_attr_setvalueof(l, sym("disabled"), 1, &zero);
    EXPECT_EQ(userconnects(), 1);
    EXPECT_TRUE(reaches());
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(PatchlineTest, ConnectMakesOneCordPerPairWithLegacyColoursAndChecksItsArguments) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")}));
    ASSERT_NE(p, nullptr);
    // The atoms are source box, outlet, destination box, inlet, with boxes given as positions in
    // the patcher's list. Position 0 is therefore "b", the box read last. The result is 0 for a
    // new cord and -1 when the same pair is already joined.
    EXPECT_EQ(send(p, "connect", longs({0, 0, 1, 0})), 0);
    EXPECT_EQ(send(p, "connect", longs({0, 0, 1, 0})), -1);
    EXPECT_EQ(cords(p).size(), 1u);
    EXPECT_EQ(p->lastnewline, cords(p)[0]);

    // A fifth atom picks a legacy colour. The r, g and b values are only compared when `own` is
    // set.
    struct Case {
        long colour;
        double r, g, b;
        bool own, hidden;
    };
    // Index 6 gives the cord 255, 156, 156 out of 255, while 1 and 30 both give white. 0 leaves
    // the cord following the patcher's colour, and -1 does the same but hides it.
    const Case cases[] = {
        {6, 255 / 255.0, 156 / 255.0, 156 / 255.0, true, false},
        {1, 1, 1, 1, true, false},
        {30, 1, 1, 1, true, false},
        {0, 0, 0, 0, false, false},
        {-1, 0, 0, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colour);
        // Outlet 1 to inlet 1 keeps clear of the 0-to-0 cord made above. The disconnect at the end
        // of each pass is needed too, or the next connect would be refused as a duplicate.
        ASSERT_EQ(send(p, "connect", longs({0, 1, 1, 1, c.colour})), 0);
        jpatchline *l = static_cast<jpatchline *>(jpatcher_linefromobjects(p, box_at(p, 0), box_at(p, 1), 1, 1));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->colorset != 0, c.own);
        EXPECT_EQ(l->hidden != 0, c.hidden);
        if (c.own) {
            EXPECT_DOUBLE_EQ(kiv::cord_owncolor(l).red, c.r);
            EXPECT_DOUBLE_EQ(kiv::cord_owncolor(l).green, c.g);
            EXPECT_DOUBLE_EQ(kiv::cord_owncolor(l).blue, c.b);
            EXPECT_EQ(kiv::cord_owncolor(l).alpha, 1.0);
        }
        std::vector<atom> d = {};
        atom a[4];
        // Here the boxes are passed to `disconnect` as objects, where the `connect` calls used
        // list positions.
        atom_setobj(&a[0], box_at(p, 0));
        atom_setlong(&a[1], 1);
        atom_setobj(&a[2], box_at(p, 1));
        atom_setlong(&a[3], 1);
        EXPECT_EQ(send(p, "disconnect", {a[0], a[1], a[2], a[3]}), 0);
        EXPECT_EQ(send(p, "disconnect", {a[0], a[1], a[2], a[3]}), -1);
    }
    // Both numbers have to match: the remaining cord joins 0 to 0, so asking for 0 and 1 finds
    // nothing.
    EXPECT_EQ(jpatcher_linefromobjects(p, box_at(p, 0), box_at(p, 1), 0, 1), nullptr);

    clear_posts();
    atom bad[4];
    atom_setlong(&bad[0], 0);
    atom_setlong(&bad[1], 0);
    atom_setsym(&bad[2], sym("x"));
    atom_setlong(&bad[3], 0);
    // Three atoms are too few, and a symbol cannot stand for a box position. Both calls return -1
    // and post the same message, hence the count of 2 below.
    EXPECT_EQ(send(p, "connect", longs({0, 0, 1})), -1);
    EXPECT_EQ(send(p, "connect", {bad[0], bad[1], bad[2], bad[3]}), -1);
    EXPECT_EQ(post_count(drain_posts(), "patcher: connect: invalid arguments"), 2);
    // An index past the last box fails quietly.
    EXPECT_EQ(send(p, "connect", longs({0, 0, 5, 0})), -1);
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_EQ(cords(p).size(), 1u);
}

TEST_F(PatchlineTest, HiddenModeMakesFourAtomConnectsHidden) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10), cordbox_json("b", 10, 60)}));
    ASSERT_NE(p, nullptr);
    p->hiddenmode = 1;
    EXPECT_EQ(send(p, "connect", longs({0, 0, 1, 0})), 0);
    EXPECT_EQ(linklist_getsize(p->boxes), 2);
    p->hiddenmode = 0;
    // The mode was switched off before this check, so the hidden flag is the cord's own and does
    // not depend on the patcher's current mode.
    EXPECT_EQ(jpatchline_get_hidden(cords(p)[0]), 1);
}

TEST_F(PatchlineTest, NewpatchlineMakesACordFromItsDictionaryAndEndsHearOfIt) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")}));
    ASSERT_NE(p, nullptr);
    dictionary *entry = dictionary_new();
    dictionary *pl = dictionary_new();
    atom src[2], dst[2];
    atom_setsym(&src[0], sym("obj-1"));
    atom_setlong(&src[1], 1);
    atom_setsym(&dst[0], sym("obj-2"));
    atom_setlong(&dst[1], 0);
    dictionary_appendatoms(pl, sym("source"), 2, src);
    dictionary_appendatoms(pl, sym("destination"), 2, dst);
    // The entry has the same shape as one element of a file's "lines" array. It owns `pl` from
    // here on, so freeing `entry` releases both.
    dictionary_appenddictionary(entry, sym("patchline"), pl);
    atom a, rv;
    atom_setobj(&a, entry);
    cord_events().clear();
    EXPECT_EQ(object_method_typed(p, sym("newpatchline"), 1, &a, &rv), KIV_ERR_NONE);
    object_free(entry);
    ASSERT_EQ(rv.tag, atomtype_obj);
    ASSERT_EQ(cords(p).size(), 1u);
    // The message returns the new cord itself. The entry has already been freed by now, so the
    // cord does not rely on it.
    EXPECT_EQ(rv.value.o, cords(p)[0]);
    std::vector<std::string> got;
    for (const CordEvent &e : cord_events()) got.push_back(e.box + " " + e.what + " " + std::to_string(e.value));
    // The source hears before the destination, and the value 1 stands for a cord being made; the
    // removal below reports 0.
    EXPECT_EQ(got, (std::vector<std::string>{"a update-source 1", "b update-destination 1"}));
    // Freeing a box frees its cords, and the other end hears of it.
    cord_events().clear();
    object_free(by_id(p, "obj-2"));
    EXPECT_TRUE(cords(p).empty());
    ASSERT_FALSE(cord_events().empty());
    EXPECT_EQ(cord_events()[0].box, "a");
    EXPECT_EQ(cord_events()[0].what, "update-source");
    EXPECT_EQ(cord_events()[0].value, 0);
}

TEST_F(PatchlineTest, ACordFromTheSecondOutletReportsOutletZeroAfterTheFirstGoes) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")},
                                    {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-1", 1, "obj-2", 1)}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(cords(p).size(), 2u);
    jbox *a = by_id(p, "obj-1");
    // The outlet is deleted between dynlet_begin and dynlet_end, the pair that brackets changes to
    // a box's inlets and outlets.
    object_method(a, sym("dynlet_begin"));
    outlet_delete(jbox_getoutlet(a, 0));
    object_method(a, sym("dynlet_end"));
    ASSERT_EQ(cords(p).size(), 1u);
    // The 0-to-0 cord goes with its outlet. The 1-to-1 cord survives and now reports outlet 0, as
    // its outlet has moved down one place, while its inlet number stays 1.
    EXPECT_EQ(jpatchline_get_outletnum(cords(p)[0]), 0);
    EXPECT_EQ(jpatchline_get_inletnum(cords(p)[0]), 1);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(PatchlineTest, CompletingAPendingCordConnectsItOnce) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2")}));
    ASSERT_NE(p, nullptr);
    // A patcher, a start box and an outlet number make a cord with no destination yet, which is
    // why it begins as pending.
    atom a[3];
    atom_setobj(&a[0], p);
    atom_setobj(&a[1], box_at(p, 0));
    atom_setlong(&a[2], 1);
    void *l = object_new_typed(sym("nobox"), sym("jpatchline"), 3, a);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(jpatchline_get_pending(l), 1);
    EXPECT_EQ(jpatchline_completeconnection(l, box_at(p, 1), 1, 0), 0);
    EXPECT_EQ(jpatchline_get_pending(l), 0);
    // Completing works once: the second call returns -1 and posts a message.
    EXPECT_EQ(jpatchline_completeconnection(l, box_at(p, 1), 1, 0), -1);
    EXPECT_TRUE(has_post(drain_posts(), "jpatchline_completeconnection: connection already completed."));
    // Only a patcher makes a cord.
    atom np;
    // A number in the patcher's place makes the constructor post its message and return null.
    atom_setlong(&np, 3);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jpatchline"), 1, &np), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "jpatchline_new: missing patcher"));
}

}  // namespace
