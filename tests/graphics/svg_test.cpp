// SVG pictures: parsing (and refusing), the cache by file name, drawing fitted
// to a rectangle against drawing through the context's transform, and the
// colour remap.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/canvas.h"
#include "graphics/svg.h"
#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"
#include "kiv/symbol.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::Canvas;
using kiv::test::TempFolder;

// The UI library started on this thread (as in the program, where the main
// thread runs the message loop), shut down when the tests end.
class GuiEnvironment : public ::testing::Environment {
public:
    // The library is released after the last test, while the test program is still running, and
    // not by a static destructor during exit.
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

void start_gui() {
    // The static makes this run once, at the first call; later calls from the fixture do nothing.
    static GuiEnvironment *env = [] {
        // GoogleTest takes ownership of a registered environment, so it is not deleted here.
        auto *e = new GuiEnvironment;
        // Started here and not in the environment's own SetUp, because the registration happens
        // inside a running test, when the environments have already been set up.
        e->gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        ::testing::AddGlobalTestEnvironment(e);
        return e;
    }();
    (void)env;
}

// A 10 x 10 picture filled with one colour.
std::string square(const char *fill) {
    // The view box equals the width and height, so one user unit is one pixel at the natural size.
    // The fill goes in as plain text and must be a valid attribute value.
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)") +
           R"(<rect x="0" y="0" width="10" height="10" fill=")" + fill + R"("/></svg>)";
}

class SvgTest : public ::testing::Test {
protected:
    void SetUp() override { start_gui(); }
};

// The limits leave some room for blended edges but still demand a nearly opaque, nearly pure red.
bool red_at(const Canvas &c, int x, int y) {
    juce::Colour p = c.pixel(x, y);
    return p.getAlpha() > 200 && p.getRed() > 200 && p.getGreen() < 40 && p.getBlue() < 40;
}

TEST_F(SvgTest, TextThatIsNotAPlainSvgDocumentGivesNoPicture) {
    EXPECT_EQ(jsvg_create_from_xmlstring(nullptr), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring("not xml at all"), nullptr);
    // Entity declarations are refused (no external entities, no expansion).
    EXPECT_EQ(jsvg_create_from_xmlstring(
                  R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]><svg>&x;</svg>)"),
              nullptr);
    std::string huge(kiv::svg::kMaxSvgBytes + 10, ' ');
    EXPECT_EQ(jsvg_create_from_xmlstring(huge.c_str()), nullptr);
    t_jsvg *ok = jsvg_create_from_xmlstring(square("#ff0000").c_str());
    ASSERT_NE(ok, nullptr);
    double w = 0, h = 0;
    jsvg_get_size(ok, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    jsvg_destroy(ok);
    // Both start at 5, so the zeros below show that a null picture still has its outputs written.
    w = h = 5;
    jsvg_get_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    jsvg_destroy(nullptr);
}

TEST_F(SvgTest, CachedLoadsReadTheFileOnce) {
    TempFolder paths;
    paths.write(paths.default_path(), "h29icon.svg", square("#ff0000"));
    // The counter runs on across tests, so only the growth since this point is compared.
    const long before = kiv::svg::file_reads();
    t_jsvg *first = nullptr, *second = nullptr;
    ASSERT_EQ(jsvg_load_cached(gensym("h29icon.svg"), &first), 0);
    ASSERT_EQ(jsvg_load_cached(gensym("h29icon.svg"), &second), 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kiv::svg::file_reads(), before + 1);
    // A missing file: the search's error, out untouched, nothing cached.
    t_jsvg *missing = reinterpret_cast<t_jsvg *>(0x1);
    // The address 1 is a marker that is never followed. Unlike null, it shows whether a failed
    // load wrote to its output at all.
    EXPECT_NE(jsvg_load_cached(gensym("h29nosuch.svg"), &missing), 0);
    EXPECT_EQ(missing, reinterpret_cast<t_jsvg *>(0x1));
    // Dropping the name reads the file again next time.
    kiv::svg::cache_drop(gensym("h29icon.svg"));
    ASSERT_EQ(jsvg_load_cached(gensym("h29icon.svg"), &second), 0);
    EXPECT_EQ(kiv::svg::file_reads(), before + 2);
    // Dropped again so that the entry does not outlive the temporary folder its file came from.
    kiv::svg::cache_drop(gensym("h29icon.svg"));
}

TEST_F(SvgTest, ASquareIsFittedCentredAndIgnoresTheUserTransform) {
    t_jsvg *svg = jsvg_create_from_xmlstring(square("#ff0000").c_str());
    ASSERT_NE(svg, nullptr);
    for (bool translated : {false, true}) {
        Canvas c(200, 100);
        if (translated) jgraphics_translate(c.g, 30, 20);
        // The 10 by 10 picture is scaled by the smaller of 20 and 10, so it becomes 100 by 100 and
        // is centred on x 50 to 150. Columns 52 and 147 lie inside, 47 and 153 outside. If the
        // translation counted, the square would start at 80 and column 52 would be empty.
        rect r = {0, 0, 200, 100};
        jgraphics_draw_jsvg(c.g, svg, &r, 0, 1.0);
        EXPECT_TRUE(red_at(c, 52, 50)) << translated;
        EXPECT_TRUE(red_at(c, 147, 50)) << translated;
        EXPECT_TRUE(red_at(c, 100, 2)) << translated;
        EXPECT_TRUE(red_at(c, 100, 97)) << translated;
        EXPECT_EQ(c.alpha(47, 50), 0) << translated;
        EXPECT_EQ(c.alpha(153, 50), 0) << translated;
    }
    {
        Canvas c(50, 50);
        rect r = {0, 0, 0, 50};
        jgraphics_draw_jsvg(c.g, svg, &r, 0, 1.0);
        EXPECT_EQ(c.alpha(5, 5), 0) << "a width of 0 draws nothing";
    }
    {
        // jsvg_render moves with the translation.
        Canvas c(50, 50);
        jgraphics_translate(c.g, 20, 20);
        // Drawn at its natural size, the picture covers 20 to 30 on both axes, so (25, 25) is red
        // and (5, 5) stays empty.
        jsvg_render(svg, c.g);
        EXPECT_EQ(c.alpha(5, 5), 0);
        EXPECT_TRUE(red_at(c, 25, 25));
    }
    jsvg_destroy(svg);
}

TEST_F(SvgTest, ARemapRecoloursExactMatchesOnly) {
    const std::string text =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
        R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)"
        R"(<rect x="10" y="0" width="10" height="10" fill="#fe0000"/></svg>)";
    // The two halves differ by a single step of red, ff against fe, so a match with any tolerance
    // would recolour the right half as well.
    t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
    ASSERT_NE(svg, nullptr);
    t_jsvg_remap *remap = jsvg_remap_create(svg);
    const jrgba red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
    jsvg_remap_addcolor(remap, &red, &blue);
    t_jsvg *out = nullptr;
    // The result is a new picture that the caller destroys. The remap stays usable, and out has to
    // be destroyed before the second run overwrites it.
    jsvg_remap_perform(remap, &out);
    ASSERT_NE(out, nullptr);
    Canvas c(20, 10);
    rect r = {0, 0, 20, 10};
    jgraphics_draw_jsvg(c.g, out, &r, 0, 1.0);
    EXPECT_EQ(c.pixel(5, 5).getARGB(), 0xff0000ffu);
    EXPECT_EQ(c.pixel(15, 5).getARGB(), 0xfffe0000u);
    // The remap's own picture is unchanged.
    Canvas original(20, 10);
    jgraphics_draw_jsvg(original.g, svg, &r, 0, 1.0);
    EXPECT_EQ(original.pixel(5, 5).getARGB(), 0xffff0000u);
    jsvg_destroy(out);

    // One colour for every solid fill that is not fully transparent.
    const jrgba green = {0, 1, 0, 1};
    // The red to blue entry is still stored, yet the left half comes out green: the single colour
    // takes precedence over it.
    jsvg_remap_addsinglecolor(remap, &green);
    jsvg_remap_perform(remap, &out);
    Canvas single(20, 10);
    jgraphics_draw_jsvg(single.g, out, &r, 0, 1.0);
    EXPECT_EQ(single.pixel(5, 5).getARGB(), 0xff00ff00u);
    EXPECT_EQ(single.pixel(15, 5).getARGB(), 0xff00ff00u);
    jsvg_destroy(out);
    // The remap was made from svg, so it goes first, while the picture still exists.
    jsvg_remap_destroy(remap);
    jsvg_destroy(svg);
}

// A fill stored under a colour is laid over each shape of that colour: its
// gradient's points are unit coordinates of the shape's own bounds, however
// short the gradient is; a colour stored later under the same key replaces it.
TEST_F(SvgTest, ARemapLaysFillsOverEachShapesOwnBounds) {
    // Both shapes are black and so share one stored fill, but the first is 40 high and the second
    // is 20 high, starting at row 20. The same gradient must therefore split them at different
    // rows.
    const std::string text =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)"
        R"(<rect x="0" y="0" width="20" height="40" fill="#000000"/>)"
        R"(<rect x="20" y="20" width="20" height="20" fill="#000000"/></svg>)";
    t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
    ASSERT_NE(svg, nullptr);
    // Each remap works on a copy. Recolouring the picture itself would leave no black shapes for
    // the next case to match.
    auto draw = [&](const t_jsvg_remap &remap) {
        std::unique_ptr<juce::Drawable> copy = svg->drawable->createCopy();
        kiv::svg::remap_drawable(remap, *copy);
        juce::Image img(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(img);
        copy->draw(g, 1.0f);
        return img;
    };
    // The split lies midway between p1 and p2. At 0.5 it falls on row 0.5 * 40 = 20 of the tall
    // shape and 20 + 0.5 * 20 = 30 of the square; at 0.25 the rows are 10 and 25.
    struct Case {
        const char *what;
        double p1, p2, proportion;
        int tall_split, square_split;  // the first row of colour 2 in each shape
    } cases[] = {{"a sharp split across the middle", 0.49, 0.51, 0.5, 20, 30},
                 {"a split a quarter down", 0.24, 0.26, 0.5, 10, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fillspec f{};
        f.is_gradient = 1;
        f.has_points = 1;
        // Both points share x 0.5, so the colour changes only from top to bottom.
        f.pt1 = {0.5, c.p1};
        f.pt2 = {0.5, c.p2};
        f.proportion = c.proportion;
        f.color1 = {1, 0, 0, 1};
        f.color2 = {0, 0, 1, 1};
        // Filled in by hand, without jsvg_remap_create. The drawing pointer is borrowed from svg,
        // which must stay alive while the remap is in use.
        t_jsvg_remap remap;
        remap.drawing = svg->drawable.get();
        // The key is the ARGB value of opaque black, the fill of both shapes.
        kiv::svg::remap_storefill(remap, 0xFF000000u, f);
        const juce::Image img = draw(remap);
        auto red = [&](int x, int y) { return img.getPixelAt(x, y).getRed() > 200 && img.getPixelAt(x, y).getBlue() < 40; };
        auto blue = [&](int x, int y) { return img.getPixelAt(x, y).getBlue() > 200 && img.getPixelAt(x, y).getRed() < 40; };
        EXPECT_TRUE(red(10, 1));
        // The blend is 0.02 of the height, under one row in either shape, so two rows before the
        // split and one row after it are already pure colours.
        EXPECT_TRUE(red(10, c.tall_split - 2));
        EXPECT_TRUE(blue(10, c.tall_split + 1));
        EXPECT_TRUE(blue(10, 38));
        EXPECT_TRUE(red(30, 21));
        EXPECT_TRUE(red(30, c.square_split - 2));
        EXPECT_TRUE(blue(30, c.square_split + 1));
    }
    // A gradient whose proportion moves the blend's middle towards its start.
    {
        fillspec f{};
        f.is_gradient = 1;
        f.has_points = 1;
        f.pt1 = {0.5, 0};
        f.pt2 = {0.5, 1};
        f.proportion = 0.25;
        f.color1 = {1, 0, 0, 1};
        f.color2 = {0, 0, 1, 1};
        t_jsvg_remap remap;
        remap.drawing = svg->drawable.get();
        kiv::svg::remap_storefill(remap, 0xFF000000u, f);
        // A quarter of 40 is row 10, where red and blue should be even. The pixel's centre at 10.5
        // lies slightly past it, which makes blue lead by about 4 and explains the tolerance.
        const juce::Colour middle = draw(remap).getPixelAt(10, 10);
        EXPECT_NEAR(middle.getRed(), middle.getBlue(), 12) << "the even blend a quarter of the way down";
    }
    // A colour stored later under the key takes the fill's place.
    t_jsvg_remap remap;
    remap.drawing = svg->drawable.get();
    fillspec f{};
    // Without is_gradient the fill is a plain colour, red here; if it survived the next store, the
    // pixel would be red and not green.
    f.color = {1, 0, 0, 1};
    kiv::svg::remap_storefill(remap, 0xFF000000u, f);
    kiv::svg::remap_storecolor(remap, 0xFF000000u, 0xFF00FF00u);
    EXPECT_EQ(draw(remap).getPixelAt(10, 10).getARGB(), 0xFF00FF00u);
    jsvg_destroy(svg);
}

TEST_F(SvgTest, ClippingToTheViewBoxDropsWhatLiesOutside) {
    // The rectangle runs from -10 to 20, well past both sides of the view box.
    const std::string text =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
        R"(<rect x="-10" y="0" width="30" height="10" fill="#ff0000"/></svg>)";
    t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
    ASSERT_NE(svg, nullptr);
    Canvas c(100, 100);
    rect r = {0, 0, 100, 100};
    // The 10 unit view box fills the canvas at a scale of 10, so (5, 50) is unit (0.5, 5), close
    // to the left edge, and the clip must not cut it away.
    jgraphics_draw_jsvg(c.g, svg, &r, JSVG_DRAW_CLIPTOVIEWBOX, 1.0);
    EXPECT_TRUE(red_at(c, 50, 50));
    EXPECT_TRUE(red_at(c, 5, 50));
    jsvg_destroy(svg);
}

TEST_F(SvgTest, Base64PicturesFallBackToThePlaceholder) {
    // Null text gives no surface at all, while text that yields no image still gives one, 512
    // wide, which the caller must destroy.
    EXPECT_EQ(jgraphics_image_surface_create_from_base64(nullptr, 0), nullptr);
    jgraphics_surface *s = jgraphics_image_surface_create_from_base64("bm90IGFuIGltYWdl", 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 512);
    jgraphics_surface_destroy(s);
}

}  // namespace
