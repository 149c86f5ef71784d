// The temporary folder and temporary copies of files. The folder lives in the
// preferences folder and belongs to one copy of the program: it is named
// after the program and the key of its executable (as the single-instance
// lock is), so copies in other folders never share one. Only this user can
// use it (mode 0700). The first use in a run removes what an earlier run of
// the same copy left (a real folder of this user only; links inside are
// removed, never followed) and makes it anew. A lock file beside it keeps it
// to one process: a second process of the same copy (a headless run beside
// the program) gets a folder of its own, removed at quit or exit. Copies get
// fresh unique names that keep the source's suffix and are deleted at quit.
#include "files/tempfiles.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "files/path_internal.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "os/fs.h"
#include "os/sysinfo.h"

namespace kiv {

namespace {

struct TempFile {
    std::string name;
    short path;
};

// Main thread only.
std::vector<TempFile> g_files;
std::string g_executable;  // for tests: the executable whose folder is used ("" = this process's)
std::string g_folder;      // the folder of this run, once made
int g_lock = -1;           // the holder of the folder's lock
bool g_own_folder = false; // a folder of this process alone (the copy's folder was locked)

// The copy's folder: "temp64-<program>-<key>" in the preferences folder.
std::string folder_native() {
    char prefs[4096];
    prefs[0] = 0;
    if (!preferences_folder_hook || !preferences_folder_hook(prefs, sizeof prefs, true) || !prefs[0]) return {};
    std::string program = g_executable.empty() ? os::dirs_executable() : g_executable;
    std::string key = os::executable_key(program);
    size_t slash = program.rfind('/');
    if (slash != std::string::npos) program = program.substr(slash + 1);
    return std::string(prefs) + "/" + tempfolder_leafname(program) + "-" + key;
}

// A folder of this process alone has no later run to empty it: it goes at
// quit, or at exit for a run without the quit sequence (a headless run).
void remove_own_folder() {
    if (g_own_folder && !g_folder.empty() && os::fs_own_folder(g_folder.c_str())) os::fs_remove_tree(g_folder.c_str());
}

// The folder of this run, made at the first use: "" when it cannot be made.
std::string run_folder() {
    if (!g_folder.empty()) return os::fs_private_folder(g_folder.c_str()) == 0 ? g_folder : std::string();
    std::string name = folder_native();
    if (name.empty()) return {};
    if (g_lock < 0 && os::fs_lock((name + ".lock").c_str(), &g_lock) != 0) {
        name += "-" + std::to_string(os::sysinfo_pid());
        g_own_folder = true;
        static bool at_exit = std::atexit(&remove_own_folder) == 0;
        (void)at_exit;
    }
    // What an earlier run left goes; anything else under that name stays.
    if (os::fs_own_folder(name.c_str()) && os::fs_remove_tree(name.c_str()) != 0) return {};
    if (os::fs_private_folder(name.c_str()) != 0) return {};
    g_folder = name;
    return g_folder;
}

short folder_id() {
    std::string name = run_folder();
    if (name.empty()) return 0;
    short id = 0;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    if (path_frompathname(name.c_str(), &id, leaf) != 0) return 0;
    return id;
}

short copy_seam(short path, const char *name, short *outpath, char *outname, long size) {
    char buffer[PATH_NAME_MAX];
    short err = path_copytotempfile(path, name, outpath, buffer);
    if (err == 0 && outname && size > 0) {
        std::strncpy(outname, buffer, size_t(size) - 1);
        outname[size - 1] = 0;
    }
    return err;
}

}  // namespace

std::string tempfolder_leafname(const std::string &program) {
    std::string base = program;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    if (base.size() > 20) base.resize(19);
    return "temp64-" + base;
}

void tempfiles_init() {
    services().files.path_copytotempfile = &copy_seam;
    path_seams().temp_folder = &folder_id;
}

void tempfiles_deleteall() {
    for (const TempFile &f : g_files) path_deletefile(f.name.c_str(), f.path);
    g_files.clear();
    remove_own_folder();
}

void tempfiles_reset_for_tests(const std::string &executable) {
    g_files.clear();
    g_folder.clear();
    os::fs_unlock(g_lock);
    g_lock = -1;
    g_own_folder = false;
    g_executable = executable;
}

std::string tempfiles_folder() { return g_folder; }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short path_tempfolder(void) { return folder_id(); }

KIV_API short path_copytotempfile(short path, const char *name, short *outpath, char *outname) {
    if (outpath) *outpath = 0;
    if (outname) outname[0] = 0;
    if (!name || !outname) return -1;
    short folder = folder_id();
    if (outpath) *outpath = folder;
    if (!folder) return -1;
    std::string suffix;
    if (const char *dot = std::strrchr(name, '.')) suffix = dot;
    while (!suffix.empty() && suffix[0] == '.') suffix.erase(0, 1);
    if (suffix.size() > 63) suffix.resize(63);
    char src[PATH_NAME_MAX], dst[PATH_NAME_MAX];
    if (path_topotentialname(path, name, src, 1) != 0) return -1;
    // A unique name may be a recycled one: never copy over an existing file.
    std::string copy;
    for (int tries = 0;; ++tries) {
        copy = std::string(symbol_unique()->name) + "." + suffix;
        if (path_topotentialname(folder, copy.c_str(), dst, 0) != 0) return -1;
        os::fs_info info;
        if (os::fs_stat(dst, &info) != 0) break;
        if (tries > 100) return -1;
    }
    if (os::fs_copy(src, dst) != 0) return -1;
    g_files.push_back({copy, folder});
    std::strncpy(outname, copy.c_str(), PATH_NAME_MAX - 1);
    outname[PATH_NAME_MAX - 1] = 0;
    return 0;
}

}  // extern "C"
