// The file cache folder: derived files (previews, thumbnails, downloaded
// media) kept in "Cache" of the preferences folder, with "cacheinfo.json"
// recording each entry's last use (seconds since 1904, local time) and the
// source file and its modification time it was made from.
#include <cstring>
#include <ctime>
#include <mutex>

#include "data/data_internal.h"
#include "files/tempfiles.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

constexpr const char *kInfoFile = "cacheinfo.json";

struct kivcache {
    object_header header;
    struct clock *clock;
    void *qelem;
};

class_record *g_class = nullptr;
kivcache *g_cache = nullptr;
short g_folder = 0;
dictionary *g_dict = nullptr;
bool g_ready = false;

void write_info() {
    if (g_ready && g_dict && g_folder) dictionary_write(g_dict, kInfoFile, g_folder);
}

void qelem_task(kivcache *) { write_info(); }
void clock_task(kivcache *x) { qelem_set(x->qelem); }

bool init() {
    if (g_ready) return true;
    static std::once_flag once;
    std::call_once(once, [] {
        g_class = class_new("kivcache", nullptr, nullptr, long(sizeof(kivcache)), nullptr, atomtype_cant, 0);
        class_register(gensym("nobox"), g_class);
    });
    if (!g_cache) {
        g_cache = static_cast<kivcache *>(object_alloc(g_class));
        if (!g_cache) return false;
        g_cache->clock = clock_new(g_cache, as_method(&clock_task));
        g_cache->qelem = qelem_new(g_cache, as_method(&qelem_task));
    }
    char prefs[PATH_NAME_MAX];
    prefs[0] = 0;
    if (!preferences_folder_hook || !preferences_folder_hook(prefs, sizeof prefs, true) || !prefs[0]) return false;
    short parent = 0;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    if (path_frompathname(prefs, &parent, leaf) != 0 || !parent) return false;
    if (path_createfolder_ex(parent, "Cache", &g_folder, 0) != 0 || !g_folder) return false;
    if (g_dict) object_free(g_dict);
    g_dict = nullptr;
    if (!path_exists(g_folder, kInfoFile) || dictionary_read(kInfoFile, g_folder, &g_dict) != KIV_ERR_NONE || !g_dict)
        g_dict = dictionary_new();
    g_ready = g_dict != nullptr;
    return g_ready;
}

int64_t now_1904_local() {
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return int64_t(now) + int64_t(local.tm_gmtoff) + 2082844800;
}

}  // namespace

void kivcache_reset_for_tests() {
    g_ready = false;
    g_folder = 0;
    if (g_dict) object_free(g_dict);
    g_dict = nullptr;
    if (g_cache) {
        clock_unset(g_cache->clock);
        qelem_unset(g_cache->qelem);
    }
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short kivcache_getpath(void) { return init() ? g_folder : 0; }

KIV_API void kivcache_usefile(symbol *name, short path, const char *filename) {
    if (!name || !init()) return;
    void *found = nullptr;
    dictionary *entry = nullptr;
    bool fresh = dictionary_getdictionary(g_dict, name, &found) != KIV_ERR_NONE || !found;
    entry = fresh ? dictionary_new() : static_cast<dictionary *>(found);
    if (!entry) return;
    dictionary_appendlong(entry, gensym("last_accessed"), now_1904_local());
    if (path && filename) {
        char absolute[PATH_NAME_MAX];
        if (path_topotentialname(path, filename, absolute, 1) == 0)
            dictionary_appendstring(entry, gensym("path"), absolute);
        int64_t modified = 0;
        if (path_getfilemoddate(filename, path, &modified) == 0)
            dictionary_appendlong(entry, gensym("modified"), modified);
    }
    if (fresh) dictionary_appenddictionary(g_dict, name, entry);
    write_info();
    clock_fdelay(g_cache->clock, 0);
}

KIV_API long kivcache_checkfile(symbol *name, short path, const char *filename) {
    if (!name || !init()) return 0;
    void *found = nullptr;
    if (dictionary_getdictionary(g_dict, name, &found) != KIV_ERR_NONE || !found) return 0;
    if (!path) return 1;
    auto *entry = static_cast<dictionary *>(found);
    int64_t stored = 0, current = 0;
    symbol *stored_path = nullptr;
    char absolute[PATH_NAME_MAX];
    if (!filename || dictionary_getlong(entry, gensym("modified"), &stored) != KIV_ERR_NONE ||
        dictionary_getsym(entry, gensym("path"), &stored_path) != KIV_ERR_NONE || !stored_path ||
        path_getfilemoddate(filename, path, &current) != 0 || stored != current)
        return 0;
    if (path_topotentialname(path, filename, absolute, 1) != 0) return 0;
    return std::strcmp(absolute, stored_path->name) == 0 ? 1 : 0;
}

}  // extern "C"
