// Projects: consolidating (every item into its category folder, everything
// else set aside in "_DeletedItems"), deconsolidating (project copies of
// files found elsewhere set aside) and cloning a project folder.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/path_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "app/filedialogs.h"
#include "files/tempfiles.h"
#include "kiv/linklist.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kFold = 0x666f6c64;  // 'fold'
const char *const kTemp = "_ConsolidateTemp";
const char *const kDeleted = "_DeletedItems";

short subfolder(short parent, const char *name, bool create) {
    short out = 0;
    if (path_getpath(parent, name, &out) == 0 && out) return out;
    if (!create || path_createfolder(parent, name, &out) != 0) return 0;
    return out;
}

bool never_moved(const char *name) {
    return name[0] == '.' || !std::strcmp(name, "openactions.txt") || std::strstr(name, ".akvd") ||
           std::strstr(name, ".kivproj") || !std::strcmp(name, "package.json");
}

// A name not yet used in the folder: "notes.txt", else "notes-2.txt", "notes-3.txt"...
std::string free_name(short folder, const std::string &name) {
    if (!path_exists(folder, name.c_str())) return name;
    size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 2; n < 100000; ++n) {
        std::string candidate = base + "-" + std::to_string(n) + suffix;
        if (!path_exists(folder, candidate.c_str())) return candidate;
    }
    return "";
}

void *category_of(projectentry *e) { return project_categoryforkind(e->kind); }

bool is_device_item(project *p, projectentry *e) {
    return project_isdeviceproject(p) && e->patcher && e->patcher == p->devicepatcher;
}

// Is the folder "at" inside the project folder below an excluded folder?
bool below_excluded(project *p, short at) {
    char root[PATH_NAME_MAX], full[PATH_NAME_MAX];
    if (path_topathname(p->folder, "", root) != 0 || path_topathname(at, "", full) != 0) return false;
    std::string r = root, f = full;
    while (!r.empty() && r.back() == '/') r.pop_back();
    while (!f.empty() && f.back() == '/') f.pop_back();
    if (f.compare(0, r.size(), r) != 0 || f.size() <= r.size()) return false;
    std::string rest = f.substr(r.size() + 1);
    short parent = p->folder;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (project_isexcludedfolder(p, parent, part.c_str(), true)) return true;
        short next = subfolder(parent, part.c_str(), false);
        if (!next) return false;
        parent = next;
        start = end + 1;
    }
    return false;
}

void reopen_if_asked(project *p, projectentry *e) {
    if (!e->reopen) return;
    e->reopen = 0;
    project_openitem(p, e, true);
}

struct Pass {
    short temp;
    // The copies a consolidation makes, written together after the walk (one
    // wait for the disk for all of them), and the item of each.
    std::vector<path_copy_job> copies;
    std::vector<projectentry *> copied;
    std::set<std::pair<short, std::string>> planned;  // folder and name of each copy
    // Whether a folder lies in the temporary folder (bit 0 known, bit 1 the
    // answer) and in the project folder (bits 2 and 3): items share a few
    // folders, and each answer walks the folder's ancestors in the file system.
    std::map<short, int> inside;
    bool in(short at, short outer, int shift) {
        int &known = inside[at];
        if (!(known & (1 << shift))) known |= (1 << shift) | ((at == outer || path_isinside(at, outer)) << (shift + 1));
        return known & (2 << shift);
    }
    bool in_temp(short at) { return in(at, temp, 0); }
    // Each category's folder, found (or made) once per pass.
    std::map<void *, short> categories;
    short category_folder(project *p, void *cat) {
        auto it = categories.find(cat);
        if (it != categories.end()) return it->second;
        short folder = project_categoryfolder(p, cat);
        if (folder) categories.emplace(cat, folder);
        return folder;
    }
    bool in_project(project *p, short at) { return in(at, p->folder, 2); }
};

long consolidate_item(project *p, projectentry *e, void *, void *arg) {
    auto *pass = static_cast<Pass *>(arg);
    if (is_device_item(p, e)) return 0;
    char name[PATH_NAME_MAX];
    short at = 0;
    long local = e->local;
    if (project_locateitem(p, e, name, &at, &local) != 0 || !at) return 0;
    void *cat = category_of(e);
    bool placed = false;
    short target = 0;
    // A file reached through a link out of the project is copied, never moved.
    const bool in_temp = pass->in_temp(at) && project_reallyinside(at, pass->temp);
    if (in_temp) {
        target = pass->category_folder(p, cat);
        placed = target && path_movefile(at, name, target, name) == 0;
        if (!placed)
            object_error(p, "consolidate: %s could not be moved into %s; it is kept", name,
                         project_categoryname(cat)->name);
    } else if (pass->in_project(p, at)) {
        if (below_excluded(p, at)) {
            e->localchanged = 0;
            e->path = 0;
            e->local = 1;
            return 0;
        }
    }
    if (!placed && !in_temp) {
        target = pass->category_folder(p, cat);
        // The cache is rebuilt once after the walk: each copy is an item's own
        // file. Copies are made after the walk, all at once; the item is
        // watched in its folder once its copy is there.
        // A link at the copy's name is never written through.
        if (target && target != at && project_islink(target, name)) {
            object_error(p, "consolidate: a link stands at %s in %s; %s is not copied", name,
                         project_categoryname(cat)->name, name);
        } else if (target && target != at && !path_exists(target, name) &&
                   pass->planned.emplace(target, name).second) {
            pass->copies.push_back(path_copy_job{at, name, target, name, 0});
            pass->copied.push_back(e);
        }
    }
    if (placed) {
        project_setitemwatcher(p, e, target);
        reopen_if_asked(p, e);
    }
    e->localchanged = 0;
    e->path = 0;
    e->local = 1;
    return 0;
}

long deconsolidate_item(project *p, projectentry *e, void *, void *arg) {
    auto *pass = static_cast<Pass *>(arg);
    if (is_device_item(p, e)) return 0;
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", e->name->name);
    short found = 0;
    uint32_t type = 0;
    long local = e->local;
    short gave = 0;
    if (project_locatefile(p, name, &found, &type, nullptr, 0, &local, 0) == 0 && found) {
        e->local = local;
        gave = found;
    } else if (project_findfileinfolder(e->name->name, pass->temp, &found) == 0 && found) {
        short target = project_categoryfolder(p, category_of(e));
        if (target && path_copyfile(found, e->name->name, target, e->name->name) == 0) {
            project_buildpathcache(p);
            // The gathered copy goes; a file reached through a link out of
            // the project is not the project's to delete.
            if (project_reallyinside(found, pass->temp)) path_deletefile(e->name->name, found);
            gave = target;
        } else {
            object_error(p, "deconsolidate: %s could not be copied into its category folder; it is kept",
                         e->name->name);
        }
    }
    if (gave) {
        project_setitemwatcher(p, e, gave);
        reopen_if_asked(p, e);
        e->localchanged = 0;
    }
    return 0;
}

projectsearchpath *folder_slot(project *p) {
    if (!p->searchpaths) return nullptr;
    long n = linklist_getsize(p->searchpaths);
    for (long i = 0; i < n; ++i) {
        auto *s = static_cast<projectsearchpath *>(linklist_getindex(p->searchpaths, i));
        if (s && s->projectfolder) return s;
    }
    return nullptr;
}

// Puts an entry of the temporary folder back into the project folder, where
// it was gathered from; true when it is there.
bool put_back(project *p, short temp, const char *name) {
    if (!path_exists(p->folder, name) && path_movefile(temp, name, p->folder, name) == 0) return true;
    object_error(p, "consolidate: %s could not be put back into the project folder; it is kept in %s", name, kTemp);
    return false;
}

// Sets aside what is left in the temporary folder; nothing in "_DeletedItems"
// is replaced. A whole folder is moved as it is (links inside it stay links);
// only when that fails is it copied, and deleted only after a whole copy.
// What can be neither moved nor copied goes back into the project folder.
long empty_temp(project *p, short temp) {
    long setaside = 0;
    std::vector<std::pair<std::string, bool>> entries;
    if (void *it = path_openfolder(temp)) {
        uint32_t type = 0;
        char name[PATH_NAME_MAX];
        while (path_foldernextfile(it, &type, name, 1)) entries.emplace_back(name, type == kFold);
        path_closefolder(it);
    }
    short deleted = 0;
    for (const auto &en : entries) {
        const char *name = en.first.c_str();
        short sub = en.second ? subfolder(temp, name, false) : 0;
        bool empty = false;
        if (en.second && sub) {
            void *it = path_openfolder(sub);
            uint32_t type = 0;
            char n[PATH_NAME_MAX];
            empty = it && !path_foldernextfile(it, &type, n, 1);
            if (it) path_closefolder(it);
        }
        if (en.second && empty) {
            path_deleteitem_shell(temp, name);
            continue;
        }
        if (!deleted) {
            deleted = subfolder(p->folder, kDeleted, true);
            // Set aside inside the project folder only.
            if (deleted && project_islink(p->folder, kDeleted) && !project_reallyinside(deleted, p->folder)) {
                object_error(p, "consolidate: %s leads out of the project folder: nothing is set aside there",
                             kDeleted);
                deleted = 0;
            }
        }
        std::string to = deleted ? free_name(deleted, en.first) : std::string();
        if (to.empty()) {
            object_error(p, "consolidate: %s could not be set aside in %s", name, kDeleted);
            put_back(p, temp, name);
            continue;
        }
        if (path_movefile(temp, name, deleted, to.c_str()) == 0) {
            ++setaside;
            continue;
        }
        if (en.second && sub && !project_islink(temp, name)) {
            short copy = 0;
            if (path_copyfolder(sub, deleted, to.c_str(), 1, &copy) == 0) {
                path_deleteitem_shell(temp, name);
                ++setaside;
                continue;
            }
        }
        object_error(p, "consolidate: %s could not be set aside in %s", name, kDeleted);
        put_back(p, temp, name);
    }
    return setaside;
}

bool folder_empty(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return false;
    uint32_t type = 0;
    char n[PATH_NAME_MAX];
    bool empty = !path_foldernextfile(it, &type, n, 1);
    path_closefolder(it);
    return empty;
}

bool leaf_name(const char *name) {
    if (!name || !name[0] || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    for (const char *c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':' || (unsigned char)*c < 0x20) return false;
    return true;
}

}  // namespace

void project_consolidate(project *p, bool consolidate, bool report) {
    if (!p) return;
    if (!p->name || !p->name->name[0]) {
        object_warn(p, "project has invalid name (project_has_path()): what went wrong?");
        return;
    }
    if (!project_has_path(p)) return;
    char organized = p->autoorganize;
    if (project_foreachitem(p, &project_closeitemwindow, nullptr) != 0) return;
    if (organized) {
        p->autoorganize = 0;
        project_updatewatchers(p, false);
        project_freewatchers(p);
    }
    Pass pass;
    long copied = 0;
    pass.temp = subfolder(p->folder, kTemp, true);
    if (!pass.temp) {
        p->autoorganize = organized;
        return;
    }
    std::vector<std::string> gathered;
    if (void *it = path_openfolder(p->folder)) {
        uint32_t type = 0;
        char name[PATH_NAME_MAX];
        while (path_foldernextfile(it, &type, name, 1)) {
            // A link stays where it is: what it leads to is not the project's.
            if (project_islink(p->folder, name)) continue;
            if (type == kFold) {
                if (!std::strcmp(name, kTemp) || project_isexcludedfolder(p, p->folder, name, true)) continue;
                // A folder that asks to be ignored (".kivignore") stays where it is.
                short sub = subfolder(p->folder, name, false);
                if (sub && project_folderhasstop(sub)) continue;
            } else if (never_moved(name)) {
                continue;
            }
            gathered.emplace_back(name);
        }
        path_closefolder(it);
    }
    for (const std::string &g : gathered)
        if (path_movefile(p->folder, g.c_str(), pass.temp, g.c_str()) != 0)
            object_error(p, "consolidate: %s could not be gathered; it stays in the project folder", g.c_str());
    if (consolidate) {
        project_buildpathcache(p);
        project_foreachitem(p, &consolidate_item, &pass);
        path_copyfiles(&pass.copies);
        for (size_t i = 0; i < pass.copies.size(); ++i) {
            if (pass.copies[i].result != 0) {
                char dest[PATH_NAME_MAX];
                if (path_topathname(pass.copies[i].dstpath, "", dest) != 0) dest[0] = 0;
                object_error(p, "consolidate: %s could not be copied into %s", pass.copies[i].srcname.c_str(), dest);
                continue;
            }
            project_setitemwatcher(p, pass.copied[i], pass.copies[i].dstpath);
            reopen_if_asked(p, pass.copied[i]);
            ++copied;
            if (report) {
                char from[PATH_NAME_MAX], to[PATH_NAME_MAX];
                if (path_topathname(pass.copies[i].srcpath, pass.copies[i].srcname.c_str(), from) != 0) from[0] = 0;
                if (path_topathname(pass.copies[i].dstpath, "", to) != 0) to[0] = 0;
                post("consolidate: copied %s into %s", from, to);
            }
        }
    } else {
        projectsearchpath *slot = folder_slot(p);
        if (slot) slot->enabled = 0;
        project_buildpathcache(p);
        project_foreachitem(p, &deconsolidate_item, &pass);
        if (slot) slot->enabled = 1;
    }
    project_freepathcache(p);
    long setaside = empty_temp(p, pass.temp);
    // Only an emptied temporary folder goes: what is left in it is the user's.
    if (folder_empty(pass.temp))
        path_deleteitem_shell(p->folder, kTemp);
    else
        object_error(p, "consolidate: %s still holds files that could not be set aside; it is kept", kTemp);
    project_buildpathcache(p);
    project_updateallpathids(p);
    if (organized) {
        p->autoorganize = 1;
        project_updatewatchers(p, false);
    }
    if (p->updateqelem) qelem_set(p->updateqelem);
    if (report && consolidate)
        post("project %s consolidated: %ld %s copied into the project folder, %ld %s set aside in %s", p->name->name,
             copied, copied == 1 ? "file" : "files", setaside, setaside == 1 ? "item" : "items", kDeleted);
    else if (report)
        post("project %s deconsolidated: %ld %s set aside in %s", p->name->name, setaside,
             setaside == 1 ? "item" : "items", kDeleted);
}

project *project_clone(project *p, const char *newname, short folder) {
    if (!p || !p->name || !project_has_path(p)) return nullptr;
    // The new name becomes a folder and a file name: only a leaf name is taken.
    if (!leaf_name(newname)) {
        object_error(p, "clone: '%s' is not a valid project name", newname ? newname : "");
        return nullptr;
    }
    if (!folder) folder = project_getdefaultpath(p);
    if (!folder) return nullptr;
    if (path_exists(folder, newname)) {
        object_error(p, "clone: '%s' already exists", newname);
        return nullptr;
    }
    std::string oldfile = std::string(p->name->name) + ".kivproj", newfile = std::string(newname) + ".kivproj";
    short copy = 0;
    if (path_copyfoldercontents(p->folder, folder, newname, &copy) != 0 || !copy) return nullptr;
    if (path_exists(copy, oldfile.c_str()) && oldfile != newfile) path_renamefile(oldfile.c_str(), copy, newfile.c_str());
    dictionary *d = nullptr;
    if (dictionary_read(newfile.c_str(), copy, &d) != 0 || !d) return nullptr;
    dictionary_appendsym(d, S("name"), S(newname));
    void *sp = nullptr;
    if (dictionary_getdictionary(d, S("searchpath"), &sp) == 0 && sp)
        dictionary_deleteentry(static_cast<dictionary *>(sp), S("0"));
    dictionary_write(d, newfile.c_str(), copy);
    object_free(d);
    return project_new(S(newname), copy, 3);
}

std::string project_snapshotname(project *p, const std::tm &t) {
    bool device = project_isdeviceproject(p);
    std::string base = p->name->name;
    if (device) {
        size_t at = base.find(".akvd");
        if (at != std::string::npos) base.resize(at);
    }
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s_%4d%02d%02d_%02d%02d%02d%s%s", base.c_str(), t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, device ? ".akvd" : "", device ? ".zip" : ".kivzip");
    return name;
}

// A device project's snapshot: a zip archive of one folder named like the
// dated device file, holding the device patcher saved under that name and a
// copy of the device's project folder (when it has one). Made in the
// temporary folder, which keeps nothing once the archive is written.
long project_devicesnapshot(project *p, const char *dated, short folder, const char *archive) {
    if (!p || !p->devicepatcher || !object_is_valid(p->devicepatcher) || !dated || !path_is_plain_leaf(dated))
        return -1;
    short temp = path_tempfolder();
    if (!temp) return -1;
    if (path_exists(temp, dated)) path_deleteitem_shell(temp, dated);
    short stage = 0;
    if (path_createfolder(temp, dated, &stage) != 0 || !stage) return -1;
    long result = -1;
    if (jpatcher_saveto(p->devicepatcher, nullptr, dated, stage) == KIV_ERR_NONE) {
        result = 0;
        short pf = project_has_path(p) ? project_getprojectfolder(p) : 0;
        char pname[PATH_NAME_MAX];
        project_getfoldername(p, pname);
        if (pf && pname[0]) {
            short copy = 0;
            if (path_copyfoldercontents(pf, stage, pname, &copy) != 0 || !copy) result = -1;
        }
        if (result == 0) {
            void *zip = object_new_typed(S("nobox"), S("kivzlib"), 0, nullptr);
            char from[PATH_NAME_MAX], to[PATH_NAME_MAX];
            result = -1;
            if (zip && path_topathname(temp, dated, from) == 0 && path_topotentialname(folder, archive, to, 0) == 0)
                result = long(reinterpret_cast<intptr_t>(object_method(zip, S("kivzip"), from, to)));
            if (zip) object_free(zip);
        }
    }
    path_deleteitem_shell(temp, dated);
    return result;
}

void project_snapshot(project *p) {
    if (!p) return;
    if (!p->name || !p->name->name[0]) {
        object_warn(p, "project has invalid name (project_has_path()): what went wrong?");
        return;
    }
    if (!project_has_path(p)) return;
    std::tm t{};
    project_localnow(&t);
    bool device = project_isdeviceproject(p);
    const char *suffix = device ? ".zip" : ".kivzip";
    uint32_t type = device ? 0x7a697020 : 0x6b5a6970;  // 'zip ', 'kZip'
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", project_snapshotname(p, t).c_str());
    short folder = 0;
    uint32_t chosen = 0;
    dialog_setkey(0x705a4950);  // 'pZIP'
    saveas_promptset("Save a snapshot of the project");
    short cancelled = saveasdialog_extended(name, &folder, &chosen, &type, 1);
    saveas_promptset(nullptr);
    if (cancelled != 0) return;
    std::string archive = name;
    size_t sl = std::strlen(suffix);
    if (archive.size() < sl || archive.compare(archive.size() - sl, sl, suffix) != 0) archive += suffix;
    std::string bare = archive.substr(0, archive.size() - sl);
    if (device) {
        char dated[PATH_NAME_MAX];
        std::string base = project_snapshotname(p, t);
        base.resize(base.size() - sl);  // "<name>_<date>.akvd"
        std::snprintf(dated, sizeof dated, "%s", base.c_str());
        if (project_devicesnapshot(p, dated, folder, archive.c_str()) != 0)
            object_error(p, "%s: could not create device project snapshot", p->name->name);
        else
            post("snapshot of project %s written to %s", p->name->name, archive.c_str());
        return;
    }
    short temp = path_tempfolder();
    if (!temp) return;
    if (path_exists(temp, bare.c_str())) path_deleteitem_shell(temp, bare.c_str());
    // The clone reads its items from the project file: it must know them all.
    project_savefile(p);
    project *clone = project_clone(p, bare.c_str(), temp);
    if (!clone) {
        object_error(p, "%s: the snapshot could not be made (the project could not be copied)", p->name->name);
        return;
    }
    project_consolidate(clone, true, false);
    object_free(clone);
    void *zip = object_new_typed(S("nobox"), S("kivzlib"), 0, nullptr);
    if (!zip) return;
    char from[PATH_NAME_MAX], to[PATH_NAME_MAX];
    if (path_topathname(temp, bare.c_str(), from) == 0 && path_topotentialname(folder, archive.c_str(), to, 0) == 0) {
        long r = long(reinterpret_cast<intptr_t>(object_method(zip, S("kivzip"), from, to)));
        if (r == 0) {
            path_deleteitem_shell(temp, bare.c_str());
            post("snapshot of project %s written to %s", p->name->name, to);
        } else {
            object_error(p, "%s: the snapshot %s could not be written", p->name->name, to);
        }
    }
    object_free(zip);
}

}  // namespace kiv
