// Writing inside one folder: folders opened one level at a time with
// O_NOFOLLOW, files created exclusively beside their final name and renamed
// into place, so that a link planted anywhere below the root (or at the file
// itself) is refused rather than followed.
#include "os/confined.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kiv::os {
namespace {

// Error paths answer through this, so a failed call that left errno at 0 still yields EIO and is
// not taken for the 0 that means success.
int err() { return errno ? errno : EIO; }

// Opens or makes one folder directly below the descriptor at. On success the caller owns the
// descriptor in out; on any error out stays -1.
int open_dir_at(int at, const char *leaf, bool create, int *out) {
    *out = -1;
    if (!confined_leaf_ok(leaf)) return EINVAL;
    // The first pass may find nothing and make the folder, and the second opens it. The loop runs
    // out, giving ENOENT, only if the folder is missing again on the second open.
    for (int tries = 0; tries < 2; ++tries) {
        int d = ::openat(at, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (d >= 0) {
            *out = d;
            return 0;
        }
        int e = err();
        if (e == ENOTDIR || e == ELOOP) {
            // O_NOFOLLOW on a link answers ELOOP or ENOTDIR: say which it was.
            struct stat st;
            if (::fstatat(at, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
            return ENOTDIR;
        }
        if (e != ENOENT || !create) return e;
        // EEXIST is accepted because another process may have made the entry in between. The next
        // pass still opens it with O_NOFOLLOW, so a link that appeared there is refused.
        if (::mkdirat(at, leaf, 0777) != 0 && errno != EEXIST) return err();
    }
    return ENOENT;
}

}  // namespace

bool confined_leaf_ok(const char *leaf) {
    if (!leaf || !leaf[0] || !std::strcmp(leaf, ".") || !std::strcmp(leaf, "..")) return false;
    // A slash would let the kernel walk several components in one openat, and O_NOFOLLOW guards
    // only the last of them.
    return std::strchr(leaf, '/') == nullptr;
}

confined_folder::~confined_folder() {
    if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so only one of the two destructors closes it.
confined_folder::confined_folder(confined_folder &&other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
    other.fd_ = -1;
}

confined_folder &confined_folder::operator=(confined_folder &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        name_ = std::move(other.name_);
        other.fd_ = -1;
    }
    return *this;
}

// Closes whatever was open first, so after a failure the object is closed with an empty name. Only
// the root may pass through links, because realpath resolves it before the walk begins.
int confined_folder::open(const char *root, const char *relative, bool create) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    name_.clear();
    if (!root || root[0] != '/') return EINVAL;
    char real[PATH_MAX];
    if (!::realpath(root, real)) return err();
    int d = ::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return err();
    std::string name = real;
    std::string rest = relative ? relative : "";
    size_t at = 0;
    // Empty components are skipped: "a//b/" opens a, then b. After the last component the position
    // becomes size + 1, which ends the loop before substr could be given a start beyond the text.
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        std::string leaf = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? rest.size() + 1 : slash + 1;
        if (leaf.empty()) continue;
        int next = -1;
        // Each level is opened relative to the one before, whose descriptor is then closed whether
        // or not this succeeded, so an early return leaks nothing.
        int e = open_dir_at(d, leaf.c_str(), create, &next);
        ::close(d);
        if (e) return e;
        d = next;
        name += (name == "/" ? "" : "/") + leaf;
    }
    fd_ = d;
    name_ = name;
    return 0;
}

// The parent must be another object: this one is closed before the parent is looked at, so passing
// itself gives EBADF.
int confined_folder::open_child(const confined_folder &parent, const char *leaf, bool create) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    name_.clear();
    if (!parent.is_open()) return EBADF;
    int d = -1;
    if (int e = open_dir_at(parent.fd_, leaf, create, &d)) return e;
    fd_ = d;
    name_ = parent.name_ + (parent.name_ == "/" ? "" : "/") + leaf;
    return 0;
}

int confined_folder::kind(const char *leaf) const {
    struct stat st;
    // Any failed lookup, a closed folder and a bad leaf all answer 0, the same as an absent entry.
    if (fd_ < 0 || !confined_leaf_ok(leaf) || ::fstatat(fd_, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return 3;
    if (S_ISDIR(st.st_mode)) return 2;
    if (S_ISREG(st.st_mode)) return 1;
    return 4;
}

// The final name is touched only by the rename at the end, so a failure before it leaves the old
// file as it was.
int confined_folder::write_file(const char *leaf, const void *data, uint64_t size, int64_t mtime) const {
    if (fd_ < 0) return EBADF;
    if (!confined_leaf_ok(leaf) || (!data && size)) return EINVAL;
    switch (kind(leaf)) {
        case 3: return ELOOP;
        case 2: return EISDIR;
        case 4: return EINVAL;
        default: break;
    }
    // The file replaced keeps its permission bits.
    struct stat old;
    bool keepmode = ::fstatat(fd_, leaf, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int out = -1;
    for (int tries = 0; tries < 100 && out < 0; ++tries) {
        // For leaf "a.txt", process 42 and counter 0 the name is ".a.txt.kivwrite42.0". The
        // counter is shared by all threads, and each retry takes a new number.
        temp = std::string(".") + leaf + ".kivwrite" + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1));
        // A long leaf could push the name past the limit for one entry, so the leaf is then left
        // out.
        if (temp.size() > NAME_MAX) temp = ".kivwrite" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
        // O_EXCL fails on anything already at the name, links included, so the bytes go only into
        // a file made here.
        out = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) return err();
    }
    if (out < 0) return EEXIST;
    int e = 0;
    const char *p = static_cast<const char *>(data);
    for (uint64_t done = 0; done < size && !e;) {
        // Each write asks for at most 1 GiB; a short write just advances done and the loop goes
        // on.
        ssize_t n = ::write(out, p + done, size - done > (1u << 30) ? (1u << 30) : size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            e = err();
        } else {
            done += uint64_t(n);
        }
    }
    // The mode given at creation is cut by the umask, while fchmod sets the bits exactly. It
    // follows the writes because writing can clear the set-user-ID and set-group-ID bits.
    if (!e && keepmode && ::fchmod(out, old.st_mode & 07777) != 0) e = err();
    // This comes after the last write, which would otherwise move the time again. The access time
    // gets the same value.
    if (!e && mtime) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::futimens(out, times) != 0) e = err();
    }
    // The bytes must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!e && ::fsync(out) != 0) e = err();
    if (::close(out) != 0 && !e) e = err();
    // A link made at the name since the check above is replaced, never followed.
    if (!e && kind(leaf) == 3) e = ELOOP;
    if (!e && ::renameat(fd_, temp.c_str(), fd_, leaf) != 0) e = err();
    if (e) {
        ::unlinkat(fd_, temp.c_str(), 0);
        return e;
    }
    ::fsync(fd_);
    return 0;
}

int confined_folder::read_file(const char *leaf, std::string *out) const {
    if (fd_ < 0) return EBADF;
    if (!confined_leaf_ok(leaf) || !out) return EINVAL;
    int in = ::openat(fd_, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return kind(leaf) == 3 ? ELOOP : err();
    struct stat st {};
    // The check is made on the open descriptor, so the entry cannot be swapped between check and
    // read. The zeroed st makes a failed fstat answer EINVAL.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(in);
        return e;
    }
    // A refused open leaves the caller's text alone, but a read error further on leaves the part
    // read so far.
    out->clear();
    char block[65536];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = err();
            ::close(in);
            return e;
        }
        if (n == 0) break;
        out->append(block, size_t(n));
    }
    ::close(in);
    return 0;
}

}  // namespace kiv::os
