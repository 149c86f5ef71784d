// Waiting in UI tests for what a test checks: the main thread's dispatch loop
// runs in short slices until a condition holds or a generous deadline passes,
// so that a loaded or small machine only makes a test slower, never wrong.
#pragma once

#include <functional>

namespace kiv::test {

// Runs the dispatch loop until `holds()` answers true (checked before the
// first slice and after each) or `timeout_ms` of wall time have passed.
// Answers whether the condition held.
bool pump_until(const std::function<bool()> &holds, int timeout_ms = 20000);

// Runs the dispatch loop until no component animation of the desktop's
// animator (fades, moves) is running, or the deadline passes.
bool pump_until_animations_end(int timeout_ms = 20000);

}  // namespace kiv::test
