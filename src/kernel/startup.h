// Start-up of the kernel's first stage, in its fixed order.
#pragma once

namespace kiv {

// Runs the kernel's start-up once: thread bookkeeping, the symbol table, the
// random seed, the container and kernel classes, the class registry. Later
// calls do nothing.
void kernel_start();

}  // namespace kiv
