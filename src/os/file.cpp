// Files of the system on POSIX descriptors: open, positioned reads and writes,
// size, truncation, flushing to the device, atomic replacement by rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "os/os.h"

namespace kiv::os {
namespace {

// One system call moves at most this many bytes (the kernel's own limit).
constexpr uint64_t kMaxChunk = 0x7ffff000;

int last_error() { return errno ? errno : EIO; }

}  // namespace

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

int file_sync(int fd) { return ::fsync(fd) == 0 ? 0 : last_error(); }

int file_rename(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return EINVAL;
    return ::rename(from, to) == 0 ? 0 : last_error();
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
