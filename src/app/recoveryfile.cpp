// The crash-recovery file: the workspace entries of the open top-level
// patchers, kept in the private recovery folder beside the undo logs. It is
// rewritten (through a temporary file renamed over it) at most once per pass
// of the main queue after a patcher reports a change of its entry, and removed
// by a clean quit. Found at start-up, it means the last run did not end
// cleanly: the preference `crashrecovery` decides whether its entries are
// recovered ("Always"), discarded ("Never") or the user is asked ("Ask").
#include <fcntl.h>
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

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

void *g_request = nullptr;
bool g_closed = false;  // a clean quit removed the file: nothing is written any more

std::string file_name() {
    std::string folder = recovery_folder();
    return folder.empty() ? std::string() : folder + "/workspace.json";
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
    if (g_closed) return;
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
}

// Tests start a new "run": writing is allowed again.
KIV_API void workspace_recovery_reopen(void) { g_closed = false; }

KIV_API long workspace_recovery_startup(void) {
    std::string name = file_name();
    if (name.empty()) return 0;
    std::string text;
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fd);
    // The file describes the run that ended; the entries restored now write a new one.
    ::unlink(name.c_str());
    dictionary *d = dictionary_fromjsonstring(text.c_str());
    if (!d) return 0;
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
    long count = 0;
    void *arr = nullptr;
    if (dictionary_getatomarray(d, S("entries"), &arr) == KIV_ERR_NONE && arr) {
        long ac = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(arr), &ac, &av);
        for (long i = 0; i < ac; i++) {
            void *e = atom_getobj(&av[i]);
            if (!e || !object_is_valid(e) || object_classname(e) != S("dictionary")) continue;
            if (jpatcher_restorefromkivworkspace(static_cast<dictionary *>(e), recover)) count++;
        }
    }
    object_free(d);
    return count;
}
