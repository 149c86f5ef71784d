// Enumerated menus: commands whose items are made at run time by an
// enumerating object, from its own data or from the files of a folder, the
// generated sub-menus, the records of the files items stand for, and the
// folder watchers that rebuild such menus.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "kernel/class_internal.h"
#include "kiv/filedb.h"
#include "kiv/filetypes.h"
#include "kiv/searchpath.h"
#include "shell/enumerate.h"
#include "shell/shell_internal.h"

using namespace kiv;
using namespace kiv::shell;

namespace {

// Fills menus with items made at run time and rebuilds them when their source changes.
// jmenu_enumeratecommand chooses the menu or a generated sub-menu and sends the command's message
// to the enumerating object or its owner; jmenu_enumerate_data and jmenu_enumerate_path append
// items from a callback or a folder walk and can record a value for an item in a table under its
// id. Invalidating removes a command's items before they are enumerated again, and the folder
// watchers lead to the same path. The menu lists of a command may change during this work, so
// loops run over copies.
constexpr int kMaxFolderDepth = 16;

// Puts an item id into the pointer-sized key of a hash table. The result is not a real symbol and
// must not be dereferenced; storing and looking up both go through here so that the keys match.
symbol *id_key(long id) { return reinterpret_cast<symbol *>(static_cast<intptr_t>(id)); }

// Cuts a generated name to 511 bytes (the longest text the menus keep).
std::string cut_name(std::string s) {
    // s[n] is the first byte that would be lost. If it continues a character, the cut moves back
    // to where that character starts, so the result may be a few bytes shorter than the limit.
    if (s.size() > SYSMENU_TEXT_MAX - 1) {
        size_t n = SYSMENU_TEXT_MAX - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
        s.resize(n);
    }
    return s;
}

// Frees the menu registered under a name, if there is one, so that a new menu can take the name.
// Its items are cleared before the menu itself goes.
void free_named_menu(symbol *name) {
    if (t_menu *old = jmenu_lookup(name)) {
        jmenu_clear(old);
        object_free(old);
    }
}

// Takes the command's items out of its menus, then enumerates it again in those listed in
// enummenus. The list is copied because enumerating may change it while the loop runs.
void rebuild_command(t_command *c) {
    if (!c || !command_is_enumerated(c)) return;
    jmenu_clearenums(nullptr, c);
    // A command that no menu has enumerated yet keeps no menu list.
    if (!c->enummenus) return;
    std::vector<t_menu *> menus = *c->enummenus;
    for (t_menu *m : menus) jmenu_enumeratecommand(m, c);
}

// A watcher serves either a command or a single menu. A command is rebuilt in all its enumerated
// menus; a menu has only its own enumerated commands refreshed.
void pathwatcher_filechanged(t_pathwatcher *x, symbol *, long, atom *) {
    if (x->command) {
        // The command may have been replaced by one of the same name.
        rebuild_command(jcommand_lookup(x->command->message));
    } else if (x->menu) {
        jmenu_refreshenumerations(x->menu, nullptr);
    }
}

// Releases the file watcher before its receiver goes away, so no change is reported to a freed
// object.
void pathwatcher_free(t_pathwatcher *x) {
    if (x->watcher) object_free(x->watcher);
    x->watcher = nullptr;
}

t_pathwatcher *pathwatcher_new(t_command *command, t_menu *menu, short path) {
    classes_init();
    auto *w = static_cast<t_pathwatcher *>(object_alloc(state().pathwatcher_class));
    if (!w) return nullptr;
    // All fields are set before the file watcher starts, because pathwatcher_filechanged reads
    // them as soon as a change is reported. If no file watcher can be made, the object is still
    // returned, with a null watcher that pathwatcher_free accepts.
    w->command = command;
    w->menu = menu;
    w->path = path;
    w->value = 0;
    w->watcher = filewatcher_new(w, path, "");
    if (w->watcher) filewatcher_start(w->watcher);
    return w;
}

// Settings and state shared by reference through all levels of one folder walk. An ntypes of 0
// lets every type through, and a filter that returns non-zero rejects the entry.
struct FolderWalk {
    t_command *command;
    long flags;
    jmenu_enum_filter filter;
    jmenu_enum_filter folderfilter;
    uint32_t types[16];
    short ntypes;
    hashtab *table;
    const char *name;
    std::set<std::string> seen;  // folders entered, by their real name
};

// Resolves links, so that two ways to the same folder give the same text. If that fails the plain
// path name is used, and an empty string means the path has no name at all; such a folder is
// entered without the check for repeats.
std::string real_folder(short path) {
    char buf[4096] = "";
    if (path_topathname(path, "", buf) != 0) return {};
    std::error_code ec;
    auto real = std::filesystem::canonical(std::filesystem::path(buf), ec);
    return ec ? std::string(buf) : real.string();
}

// Appends one level of a folder to menu and calls itself for sub-folders. Entries whose names
// start with a dot are skipped. A folder that is too deep, already entered or cannot be opened
// adds nothing, which the caller notices by the sub-menu staying empty.
long enumerate_folder(t_menu *menu, short path, FolderWalk &walk, int depth) {
    // A link loop would make the walk endless: each real folder is entered
    // once, and the walk stops 16 levels down.
    if (depth >= kMaxFolderDepth) return 0;
    std::string real = real_folder(path);
    if (!real.empty() && !walk.seen.insert(real).second) return 0;
    void *it = path_openfolder(path);
    if (!it) return 0;
    uint32_t type = 0;
    char name[4096];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (name[0] == '.') continue;
        bool wanted = true;
        if (walk.ntypes > 0 &&
            std::find(walk.types, walk.types + walk.ntypes, type) == walk.types + walk.ntypes)
            wanted = false;
        if (wanted && walk.filter && walk.filter(type, name, path)) wanted = false;
        if (wanted) {
            // The shown text is built in a fixed order: suffix off, dots added, marks removed,
            // then cut. With no type list and both flags set, "A&B.tar.gz" becomes "A&B.tar", then
            // "A&B.tar..." and finally "AB.tar...".
            std::string text = name;
            if ((walk.flags & JMENU_ENUM_NOSUFFIX) && walk.ntypes) {
                std::vector<char> buf(text.begin(), text.end());
                buf.push_back(0);
                fileformat_stripsuffix(buf.data(), walk.types, walk.ntypes);
                text = buf.data();
            } else if (walk.flags & JMENU_ENUM_NOSUFFIX) {
                // Any type (the filter chooses): the text after the last dot goes.
                size_t dot = text.rfind('.');
                if (dot != std::string::npos && dot > 0) text.resize(dot);
            }
            if (walk.flags & JMENU_ENUM_ELLIPSIS) text += "...";
            // Texts built from names carry no mnemonic marks.
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            t_jmenuitem *item = menu_append_enum_item(menu, walk.command, cut_name(text).c_str(), 0, false);
            if (item && walk.table) {
                auto *e = static_cast<t_jenum *>(object_alloc(state().jenum_class));
                if (e) {
                    // The record keeps the real file name and not the shown text, which may have
                    // lost its suffix or characters and could no longer find the file.
                    e->name = gensym(name);
                    e->path = path;
                    e->type = type;
                    e->data = 0;
                    hashtab_storeflags(walk.table, id_key(item->id), e, ownflag_notowned);
                }
            }
        }
        // This does not look at wanted: a type list or filter that keeps the folder itself from
        // becoming an item must not stop the walk from looking inside it.
        if (type == symbol_tofourcc(gensym("fold")) && (walk.flags & JMENU_ENUM_RECURSE)) {
            if (walk.folderfilter && walk.folderfilter(type, name, path)) continue;
            // The name joins the folder's name, the enumeration's name and the number of the
            // parent path: "Drums" in path 7 under "kits" gives "enumeratepath_Drums_kits_7". A
            // later walk builds the same name and so finds and frees the sub-menu of the earlier
            // one.
            std::string subname = cut_name("enumeratepath_" + std::string(name) + "_" +
                                           std::string(walk.name ? walk.name : "") + "_" + std::to_string(path));
            symbol *subsym = gensym(subname.c_str());
            free_named_menu(subsym);
            std::string title = name;
            title.erase(std::remove(title.begin(), title.end(), '&'), title.end());
            t_menu *sub = jmenu_new(subsym, gensym(title.c_str()), empty(), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                    JMENU_GENERATED | JMENU_FOLDERMENU, 0, nullptr);
            short subpath = 0;
            if (!sub) continue;
            if (path_getpath(path, name, &subpath) != 0) {
                object_free(sub);
                continue;
            }
            enumerate_folder(sub, subpath, walk, depth + 1);
            // Only a sub-menu with items is attached; otherwise it is freed here. A link back to a
            // folder already entered ends this way, since its walk returns before adding anything.
            if (!sub->items->empty()) {
                jmenu_addsubmenu(menu, sub, walk.command);
            } else {
                object_free(sub);
            }
        }
    }
    // Every skip inside the loop is a continue, so an opened folder is closed here whatever its
    // entries were.
    path_closefolder(it);
    return 0;
}

}  // namespace

namespace kiv::shell {

// Makes the classes that pathwatcher_new and enumerate_folder allocate from. The method name
// "filechanged" is how a file watcher's report reaches pathwatcher_filechanged.
void enum_classes_init() {
    ShellState &st = state();
    st.pathwatcher_class = class_new("jmenu_pathwatcher", nullptr, as_method(&pathwatcher_free),
                                     long(sizeof(t_pathwatcher)), nullptr, 0);
    class_addmethod(st.pathwatcher_class, as_method(&pathwatcher_filechanged), "filechanged", atomtype_gimme, 0);
    st.jenum_class = class_new("jenum", nullptr, nullptr, long(sizeof(t_jenum)), nullptr, 0);
    class_register(gensym("nobox"), st.jenum_class);
}

// Takes the command's items out of menus that hold them but are not in its enumerated list, then
// enumerates the listed menus again. An unknown command or one that is not enumerated is ignored.
void command_refill(symbol *message) {
    t_command *c = jcommand_lookup(message);
    if (!c || !command_is_enumerated(c)) return;
    std::vector<t_menu *> filled = *c->enummenus;
    std::vector<t_menu *> holding = *c->menus;
    // Removing items from one menu can take others off the live list, so a menu from the copy is
    // used only if it is still there.
    for (t_menu *m : holding)
        if (std::find(filled.begin(), filled.end(), m) == filled.end() &&
            std::find(c->menus->begin(), c->menus->end(), m) != c->menus->end())
            jmenu_removecommand(m, c);
    for (t_menu *m : filled) jmenu_enumeratecommand(m, c);
}

}  // namespace kiv::shell

extern "C" {

// Turns flag bits into type codes, in a fixed order. Flags of 3 give nine codes, "kv64" first and
// then the eight of bit 1. A null types only counts, and the array needs room for up to 16.
KIV_API void jmenu_typelist(uint32_t *types, long flags, short *count) {
    short n = 0;
    auto add = [&](const char *code) {
        if (types && n < 16) types[n] = symbol_tofourcc(gensym(code));
        n++;
    };
    if (flags & 2) add("kv64");
    if (flags & 1)
        for (const char *c : {"JSON", "kivb", "TEXT", "ZomX", "kPrj", "kZip", "kLsn", "kPak"}) add(c);
    if (flags & 4) add("kv@c");
    if (flags & 8) add("akvd");
    if (flags & 16) add("kv@s");
    if (flags & 32) {
        add("gDSP");
        add("gNBL");
    }
    if (flags & 64) add("kSnp");
    if (count) *count = n > 16 ? 16 : n;
}

// Fills one menu with a command's items. A generated menu is refused, as it is filled by way of
// the menu or walk that made it. This does not remove earlier items placed directly in menu, so
// callers that refresh clear them first.
KIV_API void jmenu_enumeratecommand(t_menu *menu, t_command *command) {
    if (!menu || !command || (menu->flags & JMENU_GENERATED)) return;
    t_menu *into = menu;
    if (command->flags & JCOMMAND_OWNSUBMENU) {
        // The name is built from the menu and the command's message, so each pair has its own
        // sub-menu: menu "file" and message "recent" give "file_recent_submenu".
        std::string subname = cut_name(std::string(menu->name->name) + "_" +
                                       (command->message ? command->message->name : "") + "_submenu");
        symbol *subsym = gensym(subname.c_str());
        t_jmenuitem *holder = nullptr;
        // An item that already holds this command's sub-menu is used again, so a rebuild keeps its
        // position in the menu.
        for (t_jmenuitem *item : *menu->items)
            if (item->command == command && item->kind == 1) {
                holder = item;
                break;
            }
        t_menu *existing = jmenu_lookup(subsym);
        // The holder may carry a sub-menu that is not the one registered under this name. It is
        // detached from the item and from the native menu before it is freed, so neither keeps a
        // pointer to it.
        if (holder && holder->submenu && holder->submenu != existing) {
            t_menu *other = holder->submenu;
            jmenu_removecommand(other, command);
            holder->submenu = nullptr;
            sysmenu_assignsubmenu(menu->native, holder->position, nullptr);
            object_free(other);
        }
        // The old sub-menu goes completely before a new one is made under the same name, again
        // detached from its holder first.
        if (existing) {
            if (holder && holder->submenu == existing) {
                holder->submenu = nullptr;
                sysmenu_assignsubmenu(menu->native, holder->position, nullptr);
            }
            jmenu_clear(existing);
            object_free(existing);
        }
        t_menu *sub = jmenu_new(subsym, command->label, empty(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                command->navkey, JMENU_GENERATED, 0, nullptr);
        if (!sub) return;
        if (holder) {
            holder->submenu = sub;
            sysmenu_assignsubmenu(menu->native, holder->position, sub->native);
        } else {
            t_jmenuitem *item = jmenu_addsubmenu(menu, sub, nullptr);
            if (item) {
                // The holder is a command item, kept when the command's items go.
                item->kind = 1;
                item->command = command;
                item->generated = 1;
            }
        }
        into = sub;
    }
    // The target is a symbol, and what it is bound to at this moment does the enumerating. That
    // object's owner is asked first, if it has a method for the message; otherwise the object gets
    // the message itself.
    void *enumerator = command->enumtarget ? command->enumtarget->thing : nullptr;
    if (enumerator && !object_isnogood(enumerator)) {
        void *owner = object_attr_getobj(enumerator, syms().owner);
        if (owner && !object_isnogood(owner) && object_getmethod(owner, command->enummsg)) {
            object_method(owner, command->enummsg, into, command);
            return;
        }
        object_method(enumerator, command->enummsg, into, command);
        return;
    }
    // With no usable enumerator bound, the command still gets one item. The last argument is true
    // here, where enumerated items pass false.
    menu_append_enum_item(into, command, "standin", 0, true);
}

// Rebuilds a command in one menu, or with a null menu in all menus it was enumerated in.
KIV_API void jmenu_command_invalidate(symbol *message, t_menu *menu, void *owner) {
    t_command *c = jcommand_lookup(message);
    if (!c || !command_is_enumerated(c)) return;
    symbol *ownersym = syms().owner;
    // A command aimed at the owner symbol finds its enumerator through that symbol's binding. The
    // given owner is bound only for the rebuild and the previous binding put back, so nested calls
    // with other owners do not disturb each other.
    bool bind = owner && c->enumtarget == ownersym;
    void *saved = ownersym->thing;
    if (bind) ownersym->thing = owner;
    if (menu) {
        jmenu_removecommand(menu, c);
        jmenu_enumeratecommand(menu, c);
    } else {
        rebuild_command(c);
    }
    if (bind) ownersym->thing = saved;
}

KIV_API void jmenu_refreshenumerations(t_menu *menu, void *owner) {
    if (!menu || !menu->items) return;
    // The messages are collected before anything is rebuilt, because a rebuild changes the item
    // list. Items of commands A, A, B, A give A and B, so each command is rebuilt once. Symbols
    // are kept rather than commands, and looked up again when needed.
    std::vector<symbol *> messages;
    for (t_jmenuitem *item : *menu->items)
        if (item->command && command_is_enumerated(item->command) && item->command->message &&
            std::find(messages.begin(), messages.end(), item->command->message) == messages.end())
            messages.push_back(item->command->message);
    for (symbol *m : messages) jmenu_command_invalidate(m, menu, owner);
}

// With a menu, clears the command's items there; with a null menu, in every menu that holds them.
// Folder sub-menus are also taken off the command's list.
KIV_API void jmenu_clearenums(t_menu *menu, t_command *command) {
    if (!command) return;
    if (menu) {
        jmenu_removecommand(menu, command);
        return;
    }
    if (!command->menus) return;
    std::vector<t_menu *> menus = *command->menus;
    for (t_menu *m : menus) {
        // Clearing one menu may free another of the list (a folder sub-menu).
        if (std::find(command->menus->begin(), command->menus->end(), m) == command->menus->end()) continue;
        jmenu_removecommand(m, command);
        if (m->flags & JMENU_FOLDERMENU)
            command->menus->erase(std::remove(command->menus->begin(), command->menus->end(), m),
                                  command->menus->end());
    }
}

// Asks fn for items 0, 1, 2 and so on until it returns false, so fn has to end the run itself. If
// it first fails at 3, three items are made. Items the command had in this menu are removed first.
KIV_API long jmenu_enumerate_data(t_menu *menu, t_command *command, void *, jmenu_enum_fn fn, void *data,
                                  hashtab *table) {
    if (!menu || !command || !fn) return 0;
    jmenu_clearenums(menu, command);
    for (long i = 0;; ++i) {
        char text[SYSMENU_TEXT_MAX] = "";
        void *value = nullptr;
        if (!fn(i, data, text, &value)) break;
        // Ends the text inside the buffer even if fn filled it to the last byte without a zero.
        text[SYSMENU_TEXT_MAX - 1] = 0;
        t_jmenuitem *item = menu_append_enum_item(menu, command, text, 0, false);
        // An item without a value gets no entry, so looking up its id later finds nothing.
        if (item && table && value) hashtab_storeflags(table, id_key(item->id), value, ownflag_notowned);
    }
    return 0;
}

// Clears the command's earlier items unless the append flag is set, which lets several folders be
// listed one after another in the same menu. Type flags of 0 leave the type list empty, so files
// of any type are taken.
KIV_API long jmenu_enumerate_path(t_menu *menu, t_command *command, short path, long flags, jmenu_enum_filter filter,
                                  long typeflags, hashtab *table, const char *name) {
    if (!menu || !command) return 0;
    if (!(flags & JMENU_ENUM_APPEND)) jmenu_clearenums(menu, command);
    // The set of entered folders starts empty for each call: a folder is entered once per walk,
    // but a second call may list it again.
    FolderWalk walk{command, flags, filter, nullptr, {}, 0, table, name, {}};
    if (typeflags) jmenu_typelist(walk.types, typeflags, &walk.ntypes);
    // The file database is asked first; it has no filter of this walk's kind.
    jmenu_enumerate_query(path, typeflags, nullptr);
    return enumerate_folder(menu, path, walk, 0);
}

// Looks up the file behind an item id. Returns -1 without writing any output when the id is not in
// the table; each output pointer may be null. The table must hold the records of a folder walk,
// since its values are cast without a check.
KIV_API long jmenu_enumerate_getfile(hashtab *table, long id, uint32_t *type, char *name, short *path,
                                     int64_t *data) {
    if (!table) return -1;
    void *v = nullptr;
    if (hashtab_lookup(table, id_key(id), &v) != KIV_ERR_NONE || !v) return -1;
    auto *e = static_cast<t_jenum *>(v);
    if (type) *type = e->type;
    if (name) std::strcpy(name, e->name->name);
    if (path) *path = e->path;
    if (data) *data = e->data;
    return 0;
}

// Made to be called for the entries of a table in turn. The first match is kept and later entries
// are passed over. Names are compared as symbols, which are unique for a text, so comparing
// pointers is enough.
KIV_API void jmenu_findenum(hashtab_entry *entry, void *query) {
    auto *q = static_cast<jmenu_enumquery *>(query);
    if (!entry || !q || q->found || !entry->value) return;
    if (static_cast<t_jenum *>(entry->value)->name == q->name) q->found = entry->value;
}

// Adds a watcher whose reports rebuild the command in its enumerated menus. A command may have
// several, one for each call, and the list is made with the first.
KIV_API void jmenu_watchpath(t_command *command, short path) {
    if (!command) return;
    t_pathwatcher *w = pathwatcher_new(command, nullptr, path);
    if (!w) return;
    if (!command->watchers) command->watchers = new std::vector<t_pathwatcher *>();
    command->watchers->push_back(w);
}

// The same for a single menu: a change in the folder refreshes the enumerated commands of this
// menu and leaves other menus alone.
KIV_API void jmenu_watchfolder(t_menu *menu, short path) {
    if (!menu) return;
    t_pathwatcher *w = pathwatcher_new(nullptr, menu, path);
    if (!w) return;
    if (!menu->watchers) menu->watchers = new std::vector<t_pathwatcher *>();
    menu->watchers->push_back(w);
}

}  // extern "C"
