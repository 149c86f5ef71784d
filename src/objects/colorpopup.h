// The colour picker popup: a small floating patcher shown under a colour
// control (a `colorwell`, visible or hidden), made of ordinary boxes (comments,
// icons, click screens, a slider, the swatch strips and a fill preview). Every
// change is written straight into the owner's colour attributes. At most one
// popup is open at a time. Main thread only.
#pragma once

#include <cstdint>

#include "kiv/jrgba.h"
#include "kiv/object.h"

struct jpatcher;

namespace kiv {

struct t_colorpopup {
    object_header header;
    void *patcher;  // the content patcher; null once the popup holder took it back
    void *view;     // the patcher view in the popup holder window
    void *owner;
    void *ownerview;
    // The boxes, in the order they are listed in the popup's record.
    void *rainbow, *brightness, *linewidth, *transformlabel, *transformscreen, *shades, *opacitylabel, *slider,
        *opacityvalue, *palette, *nextlabel, *prevlabel, *nextscreen, *prevscreen, *palettelabel, *palettescreen,
        *hexlabel, *hexscreen, *filltypelabel, *filltypescreen, *color1icon, *color2icon, *pencil, *preview,
        *anglelabel, *blendlabel;
    jrgba solid, color1, color2;
    char filltype;
    char element;  // 0 first gradient colour, 1 second, 2 the gradient itself
    char gradient, flag2, flag4, caption;
    char busy;
    char palettes_changed;
    int32_t offset;
    char applyingfill;
};

// Registers `colorpopup` and `clickscreen` and builds the palette list.
void colorpopup_install();
// A new popup for the owner (a colour well): vertical offset and flags (bit 0
// caption rows, bit 3 gradient-capable). Null when the class is missing.
t_colorpopup *colorpopup_new(void *owner, long offset, long flags);
// The open popup, or null.
t_colorpopup *colorpopup_open();
// The popup window's height for the flags (its width is 204).
long colorpopup_height(long flags);
// The hexadecimal-menu actions: the copy texts, and pasting a text (true
// when it was read as a colour and applied).
void colorpopup_copytexts(t_colorpopup *x, char *hex, char *floats);
bool colorpopup_pastetext(t_colorpopup *x, const char *text);
// Whether the hex menu's Paste is offered (text on the clipboard, no patcher content).
bool colorpopup_canpaste();
// Steps the current palette (+1 next, -1 previous); the current palette index.
void colorpopup_steppalette(t_colorpopup *x, long step);
long colorpopup_currentpalette();

}  // namespace kiv
