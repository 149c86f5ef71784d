// The control box made for one of a box's messages or attributes: its kind
// and text per name, its place 30 units above the box, the cord to the box's
// inlet 0, and that the whole is undone in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kernel/scheduler.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "support/support.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::vector<jbox *> boxes_of(jpatcher *p) {
    std::vector<jbox *> out;
    for (long k = 0, n = linklist_getsize(p->boxes); k < n; ++k)
        out.push_back(static_cast<jbox *>(linklist_getindex(p->boxes, k)));
    return out;
}

void *quiet(void *) { return nullptr; }
void *two(void *, long, double) { return nullptr; }

class ControlBoxTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Methods of the test box with no and with two declared arguments.
        class_record *c = class_findbyname(S("box"), S("vbox"));
        ASSERT_NE(c, nullptr);
        if (!class_mess(c, S("hattrui_quiet"))) {
            class_addmethod(c, as_method(&quiet), "hattrui_quiet", 0);
            class_addmethod(c, as_method(&two), "hattrui_two", atomtype_long, atomtype_float, 0);
        }
    }
};

TEST_F(ControlBoxTest, EachNameGetsItsKindOfBoxAboveTheBoxConnectedToItsLeftInletInOneUndoStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("target", 100, 100)}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 0);
    jbox *b = box(p, "target");
    ASSERT_NE(b, nullptr);
    struct Case {
        const char *name, *kind, *attr, *text;
    };
    const Case cases[] = {
        {"bang", "button", nullptr, nullptr},
        {"int", "number", nullptr, nullptr},
        {"float", "flonum", nullptr, nullptr},
        {"patching_rect", "attrui", "patching_rect", nullptr},   // a box attribute
        {"hattrui_quiet", "message", nullptr, "hattrui_quiet"},      // a method without arguments
        {"hattrui_two", "message", nullptr, "hattrui_two $1 $2"},    // one marker per argument
        {"bringtofront", "message", nullptr, "bringtofront $1"},     // any arguments: one marker
        {"hattrui nosuch", "message", nullptr, "hattrui nosuch $1"},  // no method: one marker, the name one atom
    };
    double now = 5e7;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        systimer_settime(now += 1000);  // no merging with the step before
        const std::vector<jbox *> before = boxes_of(p);
        const long cords = linklist_getsize(p->lines);
        auto *made = static_cast<jbox *>(jbox_makeattrui(b, v, 0, S(k.name)));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(boxes_of(p).size(), before.size() + 1);
        EXPECT_EQ(object_classname(made), S(k.kind));
        if (k.attr) EXPECT_EQ(object_attr_getsym(made, S("attr")), S(k.attr));
        if (k.text) EXPECT_EQ(kiv::test::attr_text(made, "text"), k.text);
        rect r{};
        jbox_get_patching_rect(made, &r);
        EXPECT_EQ(r.x, 100);
        EXPECT_EQ(r.y, 70) << "30 above the box";
        ASSERT_EQ(linklist_getsize(p->lines), cords + 1);
        auto *cord = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
        EXPECT_EQ(cord->box1, made);
        EXPECT_EQ(cord->outletnum, 0);
        EXPECT_EQ(cord->box2, b);
        EXPECT_EQ(cord->inletnum, 0);
        systimer_settime(now += 1000);
        jpatchercontroller_undo(p->controller);
        EXPECT_EQ(boxes_of(p), before) << "one undo step takes box and cord away";
        EXPECT_EQ(linklist_getsize(p->lines), cords);
    }
    EXPECT_EQ(jbox_makeattrui(nullptr, v, 0, S("bang")), nullptr);
    EXPECT_EQ(jbox_makeattrui(b, v, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace kiv::test
