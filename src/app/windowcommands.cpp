// The global object's window commands: bring every window to the front,
// restore or minimise them all, close them all, the Window menu's list of
// windows and the choice of one of them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/appcommands.h"
#include "kernel/class_internal.h"
#include "kernel/obex.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/keystate.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmenu.h"
#include "shell/windowinternal.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// A Window menu's list as last filled: the menu and command it went into
// and, in menu order, one window item per listed window with the title shown
// and the id and position of the menu item that shows it. Each menu and
// command the list goes into (the Window menu, its sub-menu) keeps its own.
struct ListedWindow {
    void *item;
    void *window;
    const char *title;  // a symbol's name: symbols live as long as the program
    long id;
    long position;
};
struct WindowList {
    t_menu *menu = nullptr;
    t_command *command = nullptr;
    bool watched = false;  // told when the menu or the command is freed
    bool gone = false;     // the menu or the command was freed
    std::vector<ListedWindow> rows;
};
std::vector<WindowList> &window_lists() {
    static std::vector<WindowList> lists;
    return lists;
}

// Called as a menu or command is freed (nothing may be freed here): its
// lists are forgotten on the next fill.
void forget_lists_of(void *object, void *) {
    for (WindowList &l : window_lists())
        if (l.menu == object || l.command == object) l.gone = true;
}

WindowList &window_list(t_menu *menu, t_command *command) {
    std::vector<WindowList> &lists = window_lists();
    for (auto it = lists.begin(); it != lists.end();) {
        if (!it->gone) {
            ++it;
            continue;
        }
        for (ListedWindow &w : it->rows)
            if (w.item) object_free(w.item);
        it = lists.erase(it);
    }
    for (WindowList &l : lists)
        if (l.menu == menu && l.command == command) return l;
    WindowList &l = lists.emplace_back();
    l.menu = menu;
    l.command = command;
    l.watched = menu && command && obex_watch_free(menu, &forget_lists_of, nullptr) &&
                obex_watch_free(command, &forget_lists_of, nullptr);
    return l;
}

void *listed_item(long id) {
    for (WindowList &l : window_lists())
        for (ListedWindow &w : l.rows)
            if (w.id == id) return w.item;
    return nullptr;
}

// The menu-item id of a message's arguments: the first number among them.
long command_id(long argc, atom *argv) {
    for (long i = 0; i < argc && argv; ++i)
        if (argv[i].tag == atomtype_long) return long(argv[i].value.l);
    return 0;
}

// The Window menu marks the item: the object bound to "menubar" gets its position.
void mark_item(long id) {
    if (!id) return;
    void *bar = S("menubar")->thing;
    t_jmenuitem *item = jmenuitem_lookup(id);
    if (!item || !bar || !object_is_valid(bar) || !object_getmethod(bar, S("windowmenuindex"))) return;
    atom a;
    atom_setlong(&a, jmenuitem_getposition(item));
    typedmess(bar, S("windowmenuindex"), 1, &a);
}

void *bringalltofront(void *, symbol *, long argc, atom *argv) {
    jwind_bringalltofront();
    mark_item(command_id(argc, argv));
    return nullptr;
}

long attr_long(void *x, const char *name) { return x && object_attr_get(x, S(name)) ? object_attr_getlong(x, S(name)) : 0; }

// Collects the shown window objects from one end of the stacking order to
// the other, following `step` ("prev" or "next"), and sends each the message.
void each_shown(bool back_to_front, const char *message) {
    void *x = jwind_getat(0);
    if (!x) return;
    for (long guard = jwind_getcount() + 1; guard > 0; --guard) {
        void *n = back_to_front ? jwind_findwindowbelow(x) : jwind_findwindowabove(x);
        if (!n) break;
        x = n;
    }
    std::vector<void *> shown;
    shown.reserve(size_t(jwind_getcount()));
    const char *step = back_to_front ? "prev" : "next";
    for (long guard = jwind_getcount() + 1; x && guard > 0; --guard) {
        if (attr_long(x, "visible")) shown.push_back(x);
        x = object_attr_getobj(x, S(step));
        if (x && !object_is_valid(x)) break;
    }
    for (void *w : shown)
        if (object_is_valid(w)) typedmess(w, S(message), 0, nullptr);
}

void *restoreall(void *, symbol *, long argc, atom *argv) {
    each_shown(true, "restore");
    mark_item(command_id(argc, argv));
    return nullptr;
}

void *minimizeall(void *, symbol *, long argc, atom *argv) {
    each_shown(false, "minimize");
    mark_item(command_id(argc, argv));
    return nullptr;
}

void *closeall(void *, symbol *, long argc, atom *argv) {
    jwind_closeall();
    mark_item(command_id(argc, argv));
    return nullptr;
}

void *nothing(void *, symbol *, long, atom *) { return nullptr; }

void *hidesubs(void *, symbol *, long argc, atom *argv) {
    mark_item(command_id(argc, argv));
    return nullptr;
}

// "window" (item text, item id, ...): the chosen window comes forward, on
// the main screen first when Alt is held.
long window_choice(void *, symbol *, long argc, atom *argv, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    long id = command_id(argc, argv);
    void *item = listed_item(id);
    void *w = item ? object_method(item, S("getwind")) : nullptr;
    if (w && object_is_valid(w)) {
        if (OptionKeyDown()) object_method(w, S("movetomainscreen"));
        object_method(w, S("bringtofront"));
    }
    mark_item(id);
    return 0;
}

// One listed window: the window and the title its menu item shows.
// One window to list: the window and the title its item shows.
struct Listed {
    void *window;
    const char *title;
};

// The window forwards "listwindow", "visible" and "title" to its owner (its
// view): they are read from the owner straight away, one look-up each.
long collect_window(void *, void *arg, void *jwind) {
    static symbol *const assoc = S("assoc"), *const listwindow = S("listwindow"), *const visible = S("visible"),
                         *const title = S("title");
    void *owner = object_attr_getobj(jwind, assoc);
    if (!owner || !object_is_valid(owner)) return 0;
    if (!object_attr_getlong(owner, listwindow) || !object_attr_getlong(owner, visible)) return 0;
    symbol *t = object_attr_getsym(owner, title);
    // As windowitem_gettitle shows it.
    static_cast<std::vector<Listed> *>(arg)->push_back({jwind, t && t->name[0] ? t->name : "<untitled>"});
    return 0;
}

// Whether the menu still shows the list as it was filled, for the same
// windows with the same titles in the same order: its items are all there,
// at their places, and last in the menu.
bool list_unchanged(const WindowList &last, const std::vector<Listed> &now) {
    if (!last.watched || last.rows.size() != now.size()) return false;
    for (size_t i = 0; i < now.size(); ++i) {
        const ListedWindow &row = last.rows[i];
        if (row.window != now[i].window || std::strcmp(row.title, now[i].title) != 0) return false;
        t_jmenuitem *item = jmenuitem_lookup(row.id);
        if (!item || jmenuitem_getposition(item) != row.position) return false;
    }
    long count = sysmenu_itemcount(jmenu_getnative(last.menu));
    return now.empty() || last.rows.back().position == count;
}

// "listwindows" (menu, command): the shown list windows, sorted by title
// (byte by byte, as windowitem_compare does; each title is read once). When
// nothing changed since the menu was last filled its items stay as they are.
void *listwindows(void *, t_menu *menu, t_command *command) {
    std::vector<Listed> windows;
    jwind_iterate(&collect_window, &windows);
    // Titles are cut at 2047 bytes where a window item holds them.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Listed &a, const Listed &b) { return std::strncmp(a.title, b.title, 2047) < 0; });
    WindowList &last = window_list(menu, command);
    if (list_unchanged(last, windows)) return nullptr;

    // The window items of windows listed last time are used again (by window
    // address; an item taken again is marked null).
    using Kept = std::pair<void *, void *>;
    std::vector<Kept> previous;
    previous.reserve(last.rows.size());
    for (ListedWindow &w : last.rows)
        if (w.item) previous.emplace_back(w.window, w.item);
    std::sort(previous.begin(), previous.end(), [](const Kept &a, const Kept &b) { return a.first < b.first; });
    last.rows.clear();
    if (menu && command) jmenu_removecommand(menu, command);
    // The menu's entry is looked up once for all the items.
    using addenum_fn = long (*)(t_menu *, t_command *, const char *);
    method addenum = menu && command ? object_getmethod(menu, S("addenum")) : nullptr;
    char text[2048];
    for (const Listed &w : windows) {
        void *item = nullptr;
        auto it = std::lower_bound(previous.begin(), previous.end(), w.window,
                                   [](const Kept &k, void *window) { return k.first < window; });
        if (it != previous.end() && it->first == w.window && it->second) {
            item = it->second;
            it->second = nullptr;
        } else {
            item = windowitem_new(w.window, nullptr);
        }
        if (!item) continue;
        size_t n = std::min(std::strlen(w.title), sizeof text - 1);
        std::memcpy(text, w.title, n);
        text[n] = 0;
        long id = addenum ? reinterpret_cast<addenum_fn>(reinterpret_cast<void (*)()>(addenum))(menu, command, text) : 0;
        t_jmenuitem *added = id ? jmenuitem_lookup(id) : nullptr;
        last.rows.push_back({item, w.window, w.title, id, added ? jmenuitem_getposition(added) : 0});
    }
    for (auto &[w, item] : previous)
        if (item) object_free(item);
    return nullptr;
}

}  // namespace

void menubar_setwindowmenuindex(long command) { mark_item(command); }

method windowcommands_handler(const char *name) {
    shell::win::set_windowmenuindex_hook(&menubar_setwindowmenuindex);  // the Window menu marks the item
    static const std::pair<const char *, method> rows[] = {
        {"bringalltofront", as_method(&bringalltofront)},
        {"restoreall", as_method(&restoreall)},
        {"minimizeall", as_method(&minimizeall)},
        {"closeall", as_method(&closeall)},
        {"tilevertically", as_method(&nothing)},
        {"tilehorizontally", as_method(&nothing)},
        {"cascade", as_method(&nothing)},
        {"hidesubs", as_method(&hidesubs)},
        {"window", as_method(&window_choice)},
        {"subwindow", as_method(&window_choice)},
        {"subwindow2", as_method(&window_choice)},
        {"listwindows", as_method(&listwindows)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

}  // namespace kiv
