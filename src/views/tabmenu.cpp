// The action menu of a patcher view's tab, built from the menu definition
// "tab_actionmenu": fixed items send their message to the view; a dynamic
// section asks the view for a list of elements (files, objects ...) under a
// title and offers one item per element, which sends the section's message
// with the element.
#include "views/tabmenu.h"

#include <string>

#include "browser/objectcategorylist.h"
#include "kernel/class_internal.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "shell/shell_internal.h"

namespace kiv::views {

namespace {

constexpr long kEntries = 200;

struct Entry {
    symbol *label = nullptr;           // "-" or a section title
    obc_objectinfo *element = nullptr;  // a dynamic item's element
    t_jmenuitem *item = nullptr;       // the definition item whose message it sends
};
Entry g_entries[kEntries];

std::string without_ampersands(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p)
        if (*p != '&') out += *p;
    return out;
}

std::string element_label(obc_objectinfo *o) {
    const char *name = (o->displayname ? o->displayname : o->name)->name;
    if (!o->digest || !o->digest->name[0]) return name;
    if (o->dragrole == gensym("object")) return std::string(" ") + name + " - " + o->digest->name;
    return o->digest->name;
}

}  // namespace

long patcherview_tabmenu(void *view, t_jpopupmenu *menu, void **outlist) {
    if (outlist) *outlist = nullptr;
    t_menu *def = jmenu_lookup(gensym("tab_actionmenu"));
    if (!def || !def->items || def->items->empty() || !menu) return 0;
    for (Entry &e : g_entries) e = Entry{};
    long next = 0, walked = 0;
    for (t_jmenuitem *item : *def->items) {
        walked++;
        if (next >= kEntries) break;
        if (item->kind == 3) {
            g_entries[next++] = Entry{gensym("-"), nullptr, nullptr};
            jpopupmenu_addseparator(menu);
            continue;
        }
        t_command *cmd = item->command;
        if (!cmd) continue;
        symbol *selector = cmd->enummsg;
        if (!selector || selector == gensym("")) {
            g_entries[next] = Entry{cmd->label, nullptr, item};
            jpopupmenu_additem(menu, next + 1, without_ampersands(cmd->label ? cmd->label->name : "").c_str(), nullptr,
                               0, 0, nullptr);
            next++;
            continue;
        }
        void *list = nullptr;
        symbol *title = nullptr;
        object_method(view, selector, &list, &title);
        if (title && next < kEntries) {
            g_entries[next++] = Entry{title, nullptr, nullptr};
            jpopupmenu_addheader(menu, title->name);
        }
        if (!list) continue;
        auto *elements = static_cast<linklist *>(list);
        for (long i = 0, n = linklist_getsize(elements); i < n; i++) {
            void *x = linklist_getindex(elements, i);
            if (next >= kEntries) break;
            auto *o = static_cast<obc_objectinfo *>(x);
            g_entries[next] = Entry{nullptr, o, item};
            jpopupmenu_additem(menu, next + 1, without_ampersands(element_label(o).c_str()).c_str(), nullptr, 0, 0,
                               nullptr);
            next++;
        }
        if (outlist) *outlist = list;
    }
    return walked;
}

void patcherview_tabmenu_result(void *view, long id) {
    if (id < 1 || id > kEntries) return;
    const Entry &e = g_entries[id - 1];
    symbol *msg = e.item && e.item->command ? e.item->command->message : nullptr;
    if (e.element) {
        atom a;
        atom_setobj(&a, e.element);
        object_method_typed(view, msg && msg != gensym("") ? msg : gensym("list"), 1, &a, nullptr);
    } else if (msg) {
        object_method_typed(view, msg, 0, nullptr, nullptr);
    }
}

}  // namespace kiv::views
