// The recent files and recent projects: the lists behind File > Open Recent,
// read from "recentitems.txt" in the preferences folder on first use, grown
// by every file the user opens or saves and written back at once, so that
// the lists outlive the run.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/filetypes.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/loading.h"
#include "snapshots/calendar.h"

namespace kiv {

namespace {

// One remembered item.
struct recent_item {
    symbol *name = nullptr;      // the leaf name
    short path = 0;              // its folder
    long menuid = 0;             // its item in the menu last filled
    symbol *fullname = nullptr;  // the absolute name, computed on first need
    uint32_t type = 0;           // the type it was opened or saved as
};

constexpr size_t kMaxItems = 20;
const char *const kFile = "recentitems.txt";

std::vector<recent_item> g_files, g_projects;
bool g_made = false;
bool g_loading = false;  // lines of the file are being read back
time_t g_lasttime = 0;

uint32_t code(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

bool is_project_type(uint32_t type) { return type == code("kPrj") || type == code("kZip"); }

std::vector<recent_item> &list_of(bool projects) { return projects ? g_projects : g_files; }

symbol *fullname_of(recent_item &item) {
    if (!item.fullname) {
        char full[PATH_NAME_MAX] = "";
        if (path_topotentialname(item.path, item.name->name, full, 1) == 0 && full[0])
            item.fullname = gensym(full);
        else
            item.fullname = item.name;  // a file that is gone keeps its leaf name
    }
    return item.fullname;
}

// Writes both lists, oldest first, so that reading the file back (each line
// putting its item first) gives the same order.
void save() {
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0 || !folder) return;
    binbuf *b = textpreferences_open();
    for (bool projects : {false, true}) {
        std::vector<recent_item> &l = list_of(projects);
        for (auto it = l.rbegin(); it != l.rend(); ++it)
            textpreferences_add(b, "sss", gensym(projects ? "recentproject" : "recentfile"), gensym_fourcc(it->type),
                                fullname_of(*it));
    }
    textpreferences_close(b, kFile, folder);
}

void make() {
    if (g_made) return;
    g_made = true;
    g_loading = true;
    textpreferences_read(kFile, 0, 0);
    g_loading = false;
}

// Puts the item first in its list (an older entry of the same file goes),
// keeping at most kMaxItems.
void remember(bool projects, const char *leaf, short path, uint32_t type) {
    if (!leaf || !leaf[0] || !path) return;
    make();
    recent_item item;
    item.name = gensym(leaf);
    item.path = path;
    item.type = type;
    symbol *full = fullname_of(item);
    std::vector<recent_item> &l = list_of(projects);
    l.erase(std::remove_if(l.begin(), l.end(), [&](recent_item &i) { return fullname_of(i) == full; }), l.end());
    l.insert(l.begin(), item);
    if (l.size() > kMaxItems) l.resize(kMaxItems);
    if (!g_loading) save();
}

// "recentfile" / "recentproject" (type, absolute file name, optional number).
void recent_message(bool projects, symbol *type, symbol *name) {
    g_lasttime = std::time(nullptr);
    if (!name || !name->name[0]) return;
    char leaf[PATH_NAME_MAX] = "";
    short path = 0;
    if (path_frompathname(name->name, &path, leaf) != 0 || !path) return;  // a file that is gone is dropped
    remember(projects, leaf, path, symbol_tofourcc(type ? type : gensym("")));
}

void *m_recentfile(void *, symbol *type, symbol *name, long) {
    recent_message(false, type, name);
    return nullptr;
}
void *m_recentproject(void *, symbol *type, symbol *name, long) {
    recent_message(true, type, name);
    return nullptr;
}

void fill(bool projects, t_menu *menu, t_command *command) {
    make();
    if (!menu || !command) return;
    jmenu_removecommand(menu, command);
    using addenum_fn = long (*)(t_menu *, t_command *, const char *);
    method addenum = object_getmethod(menu, gensym("addenum"));
    if (!addenum) return;
    for (recent_item &i : list_of(projects))
        i.menuid = reinterpret_cast<addenum_fn>(reinterpret_cast<void (*)()>(addenum))(menu, command, i.name->name);
}

void *listrecent(void *, t_menu *menu, t_command *command) {
    fill(false, menu, command);
    return nullptr;
}
void *listrecentprojects(void *, t_menu *menu, t_command *command) {
    fill(true, menu, command);
    return nullptr;
}

long item_id(long argc, atom *argv) {
    for (long i = 0; i < argc && argv; ++i)
        if (argv[i].tag == atomtype_long) return long(argv[i].value.l);
    return 0;
}

// Opens the item found; the list is walked on a copy, as opening it puts it first.
void open_item(const recent_item *found) {
    if (!found) return;
    recent_item item = *found;
    snapshots::recent_openfile(item.name->name, item.path, item.type);
}

const recent_item *by_id(bool projects, long id) {
    if (!id) return nullptr;
    for (recent_item &i : list_of(projects))
        if (i.menuid == id) return &i;
    return nullptr;
}

const recent_item *by_name(bool projects, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    make();
    for (recent_item &i : list_of(projects))
        if (fullname_of(i) == argv[0].value.s) return &i;
    return nullptr;
}

void *m_openrecent(void *, symbol *, long argc, atom *argv) {
    open_item(by_id(false, item_id(argc, argv)));
    return nullptr;
}
void *m_openrecentproject(void *, symbol *, long argc, atom *argv) {
    open_item(by_id(true, item_id(argc, argv)));
    return nullptr;
}
void *m_recentbyname(void *, symbol *, long argc, atom *argv) {
    open_item(by_name(false, argc, argv));
    return nullptr;
}
void *m_recentprojectbyname(void *, symbol *, long argc, atom *argv) {
    open_item(by_name(true, argc, argv));
    return nullptr;
}

long getlist(bool projects, long *count, atom **atoms) {
    if (!count) return 0;
    std::vector<recent_item> &l = list_of(projects);
    if (!g_made || l.empty() || !atoms) {
        *count = 0;
        return 0;
    }
    *atoms = static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * l.size())));
    if (!*atoms) {
        *count = 0;
        return 0;
    }
    for (size_t i = 0; i < l.size(); ++i) atom_setsym(*atoms + i, fullname_of(l[i]));
    *count = long(l.size());
    return 0;
}

}  // namespace

void recent_note(const char *name, short path, uint32_t type) {
    if (!name || !path || type == 0) return;
    remember(is_project_type(type), name, path, type);
}

symbol **recent_names(bool projects, long *count) {
    static std::vector<symbol *> names[2];
    make();
    std::vector<symbol *> &out = names[projects ? 1 : 0];
    out.clear();
    for (recent_item &i : list_of(projects)) out.push_back(fullname_of(i));
    if (count) *count = long(out.size());
    return out.data();
}

void recent_forget() {
    g_files.clear();
    g_projects.clear();
    g_made = false;
}

method recentitems_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"listrecent", as_method(&listrecent)},
        {"listrecentprojects", as_method(&listrecentprojects)},
        {"recentfile", as_method(&m_recentfile)},
        {"recentproject", as_method(&m_recentproject)},
        {"openrecent", as_method(&m_openrecent)},
        {"openrecentproject", as_method(&m_openrecentproject)},
        {"recentbyname", as_method(&m_recentbyname)},
        {"recentprojectbyname", as_method(&m_recentprojectbyname)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

}  // namespace kiv

extern "C" {

KIV_API long recent_getlist(long *count, atom **atoms) { return kiv::getlist(false, count, atoms); }

KIV_API long recent_project_getlist(long *count, atom **atoms) { return kiv::getlist(true, count, atoms); }

KIV_API long recent_add(void) {
    kiv::g_lasttime = std::time(nullptr);
    return 0;
}

}  // extern "C"
