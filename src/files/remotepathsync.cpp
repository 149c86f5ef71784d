// "remotekivpathsync": the peer makes one through the object server and
// gives it the id of its own counterpart. Root folders added to or removed
// from this search path are announced to the counterpart ("addpath",
// "removepath"); the peer's own "addpath"/"removepath" change this search
// path without being announced back. A folder from the peer is added only
// when it exists, belongs to this user and is not writable by everyone.
#include "files/remotepathsync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/remote.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Keeps two search paths in step by passing root folders between this process and a peer's object.
// Outgoing changes enter through remotepathsync_added and remotepathsync_willberemoved, go to
// g_current and end in announce, which sends the folder's absolute name and a flag. Incoming
// changes arrive as messages that edit pathlist_search directly. The busy count in the object
// joins the two directions: it is set around each incoming edit so that announce drops the echo.
// remotepathsync_classinit has to run before an object can be made, since pathsync_new allocates
// from g_class.
struct t_pathsync {
    object_header ob;
    symbol *localobjid;
    symbol *remoteobjid;
    remoteobject *remote;
    int32_t busy;
};

class_record *g_class = nullptr;
// Announcements go to this one object. A newer object takes the place of an older one, and freeing
// the newer leaves null here instead of going back to the older.
t_pathsync *g_current = nullptr;

// A relative name is refused because stat would resolve it against the working directory. stat
// follows links, so the type, owner and mode tested are those of the link's target.
bool acceptable_folder(const char *name) {
    struct stat st {};
    return name && name[0] == '/' && stat(name, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           !(st.st_mode & S_IWOTH);
}

short folder_id(symbol *name) {
    if (!name || !acceptable_folder(name->name)) return 0;
    short path = 0;
    char leaf[PATH_NAME_MAX] = {0};
    // A leaf left over means the name did not resolve wholly to a folder, so it counts as no
    // folder and gives 0.
    if (path_frompathname(name->name, &path, leaf) != 0 || leaf[0]) return 0;
    return path;
}

void *pathsync_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_pathsync *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->remote = nullptr;
    x->busy = 0;
    x->remoteobjid = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : nullptr;
    x->localobjid = symbol_unique();
    // Binding the object to its unique symbol lets it be found by that name; pathsync_free undoes
    // the binding.
    x->localobjid->thing = x;
    g_current = x;
    return x;
}

void pathsync_free(t_pathsync *x) {
    if (g_current == x) g_current = nullptr;
    // The symbol is cleared only while it still points to this object, so a later binding
    // survives.
    if (x->localobjid && x->localobjid->thing == x) x->localobjid->thing = nullptr;
    if (x->remote) {
        object_method(x->remote, gensym("detach"));  // the peer's object is the peer's to free
        object_free(x->remote);
        x->remote = nullptr;
    }
}

long pathsync_addpath(t_pathsync *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || atom_gettype(argv) != atomtype_sym) return -1;
    long recursive = argc > 1 ? long(atom_getlong(argv + 1)) : 0;
    if (short id = folder_id(atom_getsym(argv))) {
        // Notifications raised while path_build runs find busy set and are dropped. A refused
        // folder skips this block, yet the answer is still 0; -1 means a missing or non-symbol
        // name.
        x->busy = 1;
        path_build(pathlist_search(), id, short(recursive != 0));
        x->busy = 0;
    }
    return 0;
}

long pathsync_addpaths(t_pathsync *x, symbol *s, long argc, atom *argv) {
    // Arguments are pairs of name and recursion flag, so five atoms give two calls and the odd
    // last one is ignored.
    for (long i = 0; i + 1 < argc; i += 2) pathsync_addpath(x, s, 2, argv + i);
    return 0;
}

long pathsync_removepath(t_pathsync *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || atom_gettype(argv) != atomtype_sym) return -1;
    short path = 0;
    char leaf[PATH_NAME_MAX] = {0};
    if (path_frompathname(atom_getsym(argv)->name, &path, leaf) == 0 && !leaf[0] && path) {
        x->busy = 1;
        path_removefromlist(pathlist_search(), path);
        x->busy = 0;
    }
    return 0;
}

long pathsync_getallpaths(t_pathsync *, symbol *, long, atom *, atom *rv) {
    std::vector<atom> items;
    for (pathlist_entry *e = *pathlist_search(); e; e = e->next) {
        // Subfolders found by a recursive walk are skipped: path_build gives a root its own id as
        // root and 0 as parent.
        if (e->path != e->root || e->parent != 0) continue;
        char name[PATH_SYSPATH_MAX] = {0};
        if (path_toabsolutesystempath(e->path, "", name) != 0) continue;
        atom a[2];
        atom_setsym(a, gensym(name));
        atom_setlong(a + 1, e->recursive);
        // Two atoms for each root, the layout that pathsync_addpaths reads: three roots give six
        // atoms.
        items.push_back(a[0]);
        items.push_back(a[1]);
    }
    atomarray *list = atomarray_new(long(items.size()), items.data());
    if (rv) atom_setobj(rv, list);
    return 0;
}

void announce(t_pathsync *x, const char *message, short path, short flag) {
    if (x->busy) return;  // the change came from the peer
    // The connection is made at the first announcement that needs it. If it fails, remote stays
    // null and the next announcement tries again, while the present one is lost.
    if (!x->remote && x->remoteobjid && x->remoteobjid->name[0]) {
        symbol *url = kivserver_getremoteurl();
        if (url) x->remote = remote_object_get_flags(url->name, x->remoteobjid, 0, 0, nullptr);
    }
    if (!x->remote) return;
    char name[PATH_SYSPATH_MAX] = {0};
    if (path_toabsolutesystempath(path, "", name) != 0 || !name[0]) return;
    atom args[2];
    atom_setsym(args, gensym(name));
    atom_setlong(args + 1, flag);
    atom rv;
    remote_object_method_typed_flags(x->remote, gensym(message), 2, args, &rv, 0, 0, nullptr);
}

long pathsync_notifypathadded(t_pathsync *x, long path, long recursive) {
    announce(x, "addpath", short(path), short(recursive != 0));
    return 0;
}
long pathsync_notifypathwillberemoved(t_pathsync *x, long path) {
    announce(x, "removepath", short(path), 0);
    return 0;
}

}  // namespace

void remotepathsync_added(short path, short recursive) {
    if (g_current) pathsync_notifypathadded(g_current, path, recursive);
}

void remotepathsync_willberemoved(short path) {
    if (g_current) pathsync_notifypathwillberemoved(g_current, path);
}

void *remotepathsync_current() { return g_current; }

void remotepathsync_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_class = class_new("remotekivpathsync", as_method(&pathsync_new), as_method(&pathsync_free),
                            long(sizeof(t_pathsync)), nullptr, atomtype_gimme, 0);
        // Without a class nothing is registered, and call_once does not run this again because the
        // lambda returned normally.
        if (!g_class) return;
        class_addmethod(g_class, as_method(&pathsync_addpath), "addpath", atomtype_gimmeback, 0);
        class_addmethod(g_class, as_method(&pathsync_addpaths), "addpaths", atomtype_gimmeback, 0);
        class_addmethod(g_class, as_method(&pathsync_removepath), "removepath", atomtype_gimmeback, 0);
        class_addmethod(g_class, as_method(&pathsync_getallpaths), "getallpaths", atomtype_gimmeback, 0);
        class_addmethod(g_class, as_method(&pathsync_notifypathadded), "notifypathadded", atomtype_long,
                        atomtype_long, 0);
        class_addmethod(g_class, as_method(&pathsync_notifypathwillberemoved), "notifypathwillberemoved",
                        atomtype_long, 0);
        class_addattr(g_class, attr_offset_new("localobjid", gensym("symbol"), 0, nullptr, nullptr,
                                               long(offsetof(t_pathsync, localobjid))));
        class_addattr(g_class, attr_offset_new("remoteobjid", gensym("symbol"), 0, nullptr, nullptr,
                                               long(offsetof(t_pathsync, remoteobjid))));
        class_register(gensym("nobox"), g_class);
    });
}

}  // namespace kiv
