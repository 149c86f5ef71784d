// Start-up folder loading ("init", "extensions").
#include "files/startupfolders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Searches folders for patchers and plug-in libraries and hands them to the two loaders in
// g_hooks, which must be installed first for anything to load. A folder walk goes down into
// subfolders and passes its files to startupfile_load. startupfolders_load instead reads the
// packages' folders flat and makes each one the default path before its patchers load. Both routes
// bind "//" around a patcher load and then send the new object "front". startupfolder_pass runs
// the runtime's own folder before the packages.
constexpr uint32_t fourcc(const char (&t)[5]) {
    // Going through uint8_t keeps a signed char above 0x7F from spreading ones into the higher
    // bytes. The first letter lands in the top byte, so "JSON" gives 0x4A534F4E.
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}
constexpr uint32_t kFolder = fourcc("fold"), kJSON = fourcc("JSON"), kTEXT = fourcc("TEXT"),
                   kBinary = fourcc("kivb"), kLibrary = fourcc("kv64");

void *no_patcher(const char *, short, uint32_t, long, atom *) { return nullptr; }
long no_library(const char *, symbol *) { return -1; }

StartupFolderHooks g_hooks{no_patcher, no_library};

bool is_patcher(uint32_t type) { return type == kJSON || type == kTEXT || type == kBinary; }

void placeholders(atom *args) {
    for (int i = 0; i < 10; ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "#%d", i);
        atom_setsym(&args[i], gensym(text));
    }
}

// "//" names the global object while a start-up patcher loads.
struct SlashBinding {
    symbol *slash = gensym("//");
    // Initialised after slash, which it reads, so the two members must keep this order.
    void *previous = slash->thing;
    SlashBinding() {
        // With no object bound to "kiv", "//" keeps what it had.
        if (void *kiv = gensym("kiv")->thing) slash->thing = kiv;
    }
    // Runs at scope end, after "front" has been sent, so the binding also covers that message.
    // Nested loads unwind to the outer value.
    ~SlashBinding() { slash->thing = previous; }
};

void load_library(const char *name, short path) {
    char abs[PATH_NAME_MAX] = "";
    if (path_toabsolutesystempath(path, name, abs) != 0) return;
    // The class registered for the file name, else the file name less its suffix.
    symbol *cls = nullptr;
    char base[PATH_NAME_MAX];
    std::snprintf(base, sizeof base, "%s", name);
    fileformat_stripsuffix(base, &kLibrary, 1);
    cls = gensym(base);
    g_hooks.load_library(abs, cls);
}

// Null is the normal answer of a loader that made nothing. With checked, an object that fails
// object_is_valid is reported and gets no message.
void front(void *x, bool checked) {
    if (!x) return;
    if (checked && !object_is_valid(x)) {
        post_bug("egetfn (%s): corrupt object", "front");
        return;
    }
    object_method(x, gensym("front"));
}

// The absolute name of an item of a folder ("" for the folder itself), as
// named, links not resolved.
std::string item_name(short path, const char *leaf) {
    char buf[PATH_NAME_MAX] = "";
    if (path_topotentialname(path, "", buf, 0) != 0) return {};
    // Trailing slashes must go before the name reaches lstat, which would follow a link written as
    // "/a/link/" and report its target. A lone "/" stays.
    std::string s(buf);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return leaf && *leaf ? s + "/" + leaf : s;
}

// A package's code loads only from its own folders: a link (to a folder or a
// file, which may lie anywhere) is refused and said.
bool refused_link(short path, const char *leaf) {
    std::string name = item_name(path, leaf);
    // lstat describes the link itself, where stat would describe what it points to.
    struct stat st {};
    if (name.empty() || lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    error("%s is a link: package code is loaded from the package's own folders only", name.c_str());
    return true;
}

// depth: the level of path below the walk's start; folders deeper than the
// other walks reach (the search path's, the package question's) are not entered.
void walk(short path, bool package, int depth = 0) {
    // Tested before opening, so nothing behind a linked folder is read. Each recursive call
    // repeats the test for its own folder.
    if (package && refused_link(path, nullptr)) return;
    void *it = path_openfolder(path);
    if (!it) return;
    uint32_t type = 0;
    char leaf[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, leaf, 1)) {
        if (package && refused_link(path, leaf)) continue;
        if (type != kFolder) {
            // Other file types may be passed too: startupfile_load ignores what is neither a
            // patcher nor a library.
            startupfile_load(type, leaf, path);
            continue;
        }
        // An exact, case-sensitive match that applies to folders alone; a file called "disabled"
        // has already gone the other way.
        if (std::strcmp(leaf, "disabled") == 0) continue;
        short sub = 0;
        // The walk's start is depth 0, so folders down to level kFolderWalkDepth are entered. The
        // current folder stays open during the recursion.
        if (depth < kFolderWalkDepth && path_getpath(path, leaf, &sub) == 0 && sub) walk(sub, package, depth + 1);
    }
    path_closefolder(it);
}

}  // namespace

StartupFolderHooks &startupfolder_hooks() { return g_hooks; }
void startupfolder_hooks_reset() { g_hooks = StartupFolderHooks{no_patcher, no_library}; }

void startupfile_load(uint32_t type, const char *name, short path) {
    if (is_patcher(type)) {
        SlashBinding bind;
        atom args[10];
        placeholders(args);
        front(g_hooks.load_patcher(name, path, type, 10, args), false);
    } else if (type == kLibrary) {
        load_library(name, path);
    }
}

void startupfolder_walk(short path) { walk(path, false); }

void startupfolder_walk_package(short path) { walk(path, true); }

void startupfolders_load(const char *name) {
    linklist *folders = packages_createsubpathlist(name, 0);
    if (!folders) return;
    for (long i = 0, n = linklist_getsize(folders); i < n; ++i) {
        // The list holds path ids cast to pointers, not objects, so an item must not be
        // dereferenced.
        short id = short(reinterpret_cast<intptr_t>(linklist_getindex(folders, i)));
        if (refused_link(id, nullptr)) continue;
        void *it = path_openfolder(id);
        if (!it) continue;
        uint32_t type = 0;
        char leaf[PATH_NAME_MAX];
        while (path_foldernextfile(it, &type, leaf, 1)) {
            // The type is tested first, so links to files that would not be loaded anyway cause no
            // console message.
            if ((is_patcher(type) || type == kLibrary) && refused_link(id, leaf)) continue;
            if (is_patcher(type)) {
                SlashBinding bind;
                short saved = path_getdefault();
                // Set before the load so that the patcher's own look-ups by name can use its
                // package folder.
                path_setdefault(id, 0);
                atom args[10];
                placeholders(args);
                void *x = g_hooks.load_patcher(leaf, id, type, 10, args);
                (void)saved;  // the package's folder stays the default path
                front(x, true);
            } else if (type == kLibrary) {
                load_library(leaf, id);
            }
        }
        path_closefolder(it);
    }
    object_free(folders);
}

void startupfolder_pass(const char *name, bool own_only) {
    short own = 0;
    // A missing own folder does not end the pass; the packages are still read.
    if (path_sysnameinpath(name, &own) == 0 && own) startupfolder_walk(own);
    if (!own_only) startupfolders_load(name);
}

}  // namespace kiv
