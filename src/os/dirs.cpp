// The user's well-known folders: the home (profile) folder, Desktop, Documents
// and the temporary folder, from the environment with the usual fallbacks;
// the running executable and the key of its copy.
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os/fs.h"
#include "os/os.h"

namespace kiv::os {
namespace {

// An absolute name without trailing "/" (the root stays "/"); "" for anything else.
std::string absolute_or_empty(const char *value) {
    if (!value || value[0] != '/') return {};
    std::string s = value;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The folder the user's folder list names for a key ("XDG_DOCUMENTS_DIR"):
// the file "user-dirs.dirs" of the configuration folder ($XDG_CONFIG_HOME,
// else <profile>/.config) holds lines KEY="$HOME/Name" or KEY="/absolute".
// "" when the file or the line is missing or names no absolute folder.
std::string listed_user_folder(const char *key) {
    std::string config = absolute_or_empty(getenv_value("XDG_CONFIG_HOME"));
    const std::string home = dirs_profile();
    if (config.empty()) {
        if (home.empty()) return {};
        config = home == "/" ? "/.config" : home + "/.config";
    }
    std::FILE *f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!f) return {};
    const std::string prefix = std::string(key) + "=\"";
    std::string found;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l.compare(start, prefix.size(), prefix) != 0) continue;
        const size_t end = l.rfind('"');
        if (end <= start + prefix.size() - 1) continue;
        std::string value = l.substr(start + prefix.size(), end - start - prefix.size());
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) continue;
            value = (home == "/" ? std::string() : home) + value.substr(5);
        }
        found = absolute_or_empty(value.c_str());
    }
    std::fclose(f);
    return found;
}

std::string under_profile(const char *env, const char *leaf) {
    std::string s = absolute_or_empty(getenv_value(env));
    if (!s.empty()) return s;
    s = listed_user_folder(env);
    if (!s.empty()) return s;
    std::string home = dirs_profile();
    if (home.empty()) return {};
    return home == "/" ? std::string("/") + leaf : home + "/" + leaf;
}

}  // namespace

std::string dirs_profile() {
    std::string home = absolute_or_empty(getenv_value("HOME"));
    if (!home.empty()) return home;
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return absolute_or_empty(found->pw_dir);
    return {};
}

std::string dirs_desktop() { return under_profile("XDG_DESKTOP_DIR", "Desktop"); }

std::string dirs_documents() { return under_profile("XDG_DOCUMENTS_DIR", "Documents"); }

std::string dirs_temp() {
    std::string t = absolute_or_empty(getenv_value("TMPDIR"));
    return t.empty() ? std::string("/tmp") : t;
}

std::string dirs_boot_volume() { return {}; }

std::string dirs_executable() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0 || size_t(n) >= buf.size() - 1) return {};
    return absolute_or_empty(std::string(buf.data(), size_t(n)).c_str());
}

std::string executable_key(const std::string &path) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace kiv::os
