// The style library: the factory, foyer, package and user style folders read
// at start-up, old user styles moved into the user folder, dirty library
// styles written back, style files deleted, the style menu, and the dump of
// an object's style state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "graphics/themes.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/hashtab.h"
#include "kiv/jpopupmenu.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {}
using namespace kiv;

namespace kiv {

namespace {

const StyleSymbols &S() { return stsym(); }
constexpr uint32_t kFold = 0x666f6c64;  // 'fold'

// Returns the keys sorted by strcmp, or an empty list for a null table. The fixed order matters:
// style_getmenu numbers factory items by their place in this list, and style_handlemenu builds it
// again to turn the number back into a name.
std::vector<symbol *> table_names(hashtab *t) {
    std::vector<symbol *> out;
    if (!t) return out;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    out.assign(keys, keys + n);
    if (keys) sysmem_freeptr(keys);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// The order is left as style_getnamelist gives it; local and library menu ids count positions in
// it, so both menu functions must read their names through here.
std::vector<symbol *> namelist(void *obj) {
    long n = 0;
    symbol **names = nullptr;
    style_getnamelist(obj, &n, &names);
    std::vector<symbol *> out(names, names + n);
    if (names) sysmem_freeptr(names);
    return out;
}

}  // namespace

// ---- reading folders -----------------------------------------------------------------------------

void style_loadfolder(short path, bool factory, bool foyer) {
    void *it = path_openfolder(path);
    if (!it) return;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (std::strstr(name, ".kivstyle")) {
            dictionary *d = nullptr;
            if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) {
                error("style file %s could not be read", name);
                continue;
            }
            style_record *s = style_fromdictionary(d);
            object_free(d);
            if (!s) continue;
            hashtab *t = !factory ? style_librarytable() : (foyer ? style_foyertable() : style_factorytable());
            // A style read later takes the place of one with the same name in the same table, so
            // the order in which style_loadall visits the folders decides which version stays.
            table_replace(t, s->name, s);
        } else if (type == kFold) {
            // Subfolders keep the factory flag. During a factory read, a folder named foyer sends
            // its own files to the foyer table; in user and package folders that name has no
            // special meaning.
            short sub = 0;
            if (path_getpath(path, name, &sub) == 0 && sub)
                style_loadfolder(sub, factory, factory && !foyer && std::strcmp(name, "foyer") == 0);
        }
    }
    path_closefolder(it);
}

// Returns the styles folder inside the preferences folder, made on first use, or 0 when it can be
// neither found nor made. Callers take 0 as nowhere to read or write.
short style_userfolder() {
    short prefs = 0;
    if (preferences_path("", 1, &prefs) != 0 || !prefs) return 0;
    short sub = 0;
    if (path_getpath(prefs, "styles", &sub) == 0 && sub) return sub;
    if (path_createfolder(prefs, "styles", &sub) != 0) return 0;
    return sub;
}

void style_migratefolder(short user) { style_migratefrom(path_sharedfolder(), user); }

// Moves the contents of Packages/Kiv/styles below the shared folder into the user folder. A
// missing Packages or Kiv folder ends the work quietly; a missing styles folder still lets an
// empty Kiv folder be removed at the end.
void style_migratefrom(short shared, short user) {
    if (!shared || !user) return;
    short packages = 0, kiv = 0, styles = 0;
    if (path_getpath(shared, "Packages", &packages) != 0 || !packages) return;
    if (path_getpath(packages, "Kiv", &kiv) != 0 || !kiv) return;
    if (path_getpath(kiv, "styles", &styles) == 0 && styles) {
        bool all_moved = true;
        // The names are collected and the iterator closed before the first move, because moving
        // files would change the folder while it is being walked.
        std::vector<std::string> names;
        if (void *it = path_openfolder(styles)) {
            char name[PATH_NAME_MAX];
            uint32_t type = 0;
            while (path_foldernextfile(it, &type, name, 0)) names.emplace_back(name);
            path_closefolder(it);
        }
        for (const std::string &n : names)
            if (path_movefile(styles, n.c_str(), user, n.c_str()) != 0) all_moved = false;
        // The old folder goes only when everything in it reached the user folder.
        if (all_moved && path_folder_walkcheck(styles) == 1) path_deleteitem_shell(kiv, "styles");
    }
    // A file whose name begins with a dot does not hold the Kiv folder back. A visible style left
    // behind by a failed move does, and a later call then tries it again.
    if (path_folder_walkcheck(kiv) == 1) path_deleteitem_shell(packages, "Kiv");
}

// Factory styles come first, from a single folder: the support folder is tried, then the
// application folder, then the search path, and the first hit ends the search. User and package
// styles follow and share the library table.
void style_loadall() {
    short factory = 0;
    {
        short support = path_getsupportpath();
        short s = 0;
        if (support && path_getpath(support, "styles", &s) == 0 && s) factory = s;
    }
    if (!factory) {
        short app = path_getapppath();
        short s = 0;
        if (app && path_getpath(app, "styles", &s) == 0 && s) factory = s;
    }
    if (!factory) {
        short s = 0;
        if (nameinpath("styles", &s) == 0 && s) factory = s;
    }
    if (factory) style_loadfolder(factory, true, false);

    std::vector<short> folders;
    if (linklist *l = packages_createsubpathlist("styles", 0)) {
        long n = linklist_getsize(l);
        for (long i = 0; i < n; i++) folders.push_back(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        object_free(l);
    }
    short user = style_userfolder();
    if (user) {
        style_migratefolder(user);
        folders.insert(folders.begin(), user);
    }
    for (short f : folders)
        if (f) style_loadfolder(f, false, false);
    // The user folder is read again after the packages. With a style called warm in both places,
    // the loop above lets the package's version replace the user's, and this second read puts the
    // user's back.
    user = style_userfolder();
    if (user) style_loadfolder(user, false, false);
}

// Writes the styles marked dirty to the user folder, one file for each. The mark is cleared only
// after a successful write, so a style that could not be written, or whose name cannot serve as a
// file name, is tried again at the next call.
void style_savedirty() {
    short user = style_userfolder();
    if (!user) return;
    style_migratefolder(user);
    for (symbol *name : namelist(nullptr)) {
        style_record *s = style_lookup(nullptr, name);
        if (!s || !s->dirty) continue;
        if (!themes::leaf_name_ok(s->name->name)) {
            error("style %s: not a file name, not saved", s->name->name);
            continue;
        }
        dictionary *d = dictionary_new();
        if (!d) continue;
        style_todictionary(s, d);
        std::string file = std::string(s->name->name) + ".kivstyle";
        if (dictionary_write(d, file.c_str(), user) == KIV_ERR_NONE) s->dirty = 0;
        object_free(d);
    }
}

// Deletes only the file; a style already loaded stays in its table. Old files are moved first, so
// that one still lying in the shared folder can be found in the user folder.
void style_deletefile(symbol *name) {
    short user = style_userfolder();
    if (!user || !name) return;
    style_migratefolder(user);
    if (!themes::leaf_name_ok(name->name)) {
        error("error %d deleting style %s", -1, name->name);
        return;
    }
    std::string file = std::string(name->name) + ".kivstyle";
    if (short e = path_deletefile(file.c_str(), user)) error("error %d deleting style %s", int(e), name->name);
}

long style_isfactory(symbol *name) {
    void *v = nullptr;
    if (hashtab_lookup(style_factorytable(), name, &v) == KIV_ERR_NONE && v) return 1;
    if (hashtab_lookup(style_foyertable(), name, &v) == KIV_ERR_NONE && v) return 1;
    return 0;
}

void style_library_clear() {
    for (hashtab *t : {style_librarytable(), style_factorytable(), style_foyertable()}) {
        for (symbol *k : table_names(t)) table_replace(t, k, nullptr);
    }
}

// ---- the style menu -----------------------------------------------------------------------------

const char *style_menuitemlabel(void *obj, symbol *name) {
    // The text lives in one static string, so the returned pointer is good only until the next
    // call; style_getmenu copies it at once through no_amp. A style warm with the parent base
    // reads: warm (based on base).
    static std::string label;
    label = name ? name->name : "";
    style_record *s = style_lookup(obj, name);
    if (s && s->parent && s->parent != S().empty)
        label = std::string(name->name) + " (based on " + s->parent->name + ")";
    return label.c_str();
}

namespace {
std::string no_amp(const char *t) {
    std::string s;
    for (const char *p = t; *p; ++p)
        if (*p != '&') s += *p;
    return s;
}
}  // namespace

}  // namespace kiv

// Item ids tell the sections apart: 1 for No Style, then 2000, 4000 or 6000 plus the position for
// local, library and factory styles. Each is joined to base with a bitwise or, so base must leave
// those low bits clear. The index counts rows including headers and separators and stays -1 when
// nothing is ticked. The menu is handed to the caller.
KIV_API void *style_getmenu(void *obj, symbol *current, long base, long *index, long *section) {
    if (!obj) return nullptr;
    long idx = -1, sec = 0;
    t_jpopupmenu *m = jpopupmenu_create();
    if (!m) return nullptr;
    jpopupmenu_setstandardstyle(m, 1, 0, 0);
    bool local_shown = false, lib_shown = false;
    long n = 0;
    const bool nostyle = !current || current == S().empty;
    std::vector<symbol *> local = namelist(obj);
    if (!local.empty()) {
        jpopupmenu_additem(m, base | 1, no_amp("No Style").c_str(), nullptr, nostyle, 0, nullptr);
        jpopupmenu_addseparator(m);
        if (nostyle) idx = 0;
        jpopupmenu_addheader(m, "Local Styles:");
        for (size_t i = 0; i < local.size(); i++) {
            bool ticked = local[i] == current;
            jpopupmenu_additem(m, base | long(2000 + i), no_amp(style_menuitemlabel(obj, local[i])).c_str(), nullptr,
                               ticked, 0, nullptr);
            if (ticked) {
                idx = long(i) + 3;
                sec = 1;
            }
        }
        n = long(local.size()) + 3;
        local_shown = true;
    }
    std::vector<symbol *> lib = namelist(nullptr);
    if (!lib.empty()) {
        if (!local_shown) {
            jpopupmenu_additem(m, base | 1, no_amp("No Style").c_str(), nullptr, nostyle, 0, nullptr);
            jpopupmenu_addseparator(m);
            if (nostyle) idx = n;
            n += 2;
        }
        jpopupmenu_addheader(m, "Library Styles:");
        // Library items carry no tick. Choosing one goes through style_copytopatcher, after which
        // a copy made there belongs to the patcher and is no longer the library's own record.
        for (size_t i = 0; i < lib.size(); i++)
            jpopupmenu_additem(m, base | long(4000 + i), no_amp(style_menuitemlabel(nullptr, lib[i])).c_str(), nullptr,
                               0, 0, nullptr);
        n += long(lib.size()) + 1;
        lib_shown = true;
    }
    std::vector<symbol *> fac = table_names(style_factorytable());
    if (!fac.empty()) {
        if (!local_shown && !lib_shown) {
            jpopupmenu_additem(m, base | 1, no_amp("No Style").c_str(), nullptr, nostyle, 0, nullptr);
            jpopupmenu_addseparator(m);
            if (nostyle) idx = n;
            n += 2;
        }
        jpopupmenu_addheader(m, "Factory Styles:");
        for (size_t i = 0; i < fac.size(); i++) {
            bool ticked = fac[i] == current;
            jpopupmenu_additem(m, base | long(6000 + i), fac[i]->name, nullptr, ticked, 0, nullptr);
            if (ticked) {
                // Here n is the number of rows above this section's header. With two local and
                // three library styles it goes from 5 to 9, so the first factory style is row 9 +
                // 0 + 1 = 10, in section 3.
                idx = n + long(i) + 1;
                sec = (local_shown ? 1 : 0) + (lib_shown ? 1 : 0) + 1;
            }
        }
    }
    if (index) *index = idx;
    if (section) *section = sec;
    return m;
}

// Turns a chosen id, with the base bits already taken off, back into a style name. The lists are
// built anew, so a position that no longer exists gives null. Ids from 0 to 1999 give the empty
// name, which stands for No Style; negative ids give null.
KIV_API kiv_err style_handlemenu(void *obj, long id, symbol **name) {
    if (!name) return KIV_ERR_INVALID_PTR;
    *name = nullptr;
    if (id < 0) return KIV_ERR_NONE;
    auto pick = [&](const std::vector<symbol *> &v, long i) -> symbol * {
        return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : nullptr;
    };
    if (id >= 6000) {
        *name = pick(table_names(style_factorytable()), id - 6000);
    } else if (id >= 4000) {
        // Copying may store the style under another free name, so the name handed out is n as the
        // call left it. If copying fails, the result stays null while the function still returns
        // KIV_ERR_NONE.
        symbol *n = pick(namelist(nullptr), id - 4000);
        if (n && style_copytopatcher(obj, &n) == KIV_ERR_NONE) *name = n;
    } else if (id >= 2000) {
        *name = pick(namelist(obj), id - 2000);
    } else {
        *name = S().empty;
    }
    return KIV_ERR_NONE;
}

namespace kiv {

// ---- dumping -----------------------------------------------------------------------------------

void style_dump(void *x) {
    if (!x) return;
    bool style = is_style(x);
    if (style) {
        auto *s = static_cast<style_record *>(x);
        cpost("style object %s:\n", s->name->name);
        if (s->parent && s->parent != S().empty) cpost(" parent style %s\n", s->parent->name);
    } else {
        symbol *cls = object_classname(x);
        symbol *sn = style_objectstylename(x);
        if (sn && sn != S().empty) {
            cpost("%s (style %s):\n", cls ? cls->name : "", sn->name);
            symbol *ps = object_attr_getsym(x, S().parentstyle);
            if (ps && ps != S().empty) cpost(" parent style %s\n", ps->name);
        } else {
            cpost("%s (no style in use):\n", cls ? cls->name : "");
        }
    }
    // Styles and other objects share this loop, but their values differ in shape: a style keeps a
    // dictionary for each attribute, which is printed and not freed, while another object yields
    // atoms that are freed here.
    long n = 0;
    symbol **names = style_classstylenames(x, &n);
    for (long i = 0; i < n; i++) {
        symbol *a = names[i];
        if (!(object_attr_islocal(x, a) & 1)) {
            cpost(" %s: <inherited>\n", a->name);
            continue;
        }
        if (style) {
            cpost("%s: style value:\n", a->name);
            void *sub = nullptr;
            auto *sr = static_cast<style_record *>(x);
            if (dictionary_getdictionary(sr->values, a, &sub) == KIV_ERR_NONE && sub)
                dictionary_dump(static_cast<dictionary *>(sub), 1, 1);
            continue;
        }
        long c = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(x, a, &c, &av) != KIV_ERR_NONE || c == 0) {
            cpost(" %s: <undefined>\n", a->name);
        } else {
            std::string text;
            for (long k = 0; k < c; k++) {
                if (k) text += ' ';
                text += atom_string(&av[k]);
            }
            cpost(" %s: %s\n", a->name, text.c_str());
        }
        if (av) sysmem_freeptr(av);
    }
    if (names) sysmem_freeptr(names);
}

// ---- folder tests ---------------------------------------------------------------------------------

long path_folder_walkcheck(short path) {
    // Answers 0 at the first visible file found at any depth, otherwise 1. Empty subfolders and
    // files whose names begin with a dot do not count, and a folder that cannot be opened answers
    // 1.
    void *it = path_openfolder(path);
    if (!it) return 1;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    long answer = 1;
    while (answer && path_foldernextfile(it, &type, name, 0)) {
        if (type == kFold) {
            short sub = 0;
            if (path_getpath(path, name, &sub) != 0 || !sub) continue;
            if (path_folder_walkcheck(sub) == 0) answer = 0;
        } else if (name[0] != '.') {
            answer = 0;
        }
    }
    path_closefolder(it);
    return answer;
}

long path_isspecialfolder(short path) {
    if (path == 0) return 1;
    for (short p : {path_getapppath(), path_getsupportpath(), path_desktopfolder(), path_userkivfolder(),
                    path_userdocfolder(), path_makerdatafolder()})
        if (p && p == path) return 1;
    short shared = path_sharedfolder();
    return shared && shared == path ? 1 : 0;
}

long path_holdsproject(short path) {
    // Special folders are ruled out before being opened, so a project file lying on the desktop
    // does not turn the whole desktop into a project folder.
    if (path == 0 || path_isspecialfolder(path)) return 0;
    void *it = path_openfolder(path);
    if (!it) return 0;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    long answer = 0;
    while (!answer && path_foldernextfile(it, &type, name, 0))
        if (type == 0x6b50726a) answer = 1;  // 'kPrj'
    path_closefolder(it);
    return answer;
}

// Looks at the folder and one level above it. With a project file in P, both P and P/media answer
// 1, but P/media/old answers 0.
long path_isinsideproject(short path) {
    if (path_isspecialfolder(path)) return 0;
    if (path_holdsproject(path)) return 1;
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    if (path_getname(path, leaf, &parent) != 0) return 0;
    return path_holdsproject(parent);
}

// ---- the alert of saving to the library ------------------------------------------------------------

namespace {
// The order of the buttons matters: style_savetolibrary takes answer 1 as replace, 2 as save under
// a new name, and other values as cancel. It also cancels when the hook is null.
long default_alert(void *, const char *text) {
    return advise_explain(text, nullptr, "Replace", "New Style", "Cancel");
}
}  // namespace
long (*style_alert_hook)(void *owner, const char *text) = &default_alert;

}  // namespace kiv
