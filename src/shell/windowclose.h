// Closing and saving windows (see jwind.h for the operations themselves).
#pragma once

namespace kiv::shell {

// What quitting after the last visible document window calls:
// kiv_quitapplication, replaced by tests to record the request.
void (*&quit_hook())();

}  // namespace kiv::shell
