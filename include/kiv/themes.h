/* Theme colours: the named colours of the runtime's own interface, kept in
   one table that interface and theme files fill and replace at run time;
   lookups, changes with their notification, object attributes that follow a
   colour, and the theme files (".kivtheme") themselves. */
#ifndef KIV_THEMES_H
#define KIV_THEMES_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* One theme colour (class "jcolor", namespace "nobox"). */
typedef struct t_jcolor {
    object_header header;
    symbol *id;        /* the colour's name */
    double on[4];      /* red, green, blue, alpha in 0..1 */
    double off[4];     /* the second colour, meaningful only when flags bit 0 is clear */
    long flags;        /* bit 0: no second colour */
    symbol *label;     /* or null */
    symbol *category;  /* or null */
} t_jcolor;

#define JCOLOR_FLAG_NOOFF 1

/* Registers "jcolor" and makes the colour table (once); "jcolorlistener" (once). */
KIV_API void jcolor_init(void);
KIV_API void jcolorlistener_init(void);
/* The colour table (a hashtab of t_jcolor by name) that clients attach to for
   the colour-changed notification (message jcolor_changedsym(), data: the name). */
KIV_API void *jcolor_table(void);
KIV_API symbol *jcolor_changedsym(void);
/* Makes a colour from an interface or theme file element ("id" required,
   "oncolor", "offcolor", "flags", "label", "category"), replaces the colour of
   that name and notifies. Null when the element has no "id". */
KIV_API t_jcolor *jcolor_fromdictionary(struct dictionary *d);
KIV_API t_jcolor *jcolor_lookup(symbol *name);
/* 0 and the on colour (and the second colour when there is one and off is
   given); -1 and both untouched for an unknown name. */
KIV_API long jcolor_getcolor(symbol *name, double *on, double *off);
/* Replaces the on colour of an existing colour and notifies; nothing otherwise. */
KIV_API void jcolor_setcolor(symbol *name, const double *rgba);
/* The same for the second colour of a colour that has one. */
KIV_API void jcolor_setoffcolor(symbol *name, const double *rgba);
/* Makes the attribute of obj follow the colour (0 0 0 0 while it is missing). */
KIV_API void jcolor_linkcolor(void *obj, symbol *color, symbol *attr);

/* Theme files: 0 when the file held a "styledefaults" dictionary; the read
   error, or -1 without "styledefaults" (its colours are applied anyway). The
   name is a leaf name: one with a folder separator or ".." is refused (-1). */
KIV_API long theme_read(const char *filename, short path);
/* Writes the current colours and style defaults; -1 when there are no colours. */
KIV_API long theme_write(const char *filename, short path);
/* The dictionary theme_write writes ("colors", "styledefaults"); null without
   colours. The caller frees it. */
KIV_API struct dictionary *themecolors_todictionary(void);
/* The theme start-up, right after the interface file: registers "themecolor",
   lists the themes of the interfaces folder and of the packages, reads
   "default.kivtheme" and defines the preference "colortheme". */
KIV_API void themes_init(short interfacespath);
/* The current theme's name ("default" at start-up). */
KIV_API symbol *themes_current(void);

KIV_END_DECLS

#endif
