// Opening projects: the list of open projects (opening one twice brings the
// first forward), the check that a project file sits in its own folder,
// zipped projects, and the two default folders in the user's documents that
// hold projects and device projects.
#include <cstdio>
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

// Opens project files and zipped projects, and keeps two pieces of shared state: the list of open
// projects, which hangs on a symbol, and g_default, the folder id and name of the two default
// folders. project_openfile first looks for the file in that list, and only then checks its
// folder, creates the project and appends it. project_openzip unpacks into the default projects
// folder and hands the result to project_openfile. The default folders are found or made on first
// demand, remembered, and removed again if empty when the program quits or another folder is
// chosen.
symbol *S(const char *s) { return gensym(s); }

// The two fields can part ways: path 0 with a name set means that the folder is known but does not
// exist at present. project_getdefaultpath then makes it again from the name.
struct defaultfolder {
    short path = 0;
    symbol *name = nullptr;
};
// Indexed directly by the device flag, false being 0 and true 1.
defaultfolder g_default[2];  // projects, device projects

const char *folder_name(bool device) { return device ? "Kiv for Vuro Devices" : "Projects"; }

// Lowers the letters A to Z only and leaves other bytes alone, so the result does not depend on
// the locale and multi-byte characters stay whole.
std::string lower_az(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The list lives in the thing of this symbol, which is null while no project is open. Callers of
// project_openlist have to expect null.
symbol *openlist_sym() { return S("##currently_open_projects##"); }

// A path of 0 clears the id but keeps the earlier name, and so does an id that cannot be turned
// into a name.
void remember(bool device, short path) {
    char abs[PATH_NAME_MAX];
    g_default[device].path = path;
    if (path && path_topathname(path, "", abs) == 0) g_default[device].name = S(abs);
}

// The projects folder may also go by a second name, which the device folder has no equal of.
// project_ensuredefaultfolder relies on this to keep using such a folder instead of making a new
// one next to it.
bool named_default(const char *leaf, bool device) {
    return !std::strcmp(leaf, folder_name(device)) || (!device && !std::strcmp(leaf, "Kiv 6 Projects"));
}

}  // namespace

linklist *project_openlist() { return static_cast<linklist *>(openlist_sym()->thing); }

// The project's name plus ".kivproj" must equal the file name exactly, case included, and the
// folder ids must agree, so projects of the same name in different folders stay distinct.
bool project_matchesfile(project *p, const char *file, short path) {
    if (!p || !p->name || !file) return false;
    char expected[PATH_NAME_MAX];
    std::snprintf(expected, sizeof expected, "%s.kivproj", p->name->name);
    return !std::strcmp(expected, file) && project_getprojectfolder(p) == path;
}

// When the last project leaves, the list itself is disposed of, and the symbol's thing has to be
// cleared with it. Otherwise project_openlist would hand out a list that no longer exists.
void project_removefromopenlist(project *p) {
    linklist *l = project_openlist();
    if (!l) return;
    linklist_chuckobject(l, p);
    if (linklist_getsize(l) == 0) {
        linklist_chuck(l);
        openlist_sym()->thing = nullptr;
    }
}

// Returns the project that is already open for this file, after bringing it forward, or a new one.
// Null comes back when name is null, when the folder check fails or when project_new fails.
project *project_openfile(const char *name, short path) {
    if (!name) return nullptr;
    linklist *l = project_openlist();
    if (l) {
        for (project *p : xpcoll_items<project>(l))
            if (project_matchesfile(p, name, path)) {
                object_method(p, S("vis"));
                return p;
            }
    }
    // Cuts the name at the first ".kivproj", so "foo.kivproj" gives the project name "foo". A name
    // without that suffix is used whole.
    std::string pname(name);
    size_t at = pname.find(".kivproj");
    if (at != std::string::npos) pname.resize(at);
    char folder[PATH_NAME_MAX];
    short parent = 0;
    if (path_getname(path, folder, &parent) == 0 && folder[0]) {
        // The project name must begin with the name of its folder, ignoring the case of A to Z. In
        // a folder "Foo" both "foo.kivproj" and "foo2.kivproj" pass, while "bar.kivproj" is
        // refused. If the folder's name cannot be had, the check is skipped.
        if (lower_az(pname).compare(0, std::strlen(folder), lower_az(folder)) != 0) {
            error("project '%s' is probably not in its project folder (which should have the same name)", name);
            error("to avoid unwanted side effects, project '%s' will not be loaded.", name);
            return nullptr;
        }
    }
    if (!class_findbyname(S("nobox"), S("project"))) project_init();
    project *p = project_new(S(pname.c_str()), path, 0);
    if (!p) return nullptr;
    // The list is asked for again after project_new instead of using the pointer from above, so
    // the project is appended to whatever list the symbol holds now.
    if (!(l = project_openlist())) {
        l = linklist_new();
        openlist_sym()->thing = l;
    }
    linklist_append(l, p);
    // The project window shows once the project is open, unless the project
    // asks to hide it after opening (its top-level patchers show instead).
    if (!p->hideprojectwindow) object_method(p, S("vis"));
    return p;
}

// Needs the "kivzlib" class and a default projects folder to unpack into. Null does not have to
// mean that unpacking failed: it is also returned when the files were unpacked but the
// "openkivzip" setting says not to open them.
project *project_openzip(const char *name, short path) {
    if (!class_findbyname(S("nobox"), S("kivzlib"))) return nullptr;
    void *zip = object_new_typed(S("nobox"), S("kivzlib"), 0, nullptr);
    if (!zip) return nullptr;
    char abs[PATH_NAME_MAX], dest[PATH_NAME_MAX], projfile[PATH_NAME_MAX] = "";
    short projfolder = 0;
    project *result = nullptr;
    short dpath = project_getdefaultpath(nullptr);
    if (path_topotentialname(path, name, abs, 1) == 0 && dpath && path_topathname(dpath, "", dest) == 0) {
        long r = long(reinterpret_cast<intptr_t>(object_method(zip, S("unkivzip"), abs, dest, projfile, &projfolder)));
        void *kiv = S("kiv")->thing;
        // Without the "kiv" object there is no setting to read, and the unpacked project is
        // opened.
        long open = kiv ? long(object_attr_getlong(kiv, S("openkivzip"))) : 1;
        if (r == 0 && open && projfile[0] && projfolder) result = project_openfile(projfile, projfolder);
    }
    object_free(zip);
    return result;
}

// Looks for the program's folder inside the user's documents and gives 0 if it is not there. It
// creates nothing, so it also suits callers that merely ask.
short project_docsappfolder() {
    short docs = path_userdocfolder();
    const char *base = path_appbasename();
    if (!docs || !base || !base[0]) return 0;
    short sub = 0;
    if (!path_isfolder(docs, base, 1) || path_getpath(docs, base, &sub) != 0) return 0;
    return sub;
}

// Makes sure that the default folder exists inside folder, remembers it and returns its id. If it
// cannot be made, the result is 0 and the remembered state stays as it was.
short project_ensuredefaultfolder(short folder, bool device) {
    if (!folder) return 0;
    const char *n = folder_name(device);
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    std::string want = n;
    // If the folder passed in is itself a default folder, the work moves to its parent and keeps
    // the folder's own name. Passing ".../Projects" therefore returns that folder and does not
    // make ".../Projects/Projects".
    if (path_getname(folder, leaf, &parent) == 0 && named_default(leaf, device) && parent) {
        folder = parent;
        want = leaf;
    }
    short sub = 0;
    if (path_getpath(folder, want.c_str(), &sub) != 0 || !sub)
        if (path_createfolder(folder, want.c_str(), &sub) != 0) return 0;
    remember(device, sub);
    return sub;
}

// Tries the remembered id, then the remembered name, then the documents folder, and creates what
// is missing on the way. A plain query can thus leave a new folder on disk. A null project asks
// for the ordinary projects folder.
short project_getdefaultpath(project *p) {
    bool device = p && project_isdeviceproject(p);
    defaultfolder &d = g_default[device];
    if (d.path) return d.path;
    if (d.name && d.name->name[0]) {
        std::string n = d.name->name;
        short sub = project_folderid(n.c_str());
        // If the named folder is gone, its parent is used: with "/u/Docs/Projects" missing,
        // "/u/Docs" is passed on and the default folder is made in it again.
        if (!sub && n.rfind('/') != std::string::npos) sub = project_folderid(n.substr(0, n.rfind('/')).c_str());
        if (sub) return project_ensuredefaultfolder(sub, device);
    }
    short docs = project_docsappfolder();
    if (!docs) {
        // Documents/<app> is made the first time a project needs it.
        short userdocs = path_userdocfolder();
        const char *base = path_appbasename();
        if (userdocs && base && base[0]) path_createfolder(userdocs, base, &docs);
    }
    return docs ? project_ensuredefaultfolder(docs, device) : 0;
}

// Reports the name without creating a folder, unlike project_getdefaultpath. Out is empty when
// nothing is remembered and the folder does not exist yet. It must hold PATH_NAME_MAX characters.
void project_getdefaultfoldername(char *out, bool device) {
    out[0] = 0;
    defaultfolder &d = g_default[device];
    if (d.name) {
        std::snprintf(out, PATH_NAME_MAX, "%s", d.name->name);
        return;
    }
    short at = d.path;
    if (!at) {
        short docs = project_docsappfolder();
        if (!docs || path_getpath(docs, folder_name(device), &at) != 0 || !path_isfolder(docs, folder_name(device), 1))
            return;
    }
    if (path_topathname(at, "", out) == 0) remember(device, at);
}

// Text comes in as the chosen folder, or a file in it, and goes out as the default folder that
// results. A choice that cannot be resolved empties text and leaves the settings alone.
void project_setdefaultfolder(char *text, bool device) {
    if (!text || !text[0]) return;
    std::string t(text);
    short chosen = project_folderid(text);
    if (!chosen && t.rfind('/') != std::string::npos && path_exists(project_folderid(t.substr(0, t.rfind('/')).c_str()), t.substr(t.rfind('/') + 1).c_str()))
        chosen = project_folderid(t.substr(0, t.rfind('/')).c_str());
    if (!chosen) {
        text[0] = 0;
        return;
    }
    char own[PATH_NAME_MAX];
    short parent = 0;
    std::string result;
    char abs[PATH_NAME_MAX];
    path_topathname(chosen, "", abs);
    // A chosen folder that already bears a default name is used itself. Any other gets the default
    // name added, so choosing "/u/Music" for projects gives "/u/Music/Projects".
    if (path_getname(chosen, own, &parent) == 0 && named_default(own, device))
        result = abs;
    else
        result = std::string(abs) + "/" + folder_name(device);
    std::snprintf(text, PATH_NAME_MAX, "%s", result.c_str());
    // Must run before the new values are stored, because it finds the old default folder through
    // g_default.
    project_removeemptydefaultfolder(device);
    // The new folder may not exist yet, in which case the id is 0. The name stored next to it lets
    // project_getdefaultpath create the folder when it is first needed.
    short newpath = project_folderid(result.c_str());
    g_default[device].path = newpath;
    g_default[device].name = S(result.c_str());
}

// Deletes the remembered default folder if its listing has no entry. A folder that cannot be
// opened is left alone and stays remembered.
void project_removeemptydefaultfolder(bool device) {
    short at = g_default[device].path;
    if (!at) return;
    void *it = path_openfolder(at);
    if (!it) return;
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    bool empty = !path_foldernextfile(it, &type, name, 0);
    path_closefolder(it);
    if (!empty) return;
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    if (path_getname(at, leaf, &parent) == 0 && parent) path_deleteitem_shell(parent, leaf);
    // Only the id is cleared. The name remains, so a later project_getdefaultpath can make the
    // folder again in the same place.
    g_default[device].path = 0;
}

void project_cleanupatquit() {
    project_freecategories();
    project_removeemptydefaultfolder(false);
    project_removeemptydefaultfolder(true);
}

void project_resetdefaults_for_tests() {
    g_default[0] = g_default[1] = defaultfolder{};
}

}  // namespace kiv
