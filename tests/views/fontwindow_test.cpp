// The Fonts window object: its attributes, and the window shown on the font
// panel's targets, where a typeface clicked in the real window reaches them.

#include <gtest/gtest.h>

#include <string>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Gives each test a freshly made kiv object bound to the global symbol and, afterwards, takes down
// the shared Fonts window with its targets, so no test starts from a window or targets left by
// another.
class FontWindowTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        saved_kiv = gensym("kiv")->thing;
        gensym("kiv")->thing = kivobject_init();
    }
    void TearDown() override {
        // The targets are dropped first, before the window is freed and before the base TearDown
        // deals with the views and patchers whose boxes they name.
        fontpanel_settargets(0, nullptr);
        // A test may end without having made the window, so a null result is passed over.
        if (void *w = jucefontpanel_existing()) object_free(w);
        fontpanel_reset_for_tests();
        ViewTest::TearDown();
        // The old binding comes back last, so the views torn down just above still find a kiv
        // object behind the symbol.
        gensym("kiv")->thing = saved_kiv;
    }
    void *saved_kiv = nullptr;
};

TEST_F(FontWindowTest, TitleReadsFontsAndTitleOrBackgroundCannotBeSet) {
    NEED_DISPLAY();
    void *w = jucefontpanel_get();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(object_attr_getsym(w, gensym("title")), gensym("Fonts"));
    atom a;
    atom_setsym(&a, gensym("Other"));
    EXPECT_EQ(object_attr_setvalueof(w, gensym("title"), 1, &a), -1);
    atom c[4];
    for (auto &v : c) atom_setfloat(&v, 0.5);
    EXPECT_EQ(object_attr_setvalueof(w, gensym("bgcolor"), 4, c), -1);
    // Never shown: the position reads 100, 100.
    long n = 0;
    // The zero count and null pointer leave the getter to allocate the atoms. They then belong to
    // the caller, who frees them below.
    atom *rect = nullptr;
    ASSERT_EQ(object_attr_getvalueof(w, gensym("windowrect"), &n, &rect), 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(rect), 100);
    EXPECT_EQ(atom_getfloat(rect + 1), 100);
    sysmem_freeptr(rect);
    EXPECT_EQ(jucefontpanel_get(), w);  // one window object
}

TEST_F(FontWindowTest, ShownOnTwoBoxesItPresetsTheirFontAndAClickedTypefaceChangesBoth) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        R"("rect":[50.0,60.0,500.0,300.0])",
        {R"({"box":{"kivclass":"message","id":"a","patching_rect":[20,20,200,24],"fontname":"Liberation Sans","text":"a"}})",
         R"({"box":{"kivclass":"message","id":"b","patching_rect":[20,60,200,24],"fontname":"Liberation Sans","text":"b"}})"}));
    ASSERT_NE(p, nullptr);
    atom targets[2];
    for (int i = 0; i < 2; ++i) {
        // The patcher text gives no size, so it is set here; 12.0 is what the size field must
        // later read as "12".
        object_attr_setfloat(box(p, i ? "b" : "a"), gensym("fontsize"), 12.0);
        atom_setobj(&targets[i], box(p, i ? "b" : "a"));
    }
    // The message is sent untyped, so the count of 2 is cast to a pointer-sized argument.
    object_method(fontpanel_getshared(), gensym("set"), reinterpret_cast<void *>(2L), targets, nullptr);
    object_method(fontpanel_getshared(), gensym("show"));
    juce::Component *c = nullptr;
    object_method(jucefontpanel_get(), gensym("getcomponent"), &c);
    auto *panel = dynamic_cast<FontPanelComponent *>(c);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isShowing());
    EXPECT_EQ(panel->currentFamily(), "Liberation Sans");
    EXPECT_EQ(panel->sizeField().getText(), "12");
    EXPECT_EQ(panel->familyList().getSelectedRow(), panel->familyModel().getItems().indexOf("Liberation Sans"));

    // A typeface chosen in the window: both boxes change, in one undo step.
    const int bold = panel->typefaceModel().getItems().indexOf("Bold");
    // indexOf gives -1 when the family has no Bold typeface, so the test stops here instead of
    // selecting row -1.
    ASSERT_GE(bold, 0);
    // No message loop runs before the checks, so both boxes must have changed by the time this
    // call returns.
    panel->typefaceList().selectRow(bold);  // as a click on the row
    for (const char *id : {"a", "b"})
        EXPECT_EQ(object_attr_getsym(box(p, id), gensym("fontname")), gensym("Liberation Sans Bold")) << id;
    ASSERT_TRUE(jpatchercontroller_canundo(p->controller));
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(object_attr_getsym(box(p, "b"), gensym("fontname")), gensym("Liberation Sans"));
    // The recent fonts hold the font shown.
    EXPECT_TRUE(dictionary_hasentry(fontpanel_getrecentfonts(0), gensym("Liberation Sans")));
}

// The Fonts window follows a patcher view's selection; Select All, which the
// view tells box by box, shows the new targets' font once, for all of them.
int g_setfont_calls = 0;
void (*g_setfont)(symbol *, symbol *, double, long) = nullptr;
// Counts the call and passes it on, so the panel still changes its font as usual. g_setfont must
// be filled in first, as it is called without a null check.
void counting_setfont(symbol *family, symbol *style, double size, long fixed) {
    ++g_setfont_calls;
    g_setfont(family, style, size, fixed);
}

TEST_F(FontWindowTest, SelectAllInTheClientViewShowsTheNewTargetsFontOnce) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(
        R"("rect":[50.0,60.0,500.0,300.0])",
        {R"({"box":{"kivclass":"comment","id":"a","patching_rect":[20,20,200,24],"fontname":"DejaVu Sans","text":"a"}})",
         R"({"box":{"kivclass":"comment","id":"b","patching_rect":[20,60,200,24],"fontname":"DejaVu Sans","text":"b"}})",
         R"({"box":{"kivclass":"comment","id":"c","patching_rect":[20,100,200,24],"fontname":"DejaVu Sans","text":"c"}})"}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    // The view stays the panel's client until the end of the test, where a null client lets go of
    // it before the fixture's teardown.
    fontpanel_setclient(v, true);
    object_method(fontpanel_getshared(), gensym("show"));
    FontChooserSeams &seams = fontpanel_chooser();
    ASSERT_NE(seams.setfont, nullptr);
    g_setfont = seams.setfont;
    seams.setfont = &counting_setfont;

    if (!canvas(v)->getContent()->hasKeyboardFocus(true)) canvas(v)->grabKeyboardFocus();
    juce::ComponentPeer *peer = canvas(v)->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    // The count starts from zero only now, so fonts set while the window was shown or the focus
    // moved are left out.
    g_setfont_calls = 0;
    // The key enters at the window's peer and travels to whatever holds the focus, which is why
    // the canvas had to have it first.
    peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    // seams refers to the panel's own record, so a counter left in it would go on being called
    // after this test.
    seams.setfont = g_setfont;
    EXPECT_EQ(fontpanel_gettargets(nullptr), 3) << "all three boxes";
    EXPECT_EQ(g_setfont_calls, 1);
    fontpanel_setclient(nullptr, false);
}

}  // namespace
}  // namespace kiv::test
