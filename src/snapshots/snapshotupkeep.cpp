// Keeping a list's file snapshots in step with their files: the validation
// pass (at most once until the list is marked stale), the stale clock, the
// patcher's save and untitled-free hooks and the file-usage report.
//
// A file snapshot whose file is not there now is kept (marked missing, so a
// drive that is away loses nothing), and a list deletes a file only when it
// wrote that file itself: same snapshot file id, ".kivsnap", still a snapshot.
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/fileusage.h"
#include "kiv/hashtab.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/systhread.h"
#include "snapshots/snapshotfile.h"
#include "snapshots/snapshotlist.h"

namespace kiv::snapshots {
namespace {

// Symbols are interned, so equal texts give the same pointer and this file compares symbols with
// == rather than by text.
symbol *S(const char *t) { return gensym(t); }
symbol *E() { return gensym(""); }

// The value the table holds for ids of containers that stay during a pass.
symbol *duplicate_marker() { return gensym("##DUPLICATEXXDETECTOR##"); }

// Falls back to the empty symbol, not null, when the dictionary, the key or the value is absent,
// so callers may read ->name without a test.
symbol *dsym(dictionary *d, const char *key) {
    symbol *s = nullptr;
    if (!d || dictionary_getsym(d, S(key), &s) != KIV_ERR_NONE || !s) return E();
    return s;
}
// A null dictionary or an absent key gives def, so callers can pass a nested dictionary that was
// not found.
int64_t dlong(dictionary *d, const char *key, int64_t def) {
    int64_t v = def;
    if (!d || dictionary_getlong(d, S(key), &v) != KIV_ERR_NONE) return def;
    return v;
}

void deferred_update(snapshotlist *x, symbol *, short, atom *) { update_filesnapshots(x); }
void deferred_setclock(snapshotlist *x, symbol *, short, atom *) {
    if (x->clk) clock_delay(x->clk, 1000);
}

// The length test comes first because s.size() - n would wrap for a shorter string. For
// "a.kivsnap" (9) and ".kivsnap" (8) the comparison starts at position 1.
bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Keeps every key and only nulls its value. The pass treats a null value as "not seen yet", so
// this is what makes a new pass start clean.
void reset_table_values(snapshotlist *x) {
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(x->fileids, &n, &keys);
    for (long i = 0; i < n; ++i) hashtab_store(x->fileids, keys[i], nullptr);
    if (keys) sysmem_freeptr(keys);
}

}  // namespace

// Answers from the set the last pass filled and does not look at the disk. An embedded snapshot,
// or one without a file id, is never missing.
bool snapshot_missing(snapshotlist *x, dictionary *snapshot) {
    symbol *id = snapshot_fileid(snapshot);
    if (!id || !id->name[0] || dlong(snapshot, "embed", 0)) return false;
    return x->missing->count(id) != 0;
}

// On the main thread the pass has run when this returns; on another thread it is only queued, so
// such a caller still reads the old state.
void check_filesnapshots(snapshotlist *x) {
    if (!x || x->uptodate || x->updating) return;
    if (systhread_ismainthread())
        update_filesnapshots(x);
    else
        defer_low(x, as_method(&deferred_update), nullptr, 0, nullptr);
}

void update_filesnapshots(snapshotlist *x) {
    if (!x || x->uptodate || x->updating) return;
    // Set before the owner is called below, so a call that comes back into the list finds the pass
    // running and returns at once.
    x->updating = 1;
    ++x->passes;
    symbol *name = nullptr, *origin = nullptr, *type = nullptr, *subtype = nullptr;
    // Without an owner, or without this method, the four symbols stay null and the pass filters
    // nothing out.
    if (x->owner && zgetfn(x->owner, S("getsearchdata")))
        object_method(x->owner, S("getsearchdata"), &name, &origin, &type, &subtype);
    {
        Lock l(*x->lock);
        x->missing->clear();
        reset_table_values(x);
        // The index moves on only when a container is kept. After a removal at 1 in a list of
        // three, the old third container is at 1 and is looked at next.
        for (long i = 0; i < long(x->containers->size());) {
            dictionary *snap = container_snapshot((*x->containers)[size_t(i)]);
            symbol *id = snap ? snapshot_fileid(snap) : E();
            if (!snap || !id->name[0]) {
                ++i;
                continue;
            }
            const bool embedded = dlong(snap, "embed", 0) != 0;
            hashtab_entry *entry = nullptr;
            symbol *value = nullptr;
            // An id counts as known only with a non-null value; a key left over from an earlier
            // pass has been nulled and so reads as new.
            bool known = hashtab_lookupsym(x->fileids, id, &value) == KIV_ERR_NONE && value;
            (void)entry;
            bool keep = true;
            if (known) {
                if (value == duplicate_marker()) {
                    // The id was already kept in this pass. With file ids A, A, B the second A is
                    // dropped, unless it is embedded and so does not depend on the file.
                    keep = embedded;
                } else {
                    dictionary_deleteentry(snap, S("name"));
                    dictionary_appendsym(snap, S("name"), value);
                }
            } else if (!embedded) {
                symbol *fn = nullptr;
                short path = 0;
                if (snapshot_locatefile(snap, &fn, &path) != 0 || !path_exists(path, fn->name)) {
                    // Kept while its file is away; shown as missing.
                    x->missing->insert(id);
                } else {
                    // Only fields the owner filled in are compared. A snapshot that lacks such a
                    // key yields the empty symbol, so it fails against any non-empty value and is
                    // removed from the list; its file is not touched here.
                    for (auto [given, key] : {std::pair{name, "name"}, {origin, "origin"}, {type, "type"},
                                              {subtype, "subtype"}})
                        if (given && dsym(snap, key) != given) keep = false;
                }
            }
            if (keep) {
                // Marked only when kept, so a rejected container does not turn a later one with
                // the same id into a duplicate.
                hashtab_store(x->fileids, id, duplicate_marker());
                ++i;
            } else {
                rule_delete(x, i);
            }
        }
        // Takes the markers out again, so that none of them can be read as a real value after the
        // pass.
        reset_table_values(x);
    }
    x->updating = 0;
    x->uptodate = 1;
    x->momentaryvalid = 0;
}

// Only marks the list stale and tells its listeners; the disk is looked at when the next
// check_filesnapshots call comes.
void list_clock_tick(snapshotlist *x) {
    x->uptodate = 0;
    list_notify(x);
}

// Notices from any sender but the watched object are ignored. On "free" the pointer is cleared, so
// no later notice can match it.
void list_watched_notify(snapshotlist *x, symbol *msg, void *sender) {
    if (!x || !sender || sender != x->watched) return;
    if (msg == S("free")) {
        if (object_is_valid(x->watched)) object_detach_byptr(x, x->watched);
        x->watched = nullptr;
    } else if (msg == S("update")) {
        // An update does not mark the list stale here; it sets the clock to 1000 ms, from the main
        // thread in either branch.
        if (systhread_ismainthread())
            deferred_setclock(x, nullptr, 0, nullptr);
        else
            defer_low(x, as_method(&deferred_setclock), nullptr, 0, nullptr);
    }
}

void delete_container_and_file(snapshotlist *x, symbol *id) {
    long position = position_of(x, id);
    if (position < 0) return;
    dictionary *snap = nullptr;
    {
        // The snapshot is cloned under the lock, so the file work below runs on a private copy
        // without holding the lock.
        Lock l(*x->lock);
        dictionary *s = container_snapshot((*x->containers)[size_t(position)]);
        snap = s ? dictionary_clone(s) : nullptr;
    }
    symbol *fileid = snap ? snapshot_fileid(snap) : E();
    symbol *fn = nullptr;
    short path = 0;
    if (snap && fileid->name[0] && x->written->count(fileid) && snapshot_locatefile(snap, &fn, &path) == 0 &&
        ends_with(fn->name, ".kivsnap") && file_isnapshot(fn->name, path)) {
        void *ref = nullptr;
        dictionary_getdictionary(snap, S("fileref"), &ref);
        int64_t filepos = dlong(static_cast<dictionary *>(ref), "filepos", -1);
        // The id is computed again from the file's path, name, origin and position (-1 without a
        // fileref). If it differs from the stored id, the file is left alone and only the
        // container goes.
        if (fileid_compute(path, fn->name, dsym(snap, "origin"), filepos) == fileid) {
            path_deletefile(fn->name, path);
            x->written->erase(fileid);
        }
    }
    if (snap) object_free(snap);
    // The position is looked up again because the list may have changed since the lock was
    // released.
    rule_delete(x, position_of(x, id));
}

}  // namespace kiv::snapshots

using namespace kiv;
using namespace kiv::snapshots;

// Clearing uptodate is what lets the check get past its early return.
KIV_API void snapshotlist_forceupdatefilesnapshots(snapshotlist *x) {
    if (!x) return;
    x->uptodate = 0;
    check_filesnapshots(x);
    list_notify(x);
}

KIV_API void snapshotlist_fileusage(snapshotlist *x, void *w) {
    if (!x || !w) return;
    std::vector<dictionary *> snaps;
    {
        Lock l(*x->lock);
        // Clones are collected under the lock and examined after it, which keeps disk access out
        // of the locked part. Each clone is freed in the loop below.
        for (dictionary *c : *x->containers)
            if (dictionary *s = container_snapshot(c)) snaps.push_back(dictionary_clone(s));
    }
    for (dictionary *s : snaps) {
        symbol *fn = nullptr;
        short path = 0;
        if (snapshot_locatefile(s, &fn, &path) == 0 && path_exists(path, fn->name)) fileusage_addfile(w, 0, fn->name, path);
        object_free(s);
    }
}

// Gives the new patcher name as origin to snapshots that are embedded or whose file is gone. One
// that already has that origin, or whose file still exists, stays as it is.
KIV_API void snapshotlist_patchersaved(snapshotlist *x, symbol *newname) {
    if (!x || !newname) return;
    bool rebuilt = false;
    for (long i = 0;; ++i) {
        dictionary *snap = nullptr;
        symbol *id = nullptr;
        {
            Lock l(*x->lock);
            // The size is read again under the lock in every round, as the lock is released
            // between rounds and the list may change.
            if (i >= long(x->containers->size())) break;
            dictionary *c = (*x->containers)[size_t(i)];
            dictionary *s = container_snapshot(c);
            if (!s) continue;
            snap = dictionary_clone(s);
            id = container_id(c);
        }
        symbol *origin = dsym(snap, "origin");
        const bool embedded = dlong(snap, "embed", 0) != 0;
        if (origin == newname || (!embedded && snapshot_fileexists(snap))) {
            object_free(snap);
            continue;
        }
        if (snapshotwriter *w = writer_from_dictionary(snap)) {
            w->origin = newname;
            // The first 8 characters decide: "Untitled2" keeps its file name, while a snapshot
            // from any other origin has it emptied.
            if (std::strncmp(origin->name, "Untitled", 8) != 0) w->filename = E();
            char native[PATH_NAME_MAX] = "";
            if (w->filepath->name[0] && path_nameconform(w->filepath->name, native, 0, 1) == 0 && native[0])
                w->filepath = gensym(native);
            dictionary *c = container_new(writer_build_take(w, true));
            x->updating = 1;  // one notification for the whole pass
            // Found by id rather than by i, since the lock was not held while the writer was
            // built.
            replace_owned(x, position_of(x, id), c);
            x->updating = 0;
            object_free(w);
            rebuilt = true;
        }
        object_free(snap);
    }
    if (rebuilt) list_notify(x);
}

KIV_API void snapshotlist_patchernotify(snapshotlist *x) {
    if (!x) return;
    // Takes the first container each time and relies on the message to remove it. The guard ends
    // the loop after 1,000,000 rounds should the list not shrink. The lock is released before the
    // message is sent.
    for (long guard = 0; guard < 1000000; ++guard) {
        dictionary *first = nullptr;
        {
            Lock l(*x->lock);
            if (x->containers->empty()) break;
            first = (*x->containers)[0];
        }
        object_method(x, gensym("deletecontainerandfile"), container_id(first));
    }
}
