// Path name helpers: the style of a name, relative names, splitting into
// folder and leaf, absolute names of items in a folder, and names turned into
// a path id and a leaf (for items that exist and for items still to be made).
#include <cstring>
#include <string>

#include "files/path_internal.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "os/os.h"

namespace kiv {
namespace {

// Accepts all three separators whatever the style of the name; path_getleafname is stricter when
// it looks for the last separator of a name that begins with "/".
inline bool is_sep(char c) { return c == '/' || c == ':' || c == '\\'; }

// The folder part of a split native name: "" for a name directly in the root
// stands for the root itself.
std::string folder_part(const char *name, const char *folder) {
    if (!*folder && name[0] == '/') return "/";
    return folder;
}

// Gives 0 when the folder does not exist or gets no table slot; slot ids are negative, so 0 cannot
// be mistaken for one. A folder not met before is added to the table by this call.
short id_of_folder(const char *name) {
    path_record r;
    if (path_record_fromfolder(&r, name) != 0) return 0;
    return path_record_getid(&r);
}

}  // namespace
}  // namespace kiv

using namespace kiv;

// The first separator decides: "d:/a" gives 3, "d:a/b" gives 2. A null name, or one without a
// separator, gives -1.
short path_getstyle(const char *name) {
    if (!name) return -1;
    for (const char *p = name; *p; ++p) {
        if (*p == '/') return 3;
        if (*p == '\\') return 4;
        // Reading p[1] stays inside the string: after a final colon it is the terminator, which
        // gives 2.
        if (*p == ':') return p[1] == '/' ? 3 : p[1] == '\\' ? 4 : 2;
    }
    return -1;
}

// Only a leading ":" (kind 1) or "./" and ".\" (kind 2) count as relative; a bare "a/b" gives kind
// 0.
short path_nameisrelative(const char *name, short *kind) {
    short k = 0;
    if (name && name[0] == ':')
        k = 1;
    else if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        k = 2;
    if (kind) *kind = k;
    return k ? 1 : 0;
}

// "/a/b/" splits into "/a" and "b", while "/a" gives an empty folder and "a". A name with no inner
// separator goes wholly to folder, with an empty leaf. Input is copied first, so folder or leaf
// may be the same buffer as name.
short path_splitnames(const char *name, char *folder, char *leaf) {
    std::string n = name ? name : "";
    std::string f, l;
    size_t k = std::string::npos;
    // The last character is never the split point.
    for (size_t i = n.size() >= 2 ? n.size() - 1 : 0; i-- > 0;)
        if (is_sep(n[i])) {
            k = i;
            break;
        }
    if (k != std::string::npos) {
        f = n.substr(0, k);
        l = n.substr(k + 1);
        if (!l.empty() && is_sep(l.back())) l.pop_back();
    } else {
        f = n;
        if (!f.empty() && is_sep(f.back())) f.pop_back();
    }
    if (folder) path_copy(folder, f.c_str(), PATH_NAME_MAX);
    if (leaf) path_copy(leaf, l.c_str(), PATH_NAME_MAX);
    return 0;
}

short path_record_toname(const path_record *r, char *out) {
    if (!out) return -1;
    out[0] = '\0';
    if (!r || !r->name[0]) return -1;
    return path_nameconform(r->name, out, 3, 1) == 0 ? 0 : -1;
}

// An empty name yields the folder's own name, and mustexist is then not consulted.
short path_record_combinename(const path_record *r, const char *name, char *out, short mustexist) {
    if (!out) return -1;
    out[0] = '\0';
    if (!r || !r->name[0]) return -1;
    if (!name || !*name) return path_record_toname(r, out);
    if (mustexist) {
        path_fileref ref;
        if (path_fileref_fromrecord(r, &ref, name) != 0) return -1;
    }
    char folder[PATH_NAME_MAX], joined[PATH_NAME_MAX];
    if (path_nameconform(r->name, folder, 3, 1) != 0) return -1;
    size_t n = std::strlen(folder);
    std::string whole = folder;
    // A root folder already ends in a separator, so "/" and "a" give "/a" rather than "//a".
    if (n == 0 || !is_sep(folder[n - 1])) whole += '/';
    whole += name;
    // path_copy cuts silently, so the length is checked first; equality fails too, since the
    // terminator needs a byte.
    if (whole.size() >= PATH_NAME_MAX) return -1;
    path_copy(joined, whole.c_str(), sizeof joined);
    return path_nameconform(joined, out, 3, 1) == 0 ? 0 : -1;
}

// On success name is overwritten: with the leaf for a file (or a bundle, if bundleasfile is set),
// with "" for a folder, whose own id then goes to outpath. The buffer must hold PATH_NAME_MAX
// bytes.
short path_resolveitem(char *name, short path, short *outpath, short bundleasfile) {
    if (outpath) *outpath = 0;
    if (!name) return -1;
    path_fileref ref;
    if (path_fileref_frompath(&ref, path, name) != 0) return -1;
    bool folder = ref.flags & PATH_FILEREF_FOLDER;
    if (!folder || (bundleasfile && path_fileref_isbundle(&ref))) {
        short id = path_fileref_getpath(&ref);
        if (!id) return -1;
        if (outpath) *outpath = id;
        path_getleafname(ref.name, name);
        return 0;
    }
    short id = id_of_folder(ref.name);
    if (!id) return -1;
    if (outpath) *outpath = id;
    name[0] = '\0';
    return 0;
}

short path_resolvefile(char *name, short path, short *outpath) { return path_resolveitem(name, path, outpath, 1); }

short path_frompathname(const char *name, short *path, char *leaf) {
    if (path) *path = 0;
    path_record r;
    char found[PATH_NAME_MAX];
    if (path_record_fromname(name, &r, found) != 0) return -1;
    short id = path_record_getid(&r);
    if (!id) return -1;
    if (path) *path = id;
    // For a plain folder found is empty and leaf keeps its earlier content.
    if (found[0] && leaf) path_copy(leaf, found, PATH_NAME_MAX);
    return 0;
}

// An existing item is tried first. Otherwise only the folder has to exist: for a missing "/a/new"
// the result is the id of "/a" and the leaf "new". The leaf is filled in even if the folder then
// proves missing.
short path_frompotentialpathname(const char *name, short *path, char *leaf) {
    if (path) *path = 0;
    if (!name) return -1;
    if (path_frompathname(name, path, leaf) == 0) return 0;
    char folder[PATH_NAME_MAX], rest[PATH_NAME_MAX];
    path_splitnames(name, folder, rest);
    if (leaf) path_copy(leaf, rest, PATH_NAME_MAX);
    // For "/new" the split leaves an empty folder, which folder_part turns back into "/".
    short id = id_of_folder(folder_part(name, folder).c_str());
    if (!id) return -1;
    if (path) *path = id;
    return 0;
}

short path_fromunicodepathname(const uint16_t *wide, short *path, char *leaf, short mustexist) {
    if (path) *path = 0;
    if (!wide) return -1;
    size_t n = 0;
    while (wide[n]) ++n;
    const auto *units = reinterpret_cast<const char16_t *>(wide);
    // The call with a null buffer only measures. A zero result for non-empty text means the
    // conversion failed, and need must stay below PATH_NAME_MAX to leave room for the terminator.
    size_t need = n ? os::utf16_to_codepage(65001, units, n, nullptr, 0) : 0;
    if (n && (need == 0 || need >= PATH_NAME_MAX)) return -1;
    char name[PATH_NAME_MAX];
    if (n && os::utf16_to_codepage(65001, units, n, name, sizeof name - 1) != need) return -1;
    name[need] = '\0';
    return mustexist ? path_frompathname(name, path, leaf) : path_frompotentialpathname(name, path, leaf);
}

short path_topotentialname(short path, const char *name, char *dst, short mustexist) {
    if (!dst) return -1;
    // Emptied before name is read, so name must not lie in dst: the join would see an empty leaf
    // and return the folder alone.
    dst[0] = '\0';
    path_record r;
    // Ids are negative, and 0 stands for the default folder; positive values are refused.
    if (path > 0 || !path_lookup_copy(path, &r)) return -1;
    char joined[PATH_NAME_MAX];
    if (!path_join(r.name, name, joined)) return -1;
    if (mustexist) {
        path_fileref ref;
        if (path_fileref_fromname(&ref, joined) != 0) return -1;
    }
    path_copy(dst, joined, PATH_NAME_MAX);
    return 0;
}

short path_topathname(short path, const char *name, char *dst) { return path_topotentialname(path, name, dst, 1); }

short path_toabsolutesystempath(short path, const char *name, char *dst) {
    if (!dst) return -1;
    dst[0] = '\0';
    // The full-size buffer lets dst be as small as PATH_SYSPATH_MAX.
    char full[PATH_NAME_MAX];
    if (path_topotentialname(path, name, full, 0) != 0) return -1;
    // A cut name would name another file (and could be opened or loaded as
    // such): a name that does not fit is refused.
    if (std::strlen(full) >= size_t(PATH_SYSPATH_MAX)) return -1;
    path_copy(dst, full, PATH_SYSPATH_MAX);
    return 0;
}

// The item must exist. On success the caller owns the buffer in wide, which comes from
// sysmem_newptr; length counts UTF-16 units without the terminator. On failure wide is null.
short path_topotentialunicodename(short path, const char *name, uint16_t **wide, long *length) {
    if (!wide) return -1;
    *wide = nullptr;
    if (length) *length = 0;
    char full[PATH_NAME_MAX], native[PATH_NAME_MAX];
    if (path_topotentialname(path, name, full, 1) != 0 || !path_native_absolute(full, native)) return -1;
    size_t n = std::strlen(native);
    size_t units = os::codepage_to_utf16(65001, native, n, nullptr, 0);
    if (n && !units) return -1;
    auto *w = static_cast<uint16_t *>(sysmem_newptr(long((units + 1) * sizeof(uint16_t))));
    if (!w) return -1;
    if (n && os::codepage_to_utf16(65001, native, n, reinterpret_cast<char16_t *>(w), units) != units) {
        sysmem_freeptr(w);
        return -1;
    }
    w[units] = 0;
    *wide = w;
    if (length) *length = long(units);
    return 0;
}

short path_getpath(short path, const char *name, short *newpath) {
    if (newpath) *newpath = 0;
    path_record parent, sub;
    if (!name || !*name || path > 0 || !path_lookup_copy(path, &parent)) return -1;
    if (path_record_subfolder(&parent, name, &sub) != 0) return -1;
    // Finds the folder's slot by key or adds one, so repeated calls for one folder return the same
    // id.
    short id = path_record_getid(&sub);
    if (!id) return -1;
    if (newpath) *newpath = id;
    return 0;
}

short path_getname(short path, char *leaf, short *parent) {
    if (leaf) leaf[0] = '\0';
    if (parent) *parent = 0;
    path_record r;
    if (path > 0 || !path_lookup_copy(path, &r)) return -1;
    std::string n = r.name;
    while (!n.empty() && n.back() == '/') n.pop_back();
    size_t slash = n.find_last_of('/');
    if (slash == std::string::npos) return -1;  // the root has no parent
    if (leaf) path_copy(leaf, n.c_str() + slash + 1, PATH_NAME_MAX);
    // For "/a" the slash is at 0 and the parent is "/". The temporary string from substr lives
    // until the call has returned, so its c_str stays valid.
    short id = id_of_folder(slash == 0 ? "/" : n.substr(0, slash).c_str());
    if (!id) return -1;
    if (parent) *parent = id;
    return 0;
}

short path_getleafname(const char *name, char *leaf) {
    if (!leaf) return -1;
    // As leaf is cleared first, name must be in a different buffer.
    leaf[0] = '\0';
    if (!name) return -1;
    std::string n = name;
    if (n.size() > 1 && is_sep(n.back())) n.pop_back();
    // In a native name (one that begins with "/") only "/" separates: a colon
    // or a backslash there is a character of the leaf.
    size_t k = n.find_last_of(!n.empty() && n[0] == '/' ? "/" : "/:\\");
    path_copy(leaf, k == std::string::npos ? n.c_str() : n.c_str() + k + 1, PATH_NAME_MAX);
    return 0;
}

// Depth-first search: a folder is checked before its subfolders, and the first match ends the
// walk.
short path_findfile_recursive(const char *name, short path, short *found) {
    if (found) *found = 0;
    if (!name || !*name) return -1;
    // Links can make a folder its own descendant: the walk goes no deeper than this.
    constexpr int kMaxDepth = 64;
    struct Walk {
        static short run(const char *name, short path, short *found, int depth) {
            path_fileref ref;
            path_record r;
            if (!path_lookup_copy(path, &r)) return -1;
            if (path_fileref_fromrecord(&r, &ref, name) == 0) {
                if (found) *found = path;
                return 0;
            }
            // Tested after the lookup, so a folder at the limit is still searched itself but not
            // entered further.
            if (depth >= kMaxDepth) return -1;
            void *it = path_openfolder(path);
            if (!it) return -1;
            uint32_t type = 0;
            char leaf[PATH_NAME_MAX];
            short result = -1;
            // Testing result first stops the walk on a match without leaving the function, so
            // path_closefolder still runs.
            while (result != 0 && path_foldernextfile(it, &type, leaf, 0)) {
                short sub = 0;
                // path_getpath gives each subfolder entered a table slot that is kept for the
                // whole run, so a walk over a large tree uses up slots.
                if (type == 0x666f6c64 /* fold */ && path_getpath(path, leaf, &sub) == 0)
                    result = run(name, sub, found, depth + 1);
            }
            path_closefolder(it);
            return result;
        }
    };
    return Walk::run(name, path, found, 0);
}
