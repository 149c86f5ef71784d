// The application's well-known folders, the path system's start-up, and the
// maintenance of the search path: adding folders with or without their
// subfolders, the named slots, the default path, searches by folder name, and
// the global object's path messages.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"

namespace kiv {
namespace {

// Works out where the program, its resources and the user's folders are, and fills the folder
// lists that file searches go through. path_startup comes first: it clears old state through
// path_shutdown, installs the seams, finds the executable's folder and builds the lists from it.
// List additions made here go through path_build, which enters a root and, if asked, its
// subfolders. The numbered slots are a separate record of folder names and recursion; writing a
// slot changes no list. The variables below are shared by all of these functions, with 0, null or
// an empty string standing for "not known".
short g_app = 0;        // the folder holding the executable
short g_resources = 0;  // its "resources" folder, else the application folder
std::string g_resources_name = "resources";
std::string g_exe_leaf;  // the executable's leaf name
// Filled by path_appbasename on first use and cleared by path_startup, so that a new executable
// name is worked out afresh.
std::string g_basename;
bool g_standalone = false;
// Only the name last given for the help folder; the folders really searched are in pathlist_help.
symbol *g_helpfolder = nullptr;
short g_iconfolder = 0;

// A slot whose folder is none() is free, and searchpath_slotalloc may hand it out.
struct Slot {
    symbol *folder;
    symbol *name;
    long recursive;
};
// Null until a slot is first needed. Slot n is element n - 1.
std::vector<Slot> *g_slots = nullptr;

// Callers compare the result by pointer, which relies on gensym giving one symbol for one text.
symbol *none() { return gensym("<none>"); }

// Asking for the id also enters the folder in the path table, an effect path_enter_userfolders
// relies on. 0 means the name gave no folder.
short folder_id(const char *name) {
    path_record r;
    if (path_record_fromfolder(&r, name) != 0) return 0;
    return path_record_getid(&r);
}

std::string folder_name(short path) {
    path_record r;
    return path_lookup_copy(path, &r) ? std::string(r.name) : std::string();
}

std::string leaf_of_folder(short path) {
    // Trailing slashes go first, otherwise "/opt/kiv/" would give an empty leaf instead of "kiv".
    std::string n = folder_name(path);
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    // The root "/" keeps its one slash above and gives an empty leaf.
    size_t slash = n.rfind('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

// The application's own files: "resources" beside the program (a build tree
// links the source tree's folder there), else "share/kiv" beside the folder of
// an installed program ("<prefix>/bin/kiv" finds "<prefix>/share/kiv"), else
// the application's folder itself.
short resources_folder_of(short app) {
    short res = 0;
    if (path_isfolder(app, "resources", 1) && path_getpath(app, "resources", &res) == 0 && res) return res;
    std::string dir = folder_name(app);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t slash = dir.rfind('/');
    // A program folder directly under the root, such as "/kiv", has its slash at 0 and no parent
    // name to build on, so the application folder is the answer.
    if (slash != std::string::npos && slash > 0) {
        std::string installed = dir.substr(0, slash) + "/share/kiv";
        os::fs_info info;
        if (os::fs_stat(installed.c_str(), &info) == 0 && info.is_folder)
            if (short id = folder_id(installed.c_str())) return id;
    }
    return app;
}

// The seams hold functions and not values, so a caller sees the folder as it is at the time of the
// call, also after another path_startup.
short app_folder_seam() { return g_app; }
short resources_folder_seam() { return g_resources; }
short userkiv_folder_seam() { return path_userkivfolder(); }

// Only ever grows the table, and slots already there keep their contents. The limit
// kMaxSearchSlots is for callers to apply before calling.
void slots_make(long n) {
    if (!g_slots) g_slots = new std::vector<Slot>;
    while (long(g_slots->size()) < n) g_slots->push_back({none(), none(), 0});
}

// A folder name in the slash form, or the name itself when it cannot be conformed.
symbol *slash_form(const char *folder) {
    char out[PATH_NAME_MAX];
    if (path_nameconform(folder, out, 3, 0) != 0) return gensym(folder);
    return gensym(out);
}

void store_slot(long slot, symbol *folder, symbol *name, long recursive) {
    if (slot == 0) return;  // slot 0 names no slot: the folder is searched, not kept
    // Turns a negative slot into the first free one and makes room for a number past the end. A
    // result below 1 means the table is full or the number too large.
    slot = searchpath_slotalloc(slot);
    if (slot < 1) {
        error("setsearchpath: no free slot for %s (slots are 1 to %ld)", folder ? folder->name : "", kMaxSearchSlots);
        return;
    }
    (*g_slots)[size_t(slot - 1)] = {folder, name ? name : none(), recursive};
    // Slots from 2 on are shown by the File Preferences window, which refreshes itself when open.
}

bool in_startup_context() {
    // The walk goes outward from the current context, so a context nested inside start-up counts
    // as start-up too.
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing)
        if (c->kind == eventkind_startup) return true;
    return false;
}

}  // namespace

// ---- well-known folders --------------------------------------------------------------------------

void path_startup(const char *exe, bool standalone) {
    // Drops the slots, the help folder and the icon folder along with the lists, so nothing from
    // an earlier start is mixed into this one.
    path_shutdown();
    // The default path follows the default path list from now on.
    legacy_seams().path_getdefault = path_getdefault;
    PathSeams &seams = path_seams();
    seams.app_folder = app_folder_seam;
    seams.resources_folder = resources_folder_seam;
    seams.userkiv_folder = userkiv_folder_seam;
    fileformat_init();
    gensym("addpath");
    gensym("removepath");
    none();
    g_standalone = standalone;
    g_app = 0;
    g_resources = 0;
    g_resources_name = "resources";
    g_basename.clear();
    g_exe_leaf.clear();
    if (exe && *exe) {
        char leaf[PATH_NAME_MAX];
        path_record r;
        // Splits the name into folder and leaf: "/opt/kiv/bin/kiv" gives "/opt/kiv/bin" and "kiv".
        // On failure g_app stays 0, the lists are not built, and the user folders and symbol
        // bindings below are still set up.
        if (path_record_fromname(exe, &r, leaf) == 0) {
            g_app = path_record_getid(&r);
            g_exe_leaf = leaf;
        }
    }
    if (g_app) {
        path_setdefault(g_app, 0);
        g_resources = resources_folder_of(g_app);
        std::string leaf = leaf_of_folder(g_resources);
        g_resources_name = leaf.empty() ? "resources" : leaf.substr(0, 512);
        searchpath_addresources();
        if (!standalone) {
            path_build(pathlist_search(), g_app, 1);
        } else {
            // A standalone build searches the program's own folder without its subfolders. Only
            // the resources folder is entered in depth, and it also becomes the fallback list.
            path_build(pathlist_search(), g_app, 0);
            path_build(pathlist_search(), g_resources, 1);
            path_build(pathlist_fallback(), g_resources, 1);
        }
    }
    // The user's own folders take their slots of the path table before any
    // package's folders are entered.
    if (!standalone) path_enter_userfolders();
    // The symbols get the address of each list's head pointer, not of its first entry, so they
    // stay valid when a list is emptied and rebuilt.
    gensym("__pathlist_search__")->thing = pathlist_search();
    gensym("__pathlist_startup__")->thing = pathlist_startup();
    gensym("__pathlist_help__")->thing = pathlist_help();
    gensym("__pathlist_default__")->thing = pathlist_default();
    // Static because the symbol keeps its address after this function returns.
    static short pref_resfile = -1;
    gensym("__pref_resfile__")->thing = &pref_resfile;
    gensym("__locatefile_extended_flags__")->thing = reinterpret_cast<void *>(&locatefile_extended_flags);
    gensym("__path_getsearchpath_forcontext__")->thing = reinterpret_cast<void *>(&path_getsearchpath_forcontext);
}

short locatefile_extended_flags(char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                                long flags) {
    if (!name) return 1;
    // Rewrites the caller's buffer in place, so that a letter with a separate accent mark and its
    // single-character form are looked up alike.
    path_normalize_nfc(name);
    if (!locatefile_collectiveonly() && !(flags & LOCATEFILE_COLLECTIVEONLY))
        if (void *project = services().collectives.project_fromcontext())
            return services().collectives.project_locatefile(project, name, path, type, types, count, flags) == 0
                       ? 0
                       : 1;
    return locatefile_search(name, path, type, types, count, flags);
}

void path_shutdown() {
    pathcache_fast_free(pathcache_searchpath());
    for (pathlist_entry **list : {pathlist_search(), pathlist_default(), pathlist_startup(), pathlist_help(),
                                  pathlist_fallback()})
        while (pathlist_entry *e = *list) {
            *list = e->next;
            delete e;
        }
    delete g_slots;
    g_slots = nullptr;
    g_helpfolder = nullptr;
    g_iconfolder = 0;
    g_app = 0;
    g_resources = 0;
}

// Looks for "interfaces" in the resources folder, then the application folder, then among the
// search path's entries under "support", then anywhere on the search path. "fileicons" is then
// sought within it, first on the search path and then on disk.
short filekind_iconfolder() {
    if (g_iconfolder) return g_iconfolder;
    short interfaces = 0;
    if (g_resources && path_isfolder(g_resources, "interfaces", 1)) path_getpath(g_resources, "interfaces", &interfaces);
    if (!interfaces && g_app && path_isfolder(g_app, "interfaces", 1)) path_getpath(g_app, "interfaces", &interfaces);
    if (!interfaces && g_resources) {
        short support = 0;
        if (path_isfolder(g_resources, "support", 1) && path_getpath(g_resources, "support", &support) == 0 &&
            path_nameinpath("interfaces", support, &interfaces) != 0)
            interfaces = 0;
    }
    if (!interfaces && nameinpath("interfaces", &interfaces) != 0) interfaces = 0;
    if (!interfaces) return 0;
    short icons = 0;
    if (path_nameinpath("fileicons", interfaces, &icons) != 0) {
        icons = 0;
        if (path_isfolder(interfaces, "fileicons", 1)) path_getpath(interfaces, "fileicons", &icons);
    }
    // A 0 stored here is not remembered as an answer, so the next call searches again.
    g_iconfolder = icons;
    return icons;
}

// ---- slots ------------------------------------------------------------------------------------

long searchpath_slotcount() { return g_slots ? long(g_slots->size()) : 0; }

// Any of the three result pointers may be null. When the answer is false they are left untouched.
bool searchpath_slotget(long slot, symbol **folder, symbol **name, long *recursive) {
    if (!g_slots || slot < 1 || slot > long(g_slots->size())) return false;
    const Slot &s = (*g_slots)[size_t(slot - 1)];
    if (folder) *folder = s.folder;
    if (name) *name = s.name;
    if (recursive) *recursive = s.recursive;
    return true;
}

// Answers a usable slot number or 0. A negative n asks for the first free slot, a number within
// the table is returned as it is, and a larger one up to the limit grows the table.
long searchpath_slotalloc(long n) {
    // A slot past the table's bound names no slot: the table is never sized
    // by a number read from a file or a message.
    if (n > kMaxSearchSlots) return 0;
    if (!g_slots) slots_make(16);
    long size = long(g_slots->size());
    if (n >= 1 && n <= size) return n;
    if (n < 0) {
        for (long i = 0; i < size; ++i)
            if ((*g_slots)[size_t(i)].folder == none()) return i + 1;
        if (size >= kMaxSearchSlots) return 0;
        // Grows by ten within the limit: with 16 used slots the table becomes 26 and the answer is
        // 17; with 250 it becomes 256 and the answer is 251.
        slots_make(std::min(size + 10, kMaxSearchSlots));
        return size + 1;
    }
    if (n > size) {
        slots_make(n);
        return n;
    }
    return 0;  // slot 0 names no slot
}

// Arguments are an optional slot number, a folder and a display name, read in that order. Without
// a number the slot is -1, the first free one. A number without a folder frees that slot, but a
// folder entered earlier stays on the search path.
void path_message_setsearchpath(long argc, atom *argv, bool recursive) {
    long i = 0;
    long slot = -1;
    if (i < argc && (argv[i].tag == atomtype_long || argv[i].tag == atomtype_float)) {
        // A float is taken only where it names a slot the table can hold (a
        // cast of a number out of range would be undefined).
        const double n = argv[i].tag == atomtype_long ? double(argv[i].value.l) : argv[i].value.f;
        // Written as a negated range so that a float that is not a number, for which both
        // comparisons are false, is refused as well.
        if (!(n >= -1 && n <= double(kMaxSearchSlots))) {
            error("setsearchpath: no slot %g (slots are 1 to %ld)", n, kMaxSearchSlots);
            return;
        }
        // The cast drops the fraction, so 2.7 names slot 2.
        slot = long(n);
        ++i;
    }
    symbol *folder = none();
    if (i < argc && argv[i].tag == atomtype_sym) folder = argv[i++].value.s;
    if (!folder->name[0]) folder = none();  // an empty name names no folder
    symbol *name = none();
    if (i < argc && argv[i].tag == atomtype_sym) name = argv[i++].value.s;
    symbol *stored = folder;
    if (folder != none()) {
        short id = folder_id(folder->name);
        // A folder that cannot be found is not searched, yet its name is still stored in the slot
        // below.
        if (id) path_build(pathlist_search(), id, recursive ? 1 : 0);
        stored = slash_form(folder->name);
    }
    store_slot(slot, stored, name, recursive ? 1 : 0);
}

void path_message_sethelppath(long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) return;
    short id = folder_id(argv[0].value.s->name);
    if (id) path_build(pathlist_help(), id, 1);
    // The name is kept even when the folder could not be found and the help list did not change.
    g_helpfolder = argv[0].value.s;
}

void path_message_sendapppath(symbol *receiver) {
    if (!receiver || !receiver->thing || !g_app) return;
    std::string name = folder_name(g_app);
    if (name.empty() || name.back() != '/') name += '/';
    // The folder's name, ended with a slash, is itself the message selector. It is sent without
    // arguments, and only if the receiver has a method for it.
    symbol *selector = gensym(name.c_str());
    method m = getfn(receiver->thing, selector);
    if (m) reinterpret_cast<void *(*)(void *)>(m)(receiver->thing);
}

void path_message_pathtest(long argc, atom *argv) {
    const char *name = (argc > 0 && argv[0].tag == atomtype_sym) ? argv[0].value.s->name : "";
    char full[PATH_NAME_MAX];
    short result = path_topotentialname(0, name, full, 0) == 0 ? 0 : -1;
    post("result is %d", int(result));
    if (result == 0) post("filename is %s and vol is %d", full, 0);
}

void path_message_dumppathcache() {
    // Before the second start-up stage there is no cache and nothing is printed.
    if (pathcache_fast *c = pathcache_searchpath()) pathcache_fast_dump(c);
}

}  // namespace kiv

using namespace kiv;

short path_getapppath(void) { return g_app; }
short path_getsupportpath(void) { return g_resources; }

namespace {
// Makes a folder and any of its parents that are missing; 0 or the system's error code.
int make_folders(const std::string &folder) {
    os::fs_info info;
    int err = os::fs_stat(folder.c_str(), &info);
    // Something that exists but is not a folder cannot be used, so it is reported as ENOTDIR.
    if (err == 0) return info.is_folder ? 0 : ENOTDIR;
    if (err != ENOENT) return err;
    // Parents are made first by recursion, which ends at the first one that exists or at a name
    // directly under the root.
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (int up = make_folders(folder.substr(0, slash))) return up;
    err = os::fs_mkdir(folder.c_str());
    // Another process may make the folder between the stat and this call, so EEXIST counts as
    // success.
    return err == EEXIST ? 0 : err;
}
}  // namespace

short path_userdocfolder(void) {
    // The XDG documents folder; a new account may not have it yet, and then it is made.
    const std::string docs = os::dirs_documents();
    if (docs.empty()) {
        error("no documents folder: neither XDG_DOCUMENTS_DIR nor HOME names one");
        return 0;
    }
    if (int err = make_folders(docs)) {
        error("cannot use the documents folder %s: %s", docs.c_str(), std::strerror(err));
        return 0;
    }
    short id = folder_id(docs.c_str());
    if (!id) error("cannot enter the documents folder %s in the path table", docs.c_str());
    return id;
}

// Unlike path_userdocfolder this makes no folder: when the program's subfolder in the documents
// folder is missing the answer is 0.
short path_userkivfolder(void) {
    std::string docs = os::dirs_documents();
    if (docs.empty()) return 0;
    os::fs_info info;
    std::string sub = docs + "/" + path_appbasename();
    if (os::fs_stat(sub.c_str(), &info) != 0 || !info.is_folder) return 0;
    return folder_id(sub.c_str());
}

void kiv::path_enter_userfolders() {
    os::fs_info info;
    const std::string docs = os::dirs_documents();
    // Tested here instead of calling path_userdocfolder, which would make a missing documents
    // folder during start-up.
    if (!docs.empty() && os::fs_stat(docs.c_str(), &info) == 0 && info.is_folder) {
        folder_id(docs.c_str());
        path_userkivfolder();
    }
    path_desktopfolder();
    path_profilefolder();
}

short path_desktopfolder(void) {
    path_record r;
    if (path_record_desktop(&r) != 0) return 0;
    return path_record_getid(&r);
}

// The pointer belongs to g_basename and holds until path_startup clears that string. Before an
// executable name is known the result is empty.
const char *path_appbasename(void) {
    if (g_basename.empty() && !g_exe_leaf.empty()) {
        char name[PATH_NAME_MAX];
        path_copy(name, g_exe_leaf.c_str(), 512);
        uint32_t appl = fourcc("APPL");
        fileformat_removesuffix(name, &appl, 1, 1);
        g_basename = name;
    }
    return g_basename.c_str();
}

short path_sharedfolder(void) {
    static short shared = 0;  // kept once found; a failed look-up is tried again
    if (shared) return shared;
    const char *env = std::getenv("KIV_SHARED_DATA");
    // A value that is not an absolute name is ignored in favour of the usual folder.
    std::string common = env && env[0] == '/' ? env : "/usr/local/share";
    os::fs_info info;
    if (os::fs_stat(common.c_str(), &info) != 0 || !info.is_folder) {
        object_error(nullptr, "could not locate shared folder");
        return 0;
    }
    std::string sub = common + "/" + path_appbasename();
    // A missing subfolder gives 0 without a message; only a missing parent is reported.
    if (os::fs_stat(sub.c_str(), &info) != 0 || !info.is_folder) return 0;
    shared = folder_id(sub.c_str());
    return shared;
}

short path_makerdatafolder(void) {
    const char *env = std::getenv("XDG_CONFIG_HOME");
    std::string roaming = env && env[0] == '/' ? env : os::dirs_profile() + "/.config";
    os::fs_info info;
    // Only the configuration folder itself is made when missing; the subfolder below it must
    // already exist.
    if (os::fs_stat(roaming.c_str(), &info) != 0) os::fs_mkdir(roaming.c_str());
    std::string maker = roaming + "/Tessel '31";
    if (os::fs_stat(maker.c_str(), &info) != 0 || !info.is_folder) return 0;
    return folder_id(maker.c_str());
}

short path_kfl_getapppath(char *dst) {
    if (dst) dst[0] = '\0';
    // The program's own file, in the application folder or a folder above it.
    const char *own = "kiv";
    // Climbs from the application folder one parent at a time until the file is found or there is
    // no parent left. dst may be null when only the answer matters.
    for (short folder = g_app; folder;) {
        path_iteminfo info{};
        // A folder with the same name does not count, so the climb goes on past it.
        if (path_extendedfileinfo(own, folder, &info, nullptr, 0, 0) == 0 && !(info.flags & PATH_ITEMINFO_FOLDER)) {
            if (dst && path_topotentialname(folder, own, dst, 1) != 0) dst[0] = '\0';
            return 0;
        }
        short parent = 0;
        if (path_getname(folder, nullptr, &parent) != 0) break;
        folder = parent;
    }
    cpost("Could not locate the Kiv executable. The Kiv installation is probably broken.\n");
    return short(0xffff);
}

// Answers 1 only for a folder that is not in the search cache and lies neither in the user's
// program folder nor in the shared one.
short path_isuntracked(short path) {
    if (pathcache_fast_haspath(pathcache_searchpath(), path)) return 0;
    short userkiv = path_userkivfolder();
    if (userkiv && path_isinside(path, userkiv)) return 0;
    short shared = path_sharedfolder();
    if (shared && path_isinside(path, shared)) return 0;
    return 1;
}

void path_build(pathlist_entry **list, short path, short recursive) {
    if (!list || path == 0) return;
    // The entry is its own root with parent 0, which marks it as a root. pathlist_add takes it
    // over, and deletes it when the path is already listed.
    pathlist_add(list, new pathlist_entry{path, path, 0, nullptr, 0, recursive});
    // The walk runs even when the root was already listed, so building a folder again can pick up
    // subfolders that are new.
    if (recursive) pathlist_walksubfolders(path, pathlist_addsubfolder, list, path);
}

void path_addpath(short path, short recursive, long slot) {
    path_build(pathlist_search(), path, recursive);
    // Slot 0 means search the folder but keep no record; a negative slot takes the first free one.
    if (slot == 0) return;
    char name[PATH_NAME_MAX];
    if (path_topotentialname(path, "", name, 0) != 0) return;
    store_slot(slot, slash_form(name), none(), recursive);
}

// Type 0 is the start-up list, 1 the search path and 3 the help list. For another type nothing is
// entered and the answer is still 0.
short path_addnamed(long type, const char *folder, short recursive) {
    path_record r;
    short err = path_record_fromfolder(&r, folder);
    if (err) return err;
    short id = path_record_getid(&r);
    pathlist_entry **list = type == 0 ? pathlist_startup() : type == 1 ? pathlist_search()
                                                          : type == 3 ? pathlist_help()
                                                                      : nullptr;
    if (list) path_build(list, id, recursive);
    return 0;
}

long path_addfolders(atomarray *folders) {
    // Needs the cache from the second start-up stage, because path_isuntracked asks it about each
    // folder.
    if (!pathcache_searchpath() || !folders) return 0;
    long count = 0;
    atom *atoms = nullptr;
    if (atomarray_getatoms(folders, &count, &atoms) != KIV_ERR_NONE) return 0;
    long added = 0;
    for (long i = 0; i < count; ++i) {
        if (atoms[i].tag != atomtype_sym) continue;
        const char *name = atoms[i].value.s->name;
        short id = folder_id(name);
        // Tested anew for each folder, after the earlier ones were scanned. Given "/a" and then
        // "/a/b", the second is skipped if the walk of the first reached it.
        if (!id || !path_isuntracked(id)) continue;
        atom args[2];
        atom_setsym(&args[0], atoms[i].value.s);
        long n = 1;
        // The last part of the name becomes the slot's display name: "/data/sounds" is stored as
        // "sounds".
        if (const char *slash = std::strrchr(name, '/')) {
            atom_setsym(&args[1], gensym(slash + 1));
            n = 2;
        }
        // No slot number is passed, so a free slot is taken. With the table full the folder is
        // still searched and counted, only not kept in a slot.
        path_message_setsearchpath(n, args, true);
        ++added;
    }
    return added;
}

short path_getdefault(void) {
    pathlist_entry *first = *pathlist_default();
    return first ? first->path : 0;
}

void path_setdefault(short path, short recursive) {
    if (path >= 0) return;
    // The default stays as it is while a project or start-up context is current, so loading files
    // there does not move it.
    if (services().collectives.project_fromcontext()) return;
    if (in_startup_context()) return;
    // The old list goes first, because path_getdefault answers the first entry and would otherwise
    // keep giving the old folder.
    pathlist_freedefault();
    path_build(pathlist_default(), path, recursive);
}

// Climbs from path through its parents. A folder counts as inside itself, and an id of 0 on either
// side gives 0.
short path_isinside(short path, short outer) {
    if (!path || !outer) return 0;
    short current = path;
    // The bound ends the climb even if the parent links form a loop.
    for (int guard = 0; guard < 4096; ++guard) {
        if (current == outer) return 1;
        short parent = 0;
        if (path_getname(current, nullptr, &parent) != 0 || !parent) return 0;
        current = parent;
    }
    return 0;
}

// Compares only the last part of each folder's name, with case, and takes the first match in list
// order.
short nameinpath(const char *name, short *path) {
    if (!name || !*name) return short(0xffff);
    for (pathlist_entry *e = *pathlist_search(); e; e = e->next)
        if (leaf_of_folder(e->path) == name) {
            if (path) *path = e->path;
            return 0;
        }
    return short(0xffff);
}

short path_nameinpath(const char *name, short root, short *path) {
    if (!name || !*name) return short(0xffff);
    for (pathlist_entry *e = *pathlist_search(); e; e = e->next)
        if ((e->path == root || e->parent == root) && leaf_of_folder(e->path) == name) {
            if (path) *path = e->path;
            return 0;
        }
    return short(0xffff);
}

short path_sysnameinpath(const char *name, short *path) {
    if (!name || !*name) return short(0xffff);
    // The program's own folders are asked on disk before the search path, so a user folder of the
    // same name does not hide them.
    for (short folder : {g_resources, g_app}) {
        short sub = 0;
        if (folder && path_isfolder(folder, name, 1) && path_getpath(folder, name, &sub) == 0 && sub) {
            if (path) *path = sub;
            return 0;
        }
    }
    short support = 0;
    if (g_resources && path_isfolder(g_resources, "support", 1) &&
        path_getpath(g_resources, "support", &support) == 0 && path_nameinpath(name, support, path) == 0)
        return 0;
    return nameinpath(name, path);
}

short path_getprefstring(long type, long slot, symbol **out) {
    if (!out) return 0;
    symbol *folder = gensym("");
    if (type == 0) {
        folder = gensym("kiv-startup");
    } else if (type == 1) {
        if (!g_slots || g_slots->empty()) slots_make(16);
        long n = long(g_slots->size());
        // Out-of-range slots are clamped: in a table of 16, slot 0 reads slot 1 and slot 99 reads
        // slot 16.
        if (slot < 1) slot = 1;
        if (slot > n) slot = n;
        folder = (*g_slots)[size_t(slot - 1)].folder;
        if (folder == none()) {
            *out = folder;
            return 0;
        }
    } else if (type == 3) {
        folder = g_helpfolder ? g_helpfolder : gensym("");
    }
    if (folder->name[0] && folder != none() && type != 0) {
        char conformed[PATH_NAME_MAX];
        if (path_nameconform(folder->name, conformed, 3, 0) != 0)
            error("path_getprefstring: path_nameconform");
        else
            folder = gensym(conformed);
    }
    *out = folder;
    return folder == none() ? 1 : 0;
}

// Changes the stored record only and leaves the folder lists alone. A null folder becomes none(),
// which frees the slot for type 1; types other than 1 and 3 are ignored.
void path_setprefstring(long type, long slot, symbol *folder, long recursive, symbol *name) {
    if (!folder) folder = none();
    symbol *stored = folder == none() ? folder : slash_form(folder->name);
    if (type == 1)
        store_slot(slot, stored, name, recursive);
    else if (type == 3)
        g_helpfolder = stored;
}

sysmem_handle *path_listsearchpath(void) {
    sysmem_handle *h = sysmem_newhandle(0);  // empty: the lines follow
    if (!h) return nullptr;
    // One line for each entry in search order, subfolders included.
    for (pathlist_entry *e = *pathlist_search(); e; e = e->next) {
        std::string line = folder_name(e->path) + "\n";
        sysmem_ptrandhand(line.data(), h, line.size());
    }
    // The lines are appended without their terminators, so one is added here at the end.
    sysmem_nullterminatehandle(h);
    return h;
}

short locatefile_extended(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    if (!name) return 1;
    path_normalize_nfc(name);
    Services &sv = services();
    // The current collective is asked first, then the project. A project's miss ends the search
    // with -1, and the general search runs only when there is no project.
    if (sv.collectives.xpcoll_locatefromcontext(name, path, type, types, count) == 0) return 0;
    if (void *project = sv.collectives.project_fromcontext())
        return sv.collectives.project_locatefile(project, name, path, type, types, count, 0) == 0 ? 0 : short(0xffff);
    return locatefile_search(name, path, type, types, count, 0);
}
