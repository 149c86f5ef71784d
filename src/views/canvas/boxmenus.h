// The popup menus of a box in an unlocked view: its modify menu (menu
// definition "modifymenu", opened from the inspector button) and its inlet
// menu ("boxinletmenu"). Most items are enumerated: each command of the
// definition asks the view for its items for the box, and the chosen item is
// sent back as a message with its position, its text, the box and the value
// the enumeration handed over. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jpopupmenu.h"
#include "kiv/types.h"

struct t_command;

namespace kiv::views {

class BoxComponent;
class PatcherComponent;

// Opens the modify menu of a box of the canvas; answers the chosen item's id
// (0 when nothing was chosen or the menu had no item).
long box_modifymenu_open(BoxComponent *box, PatcherComponent *canvas);
// Opens the inlet menu of a box above it, for the inlet given (what a chosen
// item is joined to); answers the chosen item's id.
long box_inletmenu_open(BoxComponent *box, void *view, long inlet = 0);
// The view's answers for the shipped menu definitions: "objectspecific_enumerate"
// and "objectspecific_itemchosen" (the items the box's object offers),
// "boxinlet_enumerate" and "boxinlet_itemchosen" (the messages its inlets
// take; a chosen one becomes a message box joined to the inlet).
void box_menu_messages_install(class_record *c);

// The id of enumerated item j of the command numbered n, and of a plain
// command item.
constexpr long boxmenu_enum_id(long n, long j) { return j | ((n | 0x4000) << 16); }
constexpr long boxmenu_command_id(long n) { return n << 16; }

// True when a canvas point lies in the zone of a box rectangle where the
// canvas offers the inspector button (the box's left edge, away from its
// inlets and outlets).
bool inspector_zone_contains(double bx, double by, double bw, double bh, double px, double py);

// Draws the inspector button (an 18-pixel square) at the graphics' origin:
// a filled circle and a play triangle, darker while hovered or pressed.
void inspector_button_draw(juce::Graphics &g, bool over, bool pressed);

// A highlight report as the shared popup-menu callback gives it while a box
// menu is open: enumerated items reach the view as "enumitemtrack".
void boxmenu_highlight(const char *text, long id, long a, long b, bool dismissed, void *last);

// Tests may replace the modal show of both menus (null: the ordinary one);
// the function runs while the menu counts as open and answers the chosen id.
using BoxMenuShowFn = long (*)(t_jpopupmenu *menu);
void boxmenu_set_show(BoxMenuShowFn fn);

}  // namespace kiv::views
