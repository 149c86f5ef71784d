// The UI library's side of menus: native menu nodes drawn as JUCE popup
// menus, menu objects turned into popup menus for the menu bar, and key
// presses turned into command ids through the current accelerator table.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/shell_internal.h"

namespace kiv::shell {

// A native menu node as a popup menu: "&&" shows as "&", mnemonic marks are
// dropped, the text after a tab becomes the item's shortcut text.
juce::PopupMenu popup_from_native(sysmenu *m);

// What a menu-bar model offers the conversion below: whether a command id is
// one of its commands, and adding that command's item to a popup menu.
class MenuCommandSource {
public:
    virtual ~MenuCommandSource() = default;
    virtual bool has_command(int id) = 0;
    virtual void add_command_item(juce::PopupMenu &menu, int id, const juce::String &text, t_jmenuitem *item) = 0;
};

// A menu object as a popup menu. Items without a command id take ids from a
// counter that starts at 3000 and never goes back. With plain set, or without
// a source, every item is added as a plain item.
juce::PopupMenu popup_from_menu(t_menu *menu, MenuCommandSource *source, bool plain);

// The command id the current accelerator table gives a key press, 0 when none.
long command_for_keypress(const juce::KeyPress &key);

}  // namespace kiv::shell
