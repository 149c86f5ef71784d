/* Native menus: menus of items addressed by 1-based position, with UTF-8
   texts, command ids, check marks, enabling and sub-menus, a popup that
   answers the chosen command id, and the application menu bar. Menus made by
   sysmenu_new carry a record (id, title, reference value).

   An item's text is kept as the native menu layer sees it: "&" marks the
   mnemonic character and "&&" stands for one ampersand; a tab separates the
   shortcut text. Texts are cut at 511 bytes. Calls on a null menu or a
   missing item do nothing (or answer 0). Main thread only. */
#ifndef KIV_SYSMENU_H
#define KIV_SYSMENU_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct sysmenu sysmenu;

#define SYSMENU_TEXT_MAX 512 /* bytes of a text buffer, terminator included */

KIV_API sysmenu *sysmenu_new(long id, const char *title);
KIV_API void sysmenu_dispose(sysmenu *m);
KIV_API long sysmenu_getid(sysmenu *m);
/* Copies the title into dst (SYSMENU_TEXT_MAX bytes) and answers dst, or null. */
KIV_API const char *sysmenu_gettitle(sysmenu *m, char *dst);
KIV_API void *sysmenu_setreference(sysmenu *m, void *ignored, void *value);
KIV_API void *sysmenu_getowner(sysmenu *m);
/* Adds the menu to the application menu bar: before 0 appends, otherwise in
   front of the bar item whose id is before; bit 0x8000 set does nothing. */
KIV_API void sysmenu_insert(sysmenu *m, long before);

/* Appends an item; ampersands are doubled unless the text has the form
   "x.../y" (next-to-last character '/', first not a digit). */
KIV_API void sysmenu_appenditem(sysmenu *m, const char *text);
/* Appends an item whose text is used as it is. */
KIV_API void sysmenu_appendrawitem(sysmenu *m, const char *text);
KIV_API void sysmenu_appendseparator(sysmenu *m);
/* Sets an item's text with every ampersand doubled. */
KIV_API void sysmenu_settext(sysmenu *m, long item, const char *text);
/* Sets an item's text as it is (mnemonic marks and shortcut kept). */
KIV_API void sysmenu_processitemtext(sysmenu *m, long item, const char *text);
/* Copies an item's text into dst (SYSMENU_TEXT_MAX bytes); nothing for a missing item. */
KIV_API void sysmenu_gettext(sysmenu *m, long item, char *dst);
KIV_API void sysmenu_checkitem(sysmenu *m, long item, long checked);
KIV_API void sysmenu_getcheck(sysmenu *m, long item, short *place);
KIV_API void sysmenu_setitem(sysmenu *m, long item, long enabled);
/* Ids above 0xFFFF post "sysmenu_cmdid_set: id out of range" and change nothing. */
KIV_API void sysmenu_cmdid_set(sysmenu *m, long item, long id);
KIV_API void sysmenu_assignsubmenu(sysmenu *m, long item, sysmenu *submenu);
/* Removes an item (a sub-menu it opens is not destroyed). */
KIV_API void sysmenu_deleteitem(sysmenu *m, long item);
KIV_API void sysmenu_deleteallitems(sysmenu *m);
KIV_API long sysmenu_itemcount(sysmenu *m);
/* Copies count item texts from the 1-based first on (cut to the items that
   exist) to follow the destination's item number after. */
KIV_API void sysmenu_copyitems(sysmenu *src, long first, long count, sysmenu *dst, long after);
/* Shows the menu as a popup at the screen point and answers the chosen
   command id, 0 when none was chosen. A queued test answer is used first. */
KIV_API long sysmenu_cmdid_popup(sysmenu *m, long x, long y, long ignored);
/* The native menu of the application's "helpmenu" into *place: 0, or 0xFFFF when none. */
KIV_API long sysmenu_gethelp(sysmenu **place);
KIV_API long sysmenu_deletemh(sysmenu *m);

/* Old calls. */
KIV_API void sysmenu_setfont(void *any);
KIV_API long sysmenu_popup(void *any);
KIV_API long sysmenu_menufromid(long any);
KIV_API void sysmenu_setshortcut(void *any);
KIV_API void sysmenu_delete(void *any);
KIV_API void sysmenu_insertsubmenu(void *any);

/* ---- the application menu bar ---- */
KIV_API void sysmenu_updatemenubars(void);
/* Inserts into dst a copy of every item of src at the same positions (text,
   data, shared sub-menu, id). */
KIV_API void sysmenu_copymenuitems(sysmenu *src, sysmenu *dst);
/* Empties the application menu bar, copies the saved menu bar into it and
   refreshes every window's bar. */
KIV_API void sysmenu_refreshmenubars(void);
/* Removes every item (last to first) and destroys the menu. */
KIV_API void sysmenu_destroy(sysmenu *m);

KIV_END_DECLS

#endif
