// Waiting for the folder watcher in tests that change files on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "os/watch.h"

namespace kiv::test {

// Does something on disk, then waits (up to 5 s) for the system's change
// notices to arrive and to stop for a moment, so that every watcher has
// heard of it. False when no notice came at all.
template <class F>
bool change_on_disk(F &&f) {
    uint64_t before = os::watch_changes_seen();
    f();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (os::watch_changes_seen() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (os::watch_changes_seen() == before) return false;
    uint64_t seen = os::watch_changes_seen();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        uint64_t now = os::watch_changes_seen();
        if (now == seen || std::chrono::steady_clock::now() > deadline) break;
        seen = now;
    }
    return true;
}

}  // namespace kiv::test
