// The Arrange menu's commands on a view: each is enabled when the selection
// gives it something to do, moves the selected boxes as its menu item says,
// and is undone in one step named after its item; Colors... opens the Colors
// window while boxes are selected.
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kiv/attrstate.h"
#include "kiv/patcherview.h"
#include "objects/colorpanel.h"
#include "support/ui/shippedinterface.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::string obj(const char *id, const char *text, double x, double y, double w) {
    return std::string(R"({"box":{"kivclass":"newobj","id":")") + id + R"(","text":")" + text +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
           ",22]}}";
}

class ArrangeCommandsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) return;
        // The undo steps are named after the shipped menu items.
        ASSERT_EQ(load_shipped_interface(), 0);
        p = load(patcher_text("", {obj("a", "print one", 30, 40, 80), obj("b", "print two", 150, 90, 60),
                                   obj("c", "print three", 270, 140, 100)}));
        v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
    }
    void select(std::initializer_list<const char *> ids) {
        v->canvas->clearSelection();
        for (const char *id : ids) patcherview_selectbox(v, box(p, id));
    }
    rect at(const char *id) {
        rect r{};
        jbox_get_patching_rect(box(p, id), &r);
        return r;
    }
    void run(const char *command) {
        atom rv;
        object_method_typed(v, S(command), 0, nullptr, &rv);
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
};

// Each command moves the selected boxes as its item says, in one undo step
// named after the item; Undo puts every box back.
TEST_F(ArrangeCommandsTest, EachCommandArrangesTheSelectionInOneUndoStep) {
    NEED_DISPLAY();
    struct Case {
        const char *command, *undo_name;
        double ax, ay, bx, by, cx, cy;
    };
    const Case cases[] = {
        // A row (wider than tall): every box at the height of the leftmost.
        {"lineup", "Align", 30, 40, 150, 40, 270, 40},
        {"align_left", "Align Edges Left", 30, 40, 30, 90, 30, 140},
        {"align_right", "Align Edges Right", 290, 40, 310, 90, 270, 140},
        {"align_center", "Align Edges Center", 160, 40, 170, 90, 150, 140},
        {"align_top", "Align Edges Top", 30, 40, 150, 40, 270, 40},
        {"align_bottom", "Align Edges Bottom", 30, 140, 150, 140, 270, 140},
        {"align_middle", "Align Edges Middle", 30, 90, 150, 90, 270, 90},
        // Spans 30..370 holding 240 of widths: gaps of 50.
        {"distribute_horizontally", "Distribute Horizontally", 30, 40, 160, 90, 270, 140},
        {"distribute_vertically", "Distribute Vertically", 30, 40, 150, 90, 270, 140},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        select({"a", "b", "c"});
        EXPECT_EQ(object_commandenabled(v, S(c.command)), 1);
        run(c.command);
        EXPECT_EQ(at("a").x, c.ax);
        EXPECT_EQ(at("a").y, c.ay);
        EXPECT_EQ(at("b").x, c.bx);
        EXPECT_EQ(at("b").y, c.by);
        EXPECT_EQ(at("c").x, c.cx);
        EXPECT_EQ(at("c").y, c.cy);
        EXPECT_STREQ(jpatchercontroller_topundoname(p->controller), c.undo_name);
        jpatchercontroller_undo(p->controller);
        EXPECT_EQ(at("a").x, 30);
        EXPECT_EQ(at("b").x, 150);
        EXPECT_EQ(at("b").y, 90);
        EXPECT_EQ(at("c").y, 140);
    }
}

// The commands are greyed where they cannot act: too few boxes selected, a
// locked patcher.
TEST_F(ArrangeCommandsTest, CommandsAreGreyedWhereTheyCannotAct) {
    NEED_DISPLAY();
    select({});
    for (const char *c : {"lineup", "align_left", "distribute_vertically", "bfront", "fixwidth", "editcolors"})
        EXPECT_EQ(object_commandenabled(v, S(c)), 0) << c << " with nothing selected";
    select({"a"});
    for (const char *c : {"bfront", "back", "fixwidth", "setdefaults", "includebg", "editcolors"})
        EXPECT_EQ(object_commandenabled(v, S(c)), 1) << c << " with one box";
    for (const char *c : {"lineup", "align_top"}) EXPECT_EQ(object_commandenabled(v, S(c)), 0) << c << " with one box";
    select({"a", "b"});
    EXPECT_EQ(object_commandenabled(v, S("align_top")), 1);
    EXPECT_EQ(object_commandenabled(v, S("distribute_horizontally")), 0) << "distributing needs three boxes";
    select({"a", "b", "c"});
    object_attr_setlong(v, S("locked"), 1);
    for (const char *c : {"lineup", "align_left", "distribute_vertically", "bfront", "editcolors"})
        EXPECT_EQ(object_commandenabled(v, S(c)), 0) << c << " in a locked patcher";
}

// Bring to Front and Send to Back change the stacking order, one undo step each.
TEST_F(ArrangeCommandsTest, StackingCommandsReorderTheBoxes) {
    NEED_DISPLAY();
    select({"a"});
    run("bfront");
    auto last = [&] {
        void *b = jpatcher_get_firstobject(p), *l = nullptr;
        for (; b; b = jbox_get_nextobject(b)) l = b;
        return l;
    };
    EXPECT_EQ(last(), box(p, "a"));
    EXPECT_STREQ(jpatchercontroller_topundoname(p->controller), "Bring to Front");
    select({"c"});
    run("back");
    EXPECT_EQ(jpatcher_get_firstobject(p), box(p, "c"));
}

// Colors... opens the Colors window.
TEST_F(ArrangeCommandsTest, ColorsOpensTheColorsWindow) {
    NEED_DISPLAY();
    select({"b"});
    ASSERT_EQ(object_commandenabled(v, S("editcolors")), 1);
    run("editcolors");
    EXPECT_TRUE(colorpanel_shown());
    // Closed again, so that no later test finds the window.
    if (void *w = colorpanel_window()) object_method(w, S("wclose"));
}

}  // namespace
}  // namespace kiv::test
