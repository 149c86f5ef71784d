// Collections: named groups of files the user assembles in the browser (a list
// of file names, a saved search, or a container of further collections), the
// lists that group them, their dictionary form, and where they are stored.
//
// Dictionary form: {"name": ..., "type": "container" | "filelist" | "query" |
// "unknown", "contents": [...]}; a list is {"collections": [...]}. User
// collections are "<name>.kivcoll" files (type kQur) in the folder
// "collections" of the application's folder in the user's Documents folder;
// the collection manager (bound to "##collectionmanager##") sends "modified"
// and "delete" with the name when one is written or deleted.
#pragma once

#include <string>
#include <vector>

#include "kiv/types.h"

struct atomarray;
struct dictionary;

namespace kiv {

enum CollectionType : long {
    COLLECTION_UNKNOWN = 0,
    COLLECTION_CONTAINER = 1,
    COLLECTION_FILELIST = 2,
    COLLECTION_QUERY = 4,
};

// Source flags of the listings.
enum : long {
    COLLECTION_SOURCE_USER = 1,
    COLLECTION_SOURCE_FACTORY = 2,
    COLLECTION_SOURCE_PACKAGES = 4,
};

struct t_collection;
struct t_collectionlist;

// Registers the three classes, makes the manager and the file type of
// ".kivcoll". Once; every call below makes sure it has run.
void collection_initclasses();
void *collection_manager();

// ---- collection objects ----
// Null for a null or empty name. Plain atoms are copied, string objects
// cloned; dictionaries become nested collections in a container only.
t_collection *collection_new(symbol *name, long type, long argc, atom *argv);
symbol *collection_getname(t_collection *c);
void collection_setname(t_collection *c, symbol *name);
long collection_typecode(t_collection *c);
symbol *collection_gettype(t_collection *c);
atomarray *collection_getcontents(t_collection *c);  // new, owns its objects
t_collection *collection_clone(t_collection *c);     // file lists and queries only
t_collection *collection_fromdictionary(dictionary *d);
dictionary *collection_todictionary(t_collection *c);

// ---- lists ----
t_collectionlist *collectionlist_new();
void collectionlist_append(t_collectionlist *l, t_collection *c);  // the list owns it
long collectionlist_getsize(t_collectionlist *l);
t_collection *collectionlist_getindex(t_collectionlist *l, long index);
t_collection *collectionlist_getnamed(t_collectionlist *l, symbol *name);
dictionary *collectionlist_todictionary(t_collectionlist *l);
kiv_err collectionlist_write(t_collectionlist *l, const char *filename, short path);
// The leaf names (containers give "Container/Leaf"), in a sysmem block the caller frees.
kiv_err collectionlist_getnames(t_collectionlist *l, long *count, symbol ***names);
t_collectionlist *collectionlist_fromdictionary(dictionary *d);

// ---- storage ----
// True for a name that can be a file of the user's folder: not empty, no
// separator, not "." nor "..".
bool collection_name_ok(const char *name);
// The user collections folder (0 when missing; create makes it).
short collection_userfolder(bool create);
kiv_err collection_listnames(const char *listfile, short path, long *count, symbol ***names);
void collection_appendnames(atomarray **names, const char *listfile, short path);
t_collection *collection_readnamed(const char *listfile, short path, const char *name);
atomarray *collection_readall(const char *listfile, short path);
kiv_err collection_getalldictionaries(atomarray **out, long sources);
t_collection *collection_findbyname(symbol *name);
void collection_getfilenames(t_collection *c, dictionary **out);
// The factory collections' list file "factory_content.json": its folder, 0 when none.
short collection_factoryfolder();
// The "collections" folders of the enabled packages, each with its package
// folder's name; folders whose names cannot be read are skipped.
struct CollectionPackageFolder {
    short path;
    std::string package;
};
std::vector<CollectionPackageFolder> collection_packagefolders();

}  // namespace kiv
