// The movie clock of the `imovie` stand-in: wall time by default; tests set a
// clock of their own (milliseconds) and advance it by hand. Null restores
// wall time.
#pragma once

namespace kiv {
void imovie_set_clock(double (*clock_ms)());
}  // namespace kiv
