// Plug-in object libraries: loads a library file by absolute path, enters it
// through "ext_main" (else "main"), keeps it loaded until quit and remembers
// the files that failed, so that many boxes of one broken class report once.
#include "app/loader.h"

#include "app/extprops.h"

#include <cstring>
#include <new>
#include <string>

#include "kernel/legacy.h"
#include "kernel/qelem.h"
#include "kernel/services.h"
#include "kiv/hashtab.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"

namespace kiv {

bool (*loader_defer_failed_clear)(void (*clear)()) = defer_low_plain;

namespace {

constexpr const char *kLibrarySuffix = ".kve64";

// One loaded library, newest first. Loading runs on the main thread only.
struct loaded_module {
    loaded_module *next;
    void *handle;
};
loaded_module *g_modules = nullptr;
long g_module_count = 0;

// Absolute file names (as symbols) of libraries that failed recently.
hashtab *g_failed = nullptr;

symbol *g_loading_classname = nullptr;

using entry_function = void (*)(void *);

void failed_add(symbol *file) {
    if (!g_failed) g_failed = hashtab_new(0);
    if (!g_failed) return;
    hashtab_storeflags(g_failed, file, nullptr, ownflag_data);
    loader_defer_failed_clear(loader_failed_clear);
}

// The leaf of a path, and the leaf less the library suffix.
std::string leaf_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
std::string class_name_of(const char *path) {
    std::string leaf = leaf_of(path);
    size_t n = std::strlen(kLibrarySuffix);
    if (leaf.size() > n && leaf.compare(leaf.size() - n, n, kLibrarySuffix) == 0) leaf.resize(leaf.size() - n);
    return leaf;
}

}  // namespace

long loader_loadexternal(const char *path, symbol *classname) {
    if (!path) return -1;
    // Native code loads by absolute name only, never through a search of the system's.
    if (path[0] != '/') {
        cpost("loader: refused %s: not an absolute path\n", path);
        return -1;
    }
    symbol *file = gensym(path);
    if (loader_failed_contains(path)) return -1;
    if (!classname) classname = gensym(class_name_of(path).c_str());

    cpost("loader: loading %s\n", path);
    void *handle = os::dl_open(path);
    if (!handle) {
        int code = -1;
        std::string reason = os::dl_error(&code);
        cpost("loader: %s\n", reason.c_str());
        error("Error %d loading external %s\n", code, classname->name);
        failed_add(file);
        return -1;
    }

    if (auto *record = new (std::nothrow) loaded_module{g_modules, handle}) {
        g_modules = record;
        g_module_count++;
    } else {
        error("out of memory !\n");
    }

    auto entry = reinterpret_cast<entry_function>(os::dl_sym(handle, "ext_main"));
    if (!entry) entry = reinterpret_cast<entry_function>(os::dl_sym(handle, "main"));
    if (!entry) {
        error("invalid external %s, undefined ext_main or main\n", classname->name);
        failed_add(file);
        return -1;
    }

    // The entry runs inside a class definition for the expected class, so that
    // old-style libraries (setup, addmess) build their class on it. Libraries
    // load by absolute path, outside the path table: the path id is 0.
    symbol *filename = gensym(leaf_of(path).c_str());
    classdef_begin_library(classname, 0, filename);
    g_loading_classname = classname;
    entry(handle);
    // A file named otherwise than its class also names the class.
    std::string bare = class_name_of(path);
    if (bare != classname->name) classdef_filealias(gensym(bare.c_str()));
    classdef_finish(nullptr);
    g_loading_classname = nullptr;
    // A library marked as the maker's own is compared with the runtime's version.
    loader_checkexternalversion(path, 0, classname->name, 1);
    return 0;
}

long loader_loadexternal_path(const char *path) {
    if (!path) return -1;
    return loader_loadexternal(path, nullptr);
}

void app_loader_install() { services().app.loader_loadexternal = loader_loadexternal_path; }

bool loader_failed_contains(const char *path) {
    if (!path || !g_failed) return false;
    void *value = nullptr;
    return hashtab_lookup(g_failed, gensym(path), &value) == KIV_ERR_NONE;
}

void loader_failed_clear() {
    if (g_failed) hashtab_clear(g_failed);
}

long loader_loaded_count() { return g_module_count; }

void loader_release_all() {
    while (loaded_module *m = g_modules) {
        g_modules = m->next;
        os::dl_close(m->handle);
        delete m;
        g_module_count--;
    }
}

symbol *loader_current_classname() { return g_loading_classname; }

}  // namespace kiv
