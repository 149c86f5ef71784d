// The small C services of patchers: a cord made in one of the box colours,
// the old-format box font, and the class test of an object's box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

#include "boxes/box.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/fontinfo.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcherfixture.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Each test loads a small patcher from text, finds its boxes by id and calls one service, then
// reads the outcome from the cord, the out-parameters or the return value. Return values differ
// between the services: making a cord gives 0, or -1 when refused; the font query gives back the
// font number it was passed, or 0 once the patcher's own font is used; the class test gives 1 or
// 0.
symbol *S(const char *t) { return gensym(t); }

class PatcherExtrasTest : public LoadedPatchersTest {};

// Channels are floating point, so they are compared within a small tolerance. Alpha counts as
// well.
bool same(const jrgba &a, const jrgba &b) {
    return std::abs(a.red - b.red) < 1e-6 && std::abs(a.green - b.green) < 1e-6 && std::abs(a.blue - b.blue) < 1e-6 &&
           std::abs(a.alpha - b.alpha) < 1e-6;
}

TEST_F(PatcherExtrasTest, AColouredCordTakesItsBoxColourAndCanBeHidden) {
    // Outlets and inlets 0 to 7 leave room for the plain cord at 7 and for one cord per case from
    // 0 up.
    jpatcher *p = load(patcher_file("", {cordbox_json("src", 10, 10, "obj-1", 1, 8), cordbox_json("dst", 10, 100, "obj-2", 8, 1)}));
    ASSERT_NE(p, nullptr);
    jbox *src = jpatcher_getboxbyid(p, S("obj-1")), *dst = jpatcher_getboxbyid(p, S("obj-2"));
    ASSERT_TRUE(src && dst);
    // The colour a plain cord has.
    void *plain = jpatcher_connectboxes(p, src, 7, dst, 7);
    ASSERT_NE(plain, nullptr);
    jrgba plaincolor{};
    jpatchline_get_color(plain, &plaincolor);
    const jrgba white{1, 1, 1, 1};
    // Index 0 keeps the plain colour and 1 is white. From 2 the box colours follow, shifted by
    // two, so 3 gives `box_colors[1]` and 17 gives `box_colors[15]`; 18 is white again.
    struct Case {
        long index;
        long hidden;
        jrgba color;
    } const cases[] = {{0, 0, plaincolor},      {1, 0, white}, {2, 1, box_colors[0]},
                       {3, 0, box_colors[1]}, {17, 0, box_colors[15]}, {18, 1, white}};
    // Moves on with each case, because a second cord between the same outlet and inlet is refused.
    long inlet = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(jpatcher_connectcolored(p, src, inlet, dst, inlet, nullptr, c.index, c.hidden), 0);
        void *cord = nullptr;
        // The call returns only a status, so the new cord is looked up by its destination. One
        // cord per inlet makes the match unique.
        for (void *l : list_items(p->lines))
            if (jpatchline_get_inletnum(l) == inlet && jpatchline_get_box2(l) == dst) cord = l;
        ASSERT_NE(cord, nullptr);
        jrgba got{};
        jpatchline_get_color(cord, &got);
        EXPECT_TRUE(same(got, c.color)) << got.red << " " << got.green << " " << got.blue;
        EXPECT_EQ(jpatchline_get_hidden(cord), c.hidden ? 1 : 0);
        ++inlet;
    }
    // The same cord again cannot be made.
    EXPECT_EQ(jpatcher_connectcolored(p, src, 0, dst, 0, nullptr, 3, 0), -1);
    EXPECT_EQ(jpatcher_connectcolored(nullptr, src, 0, dst, 0, nullptr, 3, 0), -1);
}

TEST_F(PatcherExtrasTest, TheBoxFontIsTheFontNumbersUntilThePatcherHasOne) {
    jpatcher *p = load(patcher_file("", {}));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->legacyfont, nullptr);
    // A marker value: it is still -1 after the first call if the size was left untouched.
    short size = -1;
    symbol *name = nullptr;
    EXPECT_EQ(jpatcher_getboxfont(p, 3, &size, &name), 3);
    EXPECT_EQ(name, fontinfo_getname(3));
    EXPECT_EQ(size, -1) << "no size without a font of its own";
    p->legacyfont->number = 4;
    p->legacyfont->name = S("Courier");
    p->legacyfont->size = 12.7;
    EXPECT_EQ(jpatcher_getboxfont(p, 3, &size, &name), 0);
    // The fraction is cut off, not rounded: 12.7 gives 12.
    EXPECT_EQ(size, 12);
    EXPECT_EQ(name, S("Courier"));
    EXPECT_EQ(jpatcher_getboxfont(p, 3, nullptr, &name), 0) << "the size is optional";
    p->legacyfont->number = -1;
}

// An object that names a box in its "box" attribute.
struct Pointer {
    object_header header;
    void *box;
};

TEST_F(PatcherExtrasTest, AnObjectsBoxIsTestedByTheClassOfWhatItHolds) {
    // A static, so the class is registered once per process even if the test is repeated.
    static class_record *c = [] {
        class_record *r = class_new("boxpointer", nullptr, nullptr, long(sizeof(Pointer)), nullptr, 0);
        class_addattr(r, attr_offset_new("box", S("object"), 0, nullptr, nullptr, long(offsetof(Pointer, box))));
        class_register(S("nobox"), r);
        return r;
    }();
    jpatcher *p = load(patcher_file("", {ldbox_json("held", 10, 10, "obj-1"), cordbox_json("other", 10, 60, "obj-2")}));
    ASSERT_NE(p, nullptr);
    jbox *held = jpatcher_getboxbyid(p, S("obj-1"));
    ASSERT_NE(held, nullptr);
    symbol *heldclass = object_classname(jbox_get_object(held));
    auto *x = static_cast<Pointer *>(object_alloc(c));
    // The class has no constructor, so the field is filled by hand. The attribute reads it through
    // its offset.
    x->box = held;
    EXPECT_EQ(object_boxclassis(x, heldclass), 1);
    // A "cordbox" does exist in this patcher, but it is not the box that `x` points to.
    EXPECT_EQ(object_boxclassis(x, S("cordbox")), 0);
    x->box = nullptr;
    EXPECT_EQ(object_boxclassis(x, heldclass), 0) << "no box";
    EXPECT_EQ(object_boxclassis(held, heldclass), 0) << "a box without such an object";
    EXPECT_EQ(object_boxclassis(nullptr, heldclass), 0);
    // The fixture does not know this object, so it is freed here. The class has no free function,
    // and the box stays with its patcher.
    object_free(x);
}

}  // namespace
