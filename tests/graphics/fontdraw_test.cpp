// Fonts draw: every family name patchers and the interface use is mapped to an
// installed typeface that measures wider than nothing and puts ink on the
// image; unknown names get the installed family that matches them best. And
// no source file outside the mapping hands a family name to the UI library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "graphics/canvas.h"
#include "support/ui/drawntext.h"

namespace {

using kiv::test::Canvas;

struct Drawn {
    std::string family;
    double width = 0;
    int ink = 0;
    bool fixed_pitch = false;
};

// "Kiv" drawn in black on white with the mapped font of `name`.
Drawn draw_kiv(const char *name) {
    Drawn d;
    jfont *f = jfont_create(name, 0, 0, 16);
    d.family = jfont_get_family(f)->name;
    jfont_text_measure(f, "Kiv", &d.width, nullptr);
    double i = 0, w = 0;
    jfont_text_measure(f, "i", &i, nullptr);
    jfont_text_measure(f, "W", &w, nullptr);
    d.fixed_pitch = i > 0 && std::abs(i - w) < 0.01;
    Canvas c(80, 30);
    jgraphics_set_source_rgba(c.g, 1, 1, 1, 1);
    jgraphics_paint(c.g);
    jgraphics_set_source_rgba(c.g, 0, 0, 0, 1);
    jgraphics_select_jfont(c.g, f);
    jgraphics_move_to(c.g, 4, 22);
    jgraphics_show_text(c.g, "Kiv");
    d.ink = kiv::test::ink(c.surface->image, {0, 0, 80, 30}, juce::Colours::white);
    jfont_destroy(f);
    return d;
}

TEST(FontDrawing, EveryMappedNameMeasuresAndDrawsInk) {
    const char *names[] = {"Arial",       "Tahoma",     "Lato",        "Lato Bold",    "Lato Light",
                           "Times New Roman", "Courier", "Courier New", "Lucida Sans", "Verdana",
                           "Segoe UI",    "Consolas",   "Sans Serif",  "",             "Qwyzzle Unheard Of Face"};
    for (const char *name : names) {
        const Drawn d = draw_kiv(name);
        EXPECT_GT(d.width, 0) << "'" << name << "' as " << d.family;
        EXPECT_GT(d.ink, 20) << "'" << name << "' as " << d.family;
        EXPECT_EQ(jfont_family_exists(d.family.c_str()), 1) << "'" << name << "' as " << d.family;
    }
}

TEST(FontDrawing, MappedFamiliesKeepTheirKind) {
    // Monospaced names stay monospaced, serif names serif, sans names sans.
    for (const char *mono : {"Courier", "Courier New", "Consolas"}) EXPECT_TRUE(draw_kiv(mono).fixed_pitch) << mono;
    for (const char *prop : {"Arial", "Tahoma", "Lato", "Times New Roman", "Verdana", "Segoe UI"})
        EXPECT_FALSE(draw_kiv(prop).fixed_pitch) << prop;
    EXPECT_NE(draw_kiv("Times New Roman").family, draw_kiv("Arial").family);
    // Names the mapping does not know go to the closest installed family:
    // a generic or differently spelled name finds its family, not the default.
    EXPECT_TRUE(draw_kiv("monospace").fixed_pitch);
    EXPECT_EQ(draw_kiv("liberation serif").family, "Liberation Serif");
    EXPECT_EQ(draw_kiv("serif").family.find("Sans"), std::string::npos);
}

// Components are touched on this thread as on the message thread (no display needed).
void own_message_thread() { juce::MessageManager::getInstance(); }

TEST(FontDrawing, DefaultSansDrawsEvenAfterTheInterfaceNamesItsTypeface) {
    own_message_thread();
    // The interface names "Tahoma" as its sans typeface; the UI library's
    // placeholder for it must still draw.
    auto &laf = juce::LookAndFeel::getDefaultLookAndFeel();
    laf.setDefaultSansSerifTypefaceName(jfont_map_family("Tahoma", nullptr));
    juce::Label label("l", "Kiv Runtime");
    label.setFont(juce::Font(20.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label.setSize(200, 40);
    const auto image = kiv::test::snapshot(label);
    EXPECT_GT(kiv::test::ink(image, label.getLocalBounds(), juce::Colours::white), 50);
    EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(image), "Kiv Runtime")) << kiv::test::ocr(image);
    laf.setDefaultSansSerifTypefaceName({});
}

TEST(DrawnTextHelper, ReadsDarkAndLightTextAndFoldsSpace) {
    own_message_thread();
    struct {
        juce::Colour fg, bg;
    } cases[] = {{juce::Colours::black, juce::Colours::white}, {juce::Colours::white, juce::Colour(0xff202020)}};
    for (const auto &k : cases) {
        juce::Label label("l", "Quiet patch cords");
        label.setFont(jfont_make("Arial", 0, 0, 13));
        label.setColour(juce::Label::textColourId, k.fg);
        label.setColour(juce::Label::backgroundColourId, k.bg);
        label.setSize(220, 24);
        const auto read = kiv::test::ocr(label);
        EXPECT_TRUE(kiv::test::ocr_contains(read, "quiet  PATCH\ncords")) << read;
        EXPECT_FALSE(kiv::test::ocr_contains(read, "loud")) << read;
    }
    EXPECT_FALSE(kiv::test::ocr_contains("anything", ""));
    EXPECT_EQ(kiv::test::ocr(juce::Image()), "");
    juce::Image blank(juce::Image::ARGB, 10, 10, true);
    EXPECT_EQ(kiv::test::ink(blank, {0, 0, 10, 10}, juce::Colours::transparentBlack), 0);
    EXPECT_EQ(kiv::test::ink(blank, {0, 0, 10, 10}, juce::Colours::white), 100);
    EXPECT_EQ(kiv::test::ink(blank, {5, 5, 50, 50}, juce::Colours::white), 25);  // clipped to the image
}

// ---- no family name reaches the UI library around the mapping ----

// Calls that hand a family name to the UI library; the literal check covers
// every one, the routed check the calls that name the interface-wide typefaces.
const std::regex literal_family(
    R"re((juce::Font\s*\w*\s*[({]|\bFont\s*[({]|setTypefaceName\s*\(|withName\s*\(|FontOptions\s*\w*\s*[({]|setDefaultSansSerifTypefaceName\s*\(|setFallbackFontName\s*\()\s*(juce::String\s*[({]\s*)?"[^"]*")re");
const std::regex named_default(R"re((setDefaultSansSerifTypefaceName|setFallbackFontName)\s*\(([^;]*)\);)re");

// The leaks in a piece of code (one statement or a few lines).
std::vector<std::string> name_leaks(const std::string &text) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal_family); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named_default); it != std::sregex_iterator(); ++it) {
        const std::string arg = (*it)[2];
        if (arg.find("jfont_map_family") == std::string::npos && arg.find("{}") == std::string::npos &&
            arg.find("juce::String()") == std::string::npos)
            out.push_back(it->str());
    }
    return out;
}

// The leaks in a file: each line that names a font call, read with the two
// lines after it (a call may wrap).
std::vector<std::string> file_leaks(std::istream &in) {
    std::vector<std::string> lines, out;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.find("Font") == std::string::npos && l.find("Typeface") == std::string::npos &&
            l.find("withName") == std::string::npos)
            continue;
        std::string piece = l;
        for (size_t j = i + 1; j < lines.size() && j <= i + 2; ++j) piece += "\n" + lines[j];
        for (auto &leak : name_leaks(piece))
            if (piece.find(leak) < l.size()) out.push_back(std::to_string(i + 1) + ": " + leak);  // starts here
    }
    return out;
}

TEST(FontNames, TheScanFindsEveryKindOfLeak) {
    const struct {
        const char *code;
        bool leak;
    } cases[] = {
        {R"(juce::Font f("Arial", "Bold", 14.0f);)", true},
        {R"(return juce::Font("Arial", 12.0f, 0);)", true},
        {R"(juce::Font{ "Tahoma", 9.0f })", true},
        {R"(font.setTypefaceName ("Lato");)", true},
        {R"(laf.setDefaultSansSerifTypefaceName("Tahoma");)", true},
        {R"(laf.setDefaultSansSerifTypefaceName(name);)", true},
        {R"(juce::Font::setFallbackFontName(juce::String("Verdana"));)", true},
        {R"(laf.setDefaultSansSerifTypefaceName(jfont_map_family("Tahoma", nullptr));)", false},
        {R"(juce::Font f(jfont_map_family(name, &style), style, 12.0f);)", false},
        {R"(const juce::Font font(15.0f);)", false},
        {R"(f.setTypefaceStyle("Bold");)", false},
    };
    for (const auto &k : cases) EXPECT_EQ(!name_leaks(k.code).empty(), k.leak) << k.code;
}

TEST(FontNames, OnlyTheMappingNamesFamiliesToTheUiLibrary) {
    namespace fs = std::filesystem;
    const fs::path src = fs::path(KIV_SOURCE_DIR) / "src";
    const fs::path mapping = src / "graphics" / "font.cpp";
    int scanned = 0;
    for (const auto &entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || entry.path() == mapping) continue;
        std::ifstream in(entry.path());
        ++scanned;
        for (const auto &leak : file_leaks(in))
            ADD_FAILURE() << fs::relative(entry.path(), KIV_SOURCE_DIR).string() << ":" << leak;
    }
    EXPECT_GT(scanned, 0);
}

}  // namespace
