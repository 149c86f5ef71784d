// Loads a built extension library and enters it, as the loader does, for
// tests of plug-ins that are not linked into the test programs.
#pragma once

#include <cstdlib>
#include <string>

#include "os/os.h"

namespace kiv::test {

// The library's path: the environment variable `env` when set, else `built`
// (the path the build gives; may be empty).
inline std::string extension_path(const char *env, const char *built) {
    if (const char *v = std::getenv(env); v && *v) return v;
    return built ? built : "";
}

// Opens the library at `path` and calls its entry point; false (with the
// reason in *error when the library would not open) otherwise.
inline bool enter_extension(const std::string &path, std::string *error = nullptr) {
    if (path.empty()) return false;
    void *module = kiv::os::dl_open(path.c_str());
    if (!module) {
        if (error) *error = "cannot load " + path + ": " + kiv::os::dl_error();
        return false;
    }
    auto entry = reinterpret_cast<void (*)(void *)>(kiv::os::dl_sym(module, "ext_main"));
    if (!entry) return false;
    entry(module);
    return true;
}

}  // namespace kiv::test
