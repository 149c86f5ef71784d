// The code box: its views' editors, saving, read-only states, highlights,
// zoom and compile requests, shown in a real window through a view stand-in.
#include "app/preferences.h"
#include "editor/codebox.h"
#include "editor/jedfixture.h"
#include "editor/tokenisers.h"
#include "kernel/class_internal.h"
#include "kiv/dicthelpers.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/newobject.h"
#include "kiv/registration.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

// A patcher view stand-in: shows the contained component in a window of its
// own and carries the attributes the box reads.
struct CbView {
    // The header has to stay the first member: the object calls receive a CbView through a plain
    // pointer and find the object header at its start.
    object_header header;
    // This field and the next two are reached through the offsets registered in view_class, so
    // each C type must match the type named there: long, float64 and char. Changing one side alone
    // would make attribute reads and writes touch the wrong bytes.
    long locked;
    double zoomfactor;
    char presentation;
    juce::DocumentWindow *window;
    juce::Component *component;
};

// The window takes ownership of the component and deletes the content it owned before, so
// v->component is only a borrowed copy for v_getcontained. The false keeps the window from
// resizing itself whenever the content changes size. v->window must already be set.
void *v_setcontained(CbView *v, void *, juce::Component *c) {
    v->component = c;
    v->window->setContentOwned(c, false);
    return nullptr;
}
void *v_getcontained(CbView *v, void *, juce::Component **out) {
    if (out) *out = v->component;
    return nullptr;
}

// The lambda runs on the first call only, so the class is registered once per process and later
// calls return the same record. The two methods let a box hand over its component and ask for it
// back; the three attributes can then be set by name, as the read-only test does with "locked".
class_record *view_class() {
    static class_record *c = [] {
        class_record *r = class_new("cbtestview", nullptr, nullptr, long(sizeof(CbView)), nullptr, 0);
        class_addmethod(r, as_method(&v_setcontained), "setcontainedcomponent", atomtype_cant, 0);
        class_addmethod(r, as_method(&v_getcontained), "getcontainedcomponent", atomtype_cant, 0);
        class_addattr(r, attr_offset_new("locked", gensym("long"), 0, nullptr, nullptr, long(offsetof(CbView, locked))));
        class_addattr(r, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(CbView, zoomfactor))));
        class_addattr(r, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(CbView, presentation))));
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

// A compile target that counts its "compile" messages.
struct Target {
    // Kept first for the same reason as in CbView. The count beside it is set to zero by the test,
    // after object_alloc.
    object_header header;
    long compiles;
};
void *t_compile(Target *t) {
    ++t->compiles;
    return nullptr;
}
class_record *target_class() {
    static class_record *c = [] {
        class_record *r = class_new("cbtesttarget", nullptr, nullptr, long(sizeof(Target)), nullptr, 0);
        class_addmethod(r, as_method(&t_compile), "compile", atomtype_cant, 0);
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

class CodeBoxTest : public JedTest {
protected:
    // This hides the base class's static function, so the base set-up has to be called by hand.
    // The patcher classes that make() relies on are initialised only when DISPLAY is set.
    static void SetUpTestSuite() {
        JedTest::SetUpTestSuite();
        if (std::getenv("DISPLAY")) patcher_classes_init();
    }

    // Runs from the outside in: each view is detached from the box while view, window and box all
    // still exist, then its window and the view itself go. The patcher follows once no view is
    // left, and the base fixture is torn down last.
    void TearDown() override {
        for (CbView *v : views_) {
            // box_ is null when a test never called make() or when making the box failed; the
            // views are still released then.
            if (box_) object_method(box_, gensym("freepatcherview"), v);
            // Deleting the window also deletes any content component it still owns, which is why
            // the box has to let go of the view first.
            delete v->window;
            object_unregister(v);
            object_free(v);
        }
        views_.clear();
        if (patcher_) object_free(patcher_);  // with its boxes
        patcher_ = nullptr;
        box_ = nullptr;
        JedTest::TearDown();
    }

    // A box in a patcher, made from its box dictionary (with code when given).
    editor::t_codebox *make(const char *code = nullptr) {
        dictionary *pd = dictionary_sprintf("@defrect 0. 0. 400. 400.");
        atom a;
        atom_setobj(&a, pd);
        patcher_ = object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a);
        object_free(pd);
        dictionary *d = dictionary_sprintf("@kivclass codebox @patching_rect 0. 0. 200. 200.");
        // The code is appended as one string value instead of being written into the format text,
        // where spaces separate values, as in the patching_rect above.
        if (code) dictionary_appendstring(d, gensym("code"), code);
        void *b = patcher_ ? newobject_fromdictionary(patcher_, d) : nullptr;
        object_free(d);
        // A null patcher or box ends as a null box_, which make() returns. Tests that pass on to
        // view() need a box, so several assert on the result first.
        box_ = static_cast<editor::t_codebox *>(b ? jbox_get_object(b) : nullptr);
        return box_;
    }
    // Needs a box from make(). The lock and zoom are filled in before the box hears of the view,
    // so it can read valid values while it builds its editor; the window exists by then too,
    // because v_setcontained uses it.
    CbView *view(long locked = 0) {
        auto *v = static_cast<CbView *>(object_alloc(view_class()));
        v->locked = locked;
        v->zoomfactor = 1;
        object_register(gensym("nobox"), symbol_unique(), v);  // views are registered: attached boxes hear them
        v->window = new juce::DocumentWindow("view", juce::Colours::white, 0);
        v->window->setUsingNativeTitleBar(true);
        // Windows are staggered by 30 pixels, the first at x 100 and the second at 130, so that
        // two views do not cover each other exactly.
        v->window->setBounds(100 + 30 * int(views_.size()), 100, 200, 200);
        views_.push_back(v);
        object_method(box_, gensym("newpatcherview"), v);
        // Sets the content to 200 by 200, not the window's outer size. The pixel positions in the
        // tests below count on that size.
        v->window->setContentComponentSize(200, 200);
        v->window->setVisible(true);
        pump(40);
        return v;
    }
    // Each view has a component of its own, so the view picks which editor a test talks to. ed()
    // dereferences the result directly and needs a view that is still attached.
    editor::CodeBoxComponent *comp(CbView *v) { return editor::codebox_component(box_, v); }
    juce::CodeEditorComponent &ed(CbView *v) { return comp(v)->textEditor().editor(); }

    // Borrowed: the box belongs to patcher_ and is freed with it, never on its own.
    editor::t_codebox *box_ = nullptr;
    void *patcher_ = nullptr;
    std::vector<CbView *> views_;
};

TEST_F(CodeBoxTest, ANewBoxIsEmptyColouredAsScriptAndLabelled) {
    ASSERT_NE(make(), nullptr);
    CbView *v = view();
    EXPECT_EQ(comp(v)->textEditor().wholeText(), "");
    EXPECT_NE(dynamic_cast<editor::JSCodeTokeniser *>(comp(v)->textEditor().tokeniser.get()), nullptr);
    const juce::Image img = snapshot(*comp(v));
    // Only the right half of the top 17 pixels is read, so the label has to stand there.
    const std::string read = ocr(img.getClippedImage({100, 0, 100, 17}), 6);
    EXPECT_TRUE(ocr_contains(read, "CodeBox")) << "[" << read << "]";
    // The editor sits inside the frame: margins, title bar and bottom bar.
    EXPECT_EQ(box_->margin, 4);
    // At 200 by 200 a margin of 4 on both sides leaves a width of 192. The editor starts at y 16
    // and is 168 high, so it ends at 184 and leaves 16 for the bottom bar.
    EXPECT_EQ(comp(v)->textEditor().annotations->getBounds(), juce::Rectangle<int>(4, 16, 192, 168));
}

// With the shipped theme the box's script draws keywords and comments in two
// distinct colours, and the gutter draws line numbers.
TEST_F(CodeBoxTest, ShippedThemeColoursItsScript) {
    ASSERT_NE(make("var abc = 1; // note"), nullptr);
    CbView *v = view();
    object_attr_setfloat(box_, gensym("fontsize"), 16);
    v->window->setContentComponentSize(400, 200);
    auto &e = comp(v)->textEditor().editor();
    // Moves the caret to offset 20, behind the comment, so that it is not drawn among the keyword
    // pixels counted below.
    e.moveCaretTo({e.document(), e.document().getNumCharacters()}, false);
    pump(40);
    const juce::Image img = snapshot(e);
    // The box runs from the left edge of character from to the left edge of character to, so to is
    // exclusive: 0 to 3 covers "var", 13 to 20 covers "// note". Clipping to the image keeps the
    // pixel loop inside it.
    auto chars = [&](int from, int to) {
        auto a = e.getCharacterBounds({e.document(), 0, from});
        auto b = e.getCharacterBounds({e.document(), 0, to});
        return a.withRight(b.getX()).getIntersection(img.getBounds());
    };
    // Counts pixels whose red, green and blue each lie within 20 of the wanted colour. An exact
    // match would miss glyph edges that are blended with the background.
    auto count = [&](juce::Rectangle<int> box, juce::Colour c) {
        int n = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x) {
                const juce::Colour p = img.getPixelAt(x, y);
                if (std::abs(p.getRed() - c.getRed()) <= 20 && std::abs(p.getGreen() - c.getGreen()) <= 20 &&
                    std::abs(p.getBlue() - c.getBlue()) <= 20)
                    ++n;
            }
        return n;
    };
    const juce::Colour keyword = themes::colour("jed_js_keyword"), comment = themes::colour("jed_js_comment");
    // With equal colours the zero counts below could not hold, so the test stops here instead.
    ASSERT_NE(keyword, comment);
    EXPECT_GT(count(chars(0, 3), keyword), 5);
    EXPECT_EQ(count(chars(0, 3), comment), 0);
    EXPECT_GT(count(chars(13, 20), comment), 5);
    EXPECT_EQ(count(chars(13, 20), keyword), 0);
    EXPECT_GT(count({0, 0, 35, e.getLineHeight()}, themes::colour("jed_linenumber_text")), 3);
}

TEST_F(CodeBoxTest, SavingStoresTheFirstViewsText) {
    ASSERT_NE(make("let a = 1;"), nullptr);
    CbView *first = view(), *second = view();
    EXPECT_EQ(comp(second)->textEditor().wholeText(), "let a = 1;");
    // Each insertion goes to the start of its own editor, so the two texts now differ. The save
    // must pick the first view's "first let a = 1;" and leave out what was typed in the second.
    ed(first).insertTextAtCaret("first ");
    ed(second).insertTextAtCaret("second ");
    EXPECT_EQ(object_attr_getlong(box_, gensym("dirty")), 1);
    dictionary *saved = dictionary_new();
    object_method(box_, gensym("jsave"), saved);
    const char *code = nullptr;
    ASSERT_EQ(dictionary_getstring(saved, gensym("code"), &code), 0);
    // Compared before the dictionary is freed, as the pointer came from it.
    EXPECT_STREQ(code, "first let a = 1;");
    object_free(saved);
}

TEST_F(CodeBoxTest, ReadOnlyFollowsTheViewsLockUnlessInADrawerOrSidebar) {
    make();
    CbView *v = view(1);
    EXPECT_TRUE(ed(v).isReadOnly());
    // Set through the attribute call instead of the field, so that the box, attached to the
    // registered view, is told of the change.
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_FALSE(ed(v).isReadOnly());
    // The mode is switched on while the view is unlocked; locking it afterwards must then leave
    // the editor editable.
    object_attr_setlong(box_, gensym("drawermode"), 1);
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_FALSE(ed(v).isReadOnly());
    object_attr_setlong(box_, gensym("drawermode"), 0);
    object_attr_setlong(box_, gensym("insidebar"), 1);
    // A fresh view, opened after insidebar was set, is read-only from the start and stays so when
    // its lock is lifted.
    CbView *bar = view(1);
    EXPECT_TRUE(ed(bar).isReadOnly());
    object_attr_setlong(bar, gensym("locked"), 0);
    EXPECT_TRUE(ed(bar).isReadOnly());
}

TEST_F(CodeBoxTest, HighlightRangeSelects) {
    make();
    CbView *v = view();
    atom code;
    void *s = object_new(gensym("nobox"), gensym("string"), "hello world\nline two\nthree");
    atom_setobj(&code, s);
    object_method(box_, gensym("setcode"), s);
    if (s) object_free(s);
    // The arguments are start line, start column, end line and end column, all counted from 0. The
    // lines of the text start at offsets 0, 12 and 21, and the text ends at 26.
    auto range = [&](long a, long b, long c, long d) {
        atom args[4], rv;
        atom_setlong(&args[0], a);
        atom_setlong(&args[1], b);
        atom_setlong(&args[2], c);
        atom_setlong(&args[3], d);
        object_method_typed(box_, gensym("highlight_range"), 4, args, &rv);
        return ed(v).getHighlightedRegion();
    };
    EXPECT_EQ(range(0, 0, 0, 5), juce::Range<int>(0, 5));
    EXPECT_EQ(range(2, 0, 1, 0), juce::Range<int>(21, 21));
    EXPECT_EQ(ed(v).getCaretPos().getLineNumber(), 2);
    EXPECT_EQ(range(1, -3, 9, 0), juce::Range<int>(12, 26));
}

TEST_F(CodeBoxTest, ZoomDoublesTheFontHeight) {
    make();
    CbView *v = view();
    const float base = ed(v).getFont().getHeight();
    // Writing the field announces nothing, so the box has to be told with notifyzoom.
    v->zoomfactor = 2;
    object_method(box_, gensym("notifyzoom"), v);
    EXPECT_FLOAT_EQ(ed(v).getFont().getHeight(), 2 * base);
    // The editor's top is 16 at zoom 1, so it is 32 at zoom 2: the frame scales along with the
    // font.
    EXPECT_EQ(comp(v)->textEditor().annotations->getY(), 32);
}

TEST_F(CodeBoxTest, CtrlReturnAndTheCompileButtonSendCompile) {
    make();
    CbView *v = view();
    auto *target = static_cast<Target *>(object_alloc(target_class()));
    target->compiles = 0;
    object_method(box_, gensym("compile"));  // no target: nothing
    editor::codebox_settarget(box_, target);
    v->window->toFront(true);
    ed(v).grabKeyboardFocus();
    pump(30);
    juce::KeyPress ctrlReturn(juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0);
    // Through the window's peer when the editor holds the focus (a display
    // without a window manager may leave the focus elsewhere): the key then
    // goes to the editor as the peer would deliver it.
    if (ed(v).hasKeyboardFocus(true) && v->window->getPeer())
        v->window->getPeer()->handleKeyPress(ctrlReturn);
    else
        ed(v).keyPressed(ctrlReturn);
    pump(30);
    EXPECT_EQ(target->compiles, 1);
    click(*comp(v), comp(v)->buttonArea().getCentre());
    EXPECT_EQ(target->compiles, 2);
    // A click elsewhere on the frame is no compile request.
    click(*comp(v), {100, 195});
    // The point (100, 195) is in the bottom bar, which begins at y 184, but outside the button, so
    // the count stays at 2.
    EXPECT_EQ(target->compiles, 2);
    // The box lives until TearDown, longer than the target, so its pointer is cleared before the
    // target is freed.
    editor::codebox_settarget(box_, nullptr);
    object_free(target);
}

TEST_F(CodeBoxTest, ErrorsReachEveryViewAndNewOnes) {
    make();
    CbView *first = view();
    dictionary *d = dictionary_sprintf("@type error @msg oops");
    atom a, rv;
    atom_setobj(&a, d);
    object_method_typed(box_, gensym("seterror"), 1, &a, &rv);
    object_free(d);
    // Opened after the error arrived, so its annotation can only come from what the box has kept.
    CbView *second = view();
    EXPECT_EQ(comp(first)->textEditor().annotations->annotations().size(), 1u);
    EXPECT_EQ(comp(second)->textEditor().annotations->annotations().size(), 1u);
    object_method_typed(box_, gensym("clearerrors"), 0, nullptr, &rv);
    EXPECT_TRUE(comp(second)->textEditor().annotations->annotations().empty());
}

// The box's font is a box attribute: a size picked in the Fonts window for the
// selected box reaches every view's editor, whose text is drawn larger.
TEST_F(CodeBoxTest, ASizePickedInTheFontsWindowRedrawsTheBoxsTextLarger) {
    // The symbol's object is swapped for this test and put back at its end, so that later tests
    // find the earlier value.
    void *saved_kiv = gensym("kiv")->thing;
    gensym("kiv")->thing = kivobject_init();
    make("MMMM WWWW\nMMMM WWWW\n");
    object_attr_setsym(box_, gensym("fontname"), gensym("DejaVu Sans Mono"));
    object_attr_setfloat(box_, gensym("fontsize"), 10);
    CbView *v = view();
    const float height = ed(v).getFont().getHeight();
    auto text_ink = [&] {
        const juce::Image img = snapshot(ed(v));
        return ink(img, img.getBounds(), ed(v).findColour(juce::CodeEditorComponent::backgroundColourId));
    };
    const int before = text_ink();
    ASSERT_GT(before, 0);

    // As a patcher view with the box selected gives it to the panel.
    atom target;
    atom_setobj(&target, box_);
    object_method(fontpanel_getshared(), gensym("set"), reinterpret_cast<void *>(1L), &target, nullptr);
    object_method(fontpanel_getshared(), gensym("show"));
    juce::Component *c = nullptr;
    object_method(jucefontpanel_get(), gensym("getcomponent"), &c);
    auto *panel = dynamic_cast<FontPanelComponent *>(c);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->currentFamily(), "DejaVu Sans Mono");
    // indexOf gives -1 when the list has no "24", which the assertion catches before a row is
    // selected.
    const int row = panel->sizeModel().getItems().indexOf("24");
    ASSERT_GE(row, 0);
    panel->sizeList().selectRow(row);  // as a click on the row
    pump(40);

    EXPECT_EQ(object_attr_getfloat(box_, gensym("fontsize")), 24);
    // Going from size 10 to 24 scales the font height by 2.4, with a little room for rounding.
    EXPECT_NEAR(ed(v).getFont().getHeight(), height * 2.4f, 0.1f);
    EXPECT_GT(text_ink(), before * 3 / 2) << "the text is drawn larger";

    // The panel's targets are emptied first, so that it no longer refers to the box, which
    // TearDown frees later.
    fontpanel_settargets(0, nullptr);
    if (void *w = jucefontpanel_existing()) object_free(w);
    fontpanel_reset_for_tests();
    gensym("kiv")->thing = saved_kiv;
}

}  // namespace
}  // namespace kiv::test
