// Runs part of a test in a new process of the test binary, started afresh
// (not a bare fork): the new process shares nothing with this one, in
// particular not the display connection a forked child would inherit and
// interleave its requests with.
#pragma once

#include <functional>

namespace kiv::test {

// Starts this test binary again running only the current test; there the
// same call runs `body` and ends the process with its result. Here it waits
// and answers the new process's waitpid status, or -1 when it could not start.
int in_fresh_process(const std::function<int()> &body);

}  // namespace kiv::test
