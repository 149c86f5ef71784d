// The program's fixed search-path slots and the file that keeps the user's
// (see searchslots.h).
#include "app/searchslots.h"

#include <cstring>
#include <string>

#include "app/preferences.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kiv/binbuf.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

constexpr const char *kFile = "kivsearchpaths.txt";
bool g_started = false;

symbol *S(const char *s) { return gensym(s); }
symbol *none() { return S("<none>"); }

symbol *folder_symbol(short path) {
    char name[PATH_NAME_MAX] = "";
    if (!path || path_toabsolutesystempath(path, "", name) != 0 || !name[0]) return none();
    size_t n = std::strlen(name);
    while (n > 1 && name[n - 1] == '/') name[--n] = 0;
    return S(name);
}

void written(long event, short) {
    if (event == 2) searchslots_write();
}

}  // namespace

void searchslots_fill() {
    PathSeams &seams = path_seams();
    symbol *app = folder_symbol(seams.app_folder ? seams.app_folder() : 0);
    symbol *resources = folder_symbol(seams.resources_folder ? seams.resources_folder() : 0);
    // Named whether they exist or not: a fixed slot is never taken for a free one.
    symbol *packages = resources == none() ? none() : S((std::string(resources->name) + "/packages").c_str());
    const std::string user = packages_userfoldername();
    const struct {
        const char *name;
        symbol *folder;
    } fixed[kFixedSearchSlots] = {{"application", app},
                                  {"resources", resources},
                                  {"packages", packages},
                                  {"user packages", user.empty() ? none() : S(user.c_str())}};
    // Slots count from 1, hence i + 1.
    for (long i = 0; i < kFixedSearchSlots; ++i)
        path_setprefstring(1, i + 1, fixed[i].folder, 1, S(fixed[i].name));
}

void searchslots_write() {
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0) return;
    binbuf *b = textpreferences_open();
    if (!b) return;
    // Starts past the fixed slots, which searchslots_fill() computes afresh. Each line carries its
    // slot number, so skipping an empty slot 6 leaves slot 7 numbered 7.
    for (long slot = kFixedSearchSlots + 1, n = searchpath_slotcount(); slot <= n; ++slot) {
        symbol *path = nullptr, *name = nullptr;
        long recursive = 0;
        if (!searchpath_slotget(slot, &path, &name, &recursive) || (path == none() && name == none())) continue;
        textpreferences_add(b, "slss", S(recursive ? "setsearchpath" : "setsearchpath_nonrecursive"), slot, path,
                            name);
    }
    if (short err = textpreferences_close(b, kFile, folder)) error("error %d writing %s", int(err), kFile);
}

void searchslots_read() { textpreferences_read(kFile, 0, 0); }

void searchslots_startup() {
    if (g_started) return;
    g_started = true;
    searchslots_fill();
    searchslots_read();
    // Added last, so on the first start nothing done by the fill or the read can trigger a write
    // through it.
    preferences_addlistener(&written);
}

void searchslots_reset_for_tests() { g_started = false; }

}  // namespace kiv
