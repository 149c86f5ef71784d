// The inter-process message link "ipcwrapper" and the URL request class
// "jurl" (no-box namespace), registered together by the class slot.
#pragma once

namespace kiv {

// Registers "ipcwrapper" (and "jurl" once it exists); safe to call again.
void ipcwrapper_install();

}  // namespace kiv
