// Helpers of the benchmarks that make and free batches: the resident memory
// of the process, and one iteration that times either making a batch or
// freeing it (the other half runs with the timer paused). Header only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

namespace kiv::bench {

// Resident memory of the process in kB (0 when it cannot be read).
inline long resident_kb() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

template <class Make, class Release>
void time_make_or_free(benchmark::State &state, bool time_free, Make &&make, Release &&release) {
    if (time_free) {
        state.PauseTiming();
        make();
        state.ResumeTiming();
        release();
    } else {
        make();
        state.PauseTiming();
        release();
        state.ResumeTiming();
    }
}

}  // namespace kiv::bench
