/* Object prototypes: saved boxes of one class, kept as files in
   "object-prototypes" folders (a subfolder per class) of the application and
   of the packages, found by class and name. */
#ifndef KIV_PROTOTYPES_H
#define KIV_PROTOTYPES_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

typedef struct prototype_record {
    symbol *file;  /* the file name, with its suffix */
    symbol *name;  /* the prototype name: the file name without its suffix */
    short folder;  /* the folder holding the file */
} prototype_record;

/* The prototype of that name of the class, or null. */
KIV_API prototype_record *prototype_find(symbol *classname, symbol *name);
/* Reads a prototype (of the class, or with a null class the first of that
   name in any class) as a dictionary owned by the caller: 0, or -1 when
   there is none, when its file is old patcher text (name without
   ".kivproto"; *d is then null: read it as text) or cannot be read. */
KIV_API kiv_err prototype_readfile(symbol *classname, symbol *name, struct dictionary **d);

KIV_END_DECLS

#endif
