// Plug-in libraries: loading shared objects by absolute path, finding their
// exports, and the reason of the last failure on the calling thread.
#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "os/os.h"

namespace kiv::os {

namespace {

thread_local std::string t_error_text;
thread_local int t_error_code = -1;

void remember_failure(int code, const char *fallback) {
    const char *text = dlerror();
    t_error_text = text ? text : fallback;
    t_error_code = code;
}

}  // namespace

void *dl_open(const char *path) {
    if (!path || path[0] != '/') {
        t_error_text = "not an absolute path";
        t_error_code = EINVAL;
        return nullptr;
    }
    dlerror();  // clear a stale reason
    errno = 0;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader does not always leave an error number: a file that cannot
        // be read answers its own, one that can be read is not a usable library.
        int code = errno;
        if (code == 0) code = ::access(path, R_OK) != 0 ? errno : ENOEXEC;
        remember_failure(code, "cannot load library");
        return nullptr;
    }
    return handle;
}

void *dl_sym(void *handle, const char *name) {
    if (!handle || !name) {
        t_error_text = "no library or no name";
        t_error_code = EINVAL;
        return nullptr;
    }
    dlerror();
    void *address = dlsym(handle, name);
    if (!address) remember_failure(-1, "undefined symbol");
    return address;
}

int dl_close(void *handle) {
    if (!handle) return -1;
    dlerror();
    if (dlclose(handle) != 0) {
        remember_failure(-1, "cannot release library");
        return -1;
    }
    return 0;
}

std::string dl_error(int *code) {
    if (code) *code = t_error_code;
    return t_error_text;
}

}  // namespace kiv::os
