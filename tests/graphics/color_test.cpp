// Colours: packing, the record helpers, colour arithmetic, theme colours and
// colour attributes.
#include <gtest/gtest.h>

#include "graphics/canvas.h"
#include "graphics/testbox.h"
#include "kernel/services.h"

namespace {

// Checks colours in their two forms, the jrgba record of doubles from 0 to 1 and the packed 32-bit
// ARGB value, and the conversions between them. Expected values are exact because rounding differs
// by route: a half goes up in jrgba_to_colour() but down in theme colours and in the HSB alpha.
// Outputs often start at an impossible value such as 9 or 7, so that an untouched output can be
// told from a written one. The attribute tests use a test box that each of them creates and frees.
TEST(ColourPacking, ComponentsAreClampedAndRoundedHalvesUp) {
    // Alpha is the top byte, then red, green and blue. The colour is not multiplied by alpha: blue
    // at alpha 0 still packs as 0x000000FF.
    struct {
        double r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {0.5, 0.5, 0.5, 1, 0xFF808080u},  // 127.5 goes up
        {1.2, -0.3, -0.1, 2, 0xFFFF0000u},
        {0, 0, 0, 1, 0xFF000000u},
        {0, 0, 1, 0, 0x000000FFu},
        {1.0 / 255 * 2.5, 0, 0, 1, 0xFF030000u},
    };
    for (const auto &k : cases)
        EXPECT_EQ(jrgba_to_colour(k.r, k.g, k.b, k.a), k.expected) << k.r << " " << k.g << " " << k.b << " " << k.a;
}

TEST(ColourRecords, CompareCopyClipAndAtoms) {
    jrgba a = {0.1, 0.2, 0.3, 0.4}, b = {0, 0, 0, 0};
    jrgba_copy(&b, &a);
    EXPECT_EQ(jrgba_compare(&a, &b), 1);
    // The result is a truth value, 1 for equal, not an ordering as in strcmp; a null record counts
    // as different.
    EXPECT_EQ(jrgba_compare(&a, nullptr), 0);
    b.alpha = 0.5;
    EXPECT_EQ(jrgba_compare(&a, &b), 0);
    jrgba wild = {1.5, -2, 0.5, 3};
    EXPECT_EQ(jgraphics_clip_rgba(&wild), 0);
    EXPECT_EQ(wild.red, 1);
    EXPECT_EQ(wild.green, 0);
    EXPECT_EQ(wild.alpha, 1);

    atom three[3];
    atom_setlong(three, 1);
    atom_setlong(three + 1, 0);
    atom_setfloat(three + 2, 0);
    jrgba c = {9, 9, 9, 9};
    // Two atoms are too few, and the record keeps its old contents. Three are enough, with alpha
    // filled in as 1.
    EXPECT_EQ(atoms_to_jrgba(2, three, &c), -1);
    EXPECT_EQ(c.red, 9);
    EXPECT_EQ(atoms_to_jrgba(3, three, &c), 0);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.alpha, 1);
    atom four[4];
    jrgba_to_atoms(&a, four);
    EXPECT_EQ(atom_getfloat(four + 3), 0.4);
}

TEST(ColourArithmetic, BrighterDarkerOverlayInterpolate) {
    jrgba out, white = {1, 1, 1, 1}, half_black = {0, 0, 0, 0.5}, transparent = {0, 0, 0, 0};
    jgraphics_jrgba_darker(&out, &white, 1);
    // Results go through 8-bit components: half of 255 is 127.5, cut to 127. The alpha of 0.5
    // below becomes 128 instead, as it is rounded on the way in.
    EXPECT_DOUBLE_EQ(out.red, 127 / 255.0);
    EXPECT_DOUBLE_EQ(out.alpha, 1);
    jgraphics_jrgba_brighter(&out, &half_black, 1);
    EXPECT_DOUBLE_EQ(out.green, 127 / 255.0);
    EXPECT_DOUBLE_EQ(out.alpha, 128 / 255.0);

    jrgba c2 = {0.2, 0.4, 0.6, 0.8};
    // The third argument lies on top of the second, so opaque red hides c2 completely. Packed
    // values are compared because the 8-bit steps would make the doubles differ slightly.
    jgraphics_jrgba_overlay(&out, &transparent, &c2);
    EXPECT_EQ(jrgba_to_colour(out.red, out.green, out.blue, out.alpha), jrgba_to_colour(0.2, 0.4, 0.6, 0.8));
    jrgba opaque_red = {1, 0, 0, 1};
    jgraphics_jrgba_overlay(&out, &c2, &opaque_red);
    EXPECT_EQ(jrgba_to_colour(out.red, out.green, out.blue, out.alpha), 0xFFFF0000u);

    jgraphics_jrgba_interpolate(&out, &white, &transparent, 0);
    EXPECT_EQ(out.red, 1);
    jrgba c = white;
    // The returned brightness is on a 0 to 255 scale and matches white as it was before the call,
    // not the darkened result.
    EXPECT_EQ(jgraphics_jrgba_set_brightness(&c, -1), 255);
    EXPECT_DOUBLE_EQ(c.blue, 127 / 255.0);

    jgraphics_jrgba_fromhsb(&out, 0, 1, 1, 0.5);
    EXPECT_EQ(out.red, 1);
    EXPECT_DOUBLE_EQ(out.alpha, 127 / 255.0);  // 0.5 * 255.996 truncated
    double h = -1, s = -1, v = -1;
    jgraphics_jrgba_gethsb(&opaque_red, &h, &s, &v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(v, 1);
}

// A theme table of one colour, standing in for the shell's.
long one_theme_colour(symbol *name, double *on, double *off, long *flags) {
    // Comparing pointers is enough because gensym() gives one symbol per name. Returning 0 before
    // any write leaves the caller's outputs alone.
    if (name != gensym("accent")) return 0;
    const double on_colour[4] = {1, 0.5, 0, 0.5}, off_colour[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) on[i] = on_colour[i], off[i] = off_colour[i];
    *flags = 0;
    return 1;
}

TEST(ThemeColours, PackedFromTheOnColourUnknownNamesLeaveOutputs) {
    auto &shell = kiv::services().shell;
    // The lookup is shared by the whole process, so it is put back at the end; the checks between
    // are EXPECTs, which do not leave the test early.
    const auto saved = shell.jcolor_lookup;
    shell.jcolor_lookup = one_theme_colour;
    uint32_t argb = 7;
    // Alpha and green of 0.5 pack as 0x7F here, where jrgba_to_colour() would give 0x80.
    EXPECT_EQ(jcolor_getargb(gensym("accent"), &argb), 0x7FFF7F00u);
    EXPECT_EQ(argb, 0x7FFF7F00u);
    argb = 7;
    EXPECT_EQ(jcolor_getargb(gensym("nothing"), &argb), 0u);
    EXPECT_EQ(argb, 7u);
    uint32_t first = 0, second = 0;
    jcolor_getargbpair(gensym("accent"), &first, &second);
    // The second value comes from the off colour, opaque blue in the table above.
    EXPECT_EQ(second, 0xFF0000FFu);
    shell.jcolor_lookup = saved;
}

TEST(ColourAttributes, SettersStoreAtTheAttributeOffset) {
    auto *box = kiv::test::testbox_new();
    void *attr = object_attr_get(box, gensym("color"));
    ASSERT_NE(attr, nullptr);
    atom rgb[3];
    atom_setfloat(rgb, 0.25);
    atom_setfloat(rgb + 1, 0.5);
    atom_setfloat(rgb + 2, 2.0);  // not clamped
    // Three atoms set the colour and make alpha 1. The 2.0 is stored as given, so code reading the
    // attribute cannot count on a range of 0 to 1.
    EXPECT_EQ(jgraphics_attr_setrgba(box, attr, 3, rgb), 0);
    EXPECT_EQ(box->color[2], 2.0);
    EXPECT_EQ(box->color[3], 1.0);

    atom ints[3];
    atom_setlong(ints, 255);
    atom_setlong(ints + 1, 128);
    atom_setlong(ints + 2, 0);
    // The alias reads whole numbers on a 0 to 255 scale, so 128 is stored as 128 / 255. In
    // atoms_to_jrgba() above, a whole 1 already means full red.
    EXPECT_EQ(jgraphics_attr_setrgb_alias(box, attr, 3, ints), 0);
    EXPECT_EQ(box->color[0], 1.0);
    EXPECT_DOUBLE_EQ(box->color[1], 128 / 255.0);
    EXPECT_EQ(box->color[2], 0.0);
    EXPECT_EQ(box->color[3], 1.0);
    object_free(box);
}

TEST(ColourAttributes, ReadingFewerThanFourComponentsFillsZeroAndOpaque) {
    auto *box = kiv::test::testbox_new();
    const double two[2] = {0.3, 0.6};
    ASSERT_EQ(object_attr_setdouble_array(box, gensym("pair"), 2, two), 0);
    jrgba c = {9, 9, 9, 9};
    // The attribute holds two values; blue becomes 0 and alpha 1, replacing the 9s, so a short
    // attribute still gives an opaque colour.
    EXPECT_EQ(object_attr_getjrgba(box, gensym("pair"), &c), 0);
    EXPECT_EQ(c.red, 0.3);
    EXPECT_EQ(c.green, 0.6);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(c.alpha, 1);

    const jrgba full = {0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_attr_setjrgba(box, gensym("color"), &full), 0);
    EXPECT_EQ(object_attr_getjrgba(box, gensym("color"), &c), 0);
    EXPECT_EQ(jrgba_compare(&c, &full), 1);
    EXPECT_NE(object_attr_getjrgba(box, gensym("nosuchattr"), &c), 0);
    object_free(box);
}

}  // namespace
