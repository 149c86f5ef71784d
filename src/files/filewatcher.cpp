// Folder and file watchers. One folder watch per watched path id is shared by
// its subscribers; a change re-arms the folder's clock one second ahead, and
// when it fires each subscriber's clock runs at once, so a burst of changes
// gives one notice a second after the last. The
// "filewatcher" object is the subscriber the runtime and plug-ins use: when its
// clock fires on the main thread it tells its owner "filechanged" if the
// watched file's modification time changed (a folder watcher always tells).
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/watch.h"

namespace kiv {
namespace {

// What every subscriber starts with: the clock the watch re-arms.
struct subscriber {
    object_header header;
    struct clock *clock;
};

struct filewatcher {
    object_header header;
    struct clock *clock;  // first, where the folder watch looks for it
    void *owner;
    short path;
    char name[PATH_NAME_MAX];
    int64_t moddate;
    char started;
};

// The folder's own clock: re-armed one second ahead at each change, it sets
// every subscriber's clock when it fires. One clock per folder is re-armed
// however many files of the folder are watched, so a burst of changes in a
// folder of many watched files costs one re-arming per change.
struct foldertick {
    object_header header;
    struct clock *clock;
    short path;
};

// One watched folder. Subscriptions change on the main thread; the change
// procedure reads the table on the watch thread, so the table has a lock.
struct FolderWatch {
    uint64_t token = 0;
    std::vector<void *> subscribers;
    uint64_t bytes = 0;
    foldertick *tick = nullptr;
};

std::mutex g_lock;
std::unordered_map<short, FolderWatch> *g_watches = nullptr;
class_record *g_class = nullptr;
class_record *g_tickclass = nullptr;
symbol *g_filechanged = nullptr;

void changedproc(void *context, int code) {
    short path = short(reinterpret_cast<intptr_t>(context));
    if (code < 0) return;
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_watches) return;
    auto it = g_watches->find(path);
    if (it == g_watches->end()) return;
    // Re-arming a pending clock moves it, so a burst gives one notice.
    if (foldertick *t = it->second.tick)
        clock_fdelay2(t->clock, 1000.0, 0.0);
    else
        for (void *s : it->second.subscribers) clock_fdelay2(static_cast<subscriber *>(s)->clock, 1000.0, 0.0);
    it->second.bytes++;
}

// On the main thread, a second after the last change: each subscriber's own
// clock runs its check at once.
bool still_subscribed(short path, void *sub) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_watches) return false;
    auto it = g_watches->find(path);
    if (it == g_watches->end()) return false;
    for (void *s : it->second.subscribers)
        if (s == sub) return true;
    return false;
}

void foldertick_fire(foldertick *t) {
    std::vector<void *> subs;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_watches) return;
        auto it = g_watches->find(t->path);
        if (it == g_watches->end()) return;
        subs = it->second.subscribers;
    }
    short path = t->path;
    for (void *s : subs) {
        // A tick may free other subscribers (or this folder's watch): each is
        // taken only while it is alive and still subscribed.
        if (!object_is_valid(s) || !still_subscribed(path, s)) continue;
        struct clock *c = static_cast<subscriber *>(s)->clock;
        if (!c) continue;
        clock_unset(c);
        eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, c->owner);
        if (c->tick) reinterpret_cast<void (*)(void *)>(reinterpret_cast<void (*)()>(c->tick))(c->owner);
        eventcontext_end();
    }
}

void foldertick_free(foldertick *t) {
    if (t->clock) {
        clock_unset(t->clock);
        object_free(t->clock);
    }
    t->clock = nullptr;
}

foldertick *foldertick_new(short path) {
    static std::once_flag once;
    std::call_once(once, [] {
        g_tickclass = class_new("foldertick", nullptr, as_method(&foldertick_free), long(sizeof(foldertick)), nullptr, 0);
        if (g_tickclass) class_register(gensym("nobox"), g_tickclass);
    });
    if (!g_tickclass) return nullptr;
    auto *t = static_cast<foldertick *>(object_alloc(g_tickclass));
    if (!t) return nullptr;
    t->path = path;
    t->clock = clock_new(t, as_method(&foldertick_fire));
    if (!t->clock || !clock_tick_on_main(t->clock)) {
        object_free(t);
        return nullptr;
    }
    return t;
}

// ---- the file watcher object ------------------------------------------------------------------

void watcher_tick(filewatcher *x) {
    if (x->path > 0) return;  // a collective volume
    if (x->name[0]) {
        int64_t date = 0;
        if (path_getfilemoddate(x->name, x->path, &date) != 0) date = 0;  // unreadable counts as a change
        if (date == x->moddate) return;
        x->moddate = date;
    }
    atom args[2];
    atom_setsym(&args[0], gensym(x->name));
    atom_setlong(&args[1], x->path);
    if (x->owner) object_method_typed(x->owner, g_filechanged, 2, args, nullptr);
}

void leave(filewatcher *x) {
    if (x->started) folderwatcher_unsubscribe(x->path, x);
    x->started = 0;
}

void watcher_free(filewatcher *x) {
    leave(x);
    if (x->clock) {
        clock_unset(x->clock);
        object_free(x->clock);
    }
    x->clock = nullptr;
}

// Answers one atom to an attribute getter, in the caller's atoms or a new block.
kiv_err give(long *count, atom **atoms, const atom &value) {
    kiv_err e = atom_alloc(count, atoms, nullptr);
    if (e != KIV_ERR_NONE) return e;
    (*atoms)[0] = value;
    *count = 1;
    return KIV_ERR_NONE;
}

kiv_err path_get(filewatcher *x, void *, long *count, atom **atoms) {
    atom a;
    atom_setlong(&a, x->path);
    return give(count, atoms, a);
}

kiv_err moddate_get(filewatcher *x, void *, long *count, atom **atoms) {
    atom a;
    atom_setlong(&a, x->moddate);
    return give(count, atoms, a);
}

kiv_err started_get(filewatcher *x, void *, long *count, atom **atoms) {
    atom a;
    atom_setlong(&a, x->started);
    return give(count, atoms, a);
}

void add_attr(class_record *c, void *attr) {
    if (attr && class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

void m_start(filewatcher *x) { filewatcher_start(x); }
void m_stop(filewatcher *x) { filewatcher_stop(x); }

class_record *watcher_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_filechanged = gensym("filechanged");
        class_record *c = class_new("filewatcher", nullptr, as_method(&watcher_free), long(sizeof(filewatcher)),
                                    nullptr, 0);
        if (!c) return;
        const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;  // 0x202
        add_attr(c, attr_offset_new("path", gensym("filepath"), ro, as_method(&path_get), nullptr,
                                    long(offsetof(filewatcher, path))));
        add_attr(c, attr_offset_new("moddate", gensym("atom_long"), 0, as_method(&moddate_get), nullptr,
                                    long(offsetof(filewatcher, moddate))));
        add_attr(c, attr_offset_new("started", gensym("char"), ro, as_method(&started_get), nullptr,
                                    long(offsetof(filewatcher, started))));
        class_addmethod(c, as_method(&m_start), "start", 0);
        class_addmethod(c, as_method(&m_stop), "stop", 0);
        class_register(gensym("nobox"), c);
        g_class = c;
    });
    return g_class;
}

}  // namespace

void folderwatcher_begin(short path, void *sub) {
    bool fresh = false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_watches) g_watches = new std::unordered_map<short, FolderWatch>;
        auto [it, made] = g_watches->try_emplace(path);
        it->second.subscribers.push_back(sub);
        fresh = made;
    }
    if (!fresh) return;
    // Made before the watch starts, so that no change finds the folder without it.
    foldertick *tick = foldertick_new(path);
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_watches->find(path);
        if (it != g_watches->end() && !it->second.tick) {
            it->second.tick = tick;
            tick = nullptr;
        }
    }
    if (tick) object_free(tick);
    // The watch starts outside the lock; a record made meanwhile by another
    // subscription keeps the first token.
    char folder[PATH_NAME_MAX];
    int err = 0;
    if (path_topotentialname(path, "", folder, 1) != 0) folder[0] = '\0';
    uint64_t token = os::watch_begin(folder, changedproc, reinterpret_cast<void *>(intptr_t(path)), &err);
    if (err) error("folderwatcher_beginproc: error %d calling CreateFile", err);
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_watches->find(path);
    if (it != g_watches->end() && !it->second.token)
        it->second.token = token;
    else
        os::watch_end(token);
}

void folderwatcher_unsubscribe(short path, void *sub) {
    uint64_t token = 0;
    foldertick *tick = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_watches) return;
        auto it = g_watches->find(path);
        if (it == g_watches->end()) return;
        auto &list = it->second.subscribers;
        for (auto s = list.begin(); s != list.end(); ++s)
            if (*s == sub) {
                list.erase(s);
                break;
            }
        if (!list.empty()) return;
        token = it->second.token;
        tick = it->second.tick;
        g_watches->erase(it);
    }
    // Outside the lock: the end waits for a change procedure that is running,
    // after which nothing re-arms the folder's clock.
    if (token) os::watch_end(token);
    if (tick) object_free(tick);
}

long folderwatcher_count() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_watches ? long(g_watches->size()) : 0;
}

}  // namespace kiv

using namespace kiv;

void *filewatcher_new(void *owner, short path, const char *name) {
    class_record *c = watcher_class();
    if (!c) return nullptr;
    auto *x = static_cast<filewatcher *>(object_alloc(c));
    if (!x) return nullptr;
    x->owner = owner;
    x->path = path;
    x->name[0] = '\0';
    x->moddate = 0;
    x->started = 0;
    x->clock = nullptr;
    if (name && *name) {
        if (path <= 0 && path_isfolder(path, name, 1)) {
            short sub = 0;
            if (path_getpath(path, name, &sub) != 0 || !sub) {
                cpost("filewatcher_new: error in path_getpath(), fatal.\n");
                object_free(x);
                return nullptr;
            }
            x->path = sub;
        } else {
            path_copy(x->name, name, sizeof x->name);
        }
    }
    x->clock = clock_new(x, as_method(&watcher_tick));
    if (!x->clock || !clock_tick_on_main(x->clock)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

short filewatcher_start(void *w) {
    auto *x = static_cast<filewatcher *>(w);
    if (!x || !g_class || object_class(x) != g_class) return -1;
    if (x->path > 0) return -1;
    int64_t date = 0;
    if (x->name[0] && path_getfilemoddate(x->name, x->path, &date) != 0) return -1;
    x->moddate = date;
    leave(x);
    folderwatcher_begin(x->path, x);
    x->started = 1;
    return 0;
}

void filewatcher_stop(void *w) {
    auto *x = static_cast<filewatcher *>(w);
    if (!x || !g_class || object_class(x) != g_class) return;
    leave(x);
    if (x->clock) clock_unset(x->clock);
}
