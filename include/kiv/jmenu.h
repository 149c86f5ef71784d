/* Commands, menus, menu items, the application menu bar, keyboard
   accelerators, enumerated menus, toolbar definitions and the interface
   definition file ("kivinterface.json") they are read from. Main thread only. */
#ifndef KIV_JMENU_H
#define KIV_JMENU_H

#include "kiv/sysmenu.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;
struct hashtab;
struct hashtab_entry;
struct atomarray;
typedef struct t_command t_command;
typedef struct t_menu t_menu;
typedef struct t_jmenuitem t_jmenuitem;
typedef struct t_jmenubar t_jmenubar;
typedef struct t_toolbar t_toolbar;
typedef struct t_toolbaritem t_toolbaritem;
typedef struct t_toolbargroup t_toolbargroup;
typedef struct t_jcontrol t_jcontrol;

/* The standard edit commands' ids; other command items count up from 4353. */
enum {
    JMENU_ID_CUT = 4099,
    JMENU_ID_COPY = 4100,
    JMENU_ID_PASTE = 4101,
    JMENU_ID_SELECTALL = 4102,
    JMENU_ID_UNDO = 4104,
    JMENU_ID_REDO = 4105,
    JMENU_ID_FIRST = 0x1101
};

/* Command flags. */
enum {
    JCOMMAND_OPTION = 1,          /* a checkable toggle */
    JCOMMAND_NODIRTY = 2,         /* a toggle does not mark the options dirty */
    JCOMMAND_OWNSUBMENU = 8,      /* enumerates into a sub-menu of its own */
    JCOMMAND_CHECKED = 16,        /* initially checked */
    JCOMMAND_SECTIONHEADER = 0x200
};

/* Menu flags. */
enum { JMENU_GENERATED = 1, JMENU_FOLDERMENU = 2, JMENU_NOPOPUP = 8 };

/* Flags of jmenu_enumerate_path. */
enum { JMENU_ENUM_RECURSE = 1, JMENU_ENUM_NOSUFFIX = 2, JMENU_ENUM_ELLIPSIS = 4, JMENU_ENUM_APPEND = 8 };

/* A parsed shortcut. */
typedef struct jmenu_key {
    long code;      /* character, 9 for Delete, 16 for a function key */
    short kind;     /* 0 none, 1 character key, 2 function key */
    short fkey;     /* n of Fn */
    long modifiers; /* bit 0 Shift, bit 1 Alt, bit 2 Ctrl */
} jmenu_key;

/* ---- start-up and interface files ---- */
KIV_API void jmenu_init(void);
/* The application's interfaces folder into *path: 0, or -1 (with the
   debugger-output message) when there is none. */
KIV_API long interfaces_folder_lookup(short *path);
/* Start-up: jmenu_init, then "kivinterface.json" of the interfaces folder. */
KIV_API long jmenu_interface_load(void);
KIV_API long jmenu_interface_fromfile(const char *name, short path);
KIV_API long interface_fromdictionary(struct dictionary *d);
KIV_API struct dictionary *interface_getdictionary(void);

/* ---- commands ---- */
KIV_API t_command *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget, symbol *enummsg,
                                symbol *invmsg, symbol *invlabel, symbol *shortcut, long flags, long navkey,
                                symbol *icon, symbol *downicon, symbol *caption, symbol *downcaption,
                                symbol *cluename, symbol *color, long attrcount, atom *attrs);
KIV_API t_command *jcommand_lookup(symbol *message);
KIV_API t_command *jcommand_lookupbyid(long id);
KIV_API t_command *jcommand_fromdictionary(struct dictionary *d);
KIV_API void jcommand_parsekey(symbol *description, jmenu_key *key);
KIV_API long jmenu_newcommandid(t_command *command);
KIV_API void jmenu_command_setid(symbol *message, long id);
KIV_API long jmenu_process(long id, void *window);
/* jmenu_process, then one later refresh of the window's menu bar (none while
   the bar is building a menu); the command's result. */
KIV_API long jmenu_process_and_refresh(long id, void *window);
KIV_API long jcommand_invoke(t_command *command, t_jmenuitem *item, long id, void *window);
KIV_API long jcommand_updatestate(t_command *command, void *window);
KIV_API long jmenu_command_getstate(symbol *message, long *state);
KIV_API long jmenu_command_setstate(symbol *message, long state);
KIV_API long jmenu_command_enable(symbol *message, long enable);
KIV_API void jmenu_command_enableall_fortarget(symbol *target, long enable);
KIV_API long jmenu_command_settext(symbol *message, const char *text);
KIV_API long jmenu_command_invert(symbol *message, long inverse);
KIV_API void jcommand_showclue(t_command *command);
/* The window a command is being performed for or a popup is open for, else null. */
KIV_API void *jmenu_get_commandtarget(void);

/* ---- menus ---- */
KIV_API t_menu *jmenu_new(symbol *name, symbol *title, symbol *enabler, symbol *icon, symbol *downicon,
                          symbol *caption, symbol *downcaption, symbol *defaultcommand, long navkey, long flags,
                          long count, atom *names);
KIV_API t_menu *jmenu_lookup(symbol *name);
KIV_API t_jmenuitem *jmenuitem_lookup(long id);
/* The item's 1-based position in its menu (0 for none). */
KIV_API long jmenuitem_getposition(t_jmenuitem *item);
KIV_API void jmenu_appenditem(t_menu *menu, t_jmenuitem *item, const char *text);
KIV_API t_jmenuitem *jmenu_appendcommand(t_menu *menu, t_command *command);
KIV_API t_jmenuitem *jmenu_addsubmenu(t_menu *menu, t_menu *submenu, t_command *command);
KIV_API void jmenu_addseparator(t_menu *menu);
/* Appends an enabled item of no command with a new id; answers the id. */
KIV_API long jmenu_additem(t_menu *menu, void *owner, const char *title);
KIV_API void jmenu_removecommand(t_menu *menu, t_command *command);
KIV_API void jmenu_clear(t_menu *menu);
KIV_API void jmenu_update(t_menu *menu, void *window);
/* jmenu_update, then every command item's check mark from its command. */
KIV_API void jmenu_updatecommandstates(t_menu *menu, void *view);
KIV_API void jmenu_checkposition(t_menu *menu, long position, long state);
KIV_API void jmenu_enableposition(t_menu *menu, long position, long enable);
KIV_API t_jmenubar *jmenubar_new(symbol *name, long insert, long count, atom *names);
KIV_API t_jmenubar *jmenubar_fromdictionary(struct dictionary *d, symbol *name, symbol *listkey);
KIV_API void jmenu_buildaccelerators(void);
KIV_API long jmenu_popup(t_menu *menu, void *window, long x, long y, symbol *name);
KIV_API sysmenu *jmenu_getnative(t_menu *menu);
KIV_API void jmenu_free(t_menu *menu);

/* ---- enumerated menus ---- */
typedef long (*jmenu_enum_fn)(long index, void *data, char *text, void **value);
typedef long (*jmenu_enum_filter)(uint32_t type, const char *name, short path);
KIV_API void jmenu_enumeratecommand(t_menu *menu, t_command *command);
KIV_API void jmenu_command_invalidate(symbol *message, t_menu *menu, void *owner);
KIV_API void jmenu_refreshenumerations(t_menu *menu, void *owner);
KIV_API void jmenu_clearenums(t_menu *menu, t_command *command);
KIV_API long jmenu_enumerate_data(t_menu *menu, t_command *command, void *ignored, jmenu_enum_fn fn, void *data,
                                  struct hashtab *table);
KIV_API long jmenu_enumerate_path(t_menu *menu, t_command *command, short path, long flags, jmenu_enum_filter filter,
                                  long typeflags, struct hashtab *table, const char *name);
KIV_API long jmenu_enumerate_getfile(struct hashtab *table, long id, uint32_t *type, char *name, short *path,
                                     int64_t *data);
/* A query of jmenu_findenum: the file name looked for and the record found. */
typedef struct jmenu_enumquery {
    symbol *name;
    void *found; /* the jenum whose file name is name, or null */
} jmenu_enumquery;
/* A hashtab_funall walker over a table of jmenu_enumerate_path: records in
   query->found the first record whose file name is query->name. */
KIV_API void jmenu_findenum(struct hashtab_entry *entry, void *query);
KIV_API void jmenu_watchpath(t_command *command, short path);
KIV_API void jmenu_watchfolder(t_menu *menu, short path);
/* Fills types (room for 16) from type flags; answers the count in *count. */
KIV_API void jmenu_typelist(uint32_t *types, long flags, short *count);

/* ---- toolbars, controls and command groups ---- */
KIV_API t_jcontrol *jcontrol_fromdictionary(struct dictionary *d);
KIV_API t_toolbar *toolbar_fromdictionary(struct dictionary *d);
KIV_API t_toolbargroup *toolbargroup_fromdictionary(struct dictionary *d);
KIV_API t_jcontrol *jcontrol_lookup(symbol *name);
KIV_API t_toolbar *toolbar_lookup(symbol *name);
KIV_API t_toolbargroup *toolbargroup_lookup(symbol *name);
/* The command names of a group (symbols), or null. */
KIV_API struct atomarray *jcommandgroup_getcommands(symbol *name);
KIV_API t_toolbar *toolbar_new(symbol *name, long count, atom *names);
KIV_API t_toolbaritem *toolbaritem_new(symbol *name);
KIV_API void toolbaritem_click(t_toolbaritem *item, void *window, void *owner, long showmenu, long x, long y);

KIV_END_DECLS

#endif
