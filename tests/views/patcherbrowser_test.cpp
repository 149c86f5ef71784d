// The patcher browser over a real patcher view, fed by a category owner
// double: its layout for a list and for a thumbnail grid, the subcategory
// menu's texts, text typed into its search field reaching the owner's query
// through the browser model, the rows drawn (OCR) and a real click on a row
// showing the owner's details.
#include <string>
#include <vector>

#include "browser/browsermodel.h"
#include "browser/patcherbrowser.h"
#include "browser/unibrowser.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "support/maindouble.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/frame.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// The object header comes first, as the kernel's objects begin with it. The three vectors are
// pointers because object_alloc runs no C++ constructors; make_owner has to set each field itself.
struct Owner {
    object_header header;
    symbol *label, *kind, *results_classname;
    long rowheight, detailsheight;
    char multiselect;
    std::vector<std::string> *log;
    std::vector<std::string> *rows;
    std::vector<char *> *row;
};
class_record *g_owner = nullptr;
std::vector<std::string> g_log;
std::vector<std::string> g_rows{"kick.wav", "snare.wav", "hat.wav"};

void *o_filtertab(Owner *, dictionary **out) {
    *out = dictionary_fromjsonstring(
        R"({"tabs":[{"label":"Styles","subcategories":["All","Drum & Bass","Ambient"]},{"label":"Kits"}]})");
    return nullptr;
}
// Logs each call as tab and subcategory, for example "ouc_dictionary 1 0" for Kits; the tests read
// the log to see which tab was asked for. The new dictionary is left to the caller.
void *o_ouc(Owner *o, intptr_t tab, intptr_t sub, dictionary **out) {
    o->log->push_back("ouc_dictionary " + std::to_string(long(tab)) + " " + std::to_string(long(sub)));
    *out = dictionary_new();
    dictionary_appendlong(*out, S("tab"), long(tab));
    dictionary_appendsym(*out, S("category"), S(tab == 1 ? "Kits" : "Styles"));
    return nullptr;
}
// Leaves the SQL null: the rows come from o_results and o_nthresult, and the log entry alone shows
// which text arrived. A null text is logged like an empty one.
void *o_query(Owner *o, symbol *text, dictionary *, char **sql) {
    o->log->push_back(std::string("query ") + (text ? text->name : ""));
    *sql = nullptr;
    return nullptr;
}
void *o_results(Owner *o, long *rows, long *fields) {
    *rows = long(o->rows->size());
    *fields = 1;
    return nullptr;
}
// The row handed out lies in the owner's own vector and is overwritten by the next call. It points
// at the text in g_rows, so those strings must not change while a row is in use. i has to be below
// the count given by o_results.
void *o_nthresult(Owner *o, long i, char ***row) {
    o->row->assign(1, const_cast<char *>((*o->rows)[size_t(i)].c_str()));
    *row = o->row->data();
    return nullptr;
}
void *o_filter(Owner *, long, long, char **row, dictionary *, char **display, long *skip, void **, symbol **kind) {
    *display = row[0];
    *skip = 0;
    *kind = S("audiofile");
    return nullptr;
}
// The text is allocated with sysmem and reported with owned set to 1. A missing filename gives
// just the words "details of ".
void *o_makedetails(Owner *, dictionary *item, char **text, long *owned) {
    symbol *name = nullptr;
    dictionary_getsym(item, S("filename"), &name);
    const std::string t = std::string("details of ") + (name ? name->name : "");
    *text = static_cast<char *>(sysmem_newptrclear(long(t.size() + 1)));
    // The block is cleared and one byte longer than the text, so the copy needs no terminator of
    // its own: "details of snare.wav" is 20 characters in 21 bytes.
    std::memcpy(*text, t.c_str(), t.size());
    *owned = 1;
    return nullptr;
}

// The unified browser's open entry: records the address and the pane kind.
std::vector<std::string> g_opened;
void *unibrowser_open(symbol *, long argc, atom *argv) {
    std::string entry;
    for (long i = 0; i < argc; ++i) entry += std::string(i ? " " : "") + atom_getsym(argv + i)->name;
    g_opened.push_back(entry);
    return nullptr;
}

// The first call builds the class, later ones only make an object. All owners share g_log and
// g_rows, while each has a row buffer of its own.
void *make_owner(symbol *, symbol *) {
    if (!g_owner) {
        g_owner = class_new("patcherbrowsertest_owner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        auto add = [](auto fn, const char *name) {
            // atomtype_cant leaves the arguments untyped, so each function must take just what the
            // browser passes; the cast is needed because their signatures differ.
            class_addmethod(g_owner, reinterpret_cast<method>(fn), name, atomtype_cant, 0);
        };
        add(&o_filtertab, "filtertab");
        add(&o_ouc, "ouc_dictionary");
        add(&o_query, "query");
        add(&o_results, "results");
        add(&o_nthresult, "nthresult");
        add(&o_filter, "filter");
        add(&o_makedetails, "makedetails");
        auto attr = [](const char *name, const char *type, long offset) {
            class_addattr(g_owner, attr_offset_new(name, S(type), 0, nullptr, nullptr, offset));
        };
        attr("label", "symbol", long(offsetof(Owner, label)));
        attr("kind", "symbol", long(offsetof(Owner, kind)));
        attr("results_classname", "symbol", long(offsetof(Owner, results_classname)));
        attr("rowheight", "long", long(offsetof(Owner, rowheight)));
        attr("detailsheight", "long", long(offsetof(Owner, detailsheight)));
        attr("multiselect", "char", long(offsetof(Owner, multiselect)));
        class_register(S("nobox"), g_owner);
    }
    auto *o = static_cast<Owner *>(object_alloc(g_owner));
    o->label = S("Sounds");
    o->kind = S("audiofile");
    o->results_classname = S("results");
    o->rowheight = 22;
    o->detailsheight = 60;
    o->multiselect = 0;
    o->log = &g_log;
    o->rows = &g_rows;
    o->row = new std::vector<char *>();
    return o;
}

class PatcherBrowserTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        patcherbrowser_install();
        browsermodel_install();
        // Three names keep the tests apart: the restore test changes which tab is remembered and
        // the grid test changes its owner, while the list tests count on tab 0 and the default
        // layout.
        categoryowner_register(S("i94pb_list"), &make_owner);
        categoryowner_register(S("i94pb_grid"), &make_owner);
        categoryowner_register(S("i94pb_restore"), &make_owner);
        g_log.clear();
        p = load(patcher_text(R"("rect":[40.0,40.0,600.0,500.0])", {}));
        v = view(p);
        object_method(v, S("vis"));
        settle();
    }
    void TearDown() override {
        // A test may have closed the browser already, so the pointer is checked before it is
        // freed. This comes before the base TearDown, while the view it was opened on is still
        // there.
        if (b && object_is_valid(b)) object_free(b);
        ViewTest::TearDown();
    }
    // Alternates the message loop and the kernel's queue three times, because work run from one
    // can post work to the other.
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    static std::vector<double> rect_of(void *box) {
        std::vector<double> r(4, 0);
        object_attr_getdouble_array(box, S("patching_rect"), 4, r.data());
        return r;
    }
    std::vector<double> window_rect() {
        std::vector<double> r(4, 0);
        object_attr_getdouble_array(patcherbrowser_window(b), S("rect"), 4, r.data());
        return r;
    }
    t_patcherview *window_view() {
        return static_cast<t_patcherview *>(jpatcher_get_firstview(patcherbrowser_window(b)));
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *b = nullptr;
};

TEST_F(PatcherBrowserTest, AListBrowsersHeaderTabsResultsAndDetails) {
    NEED_DISPLAY();
    b = patcherbrowser_open(v, S("box"), S("i94pb_list"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(patcherbrowser_findbyview(v), b);
    settle();
    const auto r = window_rect();
    // d is the top of the panes, h the owner's detailsheight and vh what remains between. With H =
    // 400 the panes are 299 high and end at 330, the rule sits at 339 and the details start at
    // 340.
    const double W = r[2], H = r[3], d = 31, h = 60, vh = H - h - 10 - d;
    // The title is 70 wide, or as wide as its text needs; the search field
    // follows it from 94 on, to the window's edge less 3.
    const std::vector<double> label = rect_of(patcherbrowser_part(b, "label"));
    ASSERT_EQ(label.size(), 4u);
    EXPECT_EQ(label[0], 5);
    EXPECT_EQ(label[1], 3);
    EXPECT_GE(label[2], 70);
    EXPECT_EQ(label[3], 20);
    // A label 70 wide ends at 75, and 83 with the gap is still below 94; one 90 wide moves the
    // field to 103.
    const double sx = std::max(94.0, 5 + label[2] + 8);
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "search")), (std::vector<double>{sx, 3, W - sx - 3, 22}));
    ASSERT_NE(patcherbrowser_part(b, "tabs"), nullptr);
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "tabs")), (std::vector<double>{5, d, 115, vh}));
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "results")), (std::vector<double>{120, d, W - 120, vh}));
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "details")), (std::vector<double>{5, H - h, W - 10, h}));
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "rule")), (std::vector<double>{5, H - h - 1, W - 10, 1}));
    // The first query selected the first tab.
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "ouc_dictionary 0 0"), g_log.end());
    // The subcategory menu keeps the blanks around a removed ampersand.
    EXPECT_EQ(patcherbrowser_subcategorymenu(b, 0), (std::vector<std::string>{"All", "Drum  Bass", "Ambient"}));
    EXPECT_TRUE(patcherbrowser_subcategorymenu(b, 1).empty());
    // A real click on the patcher beside the browser's window (on the screen
    // laid over it) closes the browser once the click is over.
    juce::Component *canvasc = canvas(v);
    auto *top = canvasc->getTopLevelComponent();
    const juce::Rectangle<int> browser = window_view()->canvas->getTopLevelComponent()->getScreenBounds();
    // The point lies 20 pixels beyond the browser's lower right corner, then is pulled back inside
    // the canvas. On a small canvas that could bring it under the browser again, hence the check.
    juce::Point<int> outside = canvasc->getLocalPoint(nullptr, browser.getBottomRight() + juce::Point<int>(20, 20));
    outside = canvasc->getLocalBounds().reduced(5).getConstrainedPoint(outside);
    ASSERT_FALSE(browser.contains(canvasc->localPointToGlobal(outside))) << "the canvas reaches past the browser";
    juce::Component *screen = top->getComponentAt(top->getLocalPoint(canvasc, outside));
    EXPECT_NE(dynamic_cast<views::PatcherFrameClickScreenComponent *>(screen), nullptr);
    Input input(*top);
    input.move(*canvasc, outside);
    input.press(*canvasc, outside, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE(object_is_valid(b)) << "not while the click is handled";
    input.release(*canvasc, outside);
    settle();
    EXPECT_EQ(patcherbrowser_findbyview(v), nullptr);
    EXPECT_FALSE(object_is_valid(b));
    b = nullptr;
}

TEST_F(PatcherBrowserTest, TheChosenTabIsRestoredWhenTheBrowserOpensAgain) {
    NEED_DISPLAY();
    b = patcherbrowser_open(v, S("box"), S("i94pb_restore"));
    ASSERT_NE(b, nullptr);
    settle();
    object_attr_setlong(patcherbrowser_part(b, "tabs"), S("selected"), 1);
    // Read without a settle, so the owner has to be asked while the attribute is being set.
    EXPECT_EQ(g_log.back(), "ouc_dictionary 1 0");
    object_free(b);
    // Cleared between the two browsers, so that the log compared below holds only what the second
    // one asked.
    g_log.clear();
    b = patcherbrowser_open(v, S("box"), S("i94pb_restore"));
    ASSERT_NE(b, nullptr);
    settle();
    EXPECT_EQ(object_attr_getlong(patcherbrowser_part(b, "tabs"), S("selected")), 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"ouc_dictionary 1 0"}) << "the saved tab, not the first";
}

TEST_F(PatcherBrowserTest, AGridFillsTheWidthWithoutTabs) {
    NEED_DISPLAY();
    auto *owner = static_cast<Owner *>(categoryowner_find(S("i94pb_grid"), S("box")));
    ASSERT_NE(owner, nullptr);
    // Set before the browser opens, as its layout follows from these attributes. The owner still
    // offers two tabs through filtertab, yet no tab box is made.
    owner->results_classname = S("photogrid");
    owner->detailsheight = 0;
    b = patcherbrowser_open(v, S("box"), S("i94pb_grid"));
    ASSERT_NE(b, nullptr);
    settle();
    const auto r = window_rect();
    EXPECT_EQ(patcherbrowser_part(b, "tabs"), nullptr);
    EXPECT_EQ(object_classname(patcherbrowser_part(b, "results")), S("photogrid"));
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "results")), (std::vector<double>{0, 31, r[2], r[3] - 31}));
    // With a details height of 0 the box still exists, but is parked outside the window.
    EXPECT_EQ(rect_of(patcherbrowser_part(b, "details")), (std::vector<double>{-100, -100, 10, 10}));
    owner->results_classname = S("results");
    owner->detailsheight = 60;
}

TEST_F(PatcherBrowserTest, TypedSearchTextQueriesTheOwnerAndAClickedRowShowsItsDetails) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    // The test moves the kernel's clock by hand from here, which is what lets the queries caused
    // by the typing be counted below.
    DrivenQueues queues;
    b = patcherbrowser_open(v, S("box"), S("i94pb_list"));
    ASSERT_NE(b, nullptr);
    settle();
    queues.advance(20);
    settle();
    // Typing into the real search field.
    juce::Component *editor = browsersearchfield_editor(patcherbrowser_part(b, "search"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isShowing());
    Input input(*editor->getTopLevelComponent());
    input.press(*editor, {10, 10}, juce::ModifierKeys::leftButtonModifier);
    input.release(*editor, {10, 10});
    juce::ComponentPeer *peer = editor->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    for (char c : std::string("kick")) peer->handleKeyPress(juce::KeyPress(c, 0, juce::juce_wchar(c)));
    settle();
    // The keys are in, but the clock has not moved, so the query they ask for is still pending:
    // clearing now leaves the log to that one run.
    g_log.clear();
    queues.advance(20);
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"query kick"}) << "one run for the burst of keys";
    // The rows, drawn.
    void *results = patcherbrowser_part(b, "results");
    t_patcherview *wv = window_view();
    ASSERT_NE(wv, nullptr);
    views::BoxComponent *bc = wv->canvas->findBoxComponent(results);
    ASSERT_NE(bc, nullptr);
    const std::string read = ocr(snapshot(*bc));
    EXPECT_TRUE(ocr_contains(read, "snare.wav")) << read;
    // A real click on the second row shows its details.
    Input rows(*bc->getTopLevelComponent());
    // Rows are 22 high, the owner's rowheight, so 22 + 11 is the middle of the second row, from 22
    // to 44, which is snare.wav in g_rows.
    rows.press(*bc, {40, 22 + 11}, juce::ModifierKeys::leftButtonModifier);
    rows.release(*bc, {40, 22 + 11});
    settle();
    views::BoxComponent *details = wv->canvas->findBoxComponent(patcherbrowser_part(b, "details"));
    ASSERT_NE(details, nullptr);
    const std::string shown = ocr(snapshot(*details));
    EXPECT_TRUE(ocr_contains(shown, "details of snare.wav")) << shown;
    // Return in the search field hands the search to the unified browser's file pane.
    kiv::unibrowser_classinit();
    // The observer is global to the process, so it is set only around this step and reset before
    // the check.
    kiv::unibrowser_open_observer() = &unibrowser_open;
    g_opened.clear();
    input.press(*editor, {10, 10}, juce::ModifierKeys::leftButtonModifier);
    input.release(*editor, {10, 10});
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    queues.settle();
    kiv::unibrowser_open_observer() = nullptr;
    // %20 is an encoded blank: the search reaches the address as a blank and the word, followed by
    // the kind of pane.
    EXPECT_EQ(g_opened, std::vector<std::string>{"#browse/%20kick file"});
}

}  // namespace
}  // namespace kiv::test
