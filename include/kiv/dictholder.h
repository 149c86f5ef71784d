/* Dictionary holders: the objects behind the "dict" box and the box-less
   "dictwrap" that bind to a named dictionary and read, change, list, parse,
   save and edit it. Every live holder is on one process-wide list, walked
   when a named dictionary changes. */
#ifndef KIV_DICTHOLDER_H
#define KIV_DICTHOLDER_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;
struct linklist;
struct string;

typedef struct dictholder {
    object_header header;
    void *out_dict;    /* outlet 0, typed "dictionary"; null in a "dictwrap" */
    void *out_value;   /* outlet 1: answers of get, getsize, gettype */
    void *out_keys;    /* outlet 2: answers of getkeys, contains */
    void *out_names;   /* outlet 3: answers of getnames */
    void *inlet1;      /* the proxy of inlet 1; null in a "dictwrap" */
    int32_t inletnum;  /* the proxy's inlet number store */
    void *obex;        /* per-object storage */
    symbol *name;      /* the attribute "name" */
    struct dictionary *bound; /* the dictionary registered under name; one reference held */
    void *editor;      /* the text editor window object, or null */
    char embed;        /* the attribute "embed": contents are saved with the patcher */
    char quiet;        /* the attribute "quiet": no index or removal errors */
    struct string *jsontext; /* the text of the last stringify, kept */
    symbol *filepath;  /* full path of the file last read or written, or null */
    short filevol;     /* path id of that file */
    symbol *filename;  /* that file's name as the caller wrote it, or null */
    void *watcher;     /* the file watcher on that file, or null */
} dictholder;

/* The live holders in order of creation (a locked linklist that does not own them). */
KIV_API struct linklist *dictholder_getlist(void);

/* Makes a "dict" (classname "dict") or a "dictwrap" (classname "dictwrap") from
   box-text arguments; null on failure. */
KIV_API void *dictholder_new(symbol *classname, long argc, atom *argv);
KIV_API void dictholder_free(dictholder *x);

/* The setter of the attribute "name": binds the holder to the dictionary
   registered under the first atom's symbol (made and registered when absent;
   a fresh unique name when empty). 0, or -1 when nothing could be bound. */
KIV_API kiv_err dictholder_setname(dictholder *x, void *attr, long argc, atom *argv);

/* Reads a dictionary file into the holder's dictionary (selector "read",
   "readany", "import" …; atoms: the file name, or none for the open dialog). */
KIV_API kiv_err dictholder_read(dictholder *x, symbol *s, long argc, atom *argv);
/* Writes the holder's dictionary to a file (a null or empty name: the save dialog). */
KIV_API kiv_err dictholder_write(dictholder *x, symbol *name);

KIV_END_DECLS

#endif
