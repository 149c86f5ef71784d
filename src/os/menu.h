// Native menu nodes behind the sysmenu calls (include/kiv/sysmenu.h): the
// runtime's own stand-in for the system's menus. A node is a list of items;
// the node's data pointer lets the layer above find its own menu object; the
// record (id, title, reference) exists only for menus made by sysmenu_new.
// Showing a popup and refreshing the windows' bars are done by the UI layer
// through the hooks below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/sysmenu.h"

namespace kiv::os {

struct MenuItem {
    std::string text;  // as set: "&" marks, "&&", tab and shortcut text
    uint16_t id = 0;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    sysmenu *submenu = nullptr;  // shared, never owned
    intptr_t data = 0;
};

struct MenuRecord {
    long id = 0;
    std::string title;
    void *reference = nullptr;
};

}  // namespace kiv::os

struct sysmenu {
    std::vector<kiv::os::MenuItem> items;
    kiv::os::MenuRecord *record = nullptr;  // only for menus made by sysmenu_new
    void *data = nullptr;                    // the owner's back pointer
};

namespace kiv::os {

// A menu without a record (what the system's plain menu creation gives).
sysmenu *menu_create();
// The item at a 1-based position, or null.
MenuItem *menu_item(sysmenu *m, long position);
void menu_setdata(sysmenu *m, void *data);
void *menu_getdata(sysmenu *m);

// The text a user sees: "&&" becomes "&", other "&" marks are dropped; the
// part after the first tab is returned separately in shortcut (when given).
std::string menu_displaytext(const std::string &text, std::string *shortcut = nullptr);

// The application menu bar and the saved bar (made on first use).
sysmenu *menu_appbar();
sysmenu *menu_savedbar();

// Hooks of the UI layer. A presenter shows a popup and answers the chosen id
// (0 when dismissed); a bar refresher refreshes every window's bar; a help
// finder answers the native menu of "helpmenu". Null restores the default
// (no popup: 0; no windows; no help menu).
using PopupPresenter = long (*)(sysmenu *m, long x, long y);
void menu_set_popup_presenter(PopupPresenter presenter);
using BarRefresher = void (*)();
void menu_set_bar_refresher(BarRefresher refresher);
using HelpFinder = sysmenu *(*)();
void menu_set_help_finder(HelpFinder finder);

// The id of the item whose shown text (see menu_displaytext) equals text,
// searched depth first through sub-menus; 0 when none.
long menu_find_id_by_text(sysmenu *m, const std::string &text);

}  // namespace kiv::os
