// The `jdevicechangedetector` object (namespace "nobox"): tells its owner,
// with "devicechangedetected", that devices came or went. Bursts of device
// events are folded into one message 500 ms after the last of them.
//
//   void *d = object_new(gensym("nobox"), gensym("jdevicechangedetector"), owner, "window name");
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/uitime.h"
#include "os/devchg.h"

namespace kiv::media {

// Folds device events into one onDevicesChanged call, 500 ms after the last.
class DeviceChangeDetector {
public:
    // name: the detector's name (for messages); folder: the device folder to
    // watch, empty for the system's.
    DeviceChangeDetector(const std::string &name, const std::string &folder = {});
    virtual ~DeviceChangeDetector();

    // One device event: 0x0007 (device nodes changed), 0x8000 (arrival) and
    // 0x8004 (removal complete) arm the timer (again); other codes do nothing.
    void deviceChange(uint32_t code);
    bool armed() const { return timer_.running(); }
    const std::string &watchedFolder() const { return watch_.folder(); }

protected:
    virtual void onDevicesChanged() {}

private:
    void timerCallback();
    std::string name_;
    os::DevChg watch_;
    ui::Timer timer_;
    ui::Timer poll_;  // reads the device folder's events
};

void jdevicechangedetector_classinit();

// For tests: the device folder new detectors watch ("" the system's) and the
// detector of an object.
void devicechange_set_folder(const std::string &folder);
DeviceChangeDetector *devicechange_detector(void *object);

// The interval at which the device folder is read, in ms.
constexpr int devicechange_poll_ms = 100;

}  // namespace kiv::media
