// The snippet service the patcher asks about snippets: describing its boxes as
// a snippet, whether a dragged snippet file (or URL) may be dropped here, and
// pasting one. Filled by the browser's snippet code when its classes are set
// up; while a routine is null the patcher takes the answer "no" (or does
// nothing).
#pragma once

#include "kiv/types.h"

struct dictionary;
struct t_jdrag;

namespace kiv {

struct SnippetHooks {
    // Fills a snippet description of the boxes (count 0: all) as the view shows them; 0.
    long (*getsnippetinfo)(void *patcher, void *view, dictionary *info, long count, atom *boxes) = nullptr;
    // True when the first dragged item names a snippet file this patcher may receive.
    bool (*dropcheck)(void *patcher, t_jdrag *d) = nullptr;
    // True when a dragged URL item names a snippet this patcher takes (text written to out).
    bool (*urlcheck)(void *patcher, t_jdrag *d, long index, char *out) = nullptr;
    // Pastes the snippet file the text names at the drop point.
    void (*paste)(void *patcher, t_jdrag *d, void *view, const char *text) = nullptr;
    // The id of a saved snippet's folder, or null.
    void *(*idforfolder)(short path) = nullptr;
};

SnippetHooks &snippet_hooks();

}  // namespace kiv
