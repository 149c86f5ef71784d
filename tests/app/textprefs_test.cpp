// The preferences folder and text preference files: the box colour file
// written through the text preference writer, and read back by tokenizing,
// where only lines to "kiv" with the file's own selectors pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/preferences.h"
#include "appfixture.h"
#include "data/data_internal.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace {

using kiv::test::AppTest;
using kiv::test::L;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;

// Splits text at each CR LF. The loop ends once pos reaches the end, so a closing CR LF adds no
// empty last line and an empty text gives no lines. A remainder without CR LF is kept but marked:
// "a;\r\nb;" gives "a;" and "b;<no CR LF>", so a missing line end shows up in comparisons.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

class TextPrefsTest : public AppTest {};

TEST_F(TextPrefsTest, ThePreferencesFolderIsFoundAndMade) {
    short path = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
    EXPECT_NE(path, 0);
    char name[PATH_NAME_MAX];
    // An empty file name turns the path id into the folder's own absolute name. Trailing slashes
    // are then stripped, so the comparison does not depend on whether one is added.
    ASSERT_EQ(path_toabsolutesystempath(path, "", name), 0);
    std::string got = name;
    while (!got.empty() && got.back() == '/') got.pop_back();
    EXPECT_EQ(got, settings_folder());
    // Without create, a missing product folder fails, but the maker's folder is made.
    short other = 0;
    // The cast makes the expected value -1; a bare 0xffff would be the int 65535 and would not
    // match a result of -1.
    EXPECT_EQ(preferences_path("h26 Missing Product", 0, &other), short(0xffff));
    short made = 0;
    // The order matters: the call without create must come while "sub" does not exist yet, since
    // the next call makes it.
    EXPECT_EQ(preferences_subpath("sub", path, 0, &made), -1);
    EXPECT_EQ(preferences_subpath("sub", path, 1, &made), 0);
    EXPECT_NE(made, 0);
}

TEST_F(TextPrefsTest, TheBoxcolorMessageRewritesTheColourFile) {
    // Entry 3 gets red 255, green 128 and blue 0. The last atom is 1 here, yet the line written
    // for the entry ends in 0, so that atom is not copied to the file.
    atom msg[] = {L(3), L(255), L(128), L(0), L(1)};
    typedmess(kiv(), gensym("boxcolor"), 5, msg);
    std::vector<std::string> lines = lines_of(slurp(settings_folder() + "/kivboxcolors.txt"));
    // The whole table is written, one line for each index 0 to 15, not just the entry that
    // changed.
    ASSERT_EQ(lines.size(), 16u);
    // This also catches a last line without CR LF, because the marker lines_of adds ends in '>'.
    for (const std::string &line : lines) EXPECT_EQ(line.back(), ';') << line;
    EXPECT_EQ(lines[3], "kiv boxcolor 3 255 128 0 0;");
    EXPECT_EQ(lines[0], "kiv boxcolor 0 170 170 170 0;");
    // A shorter text leaves no tail of the longer one.
    spit(settings_folder() + "/kivboxcolors.txt", std::string(5000, 'x'));
    // Sixteen short lines take far fewer than 5000 bytes, so if the file were overwritten without
    // being cut, the leftover x's would count as a 17th line.
    typedmess(kiv(), gensym("boxcolor"), 5, msg);
    EXPECT_EQ(lines_of(slurp(settings_folder() + "/kivboxcolors.txt")).size(), 16u);
}

TEST_F(TextPrefsTest, ReadingPassesOnlyTheFilesOwnMessages) {
    spit(settings_folder() + "/kivboxcolors.txt",
         "kiv boxcolor 3 255 128 0 0;\r\nkiv settranslation fr;\r\nr bang;\r\n");
    // Bound to the symbol "r", this double would record the file's "r bang" line if it were sent.
    kiv::test::KivDouble r("r");
    kiv::os::debug_capture(true);
    // Throws away anything captured so far, so that the count below covers only the read.
    kiv::os::debug_take_captured();
    boxcolors_read();
    std::string debug = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    // The file holds 8-bit components and rgbcolor 16-bit ones, with the file's value in the high
    // byte: 255 becomes 0xFF00 and 128 becomes 0x8000.
    rgbcolor three{0xFF00, 0x8000, 0};
    EXPECT_EQ(boxcolor_rgb2index(&three), 3);
    auto posts = kiv::test::drain_posts();
    // This error would be posted if the settranslation line had reached the object.
    EXPECT_FALSE(kiv::test::has_post(posts, "fr: no such translation"));
    EXPECT_TRUE(r.messages().empty());
    size_t refused = 0;
    for (size_t pos = debug.find("refused"); pos != std::string::npos; pos = debug.find("refused", pos + 1)) ++refused;
    // One refusal is for "kiv settranslation", whose selector does not belong to this file, and
    // one for "r bang", which is not addressed to "kiv".
    EXPECT_EQ(refused, 2u) << debug;
    // Reading never writes the file back.
    EXPECT_EQ(slurp(settings_folder() + "/kivboxcolors.txt").find("kiv boxcolor 0"), std::string::npos);
}

TEST_F(TextPrefsTest, SymbolsWithBlanksAndSeparatorsStayOneWord) {
    short path = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
    binbuf *b = textpreferences_open();
    // Written without quoting, the ";" would end the message early and leave "kiv quit" as a
    // second one.
    textpreferences_add(b, "ss", gensym("setdialogpath"), gensym("my folder; kiv quit"));
    ASSERT_EQ(textpreferences_close(b, "kivdialogpaths.txt", path), 0);
    std::string text = slurp(settings_folder() + "/kivdialogpaths.txt");
    EXPECT_EQ(lines_of(text).size(), 1u) << text;
    // Read back, the line is one message of two words: nothing else is sent.
    kiv::os::debug_capture(true);
    kiv::os::debug_take_captured();
    EXPECT_EQ(textpreferences_read("kivdialogpaths.txt", 0, 0), 0);
    EXPECT_EQ(kiv::os::debug_take_captured().find("refused"), std::string::npos);
    kiv::os::debug_capture(false);
}

TEST_F(TextPrefsTest, TheColourFileRoundTripsAndSkipsMalformedLines) {
    // The low bytes are zero because the file keeps only 8 bits for each component; a colour such
    // as 0x1234 could not come back equal.
    rgbcolor c7{0x1200, 0x3400, 0x5600};
    boxcolor_set(7, &c7, 0);
    rgbcolor c15{0xFF00, 0xFF00, 0x0100};
    // The last argument is 0 for entry 7 and 1 here. This one write saves the whole table, so
    // entry 7 comes back from the file as well.
    boxcolor_set(15, &c15, 1);
    kiv::boxcolors_reset();
    // Proves that the reset emptied the entry, so the match after the read can only come from the
    // file.
    EXPECT_EQ(boxcolor_rgb2index(&c7), -1);
    boxcolors_read();
    EXPECT_EQ(boxcolor_rgb2index(&c7), 7);
    EXPECT_EQ(boxcolor_rgb2index(&c15), 15);

    kiv::boxcolors_reset();
    spit(settings_folder() + "/kivboxcolors.txt",
         "kiv boxcolor 0 1 1 1 0;\r\nkiv boxcolor 2 16 32 48 0;\r\nkiv boxcolor 5 oops;\r\n"
         "kiv boxcolor 6 1 2 3 1;");
    boxcolors_read();
    kiv::test::clear_posts();
    rgbcolor two{0x1000, 0x2000, 0x3000}, six{0x100, 0x200, 0x300}, zero{0x100, 0x100, 0x100};
    EXPECT_EQ(boxcolor_rgb2index(&two), 2);
    EXPECT_EQ(boxcolor_rgb2index(&six), 6);  // the last line needs no final ";"
    EXPECT_EQ(boxcolor_rgb2index(&zero), -1);  // entry 0 is never taken from the file
    // The colour entry 5 has after the reset, before the file is read.
    rgbcolor five{0xFFFF, 0xE3D6, 0x170A};
    EXPECT_EQ(boxcolor_rgb2index(&five), 5);  // a malformed line changes nothing
}

TEST_F(TextPrefsTest, TheWriterFormatsLinesAndReadingAMissingFileFails) {
    short path = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
    binbuf *b = textpreferences_open();
    textpreferences_add(b, "sss", gensym("one"), gensym("two"), gensym("three"));
    // The letters give the type of each value in order, "s" for a symbol and "l" for a long, hence
    // 1L. This call puts "setoption" before the values, while textpreferences_addraw leaves out
    // the leading "kiv".
    textpreferences_addoption(b, "sl", gensym("overdrive"), 1L);
    textpreferences_addrect(b, "windowrect", 1, 2, 3, 4);
    textpreferences_addraw(b, "sl", gensym("raw"), 5L);
    ASSERT_EQ(textpreferences_close(b, "h26test.txt", path), 0);
    EXPECT_EQ(slurp(settings_folder() + "/h26test.txt"),
              "kiv one two three;\r\nkiv setoption overdrive 1;\r\nkiv windowrect 1 2 3 4;\r\nraw 5;\r\n");
    EXPECT_EQ(textpreferences_read("nosuchfile.txt", 0, 0), -1);
    EXPECT_EQ(textpreferences_read("h26test.txt", 5, 0), 0);  // a non-zero path reads nothing
}

}  // namespace
