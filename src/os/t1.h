// One-shot timers: a callback run once, on a timer thread of its own, after a
// delay in whole milliseconds. A hand-advanced fake replaces the thread for
// tests: while it is on, armed timers wait until the test moves its clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::os {

using t1_fn = void (*)(void *data);

// Arms a one-shot timer; answers its id (never 0), or 0 when it cannot be
// armed (the caller then does the work at once).
uint32_t t1_arm(uint32_t delay_ms, t1_fn fn, void *data);
// Disarms a timer that has not run. When its callback is running on the timer
// thread, waits until it returns (unless called from that callback). True
// when the timer was still pending and will not run.
bool t1_cancel(uint32_t id);

// ---- the fake ---------------------------------------------------------------------------
// While on, t1_arm records the timer instead of starting it; t1_fake_advance
// moves the fake clock and runs the timers that became due, in due order, on
// the calling thread. Turning it off forgets every pending fake timer.
void t1_fake(bool on);
void t1_fake_advance(double ms);
size_t t1_fake_pending();
// The delay of the latest timer armed under the fake (0 when none yet).
uint32_t t1_fake_last_delay();
// The next t1_arm fails (answers 0), fake or not.
void t1_fail_next();

}  // namespace kiv::os
