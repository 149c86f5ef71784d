// Open collectives: the list of every collective the run has opened, their
// volume numbers (path ids from 10 up), reference counting with the delayed
// close of collectives made from data in memory, finding collectives and
// entries by name, opening an entry as a stream (through a registered
// decryptor when the entry names one), and the look-ups the path system makes.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/search_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"
#include "projects/collective.h"

// Tracks open collectives and turns file names into entries, and entries into streams. xpcoll_new
// puts a collective on the open list and, when it has a volume, into g_volumes; coll_free takes it
// out of both. The locating calls pick a collective by volume or by walking the open list, try its
// path cache first, then its entries through a key index built on demand. xpcentry_open makes the
// stream and takes a reference, so that the collective outlives it. The open list, the volumes,
// the decryptors and the key indexes are shared by the whole run, and the last three have a lock
// each.
struct xpcoll_keyindex {
    std::unordered_map<std::string, std::vector<xpcentry *>> bykey;
};

namespace kiv {

namespace {

class_record *g_collclass = nullptr;
class_record *g_entryclass = nullptr;
linklist *g_open = nullptr;
// An int, so that the counter can step past the last volume without wrapping as a short would.
std::atomic<int> g_nextvolume{10};
std::mutex g_decryptors_lock;
// Open collectives by volume (volume 0, being written, is never listed here).
std::mutex g_volumes_lock;
std::unordered_map<short, xpcoll *> g_volumes;
// Made by the first registration; null means that no class may decrypt.
std::set<symbol *> *g_decryptors = nullptr;
// Held while a collective's key index is made, searched or dropped: look-ups
// come from more than one thread, and one may rebuild the index another reads.
std::mutex g_index_lock;

constexpr short kLastVolume = 0x7ffe;  // 0x7fff marks a collective without a folder
constexpr long kCloseDelayMs = 60000;

symbol *S(const char *s) { return gensym(s); }

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(f);
}

// Walks a copy of the list's pointers, in list order, until fn returns true.
template <typename F>
void each_entry(xpcoll *c, F fn) {
    if (!c || !c->entries) return;
    for (xpcentry *e : xpcoll_items<xpcentry>(c->entries))
        if (fn(e)) return;
}

// A null name asks for the main entry, and the types then play no part. With a name, a 0 among the
// types accepts an entry of any type, as does an empty type list. Hidden entries never match.
bool entry_matches(xpcentry *e, const char *lowered, const uint32_t *types, long count) {
    if (e->flags & XPCENTRY_HIDDEN) return false;
    if (!lowered) return (e->flags & XPCENTRY_MAIN) != 0;
    if (!e->key || std::strcmp(e->key->name, lowered) != 0) return false;
    if (!types || count <= 0) return true;
    for (long i = 0; i < count; ++i)
        if (types[i] == 0 || types[i] == e->type) return true;
    return false;
}

bool volume_in_use(short v) {
    std::lock_guard<std::mutex> lock(g_volumes_lock);
    return g_volumes.count(v) != 0;
}

// An entry owns nothing that needs releasing: its texts are symbols, and owner only points back to
// the collective.
void entry_free(xpcentry *) {}

// The index of the entries by key, made again when the list grew.
xpcoll_keyindex *key_index(xpcoll *c) {
    long n = c->entries ? linklist_getsize(c->entries) : 0;
    // Only a changed number of entries is noticed here. A new key on an existing entry leaves the
    // number as it was, which is why m_renameentry drops the index itself.
    if (c->index && c->indexed == n) return c->index;
    delete c->index;
    c->index = new xpcoll_keyindex();
    c->indexed = n;
    for (xpcentry *e : xpcoll_items<xpcentry>(c->entries))
        if (e->key) c->index->bykey[e->key->name].push_back(e);
    return c->index;
}

// Leaves the volume table first, so that look-ups by volume stop finding the collective before its
// entries and file go.
void coll_free(xpcoll *c) {
    if (c->volume) {
        std::lock_guard<std::mutex> lock(g_volumes_lock);
        auto it = g_volumes.find(c->volume);
        // Only the collective's own record is erased, not one that the same number has for another
        // collective.
        if (it != g_volumes.end() && it->second == c) g_volumes.erase(it);
    }
    xpcoll_dropindex(c);
    delete c->absname;
    c->absname = nullptr;
    if (g_open) linklist_chuckobject(g_open, c);
    if (c->entries) {
        // The pointers were copied before the loop, so freeing the entries does not disturb the
        // walk.
        for (xpcentry *e : xpcoll_items<xpcentry>(c->entries)) object_free(e);
        linklist_chuck(c->entries);
        c->entries = nullptr;
    }
    // With the clock gone, no pending tick can call close_tick on a freed collective.
    if (c->closeclock) {
        object_free(c->closeclock);
        c->closeclock = nullptr;
    }
    // The collective closes whatever file it holds. A caller that wants to keep its file has to
    // set this field to null first, as xpcoll_opensysfile does when reading the directory fails.
    if (c->file) {
        sysfile_close(c->file);
        c->file = nullptr;
    }
    if (c->writetemp) {
        // Never finished: the partial file goes, the old one stays.
        os::file_remove(c->writetemp->c_str());
        delete c->writetemp;
        delete c->writetarget;
        c->writetemp = c->writetarget = nullptr;
    }
    if (c->loadargs) {
        sysmem_freeptr(c->loadargs);
        c->loadargs = nullptr;
    }
    xpcoll_freetempfolder(c);
}

// The count is tested when the clock fires, not when it was set, because references may have come
// or remained during the wait.
void close_tick(xpcoll *c) {
    if (c->refcount <= 0) object_free(c);
}

// ---- class messages ----

long m_haslowpriority(xpcoll *c) {
    long found = 0;
    // The assignment doubles as the stop signal: the walk ends at the first entry with the flag,
    // leaving found at 1.
    each_entry(c, [&](xpcentry *e) { return (found = (e->flags & XPCENTRY_LOWPRIORITY) ? 1 : 0) != 0; });
    return found;
}

long m_renameentry(xpcoll *c, symbol *oldname, symbol *newname) {
    xpcentry *e = oldname ? xpcoll_findentry(c, oldname) : nullptr;
    if (!e || !newname) return -1;
    // Name and key change together, since look-ups go by the lowered key while the name keeps its
    // capitals.
    e->name = newname;
    e->key = gensym(xpcoll_lowerkey(newname->name).c_str());
    xpcoll_dropindex(c);
    return 0;
}

long m_getentryflags(xpcoll *c, symbol *name) {
    xpcentry *e = name ? xpcoll_findentry(c, name) : nullptr;
    // The answer 0 stands both for an entry without flags and for a name that is not found.
    return e ? long(e->flags) : 0;
}

long m_setentryflags(xpcoll *c, symbol *name, long flags) {
    xpcentry *e = name ? xpcoll_findentry(c, name) : nullptr;
    if (!e) return -1;
    // The whole set of flags is replaced. The key index can stay, because it holds pointers to the
    // entries and the flags are read at each look-up.
    e->flags = uint32_t(flags);
    return 0;
}

// Makes an object of the class an entry names, but only when that class was registered through
// xpcoll_decryptor_register; otherwise the answer is null. The caller frees the object.
void *decryptor_instance(symbol *cls) {
    if (!cls || !cls->name[0]) return nullptr;
    {
        // The lock covers only the test. Creating the object runs code of its class, which could
        // register a decryptor itself and would deadlock if the lock were still held.
        std::lock_guard<std::mutex> lock(g_decryptors_lock);
        if (!g_decryptors || !g_decryptors->count(cls)) return nullptr;
    }
    if (class_findbyname(S("nobox"), cls)) return object_new_typed(S("nobox"), cls, 0, nullptr);
    return nullptr;
}

// Asks the decryptors of the entries whether they are ready, with one slot for each entry type.
// *count goes in as the capacity of the arrays and comes back as the slots used: encrypted entries
// of types A, B and A with room for 4 give 2. Without a types array nothing can be compared, so
// each encrypted entry takes a slot.
long m_checkok(xpcoll *c, uint32_t *types, long *results, void **objects, long *count) {
    if (!count) return -1;
    long cap = *count, i = 0;
    each_entry(c, [&](xpcentry *e) {
        if (i >= cap) return true;
        if (!e->decryptor || !e->decryptor->name[0]) return false;
        for (long k = 0; k < i; ++k)
            if (types && types[k] == e->type) return false;
        if (types) types[i] = e->type;
        if (void *inst = decryptor_instance(e->decryptor)) {
            if (zgetfn(inst, S("ok")))
                object_method(inst, S("ok"), results ? &results[i] : nullptr, objects ? &objects[i] : nullptr);
            object_free(inst);
        }
        // The slot is used up even when no decryptor could be made; its result and object then
        // keep what the caller put there.
        ++i;
        return false;
    });
    *count = i;
    return 0;
}


}  // namespace

std::vector<void *> xpcoll_listitems(linklist *list) {
    std::vector<void *> out;
    if (!list) return out;
    long n = linklist_getsize(list);
    out.resize(size_t(n > 0 ? n : 0));
    long got = n > 0 ? linklist_makearray(list, out.data(), n) : 0;
    // Size and copy are two separate calls, so the list may have shrunk in between; the cut
    // removes slots that were not filled.
    out.resize(size_t(got > 0 ? got : 0));
    return out;
}

// Only the ASCII letters change, whatever the locale: "Foo.TXT" becomes "foo.txt", while the bytes
// of other UTF-8 characters pass through. A null name gives an empty key.
std::string xpcoll_lowerkey(const char *name) {
    std::string k(name ? name : "");
    for (char &ch : k)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return k;
}

linklist *xpcoll_openlist() { return g_open; }

// May be called any number of times; xpcoll_new and xpcentry_new both do so before allocating. If
// the collective class cannot be made, its pointer stays null and the next call tries again.
void xpcoll_classes_init() {
    if (!g_open) g_open = linklist_new();
    if (g_collclass) return;
    g_entryclass = class_new("xpcentry", nullptr, as_method(&entry_free), long(sizeof(xpcentry)), nullptr, 0);
    if (g_entryclass) class_register(S("nobox"), g_entryclass);
    g_collclass = class_new("xpcoll", nullptr, as_method(&coll_free), long(sizeof(xpcoll)), nullptr, 0);
    if (!g_collclass) return;
    auto add = [](method m, const char *name) { class_addmethod(g_collclass, m, name, atomtype_cant, 0); };
    add(as_method(&xpcoll_reference), "fopen");
    add(as_method(&xpcoll_dereference), "fclose");
    add(as_method(&m_checkok), "checkok");
    xpcoll_addmergemessages(g_collclass);
    add(as_method(&m_haslowpriority), "haslowpriority");
    add(as_method(&m_renameentry), "renameentry");
    add(as_method(&m_getentryflags), "getentryflags");
    add(as_method(&m_setentryflags), "setentryflags");
    class_register(S("nobox"), g_collclass);
}

xpcentry *xpcentry_new() {
    xpcoll_classes_init();
    auto *e = static_cast<xpcentry *>(object_alloc(g_entryclass));
    if (!e) return nullptr;
    e->decryptor = S("");
    e->mergeaction = 2;
    return e;
}

// Hands out 10 to 32766 in turn, then numbers that have become free. The answer 0 means that none
// is left, and callers treat it as a failure.
short xpcoll_nextvolume() {
    int v = g_nextvolume.fetch_add(1);
    if (v >= 10 && v <= kLastVolume) return short(v);
    // The counter is spent: reuse the lowest number no open collective has.
    g_nextvolume.store(kLastVolume + 1);
    for (int k = 10; k <= kLastVolume; ++k)
        if (!volume_in_use(short(k))) return short(k);
    return 0;
}

void xpcoll_setnextvolume(short v) { g_nextvolume.store(v); }

// On success the collective holds f and coll_free will close it; on a null answer f still belongs
// to the caller.
xpcoll *xpcoll_new(symbol *name, short path, sysfile *f, short volume) {
    xpcoll_classes_init();
    auto *c = static_cast<xpcoll *>(object_alloc(g_collclass));
    if (!c) return nullptr;
    c->name = name ? name : S("");
    c->entries = linklist_new();
    c->volume = volume;
    c->path = path;
    c->file = f;
    c->countsdirty = 1;
    if (path != kCollPathInMemory && name) {
        // Entries are opened again by this name, without a search each time.
        char abs[PATH_NAME_MAX] = "";
        if (path_topotentialname(path, name->name, abs, 0) == 0 && abs[0]) c->absname = new std::string(abs);
    }
    linklist_append(g_open, c);
    if (volume) {
        std::lock_guard<std::mutex> lock(g_volumes_lock);
        g_volumes[volume] = c;
    }
    // The temporary folder is made by the first pass that copies into it.
    return c;
}

xpcoll *xpcoll_openbyname(symbol *name, short path) {
    if (!name) return nullptr;
    sysfile *f = nullptr;
    if (path_opensysfile(name->name, path, &f, 1) != 0 || !f) return nullptr;
    // The number is taken after the file has opened, so a failed opening uses none up.
    short v = xpcoll_nextvolume();
    if (v == 0) {
        sysfile_close(f);
        return nullptr;
    }
    xpcoll *c = xpcoll_new(name, path, f, v);
    if (!c) sysfile_close(f);
    return c;
}

// The collective comes back without a reference; a caller that keeps it has to take one with
// xpcoll_reference.
xpcoll *xpcoll_findbyvolume(short volume) {
    if (volume <= 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_volumes_lock);
    auto it = g_volumes.find(volume);
    return it == g_volumes.end() ? nullptr : it->second;
}

// Takes g_index_lock itself, so it must not be called with that lock held: the mutex is not
// recursive.
void xpcoll_dropindex(xpcoll *c) {
    if (!c) return;
    std::lock_guard<std::mutex> lock(g_index_lock);
    delete c->index;
    c->index = nullptr;
    c->indexed = 0;
}

// A named look-up goes through the key index, and a null name walks the entries for the main one.
// Callers turn an empty name into null beforehand, as an empty string would be looked up as a key.
xpcentry *xpcoll_findentry_typed(xpcoll *c, const char *name, const uint32_t *types, long count) {
    if (!c || !c->entries) return nullptr;
    std::string low;
    if (name) {
        low = xpcoll_lowerkey(name);
        std::lock_guard<std::mutex> lock(g_index_lock);
        xpcoll_keyindex *ix = key_index(c);
        auto it = ix->bykey.find(low);
        if (it == ix->bykey.end()) return nullptr;
        // Several entries may share a key and differ in type. If "a" exists with types T1 and T2
        // in that order, asking for T2 gives the second, and asking without types gives the first.
        for (xpcentry *e : it->second) {
            if (e->flags & XPCENTRY_HIDDEN) continue;
            if (!types || count <= 0) return e;
            for (long i = 0; i < count; ++i)
                if (types[i] == 0 || types[i] == e->type) return e;
        }
        return nullptr;
    }
    xpcentry *found = nullptr;
    each_entry(c, [&](xpcentry *e) {
        if (!entry_matches(e, name ? low.c_str() : nullptr, types, count)) return false;
        found = e;
        return true;
    });
    return found;
}

xpcentry *xpcoll_findentry(xpcoll *c, symbol *name) {
    return xpcoll_findentry_typed(c, name && name->name[0] ? name->name : nullptr, nullptr, 0);
}

short xpcoll_pathcachelookup(xpcoll *c, const char *name, short *path, uint32_t *type) {
    if (!c || !c->pathcache || !c->cachedfiles || !name) return -1;
    char buf[2048];
    // The look-up gets a copy, so the caller's constant name is never handed over for writing;
    // names beyond 2047 bytes are cut.
    std::snprintf(buf, sizeof buf, "%s", name);
    short p = 0;
    uint32_t t = 0;
    if (pathcache_fast_lookup(c->pathcache, buf, &p, &t, nullptr, 0) != 0) return -1;
    if (path) *path = p;
    if (type) *type = t;
    return 0;
}

// The first collective in open-list order that has the name wins, whether through an entry or its
// path cache.
xpcoll *xpcoll_findbyname(symbol *name) {
    if (!g_open || !name) return nullptr;
    for (xpcoll *c : xpcoll_items<xpcoll>(g_open)) {
        if (c->flags & 1) continue;
        if (xpcoll_findentry(c, name) || xpcoll_pathcachelookup(c, name->name, nullptr, nullptr) == 0) return c;
    }
    return nullptr;
}

// Opens an entry either as a window on the collective's memory or through a file handle of its
// own, so that streams on disk do not share a position. An entry with a decryptor is then replaced
// by a stream over its decrypted bytes.
long xpcentry_open(xpcoll *c, xpcentry *e, sysfile **out) {
    if (out) *out = nullptr;
    if (!c || !e || !out) return -1;
    sysfile *f = nullptr;
    if (c->path == kCollPathInMemory) {
        // Only a file that lives in memory and has no system handle can be read this way; 0xffff
        // tells this case apart from the other failures.
        if (!c->file || !(c->file->flags & (SYSFILE_MEM_HANDLE | SYSFILE_MEM_PTR)) || c->file->handle)
            return 0xffff;
        // The file's memory field leads to a pointer to the bytes, hence the extra step;
        // windowbase is where the file's own data begin within them.
        char *base = *static_cast<char **>(c->file->memory) + c->file->windowbase;
        // The sum is made in 64 bits: offset 0xFFFFFFF0 plus size 0x20 gives 0x100000010, where 32
        // bits would wrap to 0x10 and pass the test.
        if (uint64_t(e->offset) + e->size > uint64_t(c->file->length)) return -1;
        if (sysfile_openptrsize(base + e->offset, e->size, 0, &f) != KIV_ERR_NONE) return -1;
    } else {
        bool opened = c->absname ? sysfile_opennative(c->absname->c_str(), os::file_access_read,
                                                      os::file_open_existing, &f) == 0
                                 : path_opensysfile(c->name->name, c->path, &f, 1) == 0;
        if (!opened || !f) return -1;
        if (xpcentry_seekstream(f, e->offset, e->size) != KIV_ERR_NONE) {
            sysfile_close(f);
            return -1;
        }
    }
    if (e->decryptor && e->decryptor->name[0]) {
        sysmem_handle *plain = nullptr;
        if (void *inst = decryptor_instance(e->decryptor)) {
            if (zgetfn(inst, S("decrypt"))) object_method(inst, S("decrypt"), f, &plain);
            object_free(inst);
        }
        sysfile_close(f);
        f = nullptr;
        // plain is still null when the class is not registered, does not answer "decrypt" or
        // delivered nothing. Otherwise the new stream takes over the handle and frees it on
        // closing.
        if (!plain || sysfile_openhandle(plain, SYSFILE_FREEHANDLE, &f) != KIV_ERR_NONE) {
            if (plain && !f) sysmem_freehandle(plain);
            error("Unable to open entry %s", e->name ? e->name->name : "");
            return -1;
        }
    }
    // The reference is taken after the last step that can fail, so no early return has to give one
    // back.
    xpcoll_reference(c);
    sysfile_setobject(f, c);
    *out = f;
    return 0;
}

short xpcoll_locate(const char *name, short volume, const uint32_t *types, short count, uint32_t *outtype) {
    xpcoll *c = xpcoll_findbyvolume(volume);
    if (!c || !name) return -1;
    uint32_t t = 0;
    // A hit in the path cache answers with the type stored there, without comparing it with the
    // wanted types.
    if (xpcoll_pathcachelookup(c, name, nullptr, &t) == 0) {
        if (outtype) *outtype = t;
        return 0;
    }
    xpcentry *e = xpcoll_findentry_typed(c, name[0] ? name : nullptr, types, count);
    if (!e) return -1;
    if (outtype) *outtype = e->type;
    return 0;
}

// Volume 0 means any open collective that has the name. The path given back tells where the file
// was found: a folder's path id for a path cache hit, or the collective's own volume for an entry.
short xpcoll_locatefile(const char *name, short volume, short *path, uint32_t *type, const uint32_t *types,
                        short count, char *lowpriority) {
    if (!name) return -1;
    xpcoll *c = volume ? xpcoll_findbyvolume(volume) : xpcoll_findbyname(gensym(name));
    if (!c || c->volume == 0) return -1;
    short p = 0;
    uint32_t t = 0;
    if (xpcoll_pathcachelookup(c, name, &p, &t) == 0) {
        if (path) *path = p;
        if (type) *type = t;
        if (lowpriority) *lowpriority = 0;
        return 0;
    }
    xpcentry *e = xpcoll_findentry_typed(c, name[0] ? name : nullptr, types, count);
    if (!e) return -1;
    if (path) *path = c->volume;
    if (type) *type = e->type;
    if (lowpriority) *lowpriority = (e->flags & XPCENTRY_LOWPRIORITY) ? 1 : 0;
    return 0;
}

// Looks for a file in the collective whose loading is under way, going from the innermost event
// context outwards. The first collective context with a valid volume decides; those further out
// are not tried after it. The name buffer must have room for PATH_NAME_MAX bytes, as a found
// suffix is written into it.
short xpcoll_locatefromcontext(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    if (!name) return 1;
    bool low_found = false;
    for (eventcontext *ctx = eventcontext_get(); ctx; ctx = ctx->enclosing) {
        if (ctx->kind != eventkind_collective) continue;
        void *patcher = ctx->object;
        long vol = patcher ? object_attr_getlong(patcher, S("vol")) : 0;
        if (vol <= 0) {
            symbol *fn = patcher ? object_attr_getsym(patcher, S("filename")) : nullptr;
            cpost("bad trigger of collective load for patcher %s\n", fn ? fn->name : "");
            continue;
        }
        char low = 0;
        if (xpcoll_locatefile(name, short(vol), path, type, types, count, &low) == 0) {
            // A low-priority entry fills in path and type, yet the function still answers 1. It
            // also ends the attempts with added suffixes.
            if (!low) return 0;
            low_found = true;
        }
        uint32_t sfxtype = 0;
        // A name that already has a known suffix is not extended.
        if (fileformat_typeofsuffix(name, &sfxtype) && sfxtype) return 1;
        for (short i = 0; i < count && types && !low_found; ++i) {
            for (const fileformat_suffixrow &row : fileformat_suffixesoftype(types[i])) {
                if ((row.flags & 1) || !row.suffix) continue;
                // For "foo" and a type with the suffix ".txt", this tries "foo.txt".
                std::string trial = std::string(name) + row.suffix->name;
                low = 0;
                if (xpcoll_locatefile(trial.c_str(), short(vol), path, type, types, count, &low) == 0) {
                    std::snprintf(name, PATH_NAME_MAX, "%s", trial.c_str());
                    if (!low) return 0;
                    low_found = true;
                    break;
                }
            }
        }
        return 1;
    }
    return 1;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void xpcoll_decryptor_register(symbol *classname) {
    if (!classname) return;
    std::lock_guard<std::mutex> lock(g_decryptors_lock);
    if (!g_decryptors) g_decryptors = new std::set<symbol *>();
    // Registering a class again changes nothing, as the names form a set.
    g_decryptors->insert(classname);
}

KIV_API void xpcoll_reference(xpcoll *c) {
    if (!c) return;
    __atomic_add_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    // A new user cancels a close that is waiting.
    if (c->closeclock) clock_unset(c->closeclock);
}

// A collective without a close clock is freed as soon as the count reaches zero. With one, each
// call restarts the minute's wait and close_tick decides: if one of two references goes at 0 s,
// the tick at 60 s finds the other and does nothing; if that goes at 90 s, the collective is freed
// at 150 s.
KIV_API void xpcoll_dereference(xpcoll *c) {
    if (!c) return;
    long left = __atomic_sub_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    if (c->closeclock) {
        clock_unset(c->closeclock);
        clock_delay(c->closeclock, kCloseDelayMs);
    } else if (left <= 0) {
        object_free(c);
    }
}

KIV_API short xpcoll_getvol(xpcoll *c) { return c ? c->volume : 0; }

KIV_API void xpcoll_setclientcallback(xpcoll *c, void *arg, xpcoll_clientcallback fn) {
    if (!c) return;
    c->clientarg = arg;
    c->clientcallback = fn;
}

KIV_API xpcoll *xpcoll_open(const char *name, short path, uint32_t type, short loadnow, short loadcount,
                            void *loadargs) {
    if (!name) return nullptr;
    // Any type other than "kv@c" ends in the error below without touching the file.
    xpcoll *c = type == fourcc("kv@c") ? xpcoll_openbyname(gensym(name), path) : nullptr;
    if (!c) {
        error("%s: error opening file", name);
        return nullptr;
    }
    if (long e = xpcoll_readdirectory(c)) {
        error("%s: error %ld making directory", name, e);
        // Freeing the collective closes the file that xpcoll_openbyname opened.
        object_free(c);
        return nullptr;
    }
    if (loadnow)
        xpcoll_load(c, loadcount, loadargs);
    else
        xpcoll_rebuildcache(c);
    return c;
}

KIV_API xpcoll *xpcoll_opensysfile(const char *name, uint32_t type, sysfile *f, short loadnow, short loadcount,
                                   void *loadargs) {
    if (!name || !f) return nullptr;
    short v = xpcoll_nextvolume();
    xpcoll *c = v ? xpcoll_new(gensym(name), kCollPathInMemory, f, v) : nullptr;
    if (!c) {
        error("%s: error opening file", name);
        return nullptr;
    }
    // These three types carry a directory to read. Any other file becomes a collective with a
    // single entry that spans the whole file.
    if (type == fourcc("kv@c") || type == fourcc("kivc") || type == fourcc("kvfr")) {
        if (long e = xpcoll_readdirectory(c)) {
            error("%s: error %ld making directory", name, e);
            c->file = nullptr;  // the caller's file
            object_free(c);
            return nullptr;
        }
    } else {
        int64_t len = 0;
        sysfile_geteof(f, &len);
        if (xpcentry *e = xpcentry_new()) {
            e->owner = c;
            e->name = gensym(name);
            e->key = gensym(xpcoll_lowerkey(name).c_str());
            e->type = type;
            e->size = uint32_t(len);
            e->flags = XPCENTRY_OPENATLOAD;
            linklist_append(c->entries, e);
        }
    }
    if (loadnow)
        xpcoll_load(c, loadcount, loadargs);
    else
        xpcoll_rebuildcache(c);
    return c;
}

KIV_API xpcoll *xpcoll_fromnameddata(sysmem_handle *h, long make, symbol *name) {
    if (!name) return nullptr;
    // An open collective that has the name is used again, and h is then not looked at. With make
    // at 0 the call is a look-up only.
    if (xpcoll *c = xpcoll_findbyname(name)) return c;
    if (!h || !make) return nullptr;
    sysmem_handle *store = sysmem_newhandle(0);
    sysfile *f = nullptr;
    if (!store || sysfile_openhandle(store, SYSFILE_WRITEABLE | SYSFILE_GROWABLE | SYSFILE_FREEHANDLE, &f) !=
                      KIV_ERR_NONE) {
        if (store) sysmem_freehandle(store);
        return nullptr;
    }
    short v = xpcoll_nextvolume();
    // The collective gets a unique name of its own; later calls find it through the entry that
    // bears the given name.
    xpcoll *c = v ? xpcoll_new(symbol_unique(), kCollPathInMemory, f, v) : nullptr;
    if (!c) {
        sysfile_close(f);
        return nullptr;
    }
    // Having this clock is what makes xpcoll_dereference wait instead of freeing at once. Nothing
    // starts it here: the first dereference does.
    c->closeclock = clock_new(c, as_method(&close_tick));
    char suffix[FILEFORMAT_SUFFIX_MAX] = "";
    fileformat_suffix(name->name, suffix);
    uint32_t type = suffix[0] ? fileformat_suffixtotype(gensym(suffix)) : 0;
    sysfile *src = nullptr;
    // These flags leave h with the caller when src is closed.
    if (sysfile_openhandle(h, SYSFILE_NOFREEMEM | SYSFILE_LEAVEMEM, &src) == KIV_ERR_NONE) {
        xpcoll_addsysfile(c, name->name, src, type, 0, 0);
        sysfile_close(src);
    }
    return c;
}

KIV_API short xpcoll_openfile(const char *name, short volume, sysfile **out, short perm) {
    if (out) *out = nullptr;
    if (!out) return -1;
    xpcoll *c = xpcoll_findbyvolume(volume);
    // Without an open collective of that volume, the name goes through the general file search.
    // The search gets a copy that it may alter, and the file is opened under the name left there.
    if (!c) {
        if (!name || !*name) return -1;
        char buf[PATH_NAME_MAX];
        std::snprintf(buf, sizeof buf, "%s", name);
        short p = 0;
        uint32_t t = 0;
        if (locatefile_extended(buf, &p, &t, nullptr, 0) != 0) return -1;
        return path_opensysfile(buf, p, out, perm) == 0 && *out ? 0 : -1;
    }
    short p = 0;
    if (name && xpcoll_pathcachelookup(c, name, &p, nullptr) == 0) {
        if (path_opensysfile(name, p, out, perm) != 0 || !*out) return -1;
        // The reference keeps the collective, and with it the temporary folder that coll_free
        // removes, while the file is in use.
        xpcoll_reference(c);
        sysfile_setobject(*out, c);
        return 0;
    }
    xpcentry *e = xpcoll_findentry_typed(c, name && *name ? name : nullptr, nullptr, 0);
    if (!e) return -1;
    // perm has no part here, since entries are opened for reading only.
    return xpcentry_open(c, e, out) == 0 ? 0 : -1;
}

}  // extern "C"

namespace kiv {

// Fills the service table through which other code reaches the collectives. The wrappers reduce
// results to 0 or -1, so the 1 of xpcoll_locatefromcontext arrives as -1.
void xpcoll_services_install() {
    Services::Collectives &cs = services().collectives;
    cs.xpcoll_openfile = [](const char *name, short volume, sysfile **out, short perm) -> short {
        return ::xpcoll_openfile(name, volume, out, perm) == 0 ? 0 : -1;
    };
    cs.xpcoll_locate = [](const char *name, short volume, const uint32_t *types, short count,
                          path_iteminfo *info) -> short {
        xpcoll *c = xpcoll_findbyvolume(volume);
        uint32_t t = 0;
        if (xpcoll_locate(name, volume, types, count, &t) != 0) return -1;
        if (info) {
            info->type = t;
            info->creator = 0;
            // xpcoll_locate gives only the type, so the entry is looked up again for its flags; a
            // file known only to the path cache gets 0.
            xpcentry *e = c ? xpcoll_findentry_typed(c, name && *name ? name : nullptr, types, count) : nullptr;
            info->flags = e ? e->flags : 0;
        }
        return 0;
    };
    cs.xpcoll_locatefile = [](const char *name, short volume, short *path, uint32_t *type, const uint32_t *types,
                              short count, char *preferdisk) -> short {
        return xpcoll_locatefile(name, volume, path, type, types, count, preferdisk) == 0 ? 0 : -1;
    };
    cs.xpcoll_locatefromcontext = [](char *name, short *path, uint32_t *type, const uint32_t *types,
                                     short count) -> short {
        return xpcoll_locatefromcontext(name, path, type, types, count) == 0 ? 0 : -1;
    };
}

}  // namespace kiv
