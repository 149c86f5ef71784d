// What the view object's files share: life cycle steps, refresh scheduling
// and helpers. Main thread only.
#pragma once

#include <map>

#include "app/preferences.h"
#include "kiv/dictionary.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "views/patcherview.h"

namespace kiv::views {

jpatcher *view_patcher(t_patcherview *v);

void *patcherview_new(symbol *s, long argc, atom *argv);
void patcherview_free(t_patcherview *x);
void build_components(t_patcherview *x);

void view_show(t_patcherview *x, long front);
void view_hide(t_patcherview *x);
void view_activate(t_patcherview *x, long value);
void view_set_presentation(t_patcherview *x, long value);
void view_close(t_patcherview *x);
bool get_save_rect(t_patcherview *x, rect *r);
void make_room_for_menu_bar(void *holder, bool placed);

void seteventcontextparam(t_patcherview *x, void *window);
// Native peer to the window object its input events carry.
std::map<void *, void *> &event_context_params();

void notify_attr(t_patcherview *x, symbol *name);
void schedule_command_refresh(t_patcherview *x);
// The view's find messages and its search (viewfind.cpp).
void find_task(t_patcherview *x);
void view_find_install(class_record *c);
// The view's image messages (viewimages.cpp).
void view_images_install(class_record *c);
void command_refresh_task(t_patcherview *x, void *element);
// The view's commands, their enablers and the command messages (viewcommands.cpp).
void view_commands_install(class_record *c);
// Toolbars (viewtoolbars.cpp): whether a command shows (mode 0: may show at
// all; 1: shows on this patcher's toolbar), the pin state kept in the
// patcher's "toolbars_unpinned_last_save", rebuilding and re-laying out items.
long view_toolbarcommandvisible(t_patcherview *x, symbol *command, long mode);
void view_store_toolbar_pins(t_patcherview *x);
void view_refresh_toolbars(t_patcherview *x);
void view_relayout_toolbar_items(t_patcherview *x);
long read_autolock_preference();
void apply_scrollbar_flags(t_patcherview *x);
// The prototype palette over the view (protopalette.cpp): whether it can
// open (an unlocked patcher, some prototypes), and opening it (the palette
// object, or null).
bool protopalette_enabled(t_patcherview *v);
void *protopalette_open(t_patcherview *v);
void *protopalette_current();
// Its window (the holder component), or null.
juce::Component *protopalette_window();
void free_mouse_listeners(t_patcherview *x);

// A component outside a canvas that works on it (a floating editor, a
// palette) claims it: while it holds the keyboard focus the canvas's edit
// commands stay enabled. Null withdraws the claim.
void claim_canvas(juce::Component &c, const juce::Component *canvas);
bool claims_canvas(const juce::Component &c, const juce::Component *canvas);

// The mapping mode's messages and commands (viewmapping.cpp).
void view_mapping_install(class_record *c);
// Registers every message and attribute (the class record is made by the caller).
void patcherview_register_methods(class_record *c);

}  // namespace kiv::views
