// The colour palettes: the list built at start from the simple preferences,
// a "palettes" folder (palette files and patchers) and the built-in sets; a
// colour stored with a real shift-click in the popup's swatch grid reaches the
// simple preferences when the popup closes, and survives a new start.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/searchpath.h"
#include "objects/colorpopup.h"
#include "objects/palettes.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Checks the palette list from two sides: how it is put together from preferences, folder files
// and built-in sets, and how a swatch stored in the popup gets back into the preferences. The
// fixture gives each test its own preferences folder and a search-path entry for its palette
// files. Tests write their files or click first and then call rebuild(), because the list is made
// by palettes_init(). The static helpers read palette dictionaries and turn missing data into -1,
// null or an empty vector, so an absent entry can be told from an empty one.
class ColourPalettesTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        config = paths.folder(paths.add_folder("work")) + "/config";
        ::mkdir(config.c_str(), 0700);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned; `had` keeps an unset variable apart from one set to nothing.
        saved = old ? old : "";
        had = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        simpleprefs_reset_for_tests();
        simpleprefs_init();
        palettes_folder = paths.add_folder("palettes");
        // The application's "palettes" folder is found on the search path.
        path_build(pathlist_search(), palettes_folder, 0);
    }
    void TearDown() override {
        // The popup goes before the view it was shown over, and while the test's preferences are
        // still in place, since closing it can write to them.
        if (t_colorpopup *open = colorpopup_open()) object_free(open);
        if (v) object_free(v);
        // Off the search path before the list is rebuilt, so the rebuilt list does not pick up
        // this test's files.
        path_removefromlist(pathlist_search(), palettes_folder);
        palettes_reset_for_tests();
        palettes_init();
        simpleprefs_reset_for_tests();
        if (had)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ViewTest::TearDown();
    }
    // Stands for a new start of the palettes only. The preferences are not reset, so a
    // "userpalettes" entry written by a closed popup is there to be read.
    void rebuild() {
        palettes_reset_for_tests();
        palettes_init();
    }
    long find(const char *name) {
        for (long i = 0; i < palettes_count(); ++i)
            if (std::string(palettes_getname(i)->name) == name) return i;
        return -1;
    }
    // Counts swatch entries whether or not they hold a colour; -1 means no dictionary or no
    // "usercolors".
    static long swatch_count(dictionary *d) {
        long n = 0;
        atom *av = nullptr;
        return d && dictionary_getatoms(d, gensym("usercolors"), &n, &av) == KIV_ERR_NONE ? n : -1;
    }
    // The result still belongs to the palette. An index past the end gives null, but a negative
    // one is not caught.
    static dictionary *swatch(dictionary *palette, long i) {
        long n = 0;
        atom *av = nullptr;
        if (!palette || dictionary_getatoms(palette, gensym("usercolors"), &n, &av) != KIV_ERR_NONE || i >= n)
            return nullptr;
        return static_cast<dictionary *>(atom_getobj(av + i));
    }
    // Empty for a missing swatch and for one with no colour stored yet; otherwise at most four
    // numbers.
    static std::vector<double> colorinfo(dictionary *sw) {
        long n = 0;
        atom *av = nullptr;
        std::vector<double> out;
        if (sw && dictionary_getatoms(sw, gensym("colorinfo"), &n, &av) == KIV_ERR_NONE)
            for (long k = 0; k < n && k < 4; ++k) out.push_back(atom_getfloat(av + k));
        return out;
    }
    TempFolder paths;
    short palettes_folder = 0;
    std::string config, saved;
    bool had = false;
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
};

TEST_F(ColourPalettesTest, TheListReadsUserPalettesFilesPatchersAndBuiltInSets) {
    paths.write(palettes_folder, "warm.kivpat",
                R"({"patcher":{"boxes":[{"box":{"kivclass":"panel","bgcolor":[1.0,0.0,0.0,1.0]}},)"
                R"({"box":{"kivclass":"comment","varname":"label","text":"Warm"}},)"
                R"({"box":{"kivclass":"panel","bgcolor":[0.0,1.0,0.0,0.5]}},)"
                R"({"box":{"kivclass":"panel","bgcolor":[0.0,0.0,1.0]}}]}})");
    paths.write(palettes_folder, "plain.kivpat", R"({"patcher":{"boxes":[{"box":{"bgcolor":[0.5,0.5,0.5,1.0]}}]}})");
    paths.write(palettes_folder, "mine.kivpalette", R"({"label":"Mine","usercolors":[{},{}]})");
    // Valid JSON but without "usercolors", so it must stay out of the list, unlike "Mine", whose
    // two swatches are merely empty.
    paths.write(palettes_folder, "nocolours.kivpalette", R"({"label":"Nothing"})");
    paths.write(palettes_folder, "broken.kivpalette", "{not json");
    rebuild();
    // No "userpalettes" yet: three empty user palettes come first.
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(palettes_getname(i)->name), "user palette " + std::to_string(i + 1));
        EXPECT_EQ(swatch_count(palettes_get(i)), 30);
        EXPECT_TRUE(colorinfo(swatch(palettes_get(i), 0)).empty());
        EXPECT_EQ(palettes_isreadonly(i), 0);
    }
    const long warm = find("Warm");
    ASSERT_GE(warm, 0);
    EXPECT_EQ(palettes_isreadonly(warm), 1);
    int64_t count = 0;
    dictionary_getlong(palettes_get(warm), gensym("count"), &count);
    // Four boxes but three colours: the comment box gives the name and adds no colour.
    EXPECT_EQ(count, 3);
    long n = 0;
    atom *colours = nullptr;
    ASSERT_EQ(dictionary_getatoms(palettes_get(warm), gensym("colors"), &n, &colours), KIV_ERR_NONE);
    // Three colours of four numbers each, laid end to end: the second colour's alpha is at 4 + 3 =
    // 7, the third's at 8 + 3 = 11.
    ASSERT_EQ(n, 12);
    EXPECT_EQ(atom_getfloat(colours + 7), 0.5);
    EXPECT_EQ(atom_getfloat(colours + 11), 1.0);  // three numbers: alpha 1
    // Without a label box a patcher palette is named by its file.
    EXPECT_GE(find("plain.kivpat"), 0);
    EXPECT_GE(find("Mine"), 0);
    EXPECT_EQ(find("Nothing"), -1);
    // The built-in sets close the list.
    const long total = palettes_count();
    EXPECT_EQ(std::string(palettes_getname(total - 3)->name), "Vuro Colors 1");
    EXPECT_EQ(std::string(palettes_getname(total - 2)->name), "Vuro Colors 2");
    EXPECT_EQ(std::string(palettes_getname(total - 1)->name), "Style Colors");
    EXPECT_EQ(palettes_isreadonly(total - 1), 1);
    EXPECT_EQ(swatch_count(palettes_get(total - 1)), 30);
    // `count` still holds 3 from "Warm", so a lookup that wrote nothing would fail the next check.
    dictionary_getlong(palettes_get(total - 3), gensym("count"), &count);
    EXPECT_EQ(count, 30);
    // Out-of-range indices answer nothing.
    EXPECT_EQ(std::string(palettes_getname(total)->name), "");
    EXPECT_EQ(palettes_get(-1), nullptr);
}

TEST_F(ColourPalettesTest, AStoredSwatchReachesThePreferencesWhenThePopupClosesAndSurvivesARestart) {
    NEED_DISPLAY();
    rebuild();
    p = load(patcher_text(R"("rect":[300.0,300.0,300.0,200.0])",
                          {R"({"box":{"kivclass":"colorwell","id":"w","patching_rect":[100,20,20,20],)"
                           R"("color":[0.0,0.5,1.0,1.0]}})"}));
    v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    void *w = jbox_get_object(box(p, "w"));
    dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);

    // The current palette is not tied to one popup, so the loops step from wherever it stands, in
    // either direction. `palette` must be a valid index, or they would not end.
    auto store_in_fourth_swatch = [&](long palette) {
        t_colorpopup *x = colorpopup_new(w, 4, 3);
        rect r{300, 300, 20, 20};
        object_method(x, gensym("show"), v, v, &r);
        while (colorpopup_currentpalette() > palette) colorpopup_steppalette(x, -1);
        while (colorpopup_currentpalette() < palette) colorpopup_steppalette(x, 1);
        auto *pv = static_cast<t_patcherview *>(x->view);
        views::BoxComponent *grid = pv && pv->canvas ? pv->canvas->findBoxComponent(static_cast<jbox *>(x->palette))
                                                     : nullptr;
        ASSERT_NE(grid, nullptr);
        // The swatches take 198 pixels, centred in the box, ten to a row. For a box 204 wide, m is
        // 3 and x is 3 + 59 + 9 = 71, inside the fourth swatch, which spans about 62 to 82.
        const int m = (grid->getWidth() - 198) / 2;
        const juce::Point<int> at{m + 3 * 198 / 10 + 9, m + 9};
        Input input(*grid->getTopLevelComponent());
        input.move(*grid, at, juce::ModifierKeys::shiftModifier);
        input.press(*grid, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
        input.release(*grid, at, juce::ModifierKeys::shiftModifier);
        // Freeing closes the popup, and that is when the preferences are written, so callers may
        // check them right after.
        object_free(x);
    };
    // Into the read-only "Style Colors": nothing is written.
    const std::vector<double> style = colorinfo(swatch(palettes_get(palettes_count() - 1), 3));
    store_in_fourth_swatch(palettes_count() - 1);
    EXPECT_FALSE(dictionary_hasentry(prefs, gensym("userpalettes")));
    EXPECT_EQ(colorinfo(swatch(palettes_get(palettes_count() - 1), 3)), style);

    // Into user palette 1: the closing popup writes "userpalettes" with that colour.
    store_in_fourth_swatch(0);
    void *stored = nullptr;
    ASSERT_EQ(dictionary_getdictionary(prefs, gensym("userpalettes"), &stored), KIV_ERR_NONE);
    long n = 0;
    atom *list = nullptr;
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(stored), gensym("palettes"), &n, &list), KIV_ERR_NONE);
    // All three user palettes are written, though only the first was changed.
    ASSERT_EQ(n, 3);
    const std::vector<double> want{0, 0.5, 1, 1};
    // Exact comparison works because 0, 0.5 and 1 have exact binary forms.
    EXPECT_EQ(colorinfo(swatch(static_cast<dictionary *>(atom_getobj(list)), 3)), want);

    // A new start reads them back.
    rebuild();
    EXPECT_EQ(colorinfo(swatch(palettes_get(0), 3)), want);
    // The neighbouring swatch is still empty, so the click stored into the fourth one and did not
    // spill over.
    EXPECT_TRUE(colorinfo(swatch(palettes_get(0), 2)).empty());
}

}  // namespace
}  // namespace kiv::test
