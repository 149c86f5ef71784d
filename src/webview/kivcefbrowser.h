// The class "kivcefbrowser" (namespace "nobox"): one off-screen web browser
// for a plug-in object, its owner, which answers the page's geometry
// questions, gets its paints, and forwards its box's mouse, wheel, key,
// focus and size events here.
#pragma once

namespace kiv {

void kivcefbrowser_classinit();

// The engine's event flags of the kernel's modifier bits.
unsigned kivcefbrowser_eventflags(long modifiers);

}  // namespace kiv
