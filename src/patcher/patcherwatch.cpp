// Watching the files patchers were loaded from. Many patchers can come from
// one file (an abstraction used in many places), so one kernel file watcher
// serves them all: a "filewatchermanager" per watched file, a
// "filewatcherclient" per patcher. When the file changes on disk, each
// client tells its patcher `filechanged` and the patcher asks its owner to
// reload it. A patcher's own save stops the watch for the time of the write
// and then tells the file's other users itself (the saving patcher is kept
// quiet: it already holds what it wrote).
// Everything runs on the main thread (the kernel watcher's notice arrives on
// a clock).
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/eventcontext.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

// Ties patchers to shared file watches and carries reloads through the patcher tree.
// patcherwatch_setfile gives a patcher a client, which joins the manager found in g_managers under
// a key of folder id and file name. A change runs from manager_filechanged through the clients to
// filechanged_method, and from there to the pupdate message of whatever holds the patcher.
// Reloading can free and make clients in the middle of that run, so a manager's non-null pending
// list marks it and changes how clients join and leave. A manager is freed with its last client.
struct Client;

struct Manager {
    object_header header;
    void *watcher;
    long running;
    std::vector<Client *> *clients;  // a freed client leaves a null while a dispatch runs
    std::vector<Client *> *pending;  // clients made during a dispatch; null otherwise
    symbol *key;
};

struct Client {
    object_header header;
    Manager *manager;
    jpatcher *owner;
    // A count, raised and lowered around a save's dispatch; the client passes nothing on while it
    // is above 0.
    long quiet;
};

class_record *g_manager_class = nullptr;
class_record *g_client_class = nullptr;
std::unordered_map<symbol *, Manager *> *g_managers = nullptr;

symbol *S(const char *name) { return gensym(name); }

symbol *watch_key(short path, const char *name) {
    char buf[768];
    // Folder -5 and the name synth.json give "-5-synth.json", so equal names in different folders
    // get separate managers. Being interned, keys can be compared by pointer.
    std::snprintf(buf, sizeof buf, "%ld-%s", long(path), name ? name : "");
    return gensym(buf);
}

void *manager_new(short path, const char *name) {
    auto *m = static_cast<Manager *>(object_alloc(g_manager_class));
    if (!m) return nullptr;
    m->clients = new std::vector<Client *>();
    m->pending = nullptr;
    m->running = 0;
    m->key = watch_key(path, name);
    // Names this manager as the receiver of the watcher's notices. Nothing is watched until
    // manager_start runs.
    m->watcher = filewatcher_new(m, path, name);
    if (!g_managers) g_managers = new std::unordered_map<symbol *, Manager *>();
    (*g_managers)[m->key] = m;
    return m;
}

void manager_free(Manager *m) {
    delete m->clients;
    m->clients = nullptr;
    delete m->pending;
    m->pending = nullptr;
    if (m->watcher) {
        if (m->running) filewatcher_stop(m->watcher);
        object_free(m->watcher);
        m->watcher = nullptr;
    }
    if (g_managers) {
        auto it = g_managers->find(m->key);
        // The entry is erased just when it still points to this manager, so one registered later
        // under the same key stays.
        if (it != g_managers->end() && it->second == m) g_managers->erase(it);
    }
}

long live_clients(Manager *m) {
    long n = 0;
    for (Client *c : *m->clients)
        if (c) n++;
    return n;
}

void manager_start(Manager *m) {
    // A return of 0 means the watch started. After a failure running stays 0, so the next call
    // tries again; while it is 1, further calls do nothing.
    if (!m->running && m->watcher) m->running = filewatcher_start(m->watcher) == 0;
}

void manager_stop(Manager *m) {
    if (m->running && m->watcher) filewatcher_stop(m->watcher);
    m->running = 0;
}

// The file changed: every client is told; clients made meanwhile join afterwards.
void manager_filechanged(Manager *m, symbol *, long, atom *) {
    if (m->pending) return;  // a dispatch is running already
    m->pending = new std::vector<Client *>();
    // The vector keeps its length during the loop: a freed client leaves a null and a new one goes
    // to pending. With clients A, B and C, if B's reload frees B and makes D, the slots become A,
    // null, C and the list afterwards A, C, D. D is not told of this change.
    for (size_t i = 0; i < m->clients->size(); i++) {
        Client *c = (*m->clients)[i];
        if (c) object_method(c, S("filechanged"));
    }
    std::vector<Client *> kept;
    for (Client *c : *m->clients)
        if (c) kept.push_back(c);
    for (Client *c : *m->pending) kept.push_back(c);
    *m->clients = kept;
    delete m->pending;
    m->pending = nullptr;
    // Clients freed during the run could not free the manager, so it is done here. Callers must
    // not use m after this function returns.
    if (m->clients->empty()) object_free(m);
}

void *client_new(jpatcher *owner, short path, const char *name) {
    auto *c = static_cast<Client *>(object_alloc(g_client_class));
    if (!c) return nullptr;
    c->owner = owner;
    c->quiet = 0;
    symbol *key = watch_key(path, name);
    Manager *m = nullptr;
    if (g_managers) {
        auto it = g_managers->find(key);
        if (it != g_managers->end()) m = it->second;
    }
    if (!m) m = static_cast<Manager *>(manager_new(path, name));
    c->manager = m;
    // A client made during a dispatch waits in pending, as growing the list being walked would get
    // it told too. Without a manager the client stays inert.
    if (m) (m->pending ? m->pending : m->clients)->push_back(c);
    return c;
}

void client_free(Client *c) {
    Manager *m = c->manager;
    c->manager = nullptr;
    if (!m) return;
    bool dispatching = m->pending != nullptr;
    if (dispatching) {
        // Overwritten, not erased, since erasing would shift the later clients down and make the
        // running loop skip one. The manager is left for manager_filechanged to free.
        std::replace(m->clients->begin(), m->clients->end(), c, static_cast<Client *>(nullptr));
        m->pending->erase(std::remove(m->pending->begin(), m->pending->end(), c), m->pending->end());
        return;
    }
    m->clients->erase(std::remove(m->clients->begin(), m->clients->end(), c), m->clients->end());
    if (m->clients->empty()) object_free(m);
}

void client_filechanged(Client *c) {
    if (!c->quiet && c->owner) object_method(c->owner, S("filechanged"));
}

Client *client_of(jpatcher *p) {
    if (!p || !p->filewatcher || !object_is_valid(p->filewatcher)) return nullptr;
    if (registry_class_of(p->filewatcher) != g_client_class) return nullptr;
    return static_cast<Client *>(p->filewatcher);
}

// ---- the patcher's messages ---------------------------------------------------------------------

void *patcher_owner(jpatcher *p) {
    if (p->box) return p->box;
    return p->assoc;
}

void pupdate_method(jpatcher *p, void *owner) {
    if (!owner || !object_is_valid(owner)) return;
    short kept = path_getdefault();
    // The patcher's own folder is the default while the holder reloads it, and the old default
    // comes back afterwards. The reload may free p, so nothing below it reads p.
    path_setdefault(short(p->path), 0);
    eventcontext_begin(eventkind_loading, eventvariant_none, 0, jpatcher_get_toppatcher(p));
    if (zgetfn(owner, S("pupdate"))) object_method(owner, S("pupdate"), owner, p);
    eventcontext_end();
    path_setdefault(kept, 0);
}

void filechanged_method(jpatcher *p, symbol *, long, atom *) {
    void *owner = patcher_owner(p);
    if (!owner) return;
    // Fetched before the reload, which may free p, and tested for validity after it.
    jpatcher *top = as_patcher(jpatcher_get_toppatcher(p));
    pupdate_method(p, owner);
    // The top-level patcher's dependency list is made again when next asked
    // for, and those that depend on it are told.
    if (top && object_is_valid(top)) {
        if (top->dependencylist) {
            object_free(top->dependencylist);
            top->dependencylist = nullptr;
        }
        object_notify(top, S("pupdate"), nullptr);
    }
}

// `classupdate`: the subpatchers made from a file reload (each box's object
// asked once per subpatcher, while the box still holds that object).
void classupdate_method(jpatcher *p, symbol *name) {
    if (!p || !name || p->collective || !p->boxes) return;
    for (void *x : list_items(p->boxes)) {
        jbox *b = as_box(x);
        if (!b || !object_is_valid(b)) continue;
        void *obj = b->object;
        // A reload may replace the box: stop when it no longer holds the same object.
        for (long i = 0; obj && object_is_valid(b) && b->object == obj && object_is_valid(obj);) {
            // object_subpatcher moves i on itself, which is why the for statement has no step. The
            // test against 64 below bounds the loop.
            jpatcher *sub = as_patcher(object_subpatcher(obj, &i, nullptr));
            if (!sub) break;
            bool same = sub->filename == name || sub->importedfilename == name;
            if (same && !sub->editedabstraction && zgetfn(obj, S("pupdate"))) object_method(obj, S("pupdate"), b, sub);
            if (i > 64) break;
        }
    }
}

void filechanged_deferred(void *target, symbol *, short, atom *) {
    if (jpatcher *p = as_patcher(target)) object_method(p, S("filechanged"));
}

// One patcher's part of `updatepathids`: true when its file moved to another
// folder (its reload is then queued).
bool update_pathid(jpatcher *p) {
    if (!p->filename || !p->filename->name[0]) return false;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", p->filename->name);
    services().files.path_normalize_nfc(name, sizeof name);
    short path = 0;
    uint32_t type = 0;
    Services &sv = services();
    bool found = false;
    // The places are tried in order: the collective in context, then the current project, then the
    // search path. When there is a project but it lacks the file, the search path is not tried.
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, &path, &type, nullptr, 0) == 0)
        found = true;
    else if (void *project = sv.collectives.project_fromcontext ? sv.collectives.project_fromcontext() : nullptr)
        found = sv.collectives.project_locatefile &&
                sv.collectives.project_locatefile(project, name, &path, &type, nullptr, 0, 0) == 0;
    else
        found = locatefile_search(name, &path, &type, nullptr, 0, 0) == 0;
    if (!found) return false;
    // Kept before jpatcher_setfilename is given the new folder, so the move can still be seen
    // below.
    short old = short(p->path);
    jpatcher_setfilename(p, name, path);
    if (path == old || path == PATH_NOFOLDER) return false;
    // Queued, because a reload at this point could replace boxes that updatepathids_walk is still
    // going through.
    defer_low(p, as_method(&filechanged_deferred), nullptr, 0, nullptr);
    return true;
}

void updatepathids_walk(jpatcher *p, int depth) {
    if (!p || depth > 256) return;
    // A moved patcher's subpatchers are not visited, as its queued reload brings them in anew.
    if (update_pathid(p)) return;
    if (!p->boxes) return;
    for (void *x : list_items(p->boxes)) {
        jbox *b = as_box(x);
        if (!b || !object_is_valid(b)) continue;
        void *obj = b->object;
        // The object is asked when the box has no updatepath method of its own. The test obj != b
        // avoids asking again an object that is its own box.
        if (zgetfn(b, S("updatepath")))
            object_method(b, S("updatepath"));
        else if (obj && obj != b && object_is_valid(obj) && zgetfn(obj, S("updatepath")))
            object_method(obj, S("updatepath"));
        if (zgetfn(b, S("box_updatepath"))) object_method(b, S("box_updatepath"));
        // The messages above may have freed the object, so it is tested again before its
        // subpatchers are read.
        if (!obj || !object_is_valid(obj)) continue;
        for (long i = 0;;) {
            jpatcher *sub = as_patcher(object_subpatcher(obj, &i, nullptr));
            if (!sub || i > 64) break;
            updatepathids_walk(sub, depth + 1);
        }
    }
}

void updatepathids_method(jpatcher *p) { updatepathids_walk(p, 0); }

void releaseresources_method(jpatcher *p) {
    if (p->filewatcher) {
        object_free(p->filewatcher);
        p->filewatcher = nullptr;
    }
}

}  // namespace

void patcherwatch_setfile(jpatcher *p, const char *name, short path) {
    if (!p || !name) return;
    Client *c = client_of(p);
    // A client for the same folder and name is kept. A file going from folder -5 to -7 changes the
    // key, so the old client is freed and a new one joins the other manager.
    if (p->filewatcher && (!c || !c->manager || c->manager->key != watch_key(path, name))) {
        object_free(p->filewatcher);
        p->filewatcher = nullptr;
        c = nullptr;
    }
    // Clients are made for negative folder ids; with any other id the patcher is left without a
    // watch.
    if (!p->filewatcher && path < 0) {
        p->filewatcher = client_new(p, path, name);
        c = client_of(p);
    }
    if (c && c->manager) manager_start(c->manager);
}

// Stops the manager, not just this client, so other patchers from the same file hear nothing from
// disk until patcherwatch_start or another start of that manager.
void patcherwatch_stop(jpatcher *p) {
    if (Client *c = client_of(p))
        if (c->manager) manager_stop(c->manager);
}

void patcherwatch_start(jpatcher *p) {
    if (Client *c = client_of(p))
        if (c->manager) manager_start(c->manager);
}

void patcherwatch_saved(jpatcher *p, const char *name, short path) {
    if (!p || !name || !g_managers) return;
    auto it = g_managers->find(watch_key(path, name));
    if (it == g_managers->end()) return;
    Manager *m = it->second;
    Client *own = client_of(p);
    // After a save under another name, the patcher's client may belong to a different manager,
    // where silencing it would serve nothing.
    if (own && own->manager != m) own = nullptr;
    if (own) own->quiet++;
    manager_filechanged(m, nullptr, 0, nullptr);
    // The dispatch may have freed the client, so it is tested before the count is lowered. The
    // manager may be gone too and is not used again.
    if (own && object_is_valid(own)) own->quiet--;
}

void *patcherwatch_manager(short path, const char *name) {
    if (!g_managers) return nullptr;
    auto it = g_managers->find(watch_key(path, name));
    return it == g_managers->end() ? nullptr : it->second;
}

long patcherwatch_clientcount(void *manager) {
    // The cast has no class check, so the argument must come from patcherwatch_manager. Clients
    // still in pending are not counted.
    return manager ? live_clients(static_cast<Manager *>(manager)) : 0;
}

void patcherwatch_install(class_record *patcher) {
    // The classes are made once, however often this is called, and must exist before
    // patcherwatch_setfile, since client_new and manager_new allocate from them.
    if (!g_manager_class) {
        class_record *m = class_new("filewatchermanager", as_method(&manager_new), as_method(&manager_free),
                                    long(sizeof(Manager)), nullptr, atomtype_cant, 0);
        class_addmethod(m, as_method(&manager_filechanged), "filechanged", atomtype_gimme, 0);
        class_register(S("nobox"), m);
        g_manager_class = m;
        class_record *c = class_new("filewatcherclient", as_method(&client_new), as_method(&client_free),
                                    long(sizeof(Client)), nullptr, atomtype_cant, 0);
        class_addmethod(c, as_method(&client_filechanged), "filechanged", 0);
        class_register(S("nobox"), c);
        g_client_class = c;
    }
    if (patcher) {
        class_addmethod(patcher, as_method(&filechanged_method), "filechanged", atomtype_gimme, 0);
        class_addmethod(patcher, as_method(&pupdate_method), "pupdate", atomtype_cant, 0);
        class_addmethod(patcher, as_method(&releaseresources_method), "releaseresources", atomtype_cant, 0);
        class_addmethod(patcher, as_method(&classupdate_method), "classupdate", atomtype_cant, 0);
        class_addmethod(patcher, as_method(&updatepathids_method), "updatepathids", atomtype_cant, 0);
    }
}

}  // namespace kiv
