// A font picked in the Fonts window, applied by the font panel to box
// targets: the boxes whose font differs change together as one undo step,
// and a font every box already has records nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "objects/fontpanel.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

class FontPanelBoxesTest : public ViewTest {
protected:
    void TearDown() override {
        fontpanel_settargets(0, nullptr);
        fontpanel_reset_for_tests();
        ViewTest::TearDown();
    }
    std::string font(jpatcher *p, const char *id) { return object_attr_getsym(box(p, id), gensym("fontname"))->name; }
};

TEST_F(FontPanelBoxesTest, ChangedBoxesTakeTheFontInOneUndoStepAndAnEqualFontRecordsNothing) {
    jpatcher *p = load(patcher_text(
        R"("rect":[50.0,60.0,500.0,300.0])",
        {R"({"box":{"kivclass":"message","id":"a","patching_rect":[20,20,200,24],"fontname":"Lato","fontsize":12,"text":"a"}})",
         R"({"box":{"kivclass":"message","id":"b","patching_rect":[20,60,200,24],"fontname":"DejaVu Sans","fontsize":12,"text":"b"}})"}));
    ASSERT_NE(p, nullptr);
    for (const char *id : {"a", "b"}) object_attr_setfloat(box(p, id), gensym("fontsize"), 12.0);
    atom targets[2];
    atom_setobj(&targets[0], box(p, "a"));
    atom_setobj(&targets[1], box(p, "b"));
    fontpanel_settargets(2, targets);
    CommonFont common;
    ASSERT_TRUE(fontpanel_getcommonfont(common));
    EXPECT_EQ(common.differ, 1) << object_attr_getfloat(box(p, "a"), gensym("fontsize")) << " "
                                << object_attr_getfloat(box(p, "b"), gensym("fontsize"));  // names differ only
    ASSERT_FALSE(jpatchercontroller_canundo(p->controller));

    atom v;
    atom_setsym(&v, gensym("Lato"));
    EXPECT_EQ(fontpanel_applyfont(gensym("fontname"), 1, &v), 1);
    EXPECT_EQ(font(p, "a"), "Lato");
    EXPECT_EQ(font(p, "b"), "Lato");
    ASSERT_TRUE(jpatchercontroller_canundo(p->controller));
    jpatchercontroller_undo(p->controller);
    EXPECT_FALSE(jpatchercontroller_canundo(p->controller));
    EXPECT_EQ(font(p, "b"), "DejaVu Sans");

    // Both boxes already have the font: no step.
    atom_setsym(&v, gensym("DejaVu Sans"));
    object_attr_setsym(box(p, "a"), gensym("fontname"), gensym("DejaVu Sans"));
    const bool before = jpatchercontroller_canundo(p->controller) != 0;
    EXPECT_EQ(fontpanel_applyfont(gensym("fontname"), 1, &v), 0);
    EXPECT_EQ(jpatchercontroller_canundo(p->controller) != 0, before);
}

}  // namespace
}  // namespace kiv::test
