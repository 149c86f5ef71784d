// The menus the global object fills before they open: clippings and
// snippets per patcher kind, the Extras menus (the application's extras
// folder and the packages'), the recent items, and the colour and font
// lists; and the item messages that open what an item stands for.
#include <cstring>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "files/packages.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/loading.h"

namespace kiv {

namespace {

// Fills menus from folders of files and opens the file behind a chosen item. menulists_handler
// maps a message name to a function. A fill function finds its folders, renews a hashtab and hands
// it with a filter to jmenu_enumerate_path. When an item is chosen, its message brings an id,
// which jmenu_enumerate_getfile turns back into a name and path with that same table. An id is
// therefore good only for the table of the latest fill, and each menu's message must use its own
// table. Tables, cached folders and rebuild marks are globals of this namespace.
symbol *S(const char *s) { return gensym(s); }

// ---- clippings ---------------------------------------------------------------------------------
struct ClippingsKind {
    const char *kind;
    // Files by item id from the latest fill; null until the kind's menu is first filled.
    hashtab *table = nullptr;
    // Set by dbupdated and cleared by clippings_take_rebuild, so one change of the database leads
    // to one refill.
    bool rebuild = false;
};
// The order is fixed: listclippings<0> to <2> use their number as the index here, and
// menulists_handler ties each number to the kind's name.
ClippingsKind g_kinds[3] = {{"box"}, {"dsp.zom"}, {"nbl.zom"}};
int g_filtering = 0;  // the kind the filter below serves

// Answers null for a kind that is not in the table, which both callers check before they use the
// result.
ClippingsKind *kind_named(const char *kind) {
    for (ClippingsKind &k : g_kinds)
        if (std::strcmp(k.kind, kind) == 0) return &k;
    return nullptr;
}

// The first character lands in the highest byte: "gDSP" gives 0x67445350. The casts to uint8_t
// stop a character above 127 from spreading its sign bit over the other bytes. The text needs four
// characters.
uint32_t fourcc(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Finds the part anywhere in the name, not only at its end; a null name holds nothing.
bool has(const char *name, const char *part) { return name && std::strstr(name, part); }

// Answers nonzero to leave the file out (the enumeration's filter convention).
long clippings_filter(uint32_t type, const char *name, short path) {
    const char *kind = g_kinds[g_filtering].kind;
    bool snippet = has(name, ".kivsnip");
    // The box kind takes patchers and those snippets for which snippet_type finds no type, which
    // includes a snippet that cannot be read. The test of the name comes first, so the dictionary
    // is parsed only for snippet files.
    if (std::strcmp(kind, "box") == 0) {
        if (has(name, ".kivpat")) return 0;
        return snippet && snippet_type(name, path) == S("") ? 0 : 1;
    }
    const bool dsp = std::strcmp(kind, "dsp.zom") == 0;
    // A matching file type settles it without opening the file; only then is a snippet read for
    // its type.
    if (type == fourcc(dsp ? "gDSP" : "gNBL")) return 0;
    return snippet && snippet_type(name, path) == S(dsp ? "zomaudio" : "zomnimbal") ? 0 : 1;
}

// The label of a clippings or snippets folder: "User Snippets" for the
// user's own, "T31" for the application's, else its parent's (package's) name.
std::string folder_label(short folder, short userapp, short resources) {
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    // A folder without a name or parent gets an empty label, and fill_clippings leaves such a
    // folder out. The ids passed in may be 0 for "not found", so each is tested before it is
    // compared with the parent.
    if (path_getname(folder, leaf, &parent) != 0 || !parent) return {};
    if (userapp && parent == userapp) return "User Snippets";
    if (resources && parent == resources) return "T31";
    char pname[PATH_NAME_MAX] = "";
    short grand = 0;
    path_getname(parent, pname, &grand);
    return pname;
}

// The list holds path ids cast to pointers, not objects, so each element is cast back to a short.
// A null list adds nothing.
void append_list(std::vector<short> &out, const char *sub) {
    if (linklist *l = packages_createsubpathlist(sub, 0)) {
        for (long i = 0; i < linklist_getsize(l); ++i)
            out.push_back(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        linklist_chuck(l);
    }
}

void fill_clippings(int index, t_menu *menu, t_command *command) {
    ClippingsKind &k = g_kinds[index];
    // Renewed once, before the loop, because all folders of this kind record their files in the
    // one table.
    enumtable_renew(k.table);
    std::vector<short> folders;
    short clippings = 0;
    if (nameinpath("clippings", &clippings) == 0 && clippings) folders.push_back(clippings);
    // In safe mode the folders of packages are left out, here and for the snippets below.
    if (!safemode()) append_list(folders, "clippings");
    std::vector<short> snippets;
    short userapp = 0, usersnippets = 0;
    // userapp keeps its value even when the user has no "snippets" folder, since it is found by
    // the first of the two lookups; folder_label needs it to recognise the user's own folder.
    if (short docs = path_userdocfolder())
        if (path_getpath(docs, path_appbasename(), &userapp) == 0 && path_getpath(userapp, "snippets", &usersnippets) == 0)
            snippets.push_back(usersnippets);
    if (!safemode()) append_list(snippets, "snippets");
    folders.insert(folders.end(), snippets.begin(), snippets.end());
    short resources = 0;
    path_sysnameinpath("resources", &resources);
    // The filter's parameters have no room for the kind, so it is passed through this global,
    // which must be set before the first enumeration.
    g_filtering = index;
    for (short f : folders) {
        std::string label = folder_label(f, userapp, resources);
        if (label.empty()) continue;
        char leaf[PATH_NAME_MAX] = "";
        short parent = 0;
        path_getname(f, leaf, &parent);
        char subname[PATH_NAME_MAX + 64];
        // The name is the key under which the sub-menu is found at the next fill. With label
        // "T31", kind "box" and parent 12 it is "enumeratepath_T31_box_12". The parent's id keeps
        // two folders with equal labels but different parents apart.
        std::snprintf(subname, sizeof subname, "enumeratepath_%s_%s_%d", label.c_str(), k.kind, int(parent));
        t_menu *sub = jmenu_lookup(S(subname));
        // A sub-menu from an earlier fill is used again. Only a new one is attached to the menu;
        // attaching at each fill would list the folder twice.
        if (!sub) {
            sub = jmenu_new(S(subname), S(label.c_str()), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                            JMENU_FOLDERMENU, 0, nullptr);
            if (sub && menu) jmenu_addsubmenu(menu, sub, nullptr);
        }
        // Every file reaches the filter; the item texts lose their suffixes.
        if (sub) jmenu_enumerate_path(sub, command, f, JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX, &clippings_filter, 0,
                                      k.table, nullptr);
    }
}

template <int I>
void *listclippings(void *, t_menu *menu, t_command *command) {
    fill_clippings(I, menu, command);
    return nullptr;
}

// Only marks the kinds; the refill waits until clippings_take_rebuild is asked about the kind.
void *dbupdated(void *) {
    for (ClippingsKind &k : g_kinds) k.rebuild = true;
    return nullptr;
}

// "updateclippings": a clipping was saved or removed. Each kind's menu is
// marked for refilling, and the menus that already list its "Paste From"
// command are filled again now.
void *updateclippings(void *) {
    dbupdated(nullptr);
    for (const ClippingsKind &k : g_kinds) {
        // For "dsp.zom" the command is "pastefrom_dsp.zom". The lookup skips kinds whose command
        // has not been defined.
        symbol *command = S((std::string("pastefrom_") + k.kind).c_str());
        if (jcommand_lookup(command)) jmenu_command_invalidate(command, nullptr, nullptr);
    }
    return nullptr;
}

// ---- extras --------------------------------------------------------------------------------------
hashtab *g_appextras = nullptr, *g_pkgextras = nullptr;
// Path ids of the packages' "extras" folders, kept between fills. Made at the first fill of the
// package menu and replaced by extras_refreshpackages.
linklist *g_pkgfolders = nullptr;
// A path id; 0 stands for no folder.
short g_extrasfolder = 0;
bool g_extraslooked = false;  // the folder has been looked for (or set)

long extras_filter(uint32_t, const char *name, short) { return has(name, ".kivpat") ? 0 : 1; }

short extras_folder() {
    if (!g_extraslooked) {
        // Set before the search, so that a failed search is remembered too and not repeated at
        // each fill. extras_forgetfolder makes the next call search again.
        g_extraslooked = true;
        g_extrasfolder = 0;
        short p = 0;
        if (path_sysnameinpath("extras", &p) == 0 || nameinpath("extras", &p) == 0) g_extrasfolder = p;
    }
    return g_extrasfolder;
}


void *listextras(void *, t_menu *menu, t_command *command) {
    short folder = extras_folder();
    // Leaves before the table is renewed, so the ids of items already in the menu stay valid when
    // there is nothing to fill.
    if (!folder || !menu || !command) return nullptr;
    enumtable_renew(g_appextras);
    jmenu_enumerate_path(menu, command, folder, JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX, &extras_filter, 0,
                         g_appextras, nullptr);
    return nullptr;
}

void *listextras_packages(void *, t_menu *menu, t_command *command) {
    // A null result is asked for again at the next fill, while an empty list is kept until
    // extras_refreshpackages.
    if (!g_pkgfolders) g_pkgfolders = packages_createsubpathlist("extras", 0);
    if (!g_pkgfolders || linklist_getsize(g_pkgfolders) == 0 || !menu || !command) return nullptr;
    enumtable_renew(g_pkgextras);
    for (long i = 0; i < linklist_getsize(g_pkgfolders); ++i) {
        short folder = short(reinterpret_cast<intptr_t>(linklist_getindex(g_pkgfolders, i)));
        // The first folder is enumerated without the append flag and the later ones with it, so
        // they add to its items. With three folders, only i = 1 and i = 2 carry the flag. All
        // share one table, which lets m_extrapackage find a file from any package.
        long flags = JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX | (i > 0 ? JMENU_ENUM_APPEND : 0);
        jmenu_enumerate_path(menu, command, folder, flags, &extras_filter, 0, g_pkgextras, nullptr);
    }
    return nullptr;
}

// Opens a file as a list window; an open patcher of the file is reused.
void listwindow_open(const char *name, short path) {
    void *p = fileload_internal(name, path, 0, 1);
    if (!p || !object_is_valid(p)) return;
    object_method(p, S("vis"));
    // The loaded file may be something other than a patcher, and only a patcher has a view to turn
    // into a list window. A patcher without a view is just shown.
    if (object_classname(p) == S("jpatcher"))
        if (void *view = jpatcher_get_firstview(p)) object_attr_setlong(view, S("listwindow"), 1);
}

// Answers false when the table has no file for the id; true says the file was found, not that it
// could be loaded.
bool open_by_id(hashtab *table, long id) {
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    if (jmenu_enumerate_getfile(table, id, &type, name, &path, nullptr) != 0) return false;
    listwindow_open(name, path);
    return true;
}

// An item's label is its file name without the suffix.
bool open_by_label(hashtab *table, symbol *label) {
    if (!table || !label) return false;
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(table, &count, &keys);
    bool opened = false;
    for (long i = 0; i < count && !opened; ++i) {
        // The keys are item ids in the guise of symbol pointers; they must not be read as symbols.
        long id = long(reinterpret_cast<intptr_t>(keys[i]));
        char name[PATH_NAME_MAX] = "";
        short path = 0;
        uint32_t type = 0;
        if (jmenu_enumerate_getfile(table, id, &type, name, &path, nullptr) != 0) continue;
        std::string base = name;
        // Only the last suffix goes: "my.synth.kivpat" becomes "my.synth". The test below also
        // accepts the full file name, and the first match in key order ends the loop.
        if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
        if (base == label->name || std::strcmp(name, label->name) == 0) {
            listwindow_open(name, path);
            opened = true;
        }
    }
    // The array of keys was allocated for this call and is freed here; the table keeps its
    // entries.
    if (keys) sysmem_freeptr(keys);
    return opened;
}

// The id is the first integer among the arguments, wherever it stands. 0 means none was found, and
// the callers then do nothing.
long item_id(long argc, atom *argv) {
    for (long i = 0; i < argc && argv; ++i)
        if (argv[i].tag == atomtype_long) return long(argv[i].value.l);
    return 0;
}

// The reply is set to 0 first, so it has a value whether or not a file opens.
long m_extra(void *, symbol *, long argc, atom *argv, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    if (long id = item_id(argc, argv)) open_by_id(g_appextras, id);
    return 0;
}

// Same steps as m_extra, but with the packages' table: an id from one menu means nothing in the
// other's table.
long m_extrapackage(void *, symbol *, long argc, atom *argv, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    if (long id = item_id(argc, argv)) open_by_id(g_pkgextras, id);
    return 0;
}

// The application's extras are searched first, so a package file with the same label opens only
// when the application has none.
void *m_extrabyname(void *, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    if (!open_by_label(g_appextras, argv[0].value.s)) open_by_label(g_pkgextras, argv[0].value.s);
    return nullptr;
}

// ---- colours, fonts, examples -----------------------------------------------------------------------
void *listcolors(void *, t_menu *menu, t_command *command) {
    if (!menu || !command) return nullptr;
    // The old items go first; without this each refill would add another 17.
    jmenu_removecommand(menu, command);
    for (int i = 0; i < 17; ++i) object_method(menu, S("addenum"), command, "");
    return nullptr;
}

// Serves the lists that have no items to offer: the name is still answered, and the menu stays as
// it is.
void *listnothing(void *, t_menu *, t_command *) { return nullptr; }

// ---- preference editors ------------------------------------------------------------------------------
// The patchers of the "preference-editors" folder on the search path, one
// item each ("Name..."), sub-menus for sub-folders; an item opens its patcher.
hashtab *g_editors = nullptr;

// The tests run from the strongest rule down. The excluded name is refused even if its type would
// fit, folders pass so that they can become sub-menus, and a file whose type is not in the list
// can still pass by its suffix.
long editors_filter(uint32_t type, const char *name, short) {
    static const uint32_t documents[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                                         fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};
    if (name && std::strstr(name, "Audio Status")) return 1;
    if (type == fourcc("fold")) return 0;
    for (uint32_t t : documents)
        if (t == type) return 0;
    return has(name, ".kivpat") || has(name, ".json") ? 0 : 1;
}

void *listeditors(void *, t_menu *menu, t_command *command) {
    if (!menu || !command) return nullptr;
    // Looked up at each fill: the search path may have been built again since
    // the last one, and the folder's path id with it.
    short folder = 0;
    // Gives up only when both lookups fail. The search path comes first, so a folder there wins
    // over the system's.
    if (nameinpath("preference-editors", &folder) != 0 && path_sysnameinpath("preference-editors", &folder) != 0)
        return nullptr;
    if (!folder) return nullptr;
    enumtable_renew(g_editors);
    jmenu_enumerate_path(menu, command, folder,
                         JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX | JMENU_ENUM_ELLIPSIS, &editors_filter, 0,
                         g_editors, nullptr);
    return nullptr;
}

void *m_editor(void *, symbol *, long argc, atom *argv) {
    const long id = item_id(argc, argv);
    if (!id) return nullptr;
    post("prefeditors_fromcmd cmd %lx", id);
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    // The table is null until listeditors has run once, so an id that arrives earlier opens
    // nothing.
    if (!g_editors || jmenu_enumerate_getfile(g_editors, id, &type, name, &path, nullptr) != 0) return nullptr;
    if (void *p = jpatcher_load(name, path, 0, nullptr); p && object_is_valid(p)) object_method(p, S("vis"));
    return nullptr;
}
// The form with a reply atom; m_nothing_g is for a message whose method has no such parameter.
long m_nothing(void *, symbol *, long, atom *, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    return 0;
}
void *m_nothing_g(void *, symbol *, long, atom *) { return nullptr; }

}  // namespace

// Follows "patcher", then "snippetinfo", then "type" through the file's dictionary. A file that
// cannot be read and one lacking any of these steps get the same default answer, so callers cannot
// tell them apart.
symbol *snippet_type(const char *name, short path) {
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) return S("");
    symbol *type = S("");
    void *patcher = nullptr, *info = nullptr;
    if (dictionary_getdictionary(d, S("patcher"), &patcher) == KIV_ERR_NONE && patcher &&
        dictionary_getdictionary(static_cast<dictionary *>(patcher), S("snippetinfo"), &info) == KIV_ERR_NONE && info) {
        symbol *t = nullptr;
        if (dictionary_getsym(static_cast<dictionary *>(info), S("type"), &t) == KIV_ERR_NONE && t) type = t;
    }
    // Frees the whole tree; patcher and info are parts of it and are not freed on their own. The
    // type is a symbol and outlives the dictionary.
    object_free(d);
    return type;
}

// Takes the pointer by reference and leaves a new, empty table in it; a null pointer just gets its
// first table. Ids handed out with the old table are void afterwards.
void enumtable_renew(hashtab *&table) {
    if (table) {
        // The records of the files are the table's to free.
        long count = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(table, &count, &keys);
        // Records are freed while the table can still be asked for them, so this loop has to come
        // before hashtab_chuck.
        for (long i = 0; i < count; ++i) {
            void *v = nullptr;
            if (hashtab_lookup(table, keys[i], &v) == KIV_ERR_NONE && v) object_free(v);
        }
        if (keys) sysmem_freeptr(keys);
        hashtab_chuck(table);
    }
    table = hashtab_new(0);
}

// False for an unknown kind, a kind never filled, or an id that is not in its table. The name
// buffer should hold PATH_NAME_MAX characters, as it does for the other lookups here.
bool clippings_getfile(const char *kind, long id, char *name, short *path) {
    ClippingsKind *k = kind_named(kind);
    uint32_t type = 0;
    return k && k->table && jmenu_enumerate_getfile(k->table, id, &type, name, path, nullptr) == 0;
}

// Answers true once after each mark: the mark is cleared as it is read, so a second call answers
// false until dbupdated runs again.
bool clippings_take_rebuild(const char *kind) {
    ClippingsKind *k = kind_named(kind);
    if (!k || !k->rebuild) return false;
    k->rebuild = false;
    return true;
}

void extras_refreshpackages() {
    linklist *old = g_pkgfolders;
    // The new list is in place before "refreshmenu" is sent, because a refill during that call
    // reads g_pkgfolders. The old list is let go last, when nothing points to it.
    g_pkgfolders = packages_createsubpathlist("extras", 0);
    if (void *k = S("kiv")->thing; k && object_is_valid(k) && object_getmethod(k, S("refreshmenu")))
        object_method(k, S("refreshmenu"), S("extrapackage"));
    if (old) linklist_chuck(old);
}

// Marking the folder as looked for keeps extras_folder from replacing the given path by a search.
// A path of 0 means no extras folder until extras_forgetfolder is called.
void extras_setfolder(short path) {
    g_extrasfolder = path;
    g_extraslooked = true;
}

void extras_forgetfolder() { g_extraslooked = false; }

// The names are compared one by one, so name must not be null. A name without a row here is passed
// on to recentitems_handler.
method menulists_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"listclippings_box", as_method(&listclippings<0>)},
        {"listclippings_dsp.zom", as_method(&listclippings<1>)},
        {"listclippings_nbl.zom", as_method(&listclippings<2>)},
        {"dbupdated", as_method(&dbupdated)},
        {"updateclippings", as_method(&updateclippings)},
        {"listextras", as_method(&listextras)},
        {"listextras_packages", as_method(&listextras_packages)},
        {"extra", as_method(&m_extra)},
        {"extrapackage", as_method(&m_extrapackage)},
        {"extrabyname", as_method(&m_extrabyname)},
        {"listexamples", as_method(&listnothing)},
        {"example", as_method(&m_nothing)},
        {"examplebyname", as_method(&m_nothing_g)},
        {"listcolors", as_method(&listcolors)},
        {"listfonts", as_method(&listnothing)},
        {"listeditors", as_method(&listeditors)},
        {"editor", as_method(&m_editor)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return recentitems_handler(name);
}

}  // namespace kiv
