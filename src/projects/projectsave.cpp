// The project commands that make files: Duplicate Project (through the
// save-by-name bar and its `projectsave` owner), Build (`savecoll`) and Export
// as a device file (`exportakvd`); and the `favoritesave` owner that proposes
// snippet names in the same bar.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/filedialogs.h"
#include "data/data_internal.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kiv/binbuf.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "patcher/loading.h"
#include "projects/projectsave.h"
#include "os/ipc.h"
#include "views/frame.h"

namespace kiv {

namespace {

// Turns a project into files: a clone, a build or an exported device file. It also proposes names
// for the save-by-name bar. Duplicating goes through a projectsave owner that the bar reaches by
// message name: gettext proposes a name, savebynamereturnkey clones the project under the typed
// one, and cleanup frees the owner. The favoritesave owner answers the same messages for snippets.
// Name buffers, the snippet counter and the times at which bars ended are process-wide, so owners
// of one kind share them. Export runs straight through project_exportakvd without the bar.
symbol *S(const char *s) { return gensym(s); }
// Gives null for an object that has gone. A window or project can close while a bar is up, so
// pointers stored in an owner pass through here before they are sent a message.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }
int64_t now_ms() { return juce::Time::currentTimeMillis(); }

// ---- projectsave ----

struct t_projectsave {
    // Has to stay first, because the object system handles the struct through a pointer to its
    // header.
    object_header header;
    void *caller;
    symbol *command;
    project *project_;
    // Read by ps_success. ps_returnkey sets it to 1 on entry and clears it once a clone exists, so
    // its early returns count as failures.
    char failed;
};

// Doubles as the mark that the class is registered. It stays null when class_new fails, so a later
// call tries again.
class_record *g_projectsave = nullptr;
// Compared with now_ms() in projectsave_new; 0 means that there is no earlier bar to wait for.
int64_t g_project_lastdisappear = 0;
// Shared by the owners: the next ps_gettext overwrites the text behind the pointer that the last
// one gave out.
char g_proposed[256];

void show_bar(void *frame, void *owner) {
    if (frame) static_cast<views::PatcherFrameComponent *>(frame)->showSaveByNameBar(owner);
}

void ps_getcmd(t_projectsave *x, symbol **out) {
    if (out) *out = x->command;
}
void ps_getcount(t_projectsave *, long *out) {
    if (out) *out = 1;
}

// "<name> Copy", then "<name> Copy 1", "<name> Copy 2"... until no folder of that name exists.
void ps_gettext(t_projectsave *x, char **out) {
    const char *name = x->project_ && x->project_->name ? x->project_->name->name : "";
    short folder = x->project_ ? project_getdefaultpath(x->project_) : 0;
    std::string suffix;
    for (long b = 1;; ++b) {
        std::snprintf(g_proposed, sizeof g_proposed, "%s Copy%s", name, suffix.c_str());
        // With no default folder, or one that the path index does not know, nothing can be checked
        // and the first proposal stands.
        if (!folder || !path_indexlookup(folder) || !path_isfolder(folder, g_proposed, 1)) break;
        short sub = 0;
        if (path_getpath(folder, g_proposed, &sub) != 0 || !sub) break;
        // Takes effect in the next round: if "Foo Copy" exists, b is 1 and "Foo Copy 1" is tried;
        // if that exists too, b is 2 and "Foo Copy 2" follows.
        suffix = " " + std::to_string(b);
    }
    if (out) *out = g_proposed;
}

// Sends the project a clone message with the typed name and the default folder. The outcome is
// left in the failed field for ps_success; a vanished project or a null name fails without posting
// an error.
void ps_returnkey(t_projectsave *x, const char *name) {
    project *p = static_cast<project *>(valid(x->project_));
    x->failed = 1;
    if (!p || !name) return;
    atom args[2], rv;
    atom_setsym(&args[0], S(name));
    atom_setlong(&args[1], project_getdefaultpath(p));
    // Starts as a null object, so a clone that writes no result is read as a failure below.
    atom_setobj(&rv, nullptr);
    object_method_typed(p, S("clone"), 2, args, &rv);
    void *copy = atom_gettype(&rv) == atomtype_obj ? atom_getobj(&rv) : nullptr;
    if (copy) {
        x->failed = 0;
        // The copy serves here as proof of success and is released at once.
        object_free(copy);
    } else {
        object_error(p, "could not duplicate project as %s", name);
    }
}

void *ps_nothing(t_projectsave *) { return nullptr; }

// Meaningful after ps_returnkey has run: a new owner has failed at 0 and would already answer with
// the success text.
const char *ps_success(t_projectsave *x) { return x->failed ? "Could Not Duplicate Project" : "Project Duplicated!"; }
const char *ps_description(t_projectsave *) { return "Duplicate Project"; }
void ps_disappeartime(t_projectsave *, long ms) { g_project_lastdisappear = ms; }

// Ends the owner's life. The menu state is cleared before the caller is told to update its
// commands, and object_free comes last because the steps before it read the fields.
void ps_cleanup(t_projectsave *x) {
    if (x->command) jmenu_command_setstate(x->command, 0);
    if (void *c = valid(x->caller)) object_method(c, S("commandupdate"));
    object_free(x);
}

// Both owner classes register the same eleven message names. The names are plain strings, so the
// compiler does not notice when one of them is changed in one place only.
void projectsave_classinit() {
    if (g_projectsave) return;
    class_record *c = class_new("projectsave", nullptr, nullptr, long(sizeof(t_projectsave)), nullptr, 0);
    if (!c) return;
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(as_method(+[](t_projectsave *) -> long { return 0; }), "notify");
    add(as_method(&ps_gettext), "gettext");
    add(as_method(&ps_getcmd), "getcmd");
    add(as_method(&ps_getcount), "getcount");
    add(as_method(&ps_returnkey), "savebynamereturnkey");
    add(as_method(&ps_nothing), "savebynamefocuslost");
    add(as_method(&ps_nothing), "editclicked");
    add(as_method(&ps_cleanup), "cleanup");
    add(as_method(&ps_success), "savebynamesuccessstring");
    add(as_method(&ps_description), "savebynamedescriptionstring");
    add(as_method(&ps_disappeartime), "disappeartime");
    class_register(S("nobox"), c);
    g_projectsave = c;
}

// ---- favoritesave ----

struct t_favoritesave {
    object_header header;
    void *window;
    symbol *command;
    long count;
    // Holds a null object when the creator gave none.
    atom object;
};

class_record *g_favoritesave = nullptr;
int64_t g_favorite_lastdisappear = 0;
// Rises with each return key, so a bar closed without saving proposes the same number again.
long g_savecounter = 0;
char g_snippetname[512];

// Joins the object's class name and the counter: a button with the counter at 7 gives
// "snippet-button007", and no valid object gives "snippet-007". The number has at least three
// digits and grows wider from 1000 on.
void fs_gettext(t_favoritesave *x, char **out) {
    void *o = atom_gettype(&x->object) == atomtype_obj ? atom_getobj(&x->object) : nullptr;
    if (o && object_is_valid(o) && object_classname(o) != S("jpatcher")) {
        // A box stands for the object inside it.
        if (void *inner = jbox_get_object(o)) o = inner;
    }
    // Checked again because o may now be the inner object.
    symbol *cls = o && object_is_valid(o) ? object_classname(o) : nullptr;
    std::snprintf(g_snippetname, sizeof g_snippetname, "snippet-%s%.3ld", cls ? cls->name : "", g_savecounter);
    if (out) *out = g_snippetname;
}

void fs_getcmd(t_favoritesave *x, symbol **out) {
    if (out) *out = x->command;
}
void fs_getcount(t_favoritesave *x, long *out) {
    if (out) *out = x->count;
}
void *fs_nothing(t_favoritesave *) { return nullptr; }
// The typed name is not used here; counting up gives the next proposal a new number.
void fs_returnkey(t_favoritesave *, const char *) { ++g_savecounter; }
void fs_cleanup(t_favoritesave *x) {
    if (x->command) jmenu_command_setstate(x->command, 0);
    if (void *w = valid(x->window)) object_method(w, S("commandupdate"));
    object_free(x);
}
const char *fs_success(t_favoritesave *) { return "Snippet Saved!"; }
const char *fs_description(t_favoritesave *) { return "Save Snippet"; }
void fs_disappeartime(t_favoritesave *, long ms) { g_favorite_lastdisappear = ms; }

void favoritesave_classinit() {
    if (g_favoritesave) return;
    class_record *c = class_new("favoritesave", nullptr, nullptr, long(sizeof(t_favoritesave)), nullptr, 0);
    if (!c) return;
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(as_method(+[](t_favoritesave *) -> long { return 0; }), "notify");
    add(as_method(&fs_gettext), "gettext");
    add(as_method(&fs_getcmd), "getcmd");
    add(as_method(&fs_nothing), "editclicked");
    add(as_method(&fs_getcount), "getcount");
    add(as_method(&fs_nothing), "savebynamefocuslost");
    add(as_method(&fs_returnkey), "savebynamereturnkey");
    add(as_method(&fs_cleanup), "cleanup");
    add(as_method(&fs_success), "savebynamesuccessstring");
    add(as_method(&fs_description), "savebynamedescriptionstring");
    add(as_method(&fs_disappeartime), "disappeartime");
    class_register(S("nobox"), c);
    g_favoritesave = c;
}

// ---- the commands ----

void *cmd_dupeproject(project *p, symbol *s, void *, void *, void *) {
    // Without a valid window view the frame stays null and no bar is shown.
    void *view = valid(p->windowview);
    juce::Component *frame = nullptr;
    if (view) object_method(view, S("getframecomponent"), &frame);
    // The state is set only when an owner was made, because the owner's cleanup is what sets it
    // back to 0.
    if (projectsave_new(view, frame, s, p)) jmenu_command_setstate(s, 1);
    return nullptr;
}

void *cmd_savecoll(project *p, symbol *, void *, void *, void *) {
    // Success is reported only for a file a build really wrote; this program
    // has no collective builder, so the build reports its refusal instead.
    long made = long(reinterpret_cast<intptr_t>(object_method(p, S("buildtohandle"))));
    if (made < 0) object_error(p, "could not build project %s", p->name ? p->name->name : "");
    return nullptr;
}

struct TopLevel {
    long count = 0;
    projectentry *first = nullptr;
};

// The callback returns 0 for each entry, so it asks for no early stop and count can go beyond 1.
// The first entry found is kept, so first is null exactly when count is 0.
TopLevel count_toplevel(project *p) {
    TopLevel t;
    project_foreachitem(
        p,
        [](project *, projectentry *e, void *, void *arg) -> long {
            auto *t = static_cast<TopLevel *>(arg);
            if (e->toplevel) {
                if (!t->first) t->first = e;
                ++t->count;
            }
            return 0;
        },
        &t);
    return t;
}

// Enables the export when the first top-level entry resolves to a file in a real folder. The count
// is not checked here: with two such entries the command stays enabled and project_exportakvd
// posts its refusal.
long en_exportakvd(project *p, symbol *) {
    TopLevel t = count_toplevel(p);
    if (!t.first) return 0;
    char name[PATH_NAME_MAX];
    short at = 0;
    long local = t.first->local;
    return project_locateitem(p, t.first, name, &at, &local) == 0 && at != 0 && at != kProjNoFolder ? 1 : 0;
}

void *cmd_exportakvd(project *p, symbol *, void *, void *, void *) {
    long r = project_exportakvd(p);
    (void)r;
    return nullptr;
}

// Lets a command run as a message, with the selector as the command's name. The sender gets 1 once
// the dispatch returns, whatever the command achieved.
long command_message(project *p, symbol *s, long, atom *, atom *rv) {
    object_handlecommand(p, s, nullptr, nullptr, nullptr);
    if (rv) atom_setlong(rv, 1);
    return 0;
}

long en_always(project *, symbol *) { return 1; }
long en_notdevice(project *p, symbol *) { return project_isdeviceproject(p) ? 0 : 1; }

}  // namespace

// Creates the owner and shows its bar. If the last bar ended at 50000 ms, a call at 50600 gives
// null and one at 51000 goes through. The cleanup message frees the owner, so the caller must not.
void *projectsave_new(void *caller, void *frame, symbol *command, project *p) {
    projectsave_classinit();
    if (now_ms() - g_project_lastdisappear < 1000) return nullptr;
    auto *x = static_cast<t_projectsave *>(object_alloc(g_projectsave));
    if (!x) return nullptr;
    x->caller = caller;
    x->command = command;
    x->project_ = p;
    x->failed = 0;
    // Comes after the fields are filled, since the bar may ask the owner for its text and command.
    show_bar(frame, x);
    return x;
}

void *favoritesave_new(void *window, void *frame, symbol *command, long count, atom *object) {
    favoritesave_classinit();
    // Has its own time, so a snippet bar that has just ended does not hold back a project bar.
    if (now_ms() - g_favorite_lastdisappear < 1000) return nullptr;
    auto *x = static_cast<t_favoritesave *>(object_alloc(g_favoritesave));
    if (!x) return nullptr;
    x->window = window;
    x->command = command;
    x->count = count;
    if (object)
        x->object = *object;
    else
        atom_setobj(&x->object, nullptr);
    show_bar(frame, x);
    return x;
}

void favoritesave_setcounter(long n) { g_savecounter = n; }
void savebyname_resettimes() { g_project_lastdisappear = g_favorite_lastdisappear = 0; }

void projectsave_install() { projectsave_classinit(); }
void favoritesave_install() { favoritesave_classinit(); }

// Finds the single top-level patcher, loads its file, asks for a destination, wraps the patcher in
// a device project and saves it. A result of 0 also covers a cancelled dialog, a file that did not
// load and a failed write, so it does not prove that a file was made.
long project_exportakvd(project *p) {
    TopLevel t = count_toplevel(p);
    if (t.count != 1) {
        error("Project needs to have exactly one top-level patcher.");
        return -1;
    }
    if (p->akvdtype == 0) {
        error("Please define a Kiv for Vuro device type in the Project Inspector");
        return -1;
    }
    char file[PATH_NAME_MAX];
    short at = 0;
    // The entry is not null here, because the count is exactly 1.
    long local = t.first->local;
    if (t.first->path == kProjNoFolder && t.first->patcher) return 0;
    if (project_locateitem(p, t.first, file, &at, &local) != 0 || !at || at == kProjNoFolder) return 0;
    // Starts at 0, which matches none of the accepted codes, so a file of undetermined type ends
    // the export.
    uint32_t type = 0;
    path_getfiletype(file, at, &type);
    static const char *const accepted[] = {"JSON", "kivb", "TEXT", "ZomX", "kPrj", "kZip", "kLsn", "kPak"};
    bool ok = false;
    for (const char *a : accepted)
        if (type == symbol_tofourcc(S(a))) ok = true;
    if (!ok) return 0;
    // Once loaded, the patcher has to be freed here; the code below has no early return before the
    // object_free at the end.
    void *patcher = fileload_internal(file, at, type, 0);
    if (!patcher) return 0;
    char chosen[PATH_NAME_MAX];
    std::snprintf(chosen, sizeof chosen, "%s.akvd", p->name ? p->name->name : "device");
    short folder = 0;
    uint32_t chosentype = fourcc("akvd");
    const uint32_t types[] = {fourcc("akvd")};
    saveas_promptset("Export as Kiv for Vuro Device...");
    saveas_setselectedtype(fourcc("akvd"));
    if (saveasdialog_extended(chosen, &folder, &chosentype, types, 1) == 0 && chosen[0]) {
        dictionary *contents = project_writecontents(p, 1);
        dictionary *paths = project_writesearchpaths(p);
        // The device carries an identity of its own, which this project
        // keeps: a device's development path is honoured only in the
        // project it was exported from (see project_getdevpathfolder).
        if (!p->deviceid || !p->deviceid->name[0]) {
            // Made once and saved with the project, so a later export finds the same id. This has
            // to come before the device is created, which copies it. If no random text comes back,
            // the export goes on without a new id.
            std::string id = os::random_hex(16);
            if (!id.empty()) {
                p->deviceid = S(id.c_str());
                project_savefile(p);
            }
        }
        project *device = project_newfromdevicepatcher(S(chosen), patcher);
        if (device) {
            device->deviceid = p->deviceid;
            device->folder = p->folder;
            device->akvdtype = p->akvdtype;
            device->browsertext = p->browsertext;
            device->readonly = p->readonly;
            device->devpathtype = p->devpathtype;
            device->devpath = p->devpath;
            object_obex_chuck(patcher, S("##akvd##"));
            // Search paths, folder slot and path cache are in place before the contents are read,
            // so the items arrive in a project that can already look up files.
            if (paths) project_readsearchpaths(device, paths);
            project_removeprojectfolderslots(device);
            project_addprojectfolderslot(device);
            project_buildpathcache(device);
            if (contents) project_readcontents(device, contents);
        }
        if (contents) object_free(contents);
        if (paths) object_free(paths);
        // The patcher is now the device of its own project and is saved
        // frozen: the device file carries the patcher with its project and
        // the files they need, so that it opens wherever it goes.
        if (device) object_obex_storelong(patcher, S("##akvd##"), 1);
        object_obex_storelong(patcher, S("frozen"), 1);
        // Without a device no save is tried; the same message reports that case and a failed
        // write.
        if (!device || jpatcher_saveto(patcher, nullptr, chosen, folder) != KIV_ERR_NONE)
            object_error(p, "could not write %s", chosen);
    }
    object_free(patcher);
    return 0;
}

// Expects a class_record. A command is registered with its action, the rule that enables it and
// the handler for the same name sent as a message.
void project_addsavecommands(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    class_addcommand(c, as_method(&cmd_dupeproject), as_method(&en_notdevice), as_method(&command_message),
                     S("dupeproject"));
    class_addcommand(c, as_method(&cmd_savecoll), as_method(&en_always), as_method(&command_message), S("savecoll"));
    class_addcommand(c, as_method(&cmd_exportakvd), as_method(&en_exportakvd), as_method(&command_message),
                     S("exportakvd"));
    // Gives the sender the export's result, which cmd_exportakvd drops.
    class_addmethod(c, as_method(+[](project *p) { return project_exportakvd(p); }), "exportakvd_internal",
                    atomtype_cant, 0);
    class_addmethod(c, as_method(&en_exportakvd), "exportakvdenable_internal", atomtype_cant, 0);
}

}  // namespace kiv
