// One iteration of a benchmark that times either making a batch or freeing
// it: the other half runs with the timer paused. Header only.
#pragma once

#include <benchmark/benchmark.h>

namespace kiv::bench {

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
