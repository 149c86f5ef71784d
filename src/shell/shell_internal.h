// The records of the command system and the state shared by its files.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "os/menu.h"

struct t_pathwatcher;

struct t_command {
    object_header header;
    void *obex;  // the selection attributes live here
    symbol *message;
    symbol *label;
    symbol *target;
    symbol *invmsg;
    symbol *invlabel;
    symbol *enummsg;
    symbol *enumtarget;
    symbol *icon, *downicon;
    symbol *downcaption, *caption;
    symbol *cluename;
    symbol *color;
    long flags;
    jmenu_key key;
    long checked;
    long navkey;
    long lastid;
    std::vector<t_menu *> *menus;
    std::vector<t_menu *> *enummenus;       // null unless enumerated
    std::vector<t_pathwatcher *> *watchers; // made on first use
    std::unordered_map<symbol *, symbol *> *attrtypes;  // selection attribute name -> type
};

struct t_jmenuitem {
    object_header header;
    long kind;  // 1 command item, 2 sub-menu item, 3 separator
    t_menu *parent;
    t_menu *submenu;
    t_command *command;
    long id;
    long enabled;
    jmenu_key key;
    short position;
    long textchanged;
    long generated;
    int64_t data;
};

struct t_menu {
    object_header header;
    symbol *name;
    symbol *title;
    symbol *enabler;
    symbol *icon, *downicon;
    symbol *downcaption, *caption;
    symbol *defaultcommand;
    long navkey;
    std::vector<t_jmenuitem *> *items;
    long flags;
    sysmenu *native;
    std::vector<t_pathwatcher *> *watchers;  // jmenu_watchfolder
};

struct t_jmenubar {
    object_header header;
    symbol *name;
    std::vector<t_menu *> *menus;
};

struct t_jcontrol {
    object_header header;
    symbol *id, *label, *classname, *updatemessage, *target, *extra;
    long length, minlength;
    double initial, min, max;
    symbol *enabler, *color;
    long flags;
};

struct t_jcommandgroup {
    object_header header;
    symbol *name;
    atomarray *commands;
};

struct t_toolbaritem {
    object_header header;
    symbol *name;
    t_command *command;
    t_menu *menu;
    symbol *dragrole;
    t_jcontrol *control;
};

struct t_toolbar {
    object_header header;
    symbol *name;
    std::vector<t_toolbaritem *> *items;
    long flags;
};

struct t_toolbargroup {
    object_header header;
    symbol *name;
    symbol *toolbar, *toptoolbar, *lefttoolbar, *righttoolbar;
};

struct t_jenum {
    object_header header;
    symbol *name;
    short path;
    uint32_t type;
    int64_t data;
};

// A folder watcher that re-enumerates a command (or, with no command, every
// enumerated command of a menu).
struct t_pathwatcher {
    object_header header;
    t_command *command;
    t_menu *menu;
    short path;
    long value;
    void *watcher;
};

namespace kiv::shell {

// A table by menu item id, kept in id order in one array. Ids are handed out
// in rising order and a menu's enumerated items (remade each time the menu
// opens) carry the latest ones, so items are mostly added and removed at the
// end: no allocation per item, unlike a tree of nodes.
template <class T>
class IdTable {
public:
    using value_type = std::pair<long, T>;
    using iterator = typename std::vector<value_type>::iterator;

    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    iterator find(long id) {
        if (!rows_.empty() && rows_.back().first == id) return rows_.end() - 1;
        auto it = lower(id);
        return it != rows_.end() && it->first == id ? it : rows_.end();
    }
    size_t count(long id) { return find(id) != rows_.end() ? 1 : 0; }
    void erase(iterator it) { rows_.erase(it); }
    void clear() { rows_.clear(); }
    T &operator[](long id) {
        if (rows_.empty() || rows_.back().first < id) return rows_.emplace_back(id, T{}).second;
        auto it = lower(id);
        if (it != rows_.end() && it->first == id) return it->second;
        return rows_.insert(it, value_type(id, T{}))->second;
    }

private:
    iterator lower(long id) {
        return std::lower_bound(rows_.begin(), rows_.end(), id,
                                [](const value_type &row, long key) { return row.first < key; });
    }
    std::vector<value_type> rows_;
};

struct ShellState {
    bool initialised = false;
    std::unordered_map<symbol *, t_command *> commands;
    IdTable<t_command *> commands_by_id;
    IdTable<t_jmenuitem *> items_by_id;
    std::unordered_map<symbol *, t_menu *> menus;
    std::set<t_menu *> live_menus;  // every menu, named or not
    std::set<t_command *> live_commands;  // every command, replaced ones too
    std::unordered_map<symbol *, t_jcontrol *> controls;
    std::unordered_map<symbol *, t_jcommandgroup *> commandgroups;
    std::unordered_map<symbol *, t_toolbar *> toolbars;
    std::unordered_map<symbol *, t_toolbargroup *> toolbargroups;
    // Toolbars, toolbar groups and command groups replaced by a later
    // interface file: windows made before may still hold them (and the items
    // of a toolbar), so they live until the shell is reset.
    std::vector<void *> retired;
    long idcounter = 0x1100;
    t_jmenuitem *separator = nullptr;
    void *cmdtarget = nullptr;   // the window a command or popup acts for
    void *popupassoc = nullptr;  // its associated object while a popup is open
    dictionary *interface = nullptr;
    t_jmenubar *menubar = nullptr;
    class_record *command_class = nullptr, *item_class = nullptr, *menu_class = nullptr,
                 *menubar_class = nullptr, *toolbar_class = nullptr, *toolbaritem_class = nullptr,
                 *toolbargroup_class = nullptr, *pathwatcher_class = nullptr, *jenum_class = nullptr,
                 *control_class = nullptr, *commandgroup_class = nullptr;
};

ShellState &state();

// Symbols the command system compares against, interned once.
struct ShellSymbols {
    symbol *empty, *dash, *kiv, *window, *owner, *updatecommand, *getassoc, *list, *optionsdirty, *name, *number,
        *index;
};
const ShellSymbols &syms();

// Registers the classes (once).
void classes_init();

// Text helpers.
std::string mnemonic_text(const char *text, long navkey);
std::string shortcut_text(const jmenu_key &key);
std::string compose_text(const char *text, long navkey, t_command *command);
// The shown text of an item: its native text up to the first tab without "&" marks.
std::string item_text(t_jmenuitem *item);
bool is_empty(symbol *s);
symbol *empty();

// Items.
t_jmenuitem *item_new(long kind, t_command *command, long id);
void item_free(t_jmenuitem *item);
void menu_renumber(t_menu *menu);
long menu_indexof(t_menu *menu, t_jmenuitem *item);
t_jmenuitem *menu_append_enum_item(t_menu *menu, t_command *command, const char *text, int64_t data, bool generated);

// Commands.
void command_forget_item(t_jmenuitem *item);
bool command_is_enumerated(t_command *command);
void *command_target_object(symbol *target);

// Class set-up of each file.
void menu_class_init(class_record *c);
void menu_free_method(t_menu *x);
void toolbar_classes_init();
void enum_classes_init();
void commandgroup_fromdictionary(dictionary *d);

// Interface-file reading: a symbol or integer under a key (with the _windows
// fallback when windows is set), and the interface-language translation.
symbol *read_symbol(dictionary *d, const char *key, symbol *def, bool windows = false);
long read_integer(dictionary *d, const char *key, long def, bool windows = false);
symbol *translate(symbol *s);
// The name list under a key: K_runtime, K_runtime_windows, K, K_windows.
bool read_namelist(dictionary *d, const char *key, std::vector<atom> &names);
// Frees every command, menu and toolbar record and empties the tables; ids
// start again from 4353. For tests.
void shell_reset();
// The JUCE side: popups of native menus, installed by jmenu_init.
void ui_hooks_install();

}  // namespace kiv::shell
