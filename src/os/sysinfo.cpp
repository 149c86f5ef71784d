// Machine and process facts over POSIX calls.
#include "os/sysinfo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

// Most facts are read afresh from the system on each call, and a query that can fail answers with
// an empty or zero result. The argument list differs: a copy recorded by sysinfo_set_arguments is
// kept under g_lock and takes precedence over /proc/self/cmdline.
extern char **environ;

namespace kiv::os {

namespace {
std::mutex g_lock;
std::vector<std::string> *g_args = nullptr;
}  // namespace

std::vector<std::pair<std::string, std::string>> sysinfo_environment() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        // Only the first "=" separates, so "A=b=c" becomes ("A", "b=c").
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

void sysinfo_set_arguments(int argc, const char *const *argv) {
    std::lock_guard<std::mutex> hold(g_lock);
    delete g_args;
    g_args = new std::vector<std::string>;
    for (int i = 0; i < argc && argv && argv[i]; ++i) g_args->push_back(argv[i]);
}

std::vector<std::string> sysinfo_arguments() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Copied while the lock is held, because a later sysinfo_set_arguments deletes this
        // vector.
        if (g_args) return *g_args;
    }
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        // A NUL ends each argument: "a\0\0b\0" gives "a", "" and "b". A last piece without one
        // runs to the end of the data.
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string sysinfo_hostname() {
    char name[256] = "";
    // The last byte stays zero, so a truncated name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

uint64_t sysinfo_physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return uint64_t(pages) * uint64_t(size);
}

int32_t sysinfo_pid() { return int32_t(getpid()); }

system_release sysinfo_release() {
    system_release r{"", "", "", 0, 0, 0};
    struct utsname u;
    if (uname(&u) != 0) return r;
    r.sysname = u.sysname;
    r.release = u.release;
    r.machine = u.machine;
    // "6.8.0-45-generic" gives 6, 8 and 0; numbers that cannot be read stay 0.
    std::sscanf(u.release, "%d.%d.%d", &r.major, &r.minor, &r.patch);
    return r;
}

}  // namespace kiv::os
