// Projects: turning files and folders into items, the category folders, the
// folder rules shared with the search-path scan, and keeping the project
// folder organized (moving files into the folder of their category, removing
// emptied category folders, setting differing duplicates aside) with the
// folder watchers that drive it.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/sysfile.h"
#include "app/extprops.h"
#include "app/filedialogs.h"
#include "files/filetypes_internal.h"
#include "kiv/jpatcher.h"
#include "projects/project.h"

namespace kiv {

namespace {

// Turns files into project items and keeps the project folder sorted by category. project_additem
// refuses, reuses or creates an item and decides whether the file is copied into the project or
// its folder is kept. project_organize walks the folder tree, moves files into their category
// folders, and then rebuilds the path cache and the items' folder ids. Folder watchers are stopped
// around these changes and started again afterwards, so the code does not react to its own moves.
// The last part binds message names to these functions and holds the two Add File commands.
symbol *S(const char *s) { return gensym(s); }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

constexpr uint32_t kFold = 0x666f6c64;  // 'fold'

// Null means the system clock. Another source can be put in through project_setclock, which makes
// the names of the dated duplicates folders predictable.
project_clockfn g_clock = nullptr;

void local_now(std::tm *out) {
    if (g_clock) {
        g_clock(out);
        return;
    }
    std::time_t t = std::time(nullptr);
    localtime_r(&t, out);
}

// The watched folders, in slot order: the project folder, then these subfolders.
const char *const kWatched[kProjCategoryCount] = {"", "patchers", "media", "data", "code", "other"};

bool is_folder(short parent, const char *name) { return path_isfolder(parent, name, 0) != 0; }

// The kind of a file: its kind record's name, else "folder" or "file".
std::string kind_of(const char *name, short path) {
    symbol *k = nullptr;
    filekind_getname(name, path, &k);
    if (k && k->name[0]) return k->name;
    return is_folder(path, name) ? "folder" : "file";
}

bool has_valid_name(project *p) {
    if (p && p->name && p->name->name[0]) return true;
    object_warn(p, "project has invalid name (project_has_path()): what went wrong?");
    return false;
}

// A file called package.json is not enough: it must also be readable and hold both a name and a
// version. The dictionary read here is owned by this function and freed before it returns.
bool is_package_folder(short folder) {
    if (!path_exists(folder, "package.json")) return false;
    dictionary *d = nullptr;
    if (dictionary_read("package.json", folder, &d) != 0 || !d) return false;
    bool pkg = dictionary_hasentry(d, S("name")) && dictionary_hasentry(d, S("version"));
    object_free(d);
    return pkg;
}

// True when some search path slot of the project other than the project-folder
// slot names the folder or a folder inside it.
bool holds_slot_folder(project *p, short folder) {
    if (!p || !p->searchpaths) return false;
    long n = linklist_getsize(p->searchpaths);
    for (long i = 0; i < n; ++i) {
        auto *s = static_cast<projectsearchpath *>(linklist_getindex(p->searchpaths, i));
        // The project-folder slot is passed over because it would match the project folder itself,
        // and project_organize would then find its own root excluded. Slots without a folder are
        // passed over too.
        if (!s || s->projectfolder || !s->path) continue;
        if (s->path == folder || path_isinside(s->path, folder)) return true;
    }
    return false;
}

bool is_item(project *p, const char *name, projectentry **out = nullptr) {
    projectentry *e = nullptr;
    bool found = project_finditem(p, name, &e) == 0 && e;
    if (out) *out = found ? e : nullptr;
    return found;
}

// Equal when both files hold the same bytes.
bool same_content(short apath, const char *a, short bpath, const char *b) {
    // handle_file deletes one of the files when this is true, so each doubt counts as different: a
    // size that cannot be had, a failed open, a failed or short read. Two empty files are equal
    // without any reading.
    uint64_t as = 0, bs = 0;
    if (path_getfilesize(a, apath, &as) != 0 || path_getfilesize(b, bpath, &bs) != 0 || as != bs) return false;
    sysfile *fa = nullptr, *fb = nullptr;
    if (path_opensysfile(a, apath, &fa, 1) != 0) return false;
    if (path_opensysfile(b, bpath, &fb, 1) != 0) {
        sysfile_close(fa);
        return false;
    }
    bool same = true;
    // The files are compared in blocks of 65536 bytes. A file of 70000 bytes takes two rounds, the
    // second with the remaining 4464.
    std::vector<char> ba(65536), bb(65536);
    for (uint64_t left = as; left > 0 && same;) {
        long n = long(left < ba.size() ? left : ba.size());
        int64_t na = n, nb = n;
        if (sysfile_read(fa, &na, ba.data()) != 0 || sysfile_read(fb, &nb, bb.data()) != 0 || na != n || nb != n ||
            std::memcmp(ba.data(), bb.data(), size_t(n)) != 0)
            same = false;
        left -= uint64_t(n);
    }
    sysfile_close(fa);
    sysfile_close(fb);
    return same;
}

// The category folder inside the project folder, made when missing, without
// touching the watchers (the organize pass has stopped them already).
short category_folder_raw(project *p, const char *category) {
    short out = 0;
    if (path_getpath(p->folder, category, &out) == 0 && out) {
        // A category folder that is a link out of the project folder is
        // never written through.
        if (project_islink(p->folder, category) && !project_reallyinside(out, p->folder)) return 0;
        return out;
    }
    if (path_createfolder(p->folder, category, &out) != 0) return 0;
    return out;
}

// For a file, source is the folder holding it and target the category name. For a folder entry,
// source is the id of the emptied folder itself, which the caller removes from its parent.
struct OrganizeEntry {
    std::string name;
    short source;
    std::string target;  // empty for a folder entry
    bool folder;
};

// moved says that there was something to do, not how many files were moved: it is set to 1 even if
// a move then fails. empty tells the parent level that it may remove this folder if it has a
// category name.
struct FolderResult {
    long moved = 0;
    bool empty = false;
};

// A folder that cannot be opened counts as not empty, which keeps the organize pass from deleting
// it.
bool folder_is_empty(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return false;
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    bool empty = path_foldernextfile(it, &type, name, 1) == 0;
    path_closefolder(it);
    return empty;
}

// Brings one file into its category folder. If the name is free there the file is moved, and if
// the same bytes are already there this copy is deleted. If the contents differ, a copy from the
// project's root is set aside, while one from a subfolder stays and is reported.
void handle_file(project *p, const OrganizeEntry &en, const char *dupname) {
    const char *name = en.name.c_str();
    projectentry *e = nullptr;
    bool item = is_item(p, name, &e);
    // The watcher follows the file at its old place, so it goes before the move. watchpath is
    // cleared with it, because finditemlocation takes that folder as the item's place while a
    // watcher is set.
    if (item && e->watcher) {
        object_free(e->watcher);
        e->watcher = nullptr;
        e->watchpath = 0;
    }
    short target = category_folder_raw(p, en.target.c_str());
    if (!target) {
        object_warn(p, "%s is not moved: the folder %s cannot be made or leads out of the project folder", name,
                    en.target.c_str());
        return;
    }
    bool moved = false;
    if (!path_exists(target, name)) {
        moved = path_movefile(en.source, name, target, name) == 0;
        if (!moved) object_warn(p, "%s could not be moved into %s; it stays where it is", name, en.target.c_str());
    } else if (same_content(en.source, name, target, name)) {
        // The other copy holds the same bytes: this copy is dropped and the
        // one in the category folder kept.
        object_warn(p, "Multiple identical files named %s were found in the project folder. Merged to %s.", name,
                    en.target.c_str());
        moved = path_deletefile(name, en.source) == 0;
    } else if (en.source == p->folder) {
        // The copy goes to duplicates/<dupname> in the project folder. Both levels are made when
        // first needed, and the dated one is shared by the files of one organize pass.
        short dups = 0, dated = 0;
        if (path_getpath(p->folder, "duplicates", &dups) != 0 || !dups)
            if (path_createfolder(p->folder, "duplicates", &dups) != 0) dups = 0;
        if (dups && (path_getpath(dups, dupname, &dated) != 0 || !dated))
            if (path_createfolder(dups, dupname, &dated) != 0) dated = 0;
        // A copy already set aside under the same name is never replaced.
        if (dated && !path_exists(dated, name) && path_movefile(en.source, name, dated, name) == 0) {
            object_warn(p, "Multiple files named %s were found in the project folder. The copy in the root was disabled to %s.",
                        name, dupname);
            // The copy in the category folder is now the one in use, so a pinned item is pointed
            // at it and not at the copy set aside.
            if (item && e->path && e->path != kProjNoFolder) e->path = target;
        }
        return;
    } else {
        object_bug(p,
                   "Multiple files named %s were found in the project folder (this one in %s). Please remove or "
                   "rename any unused copies.",
                   name, en.target.c_str());
        return;
    }
    // A pinned item follows its file; other items are found again by search.
    if (moved && item && e->path && e->path != kProjNoFolder) e->path = target;
}

// Folder names that the project's walks never enter.
bool excluded_name(const char *name) {
    // The last two tests compare beginnings, 9 characters of "discarded" and 10 of "duplicates".
    // This covers the dated "duplicates_..." folders as well, so copies set aside are not sorted
    // back into the project.
    return name[0] == '.' || !std::strcmp(name, "CVS") || !std::strcmp(name, "_DeletedItems") ||
           !std::strncmp(name, "discarded", 9) || !std::strncmp(name, "duplicates", 10);
}

// checked: the caller has already found that the folder is neither a package
// nor holds another slot's folder.
FolderResult organize_folder(project *p, short folder, const char *foldername, const char *dupname, bool force,
                             bool checked = false) {
    // Works from the inside out: subfolders first, then this folder's own files, then the removals
    // and moves gathered on the way. Nothing is changed in this folder while it is being listed.
    // With force, files that are not project items are sorted too.
    FolderResult r;
    if (!force && (!has_valid_name(p) || !project_has_path(p))) return r;
    if (!checked && project_isexcludedfolder(p, folder, "", true)) return r;
    std::vector<OrganizeEntry> entries;
    std::vector<std::pair<std::string, short>> subs;
    std::vector<std::string> files;
    // One reading of the folder: the entries' kinds come with the listing.
    bool stop = false;
    if (path_folderiter *it = path_folderiter_open(folder)) {
        path_fileref ref;
        while (path_folderiter_next(&ref, it)) {
            const char *slash = std::strrchr(ref.name, '/');
            const char *name = slash ? slash + 1 : ref.name;
            // The stop entry may come last in the listing, so it is only noted here and applied
            // after the whole folder has been read. The folder's own files are sorted even when
            // its subfolders are not entered.
            stop = stop || !std::strcmp(name, ".kivignore") || !std::strcmp(name, "node_modules");
            // A link is left where it is and never followed: what it leads to
            // may lie outside the project folder.
            if (project_islink(folder, name)) continue;
            if (ref.flags & PATH_FILEREF_FOLDER)
                subs.emplace_back(name, 0);
            else
                files.emplace_back(name);
        }
        path_closefolder(it);
    } else {
        return r;
    }
    // A folder holding ".kivignore" or "node_modules" has none of its
    // subfolders entered.
    for (auto &s : subs) {
        if (stop) break;
        const char *name = s.first.c_str();
        short sub = 0;
        if (excluded_name(name) || s.first == "_ConsolidateTemp") continue;
        if (path_getpath(folder, name, &sub) != 0 || !sub) continue;
        // These are the two tests that checked stands for. They are made here for the subfolder,
        // and the recursive call skips them.
        if (is_package_folder(sub) || holds_slot_folder(p, sub)) continue;
        FolderResult fr = organize_folder(p, sub, name, dupname, force, true);
        r.moved += fr.moved;
        // An emptied folder is put down for removal only if it bears a category name. Other
        // folders stay even when nothing is left in them.
        if (fr.empty && project_iscategoryfoldername(name)) entries.push_back({s.first, sub, "", true});
    }
    for (const std::string &f : files) {
        const char *name = f.c_str();
        // The project file, package.json, openactions.txt, names containing ".akvd" and names
        // starting with a dot keep their place, even with force.
        if (name[0] == '.' || f == "openactions.txt" || f.find(".akvd") != std::string::npos ||
            f.find(".kivproj") != std::string::npos || f == "package.json")
            continue;
        if (!force && !is_item(p, name)) continue;
        void *cat = project_categoryforkind(kind_of(name, folder).c_str());
        if (!cat) continue;
        const char *catname = project_categoryname(cat)->name;
        // Only the folder directly holding the file is compared, by name. A patcher in "patchers"
        // stays, while one in "patchers/sub" is moved up into "patchers".
        if (std::strcmp(catname, foldername) != 0) entries.push_back({f, folder, catname, false});
    }
    if (!entries.empty()) {
        r.moved = 1;
        for (const OrganizeEntry &en : entries) {
            if (en.folder) {
                // Tested again because a later subfolder's pass may have moved a file into this
                // one since it was found empty. If a removed category folder is needed after that,
                // category_folder_raw makes it again.
                if (folder_is_empty(en.source)) path_deleteitem_shell(folder, en.name.c_str());
            } else {
                handle_file(p, en, dupname);
            }
        }
    }
    // Only a pass that moved or removed something can have emptied the folder.
    r.empty = (subs.empty() && files.empty()) || (r.moved && folder_is_empty(folder));
    return r;
}

}  // namespace

void project_setclock(project_clockfn fn) { g_clock = fn; }
void project_localnow(std::tm *out) { local_now(out); }

// Upper case A to Z in the given name is lowered before the comparison, so a folder "Patchers"
// counts as the category "patchers".
bool project_iscategoryfoldername(const char *name) {
    if (!name) return false;
    std::string low;
    for (const char *c = name; *c; ++c) low.push_back(char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (void *c = project_category(i))
            if (low == project_categoryname(c)->name) return true;
    return false;
}

// An empty name asks about the folder parent itself, and the rules on names and stop entries are
// then skipped. Without check only those cheap rules are used. With it, packages and folders
// holding another search path slot are excluded too.
bool project_isexcludedfolder(project *p, short parent, const char *name, bool check) {
    if (!name) name = "";
    if (name[0]) {
        if (excluded_name(name)) return true;
        if (project_folderhasstop(parent)) return true;
    }
    if (!check) return false;
    short sub = parent;
    // A folder that cannot be resolved is reported as not excluded, as there is nothing in it to
    // examine.
    if (name[0] && (path_getpath(parent, name, &sub) != 0 || !sub)) return false;
    if (is_package_folder(sub)) return true;
    return p && holds_slot_folder(p, sub);
}

// Gives the folder of a category inside the project, made when missing, or 0 if there is none to
// use. A link that leads out of the project folder counts as none, so files are not written
// outside it.
short project_categoryfolder(project *p, void *category) {
    if (!category || !has_valid_name(p) || !project_has_path(p)) return 0;
    const char *name = project_categoryname(category)->name;
    short out = 0;
    if (path_getpath(p->folder, name, &out) == 0 && out) {
        if (project_islink(p->folder, name) && !project_reallyinside(out, p->folder)) {
            object_warn(p, "the folder %s leads out of the project folder: nothing is put there", name);
            return 0;
        }
        return out;
    }
    // The watchers are stopped so that the new folder does not set off an organize pass. Starting
    // them again also creates the watcher for the new folder, which had none while it was missing.
    project_stopwatchers(p);
    if (path_createfolder(p->folder, name, &out) != 0) out = 0;
    project_startwatchers(p);
    return out;
}

// Copies the file into its category folder and leaves the original in place. If it already lies
// there, nothing is copied. The path cache is rebuilt at the end because project_locateincache
// would not know the new copy otherwise.
short project_localizefile(project *p, void *category, const char *name, short path, short *newpath) {
    if (newpath) *newpath = 0;
    short target = project_categoryfolder(p, category);
    if (!target) return -1;
    if (target != path && path_copyfile(path, name, target, name) != 0) return -1;
    if (newpath) *newpath = target;
    project_buildpathcache(p);
    return 0;
}

// Returns 1 only if a new item was stored. A refused file gives 0, and so does one that is already
// an item, with out left null in both cases. The position names the item before which the new one
// is to stand.
long project_additem(project *p, const char *name, short path, symbol *position, projectentry **out) {
    if (out) *out = nullptr;
    if (!p || !name || !name[0]) return 0;
    if (path > 0) return 0;  // a file inside an open collective
    std::string kind = kind_of(name, path);
    void *cat = project_categoryforkind(kind.c_str());
    if (!cat) return 0;
    if (!std::strcmp(project_categoryname(cat)->name, "externals")) {
        symbol *f = externalproperties_get(S(name), path, S("t31factoryexternal"));
        if (f && !std::strcmp(f->name, "yes")) {
            object_warn(p, "%s: cannot add T31 factory externals to projects", name);
            return 0;
        }
        symbol *x = externalproperties_get(S(name), path, S("t31excludefromcollectives"));
        if (x && !std::strcmp(x->name, "yes")) {
            object_warn(p, "%s: cannot add excluded external to projects", name);
            return 0;
        }
    }
    projectentry *old = nullptr;
    if (project_finditem(p, name, &old) == 0 && old) {
        // An item whose file is present is kept and at most marked as explicitly added. One marked
        // missing is removed, and the new item takes its place.
        if (!old->missing) {
            if (!old->explicit_) {
                old->explicit_ = 1;
                if (p->updateqelem) qelem_set(p->updateqelem);
            }
            return 0;
        }
        project_removeitem(p, old, true);
    }
    long local = 0;
    // folder is where the file lies for this call, while pin is the folder stored in the item. A
    // pin of 0 means that the file is searched for whenever it is needed.
    short pin = 0, folder = path;
    if (project_has_path(p) && p->autolocalize) {
        short found = 0;
        // With autolocalize, a file of the same name anywhere in the searched project folder is
        // taken instead of copying the given one. The contents are not compared. If a needed copy
        // fails, no item is made.
        if (project_findfileinfolder(name, p->folder, &found) != 0) {
            short moved = 0;
            if (project_localizefile(p, cat, name, path, &moved) != 0) return 0;
            folder = moved;
        } else {
            folder = found;
        }
        local = 1;
    } else {
        char search[PATH_NAME_MAX];
        std::snprintf(search, sizeof search, "%s", name);
        short found = 0;
        uint32_t type = 0;
        // If the general search finds nothing, or a file in another folder, the item has to be
        // local, since a global look-up would lead to the wrong file. The pin is left out when the
        // project's own folders already lead to this one.
        if (locatefile_search(search, &found, &type, nullptr, 0, 0) != 0 || found != path) {
            local = 1;
            short infolder = 0;
            if (project_locateinfolders(p, name, &infolder, false) != 0 || infolder != path) pin = path;
        } else if (path && path != kProjNoFolder) {
            // Found by the general search where it lies now, but that search
            // may not reach the folder in the next session (the folder of a
            // patcher open now, the working folder): the item keeps the folder
            // too, so that the project finds the file there after a reopen.
            pin = path;
        }
    }
    dictionary *d = project_getcategorydict(p, cat);
    long toplevel = 0;
    if (!std::strcmp(project_categoryname(cat)->name, "patchers") && d) {
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &n, &keys) == 0) dictionary_freekeys(d, n, keys);
        // The first patcher of a project becomes a top-level one. The keys are counted before
        // project_storeitem, as the new entry would otherwise be included.
        toplevel = n == 0;
    }
    projectentry *e = project_createitemfromfile(p, name, folder, local, toplevel, pin);
    if (!e) return 0;
    if (project_storeitem(p, e) != 0) {
        // Once stored, the item belongs to the project. One that could not be stored has to be
        // freed here.
        project_freeitem(p, e);
        return 0;
    }
    if (position && position->name[0] && d && position != e->name) {
        // Entries keep insertion order: the keys from the position on are
        // taken out and appended again after the new item.
        long n = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
            long at = -1;
            for (long i = 0; i < n && at < 0; ++i)
                if (keys[i] == position) at = i;
            // With keys A B C, a new N and position B, the dictionary holds A B C N at this point.
            // B and C are taken out and appended again and N is skipped, which gives A N B C. An
            // unknown position leaves at at -1, and the new item stays last.
            for (long i = at; at >= 0 && i < n; ++i) {
                if (keys[i] == e->name) continue;
                void *v = nullptr;
                if (dictionary_getobject(d, keys[i], &v) != 0 || !v) continue;
                dictionary_chuckentry(d, keys[i]);
                dictionary_appendobject_flags(d, keys[i], v, 1);
            }
            dictionary_freekeys(d, n, keys);
        }
    }
    project_setitemwatcher(p, e, folder);
    if (out) *out = e;
    return 1;
}

// Adds the files of a folder and, by recursion, of its subfolders. Refused files and unreachable
// subfolders do not stop the run; -1 means that this folder could not be opened. The listing is
// closed before files are added, since adding may copy files into the project folder.
long project_addfolder(project *p, short path) {
    void *it = path_openfolder(path);
    if (!it) return -1;
    std::vector<std::pair<std::string, bool>> entries;
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, name, 1)) entries.emplace_back(name, type == kFold);
    path_closefolder(it);
    for (const auto &en : entries) {
        if (!en.second) {
            project_additem(p, en.first.c_str(), path, nullptr, nullptr);
            continue;
        }
        short sub = 0;
        if (path_getpath(path, en.first.c_str(), &sub) != 0 || !sub)
            cpost("project_addfolder: could not add path %s\n", en.first.c_str());
        else
            project_addfolder(p, sub);
    }
    return 0;
}

// Returns nonzero if entries were worked on. While items are open it does nothing unless forced.
// It expects to be called again once they are closed, as project_closeitemwindow does.
long project_organize(project *p, bool force) {
    if (!p || !p->name || !p->name->name[0] || !project_has_path(p)) return 0;
    if (p->openitems > 0 && !force) return 0;
    project_stopwatchers(p);
    std::tm t{};
    local_now(&t);
    char dupname[64];
    // The fields are padded with zeros, so the folder names sort by time. tm_year counts from 1900
    // and tm_mon from 0, hence the two additions: a tm_mon of 0 is printed as 01.
    std::snprintf(dupname, sizeof dupname, "duplicates_%.4u-%.2u-%.2u_%.2u-%.2u-%.2u", unsigned(t.tm_year + 1900),
                  unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
                  unsigned(t.tm_sec));
    FolderResult r = organize_folder(p, p->folder, p->name->name, dupname, force);
    // Moves leave both the path cache and the items' folder ids out of date, so both are renewed
    // before the watchers start again.
    if (r.moved) {
        project_buildpathcache(p);
        project_updateallpathids(p);
    }
    project_startwatchers(p);
    return r.moved;
}

// Brings the watchers in line with the folders that exist: one is made for a new folder, and the
// one of a vanished folder is freed. It does nothing unless the project organizes itself, so
// calling it after project_stopwatchers is harmless for other projects.
void project_startwatchers(project *p) {
    if (!p || !p->autoorganize || p->freeing || !project_has_path(p)) return;
    for (int i = 0; i < kProjCategoryCount; ++i) {
        // A reference to the slot, so that freeing and creating below update the project's own
        // array. The index is the same as in kWatched.
        void *&w = p->folderwatchers[i];
        bool exists = !kWatched[i][0] || is_folder(p->folder, kWatched[i]);
        if (!exists) {
            if (w) object_free(w);
            w = nullptr;
            continue;
        }
        if (!w) w = filewatcher_new(p, p->folder, kWatched[i]);
        if (w) filewatcher_start(w);
    }
}

// Watchers are stopped but kept, and project_startwatchers uses the same objects again.
void project_stopwatchers(project *p) {
    if (!p) return;
    for (void *w : p->folderwatchers)
        if (w) filewatcher_stop(w);
}

// Returns 0 when the item is closed and 2 when its window stayed open, in which case the item
// keeps its object and its watcher. The patcher of a device project itself is not closed, only
// saved if it has changes.
long project_closeitemwindow(project *p, projectentry *e, void *, void *) {
    if (e->object) {
        if (!project_isdeviceproject(p) || e->patcher != p->devicepatcher) {
            void *obj = e->object;
            // The project detaches before the close message, so it is not notified of a closing it
            // started itself. If the object is still alive afterwards, the window refused to close
            // and the project attaches again.
            object_detach_byptr(p, obj);
            object_method(obj, S("wclose"));
            if (object_is_valid(obj) && e->object == obj) {
                object_attach_byptr(p, obj);
                return 2;
            }
            e->object = nullptr;
            e->reopen = 1;
            // The count goes down before project_organize is called, because that function does
            // nothing while items are open. Closing the last one thus sets off the sorting that
            // had to wait.
            if (p->openitems > 0) --p->openitems;
            if (p->autoorganize) project_organize(p, false);
        } else if (object_attr_getlong(e->object, S("dirty"))) {
            void *view = object_method(e->object, S("getfirstview"));
            if (view) object_method(view, S("rawsave"));
        }
        project_dropreferences(p, e);
    }
    if (e->watcher) {
        object_free(e->watcher);
        e->watcher = nullptr;
        e->watchpath = 0;
    }
    return 0;
}

// ---- messages ----

namespace {

long m_add(project *p, symbol *name, long path) {
    if (!name) return -1;
    // project_additem answers 1 or 0, while the message answers 0 for success and -1 for failure.
    // Adding a file that is already an item gives -1 here.
    return project_additem(p, name->name, short(path), nullptr, nullptr) ? 0 : -1;
}

long m_addfolder(project *p, long path) { return project_addfolder(p, short(path)); }

// Copies a file into the category folder of its kind without making an item of it. A file of the
// same name that is already there is never overwritten, and with bit 1 of flags set nothing is
// done.
void receive_file(project *p, long flags, const char *name, short path) {
    if (flags & 1) return;
    if (!name || !name[0]) return;
    void *cat = project_categoryforkind(kind_of(name, path).c_str());
    if (!cat || !project_has_path(p)) return;
    short target = project_categoryfolder(p, cat);
    if (!target || path_exists(target, name)) return;
    if (path_copyfile(path, name, target, name) == 0) project_buildpathcache(p);
}

void m_addfile(project *p, long flags, symbol *name, long path) {
    if (name) receive_file(p, flags, name->name, short(path));
}

void m_addfilename(project *p, long flags, symbol *name) {
    if (!name) return;
    // Works on a copy, since project_locatefile rewrites the name to what it found. The flags of
    // the message go to receive_file and not to the look-up, which runs with 0.
    char found[PATH_NAME_MAX];
    std::snprintf(found, sizeof found, "%s", name->name);
    short path = 0;
    uint32_t type = 0;
    if (project_locatefile(p, found, &path, &type, nullptr, 0, nullptr, 0) == 0) receive_file(p, flags, found, path);
}

long m_getpathforfilekind(project *p, symbol *kind) {
    if (!kind || !project_has_path(p)) return 0;
    void *cat = project_categoryforkind(kind->name);
    // Asking for the folder can create it, because project_categoryfolder makes a missing one.
    return cat ? project_categoryfolder(p, cat) : 0;
}

void m_ignore(project *) {}

kiv_err m_clone(project *p, symbol *, long argc, atom *argv, atom *rv) {
    // The result is set to a null object first, so the caller finds a defined value after each
    // failure. The name must be a symbol; without a second argument the folder is 0.
    atom_setobj(rv, nullptr);
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return KIV_ERR_GENERIC;
    short folder = argc > 1 ? short(atom_getlong(argv + 1)) : 0;
    atom_setobj(rv, project_clone(p, argv[0].value.s->name, folder));
    return KIV_ERR_NONE;
}

// With an out handle: the frozen device of a device project (its collective's
// bytes). Without one, a collective is not built here.
long m_buildtohandle(project *p, sysmem_handle **out, void *, void *) {
    if (out) return project_builddevice(p, out);
    error("building collectives is not supported");
    return -1;
}

}  // namespace

// Binds message names to the functions above when the class is set up. The argument types given
// here must agree with the parameters of each function, because calls are made by them.
void project_addorganizemessages(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    class_addmethod(c, as_method(&m_add), "add", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&m_addfolder), "addfolder", atomtype_long, 0);
    class_addmethod(c, as_method(&m_addfile), "addfile", atomtype_long, atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&m_addfile), "addfiletype", atomtype_long, atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&m_addfilename), "addfilename", atomtype_long, atomtype_sym, 0);
    for (const char *n : {"addpathname", "copyfolder", "makefolder", "addpackage"})
        class_addmethod(c, as_method(&m_ignore), n, atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_getpathforfilekind), "getpathforfilekind", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_clone), "clone", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_buildtohandle), "buildtohandle", atomtype_cant, 0);
    // The plus sign turns the lambda into a plain function pointer, which as_method needs. This
    // works only as long as the lambda captures nothing.
    class_addmethod(c, as_method(+[](project *p) { project_consolidate(p, true); }), "consolidate", 0);
    class_addmethod(c, as_method(+[](project *p) { project_consolidate(p, false); }), "deconsolidate", 0);
    class_addmethod(c, as_method(+[](project *p) { project_snapshot(p); }), "snapshot", 0);
}

}  // namespace kiv

// ---- Add Existing File and Add New File ----

namespace kiv {

// Offers a file dialog and adds the chosen files. A cancelled dialog changes nothing. Afterwards
// the project is saved even if some files were refused, and the list of choices is freed here.
void project_addexistingfile(project *p) {
    if (!p) return;
    linklist *chosen = nullptr;
    open_promptset("Add Existing File");
    if (filedialog_shownative(&chosen, 2) != 0 || !chosen) return;
    long n = linklist_getsize(chosen);
    for (long i = 0; i < n; ++i) {
        auto *item = static_cast<filedialog_item *>(linklist_getindex(chosen, i));
        if (item && item->path) project_additem(p, item->name, item->path, nullptr, nullptr);
    }
    object_free(chosen);
    project_savefile(p);
    if (p->updateqelem) qelem_set(p->updateqelem);
}

// Asks for a name and place, writes an empty file there, adds it as an item and opens it. The
// order matters: the file must exist before project_additem examines it, and the item must exist
// before it can be opened.
void project_addnewfile(project *p, void *category) {
    if (!p) return;
    char name[PATH_NAME_MAX] = "New File.kivpat";
    const uint32_t types[2] = {fourcc("JSON"), fourcc("TEXT")};
    uint32_t type = 0;
    short folder = 0;
    dialog_setkey(fourcc("pspj"));
    saveas_promptset("Add New File");
    if (has_valid_name(p) && project_has_path(p)) {
        // Without a category the dialog starts in the project folder. With one it starts in the
        // category's folder, which may be created for this purpose.
        short start = category ? project_categoryfolder(p, category) : p->folder;
        if (start) saveasdialog_pathset(start, 1);
    }
    if (saveasdialog_extended(name, &folder, &type, types, 2) != 0 || !folder) return;
    symbol *kind = nullptr;
    filekind_getkind(name, type, &kind);
    std::string k = kind && kind->name[0] ? kind->name : "file";
    // Only a file saved directly into the project folder is sent on to the folder of its category.
    // Any other choice of the user is respected, and so is the root when there is no category
    // folder.
    if (project_has_path(p) && folder == p->folder)
        if (short cat = project_categoryfolder(p, project_categoryforkind(k.c_str()))) folder = cat;
    bool patcher = k == "patcher" || k == "helpfile";
    if (patcher) {
        // A patcher cannot be an empty file, so a new one is built, saved and freed. The patcher
        // the user sees is loaded from that file later by project_openitem.
        void *made = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        if (!made) return;
        kiv_err saved = jpatcher_saveto(made, nullptr, name, folder);
        object_free(made);
        if (saved != KIV_ERR_NONE) {
            object_error(p, "could not create file %s", name);
            return;
        }
    } else {
        sysfile *f = nullptr;
        // An existing file is opened and cut to length 0; a missing one is created with the chosen
        // type, or TEXT if there is none. The handle is closed in both cases before the result is
        // examined.
        bool ok = path_exists(folder, name) ? path_opensysfile(name, folder, &f, 3) == 0 && f &&
                                                  sysfile_seteof(f, 0) == KIV_ERR_NONE
                                            : path_createsysfile(name, folder, type ? type : fourcc("TEXT"), &f) == 0;
        if (f) sysfile_close(f);
        if (!ok) {
            object_error(p, "could not create file %s", name);
            return;
        }
    }
    // Rebuilt before the item is added, so that project_locateinfolders inside project_additem can
    // find the new file and need not pin its folder.
    project_buildpathcache(p);
    projectentry *e = nullptr;
    if (project_additem(p, name, folder, nullptr, &e) != 1 || !e) return;
    project_updatewatchers(p, false);
    project_openitem(p, e, true);
    // Opening may leave the item without an object, hence the test. A new patcher is unlocked so
    // that it can be edited at once.
    if (patcher && e->object)
        if (void *view = jpatcher_get_firstview(e->object)) object_attr_setlong(view, S("locked"), 0);
    project_savefile(p);
    if (p->updateqelem) qelem_set(p->updateqelem);
}

}  // namespace kiv
