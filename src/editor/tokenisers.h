// Syntax colouring: the tokenisers the code editor picks by syntax name
// (".cpp", ".lua", ".zomexpr", ".js"), their colour schemes read from the
// theme, and the words plug-in libraries add to the expression language and
// JavaScript at run time (syntax_addtoken). Main thread only.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/types.h"

namespace kiv::editor {

// Token types of the expression and JavaScript tokenisers (the index of the
// type's entry in their colour schemes).
enum CTokenType {
    tok_error = 0,
    tok_comment,
    tok_keyword,
    tok_identifier,
    tok_integer,
    tok_float,
    tok_string,
    tok_operator,
    tok_bracket,
    tok_punctuation,
    tok_corefunction,  // "Expr Core Function" / "JS Core Function"
    tok_userfunction,  // "Expr User Function" / "Kiv JS Object Function"
    tok_namedconstant  // expression language only
};

class KivCPlusPlusCodeTokeniser : public juce::CPlusPlusCodeTokeniser {
public:
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
};

class KivLuaCodeTokeniser : public juce::LuaTokeniser {
public:
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
};

// The C-like scanner shared by the expression language and JavaScript; the
// subclasses classify words and name the colours.
class CLikeCodeTokeniser : public juce::CodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;

protected:
    // word: the word's UTF-8 bytes; length: its number of characters (2 to 16
    // for a word that may be listed).
    virtual int classifyWord(std::string_view word, int length) const = 0;
};

class ExprCodeTokeniser : public CLikeCodeTokeniser {
public:
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;

protected:
    int classifyWord(std::string_view word, int length) const override;
};

class JSCodeTokeniser : public CLikeCodeTokeniser {
public:
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;

protected:
    int classifyWord(std::string_view word, int length) const override;
};

// The tokeniser of a syntax name, or null for plain text (any other name).
std::unique_ptr<juce::CodeTokeniser> make_tokeniser(symbol *syntax);

// Reads a number literal at the iterator (Float, hexadecimal, octal, decimal,
// first that succeeds); tok_integer or tok_float with the iterator moved past
// it, or -1 with the iterator untouched.
int read_number(juce::CodeDocument::Iterator &source);

// The added-word lists (for tests): language "expr" or "js", user or core.
const std::vector<std::string> &added_words(const char *language, bool user);

}  // namespace kiv::editor

KIV_BEGIN_DECLS
// Adds a word to the colouring of a language (".expr" or ".js"): to the user
// list when isuser is non-zero, else to the core list. Other languages change nothing.
KIV_API void syntax_addtoken(symbol *language, const char *word, long isuser);
KIV_END_DECLS
