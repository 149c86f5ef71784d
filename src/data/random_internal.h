// Kernel-internal access to the random generator: the start-up seed of the
// process-wide stream and the generator's raw step.
#pragma once

#include <cstdint>

namespace kiv {

// Stores seed as the state of the process-wide stream and draws one value.
void rerand_seed(int32_t seed);

// One raw step of the minimal standard generator: 16807 * s mod 2147483647,
// for s in 1..2147483646.
int32_t rerand_step(int32_t s);

}  // namespace kiv
