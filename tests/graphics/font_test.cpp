// Fonts: the families drawn for the names patchers use, sizes and styles,
// measuring, shortening with an ellipsis, the font list, text drawn through a
// context, and fonts of boxes. That the mapped fonts really draw is shown in
// fontdraw_test.cpp; here widths only serve relations between texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/canvas.h"
#include "graphics/testbox.h"
#include "kernel/services.h"

namespace {

using kiv::test::Canvas;

// Runs the font functions on records made by jfont_create and reads them back through getters,
// measuring calls, a Canvas context or a box. Installed typefaces differ in exact widths, so texts
// are mostly compared with each other, and width_of is the shared measure for that. It passes null
// for the height and starts from 0, so a call that writes no width reads as zero. Each record is
// released by its test, and the box test also swaps entries in the shared service table and must
// put them back.
double width_of(jfont *f, const char *text) {
    double w = 0;
    jfont_text_measure(f, text, &w, nullptr);
    return w;
}

TEST(FontFamilies, NamesAreMappedToInstalledFamilies) {
    struct {
        const char *asked;
        const char *family;
    } cases[] = {
        {"Arial", "Liberation Sans"},
        {"Courier", "Liberation Mono"},
        {"Tahoma", nullptr},  // the default sans
        {"Lucida Sans", nullptr},
        {"Segoe UI", nullptr},
        {"Verdana", nullptr},
        {"Sans Serif", nullptr},
        {"", nullptr},
        {"DejaVu Serif", "DejaVu Serif"},
        {"Times New Roman", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
    };
    // The default sans depends on the machine, so its name is read from a font made as "Tahoma".
    // The null rows of the table are compared with that name.
    jfont *plain = jfont_create("Tahoma", 0, 0, 12);
    // Copied into a string, so the name does not depend on the record destroyed below.
    const std::string default_sans = jfont_get_family(plain)->name;
    EXPECT_EQ(jfont_family_exists(default_sans.c_str()), 1);
    jfont_destroy(plain);
    for (const auto &k : cases) {
        jfont *f = jfont_create(k.asked, 0, 0, 12);
        EXPECT_EQ(std::string(jfont_get_family(f)->name), k.family ? k.family : default_sans) << k.asked;
        EXPECT_GT(width_of(f, "Wide text"), 10) << k.asked;
        jfont_destroy(f);
    }
    symbol *name = nullptr, *style = nullptr;
    jfont_resolve_typeface(gensym("Arial"), &name, &style);
    EXPECT_STREQ(name->name, "Liberation Sans");
    // Existence is asked of the name as given, without the mapping. "Arial" resolves to an
    // installed family above, yet itself counts as absent.
    EXPECT_EQ(jfont_family_exists("Arial"), 0);
}

TEST(FontFamilies, LatoStylesComeFromTheName) {
    if (!jfont_family_exists("Lato")) GTEST_SKIP() << "Lato is not installed";
    jfont *light = jfont_create("Lato Light", 0, 0, 12);
    EXPECT_STREQ(jfont_get_family(light)->name, "Lato");
    // The word after the family ends up as the style of the underlying font, while the family
    // stays plain "Lato".
    EXPECT_EQ(light->font.getTypefaceStyle(), "Light");
    jfont *regular = jfont_create("Lato", 0, 0, 12);
    // The same text in both fonts: equal widths would mean the light name had fallen back to the
    // regular typeface.
    EXPECT_NE(width_of(light, "Lato Light"), width_of(regular, "Lato Light"));
    jfont_destroy(light);
    jfont_destroy(regular);
}

TEST(FontFamilies, DefaultFixedPitchFamilyMeasuresFixed) {
    symbol *family = jfont_default_family();
    ASSERT_NE(family, nullptr);
    // Repeated calls must give the same symbol pointer, not just an equal name.
    EXPECT_EQ(jfont_default_family(), family);
    jfont *f = jfont_create(family->name, 0, 0, 12);
    // The narrowest and widest letters advance equally only in a fixed-pitch face.
    EXPECT_NEAR(width_of(f, "i"), width_of(f, "W"), 0.01);
    jfont_destroy(f);
    // A size of 0 still has to give a usable line height.
    EXPECT_GT(jfont_default_lineheight(0), 5);
    EXPECT_GT(jfont_default_lineheight(20), jfont_default_lineheight(10));
}

TEST(FontRecords, WeightSlantSizeAndUnderline) {
    jfont *f = jfont_create("Arial", 1, 1, 12);
    EXPECT_EQ(jfont_get_weight(f), 1);
    EXPECT_EQ(jfont_get_slant(f), 1);
    EXPECT_NEAR(jfont_get_font_size(f), 12, 1e-4);
    jfont_set_weight(f, 2);  // only 1 sets bold
    EXPECT_EQ(jfont_get_weight(f), 0);
    // Dropping bold must leave the slant alone, since both belong to one font style.
    EXPECT_EQ(jfont_get_slant(f), 1);
    jfont_set_slant(f, 0);
    EXPECT_EQ(jfont_get_slant(f), 0);
    jfont_set_underline(f, 0x100);  // only the low byte counts
    EXPECT_EQ(jfont_get_underline(f), 0);
    jfont_set_underline(f, 1);
    EXPECT_EQ(jfont_get_underline(f), 1);
    jfont_set_font_size(f, 20);
    EXPECT_NEAR(jfont_get_font_size(f), 20, 1e-4);
    // The underlying font stores a height, not the point size. Height divided by the ratio gives
    // the size back, here 20.
    EXPECT_NEAR(f->font.getHeight() * (1 / jfont_get_heighttocharheightratio(f)), 20, 1e-3);
    jfont_set_family(f, gensym("Courier"));
    EXPECT_STREQ(jfont_get_family(f)->name, "Liberation Mono");
    // Changing the family keeps the underline set before it.
    EXPECT_EQ(jfont_get_underline(f), 1);
    jfont_destroy(f);
}

TEST(FontRecords, NullFontsAnswerZeroAndEqualityIsByValue) {
    EXPECT_EQ(jfont_get_font_size(nullptr), 0);
    // A null font still yields a symbol, with an empty name, so its name can be read without a
    // check.
    EXPECT_STREQ(jfont_get_family(nullptr)->name, "");
    EXPECT_EQ(jfont_get_heighttocharheightratio(nullptr), 1.0);
    jfont_destroy(nullptr);
    jfont *a = jfont_create("Arial", 0, 0, 12), *b = jfont_create("Liberation Sans", 0, 0, 12);
    jfont *c = jfont_create("Arial", 0, 1, 12);
    // Both names map to Liberation Sans, so two separate records compare equal.
    EXPECT_EQ(jfont_isequalto(a, b), 1);
    EXPECT_EQ(jfont_isequalto(a, c), 0);
    EXPECT_EQ(jfont_isequalto(a, nullptr), 0);
    EXPECT_EQ(jfont_reference(a), a);
    // Referencing returns the same record with a count of 2, which is why a is destroyed twice
    // below.
    EXPECT_EQ(a->refcount, 2);
    jfont_destroy(a);
    jfont_destroy(a);
    jfont_destroy(b);
    jfont_destroy(c);
    jfont *old = jfont_create_from_kivfont(0, 10);
    EXPECT_NEAR(jfont_get_font_size(old), 10, 1e-4);
    jfont_destroy(old);
}

TEST(FontMeasure, HeightIsWrittenEvenWithoutText) {
    jfont *f = jfont_create("Arial", 0, 0, 12);
    // The -1 marks show which outputs were written: null text leaves the width untouched but still
    // sets the height.
    double w = -1, h = -1;
    jfont_text_measure(f, nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, f->font.getHeight());
    EXPECT_LT(width_of(f, "ab"), width_of(f, "abc"));
    t_jgraphics_font_extents e;
    jfont_extents(f, &e);
    EXPECT_NEAR(e.ascent + e.descent, e.height, 1e-9);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(f, &emw, &emh);
    EXPECT_NEAR(emw, width_of(f, "M"), 0.01);
    double ww = 0, wh = 0;
    long lines = 0;
    // The limit ends inside "three", so the first line holds at most "one two". The remaining four
    // words are wider than the limit and need at least two more lines.
    jfont_text_measuretext_wrapped(f, "one two three four five six", width_of(f, "one two th"), 0, &ww, &wh, &lines);
    EXPECT_GE(lines, 3);
    EXPECT_LE(ww, width_of(f, "one two th"));
    jfont_destroy(f);
}

TEST(FontEllipsis, ShortensOnlyWhatDoesNotFit) {
    jfont *f = jfont_create("Arial", 0, 0, 12);
    const char *text = "Hello wide world";
    const double full = width_of(f, text), dots = width_of(f, "\xE2\x80\xA6");
    char buffer[64];

    std::strcpy(buffer, text);
    jfont_ellipsifytext(f, buffer, sizeof buffer, full + 1);
    EXPECT_STREQ(buffer, text);  // narrower: byte for byte the same

    std::strcpy(buffer, text);
    jfont_ellipsifytext(f, buffer, sizeof buffer, dots / 2);
    EXPECT_STREQ(buffer, text);  // not even the ellipsis fits

    std::strcpy(buffer, text);
    jfont_ellipsifytext(f, buffer, sizeof buffer, full / 2);
    const std::string cut = buffer;
    // More than three bytes means some text stands before the ellipsis, which takes three bytes in
    // UTF-8. It also keeps the substr offsets below in range.
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(std::string(text).rfind(cut.substr(0, cut.size() - 3), 0), 0u);  // a prefix of the text
    EXPECT_LE(width_of(f, buffer), full / 2);
    char longer[64];
    // The text is ASCII, so dropping the ellipsis's 3 bytes and adding one character gives size -
    // 2. If cut is "Hello" plus the ellipsis, 8 bytes, this takes 6 characters.
    std::snprintf(longer, sizeof longer, "%s", std::string(text, cut.size() - 2).c_str());
    std::string next = std::string(longer) + "\xE2\x80\xA6";
    EXPECT_GT(width_of(f, next.c_str()), full / 2);  // one more character would not fit

    std::strcpy(buffer, text);
    jfont_ellipsifytext(f, buffer, sizeof buffer, full);
    EXPECT_STRNE(buffer, text);  // exactly as wide is shortened too
    jfont_destroy(f);
}

TEST(FontEllipsis, SmallBuffersAreNeverCutInsideACharacter) {
    jfont *f = jfont_create("Arial", 0, 0, 12);
    char buffer[8] = "abcdef";
    // The width has room for "abc" and the ellipsis, with 0.01 to spare, so the stated size of 6
    // bytes is what limits the result.
    jfont_ellipsifytext(f, buffer, 6, width_of(f, "abc\xE2\x80\xA6") + 0.01);
    // "abc" and the ellipsis take 6 bytes and a terminator; a cut at 5 bytes
    // would split the ellipsis, so the cut falls before it.
    EXPECT_STREQ(buffer, "abc");
    jfont_destroy(f);
}

TEST(FontList, EveryFamilyAndStyleOnce) {
    long count = 0;
    symbol **list = nullptr;
    ASSERT_EQ(jfont_getfontlist(&count, &list), 0);
    ASSERT_GT(count, 0);
    bool regular = false, bold = false;
    for (long i = 0; i < count; ++i) {
        // Symbols are compared by pointer, as gensym returns one symbol per name. The regular
        // style is listed under the bare family name, others with the style appended.
        regular = regular || list[i] == gensym("Liberation Sans");
        bold = bold || list[i] == gensym("Liberation Sans Bold");
    }
    EXPECT_TRUE(regular);
    EXPECT_TRUE(bold);
    // The caller frees the array, but not the symbols in it.
    sysmem_freeptr(list);
    EXPECT_EQ(jfont_getfontlist(nullptr, &list), -1);
    EXPECT_EQ(jfont_getfontlist(&count, nullptr), -1);
}

TEST(ContextText, ShowTextAdvancesTheCurrentPoint) {
    Canvas c(200, 40);
    jgraphics_select_font_face(c.g, "Arial", 0, 0);
    jgraphics_set_font_size(c.g, 14);
    double first = 0;
    jgraphics_text_measure(c.g, "Hello", &first, nullptr);
    jgraphics_move_to(c.g, 10, 30);
    jgraphics_show_text(c.g, "Hello");
    double x = 0, y = 0;
    jgraphics_get_current_point(c.g, &x, &y);
    // The point moves by the measured width and stays on the baseline, so the next text can follow
    // without a move_to.
    EXPECT_NEAR(x, 10 + first, 0.01);
    EXPECT_EQ(y, 30);
    jgraphics_show_text(c.g, "World");
    jgraphics_get_current_point(c.g, &x, &y);
    EXPECT_GT(x, 10 + first + 5);
    int inked = 0;
    for (int px = 0; px < 200; ++px)
        for (int py = 10; py < 35; ++py) inked += c.alpha(px, py) > 0;
    EXPECT_GT(inked, 50);

    jgraphics_new_path(c.g);
    jgraphics_move_to(c.g, 0, 20);
    // Adds the glyph's outline to the path instead of painting it. More than three elements shows
    // that there is an outline beyond the initial move.
    jgraphics_text_path(c.g, "I");
    EXPECT_GT(kiv::test::path_elements(c.g).size(), 3u);
    t_jgraphics_font_extents e;
    jgraphics_font_extents(c.g, &e);
    EXPECT_GT(e.height, 10);
    EXPECT_EQ(jgraphics_getfontscale(), 1.0);
    EXPECT_EQ(jgraphics_system_canantialiastexttotransparentbg(), 1);
}

TEST(ContextText, SelectedFontKeepsThePointSizeAndIsSaved) {
    Canvas c;
    jgraphics_set_font_size(c.g, 18);
    jgraphics_save(c.g);
    // The slant comes before the weight, as in jfont_create, so 0, 1 means upright bold.
    jgraphics_select_font_face(c.g, "Courier", 0, 1);
    EXPECT_NEAR(jfont_get_font_size(&c.g->state->font), 18, 1e-3);
    EXPECT_EQ(jfont_get_weight(&c.g->state->font), 1);
    jgraphics_restore(c.g);
    EXPECT_EQ(jfont_get_weight(&c.g->state->font), 0);
    jfont *f = jfont_create("Arial", 1, 0, 9);
    jgraphics_select_jfont(c.g, f);
    // Destroyed straight after selection: the context must keep its own font state, not lean on
    // the caller's record.
    jfont_destroy(f);
    EXPECT_EQ(jfont_get_slant(&c.g->state->font), 1);
}

// Replaces the box's font name lookup below. "Courier" is used because its mapped family is easy
// to tell from a sans default.
symbol *named_box_font(void *) { return gensym("Courier"); }
double box_font_size(void *) { return 16; }

TEST(BoxFonts, FontFaceGivesWeightAndSlant) {
    auto *box = kiv::test::testbox_new();
    // Bit 0 of the face gives the weight and bit 1 the slant. 3 sets both, and 0x103 gives the
    // same result because the higher bit is ignored.
    struct {
        long face, weight, slant;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {0x103, 1, 1}};
    for (const auto &k : cases) {
        box->fontface = k.face;
        long weight = -1, slant = -1;
        jbox_fontface_to_weight_slant(box, &weight, &slant);
        EXPECT_EQ(weight, k.weight) << k.face;
        EXPECT_EQ(slant, k.slant) << k.face;
        EXPECT_EQ(jbox_get_font_weight(box), k.weight);
        EXPECT_EQ(jbox_get_font_slant(box), k.slant);
    }
    EXPECT_EQ(jbox_get_font_weight(nullptr), 0);

    box->fontface = 1;
    jfont *system = jbox_createfont(box);  // no font name: the interface font
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(jfont_get_weight(system), 1);
    EXPECT_EQ(jfont_family_exists(jfont_get_family(system)->name), 1);
    jfont_destroy(system);

    auto &boxes = kiv::services().boxes;
    // The service table is shared by the whole process, so the old entries are kept and restored
    // for later tests. The checks in between use EXPECT, which carries on after a failure, so the
    // restore is still reached.
    const auto saved_name = boxes.jbox_get_fontname;
    const auto saved_size = boxes.jbox_get_fontsize;
    boxes.jbox_get_fontname = named_box_font;
    boxes.jbox_get_fontsize = box_font_size;
    jfont *named = jbox_createfont(box);
    EXPECT_STREQ(jfont_get_family(named)->name, "Liberation Mono");
    EXPECT_NEAR(jfont_get_font_size(named), 16, 1e-4);
    jfont_destroy(named);
    boxes.jbox_get_fontname = saved_name;
    boxes.jbox_get_fontsize = saved_size;
    // Without a box there is no font to describe, so the result is null rather than a default
    // font.
    EXPECT_EQ(jbox_createfont(nullptr), nullptr);
    object_free(box);
}

}  // namespace
