// The UI library's side of menus: native menu nodes drawn as JUCE popup
// menus, menu objects turned into popup menus for the menu bar, and key
// presses turned into command ids through the current accelerator table.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/jpopupmenu.h"
#include "shell/lookandfeel.h"
#include "shell/shell_internal.h"

namespace kiv::shell {

// What a menu-bar menu with nothing to choose shows: one disabled item of
// this text, so that no menu the program shows is ever empty (an empty
// sub-menu's item is greyed by the UI library and opens nothing).
// popup_fill_if_empty makes a menu of only separators and section headers
// (or of nothing) that one item.
inline constexpr const char *kEmptyMenuText = "No Items";
inline constexpr int kEmptyMenuItemId = 0x7ffffff0;
void popup_fill_if_empty(juce::PopupMenu &menu);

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

// The one show function of every popup menu (jpopupmenu menus, native menus,
// jmenu_proxy_popup). It asks the test-answer queue first: an id answer is
// returned as it is, a text answer becomes the id of the first enabled item
// showing that text (searched through sub-menus; 0 when none). Otherwise the
// menu is shown modally with the options and the chosen id is returned (0
// when dismissed, and at once for an empty menu). Main thread only.
int popup_show(const juce::PopupMenu &menu, const juce::PopupMenu::Options &options);

// What the last call of popup_show was given, for tests: one entry per item in
// order (sub-menu items carry their sub-menu's entries).
struct OfferedItem {
    std::string text;
    int id = 0;
    bool enabled = true, ticked = false, separator = false, header = false;
    std::vector<OfferedItem> submenu;
};
const std::vector<OfferedItem> &popup_last_offered();
// The number of popup_show calls so far (including those the queue answered).
long popup_show_count();

// Where a patcher view puts a canvas point on screen: by default the view's
// own "canvastoscreen" message (false for a view without a canvas); tests may
// replace it. While it answers false (or is null) the box forms of the
// jpopupmenu show functions answer 0 and show nothing.
struct PopupViewSeams {
    bool (*canvastoscreen)(void *view, double x, double y, long *sx, long *sy) = nullptr;
};
PopupViewSeams &popup_view_seams();

// The jpopupmenu's UI-library menu and look-and-feel, and one item row drawn
// as the menu draws it (for list components that look like menus).
juce::PopupMenu &jpopupmenu_juce(::t_jpopupmenu *menu);
JPopupMenuLookAndFeel &jpopupmenu_lookandfeel(::t_jpopupmenu *menu);
void jpopupmenu_drawitem(::t_jpopupmenu *menu, juce::Graphics &g, const juce::Rectangle<int> &area,
                         const char *text, bool highlighted, bool ticked);

// The runtime's own windows: a menu at a point (centred on it when there is
// room) and a menu above a screen rectangle (the target reaches down to the
// bottom of the display, so the only room is above).
long jpopupmenu_showatpoint(::t_jpopupmenu *menu, juce::Point<double> screen);
long jpopupmenu_showabove(::t_jpopupmenu *menu, juce::Rectangle<double> screen, long defitem);

// A standard popup menu of the runtime's own windows: a UI popup menu with an
// owned look-and-feel in the theme's menu colours and the interface font in
// bold (size 0: 10.5). headertext, when given, replaces the theme's
// "menu_headertext". Copies share nothing: each gets its own look-and-feel.
struct StandardPopup {
    StandardPopup(double size = 0, const jrgba *headertext = nullptr);
    StandardPopup(const StandardPopup &other);
    StandardPopup &operator=(const StandardPopup &other);
    std::unique_ptr<JPopupMenuLookAndFeel> lookandfeel;
    juce::PopupMenu menu;
};

// The command id the current accelerator table gives a key press, 0 when none.
long command_for_keypress(const juce::KeyPress &key);

}  // namespace kiv::shell
