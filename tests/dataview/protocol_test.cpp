// Tests of the client protocol of the table model: the defaults taken without
// a client or without an optional method, the indentation, the value-change
// bracket and what it means for the data view's release, the row colours
// from the theme, and the font target handed to the font panel.
// (This file sorts after model_test.cpp, whose first test needs the first
// column of the process.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "support/dataviewdouble.h"
#include "support/support.h"

namespace {

using namespace kiv;

// Drives a table model through its client calls and checks the answer handed back against the log
// of what the client was asked. The fixture makes a data view with one column, and test clients
// append the name of each message they receive to g_asked, which SetUp empties. A test therefore
// sees both a default and whether a client was consulted for it. Rows are small integers cast to
// pointers, which the handlers compare but never dereference. Client classes are built once per
// process and shared between tests, while the objects made from them belong to a single test.
symbol *S(const char *s) { return gensym(s); }
void *R(intptr_t n) { return reinterpret_cast<void *>(n); }

// What the client was asked.
std::vector<std::string> g_asked;

struct Client {
    object_header ob;
};

// Row 1 answers 0, the opposite of the default 1, so a 0 proves that the client was heard.
void *c_editable(Client *, symbol *, void *row) {
    g_asked.push_back("getcelleditable");
    return R(intptr_t(row) == 1 ? 0 : 1);
}
void *c_indent(Client *, symbol *, void *) {
    g_asked.push_back("getcellindentlevel");
    return R(2);
}
// The colour travels back through c, not the return value. Red is 0.1 for odd rows and 0.2 for the
// others, which shows which flag arrived.
void *c_rowcolor(Client *, void *, long odd, jrgba *c) {
    g_asked.push_back("getrowcolor");
    jrgba_set(c, odd ? 0.1 : 0.2, 0, 0, 1);
    return nullptr;
}
void *c_begin(Client *, symbol *, void *) {
    g_asked.push_back("begin");
    return nullptr;
}
void *c_end(Client *, symbol *, void *) {
    g_asked.push_back("end");
    return nullptr;
}
// The array passes to the caller, which has to free it with the sysmem functions. The count of 2
// reappears as "set 2" when a font panel receives the targets.
void *c_fonttarget(Client *, int32_t *count, atom **targets, void **) {
    g_asked.push_back("getfonttarget");
    *count = 2;
    *targets = static_cast<atom *>(sysmem_newptrclear(2 * sizeof(atom)));
    return nullptr;
}

// A client that answers everything above.
void *full_client() {
    // The static makes the lambda run on the first call only, so the class name is registered once
    // however many clients the tests create.
    static class_record *c = [] {
        class_record *k = class_new("dvtest_fullclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, as_method(&c_editable), "getcelleditable", atomtype_cant, 0);
        class_addmethod(k, as_method(&c_indent), "getcellindentlevel", atomtype_cant, 0);
        class_addmethod(k, as_method(&c_rowcolor), "getrowcolor", atomtype_cant, 0);
        class_addmethod(k, as_method(&c_begin), "begin", atomtype_cant, 0);
        class_addmethod(k, as_method(&c_end), "end", atomtype_cant, 0);
        class_addmethod(k, as_method(&c_fonttarget), "getfonttarget", atomtype_cant, 0);
        return k;
    }();
    return object_alloc(c);
}

// A client that answers nothing.
void *mute_client() {
    // With no method added to the class, optional messages find no handler and the data view has
    // to fall back on its defaults.
    static class_record *c = class_new("dvtest_muteclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
    return object_alloc(c);
}

class DataViewProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        g_asked.clear();
        dv = jdataview_new();
        col = jdataview_addcolumn(dv, S("a"), nullptr);
    }
    // The data view goes first, while its clients still exist. A test that frees dv itself must
    // set it to null, or it would be freed twice here.
    void TearDown() override {
        if (dv) object_free(dv);
        for (void *c : clients) object_free(c);
    }
    // Hands the client to the fixture, which frees it in TearDown. A test that frees its own
    // client must call jdataview_setclient directly instead.
    void *use(void *client) {
        clients.push_back(client);
        jdataview_setclient(dv, client);
        return client;
    }
    kiv::test::ViewMaker maker;
    jdataview *dv = nullptr;
    jcolumn *col = nullptr;
    std::vector<void *> clients;
};

TEST_F(DataViewProtocol, WithoutAClientEveryAnswerIsItsDefault) {
    // The buffer and the variables below start with values other than the defaults, so a call that
    // wrote nothing would be noticed.
    char text[16] = "junk";
    dataview_client_celltext(dv, S("a"), R(1), text, sizeof text);
    EXPECT_STREQ(text, "");
    atom value[1];
    EXPECT_EQ(dataview_client_cellvalue(dv, S("a"), R(1), 1, value), 0);
    EXPECT_EQ(dataview_client_celleditable(dv, S("a"), R(1)), 1);
    // A spacing is set so that the 0.0 below can only come from the missing client, not from a
    // missing spacing.
    jcolumn_setindentspacing(col, 10);
    EXPECT_EQ(dataview_client_cellindent(dv, col, R(1)), 0.0);
    int32_t length = 5;
    EXPECT_EQ(dataview_client_celltextlength(dv, S("a"), R(1), &length), -1);
    EXPECT_EQ(length, 0);
    int32_t kind = 7, options = 7;
    void *extra = nullptr;
    dataview_client_rowcomponent(dv, col, R(1), &kind, &options, &extra);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(options, 0);
    EXPECT_EQ(extra, S(""));
    EXPECT_EQ(dataview_client_haspaintoverchildren(dv), 0);
    // The alternating row colours: row colour 1 for odd rows, 2 for even ones.
    jrgba one{0.5, 0, 0, 1}, two{0, 0.5, 0, 1}, got{};
    jdataview_setrowcolor1(dv, &one);
    jdataview_setrowcolor2(dv, &two);
    dataview_client_rowcolor(dv, R(1), true, &got);
    EXPECT_EQ(got.red, 0.5);
    dataview_client_cellcolor(dv, S("a"), R(1), false, &got);
    EXPECT_EQ(got.green, 0.5);
}

TEST_F(DataViewProtocol, OptionalMessagesReachOnlyClientsThatAnswerThem) {
    use(mute_client());
    EXPECT_EQ(dataview_client_celleditable(dv, S("a"), R(1)), 1);
    jrgba got{};
    dataview_client_rowcolor(dv, R(3), false, &got);
    // The mute client leaves row 3 to the data view. As odd is passed as false, the result must
    // equal row colour 2, whatever the row number; jrgba_compare gives 1 for equal colours.
    jrgba two{};
    jdataview_getrowcolor2(dv, &two);
    EXPECT_EQ(jrgba_compare(&got, &two), 1);
    jdataview_setclient(dv, use(full_client()));
    EXPECT_EQ(dataview_client_celleditable(dv, S("a"), R(1)), 0);
    EXPECT_EQ(dataview_client_celleditable(dv, S("a"), R(2)), 1);
    dataview_client_rowcolor(dv, R(3), true, &got);
    EXPECT_EQ(got.red, 0.1);
}

TEST_F(DataViewProtocol, IndentationIsAskedOnlyWithASpacing) {
    use(full_client());
    EXPECT_EQ(dataview_client_cellindent(dv, col, R(1)), 0.0);
    EXPECT_TRUE(g_asked.empty());
    jcolumn_setindentspacing(col, 12);
    // The client's level 2 times the spacing 12 gives 24. The log then holds a single entry, since
    // the call made before the spacing was set asked nothing.
    EXPECT_EQ(dataview_client_cellindent(dv, col, R(1)), 24.0);
    EXPECT_EQ(g_asked, std::vector<std::string>{"getcellindentlevel"});
}

TEST_F(DataViewProtocol, AnOpenValueChangeTellsTheViewsWhenTheDataViewGoes) {
    use(full_client());
    // Names the messages that open and close a change. Without them the column would not know to
    // send "begin" and "end" to this client.
    jcolumn_setvaluemsg(col, S("setvalue"), S("begin"), S("end"));
    kiv::test::RecordingView *v = maker.attach(dv, &maker);
    dataview_client_beginchange(dv, col, R(1));
    dataview_client_endchange(dv, col, R(1));
    EXPECT_EQ(g_asked, (std::vector<std::string>{"begin", "end"}));
    // This second change stays open on purpose: the first was closed, so the release below happens
    // inside a bracket.
    dataview_client_beginchange(dv, col, R(1));
    object_free(dv);
    dv = nullptr;
    // The view is read after the data view is gone, so it must outlive it. "wantfree" has to be
    // the last note it received.
    EXPECT_EQ(v->notes.back().name, "wantfree");
    EXPECT_TRUE(v->detached);
}

TEST_F(DataViewProtocol, RowColoursComeFromTheThemeAndAMissingOneKeepsTheLast) {
    // The test needs this colour to be undefined, because row colour 2 is expected to find nothing
    // in the theme.
    ASSERT_EQ(jcolor_lookup(S("refbar_stripe2")), nullptr);
    jrgba before{};
    jdataview_getrowcolor2(dv, &before);
    dictionary *d = dictionary_fromjsonstring(R"({"id":"inspector_background","oncolor":[0.25,0.5,0.75,1.0]})");
    ASSERT_NE(jcolor_fromdictionary(d), nullptr);
    // The dictionary can go before the colour is used: the values read below no longer depend on
    // it.
    object_free(d);
    // A new data view is needed because dv took its colours before the theme colour existed. Its
    // row colour 1 becomes 0.25, 0.5, 0.75, while row colour 2 stays equal to that of dv.
    jdataview *other = jdataview_new();
    jrgba one{}, two{};
    jdataview_getrowcolor1(other, &one);
    jdataview_getrowcolor2(other, &two);
    EXPECT_EQ(one.red, 0.25);
    EXPECT_EQ(one.blue, 0.75);
    EXPECT_EQ(jrgba_compare(&two, &before), 1);
    object_free(other);
}

// Global because the getter lambda below captures nothing and has to find the panel here.
void *g_panel = nullptr;
// SetUp does not clear this log; it starts empty because a single test fills it.
std::vector<std::string> g_panel_heard;
void *p_set(Client *, long count, atom *, void *) {
    g_panel_heard.push_back("set " + std::to_string(count));
    return nullptr;
}
void *p_show(Client *) {
    g_panel_heard.push_back("show");
    return nullptr;
}

TEST_F(DataViewProtocol, TheFontTargetGoesToTheFontPanelWhenThereIsOne) {
    use(full_client());
    dataview_client_fonttarget(dv);  // no panel yet: the answer is dropped (and freed)
    EXPECT_EQ(g_asked, std::vector<std::string>{"getfonttarget"});
    static class_record *panelclass = [] {
        class_record *k = class_new("dvtest_fontpanel", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, as_method(&p_set), "set", atomtype_cant, 0);
        class_addmethod(k, as_method(&p_show), "show", atomtype_cant, 0);
        return k;
    }();
    g_panel = object_alloc(panelclass);
    // The previous getter is kept and put back before the panel is freed, so later tests cannot be
    // handed a dead object.
    FontPanelGetter old = dataview_setfontpanel([] { return g_panel; });
    dataview_client_fonttarget(dv);
    EXPECT_EQ(g_panel_heard, (std::vector<std::string>{"set 2", "show"}));
    dataview_setfontpanel(old);
    object_free(g_panel);
}

TEST_F(DataViewProtocol, ClassesAreRegisteredAndTheCellEditorQueriesAnswerZeroWithoutOne) {
    EXPECT_NE(class_findbyname(S("nobox"), S("jdataview")), nullptr);
    EXPECT_NE(class_findbyname(S("nobox"), S("jcolumn")), nullptr);
    EXPECT_EQ(jdataview_iscelltextselected(dv, 1), 0);
    // The zero answers must hold both without a view and with one that has no cell editor open.
    maker.attach(dv, &maker);
    EXPECT_EQ(jdataview_iscelltextselected(dv, 1), 0);
    EXPECT_EQ(jdataview_iscelltextselected(dv, 0), 0);
    EXPECT_EQ(jdataview_cellcopy(dv), 0);
    // These stay uninitialised, so only the return code may be checked when the call answers -1.
    double a, b, c, d;
    EXPECT_EQ(jdataview_getvertscrollvalues(dv, &a, &b, &c, &d), -1);
}

TEST_F(DataViewProtocol, SelectedRowsThroughTheFirstView) {
    // The temporary vector dies with this statement, yet the rows are read later, so the data view
    // has to keep its own copy of the list.
    jdataview_addrows(dv, 3, std::vector<void *>{R(1), R(2), R(3)}.data());
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
    EXPECT_EQ(jdataview_getallrows(dv), nullptr);  // no view
    kiv::test::RecordingView *v = maker.attach(dv, &maker);
    // The selection is kept by the view, which is why the same questions gave null before one was
    // attached.
    v->selection = {R(3), R(1)};
    EXPECT_EQ(jdataview_selectedrowcount(dv), 2);
    EXPECT_EQ(jdataview_hasselectedrows(dv), 1);
    void **all = jdataview_getallrows(dv);
    ASSERT_NE(all, nullptr);
    // Three rows and a closing null make four entries. The caller owns the array and frees it.
    EXPECT_EQ(std::vector<void *>(all, all + 4), (std::vector<void *>{R(1), R(2), R(3), nullptr}));
    sysmem_freeptr(all);
    // Clearing the notes limits the count below to the deletion: two rows go, but the views hear
    // of it once.
    v->notes.clear();
    jdataview_deleteselectedrows(dv);
    EXPECT_EQ(jdataview_getnumrows(dv), 1);
    EXPECT_EQ(jdataview_section_getnthrow(jdataview_getdefaultsection(dv), 0), R(2));
    EXPECT_TRUE(v->selection.empty());
    EXPECT_EQ(v->count("numrowschanged"), 1);
}

TEST_F(DataViewProtocol, AClientThatIsGoneGetsNothingAndTheSelectionSaysSo) {
    // Not passed through use(), since the test frees this client itself. The data view keeps the
    // old address and must notice that it is no longer an object. A live client would answer 0 for
    // row 1; the default 1 shows it was not called.
    void *gone = full_client();
    jdataview_setclient(dv, gone);
    jdataview_addrows(dv, 2, std::vector<void *>{R(2), R(1)}.data());
    object_free(gone);
    kiv::test::clear_posts();
    EXPECT_EQ(dataview_client_celleditable(dv, S("a"), R(1)), 1);
    jdataview_sort(dv, S("a"), 1);
    // The rows were added as 2, 1 and stay so, as there is no client left to compare them.
    EXPECT_EQ(jdataview_section_getnthrow(jdataview_getdefaultsection(dv), 0), R(2));
    // The list ends with a null, as the one from jdataview_getallrows does.
    void *rows[] = {R(1), nullptr};
    jdataview_applytorows(dv, S("begin"), 0, rows);
    EXPECT_TRUE(g_asked.empty());
    jdataview_selectcell(dv, S("a"), R(1));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "zgetfn (selected): corrupt object"));
    // Drops the stale address before TearDown frees the data view.
    jdataview_setclient(dv, nullptr);
}

TEST_F(DataViewProtocol, ClassMethodsPassNotificationsOn) {
    kiv::test::RecordingView *v = maker.attach(dv, &maker);
    v->notes.clear();
    object_method(dv, S("showhidden"));
    object_method(dv, S("notifycomponents"), S("insetchanged"), R(5));
    // "showhidden" reaches the views under another name, "showallcolumns", while
    // "notifycomponents" forwards the name and data it was given.
    ASSERT_EQ(v->names(), (std::vector<std::string>{"showallcolumns", "insetchanged"}));
    EXPECT_EQ(v->notes.back().data, R(5));
    jcolumn_update(col, S("columnwidthchanged"));
    // A column's own update passes the column as the data, so a view can tell which one changed.
    EXPECT_EQ(v->notes.back().data, col);
}

}  // namespace
