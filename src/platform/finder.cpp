// "workspace": reveal a file's folder, or open a file, through "xdg-open" or
// a chosen editor, each found on PATH and given the name as one argument.
#include "platform/finder.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "os/proc.h"

namespace kiv {
namespace {

long spawn_one(const char *program, const char *argument) {
    return os::proc_spawn(program, {argument}, true) ? 0 : -1;
}

}  // namespace

long (*workspace_launch)(const char *program, const char *argument) = &spawn_one;

namespace {

class_record *g_class = nullptr;

// The absolute name of an existing item (leaf empty: the folder itself), or "".
std::string existing(long path, symbol *leaf) {
    char full[PATH_SYSPATH_MAX] = {0};
    if (path_toabsolutesystempath(short(path), leaf ? leaf->name : "", full) != 0 || !full[0]) return {};
    struct stat st {};
    return stat(full, &st) == 0 ? full : std::string();
}

void *workspace_new() { return object_alloc(g_class); }

// Shows the folder that holds the item (or the folder itself for an empty leaf).
long workspace_revealinfinder(void *, long path, symbol *leaf) {
    std::string full = existing(path, leaf);
    if (full.empty()) return -1;
    struct stat st {};
    std::string folder = full;
    if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        size_t slash = full.rfind('/');
        folder = slash == 0 ? "/" : full.substr(0, slash);
    }
    return workspace_launch("xdg-open", folder.c_str());
}

// Opens the file with the editor (a program name or path) or the desktop's choice.
long workspace_open(void *, long path, symbol *leaf, symbol *editor) {
    std::string full = existing(path, leaf);
    if (full.empty()) return -1;
    std::string program = editor && editor->name[0] ? editor->name : "xdg-open";
    return workspace_launch(program.c_str(), full.c_str());
}

}  // namespace

void workspace_classinit() {
    if (g_class) return;
    g_class = class_new("workspace", as_method(&workspace_new), nullptr, long(sizeof(object_header)), nullptr, 0);
    if (!g_class) return;
    class_addmethod(g_class, as_method(&workspace_revealinfinder), "revealinfinder", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&workspace_open), "open", atomtype_cant, 0);
    class_register(gensym("nobox"), g_class);
}

}  // namespace kiv
