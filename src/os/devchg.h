// Device arrivals and removals, as the system's device folder shows them: an
// inotify watch on /dev/snd (or on /dev until /dev/snd exists) read without
// blocking. A node made is reported as 0x8000 (device arrival), a node removed
// as 0x8004 (device removal complete). When notices were lost (the queue
// overflowed) an arrival is reported, so that the devices are looked at again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::os {

enum : uint32_t { devchg_arrival = 0x8000, devchg_removed = 0x8004 };

class DevChg {
public:
    // folder: the folder to watch; empty for the sound devices' folder.
    explicit DevChg(std::string folder = {});
    ~DevChg();
    DevChg(const DevChg &) = delete;
    DevChg &operator=(const DevChg &) = delete;

    // The events that arrived since the last call, in order; never blocks.
    std::vector<uint32_t> poll();
    // The folder watched now ("" when nothing could be watched).
    const std::string &folder() const { return watched_; }

private:
    void watch(const std::string &folder);
    int fd_ = -1;
    int wd_ = -1;
    bool parent_ = false;  // watching /dev until /dev/snd exists
    std::string watched_;
};

}  // namespace kiv::os
