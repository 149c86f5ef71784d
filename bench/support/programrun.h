// Timing whole runs of the kiv program built beside the benchmarks. Header
// only, without UI headers, so the kernel-level benchmarks can use it.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kiv::bench {

// The kiv program in the benchmark's own folder.
inline std::filesystem::path kiv_program() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::filesystem::path(std::string(buf, size_t(n))).parent_path() / "kiv";
}

// Runs the program once with one argument and its output discarded, in the
// given environment (null: this process's): the wall time in seconds, or -1
// when it did not start or did not exit with status 0.
inline double run_once(const std::filesystem::path &program, const char *arg,
                       std::vector<std::string> *env = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string p = program.string();
    char *argv[] = {p.data(), const_cast<char *>(arg), nullptr};
    std::vector<char *> envp;
    if (env) {
        for (std::string &e : *env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, p.c_str(), &actions, nullptr, argv, env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace kiv::bench
