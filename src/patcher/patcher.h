// The patcher object's internals shared by its files: the class, the global
// tables, the notification helpers, and the reader and writer entry points.
#pragma once

#include <string>
#include <vector>
#include <utility>

#include "kiv/types.h"
#include "patcher/model.h"

struct dictionary;

namespace kiv {

// The registered class (null before the class slot ran).
class_record *patcher_class();

// Symbols the patcher object uses beyond the shared table, interned once.
struct PatcherObjectSymbols {
    symbol *hash_P, *hash_B, *nobox, *box, *nextobexprototype, *obexprototype, *pluginvol, *pluginfilename,
        *collective, *frozen, *arguments, *filename, *vol, *classnamespace, *patcher, *boxes, *lines, *patchline,
        *newobject, *freebang, *subpatcher, *pop, *setnextloadbang, *invisible, *fileversion, *dictionary,
        *jpatcher, *appendtodictionary, *obtrusiveerror, *empty, *visible, *locked, *untitled, *vis,
        *displaycontainingview, *imprint, *attributedefiner, *defineattributes, *saveattributes, *getholder,
        *nextview, *pat_marker_tab, *jsonreader, *JSON, *obj, *message_, *param, *owner, *linktext, *hyperlink,
        *dontshowid, *pclose, *derefpatcher;
};
const PatcherObjectSymbols &posym();

// Sends the patcher notification msg to every view of p, on the main thread
// (deferred with copied atoms from any other thread).
void patcher_views_notify(jpatcher *p, symbol *msg);

// The elements of a list in order, taken in one pass (an index lookup walks
// the list, so a loop of lookups would be quadratic in the box count).
std::vector<void *> list_items(linklist *l);
// The explicit dependencies a patcher keeps (name and type, 0: any type).
void jpatcher_explicitdependencies(void *patcher, std::vector<std::pair<symbol *, uint32_t>> *out);

// The save in progress: a number of its own for each top-level save (the
// writer of a patcher and everything inside it), 0 while no save runs. What
// the box writer learns of a class once per save stays true for that save.
uint64_t patcher_save_session();

// The subpatchers directly inside p's boxes (each box's object asked for
// its subpatchers in turn), in box order.
std::vector<jpatcher *> direct_subpatchers(jpatcher *p);

// Sets every field to its initial value and gives p a fresh unique name.
void patcher_initfields(jpatcher *p);
// Makes coll the patcher's collective: the old one is given back ("fclose"),
// the new one held ("fopen"); null forgets it.
void jpatcher_setcollective(jpatcher *p, void *coll);

// The class slot "jpatcher": registers the class and fills the seams the
// patcher provides (top patcher, outlets-disabled byte, arguments, obtrusive errors).
void patcher_object_install();
void patcher_load_install();

// Showing the patcher (showpatcher.cpp): makes a view with a window when none
// owns one, moves the views back onto the displays when check is set, brings
// them up and answers the first view. The install adds `vis`, `dblclick`,
// `mousedoubleclick`, `front`, `frontnocheck` and `makeview` to the class.
void *jpatcher_show(jpatcher *p, bool check);
void patcher_show_install(class_record *c);
// The clue text of a class and key (the Clue window's table): filled by the
// owner of that table; open, nothing is found and nothing is shown.
struct PatcherClueSeam {
    bool (*lookup)(const char *classname, const char *key, std::string *text) = nullptr;
};
PatcherClueSeam &patcher_clue_seam();
// The window requests kept while the patcher had no view, replayed by a show.
void patcher_replay_window_requests(jpatcher *p);
// Whether those kept requests end with the window's menu bar removed ("nomenu"
// applied by a later "exec"): a window built for the patcher then starts without one.
bool patcher_pending_nomenu(jpatcher *p);

}  // namespace kiv
