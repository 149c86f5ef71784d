// Syntax colouring: token types over whole documents, added words and the
// colour schemes read from the theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/tokenisers.h"
#include "graphics/themes.h"
#include "kiv/dictionary.h"
#include "kiv/themes.h"
#include "support/support.h"

namespace kiv::test {
namespace {

using namespace kiv::editor;

// Runs the editor's tokenisers over short documents and compares type and text of what they
// return, then checks added words, the choice of tokeniser by syntax name and the colours taken
// from the theme. Most checks go through tokens(), which builds a document, drives the tokeniser
// along it and collects Token values that can be compared and printed. Added words, the locale and
// the theme are shared by the whole process, so a test's outcome can depend on what ran before it;
// the locale and the theme are put back afterwards, the added words are not.
struct Token {
    int type;
    std::string text;
    bool operator==(const Token &o) const { return type == o.type && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const Token &t) { return os << "{" << t.type << ", '" << t.text << "'}"; }

// Every token of the text, with its text, as the editor reads them.
std::vector<Token> tokens(juce::CodeTokeniser &tok, const char *text) {
    juce::CodeDocument doc;
    doc.replaceAllContent(juce::String::fromUTF8(text));
    juce::CodeDocument::Iterator it(doc);
    std::vector<Token> out;
    // The bound ends the loop even if a tokeniser stops advancing, so such a failure shows as a
    // wrong token list and not as a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        // Skipping comes before the end check, so trailing blanks give no empty token, and before
        // the start is taken, so leading blanks stay out of the text.
        it.skipWhitespace();
        if (it.isEOF()) break;
        const int start = it.getPosition();
        const int type = tok.readNextToken(it);
        // The text is whatever lies between the two positions, so a token keeps all it consumed: a
        // line comment includes its newline.
        out.push_back({type, doc.getTextBetween({doc, start}, {doc, it.getPosition()}).toStdString()});
    }
    return out;
}

// Several cases differ by little on purpose. In "x-1" the minus joins the number and gives -1,
// while in "x - 1" it stands alone as an operator. Unclosed strings and comments run to the end of
// the document, across lines.
TEST(Tokenisers, ExpressionTokensOverADocument) {
    ExprCodeTokeniser expr;
    struct Case {
        const char *text;
        std::vector<Token> expected;
    } cases[] = {
        {"0XfF 0755 09", {{tok_integer, "0XfF"}, {tok_integer, "0755"}, {tok_integer, "09"}}},
        {"2. 3e-2 7F .5", {{tok_float, "2."}, {tok_float, "3e-2"}, {tok_float, "7F"}, {tok_float, ".5"}}},
        {"a <<= b", {{tok_identifier, "a"}, {tok_operator, "<<="}, {tok_identifier, "b"}}},
        {"a >>= b <= c && d", {{tok_identifier, "a"}, {tok_operator, ">>="}, {tok_identifier, "b"},
                               {tok_operator, "<="}, {tok_identifier, "c"}, {tok_operator, "&&"},
                               {tok_identifier, "d"}}},
        {"\"ab\ncd", {{tok_string, "\"ab\ncd"}}},
        {"/* x\ny", {{tok_comment, "/* x\ny"}}},
        {"x // rest\ny", {{tok_identifier, "x"}, {tok_comment, "// rest\n"}, {tok_identifier, "y"}}},
        {"twopi TWOPI Twopi e PI Pi",
         {{tok_namedconstant, "twopi"}, {tok_namedconstant, "TWOPI"}, {tok_identifier, "Twopi"},
          {tok_namedconstant, "e"}, {tok_namedconstant, "PI"}, {tok_identifier, "Pi"}}},
        {"in19 in20 out1 for", {{tok_keyword, "in19"}, {tok_identifier, "in20"}, {tok_keyword, "out1"},
                                {tok_keyword, "for"}}},
        {"in in0 in01 in1x out19 outx", {{tok_keyword, "in"}, {tok_identifier, "in0"}, {tok_identifier, "in01"},
                                         {tok_identifier, "in1x"}, {tok_keyword, "out19"}, {tok_identifier, "outx"}}},
        {"@x _y", {{tok_identifier, "@x"}, {tok_identifier, "_y"}}},
        {"x-1", {{tok_identifier, "x"}, {tok_integer, "-1"}}},
        {"x - 1", {{tok_identifier, "x"}, {tok_operator, "-"}, {tok_integer, "1"}}},
        {"1e", {{tok_error, "1"}, {tok_namedconstant, "e"}}},
        {"f(a[1], b);", {{tok_identifier, "f"}, {tok_bracket, "("}, {tok_identifier, "a"}, {tok_bracket, "["},
                         {tok_integer, "1"}, {tok_bracket, "]"}, {tok_punctuation, ","}, {tok_identifier, "b"},
                         {tok_bracket, ")"}, {tok_punctuation, ";"}}},
        {"'a\\'b' #", {{tok_string, "'a\\'b'"}, {tok_error, "#"}}},
    };
    // The source text is printed on failure, since the loop alone would not tell which case broke.
    for (const Case &c : cases) EXPECT_EQ(tokens(expr, c.text), c.expected) << c.text;
}

// The word twopi is a named constant to the expression tokeniser but a plain identifier here.
TEST(Tokenisers, JavaScriptKeywordsAndWords) {
    JSCodeTokeniser js;
    EXPECT_EQ(tokens(js, "function f instanceof twopi"),
              (std::vector<Token>{{tok_keyword, "function"}, {tok_identifier, "f"}, {tok_keyword, "instanceof"},
                                  {tok_identifier, "twopi"}}));
}

TEST(Tokenisers, AddedWordsColourAsFunctions) {
    ExprCodeTokeniser expr;
    JSCodeTokeniser js;
    // Needs "myfn" not to have been added earlier in the process, as nothing here removes a word.
    EXPECT_EQ(tokens(expr, "myfn")[0].type, tok_identifier);
    syntax_addtoken(gensym(".expr"), "myfn", 1);
    syntax_addtoken(gensym(".expr"), "myfn", 1);
    // The word is listed once, whatever other words earlier tests added.
    const std::vector<std::string> &user_words = added_words("expr", true);
    EXPECT_EQ(std::count(user_words.begin(), user_words.end(), "myfn"), 1);
    EXPECT_EQ(tokens(expr, "myfn")[0].type, tok_userfunction);
    // The last argument picks the group: 1 gave a user function, and adding the same word again
    // with 0 makes it a core function.
    syntax_addtoken(gensym(".expr"), "myfn", 0);
    EXPECT_EQ(tokens(expr, "myfn")[0].type, tok_corefunction);
    // One character or more than 16: never an added word.
    syntax_addtoken(gensym(".expr"), "q", 1);
    syntax_addtoken(gensym(".expr"), "abcdefghijklmnopq", 1);
    EXPECT_EQ(tokens(expr, "q abcdefghijklmnopq")[0].type, tok_identifier);
    EXPECT_EQ(tokens(expr, "q abcdefghijklmnopq")[1].type, tok_identifier);
    // Other languages change nothing; JavaScript has lists of its own.
    syntax_addtoken(gensym(".lua"), "luafn", 1);
    // "myfn" was added for .expr only, so JavaScript still reads it as an identifier.
    EXPECT_EQ(tokens(js, "myfn luafn")[0].type, tok_identifier);
    syntax_addtoken(gensym(".js"), "post", 1);
    EXPECT_EQ(tokens(js, "post")[0].type, tok_userfunction);
}

TEST(Tokenisers, WordLengthsCountCharactersNotBytes) {
    // Letters beyond ASCII are word characters only under a locale that says so.
    struct Restore {
        // A null argument only queries the locale. The result is copied because a later setlocale
        // call may overwrite it, and the destructor restores it even when the test is skipped or
        // an assertion returns early.
        std::string locale = std::setlocale(LC_CTYPE, nullptr);
        ~Restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
    } restore;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    ExprCodeTokeniser expr;
    // 16 accented letters are looked up, 17 are not.
    const std::string e16 = [] {
        std::string w;
        // One accented letter is two bytes in UTF-8, so the 16 letters take 32 bytes; a limit
        // counted in bytes would refuse the word.
        for (int i = 0; i < 16; ++i) w += "\xC3\xA9";
        return w;
    }();
    syntax_addtoken(gensym(".expr"), e16.c_str(), 1);
    syntax_addtoken(gensym(".expr"), (e16 + "\xC3\xA9").c_str(), 1);
    // Two characters in three bytes, the shortest length that is accepted.
    syntax_addtoken(gensym(".expr"), "f\xC3\xBC", 0);
    // The space before the f also ends the hex escape; without it the f would be read as another
    // hex digit.
    const std::string words = e16 + " " + e16 + "\xC3\xA9 f\xC3\xBC";
    const std::vector<Token> found = tokens(expr, words.c_str());
    // Stops the test here on a wrong count, because the lines below index the first three tokens.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].type, tok_userfunction);
    EXPECT_EQ(found[1].type, tok_identifier);
    EXPECT_EQ(found[2].type, tok_corefunction);
}

TEST(Tokenisers, SyntaxNamesChooseTokenisers) {
    EXPECT_NE(dynamic_cast<KivCPlusPlusCodeTokeniser *>(make_tokeniser(gensym(".cpp")).get()), nullptr);
    EXPECT_NE(dynamic_cast<KivLuaCodeTokeniser *>(make_tokeniser(gensym(".lua")).get()), nullptr);
    EXPECT_NE(dynamic_cast<JSCodeTokeniser *>(make_tokeniser(gensym(".js")).get()), nullptr);
    // A second syntax name leads to the expression tokeniser, whose words are added under .expr.
    EXPECT_NE(dynamic_cast<ExprCodeTokeniser *>(make_tokeniser(gensym(".zomexpr")).get()), nullptr);
    // A syntax without a tokeniser gives null, so a caller has to check before using the result.
    EXPECT_EQ(make_tokeniser(gensym(".txt")), nullptr);
    EXPECT_EQ(make_tokeniser(gensym("")), nullptr);
}

TEST(Tokenisers, SchemeColoursComeFromTheThemeAndAMissingOneIsTransparent) {
    jcolor_init();
    // Starts from a reset theme, so that colours set by earlier tests do not affect the
    // expectations below.
    themes::reset_for_tests();
    for (const char *name : {"jed_expr_comment", "jed_expr_identifier", "jed_expr_integer"}) {
        dictionary *d = dictionary_sprintf("@id %s @oncolor 0.2 0.4 0.6 1.", name);
        jcolor_fromdictionary(d);
        // The dictionary stays the test's to free after its colour has been read.
        object_free(d);
    }
    ExprCodeTokeniser expr;
    const auto scheme = expr.getDefaultColourScheme();
    ASSERT_EQ(scheme.types.size(), 13);
    EXPECT_EQ(scheme.types[tok_keyword].name, "Keyword");
    // No colour was defined for keywords above, so the entry has zero alpha and is fully
    // transparent.
    EXPECT_EQ(scheme.types[tok_keyword].colour, juce::Colour(0x00000000u));
    // Each component is scaled to 255: 0.2 gives 51 (33 hex), 0.4 gives 102 (66), 0.6 gives 153
    // (99), and alpha 1 gives ff.
    EXPECT_EQ(scheme.types[tok_comment].colour, juce::Colour(0xff336699u));
    EXPECT_EQ(scheme.types[tok_namedconstant].name, "Expr Named Constant");
    KivCPlusPlusCodeTokeniser cpp;
    EXPECT_EQ(cpp.getDefaultColourScheme().types.size(), 11);
    // All three ids were given the same colour, so this shows that the C++ scheme reads the theme
    // too, but not which id it uses.
    EXPECT_EQ(cpp.getDefaultColourScheme().types[juce::CPlusPlusCodeTokeniser::tokenType_identifier].colour,
              juce::Colour(0xff336699u));
    KivLuaCodeTokeniser lua;
    EXPECT_EQ(lua.getDefaultColourScheme().types.size(), 10);
    JSCodeTokeniser js;
    EXPECT_EQ(js.getDefaultColourScheme().types[tok_userfunction].name, "Kiv JS Object Function");
    // Drops the colours set here so that later tests do not see them.
    themes::reset_for_tests();
}

}  // namespace
}  // namespace kiv::test
