// A temporary folder in the real path table for tests, the default path list
// (with its subfolders) while it lives.
#include "support/tempfolder.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/search_internal.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"

namespace kiv::test {

namespace fs = std::filesystem;

namespace {
// The innermost TempFolder alive. Each constructor keeps the old value in previous_ and the
// destructor puts it back, so nested folders must end in the reverse order of their making.
TempFolder *g_current = nullptr;
std::string g_shared_root;  // the first folder's name, kept for the whole run

// The pattern goes into a writable, null-terminated buffer because mkdtemp replaces the X
// characters in place. An unset or empty TMPDIR falls back to /tmp.
std::string make_temporary_folder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("TempFolder: cannot make a temporary folder");
    return buf.data();  // mkdtemp makes it private to the user (0700)
}

// Deletes what is inside but keeps the folder itself, so the shared root can be used again under
// the same name.
void empty_folder(const std::string &folder) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// Answers 0 on failure, which the constructor takes to mean that the folder has no id.
short folder_id(const std::string &folder) {
    path_record r;
    if (path_record_fromfolder(&r, folder.c_str()) != 0) return 0;
    return path_record_getid(&r);
}
}  // namespace

TempFolder::TempFolder() {
    if (!g_current) {
        if (g_shared_root.empty()) {
            g_shared_root = make_temporary_folder();
            // The shared folder is deleted at exit and not by a TempFolder, since later ones in
            // the same process use it again.
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(g_shared_root, ec);
            });
        }
        root_ = g_shared_root;
        shared_ = true;
        empty_folder(root_);
    } else {
        root_ = make_temporary_folder();
    }
    root_id_ = folder_id(root_);
    // Checked before g_current and the default path change, so a throw here leaves both as they
    // were.
    if (!root_id_) throw std::runtime_error("TempFolder: the folder has no path id");
    saved_default_ = path_getdefault();
    previous_ = g_current;
    g_current = this;
    path_setdefault(root_id_, 1);
}

// The default path is put back before the files go, so the path list has stopped naming this
// folder by the time it is emptied or removed.
TempFolder::~TempFolder() {
    g_current = previous_;
    // A saved id of 0 means there was no default path before, so the list is dropped instead of
    // being set to an id.
    if (saved_default_)
        path_setdefault(saved_default_, 1);
    else
        pathlist_freedefault();
    std::error_code ec;
    if (shared_)
        empty_folder(root_);
    else
        fs::remove_all(root_, ec);
}

// The name may hold several levels: "a/b" makes both folders and answers the id of b. A folder
// that already exists is kept with its files.
short TempFolder::add_folder(const std::string &name) {
    std::string folder = root_ + "/" + name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    short id = folder_id(folder);
    // The default path list takes in the new folder.
    if (g_current == this) path_setdefault(root_id_, 1);
    return id;
}

std::string TempFolder::folder(short path) const {
    if (path == 0) path = root_id_;
    // Only negative ids are looked up. Id 0 has already become the root's id, and a positive one
    // gives the empty name.
    const path_record *stored = path < 0 ? path_indexlookup(path) : nullptr;
    if (!stored) return {};
    path_record r = *stored;
    return r.name;
}

std::string TempFolder::file(short path, const std::string &name) const {
    std::string f = folder(path);
    // An unknown folder stays empty, so "a.txt" can't turn into "/a.txt" at the top of the file
    // system.
    return f.empty() ? f : f + "/" + name;
}

bool TempFolder::write(short path, const std::string &name, const std::string &bytes) const {
    std::string native = file(path, name);
    if (native.empty()) return false;
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string TempFolder::read(short path, const std::string &name) const {
    std::ifstream in(file(path, name), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempFolder::exists(short path, const std::string &name) const {
    std::error_code ec;
    std::string native = file(path, name);
    return !native.empty() && fs::exists(native, ec);
}

// An unknown id or unreadable folder gives an empty list. Sorting is needed because directory
// order is unspecified.
std::vector<std::string> TempFolder::list(short path) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder(path), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

FileSizeLimit::FileSizeLimit(uint64_t limit) {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    saved_current_ = r.rlim_cur;
    saved_max_ = r.rlim_max;
    // Past the limit the system would also send SIGXFSZ, which ends the process.
    saved_handler_ = reinterpret_cast<void *>(std::signal(SIGXFSZ, SIG_IGN));
    // Only the soft limit is lowered, so the destructor may raise it again without privileges. It
    // is capped at the hard limit, as setrlimit refuses a soft limit above it.
    r.rlim_cur = std::min<uint64_t>(limit, r.rlim_max);
    setrlimit(RLIMIT_FSIZE, &r);
}

// The limit is raised before the signal handler returns, so no write in between can end the
// process with SIGXFSZ.
FileSizeLimit::~FileSizeLimit() {
    struct rlimit r;
    r.rlim_cur = saved_current_;
    r.rlim_max = saved_max_;
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(saved_handler_));
}

}  // namespace kiv::test
