// Processes and shared memory. Programs start from an argument vector
// (posix_spawn, never a shell) with only descriptors 0-2 open; the children
// this process starts are reaped by a waiting thread that keeps their exit
// codes. Shared blocks are named "/kiv-<uid>-<name>" with mode 0600.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kiv::os {

// Argument text as a vector: split at blanks, double quotes group (and are
// removed), nothing else is special: no variables, globs or separators.
std::vector<std::string> proc_split_args(const std::string &text);
// Starts program (an executable's path, or a name searched in PATH when
// search is set) with argv [program, args...]; its pid, or 0.
pid_t proc_spawn(const std::string &program, const std::vector<std::string> &args, bool search = false);
// For a child started here: whether it runs, and its exit code once ended.
// Other processes: whether the pid exists. false for pid <= 0.
bool proc_isrunning(pid_t pid, int *exitcode = nullptr);
// Ends a process (SIGKILL) and waits up to 5 s for it to go; 0 or -1.
int proc_kill(pid_t pid);
// The executable of a process (from /proc); empty when unknown.
std::string proc_exe(pid_t pid);
// The id of a running process whose executable is the same file as path; 0 when none.
pid_t proc_find(const std::string &path);
// 1 when the executable of the process is a 64-bit program of this machine's kind.
int proc_is64(pid_t pid);

// A shared block: created (size > 0, an existing one of the name is opened
// and grown to size) or opened (size 0), mapped read-only or read-write.
// The name must be a leaf (no '/'). On success *addr, *bytes (the block's
// size; when opened, rounded up to whole pages) and 0; else -1.
int shm_map(const std::string &name, size_t size, bool readonly, void **addr, size_t *bytes);
int shm_unmap(void *addr, size_t bytes);
// Removes the name (the blocks mapped stay until unmapped).
void shm_remove(const std::string &name);

}  // namespace kiv::os
