/*
 * Runs a test's body in a newly started copy of the test program. The parent spawns its own
 * executable, filtered to the current test and with that test's name in an environment variable;
 * the child reaches the same in_fresh_process call, finds its name there and runs the body instead
 * of spawning again. The parent waits and returns the raw wait status, or -1 on failure.
 */
#include "support/freshprocess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace kiv::test {

namespace {

constexpr const char *kVariable = "KIV_FRESH_PROCESS_TEST";

std::string current_test() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// The environment for the new process: this one's, less what would make it
// write this run's report or run a shard, plus the name of the test to run.
std::vector<std::string> child_environment(const std::string &test) {
    std::vector<std::string> out;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("GTEST_", 0) == 0 || entry.rfind(std::string(kVariable) + "=", 0) == 0) continue;
        out.push_back(entry);
    }
    out.push_back(std::string(kVariable) + "=" + test);
    return out;
}

}  // namespace

int in_fresh_process(const std::function<int()> &body) {
    const std::string test = current_test();
    if (const char *asked = std::getenv(kVariable); asked && test == asked) {
        const int result = body();
        // _exit runs no exit handlers and flushes no stdio buffers, so output is flushed by hand
        // first.
        std::fflush(nullptr);
        _exit(result);
    }
    if (test.empty()) return -1;
    std::vector<std::string> env = child_environment(test);
    std::vector<char *> envp;
    // These pointers lead into env's strings, so env must stay unchanged until the spawn.
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test;
    char *argv[] = {self.data(), filter.data(), nullptr};
    std::fflush(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; only other errors give up.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace kiv::test
