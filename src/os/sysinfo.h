// Facts about the machine and the process: environment, command-line
// arguments, host name, memory, process id and the system's release.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiv::os {

// The process environment as (name, value) pairs; entries without "=" or
// starting with "=" are left out.
std::vector<std::pair<std::string, std::string>> sysinfo_environment();
// The command line, program first: the one the program recorded with
// sysinfo_set_arguments, else the process's own.
std::vector<std::string> sysinfo_arguments();
void sysinfo_set_arguments(int argc, const char *const *argv);
std::string sysinfo_hostname();
uint64_t sysinfo_physical_memory();  // bytes, 0 when unknown
int32_t sysinfo_pid();
// The system's name and release (uname), and the release as three numbers.
struct system_release {
    std::string sysname, release, machine;
    int major, minor, patch;
};
system_release sysinfo_release();

}  // namespace kiv::os
