/* The user's collections of files: listing, reading, writing, renaming and
   deleting them, and the search entry points of the content browser. A
   collection's name is the leaf name of its file ("<name>.kivcoll"): names with
   a path separator, "." and ".." are refused. */
#ifndef KIV_COLLECTION_H
#define KIV_COLLECTION_H

#include "kiv/types.h"

struct atomarray;
struct dictionary;

KIV_BEGIN_DECLS

/* A new array (the caller frees) of the names of the chosen sources: 1 the
   user's collections, 2 the factory collections, 4 those of the packages. -1
   and no array when none is found. */
KIV_API kiv_err collection_getallnames(struct atomarray **names, long sources);
/* Reads a collection list file; the list is a "collectionlist" object. */
KIV_API kiv_err collectionlist_read(const char *filename, short path, void **list);
/* Writes every file list and query of a collection list dictionary as a user
   collection file. */
KIV_API kiv_err collection_updatefromdictionary(struct dictionary *d);
KIV_API kiv_err collection_renamenamed(const char *oldname, const char *newname);
KIV_API kiv_err collection_deletenamed(const char *name);

/* Search entry points: results go into the caller's dictionary. */
KIV_API kiv_err unibrowser_search_dosearch(const char *text, struct dictionary *result);
/* kind 0 file names, 1 tags, 2 collection names (answers 1 with "sqlresult"). */
KIV_API kiv_err unibrowser_search_autocomplete_dosearch(long kind, const char *text, struct dictionary *result);
KIV_API kiv_err unibrowser_search_collection_getall(struct dictionary *result);
KIV_API kiv_err unibrowser_search_snippets_dosearch(int32_t id, const char *name, struct dictionary *result,
                                                    long exact);
KIV_API void *unibrowser_search_getsnippetdictionary(const char *name);

KIV_END_DECLS

#endif
