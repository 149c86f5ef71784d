// Package state changes: enabling and disabling packages (and their place on
// the search path), forgetting and removing them, installing a package from
// an archive into the user packages folder, and the list of installs and
// removals carried over to the next start ("packages_install.json").
// Package names from archives become folder names, so they must be plain
// leaf names; archives go through the "kivzlib" class, which refuses members
// that would leave the destination and unpacks into a private folder first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>

#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/filetypes_internal.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "files/startupfolders.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"

namespace kiv {

namespace {

bool g_installing = false;  // the pending list is being processed at start-up

symbol *S(const char *s) { return gensym(s); }

long getlong(dictionary *d, const char *key, long def) {
    int64_t v = def;
    if (!d || dictionary_getlong(d, S(key), &v) != KIV_ERR_NONE) return def;
    return long(v);
}

void setlong(dictionary *d, const char *key, long v) {
    dictionary_deleteentry(d, S(key));
    dictionary_appendlong(d, S(key), v);
}

dictionary *table_entry(symbol *name) {
    dictionary *t = packages_table();
    void *v = nullptr;
    if (!t || !name || !dictionary_entryisdictionary(t, name)) return nullptr;
    dictionary_getdictionary(t, name, &v);
    return static_cast<dictionary *>(v);
}

std::string folder_abs(short path) {
    char buf[PATH_NAME_MAX] = "";
    if (!path || path_topotentialname(path, "", buf, 0) != 0) return {};
    std::string s(buf);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

short folder_id(const std::string &abs) {
    short id = 0;
    char leaf[PATH_NAME_MAX] = "";
    if (abs.empty() || path_frompathname(abs.c_str(), &id, leaf) != 0) return 0;
    return id;
}

// The preferences folder's absolute name ("" when there is none).
std::string prefs_folder(bool create) {
    char buf[PATH_NAME_MAX] = "";
    if (!preferences_folder_hook || !preferences_folder_hook(buf, sizeof buf, create)) return {};
    return buf;
}

int64_t now_1904() {
    return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()) +
           os::kSeconds1904To1970;
}

dictionary *read_json_file(const std::string &abs) {
    short path = 0;
    char leaf[PATH_NAME_MAX] = "";
    dictionary *d = nullptr;
    if (path_frompathname(abs.c_str(), &path, leaf) != 0 || !path) return nullptr;
    if (dictionary_read(leaf, path, &d) != KIV_ERR_NONE) return nullptr;
    return d;
}

bool write_json_file(dictionary *d, const std::string &folder, const char *leaf) {
    short path = folder_id(folder);
    return path && dictionary_write(d, leaf, path) == KIV_ERR_NONE;
}

// The enable-state file "kivpackages.json" of the preferences folder.
void write_enablestate() {
    std::string prefs = prefs_folder(true);
    dictionary *state = packages_enablestate();
    if (!prefs.empty() && state) write_json_file(state, prefs, "kivpackages.json");
}

dictionary *enablestate_entry(symbol *name, bool make) {
    dictionary *state = packages_enablestate();
    if (!state) {
        if (!make) return nullptr;
        packages_enablestate_set(dictionary_new());
        state = packages_enablestate();
    }
    void *v = nullptr;
    if (dictionary_entryisdictionary(state, name) && dictionary_getdictionary(state, name, &v) == KIV_ERR_NONE)
        return static_cast<dictionary *>(v);
    if (!make) return nullptr;
    dictionary_deleteentry(state, name);
    dictionary *e = dictionary_new();
    dictionary_appenddictionary(state, name, e);
    return e;
}

bool is_link(const char *name) {
    struct stat st {};
    return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_library(const std::string &name) {
    uint32_t type = 0;
    if (fileformat_typeofsuffix(name.c_str(), &type) && (type == fourcc("kv64") || type == fourcc("jar ")))
        return true;
    size_t n = name.size();
    return (n > 6 && name.compare(n - 6, 6, ".kve64") == 0) || (n > 4 && name.compare(n - 4, 4, ".jar") == 0);
}

// True when a folder of a package's code holds a library at any depth, or a
// link anywhere (a link may lead to code outside the package; the start-up
// loader refuses links, and a package holding one is asked about).
// The walk reaches exactly the folders the search path and the start-up
// loader reach (kFolderWalkDepth levels below the folder); a package holding
// deeper folders is refused as a whole (package_toodeep).
bool code_inside(const std::string &abs, int depth = 0) {
    if (is_link(abs.c_str())) return true;
    std::vector<os::fs_entry> entries;
    if (depth > kFolderWalkDepth || os::fs_list(abs.c_str(), &entries) != 0) return false;
    for (const os::fs_entry &e : entries) {
        std::string full = abs + "/" + e.name;
        if (is_library(e.name) || is_link(full.c_str())) return true;
        if (e.info.is_folder && code_inside(full, depth + 1)) return true;
    }
    return false;
}

// True when a folder lies more than kFolderWalkDepth levels below `abs` (at
// `level` below the walk's start). Links are not followed.
bool folders_deeper(const std::string &abs, int level) {
    if (level > kFolderWalkDepth) return true;
    std::vector<os::fs_entry> entries;
    if (os::fs_list(abs.c_str(), &entries) != 0) return false;
    for (const os::fs_entry &e : entries) {
        std::string full = abs + "/" + e.name;
        if (e.info.is_folder && !is_link(full.c_str()) && folders_deeper(full, level + 1)) return true;
    }
    return false;
}

// The level, below the package's top folders, of the deepest folder a member
// name (relative to the package's folder) makes: -1 for a member at the top.
int member_level(const std::string &relative) {
    int parts = 0;
    bool in_part = false;
    for (char c : relative) {
        if (c == '/' || c == '\\') {
            in_part = false;
        } else if (!in_part) {
            in_part = true;
            ++parts;
        }
    }
    bool folder = !relative.empty() && (relative.back() == '/' || relative.back() == '\\');
    return (folder ? parts : parts - 1) - 1;
}

// The pending list's folder "packages_install" of the preferences folder.
std::string pending_folder(bool create) {
    std::string prefs = prefs_folder(create);
    if (prefs.empty()) return {};
    std::string f = prefs + "/packages_install";
    if (create && os::fs_private_folder(f.c_str()) != 0) return {};
    return os::fs_own_folder(f.c_str()) ? f : std::string();
}

// Appends a string to the array key of the pending list; false when it cannot be written.
bool schedule(const char *key, const std::string &value) {
    std::string folder = pending_folder(true);
    if (folder.empty()) return false;
    dictionary *d = read_json_file(folder + "/packages_install.json");
    if (!d) d = dictionary_new();
    atomarray *list = nullptr;
    void *v = nullptr;
    if (dictionary_getatomarray(d, S(key), &v) == KIV_ERR_NONE && v) {
        list = static_cast<atomarray *>(v);
    } else {
        list = atomarray_new(0, nullptr);
        dictionary_deleteentry(d, S(key));
        dictionary_appendatomarray(d, S(key), list);
    }
    atom a;
    atom_setobj(&a, string_new(value.c_str()));
    atomarray_appendatom(list, &a);
    bool ok = write_json_file(d, folder, "packages_install.json");
    object_free(d);
    return ok;
}

// The strings of an array entry of a dictionary.
std::vector<std::string> strings_of(dictionary *d, const char *key) {
    std::vector<std::string> out;
    void *v = nullptr;
    if (!d || dictionary_getatomarray(d, S(key), &v) != KIV_ERR_NONE || !v) return out;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(v), &ac, &av);
    // Strings of the file come back as symbols or string objects; numbers do not count.
    for (long i = 0; i < ac; ++i) {
        if (av[i].tag == atomtype_obj && object_classname(atom_getobj(&av[i])) == S("string"))
            out.push_back(string_getptr(static_cast<string *>(atom_getobj(&av[i]))));
        else if (av[i].tag == atomtype_sym && av[i].value.s)
            out.push_back(av[i].value.s->name);
    }
    return out;
}

void notify_changed() {
    if (void *view = S("##synophrys_pman##")->thing) object_method(view, S("package_changed"));
}

std::string date_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string s(buf);
    for (char &c : s)
        if (c == ' ' || std::ispunct(static_cast<unsigned char>(c))) c = '_';
    return s;
}

void *zip_object() { return object_new_typed(S("nobox"), S("kivzlib"), 0, nullptr); }

long zip_call(void *zip, const char *msg, const void *a, const void *b, const void *c = nullptr,
              const void *d = nullptr) {
    return long(reinterpret_cast<intptr_t>(object_method(zip, S(msg), const_cast<void *>(a), const_cast<void *>(b),
                                                         const_cast<void *>(c), const_cast<void *>(d))));
}

}  // namespace

PackageHooks &package_hooks() {
    static PackageHooks hooks{[] {}, [] {}};
    return hooks;
}

bool package_name_ok(const char *name) {
    if (!name || !*name || std::strlen(name) > 255) return false;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p < 0x20 || *p == '/' || *p == '\\' || *p == ':' || *p == 0x7f) return false;
    return true;
}

bool packages_installing() { return g_installing; }

std::string packages_userfoldername() {
    std::string docs = os::dirs_documents();
    std::string app = path_appbasename() ? path_appbasename() : "";
    if (app.empty()) {
        // Before the search paths are set up: the executable's own name.
        app = os::dirs_executable();
        app = app.substr(app.rfind('/') + 1);
        if (size_t dot = app.rfind('.'); dot != std::string::npos && dot > 0) app.resize(dot);
    }
    if (docs.empty() || app.empty()) return {};
    return docs + "/" + app + "/Packages";
}

short packages_userfolder(bool create) {
    const std::string folder = packages_userfoldername();
    if (folder.empty()) return 0;
    const std::string docs = os::dirs_documents(), mine = folder.substr(0, folder.rfind('/'));
    if (create) {
        os::fs_mkdir(docs.c_str());
        os::fs_mkdir(mine.c_str());
        os::fs_mkdir(folder.c_str());
    }
    os::fs_info info;
    if (os::fs_stat(folder.c_str(), &info) != 0 || !info.is_folder) return 0;
    return folder_id(folder);
}

bool package_holdslibraries(short path) {
    std::string abs = folder_abs(path);
    if (abs.empty()) return false;
    // "support" (libraries the package's own load), "init" and "extensions"
    // (loaded when the package is enabled and at every start) and the other
    // standard folders (on the search path): each, a link among them too.
    std::vector<const char *> subs = {"support", "init"};
    for (const char *n : packages_standard_subfolders()) subs.push_back(n);
    for (const char *sub : subs) {
        std::string f = abs + "/" + sub;
        if (is_link(f.c_str())) return true;
        os::fs_info info;
        if (os::fs_stat(f.c_str(), &info) != 0 || !info.is_folder) continue;
        if (std::strcmp(sub, "support") == 0 || code_inside(f)) return true;
    }
    return false;
}

bool package_toodeep(short path) {
    std::string abs = folder_abs(path);
    std::vector<os::fs_entry> entries;
    if (abs.empty() || os::fs_list(abs.c_str(), &entries) != 0) return false;
    for (const os::fs_entry &e : entries) {
        std::string full = abs + "/" + e.name;
        if (e.info.is_folder && !is_link(full.c_str()) && folders_deeper(full, 0)) return true;
    }
    return false;
}

bool package_haslessons(short path) {
    std::string abs = folder_abs(path);
    std::vector<os::fs_entry> entries;
    if (abs.empty() || os::fs_list((abs + "/lessons").c_str(), &entries) != 0) return false;
    for (const os::fs_entry &e : entries) {
        uint32_t type = 0;
        if (fileformat_typeofsuffix(e.name.c_str(), &type) && type == fourcc("kLsn")) return true;
    }
    return false;
}

void package_setenabled(symbol *name, long state) {
    if (!name) return;
    dictionary *entry = table_entry(name);
    short vol = short(getlong(entry, "vol", 0));
    // 1. The enable-state file.
    if (state == -1) {
        if (dictionary *s = packages_enablestate()) dictionary_deleteentry(s, name);
    } else if (dictionary *e = enablestate_entry(name, true)) {
        setlong(e, "enable", state == 1 ? 1 : 0);
    }
    write_enablestate();
    // 2. The table.
    if (entry) setlong(entry, "enable", state == 1 ? 1 : 0);
    if (state == 1) {
        packages_scan();
        package_hooks().extras_changed();
        entry = table_entry(name);
        vol = short(getlong(entry, "vol", 0));
        if (vol) {
            short init = 0;
            if (path_getpath(vol, "init", &init) == 0 && init) startupfolder_walk_package(init);
            if (g_installing) return;
            short ext = 0;
            if (path_getpath(vol, "extensions", &ext) == 0 && ext) startupfolder_walk_package(ext);
        }
        if (g_installing) return;
    } else {
        if (vol) {
            std::vector<const char *> subs = {"snippets", "support"};
            for (const char *n : packages_standard_subfolders()) subs.push_back(n);
            for (const char *sub : subs) {
                short id = 0;
                if (path_getpath(vol, sub, &id) == 0 && id) pathlist_remove(id, true);
            }
        }
        if (g_installing) return;
    }
    if (vol && package_haslessons(vol)) package_hooks().lessons_changed();
}

long package_markinstalled(symbol *name) {
    if (dictionary *e = enablestate_entry(name, true)) setlong(e, "domain", 4);
    write_enablestate();
    dictionary *entry = table_entry(name);
    short vol = short(getlong(entry, "vol", 0));
    if (entry) setlong(entry, "domain", 4);
    // Native code is never enabled by an install, at a start either: the
    // package is kept disabled (also in the enable-state file, so that a later
    // start keeps it so) until the caller has asked the user. A package the
    // scan did not find stays disabled too.
    if (!vol || package_holdslibraries(vol)) {
        package_setenabled(name, 0);
        return vol ? 1 : 0;
    }
    package_setenabled(name, 0);
    package_setenabled(name, 1);
    return 0;
}

void package_forget(symbol *name) {
    if (!name) return;
    package_setenabled(name, -1);
    packages_removed_add(name->name);
    if (dictionary *t = packages_table()) dictionary_deleteentry(t, name);
}

namespace {

// Packs a package's folder into the backup folder "Packages (removed)" beside
// the user packages folder (the desktop folder when that cannot be made), as
// "<name>_<date and time>.kivpack". True once the copy is written.
bool backup_package(const char *name, const std::string &folder, const std::string &userabs) {
    std::string parent = userabs.substr(0, userabs.rfind('/'));
    std::string backup = parent + "/Packages (removed)";
    if (os::fs_mkdir(backup.c_str()) != 0 && !os::fs_own_folder(backup.c_str())) backup = os::dirs_desktop();
    void *packer = zip_object();
    std::string base = backup + "/" + name + "_" + date_stamp();
    bool ok = packer && zip_call(packer, "zipext", folder.c_str(), base.c_str(), ".kivpack") == 0;
    if (packer) object_free(packer);
    return ok;
}

}  // namespace

long package_remove(symbol *name) {
    dictionary *entry = table_entry(name);
    short vol = short(getlong(entry, "vol", 0));
    if (!entry || !getlong(entry, "removable", 0) || !vol) return -1;
    // Only a real folder directly inside the user packages folder is ever deleted.
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    short user = packages_userfolder(false);
    std::string userabs = folder_abs(user);
    if (path_getname(vol, leaf, &parent) != 0 || !leaf[0] || !user || parent != user ||
        !os::fs_own_folder((userabs + "/" + leaf).c_str())) {
        error("package installer: %s cannot be removed: its folder is not one of the user packages folder",
              name->name);
        return -1;
    }
    if (!g_installing) {
        package_setenabled(name, 0);
        if (package_holdslibraries(vol)) {
            if (!schedule("remove", name->name)) {
                error("package installer: the removal of %s cannot be noted for the next start", name->name);
                return -1;
            }
            cpost("package installer: scheduling for deletion on restart\n");
            // Out of the table now; its enable state stays "disabled" until
            // the next start deletes it, so that nothing of it loads before.
            packages_removed_add(name->name);
            if (dictionary *t = packages_table()) dictionary_deleteentry(t, name);
            notify_changed();
            return 1;
        }
    }
    // Kept in "Packages (removed)" first: without that copy nothing is deleted.
    if (!backup_package(name->name, userabs + "/" + leaf, userabs)) {
        error("package installer: %s was not removed: no copy of it could be kept in \"Packages (removed)\"",
              name->name);
        return -1;
    }
    packages_watchers_stop();
    short r = path_deleteitem_shell(parent, leaf);
    packages_watchers_start();
    package_forget(name);
    notify_changed();
    return r == 0 ? 0 : -1;
}

long package_modifiedsinceinstall(symbol *name) {
    dictionary *entry = table_entry(name);
    long install = getlong(entry, "installdate", 0);
    short vol = short(getlong(entry, "vol", 0));
    if (!install || !vol) return 0;
    int64_t limit = int64_t(install) + 5;
    struct Walk {
        int64_t limit;
        bool run(const std::string &abs) {
            std::vector<os::fs_entry> entries;
            if (os::fs_list(abs.c_str(), &entries) != 0) return false;
            for (const os::fs_entry &e : entries) {
                std::string full = abs + "/" + e.name;
                if (e.info.is_folder && os::fs_own_folder(full.c_str()) && run(full)) return true;
                if (e.info.modified > limit) {
                    cpost("Modified %s %s found (mod: %llu, install: %llu\n", e.info.is_folder ? "folder" : "file",
                          e.name.c_str(), static_cast<unsigned long long>(e.info.modified),
                          static_cast<unsigned long long>(limit));
                    return true;
                }
            }
            return false;
        }
    } walk{limit};
    return walk.run(folder_abs(vol)) ? 1 : 0;
}

namespace {

// Asks whether a package that brings native code is enabled: true only for
// the Enable button (the alert numbers its buttons from 1; Return answers the
// first, "Keep Disabled", and the close box or Escape 3).
bool user_enables(symbol *name) {
    const char *buttons[] = {"Keep Disabled", "Enable"};
    char text[700];
    std::snprintf(text, sizeof text,
                  "The package \"%s\" contains libraries that run as part of the program. Enable it?", name->name);
    return dictholder_seams().alert(nullptr, "Package installer", text, buttons, 2) == 2;
}

// The first part of a member's name.
std::string first_part(const std::string &member) { return member.substr(0, member.find('/')); }

}  // namespace

void packages_askunasked() {
    for (const std::string &n : packages_unasked()) {
        symbol *name = S(n.c_str());
        packages_unasked_drop(n.c_str());
        // Answered meanwhile (an install asks on its own), or gone.
        if (enablestate_entry(name, false) || !table_entry(name)) continue;
        bool yes = user_enables(name);
        package_setenabled(name, yes ? 1 : 0);
        if (!yes)
            post("packages: %s stays disabled: it holds libraries that run as part of the program (File > "
                 "Packages... enables it)",
                 name->name);
        notify_changed();
    }
}

long packages_installarchive(const char *archive, short path, long reinstall, long stamp) {
    if (!archive) return -1;
    void *zip = zip_object();
    if (!zip) return -1;
    char abs[PATH_NAME_MAX] = "";
    atomarray *list = nullptr;
    if (path_topathname(path, archive, abs) == 0)
        list = static_cast<atomarray *>(object_method(zip, S("getfilelist"), abs));
    if (!list) {
        // The archive class has said why (a link, a member outside its
        // folder, more than it may unpack to...).
        error("package installer: %s cannot be installed: it cannot be read, or it holds a link, a member "
              "outside its folder or more than it may unpack to",
              archive);
        object_free(zip);
        return -1;
    }
    // The archive's top folder and its package description.
    std::vector<std::string> members;
    std::string top, infoname;
    dictionary *info = nullptr;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &ac, &av);
    for (long i = 0; i < ac; ++i) {
        void *o = atom_getobj(&av[i]);
        members.push_back(o && object_classname(o) == S("string") ? string_getptr(static_cast<string *>(o)) : "");
    }
    bool described = false;
    for (const std::string &member : members) {
        char last = member.empty() ? 0 : member.back();
        if (top.empty() && (last == '/' || last == '\\' || last == ':')) top = first_part(member);
        if (member.find("package-info.json") == std::string::npos) continue;
        described = true;
        char *data = nullptr;
        long length = 0;
        // The archive class reads at most a few megabytes, in steps.
        if (zip_call(zip, "getfiledata", abs, member.c_str(), &data, &length) == 0 && data) {
            atom parsed;
            atom_setobj(&parsed, nullptr);
            jsonreader *reader = jsonreader_new();
            if (reader && jsonreader_parse(reader, data, length, &parsed) == KIV_ERR_NONE) {
                void *d = atom_getobj(&parsed);
                if (d && object_classname(d) == S("dictionary"))
                    info = static_cast<dictionary *>(d);
                else if (d)
                    object_free(d);
            }
            if (reader) object_free(reader);
            sysmem_freeptr(data);
        }
        infoname = member;
        break;
    }
    auto finish = [&](long result) {
        if (info) object_free(info);
        object_free(list);
        object_free(zip);
        return result;
    };
    if (!info) {
        error("package installer: %s cannot be installed: %s", archive,
              described ? "its package-info.json cannot be read" : "it holds no package-info.json");
        return finish(-1);
    }
    // Unless the description lies at the top, everything must lie in one top
    // folder: an archive never puts more than its package in place.
    if (infoname != "package-info.json") {
        if (top.empty()) top = first_part(infoname);
        for (const std::string &member : members) {
            if (first_part(member) != top || member == top) {
                error("package installer: %s cannot be installed: it holds more than one top folder", archive);
                return finish(-1);
            }
        }
    }
    // Folders deeper than every walk of a package reaches would hold what the
    // question never saw: such a package is refused as a whole.
    for (const std::string &member : members) {
        const std::string relative =
            infoname == "package-info.json" ? member : member.substr(std::min(member.size(), top.size() + 1));
        if (member_level(relative) > kFolderWalkDepth) {
            error("package installer: %s cannot be installed: its folders lie more than %d levels deep", archive,
                  kFolderWalkDepth + 1);
            return finish(-1);
        }
    }
    symbol *name = nullptr;
    if (dictionary_getsym(info, S("name"), &name) != KIV_ERR_NONE || !name || !name->name[0]) {
        cpost("package installer: package-info.json is missing package name. Can't extract.\n");
        error("package installer: %s cannot be installed: its package-info.json names no package", archive);
        return finish(-1);
    }
    if (!package_name_ok(name->name)) {
        error("package installer: the package name '%s' is not a folder name", name->name);
        return finish(-1);
    }
    // The installed copy, if any.
    dictionary *entry = table_entry(name);
    bool maker = false, modified = false;
    short vol = 0;
    if (entry) {
        maker = getlong(entry, "t31install", 0) != 0;
        modified = package_modifiedsinceinstall(name) != 0;
        vol = short(getlong(entry, "vol", 0));
        // Refused before anything changes: an installed package stays enabled.
        if (vol && !reinstall) return finish(-1);
        package_setenabled(name, 0);
    }
    long force = 0;
    void *extra = nullptr;
    if (dictionary_getdictionary(info, S("package_extra"), &extra) == KIV_ERR_NONE && extra)
        force = getlong(static_cast<dictionary *>(extra), "forcerestart", 0);
    if (!g_installing && (force || (vol && package_holdslibraries(vol)))) {
        std::string pending = pending_folder(true);
        std::string leaf = abs;
        leaf = leaf.substr(leaf.rfind('/') + 1);
        std::string copy = pending + "/" + leaf;
        bool ok = !pending.empty() && (copy == abs || os::fs_copy(abs, copy.c_str()) == 0) && schedule("install", leaf);
        if (!ok) return finish(-1);
        cpost("package installer: scheduling '%s' for installation on restart\n", name->name);
        post("package installer: %s will be installed at the next start", name->name);
        return finish(1);
    }
    // Install now.
    packages_watchers_stop();
    short user = packages_userfolder(true);
    std::string userabs = folder_abs(user);
    if (!user || userabs.empty()) {
        packages_watchers_start();
        return finish(-1);
    }
    // A user packages folder made just now is a package root from now on.
    packages_userroot_found();
    if (vol) {
        std::string old = userabs + "/" + name->name;
        os::fs_info st;
        bool folder = os::fs_stat(old.c_str(), &st) == 0 && st.is_folder && os::fs_own_folder(old.c_str());
        if (maker && !modified) {
            path_deleteitem_shell(user, name->name);
        } else if (folder) {
            if (backup_package(name->name, old, userabs))
                path_deleteitem_shell(user, name->name);
            else
                os::fs_move(old.c_str(), (os::dirs_desktop() + "/" + name->name).c_str());
        } else {
            path_deleteitem_shell(user, name->name);
        }
    }
    // Where the members go: a folder named after the package when the
    // description lies at the archive's top level.
    bool own_folder = infoname == "package-info.json";
    std::string dest = userabs;
    if (own_folder) {
        dest = userabs + "/" + name->name;
        if (os::fs_mkdir(dest.c_str()) != 0) {
            error("package installer: %s cannot be installed: %s is already in the packages folder", archive,
                  name->name);
            packages_watchers_start();
            return finish(-1);
        }
    }
    // What unpacking puts into the user packages folder: removed again when
    // the install fails after it.
    std::string unpacked = own_folder ? dest : userabs + "/" + top;
    long result = -1;
    std::string why;
    if (zip_call(zip, "unzip", abs, dest.c_str()) == 0) {
        result = 0;
        if (!own_folder && top != name->name &&
            os::fs_move(unpacked.c_str(), (userabs + "/" + name->name).c_str()) != 0) {
            why = "its folder cannot take the package's name " + std::string(name->name) +
                  " (something of that name is already in the packages folder)";
            result = -1;
        }
    } else {
        // Nothing of it was left in place; only the folder made for it goes.
        why = "it cannot be unpacked into the packages folder";
        if (!own_folder) unpacked.clear();
    }
    if (result != 0) {
        // Never half-installed: what was unpacked goes again.
        if (!unpacked.empty() && unpacked != userabs) os::fs_remove_tree(unpacked.c_str());
        error("package installer: %s cannot be installed: %s; nothing was installed", archive, why.c_str());
    } else {
        std::string installed = userabs + "/" + name->name;
        if (stamp) {
            if (dictionary *d = read_json_file(installed + "/package-info.json")) {
                setlong(d, "t31install", 1);
                setlong(d, "installdate", long(now_1904()));
                write_json_file(d, installed, "package-info.json");
                object_free(d);
            }
        }
        packages_removed_drop(name->name);
        packages_scan();
        // A package that brings native code is enabled only when the user agrees.
        if (package_markinstalled(name) == 1) package_setenabled(name, user_enables(name) ? 1 : 0);
        notify_changed();
    }
    packages_watchers_start();
    return finish(result);
}

void packages_installpending() {
    if (safemode()) return;
    packages_initroots();
    g_installing = true;
    std::string folder = pending_folder(false);
    if (!folder.empty()) {
        if (dictionary *d = read_json_file(folder + "/packages_install.json")) {
            for (const std::string &n : strings_of(d, "remove")) package_remove(S(n.c_str()));
            short fid = folder_id(folder);
            for (const std::string &a : strings_of(d, "install"))
                if (package_name_ok(a.c_str()) && path_exists(fid, a.c_str()))
                    packages_installarchive(a.c_str(), fid, 1, 1);
            object_free(d);
        }
        os::fs_remove_tree(folder.c_str());
    }
    g_installing = false;
}

}  // namespace kiv
