// The desktop opener: scheme check, then "xdg-open" with the address as its
// one argument.
#include "os/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

extern "C" char **environ;

namespace kiv::os {

namespace {

// Starts the program with its standard input from /dev/null; a small thread
// reaps it, so the caller never waits for the opener.
int spawn_detached(const char *program, char *const argv[]) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

std::string lower_scheme(const std::string &address) {
    size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = address.substr(0, colon);
    for (char &c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// The local file an address names: a "file:" address's path (with an
// optional "//" host part that must be empty or localhost), or an absolute name.
bool local_file(const std::string &address, std::string *path) {
    if (!address.empty() && address[0] == '/') {
        *path = address;
        return true;
    }
    if (lower_scheme(address) != "file") return false;
    std::string rest = address.substr(5);
    if (rest.rfind("//", 0) == 0) {
        size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost") return false;
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    // Percent escapes are decoded so the file tested is the file opened.
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            out += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    *path = out;
    return !out.empty() && out[0] == '/';
}

bool is_program(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

int (*launch_spawn)(const char *program, char *const argv[]) = spawn_detached;

bool launch_allowed(const std::string &address) {
    if (address.empty() || address[0] == '-') return false;  // never an option of the opener
    std::string scheme = lower_scheme(address);
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return true;
    std::string path;
    if (local_file(address, &path)) return !is_program(path);
    return false;
}

int launch_document(const std::string &address, int *err) {
    if (err) *err = 0;
    if (address.empty() || address[0] == '-') return LAUNCH_REFUSED;
    std::string path;
    if (local_file(address, &path) && is_program(path)) return LAUNCH_PROGRAM;
    if (!launch_allowed(address)) return LAUNCH_REFUSED;
    std::string program = "xdg-open", arg = address;
    char *argv[] = {program.data(), arg.data(), nullptr};
    int rc = launch_spawn ? launch_spawn(program.c_str(), argv) : ENOSYS;
    if (rc != 0) {
        if (err) *err = rc;
        return LAUNCH_FAILED;
    }
    return LAUNCH_OK;
}

}  // namespace kiv::os
