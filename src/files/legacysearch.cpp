// The older and narrower file searches kept for plug-in libraries and older
// callers: patchers only, one type and creator, a plain scan without the file
// cache, a name to its absolute name, and whether a file now resolves elsewhere.
#include <cstring>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/services.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

constexpr uint32_t kTypeKivb = fourcc("kivb");
constexpr uint32_t kTypeText = fourcc("TEXT");
constexpr uint32_t kTypeFolder = fourcc("fold");

// The type of an item of a folder entry decided against wanted types; false when missing.
bool item_type(short folder, const char *name, const uint32_t *types, short count, uint32_t *type) {
    path_iteminfo info{};
    if (folder > 0) {
        if (services().collectives.xpcoll_locate(name, folder, types, count, &info) != 0) return false;
    } else if (path_extendedfileinfo(name, folder, &info, types, count, 1) != 0) {
        return false;
    }
    *type = info.type;
    return true;
}

bool in(uint32_t t, const uint32_t *types, short count) {
    for (short i = 0; i < count; ++i)
        if (types[i] == t) return true;
    return false;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

short locatefile(char *name, short *path, short *patcher) {
    if (patcher) *patcher = 0;
    if (!name || !*name) return 1;
    const uint32_t types[2] = {kTypeKivb, kTypeText};
    char preferdisk = 0;
    short p = 0;
    uint32_t t = 0;
    if (services().collectives.xpcoll_locatefile(name, 0, &p, &t, nullptr, 0, &preferdisk) == 0) {
        if (path) *path = p;
        if (patcher) *patcher = t == kTypeKivb;
        return 0;
    }
    if (locatefile_collectiveonly()) {
        error("%s: can't find in collective", name);
        return 1;
    }
    for (pathlist_entry **list : {pathlist_default(), pathlist_search()})
        for (pathlist_entry *e = *list; e; e = e->next) {
            uint32_t type = 0;
            if (!item_type(e->path, name, types, 2, &type) || type == kTypeFolder) continue;
            if (!in(type, types, 2)) continue;
            if (path) *path = e->path;
            if (patcher) *patcher = type == kTypeKivb;
            return 0;
        }
    return 1;
}

short locatefiletype(char *name, short *path, uint32_t type, uint32_t creator) {
    if (!name || !*name) return 1;
    char preferdisk = 0;
    short p = 0;
    uint32_t t = 0;
    bool held = false;
    if (services().collectives.xpcoll_locatefile(name, 0, &p, &t, type ? &type : nullptr, type ? 1 : 0,
                                                 &preferdisk) == 0) {
        if (path) *path = p;
        if (!preferdisk) return 0;
        held = true;
    }
    if (locatefile_collectiveonly()) return held ? 0 : 1;
    // Items here carry no creator code, so a creator matches none of them.
    if (!creator)
        for (pathlist_entry *e = *pathlist_default(); e; e = e->next) {
            uint32_t found = 0;
            if (!item_type(e->path, name, type ? &type : nullptr, type ? 1 : 0, &found)) continue;
            if (type && found != type) continue;
            if (path) *path = e->path;
            return 0;
        }
    uint32_t found = 0;
    if (pathlist_findfile(*pathlist_search(), name, path, &found, type ? &type : nullptr, creator, type ? 1 : 0) ==
        0)
        return 0;
    if (held && path) *path = p;
    return held ? 0 : 1;
}

short locatefilelist(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    if (!name) return 1;
    for (pathlist_entry **list : {pathlist_default(), pathlist_search()})
        for (pathlist_entry *e = *list; e; e = e->next) {
            uint32_t t = 0;
            if (!item_type(e->path, name, count > 0 ? types : nullptr, count > 0 ? count : 0, &t)) continue;
            if (count > 0 && !in(t, types, count)) continue;
            if (path) *path = e->path;
            if (type) *type = t;
            return 0;
        }
    return 1;
}

short path_absolutepath(symbol **out, symbol *name, const uint32_t *types, short count) {
    if (!out || !name) return 1;
    char buf[PATH_NAME_MAX];
    path_copy(buf, name->name, sizeof buf);
    path_normalize_nfc(buf);
    Services &sv = services();
    short path = 0;
    uint32_t type = 0;
    bool found = sv.collectives.xpcoll_locatefromcontext(buf, &path, &type, types, count) == 0;
    if (!found) {
        if (void *project = sv.collectives.project_fromcontext())
            found = sv.collectives.project_locatefile(project, buf, &path, &type, types, count, 0) == 0;
        else
            found = locatefile_search(buf, &path, &type, types, count, 0) == 0;
    }
    char full[PATH_NAME_MAX];
    if (found) {
        if (path > 0) return -1;  // a collective volume has no folder name
        if (path_topotentialname(path, buf, full, 1) != 0) return -1;
        char conformed[PATH_NAME_MAX];
        if (path_nameconform(full, conformed, 3, 1) != 0) return -1;
        *out = gensym(conformed);
        return 0;
    }
    short folder = 0;
    if (nameinpath(name->name, &folder) == 0) {
        if (path_topotentialname(folder, "", full, 1) != 0) return -1;
        char conformed[PATH_NAME_MAX];
        if (path_nameconform(full, conformed, 3, 1) != 0) return -1;
        *out = gensym(conformed);
        return 0;
    }
    path_record r;
    char leaf[PATH_NAME_MAX];
    if (path_record_fromname(name->name, &r, leaf) != 0) return 1;
    char conformed[PATH_NAME_MAX];
    if (path_nameconform(name->name, conformed, 3, 1) != 0) return 1;
    *out = gensym(conformed);
    return 0;
}

short updatepath_pathhaschanged(const char *name, short path) {
    if (!name) return 0;
    char buf[PATH_NAME_MAX];
    path_copy(buf, name, 512);
    path_normalize_nfc(buf);
    Services &sv = services();
    short found = 0;
    uint32_t type = 0;
    short r;
    if (void *project = sv.collectives.project_fromcontext())
        r = sv.collectives.project_locatefile(project, buf, &found, &type, nullptr, 0, LOCATEFILE_NOCOLLECTIVES);
    else
        r = locatefile_search(buf, &found, &type, nullptr, 0, LOCATEFILE_NOCOLLECTIVES);
    if (r != 0) return 0;
    if (found == path && !std::strcmp(buf, name)) return 0;
    return found;
}

short path_collpathnamefrompath(short volume, short *path, char *name) {
    short p = 0;
    char leaf[PATH_NAME_MAX] = "";
    if (collective_search_hooks().pathname(volume, &p, leaf) != 0) {
        if (path) *path = 0;
        if (name) name[0] = '\0';
        return short(0xffff);
    }
    if (path) *path = p;
    if (name) path_copy(name, leaf, PATH_NAME_MAX);
    return 0;
}
