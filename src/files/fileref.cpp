// References to existing items (name, folder flag, type, dates and size), the
// bundle rule by which some folders count as files, sorted folder listings,
// and the small date, size and information calls built on them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "os/fs.h"

namespace kiv {
namespace {

// Both are nonzero on purpose: in a path_fileref or path_iteminfo a type of 0 means unknown, so a
// folder still gets a usable type when the table knows nothing of its suffix.
constexpr uint32_t kTypeFolder = 0x666f6c64;  // 'fold'
constexpr uint32_t kTypeKvoBundle = 0x694c6158;  // 'iLaX'

// Only the first byte of the name is reset; the rest of the buffer is left as it was. The calls
// that fill a reference run this first, so a failed one leaves an empty reference, not the
// previous item.
void clear_ref(path_fileref *ref) {
    ref->flags = 0;
    ref->path = 0;
    ref->name[0] = '\0';
    ref->type = 0;
    ref->created = ref->modified = ref->accessed = 0;
    ref->size = 0;
}

// The cast matters where char is signed: byte 0xC3 would be -61 there and would not compare as
// 0x80 or more.
bool has_high_bytes(const char *s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

// The four values are set together because path_fileref_getdates looks at created alone to decide
// whether all of them have been read.
void fill_dates(path_fileref *ref, const os::fs_info &info) {
    ref->modified = info.modified;
    ref->accessed = info.accessed;
    ref->created = info.created;
    ref->size = info.size;
}

// The result points into name and lives as long as that buffer. A name ending in a slash gives an
// empty leaf.
const char *leaf_of(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

}  // namespace
}  // namespace kiv

// A listing read at once and kept sorted; entries are handed out in order.
struct path_folderiter {
    path_fileref item;  // the buffer of the exported iteration calls
    // A copy taken at opening, so handing out entries needs no further look-up of the folder.
    path_record folder;
    long count = 0;
    long folders = 0;
    struct Entry {
        std::string leaf;
        kiv::os::fs_info info;
    };
    std::vector<Entry> entries;
    // Shared by path_folderiter_next and path_folderiter_nextleaf: a caller that mixes them gets
    // each entry once, from one or the other.
    size_t next = 0;
    int error = 0;  // the system's error code of the listing, 0 when it was read
};

using namespace kiv;

// Leaves ref->path at 0, to be worked out by path_fileref_getpath when asked. The name passed in
// must not be ref->name itself, which is emptied before it is read.
short path_fileref_fromname(path_fileref *ref, const char *name) {
    if (!ref) return -1;
    clear_ref(ref);
    char native[PATH_NAME_MAX];
    if (!path_native_absolute(name, native)) return -1;
    os::fs_info info;
    if (os::fs_stat(native, &info) != 0) return -1;
    // The name keeps the bytes on disk: the system is asked for exactly what is
    // there (a folder named in decomposed form has no composed twin). Only the
    // folder table's lookup key is composed.
    path_copy(ref->name, native, sizeof ref->name);
    if (info.is_folder) ref->flags |= PATH_FILEREF_FOLDER;
    return 0;
}

// An id of 0 means the name stands on its own; other ids must be found in the folder table, and
// the name is then taken relative to that folder.
short path_fileref_frompath(path_fileref *ref, short path, const char *name) {
    if (!ref) return -1;
    clear_ref(ref);
    if (path == 0) return path_fileref_fromname(ref, name);
    path_record r;
    if (!path_lookup_copy(path, &r)) return -1;
    return path_fileref_fromrecord(&r, ref, name);
}

short path_fileref_fromrecord(const path_record *r, path_fileref *ref, const char *name) {
    if (!ref) return -1;
    clear_ref(ref);
    if (!r || !r->name[0]) return -1;
    // An empty name stands for the folder itself. ref->path then stays 0, and path_fileref_getpath
    // finds it through path_record_fromfileref.
    if (!name || !*name) return path_fileref_fromname(ref, r->name);
    char joined[PATH_NAME_MAX];
    if (!path_join(r->name, name, joined)) return -1;
    // The test covers the folder part too: under a folder with an accented name even "a.txt" takes
    // the longer way through path_fileref_fromname.
    if (path_is_plain_leaf(name) && !has_high_bytes(joined)) {
        // A stored folder's name and one plain ASCII component are already
        // the native absolute name: no conversion is needed.
        os::fs_info info;
        if (os::fs_stat(joined, &info) != 0) return -1;
        path_copy(ref->name, joined, sizeof ref->name);
        if (info.is_folder) ref->flags |= PATH_FILEREF_FOLDER;
    } else if (path_fileref_fromname(ref, joined) != 0) {
        return -1;
    }
    // Has to come last, because path_fileref_fromname clears the reference and would wipe the id.
    ref->path = r->id;
    return 0;
}

// The id is kept in the reference once found. Since 0 also marks an id not yet known, a failed
// attempt is repeated on the next call.
short path_fileref_getpath(path_fileref *ref) {
    if (!ref) return 0;
    if (ref->path) return ref->path;
    path_record r;
    if (path_record_fromfileref(ref, &r) != 0) return 0;
    ref->path = path_record_getid(&r);
    return ref->path;
}

// Decides by the suffix alone, without looking inside the folder. On success the type is stored in
// the reference, so callers read ref->type right after; on a 0 result the reference is unchanged.
short path_fileref_isbundle(path_fileref *ref) {
    if (!ref || !(ref->flags & PATH_FILEREF_FOLDER)) return 0;
    const char *dot = std::strrchr(ref->name, '.');
    if (!dot) return 0;
    uint32_t type = 0;
    // This exact lowercase suffix is settled here without the type table; other endings, ".KVO"
    // included, are put to the bundle_type seam.
    if (!std::strcmp(dot, ".kvo")) {
        type = kTypeKvoBundle;
    } else {
        char suffix[64];
        path_copy(suffix, dot, sizeof suffix);
        type = path_seams().bundle_type(suffix);
    }
    if (!type) return 0;
    ref->type = type;
    ref->flags |= PATH_FILEREF_TYPED;
    return 1;
}

// The first answer is final for this reference: after a call with sniff 0, a later call with sniff
// 1 returns the stored type and reads nothing. Use a fresh reference to have the type decided
// again.
uint32_t path_fileref_gettype(path_fileref *ref, short sniff) {
    if (!ref) return 0;
    if (ref->flags & PATH_FILEREF_TYPED) return ref->type;
    uint32_t type;
    if (ref->flags & PATH_FILEREF_FOLDER) {
        type = path_fileref_isbundle(ref) ? ref->type : kTypeFolder;
    } else {
        short folder = path_fileref_getpath(ref);
        // A file whose folder gets no id has type 0, and that 0 is stored as the answer like any
        // other type.
        type = folder ? path_seams().file_type(leaf_of(ref->name), folder, nullptr, 0, sniff) : 0;
    }
    ref->type = type;
    ref->flags |= PATH_FILEREF_TYPED;
    return type;
}

short path_fileref_getdates(path_fileref *ref, int64_t *modified, int64_t *accessed, int64_t *created,
                            uint64_t *size) {
    if (!ref) return -1;
    // A creation time of 0 means "not read yet". References from path_folderiter_next carry the
    // listing's values, so with a nonzero creation time they need no further system call.
    if (!ref->created) {
        os::fs_info info;
        if (os::fs_stat(ref->name, &info) != 0) return -1;
        fill_dates(ref, info);
    }
    if (modified) *modified = ref->modified;
    if (accessed) *accessed = ref->accessed;
    if (created) *created = ref->created;
    if (size) *size = ref->size;
    return 0;
}

short path_fileref_setdates(path_fileref *ref, const int64_t *modified, const int64_t *accessed,
                            const int64_t *) {
    if (!ref || !ref->name[0]) return -1;
    // The creation time cannot be set on this system; it is left as it is.
    os::fs_info info;
    // With neither date given nothing is written, and the result only tells whether the item
    // exists.
    if (!modified && !accessed) return os::fs_stat(ref->name, &info) == 0 ? 0 : -1;
    if (os::fs_set_times(ref->name, modified, accessed) != 0) return -1;
    ref->created = 0;  // dates read before are stale
    return 0;
}

namespace {

// Null means a bad id or no memory. A folder that could not be read still gives an iterator, with
// no entries and the error set, so path_folderiter_error tells it from an empty folder.
path_folderiter *folderiter_open(short path, bool kinds_only) {
    path_record folder;
    // Positive ids belong to collectives, which path_extendedfileinfo passes to xpcoll_locate;
    // they have no folder on disk to list.
    if (path > 0 || !path_lookup_copy(path, &folder)) return nullptr;
    auto *it = new (std::nothrow) path_folderiter;
    if (!it) return nullptr;
    it->folder = folder;
    std::vector<os::fs_entry> listing;
    it->error = kinds_only ? os::fs_list_kinds(folder.name, &listing) : os::fs_list(folder.name, &listing);
    if (it->error == 0) {
        std::vector<path_folderiter::Entry> found;
        found.reserve(listing.size());
        for (os::fs_entry &e : listing) {
            // The Finder's own file is dropped before counting, so it shows neither in the counts
            // nor in the entries.
            if (e.name == ".DS_Store") continue;
            char leaf[PATH_NAME_MAX];
            path_copy(leaf, e.name.c_str(), sizeof leaf);
            // Composing comes before sorting, so an accented letter stored as letter plus
            // combining mark sorts like the single composed character.
            path_normalize_nfc(leaf);
            found.push_back({leaf, e.info});
            ++it->count;
            if (e.info.is_folder) ++it->folders;
        }
        // Sorted through an index, so that the entries themselves move once,
        // on names folded once: ASCII letters compared without regard to
        // case, ties in byte order (the same order on every run).
        std::vector<std::string> folded(found.size());
        // Bytes outside A to Z are left alone, so accented capitals are not folded to their small
        // forms.
        for (size_t i = 0; i < found.size(); ++i) {
            folded[i] = found[i].leaf;
            for (char &c : folded[i])
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
        }
        // The first eight folded bytes, read as one number, decide most comparisons.
        struct Key {
            uint64_t prefix;
            // Points into both found and folded, which therefore must keep their order until the
            // sort is done.
            uint32_t index;
        };
        std::vector<Key> order(found.size());
        for (uint32_t i = 0; i < order.size(); ++i) {
            uint64_t prefix = 0;
            const std::string &f = folded[i];
            // The first byte ends up highest, so comparing numbers equals comparing bytes. Short
            // names are filled with zeros: "ab" gives 0x6162000000000000 and "abc"
            // 0x6162630000000000, which puts "ab" first.
            for (size_t k = 0; k < 8; ++k)
                prefix = (prefix << 8) | (k < f.size() ? uint64_t(static_cast<unsigned char>(f[k])) : 0);
            order[i] = {prefix, i};
        }
        std::sort(order.begin(), order.end(), [&](const Key &a, const Key &b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            // Reached when the first eight bytes agree, as in "document1" and "document2", which
            // share "document".
            int c = folded[a.index].compare(folded[b.index]);
            // Names that differ only in case are ordered by their own bytes: "README" comes before
            // "Readme", since 'E' is 0x45 and 'e' is 0x65. Without this the order of such a pair
            // would be left to the sort.
            return c != 0 ? c < 0 : found[a.index].leaf < found[b.index].leaf;
        });
        it->entries.reserve(found.size());
        // Each index occurs once in order, so no entry is moved from twice; the comparison that
        // reads found is finished by now.
        for (const Key &k : order) it->entries.push_back(std::move(found[k.index]));
    }
    return it;
}

}  // namespace

path_folderiter *path_folderiter_open(short path) { return folderiter_open(path, false); }
path_folderiter *kiv::path_folderiter_open_kinds(short path) { return folderiter_open(path, true); }

// Builds a complete reference from the stored entry, with dates, size and folder id, without
// asking the system again. An item deleted since the opening is therefore still handed out.
short path_folderiter_next(path_fileref *out, path_folderiter *it) {
    if (!out || !it || it->next >= it->entries.size()) return 0;
    const path_folderiter::Entry &e = it->entries[it->next++];
    clear_ref(out);
    char joined[PATH_NAME_MAX];
    path_join(it->folder.name, e.leaf.c_str(), joined);
    path_copy(out->name, joined, sizeof out->name);
    if (e.info.is_folder) out->flags |= PATH_FILEREF_FOLDER;
    fill_dates(out, e.info);
    out->path = it->folder.id;
    return 1;
}

int kiv::path_folderiter_error(const path_folderiter *it) { return it ? it->error : -1; }
// The total number of entries, not how many are left to hand out.
long kiv::path_folderiter_count(const path_folderiter *it) { return it ? long(it->entries.size()) : 0; }

// Cheaper than path_folderiter_next, as no full name is joined. The leaf points into the iterator
// and is valid until path_closefolder; leaf and folder must not be null.
bool kiv::path_folderiter_nextleaf(path_folderiter *it, const char **leaf, bool *folder) {
    if (!it || it->next >= it->entries.size()) return false;
    const path_folderiter::Entry &e = it->entries[it->next++];
    *leaf = e.leaf.c_str();
    *folder = e.info.is_folder;
    return true;
}

void *path_openfolder(short path) { return path_folderiter_open(path); }

// Bit 2 of flags allows reading a file's bytes to find its type. Bit 1 makes bundles count as
// plain folders, so a ".kvo" folder gives kTypeFolder instead of kTypeKvoBundle. The name buffer
// must hold PATH_NAME_MAX bytes.
short path_foldernextfile(void *iter, uint32_t *type, char *name, short flags) {
    auto *it = static_cast<path_folderiter *>(iter);
    if (!it || !path_folderiter_next(&it->item, it)) return 0;
    uint32_t t = path_fileref_gettype(&it->item, (flags & 2) ? 1 : 0);
    if ((flags & 1) && (it->item.flags & PATH_FILEREF_FOLDER)) t = kTypeFolder;
    if (type) *type = t;
    if (name) path_copy(name, leaf_of(it->item.name), PATH_NAME_MAX);
    return 1;
}

// Ends the life of the iterator and of every leaf pointer handed out from it. Null is accepted,
// since deleting null does nothing.
short path_closefolder(void *iter) {
    delete static_cast<path_folderiter *>(iter);
    return 0;
}

// ---- information of items named by a name and a path id ----------------------------------------

namespace {

// The reference of an item of a folder (an empty name: the folder itself); false when missing.
bool reach(const char *name, short path, path_fileref *ref, path_record *folder = nullptr) {
    path_record r;
    if (path > 0 || !path_lookup_copy(path, &r)) return false;
    // Filled before the item is looked for, so the caller has the folder even when the item turns
    // out not to exist.
    if (folder) *folder = r;
    return path_fileref_fromrecord(&r, ref, name ? name : "") == 0;
}

// info is written only once the item has been found; on -1 it keeps what the caller had in it.
short extended_info(const path_record &folder, const char *name, path_iteminfo *info, const uint32_t *types,
                    short count, short sniff) {
    path_fileref ref;
    if (path_fileref_fromrecord(&folder, &ref, name ? name : "") != 0) return -1;
    info->flags = 0;
    info->type = 0;
    if (ref.flags & PATH_FILEREF_FOLDER) {
        info->flags = PATH_ITEMINFO_FOLDER;
        // Both choices are nonzero, so folders return on the next line and the list of types is
        // applied to files only.
        info->type = path_fileref_isbundle(&ref) ? ref.type : kTypeFolder;
        if (info->type) return 0;
    }
    // With a list the type is asked for among those candidates; without one the general rule of
    // path_fileref_gettype applies.
    if (count > 0 && types)
        info->type = path_seams().file_type(leaf_of(ref.name), folder.id, types, count, sniff);
    else
        info->type = path_fileref_gettype(&ref, sniff);
    return 0;
}

}  // namespace

// The date is zeroed first, so a caller that ignores the result reads 0 and not an old value.
// Positive path ids fail here, because reach refuses them.
short path_getfilemoddate(const char *name, short path, int64_t *date) {
    if (date) *date = 0;
    path_fileref ref;
    int64_t m = 0;
    if (!reach(name, path, &ref) || path_fileref_getdates(&ref, &m, nullptr, nullptr, nullptr) != 0) return -1;
    if (date) *date = m;
    return 0;
}

short path_getmoddate(short path, int64_t *date) { return path_getfilemoddate("", path, date); }

short path_getmoddateandsize(const char *name, short path, int64_t *date, uint64_t *size) {
    if (date) *date = 0;
    if (size) *size = 0;
    path_fileref ref;
    int64_t m = 0;
    uint64_t s = 0;
    if (!reach(name, path, &ref) || path_fileref_getdates(&ref, &m, nullptr, nullptr, &s) != 0) return -1;
    if (date) *date = m;
    if (size) *size = s;
    return 0;
}

short path_getfilesize(const char *name, short path, uint64_t *size) {
    return path_getmoddateandsize(name, path, nullptr, size);
}

short path_getfilecreationdate(const char *name, short path, int64_t *date) {
    if (date) *date = 0;
    path_fileref ref;
    int64_t c = 0;
    if (!reach(name, path, &ref) || path_fileref_getdates(&ref, nullptr, nullptr, &c, nullptr) != 0) return -1;
    if (date) *date = c;
    return 0;
}

// Changes the modification time; no access time is passed on.
short path_setfiledates(const char *name, short path, int64_t modified) {
    path_fileref ref;
    if (!reach(name, path, &ref)) return -1;
    return path_fileref_setdates(&ref, &modified, nullptr, nullptr);
}

short path_extendedfileinfo(const char *name, short path, path_iteminfo *info, const uint32_t *types,
                            short numtypes, short sniff) {
    if (!info) return -1;
    // Items of a collective are not on disk, so the collectives service answers for them. Clearing
    // both fields first keeps old values out of the result.
    if (path > 0) {
        info->type = 0;
        info->flags = 0;
        return services().collectives.xpcoll_locate(name, path, types, numtypes, info) == 0 ? 0 : -1;
    }
    path_record folder;
    if (!path_lookup_copy(path, &folder)) return -1;
    return extended_info(folder, name, info, types, numtypes, sniff);
}

short path_fileinfo(const char *name, short path, path_iteminfo *info) {
    return path_extendedfileinfo(name, path, info, nullptr, 0, 0);
}

// The info is not stored; the result only tells whether the item can be found.
short path_setfileinfo(const char *name, short path, const path_iteminfo *) {
    path_fileref ref;
    return reach(name, path, &ref) ? 0 : -1;
}

short path_fileisresource(const char *, short) { return 0; }

short path_exists(short path, const char *name) {
    path_fileref ref;
    return reach(name, path, &ref) ? 1 : 0;
}

// With notbundle set, a folder that counts as a file gives 0; otherwise every existing folder
// gives 1.
short path_isfolder(short path, const char *name, short notbundle) {
    path_fileref ref;
    if (!reach(name, path, &ref) || !(ref.flags & PATH_FILEREF_FOLDER)) return 0;
    return (notbundle && path_fileref_isbundle(&ref)) ? 0 : 1;
}

// Unlike path_fileinfo, this gives a fixed list of candidate types and allows sniffing, so the
// answer for the same file may differ. Folders follow the same bundle rule as elsewhere.
short path_getfiletype(const char *name, short path, uint32_t *type) {
    if (type) *type = 0;
    if (path > 0) {
        path_iteminfo info{};
        if (services().collectives.xpcoll_locate(name, path, nullptr, 0, &info) != 0) return -1;
        if (type) *type = info.type;
        return 0;
    }
    path_fileref ref;
    path_record folder;
    if (!reach(name, path, &ref, &folder)) return -1;
    uint32_t t;
    if (ref.flags & PATH_FILEREF_FOLDER) {
        t = path_fileref_isbundle(&ref) ? ref.type : kTypeFolder;
    } else {
        static const uint32_t candidates[] = {0x6b697662 /* kivb */, 0x54455854 /* TEXT */, 0x5a6f6d58 /* ZomX */};
        // A suffix both binary and text files use (".pat") is decided by the bytes.
        t = path_seams().file_type(leaf_of(ref.name), folder.id, candidates, 3, 1);
    }
    if (type) *type = t;
    return 0;
}
