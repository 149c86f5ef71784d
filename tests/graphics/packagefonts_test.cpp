// Fonts from our own folders: a folder's *.otf/*.ttf files are registered, the
// family then counts as installed, the mapping answers it, and text drawn with
// it shows its glyphs (the fixture's letters K, I and V are filled blocks, so
// their glyph boxes are almost all ink, unlike any system font's). A damaged
// file beside them is skipped with a post.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "graphics/canvas.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/post.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "shell/lookandfeel.h"
#include "support/ui/drawntext.h"

namespace {

namespace fs = std::filesystem;
using kiv::test::Canvas;

const char *const kFamily = "Kiv Test Blocks";

// A folder holding the fixture font, a damaged font file, an empty one and a
// file of another kind; removed at the end.
struct FontFolder {
    FontFolder() {
        dir = fs::temp_directory_path() / ("kiv-pkgfonts-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(fs::path(KIV_TEST_FIXTURES_DIR) / "fonts" / "KivTestBlocks.ttf", dir / "KivTestBlocks.ttf");
        std::ofstream(dir / "damaged.ttf") << "OTTO this is not a font at all, only some bytes";
        std::ofstream(dir / "empty.otf");
        std::ofstream(dir / "readme.txt") << "not a font";
    }
    ~FontFolder() { fs::remove_all(dir); }
    fs::path dir;
};

// Ink fraction inside each glyph box of `text` drawn with `font` in black on
// white (the boxes span the glyphs' advances from the ascent to the baseline).
std::vector<double> glyph_ink(jfont *font, const char *text) {
    Canvas c(200, 60);
    jgraphics_set_source_rgba(c.g, 1, 1, 1, 1);
    jgraphics_paint(c.g);
    jgraphics_set_source_rgba(c.g, 0, 0, 0, 1);
    jgraphics_select_jfont(c.g, font);
    const float x = 10, baseline = 45;
    jgraphics_move_to(c.g, x, baseline);
    jgraphics_show_text(c.g, text);
    juce::GlyphArrangement glyphs;
    jfont_layout_line(glyphs, font->font, text, x, baseline);
    std::vector<double> out;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        const auto &g = glyphs.getGlyph(i);
        // The block's own height: 0.7 of the em (the fixture's glyphs reach 700 of 1000 units).
        const juce::Rectangle<int> box = juce::Rectangle<float>(g.getLeft(), baseline - 0.7f * font->font.getHeight(),
                                                                g.getRight() - g.getLeft(), 0.7f * font->font.getHeight())
                                             .reduced(2.0f)
                                             .toNearestInt();
        const int area = box.getWidth() * box.getHeight();
        out.push_back(area > 0 ? double(kiv::test::ink(c.surface->image, box, juce::Colours::white)) / area : 0);
    }
    return out;
}

TEST(PackageFonts, FolderFontsAreRegisteredMappedAndDrawn) {
    // Before: the family is unknown and maps to something else.
    EXPECT_EQ(jfont_family_exists(kFamily), 0);
    EXPECT_NE(jfont_map_family(kFamily, nullptr), kFamily);
    // The family a font made for the name carries is remembered (same answer,
    // same as a font made now) until the font list changes.
    symbol *drawn_before = jfont_drawn_family(kFamily);
    ASSERT_NE(drawn_before, nullptr);
    EXPECT_STRNE(drawn_before->name, kFamily);
    EXPECT_EQ(jfont_drawn_family(kFamily), drawn_before);
    {
        jfont *made = jfont_create(kFamily, 0, 0, 12);
        EXPECT_EQ(jfont_get_family(made), drawn_before);
        jfont_destroy(made);
    }

    FontFolder folder;
    const std::string path = folder.dir.string();
    kiv::os::debug_capture(true);
    const long added = jfont_register_folder(path.c_str());
    kiv::os::debug_capture(false);
    const std::string posted = kiv::os::debug_take_captured();
    EXPECT_EQ(added, 1) << posted;
    if (kiv::cpost_enabled()) {
        EXPECT_NE(posted.find("Adding custom fonts from folder: " + path), std::string::npos) << posted;
        EXPECT_NE(posted.find("damaged.ttf"), std::string::npos) << posted;
        EXPECT_NE(posted.find("empty.otf"), std::string::npos) << posted;
        EXPECT_EQ(posted.find("readme.txt"), std::string::npos) << posted;
    }

    // After: installed, answered by the mapping, resolved to its own typeface.
    EXPECT_EQ(jfont_family_exists(kFamily), 1);
    EXPECT_EQ(jfont_map_family(kFamily, nullptr), kFamily);
    EXPECT_STREQ(jfont_drawn_family(kFamily)->name, kFamily);
    symbol *name = nullptr, *style = nullptr;
    jfont_resolve_typeface(gensym(kFamily), &name, &style);
    EXPECT_STREQ(name->name, kFamily);

    // Registering the same folder again adds nothing.
    EXPECT_EQ(jfont_register_folder(path.c_str()), 0);

    // Drawn: every glyph box of "KIV" is nearly all ink; the default sans
    // leaves most of its boxes white.
    jfont *blocks = jfont_create(kFamily, 0, 0, 32);
    jfont *sans = jfont_create("Arial", 0, 0, 32);
    EXPECT_STREQ(jfont_get_family(blocks)->name, kFamily);
    const auto block_ink = glyph_ink(blocks, "KIV");
    const auto sans_ink = glyph_ink(sans, "KIV");
    ASSERT_EQ(block_ink.size(), 3u);
    ASSERT_EQ(sans_ink.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(block_ink[i], 0.9) << "glyph " << i;
        EXPECT_GT(block_ink[i], 1.5 * sans_ink[i]) << "glyph " << i << ": " << sans_ink[i];
    }
    // Bold asked of a family with only a regular face still draws its blocks.
    jfont *bold = jfont_create(kFamily, 0, 1, 32);
    for (double ink : glyph_ink(bold, "KIV")) EXPECT_GT(ink, 0.9);
    jfont_destroy(bold);
    jfont_destroy(blocks);
    jfont_destroy(sans);
}

TEST(PackageFonts, BadFoldersRegisterNothing) {
    const char *cases[] = {nullptr, "", "relative/fonts", "/nonexistent-kiv-fonts-folder"};
    for (const char *folder : cases) EXPECT_EQ(jfont_register_folder(folder), 0) << (folder ? folder : "(null)");
}

// A plain UI-library font naming the family draws it through the
// application's look-and-feel (what labels, menus and editors use).
TEST(PackageFonts, LookAndFeelHandsOutTheRegisteredTypeface) {
    juce::MessageManager::getInstance();  // this thread acts as the message thread
    FontFolder folder;
    jfont_register_folder(folder.dir.string().c_str());
    juce::LookAndFeel::setDefaultLookAndFeel(&kiv::shell::kiv_lookandfeel());
    juce::Typeface::clearTypefaceCache();
    const juce::Font font(kFamily, 30.0f, juce::Font::plain);
    auto typeface = font.getTypefacePtr();
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), kFamily);
    juce::Image image(juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        g.drawSingleLineText("I", 10, 32);
    }
    // The block of "I": 0.83 of 0.6 em wide, 0.7 em high.
    const juce::Rectangle<int> block(10 + 3 + 2, 32 - 21 + 2, 15 - 4, 21 - 4);
    EXPECT_GT(kiv::test::ink(image, block, juce::Colours::white), block.getWidth() * block.getHeight() * 9 / 10);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juce::Typeface::clearTypefaceCache();
}

// At start-up: the resources folder's "fonts", then each package's "fonts",
// each posted with its native path; a package's font family then draws.
// (Last in this file: it starts and stops the search paths of its own
// application folder.)
TEST(PackageFonts, StartupRegistersResourcesThenPackageFonts) {
    char pattern[] = "/tmp/kiv-pkgfonts-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = fs::canonical(pattern);
    const fs::path resources_fonts = root / "app" / "resources" / "fonts";
    const fs::path package_fonts = root / "app" / "resources" / "packages" / "pkg" / "fonts";
    fs::create_directories(resources_fonts);
    fs::create_directories(package_fonts / "nested");
    std::ofstream(resources_fonts / "damaged.otf") << "not a font";
    std::ofstream(package_fonts / "nested" / "bad.ttf") << "not read: subfolders are not searched";
    fs::copy_file(fs::path(KIV_TEST_FIXTURES_DIR) / "fonts" / "KivTestBlocks.ttf", package_fonts / "Blocks.ttf");
    std::ofstream(root / "app" / "kiv").put('\n');
    kiv::packages_reset();
    kiv::path_startup((root / "app" / "kiv").c_str());
    kiv::packages_scan();

    kiv::os::debug_capture(true);
    fonts_register_packagefonts();
    fonts_register_packagefonts();  // once per run
    kiv::os::debug_capture(false);
    const std::string posted = kiv::os::debug_take_captured();
    if (kiv::cpost_enabled()) {
        const std::string first = "Adding custom fonts from folder: " + resources_fonts.string();
        const std::string second = "Adding custom fonts from folder: " + package_fonts.string();
        const size_t at_first = posted.find(first), at_second = posted.find(second);
        ASSERT_NE(at_first, std::string::npos) << posted;
        ASSERT_NE(at_second, std::string::npos) << posted;
        EXPECT_LT(at_first, at_second) << posted;
        EXPECT_EQ(posted.find(second, at_second + 1), std::string::npos) << "registered twice:\n" << posted;
        EXPECT_EQ(posted.find("nested"), std::string::npos) << "subfolders are not searched:\n" << posted;
    }
    EXPECT_EQ(jfont_family_exists(kFamily), 1);

    kiv::packages_reset();
    kiv::path_shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
