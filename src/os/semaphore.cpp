// Named semaphores on POSIX named semaphores, private to the user, with names
// escaped so that distinct names stay distinct and none can hold a "/".
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <string>

#include "os/os.h"

namespace kiv::os {

struct semaphore {
    sem_t *handle;
    unsigned maximum;
};

namespace {

// The system keeps named semaphores as files "sem.<name>" in a folder of its own.
constexpr size_t kMaxNameLength = NAME_MAX - 4;

// Serialises posts in this process so the maximum check and the post are one step.
std::mutex g_post_lock;

// "/" + the name with every byte outside [A-Za-z0-9._-] written as %XX.
bool system_name(const char *name, std::string *out) {
    if (!name || !*name) return false;
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "/";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        unsigned char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            s += static_cast<char>(c);
        } else {
            s += '%';
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    if (s.size() - 1 > kMaxNameLength) return false;
    *out = std::move(s);
    return true;
}

semaphore *wrap(sem_t *handle, unsigned maximum) {
    if (handle == SEM_FAILED) return nullptr;
    auto *s = new (std::nothrow) semaphore{handle, maximum};
    if (!s) sem_close(handle);
    return s;
}

unsigned clamp_maximum(unsigned maximum) {
    return maximum > static_cast<unsigned>(SEM_VALUE_MAX) ? static_cast<unsigned>(SEM_VALUE_MAX) : maximum;
}

}  // namespace

semaphore *semaphore_create(const char *name, unsigned initial, unsigned maximum) {
    std::string sysname;
    maximum = clamp_maximum(maximum);
    if (maximum == 0 || initial > maximum || !system_name(name, &sysname)) return nullptr;
    return wrap(sem_open(sysname.c_str(), O_CREAT, S_IRUSR | S_IWUSR, initial), maximum);
}

semaphore *semaphore_open(const char *name, unsigned maximum) {
    std::string sysname;
    if (!system_name(name, &sysname)) return nullptr;
    return wrap(sem_open(sysname.c_str(), 0), clamp_maximum(maximum));
}

int semaphore_close(semaphore *s) {
    if (!s) return 0;
    int rc = sem_close(s->handle);
    delete s;
    return rc == 0 ? 0 : -1;
}

int semaphore_post(semaphore *s) {
    std::lock_guard<std::mutex> hold(g_post_lock);
    int value = 0;
    if (sem_getvalue(s->handle, &value) != 0) return -1;
    if (value >= 0 && static_cast<unsigned>(value) >= s->maximum) return -1;
    return sem_post(s->handle) == 0 ? 0 : -1;
}

int semaphore_wait(semaphore *s) {
    while (sem_wait(s->handle) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int semaphore_trywait(semaphore *s) {
    while (sem_trywait(s->handle) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int semaphore_remove(const char *name) {
    std::string sysname;
    if (!system_name(name, &sysname)) return -1;
    return sem_unlink(sysname.c_str()) == 0 ? 0 : -1;
}

}  // namespace kiv::os
