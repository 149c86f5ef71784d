// The crash-recovery file: the workspace entries of the open top-level
// patchers, kept in the private recovery folder beside the undo logs. Each
// running instance has its own ("workspace-<process id>.json") and holds a
// lock on its companion ".lock" file for as long as it runs. The file is
// rewritten (through a temporary file renamed over it) at most once per pass
// of the main queue after a patcher reports a change of its entry, and removed
// by a clean quit. A file found at start-up whose lock nobody holds was left
// by a run that did not end cleanly: for its entries that have unsaved edits
// (an undo log), the preference `crashrecovery` decides whether they are
// recovered ("Always"), discarded ("Never") or the user is asked ("Ask").
// Files of instances still running are left alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/alerts.h"
#include "app/preferences.h"
#include "boxes/undo.h"
#include "kiv/atomarray.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/legacy.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

void *g_request = nullptr;
bool g_closed = false;  // a clean quit removed the file: nothing is written any more
int g_lock = -1;        // this instance's lock file, locked while it runs

std::string name_for(long pid, const char *suffix) {
    std::string folder = recovery_folder();
    return folder.empty() ? std::string() : folder + "/workspace-" + std::to_string(pid) + suffix;
}
std::string file_name() { return name_for(long(::getpid()), ".json"); }

// Takes this instance's lock (once); false when it cannot.
bool hold_lock() {
    if (g_lock >= 0) return true;
    std::string name = name_for(long(::getpid()), ".lock");
    if (name.empty()) return false;
    g_lock = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (g_lock < 0) return false;
    if (::flock(g_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(g_lock);
        g_lock = -1;
        return false;
    }
    return true;
}

void drop_lock(bool remove) {
    if (g_lock < 0) return;
    if (remove) ::unlink(name_for(long(::getpid()), ".lock").c_str());
    ::close(g_lock);
    g_lock = -1;
}

// Whether an entry (or one of its subpatcher records) names an undo log.
bool has_log(dictionary *e) {
    symbol *log = nullptr;
    if (dictionary_getsym(e, S("logfilename"), &log) == KIV_ERR_NONE && log && log->name[0]) return true;
    void *subs = nullptr;
    if (dictionary_getdictionary(e, S("subpatchers"), &subs) != KIV_ERR_NONE || !subs) return false;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(static_cast<dictionary *>(subs), &n, &keys);
    bool found = false;
    for (long i = 0; i < n && !found; i++) {
        void *r = nullptr;
        found = dictionary_getdictionary(static_cast<dictionary *>(subs), keys[i], &r) == KIV_ERR_NONE && r &&
                dictionary_getsym(static_cast<dictionary *>(r), S("logfilename"), &log) == KIV_ERR_NONE && log &&
                log->name[0];
    }
    if (keys) dictionary_freekeys(static_cast<dictionary *>(subs), n, keys);
    return found;
}

// The entries with unsaved edits of one file left by an instance that is gone.
std::vector<dictionary *> stale_entries(const std::string &name, dictionary *&holder) {
    std::vector<dictionary *> out;
    holder = nullptr;
    std::string text;
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fd);
    holder = dictionary_fromjsonstring(text.c_str());
    if (!holder) return out;
    void *arr = nullptr;
    if (dictionary_getatomarray(holder, S("entries"), &arr) != KIV_ERR_NONE || !arr) return out;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &ac, &av);
    for (long i = 0; i < ac; i++) {
        void *e = atom_getobj(&av[i]);
        if (e && object_is_valid(e) && object_classname(e) == S("dictionary") && has_log(kiv::as_dictionary(e)))
            out.push_back(kiv::as_dictionary(e));
    }
    return out;
}

long collect(void *owner, void *arg, void *) {
    auto *found = static_cast<std::vector<void *> *>(arg);
    void *p = owner && object_is_valid(owner) ? patcherview_get_patcher(owner) : nullptr;
    if (!p && owner && object_is_valid(owner) && object_classname(owner) == S("jpatcher")) p = owner;
    if (p) p = jpatcher_get_toppatcher(p);
    if (p && std::find(found->begin(), found->end(), p) == found->end()) found->push_back(p);
    return 0;
}

void request_task(void *) { workspace_recovery_write(); }

void quit_task(void *) { workspace_recovery_remove(); }

}  // namespace

}  // namespace kiv

using namespace kiv;

KIV_API void workspace_recovery_request(void) {
    if (g_closed) return;
    if (!g_request) {
        g_request = qelem_new(nullptr, as_method(&request_task));
        quittask_install(as_method(&quit_task), nullptr);
    }
    if (g_request) qelem_set(g_request);
}

KIV_API void workspace_recovery_write(void) {
    if (g_closed || !hold_lock()) return;
    std::string name = file_name();
    if (name.empty()) return;
    std::vector<void *> patchers;
    jwind_iterate(&collect, &patchers);
    atomarray *entries = atomarray_new(0, nullptr);
    if (!entries) return;
    for (void *p : patchers) {
        dictionary *e = dictionary_new();
        if (!e) continue;
        jpatcher_getkivworkspacedata(p, e);
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(e, &n, &keys);
        if (keys) dictionary_freekeys(e, n, keys);
        if (n == 0) {
            object_free(e);
            continue;
        }
        atom a;
        atom_setobj(&a, e);
        atomarray_appendatom(entries, &a);
    }
    if (atomarray_getsize(entries) == 0) {
        object_free(entries);
        ::unlink(name.c_str());
        return;
    }
    dictionary *d = dictionary_new();
    if (!d) {
        object_free(entries);
        return;
    }
    dictionary_appendatomarray(d, S("entries"), entries);
    sysmem_handle *h = nullptr;
    if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h) {
        std::string tmp = name + ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        int64_t len = 0;
        while (len < h->length && h->data[len]) len++;
        for (int64_t done = 0; ok && done < len;) {
            ssize_t w = ::write(fd, h->data + done, size_t(len - done));
            if (w <= 0) ok = false;
            done += w > 0 ? w : 0;
        }
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        if (ok && ::rename(tmp.c_str(), name.c_str()) == 0) {
        } else {
            ::unlink(tmp.c_str());
        }
        sysmem_freehandle(h);
    }
    object_free(d);
}

KIV_API void workspace_recovery_remove(void) {
    g_closed = true;
    if (g_request) qelem_unset(g_request);
    std::string name = file_name();
    if (!name.empty()) ::unlink(name.c_str());
    drop_lock(true);
}

// Tests: this instance stops as if it had died (its file stays, its lock goes).
KIV_API void workspace_recovery_abandon(void) {
    g_closed = true;
    if (g_request) qelem_unset(g_request);
    drop_lock(false);
}

// Tests start a new "run": writing is allowed again.
KIV_API void workspace_recovery_reopen(void) { g_closed = false; }

KIV_API long workspace_recovery_startup(void) {
    std::string folder = recovery_folder();
    if (folder.empty()) return 0;
    // The files of instances that are gone: their lock is free.
    std::vector<std::pair<std::string, std::string>> stale;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("workspace-", 0) != 0 || n.size() < 16 || n.compare(n.size() - 5, 5, ".json") != 0) continue;
            std::string pid = n.substr(10, n.size() - 15);
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string lock = folder + "/workspace-" + pid + ".lock";
            int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            bool gone = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0) ::close(fd);
            if (gone) stale.emplace_back(folder + "/" + n, lock);
        }
        ::closedir(d);
    }
    long count = 0;
    for (const auto &[file, lock] : stale) {
        dictionary *holder = nullptr;
        std::vector<dictionary *> entries = stale_entries(file, holder);
        if (!entries.empty()) {
            symbol *choice = preferences_getsym(S("crashrecovery"));
            long recover = 0;
            if (choice == S("Always")) {
                recover = 1;
            } else if (choice == S("Never")) {
                recover = 0;
            } else {
                recover = advise_explain("Kiv did not quit normally. Recover the unsaved changes of the open patchers?",
                                         "Discarding deletes the recorded changes.", "Recover", "Discard", nullptr) == 1;
            }
            for (dictionary *e : entries)
                if (jpatcher_restorefromkivworkspace(e, recover)) count++;
        }
        // The file describes a run that ended; the entries restored now write
        // this instance's own. It goes only after the replay, so that a run
        // that dies while replaying still finds it at the next start.
        ::unlink(file.c_str());
        ::unlink(lock.c_str());
        if (holder) object_free(holder);
    }
    return count;
}
