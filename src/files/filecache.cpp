// The search path's file cache: every file of every search-path folder in
// memory, indexed by folder, by lower-cased name and by lower-cased name less
// its type suffix, so that finding a bare name touches the disk only to check
// the file chosen. A watcher on each cached folder has the folder rescanned
// after a change; files added one by one are held too.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "os/fs.h"
#include "os/os.h"

namespace kiv {

// Keeps folders indexed in memory so that a name can be resolved without listing directories.
// Adding a path makes a folder_entry with a pathcache_file for each usable entry, and enters the
// records in a base-name and a full-name index; the indexes only point, while the folder or the
// loose list owns. A lookup takes candidates from an index and confirms them on disk before
// answering. When a watcher reports a change, the path is queued and the cache's callback runs
// later from a queue element. Adding or removing single names works on the global search-path
// cache, so pathcache_build has to come first.
struct folder_entry;

// Neither way of allocating a record clears it, so addfile has to set each field, including one
// added later.
struct pathcache_file {
    uint32_t type;
    symbol *name;  // as found on disk
    symbol *key;   // lower-cased name
    symbol *base;  // lower-cased name less its type's suffix
    // A positive number is looked up through the collectives service, others as a folder on disk;
    // see check_on_disk.
    short path;
    short stale;
    uint32_t flags;  // 1 a file of the same key exists elsewhere, 2 warned, 4 added by itself, 8 in its folder's block
    // 0 while not yet read; the dump fills it in, and asks again next time if it is still 0.
    int64_t modified;
    uint64_t size;
    // Null for a file added by itself, which the cache's loose list then owns.
    folder_entry *folder;
    pathcache_fast *cache;
};

// The files of one base name, in the order they were added (not owned). Most
// bases name one file: it is held in place, later ones in a vector.
struct basename_entry {
    // Null exactly when the entry holds no file: add fills this place first, and remove refills it
    // while more has anything left.
    pathcache_file *first = nullptr;
    std::vector<pathcache_file *> more;

    bool empty() const { return !first; }
    void add(pathcache_file *f) {
        if (!first)
            first = f;
        else
            more.push_back(f);
    }
    void remove(pathcache_file *f) {
        if (first == f) {
            // The oldest of the later files moves up, which keeps the order of adding: taking A
            // out of A, B, C leaves first = B and more = {C}.
            first = more.empty() ? nullptr : more.front();
            if (!more.empty()) more.erase(more.begin());
            return;
        }
        for (auto it = more.begin(); it != more.end(); ++it)
            if (*it == f) {
                more.erase(it);
                return;
            }
    }
    std::vector<pathcache_file *> all() const {
        std::vector<pathcache_file *> out;
        if (!first) return out;
        out.reserve(1 + more.size());
        out.push_back(first);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
};

// One cached folder: a kernel object, because its watcher tells it "filechanged".
struct folder_entry {
    object_header header;
    std::vector<pathcache_file *> *files;  // owned
    // Latest modification date the dump has come across, 0 until then.
    int64_t newest;
    short path;
    void *watcher;  // owned
    pathcache_fast *cache;
    // The records of the files listed when the folder was read, made in one
    // block (freed with the folder); files added later are made one by one.
    pathcache_file *block;
    size_t blockused, blocksize;
};

struct pathcache_fast {
    std::unordered_map<short, folder_entry *> folders;
    // An entry is erased with its last file, so a base found here has at least one record.
    std::unordered_map<symbol *, basename_entry> bases;
    // One file per key, the one added first. A later file of the same key only marks it with
    // kDuplicate, and is itself reached through bases.
    std::unordered_map<symbol *, pathcache_file *> names;
    std::vector<pathcache_file *> loose;  // files added by themselves
    pathcache_changed changed = nullptr;
    void *arg = nullptr;
    // Set by pathcache_build alone; it decides whether addfile records folders in g_duplicates.
    bool searchpath = false;
    // Folders whose watcher told of a change, handled by a queue element of
    // the cache's own: the change callback frees and remakes folder entries
    // and their watchers, which must not happen inside the watcher's own call.
    std::vector<short> pending;
    void *qelem = nullptr;
};

namespace {

enum { kDuplicate = 1, kWarned = 2, kSingle = 4, kInBlock = 8 };
// Names are cut to 511 bytes before a key is made, so longer names that agree that far share a
// key.
constexpr size_t kCopyMax = 511;
constexpr uint32_t kTypeFolder = fourcc("fold");

pathcache_fast *g_searchcache = nullptr;
// File name as found on disk -> folders holding the second and later files of that name.
std::unordered_map<symbol *, std::vector<short>> g_duplicates;
class_record *g_folder_class = nullptr;

std::string lowered(const char *s) {
    // Only A to Z change, by adding 32 ('A' 65 becomes 'a' 97); other bytes, such as those of
    // accented letters in UTF-8, stay as they are. Stored names and searched names both pass
    // through here, which is what makes their keys comparable.
    std::string out(s, std::min(std::strlen(s), kCopyMax));
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

bool skipped_name(const char *name) { return name[0] == '.' || !std::strcmp(name, "node_modules"); }

// The base of a name: lower-cased, less its suffix when that belongs to one of the types.
symbol *base_of(const char *name, const uint32_t *types, short count) {
    char buf[PATH_NAME_MAX];
    path_copy(buf, name, kCopyMax + 1);
    // With a count of 0 nothing is cut off. Symbols are interned, so the base and the key of such
    // a name are then the same pointer, a fact pathcache_fast_lookup relies on.
    if (count > 0) fileformat_removesuffix(buf, types, count, 1);
    return gensym(lowered(buf).c_str());
}

// Undoes the index entries made by addfile but leaves the owner's list alone: the caller takes the
// pointer out itself, as drop_file does, or discards the whole list.
void free_file(pathcache_file *f) {
    pathcache_fast *c = f->cache;
    auto n = c->names.find(f->key);
    // Another file may hold this key, so the entry goes only when it points at this very record.
    if (n != c->names.end() && n->second == f) c->names.erase(n);
    auto b = c->bases.find(f->base);
    if (b != c->bases.end()) {
        b->second.remove(f);
        if (b->second.empty()) c->bases.erase(b);
    }
    // A record inside a folder's block cannot be deleted singly; its slot stays unused until
    // folder_free releases the block.
    if (!(f->flags & kInBlock)) delete f;
}

// Takes a file out of whatever holds it (its folder or the loose list) and frees it.
void drop_file(pathcache_file *f) {
    std::vector<pathcache_file *> &owner = f->folder ? *f->folder->files : f->cache->loose;
    for (auto it = owner.begin(); it != owner.end(); ++it)
        if (*it == f) {
            owner.erase(it);
            break;
        }
    free_file(f);
}

void folder_free(folder_entry *x) {
    // The watcher goes first so that it cannot report to an entry being taken apart. The block
    // goes last because free_file still reads the records in it. free_file also uses the cache's
    // indexes, so the cache must outlive its folders.
    if (x->watcher) object_free(x->watcher);
    x->watcher = nullptr;
    if (x->files) {
        for (pathcache_file *f : *x->files) free_file(f);
        delete x->files;
    }
    x->files = nullptr;
    delete[] x->block;
    x->block = nullptr;
}

void run_pending(pathcache_fast *c) {
    std::vector<short> paths;
    // Swapping empties the queue before the callbacks run, so a change reported during a callback
    // waits for the next round and does not disturb this loop.
    paths.swap(c->pending);
    for (short path : paths)
        if (c->changed) c->changed(c->arg, path);
}

void folder_filechanged(folder_entry *x, symbol *, long, atom *) {
    pathcache_fast *c = x->cache;
    // Without a callback nothing is queued, so a watcher left running has no effect.
    if (!c || !c->changed) return;
    for (short p : c->pending)
        if (p == x->path) return;
    // Only the path number is queued, because the entry may be freed before run_pending gets to
    // it. A path already waiting is not queued twice, so a burst of changes in one folder gives
    // one callback.
    c->pending.push_back(x->path);
    if (!c->qelem) c->qelem = qelem_new(c, as_method(&run_pending));
    if (c->qelem) qelem_set(c->qelem);
}

void start_watcher(folder_entry *x) {
    // The entry's path and cache must be set by now: the path is used here, and folder_filechanged
    // reads both.
    x->watcher = filewatcher_new(x, x->path, "");
    if (x->watcher) filewatcher_start(x->watcher);
}

class_record *folder_class() {
    static std::once_flag once;
    // Runs a single time even when class_new fails; the class then stays null and
    // pathcache_fast_addpath answers -1 from there on.
    std::call_once(once, [] {
        class_record *c = class_new("folder_entry", nullptr, as_method(&folder_free), long(sizeof(folder_entry)),
                                    nullptr, 0);
        if (!c) return;
        class_addmethod(c, as_method(&folder_filechanged), "filechanged", atomtype_gimme, 0);
        class_register(gensym("nobox"), c);
        g_folder_class = c;
    });
    return g_folder_class;
}

// listed: the file comes from a folder listing that read no dates (they are
// read when the dump asks).
pathcache_file *addfile(pathcache_fast *c, folder_entry *folder, const char *name, short path, path_fileref *ref,
                        bool listed = false) {
    // A skipped name returns before a slot of the block is used. Any record made below is entered
    // in both indexes but in no owner's list: the caller must push it to the folder's files or to
    // loose, or it would never be taken out of the indexes again.
    if (!name || !*name || skipped_name(name)) return nullptr;
    uint32_t type = 0;
    if (ref && (ref->flags & PATH_FILEREF_FOLDER))
        type = path_fileref_isbundle(ref) ? ref->type : kTypeFolder;
    else
        fileformat_typeofsuffix(name, &type);
    pathcache_file *f = nullptr;
    // The block was sized by the count taken when the folder was opened; entries beyond that count
    // are allocated singly.
    if (folder && folder->block && folder->blockused < folder->blocksize) {
        f = &folder->block[folder->blockused++];
    } else {
        f = new pathcache_file;
    }
    bool inblock = folder && f >= folder->block && f < folder->block + folder->blocksize;
    f->type = type;
    f->name = gensym(name);
    std::string low = lowered(name);
    // Most names are lower-case already: their key is the name's own symbol.
    f->key = low.size() == std::strlen(name) && !std::strcmp(low.c_str(), name) ? f->name : gensym(low.c_str());
    // Only a recognised type loses its suffix. A file "Foo.xyz" of no known type has "foo.xyz" as
    // both key and base, so a search for "foo" does not reach it.
    f->base = type ? base_of(name, &type, 1) : f->key;
    f->path = path;
    f->stale = 0;
    f->flags = (folder ? 0 : kSingle) | (inblock ? kInBlock : 0);
    f->modified = 0;
    f->size = 0;
    // Listed files keep 0 for date and size. A file with neither a listing nor a reference is
    // asked for on disk at once, and a failure leaves both at 0.
    if (listed) {
    } else if (ref) {
        f->modified = ref->modified;
        f->size = ref->size;
    } else if (path_getmoddateandsize(name, path, &f->modified, &f->size) != 0) {
        f->modified = 0;
        f->size = 0;
    }
    f->folder = folder;
    f->cache = c;
    basename_entry &b = c->bases[f->base];
    auto existing = c->names.find(f->key);
    if (existing != c->names.end()) {
        // The earlier file keeps the key, and the mark on it is what makes a later lookup warn.
        existing->second->flags |= kDuplicate;
        if (c->searchpath) {
            auto &paths = g_duplicates[f->name];
            bool listed = false;
            for (short p : paths) listed = listed || p == path;
            if (!listed) paths.push_back(path);
        }
    } else {
        c->names[f->key] = f;
    }
    b.add(f);
    return f;
}

// The type of a cached file checked on disk: false when it is gone.
bool check_on_disk(pathcache_file *f, uint32_t *type) {
    if (f->path > 0) {
        path_iteminfo info{};
        if (services().collectives.xpcoll_locate(f->name->name, f->path, nullptr, 0, &info) != 0) return false;
        *type = info.type;
        return true;
    }
    // Cached names are plain leaf names as listed, so the folder's name and the
    // leaf make the native name without a conversion.
    const path_record *folder = path_lookup(f->path);
    char native[PATH_NAME_MAX];
    if (!folder || !path_is_plain_leaf(f->name->name) || !path_join(folder->name, f->name->name, native))
        return false;
    os::fs_info info;
    if (os::fs_stat(native, &info) != 0) return false;
    if (info.is_folder) {
        const char *dot = std::strrchr(f->name->name, '.');
        uint32_t bundle = dot ? fileformat_bundletype(dot) : 0;
        // Tested after fileformat_bundletype, so for this suffix it overrides whatever that
        // answered.
        if (dot && !std::strcmp(dot, ".kvo")) bundle = fourcc("iLaX");
        *type = bundle ? bundle : kTypeFolder;
        return true;
    }
    *type = 0;
    // The result is not looked at: the file exists, so it counts as present whatever its type, and
    // the lookup compares that type with its own list.
    fileformat_gettype(f->name->name, f->path, type, nullptr, 0, 1);
    return true;
}

void warn_duplicates(pathcache_file *f) {
    // Both bits are tested at once: 1 means a duplicate not yet reported, while 0 and 3 return.
    // The mark lives in the record, so a folder read again, with new records, can warn again.
    if ((f->flags & (kDuplicate | kWarned)) != kDuplicate) return;
    char full[PATH_NAME_MAX];
    object_warn(nullptr, "you have multiple files in your search path with the name %s", f->name->name);
    if (path_topotentialname(f->path, f->name->name, full, 0) != 0) path_copy(full, f->name->name, sizeof full);
    object_warn(nullptr, "  using this file: %s", full);
    object_warn(nullptr, "here are the other files with this name:");
    if (f->cache->searchpath) {
        auto it = g_duplicates.find(f->name);
        if (it != g_duplicates.end())
            for (short p : it->second)
                if (path_topotentialname(p, f->name->name, full, 0) == 0) object_warn(nullptr, "  %s", full);
    }
    f->flags |= kWarned;
}

// ---- MD5 of the dump's folder digest ------------------------------------------------------------

struct Md5 {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Holds the unfinished block; len % 64 is its fill level, so no separate counter is kept.
    unsigned char buf[64];
    uint64_t len = 0;

    // c must lie between 1 and 31, as a shift by 32 bits is undefined; the table r holds 4 to 23.
    static uint32_t rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void block(const unsigned char *p) {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t w[16];
        // The words are put together byte by byte, low byte first, so the digest depends neither
        // on the machine's byte order nor on the alignment of p.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
                   uint32_t(p[i * 4 + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            uint32_t t = d;
            d = c;
            c = b;
            b = b + rol(a + f + k[i] + w[g], r[i]);
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    void add(const void *data, size_t n) {
        auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) {
            buf[len % 64] = p[i];
            // A block is hashed the moment it fills, so between calls buf holds at most 63 waiting
            // bytes.
            if (++len % 64 == 0) block(buf);
        }
    }
    // The padding goes into the same state as the data, so call this once, after the last add.
    std::string hex() {
        // Taken before the padding, because add moves len on.
        uint64_t bits = len * 8;
        unsigned char pad = 0x80;
        add(&pad, 1);
        // For 3 bytes of data the 0x80 makes 4, zeros fill up to 56 and the 8 length bytes
        // complete one block of 64. With 60 bytes the zeros run on into a second block, up to 120
        // in all.
        pad = 0;
        while (len % 64 != 56) add(&pad, 1);
        unsigned char l[8];
        for (int i = 0; i < 8; ++i) l[i] = (unsigned char)(bits >> (8 * i));
        add(l, 8);
        char out[33];
        // Each word is written low byte first. A step has room for two digits and a zero, and the
        // next step overwrites that zero; the last one lands on out[32].
        for (int i = 0; i < 16; ++i) std::snprintf(out + i * 2, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xff);
        return out;
    }
};

void local_fields(int64_t seconds1904, struct tm *out) {
    // Stored dates count seconds from 1904, while localtime_r counts from 1970. A date of 0
    // therefore shows as one in 1904 and not as missing.
    time_t t = time_t(seconds1904 - os::kSeconds1904To1970);
    localtime_r(&t, out);
}

}  // namespace

pathcache_fast *pathcache_fast_new(long buckets) {
    auto *c = new pathcache_fast;
    // Only a starting size: the maps grow past it, and 0 or a negative number gives 101.
    size_t n = size_t(buckets > 0 ? buckets : 101);
    c->folders.reserve(n);
    c->bases.reserve(n);
    c->names.reserve(n);
    return c;
}

void pathcache_fast_free(pathcache_fast *c) {
    if (!c) return;
    // Freed before anything else, since run_pending would otherwise be handed a cache already
    // taken apart.
    if (c->qelem) qelem_free(c->qelem);
    c->qelem = nullptr;
    // The indexes go first, whole: each file freed after them has no entry
    // left to take out of them.
    c->names.clear();
    c->bases.clear();
    for (auto &[path, folder] : c->folders) object_free(folder);
    c->folders.clear();
    for (pathcache_file *f : c->loose) free_file(f);
    c->loose.clear();
    if (c == g_searchcache) {
        // The duplicates table belongs to the search path's cache alone, so freeing any other
        // cache leaves it as it is.
        g_searchcache = nullptr;
        g_duplicates.clear();
    }
    delete c;
}

void pathcache_fast_setcallback(pathcache_fast *c, pathcache_changed fn, void *arg) {
    if (!c) return;
    // A null fn does not stop watchers already running; folder_filechanged then ignores what they
    // report.
    c->changed = fn;
    c->arg = arg;
    // Folders cached before the callback was given start watching now.
    if (fn)
        for (auto &[path, folder] : c->folders)
            if (!folder->watcher) start_watcher(folder);
}

// Answers 0 when the folder is cached and -1 when it is hidden, named node_modules, unreadable or
// cannot be given an entry. Once the iterator is open, each way out has to close it.
short pathcache_fast_addpath(pathcache_fast *c, short path, std::vector<pathcache_listed> *listing) {
    if (!c) return -1;
    char leaf[PATH_NAME_MAX];
    if (path_getname(path, leaf, nullptr) == 0 && skipped_name(leaf)) return -1;
    class_record *cls = folder_class();
    if (!cls) return -1;
    // Names and kinds only: a file's date and size are read when the dump asks.
    path_folderiter *it = path_folderiter_open_kinds(path);
    if (!it) return -1;
    if (int err = path_folderiter_error(it)) {
        char folder[PATH_NAME_MAX];
        // A folder that does not exist is passed over in silence; other errors are posted if the
        // folder's name can be made out.
        if (err != ENOENT && path_topotentialname(path, "", folder, 0) == 0)
            error("search path: cannot read the folder %s (error %d)", folder, err);
        path_closefolder(it);
        return -1;
    }
    auto *x = static_cast<folder_entry *>(object_alloc(cls));
    if (!x) {
        path_closefolder(it);
        return -1;
    }
    x->files = new std::vector<pathcache_file *>;
    size_t listed = size_t(path_folderiter_count(it));
    x->files->reserve(listed);
    // If this allocation fails, blocksize becomes 0 and addfile makes the records one by one, so
    // the folder is cached all the same.
    x->block = listed ? new (std::nothrow) pathcache_file[listed] : nullptr;
    x->blockused = 0;
    x->blocksize = x->block ? listed : 0;
    x->newest = 0;
    x->path = path;
    x->cache = c;
    // A watcher only serves a cache that is told of changes: caches without a
    // change callback (a project's, a collective's) are rebuilt by their owner.
    x->watcher = nullptr;
    if (c->changed) start_watcher(x);
    const char *name = nullptr;
    bool isfolder = false;
    path_fileref ref;
    while (path_folderiter_nextleaf(it, &name, &isfolder)) {
        // The caller's listing receives folders and the names addfile skips, not ordinary files.
        if (listing && (isfolder || name[0] == '.' || !std::strcmp(name, "node_modules")))
            listing->push_back({name, isfolder});
        // Only a folder needs a reference: its suffix may make it a bundle.
        path_fileref *r = nullptr;
        if (isfolder) {
            ref = path_fileref{};
            path_copy(ref.name, name, sizeof ref.name);
            ref.flags = PATH_FILEREF_FOLDER;
            ref.path = path;
            r = &ref;
        }
        if (pathcache_file *f = addfile(c, x, name, path, r, true)) x->files->push_back(f);
    }
    path_closefolder(it);
    auto old = c->folders.find(path);
    if (old != c->folders.end()) object_free(old->second);
    c->folders[path] = x;
    return 0;
}

void pathcache_fast_removepath(pathcache_fast *c, short path) {
    if (!c) return;
    auto it = c->folders.find(path);
    if (it == c->folders.end()) return;
    folder_entry *x = it->second;
    // Taken out of the map before it is freed, so that folders never holds a pointer to a dead
    // entry.
    c->folders.erase(it);
    object_free(x);
}

bool pathcache_fast_haspath(pathcache_fast *c, short path) { return c && c->folders.count(path) != 0; }

// On success name is overwritten with the spelling on disk, so "foo" may come back as "Foo.txt";
// the buffer must hold PATH_NAME_MAX bytes. The record given through entry still belongs to the
// cache and is valid only until its folder or the file is dropped.
short pathcache_fast_lookup(pathcache_fast *c, char *name, short *path, uint32_t *type, const uint32_t *types,
                            short count, pathcache_file **entry) {
    if (!c || !name || !*name) return -1;
    symbol *base = base_of(name, types, count);
    symbol *key = gensym(lowered(name).c_str());
    pathcache_file *found = nullptr;
    uint32_t found_type = 0;
    // Equal symbols mean that name carries no suffix of the types asked for, so all files of that
    // base compete. If the types include that of ".txt", "Foo.txt" gives base "foo" and key
    // "foo.txt" and takes the exact-name branch, as does any name when count is 0.
    if (base == key && count >= 1) {
        auto b = c->bases.find(base);
        if (b == c->bases.end()) return -1;
        std::vector<pathcache_file *> files = b->second.all();  // a copy: stale files leave the list after
        long best = -1;
        std::vector<pathcache_file *> stale;
        for (pathcache_file *f : files) {
            uint32_t t = 0;
            if (!check_on_disk(f, &t)) {
                f->stale = 1;
                stale.push_back(f);
                continue;
            }
            f->type = t;
            // The rank is the position in types, so the order of that array is the caller's order
            // of preference.
            long rank = -1;
            for (short i = 0; i < count && rank < 0; ++i)
                if (types[i] == t) rank = i;
            // Present on disk but not of a type asked for: passed over, yet kept in the cache.
            if (rank < 0) continue;
            // A file named exactly as asked ends the search, whatever the rank of the files seen
            // before it.
            if (f->key == key) {
                found = f;
                break;
            }
            // With types {A, B}, a B file met first has rank 1 and gives way to an A file of rank
            // 0. At equal rank the file added first stays, so the order in which folders were
            // added decides.
            if (!found || rank < best) {
                found = f;
                best = rank;
            }
        }
        for (pathcache_file *f : stale)
            if (f->folder) drop_file(f);
        if (found && found->stale) found = nullptr;
        if (!found) return -1;
        found_type = found->type;
    } else {
        auto n = c->names.find(key);
        if (n == c->names.end()) return -1;
        pathcache_file *f = n->second;
        path_iteminfo info{};
        if (path_extendedfileinfo(f->name->name, f->path, &info, types, count, 1) != 0) {
            c->names.erase(n);
            return -1;
        }
        // The type read from disk replaces the one taken from the suffix when the file was added.
        f->type = info.type;
        found = f;
        found_type = info.type;
    }
    warn_duplicates(found);
    path_copy(name, found->name->name, PATH_NAME_MAX);
    if (path) *path = found->path;
    if (type) *type = found_type;
    if (entry) *entry = found;
    return 0;
}

// Works on the search path's cache alone. A path of 0 drops the indexed file whatever folder it is
// in; any other path drops it only when the file is in that folder.
short pathcache_fast_removefile(const char *leaf, short path) {
    pathcache_fast *c = g_searchcache;
    if (!c || !leaf) return -1;
    auto n = c->names.find(gensym(lowered(leaf).c_str()));
    if (n == c->names.end()) return -1;
    pathcache_file *f = n->second;
    if (path == 0) {
        drop_file(f);
        return 0;
    }
    if (f->path == path) {
        c->names.erase(n);
        drop_file(f);
    } else {
        f->flags &= ~uint32_t(kDuplicate);
    }
    return 0;
}

short pathcache_addfilename(const char *name) {
    pathcache_fast *c = g_searchcache;
    path_record r;
    char leaf[PATH_NAME_MAX];
    if (!c || !name || path_record_fromname(name, &r, leaf) != 0 || !leaf[0]) {
        // A name that cannot be resolved to a folder and a leaf is treated as gone, so an earlier
        // entry for it is withdrawn.
        if (name) pathcache_removefilename(name);
        return -1;
    }
    short id = path_record_getid(&r);
    if (!id) {
        pathcache_removefilename(name);
        return -1;
    }
    if (!path_isuntracked(id)) return -1;  // a watcher or a later scan sees the file
    // With no folder, the record is allocated singly and marked kSingle; the loose list has to
    // take it, as nothing else would free it.
    pathcache_file *f = addfile(c, nullptr, leaf, id, nullptr);
    if (!f) return -1;
    c->loose.push_back(f);
    char slash[PATH_NAME_MAX];
    // Registering the name is what lets pathcache_removefilename tell later that the file was
    // added by itself.
    if (path_nameconform(name, slash, 3, 1) == 0) services().browser.path_singleton_add(slash);
    return 0;
}

// A file in a cached folder is refused with -1 unless it was registered as a single file, because
// the folder's own scan accounts for it. When the folder is not cached, the removal is tried
// either way.
short pathcache_removefilename(const char *name) {
    pathcache_fast *c = g_searchcache;
    if (!name) return -1;
    char slash[PATH_NAME_MAX];
    bool single = path_nameconform(name, slash, 3, 1) == 0 && services().browser.path_singleton_exists(slash);
    std::string low = lowered(name);
    path_record r;
    char leaf[PATH_NAME_MAX];
    short id = 0;
    if (path_record_fromname(name, &r, leaf) == 0) id = path_record_getid(&r);
    short result = -1;
    bool attempted = false;
    if (id && c) {
        bool cached = pathcache_fast_haspath(c, id);
        if (!cached || single) {
            attempted = true;
            result = pathcache_fast_removefile(leaf, id) == 0 ? 0 : -1;
        } else {
            return -1;
        }
    }
    if (attempted || (!id && single)) services().browser.path_singleton_remove(slash);
    return result;
}

void pathcache_fast_dump(pathcache_fast *c) {
    if (!c) return;
    char line[PATH_NAME_MAX + 200];
    // The number of files is that of distinct lower-cased names, so files that share a name count
    // once.
    std::snprintf(line, sizeof line, "pathcache_fast_dump: %d folders, %d files, and %d basenames\n",
                  int(c->folders.size()), int(c->names.size()), int(c->bases.size()));
    os::debug_write(line);
    for (auto &[path, x] : c->folders) {
        Md5 md5;
        // Dumping alters the records: dates and sizes left out by the scan are read and kept. This
        // pass has to finish first, because the digest takes in both values and the folder's line
        // shows the newest date.
        for (pathcache_file *f : *x->files)
            if (!f->modified && path_getmoddateandsize(f->name->name, f->path, &f->modified, &f->size) == 0 &&
                f->modified > x->newest)
                x->newest = f->modified;
        for (pathcache_file *f : *x->files) {
            char text[PATH_NAME_MAX + 64];
            int n = std::snprintf(text, sizeof text, "%s%llu%llu", f->name->name, (unsigned long long)f->modified,
                                  (unsigned long long)f->size);
            // The closing zero is hashed too and separates one file from the next: "a.txt" with
            // date 5 and size 12 adds "a.txt512" and a zero, 9 bytes. snprintf answers the uncut
            // length, so it is limited to what text really holds.
            md5.add(text, size_t(std::min<int>(n, int(sizeof text) - 1)) + 1);
        }
        struct tm t {};
        local_fields(x->newest, &t);
        char folder[PATH_NAME_MAX];
        if (path_topotentialname(path, "", folder, 0) != 0) folder[0] = '\0';
        std::snprintf(line, sizeof line, "folder: %s    %4lu-%02lu-%02lu %02lu:%02lu:%02lu    %s\n", md5.hex().c_str(),
                      (unsigned long)(t.tm_year + 1900), (unsigned long)(t.tm_mon + 1), (unsigned long)t.tm_mday,
                      (unsigned long)t.tm_hour, (unsigned long)t.tm_min, (unsigned long)t.tm_sec, folder);
        os::debug_write(line);
        for (pathcache_file *f : *x->files) {
            local_fields(f->modified, &t);
            uint32_t ty = f->type;
            std::snprintf(line, sizeof line, "%10llu    '%c%c%c%c'    %4u-%02u-%02u %02u:%02u:%02u    %s\n",
                          (unsigned long long)f->size, char(ty >> 24), char(ty >> 16), char(ty >> 8), char(ty),
                          unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour),
                          unsigned(t.tm_min), unsigned(t.tm_sec), f->name->name);
            os::debug_write(line);
        }
    }
    os::debug_write((std::string(76, '-') + "\n").c_str());
}

// The order is that of the hash map, not the one in which the folders were added.
std::vector<short> pathcache_fast_paths(pathcache_fast *c) {
    std::vector<short> out;
    if (c)
        for (auto &[path, x] : c->folders) out.push_back(path);
    return out;
}

long pathcache_fast_filecount(pathcache_fast *c) { return c ? long(c->names.size()) : 0; }

pathcache_fast *pathcache_searchpath() { return g_searchcache; }

void pathcache_build() {
    if (g_searchcache) {
        cpost("error: s_pathcache_fast is already allocated!\n");
        // Freeing also resets g_searchcache and empties the duplicates table, so the new cache
        // starts from nothing.
        pathcache_fast_free(g_searchcache);
    }
    pathcache_fast *c = pathcache_fast_new(997);
    c->searchpath = true;
    // Set before the folders are added, so that pathcache_fast_addpath starts a watcher for each
    // of them.
    pathcache_fast_setcallback(c, searchpath_folderchanged, nullptr);
    g_searchcache = c;
    // Folders are added in list order, so when two hold the same file name, the one earlier in the
    // list gets the key.
    for (pathlist_entry *e = *pathlist_search(); e; e = e->next) pathcache_fast_addpath(c, e->path);
}

}  // namespace kiv

using namespace kiv;

namespace {
// The text of a symbol atom or of a "string" object; null for anything else.
const char *name_of(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s->name;
    // The class is checked before the cast, since an object atom can hold an object of any class;
    // class names are interned symbols, so comparing pointers is enough.
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == gensym("string"))
        return string_getptr(static_cast<string *>(a.value.o));
    return nullptr;
}
}  // namespace

// Answers how many names were added. An atom without text or a name that fails is passed over and
// does not stop the rest; a null or unreadable array gives 0.
long path_addfiles(atomarray *files) {
    long count = 0;
    atom *atoms = nullptr;
    if (!files || atomarray_getatoms(files, &count, &atoms) != KIV_ERR_NONE) return 0;
    long added = 0;
    for (long i = 0; i < count; ++i) {
        const char *text = name_of(atoms[i]);
        if (text && *text && pathcache_addfilename(text) == 0) ++added;
    }
    return added;
}

// Counts successful removals only, so a file that pathcache_removefilename refuses because its
// folder is cached is not counted.
long path_removefiles(atomarray *files) {
    long count = 0;
    atom *atoms = nullptr;
    if (!files || atomarray_getatoms(files, &count, &atoms) != KIV_ERR_NONE) return 0;
    long removed = 0;
    for (long i = 0; i < count; ++i) {
        const char *text = name_of(atoms[i]);
        if (text && *text && pathcache_removefilename(text) == 0) ++removed;
    }
    return removed;
}
