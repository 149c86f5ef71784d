// Projects: the slot messages through which the search path window (the File
// Preferences window with the project as its provider) reads and edits the
// project's search path slots, the list of folders a project searches, and
// the development path of a device project.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "dataview/filepreferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "app/preferences.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

std::vector<projectsearchpath *> slots(project *p) { return xpcoll_items<projectsearchpath>(p->searchpaths); }

// The folders below a folder that the project's walks enter, depth first,
// each followed by its own subfolders.
void walk_subfolders(short folder, const std::function<void(short)> &fn) {
    path_folderiter *it = path_folderiter_open(folder);
    if (!it) return;
    std::vector<std::pair<std::string, bool>> entries;
    path_fileref ref;
    bool stop = false;
    while (path_folderiter_next(&ref, it)) {
        const char *slash = std::strrchr(ref.name, '/');
        const char *name = slash ? slash + 1 : ref.name;
        stop = stop || !std::strcmp(name, ".kivignore") || !std::strcmp(name, "node_modules");
        entries.emplace_back(name, (ref.flags & PATH_FILEREF_FOLDER) != 0);
    }
    path_closefolder(it);
    for (const auto &[name, isfolder] : entries) {
        if (!project_scanenters(name.c_str(), isfolder, stop)) continue;
        short sub = 0;
        if (path_getpath(folder, name.c_str(), &sub) != 0 || !sub) continue;
        fn(sub);
        walk_subfolders(sub, fn);
    }
}

// A name is relative when it is not empty, does not begin with a separator
// and names no volume.
bool relative_name(const char *s) {
    if (!s || !s[0] || s[0] == '/' || s[0] == '\\') return false;
    return !std::strstr(s, ":/") && !std::strstr(s, ":\\");
}

long m_getprefsize(project *p) { return p->searchpaths ? linklist_getsize(p->searchpaths) : 0; }

void m_getname(project *p, long slot, symbol **out) {
    if (!out) return;
    if (slot == 1) {
        *out = S("project default");
        return;
    }
    projectsearchpath *s = project_slotat(p, slot);
    if (s && s->label && s->label->name[0]) {
        *out = s->label;
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "project_searchpath_%ld", slot - 1);
    *out = S(buf);
}

void m_setname(project *p, long slot, symbol *name) {
    if (projectsearchpath *s = project_slotat(p, slot)) s->label = name ? name : S("");
}

void m_getpath(project *p, long slot, symbol **out) {
    if (!out) return;
    projectsearchpath *s = project_slotat(p, slot);
    *out = s && s->name ? s->name : S("");
}

long m_setpath(project *p, long slot, symbol *name) {
    if (!p->searchpaths || slot < 1) return -1;
    long recursive = 0, enabled = 1, incoll = 0;
    symbol *label = nullptr;
    if (projectsearchpath *s = project_slotat(p, slot)) {
        recursive = s->recursive;
        enabled = s->enabled;
        label = s->label;
        incoll = s->includeincollective;
        project_freeslot(p, s);
    }
    p->searchpathsdirty = 1;
    return project_addsearchpath(p, name, recursive, slot - 1, enabled, incoll, label, nullptr);
}

// Bit 0: subfolders are searched; bit 8: the folder's files go into
// collectives (never for the project folder's slot).
void m_getflags(project *p, long slot, int32_t *flags) {
    if (!flags) return;
    *flags = 0;
    projectsearchpath *s = project_slotat(p, slot);
    if (!s) return;
    if (s->recursive) *flags |= 1;
    if (s->includeincollective && slot != 1) *flags |= 0x100;
}

void m_setflags(project *p, long slot, long flags) {
    projectsearchpath *s = project_slotat(p, slot);
    if (!s) return;
    s->recursive = char((flags & 1) != 0);
    s->includeincollective = char(slot != 1 && (flags & 0x100) != 0);
    p->searchpathsdirty = 1;
}

long m_isreadonly(project *, long slot) { return slot == 1 ? 1 : 0; }

long m_addslot(project *p, long slot, symbol *folder, long flags, symbol *label) {
    if (!p->searchpaths) return -1;
    long r = project_addsearchpath(p, folder, flags & 1, slot - 1, 1, slot == 1 ? 0 : (flags & 0x100) != 0, label,
                                   nullptr);
    p->searchpathsdirty = 1;
    return r;
}

void m_removeslot(project *p, long slot) {
    projectsearchpath *s = project_slotat(p, slot);
    if (!s || s->projectfolder) return;
    project_freeslot(p, s);
    p->searchpathsdirty = 1;
}

long m_getsearchpath(project *p, long *count, short **ids) { return project_getsearchpath(p, count, ids); }

}  // namespace

projectsearchpath *project_slotat(project *p, long slot) {
    if (!p || !p->searchpaths || slot < 1 || slot > linklist_getsize(p->searchpaths)) return nullptr;
    return static_cast<projectsearchpath *>(linklist_getindex(p->searchpaths, slot - 1));
}

void project_freeslot(project *p, projectsearchpath *s) {
    if (!p || !s) return;
    linklist_chuckobject(p->searchpaths, s);
    if (s->source) object_free(s->source);
    sysmem_freeptr(s);
}

long project_getsearchpath(project *p, long *count, short **ids) {
    if (count) *count = 0;
    if (ids) *ids = nullptr;
    if (!p || !count || !ids) return 0;
    std::vector<short> out;
    out.reserve(128);
    std::unordered_set<short> taken;
    auto add = [&](short id) {
        if (id && taken.insert(id).second) out.push_back(id);
    };
    struct Walk {
        std::function<void(short)> *add;
    };
    std::function<void(short)> addfn = add;
    Walk w{&addfn};
    project_foreachitem(
        p,
        [](project *pp, projectentry *e, void *, void *arg) -> long {
            if (e->missing || e->path == kProjNoFolder) return 0;
            char name[PATH_NAME_MAX];
            short at = 0;
            long local = e->local;
            if (project_locateitem(pp, e, name, &at, &local) == 0 && at) (*static_cast<Walk *>(arg)->add)(at);
            return 0;
        },
        &w);
    for (projectsearchpath *s : slots(p)) {
        if (!s->enabled || !s->path) continue;
        add(s->path);
        if (s->recursive) walk_subfolders(s->path, addfn);
    }
    if (out.empty()) return 0;
    auto *array = static_cast<short *>(sysmem_newptr(uint64_t(out.size()) * sizeof(short)));
    if (!array) return 0;
    std::memcpy(array, out.data(), out.size() * sizeof(short));
    *ids = array;
    *count = long(out.size());
    return *count;
}

sysmem_handle *project_listpaths(project *p) {
    if (!p || !p->searchpaths || linklist_getsize(p->searchpaths) == 0) return nullptr;
    std::string text;
    auto line = [&text](short folder) {
        char abs[PATH_NAME_MAX];
        if (path_topathname(folder, "", abs) == 0) {
            text += abs;
            text += "\n";
        }
    };
    for (projectsearchpath *s : slots(p)) {
        if (!s->name || s->name == S("<none>") || !s->path) continue;
        line(s->path);
        if (s->recursive) walk_subfolders(s->path, line);
    }
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return nullptr;
    if (!text.empty()) sysmem_ptrandhand(text.data(), h, text.size());
    sysmem_nullterminatehandle(h);
    return h;
}

namespace {
// While a project's dictionary is read, a development folder that does not
// exist is not made: reading a file changes nothing on disk.
int g_devpathreading = 0;

// Development folders the user chose in this program (real names).
std::unordered_set<std::string> &user_devfolders() {
    static std::unordered_set<std::string> folders;
    return folders;
}

std::string real_folder(short folder) {
    char abs[PATH_NAME_MAX];
    if (folder > 0 || path_toabsolutesystempath(folder, "", abs) != 0 || !abs[0]) return {};
    char real[PATH_MAX];
    return ::realpath(abs, real) ? std::string(real) : std::string();
}

// True when a project file in the folder records id as the identity of the
// device it was exported as. Only plain files (no links) of a bounded size
// are read.
bool folder_records_device(const std::string &real, symbol *id) {
    if (!id || !id->name[0]) return false;
    std::vector<os::fs_entry> entries;
    if (os::fs_list(real.c_str(), &entries) != 0) return false;
    for (const os::fs_entry &e : entries) {
        const std::string &n = e.name;
        if (n.size() <= 8 || n.compare(n.size() - 8, 8, ".kivproj") != 0) continue;
        struct stat st {};
        const std::string file = real + "/" + n;
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) continue;
        short folder = project_folderid(real.c_str());
        dictionary *d = nullptr;
        if (!folder || dictionary_read(n.c_str(), folder, &d) != KIV_ERR_NONE || !d) continue;
        const char *recorded = nullptr;
        bool same = dictionary_getstring(d, S("deviceid"), &recorded) == 0 && recorded &&
                    std::strcmp(recorded, id->name) == 0;
        object_free(d);
        if (same) return true;
    }
    return false;
}

// A development path read from a device file is used only where its folder
// already is this device's project: a project file there records the identity
// the device carries (the project it was exported from), or the user chose
// the folder in this program. A folder's name, or a project file named like
// the device, proves nothing: both are the downloaded file's to choose.
bool devfolder_is_project(project *p, short folder, std::string *why) {
    std::string real = real_folder(folder);
    if (real.empty()) {
        *why = "it cannot be found";
        return false;
    }
    if (user_devfolders().count(real)) return true;
    if (folder_records_device(real, p->deviceid)) return true;
    *why = "it is not this device's project: no project there was exported as this device";
    return false;
}
}  // namespace

project_devpathreading::project_devpathreading() { ++g_devpathreading; }
project_devpathreading::~project_devpathreading() { --g_devpathreading; }

void project_devpath_setbyuser(project *p) {
    if (!p) return;
    p->devpathfromfile = 0;
    p->devpathrefused = nullptr;
    if (short folder = project_getdevpathfolder(p)) {
        std::string real = real_folder(folder);
        if (!real.empty()) user_devfolders().insert(real);
    }
}

short project_getdevpathfolder(project *p) {
    if (!p || !project_isdeviceproject(p) || p->devpathtype <= 0 || !p->devpath || !p->devpath->name[0]) return 0;
    if (p->devpathfolder) return p->devpathfolder;
    short folder = 0;
    // A path from a device file never makes folders.
    bool create = !g_devpathreading && !p->devpathfromfile;
    if (relative_name(p->devpath->name) && p->pluginvol) {
        char leaf[PATH_NAME_MAX] = "";
        short at = 0;
        if (path_fromrelativename(p->pluginvol, p->devpath->name, leaf, &at, create ? 1 : 0) == 0 && at) {
            if (leaf[0]) {
                short sub = 0;
                if (path_getpath(at, leaf, &sub) == 0) folder = sub;
            } else {
                folder = at;
            }
        }
    } else {
        char abs[PATH_NAME_MAX];
        if (path_nameconform(p->devpath->name, abs, 3, 1) == 0) folder = project_folderid(abs);
    }
    // The development folder serves as the project folder: the places where
    // no project may live are refused for it too (said once per value).
    std::string where;
    if (folder && project_checklocation(folder, &where) != 1) {
        if (p->devpathrefused != p->devpath)
            object_error(p, "development path %s is the home folder, a volume root or a Desktop folder: it is not used",
                         where.empty() ? p->devpath->name : where.c_str());
        p->devpathrefused = p->devpath;
        return 0;
    }
    std::string why;
    if (folder && p->devpathfromfile && !devfolder_is_project(p, folder, &why)) {
        if (p->devpathrefused != p->devpath)
            object_error(p, "development path %s of the device %s is not used (%s); the device opens with its own "
                            "project folder",
                         p->devpath->name, p->name ? p->name->name : "", why.c_str());
        p->devpathrefused = p->devpath;
        return 0;
    }
    p->devpathfolder = folder;
    return folder;
}

void project_setdevpath(project *p, symbol *name, bool rebuild) {
    if (!p) return;
    bool device = project_isdeviceproject(p);
    symbol *v = device ? name : S(".");
    if (v && v->name[0]) {
        if (p->devpathtype == 1 && p->pluginvol) {
            char rel[PATH_NAME_MAX];
            if (!relative_name(v->name) && path_torelativename(p->pluginvol, v->name, rel) == 0 && rel[0])
                v = S(rel);
        } else if (p->devpathtype == 2) {
            if (relative_name(v->name) && p->pluginvol) {
                char leaf[PATH_NAME_MAX] = "";
                short at = 0;
                char abs[PATH_NAME_MAX];
                if (path_fromrelativename(p->pluginvol, v->name, leaf, &at, 0) == 0 && at &&
                    path_topathname(at, leaf, abs) == 0)
                    v = S(abs);
            } else {
                char abs[PATH_NAME_MAX];
                if (path_nameconform(v->name, abs, 3, 1) == 0) v = S(abs);
            }
        }
    }
    p->devpath = v;
    if (device) {
        p->devpathfolder = 0;
        if (p->folder != kProjNoFolder) {
            p->folder = 0;
            p->folder = project_getprojectfolder(p);
        }
    }
    if (rebuild) {
        project_addprojectfolderslot(p);
        project_buildpathcache(p);
    }
}

void project_setdevpathtype(project *p, long type) {
    if (!p) return;
    long t = (type >= 0 && type <= 2 && project_isdeviceproject(p)) ? type : 0;
    if (t > 0 && p->devpathtype == 0) {
        p->autoorganizesaved = p->autoorganize;
        p->autoorganize = 0;
    } else if (t == 0 && p->devpathtype > 0) {
        p->autoorganize = p->autoorganizesaved;
    }
    p->devpathtype = t;
    project_updatewatchers(p, false);
    object_attr_setdisabled(p, S("devpath"), t == 0 ? 1 : 0);
    project_setdevpath(p, p->devpath, true);
    if (void *attr = object_attr_get(p, S("devpath"))) object_notify(p, S("attr_modified"), attr);
}

void project_opensearchpathwindow(project *p) {
    if (!p) return;
    if (!p->searchpathwindow) {
        p->searchpathwindow = filepreferences_new(p);
        if (!p->searchpathwindow) return;
        object_attr_setlong(p->searchpathwindow, S("showincludeincollective"), 1);
    }
    // The window is registered under a name of its own the first time, so
    // that the project can attach to it and hear of its closing.
    object_attach_byptr_register(p, p->searchpathwindow, S("nobox"));
    object_attr_setsym(p->searchpathwindow, S("title"), symbol_tr(S("Project Search Paths")));
    filepreferences_open(p->searchpathwindow, p);
}

void project_addslotmessages(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(as_method(&m_getname), "pathslot_getname");
    add(as_method(&m_setname), "pathslot_setname");
    add(as_method(&m_getpath), "pathslot_getpath");
    add(as_method(&m_setpath), "pathslot_setpath");
    add(as_method(&m_getflags), "pathslot_getflags");
    add(as_method(&m_setflags), "pathslot_setflags");
    add(as_method(&m_isreadonly), "pathslot_isreadonly");
    add(as_method(&m_isreadonly), "pathslot_isincludedincollective");
    add(as_method(&m_getprefsize), "pathslot_getprefsize");
    add(as_method(&m_addslot), "pathslot_addslot");
    add(as_method(&m_removeslot), "pathslot_removeslot");
    add(as_method(+[](project *p) -> void * { return project_listpaths(p); }), "pathslot_listpaths");
    add(as_method(&m_getsearchpath), "getsearchpath");
}

}  // namespace kiv
