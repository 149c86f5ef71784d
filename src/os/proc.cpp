// Processes through posix_spawn and /proc; shared memory through shm_open.
#include "os/proc.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// Starts child processes and answers questions about any process by pid, and maps named shared
// memory blocks. Each child started here gets a detached thread that waits for it and files its
// exit code in a mutex-guarded table. The running check reads that table first and falls back on
// signal 0 and /proc for other pids; the kill call polls the same check. The shared memory calls
// keep no state here, so the caller holds the address and length needed to unmap.
extern "C" char **environ;

namespace kiv::os {

namespace {

struct ChildTable {
    std::mutex lock;
    std::map<pid_t, int> ended;  // exit codes of children that ended
    std::map<pid_t, bool> running;
};
ChildTable &children() {
    // Never destroyed, so a detached reaper still finds a live mutex and maps while the process
    // exits.
    static ChildTable *t = new ChildTable;
    return *t;
}

void reap(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. When waitpid fails,
    // status is still 0 and the result is -1.
    int code = r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    std::lock_guard<std::mutex> g(children().lock);
    children().running.erase(pid);
    children().ended[pid] = code;
}

}  // namespace

// Quotes toggle grouping anywhere in a word and are dropped: x"y z" w gives "xy z" and "w". A
// backslash is an ordinary character, and an unclosed quote runs to the end of the text.
std::vector<std::string> proc_split_args(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    // any marks that an argument has begun even if cur is empty, so "" yields an empty argument
    // while repeated blanks yield none.
    bool any = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

pid_t proc_spawn(const std::string &program, const std::vector<std::string> &args, bool search) {
    if (program.empty()) return 0;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only standard input, output and error
    pid_t pid = 0;
    std::lock_guard<std::mutex> g(children().lock);  // the reaper records no pid before it is known
    int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0) return 0;
    children().running[pid] = true;
    // The system reuses pids, and ended is consulted before running: an old exit code left here
    // would make the new child look finished.
    children().ended.erase(pid);
    std::thread(reap, pid).detach();
    return pid;
}

// *exitcode is written only for an ended child of this table; otherwise it stays untouched.
bool proc_isrunning(pid_t pid, int *exitcode) {
    if (pid <= 0) return false;
    {
        std::lock_guard<std::mutex> g(children().lock);
        auto it = children().ended.find(pid);
        if (it != children().ended.end()) {
            if (exitcode) *exitcode = it->second;
            return false;
        }
        if (children().running.count(pid)) return true;
    }
    // Signal 0 only tests for existence. Failure with EPERM still means that the process exists,
    // so only ESRCH settles it here.
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie (ended, not yet reaped by its parent) counts as ended.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    // The command name in parentheses may itself hold spaces or ")", so the state letter is sought
    // after the last one: "42 (a) b) Z" gives Z.
    const char *paren = std::strrchr(buf, ')');
    return !(paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X'));
}

// Pids of 0 and below would address process groups, so they are refused. -1 can also mean that the
// signal was sent but the process was still there after 5 seconds.
int proc_kill(pid_t pid) {
    if (pid <= 0 || pid == getpid()) return -1;
    if (kill(pid, SIGKILL) != 0) return -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (proc_isrunning(pid)) {
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

std::string proc_exe(pid_t pid) {
    if (pid <= 0) return {};
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length must come from n.
    return std::string(target, size_t(n));
}

pid_t proc_find(const std::string &path) {
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return 0;
    DIR *d = opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
        struct stat st {};
        // Comparing device and inode finds the program through symbolic or hard links too.
        // Processes whose exe link cannot be followed are skipped.
        if (stat(link, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
            found = pid_t(pid);
            break;
        }
    }
    closedir(d);
    return found;
}

// 0 covers a 32-bit program as well as one that cannot be read.
int proc_is64(pid_t pid) {
    std::string exe = proc_exe(pid);
    if (exe.empty()) return 0;
    int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char ident[EI_NIDENT] = {};
    ssize_t n = read(fd, ident, sizeof ident);
    close(fd);
    return n == EI_NIDENT && std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ELFCLASS64 ? 1 : 0;
}

namespace {

std::string shm_name(const std::string &name) {
    return "/kiv-" + std::to_string(static_cast<unsigned long>(getuid())) + "-" + name;
}
bool shm_leaf_ok(const std::string &name) {
    // Without a slash the name stays one component, and 200 bytes leave room for the prefix within
    // the system's 255-byte limit.
    return !name.empty() && name.size() <= 200 && name.find('/') == std::string::npos;
}

}  // namespace

int shm_map(const std::string &name, size_t size, bool readonly, void **addr, size_t *bytes) {
    *addr = nullptr;
    *bytes = 0;
    if (!shm_leaf_ok(name)) return -1;
    std::string full = shm_name(name);
    // A nonzero size creates the block if needed and asks for write access even for a read-only
    // mapping, because ftruncate needs it. Size 0 only opens an existing block.
    int oflags = size ? O_RDWR | O_CREAT : (readonly ? O_RDONLY : O_RDWR);
    int fd = shm_open(full.c_str(), oflags | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    size_t length = size;
    if (size) {
        // Blocks only grow here: a larger existing one keeps its length, so other mappings of it
        // stay valid.
        if (size_t(st.st_size) < size && ftruncate(fd, off_t(size)) != 0) {
            close(fd);
            return -1;
        }
    } else {
        // An opened block reports the size of its mapped region: whole pages.
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        // With 4096-byte pages, 5000 bytes round up to 8192; an empty block gives 0 and is
        // refused, as mmap rejects a zero length.
        length = (size_t(st.st_size) + page - 1) / page * page;
        if (length == 0) {
            close(fd);
            return -1;
        }
    }
    void *p = mmap(nullptr, length, readonly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (p == MAP_FAILED) return -1;
    *addr = p;
    *bytes = length;
    return 0;
}

int shm_unmap(void *addr, size_t bytes) { return munmap(addr, bytes) == 0 ? 0 : -1; }

void shm_remove(const std::string &name) {
    // Only the name goes away; existing mappings last until they are unmapped.
    if (shm_leaf_ok(name)) shm_unlink(shm_name(name).c_str());
}

}  // namespace kiv::os
