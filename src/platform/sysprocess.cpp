// Processes, the process watcher and shared memory, over the platform
// layer's process and shared-memory calls.
#include "kiv/sysprocess.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/proc.h"

// The creator's handle removes the name when it closes (a block lives on
// while other handles keep it mapped), so blocks do not outlive their use.
struct sysshmem {
    long size;
    void *addr;
    // The length handed to os::shm_unmap on closing; it has to be the one os::shm_map reported,
    // not the size asked for.
    size_t mapped;
    char created[256];  // the name, for the handle that created the block; else empty
};

namespace kiv {
namespace {

// One watched process. The stop flag and the thread are heap objects owned by the watcher, and the
// callback runs on that thread, not on the one that created the watcher.
struct t_watcher {
    object_header ob;
    std::atomic<int> *stop;
    long pid;
    void (*callback)(void *);
    void *value;
    std::thread *thread;
};

class_record *g_watcher_class = nullptr;

// Raises the flag, waits for the thread, and only then deletes the flag, because the thread's loop
// reads it until it ends. The wait can last one polling sleep, or as long as a callback already
// under way. The call has to come from another thread than the watcher's own, since it joins that
// one.
void watcher_free(t_watcher *x) {
    if (x->stop) *x->stop = 1;
    if (x->thread) {
        x->thread->join();
        delete x->thread;
    }
    delete x->stop;
}

void watcher_classinit() {
    static std::once_flag once;
    // Threads creating their first watchers together still make one class. If class_new fails
    // there is no second attempt, and sysprocesswatcher_new keeps answering null.
    std::call_once(once, [] {
        g_watcher_class = class_new("sysprocesswatcher", nullptr, as_method(&watcher_free), long(sizeof(t_watcher)),
                                    nullptr, 0);
        if (!g_watcher_class) return;
        class_addattr(g_watcher_class, attr_offset_new("pid", gensym("long"), 0, nullptr, nullptr,
                                                       long(offsetof(t_watcher, pid))));
        class_register(gensym("nobox"), g_watcher_class);
    });
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" long sysprocess_launch(const char *path, const char *args) {
    return sysprocess_launch_withflags(path, args, 0);
}

// Null or empty paths give 0 without starting anything; null args start the program with an empty
// argument list. The last parameter is ignored.
extern "C" long sysprocess_launch_withflags(const char *path, const char *args, long) {
    if (!path || !*path) return 0;
    return long(os::proc_spawn(path, args ? os::proc_split_args(args) : std::vector<std::string>{}));
}

extern "C" long sysprocess_getcurrentid(void) { return long(getpid()); }

extern "C" long sysprocess_getid(const char *path) { return path ? long(os::proc_find(path)) : 0; }

extern "C" long sysprocess_getpath(long pid, char **path) {
    if (!path) return -1;
    *path = nullptr;
    // *path is already null here, so each failure below leaves the caller with a null pointer. On
    // success the text comes from sysmem_newptr and belongs to the caller.
    std::string exe = os::proc_exe(pid_t(pid));
    if (exe.empty()) return -1;
    *path = static_cast<char *>(sysmem_newptr(exe.size() + 1));
    if (!*path) return -1;
    std::memcpy(*path, exe.c_str(), exe.size() + 1);
    return 0;
}

// Windows of other programs are not reachable from here: no process is activated.
extern "C" long sysprocess_activate(long) { return -1; }

extern "C" long sysprocess_isrunning(long pid) { return os::proc_isrunning(pid_t(pid)) ? 1 : 0; }

extern "C" long sysprocess_isrunning_with_returnvalue(long pid, long *exitcode) {
    // -1 stands for no known exit code. *exitcode is written only once the process has ended with
    // a known code, so callers should give it a value beforehand.
    int code = -1;
    bool running = os::proc_isrunning(pid_t(pid), &code);
    if (!running && exitcode && code != -1) *exitcode = code;
    return running ? 1 : 0;
}

extern "C" long sysprocess_kill(long pid) { return os::proc_kill(pid_t(pid)); }

extern "C" long sysprocess_fitsarch(long pid) {
    // Every call blocks its thread for at least 100 ms before the process is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return os::proc_is64(pid_t(pid));
}

extern "C" void *sysprocesswatcher_new(long pid, void (*callback)(void *), void *value) {
    watcher_classinit();
    if (!g_watcher_class) return nullptr;
    auto *x = static_cast<t_watcher *>(object_alloc(g_watcher_class));
    if (!x) return nullptr;
    x->pid = pid;
    x->callback = callback;
    x->value = value;
    // The flag and the fields above must be in place before the thread starts, as its loop reads
    // them at once.
    x->stop = new std::atomic<int>(0);
    x->thread = new std::thread([x] {
        while (!*x->stop && os::proc_isrunning(pid_t(x->pid)))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The flag is tested again because the loop also ends when the watcher is being freed, and
        // then the callback must not run.
        if (!*x->stop && x->callback) x->callback(x->value);
    });
    return x;
}

extern "C" long sysshmem_alloc(sysshmem **handle, const char *name, long size, long flags) {
    if (!handle || !name) return -1;
    *handle = nullptr;
    if (size < 0) return -1;
    void *addr = nullptr;
    size_t bytes = 0;
    if (os::shm_map(name, size_t(size), (flags & 1) != 0, &addr, &bytes) != 0) return -1;
    auto *h = static_cast<sysshmem *>(sysmem_newptr(sizeof(sysshmem)));
    if (!h) {
        // Without a handle nobody could unmap the block later, so the mapping is undone here.
        os::shm_unmap(addr, bytes);
        return -1;
    }
    h->size = long(bytes);
    h->addr = addr;
    h->mapped = bytes;
    h->created[0] = 0;
    // A size above zero marks the creator. The length test leaves room for the terminator, so
    // names of up to 255 characters are recorded.
    if (size > 0 && std::strlen(name) < sizeof h->created) std::strcpy(h->created, name);
    *handle = h;
    return 0;
}

extern "C" long sysshmem_open(sysshmem **handle, const char *name, long flags) {
    // Size 0 records no name, so closing this handle unmaps the block and leaves its name in
    // place.
    return sysshmem_alloc(handle, name, 0, flags);
}
extern "C" void *sysshmem_getptr(sysshmem *h) { return h ? h->addr : nullptr; }
extern "C" long sysshmem_getsize(sysshmem *h) { return h ? h->size : 0; }
extern "C" long sysshmem_close(sysshmem *h) {
    if (!h) return -1;
    // The answer reports the unmapping alone; the result of removing the name is not passed on.
    long rc = os::shm_unmap(h->addr, h->mapped);
    if (h->created[0]) os::shm_remove(h->created);
    sysmem_freeptr(h);
    return rc;
}

extern "C" void sysenv_prependpath(const char *folder) {
    if (!folder || !*folder || folder[0] != '/') return;
    const char *old = std::getenv("PATH");
    // With PATH=/usr/bin and the folder /opt/x the result is /usr/bin:/opt/x, so the folders
    // already listed are searched first. The old text is copied before setenv, which may
    // invalidate the pointer from getenv.
    std::string value = old && *old ? std::string(old) + ":" + folder : std::string(folder);
    setenv("PATH", value.c_str(), 1);
}
