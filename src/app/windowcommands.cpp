// The global object's window commands: bring every window to the front,
// restore or minimise them all, close them all, the Window menu's list of
// windows and the choice of one of them.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/alerts.h"
#include "app/appcommands.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/keystate.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The Window menu's list: one window item per listed window, with the id of
// the menu item that shows it.
struct ListedWindow {
    void *item;
    long id;
};
std::vector<ListedWindow> &window_list() {
    static std::vector<ListedWindow> list;
    return list;
}

void free_window_list() {
    for (ListedWindow &w : window_list())
        if (w.item) object_free(w.item);
    window_list().clear();
}

void *listed_item(long id) {
    for (ListedWindow &w : window_list())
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

long collect_window(void *, void *arg, void *jwind) {
    static symbol *const listwindow = S("listwindow"), *const visible = S("visible");
    auto *found = static_cast<std::vector<void *> *>(arg);
    if (object_attr_getlong(jwind, listwindow) && object_attr_getlong(jwind, visible)) found->push_back(jwind);
    return 0;
}

// "listwindows" (menu, command): the shown list windows, sorted by title
// (byte by byte, as windowitem_compare does; each title is read once).
void *listwindows(void *, t_menu *menu, t_command *command) {
    // The items of windows listed last time are used again.
    std::unordered_map<void *, void *> previous;
    for (ListedWindow &w : window_list())
        if (w.item) previous[object_method(w.item, S("getwind"))] = w.item;
    window_list().clear();
    if (menu && command) jmenu_removecommand(menu, command);
    std::vector<void *> windows;
    jwind_iterate(&collect_window, &windows);
    struct Entry {
        std::string title;
        void *item;
    };
    std::vector<Entry> entries;
    entries.reserve(windows.size());
    for (void *w : windows) {
        void *item = nullptr;
        if (auto it = previous.find(w); it != previous.end()) {
            item = it->second;
            previous.erase(it);
        } else {
            item = windowitem_new(w, nullptr);
        }
        if (!item) continue;
        char title[2048];
        windowitem_gettitle(item, title);
        entries.push_back({title, item});
    }
    for (auto &[w, item] : previous) object_free(item);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return std::strcmp(a.title.c_str(), b.title.c_str()) < 0; });
    // The menu's entry is looked up once for all the items.
    using addenum_fn = long (*)(t_menu *, t_command *, const char *);
    method addenum = menu && command ? object_getmethod(menu, S("addenum")) : nullptr;
    for (const Entry &e : entries) {
        long id = addenum ? reinterpret_cast<addenum_fn>(addenum)(menu, command, e.title.c_str()) : 0;
        window_list().push_back({e.item, id});
    }
    return nullptr;
}

}  // namespace

method windowcommands_handler(const char *name) {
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
