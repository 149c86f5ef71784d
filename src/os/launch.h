// Opening a document or a web page with the desktop's default program. The
// address goes to "xdg-open" as one argument (posix_spawnp with an argument
// vector, never through a shell), and only after its scheme is checked: web
// pages (http, https), mail (mailto) and local files that are not programs.
#pragma once

#include <string>

namespace kiv::os {

// The reasons launch_document refuses an address.
enum LaunchResult {
    LAUNCH_OK = 0,
    LAUNCH_REFUSED = -1,  // a scheme that is not opened (javascript:, data:, ...) or an empty text
    LAUNCH_PROGRAM = -2,  // a local file that can be executed
    LAUNCH_FAILED = -3,   // the launcher could not be started (errno-like code in *err)
};

// True when the text is an address this runtime hands to the desktop.
bool launch_allowed(const std::string &address);
// Hands the address to the desktop's opener; answers a LaunchResult and, on
// LAUNCH_FAILED, the system's error number in *err.
int launch_document(const std::string &address, int *err = nullptr);

// The program start (replaceable for tests): the program name and its
// argument vector, null-terminated; answers 0 or an error number.
extern int (*launch_spawn)(const char *program, char *const argv[]);

}  // namespace kiv::os
