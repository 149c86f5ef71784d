// Files of the system on POSIX descriptors: open, positioned reads and writes,
// size, truncation, flushing to the device, atomic replacement by rename, and
// putting a saved temporary file in the place of the file the user had.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <string>

#include "os/os.h"

namespace kiv::os {
namespace {

// One system call moves at most this many bytes (the kernel's own limit).
constexpr uint64_t kMaxChunk = 0x7ffff000;

int last_error() { return errno ? errno : EIO; }

// A failure a test asked for: the kind of call and its error, per thread.
thread_local file_fault t_fault = file_fault_none;
thread_local int t_fault_error = 0;

bool injected(file_fault kind, int *error) {
    if (t_fault == file_fault_none || t_fault != kind) return false;
    t_fault = file_fault_none;
    *error = t_fault_error;
    return true;
}

// The folder part of a native name ("." for a bare name).
std::string folder_of(const std::string &name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : name.substr(0, slash);
}

// Follows a chain of symbolic links from name to the item it finally names,
// which need not exist yet (a dangling link names where its file goes). A
// relative link text is read from the link's own folder.
int resolve_links(const char *name, std::string &out) {
    std::string current = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return last_error();
            out = current;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = current;
            return 0;
        }
        std::string text(st.st_size > 0 ? size_t(st.st_size) + 1 : size_t(PATH_MAX), '\0');
        ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
        if (n < 0) return last_error();
        if (size_t(n) >= text.size()) return ENAMETOOLONG;  // the link changed while it was read
        text.resize(size_t(n));
        if (text.empty()) return ENOENT;
        current = text[0] == '/' ? text : folder_of(current) + "/" + text;
    }
    return ELOOP;
}

int rename_item(const char *from, const char *to) {
    int e;
    if (injected(file_fault_rename, &e)) return e;
    return ::rename(from, to) == 0 ? 0 : last_error();
}

// The file replaced lies in another file system than the temporary file:
// copies the bytes to a new flushed file beside it, then renames that one.
int copy_beside_and_rename(const char *temp, const std::string &dest, bool keepmode, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    std::string folder = folder_of(dest);
    std::string beside;
    int out = -1;
    for (int tries = 0; tries < 100 && out < 0; ++tries) {
        beside = folder + "/.kivsave" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
        int e = file_open(beside.c_str(), file_access_write, file_create_new, &out);
        if (e && e != EEXIST) return e;
    }
    if (out < 0) return EEXIST;
    int in = -1;
    int e = file_open(temp, file_access_read, file_open_existing, &in);
    char block[65536];
    for (int64_t at = 0; e == 0;) {
        uint64_t got = 0, put = 0;
        e = file_read_at(in, at, block, sizeof block, &got);
        if (e || got == 0) break;
        e = file_write_at(out, at, block, got, &put);
        at += int64_t(got);
    }
    if (in >= 0) file_close(in);
    if (e == 0 && keepmode && ::fchmod(out, mode) != 0) e = last_error();
    if (e == 0) e = file_sync(out);
    int closed = file_close(out);
    if (e == 0) e = closed;
    if (e == 0) e = rename_item(beside.c_str(), dest.c_str());
    if (e) {
        ::unlink(beside.c_str());
        return e;
    }
    ::unlink(temp);
    return 0;
}

int replace_with(const char *temp, const char *target, std::string *flushlater) {
    std::string dest;
    int e = resolve_links(target, dest);
    if (e) return e;
    // The permission bits of the file replaced go to its successor.
    struct stat st;
    bool keepmode = false;
    mode_t mode = 0;
    if (::stat(dest.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            keepmode = true;
            mode = st.st_mode & 07777;
        }
    } else if (errno != ENOENT) {
        return last_error();
    }
    if (keepmode && ::chmod(temp, mode) != 0) return last_error();
    e = rename_item(temp, dest.c_str());
    if (e == EXDEV) e = copy_beside_and_rename(temp, dest, keepmode, mode);
    if (e) return e;
    if (flushlater)
        *flushlater = folder_of(dest);
    else
        folder_sync(folder_of(dest).c_str());  // the new entry itself, best effort
    return 0;
}

}  // namespace

void file_fail_next(file_fault kind, int error) {
    t_fault = kind;
    t_fault_error = error > 0 ? error : EIO;
}

int file_open(const char *name, int access, int disposition, int *fd) {
    if (fd) *fd = -1;
    if (!name || !*name || !fd) return EINVAL;
    int flags = O_CLOEXEC;
    switch (access) {
        case file_access_read: flags |= O_RDONLY; break;
        case file_access_write: flags |= O_WRONLY; break;
        case file_access_readwrite: flags |= O_RDWR; break;
        default: return EINVAL;
    }
    switch (disposition) {
        case file_open_existing: break;
        case file_open_always: flags |= O_CREAT; break;
        case file_create_new: flags |= O_CREAT | O_EXCL; break;
        default: return EINVAL;
    }
    int d;
    do {
        d = ::open(name, flags, 0666);
    } while (d < 0 && errno == EINTR);
    if (d < 0) return last_error();
    // A folder opens read-only on POSIX; a file handle of the runtime is never one.
    struct stat st;
    if (::fstat(d, &st) != 0) {
        int e = last_error();
        ::close(d);
        return e;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(d);
        return EISDIR;
    }
    *fd = d;
    return 0;
}

int file_close(int fd) {
    if (fd < 0) return EBADF;
    // The descriptor is released even when close reports an error; never retry.
    return ::close(fd) == 0 ? 0 : last_error();
}

int file_read_at(int fd, int64_t offset, void *buf, uint64_t count, uint64_t *done) {
    if (done) *done = 0;
    if (offset < 0 || (!buf && count)) return EINVAL;
    uint64_t total = 0;
    char *p = static_cast<char *>(buf);
    while (total < count) {
        uint64_t want = count - total;
        if (want > kMaxChunk) want = kMaxChunk;
        if (static_cast<uint64_t>(offset) + total > static_cast<uint64_t>(INT64_MAX) - want) break;
        ssize_t n = ::pread(fd, p + total, static_cast<size_t>(want), static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return last_error();
        }
        if (n == 0) break;  // end of the file
        total += static_cast<uint64_t>(n);
    }
    if (done) *done = total;
    return 0;
}

int file_write_at(int fd, int64_t offset, const void *buf, uint64_t count, uint64_t *done) {
    if (done) *done = 0;
    if (offset < 0 || (!buf && count)) return EINVAL;
    if (int e; injected(file_fault_write, &e)) return e;
    uint64_t total = 0;
    const char *p = static_cast<const char *>(buf);
    while (total < count) {
        uint64_t want = count - total;
        if (want > kMaxChunk) want = kMaxChunk;
        if (static_cast<uint64_t>(offset) + total > static_cast<uint64_t>(INT64_MAX) - want) {
            if (done) *done = total;
            return EFBIG;
        }
        ssize_t n = ::pwrite(fd, p + total, static_cast<size_t>(want), static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return last_error();
        }
        if (n == 0) {
            if (done) *done = total;
            return EIO;
        }
        total += static_cast<uint64_t>(n);
    }
    if (done) *done = total;
    return 0;
}

int file_size(int fd, int64_t *size) {
    if (size) *size = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) return last_error();
    if (size) *size = static_cast<int64_t>(st.st_size);
    return 0;
}

int file_truncate(int fd, int64_t length) {
    if (length < 0) return EINVAL;
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : last_error();
}

int file_sync(int fd) {
    if (int e; injected(file_fault_sync, &e)) return e;
    return ::fsync(fd) == 0 ? 0 : last_error();
}

int file_rename(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return EINVAL;
    return rename_item(from, to);
}

int file_replace_with(const char *temp, const char *target) {
    if (!temp || !target || !*temp || !*target) return EINVAL;
    try {
        return replace_with(temp, target, nullptr);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

int file_replace_with_unflushed(const char *temp, const char *target, std::string *folder) {
    if (!temp || !target || !*temp || !*target || !folder) return EINVAL;
    try {
        return replace_with(temp, target, folder);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

int file_copy_contents(int in, int out) {
    if (in < 0 || out < 0) return EBADF;
    if (int e; injected(file_fault_write, &e)) return e;
    // In the kernel first: no bytes pass through this process, and a file
    // system that shares blocks between files makes a clone.
    int64_t at = 0;
    for (;;) {
        loff_t from = at, to = at;
        ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(kMaxChunk), 0);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n == 0) {
            if (at > 0) return 0;  // the end of the file
            break;  // nothing at all: an empty file, or one whose size the system does not know
        }
        if (errno == EINTR) continue;
        // Another file system, or one that cannot: through a buffer, from
        // where the kernel stopped.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return last_error();
        break;
    }
    char block[65536];
    for (;;) {
        uint64_t got = 0, put = 0;
        int e = file_read_at(in, at, block, sizeof block, &got);
        if (e || got == 0) return e;
        e = file_write_at(out, at, block, got, &put);
        if (e) return e;
        at += int64_t(got);
    }
}

int file_sync_filesystem(int fd) {
    if (fd < 0) return EBADF;
    if (int e; injected(file_fault_sync, &e)) return e;
    return ::syncfs(fd) == 0 ? 0 : last_error();
}

int file_remove(const char *name) {
    if (!name || !*name) return EINVAL;
    return ::unlink(name) == 0 ? 0 : last_error();
}

bool file_exists(const char *name) {
    struct stat st;
    return name && *name && ::stat(name, &st) == 0;
}

int folder_sync(const char *folder) {
    if (!folder || !*folder) return EINVAL;
    int d = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return last_error();
    int r = ::fsync(d) == 0 ? 0 : last_error();
    ::close(d);
    return r;
}

}  // namespace kiv::os
