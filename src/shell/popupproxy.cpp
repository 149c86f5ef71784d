// Context menus of list entries (jmenu_proxy_popup): a plain list of texts
// becomes a temporary menu through the command machinery, so it behaves like
// every other menu, and the chosen entry's index comes back. One private
// command, made once, enumerates the entries through a "menu_proxy" bound to
// "__jmenu_proxy__" for the popup's duration; the command table's "invoke"
// entry is never taken over, and the name's previous binding is restored.
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/jpopupmenu.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"

namespace kiv::shell {
namespace {

struct t_menu_proxy {
    object_header header;
    long count;
    symbol **entries;  // the caller's
    long result;
};

class_record *g_proxy_class = nullptr;
t_command *g_command = nullptr;

symbol *proxy_name() {
    static symbol *s = gensym("__jmenu_proxy__");
    return s;
}
symbol *command_name() {
    static symbol *s = gensym("__jmenu_proxy_invoke__");
    return s;
}

// Native texts show "&" as a mnemonic mark; list entries show it as it is.
std::string escaped(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '&') out += '&';
        out += *p;
    }
    return out;
}

void proxy_enumerate(t_menu_proxy *x, t_menu *menu, t_command *command) {
    if (!menu || !x->entries) return;
    for (long i = 0; i < x->count; ++i) {
        symbol *e = x->entries[i];
        if (!e) continue;
        if (std::strcmp(e->name, "-") == 0) {
            jmenu_addseparator(menu);
            continue;
        }
        const bool greyed = e->name[0] == '(';
        t_jmenuitem *item =
            menu_append_enum_item(menu, command, escaped(greyed ? e->name + 1 : e->name).c_str(), 0, true);
        if (item && greyed) jmenu_enableposition(menu, item->position, 0);
    }
}

void proxy_invoke(t_menu_proxy *x, symbol *, long argc, atom *argv, atom *) {
    if (argc < 1 || !argv || !x->entries) return;
    symbol *chosen = atom_getsym(argv);
    for (long i = 0; i < x->count; ++i) {
        if (x->entries[i] == chosen) {
            x->result = i;
            return;
        }
    }
}

void proxy_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_proxy_class =
            class_new("menu_proxy", nullptr, nullptr, long(sizeof(t_menu_proxy)), nullptr, atomtype_cant, 0);
        class_addmethod(g_proxy_class, as_method(&proxy_enumerate), "enumerate", atomtype_cant, 0);
        class_addmethod(g_proxy_class, as_method(&proxy_invoke), "invoke", atomtype_gimmeback, 0);
        class_addmethod(g_proxy_class, as_method(&proxy_invoke), command_name()->name, atomtype_gimmeback, 0);
        class_register(gensym("nobox"), g_proxy_class);
    });
}

// The private command, made again only when the command tables were reset.
t_command *proxy_command() {
    if (g_command && state().live_commands.count(g_command) && jcommand_lookup(command_name()) == g_command)
        return g_command;
    symbol *e = gensym("");
    g_command = jcommand_new(command_name(), gensym("Inv"), proxy_name(), proxy_name(), gensym("enumerate"), e, e,
                             nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, e, e, 0, nullptr);
    return g_command;
}

}  // namespace
}  // namespace kiv::shell

using namespace kiv;
using namespace kiv::shell;

extern "C" KIV_API long jmenu_proxy_popup(long count, symbol **entries, void *obj, long x, long y) {
    if (!obj || object_isnogood(obj) || !object_getmethod(obj, gensym("getwind"))) return -1;
    void *window = object_method(obj, gensym("getwind"));
    if (!window) return -1;
    jmenu_init();
    proxy_classinit();
    auto *proxy = static_cast<t_menu_proxy *>(object_alloc(g_proxy_class));
    if (!proxy) return -1;
    proxy->count = count > 0 && entries ? count : 0;
    proxy->entries = entries;
    proxy->result = -1;
    symbol *name = proxy_name();
    void *previous = name->thing;
    name->thing = proxy;
    long result = -1;
    t_command *command = proxy_command();
    t_menu *menu = jmenu_new(gensym("proxypop"), gensym("proxypop"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 0, nullptr);
    if (command && menu) {
        jmenu_appendcommand(menu, command);
        ShellState &st = state();
        st.cmdtarget = window;
        st.popupassoc = object_getmethod(window, syms().getassoc) ? object_method(window, syms().getassoc) : nullptr;
        juce::PopupMenu popup = popup_from_native(menu->native);
        const int id = popup_show(popup, juce::PopupMenu::Options().withTargetScreenArea(
                                             juce::Rectangle<int>(int(x), int(y), 1, 1)));
        if (id) jmenu_process(id, window);
        st.cmdtarget = nullptr;
        st.popupassoc = nullptr;
        result = proxy->result;
    }
    if (menu) jmenu_free(menu);
    name->thing = previous;
    object_free(proxy);
    return result;
}
