// Internals of named dictionaries and the dictionary text syntax: start-up,
// the placeholder symbols, and the seams into the holder objects ("dict",
// "dictwrap") and the patcher-text decompressor that are built elsewhere.
#pragma once

#include <string>
#include <vector>

#include "kiv/dictobj.h"

namespace kiv {

// Interns the placeholder and working symbols, makes sure the dictionary and
// JSON classes exist and installs dictionary_get_ex as the "get_ex" message
// hook. Idempotent (symbols made once, the hook installed on every call).
// Belongs to the start-up slot "dictionaries", after dictionary_initclass.
void dictobj_init();

struct DictobjSymbols {
    symbol *dictionary, *dictionary_object, *atomarray_object, *string_object, *other_object, *modified, *list,
        *atomarray, *string, *dictwrap, *nobox, *jsonreader, *parse, *errorstring, *object_clone, *empty,
        *colon, *open, *close;
};
const DictobjSymbols &dictobj_symbols();

// Seams into the holder objects and the patcher text decompressor. Defaults:
// no holder dictionary, no holder name, no holders to tell (0), no decompression (null).
struct DictobjSeams {
    // The dictionary a "dict"/"dictwrap" holder holds, or null.
    dictionary *(*holder_dictionary)(void *holder);
    // The name a holder is bound to, or null.
    symbol *(*holder_name)(void *holder);
    // Tells every live holder bound to name (except none) to notify its
    // dependents with "modified" and mark its patcher dirty when it embeds;
    // answers the result of the walk.
    long (*notify_holders)(symbol *name, void *source);
    // Decodes compressed patcher text into a new kernel block (freed with
    // sysmem_freeptr), or null when the text is not such.
    char *(*decompressjson_headless)(const char *text);
};
DictobjSeams &dictobj_seams();
void dictobj_seams_reset();

// The quiet flag of key paths, one per thread: the holders' "contains" sets it
// around its own look-up, so a look-up on another thread still reports.
extern thread_local bool dictobj_quiet;

// ---- the syntax converter (dictsyntax.cpp) ----
// Cuts a syntax text into tokens.
std::vector<std::string> dictsyntax_tokenize(const char *text);
// Tokens taken from atoms directly, without a text round trip. Numbers are
// marked so they are written bare as they are.
struct SyntaxToken {
    std::string text;
    bool number = false;  // a number written by us from a number atom
};
std::vector<SyntaxToken> dictsyntax_tokens_from_atoms(long argc, const atom *argv);
// The JSON text of a token list.
std::string dictsyntax_json(const std::vector<SyntaxToken> &tokens);

}  // namespace kiv
