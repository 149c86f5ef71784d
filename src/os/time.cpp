// Monotonic time: the runtime's clock readings come from here.
#include <ctime>

#include "os/os.h"

namespace kiv::os {

int64_t time_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t time_ms32() { return static_cast<uint32_t>(static_cast<uint64_t>(time_ns() / 1000000)); }

}  // namespace kiv::os
