// Shared by the fuzz targets: the runtime started once per process, posts
// dropped as they come (a fuzzing run makes millions), files written into a
// folder of the process's own, and the abort that tells libFuzzer a check
// failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::fuzz {

// Starts the runtime once: the kernel for kernel-level targets; for UI-level
// targets both start-up stages, with a HOME and an application folder of the
// process's own and this thread as the UI library's message thread.
void start();

// Drops everything posted so far.
void drop_posts();

// The process's own folder (0700, removed at exit).
const std::string &folder();

// Writes bytes to leaf in the folder's "files" (replacing it); its path id, 0
// on failure.
short write_file(const char *leaf, const uint8_t *data, size_t size);
// Writes bytes to a file of that absolute native name; false on failure.
bool write_at(const std::string &name, const uint8_t *data, size_t size);

// UI-level targets: writes the bytes to leaf in the folder's "files" and opens
// that file as a patcher of the given file type, the way the loader opens a
// file (without an editor for text that is no patcher); frees what it made.
void open_as_patcher(const char *leaf, uint32_t type, const uint8_t *data, size_t size);

// The input as text (a zero byte ends nothing: the whole input).
inline std::string text_of(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// A failed check: prints what differs and aborts, which libFuzzer reports
// as a crash with the input that caused it.
// Sends x the message "selector leaf" (a file name), as a box's inlet would.
void send_name(void *x, const char *selector, const char *leaf);

[[noreturn]] void fail(const char *what, const std::string &expected, const std::string &got);

}  // namespace kiv::fuzz
