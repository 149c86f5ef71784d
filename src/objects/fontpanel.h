// The font panel service: one `fontpanel` object for the process decides what
// the Fonts window edits (its targets, read from a client window) and keeps
// the recently used and favourite font names. Both lists are dictionaries
// whose keys, in insertion order, are the names; they are read from
// "recentfonts.kivfonts" and "favoritefonts.kivfonts" in the preferences
// folder when the panel is made and written back at quit. Main thread only.
#pragma once

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/types.h"

namespace kiv {

// The shared panel, made on first use (reading both lists).
void *fontpanel_getshared();
// Replaces the targets by the objects of the atoms (a non-object atom gives a
// null target); the same objects in the same order change nothing.
void fontpanel_settargets(long count, const atom *targets);
// The current targets (owned by the panel).
long fontpanel_gettargets(void ***targets);
// Adds a name to the recently used fonts. While the targets stay the same a
// new name replaces the one added last, so that browsing fonts for one
// selection leaves only the font kept; the list holds at most 20 names.
void fontpanel_addrecent(symbol *name);
// Adds a name to the favourites unless it is empty or there already.
void fontpanel_addfavorite(symbol *name);
// The recent fonts: with filtered 0 the list itself, with 1 a copy without
// the fonts whose family is not installed (replaced at the next call).
dictionary *fontpanel_getrecentfonts(long filtered);
dictionary *fontpanel_getfavoritefonts();
// Writes both lists into the preferences folder (the quit step "font lists").
void fontpanel_savefontfiles();

// The font the targets share: the first target's name, face, size and
// fixed-width wish, and a mask of what differs among them (1 name, 2 face,
// 4 size). False without targets or when the first has no font name.
struct CommonFont {
    symbol *name = nullptr;
    long face = 0;
    double size = 0;
    long fixedwidth = 0;
    int differ = 0;
};
bool fontpanel_getcommonfont(CommonFont &out);
// Sets a font attribute of every target. Boxes of one patcher change as one
// undo step "changefont", and only those whose value differs; answers whether
// anything was set.
long fontpanel_applyfont(symbol *attr, long argc, atom *argv);
// Makes the object the panel's client (a patcher view or an object whose
// `fontpanel_isclientwindow` is set; anything else leaves no client), with
// readtargets taking its `fonttarget` as the targets. An inspector whose owner
// matches the current targets keeps the current client.
void fontpanel_setclient(void *client, bool readtargets);
// The active window changed: its associated object becomes the client.
void fontpanel_followwindow(void *window);
// Shows the targets' common font in the chooser when it is showing, adding
// the font to the recent fonts.
void fontpanel_updatepanel();

// A font name split into its family and style ("Lato Bold" gives Lato and
// Bold; a name without a style known to the font layer is all family).
void fontpanel_splitname(symbol *name, symbol **family, symbol **style);
// Whether the family's glyphs all have one advance width (measured).
bool fontpanel_isfixedwidth(const char *family);

// The chooser of the Fonts window, as the panel drives it. While `showing`
// is null or answers false the panel shows nothing and records no recent font.
struct FontChooserSeams {
    bool (*showing)() = nullptr;
    void (*setfont)(symbol *family, symbol *style, double size, long fixedwidth) = nullptr;
};
FontChooserSeams &fontpanel_chooser();

// Makes a class a client of the font panel: the attributes `fonttarget`
// (read: the object itself; a class may declare its own), `fontname`,
// `fontface`, `fontsize`, `fontcolor`, `fontpanel_isclientwindow` (read: 1)
// and `fontpanel_isfixedwidth`, and the commands "showfontpanel" and
// "hidefontpanel", both always enabled. An attribute the class already has is
// kept: a client keeps its font in its own record, so that each object has its
// own font (one the class lacks holds one value for the whole class).
void fontpanel_class_addattributes(class_record *c);
// Sets an object's `fontname`, `fontsize` and `fontface`; when the panel's
// targets are exactly this object the Fonts window shows the new font.
void fontpanel_setobjectfont(void *x, symbol *name, double size, long face);
// Reads an object's font; a missing value gives null, 0.0 or 0.
void fontpanel_getobjectfont(void *x, symbol **name, double *size, long *face);

// Installs the panel's services for the data views' font menus and
// "getfonttarget" answers.
void fontpanel_install();
// Frees the shared panel without saving (tests: the next use reads the files again).
void fontpanel_reset_for_tests();

}  // namespace kiv

namespace kiv {

// The Fonts window object (`jucefontpanel`), made on first use: it owns the
// chooser component and the floating window that shows it, and answers
// "title" ("Fonts"), "bgcolor" and "windowrect". Freed at quit.
void *jucefontpanel_get();
// Shows the Fonts window on the panel's targets.
void fontpanel_show();
void fontpanel_hide();
// The window object when made, else null.
void *jucefontpanel_existing();

}  // namespace kiv
