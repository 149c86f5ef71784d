// Folders and items of the system on POSIX: item information in seconds since
// 1904, listings, moves that never replace, copies through a temporary file,
// tree removal by descriptors (links are never followed), the case probe,
// private folders and locks held through open files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/fs.h"
#include "os/os.h"

namespace kiv::os {
namespace {

int last_error() { return errno ? errno : EIO; }

void fill_info(const struct statx &sx, fs_info *info) {
    info->is_folder = S_ISDIR(sx.stx_mode);
    info->size = S_ISREG(sx.stx_mode) ? uint64_t(sx.stx_size) : 0;
    info->modified = int64_t(sx.stx_mtime.tv_sec) + kSeconds1904To1970;
    info->accessed = int64_t(sx.stx_atime.tv_sec) + kSeconds1904To1970;
    info->created = (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) + kSeconds1904To1970
                                                : int64_t(sx.stx_ctime.tv_sec) + kSeconds1904To1970;
}

std::string folder_of(const std::string &name) {
    size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Removes everything inside the open folder fd, then nothing else. Every step
// is relative to a descriptor opened without following links, so a link met
// anywhere (even one swapped in meanwhile) is removed as a link.
int empty_folder(int fd, int depth) {
    if (depth > 4096) return ELOOP;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        int e = last_error();
        ::close(fd);
        return e;
    }
    int result = 0;
    std::vector<std::string> names;
    while (struct dirent *d = ::readdir(dir)) {
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        names.emplace_back(d->d_name);
    }
    int dfd = ::dirfd(dir);
    for (const std::string &n : names) {
        struct stat st;
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !result) result = last_error();
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (!result) result = last_error();
                continue;
            }
            int e = empty_folder(sub, depth + 1);
            if (e && !result) result = e;
            if (::unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0 && !result) result = last_error();
        } else if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT && !result) {
            result = last_error();
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace

int fs_stat(const char *name, fs_info *info) {
    if (!name || !*name || !info) return EINVAL;
    *info = fs_info{};
    // One call gives the kind, size and every time, the birth time included.
    struct statx sx;
    if (::statx(AT_FDCWD, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return last_error();
    fill_info(sx, info);
    return 0;
}

int fs_list(const char *folder, std::vector<fs_entry> *out) {
    if (!folder || !*folder || !out) return EINVAL;
    out->clear();
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        int e = last_error();
        ::close(fd);
        return e;
    }
    int dfd = ::dirfd(dir);
    while (struct dirent *d = ::readdir(dir)) {
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        fs_entry entry;
        entry.name = d->d_name;
        // One call gives the item's status and its birth time: a listing of a
        // large folder makes one system call per entry, not two.
        struct statx sx;
        const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
        if (::statx(dfd, d->d_name, 0, mask, &sx) != 0 &&
            ::statx(dfd, d->d_name, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
            continue;  // gone meanwhile
        fill_info(sx, &entry.info);
        out->push_back(std::move(entry));
    }
    ::closedir(dir);
    return 0;
}

int fs_list_kinds(const char *folder, std::vector<fs_entry> *out) {
    if (!folder || !*folder || !out) return EINVAL;
    out->clear();
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        int e = last_error();
        ::close(fd);
        return e;
    }
    int dfd = ::dirfd(dir);
    while (struct dirent *d = ::readdir(dir)) {
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        fs_entry entry;
        entry.name = d->d_name;
        if (d->d_type == DT_DIR || d->d_type == DT_REG) {
            entry.info.is_folder = d->d_type == DT_DIR;
        } else {
            // A link is known by its target, as in fs_list; a broken one as itself.
            struct statx sx;
            const unsigned mask = STATX_TYPE;
            if (::statx(dfd, d->d_name, 0, mask, &sx) != 0 &&
                ::statx(dfd, d->d_name, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
                continue;  // gone meanwhile
            entry.info.is_folder = S_ISDIR(sx.stx_mode);
        }
        out->push_back(std::move(entry));
    }
    ::closedir(dir);
    return 0;
}

int fs_mkdir(const char *name) {
    if (!name || !*name) return EINVAL;
    return ::mkdir(name, 0777) == 0 ? 0 : last_error();
}

int fs_move(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return EINVAL;
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : last_error();
}

namespace {

// The first half of a copy: the source's bytes and permission bits in a new
// temporary file beside the target, not yet flushed. 0 and the temporary
// file's name and open descriptor, or the system's error code (nothing left).
int copy_to_temp(const char *from, const char *to, std::string *temp, int *out) {
    *out = -1;
    int src = -1;
    int e = file_open(from, file_access_read, file_open_existing, &src);
    if (e) return e;
    struct stat st;
    if (::fstat(src, &st) != 0) {
        e = last_error();
        file_close(src);
        return e;
    }
    std::string temp_pattern = folder_of(to) + "/.kivcopy-XXXXXX";
    std::vector<char> name(temp_pattern.begin(), temp_pattern.end());
    name.push_back('\0');
    int dst = ::mkostemp(name.data(), O_CLOEXEC);
    if (dst < 0) {
        e = last_error();
        file_close(src);
        return e;
    }
    ::fchmod(dst, st.st_mode & 07777);
    e = file_copy_contents(src, dst);
    file_close(src);
    if (e) {
        file_close(dst);
        ::unlink(name.data());
        return e;
    }
    *temp = name.data();
    *out = dst;
    return 0;
}

// From this many copies into one file system on, the copies are flushed by
// one flush of the whole file system rather than one per file: each flush
// waits for the storage device, which dwarfs writing a small file.
constexpr size_t kSyncWholeFileSystemFrom = 8;

}  // namespace

int fs_copy(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return EINVAL;
    std::string temp;
    int dst = -1;
    int e = copy_to_temp(from, to, &temp, &dst);
    if (e) return e;
    e = file_sync(dst);
    int c = file_close(dst);
    if (!e) e = c;
    if (!e) e = file_replace_with(temp.c_str(), to);
    if (e) ::unlink(temp.c_str());
    return e;
}

void fs_copy_many(std::vector<fs_copy_job> *jobs) {
    if (!jobs) return;
    struct Pending {
        fs_copy_job *job;
        std::string temp;
        dev_t device;
    };
    std::vector<Pending> pending;
    pending.reserve(jobs->size());
    // One descriptor per file system, opened before anything is written there:
    // the flush through it reports every write-back error since.
    struct Device {
        dev_t device;
        int witness;
        size_t copies;
        int error;
    };
    std::vector<Device> devices;
    auto device_of = [&](dev_t d) -> Device * {
        for (Device &x : devices)
            if (x.device == d) return &x;
        return nullptr;
    };
    // 1. Every copy written to its temporary file and closed (a batch holds
    //    no descriptor per copy); each file system's witness is its first
    //    temporary file, held open.
    for (fs_copy_job &job : *jobs) {
        job.result = 0;
        if (job.from.empty() || job.to.empty()) {
            job.result = EINVAL;
            continue;
        }
        std::string temp;
        int dst = -1;
        job.result = copy_to_temp(job.from.c_str(), job.to.c_str(), &temp, &dst);
        if (job.result) continue;
        struct stat st;
        if (::fstat(dst, &st) != 0) {
            job.result = last_error();
            file_close(dst);
            ::unlink(temp.c_str());
            continue;
        }
        Device *d = device_of(st.st_dev);
        if (!d) {
            int witness = ::dup(dst);
            if (witness < 0) {
                job.result = last_error();
                file_close(dst);
                ::unlink(temp.c_str());
                continue;
            }
            devices.push_back(Device{st.st_dev, witness, 0, 0});
            d = &devices.back();
        }
        d->copies++;
        job.result = file_close(dst);
        if (job.result) {
            ::unlink(temp.c_str());
            continue;
        }
        pending.push_back(Pending{&job, temp, st.st_dev});
    }
    // 2. Flushed: few copies in a file system one by one, many by one flush
    //    of the file system (after which no copy waits again).
    for (Pending &p : pending) {
        if (device_of(p.device)->copies >= kSyncWholeFileSystemFrom) continue;
        int fd = -1;
        int e = file_open(p.temp.c_str(), file_access_read, file_open_existing, &fd);
        if (!e) e = file_sync(fd);
        if (fd >= 0) file_close(fd);
        p.job->result = e;
    }
    for (Device &d : devices) {
        if (d.copies >= kSyncWholeFileSystemFrom) d.error = file_sync_filesystem(d.witness);
        ::close(d.witness);
    }
    // 3. Each flushed copy renamed over its target; a copy in a file system
    //    whose flush failed replaces nothing.
    std::vector<std::string> folders;
    for (Pending &p : pending) {
        fs_copy_job &job = *p.job;
        if (!job.result) job.result = device_of(p.device)->error;
        std::string folder;
        if (!job.result) job.result = file_replace_with_unflushed(p.temp.c_str(), job.to.c_str(), &folder);
        if (job.result) {
            ::unlink(p.temp.c_str());
            continue;
        }
        bool known = false;
        for (const std::string &f : folders) known = known || f == folder;
        if (!known) folders.push_back(folder);
    }
    // 4. Each folder that gained entries flushed once.
    for (const std::string &f : folders) folder_sync(f.c_str());  // the new entries themselves, best effort
}

int fs_remove_tree(const char *name) {
    if (!name || !*name) return EINVAL;
    struct stat st, root;
    if (::lstat(name, &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return ::unlink(name) == 0 ? 0 : last_error();
    if (::stat("/", &root) == 0 && root.st_dev == st.st_dev && root.st_ino == st.st_ino) return EINVAL;
    int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    int e = empty_folder(fd, 0);
    if (e) return e;
    return ::rmdir(name) == 0 ? 0 : last_error();
}

bool fs_own_folder(const char *name) {
    struct stat st;
    return name && *name && ::lstat(name, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

int fs_private_folder(const char *name) {
    if (!name || !*name) return EINVAL;
    if (::mkdir(name, 0700) != 0 && errno != EEXIST) return last_error();
    struct stat st;
    if (::lstat(name, &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::getuid()) return EPERM;
    if ((st.st_mode & 077) != 0 && ::chmod(name, 0700) != 0) return last_error();
    return 0;
}

int fs_lock(const char *name, int *fd) {
    if (!name || !*name || !fd) return EINVAL;
    *fd = -1;
    int f = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) return last_error();
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EWOULDBLOCK : last_error();
        ::close(f);
        return e;
    }
    *fd = f;
    return 0;
}

void fs_unlock(int fd) {
    if (fd >= 0) ::close(fd);  // closing the holder releases the lock
}

int fs_read_file(const char *name, std::string *out) {
    if (!name || !*name || !out) return EINVAL;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    std::string bytes;
    bytes.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (got == 0) break;
        bytes.append(buf, size_t(got));
    }
    ::close(fd);
    *out = std::move(bytes);
    return 0;
}

int fs_write_replacing(const char *name, const void *data, size_t size) {
    if (!name || !*name || (!data && size)) return EINVAL;
    // The new file takes the old one's mode, or the usual one for a new file
    // (the process's file-creation mask applies).
    struct stat st{};
    const mode_t mode = ::stat(name, &st) == 0 ? mode_t(st.st_mode & 0777) : mode_t(0666);
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = std::string(name) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int err = 0;
    const char *p = static_cast<const char *>(data);
    size_t left = size;
    while (left > 0 && err == 0) {
        const ssize_t put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            err = put < 0 ? errno : EIO;
        } else {
            p += put;
            left -= size_t(put);
        }
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), name) != 0) err = errno;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

int fs_set_times(const char *name, const int64_t *modified, const int64_t *accessed) {
    if (!name || !*name) return EINVAL;
    struct timespec t[2];
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_nsec = UTIME_OMIT;
    if (accessed) {
        t[0].tv_sec = time_t(*accessed - kSeconds1904To1970);
        t[0].tv_nsec = 0;
    }
    if (modified) {
        t[1].tv_sec = time_t(*modified - kSeconds1904To1970);
        t[1].tv_nsec = 0;
    }
    return ::utimensat(AT_FDCWD, name, t, 0) == 0 ? 0 : last_error();
}

bool fs_case_insensitive(const char *name) {
    if (!name || !*name) return false;
    std::string n = name;
    // The last component holding an ASCII letter is probed with that letter's
    // case swapped: the file system of its folder decides.
    for (size_t end = n.size(); end > 0;) {
        size_t start = n.find_last_of('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        for (size_t i = start; i < end; ++i) {
            char c = n[i];
            bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
            if (!upper && !lower) continue;
            std::string item = n.substr(0, end), swapped = item;
            swapped[i] = char(upper ? c + 32 : c - 32);
            struct stat a, b;
            if (::lstat(item.c_str(), &a) != 0 || ::lstat(swapped.c_str(), &b) != 0) return false;
            return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        }
        if (start == 0) break;
        end = start - 1;
    }
    return false;
}

}  // namespace kiv::os
