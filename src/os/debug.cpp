// Debug output (standard error, with an optional capture that tests read)
// and the process environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "os/os.h"

namespace kiv::os {

namespace {

// Capture is for tests; it is bounded so a forgotten capture cannot grow without limit.
constexpr size_t kCaptureLimit = 1 << 20;

std::mutex g_capture_lock;
bool g_capturing = false;
std::string g_captured;

}  // namespace

void debug_write(const char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    // One write call per text, so texts from several threads do not interleave.
    const char *p = text;
    size_t left = n;
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    std::lock_guard<std::mutex> hold(g_capture_lock);
    if (g_capturing && g_captured.size() + n <= kCaptureLimit) g_captured.append(text, n);
}

void debug_capture(bool on) {
    std::lock_guard<std::mutex> hold(g_capture_lock);
    g_capturing = on;
}

std::string debug_take_captured() {
    std::lock_guard<std::mutex> hold(g_capture_lock);
    std::string out;
    out.swap(g_captured);
    return out;
}

const char *getenv_value(const char *name) {
    if (!name) return nullptr;
    return std::getenv(name);
}

}  // namespace kiv::os
