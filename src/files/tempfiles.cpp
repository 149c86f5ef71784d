// The temporary folder and temporary copies of files. The folder lives in the
// preferences folder and is named after the program; the first use in a run
// removes what an earlier run left (links inside are removed, never
// followed) and makes it anew. Copies get fresh unique names that keep the
// source's suffix and are deleted at quit.
#include "files/tempfiles.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "files/path_internal.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "os/fs.h"

namespace kiv {

namespace {

struct TempFile {
    std::string name;
    short path;
};

// Main thread only.
std::vector<TempFile> g_files;
bool g_emptied = false;

std::string folder_native() {
    char prefs[4096];
    prefs[0] = 0;
    if (!preferences_folder_hook || !preferences_folder_hook(prefs, sizeof prefs, true) || !prefs[0]) return {};
    std::string program = os::dirs_executable();
    size_t slash = program.rfind('/');
    if (slash != std::string::npos) program = program.substr(slash + 1);
    return std::string(prefs) + "/" + tempfolder_leafname(program);
}

short folder_id() {
    std::string name = folder_native();
    if (name.empty()) return 0;
    if (!g_emptied) {
        os::fs_info info;
        if (os::fs_stat(name.c_str(), &info) == 0) os::fs_remove_tree(name.c_str());
        g_emptied = true;
    }
    os::fs_info info;
    if (os::fs_stat(name.c_str(), &info) != 0 && os::fs_mkdir(name.c_str()) != 0) return 0;
    if (os::fs_stat(name.c_str(), &info) != 0 || !info.is_folder) return 0;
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
}

void tempfiles_reset_for_tests() {
    g_files.clear();
    g_emptied = false;
}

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
