// Snippets: small patchers saved as ".kivsnip" files (type kSnp) whose
// "snippetinfo" dictionary describes them (name, type, objects, tags,
// description and a PNG preview as base-64 text). This builds that
// description from boxes, decides whether a dragged snippet may be dropped on
// a patcher (by the patcher's class namespace and the snippet's type), and
// pastes one where it is dropped.
#pragma once

#include "kiv/types.h"

struct dictionary;
struct t_jdrag;

namespace kiv {

// Fills the patcher's snippet hooks and registers the ".kivsnip" file type.
void snippets_install();

// The description of the boxes (count 0 or no array: all, in stacking order)
// as the view shows them (null: the patcher's first view); 0.
long snippet_getinfo(void *patcher, void *view, dictionary *info, long count, atom *boxes);
// True when the drag's first item names a snippet file the patcher may take.
bool snippet_dropcheck(void *patcher, t_jdrag *d);
// Always false: no URL names a snippet here (the output text is left alone).
bool snippet_urlcheck(void *patcher, t_jdrag *d, long index, char *out);
// Pastes the snippet file the text names at the drop point less (10, 10).
void snippet_paste(void *patcher, t_jdrag *d, void *view, const char *text);
// Null for every folder: saved snippets have no id.
void *snippet_idforfolder(short path);

// The default preview: base-64 text of a 256 x 256 PNG.
const char *snippet_default_image();

}  // namespace kiv
