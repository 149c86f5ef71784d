// The files-by-path-id stand-in for tests: path ids over temporary folders,
// files opened through the platform's own open-file records.
#include "support/pathdouble.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "os/os.h"
#include "platform/sysfile_internal.h"

namespace kiv::test {

namespace fs = std::filesystem;

namespace {
// The double that the installed services work on. They are plain function pointers without a
// context argument, so they find their folders through this. Doubles nest through previous_, so
// they must be destroyed in the reverse order of their making.
PathDouble *g_current = nullptr;
}

// Holds the service functions as static members, so their addresses fit the service table, while
// friendship lets them reach the folder list.
struct PathDoubleAccess {
    static PathDouble *current() { return g_current; }

    // The native name of a file in a folder; "" when the path id names nothing.
    static std::string resolve(const char *name, short path) {
        // With folders /tmp/k and /tmp/k/presets, "a.txt" with id -2 gives /tmp/k/presets/a.txt,
        // and an empty name with id -2 gives the folder itself. An absolute name is taken as it
        // stands only with id 0.
        PathDouble *d = g_current;
        if (!d || !name) return {};
        if (path == 0 && name[0] == '/') return name;
        std::string folder = d->folder(path);
        if (folder.empty()) return {};
        return *name ? folder + "/" + name : folder;
    }

    // Finds or adds a folder and turns its index into an id: index 0 is -1, index 2 is -3. Folders
    // are compared as text, so another spelling of the same folder gets an id of its own. A
    // current double must exist; the caller checks that.
    static short folder_id(const std::string &folder) {
        PathDouble *d = g_current;
        auto it = std::find(d->folders_.begin(), d->folders_.end(), folder);
        if (it != d->folders_.end()) return static_cast<short>(-(it - d->folders_.begin()) - 1);
        d->folders_.push_back(folder);
        return static_cast<short>(-static_cast<long>(d->folders_.size()));
    }

    static bool is_file(const std::string &native) {
        // Passing an error code makes the file test answer false on failure instead of throwing
        // through the service call.
        std::error_code ec;
        return !native.empty() && fs::is_regular_file(native, ec);
    }

    // ---- the installed services ------------------------------------------------------

    static short opensysfile(const char *name, short path, sysfile **out, short perm) {
        // Cleared first, so that every failure below leaves the caller with a null file.
        if (out) *out = nullptr;
        std::string native = resolve(name, path);
        if (!out || native.empty()) return -1;
        int access = perm == 2 ? os::file_access_write : perm == 3 ? os::file_access_readwrite : os::file_access_read;
        return sysfile_opennative(native.c_str(), access, os::file_open_existing, out) == 0 ? 0 : -1;
    }

    static short createsysfile(const char *name, short path, uint32_t, sysfile **out) {
        if (out) *out = nullptr;
        std::string native = resolve(name, path);
        if (!out || native.empty()) return -1;
        return sysfile_opennative(native.c_str(), os::file_access_readwrite, os::file_open_always, out) == 0 ? 0 : -1;
    }

    static short deletefile(const char *name, short path) {
        std::string native = resolve(name, path);
        // An empty name resolves to the folder itself; this test refuses it, so the service never
        // removes a folder.
        if (!is_file(native)) return -1;
        return os::file_remove(native.c_str()) == 0 ? 0 : -1;
    }

    static short topotentialname(short path, const char *name, char *dst, long size, short mustexist) {
        // Set to an empty string up front, so a failed call leaves no stale name in the buffer.
        if (dst && size > 0) dst[0] = '\0';
        std::string native = resolve(name ? name : "", path);
        // The name needs one byte more for its terminator: with size 10 a name of 9 characters
        // fits and one of 10 is refused. Names are never cut short.
        if (!dst || native.empty() || static_cast<long>(native.size()) >= size) return -1;
        if (mustexist && !os::file_exists(native.c_str())) return -1;
        std::memcpy(dst, native.c_str(), native.size() + 1);
        return 0;
    }

    // The first folder that has the file wins, in the order the folders were added. On failure
    // path is left untouched.
    static short search(const char *name, short *path) {
        PathDouble *d = g_current;
        if (!d || !name || !*name) return -1;
        for (size_t i = 0; i < d->folders_.size(); ++i) {
            if (is_file(d->folders_[i] + "/" + name)) {
                if (path) *path = static_cast<short>(-static_cast<long>(i) - 1);
                return 0;
            }
        }
        return -1;
    }

    static short locatefile_search(const char *name, short *path, uint32_t *outtype, const uint32_t *types,
                                   short ntypes, long) {
        if (search(name, path) != 0) return -1;
        if (outtype) *outtype = (types && ntypes > 0) ? types[0] : 0;
        return 0;
    }

    static short locatefile_plain(const char *name, short *path) {
        if (!g_current || !name) return -1;
        if (name[0] == '/') {
            if (!is_file(name)) return -1;
            if (path) *path = folder_id(fs::path(name).parent_path().string());
            return 0;
        }
        if (std::strncmp(name, "./", 2) == 0) {
            // Drops the "./" and looks only in the first folder, which id 0 names and the -1 below
            // reports. A missing file fails here without a search of the other folders.
            if (!is_file(resolve(name + 2, 0))) return -1;
            if (path) *path = -1;
            return 0;
        }
        return search(name, path);
    }
};

PathDouble::PathDouble() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Thrown before any service is replaced, so there is nothing to put back.
    if (!mkdtemp(buf.data())) throw std::runtime_error("PathDouble: cannot make a temporary folder");
    root_ = buf.data();  // mkdtemp makes it private to the user (0700)
    // Has to be the first entry, since ids 0 and -1 both mean index 0.
    folders_.push_back(root_);

    Services::Files &files = services().files;
    // The whole table is copied before the entries below change, so the destructor can restore it
    // in one assignment. Entries not set here keep working as they did.
    saved_ = files;
    previous_ = g_current;
    g_current = this;
    files.path_opensysfile = &PathDoubleAccess::opensysfile;
    files.path_createsysfile = &PathDoubleAccess::createsysfile;
    files.path_deletefile = &PathDoubleAccess::deletefile;
    files.path_topotentialname = &PathDoubleAccess::topotentialname;
    files.locatefile_search = &PathDoubleAccess::locatefile_search;
    files.locatefile_plain = &PathDoubleAccess::locatefile_plain;
}

// The services go back before the folder is removed. Folders from add_folder lie under root_ and
// go with it; one that locatefile_plain entered from an absolute name is only listed, and is not
// deleted unless it lies there too.
PathDouble::~PathDouble() {
    services().files = saved_;
    g_current = previous_;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

short PathDouble::add_folder(const std::string &name) {
    std::string folder = root_ + "/" + name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    folders_.push_back(folder);
    // The id comes from the size after the insertion: the first added folder makes the size 2 and
    // gets -2.
    return static_cast<short>(-static_cast<long>(folders_.size()));
}

std::string PathDouble::folder(short path) const {
    if (path == 0) return folders_.front();
    // Id -n is valid for n from 1 to the number of folders and maps to index n - 1, so -2 reads
    // folders_[1].
    if (path < 0 && static_cast<size_t>(-path) <= folders_.size()) return folders_[static_cast<size_t>(-path) - 1];
    return {};
}

std::string PathDouble::file(short path, const std::string &name) const {
    std::string f = folder(path);
    return f.empty() ? f : f + "/" + name;
}

// Replaces any earlier content. It creates no folders, so a name with a subfolder that does not
// exist gives false.
bool PathDouble::write(short path, const std::string &name, const std::string &bytes) const {
    std::string native = file(path, name);
    if (native.empty()) return false;
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A missing file and an empty one both give an empty string; exists() tells them apart.
std::string PathDouble::read(short path, const std::string &name) const {
    std::ifstream in(file(path, name), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for folders as well as files.
bool PathDouble::exists(short path, const std::string &name) const {
    std::error_code ec;
    std::string native = file(path, name);
    return !native.empty() && fs::exists(native, ec);
}

std::vector<std::string> PathDouble::list(short path) const {
    std::vector<std::string> names;
    std::error_code ec;
    // An unknown id gives an empty folder name; the iterator then reports through ec and the list
    // stays empty. Subfolders are listed too, so a folder made by add_folder appears in the first
    // one.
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
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights, and the soft one is capped at it because the system refuses more.
    // The limit holds for the whole process.
    r.rlim_cur = std::min<uint64_t>(limit, r.rlim_max);
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit r;
    r.rlim_cur = saved_current_;
    r.rlim_max = saved_max_;
    // The limit is restored before the signal handler. The other way round, a write between the
    // two steps could raise SIGXFSZ with the old handling in force and end the process.
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(saved_handler_));
}

}  // namespace kiv::test
