// The `eventreporter` class: reports the current event context.
#pragma once

namespace kiv {

// Registers the class in the namespace "box" (run by the class slot "jpatcher").
void eventreporter_install();

}  // namespace kiv
