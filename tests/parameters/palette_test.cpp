// The parameter palette: the 43 named colours, and a palette given at run
// time replacing the defaults (missing components read as 0, alpha as 1).
#include <gtest/gtest.h>

#include "app/application.h"
#include "graphics/styles.h"
#include "kiv/dictionary.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

// Sends the palette a dictionary with a single colour. The number of values decides which
// components are given, so a short list tests the fill-in rules. The dictionary is freed straight
// after the message, before any test reads the colour back.
void colors_changed(const char *name, std::vector<double> values) {
    dictionary *d = dictionary_new();
    std::vector<atom> a(values.size());
    for (size_t i = 0; i < values.size(); ++i) atom_setfloat(&a[i], values[i]);
    dictionary_appendatoms(d, S(name), long(a.size()), a.data());
    object_method(param_global_getinstance(), S("colors_changed"), d);
    object_free(d);
}

TEST(PaletteTest, NamedColoursAndARuntimePalette) {
    parameters_ready();
    // A fresh palette for this test.
    param_global_free();
    EXPECT_EQ(live_default_color_count(), 43);
    // Valid indexes run from 0 to 42, so 43 and -1 lie just outside either end.
    EXPECT_EQ(live_default_color_symbol(42), S("freeze_color"));
    EXPECT_EQ(live_default_color_symbol(43), S(""));
    EXPECT_EQ(live_default_color_symbol(-1), S(""));

    jrgba c{};
    live_default_color_rgba(&c, 0);
    EXPECT_DOUBLE_EQ(c.red, 135 / 255.0);
    EXPECT_DOUBLE_EQ(c.alpha, 1.0);
    live_default_color_rgba(&c, 43);
    // c still held the colour of index 0, so a sum of 0 shows that an index out of range
    // overwrites the result and does not leave it untouched.
    EXPECT_EQ(c.red + c.green + c.blue + c.alpha, 0);

    // Index 0 is "surface_bg", so the read by number must show the colour set by name. Three
    // values leave out alpha, which becomes 1.
    colors_changed("surface_bg", {0.2, 0.4, 0.6});
    live_default_color_rgba(&c, 0);
    EXPECT_DOUBLE_EQ(c.red, 0.2);
    EXPECT_DOUBLE_EQ(c.green, 0.4);
    EXPECT_DOUBLE_EQ(c.blue, 0.6);
    EXPECT_DOUBLE_EQ(c.alpha, 1.0);
    // Two values leave out blue and alpha, so the result is 0.5, 0.5, 0, 1.
    colors_changed("control_fg", {0.5, 0.5});
    double rgba[4];
    object_parameter_color_get(nullptr, S("control_fg"), rgba);
    EXPECT_DOUBLE_EQ(rgba[2], 0);
    EXPECT_DOUBLE_EQ(rgba[3], 1.0);

    void *g = param_global_getinstance();
    // The index is passed as a pointer-sized integer, and the reverse lookup returns its number
    // the same way, with -1 for an unknown name.
    EXPECT_EQ(object_method(g, S("index_to_colorname"), reinterpret_cast<void *>(42)), S("freeze_color"));
    EXPECT_EQ(object_method(g, S("colorname_to_index"), const_cast<char *>("nothing")), reinterpret_cast<void *>(-1));
    param_global_free();
}

// The default value a style holds for an attribute, as doubles.
std::vector<double> style_default(void *style, const char *attr) {
    // A style keeps a sub-dictionary per attribute, with the colour under "default". If either
    // level is missing the result is an empty vector, so a comparison fails cleanly.
    auto *st = static_cast<kiv::style_record *>(style);
    void *sub = nullptr;
    if (dictionary_getdictionary(st->values, S(attr), &sub) != KIV_ERR_NONE || !sub) return {};
    long n = 0;
    atom *a = nullptr;
    if (dictionary_getatoms(static_cast<dictionary *>(sub), S("default"), &n, &a) != KIV_ERR_NONE) return {};
    std::vector<double> out;
    for (long i = 0; i < n; ++i) out.push_back(atom_getfloat(&a[i]));
    return out;
}

TEST(PaletteTest, StyleRegistrationsShareOneStyleThatFollowsThePalette) {
    parameters_ready();
    // Styles are set up before any colour is registered, because the registrations below make a
    // style whose parent is "global".
    kiv::styles_init_noload();
    param_global_free();
    static class_record *c = [] {
        class_record *r = class_new("palettetestclass", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    void *g = param_global_getinstance();
    EXPECT_EQ(object_method(g, S("getstyleoverride")), nullptr) << "none before a style registration";
    // The last argument of 1 registers the colour as a style default, which creates the shared
    // style on first use. With 0 it is a named default and stays out of the style.
    param_global_registerdefaultcolor(c, S("locked_bgcolor"), S("surface_bg"), 1);
    void *style = object_method(g, S("getstyleoverride"));
    ASSERT_NE(style, nullptr);
    param_global_registerdefaultcolor(c, S("editing_bgcolor"), S("surface_bg"), 1);
    EXPECT_EQ(object_method(g, S("getstyleoverride")), style) << "made once";
    EXPECT_EQ(static_cast<kiv::style_record *>(style)->name, S("param_global_style"));
    EXPECT_EQ(object_attr_getsym(style, S("parentstyle")), S("global"));
    const double grey = 135 / 255.0;
    EXPECT_EQ(style_default(style, "locked_bgcolor"), (std::vector<double>{grey, grey, grey, 1}));

    colors_changed("surface_bg", {0.2, 0.4, 0.6});
    EXPECT_EQ(style_default(style, "editing_bgcolor"), (std::vector<double>{0.2, 0.4, 0.6, 1}));
    // A later registration of the same attribute replaces the earlier one:
    // as a named default it no longer reaches the style.
    param_global_registerdefaultcolor(c, S("locked_bgcolor"), S("surface_bg"), 0);
    colors_changed("surface_bg", {1, 0, 0});
    // Leaving the style does not clear the old entry: "locked_bgcolor" keeps 0.2, 0.4, 0.6 from
    // before, while "editing_bgcolor", still registered with 1, follows the palette to red.
    EXPECT_EQ(style_default(style, "locked_bgcolor"), (std::vector<double>{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(style_default(style, "editing_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    param_global_free();
}

TEST(PaletteTest, TheQuitStepFreesThePaletteAndLaterQueriesReadTheDefaults) {
    parameters_ready();
    kiv::StartupSlot *step = kiv::quit_step("parameter colour defaults");
    ASSERT_NE(step, nullptr);
    ASSERT_NE(step->fn, nullptr);
    // Setting red first makes sure there is a run-time palette to free, and gives a colour that
    // differs from the built-in grey checked at the end.
    colors_changed("surface_bg", {1, 0, 0});
    ASSERT_NE(S("live_current_colors")->thing, nullptr);
    step->fn();
    // Both symbols must lose their pointers as well, or a later query would follow them into freed
    // memory.
    EXPECT_EQ(S("live_current_colors")->thing, nullptr);
    EXPECT_EQ(S("param_global_instance")->thing, nullptr);
    double rgba[4];
    object_parameter_color_get(nullptr, S("surface_bg"), rgba);
    EXPECT_DOUBLE_EQ(rgba[0], 135 / 255.0) << "the built-in colour";
}

}  // namespace
}  // namespace kiv::test::params
