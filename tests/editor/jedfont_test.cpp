// A text window as a client of the Fonts window: its font-panel attributes
// and commands, and a size picked in the real Fonts window redrawing its text
// larger.
#include "app/preferences.h"
#include "editor/jedfixture.h"
#include "kiv/attrstate.h"
#include "kiv/sysmem.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

// Runs a text window as a client of the Fonts window: a font is set through the panel's functions
// or picked in its size list, and the tests read it back from the window's attributes, its editor
// and the drawn pixels. The fixture puts a kiv object behind the symbol "kiv" for each test and
// restores the former one afterwards. The panel is shared by the windows, so it is taken down
// before the base fixture frees them.
class JedFontTest : public JedTest {
protected:
    void SetUp() override {
        JedTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // too.
        if (IsSkipped()) return;
        saved_kiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = kivobject_init();
    }
    void TearDown() override {
        // After a skip saved_kiv_ was never filled, and restoring it would overwrite the symbol's
        // object with null.
        if (started_) {
            // The targets go first, so the panel refers to no window by the time the windows are
            // freed.
            fontpanel_settargets(0, nullptr);
            if (void *w = jucefontpanel_existing()) object_free(w);
            fontpanel_reset_for_tests();
            gensym("kiv")->thing = saved_kiv_;
        }
        JedTest::TearDown();
    }
    static FontPanelComponent *chooser() {
        juce::Component *c = nullptr;
        object_method(jucefontpanel_get(), gensym("getcomponent"), &c);
        // The cast gives null when the panel has no such component, so callers check the result
        // before using it.
        return dynamic_cast<FontPanelComponent *>(c);
    }
    // The dark pixels of the editor's text area.
    static int text_ink(editor::t_jed *x) {
        juce::Component &e = ed(x)->editor();
        const juce::Image img = snapshot(e);
        return ink(img, img.getBounds(), juce::Colours::white);
    }
    void *saved_kiv_ = nullptr;
};

TEST_F(JedFontTest, ATextWindowIsAFontClientOfItsOwnFont) {
    editor::t_jed *x = jed();
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("fonttarget"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(av), x) << "the window edits its own font";
    // The atoms were allocated by the getter and are the caller's to free.
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(x, gensym("fontpanel_isclientwindow")), 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("fontpanel_isfixedwidth")), 1) << "fixed-width families are offered";
    for (const char *cmd : {"showfontpanel", "hidefontpanel"})
        EXPECT_EQ(object_method(x, gensym("updatecommand"), gensym(cmd)), reinterpret_cast<void *>(1)) << cmd;

    // Each window keeps its own font.
    editor::t_jed *y = jed();
    // This stores the font, and fontinfochanged then applies it to the editor. Face 1 is bold, as
    // the check on the editor's font shows.
    fontpanel_setobjectfont(x, gensym("DejaVu Sans Mono"), 20, 1);
    object_method(x, gensym("fontinfochanged"));
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_getobjectfont(x, &name, &size, &face);
    EXPECT_EQ(name, gensym("DejaVu Sans Mono"));
    EXPECT_EQ(size, 20);
    EXPECT_EQ(face, 1);
    EXPECT_GT(ed(x)->editor().getFont().getHeight(), ed(y)->editor().getFont().getHeight());
    EXPECT_TRUE(ed(x)->editor().getFont().isBold());
    EXPECT_NE(object_attr_getfloat(y, gensym("fontsize")), 20);
}

TEST_F(JedFontTest, ASizePickedInTheFontsWindowRedrawsTheTextLarger) {
    editor::t_jed *x = shown("MMMM WWWW\nMMMM WWWW\n");
    // A known starting size makes the later ratio exact: from 10 to 24 the height grows by 24 / 10
    // = 2.4.
    fontpanel_setobjectfont(x, gensym("DejaVu Sans Mono"), 10, 0);
    object_method(x, gensym("fontinfochanged"));
    pump(40);
    const float height = ed(x)->editor().getFont().getHeight();
    const int before = text_ink(x);
    // With no ink at the start, a single pixel would satisfy the comparison at the end.
    ASSERT_GT(before, 0);

    command(x, "showfontpanel");
    FontPanelComponent *panel = chooser();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isShowing());
    EXPECT_EQ(panel->currentFamily(), "DejaVu Sans Mono") << "the window's own font is shown";
    EXPECT_EQ(panel->sizeField().getText(), "10");
    // The row is looked up by its text; indexOf gives -1 if the size is not listed.
    const int row = panel->sizeModel().getItems().indexOf("24");
    ASSERT_GE(row, 0);
    panel->sizeList().selectRow(row);  // as a click on the row
    pump(40);

    EXPECT_EQ(object_attr_getfloat(x, gensym("fontsize")), 24);
    EXPECT_NEAR(ed(x)->editor().getFont().getHeight(), height * 2.4f, 0.1f);
    // Half as much ink again is enough: from 200 pixels, more than 300 are needed.
    EXPECT_GT(text_ink(x), before * 3 / 2) << "the text is drawn larger";

    command(x, "hidefontpanel");
    // Hiding keeps the panel alive, so the pointer can still be asked; TearDown frees it.
    EXPECT_FALSE(panel->isShowing());
}

}  // namespace
}  // namespace kiv::test
