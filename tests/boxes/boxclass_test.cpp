// Tests of the common box attributes: their setters and what they read back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kernel/sysmem_internal.h"
#include "boxfixture.h"
#include "kiv/jfont.h"
#include "support/support.h"

namespace {

using kiv::test::box_dict;
using kiv::test::make_box;
using kiv::test::PatcherModel;

// Drives the common box attributes of one test box and compares what is stored with what is read
// back. The fixture makes a new patcher and box for each test; a test then writes through the
// attribute setters, the message calls or the jbox functions. Results are taken either from the
// box's fields or through the attribute getters, because the two can differ: a presentation
// rectangle, for example, is answered from the patching rectangle while presentation is off. Tests
// on names, layers and view notes also look at the patcher's side.
symbol *sym(const char *t) { return gensym(t); }

// The getter is called with a count of 0 and a null pointer, so it supplies the array and the
// caller frees it. A failed read gives an empty vector, which can't match the four numbers the
// tests expect.
std::vector<double> doubles(void *x, const char *attr) {
    long n = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(x, sym(attr), &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
    if (av) sysmem_freeptr(av);
    return out;
}

// The setters take a pointer to writable atoms, so callers keep the returned vector in a named
// variable until the call is over.
std::vector<atom> longs(std::initializer_list<int64_t> v) {
    std::vector<atom> out;
    for (int64_t x : v) {
        atom a;
        atom_setlong(&a, x);
        out.push_back(a);
    }
    return out;
}

// Both p and b are plain pointers that the fixture never frees itself. The tests count on the
// starting rectangle 20, 30, 100, 40, whose four different numbers make a mixed-up field visible.
class BoxAttributeTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::test::boxes_start();
        p = model.patcher();
        model.view(p);
        b = make_box(p, box_dict(R"({"patching_rect":[20,30,100,40],"id":"obj-1"})"));
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // The name goes into the box dictionary, so a clash is settled while the box is being made,
    // not by a later rename. It is pasted into the JSON unescaped and must hold no quote or
    // backslash.
    jbox *another(const char *varname) {
        std::string json = std::string(R"({"patching_rect":[0,0,50,20],"varname":")") + varname + "\"}";
        return make_box(p, box_dict(json.c_str()));
    }

    PatcherModel model;
    jpatcher *p = nullptr;
    jbox *b = nullptr;
};

// The cases run in table order on one box, and only the patching rectangle is put back between
// them. Colour, font and hidden values carry over, so a new case must set any starting value it
// depends on.
TEST_F(BoxAttributeTest, SettersGiveTheirDocumentedValues) {
    struct Case {
        const char *what;
        std::function<void(jbox *)> set;
        std::function<bool(jbox *)> holds;
    };
    // The decimal point in 255. makes these floating divisions; whole-number division would give 0
    // for both.
    const jrgba c15{1, 138 / 255., 215 / 255., 1};
    const std::vector<Case> cases = {
        {"patching_size 3 3 gives the minimum 10 10",
         [](jbox *x) {
             auto v = longs({3, 3});
             object_attr_setvalueof(x, sym("patching_size"), 2, v.data());
         },
         [](jbox *x) { return x->patching_rect.width == 10 && x->patching_rect.height == 10; }},
        {"the color attribute with 16 is white",
         [](jbox *x) {
             // Starting from transparent black means that white with alpha 1 can only come from
             // the write of 16, not from a colour that was there before.
             const jrgba clear{0, 0, 0, 0};
             object_attr_setjrgba(x, sym("color"), &clear);
             auto v = longs({16});
             object_attr_setvalueof(x, sym("color"), 1, v.data());
         },
         [](jbox *x) {
             const jrgba c = kiv::box_color(x);
             return c.red == 1 && c.green == 1 && c.blue == 1 && c.alpha == 1;
         }},
        {"the color message with 99 is colour 15",
         [](jbox *x) {
             // This goes through the message, not the attribute: an index of 99 ends at the same
             // colour as 15. A non-zero result from jrgba_compare means the colours are equal.
             auto v = longs({99});
             object_method_typed(x, sym("color"), 1, v.data(), nullptr);
         },
         [c15](jbox *x) {
             const jrgba c = kiv::box_color(x);
             return jrgba_compare(&c, &c15) != 0;
         }},
        {"the color message with 255 0 0 is red",
         [](jbox *x) {
             // Three numbers are read as red, green and blue on a scale to 255, so 255 becomes
             // 1.0, and alpha is filled in as 1.
             auto v = longs({255, 0, 0});
             object_method_typed(x, sym("color"), 3, v.data(), nullptr);
         },
         [](jbox *x) {
             const jrgba c = kiv::box_color(x);
             return c.red == 1 && c.green == 0 && c.blue == 0 && c.alpha == 1;
         }},
        {"fontsize 2 becomes 4",
         [](jbox *x) {
             auto v = longs({2});
             object_attr_setvalueof(x, sym("fontsize"), 1, v.data());
         },
         [](jbox *x) { return x->fontsize == 4; }},
        {"fontface italic is 2",
         [](jbox *x) {
             atom a;
             atom_setsym(&a, sym("italic"));
             object_attr_setvalueof(x, sym("fontface"), 1, &a);
         },
         [](jbox *x) { return x->fontface == 2; }},
        {"fontface as a float is ignored",
         [](jbox *x) {
             // The case before left fontface at 2, the very number sent here as a float. Setting 1
             // first makes an ignored write differ from an accepted one.
             x->fontface = 1;
             atom a;
             atom_setfloat(&a, 2.0);
             object_attr_setvalueof(x, sym("fontface"), 1, &a);
         },
         [](jbox *x) { return x->fontface == 1; }},
        {"size with three numbers fails and changes neither rectangle",
         [](jbox *x) {
             // The error code is checked here and the untouched rectangles in the next function.
             // The width of 100 holds because the loop undid the 10 by 10 size from the first
             // case.
             auto v = longs({60, 70, 80});
             EXPECT_NE(object_attr_setvalueof(x, sym("size"), 3, v.data()), KIV_ERR_NONE);
         },
         [](jbox *x) { return x->patching_rect.width == 100 && x->presentation_rect.width == 0; }},
        {"hidden stores 1 for any non-zero value",
         [](jbox *x) {
             auto v = longs({7});
             object_attr_setvalueof(x, sym("hidden"), 1, v.data());
         },
         [](jbox *x) { return x->hidden == 1; }},
    };
    // The checks don't stop the loop, so a failing case is reported under its own text and the
    // later ones still run.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        k.set(b);
        EXPECT_TRUE(k.holds(b));
        // The field is written directly, which restores the size without going through the setter
        // and its minimum.
        b->patching_rect = rect{20, 30, 100, 40};
    }
}

// A clash raises the number in brackets instead of adding a second pair: with name taken the box
// gets name[1], and with x[1] taken it gets x[2]. This holds both for a rename and for a name
// given at creation.
TEST_F(BoxAttributeTest, ATakenScriptingNameGetsTheNextFreeVariant) {
    jbox *first = another("name");
    ASSERT_NE(first, nullptr);
    jbox_set_varname(b, sym("name"));
    EXPECT_EQ(b->varname, sym("name[1]"));
    // The patcher must find the box under the adjusted name, not the one asked for.
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("name[1]")), b);
    jbox *x1 = another("x[1]");
    ASSERT_NE(x1, nullptr);
    jbox *c = another("x[1]");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->varname, sym("x[2]"));
    // Renaming frees the old name.
    jbox_set_varname(b, sym("level"));
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("name[1]")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("level")), b);
}

TEST_F(BoxAttributeTest, ThePresentationRectangleFollowsThePresentationSwitch) {
    // Not in presentation: the patching rectangle is answered.
    EXPECT_EQ(doubles(b, "presentation_rect"), (std::vector<double>{20, 30, 100, 40}));
    // Switching on fills the empty presentation rectangle from the patching rectangle, giving x 20
    // and width 100. Switching off sets it back to zero.
    jbox_set_presentation(b, 1);
    EXPECT_EQ(b->presentation_rect.x, 20);
    EXPECT_EQ(b->presentation_rect.width, 100);
    jbox_set_presentation(b, 0);
    // The field is read directly, since the attribute would answer the patching rectangle here and
    // hide the zeros.
    EXPECT_EQ(b->presentation_rect.width, 0);
    EXPECT_EQ(b->presentation_rect.x, 0);
}

TEST_F(BoxAttributeTest, PartialRectanglesKeepWhatTheyDoNotName) {
    // Three numbers replace x, y and width, and the height stays 40.
    auto v = longs({5, 6, 70});
    object_attr_setvalueof(b, sym("patching_rect"), 3, v.data());
    EXPECT_EQ(doubles(b, "patching_rect"), (std::vector<double>{5, 6, 70, 40}));
    object_attr_setvalueof(b, sym("patching_position"), 3, v.data());  // only two numbers count
    EXPECT_EQ(doubles(b, "patching_rect"), (std::vector<double>{5, 6, 70, 40}));
    // Setting the same rectangle again tells the patcher nothing.
    PatcherModel::view_notes().clear();
    auto same = longs({5, 6, 70, 40});
    object_attr_setvalueof(b, sym("patching_rect"), 4, same.data());
    EXPECT_TRUE(PatcherModel::notes_for(b).empty());
    // A change of x alone, from 5 to 9, is enough for one note, which carries the attribute's
    // name.
    auto moved = longs({9, 6, 70, 40});
    object_attr_setvalueof(b, sym("patching_rect"), 4, moved.data());
    EXPECT_EQ(PatcherModel::notes_for(b), (std::vector<std::string>{"patching_rect"}));
}

TEST_F(BoxAttributeTest, BackgroundMovesTheBoxToTheBackOfItsLayer) {
    jbox *other = another("other");
    ASSERT_NE(other, nullptr);
    // Index 0 is the back of the drawing order. The box made last starts there, so b has a place
    // to move from.
    ASSERT_EQ(linklist_getindex(p->boxes, 0), other);
    jbox_set_background(b, 1);
    EXPECT_EQ(linklist_getindex(p->boxes, 0), b);
    EXPECT_EQ(kiv::patcher_bgcount(p), 1);
}

TEST_F(BoxAttributeTest, ReadOnlyAttributesAnswerWhatTheBoxIs) {
    EXPECT_EQ(object_attr_getsym(b, sym("kivclass")), sym("testbox"));
    EXPECT_EQ(object_attr_getobj(b, sym("patcher")), p);
    // The test class sets the box's object to the box itself, which is why both pointers are
    // equal.
    EXPECT_EQ(object_attr_getobj(b, sym("object")), b);
    EXPECT_EQ(object_attr_getsym(b, sym("id")), sym("obj-1"));
    // Not settable by messages.
    atom a;
    atom_setsym(&a, sym("obj-9"));
    typedmess(b, sym("id"), 1, &a);
    EXPECT_EQ(b->id, sym("obj-1"));
    kiv::test::clear_posts();
}

TEST_F(BoxAttributeTest, ComputedReadOnlyAttributesRefuseToBeSetByNameAndLeaveTheBoxWhole) {
    // These pointers are saved so that every refused write can be compared against them; a changed
    // one would break later calls on the box.
    void *object = b->object, *patcher = b->patcher, *textfield = kiv::box_textfield(b);
    const char *names[] = {"kivclass",  "object",     "patcher",   "kivfilename", "description", "droprole",
                           "numinlets", "numoutlets", "outlettype", "nextobject", "prevobject",  "textfield"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Each name is tried with a symbol, a number and an object, because a setter could refuse
        // one kind of value and still take another.
        EXPECT_EQ(object_attr_setsym(b, sym(name), sym("scribble")), -1);
        EXPECT_EQ(object_attr_setlong(b, sym(name), 0x41414141), -1);
        atom a;
        // The atom holds its own address, so an accepted write would leave a pointer to a local
        // variable in the box.
        atom_setobj(&a, &a);
        EXPECT_EQ(object_attr_setvalueof(b, sym(name), 1, &a), -1);
        EXPECT_EQ(b->object, object);
        EXPECT_EQ(b->patcher, patcher);
        EXPECT_EQ(kiv::box_textfield(b), textfield);
    }
    // The box still works: it answers what it is and takes its settable attributes.
    EXPECT_EQ(object_attr_getsym(b, sym("kivclass")), sym("testbox"));
    EXPECT_EQ(object_attr_getobj(b, sym("patcher")), p);
    EXPECT_EQ(object_attr_setsym(b, sym("varname"), sym("still-here")), 0);
    EXPECT_EQ(object_attr_getsym(b, sym("varname")), sym("still-here"));
    kiv::test::clear_posts();
}

// The file version decides the conversion: with 0 the size is scaled by the font's own ratio, with
// 1 it is stored as given.
TEST_F(BoxAttributeTest, AnOldFormatPatcherConvertsFontSizes) {
    p->fileversion = 0;
    atom a;
    atom_setfloat(&a, 12);
    object_attr_setvalueof(b, sym("fontsize"), 1, &a);
    // If the font can't be created the ratio stays 1, and the expected size is then 12 times
    // 1.333, about 16.
    double ratio = 1;
    if (jfont *font = jfont_create("Arial", 0, 0, 12)) {
        ratio = jfont_get_heighttocharheightratio(font);
        jfont_destroy(font);
    }
    // The typeface's height-to-points factor is the inverse of the ratio.
    EXPECT_NEAR(b->fontsize, 12 * 1.333333333333 / ratio, 1e-9);
    p->fileversion = 1;
    object_attr_setvalueof(b, sym("fontsize"), 1, &a);
    EXPECT_EQ(b->fontsize, 12);
}

TEST_F(BoxAttributeTest, ReadingARectangleAllocatesAndInternsNothing) {
    rect r{};
    jgraphics_point size{};
    // The symbol count is taken before the reads. Looking up Arial must not raise it either, so
    // that name has to be in the table already.
    long symbols = symboltable_count();
    kiv::sysmem_fail_from(UINT64_MAX);  // count only
    EXPECT_EQ(jbox_get_patching_rect(b, &r), KIV_ERR_NONE);
    EXPECT_EQ(jbox_get_presentation_rect(b, &r), KIV_ERR_NONE);
    EXPECT_EQ(jbox_get_fontname(b), sym("Arial"));
    // The count is fetched before the counter is reset, and before the size read, which is allowed
    // to allocate.
    uint64_t allocations = kiv::sysmem_allocations_counted();
    kiv::sysmem_fail_from(0);
    // The size members read through the kernel's number arrays, which copy.
    EXPECT_EQ(jbox_get_patching_size(b, &size), KIV_ERR_NONE);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(symboltable_count(), symbols);
    // The rectangle now holds the result of the presentation read, which came second; its width is
    // 100 because presentation is off.
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(size.y, 40);
}

TEST_F(BoxAttributeTest, HintAndAnnotationKeepCopiesOfTheirText) {
    atom a;
    atom_setsym(&a, sym("turn me"));
    EXPECT_EQ(object_attr_setvalueof(b, sym("hint"), 1, &a), KIV_ERR_NONE);
    EXPECT_EQ(std::string(kiv::box_hint(b)), "turn me");
    EXPECT_EQ(object_attr_getsym(b, sym("hint")), sym("turn me"));
    atom n;
    atom_setlong(&n, 4);
    // A number is not accepted as text: the write fails and the stored pointer stays null.
    EXPECT_NE(object_attr_setvalueof(b, sym("annotation"), 1, &n), KIV_ERR_NONE);
    EXPECT_EQ(kiv::box_annotation(b), nullptr);
    EXPECT_EQ(object_attr_getsym(b, sym("annotation")), sym(""));
}

}  // namespace
