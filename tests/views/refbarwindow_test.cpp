// The reference sidebar in a real patcher window: over a patcher whose class
// namespace is bound to a dictionary of operators, the drawer's Reference tab
// shows "operator list" and the categories (read by OCR); over a plain patcher
// there is no list and back and forward stay disabled; its layout at a given
// height; the history that deselecting and going back make.
#include <string>
#include <vector>

#include "editor/refbarwindow.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/class.h"
#include "kiv/searchpath.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/patchercomponent.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Stands in for the application object: records the "showdoc" it is sent.
std::vector<std::string> g_showdoc;
// Joins the arguments into one line with a space between them, so each call adds one entry and the
// vector's size counts the calls. Each atom is read as a symbol and its name taken at once, so the
// message must carry symbols only.
void *recorder_showdoc(object_header *, symbol *, long argc, atom *argv) {
    std::string line;
    for (long i = 0; i < argc; i++) line += std::string(i ? " " : "") + atom_getsym(argv + i)->name;
    g_showdoc.push_back(line);
    return nullptr;
}

// Binds the operator dictionary to a symbol for the length of each test. A patcher whose class
// namespace is that same symbol is an operator patcher; any other patcher is a plain one.
class RefbarWindowTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        editor::refbarwindow_classslot();
        // The order matters: the list test expects Math as category 0 and Filter as category 1.
        // The tests also use "slide" and "subtract" by name.
        operators = dictionary_fromjsonstring(
            R"({"Math":{"+":{"digest":"add"},"-":{"digest":"subtract"}},)"
            R"("Filter":{"slide":{"digest":"smooth a signal"},"dcblock":{"digest":"remove DC"}}})");
        ASSERT_NE(operators, nullptr);
        S("i90ops.zom")->thing = operators;
    }
    // The window goes first, while the dictionary it was made over is still bound and alive. The
    // symbol is then cleared before the dictionary is freed, so it never points at freed memory.
    // The validity check covers a window that something else has already freed.
    void TearDown() override {
        if (w && object_is_valid(w)) object_free(w);
        S("i90ops.zom")->thing = nullptr;
        object_free(operators);
        ViewTest::TearDown();
    }
    // Loads a patcher with one box "a" and opens its window. The namespace is set before the view
    // is made, so the view starts out with it; a null ns leaves the patcher as loaded.
    t_patcherview *shown(const char *ns) {
        p = load(patcher_text(R"("rect":[40.0,40.0,700.0,500.0])", {vbox_json("a", 40, 40)}));
        if (ns) object_attr_setsym(p, S("classnamespace"), S(ns));
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        settle();
        return v;
    }
    // Alternates between the message loop and the scheduler queue, because work done in one can
    // post work to the other. One pass could leave a follow-up waiting; three passes let such
    // chains run out before a test looks at the result.
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    // Asks x whether a command is available. The answer comes back in the pointer-sized return
    // value, hence the casts; what is written to handled is dropped.
    static long enabled(void *x, const char *cmd) {
        long handled = 0;
        return long(intptr_t(object_method(x, S("updatecommand"), S(cmd), &handled)));
    }
    static std::vector<double> rect_of(void *box) {
        std::vector<double> r(4, 0);
        object_attr_getdouble_array(box, S("patching_rect"), 4, r.data());
        return r;
    }
    // Makes the window directly, without the drawer. The view is the third argument, after two
    // symbols. The caller stores the result in w so that TearDown frees it.
    void *make(t_patcherview *v) {
        atom a[3];
        atom_setsym(&a[0], S(""));
        atom_setsym(&a[1], S(""));
        atom_setobj(&a[2], v);
        return object_new_typed(S("nobox"), S("refbarwindow"), 3, a);
    }
    dictionary *operators = nullptr;
    jpatcher *p = nullptr;
    // Stays null in tests that reach the tab through the drawer, so TearDown frees only windows
    // that came from make().
    void *w = nullptr;
};

TEST_F(RefbarWindowTest, TheReferenceTabShowsTheOperatorListOfTheFrontPatcher) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    t_patcherview *v = shown("i90ops.zom");
    ASSERT_NE(v->drawercontroller, nullptr);
    // View > Reference, as a user opens it.
    EXPECT_EQ(enabled(v, "showreference"), 1);
    atom rv;
    object_method_typed(v, S("showreference"), 0, nullptr, &rv);
    settle();
    ASSERT_NE(v->frame, nullptr);
    EXPECT_TRUE(v->frame->isDrawerOpen());
    // Ends the drawer's movement at once; otherwise the picture could catch it half open and the
    // OCR would read cut-off text.
    v->frame->finishAnimation();
    settle();
    // The drawer's part of the window, right of the patcher's canvas.
    const juce::Image shot = snapshot(*canvas(v)->getTopLevelComponent());
    // The canvas's right edge in window coordinates. Clipping from there to the window's right
    // side keeps text on the canvas from satisfying the checks below.
    const int left = canvas(v)->getTopLevelComponent()->getLocalArea(canvas(v), canvas(v)->getLocalBounds()).getRight();
    const std::string read = ocr(shot.getClippedImage({left, 0, shot.getWidth() - left, shot.getHeight()}), 3);
    EXPECT_TRUE(ocr_contains(read, "operator list")) << read;
    EXPECT_TRUE(ocr_contains(read, "Math")) << read;
    EXPECT_TRUE(ocr_contains(read, "Filter")) << read;
    EXPECT_TRUE(ocr_contains(read, "subtract")) << read;
}

TEST_F(RefbarWindowTest, APlainPatcherHasNoListAndNoHistory) {
    NEED_DISPLAY();
    t_patcherview *v = shown(nullptr);
    w = make(v);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(editor::refbarwindow_listbox(w), nullptr);
    EXPECT_EQ(editor::refbarwindow_headline(w), nullptr);
    std::vector<atom> one(1);
    atom_setobj(&one[0], box(p, "a"));
    // Selects the box and deselects it again. Over a plain patcher this must leave no history
    // entry, so back and forward are still disabled afterwards.
    object_attr_setvalueof(v, S("selectedboxes"), 1, one.data());
    object_attr_setvalueof(v, S("selectedboxes"), 0, nullptr);
    for (const char *cmd : {"refbar_back", "refbar_fwd", "refbar_ref", "refbar_help"})
        EXPECT_EQ(enabled(w, cmd), 0) << cmd;
    // One command that is enabled shows that the window does answer such queries, so the zeros
    // above are real refusals.
    EXPECT_EQ(enabled(w, "closesidebar"), 1);
}

// In a patcher of ordinary boxes the tab shows the selected box's class, the
// object database's description of it and how to open its help.
symbol *test_digest(symbol *name) { return name == S("vbox") ? S("A box for the view tests") : nullptr; }

TEST_F(RefbarWindowTest, APlainPatchersSelectedBoxShowsItsClassAndDescription) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    // The description is looked up through a function bound to this symbol. test_digest answers
    // for "vbox" alone and gives null for other names; the binding is taken away again once the
    // picture has been read.
    S("objdata_getdigest")->thing = reinterpret_cast<void *>(&test_digest);
    void *app = app_object_for_test();
    ASSERT_NE(app, nullptr);
    t_patcherview *v = shown(nullptr);
    atom rv;
    object_method_typed(v, S("showreference"), 0, nullptr, &rv);
    settle();
    ASSERT_NE(v->frame, nullptr);
    v->frame->finishAnimation();
    // The window comes to the front, as when the user clicks it: the tab
    // follows its view's selection.
    void *holder = nullptr;
    object_method(v, S("getholder"), &holder);
    ASSERT_NE(holder, nullptr);
    atom at;
    atom_setobj(&at, holder);
    object_attr_setvalueof(app, S("activewindow"), 1, &at);
    // The selection is made only after the window has become the active one, so the tab is already
    // following this view when the change arrives.
    std::vector<atom> one(1);
    atom_setobj(&one[0], box(p, "a"));
    object_attr_setvalueof(v, S("selectedboxes"), 1, one.data());
    settle();
    const juce::Image shot = snapshot(*canvas(v)->getTopLevelComponent());
    const int left = canvas(v)->getTopLevelComponent()->getLocalArea(canvas(v), canvas(v)->getLocalBounds()).getRight();
    const std::string read = ocr(shot.getClippedImage({left, 0, shot.getWidth() - left, shot.getHeight()}), 3);
    S("objdata_getdigest")->thing = nullptr;
    EXPECT_TRUE(ocr_contains(read, "vbox")) << read;
    EXPECT_TRUE(ocr_contains(read, "A box for the view tests")) << read;
    EXPECT_TRUE(ocr_contains(read, "help patcher")) << read;
}

TEST_F(RefbarWindowTest, AnOperatorPatchersListDetailsLayoutAndHistory) {
    NEED_DISPLAY();
    t_patcherview *v = shown("i90ops.zom");
    w = make(v);
    ASSERT_NE(w, nullptr);
    void *list = editor::refbarwindow_listbox(w);
    ASSERT_NE(list, nullptr);
    long n = 0;
    symbol **cats = nullptr;
    // Hands back a newly allocated array of symbols. The caller frees the array, not the symbols
    // in it.
    object_method(list, S("getcategories"), &n, &cats);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(cats[0], S("Math"));
    EXPECT_EQ(cats[1], S("Filter"));
    sysmem_freeptr(cats);
    EXPECT_EQ(enabled(w, "refbar_ref"), 1);
    EXPECT_EQ(enabled(w, "refbar_help"), 0) << "operators have no help patcher of their class";

    // At height 500: the list above the details.
    void *wv = editor::refbarwindow_view(w);
    ASSERT_NE(wv, nullptr);
    double r[4] = {0, 0, 250, 500};
    object_attr_setdouble_array(wv, S("rect"), 4, r);
    editor::refbarwindow_layout(w);
    // Reads the rectangle back, so the expectations use the size the view really has and not the
    // one asked for. At height 500 the list starts at 33 and is 500 - 153 = 347 high, ending at
    // 380; the panel starts there and the details one pixel lower, at 381.
    object_attr_getdouble_array(wv, S("rect"), 4, r);
    const double width = r[2];
    EXPECT_EQ(rect_of(list), (std::vector<double>{0, 33, width, r[3] - 153}));
    EXPECT_EQ(rect_of(editor::refbarwindow_markup(w))[1], r[3] - 119);
    EXPECT_EQ(rect_of(editor::refbarwindow_panel(w))[1], r[3] - 120);
    // Setting the attribute lays the window out again without a call to refbarwindow_layout. The
    // list then takes all the height below the top 33 pixels, 467 of 500, and the details are
    // hidden.
    object_attr_setlong(w, S("showdetails"), 0);
    EXPECT_EQ(rect_of(list)[3], r[3] - 33);
    EXPECT_EQ(object_attr_getlong(editor::refbarwindow_markup(w), S("hidden")), 1);

    // The history: back and forward through "operators" entries.
    EXPECT_EQ(enabled(w, "refbar_back"), 0);
    atom kind[2];
    atom_setsym(&kind[0], S("object"));
    atom_setsym(&kind[1], S("slide"));
    object_method_typed(w, S("linkaction"), 2, kind, nullptr);  // a link to an object in the details
    EXPECT_EQ(enabled(w, "refbar_back"), 1);
    atom result;
    atom_setlong(&result, 0);
    object_method_typed(w, S("refbar_back"), 0, nullptr, &result);  // a command runs with a result atom
    EXPECT_EQ(enabled(w, "refbar_back"), 0);
    EXPECT_EQ(enabled(w, "refbar_fwd"), 1);
    // Following the same link again counts as a new step, although the forward list already held
    // it.
    object_method_typed(w, S("linkaction"), 2, kind, nullptr);
    EXPECT_EQ(enabled(w, "refbar_fwd"), 0) << "a new step empties the forward list";
}

TEST_F(RefbarWindowTest, ADocumentLinkOpensTheLocatedPage) {
    NEED_DISPLAY();
    TempFolder folder;
    short docs = folder.add_folder("docs");
    folder.write(docs, "foo.kivvig.xml", "<vignette/>");
    path_addpath(docs, 0, 0);
    // Static, so the class is registered once per process even when the test is repeated.
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("refbartest_app", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&recorder_showdoc), "showdoc", atomtype_gimme, 0);
    }
    void *app = object_alloc(c);
    void *saved = S("kiv")->thing;
    // The window sends "showdoc" to whatever object this symbol is bound to, so the recorder takes
    // that place for the test. The earlier binding is put back before the recorder is freed and
    // before the assertions, which may leave the function early.
    S("kiv")->thing = app;
    g_showdoc.clear();
    t_patcherview *v = shown("i90ops.zom");
    w = make(v);
    ASSERT_NE(w, nullptr);
    atom pairs[4];
    atom_setsym(&pairs[0], S("type"));
    atom_setsym(&pairs[1], S("vignette"));
    atom_setsym(&pairs[2], S("name"));
    atom_setsym(&pairs[3], S("foo"));
    object_method_typed(w, S("showdoc"), 4, pairs, nullptr);
    S("kiv")->thing = saved;
    object_free(app);
    path_removepath(docs);
    // Exactly one message with one argument: the type and the bare name "foo" have been turned
    // into the full path of the file on the search path.
    ASSERT_EQ(g_showdoc.size(), 1u);
    EXPECT_EQ(g_showdoc[0], folder.file(docs, "foo.kivvig.xml"));
}

}  // namespace
}  // namespace kiv::test
