// Patcher templates: patcher files in the "templates" folders of the
// application and its packages and in the user's Templates folder, whose
// patcher attributes seed a new patcher; the templates menu, the list of
// names for the default-template preference, the default per class
// namespace, saving a patcher as a template and applying one.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/styles.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Finds, applies, lists and saves patcher templates. template_folders gives the search order that
// loading, listing and the menu share, while templates_folder creates the user's folder for
// saving. Loading takes the first file found and passes the keys of its patcher dictionary to
// apply_key, which decides whether a key is taken and which attribute it sets; toolbar items and
// styles follow. The defaults per class namespace are held in one map in memory, and g_menu lets a
// save tell the menu which folder to watch.
symbol *S(const char *s) { return gensym(s); }

// Packs four characters into one number, the first in the highest byte: "TEXT" gives 0x54455854.
// The string must have at least four characters. The step through uint8_t keeps a character above
// 127 from spreading its sign into the higher bytes.
uint32_t fourcc(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Maps a class namespace to its default template. Being local to the function, the map is built at
// the first call and does not depend on the order in which static objects are set up.
std::unordered_map<symbol *, symbol *> &defaults() {
    static std::unordered_map<symbol *, symbol *> d;
    return d;
}

// Keys that apply_key takes without asking the patcher about the attribute. They are spelled as in
// the template file, before renamed changes some of them.
const std::unordered_set<std::string> &carried() {
    static const std::unordered_set<std::string> names = {
        "defrect", "locked_bgcolor", "editing_bgcolor", "bglocked", "openinpresentation", "default_fontsize",
        "default_fontface", "default_fontname", "gridonopen", "gridsize", "gridsnaponopen", "statusbarvisible",
        "toolbarvisible", "lefttoolbarpinned", "toptoolbarpinned", "righttoolbarpinned", "bottomtoolbarpinned",
        "toolbars_unpinned_last_save", "tallnewobj", "boxanimatetime", "enablehscroll", "enablevscroll",
        "devicewidth", "style", "showrootpatcherontab", "objectsnaponopen", "subpatcher_template",
        "default_bgcolor", "rect"};
    return names;
}

symbol *none_name() { return S("<none>"); }
bool is_none(symbol *s) { return s == none_name() || s == symbol_tr(none_name()); }

// The template file name: the name itself when it holds ".kivpat", else with it.
std::string file_name(symbol *name) {
    // The suffix is looked for anywhere in the name: "Mixer" becomes "Mixer.kivpat", and
    // "Mixer.kivpat" stays as it is.
    std::string n = name ? name->name : "";
    return n.find(".kivpat") != std::string::npos ? n : n + ".kivpat";
}

// A template name is a leaf name: no folder separators, not "." or "..".
bool leaf_name(const std::string &n) {
    return !n.empty() && n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n != "." &&
           n != "..";
}

// The template folders in search order: the application's and the
// packages' "templates" folders, then the user's Templates folder.
std::vector<short> template_folders() {
    // The order decides between files of the same name: template_load stops at the first folder
    // that has the file, so an application or package template comes before the user's.
    std::vector<short> out;
    if (linklist *l = packages_createsubpathlist("templates", 1)) {
        // The list carries path ids cast to pointers, not objects, hence the way back through
        // intptr_t.
        for (long i = 0; i < linklist_getsize(l); ++i)
            out.push_back(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        linklist_chuck(l);
    }
    // The user's folder is only looked up here. Unlike templates_folder this creates nothing, so
    // listing and loading do not make folders.
    short user = 0;
    if (short docs = path_userdocfolder()) {
        short app = 0;
        if (path_getpath(docs, path_appbasename(), &app) == 0 && path_getpath(app, "Templates", &user) == 0 && user)
            out.push_back(user);
    }
    return out;
}

// Asks the attribute object for its own `save` attribute; an attribute without one counts as not
// saved.
bool attribute_saved(void *p, symbol *name) {
    void *attr = object_attr_get(p, name);
    if (!attr) return false;
    return object_attr_get(attr, S("save")) && object_attr_getlong(attr, S("save")) != 0;
}

// Stops at the first match and follows no chain: default_bgcolor becomes bgcolor and is not turned
// on into locked_bgcolor, while a plain bgcolor key does become locked_bgcolor.
symbol *renamed(symbol *key) {
    static const std::pair<const char *, const char *> names[] = {{"default_bgcolor", "bgcolor"},
                                                                  {"default_fontname", "fontname"},
                                                                  {"default_fontface", "fontface"},
                                                                  {"default_fontsize", "fontsize"},
                                                                  {"bgcolor", "locked_bgcolor"}};
    for (const auto &[from, to] : names)
        if (std::strcmp(key->name, from) == 0) return S(to);
    return key;
}

// A key outside the carried list is taken when the patcher saves that attribute, when the
// attribute is a fill (parentstyle excepted), or when the name contains "bgfillcolor". These tests
// use the key as the file spells it; the renamed one is used only for the write.
void apply_key(void *p, dictionary *d, symbol *key) {
    std::string k = key->name;
    bool take = carried().count(k) != 0;
    if (!take) {
        bool fill = object_attr_getfill(p, key) && k != "style" && k != "parentstyle";
        take = attribute_saved(p, key) || fill || k.find("bgfillcolor") != std::string::npos;
    }
    if (!take) return;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &n, &av) != KIV_ERR_NONE || n < 1 || !av) return;
    symbol *to = renamed(key);
    // A patcher that lacks the target attribute skips the key.
    if (!object_attr_get(p, to)) return;
    object_attr_setvalueof(p, to, n, av);
    // The value from the file has just been written; for these two keys it is replaced at once by
    // on or off. A stored 2 gives 1, and a stored 0 or 1 gives 0.
    if (k == "gridonopen" || k == "gridsnaponopen") object_attr_setlong(p, to, atom_getlong(&av[0]) == 2 ? 1 : 0);
}

// The load has to come first: subpatcher_template is itself a carried key, so the template may set
// it, and the given name is filled in only when it is still empty.
void apply_template_seam(void *patcher, symbol *name) {
    if (!patcher || !name || !name->name[0]) return;
    template_load(patcher, name);
    symbol *cur = object_attr_getsym(patcher, S("subpatcher_template"));
    if (!cur || !cur->name[0]) object_attr_setsym(patcher, S("subpatcher_template"), name);
}

// ---- the templates menu --------------------------------------------------------------------------
t_menu *g_menu = nullptr;
// Shared by the calls to jmenu_enumerate_path within one listing, and renewed at the start of the
// next so that it begins afresh.
hashtab *g_table = nullptr;

void *listtemplates(void *, t_menu *menu, t_command *command) {
    if (!menu || !command) return nullptr;
    enumtable_renew(g_table);
    g_menu = menu;
    std::vector<short> folders = template_folders();
    bool first = true;
    for (short f : folders) {
        // The first folder goes in without JMENU_ENUM_APPEND and the later ones with it, so that
        // the folders add up to one menu.
        long flags = JMENU_ENUM_RECURSE | JMENU_ENUM_NOSUFFIX | (first ? 0 : JMENU_ENUM_APPEND);
        jmenu_enumerate_path(menu, command, f, flags, nullptr, 1, g_table, nullptr);
        jmenu_watchfolder(menu, f);
        first = false;
    }
    return nullptr;
}

}  // namespace

// Looks up each level and creates it only when the lookup fails. 0 means that there is no document
// folder or that a level could not be made.
short templates_folder() {
    short docs = path_userdocfolder();
    if (!docs) return 0;
    short app = 0, templates = 0;
    if (path_getpath(docs, path_appbasename(), &app) != 0 && path_createfolder(docs, path_appbasename(), &app) != 0)
        return 0;
    if (path_getpath(app, "Templates", &templates) != 0 && path_createfolder(app, "Templates", &templates) != 0)
        return 0;
    return templates;
}

// Answers 0 once the file is written, else -1. The namespace's default changes only after a
// successful write, so a failed save leaves the old default in place.
long template_save(void *patcher, symbol *name, long setdefault) {
    short folder = templates_folder();
    // The line above may have just created the folder, after the menu was last listed, so the menu
    // is told to watch it now.
    if (folder && g_menu) jmenu_watchfolder(g_menu, folder);
    if (!folder) {
        error("%s: can't create templates folder", name ? name->name : "");
        return -1;
    }
    if (!name || !name->name[0]) {
        error("can't create template with a blank name");
        return -1;
    }
    std::string file = file_name(name);
    // The check is made on the name with its suffix, the one that is joined to the folder. "a/b"
    // is refused, while ".." has become "...kivpat" by now and counts as a plain file name.
    if (!leaf_name(file)) {
        error("%s: a template name cannot name a folder", name->name);
        return -1;
    }
    dictionary *d = dictionary_new();
    if (!d) return -1;
    long made = patcher ? jpatcher_appendtodictionary(patcher, d) : 0;
    // jpatcher_appendtodictionary answers 0 for success. After any other answer nothing is
    // written, so a partly filled dictionary does not replace an existing file.
    kiv_err e = made == 0 ? dictionary_write(d, file.c_str(), folder) : KIV_ERR_GENERIC;
    object_free(d);
    if (e != KIV_ERR_NONE) {
        error("%s: can't write template", name->name);
        return -1;
    }
    if (setdefault && patcher) template_setdefault(name, object_attr_getsym(patcher, S("classnamespace")));
    return 0;
}

namespace {

// The template's toolbar additions go through the patcher's own message, which
// keeps each name once; its styles become the patcher's own, as when a patcher
// file is read.
void apply_toolbar_additions_and_styles(void *patcher, dictionary *sub) {
    long ac = 0;
    atom *av = nullptr;
    // Only symbols with some text are passed on; numbers in the list are skipped.
    if (dictionary_getatoms(sub, S("toolbaradditions"), &ac, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i < ac; i++)
            if (av[i].tag == atomtype_sym && av[i].value.s && av[i].value.s->name[0])
                object_method(patcher, S("includetoolbaritem"), av[i].value.s);
    style_readpatcherstylelist(patcher, sub);
    style_applypendinglist(patcher);
}

}  // namespace

// Answers 0 when a file was found and read, even if it has no `patcher` dictionary and so changes
// nothing. It answers -1 when no folder has the file, or when the first one found cannot be read;
// later folders are not tried then.
long template_load(void *patcher, symbol *name) {
    if (!patcher || !name) return -1;
    std::string file = file_name(name);
    if (!leaf_name(file)) return -1;
    for (short folder : template_folders()) {
        path_iteminfo info{};
        if (path_fileinfo(file.c_str(), folder, &info) != 0) continue;
        dictionary *d = nullptr;
        if (dictionary_read(file.c_str(), folder, &d) != KIV_ERR_NONE || !d) return -1;
        void *pd = nullptr;
        if (dictionary_getdictionary(d, S("patcher"), &pd) == KIV_ERR_NONE && pd) {
            auto *sub = static_cast<dictionary *>(pd);
            long count = 0;
            symbol **keys = nullptr;
            dictionary_getkeys_ordered(sub, &count, &keys);
            for (long i = 0; i < count; ++i) apply_key(patcher, sub, keys[i]);
            if (keys) dictionary_freekeys(sub, count, keys);
            apply_toolbar_additions_and_styles(patcher, sub);
        }
        // sub is part of d, so it is used only before this line and is not freed itself.
        object_free(d);
        return 0;
    }
    return -1;
}

long template_list(long *count, symbol ***names) {
    static const uint32_t types[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                                     fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};
    std::vector<symbol *> found;
    for (short folder : template_folders()) {
        void *it = path_openfolder(folder);
        if (!it) continue;
        uint32_t type = 0;
        char name[PATH_NAME_MAX];
        while (path_foldernextfile(it, &type, name, 0)) {
            if (std::find(std::begin(types), std::end(types), type) == std::end(types)) continue;
            cpost("appending file %s\n", name);
            // The suffix is cut off in place, so the list holds bare names; file_name puts it back
            // when a template is loaded.
            fileformat_stripsuffix(name, &type, 1);
            found.push_back(gensym(name));
        }
        path_closefolder(it);
    }
    if (found.empty()) {
        if (count) *count = 0;
        return 0;
    }
    symbolarray_sort(long(found.size()), found.data());
    auto *out = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * (found.size() + 1))));
    if (!out) return -1;
    out[0] = symbol_tr(none_name());
    for (size_t i = 0; i < found.size(); ++i) {
        out[i + 1] = found[i];
        cpost("name %ld is %s\n", long(i + 1), found[i]->name);
    }
    if (count) *count = long(found.size() + 1);
    if (names) *names = out;
    else sysmem_freeptr(out);
    return 0;
}

void template_setdefault(symbol *name, symbol *name_space) {
    if (!name_space) return;
    defaults()[name_space] = !name || is_none(name) ? S("") : name;
}

symbol *template_getdefault(symbol *name_space) {
    auto it = name_space ? defaults().find(name_space) : defaults().end();
    return it == defaults().end() || !it->second ? S("") : it->second;
}

void templates_install() { services().app.template_apply = &apply_template_seam; }

method templates_handler(const char *name) {
    if (std::strcmp(name, "listtemplates") == 0) return as_method(&listtemplates);
    return nullptr;
}

}  // namespace kiv
