// Menus and menu items: building menus from name lists, item texts with their
// mnemonic and shortcut, removing a command's items, refreshing items for a
// window, the application menu bar, the accelerator table and popups.
#include <algorithm>

#include "kernel/class_internal.h"
#include "os/accel.h"
#include "shell/shell_internal.h"

using namespace kiv;
using namespace kiv::shell;

namespace {

// The table last installed by jmenu_buildaccelerators, null until a build finds at least one key.
// It is owned here and destroyed once its successor has been installed.
os::AccelTable *g_accel = nullptr;
// The number of nested jmenu_update calls that may do work. With 32 levels active, the next call
// returns at once.
constexpr int kMaxMenuDepth = 32;

// Commands keep plain pointers to the menus they appear in, in two lists that may each be null. A
// menu about to be freed has to leave both, or a command would later follow a dangling pointer.
// The remove and erase pair drops repeated entries too.
void detach_menu_everywhere(t_menu *m) {
    for (t_command *c : state().live_commands) {
        if (c->menus) c->menus->erase(std::remove(c->menus->begin(), c->menus->end(), m), c->menus->end());
        if (c->enummenus)
            c->enummenus->erase(std::remove(c->enummenus->begin(), c->enummenus->end(), m), c->enummenus->end());
    }
}

}  // namespace

namespace kiv::shell {
// The order matters: the native menu's back pointer goes first, then the items are cleared while
// the native menu still exists, then everything that refers to this menu is unhooked. The native
// menu is disposed of last, because the earlier steps still use or compare its handle.
void menu_free_method(t_menu *x) {
    ShellState &st = state();
    if (x->native) os::menu_setdata(x->native, nullptr);
    if (x->name) {
        auto it = st.menus.find(x->name);
        // A newer menu may have taken over the name in jmenu_new. Freeing the older of two menus
        // called "File" must leave the entry of the newer one alone, hence the comparison of
        // pointers.
        if (it != st.menus.end() && it->second == x) st.menus.erase(it);
    }
    if (x->items) jmenu_clear(x);
    detach_menu_everywhere(x);
    // No item of another menu (nor the menu bar) keeps showing a freed menu.
    st.live_menus.erase(x);
    // The menu has just left live_menus, so this walk does not visit it. Items that showed it stay
    // in their menus without a submenu.
    for (t_menu *m : st.live_menus)
        if (m->items)
            for (t_jmenuitem *item : *m->items)
                if (item != st.separator && item->submenu == x) {
                    item->submenu = nullptr;
                    sysmenu_assignsubmenu(m->native, item->position, nullptr);
                }
    if (x->native) {
        sysmenu *bar = os::menu_appbar();
        // Positions start at 1. Counting down means that a deletion shifts only positions that
        // have been looked at already.
        for (long i = sysmenu_itemcount(bar); i >= 1; --i)
            if (os::menu_item(bar, i)->submenu == x->native) sysmenu_deleteitem(bar, i);
    }
    if (x->watchers) {
        for (t_pathwatcher *w : *x->watchers) object_free(w);
        delete x->watchers;
        x->watchers = nullptr;
    }
    // jmenu_clear emptied the list but kept the vector, which belongs to the menu and is deleted
    // here.
    delete x->items;
    x->items = nullptr;
    sysmenu_dispose(x->native);
    x->native = nullptr;
}

}  // namespace kiv::shell

namespace {

// Returns the command id of the new item, or 0 if none could be made. The item is not marked as
// generated, so jmenu_removecommand takes it away even when the command has JCOMMAND_OWNSUBMENU.
long menu_addenum(t_menu *x, t_command *command, const char *text) {
    t_jmenuitem *item = menu_append_enum_item(x, command, text, 0, false);
    return item ? item->id : 0;
}

void menu_update_method(t_menu *x, void *window) { jmenu_update(x, window); }

// Asks a window's updatecommand about a command; -1 when it has no such method.
long ask_window(void *window, t_command *command) {
    // A null window or a bad object also counts as no answer, and jmenu_update then leaves the
    // item as it was.
    if (!window || object_isnogood(window) || !object_getmethod(window, syms().updatecommand)) return -1;
    long answer = 0;
    return long(reinterpret_cast<intptr_t>(object_method(window, syms().updatecommand, command->message, &answer)));
}

// The list counts from 0 and the native menu from 1, so index 2 is native position 3. This holds
// only while both have the same entries in the same order, separators included.
void remove_native(t_menu *menu, size_t index) { sysmenu_deleteitem(menu->native, long(index + 1)); }

}  // namespace


namespace kiv::shell {

void menu_class_init(class_record *c) {
    class_addmethod(c, as_method(&menu_addenum), "addenum", atomtype_cant, 0);
    class_addmethod(c, as_method(&menu_update_method), "update", atomtype_cant, 0);
}

// Makes an item that belongs to no menu yet. Kind 1 is a command or plain item, 2 a submenu item
// and 3 the separator. Parent, position and the entries in the id tables come later, from
// jmenu_appenditem.
t_jmenuitem *item_new(long kind, t_command *command, long id) {
    auto *item = static_cast<t_jmenuitem *>(object_alloc(state().item_class));
    if (!item) return nullptr;
    item->kind = kind;
    item->parent = nullptr;
    item->submenu = nullptr;
    item->command = command;
    item->id = id;
    item->enabled = 1;
    // The key is copied, so a later change to the command's key does not reach this item by
    // itself.
    item->key = command ? command->key : jmenu_key{0, 0, 0, 0};
    item->position = 0;
    item->textchanged = 0;
    item->generated = 0;
    item->data = 0;
    return item;
}

void item_free(t_jmenuitem *item) {
    // One separator object is shared by all menus, so removing it from one menu must not free it.
    if (!item || item == state().separator) return;
    // This needs the item still intact, so it comes before object_free. The caller must already
    // have taken the item out of its menu's list.
    command_forget_item(item);
    object_free(item);
}

// Brings the stored positions back in line with the list after a removal. The shared separator
// cannot hold a position but still uses up a number: command, separator, command gives the two
// commands 1 and 3.
void menu_renumber(t_menu *menu) {
    short pos = 1;
    for (t_jmenuitem *item : *menu->items)
        if (item != state().separator) item->position = pos++;
        else pos++;
}

// Gives an index from 0, or -1 if the item is not in the menu. For the shared separator it is the
// index of the first one.
long menu_indexof(t_menu *menu, t_jmenuitem *item) {
    auto it = std::find(menu->items->begin(), menu->items->end(), item);
    return it == menu->items->end() ? -1 : long(it - menu->items->begin());
}

t_jmenuitem *menu_append_enum_item(t_menu *menu, t_command *command, const char *text, int64_t data, bool generated) {
    if (!menu || !menu->items) return nullptr;
    // A menu is entered once per command however many items it gets. The command may be null, but
    // one that is given must have its menus list.
    if (command && std::find(command->menus->begin(), command->menus->end(), menu) == command->menus->end())
        command->menus->push_back(menu);
    t_jmenuitem *item = item_new(1, command, jmenu_newcommandid(command));
    if (!item) return nullptr;
    item->data = data;
    item->generated = generated ? 1 : 0;
    jmenu_appenditem(menu, item, text);
    return item;
}

}  // namespace kiv::shell

extern "C" {

// Gives null for a null or unknown name. It uses find because the index operator would add an
// empty entry.
KIV_API t_menu *jmenu_lookup(symbol *name) {
    if (!name) return nullptr;
    auto &t = state().menus;
    auto it = t.find(name);
    return it == t.end() ? nullptr : it->second;
}

KIV_API t_jmenuitem *jmenuitem_lookup(long id) {
    auto &t = state().items_by_id;
    auto it = t.find(id);
    return it == t.end() ? nullptr : it->second;
}

// Positions start at 1. The result is 0 for null, for an item not yet appended and for the shared
// separator.
KIV_API long jmenuitem_getposition(t_jmenuitem *item) { return item ? item->position : 0; }

KIV_API sysmenu *jmenu_getnative(t_menu *menu) { return menu ? menu->native : nullptr; }

// Builds the menu and enters it under its name before reading the list of names. Each name is
// tried as a command first and then as a menu, so a command hides a menu of the same name.
// Submenus must therefore exist before the menu that lists them. A name that is neither is
// reported and skipped, and the rest of the menu is still built.
KIV_API t_menu *jmenu_new(symbol *name, symbol *title, symbol *enabler, symbol *icon, symbol *downicon,
                          symbol *caption, symbol *downcaption, symbol *defaultcommand, long navkey, long flags,
                          long count, atom *names) {
    ShellState &st = state();
    // May be the first call into the shell, so the classes are set up before menu_class is read.
    classes_init();
    auto *m = static_cast<t_menu *>(object_alloc(st.menu_class));
    if (!m) return nullptr;
    symbol *e = empty();
    // Name, title and enabler are never left null, so later code can read their text directly. The
    // icon, caption and default command symbols may stay null.
    m->name = name ? name : e;
    m->title = title ? title : e;
    m->enabler = enabler ? enabler : e;
    m->icon = icon;
    m->downicon = downicon;
    m->caption = caption;
    m->downcaption = downcaption;
    m->defaultcommand = defaultcommand;
    m->navkey = navkey;
    m->items = new std::vector<t_jmenuitem *>();
    m->flags = flags;
    m->watchers = nullptr;
    std::string t = compose_text(m->title->name, navkey, nullptr);
    m->native = sysmenu_new(0, t.c_str());
    // Lets code that has only the native menu find this object. menu_free_method clears the link
    // again.
    os::menu_setdata(m->native, m);
    st.live_menus.insert(m);
    st.menus[m->name] = m;  // an older menu of that name is not freed

    for (long i = 0; i < count; ++i) {
        if (names[i].tag != atomtype_sym || !names[i].value.s) continue;
        symbol *s = names[i].value.s;
        if (s == syms().dash) {
            jmenu_addseparator(m);
        } else if (t_command *c = jcommand_lookup(s)) {
            jmenu_appendcommand(m, c);
        } else if (t_menu *sub = jmenu_lookup(s)) {
            // Without an enabler the item has no command, and jmenu_update then refreshes the
            // submenu itself. An enabler that names no known command has the same effect.
            jmenu_addsubmenu(m, sub, is_empty(sub->enabler) ? nullptr : jcommand_lookup(sub->enabler));
        } else {
            error("jmenu: %s: reference to undefined command or submenu", s->name);
        }
    }
    return m;
}

KIV_API void jmenu_free(t_menu *menu) {
    if (menu) object_free(menu);
}

// Adds the item to the list and to the native menu together, which keeps index and native position
// in step. A kind 1 item is also entered in the id tables, which is how a chosen id or an
// accelerator leads back to it.
KIV_API void jmenu_appenditem(t_menu *menu, t_jmenuitem *item, const char *text) {
    if (!menu || !item || !menu->items) return;
    menu->items->push_back(item);
    // The shared separator stands in many menus at once, so it returns before a parent or position
    // could be stored in it.
    if (item->kind == 3) {
        sysmenu_appendseparator(menu->native);
        return;
    }
    item->parent = menu;
    // A submenu item takes its mnemonic from the submenu, other items from their command, and an
    // item with neither has none.
    long navkey = (item->kind == 2 && item->submenu) ? item->submenu->navkey
                  : item->command                    ? item->command->navkey
                                                     : 0;
    std::string t = compose_text(text, navkey, item->kind == 1 ? item->command : nullptr);
    // A text of "-" is drawn as a separator, yet the item keeps its own entry and position, so the
    // count still agrees with the list.
    if (t == "-")
        sysmenu_appendseparator(menu->native);
    else
        sysmenu_appendrawitem(menu->native, t.c_str());
    // The item was added at the end, so the native count is its position: the third entry gets 3.
    item->position = short(sysmenu_itemcount(menu->native));
    if (item->kind == 1) {
        sysmenu_cmdid_set(menu->native, item->position, item->id);
        if (item->command && item->command->checked) sysmenu_checkitem(menu->native, item->position, 1);
        ShellState &st = state();
        // An item without a command is entered in items_by_id only.
        if (item->command) st.commands_by_id[item->id] = item->command;
        st.items_by_id[item->id] = item;
        if (item->command) item->command->lastid = item->id;
    } else if (item->kind == 2 && item->submenu) {
        sysmenu_assignsubmenu(menu->native, item->position, item->submenu->native);
    }
    if (!item->enabled) sysmenu_setitem(menu->native, item->position, 0);
}

// Null does not always mean failure: an enumerated command fills the menu with a varying number of
// items and has no single one to return. Its menus are kept in enummenus, apart from those of
// ordinary commands.
KIV_API t_jmenuitem *jmenu_appendcommand(t_menu *menu, t_command *command) {
    if (!menu || !command) return nullptr;
    if (command_is_enumerated(command)) {
        if (std::find(command->enummenus->begin(), command->enummenus->end(), menu) == command->enummenus->end())
            command->enummenus->push_back(menu);
        jmenu_enumeratecommand(menu, command);
        return nullptr;
    }
    if (std::find(command->menus->begin(), command->menus->end(), menu) == command->menus->end())
        command->menus->push_back(menu);
    t_jmenuitem *item = item_new(1, command, jmenu_newcommandid(command));
    if (!item) return nullptr;
    // If the menu was given no default command, the first ordinary command appended becomes it.
    if (!menu->defaultcommand) menu->defaultcommand = command->message;
    jmenu_appenditem(menu, item, command->label ? command->label->name : "");
    return item;
}

KIV_API t_jmenuitem *jmenu_addsubmenu(t_menu *menu, t_menu *submenu, t_command *command) {
    if (!menu || !submenu) return nullptr;
    t_jmenuitem *item = item_new(2, command, 0);
    if (!item) return nullptr;
    // item_new copied the command's key. This item opens a menu instead of running the command, so
    // it must not carry that shortcut.
    item->key = jmenu_key{0, 0, 0, 0};
    item->submenu = submenu;
    // It is the submenu that is entered in the command's list, not the menu holding the item.
    // jmenu_removecommand takes it out again when it descends into the submenu.
    if (command && !command_is_enumerated(command) &&
        std::find(command->menus->begin(), command->menus->end(), submenu) == command->menus->end())
        command->menus->push_back(submenu);
    jmenu_appenditem(menu, item, submenu->title ? submenu->title->name : "");
    return item;
}

KIV_API void jmenu_addseparator(t_menu *menu) {
    ShellState &st = state();
    classes_init();
    // Made on first use and then shared. If it could not be made, jmenu_appenditem ignores the
    // null and the next call tries again.
    if (!st.separator) st.separator = item_new(3, nullptr, 0);
    jmenu_appenditem(menu, st.separator, "-");
}

// Adds an item with no command behind it. The returned id is what identifies it when chosen, 0
// means failure, and jmenu_update leaves such an item alone.
KIV_API long jmenu_additem(t_menu *menu, void *, const char *title) {
    if (!menu) return 0;
    t_jmenuitem *item = item_new(1, nullptr, jmenu_newcommandid(nullptr));
    if (!item) return 0;
    jmenu_appenditem(menu, item, title ? title : "");
    return item->id;
}

// The item's position must be right on entry, since the native submenu is detached by position.
// The item lets go of the submenu before it is freed, so menu_free_method no longer finds it
// there.
static void free_generated_submenu(t_jmenuitem *item, t_command *command) {
    t_menu *sub = item->submenu;
    if (!sub) return;
    jmenu_removecommand(sub, command);
    item->submenu = nullptr;
    if (item->parent) sysmenu_assignsubmenu(item->parent->native, item->position, nullptr);
    object_free(sub);
}

// Takes the command's items out of this menu and out of the submenus it enables. Going by index
// from the end keeps the rest valid: erasing index 4 of 6 moves only index 5, which is done. The
// command's enummenus list is not touched.
KIV_API void jmenu_removecommand(t_menu *menu, t_command *command) {
    if (!menu || !menu->items || !command) return;
    ShellState &st = state();
    auto &items = *menu->items;
    // From the last item back: a command's items are usually together at the
    // end (enumerated lists), where removing moves nothing.
    for (size_t i = items.size(); i-- > 0;) {
        t_jmenuitem *item = items[i];
        if (item == st.separator || item->command != command) continue;
        if (item->kind == 1 && item->submenu) {
            // The holder of a generated sub-menu stays; its sub-menu goes.
            item->position = short(i + 1);
            free_generated_submenu(item, command);
            continue;
        }
        if (item->kind == 1) {
            // Generated items of a command that owns a submenu stay here. jmenu_clear frees them
            // in its last pass.
            if ((command->flags & JCOMMAND_OWNSUBMENU) && item->generated) continue;
            items.erase(items.begin() + long(i));
            remove_native(menu, i);
            item->parent = nullptr;
            item_free(item);
            continue;
        }
        if (item->kind == 2) {
            items.erase(items.begin() + long(i));
            if (t_menu *sub = item->submenu) {
                auto it = st.menus.find(sub->name);
                // After this jmenu_lookup no longer finds the submenu, unless a newer menu already
                // holds the name.
                if (it != st.menus.end() && it->second == sub) st.menus.erase(it);
                jmenu_removecommand(sub, command);
            }
            remove_native(menu, i);
            item->parent = nullptr;
            t_menu *sub = item->submenu;
            // The item lets go of the submenu before being freed. The local pointer keeps it for
            // the folder test below.
            item->submenu = nullptr;
            item_free(item);
            // A folder sub-menu made by an enumeration belongs to its item.
            if (sub && (sub->flags & JMENU_FOLDERMENU)) object_free(sub);
            continue;
        }
    }
    // Later native calls go by stored position. If the second of four items was removed, the last
    // two change from 3 and 4 to 2 and 3.
    menu_renumber(menu);
    if (command->menus)
        command->menus->erase(std::remove(command->menus->begin(), command->menus->end(), menu), command->menus->end());
}

KIV_API void jmenu_clear(t_menu *menu) {
    if (!menu || !menu->items) return;
    // Removes the items of each command in turn (the list changes as it goes).
    std::vector<t_command *> done;
    // The search starts again from the front each time because jmenu_removecommand changes the
    // vector and would invalidate an iterator. The done list makes the loop end, as a command
    // whose items are kept would otherwise be found again and again.
    for (;;) {
        t_command *next = nullptr;
        for (t_jmenuitem *item : *menu->items)
            if (item->command && item != state().separator &&
                std::find(done.begin(), done.end(), item->command) == done.end()) {
                next = item->command;
                break;
            }
        if (!next) break;
        done.push_back(next);
        jmenu_removecommand(menu, next);
    }
    // Whatever is left (separators, plain sub-menu items, kept holders) goes too:
    // the menu starts again empty, natively as well.
    for (t_jmenuitem *item : *menu->items) {
        if (item == state().separator) continue;
        if (item->kind == 1 && item->submenu && item->command) free_generated_submenu(item, item->command);
        item->parent = nullptr;
        // A plain submenu is only shown by the item and is not freed with it.
        item->submenu = nullptr;
        item_free(item);
    }
    // The vector itself stays, so the menu can be filled again.
    menu->items->clear();
    sysmenu_deleteallitems(menu->native);
}

KIV_API void jmenu_update(t_menu *menu, void *window) {
    if (!menu || !menu->items) return;
    // Sub-menus are refreshed recursively; a menu that (through its sub-menus)
    // holds itself would recurse without end.
    static int depth = 0;
    // This test comes before the guard is made, so a refused call does not change the count. The
    // guard lowers it again on leaving the function.
    if (depth >= kMaxMenuDepth) return;
    struct Depth {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } guard;
    ShellState &st = state();
    // While a popup is open, the object found by jmenu_popup replaces the window passed in.
    if (st.popupassoc) window = st.popupassoc;
    // The items of an enumerated command follow one another and get one
    // answer: the command is asked once for the run of them.
    t_command *asked = nullptr;
    long answer = -1;
    for (t_jmenuitem *item : *menu->items) {
        if (item == st.separator || item->kind == 3) continue;
        if (item->kind == 1) {
            if (!item->command || (menu->flags & JMENU_GENERATED)) continue;
            t_command *c = item->command;
            // A changed label or key only sets a flag, and the native text is rebuilt here at the
            // next refresh.
            if (item->textchanged) {
                std::string t = compose_text(c->label ? c->label->name : "", c->navkey, c);
                sysmenu_processitemtext(menu->native, item->position, t.c_str());
                item->textchanged = 0;
            }
            // Five items in a row for one command ask it once. For commands A, B, A the question
            // is put three times.
            if (c != asked) {
                asked = c;
                answer = jcommand_updatestate(c, window);
                // A command addressed to the window's object that the object
                // has no message for would do nothing: it is greyed.
                if (answer == -1 && c->target == syms().owner && c->message &&
                    (!window || object_isnogood(window) || !zgetfn(window, c->message)))
                    answer = 0;
            }
            // With -1 there is no answer and the item keeps its state. Zero greys it and any other
            // value enables it.
            if (answer == -1) continue;
            item->enabled = answer != 0;
            sysmenu_setitem(menu->native, item->position, item->enabled);
        } else if (item->kind == 2) {
            asked = nullptr;
            t_command *c = item->command;
            if (c && c->target == syms().owner && window) {
                long given = ask_window(window, c);
                if (given == -1) continue;
                item->enabled = given != 0;
                sysmenu_setitem(menu->native, item->position, item->enabled);
            } else if (!c && item->submenu && item->submenu != menu) {
                jmenu_update(item->submenu, window);
            }
        }
    }
}

KIV_API void jmenu_updatecommandstates(t_menu *menu, void *view) {
    if (!menu || !menu->items) return;
    // The states are refreshed first, so the check marks below are read after the commands have
    // been asked.
    jmenu_update(menu, view);
    for (t_jmenuitem *item : *menu->items)
        if (item->kind == 1 && item->command && item->parent == menu)
            sysmenu_checkitem(menu->native, item->position, item->command->checked);
}

// Sets only the native mark and stores nothing in the item, so jmenu_updatecommandstates may
// replace it with the command's own state. An unknown position does nothing.
KIV_API void jmenu_checkposition(t_menu *menu, long position, long value) {
    if (!menu || !menu->items) return;
    for (t_jmenuitem *item : *menu->items)
        if (item != state().separator && item->position == position) {
            sysmenu_checkitem(menu->native, position, value);
            return;
        }
}

KIV_API void jmenu_enableposition(t_menu *menu, long position, long enable) {
    if (!menu || !menu->items) return;
    for (t_jmenuitem *item : *menu->items)
        if (item != state().separator && item->position == position) {
            // The state is stored as well as shown, but the next jmenu_update may overrule it with
            // the command's answer.
            item->enabled = enable != 0;
            sysmenu_setitem(menu->native, position, enable);
            return;
        }
}

KIV_API t_jmenubar *jmenubar_new(symbol *name, long insert, long count, atom *names) {
    ShellState &st = state();
    classes_init();
    auto *bar = static_cast<t_jmenubar *>(object_alloc(st.menubar_class));
    if (!bar) return nullptr;
    bar->name = name ? name : empty();
    bar->menus = new std::vector<t_menu *>();
    for (long i = 0; i < count; ++i) {
        if (names[i].tag != atomtype_sym) continue;
        t_menu *m = jmenu_lookup(names[i].value.s);
        if (!m) continue;
        bar->menus->push_back(m);
        // A negative insert only collects the menus in the bar object, without placing them
        // natively. Names that are not menus were passed over silently.
        if (insert >= 0) sysmenu_insert(m->native, insert);
    }
    return bar;
}

KIV_API t_jmenubar *jmenubar_fromdictionary(dictionary *d, symbol *name, symbol *listkey) {
    if (!d || !listkey) return nullptr;
    if (!name) name = read_symbol(d, "id", empty());
    std::vector<atom> names;
    read_namelist(d, listkey->name, names);
    // A list key that begins with an underscore gives -1, so its menus are not inserted; other
    // keys insert at 0.
    return jmenubar_new(name, listkey->name[0] == '_' ? -1 : 0, long(names.size()), names.data());
}

// Makes one entry for each registered item that has both a key code and a key kind. Items appended
// later get their shortcut only after another call.
KIV_API void jmenu_buildaccelerators(void) {
    std::vector<os::AccelEntry> entries;
    for (auto &[id, item] : state().items_by_id) {
        if (!item->key.code || !item->key.kind) continue;
        os::AccelEntry e;
        // An accelerator entry holds 16 bits, so item ids have to stay within 65535.
        e.cmd = uint16_t(item->id);
        e.flags = os::ACCEL_VIRTKEY;
        if (item->key.kind == 1) {
            e.flags |= os::ACCEL_CONTROL;
            if (item->key.code == 9) {
                e.key = os::VK_DELETE_KEY;
            } else {
                uint16_t vk = 0;
                uint8_t shift = 0;
                uint32_t ch = uint32_t(item->key.code);
                os::accel_vkey_for_char(ch, &vk, &shift);
                e.key = vk;
                bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
                // For a letter the shift state of the character is ignored, so 's' and 'S' both
                // give Ctrl+S, and Shift is added only by the modifiers below. Other characters
                // need the Shift, Ctrl or Alt that the keyboard layout uses to type them.
                if (!letter) {
                    if (shift & 1) e.flags |= os::ACCEL_SHIFT;
                    if (shift & 2) e.flags |= os::ACCEL_CONTROL;
                    if (shift & 4) e.flags |= os::ACCEL_ALT;
                }
            }
        } else {
            // Function keys are numbered from 1 and their virtual keys start at 0x70, so fkey 1
            // gives 0x70 and 12 gives 0x7B.
            e.key = uint16_t(0x6F + item->key.fkey);
        }
        // These bits are not in the order of the shift state above: here 2 is Alt and 4 is
        // Control.
        if (item->key.modifiers & 1) e.flags |= os::ACCEL_SHIFT;
        if (item->key.modifiers & 2) e.flags |= os::ACCEL_ALT;
        if (item->key.modifiers & 4) e.flags |= os::ACCEL_CONTROL;
        entries.push_back(e);
    }
    if (entries.empty()) return;  // the previous table stays
    os::AccelTable *old = g_accel;
    g_accel = os::accel_table_create(entries.data(), long(entries.size()));
    // The new table is installed before the old one is destroyed, so the installed table is not a
    // destroyed one in between.
    os::accelerators_install(g_accel);
    if (old) os::accel_table_destroy(old);
}

KIV_API long jmenu_popup(t_menu *menu, void *window, long x, long y, symbol *) {
    if (!menu) return 0;
    ShellState &st = state();
    if (window) {
        // Both values must be set before the popup opens, since refreshing its items reads
        // popupassoc. A window without a getassoc method leaves that null, and jmenu_update then
        // uses the window it is given.
        st.cmdtarget = window;
        st.popupassoc = object_getmethod(window, syms().getassoc) ? object_method(window, syms().getassoc) : nullptr;
    }
    long id = sysmenu_cmdid_popup(menu->native, x, y, 0);
    // An id of 0 means nothing was chosen. The command runs while cmdtarget is still set, and only
    // afterwards are both values cleared.
    if (id) jmenu_process(id, window);
    st.cmdtarget = nullptr;
    st.popupassoc = nullptr;
    return id;
}

}  // extern "C"
