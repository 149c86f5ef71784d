/* Popup (context) menus of the drawing API: build a menu of items,
   separators, headers and sub-menus, style it, and show it modally; the show
   functions answer the chosen item's number, 0 when dismissed or empty. */
#ifndef KIV_JPOPUPMENU_H
#define KIV_JPOPUPMENU_H

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/jsvg.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct t_jpopupmenu t_jpopupmenu;

typedef struct t_jpopupmenu_options {
    char zoom;         /* follow the view's zoom */
    long defitemid;    /* -1: none */
} t_jpopupmenu_options;

KIV_API t_jpopupmenu *jpopupmenu_create(void);
KIV_API void jpopupmenu_destroy(t_jpopupmenu *menu);
KIV_API long jpopupmenu_clear(t_jpopupmenu *menu);
KIV_API void jpopupmenu_additem(t_jpopupmenu *menu, long itemid, const char *text, const jrgba *textcolor,
                                long checked, long disabled, jgraphics_surface *icon);
KIV_API void jpopupmenu_additemwithshortcut(t_jpopupmenu *menu, long itemid, const char *text,
                                            const jrgba *textcolor, long checked, long disabled,
                                            jgraphics_surface *icon, t_jsvg *svgicon, const char *shortcut);
KIV_API void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, long itemid, void *owner);
KIV_API void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *title, t_jpopupmenu *submenu, long disabled);
KIV_API void jpopupmenu_addseparator(t_jpopupmenu *menu);
KIV_API void jpopupmenu_addseperator(t_jpopupmenu *menu);
KIV_API void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text);
KIV_API void jpopupmenu_setfont(t_jpopupmenu *menu, jfont *font);
KIV_API void jpopupmenu_setcolors(t_jpopupmenu *menu, jrgba text, jrgba bg, jrgba highlightedtext,
                                  jrgba highlightedbg);
KIV_API void jpopupmenu_setfixedwidth(t_jpopupmenu *menu, long width);
/* The text colour of section headers; a colour with alpha 0 keeps the current one. */
KIV_API void jpopupmenu_setheadercolor(t_jpopupmenu *menu, jrgba headertext);
KIV_API void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, double fontsize, long margin);
KIV_API t_jpopupmenu_options jpopupmenu_default_options(void);

KIV_API long jpopupmenu_popup(t_jpopupmenu *menu, jgraphics_point screen, long defitemid);
KIV_API long jpopupmenu_popup_belowrect(t_jpopupmenu *menu, rect screen, long defitemid);
KIV_API long jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, jgraphics_point screen, long defitemid, long compact);
/* Need a patcher view's canvastoscreen: answer 0 until patcher views provide it. */
KIV_API long jpopupmenu_popup_nearbox(t_jpopupmenu *menu, void *box, void *view, long defitemid);
KIV_API long jpopupmenu_popup_nearbox_with_options(t_jpopupmenu *menu, void *box, void *view,
                                                    const t_jpopupmenu_options *options);
KIV_API long jpopupmenu_popup_abovebox(t_jpopupmenu *menu, void *box, void *view, long offset, long defitemid);
KIV_API void jpopupmenu_closeall(void);
/* A new menu holding a system menu's items (numbered from 1; separators kept). */
KIV_API t_jpopupmenu *jpopupmenu_fromsysmenu(struct sysmenu *menu);

/* Native context menus for list entries: "-" is a separator, "(text" a greyed
   item. Answers the chosen entry's index, -1 when dismissed or when obj has
   no window ("getwind"). */
KIV_API long jmenu_proxy_popup(long count, symbol **entries, void *obj, long x, long y);
/* The numbers the UI library's standard edit commands use (0 for others). */
KIV_API long jmenu_standardcommandid(symbol *command);

/* The UI-library key code of a program key number. */
KIV_API long jkeyboard_jkey_to_keycode(long key);

KIV_END_DECLS

#endif
