// The path table and folder records: every folder the runtime names gets a
// slot of one process-wide table for the whole run, found again by its
// identity key; records are made from folder names by the canonical steps.
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/path_internal.h"
#include "kernel/legacy.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/fs.h"
#include "os/os.h"

namespace kiv {
namespace {

constexpr long kFirstCapacity = 1024;
constexpr long kGrowth = 512;
constexpr long kMostSlots = 0x8000;  // ids are 16-bit

}  // namespace

// Slot n holds the stored record of path id -n, and its key beside it. Slot 0
// is never used. A filled slot is never emptied or changed; growth replaces the
// two arrays only, so a stored record's address stays valid for as long as the
// table lives. A folder is found by its key through a hash index (a table of
// tens of thousands of folders is searched in one step, not a scan).
struct PathTable {
    os::critsec lock;
    path_record **slots = nullptr;
    symbol **keys = nullptr;
    long capacity = 0;
    long highest = 0;
    std::unordered_map<const symbol *, long> index;
};

namespace {

PathTable &table() {
    static PathTable *t = path_table_make();
    return *t;
}

// Makes room for at least one more slot; false when memory is exhausted.
// Called with the lock held.
bool grow(PathTable &t) {
    long capacity = t.capacity ? t.capacity + kGrowth : kFirstCapacity;
    if (capacity > kMostSlots) return false;
    auto *slots = static_cast<path_record **>(std::calloc(size_t(capacity), sizeof(path_record *)));
    auto *keys = static_cast<symbol **>(std::calloc(size_t(capacity), sizeof(symbol *)));
    if (!slots || !keys) {
        std::free(slots);
        std::free(keys);
        return false;
    }
    if (t.capacity) {
        std::memcpy(slots, t.slots, size_t(t.capacity) * sizeof(path_record *));
        std::memcpy(keys, t.keys, size_t(t.capacity) * sizeof(symbol *));
    }
    // Every scan holds the lock, so nobody still reads the old arrays.
    std::free(t.slots);
    std::free(t.keys);
    t.slots = slots;
    t.keys = keys;
    t.capacity = capacity;
    return true;
}

struct Locked {
    PathTable &t;
    explicit Locked(PathTable &table) : t(table) { os::critsec_enter(&t.lock); }
    Locked() : Locked(table()) {}
    ~Locked() { os::critsec_exit(&t.lock); }
};

bool has_high_bytes(const char *s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
size_t utf8_cut(const char *s, size_t len, size_t max) {
    if (len <= max) return len;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

void clear_record(path_record *r) {
    r->id = 0;
    r->name[0] = '\0';
    r->key = nullptr;
}

}  // namespace

PathTable *path_table_make() {
    auto *t = new (std::nothrow) PathTable;
    if (!t) return nullptr;
    t->lock.spincount = 200;
    if (!grow(*t)) {  // nobody else sees the table yet
        delete t;
        return nullptr;
    }
    return t;
}

void path_table_free(PathTable *t) {
    if (!t || t == &table()) return;
    for (long n = 1; n <= t->highest; ++n) std::free(t->slots[n]);
    std::free(t->slots);
    std::free(t->keys);
    delete t;
}

PathTable *path_table_global() { return &table(); }

short path_table_add_in(PathTable &t, path_record *r) {
    if (!r) return 0;
    auto *copy = static_cast<path_record *>(std::malloc(sizeof(path_record)));
    if (!copy) return 0;
    *copy = *r;
    Locked l(t);
    // Slots are filled in order and never emptied: the lowest empty one follows the highest.
    long n = t.highest + 1;
    if (n >= t.capacity && !grow(t)) {
        std::free(copy);
        return 0;
    }
    if (copy->key) {
        try {
            t.index.emplace(copy->key, n);
        } catch (const std::bad_alloc &) {
            std::free(copy);
            return 0;
        }
    }
    copy->id = short(-n);
    t.slots[n] = copy;
    t.keys[n] = copy->key;
    t.highest = n;
    r->id = copy->id;
    return r->id;
}

short path_table_find_in(PathTable &t, path_record *r) {
    if (!r) return 0;
    Locked l(t);
    if (r->id != 0) {
        // Records with ids are equal exactly when the ids are.
        long n = -long(r->id);
        return (n >= 1 && n <= t.highest) ? r->id : 0;
    }
    if (!r->key) return 0;
    auto hit = t.index.find(r->key);
    if (hit == t.index.end()) return 0;
    r->id = short(-hit->second);
    return r->id;
}

const path_record *path_table_lookup_in(PathTable &t, short path) {
    if (path >= 0) return nullptr;
    long n = -long(path);
    Locked l(t);
    if (n >= t.capacity) return nullptr;
    const path_record *r = t.slots[n];
    if (!r) cpost("path_indexlookup: NULL pointer at %ld\n", n);
    return r;
}

long path_table_capacity(PathTable &t) {
    Locked l(t);
    return t.capacity;
}

long path_table_free_slots(PathTable &t) {
    Locked l(t);
    return kMostSlots - 1 - t.highest;
}

void path_copy(char *dst, const char *src, size_t size) {
    if (!dst || size == 0) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memmove(dst, src, n);
    dst[n] = '\0';
}

bool path_join(const char *folder, const char *leaf, char *out) {
    std::string s = folder ? folder : "";
    if (leaf && *leaf) {
        if (s.empty() || s.back() != '/') s += '/';
        s += leaf;
    }
    path_copy(out, s.c_str(), PATH_NAME_MAX);
    return s.size() < PATH_NAME_MAX;
}

bool path_native_absolute(const char *name, char *out) {
    out[0] = '\0';
    if (!name || !*name) return false;
    if (path_nameconform(name, out, 1, 1) != 0 || out[0] != '/') {
        out[0] = '\0';
        return false;
    }
    size_t n = std::strlen(out);
    while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
    return true;
}

const path_record *path_lookup(short path) {
    if (path > 0) return nullptr;
    if (path == 0) {
        path = legacy_seams().path_getdefault();
        if (path >= 0) return nullptr;
    }
    Locked l;
    long n = -long(path);
    return n < l.t.capacity ? l.t.slots[n] : nullptr;
}

bool path_lookup_copy(short path, path_record *out) {
    const path_record *r = path_lookup(path);
    if (!r) return false;
    *out = *r;
    return true;
}

bool path_is_plain_leaf(const char *name) {
    if (!name || !*name) return false;
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return false;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\') return false;
    return true;
}

// Canonical-folder steps: conformed to the native absolute form, trailing
// separators dropped, an existing folder, cut to the record's size, keyed.
// The name keeps the bytes the file system has (a decomposed name on disk
// names no composed folder here); only the key is composed, so that both
// forms of one name find one record.
static short record_from_folder_name(path_record *r, const char *name) {
    clear_record(r);
    char native[PATH_NAME_MAX];
    if (!path_native_absolute(name, native)) return -1;
    os::fs_info info;
    if (os::fs_stat(native, &info) != 0 || !info.is_folder) return -1;
    path_copy(r->name, native, sizeof r->name);
    r->key = path_record_key(r->name);
    return 0;
}

}  // namespace kiv

using namespace kiv;

short path_table_add(path_record *r) { return path_table_add_in(table(), r); }

short path_table_find(path_record *r) { return path_table_find_in(table(), r); }

short path_record_getid(path_record *r) {
    if (!r) return 0;
    if (r->id) return r->id;
    // One hold of the lock over the search and the addition, so two threads
    // asking for a new folder at once get one slot and one id.
    Locked l;
    short id = path_table_find_in(l.t, r);
    return id ? id : path_table_add_in(l.t, r);
}

const path_record *path_indexlookup(short path) {
    if (path == 0) {
        path = legacy_seams().path_getdefault();
        if (path == 0) return nullptr;
    }
    return path_table_lookup_in(table(), path);
}

short path_record_fromfolder(path_record *r, const char *name) {
    if (!r) return -1;
    return record_from_folder_name(r, name);
}

short path_record_subfolder(const path_record *parent, const char *subname, path_record *r) {
    if (!r) return -1;
    clear_record(r);
    if (!parent || !subname || !*subname) return -1;
    char joined[PATH_NAME_MAX];
    if (!path_join(parent->name, subname, joined)) return -1;
    return record_from_folder_name(r, joined);
}

short path_record_fromname(const char *name, path_record *r, char *leaf) {
    if (!r) return -1;
    clear_record(r);
    if (leaf) leaf[0] = '\0';
    path_fileref ref;
    if (path_fileref_fromname(&ref, name) != 0) return -1;
    if (!(ref.flags & PATH_FILEREF_FOLDER) || path_fileref_isbundle(&ref)) {
        if (path_record_fromfileref(&ref, r) != 0) return -1;
        if (leaf) path_getleafname(ref.name, leaf);
        return 0;
    }
    return record_from_folder_name(r, ref.name);
}

short path_record_fromfileref(const path_fileref *ref, path_record *r) {
    if (!r) return -1;
    clear_record(r);
    if (!ref) return -1;
    std::string n = ref->name;
    if (n.size() > 1 && n.back() == '/') n.pop_back();
    size_t slash = n.find_last_of('/');
    if (slash == std::string::npos || n.size() <= 1) return -1;
    return record_from_folder_name(r, slash == 0 ? "/" : n.substr(0, slash).c_str());
}

static short record_of_user_folder(path_record *r, const std::string &folder, const char *complaint) {
    clear_record(r);
    if (folder.empty()) {
        cpost("%s\n", complaint);
        return -1;
    }
    char name[PATH_NAME_MAX];
    path_copy(name, folder.c_str(), sizeof name);
    path_normalize_nfc(name);
    return record_from_folder_name(r, name);
}

short path_record_desktop(path_record *r) {
    if (!r) return -1;
    return record_of_user_folder(r, os::dirs_desktop(), "Kiv cannot find the Desktop directory!");
}

short path_record_profile(path_record *r) {
    if (!r) return -1;
    return record_of_user_folder(r, os::dirs_profile(), "Kiv cannot find the user profile directory!");
}

short path_profilefolder(void) {
    path_record r;
    if (path_record_profile(&r) != 0) return 0;
    return path_record_getid(&r);
}

symbol *path_record_key(const char *name) {
    if (!name) return nullptr;
    std::string key = name;
    if (has_high_bytes(name)) {
        std::vector<char> composed(key.size() * 3 + 1);
        std::memcpy(composed.data(), name, key.size() + 1);
        path_normalize_nfc_sized(composed.data(), long(composed.size()));
        key = composed.data();
    }
    if (os::fs_case_insensitive(name))
        for (char &c : key)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
    std::string reversed(key.rbegin(), key.rend());
    return gensym(reversed.c_str());
}

void path_normalize_nfc(char *name) { path_normalize_nfc_sized(name, PATH_NAME_MAX); }

void kiv::path_normalize_nfc_sized(char *name, long size) {
    if (!name || size <= 0 || !*name || !has_high_bytes(name)) return;
    utf8proc_uint8_t *nfc = nullptr;
    utf8proc_ssize_t len =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(name), 0, &nfc,
                     utf8proc_option_t(UTF8PROC_NULLTERM | UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (len < 0 || !nfc) {
        std::free(nfc);
        return;  // not valid UTF-8: the name stays as it was
    }
    size_t n = utf8_cut(reinterpret_cast<const char *>(nfc), size_t(len), size_t(size) - 1);
    std::memcpy(name, nfc, n);
    name[n] = '\0';
    std::free(nfc);
}
