// Tests of the table model without a window: columns and their ids, the row
// store, sections, what attached views are told (and in which order), the
// repaints that come from any thread, the delayed cell edit, sorting,
// type-to-find and column widths. Views are recording stand-ins; the client
// is a small kernel object that answers from a table the test fills.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "support/dataviewdouble.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::test::RecordingView;
using kiv::test::ViewMaker;

// Interned symbols serve as column names and as keys of the cell table, so two calls with the same
// text must give the same pointer.
symbol *S(const char *s) { return gensym(s); }
// Turns a small number into a row reference. The references are only compared and passed around
// here, never followed. Numbering starts at 1 because R(0) would be null, which ends the row
// arrays used further down.
void *R(intptr_t n) { return reinterpret_cast<void *>(n); }

// ---- the client: cells from a table ----

struct Cells {
    // Keyed by column symbol and row reference. A cell that is empty has no entry at all, and the
    // client methods below treat the two cases alike.
    std::map<std::pair<symbol *, void *>, std::string> text;
    // The two counters and the list record which client methods the model called, so a test can
    // tell a sort left to the client from one done through its comparison.
    int sortdata = 0;
    int compares = 0;
    std::vector<std::pair<symbol *, void *>> selected;
};
// The client object has no room for the table, and the comparison isn't even given the client, so
// the methods reach the running test's cells through this pointer. It is valid only between SetUp
// and TearDown.
Cells *g_cells = nullptr;

// Holds just the object header, which has to come first for the kernel to treat the memory as an
// object.
struct Client {
    object_header ob;
};

// Copies the text cut to size - 1 characters plus the terminator. For a missing cell buf stays as
// the caller left it, so the caller must have emptied it beforehand.
void *c_getcelltext(Client *, symbol *col, void *row, char *buf, long size) {
    auto it = g_cells->text.find({col, row});
    if (it != g_cells->text.end()) snprintf(buf, size_t(size), "%s", it->second.c_str());
    return nullptr;
}
// On entry count is the room in av, on return the number of atoms written: 1 for a filled cell, 0
// for a missing one or when there is no room. Digits such as "10" are handed over as a symbol too,
// never as a number atom.
void *c_getcellvalue(Client *, symbol *col, void *row, long *count, atom *av) {
    auto it = g_cells->text.find({col, row});
    if (it == g_cells->text.end() || *count < 1) {
        *count = 0;
        return nullptr;
    }
    atom_setsym(av, gensym(it->second.c_str()));
    *count = 1;
    return nullptr;
}
// Counts the request and leaves the rows alone, so any change of order in a test must come from
// the model itself.
void *c_sortdata(Client *, symbol *, jdataview_sortinfo *) {
    g_cells->sortdata++;
    return nullptr;
}
// Called directly as a comparison: would reverse the rows if it were used.
long c_reverse(void *a, void *b) {
    // Answers 1 when a has the higher number and 0 otherwise. The custom sort test expects rows 1,
    // 2, 3 to become 3, 2, 1, so a nonzero answer means that a goes before b.
    g_cells->compares++;
    return intptr_t(a) > intptr_t(b);
}
// Notes each selection the model reports, in order, so tests can check both how often the client
// was told and for which row.
void *c_selected(Client *, symbol *col, void *row) {
    g_cells->selected.push_back({col, row});
    return nullptr;
}

class_record *client_class() {
    // The static runs the registration once per process, and every test's client is made from the
    // same record. The methods take raw C pointers, hence atomtype_cant in place of atom argument
    // types.
    static class_record *c = [] {
        class_record *k = class_new("dvtest_client", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&c_getcelltext), "getcelltext", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_getcellvalue), "getcellvalue", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_sortdata), "sortdata", atomtype_cant, 0);
        // The name is what a column's custom sort refers to; the model has to find the comparison
        // through it.
        class_addmethod(k, kiv::as_method(&c_reverse), "reverse", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_selected), "selected", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// A data view with a client, views made by a recording maker, and stand-in
// patcher views (any distinct addresses do).
class DataViewModel : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the data view has a client, so that any call into the client finds the table.
        // The posts are cleared last, which keeps messages from the set-up out of the tests.
        g_cells = &cells;
        dv = jdataview_new();
        client = object_alloc(client_class());
        jdataview_setclient(dv, client);
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // A test that frees the data view itself sets dv to null, which prevents a second free
        // here. The client goes after the data view that refers to it, and the table pointer goes
        // last, when no client method can be called any more.
        if (dv) object_free(dv);
        object_free(client);
        g_cells = nullptr;
    }
    // The patcher view is picked by the number of views made so far: the first view gets pv[0],
    // the second pv[1]. Tests that detach by address count on this order. A fifth view would share
    // pv[0] with the first.
    RecordingView *attach() { return maker.attach(dv, &pv[maker.views.size() % 4]); }
    // Row references of a section in row order.
    static std::vector<void *> rows(jdataview_section *s) {
        std::vector<void *> out;
        for (long i = 0; i < jdataview_section_getnumrows(s); ++i) out.push_back(jdataview_section_getnthrow(s, i));
        return out;
    }
    std::vector<void *> rows() { return rows(jdataview_getdefaultsection(dv)); }
    void text(const char *col, void *row, const char *t) { cells.text[{S(col), row}] = t; }

    // The maker keeps the views for the life of the fixture, so a view's record can still be read
    // after it was detached or its data view was freed.
    ViewMaker maker;
    Cells cells;
    jdataview *dv = nullptr;
    void *client = nullptr;
    // The values are never used; the array only lends four distinct addresses.
    int pv[4] = {};
};

// Runs first in this binary: no column was made before it.
// The ids count on for the whole process (the first column made gets 1), so
// a test sees only that they are positive and never shared.
TEST_F(DataViewModel, ColumnIdsArePositiveAndNeverShared) {
    jcolumn *first = jdataview_addcolumn(dv, S("a"), nullptr);
    EXPECT_GE(jcolumn_getid(first), 1);
    jdataview *other = jdataview_new();
    jcolumn *second = jdataview_addcolumn(other, S("a"), nullptr);
    EXPECT_NE(jcolumn_getid(second), jcolumn_getid(first));
    // Both data views have a column named "a", yet the id of the one is unknown to the other. An
    // id therefore identifies a single column across data views, while a name does so only within
    // one.
    EXPECT_EQ(jdataview_getcolumnbyid(other, jcolumn_getid(first)), nullptr);
    object_free(other);
}

TEST_F(DataViewModel, NewDataViewHasOneOpenDefaultSectionAndItsStartSettings) {
    ASSERT_EQ(jdataview_numsections(dv), 1);
    jdataview_section *s = jdataview_getdefaultsection(dv);
    EXPECT_STREQ(jdataview_section_getname(s)->name, "default");
    EXPECT_EQ(jdataview_section_isopen(s), 1);
    EXPECT_EQ(jdataview_section_headervisible(s), 0);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_getheight(dv), 18);
    EXPECT_EQ(jdataview_getcolumnheaderheight(dv), 22.0);
    EXPECT_EQ(jdataview_getfontsize(dv), 14.0);
    EXPECT_EQ(jdataview_getkeyfocusable(dv), 1);
    EXPECT_EQ(jdataview_getdrawgrid(dv), 1);
    jdataview_setheight(dv, 17);
    // The message returns its number in a pointer, so it is cast back to an integer before
    // comparing.
    EXPECT_EQ(intptr_t(object_method(dv, S("getheight"))), 17);
    // A data view without views takes every setter and tells nobody.
    jdataview_setfontsize(dv, 11);
    EXPECT_EQ(jdataview_getfontsize(dv), 11.0);
}

TEST_F(DataViewModel, ColumnsGoBeforeANamedColumnOrAtTheEnd) {
    RecordingView *v = attach();
    // Attaching replays the current settings to the view, and those notes have to go before the
    // notes of the columns can be compared exactly.
    v->notes.clear();
    jcolumn *a = jdataview_addcolumn(dv, S("a"), nullptr);
    jcolumn *b = jdataview_addcolumn(dv, S("b"), S("a"));
    // No column is called "zz", so c goes to the end like a column added without a name. The order
    // grows from a to b, a, then b, a, c, and finally b, a, c, h.
    jcolumn *c = jdataview_addcolumn(dv, S("c"), S("zz"));
    jcolumn *h = jdataview_addcolumn_hidden(dv, S("h"), nullptr);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), b);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 1), a);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), c);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 3), h);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 4), nullptr);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 4);
    EXPECT_EQ(v->names(), (std::vector<std::string>{"columnadded", "columnadded", "columnadded",
                                                     "columnadded_hidden"}));
    EXPECT_EQ(v->notes.back().data, h);
    EXPECT_EQ(jcolumn_getvisible(h), 0);
    EXPECT_EQ(jdataview_colname2id(dv, S("c")), jcolumn_getid(c));
    EXPECT_EQ(jdataview_id2colname(dv, jcolumn_getid(a)), S("a"));
    EXPECT_EQ(jdataview_colname2id(dv, S("nope")), -1);
    // The first view's header order wins over the model's.
    v->header = {jcolumn_getid(c), jcolumn_getid(a)};
    // In the model's own order column 0 is b, so getting c shows that the view's header was asked.
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), c);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), c);  // past the header: the model's order
}

TEST_F(DataViewModel, ColumnSettersNotifyOnlyOnChange) {
    RecordingView *v1 = attach();
    RecordingView *v2 = attach();
    jcolumn *c = jdataview_addcolumn(dv, S("a"), nullptr);
    for (RecordingView *v : {v1, v2}) v->notes.clear();
    // A new column already has this width, so nothing changes and no view is told. The 80 that
    // follows is a real change and reaches both views once.
    jcolumn_setwidth(c, 50);
    EXPECT_EQ(v1->count("columnwidthchanged"), 0);
    jcolumn_setwidth(c, 80);
    for (RecordingView *v : {v1, v2}) {
        EXPECT_EQ(v->count("columnwidthchanged"), 1);
        EXPECT_EQ(v->notes.back().data, c);
    }
    jcolumn_setvisible(c, 0);
    jcolumn_setvisible(c, 0);
    EXPECT_EQ(v1->count("visibilitychanged"), 1);
    EXPECT_EQ(jcolumn_getvisible(c), 0);
    // Naming a message turns the checkbox on and makes the column numeric as well. Passing null
    // undoes both and clears the message, and the return value is the resulting checkbox state.
    EXPECT_EQ(jcolumn_setcheckbox(c, S("setvalue")), 1);
    EXPECT_EQ(jcolumn_getnumeric(c), 1);
    EXPECT_EQ(jcolumn_setcheckbox(c, nullptr), 0);
    EXPECT_EQ(jcolumn_getnumeric(c), 0);
    EXPECT_EQ(jcolumn_getcheckbox(c), 0);
    EXPECT_EQ(jcolumn_getvaluemsg(c), nullptr);
}

TEST_F(DataViewModel, DeletingAnUnknownColumnPostsAndChangesNothing) {
    RecordingView *v = attach();
    jdataview_addcolumn(dv, S("a"), nullptr);
    v->notes.clear();
    jdataview_colname_delete(dv, S("nope"));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "jdataview: no column nope to delete"));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 1);
    EXPECT_TRUE(v->notes.empty());
    // A known column: the views hear first, while it can still be found.
    jdataview_colname_delete(dv, S("a"));
    ASSERT_EQ(v->names(), std::vector<std::string>{"columndeleted"});
    EXPECT_EQ(jdataview_getnumcolumns(dv), 0);
    EXPECT_EQ(jdataview_getnamedcolumn(dv, S("a")), nullptr);
}

TEST_F(DataViewModel, MovingAColumnToTheFront) {
    RecordingView *v = attach();
    jcolumn *a = jdataview_addcolumn(dv, S("a"), nullptr);
    jcolumn *b = jdataview_addcolumn(dv, S("b"), nullptr);
    jcolumn *c = jdataview_addcolumn(dv, S("c"), nullptr);
    v->notes.clear();
    jdataview_movecolumn(dv, c, 0);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), c);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 1), a);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), b);
    // The move also rewrites the column's stored neighbour: from a, b, c the order becomes c, a,
    // b, so c now stands before a.
    EXPECT_EQ(jcolumn_getinsertbefore(c), S("a"));
    EXPECT_EQ(v->names(), std::vector<std::string>{"columnmoved"});
}

// ---- the row store ----

TEST(IndexMap, GrowsByHundredsAndNumbersInOrder) {
    indexmap *m = indexmap_new();
    EXPECT_EQ(indexmap_getcapacity(m), 100);
    for (intptr_t i = 1; i <= 250; ++i) indexmap_append(m, R(i));
    // Room grows in steps of 100, so 250 keys need three steps. Clearing goes back to the first
    // step of 100, not to zero.
    EXPECT_EQ(indexmap_getcapacity(m), 300);
    ASSERT_EQ(indexmap_getcount(m), 250);
    for (intptr_t i = 1; i <= 250; ++i) {
        // Starts at -1 so that a lookup which reports success without writing the index is caught.
        // Indexes count from 0, so key R(1) is at 0 and R(250) at 249.
        long n = -1;
        ASSERT_EQ(indexmap_getindex(m, R(i), &n), 0);
        EXPECT_EQ(n, i - 1);
    }
    // Index 250 is one past the last key and gives null instead of reading beyond the count.
    EXPECT_EQ(indexmap_getkey(m, 250), nullptr);
    EXPECT_EQ(indexmap_remove(m, R(999)), -1);
    indexmap_clear(m);
    EXPECT_EQ(indexmap_getcount(m), 0);
    EXPECT_EQ(indexmap_getcapacity(m), 100);
    indexmap_free(m);
}

TEST_F(DataViewModel, RowChanges) {
    RecordingView *v = attach();
    const auto A = R(1), B = R(2), C = R(3), D = R(4), E = R(5), N = R(9);
    struct Case {
        const char *what;
        std::vector<void *> start;
        // A plain function pointer accepts only lambdas that capture nothing, which is why the
        // changes spell out R(9) and the like and don't use the names N or B.
        void (*change)(jdataview *);
        std::vector<void *> after;
    } cases[] = {
        {"insert at 0", {A, B}, [](jdataview *d) { jdataview_insertrow(d, 0, R(9)); }, {N, A, B}},
        {"remove one", {A, B, C}, [](jdataview *d) { jdataview_deleterow(d, R(2)); }, {A, C}},
        {"remove a batch",
         {A, B, C, D, E},
         [](jdataview *d) {
             void *gone[] = {R(2), R(4)};
             jdataview_deleterows(d, 2, gone);
         },
         {A, C, E}},
        {"remove an absent row", {A, B}, [](jdataview *d) { jdataview_deleterow(d, R(7)); }, {A, B}},
        {"remove a null-terminated array",
         {A, B, C},
         [](jdataview *d) {
             // This call takes no count and stops at the null, unlike the batch removal above,
             // which is given 2.
             void *gone[] = {R(1), R(3), nullptr};
             jdataview_deleterowarray(d, gone);
         },
         {B}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from an emptied store. The notes are cleared only after the starting
        // rows are in, so what is left comes from the change alone.
        jdataview_clear(dv);
        jdataview_addrows(dv, long(k.start.size()), const_cast<void **>(k.start.data()));
        v->notes.clear();
        k.change(dv);
        EXPECT_EQ(rows(), k.after);
        for (size_t i = 0; i < k.after.size(); ++i) {
            jdataview_section *s = nullptr;
            // The reverse lookup has to be renumbered along with the rows. After removing 2 and 4
            // from rows 1 to 5, row 5 must be found at 2, where it was at 4 before.
            EXPECT_EQ(jdataview_row2id(dv, k.after[i], &s), long(i));
        }
        // One note per call, whatever its size: a batch of two rows is told once, and removing an
        // absent row is told as well.
        EXPECT_EQ(v->names(), std::vector<std::string>{"numrowschanged"});
    }
}

TEST_F(DataViewModel, UnknownRowFallsBackToRowZeroOfTheDefaultSection) {
    jdataview_section *other = jdataview_newsection(dv, "other", nullptr, nullptr, 1, 1);
    jdataview_addrow(dv, R(1));
    jdataview_addrowtosection(dv, other, R(2));
    jdataview_section *s = nullptr;
    // Row numbers count within a section, so R(2) is row 0 of its own section although the data
    // view holds another row before it.
    EXPECT_EQ(jdataview_row2id(dv, R(2), &s), 0);
    EXPECT_EQ(s, other);
    s = nullptr;
    // An unknown row gives the same 0 as a real first row. The number alone doesn't prove that a
    // row exists, so a caller has to check in another way.
    EXPECT_EQ(jdataview_row2id(dv, R(42), &s), 0);
    EXPECT_EQ(s, jdataview_getdefaultsection(dv));
    EXPECT_EQ(jdataview_getnumrows(dv), 2);
}

TEST_F(DataViewModel, SectionOpennessBytesRoundTrip) {
    jdataview_newsection(dv, "a", nullptr, nullptr, 0, 1);
    jdataview_newsection(dv, "b", nullptr, nullptr, 1, 1);
    RecordingView *v = attach();
    char *bytes = nullptr;
    jdataview_getsectionopenness(dv, &bytes);
    ASSERT_NE(bytes, nullptr);
    // One byte per section in order, then a closing zero: the default section is open (1), "a"
    // closed (0), "b" open (1).
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{1, 0, 1, 0}));
    v->notes.clear();
    // Writing back the present state changes no section, so no view is told.
    jdataview_setsectionopenness(dv, bytes);
    EXPECT_TRUE(v->notes.empty());
    // The byte array belongs to the caller, who must free it with the matching sysmem call.
    sysmem_freeptr(bytes);
    char closed[] = {0, 0, 0};
    jdataview_setsectionopenness(dv, closed);
    // Only sections whose state changes are told: the default section and "b" close, while "a" was
    // closed already, which makes two notes out of three bytes.
    EXPECT_EQ(v->count("numrowschanged"), 2);
    EXPECT_EQ(jdataview_section_isopen(jdataview_getnthsection(dv, 2)), 0);
}

TEST_F(DataViewModel, ClearKeepsOnlyAnEmptyDefaultSection) {
    jdataview_section *a = jdataview_newsection(dv, "a", nullptr, nullptr, 1, 1);
    jdataview_newsection(dv, "b", nullptr, nullptr, 1, 1);
    jdataview_addrow(dv, R(1));
    jdataview_addrowtosection(dv, a, R(2));
    RecordingView *v = attach();
    v->notes.clear();
    jdataview_clear(dv);
    EXPECT_EQ(jdataview_numsections(dv), 1);
    EXPECT_STREQ(jdataview_section_getname(jdataview_getdefaultsection(dv))->name, "default");
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    // Three sections and two rows vanish, but the views hear of it once, after which they can ask
    // for the new rows.
    EXPECT_EQ(v->names(), std::vector<std::string>{"numrowschanged"});
    // Removing the sections keeps the default section's rows.
    jdataview_addrow(dv, R(3));
    jdataview_newsection(dv, "c", nullptr, nullptr, 1, 1);
    v->notes.clear();
    jdataview_deletesections(dv);
    EXPECT_EQ(jdataview_numsections(dv), 1);
    EXPECT_EQ(rows(), std::vector<void *>{R(3)});
    EXPECT_EQ(v->names(), std::vector<std::string>{"numrowschanged"});
}

// ---- views ----

TEST_F(DataViewModel, ALateViewGetsTheSettingsReplayedInOrder) {
    const std::vector<std::string> replay = {"rowheightchanged", "fontnamechanged", "fontsizechanged",
                                             "canselectchanged", "update",          "keyfocuschanged",
                                             "borderchanged"};
    jdataview_setheight(dv, 21);
    jdataview_setfontsize(dv, 9);
    jrgba red{1, 0, 0, 1};
    jdataview_setbordercolor(dv, &red);
    RecordingView *plain = attach();
    EXPECT_EQ(plain->names(), replay);
    jdataview_setusecharheightfont(dv, 1);
    RecordingView *charheight = attach();
    // The character-height setting is expected ahead of the other seven, and only for a view
    // attached while it is on.
    std::vector<std::string> with = {"usecharheight"};
    with.insert(with.end(), replay.begin(), replay.end());
    EXPECT_EQ(charheight->names(), with);
    // Later changes reach every view in attach order.
    jdataview_setcancopy(dv, 1);
    EXPECT_EQ(plain->notes.back().name, "cancopychanged");
    EXPECT_EQ(charheight->notes.back().name, "cancopychanged");
}

TEST_F(DataViewModel, ASortColumnChosenBeforeAnyViewReachesOnlyTheFirstView) {
    jcolumn *c = jdataview_addcolumn(dv, S("a"), nullptr);
    // With no view to tell, the direction is stored in the column and the request waits. The first
    // view attached uses it up, so the second gets none.
    jdataview_sortcolumn(dv, S("a"), 0);
    EXPECT_EQ(jcolumn_getsortdirection(c), 0);
    RecordingView *first = attach();
    RecordingView *second = attach();
    ASSERT_EQ(first->count("sortcolumn"), 1);
    EXPECT_EQ(first->notes.back().data, c);
    EXPECT_EQ(second->count("sortcolumn"), 0);
    // With views, it is told at once.
    jdataview_sortcolumn(dv, S("a"), 1);
    EXPECT_EQ(second->count("sortcolumn"), 1);
}

TEST_F(DataViewModel, TheColourAttributeDoesNotNotifyTheSetterDoes) {
    RecordingView *v = attach();
    v->notes.clear();
    atom av[4];
    // Three components of 0.5 and an alpha of 1, in the order red, green, blue, alpha.
    for (int i = 0; i < 4; ++i) atom_setfloat(&av[i], i == 3 ? 1.0 : 0.5);
    // Setting through the attribute stores the colour, as the getter shows, but sends no note.
    // Code that wants the views to repaint at once has to use the setter function.
    ASSERT_EQ(object_attr_setvalueof(dv, S("rowcolor1"), 4, av), KIV_ERR_NONE);
    jrgba got{};
    jdataview_getrowcolor1(dv, &got);
    EXPECT_EQ(got.red, 0.5);
    EXPECT_EQ(v->count("rowcolorchanged"), 0);
    jrgba blue{0, 0, 1, 1};
    jdataview_setrowcolor1(dv, &blue);
    EXPECT_EQ(v->count("rowcolorchanged"), 1);
    jdataview_getrowcolor1(dv, &got);
    EXPECT_EQ(got.blue, 1.0);
}

TEST_F(DataViewModel, OpeningOrClosingASectionReselectsOnlyTheRememberedRows) {
    jdataview_section *first = jdataview_getdefaultsection(dv);
    jdataview_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 1);
    // The temporary vector is gone when the statement ends, so the call has to copy the row
    // references, not keep the array.
    jdataview_addrows(dv, 2, std::vector<void *>{R(1), R(2)}.data());
    jdataview_addrowtosection(dv, second, R(10));
    jdataview_addrowtosection(dv, second, R(11));
    RecordingView *v = attach();
    // Row 1 of the second section is R(11). The last argument says whether to add to the
    // selection: false replaces it here, and true further down keeps R(11) selected beside the new
    // row.
    v->selectRow(second, 1, false);
    jdataview_section_setopen(dv, first, 0);
    EXPECT_EQ(v->selection, std::vector<void *>{R(11)});
    jdataview_section_setopen(dv, first, 1);
    EXPECT_EQ(v->selection, std::vector<void *>{R(11)});
    // A selected row of the section being closed is dropped.
    v->selectRow(first, 0, true);
    jdataview_section_setopen(dv, first, 0);
    EXPECT_EQ(v->selection, std::vector<void *>{R(11)});
}

TEST_F(DataViewModel, FreeingTheDataViewDetachesItsViewsAndDetachingStopsNotes) {
    RecordingView *kept = attach();
    RecordingView *gone = attach();
    // This address was given to the second view by attach(). The call returns 1 when it detached a
    // view and 0 for an address without one, such as pv[3].
    EXPECT_EQ(jdataview_patcherinvis(dv, &pv[1]), 1);
    EXPECT_TRUE(gone->detached);
    EXPECT_EQ(jdataview_patcherinvis(dv, &pv[3]), 0);
    gone->notes.clear();
    jdataview_setheight(dv, 30);
    EXPECT_TRUE(gone->notes.empty());
    EXPECT_FALSE(kept->detached);
    object_free(dv);
    dv = nullptr;
    EXPECT_TRUE(kept->detached);
}

TEST_F(DataViewModel, SelectingAGoneRowIsDropped) {
    jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_addrow(dv, R(1));
    RecordingView *v = attach();
    v->notes.clear();
    jdataview_selectcell(dv, S("a"), R(1));
    ASSERT_EQ(v->count("selectcell"), 1);
    EXPECT_EQ(v->notes.back().address.row, 0);
    EXPECT_EQ(cells.selected.size(), 1u);
    // R(5) was never added, and a plain lookup would answer row 0 of the default section.
    // Selecting must notice this, or the wrong row would be selected and the client told about it.
    jdataview_selectcell(dv, S("a"), R(5));
    EXPECT_EQ(v->count("selectcell"), 1);
    EXPECT_EQ(cells.selected.size(), 1u);
}

// ---- threads and time ----

TEST_F(DataViewModel, CellRepaintsCoalesceIntoOneCellschangedPerView) {
    // Queued work runs only when the test settles the queues or advances their time, so the counts
    // before and after are exact.
    kiv::test::DrivenQueues queues;
    jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_section *closed = jdataview_newsection(dv, "closed", nullptr, nullptr, 0, 1);
    jdataview_addrow(dv, R(1));
    jdataview_addrowtosection(dv, closed, R(2));
    RecordingView *v1 = attach();
    RecordingView *v2 = attach();
    // Runs whatever the set-up queued, so the counts that follow belong to the repaints requested
    // below.
    queues.settle();
    for (int i = 0; i < 10; ++i) jdataview_redrawcell(dv, S("a"), R(1));
    EXPECT_EQ(v1->count("cellschanged"), 0);
    queues.settle();
    EXPECT_EQ(v1->count("cellschanged"), 1);
    EXPECT_EQ(v2->count("cellschanged"), 1);
    // R(2) lies in the closed section and is not shown, so its repaint brings no further note.
    jdataview_redrawcell(dv, S("a"), R(2));
    queues.settle();
    EXPECT_EQ(v1->count("cellschanged"), 1);
}

TEST_F(DataViewModel, RowRepaintsFromAWorkerWaitForTheMainQueue) {
    kiv::test::DrivenQueues queues;
    jdataview_addrows(dv, 3, std::vector<void *>{R(1), R(2), R(3)}.data());
    RecordingView *v = attach();
    queues.settle();
    std::thread worker([this] { jdataview_redrawrow(dv, R(3)); });
    // Joined before the count is read, so the request has certainly been made. The count is still
    // 0 because the note waits for the main queue, not because the worker is late.
    worker.join();
    EXPECT_EQ(v->count("rowchanged"), 0);
    queues.settle();
    ASSERT_EQ(v->count("rowchanged"), 1);
    EXPECT_EQ(v->notes.back().address.row, 2);
    // A column of -1 stands for the whole row, just as a row of -1 stands for the whole column in
    // the last check.
    EXPECT_EQ(v->notes.back().address.column, -1);
    EXPECT_EQ(v->notes.back().address.section, jdataview_getdefaultsection(dv));
    // Requested from the test's own thread, the note arrives at once, without settling the queues.
    jdataview_redrawrow(dv, R(1));
    ASSERT_EQ(v->count("rowchanged"), 2);
    EXPECT_EQ(v->notes.back().address.row, 0);
    // A column repaint names the column and every row.
    jcolumn *c = jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_redrawcolumn(dv, S("a"));
    ASSERT_EQ(v->notes.back().name, "columnchanged");
    EXPECT_EQ(v->notes.back().address.column, jcolumn_getid(c));
    EXPECT_EQ(v->notes.back().address.row, -1);
}

TEST_F(DataViewModel, RepaintsFromManyThreadsAtOnce) {
    kiv::test::DrivenQueues queues;
    jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_section *closed = jdataview_newsection(dv, "closed", nullptr, nullptr, 0, 1);
    jdataview_addrows(dv, 2, std::vector<void *>{R(1), R(2)}.data());
    jdataview_addrowtosection(dv, closed, R(3));
    RecordingView *v = attach();
    queues.settle();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([this, t] {
            // The rows cycle through 1, 2 and 3, and row 3 is in the closed section, so shown and
            // hidden cells are mixed in each thread's 500 requests.
            for (int i = 0; i < 500; ++i) jdataview_redrawcell(dv, S("a"), R(1 + (i % 3)));
            jdataview_redrawcolumn(dv, S("a"));
            // Threads 0 and 2 repaint row 1, threads 1 and 3 row 2.
            jdataview_redrawrow(dv, R(1 + t % 2));
        });
    for (std::thread &w : workers) w.join();
    EXPECT_EQ(v->count("cellschanged"), 0);
    queues.settle();
    // The 2000 cell requests merge into one note. Column and row repaints don't merge: each
    // thread's request is told separately, which makes four of each even though the column is the
    // same and each row is asked for twice.
    EXPECT_EQ(v->count("cellschanged"), 1);
    EXPECT_EQ(v->count("columnchanged"), 4);
    EXPECT_EQ(v->count("rowchanged"), 4);
}

TEST_F(DataViewModel, EditCellIsBroadcastAfter300msUnlessTheRowIsGone) {
    kiv::test::DrivenQueues queues;
    jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_addrows(dv, 2, std::vector<void *>{R(1), R(2)}.data());
    RecordingView *v = attach();
    jdataview_editcell(dv, S("a"), R(2));
    // One millisecond short of the delay nothing may be sent; the next step reaches exactly 300.
    queues.advance(299);
    EXPECT_EQ(v->count("editcell"), 0);
    queues.advance(1);
    ASSERT_EQ(v->count("editcell"), 1);
    EXPECT_EQ(v->notes.back().address.row, 1);
    jdataview_editcell(dv, S("a"), R(2));
    // The row goes while its edit is still waiting. The row must be looked up again when the time
    // is up, otherwise the edit would land on another row.
    jdataview_deleterow(dv, R(2));
    queues.advance(300);
    EXPECT_EQ(v->count("editcell"), 1);
    // A data view freed before the edit is due cancels it.
    jdataview_editcell(dv, S("a"), R(1));
    object_free(dv);
    // Also keeps TearDown from freeing the data view again.
    dv = nullptr;
    queues.advance(300);
    EXPECT_EQ(v->count("editcell"), 1);
}

// ---- sorting ----

TEST_F(DataViewModel, SortingByText) {
    jcolumn *c = jdataview_addcolumn(dv, S("t"), nullptr);
    const auto A = R(1), B = R(2), C = R(3);
    text("t", A, "b");
    text("t", B, "A");
    text("t", C, "c");
    struct Case {
        const char *what;
        long casesensitive, direction;
        std::vector<void *> order;
    } cases[] = {
        {"ascending", 0, 1, {B, A, C}},
        {"case-sensitive", 1, 1, {B, A, C}},
        {"descending", 0, 0, {C, A, B}},
    };
    // The rows are added once and each case sorts what the previous one left, so the last case,
    // descending, leaves C, A, B for the checks after the loop.
    jdataview_addrows(dv, 3, std::vector<void *>{A, B, C}.data());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        jcolumn_setcasesensitive(c, k.casesensitive);
        jdataview_sort(dv, S("t"), k.direction);
        // Ignoring case the texts order as A, b, c. By character code "A" also comes before "b"
        // and "c", so both ascending cases expect the same order.
        EXPECT_EQ(rows(), k.order);
        EXPECT_EQ(jcolumn_getsortdirection(c), k.direction);
    }
    // A column that is not sortable, or no column, leaves the order.
    jcolumn_setsortable(c, 0);
    jdataview_sort(dv, S("t"), 1);
    EXPECT_EQ(rows(), (std::vector<void *>{C, A, B}));
    jdataview_sort(dv, S("none"), 1);
    EXPECT_EQ(rows(), (std::vector<void *>{C, A, B}));
}

TEST_F(DataViewModel, NumericSortCountsABadNumberAsZeroAndSaysSo) {
    jcolumn *c = jdataview_addcolumn(dv, S("n"), nullptr);
    jcolumn_setnumeric(c, 1);
    text("n", R(1), "10");
    text("n", R(2), "9");
    text("n", R(3), "x");
    jdataview_addrows(dv, 3, std::vector<void *>{R(1), R(2), R(3)}.data());
    kiv::test::clear_posts();
    jdataview_sort(dv, S("n"), 1);
    // As numbers the cells are 10, 9 and 0, which puts R(3) first and R(1) last. Compared as text,
    // "10", "9", "x" would have stayed in their first order.
    EXPECT_EQ(rows(), (std::vector<void *>{R(3), R(2), R(1)}));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "x: bad number"));
}

// Equal values keep their order however often and whichever way a column
// is sorted: rows 1, 3 and 5 hold 7, rows 2 and 4 hold 2.
TEST_F(DataViewModel, EqualValuesKeepTheirOrderInEverySort) {
    jcolumn *n = jdataview_addcolumn(dv, S("n"), nullptr);
    jcolumn_setnumeric(n, 1);
    jdataview_addcolumn(dv, S("t"), nullptr);
    for (long r = 1; r <= 5; ++r) {
        text("n", R(r), r % 2 ? "7" : "2");
        text("t", R(r), r % 2 ? "seven" : "two");
    }
    jdataview_addrows(dv, 5, std::vector<void *>{R(1), R(2), R(3), R(4), R(5)}.data());
    // A descending sort is not the ascending one turned round: reversing `up` would give 5, 3, 1,
    // 4, 2, but equal values must stay in order, so `down` is 1, 3, 5, 2, 4. In the text column
    // "seven" comes before "two", so there `down` is the ascending result.
    const std::vector<void *> up{R(2), R(4), R(1), R(3), R(5)}, down{R(1), R(3), R(5), R(2), R(4)};
    struct Case {
        const char *column;
        long casesensitive, direction;
        std::vector<void *> order;
    } cases[] = {
        {"n", 0, 1, up}, {"n", 0, 1, up}, {"n", 0, 0, down}, {"n", 0, 0, down}, {"n", 0, 1, up},
        {"t", 0, 1, down}, {"t", 0, 1, down}, {"t", 1, 1, down}, {"t", 1, 0, up}, {"t", 0, 0, up},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.column) + " direction " + std::to_string(k.direction));
        jcolumn_setcasesensitive(jdataview_getnamedcolumn(dv, S(k.column)), k.casesensitive);
        jdataview_sort(dv, S(k.column), k.direction);
        EXPECT_EQ(rows(), k.order);
    }
}

TEST_F(DataViewModel, CustomSortWithOverrideOnlyTellsTheClient) {
    jcolumn *c = jdataview_addcolumn(dv, S("k"), nullptr);
    jcolumn_setcustomsort(c, S("reverse"));
    jdataview_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 0);
    jdataview_addrows(dv, 3, std::vector<void *>{R(1), R(2), R(3)}.data());
    jdataview_addrowstosection(dv, second, 2, std::vector<void *>{R(4), R(5)}.data());
    jcolumn_setoverridesort(c, 1);
    jdataview_sort(dv, S("k"), 1);
    // Once for each of the two sections. The comparison is not called at all, and since the
    // client's method moves nothing, the rows stay put.
    EXPECT_EQ(cells.sortdata, 2);
    EXPECT_EQ(cells.compares, 0);
    EXPECT_EQ(rows(), (std::vector<void *>{R(1), R(2), R(3)}));
    EXPECT_EQ(rows(second), (std::vector<void *>{R(4), R(5)}));
    // Without the flag the client's function orders the rows.
    jcolumn_setoverridesort(c, 0);
    jdataview_sort(dv, S("k"), 1);
    // How many comparisons a sort needs depends on its algorithm, so only their presence is
    // checked.
    EXPECT_GT(cells.compares, 0);
    EXPECT_EQ(rows(), (std::vector<void *>{R(3), R(2), R(1)}));
    // Each section is sorted by itself, so its rows never mix with those of the default section.
    EXPECT_EQ(rows(second), (std::vector<void *>{R(5), R(4)}));
    // A client without the named function leaves the order.
    jcolumn_setcustomsort(c, S("nosuchmethod"));
    jdataview_sort(dv, S("k"), 1);
    EXPECT_EQ(rows(), (std::vector<void *>{R(3), R(2), R(1)}));
}

TEST_F(DataViewModel, TextOfRowsSkipsEmptyCellsAndEmptyRows) {
    jdataview_addcolumn(dv, S("a"), nullptr);
    jdataview_addcolumn(dv, S("b"), nullptr);
    jdataview_addcolumn(dv, S("c"), nullptr);
    text("a", R(1), "a");
    text("c", R(1), "c");
    void *rowsarg[] = {R(1), R(2), nullptr};
    char *out = nullptr;
    jdataview_gettextinrows(dv, rowsarg, "\t", &out);
    ASSERT_NE(out, nullptr);
    // The empty cell in column b adds neither text nor separator, so a single tab stands between a
    // and c. Row 2 has no text and gets no line.
    EXPECT_STREQ(out, "a\tc\r\n");
    sysmem_freeptr(out);
    // Nothing at all leaves the out value alone.
    void *empty[] = {R(2), nullptr};
    // Emptied after the free, so a null afterwards shows that the call wrote nothing.
    out = nullptr;
    jdataview_gettextinrows(dv, empty, "\t", &out);
    EXPECT_EQ(out, nullptr);
}

// ---- type-to-find and column widths ----

TEST_F(DataViewModel, TypingFindsTheBestRow) {
    jcolumn *c = jdataview_addcolumn(dv, S("name"), nullptr);
    jdataview_setsearchcolumn(dv, c);
    text("name", R(1), "CHERRY");
    text("name", R(2), "APPLE");
    text("name", R(3), "BANANA");
    jdataview_addrows(dv, 3, std::vector<void *>{R(1), R(2), R(3)}.data());
    RecordingView *v = attach();
    const struct {
        const char *typed;
        void *row;
    } cases[] = {{"B", R(3)}, {"BX", R(3)}, {"Z", R(1)}, {"z", R(1)}, {"0", R(2)}, {"ch", R(1)}, {"a", R(2)}};
    // "BX" matches no name in full but still finds BANANA by its B. Text beyond either end of the
    // alphabet lands on the nearest name: "Z" on CHERRY, the last, and "0" on APPLE, the first.
    // Lower case finds the same rows as upper case.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.typed);
        // Cleared for each typed text, so the single selection expected below belongs to this
        // round.
        cells.selected.clear();
        jdataview_typeahead(dv, k.typed);
        ASSERT_EQ(cells.selected.size(), 1u);
        EXPECT_EQ(cells.selected.back().second, k.row);
        EXPECT_EQ(v->notes.back().name, "selectcell");
        jdataview_typeahead(dv, "");
    }
}

TEST_F(DataViewModel, ColumnWidthsRestoreVisibilityAndWidth) {
    jcolumn *w = jdataview_addcolumn(dv, S("w"), nullptr);
    RecordingView *v = attach();
    dictionary *d = dictionary_new();
    // A stored width of 0 stands for a hidden column. It turns visibility off without a width
    // note, and a name with no column is passed over.
    dictionary_appendlong(d, S("w"), 0);
    dictionary_appendlong(d, S("unknown"), 70);
    v->notes.clear();
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(w), 0);
    EXPECT_EQ(v->names(), std::vector<std::string>{"visibilitychanged"});
    object_free(d);
    d = dictionary_new();
    dictionary_appendlong(d, S("w"), 120);
    v->notes.clear();
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(w), 1);
    EXPECT_EQ(jcolumn_getwidth(w), 120);
    // A width above 0 first shows the hidden column again and then sets its width, and the views
    // hear of the two in that order.
    EXPECT_EQ(v->names(), (std::vector<std::string>{"visibilitychanged", "columnwidthchanged"}));
    object_free(d);
    // Saving asks the first view; without one the dictionary is empty.
    v->widths = {{"w", 120}};
    dictionary *saved = nullptr;
    jdataview_savecolumnwidths(dv, &saved);
    int64_t width = 0;
    EXPECT_EQ(dictionary_getlong(saved, S("w"), &width), KIV_ERR_NONE);
    EXPECT_EQ(width, 120);
    // The call creates the dictionary and hands it over, so the caller has to free it.
    object_free(saved);
}

}  // namespace
