// Syntax colouring tokenisers.
#include "editor/tokenisers.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <unordered_set>

#include "graphics/themes.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"

namespace kiv::editor {

namespace {

using Iter = juce::CodeDocument::Iterator;
using Scheme = juce::CodeEditorComponent::ColourScheme;

// Fills a scheme from (type name, theme colour) pairs, in order; a colour the
// theme lacks is transparent black.
Scheme scheme_of(std::initializer_list<std::pair<const char *, const char *>> entries) {
    Scheme s;
    // The order of the pairs is a contract: a tokeniser returns a plain number and the editor uses
    // it as an index into this scheme, so the pairs must stand in the order of that tokeniser's
    // token types.
    for (const auto &e : entries) s.set(e.first, juce::Colour(themes::argb(e.second)));
    return s;
}

// ---- word lists ----------------------------------------------------------------------------

// Word tables: looked up by hash, a word read from the text is never copied.
using WordSet = std::unordered_set<std::string_view>;

bool expr_keyword(std::string_view w) {
    static const WordSet words = {"if",  "do",   "or",    "in",    "for",    "xor",     "and",
                                  "not", "out", "else", "while", "break", "return", "continue"};
    if (words.count(w)) return true;
    // in1..in19 and out1..out19
    for (std::string_view prefix : {std::string_view("in"), std::string_view("out")}) {
        if (w.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = w.substr(prefix.size());
        // A leading zero, a third digit or any other character rules the rest out, so "in07" and
        // "in123" are no keywords. Plain "in" and "out" were already accepted by the table.
        if (rest.empty() || rest.size() > 2 || rest[0] == '0' ||
            rest.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        // For "out12" the rest is "12", which gives 1 * 10 + 2 = 12 and is in range; "in20" gives
        // 20 and ends as false.
        const int number = rest.size() == 1 ? rest[0] - '0' : (rest[0] - '0') * 10 + (rest[1] - '0');
        if (number >= 1 && number <= 19) return true;
    }
    return false;
}

// Constants match in all-lower or all-upper spelling only, so "Pi" is not one. "e" and "E" are the
// one-letter entries that ExprCodeTokeniser::classifyWord has to let through.
bool expr_constant(std::string_view w) {
    static const WordSet words = {"pi",     "twopi", "halfpi", "invpi",   "degtorad", "radtodeg", "e",
                                  "ln2",    "ln10",  "log10e", "log2e",   "sqrt2",    "sqrt1_2",  "PI",
                                  "TWOPI",  "HALFPI", "INVPI", "DEGTORAD", "RADTODEG", "E",       "LN2",
                                  "LN10",   "LOG10E", "LOG2E", "SQRT2",   "SQRT1_2"};
    return words.count(w) != 0;
}

bool js_keyword(std::string_view w) {
    // An entry longer than 16 characters would never match, because readNextToken does not pass
    // longer words on.
    static const WordSet words = {
        "if",       "do",     "or",      "in",       "for",       "int",     "new",      "try",
        "xor",      "and",    "var",     "not",      "void",      "this",    "true",     "with",
        "else",     "null",   "enum",    "case",     "goto",      "while",   "bitor",    "break",
        "catch",    "class",  "compl",   "const",    "false",     "throw",   "final",    "or_eq",
        "return",   "typeof", "and_eq",  "bitand",   "delete",    "double",  "extern",   "friend",
        "inline",   "not_eq", "public",  "sizeof",   "static",    "switch",  "xor_eq",   "continue",
        "default",  "instanceof", "private", "protected", "function", "volatile"};
    return words.count(w) != 0;
}

// The words added at run time for one language. The vectors do not keep duplicates out;
// syntax_addtoken does.
struct WordLists {
    std::vector<std::string> core, user;
};
WordLists &lists(bool js) {
    // Statics inside the function are built on first use, so words can be added before a tokeniser
    // exists, and all tokenisers of a language share the same lists.
    static WordLists expr, javascript;
    return js ? javascript : expr;
}

bool listed(const std::vector<std::string> &list, std::string_view w) {
    for (const std::string &s : list)
        if (s == w) return true;
    return false;
}

// ---- numbers ---------------------------------------------------------------------------------

bool is_digit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool is_hex(juce::juce_wchar c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal(juce::juce_wchar c) { return c >= '0' && c <= '7'; }
// Whatever readNextToken accepts as the first character of a word must be accepted here too.
// Otherwise its word loop would read nothing and answer a token without moving on.
bool is_word_char(juce::juce_wchar c) { return std::iswalnum(wint_t(c)) || c == '_' || c == '@'; }

// One optional l, L, u or U; fails when a letter or digit follows.
bool integer_suffix(Iter &s) {
    const juce::juce_wchar c = s.peekNextChar();
    if (c == 'l' || c == 'L' || c == 'u' || c == 'U') s.skip();
    const juce::juce_wchar n = s.peekNextChar();
    // What is left over decides: "12L" passes, while "12ab" and "12ul" fail because a letter still
    // follows.
    return !(std::iswalnum(wint_t(n)));
}

// Succeeds only when a point, an exponent or an f marks the number as floating. "12" has its
// digits read and still answers false, which leaves it to try_decimal; "1.", ".5", "1e5" and "2f"
// succeed.
bool try_float(Iter &s) {
    int digits = 0;
    bool marked = false;
    while (is_digit(s.peekNextChar())) {
        s.skip();
        ++digits;
    }
    if (s.peekNextChar() == '.') {
        s.skip();
        marked = true;
        while (is_digit(s.peekNextChar())) {
            s.skip();
            ++digits;
        }
    }
    if (digits == 0) return false;
    const juce::juce_wchar e = s.peekNextChar();
    if (e == 'e' || e == 'E') {
        s.skip();
        const juce::juce_wchar sign = s.peekNextChar();
        if (sign == '+' || sign == '-') s.skip();
        int exp = 0;
        while (is_digit(s.peekNextChar())) {
            s.skip();
            ++exp;
        }
        // An e must bring at least one digit, so "1e" and "1e+" fail here after the iterator has
        // moved. This is why read_number hands in a copy.
        if (exp == 0) return false;
        marked = true;
    }
    const juce::juce_wchar f = s.peekNextChar();
    if (f == 'f' || f == 'F') {
        s.skip();
        marked = true;
    }
    return marked;
}

bool try_hex(Iter &s) {
    if (s.nextChar() != '0') return false;
    const juce::juce_wchar x = s.nextChar();
    if (x != 'x' && x != 'X') return false;
    int n = 0;
    while (is_hex(s.peekNextChar())) {
        s.skip();
        ++n;
    }
    // At least one digit must follow the x, so "0x" alone is refused.
    return n > 0 && integer_suffix(s);
}

bool try_octal(Iter &s) {
    if (s.nextChar() != '0') return false;
    // A single "0" stops here and is taken by try_decimal, as is "08", whose second character is
    // no octal digit.
    if (!is_octal(s.peekNextChar())) return false;
    while (is_octal(s.peekNextChar())) s.skip();
    return integer_suffix(s);
}

bool try_decimal(Iter &s) {
    int n = 0;
    while (is_digit(s.peekNextChar())) {
        s.skip();
        ++n;
    }
    return n > 0 && integer_suffix(s);
}

// The operator characters of rule 12: "=" after them, or the doubled character with an optional "=".
void doubled_operator(Iter &s, juce::juce_wchar c) {
    // For '<' this takes "<=", "<<" and "<<=" whole. With c itself at most three characters are
    // joined, so ">>>" comes out as ">>" and then ">".
    if (s.peekNextChar() == '=') {
        s.skip();
    } else if (s.peekNextChar() == c) {
        s.skip();
        if (s.peekNextChar() == '=') s.skip();
    }
}

}  // namespace

int read_number(Iter &source) {
    struct Attempt {
        bool (*fn)(Iter &);
        int type;
    } attempts[] = {{try_float, tok_float}, {try_hex, tok_integer}, {try_octal, tok_integer},
                    {try_decimal, tok_integer}};
    // Float goes first because try_decimal would accept the "1" of "1.5" and stop at the point.
    // Each attempt runs on its own copy and only a success is written back, so a failed attempt
    // cannot move the source.
    for (const Attempt &a : attempts) {
        Iter t(source);
        if (a.fn(t)) {
            source = t;
            return a.type;
        }
    }
    return -1;
}

// The first character after white space chooses the branch. No state is kept between calls, so a
// string or block comment is read whole in one call. Short of the end of the text, each branch
// must consume at least one character, or a caller looping over tokens would never get past it.
int CLikeCodeTokeniser::readNextToken(Iter &source) {
    source.skipWhitespace();
    const juce::juce_wchar c = source.peekNextChar();
    if (c == 0) {
        source.skip();
        return tok_error;
    }
    switch (c) {
        case '"':
        case '\'': {
            source.skip();
            for (;;) {
                const juce::juce_wchar n = source.nextChar();
                // Zero means the end of the text, so an unclosed string takes everything up to
                // there; line ends do not stop it.
                if (n == 0 || n == c) break;
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string.
                if (n == '\\') source.skip();
            }
            return tok_string;
        }
        case '(': case ')': case '[': case ']': case '{': case '}':
            source.skip();
            return tok_bracket;
        case ',': case ':': case ';':
            source.skip();
            return tok_punctuation;
        case '.': {
            // The point is still unread here, so ".5" comes back as one float; a point with no
            // digit after it is punctuation.
            const int t = read_number(source);
            if (t >= 0) return t;
            source.skip();
            return tok_punctuation;
        }
        case '+':
            source.skip();
            if (source.peekNextChar() == '+' || source.peekNextChar() == '=') source.skip();
            return tok_operator;
        case '-': {
            source.skip();
            // A minus directly before a number joins the number's token, even in "a-1", which
            // gives an identifier and then "-1". When no number follows, read_number has not moved
            // the iterator, so the test for "--" and "-=" sees the right character.
            const int t = read_number(source);
            if (t >= 0) return t;
            if (source.peekNextChar() == '-' || source.peekNextChar() == '=') source.skip();
            return tok_operator;
        }
        case '!': case '%': case '*': case '=':
            source.skip();
            // One "=" at most is added, so "===" arrives as two operators, "==" and "=".
            if (source.peekNextChar() == '=') source.skip();
            return tok_operator;
        case '/': {
            source.skip();
            const juce::juce_wchar n = source.peekNextChar();
            if (n == '/') {
                source.skipToEndOfLine();
                return tok_comment;
            }
            if (n == '*') {
                source.skip();
                juce::juce_wchar last = 0;
                for (;;) {
                    const juce::juce_wchar ch = source.nextChar();
                    if (ch == 0 || (last == '*' && ch == '/')) break;
                    last = ch;
                }
                return tok_comment;
            }
            if (n == '=') source.skip();
            return tok_operator;
        }
        case '?': case '~':
            source.skip();
            return tok_operator;
        case '<': case '>': case '&': case '^': case '|':
            source.skip();
            doubled_operator(source, c);
            return tok_operator;
        default: break;
    }
    if (is_digit(c)) {
        const int t = read_number(source);
        if (t >= 0) return t;
        // A malformed number gives up one character as an error and reading starts afresh after
        // it: "1e" gives an error for "1" and then a word token for "e".
        source.skip();
        return tok_error;
    }
    if (std::iswalpha(wint_t(c)) || c == '_' || c == '@') {
        // Only words of up to 16 characters are looked up: longer ones are read, not kept.
        char kept[16 * 4];
        // Bytes and characters are counted apart because they differ outside ASCII: 16 characters
        // can fill all 64 bytes. No terminator is written, so the text is usable only as a view
        // with its byte count.
        size_t bytes = 0;
        int length = 0;
        while (is_word_char(source.peekNextChar())) {
            const juce::juce_wchar ch = source.nextChar();
            if (++length <= 16) {
                juce::CharPointer_UTF8 out(kept + bytes);
                out.write(ch);
                bytes = size_t(out.getAddress() - kept);
            }
        }
        if (length > 16) return tok_identifier;  // never a keyword, constant or added word
        return classifyWord(std::string_view(kept, bytes), length);
    }
    source.skip();
    return tok_error;
}

// The first match wins, in the order keyword, constant, core word, user word, so adding a word
// that is already a keyword changes nothing.
int ExprCodeTokeniser::classifyWord(std::string_view w, int n) const {
    if (n >= 2 && n <= 16) {
        if (expr_keyword(w)) return tok_keyword;
        if (expr_constant(w)) return tok_namedconstant;
        if (listed(lists(false).core, w)) return tok_corefunction;
        if (listed(lists(false).user, w)) return tok_userfunction;
        return tok_identifier;
    }
    // One-letter words are not looked up among the keywords or the added words, only among the
    // constants.
    return expr_constant(w) ? tok_namedconstant : tok_identifier;
}

// Never answers tok_namedconstant: the JavaScript scheme has twelve entries, 0 to 11, and index 12
// would lie past its end.
int JSCodeTokeniser::classifyWord(std::string_view w, int n) const {
    if (n < 2 || n > 16) return tok_identifier;
    if (js_keyword(w)) return tok_keyword;
    if (listed(lists(true).core, w)) return tok_corefunction;
    if (listed(lists(true).user, w)) return tok_userfunction;
    return tok_identifier;
}

// Operator stands before Identifier here, unlike in the expression and JavaScript schemes: the
// order follows the token numbers of JUCE's C++ tokeniser, not CTokenType.
Scheme KivCPlusPlusCodeTokeniser::getDefaultColourScheme() {
    return scheme_of({{"Error", "jed_expr_error"},
                      {"Comment", "jed_expr_comment"},
                      {"Keyword", "jed_expr_keyword"},
                      {"Operator", "jed_expr_operator"},
                      {"Identifier", "jed_expr_identifier"},
                      {"Integer", "jed_expr_integer"},
                      {"Float", "jed_expr_float"},
                      {"String", "jed_expr_string"},
                      {"Bracket", "jed_expr_bracket"},
                      {"Punctuation", "jed_expr_punctuation"},
                      {"Preprocessor", "jed_cpp_preprocessor"}});
}

// Same order as the C++ scheme, because JUCE's Lua tokeniser uses the same token numbers, less the
// preprocessor entry.
Scheme KivLuaCodeTokeniser::getDefaultColourScheme() {
    return scheme_of({{"Error", "jed_expr_error"},
                      {"Comment", "jed_expr_comment"},
                      {"Keyword", "jed_expr_keyword"},
                      {"Operator", "jed_expr_operator"},
                      {"Identifier", "jed_expr_identifier"},
                      {"Integer", "jed_expr_integer"},
                      {"Float", "jed_expr_float"},
                      {"String", "jed_expr_string"},
                      {"Bracket", "jed_expr_bracket"},
                      {"Punctuation", "jed_expr_punctuation"}});
}

// Must match CTokenType entry for entry: tok_float is 5, and Float is the sixth pair. A type put
// into the middle of the enum needs a pair at the same place here and in the JavaScript scheme.
Scheme ExprCodeTokeniser::getDefaultColourScheme() {
    return scheme_of({{"Error", "jed_expr_error"},
                      {"Comment", "jed_expr_comment"},
                      {"Keyword", "jed_expr_keyword"},
                      {"Identifier", "jed_expr_identifier"},
                      {"Integer", "jed_expr_integer"},
                      {"Float", "jed_expr_float"},
                      {"String", "jed_expr_string"},
                      {"Operator", "jed_expr_operator"},
                      {"Bracket", "jed_expr_bracket"},
                      {"Punctuation", "jed_expr_punctuation"},
                      {"Expr Core Function", "jed_expr_corefunction"},
                      {"Expr User Function", "jed_expr_userfunction"},
                      {"Expr Named Constant", "jed_expr_namedconstant"}});
}

Scheme JSCodeTokeniser::getDefaultColourScheme() {
    return scheme_of({{"Error", "jed_js_error"},
                      {"Comment", "jed_js_comment"},
                      {"Keyword", "jed_js_keyword"},
                      {"Identifier", "jed_js_identifier"},
                      {"Integer", "jed_js_integer"},
                      {"Float", "jed_js_float"},
                      {"String", "jed_js_string"},
                      {"Operator", "jed_js_operator"},
                      {"Bracket", "jed_js_bracket"},
                      {"Punctuation", "jed_js_punctuation"},
                      {"JS Core Function", "jed_js_corefunction"},
                      {"Kiv JS Object Function", "jed_js_kivfunction"}});
}

std::unique_ptr<juce::CodeTokeniser> make_tokeniser(symbol *syntax) {
    if (!syntax) return nullptr;
    const std::string s = syntax->name;
    if (s == ".cpp") return std::make_unique<KivCPlusPlusCodeTokeniser>();
    if (s == ".js") return std::make_unique<JSCodeTokeniser>();
    if (s == ".zomexpr") return std::make_unique<ExprCodeTokeniser>();
    if (s == ".lua") return std::make_unique<KivLuaCodeTokeniser>();
    return nullptr;
}

const std::vector<std::string> &added_words(const char *language, bool user) {
    // The language names here carry no leading dot, unlike those of syntax_addtoken, and anything
    // but "js" gets the expression lists. The answer is the live list, so later additions show in
    // it.
    WordLists &l = lists(std::string(language) == "js");
    return user ? l.user : l.core;
}

}  // namespace kiv::editor

using namespace kiv::editor;

// Only words of 2 to 16 characters can take effect, as classifyWord searches the lists for no
// others. Comparison is by exact case. The same word may stand in both lists, and classifyWord
// then reports the core one.
extern "C" KIV_API void syntax_addtoken(symbol *language, const char *word, long isuser) {
    if (!language || !word) return;
    const std::string lang = language->name;
    if (lang != ".expr" && lang != ".js") return;
    WordLists &l = lists(lang == ".js");
    std::vector<std::string> &list = isuser ? l.user : l.core;
    for (const std::string &s : list)
        if (s == word) return;
    list.emplace_back(word);
}
