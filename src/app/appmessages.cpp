// openhelp, relaunchkiv and reportnonfactoryexternals.
#include "app/appmessages.h"

#include <spawn.h>
#include <string>
#include <unistd.h>

#include "app/extprops.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "os/fs.h"

extern char **environ;

namespace kiv {

namespace {

constexpr uint32_t kFolder = 0x666f6c64;   // 'fold'
constexpr uint32_t kLibrary = 0x6b763634;  // 'kv64'

int spawn_program(const char *program, char *const argv[]) {
    pid_t pid = 0;
    return posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
}

void openhelp_deferred(void *, symbol *, long argc, atom *argv) {
    symbol *cls = argc > 0 ? atom_getsym(argv) : nullptr;
    symbol *second = argc > 1 ? atom_getsym(argv + 1) : nullptr;
    if (!cls) return;
    if (!second || !second->name[0])
        classname_openhelp(cls);
    else
        error("no help file found for %s", cls->name);
}

void report_folder(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return;
    uint32_t type = 0;
    char leaf[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, leaf, 1)) {
        if (type == kFolder) {
            short sub = 0;
            if (path_getpath(folder, leaf, &sub) == 0 && sub) report_folder(sub);
            continue;
        }
        if (type != kLibrary) continue;
        char abs[PATH_NAME_MAX] = "";
        if (path_toabsolutesystempath(folder, leaf, abs) != 0) continue;
        symbol *factory = externalproperties_get(gensym(abs), folder, gensym("t31factoryexternal"));
        if (!factory || std::string(factory->name) != "yes") post("%s: non-factory external\n", leaf);
    }
    path_closefolder(it);
}

}  // namespace

int (*kiv_relaunch_spawn)(const char *program, char *const argv[]) = spawn_program;

bool kiv_openhelp(symbol *classname, symbol *second) {
    if (!classname) return false;
    atom args[2];
    atom_setsym(&args[0], classname);
    atom_setsym(&args[1], second ? second : gensym(""));
    return defer_low(nullptr, as_method(&openhelp_deferred), gensym("openhelp"), 2, args) != nullptr;
}

long kiv_relaunch() {
    std::string exe = os::dirs_executable();
    short res = path_getsupportpath();
    short support = 0;
    if (exe.empty() || !res) return -1;
    char helper[PATH_NAME_MAX] = "";
    if (!path_isfolder(res, "support", 1) || path_getpath(res, "support", &support) != 0 ||
        !path_exists(support, "relaunch.exe") || path_toabsolutesystempath(support, "relaunch.exe", helper) != 0) {
        cpost("could not find relaunch.exe\n");
        return -1;
    }
    std::string pid = std::to_string(long(getpid()));
    char *argv[] = {helper, exe.data(), pid.data(), nullptr};
    if (kiv_relaunch_spawn(helper, argv) != 0) {
        cpost("CreateProcess failed to launch %s\n", helper);
        return -1;
    }
    if (void *kiv = gensym("kiv")->thing) object_method(kiv, gensym("quit"));
    return 0;
}

void kiv_reportnonfactoryexternals() {
    if (short res = path_getsupportpath()) report_folder(res);
}

}  // namespace kiv
