// Projects: the project object, its items sorted into categories, its search
// path slots with their file cache, the project file, finding files in the
// project of the current context, and the list of open projects.
#pragma once

#include <cstdint>
#include <string>

struct tm;

#include "kiv/object.h"
#include "kiv/path.h"

struct dictionary;
struct hashtab;
struct linklist;

namespace kiv {
struct pathcache_fast;
}

// One file of a project.
struct projectentry {
    symbol *name;
    char kind[64];         // kind name; "file" when none is known
    long toplevel;
    long explicit_;        // listed in the project file (1) or only a dependency (0)
    long local;            // found in the project's own folders (1) or by the general search (0)
    long missing;
    long localchanged;
    hashtab *parents;      // the items using this one (item name -> item), null when none
    void *object;          // the patcher or editor opened for it
    long reopen;
    long highlight;
    void *watcher;         // file watcher on the item's file
    short watchpath;       // the folder the watcher watches
    short path;            // pinned folder: 0 none, 0x7fff pathless (bound to patcher)
    void *patcher;         // object bound to a pathless item
    char lowername[512];
};

// One search path slot.
struct projectsearchpath {
    void *project;
    symbol *name;
    short path;
    char recursive;
    char enabled;
    char projectfolder;
    char includeincollective;
    symbol *label;
    dictionary *source;
};

struct project {
    object_header header;
    symbol *name;
    short folder;
    int64_t creationdate;        // seconds since 1904, local time
    int64_t modificationdate;
    linklist *searchpaths;       // of projectsearchpath, owned
    kiv::pathcache_fast *pathcache;
    char searchpathsdirty;
    void *view;
    dictionary *contents;        // category name -> dictionary of items
    void *window;
    char autoorganize;
    char autoorganizesaved;
    char hideprojectwindow;
    char showdependencies;
    char autolocalize;
    long openitems;
    void *folderwatchers[6];
    char noautoopen;
    void *searchpathwindow;
    double viewrect[4];
    void *detailsbox;
    void *detailsdivider;
    char detailsvisible;
    void *cachedselection;
    void *updateqelem;
    void *devicepatcher;
    short devicevolume;
    uint32_t akvdtype;
    symbol *browsertext;
    short pluginvol;
    char readonly;
    char freeing;
    long devpathtype;
    symbol *devpath;
    short devpathfolder;
    long sortmode;
    char viewmode;
    void *windowview;
    uint64_t savedhash;          // the project file's contents as last read or written (see project_savefile)
    char savedknown;
    symbol *devpathrefused;      // the development path last refused by the location check (said once)
    char devpathfromfile;        // the development path was read from a device file, not set by the user here
    symbol *deviceid;            // the identity of the device the project was exported as (a device
                                 // project: its device's); null or empty when none
};

namespace kiv {

constexpr short kProjNoFolder = 0x7fff;
constexpr uint32_t kAkvdDefault = 0x61616161;  // 'aaaa'
constexpr int kProjCategoryCount = 6;

// ---- the object (project.cpp) ----
void project_init();
project *project_new(symbol *name, short folder, long flags);
bool project_has_path(project *p);
// Links and the project folder: is the entry "name" of a folder a symbolic
// link; does a folder, with every link on the way followed, lie in (or
// equal) another? Organizing and consolidating never move, delete or write
// through a link that leads out of the project folder.
bool project_islink(short folder, const char *name);
bool project_reallyinside(short folder, short outer);
// The location check of project folders: 1 when a project may live in the
// folder, 0 when it is the home folder, a volume root or a folder named
// "Desktop", -1 when the folder or its name cannot be had. name (may be null)
// receives the folder's absolute name.
int project_checklocation(short folder, std::string *name);
short project_getprojectfolder(project *p);
void project_getfoldername(project *p, char *out);
void project_readfile(project *p);
bool project_isdeviceproject(project *p);
void project_filechanged(project *p, const char *name);
project *project_newfromdevicepatcher(symbol *name, void *patcher);
project *project_newfromdevicedict(void *patcher, dictionary *d);
// The path id of an existing folder named by an absolute name (found in or
// added to the path table); 0 when the name is not a folder.
short project_folderid(const char *name);
// Messages without an object, attributed as the project does.
void *project_class();

// ---- the file (projfile.cpp) ----
dictionary *project_serialize(project *p);
void project_deserialize(project *p, dictionary *d);
dictionary *project_writecontents(project *p, long flag);
dictionary *project_writesearchpaths(project *p);
void project_readcontents(project *p, dictionary *contents);
// The project file of a project of its own folder (not a device project):
// project_notesaved records what the file holds now (after reading it);
// project_savefile writes the file, through a temporary file renamed over
// it, when what it would hold differs from that. 1 written, 0 nothing to
// write, -1 failed (posted).
void project_notesaved(project *p);
long project_savefile(project *p);
// Seconds since 1904 (local time) of now.
int64_t project_now();

// ---- categories and items (projitems.cpp) ----
void project_initcategories();
void project_freecategories();
void project_initcontents(project *p);
void *project_category(int index);             // the category record at an index, or null
symbol *project_categoryname(void *category);
void *project_categoryforkind(const char *kind);
void *project_categorybyname(const char *name);
bool projectcategory_matches(void *category, const char *kind);
dictionary *project_getcategorydict(project *p, void *category);
projectentry *projectentry_new(const char *name, const char *kind, long local, long toplevel, short path);
projectentry *project_createitem(project *p, const char *name, const char *kind, long local, long toplevel,
                                 short path);
projectentry *project_createitemfromfile(project *p, const char *name, short folder, long local, long toplevel,
                                         short pin);
projectentry *project_newpatcheritem(project *p, void *patcher);
short project_locateitem(project *p, projectentry *e, char *name, short *path, long *local);
// What the project's "add", "modified" and "delete" notifications carry about
// an item: its located file name, a field that is 0, and the folder it was
// found in; an item that cannot be located gives its own name and folder 0.
struct project_itemnotice {
    char name[PATH_NAME_MAX];
    int32_t reserved;
    short path;
};
void project_iteminfo(project *p, projectentry *e, project_itemnotice *out);
long project_storeitem(project *p, projectentry *e);
void project_setitemwatcher(project *p, projectentry *e, short path);
void project_restartitemwatcher(project *p, projectentry *e);
bool project_openitem(project *p, projectentry *e, bool front);
void project_removeitem(project *p, projectentry *e, bool force);
void project_dropreferences(project *p, projectentry *e);
void project_freeitem(project *p, projectentry *e);
projectentry *project_getitem(project *p, void *category, symbol *name, bool fallback);
long project_finditem(project *p, const char *name, projectentry **out);
// Calls fn(project, item, category, arg) for every item: 0 goes on, 1 removes
// and frees the item, 2 stops (answer -1).
using project_itemfn = long (*)(project *, projectentry *, void *, void *);
// The frozen device of a device project: a collective of its device patcher
// and its files, as bytes in *out (the caller frees them); 0, else -1.
long project_builddevice(project *p, struct sysmem_handle **out);
long project_foreachitem(project *p, project_itemfn fn, void *arg);
// Registers the tree-model messages of the class (getnumcategories ... setfilewantsglobal).
void project_additemmessages(void *cls);
void project_freeallitems(project *p);
void project_embedinpatcher(project *p, void *patcher);
void project_setdevicepatcher(project *p, void *patcher);
long project_updatepathids(project *p, projectentry *e, void *category, void *arg);
void project_updateallpathids(project *p);
void project_freewatchers(project *p);
void project_updatewatchers(project *p, bool force);

// ---- adding files and keeping the folder organized (projorganize.cpp) ----
// The local calendar time that dated folder names read (null: the system clock).
using project_clockfn = void (*)(struct tm *);
void project_setclock(project_clockfn fn);
void project_localnow(struct tm *out);
bool project_iscategoryfoldername(const char *name);
// The folder rules: is the subfolder "name" of "parent" (empty: the parent
// itself, which only the package and search-path rules can exclude) left out
// of organizing and scanning? check adds the package and search-path rules.
bool project_isexcludedfolder(project *p, short parent, const char *name, bool check);
short project_categoryfolder(project *p, void *category);
short project_localizefile(project *p, void *category, const char *name, short path, short *newpath);
// 1 when an item was added (position: the key to insert before, or null).
long project_additem(project *p, const char *name, short path, symbol *position, projectentry **out);
long project_addfolder(project *p, short path);
// One organize pass; nonzero when something was moved or removed.
long project_organize(project *p, bool force);
void project_startwatchers(project *p);
void project_stopwatchers(project *p);
long project_closeitemwindow(project *p, projectentry *e, void *category, void *arg);
void project_addorganizemessages(void *cls);

// ---- consolidating and cloning (projconsolidate.cpp) ----
// With report set the console hears what was copied in and set aside.
void project_consolidate(project *p, bool consolidate, bool report = true);
// A copy of the project folder under a new leaf name (folder 0: the default
// projects folder), opened as a new project; null on failure.
project *project_clone(project *p, const char *newname, short folder);
// Asks for an archive name and writes a zip of a consolidated clone there.
void project_snapshot(project *p);
// A device project's snapshot into an archive of a folder; 0 when written.
long project_devicesnapshot(project *p, const char *dated, short folder, const char *archive);
// The archive name a snapshot proposes for a local time.
std::string project_snapshotname(project *p, const struct tm &t);

// ---- search path slots and the folder cache (projpaths.cpp) ----
long project_addsearchpath(project *p, symbol *name, long recursive, long index, long enabled, long incoll,
                           symbol *label, dictionary *source);
void project_readsearchpaths(project *p, dictionary *d);
void project_readsearchpath(project *p, dictionary *d);
void project_addprojectfolderslot(project *p);
void project_removeprojectfolderslots(project *p);
void project_buildpathcache(project *p);
void project_freepathcache(project *p);
void project_freesearchpaths(project *p);
void project_clearsearchpaths(project *p);
short project_resolveslot(symbol *name, short *path, uint32_t *type);
// The scan rule: may a folder walk enter the entry "name" of a folder whose
// entries are given? (folderhasstop: the folder holds ".kivignore" or "node_modules")
bool project_scanenters(const char *name, bool isfolder, bool folderhasstop);
bool project_folderhasstop(short folder);

// ---- the search path window's slot messages and the development path (projslots.cpp) ----
// The slot at a 1-based window slot number, or null.
projectsearchpath *project_slotat(project *p, long slot);
// Takes a slot out of the list and frees it.
void project_freeslot(project *p, projectsearchpath *s);
// The folders a project searches (items' folders, then slots with their
// subfolders), each once; the answer is the count, the array (a kernel block)
// goes to the caller. 0 and no array when there are none.
long project_getsearchpath(project *p, long *count, short **ids);
// Every searched folder's absolute name on its own line; null without slots.
struct sysmem_handle *project_listpaths(project *p);
short project_getdevpathfolder(project *p);
// While one lives, a relative development path that names a missing folder
// leaves the project without a folder instead of making it (used while a
// project's dictionary is read).
struct project_devpathreading {
    project_devpathreading();
    ~project_devpathreading();
    project_devpathreading(const project_devpathreading &) = delete;
    project_devpathreading &operator=(const project_devpathreading &) = delete;
};
void project_setdevpath(project *p, symbol *name, bool rebuild);
// The user set the development path (or its type) in this program: the
// folder it names becomes one of this device's project folders for the rest
// of the session.
void project_devpath_setbyuser(project *p);
void project_setdevpathtype(project *p, long type);
// Opens the search path window (the File Preferences window with the project as provider).
void project_opensearchpathwindow(project *p);
void project_addslotmessages(void *cls);

// ---- commands, attribute decorations, open actions (projcommands.cpp) ----
void project_addcommands(void *cls);
void project_addattributes(void *cls);
// Runs "openactions.txt" of the project folder when the user trusts its
// present content (asked once per content); 1 when actions ran.
long project_runopenactions(project *p);
// Where the user's trust of open-actions files is kept (tests point it elsewhere).
void project_settruststore(const char *name, short folder);
// The project window's layout after its view's rectangle changed; the window
// (a later part) installs it. Default: nothing.
using project_layoutfn = void (*)(project *);
void project_setwindowlayout(project_layoutfn fn);
void project_windowlayout(project *p);
// Add Existing File (the open dialog, several files) and Add New File (the
// save dialog; category null: by the kind of the chosen name).
void project_addexistingfile(project *p);
void project_addnewfile(project *p, void *category);
// A dependency pair handed out by "getimplicititemsforcategoryitem" (the caller frees it).
struct project_itempair {
    void *category;
    symbol *name;
};

// ---- finding files (projlocate.cpp) ----
project *project_fromcontext();
short project_locatefile(project *p, char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                         long *local, long flags);
short project_locateinfolders(project *p, const char *name, short *path, bool collective);
short project_locateincache(project *p, const char *name, short *path);
short project_findfileinfolder(const char *name, short folder, short *path);
short path_torelativename(short path, const char *name, char *out);
short path_fromrelativename(short path, const char *name, char *leaf, short *out, long create);
bool path_isrelativename(const char *name);

// ---- opening and default folders (projopen.cpp) ----
project *project_openfile(const char *name, short path);
project *project_openzip(const char *name, short path);
short project_getdefaultpath(project *p);
short project_ensuredefaultfolder(short folder, bool device);
short project_docsappfolder();
void project_getdefaultfoldername(char *out, bool device);
void project_setdefaultfolder(char *text, bool device);
void project_removeemptydefaultfolder(bool device);
void project_cleanupatquit();
bool project_matchesfile(project *p, const char *file, short path);
void project_removefromopenlist(project *p);
linklist *project_openlist();
// For tests: forget the remembered default folders.
void project_resetdefaults_for_tests();

}  // namespace kiv
